/*
 * Checks how names are drawn from turns that open with "My name is", and how voices that
 * introduced themselves alike are brought together. The first two tests build small meetings and
 * read introducedNames. The third calls matchingGroups, whose result depends on the introductions
 * in the turns as well as on the labels, sources and links in the speaker list.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingSpeakerIdentity.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;

namespace {

// What speaker 10 introduced itself as in a one-turn meeting, if anything.
std::optional<QString> introduced(const QString &text)
{
    // Speaker 10 is in the speaker list and owns the turn, so a missing name can only come from
    // the text itself.
    const SavedTranscript t = meeting({turn(1, text, 0, mic, uuid(10))}, {voice(10, micLabel(u"A"_s), mic)});
    const QHash<QUuid, QString> names = MeetingSpeakerIdentity::introducedNames(t);
    // Asking contains first keeps "no entry" apart from an entry holding an empty name, which
    // value alone would blur.
    return names.contains(uuid(10)) ? std::optional(names.value(uuid(10))) : std::nullopt;
}

} // namespace

TEST(MeetingSpeakerIdentity, FindsTheNameThatOpensATurn)
{
    const struct
    {
        QString text;
        std::optional<QString> name;
    } cases[] = {
        {u"My name is Ada Lovelace."_s, u"Ada Lovelace"_s},
        {u"  MY NAME IS Ada Lovelace"_s, u"Ada Lovelace"_s},
        {u"my name is Jean-Luc O’Neil, hi"_s, u"Jean-Luc O’Neil"_s},
        {u"My name is Ada Byron King Lovelace!"_s, u"Ada Byron King Lovelace"_s},
        {u"Hello, my name is Ada Lovelace."_s, std::nullopt},
        {u"My name is ada lovelace."_s, std::nullopt},
        {u"My name is Ada Lovelace and I lead sales"_s, std::nullopt},
        {u"My name is Ada Byron King Noel Lovelace."_s, std::nullopt},
        {u"My name is A."_s, std::nullopt}, // a word needs two letters
    };
    for (const auto &c : cases)
        EXPECT_EQ(introduced(c.text), c.name) << c.text.toStdString();
}

TEST(MeetingSpeakerIdentity, KeepsOnlySpeakersWithOneNameAndKnownTurns)
{
    // Speaker 12 yields nothing because 200 spaces stand before the phrase, although two leading
    // spaces are skipped in the test above.
    const SavedTranscript t = meeting(
        {
            turn(1, u"My name is Ada Lovelace."_s, 0, mic, uuid(10)),
            turn(2, u"My name is ADA LOVELACE."_s, 1, mic, uuid(10)), // same name, later spelling wins
            turn(3, u"My name is Tom Smith."_s, 2, room, uuid(11)),
            turn(4, u"My name is Tim Smith."_s, 3, room, uuid(11)),   // two names: nothing
            turn(5, u"My name is Zoe Quinn."_s, 4, room, uuid(99)),   // unknown speaker
            turn(6, u"My name is Zoe Quinn."_s, 5, room),             // no speaker
            turn(7, QString(200, u' ') + u"My name is Lee Park."_s, 6, room, uuid(12)),
        },
        {voice(10, micLabel(u"A"_s), mic), voice(11, roomLabel(u"B"_s), room), voice(12, roomLabel(u"C"_s), room)});
    const QHash<QUuid, QString> names = MeetingSpeakerIdentity::introducedNames(t);
    // Comparing the whole map also proves that speakers 11, 12 and 99 have no entry.
    EXPECT_EQ(names, (QHash<QUuid, QString>{{uuid(10), u"ADA LOVELACE"_s}}));
}

TEST(MeetingSpeakerIdentity, GroupsOneVoicePerSourceUnderTheIntroducedName)
{
    // The turn number doubles as the start time, so introductions run in the order of their
    // numbers. The turns carry no channel; the source comes from the speaker list.
    const auto intro = [](int id, int speaker, const QString &name) {
        return turn(id, u"My name is "_s + name + u'.', id, {}, uuid(speaker));
    };
    // Voice 15 has the right name and introduction, so its participant link is what keeps it out
    // of the Bo Chen group.
    MeetingSpeaker linked = voice(15, u"Bo Chen"_s, room);
    linked.participantID = uuid(30);
    const SavedTranscript t = meeting(
        {intro(1, 10, u"Maria Lopez"_s), intro(2, 11, u"Maria Lopez"_s), intro(3, 12, u"Maria Lopez"_s),
         intro(4, 13, u"Bo Chen"_s), intro(5, 14, u"Bo Chen"_s), intro(6, 15, u"Bo Chen"_s), intro(7, 16, u"Cher"_s),
         intro(8, 17, u"Cher"_s), intro(9, 18, u"Al Ng"_s), intro(10, 19, u"Al Ng"_s)},
        {voice(12, u"maria lopez"_s), voice(11, u"Maria Lopez"_s, room), voice(10, u"Maria Lopez"_s, mic),
         voice(13, u"Bo Chen"_s, mic), voice(14, u"Bo Chen"_s), linked, voice(16, u"Cher"_s, mic), voice(17, u"Cher"_s, room),
         voice(18, u"Al Ng"_s, mic), voice(19, u"Al Ng"_s, mic)});
    const QList<QList<MeetingSpeaker>> groups = MeetingSpeakerIdentity::matchingGroups(t);
    ASSERT_EQ(groups.size(), 2);
    // Ordered by the first member's label, members by identifier; one-word labels, linked
    // voices and two voices on one source take no part.
    EXPECT_EQ(groups[0], (QList<MeetingSpeaker>{t.speakers[3], t.speakers[4]}));
    // Indexes 2, 1 and 0 are voices 10, 11 and 12, listed backwards so that sorting by identifier
    // shows. "maria lopez" joins in spite of its lower case.
    EXPECT_EQ(groups[1], (QList<MeetingSpeaker>{t.speakers[2], t.speakers[1], t.speakers[0]}));
}
