/*
 * Connects the text cleanup of live dictations and the polishing of finished meetings to the app
 * model, the store and the account. PolishAccount bundles three functions for cloud access, in
 * variants for a signed-out user, a fixed token and an account controller. FinishingCleanupHost
 * owns the live cleanup and the meeting polish and answers their questions from the model's
 * current state. In the other direction, installCleanupWiring fills the model's service hooks with
 * calls into that host. Work that suspends keeps its store by shared pointer and watches the model
 * through a weak one, since either may be replaced or gone on resumption.
 */
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Model/TranscriptFinishing.h"

#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Refinement/TextRefiner.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

QString signInSentence()
{
    return u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s;
}

// True just for the local refiner when its status equals the sentence for an unsupported system.
// The comparison is on the text itself, so both sides must come from the same wording. A null
// refiner or one of another type gives false.
bool onDeviceGoneForGood(const std::shared_ptr<TextRefining> &refiner)
{
    const auto *local = dynamic_cast<const LocalTextRefiner *>(refiner.get());
    return local
           && local->refiner().status()
                  == TextRefiner::statusSentence(OnDeviceLanguageModel::Availability::unsupportedSystem);
}

// The closures hold the refiner by shared pointer, which keeps it alive as long as the engines.
// They ask for the status on each call, so a change in availability is seen without rebuilding the
// engines.
CleanupEngines enginesOf(const Services &services)
{
    CleanupEngines engines;
    const std::shared_ptr<TextRefining> refiner = services.refiner;
    engines.refiner = refiner;
    engines.status = [refiner] {
        if (const auto *local = dynamic_cast<const LocalTextRefiner *>(refiner.get()))
            return local->refiner().status();
        return DictationText::couldNotFinishNotice();
    };
    engines.unavailableForGood = [refiner] { return onDeviceGoneForGood(refiner); };
    engines.refinementDeadlineSeconds = services.refinementDeadlineSeconds;
    engines.localCleanupSeconds = services.localCleanupSeconds;
    engines.clock = services.continuousClock;
    return engines;
}

// An empty result means there is no usable note: the request failed, the note is missing or it was
// deleted. A note without readable text gives a result with an empty map instead, so its revision
// is still available for a later save.
QCoro::Task<std::optional<CloudReadable>> fetchReadable(std::shared_ptr<AccountSyncClient> client, QString token,
                                                        QUuid owner, QUuid id)
{
    std::optional<SyncNoteDocument> note;
    try {
        auto fetching = client->note(id, token, {});
        note = co_await fetching;
    } catch (...) {
        co_return std::nullopt; // signed out, revoked or unreachable: the polish cleans locally
    }
    if (!note || note->deletedAt)
        co_return std::nullopt;
    co_return CloudReadable{owner, note->revision, note->value, note->readable.value_or(QMap<QString, QString>())};
}

// Merges our paragraphs into the fetched map and saves the result against the fetched revision.
// With a fetched map of a=1, b=2, live keys a and c, and ours c=3, the saved map is a=1, c=3: b is
// dropped because it is no longer live.
QCoro::Task<> saveReadable(std::shared_ptr<AccountSyncClient> client, QString token, QUuid owner, QUuid id,
                           CloudReadable from, QMap<QString, QString> ours, QSet<QString> live)
{
    // Text fetched under one owner must not be written under another, for instance after a change
    // of account.
    if (from.owner != owner)
        co_return;
    QMap<QString, QString> map;
    for (auto it = from.map.cbegin(); it != from.map.cend(); ++it)
        if (live.contains(it.key()))
            map.insert(it.key(), it.value());
    // Ours goes in second because insert replaces an existing value, so our text wins for a key
    // present in both. These keys are not filtered by live.
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        map.insert(it.key(), it.value());
    try {
        auto saving = client->saveNoteReadable(id, from.revision, std::move(map), token, {});
        co_await saving;
    } catch (...) {
        // Another device may have saved first; its map stands.
    }
}

// This and nothingSaved give the conditional expressions in PolishAccount::from a second branch of
// the same task type as the controller's call.
QCoro::Task<std::optional<CloudReadable>> nothingReadable()
{
    co_return std::nullopt;
}

QCoro::Task<> nothingSaved()
{
    co_return;
}

} // namespace

