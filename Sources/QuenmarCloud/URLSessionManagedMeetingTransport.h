#pragma once

#include "QuenmarCloud/ManagedMeetingTransport.h"

#include <QList>
#include <QSslCertificate>

#include <optional>

namespace quenmar {

// The production meeting-job transport: one fresh QNetworkAccessManager per request, no cookies,
// no cache, no redirects (a 3xx is the answer), TLS verified against the trusted authorities, the
// upload streamed from its file and the answer capped while it arrives. Runs on the caller's
// thread, which needs an event loop.
class URLSessionManagedMeetingTransport : public ManagedMeetingTransport
{
public:
    // A rate-limit answer's body, read for the usage notice.
    static constexpr qint64 maximumRefusalBytes = 4'096;

    struct Configuration
    {
        double requestTimeoutSeconds;  // idle time between bytes
        double resourceTimeoutSeconds; // the whole exchange
    };

    // Absent: the system's store.
    std::optional<QList<QSslCertificate>> trustedAuthorities;
    // Requests without a file.
    double requestTimeoutSeconds = 40;
    // An upload of B bytes may be idle this long, and may take max(B / rate, minimum) + allowance.
    double uploadIdleSeconds = 1'200;
    double uploadBytesPerSecond = 200'000;
    double uploadMinimumSeconds = 600;
    double uploadAllowanceSeconds = 1'200;

    Configuration configuration(std::optional<qint64> uploadBytes) const;

    QCoro::Task<QByteArray> send(ManagedMeetingRequest request, CloudSpeechOptions::Authorization authorization,
                                 std::stop_token stop) override;
};

} // namespace quenmar
