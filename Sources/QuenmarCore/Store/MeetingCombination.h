#pragma once

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/TextMemo.h"

namespace quenmar {

// What combining a meeting with its live continuation keeps for the next time while the live part
// grows: whether the meeting's text is its turns, each turn's words and tidied text, and the last
// combination's turns and readable text, taken again as they are while neither part's turns
// changed. It holds copies of what it compared, so a list or text changed since is never the same
// storage.
struct MeetingCombinationMemo
{
    TextMemo<QStringList> words;
    TextMemo<QString> tidied;
    bool judged = false;
    SavedTranscript judgedMeeting;
    bool meetingPresentsSegments = false;
    bool filled = false;
    QList<TranscriptSegment> meetingSegments;
    QList<TranscriptSegment> partSegments;
    double offset = 0;
    bool presentsSegments = false;
    QList<TranscriptSegment> segments;
    QString readable;
};

namespace MeetingCombination {
// `NativeStore::combiningMeeting`, the same result, with the work of the last call kept in `memo`.
SavedTranscript combining(const SavedTranscript &meeting, const SavedTranscript &part, double offset,
                          MeetingCombinationMemo *memo);
} // namespace MeetingCombination

namespace MeetingNotesPolicy {
// `readableParagraphs` and `readableText`, with each turn's tidied text kept in `tidied` from one
// call to the next.
QList<ReadableParagraph> readableParagraphs(const QList<TranscriptSegment> &segments, qsizetype paragraphLength,
                                            bool bySpeaker, TextMemo<QString> *tidied);
QString readableText(const QList<TranscriptSegment> &segments, qsizetype paragraphLength, bool bySpeaker,
                     TextMemo<QString> *tidied);
} // namespace MeetingNotesPolicy

} // namespace quenmar
