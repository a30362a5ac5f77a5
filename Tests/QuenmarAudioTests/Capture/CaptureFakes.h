/*
 * Lets a test drive a real coordinator step by step without sound devices or speech services.
 * `Rig` builds the coordinator from seams that hand it the fakes, and because they write to the
 * same `Log`, the order of calls across different fakes can be compared as plain lines. To stop
 * the coordinator inside a step, a test closes the matching `Gate` before that step begins, looks
 * at the state, then opens it. What the coordinator sends out ends up in the rig's `events` and
 * `sunk`, and `outcome` turns the state of a started task into text.
 */
#pragma once

// Substitutes for the coordinator's sources, channels and segments: each records what it was
// asked in one shared log and waits where a test holds it.

#include <QuenmarAudio/Capture/CaptureCoordinator.h>
#include <QuenmarAudio/CapturePermissions.h>

#include <QuenmarCore/Concurrency/CancellableWait.h>
#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/ManualClock.h>
#include <TestSupport/RunUntilDone.h>

#include "../AudioTesting.h"

#include <QStringList>

#include <list>
#include <memory>

namespace quenmar::CaptureFakes {

// Delivers every resumption already posted, and the ones they post in turn.
inline void settle()
{
    // One round can run a resumption that posts another, which the next round picks up. The count
    // is a fixed bound: a chain needing more than twelve rounds may still be under way on return.
    for (int i = 0; i < 12; ++i)
        runPendingEvents();
}

inline SpeechTranscript final(const QString &text)
{
    // `final` is special to the compiler only in class heads and member declarations, so it can be
    // the name of a function.
    SpeechTranscript transcript;
    transcript.text = text;
    transcript.isFinal = true;
    return transcript;
}

// A wait the test releases: held while `closed`, every waiter woken by open().
class Gate
{
public:
    bool closed = false;

    QCoro::Task<> pass(std::stop_token stop)
    {
        if (!closed)
            co_return;
        // The wait lives on the heap and its owner sits in a std::list, so this reference stays
        // valid across the suspension while other waiters are added. Entries are kept until the
        // gate is destroyed.
        auto &wait = m_waits.emplace_back(std::make_unique<CancellableWait>(stop));
        ++waiting;
        co_await *wait;
    }
    void open()
    {
        // Cleared before the waiters wake, so a woken coroutine that comes back to this gate
        // passes straight through instead of being held again.
        closed = false;
        for (auto &wait : m_waits)
            wait->wake();
        // Runs the woken coroutines on from the gate, so a test can check their effects right
        // after open().
        settle();
    }
    // Counts the passes that were ever held and does not go down on open(): two held, opened, then
    // one more held gives 3.
    int waiting = 0;

private:
    std::list<std::unique_ptr<CancellableWait>> m_waits;
};

struct Log
{
    QStringList lines;
    void add(const QString &line) { lines.append(line); }
};

// One class serves the cloud, on-device and prepared seams alike, as it converts to each channel
// type they return. The name given at construction starts its log lines and tells them apart.
class FakeChannel final : public CloudCaptureChannel
{
public:
    FakeChannel(std::shared_ptr<Log> sharedLog, QString channelName, ChannelEvents channelEvents)
        : log(std::move(sharedLog))
        , name(std::move(channelName))
        , events(std::move(channelEvents))
    {}

    // Appends without a lock, so a test should read `received` only while nothing is being
    // delivered.
    void receive(const AudioPacket &packet) noexcept override { received.append(packet); }
    void start() override { log->add(name + QStringLiteral(" start")); }
    void startFile(const QString &) override { log->add(name + QStringLiteral(" file")); }
    FileProgress fileProgress() const override { return progress; }
    void endInput() override { log->add(name + QStringLiteral(" endInput")); }
    QCoro::Task<> connect(std::stop_token stop) override
    {
        // Logged before the gate, so the line is there while the connection is still held.
        log->add(name + QStringLiteral(" connect"));
        co_await connectGate.pass(stop);
    }
    QCoro::Task<> finish(std::stop_token stop) override
    {
        log->add(name + QStringLiteral(" finish"));
        co_await finishGate.pass(stop);
        // The last transcript goes out after the gate and before the "finished" line, so a held
        // finish has delivered nothing yet. A channel made without an event callback skips it.
        if (events.event)
            events.event(final(name + QStringLiteral(" final")));
        log->add(name + QStringLiteral(" finished"));
    }
    QCoro::Task<> cancel() override
    {
        log->add(name + QStringLiteral(" cancel"));
        co_return;
    }

