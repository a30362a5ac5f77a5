#pragma once

#include "QuenmarNative/Dictation/RecordingBubblePresentation.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Speech/SpeechEvent.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"

#include <QMap>
#include <QUuid>

#include <optional>

namespace quenmar {

struct MeetingFailure
{
    QUuid id;
    QString message;

    friend bool operator==(const MeetingFailure &, const MeetingFailure &) = default;
};

// The recording session's own state beside the shell's published groups: what the bubble shows
// and the ready transcript it offers.
struct DictationSessionState
{
    std::optional<QUuid> liveDictationID;
    bool importing = false;
    QList<LiveSentence> liveSentences;
    std::optional<SavedTranscript> dictationContinuationBase;
    // The saved meeting a live meeting continues.
    std::optional<SavedTranscript> meetingContinuationBase;
    bool delivering = false;
    std::optional<SavedTranscript> readyTranscript;
    bool readyCanInsert = false;
    std::optional<QString> readyMessage;
    std::optional<QString> dictationFailure;
    std::optional<MeetingFailure> meetingFailure;
    std::optional<QUuid> handsFreeSession;
    std::optional<QUuid> modifierSession;
    bool modifierFinishesExisting = false;
    std::optional<CloudSpeechOptions> activeCloud;
    // The not-yet-final text of each channel.
    QMap<AudioChannel, QString> pending;
};

} // namespace quenmar
