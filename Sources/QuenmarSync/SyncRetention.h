#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace quenmar {

// A note the service has removed, as the removed-notes list shows it.
struct SyncRemovedNote
{
    QUuid id;
    qint64 revision = 0;
    QString title;
    QString deletedAt;
    std::optional<QString> expiresAt;

    void writeJson(Json::Writer &w) const;
    static SyncRemovedNote readJson(const Json::Value &value);
    friend bool operator==(const SyncRemovedNote &, const SyncRemovedNote &);
};

// One page of removed notes, kept in the order received.
struct SyncRemovedPage
{
    static constexpr qsizetype maximumItems = 50;

    QList<SyncRemovedNote> items;
    std::optional<QUuid> nextCursor;

    // Size, distinct ids, a cursor that moves on to the last item, then each item's fields.
    void validate(const std::optional<QUuid> &after) const;

    void writeJson(Json::Writer &w) const;
    static SyncRemovedPage readJson(const Json::Value &value);
    friend bool operator==(const SyncRemovedPage &, const SyncRemovedPage &);
};

} // namespace quenmar
