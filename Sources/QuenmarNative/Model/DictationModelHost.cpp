/*
 * Joins the dictation session and the model in both directions. Through DictationModelHost the
 * session reads and changes the model's records, and the AppModel methods after it pass the
 * model's own calls on to the session in m_dictation. Some host setters go through the model's
 * setter and others write the record directly, which sends no signal from here, so the choice
 * between them matters to whoever is watching the model. The last part holds checks and settings
 * work that stay with the model, and the host calls back into several of them.
 */
#include "QuenmarNative/Model/DictationModelHost.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Languages/LanguageChoice.h"

namespace quenmar {

// ---- The host ------------------------------------------------------------------------------------

DictationSessionState &DictationModelHost::sessionState() { return m_model.m_dictationSession; }
// Handed out as a mutable reference to the model's own hooks, the same ones canStartRecording and
// beginRewrite consult, so a hook replaced here changes those too.
SessionServices &DictationModelHost::services() { return m_model.sessionServices; }
const Clock *DictationModelHost::continuousClock() const { return m_model.m_services.continuousClock; }
CaptureDriver &DictationModelHost::capture() { return m_model.capture(); }
DesktopDriver &DictationModelHost::desktop() { return m_model.desktop(); }
// Dereferenced without a test, so the model must have built its thoughts dictation before the
// session asks for it.
EditorDictation &DictationModelHost::thoughtsDictation() { return *m_model.m_thoughtsDictation; }

std::optional<QUuid> DictationModelHost::sessionID() const { return m_model.m_session.sessionID; }
// Written straight into the record with no signal, unlike setPhase below, which goes through the
// model's setter.
void DictationModelHost::setSessionID(std::optional<QUuid> session) { m_model.m_session.sessionID = session; }
CaptureMode DictationModelHost::activeMode() const { return m_model.m_session.activeMode; }
const NativeSettings &DictationModelHost::activeSettings() const { return m_model.m_session.activeSettings; }
const QString &DictationModelHost::phase() const { return m_model.m_display.phase; }
void DictationModelHost::setPhase(const QString &phase) { m_model.setPhase(phase); }

void DictationModelHost::setActiveCloudRefiner(std::shared_ptr<CloudTextRefining> refiner)
{
    // The model shares ownership of the refiner, so it stays alive while the model holds it.
    // Passing null lets go of the model's share.
    m_model.m_activeCloudRefiner = std::move(refiner);
}

// This and the three setters after it change the running session's record and emit nothing.
// Something else has to send changed() if a view is to follow them.
void DictationModelHost::setActiveMode(CaptureMode mode) { m_model.m_session.activeMode = mode; }
void DictationModelHost::setActiveSettings(NativeSettings settings) { m_model.m_session.activeSettings = std::move(settings); }
void DictationModelHost::setActiveStyle(WritingStyle style) { m_model.m_session.activeStyle = style; }
void DictationModelHost::setTargetName(QString name) { m_model.m_session.targetName = std::move(name); }
bool DictationModelHost::recoverableMeeting() const { return m_model.m_meetingWork.activeRecoverableMeeting; }
bool DictationModelHost::meetingWorkActive() const { return m_model.m_meetingWork.activeMeetingWork; }
bool DictationModelHost::committingContinuation() const { return m_model.m_history.committingDictationContinuation; }
bool DictationModelHost::sessionAvailable() const { return m_model.m_session.sessionAvailable; }
SessionPause DictationModelHost::sessionPause() const { return m_model.m_session.pause; }
bool DictationModelHost::canStartRecording(CaptureMode mode) const { return m_model.canStartRecording(mode); }
bool DictationModelHost::modelReady() const { return m_model.m_availability.modelReady; }
// The host can only take readiness away. From then on the model's own canStartRecording test fails
// until other code sets modelReady again.
void DictationModelHost::markModelUnready() { m_model.m_availability.modelReady = false; }
QString DictationModelHost::startRefusalSentence() const { return m_model.startRefusalSentence(); }
// There is no separate flag: a saved item is being transcribed again exactly while its ID is set.
bool DictationModelHost::retranscribing() const { return m_model.m_savedItems.retranscribingID.has_value(); }
bool DictationModelHost::hidden() const { return m_model.m_display.hidden; }

std::optional<CloudSpeechOptions> DictationModelHost::cloudOptions(const NativeSettings &settings, CaptureMode mode,
                                                                   const std::optional<QString> &context)
{
    return m_model.cloudOptions(settings, mode, context);
}

std::shared_ptr<CloudTextRefining> DictationModelHost::cloudRefiner() const { return m_model.m_services.cloudRefiner; }
// This is the mode on display, held apart from activeMode(), which belongs to the session record.
// The two are separate fields and one must not be read for the other.
CaptureMode DictationModelHost::mode() const { return m_model.m_display.mode; }
DiagnosticsLog *DictationModelHost::diagnostics() const { return m_model.m_diagnostics.get(); }

// The caller edits the model's list in place. Nothing is emitted for such an edit, and a reference
// or iterator into the list can become invalid when it grows.
QList<TranscriptSegment> &DictationModelHost::segments() { return m_model.m_availability.segments; }
const QString &DictationModelHost::partial() const { return m_model.m_display.partial; }
void DictationModelHost::setPartial(QString partial) { m_model.setPartial(std::move(partial)); }
void DictationModelHost::setLevel(double level) { m_model.setLevel(level); }

double DictationModelHost::elapsed() const { return m_model.m_display.elapsed; }

// Stores the time and tells the views at once. Use storeElapsed when the signal is to come from a
// later step.
void DictationModelHost::setElapsed(double elapsed)
{
    m_model.m_display.elapsed = elapsed;
    Q_EMIT m_model.changed();
}

// A plain write with no changed(), so several values can be altered before one signal covers them
// all.
void DictationModelHost::storeElapsed(double elapsed) { m_model.m_display.elapsed = elapsed; }
void DictationModelHost::storeLevel(double level) { m_model.m_display.level = level; }
const QString &DictationModelHost::status() const { return m_model.m_display.status; }
void DictationModelHost::setStatus(QString status) { m_model.setStatus(std::move(status)); }
void DictationModelHost::setError(std::optional<QString> error) { m_model.setError(std::move(error)); }
// Asked of the capture driver on each call, as the model keeps no copy here. An empty result must
// be handled by the caller.
std::optional<double> DictationModelHost::liveSegmentStart() const { return m_model.capture().liveSegmentStart(); }

void DictationModelHost::setMeetingAudioWarning(std::optional<QString> warning)
{
    m_model.setMeetingAudioWarning(std::move(warning));
}

void DictationModelHost::setMeetingPaused(bool paused) { m_model.setMeetingPaused(paused); }

// Empties the records without a signal, and leaves the segments, status and level as they are. A
// later publishTranscriptReset makes the cleared values known.
void DictationModelHost::clearShownTranscript()
{
    m_model.m_meetingWork.meetingPauseTransition = false;
    m_model.m_display.partial.clear();
    m_model.m_display.error.reset();
    m_model.m_display.elapsed = 0;
}

void DictationModelHost::publishTranscriptReset()
{
    // The transcript goes before the signals, because directly connected slots run inside the emit
    // and would otherwise still read the old one.
    m_model.m_notebook.lastTranscript.reset();
    Q_EMIT m_model.errorChanged();
    Q_EMIT m_model.changed();
}

Date DictationModelHost::now() const { return m_model.m_services.now(); }
// The returned pointer shares ownership, so work that holds it keeps the store alive even if the
// model lets go of its own.
std::shared_ptr<NativeStore> DictationModelHost::store() const { return m_model.m_store; }

void DictationModelHost::applyStoreSnapshot(const StoreSnapshot &snapshot, bool scheduleBackup)
{
    m_model.applyStoreSnapshot(snapshot, scheduleBackup);
}

// Like segments(), this is the model's own list, and changing it neither saves nor signals
// anything by itself.
QList<SavedTranscript> &DictationModelHost::history() { return m_model.m_history.history; }

const std::optional<SavedTranscript> &DictationModelHost::lastTranscript() const
{
    return m_model.m_notebook.lastTranscript;
}

const std::optional<SavedTranscript> &DictationModelHost::pendingPersistence() const
{
    return m_model.m_notebook.pendingPersistence;
}

void DictationModelHost::setPendingPersistence(std::optional<SavedTranscript> transcript)
{
    m_model.setPendingPersistence(std::move(transcript));
}

QString DictationModelHost::meetingFolder() const { return m_model.meetingFolder(); }
QString DictationModelHost::keptAudioDirectory() const { return m_model.keptAudioDirectory(); }

void DictationModelHost::clearDictationAudioNotice()
{
    // Only the notice is dropped; this line does not touch the audio it speaks of.
    m_model.m_savedItems.dictationAudioNotice.reset();
    Q_EMIT m_model.changed();
}

void DictationModelHost::setNotebookNotice(std::optional<QString> notice) { m_model.setNotebookNotice(std::move(notice)); }

const QStringList &DictationModelHost::locales() const { return m_model.m_availability.locales; }
// The desktop driver is asked afresh each time, so an earlier answer should not be reused after
// the focus may have moved.
bool DictationModelHost::targetIsSecure() const { return m_model.desktop().targetIsSecure(); }

const std::optional<LanguageDetection::Suggestion> &DictationModelHost::languageSuggestion() const
{
    return m_model.m_history.languageSuggestion;
}

void DictationModelHost::setLanguageSuggestion(std::optional<LanguageDetection::Suggestion> suggestion)
{
    m_model.setLanguageSuggestion(std::move(suggestion));
}

// Resets the record directly, where setLanguageSuggestion with an empty value would run the
// model's setter. No signal comes from here.
void DictationModelHost::dropLanguageSuggestion() { m_model.m_history.languageSuggestion.reset(); }
const NativeSettings &DictationModelHost::settings() const { return m_model.m_settings.settings; }

void DictationModelHost::saveSettingsEdit(NativeSettings edited)
{
    // The edit has to be in the model before the save, because saveSettings is not given the
    // settings to write.
    m_model.setSettings(std::move(edited));
    m_model.saveSettings(false);
}

bool DictationModelHost::canContinueDictation() const { return m_model.canContinueDictation(); }
void DictationModelHost::showDictationPage() { m_model.selectWorkspacePage(WorkspacePage::dictation); }
bool DictationModelHost::finishBusyEditorDictation() { return m_model.finishBusyEditorDictation(); }
void DictationModelHost::endRewriteForRecording() { m_model.endRewriteForRecording(); }
void DictationModelHost::refreshRecordingPresentation() { m_model.refreshRecordingPresentation(); }
void DictationModelHost::clearRecordingPresentation() { m_model.clearRecordingPresentation(); }
QString DictationModelHost::dictatingStatus() const { return m_model.dictatingStatus(); }
void DictationModelHost::endMeetingCountdown() { m_model.endMeetingCountdown(); }

// ---- The model's members that are the session's --------------------------------------------------

void AppModel::receive(const SpeechEvent &event, QUuid session) { m_dictation->receive(event, session); }
// The forwarding methods from here on use m_dictation without a test, so the session object must
// exist before any of them is called. The session may come back through the host during the call,
// so the model's records can have changed by the time one returns.
void AppModel::rebuildText() { m_dictation->rebuildText(); }
LiveSessionState::JoinedFinals AppModel::joinedFinals(bool meeting) const { return m_dictation->joinedFinals(meeting); }
void AppModel::detectLanguageIfNeeded() { m_dictation->detectLanguageIfNeeded(); }
void AppModel::applyLanguageSuggestion() { m_dictation->applyLanguageSuggestion(); }
void AppModel::startClock(QUuid session) { m_dictation->startClock(session); }
double AppModel::uptimeSeconds() const { return m_dictation->uptimeSeconds(); }
double AppModel::sessionTime() const { return m_dictation->sessionTime(); }
void AppModel::modifierPressed() { m_dictation->modifierPressed(); }
void AppModel::modifierReleased(bool isTap) { m_dictation->modifierReleased(isTap); }
void AppModel::modifierCancelled() { m_dictation->modifierCancelled(); }
void AppModel::handsFreeEscape() { m_dictation->handsFreeEscape(); }
void AppModel::toggleDictation() { m_dictation->toggleDictation(); }
void AppModel::toggle() { m_dictation->toggle(); }
void AppModel::startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing)
{
    // `continuing` is moved on, so its transcript must not be used here after this call. An empty
    // value means no earlier transcript is being continued.
    m_dictation->startRecording(mode, std::move(continuing));
}

