/*
 * Cleans a saved meeting's transcript into readable paragraphs, on the device or through the
 * cloud, and stores them with the meeting. start() gathers what a run needs into a Run; a task
 * then takes in paragraphs the account already cleaned, cleans the missing ones, stores the result
 * and shares what is new. Cleaned paragraphs are keyed by the digest of their source text, which
 * lets a later run reuse them. The task holds the State weakly and looks it up again after
 * suspending. One polish is tracked at a time, and starting another meeting's cancels it.
 */
#include "QuenmarNative/Finishing/MeetingPolish.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarCloud/OpenAITextRefiner.h"
#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarCore/Support/StringEnum.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <QNetworkReply>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace quenmar {

// Rethrows the error to sort it by type, with service as the reason for whatever fits nothing
// else. The pointer must not be null, as rethrowing a null one is undefined.
MeetingCleanup::Reason meetingCleanupReason(const std::exception_ptr &error)
{
    using R = MeetingCleanup::Reason;
    try {
        std::rethrow_exception(error);
    } catch (const SyncHTTPFailure &failure) {
        return failure.status() == 401 ? R::signedOut : R::service;
    } catch (const NativeIssue &issue) {
        // The reason is read from the wording of the message, so changing one of these sentences
        // where it is thrown also changes the reason given here. Being unreachable is tested first
        // and wins over any wording.
        const QString message = issue.localizedDescription();
        if (issue.unreachable())
            return R::offline;
        if (message.startsWith(u"Sign in"_s))
            return R::signedOut;
        if (message.contains(u"too large"_s) || message.contains(u"request limit"_s))
            return R::tooBig;
        if (message.contains(u"did not respond in time"_s))
            return R::tooLong;
        return R::service;
    } catch (const Error &other) {
        return other.localizedDescription().contains(u"did not respond in time"_s) ? R::tooLong : R::service;
    } catch (QNetworkReply::NetworkError code) {
        // A reply's own code: no connection at all reads as offline, a time-out as too long; an
        // unknown host is the service's address at fault, not the user's network.
        switch (code) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
            return R::offline;
        case QNetworkReply::TimeoutError:
            return R::tooLong;
        default:
            return R::service;
        }
    } catch (...) {
        return R::service;
    }
}

namespace MeetingPolishRules {

// Spells out the settings that shape cleaned text. A dictionary turning "kay" into "K" and "ess"
// into "S" ends the key with "kay=K", a line break and "ess=S". The entries are taken in their
// stored order, so reordering them gives a different key, as does raising readableVersion.
QString settingsKey(const NativeSettings &settings)
{
    QString key = u"v"_s + QString::number(readableVersion) + u'|' + rawValue(settings.effectiveCleanupProvider())
        + u'|' + rawValue(settings.defaultWritingStyle) + u'|';
    for (qsizetype i = 0; i < settings.dictionary.size(); ++i) {
        if (i > 0)
            key += u'\n';
        key += settings.dictionary[i].spoken + u'=' + settings.dictionary[i].written;
    }
    return key;
}

// Saved with the cleaned paragraphs; start() takes them up again only while this value is
// unchanged.
QString fingerprint(const NativeSettings &settings)
{
    return DictationSummary::digest(settingsKey(settings));
}

// The account's map is keyed by the digest of the source paragraph alone and says nothing of style
// or dictionary. Paragraphs are therefore exchanged only under the settings tested here, and only
// when every turn has a speaker.
bool accountMapEligible(const NativeSettings &settings, const QList<TranscriptSegment> &segments)
{
    if (settings.effectiveCleanupProvider() != SpeechProvider::openAI
        || settings.defaultWritingStyle != WritingStyle::natural || !settings.dictionary.isEmpty())
        return false;
    return std::all_of(segments.cbegin(), segments.cend(), [](const TranscriptSegment &s) { return s.speakerID.has_value(); });
}

// Text exactly at a limit still passes. The costly count of characters comes last and is reached
// only when the cheaper sizes cannot settle the matter.
bool tooBig(QStringView readableText)
{
    if (Text::utf8Length(readableText) > maximumBytes)
        return true;
    // No more UTF-16 units than the limit means no more characters either.
    return readableText.size() > maximumCharacters && Text::graphemeCount(readableText) > maximumCharacters;
}

// Compares the text and speaker of each turn, in order; a difference in anything else a segment
// holds does not count.
bool sameTurns(const SyncNoteContent &one, const SyncNoteContent &other)
{
    if (one.segments.size() != other.segments.size())
        return false;
    for (qsizetype i = 0; i < one.segments.size(); ++i)
        if (one.segments[i].text != other.segments[i].text || one.segments[i].speakerID != other.segments[i].speakerID)
            return false;
    return true;
}

} // namespace MeetingPolishRules

