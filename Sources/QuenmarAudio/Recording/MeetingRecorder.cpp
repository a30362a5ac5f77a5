/*
 * Runs the life of one meeting: `reserve` claims the single slot, `openArchive` starts the writer,
 * and a segment feeds that writer until `beginFinish` gives the slot up. Packets cross from the
 * capture thread through the segment's fence into a queue, and the writer coroutine moves them
 * into the archive, while levels and source failures are posted to the main thread. Pausing ends a
 * segment; resuming makes a new one under the same session, queue and origin. Another operation
 * may end the meeting during a suspension, so `m_alive` and `isCurrent` decide whether the code
 * that wakes up may go on.
 */
#include "QuenmarAudio/Recording/MeetingRecorder.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarAudio/CaptureFence.h"
#include "QuenmarAudio/CapturePermissions.h"
#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// `error` must not be null, because `std::rethrow_exception` is undefined for a null pointer.
// Callers pass what they caught or were handed by a source.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"The meeting recording failed."_s;
    }
}

// Runs `work` on the main thread from its event loop.
void post(std::function<void()> work)
{
    // The queued connection defers the work even when the caller is already on the main thread, so
    // a source's callback returns before the recorder reacts to it. The lambda is `noexcept` and
    // catches everything, as an exception must not unwind through Qt's event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [work = std::move(work)]() noexcept {
        try {
            work();
        } catch (...) {
            logEscapedFailure("a meeting recorder callback");
        }
    }, Qt::QueuedConnection);
}

// An eagerly started task whose failure is kept for every waiter instead of thrown.
std::shared_ptr<QCoro::Task<>> keep(QCoro::Task<> task, std::shared_ptr<std::exception_ptr> error)
{
    // The lambda captures nothing and takes its state as parameters, which are moved into the
    // coroutine frame. Captures would live in the lambda object, which is gone once `keep` returns
    // while the coroutine may still be suspended.
    auto run = [](QCoro::Task<> inner, std::shared_ptr<std::exception_ptr> failure) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (...) {
            *failure = std::current_exception();
        }
    };
    return std::make_shared<QCoro::Task<>>(run(std::move(task), std::move(error)));
}

} // namespace

// One stretch of capture between a start or resume and the next pause or ending. The callbacks
// from `eventsFor` share the fence but hold the segment weakly, so a late callback can't keep the
// devices alive.
struct MeetingRecorder::Segment
{
    std::shared_ptr<CaptureFence> fence = std::make_shared<CaptureFence>();
    std::shared_ptr<MicrophoneCapturing> microphone;
    std::shared_ptr<SystemAudioCapturing> system;
    // Null until the first `stopSegment`; after that, later callers join the same task.
    // `stopError` is worth reading only once that task has been awaited, and stays null on
    // success.
    Join stopping;
    std::shared_ptr<std::exception_ptr> stopError = std::make_shared<std::exception_ptr>();
};

struct MeetingRecorder::Session
{
    QUuid id;
    double maximumDuration = 0;
    EventHandler event;
    std::shared_ptr<MeetingWriteQueue> queue = std::make_shared<MeetingWriteQueue>();
    MeetingArchive::Pointer archive;
    SegmentPtr segment;
    Phase phase = Phase::starting;
    Join writer;
    std::shared_ptr<std::exception_ptr> writerError = std::make_shared<std::exception_ptr>();
    // Starts without a stop state, so `request_stop` does nothing until `armTimer` installs a real
    // source.
    std::stop_source timer{std::nostopstate};
    Join timerTask;
    // The reading of `m_seams.now` that counts as second zero. It is set once, after the archive
    // opens, and kept across pauses.
    double origin = 0;
    // Set once audio can arrive. Until then an ending records a duration of 0, and `stop` marks
    // the meeting as interrupted.
    bool started = false;
};

// What one ending leaves for whoever waits on it. Both `recording` and `error` can be set, for
// example when a source failed to stop but the archive was still finished; `resultOf` then throws
// the error.
struct MeetingRecorder::Outcome
{
    Join task;
    std::optional<MeetingRecording> recording;
    std::exception_ptr error;
};

