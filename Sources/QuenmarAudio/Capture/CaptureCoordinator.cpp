/*
 * Runs one live capture at a time, either a dictation or a meeting of microphone and system audio,
 * and transcribes files apart from it. A start hands a Session to m_lifecycle; sources push
 * packets towards recogniser channels, whose events leave through m_relay under the session's id.
 * Other calls can run during a co_await, so code that waited checks that its session is still
 * current before it changes anything. A failed or cancelled capture is torn down by cleanUp.
 * On-device recognisers are prepared ahead and shared by locale through m_preparation and
 * m_warmOnDevice.
 */
#include "QuenmarAudio/Capture/CaptureCoordinator.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarAudio/AudioFileReader.h"
#include "QuenmarAudio/Capture/PulseAudioSources.h"
#include "QuenmarAudio/Channels/CloudSpeechChannel.h"
#include "QuenmarAudio/Channels/DictationSegments.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/CapturePermissions.h"

#include "QuenmarAudio/SpeechSetupIssue.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <algorithm>
#include <cmath>

namespace quenmar {

Q_LOGGING_CATEGORY(dictationLatencyLog, "quenmar.dictation-latency")

namespace {

// The speech package is missing or its model cannot be read.
SpeechSetupIssue onDeviceIssue()
{
    // Used by the availability checks and by the engine of OnDeviceSpeech::unavailable(), so both
    // report the same issue.
    return SpeechSetupIssue(SpeechSetupGap::speechPackage,
                            QStringLiteral("On-device speech recognition is not available on this computer. "
                                           "Choose Quenmar · online in Settings to use your account."));
}

// The audio a capture's recogniser may fall behind by: a busy computer reads later, never
// stops the user. Past this (minutes of 48 kHz audio in memory) the recording stops, and what
// was heard is kept.
constexpr double behindSeconds = 300;
// A second bound beside the seconds; the queue fails at whichever is reached first. Spread over
// 300 s this is about 218 packets a second, so packets shorter than roughly 4.6 ms reach the count
// before the duration.
constexpr qsizetype behindPackets = 65'536;

QString latency(Clock::Duration elapsed)
{
    // Fixed notation with three decimals: a quarter of a second reads "0.250 seconds".
    return QString::number(std::chrono::duration<double>(elapsed).count(), 'f', 3) + QStringLiteral(" seconds");
}

// The pointer is copied into the coroutine frame, so the awaited task lives as long as this wait
// even if the caller has let go of its own pointer.
QCoro::Task<> finishedTask(std::shared_ptr<QCoro::Task<>> task)
{
    co_await *task;
}

// Holding the pointer by value keeps the source alive until its stop has ended. A null one, as in
// a meeting that ends before its system source was made, completes at once.
QCoro::Task<> stopSystem(std::shared_ptr<SystemAudioCapturing> system)
{
    if (system)
        co_await system->stop();
}

// A file channel's finish, for as long as it keeps reading: it is stopped once its progress has
// stood still for the stall time. Every move of the progress is reported.
struct WatchedFinish
{
    // Tells the polling loop that the channel's finish has ended, whether well or with the failure
    // below.
    bool done = false;
    std::exception_ptr failure;
    // Separate from the caller's stop, because a stall must be able to end the finish as well.
    std::stop_source finishStop;
    std::stop_source wake; // the watcher's sleep, ended early by the finish
};

// Stores a failure instead of throwing it, so that finishWatched can first decide whether a stall
// or the channel's own error is to be reported.
QCoro::Task<> runWatchedFinish(std::shared_ptr<FileReadingChannel> channel, std::shared_ptr<WatchedFinish> watched)
{
    try {
        auto finishing = channel->finish(watched->finishStop.get_token());
        co_await finishing;
    } catch (...) {
        watched->failure = std::current_exception();
    }
    // Must come before the wake-up: the woken loop tests done at once, and finding it false it
    // would sleep again on a token that is already stopped.
    watched->done = true;
    watched->wake.request_stop();
}

// Runs the channel's finish and a polling loop side by side over one WatchedFinish. When several
// things went wrong, a stall is reported before the channel's failure, and that before the
// caller's stop.
QCoro::Task<> finishWatched(std::shared_ptr<FileReadingChannel> channel, FileProgressCallback onProgress,
                            std::stop_token stop, const Clock &clock)
{
    auto watched = std::make_shared<WatchedFinish>();
    // A stop from the caller ends both the channel's finish and the current sleep, so the loop
    // does not wait out its poll interval.
    std::stop_callback forward(stop, [watched] {
        watched->finishStop.request_stop();
        watched->wake.request_stop();
    });
    // A QCoro task starts running when it is called, so the finish is already under way while the
    // loop below polls; the co_await after the loop only collects it.
    auto finishing = runWatchedFinish(channel, watched);
    FileProgress last = channel->fileProgress();
    Clock::Instant movedAt = clock.now();
    bool stalled = false;
    const Clock::Duration poll = durationFromSeconds(FileTranscriptionRules::localProgressPollSeconds);
    const Clock::Duration stall = durationFromSeconds(FileTranscriptionRules::localStallSeconds);
    while (!watched->done && !stop.stop_requested()) {
        try {
            // The sleep ends with CancellationError when wake is triggered, and the loop condition
            // then finds out whether the finish or the caller did it.
            auto sleeping = clock.sleep(poll, watched->wake.get_token());
            co_await sleeping;
        } catch (const CancellationError &) {
            continue; // finished or stopped
        }
        const FileProgress now = channel->fileProgress();
        // Any change of doneSeconds counts as movement and restarts the stall time; only a value
        // that stays equal from poll to poll lets it run on.
        if (now.doneSeconds != last.doneSeconds) {
            last = now;
            movedAt = clock.now();
            if (onProgress)
                onProgress(now);
        } else if (clock.now() - movedAt >= stall) {
            stalled = true;
            watched->finishStop.request_stop();
            break;
        }
    }
    // Awaited on each way out of the loop, so the channel's finish is no longer running when the
    // caller goes on to cancel the channel.
    co_await finishing;
    // Tested first because the stall itself requested the stop: a cancellation stored in failure
    // would hide the real reason.
    if (stalled)
        throw NativeIssue(FileTranscriptionRules::stalledSentence());
    if (watched->failure)
        std::rethrow_exception(watched->failure);
    if (stop.stop_requested())
        throw CancellationError();
}

// A file's private gate: transcripts pass until the call ends.
struct FileRelay
{
    EventRelay relay;
    // The same id has to be given to begin, emit and end. It is new for each file, so transcripts
    // of two files cannot be mixed up.
    QUuid id = QUuid::createUuid();
};

// The callbacks own the relay together with the transcribing call, so an event that a channel
// sends late still finds a living relay.
ChannelEvents fileEvents(const std::shared_ptr<FileRelay> &relay)
{
    return {std::make_shared<AudioPacketQueue>(behindSeconds, behindPackets),
            [relay](const SpeechEvent &event) { relay->relay.emit(event, relay->id); },
            [relay](std::exception_ptr error) { relay->relay.emit(SpeechFailure{describeFailure(error)}, relay->id); }};
}

} // namespace

QString describeFailure(std::exception_ptr error)
{
    // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must not be
    // null. An exception that is not one of our own Errors, such as std::bad_alloc, gets the
    // general sentence instead of its technical text.
    try {
        std::rethrow_exception(error);
    } catch (const Error &e) {
        return e.localizedDescription();
    } catch (...) {
        return QStringLiteral("The recording stopped because of an unexpected error.");
    }
}

OnDeviceSpeech OnDeviceSpeech::unavailable()
{
    OnDeviceSpeech engine;
    engine.available = [] { return false; };
    engine.supportedLocales = [] { return QStringList(); };
    // The unreachable co_return is what makes this lambda a coroutine. The issue is therefore
    // stored in the task and thrown when it is awaited, as with a real engine, and not at the
    // call. The two lambdas below work the same way.
    engine.prepare = [](QString, bool, std::stop_token) -> QCoro::Task<QString> {
        throw onDeviceIssue();
        co_return QString();
    };
    engine.warm = [](QString, std::stop_token) -> QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>> {
        throw onDeviceIssue();
        co_return {};
    };
    engine.makeChannel = [](QString, AudioChannel, ChannelEvents,
                            std::stop_token) -> QCoro::Task<std::shared_ptr<FileReadingChannel>> {
        throw onDeviceIssue();
        co_return {};
    };
    return engine;
}

// Binds the capture to the real devices, permissions and clocks, while the recognisers come from
// the caller. An awakeClock that stays null is filled in by the constructor.
CaptureCoordinator::Seams CaptureCoordinator::Seams::system(CloudChannelFactory makeCloud, SegmentsFactory makeSegments,
                                                           OnDeviceSpeech onDevice)
{
    Seams seams;
    seams.makeMicrophone = [] { return std::make_shared<PulseAudioMicrophone>(); };
    seams.makeSystem = [](double origin, SourceEvents events) {
        return std::make_shared<PulseAudioSystemAudio>(origin, std::move(events));
    };
    seams.makeCloud = std::move(makeCloud);
    seams.makeSegments = std::move(makeSegments);
    seams.requestMicrophone = [](AllowPrompt allow) { return CapturePermissions::requireMicrophone(std::move(allow)); };
    seams.checkScreen = [](const AllowPrompt &allow) { CapturePermissions::checkScreen(allow); };
    seams.onDevice = std::move(onDevice);
    // Only reads the present status. prepare() can thus configure the microphone ahead of a
    // recording without making the user answer a permission request.
    seams.canPrepareMicrophone = [] {
        return CapturePermissions::microphoneStatus() == MicrophoneAuthorization::authorized;
    };
    seams.uptime = [] {
        return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
    };
    seams.hostTime = hostClockSeconds;
    seams.clock = &Clock::continuous();
    return seams;
}

// Completes the overload above with the concrete recognisers: the cloud channel, the segmented
// cloud dictation, and PocketSphinx reading its model from the given folder.
CaptureCoordinator::Seams CaptureCoordinator::Seams::system(QString modelFolder)
{
    return system(
        [](CloudSpeechOptions options, AudioChannel channel, ChannelEvents events) -> std::shared_ptr<CloudCaptureChannel> {
            return std::make_shared<CloudSpeechChannel>(std::move(options), channel, std::move(events));
        },
        [](SegmentedDictation::Setup setup) -> std::shared_ptr<SegmentedDictation> {
            return std::make_shared<DictationSegments>(std::move(setup));
        },
        pocketSphinxSpeech(std::move(modelFolder)));
}

// What one capture owns. m_lifecycle holds it while it is current, but coroutines working on it
// hold it too, so a Session can outlive its turn; having a pointer to one does not mean that its
// capture still runs.
struct CaptureCoordinator::Session
{
    Session(CaptureMode captureMode, bool noiseSuppression)
        : mode(captureMode)
        , suppressNoise(noiseSuppression)
    {}

