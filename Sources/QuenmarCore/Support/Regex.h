#pragma once

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextRange.h"

#include <QFlags>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// A pattern that ICU refused to compile.
class RegexError : public Error
{
public:
    RegexError(QString pattern, QString reason, qsizetype offset);

    const QString &pattern() const { return m_pattern; }
    const QString &reason() const { return m_reason; } // the ICU error name
    qsizetype offset() const { return m_offset; }      // UTF-16 offset into the pattern, or -1
    QString localizedDescription() const override;

private:
    QString m_pattern;
    QString m_reason;
    qsizetype m_offset = -1;
};

// A search that ICU gave up on: the pattern backtracked past its time limit or its backtracking
// memory, or the text was too long for ICU to index. Every search of the wrapper throws it instead
// of reporting "no match", so that a rule never mistakes an abandoned search for an absent one, and
// replacing() never silently replaces nothing.
class RegexFailure : public Error
{
public:
    enum class Kind { timeLimit, stackLimit, textTooLong, other };

    RegexFailure(Kind kind, QString pattern, QString reason);

    Kind kind() const { return m_kind; }
    const QString &pattern() const { return m_pattern; }
    const QString &reason() const { return m_reason; } // the ICU error name
    QString localizedDescription() const override;

private:
    Kind m_kind;
    QString m_pattern;
    QString m_reason;
};

// One match: ranges[0] is the whole match, ranges[i] capture group i.
struct RegexMatch
{
    QList<TextRange> ranges;

    TextRange range(qsizetype group = 0) const { return group >= 0 && group < ranges.size() ? ranges.at(group) : TextRange{}; }
    // The text of a group within the text that was searched; a null string when the group did not take part.
    QString captured(QStringView text, qsizetype group = 0) const;

    friend bool operator==(const RegexMatch &, const RegexMatch &) = default;
};

// An ICU regular expression, compiled once. Copies share the compiled pattern, which any thread may
// use at the same time: every call makes its own matcher. Every matcher runs under a time limit and
// ICU's backtracking memory limit; a search that reaches either throws RegexFailure.
class Regex
{
public:
    enum class Option {
        caseInsensitive = 0x1,
        anchorsMatchLines = 0x2, // ^ and $ at every line
        dotMatchesLineSeparators = 0x4,
    };
    Q_DECLARE_FLAGS(Options, Option)

    // The pattern exactly as written; throws RegexError when ICU refuses it.
    explicit Regex(const QString &pattern, Options options = {});

    const QString &pattern() const;
    Options options() const;
    qsizetype captureCount() const;

    // ICU counts its time limit in steps of its match engine (ten thousand operations each). The
    // limit is there to stop a runaway pattern, not a long text: a search may take one step more
    // for every `textUnitsPerStep` UTF-16 units of its text, and never fewer than its own limit,
    // so that a linear pattern over the longest text a rule accepts still ends in a match or none.
    static constexpr int32_t defaultTimeLimit = 1000;
    static constexpr int32_t textUnitsPerStep = 128;
    // Bytes of backtracking state one search may hold (ICU's own default, stated here).
    static constexpr int32_t stackLimit = 8 * 1024 * 1024;
    // The floor of the limit, in steps.
    int32_t timeLimit() const { return m_timeLimit; }
    // The limit of one search of a text of that many UTF-16 units.
    int32_t timeLimit(qsizetype textLength) const;
    // The same compiled pattern, searching under another floor (in steps, at least 1).
    Regex withTimeLimit(int32_t steps) const;

    // Every search below throws RegexFailure when ICU abandons it.

    // Every match, left to right.
    QList<RegexMatch> allMatches(QStringView text) const;
    std::optional<RegexMatch> firstMatch(QStringView text) const;
    bool contains(QStringView text) const { return firstMatch(text).has_value(); }
    // The whole text must match; unlike a search for ^...$ a trailing line terminator is not accepted.
    std::optional<RegexMatch> wholeMatch(QStringView text) const;
    bool matchesWhole(QStringView text) const { return wholeMatch(text).has_value(); }

    // Replaces every match by the template ($0-$9... for groups, a backslash takes the next
    // character literally). All matches are found first and replaced from the last to the first.
    QString replacing(QStringView text, QStringView replacementTemplate, qsizetype *count = nullptr) const;
    QString replacing(QStringView text, const std::function<QString(const RegexMatch &)> &replacement,
                      qsizetype *count = nullptr) const;

    // The template filled in for one match: a group number takes as many digits as still name an
    // existing group; a group that does not exist or did not take part gives nothing, and a $
    // without a digit stays itself.
    QString expandedTemplate(QStringView replacementTemplate, const RegexMatch &match, QStringView text) const;

    // A pattern that matches exactly the literal text.
    static QString escapedPattern(QStringView literal);
    // A template that produces exactly the literal text.
    static QString escapedTemplate(QStringView literal);

private:
    struct Compiled;
    std::shared_ptr<const Compiled> m_compiled;
    int32_t m_timeLimit = defaultTimeLimit;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(Regex::Options)

} // namespace quenmar
