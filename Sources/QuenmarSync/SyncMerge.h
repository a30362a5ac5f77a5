#pragma once

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncNoteContent.h"
#include "QuenmarSync/SyncPreferences.h"

#include <functional>
#include <vector>

namespace quenmar::SyncMerge {

// Both copies changed one thing differently since their common base; `field` names it in plain
// words ("a snippet").
class Conflict : public Error
{
public:
    explicit Conflict(QString field)
        : m_field(std::move(field))
    {}
    const QString &field() const { return m_field; }
    QString localizedDescription() const override;
    friend bool operator==(const Conflict &a, const Conflict &b) { return a.m_field == b.m_field; }

private:
    QString m_field;
};

// One value edited on two sides: equal sides, or the one side that changed, or a conflict.
template<typename T>
T field(const T &base, const T &local, const T &remote, const QString &name)
{
    if (Json::equivalent(local, remote))
        return local;
    if (Json::equivalent(local, base))
        return remote;
    if (Json::equivalent(remote, base))
        return local;
    throw Conflict(name);
}

namespace Detail {

// Rows with an identity, merged key by key with the field rule; the result is in ascending key
// order. Keys compare in composed form by code point. One sorted array of every row of the three
// copies keeps long lists in contiguous memory.
template<typename T>
QList<T> rows(const QList<T> &base, const QList<T> &local, const QList<T> &remote,
              const std::function<QString(const T &)> &key, const QString &name)
{
    struct Entry
    {
        QString key;
        int side; // 0 base, 1 local, 2 remote
        const T *row;
    };
    std::vector<Entry> entries;
    entries.reserve(std::size_t(base.size() + local.size() + remote.size()));
    int side = 0;
    for (const QList<T> *list : {&base, &local, &remote}) {
        for (const T &row : *list)
            entries.push_back({Text::nfc(key(row)), side, &row});
        ++side;
    }
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
        const int order = compareCodePoints(a.key, b.key);
        return order != 0 ? order < 0 : a.side < b.side;
    });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].side == entries[i - 1].side && entries[i].key == entries[i - 1].key)
            throw Conflict(name + u" with duplicate identifiers");
    }
    QList<T> merged;
    merged.reserve(qsizetype(entries.size() / 2));
    for (std::size_t i = 0; i < entries.size();) {
        std::optional<T> copies[3];
        std::size_t j = i;
        for (; j < entries.size() && entries[j].key == entries[i].key; ++j)
            copies[entries[j].side] = *entries[j].row;
        std::optional<T> kept = field(copies[0], copies[1], copies[2], name);
        if (kept)
            merged.append(std::move(*kept));
        i = j;
    }
    return merged;
}

} // namespace Detail

// The synchronised preferences, field by field; throws the validation issue or a Conflict.
SyncPreferences preferences(const SyncPreferences &base, const SyncPreferences &local, const SyncPreferences &remote);

// Two edited copies of a note against their base; throws the validation issue or a Conflict.
SyncNoteContent note(const SyncNoteContent &base, const SyncNoteContent &local, const SyncNoteContent &remote);

// The edit from `from` to `to` carried onto `onto`; what the edit changed wins. Throws only the
// validation issue.
SyncNoteContent localChanges(const SyncNoteContent &from, const SyncNoteContent &to, const SyncNoteContent &onto);

// The turns without their channel tags.
QList<SyncNoteContent::Segment> contentOnly(QList<SyncNoteContent::Segment> segments);
// The turns with channel tags from `source` by id: replacing their own with `overriding`, else
// only filling in where a turn has none.
QList<SyncNoteContent::Segment> channels(QList<SyncNoteContent::Segment> segments,
                                         const QList<SyncNoteContent::Segment> &source, bool overriding);

} // namespace quenmar::SyncMerge
