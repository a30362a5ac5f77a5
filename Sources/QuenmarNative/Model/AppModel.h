#pragma once

#include "QuenmarNative/Dictation/DictationSessionState.h"
#include "QuenmarNative/Dictation/LiveSession.h"
#include "QuenmarNative/Finishing/LiveArchiveFinish.h"
#include "QuenmarNative/Finishing/MeetingHandOff.h"
#include "QuenmarNative/Controls/ControlsPageHost.h"
#include "QuenmarNative/History/HistoryPageHost.h"
#include "QuenmarNative/Meetings/MeetingsPageHost.h"
#include "QuenmarNative/Notebook/NotebookPageHost.h"
#include "QuenmarNative/Updates/UpdatesPageHost.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Base/SelectionAction.h"
#include "QuenmarNative/Model/State/AppModelState.h"
#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Quit/QuitState.h"
#include "QuenmarNative/Model/SpeechSetupNotice.h"

#include "QuenmarAudio/Recording/DictationAudioExport.h"
#include "QuenmarCloud/DictationSummarizer.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/TextRules/SnippetSuggestions.h"
#include "QuenmarCore/Meetings/MeetingCleanup.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Store/SettingsFileMerge.h"
#include "QuenmarSync/SyncMeetingAllowance.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>

class QSettings;

