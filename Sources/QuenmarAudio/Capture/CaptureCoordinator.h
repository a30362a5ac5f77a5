#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarAudio/CaptureFence.h"
#include "QuenmarAudio/CaptureLifecycle.h"
#include "QuenmarAudio/EventRelay.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/History/CaptureMode.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace quenmar {

// Called on a capture thread for every packet a channel's queue accepted; must not block.
using AudioSink = std::function<void(const AudioPacket &, AudioChannel)>;
// The allow-prompt question: may a system dialog be shown now.
using AllowPrompt = std::function<bool()>;

enum class MeetingPhase { recording, pausing, paused, resuming };

// The application's interface to a capture service.
class CaptureDriver
{
public:
    virtual ~CaptureDriver() = default;
    virtual QCoro::Task<> prepare(QString localeIdentifier, bool allowDownload, bool suppressNoise,
                                  std::optional<CloudSpeechOptions> cloud, std::stop_token stop) = 0;
    virtual QCoro::Task<> start(CaptureMode mode, QString localeIdentifier, bool suppressNoise,
                                AllowPrompt allowPermissionPrompt, std::optional<CloudSpeechOptions> cloud,
                                AudioSink audioSink, EventRelay::Callback onEvent, std::stop_token stop) = 0;
    virtual QCoro::Task<> stop(std::stop_token stop) = 0;
    virtual QCoro::Task<> cancel() = 0;
    virtual QCoro::Task<> pauseMeeting(std::stop_token stop) = 0;
    virtual QCoro::Task<> resumeMeeting(AllowPrompt allowPermissionPrompt, std::stop_token stop) = 0;
    virtual QCoro::Task<> transcribeFile(QString path, QString localeIdentifier, std::optional<CloudSpeechOptions> cloud,
                                         EventRelay::Callback onEvent, std::stop_token stop) = 0;
    // A file on the device, telling how far it has come as it goes; a driver that cannot tell
    // never calls `onProgress`.
    virtual QCoro::Task<> transcribeFileOnDevice(QString path, QString localeIdentifier, EventRelay::Callback onEvent,
                                                 FileProgressCallback onProgress, std::stop_token stop)
    {
        Q_UNUSED(onProgress);
        return transcribeFile(std::move(path), std::move(localeIdentifier), std::nullopt, std::move(onEvent), stop);
    }
    virtual std::optional<double> liveSegmentStart() const = 0;
    virtual void setRecordingLimitHandler(std::function<void()> handler) = 0;
    virtual void setSegmentInterruptedHandler(std::function<void()> handler) = 0;
};

// Runs one capture at a time (a dictation, or a meeting with the system's audio) and turns it into
// speech events for one listener, for the current capture only. Main thread.
class CaptureCoordinator final : public CaptureDriver
{
public:
    // Every dependency on the system, the sources and the recognisers.
    struct Seams
    {
        std::function<std::shared_ptr<MicrophoneCapturing>()> makeMicrophone;
        std::function<std::shared_ptr<SystemAudioCapturing>(double origin, SourceEvents events)> makeSystem;
        CloudChannelFactory makeCloud;
        SegmentsFactory makeSegments;
        std::function<QCoro::Task<>(AllowPrompt)> requestMicrophone;
        std::function<void(const AllowPrompt &)> checkScreen;
        // When set, makes a dictation's channel in place of the warmed on-device recogniser.
        std::function<QCoro::Task<std::shared_ptr<RecognizingChannel>>(QString locale, ChannelEvents, std::stop_token)>
            makeOnDevice;
        OnDeviceSpeech onDevice;
        std::function<bool()> canPrepareMicrophone;
        // The clock dictation segments measure silence and length with.
        std::function<double()> uptime;
        // Host clock seconds (CLOCK_MONOTONIC): the capture's time origin.
        std::function<double()> hostTime;
        // Deadlines and latencies.
        const Clock *clock = &Clock::continuous();
        // A file's reading: its stalls and progress. The time the computer sleeps is no stall.
        const Clock *awakeClock = &Clock::uptime();

        // This system's: the PulseAudio sources, its permission checks and clocks, with the given
        // recognisers.
        static Seams system(CloudChannelFactory makeCloud, SegmentsFactory makeSegments, OnDeviceSpeech onDevice);
        // The same with the real recognisers: the cloud channel, its segments and the on-device
        // recogniser over the model in `modelFolder`.
        static Seams system(QString modelFolder);
    };

    explicit CaptureCoordinator(Seams seams);
    ~CaptureCoordinator() override;
    CaptureCoordinator(const CaptureCoordinator &) = delete;
    CaptureCoordinator &operator=(const CaptureCoordinator &) = delete;

    // The on-device recogniser's languages, sorted; empty when it is unavailable.
    static QStringList supportedLocales(const OnDeviceSpeech &engine);

