#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenmar {

// One speaker-labelled utterance of a meeting track, in seconds from the start of its file.
// Service transcripts and on-device transcription both produce these rows.
struct DiarizedUtterance
{
    QString id;
    std::optional<QString> speaker;
    QString text;
    double start = 0;
    double duration = 0;
    std::optional<double> speakerConfidence;

    friend bool operator==(const DiarizedUtterance &, const DiarizedUtterance &) = default;
};

// The checked transcript of one meeting job.
struct DiarizationResult
{
    QString jobID;
    QString model;
    QString text;
    double duration = 0;
    QList<DiarizedUtterance> utterances;

    friend bool operator==(const DiarizationResult &, const DiarizationResult &) = default;
};

// The transcript exactly as the meeting service sends it inside a job state: times in
// milliseconds, nothing checked yet. Only read, never written.
struct MeetingTranscriptResponse
{
    struct Utterance
    {
        std::optional<QString> speaker;
        QString text;
        double start = 0;
        double end = 0;
        std::optional<double> speaker_confidence;
    };

    QString id;
    QString status;
    std::optional<QString> text;
    std::optional<double> audio_duration;
    std::optional<QString> speech_model_used;
    std::optional<QList<Utterance>> utterances;

    // Throws DecodingError for a missing required key or a value of the wrong type.
    static MeetingTranscriptResponse readJson(const Json::Value &value);

    // The transcript for the job it was fetched for, complete or not at all: every defect throws
    // one of two NativeIssue sentences.
    DiarizationResult result(const QString &expectedID) const;
};

// Speaker labels and job identifiers of the service: 1 to 128 bytes of ASCII letters, digits,
// "_" and "-".
void validateMeetingID(const QString &identifier);

} // namespace quenmar
