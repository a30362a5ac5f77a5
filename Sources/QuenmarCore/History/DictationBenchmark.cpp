/*
 * Scores a transcript against a reference by words, by graphemes and by required literals, and
 * turns word counts and timings into speeds. textQuality and fileReport fill the reports; both
 * take their word figures from wordErrors, which normalises the two texts, aligns the words with
 * wordAlignment and counts the edits by kind. The character and literal checks run on form-C text
 * with case and punctuation kept, so a word error rate of 0 can stand beside a character error.
 * Nothing is kept between calls. Bad arguments and oversized alignments end in a thrown
 * NativeIssue.
 */
#include "QuenmarCore/History/DictationBenchmark.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QChar>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace Qt::StringLiterals;

namespace quenmar::DictationBenchmark {
namespace {

[[noreturn]] void refuse(const QString &sentence)
{
    throw NativeIssue(sentence);
}

const QString tooLongSentence = u"Benchmark text exceeds the 1 MiB input limit."_s;

bool isMark(char32_t scalar)
{
    const auto category = QChar::category(scalar);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

// Marks count with letters and digits because many scripts write vowels as combining marks;
// without them a Devanagari word would lose its vowel signs in normalizedWords.
bool isAlphanumeric(char32_t scalar)
{
    return QChar::isLetterOrNumber(scalar) || isMark(scalar);
}

bool isWordCharacter(char32_t scalar)
{
    return scalar == U'_' || isAlphanumeric(scalar);
}

bool isDecimalDigit(char32_t scalar)
{
    return QChar::category(scalar) == QChar::Number_DecimalDigit;
}

// The scalar that ends just before `index`, 0 at the start.
char32_t scalarBefore(QStringView text, qsizetype index)
{
    if (index <= 0)
        return 0;
    if (index >= 2 && QChar::isLowSurrogate(text[index - 1].unicode()) && QChar::isHighSurrogate(text[index - 2].unicode()))
        return Text::scalarAt(text, index - 2);
    return Text::scalarAt(text, index - 1);
}

char32_t scalarAfter(QStringView text, qsizetype index)
{
    return index < text.size() ? Text::scalarAt(text, index) : 0;
}

// A decimal separator between digits belongs to the number on both sides of it.
bool separatorBefore(QStringView text, qsizetype index)
{
    const char32_t before = scalarBefore(text, index);
    if (before != U'.' && before != U',')
        return false;
    // The separator is one unit wide, so index - 1 is where it starts. For "3.5" and index 2 this
    // reads the 3 and returns true.
    return isDecimalDigit(scalarBefore(text, index - 1));
}

bool separatorAfter(QStringView text, qsizetype index)
{
    const char32_t after = scalarAfter(text, index);
    if (after != U'.' && after != U',')
        return false;
    return isDecimalDigit(scalarAfter(text, index + 1));
}

// Counts non-overlapping, case-sensitive occurrences that stand alone as a word or number. A side
// is tested only if the literal's own edge there calls for it, so "C++" may be followed by a
// letter but not preceded by one. The literal must not be empty, which textQuality ensures, and
// both strings need the same normal form because the search compares code units.
qint64 literalOccurrences(QStringView literal, QStringView text)
{
    const char32_t first = Text::firstScalar(literal);
    const char32_t last = scalarBefore(literal, literal.size());
    const bool leftWord = isWordCharacter(first);
    const bool rightWord = isWordCharacter(last);
    const bool leftNumber = isDecimalDigit(first) || QChar::category(first) == QChar::Symbol_Currency;
    const bool rightNumber = isDecimalDigit(last);

    qint64 count = 0;
    qsizetype from = 0;
    while (true) {
        const qsizetype found = text.indexOf(literal, from, Qt::CaseSensitive);
        if (found < 0)
            return count;
        const qsizetype end = found + literal.size();
        const char32_t before = scalarBefore(text, found);
        const char32_t after = scalarAfter(text, end);
        bool accepted = true;
        if (leftWord && before && isWordCharacter(before))
            accepted = false;
        if (rightWord && after && isWordCharacter(after))
            accepted = false;
        // A sign, including the U+2212 minus, or a decimal part in front makes it another number:
        // "5" is rejected in "-5", "+5" and "3.5".
        if (leftNumber && (before == U'+' || before == U'-' || before == U'\u2212' || separatorBefore(text, found)))
            accepted = false;
        if (rightNumber && separatorAfter(text, end))
            accepted = false;
        if (accepted) {
            ++count;
            from = end;
        } else {
            // A rejected hit moves on by one scalar, not by the whole literal, since a good hit
            // may overlap it. For "1 1" in "21 1 1" the hit at 1 fails on the 2 before it, and the
            // search from 2 then accepts the hit at 3.
            from = found + Text::scalarLength(Text::scalarAt(text, found));
        }
    }
}

QStringList graphemes(QStringView text)
{
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(text);
    QStringList clusters;
    clusters.reserve(boundaries.size());
    for (qsizetype i = 1; i < boundaries.size(); ++i)
        clusters.append(text.sliced(boundaries[i - 1], boundaries[i] - boundaries[i - 1]).toString());
    return clusters;
}

// Clusters of form-C texts: equal clusters are canonically equivalent ones.
qint64 characterDistance(const QStringList &actual, const QStringList &reference)
{
    // Equal texts return here, so the pair limit below does not apply to them however long they
    // are.
    if (actual == reference)
        return 0;
    if (actual.isEmpty())
        return reference.size();
    if (reference.isEmpty())
        return actual.size();
    // Dividing keeps the test free of overflow, and the empty checks above keep the divisor from
    // being 0. With 5000 reference clusters, up to 2000 transcript clusters pass.
    if (actual.size() > maximumGraphemePairs / reference.size())
        refuse(u"Benchmark character alignment exceeds 10 million grapheme pairs. Evaluate shorter aligned reference sections."_s);
    // Two rows are enough because only the distance is wanted, not the edits as in wordAlignment.
    // previous[i] is the cost between the first i transcript clusters and the reference prefix
    // handled so far, starting with the empty one.
    std::vector<qint64> previous(size_t(actual.size() + 1));
    std::vector<qint64> current(previous.size());
    for (qsizetype i = 0; i <= actual.size(); ++i)
        previous[size_t(i)] = i;
    for (qsizetype j = 1; j <= reference.size(); ++j) {
        current[0] = j;
        for (qsizetype i = 1; i <= actual.size(); ++i) {
            const qint64 substitution = previous[size_t(i - 1)] + (actual[i - 1] == reference[j - 1] ? 0 : 1);
            // The three ways are a pairing, a reference cluster missing from the transcript and an
            // extra transcript cluster. "cat" against "cart" costs 1, for the missing r.
            current[size_t(i)] = std::min({substitution, previous[size_t(i)] + 1, current[size_t(i - 1)] + 1});
        }
        std::swap(previous, current);
    }
    return previous[size_t(actual.size())];
}

template<class T>
void writeOptional(Json::Writer &w, const std::optional<T> &value)
{
    if (!value)
        w.null();
    else if constexpr (std::is_same_v<T, double>)
        w.number(*value);
    else if constexpr (std::is_same_v<T, bool>)
        w.boolean(*value);
    else
        w.integer(*value);
}

qsizetype utf8Total(const QStringList &words)
{
    qsizetype total = 0;
    for (const QString &w : words)
        total += Text::utf8Length(w);
    return total;
}

} // namespace

QString normalizationDescription()
{
    return u"NFC Unicode, lowercase, punctuation/symbol removal within whitespace-delimited tokens. Languages without whitespace require a separate language-specific tokenizer or CER; these counts are not linguistic word counts for those languages."_s;
}

std::optional<double> WordErrors::normalizedWER() const
{
    // Insertions count too, so the rate can pass 1: three words against a one-word reference give
    // at least 2.0.
    if (referenceWordCount > 0)
        return double(editDistance()) / double(referenceWordCount);
    return transcriptWordCount == 0 ? std::optional(0.0) : std::nullopt;
}

void RequiredLiteralCheck::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("literal"_L1);
    w.string(literal);
    w.key("referenceOccurrences"_L1);
    w.integer(referenceOccurrences);
    w.key("transcriptOccurrences"_L1);
    w.integer(transcriptOccurrences);
    w.key("matches"_L1);
    w.boolean(matches());
    w.endObject();
}

std::optional<bool> TextQuality::requiredLiteralsMatch() const
{
    // all_of over an empty list is true, which would report a match without a single check.
    if (requiredLiteralChecks.isEmpty())
        return std::nullopt;
    return std::all_of(requiredLiteralChecks.cbegin(), requiredLiteralChecks.cend(),
                       [](const RequiredLiteralCheck &check) { return check.matches(); });
}

void TextQuality::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("scoringVersion"_L1);
    w.string(scoringVersion);
    w.key("normalizedWER"_L1);
    writeOptional(w, normalizedWER);
    const std::pair<QLatin1StringView, qint64> counts[] = {
        {"referenceWordCount"_L1, referenceWordCount}, {"transcriptWordCount"_L1, transcriptWordCount},
        {"substitutions"_L1, substitutions},           {"deletions"_L1, deletions},
        {"insertions"_L1, insertions},                 {"editDistance"_L1, editDistance},
    };
    for (const auto &[key, value] : counts) {
        w.key(key);
        w.integer(value);
    }
    w.key("canonicalExactMatch"_L1);
    w.boolean(canonicalExactMatch);
    w.key("characterErrorRate"_L1);
    writeOptional(w, characterErrorRate);
    w.key("referenceCharacterCount"_L1);
    w.integer(referenceCharacterCount);
    w.key("transcriptCharacterCount"_L1);
    w.integer(transcriptCharacterCount);
    w.key("characterEditDistance"_L1);
    w.integer(characterEditDistance);
    w.key("falseOutputOnEmptyReference"_L1);
    w.boolean(falseOutputOnEmptyReference);
    w.key("requiredLiteralChecks"_L1);
    w.beginArray();
    for (const RequiredLiteralCheck &check : requiredLiteralChecks)
        check.writeJson(w);
    w.endArray();
    w.key("requiredLiteralsMatch"_L1);
    writeOptional(w, requiredLiteralsMatch());
    w.endObject();
}

