/*
 * Checks how a dictated transcript is scored against a reference text: words are normalised,
 * aligned and counted, characters and required literals are compared, and speaking or processing
 * pace is worked out from durations. The expected values are small enough to derive by hand. Bad
 * input must throw a NativeIssue, and the tests compare its whole sentence, so a reworded message
 * fails here as well as a missing check. JSON results are compared as exact text, including the
 * order of keys.
 */
#include <QuenmarCore/History/DictationBenchmark.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::DictationBenchmark;
using namespace Qt::StringLiterals;

namespace {

// Turns a thrown NativeIssue into its message so that it can be compared with EXPECT_EQ. A call
// that returns normally gives a null string, which matches none of the expected sentences, and an
// exception of another type passes through and fails the test.
template<class F>
QString refusal(F &&call)
{
    try {
        call();
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return {};
}

QByteArray encoded(const auto &value)
{
    QByteArray out;
    Json::Writer w(out);
    value.writeJson(w);
    return out;
}

TEST(DictationBenchmark, NormalisedWords)
{
    // Punctuation inside a token is dropped without splitting it, so 3.5 becomes 35. The lone dash
    // and the emoji leave no word at all, and the e with its combining accent comes out as one
    // composed letter.
    EXPECT_EQ(normalizedWords(u"E-mail! costs 3.5 \u2014 Cafe\u0301\nnow \U0001F600"_s),
              (QStringList{u"email"_s, u"costs"_s, u"35"_s, u"caf\u00E9"_s, u"now"_s}));
    EXPECT_TRUE(normalizedWords(u" - !! "_s).isEmpty());
}

TEST(DictationBenchmark, WordErrors)
{
    const struct
    {
        QString actual, reference;
        // The numbers are reference words, transcript words, substitutions, deletions and
        // insertions. "a c" against "a b c" is therefore {3, 2, 0, 1, 0}: the missing b is a
        // deletion.
        WordErrors errors;
    } cases[] = {
        {u"a x c"_s, u"a b c"_s, {3, 3, 1, 0, 0}},
        {u"a c"_s, u"a b c"_s, {3, 2, 0, 1, 0}},
        {u"a b b c"_s, u"a b c"_s, {3, 4, 0, 0, 1}},
        {u"Hello, world!"_s, u"hello world"_s, {2, 2, 0, 0, 0}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wordErrors(c.actual, c.reference), c.errors) << c.actual.toStdString();
    // Two of three reference words are missing, hence 2/3. Without reference words there is
    // nothing to divide by: the rate is 0 when the transcript is empty too, and has no value when
    // it holds words.
    EXPECT_EQ(wordErrors(u"a"_s, u"a b c"_s).normalizedWER(), 2.0 / 3);
    EXPECT_EQ(wordErrors(QString(), QString()).normalizedWER(), 0.0);
    EXPECT_EQ(wordErrors(u"words"_s, u" "_s).normalizedWER(), std::nullopt);
    EXPECT_EQ(wordAlignmentOfTexts(u"A, b"_s, u"a c"_s), (QList{WordEdit::match(0, 0), WordEdit::substitution(1, 1)}));
}

TEST(DictationBenchmark, TextQuality)
{
    const TextQuality punctuated = textQuality(u"Hello, world!"_s, u"hello world"_s, {});
    EXPECT_EQ(punctuated.editDistance, 0);
    EXPECT_FALSE(punctuated.canonicalExactMatch);
    // Words ignore case and punctuation but characters do not: H for h, the comma and the
    // exclamation mark make 3 edits over the 11 reference characters.
    EXPECT_EQ(punctuated.characterEditDistance, 3);
    EXPECT_EQ(punctuated.characterErrorRate, 3.0 / 11);
    EXPECT_EQ(punctuated.requiredLiteralsMatch(), std::nullopt);

    const TextQuality empty = textQuality(QString(), QString(), {});
    EXPECT_EQ(empty.normalizedWER, 0.0);
    EXPECT_EQ(empty.characterErrorRate, 0.0);
    EXPECT_TRUE(empty.canonicalExactMatch);
    EXPECT_FALSE(empty.falseOutputOnEmptyReference);
    const TextQuality invented = textQuality(u"words"_s, u" \n"_s, {});
    EXPECT_EQ(invented.normalizedWER, std::nullopt);
    EXPECT_TRUE(invented.falseOutputOnEmptyReference);
    // The blank reference still has 2 characters, so a character rate exists where the word rate
    // does not. Five edits over 2 characters give 2.5, as the rate is not capped at 1.
    EXPECT_EQ(invented.characterErrorRate, 5.0 / 2);

    const TextQuality composed = textQuality(u"Cafe\u0301"_s, u"Caf\u00E9"_s, {});
    EXPECT_TRUE(composed.canonicalExactMatch);
    EXPECT_EQ(composed.characterEditDistance, 0);
    // Characters are counted as graphemes: the decomposed accent makes 5 code units here but only
    // 4 characters.
    EXPECT_EQ(composed.transcriptCharacterCount, 4);

    EXPECT_EQ(encoded(textQuality(u"a"_s, u"a"_s, {})),
              R"({"scoringVersion":"quenmar-text-quality-v1","normalizedWER":0,"referenceWordCount":1,"transcriptWordCount":1,)"
              R"("substitutions":0,"deletions":0,"insertions":0,"editDistance":0,"canonicalExactMatch":true,"characterErrorRate":0,)"
              R"("referenceCharacterCount":1,"transcriptCharacterCount":1,"characterEditDistance":0,)"
              R"("falseOutputOnEmptyReference":false,"requiredLiteralChecks":[],"requiredLiteralsMatch":null})");
}

TEST(DictationBenchmark, RequiredLiterals)
{
    // Neither 15 nor 5.5 contains the literal 5 as a number of its own, so a plain substring
    // search would wrongly count three matches.
    const TextQuality five = textQuality(u"15 or 5.5"_s, u"5"_s, {u"5"_s});
    ASSERT_EQ(five.requiredLiteralChecks.size(), 1);
    EXPECT_EQ(five.requiredLiteralChecks[0], (RequiredLiteralCheck{u"5"_s, 1, 0}));
    EXPECT_EQ(five.requiredLiteralsMatch(), false);
    EXPECT_EQ(encoded(five.requiredLiteralChecks[0]), R"({"literal":"5","referenceOccurrences":1,"transcriptOccurrences":0,"matches":false})");

    // A digit, a sign or a decimal or grouping mark joined to the number hides it, while a full
    // stop or comma that no digit follows does not. Letters and the underscore bound words in the
    // same way.
    const struct
    {
        QString literal, transcript;
        qint64 found;
    } occurrences[] = {
        {u"5"_s, u"5 apples, $5"_s, 2},
        {u"5"_s, u"15 -5 \u22125 +5 1.5 5,000 1,5"_s, 0},
        {u"5"_s, u"5. Done, 5, then 5.x"_s, 3},
        {u"Anna"_s, u"Annabel anna Anna_ Anna."_s, 1},
        {u"$5"_s, u"1.$5 $5"_s, 1},
        {u"aa"_s, u"aa-aa-aa"_s, 3},
    };
    for (const auto &o : occurrences) {
        // The literal must occur in the reference or textQuality throws, so each reference is
        // built as "x " followed by the literal.
        const TextQuality q = textQuality(o.transcript, QString(u"x "_s + o.literal), {o.literal});
        EXPECT_EQ(q.requiredLiteralChecks[0].transcriptOccurrences, o.found) << o.transcript.toStdString();
    }

    const QString reference = u"Anna paid $5 to Zo\u00EB"_s;
    // The first row also repeats its literal, yet expects the sentence about the count, so the
    // count has to be checked before uniqueness. The two spellings of Zoë differ in code units and
    // clash only once normalised.
    const struct
    {
        QStringList literals;
        QString sentence;
    } refusals[] = {
        {QStringList(101, u"Anna"_s), u"Benchmark supports at most 100 required literals."_s},
        {{u"Anna"_s, u"Anna"_s}, u"Required literals must be unique after NFC normalization."_s},
        {{u"Zo\u00EB"_s, u"Zoe\u0308"_s}, u"Required literals must be unique after NFC normalization."_s},
        {{u"anna"_s}, u"Every required literal must occur in the reference with matching case and lexical boundaries."_s},
        {{u"Ann"_s}, u"Every required literal must occur in the reference with matching case and lexical boundaries."_s},
        {{QString()}, u"Required literals must contain 1\u2013200 graphemes within the 1 MiB input limit."_s},
        {{QString(201, u'a')}, u"Required literals must contain 1\u2013200 graphemes within the 1 MiB input limit."_s},
    };
    for (const auto &r : refusals)
        EXPECT_EQ(refusal([&] { textQuality(reference, reference, r.literals); }), r.sentence);
    EXPECT_EQ(refusal([] { textQuality(QString(1'048'577, u'a'), QString(), {}); }), u"Benchmark text exceeds the 1 MiB input limit."_s);
    // The limit is on the product of both lengths: 3163 x 3163 is 10,004,569 pairs and is refused,
    // while 3162 x 3162 is 9,998,244 and is scored.
    EXPECT_EQ(refusal([] { textQuality(QString(3163, u'a'), QString(3163, u'b'), {}); }),
              u"Benchmark character alignment exceeds 10 million grapheme pairs. Evaluate shorter aligned reference sections."_s);
    EXPECT_EQ(textQuality(QString(3162, u'a'), QString(3162, u'b'), {}).characterEditDistance, 3162);
}

TEST(DictationBenchmark, Pace)
{
    EXPECT_EQ(spokenWordsPerMinute(150, 60), 150);
    const QString pace = u"Benchmark audio duration must be positive and word count nonnegative."_s;
    EXPECT_EQ(refusal([] { spokenWordsPerMinute(150, 0); }), pace);
    EXPECT_EQ(refusal([] { spokenWordsPerMinute(-1, 60); }), pace);
    // 1e-320 is positive and so passes the duration check, but dividing by it overflows to
    // infinity, which needs a refusal of its own.
    EXPECT_EQ(refusal([] { spokenWordsPerMinute(1, 1e-320); }), u"Benchmark pace exceeds the numeric range."_s);

    EXPECT_EQ(effectiveWordsPerMinute(100, 0, 0, 0, 0, 0), std::nullopt);
    // The phases add up to 30 seconds, and 100 words in half a minute are 200 a minute. Negative
    // zero counts as zero, not as a negative duration.
    EXPECT_EQ(effectiveWordsPerMinute(100, 20, 5, 3, 2, -0.0), 200);
    const QString phases = u"Benchmark phases must be finite, nonnegative durations."_s;
    EXPECT_EQ(refusal([] { effectiveWordsPerMinute(1, 1, NAN, 0, 0, 0); }), phases);
    EXPECT_EQ(refusal([] { effectiveWordsPerMinute(1, 1, 0, 0, -1, 0); }), phases);
    // Each phase is finite but their sum is not, so checking the phases one by one is not enough.
    EXPECT_EQ(refusal([] { effectiveWordsPerMinute(1, 1e308, 1e308, 0, 0, 0); }), u"Benchmark total duration exceeds the numeric range."_s);
}

TEST(DictationBenchmark, FileReports)
{
    // Three reference words in 2 seconds of audio are 90 a minute, and 1 second of processing for
    // those 2 seconds is a ratio of 0.5.
    const FileReport measured = fileReport(u"a x c"_s, u"a b c"_s, 2, 1, 0.25, 0.5);
    EXPECT_EQ(measured.transcriptWordCount, 3);
    EXPECT_EQ(measured.referenceWordCount, 3);
    EXPECT_EQ(measured.referenceSpokenWPM, 90);
    EXPECT_EQ(measured.normalizedWER, 1.0 / 3);
    EXPECT_EQ(measured.processingRTF, 0.5);

    const FileReport alone = fileReport(u"one two"_s, std::nullopt, 4, 1, std::nullopt, std::nullopt);
    // Values that were not measured are written as null rather than left out. The JSON writer
    // escapes the slash, so the description needs the same escape before it is compared.
    EXPECT_EQ(encoded(alone),
              R"({"kind":"file_import","normalization":")" + normalizationDescription().toUtf8().replace("/", "\\/")
                  + R"(","transcriptWordCount":2,"referenceWordCount":null,"referenceSpokenWPM":null,"normalizedWER":null,)"
                    R"("processingElapsedSeconds":1,"processingRTF":0.25,"firstPartialElapsedSeconds":null,"finalDrainSeconds":null,"effectiveWPM":null})");

    const QString timings = u"Benchmark timings must fit the measured processing interval."_s;
    // A timing of 1.5 seconds cannot lie within 1 second of processing.
    EXPECT_EQ(refusal([] { fileReport(u"a"_s, std::nullopt, 2, 1, 1.5, std::nullopt); }), timings);
    EXPECT_EQ(refusal([] { fileReport(u"a"_s, std::nullopt, 2, NAN, std::nullopt, std::nullopt); }), timings);
    EXPECT_EQ(refusal([] { fileReport(u"a"_s, std::nullopt, 0, 1, std::nullopt, std::nullopt); }), timings);
    EXPECT_EQ(refusal([] { fileReport(u"a"_s, std::nullopt, 1e-320, 1e300, std::nullopt, std::nullopt); }),
              u"Benchmark processing ratio exceeds the numeric range."_s);
}

} // namespace
