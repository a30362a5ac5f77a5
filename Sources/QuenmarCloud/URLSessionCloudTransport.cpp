/*
 * Posts one JSON body to the configured cloud host and returns the answer's bytes, or throws an
 * issue with a sentence for the user. post checks the address, size and key before it builds the
 * request, then lets CloudReply judge the answer: first its status and declared length, then its
 * size, and last how the transfer ended.
 */
#include "QuenmarCloud/URLSessionCloudTransport.h"

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/OneShotBody.h"
#include "QuenmarNetwork/CappedReply.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <memory>

namespace quenmar {

namespace {

NativeIssue sizeIssue()
{
    return NativeIssue(QStringLiteral("Cloud response exceeded its size limit."));
}

QString refusalSentence(int status)
{
    switch (status) {
    case 401:
        return QStringLiteral("Cloud authentication failed. Check your API key.");
    case 403:
        return QStringLiteral("Your API project does not have access to this cloud feature.");
    case 429:
        return QStringLiteral("Cloud usage or rate limit reached. Check your API project.");
    default:
        return QStringLiteral("Cloud service rejected the request. Try again later.");
    }
}

// One post: a refusal is decided on its status (its body is never read), the answer counted as
// it arrives.
class CloudReply final : public CappedReply
{
public:
    using CappedReply::CappedReply;

private:
    // Only 200 to 299 is accepted. A declared length above the cap fails at once, without waiting
    // for the bytes.
    void head(int status, std::optional<qint64> declared) override
    {
        if (status < 200 || status > 299)
            fail(NativeIssue(refusalSentence(status)));
        else if (declared && *declared > URLSessionCloudTransport::maximumBytes)
            fail(sizeIssue());
    }
    // Needed besides the declared length, which may be absent.
    qint64 cap() const override { return URLSessionCloudTransport::maximumBytes; }
    void overCap() override { fail(sizeIssue()); }
    void ended(QNetworkReply::NetworkError error) override
    {
        // The network error comes first: a connection that failed before any header is reported as
        // such, and "invalid" is left for one that ended without an error or a head.
        if (error != QNetworkReply::NoError)
            fail(NativeIssue(QStringLiteral("Cloud request failed. Check your connection and try again.")));
        else if (!headRead())
            fail(NativeIssue(QStringLiteral("Invalid cloud response.")));
        else
            succeed();
    }
};

} // namespace

QCoro::Task<QByteArray> URLSessionCloudTransport::post(QUrl url, QByteArray body, QString bearer, std::stop_token stop)
{
    // QUrl reports -1 when the address names no port. With no endpoint port set, an address that
    // spells out 443 is therefore refused, although it is the https default.
    const bool portMatches = endpoint.port ? url.port() == int(*endpoint.port) : url.port() == -1;
    if (!url.isValid() || url.scheme() != u"https" || url.host() != endpoint.host || !portMatches
        || !url.userName().isEmpty() || !url.password().isEmpty() || body.size() > maximumBytes)
        throw NativeIssue(QStringLiteral("Invalid cloud request."));
    CloudSpeechOptions::validateAPIKey(bearer);
    if (stop.stop_requested())
        throw CancellationError();

    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + bearer.toLatin1());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    preparePrivateRequest(request);
    // Qt takes milliseconds and applies this to a stall in the transfer; the limit passed to run
    // is separate.
    request.setTransferTimeout(int(requestTimeoutSeconds * 1000));
    if (trustedAuthorities) {
        QSslConfiguration tls = request.sslConfiguration();
        tls.setCaCertificates(*trustedAuthorities);
        request.setSslConfiguration(tls);
    }

    const auto manager = privateNetworkManager();
    // Declared before the reply so that it is destroyed after it: the reply reads the body from
    // this device while sending.
    auto upload = std::make_unique<OneShotBody>(std::move(body));
    const std::unique_ptr<QNetworkReply> reply(manager->post(request, upload.get()));
    CloudReply answer(reply.get(), stop);
    auto exchange = answer.run(resourceTimeoutSeconds);
    co_return co_await exchange;
}

} // namespace quenmar
