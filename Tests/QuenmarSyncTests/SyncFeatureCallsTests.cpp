/*
 * Checks the account feature calls of SyncClient and the rules their replies must pass, from
 * activity figures and push registration to invitations and writing instructions. Most tests queue
 * a reply on a recording transport, run the call to its end, compare the failure sentence and then
 * read the last recorded request for its path, method and body. Rules are also driven straight
 * through validate() in tables whose expected text is empty on success. Where the client must
 * refuse by itself, the test looks at the number of sent requests, so the order of calls within a
 * test matters. Two tests use a test account service over HTTP instead, for query encoding and
 * per-account data.
 */
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/BuildInfo.h"
#include "SyncCallTesting.h"

#include <QCryptographicHash>
#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString token(40, u't');
const QString window = u"The activity response has an invalid calendar window."_s;
const QString daysSentence = u"The activity days are missing or out of order."_s;
const QString counts = u"The activity counts are invalid."_s;
const QString zoneSentence = u"Choose a supported device time zone."_s;

// Figures for `zone` generated at `generatedAt`, whose local day is `lastDay`.
QJsonObject figures(const QString &zone, const QString &generatedAt, QDate lastDay)
{
    QJsonArray days;
    // i = 0 is 29 days before lastDay and i = 29 is lastDay itself, so the list is oldest first
    // and ends on the anchor day. For 2026-03-01 it starts at 2026-01-31.
    for (int i = 0; i < 30; ++i)
        days.append(QJsonObject{{u"date"_s, lastDay.addDays(i - 29).toString(u"yyyy-MM-dd")},
                                {u"dictations"_s, 1},
                                {u"dictatedWords"_s, 10},
                                {u"meetings"_s, 0},
                                {u"recordedSeconds"_s, 5}});
    // The totals agree with the days above: 30 days of 1 dictation and 10 words make 30 and 300.
    return {{u"timeZone"_s, zone},
            {u"generatedAt"_s, generatedAt},
            {u"totals"_s, QJsonObject{{u"dictations"_s, 30}, {u"dictatedWords"_s, 300}, {u"meetings"_s, 0},
                                      {u"meetingSeconds"_s, 0}}},
            {u"cloudRecognition"_s, QJsonObject{{u"sessions"_s, 2}, {u"audioSeconds"_s, 40}}},
            {u"last30Days"_s, days},
            {u"storage"_s, QJsonObject{{u"noteCount"_s, 3}, {u"storedBytes"_s, 900}, {u"noteLimit"_s, 1000},
                                       {u"byteLimit"_s, 1'000'000}}}};
}

QByteArray bytes(const QJsonObject &object)
{
    // QJsonObject keeps its keys sorted and Compact adds no spaces. The byte replacements in the
    // validation table depend on both, since they search for exact text such as "storedBytes":900
    // and would silently change nothing if the layout differed.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject withStorage(QJsonObject object, const char *key, const QJsonValue &value)
{
    // toObject() returns a copy, so the changed storage must be assigned back or the change is
    // lost. The outer object is taken by value, which leaves the caller's figures intact for the
    // next case.
    QJsonObject storage = object[u"storage"_s].toObject();
    storage[QLatin1StringView(key)] = value;
    object[u"storage"_s] = storage;
    return object;
}

QJsonObject withDays(QJsonObject object, const std::function<void(QJsonArray &)> &change)
{
    QJsonArray days = object[u"last30Days"_s].toArray();
    // The callback edits a copy of the array; the assignment after it puts the result into the
    // reply.
    change(days);
    object[u"last30Days"_s] = days;
    return object;
}

using FeatureCalls = RecordedCalls;

// At this instant it is still March 1 in UTC but 00:30 on March 2 one hour further east, so one
// timestamp calls for two different anchor days.
const QString lateEvening = u"2026-03-01T23:30:00Z"_s;

} // namespace

TEST(SyncInsights, ValidationTable)
{
    struct Case
    {
        const char *name;
        // The zone the caller asked for, which may differ from the zone named inside the reply.
        QString requested;
        QByteArray reply;
        QString sentence;
    };
    const QDate march1(2026, 3, 1), march2(2026, 3, 2);
    const QJsonObject utc = figures(u"UTC"_s, lateEvening, march1);
    // Etc zone names carry the reversed sign: Etc/GMT-1 is UTC+1, so the last day has to be March
    // 2.
    const QJsonObject ahead = figures(u"Etc/GMT-1"_s, lateEvening, march2); // one hour ahead of UTC
    // Breaks two rules in one reply: the first two days change places and noteLimit becomes 0. The
    // table expects the sentence about the days, which fixes that their order is checked before
    // the counts.
    QJsonObject swappedAndWrong = withDays(utc, [](QJsonArray &d) {
        // This must be a QJsonValue and not auto. Indexing a non-const array yields a reference
        // into it, which would follow the overwrite on the next line and leave the same day twice.
        const QJsonValue first = d[0];
        d[0] = d[1];
        d[1] = first;
    });
    swappedAndWrong = withStorage(swappedAndWrong, "noteLimit", 0);
    // Lists of 29 and 31 days fail with the window sentence, not the order one, so the length is
    // checked first. The largest accepted count is 2^53 - 1, the last integer before doubles start
    // to skip values. A noteCount of 5000 against a noteLimit of 1000 passes, because usage above
    // the limit is a legal state. 1e400 is put in as text since no double can hold it. The
    // recordedSeconds replacement includes the closing bracket and so changes the last day alone.
    const std::vector<Case> cases{
        {"UTC", u"UTC"_s, bytes(utc), u""_s},
        {"an hour ahead anchors on the next day", u"Etc/GMT-1"_s, bytes(ahead), u""_s},
        {"an hour ahead, dated as in UTC", u"Etc/GMT-1"_s, bytes(figures(u"Etc/GMT-1"_s, lateEvening, march1)),
         daysSentence},
        {"fractional seconds", u"UTC"_s, bytes(figures(u"UTC"_s, u"2026-03-01T23:30:00.250Z"_s, march1)), u""_s},
        {"figures for another zone", u"Etc/GMT-1"_s, bytes(utc), window},
        {"29 days", u"UTC"_s, bytes(withDays(utc, [](QJsonArray &d) { d.removeFirst(); })), window},
        {"31 days", u"UTC"_s, bytes(withDays(utc, [](QJsonArray &d) { d.append(d.last()); })), window},
        {"date without a time", u"UTC"_s, bytes(figures(u"UTC"_s, u"2026-03-01"_s, march1)),
         u"The server returned an invalid timestamp."_s},
        {"newest first", u"UTC"_s, bytes(withDays(utc, [](QJsonArray &d) {
             // Reversing keeps 30 distinct, well-formed days, so the order is the one thing left
             // to fail.
             QJsonArray reversed;
             for (qsizetype i = d.size() - 1; i >= 0; --i)
                 reversed.append(d[i]);
             d = reversed;
         })),
         daysSentence},
        {"a repeated day with wrong counts too", u"UTC"_s, bytes(swappedAndWrong), daysSentence},
        {"a count of -1", u"UTC"_s, bytes(withStorage(utc, "storedBytes", -1)), counts},
        {"noteLimit 0", u"UTC"_s, bytes(withStorage(utc, "noteLimit", 0)), counts},
        {"more notes than the limit", u"UTC"_s, bytes(withStorage(utc, "noteCount", 5000)), u""_s},
        {"2^53 - 1", u"UTC"_s,
         bytes(utc).replace("\"storedBytes\":900", "\"storedBytes\":9007199254740991"), u""_s},
        {"2^53", u"UTC"_s, bytes(utc).replace("\"storedBytes\":900", "\"storedBytes\":9007199254740992"), counts},
        {"a day's count of 2^53", u"UTC"_s,
         bytes(utc).replace("\"recordedSeconds\":5}]", "\"recordedSeconds\":9007199254740992}]"), counts},
        {"1.5", u"UTC"_s, bytes(utc).replace("\"storedBytes\":900", "\"storedBytes\":1.5"), u"decoding error"_s},
        {"1e400", u"UTC"_s, bytes(utc).replace("\"storedBytes\":900", "\"storedBytes\":1e400"), u"decoding error"_s},
        {"null count", u"UTC"_s, bytes(withStorage(utc, "storedBytes", QJsonValue::Null)), u"decoding error"_s},
        {"no storage", u"UTC"_s, bytes(QJsonObject(utc)).replace("\"storage\":", "\"storage_\":"), u"decoding error"_s},
        {"truncated", u"UTC"_s, bytes(utc).chopped(3), u"decoding error"_s},
    };
    for (const Case &c : cases) {
        // Decoding and validation run in the same check, so malformed JSON and broken rules land
        // in one column of sentences. The row's name tells which case failed.
        EXPECT_EQ(issueOf([&] { decoded<SyncInsights>(c.reply).validate(c.requested); }), c.sentence) << c.name;
    }
    const SyncInsights read = decoded<SyncInsights>(bytes(utc));
    // Writing a value and reading it back must give an equal one, which catches a field that the
    // writer and the reader treat differently.
    EXPECT_EQ(decoded<SyncInsights>(Json::write(read)), read);
}

