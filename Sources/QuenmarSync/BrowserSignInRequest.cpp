/*
 * Creates the two random secrets of a sign-in, the address that opens it, and the check that turns
 * the callback into a code. No method changes the secrets after construction, so url() and code()
 * have to run on the same object: url() sends the verifier's hash and the state, and code()
 * accepts only a callback that brings that state back.
 */
#include "QuenmarSync/BrowserSignInRequest.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/RawUrl.h"

#include <QCryptographicHash>

namespace quenmar {

namespace {

constexpr auto base64url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QString secret(const SecureRandom::Source &random)
{
    // An empty source fails like a short result. 32 bytes are 256 bits, which unpadded base64url
    // writes as 43 characters (42 of 6 bits, one for the last 4): the minimum for validVerifier()
    // and the exact length for validCode().
    const auto bytes = random ? random(32) : std::nullopt;
    if (!bytes || bytes->size() != 32)
        throw NativeIssue(QStringLiteral("Unable to start secure sign-in. Try again."));
    return QString::fromLatin1(bytes->toBase64(base64url));
}

bool isCodeCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
}

struct QueryItem
{
    QString name;
    std::optional<QString> value;
};

QString decoded(QStringView component)
{
    return QUrl::fromPercentEncoding(component.toUtf8());
}

} // namespace

BrowserSignInRequest::BrowserSignInRequest(const SecureRandom::Source &random)
    : m_verifier(secret(random))
    , m_state(secret(random))
{
    if (!validVerifier(m_verifier) || !validCode(m_state))
        throw NativeIssue(QStringLiteral("Unable to start secure sign-in. Try again."));
}

QString BrowserSignInRequest::challenge() const
{
    const QByteArray digest = QCryptographicHash::hash(m_verifier.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(base64url));
}

QUrl BrowserSignInRequest::url(const SyncOrigin &origin) const
{
    const QString text = origin.absoluteString() + u"/desktop-sign-in?challenge="
                         + QString::fromLatin1(QUrl::toPercentEncoding(challenge())) + u"&state="
                         + QString::fromLatin1(QUrl::toPercentEncoding(m_state));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        throw NativeIssue(QStringLiteral("Unable to open sign-in. Try again."));
    return url;
}

QString BrowserSignInRequest::code(const QString &callback) const
{
    const NativeIssue mismatch(
        QStringLiteral("This sign-in link does not match your request. Start sign-in again in Quenmar."));
    const auto raw = RawUrl::parse(callback);
    if (!raw || raw->scheme != callbackScheme || raw->host || raw->user || raw->password || raw->port)
        throw mismatch;
    if (raw->path != u"/auth/callback" || raw->fragment || !raw->query)
        throw mismatch;
    // Split on "&" ourselves: QUrlQuery would also take ";" and decode "+" as a space.
    QList<QueryItem> items;
    for (QStringView piece : QStringView(*raw->query).split(u'&')) {
        const qsizetype equals = piece.indexOf(u'=');
        // Decoding after the split keeps an escaped "%26" or "%3D" inside its value. "state" has
        // no value, while "state=" has an empty one.
        items.append(equals < 0 ? QueryItem{decoded(piece), std::nullopt}
                                : QueryItem{decoded(piece.first(equals)), decoded(piece.sliced(equals + 1))});
    }
    if (items.size() != 2)
        throw mismatch;
    // The two items may come in either order, and 1 - stateIndex is the other one. With "state"
    // given twice, the second lands in other and reaches the final throw.
    const int stateIndex = items[0].name == u"state" ? 0 : items[1].name == u"state" ? 1 : -1;
    if (stateIndex < 0 || !items[stateIndex].value || *items[stateIndex].value != m_state)
        throw mismatch;
    const QueryItem &other = items[1 - stateIndex];
    // The state has matched by now, so a callback from another attempt cannot cancel this one.
    if (other.name == u"error" && other.value == u"access_denied")
        throw CancellationError();
    if (other.name == u"code" && other.value && validCode(*other.value))
        return *other.value;
    throw NativeIssue(QStringLiteral("This sign-in link is invalid. Start sign-in again in Quenmar."));
}

bool BrowserSignInRequest::validVerifier(QStringView value)
{
    if (value.size() < 43 || value.size() > 128)
        return false;
    for (QChar c : value) {
        if (!isCodeCharacter(c) && c != u'.' && c != u'~')
            return false;
    }
    return true;
}

bool BrowserSignInRequest::validCode(QStringView value)
{
    return value.size() == 43 && std::all_of(value.begin(), value.end(), isCodeCharacter);
}

} // namespace quenmar
