/*
 * Checks how often repeated dictations are turned into proposed snippets. Texts are grouped by a
 * normalised key, groups that are too rare, too short or already handled are dropped, and the rest
 * are ranked by count. Each one kept gets a short trigger taken from its opening words, numbered
 * when that phrase is already in use.
 */
#include "QuenmarCore/TextRules/SnippetSuggestions.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using SnippetSuggestions::suggestions;

namespace {
const QString signOff = u"Thanks a lot, talk to you soon."_qs;
}

TEST(SnippetSuggestions, repeatedDictationsBecomeSuggestions)
{
    // The first three differ only in spacing, case and the final mark, so they count as one text
    // said three times. The fourth occurs once and yields nothing.
    const QStringList texts{u"thanks a  lot, talk to you soon"_qs, signOff, u"THANKS A LOT, TALK TO YOU SOON."_qs,
                            u"once only but long enough words"_qs};
    const auto found = suggestions(texts, {}, {});
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0], (SnippetSuggestion{u"thanks a lot, talk to you soon"_qs, u"thanks a lot, talk to you soon"_qs,
                                           u"thanks a lot"_qs, 3}));
    // Two occurrences are not enough; the third makes the suggestion.
    EXPECT_TRUE(suggestions(texts.mid(0, 2), {}, {}).isEmpty());
}

TEST(SnippetSuggestions, ignoredTexts)
{
    // Three copies satisfy the repeat count, so that rule cannot be what rejects these texts.
    const auto thrice = [](const QString &t) { return QStringList(3, t); };
    EXPECT_TRUE(suggestions(thrice(u"only five words right here"_qs), {}, {}).isEmpty());
    EXPECT_TRUE(suggestions(thrice(QStringList(4001, u"a"_qs).join(QString())), {}, {}).isEmpty());
    EXPECT_TRUE(suggestions(thrice(u"? ! . , ; :"_qs), {}, {}).isEmpty());
    // An existing snippet blocks the suggestion by its text, compared without regard to case or
    // final marks; its trigger "bye" plays no part.
    EXPECT_TRUE(suggestions(thrice(signOff), snippets({{"bye", "thanks a lot, talk to you soon!"}}), {}).isEmpty());
    EXPECT_TRUE(suggestions(thrice(signOff), {}, {SnippetSuggestions::key(signOff)}).isEmpty());
}

TEST(SnippetSuggestions, orderAndTriggers)
{
    QStringList texts;
    for (int i = 0; i < 12; ++i) {
        const QString text = u"passage number " % QString::number(i) % u" has six words";
        // Each passage is added 3 times, passage 5 gets 4 and passage 11 gets 5. That makes twelve
        // candidates, of which only the ten best are returned.
        for (int n = 0; n < 3 + (i == 11 ? 2 : 0) + (i == 5 ? 1 : 0); ++n)
            texts.append(text);
    }
    const auto found = suggestions(texts, {}, {});
    ASSERT_EQ(found.size(), 10);
    EXPECT_EQ(found[0].occurrences, 5);
    EXPECT_EQ(found[1].occurrences, 4);
    EXPECT_EQ(found[2].id, u"passage number 0 has six words");
    EXPECT_EQ(found[0].trigger, u"passage number 11");

    const QStringList sameStart = QStringList(3, u"Dear team, thanks for today all"_qs) + QStringList(3, u"Dear team, see you on monday"_qs);
    const auto numbered = suggestions(sameStart, snippets({{"dear team", "x"}}), {});
    ASSERT_EQ(numbered.size(), 2);
    EXPECT_EQ(numbered[0].trigger, u"Dear team, thanks");
    EXPECT_EQ(numbered[1].trigger, u"Dear team, see");
    // Triggers in use are compared without regard to case, and the number goes up until the phrase
    // is free, as the 3 below shows.
    EXPECT_EQ(SnippetSuggestions::proposedTrigger(u"Dear team, thanks a lot", {u"dear team, thanks"_qs}), u"Dear team, thanks 2");
    EXPECT_EQ(SnippetSuggestions::proposedTrigger(u"Hi there, friend.", {}), u"Hi there, friend");
    EXPECT_EQ(SnippetSuggestions::proposedTrigger(u"Hello world, and", {}), u"Hello world, and");
    EXPECT_EQ(SnippetSuggestions::proposedTrigger(u"One two, three", {u"one two, three"_qs, u"one two, three 2"_qs}), u"One two, three 3");
    const QString longWord(70, u'x');
    // The word is cut to 60 characters before the check, and the number is added after the cut, so
    // the result has 62.
    EXPECT_EQ(SnippetSuggestions::proposedTrigger(longWord, {QString(60, u'x')}), QString(QString(60, u'x') + u" 2"));
}

TEST(SnippetSuggestions, sameTriggerTwice)
{
    const QStringList texts = QStringList(3, u"Good morning all, the first item"_qs) + QStringList(3, u"Good morning all, the second item"_qs);
    const auto found = suggestions(texts, {}, {});
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].trigger, u"Good morning all");
    // The clash is with the first suggestion of the same run, so triggers handed out earlier must
    // count as taken.
    EXPECT_EQ(found[1].trigger, u"Good morning all 2");
}
