#pragma once

#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"
#include "QuenmarNative/Model/State/PageHost.h"

#include <QString>

#include <optional>

namespace quenmar {

// What the floating controls around a dictation (the live captions, the media pause) see of the
// model besides the published records: the bubble's presentation and a meeting's words not yet
// final.
class ControlsPageHost : public virtual PageHost
{
public:
    virtual const std::optional<RecordingBubblePresentation> &recordingPresentation() const = 0;
    virtual QString meetingInterimText() const = 0;
};

} // namespace quenmar