    QCoro::Task<> prepare(QString localeIdentifier, bool allowDownload, bool suppressNoise,
                          std::optional<CloudSpeechOptions> cloud, std::stop_token stop = {}) override;
    QCoro::Task<> start(CaptureMode mode, QString localeIdentifier, bool suppressNoise, AllowPrompt allowPermissionPrompt,
                        std::optional<CloudSpeechOptions> cloud, AudioSink audioSink, EventRelay::Callback onEvent,
                        std::stop_token stop = {}) override;
    QCoro::Task<> stop(std::stop_token stop = {}) override;
    QCoro::Task<> cancel() override;
    QCoro::Task<> pauseMeeting(std::stop_token stop = {}) override;
    QCoro::Task<> resumeMeeting(AllowPrompt allowPermissionPrompt, std::stop_token stop = {}) override;
    QCoro::Task<> transcribeFile(QString path, QString localeIdentifier, std::optional<CloudSpeechOptions> cloud,
                                 EventRelay::Callback onEvent, std::stop_token stop = {}) override;
    QCoro::Task<> transcribeFileOnDevice(QString path, QString localeIdentifier, EventRelay::Callback onEvent,
                                         FileProgressCallback onProgress, std::stop_token stop = {}) override;
    std::optional<double> liveSegmentStart() const override;
    void setRecordingLimitHandler(std::function<void()> handler) override;
    void setSegmentInterruptedHandler(std::function<void()> handler) override;

    bool isMeetingPaused() const;

    // A file into speech events without a live capture: on the device, or in the cloud when
    // `cloud` is given. Independent of any coordinator; nothing reaches `onEvent` or `onProgress`
    // after it ends. On the device it runs to the file's end however long that takes, while the
    // channel makes progress. `clock` times its stalls and deadlines: one that stops while the
    // computer sleeps, so that a closed laptop wakes to a reading still under way.
    static QCoro::Task<> transcribeFile(QString path, QString localeIdentifier, std::optional<CloudSpeechOptions> cloud,
                                        EventRelay::Callback onEvent, const OnDeviceSpeech &engine,
                                        CloudChannelFactory makeCloud, std::stop_token stop,
                                        const Clock &clock = Clock::uptime(), FileProgressCallback onProgress = {});
    static QCoro::Task<> transcribeCloudFile(QString path, CloudSpeechOptions options, CloudChannelFactory makeCloud,
                                             EventRelay::Callback onEvent, std::stop_token stop);

    // For tests and diagnostics.
    qint64 revision() const { return m_lifecycle.revision(); }
    bool hasCapture() const { return m_lifecycle.current().has_value(); }

private:
    struct Session;
    using SessionPtr = std::shared_ptr<Session>;
    // A task's value for any number of waiters (an awaited task hands its value to one only).
    template<class T>
    struct Shared
    {
        std::shared_ptr<QCoro::Task<>> task;
        std::shared_ptr<std::optional<T>> value;

        explicit operator bool() const { return bool(task); }
    };
    template<class T>
    static Shared<T> share(QCoro::Task<T> task)
    {
        Shared<T> shared{nullptr, std::make_shared<std::optional<T>>()};
        shared.task = std::make_shared<QCoro::Task<>>(fill(std::move(task), shared.value));
        return shared;
    }
    template<class T>
    static QCoro::Task<> fill(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> value)
    {
        value->emplace(co_await task);
    }
    template<class T>
    static QCoro::Task<T> valueOf(Shared<T> shared)
    {
        co_await *shared.task;
        T copy = **shared.value; // co_return moves from what it is given
        co_return copy;
    }
    template<class T>
    struct Pending
    {
        QUuid id;
        QString key;
        std::stop_source stop;
        Shared<T> shared;
    };

    bool isCurrent(const SessionPtr &session) const;
    void checkCurrent(const SessionPtr &session, std::stop_token stop) const;
    MicrophoneCapturing &microphone();
    ChannelEvents channelEvents(QUuid session, std::shared_ptr<AudioPacketQueue> input);
    void routeFailure(QUuid session, std::exception_ptr error);
    // Runs `work` on the main thread later, unless the coordinator is gone by then.
    void post(std::function<void()> work) const;

    void startDictation(const SessionPtr &session, const QString &locale, const std::optional<CloudSpeechOptions> &cloud,
                        std::stop_token stop);
    QCoro::Task<> recognise(std::weak_ptr<Session> weak, QString locale, std::optional<CloudSpeechOptions> cloud,
                            std::stop_token stop);
    QCoro::Task<> startMeeting(SessionPtr session, QString locale, std::optional<CloudSpeechOptions> cloud,
                               AllowPrompt allowPrompt, std::stop_token stop);
    QCoro::Task<> startMeetingSources(SessionPtr session, std::stop_token stop);
    SourceEvents meetingEvents(const SessionPtr &session, AudioChannel tag, std::shared_ptr<RecognizingChannel> channel,
                               std::shared_ptr<CaptureFence> fence);
    static QCoro::Task<> stopMeetingSources(SessionPtr session);
    static QCoro::Task<> cleanUp(SessionPtr session);

    QCoro::Task<QString> preparedLocale(QString identifier, bool allowDownload);
    Shared<std::shared_ptr<PreparedOnDeviceSpeech>> warmOnDeviceTask(QString identifier, bool allowDownload);
    QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>> runWarm(QUuid id, QString identifier, bool allowDownload,
                                                                std::stop_token stop);

    Seams m_seams;
    CaptureLifecycle<SessionPtr> m_lifecycle;
    EventRelay m_relay;
    std::optional<Pending<QString>> m_preparation;
    std::optional<Pending<std::shared_ptr<PreparedOnDeviceSpeech>>> m_warmOnDevice;
    std::shared_ptr<MicrophoneCapturing> m_microphone;
    std::function<void()> m_recordingLimit;
    std::function<void()> m_segmentInterrupted;
    // Actions hold this weakly: a coordinator that is gone ends all delivery.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// The sentence of a failure, for a failure event.
QString describeFailure(std::exception_ptr error);

} // namespace quenmar
