#pragma once

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/SavedTranscript.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenmar {

// The lists of the Dictation and Meeting notes pages: which saved items of a kind match a search,
// in which order, cut into pages of ten, and the words of the pager and the capture button.
namespace CaptureWorkspacePresentation {

inline constexpr int pageSize = 10;

struct Page
{
    QList<SavedTranscript> items;
    int index = 0;
    int count = 1;
    int total = 0;

    // "1–10 of 23", or "0 items".
    QString rangeLabel() const;
    // The page buttons: indexes from 0, none for a gap.
    QList<std::optional<int>> numbers() const;

    friend bool operator==(const Page &, const Page &) = default;
};

// The transcripts of `mode` whose title, text, notes or a speaker's label contain the trimmed
// query (in the user's locale, ignoring case, not accents); pinned first, then newest, then by id.
QList<SavedTranscript> saved(const QList<SavedTranscript> &history, CaptureMode mode, const QString &query);
// The page at `index`, clamped into the pages that exist.
Page page(const QList<SavedTranscript> &list, qint64 index);
QString action(CaptureMode mode, const QString &phase);

// Whether `field` holds `query` by the search's rule; `query` must already be folded with
// `foldedQuery`. The folded fields are kept by text, so a repeated search does not fold again.
QString foldedQuery(const QString &query);
bool contains(const QString &field, const QString &foldedQuery);
// Drops the kept folded fields; the next search folds again.
void forgetFoldedFields();

} // namespace CaptureWorkspacePresentation

} // namespace quenmar
