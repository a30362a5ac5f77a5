// Sharing a copy of a backed-up meeting with the selected team, and removing a team's copy.
#include "QuenmarNative/Account/TeamController.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/AccountWork.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncHTTPFailure.h"

namespace quenmar {

using AccountWork::check;
using AccountWork::recheck;

namespace {

// Runs just before each request this code sends; recheck is its counterpart once the reply is in,
// with the same connection and stop token.
void ahead(const AccountBackupConnection &connection, const std::stop_token &stop)
{
    check(stop);
    connection.validate();
}

// The record is what the backup last confirmed for it.
bool confirmedByBackup(const SyncNoteContent &content, const AccountBackupState::Checkpoint &checkpoint)
{
    // Channel and echo marks alone do not make a meeting differ from what the account holds.
    return AccountBackupController::sameContent(content, checkpoint);
}

} // namespace

// Offers the meetings whose current content matches what the account holds, each with the revision
// it holds. One snapshot supplies both transcripts and checkpoints, so the two are compared as of
// the same read. After the await only locals are touched, so no guard on the controller's life is
// needed; reading a member there would need one.
QCoro::Task<QList<TeamShareCandidate>> TeamController::eligibleMeetings(QString owner)
{
    const std::shared_ptr<NativeStore> local = store;
    if (!local)
        co_return {};
    auto reading = local->backupSnapshot();
    const AccountBackupSnapshot snapshot = co_await reading;
    const AccountBackupState &state = snapshot.state;
    // A snapshot that belongs to another owner yields an empty list, so one account's checkpoints
    // never vouch for a share made under another.
    if (!state.owner || *state.owner != owner || !state.enabled)
        co_return {};
    QList<TeamShareCandidate> offered;
    for (const SavedTranscript &transcript : snapshot.transcripts) {
        if (transcript.mode != CaptureMode::meeting)
            continue;
        const auto found = state.checkpoints.find(Json::uuidText(transcript.id));
        // A pending checkpoint, or one with no remote revision, gives no settled revision to name
        // in a share request. The revision is dereferenced below, so this test has to come first.
        if (found == state.checkpoints.end() || found->pending || !found->remoteRevision)
            continue;
        std::optional<SyncNoteContent> content;
        // A transcript that cannot be converted is left out on its own; the remaining ones are
        // still offered.
        try {
            content = SyncNoteContent::fromTranscript(transcript);
        } catch (...) {
            continue;
        }
        if (!confirmedByBackup(*content, *found))
            continue;
        offered.append({transcript.id, transcript.title, *found->remoteRevision});
    }
    co_return offered;
}

QCoro::Task<> TeamController::loadShareable()
{
    QPointer<TeamController> self(this);
    std::optional<AccountBackupConnection> connection;
    try {
        if (m_account)
            connection = m_account->backupConnection();
    } catch (...) {
    }
    if (!connection) {
        m_shareable.clear();
        publish();
        co_return;
    }
    // Taken before the first await. If the generation moves during either await, the result
    // belongs to an older session state and is dropped below without publishing.
    const QUuid generation = m_generation;
    auto finding = eligibleMeetings(connection->owner);
    const QList<TeamShareCandidate> offered = co_await finding;
    if (!self)
        co_return;
    const std::shared_ptr<NativeStore> local = store;
    bool enabled = false;
    if (local) {
        auto reading = local->backupSnapshot();
        const AccountBackupSnapshot snapshot = co_await reading;
        if (!self)
            co_return;
        enabled = snapshot.state.enabled;
    }
    if (generation == m_generation) {
        m_shareable = offered;
        m_backupEnabled = enabled;
        publish();
    }
}

// The selected team is copied into the closure, so picking another team while the work waits does
// not redirect the share.
QCoro::Task<> TeamController::share(QUuid noteID, bool includePersonalNotes)
{
    if (!m_selectedTeam)
        co_return;
    auto running = manage([this, team = *m_selectedTeam, noteID, includePersonalNotes](AccountBackupConnection c, QUuid g,
                                                                                         std::stop_token s) {
        return shareOperation(std::move(c), g, std::move(s), team, noteID, includePersonalNotes);
    });
    co_await running;
}

// Works from a fresh list of eligible meetings rather than the one last shown, so the revision
// sent is current. After each await the controller may be gone or the generation changed, which is
// why both are tested before members are used.
QCoro::Task<> TeamController::shareOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                             SyncTeam team, QUuid noteID, bool include)
{
    QPointer<TeamController> self(this);
    auto finding = eligibleMeetings(connection.owner);
    const QList<TeamShareCandidate> offered = co_await finding;
    if (!self || generation != m_generation)
        co_return;
    m_shareable = offered;
    publish();
    const auto candidate = std::find_if(offered.cbegin(), offered.cend(), [&](const TeamShareCandidate &c) { return c.id == noteID; });
    // A meeting edited since its last backup ends up here too, because its content no longer
    // matches its checkpoint.
    if (candidate == offered.cend())
        throw NativeIssue(QStringLiteral("Save this meeting to your account first. Only synced meetings can be shared."));
    // A repeat of the same request keeps its identity, so that a copy made before a lost reply is
    // not made twice.
    if (!m_pendingShare || m_pendingShare->teamID != team.id || m_pendingShare->sourceID != candidate->id
        || m_pendingShare->revision != candidate->revision || m_pendingShare->include != include)
        m_pendingShare = PendingShare{team.id, candidate->id, candidate->revision, include, QUuid::createUuid()};
    // If the request fails without an answer, the pending record stays, and a retry for the same
    // team, meeting, revision and include flag sends this same id. Switching include from false to
    // true makes a new id.
    const QUuid sharedID = m_pendingShare->id;
    std::optional<SyncNoteDocument> copy;
    bool exists = false;
    try {
        ahead(connection, stop);
        auto sharing = connection.client->shareTeamNote(team.id, candidate->id, candidate->revision, sharedID, include,
                                                        connection.token, stop);
        copy = co_await sharing;
        if (!self)
            co_return;
        recheck(connection, stop);
    } catch (const SyncHTTPFailure &failure) {
        // Only this pair of status and code counts as an answer. Other failures leave the pending
        // share in place for a retry and pass to the caller.
        if (failure.status() != 409 || failure.code() != QStringLiteral("share-exists"))
            throw;
        exists = true;
    }
    if (!self || generation != m_generation)
        co_return;
    // Dropped once the outcome is known, whether a copy or an existing share, so the next request
    // starts with a new id.
    m_pendingShare.reset();
    if (exists) {
        try {
            ahead(connection, stop);
            auto listing = connection.client->teamNotes(team.id, std::nullopt, connection.token, stop);
            const SyncNotePage page = co_await listing;
            if (!self)
                co_return;
            recheck(connection, stop);
            if (generation == m_generation && m_selectedTeam && m_selectedTeam->id == team.id) {
                // Validated before either member is assigned, so a rejected page leaves the list
                // and its cursor as they were.
                page.validate(std::nullopt);
                m_notes = page.items;
                m_nextCursor = page.nextCursor;
            }
        } catch (...) {
            // The sentence below is true whether or not the list could be refreshed.
        }
        if (self && generation == m_generation) {
            m_message = QStringLiteral("This meeting is already shared with this team.");
            publish();
        }
        co_return;
    }
    if (m_selectedTeam && m_selectedTeam->id == team.id) {
        // A retry with a reused id can return a copy that is already listed; removing that row
        // first keeps it from appearing twice.
        m_notes.removeIf([&](const SyncNoteSummary &row) { return row.id == copy->id; });
        m_notes.prepend(SyncNoteSummary::fromDocument(*copy));
    }
    m_message = QStringLiteral("A shared copy is ready. Your personal original is unchanged.");
    publish();
}

