// The commands that change teams on the account service, run one at a time through manage().
#include "QuenmarNative/Account/TeamController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

namespace quenmar {

using AccountWork::check;
using AccountWork::recheck;

namespace {

const QString editsFirst = QStringLiteral("Save or discard your shared-note edits first.");

// Before each request: the task still wanted and the account still the one lent.
void ahead(const AccountBackupConnection &connection, const std::stop_token &stop)
{
    check(stop);
    connection.validate();
}

} // namespace

// Runs one command in four steps: take the busy gate, write the open draft to local storage, run
// the operation with a lent connection, then let finish() release the gate. A second command that
// arrives while one runs returns at once and leaves no message. The operation gets the generation
// and stop token taken here, so it can tell whether a reset happened in between.
QCoro::Task<> TeamController::manage(Operation operation)
{
    if (m_busy)
        co_return;
    // A wait may outlive the controller, so the QPointer is tested after each one before any
    // member is read.
    QPointer<TeamController> self(this);
    const QUuid generation = m_generation;
    const std::stop_token stop = m_stopping.get_token();
    m_busy = true;
    // Cleared before the flush and not after it: a failed local write puts its own sentence in
    // m_error, and the early finish() below passes no failure, so that sentence stays visible.
    m_error.reset();
    m_message.reset();
    publish();
    auto flushing = flush();
    const bool flushed = co_await flushing;
    if (!self)
        co_return;
    // A reset during the flush ends the command too: the next account must not receive it.
    if (!flushed || generation != m_generation) {
        finish(generation, {});
        co_return;
    }
    std::exception_ptr failure;
    try {
        // The account is a QPointer and may have gone during the flush; without one the command
        // ends as a cancellation.
        if (!m_account)
            throw CancellationError();
        auto running = operation(m_account->backupConnection(), generation, stop);
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // The last argument selects describe(), which turns statuses such as 403 or 409 into team
    // wording. The loads and draft operations leave it out and get the general sentence.
    if (self)
        finish(generation, failure, true);
}

// Replaces the team with the same id in place, so the list keeps its order, or appends a new one.
// The selected team is a separate copy and must be refreshed too, or the page would go on showing
// the old members and invitations. Does not publish; the callers do.
void TeamController::upsert(const SyncTeam &team)
{
    const auto found = std::find_if(m_teams.begin(), m_teams.end(), [&](const SyncTeam &t) { return t.id == team.id; });
    if (found != m_teams.end())
        *found = team;
    else
        m_teams.append(team);
    if (m_selectedTeam && m_selectedTeam->id == team.id)
        m_selectedTeam = team;
}

// Takes a left or closed team out of the list. When it is also the selected one, its notes, cursor
// and draft go with it, and the draft flags return to their resting values: with no draft there is
// nothing unsaved and nothing blocked.
void TeamController::drop(const QUuid &teamID)
{
    m_teams.removeIf([&](const SyncTeam &t) { return t.id == teamID; });
    if (m_selectedTeam && m_selectedTeam->id == teamID) {
        m_selectedTeam.reset();
        m_notes.clear();
        m_nextCursor.reset();
        m_draft.reset();
        m_recoveryBlocked = false;
        m_localSaved = true;
    }
    m_inviteCode.reset();
    publish();
}

// Makes a team the selected one and replaces everything that hung on the previous selection, draft
// included. Without a page the notes are empty and no further page is offered, as for a team just
// created.
void TeamController::select(const SyncTeam &team, const std::optional<SyncNotePage> &page)
{
    upsert(team);
    m_selectedTeam = team;
    m_notes = page ? page->items : QList<SyncNoteSummary>();
    m_nextCursor = page ? page->nextCursor : std::nullopt;
    m_draft.reset();
    m_recoveryBlocked = false;
    m_localSaved = true;
    m_inviteCode.reset();
    m_message = m_notes.isEmpty() ? std::optional(QStringLiteral("No shared notes in this team yet.")) : std::nullopt;
    publish();
}

// The lambda copies the name because manage() calls it only after the flush. Awaiting manage()
// here keeps the command pending until the operation has ended.
QCoro::Task<> TeamController::createTeam(QString name)
{
    auto running = manage([this, name](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return createOperation(std::move(c), g, std::move(s), name);
    });
    co_await running;
}

// The pattern of the operations below: ahead() before the request, then after the wait the
// controller, the connection and the generation are tested in that order, and only then is state
// changed. Exceptions are left to manage(), which turns them into the error sentence.
QCoro::Task<> TeamController::createOperation(AccountBackupConnection connection, QUuid generation,
                                              std::stop_token stop, QString name)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto creating = connection.client->createTeam(name, connection.token, stop);
    const SyncTeam team = co_await creating;
    if (!self)
        co_return;
    // The account may have changed or the task been stopped while the request was out, so the
    // reply is not used before this passes.
    recheck(connection, stop);
    if (generation == m_generation)
        select(team, std::nullopt);
}

QCoro::Task<> TeamController::joinTeam(QString code)
{
    auto running = manage([this, code](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return joinOperation(std::move(c), g, std::move(s), code);
    });
    co_await running;
}

// Joins, then fetches the first page of notes, selecting the team twice. The first selection
// publishes the membership as soon as it exists, so a failed listing still leaves the joined team
// on the page, with an error, instead of hiding it.
QCoro::Task<> TeamController::joinOperation(AccountBackupConnection connection, QUuid generation,
                                            std::stop_token stop, QString code)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto joining = connection.client->joinTeam(code, connection.token, stop);
    const SyncTeam team = co_await joining;
    if (!self)
        co_return;
    recheck(connection, stop);
    if (generation != m_generation)
        co_return;
    select(team, std::nullopt);
    // The second request needs its own test, since the one above covered only the moment after
    // joining.
    ahead(connection, stop);
    auto listing = connection.client->teamNotes(team.id, std::nullopt, connection.token, stop);
    const SyncNotePage page = co_await listing;
    if (!self)
        co_return;
    recheck(connection, stop);
    if (generation != m_generation)
        co_return;
    // Checked against the cursor that was asked for, here none because this is the first page. A
    // page that fails leaves the selection made above in place.
    page.validate(std::nullopt);
    select(team, page);
}

