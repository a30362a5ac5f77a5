/*
 * Searches a fixed table of settings by plain substring matching. The table is turned into entries
 * once, and a lower-cased copy of their texts is built once beside them in the same order, so one
 * index addresses both lists. search() splits the lower-cased query into terms, tests each entry's
 * texts and returns label and page hits ahead of those that needed a keyword.
 */
#include "QuenmarNative/Settings/SettingsIndex.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <unicode/uchar.h>

#include <algorithm>

namespace quenmar::SettingsIndex {

namespace {

using P = WorkspacePage;

// Plain pointers to literals let the table be constexpr; entries() makes the QString copies on
// first use.
struct Row
{
    const char16_t *label;
    const char16_t *where_;
    P page;
    const char16_t *keywords;
};

// The order here is also the order of results within each rank. Keywords are not lower-cased
// later, so a capital letter in one would never match a query.
constexpr Row table[] = {
    {u"Single-key dictation shortcut", u"Settings", P::settings, u"right ctrl alt super key hotkey modifier trigger"},
    {u"Shortcut behavior", u"Settings", P::settings, u"hold tap toggle push to talk"},
    {u"Voice rewrite shortcut", u"Settings", P::settings, u"rewrite selected text change instruction speak replace"},
    {u"Pause media while dictating", u"Settings", P::settings, u"music video audio resume"},
    {u"Updates", u"Settings", P::settings, u"version updater check automatic"},
    {u"Speech provider", u"Settings", P::settings, u"online on-device offline computer recognition"},
    {u"Speech language", u"Settings", P::settings, u"locale en hi es hints"},
    {u"Reduce background noise", u"Settings", P::settings, u"microphone voice processing"},
    {u"Improve sentences", u"Settings", P::settings, u"cleanup refine online"},
    {u"Use nearby text for spelling", u"Settings", P::settings, u"context cursor names terms"},
    {u"Coding dictation", u"Settings", P::settings, u"preserve code technical identifiers symbols"},
    {u"Remove filler words", u"Settings", P::settings, u"um uh"},
    {u"Paste dictation into the active app", u"Settings", P::settings, u"auto paste insert accessibility"},
    {u"Save local history", u"Settings", P::settings, u"privacy transcripts keep"},
    {u"Hide Quenmar", u"Settings", P::settings, u"screen sharing window system tray icon panel"},
    {u"Export settings", u"Settings", P::settings, u"import file move computers"},
    {u"Dictionary words", u"Dictionary", P::dictionary, u"vocabulary names terms spelling learn import"},
    {u"Snippets", u"Snippets", P::snippets, u"shortcuts expand trigger text insert suggestions"},
    {u"Writing style", u"Writing style", P::style, u"natural casual formal concise tone voice app website"},
    {u"Spoken punctuation", u"Writing style", P::style, u"say comma period question mark new line symbols"},
    {u"Text actions", u"Text actions", P::transforms, u"rewrite shorten transform"},
    {u"Voice controls", u"Voice controls", P::voiceControls, u"commands next action"},
    {u"Delete your account", u"Account", P::account, u"erase remove password sign out backup profile"},
    {u"Notifications", u"Notifications", P::notifications, u"email push alerts inbox"},
    {u"Integrations", u"Integrations", P::integrations, u"connections assistant mcp calendar apps"},
    {u"Invite friends", u"Invite friends", P::referrals, u"referral share code"},
    {u"Team workspace", u"Team", P::team, u"members invitations roles workspace"},
};

// The entry's two texts, lower-cased once: the title text and the full text.
struct Indexed
{
    QString title;
    QString full;
};

// Built on the first search and kept for the life of the program. Element i belongs to
// entries()[i], which search() relies on.
const QList<Indexed> &indexed()
{
    static const QList<Indexed> texts = [] {
        QList<Indexed> out;
        for (const SettingEntry &e : entries()) {
            const QString title = Text::lowercased(QString(e.label + u' ' + e.where_));
            // The joining space stops a term from matching across the end of one field and the
            // start of the next, as terms hold no white space.
            out.append({title, title + u' ' + e.keywords});
        }
        return out;
    }();
    return texts;
}

// The views point into `lowered`, so the caller's string has to outlive the list. For “um  uh” the
// first space closes the term begun at 0, the second finds none open, and “uh”, begun at 4, is
// added after the loop.
QList<QStringView> terms(QStringView lowered)
{
    QList<QStringView> out;
    qsizetype start = -1;
    for (qsizetype i = 0; i < lowered.size();) {
        const char32_t s = Text::scalarAt(lowered, i);
        const qsizetype next = i + Text::scalarLength(s);
        if (Text::isWhiteSpace(s)) {
            if (start >= 0)
                out.append(lowered.mid(start, i - start));
            start = -1;
        } else if (start < 0) {
            start = i;
        }
        i = next;
    }
    if (start >= 0)
        out.append(lowered.mid(start));
    return out;
}

// A tab is a control character in Unicode, not a space separator, so it is named separately. Line
// breaks are control characters too and are not trimmed.
bool spaceOrTab(char32_t s)
{
    return s == u'\t' || u_charType(UChar32(s)) == U_SPACE_SEPARATOR;
}

} // namespace

const QList<SettingEntry> &entries()
{
    static const QList<SettingEntry> all = [] {
        QList<SettingEntry> out;
        for (const Row &row : table)
            out.append({QString::fromUtf16(row.label), QString::fromUtf16(row.where_), row.page, QString::fromUtf16(row.keywords)});
        return out;
    }();
    return all;
}

QList<SettingEntry> search(QStringView query)
{
    // This stays a named local because the terms are views into it.
    const QString lowered = Text::lowercased(query);
    const QList<QStringView> words = terms(lowered);
    if (words.isEmpty())
        return {};
    QList<SettingEntry> first;
    QList<SettingEntry> second;
    const QList<Indexed> &texts = indexed();
    for (qsizetype i = 0; i < texts.size(); ++i) {
        bool inTitle = true;
        bool hit = true;
        for (QStringView term : words) {
            // One missing term rules the entry out. The full text includes the title, so a title
            // match passes this test as well.
            if (!texts[i].full.contains(term)) {
                hit = false;
                break;
            }
            inTitle = inTitle && texts[i].title.contains(term);
        }
        // For “text”, “Use nearby text for spelling” and “Text actions” match by label and come
        // first; “Voice rewrite shortcut” and “Snippets” match only by keyword and follow.
        if (hit)
            (inTitle ? first : second).append(entries()[i]);
    }
    return first + second;
}

QString trimmedForDisplay(QStringView query)
{
    qsizetype begin = 0;
    qsizetype end = query.size();
    while (begin < end) {
        const char32_t s = Text::scalarAt(query, begin);
        if (!spaceOrTab(s))
            break;
        begin += Text::scalarLength(s);
    }
    while (end > begin) {
        // Stepping back from the end has to take both halves of a surrogate pair, or the test
        // would see half a character.
        const qsizetype last = end >= 2 && QChar::isLowSurrogate(query[end - 1].unicode()) && QChar::isHighSurrogate(query[end - 2].unicode())
                                   ? end - 2
                                   : end - 1;
        if (!spaceOrTab(Text::scalarAt(query, last)))
            break;
        end = last;
    }
    // When the query is all blanks, the first loop has moved `begin` up to `end`, and the result
    // is empty.
    return query.mid(begin, end - begin).toString();
}

QString countLine(qsizetype hits)
{
    // Zero takes the plural: “0 settings found”.
    return hits == 1 ? QStringLiteral("1 setting found") : QString::number(hits) + QStringLiteral(" settings found");
}

} // namespace quenmar::SettingsIndex