MeetingRecorder::Seams MeetingRecorder::Seams::standard()
{
    // `makeMicrophone` and `makeSystem` stay empty here, and `startSegment` throws if they still
    // are when a segment starts.
    Seams seams;
    seams.microphonePermission = [](AllowPrompt allow) { return CapturePermissions::requireMicrophone(std::move(allow)); };
    seams.screenPermission = [](AllowPrompt allow) { CapturePermissions::checkScreen(allow); };
    seams.now = [] { return std::chrono::duration<double>(Clock::continuous().now().sinceOrigin).count(); };
    return seams;
}

MeetingRecorder::MeetingRecorder(Seams seams)
    : m_seams(std::move(seams))
    , m_alive(std::make_shared<MeetingRecorder *>(this))
{}

MeetingRecorder::~MeetingRecorder()
{
    // Nothing can be awaited in a destructor, so this only signals. The writer owns its own
    // references to the queue and the archive and can run on after the session is released.
    if (m_current) {
        m_current->timer.request_stop();
        if (m_current->segment)
            m_current->segment->fence->close();
        // The writer drains what was queued and ends; the folder stays as a crash would leave it.
        m_current->queue->finish();
    }
}

bool MeetingRecorder::isPaused() const
{
    // True as soon as a pause is requested, before the devices have stopped, and false again once
    // `resume` has begun.
    return m_current && (m_current->phase == Phase::pausing || m_current->phase == Phase::paused);
}

void MeetingRecorder::send(const SessionPtr &session, const MeetingRecordingEvent &event) const
{
    if (session->event)
        session->event(event);
}

QCoro::Task<MeetingRecording> MeetingRecorder::resultOf(std::shared_ptr<Outcome> outcome)
{
    // The outcome is held by value, so the result survives even if the recorder replaces
    // `m_closing` meanwhile. The recording is copied because several callers may read the same
    // outcome.
    co_await *outcome->task;
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    MeetingRecording copy = *outcome->recording;
    co_return copy;
}

// ---- the slot ----

QCoro::Task<MeetingRecorder::SessionPtr> MeetingRecorder::reserve(QUuid id, double maximumDurationSeconds, EventHandler onEvent)
{
    if (m_current)
        throw NativeIssue(u"A recoverable meeting is already recording."_s);
    // Remembers the revision so that a `cancel` during the wait below is noticed. If it is 3 here
    // and `cancel` makes it 4, the start ends with CancellationError instead of opening a meeting
    // nobody wants any more.
    const int revision = m_revision;
    if (m_closing) {
        const std::weak_ptr<MeetingRecorder *> alive = m_alive;
        // A copy, which keeps the outcome alive while waiting even if `m_closing` changes.
        const auto closing = *m_closing;
        co_await *closing.second->task;
        if (alive.expired())
            throw CancellationError();
        // Cleared only if it is still the same meeting, as another one may have begun and ended
        // during the wait.
        if (m_closing && m_closing->first == closing.first)
            m_closing.reset();
    }
    // Checked again because another start waiting for the same ending may have resumed first and
    // taken the slot.
    if (m_current)
        throw NativeIssue(u"A recoverable meeting is already recording."_s);
    if (m_revision != revision)
        throw CancellationError();
    // 14400 is 4 × 60 × 60 seconds and is itself allowed. NaN and infinity are refused explicitly,
    // since NaN would pass both comparisons.
    if (!std::isfinite(maximumDurationSeconds) || maximumDurationSeconds <= 0 || maximumDurationSeconds > 14400)
        throw NativeIssue(u"Recoverable meetings are limited to four hours."_s);
    auto session = std::make_shared<Session>();
    session->id = id;
    session->maximumDuration = maximumDurationSeconds;
    session->event = std::move(onEvent);
    // This assignment is the reservation. There is no suspension between the last check of
    // `m_current` and here, so two starts on the main thread can't both get through.
    m_current = session;
    co_return session;
}

