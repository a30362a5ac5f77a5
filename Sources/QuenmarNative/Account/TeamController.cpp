/*
 * Loads teams, pages of shared notes and a single shared note from the account service into the
 * controller's published state, and holds the tests of ownership and unsaved edits that the
 * commands rely on. Each load takes the busy gate, writes the open draft to local storage, borrows
 * a connection, sends its request and changes state only if the controller, the account and the
 * generation are still the same. finish() then records a failure and releases the gate. A reset
 * replaces the generation and the stop source together, so work begun earlier can neither publish
 * results nor release a gate taken later.
 */
#include "QuenmarNative/Account/TeamController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncHTTPFailure.h"

namespace quenmar {

using AccountWork::lend;
using AccountWork::recheck;
using AccountWork::sentence;

namespace {

const QString unavailableNote = QStringLiteral("The shared note is unavailable.");
const QString unreadableDraft = QStringLiteral(
    "The saved editor draft could not be read. It has been kept. Editing is blocked until you explicitly discard it and reload.");
const QString recoveredDraft =
    QStringLiteral("Recovered your unfinished edit. Save checks the current team revision before uploading.");

} // namespace

// Without a clock the uptime clock is used. The clock is held by reference, so one passed in must
// outlive the controller.
TeamController::TeamController(AccountController *account, const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_account(account)
    , m_clock(clock ? *clock : Clock::uptime())
{}

TeamController::~TeamController()
{
    // Running coroutines hold their own copies of the stop token, so they still see this request
    // after the controller is gone; their QPointer keeps them off its members.
    m_stopping.request_stop();
}

// Compares the text with the team version the draft started from, not with what local storage
// holds. Typing a word and deleting it again therefore counts as unchanged.
bool TeamController::hasUnsavedChanges() const
{
    return m_draft && (m_draft->title != m_draft->base.value.title || m_draft->notes != m_draft->base.value.personalNotes);
}

bool TeamController::verified() const
{
    return m_account && m_account->session() && m_account->session()->user.emailVerified;
}

bool TeamController::isOwner(const SyncTeam &team) const
{
    return m_account && m_account->session() && m_account->session()->user.id == team.ownerID;
}

// Either the team's owner or the user who shared the open note may withdraw it. With no known
// sharer, only the owner can.
bool TeamController::canUnshare() const
{
    if (!m_draft || !m_selectedTeam || !m_account || !m_account->session())
        return false;
    return isOwner(*m_selectedTeam) || (m_sharedBy && *m_sharedBy == m_account->session()->user.id);
}

void TeamController::finish(const QUuid &generation, const std::exception_ptr &failure, bool described)
{
    // After a reset the busy flag may belong to a newer operation; an old one that cleared it
    // would let two run at once.
    if (generation != m_generation)
        return;
    // No failure leaves m_error alone, so a sentence set earlier by a failed draft write survives.
    if (failure)
        m_error = described ? describe(failure) : sentence(failure);
    m_busy = false;
    publish();
}

// Rethrows the stored exception to sort it by type. Four statuses get team wording, other statuses
// the failure's own description, and anything else the general sentence.
QString TeamController::describe(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SyncHTTPFailure &http) {
        switch (http.status()) {
        case 403:
            return QStringLiteral("Verify your email, or ask the team owner to check your access.");
        case 404:
            return QStringLiteral("This team, note or invitation is unavailable for your account.");
        case 409:
            return QStringLiteral("A newer version may be saved. Your draft is unchanged. Copy your edits before reloading and merging.");
        case 413:
            return QStringLiteral("The team or account has reached its workspace, membership or storage limit.");
        default:
            return http.localizedDescription();
        }
    } catch (...) {
        return sentence(std::current_exception());
    }
}

// Forgets everything about the current account. The generation changes first, so each operation
// still waiting finds a mismatch when it resumes. Busy is cleared here directly, because finish()
// ignores operations of the old generation.
void TeamController::reset()
{
    m_generation = QUuid::createUuid();
    m_stopping.request_stop();
    // A stop source cannot be used again once stopped; without a new one, every later operation
    // would begin already stopped.
    m_stopping = std::stop_source();
    m_debounce.cancel();
    m_debounce = TaskHandle();
    m_teams.clear();
    m_selectedTeam.reset();
    m_notes.clear();
    m_nextCursor.reset();
    m_draft.reset();
    m_busy = false;
    m_localSaved = true;
    m_recoveryBlocked = false;
    m_message.reset();
    m_error.reset();
    m_inviteCode.reset();
    m_shareable.clear();
    m_pendingShare.reset();
    m_sharedBy.reset();
    m_backupEnabled = true;
    publish();
}

void TeamController::clearNotices()
{
    if (!m_message && !m_error)
        return;
    m_message.reset();
    m_error.reset();
    publish();
}

// Fetches the list of teams and returns the page to no selection, since the selected copy and its
// notes may no longer match the new list.
QCoro::Task<> TeamController::loadTeams()
{
    if (m_busy)
        co_return;
    QPointer<TeamController> self(this);
    const QUuid generation = m_generation;
    const std::stop_token stop = m_stopping.get_token();
    m_busy = true;
    m_error.reset();
    publish();
    auto flushing = flush();
    const bool flushed = co_await flushing;
    if (!self)
        co_return;
    // When the draft could not be stored, the load stops here, because going on would clear an
    // edit that exists only in memory.
    if (!flushed || generation != m_generation) {
        finish(generation, {});
        co_return;
    }
    std::exception_ptr failure;
    try {
        const AccountBackupConnection connection = lend(m_account, stop);
        auto fetching = connection.client->teams(connection.token, stop);
        const QList<SyncTeam> list = co_await fetching;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation == m_generation) {
            m_teams = list;
            m_selectedTeam.reset();
            m_notes.clear();
            m_nextCursor.reset();
            m_draft.reset();
            m_recoveryBlocked = false;
            m_inviteCode.reset();
            m_message = list.isEmpty() ? std::optional(QStringLiteral("Create or join a team to get started.")) : std::nullopt;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        finish(generation, failure);
}

// Shows one page of a team's notes: the first, or with `next` the one after the page on screen.
QCoro::Task<> TeamController::loadNotes(SyncTeam team, bool next)
{
    if (m_busy)
        co_return;
    std::optional<QUuid> cursor;
    if (next) {
        // A next page makes sense only for the team already shown and only when its last page gave
        // a cursor; otherwise nothing happens and the gate is not taken.
        if (!m_selectedTeam || m_selectedTeam->id != team.id || !m_nextCursor)
            co_return;
        cursor = m_nextCursor;
    }
    QPointer<TeamController> self(this);
    const QUuid generation = m_generation;
    const std::stop_token stop = m_stopping.get_token();
    m_busy = true;
    m_error.reset();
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
        const AccountBackupConnection connection = lend(m_account, stop);
        auto fetching = connection.client->teamNotes(team.id, cursor, connection.token, stop);
        const SyncNotePage page = co_await fetching;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation == m_generation) {
            page.validate(cursor);
            // The invitation code belongs to the team it was made for. Paging or reloading the
            // same team keeps it, changing teams removes it.
            if (!m_selectedTeam || m_selectedTeam->id != team.id)
                m_inviteCode.reset();
            m_selectedTeam = team;
            // The page replaces the one before it and is not appended, so the list holds one page
            // at a time.
            m_notes = page.items;
            m_nextCursor = page.nextCursor;
            m_draft.reset();
            m_recoveryBlocked = false;
            m_message = page.items.isEmpty() ? std::optional(QStringLiteral("No shared notes in this team yet.")) : std::nullopt;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        finish(generation, failure);
}

// Opens a shared note for editing: the team's version is fetched first, then a draft kept on this
// computer, if there is one, is laid over it.
QCoro::Task<> TeamController::open(QUuid id)
{
    if (m_busy || !m_selectedTeam || !store)
        co_return;
    const SyncTeam team = *m_selectedTeam;
    // `store` is a public member that can be replaced during a wait; the copy keeps this store
    // alive until the read is done.
    const std::shared_ptr<NativeStore> local = store;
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
        const AccountBackupConnection connection = lend(m_account, stop);
        auto reading = connection.client->teamSharedNote(team.id, id, connection.token, stop);
        const SyncTeamSharedNote shared = co_await reading;
        if (!self)
            co_return;
        recheck(connection, stop);
        if (generation != m_generation)
            co_return;
        shared.note.validate();
        if (shared.note.id != id || shared.note.deletedAt)
            throw NativeIssue(unavailableNote);
        const SyncTeamDraft fresh = SyncTeamDraft::over(connection.owner, team.id, shared.note);
        auto stored = local->editorDraft(SyncTeamDraft::key(connection.owner, team.id, id));
        const std::optional<QByteArray> bytes = co_await stored;
        // Reading local storage is a second wait, so a reset must be looked for again before the
        // draft is set.
        if (!self || generation != m_generation)
            co_return;
        connection.validate();
        // The fresh draft is set before the stored bytes are examined, so even when they cannot be
        // read the page has the team's version to show.
        m_draft = fresh;
        m_sharedBy = shared.sharedBy;
        m_recoveryBlocked = false;
        m_localSaved = true;
        if (bytes) {
            std::optional<SyncTeamDraft> recovered;
            // Failing to decode and belonging to another owner, team or note are treated alike: no
            // recovered draft.
            try {
                recovered = Json::decode<SyncTeamDraft>(*bytes);
                recovered->validate(connection.owner, team.id, id);
            } catch (...) {
                recovered.reset();
            }
            if (!recovered) {
                // While this is set, edit() and save() do nothing and persist() writes nothing, so
                // the unreadable entry stays as it is until discardAndReload() removes it. The
                // throw only carries the sentence to the handler below.
                m_recoveryBlocked = true;
                throw NativeIssue(unreadableDraft);
            }
            // The recovered draft keeps the base it was started from. If that was revision 4 and
            // the team is now at 6, save() sees the difference and reports a change elsewhere
            // instead of uploading over it.
            m_draft = *recovered;
            m_message = recovered->changed() ? std::optional(recoveredDraft) : std::nullopt;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        finish(generation, failure);
}

} // namespace quenmar
