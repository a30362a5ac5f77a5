/*
 * Finds dictations repeated with the same key and turns the most frequent into snippet proposals.
 * suggestions() groups texts by key, skips those already saved or dismissed, ranks the groups, and
 * has proposedTrigger() name each one kept. Comparisons go through key(), so the dismissed and
 * taken sets must hold keys rather than raw text.
 */
#include "QuenmarCore/TextRules/SnippetSuggestions.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

#include <QHash>

#include <algorithm>

namespace quenmar::SnippetSuggestions {
namespace {
constexpr QStringView sentenceMarks = u".,!?;:…。，！？；：।";

// As many as words() finds, without making them.
qsizetype wordCount(QStringView text)
{
    qsizetype count = 0;
    bool inWord = false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab to carriage return and the space are settled here for ASCII. Half of a surrogate
        // pair counts as part of a word, as in whiteSpaceWords(), which this must agree with.
        const bool white = u < 0x80 ? (u == u' ' || (u >= u'\t' && u <= u'\r'))
                                    : !c.isSurrogate() && Text::isWhiteSpace(u);
        // Counts a word at its first character: "a  bc" adds one at a and one at b.
        count += !white && !inWord;
        inWord = !white;
    }
    return count;
}
} // namespace

QStringList words(QStringView text)
{
    return TextCharacters::whiteSpaceWords(text);
}

QString key(QStringView text)
{
    return Personalization::canonicalTrigger(text);
}

QString proposedTrigger(QStringView text, const QSet<QString> &taken)
{
    QString trigger = words(text).mid(0, triggerWords).join(u' ');
    while (!trigger.isEmpty() && sentenceMarks.contains(trigger.back()))
        trigger.chop(1);
    if (Text::graphemeCount(trigger) > maximumTriggerCharacters)
        trigger = Text::graphemePrefix(trigger, maximumTriggerCharacters);
    if (!taken.contains(key(trigger)))
        return trigger;
    // With the key of "Thanks for your" taken, this tries "Thanks for your 2", then "Thanks for
    // your 3", until a key is free.
    for (qsizetype n = 2;; ++n) {
        QString numbered = trigger % u' ' % QString::number(n);
        if (!taken.contains(key(numbered)))
            return numbered;
    }
}

QList<SnippetSuggestion> suggestions(const QStringList &texts, const QList<TextSnippet> &snippets, const QSet<QString> &dismissed)
{
    QSet<QString> bodies;
    for (const TextSnippet &s : snippets)
        bodies.insert(key(s.text));

    struct Seen
    {
        QString text; // the first of its kind, as said
        qsizetype order = 0;
        qsizetype count = 0;
    };
    // The key folds white space itself, so a text is put into words only once it is suggested;
    // graphemes are counted only for a text that could be too long (NFC at most triples a text).
    const auto normalised = [](const QString &text) { return words(Text::nfc(text)).join(u' '); };
    QHash<QString, Seen> seen;
    for (const QString &text : texts) {
        if (wordCount(text) < minimumWords)
            continue;
        const QString k = key(text);
        if (k.isEmpty() || bodies.contains(k) || dismissed.contains(k))
            continue;
        // A text of 1333 units gives 3999 and skips the costly count; from 1334 units (4002) the
        // graphemes are really counted.
        if (text.size() * 3 > maximumTextCharacters && Text::graphemeCount(normalised(text)) > maximumTextCharacters)
            continue;
        auto it = seen.find(k);
        // The size before insertion becomes the order, so the first distinct passage gets 0, the
        // next 1.
        if (it == seen.end())
            it = seen.insert(k, {text, seen.size(), 0});
        ++it->count;
    }

    QList<std::pair<QString, Seen>> kept;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it->count >= minimumOccurrences)
            kept.append({it.key(), it.value()});
    }
    std::sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) {
        // QHash iterates in no fixed order, so equal counts need the order of first appearance to
        // give a repeatable list.
        return a.second.count != b.second.count ? a.second.count > b.second.count : a.second.order < b.second.order;
    });
    if (kept.size() > maximumSuggestions)
        kept.resize(maximumSuggestions);

    QSet<QString> taken;
    for (const TextSnippet &s : snippets)
        taken.insert(key(s.trigger));
    QList<SnippetSuggestion> result;
    for (const auto &[k, s] : std::as_const(kept)) {
        const QString text = normalised(s.text);
        const QString trigger = proposedTrigger(text, taken);
        // Reserves the trigger, so a later passage with the same first words gets a number.
        taken.insert(key(trigger));
        result.append({k, text, trigger, s.count});
    }
    return result;
}

} // namespace quenmar::SnippetSuggestions
