#pragma once

#include "QuenmarCloud/CloudSocketTransport.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"

#include <QList>
#include <QSslCertificate>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace quenmar {

// The production WebSocket: QWebSocket on the caller's thread (it needs an event loop). `open`
// returns before the handshake; `send` waits for it, then until the frame's bytes have left for the
// network. TLS is verified against the trusted authorities, no cookies are kept, and the platform
// refuses inbound messages above the cap. It has no time-outs of its own: its callers bound every
// wait.
class URLSessionCloudSocket final : public CloudSocketTransport
{
public:
    static constexpr qint64 maximumMessageBytes = 262'144;

    // The vendor's realtime endpoint, wss on the endpoint's host.
    explicit URLSessionCloudSocket(CloudEndpoint endpoint = {},
                                   std::optional<QList<QSslCertificate>> trustedAuthorities = std::nullopt);
    // The account relay for an account origin; throws the address sentence.
    URLSessionCloudSocket(const QUrl &accountOrigin, std::optional<QUuid> mobileAccountID,
                          std::optional<QList<QSslCertificate>> trustedAuthorities = std::nullopt);
    URLSessionCloudSocket(const URLSessionCloudSocket &) = delete;
    URLSessionCloudSocket &operator=(const URLSessionCloudSocket &) = delete;
    ~URLSessionCloudSocket() override;

    const QUrl &endpoint() const { return m_endpoint; }

    QCoro::Task<> open(QString bearer, std::stop_token stop) override;
    QCoro::Task<> send(QByteArray message, std::stop_token stop) override;
    QCoro::Task<QByteArray> receive(std::stop_token stop) override;
    QCoro::Task<> ping(std::stop_token stop) override;
    QCoro::Task<> close() override;

    struct Connection;

private:
    QUrl m_endpoint;
    bool m_managed = false;
    std::optional<QUuid> m_mobileAccountID;
    std::optional<QList<QSslCertificate>> m_trustedAuthorities;
    std::shared_ptr<Connection> m_connection;
};

} // namespace quenmar
