/*
 * Answers small questions about meeting text, such as whether a mark ends a sentence or stray
 * white space is present, and makes small edits such as a guarded replacement or a capital letter.
 * The sentence tests go through isSentenceEnderAt, which also looks at the neighbouring scalars.
 * The white-space tests share mayBeRegexSpace and tell whether a pattern could match, so a yes may
 * be too broad but a no must hold. Indexes count UTF-16 code units.
 */
#include "QuenmarCore/Meetings/MeetingText.h"

#include "QuenmarCore/Support/Regex.h"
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

// Needs an index of at least 1. A surrogate pair is joined into one scalar; a lone surrogate comes
// back as it stands.
char32_t scalarBefore(QStringView text, qsizetype index)
{
    if (index >= 2 && text[index - 1].isLowSurrogate() && text[index - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[index - 2], text[index - 1]);
    return text[index - 1].unicode();
}

} // namespace

QString replacingOrKeeping(const Regex &pattern, const QString &text, QStringView replacementTemplate)
{
    try {
        return pattern.replacing(text, replacementTemplate);
    } catch (const RegexFailure &) {
        return text;
    }
}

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
    // With U+0301 after it, a full stop becomes part of a marked character and no longer counts;
    // at the end of the text nothing can follow.
    return index + 1 == text.size() || !extendsPrevious(Text::scalarAt(text, index + 1));
}

bool endsWithSentenceEnder(QStringView text)
{
    // For empty text the index is -1, which the range check there turns into false.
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

// A caller that holds indexes behind this one must work them out anew after a change, since "ß"
// becomes "SS".
bool capitalizeCharacterAt(QString &text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return false;
    const char32_t first = Text::scalarAt(text, index);
    if (u_charType(UChar32(first)) != U_LOWERCASE_LETTER)
        return false;
    // A letter's character runs on through the marks attached to it.
    qsizetype end = index + Text::scalarLength(first);
    // For "e" followed by U+0301 this moves end from index + 1 to index + 2, so letter and accent
    // are replaced together.
    while (end < text.size()) {
        const char32_t next = Text::scalarAt(text, end);
        if (!extendsPrevious(next))
            break;
        end += Text::scalarLength(next);
    }
    const QStringView character = QStringView(text).mid(index, end - index);
    const QString upper = Text::uppercased(character);
    // Some lower-case letters, such as U+0138, have no upper-case form.
    if (upper == character)
        return false;
    text.replace(index, end - index, upper);
    return true;
}

bool mayBeRegexSpace(char32_t scalar)
{
    if (scalar < 0x80)
        return scalar == U' ' || (scalar >= 0x09 && scalar <= 0x0D) || (scalar >= 0x1C && scalar <= 0x1F);
    return (scalar >= 0x09 && scalar <= 0x0D) || Text::isWhiteSpace(scalar) || u_isJavaSpaceChar(UChar32(scalar));
}

bool hasLooseWhiteSpace(QStringView text)
{
    bool previousSpace = false;
    for (qsizetype i = 0; i < text.size();) {
        const char32_t s = Text::scalarAt(text, i);
        const bool space = mayBeRegexSpace(s);
        // A single space between words is accepted; two in a row are caught at the second, and a
        // tab is caught at once.
        if (space && (s != U' ' || previousSpace))
            return true;
        previousSpace = space;
        i += Text::scalarLength(s);
    }
    return false;
}

bool hasSpaceBeforeMark(QStringView text)
{
    // Single code units are enough, because white space and these marks lie in the basic plane.
    for (qsizetype i = 1; i < text.size(); ++i) {
        switch (text[i].unicode()) {
        case u',': case u';': case u':': case u'.': case u'!': case u'?':
            if (mayBeRegexSpace(text[i - 1].unicode()))
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

bool opensWithSpaceOrPunctuation(QStringView text)
{
    if (text.isEmpty())
        return false;
    const char32_t first = Text::firstScalar(text);
    switch (first) {
    case U'.': case U',': case U';': case U':': case U'!': case U'?': case U'…':
        return true;
    default:
        return mayBeRegexSpace(first);
    }
}

bool hasSpaceAfterSentenceMark(QStringView text)
{
    // A mark at the very end has nothing after it, so "Done." gives false and "Done. Next" gives
    // true.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if ((c == u'.' || c == u'!' || c == u'?') && mayBeRegexSpace(Text::scalarAt(text, i + 1)))
            return true;
    }
    return false;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace quenmar::MeetingText
