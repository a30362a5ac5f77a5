/*
 * Turns a saved record into a context menu in two steps. `rowMenuState` reads what the model
 * allows now, `rowMenuItems` turns that and the record into a list of plain entries, and
 * `fillRowMenu` makes actions from the list and connects them to the model or the host. Titles,
 * symbols and identifiers come from one table indexed by the action. `fillRowMenu` only appends,
 * so a menu used again has to go through `reusedRowMenu` first, which empties it.
 */
#include "QuenmarNative/History/Views/RowMenu.h"

#include "QuenmarNative/History/HistoryPageHost.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace quenmar {

namespace {

// The fixed texts of one action. The table is looked up by position and not by the `action` field,
// so the order of its rows matters.
struct ActionRow
{
    RowMenuAction action;
    const char *name;
    const char *dictationTitle;
    const char *meetingTitle;
    const char *symbol;
};

// The titles' ellipsis is the one character U+2026.
constexpr ActionRow actionRows[] = {
    {RowMenuAction::open, "open", "Open", "Open", "doc.text"},
    {RowMenuAction::copy, "copy", "Copy", "Copy meeting notes", "doc.on.doc"},
    {RowMenuAction::pin, "pin", "Pin", "Pin", "star"},
    {RowMenuAction::unpin, "unpin", "Unpin", "Unpin", "star.fill"},
    {RowMenuAction::continueDictation, "continueDictation", "Continue dictation", "Continue dictation", "mic"},
    {RowMenuAction::exportTranscript, "export", "Export\u2026", "Export meeting\u2026", "square.and.arrow.up"},
    {RowMenuAction::retranscribe, "retranscribe", "Re-transcribe from audio\u2026", "Re-transcribe from audio\u2026", "waveform"},
    {RowMenuAction::exportAudio, "exportAudio", "Export audio\u2026", "Export audio\u2026", "arrow.down.doc"},
    {RowMenuAction::remove, "delete", "Delete meeting\u2026", "Delete meeting\u2026", "trash"},
};

// The enum's value is the index, so `actionRows` needs one row per action in the enum's order:
// `remove` is the ninth enumerator, value 8, and takes the ninth row. Adding or moving an action
// in one place only would give entries another action's title, symbol and identifier.
const ActionRow &rowOf(RowMenuAction action)
{
    return actionRows[static_cast<int>(action)];
}

// Returns a copy of the first record with this id, or nothing when the history doesn't hold it.
std::optional<SavedTranscript> inHistory(const HistoryPageHost &model, const QUuid &id)
{
    for (const SavedTranscript &record : model.historyState().history)
        if (record.id == id)
            return record;
    return std::nullopt;
}

} // namespace

QString RowMenuEntry::title(CaptureMode mode) const
{
    const ActionRow &row = rowOf(action);
    // The titles hold the ellipsis, which isn't a Latin-1 character, so they are read as UTF-8;
    // names and symbols are plain ASCII.
    return QString::fromUtf8(mode == CaptureMode::meeting ? row.meetingTitle : row.dictationTitle);
}

QString RowMenuEntry::symbol() const
{
    return QString::fromLatin1(rowOf(action).symbol);
}

QString RowMenuEntry::identifier() const
{
    return QStringLiteral("row.menu.") + QString::fromLatin1(rowOf(action).name);
}

QList<RowMenuEntry> rowMenuItems(const SavedTranscript &record, bool pinned, const RowMenuState &state)
{
    const bool meeting = record.mode == CaptureMode::meeting;
    // These three lead every menu. An empty text disables Copy for a dictation but not for a
    // meeting, and just one of Pin and Unpin appears.
    QList<RowMenuEntry> entries{
        {RowMenuAction::open, true, false},
        {RowMenuAction::copy, !record.text.isEmpty() || meeting, false},
        {pinned ? RowMenuAction::unpin : RowMenuAction::pin, true, false},
    };
    // Meetings end here: they get export and a delete set off by a divider, but none of the
    // dictation entries below. Delete exists only on this path.
    if (meeting) {
        entries.append({RowMenuAction::exportTranscript, !state.locked, false});
        entries.append({RowMenuAction::remove, !state.deleteBlocked, true});
        return entries;
    }
    entries.append({RowMenuAction::continueDictation, state.canContinueDictation, false});
    entries.append({RowMenuAction::exportTranscript, !record.text.isEmpty(), false});
    // Without a clip both audio entries are left out, not disabled. With one, export is enabled at
    // once while re-transcribing still depends on the model.
    if (state.hasDictationClip) {
        entries.append({RowMenuAction::retranscribe, state.canRetranscribe, false});
        entries.append({RowMenuAction::exportAudio, true, false});
    }
    return entries;
}

