#pragma once

#include <QtGlobal>

namespace quenmar {

// A span of a text in UTF-16 code units. A capture group that took no part in a match has no
// location (-1).
struct TextRange
{
    qsizetype location = -1;
    qsizetype length = 0;

    bool isFound() const { return location >= 0; }
    qsizetype end() const { return location + length; }

    friend bool operator==(const TextRange &, const TextRange &) = default;
};

} // namespace quenmar
