/*
 * Supplies fakes for the channel tests: a cloud session that records what it is sent, an audio
 * file with generated samples, and a cloud channel that counts the packets it drains from its
 * queue. The session and the channel can be told to fail or hold a call, and a held call waits on
 * a CloudWaiter until release. The switches are read as a call runs, so a test sets them
 * beforehand. The recorded state has no lock and belongs on one thread.
 */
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
    // One append as it arrived, with start and duration in seconds.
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
    // Unlike the other two holds, this one is not reset by release, so a later cancel is held
    // again.
    bool holdCancel = false;
    std::optional<NativeIssue> appendError;
    std::optional<NativeIssue> connectError;

    QCoro::Task<> connect(std::stop_token) override
    {
        // Counted before the error is thrown, so a failed attempt counts too.
        ++connects;
        if (connectError)
            throw *connectError;
        co_return;
    }
    QCoro::Task<> append(QByteArray pcm, double start, double duration, std::stop_token stop) override
    {
        // The error comes before the hold and the frame is recorded last, so an append that fails,
        // or whose wait throws, leaves no frame behind.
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
        // The empty token never requests a stop, so a held cancel goes on when release is called.
        if (holdCancel)
            co_await hold({});
    }

    // Total length of the recorded audio, to compare with the length of the input.
    double seconds() const
    {
        double total = 0;
        for (const Frame &frame : frames)
            total += frame.duration;
        return total;
    }

    void release()
    {
        // The flags are cleared and the list is emptied before a waiter is woken. Code resumed by
        // the wake-up is then not held again, and new waiters cannot disturb the loop.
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
    // A negative declared length, the default, means that the file declares exactly the frames it
    // has.
    MemoryAudioFile(qint64 frames, double rate, qint64 declared = -1)
        : m_format(PcmFormat::standard(SampleFormat::float32, rate, 1))
        , m_frames(frames)
        , m_declared(declared < 0 ? frames : declared)
    {}

    const PcmFormat &processingFormat() const override { return m_format; }
    qint64 framePosition() const override { return m_position; }
    qint64 length() const override { return m_declared; }
    // Hands out at most the frames that remain. At the end the buffer gets a frameLength of 0,
    // which is how a reader meets a file shorter than declared; that empty read is counted as
    // well.
    void read(PcmBuffer &buffer, qint64 frames) override
    {
        const qint64 n = std::min(frames, m_frames - m_position);
        float *out = buffer.mutableSamples<float>();
        // The value depends on the position in the file, not in the buffer, so the signal runs on
        // across chunks: a ramp from 0 to 0.495 that repeats every 100 frames.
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

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

namespace quenmar::testing {

// A cloud channel for the segment tests: it counts what reaches its queue once started, and its
// connect and finish can be held or fail.
class FakeCaptureChannel final : public CloudCaptureChannel
{
public:
    explicit FakeCaptureChannel(ChannelEvents channelEvents)
        : events(std::move(channelEvents))
    {}

    ChannelEvents events;
    bool failConnect = false;
    bool holdConnect = false;
    bool failFinish = false;
    bool holdFinish = false;
    int connects = 0;
    int starts = 0;
    int finishes = 0;
    int cancels = 0;
    // Counted by the drain that start launches, so packets received earlier are counted once it
    // runs.
    int packets = 0;
    // Start in seconds of the first packet that carries a time; packets without one are counted
    // but passed over here.
    std::optional<double> firstStart;

    QCoro::Task<> connect(std::stop_token stop) override
    {
        ++connects;
        // The hold comes before the failure, so a test can keep a connection pending and then let
        // it fail.
        if (holdConnect)
            co_await hold(stop);
        if (failConnect)
            throw NativeIssue(QStringLiteral("Cloud connection timed out. Try again."));
    }
    void receive(const AudioPacket &packet) noexcept override
    {
        // The method is noexcept, so an exception leaving it would end the program.
        try {
            events.input->offer(packet, packet.durationSeconds());
        } catch (...) {
        }
    }
    void start() override
    {
        ++starts;
        m_drain = TaskHandle([this](std::stop_token stop) -> QCoro::Task<> {
            auto input = events.input;
            // Runs until the queue yields an empty value, which endInput and finish bring about by
            // finishing the input.
            while (auto packet = co_await input->next(stop)) {
                if (!firstStart && packet->bufferStartTime)
                    firstStart = packet->bufferStartTime->seconds();
                ++packets;
            }
        });
    }
    void startFile(const QString &) override {}
    void endInput() override { events.input->finish(); }
    QCoro::Task<> finish(std::stop_token stop) override
    {
        ++finishes;
        // The input is closed before the hold or the failure, so the drain can still run out.
        // Finish does not wait for the drain, so events must run before packets is final.
        events.input->finish();
        if (holdFinish)
            co_await hold(stop);
        if (failFinish)
            throw NativeIssue(QStringLiteral("Cloud connection stopped responding."));
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        // Failing the input ends the drain with a cancellation rather than a normal end; release
        // then frees a held connect or finish.
        events.input->fail(std::make_exception_ptr(CancellationError()));
        release();
        co_return;
    }

    // Says something as the session would.
    void say(const QString &text, bool final, double start = 0, double duration = 0)
    {
        SpeechTranscript transcript;
        transcript.text = text;
        transcript.isFinal = final;
        transcript.start = start;
        transcript.duration = duration;
        events.event(SpeechEvent(transcript));
    }
    void failWith(const QString &sentence) { events.failure(std::make_exception_ptr(NativeIssue(sentence))); }

    // Leaves the hold flags set, so the next connect or finish is held again.
    void release()
    {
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
    // Declared last and so destroyed first, ahead of the fields the drain writes to.
    TaskHandle m_drain;
};

} // namespace quenmar::testing
