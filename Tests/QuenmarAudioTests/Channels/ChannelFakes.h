#pragma once

#include "QuenmarAudio/Channels/CloudSessionDriving.h"
#include "QuenmarAudio/Channels/SpeechAudioFile.h"
#include "QuenmarCloud/CloudWaiter.h"
#include "QuenmarCore/Support/Errors.h"

#include <QList>

#include <cstring>
#include <deque>
#include <optional>

namespace quenmar::testing {

// A realtime session the channel tests drive: it records every frame and can hold appends, the
// finish and the cancel, or fail them.
class FakeCloudSession final : public CloudSessionDriving
{
public:
    struct Frame
    {
        QByteArray pcm;
        double start = 0;
        double duration = 0;
    };

    QList<Frame> frames;
    int connects = 0;
    int finishes = 0;
    int cancels = 0;
    bool holdAppends = false;
    bool holdFinish = false;
    bool holdCancel = false;
    std::optional<NativeIssue> appendError;
    std::optional<NativeIssue> connectError;

    QCoro::Task<> connect(std::stop_token) override
    {
        ++connects;
        if (connectError)
            throw *connectError;
        co_return;
    }
    QCoro::Task<> append(QByteArray pcm, double start, double duration, std::stop_token stop) override
    {
        if (appendError)
            throw *appendError;
        if (holdAppends)
            co_await hold(stop);
        frames.append({pcm, start, duration});
    }
    QCoro::Task<> finish(std::stop_token stop) override
    {
        ++finishes;
        if (holdFinish)
            co_await hold(stop);
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        if (holdCancel)
            co_await hold({});
    }

    double seconds() const
    {
        double total = 0;
        for (const Frame &frame : frames)
            total += frame.duration;
        return total;
    }

    void release()
    {
        holdAppends = holdFinish = false;
        for (auto &waiter : std::exchange(m_held, {}))
            waiter->succeed();
    }

private:
    QCoro::Task<> hold(std::stop_token stop)
    {
        auto waiter = CloudWaiter<void>::make(stop);
        m_held.push_back(waiter);
        co_await waiter->wait(waiter);
    }
    std::deque<std::shared_ptr<CloudWaiter<void>>> m_held;
};

// An audio file in memory: float mono at a chosen rate, possibly declaring more frames than it has.
class MemoryAudioFile final : public SpeechAudioFile
{
public:
    MemoryAudioFile(qint64 frames, double rate, qint64 declared = -1)
        : m_format(PcmFormat::standard(SampleFormat::float32, rate, 1))
        , m_frames(frames)
        , m_declared(declared < 0 ? frames : declared)
    {}

    const PcmFormat &processingFormat() const override { return m_format; }
    qint64 framePosition() const override { return m_position; }
    qint64 length() const override { return m_declared; }
    void read(PcmBuffer &buffer, qint64 frames) override
    {
        const qint64 n = std::min(frames, m_frames - m_position);
        float *out = buffer.mutableSamples<float>();
        for (qint64 i = 0; i < n; ++i)
            out[i] = float((m_position + i) % 100) / 200.0f;
        buffer.frameLength = std::max<qint64>(n, 0);
        m_position += buffer.frameLength;
        ++reads;
    }

    int reads = 0;

private:
    PcmFormat m_format;
    qint64 m_frames;
    qint64 m_declared;
    qint64 m_position = 0;
};

} // namespace quenmar::testing
