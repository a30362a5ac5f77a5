/*
 * Connects the transcript finisher with the application model in both directions. The host gives
 * the finisher access to model state: reads go straight to the model, and writes use its setters
 * or its members. The model's side creates host and finisher on first use and installs callbacks
 * for session, shutdown and meeting services. A finished recording thus travels from the model
 * through sessionServices.saveTranscript to the finisher, which reads and updates the model
 * through the host. Work that waits on the store holds its own reference to it.
 */
#include "QuenmarNative/Model/FinishingCleanupHost.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarAudio/Recording/MeetingAudioImport.h"
#include "QuenmarCore/Refinement/TextRefiner.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Errors.h"

#include <algorithm>

namespace quenmar {

namespace {

// An already answered "nothing" for callers that must return a task even when the account is gone.
QCoro::Task<std::optional<CloudReadable>> nothingReadable()
{
    co_return std::nullopt;
}

QCoro::Task<> nothingSaved()
{
    co_return;
}

// Starts the recorder for audio supplied from outside and adapts both ends: its events become
// LiveArchiveEvent values, and its sink is wrapped as an AudioSink. The arguments are taken by
// value so that they stay valid while the coroutine waits.
QCoro::Task<AudioSink> startArchive(std::shared_ptr<MeetingRecordingDriving> recorder, QString folder, QUuid id,
                                    QString locale, double maximumSeconds,
                                    std::optional<MeetingContinuation> continuation,
                                    std::function<void(LiveArchiveEvent)> onEvent)
{
    // Passes on just the kind of event, not its details. A kind without a case here is dropped, so
    // a new one that matters to the model needs a case.
    MeetingRecorder::EventHandler relay = [onEvent = std::move(onEvent)](const MeetingRecordingEvent &event) {
        if (!onEvent)
            return;
        switch (event.kind) {
        case MeetingRecordingEvent::Kind::failure:
            onEvent(LiveArchiveEvent::failure);
            break;
        case MeetingRecordingEvent::Kind::limitReached:
            onEvent(LiveArchiveEvent::limitReached);
            break;
        case MeetingRecordingEvent::Kind::level:
            onEvent(LiveArchiveEvent::level);
            break;
        }
    };
    auto starting = recorder->startExternal(std::move(folder), id, MeetingTranscriptionProvider::online,
                                            std::move(locale), maximumSeconds, std::move(continuation), true,
                                            std::move(relay));
    MeetingRecorder::Sink sink = co_await starting;
    // The wrapper owns the recorder's sink, so the sink lives as long as the AudioSink handed to
    // the caller.
    co_return AudioSink([sink = std::move(sink)](const AudioPacket &packet, AudioChannel channel) {
        sink(packet, channel);
    });
}

} // namespace

// The callbacks can outlive the account, so they hold a QPointer and test it at each call instead
// of keeping the raw pointer.
PolishAccount polishAccountFrom(AccountController *account)
{
    const QPointer<AccountController> weak(account);
    PolishAccount polish;
    polish.cleanupRequester = [weak]() -> std::shared_ptr<CloudTextRefining> {
        // With no account there is no refiner to return, so the caller gets an exception carrying
        // the sign-in sentence. The two functions below answer with an empty result instead.
        if (!weak)
            throw NativeIssue(TranscriptFinishing::signInSentence());
        return std::make_shared<ManagedCloudRefiner>(
            [requester = weak->cloudAIRequester(CloudAIOperation::cleanup)](QByteArray body) {
                return requester(std::move(body), {});
            });
    };
    // This lambda is not a coroutine itself: it tests the account when called and returns one of
    // two tasks. Once the account is gone, the answer is "nothing readable".
    polish.cloudReadable = [weak](QUuid id) -> QCoro::Task<std::optional<CloudReadable>> {
        return weak ? weak->cloudReadable(id) : nothingReadable();
    };
    // Completes normally without saving when the account is gone, so the caller sees no error.
    polish.saveCloudReadable = [weak](QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                      QSet<QString> live) -> QCoro::Task<> {
        return weak ? weak->saveCloudReadable(id, std::move(from), std::move(ours), std::move(live)) : nothingSaved();
    };
    return polish;
}

// ---- The host ------------------------------------------------------------------------------------

FinishingCleanupHost::FinishingCleanupHost(AppModel &model)
    : m_model(model)
    , m_owner(&model)
    , m_finisher(*this,
                 TranscriptFinishing::cleanupEngines(model.services().refiner, model.services().refinementDeadlineSeconds,
                                                     model.services().localCleanupSeconds,
                                                     model.services().continuousClock),
                 *model.sessionServices.uptime, *model.services().continuousClock)
{
    // Looked at once, when the host is built. AppModel::polishAccount() exposes the same member
    // for later changes.
    if (model.account().session())
        m_finisher.account = polishAccountFrom(&model.account());
}

FinishingCleanupHost::~FinishingCleanupHost() = default;

// Like the getters that follow, this reads the model at the moment of the call. After a wait the
// finisher therefore sees the present session, which may be none or another one than before.
std::optional<QUuid> FinishingCleanupHost::sessionID() const
{
    return m_model.session().sessionID;
}

CaptureMode FinishingCleanupHost::sessionMode() const
{
    return m_model.session().activeMode;
}

// A reference into the model's session, not a copy: code that needs the old values across a wait
// must copy them first.
const NativeSettings &FinishingCleanupHost::activeSettings() const
{
    return m_model.session().activeSettings;
}

WritingStyle FinishingCleanupHost::activeStyle() const
{
    return m_model.session().activeStyle;
}

bool FinishingCleanupHost::importing() const
{
    return m_model.dictationSession().importing;
}

// Set by AppModel::recover() before the recovery begins. It says that some session is marked as
// recovering, not which one.
bool FinishingCleanupHost::recovering() const
{
    return m_model.liveSession().recoveringSession.has_value();
}

QString FinishingCleanupHost::phase() const
{
    return m_model.display().phase;
}

QString FinishingCleanupHost::partial() const
{
    return m_model.display().partial;
}

// The refiner of the current session, which endSession() and AppModel::cancel() clear.
// modelCloudRefiner() returns the one from the model's services instead.
std::shared_ptr<CloudTextRefining> FinishingCleanupHost::activeCloudRefiner() const
{
    return m_model.m_activeCloudRefiner;
}

const std::optional<CleanupEvidence> &FinishingCleanupHost::cleanupEvidence() const
{
    return m_model.m_live.activeCleanupEvidence;
}

// The evidence is stored in the model's live state, so cleanupEvidence() returns the new value
// right away and the host keeps no copy.
void FinishingCleanupHost::setCleanupEvidence(std::optional<CleanupEvidence> evidence)
{
    m_model.m_live.activeCleanupEvidence = std::move(evidence);
}

std::optional<QString> FinishingCleanupHost::targetCleanupContext()
{
    return m_model.desktop().targetCleanupContext();
}

DiagnosticsLog *FinishingCleanupHost::diagnostics() const
{
    return m_model.diagnostics();
}

const Clock &FinishingCleanupHost::uptimeClock() const
{
    return *m_model.sessionServices.uptime;
}

void FinishingCleanupHost::setLiveSentences(QList<LiveSentence> sentences)
{
    m_model.m_dictationSession.liveSentences = std::move(sentences);
}

void FinishingCleanupHost::refreshRecordingPresentation()
{
    m_model.refreshRecordingPresentation();
}

const NativeSettings &FinishingCleanupHost::settings() const
{
    return m_model.settings();
}

bool FinishingCleanupHost::hidden() const
{
    return m_model.display().hidden;
}

// True for a requested shutdown and equally for a pending update installation.
bool FinishingCleanupHost::stopping() const
{
    return m_model.quitState().shutdownRequested || m_model.quitState().updateInstallationPending;
}

bool FinishingCleanupHost::storeOpen() const
{
    return m_model.store() != nullptr;
}

const QList<SavedTranscript> &FinishingCleanupHost::history() const
{
    return m_model.historyState().history;
}

std::optional<QUuid> FinishingCleanupHost::notebookMeetingID() const
{
    return m_model.notebook().meetingNotebookID;
}

std::shared_ptr<CloudTextRefining> FinishingCleanupHost::modelCloudRefiner() const
{
    return m_model.services().cloudRefiner;
}

// Without a store the answer is nullopt, not an error. The local shared pointer keeps the store
// alive until the read is done.
QCoro::Task<std::optional<SavedTranscript>> FinishingCleanupHost::persistedMeeting(QUuid id)
{
    const std::shared_ptr<NativeStore> store = m_model.store();
    if (!store)
        co_return std::nullopt;
    auto reading = store->persistedMeeting(id);
    co_return co_await reading;
}

// A record has to be returned here, so a missing store is an exception, unlike in
// persistedMeeting(). The expected revision and the digest are passed on to the store unchanged;
// nothing is compared here.
QCoro::Task<SavedTranscript> FinishingCleanupHost::applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision,
                                                                            QString sourceDigest,
                                                                            std::optional<QString> text,
                                                                            std::optional<ParagraphCleanupCache> cache)
{
    const std::shared_ptr<NativeStore> store = m_model.store();
    if (!store)
        throw NativeIssue(TranscriptFinishing::storeUnavailableSentence());
    auto writing = store->applyMeetingReadableText(id, expectedSourceRevision, std::move(sourceDigest), std::move(text),
                                                   std::move(cache));
    co_return co_await writing;
}

