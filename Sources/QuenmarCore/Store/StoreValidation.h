#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/TextRules/VocabularyLearning.h"

#include <QList>

namespace quenmar::StoreValidation {

inline constexpr qsizetype maximumCleanupNoticeCharacters = 300; // grapheme clusters

// Each throws a NativeIssue with the sentence of the first broken rule, and changes nothing.
void validate(const NativeSettings &settings);
void validate(const SavedTranscript &record);

// Recomputes a meeting's echo marks; with `rebuildText`, a text that only presented the segments
// is made again from them.
void flagEchoes(SavedTranscript &record, bool rebuildText);

// At most 500 records: the oldest dictations go first; the newest record and meetings stay.
QList<SavedTranscript> trimDictationHistory(QList<SavedTranscript> history);

// The written dictations that show the user made this correction themselves.
QList<SavedTranscript> evidence(const VocabularyCandidate &candidate, const NativeSettings &settings,
                                const QList<SavedTranscript> &persisted);

// Adds dictionary entries for suggestions that at least two written dictations support.
void learnAutomatically(NativeSettings &settings, VocabularyLearning &learning, const QList<SavedTranscript> &persisted);

} // namespace quenmar::StoreValidation
