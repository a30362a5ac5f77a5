#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// Dictation meant for code editors and terminals.
namespace quenmar::CodingDictation {

// The technical literals of coding dictation, in this order: camel-case identifiers, snake-case
// and constant identifiers, flags and kebab-case words, paths and file names, operators. The
// cleanup's literal protection appends its verbatim patterns after these.
const QStringList &technicalPatterns();

inline constexpr qsizetype maximumTextCharacters = 64'000;
inline constexpr qsizetype maximumIdentifierWords = 16;

// Spoken commands become code text: "identifier snake case max retries end identifier" gives
// max_retries, "symbol greater than or equal end symbol" gives >=. A command inside a link, an
// address, a quotation or a code span, or one that does not fit, stays as dictated; a text over
// 64,000 characters is returned unchanged. Throws only when a pattern cannot be compiled or a
// search is abandoned.
QString expandCommands(QStringView text);

// What the sentence-cleanup instructions add in coding dictation, so that a cleanup keeps the
// technical content intact.
const QString &instructions();

} // namespace quenmar::CodingDictation