RowMenuState rowMenuState(const HistoryPageHost &model, const SavedTranscript &record)
{
    RowMenuState state;
    state.locked = model.rowMenuLocked();
    state.canContinueDictation = model.canContinueDictation();
    // The blocker is asked for only when the record is a meeting; a dictation's menu has no delete
    // to block.
    state.deleteBlocked = record.mode == CaptureMode::meeting && model.deleteBlocker(record.id).has_value();
    state.hasDictationClip = model.hasDictationClip(record);
    state.canRetranscribe = model.canRetranscribe();
    return state;
}

void fillRowMenu(QMenu &menu, HistoryPageHost &model, const SavedTranscript &passed, const RowMenuHost &host)
{
    // The caller's record may be older than the history's, so the one now in the history is
    // preferred by id, and the passed one serves when the id isn't found.
    const std::optional<SavedTranscript> saved = inHistory(model, passed.id);
    const SavedTranscript record = saved.value_or(passed);
    const bool pinned = saved ? saved->pinned : passed.pinned;
    HostPointer<HistoryPageHost> self(&model);
    const QColor ink = menu.palette().color(QPalette::Text);
    // `rowMenuState` keeps only whether a blocker exists; its sentence is needed here for the tips
    // and the extra row.
    const std::optional<QString> deleteBlocker =
        record.mode == CaptureMode::meeting ? model.deleteBlocker(record.id) : std::nullopt;
    for (const RowMenuEntry &entry : rowMenuItems(record, pinned, rowMenuState(model, record))) {
        if (entry.dividerBefore)
            menu.addSeparator();
        QAction *action = menu.addAction(WorkspaceSymbols::icon(entry.symbol(), ink), entry.title(record.mode));
        action->setObjectName(entry.identifier());
        action->setEnabled(entry.enabled);
        if (entry.action == RowMenuAction::remove && deleteBlocker) {
            // A delete that cannot run now says why where the user looks for it.
            action->setToolTip(*deleteBlocker);
            action->setStatusTip(*deleteBlocker);
            // The reason is a disabled action of its own below the delete. The `continue` that
            // follows skips the connection, so a blocked delete has no handler at all.
            QAction *reason = menu.addAction(*deleteBlocker);
            reason->setObjectName(QStringLiteral("row.menu.deleteBlocker"));
            reason->setEnabled(false);
            continue;
        }
        // The click comes after this function has returned, so entry, record and host are captured
        // by value and the model through a pointer tested first. If the model is gone, nothing
        // runs, not even the host's callbacks. The handlers work on the record as it was when the
        // menu was filled.
        QObject::connect(action, &QAction::triggered, &menu, [self, entry, record, host] {
            if (!self)
                return;
            HistoryPageHost &m = *self;
            switch (entry.action) {
            case RowMenuAction::open:
                if (host.open)
                    host.open();
                break;
            case RowMenuAction::copy:
                m.copy(record, false);
                break;
            case RowMenuAction::pin:
            case RowMenuAction::unpin: {
                // A QCoro task starts at once and runs on after its handle is dropped, so the
                // click doesn't wait for the result.
                [[maybe_unused]] QCoro::Task<> pinning = m.setPinned(record, entry.action == RowMenuAction::pin);
                break;
            }
            case RowMenuAction::continueDictation:
                // The model is told which record to continue before the host opens it.
                m.continueDictation(record.id);
                if (host.open)
                    host.open();
                break;
            case RowMenuAction::exportTranscript: {
                [[maybe_unused]] QCoro::Task<> exporting =
                    m.exportTranscript(record, record.mode == CaptureMode::meeting, false);
                break;
            }
            case RowMenuAction::retranscribe:
                m.requestRetranscribe(record);
                break;
            case RowMenuAction::exportAudio: {
                [[maybe_unused]] QCoro::Task<> exporting = m.exportAudio(QList<SavedTranscript>{record});
                break;
            }
            // Deletion is handed to the host with the record; the model isn't called from here.
            case RowMenuAction::remove:
                if (host.deleting)
                    host.deleting(record);
                break;
            }
        });
    }
}

QMenu &reusedRowMenu(QPointer<QMenu> &menu, QWidget *page)
{
    // The `QPointer` turns null when the menu is destroyed, so a menu is made on first use or
    // after such a loss. Clearing also deletes the actions the menu owns, and their connections
    // with them, so no handler for the previous record remains.
    if (!menu)
        menu = new QMenu(page);
    menu->clear();
    return *menu;
}

} // namespace quenmar
