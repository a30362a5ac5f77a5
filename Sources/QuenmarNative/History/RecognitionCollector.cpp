/*
 * Gathers the usable finals from a stream of speech events and leaves them in arrival order;
 * sorting and joining work on a copy at each call. A failure is kept beside the words and discards
 * none of them.
 */
#include "QuenmarNative/History/RecognitionCollector.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <algorithm>
#include <cmath>

namespace quenmar {

void RecognitionCollector::add(const SpeechEvent &event)
{
    if (const auto *failure = std::get_if<SpeechFailure>(&event)) {
        m_failure = failure->message;
        return;
    }
    const auto *words = std::get_if<SpeechTranscript>(&event);
    // A NaN or infinite start would break the start match below and the ordering in
    // sortedFinals(), so such events are dropped with the blank and negative ones.
    if (!words || !words->isFinal || !std::isfinite(words->start) || !std::isfinite(words->duration)
        || words->start < 0 || words->duration < 0 || Text::isBlank(words->text))
        return;
    for (TranscriptSegment &kept : m_finals) {
        // Only words and duration change, so the segment keeps its identifier, first start and
        // channel.
        if (std::abs(kept.start - words->start) < 0.001) {
            kept.text = words->text;
            kept.duration = words->duration;
            return;
        }
    }
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    segment.text = words->text;
    segment.start = words->start;
    segment.duration = words->duration;
    segment.channel = words->channel;
    m_finals.append(segment);
}

QList<TranscriptSegment> RecognitionCollector::sortedFinals() const
{
    QList<TranscriptSegment> sorted = m_finals;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
    return sorted;
}

QString RecognitionCollector::text() const
{
    QStringList texts;
    for (const TranscriptSegment &segment : sortedFinals())
        texts.append(segment.text);
    return Text::trimmed(texts.join(u' '));
}

} // namespace quenmar
