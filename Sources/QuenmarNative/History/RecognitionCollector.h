#pragma once

#include "QuenmarCore/History/TranscriptSegment.h"
#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenmar {

// The final words of one file transcription, one segment per utterance. A recogniser may send an
// utterance's final more than once as it settles: a start within a millisecond of a kept one
// replaces that one's words.
class RecognitionCollector
{
public:
    void add(const SpeechEvent &event);

    // The finals by start, their texts joined by one space.
    QString text() const;
    QList<TranscriptSegment> sortedFinals() const;
    const QList<TranscriptSegment> &finals() const { return m_finals; }
    const std::optional<QString> &failure() const { return m_failure; }

private:
    QList<TranscriptSegment> m_finals;
    std::optional<QString> m_failure;
};

} // namespace quenmar
