/*
 * Checks how unnamed meeting speakers get a name: which voices are asked about, how hints are
 * merged and turned into suggestions, which words a suggestion quotes, and how a name is set,
 * confirmed and undone. The speakers and turns are plain lists built in each test, and the
 * functions that change speakers edit the list passed to them. A refused change throws a
 * NativeIssue, whose message is compared in full, and the list is then compared with an earlier
 * copy to show that nothing was half done. Undo depends on the earlier states that confirm
 * returns, so the two are tested as a pair.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/SpeakerNameSuggestions.h>
#include <QuenmarCore/Support/Errors.h>

#include <gtest/gtest.h>

#include <functional>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;
namespace Names = quenmar::SpeakerNameSuggestions;

namespace {

const QString speakerGone = u"This speaker is no longer in the meeting."_s;
const QString reviewAgain = u"This speaker changed while you were reviewing it. Review the suggestion again."_s;
const QString nameStays = u"This speaker changed since it was named, so the name stays."_s;
const QString badName = u"Speaker names must be nonempty, on one line, and at most 80 characters."_s;

// Gives an empty string when the operation does not throw, so comparing with one of the sentences
// above also fails if nothing was refused. An exception of another type is not caught here and
// fails the test.
QString refusal(const std::function<void()> &operation)
{
    try {
        operation();
        return {};
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

// The numbers go through uuid(), so hint(10, ...) points at the speaker that voice(10, ...)
// builds. The segment defaults to 1 for tests in which the turn behind the name does not matter.
SpeakerNameHint hint(int speaker, const QString &name, int segment = 1)
{
    return {uuid(speaker), name, uuid(segment)};
}

} // namespace

TEST(SpeakerNameSuggestions, EligibleAreOpenHeardVoicesMostTurnsFirst)
{
    QList<MeetingSpeaker> speakers;
    QList<TranscriptSegment> turns;
    // 40 open system voices; voice i speaks (i % 7) + 1 times.
    for (int i = 0; i < 40; ++i) {
        speakers.append(voice(100 + i, roomLabel(QString::number(i)), room));
        // A voice has at most seven turns, so steps of ten in the turn number keep the identifiers
        // distinct: voice 6 uses 1060 to 1066 and voice 7 starts at 1070.
        for (int n = 0; n <= i % 7; ++n)
            turns.append(turn(1000 + i * 10 + n, u"words"_s, i, room, uuid(100 + i)));
    }
    const QList<QUuid> asked = Names::eligible(speakers, turns);
    // ASSERT rather than EXPECT, because at(5) below needs a list with at least six entries.
    ASSERT_EQ(asked.size(), Names::maximumRequested);
    // Voices 6, 13, 20, 27, 34 speak seven times; equal counts come in identifier order.
    EXPECT_EQ(asked.mid(0, 5), (QList<QUuid>{uuid(106), uuid(113), uuid(120), uuid(127), uuid(134)}));
    // The five voices with seven turns are used up, so those with six turns follow, where i % 7 is
    // 5. The lowest of them is voice 5, hence uuid(105).
    EXPECT_EQ(asked.at(5), uuid(105));
}

TEST(SpeakerNameSuggestions, EligibleSkipsYouNamedAndEchoOnlyVoices)
{
    // This voice speaks and is still left out. Being on the microphone does not by itself rule out
    // a name: the apply test below gives one to a microphone voice labelled C.
    MeetingSpeaker you = voice(10, micLabel(u"A"_s), mic);
    MeetingSpeaker named = voice(11, u"Grace Hopper"_s, room);
    MeetingSpeaker echoOnly = voice(12, roomLabel(u"C"_s), room);
    MeetingSpeaker open = voice(13, roomLabel(u"D"_s), room);
    MeetingSpeaker pending = voice(14, roomLabel(u"E"_s), room);
    pending.suggestion = SpeakerSuggestion{u"Ada"_s, SpeakerSuggestion::Source::calendar, {}};
    // Has no turn at all, so there is nothing in which a name could have been heard.
    MeetingSpeaker silent = voice(15, roomLabel(u"F"_s), room);
    const QList<TranscriptSegment> turns{turn(1, u"me"_s, 0, mic, you.id), turn(2, u"x"_s, 1, room, named.id),
                                         turn(3, u"x"_s, 2, room, echoOnly.id, true), turn(4, u"x"_s, 3, room, open.id),
                                         turn(5, u"x"_s, 4, room, pending.id)};
    const QList<MeetingSpeaker> speakers{you, named, echoOnly, open, pending, silent};
    EXPECT_EQ(Names::eligible(speakers, turns), QList<QUuid>{open.id});
    // isOpen sees only the speaker and not the turns, so a silent voice counts as open. Leaving
    // out voices that were not heard is the work of eligible, which is given both lists.
    EXPECT_TRUE(Names::isOpen(silent));
    EXPECT_FALSE(Names::isOpen(named));
    EXPECT_FALSE(Names::isOpen(pending));
}

TEST(SpeakerNameSuggestions, MergeKeepsTheFirstHintOfSpeakersThatAgree)
{
    // Speaker 10 is named twice, and the two names agree once case and outer spaces are ignored.
    // Speaker 11 is called both Tom and Tim, so both hints are dropped instead of one being
    // picked.
    const QList<SpeakerNameHint> hints{hint(10, u"Maria"_s, 1), hint(11, u"Tom"_s), hint(10, u"  maria "_s, 2),
                                       hint(11, u"Tim"_s), hint(12, u"Lee"_s)};
    // The surviving hint for speaker 10 is the first one, with its own spelling and segment 1, not
    // the later one from segment 2.
    EXPECT_EQ(Names::merge(hints), (QList<SpeakerNameHint>{hint(10, u"Maria"_s, 1), hint(12, u"Lee"_s)}));
}

TEST(SpeakerNameSuggestions, ApplySetsOnlyUnambiguousUsableNames)
{
    QList<MeetingSpeaker> speakers{voice(10, roomLabel(u"A"_s), room), voice(11, roomLabel(u"B"_s), room),
                                   voice(12, micLabel(u"C"_s), mic), voice(13, roomLabel(u"D"_s), room),
                                   voice(14, roomLabel(u"E"_s), room), voice(15, u"Grace"_s, mic),
                                   voice(16, micLabel(u"G"_s), mic)};
    // speakers[5] is voice 15, "Grace" on the microphone. Its confirmed name blocks the hint
    // "grace" for voice 16 on the same source, whatever the case.
    speakers[5].confirmed = true;
    // The only turn is uuid(1), which hint() uses by default, so the hint with segment 99 is the
    // one that points nowhere.
    const QList<TranscriptSegment> turns{turn(1, u"Hi Maria"_s, 0, room, uuid(10))};
    // Clashes are judged within one source. Maria is claimed twice among the system voices, so
    // both claims fall, while the single claim on the microphone stands.
    const QList<SpeakerNameHint> hints{
        hint(10, u"Maria"_s), hint(11, u"maria"_s), // two system voices: neither
        hint(12, u" Maria "_s),                     // the microphone one: set, trimmed
        hint(13, u"Zoe"_s, 99),                     // segment not in the meeting
        hint(14, QString(81, u'z')),                // breaks the label rule
        hint(16, u"grace"_s),                       // already confirmed on that source
        hint(77, u"Nobody"_s),                      // speaker not in the meeting
    };
    // The result is the number of suggestions set, not the number of hints read.
    EXPECT_EQ(Names::apply(hints, speakers, turns), 1);
    EXPECT_EQ(speakers[2].suggestion, (SpeakerSuggestion{u"Maria"_s, SpeakerSuggestion::Source::spoken, uuid(1)}));
    for (int i : {0, 1, 3, 4, 6})
        EXPECT_FALSE(speakers[i].suggestion) << i;
    // A speaker that already has a suggestion is not open any more.
    EXPECT_EQ(Names::apply({hint(12, u"Other"_s)}, speakers, turns), 0);
}

TEST(SpeakerNameSuggestions, SourceLineQuotesTheTurnTheNameWasHeardIn)
{
    MeetingSpeaker b = voice(11, roomLabel(u"B"_s), room);
    const MeetingSpeaker a = voice(10, micLabel(u"A"_s), mic);
    const MeetingSpeaker c = voice(12, micLabel(u"C"_s), mic);
    const QList<TranscriptSegment> turns{
        turn(1, u"  Thanks everyone for joining today, my name is Maria Lopez and I run the team.  "_s, 0, room, b.id),
        turn(2, u"Over to you, Maria."_s, 1, mic, a.id),
        turn(3, u"Next we should look at the quarterly numbers for the whole region"_s, 2, mic, c.id),
        turn(4, u"Maria?"_s, 3, room),
    };
    // This list holds a copy of b taken before it has a suggestion. The lambda changes only b
    // itself, so sourceLine must read the suggestion from its first argument.
    const QList<MeetingSpeaker> speakers{a, b, c};
    const auto line = [&](int segment) {
        b.suggestion = SpeakerSuggestion{u"Maria"_s, SpeakerSuggestion::Source::spoken, uuid(segment)};
        return Names::sourceLine(b, speakers, turns);
    };
    // A long turn is cut to a stretch around the name: here 30 characters before "Maria" and 20
    // after it. The turn belongs to b, so the line says it was this speaker's own.
    EXPECT_EQ(line(1), u"Heard: “for joining today, my name is Maria Lopez and I run the” in this speaker’s turn"_s);
    EXPECT_EQ(line(2), u"Heard: “Over to you, Maria.” (Speaker 1), then this speaker replied"_s);
    // The name does not occur in this turn, so the quote is its first 60 characters, even though
    // that cuts "region" after one letter.
    EXPECT_EQ(line(3), u"Heard: “Next we should look at the quarterly numbers for the whole r” (Speaker 3), then this speaker replied"_s);
    // Turn 4 was built without a speaker, so there is no label to show and "Another speaker" takes
    // its place.
    EXPECT_EQ(line(4), u"Heard: “Maria?” (Another speaker), then this speaker replied"_s);
    EXPECT_EQ(line(99), std::nullopt);
    // A suggestion without a segment gives no line, just like one whose segment is not among the
    // turns.
    b.suggestion->segmentID.reset();
    EXPECT_EQ(Names::sourceLine(b, speakers, turns), std::nullopt);
}

TEST(SpeakerNameSuggestions, NamingRenamesLinkedSpeakersAsConfirmed)
{
    QList<MeetingSpeaker> speakers{voice(10, u"Ada"_s, mic), voice(11, u"Ada"_s, room), voice(12, roomLabel(u"C"_s), room)};
    // A shared participantID links the microphone and the system voice, so naming speaker 11 below
    // must rename speaker 10 as well.
    speakers[0].participantID = speakers[1].participantID = uuid(30);
    speakers[1].suggestion = SpeakerSuggestion{u"X"_s, SpeakerSuggestion::Source::spoken, {}};
    Names::name(speakers, uuid(11), u"  Ada Lovelace "_s);
    for (int i : {0, 1}) {
        EXPECT_EQ(speakers[i].label, u"Ada Lovelace"_s);
        EXPECT_EQ(speakers[i].confirmed, true);
        EXPECT_FALSE(speakers[i].suggestion);
    }
    EXPECT_EQ(speakers[2].label, roomLabel(u"C"_s));

    const QList<MeetingSpeaker> before = speakers;
    EXPECT_EQ(refusal([&] { Names::name(speakers, uuid(99), u"Ada"_s); }), speakerGone);
    // Speaker 12 exists, so this refusal comes from the name: a tab inside it breaks the rule just
    // as a line break would.
    EXPECT_EQ(refusal([&] { Names::name(speakers, uuid(12), u"Ada\tL"_s); }), badName);
    EXPECT_EQ(speakers, before);
}

TEST(SpeakerNameSuggestions, ConfirmThenUndoRestoresEarlierStatesExactly)
{
    const SpeakerSuggestion maria{u"Maria"_s, SpeakerSuggestion::Source::spoken, uuid(1)};
    QList<MeetingSpeaker> speakers{voice(10, roomLabel(u"A"_s), room), voice(11, micLabel(u"B"_s), mic)};
    speakers[0].suggestion = maria;
    const QList<MeetingSpeaker> original = speakers;

    // The suggestion the user saw was replaced meanwhile.
    EXPECT_EQ(refusal([&] { Names::confirm(speakers, uuid(10), {u"Maria"_s, SpeakerSuggestion::Source::spoken, uuid(2)}); }),
              reviewAgain);
    // Speaker 11 has no suggestion, which counts as changed, not as a missing speaker.
    EXPECT_EQ(refusal([&] { Names::confirm(speakers, uuid(11), maria); }), reviewAgain);
    EXPECT_EQ(refusal([&] { Names::confirm(speakers, uuid(99), maria); }), speakerGone);
    EXPECT_EQ(speakers, original);

    // confirm hands back the changed speakers as they were before. Nobody is linked to speaker 10,
    // so that is one entry, still with its old label and pending suggestion.
    const QList<MeetingSpeaker> previous = Names::confirm(speakers, uuid(10), maria);
    EXPECT_EQ(previous, QList<MeetingSpeaker>{original[0]});
    EXPECT_EQ(speakers[0].label, u"Maria"_s);
    EXPECT_EQ(speakers[0].confirmed, true);
    EXPECT_FALSE(speakers[0].suggestion);
    // The first confirm cleared the suggestion, so a second one finds nothing that matches and is
    // refused.
    EXPECT_EQ(refusal([&] { Names::confirm(speakers, uuid(10), maria); }), reviewAgain);

    EXPECT_TRUE(Names::canUndo(previous, u"Maria"_s, speakers));
    // With no earlier states there is no speaker whose name could have changed, so the answer is
    // yes.
    EXPECT_TRUE(Names::canUndo({}, u"Maria"_s, speakers));
    Names::undo(speakers, previous, u"Maria"_s);
    EXPECT_EQ(speakers, original);
}

TEST(SpeakerNameSuggestions, UndoRefusedOnceTheNameChangedAgain)
{
    const SpeakerSuggestion maria{u"Maria"_s, SpeakerSuggestion::Source::spoken, uuid(1)};
    QList<MeetingSpeaker> speakers{voice(10, roomLabel(u"A"_s), room), voice(11, roomLabel(u"B"_s), room)};
    speakers[0].participantID = speakers[1].participantID = uuid(30);
    speakers[0].label = speakers[1].label;
    speakers[0].suggestion = maria;
    const QList<MeetingSpeaker> previous = Names::confirm(speakers, uuid(10), maria);
    ASSERT_EQ(previous.size(), 2); // both linked speakers took the name

    // Speaker 11 is linked to speaker 10, so both now read "Marie" and neither still has the name
    // that the undo would take back.
    Names::name(speakers, uuid(11), u"Marie"_s);
    const QList<MeetingSpeaker> renamed = speakers;
    EXPECT_FALSE(Names::canUndo(previous, u"Maria"_s, speakers));
    EXPECT_EQ(refusal([&] { Names::undo(speakers, previous, u"Maria"_s); }), nameStays);
    EXPECT_EQ(speakers, renamed);

    // Passing "Marie" matches the label that speaker 10 has now, so the refusal must come from
    // speaker 11, who is in the earlier states but no longer in the list.
    speakers.removeAt(1);
    EXPECT_EQ(refusal([&] { Names::undo(speakers, previous, u"Marie"_s); }), nameStays);
}
