#pragma once

// Shared by the refinement rules only; not part of the core's interface.

#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextRange.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>

#include <initializer_list>

namespace quenmar::Refinement {

// A pattern compiled once per process and shared by every thread.
const Regex &regex(const QString &pattern);

// A fixed set of lower-case words, for the checks' word tables.
QSet<QString> wordSet(std::initializer_list<const char16_t *> words);

QString wordPattern();   // a word with an optional apostrophe ending
QString numberPattern(); // amounts, signed numbers, digit groups, percentages, units
QString timePattern();   // "3 pm", "10:30 am"

QList<TextRange> matchRanges(const Regex &pattern, QStringView text);
QStringList matchTexts(const Regex &pattern, QStringView text);

// The matches of each literal pattern (the technical ones, then the verbatim ones) in the text.
// One guard call asks for the literals of the same two texts several times, so each thread keeps
// the last few answers; the patterns are fixed, so a kept answer never goes stale.
QList<QList<TextRange>> literalPatternRanges(QStringView text);

// Overlap by at least one code unit.
inline bool overlaps(TextRange a, TextRange b)
{
    return a.location < b.end() && b.location < a.end();
}

// Appends the canonical form of one lower-case word ("can't" gives "can", "not").
void appendCanonicalWord(QStringList &words, const QString &word);

// The text's user-perceived characters.
QList<QStringView> characters(QStringView text);

// Sentences the guard throws; each ends by saying the transcript is kept.
QString protectedStatementChanged();
QString invalidText();
QString literalChanged();
QString unclosedCode();
QString negationChanged();
QString orderOrTenseChanged();

} // namespace quenmar::Refinement
