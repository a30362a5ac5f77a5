// The cleanup machinery's own cost once every chunk is cached, each measured beside its reference
// in the same run: a refine and a preview against cutting the text into chunks, a meeting polish
// against building its paragraphs and digests, the final cleanup and save of a dictation against
// the store's append alone and the floor of any save, the same bytes written durably to a fresh
// name (all into the shared 500-record profile).
#include "LargeStoreFixture.h"
#include "StoreFloor.h"

#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/DocumentCleanup.h"
#include "QuenmarNative/Finishing/MeetingPolish.h"

#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/TextRules/RefinementChunks.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace quenmar {
namespace {

// Cycles through ten words and ends a sentence at every twelfth, so words(12) gives "we ship the
// build on friday after review and tests we ship. ". The two cycles meet after 60 words, so longer
// texts repeat the same five sentences. The text is the same on every call, and it keeps its
// trailing space; a count of zero gives an empty string.
QString words(int count)
{
    static const QStringList vocabulary = {u"we"_s,   u"ship"_s,  u"the"_s,    u"build"_s, u"on"_s,
                                           u"friday"_s, u"after"_s, u"review"_s, u"and"_s,  u"tests"_s};
    QString text;
    for (int i = 0; i < count; ++i) {
        text += vocabulary[i % vocabulary.size()];
        text += (i % 12 == 11) ? u". "_s : u" "_s;
    }
    return text;
}

// A rewrite that finishes without waiting on anything, so what is timed is the machinery around
// it. The key is taken by value, so the coroutine owns it, and the lambda captures nothing that
// could die before the task does.
CleanupRewrite instant()
{
    return [](QString key, std::stop_token) -> QCoro::Task<QString> { co_return key.toUpper(); };
}

// Split size 160 is also what the refine and preview cases pass; change it in all of them or this
// stops being their reference.
void BM_SplitReference(benchmark::State &state)
{
    const QString text = words(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(RefinementChunks::split(text, 160));
}
BENCHMARK(BM_SplitReference)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_RefineCached(benchmark::State &state)
{
    const QString text = words(int(state.range(0)));
    DocumentCleanup document;
    // This untimed pass fills the document's cache. The timed calls repeat its text and arguments
    // exactly, so that they measure reuse and not a first cleanup.
    runUntilDone(document.refine(text, 2, 160, false, instant()), std::chrono::seconds(30));
    for (auto _ : state)
        benchmark::DoNotOptimize(runUntilDone(document.refine(text, 2, 160, false, instant())));
}
BENCHMARK(BM_RefineCached)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Unlike refine, preview is given no rewrite and returns its result directly, so no event loop
// time is counted here. The document still has to be filled by a refine of the same text first.
void BM_PreviewCached(benchmark::State &state)
{
    const QString text = words(int(state.range(0)));
    DocumentCleanup document;
    runUntilDone(document.refine(text, 2, 160, false, instant()), std::chrono::seconds(30));
    for (auto _ : state)
        benchmark::DoNotOptimize(document.preview(text, 160));
}
BENCHMARK(BM_PreviewCached)->Arg(1'000)->Unit(benchmark::kMicrosecond);

// A two-voice meeting of about 64,000 characters.
SavedTranscript largeMeeting()
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.mode = CaptureMode::meeting;
    const QUuid voices[] = {QUuid::createUuid(), QUuid::createUuid()};
    const QString turn = words(80);
    double start = 0;
    // A turn of 80 words is 414 characters: eight rounds of 51, plus six full stops. The loop
    // stops before the total reaches 63,000, which gives 152 turns (62,928 characters), the last
    // starting at 755 seconds.
    for (int i = 0; turn.size() * (i + 1) < 63'000; ++i) {
        // The voice alternates with i, so no two neighbouring turns share one.
        t.segments.append(TranscriptSegment{QUuid::createUuid(), turn, start, 5, std::nullopt, voices[i % 2], {}, {}});
        start += 5;
    }
    return t;
}

// Does by hand the paragraph and digest work that the polish is compared with: cut the segments,
// digest each paragraph, then digest the whole joined text. The 500 and true match those used to
// fill the cache in BM_PolishCached.
void BM_PolishParagraphsReference(benchmark::State &state)
{
    const SavedTranscript meeting = largeMeeting();
    for (auto _ : state) {
        const auto paragraphs = MeetingNotesPolicy::readableParagraphs(meeting.segments, 500, true);
        QStringList texts;
        for (const auto &p : paragraphs) {
            texts.append(p.text);
            benchmark::DoNotOptimize(DictationSummary::digest(p.text));
        }
        benchmark::DoNotOptimize(DictationSummary::digest(texts.join(u"\n\n"_s)));
    }
}
BENCHMARK(BM_PolishParagraphsReference)->Unit(benchmark::kMillisecond);

// The voices test the polish asks of the meeting rules, on its own.
void BM_SeveralVoicesReference(benchmark::State &state)
{
    // Built once outside the loop, so making the meeting is not part of the time.
    const SavedTranscript meeting = largeMeeting();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingNotesPolicy::hasSeveralVoices(meeting.segments));
}
BENCHMARK(BM_SeveralVoicesReference)->Unit(benchmark::kMillisecond);

// A host that answers at once from memory: never blocked or stopping, no cloud refiner, and
// nothing persisted to find. Its history is handed out by reference and no method here changes it,
// so each polish starts from the same meeting.
struct BenchHost final : MeetingPolishHost
{
    NativeSettings settings;
    QList<SavedTranscript> history;
    CleanupEngines engines;
    int writes = 0;