    std::shared_ptr<Log> log;
    QString name;
    ChannelEvents events;
    QList<AudioPacket> received;
    Gate connectGate;
    Gate finishGate;
    FileProgress progress;
};

class FakeMicrophone final : public MicrophoneCapturing
{
public:
    explicit FakeMicrophone(std::shared_ptr<Log> sharedLog)
        : log(std::move(sharedLog))
    {}
    void prepare(bool suppressNoise) override
    {
        // Logged before the failure is thrown, so a failed preparation still shows in the log.
        log->add(suppressNoise ? QStringLiteral("mic prepare noise") : QStringLiteral("mic prepare plain"));
        if (prepareFailure)
            std::rethrow_exception(prepareFailure);
    }
    void start(double origin, SourceEvents e) override
    {
        log->add(QStringLiteral("mic start"));
        // One entry for each start, so a test can compare the time origins handed over by
        // successive starts.
        origins.append(origin);
        events = std::move(e);
    }
    void stop() override
    {
        log->add(QStringLiteral("mic stop"));
        // Dropping the callbacks is what makes a later capture() do nothing, and it releases
        // whatever they held.
        events = {};
    }
    // A buffer from the capture thread; nothing once stopped.
    void capture(double seconds = 0.02)
    {
        if (events.receive)
            events.receive(AudioTesting::silence(seconds));
    }

    std::shared_ptr<Log> log;
    SourceEvents events;
    QList<double> origins;
    std::exception_ptr prepareFailure;
};

class FakeSystem final : public SystemAudioCapturing
{
public:
    // The gates are borrowed from the rig, because the system source is only created while the
    // coordinator runs: a test can close them before the source exists. They must outlive it.
    FakeSystem(std::shared_ptr<Log> sharedLog, SourceEvents sourceEvents, Gate *starting, Gate *stopping)
        : log(std::move(sharedLog))
        , events(std::move(sourceEvents))
        , startGate(starting)
        , stopGate(stopping)
    {}
    QCoro::Task<> start(std::stop_token stop) override
    {
        log->add(QStringLiteral("system start"));
        co_await startGate->pass(stop);
    }
    QCoro::Task<> stop() override
    {
        log->add(QStringLiteral("system stop"));
        // An empty stop token can never request a stop, so only open() ends this wait. The two log
        // lines around it show whether something else happened while the source was still
        // stopping.
        co_await stopGate->pass({});
        log->add(QStringLiteral("system stopped"));
    }

    std::shared_ptr<Log> log;
    SourceEvents events;
    Gate *startGate;
    Gate *stopGate;
};

class FakeSegments final : public SegmentedDictation
{
public:
    FakeSegments(std::shared_ptr<Log> sharedLog, Setup given)
        : log(std::move(sharedLog))
        , setup(std::move(given))
    {}
    QCoro::Task<> openFirst(std::stop_token stop) override
    {
        log->add(QStringLiteral("segments open"));
        co_await openGate.pass(stop);
        // The channel is made through the coordinator's own setup and then registered with it.
        // Until the gate lets this through, currentChannel() returns null.
        current = setup.makeChannel(ChannelEvents{std::make_shared<AudioPacketQueue>(3.0, 256), setup.emit, setup.fail});
        setup.registerChannel(current);
    }
    void run(std::shared_ptr<AudioPacketQueue>) override { log->add(QStringLiteral("segments run")); }
    QCoro::Task<> drain(std::stop_token) override
    {
        log->add(QStringLiteral("segments drain"));
        co_return;
    }
    QCoro::Task<> awaitSuperseded(std::stop_token) override
    {
        log->add(QStringLiteral("segments superseded"));
        // Ignores the caller's stop token, so a test decides alone when the superseded segments
        // are done.
        co_await supersededGate.pass({});
    }
    std::shared_ptr<RecognizingChannel> currentChannel() const override { return current; }
    void markLoud() override { ++loud; }
    void cancel() override { log->add(QStringLiteral("segments cancel")); }
    std::optional<double> liveStart() const override { return 12.5; }

