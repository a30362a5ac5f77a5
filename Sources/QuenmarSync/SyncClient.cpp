/*
 * Carries out the account service's sign-in, sign-out, e-mail link, account deletion and meeting
 * AI calls, on top of the shared request builder. A typical call copies the client, checks its
 * arguments, encodes a JSON body and awaits decoded, which builds the request, sends it through
 * the transport and decodes the reply; the call then checks what the reply says. Bad arguments are
 * thus refused before anything is sent. cloudAI and logout use the transport directly, since one
 * returns raw bytes and the other ignores the reply body.
 */
#include "QuenmarSync/SyncClient.h"

#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/BrowserSignInRequest.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncValidation.h"

#include <cmath>

namespace quenmar {

namespace {

// Starts and ends with a slash, so paths passed to request have no leading one.
const QString apiPrefix = QStringLiteral("/api/v1/quenmar/");

// The two calls that make the service send an e-mail link: only they carry "Origin".
bool sendsEmailLink(const QString &path)
{
    return path == u"auth/request-password-reset" || path == u"auth/request-email-verification";
}

using namespace Qt::StringLiterals;

// A request body of text members, in the order given (keys are plain ASCII words).
QByteArray encoded(std::initializer_list<std::pair<QLatin1StringView, std::optional<QString>>> members)
{
    QByteArray out;
    Json::Writer w(out);
    w.beginObject();
    for (const auto &[key, value] : members) {
        if (!value)
            continue; // absent optionals are left out, never written as null
        w.key(key);
        w.string(*value);
    }
    w.endObject();
    return out;
}

// Shared by registration and both e-mail link calls. A false value decodes normally, which lets
// each caller throw its own message for it.
struct Accepted
{
    bool accepted = false;

    static Accepted readJson(const Json::Value &value)
    {
        return {Json::ObjectReader(value).required<bool>("accepted"_L1)};
    }
};

// A count as a 64-bit integer: whole and within range, or the reply does not decode. The range
// check of 0...2^53 - 1 is the caller's, so that 2^53 reaches the deletion sentence.
qint64 int64Count(const Json::Value &value)
{
    if (value.kind() != Json::Value::Kind::number)
        Json::failType("integer");
    const double number = value.toDouble();
    // The upper bound is exclusive because 2^63 does not fit in qint64 while -2^63 does, and
    // converting a double outside the range is undefined. The largest qint64, 2^63 - 1, has no
    // exact double, so the bound has to be written as >= 2^63. 3.0 passes; 3.5 fails the trunc
    // test.
    if (!std::isfinite(number) || std::trunc(number) != number || number < -9223372036854775808.0
        || number >= 9223372036854775808.0)
        Json::failType("integer");
    return qint64(number);
}

struct Receipt
{
    bool deleted = false;
    qint64 notes = 0;
    qint64 preferences = 0;
    qint64 sessions = 0;

