/*
 * Compiles regular expressions into a process-wide cache, turns matches into ranges or strings,
 * splits text into user-perceived characters and supplies fixed refusal sentences. The pattern
 * functions return source strings, which a caller passes through the cache before matching.
 * Literal lookup goes through that same cache and adds a small per-thread store of whole results,
 * so a repeated text needs no matching at all.
 */
#include "QuenmarCore/Refinement/RefinementSupport.h"

#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <array>

#include <map>
#include <QReadWriteLock>

namespace quenmar::Refinement {

QSet<QString> wordSet(std::initializer_list<const char16_t *> words)
{
    QSet<QString> set;
    for (const char16_t *w : words)
        set.insert(QString::fromUtf16(w));
    return set;
}

const Regex &regex(const QString &pattern)
{
    // A node-based map keeps every returned reference valid while later patterns are added.
    static QReadWriteLock lock;
    static std::map<QString, Regex> compiled;
    {
        QReadLocker read(&lock);
        const auto it = compiled.find(pattern);
        if (it != compiled.end())
            return it->second;
    }
    Regex fresh(pattern); // compiled outside the lock; an invalid pattern throws here
    QWriteLocker write(&lock);
    // Two threads may both miss and compile the same pattern. The entry stored first stays and the
    // later copy is dropped, so references already handed out remain valid.
    return compiled.try_emplace(pattern, std::move(fresh)).first->second;
}

QList<QList<TextRange>> literalPatternRanges(QStringView text)
{
    struct Kept
    {
        QString text;
        QList<QList<TextRange>> ranges;
        bool used = false;
    };
    thread_local std::array<Kept, 4> kept;
    thread_local qsizetype next = 0;
    for (const Kept &k : kept)
        if (k.used && k.text == text)
            return k.ranges;
    QList<QList<TextRange>> ranges;
    for (const QString &pattern : TextRefinementPolicy::literalPatterns())
        ranges.append(matchRanges(regex(pattern), text));
    // The four slots are refilled in turn: a fifth distinct text overwrites the first one kept.
    kept[next] = Kept{text.toString(), ranges, true};
    next = (next + 1) % qsizetype(kept.size());
    return ranges;
}

QString wordPattern()
{
    // "don't" is one token, but "rock'n'roll" gives "rock'n" and "roll", because a single
    // apostrophe ending is allowed.
    return QStringLiteral(R"([\p{L}\p{M}\p{N}_]+(?:['’][\p{L}\p{M}]+)?)");
}

QString numberPattern()
{
    // The sign may stand on either side of the currency symbol, as in "-$5" and "$-5". A unit must
    // be attached: "5kg" matches whole, "5 kg" gives just "5".
    return QStringLiteral(R"((?:\p{Sc}[+\-−]?|[+\-−]?\p{Sc}?)\p{N}+(?:[.,:/\-]\p{N}+)*(?:%|\p{L}+)?)");
}

QString timePattern()
{
    return QStringLiteral(R"((?i)\b(?:1[0-2]|[1-9])(?::[0-5][0-9])?[ \t]+[ap]m\b)");
}

QList<TextRange> matchRanges(const Regex &pattern, QStringView text)
{
    QList<TextRange> ranges;
    for (const RegexMatch &m : pattern.allMatches(text))
        ranges.append(m.range());
    return ranges;
}

QStringList matchTexts(const Regex &pattern, QStringView text)
{
    QStringList texts;
    for (const RegexMatch &m : pattern.allMatches(text))
        texts.append(m.captured(text));
    return texts;
}

// The views point into the caller's text, which must outlive the list.
QList<QStringView> characters(QStringView text)
{
    QList<QStringView> list;
    // Combining marks start at U+0300, so below it a code unit is a whole character. A carriage
    // return is excluded because CR LF counts as one character.
    const bool simple = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300 && c != u'\r'; });
    list.reserve(text.size());
    if (simple) {
        for (qsizetype i = 0; i < text.size(); ++i)
            list.append(text.mid(i, 1));
        return list;
    }
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i)
        list.append(text.mid(bounds.at(i), bounds.at(i + 1) - bounds.at(i)));
    return list;
}

QString protectedStatementChanged()
{
    return QStringLiteral("Sentence cleanup changed a protected statement. The original transcript is unchanged.");
}

QString invalidText()
{
    return QStringLiteral("Sentence cleanup returned invalid text. The original transcript is unchanged.");
}

QString literalChanged()
{
    return QStringLiteral(
        "Sentence cleanup changed a protected link, number, or code literal. The original transcript is unchanged.");
}

QString unclosedCode()
{
    return QStringLiteral(
        "Sentence cleanup could not validate an unclosed code literal. The original transcript is unchanged.");
}

QString negationChanged()
{
    return QStringLiteral("Sentence cleanup could change a negative statement. The original transcript is unchanged.");
}

QString orderOrTenseChanged()
{
    return QStringLiteral(
        "Sentence cleanup changed the order or tense of your words. The original transcript is unchanged.");
}

} // namespace quenmar::Refinement
