// The account's preferences and notes, kept in memory.
#include "ServiceReplies.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

namespace quenmar::testing {

namespace {

using ServiceReplies::refusal;
using ServiceReplies::reply;
using ServiceReplies::stamp;

// Serves an account's preferences, instructions and notes out of its Library. Writes that carry an
// expectedRevision are compared with the stored revision first, and a mismatch gets 409 before
// anything changes. Notes leave in three shapes: whole, as a list summary, or as an entry among
// the removed ones. Lists are either walked by cursor or, for a search, cut into numbered pages.
// Replies sent through told can be altered once by tamper, after the store has changed.
QJsonObject document(const QString &id, const TestAccountService::StoredNote &note)
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("revision"), note.revision},
                       {QStringLiteral("value"), note.value},
                       {QStringLiteral("createdAt"), note.createdAt},
                       {QStringLiteral("updatedAt"), note.updatedAt}};
    if (!note.readable.isEmpty())
        object.insert(QStringLiteral("readable"), note.readable);
    if (note.pinned)
        object.insert(QStringLiteral("pinned"), true);
    if (note.expiresAt)
        object.insert(QStringLiteral("expiresAt"), *note.expiresAt);
    if (note.deletedAt)
        object.insert(QStringLiteral("deletedAt"), *note.deletedAt);
    return object;
}

// Carries the title, cut to 200 characters, but none of the note's content.
QJsonObject removed(const QString &id, const TestAccountService::StoredNote &note)
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("revision"), note.revision},
                       {QStringLiteral("title"), note.value.value(QStringLiteral("title")).toString().left(200)},
                       {QStringLiteral("deletedAt"), note.deletedAt.value_or(QString())}};
    if (note.expiresAt)
        object.insert(QStringLiteral("expiresAt"), *note.expiresAt);
    return object;
}

// The preview is the first 240 characters of personalNotes; a field the note lacks comes out as an
// empty string.
QJsonObject summary(const QString &id, const TestAccountService::StoredNote &note)
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("revision"), note.revision},
                       {QStringLiteral("title"), note.value.value(QStringLiteral("title")).toString()},
                       {QStringLiteral("preview"), note.value.value(QStringLiteral("personalNotes")).toString().left(240)},
                       {QStringLiteral("source"), note.value.value(QStringLiteral("source")).toString()},
                       {QStringLiteral("updatedAt"), note.updatedAt}};
    if (note.pinned)
        object.insert(QStringLiteral("pinned"), true);
    return object;
}

