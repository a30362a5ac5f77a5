/*
 * Plays the part of the audio capture for dictation tests, steered by public fields that a test
 * sets beforehand. Starting stores the callback and prompt it was given, so the test can report
 * speech itself through `onEvent`. Stopping replays the prepared last results and then may fail.
 * The calls are recorded in order, and delays wait on the manual clock, so a test advances the
 * clock and then calls `settle` to let the waiting coroutine go on.
 */
#pragma once

#include "QuenmarAudio/Capture/CaptureCoordinator.h"

#include "TestSupport/ManualClock.h"

#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace quenmar {

// A capture whose start and stop can be held on a manual clock, made to fail, and made to
// report speech while they run.
class ScriptedCapture final : public CaptureDriver
{
public:
    ManualClock clock;
    Clock::Duration startDelay{};
    Clock::Duration stopDelay{};
    std::optional<QString> startFailure;
    std::optional<QString> stopFailure;
    bool startCancelled = false; // by someone else than the dictation
    // Events the recogniser still reports while stopping.
    QList<SpeechEvent> lastResults;
    QStringList calls;
    EventRelay::Callback onEvent;
    AllowPrompt allowPrompt;
    std::optional<QString> locale;
    std::optional<CloudSpeechOptions> cloud;

    QCoro::Task<> prepare(QString, bool, bool, std::optional<CloudSpeechOptions>, std::stop_token) override { co_return; }
    QCoro::Task<> start(CaptureMode mode, QString localeIdentifier, bool suppressNoise, AllowPrompt prompt,
                        std::optional<CloudSpeechOptions> options, AudioSink sink, EventRelay::Callback callback,
                        std::stop_token stop) override
    {
        calls.append(QStringLiteral("start"));
        // These expectations mark the test as failed for anything but a plain dictation, yet the
        // start still continues.
        EXPECT_EQ(mode, CaptureMode::dictation);
        EXPECT_FALSE(suppressNoise);
        EXPECT_FALSE(sink);
        locale = localeIdentifier;
        cloud = options;
        onEvent = std::move(callback);
        allowPrompt = std::move(prompt);
        // The callback and options are stored before this wait, so a test can read them while the
        // start is still held. With no delay the coroutine does not suspend here.
        if (startDelay.count() > 0) {
            auto waiting = clock.sleep(startDelay, stop);
            co_await waiting;
        }
        if (startCancelled)
            throw CancellationError();
        if (startFailure)
            throw NativeIssue(*startFailure);
    }
    QCoro::Task<> stop(std::stop_token stop) override
    {
        calls.append(QStringLiteral("stop"));
        if (stopDelay.count() > 0) {
            auto waiting = clock.sleep(stopDelay, stop);
            co_await waiting;
        }
        // Reported before any failure is thrown, so late words still arrive when stopping fails.
        // Results need an earlier start, which sets the callback.
        for (const SpeechEvent &event : lastResults)
            onEvent(event);
        if (stopFailure)
            throw NativeIssue(*stopFailure);
    }
    QCoro::Task<> cancel() override
    {
        calls.append(QStringLiteral("cancel"));
        co_return;
    }
    QCoro::Task<> pauseMeeting(std::stop_token) override { co_return; }
    QCoro::Task<> resumeMeeting(AllowPrompt, std::stop_token) override { co_return; }
    QCoro::Task<> transcribeFile(QString, QString, std::optional<CloudSpeechOptions>, EventRelay::Callback,
                                 std::stop_token) override
    {
        co_return;
    }
    std::optional<double> liveSegmentStart() const override { return std::nullopt; }
    void setRecordingLimitHandler(std::function<void()>) override {}
    void setSegmentInterruptedHandler(std::function<void()>) override {}
};

// Lets queued resumptions run (a manual clock's sleeps resume from the event loop).
inline void settle()
{
    // A resumed coroutine can queue more work, so several rounds are run. It waits for no
    // condition, unlike the waits that take a predicate.
    for (int round = 0; round < 20; ++round)
        QCoreApplication::processEvents();
}

// A recognised piece of speech as the capture reports it.
inline SpeechEvent words(const char *text, double start, bool isFinal = true,
                         AudioChannel channel = AudioChannel::microphone, double duration = 1)
{
    // With the defaults, `words("make it formal", 0)` is a final microphone piece that starts at 0
    // and has a duration of 1.
    return SpeechTranscript{QString::fromUtf8(text), isFinal, start, duration, channel, std::nullopt};
}

} // namespace quenmar