QCoro::Task<> TeamController::unshare()
{
    if (!m_draft || !m_selectedTeam || m_selectedTeam->id != m_draft->teamID || !canUnshare())
        co_return;
    auto running = manage([this, draft = *m_draft](AccountBackupConnection c, QUuid g, std::stop_token s) {
        return unshareOperation(std::move(c), g, std::move(s), draft);
    });
    co_await running;
}

// The account's copy goes first, then the saved editor draft, then the members. If the request
// fails, the draft is still there both in the store and on screen.
QCoro::Task<> TeamController::unshareOperation(AccountBackupConnection connection, QUuid generation, std::stop_token stop,
                                               SyncTeamDraft draft)
{
    QPointer<TeamController> self(this);
    ahead(connection, stop);
    auto removing = connection.client->unshareTeamNote(draft.teamID, draft.base.id, draft.base.revision, connection.token, stop);
    co_await removing;
    if (!self)
        co_return;
    recheck(connection, stop);
    if (generation != m_generation)
        co_return;
    if (const std::shared_ptr<NativeStore> local = store) {
        auto forgetting = local->saveEditorDraft(std::nullopt, draft.key());
        co_await forgetting;
        if (!self || generation != m_generation)
            co_return;
    }
    m_notes.removeIf([&](const SyncNoteSummary &row) { return row.id == draft.base.id; });
    m_draft.reset();
    m_recoveryBlocked = false;
    m_localSaved = true;
    m_message = QStringLiteral("The shared copy was removed.");
    publish();
}

} // namespace quenmar