    std::shared_ptr<Log> log;
    Setup setup;
    std::shared_ptr<CloudCaptureChannel> current;
    Gate openGate;
    Gate supersededGate;
    int loud = 0;
};

class FakePrepared final : public PreparedOnDeviceSpeech
{
public:
    explicit FakePrepared(std::function<std::shared_ptr<RecognizingChannel>(AudioChannel, ChannelEvents)> maker)
        : make(std::move(maker))
    {}
    std::shared_ptr<RecognizingChannel> makeChannel(AudioChannel channel, ChannelEvents events) override
    {
        // Leaves the making to the rig's callback, so channels from a warmed model land in the
        // same `channels` list as the others.
        return make(channel, std::move(events));
    }
    std::function<std::shared_ptr<RecognizingChannel>(AudioChannel, ChannelEvents)> make;
};

// One coordinator over fakes, and everything the test can hold or look at.
struct Rig
{
    std::shared_ptr<Log> log = std::make_shared<Log>();
    ManualClock clock;
    std::shared_ptr<FakeMicrophone> microphone = std::make_shared<FakeMicrophone>(log);
    std::vector<std::shared_ptr<FakeSystem>> systems;
    std::vector<std::shared_ptr<FakeChannel>> channels;
    std::shared_ptr<FakeSegments> segments;
    Gate permissionGate, systemStartGate, systemStopGate, prepareGate, onDeviceGate, warmGate;
    MicrophoneAuthorization authorization = MicrophoneAuthorization::authorized;
    bool screenGranted = true;
    bool onDeviceAvailable = true;
    int prepares = 0, warms = 0;
    std::exception_ptr warmFailure;
    QList<SpeechEvent> events;
    QList<AudioChannel> sunk;
    double host = 1000.0;
    // Declared last, so it is built after everything its seams use and destroyed before the gates,
    // clock and fakes they point to.
    std::unique_ptr<CaptureCoordinator> coordinator;

    std::shared_ptr<FakeChannel> makeChannel(const QString &name, ChannelEvents e)
    {
        auto channel = std::make_shared<FakeChannel>(log, name, std::move(e));
        channels.push_back(channel);
        return channel;
    }

    static QString nameOf(AudioChannel channel)
    {
        return channel == AudioChannel::microphone ? QStringLiteral("mic") : QStringLiteral("sys");
    }

    CaptureCoordinator::Seams seams(bool withMakeOnDevice)
    {
        // The closures capture this rig's address, so the rig must stay where it is for as long as
        // a coordinator uses them.
        CaptureCoordinator::Seams s;
        // Hands out the same microphone each time, whereas makeSystem below creates a new source
        // per call and keeps it in `systems`.
        s.makeMicrophone = [this] { return microphone; };
        s.makeSystem = [this](double, SourceEvents e) {
            auto system = std::make_shared<FakeSystem>(log, std::move(e), &systemStartGate, &systemStopGate);
            systems.push_back(system);
            return system;
        };
        s.makeCloud = [this](CloudSpeechOptions, AudioChannel channel, ChannelEvents e) {
            return makeChannel(QStringLiteral("cloud ") + nameOf(channel), std::move(e));
        };
        s.makeSegments = [this](SegmentedDictation::Setup setup) {
            segments = std::make_shared<FakeSegments>(log, std::move(setup));
            return segments;
        };
        // `allow` is taken by value so that the coroutine keeps its own copy while held at the
        // gate. The authorization is read after the gate, so a test can change it during the wait;
        // the prompt itself answers no.
        s.requestMicrophone = [this](AllowPrompt allow) -> QCoro::Task<> {
            co_await permissionGate.pass({});
            co_await CapturePermissions::requireMicrophone(
                allow, [this] { return authorization; }, []() -> QCoro::Task<bool> { co_return false; });
        };
        s.checkScreen = [this](const AllowPrompt &allow) {
            CapturePermissions::checkScreen(allow, {[this] { return screenGranted; }, [] { return false; }});
        };
        // Without this the seam stays as `Seams` leaves it by default, which lets a test run a
        // coordinator that was given no on-device maker.
        if (withMakeOnDevice)
            s.makeOnDevice = [this](QString, ChannelEvents e, std::stop_token stop)
                -> QCoro::Task<std::shared_ptr<RecognizingChannel>> {
                co_await onDeviceGate.pass(stop);
                co_return makeChannel(QStringLiteral("device mic"), std::move(e));
            };
        s.onDevice.available = [this] { return onDeviceAvailable; };
        s.onDevice.supportedLocales = [] { return QStringList{QStringLiteral("fr-FR"), QStringLiteral("de-DE")}; };
        s.onDevice.prepare = [this](QString id, bool, std::stop_token stop) -> QCoro::Task<QString> {
            // Counted before the gate, so a held preparation is already visible; the identifier
            // comes back unchanged.
            ++prepares;
            co_await prepareGate.pass(stop);
            co_return id;
        };
        s.onDevice.warm = [this](QString, std::stop_token stop) -> QCoro::Task<std::shared_ptr<PreparedOnDeviceSpeech>> {
            ++warms;
            co_await warmGate.pass(stop);
            // Looked at only after the gate, so a test can decide on failure while the warming is
            // held.
            if (warmFailure)
                std::rethrow_exception(warmFailure);
            co_return std::make_shared<FakePrepared>(
                [this](AudioChannel c, ChannelEvents e) { return makeChannel(QStringLiteral("warm ") + nameOf(c), std::move(e)); });
        };
        s.onDevice.makeChannel = [this](QString, AudioChannel c, ChannelEvents e,
                                        std::stop_token stop) -> QCoro::Task<std::shared_ptr<FileReadingChannel>> {
            // Shares its gate with makeOnDevice: closing `onDeviceGate` holds both ways of making
            // a channel.
            co_await onDeviceGate.pass(stop);
            co_return makeChannel(QStringLiteral("device ") + nameOf(c), std::move(e));
        };
        s.canPrepareMicrophone = [] { return true; };
        s.uptime = [] { return 5.0; };
        // Read afresh at each call, so a test moves the host time by changing `host`; the uptime
        // above is constant.
        s.hostTime = [this] { return host; };
        s.clock = &clock;
        return s;
    }

