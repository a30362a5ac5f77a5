#pragma once

#include <QStringList>

namespace quenmar::Refinement {

// The five patterns that find technical literals in coding dictation (camel-case, snake-case and
// constant identifiers, flags and kebab-case words, paths and file names, operators), in this
// order. Coding dictation and the cleanup's literal protection share this one list.
const QStringList &technicalPatterns();

} // namespace quenmar::Refinement
