// Uploads: the preferences, one note, one transcript with its pin, and the provenance lane. They
// write only checkpoints (a pending mark ahead of each save, a confirmed one after a verified answer)
// and clear confirmed pin marks; local content is never changed here.
#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarNative/Account/AccountBackupSteps.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncMerge.h"

namespace quenmar {

using namespace BackupSteps;

namespace {

const QString invalidRevision = QStringLiteral("The server returned an invalid revision.");
const QString notConfirmed = QStringLiteral("The server did not confirm this backup. Retry to inspect its copy.");

// A key with no entry yields a default-constructed checkpoint instead of an error, so a first
// upload runs through the same comparisons as a later one.
AccountBackupState::Checkpoint stored(const AccountBackupState &state, const QString &key)
{
    return state.checkpoints.value(key);
}

} // namespace

// Works by comparing fingerprints of the local preferences, the account's copy and the stored
// checkpoint. The account's copy may be replaced only when it carries the last confirmed print or
// the print of an upload left pending; another differing copy raises an issue for the user to
// settle. Revision 0 skips that comparison.
QCoro::Task<> AccountBackupController::backupPreferences(NativeSettings settings, AccountBackupState state,
                                                         std::shared_ptr<NativeStore> store,
                                                         AccountBackupConnection connection, std::stop_token stop)
{
    const SyncPreferences local = SyncPreferences::fromSettings(settings);
    local.validate();
    const QString localPrint = fingerprint(local);
    AccountBackupState::Checkpoint checkpoint = stored(state, AccountBackupState::preferencesKey);
    // An optional without a value never equals a print, so preferences that were never confirmed
    // go on to the account.
    if (checkpoint.confirmed == localPrint)
        co_return;

    checkPass(connection, stop);
    auto reading = connection.client->preferences(connection.token, stop);
    const SyncPreferenceDocument remote = co_await reading;
    // Repeated after each request, because a stop or a change of account can arrive while the
    // coroutine is suspended.
    checkPass(connection, stop);
    // The upper bound of 2^53 - 2 also keeps the remote.revision + 1 expected below within 2^53 -
    // 1.
    if (!validRevision(remote.revision))
        throw NativeIssue(invalidRevision);
    remote.value.validate();
    // An equal revision passes: with 7 in the checkpoint, an answer of 6 throws and 7 goes on.
    // Without a checkpointed revision there is nothing to compare.
    if (checkpoint.remoteRevision && remote.revision < *checkpoint.remoteRevision)
        throw NativeIssue(QStringLiteral("The cloud preference revision moved backwards. Local settings are unchanged."));
    const QString remotePrint = fingerprint(remote.value);
    if (remote.revision != 0) {
        // Both sides already agree, so only the agreement is recorded and no save is sent. This
        // also settles an earlier upload that arrived but was never recorded as confirmed.
        if (remotePrint == localPrint) {
            auto recording = store->checkpointBackup(connection.owner, AccountBackupState::preferencesKey,
                                                     AccountBackupController::checkpoint(local, remote.value, remote.revision),
                                                     false);
            co_await recording;
            co_return;
        }
        const bool lastConfirmed = present(checkpoint.confirmed) && *checkpoint.confirmed == remotePrint;
        // Recognises a save that landed in a pass that ended before its confirmation. If A was
        // sent and the settings then became B, the account's print equals the pending A, so B may
        // replace it.
        const bool ourOwn = present(checkpoint.pending) && *checkpoint.pending == remotePrint;
        if (!lastConfirmed && !ourOwn)
            throw NativeIssue(QStringLiteral("The cloud copy differs. Review preferences below before replacing either copy."));
    }

    // Edited while this pass ran: the next pass sends the newer preferences.
    auto rereading = store->backupSnapshot();
    const AccountBackupSnapshot fresh = co_await rereading;
    checkStop(stop);
    if (!(SyncPreferences::fromSettings(fresh.settings) == local)) {
        m_dirty = true;
        co_return;
    }
    // Has to be stored before the request leaves: if the pass ends between the save and its
    // confirmation, this print is how the next pass tells its own upload from a foreign change.
    // The confirmed fields of the copied checkpoint stay as they were.
    checkpoint.pending = localPrint;
    {
        auto marking = store->checkpointBackup(connection.owner, AccountBackupState::preferencesKey, checkpoint, false);
        co_await marking;
    }
    checkPass(connection, stop);
    // Names the revision just read, not the checkpointed one, so the save refers to the copy that
    // was compared above.
    auto saving = connection.client->savePreferences(local, remote.revision, connection.token, stop);
    const SyncPreferenceDocument saved = co_await saving;
    checkPass(connection, stop);
    if (!validRevision(saved.revision))
        throw NativeIssue(invalidRevision);
    saved.value.validate();
    // The answer must repeat the sent preferences and be exactly one revision higher: read at 7,
    // it must come back as 8. A throw here leaves the pending mark in the store.
    if (!(saved.value == local) || saved.revision != remote.revision + 1)
        throw NativeIssue(notConfirmed);
    auto confirming = store->checkpointBackup(connection.owner, AccountBackupState::preferencesKey,
                                              AccountBackupController::checkpoint(local, saved.value, saved.revision), false);
    co_await confirming;
}

// Sends one note after checking it against the account's copy, and throws on a deletion, a foreign
// edit or a revision that moved backwards. The caller supplies current, which tells whether the
// local record is still the one being sent; if not, the note is left for another pass without a
// pending mark.
QCoro::Task<> AccountBackupController::backupNote(QUuid id, SyncNoteContent value, AccountBackupState state,
                                                  std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                                  Current current, std::stop_token stop)
{
    const QString key = Json::uuidText(id);
    // Two prints are kept apart from here on: this one covers the local note and is compared with
    // confirmed, while outgoingPrint covers what is sent and is compared with the account's copy.
    const QString localPrint = fingerprint(value);
    AccountBackupState::Checkpoint checkpoint = stored(state, key);
    if (checkpoint.confirmed == localPrint)
        co_return;

    // The local edits since the last agreement, replayed onto what the account held then.
    SyncNoteContent outgoing = value;
    // Both bases are needed for the replay. With either one missing, the local note goes out
    // whole.
    if (checkpoint.localBase && checkpoint.remoteBase)
        outgoing = SyncMerge::localChanges(decodeContent(*checkpoint.localBase), value,
                                           decodeContent(*checkpoint.remoteBase));
    const QString outgoingPrint = fingerprint(outgoing);

    checkPass(connection, stop);
    auto reading = connection.client->note(id, connection.token, stop);
    const std::optional<SyncNoteDocument> remote = co_await reading;
    checkPass(connection, stop);
    // Stays 0 for a note the account does not have, so a newly created note must come back as
    // revision 1.
    qint64 expected = 0;
    if (!remote) {
        // Removed from the account after a backup: the user decides whether it comes back.
        if (present(checkpoint.confirmed))
            throw NativeIssue(QStringLiteral("The previous cloud copy is unavailable. It will not be recreated automatically."));
    } else {
        remote->validate();
        if (remote->id != id || remote->deletedAt)
            throw NativeIssue(QStringLiteral("The cloud copy was deleted. It will not be recreated automatically."));
        // With revision 4 in the checkpoint, 3 throws and 4 passes. Without a checkpointed
        // revision, only a negative one is refused.
        if (checkpoint.remoteRevision ? remote->revision < *checkpoint.remoteRevision : remote->revision < 0)
            throw NativeIssue(QStringLiteral("The cloud note revision moved backwards. Local content is unchanged."));
        const QString remotePrint = fingerprint(remote->value);
        // The account already holds what would be sent, so the agreement is recorded without a
        // save.
        if (remotePrint == outgoingPrint) {
            auto recording = store->checkpointBackup(
                connection.owner, key, AccountBackupController::checkpoint(value, remote->value, remote->revision), false);
            co_await recording;
            co_return;
        }
        // The two sides may have differed when they last agreed, so the account's copy is measured
        // against the account's own print. Using confirmed while remoteConfirmed is present could
        // report an untouched copy as edited; it serves only as a fallback.
        const std::optional<QString> &reference = present(checkpoint.remoteConfirmed) ? checkpoint.remoteConfirmed
                                                                                      : checkpoint.confirmed;
        const bool unchanged = present(reference) && *reference == remotePrint;
        const bool ourOwn = present(checkpoint.pending) && *checkpoint.pending == remotePrint;
        if (!unchanged && !ourOwn)
            throw NativeIssue(QStringLiteral("The cloud copy has different edits. Synchronization will merge independent "
                                             "changes; overlapping edits need review."));
        expected = remote->revision;
    }

    {
        // Asked after the account has been read and before anything is marked, so an edit or
        // removal during the request stops the upload.
        auto asking = current();
        const bool stillCurrent = co_await asking;
        checkStop(stop);
        if (!stillCurrent) {
            m_dirty = true;
            co_return;
        }
    }
    // Takes the outgoing print rather than the local one, because a later pass compares it with
    // the copy found on the account.
    checkpoint.pending = outgoingPrint;
    {
        auto marking = store->checkpointBackup(connection.owner, key, checkpoint, false);
        co_await marking;
    }
    checkPass(connection, stop);
    auto saving = connection.client->saveNote(id, outgoing, expected, connection.token, stop);
    const SyncNoteDocument saved = co_await saving;
    checkPass(connection, stop);
    saved.validate();
    // A note read at revision 4 must come back as 5, under the same id and not deleted.
    if (saved.id != id || !confirms(saved.value, outgoing) || saved.revision != expected + 1 || saved.deletedAt)
        throw NativeIssue(notConfirmed);
    // Pairs the unmerged local note with the account's answer, not with outgoing, so that the next
    // pass measures local edits from the note as it stands here.
    auto confirming = store->checkpointBackup(connection.owner, key,
                                              AccountBackupController::checkpoint(value, saved.value, saved.revision), false);
    co_await confirming;
}

// The content is built in a statement of its own because the transcript is moved from in the call
// that follows.
QCoro::Task<> AccountBackupController::backupTranscript(SavedTranscript transcript, AccountBackupState state,
                                                        std::shared_ptr<NativeStore> store,
                                                        AccountBackupConnection connection, std::stop_token stop)
{
    SyncNoteContent content = SyncNoteContent::fromTranscript(transcript);
    auto uploading = uploadTranscript(std::move(transcript), std::move(content), std::move(state), std::move(store),
                                      std::move(connection), std::move(stop));
    co_await uploading;
}

// The note goes first because a pin needs a note on the account. An early return from backupNote
// still leads to pushPin, so a pending pin is sent even when the content is already confirmed; an
// exception skips it.
QCoro::Task<> AccountBackupController::uploadTranscript(SavedTranscript transcript, SyncNoteContent content,
                                                        AccountBackupState state, std::shared_ptr<NativeStore> store,
                                                        AccountBackupConnection connection, std::stop_token stop)
{
    // Captures copies, since the check runs later from within backupNote. It compares the whole
    // record, and a transcript gone from the store counts as changed.
    Current current = [store, transcript] { return transcriptIsCurrent(store, transcript); };
    {
        auto uploading = backupNote(transcript.id, std::move(content), state, store, connection, std::move(current), stop);
        co_await uploading;
    }
    auto pinning = pushPin(transcript, store, connection, stop);
    co_await pinning;
}

// Returns normally on a 404 and leaves the pending mark alone; other failures pass to the caller.
QCoro::Task<> AccountBackupController::pushPin(SavedTranscript transcript, std::shared_ptr<NativeStore> store,
                                               AccountBackupConnection connection, std::stop_token stop)
{
    if (!transcript.pinPending)
        co_return;
    checkPass(connection, stop);
    bool absent = false;
    try {
        auto sending = connection.client->setNotePinned(transcript.id, transcript.pinned, connection.token, stop);
        co_await sending;
    } catch (const SyncHTTPFailure &refused) {
        // The note is not on the account yet: the pin stays pending for a later pass.
        if (refused.status() != 404)
            throw;
        absent = true;
    }
    if (absent)
        co_return;
    checkPass(connection, stop);
    // Confirms the value that was sent, not one read afresh, because the pin may have been toggled
    // during the request.
    auto confirming = store->confirmPin(transcript.id, transcript.pinned);
    co_await confirming;
}

// Uploads one paced batch and sorts failures by kind: cancellation ends the lane, a retryable
// failure defers it, and another failure sets that single record aside. It calls backupNote
// directly, so pending pins are not sent from here.
QCoro::Task<AccountBackupController::LaneResult>
AccountBackupController::backupProvenance(QList<SavedTranscript> transcripts, AccountBackupState state,
                                          std::shared_ptr<NativeStore> store, AccountBackupConnection connection,
                                          std::stop_token stop)
{
    // Records set aside earlier are dropped before the batch is cut, so they take up no places in
    // it.
    QList<SavedTranscript> candidates;
    for (const SavedTranscript &transcript : transcripts)
        if (!provenanceSkipped.contains(transcript.id))
            candidates.append(transcript);
    const qsizetype handled = std::min(candidates.size(), laneBatch);
    // A copy held in the coroutine, readable even after the controller is gone.
    const auto alive = m_alive;
    for (qsizetype i = 0; i < handled; ++i) {
        const SavedTranscript &transcript = candidates.at(i);
        checkPass(connection, stop);
        // The pause falls between records, not before the first. A stop that arrives during it is
        // caught before the next upload starts.
        if (i > 0) {
            auto pausing = provenanceSleep(provenancePause, stop);
            co_await pausing;
            checkStop(stop);
        }
        std::exception_ptr failure;
        try {
            SyncNoteContent content = SyncNoteContent::fromTranscript(transcript);
            Current current = [store, transcript] { return transcriptIsCurrent(store, transcript); };
            auto uploading = backupNote(transcript.id, std::move(content), state, store, connection, std::move(current), stop);
            co_await uploading;
        } catch (const CancellationError &) {
            // Must be caught ahead of the general handler, or a cancelled record would be treated
            // as a failed one.
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        // Has to precede the lines below, which touch members of the controller.
        if (!*alive)
            throw CancellationError();
        // The record is not set aside, so it stays a candidate, and the rest of the batch is left
        // untried.
        if (retryable(failure))
            co_return LaneResult::deferred;
        provenanceSkipped.insert(transcript.id);
    }
    // Counts candidates, not successes: if laneBatch were 10, 25 candidates would give remaining
    // and 10 would give finished, even with some set aside.
    co_return candidates.size() > laneBatch ? LaneResult::remaining : LaneResult::finished;
}

} // namespace quenmar
