#pragma once

#include "QuenmarCore/History/SavedTranscript.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

// Speaker names from what people say about themselves, without a language model.
namespace quenmar::MeetingSpeakerIdentity {

// For each speaker that opened a turn with "my name is …" and gave exactly one name, that name.
QHash<QUuid, QString> introducedNames(const SavedTranscript &transcript);
// Unlinked voices on different sources that carry the full name they introduced, grouped by
// that name: candidates for linking into one participant.
QList<QList<MeetingSpeaker>> matchingGroups(const SavedTranscript &transcript);

} // namespace quenmar::MeetingSpeakerIdentity
