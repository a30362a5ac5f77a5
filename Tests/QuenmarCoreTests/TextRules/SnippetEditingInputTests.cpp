/*
 * Checks how snippets are shielded while a dictation is cleaned up. Triggers and escaped words are
 * swapped for numbered markers in backticks, the marked text can be edited, and restoring puts the
 * real texts back. Restoring throws unless the markers come back complete, unaltered and in the
 * same order, so an edit cannot silently change a saved snippet. The marker prefix is picked to
 * avoid clashing with text the user already has.
 */
#include "QuenmarCore/TextRules/SnippetEditingInput.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using Personalization::snippetEditingInput;

namespace {
const QString changed = QStringLiteral("Sentence cleanup changed a saved snippet. Your original words and snippets were kept.");
}

TEST(SnippetEditingInput, marksSnippetsAndLiteralRunsAndRestoresThem)
{
    const auto list = snippets({{"brb", "be right back"}, {"sig", "Best, Ana"}, {"addr", "1 Main St"}});
    const auto input = snippetEditingInput(u"ok brb and literal sig then brb", list, {});
    ASSERT_TRUE(input);
    // Numbers follow the position in the snippet list, so brb is 0 both times. The escaped "sig"
    // is not a snippet here and takes 3, the first number after the three listed snippets.
    EXPECT_EQ(input->text(), u"ok `QUENMAR_SNIPPET_0` and `QUENMAR_SNIPPET_3` then `QUENMAR_SNIPPET_0`");
    EXPECT_EQ(input->expanded(), u"ok be right back and sig then be right back");
    EXPECT_TRUE(input->hasProse());
    // Markers are listed by occurrence, repeats included, because restoring has to check the
    // sequence and not just the set.
    EXPECT_EQ(input->markers(),
              QStringList({u"`QUENMAR_SNIPPET_0`"_qs, u"`QUENMAR_SNIPPET_3`"_qs, u"`QUENMAR_SNIPPET_0`"_qs}));
    // Three snippet texts plus one escaped run make four, although "addr" is never spoken.
    EXPECT_EQ(input->literals().size(), 4);

    // Case and punctuation around the markers may change freely; only the markers themselves are
    // fixed.
    EXPECT_EQ(input->restoring(u"OK, `QUENMAR_SNIPPET_0`, and `QUENMAR_SNIPPET_3`. Then `QUENMAR_SNIPPET_0`."),
              u"OK, be right back, and sig. Then be right back.");
}

TEST(SnippetEditingInput, refusesEveryChangeToTheMarkers)
{
    const auto list = snippets({{"brb", "be right back"}, {"sig", "Best, Ana"}});
    const auto input = snippetEditingInput(u"brb then sig and brb", list, {});
    ASSERT_TRUE(input);
    ASSERT_EQ(input->text(), u"`QUENMAR_SNIPPET_0` then `QUENMAR_SNIPPET_1` and `QUENMAR_SNIPPET_0`");
    // The last entry keeps all three markers intact and in order but carries a stray piece of the
    // prefix, which is refused too. Otherwise marker debris could end up in the final transcript.
    const char *broken[] = {
        "`QUENMAR_SNIPPET_0` then `QUENMAR_SNIPPET_1`",                          // one dropped
        "`QUENMAR_SNIPPET_1` then `QUENMAR_SNIPPET_0` and `QUENMAR_SNIPPET_0`", // swapped
        "`QUENMAR_SNIPPET_0` then `QUENMAR_SNIPPET_1 ` and `QUENMAR_SNIPPET_0`", // altered
        "`QUENMAR_SNIPPET_0` then QUENMAR_SNIPPET_1` and `QUENMAR_SNIPPET_0`",  // backtick lost
        "`QUENMAR_SNIPPET_0` then `QUENMAR_SNIPPET_1` and `QUENMAR_SNIPPET_0` QUENMAR_SNIPPET_",
    };
    for (const char *cleaned : broken)
        EXPECT_EQ(issueOf([&] { input->restoring(u8(cleaned)); }), changed) << cleaned;
    // The input stays usable after a refusal.
    EXPECT_EQ(input->restoring(u"`QUENMAR_SNIPPET_0`, then `QUENMAR_SNIPPET_1` and `QUENMAR_SNIPPET_0`!"),
              u"be right back, then Best, Ana and be right back!");
}

TEST(SnippetEditingInput, onlySnippetsHaveNoProseAndNoTriggerGivesNothing)
{
    const auto list = snippets({{"brb", "be right back"}});
    EXPECT_FALSE(snippetEditingInput(u"brb", list, {})->hasProse());
    // Punctuation between markers is not prose, and an escaped word counts as a marker just like a
    // snippet.
    EXPECT_FALSE(snippetEditingInput(u"brb, literal brb.", list, {})->hasProse());
    EXPECT_EQ(snippetEditingInput(u"nothing to see", list, {}), std::nullopt);
    EXPECT_EQ(snippetEditingInput(u"nothing to see", {}, {}), std::nullopt);
}

TEST(SnippetEditingInput, prefixAvoidsTheUsersOwnText)
{
    const auto list = snippets({{"brb", "be right back"}});
    // The dictation already contains the default prefix, so one more underscore is added. That
    // keeps the user's own backticked text from being taken for a marker, and it survives
    // restoring unchanged.
    const auto fromDictation = snippetEditingInput(u"brb `QUENMAR_SNIPPET_0`", list, {});
    ASSERT_TRUE(fromDictation);
    EXPECT_EQ(fromDictation->prefix(), u"QUENMAR_SNIPPET__");
    EXPECT_EQ(fromDictation->markers(), QStringList{u"`QUENMAR_SNIPPET__0`"_qs});
    EXPECT_EQ(fromDictation->restoring(fromDictation->text()), u"be right back `QUENMAR_SNIPPET_0`");

    // Reserved texts are avoided in the same way: the second one rules out two underscores as
    // well, so the prefix grows to three.
    const auto fromReserved = snippetEditingInput(u"brb", list, {u"QUENMAR_SNIPPET_"_qs, u"x QUENMAR_SNIPPET__"_qs});
    EXPECT_EQ(fromReserved->prefix(), u"QUENMAR_SNIPPET___");
}

TEST(SnippetEditingInput, restoredLengthIsBounded)
{
    const auto list = snippets({{"brb", qPrintable(QString(600'000, u'x'))}});
    const auto input = snippetEditingInput(u"a brb", list, {});
    ASSERT_TRUE(input);
    const QString padding(500'000, u'y');
    // The marked text is well under the limit, but restored it has 500,000 + 2 + 600,000
    // characters. The length must therefore be checked on the result and not only on the input.
    EXPECT_EQ(issueOf([&] { input->restoring(QString(padding % input->text())); }),
              u"Expanded snippets exceed the one-million-character transcript limit. Your original words were kept.");
    // Edited text that is itself too long and has lost its marker is reported as a changed
    // snippet, not as an expansion over the limit.
    EXPECT_EQ(issueOf([&] { input->restoring(QString(1'000'001, u'y')); }), changed);
}
