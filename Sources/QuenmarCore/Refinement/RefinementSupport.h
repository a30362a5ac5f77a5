#pragma once

// Shared by the refinement rules only; not part of the core's interface.

#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextRange.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace quenmar::Refinement {

// A pattern compiled once per process and shared by every thread.
const Regex &regex(const QString &pattern);

QString wordPattern();   // a word with an optional apostrophe ending
QString numberPattern(); // amounts, signed numbers, digit groups, percentages, units
QString timePattern();   // "3 pm", "10:30 am"

QList<TextRange> matchRanges(const Regex &pattern, QStringView text);
QStringList matchTexts(const Regex &pattern, QStringView text);

// Overlap by at least one code unit.
inline bool overlaps(TextRange a, TextRange b)
{
    return a.location < b.end() && b.location < a.end();
}
bool overlapsAny(TextRange range, const QList<TextRange> &ranges);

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
