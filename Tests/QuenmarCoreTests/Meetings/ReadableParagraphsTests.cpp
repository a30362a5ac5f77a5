/*
 * Checks how transcript turns become paragraphs for reading. Echo and turns without words drop
 * out, the rest are ordered by start time, and each is tidied and capitalised when the text before
 * it ends a sentence. Pieces are then joined until the voice changes, if separation is asked for,
 * or the paragraph is long enough. The first tests cover the helpers tidy, endsSentence, voiceKey
 * and sameVoice; the later ones cover readableParagraphs and readableText, which puts a blank line
 * between paragraphs.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingNotesPolicy.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::MeetingBuilders;
using namespace Qt::StringLiterals;
using MeetingNotesPolicy::ReadableParagraph;

namespace {

// Leaves out speaker and source where a test is about wording and breaks alone.
QStringList texts(const QList<ReadableParagraph> &paragraphs)
{
    QStringList list;
    for (const ReadableParagraph &p : paragraphs)
        list.append(p.text);
    return list;
}

// Microphone turns one second apart with no speaker, so they all count as one voice and only
// length can break them.
QList<TranscriptSegment> words(int count, const QString &word, double start = 0)
{
    QList<TranscriptSegment> turns;
    for (int i = 0; i < count; ++i)
        turns.append(turn(100 + i, word, start + i, mic));
    return turns;
}

} // namespace

TEST(MeetingTidy, TidiesSpacingAndPunctuation)
{
    // Marks at the very start are dropped, and text with nothing else becomes empty, which is how
    // a wordless turn is recognised later.
    const struct
    {
        QString text;
        bool startsSentence;
        QString tidied;
    } cases[] = {
        {u"we  need it,, now ."_s, true, u"We need it, now."_s},
        {u"we  need it,, now ."_s, false, u"we need it, now."_s},
        {u" , … so\tthen\nthat"_s, true, u"So then that"_s},
        {u"a , b ; c"_s, false, u"a, b; c"_s},
        {u"3 .5"_s, false, u"3 .5"_s}, // the mark is not followed by a space or the end
        {u"ßig"_s, true, u"SSig"_s},   // full upper-case mapping
        {u"Émile"_s, true, u"Émile"_s},
        {u" , … "_s, true, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MeetingNotesPolicy::tidy(c.text, c.startsSentence), c.tidied) << c.text.toStdString();
}

TEST(MeetingTidy, EndsSentenceByWholeCharacter)
{
    // Empty text counts as a finished sentence, so the first words of a text get their capital.
    EXPECT_TRUE(MeetingNotesPolicy::endsSentence(u""_s));
    for (const QString &ender : {u"."_s, u"!"_s, u"?"_s, u"…"_s, u"।"_s, u"。"_s, u"！"_s, u"？"_s})
        EXPECT_TRUE(MeetingNotesPolicy::endsSentence(QString(u"Done"_s + ender))) << ender.toStdString();
    EXPECT_FALSE(MeetingNotesPolicy::endsSentence(u"Done,"_s));
    EXPECT_FALSE(MeetingNotesPolicy::endsSentence(u"Done.\u0301"_s)); // a full stop with a mark on it
    EXPECT_FALSE(MeetingNotesPolicy::endsSentence(u"\u0600."_s));     // prepended to the full stop
}

TEST(MeetingVoiceKeys, KeyBySpeakerThenSourceAndCompareVoices)
{
    // The speaker decides the key whenever there is one and the source is then ignored. The letter
    // in front, "s" or "c", keeps speaker keys and source keys from ever being equal.
    EXPECT_EQ(MeetingNotesPolicy::voiceKey(uuid(10), room), u"s"_s + uuid(10).toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(MeetingNotesPolicy::voiceKey({}, room), u"csystem"_s);
    EXPECT_EQ(MeetingNotesPolicy::voiceKey({}, {}), std::nullopt);

    const ReadableParagraph ada{uuid(10), mic, {}};
    // The same speaker heard through two sources is one voice. A known and an unknown speaker
    // differ even on one source; sources are compared only when neither side has a speaker.
    EXPECT_TRUE(ada.sameVoice({uuid(10), room, {}}));
    EXPECT_FALSE(ada.sameVoice({{}, mic, {}}));
    EXPECT_TRUE(ReadableParagraph({{}, {}, {}}).sameVoice({{}, {}, {}}));
    EXPECT_FALSE(ReadableParagraph({{}, mic, {}}).sameVoice({{}, room, {}}));
}

TEST(MeetingReadableParagraphs, NothingAudibleGivesNothing)
{
    // One echo, one turn that tidies to nothing and one blank turn, each silent for a different
    // reason.
    const QList<TranscriptSegment> turns{turn(1, u"echo"_s, 0, mic, {}, true), turn(2, u", …"_s, 1, room), turn(3, u"  "_s, 2)};
    EXPECT_TRUE(MeetingNotesPolicy::readableParagraphs(turns, 500, true).isEmpty());
    EXPECT_EQ(MeetingNotesPolicy::readableText(turns, 500, true), QString());
    EXPECT_TRUE(MeetingNotesPolicy::readableParagraphs({}, 500, true).isEmpty());
    // The turns differ in source, but silent turns do not count as voices.
    EXPECT_FALSE(MeetingNotesPolicy::hasSeveralVoices(turns));
}

TEST(MeetingReadableParagraphs, BreaksAtEveryChangeOfVoiceOnlyWhenAsked)
{
    const QList<TranscriptSegment> turns{
        turn(1, u"hello there,"_s, 0, mic, uuid(10)),
        turn(2, u"hi"_s, 1, room, uuid(11)),
        turn(3, u"so, the plan"_s, 2, mic, uuid(10)),
        turn(4, u"sounds good"_s, 3, room, uuid(11), true), // echo never counts
    };
    EXPECT_TRUE(MeetingNotesPolicy::hasSeveralVoices(turns));
    const auto bySpeaker = MeetingNotesPolicy::readableParagraphs(turns, 500, true);
    // A new paragraph opens with a capital even though the one before it ended in a comma.
    EXPECT_EQ(texts(bySpeaker), (QStringList{u"Hello there,"_s, u"Hi"_s, u"So, the plan"_s}));
    EXPECT_EQ(bySpeaker[1], (ReadableParagraph{uuid(11), room, u"Hi"_s}));

    // Without separation one paragraph keeps its first voice; a comma starts no sentence.
    const auto joined = MeetingNotesPolicy::readableParagraphs(turns, 500, false);
    ASSERT_EQ(joined.size(), 1);
    EXPECT_EQ(joined[0], (ReadableParagraph{uuid(10), mic, u"Hello there, hi so, the plan"_s}));
    EXPECT_EQ(MeetingNotesPolicy::readableText(turns, 500, true), u"Hello there,\n\nHi\n\nSo, the plan"_s);
}

TEST(MeetingReadableParagraphs, OneVoiceIsParagraphedByLengthOnly)
{
    QList<TranscriptSegment> turns = words(3, u"one two three"_s);
    // With one speaker throughout, asking for separation changes nothing.
    for (TranscriptSegment &t : turns)
        t.speakerID = uuid(10);
    EXPECT_FALSE(MeetingNotesPolicy::hasSeveralVoices(turns));
    EXPECT_EQ(MeetingNotesPolicy::readableParagraphs(turns, 500, true).size(), 1);
}

TEST(MeetingReadableParagraphs, CutsAtLengthOrAtTheNextSentenceEnd)
{
    // 50 scalars a turn without any sentence punctuation: cut right after the turn that
    // reaches 500 (ten turns and nine joining spaces make 509).
    const QString fifty = u"abcdefghi abcdefghi abcdefghi abcdefghi abcdefghi"_s;
    // The added "x" makes 50, the figure the sums below depend on.
    ASSERT_EQ(fifty.size(), 49);
    const QString turnText = fifty + u'x';
    const auto plain = MeetingNotesPolicy::readableParagraphs(words(25, turnText), 500, true);
    // Nine turns make 458, still under 500; the tenth makes 509 and closes the paragraph. So 25
    // turns split into ten, ten and five.
    ASSERT_EQ(plain.size(), 3);
    EXPECT_EQ(plain[0].text.size(), 10 * 50 + 9);
    EXPECT_EQ(plain[1].text.size(), 10 * 50 + 9);

    // With a sentence inside, a long paragraph waits for a turn that ends a sentence.
    QList<TranscriptSegment> punctuated = words(14, turnText);
    // The full stop inside makes the paragraph wait. It passes 500 at the tenth turn but stays
    // open until the twelfth, which ends in "?".
    punctuated[0].text = u"Start. "_s + turnText;
    punctuated[11].text = turnText + u'?';
    const auto waiting = MeetingNotesPolicy::readableParagraphs(punctuated, 500, true);
    // The two turns left over form the second paragraph.
    ASSERT_EQ(waiting.size(), 2);
    EXPECT_TRUE(waiting[0].text.endsWith(u'?'));
    // The turn after "?" starts a sentence.
    EXPECT_TRUE(waiting[1].text.startsWith(u'A'));

    // Length counts scalars, not UTF-16 units: 250 emoji are 500 units but 250 scalars.
    QString emoji;
    for (int i = 0; i < 250; ++i)
        emoji.append(u"\U0001F600"_s);
    QList<TranscriptSegment> wide{turn(1, emoji, 0, mic), turn(2, u"more"_s, 1, mic), turn(3, u"after"_s, 2, mic)};
    // 250 emoji, a space and "more" make 255. That reaches 252, so "after" opens a second
    // paragraph. With 256 in the next check it falls one short, and "after" still joins.
    EXPECT_EQ(MeetingNotesPolicy::readableParagraphs(wide, 252, true).size(), 2);
    EXPECT_EQ(MeetingNotesPolicy::readableParagraphs(wide, 256, true).size(), 1);
}

TEST(MeetingReadableParagraphs, CapitalisesAfterEveryEnderAndKeepsTimeOrder)
{
    // The turns are listed out of time order on purpose. The sort must be stable, or turns 3 and
    // 4, which start together, could change places.
    const QList<TranscriptSegment> turns{
        turn(3, u"after the comma"_s, 30, mic),
        turn(1, u"is it ready?"_s, 10, mic),
        turn(2, u"yes, ready。"_s, 20, mic),
        turn(4, u"then,"_s, 30, mic), // same start as turn 3: stays after it
        turn(5, u"and done"_s, 40, mic),
    };
    EXPECT_EQ(MeetingNotesPolicy::readableText(turns, 500, true),
              u"Is it ready? Yes, ready。 After the comma then, and done"_s);
}