QCoro::Task<> FinishingCleanupHost::applyLatestSnapshot()
{
    const std::shared_ptr<NativeStore> store = m_model.store();
    if (!store)
        co_return;
    // The model may be destroyed during the read. After the wait this weak pointer is used instead
    // of m_model, which is a reference and cannot be tested.
    QPointer<AppModel> model(&m_model);
    auto reading = store->snapshot();
    const StoreSnapshot snapshot = co_await reading;
    if (model)
        model->applyStoreSnapshot(snapshot, true);
}

// Sends the signal through m_owner, which can be tested, so nothing is emitted once it is empty.
void FinishingCleanupHost::finishingChanged()
{
    if (m_owner)
        Q_EMIT m_owner->changed();
}

QString FinishingCleanupHost::keptAudioDirectory() const
{
    return m_model.keptAudioDirectory();
}

void FinishingCleanupHost::refreshDictationClipIDs()
{
    m_model.refreshDictationClipIDs();
}

const MeetingHandOff &FinishingCleanupHost::meetingHandOff() const
{
    return m_model.meetingHandOff;
}

void FinishingCleanupHost::setNotebookNotice(std::optional<QString> notice)
{
    m_model.setNotebookNotice(std::move(notice));
}

// Hands out the model's own state for writing. Changes made through this reference, sessionState()
// or segments() send no signal by themselves; finishingChanged() can be called to announce them.
LiveSessionState &FinishingCleanupHost::live() { return m_model.m_live; }
DictationSessionState &FinishingCleanupHost::sessionState() { return m_model.m_dictationSession; }
bool FinishingCleanupHost::sessionAvailable() const { return m_model.m_session.sessionAvailable; }
double FinishingCleanupHost::elapsed() const { return m_model.m_display.elapsed; }
double FinishingCleanupHost::uptimeSeconds() const { return m_model.uptimeSeconds(); }
void FinishingCleanupHost::rebuildText() { m_model.rebuildText(); }
// Assigns the text directly, without a signal. Since partial() reads the same member, the finisher
// sees the new text at once.
void FinishingCleanupHost::setDisplayedText(QString text) { m_model.m_display.partial = std::move(text); }
QList<TranscriptSegment> &FinishingCleanupHost::segments() { return m_model.m_availability.segments; }
QString FinishingCleanupHost::meetingThoughts() const { return m_model.m_notebook.meetingThoughts; }

