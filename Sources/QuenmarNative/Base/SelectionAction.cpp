#include "QuenmarNative/Base/SelectionAction.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

namespace quenmar {

std::optional<QString> selectionWords(QStringView selected)
{
    // A text view hands paragraph ends back as U+2029, which is white space like a line feed.
    const QString words = TextCharacters::whiteSpaceWords(selected).join(u' ');
    if (words.isEmpty())
        return std::nullopt;
    // Never more characters than UTF-16 units; past that, counting stops at the first one over.
    if (words.size() > selectionCharacterLimit
        && Text::graphemePrefix(words, selectionCharacterLimit).size() < words.size())
        return std::nullopt;
    return words;
}

} // namespace quenmar
