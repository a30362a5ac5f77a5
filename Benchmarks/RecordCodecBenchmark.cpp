// Encodes and decodes a full history (500 saved transcripts, about 45 MB of text) through the
// record codecs and the one JSON writer, in memory. Reports milliseconds per megabyte of JSON.
#include <TestSupport/RecordFixtures.h>

#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <benchmark/benchmark.h>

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
        QStringLiteral("the"), QStringLiteral("next"), QStringLiteral("meeting"), QStringLiteral("with"),
        QStringLiteral("the"), QStringLiteral("whole"), QStringLiteral("team"), QStringLiteral("in"),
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

QUuid sequentialId(int n)
{
    return QUuid(uint(n), 0x5eed, 0x4a11, 0x9b, 0x00, 0xc0, 0xff, 0xee, 0x00, 0x00, 0x01);
}

// Nine dictations in ten, one meeting with many segments; about 90,000 characters of text each.
QList<SavedTranscript> history()
{
    QList<SavedTranscript> list;
    list.reserve(historySize);
    for (int i = 0; i < historySize; ++i) {
        SavedTranscript t = i % 10 == 0 ? RecordFixtures::meetingTranscript() : RecordFixtures::dictationTranscript();
        t.id = sequentialId(i);
        t.createdAt = Date{789900000.0 + i * 3600.25};
        if (t.mode == CaptureMode::meeting) {
            const TranscriptSegment model = t.segments.front();
            t.segments.clear();
            for (int s = 0; s < 300; ++s) {
                TranscriptSegment segment = model;
                segment.id = sequentialId(100000 + i * 1000 + s);
                segment.text = prose(i * 1000 + s, 100);
                segment.start = s * 4.5;
                segment.formatting.reset();
                t.segments.append(segment);
            }
            t.text = prose(i, 30000);
            t.rawText = prose(i + 1, 30000);
            t.notesFormatting.reset();
        } else {
            t.text = QStringLiteral("Summary: ") + prose(i, 45000);
            t.rawText = prose(i + 7, 45000);
            t.title = t.text.left(70);
            t.formatting = TextFormatting{{{0, 8, true, false, false, 0}}};
            t.dictationSummary->sourceTextHash = DictationSummary::digest(t.text);
            t.learningBaseline.reset();
        }
        list.append(t);
    }
    return list;
}

const QList<SavedTranscript> &sharedHistory()
{
    static const QList<SavedTranscript> list = history();
    return list;
}

const QByteArray &sharedDocument()
{
    static const QByteArray bytes = JsonWriter::write(Json::encode(sharedHistory()));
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

void BM_EncodeHistory(benchmark::State &state)
{
    const QList<SavedTranscript> &list = sharedHistory();
    qsizetype size = 0;
    for (auto _ : state) {
        const QByteArray bytes = JsonWriter::write(Json::encode(list));
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.constData());
    }
    reportPerMegabyte(state, size);
}

void BM_DecodeHistory(benchmark::State &state)
{
    const QByteArray &bytes = sharedDocument();
    for (auto _ : state) {
        const QList<SavedTranscript> list = Json::decode<QList<SavedTranscript>>(Json::parse(bytes));
        if (list.size() != historySize)
            state.SkipWithError("the history did not decode whole");
        benchmark::DoNotOptimize(list.constData());
    }
    reportPerMegabyte(state, bytes.size());
}

// The JSON text alone, without the record codecs.
void BM_ParseHistory(benchmark::State &state)
{
    const QByteArray &bytes = sharedDocument();
    for (auto _ : state) {
        const QJsonValue value = Json::parse(bytes);
        benchmark::DoNotOptimize(value);
    }
    reportPerMegabyte(state, bytes.size());
}

} // namespace

BENCHMARK(BM_ParseHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EncodeHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeHistory)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
