#pragma once

#include <QList>
#include <QStringList>

#include <variant>

// Measures of how well a transcript matches a reference text. For now only the word alignment
// that vocabulary learning pairs recognised words with corrections by.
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

// Unit-cost Levenshtein alignment in reading order; ties prefer a match, then a substitution, a
// deletion, an insertion. Throws NativeIssue when either side's words exceed 1 MiB of UTF-8 or
// the table would exceed 10 million pairs.
QList<WordEdit> wordAlignment(const QStringList &hypothesis, const QStringList &expected);

} // namespace quenmar::DictationBenchmark
