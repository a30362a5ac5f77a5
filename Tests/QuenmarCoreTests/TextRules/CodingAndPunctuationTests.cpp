/*
 * Checks the text rules that turn dictated words into code or punctuation and the one that cuts a
 * dictation into chunks for rewriting. Most tests are tables of input and exact output, and many
 * rows expect the input back unchanged, since a rule that is unsure must leave the speaker's words
 * alone. The other tests build texts exactly at and just over each size limit. The last one sends
 * the longest accepted texts through chunking, cleanup, punctuation and coding commands to show
 * that none of them gives up on length.
 */
#include "QuenmarCore/TextRules/CodingDictation.h"
#include "QuenmarCore/TextRules/RefinementChunks.h"
#include "QuenmarCore/TextRules/SpokenPunctuation.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"

#include "QuenmarCore/Support/TextUnits.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

// A command is replaced as a whole or left as spoken. Words are split at spaces, hyphens,
// underscores, commas and case changes, so parseJSONValue gives parse, json and value before they
// are joined again. A name that starts with a digit, one of seventeen words, and an unknown symbol
// name keep the entire command, including its opening and closing words. Text inside backticks or
// double quotes is not touched.
TEST(CodingDictation, identifiersAndSymbols)
{
    const std::pair<const char *, const char *> cases[] = {
        {"call identifier camel case get user name end identifier now", "call getUserName now"},
        {"identifier pascal case get user name end identifier", "GetUserName"},
        {"identifier snake case get user name end identifier", "get_user_name"},
        {"identifier kebab case get user name end identifier", "get-user-name"},
        {"identifier constant case get user name end identifier", "GET_USER_NAME"},
        {"Identifier, Snake Case max retries end identifier", "max_retries"},
        {"identifier snake case parseJSONValue end identifier", "parse_json_value"},
        {"identifier camel case max_retries-count,total end identifier", "maxRetriesCountTotal"},
        {"identifier snake case 2 fast end identifier", "identifier snake case 2 fast end identifier"},
        {"identifier snake case a b c d e f g h i j k l m n o p q end identifier",
         "identifier snake case a b c d e f g h i j k l m n o p q end identifier"},
        {"if x symbol greater than or equal end symbol y", "if x >= y"},
        {"symbol open paren end symbol", "symbol open paren end symbol"},
        {"symbol, double, equals end symbol", "=="},
        {"symbol backslash end symbol and symbol double quote end symbol", "\\ and \""},
        {"identifier snake case foo bar end identifier equals identifier camel case foo bar end identifier",
         "foo_bar equals fooBar"},
        {"`symbol dot end symbol` and \"symbol dot end symbol\"", "`symbol dot end symbol` and \"symbol dot end symbol\""},
    };
    for (const auto &[spoken, code] : cases)
        EXPECT_EQ(CodingDictation::expandCommands(u8(spoken)), u8(code)) << spoken;

    const QString command = u"symbol dot end symbol"_qs;
    // The padding is 64,000 less the 21 characters of the command and one space, so longText has
    // exactly 64,000 characters and is still expanded.
    const QString padding(64'000 - command.size() - 1, u'a');
    const QString longText = padding + u' ' + command;
    EXPECT_EQ(CodingDictation::expandCommands(longText), QString(padding + u" ."));
    // One more space makes 64,001, and the whole text comes back unchanged, command included.
    const QString tooLong = u' ' + longText;
    EXPECT_EQ(CodingDictation::expandCommands(tooLong), tooLong);
}

TEST(CodingDictation, fixedTexts)
{
    EXPECT_EQ(CodingDictation::technicalPatterns().size(), 5);
    EXPECT_TRUE(CodingDictation::instructions().startsWith(u"This is a coding instruction"));
    EXPECT_FALSE(CodingDictation::instructions().endsWith(u'\n'));
    // Four breaks and none at the end make five lines.
    EXPECT_EQ(CodingDictation::instructions().count(u'\n'), 4);
}

// A spoken mark is replaced only where it reads as a mark. "Period" counts at the end or before
// another mark or break, but not before more speech, as in "the trial period ended". Some
// lead-ins, such as "say" or "oxford", keep the name as a word, and "literal" keeps it while
// dropping itself. Of several marks in a row the first wins, so "exclamation point question mark"
// gives one "!". Addresses, links, code and quoted text stay as they are.
TEST(SpokenPunctuation, conservativeMarks)
{
    const std::pair<const char *, const char *> cases[] = {
        {"hello comma how are you question mark", "hello, how are you?"},
        {"hello period new line world", "hello.\nWorld"},
        {"first new paragraph two", "first\n\nTwo"},
        {"the trial period ended", "the trial period ended"},
        {"it was a long period", "it was a long."},
        {"I love the oxford comma", "I love the oxford comma"},
        {"say comma", "say comma"},
        {"comma", "comma"},
        {"period at the start", "period at the start"},
        {"literal comma", "comma"},
        {"use a literal period here", "use a period here"},
        {"add commas and periodic new-line", "add commas and periodic new-line"},
        {"wait comma, then go", "wait, then go"},
        {"yes   comma sure", "yes, sure"},
        {"hello, comma there", "hello, there"},
        {"done full  stop", "done."},
        {"really exclamation point question mark", "really!"},
        {"see http://a.com/comma or \"x comma\"", "see http://a.com/comma or \"x comma\""},
        {"mail me at comma@example.com", "mail me at comma@example.com"},
        {"run `ls comma` now", "run `ls comma` now"},
    };
    for (const auto &[spoken, written] : cases)
        EXPECT_EQ(SpokenPunctuation::apply(u8(spoken)), u8(written)) << spoken;
    // The text has 64,006 characters, over the limit, so the comma at its end stays a word.
    const QString tooLong = QString(64'000, u'a') + u" comma";
    EXPECT_EQ(SpokenPunctuation::apply(tooLong), tooLong);
}

// The answers the rule gave before it read each sentence mark's surroundings in linear time: what
// follows a sentence mark (nothing, white space, punctuation of any script, a symbol, an emoji, a
// digit, another spoken form), protected spans on either side, escapes and line breaks.
TEST(SpokenPunctuation, answersOnVariedTexts)
{
    // What follows decides for a sentence mark: nothing, white space or closing punctuation lets
    // it through, while a digit, a currency sign, an emoji or a dash before more words keeps it as
    // speech. Breaks add up: two new lines and a new paragraph give 1 + 1 + 2 = 4 line breaks. A
    // comma is freer and may stand before speech. The word after a break gets a capital, but not
    // the one after a comma.
    const std::pair<const char *, const char *> cases[] = {
        {"we shipped it period", "we shipped it."},
        {"we shipped it period   ", "we shipped it."},
        {"we shipped it period ...!?", "we shipped it. ..!?"},
        {"we shipped it period … ", "we shipped it. … "},
        {"we shipped it period — right", "we shipped it period — right"},
        {"we shipped it period ¿", "we shipped it. ¿"},
        {"we shipped it period $5", "we shipped it period $5"},
        {"we shipped it period 😀", "we shipped it period 😀"},
        {"we shipped it period 42", "we shipped it period 42"},
        {"we shipped it period. comma", "we shipped it."},
        {"we shipped it period, new line next", "we shipped it.\nNext"},
        {"we shipped it period new paragraph then more period", "we shipped it.\n\nThen more."},
        {"done question mark exclamation mark full stop", "done?"},
        {"is it done question mark yes it is", "is it done question mark yes it is"},
        {"wow exclamation point", "wow!"},
        {"wow exclamation\tpoint!", "wow!"},
        {"ready full\nstop", "ready."},
        {"ready question\n\nmark", "ready?"},
        {"\"quoted period\" then a long period", "\"quoted period\" then a long."},
        {"see \"a period\" and \"b comma\" then c comma d period", "see \"a period\" and \"b comma\" then c, d."},
        {"open https://example.com/period now comma then stop period", "open https://example.com/period now, then stop."},
        {"write to team@example.org comma or period", "write to team@example.org, or."},
        {"the code `x period` is fine period", "the code `x period` is fine."},
        {"x comma y comma z period new line w comma v period", "x, y, z.\nW, v."},
        {"Ünïcode wörds comma façade period", "Ünïcode wörds, façade."},
        {"it’s mine comma isn’t it question mark", "it’s mine, isn’t it?"},
        {"rock’n’roll period", "rock’n’roll."},
        {"a 2-0 win comma 3-1 loss period", "a 2-0 win, 3-1 loss."},
        {"item-period and period-item comma", "item-period and period-item,"},
        {"_period comma_ x comma", "_period comma_ x,"},
        {"literal period literal comma", "period comma"},
        {"he said literal question mark twice period", "he said question mark twice."},
        {"no comma", "no comma"},
        {"one period", "one period"},
        {"ok new line", "ok\n"},
        {"ok new line new line new paragraph", "ok\n\n\n\n"},
        {"hi comma comma comma there", "hi, there"},
        {"hi comma, comma; there", "hi, ; there"},
        {"hello period\tworld", "hello period\tworld"},
        {"line one new line line two new paragraph line three period", "line one new line line two\n\nLine three."},
        {"  leading spaces comma here", "  leading spaces, here"},
        {"trailing spaces comma here   ", "trailing spaces, here   "},
        {"a period b period c", "a period b period c"},
        {"a period b period c period", "a period b period c."},
        {"x   full   stop", "x."},
        {"emoji 😀 comma after", "emoji 😀, after"},
    };
    for (const auto &[spoken, written] : cases)
        EXPECT_EQ(SpokenPunctuation::apply(u8(spoken)), u8(written)) << spoken;
}

TEST(SpokenPunctuation, longDictationKeepsEveryMarkFollowedBySpeech)
{
    QString spoken;
    for (int i = 0; i < 1200; ++i) // about 57,000 characters, within the rule's limit
        spoken += QStringLiteral("it was a long period and \"period %1\" went on ").arg(i);
    // Only this last "period" has nothing after it. The ones before it are followed by "and" or
    // stand inside quotes, so the expected text equals the input up to the ending.
    const QString ending = QStringLiteral("it was a long period");
    EXPECT_EQ(SpokenPunctuation::apply(QString(spoken + ending)), QString(spoken + QStringLiteral("it was a long.")));
}

TEST(RefinementChunks, correctionsStayWithTheirSentences)
{
    using RefinementChunks::split;
    const auto sources = [](const QList<RefinementChunks::Chunk> &chunks) {
        QStringList list;
        for (const auto &c : chunks)
            list.append(c.source);
        return list;
    };
    // A correction may refer to the sentence before it and be completed by the one after it, so
    // all three stay in one chunk. That chunk has 4 + 18 + 7 = 29 characters against a limit of
    // 12: keeping them together comes before the limit.
    EXPECT_EQ(sources(split(u"One. Two scratch that. Three. Four.", 12)),
              QStringList({u"One. Two scratch that. Three."_qs, u" Four."_qs}));
    // Two corrections in a row chain, so their neighbours all fall into the same chunk.
    EXPECT_EQ(sources(split(u"Zero. One scratch that. Two scratch that. Three. Four.", 6)),
              QStringList({u"Zero. One scratch that. Two scratch that. Three."_qs, u" Four."_qs}));

    // Pieces of 2,000, 1,000 and 2 characters: 3,000 is not over the limit.
    const QString text = QString(1999, u'a') + u". " + QString(998, u'b') + u". c";
    const auto chunks = split(text, RefinementChunks::standardLimit);
    // Adding the last piece would give 3,002, so it starts a chunk of its own and keeps its
    // leading space; no character is lost between chunks.
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[0].source.size(), 3000);
    EXPECT_EQ(chunks[1].source, u" c");

    // With no sentence end there is nowhere to cut, so the text stays one chunk above the limit,
    // and canRewrite() tells the caller to leave it as it is.
    const auto single = split(QString(5000, u'x'), RefinementChunks::standardLimit);
    ASSERT_EQ(single.size(), 1);
    EXPECT_FALSE(single[0].canRewrite());
    EXPECT_TRUE(split(u"", 10).isEmpty());
}

TEST(RefinementChunks, sizeLimitAndSpacing)
{
    // The limit is in UTF-8 bytes. 299,592 repeats of 7 bytes make 2,097,144, the é adds 2, and
    // six x fill up to 2,097,152.
    QString exact = QString(u"Words. "_qs).repeated(2'097'152 / 7 - 1) + u"é"_qs;
    exact += QString(2'097'152 - Text::utf8Length(exact), u'x');
    ASSERT_EQ(Text::utf8Length(exact), 2'097'152);
    EXPECT_FALSE(RefinementChunks::split(exact, 3000).isEmpty());
    // With the added letter the text has 2,097,153 bytes but only 2,097,152 UTF-16 units, so a
    // check on size() would let it pass.
    EXPECT_EQ(issueOf([&] { RefinementChunks::split(QString(exact + u'a'), 3000); }),
              u"This dictation is too long for sentence improvement. All original words are kept.");

    const RefinementChunks::Chunk chunk{u"  A sentence.\n"_qs};
    EXPECT_EQ(chunk.text(), u"A sentence.");
    // The replacement loses its own outer spaces and takes those of the source, two spaces before
    // and a line break after, so that chunks can be joined again without a change in layout.
    EXPECT_EQ(chunk.restoringSpacing(u" A better sentence. "), u"  A better sentence.\n");
    EXPECT_FALSE(RefinementChunks::Chunk{u" \n "_qs}.canRewrite());
}

namespace {

// Sentences repeated, then padded with "x", to exactly `bytes` of UTF-8.
QString textOfBytes(const QString &sentence, qsizetype bytes)
{
    // The division rounds down to whole sentences; each x is one byte, so the padding meets the
    // byte count exactly even when the sentence has longer characters.
    QString text = sentence.repeated(bytes / Text::utf8Length(sentence));
    text += QString(bytes - Text::utf8Length(text), u'x');
    return text;
}

} // namespace

// The longest text each rule accepts is searched by every pattern the rule ships: no search may
// give up on a long text that no pattern backtracks over.
TEST(RefinementChunks, longestTextsPassEveryRule)
{
    const QString prose = u"Meeting 2024-05-17: call Dana back at 10:30 am — re: the Q3 budget, ref 0x1F-22; "
                          u"see docs/plan-v2.md or mail ops@example.com. "_qs;
    const QString letters(2'097'152, u'a');
    const QString sentences = textOfBytes(prose, 2'097'152);
    for (const QString *text : {&letters, &sentences}) {
        ASSERT_EQ(Text::utf8Length(*text), 2'097'152);
        const QList<RefinementChunks::Chunk> chunks = RefinementChunks::split(*text, RefinementChunks::standardLimit);
        // Joining the sources must give back the input exactly, which is what allows a chunk to be
        // replaced on its own.
        QString rejoined;
        for (const RefinementChunks::Chunk &chunk : chunks)
            rejoined += chunk.source;
        EXPECT_TRUE(rejoined == *text); // not printed: two megabytes
        // The letters hold no sentence end and must stay one chunk, while the prose must be cut
        // into several.
        EXPECT_EQ(chunks.size() > 1, text == &sentences);

        // The added "Um, " is a filler that cleanup has to remove, so the expected text is built
        // from the input without it.
        const QString cleaned = TranscriptCleanup::clean(QString(u"Um, " + *text), true, corrections({{"budget", "budget plan"}}), false);
        QString expected = text->trimmed();
        // QString::replace does not look again at what it has inserted, so "budget plan" is not
        // extended a second time.
        expected.replace(u"budget"_qs, u"budget plan"_qs);
        expected[0] = expected[0].toUpper();
        EXPECT_TRUE(cleaned == expected);
    }

    // The rules with a smaller limit of their own, at that limit.
    const QString spoken = textOfBytes(u"add the numbers comma then the notes period "_qs, 64'000 - 6) + u" comma";
    // 63,994 bytes of sentences and padding plus the 6 of " comma" make 64,000. The sentences end
    // 18 short of that first part, so the final mark follows an x.
    EXPECT_TRUE(SpokenPunctuation::apply(spoken).endsWith(u"x,"));
    const QString coding = textOfBytes(u"rename docs/plan-v2.md to the file max_retries period "_qs, 63'950)
                           + u" identifier snake case max retries end identifier";
    // The command is 49 characters with its leading space, which brings the text to 63,999, within
    // the limit; its place at the very end shows that the search got that far.
    EXPECT_TRUE(CodingDictation::expandCommands(coding).endsWith(u" max_retries"));
}
