/*
 * Sends the notification inbox and activity email requests and refuses replies that break the
 * expected rules. Each exchange goes through SyncClient::decoded, where readJson settles the
 * shape, and then a range check or validate runs before the caller gets the value. Paging is a
 * loop in the caller's hands: the nextCursor of one page is passed as `after` for the next.
 * Changing the email preference starts from a preference the caller already holds, because its
 * revision is sent along and the reply must carry the one that follows it.
 */
#include "QuenmarSync/SyncInbox.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncNumbers.h"
#include "QuenmarSync/SyncValidation.h"

#include <QSet>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// This one table drives writing, reading and comparing, so a member left out of it would be
// missing from the JSON and ignored by operator== as well.
constexpr auto itemFields = Json::record(Json::required("id"_L1, &SyncInboxItem::id),
                                         Json::required("kind"_L1, &SyncInboxItem::kind),
                                         Json::required("teamID"_L1, &SyncInboxItem::teamID),
                                         Json::optional("noteID"_L1, &SyncInboxItem::noteID),
                                         Json::required("createdAt"_L1, &SyncInboxItem::createdAt),
                                         Json::required("expiresAt"_L1, &SyncInboxItem::expiresAt),
                                         Json::optional("readAt"_L1, &SyncInboxItem::readAt),
                                         Json::optional("dismissedAt"_L1, &SyncInboxItem::dismissedAt));

constexpr auto pageFields = Json::record(Json::required("items"_L1, &SyncInboxPage::items),
                                         Json::optional("nextCursor"_L1, &SyncInboxPage::nextCursor));

// Reads a required whole number. A null counts as missing, and an error from the number itself is
// rethrown with the key added, so it tells where in the reply the bad value sits.
qint64 wholeAt(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> member = object.member(key);
    if (!member || member->isNull())
        throw DecodingError(DecodingError::Kind::keyNotFound, QString(key));
    try {
        return SyncNumbers::wholeNumber(*member);
    } catch (const DecodingError &error) {
        throw error.nested(QString(key));
    }
}

// A single-number reply: {"count": n} or {"updated": n}.
template<const char *Key>
struct Count
{
    qint64 value = 0;
    static Count readJson(const Json::Value &v)
    {
        const Json::ObjectReader reader(v);
        return {wholeAt(v, QLatin1StringView(Key))};
    }
};
// The keys are named arrays because a string literal cannot be used directly as a template
// argument.
constexpr char countKey[] = "count";
constexpr char updatedKey[] = "updated";

[[noreturn]] void invalidPreference()
{
    throw NativeIssue(u"The activity email preference is invalid."_s);
}

} // namespace

void SyncInboxItem::writeJson(Json::Writer &w) const { Json::writeRecord<itemFields>(w, *this); }
SyncInboxItem SyncInboxItem::readJson(const Json::Value &v) { return Json::readRecord<itemFields>(v); }
bool operator==(const SyncInboxItem &a, const SyncInboxItem &b) { return Json::sameRecord<itemFields>(a, b); }

void SyncInboxPage::writeJson(Json::Writer &w) const { Json::writeRecord<pageFields>(w, *this); }
SyncInboxPage SyncInboxPage::readJson(const Json::Value &v) { return Json::readRecord<pageFields>(v); }
bool operator==(const SyncInboxPage &a, const SyncInboxPage &b) { return Json::sameRecord<pageFields>(a, b); }

void SyncActivityEmail::writeJson(Json::Writer &w) const
{
    w.beginObject();
    w.key("enabled"_L1);
    w.boolean(enabled);
    w.key("revision"_L1);
    w.integer(revision);
    w.endObject();
}

SyncActivityEmail SyncActivityEmail::readJson(const Json::Value &v)
{
    const Json::ObjectReader reader(v);
    return {reader.required<bool>("enabled"_L1), wholeAt(v, "revision"_L1)};
}

void SyncInboxItem::validate() const
{
    const Date created = SyncValidation::date(createdAt);
    const Date expires = SyncValidation::date(expiresAt);
    // The comparison is strict, so an item that expires at the moment it was created is refused.
    if (!(expires > created))
        throw NativeIssue(u"The notification date is invalid."_s);
    // These calls are made for their check alone and the dates are dropped. No order relative to
    // createdAt or expiresAt is required.
    if (readAt)
        SyncValidation::date(*readAt);
    if (dismissedAt)
        SyncValidation::date(*dismissedAt);
}

// Applied in both directions: to a cursor about to be sent and to one just received.
void SyncInboxPage::validateCursor(const QString &cursor)
{
    static const Regex shape(u"^[A-Za-z0-9_-]+$"_s);
    const qsizetype bytes = Text::utf8Length(cursor);
    if (bytes < 1 || bytes > 160 || !shape.matchesWhole(cursor))
        throw NativeIssue(u"The notification cursor is invalid."_s);
}

