#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Settings/PhraseCorrection.h"

#include <QList>
#include <QString>
#include <QStringView>

// The first, deterministic pass over recognised text and the Markdown form of a saved transcript.
// Pure functions that never fail.
namespace quenmar::TranscriptCleanup {

// Trims the text, drops hesitations at sentence starts (when asked), applies the personal
// dictionary longest phrase first and, unless the initial case is kept, capitalises the first
// character.
QString clean(QStringView text, bool removeFillers, const QList<PhraseCorrection> &dictionary, bool preserveInitialCase);

// The transcript as a Markdown document, its texts inserted exactly as stored. `raw` gives the
// timestamped turns, otherwise readable paragraphs; `includeOriginal` adds the first recognition
// where it differs.
QString exportMarkdown(const SavedTranscript &transcript, bool includeOriginal, bool raw);

// Whether a meeting's text is still nothing but a rendering of its segments (never edited as text).
bool presentsSegmentsOnly(const SavedTranscript &transcript);

} // namespace quenmar::TranscriptCleanup
