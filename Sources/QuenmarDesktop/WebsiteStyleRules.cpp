/*
 * Decides whether an application identifier belongs to a listed browser and reduces a page address
 * to a plain lower-case host. standard() hands both out as functions. An address goes through
 * checks of length, characters, scheme and credentials before normalisedHost tidies and validates
 * its host, and the first check that fails yields no host.
 */
#include "QuenmarDesktop/WebsiteStyleRules.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>
#include <QUrl>

namespace quenmar {

using namespace Text;

namespace {

bool supportsBrowser(const std::optional<QString> &applicationID)
{
    static const QSet<QString> browsers{
        QStringLiteral("com.apple.Safari"),      QStringLiteral("com.apple.SafariTechnologyPreview"),
        QStringLiteral("com.google.Chrome"),     QStringLiteral("org.chromium.Chromium"),
        QStringLiteral("com.microsoft.edgemac"), QStringLiteral("com.brave.Browser"),
        QStringLiteral("org.mozilla.firefox"),   QStringLiteral("com.operasoftware.Opera"),
        QStringLiteral("company.thebrowser.Browser"),
    };
    return applicationID && browsers.contains(*applicationID);
}

bool validLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
        return false;
    for (QChar c : label) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
        if (!ok)
            return false;
    }
    return true;
}

std::optional<QString> normalisedHost(const QString &raw)
{
    QString host = lowercased(trimmed(raw));
    // One final dot is dropped, so "Example.COM." and "example.com" give the same host. A second
    // one would leave an empty label, which validLabel refuses.
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty() || host.size() > 192)
        return std::nullopt;
    for (QStringView label : QStringView(host).split(u'.')) {
        if (!validLabel(label))
            return std::nullopt;
    }
    return host;
}

std::optional<QString> hostOf(const QString &documentURL)
{
    if (utf8Length(documentURL) > 8192)
        return std::nullopt;
    // Control characters are looked for in the raw text, before QUrl parses it.
    bool control = false;
    forEachScalar(documentURL, [&](char32_t scalar) {
        if (scalar < 0x20 || (scalar >= 0x7F && scalar < 0xA0))
            control = true;
    });
    if (control)
        return std::nullopt;
    const QUrl url(documentURL, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1StringView("https") && scheme != QLatin1StringView("http"))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty())
        return std::nullopt;
    // The encoded form turns an international name into its ASCII "xn--" spelling, the only one
    // validLabel lets through: "bücher.example" becomes "xn--bcher-kva.example".
    const QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return std::nullopt;
    return normalisedHost(host);
}

} // namespace

WebsiteStyleRules WebsiteStyleRules::standard()
{
    return {supportsBrowser, hostOf};
}

} // namespace quenmar
