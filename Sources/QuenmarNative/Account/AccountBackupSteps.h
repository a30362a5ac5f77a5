#pragma once

// What the steps of a backup pass share.
#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncNoteContent.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar::BackupSteps {

// An empty text counts as no fingerprint.
inline bool present(const std::optional<QString> &value)
{
    return value && !value->isEmpty();
}

inline void checkStop(const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
}

// Cancellation first, then the account the connection was lent under.
inline void checkPass(const AccountBackupConnection &connection, const std::stop_token &stop)
{
    checkStop(stop);
    connection.validate();
}

// Revisions the account may give: 0 to 2^53 - 2, a negative one failing the same comparison.
inline bool validRevision(qint64 revision)
{
    return quint64(revision) <= 9'007'199'254'740'990ull;
}

inline SyncNoteContent decodeContent(const QByteArray &bytes)
{
    const Json::Document document = Json::parse(bytes);
    return SyncNoteContent::readJson(document.root());
}

// A refusal that the next records would meet as well.
inline bool refusedOutright(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncHTTPFailure &refused) {
        return refused.status() == 400 || refused.status() == 401 || refused.status() == 403;
    } catch (...) {
        return false;
    }
}

inline QCoro::Task<bool> scratchpadIsCurrent(std::shared_ptr<NativeStore> store, ScratchpadDraft draft)
{
    auto reading = store->scratchpadDraft();
    const ScratchpadDraft stored = co_await reading;
    co_return stored.id == draft.id && stored.createdAt == draft.createdAt && stored.updatedAt == draft.updatedAt
        && stored.text == draft.text && stored.formatting == draft.formatting;
}

inline QCoro::Task<bool> transcriptIsCurrent(std::shared_ptr<NativeStore> store, SavedTranscript transcript)
{
    auto reading = store->backupSnapshot();
    const AccountBackupSnapshot snapshot = co_await reading;
    for (const SavedTranscript &stored : snapshot.transcripts)
        if (stored.id == transcript.id)
            co_return stored == transcript;
    co_return false;
}

} // namespace quenmar::BackupSteps
