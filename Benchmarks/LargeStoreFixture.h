#pragma once

// The full profile the store, application and history-server benchmarks share, so their figures
// are taken on the same records: 500 saved transcripts of about 44 000 characters each, every
// tenth a meeting with three segments; about 45 MB of store.json.
#include <QuenmarCore/Store/StoreDocument.h>

#include <QString>

namespace quenmar::LargeStore {

// Deterministic text in the shape of dictated prose, with non-ASCII, quotes and an emoji.
QString prose(int seed, qsizetype units);

SavedTranscript dictation(int i);
SavedTranscript meeting(int i);

// The 500 records, on a fresh default document.
StoreDocument document();

// Writes `bytes` as the store file of a private (0700) profile folder.
void writeProfile(const QString &path, const QByteArray &bytes);

} // namespace quenmar::LargeStore
