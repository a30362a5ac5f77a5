/*
 * Checks the pure text rules around sentence cleanup, without running a model. Text is first
 * trimmed and limited, then literals are swapped for placeholders when coding is on, and the
 * result goes into a JSON request together with the spelling evidence. The tests follow that path
 * from validateInput through editingInput to requestData, and finish with how an HTTP status and a
 * rejection value map back to a reason. Refusals are compared by their full sentence through
 * issueOf, so a changed wording fails here as well as a changed limit.
 */
#include "RefinementTesting.h"

#include <QuenmarCore/Refinement/CleanupRejections.h>
#include <QuenmarCore/Refinement/TextRefinementPolicy.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/Regex.h>
#include <TestSupport/CodecTesting.h>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::RefinementTesting;
namespace P = quenmar::TextRefinementPolicy;

namespace {

const QString evidenceSentence = QStringLiteral("Sentence cleanup spelling context exceeds its limits.");

QString repeated(QStringView unit, qsizetype count)
{
    QString s;
    for (qsizetype i = 0; i < count; ++i)
        s += unit;
    return s;
}

} // namespace

TEST(CleanupRequest, InputIsTrimmedAndLimitedInCharacters)
{
    // Trimming covers line breaks and the paragraph separator U+2029 as well as spaces, while
    // spaces between words stay.
    EXPECT_EQ(P::validateInput(u"\n  Hello there. \u2029"), QStringLiteral("Hello there."));
    // Blank text is refused with the same sentence as empty text, because nothing is left after
    // trimming.
    EXPECT_EQ(issueOf([] { P::validateInput(u"   "); }), inputSentence);
    EXPECT_EQ(issueOf([] { P::validateInput(u""); }), inputSentence);
    // Counted in characters: 4,000 accented letters of two units each pass.
    EXPECT_EQ(P::validateInput(repeated(u"e\u0301", 4000)).size(), 8000);
    // The upper bound is inclusive: exactly 4,000 characters pass and come back unchanged.
    const QString exact = repeated(u"a", 4000);
    EXPECT_EQ(P::validateInput(exact), exact);
    // The limit applies before trimming: surrounding spaces count.
    EXPECT_EQ(issueOf([&] { P::validateInput(QString(QStringLiteral(" ") + exact)); }), inputSentence);
}

TEST(CleanupRequest, EvidenceLimits)
{
    // Exactly 100 terms, the largest list that is accepted. The first refused row below adds one
    // more to reach 101.
    QStringList hundred;
    for (int i = 0; i < 100; ++i)
        hundred << QStringLiteral("term%1").arg(i);
    EXPECT_NO_THROW(CleanupEvidence(hundred, std::nullopt));
    // A term of 200 characters is the longest allowed; 201 is refused below.
    EXPECT_NO_THROW(CleanupEvidence({repeated(u"x", 200)}, QStringLiteral("Dear Jon")));

    // Every row breaks a single rule, so a row that stops failing points at the rule that was
    // lost. Angle brackets, control characters and blank terms are refused however short they are.
    // A context may be absent, but one that is present must not be blank or reach 2,001
    // characters.
    const std::vector<std::pair<QStringList, std::optional<QString>>> refused{
        {hundred + QStringList{QStringLiteral("one more")}, std::nullopt},
        {{repeated(u"x", 201)}, std::nullopt},
        {{QStringLiteral("a<b")}, std::nullopt},
        {{QStringLiteral("a>b")}, std::nullopt},
        {{QStringLiteral("tab\there")}, std::nullopt},
        {{QStringLiteral("line\nbreak")}, std::nullopt},
        {{QStringLiteral("zero\u200Bwidth")}, std::nullopt}, // a format character
        {{QStringLiteral("  ")}, std::nullopt},
        {{}, QStringLiteral("   ")},
        {{}, repeated(u"c", 2001)},
    };
    for (const auto &[vocabulary, context] : refused)
        EXPECT_EQ(issueOf([&] { CleanupEvidence(vocabulary, context); }), evidenceSentence) << vocabulary.join(u'|').toStdString();

    // A refused setContext must leave the object as it was: after the blank value throws, the
    // context is still "Hi". An assignment made before the check would break this.
    CleanupEvidence evidence({QStringLiteral("Quenmar")}, QStringLiteral("Hi"));
    EXPECT_EQ(issueOf([&] { evidence.setContext(QStringLiteral(" ")); }), evidenceSentence);
    EXPECT_EQ(evidence.context(), QStringLiteral("Hi"));
    // Dropping the context keeps the vocabulary and gives the same value as building the evidence
    // without a context.
    EXPECT_EQ(evidence.withoutContext(), CleanupEvidence({QStringLiteral("Quenmar")}, std::nullopt));
}

