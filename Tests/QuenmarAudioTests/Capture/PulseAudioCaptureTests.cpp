/*
 * Plays a known chirp into a private PulseAudio server and checks that the real sources deliver
 * it, undistorted and at the right time. Packets are laid into a `Track` by their time stamps, and
 * `findChirp` then reports how well and where the chirp matches. `RealSources` supplies the
 * server, the sound file and the playing; `LiveCapture` adds a coordinator over the real sources
 * with fake speech channels. Track times count from `origin`, so it has to be set right where a
 * capture starts. The server is shared by the tests, so those that change its routing put it back.
 */
#include "CaptureFakes.h"
#include "CaptureTesting.h"

#include <QuenmarAudio/Capture/PulseAudioSources.h>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace quenmar;
using namespace quenmar::CaptureFakes;
using namespace std::chrono_literals;

namespace {

// Used for the played file and for the reference in findChirp; the two must have the same length
// to match.
constexpr double chirpSeconds = 1.0;

// What one source delivered, placed on the capture's time line by the packets' stamps.
class Track
{
public:
    // Expects float samples and a start time on the packet, and one sample rate throughout, since
    // positions are computed from it.
    void add(const AudioPacket &packet)
    {
        std::lock_guard lock(m_lock);
        const PcmBuffer &buffer = *packet.buffer;
        m_rate = buffer.format.sampleRate;
        // The stamp becomes a frame number on the time line: 0.5 s at 48 kHz is frame 24000.
        const qint64 at = std::llround(packet.bufferStartTime->seconds() * m_rate);
        if (!m_first)
            m_first = at;
        // Positions count from the first packet: with the first at frame 4800, one at 5280 goes to
        // index 480. A packet stamped before the first is placed at 0.
        const size_t index = size_t(std::max<qint64>(at - *m_first, 0));
        const int channels = buffer.format.channelCount;
        // The new room is filled with zeros, so a gap between stamps, such as a pause, remains as
        // silence of the right length. Overlapping packets overwrite each other.
        if (m_samples.size() < index + size_t(buffer.frameLength))
            m_samples.resize(index + size_t(buffer.frameLength), 0.0f);
        for (qint64 i = 0; i < buffer.frameLength; ++i)
            m_samples[index + size_t(i)] = buffer.samples<float>()[i * channels];
        m_end = packet.bufferStartTime->seconds() + double(buffer.frameLength) / m_rate;
        m_changed.notify_all();
    }

    // Waits until the track reaches `seconds` on the time line.
    bool reaches(double seconds, std::chrono::milliseconds limit = 5s)
    {
        // Blocks without running Qt events, so packets must arrive from another thread. When the
        // limit passes, the condition is checked once more and its value returned.
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] { return m_end >= seconds; });
    }

    std::vector<float> samples() const
    {
        std::lock_guard lock(m_lock);
        // Returns a copy made under the lock, so a search works on a fixed picture while packets
        // may still come in.
        return m_samples;
    }
    double rate() const
    {
        std::lock_guard lock(m_lock);
        return m_rate;
    }
    double start() const
    {
        std::lock_guard lock(m_lock);
        // Index 0 of the samples lies at this time, not at zero on the time line.
        return m_first ? double(*m_first) / m_rate : 0;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<float> m_samples;
    std::optional<qint64> m_first;
    double m_rate = 48000;
    double m_end = 0;
};

struct Found
{
    double correlation = 0;
    double seconds = 0; // where the chirp begins on the time line
};

// The chirp's best match in `track` at or after `after` seconds.
Found findChirp(const Track &track, double after = 0)
{
    const double rate = track.rate();
    const std::vector<float> file = CaptureTesting::chirp(chirpSeconds, int(rate));
    // Cuts off the second of silence on either side of the chirp: at 48 kHz, samples 48000 up to
    // 96000.
    const std::vector<float> reference(file.begin() + qsizetype(rate), file.begin() + qsizetype(rate * (1 + chirpSeconds)));
    const std::vector<float> signal = track.samples();
    size_t onset = size_t(std::max(0.0, (after - track.start()) * rate));
    // Skips to the first audible sample, so the costly comparison runs only near an onset. If
    // there is none, no position is left to try and the correlation stays 0.
    while (onset < signal.size() && std::fabs(signal[onset]) < 0.05f)
        ++onset;
    Found best;
    // The search begins 2000 samples early, because the chirp rises from zero and crosses the
    // threshold after its true start: at 48 kHz and full level, 0.05 is first reached at sample 4.
    // A match can therefore begin slightly before `after`. The loop also needs the whole chirp to
    // fit in the signal.
    const size_t from = onset > 2000 ? onset - 2000 : 0;
    for (size_t lag = from; lag < onset + 200 && lag + reference.size() <= signal.size(); ++lag) {
        double dot = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            dot += double(reference[i]) * signal[lag + i];
            xx += double(reference[i]) * reference[i];
            yy += double(signal[lag + i]) * signal[lag + i];
        }
        // Dividing by both energies removes the volume: a chirp captured at half level still gives
        // 1. Pure silence would divide by zero and counts as 0.
        const double c = yy > 0 ? dot / std::sqrt(xx * yy) : 0;
        // A lag is counted from the track's first packet, so its start is added: a start of 0.1 s
        // and a lag of 24000 at 48 kHz give 0.6 s.
        if (c > best.correlation)
            best = {c, track.start() + double(lag) / rate};
    }
    return best;
}

