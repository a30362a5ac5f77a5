#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quenmar {

// Bold, italic, underline and two heading levels laid over a plain text as ordered ranges.
// Positions are UTF-16 code units. Nothing here reorders or merges runs, so equality is literal.
struct TextFormatting
{
    struct Run
    {
        qint64 start = 0;
        qint64 length = 0;
        bool bold = false;
        bool italic = false;
        bool underline = false;
        qint64 heading = 0; // 0 body, 1 and 2 headings

        bool isStyled() const { return bold || italic || underline || heading > 0; }

        void writeJson(Json::Writer &w) const;
        static Run readJson(const Json::Value &value);
        static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
        friend bool operator==(const Run &, const Run &) = default;
    };

    static constexpr qsizetype maximumRuns = 10000;

    QList<Run> runs;

    // Throws a NativeIssue unless the overlay fits the text.
    void validate(QStringView text) const;
    // The overlay after `from` was edited into `to`; absent when no run survives.
    std::optional<TextFormatting> replacingText(QStringView from, QStringView to) const;
    // These runs followed by the other overlay's runs moved by `offset` units.
    TextFormatting appending(const std::optional<TextFormatting> &other, qint64 offset) const;

    void writeJson(Json::Writer &w) const;
    static TextFormatting readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const TextFormatting &, const TextFormatting &) = default;
};

// A text with its optional overlay.
struct FormattedText
{
    static constexpr qsizetype maximumLength = 100000;

    QString text;
    std::optional<TextFormatting> formatting;

    // The draft size limit, then the overlay check.
    void validate() const;
    friend bool operator==(const FormattedText &, const FormattedText &) = default;
};

} // namespace quenmar
