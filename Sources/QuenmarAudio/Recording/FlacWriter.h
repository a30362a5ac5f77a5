#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>

namespace quenmar {

// Writes 16-bit mono FLAC at compression level 5 into an open, seekable file, so that the
// stream's sample count is filled in when it finishes. Use on one thread at a time.
class FlacWriter
{
public:
    // Takes the descriptor; throws SystemError when the encoder cannot start on it. `synchronize`:
    // finish() forces the file to disk.
    FlacWriter(int descriptor, unsigned sampleRate, const QString &failureSentence, bool synchronize = true);
    ~FlacWriter();
    FlacWriter(const FlacWriter &) = delete;
    FlacWriter &operator=(const FlacWriter &) = delete;

    void write(const qint16 *samples, qint64 frames);
    // Flushes the stream, rewrites its header, forces it to disk when asked to and closes the file.
    void finish();

private:
    class Encoder;
    std::unique_ptr<Encoder> m_encoder;
    QString m_failure;
    int m_syncDescriptor = -1;
    bool m_finished = false;
    bool m_synchronize = true;
};

} // namespace quenmar