    const NativeSettings &polishSettings() const override { return settings; }
    bool polishBlocked() const override { return false; }
    bool polishStopping() const override { return false; }
    const QList<SavedTranscript> &polishHistory() const override { return history; }
    bool notebookRecordingMeeting(const QUuid &) const override { return false; }
    const CleanupEngines &polishEngines() const override { return engines; }
    std::shared_ptr<CloudTextRefining> polishCloudRefiner() override { return nullptr; }
    QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid) override { co_return std::nullopt; }
    QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid, qint64, QString, std::optional<QString>,
                                                          std::optional<ParagraphCleanupCache>) override
    {
        // Only counts the request and returns an empty record. Since the result is not put into
        // history, one iteration cannot alter what the next one sees.
        ++writes;
        co_return SavedTranscript{};
    }
    QCoro::Task<> applyLatestSnapshot() override { co_return; }
    QCoro::Task<std::optional<CloudReadable>> cloudReadable(QUuid) override { co_return std::nullopt; }
    QCoro::Task<> saveCloudReadable(QUuid, CloudReadable, QMap<QString, QString>, QSet<QString>) override { co_return; }
};

void BM_PolishCached(benchmark::State &state)
{
    BenchHost host;
    // Set before the fingerprint is taken below, because the cache is stamped with a fingerprint
    // of these settings; changing them afterwards would leave the stamp out of step.
    host.settings.intelligentCleanup = true;
    SavedTranscript meeting = largeMeeting();
    ParagraphCleanupCache cache{MeetingPolishRules::fingerprint(host.settings), {}};
    // Each paragraph is stored under its own digest with its unchanged text as the cleaned result,
    // so every paragraph of this meeting has an entry before the polish begins.
    for (const auto &p : MeetingNotesPolicy::readableParagraphs(meeting.segments, 500, true))
        cache.entries.insert(DictationSummary::digest(p.text), p.text);
    meeting.paragraphCache = cache;
    // History takes a copy, so the cache has to be attached to the meeting before this line.
    host.history = {meeting};
    MeetingPolish polish(host);
    for (auto _ : state) {
        // The call returns while the polish may still be running. The loop below turns the event
        // loop until it ends, so an iteration covers the whole polish and two never overlap.
        polish.polishMeeting(meeting.id);
        while (polish.running())
            QCoreApplication::processEvents();
    }
    // The total over all iterations of this run, not a mean; zero shows that the cached polish
    // asked for no save.
    state.counters["writes"] = host.writes;
}
BENCHMARK(BM_PolishCached)->Unit(benchmark::kMillisecond);

// ---- Final cleanup and save ----------------------------------------------------------------------

struct Capitals final : TextRefining
{
    bool isAvailable() const override { return true; }
    QCoro::Task<> prewarm(WritingStyle, bool) override { co_return; }
    // Upper case makes the cleaned text differ from the raw text, and the coroutine completes
    // without waiting, so no model time enters the measurement.
    QCoro::Task<QString> refine(QString text, WritingStyle, bool, CleanupEvidence) override { co_return text.toUpper(); }
};

// Owns the two documents and two cleanups that a final cleanup works with. The getters hand out
// the same objects each time, so what one pass caches is there for the next; a new host would
// start cold.
struct FinalHost final : FinalCleanupHost
{
    CleanupEngines cleanupEngines;
    std::shared_ptr<DocumentCleanup> cloud = std::make_shared<DocumentCleanup>();
    std::shared_ptr<DocumentCleanup> local = std::make_shared<DocumentCleanup>();
    DictationCleanup primary{std::chrono::milliseconds(350)};
    DictationCleanup backup{std::chrono::milliseconds(350)};

