// Downloads: the preferences, the Notepad and one page of the account's notes with their pins.
// Local data changes only through the commit step, with a store operation that names the value it
// replaces; otherwise only a checkpoint is recorded, and a local change alone waits for the upload.
#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarNative/Account/AccountBackupSteps.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncMerge.h"

namespace quenmar {

using namespace BackupSteps;

namespace {

// The commit lambdas below are plain functions that call these helpers. The helpers take their
// arguments by value, so the values live in the helper's own coroutine frame and a suspended store
// write does not depend on the lambda's captures still existing.
QCoro::Task<> applyPin(std::shared_ptr<NativeStore> store, QUuid id, bool pinned)
{
    auto applying = store->applyAccountPin(id, pinned);
    co_await applying;
}

QCoro::Task<> applyPreferences(std::shared_ptr<NativeStore> store, NativeSettings settings, NativeSettings replacing,
                               QString owner, AccountBackupState::Checkpoint checkpoint)
{
    auto applying = store->applyAccountPreferences(std::move(settings), std::move(replacing), std::move(owner),
                                                   std::move(checkpoint));
    co_await applying;
}

QCoro::Task<> applyScratchpad(std::shared_ptr<NativeStore> store, ScratchpadDraft draft, ScratchpadDraft replacing,
                              QString owner, AccountBackupState::Checkpoint checkpoint)
{
    auto applying = store->applyAccountScratchpad(std::move(draft), std::move(replacing), std::move(owner),
                                                  std::move(checkpoint));
    co_await applying;
}

// An empty `replacing` stands for a note that had no local transcript when the snapshot was taken;
// otherwise it carries the exact transcript the new one was computed from.
QCoro::Task<> applyTranscript(std::shared_ptr<NativeStore> store, SavedTranscript transcript,
                              std::optional<SavedTranscript> replacing, QString owner,
                              AccountBackupState::Checkpoint checkpoint)
{
    auto applying = store->applyAccountTranscript(std::move(transcript), std::move(replacing), std::move(owner),
                                                  std::move(checkpoint), false);
    co_await applying;
}

} // namespace

// Runs the preferences first, then the Notepad, then one page of notes. Failures that a retry
// cannot cure are gathered per record and thrown together at the end, so one bad note does not
// keep the rest of the page from arriving.
QCoro::Task<> AccountBackupController::receiveChanges(std::shared_ptr<NativeStore> store,
                                                      AccountBackupConnection connection, std::stop_token stop)
{
    QStringList issues;
    // A record's failure is listed and the download goes on, unless a retry may cure it.
    const auto collect = [&](const QString &prefix, const std::exception_ptr &failure) {
        // Rethrown only to sort the failure by type: a cancellation must leave the download at
        // once and never appear as an issue, while anything else falls through to the checks
        // below.
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
            throw CancellationError();
        } catch (...) {
        }
        // Leaving here drops the issues gathered so far and skips the cursor update at the end, so
        // the next download asks for the same page again.
        if (retryable(failure))
            std::rethrow_exception(failure);
        issues.append(prefix + AccountWork::sentence(failure));
    };

