/*
 * Splits arbitrary chunks at line feeds and carries an unfinished line over in m_pending until a
 * later call completes it.
 */
#include "QuenmarMCP/MCPFramer.h"

#include <cstring>

namespace quenmar {

void MCPFramer::append(QByteArrayView chunk, const Receiver &receive)
{
    const char *cursor = chunk.data();
    const char *const end = cursor + chunk.size();
    while (cursor < end) {
        const auto *feed = static_cast<const char *>(std::memchr(cursor, '\n', size_t(end - cursor)));
        const char *const runEnd = feed ? feed : end;
        if (!m_oversized) {
            // With 65530 bytes pending, 6 more still fit; a seventh drops the whole line, and its
            // remaining bytes are skipped up to the line feed.
            const qsizetype room = maximumLineBytes - m_pending.size();
            const qsizetype run = runEnd - cursor;
            if (run > room) {
                m_pending.clear();
                m_pending.squeeze();
                m_oversized = true;
            } else {
                m_pending.append(cursor, run);
            }
        }
        if (!feed)
            return;
        cursor = feed + 1;
        if (m_oversized) {
            m_oversized = false;
            receive(QByteArray());
        } else if (!m_pending.isEmpty()) {
            // The buffer is emptied before the callback runs, so an exception leaves no delivered
            // line behind.
            const QByteArray line = std::exchange(m_pending, QByteArray());
            receive(line);
        }
    }
}

} // namespace quenmar
