/*
 * Checks how a saved transcript is built from a meeting recording and the speech results of its
 * tracks. The helpers produce a recording with a microphone and a system track and a pair of
 * results that fit it; the tests then alter single parts. Some compare the finished transcript,
 * its order, speakers and identifiers, while others go through build(), which reduces the outcome
 * to a string: empty for accepted, the message for refused. The fixed identifiers and texts are
 * shared by several tests, so changing one can invalidate expected values elsewhere.
 */
#include "QuenmarNative/Meetings/MeetingProcessing.h"

#include "QuenmarCore/Support/Errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Compared in full, so a case that fails with some other message does not pass as the expected
// refusal.
const QString refusal =
    u"The meeting result is incomplete or does not match its saved recording. The original audio is preserved."_s;
// This and the microphone job go into the hash behind the expected segment identifier in the first
// test; changing either means computing that value again.
const QUuid recordingID = QUuid::fromString(u"6F1C3A9E-2B47-4D8A-9E15-7C0B3D2A4F61"_s);
const QString microphoneJob = u"qn_3f0a8b2c-5d1e-4f7a-9b6c-2e8d4a1f0c37"_s;
const QString systemJob = u"qn_9a4e6c1d-0b7f-4e2a-8d3c-5f1b9e7a2c60"_s;