// Runs the main thread's events until `done`, at most `limit`.
template<class Done>
bool processUntil(Done done, std::chrono::milliseconds limit = 5s)
{
    // With a condition that is never true this serves as a pause of length `limit` during which
    // events keep running. The condition is checked again at the end, so what the last round
    // brought about still counts.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct RealSources : ::testing::Test
{
    quenmar::testing::PulseAudioTestServer *server = nullptr;
    QString chirp;

    void SetUp() override
    {
        QString why;
        server = CaptureTesting::soundServer(&why);
        ASSERT_NE(server, nullptr) << why.toStdString();
        chirp = CaptureTesting::writeWave(QStringLiteral("chirp.wav"), CaptureTesting::chirp(chirpSeconds));
    }

    // Plays the chirp into `sink` and returns once the time line has passed its end.
    void play(const std::vector<Track *> &tracks, const QString &sink = QStringLiteral("micfeed"))
    {
        // The file lasts 3 s: one second of silence, the chirp, one more of silence.
        auto player = server->play(chirp, sink);
        ASSERT_TRUE(player->waitForExit(10s));
        // Waits a little past the present, converted to the track's time: with `origin` at 100 and
        // the clock at 103.1, each track must reach 3.3 s. Only then is the end of the chirp sure
        // to be in it.
        const double end = hostClockSeconds() + 0.2;
        for (Track *track : tracks)
            ASSERT_TRUE(track->reaches(end - origin)) << "the source stopped delivering";
    }

    // Zero of the tracks' time line on the host clock. A test that starts a source itself must
    // pass this same value to it.
    double origin = hostClockSeconds();
};

// A coordinator over the real sources; channels are fakes and the sink keeps the audio.
struct LiveCapture : RealSources
{
    // Supplies only the fake channels; the coordinator under test is the one below, not the rig's
    // own. Declared first, so it outlives that coordinator, whose seams point into it.
    std::unique_ptr<Rig> rig;
    std::unique_ptr<CaptureCoordinator> coordinator;
    Track microphone, system;
    std::vector<SpeechEvent> events;

    void SetUp() override
    {
        RealSources::SetUp();
        rig = std::make_unique<Rig>();
        // The sources come from the real system seams, while both channel makers are taken from
        // the rig, so no speech service is needed.
        auto seams = CaptureCoordinator::Seams::system(rig->seams(true).makeCloud, {}, {});
        seams.makeOnDevice = rig->seams(true).makeOnDevice;
        coordinator = std::make_unique<CaptureCoordinator>(std::move(seams));
    }

    void TearDown() override
    {
        // Runs after a failed test too. The tracks and events are declared after the coordinator
        // and so destroyed before it; the capture has to end here, while its callbacks still have
        // somewhere to write.
        if (coordinator)
            runUntilDone(coordinator->cancel(), 10s);
    }

    void begin(CaptureMode mode)
    {
        // Read just before the start, as the coordinator is not given it: the time line used by
        // play() is this close reading of the capture's beginning.
        origin = hostClockSeconds();
        auto starting = coordinator->start(
            mode, QStringLiteral("en-US"), false, [] { return true; },
            mode == CaptureMode::meeting ? std::optional(Rig::cloud()) : std::nullopt,
            [this](const AudioPacket &packet, AudioChannel channel) {
                (channel == AudioChannel::microphone ? microphone : system).add(packet);
            },
            [this](const SpeechEvent &event) { events.push_back(event); });
        runUntilDone(starting, 10s);
    }

    QStringList failures() const
    {
        QStringList out;
        for (const auto &event : events)
            if (const auto *failure = std::get_if<SpeechFailure>(&event))
                out.append(failure->message);
        return out;
    }
};

TEST_F(RealSources, TheMicrophoneCapturesWhatIsPlayedAndStopsDelivering)
{
    PulseAudioMicrophone source;
    source.prepare(false);
    EXPECT_TRUE(source.isPrepared());
    Track track;
    std::atomic<int> levels = 0;
    // Taken again after prepare(), so the time that took is not part of the time line.
    origin = hostClockSeconds();
    source.start(origin, {[&](AudioPacket packet) { track.add(packet); }, [&](double) { ++levels; },
                          [](std::exception_ptr) {}});
    play({&track});
    source.stop();
    EXPECT_TRUE(source.isPrepared()) << "a plain preparation stays for the next start";
    const Found found = findChirp(track);
    EXPECT_GE(found.correlation, 0.99);
    EXPECT_GT(levels.load(), 0);
    // Counted after stop(): the second playing must not add a single sample.
    const size_t delivered = track.samples().size();
    auto player = server->play(chirp);
    ASSERT_TRUE(player->waitForExit(10s));
    EXPECT_EQ(track.samples().size(), delivered);
}

TEST_F(RealSources, NoiseSuppressionDeliversTenMillisecondMonoFramesAndEndsWithItsCapture)
{
    PulseAudioMicrophone source;
    source.prepare(true);
    std::mutex lock;
    std::vector<qint64> lengths;
    Track track;
    source.start(origin, {[&](AudioPacket packet) {
                              // The callback and the test's thread share `lengths`. The wait below
                              // takes only the track's own lock, so it cannot block this one.
                              std::lock_guard hold(lock);
                              lengths.push_back(packet.buffer->frameLength);
                              EXPECT_EQ(packet.buffer->format.channelCount, 1);
                              track.add(packet);
                          },
                          [](double) {}, [](std::exception_ptr) {}});
    ASSERT_TRUE(track.reaches(hostClockSeconds() + 0.3 - origin));
    source.stop();
    // Unlike the plain preparation in the test above, one with noise suppression does not survive
    // stop().
    EXPECT_FALSE(source.isPrepared());
    std::lock_guard hold(lock);
    // 480 frames at 48 kHz are 10 ms. The list is not empty, since the track could not have
    // reached its time without a packet.
    for (qint64 length : lengths)
        EXPECT_EQ(length, 480);
}

TEST_F(LiveCapture, ADictationCapturesWhatIsPlayed)
{
    begin(CaptureMode::dictation);
    play({&microphone});
    runUntilDone(coordinator->stop(), 10s);
    EXPECT_GE(findChirp(microphone).correlation, 0.99);
    EXPECT_TRUE(failures().isEmpty());
}

TEST_F(LiveCapture, AMeetingCapturesBothSourcesAcrossPauseAndResume)
{
    begin(CaptureMode::meeting);
    // Plays into the speaker sink while play() feeds the microphone, so each track gets a chirp of
    // its own.
    auto other = server->play(chirp, QStringLiteral("vsink"));
    play({&microphone, &system});
    ASSERT_TRUE(other->waitForExit(10s));
    const double beforePause = hostClockSeconds() - origin;
    runUntilDone(coordinator->pauseMeeting(), 10s);
    runUntilDone(coordinator->resumeMeeting([] { return true; }), 10s);
    const double resumed = hostClockSeconds() - origin;
    auto again = server->play(chirp, QStringLiteral("vsink"));
    play({&microphone, &system});
    ASSERT_TRUE(again->waitForExit(10s));
    runUntilDone(coordinator->stop(), 10s);

    for (Track *track : {&microphone, &system}) {
        EXPECT_GE(findChirp(*track).correlation, 0.99);
        // The search without a start time finds the chirp from before the pause; this one looks
        // from the resumption on and must find the second.
        const Found later = findChirp(*track, resumed);
        EXPECT_GE(later.correlation, 0.99);
        // Would fail if the stamps began again at zero on resuming, as the second chirp would then
        // lie on top of the earlier audio.
        EXPECT_GT(later.seconds, beforePause) << "the time line continues after a pause";
    }
    EXPECT_TRUE(failures().isEmpty());
}

TEST_F(LiveCapture, AMicrophoneHearingTheSpeakerStampsTheSameSignalAsTheSystemAudio)
{
    // Makes the microphone record the speaker's monitor, so a single playing into `vsink` reaches
    // both sources.
    ASSERT_TRUE(server->remapMicrophone(QStringLiteral("vsink.monitor")));
    begin(CaptureMode::meeting);
    play({&microphone, &system}, QStringLiteral("vsink"));
    runUntilDone(coordinator->stop(), 10s);
    ASSERT_TRUE(server->remapMicrophone(QStringLiteral("micfeed.monitor")));
    const Found heard = findChirp(microphone);
    const Found played = findChirp(system);
    EXPECT_GE(heard.correlation, 0.99);
    EXPECT_GE(played.correlation, 0.99);
    // The remapped source hands on its master's audio a block later than it reports (0.8 to 12 ms
    // measured here); a device of its own reports its latency. A busy machine reads the latency
    // later still (17 ms seen with fifteen tests at once, 15.5 ms under the sanitizers).
    constexpr double skew = 0.025;
    // Both times are on the same time line, so their difference is how far the two sources' stamps
    // disagree; 0.025 s is 1200 samples at 48 kHz.
    EXPECT_NEAR(heard.seconds, played.seconds, skew);
}

TEST_F(LiveCapture, MeetingAudioFollowsANewDefaultOutput)
{
    ASSERT_TRUE(server->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                               QStringLiteral("sink_name=vsink2"), QStringLiteral("rate=48000")}));
    // A monitor nobody read yet loses its first seconds.
    quenmar::testing::ChildProcess reader(QStringLiteral("parec"), {QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"),
                                                          QStringLiteral("-d"), QStringLiteral("vsink2.monitor"),
                                                          QStringLiteral("/dev/null")});
    begin(CaptureMode::meeting);
    play({&system}, QStringLiteral("vsink"));
    const double switched = hostClockSeconds() - origin;
    ASSERT_TRUE(server->pactl({QStringLiteral("set-default-sink"), QStringLiteral("vsink2")}));
    // Lets events run for the full 2.2 s, so the capture can move to the new output before the
    // next chirp is played.
    processUntil([] { return false; }, 2200ms);
    play({&system}, QStringLiteral("vsink2"));
    runUntilDone(coordinator->stop(), 10s);
    ASSERT_TRUE(server->pactl({QStringLiteral("set-default-sink"), QStringLiteral("vsink")}));
    EXPECT_GE(findChirp(system).correlation, 0.99);
    // Starts half a second after the switch, well past the first chirp, so a match can only come
    // from the new output.
    const Found later = findChirp(system, switched + 0.5);
    EXPECT_GE(later.correlation, 0.99);
    EXPECT_GT(later.seconds, switched);
    EXPECT_TRUE(failures().isEmpty());
}

