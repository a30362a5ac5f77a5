#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

namespace quenmar {

// Cuts standard input into line-feed-ended messages. Holds at most one line of
// maximumLineBytes, however long the line on the wire is.
class MCPFramer
{
public:
    static constexpr qsizetype maximumLineBytes = 65536;

    using Receiver = std::function<void(const QByteArray &line)>;

    // Calls `receive` for each completed line of the chunk, in order, without its line feed; empty
    // lines are skipped, and a line over the limit is delivered as an empty one at its line feed.
    // An exception of `receive` stops the chunk and propagates.
    void append(QByteArrayView chunk, const Receiver &receive);

private:
    QByteArray m_pending;
    bool m_oversized = false;
};

} // namespace quenmar
