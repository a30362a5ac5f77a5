/*
 * Tests the checks that decide whether a model's rewrite may replace what the user dictated. Plain
 * output goes through acceptedOutput and list output through acceptedFormatted, and both return
 * the trimmed text or throw. An EditingInput adds a step before that: it swaps literals such as
 * file paths for numbered markers, and puts them back only if the markers came through intact. The
 * tests turn a refusal into its sentence, with an empty string for acceptance, so they also fix
 * which reason is reported when several apply.
 */
#include "RefinementTesting.h"

#include <QuenmarCore/Refinement/TextRefinementPolicy.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::RefinementTesting;
namespace P = quenmar::TextRefinementPolicy;

namespace {

// The output comes first and the original second, as in the policy itself. Two of the tables below
// list the original first, so their loops swap the two.
QString accepted(const QString &output, const QString &original, const CleanupEvidence &evidence = {})
{
    return issueOf([&] { P::acceptedOutput(output, original, evidence); });
}

QString formatted(const QString &output, const QString &original)
{
    return issueOf([&] { P::acceptedFormatted(output, original, CleanupEvidence::empty()); });
}

QString repeated(QStringView unit, qsizetype count)
{
    QString s;
    for (qsizetype i = 0; i < count; ++i)
        s += unit;
    return s;
}

} // namespace

TEST(AcceptanceGuard, AcceptsPolishAndReturnsTheTrimmedOutput)
{
    EXPECT_EQ(P::acceptedOutput(u"  Call me at 5 PM.\n", u"call me at 5 pm", {}), u"Call me at 5 PM."_qs);
    // Each pair is the transcript and then its polished form. Dropped fillers, a doubled word,
    // another spelling, a grammar repair, an expanded contraction and new capitals all count as
    // polish, as does a full stop right after a path.
    const std::vector<std::pair<QString, QString>> polished{
        {u"um so we should uh ship it on friday"_qs, u"So we should ship it on Friday."_qs},
        {u"I I think so"_qs, u"I think so."_qs},
        {u"i like the colour"_qs, u"I like the color."_qs},
        {u"we do not wants to deploy"_qs, u"We do not want to deploy."_qs},
        {u"I didn't send it"_qs, u"I did not send it."_qs},
        {u"open docs/plan.md"_qs, u"Open docs/plan.md."_qs},
        {u"pay $5 by 10:30 am"_qs, u"Pay $5 by 10:30 AM."_qs},
    };
    for (const auto &[original, output] : polished)
        EXPECT_EQ(accepted(output, original), QString()) << original.toStdString();
}

// Each refusal names the first reason that applies, and every sentence keeps the transcript.
TEST(AcceptanceGuard, RefusalsAndTheirSentences)
{
    // Each row holds the transcript, the output and the expected sentence. Meaning is not weighed:
    // "five" for "5" is refused although the value is equal. "We were not late" keeps its "not"
    // but changes the verb beside it, which counts as a changed negation. Swapping Lisbon and
    // Porto keeps all the words and fails on their order alone.
    const std::vector<std::tuple<QString, QString, QString>> cases{
        {u"Hello there"_qs, u" \n "_qs, invalidSentence},
        {u"Hello there"_qs, u"..."_qs, invalidSentence},
        {u"Call me at 5 pm."_qs, u"Call me at 6 pm."_qs, literalSentence},
        {u"Pay 5 dollars."_qs, u"Pay five dollars."_qs, literalSentence},
        {u"see https://a.org/x"_qs, u"See https://a.org/y."_qs, literalSentence},
        {u"write to me@x.io"_qs, u"Write to me@y.io."_qs, literalSentence},
        {u"run `make all` now"_qs, u"Run `make test` now."_qs, literalSentence},
        {u"run make now"_qs, u"Run `make now."_qs, unclosedSentence},
        {u"I did not send it"_qs, u"I did send it."_qs, negationSentence},
        {u"I never said that"_qs, u"I said that."_qs, negationSentence},
        {u"We are not late"_qs, u"We were not late."_qs, negationSentence},
        {u"I will send it"_qs, u"I would send it."_qs, orderSentence},
        {u"I sent it"_qs, u"I send it."_qs, orderSentence},
        {u"Send it to Lisbon and Porto"_qs, u"Send it to Porto and Lisbon."_qs, orderSentence},
        {u"Fly to Lisbon"_qs, u"Fly to Boston."_qs, orderSentence},
        // A number and a negation changed: the number wins.
        {u"I did not pay 5 dollars"_qs, u"I did pay 6 dollars."_qs, literalSentence},
    };
    for (const auto &[original, output, sentence] : cases)
        EXPECT_EQ(accepted(output, original), sentence) << original.toStdString() << " -> " << output.toStdString();
    // A blank original is reported as a problem with the input, although the output itself has
    // text.
    EXPECT_EQ(accepted(u"x"_qs, u"  "_qs), inputSentence);
}

