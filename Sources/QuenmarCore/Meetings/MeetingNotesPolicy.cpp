/*
 * Builds the short texts shown with a meeting: clock times, generated speaker labels, time
 * references and action details. Making and recognising a label share the same source words and
 * separator, so the two cannot drift apart. evidence() and actionDetails() look identifiers up in
 * the transcript and pass over those they do not find.
 */
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace quenmar::MeetingNotesPolicy {
namespace {

// After a change here, isGeneratedSpeakerLabel() no longer recognises labels built with the
// earlier text.
const QString speakerSeparator = QStringLiteral(" · Speaker ");

QString sourceWord(AudioChannel channel)
{
    return channel == AudioChannel::system ? QStringLiteral("Meeting audio") : QStringLiteral("Microphone");
}

// Pads but does not cut: 7 gives "07", and 123 hours keep all three digits.
QString twoDigits(qint64 value)
{
    return QString::number(value).rightJustified(2, u'0');
}

} // namespace

QString timestamp(double seconds)
{
    // 2^63 and beyond cannot be held in whole seconds.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= 9223372036854775808.0)
        return QStringLiteral("--:--");
    // The fraction is dropped, not rounded: 59.9 gives "00:59", and 3725 gives "01:02:05".
    const auto s = qint64(seconds);
    if (s < 3600)
        return twoDigits(s / 60) + u':' + twoDigits(s % 60);
    return twoDigits(s / 3600) + u':' + twoDigits(s % 3600 / 60) + u':' + twoDigits(s % 60);
}

QString generatedSpeakerLabel(AudioChannel channel, QStringView code)
{
    return sourceWord(channel) + speakerSeparator + code;
}

bool isGeneratedSpeakerLabel(QStringView label)
{
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
        const QString prefix = sourceWord(channel) + speakerSeparator;
        // A bare prefix is not a label. Counting graphemes means that a combining mark fused with
        // the prefix's last space does not pass for a code.
        if (label.startsWith(prefix))
            return Text::graphemeCount(label) > Text::graphemeCount(prefix);
    }
    return false;
}

QString evidence(const QList<QUuid> &segmentIDs, const SavedTranscript &transcript)
{
    // As a set, a segment cited twice yields one reference.
    const QSet<QUuid> cited(segmentIDs.cbegin(), segmentIDs.cend());
    QList<const TranscriptSegment *> segments;
    for (const TranscriptSegment &segment : transcript.segments) {
        if (cited.contains(segment.id))
            segments.append(&segment);
    }
    // A start that is not a number sorts last, so that the order stays a strict one.
    const auto key = [](const TranscriptSegment *s) { return std::isnan(s->start) ? INFINITY : s->start; };
    // Stable, so turns with equal starts keep their transcript order.
    std::stable_sort(segments.begin(), segments.end(), [&](auto *a, auto *b) { return key(a) < key(b); });
    QStringList references;
    references.reserve(segments.size());
    for (const TranscriptSegment *segment : segments)
        references.append(u'[' + timestamp(segment->start) + u']');
    return references.join(QStringLiteral(", "));
}

QStringList actionDetails(const MeetingAction &action, const SavedTranscript &transcript)
{
    QStringList details;
    if (action.assigneeSpeakerID) {
        const auto speaker = std::find_if(transcript.speakers.cbegin(), transcript.speakers.cend(),
                                          [&](const MeetingSpeaker &s) { return s.id == *action.assigneeSpeakerID; });
        // An assignee who is not among the speakers is left out; the identifier is not shown
        // instead.
        if (speaker != transcript.speakers.cend())
            details.append(speaker->label);
    }
    if (action.dueText)
        details.append(*action.dueText);
    return details;
}

} // namespace quenmar::MeetingNotesPolicy
