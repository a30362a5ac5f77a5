#pragma once

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <optional>

// When a running recording ends by itself or moves onto a fresh recognition connection. The
// caller feeds observations stamped with its own recording clock (seconds since the recording
// started) and asks for a verdict; nothing here reads a clock. A time or level that is NaN,
// infinite or negative is ignored.
namespace quenmar {

enum class EndpointReason { silence, noSpeech, duration };
template<>
struct EnumTable<EndpointReason>
{
    static constexpr std::array cases{
        EnumCase<EndpointReason>{EndpointReason::silence, "silence"},
        EnumCase<EndpointReason>{EndpointReason::noSpeech, "noSpeech"},
        EnumCase<EndpointReason>{EndpointReason::duration, "duration"},
    };
};

// Why a dictation or meeting should stop: its length limit, nothing said at all, or silence after
// speech.
class EndpointPolicy
{
public:
    static constexpr double soundThreshold = 0.003;
    static constexpr double dictationLimitSeconds = 1200;
    static constexpr double meetingLimitSeconds = 7200;
    static constexpr double noSpeechSeconds = 20;
    static constexpr double staleAudioSeconds = 0.5;

    // A negative silence is stored as 0 (the silence stop off), a NaN or infinite one as 1 s.
    EndpointPolicy(CaptureMode mode, double silenceSeconds);

    CaptureMode mode() const { return m_mode; }
    double silenceSeconds() const { return m_silenceSeconds; }

    void observeAudio(double level, double at);
    void recognizedSpeech(double endingAt);
    // With `manualFinish` only the length limit applies.
    std::optional<EndpointReason> reason(double at, bool manualFinish) const;

private:
    CaptureMode m_mode;
    double m_silenceSeconds;
    std::optional<double> m_lastSpeech;
    std::optional<double> m_lastAudio;
    std::optional<double> m_lastSound;
};

// Ends a hands-free dictation (started with a tap) after a long stretch without speech: finished
// when words were heard, cancelled when nothing was said.
class HandsFreePolicy
{
public:
    static constexpr double tapSeconds = 0.3;
    static constexpr double defaultSilenceSeconds = 300;
    static constexpr double voiceWindowSeconds = 2.0;
    static constexpr double loudThreshold = 0.003;

    enum class End { finish, cancel };

    explicit HandsFreePolicy(double silenceSeconds) : m_silenceSeconds(silenceSeconds) {}

    double silenceSeconds() const { return m_silenceSeconds; }
    bool heardWords() const { return m_heardWords; }

    void recognizedWords(double at);
    void observeSound(double level, double at);
    std::optional<End> end(double at) const;

    // Field by field; NaN is unequal to itself.
    friend bool operator==(const HandsFreePolicy &, const HandsFreePolicy &) = default;

private:
    double m_silenceSeconds;
    bool m_heardWords = false;
    double m_lastActivity = 0;
    std::optional<double> m_lastLoud;
};

// How a long cloud dictation is cut into consecutive recognition segments.
namespace SegmentHandover {
inline constexpr double minimumAudioSeconds = 300;
inline constexpr double forcedSeconds = 900;
inline constexpr double pauseSeconds = 0.7;
inline constexpr double speechLevel = 0.0125;
inline constexpr double retrySeconds = 30;
inline constexpr double gracefulEndSeconds = 3000;

// Whether the next segment is due: forced at 900 s of audio or clock time, otherwise at a pause
// once the segment holds 300 s of audio.
bool due(double audioSeconds, double wallSeconds, double quietSeconds);
} // namespace SegmentHandover

} // namespace quenmar
