#include "QuenmarCore/Store/SettingsFileMerge.h"

#include "QuenmarCore/TextRules/Personalization.h"

#include <QHash>
#include <QSet>

#include <cstring>

namespace quenmar::SettingsFileMerge {

namespace {

QString keyOf(const PhraseCorrection &entry)
{
    return Personalization::canonicalTrigger(entry.spoken);
}

QString keyOf(const TextSnippet &snippet)
{
    return Personalization::canonicalTrigger(snippet.trigger);
}

QString keyOf(const AppWritingStyle &style)
{
    return style.id;
}

QString valueOf(const PhraseCorrection &entry)
{
    return entry.written;
}

QString valueOf(const TextSnippet &snippet)
{
    return snippet.text;
}

QString valueOf(const AppWritingStyle &style)
{
    return rawValue(style.style);
}

// Snippet bodies run to thousands of units: compared as bytes, which the C library does faster
// than Qt's ordering comparison.
bool sameText(const QString &a, const QString &b)
{
    return a.size() == b.size()
           && (a.constData() == b.constData() || std::memcmp(a.constData(), b.constData(), size_t(a.size()) * sizeof(QChar)) == 0);
}

template<class Entry>
Section count(const QList<Entry> &current, const QList<Entry> &incoming)
{
    QHash<QString, QString> here;
    for (const Entry &entry : current) {
        const QString key = keyOf(entry);
        if (!here.contains(key)) // the first of repeated keys is the one compared
            here.insert(key, valueOf(entry));
    }
    Section section;
    QSet<QString> incomingKeys;
    for (const Entry &entry : incoming) {
        const QString key = keyOf(entry);
        incomingKeys.insert(key);
        const auto found = here.constFind(key);
        if (found == here.cend())
            ++section.added;
        else if (sameText(*found, valueOf(entry)))
            ++section.same;
        else
            ++section.changed;
    }
    for (auto it = here.cbegin(); it != here.cend(); ++it) {
        if (!incomingKeys.contains(it.key()))
            ++section.onlyHere;
    }
    return section;
}

// The current list, then the incoming entries whose key is not here; the current entry wins.
template<class Entry>
QList<Entry> mergedList(const QList<Entry> &current, const QList<Entry> &incoming, bool freshIDs)
{
    QSet<QString> here;
    for (const Entry &entry : current)
        here.insert(keyOf(entry));
    QList<Entry> result = current;
    for (Entry entry : incoming) {
        if (here.contains(keyOf(entry)))
            continue;
        if constexpr (!std::is_same_v<Entry, AppWritingStyle>) {
            if (freshIDs)
                entry.id = QUuid::createUuid();
        }
        result.append(std::move(entry));
    }
    return result;
}

} // namespace

Plan plan(const NativeSettings &current, const NativeSettings &incoming)
{
    Plan result;
    result.dictionary = count(current.dictionary, incoming.dictionary);
    result.snippets = count(current.snippets, incoming.snippets);
    result.appStyles = count(current.appWritingStyles, incoming.appWritingStyles);
    result.preferencesDiffer = current.defaultWritingStyle != incoming.defaultWritingStyle
        || current.cloudLanguageHints != incoming.cloudLanguageHints || current.silenceSeconds != incoming.silenceSeconds;
    return result;
}

NativeSettings merged(const NativeSettings &current, const NativeSettings &incoming, Mode mode)
{
    if (mode == Mode::replace)
        return incoming;
    NativeSettings result = current;
    result.dictionary = mergedList(current.dictionary, incoming.dictionary, true);
    result.snippets = mergedList(current.snippets, incoming.snippets, true);
    result.appWritingStyles = mergedList(current.appWritingStyles, incoming.appWritingStyles, false);
    return result;
}

} // namespace quenmar::SettingsFileMerge
