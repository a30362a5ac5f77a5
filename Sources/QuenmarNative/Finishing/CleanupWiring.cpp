/*
 * Connects the transcript finisher to its engines, the signed-in account and the host that owns
 * the session. The first part builds sets of callbacks: cleanup engines around a refiner, and a
 * polish account that either refuses or talks to the sync client. The second part is the finisher
 * itself, which answers the live cleanup and the meeting polish mostly by asking the host afresh,
 * so little session state is kept here. Live cleanup reads the running session's settings, whereas
 * the polish reads the general ones.
 */
#include "QuenmarNative/Finishing/TranscriptFinisher.h"

#include "QuenmarNative/Finishing/TranscriptFinishingHost.h"

#include "QuenmarCore/Refinement/TextRefiner.h"
#include "QuenmarCore/Support/Errors.h"

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// Recognises permanent loss by comparing the refiner's current status with the sentence for an
// unsupported system. Both must therefore keep coming from TextRefiner's own wording. Any other
// status, a refiner of another type or a null one gives false.
bool onDeviceGoneForGood(const std::shared_ptr<TextRefining> &refiner)
{
    const auto *local = dynamic_cast<const LocalTextRefiner *>(refiner.get());
    return local
           && local->refiner().status()
                  == TextRefiner::statusSentence(OnDeviceLanguageModel::Availability::unsupportedSystem);
}

// Reads a note's readable paragraphs from the account. An empty optional means there is no usable
// note; a note without readable text gives a value with an empty map instead, which can still be
// saved against its revision.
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
    // The owner is stored beside the revision so that saveReadable can tell whether the data came
    // from the same account.
    co_return CloudReadable{owner, note->revision, note->value, note->readable.value_or(QMap<QString, QString>())};
}

// Merges the fetched paragraphs with the new ones and saves the result against the revision that
// was read. Fetched keys no longer in live are dropped, and new entries win. With fetched a=1 and
// b=2, live holding a, and ours a=3 and c=4, the saved map is a=3 and c=4.
QCoro::Task<> saveReadable(std::shared_ptr<AccountSyncClient> client, QString token, QUuid owner, QUuid id,
                           CloudReadable from, QMap<QString, QString> ours, QSet<QString> live)
{
    // Data read under one account must not be written to another, for instance after a change of
    // sign-in.
    if (from.owner != owner)
        co_return;
    QMap<QString, QString> map;
    for (auto it = from.map.cbegin(); it != from.map.cend(); ++it)
        if (live.contains(it.key()))
            map.insert(it.key(), it.value());
    // Goes second because insert replaces an existing value, which is how the new text wins. These
    // keys are not checked against live.
    for (auto it = ours.cbegin(); it != ours.cend(); ++it)
        map.insert(it.key(), it.value());
    try {
        auto saving = client->saveNoteReadable(id, from.revision, std::move(map), token, {});
        co_await saving;
    } catch (...) {
        // Another device may have saved first; its map stands.
    }
}

} // namespace

QString TranscriptFinishing::signInSentence()
{
    return u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s;
}

// Bundles a refiner with its time limits. Both callbacks share ownership of the refiner and ask it
// anew at each call, so they follow a status that changes later. The clock is passed as a bare
// pointer and must outlive its users.
CleanupEngines TranscriptFinishing::cleanupEngines(std::shared_ptr<TextRefining> refiner, double refinementDeadlineSeconds,
                                                   double localCleanupSeconds, const Clock *clock)
{
    CleanupEngines engines;
    engines.refiner = refiner;
    engines.status = [refiner] {
        // Only the on-device refiner has a status of its own; another type, or none, gets the
        // general notice.
        if (const auto *local = dynamic_cast<const LocalTextRefiner *>(refiner.get()))
            return local->refiner().status();
        return DictationText::couldNotFinishNotice();
    };
    engines.unavailableForGood = [refiner] { return onDeviceGoneForGood(refiner); };
    engines.refinementDeadlineSeconds = refinementDeadlineSeconds;
    engines.localCleanupSeconds = localCleanupSeconds;
    engines.clock = clock;
    return engines;
}

// Gives every callback a body, so callers need no null test. Asking for a refiner throws the
// sign-in sentence, while reading finds nothing and saving does nothing, both without an error.
PolishAccount PolishAccount::signedOut()
{
    PolishAccount account;
    account.cleanupRequester = []() -> std::shared_ptr<CloudTextRefining> { throw NativeIssue(TranscriptFinishing::signInSentence()); };
    account.cloudReadable = [](QUuid) -> QCoro::Task<std::optional<CloudReadable>> { co_return std::nullopt; };
    account.saveCloudReadable = [](QUuid, CloudReadable, QMap<QString, QString>, QSet<QString>) -> QCoro::Task<> {
        co_return;
    };
    return account;
}

