#pragma once

#include "QuenmarNative/Window/WhatsNewPresenter.h"

#include <QDialog>
#include <QPointer>

#include <functional>

namespace quenmar {

// The release notes as the sheet draws them: the heading, one accent dot per item, and "Done".
class WhatsNewView final : public QWidget
{
    Q_OBJECT
public:
    WhatsNewView(const WhatsNewEntry &entry, std::function<void()> done, QWidget *parent = nullptr);

    static constexpr int width = 460;
    static constexpr int inset = 24;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The running version's notes over the workspace window, while the presenter has an entry.
class WhatsNewSheet final : public QDialog
{
    Q_OBJECT
public:
    WhatsNewSheet(WhatsNewPresenter *presenter, QWidget *window);

    // Shows the sheet for the presenter's entry, or closes it when there is none.
    void follow();

private:
    void build();

    QPointer<WhatsNewPresenter> m_presenter;
    QPointer<WhatsNewView> m_view;
};

} // namespace quenmar
