/*
 * Keeps separate timestamps for the microphone and the meeting audio, and derives states and
 * messages from them on request. observe and recognized record what arrives, resume restarts the
 * timing after a pause, and the const methods judge the record at the time they are given. Until
 * something arrives, m_activeSince stands in for the absent timestamps, so a new stretch gets its
 * full waiting time.
 */
#include "QuenmarCore/Meetings/MeetingAudioHealth.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace quenmar {
namespace {

constexpr double levelCap = 1.0;
constexpr double levelCurrentFor = 1;
constexpr double audioFreshFor = 1;
constexpr double wordsFreshFor = 5;
constexpr double soundGap = 5; // a longer silence starts a new stretch of sound
constexpr double delayedSoundWithin = 5; // sound without words warns only while it goes on

} // namespace

MeetingAudioHealth::Source &MeetingAudioHealth::source(AudioChannel channel)
{
    return channel == AudioChannel::system ? m_system : m_microphone;
}

const MeetingAudioHealth::Source &MeetingAudioHealth::source(AudioChannel channel) const
{
    return channel == AudioChannel::system ? m_system : m_microphone;
}

void MeetingAudioHealth::observe(double level, AudioChannel channel, double at)
{
    Source &s = source(channel);
    // The negated comparison also rejects NaN. Frames older than the last one are dropped, so time
    // never runs backwards within a source.
    if (!(level >= 0) || !std::isfinite(level) || !std::isfinite(at) || at < m_activeSince
        || at < s.lastFrame.value_or(m_activeSince))
        return;
    s.lastFrame = at;
    s.level = std::min(level, levelCap);
    s.receivedFrames = true;
    if (level >= soundThreshold) {
        // Must run before lastSound is updated, as it measures the gap from the previous sound.
        // With sounds at 10, 13 and 20 the gap of 7 restarts the stretch at 20; with 10, 13 and 17
        // it still starts at 10.
        if (!s.unrecognizedSince || at - s.lastSound.value_or(m_activeSince) > soundGap)
            s.unrecognizedSince = at;
        s.lastSound = at;
        s.heardSound = true;
    }
}

void MeetingAudioHealth::recognized(AudioChannel channel, double at)
{
    Source &s = source(channel);
    if (!std::isfinite(at) || at < m_activeSince || at < s.lastWords.value_or(m_activeSince))
        return;
    s.lastWords = at;
    // Words end the wordless stretch; the next audible frame starts another.
    s.unrecognizedSince.reset();
    s.receivedWords = true;
}

void MeetingAudioHealth::resume(double at)
{
    if (!std::isfinite(at) || at < m_activeSince)
        return;
    m_activeSince = at;
    // Timestamps and level are cleared, but the three flags carry over because completedLiveNote
    // judges the recording across its pauses.
    for (Source *s : {&m_microphone, &m_system}) {
        Source fresh;
        fresh.heardSound = s->heardSound;
        fresh.receivedWords = s->receivedWords;
        fresh.receivedFrames = s->receivedFrames;
        *s = fresh;
    }
}

double MeetingAudioHealth::level(AudioChannel channel, double at) const
{
    const Source &s = source(channel);
    if (!std::isfinite(at) || !s.lastFrame || at < *s.lastFrame || at - *s.lastFrame > levelCurrentFor)
        return 0;
    return s.level;
}

bool MeetingAudioHealth::isMissing(const Source &s, double at) const
{
    // Words count as a sign of life too, so a source is missing only when both frames and words
    // have been absent for 20 seconds.
    const double latest = std::max(s.lastFrame.value_or(m_activeSince), s.lastWords.value_or(m_activeSince));
    return at - latest >= missingAfter;
}

bool MeetingAudioHealth::isDelayed(const Source &s, double at, bool live) const
{
    // Sound that starts at 10 and goes on without words is delayed from 55. Once it stops, the
    // state lapses after 5 seconds.
    return live && s.unrecognizedSince && at - *s.unrecognizedSince >= delayedAfter && s.lastSound
        && at - *s.lastSound <= delayedSoundWithin;
}

MeetingAudioHealth::Activity MeetingAudioHealth::activity(AudioChannel channel, double at, bool live) const
{
    const Source &s = source(channel);
    if (!std::isfinite(at) || at < m_activeSince)
        return Activity::waiting;
    // The two problem states come first, or continuing sound would show as audio and hide the
    // delay.
    if (isMissing(s, at))
        return Activity::missing;
    if (isDelayed(s, at, live))
        return Activity::delayed;
    // Sound in the last second shows even while words are also fresh.
    if (s.lastSound && at - *s.lastSound <= audioFreshFor)
        return Activity::audio;
    if (s.lastWords && at - *s.lastWords <= wordsFreshFor)
        return Activity::words;
    return s.lastFrame ? Activity::quiet : Activity::waiting;
}

std::optional<QString> MeetingAudioHealth::warning(double at, bool live) const
{
    if (!std::isfinite(at) || at < m_activeSince)
        return std::nullopt;
    QStringList parts;
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
        const Source &s = source(channel);
        if (isMissing(s, at))
            parts.append(title(channel) + QStringLiteral(": no audio received."));
        else if (isDelayed(s, at, live))
            parts.append(title(channel) + QStringLiteral(": audio received, but no recent words."));
    }
    if (parts.isEmpty())
        return std::nullopt;
    return QString(parts.join(u' ') + QStringLiteral(" Check your audio sources. Recording continues."));
}

std::optional<QString> MeetingAudioHealth::completedLiveNote(double duration, double startingAt) const
{
    // The sum is checked as well, since two finite values can add up to infinity.
    if (!std::isfinite(duration) || duration < minimumNotedPart || !(startingAt >= 0) || !std::isfinite(startingAt)
        || !std::isfinite(startingAt + duration))
        return std::nullopt;
    const Source &s = m_system;
    if (s.receivedWords)
        return std::nullopt;
    // Ordered from strongest to weakest evidence: heardSound is set only along with
    // receivedFrames, so testing frames first would hide detected sound.
    const QString reason = s.heardSound       ? QStringLiteral("Sound was detected.")
                           : s.receivedFrames ? QStringLiteral("The meeting-audio signal was quiet.")
                                              : QStringLiteral("No meeting-audio signal was received.");
    return QString(QStringLiteral("Recording ") + MeetingNotesPolicy::timestamp(startingAt) + u'–'
                   + MeetingNotesPolicy::timestamp(startingAt + duration)
                   + QStringLiteral(": No meeting-audio words were transcribed. ") + reason
                   + QStringLiteral(" Check this part of the transcript for missing participants."));
}

} // namespace quenmar