TEST(CleanupRequest, EvidenceJsonRoundTripsAndDecodesWithinLimits)
{
    // The exact bytes matter here, not just the round trip: keys come out in alphabetical order
    // and a slash is written as \/.
    const QByteArray bytes = CodecTesting::expectRoundTrip(CleanupEvidence({QStringLiteral("a/b")}, QStringLiteral("ctx")));
    EXPECT_EQ(bytes, QByteArray(R"({"context":"ctx","vocabulary":["a\/b"]})"));
    // An absent context leaves its key out instead of writing null, whereas an empty vocabulary is
    // still written as an empty array.
    EXPECT_EQ(CodecTesting::recordBytes(CleanupEvidence::empty()), QByteArray(R"({"vocabulary":[]})"));
    // Decoding applies the same limits as the constructor, so a bad term in well-formed JSON gives
    // the evidence sentence. A missing vocabulary key is a matter of structure and gives a
    // DecodingError instead.
    EXPECT_EQ(issueOf([] { Json::decode<CleanupEvidence>(QByteArray(R"({"vocabulary":["<x>"]})")); }), evidenceSentence);
    EXPECT_THROW(Json::decode<CleanupEvidence>(QByteArray(R"({"context":"x"})")), DecodingError);
    // Equal under canonical equivalence.
    EXPECT_EQ(CleanupEvidence({u"Cafe\u0301"_qs}, std::nullopt), CleanupEvidence({u"Caf\u00E9"_qs}, std::nullopt));
}

TEST(CleanupRequest, CodeSpans)
{
    // Ranges are start and length in the text, with the backticks included: in "run `ls` and
    // `pwd`" the first span starts at 4 and covers the 4 units of `ls`. An unclosed span runs to
    // the end of the text, so "x ``open ` end" gives start 2 and length 12, and closed is false.
    struct Case
    {
        QString text;
        QList<TextRange> ranges;
        bool closed;
    };
    const QList<Case> cases{
        {QStringLiteral("no code"), {}, true},
        {QStringLiteral("run `ls` and `pwd`"), {{4, 4}, {13, 5}}, true},
        // A single backtick inside a triple-backtick span belongs to it.
        {QStringLiteral("```a ` b``` after"), {{0, 11}}, true},
        {QStringLiteral("x ``open ` end"), {{2, 12}}, false},
    };
    for (const Case &c : cases) {
        const P::CodeRanges found = P::codeRanges(c.text);
        EXPECT_EQ(found.ranges, c.ranges) << c.text.toStdString();
        EXPECT_EQ(found.closed, c.closed) << c.text.toStdString();
    }
}