void SyncInboxPage::validate(const std::optional<QString> &after) const
{
    // The set drops repeated ids, so its size shows duplicates: three items with two distinct ids
    // leave 2 against 3. An empty page passes, as does one with exactly maximumItems.
    QSet<QUuid> ids;
    for (const SyncInboxItem &item : items)
        ids.insert(item.id);
    if (items.size() > maximumItems || ids.size() != items.size())
        throw NativeIssue(u"The notifications response is invalid."_s);
    for (const SyncInboxItem &item : items)
        item.validate();
    if (nextCursor) {
        validateCursor(*nextCursor);
        // A page that names its own cursor as the next would keep a caller that follows nextCursor
        // asking for the same page forever.
        if (after && *after == *nextCursor)
            throw NativeIssue(u"The notifications response repeated a page."_s);
    }
}

void SyncActivityEmail::validate() const
{
    if (revision < 0 || revision > maximumRevision)
        invalidPreference();
}

QCoro::Task<qint64> SyncClient::unreadInbox(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    const auto reply = co_await self.decoded<Count<countKey>>(u"inbox/unread-count"_s, u"GET"_s, std::nullopt, token,
                                                              {}, stop);
    // Both ends are allowed: 0 and 500 pass, while -1 and 501 are refused.
    if (reply.value < 0 || reply.value > 500)
        throw NativeIssue(u"The unread notification count is invalid."_s);
    co_return reply.value;
}

QCoro::Task<SyncInboxPage> SyncClient::inbox(SyncInboxScope scope, std::optional<QString> after, QString token,
                                             std::stop_token stop)
{
    const SyncClient self = *this;
    QList<QueryItem> query{{u"scope"_s, rawValue(scope)}};
    if (after) {
        // Checked before the query is built, so a malformed cursor fails without a request being
        // sent.
        SyncInboxPage::validateCursor(*after);
        query.append({u"cursor"_s, *after});
    }
    SyncInboxPage page = co_await self.decoded<SyncInboxPage>(u"inbox"_s, u"GET"_s, std::nullopt, token, query, stop);
    // Needs the same `after` that went into the query, since that is what a repeated page is
    // recognised by.
    page.validate(after);
    co_return page;
}

QCoro::Task<qint64> SyncClient::updateInbox(QUuid id, SyncInboxAction action, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("action"_L1);
    w.string(rawValue(action));
    w.key("ids"_L1);
    w.beginArray();
    w.string(id.toString(QUuid::WithoutBraces));
    w.endArray();
    w.endObject();
    const auto reply = co_await self.decoded<Count<updatedKey>>(u"inbox"_s, u"POST"_s, body, token, {}, stop);
    // One id was sent, so at most one item can have been updated. A count of 0 is not an error
    // here; it is returned for the caller to interpret.
    if (reply.value < 0 || reply.value > 1)
        throw NativeIssue(u"The notification update could not be confirmed."_s);
    co_return reply.value;
}

QCoro::Task<SyncActivityEmail> SyncClient::activityEmail(QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    SyncActivityEmail preference = co_await self.decoded<SyncActivityEmail>(u"activity-email"_s, u"GET"_s,
                                                                            std::nullopt, token, {}, stop);
    preference.validate();
    co_return preference;
}

QCoro::Task<SyncActivityEmail> SyncClient::changeActivityEmail(SyncActivityEmail current, bool enabled, QString token,
                                                               std::stop_token stop)
{
    const SyncClient self = *this;
    // The caller's value is checked first because its revision goes into the request and decides
    // which reply is accepted.
    current.validate();
    if (enabled == current.enabled)
        co_return current; // nothing to change
    // Revisions go up by one with each change. At the maximum the next one would fail validate, so
    // the change is refused before anything is sent.
    if (current.revision == SyncActivityEmail::maximumRevision)
        throw NativeIssue(u"The activity email preference cannot be changed further."_s);
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("enabled"_L1);
    w.boolean(enabled);
    // Names the revision this change is based on, not the one it should produce.
    w.key("expectedRevision"_L1);
    w.integer(current.revision);
    w.endObject();
    const SyncActivityEmail stored = co_await self.decoded<SyncActivityEmail>(u"activity-email"_s, u"POST"_s, body,
                                                                              token, {}, stop);
    stored.validate();
    // The reply must show exactly this change: from revision 7 it has to carry revision 8 and the
    // requested setting. Revision 9 or the opposite setting counts as unconfirmed, even though it
    // passed validate.
    if (stored.enabled != enabled || stored.revision != current.revision + 1)
        throw NativeIssue(u"The preference change was not confirmed. Refresh before trying again."_s);
    co_return stored;
}

} // namespace quenmar