void FileReport::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("kind"_L1);
    w.string(u"file_import"_s);
    w.key("normalization"_L1);
    w.string(normalizationDescription());
    w.key("transcriptWordCount"_L1);
    w.integer(transcriptWordCount);
    w.key("referenceWordCount"_L1);
    writeOptional(w, referenceWordCount);
    w.key("referenceSpokenWPM"_L1);
    writeOptional(w, referenceSpokenWPM);
    w.key("normalizedWER"_L1);
    writeOptional(w, normalizedWER);
    w.key("processingElapsedSeconds"_L1);
    w.number(processingElapsedSeconds);
    w.key("processingRTF"_L1);
    w.number(processingRTF);
    w.key("firstPartialElapsedSeconds"_L1);
    writeOptional(w, firstPartialElapsedSeconds);
    w.key("finalDrainSeconds"_L1);
    writeOptional(w, finalDrainSeconds);
    w.key("effectiveWPM"_L1);
    w.null();
    w.endObject();
}

QStringList normalizedWords(QStringView text)
{
    const QString lowered = Text::lowercased(Text::nfc(text));
    QStringList words;
    QString word;
    Text::forEachScalar(lowered, [&](char32_t scalar) {
        // Only white space and line breaks end a word. Other characters are dropped without
        // splitting, so "Don't stop - 3.5" gives "dont", "stop" and "35"; the lone hyphen leaves
        // nothing to append.
        if (Text::isWhiteSpace(scalar) || Text::isLineBreak(scalar)) {
            if (!word.isEmpty())
                words.append(std::exchange(word, QString()));
        } else if (isAlphanumeric(scalar)) {
            word.append(QChar::fromUcs4(scalar));
        }
    });
    if (!word.isEmpty())
        words.append(word);
    return words;
}

