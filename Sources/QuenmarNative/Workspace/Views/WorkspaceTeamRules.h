#pragma once

#include "QuenmarSync/SyncTeam.h"
#include "QuenmarSync/SyncTeamDraft.h"

#include <QLocale>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

enum class TeamPanel { create, join, members, share };

// An action of the Team page that waits for the user's confirmation.
struct TeamConfirmation
{
    enum class Kind { remove, revoke, share, close, leave, unshare };

    Kind kind = Kind::close;
    SyncTeamMember member;
    SyncTeamInvite invite;
    QUuid noteID;
    bool includeThoughts = false;
    QString teamName;

    QString id() const;
    QString title() const;
    QString message() const;
    QString action() const;
    bool destructive() const;
};

// What the Team page decides without drawing: its lock, the enabling rules of the panels and the
// editor, and the texts it builds from the controller's data.
namespace TeamPageRules {

struct Lock
{
    bool teamBusy = false;
    bool accountBusy = false;
    bool hidden = false;
    bool shuttingDown = false;
    bool updatePending = false;
};
bool locked(const Lock &lock);

QString panelTitle(TeamPanel panel);
bool canCreate(const QString &name, bool locked, bool verified);
bool canJoin(const QString &code, bool locked, bool verified);
bool canInvite(const QString &email, bool locked);
QString noteCount(qint64 count);
QString deliveryLine(const std::optional<SyncTeamInviteDelivery> &delivery);
// The medium date of the locale, or the service's text as it stands when it is no timestamp.
QString expiry(const QString &expiresAt, const QLocale &locale = QLocale());

// The editor card.
constexpr qsizetype previewCharacters = 8000;
bool canSave(const SyncTeamDraft &draft, bool locked, bool recoveryBlocked);
QString previewText(const SyncNoteContent &content);
QString copyEditText(const SyncTeamDraft &draft);
// The note as the team would hold it with the current edit, in Markdown; throws when the copy of
// the team's note cannot be read back as a transcript.
QString completeNote(const SyncTeamDraft &draft);

} // namespace TeamPageRules

} // namespace quenmar
