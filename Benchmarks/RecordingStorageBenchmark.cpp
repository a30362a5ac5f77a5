// Recording storage costs, each against its reference in the same run: the FLAC upload copy of a
// one-hour track against the reference encoder at the same level on the same WAV, and appending an
// hour of two-channel 48 kHz capture to an archive against bare soxr converting the same packets
// and the same bytes written with plain POSIX calls, fsynced at the same cadence.
#include <QuenmarAudio/Recording/MeetingArchive.h>
#include <QuenmarAudio/Recording/MeetingUploadEncoder.h>

#include "ResamplerFloor.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 packetFrames = 1024;
constexpr int distinctPackets = 469; // about 10 s, cycled

QTemporaryDir &folder()
{
    static QTemporaryDir dir;
    return dir;
}

// A track of `seconds` as the archive writes it.
QString trackOf(qint64 seconds)
{
    const QString path = folder().path() + u"/track-"_s + QString::number(seconds) + u".wav"_s;
    if (QFile::exists(path))
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(MeetingArchive::header(seconds * 24000));
    QByteArray second(48000, Qt::Uninitialized);
    for (qint64 s = 0; s < seconds; ++s) {
        for (int i = 0; i < 24000; ++i) {
            const qint16 v = qint16(8000 * std::sin(2 * M_PI * (220 + (s % 7) * 55) * double(i) / 24000) + (i * 31 % 97) - 48);
            second[2 * i] = char(v & 0xff);
            second[2 * i + 1] = char((v >> 8) & 0xff);
        }
        file.write(second);
    }
    return path;
}

void EncodeFLAC(benchmark::State &state)
{
    const qint64 seconds = state.range(0) * 60;
    const QString track = trackOf(seconds);
    int n = 0;
    for (auto _ : state) {
        const QString out = folder().path() + u"/ours-"_s + QString::number(n++) + u".flac"_s;
        MeetingUploadEncoder::encodeFLACNow(track, out, seconds * 24000, {});
        QFile::remove(out);
    }
    state.counters["x_real_time"] = benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void ReferenceFlacLevel5(benchmark::State &state)
{
    const qint64 seconds = state.range(0) * 60;
    const QString track = trackOf(seconds);
    const QString out = folder().path() + u"/reference.flac"_s;
    for (auto _ : state) {
        QProcess flac;
        flac.start(u"flac"_s, {u"-5"_s, u"-s"_s, u"-f"_s, u"-o"_s, out, track});
        if (!flac.waitForFinished(-1) || flac.exitCode() != 0)
            state.SkipWithError("the reference encoder did not run");
    }
    state.counters["x_real_time"] = benchmark::Counter(double(seconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

std::vector<std::shared_ptr<const PcmBuffer>> stereoPackets()
{
    std::vector<std::shared_ptr<const PcmBuffer>> packets;
    for (int p = 0; p < distinctPackets; ++p) {
        PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 48000, 2), packetFrames);
        buffer.frameLength = packetFrames;
        float *samples = buffer.mutableSamples<float>();
        for (qint64 i = 0; i < packetFrames; ++i) {
            const double t = double(p * packetFrames + i) / 48000;
            samples[2 * i] = float(0.4 * std::sin(2 * M_PI * 440 * t));
            samples[2 * i + 1] = float(0.3 * std::sin(2 * M_PI * 660 * t));
        }
        packets.push_back(std::make_shared<const PcmBuffer>(std::move(buffer)));
    }
    return packets;
}

// As the recorder's writer does: one coroutine awaiting each append on the archive's thread.
QCoro::Task<> appendAll(MeetingArchive::Pointer archive, const std::vector<std::shared_ptr<const PcmBuffer>> &packets, qint64 count)
{
    for (qint64 p = 0; p < count; ++p) {
        auto appending = archive->append(AudioPacket{packets[size_t(p % distinctPackets)], MediaTime{p * packetFrames, 48000}},
                                         AudioChannel::microphone);
        co_await appending;
    }
    auto finishing = archive->finish(false, double(count * packetFrames) / 48000);
    co_await finishing;
    auto closing = archive->close();
    co_await closing;
}

void AppendToArchive(benchmark::State &state)
{
    const auto packets = stereoPackets();
    const qint64 count = state.range(0) * 60 * 48000 / packetFrames;
    const QString root = folder().path() + u"/Recordings"_s;
    for (auto _ : state) {
        auto archive = runUntilDone(MeetingArchive::create(root, QUuid::createUuid(), MeetingTranscriptionProvider::onDevice, u"en"_s,
                                                           double(state.range(0) * 60 + 1), std::nullopt, false),
                                    std::chrono::seconds(60));
        auto appending = appendAll(archive, packets, count);
        runUntilDone(appending, std::chrono::hours(1));
    }
    state.counters["x_real_time"] =
        benchmark::Counter(double(count * packetFrames) / 48000 * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The floor: bare soxr at the archive's quality, fed the same 1,024-frame packets mixed to mono
// beforehand (soxr does not mix) and writing 16-bit samples itself, then the same bytes written
// with plain POSIX calls, fsynced at the same cadence.
void ReferenceConvertAndWrite(benchmark::State &state)
{
    const auto packets = stereoPackets();
    const std::vector<std::vector<float>> mono = ResamplerFloor::monoCopies(packets);
    std::vector<qint16> output(size_t(packetFrames) / 2 + 256);
    const qint64 count = state.range(0) * 60 * 48000 / packetFrames;
    const QByteArray path = QFile::encodeName(folder().path() + u"/reference.raw"_s);
    for (auto _ : state) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        soxr_error_t error = nullptr;
        soxr_t resampler = ResamplerFloor::make(error);
        if (!resampler || fd < 0) {
            state.SkipWithError("the reference resampler or file could not be made");
            break;
        }
        double lastSync = 0;
        const QByteArray header = MeetingArchive::header(0);
        for (qint64 p = 0; p < count; ++p) {
            size_t used = 0;
            size_t made = 0;
            soxr_process(resampler, mono[size_t(p % distinctPackets)].data(), size_t(packetFrames), &used, output.data(),
                         output.size(), &made);
            benchmark::DoNotOptimize(::write(fd, output.data(), made * sizeof(qint16)));
            const double start = double(p * packetFrames) / 48000;
            if (start >= lastSync + 1.0) {
                // The same durable cadence: the header, then the track, once per media second.
                benchmark::DoNotOptimize(::pwrite(fd, header.constData(), 44, 0));
                ::fsync(fd);
                lastSync = start;
            }
        }
        soxr_delete(resampler);
        ::close(fd);
    }
    state.counters["x_real_time"] =
        benchmark::Counter(double(count * packetFrames) / 48000 * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(EncodeFLAC)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ReferenceFlacLevel5)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(AppendToArchive)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(ReferenceConvertAndWrite)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
