#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// Measures of how well a transcript matches a reference text and how fast a dictation was.
// Reports are plain values with fixed JSON keys for whatever runs a measurement; the application
// itself only uses the word alignment (vocabulary learning pairs recognised words with corrections
// by it). Every refusal is a NativeIssue with a finished sentence.
namespace quenmar::DictationBenchmark {

struct WordEdit
{
    enum class Kind { match, substitution, deletion, insertion };
    Kind kind = Kind::match;
    qsizetype actual = -1;    // index into the transcript words; -1 for a deletion
    qsizetype reference = -1; // index into the reference words; -1 for an insertion

    static WordEdit match(qsizetype actual, qsizetype reference) { return {Kind::match, actual, reference}; }
    static WordEdit substitution(qsizetype actual, qsizetype reference) { return {Kind::substitution, actual, reference}; }
    static WordEdit deletion(qsizetype reference) { return {Kind::deletion, -1, reference}; }
    static WordEdit insertion(qsizetype actual) { return {Kind::insertion, actual, -1}; }
    friend bool operator==(const WordEdit &, const WordEdit &) = default;
};

inline constexpr qsizetype maximumInputBytes = 1'048'576;
inline constexpr qsizetype maximumTokenPairs = 10'000'000;
inline constexpr qsizetype maximumGraphemePairs = 10'000'000;
inline constexpr qsizetype maximumRequiredLiterals = 100;
inline constexpr qsizetype maximumLiteralCharacters = 200;

// Written into every file report: what "a word" means in these counts.
QString normalizationDescription();

struct WordErrors
{
    qint64 referenceWordCount = 0;
    qint64 transcriptWordCount = 0;
    qint64 substitutions = 0;
    qint64 deletions = 0;
    qint64 insertions = 0;

    qint64 editDistance() const { return substitutions + deletions + insertions; }
    // Absent when the reference has no words but the transcript has some.
    std::optional<double> normalizedWER() const;
    friend bool operator==(const WordErrors &, const WordErrors &) = default;
};

// How often a literal the reference must keep (a name, a number, an amount) appears on each side.
struct RequiredLiteralCheck
{
    QString literal; // in normalisation form C
    qint64 referenceOccurrences = 0;
    qint64 transcriptOccurrences = 0;

    bool matches() const { return transcriptOccurrences == referenceOccurrences; }
    void writeJson(Json::Writer &w) const;
    friend bool operator==(const RequiredLiteralCheck &, const RequiredLiteralCheck &) = default;
};

struct TextQuality
{
    QString scoringVersion = QStringLiteral("quenmar-text-quality-v1");
    std::optional<double> normalizedWER;
    qint64 referenceWordCount = 0;
    qint64 transcriptWordCount = 0;
    qint64 substitutions = 0;
    qint64 deletions = 0;
    qint64 insertions = 0;
    qint64 editDistance = 0;
    bool canonicalExactMatch = false;
    std::optional<double> characterErrorRate;
    qint64 referenceCharacterCount = 0;
    qint64 transcriptCharacterCount = 0;
    qint64 characterEditDistance = 0;
    bool falseOutputOnEmptyReference = false;
    QList<RequiredLiteralCheck> requiredLiteralChecks;

    // Absent without checks.
    std::optional<bool> requiredLiteralsMatch() const;
    // All sixteen keys in their fixed order; an absent value is null.
    void writeJson(Json::Writer &w) const;
};

// Processing speed of one imported file.
struct FileReport
{
    qint64 transcriptWordCount = 0;
    std::optional<qint64> referenceWordCount;
    std::optional<double> referenceSpokenWPM;
    std::optional<double> normalizedWER;
    double processingElapsedSeconds = 0;
    double processingRTF = 0;
    std::optional<double> firstPartialElapsedSeconds;
    std::optional<double> finalDrainSeconds;

    // All eleven keys; "effectiveWPM" is always null for a file.
    void writeJson(Json::Writer &w) const;
};

// Form C, lower case, split at white space and line breaks, each piece kept to its letters,
// digits and marks; pieces left empty are dropped.
QStringList normalizedWords(QStringView text);

// Unit-cost Levenshtein alignment in reading order; ties prefer a match, then a substitution, a
// deletion, an insertion. Throws NativeIssue when either side's words exceed 1 MiB of UTF-8 or
// the table would exceed 10 million pairs.
QList<WordEdit> wordAlignment(const QStringList &hypothesis, const QStringList &expected);
// The same over the normalised words of two texts, the transcript first.
QList<WordEdit> wordAlignmentOfTexts(QStringView actual, QStringView reference);
WordErrors wordErrors(QStringView actual, QStringView reference);
TextQuality textQuality(QStringView actual, QStringView reference, const QStringList &requiredLiterals);
double spokenWordsPerMinute(qint64 referenceWordCount, double audioSeconds);
// Absent when every phase took no time.
std::optional<double> effectiveWordsPerMinute(qint64 wordCount, double captureSeconds, double silenceSeconds,
                                              double finishSeconds, double cleanupSeconds, double deliverySeconds);
FileReport fileReport(QStringView actual, const std::optional<QString> &reference, double audioSeconds,
                      double processingSeconds, std::optional<double> firstPartialSeconds,
                      std::optional<double> finalDrainSeconds);

} // namespace quenmar::DictationBenchmark
