#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// A name the notes model heard for one speaker in one turn.
struct SpeakerNameHint
{
    QUuid speakerID;
    QString name; // as received
    QUuid segmentID;

    friend bool operator==(const SpeakerNameHint &, const SpeakerNameHint &) = default;
};

// How the system proposes names for voices under generated labels, and how the user names,
// confirms and un-names speakers. Each operation returns a new value or changes the given
// speaker list in place; an operation that fails throws before it changes anything.
namespace SpeakerNameSuggestions {

// The most speakers one notes request asks names for.
inline constexpr qsizetype maximumRequested = 32;

// The speakers a notes request may ask names for, those heard most first.
QList<QUuid> eligible(const QList<MeetingSpeaker> &speakers, const QList<TranscriptSegment> &segments);
QList<QUuid> eligible(const SavedTranscript &transcript);
// Unconfirmed, without a pending suggestion and still under a generated label.
bool isOpen(const MeetingSpeaker &speaker);
// One hint per speaker whose hints all agree on the name.
QList<SpeakerNameHint> merge(const QList<SpeakerNameHint> &hints);
// Sets the agreed names as pending suggestions; returns how many were set. Never fails.
qsizetype apply(const QList<SpeakerNameHint> &hints, QList<MeetingSpeaker> &speakers,
                const QList<TranscriptSegment> &segments);
qsizetype apply(const QList<SpeakerNameHint> &hints, SavedTranscript &transcript);
// The line of transcript shown beside a suggestion.
std::optional<QString> sourceLine(const MeetingSpeaker &speaker, const QList<MeetingSpeaker> &speakers,
                                  const QList<TranscriptSegment> &segments);
std::optional<QString> sourceLine(const MeetingSpeaker &speaker, const SavedTranscript &transcript);

// Renames a speaker and every speaker linked to it, as confirmed names.
void name(QList<MeetingSpeaker> &speakers, const QUuid &id, const QString &label);
// Accepts the suggestion the user saw; returns the earlier states of the speakers it changed.
QList<MeetingSpeaker> confirm(QList<MeetingSpeaker> &speakers, const QUuid &id, const SpeakerSuggestion &expected);
bool canUndo(const QList<MeetingSpeaker> &previous, const QString &name, const QList<MeetingSpeaker> &speakers);
void undo(QList<MeetingSpeaker> &speakers, const QList<MeetingSpeaker> &previous, const QString &name);

} // namespace SpeakerNameSuggestions
} // namespace quenmar
