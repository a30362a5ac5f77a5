/*
 * Splits a URL into its raw parts and checks the characters of each one, giving no value at the
 * first violation. parse() narrows one view step by step: scheme from the front, then fragment and
 * query from the back, then the authority, and what remains is the path. The order matters,
 * because a delimiter such as "/" or "?" is ordinary text inside a later component.
 */
#include "QuenmarSync/RawUrl.h"

namespace quenmar {

namespace {

bool isAlpha(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHex(QChar c)
{
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool isUnreserved(QChar c)
{
    return isAlpha(c) || isDigit(c) || c == u'-' || c == u'.' || c == u'_' || c == u'~';
}

bool isSubDelim(QChar c)
{
    return QStringView(u"!$&'()*+,;=").contains(c);
}

// Every character is unreserved, a sub-delimiter, one of `extra`, or part of a "%" and two hex digits.
bool isEncoded(QStringView text, QStringView extra)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'%') {
            // Both digits must lie inside the text: "%4" has size 2, so i + 2 reaches the end and
            // it is refused, while "%41" passes.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && !extra.contains(c))
            return false;
    }
    return true;
}

bool isHost(QStringView host)
{
    if (host.startsWith(u'[')) {
        // The size check refuses "[]", since an empty literal names no address.
        if (!host.endsWith(u']') || host.size() < 3)
            return false;
        for (QChar c : host.sliced(1, host.size() - 2)) {
            if (!isHex(c) && c != u':' && c != u'.')
                return false;
        }
        return true;
    }
    return isEncoded(host, {});
}

} // namespace

std::optional<RawUrl> RawUrl::parse(QStringView text)
{
    RawUrl url;
    const qsizetype colon = text.indexOf(u':');
    // This also covers empty text, where colon is -1, so text[0] is read only when a character
    // exists.
    if (colon <= 0 || !isAlpha(text[0]))
        return std::nullopt;
    for (QChar c : text.first(colon)) {
        if (!isAlpha(c) && !isDigit(c) && c != u'+' && c != u'-' && c != u'.')
            return std::nullopt;
    }
    url.scheme = text.first(colon).toString();
    QStringView rest = text.sliced(colon + 1);

    // The fragment goes first because it may contain "?": "a:b#c?d" has the fragment "c?d" and no
    // query.
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        const QStringView fragment = rest.sliced(hash + 1);
        if (!isEncoded(fragment, u":@/?"))
            return std::nullopt;
        url.fragment = fragment.toString();
        rest = rest.first(hash);
    }
    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        const QStringView query = rest.sliced(question + 1);
        if (!isEncoded(query, u":@/?"))
            return std::nullopt;
        url.query = query.toString();
        rest = rest.first(question);
    }

    if (rest.startsWith(u"//")) {
        rest = rest.sliced(2);
        const qsizetype slash = rest.indexOf(u'/');
        QStringView authority = slash >= 0 ? rest.first(slash) : rest;
        rest = slash >= 0 ? rest.sliced(slash) : QStringView();
        // "@" is not allowed inside the user information, so in "a@b@h" the part "a@b" fails the
        // check instead of being split in a second way.
        const qsizetype at = authority.lastIndexOf(u'@');
        if (at >= 0) {
            const QStringView userInfo = authority.first(at);
            if (!isEncoded(userInfo, u":"))
                return std::nullopt;
            // Only the first ":" separates, so "u:p:q" gives the user "u" and the password "p:q".
            const qsizetype split = userInfo.indexOf(u':');
            url.user = (split >= 0 ? userInfo.first(split) : userInfo).toString();
            if (split >= 0)
                url.password = userInfo.sliced(split + 1).toString();
            authority = authority.sliced(at + 1);
        }
        // The port follows the last ":" outside an IPv6 literal.
        const qsizetype bracket = authority.lastIndexOf(u']');
        const qsizetype portColon = authority.lastIndexOf(u':');
        // In "[::1]" the last ":" is at 2, before the "]" at 4, so there is no port; in "[::1]:80"
        // it is at 5 and the port is "80".
        if (portColon >= 0 && portColon > bracket) {
            const QStringView port = authority.sliced(portColon + 1);
            for (QChar c : port) {
                if (!isDigit(c))
                    return std::nullopt;
            }
            url.port = port.toString();
            authority = authority.first(portColon);
        }
        // A ":" left over in a host without brackets is refused here, as in "a:b:80", where the
        // host would be "a:b".
        if (!isHost(authority))
            return std::nullopt;
        url.host = authority.toString();
    }
    // After an authority the rest is empty or starts with "/", because the authority ran up to the
    // first slash.
    if (!isEncoded(rest, u":@/"))
        return std::nullopt;
    url.path = rest.toString();
    return url;
}

} // namespace quenmar