    const QUuid id = QUuid::createUuid();
    const CaptureMode mode;
    const bool suppressNoise;
    // Used for meetings only. It goes from recording through pausing to paused, then through
    // resuming back to recording; a resume that fails but stops its sources returns to paused.
    MeetingPhase meetingPhase = MeetingPhase::recording;
    // Set when a meeting's sources first start and kept over pauses, so that resumed sources count
    // from the same origin.
    std::optional<double> origin;
    // Both fences are replaced at each start of the sources. Callbacks of an earlier run keep
    // their own closed fence and cannot deliver into the new run.
    std::shared_ptr<CaptureFence> microphoneFence;
    std::shared_ptr<CaptureFence> systemFence;
    // The stop of the present run of sources, null until one has begun. Overlapping callers wait
    // for this one task.
    std::shared_ptr<QCoro::Task<>> sourceStopTask;
    // In a meeting the microphone's channel is at index 0 and the system's at 1, which
    // startMeetingSources relies on. In a cloud dictation the segments add their channels here so
    // that cleanUp can cancel them.
    std::vector<std::shared_ptr<RecognizingChannel>> channels;
    std::shared_ptr<MicrophoneCapturing> microphone;
    std::shared_ptr<SystemAudioCapturing> system;
    // Set once the sources run. A stop() before that has nothing worth finishing and becomes a
    // cancel.
    bool started = false;
    // Set by stop() and never cleared. A pause or resume that finds it set leaves the session to
    // the stop.
    bool stopping = false;
    // Takes a dictation's audio from the first packet on, even while the recogniser is still being
    // opened.
    std::shared_ptr<AudioPacketQueue> dictationInput;
    // Present only in a cloud dictation, and only after recognise() has made it.
    std::shared_ptr<SegmentedDictation> segments;
    AudioSink audioSink;
    TaskHandle recognitionTask;
    // Tells stop() whether there is a recognition task to wait for; a meeting has none.
    bool hasRecognitionTask = false;
    // Set when a dictation takes the warmed recogniser, so that a successful stop() warms another
    // for the same locale.
    std::optional<QString> localeToWarm;
};

// Completes the seams so that later code can call them without testing for null. The clean-up
// handed to m_lifecycle gets the session alone and captures nothing of the coordinator.
CaptureCoordinator::CaptureCoordinator(Seams seams)
    : m_seams(std::move(seams))
    , m_lifecycle([](SessionPtr session) { return cleanUp(std::move(session)); })
{
    // A missing available function marks an engine that was not set at all, so the whole engine is
    // replaced, not just this one function.
    if (!m_seams.onDevice.available)
        m_seams.onDevice = OnDeviceSpeech::unavailable();
    // Without the cloud recognisers a cloud capture fails with a sentence, not a crash.
    if (!m_seams.makeCloud)
        m_seams.makeCloud = [](CloudSpeechOptions, AudioChannel, ChannelEvents) -> std::shared_ptr<CloudCaptureChannel> {
            throw NativeIssue(QStringLiteral("Online transcription is not available in this build."));
        };
    if (!m_seams.makeSegments)
        m_seams.makeSegments = [](SegmentedDictation::Setup) -> std::shared_ptr<SegmentedDictation> {
            throw NativeIssue(QStringLiteral("Online transcription is not available in this build."));
        };
    if (!m_seams.clock)
        m_seams.clock = &Clock::continuous();
    if (!m_seams.awakeClock)
        m_seams.awakeClock = &Clock::uptime();
}

// Neither stops nor cancels a capture: the owner ends it first.
CaptureCoordinator::~CaptureCoordinator() = default;

QStringList CaptureCoordinator::supportedLocales(const OnDeviceSpeech &engine)
{
    // The function itself is tested as well, because an engine passed in here need not have gone
    // through the constructor that fills the gaps.
    if (!engine.available || !engine.available())
        return {};
    QStringList locales = engine.supportedLocales();
    std::sort(locales.begin(), locales.end());
    return locales;
}

bool CaptureCoordinator::isCurrent(const SessionPtr &session) const
{
    // Compares the objects themselves, so an ended session that a coroutine still holds is not
    // mistaken for the one that followed it.
    const auto &current = m_lifecycle.current();
    return current && current->resource.get() == session.get();
}

// Called after waits, during which a cancel or a failure may have ended the session. Both that and
// a stop request are reported as CancellationError.
void CaptureCoordinator::checkCurrent(const SessionPtr &session, std::stop_token stop) const
{
    if (!isCurrent(session) || stop.stop_requested())
        throw CancellationError();
}

// One microphone is made at first use and kept for later captures, so what prepare() configured is
// there at the next start. Sessions share the ownership through m_microphone.
MicrophoneCapturing &CaptureCoordinator::microphone()
{
    if (!m_microphone)
        m_microphone = m_seams.makeMicrophone();
    return *m_microphone;
}

// Moves work from any thread to the application object's thread through its event loop. Callers
// must not expect it to have run on return.
void CaptureCoordinator::post(std::function<void()> work) const
{
    std::weak_ptr<char> alive = m_alive;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [alive, work = std::move(work)]() noexcept {
            // Tested when the work runs and not when it is posted, since the coordinator may be
            // destroyed while the work is waiting in the event loop.
            if (alive.expired())
                return;
            try {
                work();
            } catch (...) {
                // The lambda is noexcept, so an exception that got past this point would terminate
                // the program.
                logEscapedFailure("a capture report");
            }
        },
        Qt::QueuedConnection);
}

