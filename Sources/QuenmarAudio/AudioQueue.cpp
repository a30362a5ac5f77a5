/*
 * Gives each kind of audio queue failure its readable sentence, which describeFailure passes on
 * when a capture ends because of it.
 */
#include "QuenmarAudio/AudioQueue.h"

#include "QuenmarCore/Support/Check.h"

namespace quenmar {

QString AudioQueueError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::closed:
        return QStringLiteral("Audio capture has ended.");
    case Kind::overflow:
        return QStringLiteral("Transcription could not keep up with audio. Recording stopped to avoid losing words.");
    case Kind::invalidDuration:
        return QStringLiteral("The audio device supplied an invalid buffer.");
    case Kind::multipleConsumers:
        return QStringLiteral("An audio stream already has a consumer.");
    }
    // Reached only when m_kind holds a value outside the four enumerators, since each case above
    // returns.
    return impossibleCase("every audio queue error has a sentence", QStringLiteral("Audio capture has ended."));
}

} // namespace quenmar
