#pragma once

#include "QuenmarAudio/SpeechSetupIssue.h"

#include <QString>

#include <optional>

namespace quenmar {

struct AvailabilityState;

// What the speech set-up card and the Speech settings page tell a user whose on-device speech
// cannot record yet: what is missing on this computer and what helps. Nothing is ever downloaded:
// the model comes with the system's package.
struct SpeechSetupNotice
{
    QString title;
    QString symbol;
    QString sentence;
    bool offersSoundSettings = false; // the microphone is what is missing, and the desktop has a place to choose one
    bool microphoneMissing = false;   // the model is there; the microphone or its sound server is not
    friend bool operator==(const SpeechSetupNotice &, const SpeechSetupNotice &) = default;

    // `soundSettings`: the desktop's sound settings can be opened.
    static SpeechSetupNotice onDevice(const AvailabilityState &availability, bool soundSettings);
};

// The part of this computer's set-up a failed check names: a microphone the sound server cannot
// give is the server's fault once the server is known to be gone.
std::optional<SpeechSetupGap> speechSetupGap(const std::exception &failure, std::optional<bool> soundServerAvailable);

} // namespace quenmar
