// The largest feature replies decoded and checked through SyncClient over an in-memory transport
// (250 calendar events, 30 days of insights, a 50-item inbox page, a full invitation batch, 20 full
// teams), each next to a bare parse of the same bytes; and the team list over the loopback account
// service next to a bare GET of the same bytes on a new connection.
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDate>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// At namespace scope so that the lambdas below can use it without a capture.
const QString token(40, u't');

// Answers every request with the same bytes.
class Replaying : public SyncTransport
{
public:
    QByteArray reply;
    QCoro::Task<QByteArray> send(SyncRequest, std::stop_token) override
    {
        QByteArray copy = reply; // co_return of a member would move it away
        co_return copy;
    }
};

// Builds a reply of 250 events by joining separately encoded ones. The end times carry a fraction
// and an offset, so the date check meets more than the plain form: 12:30:00.500+01:00 is
// 11:30:00.500 in UTC, an hour and a half after the start.
QByteArray calendar()
{
    QByteArray out = "{\"more\":false,\"events\":[";
    for (int i = 0; i < 250; ++i) {
        const SyncCalendarEvent event{u"event-%1"_s.arg(i), u"Planning session %1"_s.arg(i),
                                      u"2026-03-01T10:00:00Z"_s, u"2026-03-01T12:30:00.500+01:00"_s, false};
        // The comma goes before each event but the first, so the array has no trailing one.
        out += (i ? "," : "") + Json::write(event);
    }
    return out + "]}";
}

// The totals agree with the thirty equal days: 30 × 12 is 360 dictations, 30 × 3,400 is 102,000
// words, 30 × 2 is 60 meetings and 30 × 5,400 is 162,000 seconds. Change a daily figure and its
// total together.
QByteArray insights()
{
    QByteArray days;
    const QDate last(2026, 3, 1);
    for (int i = 0; i < 30; ++i) {
        // Counts back from the last day, oldest first: i = 0 gives 2026-01-31 and i = 29 gives
        // 2026-03-01.
        days += (i ? "," : "") + ("{\"date\":\"" + last.addDays(i - 29).toString(u"yyyy-MM-dd").toLatin1()
                                  + "\",\"dictations\":12,\"dictatedWords\":3400,\"meetings\":2,\"recordedSeconds\":5400}");
    }
    return "{\"timeZone\":\"Europe/Zurich\",\"generatedAt\":\"2026-03-01T18:00:00Z\",\"totals\":{\"dictations\":360,"
           "\"dictatedWords\":102000,\"meetings\":60,\"meetingSeconds\":162000},\"cloudRecognition\":{\"sessions\":80,"
           "\"audioSeconds\":90000},\"last30Days\":["
           + days + "],\"storage\":{\"noteCount\":420,\"storedBytes\":81000000,\"noteLimit\":5000,\"byteLimit\":1000000000}}";
}

// The identifiers are random, so the bytes differ from one call to the next while their number
// stays the same. The call and parse runs each build their own page and can still be compared.
QByteArray inbox()
{
    QList<SyncInboxItem> items;
    for (int i = 0; i < 50; ++i) {
        items.append({QUuid::createUuid(), SyncInboxKind::noteShared, QUuid::createUuid(), QUuid::createUuid(),
                      u"2026-03-01T10:00:00.250Z"_s, u"2026-03-31T10:00:00Z"_s, u"2026-03-01T11:00:00Z"_s,
                      std::nullopt});
    }
    return Json::write(SyncInboxPage{items, u"cursor_0123456789abcdef"_s});
}

QByteArray batch()
{
    SyncInviteBatch batch{u"batch-0123456789"_s, u"2026-03-01T10:00:00Z"_s, {}, {}};
    for (int i = 0; i < 20; ++i)
        batch.recipients.append({u"delivery-%1"_s.arg(i), u"friend%1@example.com"_s.arg(i), SyncInviteState::sent});
    // Kept equal to the number of recipients added above, each of them in the sent state.
    batch.counts.sent = 20;
    return Json::write(batch);
}

// 20 teams of 50 members and 50 invitations each: the largest list the client accepts.
QByteArray teams()
{
    // Comes to 1,000 members and 1,000 invitations in all, each with a random identifier.
    QByteArray out = "{\"kind\":\"list\",\"teams\":[";
    for (int t = 0; t < 20; ++t) {
        QList<SyncTeamMember> members;
        QList<SyncTeamInvite> invites;
        for (int i = 0; i < 50; ++i) {
            members.append({QUuid::createUuid(), u"Member %1 of team %2"_s.arg(i).arg(t)});
            invites.append({QUuid::createUuid(), u"guest%1.team%2@example.com"_s.arg(i).arg(t),
                            u"2026-04-01T00:00:00.000Z"_s, SyncTeamInviteDelivery::sent});
        }
        // Passes the first member's identifier, so the id given here is also found in the team's
        // own member list.
        const SyncTeam team(QUuid::createUuid(), u"Team number %1"_s.arg(t), 120, members[0].id, members, invites,
                            48'000'000);
        out += (t ? "," : "") + Json::write(team);
    }
    return out + "]}";
}

