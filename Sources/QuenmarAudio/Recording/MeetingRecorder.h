#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarAudio/Recording/MeetingWriteQueue.h"
#include "QuenmarCore/Concurrency/Clock.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

struct MeetingRecordingEvent
{
    enum class Kind { level, failure, limitReached };
    Kind kind = Kind::level;
    double level = 0;                              // level: 0 to 1
    AudioChannel channel = AudioChannel::microphone; // level
    QString message;                               // failure: the error's description
};

// Records one recoverable meeting at a time into a crash-safe recording folder, from its own
// microphone and system audio or from the live capture through a sink. Every ending (stop,
// cancel, the limit, a failure) goes through one finish that drains the queued audio into the
// archive. Main thread only.
class MeetingRecorder
{
public:
    using AllowPrompt = std::function<bool()>;
    using EventHandler = std::function<void(const MeetingRecordingEvent &)>;
    // Thread-safe; callable from any thread at any time.
    using Sink = std::function<void(AudioPacket, AudioChannel)>;

    struct Seams
    {
        std::function<std::shared_ptr<MicrophoneCapturing>()> makeMicrophone;
        std::function<std::shared_ptr<SystemAudioCapturing>(double origin, SourceEvents events)> makeSystem;
        std::function<QCoro::Task<>(AllowPrompt)> microphonePermission;
        std::function<void(AllowPrompt)> screenPermission;
        // Host-clock seconds, the clock the sources stamp their buffers on.
        std::function<double()> now;
        MeetingArchiveIO io = MeetingArchiveIO::standard();
        // The duration timer sleeps on it.
        const Clock *clock = &Clock::continuous();

        // The permission checks of the capture and the continuous clock; the sources must be
        // given by the application.
        static Seams standard();
    };

    explicit MeetingRecorder(Seams seams = Seams::standard());
    ~MeetingRecorder();
    MeetingRecorder(const MeetingRecorder &) = delete;
    MeetingRecorder &operator=(const MeetingRecorder &) = delete;

    // Returns once both sources capture. `suppressNoise` is accepted; meetings never suppress it.
    QCoro::Task<> start(QString directory, QUuid id, MeetingTranscriptionProvider provider, QString localeIdentifier,
                        double maximumDurationSeconds, bool suppressNoise, std::optional<MeetingContinuation> continuation,
                        AllowPrompt allowPermissionPrompt, EventHandler onEvent);
    QCoro::Task<Sink> startExternal(QString directory, QUuid id, MeetingTranscriptionProvider provider, QString localeIdentifier,
                                    double maximumDurationSeconds, std::optional<MeetingContinuation> continuation,
                                    bool replacesLiveTurns, EventHandler onEvent);
    QCoro::Task<> pause();
    QCoro::Task<> resume();
    QCoro::Task<MeetingRecording> stop();
    QCoro::Task<> cancel();
    bool isPaused() const;

private:
    enum class Phase { starting, recording, pausing, paused, resuming };
    struct Segment;
    struct Session;
    struct Outcome;
    using SessionPtr = std::shared_ptr<Session>;
    using SegmentPtr = std::shared_ptr<Segment>;
    using Join = std::shared_ptr<QCoro::Task<>>;

    QCoro::Task<SessionPtr> reserve(QUuid id, double maximumDurationSeconds, EventHandler onEvent);
    QCoro::Task<> openArchive(SessionPtr session, QString directory, MeetingTranscriptionProvider provider, QString locale,
                              std::optional<MeetingContinuation> continuation, bool replacesLiveTurns);
    QCoro::Task<> startSegment(SessionPtr session);
    void armTimer(const SessionPtr &session);
    Join stopSegment(const SegmentPtr &segment);
    std::shared_ptr<Outcome> beginFinish(SessionPtr session, bool interrupted); // by value: it clears m_current
    QCoro::Task<> failAndWait(SessionPtr session, std::exception_ptr error, bool report);
    SourceEvents eventsFor(const SessionPtr &session, const SegmentPtr &segment, AudioChannel channel);
    bool isCurrent(const SessionPtr &session) const { return session && m_current == session; }
    void send(const SessionPtr &session, const MeetingRecordingEvent &event) const;

    // Tasks hold their session or outcome weakly where the session or outcome holds the task.
    static QCoro::Task<> writer(std::weak_ptr<MeetingRecorder *> recorder, std::weak_ptr<Session> session,
                                std::shared_ptr<MeetingWriteQueue> queue, MeetingArchive::Pointer archive, double maximumDuration);
    static QCoro::Task<> finishing(SessionPtr session, bool interrupted, double duration, Join stop, std::weak_ptr<Outcome> outcome);
    static QCoro::Task<MeetingRecording> resultOf(std::shared_ptr<Outcome> outcome);

    Seams m_seams;
    SessionPtr m_current;
    std::optional<std::pair<QUuid, std::shared_ptr<Outcome>>> m_closing;
    int m_revision = 0;
    // Work that outlives a suspension checks this before touching the recorder.
    std::shared_ptr<MeetingRecorder *> m_alive;
};

} // namespace quenmar
