// The preference and note calls of the account client.
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncValidation.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Measured on the whole encoded body, so keys, quotes and escapes count as well as the paragraphs
// themselves.
constexpr qsizetype maximumReadableBytes = 2'000'000;

// `rest` is appended as it stands and has to bring its own slash, as "/pinned" does. QUuid's
// default text form has braces, which are left out of the path.
QString notePath(const QUuid &id, QStringView rest = {})
{
    return u"notes/"_s + id.toString(QUuid::WithoutBraces) + rest;
}

// {"expectedRevision": n, <key>: value}, keys in code-point order.
template<typename T>
QByteArray revisedWrite(qint64 expectedRevision, QLatin1StringView key, const T &value)
{
    // The writer is given the keys in the order wanted in the body, so `key` has to sort after
    // "expectedRevision"; both keys used below, "value" and "readable", do.
    QByteArray out;
    Json::Writer w(out);
    w.beginObject();
    w.key("expectedRevision"_L1);
    w.integer(expectedRevision);
    w.key(key);
    JsonCodec<T>::write(w, value);
    w.endObject();
    return out;
}

// The corrected paragraphs' reply: which note and which revision they were stored under.
struct Saved
{
    QUuid id;
    qint64 revision = 0;

    static Saved readJson(const Json::Value &value)
    {
        const Json::ObjectReader reader(value);
        return {reader.required<QUuid>("id"_L1), reader.required<qint64>("revision"_L1)};
    }
};

} // namespace

// The token and stop token are taken by value so that they live in the coroutine's frame across
// the wait. The reply is validated before the caller sees it, so a malformed document ends in an
// exception.
QCoro::Task<SyncPreferenceDocument> SyncClient::preferences(QString token, std::stop_token stop)
{
    const SyncClient self = *this; // the caller's client may go while this call waits
    SyncPreferenceDocument document = co_await self.decoded<SyncPreferenceDocument>(
        u"preferences"_s, u"GET"_s, std::nullopt, token, {}, stop);
    document.validate();
    co_return document;
}

QCoro::Task<SyncPreferenceDocument> SyncClient::savePreferences(SyncPreferences value, qint64 expectedRevision,
                                                                QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    // Both arguments are checked before the body is built, so a value that fails throws without a
    // request being made.
    value.validate();
    SyncValidation::revision(expectedRevision);
    const QByteArray body = revisedWrite(expectedRevision, "value"_L1, value);
    SyncPreferenceDocument document = co_await self.decoded<SyncPreferenceDocument>(u"preferences"_s, u"PUT"_s, body,
                                                                                    token, {}, stop);
    document.validate();
    // A write against revision 7 has to come back as revision 8 with an equal value. The throw
    // comes after the request, so the account may already hold the new value; the caller can't
    // take it as proof that nothing was stored.
    if (document.revision != expectedRevision + 1 || !(document.value == value)) {
        throw NativeIssue(u"The server did not confirm the expected preferences. Review the web copy before retrying."_s);
    }
    co_return document;
}

QCoro::Task<SyncNotePage> SyncClient::notes(std::optional<QUuid> after, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    QList<QueryItem> query;
    // Without a cursor the first page is asked for. The same cursor goes to the page's validation
    // below, which judges the reply against what was asked.
    if (after)
        query.append({u"cursor"_s, after->toString(QUuid::WithoutBraces)});
    SyncNotePage page = co_await self.decoded<SyncNotePage>(u"notes"_s, u"GET"_s, std::nullopt, token, query, stop);
    page.validate(after);
    co_return page;
}

QCoro::Task<std::optional<SyncNoteDocument>> SyncClient::note(QUuid id, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    std::optional<SyncNoteDocument> document;
    try {
        document = co_await self.decoded<SyncNoteDocument>(notePath(id), u"GET"_s, std::nullopt, token, {}, stop);
    } catch (const SyncHTTPFailure &failure) {
        // Only a 404 is turned into an empty result. Other statuses are rethrown unchanged, so a
        // refused or failed request is not mistaken for a missing note.
        if (failure.status() != 404)
            throw;
    }
    if (!document)
        co_return std::nullopt; // the account has no such note
    document->validate();
    // A document can be valid in itself and still belong to another note; without this comparison
    // the caller would take it for the one it asked for.
    if (document->id != id)
        throw NativeIssue(u"The server returned a different meeting. Local notes are unchanged."_s);
    co_return document;
}

