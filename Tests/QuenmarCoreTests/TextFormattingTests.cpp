/*
 * Checks the formatting overlay of a text: runs given by start and length in UTF-16 units, each
 * with bold, italic, underline and a heading level. Validation compares the runs with the text
 * they lie on, replacingText carries them across an edit, and appending shifts them behind another
 * text. The same runs are then taken through the JSON coder, and through FormattedText, which
 * joins text and overlay and adds a length limit. Expected positions are written out by hand, so a
 * change in how units are counted shows up here.
 */
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/History/TextFormatting.h>

#include <gtest/gtest.h>

using namespace quenmar;
using FormatRun = TextFormatting::Run;

namespace {

// The values after start and length are bold, italic, underline and heading, in that order.
FormatRun bold(qint64 start, qint64 length)
{
    return {start, length, true, false, false, 0};
}

// Turns the outcome of validate into a value: nullopt for accepted, otherwise the message. Another
// kind of exception is not caught and fails the test.
std::optional<QString> failure(const TextFormatting &formatting, QStringView text)
{
    try {
        formatting.validate(text);
        return std::nullopt;
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

const QString mismatch = QStringLiteral("The text and its formatting do not match. Your saved document is unchanged.");
const QString tooMuch = QStringLiteral("This document has too much formatting. Simplify it before saving.");

} // namespace

TEST(TextFormatting, ValidatesRunsAgainstTheirText)
{
    const QString abc = QStringLiteral("abcdef");
    const QString pair = QStringLiteral("a") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("b"); // UTF-16 length 4
    struct Case { const char *name; QList<FormatRun> runs; QString text; bool valid; };
    // A run must have a start of at least 0, a positive length and an end within the text, must
    // not overlap the run before it, and must not cut a surrogate pair. It also needs some style:
    // heading 0 alone is refused, heading 2 alone is enough, and 3 or -1 is out of range even with
    // bold set. The overflow row has start 1 and the largest qint64 as length, so their sum cannot
    // be formed in that type.
    const Case cases[] = {
        {"no runs, empty text", {}, QString(), true},
        {"ends exactly at the end", {bold(3, 3)}, abc, true},
        {"one unit past the end", {bold(3, 4)}, abc, false},
        {"starts past the end", {bold(7, 1)}, abc, false},
        {"negative start", {bold(-1, 2)}, abc, false},
        {"zero length", {bold(1, 0)}, abc, false},
        {"touching runs", {bold(0, 2), bold(2, 2)}, abc, true},
        {"overlapping runs", {bold(0, 2), bold(1, 2)}, abc, false},
        {"unstyled heading 0", {{0, 1, false, false, false, 0}}, abc, false},
        {"heading 2 alone", {{0, 1, false, false, false, 2}}, abc, true},
        {"heading 3", {{0, 1, false, false, false, 3}}, abc, false},
        {"heading -1", {{0, 1, true, false, false, -1}}, abc, false},
        {"starts inside a surrogate pair", {bold(2, 2)}, pair, false},
        {"covers the surrogate pair", {bold(1, 2)}, pair, true},
        {"ends inside a surrogate pair", {bold(0, 2)}, pair, false},
        {"length overflow", {bold(1, std::numeric_limits<qint64>::max())}, abc, false},
    };
    for (const auto &c : cases) {
        const auto result = failure(TextFormatting{c.runs}, c.text);
        if (c.valid)
            EXPECT_EQ(result, std::nullopt) << c.name;
        else
            EXPECT_EQ(result, mismatch) << c.name;
    }
}

TEST(TextFormatting, RunCountLimitComesBeforeTheText)
{
    const QString text(20001, u'x');
    TextFormatting formatting;
    for (qint64 i = 0; i < TextFormatting::maximumRuns; ++i)
        formatting.runs.append(bold(i * 2, 1));
    // One-unit runs at 0, 2, 4 and so on leave gaps, so position and overlap give no reason to
    // refuse them and the count stands exactly at its limit.
    EXPECT_EQ(failure(formatting, text), std::nullopt);
    // This run covers 20,000 to 20,001, the last unit of the text, so it lies within range and the
    // message must be the one about the count.
    formatting.runs.append(bold(20000, 1));
    EXPECT_EQ(failure(formatting, text), tooMuch);
    // No run fits an empty text, yet the count is still what gets reported: it is checked first.
    EXPECT_EQ(failure(formatting, u""), tooMuch);
}

TEST(TextFormatting, FollowsAnEdit)
{
    const TextFormatting empty;
    EXPECT_EQ(empty.replacingText(u"same", u"same"), empty);

    const TextFormatting allBold{{bold(0, 3)}};
    // The common prefix is "ab" and the common suffix "c", so the run is split around the new x:
    // units 0 to 2 stay, and the old unit 2 moves to 3.
    EXPECT_EQ(allBold.replacingText(u"abc", u"abxc"), (TextFormatting{{bold(0, 2), bold(3, 1)}}));
    // Nothing is shared, so no part of the run survives, and the answer is nullopt and not an
    // empty overlay.
    EXPECT_EQ(allBold.replacingText(u"abc", u"xyz"), std::nullopt);

    // Units 1..4 become one new unit: prefix 1, suffix 6, the run moves back by 3.
    const TextFormatting tail{{{6, 5, false, true, false, 1}}};
    EXPECT_EQ(tail.replacingText(u"abcdefghijk", u"aZfghijk"), (TextFormatting{{{3, 5, false, true, false, 1}}}));

    // The common prefix never ends inside a surrogate pair.
    const QString before = QStringLiteral("a") + QChar(0xD83D) + QChar(0xDE00);
    const QString after = QStringLiteral("a") + QChar(0xD83D) + QChar(0xDE01);
    // The pairs share their first half, so a plain count of equal units gives a prefix of 2. It
    // has to step back to 1: bold on the "a" stays, while bold on the emoji is lost as a whole.
    EXPECT_EQ(TextFormatting{{bold(0, 1)}}.replacingText(before, after), (TextFormatting{{bold(0, 1)}}));
    EXPECT_EQ(TextFormatting{{bold(1, 2)}}.replacingText(before, after), std::nullopt);
}

// Texts that differ only in their encoding of the same characters count as no edit at all, unless
// the kept runs would no longer lie on the new units.
TEST(TextFormatting, AnEditThatOnlyChangesNormalisationKeepsTheOverlay)
{
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const QString composed = QStringLiteral("Caf\u00E9");
    // Present and empty, as for identical texts, although no unit-level run survives.
    EXPECT_EQ(TextFormatting().replacingText(decomposed, composed), TextFormatting());
    // The two combining marks in either order: same length, every run kept whole.
    const TextFormatting accents{{bold(0, 3), {3, 1, false, true, false, 0}}};
    EXPECT_EQ(accents.replacingText(u"a\u0301\u0323b", u"a\u0323\u0301b"), accents);
    // A run over the five units of the decomposed text does not fit the four composed ones: it
    // follows the units and keeps what lies before the change.
    EXPECT_EQ((TextFormatting{{bold(0, 5)}}.replacingText(decomposed, composed)), (TextFormatting{{bold(0, 3)}}));
    // A real edit is still an edit.
    EXPECT_EQ((TextFormatting{{bold(0, 4)}}.replacingText(composed, u"Cafe")), (TextFormatting{{bold(0, 3)}}));
}

TEST(TextFormatting, AppendsShiftedRuns)
{
    const TextFormatting first{{bold(0, 2)}};
    // Without a second overlay the offset has no effect.
    EXPECT_EQ(first.appending(std::nullopt, 9), first);
    // Each start grows by 7, so 0 becomes 7 and 3 becomes 10; lengths stay.
    EXPECT_EQ(TextFormatting{}.appending(TextFormatting{{bold(0, 1), bold(3, 2)}}, 7), (TextFormatting{{bold(7, 1), bold(10, 2)}}));
}

TEST(TextFormatting, CodecIsStrictAndWritesEveryKey)
{
    const TextFormatting formatting{{{2, 3, true, false, true, 1}}};
    const QByteArray bytes = Json::write(formatting);
    // Keys are written in alphabetical order, and false values are written too, because the
    // decoder refuses a run that lacks a key.
    EXPECT_EQ(bytes, QByteArray(R"({"runs":[{"bold":true,"heading":1,"italic":false,"length":3,"start":2,"underline":true}]})"));
    EXPECT_EQ(Json::decode<TextFormatting>(Json::parse(bytes)), formatting);
    EXPECT_THROW(Json::decode<TextFormatting>(Json::parse(R"({"runs":[{"bold":true,"heading":1,"italic":false,"length":3,"start":2}]})")), DecodingError);
    EXPECT_THROW(Json::decode<TextFormatting>(Json::parse(R"({})")), DecodingError);
    // The number 1 does not pass for true.
    EXPECT_THROW(Json::decode<TextFormatting>(Json::parse(R"({"runs":[{"bold":1,"heading":1,"italic":false,"length":3,"start":2,"underline":true}]})")), DecodingError);
}

TEST(FormattedText, ChecksTheDraftLimitFirst)
{
    const QString full(FormattedText::maximumLength, u'x');
    EXPECT_NO_THROW((FormattedText{full, TextFormatting{{bold(0, 1)}}}.validate()));
    try {
        // Both parts are wrong here, the text by one character and the run by its start and
        // length, so the message shows which check comes first.
        FormattedText{full + u'x', TextFormatting{{bold(-5, 0)}}}.validate();
        FAIL();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), QStringLiteral("The draft supports up to 100,000 characters. Copy a section before adding more."));
    }
    EXPECT_THROW((FormattedText{QStringLiteral("ab"), TextFormatting{{bold(1, 2)}}}.validate()), NativeIssue);
    // No overlay and an empty overlay are different values and must not be merged in a comparison.
    EXPECT_TRUE((FormattedText{QStringLiteral("a"), std::nullopt} != FormattedText{QStringLiteral("a"), TextFormatting{}}));
}