// The transport is declared first because the client's initializer takes it, and members are
// initialized in order of declaration. Both hold it by shared pointer, so the reply can still be
// set after the client has been built.
struct Fixture
{
    std::shared_ptr<Replaying> transport = std::make_shared<Replaying>();
    SyncClient client{SyncOrigin(u"https://accounts.example.com"_s), transport, SyncClient::Client::desktop,
                      std::nullopt};
};

// Times one client call from start to finished result with no network in between. The bytes are
// built by the caller and stored before the loop, so only the client's work and the copy made by
// the transport are counted.
template<typename Call>
void through(benchmark::State &state, const QByteArray &bytes, Call call)
{
    Fixture f;
    f.transport->reply = bytes;
    for (auto _ : state)
        benchmark::DoNotOptimize(runUntilDone(call(f.client)));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The reference for the call of the same name: the JSON is parsed, but no typed value is made or
// checked.
void parseOnly(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(bytes));
    state.SetBytesProcessed(state.iterations() * bytes.size());
}

void calendarCall(benchmark::State &s) { through(s, calendar(), [](SyncClient &c) { return c.calendarEvents(token, {}); }); }
void calendarParse(benchmark::State &s) { parseOnly(s, calendar()); }
void insightsCall(benchmark::State &s)
{
    // The time zone asked for is the one written in the reply.
    through(s, insights(), [](SyncClient &c) { return c.insights(u"Europe/Zurich"_s, token, {}); });
}
void insightsParse(benchmark::State &s) { parseOnly(s, insights()); }
void inboxCall(benchmark::State &s)
{
    through(s, inbox(), [](SyncClient &c) { return c.inbox(SyncInboxScope::inbox, std::nullopt, token, {}); });
}
void inboxParse(benchmark::State &s) { parseOnly(s, inbox()); }
void invitationCall(benchmark::State &s)
{
    // Asks for the same batch identifier that the reply carries.
    through(s, batch(), [](SyncClient &c) { return c.invitationStatus(u"batch-0123456789"_s, token, {}); });
}
void invitationParse(benchmark::State &s) { parseOnly(s, batch()); }
void teamsCall(benchmark::State &s) { through(s, teams(), [](SyncClient &c) { return c.teams(token, {}); }); }
void teamsParse(benchmark::State &s) { parseOnly(s, teams()); }

// The team list over HTTP: the client against a bare GET of the same scripted bytes, both on a new
// connection each time (the transport uses a fresh manager per exchange).
struct Loopback
{
    testing::TestAccountService service;
    // Built once and kept, so that both HTTP runs serve identical bytes although the identifiers
    // inside are random.
    QByteArray reply = teams();
    std::unique_ptr<SyncClient> client;
    QString session;

    Loopback()
    {
        // Cleared before the first request, so that a proxy named in the environment cannot come
        // between the client and the loopback service.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        if (!service.listen())
            qFatal("the loopback account service did not start");
        // The account is added first because the token is issued for its identifier.
        session = service.issueToken(service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id);
        client = std::make_unique<SyncClient>(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                                              SyncClient::Client::desktop, std::nullopt);
    }
};

Loopback &loopback()
{
    // Built on first use, after main has made the application object, and shared by the two HTTP
    // runs. The in-memory benchmarks never start it.
    static Loopback shared;
    return shared;
}

void teamsOverHTTP(benchmark::State &state)
{
    Loopback &l = loopback();
    for (auto _ : state) {
        // Set again in every iteration and inside the timed part. The bare run does the same, so
        // this cost falls on both sides of the comparison.
        l.service.script("/api/v1/quenmar/teams/commands", testing::ScriptedReply::status(200, l.reply));
        // Counting the decoded teams shows that the whole list came through the client, not just
        // that a call returned.
        if (runUntilDone(l.client->teams(l.session, {}), std::chrono::seconds(10)).size() != 20)
            state.SkipWithError("the team list did not arrive");
    }
    state.SetBytesProcessed(state.iterations() * l.reply.size());
}

void bareGetOverHTTP(benchmark::State &state)
{
    Loopback &l = loopback();
    // A path of its own, apart from the one the client calls, so the two runs do not share a
    // scripted reply.
    QNetworkRequest request(QUrl(l.service.origin() + u"/bench/teams"_s));
    request.setRawHeader("Accept-Encoding", "identity");
    for (auto _ : state) {
        l.service.script("/bench/teams", testing::ScriptedReply::status(200, l.reply));
        // Declared before the reply, so it is destroyed after it. Being new each time, it also
        // forces a new connection, as the client's transport does.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(manager.get(request));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Waits only when the reply is still open, since a finished signal already sent would not
        // come again to end the loop.
        if (!reply->isFinished())
            loop.exec();
        // Compares lengths only, which is enough to catch an error page or a reply cut short
        // without adding much to the timing.
        if (reply->readAll().size() != l.reply.size())
            state.SkipWithError("the bytes did not arrive");
    }
    state.SetBytesProcessed(state.iterations() * l.reply.size());
}

} // namespace

BENCHMARK(calendarCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(calendarParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(insightsCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(insightsParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(inboxCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(inboxParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(invitationCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(invitationParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(teamsCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(teamsParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(teamsOverHTTP)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareGetOverHTTP)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Needed by the HTTP runs for their sockets and event loops, so it is created before any
    // benchmark starts.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