namespace quenmar {

class AccountAlertsController;
class AccountBackupController;
class AppUpdater;
class DictationClipWriter;
class DictationSession;
class DiagnosticsLog;
class DictionaryImportDraft;
class EditorDictation;
class FirstRunTryout;
class FinishingCleanupHost;
class TranscriptFinisher;
class LiveCleanup;
struct PolishAccount;
struct DictationTextContext;
class InboxController;
class InviteController;
class QuitController;
class RecordingPresenter;
class RewriteController;
class ScratchpadController;
class SettingsFileController;
struct SettingsImportReview;
class TeamController;
class VoiceControls;
struct MeetingRecordingEvent;

// The reminder shown before the first hide of a run. The presenter fills in `dismiss`, which
// closes it with the abort response.
struct HideReminder
{
    QString message;
    QString informativeText;
    QStringList buttons;
    std::shared_ptr<std::function<void()>> dismiss = std::make_shared<std::function<void()>>();
};

// The one application model: settings, history, availability, hiding and the account glue, with
// the controllers around them. Main thread only. Each page family sees it through its own host.
class AppModel : public QObject, public HistoryPageHost, public MeetingsPageHost, public NotebookPageHost,
                 public ControlsPageHost, public UpdatesPageHost, public WorkspacePageHost
{
    Q_OBJECT
public:
    static constexpr int firstButtonResponse = 1000;
    static constexpr int abortResponse = -1001;

    explicit AppModel(Services services, QObject *parent = nullptr);
    ~AppModel() override;

    // Every page's host.
    QObject *modelObject() override { return this; }
    QMetaObject::Connection onChanged(QObject *context, std::function<void()> react) override;
    QMetaObject::Connection onSettingsChanged(QObject *context, std::function<void()> react) override;
    // The history views' host.
    bool applyingRemoteChanges() const override;
    QMetaObject::Connection onBackupChanged(QObject *context, std::function<void()> react) override;
    const Clock *continuousClock() const override { return m_services.continuousClock; }
    // The notebook's host.
    bool openUrl(const QUrl &url) override { return m_services.openUrl(url); }
    // The update settings' host.
    bool updatePrivateReviewNeeded() const override { return m_quit.updatePrivateReviewNeeded; }

    // Published state, by concern.
    const SessionDisplayState &display() const override { return m_display; }
    const SavedItemState &savedItems() const override { return m_savedItems; }
    const ShortcutState &shortcuts() const override { return m_shortcuts; }
    const BubbleState &bubble() const override { return m_bubble; }
    const SettingsState &settingsState() const override { return m_settings; }
    const HistoryState &historyState() const override { return m_history; }
    const AvailabilityState &availability() const override { return m_availability; }
    const MeetingWorkState &meetingWork() const override { return m_meetingWork; }
    const NotebookState &notebook() const override { return m_notebook; }
    const QuitState &quitState() const override { return m_quit; }
    const SessionState &session() const override { return m_session; }

    // Properties whose assignment runs an observer.
    void setPhase(const QString &phase);
    void setMode(CaptureMode mode);
    void setWorkspacePage(WorkspacePage page);
    void setLiveCaptions(bool on) override;
    void setHidden(bool hidden);
    void setLevel(double level);
    void setActiveMeetingWork(bool active);
    void setMeetingPaused(bool paused);
    void setMeetingAudioWarning(std::optional<QString> warning);
    void setCallEndedSession(std::optional<QUuid> session);
    void setMeetingPrompt(std::optional<MeetingPrompt> prompt);
    void setCheckingMeetingPrompt(std::optional<QUuid> prompt);
    void setSettingsMutationActive(bool active);
    void setUpdateInstallationPending(bool pending);

    // Plain published properties.
    const NativeSettings &settings() const override { return m_settings.settings; }
    void setSettings(NativeSettings settings) override;
    // The single dictation key in force: disabled until the store's settings are loaded.
    DictationModifier dictationModifier() const;
    void setLocalSettingsLoaded(bool loaded);
    const QString &status() const { return m_display.status; }
    void setStatus(QString status);
    const std::optional<QString> &error() const override { return m_display.error; }
    void setError(std::optional<QString> error);
    // Counts every setError, so an editing sheet can tell whether the call it awaited wrote the
    // error it reads, or an older one is still standing.
    quint64 errorWrites() const override { return m_errorWrites; }
    void setShortcutReady(bool ready);
    void setModifierShortcutAvailable(bool available);
    void setShortcutReadiness(ShortcutReadiness readiness);
    // Wayland: the key is the desktop's to hear, never ours, so the accessibility switch does not
    // give it; the sentences say how to bind it instead.
    bool keyIsTheDesktops() const { return m_services.hotkeysUnavailableSentence().has_value(); }
    // Wayland: the desktop's global shortcuts gave the dictation a key, so the key is ready
    // whatever the X11 key machinery says.
    bool desktopHearsKey() const;
    void setRewriteShortcutUnavailable(bool unavailable);
    void setWorkspaceReveal(std::optional<QUuid> request);
    void setPendingPersistence(std::optional<SavedTranscript> transcript);
    void setLastTranscript(std::optional<SavedTranscript> transcript);
    void setMeetingNotebookID(std::optional<QUuid> id);
    void setMeetingMaintenanceActive(bool active);
    void setShutdownRequested(bool requested);
    void setSessionAvailable(bool available);

    // Meeting detection: its notice, and the pill's answer to its prompt (the detection installs it).
    void setMeetingDetectionNotice(std::optional<QString> notice);
    std::function<void(const QUuid &prompt, bool record)> respondToMeetingPrompt;
    // A prompt to record a meeting may stand: suggestions on, the user present and shown, the pill
    // free or showing a prompt, and a meeting could start now.
    bool meetingPromptEligible() const;
    void addSyncEditor(const QUuid &editor) override;
    void removeSyncEditor(const QUuid &editor) override;
    const QSet<QUuid> &syncEditors() const { return m_syncEditors; }

    // Services and controllers.
    const std::shared_ptr<NativeStore> &store() const override { return m_store; }
    // Another open store takes the place of the current one; work begun on the old one applies nothing here.
    void replaceStore(std::shared_ptr<NativeStore> store) { m_store = std::move(store); Q_EMIT changed(); }
    CaptureDriver &capture() const { return *m_services.capture; }
    DesktopDriver &desktop() const override { return *m_services.desktop.driver; }
    TextRefining &refiner() const override { return *m_services.refiner; }
    CloudTextRefining *cloudRefiner() const { return m_services.cloudRefiner.get(); }
    AccountController &account() const override { return *m_services.account; }
    AccountBackupController &backup() const override { return *m_backup; }
    TeamController &team() const override { return *m_team; }
    AccountAlertsController &alerts() const override { return *m_alerts; }
    InboxController &inbox() const override { return *m_inbox; }
    InviteController &invites() const override { return *m_invites; }
    QuitController &quit() const { return *m_quitController; }
    VoiceControls &voiceControls() const { return *m_voiceControls; }
    RewriteController &rewrite() const { return *m_rewrite; }
    ScratchpadController &scratchpad() const override { return *m_scratchpad; }
    EditorDictation &thoughtsDictation() const override { return *m_thoughtsDictation; }
    DictionaryImportDraft &dictionaryImport() const override { return *m_dictionaryImport; }
    const Services &services() const override { return m_services; }
    DiagnosticsLog *diagnostics() const { return m_diagnostics.get(); }
    void setDiagnostics(std::shared_ptr<DiagnosticsLog> log) { m_diagnostics = std::move(log); }
    QSettings *accessibilityPromptDefaults() const { return m_accessibilityPromptDefaults; }
    void setAccessibilityPromptDefaults(QSettings *defaults) { m_accessibilityPromptDefaults = defaults; }
    bool activePanel() const;

    // Installed by the application delegate.
    std::function<void(bool hidden)> onVisibility;
    std::function<void(const HideReminder &, std::function<void(int response)>)> presentHideReminder;

    // Settings persistence and store snapshots.
    using PersistSettingsEdit = std::function<QCoro::Task<NativeSettings>(std::shared_ptr<NativeStore>,
                                                                           NativeSettings edit, NativeSettings baseline)>;
    PersistSettingsEdit persistSettingsEdit;
    void saveSettings(bool force);
    void adoptPersistedSettings(const NativeSettings &persisted, const NativeSettings &replaced);
    void retrySettingsSave();
    QCoro::Task<> useSavedSettings();
    void applyStoreSnapshot(const StoreSnapshot &snapshot, bool scheduleBackup);
    // A settled account note in the store; an open notebook of that meeting shows its notes now.
    void adoptResolvedNotes(const StoreSnapshot &snapshot);
    QCoro::Task<> loadLocalSettings(QString directory);
    void refreshDictationClipIDs();
    void applyDictationAudioBudget(qint64 megabytes);
    void removeCloudKey() override;
    void refreshApplications();
    QString dataDirectory() const override;
    QString keptAudioDirectory() const override;
    const std::shared_ptr<KeptTask> &settingsSaveTask() const { return m_settingsSaveTask; }
    const std::optional<std::pair<QUuid, quint64>> &appliedStoreSnapshot() const { return m_appliedStoreSnapshot; }

    // Navigation and derived state.
    void selectWorkspacePage(WorkspacePage page) override;
    // Opens the Settings page at one of its cards, named as the page names them; the workspace
    // brings the card into view and then clears the request.
    void selectSettingsSection(const QString &section);
    void setSettingsSectionRequest(std::optional<QString> section);
    // The saved meeting another window asks the workspace to open; it stays pending until shown.
    void setWorkspaceMeetingRequest(std::optional<QUuid> request) override;
    // Pins or unpins a saved record, marked pending until the account backup has sent it;
    // a refusal or failure is the sentence in `pinError`.
    QCoro::Task<> setPinned(SavedTranscript transcript, bool pinned) override;
    void dismissCallEnded(const QUuid &session);
    bool localAccountChangesLocked() const;
    bool accountActionsLocked() const;
    bool blockingMeetingWork() const;
    bool hasPendingNotebookEdits() const;

    // The Notepad: dictation into its draft, and a rewrite of the draft into a suggestion.
    void toggleScratchpadDictation() override;
    void rewriteScratchpad() override;

    // The Voice controls page: record, confirm or browse for one command's application.
    bool canStartVoiceControl() const override;
    bool canConfirmVoiceControl() const override;
    void toggleVoiceControl() override;
    QCoro::Task<> confirmVoiceControl() override;
    QCoro::Task<> chooseVoiceApplication() override;

    // Account hooks.
    bool canReceiveAccountChanges(const AccountBackupSnapshot &snapshot) const;
    QCoro::Task<> receiveAccountChanges(AccountBackupSnapshot snapshot, std::function<QCoro::Task<>()> commit);
    void pollAccountChanges();
    QCoro::Task<> signOutFromWorkspace();
    // A saved meeting to the account for the web, read from disk; a backup pass follows whatever
    // the outcome. Nothing while recording, hidden, quitting, updating or doing meeting work.
    bool meetingUploadLocked() const override;
    QCoro::Task<> uploadAccountMeeting(QUuid id) override;
    // The account's shared preferences replace this computer's through the settings-file path.
    QCoro::Task<> downloadAccountPreferences();

    // Availability.
    void refreshAvailability() override;
    void prepareModel();
    bool needsSpeechPreparation() const;
    void promptForMissingAccessibility(const QString &build);
    // The window's notice about the desktop's accessibility switch, read afresh; and its button.
    void refreshAccessibilitySwitch();
    void turnOnAccessibility() override;
    // The sound server came or went: availability follows it.
    void soundServerChanged(bool available);
    // Why an idle dictation cannot start now: the last check's own sentence, or the model's.
    QString startRefusalSentence() const;
    // What on-device speech still needs on this computer, for the set-up card and the Speech page.
    SpeechSetupNotice speechSetupNotice() const override;
    // The desktop's sound settings, where it has them.
    bool canOpenSoundSettings() const { return bool(m_services.openSoundSettings); }
    void openSoundSettings() override;
    std::optional<CloudSpeechOptions> cloudOptions(const NativeSettings &settings, CaptureMode mode,
                                                   const std::optional<QString> &context = std::nullopt);
    // Completes when the availability check started last has ended (for callers that wait on it).
    QCoro::Task<> availabilitySettled();

    // Hiding and small commands.
    void hide();
    // Hides, or brings back, without asking for a restore key: the caller is the way back
    // (`quenmar --hide` run again brings Quenmar back).
    void toggleHidden();
    void requestHide();
    void dismissHideReminder();
    void revealDiagnostics();
    bool dictionaryImportLocked() const override;
    bool beginDictionaryImport(bool fromClipboard) override;
    const std::optional<HideReminder> &hideReminder() const { return m_hideReminder; }
    bool hideReminderAcknowledged() const { return m_hideReminderAcknowledged; }

    // The presentation of the floating recording bubble (Dictation/RecordingPresenter); counted for its readers.
    RecordingPresenter &recordingPresenter() const;
    void refreshRecordingPresentation();
    int presentationRefreshes() const;

    // The dictation session: the bubble's presentation and its inputs.
    const DictationSessionState &dictationSession() const { return m_dictationSession; }
    // The session's operations write it; tests set it before a refresh.
    void setDictationSession(DictationSessionState state) { m_dictationSession = std::move(state); }
    void setSession(SessionState state) { m_session = std::move(state); }
    const std::optional<RecordingBubblePresentation> &recordingPresentation() const override;
    void clearRecordingPresentation();
    std::optional<QString> modeCopy(const QUuid &session) const;
    QString dictatingStatus() const;
    bool accountAlertsSuppressed() const override;
    QString meetingInterimText() const override;
    // Runs on every publication of the presentation, even of an equal value (the bubble draws it).
    std::function<void(const std::optional<RecordingBubblePresentation> &)> onRecordingPresentation;

    // Quit sequence and update installation guard (Quit/).
    // Runs every step of a quit in order; true when Quenmar may quit, else the reason is in `error`.
    QCoro::Task<bool> shutdown();
    bool updateInteractionAllowed() const override;
    std::optional<QString> updateInstallBlocker() const override;
    QCoro::Task<bool> reserveUpdateInstallation(bool discardPrivateHistory);
    void releaseUpdateInstallation();
    bool updateTerminationInProgress() const;
    void setUpdateTerminationInProgress(bool on);
    bool updateInstallationAborted() const;
    void setUpdateInstallationAborted(bool on);
    void setUpdatePrivateReviewNeeded(bool needed);
    // The update controller, created on first use over this build's Info map.
    AppUpdater &updates();
    static QVariantMap buildInfo();
    // The running work a quit ends; its owners and tests replace the defaults.
    using ShutdownWork = quenmar::ShutdownWork;
    ShutdownWork shutdownWork;
    // Points the quit's dictation steps at the session's own clock, operation, clip and archive.
    void installSessionShutdown();
    // Points the rewrite shortcut's toggle at the rewrite controller, sent through the account.
    void installVoiceRewrite();
    // Blocks each writer's queue on a worker thread; the main thread keeps serving the clipboard.
    static QCoro::Task<> awaitClipWritersIdle(QList<std::shared_ptr<DictationClipWriter>> writers);
    // Every step of shutdown() that ran, by name, for its readers.
    const QStringList &shutdownTrace() const;

    // ---- The dictation session's operations ------------------------------------------------
    // Its neighbours (finishing, the meeting lifecycle, the archive, the cue) answer through these.
    SessionServices sessionServices;
    const LiveSessionState &liveSession() const override { return m_live; }
    static const QString unsavedDraftSentence;

    // Triggers.
    void modifierPressed();
    void modifierReleased(bool isTap);
    void modifierCancelled();
    void handsFreeEscape();
    void toggleDictation();
    void toggle() override;
    void toggleSessionMeetingPause() override;
    void startMeetingFromPill();
    void rewriteSelectionShortcut();
    // Voice rewrite asked for by the command bound in the desktop: the user's own key, whatever
    // key Settings chose; why it cannot begin now, or none when it began.
    std::optional<QString> rewriteSelectionCommand();
    // The login session became available or not; `why` it is not (a lock where the desktop does
    // not say).
    void interruptDictation(bool available, SessionPause why = SessionPause::screenLocked);
    // The rewrite shortcut in force: off until the store's settings are loaded.
    RewriteShortcut rewriteShortcut() const;

    // Start, live speech and the clock.
    bool canStartRecording(CaptureMode mode) const override;
    QCoro::Task<> discardLiveArchive(QUuid session);
    void receive(const SpeechEvent &event, QUuid session);
    void startClock(QUuid session);
    void rebuildText();
    LiveSessionState::JoinedFinals joinedFinals(bool meeting) const;
    void detectLanguageIfNeeded();
    void applyLanguageSuggestion();
    void setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion);

