#pragma once

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncNoteContent.h"
#include "QuenmarSync/SyncPreferences.h"

#include <functional>
#include <map>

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

struct KeyLess
{
    bool operator()(const QString &a, const QString &b) const { return codePointLess(a, b); }
};

// Rows with an identity, merged key by key with the field rule; the result is in ascending key
// order. Keys compare in composed form by code point.
template<typename T>
QList<T> rows(const QList<T> &base, const QList<T> &local, const QList<T> &remote,
              const std::function<QString(const T &)> &key, const QString &name)
{
    using Index = std::map<QString, const T *, KeyLess>;
    const auto indexed = [&](const QList<T> &list) {
        Index index;
        for (const T &row : list) {
            if (!index.emplace(Text::nfc(key(row)), &row).second)
                throw Conflict(name + u" with duplicate identifiers");
        }
        return index;
    };
    const Index b = indexed(base);
    const Index l = indexed(local);
    const Index r = indexed(remote);
    std::map<QString, bool, KeyLess> keys;
    for (const Index *index : {&b, &l, &r}) {
        for (const auto &entry : *index)
            keys.emplace(entry.first, true);
    }
    const auto row = [](const Index &index, const QString &k) -> std::optional<T> {
        const auto found = index.find(k);
        return found == index.end() ? std::nullopt : std::optional<T>(*found->second);
    };
    QList<T> merged;
    merged.reserve(qsizetype(keys.size()));
    for (const auto &entry : keys) {
        std::optional<T> kept = field(row(b, entry.first), row(l, entry.first), row(r, entry.first), name);
        if (kept)
            merged.append(std::move(*kept));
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
