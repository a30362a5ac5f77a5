/*
 * Finds and sets request headers without regard to case, keeping their order.
 */
#include "QuenmarSync/SyncTransport.h"

namespace quenmar {

std::optional<QByteArray> SyncRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

void SyncRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &[key, existing] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            // The name keeps its first spelling and place; setting "accept" after "Accept" adds no
            // second entry.
            existing = value;
            return;
        }
    }
    headers.append({name, value});
}

} // namespace quenmar