TEST(AcceptanceGuard, RunawayOutputIsBoundedByTheSource)
{
    const QString source = u"abcdefghij"_qs; // 10 characters: up to 220 are allowed
    // Ten characters and 210 spaces make exactly 220. Trimmed, the text would be only ten long, so
    // the bound must be applied to the output as it arrived.
    const QString at = source + repeated(u" ", 210);
    EXPECT_EQ(accepted(at, source), QString());
    EXPECT_EQ(accepted(at + u' ', source), invalidSentence);
    EXPECT_EQ(formatted(at + repeated(u" ", 100), source), QString()); // the formatted variant has no bound
}

TEST(AcceptanceGuard, SpellingEvidenceLetsTheOutputUseTheUsersTerm)
{
    const CleanupEvidence evidence({u"kubectl"_qs}, std::nullopt);
    EXPECT_EQ(accepted(u"Run kubectl now."_qs, u"run kube ctl now"_qs, evidence), QString());
    // The same pair without the evidence: joining "kube ctl" into one word is then an ordinary
    // change of words and is refused.
    EXPECT_EQ(accepted(u"Run kubectl now."_qs, u"run kube ctl now"_qs), orderSentence);
}

TEST(AcceptanceGuard, SpokenCorrectionRescue)
{
    // Here the output comes before the original, the reverse of the tables above. In the first row
    // the output has lost the 3, which would normally be refused as a changed number. It passes
    // because "3 pm, no, 4 pm" is a spoken correction that leaves only the 4.
    const struct
    {
        const char16_t *output, *original;
        QString sentence;
    } cases[] = {
        // The model carried out the correction the rules recognise.
        {u"Let's meet at 4 pm.", u"Let's meet at 3 pm, no, 4 pm.", QString()},
        {u"Let's meet at 4:30 pm.", u"Let's meet at 3:30 pm, no, 4:30 pm.", QString()},
        // Without a spoken correction in the reference the rescue changes nothing.
        {u"Let's meet at 4 pm.", u"Let's meet at 3 pm.", literalSentence},
        // The same words, but the kept value written differently: its numbers must match too.
        {u"Let's meet at 4 30 pm.", u"Let's meet at 3:30 pm, no, 4:30 pm.", literalSentence},
        {u"Let's meet at 4.30 pm.", u"Let's meet at 3:30 pm, no, 4:30 pm.", literalSentence},
    };
    for (const auto &c : cases)
        EXPECT_EQ(accepted(QString::fromUtf16(c.output), QString::fromUtf16(c.original)), c.sentence)
            << QString::fromUtf16(c.output).toStdString();
}

TEST(AcceptanceGuard, RestoringLiterals)
{
    const P::EditingInput input = P::editingInput(u"Open src/a.c and src/b.c now"_qs, true, CleanupEvidence::empty());
    // ASSERT, because the outputs below are written with these two marker names. They are numbered
    // in the order in which the paths appear.
    ASSERT_EQ(input.text, u"Open QUENMAR_LITERAL_0 and QUENMAR_LITERAL_1 now"_qs);
    EXPECT_EQ(input.acceptedOutput(u"Open QUENMAR_LITERAL_0 and QUENMAR_LITERAL_1 now."), u"Open src/a.c and src/b.c now."_qs);
    // Each marker has to appear exactly once, in its original order, and stand apart from letters,
    // underscores and invisible characters. Otherwise a path could be lost, repeated or put in the
    // wrong place.
    const QList<QString> broken{
        u"Open QUENMAR_LITERAL_0 now."_qs,                                        // one lost
        u"Open QUENMAR_LITERAL_0 and QUENMAR_LITERAL_0 QUENMAR_LITERAL_1 now."_qs, // one doubled
        u"Open QUENMAR_LITERAL_1 and QUENMAR_LITERAL_0 now."_qs,                  // swapped
        u"Open QUENMAR_LITERAL_0x and QUENMAR_LITERAL_1 now."_qs,                 // glued to a letter
        u"Open QUENMAR_LITERAL_0 and QUENMAR_LITERAL_1_ now."_qs,                 // glued to an underscore
        u"Open QUENMAR_LITERAL_0 and QUENMAR_LITERAL_1\u200B now."_qs,            // glued to a format character
    };
    for (const QString &output : broken)
        EXPECT_EQ(issueOf([&] { input.acceptedOutput(output); }), statementSentence) << output.toStdString();
    // The statement check comes before every other test, even for an empty answer.
    EXPECT_EQ(issueOf([&] { input.acceptedOutput(u""); }), statementSentence);

    // A marker inside a longer one counts as a second plain occurrence.
    P::EditingInput eleven;
    // Filled in by hand, because this case calls restoringLiterals directly and needs only the
    // list of markers with their values.
    eleven.original = u"x"_qs;
    for (int i = 0; i < 11; ++i)
        eleven.statements.append({QStringLiteral("QUENMAR_LITERAL_%1").arg(i), QStringLiteral("v%1").arg(i)});
    QString output;
    // Marker 1 is also the beginning of marker 10, the shortest case in which one name contains
    // another. The text has all eleven once and in order, yet marker 1 is found twice and the
    // output is refused.
    for (int i = 0; i < 11; ++i)
        output += QStringLiteral("QUENMAR_LITERAL_%1 ").arg(i);
    EXPECT_EQ(issueOf([&] { eleven.restoringLiterals(output); }), statementSentence);

    // Nothing was replaced in this input, so there is nothing to put back, and text that looks
    // like a marker passes through unchanged.
    const P::EditingInput none = P::editingInput(u"plain words"_qs, false, CleanupEvidence::empty());
    EXPECT_EQ(none.restoringLiterals(u"anything QUENMAR_LITERAL_0"), u"anything QUENMAR_LITERAL_0"_qs);
}

