#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <QList>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// The meeting rules shared by the store, the transcript builder, the notes clients and the views:
// clock texts, generated voice labels, evidence, readable paragraphs, reading cleanup and the
// validation a meeting passes before it is stored. Pure functions; nothing here keeps state.
namespace quenmar::MeetingNotesPolicy {

// The longest meeting the system accepts; validation itself does not check durations.
inline constexpr double maximumDurationSeconds = 14400;
inline constexpr qsizetype maximumSegments = 50000;
// Every caller paragraphs a meeting at this many Unicode scalars.
inline constexpr qsizetype readableParagraphLength = 500;

// --- Clock texts, generated labels, evidence ---

// "mm:ss" below an hour, "hh:mm:ss" from one hour on, "--:--" for what cannot be shown.
QString timestamp(double seconds);
// The label the transcript builder gives a voice the meeting service separated.
QString generatedSpeakerLabel(AudioChannel channel, QStringView code);
bool isGeneratedSpeakerLabel(QStringView label);
// "[00:12], [01:15]": the cited turns in time order.
QString evidence(const QList<QUuid> &segmentIDs, const SavedTranscript &transcript);
// The assignee's stored label and the due text, each only when present.
QStringList actionDetails(const MeetingAction &action, const SavedTranscript &transcript);

// --- Readable paragraphs ---

struct ReadableParagraph
{
    std::optional<QUuid> speakerID; // of the paragraph's first turn
    std::optional<AudioChannel> channel;
    QString text;

    bool sameVoice(const ReadableParagraph &other) const;
    friend bool operator==(const ReadableParagraph &, const ReadableParagraph &) = default;
};

QList<ReadableParagraph> readableParagraphs(const QList<TranscriptSegment> &segments, qsizetype paragraphLength,
                                            bool bySpeaker);
// The paragraphs' texts joined by an empty line.
QString readableText(const QList<TranscriptSegment> &segments, qsizetype paragraphLength, bool bySpeaker);
bool hasSeveralVoices(const QList<TranscriptSegment> &segments);
QString tidy(QStringView text, bool startsSentence);
// Empty, or its last character ends a sentence.
bool endsSentence(QStringView text);
std::optional<QString> voiceKey(const std::optional<QUuid> &speakerID, const std::optional<AudioChannel> &channel);

// --- Reading cleanup ---

// Drops fillers, cut-off word starts and stuttered repeats from one paragraph of speech and tidies
// its punctuation; a paragraph of nothing but fillers comes back as it was.
QString cleanForReading(QStringView text);
// The paragraphs of a saved meeting as shown for reading: rule-cleaned, or the meeting's
// corrected version when asked for and still current.
QStringList readableBlocks(const SavedTranscript &transcript, bool corrected);

// --- Validation ---

// Each throws a NativeIssue with the sentence of the first rule broken, and changes nothing.
void validate(const SavedTranscript &transcript);
void validateSpeakerLabel(QStringView label);
void validate(const MeetingReview &review, const SavedTranscript &transcript);
// At most one recap, well-formed summary titles, and decisions without kind or title.
bool validStructure(const MeetingReview &review);

} // namespace quenmar::MeetingNotesPolicy