void CaptureCoordinator::routeFailure(QUuid session, std::exception_ptr error)
{
    // When m_lifecycle refuses the failure for this id, nothing is reported, so a late error from
    // an ended session does not disturb the capture that followed it.
    if (!m_lifecycle.fail(session))
        return;
    // The failure has to be sent before the relay is ended, because ending it closes delivery for
    // this session.
    m_relay.emit(SpeechFailure{describeFailure(error)}, session);
    m_relay.end(session);
}

ChannelEvents CaptureCoordinator::channelEvents(QUuid session, std::shared_ptr<AudioPacketQueue> input)
{
    // A channel may still call back after the coordinator is gone, so both callbacks test alive
    // before they touch a member. They run directly on the thread that calls them, unlike the
    // source callbacks, which go through post().
    std::weak_ptr<char> alive = m_alive;
    return {std::move(input),
            [this, alive, session](const SpeechEvent &event) {
                if (!alive.expired())
                    m_relay.emit(event, session);
            },
            [this, alive, session](std::exception_ptr error) {
                if (!alive.expired())
                    routeFailure(session, error);
            }};
}

QCoro::Task<> CaptureCoordinator::start(CaptureMode mode, QString localeIdentifier, bool suppressNoise,
                                        AllowPrompt allowPermissionPrompt, std::optional<CloudSpeechOptions> cloud,
                                        AudioSink audioSink, EventRelay::Callback onEvent, std::stop_token stop)
{
    // This and the engine checks below come before a session exists, so a refused start leaves
    // nothing to clean up.
    if (m_lifecycle.current())
        throw NativeIssue(QStringLiteral("A recording is already active."));
    if (cloud)
        cloud->validate();
    else if (!m_seams.makeOnDevice && !m_seams.onDevice.available())
        throw onDeviceIssue();

    auto session = std::make_shared<Session>(mode, suppressNoise);
    session->audioSink = std::move(audioSink);
    std::exception_ptr failure;
    try {
        // The session is registered before the first wait, so that a cancel() arriving during the
        // permission request finds it and ends it.
        co_await m_lifecycle.begin(session->id, session);
        checkCurrent(session, stop);
        m_relay.begin(session->id, std::move(onEvent));
        co_await m_seams.requestMicrophone(allowPermissionPrompt);
        checkCurrent(session, stop);
        // A dictation start returns as soon as the microphone runs, with the recogniser opening in
        // the background. A meeting start returns only once both channels and both sources have
        // started.
        if (mode == CaptureMode::dictation) {
            startDictation(session, localeIdentifier, cloud, stop);
            co_return;
        }
        co_await startMeeting(session, localeIdentifier, cloud, allowPermissionPrompt, stop);
        co_return;
    } catch (...) {
        // Kept for use after the handler, because co_await is not allowed inside a catch block.
        // The other coroutines here store their failures for the same reason.
        failure = std::current_exception();
    }
    // If the session is still current, this call has to tear it down; otherwise somebody else has
    // ended it and only the clean-up is awaited. Either way the caller sees the error after the
    // clean-up, and may start again.
    if (isCurrent(session))
        co_await cancel();
    else
        co_await m_lifecycle.waitUntilClean();
    std::rethrow_exception(failure);
}