QList<WordEdit> wordAlignment(const QStringList &hypothesis, const QStringList &expected)
{
    const QString tooLong = QStringLiteral("Benchmark text exceeds the 1 MiB input limit.");
    if (utf8Total(hypothesis) > maximumInputBytes || utf8Total(expected) > maximumInputBytes)
        throw NativeIssue(tooLong);
    const qsizetype h = hypothesis.size();
    const qsizetype e = expected.size();
    QList<WordEdit> edits;
    if (hypothesis == expected) {
        for (qsizetype i = 0; i < h; ++i)
            edits.append(WordEdit::match(i, i));
        return edits;
    }
    // Exactly one of the loops has work, because two empty lists were equal above. Past this point
    // e is not 0, as the division below needs.
    if (h == 0 || e == 0) {
        for (qsizetype j = 0; j < e; ++j)
            edits.append(WordEdit::deletion(j));
        for (qsizetype i = 0; i < h; ++i)
            edits.append(WordEdit::insertion(i));
        return edits;
    }
    if (h > maximumTokenPairs / e)
        throw NativeIssue(
            QStringLiteral("Benchmark alignment exceeds 10 million token pairs. Evaluate shorter aligned reference sections."));

    // The whole table is kept, unlike in characterDistance, because the walk back needs the
    // earlier rows. T(j, i) is the least number of edits between the first j expected words and
    // the first i hypothesis words. At four bytes an entry, 3162 by 3162 words take about 40 MB.
    const qsizetype width = h + 1;
    std::vector<uint32_t> table(size_t((e + 1) * width));
    const auto T = [&](qsizetype j, qsizetype i) -> uint32_t & { return table[size_t(j * width + i)]; };
    for (qsizetype i = 0; i <= h; ++i)
        T(0, i) = uint32_t(i);
    for (qsizetype j = 1; j <= e; ++j) {
        T(j, 0) = uint32_t(j);
        for (qsizetype i = 1; i <= h; ++i) {
            // Equal words cost nothing and take the diagonal; with unit costs no other route is
            // cheaper, so the other two need no look.
            T(j, i) = hypothesis[i - 1] == expected[j - 1] ? T(j - 1, i - 1)
                                                           : 1 + std::min({T(j - 1, i - 1), T(j - 1, i), T(j, i - 1)});
        }
    }

    // Walks back from the full lists to the empty ones. For "a c" against "a b c" it matches c,
    // then finds T(1, 1) = 0 above the cell for a and b, which makes b a deletion, then matches a.
    qsizetype i = h, j = e;
    while (i > 0 || j > 0) {
        // Equality must be tested first, as it was when filling, so that the walk follows the
        // costs in the table.
        if (i > 0 && j > 0 && hypothesis[i - 1] == expected[j - 1]) {
            edits.append(WordEdit::match(--i, --j));
        } else if (i > 0 && j > 0) {
            const uint32_t diagonal = T(j - 1, i - 1), up = T(j - 1, i), left = T(j, i - 1);
            // This equals T(j, i), since the words differ here. Testing the diagonal first and up
            // second gives the promised tie order: substitution, deletion, insertion.
            const uint32_t least = std::min({diagonal, up, left}) + 1;
            if (diagonal + 1 == least) {
                edits.append(WordEdit::substitution(--i, --j));
            } else if (up + 1 != least) {
                edits.append(WordEdit::insertion(--i));
            } else {
                edits.append(WordEdit::deletion(--j));
            }
        } else if (j == 0) {
            edits.append(WordEdit::insertion(--i));
        } else {
            edits.append(WordEdit::deletion(--j));
        }
    }
    std::reverse(edits.begin(), edits.end());
    return edits;
}

