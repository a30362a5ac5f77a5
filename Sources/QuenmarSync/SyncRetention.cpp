/*
 * Sets how long a note is kept, erases a note's cloud copy and lists removed notes, as three
 * SyncClient coroutines. Each sends its request through `decoded`, which yields a typed reply, and
 * checks that reply against what was asked before the call completes. The two writes carry the
 * revision the caller expects, and a reply that does not confirm the change becomes a NativeIssue.
 * The field tables at the top drive the reading, writing and comparing of the removed-note types.
 */
#include "QuenmarSync/SyncRetention.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncNumbers.h"
#include "QuenmarSync/SyncValidation.h"

#include <QSet>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto removedFields = Json::record(Json::required("id"_L1, &SyncRemovedNote::id),
                                            Json::required("revision"_L1, &SyncRemovedNote::revision),
                                            Json::required("title"_L1, &SyncRemovedNote::title),
                                            Json::required("deletedAt"_L1, &SyncRemovedNote::deletedAt),
                                            Json::optional("expiresAt"_L1, &SyncRemovedNote::expiresAt));

constexpr auto pageFields = Json::record(Json::required("items"_L1, &SyncRemovedPage::items),
                                         Json::optional("nextCursor"_L1, &SyncRemovedPage::nextCursor));

// `rest` brings its own leading slash, as in "/erase"; the id goes in without the braces QUuid
// adds by default.
QString notePath(const QUuid &id, QStringView rest)
{
    return u"notes/"_s + id.toString(QUuid::WithoutBraces) + rest;
}

// The erase reply: which note, its revision after erasure, and whether it is gone.
struct Erased
{
    QUuid id;
    qint64 revision = 0;
    bool erased = false;

    static Erased readJson(const Json::Value &value)
    {
        const Json::ObjectReader reader(value);
        const std::optional<Json::Value> revision = value.member("revision"_L1);
        // An absent and a null revision are reported alike, as a missing key.
        if (!revision || revision->isNull())
            throw DecodingError(DecodingError::Kind::keyNotFound, u"revision"_s);
        // Braces evaluate left to right, so a bad id is reported before a malformed revision
        // number, though after a missing one.
        return {reader.required<QUuid>("id"_L1), SyncNumbers::wholeNumber(*revision),
                reader.required<bool>("erased"_L1)};
    }
};

} // namespace

void SyncRemovedNote::writeJson(Json::Writer &w) const { Json::writeRecord<removedFields>(w, *this); }
SyncRemovedNote SyncRemovedNote::readJson(const Json::Value &v) { return Json::readRecord<removedFields>(v); }
bool operator==(const SyncRemovedNote &a, const SyncRemovedNote &b) { return Json::sameRecord<removedFields>(a, b); }

void SyncRemovedPage::writeJson(Json::Writer &w) const { Json::writeRecord<pageFields>(w, *this); }
SyncRemovedPage SyncRemovedPage::readJson(const Json::Value &v) { return Json::readRecord<pageFields>(v); }
bool operator==(const SyncRemovedPage &a, const SyncRemovedPage &b) { return Json::sameRecord<pageFields>(a, b); }

void SyncRemovedPage::validate(const std::optional<QUuid> &after) const
{
    const QString invalid = u"The removed notes response is invalid."_s;
    if (items.size() > maximumItems)
        throw NativeIssue(invalid);
    QSet<QUuid> ids;
    for (const SyncRemovedNote &item : items)
        ids.insert(item.id);
    // The set drops repeats: three items of which two share an id leave two ids, and the page is
    // refused.
    if (ids.size() != items.size())
        throw NativeIssue(invalid);
    // A cursor equal to `after` would request the same page again without end. The empty check
    // must come before `last()`, which needs an item; it also means an empty page may not carry a
    // cursor. On the first page `after` is empty, so a cursor that is present cannot equal it.
    if (nextCursor && (nextCursor == after || items.isEmpty() || items.last().id != *nextCursor))
        throw NativeIssue(invalid);
    for (const SyncRemovedNote &item : items) {
        SyncValidation::revision(item.revision);
        // The date that is returned is dropped here; the call is made for its check.
        SyncValidation::date(item.deletedAt);
        if (item.expiresAt)
            SyncValidation::date(*item.expiresAt);
        // Counted in UTF-16 units: 200 pass, 201 do not, and an empty title is accepted.
        if (item.title.size() > 200)
            throw NativeIssue(u"The removed note title is invalid."_s);
    }
}

QCoro::Task<SyncNoteDocument> SyncClient::setNoteRetention(QUuid id, qint64 expectedRevision, std::optional<qint64> days,
                                                           QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    // Both argument checks run before the request, so a refused value sends nothing. In a
    // coroutine the throw reaches the caller when the task is awaited, not at the call itself.
    SyncValidation::revision(expectedRevision);
    if (days && *days != 7 && *days != 30 && *days != 90)
        throw NativeIssue(u"Choose 7, 30 or 90 days, or keep until deleted."_s);
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("days"_L1);
    if (days)
        w.integer(*days);
    else
        w.null(); // null keeps the note until it is deleted
    w.key("expectedRevision"_L1);
    w.integer(expectedRevision);
    w.endObject();
    SyncNoteDocument document = co_await self.decoded<SyncNoteDocument>(notePath(id, u"/retention"), u"POST"_s, body,
                                                                        token, {}, stop);
    document.validate();
    // The change must be exactly one revision on: with 4 expected and 30 days, the reply needs
    // revision 5, an expiry and no deletion date. With no days it must have no expiry. Only the
    // expiry's presence is compared, not its date.
    if (document.id != id || document.revision != expectedRevision + 1 || document.deletedAt
        || document.expiresAt.has_value() != days.has_value()) {
        throw NativeIssue(u"The server did not confirm note retention. Refresh before retrying."_s);
    }
    co_return document;
}

QCoro::Task<> SyncClient::eraseNote(QUuid id, qint64 expectedRevision, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    SyncValidation::revision(expectedRevision);
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("expectedRevision"_L1);
    w.integer(expectedRevision);
    w.endObject();
    const Erased reply = co_await self.decoded<Erased>(notePath(id, u"/erase"), u"POST"_s, body, token, {}, stop);
    SyncValidation::revision(reply.revision);
    // Looser than the retention check: after an expected 4, revision 5 or 7 both confirm the
    // erasure, while 4 does not.
    if (reply.id != id || !reply.erased || reply.revision <= expectedRevision)
        throw NativeIssue(u"The server did not confirm cloud erasure. Refresh before retrying."_s);
}

QCoro::Task<SyncRemovedPage> SyncClient::removedNotes(std::optional<QUuid> after, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    QList<QueryItem> query;
    if (after)
        query.append({u"cursor"_s, after->toString(QUuid::WithoutBraces)});
    SyncRemovedPage page = co_await self.decoded<SyncRemovedPage>(u"note-retention/removed"_s, u"GET"_s, std::nullopt,
                                                                  token, query, stop);
    // `after` is a by-value parameter kept in the coroutine's frame, so it still holds the
    // requested cursor after the wait.
    page.validate(after);
    co_return page;
}

} // namespace quenmar
