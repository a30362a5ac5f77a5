#pragma once

#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>
#include <utility>

namespace quenmar {

// One cleaned live sentence of a dictation.
struct LiveSentence
{
    QString text;
    bool corrected = false; // changed by cleanup
    bool fresh = false;     // appeared recently; highlighted

    friend bool operator==(const LiveSentence &, const LiveSentence &) = default;

    // The characters an underline covers, from the first to the last that is not white space, as
    // half-open grapheme offsets into `text`; none for an empty or blank text.
    std::optional<std::pair<qsizetype, qsizetype>> underlineSpan() const;
};

// What the floating recording bubble draws; it never reads the session itself.
struct RecordingBubblePresentation
{
    enum class Stage { preparing, listening, processing, failed, ready };

    QUuid sessionID;
    Stage stage = Stage::preparing;
    double level = 0;
    std::optional<QString> message;
    std::optional<QString> modeCopy;
    bool canInsert = false;
    bool hasTranscript = false;
    bool canCancel = false;
    bool isMeeting = false;
    bool paused = false;
    bool captionsOn = false;
    bool callEnded = false;
    std::optional<MeetingPrompt> meetingPrompt;
    bool checkingMeeting = false;
    QList<LiveSentence> live;

    friend bool operator==(const RecordingBubblePresentation &, const RecordingBubblePresentation &) = default;

    // "Hands-free · 01:05 · tap <key> to finish · Esc to cancel".
    static QString handsFreeCopy(double elapsed, const QString &key);
};

} // namespace quenmar
