#include "QuenmarNative/Controls/VoiceCommand.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextEquivalence.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <algorithm>
#include <array>

namespace quenmar::VoiceCommand {

namespace {

// Pieces between U+0020 only, joined by one space: tabs and other spaces are part of a word.
QString collapsedSpaces(QStringView text)
{
    QString joined;
    joined.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        while (i < text.size() && text[i] == u' ')
            ++i;
        const qsizetype start = i;
        while (i < text.size() && text[i] != u' ')
            ++i;
        if (i > start) {
            if (!joined.isEmpty())
                joined.append(u' ');
            joined.append(text.sliced(start, i - start));
        }
    }
    return joined;
}

// The comparison form: lower-cased under en_US_POSIX, then split and joined on single spaces.
QString normalized(QStringView text)
{
    return collapsedSpaces(Text::lowercased(text));
}

// Whether an application name in its comparison form is `spoken`, without building that form for
// names of plain ASCII, which most are: one pass that lower-cases and skips repeated spaces.
bool sameName(QStringView name, QStringView spoken, bool spokenAscii)
{
    if (!Text::isAscii(name))
        return Text::canonicallyEquivalent(normalized(name), spoken);
    if (!spokenAscii)
        return false; // ASCII is its own canonical form and never equals a non-ASCII text
    qsizetype i = 0;
    qsizetype j = 0;
    const qsizetype n = name.size();
    while (i < n && name[i] == u' ')
        ++i;
    while (i < n) {
        if (name[i] == u' ') {
            while (i < n && name[i] == u' ')
                ++i;
            if (i == n)
                break; // trailing spaces are dropped
            if (j >= spoken.size() || spoken[j] != u' ')
                return false;
            ++j;
            continue;
        }
        char16_t c = name[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c += 0x20;
        if (j >= spoken.size() || spoken[j].unicode() != c)
            return false;
        ++i;
        ++j;
    }
    return j == spoken.size();
}

bool trimmable(QChar c)
{
    return c == u' ' || c == u'.' || c == u'!' || c == u'?';
}

} // namespace

VoiceApplication resolve(const QString &text, const QList<VoiceApplication> &applications,
                         const std::optional<VoiceApplication> &browser)
{
    // Bounded first, so that an oversized recognition result costs nothing.
    if (Text::utf8Length(text) > maximumBytes)
        throw NativeIssue(tooLongSentence);
    bool control = false;
    Text::forEachScalar(text, [&control](char32_t scalar) { control = control || Text::isControlOrFormat(scalar); });
    if (control)
        throw NativeIssue(tooLongSentence);

    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && trimmable(text[start]))
        ++start;
    while (end > start && trimmable(text[end - 1]))
        --end;
    const QString command = normalized(QStringView(text).sliced(start, end - start));

    static const std::array<QString, 3> verbs{QStringLiteral("open "), QStringLiteral("launch "),
                                              QStringLiteral("switch to ")};
    QString spoken;
    for (const QString &verb : verbs) {
        if (command.startsWith(verb)) {
            spoken = command.sliced(verb.size());
            break;
        }
    }
    if (spoken.isEmpty())
        throw NativeIssue(verbSentence);

    if (spoken == QLatin1String("my browser") || spoken == QLatin1String("default browser")) {
        if (!browser)
            throw NativeIssue(noBrowserSentence);
        return *browser;
    }

    const bool spokenAscii = Text::isAscii(spoken);
    const VoiceApplication *match = nullptr;
    for (const VoiceApplication &application : applications) {
        if (!sameName(application.name, spoken, spokenAscii))
            continue;
        if (match)
            throw NativeIssue(ambiguousSentence);
        match = &application;
    }
    if (!match)
        throw NativeIssue(noMatchSentence);
    return *match;
}

} // namespace quenmar::VoiceCommand
