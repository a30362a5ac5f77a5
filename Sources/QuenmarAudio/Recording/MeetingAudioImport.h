#pragma once

#include "QuenmarAudio/Recording/MeetingArchive.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <stop_token>

namespace quenmar {

// An audio file the user picks, kept as a finished meeting recording with one system track.
namespace MeetingAudioImport {
// Throws NativeIssue, the reader's error or CancellationError (when `stop` is requested).
QCoro::Task<MeetingRecording> retain(QUrl file, QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                     QString localeIdentifier, std::stop_token stop = {});
// The same with the caller's own check, which throws to cancel.
QCoro::Task<MeetingRecording> retain(QUrl file, QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                     QString localeIdentifier, std::function<void()> cancellationCheck);
} // namespace MeetingAudioImport

// When the retained audio of a transcribed meeting may go, and its move to the Trash.
namespace MeetingAudioRetention {
bool isEligible(const MeetingRecording &recording, int days, Date now, bool transcriptPersisted);
QCoro::Task<void> remove(QString directory, QUuid id, MeetingArchive::TrashMove move);
} // namespace MeetingAudioRetention

} // namespace quenmar
