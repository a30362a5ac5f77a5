// The transcript builder over a four-hour two-channel meeting-job result (50,000 utterances,
// about 8 MB of text, 40 speakers), next to the meeting-record calls it makes (the readable text,
// the introduced names and the validation), timed alone on the transcript it built.
#include "QuenmarNative/Meetings/MeetingProcessing.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Meetings/MeetingSpeakerIdentity.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>
#include <QStringList>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Measures building a transcript from generated recogniser results, and how much of that time goes
// to calls into other meeting code. A single Fixture, made on first use, holds the recording, one
// result per channel and the transcript built from them. BuildTranscript repeats the build from
// the same inputs, while MeetingRecordCallsAlone works on the finished transcript, so the
// difference between the two figures approximates the builder's own work.
constexpr int utterancesPerChannel = 25'000;
constexpr double seconds = 14'400;

// Adds random words until the joined text reaches 150 UTF-8 bytes, then a full stop. The longest
// word has 10 bytes, so a sentence takes 151 to 161. Bytes and characters differ here because the
// dash takes three bytes.
QString sentence(QRandomGenerator &random)
{
    static const QStringList words{
        u"budget"_s, u"the"_s, u"launch"_s, u"moves"_s, u"to"_s, u"Q3"_s, u"follow-up"_s, u"we"_s,
        u"agreed"_s, u"on"_s, u"2026-03-02"_s, u"ticket"_s, u"PRJ-4821"_s, u"needs"_s, u"review"_s, u"and"_s,
        u"14"_s, u"per"_s, u"cent"_s, u"of"_s, u"users"_s, u"–"_s, u"roughly"_s, u"4,200"_s, u"euros"_s,
        u"in"_s, u"re-test"_s, u"before"_s, u"Friday"_s, u"customer"_s, u"call"_s, u"at"_s, u"09:30"_s};
    QStringList out;
    while (out.join(u' ').toUtf8().size() < 150)
        out.append(words.at(random.bounded(words.size())));
    return out.join(u' ') + u'.';
}

struct Fixture
{
    MeetingRecording recording;
    QList<MeetingSourceResult> results;
    SavedTranscript built;

    Fixture()
    {
        // The fixed seed repeats the texts, speakers and start offsets in every run; the UUIDs
        // still differ.
        QRandomGenerator random(20261229);
        recording.id = QUuid::createUuid();
        recording.createdAt = Date::now();
        recording.duration = seconds;
        recording.maximumDurationSeconds = seconds;
        recording.state = MeetingRecordingState::recorded;
        recording.provider = MeetingTranscriptionProvider::online;
        for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
            MeetingRecordingSource source = MeetingRecordingSource::standard(channel);
            source.frameCount = qint64(seconds * 24000);
            recording.sources.append(source);
            MeetingSourceResult r;
            r.channel = channel;
            r.result.jobID = u"qn_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
            r.result.model = u"nova-3"_s;
            r.result.duration = seconds;
            QStringList texts;
            // Leaves 2 s free at the end: 14,398 / 25,000 gives a step of about 0.576 s, and the
            // last utterance ends by about 14,398.1 s, inside the recording.
            const double step = (seconds - 2) / utterancesPerChannel;
            for (int i = 0; i < utterancesPerChannel; ++i) {
                DiarizedUtterance u;
                u.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
                // Both channels draw from the same labels, 0 to 19, so a label identifies a voice
                // only together with its channel.
                u.speaker = QString::number(random.bounded(20));
                u.text = sentence(random);
                // The offset stays below 0.2 s, less than one step, so starts keep rising within a
                // channel, though neighbours can overlap slightly.
                u.start = i * step + random.bounded(0.2);
                u.duration = step * 0.8;
                u.speakerConfidence = 0.8;
                texts.append(u.text);
                r.result.utterances.append(std::move(u));
            }
            r.result.text = u"Four hours of talk."_s; // the result's own text stays within its limit
            results.append(std::move(r));
        }
        // Comes last, as the build needs both channels' results in place.
        built = MeetingTranscriptBuilder::build(recording, results);
    }
};

const Fixture &fixture()
{
    static const Fixture f;
    return f;
}

void BuildTranscript(benchmark::State &state)
{
    // Fetched before the loop, so generating the fixture is never timed.
    const Fixture &f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingTranscriptBuilder::build(f.recording, f.results));
    state.counters["segments"] = double(f.built.segments.size());
    state.counters["speakers"] = double(f.built.speakers.size());
}

// The floor: the meeting-record calls the build makes, alone on the same transcript.
void MeetingRecordCallsAlone(benchmark::State &state)
{
    const Fixture &f = fixture();
    // Copied once outside the loop, which keeps the copy out of the figure.
    SavedTranscript provisional = f.built;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MeetingSpeakerIdentity::introducedNames(provisional));
        benchmark::DoNotOptimize(MeetingNotesPolicy::readableText(f.built.segments, 500, true));
        MeetingNotesPolicy::validate(f.built);
    }
}

} // namespace

// Runs for at least three seconds, to average over more of these long iterations.
BENCHMARK(BuildTranscript)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(MeetingRecordCallsAlone)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