    const CleanupEngines &engines() const override { return cleanupEngines; }
    DiagnosticsLog *cleanupDiagnostics() const override { return nullptr; }
    void refreshCleanupContext() override {}
    CleanupEvidence activeCleanupEvidence() const override { return {}; }
    std::shared_ptr<DocumentCleanup> cloudDocument() const override { return cloud; }
    std::shared_ptr<DocumentCleanup> localDocument() const override { return local; }
    std::optional<QString> targetCleanupContext() override { return std::nullopt; }
    DictationCleanup &dictationCleanup() override { return primary; }
    DictationCleanup &localCleanup() override { return backup; }
    const Clock &uptimeClock() const override { return Clock::uptime(); }
};

// A private copy of the shared large profile, opened, with its first change (which encodes every
// record) already made.
struct OpenProfile
{
    // Member order matters: path is built from root, and destruction runs in reverse, so this
    // profile's hold on the store is released before the temporary directory is removed.
    QTemporaryDir root;
    QString path = root.path() + u"/profile"_s;
    std::shared_ptr<NativeStore> store;

    OpenProfile()
    {
        // The files have to be on disk before the store opens the path. All of the constructor's
        // work happens ahead of the timed loops.
        LargeStore::writeProfile(path, LargeStore::document().encode());
        store = runUntilDone(NativeStore::open(path), std::chrono::seconds(60));
        runUntilDone(store->append(LargeStore::dictation(999), true), std::chrono::seconds(60));
    }
};

// Every call makes a new id and creation time, so repeated appends of the same text are separate
// records. The title is the first 70 characters, or the whole text when it is shorter.
SavedTranscript dictationRecord(const QString &text, const QString &raw)
{
    SavedTranscript record;
    record.id = QUuid::createUuid();
    record.createdAt = Date::now();
    record.mode = CaptureMode::dictation;
    record.title = text.left(70);
    record.text = text;
    record.rawText = raw;
    record.duration = 400;
    record.delivery = u"Saved"_s;
    return record;
}

// The floor of any save: the profile's current bytes written durably to a fresh name.
void BM_DurableWriteFloor(benchmark::State &state)
{
    OpenProfile profile;
    // Read once, after the constructor's append, so the floor writes a file of the size the store
    // has at that point, and reading is not timed.
    const QByteArray bytes = StoreFloor::read(profile.path + u"/store.json"_s);
    for (auto _ : state) {
        if (!StoreFloor::writeDurably(profile.path, u"floor.json"_s, bytes))
            state.SkipWithError("the floor's write failed");
    }
    // Iterations times file size lets the library report throughput beside the time.
    state.SetBytesProcessed(state.iterations() * bytes.size());
}
// Wall time is used because waiting for the disk takes hardly any CPU time and would otherwise not
// show.
BENCHMARK(BM_DurableWriteFloor)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_StoreAppendReference(benchmark::State &state)
{
    OpenProfile profile;
    const QString raw = words(1'000);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            runUntilDone(profile.store->append(dictationRecord(raw, raw), true), std::chrono::seconds(60)));
}
// Each iteration adds a record, so the profile grows as it is measured. The fixed count of 20
// gives this case and BM_FinalCleanupAndSave the same growth, which keeps them comparable.
BENCHMARK(BM_StoreAppendReference)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_FinalCleanupAndSave(benchmark::State &state)
{
    OpenProfile profile;
    const QString raw = words(1'000);
    FinalHost host;
    host.cleanupEngines.refiner = std::make_shared<Capitals>();
    DictationTextContext context;
    context.settings.intelligentCleanup = true;
    // The context must carry the host's own documents: with separate ones, the two would not share
    // a cache.
    context.cloudDocument = host.cloud;
    context.localDocument = host.local;
    // The speculative cleanup while the user spoke left every chunk in the cache.
    runUntilDone(DictationText::cleanedDictationText(raw, QUuid::createUuid(), false, context, host),
                 std::chrono::seconds(60));
    for (auto _ : state) {
        // Cleanup, formatting and append run in sequence, each needing the result before it. The
        // id is new on every pass, while the raw text, context and host stay those of the warming
        // call.
        const DictationTextDraft draft =
            runUntilDone(DictationText::cleanedDictationText(raw, QUuid::createUuid(), false, context, host));
        const FormattedDictationText formatted = DictationText::formattedDictationText(draft, false, context);
        // Saves the formatted text with the raw text beside it, where the append reference stores
        // the raw text in both places.
        benchmark::DoNotOptimize(
            runUntilDone(profile.store->append(dictationRecord(formatted.text, raw), true), std::chrono::seconds(60)));
    }
}
BENCHMARK(BM_FinalCleanupAndSave)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
} // namespace quenmar

int main(int argc, char **argv)
{
    // Created first and kept until the end, since the benchmarks turn Qt's event loop while they
    // wait for tasks.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Initialize has already taken out the flags it knows, so a mistyped flag is still in argv
    // here and ends the program with 1 before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