QList<WordEdit> wordAlignmentOfTexts(QStringView actual, QStringView reference)
{
    return wordAlignment(normalizedWords(actual), normalizedWords(reference));
}

WordErrors wordErrors(QStringView actual, QStringView reference)
{
    const QStringList transcriptWords = normalizedWords(actual);
    const QStringList referenceWords = normalizedWords(reference);
    WordErrors errors;
    errors.transcriptWordCount = transcriptWords.size();
    errors.referenceWordCount = referenceWords.size();
    for (const WordEdit &edit : wordAlignment(transcriptWords, referenceWords)) {
        switch (edit.kind) {
        case WordEdit::Kind::match:
            break;
        case WordEdit::Kind::substitution:
            ++errors.substitutions;
            break;
        case WordEdit::Kind::deletion:
            ++errors.deletions;
            break;
        case WordEdit::Kind::insertion:
            ++errors.insertions;
            break;
        }
    }
    return errors;
}

TextQuality textQuality(QStringView actual, QStringView reference, const QStringList &requiredLiterals)
{
    if (Text::utf8Length(actual) > maximumInputBytes || Text::utf8Length(reference) > maximumInputBytes)
        refuse(tooLongSentence);
    if (requiredLiterals.size() > maximumRequiredLiterals)
        refuse(u"Benchmark supports at most 100 required literals."_s);
    const QString transcript = Text::nfc(actual);
    const QString expected = Text::nfc(reference);

    TextQuality quality;
    QStringList seen;
    for (const QString &given : requiredLiterals) {
        if (Text::utf8Length(given) > maximumInputBytes || given.isEmpty()
            || Text::graphemeCount(given) > maximumLiteralCharacters)
            refuse(u"Required literals must contain 1\u2013200 graphemes within the 1 MiB input limit."_s);
        const QString literal = Text::nfc(given);
        // Compared in form C, so "é" as one character and as "e" with a combining acute are the
        // same literal, and the second is refused.
        if (seen.contains(literal))
            refuse(u"Required literals must be unique after NFC normalization."_s);
        seen.append(literal);
        const qint64 inReference = literalOccurrences(literal, expected);
        // Each stored check therefore has at least one reference occurrence, and a match means
        // that the transcript holds the literal too, not that both sides lack it.
        if (inReference == 0)
            refuse(u"Every required literal must occur in the reference with matching case and lexical boundaries."_s);
        quality.requiredLiteralChecks.append({literal, inReference, literalOccurrences(literal, transcript)});
    }

    const WordErrors errors = wordErrors(actual, reference);
    const QStringList transcriptCharacters = graphemes(transcript);
    const QStringList referenceCharacters = graphemes(expected);
    quality.characterEditDistance = characterDistance(transcriptCharacters, referenceCharacters);
    quality.normalizedWER = errors.normalizedWER();
    quality.referenceWordCount = errors.referenceWordCount;
    quality.transcriptWordCount = errors.transcriptWordCount;
    quality.substitutions = errors.substitutions;
    quality.deletions = errors.deletions;
    quality.insertions = errors.insertions;
    quality.editDistance = errors.editDistance();
    // Stricter than a zero word error rate: "Hello." and "hello" differ here.
    quality.canonicalExactMatch = transcript == expected;
    quality.referenceCharacterCount = referenceCharacters.size();
    quality.transcriptCharacterCount = transcriptCharacters.size();
    // The rate stays absent when the reference is empty but the transcript is not, the rule
    // normalizedWER follows for words.
    if (quality.referenceCharacterCount > 0)
        quality.characterErrorRate = double(quality.characterEditDistance) / double(quality.referenceCharacterCount);
    else if (quality.transcriptCharacterCount == 0)
        quality.characterErrorRate = 0.0;
    // Blank is wider than empty: with a reference of one space the flag can be set while the
    // character rate above is still computed.
    quality.falseOutputOnEmptyReference = Text::isBlank(expected) && !Text::isBlank(transcript);
    return quality;
}

