/*
 * Turns the account service's calendar reply into checked events and, near an event's start, into
 * an offer to record it. calendarEvents fetches and decodes the list, then refuses it as a whole
 * if it is too long, repeats an id or holds an event that validate rejects. candidate works on one
 * event and a given moment; where validate throws, it answers with no value. Start and end stay as
 * received text and are parsed anew at each use.
 */
#include "QuenmarSync/SyncCalendarEvent.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"

#include <QCryptographicHash>
#include <QSet>

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// One table serves both writeJson and readJson, so a key changed here changes in both directions
// at once.
constexpr auto eventFields = Json::record(Json::required("id"_L1, &SyncCalendarEvent::id),
                                          Json::required("title"_L1, &SyncCalendarEvent::title),
                                          Json::required("start"_L1, &SyncCalendarEvent::start),
                                          Json::required("end"_L1, &SyncCalendarEvent::end),
                                          Json::required("allDay"_L1, &SyncCalendarEvent::allDay));

// The reply: events, and whether more exist (no further page is asked for).
struct EventsReply
{
    QList<SyncCalendarEvent> events;
    bool more = false;

    static EventsReply readJson(const Json::Value &value)
    {
        const Json::ObjectReader reader(value);
        return {reader.required<QList<SyncCalendarEvent>>("events"_L1), reader.required<bool>("more"_L1)};
    }
};

bool hasControl(QStringView text)
{
    // Plain ASCII answers without the character database: its only controls are below a space and
    // DEL, and it has no format characters.
    const bool ascii = Text::isAscii(text);
    if (ascii)
        return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7F; });
    // Walks whole scalars, not QChars, because a character beyond U+FFFF takes two QChars. The
    // walk runs to the end, but once found is true the short circuit skips further lookups.
    bool found = false;
    Text::forEachScalar(text, [&](char32_t scalar) { found = found || Text::isControlOrFormat(scalar); });
    return found;
}

} // namespace

void SyncCalendarEvent::writeJson(Json::Writer &w) const { Json::writeRecord<eventFields>(w, *this); }
SyncCalendarEvent SyncCalendarEvent::readJson(const Json::Value &v) { return Json::readRecord<eventFields>(v); }

void SyncCalendarEvent::validate() const
{
    // Sizes are UTF-16 units. An empty title passes, since candidate supplies a text for it; empty
    // start or end texts fall through to the date checks below. hasControl comes last, so it scans
    // at most 500 units.
    if (id.isEmpty() || id.size() > 1024 || title.size() > 500 || start.size() > 64 || end.size() > 64
        || hasControl(title)) {
        throw NativeIssue(u"The calendar event is invalid."_s);
    }
    if (allDay) {
        static const Regex day(u"^\\d{4}-\\d{2}-\\d{2}$"_s);
        if (!day.matchesWhole(start) || !day.matchesWhole(end))
            throw NativeIssue(u"The calendar event date is invalid."_s);
        return;
    }
    const std::optional<Date> from = InternetDateTime::parse(start);
    const std::optional<Date> to = InternetDateTime::parse(end);
    // The end must be strictly later: an event from 10:00 to 10:00 is refused.
    if (!from || !to || !(*from < *to))
        throw NativeIssue(u"The calendar event time is invalid."_s);
}

std::optional<MeetingCandidate> SyncCalendarEvent::candidate(const QString &owner, Date at) const
{
    if (allDay)
        return std::nullopt;
    const std::optional<Date> from = InternetDateTime::parse(start);
    const std::optional<Date> to = InternetDateTime::parse(end);
    if (!from || !to)
        return std::nullopt;
    // Positive before the start, negative after it. For a 10:00 start, 09:58 gives 120 and 10:05
    // gives -300, both still inside; one second further out either way is not.
    const double untilStart = from->secondsSinceReferenceDate - at.secondsSinceReferenceDate;
    // The end is tested separately: an event from 10:00 to 10:03 is inside the window at 10:04 but
    // already over, so it gives no offer.
    if (!(untilStart <= 120) || !(-untilStart <= 300) || !(*to > at))
        return std::nullopt;
    // The raw texts as received: any change of the event gives a new offer.
    const QString hashed = QStringList{u"calendar"_s, owner, id, start, end, title}.join(u'\n');
    const QByteArray digest = QCryptographicHash::hash(hashed.toUtf8(), QCryptographicHash::Sha256).toHex();
    // The id is the prefix plus 64 hex digits, however long the event's texts are. The title is
    // shortened only for the offer; the hash took all of it, so a change after the 100th character
    // still gives a new id.
    return MeetingCandidate{u"calendar:"_s + QString::fromLatin1(digest),
                            title.isEmpty() ? u"Scheduled meeting"_s : Text::graphemePrefix(title, 100), *from};
}

QCoro::Task<QList<SyncCalendarEvent>> SyncClient::calendarEvents(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    const EventsReply reply = co_await self.decoded<EventsReply>(u"connections/google/events"_s, u"GET"_s,
                                                                 std::nullopt, token, {}, stop);
    QSet<QString> ids;
    for (const SyncCalendarEvent &event : reply.events)
        ids.insert(event.id);
    // The set drops repeats, so ids a, b, a leave 2 against 3 events and the reply is refused. An
    // empty list passes.
    if (reply.events.size() > SyncCalendarEvent::maximumEvents || ids.size() != reply.events.size())
        throw NativeIssue(u"The calendar response is invalid."_s);
    for (const SyncCalendarEvent &event : reply.events)
        event.validate();
    co_return reply.events;
}

} // namespace quenmar
