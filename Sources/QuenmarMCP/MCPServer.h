#pragma once

#include "QuenmarMCP/HistoryQueries.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

namespace quenmar {

// The assistant's side of the connection: one JSON-RPC message in, one reply line (or nothing for
// a notification) out, with two read-only tools over the saved history.
class MCPServer
{
public:
    static constexpr qsizetype maximumMessageBytes = 65536;
    static constexpr qsizetype maximumReplyBytes = 524288;
    static inline const QString protocolVersion = QStringLiteral("2025-11-25");

    explicit MCPServer(HistoryQueries::Reader history) : m_queries(std::move(history)) {}
    explicit MCPServer(HistoryQueries::ListReader history) : m_queries(std::move(history)) {}

    // The reply without its line feed, or nothing for a notification.
    std::optional<QByteArray> receive(const QByteArray &message);

    // The profile folder named by QUENMAR_NATIVE_DATA_DIR; throws NativeIssue when it is missing
    // or not an absolute path.
    static QString configuredDirectory(const QMap<QString, QString> &environment);

    static QJsonArray tools();

    bool initialized() const { return m_initialized; }
    bool ready() const { return m_ready; }

private:
    QByteArray handle(const Json::Value &request, const QJsonValue &id);
    QByteArray callTool(const Json::Value &params, const QJsonValue &id);

    HistoryQueries m_queries;
    bool m_initialized = false;
    bool m_ready = false;
};

} // namespace quenmar