double spokenWordsPerMinute(qint64 referenceWordCount, double audioSeconds)
{
    if (referenceWordCount < 0 || !std::isfinite(audioSeconds) || audioSeconds <= 0)
        refuse(u"Benchmark audio duration must be positive and word count nonnegative."_s);
    // 75 words in 30 seconds give 150. A tiny duration can push the quotient to infinity, which
    // the check after it catches.
    const double pace = double(referenceWordCount) * 60 / audioSeconds;
    if (!std::isfinite(pace))
        refuse(u"Benchmark pace exceeds the numeric range."_s);
    return pace;
}

std::optional<double> effectiveWordsPerMinute(qint64 wordCount, double captureSeconds, double silenceSeconds,
                                              double finishSeconds, double cleanupSeconds, double deliverySeconds)
{
    const double phases[] = {captureSeconds, silenceSeconds, finishSeconds, cleanupSeconds, deliverySeconds};
    if (wordCount < 0 || std::any_of(std::begin(phases), std::end(phases), [](double p) { return !std::isfinite(p) || p < 0; }))
        refuse(u"Benchmark phases must be finite, nonnegative durations."_s);
    double total = 0;
    for (const double phase : phases)
        total += phase;
    if (!std::isfinite(total))
        refuse(u"Benchmark total duration exceeds the numeric range."_s);
    // Must come before spokenWordsPerMinute, which refuses a duration of 0. With phases of 20, 2,
    // 3, 4 and 1 seconds, 60 words give 120.
    if (total == 0)
        return std::nullopt;
    return spokenWordsPerMinute(wordCount, total);
}

