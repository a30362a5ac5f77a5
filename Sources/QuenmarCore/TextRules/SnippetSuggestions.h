#pragma once

#include "QuenmarCore/Settings/TextSnippet.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace quenmar {

// A passage the user dictated again and again, proposed as a snippet with a short trigger. Shown
// in lists by `id`; not stored.
struct SnippetSuggestion
{
    QString id;      // the trigger key of the passage, also what a dismissal stores
    QString text;    // as first dictated, NFC with white space collapsed
    QString trigger; // its trigger key differs from the user's snippets and the other suggestions
    qsizetype occurrences = 0;

    friend bool operator==(const SnippetSuggestion &, const SnippetSuggestion &) = default;
};

namespace SnippetSuggestions {
inline constexpr qsizetype minimumWords = 6;
inline constexpr qsizetype minimumOccurrences = 3;
inline constexpr qsizetype maximumSuggestions = 10;
inline constexpr qsizetype maximumTextCharacters = 4000;
inline constexpr qsizetype maximumTriggerCharacters = 60;
inline constexpr qsizetype triggerWords = 3;

// At most ten whole dictations dictated word for word at least three times, most frequent first.
QList<SnippetSuggestion> suggestions(const QStringList &texts, const QList<TextSnippet> &snippets, const QSet<QString> &dismissed);
// The text's first three words without trailing sentence marks, numbered from 2 until its key is
// not taken.
QString proposedTrigger(QStringView text, const QSet<QString> &taken);
QStringList words(QStringView text);
QString key(QStringView text);
} // namespace SnippetSuggestions

} // namespace quenmar
