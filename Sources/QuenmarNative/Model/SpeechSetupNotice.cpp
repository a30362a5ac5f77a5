/*
 * Chooses the notice for a user whose on-device speech is not ready, and sorts a failed check into
 * the kind of gap such a notice names. onDevice() tests the causes from the most specific to the
 * most general and returns at the first match, so the "checking" text appears only when no cause
 * is known.
 */
#include "QuenmarNative/Model/SpeechSetupNotice.h"

#include "QuenmarNative/Model/State/AppModelState.h"

namespace quenmar {

SpeechSetupNotice SpeechSetupNotice::onDevice(const AvailabilityState &availability, bool soundSettings)
{
    const QString microphoneTitle = QStringLiteral("Microphone not available");
    const std::optional<SpeechSetupGap> gap = availability.setupGap;
    if (gap == SpeechSetupGap::soundServer)
        return {microphoneTitle, QStringLiteral("mic"),
                QStringLiteral("No working microphone is available: the sound server is not running. Start "
                               "PulseAudio or PipeWire, then try again."),
                false, true};
    if (gap == SpeechSetupGap::microphone)
        return {microphoneTitle, QStringLiteral("mic"),
                soundSettings ? QStringLiteral("No working microphone is available. Connect a microphone or choose "
                                               "one in the sound settings, then try again.")
                              : QStringLiteral("No working microphone is available. Connect a microphone, then try again."),
                soundSettings, true};
    // The missing-model flag is enough without a recorded gap, but a microphone or sound server
    // gap has already won above.
    if (gap == SpeechSetupGap::speechPackage || availability.speechModelMissing)
        return {QStringLiteral("Install on-device speech"), QStringLiteral("exclamationmark.triangle"),
                QStringLiteral("On-device speech recognition needs the pocketsphinx-en-us package. Install it, then "
                               "try again."),
                false};
    // A failure that fits no known gap is shown in its own words.
    if (availability.failure)
        return {QStringLiteral("Set up on-device speech"), QStringLiteral("exclamationmark.triangle"),
                *availability.failure, false};
    return {QStringLiteral("Set up on-device speech"), QStringLiteral("ellipsis.circle"),
            QStringLiteral("Checking the microphone and the on-device speech model…"), false};
}

std::optional<SpeechSetupGap> speechSetupGap(const std::exception &failure, std::optional<bool> soundServerAvailable)
{
    const auto *issue = dynamic_cast<const SpeechSetupIssue *>(&failure);
    if (!issue)
        return std::nullopt;
    // The comparison holds only for an optional containing false. With nullopt the server's state
    // is unknown, and the gap stays `microphone`.
    if (issue->gap() == SpeechSetupGap::microphone && soundServerAvailable == false)
        return SpeechSetupGap::soundServer;
    return issue->gap();
}

} // namespace quenmar
