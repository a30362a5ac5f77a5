#include "QuenmarCore/History/DictationBenchmark.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace quenmar::DictationBenchmark {
namespace {

qsizetype utf8Total(const QStringList &words)
{
    qsizetype total = 0;
    for (const QString &w : words)
        total += Text::utf8Length(w);
    return total;
}

} // namespace

QList<WordEdit> wordAlignment(const QStringList &hypothesis, const QStringList &expected)
{
    const QString tooLong = QStringLiteral("Benchmark text exceeds the 1 MiB input limit.");
    if (utf8Total(hypothesis) > maximumInputBytes || utf8Total(expected) > maximumInputBytes)
        throw NativeIssue(tooLong);
    const qsizetype h = hypothesis.size();
    const qsizetype e = expected.size();
    QList<WordEdit> edits;
    if (hypothesis == expected) {
        for (qsizetype i = 0; i < h; ++i)
            edits.append(WordEdit::match(i, i));
        return edits;
    }
    if (h == 0 || e == 0) {
        for (qsizetype j = 0; j < e; ++j)
            edits.append(WordEdit::deletion(j));
        for (qsizetype i = 0; i < h; ++i)
            edits.append(WordEdit::insertion(i));
        return edits;
    }
    if (h > maximumTokenPairs / e)
        throw NativeIssue(
            QStringLiteral("Benchmark alignment exceeds 10 million token pairs. Evaluate shorter aligned reference sections."));

    const qsizetype width = h + 1;
    std::vector<uint32_t> table(size_t((e + 1) * width));
    const auto T = [&](qsizetype j, qsizetype i) -> uint32_t & { return table[size_t(j * width + i)]; };
    for (qsizetype i = 0; i <= h; ++i)
        T(0, i) = uint32_t(i);
    for (qsizetype j = 1; j <= e; ++j) {
        T(j, 0) = uint32_t(j);
        for (qsizetype i = 1; i <= h; ++i) {
            T(j, i) = hypothesis[i - 1] == expected[j - 1] ? T(j - 1, i - 1)
                                                           : 1 + std::min({T(j - 1, i - 1), T(j - 1, i), T(j, i - 1)});
        }
    }

    qsizetype i = h, j = e;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && hypothesis[i - 1] == expected[j - 1]) {
            edits.append(WordEdit::match(--i, --j));
        } else if (i > 0 && j > 0) {
            const uint32_t diagonal = T(j - 1, i - 1), up = T(j - 1, i), left = T(j, i - 1);
            const uint32_t least = std::min({diagonal, up, left}) + 1;
            if (diagonal + 1 == least) {
                edits.append(WordEdit::substitution(--i, --j));
            } else if (up + 1 != least) {
                edits.append(WordEdit::insertion(--i));
            } else {
                edits.append(WordEdit::deletion(--j));
            }
        } else if (j == 0) {
            edits.append(WordEdit::insertion(--i));
        } else {
            edits.append(WordEdit::deletion(--j));
        }
    }
    std::reverse(edits.begin(), edits.end());
    return edits;
}

} // namespace quenmar::DictationBenchmark
