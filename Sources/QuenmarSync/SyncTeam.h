#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/StringEnum.h"
#include "QuenmarSync/SyncNoteDocument.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

struct SyncTeamMember
{
    QUuid id;
    QString displayName;

    void writeJson(Json::Writer &w) const;
    static SyncTeamMember readJson(const Json::Value &value);
    friend bool operator==(const SyncTeamMember &, const SyncTeamMember &); // texts by canonical equivalence
};

// What became of an invitation e-mail; any other word makes the whole team unreadable.
enum class SyncTeamInviteDelivery { notSent, sent, unavailable, unknown };

template<>
struct EnumTable<SyncTeamInviteDelivery>
{
    using D = SyncTeamInviteDelivery;
    static constexpr std::array cases{
        EnumCase<D>{D::notSent, "not-sent"},
        EnumCase<D>{D::sent, "sent"},
        EnumCase<D>{D::unavailable, "unavailable"},
        EnumCase<D>{D::unknown, "unknown"},
    };
};

// A pending e-mail invitation; its expiry is kept as the service wrote it.
struct SyncTeamInvite
{
    QUuid id;
    QString email;
    QString expiresAt;
    std::optional<SyncTeamInviteDelivery> delivery;

    void writeJson(Json::Writer &w) const;
    static SyncTeamInvite readJson(const Json::Value &value);
    friend bool operator==(const SyncTeamInvite &, const SyncTeamInvite &);
};

// A team as the service describes it: members and invitations in the order received.
struct SyncTeam
{
    static constexpr qsizetype maximumNameUnits = 80;
    static constexpr qsizetype maximumMembers = 50;
    static constexpr qsizetype maximumInvites = 50;
    static constexpr qint64 maximumNotes = 500;

    QUuid id;
    QString name;
    QUuid ownerID;
    QList<SyncTeamMember> members;
    QList<SyncTeamInvite> invites;
    qint64 noteCount = 0;
    qint64 storedBytes = 0;

    SyncTeam() = default;
    SyncTeam(QUuid teamID, QString teamName, qint64 notes, QUuid owner, QList<SyncTeamMember> people,
             QList<SyncTeamInvite> pending, qint64 bytes); // in the order the service's callers name them

    // Name, counts, member and invitation limits; the owner need not be a member and ids need
    // not be distinct. Every failure is "The team response is invalid.".
    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncTeam readJson(const Json::Value &value);
    friend bool operator==(const SyncTeam &, const SyncTeam &);
};

// A note shared with a team, and who shared it when the service says.
struct SyncTeamSharedNote
{
    SyncNoteDocument note;
    std::optional<QUuid> sharedBy;

    friend bool operator==(const SyncTeamSharedNote &, const SyncTeamSharedNote &) = default;
};

// The team after an invitation was added, and the code the inviter can pass on by hand.
struct SyncTeamInviteResult
{
    SyncTeam team;
    QString code;

    friend bool operator==(const SyncTeamInviteResult &, const SyncTeamInviteResult &);
};

} // namespace quenmar
