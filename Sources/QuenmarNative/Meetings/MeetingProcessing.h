#pragma once

#include "QuenmarAudio/Capture/CaptureSeams.h"
#include "QuenmarAudio/Recording/MeetingRecording.h"
#include "QuenmarCloud/DiarizationResult.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

class CaptureDriver;

// The transcription result of one track of a recording.
struct MeetingSourceResult
{
    AudioChannel channel = AudioChannel::microphone;
    DiarizationResult result;

    friend bool operator==(const MeetingSourceResult &, const MeetingSourceResult &) = default;
};

// Turns the results of a saved recording into its meeting transcript. Trusts nothing it is given:
// one wrong value refuses the whole build, so the recording and its audio stay as they are. The
// identifiers it makes are the same on every rebuild of the same recording.
namespace MeetingTranscriptBuilder {

inline constexpr qsizetype maximumUtterances = 50'000;
inline constexpr qsizetype maximumSegments = 50'000;
inline constexpr qsizetype maximumSpeakers = 128;
inline constexpr qsizetype maximumResultTextBytes = 4'000'000;
inline constexpr qsizetype maximumTotalTextBytes = 8'000'000;
inline constexpr qsizetype maximumUtteranceCharacters = 1'000'000;

// Any order of results; throws NativeIssue.
SavedTranscript build(const MeetingRecording &recording, const QList<MeetingSourceResult> &results);

// SHA-256 over each part's 64-bit big-endian UTF-8 length and bytes, as a version 8 UUID.
QUuid stableID(const QStringList &parts);
// 1 to 256 bytes of ASCII letters, digits, underscores and hyphens.
bool validIdentifier(QStringView text);

} // namespace MeetingTranscriptBuilder

// The on-device result of one track as its final results arrive: a later result with the same
// start replaces the earlier one. Main thread.
class LocalMeetingTurns
{
public:
    void receive(const SpeechEvent &event);
    // "t-" and the lower-case hexadecimal bits of the start, without leading zeros.
    static QString utteranceID(double start);

    QList<DiarizedUtterance> utterances;
    std::optional<QString> failure;

private:
    QHash<QString, qsizetype> m_index; // utterance id to its place
};

// What the notebook and the work card say while a meeting's tracks are transcribed on the device.
namespace MeetingTranscriptionProgress {
// How long is left at this pace once enough is done to tell (5 s and 2 % of the tracks).
std::optional<double> secondsLeft(double doneShare, double elapsedSeconds);
// "Transcribing… 40 %", with " · about 3 min left" or " · less than a minute left" when known.
QString title(double doneShare, std::optional<double> secondsLeft);
} // namespace MeetingTranscriptionProgress

// The sentence of a meeting that could not be transcribed on the device after it was recorded,
// where trying again may help (a recogniser that stopped making progress, an unexpected failure).
inline const QString onDeviceTranscriptionFailed =
    QStringLiteral("This meeting could not be transcribed on this computer. Your recording is kept: choose Transcribe "
                   "on device in Saved audio to try again.");
// A meeting saved from its tracks while something removed their folder: no audio is left to keep.
inline const QString meetingSavedFolderRemoved =
    QStringLiteral("Meeting saved. Its recording was removed from this computer while it was read, so no audio was "
                   "moved to Trash.");
// A recording removed from this computer before its reading ended: nothing is left to read again.
inline const QString meetingRecordingRemovedStatus = QStringLiteral("The recording is no longer on this computer.");
inline const QString meetingRecordingRemoved =
    QStringLiteral("This meeting's recording was removed from this computer, so it cannot be transcribed. Nothing "
                   "was saved from it.");
// How a meeting's on-device transcription that failed ends for the user.
struct OnDeviceTranscriptionFailure
{
    QString sentence;
    // The recording itself cannot be read: no reading of it again can do better.
    bool unreadableRecording = false;
};
// The ending of `failure`, a meeting's on-device transcription that failed, with `freeBytes` left
// beside its recording (none: unknown): where trying again would fail the same way (no speech
// package, a recording that cannot be read, a full disk), what happened and the one thing that
// helps; otherwise onDeviceTranscriptionFailed.
OnDeviceTranscriptionFailure onDeviceTranscriptionFailure(std::exception_ptr failure, std::optional<qint64> freeBytes);

// One saved track of `recording` recognised on the device, as the builder takes it: its final
// results in order of their starts, with how far it has come as it goes. Throws the
// recognition's failure sentence.
QCoro::Task<MeetingSourceResult> transcribeTrackOnDevice(std::shared_ptr<CaptureDriver> capture, QString file,
                                                         MeetingRecording recording, MeetingRecordingSource source,
                                                         std::stop_token stop, FileProgressCallback onProgress = {});

} // namespace quenmar
