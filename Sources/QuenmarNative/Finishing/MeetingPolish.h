#pragma once

#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/DocumentCleanup.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/History/ParagraphCleanupCache.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Meetings/MeetingCleanup.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarSync/SyncNoteContent.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// Which failure sentence a meeting's cleanup shows for an error.
MeetingCleanup::Reason meetingCleanupReason(const std::exception_ptr &error);

// The account's copy of a note, with its map of cleaned paragraphs by paragraph digest.
struct CloudReadable
{
    QUuid owner;
    qint64 revision = 0;
    SyncNoteContent value;
    QMap<QString, QString> map;
};

namespace MeetingPolishRules {

inline constexpr qsizetype paragraphLength = 500;
inline constexpr qsizetype maximumCharacters = 64'000;
inline constexpr qsizetype maximumBytes = 262'144;
inline constexpr qint64 readableVersion = 2;
inline constexpr int parallelism = 2;
inline constexpr qsizetype chunkLimit = 3'000;
inline constexpr double rewriteSeconds = 30;

// "v2|<provider>|<style>|<spoken>=<written>\n…": what the cached paragraphs were cleaned under.
QString settingsKey(const NativeSettings &settings);
QString fingerprint(const NativeSettings &settings);
bool accountMapEligible(const NativeSettings &settings, const QList<TranscriptSegment> &segments);
bool tooBig(QStringView readableText);
// Whether two contents hold the same turns (words and speaker, in order): only then do corrected
// paragraphs made for one fit the other.
bool sameTurns(const SyncNoteContent &one, const SyncNoteContent &other);

} // namespace MeetingPolishRules

// What the meeting polish reads and calls of the application model.
class MeetingPolishHost
{
public:
    virtual ~MeetingPolishHost() = default;
    virtual const NativeSettings &polishSettings() const = 0;
    // Hidden, shutting down, installing an update, or no store open.
    virtual bool polishBlocked() const = 0;
    // Shutting down or installing an update: a running polish stores nothing.
    virtual bool polishStopping() const = 0;
    virtual const QList<SavedTranscript> &polishHistory() const = 0;
    virtual bool notebookRecordingMeeting(const QUuid &id) const = 0;
    virtual const CleanupEngines &polishEngines() const = 0;
    // The model's own cloud refiner, else one over the account's cleanup requester; throws the
    // account's sentence when it cannot serve.
    virtual std::shared_ptr<CloudTextRefining> polishCloudRefiner() = 0;

    virtual QCoro::Task<std::optional<SavedTranscript>> persistedMeeting(QUuid id) = 0;
    virtual QCoro::Task<SavedTranscript> applyMeetingReadableText(QUuid id, qint64 expectedSourceRevision,
                                                                  QString sourceDigest, std::optional<QString> text,
                                                                  std::optional<ParagraphCleanupCache> cache) = 0;
    // The store's snapshot handed to the model, with a backup scheduled.
    virtual QCoro::Task<> applyLatestSnapshot() = 0;
    virtual QCoro::Task<std::optional<CloudReadable>> cloudReadable(QUuid id) = 0;
    virtual QCoro::Task<> saveCloudReadable(QUuid id, CloudReadable from, QMap<QString, QString> ours,
                                            QSet<QString> live) = 0;
};

// Turns saved meetings into cleaned, readable paragraphs, one meeting at a time. Main thread.
class MeetingPolish
{
public:
    explicit MeetingPolish(MeetingPolishHost &host);
    ~MeetingPolish();

    void polishMeeting(const QUuid &id);
    MeetingCleanup meetingCleanup(const QUuid &id) const;
    void cancelMeetingPolish();

    const QHash<QUuid, MeetingCleanup::Reason> &failures() const;
    const QSet<QUuid> &polishing() const;
    std::optional<QUuid> running() const;
    // Runs after every change of the published state.
    std::function<void()> onChange;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenmar
