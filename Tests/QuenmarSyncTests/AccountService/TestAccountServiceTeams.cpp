// The account's teams, their shared notes and the notifications their activity leaves, kept in memory.
#include "ServiceReplies.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>

namespace quenmar::testing {

namespace {

using ServiceReplies::refusal;
using ServiceReplies::reply;
using ServiceReplies::stamp;

// Ids are compared as text and used as map keys, so teams, members, invites and notifications go
// through this one spelling.
QString lower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Draws 43 characters from a 64-character alphabet, 6 bits each, so 258 random bits and nothing
// that needs escaping in a URL.
QString joinCode()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    QString code;
    for (int i = 0; i < 43; ++i)
        code += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(64)]);
    return code;
}

QJsonObject noteDocument(const QString &id, const TestAccountService::SharedNote &note)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("revision"), note.revision},
            {QStringLiteral("value"), note.value},
            {QStringLiteral("createdAt"), note.createdAt},
            {QStringLiteral("updatedAt"), note.updatedAt}};
}

// The list form of a note: a title and at most 240 characters of the personal notes in place of
// the whole value. The revision is included, so a client can tell from the list that its copy is
// out of date.
QJsonObject summary(const QString &id, const TestAccountService::SharedNote &note)
{
    return {{QStringLiteral("id"), id},
            {QStringLiteral("revision"), note.revision},
            {QStringLiteral("title"), note.value.value(QStringLiteral("title")).toString()},
            {QStringLiteral("preview"), note.value.value(QStringLiteral("personalNotes")).toString().left(240)},
            {QStringLiteral("source"), note.value.value(QStringLiteral("source")).toString()},
            {QStringLiteral("updatedAt"), note.updatedAt}};
}

} // namespace

// Built afresh from the stored team on each call, with display names looked up in the accounts at
// that moment. An invite's code is left out on purpose: only the answer to the invite command
// carries it.
QJsonObject TestAccountService::teamObject(const QString &id, const Team &team) const
{
    QJsonArray members;
    for (const QUuid &member : team.members)
        members.append(QJsonObject{{QStringLiteral("id"), lower(member)},
                                   {QStringLiteral("displayName"), m_accounts.value(member).displayName}});
    QJsonArray invites;
    for (const Team::Invite &invite : team.invites)
        invites.append(QJsonObject{{QStringLiteral("id"), invite.id},
                                   {QStringLiteral("email"), invite.email},
                                   {QStringLiteral("expiresAt"), QStringLiteral("2099-01-01T00:00:00Z")},
                                   {QStringLiteral("delivery"), QStringLiteral("sent")}});
    // The size is that of each value written as compact JSON, without id, revision or times:
    // {"title":"A"} counts 13 bytes.
    qint64 bytes = 0;
    for (const SharedNote &note : team.notes)
        bytes += QJsonDocument(note.value).toJson(QJsonDocument::Compact).size();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("name"), team.name},
            {QStringLiteral("ownerID"), lower(team.ownerID)},
            {QStringLiteral("members"), members},
            {QStringLiteral("invites"), invites},
            {QStringLiteral("noteCount"), qint64(team.notes.size())},
            {QStringLiteral("storedBytes"), bytes}};
}

