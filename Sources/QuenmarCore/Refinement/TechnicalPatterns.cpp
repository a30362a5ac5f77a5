/*
 * Supplies a fixed, ordered list of regular expressions for code-like text, built on the first
 * call and shared by reference; longer operators precede their shorter parts, so "===" is matched
 * whole.
 */
#include "QuenmarCore/Refinement/TechnicalPatterns.h"

namespace quenmar::Refinement {

const QStringList &technicalPatterns()
{
    static const QStringList patterns{
        QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9]*[a-z][A-Z][A-Za-z0-9]*\b)"),
        QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9]*_[A-Za-z0-9_]+\b|\b[A-Z][A-Z0-9_]{2,}\b)"),
        QStringLiteral(R"((?<![\w-])--[a-z][a-z0-9-]*\b|\b[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)+\b)"),
        QStringLiteral(R"((?<![\w@./-])(?:[\w@.-]+/)+[\w@.-]+|\b[\w-]+\.[a-z]{1,8}\b)"),
        QStringLiteral(R"(!==|===|!=|==|<=|>=|&&|\|\||=>|[=<>])"),
    };
    return patterns;
}

} // namespace quenmar::Refinement