// The token and owner are copied into the callbacks here, so a changed sign-in needs a new
// PolishAccount. The client is shared and stays alive as long as one of the callbacks does.
PolishAccount PolishAccount::through(std::shared_ptr<AccountSyncClient> client, QString token, QUuid owner)
{
    PolishAccount account;
    account.cleanupRequester = [client, token]() -> std::shared_ptr<CloudTextRefining> {
        return std::make_shared<ManagedCloudRefiner>([client, token](QByteArray body) {
            return client->cloudAI(CloudAIOperation::cleanup, std::move(body), token, {});
        });
    };
    // A plain function that returns the task, not a coroutine itself. fetchReadable takes its
    // arguments by value, so the running fetch does not depend on this closure.
    account.cloudReadable = [client, token, owner](QUuid id) { return fetchReadable(client, token, owner, id); };
    account.saveCloudReadable = [client, token, owner](QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                                       QSet<QString> live) {
        return saveReadable(client, token, owner, id, std::move(from), std::move(ours), std::move(live));
    };
    return account;
}

// ---- The controller's cleanups -------------------------------------------------------------------

TranscriptFinisher::TranscriptFinisher(TranscriptFinishingHost &host, CleanupEngines engines, const Clock &uptime,
                                       const Clock &continuous, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_engines(std::move(engines))
    , m_live(*this, uptime, continuous)
    , m_polish(*this)
{
    m_polish.onChange = [this] { m_host.finishingChanged(); };
}

TranscriptFinisher::~TranscriptFinisher() = default;

// Gathers what the text steps need from the host at the moment of the call. The result is a
// snapshot, so a caller must ask again after the session, style or evidence changes.
DictationTextContext TranscriptFinisher::textContext() const
{
    DictationTextContext context;
    context.mode = m_host.sessionMode();
    context.settings = m_host.activeSettings();
    context.style = m_host.activeStyle();
    context.cloudRefiner = m_host.activeCloudRefiner();
    context.evidence = m_host.cleanupEvidence().value_or(CleanupEvidence{});
    // An imported file is treated as finished text: snippets, spoken punctuation and live handling
    // are all off and the import chunk limit applies. For a live session all three are on, with
    // the live limit.
    const bool importing = m_host.importing();
    context.applySnippets = !importing;
    context.applySpokenPunctuation = !importing;
    context.live = !importing;
    context.chunkLimit = importing ? DictationTextContext::importChunkLimit : DictationTextContext::liveChunkLimit;
    context.cloudDocument = cloudDocument();
    context.localDocument = localDocument();
    return context;
}

// Drops the cleanup context once the target no longer reports one. The evidence is replaced first,
// so work begun afterwards reads it without context; then the schedulers are cancelled and the
// documents reset, as both may rest on the old context.
void TranscriptFinisher::refreshCleanupContext()
{
    const std::optional<CleanupEvidence> &evidence = m_host.cleanupEvidence();
    if (!evidence || !evidence->context())
        return;
    // Any context still reported counts: it is not compared with the one the session started with.
    if (m_host.targetCleanupContext())
        return;
    m_host.setCleanupEvidence(evidence->withoutContext());
    cancelSchedulers();
    resetDocuments();
}

// Null whenever the session does not save history, even if the host has a log, so callers must
// test the result.
DiagnosticsLog *TranscriptFinisher::cleanupDiagnostics() const
{
    return m_host.activeSettings().saveHistory ? m_host.diagnostics() : nullptr;
}

CleanupEvidence TranscriptFinisher::activeCleanupEvidence() const
{
    return m_host.cleanupEvidence().value_or(CleanupEvidence{});
}

std::optional<QString> TranscriptFinisher::targetCleanupContext()
{
    return m_host.targetCleanupContext();
}

const Clock &TranscriptFinisher::uptimeClock() const
{
    return m_host.uptimeClock();
}

QString TranscriptFinisher::livePhase() const
{
    return m_host.phase();
}

QString TranscriptFinisher::livePartial() const
{
    return m_host.partial();
}

std::optional<QUuid> TranscriptFinisher::liveSessionID() const
{
    return m_host.sessionID();
}

bool TranscriptFinisher::liveDictation() const
{
    return m_host.sessionMode() == CaptureMode::dictation && !m_host.importing() && !m_host.recovering();
}

bool TranscriptFinisher::liveCleanupOn() const
{
    return m_host.activeSettings().intelligentCleanup;
}

bool TranscriptFinisher::liveCloudRefinerActive() const
{
    return m_host.activeCloudRefiner() != nullptr;
}

std::optional<QString> TranscriptFinisher::liveCleanupInput(const QString &text) const
{
    return DictationText::cleanupInput(text, m_host.activeSettings());
}

// The returned function holds its own copy of the settings and never reaches back to the host, so
// its rules stay fixed even if the session's settings change.
LiveCleanupHost::CleanupRules TranscriptFinisher::liveCleanupRules() const
{
    return [settings = m_host.activeSettings()](const QString &text) {
        return DictationText::cleanupInput(text, settings);
    };
}

// The host gets the new sentences before the refresh, or the presentation would be drawn from the
// old ones.
void TranscriptFinisher::liveSentencesChanged()
{
    m_host.setLiveSentences(m_live.liveSentences());
    m_host.refreshRecordingPresentation();
}

const NativeSettings &TranscriptFinisher::polishSettings() const
{
    return m_host.settings();
}

bool TranscriptFinisher::polishBlocked() const
{
    return m_host.hidden() || polishStopping() || !m_host.storeOpen();
}

bool TranscriptFinisher::polishStopping() const
{
    return m_host.stopping();
}

const QList<SavedTranscript> &TranscriptFinisher::polishHistory() const
{
    return m_host.history();
}

bool TranscriptFinisher::notebookRecordingMeeting(const QUuid &id) const
{
    // The notebook records while its meeting is the running meeting session.
    const std::optional<QUuid> notebook = m_host.notebookMeetingID();
    // Compares the optionals directly, which is sound because notebook has a value by then: a host
    // without a session cannot match. The phase test excludes a meeting whose ID is still set
    // after recording went idle.
    return notebook && *notebook == id && m_host.sessionID() == notebook
           && m_host.sessionMode() == CaptureMode::meeting && m_host.phase() != u"idle"_s;
}

// The model's own refiner takes precedence over the account. When signed out, the fallback throws
// instead of returning null, so callers must be ready for the exception.
std::shared_ptr<CloudTextRefining> TranscriptFinisher::polishCloudRefiner()
{
    if (std::shared_ptr<CloudTextRefining> given = m_host.modelCloudRefiner())
        return given;
    return account.cleanupRequester();
}

QCoro::Task<std::optional<SavedTranscript>> TranscriptFinisher::persistedMeeting(QUuid id)
{
    return m_host.persistedMeeting(id);
}

QCoro::Task<SavedTranscript> TranscriptFinisher::applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision,
                                                                          QString sourceDigest,
                                                                          std::optional<QString> text,
                                                                          std::optional<ParagraphCleanupCache> cache)
{
    return m_host.applyMeetingReadableText(id, expectedSourceRevision, std::move(sourceDigest), std::move(text),
                                           std::move(cache));
}

