#include "QuenmarCore/Store/SettingsFileMerge.h"

#include "QuenmarCore/TextRules/Personalization.h"

#include <QHash>
#include <QSet>

#include <cstring>
#include <vector>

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

const QString &valueOf(const PhraseCorrection &entry)
{
    return entry.written;
}

const QString &valueOf(const TextSnippet &snippet)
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

// Keys and values in list order. Each distinct current key points at its first entry, the one
// compared; an incoming key that finds it marks it, and the unmarked ones are only here.
template<class Entry>
Section count(const QList<Entry> &current, const QList<QString> &currentKeys, const QList<Entry> &incoming,
              const QList<QString> &incomingKeys)
{
    QHash<QString, qsizetype> here;
    here.reserve(current.size());
    for (qsizetype i = current.size() - 1; i >= 0; --i) // the first of repeated keys is inserted last
        here.insert(currentKeys[i], i);
    std::vector<bool> matched(size_t(current.size()), false);
    qsizetype matchedKeys = 0;
    Section section;
    for (qsizetype i = 0; i < incoming.size(); ++i) {
        const auto found = here.constFind(incomingKeys[i]);
        if (found == here.cend()) {
            ++section.added;
            continue;
        }
        if (sameText(valueOf(current[*found]), valueOf(incoming[i])))
            ++section.same;
        else
            ++section.changed;
        if (!matched[size_t(*found)]) {
            matched[size_t(*found)] = true;
            ++matchedKeys;
        }
    }
    section.onlyHere = here.size() - matchedKeys;
    return section;
}

QList<QString> styleKeys(const QList<AppWritingStyle> &styles)
{
    QList<QString> keys;
    keys.reserve(styles.size());
    for (const AppWritingStyle &style : styles)
        keys.append(keyOf(style));
    return keys;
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
    return plan(current, incoming, Personalization::triggerKeys(incoming.dictionary, incoming.snippets));
}

Plan plan(const NativeSettings &current, const NativeSettings &incoming, const Personalization::TriggerKeys &incomingKeys)
{
    // Keys that do not go with the lists (a caller's slip) are worked out again rather than misread.
    if (incomingKeys.dictionary.size() != incoming.dictionary.size()
        || incomingKeys.snippets.size() != incoming.snippets.size())
        return plan(current, incoming);
    // A phrase here that shares its text with the incoming one in the same place (as a read file
    // shares every equal text) has the key worked out for that one already.
    Personalization::TriggerKeys currentKeys;
    const auto keysHere = [](const auto &here, const auto &there, const QList<QString> &thereKeys, QList<QString> &keys,
                             auto phrase) {
        keys.reserve(here.size());
        for (qsizetype i = 0; i < here.size(); ++i) {
            const QString &text = phrase(here[i]);
            const bool shared = i < there.size() && text.constData() == phrase(there[i]).constData()
                                && text.size() == phrase(there[i]).size();
            keys.append(shared ? thereKeys[i] : Personalization::canonicalTrigger(text));
        }
    };
    keysHere(current.dictionary, incoming.dictionary, incomingKeys.dictionary, currentKeys.dictionary,
             [](const PhraseCorrection &entry) -> const QString & { return entry.spoken; });
    keysHere(current.snippets, incoming.snippets, incomingKeys.snippets, currentKeys.snippets,
             [](const TextSnippet &snippet) -> const QString & { return snippet.trigger; });
    Plan result;
    result.dictionary = count(current.dictionary, currentKeys.dictionary, incoming.dictionary, incomingKeys.dictionary);
    result.snippets = count(current.snippets, currentKeys.snippets, incoming.snippets, incomingKeys.snippets);
    result.appStyles = count(current.appWritingStyles, styleKeys(current.appWritingStyles), incoming.appWritingStyles,
                             styleKeys(incoming.appWritingStyles));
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
