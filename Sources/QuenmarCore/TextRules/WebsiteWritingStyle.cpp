/*
 * Turns website addresses into normalised host names and prefixed identifiers, and tells which
 * browsers are supported. Both identifier functions and the URL reader go through host, so they
 * share one set of rules and return no value when a rule fails.
 */
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QUrl>

namespace quenmar::WebsiteWritingStyle {

// One final dot is dropped, so Example.com. gives example.com, while a second dot leaves an empty
// label and is refused.
std::optional<QString> host(QStringView text)
{
    QString h = Text::lowercased(Text::trimmed(text));
    if (h.endsWith(u'.'))
        h.chop(1);
    if (h.isEmpty() || Text::utf8Length(h) > maximumHostLength)
        return std::nullopt;
    bool letter = false;
    for (const QChar c : std::as_const(h)) {
        const char16_t u = c.unicode();
        const bool isLetter = u >= u'a' && u <= u'z';
        letter = letter || isLetter;
        if (!isLetter && !(u >= u'0' && u <= u'9') && u != u'.' && u != u'-')
            return std::nullopt;
    }
    // Requiring a letter turns away numeric addresses such as 127.0.0.1.
    if (!letter)
        return std::nullopt;
    for (const QStringView label : QStringView(h).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return std::nullopt;
    }
    return h;
}

std::optional<QString> identifier(QStringView hostText)
{
    const std::optional<QString> h = host(hostText);
    if (!h)
        return std::nullopt;
    return QString(prefix % *h);
}

std::optional<QString> hostFromIdentifier(QStringView text)
{
    if (!text.startsWith(prefix))
        return std::nullopt;
    const QStringView rest = text.mid(prefix.size());
    const std::optional<QString> h = host(rest);
    // Only the normalised spelling is accepted: the prefix followed by Example.com fails, because
    // host returns example.com. Each host thus has a single valid identifier.
    if (!h || *h != rest)
        return std::nullopt;
    return h;
}

std::optional<QString> hostFromDocumentURL(QStringView address)
{
    if (Text::utf8Length(address) > 8192)
        return std::nullopt;
    bool control = false;
    Text::forEachScalar(address, [&](char32_t s) { control = control || Text::isControlOrFormat(s); });
    if (control)
        return std::nullopt;
    const QUrl url(address.toString(), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.userInfo().size() > 0)
        return std::nullopt;
    // The encoded form turns international names into ASCII, which host requires; the port is not
    // part of it.
    const QString encodedHost = url.host(QUrl::FullyEncoded);
    if (encodedHost.isEmpty())
        return std::nullopt;
    return host(encodedHost);
}

const QStringList &supportedBrowsers()
{
    static const QStringList browsers{
        u"com.apple.Safari"_qs,      u"com.apple.SafariTechnologyPreview"_qs, u"com.google.Chrome"_qs,
        u"org.chromium.Chromium"_qs, u"com.microsoft.edgemac"_qs,             u"com.brave.Browser"_qs,
        u"org.mozilla.firefox"_qs,   u"com.operasoftware.Opera"_qs,           u"company.thebrowser.Browser"_qs,
    };
    return browsers;
}

// The comparison is exact, including case, and an absent application ID gives false.
bool supports(const std::optional<QString> &applicationID)
{
    return applicationID && supportedBrowsers().contains(*applicationID, Qt::CaseSensitive);
}

} // namespace quenmar::WebsiteWritingStyle
