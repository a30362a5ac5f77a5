#pragma once

#include "QuenmarAudio/AudioPacket.h"

#include <QString>

#include <memory>

namespace quenmar {

// What a channel reads a file through: the read position, the length and format of the frames it
// delivers, and chunked reads. Used on one thread.
class SpeechAudioFile
{
public:
    virtual ~SpeechAudioFile() = default;

    virtual const PcmFormat &processingFormat() const = 0;
    virtual qint64 framePosition() const = 0;
    virtual qint64 length() const = 0;
    // Reads up to `frames` frames into `buffer` (capacity at least `frames`, the processing
    // format) and sets its frame length; 0 frames at the end. Throws the reader's sentence.
    virtual void read(PcmBuffer &buffer, qint64 frames) = 0;

    // An audio file on disk, read through libsndfile; throws its sentence when it cannot be opened.
    static std::unique_ptr<SpeechAudioFile> open(const QString &path);
};

} // namespace quenmar
