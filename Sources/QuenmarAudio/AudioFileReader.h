#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarCore/Support/Errors.h"

#include <QString>

#include <memory>
#include <optional>

namespace quenmar {

// An audio file that is missing, or holds no audio that can be read: reading it again fails the
// same way.
class UnreadableAudio : public NativeIssue
{
public:
    using NativeIssue::NativeIssue;
};

// Reads an audio file (WAV, FLAC, Ogg and the other formats libsndfile opens) in chunks of 32-bit
// float interleaved frames at the file's own rate and channel count: the one reader that file
// transcription, the channels and recording storage share. Use it on one thread at a time.
class AudioFileReader
{
public:
    // Throws UnreadableAudio with the reason when the file cannot be opened as audio.
    static std::unique_ptr<AudioFileReader> open(const QString &path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader &) = delete;
    AudioFileReader &operator=(const AudioFileReader &) = delete;

    // What read() delivers.
    const PcmFormat &processingFormat() const { return m_format; }
    // Frames in the file.
    qint64 length() const { return m_length; }
    // Seconds: frames over the processing rate; not finite when the file states no rate.
    double duration() const;

    // Up to `frames` frames (1 to 1,048,576) from the read position; none at the end of the file.
    // Throws UnreadableAudio when the file cannot be read.
    std::optional<PcmBuffer> read(qint64 frames);

private:
    struct File;
    explicit AudioFileReader(std::unique_ptr<File> file);

    std::unique_ptr<File> m_file;
    PcmFormat m_format;
    qint64 m_length = 0;
};

// The duration rules of transcribing a file.
namespace FileTranscriptionRules {
// The on-device route takes any positive finite duration (UnreadableAudio otherwise).
void checkLocalDuration(double seconds);
// The cloud route takes at most 3,300 s.
void checkCloudDuration(double seconds);
// The on-device route has no time limit, however long the file: it stops when its channel has
// read none of the file for this long (a stuck recogniser, not a slow one), and polls that often.
// Both are timed on the clock that stops while the computer sleeps.
inline constexpr double localStallSeconds = 120;
inline constexpr double localProgressPollSeconds = 0.5;
// The sentence of a reading that stopped making progress.
QString stalledSentence();
} // namespace FileTranscriptionRules

} // namespace quenmar
