#pragma once

#include <QStringView>

namespace quenmar {

// Orders texts by Unicode scalar value ("plain string order"). Plain UTF-16 comparison puts
// U+E000..U+FFFF after the surrogate pairs of the higher planes; this does not.
inline int compareCodePoints(QStringView a, QStringView b)
{
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x == y)
            continue;
        if (x >= 0xD800 && y >= 0xD800) {
            // Surrogates (D800..DFFF) stand for scalars above FFFF: lift them past E000..FFFF.
            auto lift = [](char16_t u) { return u >= 0xE000 ? char32_t(u) - 0x800 : char32_t(u) + 0x2000; };
            return lift(x) < lift(y) ? -1 : 1;
        }
        return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

inline bool codePointLess(QStringView a, QStringView b)
{
    return compareCodePoints(a, b) < 0;
}

} // namespace quenmar
