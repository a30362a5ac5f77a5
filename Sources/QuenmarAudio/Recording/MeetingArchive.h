#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarAudio/Recording/MeetingRecording.h"
#include "QuenmarCloud/MeetingUpload.h" // header-only record; the audio module does not link the cloud one
#include "QuenmarCore/Concurrency/Actor.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

class MeetingDirectory;

// The file operations of a recording folder that tests and the recorder replace. Each may be
// called from any thread.
struct MeetingArchiveIO
{
    std::function<void(const QString &message)> report;
    std::function<qint64(int descriptor)> availableBytes;
    std::function<void(int descriptor, const QByteArray &data)> write;
    std::function<void(int descriptor)> synchronizeDirectory;

    static MeetingArchiveIO standard();
    // Every byte, looping on short writes and retrying interrupted ones.
    static void writeAll(int descriptor, const QByteArray &data);
};

struct MeetingArchiveIssue
{
    QUuid id;
    QString message;
    friend bool operator==(const MeetingArchiveIssue &, const MeetingArchiveIssue &) = default;
};

struct MeetingArchiveListing
{
    QList<MeetingRecording> recordings; // newest first
    QList<MeetingArchiveIssue> issues;  // by identifier text
    friend bool operator==(const MeetingArchiveListing &, const MeetingArchiveListing &) = default;
};

// One open, locked meeting recording folder: its record, its WAV tracks while recording, its
// upload copies and the server jobs that own them. Its calls run one at a time on its own
// thread; encoding an upload copy runs off it, so other calls go on meanwhile.
class MeetingArchive : public std::enable_shared_from_this<MeetingArchive>
{
public:
    using Pointer = std::shared_ptr<MeetingArchive>;
    // Moves a folder to the Trash; throws on failure. Called on the archive's thread.
    using TrashMove = std::function<void(const QString &path)>;

    static QList<MeetingRecordingSource> standardSources();

    static QCoro::Task<Pointer> create(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                       QString localeIdentifier, double maximumDurationSeconds,
                                       std::optional<MeetingContinuation> continuation, bool replacesLiveTurns,
                                       MeetingArchiveIO io = MeetingArchiveIO::standard(),
                                       QList<MeetingRecordingSource> sources = standardSources());
    static QCoro::Task<Pointer> open(QString directory, QUuid id);
    static QCoro::Task<MeetingArchiveListing> inspect(QString directory);
    static QCoro::Task<QList<MeetingRecording>> list(QString directory);

    static void validate(const MeetingRecording &recording) { MeetingRecordingRules::validate(recording); }
    static bool validJob(const QString &identifier) { return MeetingRecordingRules::validJob(identifier); }
    // The 44-byte header of a 24 kHz mono 16-bit track of `frames` frames.
    static QByteArray header(qint64 frames);
    // The Trash of the desktop, for moveToTrash and retention.
    static void moveToSystemTrash(const QString &path);

    ~MeetingArchive();
    MeetingArchive(const MeetingArchive &) = delete;
    MeetingArchive &operator=(const MeetingArchive &) = delete;

    QCoro::Task<void> close();
    QCoro::Task<void> release();
    QCoro::Task<void> moveToTrash(TrashMove move);
    QCoro::Task<MeetingRecording> snapshot();
    QCoro::Task<QString> sourceURL(AudioChannel channel);

    QCoro::Task<MeetingUpload> uploadCopy(AudioChannel channel, std::function<void(int)> progress, std::stop_token stop = {});
    QCoro::Task<void> releaseUnpaidUpload(AudioChannel channel);
    QCoro::Task<void> setProviderJobID(QString identifier, AudioChannel channel);
    QCoro::Task<void> markSubmissionUncertain(AudioChannel channel);
    QCoro::Task<void> clearSubmissionIntent(AudioChannel channel);
    QCoro::Task<void> markProviderJobTerminal(AudioChannel channel, QString reason);
    QCoro::Task<void> releaseFailedProviderJobs(MeetingTranscriptionProvider processingWith);
    QCoro::Task<void> resetForTranscriptRecovery();
    QCoro::Task<void> setLiveTurnsEnd(double seconds);
    QCoro::Task<void> markTranscriptionComplete();
    QCoro::Task<void> markRemoteCleanupComplete(AudioChannel channel);

    QCoro::Task<void> append(AudioPacket packet, AudioChannel channel);
    QCoro::Task<MeetingRecording> finish(bool interrupted, double duration);

private:
    struct Track
    {
        int descriptor = -1;
        std::optional<PCMConversion> conversion;
        std::optional<double> nextInput;
        std::optional<MediaTime> nextInputTime; // nextInput exactly, for restamping jittered packets
        qint64 frames = 0;
        qint64 checkpointedFrames = -1; // frames whose header is already on disk
    };
    struct UploadPlan;
    MeetingArchive();

    // All below run on m_actor.
    void openFolder(const QString &directory, const QUuid &id);
    void initialize();
    void persist(const MeetingRecording &record);
    void closeNow();
    void releaseNow();
    void appendNow(const AudioPacket &packet, AudioChannel channel);
    void write(const AudioPacket &converted, Track &track);
    void pad(Track &track, qint64 frame);
    MeetingRecording finishNow(bool interrupted, double duration);
    void discardIfEmptyInterrupted();
    void checkpoint(std::optional<MeetingRecordingState> state = std::nullopt);
    void recover();
    void closeTracks();
    void requireOpen() const;
    bool writing() const;
    qint64 frameLimit() const;
    void synchronizeOwnership();
    UploadPlan planUpload(AudioChannel channel);
    MeetingUpload wavUpload(const QString &sourcePath, const MeetingRecordingSource &source) const;
    void removeCopies(AudioChannel channel);
    template<class Change>
    QCoro::Task<void> changeOwnership(Change change);

    std::unique_ptr<MeetingDirectory> m_directory;
    MeetingArchiveIO m_io;
    MeetingRecording m_recording;
    std::map<AudioChannel, Track> m_tracks;
    double m_lastCheckpoint = 0;
    bool m_needsRecovery = false;
    bool m_closed = false;
    Actor m_actor{QStringLiteral("meeting-archive")};
};

} // namespace quenmar
