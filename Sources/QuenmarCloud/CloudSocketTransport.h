#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <stop_token>

namespace quenmar {

// One text WebSocket of a realtime transcription: to the vendor directly, or the account relay.
// Used from one thread; a receive may wait while sends and pings run.
class CloudSocketTransport
{
public:
    virtual ~CloudSocketTransport() = default;

    virtual QCoro::Task<> open(QString bearer, std::stop_token stop) = 0;
    // One text message, given as its UTF-8 bytes.
    virtual QCoro::Task<> send(QByteArray message, std::stop_token stop) = 0;
    virtual QCoro::Task<QByteArray> receive(std::stop_token stop) = 0;
    virtual QCoro::Task<> ping(std::stop_token stop) = 0;
    // Never throws; closing twice, or before opening, does nothing.
    virtual QCoro::Task<> close() = 0;
};

} // namespace quenmar
