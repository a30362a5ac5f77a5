/*
 * Checks two text comparisons that work on whole words. One replaces a misheard phrase throughout
 * a note and counts the replacements; the other lists what was kept, deleted and inserted between
 * an original and its cleaned text. Both treat any white space as a plain word gap.
 */
#include "QuenmarCore/TextRules/NoteCorrection.h"
#include "QuenmarCore/TextRules/WordDiff.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using NoteCorrection::replaceHeard;
using Op = DiffPart::Op;

TEST(NoteCorrection, replacesTypedLowerAndCapitalisedForms)
{
    // The phrase matches as typed and with its first letter capitalised. "NEW YORK" is neither, so
    // it stays and the count is 2.
    EXPECT_EQ(replaceHeard(u"new york, New york and NEW YORK", u"new york", u"New York"),
              (NoteCorrection::Replaced{u"New York, New York and NEW YORK"_qs, 2}));
    EXPECT_EQ(replaceHeard(u"to new\nyork now", u"new york", u"New York"), (NoteCorrection::Replaced{u"to New York now"_qs, 1}));
    // A lower-case correction takes over the capital of the word it replaces, so "Teh" becomes
    // "The".
    EXPECT_EQ(replaceHeard(u"Teh cat saw teh dog", u"teh", u"the"), (NoteCorrection::Replaced{u"The cat saw the dog"_qs, 2}));
    EXPECT_EQ(replaceHeard(u"tehran teh2 teh", u"teh", u"the"), (NoteCorrection::Replaced{u"tehran teh2 the"_qs, 1}));
    EXPECT_EQ(replaceHeard(u"a.b and a.b", u"a.b", u"ab"), (NoteCorrection::Replaced{u"ab and ab"_qs, 2}));
    // A blank phrase must match nothing, or it would match at every gap.
    EXPECT_EQ(replaceHeard(u"text", u"  \n", u"x"), (NoteCorrection::Replaced{u"text"_qs, 0}));
    // A correction that starts with a capital is used as written.
    EXPECT_EQ(replaceHeard(u"Quen mar and quen mar", u"quen mar", u"Quenmar").text, u"Quenmar and Quenmar");
}

TEST(WordDiff, runsOfKeptDeletedAndInsertedWords)
{
    // Neighbouring words with the same operation merge into one part, and a deletion comes before
    // the insertion that replaces it. Case counts as a change, whereas two Unicode spellings of
    // the same accented letter do not.
    const struct
    {
        const char *original, *clean;
        QList<DiffPart> parts;
    } cases[] = {
        {"", " \n ", {}},
        {"", "one two three", {{Op::ins, u"one two three"_qs}}},
        {"a  b\nc", "a b c", {{Op::same, u"a b c"_qs}}},
        {"a b c", "a x c", {{Op::same, u"a"_qs}, {Op::del, u"b"_qs}, {Op::ins, u"x"_qs}, {Op::same, u"c"_qs}}},
        {"a b c d", "a x y d", {{Op::same, u"a"_qs}, {Op::del, u"b c"_qs}, {Op::ins, u"x y"_qs}, {Op::same, u"d"_qs}}},
        {"Hello", "hello", {{Op::del, u"Hello"_qs}, {Op::ins, u"hello"_qs}}},
        {"caf\u00E9", "cafe\u0301", {{Op::same, u"caf\u00E9"_qs}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WordDiff::parts(u8(c.original), u8(c.clean)), c.parts) << c.original << " / " << c.clean;
}

TEST(WordDiff, sizeLimit)
{
    const auto words = [](qsizetype n) { return QStringList(n, u"w"_qs).join(u' '); };
    EXPECT_TRUE(WordDiff::parts(words(1999), words(1999)));
    // One word more on one side is enough to be refused, although the texts are nearly identical:
    // size decides, not difference. The nullopt is distinct from the empty list that two blank
    // texts give.
    EXPECT_EQ(WordDiff::parts(words(2000), words(1999)), std::nullopt);
}
