#pragma once

#include "QuenmarCore/Account/AccountAlertState.h"
#include "QuenmarCore/Account/AccountBackupState.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/History/ScratchpadDraft.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/TextRules/VocabularyLearning.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>

namespace quenmar {

// The encoded form of each saved record from the last write. A whole-file write re-encodes only
// the records that changed since; a full history is tens of megabytes of text.
class RecordEncodingCache
{
public:
    // Each record's bytes in order, reused when it equals the one encoded before under its id.
    QList<QByteArray> encoded(const QList<SavedTranscript> &records);
    // Forgets every record but these.
    void retain(const QList<SavedTranscript> &records);

private:
    struct Entry
    {
        SavedTranscript record;
        QByteArray bytes;
    };
    QHash<QUuid, Entry> m_entries;
};

// The image of store.json: everything a profile saves, in one document.
struct StoreDocument
{
    static constexpr qint64 currentVersion = 17;
    static constexpr qint64 maximumBytes = 50'000'000;
    static constexpr qsizetype maximumRecords = 500;
    static constexpr qsizetype maximumEditorDrafts = 100;
    static constexpr qsizetype maximumEditorDraftBytes = 2'100'000;

    qint64 version = currentVersion;
    NativeSettings settings;
    QList<SavedTranscript> history; // newest first
    VocabularyLearning learning;
    AccountBackupState backup;
    AccountAlertState accountAlerts;
    bool assistantAccess = false;
    ScratchpadDraft scratchpad;
    QMap<QString, QByteArray> editorDrafts;

    // What a profile without store.json starts from.
    static StoreDocument makeDefault(Date now);

    // The shape only, with the alert state and editor-draft checks that belong to decoding; a
    // missing scratchpad becomes a fresh empty one made at `now`. Throws DecodingError or the
    // checks' NativeIssue.
    static StoreDocument decode(const Json::Value &root, Date now);
    // The same, with each saved record handed to `visit` in stored order as soon as it is decoded,
    // instead of kept in `history`.
    static StoreDocument decode(const Json::Value &root, Date now, const std::function<void(SavedTranscript &&)> &visit);

    // Compact, keys in code-point order, every key written, version 17. Throws the storage-limit
    // sentence past maximumBytes.
    QByteArray encode() const;
    // The same bytes as pieces to write one after the other, the unchanged records' taken from
    // `cache`; no single buffer of the whole document is made.
    QList<QByteArray> encodePieces(RecordEncodingCache &cache) const;
};

namespace StoreFile {

inline const QString fileName = QStringLiteral("store.json");

// Throws "Saved editor drafts exceed their local storage limits."
void validateEditorDrafts(const QMap<QString, QByteArray> &drafts);

// Version, record count and unique ids; throws `sentence` otherwise.
void checkSupported(qint64 version, const QList<SavedTranscript> &history, const QString &sentence);
void checkSupported(qint64 version, const QList<QUuid> &ids, const QString &sentence);

// The history steps for files written before versions 16 and 17.
void upgradeHistory(QList<SavedTranscript> &history, qint64 version, const AccountBackupState &backup);

// An existing folder owned by the user with mode 0700, tightened when it is not.
void ensurePrivateDirectory(const QString &directory);

// The steps of one replacement, for tests that stop a writer part-way.
enum class WriteStep { created, written, synced, renamed };

// Replaces `directory`/store.json with `bytes` through an exclusive 0600 temporary file, fsync,
// rename and a flush of the folder. On a failure before the rename the old file stays and no
// temporary file is left; a failed flush of the folder fails the write with the file as renamed.
void writeAtomically(const QString &directory, const QByteArray &bytes,
                     const std::function<void(WriteStep)> &observer = {});
// The same for a document laid out in pieces, written in their order.
void writeAtomically(const QString &directory, const QList<QByteArray> &pieces,
                     const std::function<void(WriteStep)> &observer = {});

// Reads an open descriptor to its end, refusing (returns false) past `limit` bytes; the buffer
// keeps the JSON reader's padding spare.
bool readAtMost(int fd, qint64 limit, QByteArray &out);

} // namespace StoreFile

} // namespace quenmar