TEST_F(FeatureCalls, InsightsRefuseUnknownZonesBeforeSending)
{
    // The refused zones are an empty name, an unknown region, a name of 65 characters (7 for
    // "Europe/" plus 58) and a plain offset. The offset form is refused although Etc/GMT+5, a
    // named zone, is known further down.
    for (const QString &zone : QStringList{QString(), u"Mars/Olympus"_s, u"Europe/"_s + QString(58, u'x'), u"GMT+05:00"_s}) {
        EXPECT_EQ(issueOfCall(client.insights(zone, token, {})), zoneSentence) << zone.toStdString();
    }
    // Nothing has been recorded, so the zone is checked before the transport is used.
    EXPECT_TRUE(transport->sent.isEmpty());
    EXPECT_TRUE(SyncInsights::knownTimeZone(u"Europe/Zurich"_s));
    EXPECT_TRUE(SyncInsights::knownTimeZone(u"Etc/GMT+5"_s));

    transport->reply(bytes(figures(u"UTC"_s, lateEvening, QDate(2026, 3, 1))));
    EXPECT_EQ(runUntilDone(client.insights(u"UTC"_s, token, {})).storage.noteLimit, 1000);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/insights"_s);
}

TEST_F(FeatureCalls, PushRegistrationChecksTokenAndTopic)
{
    const QString release = QString::fromLatin1(BuildInfo::bundleIdentifier);
    const QString preview = QString::fromLatin1(BuildInfo::previewBundleIdentifier);
    // The comparison covers order as well: the release identifier comes first, then the preview
    // one.
    EXPECT_EQ(SyncAPNsRegistration::topics(), (QStringList{release, preview}));
    const QString refused = u"This device cannot receive Quenmar alerts."_s;
    using Env = SyncAPNsRegistration::Environment;
    struct Case
    {
        QString token;
        QString topic;
        QString sentence;
    };
    // Token lengths of 64 and 400 are accepted, 63 and 401 are not. Two rows have an allowed
    // length and fail on a character instead: 63 letters plus an upper-case A make 64, and 64
    // letters plus a line feed make 65.
    for (const Case &c : std::vector<Case>{{QString(64, u'a'), release, u""_s},
                                           {QString(400, u'0'), preview, u""_s},
                                           {QString(63, u'a'), release, refused},
                                           {QString(401, u'a'), release, refused},
                                           {QString(63, u'a') + u'A', release, refused},
                                           {QString(64, u'a') + u'\n', release, refused},
                                           {QString(64, u'a'), u"com.example.other"_s, refused}}) {
        // The constructor does the checking, so building a temporary is the whole test and a
        // refused value never becomes an object.
        EXPECT_EQ(issueOf([&] { SyncAPNsRegistration(c.token, c.topic, Env::sandbox); }), c.sentence)
            << c.token.size();
    }

    const SyncAPNsRegistration registration(QString(64, u'f'), release, Env::production);
    // QUuid stores the value and not its spelling, so an id given in upper case must go out in
    // lower case, as the expected body shows.
    const QUuid device = QUuid::fromString(u"ABCDEF00-0000-4000-8000-000000000001"_s);
    // The expiry here is not a timestamp, yet it comes back unchanged: this call does not refuse
    // it.
    transport->reply(u"{\"id\":\"abcdef00-0000-4000-8000-000000000001\",\"expiresAt\":\"later\"}"_s.toUtf8());
    EXPECT_EQ(runUntilDone(client.subscribeMobilePush(device, std::nullopt, registration, token, {})).expiresAt,
              u"later"_s);
    // Compares exact bytes. Keys are sorted, and a missing previous id is written as null instead
    // of being left out.
    EXPECT_EQ(*transport->sent.last().body,
              "{\"action\":\"subscribe\",\"id\":\"abcdef00-0000-4000-8000-000000000001\",\"previousID\":null,"
              "\"subscription\":{\"environment\":\"production\",\"platform\":\"ios\",\"token\":\"" +
                  QByteArray(64, 'f') + "\",\"topic\":\"" + release.toLatin1() + "\",\"transport\":\"apns\"}}");
    EXPECT_EQ(transport->sent.last().method, u"POST"_s);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/mobile-push"_s);

    // An empty object does not confirm a subscription. For unsubscribing, further down, the
    // meaning is turned round: the empty object is the success, and a reply that still carries the
    // id is the failure.
    transport->reply("{}");
    EXPECT_EQ(issueOfCall(client.subscribeMobilePush(device, id(9), registration, token, {})),
              u"The alert registration was not confirmed. Refresh before trying again."_s);
    EXPECT_TRUE(transport->sent.last().body->contains("\"previousID\":\"00000000-0000-4000-8000-000000000009\""));
    transport->reply("{}");
    EXPECT_EQ(issueOfCall(client.unsubscribeMobilePush(device, token, {})), u""_s);
    EXPECT_EQ(*transport->sent.last().body, "{\"action\":\"unsubscribe\",\"id\":\"abcdef00-0000-4000-8000-000000000001\"}");
    transport->reply("{\"id\":\"abcdef00-0000-4000-8000-000000000001\"}");
    EXPECT_EQ(issueOfCall(client.unsubscribeMobilePush(device, token, {})),
              u"The alert registration could not be removed."_s);

    transport->reply("{\"apns\":{\"enabled\":true}}");
    EXPECT_TRUE(runUntilDone(client.mobilePushConfig(token, {})).apnsEnabled);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/mobile-push/config"_s);
    // The flag must sit inside "apns"; the same flag at the top level is treated as an invalid
    // response, not as disabled.
    transport->reply("{\"enabled\":true}");
    EXPECT_EQ(issueOfCall(client.mobilePushConfig(token, {})),
              u"The account server returned an invalid response. Local changes have been kept."_s);
    // A null id is a valid answer here and reads as the default status.
    transport->reply("{\"id\":null}");
    EXPECT_EQ(runUntilDone(client.mobilePushStatus(token, {})), SyncMobilePushStatus{});
}

// Over HTTP: the zone reaches the service as written, "+" included.
TEST(FeatureService, InsightsZoneArrivesWhole)
{
    // Proxy settings in the environment could send the requests elsewhere, so they are cleared
    // before the client is built.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    TestAccountService service;
    // ASSERT leaves the test at once; without a listening service the calls below would have
    // nothing to answer them.
    ASSERT_TRUE(service.listen());
    const QString session = service.issueToken(service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id);
    // Etc/GMT+5 is five hours behind UTC: 23:30 UTC is still the same day there.
    service.script("/api/v1/quenmar/insights",
                   ScriptedReply::status(200, bytes(figures(u"Etc/GMT+5"_s, lateEvening, QDate(2026, 3, 1)))));
    SyncClient client(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                      SyncClient::Client::desktop, std::nullopt);
    const SyncInsights read = runUntilDone(client.insights(u"Etc/GMT+5"_s, session, {}), std::chrono::seconds(10));
    EXPECT_EQ(read.timeZone, u"Etc/GMT+5"_s);
    const QByteArray target = service.requests().last().target;
    QByteArray query = target.mid(target.indexOf('?') + 1);
    // The slash must become %2F and the plus %2B. A bare plus would be read as a space by form
    // decoding, and the service would look for a zone called "Etc/GMT 5".
    EXPECT_EQ(query, "tz=Etc%2FGMT%2B5");
    // This has to come before percent decoding. Done afterwards, it would also turn the plus that
    // came from %2B into a space.
    query.replace('+', ' '); // read form-style, as a web service does
    // mid(3) drops "tz=" and leaves the encoded value.
    EXPECT_EQ(QByteArray::fromPercentEncoding(query.mid(3)), "Etc/GMT+5");
}

namespace {

// Builds the reply to a retention change. The expiry is the part that the chosen days must agree
// with: absent when the note is kept until deleted, present when a number of days was set.
SyncNoteDocument retained(const QUuid &noteID, qint64 revision, std::optional<QString> expiresAt)
{
    SyncNoteDocument document{noteID, revision, meetingNote(), u"2026-01-12T10:00:00Z"_s, u"2026-01-12T10:00:00Z"_s,
                              {}, std::move(expiresAt), {}, {}};
    return document;
}

SyncRemovedNote removed(int n)
{
    // The number goes into both the id and the title, so items built from different numbers are
    // distinct, as the check for repeated ids requires.
    return {id(n), 2, u"Removed %1"_s.arg(n), u"2026-01-12T10:00:00Z"_s, std::nullopt};
}

QList<SyncRemovedNote> removedItems(int count)
{
    // The page tests count on the last of count items having id(count): with two items, id(2) is
    // the cursor that passes.
    return numbered(count, removed);
}

} // namespace

