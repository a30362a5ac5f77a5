/*
 * Sorts scalars by their Unicode general category, through ICU's character data. Group tests check
 * a bit mask, single-category tests compare the type directly, and the text-wide tests apply them
 * scalar by scalar.
 */
#include "QuenmarCore/TextRules/CharacterClasses.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <unicode/uchar.h>

namespace quenmar::CharacterClasses {

bool isLetter(char32_t s)
{
    return (U_GET_GC_MASK(UChar32(s)) & U_GC_L_MASK) != 0;
}

bool isMark(char32_t s)
{
    return (U_GET_GC_MASK(UChar32(s)) & U_GC_M_MASK) != 0;
}

bool isNumber(char32_t s)
{
    // Covers letter numbers and other numbers too, so "½" passes here but not in isDecimalDigit.
    return (U_GET_GC_MASK(UChar32(s)) & U_GC_N_MASK) != 0;
}

bool isUppercaseLetter(char32_t s)
{
    return u_charType(UChar32(s)) == U_UPPERCASE_LETTER;
}

bool isDecimalDigit(char32_t s)
{
    return u_charType(UChar32(s)) == U_DECIMAL_DIGIT_NUMBER;
}

bool isCurrencySymbol(char32_t s)
{
    return u_charType(UChar32(s)) == U_CURRENCY_SYMBOL;
}

bool containsLetterMarkOrNumber(QStringView text)
{
    bool found = false;
    // The walk cannot stop early, but once found is set the remaining scalars are no longer
    // classified.
    Text::forEachScalar(text, [&](char32_t s) { found = found || isLetterMarkOrNumber(s); });
    return found;
}

bool containsLetterOrNumber(QStringView text)
{
    bool found = false;
    Text::forEachScalar(text, [&](char32_t s) { found = found || isLetterOrNumber(s); });
    return found;
}

} // namespace quenmar::CharacterClasses
