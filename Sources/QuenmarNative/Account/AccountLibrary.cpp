// The account notes library: pages of saved and removed notes and the note under review. These
// only read from the account and change nothing local.

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

namespace quenmar {

namespace {

const QString noLongerAvailable = QStringLiteral("This account note is no longer available.");

} // namespace

QCoro::Task<> AccountController::loadCloudNotes(bool next)
{
    // canSync() also establishes that m_token holds a value, which the request below relies on
    // when it dereferences it.
    if (!canSync() || !m_client)
        co_return;
    if (next && !m_cloudNextCursor)
        co_return;
    // Without `next` the cursor is empty, which asks for the first page. That is how a refresh
    // returns to the start of the list.
    const std::optional<QUuid> cursor = next ? m_cloudNextCursor : std::nullopt;
    const QUuid owner = begin(true);
    // The local shared pointer keeps the client alive while the request is suspended, even if the
    // member is replaced or the controller is destroyed meanwhile.
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    std::optional<SyncNotePage> page;
    try {
        page = co_await client->notes(cursor, *m_token, {});
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller can be deleted during the wait, so no member may be touched before this
    // check.
    if (!self)
        co_return;
    // A different epoch means another operation or origin has taken over, and this answer is
    // discarded.
    if (!failure && m_epoch == owner) {
        try {
            // Validation throws before the first assignment, so a page that fails it leaves the
            // list on screen as it was.
            page->validate(cursor);
            // The page replaces the list and is not appended to it: after "next" only the newer
            // page is held.
            m_cloudNotes = page->items;
            m_cloudNextCursor = page->nextCursor;
            m_cloudLibraryLoaded = true;
            m_showingRemovedNotes = false;
            m_cloudRemovedNotes.clear();
            m_cloudRemovedCursor.reset();
            m_reviewedCloudNote.reset();
            m_cloudLibraryMessage = page->items.isEmpty()
                                        ? std::optional<QString>(QStringLiteral("No saved notes in this account yet."))
                                        : std::nullopt;
            Q_EMIT changed();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Both calls are made on every outcome. report() ignores a null failure, and each of them
    // ignores an owner that is no longer current.
    report(failure, owner);
    finish(owner);
}

QCoro::Task<> AccountController::reviewCloudNote(QUuid id)
{
    if (!canSync() || !m_client)
        co_return;
    const QUuid owner = begin(true);
    // The previous note goes before the request starts, so nothing can be restored or resolved
    // from it while another is loading or after that load fails.
    m_reviewedCloudNote.reset();
    m_cloudLibraryMessage.reset();
    Q_EMIT changed();
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    std::optional<SyncNoteDocument> note;
    try {
        note = co_await client->note(id, *m_token, {});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure && m_epoch == owner) {
        try {
            if (!note)
                throw NativeIssue(noLongerAvailable);
            note->validate();
            // An answer for another id, or for a note that has since been removed, is shown to the
            // user just like a missing note.
            if (note->id != id || note->deletedAt)
                throw NativeIssue(noLongerAvailable);
            m_reviewedCloudNote = std::move(note);
            Q_EMIT changed();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    report(failure, owner);
    finish(owner);
}

QCoro::Task<> AccountController::loadRemovedNotes(bool next)
{
    if (!canSync() || !m_client)
        co_return;
    // Paging on needs the removed list to be showing as well as a cursor, so a "more" request
    // after a return to saved notes does nothing.
    if (next && (!m_showingRemovedNotes || !m_cloudRemovedCursor))
        co_return;
    const std::optional<QUuid> cursor = next ? m_cloudRemovedCursor : std::nullopt;
    const QUuid owner = begin(true);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    std::optional<SyncRemovedPage> page;
    try {
        page = co_await client->removedNotes(cursor, *m_token, {});
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (!failure && m_epoch == owner) {
        try {
            page->validate(cursor);
            m_cloudRemovedNotes = page->items;
            m_cloudRemovedCursor = page->nextCursor;
            m_showingRemovedNotes = true;
            // Saved and removed notes are never held together. m_cloudLibraryLoaded is left as it
            // was, so the browse button keeps its "Refresh notes" title after a library that was
            // already loaded.
            m_cloudNotes.clear();
            m_cloudNextCursor.reset();
            m_reviewedCloudNote.reset();
            m_cloudLibraryMessage = page->items.isEmpty()
                                        ? QStringLiteral("No removed cloud notes.")
                                        : QStringLiteral("Removed notes still store their content until you "
                                                         "permanently delete them or their selected expiry arrives.");
            Q_EMIT changed();
        } catch (...) {
            failure = std::current_exception();
        }
    }
    report(failure, owner);
    finish(owner);
}

} // namespace quenmar
