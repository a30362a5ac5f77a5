#pragma once

#include "QuenmarCore/Support/SecureRandom.h"
#include "QuenmarSync/SyncOrigin.h"

#include <QString>
#include <QUrl>

namespace quenmar {

// One browser sign-in attempt with a proof key (PKCE, S256): the secret verifier, the anti-forgery
// state, the sign-in page's address and the check of the callback the browser hands back.
class BrowserSignInRequest
{
public:
    static inline const QString callbackScheme = QStringLiteral("com.halvist.quenmar.native");

    // Throws NativeIssue when the random source fails.
    explicit BrowserSignInRequest(const SecureRandom::Source &random = SecureRandom::system());

    const QString &verifier() const { return m_verifier; }
    const QString &state() const { return m_state; }
    QString challenge() const;

    QUrl url(const SyncOrigin &origin) const;
    // The one-time code of a callback address (its raw text, as the browser returned it). Throws
    // NativeIssue for a foreign or broken callback and CancellationError when the user declined.
    QString code(const QString &callback) const;

    static bool validVerifier(QStringView value);
    static bool validCode(QStringView value);

private:
    QString m_verifier;
    QString m_state;
};

} // namespace quenmar