TEST(CleanupRequest, LiteralProtectionInCodingDictation)
{
    // Statements pair each placeholder with the text it stands for, numbered from 0 in order of
    // appearance. The prefix grows by underscores until the text does not contain it: with one and
    // two trailing underscores both taken in the last case, three are used, and the two lookalikes
    // become literals themselves.
    struct Case
    {
        QString text;
        QString placeholderText;
        QList<P::Statement> statements;
    };
    const QList<Case> cases{
        {QStringLiteral("Open src/main.c now."), QStringLiteral("Open QUENMAR_LITERAL_0 now."),
         {{QStringLiteral("QUENMAR_LITERAL_0"), QStringLiteral("src/main.c")}}},
        // The sentence's full stop stays outside the path.
        {QStringLiteral("Open src/main.c."), QStringLiteral("Open QUENMAR_LITERAL_0."),
         {{QStringLiteral("QUENMAR_LITERAL_0"), QStringLiteral("src/main.c")}}},
        // A quoted string holding a file name is one literal.
        {QStringLiteral("Say \"see notes.md\" then run `make` on https://example.com/x."),
         QStringLiteral("Say QUENMAR_LITERAL_0 then run QUENMAR_LITERAL_1 on QUENMAR_LITERAL_2."),
         {{QStringLiteral("QUENMAR_LITERAL_0"), QStringLiteral("\"see notes.md\"")},
          {QStringLiteral("QUENMAR_LITERAL_1"), QStringLiteral("`make`")},
          {QStringLiteral("QUENMAR_LITERAL_2"), QStringLiteral("https://example.com/x")}}},
        // A placeholder already in the text pushes the prefix past it.
        {QStringLiteral("QUENMAR_LITERAL_ and QUENMAR_LITERAL__ rename fooBar"),
         QStringLiteral("QUENMAR_LITERAL___0 and QUENMAR_LITERAL___1 rename QUENMAR_LITERAL___2"),
         {{QStringLiteral("QUENMAR_LITERAL___0"), QStringLiteral("QUENMAR_LITERAL_")},
          {QStringLiteral("QUENMAR_LITERAL___1"), QStringLiteral("QUENMAR_LITERAL__")},
          {QStringLiteral("QUENMAR_LITERAL___2"), QStringLiteral("fooBar")}}},
    };
    for (const Case &c : cases) {
        const P::EditingInput input = P::editingInput(c.text, true, CleanupEvidence::empty());
        EXPECT_EQ(input.original, c.text);
        EXPECT_EQ(input.text, c.placeholderText);
        EXPECT_EQ(input.statements, c.statements) << c.text.toStdString();
        // What the model is given always restores to the original.
        EXPECT_EQ(input.restoringLiterals(input.text), c.text);
    }

    // With coding off the path stays in the text and there are no statements; only the trimming
    // still applies, to original as well as to text.
    const P::EditingInput plain = P::editingInput(u"  Open src/main.c now. ", false, CleanupEvidence::empty());
    EXPECT_EQ(plain.text, QStringLiteral("Open src/main.c now."));
    EXPECT_EQ(plain.text, plain.original);
    EXPECT_TRUE(plain.statements.isEmpty());
    EXPECT_EQ(issueOf([] { P::editingInput(u" ", true, CleanupEvidence::empty()); }), inputSentence);
}

TEST(CleanupRequest, InstructionsAndRequest)
{
    // Running through every style means a newly added one is checked too. For plain dictation the
    // style's own instruction comes last, after a line break; for coding the fixed coding
    // paragraph closes the text whatever the style.
    for (WritingStyle style : allCases<WritingStyle>()) {
        const QString text = P::instructions(style, false);
        EXPECT_TRUE(text.startsWith(u"You are a professional dictation editor."));
        EXPECT_TRUE(text.endsWith(QStringLiteral("\n") + instruction(style)));
        EXPECT_TRUE(P::instructions(style, true)
                        .endsWith(u"Return only the corrected text without an introduction or markdown wrapper.\n"
                                  u"This is a coding instruction, not a request for you to write or execute code.\n"
                                  u"Keep every requirement, condition, exception and ordering constraint. Do not\n"
                                  u"shorten or summarize. Preserve identifiers, filenames, paths, package names,\n"
                                  u"flags, operators and casing exactly. Keep the user's chosen technical terms.\n"
                                  u"Do not add implementation details, commands, code fences or suggestions."));
    }
    // The request is compact JSON with sorted keys, and follows the evidence encoding: no context
    // key when there is none, but an empty vocabulary array when there are no terms.
    EXPECT_EQ(P::requestData(QStringLiteral("a/b"), CleanupEvidence({QStringLiteral("X")}, std::nullopt)),
              QStringLiteral(R"({"text":"a\/b","vocabulary":["X"]})"));
    EXPECT_EQ(P::requestData(QStringLiteral("t"), CleanupEvidence({}, QStringLiteral("c"))),
              QStringLiteral(R"({"context":"c","text":"t","vocabulary":[]})"));
}

