#include "RecordingTesting.h"

#include <QuenmarAudio/Capture/PulseAudioSources.h>
#include <QuenmarAudio/Recording/MeetingRecorder.h>

#include "TestSupport/PulseAudioTestServer.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QtEndian>

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::RecordingTesting;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// `seconds` of a sine at `hertz`, 48 kHz mono float, with 0.2 s of silence before and after.
QString toneFile(const QString &folder, const QString &name, double hertz, double seconds)
{
    const QString path = folder + u'/' + name;
    std::vector<float> samples(size_t((seconds + 0.4) * 48000), 0.0f);
    for (size_t i = 0; i < size_t(seconds * 48000); ++i)
        samples[9600 + i] = float(0.5 * std::sin(2 * M_PI * hertz * double(i) / 48000));
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return path;
}

// The loudness of each 10 ms window of a track and how much of it is at `hertz`.
struct Window
{
    double rms = 0;
    double at = 0; // share of the energy at the frequency, 0 to 1
};

std::vector<Window> windows(const QString &wav, double hertz)
{
    const QByteArray bytes = readAll(wav);
    const qint64 frames = (bytes.size() - 44) / 2;
    std::vector<Window> result;
    for (qint64 w = 0; (w + 1) * 240 <= frames; ++w) {
        double sum = 0, re = 0, im = 0;
        for (qint64 i = 0; i < 240; ++i) {
            const double x = qFromLittleEndian<qint16>(bytes.constData() + 44 + 2 * (w * 240 + i)) / 32768.0;
            sum += x * x;
            re += x * std::cos(2 * M_PI * hertz * double(i) / 24000);
            im += x * std::sin(2 * M_PI * hertz * double(i) / 24000);
        }
        const double energy = sum;
        result.push_back({std::sqrt(sum / 240), energy > 0 ? 2 * (re * re + im * im) / 240 / energy : 0});
    }
    return result;
}

// First window at or after `from` whose tone is loud and mostly at the frequency.
qint64 toneStart(const std::vector<Window> &w, qint64 from)
{
    for (size_t i = size_t(from); i < w.size(); ++i)
        if (w[i].rms > 0.1 && w[i].at > 0.8)
            return qint64(i);
    return -1;
}

void waitReal(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A meeting recorded from the private sound server: a tone on each source, a pause, the tones
// again. Each tone is in its own track where it was played, and the pause is silence in both.
TEST(MeetingRecorderSoundServerTest, TonesLandInTheirTracksAndThePauseIsSilenceInBoth)
{
    QTemporaryDir temp;
    std::unique_ptr<quenmar::testing::PulseAudioTestServer> server;
    const std::optional<QString> why = quenmar::testing::PulseAudioTestServer::start(server, temp.path() + u"/pulse"_s);
    ASSERT_FALSE(why) << why->toStdString();
    const QString microphoneTone = toneFile(temp.path(), u"mic.wav"_s, 440, 0.6);
    const QString systemTone = toneFile(temp.path(), u"sys.wav"_s, 1500, 0.6);

    MeetingRecorder::Seams seams = MeetingRecorder::Seams::standard();
    seams.now = hostClockSeconds;
    seams.makeMicrophone = [] { return std::make_shared<PulseAudioMicrophone>(); };
    seams.makeSystem = [](double origin, SourceEvents events) { return std::make_shared<PulseAudioSystemAudio>(origin, events); };
    MeetingRecorder recorder(seams);
    const QString root = temp.path() + u"/Recordings"_s;
    const QUuid id = QUuid::createUuid();
    QStringList failures;
    await(recorder.start(root, id, MeetingTranscriptionProvider::onDevice, u"en"_s, 60, false, std::nullopt, [] { return true; },
                         [&](const MeetingRecordingEvent &e) {
                             if (e.kind != MeetingRecordingEvent::Kind::level)
                                 failures.append(e.message);
                         }));
    const double started = hostClockSeconds();

    const auto playBoth = [&] {
        auto microphone = server->play(microphoneTone, u"micfeed"_s);
        auto system = server->play(systemTone, u"vsink"_s);
        EXPECT_TRUE(microphone->waitForExit(10s));
        EXPECT_TRUE(system->waitForExit(10s));
        waitReal(300ms); // the tail reaches the sources
    };
    const double firstPlay = hostClockSeconds() - started;
    playBoth();
    await(recorder.pause());
    const double pausedAt = hostClockSeconds() - started;
    waitReal(3s);
    await(recorder.resume());
    const double resumedAt = hostClockSeconds() - started;
    playBoth();
    const MeetingRecording recording = await(recorder.stop());
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u"; "_s).toStdString();
    EXPECT_EQ(recording.state, MeetingRecordingState::recorded);

    const QString folder = folderOf(root, id);
    const std::vector<Window> microphone = windows(folder + u"/microphone.wav"_s, 440);
    const std::vector<Window> system = windows(folder + u"/system.wav"_s, 1500);
    EXPECT_EQ(microphone.size(), system.size());
    // Each tone where it was played (the tone starts 0.2 s into its file), and not in the other track.
    const qint64 micFirst = toneStart(microphone, 0);
    const qint64 sysFirst = toneStart(system, 0);
    EXPECT_NEAR(double(micFirst) / 100, firstPlay + 0.2, 0.5);
    EXPECT_NEAR(double(sysFirst) / 100, firstPlay + 0.2, 0.5);
    EXPECT_EQ(toneStart(windows(folder + u"/microphone.wav"_s, 1500), 0), -1);
    EXPECT_EQ(toneStart(windows(folder + u"/system.wav"_s, 440), 0), -1);
    const qint64 micSecond = toneStart(microphone, qint64(resumedAt * 100));
    const qint64 sysSecond = toneStart(system, qint64(resumedAt * 100));
    EXPECT_NEAR(double(micSecond) / 100, resumedAt + 0.2, 0.5);
    EXPECT_NEAR(double(sysSecond) / 100, resumedAt + 0.2, 0.5);
    // About three seconds of silence in both, across the pause.
    for (const std::vector<Window> *track : {&microphone, &system}) {
        double silent = 0;
        for (qint64 w = qint64(pausedAt * 100); w < qint64(resumedAt * 100) && w < qint64(track->size()); ++w)
            if ((*track)[size_t(w)].rms < 0.001)
                silent += 0.01;
        EXPECT_NEAR(silent, resumedAt - pausedAt, 0.3);
        EXPECT_GE(resumedAt - pausedAt, 3.0);
    }
}

} // namespace
