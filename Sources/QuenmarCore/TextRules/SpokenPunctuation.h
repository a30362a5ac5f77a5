#pragma once

#include <QString>
#include <QStringView>

// Spoken punctuation and line breaks ("comma", "period", "new line") become marks, conservatively:
// a form stays a word after a blocking word (the period, an oxford comma), when a sentence-ending
// word is followed by more ordinary speech, inside a link, address, quotation or code span, at the
// very start, and after the escape word "literal".
namespace quenmar::SpokenPunctuation {

inline constexpr qsizetype maximumTextCharacters = 64'000;

// Never fails: a text it cannot work on comes back unchanged.
QString apply(QStringView text);

} // namespace quenmar::SpokenPunctuation
