#pragma once

#include <QDialog>
#include <QPointer>

namespace quenmar {

class WhatsNewPresenter;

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
};

} // namespace quenmar
