#include "QuenmarCore/Meetings/MeetingText.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <unicode/uchar.h>

namespace quenmar::MeetingText {
namespace {

int32_t graphemeBreak(char32_t scalar)
{
    return u_getIntPropertyValue(UChar32(scalar), UCHAR_GRAPHEME_CLUSTER_BREAK);
}

// Joins the character before it (Extend, ZWJ, SpacingMark).
bool extendsPrevious(char32_t scalar)
{
    const int32_t kind = graphemeBreak(scalar);
    return kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK;
}

char32_t scalarBefore(QStringView text, qsizetype index)
{
    if (index >= 2 && text[index - 1].isLowSurrogate() && text[index - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[index - 2], text[index - 1]);
    return text[index - 1].unicode();
}

} // namespace

bool isSentenceEnderScalar(char32_t scalar)
{
    switch (scalar) {
    case U'.': case U'!': case U'?': case U'\u2026': case U'\u0964': case U'\u3002': case U'\uFF01': case U'\uFF1F':
        return true;
    default:
        return false;
    }
}

bool isSentenceEnderAt(QStringView text, qsizetype index)
{
    // Every ender is in the basic plane and of grapheme class Other: it stands alone unless a
    // prepended mark comes before it or a combining mark follows it.
    if (index < 0 || index >= text.size() || !isSentenceEnderScalar(text[index].unicode()))
        return false;
    if (index > 0 && graphemeBreak(scalarBefore(text, index)) == U_GCB_PREPEND)
        return false;
    return index + 1 == text.size() || !extendsPrevious(Text::scalarAt(text, index + 1));
}

bool endsWithSentenceEnder(QStringView text)
{
    return isSentenceEnderAt(text, text.size() - 1);
}

bool containsSentenceEnder(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (isSentenceEnderAt(text, i))
            return true;
    }
    return false;
}

bool capitalizeCharacterAt(QString &text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return false;
    const char32_t first = Text::scalarAt(text, index);
    if (u_charType(UChar32(first)) != U_LOWERCASE_LETTER)
        return false;
    // A letter's character runs on through the marks attached to it.
    qsizetype end = index + Text::scalarLength(first);
    while (end < text.size()) {
        const char32_t next = Text::scalarAt(text, end);
        if (!extendsPrevious(next))
            break;
        end += Text::scalarLength(next);
    }
    const QStringView character = QStringView(text).mid(index, end - index);
    const QString upper = Text::uppercased(character);
    if (upper == character)
        return false;
    text.replace(index, end - index, upper);
    return true;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool sameText(QStringView a, QStringView b)
{
    return a == b || Text::nfc(a) == Text::nfc(b);
}

} // namespace quenmar::MeetingText
