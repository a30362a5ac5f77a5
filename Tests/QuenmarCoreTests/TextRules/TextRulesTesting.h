/*
 * Builds rule lists and UTF-8 strings for the text-rule tests and turns a thrown NativeIssue into
 * a comparable string. It also teaches GoogleTest to print a QString as quoted text.
 */
#pragma once

#include "QuenmarCore/Settings/PhraseCorrection.h"
#include "QuenmarCore/Settings/TextSnippet.h"
#include "QuenmarCore/Support/Errors.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <initializer_list>
#include <ostream>
#include <utility>

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to sit in the
// namespace that holds QString, which these macros open when Qt is built inside one.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
QT_END_NAMESPACE

namespace quenmar::testing {

inline QList<TextSnippet> snippets(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    QList<TextSnippet> list;
    for (const auto &[trigger, text] : rows)
        list.append({QUuid::createUuid(), QString::fromUtf8(trigger), QString::fromUtf8(text)});
    return list;
}

inline QList<PhraseCorrection> corrections(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    QList<PhraseCorrection> list;
    for (const auto &[spoken, written] : rows)
        list.append({QUuid::createUuid(), QString::fromUtf8(spoken), QString::fromUtf8(written)});
    return list;
}

inline QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// The sentence of the NativeIssue the call throws, or a note that it threw none.
inline QString issueOf(const std::function<void()> &call)
{
    // Only NativeIssue is caught; another exception type leaves the helper and fails the running
    // test.
    try {
        call();
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return QStringLiteral("(no issue)");
}

} // namespace quenmar::testing
