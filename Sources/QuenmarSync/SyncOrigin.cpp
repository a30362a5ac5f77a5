/*
 * Accepts a server address only as a bare origin, checking the parsed parts one by one before it
 * rebuilds the text from them. Any failure throws, so a constructed object holds a usable origin.
 */
#include "QuenmarSync/SyncOrigin.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/RawUrl.h"

namespace quenmar {

namespace {

[[noreturn]] void refuse()
{
    throw NativeIssue(QStringLiteral("Use an HTTPS server origin with no path, credentials, query or fragment. "
                                     "HTTP is allowed only for loopback development."));
}

bool isLoopback(const QString &host)
{
    return host == u"127.0.0.1" || host == u"localhost" || host == u"[::1]" || host == u"::1";
}

} // namespace

SyncOrigin::SyncOrigin(const QString &text)
{
    const auto raw = RawUrl::parse(text);
    if (!raw || !raw->host || raw->host->isEmpty())
        refuse();
    if (raw->user || raw->password || raw->query || raw->fragment)
        refuse();
    if (!raw->path.isEmpty() && raw->path != u"/")
        refuse();
    // An empty port ("https://host:") is refused too: rebuilding would silently drop it.
    if (raw->port) {
        bool ok = false;
        const int port = raw->port->toInt(&ok);
        // The length limit refuses zero-padded ports such as 000443, which toInt would read as
        // 443.
        if (!ok || port < 1 || port > 65535 || raw->port->size() > 5)
            refuse();
    }
    if (raw->scheme != u"https" && !(raw->scheme == u"http" && isLoopback(*raw->host)))
        refuse();

    m_text = raw->scheme + u"://" + *raw->host + (raw->port ? u':' + *raw->port : QString());
    m_url = QUrl(m_text, QUrl::StrictMode);
    if (!m_url.isValid() || m_url.host().isEmpty())
        throw NativeIssue(QStringLiteral("The account server address is invalid."));
}

} // namespace quenmar