FileReport fileReport(QStringView actual, const std::optional<QString> &reference, double audioSeconds,
                      double processingSeconds, std::optional<double> firstPartialSeconds,
                      std::optional<double> finalDrainSeconds)
{
    const auto withinProcessing = [&](const std::optional<double> &seconds) {
        return !seconds || (std::isfinite(*seconds) && *seconds >= 0 && *seconds <= processingSeconds);
    };
    if (!std::isfinite(audioSeconds) || audioSeconds <= 0 || !std::isfinite(processingSeconds) || processingSeconds < 0
        || !withinProcessing(firstPartialSeconds) || !withinProcessing(finalDrainSeconds))
        refuse(u"Benchmark timings must fit the measured processing interval."_s);
    // Processing time over audio time, so 30 seconds spent on 60 seconds of audio give 0.5, and a
    // lower value is faster. Each branch calls it at its own point: with a reference, refusals
    // from the alignment and the pace come first.
    const auto ratio = [&] {
        const double rtf = processingSeconds / audioSeconds;
        if (!std::isfinite(rtf))
            refuse(u"Benchmark processing ratio exceeds the numeric range."_s);
        return rtf;
    };
    FileReport report;
    if (reference) {
        const WordErrors errors = wordErrors(actual, *reference);
        report.transcriptWordCount = errors.transcriptWordCount;
        report.referenceWordCount = errors.referenceWordCount;
        report.referenceSpokenWPM = spokenWordsPerMinute(errors.referenceWordCount, audioSeconds);
        report.processingRTF = ratio();
        report.normalizedWER = errors.normalizedWER();
    } else {
        report.processingRTF = ratio();
        // Without a reference the three reference-based fields stay absent and are written as
        // null.
        report.transcriptWordCount = normalizedWords(actual).size();
    }
    report.processingElapsedSeconds = processingSeconds;
    report.firstPartialElapsedSeconds = firstPartialSeconds;
    report.finalDrainSeconds = finalDrainSeconds;
    return report;
}

} // namespace quenmar::DictationBenchmark
