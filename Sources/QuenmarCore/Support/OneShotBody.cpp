#include "QuenmarCore/Support/OneShotBody.h"

#include <algorithm>
#include <cstring>

namespace quenmar {

OneShotBody::OneShotBody(QByteArray bytes)
    : m_bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly);
    // Qt waits for this signal before it takes a sequential body as complete; without it an empty
    // body holds the request back by milliseconds.
    QMetaObject::invokeMethod(this, [this] { Q_EMIT readChannelFinished(); }, Qt::QueuedConnection);
}

qint64 OneShotBody::readData(char *data, qint64 maximum)
{
    const qint64 count = std::min(maximum, m_bytes.size() - m_offset);
    if (count <= 0)
        return m_offset >= m_bytes.size() ? -1 : 0;
    std::memcpy(data, m_bytes.constData() + m_offset, size_t(count));
    m_offset += count;
    return count;
}

} // namespace quenmar
