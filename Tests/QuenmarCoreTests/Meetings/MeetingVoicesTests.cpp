#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingVoices.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;

TEST(MeetingVoices, WithoutSpeakersMicrophoneIsYouAndEverythingElseSpeakerTwo)
{
    const QList<TranscriptSegment> turns{turn(1, u"hi"_s, 0, mic), turn(2, u"hello"_s, 1, room), turn(3, u"hm"_s, 2)};
    const MeetingVoices voices(turns, {});
    EXPECT_EQ(voices.label(turns[0]), u"You"_s);
    EXPECT_EQ(voices.label(turns[1]), u"Speaker 2"_s);
    EXPECT_EQ(voices.label(turns[2]), u"Speaker 2"_s);
}

TEST(MeetingVoices, GeneratedLabelsFollowSpeakerListPositions)
{
    const MeetingSpeaker a = voice(10, micLabel(u"A"_s), mic);
    const MeetingSpeaker b = voice(11, roomLabel(u"B"_s), room);
    const MeetingSpeaker c = voice(12, micLabel(u"C"_s), mic);

    // One microphone voice: it is you; the room voice is numbered by its place in the list.
    {
        const QList<TranscriptSegment> turns{turn(1, u"x"_s, 0, {}, a.id), turn(2, u"y"_s, 1, {}, b.id)};
        const MeetingVoices voices(turns, {a, b});
        EXPECT_EQ(voices.label(turns[0]), u"You"_s);
        EXPECT_EQ(voices.label(turns[1]), u"Speaker 2"_s);
        // Unknown identifier and no channel: numbered after every listed speaker.
        EXPECT_EQ(voices.label(uuid(77), room), u"Speaker 3"_s);
    }
    // Two microphone voices speaking: nobody is you; a turn of an unknown voice on the
    // microphone still is.
    {
        const QList<TranscriptSegment> turns{turn(1, u"x"_s, 0, mic, a.id), turn(2, u"y"_s, 1, mic, c.id)};
        const MeetingVoices voices(turns, {a, b, c});
        EXPECT_EQ(voices.label(turns[0]), u"Speaker 1"_s);
        EXPECT_EQ(voices.label(turns[1]), u"Speaker 3"_s);
        EXPECT_EQ(voices.label(uuid(77), mic), u"You"_s);
    }
    // Echo and blank turns are no microphone voice.
    {
        const QList<TranscriptSegment> turns{turn(1, u"x"_s, 0, mic, a.id, true), turn(2, u" \n\u00A0"_s, 1, mic, c.id),
                                             turn(3, u"y"_s, 2, room, b.id)};
        const MeetingVoices voices(turns, {a, b, c});
        EXPECT_EQ(voices.label(turns[0]), u"Speaker 1"_s);
        EXPECT_EQ(voices.rawLabel(turns[0]), u"Speaker 1 · Echo"_s);
        EXPECT_EQ(voices.label(turns[1]), u"Speaker 3"_s);
        EXPECT_EQ(voices.rawLabel(turns[2]), u"Speaker 2"_s);
    }
}

TEST(MeetingVoices, GivenNamesShowAsTypedAndSoleMicrophoneMatchesByIdentifier)
{
    MeetingSpeaker a = voice(10, u"Ada"_s, mic);
    const MeetingSpeaker b = voice(11, micLabel(u"B"_s), mic);
    const QList<TranscriptSegment> named{turn(1, u"x"_s, 0, mic, a.id)};
    EXPECT_EQ(MeetingVoices(named, {a}).label(named[0]), u"Ada"_s);

    // A turn without channel takes its speaker's, and the sole microphone voice is that speaker.
    const QList<TranscriptSegment> turns{turn(1, u"x"_s, 0, {}, b.id)};
    const MeetingVoices voices(turns, {a, b});
    EXPECT_EQ(voices.label(turns[0]), u"You"_s);
    // Another known speaker on the microphone is not the sole voice.
    EXPECT_EQ(voices.label(uuid(10), mic), u"Ada"_s);
    a.label = micLabel(u"A"_s);
    EXPECT_EQ(MeetingVoices(turns, {a, b}).label(uuid(10), mic), u"Speaker 1"_s);
}

TEST(MeetingVoices, UnknownVoiceIsNumberedAfterDistinctSpeakers)
{
    QList<MeetingSpeaker> speakers;
    for (int i = 0; i < 5; ++i)
        speakers.append(voice(10 + i, roomLabel(QString::number(i)), room));
    speakers.append(voice(10, roomLabel(u"again"_s), room)); // the later of two equal identifiers wins
    const TranscriptSegment unknown = turn(1, u"x"_s, 0, room, uuid(99));
    const MeetingVoices voices({unknown}, speakers);
    EXPECT_EQ(voices.label(unknown), u"Speaker 6"_s);
    EXPECT_EQ(voices.label(uuid(10), room), u"Speaker 6"_s);
}