    explicit Rig(bool withMakeOnDevice = true)
        : coordinator(std::make_unique<CaptureCoordinator>(seams(withMakeOnDevice)))
    {}

    static CloudSpeechOptions cloud()
    {
        return CloudSpeechOptions(QStringLiteral("sk-test"), {}, {}, CloudSpeechOptions::Model::live);
    }

    // The defaults describe a plain start: no cloud options, permission prompts allowed, no noise
    // suppression. The sink notes only which channel a packet came from, in order, and drops the
    // audio.
    QCoro::Task<> start(CaptureMode mode, std::optional<CloudSpeechOptions> options = std::nullopt,
                        AllowPrompt allow = [] { return true; }, bool suppressNoise = false)
    {
        return coordinator->start(
            mode, QStringLiteral("en-US"), suppressNoise, std::move(allow), std::move(options),
            [this](const AudioPacket &, AudioChannel channel) { sunk.append(channel); },
            [this](const SpeechEvent &event) { events.append(event); });
    }

    QStringList failures() const
    {
        QStringList out;
        for (const auto &event : events)
            if (const auto *failure = std::get_if<SpeechFailure>(&event))
                out.append(failure->message);
        return out;
    }
    QStringList finals() const
    {
        QStringList out;
        // Transcripts that are not final are left out, so the result holds just the settled texts
        // in the order they arrived.
        for (const auto &event : events)
            if (const auto *transcript = std::get_if<SpeechTranscript>(&event); transcript && transcript->isFinal)
                out.append(transcript->text);
        return out;
    }
};

// What a task ended with: "done", "cancelled" or the sentence; "running" when it has not ended.
inline QString outcome(QCoro::Task<> &task)
{
    // Gives the task a chance to end first, so "running" means it is still held after the posted
    // events ran. It stays usable and can be asked about again later.
    settle();
    if (!task.isReady())
        return QStringLiteral("running");
    // The task has ended by now, so this only brings out its result or exception. An exception of
    // another type goes on to the test.
    try {
        runUntilDone(task);
    } catch (const CancellationError &) {
        return QStringLiteral("cancelled");
    } catch (const Error &error) {
        return error.localizedDescription();
    }
    return QStringLiteral("done");
}
inline QString outcome(QCoro::Task<> &&task)
{
    // A named parameter is an lvalue, so this picks the overload above and does not call itself.
    return outcome(task);
}

} // namespace quenmar::CaptureFakes