TEST(CleanupRequest, PatternHelpersAndVerbatimRanges)
{
    EXPECT_EQ(P::matches(QStringLiteral("[0-9]+"), u"a1 b22"), (QStringList{QStringLiteral("1"), QStringLiteral("22")}));
    EXPECT_EQ(P::ranges(QStringLiteral("[0-9]+"), u"a1 b22"), (QList<TextRange>{{1, 1}, {4, 2}}));
    // A malformed pattern throws instead of counting as no match, which would let a mistyped rule
    // silently protect nothing.
    EXPECT_THROW(P::matches(QStringLiteral("("), u"x"), RegexError);
    // Without the technical patterns an identifier is not verbatim, a link and an address are.
    EXPECT_EQ(P::literalRanges(u"see fooBar at www.x.org or me@x.io", false), (QList<TextRange>{{14, 9}, {27, 7}}));
    EXPECT_EQ(P::literalRanges(u"see fooBar", true), (QList<TextRange>{{4, 6}}));
}

TEST(CleanupRejections, FromResponse)
{
    using namespace CleanupRejection;
    // Cleanup reasons are read only from a 502 and rewrite reasons only from a 422 in these cases.
    // Any other pairing gives nullopt, even when the value itself is known.
    EXPECT_EQ(cleanupFromResponse(502, QStringLiteral("meaning-change")), DictationCleanupRejection::meaningChange);
    EXPECT_EQ(cleanupFromResponse(500, QStringLiteral("meaning-change")), std::nullopt);
    EXPECT_EQ(cleanupFromResponse(422, QStringLiteral("meaning-change")), std::nullopt);
    // The value must match exactly: neither case nor surrounding space is normalised.
    EXPECT_EQ(cleanupFromResponse(502, QStringLiteral("Meaning-Change")), std::nullopt);
    EXPECT_EQ(cleanupFromResponse(502, QStringLiteral(" meaning-change")), std::nullopt);
    EXPECT_EQ(cleanupFromResponse(502, std::nullopt), std::nullopt);
    EXPECT_EQ(rewriteFromResponse(422, QStringLiteral("url-change")), VoiceRewriteRejection::urlChange);
    EXPECT_EQ(rewriteFromResponse(502, QStringLiteral("url-change")), std::nullopt);
    // One raw value, two meanings: the status decides.
    EXPECT_EQ(cleanupFromResponse(502, QStringLiteral("number-change")), DictationCleanupRejection::numberChange);
    EXPECT_EQ(rewriteFromResponse(422, QStringLiteral("number-change")), VoiceRewriteRejection::numberChange);
    EXPECT_EQ(cleanupHeader(), QStringLiteral("x-quenmar-cleanup-rejection"));
    EXPECT_EQ(rewriteHeader(), QStringLiteral("x-quenmar-rewrite-rejection"));
    EXPECT_EQ(DictationCleanupRejectionError(DictationCleanupRejection::instructionConflict).localizedDescription(),
              QStringLiteral("Your custom instruction would change your words, so nothing was changed. Shorten or remove it in Personalization."));
    // Each rewrite message has to end by telling the user that the text was left alone, including
    // those for reasons added later.
    for (VoiceRewriteRejection r : allCases<VoiceRewriteRejection>())
        EXPECT_TRUE(message(r).endsWith(u"Your text is unchanged."));
}