// Only the owner of the selected team gets past the guard; for others the call does nothing.
QCoro::Task<> TeamController::invite(QString email)
{
    if (!m_selectedTeam || !isOwner(*m_selectedTeam))
        co_return;
    // The team is copied into the lambda, so the request goes to the team that was selected when
    // the command was given, even if the selection changes during the flush.
    auto running = manage([this, team = *m_selectedTeam, email](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return inviteOperation(std::move(c), g, std::move(s), team, email);
    });
    co_await running;
}

QCoro::Task<> TeamController::inviteOperation(AccountBackupConnection connection, QUuid generation,
                                              std::stop_token stop, SyncTeam team, QString email)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto inviting = connection.client->inviteToTeam(team.id, email, connection.token, stop);
    const SyncTeamInviteResult result = co_await inviting;
    if (!self)
        co_return;
    recheck(connection, stop);
    // An invitation code is shown beside the selected team, so the result is dropped when another
    // team, or none, is selected by now.
    if (generation != m_generation || !m_selectedTeam || m_selectedTeam->id != team.id)
        co_return;
    upsert(result.team);
    m_inviteCode = result.code;
    // The invitation is looked up by address in the returned team. Spaces around the typed text
    // and capital letters would make the comparison miss, so both are removed first.
    const QString address = email.trimmed().toLower();
    std::optional<SyncTeamInviteDelivery> delivery;
    for (const SyncTeamInvite &listed : result.team.invites) {
        if (listed.email == address) {
            delivery = listed.delivery;
            break;
        }
    }
    // An address that is not in the list leaves delivery empty. An empty optional equals neither
    // value, so it falls through to the last sentence, which promises no email and points to the
    // code.
    if (delivery == SyncTeamInviteDelivery::sent)
        m_message = QStringLiteral("Invitation email sent. You can also share the code below.");
    else if (delivery == SyncTeamInviteDelivery::unknown)
        m_message = QStringLiteral(
            "Email delivery could not be confirmed. It will not be resent automatically. You can share the code below.");
    else
        m_message = QStringLiteral("Invitation created, but email was not sent. Share the code below with the invited person.");
    publish();
}