    // Finish and cancel.
    void finish();
    void cancel() override;
    void resetTranscript();
    void discardLiveClip(std::optional<QUuid> session);
    bool canContinueDictation() const override;
    void continueDictation(const QUuid &transcriptID) override;
    // Records more of the notebook's meeting, when the notebook allows it.
    void resumeMeetingNotebook() override;
    void endRewriteForRecording();
    // Completes when the session's current start, finish, cancel or insertion task has ended.
    QCoro::Task<> sessionOperationFinished() const;

    // The bubble's actions and the shortcut's help texts.
    void finishRecordingBubble(const QUuid &session) override;
    void cancelRecordingBubble(const QUuid &session);
    void dismissRecordingBubble(const QUuid &session);
    void copyReady(const QUuid &session);
    // Puts a transcript on the clipboard ("Transcript copied"); a copied transcript the store
    // refused is no longer pending. False, with the sentence in `error`, when the clipboard refused.
    bool copy(const SavedTranscript &transcript, bool raw) override;
    // Puts the live words of the recording in progress on the clipboard ("Current transcript copied").
    void copyCurrent();
    // Writes a saved transcript where the user picks: rich text when it has formatting, else
    // Markdown ("Transcript exported"). Nothing happens while hidden, quitting or another panel is open.
    QCoro::Task<> exportTranscript(SavedTranscript transcript, bool includeOriginal, bool raw) override;
    void openReady(const QUuid &session, const std::function<void()> &reveal);
    void insertReady(const QUuid &session);
    QString deliveryMessage() const;
    void pasteRestoreFailed();
    std::optional<ShortcutReadiness> dictationShortcutReason() const override;
    // Why the dictation shortcut cannot be used, as the bubble and the workspace say it.
    static QString dictationShortcutReasonSentence(ShortcutReadiness reason);
    // The same, on this desktop: where the desktop hears the key, its missing key, not the switch.
    QString shortcutReasonSentence(ShortcutReadiness reason) const;
    QString dictationShortcutHint() const override;
    QString dictationShortcutInstructions() const override;
    QString dictationShortcutDescription() const override;
    QString dictationKeyLabel() const override;
    QString hideKeyLabel() const override;
    QString rewriteKeyLabel() const override;
    bool accessibilitySwitchNeeded() const override;
    // ---- end of the dictation session's operations -------------------------------------------

