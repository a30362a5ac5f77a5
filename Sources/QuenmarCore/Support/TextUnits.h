#pragma once

#include <QList>
#include <QString>
#include <QStringView>


namespace quenmar::Text {

// Every limit is counted in the unit it names: user-perceived characters (extended grapheme
// clusters), UTF-16 code units (QString::size()) or UTF-8 bytes.
qsizetype graphemeCount(QStringView text);
// The first `count` characters (grapheme clusters) of the text, or the whole text.
QString graphemePrefix(QStringView text, qsizetype count);
// UTF-16 offsets of every grapheme boundary, 0 and text.size() included.
QList<qsizetype> graphemeBoundaries(QStringView text);
qsizetype utf8Length(QStringView text);

QString nfc(QStringView text);
QString nfkc(QStringView text);

// Unicode White_Space (line breaks, U+0085, U+2028, U+2029 and U+00A0 included).
bool isWhiteSpace(char32_t scalar);
// U+000A to U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t scalar);
// General categories Cc and Cf.
bool isControlOrFormat(char32_t scalar);
// "Trimmed of white space and line breaks".
QString trimmed(QStringView text);
bool isBlank(QStringView text);
// Every unit below 0x80: such a text needs none of ICU's rules.
bool isAscii(QStringView text);
// "Trimmed of spaces and tabs": line breaks stay.
QString trimmedSpacesAndTabs(QStringView text);

// Lower case under the fixed locale "en_US_POSIX" (the root rules, no Turkish dotless i).
QString lowercased(QStringView text);
QString uppercased(QStringView text);
// Case-insensitive comparison key (full Unicode case folding).
QString caseFolded(QStringView text);
// Drops combining marks after canonical decomposition ("é" becomes "e"), then recomposes.
QString diacriticFolded(QStringView text);

// The scalar at a UTF-16 offset (a lone surrogate is returned as itself), and its length in units.
char32_t scalarAt(QStringView text, qsizetype index);
inline qsizetype scalarLength(char32_t scalar) { return scalar > 0xFFFF ? 2 : 1; }
char32_t firstScalar(QStringView text); // 0 for the empty text

// Runs fn(scalar) over the text's Unicode scalars, in order.
template<typename F>
void forEachScalar(QStringView text, F fn)
{
    for (qsizetype i = 0; i < text.size();) {
        const char32_t s = scalarAt(text, i);
        fn(s);
        i += scalarLength(s);
    }
}

} // namespace quenmar::Text
