/*
 * Checks two separate pieces: the text helpers that tidy cleaned-up meeting text and split it into
 * typed rows, and the cleanup state with its messages. rows builds on the same tidying as
 * normalize, so its expected texts are already free of surplus spaces and blank lines. The tables
 * state exact results, including Unicode cases where counting code units would give a wrong
 * answer.
 */
#include "MeetingBuilders.h"

#include <QuenmarCore/Meetings/MeetingCleanBlock.h>
#include <QuenmarCore/Meetings/MeetingCleanup.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;
namespace Block = quenmar::MeetingCleanBlock;

TEST(MeetingCleanBlock, NormalisesSpacesAndLines)
{
    // Runs of spaces and tabs shrink to one space, line ends are trimmed, and blank lines vanish
    // instead of leaving empty rows.
    EXPECT_EQ(Block::normalize(u"  Hello\t\tworld  \n\n\n- item"_s), u"Hello world\n- item"_s);
    // A carriage return followed by a line feed counts as one break, and the Unicode line and
    // paragraph separators, the next-line character and the vertical tab break lines as well.
    EXPECT_EQ(Block::normalize(u"a\r\nb\u2028c\u2029d\u0085e\u000Bf"_s), u"a\nb\nc\nd\ne\nf"_s);
    // The no-break space is content and stays; only the two ordinary spaces are folded into one.
    EXPECT_EQ(Block::normalize(u"no\u00A0break  kept"_s), u"no\u00A0break kept"_s);
    // Qt treats null and empty strings as equal, so this accepts either.
    EXPECT_EQ(Block::normalize(u" \n \t \n"_s), QString());
    EXPECT_EQ(Block::normalize(u"\tlead and trail \n  only one\t"_s), u"lead and trail\nonly one"_s);
}

TEST(MeetingCleanBlock, SplitsIntoTypedRows)
{
    // A marker counts only when a space and some text follow it. "- " is trimmed to "-" first and
    // so stays a paragraph, and "3.5 litres" has no space after its point. A sign before the
    // digits is accepted: "+7." gives 7 and "-1." gives -1. Four digits are too many, so "1234."
    // stays plain text.
    const struct
    {
        QString line;
        // The expected row carries its kind as well as its text, so a bullet and a paragraph with
        // the same words do not match. The marker is removed from bullets and numbers, but a
        // rejected marker stays in the paragraph.
        Block::Row row;
    } cases[] = {
        {u"Hello world"_s, Block::Paragraph{u"Hello world"_s}},
        {u"- item"_s, Block::Bullet{u"item"_s}},
        {u"- "_s, Block::Paragraph{u"-"_s}},
        {u"-item"_s, Block::Paragraph{u"-item"_s}},
        {u"12. Call the vendor"_s, Block::Number{12, u"Call the vendor"_s}},
        {u"+7. Plus"_s, Block::Number{7, u"Plus"_s}},
        {u"-1. Minus"_s, Block::Number{-1, u"Minus"_s}},
        {u"1234. Too long"_s, Block::Paragraph{u"1234. Too long"_s}},
        {u"3.5 litres"_s, Block::Paragraph{u"3.5 litres"_s}},
        {u"3. "_s, Block::Paragraph{u"3."_s}},
        {u"a. item"_s, Block::Paragraph{u"a. item"_s}},
        {u"+. item"_s, Block::Paragraph{u"+. item"_s}},
        {u"1.\u0301 x"_s, Block::Paragraph{u"1.\u0301 x"_s}}, // the mark makes it another character
        // Only a line's opening is read: long lines, marks just past it and wide characters in it.
        {u"12. Call the vendor about the invoice before the quarter closes"_s,
         Block::Number{12, u"Call the vendor about the invoice before the quarter closes"_s}},
        {u"12. abcd\u0301 rest"_s, Block::Number{12, u"abcd\u0301 rest"_s}},
        {u"1234567\u0301. x"_s, Block::Paragraph{u"1234567\u0301. x"_s}},
        {u"2. Über die Straße, dann weiter bis zum Bahnhof am Ende"_s,
         Block::Number{2, u"Über die Straße, dann weiter bis zum Bahnhof am Ende"_s}},
        {u"1.\u0301 then a long enough tail to pass the opening we read"_s,
         Block::Paragraph{u"1.\u0301 then a long enough tail to pass the opening we read"_s}},
        {u"- \U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"
         u"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s,
         Block::Bullet{u"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D"
                       u"\U0001F466\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"_s}},
        {u"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"
         u"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466. x"_s,
         Block::Paragraph{u"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\U0001F469\u200D\U0001F469\u200D"
                          u"\U0001F467\u200D\U0001F466\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466. x"_s}},
    };
    // Every line in the table must give exactly one row, hence the one-element list.
    for (const auto &c : cases)
        EXPECT_EQ(Block::rows(c.line), QList<Block::Row>{c.row}) << c.line.toStdString();
    // Raw text can be passed in directly: spaces are folded and blank lines dropped before the
    // split.
    EXPECT_EQ(Block::rows(u"  Hello\t\tworld  \n\n\n- item"_s),
              (QList<Block::Row>{Block::Paragraph{u"Hello world"_s}, Block::Bullet{u"item"_s}}));
    // Text made of blanks gives no rows at all, not one empty paragraph.
    EXPECT_TRUE(Block::rows(u"   \n \n"_s).isEmpty());
}

TEST(MeetingCleanup, MessagesAndReasons)
{
    using Reason = MeetingCleanup::Reason;
    // The reason chooses the words in the middle, while the opening and the full stop are shared
    // by the failures.
    EXPECT_EQ(MeetingCleanup{MeetingCleanup::Failed{Reason::tooBig}}.message(), u"Cleanup didn't finish: the meeting is too long."_s);
    EXPECT_EQ(MeetingCleanup{MeetingCleanup::Failed{Reason::offline}}.message(), u"Cleanup didn't finish: you're offline."_s);
    EXPECT_EQ(MeetingCleanup{MeetingCleanup::Failed{Reason::tooLong}}.message(), u"Cleanup didn't finish: it took too long."_s);
    EXPECT_EQ(MeetingCleanup{MeetingCleanup::Pending{}}.message(), u"Cleaning up…"_s);
    EXPECT_EQ(MeetingCleanup{MeetingCleanup::Off{}}.message(), u"Cleanup is off"_s);
    // A default cleanup has nothing to say and returns no message, which differs from an empty
    // string.
    EXPECT_EQ(MeetingCleanup{}.message(), std::nullopt);
    // The full stop is added here, so the text passed in must not bring its own.
    EXPECT_EQ(MeetingCleanup::failureMessage(u"anything"), u"Cleanup didn't finish: anything."_s);

    // Equality looks at the reason inside a failure, not just at the fact that both failed.
    EXPECT_NE(MeetingCleanup{MeetingCleanup::Failed{Reason::service}}, MeetingCleanup{MeetingCleanup::Failed{Reason::tooLong}});
    EXPECT_EQ(MeetingCleanup{MeetingCleanup::Pending{}}, MeetingCleanup{MeetingCleanup::Pending{}});
    // Raw values match by exact case; an unknown spelling gives an empty optional instead of some
    // default reason.
    EXPECT_EQ(fromRawValue<Reason>(u"tooBig"), Reason::tooBig);
    EXPECT_EQ(fromRawValue<Reason>(u"TooBig"), std::nullopt);
    EXPECT_EQ(rawValue(Reason::signedOut), u"signedOut"_s);
}