// All team commands share one route and are told apart by the action in the body. The checks
// narrow as the method goes on: list, create and join work without a team id, the actions after
// them need the caller to be a member, and read, save and unshare also need an existing note. A
// new action belongs in the section whose checks it relies on.
std::optional<QByteArray> TestAccountService::teamReply(const ReceivedRequest &request, const QUuid &accountID,
                                                        const QByteArray &route)
{
    if (route != "teams/commands" || request.method != "POST")
        return std::nullopt;
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const auto text = [&](const char *key) { return body.value(QLatin1StringView(key)).toString(); };
    const QString action = text("action");
    // A missing or non-integer revision becomes -1. Shared notes start at revision 1 and only go
    // up, so a save or unshare without a revision is refused as a conflict.
    const qint64 expected = body.value(QStringLiteral("expectedRevision")).toInteger(-1);
    const auto done = [&] { return told({{QStringLiteral("kind"), QStringLiteral("done")}}); };
    // The id must already be in m_teams, since the index operator would otherwise add an empty
    // team under it.
    const auto teamKind = [&](const QString &kind, const QString &id) {
        return told({{QStringLiteral("kind"), kind}, {QStringLiteral("team"), teamObject(id, m_teams[id])}});
    };
    const auto sharedKind = [&](const QString &id, const SharedNote &note) {
        return told({{QStringLiteral("kind"), QStringLiteral("note")},
                     {QStringLiteral("shared"), QJsonObject{{QStringLiteral("note"), noteDocument(id, note)},
                                                            {QStringLiteral("sharedBy"), lower(note.sharedBy)}}}});
    };

    if (action == u"list") {
        QJsonArray list;
        for (auto it = m_teams.cbegin(); it != m_teams.cend(); ++it) {
            if (it->members.contains(accountID))
                list.append(teamObject(it.key(), *it));
        }
        return told({{QStringLiteral("kind"), QStringLiteral("list")}, {QStringLiteral("teams"), list}});
    }
    if (action == u"create") {
        const QString id = lower(QUuid::createUuid());
        // The creator is both the owner and the first member; membership is what the later checks
        // look at, so an owner missing from the list could not reach the team.
        m_teams.insert(id, Team{text("name"), accountID, {accountID}, {}, {}});
        return teamKind(QStringLiteral("team"), id);
    }
    if (action == u"join") {
        // The request names no team, so the invites of every team are searched for the code. A
        // missing token is empty text and matches none of the 43-character codes.
        for (auto it = m_teams.begin(); it != m_teams.end(); ++it) {
            for (qsizetype i = 0; i < it->invites.size(); ++i) {
                if (it->invites[i].code != text("token"))
                    continue;
                // A code works once. Someone who is already a member still uses it up but is not
                // listed twice. The loop is left straight after the removal, so the shifted list
                // is not walked further.
                it->invites.removeAt(i);
                if (!it->members.contains(accountID))
                    it->members.append(accountID);
                notify(*it, accountID, QStringLiteral("member-joined"), it.key(), std::nullopt);
                return teamKind(QStringLiteral("team"), it.key());
            }
        }
        return refusal(404, "invalid-code");
    }

    const QString teamID = text("teamID");
    const auto found = m_teams.find(teamID);
    // An unknown team and a team the caller does not belong to get the same answer, so a stranger
    // cannot tell whether the id exists.
    if (found == m_teams.end() || !found->members.contains(accountID))
        return refusal(404, "not-found");
    Team &team = *found;
    const bool owner = team.ownerID == accountID;

    if (action == u"invite") {
        // Inviting is open to every member, not just the owner. The code leaves the service here,
        // as "token", and has to be passed on from this answer.
        const Team::Invite invite{lower(QUuid::createUuid()), text("email"), joinCode()};
        team.invites.append(invite);
        return told({{QStringLiteral("kind"), QStringLiteral("invite")},
                     {QStringLiteral("team"), teamObject(teamID, team)},
                     {QStringLiteral("token"), invite.code}});
    }
    if (action == u"revokeInvite") {
        // An id that matches nothing removes nothing and still answers with the team, so revoking
        // twice is harmless.
        team.invites.removeIf([&](const Team::Invite &invite) { return invite.id == text("inviteID"); });
        return teamKind(QStringLiteral("team"), teamID);
    }
    if (action == u"removeMember") {
        const QUuid member = QUuid::fromString(text("memberID"));
        // Members may remove themselves; removing someone else takes the owner. Unreadable text
        // parses to a null id, which is not the caller's, so a member who is not the owner gets
        // 403 for it.
        if (member != accountID && !owner)
            return refusal(403, "forbidden");
        team.members.removeAll(member);
        if (member == accountID)
            return done(); // the user left: nothing of the team is theirs to see
        return teamKind(QStringLiteral("team"), teamID);
    }
    if (action == u"close") {
        if (!owner)
            return refusal(403, "forbidden");
        // The notices must go out before the erase: team refers to the entry in m_teams, and its
        // member list is gone afterwards.
        notify(team, accountID, QStringLiteral("team-closed"), teamID, std::nullopt);
        m_teams.erase(found);
        return done();
    }
    if (action == u"share") {
        // The source is the caller's own library, not the team's notes. A note that is not there
        // comes back as a default value, and revision 0 is read as "no such note".
        const StoredNote own = m_libraries[accountID].notes.value(text("noteID"));
        if (own.revision == 0)
            return refusal(404, "not-found");
        if (own.revision != expected)
            return refusal(409, "revision-conflict");
        // The share is a separate copy with its own count: a private note at revision 7 is shared
        // as revision 1, and later edits to either leave the other alone.
        SharedNote copy{1, own.value, stamp(), stamp(), accountID};
        // A missing flag counts as false, so personal notes are shared only on request. The text
        // stays as an empty string while its formatting is removed, as there is nothing left to
        // format.
        if (!body.value(QStringLiteral("includePersonalNotes")).toBool()) {
            copy.value.insert(QStringLiteral("personalNotes"), QString());
            copy.value.remove(QStringLiteral("personalNotesFormatting"));
        }
        // The client chooses the shared id, which lets it repeat a request whose answer was lost.
        // Without the check the repeat would put the copy back to revision 1 and drop edits made
        // since.
        const QString id = text("sharedID");
        if (team.notes.contains(id))
            return refusal(409, "share-exists"); // a repeat of a share that was made
        team.notes.insert(id, copy);
        notify(team, accountID, QStringLiteral("note-shared"), teamID, id);
        return sharedKind(id, copy);
    }
    if (action == u"notes") {
        const QString cursor = text("cursor");
        QJsonArray items;
        // The cursor is the last id already given, and the page starts at the first greater key.
        // That holds even if the cursor's own note has been unshared in between.
        auto it = cursor.isEmpty() ? team.notes.cbegin() : team.notes.upperBound(cursor);
        for (; it != team.notes.cend() && items.size() < 50; ++it)
            items.append(summary(it.key(), *it));
        QJsonObject page{{QStringLiteral("items"), items}};
        // The loop stops before the end only after 50 items, so last() is never called on an empty
        // array. With 70 notes the first page has a cursor and the second, with 20, has none.
        if (it != team.notes.cend())
            page.insert(QStringLiteral("nextCursor"), items.last().toObject().value(QStringLiteral("id")));
        return told({{QStringLiteral("kind"), QStringLiteral("notes")}, {QStringLiteral("notes"), page}});
    }

    // From here on a note must exist, so an unknown action that names no shared note is answered
    // with 404 and does not reach the 400 at the end.
    const QString noteID = text("noteID");
    const auto note = team.notes.find(noteID);
    if (note == team.notes.end())
        return refusal(404, "not-found");
    if (action == u"read")
        return sharedKind(noteID, *note);
    if (action == u"save") {
        // Any member may save, not just the one who shared. If two members both read revision 4,
        // the first save makes it 5 and the second, still expecting 4, is refused and overwrites
        // nothing.
        if (expected != note->revision)
            return refusal(409, "revision-conflict");
        note->revision += 1;
        note->value = body.value(QStringLiteral("value")).toObject();
        note->updatedAt = stamp();
        notify(team, accountID, QStringLiteral("note-updated"), teamID, noteID);
        return sharedKind(noteID, *note);
    }
    if (action == u"unshare") {
        if (expected != note->revision)
            return refusal(409, "revision-conflict");
        // The iterator is invalid after the erase, so the notice uses the id taken from the
        // request.
        team.notes.erase(note);
        notify(team, accountID, QStringLiteral("note-removed"), teamID, noteID);
        return done();
    }
    return refusal(400, "unknown-action");
}

