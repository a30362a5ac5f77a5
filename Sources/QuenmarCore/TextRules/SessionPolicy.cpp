/*
 * Turns time-stamped observations into verdicts about ending or splitting a recording.
 * EndpointPolicy and HandsFreePolicy remember the latest sound, speech or words, and their verdict
 * methods compare those with the time passed in without changing anything. SegmentHandover keeps
 * no state and judges only its arguments.
 */
#include "QuenmarCore/TextRules/SessionPolicy.h"

#include <algorithm>
#include <cmath>

namespace quenmar {
namespace {

bool valid(double value)
{
    return std::isfinite(value) && value >= 0; // -0 passes
}

} // namespace

EndpointPolicy::EndpointPolicy(CaptureMode mode, double silenceSeconds)
    : m_mode(mode), m_silenceSeconds(std::isfinite(silenceSeconds) ? std::max(0.0, silenceSeconds) : 1.0)
{
}

void EndpointPolicy::observeAudio(double level, double at)
{
    if (!valid(level) || !valid(at))
        return;
    // An observation older than the last one is dropped; one with the same time still counts.
    if (m_lastAudio && at < *m_lastAudio)
        return;
    m_lastAudio = at;
    if (level >= soundThreshold)
        m_lastSound = at;
}

void EndpointPolicy::recognizedSpeech(double endingAt)
{
    // Results can arrive out of order, so an earlier ending never moves the last speech back.
    if (valid(endingAt))
        m_lastSpeech = std::max(endingAt, m_lastSpeech.value_or(0));
}

std::optional<EndpointReason> EndpointPolicy::reason(double at, bool manualFinish) const
{
    if (!valid(at))
        return std::nullopt;
    if (m_mode == CaptureMode::meeting)
        return at >= meetingLimitSeconds ? std::optional(EndpointReason::duration) : std::nullopt;
    if (at >= dictationLimitSeconds)
        return EndpointReason::duration;
    if (manualFinish)
        return std::nullopt;
    if (!m_lastSpeech)
        return at >= noSpeechSeconds ? std::optional(EndpointReason::noSpeech) : std::nullopt;
    // Silence can only be judged from recent audio: when levels stop arriving for more than half a
    // second, that gap is not taken for a quiet speaker.
    if (!m_lastAudio || *m_lastAudio > at || at - *m_lastAudio > staleAudioSeconds)
        return std::nullopt;
    // With a 2 s silence setting, speech ending at 10 s, the last sound at 10.5 s and audio up to
    // 12.5 s give exactly 2 s, which ends the dictation. The span runs to the last audio, not to
    // the time asked about.
    const double lastActivity = m_lastSound ? std::max(*m_lastSpeech, *m_lastSound) : *m_lastSpeech;
    if (m_silenceSeconds > 0 && *m_lastAudio - lastActivity >= m_silenceSeconds)
        return EndpointReason::silence;
    return std::nullopt;
}

void HandsFreePolicy::recognizedWords(double at)
{
    if (!valid(at))
        return;
    // Set before the window check: even late words mean the recording ends as finished, not
    // cancelled.
    m_heardWords = true;
    // A late recogniser result long after the last loud sound does not extend the recording.
    if (!m_lastLoud || at - *m_lastLoud > voiceWindowSeconds)
        return;
    m_lastActivity = std::max(m_lastActivity, at);
}

void HandsFreePolicy::observeSound(double level, double at)
{
    if (!std::isfinite(level) || level < loudThreshold || !valid(at))
        return;
    // Sound alone does not extend the recording; it only lets words recognised within the next two
    // seconds do so.
    m_lastLoud = std::max(at, m_lastLoud.value_or(0));
}

std::optional<HandsFreePolicy::End> HandsFreePolicy::end(double at) const
{
    // Written as a negated comparison so that a NaN silence setting gives no verdict instead of
    // ending the recording.
    if (!valid(at) || !(at - m_lastActivity >= m_silenceSeconds))
        return std::nullopt;
    return m_heardWords ? End::finish : End::cancel;
}

bool SegmentHandover::due(double audioSeconds, double wallSeconds, double quietSeconds)
{
    if (audioSeconds >= forcedSeconds || wallSeconds >= forcedSeconds)
        return true;
    if (audioSeconds < minimumAudioSeconds)
        return false;
    return quietSeconds >= pauseSeconds;
}

} // namespace quenmar