TEST_F(FeatureCalls, RetentionRefusalsAndBodies)
{
    const QString daysSentence7 = u"Choose 7, 30 or 90 days, or keep until deleted."_s;
    // Zero is refused like other unlisted numbers; keeping a note until it is deleted is expressed
    // by std::nullopt, not by 0.
    for (const qint64 days : {0, 1, 14, 365, -7})
        EXPECT_EQ(issueOfCall(client.setNoteRetention(id(1), 3, days, token, {})), daysSentence7) << days;
    // Both values lie just outside the accepted range. The upper one is 2^53 - 1; one step
    // further, the revision that a confirmed change would carry, is 2^53, where doubles no longer
    // tell neighbouring integers apart.
    for (const qint64 revision : {qint64(-1), qint64(9007199254740991)}) {
        EXPECT_EQ(issueOfCall(client.setNoteRetention(id(1), revision, 7, token, {})),
                  u"The server returned an invalid revision."_s);
        EXPECT_EQ(issueOfCall(client.eraseNote(id(1), revision, token, {})), u"The server returned an invalid revision."_s);
    }
    // None of the refused calls above reached the transport, for retention or for erasure.
    EXPECT_TRUE(transport->sent.isEmpty());

    const QString notConfirmed = u"The server did not confirm note retention. Refresh before retrying."_s;
    const QString later = u"2026-02-12T10:00:00Z"_s;
    SyncNoteDocument gone = retained(id(1), 4, later);
    // Same id, revision and expiry as a reply that passes, but marked deleted, so the deletion
    // mark alone must cause the refusal.
    gone.deletedAt = later;
    struct Case
    {
        std::optional<qint64> days;
        SyncNoteDocument reply;
        QString sentence;
    };
    // The request names note 1 at revision 3, so the confirming reply is note 1 at exactly
    // revision 4, not deleted, with an expiry present if and only if days were asked for. Revision
    // 3 would show no change and revision 5 more than one, and both leave the outcome unconfirmed.
    for (const Case &c : std::vector<Case>{{30, retained(id(1), 4, later), u""_s},
                                           {std::nullopt, retained(id(1), 4, std::nullopt), u""_s},
                                           {7, retained(id(1), 5, later), notConfirmed},
                                           {7, retained(id(1), 3, later), notConfirmed},
                                           {std::nullopt, retained(id(1), 4, later), notConfirmed},
                                           {30, retained(id(1), 4, std::nullopt), notConfirmed},
                                           {30, gone, notConfirmed},
                                           {30, retained(id(2), 4, later), notConfirmed}}) {
        transport->reply(Json::write(c.reply));
        EXPECT_EQ(issueOfCall(client.setNoteRetention(id(1), 3, c.days, token, {})), c.sentence);
        // A retention without days must be sent as an explicit null, since leaving the key out
        // would not say that the limit is to be removed.
        const QByteArray expected = c.days ? "{\"days\":" + QByteArray::number(*c.days) + ",\"expectedRevision\":3}"
                                           : QByteArray("{\"days\":null,\"expectedRevision\":3}");
        EXPECT_EQ(*transport->sent.last().body, expected);
    }
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/notes/00000000-0000-4000-8000-000000000001/retention"_s);

    const QString eraseSentence = u"The server did not confirm cloud erasure. Refresh before retrying."_s;
    const auto erase = [&](const char *reply) {
        transport->reply(reply);
        return issueOfCall(client.eraseNote(id(1), 3, token, {}));
    };
    // Erasure is looser than retention about the revision: 8 confirms a request made at 3, while
    // an unchanged 3 does not. The id must still match and the flag must be true.
    EXPECT_EQ(erase("{\"id\":\"00000000-0000-4000-8000-000000000001\",\"revision\":8,\"erased\":true}"), u""_s);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/notes/00000000-0000-4000-8000-000000000001/erase"_s);
    EXPECT_EQ(*transport->sent.last().body, "{\"expectedRevision\":3}");
    EXPECT_EQ(erase("{\"id\":\"00000000-0000-4000-8000-000000000001\",\"revision\":8,\"erased\":false}"), eraseSentence);
    EXPECT_EQ(erase("{\"id\":\"00000000-0000-4000-8000-000000000001\",\"revision\":3,\"erased\":true}"), eraseSentence);
    EXPECT_EQ(erase("{\"id\":\"00000000-0000-4000-8000-000000000002\",\"revision\":4,\"erased\":true}"), eraseSentence);
    // A revision of 2^53 gets the revision sentence although id and flag are right, so the range
    // has its own check. A reply without any revision is an invalid response instead.
    EXPECT_EQ(erase("{\"id\":\"00000000-0000-4000-8000-000000000001\",\"revision\":9007199254740992,\"erased\":true}"),
              u"The server returned an invalid revision."_s);
    EXPECT_EQ(erase("{\"id\":\"00000000-0000-4000-8000-000000000001\",\"erased\":true}"),
              u"The account server returned an invalid response. Local changes have been kept."_s);
}

TEST_F(FeatureCalls, RemovedPages)
{
    transport->reply("{\"items\":[]}");
    runUntilDone(client.removedNotes(std::nullopt, token, {}));
    // Without a cursor the URL has no query at all, not an empty cursor parameter.
    EXPECT_FALSE(transport->sent.last().url.hasQuery());
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/note-retention/removed"_s);
    transport->reply("{\"items\":[]}");
    runUntilDone(client.removedNotes(QUuid::fromString(u"ABCDEF00-0000-4000-8000-000000000001"_s), token, {}));
    EXPECT_EQ(transport->sent.last().url.query(), u"cursor=abcdef00-0000-4000-8000-000000000001"_s);

    const QString invalid = u"The removed notes response is invalid."_s;
    QList<SyncRemovedNote> repeated = removedItems(2);
    repeated[1].id = repeated[0].id;
    // The first item breaks the revision rule and the second the title rule. The table expects the
    // first item's sentence.
    QList<SyncRemovedNote> badFirstRevisionAndTitle = removedItems(2);
    badFirstRevisionAndTitle[0].revision = -1;
    badFirstRevisionAndTitle[1].title = QString(201, u't');
    // 200 characters is the longest title that passes, and an empty one passes too.
    QList<SyncRemovedNote> longTitles = removedItems(2);
    longTitles[0].title = QString(200, u't');
    longTitles[1].title.clear();
    QList<SyncRemovedNote> badExpiry = removedItems(1);
    // No zone at the end, so the text does not name an instant and must be refused.
    badExpiry[0].expiresAt = u"2026-01-12T10:00:00"_s;
    QList<SyncRemovedNote> fraction = removedItems(1);
    // Half a second and a zone offset together still make a valid timestamp.
    fraction[0].deletedAt = u"2026-01-12T10:00:00.5+02:00"_s;
    struct Case
    {
        const char *name;
        QList<SyncRemovedNote> items;
        std::optional<QUuid> next;
        std::optional<QUuid> after;
        QString sentence;
    };
    // The next cursor must be the id of the last item: with items 1 and 2, id(2) passes and id(1)
    // does not, and a page without items may not carry a cursor. It must also differ from the
    // cursor that was asked for, or a caller following it would fetch the same page for ever. A
    // page holds at most 50 items.
    const std::vector<Case> cases{
        {"empty last page", {}, std::nullopt, std::nullopt, u""_s},
        {"50", removedItems(50), std::nullopt, std::nullopt, u""_s},
        {"51", removedItems(51), std::nullopt, std::nullopt, invalid},
        {"repeated id", repeated, std::nullopt, std::nullopt, invalid},
        {"cursor back to the request", removedItems(2), id(2), id(2), invalid},
        {"cursor not the last item", removedItems(2), id(1), std::nullopt, invalid},
        {"cursor without items", {}, id(1), std::nullopt, invalid},
        {"cursor on the last item", removedItems(2), id(2), id(9), u""_s},
        {"first failing item wins", badFirstRevisionAndTitle, std::nullopt, std::nullopt,
         u"The server returned an invalid revision."_s},
        {"titles of 200 and empty", longTitles, std::nullopt, std::nullopt, u""_s},
        {"one item", removedItems(1), std::nullopt, std::nullopt, u""_s},
        {"expiry without a zone", badExpiry, std::nullopt, std::nullopt, u"The server returned an invalid timestamp."_s},
        {"fractional seconds", fraction, std::nullopt, std::nullopt, u""_s},
    };
    for (const Case &c : cases) {
        const SyncRemovedPage page{c.items, c.next};
        EXPECT_EQ(issueOf([&] { page.validate(c.after); }), c.sentence) << c.name;
        // The round trip runs for the invalid pages as well, so decoding must accept them and
        // leave the page rules to validate().
        EXPECT_EQ(decoded<SyncRemovedPage>(Json::write(page)), page) << c.name;
    }
    QList<SyncRemovedNote> longTitle = removedItems(1);
    longTitle[0].title = QString(201, u't');
    EXPECT_EQ(issueOf([&] { SyncRemovedPage{longTitle, std::nullopt}.validate(std::nullopt); }),
              u"The removed note title is invalid."_s);
    // A missing field is caught while decoding, before any page rule runs.
    EXPECT_EQ(issueOf([] { decoded<SyncRemovedPage>("{\"items\":[{\"id\":\"00000000-0000-4000-8000-000000000001\"}]}"); }),
              u"decoding error"_s);
}

namespace {

SyncMeetingAllowance allowanceOf(const QByteArray &json)
{
    return decoded<SyncMeetingAllowance>(json);
}

// Builds the JSON of one meeting meter. warn is inserted as it stands after resetsAt, so it must
// bring its own leading comma, as in ,"warnBelow":0. Left empty, the key is absent and the default
// threshold applies.
QByteArray meter(qint64 used, qint64 limit, const char *resetsAt = "2026-04-01T00:00:00Z", const char *warn = "")
{
    return "{\"plan\":\"pro\",\"meters\":{\"meeting\":{\"used\":" + QByteArray::number(used) + ",\"limit\":"
           + QByteArray::number(limit) + ",\"resetsAt\":\"" + resetsAt + "\"" + warn + "}}}";
}

} // namespace

