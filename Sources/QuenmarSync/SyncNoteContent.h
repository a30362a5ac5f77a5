#pragma once

#include "QuenmarCore/History/CaptureMode.h"
#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/History/TextFormatting.h"
#include "QuenmarCore/Meetings/MeetingReview.h"
#include "QuenmarCore/Meetings/MeetingSpeaker.h"
#include "QuenmarCore/Support/JsonForward.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

struct SavedTranscript;
struct ScratchpadDraft;

// The body of one account note: a saved dictation, a saved meeting or the Notepad, as the account
// service stores it. Required keys must be present and not null; decoding never validates.
struct SyncNoteContent
{
    // One timed piece of the transcript, in milliseconds from the start of the recording.
    struct Segment
    {
        QUuid id;
        qint64 startMs = 0;
        qint64 endMs = 0;
        QString text;
        std::optional<QUuid> speakerID;
        std::optional<TextFormatting> formatting;
        std::optional<AudioChannel> channel;
        std::optional<bool> echo;

        void writeJson(Json::Writer &w) const;
        static Segment readJson(const Json::Value &value);
        friend bool operator==(const Segment &, const Segment &); // texts by canonical equivalence
    };

    // One voice of a meeting.
    struct Speaker
    {
        QUuid id;
        QString name;
        std::optional<AudioChannel> channel;
        std::optional<bool> confirmed;
        std::optional<SpeakerSuggestion> suggestion;

        void writeJson(Json::Writer &w) const;
        static Speaker readJson(const Json::Value &value);
        friend bool operator==(const Speaker &, const Speaker &);
    };

    static constexpr qsizetype maximumEncodedBytes = 2'000'000;
    static constexpr qint64 maximumEndMs = 14'400'000; // four hours

    QString title;
    QString personalNotes;
    std::optional<TextFormatting> personalNotesFormatting;
    QList<Segment> segments;
    QList<Speaker> speakers;
    QString source; // "web", "desktop" or "mobile"
    QString recordedAt;
    std::optional<CaptureMode> captureKind; // absent for the Notepad
    std::optional<QString> finalText;
    std::optional<QString> rawText;
    std::optional<TextFormatting> formatting; // over finalText
    std::optional<DictationSummary> dictationSummary;
    std::optional<MeetingReview> review;

    // The backup limits, in a fixed order; the first failure is thrown as a NativeIssue.
    void validate() const;
    // This dictation with one more recording's words joined on after a blank line.
    SyncNoteContent appendingDictation(const QString &text, const QString &original) const;

    // The Notepad, a saved meeting, or a dictation or meeting with its finished text; each
    // validates its result.
    static SyncNoteContent fromScratchpad(const ScratchpadDraft &draft);
    static SyncNoteContent fromMeeting(const SavedTranscript &meeting);
    static SyncNoteContent fromTranscript(const SavedTranscript &transcript);

    // A local date as the account writes it: UTC, whole seconds, "Z".
    static QString timestampText(Date date);

    void writeJson(Json::Writer &w) const;
    static SyncNoteContent readJson(const Json::Value &value);
    friend bool operator==(const SyncNoteContent &, const SyncNoteContent &);
};

} // namespace quenmar
