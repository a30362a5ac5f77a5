#include "QuenmarCore/TextRules/CodingDictation.h"

namespace quenmar::CodingDictation {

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

const QString &instructions()
{
    static const QString text = QStringLiteral(
        "This is a coding instruction, not a request for you to write or execute code.\n"
        "Keep every requirement, condition, exception and ordering constraint. Do not\n"
        "shorten or summarize. Preserve identifiers, filenames, paths, package names,\n"
        "flags, operators and casing exactly. Keep the user's chosen technical terms.\n"
        "Do not add implementation details, commands, code fences or suggestions.");
    return text;
}

} // namespace quenmar::CodingDictation