namespace {

namespace Rules = MeetingPolishRules;

// Copied into the rewrite function, so that pieces cleaned later in a run use the settings it
// began with. The clock is borrowed and has to outlive the rewrites.
struct RewriteInputs
{
    WritingStyle style = WritingStyle::natural;
    QList<PhraseCorrection> dictionary;
    std::shared_ptr<TextRefining> refiner;
    std::function<QString()> status;
    std::shared_ptr<CloudTextRefining> cloud;
    const Clock *clock = &Clock::continuous();
};

// The account refusing the session's token means the user is signed out, whatever the refiner makes of it.
QCoro::Task<QByteArray> sendSignedIn(std::shared_ptr<CloudTextRefining> cloud, QByteArray body)
{
    try {
        auto sending = cloud->send(std::move(body));
        co_return co_await sending;
    } catch (const SyncHTTPFailure &failure) {
        // The message has to go on beginning with "Sign in", because meetingCleanupReason()
        // recognises signedOut by those words.
        if (failure.status() == 401)
            throw NativeIssue(u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions."_s);
        throw;
    }
}

// Chooses the engine for one piece: the cloud when it was set, otherwise an available on-device
// refiner, otherwise an error carrying the engine's status. A cloud failure is passed on and does
// not fall back to the device. The parameters are taken by value because the coroutine still needs
// them after suspending.
QCoro::Task<QString> cleanPiece(RewriteInputs in, QString text, std::stop_token stop)
{
    CleanupEvidence evidence(CloudLanguagePolicy::vocabulary(in.dictionary, text, std::nullopt), std::nullopt);
    if (in.cloud) {
        const OpenAITextRefiner refiner(nullptr);
        OpenAITextRefiner::Send send = [cloud = in.cloud](QByteArray body) { return sendSignedIn(cloud, std::move(body)); };
        auto refining = refiner.refine(text, in.style, false, std::move(evidence), true, std::move(send), stop);
        co_return co_await refining;
    }
    if (in.refiner && in.refiner->isAvailable()) {
        auto refining = in.refiner->refine(text, in.style, false, std::move(evidence));
        co_return co_await refining;
    }
    throw NativeIssue(in.status ? in.status() : u"On-device cleanup is not available."_s, false);
}

// The deadline applies to each piece and not to the run, so a long meeting may take far longer
// than rewriteSeconds in all. The caller's stop is handed to the deadline as well.
QCoro::Task<QString> boundedPiece(RewriteInputs in, QString text, std::stop_token stop)
{
    const Clock *clock = in.clock;
    auto operation = [in, text](std::stop_token token) { return cleanPiece(in, text, std::move(token)); };
    auto bounded = withAudioDeadline(Rules::rewriteSeconds, std::move(operation), stop, *clock);
    co_return co_await bounded;
}

QString joinedParagraphs(const QStringList &texts)
{
    return texts.join(u"\n\n"_s);
}

// What one run works with, gathered when it starts.
struct Run
{
    QUuid id;
    // Tells this run from another one, even of the same meeting; see end().
    QUuid token;
    // The revision of the transcript these paragraphs were taken from, handed over with
    // sourceDigest when the result is stored.
    qint64 sourceRevision = 0;
    std::shared_ptr<DocumentCleanup> document;
    bool severalVoices = false;
    QString fingerprint;
    // Cleaned text by source digest, from the saved meeting when the fingerprint matches and from
    // the account.
    QMap<QString, QString> cache;
    bool eligible = false;
    // Runs parallel to digests: the entry at an index in one belongs to the same index in the
    // other.
    QStringList paragraphs;
    QStringList digests;
    QString readableText;
    QString sourceDigest;
    CleanupRewrite rewrite;
    // Read by the run's first step where the account may hold cleaned paragraphs.
    std::optional<SavedTranscript> persisted;
    std::optional<CloudReadable> account;
};

// What the cleanup made: the readable text once every paragraph came back, the cleaned
// paragraphs to keep, why some did not come back, and the cleanup's own failure.
struct Cleaned
{
    std::optional<QString> text;
    std::optional<ParagraphCleanupCache> cache;
    std::exception_ptr failure;
    // Set when the cleaning itself threw, and nothing is stored then; with failure, the paragraphs
    // that did come back can still be kept.
    std::exception_ptr thrown;
};

} // namespace

struct MeetingPolish::State
{
    struct Running
    {
        QUuid id;
        QUuid token;
        TaskHandle task;
        // The document the run works with, held here so that cancel() can discard it.
        std::shared_ptr<DocumentCleanup> document;
    };

