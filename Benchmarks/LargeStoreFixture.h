#pragma once

// The full profile the store, application and history-server benchmarks share, so their figures
// are taken on the same records: 500 saved transcripts of about 44 000 characters each, every
// tenth a meeting with three segments; about 45 MB of store.json. Identifiers are random version-4
// UUIDs, as the application makes them.
#include <QuenmarCore/Store/StoreDocument.h>

#include <QString>

namespace quenmar::LargeStore {

// Deterministic text in the shape of dictated prose: non-ASCII, quotes, an emoji, and the numbers,
// scores, dates and dashes people dictate ("won 2-0", "-0.5 dB", "2026-03-20").
QString prose(int seed, qsizetype units);

// A version-4 UUID as random as a generated one, the same for the same seed.
QUuid randomUuid(quint64 seed);

SavedTranscript dictation(int i);
SavedTranscript meeting(int i);

// The 500 records, on a fresh default document.
StoreDocument document();

// Writes `bytes` as the store file of a private (0700) profile folder.
void writeProfile(const QString &path, const QByteArray &bytes);

} // namespace quenmar::LargeStore
