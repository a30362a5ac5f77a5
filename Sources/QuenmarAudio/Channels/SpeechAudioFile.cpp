/*
 * Reads an audio file from disk by wrapping the general file reader behind the SpeechAudioFile
 * interface, passing its format and length through and counting the read position here from the
 * frames delivered.
 */
#include "QuenmarAudio/Channels/SpeechAudioFile.h"

#include "QuenmarAudio/AudioFileReader.h"

#include <cstring>

namespace quenmar {

namespace {

class DiskAudioFile final : public SpeechAudioFile
{
public:
    explicit DiskAudioFile(std::unique_ptr<AudioFileReader> reader)
        : m_reader(std::move(reader))
    {}

    const PcmFormat &processingFormat() const override { return m_reader->processingFormat(); }
    qint64 framePosition() const override { return m_position; }
    qint64 length() const override { return m_reader->length(); }

    void read(PcmBuffer &buffer, qint64 frames) override
    {
        // Cleared first, so that the end of the file, or a throw from the reader, leaves no frames
        // of an earlier read in the buffer.
        buffer.frameLength = 0;
        const auto chunk = m_reader->read(std::min(frames, buffer.frameCapacity));
        if (!chunk || chunk->frameLength == 0)
            return;
        // Both interleaved float in the processing format: one plane, copied as it is.
        const QByteArray &bytes = chunk->planes.at(0).bytes;
        std::memcpy(buffer.planes[0].bytes.data(), bytes.constData(),
                    size_t(std::min(bytes.size(), buffer.planes[0].bytes.size())));
        buffer.frameLength = chunk->frameLength;
        // Moves by what came, not by what was asked: if 1000 of 4096 frames come back, it moves by
        // 1000.
        m_position += chunk->frameLength;
    }

private:
    std::unique_ptr<AudioFileReader> m_reader;
    qint64 m_position = 0;
};

} // namespace

std::unique_ptr<SpeechAudioFile> SpeechAudioFile::open(const QString &path)
{
    return std::make_unique<DiskAudioFile>(AudioFileReader::open(path));
}

} // namespace quenmar