// Starts the microphone first and the recogniser second. What is said while the recogniser opens
// waits in the queue, so the first words are not lost.
void CaptureCoordinator::startDictation(const SessionPtr &session, const QString &locale,
                                        const std::optional<CloudSpeechOptions> &cloud, std::stop_token stop)
{
    auto queue = std::make_shared<AudioPacketQueue>(behindSeconds, behindPackets);
    session->dictationInput = queue;
    MicrophoneCapturing &source = microphone();
    session->microphone = m_microphone;
    const Clock::Instant began = m_seams.clock->now();
    const double origin = m_seams.hostTime();

    const QUuid id = session->id;
    std::weak_ptr<Session> weak = session;
    SourceEvents events;
    // Runs on the source's thread. It holds the queue itself and not the session, and the packet
    // is copied into the queue because the sink still needs it afterwards.
    events.receive = [this, id, queue, sink = session->audioSink](AudioPacket packet) {
        try {
            queue->offer(packet, packet.durationSeconds());
        } catch (const AudioQueueError &refused) {
            // The queue is closed by finish() or fail(), and a packet arriving after that is
            // expected. An overflow, for example a packet that would bring the waiting audio above
            // 300 s, goes on to fail the capture.
            if (refused.kind() == AudioQueueError::Kind::closed)
                return; // the dictation is ending
            // Posted because routeFailure changes the lifecycle and the relay, which must not
            // happen on the source's thread.
            post([this, id, error = std::current_exception()] { routeFailure(id, error); });
            return;
        } catch (...) {
            post([this, id, error = std::current_exception()] { routeFailure(id, error); });
            return;
        }
        // Reached only for packets the queue accepted, so the sink never holds audio that the
        // recogniser was not offered.
        if (sink)
            sink(packet, AudioChannel::microphone);
    };
    events.level = [this, id, weak](double level) {
        // The weak pointer keeps a waiting level report from prolonging an ended session. Levels
        // that arrive before the segments exist, or in an on-device dictation, are relayed without
        // marking anything.
        post([this, id, weak, level] {
            if (auto live = weak.lock(); live && live->segments && std::isfinite(level) && level >= 0.0125)
                live->segments->markLoud();
            m_relay.emit(SpeechLevel{level, AudioChannel::microphone}, id);
        });
    };
    events.failure = [this, id](std::exception_ptr error) { post([this, id, error] { routeFailure(id, error); }); };

    source.prepare(session->suppressNoise);
    source.start(origin, std::move(events));
    checkCurrent(session, stop);
    session->started = true;
    qCInfo(dictationLatencyLog).noquote() << QStringLiteral("Microphone startup: ") + latency(m_seams.clock->now() - began);
    session->hasRecognitionTask = true;
    // Captures the session weakly because the session owns this task handle; a strong pointer
    // would tie the two into a cycle that is never freed.
    session->recognitionTask = TaskHandle([this, weak, locale, cloud](std::stop_token token) -> QCoro::Task<> {
        co_await recognise(weak, locale, cloud, token);
    });
}

