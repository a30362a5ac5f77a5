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

// What the sentence-cleanup instructions add in coding dictation, so that a cleanup keeps the
// technical content intact.
const QString &instructions();

} // namespace quenmar::CodingDictation
