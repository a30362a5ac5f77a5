/*
 * Feeds sound levels and word reports for the microphone and meeting-audio channels into
 * MeetingAudioHealth and checks the level, activity, warning and closing note it derives. The time
 * is passed in as seconds with each call, so no real clock is involved and limits can be hit
 * exactly. State builds up from call to call within a test, which makes the order of observe,
 * recognized and resume part of what is tested.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingAudioHealth.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;
using Activity = MeetingAudioHealth::Activity;

TEST(MeetingAudioHealth, LevelsIgnoreBadReportsAndCap)
{
    MeetingAudioHealth health;
    for (double bad : {-0.1, double(NAN), double(INFINITY)})
        health.observe(bad, mic, 1);
    // Negative, NaN and infinite levels do not count as frames, so the channel is still waiting
    // for its first one.
    EXPECT_EQ(health.activity(mic, 1, true), Activity::waiting);
    health.observe(3, mic, 2);
    // The reported 3 is capped at 1.0.
    EXPECT_EQ(health.level(mic, 2), 1.0);
    health.observe(0.5, mic, 1.5); // before the last frame
    // The late report is dropped rather than replacing the level: half a second after the frame at
    // 2, the capped value still stands.
    EXPECT_EQ(health.level(mic, 2.5), 1.0);
    EXPECT_EQ(health.level(mic, 3.5), 0.0); // 1.5 s after the last frame
    health.observe(0, mic, 4);              // a frame without sound
    EXPECT_EQ(health.activity(mic, 4, true), Activity::quiet);
    // The channels are kept apart; nothing was reported for this one, so its level is zero.
    EXPECT_EQ(health.level(room, 4), 0.0);
    EXPECT_EQ(title(Activity::quiet), u"Quiet"_s);
}

TEST(MeetingAudioHealth, SoundStretchRestartsAfterFiveSecondsOfSilence)
{
    MeetingAudioHealth health;
    // These faint frames keep the channel supplied without counting as clear sound.
    for (double t = 0; t <= 9; t += 1)
        health.observe(0.001, room, t);
    health.observe(0.01, room, 10); // starts the stretch at 10
    health.observe(0.01, room, 13); // 3 s later: same stretch
    health.observe(0.01, room, 19.5); // 6.5 s after the last sound: a new stretch
    for (double t = 20; t <= 64; t += 1)
        health.observe(0.01, room, t);
    // The stretch began at 19.5, so 64 is half a second short of the 45 s limit. Had it still
    // counted from 10, it would be 54 s old and already delayed.
    EXPECT_EQ(health.activity(room, 64, true), Activity::audio);    // 44.5 s into the stretch
    EXPECT_EQ(health.activity(room, 64.5, true), Activity::delayed); // 45 s
}

TEST(MeetingAudioHealth, LiveSoundWithoutWordsWarnsUntilWordsArrive)
{
    MeetingAudioHealth health;
    // Both channels get the same sound, but words are reported for the meeting audio alone, so the
    // results below differ only because of the words.
    for (double t = 0; t <= 45; t += 1) {
        health.observe(0.2, mic, t);
        health.observe(0.2, room, t);
        health.recognized(room, t);
    }
    EXPECT_EQ(health.activity(mic, 44, true), Activity::audio);
    // The limit is inclusive: sound since 0 with no words turns into delayed at exactly 45 s.
    EXPECT_EQ(health.activity(mic, 45, true), Activity::delayed);
    // With the last argument false, missing words are not held against the channel, and the
    // warning below disappears too.
    EXPECT_EQ(health.activity(mic, 45, false), Activity::audio);
    EXPECT_EQ(health.activity(room, 45, true), Activity::audio);
    EXPECT_EQ(health.warning(45, true), u"Microphone: audio received, but no recent words. Check your audio sources. Recording continues."_s);
    EXPECT_EQ(health.warning(45, false), std::nullopt);
    // Stale sound is no warning: 6 s after the last sound.
    EXPECT_EQ(health.activity(mic, 51, true), Activity::quiet);

    health.recognized(mic, 46);
    // The last sound is 1 s old here, so audio is reported in spite of the new words; at 48 it is
    // 3 s old and words takes over.
    EXPECT_EQ(health.activity(mic, 46, true), Activity::audio);
    EXPECT_EQ(health.activity(mic, 48, true), Activity::words);
    health.observe(0.2, mic, 50); // a new stretch starts with the next sound
    // Without a frame since 50, the channel has been silent for 44 s and counts as missing, not
    // merely quiet.
    EXPECT_EQ(health.activity(mic, 94, true), Activity::missing);
    health.observe(0.2, mic, 94);
    // The gap of 44 s starts a new stretch, so old words do not make this delayed.
    EXPECT_EQ(health.activity(mic, 94, true), Activity::audio);
}

TEST(MeetingAudioHealth, SilentStartAndPausesCountMissingFromTheActiveStretch)
{
    MeetingAudioHealth health;
    EXPECT_EQ(health.activity(mic, 19.9, true), Activity::waiting);
    EXPECT_EQ(health.warning(19.9, true), std::nullopt);
    // A channel that has never delivered a frame goes from waiting to missing at exactly 20 s.
    EXPECT_EQ(health.activity(mic, 20, true), Activity::missing);
    // Unlike delayed words, missing audio is warned about even when the last argument is false.
    // Both channels are named, the microphone first.
    EXPECT_EQ(health.warning(20, false),
              u"Microphone: no audio received. Meeting audio: no audio received. Check your audio sources. Recording continues."_s);

    health.observe(0.5, room, 30);
    health.recognized(room, 31);
    health.resume(100); // the pause from 40 to 100 counts for nothing
    EXPECT_EQ(health.activity(room, 99, true), Activity::waiting);
    EXPECT_EQ(health.activity(room, 100, true), Activity::waiting);
    EXPECT_EQ(health.activity(room, 119, true), Activity::waiting);
    // The 20 s run from the resume at 100, not from the last frame at 30.
    EXPECT_EQ(health.activity(room, 120, true), Activity::missing);
    health.observe(0.5, room, 50); // from before the resume: ignored
    EXPECT_EQ(health.level(room, 50), 0.0);
    health.resume(90); // backwards: ignored
    EXPECT_EQ(health.activity(room, 95, true), Activity::waiting);
    // What was heard before the pause still counts for the part's note.
    EXPECT_EQ(health.completedLiveNote(60, 0), std::nullopt);
}

TEST(MeetingAudioHealth, CompletedPartNotesWhyMeetingAudioGaveNoWords)
{
    MeetingAudioHealth nothing;
    // A part shorter than 20 s gets no note; 20 s is enough. A negative offset or a NaN length
    // also gives none.
    EXPECT_EQ(nothing.completedLiveNote(19, 0), std::nullopt);
    EXPECT_EQ(nothing.completedLiveNote(20, -1), std::nullopt);
    EXPECT_EQ(nothing.completedLiveNote(NAN, 0), std::nullopt);
    EXPECT_EQ(nothing.completedLiveNote(20, 0),
              u"Recording 00:00–00:20: No meeting-audio words were transcribed. No meeting-audio signal was received. "
              "Check this part of the transcript for missing participants."_s);

    MeetingAudioHealth quiet;
    // A level of 0.001 proves that a signal arrived but is too low to count as sound, which
    // selects the middle wording.
    quiet.observe(0.001, room, 5);
    quiet.observe(0.9, mic, 5); // the microphone does not matter
    // The second argument is the part's offset: 600 s gives 10:00, and 600 + 125 = 725 s gives
    // 12:05.
    EXPECT_EQ(quiet.completedLiveNote(125, 600),
              u"Recording 10:00–12:05: No meeting-audio words were transcribed. The meeting-audio signal was quiet. "
              "Check this part of the transcript for missing participants."_s);

    MeetingAudioHealth sound;
    sound.observe(0.1, room, 5);
    // Each end is formatted separately: 3000 s shows as 50:00, while 3000 + 3600 = 6600 s needs an
    // hour field.
    EXPECT_TRUE(sound.completedLiveNote(3600, 3000)->contains(u"Recording 50:00–01:50:00: No meeting-audio words were transcribed. Sound was detected."_s));
    // One recognized word on the meeting audio is enough to remove the note.
    sound.recognized(room, 6);
    EXPECT_EQ(sound.completedLiveNote(3600, 0), std::nullopt);
}
