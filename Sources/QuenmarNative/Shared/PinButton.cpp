/*
 * Draws the star button of a saved transcript, and tells the sync model while an editor is on
 * screen. PinButton asks the model for a new pin state on a click but redraws only when the model
 * reports a change, so the star shows stored state rather than the wish. CloudSyncEditorGuard
 * turns its editor's show and hide events into paired registrations under one owner id.
 */
#include "QuenmarNative/Shared/PinButton.h"

#include "QuenmarNative/Account/CloudSyncHost.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace quenmar {

PinButton::PinButton(CloudSyncHost *model, SavedTranscript item, QWidget *parent)
    : QAbstractButton(parent), m_model(model), m_item(std::move(item))
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(32, 32);
    model->onChanged(this, [this] { render(); });
    connect(this, &QAbstractButton::clicked, this, [this] {
        // The state as last drawn: two quick presses ask for the same new state.
        [[maybe_unused]] QCoro::Task<> pinning = m_model->setPinned(m_item, !m_drawn);
    });
    render();
}

bool PinButton::pinned() const
{
    // Looks the item up by id, since m_item is a copy and keeps the pin state it was created with.
    for (const SavedTranscript &t : m_model->historyState().history)
        if (t.id == m_item.id)
            return t.pinned;
    return m_item.pinned;
}

void PinButton::render()
{
    const bool now = pinned();
    // An empty accessible name marks the first call. Without that test an unpinned item, equal to
    // the initial m_drawn, would return here without name or tooltip.
    if (now == m_drawn && !accessibleName().isEmpty())
        return;
    m_drawn = now;
    const QString name = m_drawn ? QStringLiteral("Unpin") : QStringLiteral("Pin");
    announceName(this, name);
    setToolTip(name);
    update();
}

void PinButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const QColor colour = (m_drawn ? WorkspaceColor::accent : WorkspaceColor::secondary).resolve(scheme);
    painter.setOpacity(isDown() ? 0.72 : 1);
    // Centres the symbol: (32 - 16) / 2 leaves 8 on each side.
    painter.drawPixmap(QPoint((width() - 16) / 2, (height() - 16) / 2),
                       WorkspaceSymbols::pixmap(symbolName(), {16, 16}, colour, devicePixelRatioF()));
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(WorkspaceColor::accent.resolve(scheme), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

CloudSyncEditorGuard::CloudSyncEditorGuard(CloudSyncHost *model, QWidget *editor) : QObject(editor), m_model(model)
{
    editor->installEventFilter(this);
    // An editor already visible sends no further show event, so its state is read here once.
    shown(editor->isVisible());
}

// Takes back a registration still held when the editor is destroyed with its guard; the model has
// to exist at that point.
CloudSyncEditorGuard::~CloudSyncEditorGuard()
{
    shown(false);
}

bool CloudSyncEditorGuard::eventFilter(QObject *, QEvent *event)
{
    // A minimised window hides its editor spontaneously; the editor is still open.
    if (!event->spontaneous()) {
        if (event->type() == QEvent::Show)
            shown(true);
        else if (event->type() == QEvent::Hide)
            shown(false);
    }
    // The events are only observed; the editor still handles them itself.
    return false;
}

void CloudSyncEditorGuard::shown(bool onScreen)
{
    // Repeated events of one kind stop here, so additions and removals stay in pairs.
    if (onScreen == m_registered)
        return;
    m_registered = onScreen;
    if (onScreen)
        m_model->addSyncEditor(m_owner);
    else
        m_model->removeSyncEditor(m_owner);
}

} // namespace quenmar
