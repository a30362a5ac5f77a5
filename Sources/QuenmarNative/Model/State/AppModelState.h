#pragma once

#include "QuenmarNative/Base/SelectionAction.h"
#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarAudio/SpeechSetupIssue.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/TranscriptSegment.h"
#include "QuenmarCore/Languages/LanguageDetection.h"
#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"
#include "QuenmarCore/Settings/KnownApplication.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/TextRules/VocabularyLearning.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenmar {

// The model's published state, one plain record per concern. Views read them through the model's
// getters; every assignment goes through a setter that announces it.

struct SessionDisplayState
{
    CaptureMode mode = CaptureMode::dictation;
    WorkspacePage workspacePage = WorkspacePage::dictation;
    // The Settings page's card a link asked for ("settings.meeting", …), until the page shows it.
    std::optional<QString> settingsSection;
    QString phase = QStringLiteral("idle");
    QString partial;
    bool liveCaptions = false;
    std::optional<QUuid> callEndedSession;
    std::optional<QString> selectionNotice;
    std::optional<QString> error;
    QString status = QStringLiteral("Checking local speech models…");
    double level = 0;
    double elapsed = 0;
    bool hidden = false;
};

// The record as it was before the last re-transcription, and the revision that re-transcription
// gave it: the undo holds only while the record is still at that revision.
struct RetranscribeUndo
{
    SavedTranscript previous;
    qint64 replacedRevision = 0;

    friend bool operator==(const RetranscribeUndo &, const RetranscribeUndo &) = default;
};

struct SavedItemState
{
    std::optional<QUuid> summarizingDictationID;
    std::optional<QString> dictationSummaryError;
    std::optional<QUuid> dictationSummaryErrorID;
    std::optional<QString> pinError;
    std::optional<QString> dictationAudioNotice;
    QSet<QUuid> dictationClipIDs;
    bool exportingAudio = false;
    std::optional<QUuid> retranscribingID;
    std::optional<QString> retranscribeMessage;
    std::optional<SavedTranscript> retranscribeConfirm;
    std::optional<QUuid> retranscribeMessageID; // the dictation the outcome sentence belongs to
    std::optional<RetranscribeUndo> retranscribeUndo;
    std::optional<SelectionRequest> selectionRequest; // the selection sheet's question
};

struct ShortcutState
{
    bool shortcutReady = false;
    bool modifierShortcutAvailable = false;
    ShortcutReadiness shortcutReadiness = ShortcutReadiness::ready;
};

struct BubbleState
{
    bool localSettingsLoaded = false;
    std::optional<MeetingPrompt> meetingPrompt;
    std::optional<QUuid> checkingMeetingPrompt;
    std::optional<QString> meetingDetectionNotice;
};

struct SettingsState
{
    NativeSettings settings;
    bool settingsSaving = false;
    bool settingsMutationActive = false;
    std::optional<QString> settingsSaveError;
    // The base of the next save, and where a retry starts from.
    NativeSettings submittedSettings;
    NativeSettings settingsRetryBaseline;
    quint64 settingsSaveSequence = 0;
};

struct HistoryState
{
    QList<SavedTranscript> history;
    bool committingDictationContinuation = false;
    VocabularyLearning learning;
    std::optional<LanguageDetection::Suggestion> languageSuggestion;
};

// What the window says of the desktop's accessibility switch, which insertion into other apps needs.
struct AccessibilitySwitchState
{
    std::optional<QString> notice;
    bool canTurnOn = false; // the notice offers its button
};

struct AvailabilityState
{
    QList<TranscriptSegment> segments;
    QStringList locales;
    bool modelReady = false;
    QList<KnownApplication> availableApplications;
    bool cloudKeySaved = false;
    std::optional<QString> cloudCredentialNotice;
    std::optional<QString> meetingWorkTitle;
    int availabilityRevision = 0;
    NativeSettings preparedSettings;
    // The last check's failure, kept until a check succeeds: what a press that cannot start says.
    std::optional<QString> failure;
    // The last check found no on-device model for the language (on-device recognition only).
    bool speechModelMissing = false;
    // What the last check's failure found missing on this computer, when it was the set-up's.
    std::optional<SpeechSetupGap> setupGap;
    // The store could not be read: the settings in memory are the defaults, and the key follows them.
    bool settingsUnreadable = false;
    // Whether the sound server answers (none until it first said); a change seen while a session
    // runs is checked once the model is idle again.
    std::optional<bool> soundServerAvailable;
    bool refreshWhenIdle = false;
    AccessibilitySwitchState accessibilitySwitch;
};

struct MeetingWorkState
{
    bool activeRecoverableMeeting = false;
    bool activeMeetingWork = false;
    std::optional<QString> meetingStatus;
    std::optional<QString> meetingAudioWarning;
    std::optional<QString> meetingWorkError;
    bool meetingMaintenanceActive = false;
    bool meetingPaused = false;
    bool meetingPauseTransition = false;
    // A cancel or the quit is stopping the recording or the work: finishing and new work wait.
    bool meetingStopping = false;
    std::optional<QUuid> meetingWorkID;
    // The saved recording the work processes, while it does: its row says how far it is.
    std::optional<QUuid> meetingWorkRecording;
    std::optional<QUuid> automaticSummaryWorkID;
    // The saved recordings found unreadable, with the sentence that says so: their rows offer no
    // reading of them again. Kept across starts beside the recordings.
    QHash<QUuid, QString> unreadableRecordings;
    // The folders of the last listing that could not be opened as recordings: kept on disk as they
    // are, and named in Saved audio with the reason.
    struct UnopenedRecording
    {
        QUuid id;
        QString reason;
        QString folder;
        friend bool operator==(const UnopenedRecording &, const UnopenedRecording &) = default;
    };
    QList<UnopenedRecording> unopenedRecordings;
};

struct NotebookState
{
    std::optional<QUuid> meetingNotebookReveal;
    std::optional<QUuid> meetingSummaryAutoStarted;
    std::optional<QUuid> workspaceMeetingRequest;
    std::optional<QUuid> workspaceReveal;
    bool notebookSideBySide = false;
    bool meetingQuestionBusy = false;
    std::optional<QString> meetingQuestionError;
    std::optional<QString> meetingAnswer;
    std::optional<QString> notebookNotice;
    std::optional<QString> thoughtsSaveError;
    QString meetingThoughts;
    std::optional<QUuid> meetingNotebookID;
    // The recording the notebook's notes were written beside.
    std::optional<QUuid> meetingNotebookCaptureID;
    // The settings in force when the notebook was pointed at its recording.
    std::optional<NativeSettings> meetingNotebookSettings;
    std::optional<SavedTranscript> lastTranscript;
    std::optional<SavedTranscript> pendingPersistence;
};

struct SessionState
{
    std::optional<QUuid> sessionID;
    CaptureMode activeMode = CaptureMode::dictation;
    NativeSettings activeSettings;
    WritingStyle activeStyle = WritingStyle::natural;
    QString targetName = QStringLiteral("History");
    bool sessionAvailable = true;
    // Why the session is unavailable, and how many times it has become so: a dictation key held
    // from before the last pause is not held any more.
    SessionPause pause = SessionPause::none;
    quint64 pauses = 0;
};

} // namespace quenmar