QCoro::Task<> MeetingRecorder::openArchive(SessionPtr session, QString directory, MeetingTranscriptionProvider provider, QString locale,
                                           std::optional<MeetingContinuation> continuation, bool replacesLiveTurns)
{
    const std::weak_ptr<MeetingRecorder *> alive = m_alive;
    auto creating = MeetingArchive::create(directory, session->id, provider, locale, session->maximumDuration, continuation,
                                           replacesLiveTurns, m_seams.io);
    MeetingArchive::Pointer archive = co_await creating;
    // `alive` is tested first, because `isCurrent` reads a member of a recorder that may be gone.
    // An archive that arrives after the meeting ended belongs to no session, so no finish would
    // close it; it is closed here.
    if (alive.expired() || !isCurrent(session)) {
        auto closing = archive->close();
        co_await closing;
        throw CancellationError();
    }
    session->archive = archive;
    // The writer runs before any source is started, so the first packet already has a consumer.
    session->writer = keep(writer(m_alive, session, session->queue, archive, session->maximumDuration), session->writerError);
}

// ---- the writer ----

QCoro::Task<> MeetingRecorder::writer(std::weak_ptr<MeetingRecorder *> recorder, std::weak_ptr<Session> weakSession,
                                      std::shared_ptr<MeetingWriteQueue> queue, MeetingArchive::Pointer archive, double maximumDuration)
{
    // Appends frames one at a time until the finished queue yields an empty optional. The queue
    // and archive are held strongly so that draining can outlast the recorder, but the session
    // weakly, since it holds this task. `packet.bufferStartTime` is compared directly with the
    // maximum duration, so it is read as seconds since the meeting's origin.
    while (true) {
        auto taking = queue->next();
        const std::optional<MeetingFrame> frame = co_await taking;
        if (!frame)
            co_return;
        bool limit = false;
        std::exception_ptr failure;
        try {
            const AudioPacket &packet = frame->input;
            // A missing time or a timescale that isn't positive becomes NaN, so one check below
            // refuses those together with infinite and negative times.
            const double start = packet.bufferStartTime && packet.bufferStartTime->timescale > 0
                                     ? packet.bufferStartTime->seconds()
                                     : std::nan("");
            if (!std::isfinite(start) || start < 0)
                throw NativeIssue(u"Meeting audio has an invalid timestamp."_s);
            const double remaining = maximumDuration - start;
            if (remaining <= 0) {
                limit = true;
            } else {
                const qint64 length = packet.buffer->frameLength;
                // Counts the whole sample frames that still fit. With a limit of 60 s, a packet of
                // 8000 frames at 16000 Hz starting at 59.75 s has 0.25 s left, so 4000 are kept
                // and the limit is reported. A packet that ends exactly on the limit is appended
                // whole and doesn't trigger it.
                const qint64 n = std::min(qint64(std::floor(remaining * packet.buffer->format.sampleRate)), length);
                if (n == length) {
                    auto appending = archive->append(packet, frame->channel);
                    co_await appending;
                } else {
                    limit = true;
                    if (n > 0) {
                        // The frame straddling the limit is cut there, not dropped.
                        PcmBuffer cut = PCMTools::copy(*packet.buffer);
                        // Shortens the copy only; the packet's own buffer is shared and const.
                        cut.frameLength = n;
                        auto appending = archive->append(AudioPacket{std::make_shared<const PcmBuffer>(std::move(cut)),
                                                                              packet.bufferStartTime},
                                                                  frame->channel);
                        co_await appending;
                    }
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // Locked after the append, because the recorder or the session may have gone during it.
        const std::shared_ptr<MeetingRecorder *> self = recorder.lock();
        const SessionPtr session = weakSession.lock();
        // The finish begins before the event is sent, so the handler sees a recorder that has
        // already given up the slot. Rethrowing ends the loop and lets `keep` store the error in
        // `writerError`, where `finishing` picks it up.
        if (failure) {
            if (self && (*self)->isCurrent(session)) {
                (*self)->beginFinish(session, true);
                (*self)->send(session, {MeetingRecordingEvent::Kind::failure, 0, AudioChannel::microphone, describe(failure)});
            }
            std::rethrow_exception(failure);
        }
        // `beginFinish` doesn't wait for this writer, so calling it from here can't deadlock. The
        // loop then goes on draining: the other channel may still have queued frames that start
        // before the limit. The session is no longer current by then, so later frames past the
        // limit send no second event.
        if (limit && self && (*self)->isCurrent(session)) {
            (*self)->beginFinish(session, false);
            (*self)->send(session, {MeetingRecordingEvent::Kind::limitReached, 0, AudioChannel::microphone, {}});
        }
    }
}

// ---- segments ----

SourceEvents MeetingRecorder::eventsFor(const SessionPtr &session, const SegmentPtr &segment, AudioChannel channel)
{
    // The callbacks may outlive the segment, so they hold the recorder, session and segment
    // weakly. Only the fence and the queue are held strongly, as the capture thread uses them
    // directly.
    const std::weak_ptr<MeetingRecorder *> alive = m_alive;
    const std::shared_ptr<CaptureFence> fence = segment->fence;
    const std::weak_ptr<Session> weakSession = session;
    const std::weak_ptr<Segment> weakSegment = segment;
    // Still the same recording and segment, with its fence open: checked on the main thread.
    auto live = [alive, weakSession, weakSegment, fence]() -> std::pair<MeetingRecorder *, SessionPtr> {
        const auto self = alive.lock();
        const SessionPtr s = weakSession.lock();
        // Comparing segments matters after a resume: the session is the same, but an event posted
        // by the segment before the pause must not touch the new one.
        if (!self || !s || !fence->isOpen() || !(*self)->isCurrent(s) || s->segment != weakSegment.lock())
            return {nullptr, nullptr};
        return {*self, s};
    };
    SourceEvents events;
    events.failure = [live](std::exception_ptr error) {
        // Liveness is checked when the posted work runs, not when the source reports. If both
        // sources fail together, the first finishes the meeting and the second finds the session
        // no longer current, so one failure is sent.
        post([live, error] {
            const auto [self, s] = live();
            if (!self)
                return;
            self->beginFinish(s, true);
            self->send(s, {MeetingRecordingEvent::Kind::failure, 0, AudioChannel::microphone, describe(error)});
        });
    };
    events.receive = [queue = session->queue, fence, channel, failure = events.failure](AudioPacket packet) {
        // Fence lock, then the queue's lock; the capture thread never waits for more.
        fence->deliver([&] {
            // An exception from the queue is turned into a failure event and doesn't unwind into
            // the capture thread's callback.
            try {
                queue->offer({std::move(packet), channel});
            } catch (...) {
                failure(std::current_exception());
            }
        });
    };
    events.level = [live, channel](double value) {
        // NaN has to be dropped here, as `std::clamp` would pass it through. Finite values are
        // limited, so 1.3 is sent as 1.
        if (!std::isfinite(value))
            return;
        post([live, channel, value] {
            const auto [self, s] = live();
            if (self)
                self->send(s, {MeetingRecordingEvent::Kind::level, std::clamp(value, 0.0, 1.0), channel, {}});
        });
    };
    return events;
}

// Can be called repeatedly: a stop or cancel during a pause gets the join that the pause created,
// and the devices are stopped once. A segment made by `startExternal` has no devices, so closing
// its fence is all that happens.
MeetingRecorder::Join MeetingRecorder::stopSegment(const SegmentPtr &segment)
{
    if (segment->stopping)
        return segment->stopping;
    // The fence closes first, so that audio and events the devices still produce while shutting
    // down are not taken in.
    segment->fence->close();
    if (segment->microphone)
        segment->microphone->stop();
    // The segment is passed weakly because it stores this task, and a strong reference would form
    // a cycle. The system source is passed strongly so that it lives through its own stop.
    auto stopping = [](std::weak_ptr<Segment> weak, std::shared_ptr<SystemAudioCapturing> system) -> QCoro::Task<> {
        std::exception_ptr failure;
        if (system) {
            try {
                auto stoppingSystem = system->stop();
                co_await stoppingSystem;
            } catch (...) {
                failure = std::current_exception();
            }
        }
        // The devices are released even if the system source failed to stop; the error is rethrown
        // afterwards for `keep` to store.
        if (const SegmentPtr s = weak.lock()) {
            s->microphone.reset();
            s->system.reset();
        }
        if (failure)
            std::rethrow_exception(failure);
    };
    segment->stopping = keep(stopping(segment, segment->system), segment->stopError);
    return segment->stopping;
}

// Expects `origin` to be set. On a resume it is unchanged, so with an origin of 100, a pause at
// 160 and a resume at 190, the new sources are again given 100 and the new audio belongs at second
// 90.
QCoro::Task<> MeetingRecorder::startSegment(SessionPtr session)
{
    const std::weak_ptr<MeetingRecorder *> alive = m_alive;
    auto segment = std::make_shared<Segment>();
    // Stored before anything can throw, so the finish that follows a failure finds the segment and
    // stops whatever was created.
    session->segment = segment;
    if (!m_seams.makeMicrophone || !m_seams.makeSystem)
        throw NativeIssue(u"The microphone could not be prepared."_s);
    segment->microphone = m_seams.makeMicrophone();
    segment->system = m_seams.makeSystem(session->origin, eventsFor(session, segment, AudioChannel::system));
    if (!segment->microphone || !segment->system)
        throw NativeIssue(u"The microphone could not be prepared."_s);
    // Meetings always capture without noise suppression.
    segment->microphone->prepare(false);
    try {
        segment->microphone->start(session->origin, eventsFor(session, segment, AudioChannel::microphone));
    } catch (...) {
        segment->microphone->stop();
        throw;
    }
    // Set before the system source is up, since the microphone may already be delivering audio
    // that counts towards the duration.
    session->started = true;
    // A local reference, because an ending during the wait releases the segment's own pointer
    // while `start` is still running.
    std::shared_ptr<SystemAudioCapturing> system = segment->system;
    auto starting = withAudioDeadline(15, [system](std::stop_token stop) { return system->start(stop); }, std::stop_token{},
                                      *m_seams.clock);
    co_await starting;
    // The source may have started after the meeting ended. Throwing keeps the caller from marking
    // a finished session as recording.
    if (alive.expired() || !isCurrent(session))
        throw CancellationError();
}

void MeetingRecorder::armTimer(const SessionPtr &session)
{
    session->timer.request_stop();
    session->timer = std::stop_source();
    // Polls the clock, because the writer notices the limit only when a frame arrives and none do
    // during a pause. The session is weak as it holds this task. Whichever of timer and writer
    // sees the limit first finishes the meeting, and the other then finds it no longer current.
    auto tick = [](std::weak_ptr<MeetingRecorder *> alive, std::weak_ptr<Session> weak, std::stop_token stop,
                   const Clock *clock) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            try {
                auto sleeping = clock->sleep(std::chrono::milliseconds(250), stop);
                co_await sleeping;
            } catch (const CancellationError &) {
                co_return;
            }
            const auto self = alive.lock();
            const SessionPtr s = weak.lock();
            if (!self || !s || !(*self)->isCurrent(s))
                co_return;
            // Paused time counts: the timer runs on through a pause.
            if ((*self)->m_seams.now() - s->origin >= s->maximumDuration) {
                (*self)->beginFinish(s, false);
                (*self)->send(s, {MeetingRecordingEvent::Kind::limitReached, 0, AudioChannel::microphone, {}});
                co_return;
            }
        }
    };
    session->timerTask = keep(tick(m_alive, session, session->timer.get_token(), m_seams.clock), std::make_shared<std::exception_ptr>());
}

// ---- finishing ----

std::shared_ptr<MeetingRecorder::Outcome> MeetingRecorder::beginFinish(SessionPtr session, bool interrupted)
{
    if (m_current == session)
        m_current.reset();
    // Turns away a start that is still waiting in `reserve` for an earlier meeting to close.
    ++m_revision;
    session->timer.request_stop();
    // Taken before the sources are stopped, so a slow stop isn't counted. Pauses are included.
    // With a limit of 3600, an origin of 100 and a reading of 3800, the 3700 elapsed seconds
    // become 3600.
    const double duration = session->started
                                ? std::min(session->maximumDuration, std::max(0.0, m_seams.now() - session->origin))
                                : 0.0;
    Join stop = session->segment ? stopSegment(session->segment) : nullptr;
    auto outcome = std::make_shared<Outcome>();
    // The outcome goes in weakly because it owns the task. The task runs at once up to its first
    // suspension.
    outcome->task = std::make_shared<QCoro::Task<>>(finishing(session, interrupted, duration, stop, outcome));
    // Kept after the finish completes, so a `stop` that comes after the limit or a failure still
    // gets the recording. The next `reserve` clears it.
    m_closing = std::make_pair(session->id, outcome);
    return outcome;
}

QCoro::Task<> MeetingRecorder::finishing(SessionPtr session, bool interrupted, double duration, Join stop,
                                         std::weak_ptr<Outcome> weakOutcome)
{
    // What this finish ends with, handed to the outcome if anybody still holds it.
    std::optional<MeetingRecording> recording;
    std::exception_ptr error;
    std::exception_ptr remembered;
    // The order matters: sources stop, the queue is closed, the writer drains it, and only then is
    // the archive finished. The first error is remembered but doesn't cut this short, so the audio
    // already captured is still kept.
    if (stop) {
        co_await *stop;
        if (session->segment && *session->segment->stopError)
            remembered = *session->segment->stopError;
    }
    // Without this the writer would wait for another frame for ever, and so would the await below.
    session->queue->finish();
    if (session->writer) {
        co_await *session->writer;
        if (!remembered && *session->writerError)
            remembered = *session->writerError;
    }
    MeetingArchive::Pointer archive = session->archive;
    // The meeting ended during the permission checks or before `openArchive` stored its archive,
    // so there is nothing to finish.
    if (!archive) {
        if (const auto outcome = weakOutcome.lock())
            outcome->error = std::make_exception_ptr(NativeIssue(u"The meeting stopped before its archive was created."_s));
        co_return;
    }
    std::exception_ptr failure;
    try {
        // A remembered error marks the recording as interrupted even if the ending itself was an
        // ordinary stop.
        auto finishingArchive = archive->finish(interrupted || remembered, duration);
        recording = co_await finishingArchive;
        auto closing = archive->close();
        co_await closing;
    } catch (...) {
        failure = std::current_exception();
    }
    // A throw from `finish` skips the `close` above, so it is tried here, outside the handler
    // because C++ forbids `co_await` inside a catch block. A second error is swallowed so that the
    // first is the one reported.
    if (failure) {
        try {
            auto closing = archive->close();
            co_await closing;
        } catch (...) {
        }
    }
    session->archive.reset();
    session->writer.reset();
    session->segment.reset();
    // An archive error outranks one from the sources or the writer.
    error = failure ? failure : remembered;
    if (const auto outcome = weakOutcome.lock()) {
        outcome->recording = recording;
        outcome->error = error;
    }
}

// Doesn't return normally: it ends by throwing `error`. If another operation has already finished
// the session, it neither finishes it twice nor waits. `report` is false for the two starts, whose
// caller learns of the failure from the exception, and true for `pause` and `resume`, which also
// tell the handler.
QCoro::Task<> MeetingRecorder::failAndWait(SessionPtr session, std::exception_ptr error, bool report)
{
    if (isCurrent(session)) {
        const std::shared_ptr<Outcome> outcome = beginFinish(session, true);
        if (report)
            send(session, {MeetingRecordingEvent::Kind::failure, 0, AudioChannel::microphone, describe(error)});
        co_await *outcome->task;
    }
    std::rethrow_exception(error);
}

// ---- the operations ----

QCoro::Task<MeetingRecorder::Sink> MeetingRecorder::startExternal(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                                                  QString localeIdentifier, double maximumDurationSeconds,
                                                                  std::optional<MeetingContinuation> continuation,
                                                                  bool replacesLiveTurns, EventHandler onEvent)
{
    auto reserving = reserve(id, maximumDurationSeconds, std::move(onEvent));
    SessionPtr session = co_await reserving;
    std::exception_ptr failure;
    try {
        auto opening = openArchive(session, directory, provider, localeIdentifier, continuation, replacesLiveTurns);
        co_await opening;
    } catch (...) {
        // The error is carried out of the handler because `failAndWait` has to be awaited and a
        // catch block can't suspend. The other operations do the same.
        failure = std::current_exception();
    }
    if (failure) {
        auto failing = failAndWait(session, failure, false);
        co_await failing;
    }
    session->origin = m_seams.now();
    // A segment without devices gives the sink a fence, so packets can be shut out when the
    // meeting pauses or ends. No timer is armed; while packets flow, the writer enforces the limit
    // from their timestamps.
    auto segment = std::make_shared<Segment>();
    session->segment = segment;
    session->started = true;
    session->phase = Phase::recording;
    const SourceEvents microphone = eventsFor(session, segment, AudioChannel::microphone);
    const SourceEvents system = eventsFor(session, segment, AudioChannel::system);
    co_return [microphone, system](AudioPacket packet, AudioChannel channel) {
        (channel == AudioChannel::microphone ? microphone : system).receive(std::move(packet));
    };
}

QCoro::Task<> MeetingRecorder::start(QString directory, QUuid id, MeetingTranscriptionProvider provider, QString localeIdentifier,
                                     double maximumDurationSeconds, bool, std::optional<MeetingContinuation> continuation,
                                     AllowPrompt allowPermissionPrompt, EventHandler onEvent)
{
    auto reserving = reserve(id, maximumDurationSeconds, std::move(onEvent));
    SessionPtr session = co_await reserving;
    const std::weak_ptr<MeetingRecorder *> alive = m_alive;
    std::exception_ptr failure;
    try {
        // Permissions come before the archive, so a refusal leaves no recording folder behind.
        auto microphone = m_seams.microphonePermission(allowPermissionPrompt);
        co_await microphone;
        if (alive.expired() || !isCurrent(session))
            throw CancellationError();
        m_seams.screenPermission(allowPermissionPrompt);
        auto opening = openArchive(session, directory, provider, localeIdentifier, continuation, false);
        co_await opening;
        // Read after the archive is open, so the time spent on prompts and file creation isn't
        // part of the meeting.
        session->origin = m_seams.now();
        auto segmentStart = startSegment(session);
        co_await segmentStart;
        // Set only once both sources run; until then `pause` refuses.
        session->phase = Phase::recording;
        armTimer(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // `failAndWait` uses members, so it can't be called once the recorder is gone.
        if (alive.expired())
            std::rethrow_exception(failure);
        auto failing = failAndWait(session, failure, false);
        co_await failing;
    }
}

QCoro::Task<> MeetingRecorder::pause()
{
    SessionPtr session = m_current;
    if (!session)
        throw NativeIssue(u"There is no recoverable meeting to pause."_s);
    if (session->phase == Phase::paused)
        co_return;
    // `pausing` is let through so that a second call waits for the same stop instead of failing.
    if ((session->phase != Phase::recording && session->phase != Phase::pausing) || !session->segment)
        throw NativeIssue(u"Wait for meeting recording to finish preparing before pausing."_s);
    const std::weak_ptr<MeetingRecorder *> alive = m_alive;
    session->phase = Phase::pausing;
    // Held locally because a finish during the wait clears `session->segment`, and `stopError` is
    // read afterwards.
    const SegmentPtr segment = session->segment;
    const Join stopping = stopSegment(segment);
    std::exception_ptr failure;
    co_await *stopping;
    if (alive.expired())
        throw CancellationError();
    // A real stop error is preferred to the cancellation that a concurrent ending would give.
    if (*segment->stopError)
        failure = *segment->stopError;
    else if (!isCurrent(session))
        failure = std::make_exception_ptr(CancellationError());
    if (failure) {
        auto failing = failAndWait(session, failure, true);
        co_await failing;
    }
    // With two callers waiting, the first may set `paused` and a resume may begin before the
    // second wakes. The check keeps the second from overwriting `resuming`.
    if (session->segment == segment && session->phase == Phase::pausing)
        session->phase = Phase::paused;
}

QCoro::Task<> MeetingRecorder::resume()
{
    SessionPtr session = m_current;
    if (!session || session->phase != Phase::paused)
        throw NativeIssue(u"There is no paused meeting to resume."_s);
    // The timer looks only every 250 ms, so the limit can have passed without it having acted yet.
    // The finish is started but not awaited, and `stop` can still collect the recording.
    if (m_seams.now() - session->origin >= session->maximumDuration) {
        beginFinish(session, false);
        send(session, {MeetingRecordingEvent::Kind::limitReached, 0, AudioChannel::microphone, {}});
        throw NativeIssue(u"The meeting reached its recording limit."_s);
    }
    const std::weak_ptr<MeetingRecorder *> alive = m_alive;
    // Blocks a second `resume` and a `pause` while the permissions are checked.
    session->phase = Phase::resuming;
    std::exception_ptr permission;
    try {
        // No prompt on resume: a permission withdrawn during the pause leaves the meeting paused.
        const AllowPrompt never = [] { return false; };
        auto microphone = m_seams.microphonePermission(never);
        co_await microphone;
        if (alive.expired() || !isCurrent(session))
            throw CancellationError();
        m_seams.screenPermission(never);
        if (!isCurrent(session))
            throw CancellationError();
    } catch (...) {
        permission = std::current_exception();
    }
    if (permission) {
        // Returns to `paused` only if the meeting still exists, so the user can grant the
        // permission and try again.
        if (!alive.expired() && isCurrent(session))
            session->phase = Phase::paused;
        std::rethrow_exception(permission);
    }
    std::exception_ptr failure;
    try {
        // From here a failure ends the meeting instead of leaving it paused. The timer isn't armed
        // again, as it kept running through the pause.
        auto segmentStart = startSegment(session);
        co_await segmentStart;
        session->phase = Phase::recording;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (alive.expired())
            std::rethrow_exception(failure);
        auto failing = failAndWait(session, failure, true);
        co_await failing;
    }
}

QCoro::Task<MeetingRecording> MeetingRecorder::stop()
{
    std::shared_ptr<Outcome> outcome;
    // Works in any phase. Stopping before a source has started finishes as interrupted, and a
    // meeting that ended by itself hands over the outcome it already has.
    if (m_current)
        outcome = beginFinish(m_current, !m_current->started);
    else if (m_closing)
        outcome = m_closing->second;
    else
        throw NativeIssue(u"There is no recoverable meeting to stop."_s);
    auto result = resultOf(outcome);
    co_return co_await result;
}

QCoro::Task<> MeetingRecorder::cancel()
{
    // Raised even when no meeting is current, so that a start still waiting in `reserve` gives up.
    ++m_revision;
    std::shared_ptr<Outcome> outcome;
    if (m_current)
        outcome = beginFinish(m_current, true);
    else if (m_closing)
        outcome = m_closing->second;
    // Waits for the ending but ignores its error. The archive is finished as interrupted, not
    // deleted here.
    if (outcome)
        co_await *outcome->task;
}

} // namespace quenmar
