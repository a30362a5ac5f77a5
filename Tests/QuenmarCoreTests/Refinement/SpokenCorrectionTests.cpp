/*
 * Checks how a speaker's own corrections, such as "3 pm, no, 4 pm", are applied to a transcript by
 * rule alone. Words are first compared in a canonical form, then correctionReference removes what
 * was taken back, and explicitCorrection adds input validation and reports whether anything
 * changed. Many cases expect the text back untouched, since a doubtful correction must not delete
 * words.
 */
#include "RefinementTesting.h"

#include <QuenmarCore/Refinement/TextRefinementPolicy.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::RefinementTesting;
namespace P = quenmar::TextRefinementPolicy;

TEST(SpokenCorrections, CanonicalWords)
{
    // Words are lower-cased, punctuation is dropped and a curly apostrophe counts as a straight
    // one. Negative contractions are split so that "not" becomes a word of its own, with irregular
    // stems restored: "won't" gives "will" and "not". Other contractions such as "it's" stay
    // whole.
    EXPECT_EQ(P::canonicalWords(u"I Can’t go, don't WAIT"),
              (QStringList{u"i"_qs, u"can"_qs, u"not"_qs, u"go"_qs, u"do"_qs, u"not"_qs, u"wait"_qs}));
    EXPECT_EQ(P::canonicalWords(u"Cannot, won't, shan't, isn't it's"),
              (QStringList{u"can"_qs, u"not"_qs, u"will"_qs, u"not"_qs, u"shall"_qs, u"not"_qs, u"is"_qs, u"not"_qs, u"it's"_qs}));
    // Canonical equivalence: a decomposed é is the same word.
    EXPECT_EQ(P::canonicalWords(u"Cafe\u0301"), P::canonicalWords(u"caf\u00E9"));
}

TEST(SpokenCorrections, CorrectionReference)
{
    // Where both strings are equal, the correction must be refused. A value is replaced only by
    // one of the same kind, so "tomorrow" does not replace "3 pm". An abandoned count is dropped
    // only if it opens the text, runs in sequence in one notation and has a sentence after it:
    // "One, three" skips a number, "So one, two" starts late, and "One, two, no, no." has nothing
    // following.
    const std::vector<std::pair<QString, QString>> cases{
        {u"Let's meet at 3 pm, no, 4 pm."_qs, u"Let's meet at 4 pm."_qs},
        {u"Let's meet at 3 pm, no, tomorrow."_qs, u"Let's meet at 3 pm, no, tomorrow."_qs},
        {u"Let's meet at 3 pm. Scratch that. Let's meet at 4 pm."_qs, u"Let's meet at 4 pm."_qs},
        // A run of stop words only is no restatement; no value differs in the second.
        {u"We are at 3 pm. Scratch that. We are at 4 pm."_qs, u"We are at 3 pm. Scratch that. We are at 4 pm."_qs},
        {u"Call John on Monday. Scratch that. Call John on Tuesday."_qs,
         u"Call John on Monday. Scratch that. Call John on Tuesday."_qs},
        {u"The call is at 3 pm, scratch that, 4 pm."_qs, u"The call is at 4 pm."_qs},
        {u"The call is at 3 pm. scratch that, 4 pm."_qs, u"The call is at 3 pm. scratch that, 4 pm."_qs},
        {u"One, two, three, no, no. Let's begin."_qs, u"Let's begin."_qs},
        {u"1, 2, 3, no, no. Let's begin."_qs, u"Let's begin."_qs},
        {u"One, three, no, no. Let's begin."_qs, u"One, three, no, no. Let's begin."_qs},
        {u"So one, two, no, no. Let's begin."_qs, u"So one, two, no, no. Let's begin."_qs},
        {u"One, two, no, no."_qs, u"One, two, no, no."_qs},
        {u"One, 2, no, no. Let's begin."_qs, u"One, 2, no, no. Let's begin."_qs}, // mixed counting
        // An unprotected apostrophe after a word: no correction at all.
        {u"The students' meeting is at 3 pm, no, 4 pm."_qs, u"The students' meeting is at 3 pm, no, 4 pm."_qs},
        // Inside a quoted string or a code span nothing is touched.
        {u"He said \"at 3 pm, no, 4 pm\" to me."_qs, u"He said \"at 3 pm, no, 4 pm\" to me."_qs},
        {u"Type `at 3 pm, no, 4 pm` here."_qs, u"Type `at 3 pm, no, 4 pm` here."_qs},
        // Several corrections, one per pass.
        {u"One, two, three, no, no. Lunch at 1 pm, no, 2 pm and dinner at 7 pm, no, 8 pm."_qs,
         u"Lunch at 2 pm and dinner at 8 pm."_qs},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(P::correctionReference(text), expected) << text.toStdString();
    // The deletion runs from the old value up to the new one: start 14 and length 10 cover "3 pm,
    // no, " and leave "4 pm." in place.
    EXPECT_EQ(P::correctionDeletion(u"Let's meet at 3 pm, no, 4 pm."_qs), (TextRange{14, 10}));
}

TEST(SpokenCorrections, SingleValueCorrection)
{
    // Exactly one value may differ while the words around it stay the same; a currency amount
    // counts as a value too.
    EXPECT_TRUE(P::isSingleValueCorrection(u"meet at 3 pm", u"meet at 4 pm"));
    EXPECT_TRUE(P::isSingleValueCorrection(u"pay $5 today", u"pay $6 today"));
    EXPECT_FALSE(P::isSingleValueCorrection(u"meet at 3 pm", u"meet at 3 pm"));          // nothing changed
    EXPECT_FALSE(P::isSingleValueCorrection(u"meet 3 at 4", u"meet 5 at 6"));            // two values
    EXPECT_FALSE(P::isSingleValueCorrection(u"meet at 3 pm", u"greet at 4 pm"));         // words changed too
    EXPECT_FALSE(P::isSingleValueCorrection(u"meet at 3 pm", u"meet at 4 pm or 5 pm")); // counts differ
}

TEST(SpokenCorrections, ExplicitCorrectionPassesTheGuard)
{
    EXPECT_EQ(P::explicitCorrection(u"  Let's meet at 3 pm, no, 4 pm. "), u"Let's meet at 4 pm."_qs);
    // No correction gives nullopt, whereas correctionReference returns the text itself. Callers
    // can tell the two outcomes apart without comparing strings.
    EXPECT_EQ(P::explicitCorrection(u"Nothing to correct here."), std::nullopt);
    EXPECT_EQ(issueOf([] { P::explicitCorrection(u"\n"); }), inputSentence);
    EXPECT_EQ(P::explicitCorrection(u"One, two, three, no, no. Let's begin."), u"Let's begin."_qs);
}
