/*
 * Backs up preferences, the Notepad and saved transcripts in passes, and takes in remote changes.
 * schedule() marks the state dirty and keeps one task, scheduleLoop(), which gathers requests,
 * calls runOnce() and decides whether to go again. A pass works from a store snapshot: it claims
 * the backup for the owner, downloads when due, uploads, and last sends notes that differ only in
 * channel or echo. Checkpoints hold what was confirmed and the bases for merging. A generation and
 * a shared alive flag tell resumed coroutines whether they still count.
 */
#include "QuenmarNative/Account/AccountBackupController.h"

#include "QuenmarNative/Account/AccountBackupSteps.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncMerge.h"
#include "QuenmarSync/SyncTransport.h"

#include <QCoroTimer>
#include <QCryptographicHash>

#include <algorithm>

namespace quenmar {

using namespace BackupSteps;

const QString AccountBackupController::signInSentence = QStringLiteral("Sign in to back up your saved work.");
const QString AccountBackupController::waitingSentence = QStringLiteral("Backup is waiting. Your local copies are safe.");
const QString AccountBackupController::preparingSentence = QStringLiteral("Preparing backup…");
const QString AccountBackupController::pausedSentence =
    QStringLiteral("Automatic backup paused. Existing cloud copies are kept.");
const QString AccountBackupController::backingUpSentence = QStringLiteral("Backing up saved work…");
const QString AccountBackupController::backedUpSentence = QStringLiteral("Saved work is backed up.");
const QString AccountBackupController::attentionSentence =
    QStringLiteral("Some changes need attention. Your local copies are safe.");
const QString AccountBackupController::olderNotesSentence = QStringLiteral("Updating older notes…");
const QString AccountBackupController::olderNotesLaterSentence = QStringLiteral("Older notes will finish updating later.");
const QString AccountBackupController::notReadySentence =
    QStringLiteral("Incoming changes are waiting for the current recording or edit to finish.");

namespace {

// A print that cannot be made becomes an empty value, so comparisons need no try block of their
// own. The print leaves out channel and echo.
std::optional<QString> fingerprintOrNone(const SyncNoteContent &content)
{
    try {
        return AccountBackupController::contentFingerprint(content);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

AccountBackupController::AccountBackupController(const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_status(signInSentence)
{
    // The sleeps capture only this pointer, so a clock passed in must outlive them.
    const Clock *waits = clock ? clock : &Clock::continuous();
    const auto sleeping = [waits](Clock::Duration duration, std::stop_token stop) { return waits->sleep(duration, stop); };
    scheduleSleep = sleeping;
    provenanceSleep = sleeping;
    // Gives seconds as a plain number, to be compared with nextReceiveTime.
    receiveClock = [] {
        return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
    };
}

AccountBackupController::~AccountBackupController()
{
    *m_alive = false;
    // The flag has already fallen, so a coroutine resumed by this cancel finds the controller gone
    // and leaves its members alone.
    m_task.cancel();
}

QString AccountBackupController::digest(const QByteArray &json)
{
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

// Helpers over checkpoints.

SyncNoteContent AccountBackupController::bare(SyncNoteContent content)
{
    // Channel and echo are the provenance of a segment. The content arrives by value, so the
    // caller's copy keeps both.
    for (SyncNoteContent::Segment &segment : content.segments) {
        segment.channel.reset();
        segment.echo.reset();
    }
    return content;
}

// A note whose segments only gained a channel or echo keeps this print, while the full fingerprint
// of the note is taken with both fields in place.
QString AccountBackupController::contentFingerprint(const SyncNoteContent &content)
{
    return fingerprint(bare(content));
}

// Compares with the local base first, leaving provenance out. Only if that base is missing or
// cannot be decoded does it use the confirmed print, which covers the full content. With neither,
// the answer is false.
bool AccountBackupController::sameContent(const SyncNoteContent &content, const AccountBackupState::Checkpoint &checkpoint)
{
    if (checkpoint.localBase) {
        std::optional<SyncNoteContent> base;
        try {
            base = decodeContent(*checkpoint.localBase);
        } catch (...) {
        }
        if (base)
            return fingerprintOrNone(*base) == fingerprintOrNone(content);
    }
    if (present(checkpoint.confirmed)) {
        try {
            return fingerprint(content) == *checkpoint.confirmed;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// Tests the checkpoint before converting the transcript, since without a confirmed print and a
// remote base the answer is false anyway. A conversion that fails also counts as false.
bool AccountBackupController::isProvenanceOnly(const SavedTranscript &transcript,
                                               const AccountBackupState::Checkpoint &checkpoint)
{
    if (!present(checkpoint.confirmed) || !checkpoint.remoteBase)
        return false;
    try {
        return isProvenanceOnly(SyncNoteContent::fromTranscript(transcript), checkpoint);
    } catch (...) {
        return false;
    }
}

// True when the note matches the remote base except for provenance that only the local copy can
// supply. backupHistory() holds such notes back for the lane; a false answer, also given on
// failure, sends them the ordinary way.
bool AccountBackupController::isProvenanceOnly(const SyncNoteContent &local, const AccountBackupState::Checkpoint &checkpoint)
{
    if (!present(checkpoint.confirmed) || !checkpoint.remoteBase)
        return false;
    try {
        // Confirmed as it stands: nothing would be sent for it, so the lane is not its place.
        if (fingerprint(local) == *checkpoint.confirmed)
            return false;
        const SyncNoteContent base = decodeContent(*checkpoint.remoteBase);
        // Any difference beyond channel and echo makes this an ordinary edit.
        if (fingerprintOrNone(base) != fingerprintOrNone(local))
            return false;
        QHash<QUuid, const SyncNoteContent::Segment *> byID;
        for (const SyncNoteContent::Segment &segment : base.segments)
            if (!byID.contains(segment.id)) // the first of a repeated id counts
                byID.insert(segment.id, &segment);
        for (const SyncNoteContent::Segment &segment : local.segments) {
            const SyncNoteContent::Segment *theirs = byID.value(segment.id);
            // A channel counts only where the base has none, so two different channels are no
            // reason to send. An echo counts when it is missing there or differs. Provenance that
            // only the base holds is ignored.
            if (segment.channel && (!theirs || !theirs->channel))
                return true;
            if (segment.echo && (!theirs || !theirs->echo || *theirs->echo != *segment.echo))
                return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

// Accepts the service's answer as a receipt for what was sent. The rest of the note must match
// exactly, and each channel or echo that was sent must come back unchanged. One that was not sent
// may come back filled in: sent without a channel, returned with one, still confirms.
bool AccountBackupController::confirms(const SyncNoteContent &returned, const SyncNoteContent &sent)
{
    if (!(bare(returned) == bare(sent)))
        return false;
    // The comparison above has already established matching segments, so one index serves both
    // lists.
    for (qsizetype i = 0; i < returned.segments.size(); ++i) {
        const SyncNoteContent::Segment &back = returned.segments.at(i);
        const SyncNoteContent::Segment &ours = sent.segments.at(i);
        if (ours.channel && back.channel != ours.channel)
            return false;
        if (ours.echo && back.echo != ours.echo)
            return false;
    }
    return true;
}

// Decides whether a later pass may succeed where this one failed. Statuses 429 and 503 qualify,
// 404 does not; other kinds of failure, and no failure at all, answer false.
bool AccountBackupController::retryable(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SyncHTTPFailure &refused) {
        return refused.status() == 429 || refused.status() >= 500;
    } catch (const SyncConnectionFailure &) {
        // A save the service may have stored before the connection ended is found by its pending
        // mark on the next pass, never sent blindly twice.
        return true;
    } catch (const NativeIssue &issue) {
        return issue.unreachable();
    } catch (...) {
        return false;
    }
}

// Narrower than retryable(): only a connection failure whose unreachable() is false counts. A
// refusal by status, even 503, was still an answer from the service.
bool AccountBackupController::serviceAway(const std::exception_ptr &failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const SyncConnectionFailure &lost) {
        return !lost.unreachable();
    } catch (...) {
        return false;
    }
}

// Chooses or builds the note that holds both sides' edits. An unchanged side gives way to the
// other; if both changed, the bases are needed for a three-way merge, and without them it throws
// rather than pick one copy.
SyncNoteContent AccountBackupController::mergedNote(const SyncNoteContent &local, const SyncNoteContent &remote,
                                                    const AccountBackupState::Checkpoint &checkpoint)
{
    const QString localPrint = fingerprint(local);
    const QString remotePrint = fingerprint(remote);
    // The local copy is exactly what was last confirmed, so any difference comes from the remote
    // side.
    if (present(checkpoint.confirmed) && *checkpoint.confirmed == localPrint)
        return remote;
    if (local == remote)
        return remote;
    if (!checkpoint.localBase || !checkpoint.remoteBase) {
        // The print of the remote copy is preferred when one was kept, since it may differ from
        // the local one. If the remote note still matches it, only the local side changed and can
        // be sent whole.
        const std::optional<QString> &reference = present(checkpoint.remoteConfirmed) ? checkpoint.remoteConfirmed
                                                                                      : checkpoint.confirmed;
        if (present(reference) && *reference == remotePrint)
            return local;
        throw NativeIssue(QStringLiteral("Both copies contain different edits and their common text baseline is "
                                         "unavailable. Review them before replacing either copy."));
    }
    const SyncNoteContent remoteBase = decodeContent(*checkpoint.remoteBase);
    const SyncNoteContent localBase = decodeContent(*checkpoint.localBase);
    // The local and remote bases can differ, so the local edits are first carried over to the
    // remote base. Both sides then share one ancestor for the merge below.
    const SyncNoteContent rebased = SyncMerge::localChanges(localBase, local, remoteBase);
    return SyncMerge::note(remoteBase, rebased, remote);
}

// Control.

void AccountBackupController::setApplyingRemote(bool value)
{
    m_applyingRemote = value;
    publish();
}

void AccountBackupController::setUploading(bool value)
{
    m_uploading = value;
    publish();
}

// Requests a backup without waiting for it. While a task is running, a further call only sets the
// dirty mark, which makes the loop run another pass with the store and account it was started
// with.
void AccountBackupController::schedule(std::shared_ptr<NativeStore> store, AccountController *account)
{
    m_dirty = true;
    ++m_scheduledRuns;
    if (m_scheduling)
        return;
    m_scheduling = true;
    const QPointer<AccountBackupController> self(this);
    const QUuid generation = m_generation;
    const SleepFunction sleep = scheduleSleep;
    const QPointer<AccountController> lent(account);
    m_task = TaskHandle([self, generation, sleep, store, lent](std::stop_token stop) {
        return scheduleLoop(self, generation, sleep, store, lent, stop);
    });
}

// Takes all it needs by value, because the controller may be destroyed during any of the sleeps.
// It touches members only after testing self.
QCoro::Task<> AccountBackupController::scheduleLoop(QPointer<AccountBackupController> self, QUuid generation,
                                                    SleepFunction sleep, std::shared_ptr<NativeStore> store,
                                                    QPointer<AccountController> account, std::stop_token stop)
{
    // A stop request, destruction or a newer generation ends the loop. The pointer is tested
    // before the generation is read through it.
    const auto current = [&] { return !stop.stop_requested() && self && self->m_generation == generation; };
    {
        // Calls to schedule() that arrive during this wait are gathered into the first pass.
        auto waiting = sleep(debounce, stop);
        co_await waiting; // throws when stopped: the task ends touching nothing
    }
    if (!self)
        co_return;
    bool settle = false; // step 8 before the end
    if (current()) {
        int backoff = 0;
        for (;;) {
            // Cleared before the pass takes its snapshot, so a change made during the pass sets it
            // again and is not lost.
            self->m_dirty = false;
            auto passing = self->runOnce(store, account, stop);
            const bool again = co_await passing;
            if (!current())
                co_return;
            // New changes come before any wait: the next pass starts at once and the backoff count
            // stays as it is.
            if (self->m_dirty)
                continue;
            if (!again) {
                settle = true;
                break;
            }
            // The lane has more notes to send. This is progress and not failure, so it waits a
            // fixed time and uses up none of the backoff steps.
            if (self->provenanceRemaining) {
                auto pausing = sleep(provenanceWait, stop);
                co_await pausing;
                if (!current())
                    break;
                continue;
            }
            // Five waits have been spent. The loop ends here, and what is unconfirmed stays for
            // the next schedule().
            if (backoff == 5) {
                settle = true;
                break;
            }
            // The waits double from one minute up to a cap of five: 60, 120, 240, then 300 and 300
            // seconds, where doubling alone would give 480 and 960.
            const auto wait = std::min(std::chrono::seconds(60) * (1 << backoff), std::chrono::seconds(300));
            auto backingOff = sleep(wait, stop);
            co_await backingOff;
            ++backoff;
            if (!current())
                break;
        }
    }
    if (!self)
        co_return;
    // No further pass will follow from this task, so the status must not go on saying that older
    // notes are being updated.
    if (settle && self->m_status == olderNotesSentence) {
        self->m_status = olderNotesLaterSentence;
        self->publish();
    }
    // After a stop() the flag may already belong to a newer task, so only the generation that set
    // it clears it.
    if (self->m_generation == generation)
        self->m_scheduling = false; // the handle stays until the next schedule replaces it
}

// Drops the running task and forgets what was in progress. It does not wait, so a coroutine still
// in flight learns from the new generation that its result no longer counts.
void AccountBackupController::stop()
{
    provenanceSkipped.clear();
    m_generation = QUuid::createUuid();
    m_task = TaskHandle();
    m_scheduling = false;
    m_dirty = false;
    m_uploading = false;
    downloadCursor.reset();
    // Zero makes the next pass download at once instead of sitting out the rest of the interval.
    nextReceiveTime = 0;
    m_issues.clear();
    m_status = waitingSentence;
    publish();
}

// Retires the running pass before the switch is written, so an old pass cannot publish over the
// new status. If the write fails, the published switch keeps its value and the failure is shown.
QCoro::Task<> AccountBackupController::setEnabled(bool value, std::shared_ptr<NativeStore> store,
                                                  AccountController *account)
{
    const QPointer<AccountBackupController> self(this);
    const QPointer<AccountController> lent(account);
    stop();
    std::exception_ptr failure;
    try {
        auto writing = store->setBackupEnabled(value);
        co_await writing;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        m_issues = {AccountWork::sentence(failure)};
        publish();
        co_return;
    }
    m_enabled = value;
    m_status = value ? preparingSentence : pausedSentence;
    m_issues.clear();
    publish();
    if (value)
        schedule(store, lent);
}

// Applies downloaded changes through receiveCommit, with the applying flag raised for as long as
// that runs. The flag falls again on success and on failure; without a receiver, nothing happens.
QCoro::Task<> AccountBackupController::commitReceived(AccountBackupSnapshot snapshot, AccountBackupConnection connection,
                                                      Commit action, std::stop_token stop)
{
    if (!receiveCommit)
        co_return;
    connection.validate();
    checkStop(stop);
    // Readiness was tested before the download began, but a recording or edit may have started
    // since.
    if (!receiveReady(snapshot))
        throw NativeIssue(notReadySentence);
    // This copy of the shared flag outlives the controller, so it can be read after the wait even
    // if the controller is gone.
    const auto alive = m_alive;
    setApplyingRemote(true);
    std::exception_ptr failure;
    try {
        auto committing = receiveCommit(std::move(snapshot), std::move(action));
        co_await committing;
        if (*alive) {
            // The commit itself stands; these checks keep the caller from going on under a session
            // that changed during it.
            connection.validate();
            checkStop(stop);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Must come before the flag is lowered, since with the controller destroyed there is no member
    // left to set.
    if (!*alive)
        throw CancellationError();
    setApplyingRemote(false);
    if (failure)
        std::rethrow_exception(failure);
}

// The pass.

QCoro::Task<bool> AccountBackupController::runOnce(std::shared_ptr<NativeStore> store,
                                                   QPointer<AccountController> account, std::stop_token stop)
{
    const auto alive = m_alive;
    // Runs one pass and returns whether another is wanted soon. The generation is noted before the
    // first suspension, and after each one it is read only once the alive flag has been tested.
    const QUuid start = m_generation;
    auto taking = store->backupSnapshot();
    AccountBackupSnapshot snapshot = co_await taking;
    if (!*alive || stop.stop_requested() || m_generation != start)
        co_return false;
    // The store holds the switch, so each pass takes it from the fresh snapshot.
    m_enabled = snapshot.state.enabled;
    if (!m_enabled) {
        m_status = pausedSentence;
        publish();
        co_return false;
    }
    if (!account || !account->session()) {
        m_status = signInSentence;
        m_issues.clear();
        publish();
        co_return false;
    }
    m_uploading = true;
    m_status = backingUpSentence;
    m_issues.clear();
    provenanceRemaining = false;
    publish();

    std::exception_ptr failure;
    try {
        auto working = passWork(store, std::move(snapshot), account, start, stop);
        const std::optional<bool> result = co_await working;
        // An empty result means the pass was overtaken, which asks for no repeat.
        co_return result.value_or(false);
    } catch (const CancellationError &) {
        // If stop() caused the cancellation, it has already reset the state under a new
        // generation, so nothing is changed here.
        if (*alive && m_generation == start) {
            m_uploading = false;
            publish();
        }
        co_return false;
    } catch (...) {
        // A coroutine cannot suspend inside a catch block, so the failure is kept and the store is
        // read again below.
        failure = std::current_exception();
    }
    // The pass failure path: the switch as the store now holds it, the one sentence.
    if (!*alive || m_generation != start)
        co_return false;
    auto rereading = store->backupSnapshot();
    const AccountBackupSnapshot fresh = co_await rereading;
    if (!*alive || m_generation != start)
        co_return false;
    m_enabled = fresh.state.enabled;
    m_issues = {AccountWork::sentence(failure)};
    m_status = waitingSentence;
    m_uploading = false;
    publish();
    co_return retryable(failure);
}

// What a pass has met so far: its issues, whether to try again soon, whether the service is away
// (each further request would wait out its own time-out: the pass ends at the first one lost, and
// the next pass starts again from what is still unconfirmed), and the records for the lane.
struct AccountBackupController::Pass
{
    QStringList issues;
    bool retry = false;
    bool away = false;
    QList<SavedTranscript> candidates;

    // Adds one failure to the pass. The two flags only ever rise, so a later harmless failure
    // cannot undo an earlier reason to retry or end the pass.
    void record(const QString &prefix, const std::exception_ptr &failure)
    {
        issues.append(prefix + AccountWork::sentence(failure));
        retry = retry || retryable(failure);
        away = away || serviceAway(failure);
    }
};

QCoro::Task<> AccountBackupController::receiveInPass(Pass &pass, std::shared_ptr<NativeStore> store,
                                                     AccountBackupSnapshot &snapshot,
                                                     const AccountBackupConnection &connection, std::stop_token stop)
{
    // Set before the download starts, so a failed download also waits out the interval instead of
    // being repeated by the next quick pass.
    nextReceiveTime = receiveClock() + receiveInterval;
    std::exception_ptr failure;
    try {
        auto receiving = receiveChanges(store, connection, stop);
        co_await receiving;
    } catch (const CancellationError &) {
        // Cancellation is passed on and never becomes an issue, since it says nothing about the
        // backup itself.
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    checkStop(stop);
    if (failure)
        pass.record(QStringLiteral("Sync: "), failure);
    // Receiving can change both content and checkpoints, so the uploads need a fresh snapshot. It
    // is taken after a failure as well, when part of the changes may already be stored.
    auto rereading = store->backupSnapshot();
    snapshot = co_await rereading;
    checkStop(stop);
    connection.validate();
}

// The preferences, then the Notepad: an empty one never backed up is not sent.
QCoro::Task<> AccountBackupController::backupSettingsAndNotepad(Pass &pass, std::shared_ptr<NativeStore> store,
                                                                const AccountBackupSnapshot &snapshot,
                                                                const AccountBackupConnection &connection,
                                                                std::stop_token stop)
{
    // Skipped when the download has just found the service away.
    if (!pass.away) {
        std::exception_ptr failure;
        try {
            auto uploading = backupPreferences(snapshot.settings, snapshot.state, store, connection, stop);
            co_await uploading;
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            pass.record(QStringLiteral("Preferences: "), failure);
    }
    const ScratchpadDraft &draft = snapshot.scratchpad;
    const QString key = Json::uuidText(draft.id);
    // An emptied Notepad that has a checkpoint is still sent, so that clearing it reaches the
    // backup too.
    if (!pass.away && (!draft.text.isEmpty() || snapshot.state.checkpoints.contains(key))) {
        std::exception_ptr failure;
        try {
            SyncNoteContent content = SyncNoteContent::fromScratchpad(draft);
            // Keeps the draft as the snapshot had it, because typing can go on while the upload
            // waits.
            Current current = [store, draft] { return scratchpadIsCurrent(store, draft); };
            auto uploading = backupNote(draft.id, std::move(content), snapshot.state, store, connection,
                                        std::move(current), stop);
            co_await uploading;
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            pass.record(QStringLiteral("Notepad: "), failure);
    }
}

// The history, in stored order; records differing only in provenance wait for the lane.
QCoro::Task<> AccountBackupController::backupHistory(Pass &pass, std::shared_ptr<NativeStore> store,
                                                     const AccountBackupSnapshot &snapshot,
                                                     const AccountBackupConnection &connection, std::stop_token stop)
{
    for (const SavedTranscript &transcript : snapshot.transcripts) {
        if (pass.away)
            break;
        // A long history never holds the window: the loop lets the event loop in between records.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // Yielding to the event loop may have let in a stop or a change of session, so both are
        // checked again before each record.
        checkStop(stop);
        connection.validate();
        std::exception_ptr failure;
        try {
            SyncNoteContent content = SyncNoteContent::fromTranscript(transcript);
            const auto entry = snapshot.state.checkpoints.constFind(Json::uuidText(transcript.id));
            const bool known = entry != snapshot.state.checkpoints.cend();
            // Confirmed as it stands: no request for its content, only its pin if one waits.
            if (known && entry->confirmed == fingerprint(content)) {
                // The pin is handled apart from the content, so a note that is already confirmed
                // can still have one to deliver.
                auto pinning = pushPin(transcript, store, connection, stop);
                co_await pinning;
            } else if (known && isProvenanceOnly(content, *entry)) {
                // The pin goes out now, while the content waits until all ordinary uploads are
                // through.
                pass.candidates.append(transcript);
                auto pinning = pushPin(transcript, store, connection, stop);
                co_await pinning;
            } else {
                // Taken by records never backed up and by those whose content has changed since it
                // was confirmed.
                auto uploading = uploadTranscript(transcript, std::move(content), snapshot.state, store, connection, stop);
                co_await uploading;
            }
        } catch (const CancellationError &) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        pass.record(transcript.title + u": ", failure);
        // A failure that would likely meet the next record too, such as status 429, ends the
        // history. After any other failure the issue is noted and the next record gets its turn.
        if (retryable(failure) || refusedOutright(failure))
            break;
    }
}

// Carries out the steps of a pass in a fixed order. It returns whether to try again, or nothing if
// a newer generation took over, in which case the published state is left to that one.
QCoro::Task<std::optional<bool>> AccountBackupController::passWork(std::shared_ptr<NativeStore> store,
                                                                   AccountBackupSnapshot snapshot,
                                                                   QPointer<AccountController> account, QUuid start,
                                                                   std::stop_token stop)
{
    const auto alive = m_alive;
    if (!account)
        throw CancellationError();
    const AccountBackupConnection connection = account->backupConnection();
    {
        // Comes before any transfer, so a claim that throws ends the pass with nothing sent or
        // received.
        auto claiming = store->claimBackup(connection.owner);
        co_await claiming;
    }
    checkStop(stop);
    connection.validate();

    Pass pass;
    // Download, when the model takes changes now and a minute has passed since the last one.
    if (receiveCommit && receiveReady(snapshot) && receiveClock() >= nextReceiveTime) {
        auto receiving = receiveInPass(pass, store, snapshot, connection, stop);
        co_await receiving;
    }
    {
        auto sending = backupSettingsAndNotepad(pass, store, snapshot, connection, stop);
        co_await sending;
    }
    {
        auto sending = backupHistory(pass, store, snapshot, connection, stop);
        co_await sending;
    }

    // Corrected meeting paragraphs an earlier save could not deliver; as quiet as that save.
    if (!pass.retry && account && account->unsentReadable() > 0) {
        auto resending = account->resendCloudReadable();
        co_await resending;
        checkStop(stop);
    }

    if (!*alive || m_generation != start)
        co_return std::nullopt;
    connection.validate();
    // Cleared again so that only this pass's own lane result can ask the loop for the short wait.
    provenanceRemaining = false;
    bool result = pass.retry;
    std::optional<LaneResult> lane;
    // The lane runs only when the ordinary work asked for no retry, so older notes do not hold up
    // unsent edits.
    if (!pass.candidates.isEmpty() && !pass.retry) {
        m_status = olderNotesSentence;
        publish();
        auto sending = backupProvenance(std::move(pass.candidates), snapshot.state, store, connection, stop);
        lane = co_await sending;
        if (!*alive)
            throw CancellationError();
        // The retry flag is false here, so nothing is lost by replacing it. Remaining notes lead
        // to the fixed wait in the loop; any other unfinished result goes through the backoff.
        result = *lane != LaneResult::finished;
        if (*lane == LaneResult::remaining)
            provenanceRemaining = true;
    }
    if (!*alive || m_generation != start)
        co_return std::nullopt;
    m_issues = pass.issues;
    // The older-notes status stays while the lane is unfinished, even if there are issues; the
    // loop replaces it if it gives up.
    if (lane && *lane != LaneResult::finished)
        m_status = olderNotesSentence;
    else
        m_status = pass.issues.isEmpty() ? backedUpSentence : attentionSentence;
    m_uploading = false;
    publish();
    co_return result;
}

} // namespace quenmar
