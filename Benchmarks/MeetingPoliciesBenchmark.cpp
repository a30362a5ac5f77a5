// Runs the reading rules and the speaker-name suggestions over a generated two-source meeting of
// one and of four hours (about 10,000 words in 750 turns an hour), next to a plain pass over the
// same text that every rule has to make at least once. The ratio of the two lengths shows
// whether a rule grows faster than the transcript.
#include <QuenmarCore/History/DictationSummary.h>
#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>
#include <QuenmarCore/Meetings/SpeakerNameSuggestions.h>
#include <QuenmarCore/Support/TextUnits.h>

#include <benchmark/benchmark.h>

using namespace quenmar;

namespace {

constexpr int turnsPerHour = 750;

QUuid sequentialId(int n, int kind)
{
    return QUuid(uint(n), 0x5eed, 0x4a11, 0x9b, 0x00, 0xc0, 0xff, 0xee, 0x00, 0x00, uchar(kind));
}

// Spoken English as a recogniser writes it: sentence punctuation in most turns, and now and then
// a filler, a stutter or a cut-off word. The dense form has one of those in every other word.
QString spokenTurn(quint32 &state, bool dense)
{
    static const QStringList words = {
        QStringLiteral("the"), QStringLiteral("budget"), QStringLiteral("for"), QStringLiteral("next"),
        QStringLiteral("quarter"), QStringLiteral("is"), QStringLiteral("still"), QStringLiteral("open"),
        QStringLiteral("and"), QStringLiteral("we"), QStringLiteral("should"), QStringLiteral("check"),
        QStringLiteral("with"), QStringLiteral("finance"), QStringLiteral("before"), QStringLiteral("Friday"),
        QStringLiteral("i"), QStringLiteral("think"), QStringLiteral("that"), QStringLiteral("works"),
        QStringLiteral("you"), QStringLiteral("know"), QStringLiteral("it's"), QStringLiteral("fine,"),
        QStringLiteral("so"), QStringLiteral("really"), QStringLiteral("plan."), QStringLiteral("okay?"),
        QStringLiteral("café"), QStringLiteral("team"), QStringLiteral("numbers"), QStringLiteral("review"),
    };
    static const QStringList disfluencies = {
        QStringLiteral("um,"), QStringLiteral("uh"), QStringLiteral("I I"), QStringLiteral("wh- whole"),
        QStringLiteral("the the"), QStringLiteral("erm"), QStringLiteral("um"), QStringLiteral("so, so"),
    };
    QString text;
    const int count = 10 + int(state % 7); // about 13 words a turn
    for (int i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        if (i)
            text.append(u' ');
        const quint32 pick = (state >> 16) % 100;
        if (pick < (dense ? 50u : 4u))
            text.append(disfluencies[(state >> 8) % disfluencies.size()]);
        else
            text.append(words[(state >> 10) % words.size()]);
    }
    if ((state >> 8) % 3 != 0)
        text.append(u'.');
    return text;
}

// The microphone user and six voices on the meeting audio, turns alternating between sources.
SavedTranscript meeting(int hours, bool dense)
{
    SavedTranscript t;
    t.id = sequentialId(1, 0);
    t.mode = CaptureMode::meeting;
    t.speakers.append(MeetingSpeaker{sequentialId(0, 1), MeetingNotesPolicy::generatedSpeakerLabel(AudioChannel::microphone, u"A"),
                                     AudioChannel::microphone, {}, {}, {}});
    for (int v = 1; v <= 6; ++v)
        t.speakers.append(MeetingSpeaker{sequentialId(v, 1),
                                         MeetingNotesPolicy::generatedSpeakerLabel(AudioChannel::system, QString::number(v)),
                                         AudioChannel::system, {}, {}, {}});
    quint32 state = 42;
    const int turns = turnsPerHour * hours;
    t.segments.reserve(turns);
    for (int i = 0; i < turns; ++i) {
        TranscriptSegment s;
        s.id = sequentialId(i, 2);
        s.text = spokenTurn(state, dense);
        s.start = i * 4.8;
        s.duration = 4.5;
        const bool microphone = i % 2 == 0;
        s.channel = microphone ? AudioChannel::microphone : AudioChannel::system;
        s.speakerID = t.speakers.at(microphone ? 0 : 1 + (i / 2) % 6).id;
        t.segments.append(s);
    }
    return t;
}

const SavedTranscript &fixture(int hours, bool dense = false)
{
    static const SavedTranscript one = meeting(1, false);
    static const SavedTranscript four = meeting(4, false);
    static const SavedTranscript denseOne = meeting(1, true);
    static const SavedTranscript denseFour = meeting(4, true);
    if (dense)
        return hours == 1 ? denseOne : denseFour;
    return hours == 1 ? one : four;
}

// The least any rule does: read every turn's text once.
void BM_ReferenceScan(benchmark::State &state)
{
    const SavedTranscript &t = fixture(int(state.range(0)));
    for (auto _ : state) {
        qsizetype bytes = 0;
        for (const TranscriptSegment &s : t.segments)
            bytes += Text::utf8Length(s.text);
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_ReadableParagraphs(benchmark::State &state)
{
    const SavedTranscript &t = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingNotesPolicy::readableParagraphs(t.segments, MeetingNotesPolicy::readableParagraphLength, true));
}

void readingCleanup(benchmark::State &state, bool dense)
{
    const SavedTranscript &t = fixture(int(state.range(0)), dense);
    QStringList paragraphs;
    for (const auto &p : MeetingNotesPolicy::readableParagraphs(t.segments, MeetingNotesPolicy::readableParagraphLength, true))
        paragraphs.append(p.text);
    for (auto _ : state) {
        for (const QString &p : paragraphs)
            benchmark::DoNotOptimize(MeetingNotesPolicy::cleanForReading(p));
    }
}

void BM_ReadingCleanup(benchmark::State &state)
{
    readingCleanup(state, false);
}

// A filler, stutter or cut-off word in every other word: the slowest rules run on every paragraph.
void BM_ReadingCleanupDense(benchmark::State &state)
{
    readingCleanup(state, true);
}

void BM_ReadableBlocks(benchmark::State &state)
{
    const SavedTranscript &t = fixture(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingNotesPolicy::readableBlocks(t, true));
}

// Choosing whom to ask, applying one hint per voice and the source line of each suggestion.
void BM_SpeakerNameSuggestions(benchmark::State &state)
{
    const SavedTranscript &t = fixture(int(state.range(0)));
    QList<SpeakerNameHint> hints;
    for (int v = 1; v <= 6; ++v)
        hints.append({t.speakers.at(v).id, QStringLiteral("Person %1").arg(v), t.segments.at(2 * v - 1).id});
    for (auto _ : state) {
        SavedTranscript named = t;
        benchmark::DoNotOptimize(SpeakerNameSuggestions::eligible(named));
        benchmark::DoNotOptimize(SpeakerNameSuggestions::apply(hints, named));
        for (const MeetingSpeaker &speaker : named.speakers)
            benchmark::DoNotOptimize(SpeakerNameSuggestions::sourceLine(speaker, named));
    }
}

void hours(benchmark::internal::Benchmark *b)
{
    b->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_ReferenceScan)->Apply(hours);
BENCHMARK(BM_ReadableParagraphs)->Apply(hours);
BENCHMARK(BM_ReadingCleanup)->Apply(hours);
BENCHMARK(BM_ReadingCleanupDense)->Apply(hours);
BENCHMARK(BM_ReadableBlocks)->Apply(hours);
BENCHMARK(BM_SpeakerNameSuggestions)->Apply(hours);

BENCHMARK_MAIN();
