// Encodes and decodes a full history (500 saved transcripts, about 45 MB of text) through the
// record codecs, in memory, in two shapes: the stress shape, where every tenth record is a meeting
// of 300 segments, and the realistic one, long texts with few segments. Beside them, the floors:
// the page-cache read of the same file into one buffer kept between reads (as `cat` reads), simdjson
// parsing the same bytes, and simdjson with every text made a QString; and the first load of the
// file in a fresh process. Identifiers are random version-4 UUIDs. Reports milliseconds per
// megabyte of JSON.
#include "LargeStoreFixture.h"
#include "StoreFloor.h"

#include <TestSupport/RecordFixtures.h>

#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdio>
#include <cstring>

using namespace quenmar;

namespace {

constexpr int historySize = 500;

// Dictated-looking English: mostly plain words, with a typographic apostrophe, an accent, a
// slash, a quotation, a line break or an emoji now and then, as real dictation has them.
QString prose(int seed, qsizetype units)
{
    static const QStringList words = {
        QStringLiteral("the"), QStringLiteral("release"), QStringLiteral("draft"), QStringLiteral("is"),
        QStringLiteral("ready"), QStringLiteral("for"), QStringLiteral("review"), QStringLiteral("on"),
        QStringLiteral("Friday,"), QStringLiteral("and"), QStringLiteral("we"), QStringLiteral("should"),
        QStringLiteral("check"), QStringLiteral("the"), QStringLiteral("numbers"), QStringLiteral("before"),
        QStringLiteral("sending"), QStringLiteral("it"), QStringLiteral("to"), QStringLiteral("finance."),
        QStringLiteral("Then"), QStringLiteral("we"), QStringLiteral("can"), QStringLiteral("plan"),
        QStringLiteral("2-0"), QStringLiteral("next"), QStringLiteral("meeting"), QStringLiteral("-0.5"),
        QStringLiteral("14:30"), QStringLiteral("whole"), QStringLiteral("team"), QStringLiteral("Q3-2026"),
        QStringLiteral("it’s"), QStringLiteral("café"), QStringLiteral("and/or"), QStringLiteral("\"budget\""),
    };
    QString text;
    text.reserve(units + 16);
    quint32 state = quint32(seed) * 2654435761u + 1;
    while (text.size() < units) {
        state = state * 1664525u + 1013904223u;
        const quint32 pick = (state >> 16) % 100;
        // Four words in a hundred carry a character that needs an escape or more than one byte.
        text.append(pick < 96 ? words[pick % 32] : words[32 + pick % 4]);
        if ((state >> 8) % 500 == 0)
            text.append(QStringLiteral(" \U0001F44D"));
        text.append((state >> 4) % 40 == 0 ? u'\n' : u' ');
    }
    return text;
}

enum Shape { stress, realistic };

// Nine dictations in ten, one meeting; about 90,000 characters of text each. In the stress shape a
// meeting has 300 short segments, in the realistic one a dictation and a meeting have one to three.
QList<SavedTranscript> history(Shape shape)
{
    QList<SavedTranscript> list;
    list.reserve(historySize);
    for (int i = 0; i < historySize; ++i) {
        SavedTranscript t = i % 10 == 0 ? RecordFixtures::meetingTranscript() : RecordFixtures::dictationTranscript();
        t.id = LargeStore::randomUuid(quint64(i));
        t.createdAt = Date{789900000.0 + i * 3600.25};
        if (t.mode == CaptureMode::meeting) {
            const TranscriptSegment model = t.segments.front();
            t.segments.clear();
            for (int s = 0; s < (shape == stress ? 300 : 3); ++s) {
                TranscriptSegment segment = model;
                segment.id = LargeStore::randomUuid(quint64(100000 + i * 1000 + s));
                segment.text = prose(i * 1000 + s, shape == stress ? 100 : 10000);
                segment.start = s * 4.5;
                segment.formatting.reset();
                t.segments.append(segment);
            }
            t.text = prose(i, 30000);
            t.rawText = prose(i + 1, 30000);
            t.notesFormatting.reset();
        } else {
            const qsizetype length = shape == stress ? 45000 : 30000;
            t.text = QStringLiteral("Summary: ") + prose(i, length);
            t.rawText = prose(i + 7, length);
            t.title = t.text.left(70);
            t.formatting = TextFormatting{{{0, 8, true, false, false, 0}}};
            t.dictationSummary->sourceTextHash = DictationSummary::digest(t.text);
            t.learningBaseline.reset();
            if (shape == realistic)
                t.segments.front().text = t.rawText;
        }
        list.append(t);
    }
    return list;
}

const QList<SavedTranscript> &sharedHistory(Shape shape)
{
    static const QList<SavedTranscript> lists[] = {history(stress), history(realistic)};
    return lists[shape];
}

const QByteArray &sharedDocument(Shape shape)
{
    static const QByteArray documents[] = {Json::write(sharedHistory(stress)), Json::write(sharedHistory(realistic))};
    return documents[shape];
}

// The document as the store file, written once per run.
QString sharedFile(Shape shape)
{
    static QTemporaryDir folder;
    const QString path = folder.filePath(shape == stress ? QStringLiteral("stress.json") : QStringLiteral("realistic.json"));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(sharedDocument(shape)) != sharedDocument(shape).size())
            std::abort();
    }
    return path;
}