    explicit State(MeetingPolishHost &owner)
        : host(&owner)
    {}

    // Borrowed. A run goes on using it after letting go of the state, so it has to outlive the
    // calls a run makes on it.
    MeetingPolishHost *host;
    std::optional<Running> polish;
    QHash<QUuid, MeetingCleanup::Reason> failures;
    // Meetings whose run has not ended. A cancelled run stays listed until it winds up, so a
    // second meeting can be in here beside it.
    QSet<QUuid> polishing;
    // Points at the owner's member and is null once the owner is being destroyed.
    std::function<void()> *onChange = nullptr;

    void changed() const
    {
        if (onChange && *onChange)
            (*onChange)();
    }

    void fail(const QUuid &id, const std::exception_ptr &error)
    {
        failures.insert(id, meetingCleanupReason(error));
    }

    // Clears the tracked polish only if it still belongs to this run. When meeting A is cancelled
    // for meeting B, A's run may end after B was listed; its token then differs and B's entry
    // stays.
    void end(const Run &run)
    {
        polishing.remove(run.id);
        if (polish && polish->token == run.token) {
            polish->task.release(); // this very task is ending
            polish.reset();
        }
        changed();
    }

    bool stopped(const std::stop_token &stop) const { return stop.stop_requested() || host->polishStopping(); }

    // Fixes engine, style and dictionary for a whole run by copying them into the returned
    // function, which is called for one piece at a time. It may throw, so start() calls it before
    // giving up the earlier polish.
    CleanupRewrite meetingRewrite()
    {
        const NativeSettings &settings = host->polishSettings();
        RewriteInputs in;
        in.style = settings.defaultWritingStyle;
        in.dictionary = settings.dictionary;
        in.refiner = host->polishEngines().refiner;
        in.status = host->polishEngines().status;
        in.clock = host->polishEngines().clock;
        if (settings.effectiveCleanupProvider() == SpeechProvider::openAI)
            in.cloud = host->polishCloudRefiner(); // throws the account's sentence
        return [in](QString text, std::stop_token stop) { return boundedPiece(in, std::move(text), std::move(stop)); };
    }

