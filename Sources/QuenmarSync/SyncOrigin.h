#pragma once

#include <QString>
#include <QUrl>

namespace quenmar {

// The validated address of the account service: a scheme, a host and an optional port, nothing
// else. HTTPS, or HTTP on a loopback host for development. The host and port stay as written.
class SyncOrigin
{
public:
    // Throws NativeIssue when the text is not such an origin.
    explicit SyncOrigin(const QString &text);

    const QUrl &url() const { return m_url; }
    // The origin as written, without a trailing "/": the base of every request and the value of
    // the "Origin" header.
    const QString &absoluteString() const { return m_text; }

    friend bool operator==(const SyncOrigin &a, const SyncOrigin &b) { return a.m_text == b.m_text; }

private:
    QString m_text;
    QUrl m_url;
};

} // namespace quenmar
