/*
 * Splits both texts into white-space words, scores their longest common subsequence in a table
 * filled from the ends backwards, then walks forwards from the first words to emit runs of equal,
 * deleted and inserted ones.
 */
#include "QuenmarCore/TextRules/WordDiff.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

#include <cstdint>
#include <vector>

namespace quenmar::WordDiff {

std::optional<QList<DiffPart>> parts(QStringView original, QStringView clean)
{
    const QStringList a = TextCharacters::whiteSpaceWords(original);
    const QStringList b = TextCharacters::whiteSpaceWords(clean);
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    // Dividing first keeps the product below from overflowing: with m = 1999 and n = 2000, 2001
    // exceeds 4,000,000 / 2000 and the texts are refused.
    if (n + 1 > maxCells / (m + 1))
        return std::nullopt;
    if ((n + 1) * (m + 1) > maxCells)
        return std::nullopt;

    // Canonically equivalent words are equal; letter case counts.
    QStringList an, bn;
    for (const QString &w : a)
        an.append(Text::nfc(w));
    for (const QString &w : b)
        bn.append(Text::nfc(w));

    const qsizetype width = m + 1;
    // The spare last row and column stay zero, the score of an empty remainder, so i + 1 and j + 1
    // stay in range.
    std::vector<uint32_t> table(size_t((n + 1) * width), 0);
    const auto L = [&](qsizetype i, qsizetype j) -> uint32_t & { return table[size_t(i * width + j)]; };
    for (qsizetype i = n - 1; i >= 0; --i) {
        for (qsizetype j = m - 1; j >= 0; --j)
            L(i, j) = an[i] == bn[j] ? L(i + 1, j + 1) + 1 : std::max(L(i + 1, j), L(i, j + 1));
    }

    QList<DiffPart> result;
    const auto emit = [&](DiffPart::Op op, const QString &word) {
        if (!result.isEmpty() && result.last().op == op)
            result.last().text += u' ' + word;
        else
            result.append({op, word});
    };
    qsizetype i = 0, j = 0;
    while (i < n) {
        if (j < m && an[i] == bn[j]) {
            // The original's spelling is emitted, not the normalised form that was compared.
            emit(DiffPart::Op::same, a[i]);
            ++i;
            ++j;
        } else if (j < m && L(i + 1, j) < L(i, j + 1)) {
            emit(DiffPart::Op::ins, b[j]);
            ++j;
        } else {
            emit(DiffPart::Op::del, a[i]);
            ++i;
        }
    }
    for (; j < m; ++j)
        emit(DiffPart::Op::ins, b[j]);
    return result;
}

} // namespace quenmar::WordDiff
