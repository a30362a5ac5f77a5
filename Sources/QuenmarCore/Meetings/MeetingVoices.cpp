/*
 * Decides what to call the voice of each turn. The constructor indexes the speakers and works out
 * whether exactly one voice spoke on the microphone; after that nothing changes, and the label
 * methods only read those two results. A generated label becomes "You" when isYou matches the
 * voice with the sole microphone voice, and a number otherwise. The object keeps its own copy of
 * the speakers, so a later change to speakers or turns needs a new one.
 */
#include "QuenmarCore/Meetings/MeetingVoices.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar {

MeetingVoices::MeetingVoices(const SavedTranscript &transcript)
    : MeetingVoices(transcript.segments, transcript.speakers)
{}

MeetingVoices::MeetingVoices(const QList<TranscriptSegment> &segments, const QList<MeetingSpeaker> &speakers)
{
    // All speakers must be in the table before the loop below, which looks them up through known.
    for (qsizetype i = 0; i < speakers.size(); ++i)
        m_speakers.insert(speakers.at(i).id, Known{i + 1, speakers.at(i)});

    QList<VoiceKey> microphoneVoices;
    for (const TranscriptSegment &segment : segments) {
        // Echoes and blank turns do not count as a voice on the microphone.
        if (segment.echo == true || Text::isBlank(segment.text))
            continue;
        std::optional<AudioChannel> channel = segment.channel;
        if (!channel) {
            if (const Known *k = known(segment.speakerID))
                channel = k->speaker.channel;
        }
        if (channel != AudioChannel::microphone)
            continue;
        // Turns without a listed speaker share the empty key, so one such turn beside a turn of a
        // listed speaker already makes two voices, and neither is the sole one.
        const VoiceKey key = voiceKey(segment.speakerID);
        if (!microphoneVoices.contains(key)) {
            microphoneVoices.append(key);
            if (microphoneVoices.size() > 1)
                break; // no sole microphone voice any more, whatever follows
        }
    }
    if (microphoneVoices.size() == 1)
        m_soleMicrophone = microphoneVoices.first();
}

const MeetingVoices::Known *MeetingVoices::known(const std::optional<QUuid> &speakerID) const
{
    if (!speakerID)
        return nullptr;
    const auto it = m_speakers.constFind(*speakerID);
    return it == m_speakers.cend() ? nullptr : &*it;
}

MeetingVoices::VoiceKey MeetingVoices::voiceKey(const std::optional<QUuid> &speakerID) const
{
    return known(speakerID) ? VoiceKey{speakerID} : VoiceKey{};
}

bool MeetingVoices::isYou(const std::optional<QUuid> &speakerID, const std::optional<AudioChannel> &channel) const
{
    // The channel passed in wins over the one stored with the speaker.
    std::optional<AudioChannel> source = channel;
    if (!source) {
        if (const Known *k = known(speakerID))
            source = k->speaker.channel;
    }
    if (source != AudioChannel::microphone || !m_soleMicrophone)
        return false;
    return *m_soleMicrophone == voiceKey(speakerID);
}

QString MeetingVoices::label(const std::optional<QUuid> &speakerID, const std::optional<AudioChannel> &channel) const
{
    const Known *k = known(speakerID);
    if (!k) {
        // Without a speaker entry only the channel passed in can tell the source. Off the
        // microphone, three listed speakers make this voice "Speaker 4", and an empty list makes
        // it "Speaker 2".
        if (channel == AudioChannel::microphone)
            return QStringLiteral("You");
        // An unknown voice is numbered after every listed one.
        return QStringLiteral("Speaker %1").arg(m_speakers.isEmpty() ? 2 : m_speakers.size() + 1);
    }
    if (MeetingNotesPolicy::isGeneratedSpeakerLabel(k->speaker.label))
        return isYou(speakerID, channel) ? QStringLiteral("You") : QStringLiteral("Speaker %1").arg(k->number);
    return k->speaker.label;
}

QString MeetingVoices::label(const TranscriptSegment &segment) const
{
    return label(segment.speakerID, segment.channel);
}

QString MeetingVoices::rawLabel(const TranscriptSegment &segment) const
{
    const QString voice = label(segment);
    return segment.echo == true ? QString(voice + QStringLiteral(" · Echo")) : voice;
}

} // namespace quenmar