// The whole file into a buffer with the reader's padding, as the store reads it.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes;
    bytes.reserve(file.size() + Json::readPadding);
    bytes.resize(file.size());
    if (file.read(bytes.data(), bytes.size()) != bytes.size())
        return {};
    return bytes;
}

void reportPerMegabyte(benchmark::State &state, qsizetype bytes)
{
    const double megabytes = double(bytes) / 1e6;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.counters["MB"] = megabytes;
    // Time per iteration divided by megabytes (shown in seconds with an SI prefix: 5m is 5 ms).
    state.counters["time_per_MB"] =
        benchmark::Counter(megabytes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The floor: the file's bytes from the page cache into a buffer that stays allocated between reads.
void BM_ReadFile(benchmark::State &state)
{
    const QString path = sharedFile(Shape(state.range(0)));
    const qsizetype size = sharedDocument(Shape(state.range(0))).size();
    QByteArray buffer(size + Json::readPadding, Qt::Uninitialized);
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.read(buffer.data(), size) != size) {
            state.SkipWithError("the file could not be read");
            return;
        }
        benchmark::DoNotOptimize(buffer.constData());
    }
    reportPerMegabyte(state, size);
}

// The floor of parsing: simdjson's own document of the same bytes.
void BM_SimdjsonParse(benchmark::State &state)
{
    QByteArray bytes = sharedDocument(Shape(state.range(0)));
    bytes.reserve(bytes.size() + Json::readPadding);
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        if (parser.parse(bytes.constData(), size_t(bytes.size()), false).get(root)) {
            state.SkipWithError("simdjson refused the document");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    reportPerMegabyte(state, bytes.size());
}

// The floor of decoding: simdjson's document with every key and text made a QString.
void BM_SimdjsonParseAndTexts(benchmark::State &state)
{
    const QByteArray &bytes = sharedDocument(Shape(state.range(0)));
    for (auto _ : state) {
        if (StoreFloor::parseAndConvertStrings(bytes) == 0) {
            state.SkipWithError("simdjson refused the document");
            return;
        }
    }
    reportPerMegabyte(state, bytes.size());
}

void BM_EncodeHistory(benchmark::State &state)
{
    const QList<SavedTranscript> &list = sharedHistory(Shape(state.range(0)));
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = Json::write(list);
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    reportPerMegabyte(state, size);
}

// Parse and decode: the bytes in memory to the records.
void BM_DecodeHistory(benchmark::State &state)
{
    const QByteArray &bytes = sharedDocument(Shape(state.range(0)));
    for (auto _ : state) {
        const QList<SavedTranscript> list = Json::decode<QList<SavedTranscript>>(bytes);
        if (list.size() != historySize)
            state.SkipWithError("the history did not decode whole");
        benchmark::DoNotOptimize(list.constData());
    }
    reportPerMegabyte(state, bytes.size());
}

// The JSON text alone, without the record codecs.
void BM_ParseHistory(benchmark::State &state)
{
    const QByteArray &bytes = sharedDocument(Shape(state.range(0)));
    for (auto _ : state) {
        const Json::Document document = Json::parse(bytes);
        benchmark::DoNotOptimize(&document.root());
    }
    reportPerMegabyte(state, bytes.size());
}

// Reading the file and decoding it in a new process, whose allocator and parser start cold; the
// time is the child's own, from opening the file to the last record.
void BM_FirstLoad(benchmark::State &state)
{
    const QString path = sharedFile(Shape(state.range(0)));
    for (auto _ : state) {
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--first-load"), path});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the first load failed");
            break;
        }
        state.SetIterationTime(child.readAllStandardOutput().trimmed().toDouble() / 1e9);
    }
    reportPerMegabyte(state, sharedDocument(Shape(state.range(0))).size());
}

int firstLoad(const char *path)
{
    QElapsedTimer timer;
    timer.start();
    const QByteArray bytes = readFile(QString::fromLocal8Bit(path));
    const QList<SavedTranscript> list = Json::decode<QList<SavedTranscript>>(bytes);
    const qint64 elapsed = timer.nsecsElapsed();
    if (list.size() != historySize)
        return 1;
    std::printf("%lld\n", static_cast<long long>(elapsed));
    return 0;
}

} // namespace

// Argument 0 is the stress shape, 1 the realistic one.
BENCHMARK(BM_ReadFile)->Arg(stress)->Arg(realistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonParse)->Arg(stress)->Arg(realistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ParseHistory)->Arg(stress)->Arg(realistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SimdjsonParseAndTexts)->Arg(stress)->Arg(realistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeHistory)->Arg(stress)->Arg(realistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeHistory)->Arg(stress)->Arg(realistic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FirstLoad)->Arg(stress)->Arg(realistic)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--first-load") == 0)
        return firstLoad(argv[2]);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