    // The captions strip's inputs (the session writes them), and the first-run try-out, made on
    // first use over a capture of its own from firstRunCapture (none: the try-out cannot dictate).
    void setPartial(QString partial);
    void setSegments(QList<TranscriptSegment> segments);
    FirstRunTryout &firstRun();
    std::function<std::shared_ptr<CaptureDriver>()> firstRunCapture;

    // The settings file (Settings/SettingsFileController): export, the review the import sheet
    // confirms, and the import.
    SettingsFileController &settingsFile() const { return *m_settingsFile; }
    QByteArray settingsFileData() const;
    QCoro::Task<> exportSettingsFile();
    QCoro::Task<> importSettingsFile();
    void reviewSettingsFile(const QByteArray &data);
    QCoro::Task<> importSettings(QByteArray data, SettingsFileMerge::Mode mode);
    const std::optional<SettingsImportReview> &settingsImportReview() const;

private:
    std::shared_ptr<CaptureDriver> m_firstRunCaptureHeld; // outlives the try-out's dictation
    std::unique_ptr<FirstRunTryout> m_firstRun;
    std::unique_ptr<SettingsFileController> m_settingsFile;

public:
    // ---- Transcript finishing: save, delivery and recovery of a stopped session ---------------
    TranscriptFinisher &transcriptFinisher() const;
    QCoro::Task<> saveTranscript(QUuid session, bool allowPaste, bool fromRecovery);
    // One recovery per session: none when the session is not current.
    std::shared_ptr<KeptTask> beginRecovery(const QString &message, QUuid session);
    // Points the session's and the quit's finishing calls at the two above.
    void installTranscriptFinishing();
    DictationTextContext activeTextContext();
    DiagnosticsPasteResult pasteResultCode() const;
    // Closes the session's live meeting archive; none: this build keeps no live archive.
    std::function<QCoro::Task<LiveArchiveFinish::Outcome>(QString root, QUuid session)> finishLiveArchive;
    const std::optional<QUuid> &archiveBoundaryPending() const;
    int committingClipCount() const;
    // Moves a meeting folder to the Trash.
    MeetingArchive::TrashMove meetingTrash = &MeetingArchive::moveToSystemTrash;
    // Removes the folder of a recording made beside a live transcript from the disk at once; links
    // inside it are removed, never followed.
    static void removeMeetingFolder(const QString &path);
    MeetingArchive::TrashMove meetingRemoval = &AppModel::removeMeetingFolder;
    // Where a saved live meeting goes next.
    MeetingHandOff meetingHandOff;
    // Revokes running commits and deletes the kept clips of these records.
    void removeDictationClips(const QSet<QUuid> &ids);

