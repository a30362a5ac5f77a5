#pragma once

#include "QuenmarCore/Support/Errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <optional>
#include <stop_token>

namespace quenmar {

// One prepared account-service request, as the client hands it to a transport.
struct SyncRequest
{
    QUrl url;
    QString method;
    QList<QPair<QByteArray, QByteArray>> headers; // in the order they were set
    std::optional<QByteArray> body;
    double timeoutSeconds = 30;

    // The value of a header by its name, compared without regard to case.
    std::optional<QByteArray> header(QByteArrayView name) const;
    void setHeader(const QByteArray &name, const QByteArray &value);

    friend bool operator==(const SyncRequest &, const SyncRequest &) = default;
};

// The connection ended the exchange: refused, timed out, dropped, or cut off in the middle of its
// reply. `unreachable()` marks the one that never reached the service, which cannot have acted on it.
class SyncConnectionFailure : public NativeIssue
{
public:
    using NativeIssue::NativeIssue;
};

// Performs one exchange and returns the body of a successful (2xx) reply. A refused status, a
// usage-limit notice, a broken or oversized reply, a lost connection and a stop each end it with
// their own error. A stop requested before the call creates nothing.
class SyncTransport
{
public:
    virtual ~SyncTransport() = default;
    virtual QCoro::Task<QByteArray> send(SyncRequest request, std::stop_token stop) = 0;
};

} // namespace quenmar
