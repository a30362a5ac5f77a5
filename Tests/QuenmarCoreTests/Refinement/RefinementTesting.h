/*
 * Shared helpers for the refinement tests: a wrapper that turns a thrown NativeIssue into its
 * message, and the sentences such messages are compared with. Keeping the wording here lets the
 * policy tests and the refiner tests expect the same text.
 */
#pragma once

#include <QuenmarCore/Support/Errors.h>

#include <gtest/gtest.h>

#include <QString>

#include <functional>

namespace quenmar::RefinementTesting {

// The sentence a call throws as a NativeIssue, or a null string when it returns.
inline QString issueOf(const std::function<void()> &call)
{
    // Only NativeIssue is caught. Another exception type, such as CancellationError, leaves this
    // function and fails the test unless the test expects it.
    try {
        call();
    } catch (const NativeIssue &issue) {
        EXPECT_FALSE(issue.unreachable());
        return issue.message();
    }
    // A call that returns normally yields a null string, which equals none of the sentences below,
    // so a missing refusal fails the comparison.
    return {};
}

inline const QString inputSentence =
    QStringLiteral("Sentence cleanup needs between 1 and 4,000 characters. The original transcript is unchanged.");
inline const QString statementSentence =
    QStringLiteral("Sentence cleanup changed a protected statement. The original transcript is unchanged.");
inline const QString invalidSentence =
    QStringLiteral("Sentence cleanup returned invalid text. The original transcript is unchanged.");
inline const QString literalSentence = QStringLiteral(
    "Sentence cleanup changed a protected link, number, or code literal. The original transcript is unchanged.");
inline const QString unclosedSentence = QStringLiteral(
    "Sentence cleanup could not validate an unclosed code literal. The original transcript is unchanged.");
inline const QString negationSentence =
    QStringLiteral("Sentence cleanup could change a negative statement. The original transcript is unchanged.");
inline const QString orderSentence =
    QStringLiteral("Sentence cleanup changed the order or tense of your words. The original transcript is unchanged.");

} // namespace quenmar::RefinementTesting

// Readable failures for Qt strings.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
// PrintTo must be in QString's own namespace, because GoogleTest finds it by argument-dependent
// lookup.
QT_END_NAMESPACE