void AppModel::finish() { m_dictation->finish(); }
void AppModel::cancel() { m_dictation->cancel(); }
// The session's task is returned as it is rather than awaited here, which spares a second
// coroutine around it.
QCoro::Task<> AppModel::saveWithoutFinishing(QUuid session) { return m_dictation->saveWithoutFinishing(session); }
std::shared_ptr<KeptTask> AppModel::recover(const QString &message, QUuid session)
{
    return m_dictation->recover(message, session);
}

// The message comes by value and is moved on, so the awaited work need not lean on a string that
// its caller may have destroyed meanwhile.
QCoro::Task<> AppModel::recoverAndAwait(QString message, QUuid session)
{
    return m_dictation->recoverAndAwait(std::move(message), session);
}

void AppModel::resetTranscript() { m_dictation->resetTranscript(); }
void AppModel::discardLiveClip(std::optional<QUuid> session) { m_dictation->discardLiveClip(session); }
QCoro::Task<> AppModel::discardLiveArchive(QUuid session) { return m_dictation->discardLiveArchive(session); }
void AppModel::continueDictation(const QUuid &transcriptID) { m_dictation->continueDictation(transcriptID); }
void AppModel::resumeMeetingNotebook() { m_dictation->resumeMeetingNotebook(); }
QCoro::Task<> AppModel::sessionOperationFinished() const { return m_dictation->sessionOperationFinished(); }
// Set during static initialisation, so the function called here must not depend on static objects
// of other source files having been built already.
const QString AppModel::unsavedDraftSentence = DictationSession::unsavedDraftSentence();