    {
        std::exception_ptr failure;
        try {
            auto receiving = receivePreferences(store, connection, stop);
            co_await receiving;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            collect(QStringLiteral("Preferences: "), failure);
    }
    // Taken only after the preferences were received, because that step may have changed the
    // settings, among them `saveHistory`, which decides whether notes are listed at all.
    AccountBackupSnapshot snapshot;
    {
        auto taking = store->backupSnapshot();
        snapshot = co_await taking;
    }
    checkStop(stop);
    if (!snapshot.state.enabled)
        co_return;
    // The Notepad is downloaded only once a checkpoint for it exists. Without one there is no
    // earlier agreement to merge against, so it is left alone here.
    const auto notepad = snapshot.state.checkpoints.constFind(Json::uuidText(snapshot.scratchpad.id));
    if (notepad != snapshot.state.checkpoints.cend()) {
        std::exception_ptr failure;
        try {
            auto receiving = receiveScratchpad(snapshot, *notepad, store, connection, stop);
            co_await receiving;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            collect(QStringLiteral("Notepad: "), failure);
    }

    if (snapshot.settings.saveHistory) {
        checkPass(connection, stop);
        auto listing = connection.client->notes(downloadCursor, connection.token, stop);
        const SyncNotePage page = co_await listing;
        checkPass(connection, stop);
        // The page is checked against the cursor that was sent, before any of its items or its
        // next cursor is used.
        page.validate(downloadCursor);
        for (const SyncNoteSummary &summary : page.items) {
            checkPass(connection, stop);
            // A fresh snapshot for each note: the commits and waits for earlier notes give local
            // data time to change, and both the merge and the replaced value must come from the
            // current state.
            auto taking = store->backupSnapshot();
            const AccountBackupSnapshot current = co_await taking;
            checkStop(stop);
            // Switched off meanwhile: the same page comes again next time.
            if (!current.state.enabled || !current.settings.saveHistory)
                co_return;
            // The Notepad shares the note listing with the history but has its own step above;
            // going on would store it as a transcript too.
            if (summary.id == current.scratchpad.id)
                continue;
            if (current.state.excludedDownloads && current.state.excludedDownloads->contains(summary.id))
                continue;
            // Pins are compared before the revision check, so a pin that differs is applied even
            // when the note's revision is already recorded. A summary without a pin value counts
            // as unpinned. A note with no local transcript has nothing to pin here.
            for (const SavedTranscript &transcript : current.transcripts) {
                if (transcript.id != summary.id)
                    continue;
                const bool pinned = summary.pinned.value_or(false);
                if (pinned != transcript.pinned) {
                    const std::shared_ptr<NativeStore> target = store;
                    const QUuid id = summary.id;
                    auto committing = commitReceived(current, connection,
                                                     [target, id, pinned] { return applyPin(target, id, pinned); }, stop);
                    co_await committing;
                }
                break;
            }
            // Equal revisions mean this version was already agreed on, so no request is made:
            // recorded 7 and listed 7 is skipped, listed 8 is fetched. A lower number is fetched
            // as well, so that `receiveNote` can reject it as moved backwards.
            const auto entry = current.state.checkpoints.constFind(Json::uuidText(summary.id));
            if (entry != current.state.checkpoints.cend() && entry->remoteRevision == summary.revision)
                continue;
            std::exception_ptr failure;
            try {
                auto receiving = receiveNote(summary.id, current, store, connection, stop);
                co_await receiving;
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure)
                collect(summary.title + u": ", failure);
        }
        // Moves on only after the whole page was walked. Notes that failed for good do not hold it
        // back; they are reported below, after the cursor has advanced.
        downloadCursor = page.nextCursor;
    }
    if (!issues.isEmpty())
        throw NativeIssue(issues.join(u'\n'));
}

// Compares fingerprints of both sides with the last agreement to choose between recording a
// checkpoint, leaving the work to the upload, taking the account's copy whole, or merging. Local
// settings change only in the last two cases.
QCoro::Task<> AccountBackupController::receivePreferences(std::shared_ptr<NativeStore> store,
                                                          AccountBackupConnection connection, std::stop_token stop)
{
    AccountBackupSnapshot snapshot;
    {
        auto taking = store->backupSnapshot();
        snapshot = co_await taking;
    }
    const SyncPreferences local = SyncPreferences::fromSettings(snapshot.settings);
    checkPass(connection, stop);
    auto reading = connection.client->preferences(connection.token, stop);
    const SyncPreferenceDocument remote = co_await reading;
    checkPass(connection, stop);
    if (!validRevision(remote.revision))
        throw NativeIssue(QStringLiteral("The server returned an invalid revision."));
    remote.value.validate();
    if (remote.revision == 0)
        co_return; // nothing stored yet: the upload creates it
    const AccountBackupState::Checkpoint checkpoint = snapshot.state.checkpoints.value(AccountBackupState::preferencesKey);
    // Equal revisions pass, because the local side may have changed alone: with 5 recorded, 5 goes
    // on and 4 throws.
    if (checkpoint.remoteRevision && remote.revision < *checkpoint.remoteRevision)
        throw NativeIssue(QStringLiteral("The cloud preference revision moved backwards. Local settings are unchanged."));
    if (remote.value == local) {
        const AccountBackupState::Checkpoint agreed = AccountBackupController::checkpoint(local, remote.value, remote.revision);
        // Agreed already as recorded: a store write of the same checkpoint would only cost the disk.
        if (agreed == checkpoint)
            co_return;
        auto recording = store->checkpointBackup(connection.owner, AccountBackupState::preferencesKey, agreed, false);
        co_await recording;
        co_return;
    }
    const QString remotePrint = fingerprint(remote.value);
    const QString localPrint = fingerprint(local);
    // The account's own fingerprint is preferred, since the two sides may have differed when the
    // checkpoint was made; `confirmed` serves checkpoints that lack it.
    const std::optional<QString> &reference = present(checkpoint.remoteConfirmed) ? checkpoint.remoteConfirmed
                                                                                  : checkpoint.confirmed;
    if (present(reference) && *reference == remotePrint)
        co_return; // only the local side changed: the upload sends it
    // The account's copy may replace the local one whole only if nothing local would be lost: the
    // local fingerprint still equals the confirmed one, or, with no agreement yet, the settings
    // are still the defaults. With A confirmed, local A and remote B give B; local C and remote B
    // go to the merge.
    bool take = false;
    if (present(checkpoint.confirmed))
        take = *checkpoint.confirmed == localPrint;
    else
        take = local == SyncPreferences::fromSettings(NativeSettings());
    SyncPreferences chosen = remote.value;
    if (!take) {
        // Without a base there is no telling which side changed a value, so neither copy is
        // touched and the user is asked to choose.
        if (!checkpoint.remoteBase)
            throw NativeIssue(QStringLiteral("The cloud and local preferences differ without a shared baseline. Review the "
                                             "two copies before choosing one."));
        const Json::Document base = Json::parse(*checkpoint.remoteBase);
        chosen = SyncMerge::preferences(SyncPreferences::readJson(base.root()), local, remote.value);
    }
    // Applied on top of the full settings from the snapshot, because the shared preferences are
    // only the part of them that is synchronised.
    NativeSettings settings = chosen.applying(snapshot.settings);
    // The account's copy as the agreement: after a merge the stored settings differ from it, so the
    // next upload sends the merge.
    AccountBackupState::Checkpoint agreed = AccountBackupController::checkpoint(remote.value, remote.value, remote.revision);
    const std::shared_ptr<NativeStore> target = store;
    const NativeSettings replacing = snapshot.settings;
    const QString owner = connection.owner;
    auto committing = commitReceived(
        snapshot, connection,
        [target, settings, replacing, owner, agreed] { return applyPreferences(target, settings, replacing, owner, agreed); },
        stop);
    co_await committing;
}

// Merges the account's Notepad into the local draft. The caller passes the checkpoint it found, so
// an earlier agreement exists whenever this runs.
QCoro::Task<> AccountBackupController::receiveScratchpad(AccountBackupSnapshot snapshot,
                                                         AccountBackupState::Checkpoint checkpoint,
                                                         std::shared_ptr<NativeStore> store,
                                                         AccountBackupConnection connection, std::stop_token stop)
{
    // Refers into the parameter, which lives in this coroutine's frame across every wait. Do not
    // move from `snapshot` while `draft` is still in use.
    const ScratchpadDraft &draft = snapshot.scratchpad;
    checkPass(connection, stop);
    auto reading = connection.client->note(draft.id, connection.token, stop);
    const std::optional<SyncNoteDocument> remote = co_await reading;
    checkPass(connection, stop);
    // Unlike a missing history note, which is passed over silently, a missing Notepad is an error:
    // it had been agreed on before.
    if (!remote)
        throw NativeIssue(QStringLiteral(
            "The cloud scratchpad was removed. Local words are kept and will not recreate it automatically."));
    remote->validate();
    if (remote->id != draft.id || remote->deletedAt || remote->revision < checkpoint.remoteRevision.value_or(0))
        throw NativeIssue(QStringLiteral("The cloud scratchpad is unavailable or its revision moved backwards."));
    const SyncNoteContent local = SyncNoteContent::fromScratchpad(draft);
    const SyncNoteContent merged = mergedNote(local, remote->value, checkpoint);
    // Absent formatting and default formatting count as the same, so a side that merely omits it
    // does not cause a local write.
    const auto formattingOf = [](const std::optional<TextFormatting> &formatting) {
        return formatting.value_or(TextFormatting());
    };
    const TextFormatting ours = formattingOf(draft.formatting);
    // Draft, merge and account must all match before a checkpoint alone is enough. If the merge
    // equals the draft but the account differs, the commit path below records the account's words
    // as the agreement, which leaves the local difference for the upload.
    if (merged.personalNotes == draft.text && remote->value.personalNotes == draft.text
        && formattingOf(merged.personalNotesFormatting) == ours
        && formattingOf(remote->value.personalNotesFormatting) == ours) {
        const AccountBackupState::Checkpoint agreed =
            AccountBackupController::checkpoint(local, remote->value, remote->revision);
        if (agreed == checkpoint)
            co_return;
        auto recording = store->checkpointBackup(connection.owner, Json::uuidText(draft.id), agreed, false);
        co_await recording;
        co_return;
    }
    ScratchpadDraft updated = draft;
    updated.text = merged.personalNotes;
    updated.formatting = merged.personalNotesFormatting;
    updated.updatedAt = Date::now();
    // The account's words are put into a copy of the draft so that the agreement's local side has
    // the same shape `fromScratchpad` gives at upload time, and fingerprints can be compared.
    ScratchpadDraft theirs = draft;
    theirs.text = remote->value.personalNotes;
    theirs.formatting = remote->value.personalNotesFormatting;
    const AccountBackupState::Checkpoint agreed =
        AccountBackupController::checkpoint(SyncNoteContent::fromScratchpad(theirs), remote->value, remote->revision);
    const std::shared_ptr<NativeStore> target = store;
    const QString owner = connection.owner;
    const ScratchpadDraft replacing = draft;
    auto committing = commitReceived(
        snapshot, connection,
        [target, updated, replacing, owner, agreed] { return applyScratchpad(target, updated, replacing, owner, agreed); },
        stop);
    co_await committing;
}

// Fetches one note, merges it with the local transcript if there is one, and commits the result.
// `snapshot` must be the state from which the caller decided to fetch, as both the merge and the
// replaced value are read from it.
QCoro::Task<> AccountBackupController::receiveNote(QUuid id, AccountBackupSnapshot snapshot,
                                                   std::shared_ptr<NativeStore> store,
                                                   AccountBackupConnection connection, std::stop_token stop)
{
    checkPass(connection, stop);
    auto reading = connection.client->note(id, connection.token, stop);
    const std::optional<SyncNoteDocument> remote = co_await reading;
    checkPass(connection, stop);
    if (!remote)
        co_return;
    remote->validate();
    // A valid answer lifts the skip mark for this note, even when one of the checks below then
    // turns the note away.
    provenanceSkipped.remove(id);
    if (remote->id != id || remote->deletedAt)
        throw NativeIssue(QStringLiteral("The cloud note is unavailable."));
    // A dictation without final text is left out and no checkpoint is written, so it is fetched
    // again when its page next comes round.
    if (remote->value.captureKind == CaptureMode::dictation
        && (!remote->value.finalText || remote->value.finalText->isEmpty()))
        co_return;
    std::optional<SavedTranscript> local;
    for (const SavedTranscript &transcript : snapshot.transcripts) {
        if (transcript.id == id) {
            local = transcript;
            break;
        }
    }
    const QString key = Json::uuidText(id);
    // A note never seen before yields a default checkpoint, whose empty revision lets any remote
    // revision through the check below.
    const AccountBackupState::Checkpoint checkpoint = snapshot.state.checkpoints.value(key);
    if (checkpoint.remoteRevision && remote->revision < *checkpoint.remoteRevision)
        throw NativeIssue(QStringLiteral("The cloud revision moved backwards. Local content is unchanged."));
    // With no local transcript the account's content is used unchanged and needs no baseline; with
    // one, only the content is replaced by the merge, while id and revision stay the account's.
    SyncNoteDocument applied = *remote;
    if (local)
        applied.value = mergedNote(SyncNoteContent::fromTranscript(*local), remote->value, checkpoint);
    const SavedTranscript received = applied.syncedTranscript(local);

    // The account's copy as this computer would send it, with the account's own channel marks.
    SyncNoteContent theirs = SyncNoteContent::fromTranscript(remote->syncedTranscript(local));
    // If a segment id occurs twice, the first channel wins.
    QHash<QUuid, std::optional<AudioChannel>> channels;
    for (const SyncNoteContent::Segment &segment : remote->value.segments)
        if (!channels.contains(segment.id))
            channels.insert(segment.id, segment.channel);
    // Overwrites whatever channel the conversion produced, clearing it for segments the account
    // does not have. A mark known only locally must stay out of the agreement, or it would look
    // backed up already.
    for (SyncNoteContent::Segment &segment : theirs.segments)
        segment.channel = channels.value(segment.id, std::nullopt);
    // The agreement holds the account's version, not the merge. Local additions that survived the
    // merge therefore still differ from the confirmed fingerprint and remain for the upload.
    const AccountBackupState::Checkpoint agreed =
        AccountBackupController::checkpoint(theirs, remote->value, remote->revision);

    // The merge brought nothing new to this computer, so the transcript is not rewritten; only the
    // newer revision and bases are recorded, and not even those if they are unchanged.
    if (local && received == *local) {
        if (agreed == checkpoint)
            co_return;
        auto recording = store->checkpointBackup(connection.owner, key, agreed, false);
        co_await recording;
        co_return;
    }
    const std::shared_ptr<NativeStore> target = store;
    const QString owner = connection.owner;
    // `local` is captured as the optional it is, so the store is told either which transcript is
    // being replaced or that there was none.
    auto committing = commitReceived(
        snapshot, connection,
        [target, received, local, owner, agreed] { return applyTranscript(target, received, local, owner, agreed); },
        stop);
    co_await committing;
}

} // namespace quenmar
