/*
 * Keeps the window's selections, search and page indexes in step with a model that changes on its
 * own. The constructor takes snapshots of the watched model values; refresh() compares them with
 * the model, replaces those that differ and runs the matching handler. The handlers change the
 * public selection members, and the derived getters combine those with the model's current values
 * on each call. History positions are found in the filtered list and divided by the page size to
 * give a page index.
 */
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

namespace quenmar {

namespace P = CaptureWorkspacePresentation;

namespace {

QList<QUuid> idsOf(const QList<SavedTranscript> &history)
{
    QList<QUuid> ids;
    ids.reserve(history.size());
    for (const SavedTranscript &t : history)
        ids.append(t.id);
    return ids;
}

// Answers -1 when the id is absent, so callers test the sign before dividing by the page size.
qint64 positionOf(const QList<SavedTranscript> &list, const QUuid &id)
{
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).id == id)
            return i;
    return -1;
}

} // namespace

// The snapshots start equal to the model, so the first refresh() handles just what changed since
// construction. Member order matters: m_historyIDs is built from m_history, which has to be
// declared before it.
WorkspaceState::WorkspaceState(WorkspacePageHost &appModel, std::optional<QUuid> initialMeetingID,
                               std::optional<QUuid> initialHistoryID, std::optional<SavedTranscript> initialCorrection)
    : model(appModel), dictionaryImport(appModel.dictionaryImport()), m_page(appModel.display().workspacePage),
      m_history(appModel.historyState().history), m_historyIDs(idsOf(m_history)),
      m_meetingRequest(appModel.notebook().workspaceMeetingRequest), m_importLocked(appModel.dictionaryImportLocked()),
      m_sessionID(appModel.session().sessionID)
{
    selectedMeetingID = initialMeetingID;
    selectedHistoryID = initialHistoryID;
    if (initialHistoryID) {
        const CaptureMode mode = m_page == WorkspacePage::meeting ? CaptureMode::meeting : CaptureMode::dictation;
        const qint64 at = positionOf(P::saved(m_history, mode, {}), *initialHistoryID);
        // Pages count from zero: if pageSize were 10, position 23 would give page 2. An id missing
        // from the list opens the first page.
        historyPage = at < 0 ? 0 : at / P::pageSize;
    }
    browsingHistory = initialHistoryID.has_value();
    correctingDictation = std::move(initialCorrection);
}

bool WorkspaceState::isBusy() const
{
    return model.display().phase != QLatin1String("idle") || model.meetingWork().activeMeetingWork
        || model.meetingWork().meetingMaintenanceActive;
}

bool WorkspaceState::recoverableMeeting() const
{
    return model.display().mode == CaptureMode::meeting
        && model.settings().meetingRecordingMode == MeetingRecordingMode::recoverable;
}

bool WorkspaceState::canStart() const
{
    return model.canStartRecording(model.display().mode) && !model.display().hidden;
}

bool WorkspaceState::hasTranscript() const
{
    return !model.display().partial.isEmpty() || !model.availability().segments.isEmpty();
}

CaptureMode WorkspaceState::historyMode() const
{
    // Follows the page on screen, not the capture's mode; a page other than Meeting notes reads as
    // dictation.
    return model.display().workspacePage == WorkspacePage::meeting ? CaptureMode::meeting : CaptureMode::dictation;
}

QList<SavedTranscript> WorkspaceState::filteredHistory() const
{
    return P::saved(model.historyState().history, historyMode(), historyQuery);
}

P::Page WorkspaceState::pagedHistory() const
{
    return P::page(filteredHistory(), historyPage);
}

std::optional<SavedTranscript> WorkspaceState::selectedMeeting() const
{
    if (!selectedMeetingID)
        return std::nullopt;
    // Searches the whole history, so the typed query cannot hide the selected meeting. An id that
    // belongs to a dictation gives no value.
    for (const SavedTranscript &t : model.historyState().history)
        if (t.id == *selectedMeetingID && t.mode == CaptureMode::meeting)
            return t;
    return std::nullopt;
}

std::optional<SavedTranscript> WorkspaceState::selectedHistory() const
{
    if (!selectedHistoryID)
        return std::nullopt;
    // Searches the filtered list, unlike selectedMeeting(): an id outside the current mode or
    // query gives no value even though it is still set.
    for (const SavedTranscript &t : filteredHistory())
        if (t.id == *selectedHistoryID)
            return t;
    return std::nullopt;
}

bool WorkspaceState::showsCapture(WorkspacePage page) const
{
    if (page != WorkspacePage::dictation && page != WorkspacePage::meeting)
        return false;
    return !browsingHistory && !(page == WorkspacePage::meeting && selectedMeeting());
}

bool WorkspaceState::frameDisabled() const
{
    return model.backup().applyingRemote() || model.settingsState().settingsMutationActive
        || model.quitState().updateInstallationPending;
}

