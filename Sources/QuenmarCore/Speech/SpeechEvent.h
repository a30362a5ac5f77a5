#pragma once

#include "QuenmarCore/History/CaptureMode.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace quenmar {

// One word of recognised speech with its timing.
struct RecognizedWord
{
    QString text;
    double start = 0;
    double duration = 0;

    friend bool operator==(const RecognizedWord &, const RecognizedWord &) = default;
};

// What a running capture reports to the application.
struct SpeechTranscript
{
    QString text;
    bool isFinal = false;
    double start = 0;
    double duration = 0;
    AudioChannel channel = AudioChannel::microphone;
    std::optional<QList<RecognizedWord>> words;
};

struct SpeechLevel
{
    double value = 0; // RMS of the latest buffer, capped at 1; 0 is silence
    AudioChannel channel = AudioChannel::microphone;
};

struct SpeechFailure
{
    QString message; // a sentence for the user
};

using SpeechEvent = std::variant<SpeechTranscript, SpeechLevel, SpeechFailure>;

} // namespace quenmar
