#pragma once

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarAudio/Recording/MeetingRecording.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

// Closing a live meeting's crash-safe recording when its session finishes.
namespace LiveArchiveFinish {

QString incompleteAudioNotice(); // "Speaker identification was skipped because …"

struct Outcome
{
    std::optional<MeetingRecording> kept; // recorded, with audio: handed on to meeting processing
    std::optional<QString> audioNotice;
    bool movedToTrash = false;
    bool deleted = false;
};

// The recorder and archive calls, replaceable for tests.
struct Operations
{
    std::function<QCoro::Task<MeetingRecording>()> stopRecorder;
    std::function<QCoro::Task<MeetingArchive::Pointer>(QString directory, QUuid id)> open;
    std::function<QCoro::Task<MeetingRecording>(MeetingArchive::Pointer)> snapshot;
    std::function<QCoro::Task<void>(MeetingArchive::Pointer)> close;
    // Removes the folder, to the Trash or outright; its failure is dropped.
    std::function<QCoro::Task<void>(QString directory, QUuid id, bool toTrash)> remove;

    // The archive's own calls, `MeetingAudioRetention::remove` with the model's Trash move or an
    // outright deletion, and the given recorder stop.
    static Operations standard(std::function<QCoro::Task<MeetingRecording>()> stopRecorder,
                               MeetingArchive::TrashMove meetingTrash);
};

bool hasAudio(const MeetingRecording &recording);

// A recording is kept when it was recorded and has audio. Audio nobody could examine, or audio
// of an interrupted recording, goes to the Trash with the notice; only a recording read and found
// without a single frame is deleted outright.
QCoro::Task<Outcome> finish(QString meetingsRoot, QUuid session, Operations operations);

} // namespace LiveArchiveFinish

} // namespace quenmar