QCoro::Task<> TeamController::revokeInvite(QUuid inviteID)
{
    if (!m_selectedTeam || !isOwner(*m_selectedTeam))
        co_return;
    auto running = manage([this, team = *m_selectedTeam, inviteID](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return revokeOperation(std::move(c), g, std::move(s), team, inviteID);
    });
    co_await running;
}

// The reply is the whole team after the change, so upsert() replaces the old copy and the revoked
// invitation disappears without another load.
QCoro::Task<> TeamController::revokeOperation(AccountBackupConnection connection, QUuid generation,
                                              std::stop_token stop, SyncTeam team, QUuid inviteID)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto revoking = connection.client->revokeTeamInvite(team.id, inviteID, connection.token, stop);
    const SyncTeam updated = co_await revoking;
    if (!self)
        co_return;
    recheck(connection, stop);
    if (generation == m_generation) {
        upsert(updated);
        publish();
    }
}

QCoro::Task<> TeamController::removeMember(QUuid memberID)
{
    // The owner cannot be removed this way; giving up the whole team goes through close().
    if (!m_selectedTeam || !isOwner(*m_selectedTeam) || memberID == m_selectedTeam->ownerID)
        co_return;
    auto running = manage([this, team = *m_selectedTeam, memberID](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return removeOperation(std::move(c), g, std::move(s), team, memberID);
    });
    co_await running;
}

QCoro::Task<> TeamController::removeOperation(AccountBackupConnection connection, QUuid generation,
                                              std::stop_token stop, SyncTeam team, QUuid memberID)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto removing = connection.client->removeTeamMember(team.id, memberID, connection.token, stop);
    const std::optional<SyncTeam> updated = co_await removing;
    if (!self)
        co_return;
    recheck(connection, stop);
    // The reply may carry no team. The list then stays as it was and nothing is published here;
    // finish() still publishes when the command ends.
    if (generation == m_generation && updated) {
        upsert(*updated);
        publish();
    }
}

// Leaving is for members: an owner is turned away without a message. The user id is read before
// the first wait, so the request names the user who asked.
QCoro::Task<> TeamController::leave()
{
    if (!m_selectedTeam || !m_account || !m_account->session())
        co_return;
    const QUuid user = m_account->session()->user.id;
    if (isOwner(*m_selectedTeam))
        co_return;
    // This compares the draft with its team version, so an edit already stored on this computer
    // still counts as unsaved. It has to, because drop() discards the open draft.
    if (hasUnsavedChanges()) {
        m_error = editsFirst;
        publish();
        co_return;
    }
    auto running = manage([this, team = *m_selectedTeam, user](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return leaveOperation(std::move(c), g, std::move(s), team, user);
    });
    co_await running;
}

QCoro::Task<> TeamController::leaveOperation(AccountBackupConnection connection, QUuid generation,
                                             std::stop_token stop, SyncTeam team, QUuid user)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    // Leaving is the same request as removing a member, with the user's own id. The returned team
    // is ignored, since the user is no longer in it.
    auto leaving = connection.client->removeTeamMember(team.id, user, connection.token, stop);
    co_await leaving;
    if (!self)
        co_return;
    recheck(connection, stop);
    if (generation == m_generation)
        drop(team.id);
}

// Closes the selected team for its owner. Unsaved edits stop it before the busy gate is taken, so
// the sentence is published here and not through finish().
QCoro::Task<> TeamController::close()
{
    if (!m_selectedTeam || !isOwner(*m_selectedTeam))
        co_return;
    if (hasUnsavedChanges()) {
        m_error = editsFirst;
        publish();
        co_return;
    }
    auto running = manage([this, team = *m_selectedTeam](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return closeOperation(std::move(c), g, std::move(s), team);
    });
    co_await running;
}

QCoro::Task<> TeamController::closeOperation(AccountBackupConnection connection, QUuid generation,
                                             std::stop_token stop, SyncTeam team)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto closing = connection.client->closeTeam(team.id, connection.token, stop);
    co_await closing;
    if (!self)
        co_return;
    recheck(connection, stop);
    // The team is dropped only after the request has succeeded; a failure throws past this line
    // and leaves list, selection and draft untouched.
    if (generation == m_generation)
        drop(team.id);
}

} // namespace quenmar