    void start(const QUuid &id)
    {
        const NativeSettings &settings = host->polishSettings();
        if (!settings.intelligentCleanup || host->polishBlocked())
            return;
        if (polish && polish->id == id)
            return;
        const auto &history = host->polishHistory();
        const auto found = std::find_if(history.cbegin(), history.cend(), [&](const SavedTranscript &t) { return t.id == id; });
        if (found == history.cend() || found->mode != CaptureMode::meeting || found->segments.isEmpty())
            return;
        if (host->notebookRecordingMeeting(id))
            return;
        // Refers into the host's history, so it is used only while gathering; the run carries
        // copies, as it goes on across suspensions.
        const SavedTranscript &record = *found;
        const auto readable = MeetingNotesPolicy::readableParagraphs(record.segments, Rules::paragraphLength, true);
        Run run;
        for (const auto &paragraph : readable) {
            run.paragraphs.append(paragraph.text);
            run.digests.append(DictationSummary::digest(paragraph.text));
        }
        run.readableText = joinedParagraphs(run.paragraphs);
        if (run.readableText.isEmpty())
            return;
        run.sourceDigest = DictationSummary::digest(run.readableText);
        // The same source text was already made readable by this version of the rules, so there is
        // nothing to do. Editing a turn changes the digest and lets the run go ahead.
        if (record.readableSource == run.sourceDigest && record.readableVersion == Rules::readableVersion)
            return;
        if (Rules::tooBig(run.readableText)) {
            failures.insert(id, MeetingCleanup::Reason::tooBig);
            changed();
            return;
        }
        try {
            run.rewrite = meetingRewrite();
        } catch (...) {
            fail(id, std::current_exception());
            changed();
            return;
        }
        // Only here, with every check passed and the rewrite in hand, is the earlier polish
        // stopped. A request refused above leaves it running.
        cancel();
        failures.remove(id);
        polishing.insert(id);

        run.id = id;
        run.token = QUuid::createUuid();
        run.sourceRevision = record.sourceRevision;
        run.document = std::make_shared<DocumentCleanup>();
        run.severalVoices = MeetingNotesPolicy::hasSeveralVoices(record.segments);
        run.fingerprint = Rules::fingerprint(settings);
        // Paragraphs cleaned under other settings are left out, so the readable text does not mix
        // two styles or dictionaries.
        if (record.paragraphCache && record.paragraphCache->fingerprint == run.fingerprint)
            run.cache = record.paragraphCache->entries;
        run.eligible = Rules::accountMapEligible(settings, record.segments);

        auto document = run.document;
        const QUuid token = run.token;
        std::weak_ptr<State> weak = self;
        // Listed before the run starts: a run may end within this call.
        polish = Running{id, token, TaskHandle(), document};
        TaskHandle task([weak, run](std::stop_token stop) { return State::runPolish(weak, run, stop); });
        // If the token no longer matches, the run has already ended inside the constructor and
        // end() has cleared its entry. There is then no place to keep the handle, and it is
        // released.
        if (polish && polish->token == token)
            polish->task = std::move(task);
        else
            task.release();
        changed();
    }

    // Asks the run to stop but leaves its entry in place; the run clears it through end() once it
    // has noticed.
    void cancel()
    {
        if (!polish)
            return;
        polish->task.cancel();
        auto document = polish->document;
        // The document is discarded from the event loop and not within this call; the captured
        // pointer keeps it alive even if the run or the state goes first. An exception leaving the
        // noexcept function would end the process, so it is caught and logged.
        QTimer::singleShot(0, [document]() noexcept {
            try {
                document->discard();
            } catch (...) {
                logEscapedFailure("discarding a stopped meeting polish");
            }
        });
    }

    // Set by the owner's constructor. Without it a run's lock() would fail and the run would end
    // without storing anything.
    std::weak_ptr<State> self;

    // A run's steps: the account's paragraphs, the cleanup, the stored text, the account's share.
    static QCoro::Task<> runPolish(std::weak_ptr<State> weak, Run run, std::stop_token stop)
    {
        // The steps take the run by reference: it lives in this coroutine's frame, which outlasts
        // them because each one is awaited.
        if (!co_await readAccountParagraphs(weak, run))
            co_return;
        auto cleaning = cleanParagraphs(run, stop);
        const Cleaned cleaned = co_await cleaning;

        auto state = weak.lock();
        if (!state || state->endedBeforeStoring(run, cleaned, stop))
            co_return;
        MeetingPolishHost *host = state->host;
        // Let go before awaiting, so that a suspended run does not keep the state alive and the
        // weak pointer can tell that the polish has gone.
        state.reset();
        if (!co_await storeReadableText(weak, host, run, cleaned))
            co_return;
        auto showing = showPolished(host);
        co_await showing;
        state = weak.lock();
        if (!state)
            co_return;
        shareAccountParagraphs(weak, host, run, cleaned);
        state->end(run);
    }

