/*
 * Replaces a misheard phrase in a text and counts the replacements. replaceHeard searches without
 * regard to case, then accepts only matches in one of three spellings, and builds the result from
 * the stretches between them.
 */
#include "QuenmarCore/TextRules/NoteCorrection.h"

#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

#include <QSet>

namespace quenmar::NoteCorrection {
namespace {

QString collapsed(QStringView text)
{
    return TextCharacters::whiteSpaceWords(text).join(u' ');
}

bool startsInUpperCase(QStringView text)
{
    const QStringView first = TextCharacters::firstCharacter(text);
    return !first.isEmpty() && first != Text::lowercased(first);
}

} // namespace

Replaced replaceHeard(QStringView text, QStringView heard, QStringView corrected)
{
    const QStringList words = TextCharacters::whiteSpaceWords(heard);
    // A blank phrase would have nothing to search for.
    if (words.isEmpty())
        return {text.toString(), 0};
    const QString typed = words.join(u' ');
    const QString lower = Text::lowercased(typed);
    // For "new york" this accepts "new york" and "New york", but not "NEW YORK".
    const QSet<QString> accepted{typed, lower, TextCharacters::upperFirst(lower)};

    QStringList escaped;
    for (const QString &w : words)
        escaped.append(Regex::escapedPattern(w));
    std::optional<Regex> pattern;
    try {
        // Lookarounds serve instead of \b, which would miss a phrase ending in a sign, such as C++
        // before a space. Words may be separated by a line break.
        pattern.emplace(QStringLiteral(R"((?<![\p{L}\p{N}\p{M}]))") % escaped.join(QStringLiteral(R"(\s+)"))
                            % QStringLiteral(R"((?![\p{L}\p{N}\p{M}]))"),
                        Regex::Option::caseInsensitive);
    } catch (const RegexError &) {
        return {text.toString(), 0};
    }

    const QStringView firstOfCorrection = TextCharacters::firstCharacter(corrected);
    // A correction that starts with a capital is inserted unchanged.
    const bool correctionLower = !firstOfCorrection.isEmpty() && firstOfCorrection == Text::lowercased(firstOfCorrection);
    const QString capitalised = TextCharacters::upperFirst(corrected);

    Replaced result;
    qsizetype copied = 0;
    for (const RegexMatch &m : pattern->allMatches(text)) {
        const TextRange r = m.range();
        const QStringView matched = text.mid(r.location, r.length);
        // A rejected match is copied later with the text around it.
        if (!accepted.contains(collapsed(matched)))
            continue;
        result.text += text.mid(copied, r.location - copied);
        result.text += correctionLower && startsInUpperCase(matched) ? capitalised : corrected.toString();
        copied = r.end();
        ++result.count;
    }
    result.text += text.mid(copied);
    return result;
}

} // namespace quenmar::NoteCorrection
