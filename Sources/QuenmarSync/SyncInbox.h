#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// The three views of the account's notification inbox.
enum class SyncInboxScope { inbox, unread, dismissed };
// What can be done to one item.
enum class SyncInboxAction { read, unread, dismiss, restore };
// What happened; an unknown kind makes the whole reply unreadable.
enum class SyncInboxKind { memberJoined, memberRemoved, teamClosed, noteShared, noteUpdated, noteRemoved };

template<>
struct EnumTable<SyncInboxScope>
{
    static constexpr std::array cases{
        EnumCase<SyncInboxScope>{SyncInboxScope::inbox, "inbox"},
        EnumCase<SyncInboxScope>{SyncInboxScope::unread, "unread"},
        EnumCase<SyncInboxScope>{SyncInboxScope::dismissed, "dismissed"},
    };
};

template<>
struct EnumTable<SyncInboxAction>
{
    static constexpr std::array cases{
        EnumCase<SyncInboxAction>{SyncInboxAction::read, "read"},
        EnumCase<SyncInboxAction>{SyncInboxAction::unread, "unread"},
        EnumCase<SyncInboxAction>{SyncInboxAction::dismiss, "dismiss"},
        EnumCase<SyncInboxAction>{SyncInboxAction::restore, "restore"},
    };
};

template<>
struct EnumTable<SyncInboxKind>
{
    using K = SyncInboxKind;
    static constexpr std::array cases{
        EnumCase<K>{K::memberJoined, "member-joined", "A teammate joined your team"},
        EnumCase<K>{K::memberRemoved, "member-removed", "Team membership changed"},
        EnumCase<K>{K::teamClosed, "team-closed", "A team was closed"},
        EnumCase<K>{K::noteShared, "note-shared", "A note was shared with your team"},
        EnumCase<K>{K::noteUpdated, "note-updated", "A shared note was updated"},
        EnumCase<K>{K::noteRemoved, "note-removed", "A note is no longer shared"},
    };
};

// One notification of team activity.
struct SyncInboxItem
{
    QUuid id;
    SyncInboxKind kind = SyncInboxKind::memberJoined;
    QUuid teamID;
    std::optional<QUuid> noteID;
    QString createdAt;
    QString expiresAt;
    std::optional<QString> readAt;
    std::optional<QString> dismissedAt;

    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncInboxItem readJson(const Json::Value &value);
    friend bool operator==(const SyncInboxItem &, const SyncInboxItem &);
};

// One page of a view, in the service's order, with the opaque cursor of the next.
struct SyncInboxPage
{
    static constexpr qsizetype maximumItems = 50;

    QList<SyncInboxItem> items;
    std::optional<QString> nextCursor;

    // 1 to 160 UTF-8 bytes of ASCII letters, digits, "_" and "-".
    static void validateCursor(const QString &cursor);
    void validate(const std::optional<QString> &after) const;

    void writeJson(Json::Writer &w) const;
    static SyncInboxPage readJson(const Json::Value &value);
    friend bool operator==(const SyncInboxPage &, const SyncInboxPage &);
};

// Whether the service sends activity e-mails, under its revision.
struct SyncActivityEmail
{
    static constexpr qint64 maximumRevision = 1'000'000'000;

    bool enabled = false;
    qint64 revision = 0;

    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncActivityEmail readJson(const Json::Value &value);
    friend bool operator==(const SyncActivityEmail &, const SyncActivityEmail &) = default;
};

} // namespace quenmar