    // Where the account may hold cleaned paragraphs this run lacks, our saved copy and the
    // account's are read and its paragraphs taken in; false once the polish has gone.
    static QCoro::Task<bool> readAccountParagraphs(std::weak_ptr<State> weak, Run &run)
    {
        const bool missing = std::any_of(run.digests.cbegin(), run.digests.cend(),
                                         [&](const QString &d) { return !run.cache.contains(d); });
        // Returning here leaves persisted and account empty, and shareAccountParagraphs() then
        // does nothing either.
        if (!run.eligible || !missing)
            co_return true;
        auto state = weak.lock();
        if (!state)
            co_return false;
        MeetingPolishHost *host = state->host;
        state.reset();
        auto reading = host->persistedMeeting(run.id);
        run.persisted = co_await reading;
        if (weak.expired())
            co_return false;
        if (!run.persisted)
            co_return true;
        auto fetching = host->cloudReadable(run.id);
        run.account = co_await fetching;
        if (weak.expired())
            co_return false;
        adoptAccountParagraphs(run);
        co_return true;
    }

    // Paragraphs the account already cleaned, each checked against our own words.
    static void adoptAccountParagraphs(Run &run)
    {
        const std::optional<CloudReadable> &account = run.account;
        // Paragraphs already in the cache win over the account's. An account text that is refused,
        // or is empty once normalised, is not taken in, so its paragraph counts as missing and is
        // cleaned here.
        for (qsizetype i = 0; i < run.digests.size(); ++i) {
            const QString &digest = run.digests[i];
            if (run.cache.contains(digest) || !account || account->map.isEmpty() || !account->map.contains(digest))
                continue;
            try {
                const QString accepted = TextRefinementPolicy::acceptedOutput(account->map.value(digest), run.paragraphs[i],
                                                                              CleanupEvidence::empty());
                const QString normalized = MeetingCleanBlock::normalize(accepted);
                if (!normalized.isEmpty())
                    run.cache.insert(digest, normalized);
            } catch (const std::exception &) {
                // not our words: the paragraph is cleaned here instead
            }
        }
    }

    // Several voices are cleaned turn by turn, keeping each paragraph; one voice as a whole.
    static QCoro::Task<Cleaned> cleanParagraphs(Run &run, std::stop_token stop)
    {
        // Turns an exception into part of the result, so that endedBeforeStoring() can weigh it
        // against a stop in one place.
        try {
            if (run.severalVoices) {
                auto cleaning = cleanTurns(run, stop);
                co_return co_await cleaning;
            }
            auto cleaning = cleanWhole(run, stop);
            co_return co_await cleaning;
        } catch (...) {
            Cleaned cleaned;
            cleaned.thrown = std::current_exception();
            co_return cleaned;
        }
    }

    static QCoro::Task<Cleaned> cleanTurns(Run &run, std::stop_token stop)
    {
        // Keeps the meeting's order, which joinTurns() relies on to match results to paragraphs.
        // The run's cache must not change in between, or the results would shift to the wrong
        // turns.
        QList<QString> pending;
        for (qsizetype i = 0; i < run.paragraphs.size(); ++i)
            if (!run.cache.contains(run.digests[i]))
                pending.append(run.paragraphs[i]);
        auto refining = run.document->refineParagraphs(pending, Rules::parallelism, Rules::chunkLimit, run.rewrite, stop);
        const DocumentCleanup::ParagraphsResult result = co_await refining;
        co_return joinTurns(run, result);
    }