    // ---- What the user can do with a saved dictation (History/) ------------------------------
    // Re-transcription from the kept clip, with one undo for the whole model.
    bool hasDictationClip(const SavedTranscript &record) const override;
    bool canRetranscribe() const override;
    std::optional<QString> retranscribeProviderLabel() const;
    QString retranscribeConfirmMessage() const;
    // Starts at once, or sets `retranscribeConfirm` for the history page to ask first.
    void requestRetranscribe(const SavedTranscript &record) override;
    void retranscribe(const SavedTranscript &record);
    void dismissRetranscribeConfirm();
    QCoro::Task<> undoRetranscribe() override;
    struct CleanedText
    {
        QString text;
        std::optional<QString> notice;
    };
    QCoro::Task<CleanedText> cleanedRetranscription(QString text, QUuid id);
    const std::shared_ptr<KeptTask> &retranscribeTask() const { return m_retranscribeTask; }

    // Kept dictation audio.
    // Asks where to put a zip of the kept clips among `records`, then writes it on a worker.
    QCoro::Task<> exportAudio(QList<SavedTranscript> records) override;
    void exportAudio(QList<DictationAudioExport::Entry> entries, QString destination);
    // The running zip; cancelling it ends the export with "Audio export cancelled".
    const std::shared_ptr<KeptTask> &audioExportWork() const override { return m_audioExportWork; }
    void deleteKeptAudio() override;
    // How many clips a budget of `megabytes` (decimal) would evict, newest kept first.
    int dictationClipsOverBudget(qint64 megabytes) const override;
    const std::optional<QString> &dictationAudioNotice() const { return m_savedItems.dictationAudioNotice; }
    void setDictationAudioNotice(std::optional<QString> notice);

    // An audio file becomes a saved dictation (or, on the Meeting notes page, a meeting recording).
    QCoro::Task<> importAudio();
    void transcribeAudio(QString path);
    // The meeting import, installed by the meetings' owner; none: no meeting import in this build.
    std::function<void()> importMeetingAudio;

    // Summaries of saved dictations through the account's AI proxy, one at a time.
    void summarizeDictation(const SavedTranscript &transcript) override;
    void cancelDictationSummary() override;
    QCoro::Task<> generateDictationSummary(QUuid transcriptID, DictationSummarizer::Send send, std::stop_token stop);
    // The account's sender for a summary request; throws the account's sentence when it cannot serve.
    std::function<DictationSummarizer::Send(WritingStyle style)> summarySender;

    // Commands on words selected in a saved transcript. The dictionary command reports in
    // `selectionNotice`; a snippet or a correction first asks through `selectionRequest`.
    void handleSelection(SelectionAction action, QString text, std::optional<QUuid> transcriptID) override;
    QCoro::Task<SelectionAddOutcome> addSelectionToDictionary(QString selection);
    QCoro::Task<QString> selectionAddToDictionary(QString text);
    // None when saved, else the sentence that says why not.
    QCoro::Task<std::optional<QString>> saveSelectionSnippet(QString trigger, QString text) override;
    using SelectionCorrection = ::quenmar::SelectionCorrection;
    QCoro::Task<SelectionCorrection> correctSelection(QUuid transcriptID, QString heard, QString corrected) override;
    const std::optional<QString> &selectionNotice() const override { return m_display.selectionNotice; }
    void setSelectionNotice(std::optional<QString> notice) override;
    const std::optional<SelectionRequest> &selectionRequest() const override { return m_savedItems.selectionRequest; }
    void setSelectionRequest(std::optional<SelectionRequest> request) override;

    // The history rows' menus are read-only while a capture, meeting work or upkeep runs, or hidden.
    bool rowMenuLocked() const override;

    // Corrections, vocabulary suggestions and snippet suggestions.
    QCoro::Task<bool> correctDictation(QUuid transcriptID, qint64 expectedSourceRevision, QString text,
                                       std::optional<TextFormatting> formatting) override;
    void acceptVocabularySuggestion(QUuid id) override;
    void dismissVocabularySuggestion(QUuid id) override;
    // Computed on every read from the saved dictations; at most 10, best first.
    QList<SnippetSuggestion> snippetSuggestions() const;
    void dismissSnippetSuggestion(QString key);