// Asking for a refiner throws the sign-in sentence, so the caller gets a reason instead of a null
// pointer. The two cloud functions complete quietly: reading finds nothing and saving does
// nothing.
PolishAccount PolishAccount::signedOut()
{
    PolishAccount account;
    account.cleanupRequester = []() -> std::shared_ptr<CloudTextRefining> { throw NativeIssue(signInSentence()); };
    account.cloudReadable = [](QUuid) -> QCoro::Task<std::optional<CloudReadable>> { co_return std::nullopt; };
    account.saveCloudReadable = [](QUuid, CloudReadable, QMap<QString, QString>, QSet<QString>) -> QCoro::Task<> {
        co_return;
    };
    return account;
}

// Each closure holds the client by shared pointer and its own copy of the token. The token is
// therefore fixed for the life of this account value; a new token needs a new PolishAccount.
PolishAccount PolishAccount::through(std::shared_ptr<AccountSyncClient> client, QString token, QUuid owner)
{
    PolishAccount account;
    account.cleanupRequester = [client, token]() -> std::shared_ptr<CloudTextRefining> {
        return std::make_shared<ManagedCloudRefiner>([client, token](QByteArray body) {
            return client->cloudAI(CloudAIOperation::cleanup, std::move(body), token, {});
        });
    };
    account.cloudReadable = [client, token, owner](QUuid id) { return fetchReadable(client, token, owner, id); };
    account.saveCloudReadable = [client, token, owner](QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                                       QSet<QString> live) {
        return saveReadable(client, token, owner, id, std::move(from), std::move(ours), std::move(live));
    };
    return account;
}

// The controller is watched, not owned, and is checked on each call. Once it is gone the functions
// behave like those of signedOut: the refiner request throws, reading finds nothing and saving
// does nothing.
PolishAccount PolishAccount::from(AccountController *account)
{
    const QPointer<AccountController> weak(account);
    PolishAccount polish;
    polish.cleanupRequester = [weak]() -> std::shared_ptr<CloudTextRefining> {
        if (!weak)
            throw NativeIssue(signInSentence());
        // The requester is obtained once, when the refiner is made, and the refiner then keeps it.
        // Later requests do not look at the weak pointer again.
        return std::make_shared<ManagedCloudRefiner>(
            [requester = weak->cloudAIRequester(CloudAIOperation::cleanup)](QByteArray body) {
                return requester(std::move(body), {});
            });
    };
    polish.cloudReadable = [weak](QUuid id) -> QCoro::Task<std::optional<CloudReadable>> {
        return weak ? weak->cloudReadable(id) : nothingReadable();
    };
    polish.saveCloudReadable = [weak](QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                      QSet<QString> live) -> QCoro::Task<> {
        return weak ? weak->saveCloudReadable(id, std::move(from), std::move(ours), std::move(live)) : nothingSaved();
    };
    return polish;
}

// ---- The host ------------------------------------------------------------------------------------

FinishingCleanupHost::FinishingCleanupHost(AppModel &model)
    : m_model(model)
    , m_engines(enginesOf(model.services()))
    , m_live(*this, *model.sessionServices.uptime, *model.services().continuousClock)
    , m_polish(*this)
{
    // The account is set up here just if a session already exists. A later change has to go
    // through polishAccount(), which hands out this same member for replacement.
    if (model.account().session())
        account = PolishAccount::from(&model.account());
    // The callback holds a weak pointer, so a change reported after the model is gone is dropped.
    QPointer<AppModel> owner(&model);
    m_polish.onChange = [owner] {
        if (owner)
            Q_EMIT owner->changed();
    };
}

FinishingCleanupHost::~FinishingCleanupHost() = default;

// Returns null when the running session does not save history, so callers must be ready for no
// log. This keeps cleanup entries out of the diagnostics for such sessions.
DiagnosticsLog *FinishingCleanupHost::cleanupDiagnostics() const
{
    return m_model.session().activeSettings.saveHistory ? m_model.diagnostics() : nullptr;
}

void FinishingCleanupHost::refreshCleanupContext()
{
    m_model.refreshCleanupContext();
}

// Missing evidence becomes an empty value, so callers always receive something usable.
CleanupEvidence FinishingCleanupHost::activeCleanupEvidence() const
{
    return m_model.liveSession().activeCleanupEvidence.value_or(CleanupEvidence{});
}

std::optional<QString> FinishingCleanupHost::targetCleanupContext()
{
    return m_model.desktop().targetCleanupContext();
}

const Clock &FinishingCleanupHost::uptimeClock() const
{
    return *m_model.sessionServices.uptime;
}

