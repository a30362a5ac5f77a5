#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Meetings/MeetingReview.h"
#include "QuenmarCore/Meetings/MeetingSpeaker.h"
#include "QuenmarCore/History/ParagraphCleanupCache.h"
#include "QuenmarCore/History/TextFormatting.h"
#include "QuenmarCore/History/TranscriptSegment.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// One item of the history: a finished dictation or a recorded meeting. Reading checks only the
// shape, the summary and the two overlays against their texts; lengths and which parts suit
// which `mode` are the store's record validation.
struct SavedTranscript
{
    QUuid id;
    Date createdAt;
    CaptureMode mode = CaptureMode::dictation;
    QString title;
    QString text;    // current text: what is shown, copied and inserted
    QString rawText; // as first recognised, before cleanup
    std::optional<TextFormatting> formatting; // runs over `text`
    std::optional<DictationSummary> dictationSummary;
    std::optional<QString> learningBaseline; // the text as first saved, for vocabulary learning
    std::optional<QString> readableSource;   // digest of the segment text a readable `text` came from
    std::optional<qint64> readableVersion;
    std::optional<ParagraphCleanupCache> paragraphCache;
    double duration = 0; // seconds
    QList<TranscriptSegment> segments;
    QString delivery; // "Saved", or a sentence on how the record was kept
    std::optional<QString> cleanupNotice;
    qint64 sourceRevision = 0; // every guarded change to the words is checked against it
    QList<QUuid> meetingPartIDs; // recordings already joined onto this meeting
    QList<MeetingSpeaker> speakers;
    QString notes; // the user's personal notes on a meeting
    std::optional<TextFormatting> notesFormatting; // runs over `notes`
    std::optional<MeetingReview> meetingReview;
    bool imported = false;
    bool pinned = false;
    bool pinPending = false; // the pin has not yet been confirmed by the account backup

    void writeJson(Json::Writer &w) const;
    // Throws DecodingError for a document of the wrong shape, and the checker's NativeIssue when
    // the summary or an overlay does not fit.
    static SavedTranscript readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const SavedTranscript &, const SavedTranscript &); // texts by canonical equivalence
};

} // namespace quenmar