    // The cached paragraphs and the cleaned ones in the meeting's order; the text only when none failed.
    static Cleaned joinTurns(const Run &run, const DocumentCleanup::ParagraphsResult &result)
    {
        Cleaned cleaned;
        QMap<QString, QString> entries;
        QStringList texts;
        bool complete = true;
        // Counts the results used so far, not the paragraphs. With A, B and C where B is cached,
        // only A and C were sent: A takes result 0, B comes from the cache, C takes result 1.
        qsizetype next = 0;
        for (qsizetype i = 0; i < run.paragraphs.size(); ++i) {
            const QString &digest = run.digests[i];
            if (auto cached = run.cache.constFind(digest); cached != run.cache.cend()) {
                texts.append(*cached);
                entries.insert(digest, *cached);
                continue;
            }
            // Should there be fewer results than paragraphs sent, the source paragraph stands in.
            const DocumentCleanup::Paragraph entry = next < result.paragraphs.size()
                                                         ? result.paragraphs[next++]
                                                         : DocumentCleanup::Paragraph{run.paragraphs[i], false, true};
            // One failed paragraph withholds the whole readable text, while the entries of those
            // that succeeded are still kept for a later run.
            if (entry.failed) {
                texts.append(MeetingNotesPolicy::cleanForReading(entry.text));
                complete = false;
            } else {
                const QString normalized = MeetingCleanBlock::normalize(entry.text);
                texts.append(normalized);
                // A rejected paragraph appears in the text but stays out of the cache, so it is
                // neither shared nor reused and a later run sends it again.
                if (!entry.rejected)
                    entries.insert(digest, normalized);
            }
        }
        if (complete)
            cleaned.text = joinedParagraphs(texts);
        // Built afresh from the present paragraphs, so entries for turns that have since been
        // edited or removed drop out.
        cleaned.cache = ParagraphCleanupCache{run.fingerprint, entries};
        cleaned.failure = result.failure;
        return cleaned;
    }

    static QCoro::Task<Cleaned> cleanWhole(Run &run, std::stop_token stop)
    {
        Cleaned cleaned;
        // With every paragraph known, the text is put together without asking an engine. Otherwise
        // the whole text is cleaned in one go, and as that gives no text per paragraph, no cache
        // is returned and nothing is shared.
        const bool allCached = std::all_of(run.digests.cbegin(), run.digests.cend(),
                                           [&](const QString &d) { return run.cache.contains(d); });
        if (allCached) {
            QStringList texts;
            for (const auto &digest : std::as_const(run.digests))
                texts.append(run.cache.value(digest));
            cleaned.text = joinedParagraphs(texts);
            co_return cleaned;
        }
        auto refining = run.document->refine(run.readableText, Rules::parallelism, Rules::chunkLimit, false, run.rewrite,
                                             stop);
        cleaned.text = co_await refining;
        co_return cleaned;
    }

    // A run stopped, failed, or left with nothing to store ends here, its failure kept.
    bool endedBeforeStoring(const Run &run, const Cleaned &cleaned, const std::stop_token &stop)
    {
        // Tested first, so that an error caused by the stop itself is not recorded as the
        // meeting's failure.
        if (stopped(stop)) {
            end(run);
            return true;
        }
        if (cleaned.thrown) {
            fail(run.id, cleaned.thrown);
            end(run);
            return true;
        }
        const bool hasEntries = cleaned.cache && !cleaned.cache->entries.isEmpty();
        // Either part is worth storing. With two of three paragraphs cleaned there is no text but
        // there are two entries, and the run goes on; with none cleaned it ends here as failed.
        if (!cleaned.text && !hasEntries) {
            fail(run.id, cleaned.failure ? cleaned.failure
                                         : std::make_exception_ptr(NativeIssue(u"AI cleanup returned no text."_s, false)));
            end(run);
            return true;
        }
        return false;
    }

    // The readable text and the cleaned paragraphs go into the saved meeting; false once the run has ended.
    static QCoro::Task<bool> storeReadableText(std::weak_ptr<State> weak, MeetingPolishHost *host, const Run &run,
                                               const Cleaned &cleaned)
    {
        std::exception_ptr writeFailure;
        try {
            auto writing = host->applyMeetingReadableText(run.id, run.sourceRevision, run.sourceDigest, cleaned.text,
                                                          cleaned.cache);
            co_await writing;
        } catch (...) {
            // Held until the state has been looked up again, since the polish may have gone while
            // the write was under way.
            writeFailure = std::current_exception();
        }
        auto state = weak.lock();
        if (!state)
            co_return false;
        if (writeFailure) {
            state->fail(run.id, writeFailure);
            state->end(run);
            co_return false;
        }
        // A stored result may still be partial; its failure is recorded, so meetingCleanup()
        // reports it once the run has ended.
        if (cleaned.failure)
            state->fail(run.id, cleaned.failure);
        else
            state->failures.remove(run.id);
        state->changed();
        co_return true;
    }

