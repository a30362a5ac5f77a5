/*
 * Checks the rules that end or hand over a recording, driven purely by times passed in, with no
 * real clock. The endpoint policy and the hands-free policy are fed sound levels and speech times,
 * then asked at a given moment whether to stop and why. Handover is a plain function of three
 * numbers. Invalid readings such as NaN or negative times must leave the outcome untouched.
 */
#include "QuenmarCore/TextRules/SessionPolicy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;

namespace {
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
} // namespace

TEST(EndpointPolicy, lengthLimits)
{
    // Dictation ends at 1200 s and a meeting at 7200 s. For dictation the limit holds even with
    // the second argument true, which elsewhere holds back the no-speech ending.
    const EndpointPolicy dictation(CaptureMode::dictation, 1);
    EXPECT_EQ(dictation.reason(1200, true), EndpointReason::duration);
    EXPECT_EQ(dictation.reason(1199.9, true), std::nullopt);
    EndpointPolicy meeting(CaptureMode::meeting, 1);
    meeting.observeAudio(0, 7199);
    EXPECT_EQ(meeting.reason(7199, false), std::nullopt);
    EXPECT_EQ(meeting.reason(7200, false), EndpointReason::duration);
    EXPECT_EQ(meeting.reason(notANumber, false), std::nullopt);
}

TEST(EndpointPolicy, noSpeechAndSilence)
{
    EndpointPolicy quiet(CaptureMode::dictation, 1);
    // Loud sound at 19 s does not count as speech, so the no-speech ending still comes at 20 s.
    quiet.observeAudio(0.5, 19);
    EXPECT_EQ(quiet.reason(19.9, false), std::nullopt);
    EXPECT_EQ(quiet.reason(20, false), EndpointReason::noSpeech);
    EXPECT_EQ(quiet.reason(20, true), std::nullopt);

    EndpointPolicy p(CaptureMode::dictation, 1);
    p.recognizedSpeech(3);
    p.observeAudio(0.5, 2);
    p.observeAudio(0.001, 4.2);
    p.observeAudio(0.5, 4.0); // out of order: ignored
    p.observeAudio(notANumber, 4.3);
    p.observeAudio(0.5, -1);
    // Speech at 3 is the last activity, so 1.5 s have passed and the 1 s setting is met. Had the
    // late reading for 4.0 been accepted, only 0.5 s would have passed. The newest audio must also
    // be recent, or missing audio would pass for silence.
    EXPECT_EQ(p.reason(4.5, false), EndpointReason::silence);
    EXPECT_EQ(p.reason(4.8, false), std::nullopt) << "audio 0.6 s stale";
    EXPECT_EQ(p.reason(4.1, false), std::nullopt) << "latest audio after the asked time";

    EndpointPolicy loud(CaptureMode::dictation, 1);
    loud.recognizedSpeech(3);
    loud.observeAudio(0.003, 4.0); // exactly the threshold counts as sound
    loud.observeAudio(0.0, 4.2);
    // Without the sound at 4.0 the gap since speech would be 1.3 s and would end the dictation;
    // with it the gap is 0.3 s.
    EXPECT_EQ(loud.reason(4.3, false), std::nullopt);
}

TEST(EndpointPolicy, silenceSetting)
{
    // Negative settings clamp to 0, which turns the silence ending off, while values that are not
    // finite fall back to 1 s.
    EXPECT_EQ(EndpointPolicy(CaptureMode::dictation, -2).silenceSeconds(), 0);
    EXPECT_EQ(EndpointPolicy(CaptureMode::dictation, infinity).silenceSeconds(), 1);
    EXPECT_EQ(EndpointPolicy(CaptureMode::dictation, notANumber).silenceSeconds(), 1);
    EndpointPolicy off(CaptureMode::dictation, 0);
    off.recognizedSpeech(1);
    off.observeAudio(0, 100);
    EXPECT_EQ(off.reason(100, false), std::nullopt);
}

TEST(HandsFreePolicy, lateWordsDoNotExtendTheRecording)
{
    HandsFreePolicy p(HandsFreePolicy::defaultSilenceSeconds);
    p.observeSound(0.5, 7.9);
    // These words arrive 2.1 s after the last sound and do not move the clock, yet they still
    // count as heard, so the ending is finish and not cancel. Below, a gap of 1 s does move it,
    // giving 10 + 300 = 310.
    p.recognizedWords(10);
    EXPECT_TRUE(p.heardWords());
    EXPECT_EQ(p.end(299.9), std::nullopt);
    EXPECT_EQ(p.end(300), HandsFreePolicy::End::finish);

    HandsFreePolicy spoken(300);
    spoken.observeSound(0.5, 9);
    spoken.recognizedWords(10);
    EXPECT_EQ(spoken.end(309), std::nullopt);
    EXPECT_EQ(spoken.end(310), HandsFreePolicy::End::finish);

    HandsFreePolicy silent(300);
    silent.observeSound(0.5, 100); // loud sound alone is no activity
    EXPECT_EQ(silent.end(300), HandsFreePolicy::End::cancel);
    EXPECT_EQ(silent.end(notANumber), std::nullopt);
}

TEST(HandsFreePolicy, equality)
{
    EXPECT_EQ(HandsFreePolicy(300), HandsFreePolicy(300));
    EXPECT_FALSE(HandsFreePolicy(notANumber) == HandsFreePolicy(notANumber));
    HandsFreePolicy ignored(300);
    ignored.observeSound(notANumber, 1);
    ignored.observeSound(0.002, 1);
    ignored.recognizedWords(-1);
    // NaN sound, sound at 0.002 and words at a negative time must change no state, which equality
    // with a fresh policy proves.
    EXPECT_EQ(ignored, HandsFreePolicy(300));
}

TEST(SegmentHandover, due)
{
    // From 300 in the first argument, a handover also needs at least 0.7 in the third. A value of
    // 900 in either of the first two forces it, even when the third is 0.
    EXPECT_FALSE(SegmentHandover::due(299, 10, 5));
    EXPECT_TRUE(SegmentHandover::due(300, 10, 0.7));
    EXPECT_FALSE(SegmentHandover::due(300, 10, 0.69));
    EXPECT_TRUE(SegmentHandover::due(100, 900, 0));
    EXPECT_TRUE(SegmentHandover::due(900, 0, 0));
}