const std::optional<SavedTranscript> &FinishingCleanupHost::pendingPersistence() const
{
    return m_model.m_notebook.pendingPersistence;
}

void FinishingCleanupHost::setPendingPersistence(std::optional<SavedTranscript> transcript)
{
    m_model.setPendingPersistence(std::move(transcript));
}

void FinishingCleanupHost::setLastTranscript(std::optional<SavedTranscript> transcript)
{
    m_model.setLastTranscript(std::move(transcript));
}

bool FinishingCleanupHost::committingDictationContinuation() const
{
    return m_model.m_history.committingDictationContinuation;
}

void FinishingCleanupHost::setCommittingDictationContinuation(bool committing)
{
    m_model.m_history.committingDictationContinuation = committing;
}

// Replaces a record with the same ID where it stands, or puts a new one in front. With a history
// of A, B, C, a changed B gives A, B, C with the new B in the middle, while a new D gives D, A, B,
// C.
void FinishingCleanupHost::keepInHistory(const SavedTranscript &record)
{
    QList<SavedTranscript> &history = m_model.m_history.history;
    auto existing = std::find_if(history.begin(), history.end(), [&](const SavedTranscript &t) { return t.id == record.id; });
    if (existing != history.end())
        *existing = record;
    else
        history.prepend(record);
}