TEST(MeetingAllowance, CountdownFromTheMeter)
{
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    // The same instant as the reset time in meter(). Building the expected text through resetText
    // keeps fixed date wording out of the comparisons below.
    const QString resets = UsageLimitReached::resetText(Date::fromUnixSeconds(1775001600), locale); // 2026-04-01
    // Absent or null meters mean that there is no countdown to show. Meters that are present but
    // lack the meeting entry or its limit are a decoding error.
    EXPECT_FALSE(allowanceOf("{}").countdown(locale));
    EXPECT_FALSE(allowanceOf("{\"meters\":null}").countdown(locale));
    EXPECT_EQ(issueOf([] { allowanceOf("{\"meters\":{}}"); }), u"decoding error"_s);
    EXPECT_EQ(issueOf([] { allowanceOf(meter(0, 60).replace(",\"limit\":60", "")); }), u"decoding error"_s);
    // A limit of 0, a negative use and a reset date without a time all decode, but none yields a
    // countdown.
    EXPECT_FALSE(allowanceOf(meter(0, 0)).countdown(locale));
    EXPECT_FALSE(allowanceOf(meter(-1, 60)).countdown(locale));
    EXPECT_FALSE(allowanceOf(meter(0, 60, "2026-04-01")).countdown(locale));
    EXPECT_TRUE(allowanceOf(meter(0, 60, "2026-04-01T00:00:00.000Z")).countdown(locale));

    // 3000 used of 1800 leaves 1800 - 3000 = -1200. The overrun stays in the value unclamped,
    // while the reading says that no time is left. 600 is the threshold when the meter names none.
    const MeetingCountdown over = *allowanceOf(meter(3000, 1800)).countdown(locale);
    EXPECT_EQ(over, (MeetingCountdown{-1200, 600, resets}));
    EXPECT_EQ(over.reading(0),
              (MeetingCountdown::Reading{u"No managed meeting time left this month · resets "_s + resets,
                                         MeetingCountdown::Notice::zero}));
    // An explicit 0 must survive as 0 and not be taken for a missing threshold, which would become
    // 600.
    EXPECT_EQ(allowanceOf(meter(0, 3600, "2026-04-01T00:00:00Z", ",\"warnBelow\":0")).countdown(locale)->warnBelow, 0);
    // 4200 - 600 = 3600 seconds, shown as 60 minutes.
    EXPECT_EQ(*allowanceOf(meter(600, 4200)).line(locale), u"60 min of managed meeting time left · resets "_s + resets);
    EXPECT_FALSE(allowanceOf("{}").line(locale));
}

TEST(MeetingAllowance, ReadingsAsTheMeetingRuns)
{
    // 3600 seconds left when the meeting starts, with the low notice from 600 seconds down.
    const MeetingCountdown countdown{3600, 600, u"Wed, Apr 1"_s};
    using N = MeetingCountdown::Notice;
    const auto minutes = [](int n) -> QString { return QString::number(n) + u" min of managed meeting time left · resets Wed, Apr 1"_s; };
    const QString underAMinute = u"Less than 1 min of managed meeting time left · resets Wed, Apr 1"_s;
    const QString none = u"No managed meeting time left this month · resets Wed, Apr 1"_s;
    struct Case
    {
        // Seconds the meeting has been running. Negative and NaN values count as 0, so a bad clock
        // cannot add time, and infinity counts as everything used.
        double active;
        QString line;
        N notice;
    };
    // What remains is 3600 minus the active seconds, rounded down to whole minutes. At 3001 there
    // are 599 seconds left, shown as 9 minutes; at 3540 exactly 60, shown as 1; at 3541 there are
    // 59, shown as less than 1. The low notice starts at exactly 600 left, and zero takes over at
    // 0.
    for (const Case &c : std::vector<Case>{{0, minutes(60), N::none},
                                           {-30, minutes(60), N::none},
                                           {std::numeric_limits<double>::quiet_NaN(), minutes(60), N::none},
                                           {3000, minutes(10), N::low},
                                           {3001, minutes(9), N::low},
                                           {3481, minutes(1), N::low},
                                           {3540, minutes(1), N::low},
                                           {3541, underAMinute, N::low},
                                           {3599.9, underAMinute, N::low},
                                           {3600, none, N::zero},
                                           {1e300, none, N::zero},
                                           {std::numeric_limits<double>::infinity(), none, N::zero}}) {
        EXPECT_EQ(countdown.reading(c.active), (MeetingCountdown::Reading{c.line, c.notice})) << c.active;
    }
    // A threshold of 0 switches the low notice off: even with one second left there is none.
    EXPECT_EQ(MeetingCountdown({3600, 0, u"x"_s}).reading(3599).notice, N::none);
    // The starting value is close to the smallest qint64, so taking 9e17 away in integer
    // arithmetic would overflow. The reading must still come out as zero.
    EXPECT_EQ(MeetingCountdown({std::numeric_limits<qint64>::min() + 1, 0, u"x"_s}).reading(9e17).notice, N::zero);

    // The flag passed to advance governs the stretch after that call. From 10 to 20 counts 10,
    // from 20 to 50 is held by the true given at 20, and from 50 to 55 counts 5, which makes 15.
    MeetingActiveClock clock;
    clock.advance(10, false);
    clock.advance(20, true);
    clock.advance(50, false);
    clock.advance(55, false);
    EXPECT_DOUBLE_EQ(clock.active(), 15);
    // A step back from 55 to 40 must not take time away, and NaN must not spread into the total.
    clock.advance(40, false); // backwards
    clock.advance(std::numeric_limits<double>::quiet_NaN(), false);
    EXPECT_DOUBLE_EQ(clock.active(), 15);
}

TEST_F(FeatureCalls, AllowanceCallAndTheDefaultOfOtherServers)
{
    transport->reply(meter(10, 60));
    EXPECT_EQ(runUntilDone(client.meetingAllowance(token, {})).meters->meeting.used, 10);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/usage"_s);
    EXPECT_EQ(transport->sent.last().method, u"GET"_s);
    EXPECT_FALSE(transport->sent.last().body);
}

namespace {

// Unless told otherwise, the event runs for one hour from the instant in tenOClock, which the
// candidate tests measure their offsets from.
SyncCalendarEvent event(int n, QString start = u"2026-03-01T10:00:00Z"_s, QString end = u"2026-03-01T11:00:00Z"_s)
{
    return {u"event-%1"_s.arg(n), u"Standup"_s, std::move(start), std::move(end), false};
}

// more is inserted as it stands with its leading comma, so a test can leave the key out by passing
// an empty string.
QByteArray eventsReply(const QList<SyncCalendarEvent> &events, const char *more = ",\"more\":false")
{
    QByteArray out = "{\"events\":[";
    for (qsizetype i = 0; i < events.size(); ++i)
        out += (i ? "," : "") + Json::write(events[i]);
    return out + "]" + more + "}";
}

const Date tenOClock = Date::fromUnixSeconds(1772359200); // 2026-03-01T10:00:00Z

} // namespace

TEST(CalendarEvents, ValidationTable)
{
    struct Case
    {
        const char *name;
        SyncCalendarEvent event;
        QString sentence;
    };
    const QString invalid = u"The calendar event is invalid."_s;
    const QString date = u"The calendar event date is invalid."_s;
    const QString time = u"The calendar event time is invalid."_s;
    // Starts from an event that passes, so the title is the one thing that can fail.
    const auto titled = [](QString title) {
        SyncCalendarEvent e = event(1);
        e.title = std::move(title);
        return e;
    };
    // All-day events carry plain dates. The title is empty in each of them, which is allowed.
    const auto allDay = [](QString start, QString end) { return SyncCalendarEvent{u"d"_s, u""_s, start, end, true}; };
    // Times are compared as instants, not as text: 11:00 at +01:00 is 10:00 UTC, half a second
    // before the 10:00:00.5Z start. The row with an empty id also has useless dates, and the
    // 65-character start is no time either, yet both get the general sentence, so id and lengths
    // are checked before dates. A title may hold accented letters but no control or invisible
    // joining characters. For all-day events the form of the dates is checked, not their order.
    const std::vector<Case> cases{
        {"timed", event(1), u""_s},
        {"end earlier once its offset counts", event(1, u"2026-03-01T10:00:00.5Z"_s, u"2026-03-01T11:00:00+01:00"_s), time},
        {"fractional start before end", event(1, u"2026-03-01T10:00:00.5Z"_s, u"2026-03-01T11:00:00.25Z"_s), u""_s},
        {"start equals end", event(1, u"2026-03-01T10:00:00Z"_s, u"2026-03-01T10:00:00Z"_s), time},
        {"unparsable start", event(1, u"10:00"_s), time},
        {"empty id", SyncCalendarEvent{u""_s, u"x"_s, u"a"_s, u"b"_s, true}, invalid},
        {"id of 1025", SyncCalendarEvent{QString(1025, u'i'), u"x"_s, u"2026-03-01"_s, u"2026-03-01"_s, true}, invalid},
        {"title of 500", titled(QString(500, u't')), u""_s},
        {"title of 501", titled(QString(501, u't')), invalid},
        {"title with a tab", titled(u"Stand\tup"_s), invalid},
        {"title with a zero-width joiner", titled(u"a\u200Db"_s), invalid},
        {"title with DEL", titled(u"a\u007Fb"_s), invalid},
        {"accented title", titled(u"Caf\u00E9 at noon"_s), u""_s},
        {"accented title with a line feed", titled(u"Caf\u00E9\n"_s), invalid},
        {"start of 65", event(1, QString(65, u'1')), invalid},
        {"all day, end before start", allDay(u"2026-03-02"_s, u"2026-03-01"_s), u""_s},
        {"all day, one-digit month", allDay(u"2026-3-01"_s, u"2026-03-01"_s), date},
        {"all day, trailing line feed", allDay(u"2026-03-01\n"_s, u"2026-03-01"_s), date},
    };
    for (const Case &c : cases)
        EXPECT_EQ(issueOf([&] { c.event.validate(); }), c.sentence) << c.name;
}

