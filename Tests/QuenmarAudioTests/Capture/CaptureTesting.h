#pragma once

// The private sound server of this test process and the files played into it.

#include "TestSupport/PulseAudioTestServer.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <sndfile.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quenmar::CaptureTesting {

// Started on first use and kept until the process ends; null (with the reason) when the sound
// server cannot run here.
// A server that was killed is started again.
inline testing::PulseAudioTestServer *soundServer(QString *why = nullptr)
{
    static QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/quenmar-capture-XXXXXX"));
    static std::unique_ptr<testing::PulseAudioTestServer> server;
    static std::optional<QString> failure;
    if (!server || !server->daemon())
        failure = testing::PulseAudioTestServer::start(server, folder.path());
    if (failure && why)
        *why = *failure;
    return server.get();
}

// A mono 48 kHz float WAV of `samples` in the server's folder.
inline QString writeWave(const QString &name, const std::vector<float> &samples, int rate = 48000)
{
    const QString path = soundServer()->directory() + QLatin1Char('/') + name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()));
    sf_close(file);
    return path;
}

// A signal that correlates with nothing but itself: a chirp from 200 Hz to 2 kHz over `seconds`,
// amplitude 0.5, with a second of silence before and after.
inline std::vector<float> chirp(double seconds, int rate = 48000)
{
    std::vector<float> samples(size_t((seconds + 2) * rate), 0.0f);
    const double span = seconds * rate;
    for (qint64 i = 0; i < qint64(span); ++i) {
        const double t = double(i) / rate;
        const double phase = 2 * M_PI * (200 * t + (1800 / (2 * seconds)) * t * t);
        samples[size_t(rate + i)] = float(0.5 * std::sin(phase));
    }
    return samples;
}

} // namespace quenmar::CaptureTesting
