#pragma once

#include <QStringView>

// Unicode general categories the text rules ask about, from ICU's tables so that they agree with
// the \p{L}, \p{M} and \p{N} of the rules' patterns.
namespace quenmar::CharacterClasses {

bool isLetter(char32_t scalar);         // L
bool isMark(char32_t scalar);           // M
bool isNumber(char32_t scalar);         // N
bool isUppercaseLetter(char32_t scalar); // Lu
bool isDecimalDigit(char32_t scalar);   // Nd
bool isCurrencySymbol(char32_t scalar); // Sc
inline bool isLetterOrNumber(char32_t s) { return isLetter(s) || isNumber(s); }
inline bool isLetterMarkOrNumber(char32_t s) { return isLetter(s) || isMark(s) || isNumber(s); }

// Any scalar of the text is a letter, mark or number.
bool containsLetterMarkOrNumber(QStringView text);
bool containsLetterOrNumber(QStringView text);

} // namespace quenmar::CharacterClasses
