/*
 * Supplies the Team page's wording and yes-or-no rules as functions that keep no state and draw
 * nothing. A confirmation's texts are chosen by its kind, and a kind reads just the fields that
 * concern it, such as the member for remove or the team name and thoughts flag for share. The
 * enabling rules take the page's lock as a plain argument, so locked() can be worked out once and
 * passed to each. The draft functions compare or combine the edited title and notes with the base
 * document the draft holds.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceTeamRules.h"

#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/LocaleDates.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarSync/SyncValidation.h"

namespace quenmar {

using Kind = TeamConfirmation::Kind;

// Only remove and revoke carry a UUID, so confirmations for two different members get different
// ids. The other kinds have one fixed id: unsharing note A and unsharing note B both give
// "unshare".
QString TeamConfirmation::id() const
{
    switch (kind) {
    case Kind::remove:
        return QStringLiteral("remove-") + Json::uuidText(member.id);
    case Kind::revoke:
        return QStringLiteral("revoke-") + Json::uuidText(invite.id);
    case Kind::share:
        return QStringLiteral("share");
    case Kind::close:
        return QStringLiteral("close");
    case Kind::leave:
        return QStringLiteral("leave");
    case Kind::unshare:
        return QStringLiteral("unshare");
    }
    return {};
}

QString TeamConfirmation::title() const
{
    switch (kind) {
    case Kind::remove:
        return QStringLiteral("Remove team access?");
    case Kind::revoke:
        return QStringLiteral("Revoke invite?");
    case Kind::share:
        return QStringLiteral("Share a meeting copy?");
    case Kind::close:
        return QStringLiteral("Close this team?");
    case Kind::leave:
        return QStringLiteral("Leave this team?");
    case Kind::unshare:
        return QStringLiteral("Remove this shared copy?");
    }
    return {};
}

QString TeamConfirmation::message() const
{
    switch (kind) {
    case Kind::remove:
        return QStringLiteral("This member will no longer be able to open or edit this team’s notes. Previously downloaded "
                              "copies cannot be recalled.");
    case Kind::revoke:
        return invite.email + QStringLiteral(" will no longer be able to join with this invitation. You can send a new one later.");
    // The sentence about personal thoughts is present either way, so the user reads whether they
    // go along before agreeing. The includeThoughts flag only picks which of the two is shown.
    case Kind::share:
        return QStringLiteral("All current and future members of ") + teamName
               + QStringLiteral(" can read, edit and download the transcript and saved summary.")
               + (includeThoughts ? QStringLiteral(" Your personal thoughts will also be included.")
                                  : QStringLiteral(" Your personal thoughts are excluded."))
               + QStringLiteral(" Later changes to the personal original will not update this copy.");
    case Kind::close:
        return QStringLiteral("This removes team access, invitations and every shared copy. Personal originals stay in their "
                              "owners’ libraries. Download any shared edits you need first.");
    case Kind::leave:
        return QStringLiteral("You will no longer be able to open or edit this team’s notes. Copies you shared stay with the team.");
    case Kind::unshare:
        return QStringLiteral("The shared copy will no longer be available to your team. Your personal original is unchanged. "
                              "Downloaded copies cannot be recalled.");
    }
    return {};
}

QString TeamConfirmation::action() const
{
    switch (kind) {
    case Kind::remove:
        return QStringLiteral("Remove access");
    case Kind::revoke:
        return QStringLiteral("Revoke");
    case Kind::share:
        return QStringLiteral("Share copy");
    case Kind::close:
        return QStringLiteral("Close team");
    case Kind::leave:
        return QStringLiteral("Leave team");
    case Kind::unshare:
        return QStringLiteral("Remove shared copy");
    }
    return {};
}

// Share is the one kind that takes nothing away. A kind added to the enum counts as destructive
// unless it is excluded here as well.
bool TeamConfirmation::destructive() const
{
    return kind != Kind::share;
}

namespace TeamPageRules {

bool locked(const Lock &lock)
{
    // One flag is enough to lock the page; a default Lock, with every flag false, leaves it open.
    return lock.teamBusy || lock.accountBusy || lock.hidden || lock.shuttingDown || lock.updatePending;
}

QString panelTitle(TeamPanel panel)
{
    switch (panel) {
    case TeamPanel::create:
        return QStringLiteral("Create team");
    case TeamPanel::join:
        return QStringLiteral("Join team");
    case TeamPanel::members:
        return QStringLiteral("Members");
    case TeamPanel::share:
        return QStringLiteral("Share a meeting");
    }
    return {};
}

bool canCreate(const QString &name, bool isLocked, bool verified)
{
    // Trimming serves only the test for a blank name. The length is taken from the text as typed,
    // in UTF-16 units, so surrounding spaces count towards the maximum and an emoji outside the
    // basic plane counts as two.
    return !isLocked && verified && !Text::trimmed(name).isEmpty() && name.size() <= SyncTeam::maximumNameUnits;
}

bool canJoin(const QString &code, bool isLocked, bool verified)
{
    // The length is measured in UTF-8 bytes after trimming, and the characters themselves are not
    // checked. 43 ASCII letters pass, while 42 of them plus an "é" are 43 characters but 44 bytes
    // and are refused.
    return !isLocked && verified && Text::trimmed(code).toUtf8().size() == 43;
}

bool canInvite(const QString &email, bool isLocked)
{
    // A coarse gate rather than address validation: an "@" anywhere in at most 254 UTF-16 units is
    // enough. Unlike canCreate() and canJoin(), it does not ask whether the account is verified.
    return !isLocked && email.contains(u'@') && email.size() <= 254;
}

QString noteCount(qint64 count)
{
    return QString::number(count) + QStringLiteral(" notes");
}

QString deliveryLine(const std::optional<SyncTeamInviteDelivery> &delivery)
{
    // An empty optional never equals a value, so a missing delivery fails all three comparisons
    // and ends at the last text, without a separate test.
    if (delivery == SyncTeamInviteDelivery::sent)
        return QStringLiteral("Email sent");
    if (delivery == SyncTeamInviteDelivery::unavailable)
        return QStringLiteral("Email unavailable — share the code");
    if (delivery == SyncTeamInviteDelivery::unknown)
        return QStringLiteral("Email delivery unconfirmed");
    return QStringLiteral("Email not sent");
}

QString expiry(const QString &expiresAt, const QLocale &locale)
{
    try {
        // The conversion to local time comes before formatting because only the date is shown:
        // 02:00 UTC on the 5th is still the 4th in New York.
        const QString text = LocaleDates::format(SyncValidation::date(expiresAt).toDateTime().toLocalTime(),
                                                 LocaleDates::Style::abbreviated, LocaleDates::Style::none, locale);
        return text.isEmpty() ? expiresAt : text;
    } catch (...) {
        return expiresAt;
    }
}

bool canSave(const SyncTeamDraft &draft, bool isLocked, bool recoveryBlocked)
{
    // Changes are found by comparing with the base, not by a flag, so typing a letter and deleting
    // it again turns saving off.
    const bool unchanged = draft.title == draft.base.value.title && draft.notes == draft.base.value.personalNotes;
    return !isLocked && !recoveryBlocked && !unchanged;
}

QString previewText(const SyncNoteContent &content)
{
    // A final text wins whenever it is set, even if it is empty. The segments are used only
    // without one, with a blank line between them, and previewCharacters is not applied here.
    if (content.finalText)
        return *content.finalText;
    QStringList turns;
    turns.reserve(content.segments.size());
    for (const SyncNoteContent::Segment &segment : content.segments)
        turns.append(segment.text);
    return turns.join(QStringLiteral("\n\n"));
}

QString copyEditText(const SyncTeamDraft &draft)
{
    return draft.title + QStringLiteral("\n\n") + draft.notes;
}

QString completeNote(const SyncTeamDraft &draft)
{
    // Works on a copy of the base, so the draft stays as it is. Only the value is replaced by the
    // edited one; the rest of the document still comes from the base.
    SyncNoteDocument document = draft.base;
    document.value = draft.value();
    return TranscriptCleanup::exportMarkdown(document.restoredTranscript(), true, false);
}

} // namespace TeamPageRules

} // namespace quenmar
