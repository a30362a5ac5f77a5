/*
 * Shows the presenter's entry as a window-modal dialog and keeps the two in step. The presenter's
 * entryChanged signal leads to follow(), which rebuilds the contents and opens the dialog, or
 * hides it when no entry is left. Accepting or rejecting the dialog ends in finished, which clears
 * the entry at the presenter. The presenter is held through a QPointer, so it may be destroyed
 * before the dialog.
 */
#include "QuenmarNative/Workspace/WhatsNewSheet.h"

#include "QuenmarNative/Workspace/WhatsNewPresenter.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quenmar {

WhatsNewSheet::WhatsNewSheet(WhatsNewPresenter *presenter, QWidget *window)
    : QDialog(window)
    , m_presenter(presenter)
{
    setObjectName(QStringLiteral("whatsnew.sheet"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);
    // However the sheet closes, only the entry goes: the version was marked seen when it opened.
    connect(this, &QDialog::finished, this, [this] {
        if (m_presenter)
            m_presenter->clearEntry();
    });
    connect(presenter, &WhatsNewPresenter::entryChanged, this, &WhatsNewSheet::follow);
}

void WhatsNewSheet::follow()
{
    if (!m_presenter || !m_presenter->entry()) {
        // hide() does not emit finished, so an entry that has already gone is not cleared a second
        // time.
        if (isVisible())
            hide();
        return;
    }
    build();
    open();
}

// Dereferences the presenter and its entry unchecked, so follow() has to test both first.
void WhatsNewSheet::build()
{
    // Deleting a layout leaves its widgets alive as children of the dialog, so they are deleted
    // separately. The old layout goes first because a widget accepts a new layout only when it has
    // none.
    delete layout();
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    const WhatsNewEntry &entry = *m_presenter->entry();
    setWindowTitle(QStringLiteral("What's new in Quenmar"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto *heading = new QLabel(QStringLiteral("What's new in Quenmar ") + entry.version);
    QFont big = heading->font();
    big.setPointSizeF(big.pointSizeF() * 1.4);
    big.setWeight(QFont::DemiBold);
    heading->setFont(big);
    auto *title = new QLabel(entry.title);
    title->setForegroundRole(QPalette::PlaceholderText);
    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    header->addWidget(heading);
    header->addWidget(title);
    column->addLayout(header);

    auto *items = new QVBoxLayout;
    items->setSpacing(10);
    for (const QString &item : entry.items) {
        auto *row = new QLabel(QStringLiteral("•  ") + item);
        row->setWordWrap(true);
        // Screen readers get the item without the bullet drawn in front of it.
        row->setAccessibleName(item);
        items->addWidget(row);
    }
    column->addLayout(items);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *done = new QPushButton(QStringLiteral("Done"));
    done->setObjectName(QStringLiteral("whatsnew.done"));
    done->setDefault(true);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
}

} // namespace quenmar
