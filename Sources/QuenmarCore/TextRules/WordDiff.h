#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quenmar {

// One run of a word-level comparison.
struct DiffPart
{
    enum class Op { same, del, ins };
    Op op = Op::same;
    QString text; // the run's words joined by single spaces
    friend bool operator==(const DiffPart &, const DiffPart &) = default;
};

namespace WordDiff {
// The largest alignment table allowed, (recognised words + 1) x (clean words + 1).
inline constexpr qsizetype maxCells = 4'000'000;

// The recognised text against the clean one as runs of kept, deleted and inserted words (a
// longest common subsequence; deletions before insertions on ties); nothing when the texts are
// too long to compare.
std::optional<QList<DiffPart>> parts(QStringView original, QStringView clean);
} // namespace WordDiff

} // namespace quenmar
