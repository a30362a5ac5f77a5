#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// The label printed before each turn of one meeting: "You" for the one voice on the microphone,
// "Speaker N" for a voice under a generated label, and a name the user gave as typed. Built once
// per transcript, live or saved, and asked once per turn.
class MeetingVoices
{
public:
    explicit MeetingVoices(const SavedTranscript &transcript);
    MeetingVoices(const QList<TranscriptSegment> &segments, const QList<MeetingSpeaker> &speakers);

    QString label(const std::optional<QUuid> &speakerID, const std::optional<AudioChannel> &channel) const;
    QString label(const TranscriptSegment &segment) const;
    // The label, marked when the turn is an echo of the other source.
    QString rawLabel(const TranscriptSegment &segment) const;

private:
    struct Known
    {
        qsizetype number = 0; // 1-based position in the meeting's speaker list
        MeetingSpeaker speaker;
    };
    // A turn's voice: its known speaker, or one shared voice for every turn without one.
    struct VoiceKey
    {
        std::optional<QUuid> speakerID;
        friend bool operator==(const VoiceKey &, const VoiceKey &) = default;
    };

    const Known *known(const std::optional<QUuid> &speakerID) const;
    VoiceKey voiceKey(const std::optional<QUuid> &speakerID) const;
    bool isYou(const std::optional<QUuid> &speakerID, const std::optional<AudioChannel> &channel) const;

    QHash<QUuid, Known> m_speakers;
    std::optional<VoiceKey> m_soleMicrophone;
};

} // namespace quenmar