    static QCoro::Task<> showPolished(MeetingPolishHost *host)
    {
        try {
            auto applying = host->applyLatestSnapshot();
            co_await applying;
        } catch (...) {
            // The text is already stored by now, so a failure to show it is logged and the run
            // carries on.
            logEscapedFailure("showing a polished meeting");
        }
    }

    // Paragraphs we cleaned that the account lacks are shared, while its note holds the same turns as ours.
    static void shareAccountParagraphs(std::weak_ptr<State> weak, MeetingPolishHost *host, const Run &run,
                                       const Cleaned &cleaned)
    {
        if (!run.persisted || !run.account || !cleaned.cache)
            return;
        const auto &ours = cleaned.cache->entries;
        const CloudReadable &account = *run.account;
        const bool adds = std::any_of(ours.keyBegin(), ours.keyEnd(), [&](const QString &k) { return !account.map.contains(k); });
        bool sameNote = false;
        try {
            // The conversion may throw; the notes then count as different and nothing is shared.
            sameNote = MeetingPolishRules::sameTurns(SyncNoteContent::fromTranscript(*run.persisted), account.value);
        } catch (const std::exception &) {
            sameNote = false;
        }
        if (adds && sameNote) {
            // The digests of all present paragraphs, including those that were not cleaned.
            const QSet<QString> live(run.digests.cbegin(), run.digests.cend());
            // Not awaited and not cancelled with the polish.
            auto saving = saveAccountMap(host, weak, run.id, account, ours, live);
        }
    }

    // Takes copies by value, because nobody awaits it and the run's frame may be gone before the
    // save completes.
    static QCoro::Task<> saveAccountMap(MeetingPolishHost *host, std::weak_ptr<State> weak, QUuid id, CloudReadable from,
                                        QMap<QString, QString> ours, QSet<QString> live)
    {
        if (weak.expired())
            co_return;
        try {
            auto saving = host->saveCloudReadable(id, std::move(from), std::move(ours), std::move(live));
            co_await saving;
        } catch (...) {
            logEscapedFailure("sharing cleaned meeting paragraphs");
        }
    }
};

MeetingPolish::MeetingPolish(MeetingPolishHost &host)
    : m_state(std::make_shared<State>(host))
{
    // Has to be done here, as the state cannot point to its own shared owner while it is still
    // being constructed.
    m_state->self = m_state;
    m_state->onChange = &onChange;
}

MeetingPolish::~MeetingPolish()
{
    // Cleared before cancelling, so that a run winding up later does not call a member that no
    // longer exists.
    m_state->onChange = nullptr;
    m_state->cancel();
}

void MeetingPolish::polishMeeting(const QUuid &id)
{
    m_state->start(id);
}

MeetingCleanup MeetingPolish::meetingCleanup(const QUuid &id) const
{
    // The first match wins: a switched-off cleanup hides both a run and an earlier failure, and a
    // run hides a failure. Idle covers a finished meeting as well as one that was not polished.
    if (!m_state->host->polishSettings().intelligentCleanup)
        return MeetingCleanup{MeetingCleanup::Off{}};
    if (m_state->polishing.contains(id))
        return MeetingCleanup{MeetingCleanup::Pending{}};
    if (auto found = m_state->failures.constFind(id); found != m_state->failures.cend())
        return MeetingCleanup{MeetingCleanup::Failed{*found}};
    return MeetingCleanup{MeetingCleanup::Idle{}};
}

void MeetingPolish::cancelMeetingPolish()
{
    m_state->cancel();
}

const QHash<QUuid, MeetingCleanup::Reason> &MeetingPolish::failures() const
{
    return m_state->failures;
}

const QSet<QUuid> &MeetingPolish::polishing() const
{
    return m_state->polishing;
}

std::optional<QUuid> MeetingPolish::running() const
{
    // A cancelled meeting is still named here until its run has ended or another has taken its
    // place.
    if (m_state->polish)
        return m_state->polish->id;
    return std::nullopt;
}

} // namespace quenmar
