#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <functional>

class QMenu;

namespace quenmar {

// What the capture and history pages do with saved dictations: the audio import, the row menu,
// the kept-audio notice and re-transcription. The page sets them from the model; an empty hook
// leaves its control out or disabled, so nothing on screen claims to work.
struct CaptureHistoryHooks
{
    std::function<void()> importAudio;
    // Fills a row's context menu; `open` opens the row as its click does.
    std::function<void(QMenu &menu, const SavedTranscript &item, std::function<void()> open)> rowMenu;
    std::function<void()> dismissAudioNotice;
    // Confirms a pending re-transcription of this dictation.
    std::function<void(const SavedTranscript &item)> retranscribe;
    std::function<void()> cancelRetranscribe;
};

} // namespace quenmar