// A finished online recording with two tracks, each as long as the recording.
MeetingRecording recording(double seconds = 600)
{
    MeetingRecording r;
    r.id = recordingID;
    r.createdAt = Date::fromUnixSeconds(1'767'000'000);
    r.duration = seconds;
    r.maximumDurationSeconds = 3600;
    r.state = MeetingRecordingState::recorded;
    r.provider = MeetingTranscriptionProvider::online;
    r.sources = {MeetingRecordingSource::standard(AudioChannel::microphone),
                 MeetingRecordingSource::standard(AudioChannel::system)};
    // A track's frame count decides whether a result is required for it: zero means silence. With
    // 24000 frames a second, the default 600 seconds give 14,400,000.
    for (MeetingRecordingSource &s : r.sources)
        s.frameCount = qint64(seconds * 24000);
    return r;
}

// A turn of 4.5 seconds with a speaker confidence of 0.92. Passing std::nullopt as the speaker
// gives a turn without a speaker code.
DiarizedUtterance utterance(const QString &id, double start, const QString &text, std::optional<QString> speaker = u"0"_s)
{
    return DiarizedUtterance{id, speaker, text, start, 4.5, 0.92};
}

// Builds a result that agrees with itself: the job belongs to the channel and the text is made
// from the utterances, so an empty list also gives an empty text.
MeetingSourceResult result(AudioChannel channel, QList<DiarizedUtterance> utterances, double seconds = 600)
{
    MeetingSourceResult r;
    r.channel = channel;
    r.result.jobID = channel == AudioChannel::microphone ? microphoneJob : systemJob;
    r.result.model = u"nova-3"_s;
    r.result.duration = seconds;
    // The texts are collected before the list is moved into the result below.
    QStringList texts;
    for (const DiarizedUtterance &u : utterances)
        texts.append(u.text);
    r.result.text = texts.join(u' ');
    r.result.utterances = std::move(utterances);
    return r;
}

// The system result comes first, so the expected order cannot simply come from the input. Both
// channels use utt-0001 and both have a turn at 12.25, which the tests on identifiers and equal
// starts need. Other tests rely on the positions: first() is the system track, last() and index 1
// the microphone.
QList<MeetingSourceResult> meeting()
{
    return {result(AudioChannel::system, {utterance(u"utt-0001"_s, 12.25, u"Revenue for Q3 was up 14 per cent."_s),
                                          utterance(u"utt-0002"_s, 30, u"The launch moves to 2026-03-02."_s, u"1"_s)}),
            result(AudioChannel::microphone,
                   {utterance(u"utt-0001"_s, 3.5, u"Let's start with the numbers."_s),
                    utterance(u"utt-0007"_s, 12.25, u"My name is Priya Raman, and I run the – finance team."_s)})};
}

// Returns an empty string when the build succeeds and the message when it is refused. Only
// NativeIssue is caught; another exception fails the test.
QString build(const MeetingRecording &r, const QList<MeetingSourceResult> &results)
{
    try {
        MeetingTranscriptBuilder::build(r, results);
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

} // namespace

// Every part is hashed behind its byte count, written as eight bytes with the highest first.
// Without the counts, "ab" and "c" would give the same input as "a" and "bc".
TEST(MeetingTranscriptBuilder, StableIdentifiersMatchTheRecipeComputedOutsideTheCode)
{
    // part() { printf '%016x' "$(printf '%s' "$1" | wc -c)" | xxd -r -p; printf '%s' "$1"; }
    // { part segment; part 6F1C3A9E-2B47-4D8A-9E15-7C0B3D2A4F61; part microphone;
    //   part qn_3f0a8b2c-5d1e-4f7a-9b6c-2e8d4a1f0c37; part utt-0001; } | sha256sum
    // gives f83b1483ac53aa80bcb507ce2fec83ec…; byte 6 (aa) becomes 8a and byte 8 (bc) stays bc.
    const QUuid expected = QUuid::fromString(u"f83b1483-ac53-8a80-bcb5-07ce2fec83ec"_s);
    // The changed bytes mark the hash as a UUID: (aa & 0f) | 80 gives 8a, for version 8, and (bc &
    // 3f) | 80 is bc again, because its top bits already are the variant's 10.
    const SavedTranscript built = MeetingTranscriptBuilder::build(recording(), meeting());
    ASSERT_EQ(built.segments.size(), 4);
    EXPECT_EQ(built.segments.first().id, expected);
    EXPECT_EQ(built.segments.first().text, u"Let's start with the numbers."_s);
    // Whole transcripts are compared, so nothing that takes part in the comparison may depend on
    // the clock or on chance.
    EXPECT_EQ(MeetingTranscriptBuilder::build(recording(), meeting()), built) << "a rebuild gave other identifiers";
    EXPECT_EQ(built.id, recordingID);
    EXPECT_EQ(built.createdAt, recording().createdAt);
}

TEST(MeetingTranscriptBuilder, OrdersTurnsAndSpeakersAndNamesThoseWhoIntroduceThemselves)
{
    const SavedTranscript built = MeetingTranscriptBuilder::build(recording(), meeting());
    EXPECT_EQ(built.title, u"Meeting notes"_s);
    EXPECT_EQ(built.delivery, u"Saved meeting transcript"_s);
    EXPECT_EQ(built.mode, CaptureMode::meeting);
    EXPECT_FALSE(built.imported);
    EXPECT_EQ(built.sourceRevision, 0);
    QList<std::pair<double, AudioChannel>> order;
    for (const TranscriptSegment &s : built.segments)
        order.append({s.start, *s.channel});
    // The two turns at 12.25 tie on time, so the channel has to decide between them.
    const QList<std::pair<double, AudioChannel>> expected{{3.5, AudioChannel::microphone},
                                                          {12.25, AudioChannel::microphone},
                                                          {12.25, AudioChannel::system},
                                                          {30, AudioChannel::system}};
    EXPECT_EQ(order, expected) << "equal starts must put the microphone first";
    // The same utterance id on both channels stays two turns.
    EXPECT_NE(built.segments[0].id, built.segments[2].id);
    // The same code on two channels is two people.
    ASSERT_EQ(built.speakers.size(), 3);
    // Speakers are listed as they first appear in the sorted turns: the microphone's 0, then the
    // system's 0 at 12.25 and its 1 at 30.
    EXPECT_EQ(built.speakers[0].channel, AudioChannel::microphone);
    // The label is taken from the speaker's second turn, yet it applies to the speaker as a whole.
    // Those who give no name are labelled by channel and code.
    EXPECT_EQ(built.speakers[0].label, u"Priya Raman"_s);
    EXPECT_EQ(built.speakers[1].label, u"Meeting audio · Speaker 0"_s);
    EXPECT_EQ(built.speakers[2].label, u"Meeting audio · Speaker 1"_s);
    // One turn to a line in sorted order, without speaker labels.
    EXPECT_EQ(built.rawText, u"Let's start with the numbers.\nMy name is Priya Raman, and I run the – finance "
                             u"team.\nRevenue for Q3 was up 14 per cent.\nThe launch moves to 2026-03-02."_s);
    EXPECT_FALSE(built.text.isEmpty());
}

TEST(MeetingTranscriptBuilder, SilenceAndOneSourceBuildWithoutResults)
{
    // With no frames in either track, an empty list of results is complete and gives an empty
    // transcript, not a refusal.
    MeetingRecording quiet = recording();
    for (MeetingRecordingSource &s : quiet.sources)
        s.frameCount = 0;
    const SavedTranscript built = MeetingTranscriptBuilder::build(quiet, {});
    EXPECT_TRUE(built.segments.isEmpty());
    EXPECT_TRUE(built.speakers.isEmpty());
    EXPECT_EQ(built.title, u"Meeting · no speech detected"_s);
    EXPECT_EQ(built.delivery, u"No speech detected"_s);
    EXPECT_EQ(built.text, QString());
    EXPECT_EQ(built.rawText, QString());

    MeetingRecording imported = recording();
    // Only the microphone track remains, so its result alone is enough, and the transcript of this
    // one-track recording is expected to be marked as imported.
    imported.sources.removeLast();
    EXPECT_TRUE(MeetingTranscriptBuilder::build(imported, {meeting().last()}).imported);
}

TEST(MeetingTranscriptBuilder, RefusesEveryResultThatDoesNotFitItsRecording)
{
    using Results = QList<MeetingSourceResult>;
    // Applies one change to the microphone result of a fresh meeting and leaves the system result
    // as it was, so a refusal can be traced to that change.
    const auto mic = [](auto change) {
        Results r = meeting();
        change(r[1].result);
        return r;
    };
    // Gives every turn a speaker code of its own. The system track has audio and therefore still
    // needs a result, even an empty one. With 129 speakers the last turn ends at 132.5 seconds, so
    // the track's length plays no part.
    const auto withSpeakers = [](int count) {
        QList<DiarizedUtterance> list;
        for (int i = 0; i < count; ++i)
            list.append(utterance(u"u-"_s + QString::number(i), i, u"Turn "_s + QString::number(i), QString::number(i)));
        return Results{result(AudioChannel::microphone, list), result(AudioChannel::system, {})};
    };
    // One byte for each letter in UTF-8, so this is exactly 1,000,000 bytes.
    const QString big(1'000'000, u'a');
    // The recording and the results come from functions, so each case starts from fresh values.
    struct Case
    {
        const char *name;
        std::function<MeetingRecording()> recording;
        std::function<Results()> results;
        bool accepted;
    };
    const auto plain = [] { return recording(); };
    // Limits are tested from both sides where the accepted flag differs between neighbours. A turn
    // of 4.5 seconds starting at 596.5 ends at 601, one second after the 600-second track, and is
    // accepted; starting at 596.51 it ends at 601.01 and is refused. In the same way 128 speakers
    // pass and 129 do not.
    const QList<Case> cases{
        {"still recording",
         [] {
             MeetingRecording r = recording();
             r.state = MeetingRecordingState::recording;
             return r;
         },
         meeting, false},
        {"no result for a track with audio", plain, [] { return Results{meeting().first()}; }, false},
        {"a result for a silent track",
         [] {
             MeetingRecording r = recording();
             // Index 1 is the system track, which now counts as silent although meeting() still
             // brings a result for it.
             r.sources[1].frameCount = 0;
             return r;
         },
         meeting, false},
        {"the same channel twice", plain, [] { return Results{meeting().last(), meeting().last()}; }, false},
        {"a foreign job", [] {
             MeetingRecording r = recording();
             r.sources[0].providerJobID = u"qn_00000000-0000-4000-8000-000000000000"_s;
             return r;
         },
         meeting, false},
        {"the saved job", [] {
             MeetingRecording r = recording();
             r.sources[0].providerJobID = microphoneJob;
             return r;
         },
         meeting, true},
        {"a non-ASCII utterance id", plain, [&] { return mic([](DiarizationResult &d) { d.utterances[0].id = u"tür"_s; }); },
         false},
        {"a duplicate utterance id", plain,
         [&] { return mic([](DiarizationResult &d) { d.utterances[1].id = d.utterances[0].id; }); }, false},
        {"a NaN start", plain,
         [&] { return mic([](DiarizationResult &d) { d.utterances[0].start = std::nan(""); }); }, false},
        {"ending exactly one second after the track", plain,
         [&] { return mic([](DiarizationResult &d) { d.utterances[0].start = 601 - d.utterances[0].duration; }); },
         true},
        {"ending past the track and a second", plain,
         [&] { return mic([](DiarizationResult &d) { d.utterances[0].start = 601.01 - d.utterances[0].duration; }); },
         false},
        {"words without utterances", plain, [&] { return mic([](DiarizationResult &d) { d.utterances.clear(); }); },
         false},
        {"utterances without words", plain, [&] { return mic([](DiarizationResult &d) { d.text = u" \n"_s; }); }, false},
        {"a blank utterance", plain, [&] { return mic([](DiarizationResult &d) { d.utterances[0].text = u"\t"_s; }); },
         false},
        {"a confidence above one", plain,
         [&] { return mic([](DiarizationResult &d) { d.utterances[0].speakerConfidence = 1.5; }); }, false},
        {"a speaker code of 41 characters", plain,
         [&] { return mic([](DiarizationResult &d) { d.utterances[0].speaker = QString(41, u'a'); }); }, false},
        {"128 speakers", plain, [&] { return withSpeakers(128); }, true},
        {"129 speakers", plain, [&] { return withSpeakers(129); }, false},
        {"8,000,001 text bytes in all", plain,
         [&] {
             // Eight turns of 1,000,000 bytes and one of a single byte make 8,000,001. They are
             // split over both channels, five turns and four, so the total has to be counted
             // across the results.
             QList<DiarizedUtterance> list;
             for (int i = 0; i < 8; ++i)
                 list.append(utterance(u"u-"_s + QString::number(i), i * 10, big));
             list.append(utterance(u"u-last"_s, 100, u"x"_s));
             // Each result's own text stays small: only the utterances' total is over.
             Results results{result(AudioChannel::microphone, list.mid(0, 4) + QList{list.last()}),
                             result(AudioChannel::system, list.mid(4, 4))};
             for (MeetingSourceResult &each : results)
                 each.result.text = u"Four long turns."_s;
             return results;
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name is in the trace, so a mismatch tells which row failed.
        EXPECT_EQ(build(c.recording(), c.results()), c.accepted ? QString() : refusal);
    }
}

TEST(MeetingTranscriptBuilder, CountsUtterancesAndSegmentsToTheirLimits)
{
    // The turns carry no speaker code, which keeps the limit on speakers out of this test. At
    // steps of 0.07 seconds the last of 50,001 starts at 3500 and ends at 3504.5, inside the
    // 3600-second track, and the texts add up to only 100,002 bytes. The number of turns is thus
    // what decides.
    const auto many = [](int count) {
        QList<DiarizedUtterance> list;
        list.reserve(count);
        for (int i = 0; i < count; ++i)
            list.append(utterance(u"u-"_s + QString::number(i), i * 0.07, u"ok"_s, std::nullopt));
        return list;
    };
    MeetingRecording r = recording(3600);
    r.maximumDurationSeconds = 3600;
    // Without the system track the single microphone result is complete.
    r.sources.removeLast();
    EXPECT_EQ(build(r, {result(AudioChannel::microphone, many(50'000), 3600)}), QString());
    // One turn more than the accepted 50,000 is refused as a whole; the list is not cut to fit.
    EXPECT_EQ(build(r, {result(AudioChannel::microphone, many(50'001), 3600)}), refusal);
}
