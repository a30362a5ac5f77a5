#pragma once

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QString>

#include <optional>

namespace quenmar {

// What a recording's two audio sources have delivered: when the last frame, the last audible
// frame and the last words arrived. Times are seconds since the recording started, on a clock
// that never runs backwards; the caller passes them, this value never reads a clock.
class MeetingAudioHealth
{
public:
    // One source's state as the notebook shows it.
    enum class Activity { waiting, missing, quiet, audio, words, delayed };

    static constexpr double soundThreshold = 0.003;
    static constexpr double missingAfter = 20;   // seconds without frames and without words
    static constexpr double delayedAfter = 45;   // seconds of sound without words, live only
    static constexpr double minimumNotedPart = 20;

    void observe(double level, AudioChannel channel, double at);
    void recognized(AudioChannel channel, double at);
    // Starts a new active stretch after a pause, so that the paused time counts neither as
    // silence nor as missing words.
    void resume(double at);

    double level(AudioChannel channel, double at) const;
    Activity activity(AudioChannel channel, double at, bool live) const;
    std::optional<QString> warning(double at, bool live) const;
    // The note saved with a finished live part when the meeting audio gave no words at all.
    std::optional<QString> completedLiveNote(double duration, double startingAt) const;

private:
    struct Source
    {
        std::optional<double> lastFrame;
        std::optional<double> lastSound;
        std::optional<double> lastWords;
        std::optional<double> unrecognizedSince; // start of the current sound without words
        double level = 0;
        // Never cleared once set, not even by resume.
        bool heardSound = false;
        bool receivedWords = false;
        bool receivedFrames = false;
    };

    Source &source(AudioChannel channel);
    const Source &source(AudioChannel channel) const;
    bool isMissing(const Source &source, double at) const;
    bool isDelayed(const Source &source, double at, bool live) const;

    Source m_microphone;
    Source m_system;
    double m_activeSince = 0;
};

template<>
struct EnumTable<MeetingAudioHealth::Activity>
{
    using A = MeetingAudioHealth::Activity;
    static constexpr std::array cases{
        EnumCase<A>{A::waiting, "waiting", "Waiting for audio"},
        EnumCase<A>{A::missing, "missing", "No audio received"},
        EnumCase<A>{A::quiet, "quiet", "Quiet"},
        EnumCase<A>{A::audio, "audio", "Audio detected"},
        EnumCase<A>{A::words, "words", "Words received"},
        EnumCase<A>{A::delayed, "delayed", "Audio without words"},
    };
};

} // namespace quenmar