TEST(CalendarEvents, CandidateWindowAndIdentity)
{
    const SyncCalendarEvent standup = event(1);
    const auto at = [](double offset) { return tenOClock.addingSeconds(offset); };
    // The window opens 120 seconds before the start and closes 300 seconds after it. Both ends
    // count as inside, so the refusals begin at 121 and 301.
    EXPECT_TRUE(standup.candidate(u"owner"_s, at(-120)));
    EXPECT_FALSE(standup.candidate(u"owner"_s, at(-121)));
    EXPECT_TRUE(standup.candidate(u"owner"_s, at(300)));
    EXPECT_FALSE(standup.candidate(u"owner"_s, at(301)));
    // A meeting of two minutes is over at 120 seconds, before the 300 have passed. The end itself
    // is outside: 119 still gives a candidate, 120 does not.
    const SyncCalendarEvent shortOne = event(1, u"2026-03-01T10:00:00Z"_s, u"2026-03-01T10:02:00Z"_s);
    EXPECT_FALSE(shortOne.candidate(u"owner"_s, at(120)));
    EXPECT_TRUE(shortOne.candidate(u"owner"_s, at(119)));
    EXPECT_FALSE((SyncCalendarEvent{u"d"_s, u"x"_s, u"2026-03-01"_s, u"2026-03-02"_s, true}).candidate(u"o"_s, at(0)));

    const MeetingCandidate candidate = *standup.candidate(u"owner"_s, at(0));
    // Rebuilds the id by hand from a fixed word, the owner, the event's id, start, end and title,
    // joined by line feeds and hashed. Moving or renaming the event therefore gives a new
    // identity. The time of asking takes no part, so repeated looks at one event agree.
    const QByteArray digest = QCryptographicHash::hash(
        "calendar\nowner\nevent-1\n2026-03-01T10:00:00Z\n2026-03-01T11:00:00Z\nStandup", QCryptographicHash::Sha256);
    EXPECT_EQ(candidate.id, u"calendar:"_s + QString::fromLatin1(digest.toHex()));
    // "calendar:" has 9 characters and a SHA-256 digest in hex has 64.
    EXPECT_EQ(candidate.id.size(), 73);
    EXPECT_EQ(candidate.appName, u"Standup"_s);
    EXPECT_EQ(candidate.scheduledStart, tenOClock);
    EXPECT_NE(standup.candidate(u"other owner"_s, at(0))->id, candidate.id);
    EXPECT_EQ(standup.candidate(u"owner"_s, at(60))->id, candidate.id);

    // An empty title falls back to a fixed name, and one of 130 characters is cut to 100. A title
    // of blanks is kept, so the fallback is for empty titles and not for blank ones.
    SyncCalendarEvent untitled = standup;
    untitled.title.clear();
    EXPECT_EQ(untitled.candidate(u"owner"_s, at(0))->appName, u"Scheduled meeting"_s);
    untitled.title = QString(130, u'w');
    EXPECT_EQ(untitled.candidate(u"owner"_s, at(0))->appName, QString(100, u'w'));
    untitled.title = u"   "_s;
    EXPECT_EQ(untitled.candidate(u"owner"_s, at(0))->appName, u"   "_s);
}

TEST_F(FeatureCalls, CalendarReplies)
{
    // One more than a reply may hold; the first 250 form the largest accepted reply.
    QList<SyncCalendarEvent> many;
    for (int i = 0; i < 251; ++i)
        many.append(event(i));
    const QString response = u"The calendar response is invalid."_s;
    const auto call = [&](const QByteArray &reply) {
        transport->reply(reply);
        return issueOfCall(client.calendarEvents(token, {}));
    };
    EXPECT_EQ(call(eventsReply(many.mid(0, 250))), u""_s);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/connections/google/events"_s);
    EXPECT_EQ(call(eventsReply(many)), response);
    // Takes place on another day but repeats the id of event(1), which is enough to refuse the
    // whole reply.
    SyncCalendarEvent twin = event(1, u"2026-03-02T10:00:00Z"_s, u"2026-03-02T11:00:00Z"_s);
    EXPECT_EQ(call(eventsReply({event(1), twin})), response);
    // One bad event fails the call with that event's own sentence instead of the general one.
    EXPECT_EQ(call(eventsReply({event(1), event(2, u"x"_s)})), u"The calendar event time is invalid."_s);
    EXPECT_EQ(call(eventsReply({event(1)}, "")),
              u"The account server returned an invalid response. Local changes have been kept."_s);
    transport->reply(eventsReply({}));
    EXPECT_TRUE(runUntilDone(client.calendarEvents(token, {})).isEmpty());
}

namespace {

// Expires 30 days after it was created, and its two optional times are unset. Tests fill those in
// or move the expiry.
SyncInboxItem notification(int n)
{
    return {id(n), SyncInboxKind::noteShared, id(500), id(600), u"2026-03-01T10:00:00Z"_s, u"2026-03-31T10:00:00Z"_s,
            std::nullopt, std::nullopt};
}

QList<SyncInboxItem> notifications(int count)
{
    return numbered(count, notification);
}

} // namespace

// Over HTTP: each account reads its own connected calendar and meeting meter, as detection and the
// meeting countdown read them, and the service logs every read.
TEST(FeatureService, CalendarAndMeetingMeterOfTheSignedInAccount)
{
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    TestAccountService service;
    ASSERT_TRUE(service.listen());
    const QUuid ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id;
    const QUuid ben = service.addAccount(u"ben@example.com"_s, QString(12, u'p'), u"Ben"_s).id;
    // Hides the event() helper of the same name for this test, because the service needs raw JSON
    // and not a SyncCalendarEvent.
    const auto event = [](const char *id, const char *title, const char *start, const char *end, bool allDay) {
        return QJsonObject{{u"id"_s, QString::fromLatin1(id)}, {u"title"_s, QString::fromLatin1(title)},
                           {u"start"_s, QString::fromLatin1(start)}, {u"end"_s, QString::fromLatin1(end)},
                           {u"allDay"_s, allDay}};
    };
    // The first event has no title, so the candidate made from it must use the fallback name.
    service.calendar(ada).events = {event("standup", "", "2026-03-05T09:00:00Z", "2026-03-05T09:15:00Z", false),
                                    event("holiday", "Holiday", "2026-03-06", "2026-03-07", true)};
    service.meetingMeter(ada) = TestAccountService::MeetingMeter{600, 3600, u"2026-04-01T00:00:00Z"_s, std::nullopt};
    SyncClient client(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                      SyncClient::Client::desktop, std::nullopt);
    const QString adaToken = service.issueToken(ada);
    const QString benToken = service.issueToken(ben);

    const QList<SyncCalendarEvent> events = runUntilDone(client.calendarEvents(adaToken, {}), std::chrono::seconds(10));
    // ASSERT is needed here because the code below indexes both events.
    ASSERT_EQ(events.size(), 2);
    // One minute ahead of the 09:00 start, inside the 120 seconds in which a meeting is already
    // offered.
    const Date minuteBefore = Date::fromUnixSeconds(1772701140); // 2026-03-05 08:59 UTC
    const std::optional<MeetingCandidate> offered = events[0].candidate(ada.toString(), minuteBefore);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->appName, u"Scheduled meeting"_s);
    EXPECT_FALSE(events[1].candidate(ada.toString(), minuteBefore)) << "an all-day event is no meeting";
    const std::optional<MeetingCountdown> left =
        runUntilDone(client.meetingAllowance(adaToken, {}), std::chrono::seconds(10)).countdown(QLocale());
    ASSERT_TRUE(left);
    // 3600 seconds of limit minus 600 used.
    EXPECT_EQ(left->left, 3000);

    // Another account sees neither, and a token the service never issued is refused.
    EXPECT_TRUE(runUntilDone(client.calendarEvents(benToken, {}), std::chrono::seconds(10)).isEmpty());
    // Ben has no meter set, and the service answers without meters instead of failing.
    EXPECT_FALSE(runUntilDone(client.meetingAllowance(benToken, {}), std::chrono::seconds(10)).meters);
    EXPECT_NE(issueOfTask(client.calendarEvents(QString(40, u'z'), {})), u""_s);
    // The calendar was read by Ada, by Ben and with the unknown token, so that third call did
    // reach the service and was refused there. The meter was read by Ada and Ben alone.
    EXPECT_EQ(service.requestCount("/api/v1/quenmar/connections/google/events"), 3);
    EXPECT_EQ(service.requestCount("/api/v1/quenmar/usage"), 2);
}