// Changes the list in memory only and does not write to the store. An unknown ID changes nothing,
// and the search ends at the first match because an ID is expected once in the list.
void FinishingCleanupHost::setHistoryDelivery(const QUuid &id, const QString &delivery)
{
    for (SavedTranscript &t : m_model.m_history.history)
        if (t.id == id) {
            t.delivery = delivery;
            break;
        }
}

std::shared_ptr<NativeStore> FinishingCleanupHost::store() const { return m_model.m_store; }
void FinishingCleanupHost::applyStoreSnapshot(const StoreSnapshot &snapshot) { m_model.applyStoreSnapshot(snapshot, true); }

void FinishingCleanupHost::setDictationAudioNotice(QString notice)
{
    m_model.m_savedItems.dictationAudioNotice = std::move(notice);
}

void FinishingCleanupHost::setPhase(const QString &phase) { m_model.setPhase(phase); }
void FinishingCleanupHost::setStatus(QString status) { m_model.setStatus(std::move(status)); }
void FinishingCleanupHost::setError(std::optional<QString> error) { m_model.setError(std::move(error)); }
void FinishingCleanupHost::setLevel(double level) { m_model.setLevel(level); }

// The session and its cloud state are cleared before the phase changes, so code that reacts to
// "idle" no longer finds an active session. The message, error and transcript are left for the
// caller to set.
void FinishingCleanupHost::endSession()
{
    m_model.m_session.sessionID.reset();
    m_model.m_dictationSession.activeCloud.reset();
    m_model.m_activeCloudRefiner.reset();
    m_model.setPhase(QStringLiteral("idle"));
}

QString FinishingCleanupHost::deliveryMessage() const { return m_model.deliveryMessage(); }
const QString &FinishingCleanupHost::unsavedDraftSentence() const { return AppModel::unsavedDraftSentence; }
DesktopDriver &FinishingCleanupHost::desktop() const { return m_model.desktop(); }
CaptureDriver &FinishingCleanupHost::capture() const { return m_model.capture(); }
EditorDictation &FinishingCleanupHost::thoughtsDictation() const { return m_model.thoughtsDictation(); }
void FinishingCleanupHost::cancelClock() { m_model.m_clock.cancel(); }
// Always names a session, so a clip that belongs to another recording is left alone.
void FinishingCleanupHost::discardLiveClip(QUuid session) { m_model.discardLiveClip(session); }
QString FinishingCleanupHost::meetingFolder() const { return m_model.meetingFolder(); }

// Can be empty: installLiveArchive() does not set it when there is no meeting recorder, so test it
// before calling.
const std::function<QCoro::Task<LiveArchiveFinish::Outcome>(QString root, QUuid session)> &
FinishingCleanupHost::finishLiveArchive() const
{
    return m_model.finishLiveArchive;
}

QCoro::Task<> FinishingCleanupHost::discardLiveArchive(QUuid session) { return m_model.discardLiveArchive(session); }