// The kind must be equal, while the text may stand in any of three fields, in either case. An
// empty text is contained in every string, so it matches each note of the kind.
bool matches(const TestAccountService::StoredNote &note, const QString &kind, const QString &query)
{
    if (note.value.value(QStringLiteral("captureKind")).toString() != kind)
        return false;
    for (const char *key : {"title", "personalNotes", "finalText"}) {
        if (note.value.value(QLatin1StringView(key)).toString().contains(query, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

// One page of the saved or the removed notes, walked by id from the query's cursor.
QJsonObject TestAccountService::walk(const Library &library, const QUrlQuery &query, bool removedOnes,
                                     qsizetype pageSize)
{
    const QString cursor = query.queryItemValue(QStringLiteral("cursor"));
    QJsonArray items;
    // upperBound starts strictly after the cursor, so the last note of the previous page is not
    // repeated, and the walk goes on even if that note has since been erased.
    auto it = cursor.isEmpty() ? library.notes.cbegin() : library.notes.upperBound(cursor);
    for (; it != library.notes.cend() && items.size() < pageSize; ++it) {
        if (it->deletedAt.has_value() == removedOnes)
            items.append(removedOnes ? removed(it.key(), *it) : summary(it.key(), *it));
    }
    // Passes over trailing notes of the other sort, so a cursor is given only when another item
    // really follows. With a page size of 2, saved a and b and removed c, the saved walk stops at
    // c, runs to the end and gives no cursor.
    while (it != library.notes.cend() && it->deletedAt.has_value() != removedOnes)
        ++it;
    QJsonObject page{{QStringLiteral("items"), items}};
    if (it != library.notes.cend() && !items.isEmpty())
        page.insert(QStringLiteral("nextCursor"), items.last().toObject().value(QStringLiteral("id")));
    return page;
}

// The id must name a stored note, since operator[] would insert an empty one otherwise. The higher
// revision makes a write that still expects the earlier one get 409.
void TestAccountService::removeNote(const QUuid &accountID, const QUuid &id)
{
    StoredNote &note = m_libraries[accountID].notes[id.toString(QUuid::WithoutBraces)];
    note.revision += 1;
    note.deletedAt = stamp();
    note.updatedAt = *note.deletedAt;
}

QByteArray TestAccountService::told(QJsonObject object)
{
    if (tamper) {
        // Taken out and cleared before the call, so it works for one reply only and may itself set
        // a new tamper for a later one.
        const auto lie = std::move(tamper);
        tamper = nullptr;
        lie(object);
    }
    return reply(200, object);
}

// Returns nullopt for a route or method it does not handle.
std::optional<QByteArray> TestAccountService::libraryReply(const ReceivedRequest &request, const QUuid &accountID,
                                                           const QByteArray &route)
{
    // An account's first request creates its library here, with revisions at 0.
    Library &library = m_libraries[accountID];
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // A missing or non-integer revision reads as -1, which no revision counted up from 0 equals,
    // so such a write is refused.
    const qint64 expected = body.value(QStringLiteral("expectedRevision")).toInteger(-1);

    if (route == "preferences") {
        if (request.method == "GET") {
            // The defaults are stored without raising the revision, so a new account's first PUT
            // must expect 0.
            if (library.preferences.isEmpty()) // a new account's defaults
                library.preferences = QJsonObject{{QStringLiteral("dictionary"), QJsonArray()},
                                                  {QStringLiteral("snippets"), QJsonArray()},
                                                  {QStringLiteral("defaultStyle"), QStringLiteral("natural")},
                                                  {QStringLiteral("appStyles"), QJsonArray()},
                                                  {QStringLiteral("languageHints"), QJsonArray()},
                                                  {QStringLiteral("silenceTimeoutSeconds"), 2}};
            return told({{QStringLiteral("revision"), library.preferencesRevision},
                         {QStringLiteral("value"), library.preferences}});
        }
        if (request.method == "PUT") {
            if (expected != library.preferencesRevision)
                return refusal(409, "revision-conflict");
            m_writes.append({route, accountID, expected});
            library.preferencesRevision += 1;
            library.preferences = body.value(QStringLiteral("value")).toObject();
            return told({{QStringLiteral("revision"), library.preferencesRevision},
                         {QStringLiteral("value"), library.preferences}});
        }
        return std::nullopt;
    }

    if (route == "instructions") {
        if (request.method == "PUT") {
            if (expected != library.instructionsRevision)
                return refusal(409, "revision-conflict");
            library.instructionsRevision += 1;
            library.instructions = body.value(QStringLiteral("value")).toObject();
        } else if (request.method != "GET") {
            return std::nullopt;
        }
        // GET and an accepted PUT share this reply; a PUT expecting 0 is answered with revision 1.
        return told({{QStringLiteral("revision"), library.instructionsRevision},
                     {QStringLiteral("value"), library.instructions}});
    }

    if (route == "notes" && request.method == "GET") {
        // Without a '?' indexOf gives -1, so the whole target is parsed as the query.
        const QUrlQuery query(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        QJsonArray items;
        // A kind makes this a search with numbered pages; without one the notes are walked by
        // cursor.
        if (query.hasQueryItem(QStringLiteral("kind"))) {
            const qint64 page = query.queryItemValue(QStringLiteral("page")).toLongLong();
            const QString text = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            qint64 total = 0;
            for (auto it = library.notes.cbegin(); it != library.notes.cend(); ++it) {
                if (!matches(*it, query.queryItemValue(QStringLiteral("kind")), text))
                    continue;
                // Pages count from 0 and hold ten. Counting goes on past the page to get the full
                // total: of 23 matches, page 2 lists the last three and total is 23.
                if (total >= page * 10 && total < page * 10 + 10)
                    items.append(summary(it.key(), *it));
                ++total;
            }
            return told({{QStringLiteral("items"), items},
                         {QStringLiteral("page"), page},
                         {QStringLiteral("total"), total}});
        }
        return told(walk(library, query, false, notesPageSize));
    }

    if (route == "note-retention/removed" && request.method == "GET")
        return told(walk(library, QUrlQuery(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1))),
                         true, 50));

    if (!route.startsWith("notes/"))
        return std::nullopt;
    // "notes/abc/erase" gives the id abc and the rest "erase"; for "notes/abc" value(1) is empty,
    // which means the note itself.
    QList<QByteArray> parts = route.mid(6).split('/');
    const QString id = QString::fromLatin1(parts.value(0));
    const QByteArray rest = parts.value(1);
    const auto found = library.notes.find(id);

    if (rest.isEmpty() && request.method == "GET") {
        if (found == library.notes.end())
            return refusal(404, "not-found");
        return told(document(id, *found));
    }
    if (rest.isEmpty() && request.method == "PUT") {
        // A note not yet stored counts as revision 0, so a PUT expecting 0 creates it at revision
        // 1.
        const qint64 stored = found == library.notes.end() ? 0 : found->revision;
        if (expected != stored)
            return refusal(409, "revision-conflict");
        m_writes.append({route, accountID, expected});
        // Only the value, revision and times change; pin, readable and expiry stay as they were.
        StoredNote &note = library.notes[id];
        if (note.createdAt.isEmpty())
            note.createdAt = stamp();
        note.updatedAt = stamp();
        note.revision = stored + 1;
        note.value = body.value(QStringLiteral("value")).toObject();
        return told(document(id, note));
    }
    // Everything below dereferences found. PUT comes earlier because it may create the note.
    if (found == library.notes.end())
        return refusal(404, "not-found");
    if (rest.isEmpty() && request.method == "DELETE") {
        if (expected != found->revision)
            return refusal(409, "revision-conflict");
        // The entry goes at once, unlike with removeNote, so a later PUT to this id must expect 0.
        library.notes.erase(found);
        return reply(200, {});
    }
    if (rest == "retention" && request.method == "POST") {
        if (expected != found->revision)
            return refusal(409, "revision-conflict");
        const QJsonValue days = body.value(QStringLiteral("days"));
        // An explicit null clears the expiry. An absent days is undefined rather than null, reads
        // as 0 and is refused.
        if (!days.isNull() && days.toInteger() != 7 && days.toInteger() != 30 && days.toInteger() != 90)
            return refusal(400, "invalid-retention");
        m_writes.append({route, accountID, expected});
        found->revision += 1;
        found->updatedAt = stamp();
        found->expiresAt = days.isNull() ? std::nullopt
                                         : std::optional<QString>(QDateTime::currentDateTimeUtc()
                                                                      .addDays(days.toInteger())
                                                                      .toString(Qt::ISODateWithMs));
        return told(document(id, *found));
    }
    if (rest == "erase" && request.method == "POST") {
        if (expected != found->revision)
            return refusal(409, "revision-conflict");
        m_writes.append({route, accountID, expected});
        // Worked out before the erase, which invalidates found.
        const qint64 revision = found->revision + 1;
        library.notes.erase(found);
        return told({{QStringLiteral("id"), id}, {QStringLiteral("erased"), true}, {QStringLiteral("revision"), revision}});
    }
    if (rest == "pinned" && request.method == "PUT") {
        // Pinning neither checks nor raises the revision, so a revision the client holds stays
        // good.
        found->pinned = body.value(QStringLiteral("pinned")).toBool();
        return reply(200, {});
    }
    if (rest == "readable" && request.method == "PUT") {
        if (expected != found->revision)
            return refusal(409, "revision-conflict");
        // The revision is checked but kept, so the next write may expect the same one.
        found->readable = body.value(QStringLiteral("readable")).toObject();
        return told({{QStringLiteral("id"), id}, {QStringLiteral("revision"), found->revision}});
    }
    return std::nullopt;
}

} // namespace quenmar::testing