QCoro::Task<> CaptureCoordinator::recognise(std::weak_ptr<Session> weak, QString locale,
                                            std::optional<CloudSpeechOptions> cloud, std::stop_token stop)
{
    // From here this frame keeps the session alive, until the recogniser runs or has failed.
    SessionPtr session = weak.lock();
    if (!session)
        co_return;
    const QUuid id = session->id;
    std::weak_ptr<char> alive = m_alive;
    const Clock::Instant began = m_seams.clock->now();
    std::exception_ptr failure;
    try {
        checkCurrent(session, stop);
        if (!cloud) {
            ChannelEvents events = channelEvents(id, session->dictationInput);
            std::shared_ptr<RecognizingChannel> channel;
            if (m_seams.makeOnDevice) {
                channel = co_await m_seams.makeOnDevice(locale, events, stop);
            } else {
                // Joins a warm-up of this locale that is running or ready, or starts one. The
                // local copy stays valid after the entry is cleared, while the next dictation gets
                // a recogniser of its own.
                auto warm = warmOnDeviceTask(locale, false);
                m_warmOnDevice.reset(); // this dictation takes the recogniser
                session->localeToWarm = locale;
                std::shared_ptr<PreparedOnDeviceSpeech> prepared = co_await valueOf(warm);
                channel = prepared->makeChannel(AudioChannel::microphone, events);
            }
            // The channel is not in session->channels yet, so a clean-up that ran during the wait
            // could not see it and it has to be cancelled here.
            if (!isCurrent(session) || stop.stop_requested()) {
                co_await channel->cancel();
                throw CancellationError();
            }
            // Listed before it starts, so that a clean-up reaches a running channel.
            session->channels.push_back(channel);
            checkCurrent(session, stop);
            channel->start();
        } else {
            SegmentedDictation::Setup setup;
            setup.makeChannel = [this, options = *cloud](ChannelEvents events) {
                return m_seams.makeCloud(options, AudioChannel::microphone, std::move(events));
            };
            // Each segment opens a channel of its own, and listing it here lets cleanUp cancel it.
            // The pointer is weak because the session owns the segments that keep this function.
            setup.registerChannel = [weak](std::shared_ptr<RecognizingChannel> channel) {
                if (auto live = weak.lock())
                    live->channels.push_back(std::move(channel));
            };
            // Only the two callbacks are wanted from this set, so it gets no queue; the
            // dictation's audio is handed over in run().
            ChannelEvents events = channelEvents(id, nullptr);
            setup.emit = events.event;
            setup.fail = events.failure;
            setup.now = m_seams.uptime;
            // The handlers are read when they fire, so one set after the start still applies.
            setup.limit = [this, alive] {
                if (!alive.expired() && m_recordingLimit)
                    m_recordingLimit();
            };
            setup.interrupted = [this, alive] {
                if (!alive.expired() && m_segmentInterrupted)
                    m_segmentInterrupted();
            };
            session->segments = m_seams.makeSegments(std::move(setup));
            auto segments = session->segments;
            // The first channel has to be open before run() starts to read. Until then the
            // recorded audio stays in dictationInput.
            co_await segments->openFirst(stop);
            checkCurrent(session, stop);
            segments->run(session->dictationInput);
        }
        qCInfo(dictationLatencyLog).noquote()
            << QStringLiteral("Recognizer startup after capture: ") + latency(m_seams.clock->now() - began);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The coordinator may have been destroyed during one of the waits; then there is nobody left
    // to report to.
    if (!alive.expired())
        routeFailure(id, failure);
    // Thrown again so that the recognition task itself ends as failed, besides the report to the
    // user.
    std::rethrow_exception(failure);
}

// Works in the opposite order to a dictation: both recognisers are started first and the sources
// last, so no audio is captured before there is a channel to take it.
QCoro::Task<> CaptureCoordinator::startMeeting(SessionPtr session, QString locale,
                                               std::optional<CloudSpeechOptions> cloud, AllowPrompt allowPrompt,
                                               std::stop_token stop)
{
    m_seams.checkScreen(allowPrompt);
    QString resolved;
    // Resolved once and used for both channels, so the two sides of the meeting have the same
    // language.
    if (!cloud)
        resolved = co_await preparedLocale(locale, false);
    checkCurrent(session, stop);
    // This order decides the channels' positions: microphone 0, system 1.
    for (AudioChannel tag : {AudioChannel::microphone, AudioChannel::system}) {
        ChannelEvents events =
            channelEvents(session->id, std::make_shared<AudioPacketQueue>(behindSeconds, behindPackets));
        if (cloud) {
            std::shared_ptr<CloudCaptureChannel> channel = m_seams.makeCloud(*cloud, tag, std::move(events));
            // Listed before connect(), so that a cancel during the connection wait reaches it. The
            // on-device channel below exists only after its wait and is listed then.
            session->channels.push_back(channel);
            if (stop.stop_requested())
                throw CancellationError();
            co_await channel->connect(stop);
            checkCurrent(session, stop);
            channel->start();
        } else {
            // start() lets a set makeOnDevice pass without asking the engine, but a meeting uses
            // only onDevice, so the question is asked here.
            if (!m_seams.onDevice.available())
                throw onDeviceIssue();
            std::shared_ptr<FileReadingChannel> channel =
                co_await m_seams.onDevice.makeChannel(resolved, tag, std::move(events), stop);
            // A session that ended during the wait has been cleaned up without this channel, so it
            // is cancelled by hand.
            if (!isCurrent(session)) {
                co_await channel->cancel();
                throw CancellationError();
            }
            session->channels.push_back(channel);
            checkCurrent(session, stop);
            channel->start();
        }
    }
    co_await startMeetingSources(session, stop);
    checkCurrent(session, stop);
    session->started = true;
}

// Ties one source's callbacks to one fence. Once that fence is closed, packets, levels and
// failures from this run of the source no longer have any effect.
SourceEvents CaptureCoordinator::meetingEvents(const SessionPtr &session, AudioChannel tag,
                                               std::shared_ptr<RecognizingChannel> channel,
                                               std::shared_ptr<CaptureFence> fence)
{
    const QUuid id = session->id;
    SourceEvents events;
    events.receive = [fence, channel, tag, sink = session->audioSink](AudioPacket packet) {
        // Both calls under the lock: nothing passes once the fence is closed.
        fence->deliver([&] {
            channel->receive(packet);
            if (sink)
                sink(packet, tag);
        });
    };
    events.level = [this, id, fence, tag](double level) {
        // The fence is tested when the posted work runs, so a level measured just before a pause
        // does not appear after it.
        post([this, id, fence, tag, level] {
            if (fence->isOpen())
                m_relay.emit(SpeechLevel{level, tag}, id);
        });
    };
    events.failure = [this, id, fence](std::exception_ptr error) {
        // An error that a source raises while it is being shut down finds the fence closed and
        // does not fail the capture.
        post([this, id, fence, error] {
            if (fence->isOpen())
                routeFailure(id, error);
        });
    };
    return events;
}

// Serves both the first start and a resume. The system source goes first because its start has to
// be waited for; the microphone follows without another wait.
QCoro::Task<> CaptureCoordinator::startMeetingSources(SessionPtr session, std::stop_token stop)
{
    if (!isCurrent(session) || stop.stop_requested() || session->stopping || session->channels.size() != 2)
        throw CancellationError();
    // Only the first run sets the origin; after a pause the sources are given the same one again.
    if (!session->origin)
        session->origin = m_seams.hostTime();
    // The stop of the previous run must be forgotten, or the next stopMeetingSources would wait
    // for that old task and leave the new sources running.
    session->sourceStopTask.reset();
    session->microphoneFence = std::make_shared<CaptureFence>();
    session->systemFence = std::make_shared<CaptureFence>();
    MicrophoneCapturing &source = microphone();
    session->microphone = m_microphone;
    // Stored in the session before it is started, so that a stop during the wait below can reach
    // it.
    session->system = m_seams.makeSystem(
        *session->origin, meetingEvents(session, AudioChannel::system, session->channels[1], session->systemFence));
    auto system = session->system;
    // Named first: GCC 12 destroys a capturing lambda of a co_await operand twice.
    auto starting = withAudioDeadline(
        15.0, [system](std::stop_token token) { return system->start(token); }, stop, *m_seams.clock);
    co_await starting;
    // A pause, stop or cancel may have closed the fence while the system source was starting.
    // Starting the microphone after that would leave it running, as its stop has already passed.
    if (!isCurrent(session) || stop.stop_requested() || session->stopping || !session->systemFence->isOpen())
        throw CancellationError();
    // A meeting's microphone is never noise-suppressed: the other side's voices must stay.
    source.prepare(false);
    source.start(*session->origin,
                 meetingEvents(session, AudioChannel::microphone, session->channels[0], session->microphoneFence));
}

QCoro::Task<> CaptureCoordinator::stopMeetingSources(SessionPtr session)
{
    // The fences close before the first wait, so delivery has ended even if a source is slow to
    // stop or fails to.
    if (session->microphoneFence)
        session->microphoneFence->close();
    if (session->systemFence)
        session->systemFence->close();
    // A second caller waits for the stop that is already running. The local pointer keeps that
    // task alive if a new start of the sources resets the field meanwhile.
    if (auto running = session->sourceStopTask) {
        co_await *running;
        co_return;
    }
    if (session->microphone)
        session->microphone->stop();
    // One stop of the system source, shared by a pause, a stop and a clean-up that overlap.
    session->sourceStopTask = std::make_shared<QCoro::Task<>>(stopSystem(session->system));
    auto running = session->sourceStopTask;
    // A system source that cannot be stopped throws from here. pauseMeeting and resumeMeeting then
    // fail the capture, while cleanUp carries on.
    co_await *running;
}

// Ends a capture so that its last words still arrive: first the sources stop, then the input ends,
// then the recognisers finish, and only then does delivery close. If a step fails, the capture is
// cancelled and the error thrown.
QCoro::Task<> CaptureCoordinator::stop(std::stop_token stop)
{
    const auto &current = m_lifecycle.current();
    if (!current) {
        // With no current capture there may still be a clean-up running; waiting for it lets a
        // start follow directly.
        co_await m_lifecycle.waitUntilClean();
        co_return;
    }
    // This copy is what the code uses after a wait, since current refers to lifecycle state that
    // may have changed by then.
    SessionPtr session = current->resource;
    if (!session->started) {
        co_await cancel();
        co_return;
    }
    if (session->stopping)
        throw NativeIssue(QStringLiteral("The recording is already finishing."));
    // Set before the first wait, so that a second stop is refused and an overlapping pause or
    // resume steps back.
    session->stopping = true;
    const Clock::Instant began = m_seams.clock->now();
    std::exception_ptr failure;
    try {
        if (session->mode == CaptureMode::meeting) {
            co_await stopMeetingSources(session);
        } else {
            session->microphone->stop();
            if (auto system = session->system)
                co_await system->stop();
        }
        // finish() leaves the queued packets to be read and then ends the stream, whereas cleanUp
        // uses fail(), which discards them.
        if (session->dictationInput)
            session->dictationInput->finish();
        // A short dictation can be stopped before its recogniser is open. The stop waits up to 30
        // s for the opening, so that the queued audio is still transcribed.
        if (session->hasRecognitionTask) {
            auto finished = std::make_shared<QCoro::Task<>>(session->recognitionTask.finished());
            auto recognised = withAudioDeadline(
                30.0, [finished](std::stop_token) { return finishedTask(finished); }, stop, *m_seams.clock);
            co_await recognised;
        }
        // If the recogniser failed to open, its failure has ended the session, and the stop must
        // not go on as if there were something to finish.
        checkCurrent(session, stop);
        if (auto segments = session->segments) {
            // Queued audio has to reach the segments before the last channel is told that its
            // input has ended. The current channel is asked for after both waits, so that it is
            // the one in use by then.
            co_await segments->drain(stop);
            checkCurrent(session, stop);
            co_await segments->awaitSuperseded(stop);
            if (auto channel = segments->currentChannel()) {
                channel->endInput();
                co_await channel->finish(stop);
            }
            // A cancel during those waits has cleaned up already: the stop must not report success.
            checkCurrent(session, stop);
        } else {
            // Both channels are told of the end before either is awaited, so the second can work
            // on its remaining audio during the first one's wait.
            const auto channels = session->channels;
            for (const auto &channel : channels)
                channel->endInput();
            for (const auto &channel : channels) {
                co_await channel->finish(stop);
                checkCurrent(session, stop);
            }
        }
        if (session->dictationInput)
            qCInfo(dictationLatencyLog).noquote()
                << QStringLiteral("Recognition finish: ") + latency(m_seams.clock->now() - began);
        // Delivery closes only after the channels have finished, because their last transcripts
        // come through this relay.
        m_relay.end(session->id);
        m_lifecycle.complete(session->id);
        // The dictation used up the warmed recogniser, so another is prepared for the next one. It
        // is not awaited, and its failure does not make this stop fail.
        if (session->localeToWarm)
            warmOnDeviceTask(*session->localeToWarm, false);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isCurrent(session))
        co_await cancel();
    else
        co_await m_lifecycle.waitUntilClean();
    std::rethrow_exception(failure);
}

QCoro::Task<> CaptureCoordinator::cancel()
{
    // Delivery ends before the first suspension: nothing of this capture arrives after this line.
    std::optional<QUuid> id;
    // The id is copied out because the session may no longer be current after the calls below.
    if (const auto &current = m_lifecycle.current())
        id = current->id;
    if (id)
        m_relay.end(*id);
    m_lifecycle.raiseRevision();
    // The relay has already ended, so the result is not needed, and a deliberate cancel sends the
    // user no SpeechFailure.
    if (id)
        m_lifecycle.fail(*id);
    co_await m_lifecycle.waitUntilClean();
}

// Releases a session that failed or was cancelled. It works on the session alone, so it needs
// nothing from the coordinator, and it gives its stop signals before waiting for the channels.
QCoro::Task<> CaptureCoordinator::cleanUp(SessionPtr session)
{
    session->recognitionTask.cancel();
    if (session->segments)
        session->segments->cancel();
    if (session->mode == CaptureMode::meeting) {
        try {
            co_await stopMeetingSources(session);
        } catch (...) {
            // The fences are closed; a source that does not confirm its stop delivers nothing.
        }
    } else if (session->microphone) {
        session->microphone->stop();
    }
    // Wakes a reader that waits for audio with CancellationError and discards what is queued; the
    // packets are no longer wanted.
    if (session->dictationInput)
        session->dictationInput->fail(CancellationError());
    // Iterates over a copy, because a segment may still register a channel during these waits, and
    // adding to the vector would invalidate the loop.
    const auto channels = session->channels;
    for (const auto &channel : channels)
        co_await channel->cancel();
}

// Stops only the sources; the channels stay open with what they have heard, and resumeMeeting
// connects new sources to them.
QCoro::Task<> CaptureCoordinator::pauseMeeting(std::stop_token stop)
{
    const auto &current = m_lifecycle.current();
    if (!current || current->resource->mode != CaptureMode::meeting || !current->resource->started
        || current->resource->stopping || current->resource->meetingPhase != MeetingPhase::recording)
        throw NativeIssue(QStringLiteral("Only a recording live meeting can be paused."));
    SessionPtr session = current->resource;
    // Set before the wait, so that a second pause or a resume is refused while the sources are
    // stopping.
    session->meetingPhase = MeetingPhase::pausing;
    std::exception_ptr failure;
    try {
        co_await stopMeetingSources(session);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        // A session that was ended, stopped or asked to stop during the wait must not be marked as
        // paused, so the pause ends as cancelled although the sources did stop.
        if (isCurrent(session) && !stop.stop_requested() && !session->stopping) {
            session->meetingPhase = MeetingPhase::paused;
            co_return;
        }
        failure = std::make_exception_ptr(CancellationError());
    }
    // After a failed pause it is not known whether the system source still runs, so the whole
    // capture fails. If a stop() has taken over, the ending is left to it.
    if (isCurrent(session) && !session->stopping) {
        routeFailure(session->id, failure);
        co_await m_lifecycle.waitUntilClean();
    }
    std::rethrow_exception(failure);
}

// Works in two stages. A refused permission returns to paused with nothing started; a source that
// fails to start has its run stopped first, and the meeting fails only if that stop fails too.
QCoro::Task<> CaptureCoordinator::resumeMeeting(AllowPrompt allowPermissionPrompt, std::stop_token stop)
{
    const auto &current = m_lifecycle.current();
    if (!current || current->resource->mode != CaptureMode::meeting || current->resource->stopping
        || current->resource->meetingPhase != MeetingPhase::paused)
        throw NativeIssue(QStringLiteral("Pause the live meeting before resuming it."));
    SessionPtr session = current->resource;
    session->meetingPhase = MeetingPhase::resuming;
    // False once a stop, cancel or failure has taken the session over; from then on the phase must
    // not be written here.
    const auto ours = [&] { return isCurrent(session) && !session->stopping; };

    std::exception_ptr failure;
    try {
        // Asked again at each resume, since a permission can be withdrawn while the meeting is
        // paused.
        co_await m_seams.requestMicrophone(allowPermissionPrompt);
        if (!ours() || stop.stop_requested())
            throw CancellationError();
        m_seams.checkScreen(allowPermissionPrompt);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (ours())
            session->meetingPhase = MeetingPhase::paused;
        std::rethrow_exception(failure);
    }

    try {
        co_await startMeetingSources(session, stop);
        if (ours() && !stop.stop_requested()) {
            session->meetingPhase = MeetingPhase::recording;
            co_return;
        }
        throw CancellationError();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!ours())
        std::rethrow_exception(failure); // the stop or clean-up that took over ends the sources
    std::exception_ptr stopFailure;
    try {
        // The system source may be running although the microphone failed to start, so both are
        // stopped before the meeting counts as paused again.
        co_await stopMeetingSources(session);
    } catch (...) {
        stopFailure = std::current_exception();
    }
    if (!stopFailure) {
        // Back to paused, so that the user can try to resume again; the error thrown is the one
        // that stopped the start.
        if (ours())
            session->meetingPhase = MeetingPhase::paused;
        std::rethrow_exception(failure);
    }
    // Sources that cannot be stopped leave no reliable paused state, so the capture ends, and the
    // stop's error is thrown in place of the first one.
    routeFailure(session->id, stopFailure);
    co_await m_lifecycle.waitUntilClean();
    std::rethrow_exception(stopFailure);
}

bool CaptureCoordinator::isMeetingPaused() const
{
    const auto &current = m_lifecycle.current();
    // Pausing counts as paused because delivery ends as soon as it begins; resuming does not
    // count.
    return current && current->resource->mode == CaptureMode::meeting
           && (current->resource->meetingPhase == MeetingPhase::pausing
               || current->resource->meetingPhase == MeetingPhase::paused);
}

std::optional<double> CaptureCoordinator::liveSegmentStart() const
{
    const auto &current = m_lifecycle.current();
    // A meeting, an on-device dictation and a cloud dictation whose segments are not made yet give
    // no value.
    if (!current || !current->resource->segments)
        return std::nullopt;
    return current->resource->segments->liveStart();
}

void CaptureCoordinator::setRecordingLimitHandler(std::function<void()> handler)
{
    // An empty function removes the handler, since it is tested before each call.
    m_recordingLimit = std::move(handler);
}

void CaptureCoordinator::setSegmentInterruptedHandler(std::function<void()> handler)
{
    m_segmentInterrupted = std::move(handler);
}

QCoro::Task<> CaptureCoordinator::prepare(QString localeIdentifier, bool allowDownload, bool,
                                          std::optional<CloudSpeechOptions> cloud, std::stop_token)
{
    // The wait comes before the test, so that a capture which is just being cleaned up does not
    // make the preparation fail.
    co_await m_lifecycle.waitUntilClean();
    if (m_lifecycle.current())
        throw NativeIssue(QStringLiteral("Stop recording before preparing another language."));
    if (cloud)
        cloud->validate();
    else if (!m_seams.makeOnDevice && !m_seams.onDevice.available())
        throw onDeviceIssue();
    // Plain whatever the choice: a noise-suppressed capture configures itself at its start.
    if (m_seams.canPrepareMicrophone())
        microphone().prepare(false);
    if (!cloud) {
        // Awaited here, so that a language which cannot be prepared is reported to the caller. The
        // result stays in m_warmOnDevice for the next dictation.
        auto warm = warmOnDeviceTask(localeIdentifier, allowDownload);
        co_await valueOf(warm);
    }
}

// Lets one locale resolution run at a time. A second request for "en-US" joins the running one and
// shares its result, and with it the first request's choice about downloading; a request for
// "de-DE" meanwhile is refused.
QCoro::Task<QString> CaptureCoordinator::preparedLocale(QString identifier, bool allowDownload)
{
    if (m_preparation && m_preparation->key == identifier) {
        auto running = m_preparation->shared;
        co_return co_await valueOf(running);
    }
    if (m_preparation)
        throw NativeIssue(QStringLiteral("Another language is still being prepared."));
    const QUuid id = QUuid::createUuid();
    // Copied out of the seams, so that the lambda below does not depend on the coordinator still
    // being there.
    auto prepare = m_seams.onDevice.prepare;
    const Clock *clock = m_seams.clock;
    // Not cancellable: a resolution runs on to its end whoever stopped waiting for it.
    auto running = share(withAudioDeadline(
        allowDownload ? 300.0 : 30.0,
        [prepare, identifier, allowDownload](std::stop_token token) { return prepare(identifier, allowDownload, token); },
        std::stop_token(), *clock));
    m_preparation = Pending<QString>{id, identifier, {}, running};
    // The resolution may end after the coordinator is gone (the program quitting): then only
    // this frame is left to touch.
    std::weak_ptr<char> alive = m_alive;
    std::exception_ptr failure;
    try {
        QString locale = co_await valueOf(running);
        if (alive.expired())
            throw CancellationError();
        // Compares the id and not the language, because a later resolution of the same language
        // may have taken the entry during the wait.
        if (m_preparation && m_preparation->id == id)
            m_preparation.reset();
        co_return locale;
    } catch (...) {
        failure = std::current_exception();
    }
    // A failed resolution is cleared as well, so that the next request tries again and does not
    // receive the old failure.
    if (!alive.expired() && m_preparation && m_preparation->id == id)
        m_preparation.reset();
    std::rethrow_exception(failure);
}

// Returns the warm-up kept for this locale, running or ready, or starts a new one. Callers share
// the task, so a caller that wants the recogniser for itself clears the entry afterwards, as
// recognise() does.
CaptureCoordinator::Shared<std::shared_ptr<PreparedOnDeviceSpeech>>
CaptureCoordinator::warmOnDeviceTask(QString identifier, bool allowDownload)
{
    if (m_warmOnDevice && m_warmOnDevice->key == identifier && m_warmOnDevice->shared)
        return m_warmOnDevice->shared;
    // Only one recogniser is kept warm, so asking for another locale tells the previous warm-up to
    // stop.
    if (m_warmOnDevice)
        m_warmOnDevice->stop.request_stop();
    const QUuid id = QUuid::createUuid();
    std::stop_source stop;
    // The entry exists before the task runs, so a task that fails at once still clears it.
    m_warmOnDevice = Pending<std::shared_ptr<PreparedOnDeviceSpeech>>{id, identifier, stop, {}};
    auto task = share(runWarm(id, identifier, allowDownload, stop.get_token()));
    // The entry is gone if runWarm has already failed by now. The failed task then still goes to
    // the caller but is not kept for later ones.
    if (m_warmOnDevice && m_warmOnDevice->id == id)
        m_warmOnDevice->shared = task;
    return task;
}

QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>> CaptureCoordinator::runWarm(QUuid id, QString identifier,
                                                                                bool allowDownload, std::stop_token stop)
{
    std::weak_ptr<char> alive = m_alive;
    // Held here: the engine's warm-up may outlive the coordinator.
    const auto warm = m_seams.onDevice.warm;
    std::exception_ptr failure;
    try {
        // A replaced warm-up still finishes the resolution it waits for; the engine sees the stop.
        const QString locale = co_await preparedLocale(identifier, allowDownload);
        if (alive.expired())
            throw CancellationError();
        auto prepared = co_await warm(locale, stop);
        // Tested again after the second wait, since the engine may finish its warm-up after the
        // coordinator is destroyed.
        if (alive.expired())
            throw CancellationError();
        co_return prepared;
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a failure clears the entry; after a success it stays, ready for the next dictation. The
    // id keeps a replaced warm-up from clearing its successor.
    if (!alive.expired() && m_warmOnDevice && m_warmOnDevice->id == id)
        m_warmOnDevice.reset();
    std::rethrow_exception(failure);
}

QCoro::Task<> CaptureCoordinator::transcribeFile(QString path, QString localeIdentifier,
                                                 std::optional<CloudSpeechOptions> cloud, EventRelay::Callback onEvent,
                                                 std::stop_token stop)
{
    // Works without m_lifecycle and m_relay, so a file does not compete with a live capture. Its
    // times are measured by awakeClock and not by the live captures' clock.
    co_await transcribeFile(std::move(path), std::move(localeIdentifier), std::move(cloud), std::move(onEvent),
                            m_seams.onDevice, m_seams.makeCloud, stop, *m_seams.awakeClock);
}

QCoro::Task<> CaptureCoordinator::transcribeFileOnDevice(QString path, QString localeIdentifier,
                                                         EventRelay::Callback onEvent, FileProgressCallback onProgress,
                                                         std::stop_token stop)
{
    // Without cloud options the shared function takes its on-device branch. This is the entry that
    // passes on a progress callback.
    co_await transcribeFile(std::move(path), std::move(localeIdentifier), std::nullopt, std::move(onEvent),
                            m_seams.onDevice, m_seams.makeCloud, stop, *m_seams.awakeClock, std::move(onProgress));
}

// Works only on its arguments. Sends a file to the cloud when options are given; otherwise it
// checks the duration, resolves the locale, opens a channel and watches its finish for a stall.
QCoro::Task<> CaptureCoordinator::transcribeFile(QString path, QString localeIdentifier,
                                                 std::optional<CloudSpeechOptions> cloud, EventRelay::Callback onEvent,
                                                 const OnDeviceSpeech &engineRef, CloudChannelFactory makeCloud,
                                                 std::stop_token stop, const Clock &clock, FileProgressCallback onProgress)
{
    if (cloud) {
        co_await transcribeCloudFile(std::move(path), std::move(*cloud), std::move(makeCloud), std::move(onEvent), stop);
        co_return;
    }
    // Copied into the coroutine frame, because the referenced engine may be gone by the time a
    // wait ends.
    const OnDeviceSpeech engine = engineRef;
    if (!engine.available || !engine.available())
        throw onDeviceIssue();
    double duration = 0;
    {
        // The inner block releases this reader before the channel opens the file. The duration is
        // checked next, so an unsuitable file is refused before the engine does any work.
        auto reader = AudioFileReader::open(path);
        duration = reader->duration();
    }
    FileTranscriptionRules::checkLocalDuration(duration);
    auto prepare = engine.prepare;
    // Never downloads: a file is transcribed with what is installed.
    auto resolving = withAudioDeadline(
        30.0, [prepare, localeIdentifier](std::stop_token token) { return prepare(localeIdentifier, false, token); },
        stop, clock);
    const QString locale = co_await resolving;
    auto relay = std::make_shared<FileRelay>();
    relay->relay.begin(relay->id, std::move(onEvent));
    std::shared_ptr<FileReadingChannel> channel;
    std::exception_ptr failure;
    try {
        channel = co_await engine.makeChannel(locale, AudioChannel::microphone, fileEvents(relay), stop);
    } catch (...) {
        failure = std::current_exception();
    }
    // No channel exists in this case, so only the relay has to be ended.
    if (failure) {
        relay->relay.end(relay->id);
        std::rethrow_exception(failure);
    }
    try {
        channel->startFile(path);
        auto finishing = finishWatched(channel, std::move(onProgress), stop, clock);
        co_await finishing;
    } catch (...) {
        failure = std::current_exception();
    }
    // Ended before the wait for the cancel below, so that a failed or stopped file sends no
    // further transcripts.
    relay->relay.end(relay->id);
    if (failure) {
        co_await channel->cancel();
        std::rethrow_exception(failure);
    }
}

// The cloud counterpart: the options and the duration are checked before a connection is made, and
// finish() is awaited without the stall watch of an on-device file.
QCoro::Task<> CaptureCoordinator::transcribeCloudFile(QString path, CloudSpeechOptions options,
                                                      CloudChannelFactory makeCloud, EventRelay::Callback onEvent,
                                                      std::stop_token stop)
{
    options.validate();
    double duration = 0;
    {
        auto reader = AudioFileReader::open(path);
        duration = reader->duration();
    }
    FileTranscriptionRules::checkCloudDuration(duration);
    auto relay = std::make_shared<FileRelay>();
    relay->relay.begin(relay->id, std::move(onEvent));
    std::shared_ptr<CloudCaptureChannel> channel =
        makeCloud(options.selecting(CloudSpeechOptions::Model::recorded), AudioChannel::microphone, fileEvents(relay));
    std::exception_ptr failure;
    try {
        co_await channel->connect(stop);
        // A stop requested during the connection ends here, before any of the file is read for
        // sending.
        if (stop.stop_requested())
            throw CancellationError();
        channel->startFile(path);
        co_await channel->finish(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    relay->relay.end(relay->id);
    if (failure) {
        // A channel whose connection failed is cancelled too, because it was made before the
        // attempt.
        co_await channel->cancel();
        std::rethrow_exception(failure);
    }
}

} // namespace quenmar
