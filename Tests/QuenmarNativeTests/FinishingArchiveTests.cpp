/*
 * Checks what becomes of a meeting's recording when the live archive is finished: kept, moved to
 * the Trash or deleted. Every step that finish() takes is replaced by a scripted coroutine that
 * either answers or throws. The recorder's stop normally supplies the recording to judge; when it
 * throws, the archive is opened, read by a snapshot and closed instead. A removal record shared
 * with the script shows whether and how the files were removed.
 */
#include "QuenmarNative/Finishing/LiveArchiveFinish.h"

#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace quenmar {
namespace {

// Only the system source gets the frame count, so audio on a single source is enough for a
// recording to count as holding some.
MeetingRecording recording(MeetingRecordingState state, qint64 frames)
{
    MeetingRecording r;
    r.id = QUuid::createUuid();
    r.state = state;
    auto microphone = MeetingRecordingSource::standard(AudioChannel::microphone);
    auto system = MeetingRecordingSource::standard(AudioChannel::system);
    system.frameCount = frames;
    r.sources = {microphone, system};
    return r;
}

std::exception_ptr failure()
{
    return std::make_exception_ptr(NativeIssue(u"The recording archive could not be read."_s));
}

// Each step answers with its recording or throws; a step left out is never reached.
struct Script
{
    std::optional<MeetingRecording> stopped; // none: the recorder's stop throws
    bool opens = true;
    std::optional<MeetingRecording> snapshot; // none: the snapshot throws
    // Matters only after a failed stop, since the archive is opened and closed on that road alone.
    bool closes = true;
    bool removalFails = false;
};

// Held by a shared pointer, because the scripted step writes it while the test reads it
// afterwards.
struct Removal
{
    int calls = 0;
    bool toTrash = false;
};

// Each lambda is a coroutine, and its captures live in the lambda object and not in the
// coroutine's frame. The operations must therefore outlive the steps started from them.
LiveArchiveFinish::Operations operations(const Script &script, std::shared_ptr<Removal> removal)
{
    LiveArchiveFinish::Operations ops;
    ops.stopRecorder = [script]() -> QCoro::Task<MeetingRecording> {
        // Thrown inside the coroutine, the failure reaches whoever awaits the step, as a real one
        // would.
        if (!script.stopped)
            std::rethrow_exception(failure());
        co_return *script.stopped;
    };
    ops.open = [script](QString, QUuid) -> QCoro::Task<MeetingArchive::Pointer> {
        if (!script.opens)
            std::rethrow_exception(failure());
        // The pointer is null; the scripted snapshot and close ignore it.
        co_return MeetingArchive::Pointer();
    };
    ops.snapshot = [script](MeetingArchive::Pointer) -> QCoro::Task<MeetingRecording> {
        if (!script.snapshot)
            std::rethrow_exception(failure());
        co_return *script.snapshot;
    };
    ops.close = [script](MeetingArchive::Pointer) -> QCoro::Task<void> {
        if (!script.closes)
            std::rethrow_exception(failure());
        co_return;
    };
    ops.remove = [script, removal](QString, QUuid, bool toTrash) -> QCoro::Task<void> {
        // Counted before the scripted failure, so a removal that throws still shows as one
        // attempt.
        ++removal->calls;
        removal->toTrash = toTrash;
        if (script.removalFails)
            std::rethrow_exception(failure());
        co_return;
    };
    return ops;
}

TEST(LiveArchiveFinish, KeptTrashedOrDeleted)
{
    using S = MeetingRecordingState;
    enum class Then { kept, trash, deleted };
    struct Case
    {
        const char *name;
        Script script;
        Then then;
    };
    // Without frames a recording is deleted in either state. With frames it is kept if its state
    // is recorded and goes to the Trash if it was interrupted. A failed close moves even a
    // recorded one with 5 frames to the Trash, while one with 0 frames is still deleted.
    const Case cases[] = {
        {"recorded with audio", {recording(S::recorded, 5), true, std::nullopt, true, false}, Then::kept},
        {"interrupted with audio", {recording(S::interrupted, 5), true, std::nullopt, true, false}, Then::trash},
        {"recorded without frames", {recording(S::recorded, 0), true, std::nullopt, true, false}, Then::deleted},
        {"interrupted without frames", {recording(S::interrupted, 0), true, std::nullopt, true, false}, Then::deleted},
        {"stop fails, archive read", {std::nullopt, true, recording(S::recorded, 5), true, false}, Then::kept},
        {"stop fails, interrupted archive", {std::nullopt, true, recording(S::interrupted, 5), true, false}, Then::trash},
        // Nobody examined the audio: it goes to the Trash, never deleted.
        {"stop and open fail", {std::nullopt, false, std::nullopt, true, false}, Then::trash},
        {"stop and snapshot fail", {std::nullopt, true, std::nullopt, true, false}, Then::trash},
        {"close fails after audio was read", {std::nullopt, true, recording(S::recorded, 5), false, false}, Then::trash},
        {"close fails after no frames were read", {std::nullopt, true, recording(S::recorded, 0), false, false},
         Then::deleted},
        {"removal fails quietly", {recording(S::interrupted, 5), true, std::nullopt, true, true}, Then::trash},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto removal = std::make_shared<Removal>();
        const auto outcome = runUntilDone(
            LiveArchiveFinish::finish(u"/meetings"_s, QUuid::createUuid(), operations(c.script, removal)));
        EXPECT_EQ(outcome.kept.has_value(), c.then == Then::kept);
        EXPECT_EQ(outcome.movedToTrash, c.then == Then::trash);
        EXPECT_EQ(outcome.deleted, c.then == Then::deleted);
        EXPECT_EQ(removal->calls, c.then == Then::kept ? 0 : 1);
        // For a kept recording the flag still has its initial false, which would say nothing.
        if (c.then != Then::kept) {
            EXPECT_EQ(removal->toTrash, c.then == Then::trash);
        }
        // The notice appears only when audio may have been lost, so neither a kept nor an empty
        // recording carries one.
        if (c.then == Then::trash) {
            EXPECT_EQ(outcome.audioNotice,
                      u"Speaker identification was skipped because the meeting audio was not saved completely."_s);
        } else {
            EXPECT_FALSE(outcome.audioNotice);
        }
    }
}

} // namespace
} // namespace quenmar
