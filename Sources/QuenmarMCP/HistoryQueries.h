#pragma once

#include <QuenmarCore/History/SavedTranscript.h>
#include <QuenmarCore/Support/Errors.h>
#include <QuenmarCore/Support/JsonValue.h>

#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// Search and paged reading over the saved history, for the MCP tools and the command line. Every
// call reads the history afresh through the reader and writes nothing; of the records it keeps only
// what its answer needs.
class HistoryQueries
{
public:
    using Visit = std::function<void(SavedTranscript &&)>;
    // Hands every retained record to `visit` in stored order, or throws; a call answers only once
    // the reader has returned.
    using Reader = std::function<void(const Visit &visit)>;
    // Returns the retained records in stored order, or throws.
    using ListReader = std::function<QList<SavedTranscript>()>;

    // An argument the caller got wrong: a protocol error or a usage-class exit status, never a
    // tool result.
    class ArgumentsIssue : public Error
    {
    public:
        explicit ArgumentsIssue(QString message) : m_message(std::move(message)) {}
        const QString &message() const { return m_message; }
        QString localizedDescription() const override { return m_message; }

    private:
        QString m_message;
    };

    static constexpr qsizetype maximumQueryCharacters = 200;
    static constexpr qint64 maximumSearchOffset = 500;
    static constexpr qint64 defaultSearchLimit = 10;
    static constexpr qint64 maximumSearchLimit = 20;
    static constexpr qint64 maximumReadOffset = 50'000'000;
    static constexpr qint64 defaultReadLimit = 8000;
    static constexpr qint64 maximumReadLimit = 16000;
    static constexpr qsizetype previewCharacters = 240;

    explicit HistoryQueries(Reader history) : m_history(std::move(history)) {}
    explicit HistoryQueries(ListReader history);

    // `arguments` must be an object; both throw ArgumentsIssue before touching the history.
    QJsonObject search(const Json::Value &arguments) const;
    QJsonObject read(const Json::Value &arguments) const;

    // The number rule of every integer argument: a number (never a boolean or a text of digits),
    // whole, and at most 2^53 - 1 in magnitude.
    static std::optional<qint64> integer(const std::optional<Json::Value> &value);

private:
    Reader m_history;
};

} // namespace quenmar