    // ---- Meeting lifecycle (Meetings/): tracked work and the recoverable recording -------------
    // One tracked meeting work at a time: none when it may not start now.
    std::optional<QUuid> beginMeetingWork(const QString &title);
    // Ends the work or the recoverable recording with this identifier; a stale one changes nothing.
    QCoro::Task<> finishMeetingWork(QUuid id, QString message, std::exception_ptr failure = {}, bool quiet = false);
    // Throws CancellationError once the work must stop.
    void requireMeetingSession(const QUuid &id, std::stop_token stop) const;
    void cancelMeetingWork();
    void startRecoverableMeeting(std::optional<SavedTranscript> continuing,
                                 std::optional<NativeSettings> recordingSettings);
    void finishRecoverableMeeting();
    QString meetingDirectory() const { return meetingFolder(); }
    // Completes when the tracked work's task has ended.
    QCoro::Task<> meetingOperationFinished() const { return m_meetingOperation.finished(); }
    void setMeetingStopping(bool stopping);
    // Processing after Stop: one recording through transcription, saving and clean-up; answers the
    // outcome sentence. Runs again from where a crash or a failure stopped it.
    QCoro::Task<QString> transcribeMeetingRecording(MeetingRecording recording, QUuid session, std::stop_token stop);
    static bool meetingHasLaterPart(const SavedTranscript &meeting, const MeetingRecording &recording);
    bool startMeetingProcessing(const MeetingRecording &recording);
    void processMeetingRecording(const MeetingRecording &recording) override;
    // Whether a cloud key is in the keyring, as the meeting settings show it.
    void refreshMeetingCredentialStatus() override;
    void releaseFailedMeetingProviderJobs(const MeetingRecording &recording, MeetingTranscriptionProvider provider) override;
    // The saved recordings still kept, and the maintenance that lists them and applies retention.
    const QList<MeetingRecording> &meetingRecordings() const override { return m_meetingRecordings; }
    QCoro::Task<> refreshMeetingRecordings(std::optional<QUuid> afterWork) override;
    QCoro::Task<> waitForMeetingMaintenance();
    void endMeetingMaintenance();
    QCoro::Task<QList<MeetingRecording>> retainedMeetingRecordings(QList<MeetingRecording> recordings, Date now,
                                                                  bool maintenanceOwned, MeetingArchive::TrashMove move,
                                                                  std::stop_token stop = {});
    std::function<QCoro::Task<MeetingArchiveListing>(QString directory)> meetingArchiveInspector =
        &MeetingArchive::inspect;
    // Meeting notes, asked for by the user or started after a meeting was saved.
    void generateMeetingReview(const SavedTranscript &transcript, bool automatic) override;
    void autoSummarizeMeeting(const QUuid &transcriptID);
    // Corrections of a saved meeting against the values the user saw; a refusal is the store's
    // sentence in `error`.
    QCoro::Task<bool> renameMeetingSpeaker(QUuid transcriptID, QUuid speakerID, QString label,
                                           std::optional<QString> expectedLabel) override;
    QCoro::Task<std::optional<QList<MeetingSpeaker>>> confirmMeetingSpeakerSuggestion(QUuid transcriptID,
                                                                                     MeetingSpeaker speaker) override;
    QCoro::Task<bool> undoMeetingSpeakerConfirmation(QUuid transcriptID, QList<MeetingSpeaker> previous,
                                                     QString confirmedName) override;
    QCoro::Task<bool> linkMeetingSpeakers(QUuid transcriptID, QSet<QUuid> speakerIDs, QString label,
                                          std::optional<QList<MeetingSpeaker>> expectedSpeakers) override;
    QCoro::Task<bool> unlinkMeetingSpeaker(QUuid transcriptID, QUuid speakerID) override;
    QCoro::Task<> markNotEcho(QUuid transcriptID, QUuid segmentID) override;
    QCoro::Task<bool> saveMeetingNotes(QUuid transcriptID, QString notes, std::optional<QString> expectedNotes) override;
    // The quit's meeting step: true once nothing of a meeting runs; false when the recording could not be stopped.
    QCoro::Task<bool> shutdownMeeting();
    // While a meeting records: pause, the live audio health and the managed meeting-time countdown.
    void toggleMeetingPause();
    double meetingAudioObservationTime() const;
    void observeMeetingAudio(double level, AudioChannel channel);
    void refreshMeetingAudioHealth();
    bool meetingIsMetered() const;
    void beginMeetingCountdown(QUuid session);
    void advanceMeetingCountdown();
    const std::optional<MeetingCountdown::Reading> &meetingCountdown() const { return m_meetingCountdown; }
    // Saved recordings: to the Trash (none: the model's own move), an audio file kept as a new
    // recording (the panel entry asks for the file), and the rebuild of a lost transcript.
    void trashMeetingRecording(const MeetingRecording &recording, MeetingArchive::TrashMove move = {}) override;
    QCoro::Task<> chooseMeetingAudio();
    void importMeetingAudioFrom(const QString &path);
    void recoverMissingMeetingTranscript(const MeetingRecording &recording) override;

    // ---- Meeting notebook (Meetings/MeetingNotebook.cpp) --------------------------------------
    // Points the notebook at a new recording, continuing a saved meeting or not.
    void beginMeetingNotebook(QUuid captureID, std::optional<SavedTranscript> continuing);
    // Derived on every read, never cached.
    bool notebookRecording() const override;
    std::optional<SavedTranscript> notebookTranscript() const override;
    bool canEditMeetingThoughts() const override;
    bool canResumeMeetingNotebook() const override;
    std::optional<MeetingRecording> pendingSpeakerRecording() const override;
    bool canExportNotebookMeeting() const override;
    std::optional<QString> notebookLinkBlocker() const override;
    std::optional<QUrl> notebookLinkURL() const;
    void updateMeetingThoughts(const QString &text, const std::optional<QUuid> &session) override;
    void saveNotebookThoughts() override;
    void toggleThoughtsDictation() override;
    void askMeeting(const QString &question) override;
    void copyNotebookLink() override;
    void openMeetingInWorkspace(const QUuid &id) override;
    // The Settings page at its meetings card, with the workspace brought forward.
    void openMeetingSettings() override;
    void setNotebookSideBySide(bool sideBySide) override;
    void revealMeetingNotebook();
    // The running notes save, if any.
    const std::shared_ptr<KeptTask> &thoughtsSaveTask() const override { return m_thoughtsSaveTask; }
    // Deleting a saved meeting from this computer: why not now, and the deletion as meeting work.
    std::optional<QString> deleteBlocker(const QUuid &meeting) const override;
    std::optional<QString> notebookDeleteBlocker() const override;
    void deleteMeeting(const QUuid &id) override;