TEST(Inbox, PageAndCursorRules)
{
    const QString response = u"The notifications response is invalid."_s;
    const QString cursorSentence = u"The notification cursor is invalid."_s;
    // The second item repeats the id and also has a date that cannot be read. The general sentence
    // is expected, so repeated ids are found before dates are looked at.
    QList<SyncInboxItem> sameID = notifications(2);
    sameID[1].id = sameID[0].id;
    sameID[1].kind = SyncInboxKind::teamClosed;
    sameID[1].createdAt = u"not a date"_s;
    // The expiry must be strictly later than the creation; equal instants are refused, and one
    // second more is enough.
    QList<SyncInboxItem> sameInstant = notifications(1);
    sameInstant[0].expiresAt = sameInstant[0].createdAt;
    QList<SyncInboxItem> aSecondLater = notifications(1);
    aSecondLater[0].expiresAt = u"2026-03-01T10:00:01.000Z"_s;
    // Read and dismissed long before the item was created, which passes: these times must be
    // readable but are not compared with the others.
    QList<SyncInboxItem> readAndDismissed = notifications(1);
    readAndDismissed[0].readAt = u"2020-01-01T00:00:00Z"_s;
    readAndDismissed[0].dismissedAt = u"2020-01-01T00:00:00.5Z"_s;
    QList<SyncInboxItem> bareDate = notifications(1);
    bareDate[0].readAt = u"2026-03-01"_s;
    struct Case
    {
        const char *name;
        QList<SyncInboxItem> items;
        std::optional<QString> next;
        std::optional<QString> after;
        QString sentence;
    };
    // A cursor has at most 160 characters; letters, digits, hyphen and underscore pass, while a
    // stop, a line feed or an accented letter fails. Unlike a page of removed notes, an empty page
    // may carry one here. A cursor equal to the one asked for is refused, since following it would
    // repeat the page.
    const std::vector<Case> cases{
        {"50", notifications(50), std::nullopt, std::nullopt, u""_s},
        {"51", notifications(51), std::nullopt, std::nullopt, response},
        {"one id twice, before any date", sameID, std::nullopt, std::nullopt, response},
        {"expires when created", sameInstant, std::nullopt, std::nullopt, u"The notification date is invalid."_s},
        {"a second later", aSecondLater, std::nullopt, std::nullopt, u""_s},
        {"read before created, and dismissed", readAndDismissed, std::nullopt, std::nullopt, u""_s},
        {"a date without a time", bareDate, std::nullopt, std::nullopt, u"The server returned an invalid timestamp."_s},
        {"empty with a cursor", {}, u"next_page-2"_s, std::nullopt, u""_s},
        {"cursor of 160", {}, QString(160, u'c'), std::nullopt, u""_s},
        {"cursor of 161", {}, QString(161, u'c'), std::nullopt, cursorSentence},
        {"cursor with a stop", {}, u"a.b"_s, std::nullopt, cursorSentence},
        {"cursor with a line feed", {}, u"abc\n"_s, std::nullopt, cursorSentence},
        {"cursor with a non-ASCII letter", {}, u"caf\u00e9"_s, std::nullopt, cursorSentence},
        {"the cursor asked for", {}, u"page2"_s, u"page2"_s, u"The notifications response repeated a page."_s},
    };
    for (const Case &c : cases) {
        const SyncInboxPage page{c.items, c.next};
        EXPECT_EQ(issueOf([&] { page.validate(c.after); }), c.sentence) << c.name;
    }
    // An empty cursor is invalid; having no next page is expressed by std::nullopt.
    EXPECT_EQ(issueOf([] { SyncInboxPage::validateCursor(QString()); }), cursorSentence);
    EXPECT_EQ(SyncInboxKind::noteShared, *fromRawValue<SyncInboxKind>(u"note-shared"));
    EXPECT_EQ(title(SyncInboxKind::noteRemoved), u"A note is no longer shared"_s);
    const QByteArray written = Json::write(SyncInboxPage{notifications(1), std::nullopt});
    EXPECT_EQ(decoded<SyncInboxPage>(written), (SyncInboxPage{notifications(1), std::nullopt}));
    // An unknown kind makes the whole page fail to decode; the item is not skipped.
    EXPECT_EQ(issueOf([&] { decoded<SyncInboxPage>(QByteArray(written).replace("note-shared", "note-liked")); }),
              u"decoding error"_s);
}

TEST_F(FeatureCalls, InboxCalls)
{
    const auto unread = [&](const char *reply) {
        transport->reply(reply);
        return issueOfCall(client.unreadInbox(token, {}));
    };
    EXPECT_EQ(unread("{\"count\":500}"), u""_s);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/inbox/unread-count"_s);
    EXPECT_EQ(unread("{\"count\":501}"), u"The unread notification count is invalid."_s);
    EXPECT_EQ(unread("{\"count\":-1}"), u"The unread notification count is invalid."_s);

    EXPECT_EQ(issueOfCall(client.inbox(SyncInboxScope::dismissed, u"bad cursor"_s, token, {})),
              u"The notification cursor is invalid."_s);
    // Still the three requests made through unread: the bad cursor was refused before sending.
    EXPECT_TRUE(transport->sent.size() == 3);
    transport->reply("{\"items\":[],\"nextCursor\":\"abc\"}");
    EXPECT_EQ(runUntilDone(client.inbox(SyncInboxScope::unread, u"xyz"_s, token, {})).nextCursor, u"abc"_s);
    EXPECT_EQ(transport->sent.last().url.query(), u"scope=unread&cursor=xyz"_s);
    transport->reply("{\"items\":[],\"nextCursor\":\"abc\"}");
    runUntilDone(client.inbox(SyncInboxScope::inbox, std::nullopt, token, {}));
    // Without a cursor the query holds the scope and nothing more.
    EXPECT_EQ(transport->sent.last().url.query(), u"scope=inbox"_s);

    const QUuid item = QUuid::fromString(u"ABCDEF00-0000-4000-8000-000000000001"_s);
    // One id is sent, so an updated count of 2 cannot belong to this request. 0 is accepted as
    // well as 1.
    for (const auto &[reply, sentence] : std::vector<std::pair<const char *, QString>>{
             {"{\"updated\":0}", u""_s},
             {"{\"updated\":1}", u""_s},
             {"{\"updated\":2}", u"The notification update could not be confirmed."_s}}) {
        transport->reply(reply);
        EXPECT_EQ(issueOfCall(client.updateInbox(item, SyncInboxAction::dismiss, token, {})), sentence);
    }
    EXPECT_EQ(*transport->sent.last().body, "{\"action\":\"dismiss\",\"ids\":[\"abcdef00-0000-4000-8000-000000000001\"]}");
    EXPECT_EQ(transport->sent.last().method, u"POST"_s);
}

