#pragma once

#include "QuenmarCloud/CloudHTTPTransport.h"

#include <QList>
#include <QSslCertificate>

#include <optional>

namespace quenmar {

// The vendor's API host every direct cloud call goes to, and the port when it is not the default
// one (only a loopback peer has one; in production an explicit port is refused).
struct CloudEndpoint
{
    QString host = QStringLiteral("api.openai.com");
    std::optional<quint16> port;
};

// The production transport: one fresh QNetworkAccessManager per post, no cookies, no cache, no
// redirects (a 3xx is the answer), TLS verified against the trusted authorities, and both bodies
// capped while they stream. It runs on the caller's thread, which needs an event loop.
class URLSessionCloudTransport : public CloudHTTPTransport
{
public:
    // The largest request body, response body and socket message.
    static constexpr qint64 maximumBytes = 262'144;

    // Absent: the system's store.
    std::optional<QList<QSslCertificate>> trustedAuthorities;
    CloudEndpoint endpoint;
    // Idle time allowed between bytes, and the whole post.
    double requestTimeoutSeconds = 15;
    double resourceTimeoutSeconds = 15;

    QCoro::Task<QByteArray> post(QUrl url, QByteArray body, QString bearer, std::stop_token stop) override;
};

} // namespace quenmar