QString FinishingCleanupHost::livePhase() const
{
    return m_model.display().phase;
}

QString FinishingCleanupHost::livePartial() const
{
    return m_model.display().partial;
}

std::optional<QUuid> FinishingCleanupHost::liveSessionID() const
{
    return m_model.session().sessionID;
}

// An import or a recovered session can also be in dictation mode, so both are excluded here.
bool FinishingCleanupHost::liveDictation() const
{
    return m_model.session().activeMode == CaptureMode::dictation && !m_model.dictationSession().importing
           && !m_model.liveSession().recoveringSession;
}

bool FinishingCleanupHost::liveCleanupOn() const
{
    return m_model.session().activeSettings.intelligentCleanup;
}

bool FinishingCleanupHost::liveCloudRefinerActive() const
{
    return m_model.m_activeCloudRefiner != nullptr;
}

std::optional<QString> FinishingCleanupHost::liveCleanupInput(const QString &text) const
{
    return DictationText::cleanupInput(text, m_model.session().activeSettings);
}

// The returned function carries a copy of the session's settings, so it keeps applying the same
// rules if they change later. liveCleanupInput, by contrast, reads the settings afresh on each
// call.
LiveCleanupHost::CleanupRules FinishingCleanupHost::liveCleanupRules() const
{
    return [settings = m_model.session().activeSettings](const QString &text) {
        return DictationText::cleanupInput(text, settings);
    };
}

DictationTextContext FinishingCleanupHost::liveTextContext() const
{
    return m_model.activeTextContext();
}

void FinishingCleanupHost::refreshLiveCleanupContext()
{
    m_model.refreshCleanupContext();
}

// The sentences are copied into the model's state before the refresh, because the presentation is
// rebuilt from there. In the other order it would show the previous sentences.
void FinishingCleanupHost::liveSentencesChanged()
{
    m_model.m_dictationSession.liveSentences = m_live.liveSentences();
    m_model.refreshRecordingPresentation();
}

const NativeSettings &FinishingCleanupHost::polishSettings() const
{
    return m_model.settings();
}

// Polishing needs a visible app, no pending quit or update installation, and an open store.
// polishStopping covers the middle condition alone.
bool FinishingCleanupHost::polishBlocked() const
{
    return m_model.display().hidden || polishStopping() || !m_model.store();
}

bool FinishingCleanupHost::polishStopping() const
{
    return m_model.quitState().shutdownRequested || m_model.quitState().updateInstallationPending;
}

const QList<SavedTranscript> &FinishingCleanupHost::polishHistory() const
{
    return m_model.historyState().history;
}

bool FinishingCleanupHost::notebookRecordingMeeting(const QUuid &id) const
{
    // The notebook records while its meeting is the running meeting session.
    const std::optional<QUuid> &notebook = m_model.notebook().meetingNotebookID;
    // The notebook id is known to be set by the time it is compared with the session id, so two
    // empty ids cannot count as a match. The phase test excludes a meeting whose session is still
    // set but which has gone idle.
    return notebook && *notebook == id && m_model.session().sessionID == notebook
           && m_model.session().activeMode == CaptureMode::meeting && m_model.display().phase != u"idle"_s;
}

// A refiner supplied by the services takes precedence and needs no account. Otherwise the account
// function runs, and it throws NativeIssue when nobody is signed in, so callers must handle that.
std::shared_ptr<CloudTextRefining> FinishingCleanupHost::polishCloudRefiner()
{
    if (m_model.services().cloudRefiner)
        return m_model.services().cloudRefiner;
    return account.cleanupRequester();
}

QCoro::Task<std::optional<SavedTranscript>> FinishingCleanupHost::persistedMeeting(QUuid id)
{
    // The local shared pointer keeps this store alive while the read is suspended, even if the
    // model switches to another one. The write and snapshot methods below do the same.
    const std::shared_ptr<NativeStore> store = m_model.store();
    if (!store)
        co_return std::nullopt;
    auto reading = store->persistedMeeting(id);
    co_return co_await reading;
}

// A missing store throws here, where persistedMeeting returns an empty result: a write that did
// not happen must not look like success. The expected revision and digest are handed on, tying the
// text to the source it was made from.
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
    // Taken before the suspension, because the model may be destroyed during the read. In that
    // case the snapshot is discarded.
    QPointer<AppModel> model(&m_model);
    auto reading = store->snapshot();
    const StoreSnapshot snapshot = co_await reading;
    if (model)
        model->applyStoreSnapshot(snapshot, true);
}

