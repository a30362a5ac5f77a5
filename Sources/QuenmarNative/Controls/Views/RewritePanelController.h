#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class RewriteController;
class RewritePanelView;

// The voice-rewrite panel: made when first needed, shown only while allowed and a rewrite is
// visible, centred near the top of the primary screen's free area and refitted on every change.
// It floats above other applications and never takes the focus from the user's field.
class RewritePanelController : public QObject
{
    Q_OBJECT
public:
    static constexpr int topOffset = 80;

    RewritePanelController(RewriteController *controller, std::function<bool()> allowed, QObject *parent = nullptr);
    ~RewritePanelController() override;

    // Null until a rewrite first needed the panel.
    QWidget *panel() const { return m_panel.get(); }
    RewritePanelView *view() const { return m_view; }
    void update();

    // The panel's frame for its content's size on a free area (y down).
    static QRect placement(QSize size, const std::optional<QRect> &freeArea);

private:
    void schedule();

    RewriteController *m_controller;
    std::function<bool()> m_allowed;
    std::unique_ptr<QWidget> m_panel;
    RewritePanelView *m_view = nullptr;
    bool m_pending = false;
};

} // namespace quenmar
