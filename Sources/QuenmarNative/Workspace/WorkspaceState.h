#pragma once

#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"
#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"

#include "QuenmarCore/History/SavedTranscript.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

class DictionaryImportDraft;

// The workspace window's own state: which saved item is selected, whether the history browser is
// open, the page indexes and the pending confirmations, with the values the pages derive from it
// and the model. `refresh()` runs the window's change handlers after every change of the model;
// the window and its pages read and write the members.
class WorkspaceState
{
public:
    WorkspaceState(WorkspacePageHost &model, std::optional<QUuid> initialMeetingID = std::nullopt,
                   std::optional<QUuid> initialHistoryID = std::nullopt,
                   std::optional<SavedTranscript> initialCorrection = std::nullopt);

    WorkspacePageHost &model;
    QString historyQuery;
    std::optional<qint64> pendingAudioBudget;
    bool confirmingDeleteAudio = false;
    std::optional<QString> meetingAllowance;
    qint64 historyPage = 0;
    qint64 recentPage = 0;
    std::optional<QUuid> selectedHistoryID;
    std::optional<SavedTranscript> deleteCandidate;
    bool browsingHistory = false;
    bool followingDictation = true;
    std::optional<QUuid> selectedMeetingID;
    QString spokenPhrase;
    QString writtenPhrase;
    std::optional<QString> dictionaryError;
    DictionaryImportDraft &dictionaryImport;
    std::optional<SavedTranscript> correctingDictation;
    bool confirmSavedSettings = false;

    // Derived, on every read.
    bool isBusy() const;
    bool recoverableMeeting() const;
    bool canStart() const;
    bool hasTranscript() const;
    CaptureMode historyMode() const;
    QList<SavedTranscript> filteredHistory() const;
    CaptureWorkspacePresentation::Page pagedHistory() const;
    std::optional<SavedTranscript> selectedMeeting() const;
    std::optional<SavedTranscript> selectedHistory() const;
    // Whether `page` shows its capture page: it is Dictation or Meeting notes, and neither the
    // history browser nor a saved meeting's review takes the capture page's place.
    bool showsCapture(WorkspacePage page) const;
    // The frame takes no input while account data is applied, settings change or an update installs.
    bool frameDisabled() const;

    // Runs the handlers whose watched model values changed since the last refresh, in the
    // window's order: the page, the meeting request, the history's ids, the import lock, the
    // history. Answers whether the selected meeting or history item changed (the window then
    // scrolls).
    struct Changes
    {
        bool selectedMeeting = false;
        bool selectedHistory = false;
        bool sessionChanged = false;
    };
    Changes refresh();
    // The history search as the user types it: back to the first page, nothing selected.
    void setHistoryQuery(const QString &query);
    // Opens the history browser on a saved item, with an empty search, on the page that holds it.
    void openHistory(const QUuid &id);
    // Opens the requested saved meeting when the Meeting notes page shows and the history has it.
    void consumeMeetingRequest();
    // What a navigation button does after the model accepted its page: the page starts afresh.
    void resetHistoryBrowsing();

private:
    void pageChanged(WorkspacePage page);
    void historyIDsChanged();
    void historyChanged();

    WorkspacePage m_page;
    QList<SavedTranscript> m_history;
    QList<QUuid> m_historyIDs;
    std::optional<QUuid> m_meetingRequest;
    bool m_importLocked = false;
    std::optional<QUuid> m_sessionID;
};

} // namespace quenmar