    // ---- Live sentence cleanup and meeting polish ----------------------------------------------
    // Drops the destination's text context once the destination is gone, and the cleanups made with it.
    void refreshCleanupContext();
    LiveCleanup &liveCleanup();
    // Cleans a saved meeting's paragraphs when the settings and the model allow; one at a time.
    void polishMeeting(const QUuid &id) override;
    MeetingCleanup meetingCleanup(const QUuid &id) const override;
    const QHash<QUuid, MeetingCleanup::Reason> &meetingPolishFailures() const;
    const QSet<QUuid> &meetingPolishing() const;
    // The account's side of the polish (signed out until the account has a client).
    PolishAccount &polishAccount();

Q_SIGNALS:
    void changed();
    void settingsChanged();
    void statusChanged();
    void errorChanged();
    void hiddenChanged(bool hidden);
    void workspaceRevealRequested(QUuid request);
    void dictationModifierChanged(DictationModifier modifier);
    void meetingMaintenanceEnded();
    void rewriteShortcutChanged(RewriteShortcut shortcut);

private:
    friend class FinishingCleanupHost; // the cleanups' side of the session
    friend class DictationModelHost;
    friend class ModelQuitHost;        // the quit's side of the model
    friend class PresenterModelHost;   // the recording bubble's side of the session
    void wireControllers();
    void beginRewrite(); // the rewrite key's or command's press, once let through
    void scheduleBackup();
    void sessionDidChange();
    // The account's cleanup for the session now present: the polish and the model's cloud refiner.
    void installAccountCleanup();
    QCoro::Task<bool> runSettingsSave(quint64 n, std::shared_ptr<KeptTask> previous,
                                      std::shared_ptr<NativeStore> store, NativeSettings edit, NativeSettings baseline);
    QCoro::Task<> checkAvailability(int revision);
    QCoro::Task<> listMeetingRecordingsAtStart();
    void markSettingsUnreadable();
    void refreshAvailabilityWhenIdle();
    void endMeetingCountdown();
    QSettings &defaults() const;

