/*
 * Cuts text by user-perceived characters and by white space for the other text rules. upperFirst()
 * relies on firstCharacter(), so a letter with its combining marks is upper-cased as one unit.
 */
#include "QuenmarCore/TextRules/TextCharacters.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <algorithm>

namespace quenmar::TextCharacters {

QStringView firstCharacter(QStringView text)
{
    if (text.isEmpty())
        return text;
    // A grapheme longer than this is possible but far beyond any real text; it is cut, not misread.
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text.left(std::min<qsizetype>(text.size(), 64)));
    // Entry 1 is where the first character ends; without it the whole text is returned.
    return text.left(bounds.value(1, text.size()));
}

QString upperFirst(QStringView text)
{
    const QStringView first = firstCharacter(text);
    return Text::uppercased(first) + text.mid(first.size());
}

QStringList whiteSpaceWords(QStringView text)
{
    QStringList words;
    // A start of -1 means the scan is between words, which is how runs of white space yield no
    // empty pieces.
    qsizetype start = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool white = !c.isSurrogate() && Text::isWhiteSpace(c.unicode());
        if (white && start >= 0) {
            words.append(text.mid(start, i - start).toString());
            start = -1;
        } else if (!white && start < 0) {
            start = i;
        }
    }
    // The last word has no white space after it to close it in the loop.
    if (start >= 0)
        words.append(text.mid(start).toString());
    return words;
}

} // namespace quenmar::TextCharacters
