/*
 * Decides what becomes of a live meeting's recording folder when its session finishes: kept for
 * processing, moved to the Trash, or deleted. finish() first stops the recorder and, should that
 * throw, opens the archive itself to read what it holds. Either way it ends up with a recording,
 * if one could be read, and with whether it was closed; the verdict rests on these and on the
 * recording's state and frame counts. The calls that touch the recorder or the folder come in
 * through Operations, which standard() fills with the real ones.
 */
#include "QuenmarNative/Finishing/LiveArchiveFinish.h"

#include "QuenmarAudio/Recording/MeetingAudioImport.h"
#include "QuenmarCore/Support/Errors.h"

#include <QDir>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace quenmar::LiveArchiveFinish {

QString incompleteAudioNotice()
{
    return u"Speaker identification was skipped because the meeting audio was not saved completely."_s;
}

bool hasAudio(const MeetingRecording &recording)
{
    // With no sources at all this is false, so such a recording counts as empty.
    return std::any_of(recording.sources.cbegin(), recording.sources.cend(),
                       [](const MeetingRecordingSource &source) { return source.frameCount > 0; });
}

namespace {

QCoro::Task<MeetingArchive::Pointer> openArchive(QString directory, QUuid id)
{
    auto opening = MeetingArchive::open(std::move(directory), id);
    co_return co_await opening;
}

QCoro::Task<MeetingRecording> snapshotOf(MeetingArchive::Pointer archive)
{
    auto reading = archive->snapshot();
    co_return co_await reading;
}

QCoro::Task<void> closeArchive(MeetingArchive::Pointer archive)
{
    auto closing = archive->close();
    co_await closing;
}

QCoro::Task<void> removeFolder(QString directory, QUuid id, bool toTrash, MeetingArchive::TrashMove meetingTrash)
{
    // An outright deletion takes the place of the Trash move, so both kinds of removal go through
    // the same retention call. removeRecursively() reports failure by its return value alone,
    // hence the exception.
    MeetingArchive::TrashMove move = toTrash ? meetingTrash : MeetingArchive::TrashMove([](const QString &path) {
        if (!QDir(path).removeRecursively())
            throw NativeIssue(u"The meeting recording folder could not be removed."_s);
    });
    auto removing = MeetingAudioRetention::remove(std::move(directory), id, std::move(move));
    co_await removing;
}

} // namespace

Operations Operations::standard(std::function<QCoro::Task<MeetingRecording>()> stopRecorder,
                                MeetingArchive::TrashMove meetingTrash)
{
    Operations operations;
    operations.stopRecorder = std::move(stopRecorder);
    operations.open = &openArchive;
    operations.snapshot = &snapshotOf;
    operations.close = &closeArchive;
    operations.remove = [meetingTrash](QString directory, QUuid id, bool toTrash) {
        return removeFolder(std::move(directory), id, toTrash, meetingTrash);
    };
    return operations;
}

QCoro::Task<Outcome> finish(QString meetingsRoot, QUuid session, Operations operations)
{
    std::optional<MeetingRecording> recording; // what could be read, even when closing failed
    bool closed = false;
    try {
        auto stopping = operations.stopRecorder();
        recording = co_await stopping;
        closed = true;
    } catch (...) {
    }
    if (!recording) {
        try {
            auto opening = operations.open(meetingsRoot, session);
            MeetingArchive::Pointer archive = co_await opening;
            auto reading = operations.snapshot(archive);
            // Set before closing, so that the frame counts are still known if close() throws: a
            // source with 48000 frames then sends the folder to the Trash, no frames at all lets
            // it be deleted.
            recording = co_await reading;
            auto closing = operations.close(archive);
            co_await closing;
            closed = true;
        } catch (...) {
        }
    }

    Outcome outcome;
    if (recording && closed && recording->state == MeetingRecordingState::recorded && hasAudio(*recording)) {
        outcome.kept = recording;
        co_return outcome;
    }
    // Deleting outright is only for a recording seen to hold no audio at all.
    const bool provablyEmpty = recording && !hasAudio(*recording);
    outcome.movedToTrash = !provablyEmpty;
    outcome.deleted = provablyEmpty;
    if (outcome.movedToTrash)
        outcome.audioNotice = incompleteAudioNotice();
    try {
        auto removing = operations.remove(meetingsRoot, session, outcome.movedToTrash);
        co_await removing;
    } catch (...) {
    }
    co_return outcome;
}

} // namespace quenmar::LiveArchiveFinish
