#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <stop_token>

namespace quenmar {

// Posts one JSON body to the language-model vendor with the user's key and returns the answer's body.
class CloudHTTPTransport
{
public:
    virtual ~CloudHTTPTransport() = default;
    virtual QCoro::Task<QByteArray> post(QUrl url, QByteArray body, QString bearer, std::stop_token stop) = 0;
};

} // namespace quenmar
