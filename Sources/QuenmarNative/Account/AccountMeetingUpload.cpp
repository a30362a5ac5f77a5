// A saved meeting copied to the account as a note for the web: its text, voices and notes, never
// its audio. An existing web copy is shown for review first, and the meeting is read again just
// before the save so that an edit made meanwhile never goes up unseen.

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

namespace quenmar {

// Turns the web copy on show into permission to replace it. Its revision moves into
// m_noteRevisions, where the next uploadMeeting finds it and skips the fetch; nothing is sent from
// here.
void AccountController::acceptReviewedNote(QUuid id)
{
    // The id must be that of the note on show, so a late click cannot accept a revision nobody has
    // seen.
    if (m_busy || !m_reviewedNote || m_reviewedNote->id != id || m_reviewedNote->deletedAt)
        return;
    m_noteRevisions.insert(id, m_reviewedNote->revision);
    m_reviewedNote.reset();
    m_noteMessage = QStringLiteral("Web revision reviewed. Choose Upload meeting to replace it with this local meeting.");
    Q_EMIT changed();
}

QCoro::Task<> AccountController::uploadMeeting(QUuid id, RetainedMeeting retained)
{
    if (!canSync() || !m_client)
        co_return;
    const QUuid owner = begin(true);
    m_noteID = id;
    m_noteMessage.reset();
    Q_EMIT changed();
    // Client and token are held by the coroutine itself, because the members may change or vanish
    // while it waits.
    const std::shared_ptr<AccountSyncClient> client = m_client;
    const QString token = *m_token;
    // Becomes null if the controller is destroyed during a wait, so it is tested before any member
    // is touched, m_epoch included.
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<SavedTranscript>> reading = retained();
        const std::optional<SavedTranscript> first = co_await reading;
        if (!self || m_epoch != owner)
            co_return;
        if (!first || first->id != id)
            throw NativeIssue(
                QStringLiteral("This meeting is private or no longer retained on disk. Export it locally instead."));
        const SyncNoteContent content = SyncNoteContent::fromTranscript(*first);

        std::optional<qint64> expected;
        // A revision is known here after an accepted review or an earlier upload. Without one, the
        // account is asked first.
        if (m_noteRevisions.contains(id)) {
            expected = m_noteRevisions.value(id);
        } else {
            QCoro::Task<std::optional<SyncNoteDocument>> fetching = client->note(id, token, {});
            std::optional<SyncNoteDocument> copy = co_await fetching;
            if (!self || m_epoch != owner)
                co_return;
            if (copy) {
                copy->validate();
                // expected stays empty on this path, so the save below is skipped and the run ends
                // with the copy on show.
                m_reviewedNote = std::move(copy);
                m_noteMessage = QStringLiteral("A web copy already exists. Review it below before replacing it.");
                Q_EMIT changed();
            } else {
                // No web copy was found, so the save expects revision 0.
                expected = 0;
            }
        }
        if (expected) {
            QCoro::Task<std::optional<SavedTranscript>> rereading = retained();
            const std::optional<SavedTranscript> second = co_await rereading;
            if (!self)
                co_return;
            // content was built from the first reading, so it may go up only if the second reading
            // is equal to it.
            if (!second || !(*second == *first) || m_epoch != owner)
                throw NativeIssue(QStringLiteral("The local meeting changed. Review it before uploading."));
            QCoro::Task<SyncNoteDocument> saving = client->saveNote(id, content, *expected, token, {});
            const SyncNoteDocument stored = co_await saving;
            if (!self || m_epoch != owner)
                co_return;
            // Remembered so that a repeat upload needs no review: if the save returns revision 4,
            // the next one sends 4 as expected.
            m_noteRevisions.insert(id, stored.revision);
            m_reviewedNote.reset();
            m_noteMessage = QStringLiteral("Uploaded transcript, speaker names and personal notes to web revision %1. "
                                           "Audio stays on this computer.")
                                .arg(stored.revision);
            Q_EMIT changed();
        }
    } catch (const SyncHTTPFailure &conflict) {
        // After a conflict the next upload starts over by showing the web copy.
        if (conflict.status() == 409 && self && m_epoch == owner) {
            m_noteRevisions.remove(id);
            m_reviewedNote.reset();
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Success comes through here too, with failure still null.
    report(failure, owner);
    finish(owner);
}

} // namespace quenmar