// Looks for the finisher without creating it. Returns null until finishingHost() has run once,
// which callers take to mean that nothing is being committed.
const TranscriptFinisher *FinishingCleanupHost::made(const AppModel &model)
{
    return model.m_finishingHost ? &model.m_finishingHost->finisher() : nullptr;
}

// ---- The model's side ----------------------------------------------------------------------------

FinishingCleanupHost &AppModel::finishingHost() const
{
    // Created on first use, since the constructor reads the services and the account and
    // dereferences the uptime clock, which must be set by then. The const_cast is needed because
    // the host writes to the model while const getters also come through here.
    if (!m_finishingHost)
        m_finishingHost = std::make_shared<FinishingCleanupHost>(const_cast<AppModel &>(*this));
    return *m_finishingHost;
}

TranscriptFinisher &AppModel::transcriptFinisher() const
{
    return finishingHost().finisher();
}

// Installs the callbacks that finish(), recover() and the shutdown work call. Until then finish()
// and recover() use their fallbacks, which keep the words in the live text only.
void AppModel::installTranscriptFinishing()
{
    installLiveArchive();
    installCleanupWiring();
    sessionServices.saveTranscript = [this](QUuid session, bool allowPaste, bool fromRecovery) {
        return saveTranscript(session, allowPaste, fromRecovery);
    };
    sessionServices.beginRecovery = [this](QString message, QUuid session) { return beginRecovery(message, session); };
    // Both flags are false: a save during shutdown must not paste into another application,
    // whereas finish() passes allowPaste = true.
    shutdownWork.saveTranscript = [this](QUuid session) { return saveTranscript(session, false, false); };
    // A quit right after a dictation waits for its clip to be moved into place instead of losing it.
    shutdownWork.committingClips = [this] {
        // Uses made() so that quitting without an earlier dictation does not build a finisher just
        // to report an empty list.
        const TranscriptFinisher *finisher = FinishingCleanupHost::made(*this);
        return finisher ? finisher->committingClips().values() : QList<std::shared_ptr<DictationClipWriter>>();
    };
    shutdownWork.beginRecovery = [this](QUuid session, QString reason) -> QCoro::Task<> {
        // Goes through recover() rather than beginRecovery(), so a recovery already running for
        // this session is waited for instead of being started twice.
        std::shared_ptr<KeptTask> recovery = recover(reason, session);
        if (recovery) {
            auto recovering = recovery->finished();
            co_await recovering;
        }
    };
}

// The callbacks look up the finisher when they are called, not here, so installing them does not
// create it; the first call does.
void AppModel::installCleanupWiring()
{
    sessionServices.prepareDictationCleanup = [this] { transcriptFinisher().live().prepareDictationCleanup(); };
    sessionServices.refreshLiveText = [this] { transcriptFinisher().live().refreshLiveText(); };
    sessionServices.cancelCleanups = [this] { transcriptFinisher().cancelSchedulers(); };
    sessionServices.stopCleanupRequests = [this] { transcriptFinisher().stopRequests(); };
    sessionServices.resetCleanupDocuments = [this] { transcriptFinisher().resetDocuments(); };
    // A handler that is already set is kept, so one supplied earlier takes precedence over the
    // model's own polishing.
    if (!meetingHandOff.polishMeeting)
        meetingHandOff.polishMeeting = [this](QUuid id) { polishMeeting(id); };
    // Schedulers are cancelled before the outstanding requests are discarded, so they do not start
    // new ones in between. Meeting polishing is stopped last.
    shutdownWork.stopFinishing = [this] {
        transcriptFinisher().cancelSchedulers();
        transcriptFinisher().live().discardCleanupRequests();
        cancelMeetingPolish();
    };
}