WorkspaceState::Changes WorkspaceState::refresh()
{
    // Only the values before and after the whole pass are compared. If a page change clears item A
    // and a meeting request selects A again, no change is reported.
    const auto meetingBefore = selectedMeetingID;
    const auto historyBefore = selectedHistoryID;
    Changes changes;

    // Goes first because pageChanged() clears the history selection and closes the browser. Run
    // after the meeting request, it would wipe the item that request had just opened.
    if (const WorkspacePage page = model.display().workspacePage; page != m_page) {
        m_page = page;
        pageChanged(page);
    }
    if (const auto request = model.notebook().workspaceMeetingRequest; request != m_meetingRequest) {
        // Stored before the handler runs, since consumeMeetingRequest() resets this member on
        // success and a later assignment would undo that.
        m_meetingRequest = request;
        consumeMeetingRequest();
    }
    const QList<SavedTranscript> &history = model.historyState().history;
    // Settled once for both history steps, as m_history keeps the old list until the second. An
    // edit that leaves the ids and their order alone skips historyIDsChanged() and runs just
    // historyChanged().
    const bool historyDiffers = !(history == m_history);
    if (historyDiffers) {
        // The ids' handler runs before the history's, so that a deleted selection moves to the
        // first item before the page follows it.
        if (QList<QUuid> ids = idsOf(history); ids != m_historyIDs) {
            m_historyIDs = std::move(ids);
            historyIDsChanged();
        }
    }
    if (const bool locked = model.dictionaryImportLocked(); locked != m_importLocked) {
        // Only the step from unlocked to locked cancels the draft; unlocking merely updates the
        // snapshot.
        m_importLocked = locked;
        if (locked)
            dictionaryImport.cancel();
    }
    if (historyDiffers) {
        m_history = history;
        historyChanged();
    }
    // An id that becomes unset counts as a change too. Either way the window goes back to
    // following the dictation.
    if (const auto session = model.session().sessionID; session != m_sessionID) {
        m_sessionID = session;
        followingDictation = true;
        changes.sessionChanged = true;
    }
    changes.selectedMeeting = selectedMeetingID != meetingBefore;
    changes.selectedHistory = selectedHistoryID != historyBefore;
    return changes;
}

void WorkspaceState::pageChanged(WorkspacePage page)
{
    // A meeting selected before the switch to Meeting notes survives it; leaving for another page
    // drops it.
    if (page != WorkspacePage::meeting)
        selectedMeetingID.reset();
    browsingHistory = false;
    selectedHistoryID.reset();
    historyQuery.clear();
    historyPage = 0;
    recentPage = 0;
}

void WorkspaceState::setHistoryQuery(const QString &query)
{
    // Setting the same text again must not cost the user the selection and the page.
    if (query == historyQuery)
        return;
    historyQuery = query;
    historyPage = 0;
    selectedHistoryID.reset();
}

void WorkspaceState::historyIDsChanged()
{
    // A deleted meeting leaves nothing selected, while a deleted history item hands over to the
    // first one still listed: with A gone from A, B, C, the selection becomes B.
    if (selectedMeetingID && !m_historyIDs.contains(*selectedMeetingID))
        selectedMeetingID.reset();
    if (selectedHistoryID && !m_historyIDs.contains(*selectedHistoryID)) {
        const QList<SavedTranscript> filtered = filteredHistory();
        selectedHistoryID = filtered.isEmpty() ? std::nullopt : std::optional(filtered.constFirst().id);
    }
}

void WorkspaceState::historyChanged()
{
    const QList<SavedTranscript> filtered = filteredHistory();
    const qint64 at = selectedHistoryID ? positionOf(filtered, *selectedHistoryID) : -1;
    // The page follows the selected item when new entries push it along. An item that left the
    // filtered list, for example because an edit no longer matches the query, loses the selection.
    if (at >= 0) {
        historyPage = at / P::pageSize;
    } else {
        selectedHistoryID.reset();
        historyPage = P::page(filtered, historyPage).index;
    }
    // The recent list follows the capture mode, not the page.
    recentPage = P::page(P::saved(model.historyState().history, model.display().mode, {}), recentPage).index;
}

void WorkspaceState::openHistory(const QUuid &id)
{
    // Cleared before filteredHistory() is read below; an old query could leave the item out and
    // send the browser to the first page.
    historyQuery.clear();
    selectedHistoryID = id;
    browsingHistory = true;
    const qint64 at = positionOf(filteredHistory(), id);
    historyPage = at < 0 ? 0 : at / P::pageSize;
}

void WorkspaceState::consumeMeetingRequest()
{
    const auto request = model.notebook().workspaceMeetingRequest;
    // Both early returns leave the request in the model, so a later call can still open it once
    // the page and the history fit.
    if (!request || model.display().workspacePage != WorkspacePage::meeting)
        return;
    if (positionOf(model.historyState().history, *request) < 0)
        return;
    openHistory(*request);
    // Both copies are cleared, so the next refresh() sees no difference and a later request for
    // the same meeting counts as new.
    m_meetingRequest.reset();
    model.setWorkspaceMeetingRequest(std::nullopt);
}

void WorkspaceState::resetHistoryBrowsing()
{
    // pageChanged() runs only when the page differs, so this is what closes the browser and the
    // selected meeting when the button of the page already shown is pressed.
    browsingHistory = false;
    selectedHistoryID.reset();
    selectedMeetingID.reset();
    historyQuery.clear();
}

} // namespace quenmar