TEST_F(FeatureCalls, ActivityEmailPreference)
{
    const QString invalid = u"The activity email preference is invalid."_s;
    const QString notConfirmed = u"The preference change was not confirmed. Refresh before trying again."_s;
    // One above the highest accepted revision, so even a plain read of the preference is refused.
    transport->reply("{\"enabled\":true,\"revision\":1000000001}");
    EXPECT_EQ(issueOfCall(client.activityEmail(token, {})), invalid);
    // Asking for the value that is already set returns the given preference without a request. No
    // reply is queued for it, and the count of sent requests stays at 1.
    EXPECT_EQ(runUntilDone(client.changeActivityEmail({true, 1'000'000'000}, true, token, {})),
              (SyncActivityEmail{true, 1'000'000'000}));
    // At the highest revision a real change is impossible, since its confirmation would need the
    // next number. This too is refused before sending.
    EXPECT_EQ(issueOfCall(client.changeActivityEmail({true, 1'000'000'000}, false, token, {})),
              u"The activity email preference cannot be changed further."_s);
    EXPECT_EQ(issueOfCall(client.changeActivityEmail({true, -1}, false, token, {})), invalid);
    EXPECT_EQ(transport->sent.size(), 1);
    // A change made at revision 4 is confirmed by revision 5 together with the requested value.
    // The negative revision gets the validity sentence instead, so the reply is checked by itself
    // before it is compared with the request.
    for (const auto &[reply, sentence] : std::vector<std::pair<const char *, QString>>{
             {"{\"enabled\":false,\"revision\":5}", u""_s},
             {"{\"enabled\":false,\"revision\":6}", notConfirmed},
             {"{\"enabled\":true,\"revision\":5}", notConfirmed},
             {"{\"enabled\":false,\"revision\":-5}", invalid}}) {
        transport->reply(reply);
        EXPECT_EQ(issueOfCall(client.changeActivityEmail({true, 4}, false, token, {})), sentence);
    }
    EXPECT_EQ(*transport->sent.last().body, "{\"enabled\":false,\"expectedRevision\":4}");
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/activity-email"_s);
}

namespace {

// Derives the counts from the states, so the batch is consistent when built; a test that needs a
// contradiction makes it afterwards.
SyncInviteBatch batchOf(QList<SyncInviteState> states)
{
    SyncInviteBatch batch{u"batch-1"_s, u"2026-03-01T10:00:00Z"_s, {}, {}};
    int n = 0;
    for (const SyncInviteState state : states) {
        // The parts of a braced list are evaluated from left to right, so the address already sees
        // the raised n: the first recipient is r1 with friend1.
        batch.recipients.append({u"r%1"_s.arg(++n), u"friend%1@example.com"_s.arg(n), state});
        // With no default case, a compiler can warn when a new state is added but not counted
        // here.
        switch (state) {
        case SyncInviteState::queued: ++batch.counts.queued; break;
        case SyncInviteState::sending: ++batch.counts.sending; break;
        case SyncInviteState::sent: ++batch.counts.sent; break;
        case SyncInviteState::failed: ++batch.counts.failed; break;
        case SyncInviteState::unconfirmed: ++batch.counts.unconfirmed; break;
        case SyncInviteState::skipped: ++batch.counts.skipped; break;
        }
    }
    return batch;
}

} // namespace

TEST(Invitations, AddressesNotesAndTheResultLine)
{
    // Commas, semicolons and white space all separate, and empty pieces are dropped. Addresses are
    // lower-cased and keep their order, and a repeated one is kept, not merged.
    EXPECT_EQ(SyncInvitations::parse(u",Ada@Example.com;\tbob@example.com\n\nada@example.com, ;"_s),
              (QStringList{u"ada@example.com"_s, u"bob@example.com"_s, u"ada@example.com"_s}));
    // White space here goes beyond ASCII: U+2003 is an em space.
    EXPECT_TRUE(SyncInvitations::parse(u" ,;\n\u2003"_s).isEmpty());

    // The longest local part that passes; one more letter is refused.
    const QString local64 = QString(64, u'a');
    const QString domain = u"@example.com"_s;
    struct Case
    {
        QString address;
        bool valid;
    };
    // 2 + 249 + 3 = 254 characters, the longest address that passes. Adding one more letter leaves
    // the form right and breaks the length alone.
    const QString long254 = u"a@"_s + QString(249, u'b') + u".cc"_s;
    for (const Case &c : std::vector<Case>{{local64 + domain, true},
                                           {local64 + u'a' + domain, false},
                                           {long254, true},
                                           {long254 + u'c', false},
                                           {u"a@b.c"_s, false},
                                           {u"a@b.cc"_s, true},
                                           {u"a b@example.com"_s, false},
                                           {u"a,b@example.com"_s, false},
                                           {u"a<b@example.com"_s, false},
                                           {u"a\"b@example.com"_s, false},
                                           {u"a@b@example.com"_s, false},
                                           {u"a..b@example.com"_s, false},
                                           {u"ada@example.com\n"_s, false}}) {
        EXPECT_EQ(SyncInvitations::isValid(c.address), c.valid) << c.address.toStdString();
    }
    EXPECT_EQ(long254.toUtf8().size(), 254);

    // CRLF becomes a plain line feed and white space at both ends goes, while the blank line
    // between the paragraphs stays.
    EXPECT_EQ(SyncInvitations::trimmedNote(u"\r\n  Hi there,\r\n\r\nsee you\r  \n"_s), u"Hi there,\n\nsee you"_s);
    EXPECT_TRUE(SyncInvitations::trimmedNote(u" \r\n\t"_s).isEmpty());

    using S = SyncInviteState;
    // The sent part is shown even when it is 0. The other parts appear when their count is above
    // 0.
    EXPECT_EQ(batchOf({}).resultLine(), u"0 sent"_s);
    EXPECT_FALSE(batchOf({}).waiting());
    // Six states are folded into four parts: queued and sending make 2 sending, failed and
    // unconfirmed make 2 that need attention, and the skipped ones are the 2 not sent.
    EXPECT_EQ(batchOf({S::sent, S::sent, S::sent, S::queued, S::sending, S::failed, S::unconfirmed, S::skipped,
                       S::skipped})
                  .resultLine(),
              u"3 sent · 2 sending · 2 need attention · 2 not sent"_s);
    EXPECT_EQ(batchOf(QList<S>(5, S::queued)).resultLine(), u"0 sent · 5 sending"_s);
    EXPECT_TRUE(batchOf(QList<S>(5, S::queued)).waiting());
    EXPECT_EQ(batchOf({S::sent, S::sent, S::unconfirmed}).resultLine(), u"2 sent · 1 need attention"_s);
    EXPECT_EQ(title(S::unconfirmed), u"Delivery unconfirmed: it may have arrived and will not be sent again"_s);
}

TEST(Invitations, BatchValidation)
{
    using S = SyncInviteState;
    const QString invalid = u"The invitation response is invalid."_s;
    // Ends with one failed and one sent recipient against counts of one sent and one skipped. The
    // total of 2 matches the recipients, so a comparison state by state is needed to notice the
    // contradiction.
    SyncInviteBatch misfiled = batchOf({S::sent, S::failed});
    misfiled.recipients[0].state = S::failed;
    misfiled.recipients[1].state = S::sent;
    misfiled.counts = batchOf({S::failed, S::sent}).counts;
    misfiled.counts.failed = 0;
    misfiled.counts.skipped = 1;
    SyncInviteBatch repeated = batchOf({S::sent, S::sent});
    repeated.recipients[1].id = repeated.recipients[0].id;
    SyncInviteBatch noZone = batchOf({});
    noZone.createdAt = u"2026-03-01T10:00:00"_s;
    SyncInviteBatch fraction = batchOf({S::sent});
    fraction.createdAt = u"2026-03-01T10:00:00.125Z"_s;
    // Batch ids take a hyphen, as in "batch-1", but no underscore, which inbox cursors do accept.
    SyncInviteBatch underscore = batchOf({});
    underscore.id = u"batch_1"_s;
    struct Case
    {
        const char *name;
        SyncInviteBatch batch;
        QString sentence;
    };
    for (const Case &c : std::vector<Case>{{"empty", batchOf({}), u""_s},
                                           {"20", batchOf(QList<S>(20, S::sent)), u""_s},
                                           {"21", batchOf(QList<S>(21, S::sent)), invalid},
                                           {"repeated recipient", repeated, invalid},
                                           {"underscore id", underscore, invalid},
                                           {"no zone", noZone, u"The server returned an invalid timestamp."_s},
                                           {"fractional seconds", fraction, u""_s},
                                           {"right total, wrong state", misfiled,
                                            u"The invitation response is inconsistent."_s}}) {
        EXPECT_EQ(issueOf([&] { c.batch.validate(); }), c.sentence) << c.name;
        EXPECT_EQ(decoded<SyncInviteBatch>(Json::write(c.batch)), c.batch) << c.name;
    }
    // The closing brace in the search text picks the recipient's state and leaves the count stored
    // under the key "sent" alone.
    EXPECT_EQ(issueOf([] { decoded<SyncInviteBatch>(Json::write(batchOf({S::sent})).replace("\"sent\"}", "\"lost\"}")); }),
              u"decoding error"_s);
}

TEST_F(FeatureCalls, InvitationCalls)
{
    // Holds 21 addresses until removeLast below, so the same list serves first as the one that is
    // too long and then as the largest accepted one.
    QStringList twenty;
    for (int i = 0; i < 21; ++i)
        twenty.append(u"friend%1@example.com"_s.arg(i));
    const QUuid request = QUuid::fromString(u"ABCDEF00-0000-4000-8000-000000000001"_s);
    const QString check = u"Check the email addresses before sending."_s;
    EXPECT_EQ(issueOfCall(client.sendInvitations(request, {}, std::nullopt, token, {})), check);
    EXPECT_EQ(issueOfCall(client.sendInvitations(request, twenty, std::nullopt, token, {})), check);
    EXPECT_EQ(issueOfCall(client.sendInvitations(request, {u"not an address"_s}, std::nullopt, token, {})), check);
    // Five code points and eight UTF-16 units that are read as one character. After 280 letters it
    // makes 281 and is refused; after 279 it makes 280 and passes. The limit therefore counts
    // characters as a reader sees them, not code units.
    const QString family = u"\U0001F468\u200D\U0001F469\u200D\U0001F467"_s; // one character
    EXPECT_EQ(issueOfCall(client.sendInvitations(request, {u"a@b.cc"_s}, QString(280, u'n') + family, token, {})),
              u"Keep the note to 280 characters."_s);
    // The id becomes part of the request path, so a stop or a length of 65 is refused before any
    // URL is used.
    EXPECT_EQ(issueOfCall(client.invitationStatus(u"batch.1"_s, token, {})), u"The invitation ID is invalid."_s);
    EXPECT_EQ(issueOfCall(client.retryInvitations(QString(65, u'b'), token, {})), u"The invitation ID is invalid."_s);
    EXPECT_TRUE(transport->sent.isEmpty());

    twenty.removeLast();
    transport->reply(Json::write(batchOf(QList<SyncInviteState>(20, SyncInviteState::queued))));
    EXPECT_EQ(issueOfCall(client.sendInvitations(request, twenty, std::nullopt, token, {})), u""_s);
    const QByteArray body = *transport->sent.last().body;
    // A missing note is left out of the body, not written as null.
    EXPECT_FALSE(body.contains("\"note\""));
    EXPECT_TRUE(body.contains("\"requestId\":\"abcdef00-0000-4000-8000-000000000001\""));
    EXPECT_TRUE(body.startsWith("{\"recipients\":[\"friend0@example.com\","));
    transport->reply(Json::write(batchOf({})));
    EXPECT_EQ(issueOfCall(client.sendInvitations(request, {u"a@b.cc"_s}, QString(279, u'n') + family, token, {})),
              u""_s);
    const QString noted = u"\"note\":\""_s + QString(279, u'n') + family + u'"';
    EXPECT_TRUE(transport->sent.last().body->contains(noted.toUtf8()));

    transport->reply(Json::write(batchOf({})));
    runUntilDone(client.retryInvitations(u"batch-1"_s, token, {}));
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/invitations/batch-1/retry"_s);
    EXPECT_EQ(transport->sent.last().method, u"POST"_s);
    // A retry sends no body but still states the JSON content type.
    EXPECT_FALSE(transport->sent.last().body);
    EXPECT_EQ(transport->sent.last().header("Content-Type"), "application/json");
    EXPECT_FALSE(transport->sent.last().header("Origin"));
    transport->reply("{\"enabled\":true}");
    EXPECT_TRUE(runUntilDone(client.invitationsEnabled(token, {})));
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/invitations/config"_s);
}

TEST(Instructions, EditingAndValidation)
{
    const QString tooLong = u"Each instruction can be up to 500 characters."_s;
    SyncInstructions instructions;
    // The text is kept as typed, outer spaces included; it is not trimmed on the way in.
    instructions.set(u"  Keep it light.  "_s, InstructionTarget::forStyle(WritingStyle::casual));
    EXPECT_EQ(instructions.instruction(WritingStyle::casual), u"  Keep it light.  "_s);
    // For a style without an instruction, text() gives an empty string, while instruction() used
    // below gives no value.
    EXPECT_EQ(instructions.text(InstructionTarget::forStyle(WritingStyle::formal)), QString());
    instructions.set(u"Bullet points."_s, InstructionTarget::summary());
    EXPECT_EQ(instructions.text(InstructionTarget::summary()), u"Bullet points."_s);
    // Setting blank text removes the entry instead of storing it, so editing cannot produce the
    // blank values that validate() refuses.
    instructions.set(u" \n "_s, InstructionTarget::forStyle(WritingStyle::casual));
    EXPECT_FALSE(instructions.instruction(WritingStyle::casual));
    instructions.set(u"\t"_s, InstructionTarget::summary());
    EXPECT_FALSE(instructions.summary);

    struct Case
    {
        const char *name;
        SyncInstructions value;
        QString sentence;
    };
    const QString astral = u"\U0001F600"_s; // two units
    // Length is counted in UTF-16 units here, unlike the invitation note: 499 letters plus one
    // character of two units make 501 and fail. Blank text and an unknown style name fail as well,
    // with the same sentence as text that is too long.
    for (const Case &c : std::vector<Case>{
             {"500 units", {{{u"formal"_s, QString(500, u'f')}}, std::nullopt}, u""_s},
             {"501 units", {{{u"formal"_s, QString(500, u'f') + u'f'}}, std::nullopt}, tooLong},
             {"astral counts two", {{{u"formal"_s, QString(499, u'f') + astral}}, std::nullopt}, tooLong},
             {"blank style text", {{{u"natural"_s, u"  \n"_s}}, std::nullopt}, tooLong},
             {"blank summary", {{}, u" "_s}, tooLong},
             {"unknown style key", {{{u"poetic"_s, u"Rhyme."_s}}, std::nullopt}, tooLong},
         }) {
        EXPECT_EQ(issueOf([&] { c.value.validate(); }), c.sentence) << c.name;
    }
    // Decoding drops a style name it does not know, so the document passes validation, although
    // the same name put in by hand was refused above. A null summary reads as absent.
    const SyncInstructionsDocument read = decoded<SyncInstructionsDocument>(
        "{\"revision\":3,\"value\":{\"styles\":{\"formal\":\"Be formal.\",\"poetic\":\"Rhyme.\"},\"summary\":null}}");
    EXPECT_EQ(read.value.styles, (QMap<QString, QString>{{u"formal"_s, u"Be formal."_s}}));
    EXPECT_FALSE(read.value.summary);
    EXPECT_EQ(issueOf([&] { read.validate(); }), u""_s);
    // The styles object is written even when empty, and reading requires it; an absent summary is
    // left out.
    EXPECT_EQ(Json::write(SyncInstructions{}), "{\"styles\":{}}");
    EXPECT_EQ(issueOf([] { decoded<SyncInstructionsDocument>("{\"revision\":3,\"value\":{\"summary\":\"x\"}}"); }),
              u"decoding error"_s);
    EXPECT_EQ(issueOf([] { decoded<SyncInstructionsDocument>("{\"revision\":1.5,\"value\":{\"styles\":{}}}"); }),
              u"decoding error"_s);
    // The highest valid revision is 2^53 - 2, so the one after it is still an exact integer.
    for (const auto &[revision, sentence] : std::vector<std::pair<qint64, QString>>{
             {9007199254740990, u""_s},
             {9007199254740991, u"The server returned an invalid revision."_s},
             {-1, u"The server returned an invalid revision."_s}}) {
        EXPECT_EQ(issueOf([&] { SyncInstructionsDocument{revision, {}}.validate(); }), sentence);
    }
}

TEST(Instructions, ApplyAddsOnlyWhereItFits)
{
    SyncInstructions saved;
    saved.set(u"Use a formal tone."_s, InstructionTarget::forStyle(WritingStyle::formal));
    // Already holds an instruction, which the saved one must replace and not join. The result
    // comes back compact with sorted keys.
    const QByteArray cleanup = R"({"text":"hello","style":"formal","instructions":"old"})";
    const QByteArray applied = CloudInstructions::apply(cleanup, saved, CloudAIOperation::cleanup);
    EXPECT_EQ(applied, R"({"instructions":"Use a formal tone.","style":"formal","text":"hello"})");
    // Where nothing fits, the body must return byte for byte. The cases are a style in the wrong
    // case, no style, an array, text that is not JSON, and a style without a saved instruction.
    // The odd spaces in the last one would vanish if the body were parsed and written again.
    for (const QByteArray &body : {QByteArray(R"({"text":"hello","style":"Formal"})"), QByteArray(R"({"text":"hello"})"),
                                   QByteArray(R"([{"style":"formal"}])"), QByteArray("not json {"),
                                   QByteArray(R"( {"style" : "casual"} )")}) {
        EXPECT_EQ(CloudInstructions::apply(body, saved, CloudAIOperation::cleanup), body) << body.constData();
    }
    // With nothing saved, or for an operation that takes no instruction, even the old text inside
    // the body stays.
    EXPECT_EQ(CloudInstructions::apply(cleanup, std::nullopt, CloudAIOperation::cleanup), cleanup);
    EXPECT_EQ(CloudInstructions::apply(cleanup, saved, CloudAIOperation::question), cleanup);
    EXPECT_EQ(CloudInstructions::apply(cleanup, saved, CloudAIOperation::rewrite), cleanup);
    // The summary instruction does not depend on a style. Until one is saved, the spaces in the
    // body survive; afterwards it is rewritten in compact form.
    const QByteArray summary = R"({ "transcript" : "..." })";
    EXPECT_EQ(CloudInstructions::apply(summary, saved, CloudAIOperation::summary), summary);
    saved.set(u"Three bullets."_s, InstructionTarget::summary());
    EXPECT_EQ(CloudInstructions::apply(summary, saved, CloudAIOperation::summary),
              R"({"instructions":"Three bullets.","transcript":"..."})");
}

TEST_F(FeatureCalls, InstructionCalls)
{
    SyncInstructions value;
    value.set(u"Be brief."_s, InstructionTarget::forStyle(WritingStyle::concise));
    // The unknown style goes straight into the map because set() takes a target and offers no way
    // to name it.
    SyncInstructions invalid;
    invalid.styles.insert(u"poetic"_s, u"Rhyme."_s);
    EXPECT_EQ(issueOfCall(client.saveInstructions(invalid, 1, token, {})), SyncInstructions::tooLong);
    EXPECT_EQ(issueOfCall(client.saveInstructions(value, 9007199254740991, token, {})),
              u"The server returned an invalid revision."_s);
    EXPECT_TRUE(transport->sent.isEmpty());

    const QString notConfirmed = u"The server did not confirm the expected instructions. Reload them before saving again."_s;
    // Two near misses of the saved value: one with an additional style, one with an additional
    // summary. Both must count as unconfirmed even at the right revision.
    SyncInstructions extra = value;
    extra.set(u"Be formal."_s, InstructionTarget::forStyle(WritingStyle::formal));
    SyncInstructions otherSummary = value;
    otherSummary.set(u"Changed."_s, InstructionTarget::summary());
    // Saving at revision 4 is confirmed by revision 5 with exactly the value that was sent.
    // Anything else could be another device's edit, so the caller is told to reload.
    for (const auto &[reply, sentence] : std::vector<std::pair<SyncInstructionsDocument, QString>>{
             {{5, value}, u""_s},
             {{6, value}, notConfirmed},
             {{5, extra}, notConfirmed},
             {{5, otherSummary}, notConfirmed}}) {
        transport->reply(Json::write(reply));
        EXPECT_EQ(issueOfCall(client.saveInstructions(value, 4, token, {})), sentence);
    }
    EXPECT_EQ(*transport->sent.last().body, "{\"expectedRevision\":4,\"value\":{\"styles\":{\"concise\":\"Be brief.\"}}}");
    EXPECT_EQ(transport->sent.last().method, u"PUT"_s);
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/instructions"_s);
    transport->fail(SyncHTTPFailure(409));
    // Caught by hand because the status itself matters: a 409 must arrive as a SyncHTTPFailure
    // that still carries its number. ADD_FAILURE covers the case where nothing is thrown.
    try {
        runUntilDone(client.saveInstructions(value, 4, token, {}));
        ADD_FAILURE();
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure.status(), 409);
    }
    // Reading applies the same limits as saving, so a revision out of range or an empty style text
    // from the server is refused as well.
    transport->reply("{\"revision\":9007199254740991,\"value\":{\"styles\":{}}}");
    EXPECT_EQ(issueOfCall(client.instructions(token, {})), u"The server returned an invalid revision."_s);
    transport->reply("{\"revision\":2,\"value\":{\"styles\":{\"formal\":\"\"}}}");
    EXPECT_EQ(issueOfCall(client.instructions(token, {})), SyncInstructions::tooLong);
}