// Without a recorder the archive callbacks are left as they were. The callbacks that need the
// recorder share ownership of it, so it lives as long as they do.
void AppModel::installLiveArchive()
{
    const std::shared_ptr<MeetingRecordingDriving> recorder = m_services.meetingRecorder;
    if (!recorder)
        return;
    sessionServices.startLiveArchive = [recorder](QString folder, QUuid id, QString locale, double maximumSeconds,
                                                  std::optional<MeetingContinuation> continuation,
                                                  std::function<void(LiveArchiveEvent)> onEvent) {
        return startArchive(recorder, std::move(folder), id, std::move(locale), maximumSeconds,
                            std::move(continuation), std::move(onEvent));
    };
    sessionServices.cancelLiveArchive = [recorder] { return recorder->cancel(); };
    sessionServices.removeLiveArchive = [this](QString folder, QUuid id) {
        return MeetingAudioRetention::remove(std::move(folder), id, meetingTrash);
    };
    finishLiveArchive = [this, recorder](QString root, QUuid session) {
        // Stopping the recorder is passed in as an operation, so LiveArchiveFinish decides when it
        // happens within its own sequence. meetingTrash is read at the time of the call.
        auto operations = LiveArchiveFinish::Operations::standard([recorder] { return recorder->stop(); }, meetingTrash);
        return LiveArchiveFinish::finish(std::move(root), session, std::move(operations));
    };
}

QCoro::Task<> AppModel::saveTranscript(QUuid session, bool allowPaste, bool fromRecovery)
{
    return transcriptFinisher().saveTranscript(session, allowPaste, fromRecovery);
}
// Starts a recovery without the check for one already under way. Failures should be reported
// through recover(), which makes that check and then arrives here through sessionServices.
std::shared_ptr<KeptTask> AppModel::beginRecovery(const QString &message, QUuid session)
{
    return transcriptFinisher().beginRecovery(message, session);
}
DictationTextContext AppModel::activeTextContext() { return transcriptFinisher().textContext(); }
DiagnosticsPasteResult AppModel::pasteResultCode() const { return transcriptFinisher().pasteResultCode(); }

const std::optional<QUuid> &AppModel::archiveBoundaryPending() const
{
    // The function returns a reference, so it needs an empty value that outlives the call when
    // there is no finisher yet.
    static const std::optional<QUuid> none;
    const TranscriptFinisher *finisher = FinishingCleanupHost::made(*this);
    return finisher ? finisher->archiveBoundaryPending() : none;
}

// Asks made() for the same reason as archiveBoundaryPending(): counting clips must not create the
// finisher. No finisher means 0.
int AppModel::committingClipCount() const
{
    const TranscriptFinisher *finisher = FinishingCleanupHost::made(*this);
    return finisher ? int(finisher->committingClips().size()) : 0;
}

// This and the forwarders below create the finisher if it does not exist yet, even the const ones,
// so the services must be in place before they are called.
void AppModel::refreshCleanupContext() { transcriptFinisher().refreshCleanupContext(); }
LiveCleanup &AppModel::liveCleanup() { return transcriptFinisher().live(); }
void AppModel::polishMeeting(const QUuid &id) { transcriptFinisher().polish().polishMeeting(id); }
MeetingCleanup AppModel::meetingCleanup(const QUuid &id) const { return transcriptFinisher().polish().meetingCleanup(id); }
// Like meetingPolishing(), this returns a reference to the polisher's own data; copy it if it is
// needed after polishing may have moved on.
const QHash<QUuid, MeetingCleanup::Reason> &AppModel::meetingPolishFailures() const { return transcriptFinisher().polish().failures(); }
const QSet<QUuid> &AppModel::meetingPolishing() const { return transcriptFinisher().polish().polishing(); }
PolishAccount &AppModel::polishAccount() { return transcriptFinisher().account; }
void AppModel::cancelMeetingPolish() { transcriptFinisher().polish().cancelMeetingPolish(); }
void AppModel::removeDictationClips(const QSet<QUuid> &ids) { transcriptFinisher().removeDictationClips(ids); }
void AppModel::handOffMeeting(const SavedTranscript &record, const std::optional<MeetingRecording> &recording,
                              const std::optional<QString> &audioNotice)
{
    transcriptFinisher().handOffMeeting(record, recording, audioNotice);
}

} // namespace quenmar
