#pragma once

#include "QuenmarAudio/Recording/MeetingRecording.h"

#include <QCoroTask>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

// Where a saved live meeting goes next. This build has no speaker identification, summaries
// or recordings list: processing never begins, the others do nothing until their owners
// install them.
struct MeetingHandOff
{
    std::function<bool(const MeetingRecording &)> startMeetingProcessing = [](const MeetingRecording &) {
        return false;
    };
    std::function<QCoro::Task<>(std::optional<QUuid> work)> refreshMeetingRecordings;
    std::function<void(QUuid transcript)> autoSummarizeMeeting;
    std::function<void(QUuid transcript)> polishMeeting;
};

} // namespace quenmar
