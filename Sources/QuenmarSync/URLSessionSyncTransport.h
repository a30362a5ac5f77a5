#pragma once

#include "QuenmarCore/Support/Date.h"
#include "QuenmarSync/SyncTransport.h"

#include <QNetworkReply>

#include <functional>
#include <optional>

class QNetworkRequest;

namespace quenmar {

// The production transport: one HTTPS exchange per call on a fresh QNetworkAccessManager, with no
// cookies, no cache and no redirects, hard caps on the reply, and exactly one typed outcome per
// exchange. It runs on the caller's thread, which needs an event loop, and never retries.
class URLSessionSyncTransport : public SyncTransport
{
public:
    // The largest successful reply body, and the part of a refused reply's body that is read.
    static constexpr qint64 maximumBytes = 2'100'000;
    static constexpr qint64 maximumFailureBytes = 4'096;

    // Replaces how each exchange's request is prepared for the network; absent in production. Tests
    // use it to trust a throw-away certificate of their own loopback service.
    using ProtocolHook = std::function<void(QNetworkRequest &)>;
    std::optional<ProtocolHook> protocolClasses;
    // Reads an HTTP-date "Retry-After" against this clock.
    std::function<Date()> now = &Date::now;

    QCoro::Task<QByteArray> send(SyncRequest request, std::stop_token stop) override;

    struct Timeouts
    {
        double request = 0;  // idle time allowed between bytes
        double resource = 0; // the whole exchange
        friend bool operator==(const Timeouts &, const Timeouts &) = default;
    };
    // The request's own time-out clamped to 1...90 seconds, and 15 seconds more for the whole.
    static Timeouts timeouts(double requestSeconds);
    // The limits each exchange runs under; tests shorten them.
    std::function<Timeouts(double requestSeconds)> limits = &URLSessionSyncTransport::timeouts;

    // Only a refused connection or an unknown host show that the request never reached the service.
    static bool neverReachedServer(QNetworkReply::NetworkError error);
};

} // namespace quenmar
