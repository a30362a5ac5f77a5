#include "QuenmarCore/Support/TextRangeIndex.h"

#include <algorithm>

namespace quenmar {

TextRangeIndex::TextRangeIndex(QList<TextRange> ranges)
    : m_ranges(std::move(ranges))
{
    std::sort(m_ranges.begin(), m_ranges.end(), [](TextRange a, TextRange b) { return a.location < b.location; });
    m_furthestEnd.reserve(m_ranges.size());
    for (const TextRange &r : std::as_const(m_ranges))
        m_furthestEnd.append(m_furthestEnd.isEmpty() ? r.end() : std::max(m_furthestEnd.back(), r.end()));
}

bool TextRangeIndex::overlaps(TextRange range) const
{
    // Of the ranges that start before this one ends, one overlaps when the furthest end passes its start.
    const auto startsBefore = std::partition_point(m_ranges.cbegin(), m_ranges.cend(),
                                                   [&](TextRange r) { return r.location < range.end(); });
    const qsizetype count = startsBefore - m_ranges.cbegin();
    return count > 0 && m_furthestEnd.at(count - 1) > range.location;
}

} // namespace quenmar
