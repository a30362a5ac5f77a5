#pragma once

#include "QuenmarCore/Support/TextRange.h"

#include <QList>

namespace quenmar {

// Ranges of one text (protected spans, literals) ordered by their starts, with the furthest end
// reached so far: whether any of them overlaps a range takes a binary search instead of a pass
// over all of them, so that a rule asking once per match stays linear in the text.
class TextRangeIndex
{
public:
    explicit TextRangeIndex(QList<TextRange> ranges);

    // Overlap by at least one code unit: a range starts before the other ends and ends after it starts.
    bool overlaps(TextRange range) const;

private:
    QList<TextRange> m_ranges;
    QList<qsizetype> m_furthestEnd;
};

} // namespace quenmar
