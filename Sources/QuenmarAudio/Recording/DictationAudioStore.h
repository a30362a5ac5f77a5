#pragma once

#include "QuenmarCore/Support/Date.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class DictationClipWriter;

// The folder of kept dictation clips: one `<ID>.flac` per saved dictation, `<session>.partial`
// while one is written. A value; every operation works on the folder directly.
struct DictationAudioStore
{
    using FreeBytes = std::function<qint64(const QString &path)>;
    // Moves a finished clip over its destination in one step; answers 0 or an errno.
    using Move = std::function<int(const QString &from, const QString &to)>;

    QString directory;
    FreeBytes freeBytes;
    std::optional<QString> sharedRoot; // each sub-folder one scope
    Move move;

    explicit DictationAudioStore(QString directory, std::optional<QString> sharedRoot = std::nullopt,
                                 FreeBytes freeBytes = &DictationAudioStore::volumeFreeBytes, Move move = &DictationAudioStore::rename);

    static qint64 volumeFreeBytes(const QString &path); // 0 when unreadable
    static int rename(const QString &from, const QString &to);

    QString url(const QUuid &id) const; // directory/<ID>.flac
    qint64 freeSpace(const QString &path) const { return freeBytes(path); }

    void prepare() const;
    std::shared_ptr<DictationClipWriter> begin(const QUuid &sessionID) const;

    QSet<QUuid> ids() const;
    qint64 totalBytes() const;
    struct Summary
    {
        int count = 0;
        qint64 bytes = 0;
        friend bool operator==(const Summary &, const Summary &) = default;
    };
    Summary scopeSummary() const;
    int removeAll() const;
    void removeFolder() const;
    bool contains(const QUuid &id) const;
    void remove(const QUuid &id) const;
    int countOverBudget(qint64 budget) const;
    int evict(qint64 budget) const;
    // Deletes stale partial files and unkept clips older than `olderThan`, except those a clip
    // writer of this process is writing or has committed.
    void sweepOrphans(const QSet<QUuid> &keep, Date olderThan) const;

private:
    struct Clip
    {
        QString path;
        QUuid id;
        qint64 size = 0;
        double modified = 0; // seconds since the Unix epoch
    };
    QStringList scopeDirectories() const;
    QList<Clip> clips() const;
    QStringList overBudget(qint64 budget) const;
};

// The identifiers whose files clip writers of this process own: live sessions and committed
// dictations. The orphan sweep never touches them.
namespace DictationClipClaims {
void claim(const QUuid &id);
void unclaim(const QUuid &id);
bool claimed(const QUuid &id);
// Runs `work` while no claim can change.
void whileHeld(const std::function<void()> &work);
} // namespace DictationClipClaims

} // namespace quenmar
