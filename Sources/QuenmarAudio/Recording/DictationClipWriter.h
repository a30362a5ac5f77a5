#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarAudio/Recording/DictationAudioStore.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace quenmar {

class FlacWriter;
class PCMConversion;

// Records one dictation's microphone audio as a FLAC clip without ever blocking the capture, and
// at the end moves it into the store under the saved dictation's identifier, or deletes it. All
// file and encoder work runs in order on the writer's own thread.
class DictationClipWriter : public std::enable_shared_from_this<DictationClipWriter>
{
public:
    static constexpr double backlogLimit = 30.0;
    static constexpr qint64 shortestClip = 12000;

    // Only DictationAudioStore::begin makes one. Throws NativeIssue or SystemError.
    static std::shared_ptr<DictationClipWriter> make(const DictationAudioStore &store, const QUuid &sessionID);
    ~DictationClipWriter();
    DictationClipWriter(const DictationClipWriter &) = delete;
    DictationClipWriter &operator=(const DictationClipWriter &) = delete;

    const QUuid &sessionID() const { return m_sessionID; }
    const QString &partialPath() const { return m_partial; }

    // From any thread; never waits for the disk.
    void append(const AudioPacket &packet);
    // The completion runs on the writer's thread with whether the clip was kept.
    void commit(const QUuid &id, qint64 budgetBytes, std::function<void(bool)> completion = {});
    bool wasLost() const;
    void revoke(std::function<void()> completion = {});
    void abort();
    // Blocks until the work queued before it has run. Not from the writer's own thread.
    void waitIdle();

private:
    class Worker;
    DictationClipWriter(const DictationAudioStore &store, const QUuid &sessionID);
    void enqueue(std::function<void()> work);
    void discard();
    void markLost();
    void writeConverted(const QList<AudioPacket> &packets);

    QUuid m_sessionID;
    DictationAudioStore m_store;
    QString m_partial;

    mutable std::mutex m_lock;
    double m_backlog = 0;
    bool m_closed = false;
    bool m_revoked = false;
    std::optional<QUuid> m_committedID;
    bool m_lost = false;

    // Worker thread only.
    std::unique_ptr<FlacWriter> m_file;
    std::unique_ptr<PCMConversion> m_conversion;
    qint64 m_frames = 0;
    bool m_failed = false;

    std::unique_ptr<Worker> m_worker; // last: its thread runs work that uses the fields above
};

} // namespace quenmar
