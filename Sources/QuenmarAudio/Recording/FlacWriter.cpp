/*
 * Encodes 16-bit mono samples through libFLAC into a descriptor it takes over, and turns encoder
 * and disk failures into SystemError with the caller's sentence. Samples go in through write, in
 * order, and finish then ends the stream once. The destructor also ends an unfinished stream, but
 * cannot report a failure.
 */
#include "QuenmarAudio/Recording/FlacWriter.h"

#include "QuenmarCore/Support/Errors.h"

#include <FLAC++/encoder.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace quenmar {

class FlacWriter::Encoder : public FLAC::Encoder::File
{
};

FlacWriter::FlacWriter(int descriptor, unsigned sampleRate, const QString &failureSentence, bool synchronize)
    : m_encoder(std::make_unique<Encoder>())
    , m_failure(failureSentence)
    , m_synchronize(synchronize)
{
    // libFLAC closes the stream it was given; a second descriptor is kept for the final fsync.
    m_syncDescriptor = ::dup(descriptor);
    FILE *file = ::fdopen(descriptor, "w+b");
    if (!file || m_syncDescriptor < 0) {
        const int code = errno;
        if (file)
            std::fclose(file);
        else
            ::close(descriptor);
        throw SystemError(m_failure, code);
    }
    m_encoder->set_channels(1);
    m_encoder->set_bits_per_sample(16);
    m_encoder->set_sample_rate(sampleRate);
    m_encoder->set_compression_level(5);
    if (m_encoder->init(file) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        std::fclose(file);
        throw SystemError(m_failure, EIO);
    }
}

FlacWriter::~FlacWriter()
{
    if (!m_finished)
        m_encoder->finish();
    if (m_syncDescriptor >= 0)
        ::close(m_syncDescriptor);
}

void FlacWriter::write(const qint16 *samples, qint64 frames)
{
    // The encoder takes 32-bit samples, so each one is widened with its sign; the buffer is kept
    // per thread and reused between calls.
    thread_local std::vector<FLAC__int32> wide;
    wide.resize(size_t(frames));
    for (qint64 i = 0; i < frames; ++i)
        wide[size_t(i)] = samples[i];
    if (frames > 0 && !m_encoder->process_interleaved(wide.data(), unsigned(frames)))
        throw SystemError(m_failure, EIO);
}

void FlacWriter::finish()
{
    // Set first, so that the destructor does not end the stream again when this throws.
    m_finished = true;
    const bool ok = m_encoder->finish();
    const bool synced = !m_synchronize || ::fsync(m_syncDescriptor) == 0;
    // Saved here because close may overwrite the errno that fsync left.
    const int code = errno;
    ::close(m_syncDescriptor);
    m_syncDescriptor = -1;
    if (!ok || !synced)
        throw SystemError(m_failure, ok ? code : EIO);
}

} // namespace quenmar
