#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>

namespace quenmar {

class RewriteController;

// The voice-rewrite panel: made when first needed, shown only while allowed and a rewrite runs.
class RewritePanelController : public QObject
{
    Q_OBJECT
public:
    RewritePanelController(RewriteController *controller, std::function<bool()> allowed, QObject *parent = nullptr);
    ~RewritePanelController() override;

    // Null until a rewrite first needed the panel.
    QWidget *panel() const { return m_panel.get(); }
    void update();

private:
    RewriteController *m_controller;
    std::function<bool()> m_allowed;
    std::unique_ptr<QWidget> m_panel;
};

} // namespace quenmar