QCoro::Task<std::optional<CloudReadable>> FinishingCleanupHost::cloudReadable(QUuid id)
{
    // The function is copied into the coroutine because account can be replaced while the call is
    // suspended. The copy keeps the closure and its captures alive until the task completes;
    // saveCloudReadable relies on the same.
    const auto fetch = account.cloudReadable;
    auto fetching = fetch(id);
    co_return co_await fetching;
}

QCoro::Task<> FinishingCleanupHost::saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                                      QSet<QString> live)
{
    const auto save = account.saveCloudReadable;
    auto saving = save(id, std::move(from), std::move(ours), std::move(live));
    co_await saving;
}

// Stops both schedulers but leaves the cleanup documents alone; resetDocuments is the separate
// step for those.
void FinishingCleanupHost::cancelSchedulers()
{
    m_live.dictationCleanup().cancel();
    m_live.localCleanup().cancel();
}

void FinishingCleanupHost::stopRequests()
{
    m_live.stopCleanupRequests();
}

// Clears the documents together with the model's copy of the sentences, which liveSentencesChanged
// had filled. Clearing just one would leave old sentences on display.
void FinishingCleanupHost::resetDocuments()
{
    m_live.resetCleanupDocuments();
    m_model.m_dictationSession.liveSentences.clear();
}

// ---- The model's side ----------------------------------------------------------------------------

void AppModel::installCleanupWiring()
{
    // The hooks fetch the host when they are called instead of capturing it. They capture this, so
    // they must not be called after the model is destroyed.
    sessionServices.prepareDictationCleanup = [this] { finishingHost().live().prepareDictationCleanup(); };
    sessionServices.refreshLiveText = [this] { finishingHost().live().refreshLiveText(); };
    sessionServices.cancelCleanups = [this] { finishingHost().cancelSchedulers(); };
    sessionServices.stopCleanupRequests = [this] { finishingHost().stopRequests(); };
    sessionServices.resetCleanupDocuments = [this] { finishingHost().resetDocuments(); };
    // Set just if empty, so a hand-off installed earlier is kept.
    if (!meetingHandOff.polishMeeting)
        meetingHandOff.polishMeeting = [this](QUuid id) { polishMeeting(id); };
    // Shutdown covers three separate kinds of work: the schedulers, the live cleanup requests and
    // the meeting polish. Leaving one out would let it run on while the app is closing.
    shutdownWork.stopFinishing = [this] {
        finishingHost().cancelSchedulers();
        finishingHost().live().discardCleanupRequests();
        cancelMeetingPolish();
    };
}

// Drops the context from the session's evidence once the desktop no longer reports one. This goes
// one way: with the context removed, later calls stop at the first test and a returning context is
// not picked up.
void AppModel::refreshCleanupContext()
{
    if (!m_live.activeCleanupEvidence || !m_live.activeCleanupEvidence->context())
        return;
    // Any context still reported counts: it is not compared with the one the session started with.
    if (desktop().targetCleanupContext())
        return;
    // The evidence changes first, then pending cleanups are cancelled and the documents reset,
    // because those were built with the old context. Cleanup that starts afterwards sees evidence
    // without it.
    m_live.activeCleanupEvidence = m_live.activeCleanupEvidence->withoutContext();
    finishingHost().cancelSchedulers();
    finishingHost().resetDocuments();
}

LiveCleanup &AppModel::liveCleanup()
{
    return finishingHost().live();
}

void AppModel::polishMeeting(const QUuid &id)
{
    finishingHost().polish().polishMeeting(id);
}

MeetingCleanup AppModel::meetingCleanup(const QUuid &id) const
{
    return finishingHost().polish().meetingCleanup(id);
}

const QHash<QUuid, MeetingCleanup::Reason> &AppModel::meetingPolishFailures() const
{
    return finishingHost().polish().failures();
}

const QSet<QUuid> &AppModel::meetingPolishing() const
{
    return finishingHost().polish().polishing();
}

// Returns a reference to the host's own account, so assigning to it takes effect for the next
// cloud call.
PolishAccount &AppModel::polishAccount()
{
    return finishingHost().account;
}

void AppModel::cancelMeetingPolish()
{
    finishingHost().polish().cancelMeetingPolish();
}

} // namespace quenmar