QCoro::Task<SyncNoteSearchPage> SyncClient::searchNotes(CaptureMode kind, qint64 page, QString query, QString token,
                                                        std::stop_token stop)
{
    const SyncClient self = *this;
    // The limit applies to the trimmed text, in UTF-16 units, so blanks around a query don't count
    // towards the 200. A blank query is still sent, with an empty "q". Page numbers start at 0.
    const QString trimmed = Text::trimmed(query);
    if (page < 0 || page > 10'000 || trimmed.size() > 200)
        throw NativeIssue(u"Search must be 200 characters or fewer."_s);
    const QList<QueryItem> items{{u"kind"_s, rawValue(kind)}, {u"page"_s, QString::number(page)}, {u"q"_s, trimmed}};
    SyncNoteSearchPage result = co_await self.decoded<SyncNoteSearchPage>(u"notes"_s, u"GET"_s, std::nullopt, token,
                                                                          items, stop);
    result.validate(page);
    co_return result;
}

QCoro::Task<> SyncClient::deleteNote(QUuid id, qint64 expectedRevision, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    // The revision goes along so that the deletion is tied to the copy the caller last saw. The
    // body is written by hand because revisedWrite needs a second key and value.
    SyncValidation::revision(expectedRevision);
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("expectedRevision"_L1);
    w.integer(expectedRevision);
    w.endObject();
    SyncRequest prepared = self.request(notePath(id), u"DELETE"_s, body, token);
    co_await self.m_transport->send(std::move(prepared), stop); // any successful reply will do
}

// Unlike the other writes here, a pin names no expected revision: the body is just {"pinned":
// true} or false. The reply is not decoded, so success means only that the transport did not
// throw.
QCoro::Task<> SyncClient::setNotePinned(QUuid id, bool pinned, QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    QByteArray body;
    Json::Writer w(body);
    w.beginObject();
    w.key("pinned"_L1);
    w.boolean(pinned);
    w.endObject();
    SyncRequest prepared = self.request(notePath(id, u"/pinned"), u"PUT"_s, body, token);
    co_await self.m_transport->send(std::move(prepared), stop);
}

QCoro::Task<SyncNoteDocument> SyncClient::saveNote(QUuid id, SyncNoteContent value, qint64 expectedRevision,
                                                   QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    value.validate();
    SyncValidation::revision(expectedRevision);
    const QByteArray body = revisedWrite(expectedRevision, "value"_L1, value);
    SyncNoteDocument document = co_await self.decoded<SyncNoteDocument>(notePath(id), u"PUT"_s, body, token, {}, stop);
    document.validate();
    // All four conditions have to hold before the save counts as confirmed. An equal value at the
    // right revision is still refused if the document comes back marked as deleted, since the note
    // would not be live in the account.
    if (document.id != id || document.revision != expectedRevision + 1 || !(document.value == value)
        || document.deletedAt) {
        throw NativeIssue(u"The server did not confirm the expected meeting. Review the web copy before retrying."_s);
    }
    co_return document;
}

QCoro::Task<> SyncClient::saveNoteReadable(QUuid id, qint64 expectedRevision, QMap<QString, QString> readable,
                                           QString token, std::stop_token stop)
{
    const SyncClient self = *this;
    SyncValidation::revision(expectedRevision);
    const QByteArray body = revisedWrite(expectedRevision, "readable"_L1, readable);
    // The size is known only after encoding, and the check comes before the request, so an
    // oversized body is not sent.
    if (body.size() > maximumReadableBytes)
        throw NativeIssue(u"The corrected paragraphs are too large to save to the account."_s);
    const Saved saved = co_await self.decoded<Saved>(notePath(id, u"/readable"), u"PUT"_s, body, token, {}, stop);
    // Corrected paragraphs sit beside the note: its revision does not move.
    if (saved.id != id || saved.revision != expectedRevision)
        throw NativeIssue(u"The server did not confirm the corrected paragraphs."_s);
}

} // namespace quenmar