QCoro::Task<> TranscriptFinisher::applyLatestSnapshot()
{
    return m_host.applyLatestSnapshot();
}

QCoro::Task<std::optional<CloudReadable>> TranscriptFinisher::cloudReadable(QUuid id)
{
    // The callback is copied into the coroutine before it is called, so replacing account during
    // the wait does not destroy the function that is running.
    const auto fetch = account.cloudReadable;
    auto fetching = fetch(id);
    co_return co_await fetching;
}

QCoro::Task<> TranscriptFinisher::saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                                    QSet<QString> live)
{
    const auto save = account.saveCloudReadable;
    auto saving = save(id, std::move(from), std::move(ours), std::move(live));
    co_await saving;
}

// Cancels the two schedulers alone. Requests belong to stopRequests, and cancelCleanups does both.
void TranscriptFinisher::cancelSchedulers()
{
    m_live.dictationCleanup().cancel();
    m_live.localCleanup().cancel();
}

void TranscriptFinisher::stopRequests()
{
    m_live.stopCleanupRequests();
}

void TranscriptFinisher::cancelCleanups()
{
    cancelSchedulers();
    stopRequests();
}

// Empties the host's live sentences along with the documents, so the two do not drift apart.
// Unlike liveSentencesChanged it does not refresh the presentation, which is left to the caller.
void TranscriptFinisher::resetDocuments()
{
    m_live.resetCleanupDocuments();
    m_host.setLiveSentences({});
}

} // namespace quenmar