TEST_F(LiveCapture, ALostDeviceOrServerEndsTheCaptureWithOneSentence)
{
    struct Case
    {
        const char *name;
        CaptureMode mode;
        std::function<void(quenmar::testing::PulseAudioTestServer &)> lose;
        QString sentence; // empty: any one sentence
    };
    const QString changed =
        QStringLiteral("The microphone configuration changed. Start a new recording with the current device.");
    const Case cases[] = {
        {"microphone unloaded", CaptureMode::dictation,
         [](auto &s) { s.pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")}); }, changed},
        {"default source switched", CaptureMode::dictation,
         [](auto &s) { s.pactl({QStringLiteral("set-default-source"), QStringLiteral("micfeed.monitor")}); }, changed},
        {"server killed during a dictation", CaptureMode::dictation, [](auto &s) { s.kill(); }, changed},
        {"server killed during a meeting", CaptureMode::meeting, [](auto &s) { s.kill(); }, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Fetched anew for each case, since a server killed by the one before is started again and
        // the old pointer may no longer hold.
        server = CaptureTesting::soundServer();
        ASSERT_NE(server, nullptr);
        // Restores the microphone that an earlier case unloaded or switched away from.
        ASSERT_TRUE(server->remapMicrophone(QStringLiteral("micfeed.monitor")));
        events.clear();
        begin(c.mode);
        ASSERT_TRUE(microphone.reaches(hostClockSeconds() + 0.1 - origin));
        c.lose(*server);
        EXPECT_TRUE(processUntil([&] { return !coordinator->hasCapture(); }));
        // Leaves time for a second failure to show up, so the count below proves there was just
        // one.
        processUntil([] { return false; }, 200ms);
        ASSERT_EQ(failures().size(), 1) << failures().join(u'|').toStdString();
        if (!c.sentence.isEmpty()) {
            EXPECT_EQ(failures().front(), c.sentence);
        }
        // The capture is already gone here; stopping still has to finish normally before the next
        // case starts on the same coordinator.
        runUntilDone(coordinator->stop(), 10s);
    }
}

} // namespace
