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
    return object;
}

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

QByteArray TestAccountService::told(QJsonObject object)
{
    if (tamper) {
        const auto lie = std::move(tamper);
        tamper = nullptr;
        lie(object);
    }
    return reply(200, object);
}

std::optional<QByteArray> TestAccountService::libraryReply(const ReceivedRequest &request, const QUuid &accountID,
                                                           const QByteArray &route)
{
    Library &library = m_libraries[accountID];
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const qint64 expected = body.value(QStringLiteral("expectedRevision")).toInteger(-1);

    if (route == "preferences") {
        if (request.method == "GET") {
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
        return told({{QStringLiteral("revision"), library.instructionsRevision},
                     {QStringLiteral("value"), library.instructions}});
    }

    if (route == "notes" && request.method == "GET") {
        const QUrlQuery query(QString::fromLatin1(request.target.mid(request.target.indexOf('?') + 1)));
        QJsonArray items;
        if (query.hasQueryItem(QStringLiteral("kind"))) {
            const qint64 page = query.queryItemValue(QStringLiteral("page")).toLongLong();
            const QString text = query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
            qint64 total = 0;
            for (auto it = library.notes.cbegin(); it != library.notes.cend(); ++it) {
                if (!matches(*it, query.queryItemValue(QStringLiteral("kind")), text))
                    continue;
                if (total >= page * 10 && total < page * 10 + 10)
                    items.append(summary(it.key(), *it));
                ++total;
            }
            return told({{QStringLiteral("items"), items},
                         {QStringLiteral("page"), page},
                         {QStringLiteral("total"), total}});
        }
        const QString cursor = query.queryItemValue(QStringLiteral("cursor"));
        auto it = cursor.isEmpty() ? library.notes.cbegin() : library.notes.upperBound(cursor);
        for (; it != library.notes.cend() && items.size() < 50; ++it)
            items.append(summary(it.key(), *it));
        QJsonObject page{{QStringLiteral("items"), items}};
        if (it != library.notes.cend())
            page.insert(QStringLiteral("nextCursor"), items.last().toObject().value(QStringLiteral("id")));
        return told(page);
    }

    if (!route.startsWith("notes/"))
        return std::nullopt;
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
        const qint64 stored = found == library.notes.end() ? 0 : found->revision;
        if (expected != stored)
            return refusal(409, "revision-conflict");
        StoredNote &note = library.notes[id];
        if (note.createdAt.isEmpty())
            note.createdAt = stamp();
        note.updatedAt = stamp();
        note.revision = stored + 1;
        note.value = body.value(QStringLiteral("value")).toObject();
        return told(document(id, note));
    }
    if (found == library.notes.end())
        return refusal(404, "not-found");
    if (rest.isEmpty() && request.method == "DELETE") {
        if (expected != found->revision)
            return refusal(409, "revision-conflict");
        library.notes.erase(found);
        return reply(200, {});
    }
    if (rest == "pinned" && request.method == "PUT") {
        found->pinned = body.value(QStringLiteral("pinned")).toBool();
        return reply(200, {});
    }
    if (rest == "readable" && request.method == "PUT") {
        if (expected != found->revision)
            return refusal(409, "revision-conflict");
        found->readable = body.value(QStringLiteral("readable")).toObject();
        return told({{QStringLiteral("id"), id}, {QStringLiteral("revision"), found->revision}});
    }
    return std::nullopt;
}

} // namespace quenmar::testing
