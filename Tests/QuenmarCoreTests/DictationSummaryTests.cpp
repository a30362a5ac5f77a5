/*
 * Checks three parts of the dictation history: the stored summary with the digest that ties it to
 * its source text, the splitting of long text into paragraphs, and the scratchpad draft. Summary
 * and draft are each tested for what validate refuses and for what survives a trip through JSON.
 * The paragraph tests use texts of known length, so that the expected place of each break can be
 * counted.
 */
#include <QuenmarCore/History/DictationParagraphs.h>
#include <QuenmarCore/History/DictationSummary.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/History/ScratchpadDraft.h>

#include <TestSupport/CodecTesting.h>

#include <gtest/gtest.h>

#include <limits>

using namespace quenmar;

namespace {

// A summary that passes validate and belongs to the source "text". The tests change or remove one
// thing at a time, so a failure points to that field. The half second in the date also shows that
// fractions survive the round trip.
DictationSummary validSummary()
{
    return {QStringLiteral("A short summary."), DictationSummary::digest(u"text"), QStringLiteral("model-1"), Date{800000000.5}};
}

} // namespace

TEST(DictationSummary, DigestIsLowerCaseSha256OfUtf8)
{
    EXPECT_EQ(DictationSummary::digest(u""), QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    EXPECT_EQ(DictationSummary::digest(u"abc"), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(DictationSummary::digest(u"é"), DictationSummary::digest(QString::fromUtf8("\xC3\xA9")));
    const DictationSummary summary = validSummary();
    // A summary is current only for exactly the text it was made from: one added space or one
    // capital changes the digest.
    EXPECT_TRUE(summary.isCurrent(u"text"));
    EXPECT_FALSE(summary.isCurrent(u"text "));
    EXPECT_FALSE(summary.isCurrent(u"Text"));
}

TEST(DictationSummary, Validates)
{
    struct Case { const char *name; void (*change)(DictationSummary &); bool valid; };
    // The limits are inclusive, so each is tested at its last valid value and one beyond. Blank
    // means more than ASCII spaces, as a no-break space does not count as content either. The hash
    // must be 64 digits in lower case, the form that digest produces.
    const Case cases[] = {
        {"valid", [](DictationSummary &) {}, true},
        {"text of 32,000 units", [](DictationSummary &s) { s.text = QString(32000, u'a'); }, true},
        {"text of 32,001 units", [](DictationSummary &s) { s.text = QString(32001, u'a'); }, false},
        {"text of spaces", [](DictationSummary &s) { s.text = QStringLiteral(" \n\u00A0"); }, false},
        {"upper-case hash", [](DictationSummary &s) { s.sourceTextHash = s.sourceTextHash.toUpper(); }, false},
        {"63 digits", [](DictationSummary &s) { s.sourceTextHash.chop(1); }, false},
        {"model of 200 units", [](DictationSummary &s) { s.model = QString(200, u'm'); }, true},
        {"model of 201 units", [](DictationSummary &s) { s.model = QString(201, u'm'); }, false},
        {"blank model", [](DictationSummary &s) { s.model = QStringLiteral("\t"); }, false},
        {"date not finite", [](DictationSummary &s) { s.generatedAt = Date{std::numeric_limits<double>::infinity()}; }, false},
    };
    for (const auto &c : cases) {
        // Each case starts from a fresh summary, or one invalid change would make all later cases
        // invalid.
        DictationSummary summary = validSummary();
        c.change(summary);
        if (c.valid) {
            EXPECT_NO_THROW(summary.validate()) << c.name;
        } else {
            try {
                summary.validate();
                // Reached only when validate returned without throwing. The try block is used
                // instead of EXPECT_THROW because the message is checked as well.
                ADD_FAILURE() << c.name;
            } catch (const NativeIssue &issue) {
                EXPECT_EQ(issue.message(), QStringLiteral("The dictation summary is invalid. Your transcript is unchanged.")) << c.name;
                EXPECT_FALSE(issue.unreachable());
            }
        }
    }
}

TEST(DictationSummary, RoundTripsAndRequiresEveryKey)
{
    const DictationSummary summary = validSummary();
    CodecTesting::expectRoundTrip(summary);
    for (const char *key : {"text", "sourceTextHash", "model", "generatedAt"}) {
        // The tree is built anew for each key, so exactly one key is missing each time.
        QJsonObject object = CodecTesting::recordTree(summary);
        object.remove(QString::fromLatin1(key));
        EXPECT_THROW(Json::decode<DictationSummary>(object), DecodingError) << key;
    }
}

TEST(DictationParagraphs, BreaksAfterSentencesOnceLongEnough)
{
    // Sentences of 50 counted characters: the break comes at the first space after a sentence
    // end once 240 characters were counted, which is after the fifth sentence.
    const QString sentence = QString(49, u'a') + u'.';
    QStringList sentences;
    for (int i = 0; i < 7; ++i)
        sentences.append(sentence);
    const QString result = DictationParagraphs::format(sentences.join(u' '));
    // The space that triggers the break stays in front of the line feeds, so the text only gains
    // characters. Spaces are not counted: four sentences make 200 and the fifth brings 250.
    // Counting then starts again, and the two sentences left make only 100, so no second break
    // follows.
    const QString expected = QStringList(sentences.mid(0, 5)).join(u' ') + QStringLiteral(" \n\n") + QStringList(sentences.mid(5)).join(u' ');
    EXPECT_EQ(result, expected);

    // A closing quote after the full stop still ends the sentence.
    QString quoted = sentences.join(u' ');
    quoted.replace(QStringLiteral("a."), QStringLiteral("a.\u201D"));
    EXPECT_TRUE(DictationParagraphs::format(quoted).contains(QStringLiteral(".\u201D \n\n")));
}

TEST(DictationParagraphs, BreaksLongSentencesAt600AndNeverInsideCode)
{
    QStringList words;
    for (int i = 0; i < 200; ++i)
        words.append(QStringLiteral("word"));
    const QString plain = words.join(u' '); // no sentence ends
    // With no sentence end, the break at 240 never applies and only the upper limit of 600 is
    // left.
    const QString result = DictationParagraphs::format(plain);
    ASSERT_TRUE(result.contains(QStringLiteral("\n\n")));
    // 150 words of four counted letters reach 600; the break follows the 150th word's space.
    EXPECT_EQ(result.indexOf(QStringLiteral("\n\n")), 150 * 5);
    // The 50 words after the break have 200 letters, too few for another one.
    EXPECT_EQ(result.count(QStringLiteral("\n\n")), 1);
    const QString quoted = u'`' + plain + u'`';
    EXPECT_EQ(DictationParagraphs::format(quoted), quoted);

    // Every full stop here could end a sentence and the count is past both limits, yet the space
    // before x gets no break because it lies between backticks.
    QString code = QStringLiteral("`") + QString(700, u'.') + QStringLiteral(" x`");
    EXPECT_EQ(DictationParagraphs::format(code), code);
}

TEST(DictationParagraphs, LeavesShortLinesAndLineEndsAlone)
{
    // Three sentences of 80 characters reach exactly 240, so a break would be due at the space
    // after the third. The line ends right there, so none is added, and the fourth sentence alone
    // is too short for one.
    const QString sentence = QString(79, u'b') + u'.';
    const QString lines = QStringList{sentence, sentence, sentence}.join(u' ') + QStringLiteral(" \n") + sentence;
    EXPECT_EQ(DictationParagraphs::format(lines), lines);
    EXPECT_EQ(DictationParagraphs::format(u""), QString());

    // Two spaces: the decision is made at the first; the second finds the sentence flag cleared.
    const QString longSentences = QStringList{sentence, sentence, sentence}.join(u' ');
    EXPECT_EQ(DictationParagraphs::format(QString(longSentences + QStringLiteral("  next"))), longSentences + QStringLiteral(" \n\n next"));
}

TEST(ScratchpadDraft, ValidatesLengthFormattingAndDates)
{
    ScratchpadDraft draft = ScratchpadDraft::empty(Date{1000});
    EXPECT_EQ(draft.createdAt, draft.updatedAt);
    EXPECT_NO_THROW(draft.validate());
    draft.text = QString(100001, u'x');
    EXPECT_THROW(draft.validate(), NativeIssue);
    // The valid text is put back so that the date is the only thing left to refuse.
    draft.text = QStringLiteral("ok");
    draft.createdAt = Date{std::numeric_limits<double>::quiet_NaN()};
    try {
        draft.validate();
        FAIL();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), QStringLiteral("The scratchpad supports up to 100,000 characters. Copy or export a section before adding more."));
    }
}

TEST(ScratchpadDraft, RoundTripsWithOptionalFormatting)
{
    ScratchpadDraft draft{QUuid::createUuid(), Date{10.25}, Date{20}, QStringLiteral("Hello"), std::nullopt};
    QJsonObject object = CodecTesting::recordTree(draft);
    // Absent formatting is left out of the record rather than written as null, and decoding a
    // record without the key gives an equal draft.
    EXPECT_FALSE(object.contains(QStringLiteral("formatting")));
    EXPECT_EQ(Json::decode<ScratchpadDraft>(object), draft);
    draft.setDocument({QStringLiteral("Hello there"), TextFormatting{{{0, 5, true, false, false, 0}}}});
    CodecTesting::expectRoundTrip(draft);
    // This tree was taken before setDocument and decoded without error above, so the removed key
    // is the only reason for it to fail now.
    object.remove(QStringLiteral("updatedAt"));
    EXPECT_THROW(Json::decode<ScratchpadDraft>(object), DecodingError);
}
