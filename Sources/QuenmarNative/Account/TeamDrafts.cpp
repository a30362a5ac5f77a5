// The open shared note's draft: kept on this computer half a second after the last change, and
// saved to the team only over the version it started from.
#include "QuenmarNative/Account/TeamController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QCoroSignal>

namespace quenmar {

using AccountWork::check;
using AccountWork::recheck;
using AccountWork::sentence;

namespace {

const QString notStoredPrefix = QStringLiteral("Your edit could not be saved on this computer. Copy it and retry before closing. ");

// Waits for a write to end. The signal fires once, so waiting on a write that has already ended
// would never return, hence the test. The pointer is taken by value to keep the sender alive
// during the wait.
QCoro::Task<> waitFor(std::shared_ptr<TeamDraftWrite> write)
{
    if (write && !write->ended)
        co_await qCoro(write.get(), &TeamDraftWrite::finished);
}

} // namespace

// Changes the title, the notes or both in memory; an absent argument leaves that field alone. Both
// lengths are tested before either field is touched, so an overlong text rejects the whole edit
// and never half of it. Edits are refused while an operation is busy, which lets save() rely on
// the draft it copied.
void TeamController::edit(std::optional<QString> title, std::optional<QString> notes)
{
    if (m_busy || m_recoveryBlocked || !m_draft)
        return;
    if (title && title->size() > SyncTeamDraft::maximumTitleUnits)
        return;
    if (notes && notes->size() > SyncTeamDraft::maximumNotesUnits)
        return;
    if (title)
        m_draft->title = *title;
    if (notes)
        m_draft->notes = *notes;
    m_localSaved = false;
    m_message.reset();
    scheduleWrite();
    publish();
}

// Each edit restarts the delay, so a run of typing ends in one write. With the 500 ms delay, edits
// at 0 and 300 ms lead to a single write at 800 ms.
void TeamController::scheduleWrite()
{
    m_debounce.cancel();
    m_debounce = TaskHandle([self = QPointer<TeamController>(this), clock = &m_clock](std::stop_token stop) -> QCoro::Task<> {
        auto sleeping = clock->sleep(draftDelay, stop);
        co_await sleeping;
        // A newer edit or a flush may have cancelled this task as the sleep ended, and the
        // controller may be gone.
        if (stop.stop_requested() || !self)
            co_return;
        auto writing = self->persist();
        co_await writing;
    });
}

// Cancels the delayed write and waits until its task has really ended, since cancelling alone does
// not show whether it had already begun to write. The handle is moved out first, so the member is
// free for a new task during the wait.
QCoro::Task<> TeamController::stopDelayedWrite()
{
    TaskHandle pending = std::move(m_debounce);
    m_debounce = TaskHandle();
    pending.cancel();
    auto ending = pending.finished();
    co_await ending;
}

QCoro::Task<> TeamController::waitForWrite()
{
    auto waiting = waitFor(m_saving);
    co_await waiting;
}

// Writes the current draft to local storage after any write in progress. True means it was stored
// or there was nothing to store; false means the edit may exist only in memory.
QCoro::Task<bool> TeamController::persist()
{
    QPointer<TeamController> self(this);
    if (m_saving) {
        auto waiting = waitFor(m_saving);
        co_await waiting;
        if (!self)
            co_return false;
    }
    if (!m_draft)
        co_return !m_recoveryBlocked;
    // Writing now would replace the unreadable entry that open() promised to keep.
    if (m_recoveryBlocked)
        co_return false;
    if (!store) {
        m_error = QStringLiteral("Local storage is not ready. Keep this editor open and retry.");
        publish();
        co_return false;
    }
    // The draft can be edited while the write runs, so a copy is written and later compared with
    // the draft as it is then.
    const SyncTeamDraft written = *m_draft;
    const QUuid generation = m_generation;
    const std::shared_ptr<NativeStore> local = store;
    auto write = std::make_shared<TeamDraftWrite>();
    // Set before the write starts, so that a caller arriving during it finds something to wait
    // for.
    m_saving = write;
    bool stored = false;
    std::exception_ptr failure;
    try {
        written.validate(written.owner, written.teamID, written.base.id);
        std::optional<QByteArray> data;
        // A draft without changes is passed as no data, which removes the entry, so the next
        // open() has nothing to recover.
        if (written.changed())
            data = Json::write(written);
        auto saving = local->saveEditorDraft(data, written.key());
        co_await saving;
        stored = true;
    } catch (...) {
        failure = std::current_exception();
    }
    bool result = false;
    if (self && generation == m_generation) {
        if (stored) {
            // True only if nothing was typed during the write. Otherwise the newer text is still
            // unstored, and flush() uses this flag to write again.
            m_localSaved = m_draft && *m_draft == written;
            result = true;
        } else {
            m_localSaved = false;
            m_error = notStoredPrefix + sentence(failure);
        }
        publish();
    }
    // Reached after success and failure alike, because those waiting on this write would otherwise
    // hang. A write that outlived a reset ends as false even if its bytes were stored.
    write->end(result);
    // Only this write's own entry is cleared; a later write may already have taken the place.
    if (self && m_saving == write)
        m_saving.reset();
    co_return result;
}

// Makes sure the draft is stored before another operation replaces it. The delayed task is stopped
// first and the running write awaited second; in the other order, the delay could run out and
// start a new write after the wait.
QCoro::Task<bool> TeamController::flush()
{
    QPointer<TeamController> self(this);
    auto stopping = stopDelayedWrite();
    co_await stopping;
    if (!self)
        co_return false;
    auto waiting = waitForWrite();
    co_await waiting;
    if (!self)
        co_return false;
    // A blocked draft cannot be edited, so there is nothing to lose, and returning true lets the
    // user go on to another note or team.
    if (!m_draft || m_recoveryBlocked)
        co_return true;
    bool result = false;
    // Repeats while each write succeeds but the text has moved on meanwhile. A failed write ends
    // the loop, so a store that keeps failing does not hold the caller here.
    do {
        auto writing = persist();
        result = co_await writing;
        if (!self)
            co_return false;
    } while (result && m_draft && !m_localSaved);
    co_return result;
}

// Saves the draft to the team by reading the current version first and then choosing. If it
// already equals the edit, it is adopted; if it is still the base version, the edit is uploaded;
// in any other case the save fails and the draft is kept. The local copy is written before the
// request, so a failure on the way loses nothing.
QCoro::Task<> TeamController::save()
{
    if (m_busy || m_recoveryBlocked || !m_draft)
        co_return;
    const SyncTeamDraft draft = *m_draft;
    QPointer<TeamController> self(this);
    const QUuid generation = m_generation;
    const std::stop_token stop = m_stopping.get_token();
    m_busy = true;
    m_error.reset();
    m_message.reset();
    publish();
    auto flushing = flush();
    const bool flushed = co_await flushing;
    if (!self)
        co_return;
    if (!flushed || generation != m_generation) {
        finish(generation, {});
        co_return;
    }
    std::exception_ptr failure;
    try {
        const AccountBackupConnection connection = m_account ? m_account->backupConnection() : throw CancellationError();
        // Guards against sending one account's draft through another account's connection.
        if (connection.owner != draft.owner)
            throw NativeIssue(QStringLiteral("The account changed. Reopen this shared note."));
        const SyncNoteContent content = draft.value();
        content.validate();
        check(stop);
        connection.validate();
        auto reading = connection.client->teamNote(draft.teamID, draft.base.id, connection.token, stop);
        const SyncNoteDocument current = co_await reading;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        if (!m_draft || !(*m_draft == draft)) {
            finish(generation, {});
            co_return;
        }
        current.validate();
        // A revision below the base is not accepted: a draft started from revision 7 cannot be
        // answered with 6.
        if (current.id != draft.base.id || current.deletedAt || current.revision < draft.base.revision)
            throw NativeIssue(QStringLiteral("The shared note response is invalid. Your local edit is kept."));
        std::optional<SyncNoteDocument> adopted;
        if (current.value == content) {
            // The team already holds this edit, say after a reply that never arrived.
            adopted = current;
        } else if (current.revision == draft.base.revision && current.value == draft.base.value) {
            check(stop);
            connection.validate();
            auto uploading = connection.client->saveTeamNote(draft.teamID, draft.base.id, content, draft.base.revision,
                                                             connection.token, stop);
            const SyncNoteDocument reply = co_await uploading;
            if (!self)
                co_return;
            recheck(connection, stop);
            if (generation != m_generation)
                co_return;
            // The reply must be exactly one revision above the base and hold the same content, so
            // an edit over revision 7 is confirmed only by 8. Anything else keeps the draft, and a
            // retry reads the team's version again.
            if (reply.id != draft.base.id || reply.revision != draft.base.revision + 1 || !(reply.value == content)
                || reply.deletedAt)
                throw NativeIssue(QStringLiteral("The server did not confirm this edit. Retry to reconcile it."));
            adopted = reply;
        } else {
            throw NativeIssue(QStringLiteral(
                "This shared note changed elsewhere. Your edit is kept. Copy it, then reload and merge with the latest version."));
        }
        if (generation != m_generation || !m_draft || !(*m_draft == draft)) {
            finish(generation, {});
            co_return;
        }
        // The draft now starts from the confirmed version, so the next save compares with that
        // revision. Writing it at once also brings the local entry into line with the new base;
        // otherwise the next open() would recover the old one.
        m_draft = SyncTeamDraft::over(draft.owner, draft.teamID, *adopted);
        publish();
        auto writing = persist();
        const bool stored = co_await writing;
        if (!self || generation != m_generation)
            co_return;
        // When the local write failed, persist() has already set an error, and a message of
        // success beside it would mislead.
        if (stored)
            m_message = QStringLiteral("Saved to your team.");
        // Refreshes the title and other summary data of this note if it is on the page being
        // shown, without loading the list again.
        for (SyncNoteSummary &row : m_notes) {
            if (row.id == adopted->id) {
                row = SyncNoteSummary::fromDocument(*adopted);
                break;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        finish(generation, failure);
}

// Replaces the draft with the team's latest version. It does not test for a blocked recovery,
// because it is the way out of one. Unlike the other operations it does not flush, since the edit
// is about to be thrown away.
QCoro::Task<> TeamController::discardAndReload()
{
    if (m_busy || !m_draft || !store)
        co_return;
    const SyncTeamDraft draft = *m_draft;
    const std::shared_ptr<NativeStore> local = store;
    QPointer<TeamController> self(this);
    const QUuid generation = m_generation;
    const std::stop_token stop = m_stopping.get_token();
    m_busy = true;
    m_error.reset();
    publish();
    // No late delayed write may bring the entry back once it is removed.
    auto stopping = stopDelayedWrite();
    co_await stopping;
    if (!self)
        co_return;
    auto waiting = waitForWrite();
    co_await waiting;
    // A reset has already cleared the busy flag, so there is no gate left to release.
    if (!self || generation != m_generation)
        co_return;
    std::exception_ptr failure;
    try {
        const AccountBackupConnection connection = m_account ? m_account->backupConnection() : throw CancellationError();
        if (connection.owner != draft.owner)
            throw NativeIssue(QStringLiteral("The account changed. Reopen this note."));
        check(stop);
        connection.validate();
        auto reading = connection.client->teamNote(draft.teamID, draft.base.id, connection.token, stop);
        const SyncNoteDocument latest = co_await reading;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        latest.validate();
        if (latest.id != draft.base.id || latest.deletedAt)
            throw NativeIssue(QStringLiteral("The shared note is unavailable. Your edit is kept."));
        // The stored draft is removed only after a valid version has arrived, so being offline or
        // finding the note deleted leaves the edit where it was. If the removal fails, the code
        // below is skipped and the draft in memory stays too.
        auto removing = local->saveEditorDraft(std::nullopt, draft.key());
        co_await removing;
        if (!self)
            co_return;
        if (generation == m_generation) {
            connection.validate();
            m_draft = SyncTeamDraft::over(draft.owner, draft.teamID, latest);
            m_recoveryBlocked = false;
            m_localSaved = true;
            m_message = QStringLiteral("Latest shared version loaded.");
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        finish(generation, failure);
}

} // namespace quenmar