// ---- The model's own gates beside the session ----------------------------------------------------

bool AppModel::canStartRecording(CaptureMode mode) const
{
    // When this hook is set, its answer replaces all the tests below. If it returns true, a start
    // is allowed even while the phase is "listening".
    if (sessionServices.canStartRecording)
        return sessionServices.canStartRecording(mode);
    // Whether the session is available or the window hidden is not part of this test. Callers that
    // care, such as canContinueDictation and startMeetingFromPill, check those themselves.
    return m_display.phase == QLatin1String("idle") && m_availability.modelReady && !m_live.cancellationInProgress
           && !m_meetingWork.activeRecoverableMeeting && !blockingMeetingWork() && !m_savedItems.retranscribingID
           && !m_quit.shutdownRequested && !m_quit.updateInstallationPending;
}

std::optional<CloudSpeechOptions> AppModel::cloudOptions(const NativeSettings &settings, CaptureMode mode,
                                                         const std::optional<QString> &context)
{
    // An empty result means that online speech is not chosen, which is not an error. Failures
    // arrive as exceptions instead, and beginRewrite catches them to show their text.
    if (settings.speechProvider != SpeechProvider::openAI)
        return std::nullopt;
    CloudLanguagePolicy::validate(settings.cloudLanguageHints);
    // A meeting is sent with no languages, whatever hints are set, and so its languagePreference
    // is empty too.
    const QStringList languages =
        mode == CaptureMode::meeting ? QStringList() : LanguageChoice::sent(settings.cloudLanguageHints);
    // The context feeds the vocabulary of a dictation only. For a meeting it is dropped even if
    // the caller passed one.
    const QStringList vocabulary = CloudLanguagePolicy::vocabulary(
        settings.dictionary, QString(), mode == CaptureMode::dictation ? context : std::nullopt);
    CloudSpeechOptions options = m_services.account->speechOptions(languages, vocabulary);
    options.coding = mode == CaptureMode::dictation && settings.codingDictation;
    options.languagePreference = languages;
    // Validated last, so that the coding and language fields set just above are checked along with
    // the rest.
    options.validate();
    return options;
}

QString AppModel::meetingFolder() const
{
    // A configured directory is used exactly as given. Without one, a data directory of /data
    // gives /data/Recordings.
    return m_services.meetingDirectory ? *m_services.meetingDirectory : dataDirectory() + QStringLiteral("/Recordings");
}

void AppModel::endRewriteForRecording()
{
    // An idle rewrite is left alone, so starting a recording cancels only a rewrite that is under
    // way.
    if (m_rewrite->phase() != RewriteController::Phase::idle)
        m_rewrite->cancel();
}

void AppModel::setNotebookNotice(std::optional<QString> notice)
{
    m_notebook.notebookNotice = std::move(notice);
    Q_EMIT changed();
}

bool AppModel::canContinueDictation() const
{
    // Continuing changes a saved transcript, so beyond a normal start it needs history saving to
    // be on and no entry left in m_syncEditors.
    return canStartRecording(CaptureMode::dictation) && !m_display.hidden && m_session.sessionAvailable
           && m_settings.settings.saveHistory && m_syncEditors.isEmpty();
}

} // namespace quenmar