// Leaves a separate item with its own id in the inbox of each current member except the one who
// acted, so one member's read or dismissed mark does not touch another's. Callers must change the
// member list first, or keep the team alive, according to who should hear of the event.
void TestAccountService::notify(const Team &team, const QUuid &actor, const QString &kind, const QString &teamID,
                                const std::optional<QString> &noteID)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QUuid &member : team.members) {
        if (member == actor)
            continue;
        QJsonObject item{{QStringLiteral("id"), lower(QUuid::createUuid())},
                         {QStringLiteral("kind"), kind},
                         {QStringLiteral("teamID"), teamID},
                         {QStringLiteral("createdAt"), now.toString(Qt::ISODateWithMs)},
                         {QStringLiteral("expiresAt"), now.addDays(30).toString(Qt::ISODateWithMs)}};
        if (noteID)
            item.insert(QStringLiteral("noteID"), *noteID);
        // Items are appended, so each inbox is stored oldest first; inboxReply walks it backwards
        // to give the newest first.
        m_inboxes[member].append(item);
    }
}

// Pages of 50, newest first; the cursor is the number of items already given, as text.
std::optional<QByteArray> TestAccountService::inboxReply(const ReceivedRequest &request, const QUuid &accountID,
                                                         const QByteArray &route)
{
    // A reference, because the POST branch marks the stored items in place. An account without an
    // inbox gets an empty one here.
    QList<QJsonObject> &items = m_inboxes[accountID];
    const auto has = [](const QJsonObject &item, const char *key) { return item.contains(QLatin1StringView(key)); };
    if (route == "inbox/unread-count" && request.method == "GET") {
        const qint64 count = std::count_if(items.cbegin(), items.cend(), [&](const QJsonObject &item) {
            return !has(item, "readAt") && !has(item, "dismissedAt");
        });
        return told({{QStringLiteral("count"), count}});
    }
    if (route != "inbox")
        return std::nullopt;
    if (request.method == "GET") {
        // Without a "?" indexOf gives -1 and the whole target is parsed as a query; it then holds
        // no scope or cursor, so the defaults below apply.
        const QUrlQuery query(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        const QString scope = query.queryItemValue(QStringLiteral("scope"));
        QList<QJsonObject> shown;
        for (auto it = items.crbegin(); it != items.crend(); ++it) {
            const bool dismissed = has(*it, "dismissedAt");
            // Scope "dismissed" shows only dismissed items and "unread" only those neither read
            // nor dismissed. Any other scope, or none, shows everything not dismissed, read or
            // not.
            if ((scope == u"dismissed") == dismissed && (scope != u"unread" || !has(*it, "readAt")))
                shown.append(*it);
        }
        // A missing cursor converts to 0, the start of the list.
        const qsizetype from = query.queryItemValue(QStringLiteral("cursor")).toLongLong();
        QJsonArray page;
        for (qsizetype i = from; i < shown.size() && page.size() < inboxPageSize; ++i)
            page.append(shown[i]);
        QJsonObject reply{{QStringLiteral("items"), page}};
        // The cursor counts within the filtered list. With 60 shown items and pages of 50, the
        // first answer carries "50" and the second gives 10 items and no cursor.
        if (from + page.size() < shown.size())
            reply.insert(QStringLiteral("nextCursor"), QString::number(from + page.size()));
        return told(reply);
    }
    if (request.method != "POST")
        return std::nullopt;
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString action = body.value(QStringLiteral("action")).toString();
    const QJsonArray ids = body.value(QStringLiteral("ids")).toArray();
    qint64 updated = 0;
    for (QJsonObject &item : items) {
        if (!ids.contains(item.value(QStringLiteral("id"))))
            continue;
        // Read and unread work on readAt, the other actions on dismissedAt. Only read and dismiss
        // set a mark, so an action that is none of read, unread and dismiss takes the dismissal
        // back.
        const char *key = action == u"read" || action == u"unread" ? "readAt" : "dismissedAt";
        const bool set = action == u"read" || action == u"dismiss";
        // An item already in the wanted state keeps its first time stamp and is not counted, so
        // repeating a request answers 0.
        if (has(item, key) == set)
            continue;
        if (set)
            item.insert(QLatin1StringView(key), stamp());
        else
            item.remove(QLatin1StringView(key));
        ++updated;
    }
    return told({{QStringLiteral("updated"), updated}});
}

} // namespace quenmar::testing
