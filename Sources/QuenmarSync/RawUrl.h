#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace quenmar {

// The components of a URL exactly as written (RFC 3986). QUrl lower-cases the scheme and host and
// forgets an empty "@", "?" or "#", so the account origin and the sign-in callback are checked on
// this split of the raw text instead. Components stay percent-encoded; a component that is absent
// differs from one that is present and empty.
struct RawUrl
{
    QString scheme;
    std::optional<QString> user;     // before ":" in the user information
    std::optional<QString> password; // after ":" in the user information
    std::optional<QString> host;     // present whenever there is an authority ("//")
    std::optional<QString> port;     // the digits after ":", possibly empty
    QString path;
    std::optional<QString> query;
    std::optional<QString> fragment;

    // No value when the text breaks the RFC 3986 grammar (characters outside each component's
    // set, a bad percent escape, a scheme that does not start with a letter, no scheme at all).
    static std::optional<RawUrl> parse(QStringView text);
};

} // namespace quenmar