    static Receipt readJson(const Json::Value &value)
    {
        const Json::ObjectReader reader(value);
        // A missing count is an error and does not fall back to the member's default of 0, which
        // would read as a genuine count in the receipt.
        const auto count = [&](QLatin1StringView key) {
            const auto member = value.member(key);
            if (!member)
                throw DecodingError(DecodingError::Kind::keyNotFound, key.toString());
            return int64Count(*member);
        };
        return Receipt{
            .deleted = reader.required<bool>("deleted"_L1),
            .notes = count("notes"_L1),
            .preferences = count("preferences"_L1),
            .sessions = count("sessions"_L1),
        };
    }
};

// Shared by the calls that send an e-mail address, so registration, login and both link requests
// use the same spelling. Callers check the result, not the input, so surrounding blanks do not
// count towards the length limit.
QString normalisedEmail(const QString &email)
{
    return Text::lowercased(Text::trimmed(email));
}

} // namespace

const QString SyncClient::registrationNotice = QStringLiteral(
    "That email and password could not be signed in. If you already have a Quenmar account, check your inbox: we "
    "sent a link to get back in. Otherwise check the address and try again.");

// expectedAccountID may be absent, as exchange and authenticate send no token and work without it.
// With a token, the mobile client refuses to build a request without it, and session compares
// accounts only when it is set.
SyncClient::SyncClient(SyncOrigin origin, std::shared_ptr<SyncTransport> transport, Client client,
                       std::optional<QUuid> expectedAccountID, std::function<Date()> now)
    : m_origin(std::move(origin))
    , m_transport(std::move(transport))
    , m_client(client)
    , m_expectedAccountID(expectedAccountID)
    , m_now(std::move(now))
{}

NativeIssue SyncClient::invalidResponse()
{
    return NativeIssue(QStringLiteral("The account server returned an invalid response. Local changes have been kept."));
}

SyncRequest SyncClient::request(const QString &path, const QString &method, const std::optional<QByteArray> &body,
                                const std::optional<QString> &token, const QList<QueryItem> &query) const
{
    // Applies to every request built here; a body of exactly 2,100,000 bytes still passes. cloudAI
    // sets a tighter cap of its own first.
    if (body && body->size() > maximumBodyBytes)
        throw NativeIssue(QStringLiteral("This upload exceeds the supported size limit."));

    // QUrlQuery would leave "+" as it is, which the service reads as a space.
    QString text = m_origin.absoluteString() + apiPrefix + path;
    // Name and value are escaped separately, so "&" or "=" inside a value cannot start another
    // item: tz with "Etc/GMT+5" becomes ?tz=Etc%2FGMT%2B5. The path is not escaped here; a caller
    // that puts a value into it needs pathSegment.
    for (qsizetype i = 0; i < query.size(); ++i) {
        text += (i == 0 ? u'?' : u'&') + QString::fromLatin1(QUrl::toPercentEncoding(query[i].name)) + u'='
                + QString::fromLatin1(QUrl::toPercentEncoding(query[i].value));
    }

    SyncRequest request;
    // The text is already escaped, so strict parsing keeps QUrl from repairing it into a different
    // address.
    request.url = QUrl(text, QUrl::StrictMode);
    request.method = method;
    request.body = body;
    // The default for all calls; cloudAI overwrites it on the finished request.
    request.timeoutSeconds = 30;
    request.setHeader("x-client-id", "quenmar");
    request.setHeader("Accept", "application/json");
    request.setHeader("Content-Type", "application/json");
    if (method == u"POST" && sendsEmailLink(path))
        request.setHeader("Origin", m_origin.absoluteString().toUtf8());
    // The mobile client names itself on every call, but names the account only together with a
    // token. Calls without a token, such as login, therefore work before any account is known.
    if (m_client == Client::mobile) {
        request.setHeader("x-quenmar-session-client", "mobile");
        if (token) {
            if (!m_expectedAccountID)
                throw NativeIssue(QStringLiteral("Sign in before opening your workspace."));
            request.setHeader("x-quenmar-account-id", m_expectedAccountID->toString(QUuid::WithoutBraces).toLower().toLatin1());
        }
    }
    // The check has to come before the conversion: toLatin1 replaces characters outside Latin-1,
    // so a malformed token would otherwise be sent altered.
    if (token) {
        SyncValidation::token(*token);
        request.setHeader("Authorization", "Bearer " + token->toLatin1());
    }
    return request;
}

QCoro::Task<QByteArray> SyncClient::cloudAI(CloudAIOperation operation, QByteArray body, QString token,
                                            std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    // The same cap holds for body and reply: 262,144 bytes pass, one more does not, and empty is
    // refused both ways.
    if (body.isEmpty() || body.size() > maximumAIBytes)
        throw NativeIssue(QStringLiteral("This meeting exceeds the request limit. No transcript was omitted."));
    SyncRequest prepared = self.request(u"ai/" + rawValue(operation), QStringLiteral("POST"), body, token);
    prepared.timeoutSeconds = timeoutSeconds(operation);
    QByteArray reply;
    std::exception_ptr failure;
    try {
        reply = co_await self.m_transport->send(std::move(prepared), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a summary failure can be marked for retry, and retrySafe still decides whether it is. A
    // 503 with retry advice reaches the caller as RetrySafeFailure for a summary, but as the
    // original error for any other operation.
    if (failure)
        std::rethrow_exception(operation == CloudAIOperation::summary ? retrySafe(failure) : failure);
    if (reply.isEmpty() || reply.size() > maximumAIBytes)
        throw NativeIssue(QStringLiteral("The meeting AI response exceeded its size limit."));
    co_return reply;
}

QCoro::Task<SyncSession> SyncClient::exchange(QString code, QString verifier, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    // Both parts are checked locally, so a malformed link costs no request. No token goes out, as
    // the session is what this call obtains.
    if (!BrowserSignInRequest::validCode(code) || !BrowserSignInRequest::validVerifier(verifier))
        throw NativeIssue(QStringLiteral("This sign-in link is invalid. Start sign-in again in Quenmar."));
    const QByteArray body = encoded({{"code"_L1, code}, {"verifier"_L1, verifier}});
    SyncSession session = co_await self.decoded<SyncSession>(QStringLiteral("auth/desktop/exchange"),
                                                        QStringLiteral("POST"), body, std::nullopt, {}, stop);
    session.validate(true, self.m_now());
    co_return session;
}

// With a display name this registers first and then logs in; without one it only logs in.
// Registration yields no session, so the login is needed in both cases.
QCoro::Task<SyncSession> SyncClient::authenticate(QString email, QString password, std::optional<QString> displayName,
                                                  std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    const QString address = normalisedEmail(email);
    const qsizetype passwordBytes = Text::utf8Length(password);
    // The password is measured twice because bytes and visible characters differ: three emoji of
    // four bytes each make 12 bytes but only 3 characters, and are refused. It is never trimmed,
    // unlike the address and the display name.
    if (!address.contains(u'@') || address.size() > 254 || passwordBytes < 12 || passwordBytes > 256
        || Text::graphemeCount(password) < 12 || (displayName && !SyncValidation::nonblank(*displayName, 80))) {
        throw NativeIssue(QStringLiteral("Enter an email and a password of 12–256 bytes. A new account also needs a "
                                         "display name of up to 80 characters."));
    }
    // Builds the body for both steps, so they send the same address and password. For the login
    // the name is absent and encoded leaves its key out. The references stay valid across the
    // awaits because the locals live in the coroutine frame.
    const auto credentials = [&](const std::optional<QString> &name) {
        return encoded({{"email"_L1, address},
                        {"password"_L1, password},
                        {"client"_L1, rawValue(self.m_client)},
                        {"displayName"_L1, name}});
    };
    if (displayName) {
        const Accepted registered = co_await self.decoded<Accepted>(
            QStringLiteral("auth/register"), QStringLiteral("POST"), credentials(Text::trimmed(*displayName)),
            std::nullopt, {}, stop);
        if (!registered.accepted)
            throw NativeIssue(
                QStringLiteral("The account server did not accept the registration. Local changes have been kept."));
    }
    std::optional<SyncSession> session;
    try {
        session = co_await self.decoded<SyncSession>(QStringLiteral("auth/login"), QStringLiteral("POST"),
                                                credentials(std::nullopt), std::nullopt, {}, stop);
        session->validate(true, self.m_now());
    } catch (const SyncHTTPFailure &failure) {
        // A 401 right after an accepted registration gets the notice that points to the inbox. A
        // plain login keeps its SyncHTTPFailure, as does any other status.
        if (failure.status() == 401 && displayName)
            throw NativeIssue(registrationNotice);
        throw;
    }
    co_return *session;
}

QCoro::Task<SyncSession> SyncClient::session(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    SyncSession session = co_await self.decoded<SyncSession>(QStringLiteral("auth/session"), QStringLiteral("GET"),
                                                        std::nullopt, token, {}, stop);
    session.validate(false, self.m_now());
    // Catches a token that belongs to another account than the one this client was made for.
    // Without an expected account, whichever one the service names is accepted.
    if (self.m_expectedAccountID && session.user.id != *self.m_expectedAccountID)
        throw NativeIssue(QStringLiteral("The account changed. Sign in again."));
    co_return session;
}

QCoro::Task<> SyncClient::logout(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    // Goes straight to the transport because there is no reply to decode: a send that does not
    // throw is success. The 401 handled below counts as success too, so signing out with an ended
    // session does not fail.
    SyncRequest prepared = self.request(QStringLiteral("auth/logout"), QStringLiteral("POST"), std::nullopt, token);
    try {
        co_await self.m_transport->send(std::move(prepared), stop);
    } catch (const SyncHTTPFailure &failure) {
        if (failure.status() != 401) // the session is already gone
            throw;
    }
}

QCoro::Task<> SyncClient::requestPasswordReset(QString email, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    const QString address = normalisedEmail(email);
    // The limit counts UTF-8 bytes of the normalised address; 254 still passes.
    if (!address.contains(u'@') || Text::utf8Length(address) > 254)
        throw NativeIssue(QStringLiteral("Enter your email address."));
    const QByteArray body = encoded({{"email"_L1, address}});
    // This path must match the text in sendsEmailLink exactly, or request leaves out the Origin
    // header. The same holds for the verification call below.
    const Accepted reply = co_await self.decoded<Accepted>(QStringLiteral("auth/request-password-reset"),
                                                      QStringLiteral("POST"), body, std::nullopt, {}, stop);
    if (!reply.accepted)
        throw NativeIssue(QStringLiteral("The request could not be completed. Try again."));
}

QCoro::Task<> SyncClient::requestEmailVerification(QString email, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    const QString address = normalisedEmail(email);
    if (!address.contains(u'@') || Text::utf8Length(address) > 254)
        throw NativeIssue(QStringLiteral("Enter your email address."));
    const QByteArray body = encoded({{"email"_L1, address}});
    const Accepted reply = co_await self.decoded<Accepted>(QStringLiteral("auth/request-email-verification"),
                                                      QStringLiteral("POST"), body, std::nullopt, {}, stop);
    if (!reply.accepted)
        throw NativeIssue(QStringLiteral("The verification request was not accepted. Please retry."));
}

QCoro::Task<> SyncClient::deleteAccount(QString password, QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    // Checks only the password's length; whether it is the right one is for the service to decide.
    if (Text::graphemeCount(password) < 12 || Text::utf8Length(password) > 256)
        throw NativeIssue(QStringLiteral("Enter your current password."));
    const QByteArray body = encoded({{"password"_L1, password}});
    const Receipt receipt = co_await self.decoded<Receipt>(QStringLiteral("auth/delete-account"), QStringLiteral("POST"),
                                                      body, token, {}, stop);
    // int64Count lets larger whole numbers through, so a count of 2^53 decodes and is refused here
    // with the deletion message, while 3.5 already fails as an invalid response. By now the
    // account may be gone, so an odd receipt is reported as unconfirmed, not as a failed deletion.
    const auto counted = [](qint64 count) { return count >= 0 && count <= Json::maximumSafeInteger; };
    if (!receipt.deleted || !counted(receipt.notes) || !counted(receipt.preferences) || !counted(receipt.sessions))
        throw NativeIssue(QStringLiteral("Account deletion could not be confirmed. Sign in to check its status."));
}

std::exception_ptr SyncClient::retrySafe(std::exception_ptr error)
{
    // Rethrowing is how the type behind an exception_ptr is found. The pointer must not be null,
    // which cloudAI ensures by testing it first.
    try {
        std::rethrow_exception(error);
    } catch (const SyncHTTPFailure &failure) {
        const int status = failure.status();
        // Both conditions are needed: a 429 without advice and a 500 with it each come back
        // unchanged.
        if ((status == 429 || status == 502 || status == 503) && failure.retryAfter())
            return std::make_exception_ptr(RetrySafeFailure(failure.retryAfter(), failure));
    } catch (const NativeIssue &issue) {
        // No reply arrived to give advice, so the wrapper carries no delay.
        if (issue.unreachable())
            return std::make_exception_ptr(RetrySafeFailure(std::nullopt, issue));
    } catch (...) {
    }
    return error;
}

std::optional<QString> SyncClient::pathSegment(const QString &value)
{
    // Percent-encoding leaves dots alone, so "." and ".." need their own refusal. Other values are
    // escaped: "a/b?c" becomes "a%2Fb%3Fc".
    if (value.isEmpty() || value == u"." || value == u"..")
        return std::nullopt;
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

} // namespace quenmar
