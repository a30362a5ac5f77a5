// One note of the account library acted on: its cloud expiry, its permanent deletion, its restore
// into local history and the choice between two diverged versions. Each names the revision the
// user reviewed and checks the service's answer before anything on screen changes.

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

namespace quenmar {

namespace {

const QString noLongerAvailable = QStringLiteral("This account note is no longer available.");
const QString retentionUnconfirmed =
    QStringLiteral("The server did not confirm this retention change. Refresh before retrying.");
const QString localNoteChanged = QStringLiteral("Your local note changed. Review both versions again before resolving.");

// QUuid writes lower-case digits, so they are raised here. resolveCloudNote must use this one form
// for both reading and writing a checkpoint, or it would miss its own entry.
QString recordKey(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// Joins the service's origin and the user's id, so equal ids on two origins stay apart. It
// dereferences m_session, so callers check the session first.
QString AccountController::ownerKey() const
{
    return m_originText + u'/' + m_session->user.id.toString(QUuid::WithoutBraces).toUpper();
}

// Sends the change under the reviewed revision and replaces the preview only with a verified
// answer. The id from begin is compared with m_epoch after the request; if another operation has
// taken over by then, the answer is dropped without touching the screen.
QCoro::Task<> AccountController::setCloudRetention(QUuid id, qint64 revision, std::optional<qint64> days,
                                                   QUuid expectedAccount)
{
    // Only what the user confirmed, for the account it was confirmed under.
    if (!canSync() || !m_client || !m_session || m_session->user.id != expectedAccount)
        co_return;
    // The preview must still show the very revision that was confirmed. If it was refreshed in
    // between, nothing is sent.
    if (!m_reviewedCloudNote || m_reviewedCloudNote->id != id || m_reviewedCloudNote->revision != revision)
        co_return;
    // Copied because the member may be replaced or cleared while the request runs, and the answer
    // is compared with this content.
    const SyncNoteContent reviewed = m_reviewedCloudNote->value;
    const QUuid owner = begin(true);
    // Shares ownership, so the client outlives the suspension even if m_client is replaced.
    const std::shared_ptr<AccountSyncClient> client = m_client;
    // Becomes null when the controller is destroyed. It has to be tested after each co_await
    // before a member is touched.
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<SyncNoteDocument> sending = client->setNoteRetention(id, revision, days, *m_token, {});
        SyncNoteDocument answer = co_await sending;
        if (!self)
            co_return;
        if (m_epoch == owner) {
            answer.validate();
            // A retention change may raise the revision by one but must leave the content alone:
            // revision 5 has to come back as 6 with the reviewed value.
            if (answer.id != id || answer.revision != revision + 1 || !(answer.value == reviewed))
                throw NativeIssue(retentionUnconfirmed);
            m_reviewedCloudNote = std::move(answer);
            m_cloudLibraryMessage = QStringLiteral("Cloud retention updated. Local and shared copies are unchanged.");
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Reached on success too, with an empty failure. Both calls receive the operation's id, so
    // they can be told apart from a newer operation's.
    report(failure, owner);
    finish(owner);
}

// Accepts a note from either the open preview or the list of removed notes. The request returns no
// document to check, so completing without an exception is what counts as confirmation.
QCoro::Task<> AccountController::eraseCloudNote(QUuid id, qint64 revision, QUuid expectedAccount)
{
    if (!canSync() || !m_client || !m_session || m_session->user.id != expectedAccount)
        co_return;
    const bool reviewed =
        m_reviewedCloudNote && m_reviewedCloudNote->id == id && m_reviewedCloudNote->revision == revision;
    // The row must match in revision as well as id, so a list that has moved on since the user
    // confirmed does not permit the deletion.
    const bool listed = std::any_of(m_cloudRemovedNotes.cbegin(), m_cloudRemovedNotes.cend(),
                                    [&](const SyncRemovedNote &row) { return row.id == id && row.revision == revision; });
    if (!reviewed && !listed)
        co_return;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<> erasing = client->eraseNote(id, revision, *m_token, {});
        co_await erasing;
        if (!self)
            co_return;
        if (m_epoch == owner) {
            // Rows are dropped by id alone, since no revision of the note remains to be listed.
            m_cloudNotes.removeIf([&](const SyncNoteSummary &row) { return row.id == id; });
            m_cloudRemovedNotes.removeIf([&](const SyncRemovedNote &row) { return row.id == id; });
            // Another note may have been opened during the request; its preview is kept.
            if (m_reviewedCloudNote && m_reviewedCloudNote->id == id)
                m_reviewedCloudNote.reset();
            m_cloudLibraryMessage =
                QStringLiteral("Cloud note permanently deleted. Local and separately shared copies remain.");
            Q_EMIT changed();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report(failure, owner);
    finish(owner);
}

// Fetches the note again and writes it to the store only if it equals the preview. A copy that has
// changed becomes the new preview instead, and the user has to ask again.
QCoro::Task<> AccountController::restoreCloudNote(std::shared_ptr<NativeStore> store, LocalChangesAllowed allowed,
                                                  ApplySnapshot apply)
{
    if (!canSync() || !m_client || !m_session || !m_reviewedCloudNote || !store || !allowed())
        co_return;
    // Taken before the first suspension, so the restored record is filed under the account it was
    // reviewed in even if the session changes later.
    const QString key = ownerKey();
    const SyncNoteDocument reviewed = *m_reviewedCloudNote;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<SyncNoteDocument>> fetching = client->note(reviewed.id, *m_token, {});
        std::optional<SyncNoteDocument> fresh = co_await fetching;
        // A superseded restore ends before anything is written to the store.
        if (!self || m_epoch != owner)
            co_return;
        if (!fresh)
            throw NativeIssue(noLongerAvailable);
        fresh->validate();
        if (fresh->id != reviewed.id || fresh->deletedAt)
            throw NativeIssue(noLongerAvailable);
        // With revision 5 reviewed and 6 fetched, the preview moves to 6 and nothing is stored. A
        // second request goes through if the account is still at 6.
        if (fresh->revision != reviewed.revision || !(fresh->value == reviewed.value)) {
            m_reviewedCloudNote = std::move(fresh);
            m_cloudLibraryMessage =
                QStringLiteral("The account copy changed. Review the refreshed preview, then restore again.");
            Q_EMIT changed();
        } else {
            // A recording or another local change may have started while the copy was fetched.
            if (!allowed())
                throw NativeIssue(
                    QStringLiteral("Finish the current recording or operation before restoring this note."));
            const SavedTranscript record = fresh->restoredTranscript();
            // The two sides are fingerprinted separately, because content rebuilt from the local
            // record need not equal the account's value.
            const QString localHash = AccountBackupController::fingerprint(SyncNoteContent::fromTranscript(record));
            const QString remoteHash = AccountBackupController::fingerprint(fresh->value);
            QCoro::Task<StoreSnapshot> restoring = store->restoreAccountTranscript(record, key, localHash, remoteHash);
            const StoreSnapshot snapshot = co_await restoring;
            if (!self)
                co_return;
            // A restore superseded meanwhile stays in the store but shows nothing.
            if (m_epoch == owner) {
                apply(snapshot);
                m_cloudLibraryMessage = QStringLiteral("Restored to History on this computer. Existing local notes were kept.");
                Q_EMIT changed();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report(failure, owner);
    finish(owner);
}

// Settles a conflict only between the two versions the user saw. The local record is read, the
// account's copy is fetched and compared with the preview, and the local record is read again; a
// change on either side stops the operation before anything is written. After that, one side is
// taken over whole, without merging.
QCoro::Task<> AccountController::resolveCloudNote(ConflictChoice choice, std::shared_ptr<NativeStore> store,
                                                  LocalChangesAllowed allowed, ApplySnapshot apply)
{
    if (!canSync() || !m_client || !m_session || !m_reviewedCloudNote || !store || !allowed())
        co_return;
    const QString key = ownerKey();
    const QUuid id = m_reviewedCloudNote->id;
    const SyncNoteDocument reviewed = *m_reviewedCloudNote;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    // Copied once for both requests, because m_token may change or be cleared while the coroutine
    // is suspended.
    const QString token = *m_token;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<AccountBackupSnapshot> reading = store->backupSnapshot();
        const AccountBackupSnapshot first = co_await reading;
        if (!self)
            co_return;
        const auto found = std::find_if(first.transcripts.cbegin(), first.transcripts.cend(),
                                        [&](const SavedTranscript &record) { return record.id == id; });
        if (found == first.transcripts.cend())
            throw NativeIssue(
                QStringLiteral("Only a retained local note can resolve this conflict. Private recordings are unchanged."));
        // The baseline for the second read below, and the version sent if the user keeps the local
        // one.
        const SavedTranscript local = *found;

        QCoro::Task<std::optional<SyncNoteDocument>> fetching = client->note(id, token, {});
        std::optional<SyncNoteDocument> current = co_await fetching;
        if (!self || m_epoch != owner)
            co_return;
        if (!current)
            throw NativeIssue(noLongerAvailable);
        current->validate();
        if (current->id != id || current->deletedAt)
            throw NativeIssue(noLongerAvailable);
        // Ends the operation here with finish and without a report, since a refreshed preview is
        // not a failure.
        if (current->revision != reviewed.revision || !(current->value == reviewed.value)) {
            m_reviewedCloudNote = std::move(current);
            m_cloudLibraryMessage =
                QStringLiteral("The account version changed. Review the refreshed preview before choosing a version.");
            Q_EMIT changed();
            finish(owner);
            co_return;
        }
        if (!allowed())
            throw NativeIssue(localNoteChanged);
        QCoro::Task<AccountBackupSnapshot> rereading = store->backupSnapshot();
        const AccountBackupSnapshot second = co_await rereading;
        if (!self)
            co_return;
        const auto still = std::find_if(second.transcripts.cbegin(), second.transcripts.cend(),
                                        [&](const SavedTranscript &record) { return record.id == id; });
        // Compares the whole record, so an edit or removal made during the fetch refuses the
        // choice.
        if (still == second.transcripts.cend() || !(*still == local))
            throw NativeIssue(localNoteChanged);
        // Comes before either branch writes under this key. If the claim fails, the account, the
        // local record and the checkpoint are left as they were.
        QCoro::Task<> claiming = store->claimBackup(key);
        co_await claiming;
        if (!self)
            co_return;

        if (choice == ConflictChoice::useAccount) {
            // Nothing goes to the account: the local record takes the account's version.
            const SavedTranscript incoming = current->syncedTranscript(local);
            // Built from the incoming record rather than the old local one, so a later backup
            // starts from the version just accepted.
            const AccountBackupState::Checkpoint agreed = AccountBackupController::checkpoint(
                SyncNoteContent::fromTranscript(incoming), current->value, current->revision);
            // One call carries the new record, the one it replaces and the agreed checkpoint, so
            // this coroutine cannot be interrupted between changing the note and recording the
            // agreement.
            QCoro::Task<StoreSnapshot> applying = store->applyAccountTranscript(incoming, local, key, agreed, true);
            const StoreSnapshot snapshot = co_await applying;
            if (!self || m_epoch != owner)
                co_return;
            apply(snapshot);
            m_cloudLibraryMessage = QStringLiteral("Saved");
            Q_EMIT changed();
        } else {
            const SyncNoteContent content = SyncNoteContent::fromTranscript(local);
            // The upload is marked under way first, so that backup can reconcile one left unfinished.
            AccountBackupState::Checkpoint pending = first.state.checkpoints.value(recordKey(id));
            // Only this field of the stored checkpoint is replaced. The earlier confirmed prints
            // and bases survive if the upload fails.
            pending.pending = AccountBackupController::fingerprint(content);
            QCoro::Task<> marking = store->checkpointBackup(key, recordKey(id), pending, true);
            co_await marking;
            if (!self)
                co_return;
            std::optional<SyncNoteDocument> saved;
            qint64 expected = current->revision;
            // Equal content needs no request, so the revision stays put: at 7 the expected
            // revision is 7, whereas a save has to come back as 8.
            if (content == current->value) {
                // The claim and the pending mark have suspended since the last check, so ownership
                // is tested again before the copy counts as the answer.
                if (m_epoch != owner)
                    co_return;
                saved = *current;
            } else {
                expected = current->revision + 1;
                // Sends the local version whole, not the replayed edits backupNote would send,
                // because the user chose it over the account's. It names the revision that was
                // reviewed.
                QCoro::Task<SyncNoteDocument> saving = client->saveNote(id, content, current->revision, token, {});
                saved = co_await saving;
                // Leaves the pending mark standing, since the confirming checkpoint below is not
                // reached.
                if (!self || m_epoch != owner)
                    co_return;
            }
            saved->validate();
            // Demands exact equality with the sent content. A mismatch throws before the
            // confirming checkpoint, so the preview and the pending mark stay as they are.
            if (saved->id != id || !(saved->value == content) || saved->revision != expected || saved->deletedAt)
                throw NativeIssue(QStringLiteral("The account did not confirm this version. Review it before retrying."));
            const AccountBackupState::Checkpoint agreed =
                AccountBackupController::checkpoint(content, saved->value, expected);
            // The agreement is stored before the preview changes, so the message appears only once
            // both the account and the local checkpoint hold this version.
            QCoro::Task<> confirming = store->checkpointBackup(key, recordKey(id), agreed, true);
            co_await confirming;
            if (!self)
                co_return;
            // A sign-out or another account during the checkpoint write must not see this note.
            if (m_epoch == owner) {
                m_reviewedCloudNote = std::move(saved);
                m_cloudLibraryMessage = QStringLiteral("The account now has the version you reviewed on this computer.");
                Q_EMIT changed();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    report(failure, owner);
    finish(owner);
}

} // namespace quenmar