    // The dictation session's own.
    bool finishBusyEditorDictation();
    void startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing);
    QCoro::Task<> saveWithoutFinishing(QUuid session);
    std::shared_ptr<KeptTask> recover(const QString &message, QUuid session);
    // The session's one recovery, awaited (at once when there is none).
    QCoro::Task<> recoverAndAwait(QString message, QUuid session);
    double uptimeSeconds() const;
    double sessionTime() const;
    QString meetingFolder() const;
    // The recording's folder is no longer under meetingFolder(): something else removed it.
    bool meetingFolderGone(const QUuid &recording) const;
    void setNotebookNotice(std::optional<QString> notice);
    // Transcript finishing's own.
    FinishingCleanupHost &finishingHost() const;
    void installCleanupWiring();
    void cancelMeetingPolish();
    void installLiveArchive();
    void handOffMeeting(const SavedTranscript &record, const std::optional<MeetingRecording> &recording,
                        const std::optional<QString> &audioNotice);
    mutable std::shared_ptr<FinishingCleanupHost> m_finishingHost;
    std::shared_ptr<CloudTextRefining> m_activeCloudRefiner;
    std::unique_ptr<DictationSession> m_dictation;
    // The session's own record and tasks, held by the session.
    LiveSessionState &m_live;
    std::shared_ptr<KeptTask> &m_recovery;
    TaskHandle &m_clock;
    TaskHandle &m_sessionOperation;

    Services m_services;
    SessionDisplayState m_display;
    quint64 m_errorWrites = 0;
    SavedItemState m_savedItems;
    ShortcutState m_shortcuts;
    BubbleState m_bubble;
    SettingsState m_settings;
    HistoryState m_history;
    AvailabilityState m_availability;
    MeetingWorkState m_meetingWork;
    NotebookState m_notebook;
    QuitState m_quit;
    SessionState m_session;

    std::shared_ptr<DiagnosticsLog> m_diagnostics;
    std::shared_ptr<KeptTask> m_settingsSaveTask;
    std::shared_ptr<NativeStore> m_store;
    std::optional<std::pair<QUuid, quint64>> m_appliedStoreSnapshot;
    QSet<QUuid> m_syncEditors;
    std::optional<HideReminder> m_hideReminder;
    bool m_hideReminderAcknowledged = false;
    QSettings *m_accessibilityPromptDefaults = nullptr;
    std::unique_ptr<QSettings> m_memoryDefaults;
    std::shared_ptr<KeptTask> m_availabilityTask;
    std::shared_ptr<void> m_soundServerFollowing;
    std::shared_ptr<KeptTask> m_operation; // speech-model preparation
    std::shared_ptr<KeptTask> m_dictationSummaryTask;
    std::shared_ptr<KeptTask> m_retranscribeTask;
    std::shared_ptr<KeptTask> m_audioExportWork;
    bool audioImportAllowed() const;
    QString selectionBusySentence() const;
    QCoro::Task<> runImport(QString path, QUuid session, std::stop_token stop);
    QCoro::Task<bool> runRetranscription(QString clip, QString locale, std::optional<CloudSpeechOptions> cloud, QUuid id,
                                         std::shared_ptr<NativeStore> store, qint64 expected, std::stop_token stop);
    // The settings-mutation protocol of corrections and acceptances: flush, mark, wait.
    QCoro::Task<bool> beginSettingsMutation();
    void endSettingsMutation();
    QCoro::Task<> awaitSettingsSave();
    void refreshShownRecord(const QUuid &id, const QList<SavedTranscript> &history);
    DictationSessionState m_dictationSession;
    std::unique_ptr<RecordingPresenter> m_presenter;

    std::unique_ptr<DictionaryImportDraft> m_dictionaryImport;
    std::unique_ptr<EditorDictation> m_scratchpadDictation;
    std::unique_ptr<ScratchpadController> m_scratchpad;
    std::unique_ptr<AccountBackupController> m_backup;
    std::unique_ptr<VoiceControls> m_voiceControls;
    std::unique_ptr<RewriteController> m_rewrite;
    std::unique_ptr<EditorDictation> m_thoughtsDictation;
    std::unique_ptr<TeamController> m_team;
    std::unique_ptr<InboxController> m_inbox;
    std::unique_ptr<InviteController> m_invites;
    std::unique_ptr<AccountAlertsController> m_alerts;
    std::shared_ptr<CloudTextRefining> m_accountCloudRefiner; // the one the model installed, if any
    // Meeting lifecycle's own.
    void installMeetingLifecycle();
    void installMeetingManagement();
    bool meetingPauseCurrent(const QUuid &session) const;
    QCoro::Task<> runMeetingPause(QUuid session, bool wasPaused, bool recoverable);
    QCoro::Task<> runMeetingCountdownFetch(QUuid session);
    QCoro::Task<> runMeetingTrash(QUuid work, MeetingRecording recording, MeetingArchive::TrashMove move,
                                  std::stop_token stop);
    QCoro::Task<> runMeetingImport(QUuid work, QString path, QString directory, MeetingTranscriptionProvider provider,
                                   QString locale, std::stop_token stop);
    QCoro::Task<> requireMissingMeetingTranscript(QUuid id, std::shared_ptr<NativeStore> store, QUuid session,
                                                  std::stop_token stop);
    QCoro::Task<> runTranscriptRecovery(QUuid work, MeetingRecording recording, std::shared_ptr<NativeStore> store,
                                        std::stop_token stop);
    struct MeetingCountdownTracker
    {
        std::optional<MeetingCountdown> base;
        MeetingActiveClock clock;
    };
    MeetingCountdownTracker m_meetingCountdownTracker;
    std::optional<MeetingCountdown::Reading> m_meetingCountdown;
    bool meetingStartAllowed(CaptureMode mode) const;
    void setMeetingWorkTitle(std::optional<QString> title);
    QCoro::Task<> runRecoverableStart(QUuid session, std::optional<CloudSpeechOptions::Authorization> authorization,
                                      std::optional<SavedTranscript> continuing, std::stop_token stop);
    QCoro::Task<> runRecoverableStop(QUuid session, std::stop_token stop);
    void receiveRecordingEvent(const MeetingRecordingEvent &event, QUuid session);
    struct MeetingRun;
    QCoro::Task<QString> runMeetingTranscription(std::shared_ptr<MeetingRun> run);
    QCoro::Task<> transcribeOnDevice(std::shared_ptr<MeetingRun> run, QList<MeetingRecordingSource> tracks);
    QCoro::Task<> transcribeManaged(std::shared_ptr<MeetingRun> run, MeetingRecordingSource source);
    QCoro::Task<QString> saveMeetingTranscription(std::shared_ptr<MeetingRun> run, bool skipToVerification);
    QCoro::Task<> runMeetingRefresh(std::stop_token stop);
    QCoro::Task<> runFailedJobRelease(QUuid work, MeetingRecording recording, MeetingTranscriptionProvider provider,
                                      std::stop_token stop);
    QCoro::Task<> runMeetingReview(QUuid work, SavedTranscript record, bool automatic, WritingStyle style,
                                   std::stop_token stop);
    bool meetingEditAllowed(bool structural) const;
    template<class T>
    QCoro::Task<std::optional<T>> applyMeetingEdit(bool structural, std::function<QCoro::Task<T>()> change);
    TaskHandle m_meetingOperation;
    // Meeting notebook's own.
    void installMeetingNotebook();
    bool unavailable() const;
    QCoro::Task<bool> runThoughtsSave(QUuid id, std::shared_ptr<NativeStore> store);
    QCoro::Task<> runMeetingQuestion(std::shared_ptr<NotebookAnswering> answerer, QString question,
                                     SavedTranscript transcript, WritingStyle style, QUuid id, std::stop_token stop);
    QCoro::Task<> runMeetingDeletion(QUuid work, QUuid meeting, std::shared_ptr<NativeStore> store,
                                     QList<QUuid> recordings, QString folder, std::stop_token stop);
    std::shared_ptr<KeptTask> m_thoughtsSaveTask;
    TaskHandle m_meetingQuestionTask;
    QList<MeetingRecording> m_meetingRecordings;
    std::shared_ptr<KeptTask> m_meetingRefresh;
    std::unique_ptr<QuitController> m_quitController; // quit sequence and update guard

    TaskHandle m_syncPolling; // last: cancelled first when the model goes
};

} // namespace quenmar