TEST(AcceptanceGuard, LiteralsCompareWithoutTrailingPunctuation)
{
    EXPECT_NO_THROW(P::requireLiteralsKept(u"open docs/plan.md", u"Open docs/plan.md."));
    // Only the punctuation after a literal is ignored. A letter added inside the path makes it a
    // different literal.
    EXPECT_EQ(issueOf([] { P::requireLiteralsKept(u"open docs/plan.md", u"Open docs/plans.md."); }), literalSentence);
    EXPECT_EQ(issueOf([] { P::requireLiteralsKept(u"no code here", u"No ``code here."); }), unclosedSentence);
    // A clock time is listed twice: as the bare "3" among the other numbers, and joined with its
    // half of the day as "3pm" at the end. Currency and percent signs stay attached to their
    // numbers.
    EXPECT_EQ(P::numericLiterals(u"Pay $5.50 at 3 PM, 20% off"),
              (QStringList{u"$5.50"_qs, u"3"_qs, u"20%"_qs, u"3pm"_qs}));
}

TEST(AcceptanceGuard, FormattedCleanup)
{
    EXPECT_EQ(P::acceptedFormatted(u"- Milk\n- Eggs\n", u"Milk. Eggs.", {}), u"- Milk\n- Eggs"_qs);
    // The numbers 1 and 2 are not in the transcript. They pass because a number with a full stop
    // at the start of a line is read as a list marker and left out of the comparison.
    EXPECT_EQ(formatted(u"1. Milk\n2. Eggs"_qs, u"Milk. Eggs."_qs), QString());
    // "1)" is not a list marker, so its number is compared and refused.
    EXPECT_EQ(formatted(u"1) Milk\n2) Eggs"_qs, u"Milk. Eggs."_qs), literalSentence);
    // A list must not change the user's numbers.
    EXPECT_EQ(formatted(u"- Pay 6 dollars"_qs, u"Pay 5 dollars."_qs), literalSentence);
    EXPECT_EQ(formatted(u"- Pay 5 dollars"_qs, u"Pay 5 dollars."_qs), QString());
    // The list layout gives no extra freedom with the words: losing "not" is refused just as in
    // plain text.
    EXPECT_EQ(formatted(u"- Deploy"_qs, u"Do not deploy."_qs), negationSentence);
    EXPECT_EQ(formatted(u"- see https://a.org/y"_qs, u"see https://a.org/x"_qs), literalSentence);
    EXPECT_EQ(formatted(u"\n"_qs, u"Milk"_qs), invalidSentence);

    const P::EditingInput input = P::editingInput(u"Open src/a.c now"_qs, true, CleanupEvidence::empty());
    EXPECT_EQ(input.acceptedFormatted(u"- Open QUENMAR_LITERAL_0 now"), u"- Open src/a.c now"_qs);
    // The marker is gone, so the output is refused for that reason before any path is put back.
    EXPECT_EQ(issueOf([&] { input.acceptedFormatted(u"- Open now"); }), statementSentence);
}
