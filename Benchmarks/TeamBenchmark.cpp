// The Team page, offscreen, over the team controller of an account on the loopback account
// service; each figure beside its reference measured in the same run:
// - one keystroke into the shared-note editor holding 100,000 characters, against the same
//   keystroke into a bare QPlainTextEdit holding the same text;
// - one refresh of the page listing 20 teams of 50 members (the list request sent, its reply
//   decoded, published and drawn), against decoding the same reply alone. The loopback service
//   answers on a thread of its own, as a remote service would, so the CPU figure is the main
//   thread's; a second run keeps it on this thread, as the figure was first taken.
#include "QuenmarNativeTests/Account/AccountFixture.h"

#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Workspace/Views/WorkspaceTeam.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/ManualClock.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Ten short of 100,000. The keystroke loops add one letter and take it away again, so the text
// moves between 99,990 and 99,991 characters.
const QString longNotes = QString(99'990, u'n');

// A signed-in account with its teams on the loopback service, and the controllers and page that
// show them. Each object uses those declared before it, so the order of the members is also the
// order in which they must be built.
struct Rig
{
    ManualClock clock;
    QThread serviceThread; // outlives the service, which may live on it
    TestAccountService service;
    QTemporaryDir folder;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<TeamController> team;
    std::unique_ptr<WorkspaceTeamView> page;
    // Key of the first team made, the one that holds the note and that the refresh run renames.
    QString teamID;

    explicit Rig(int teams, int members)
    {
        service.listen();
        const auto ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
        // The owner is already in the list, so the loop starts at 1: for 50 members it adds 49
        // accounts. Every team is given this same list.
        QList<QUuid> people{ada.id};
        for (int i = 1; i < members; ++i)
            people.append(service.addAccount(QStringLiteral("member%1@example.com").arg(i), QString(12, u'p'),
                                             QStringLiteral("Member %1").arg(i))
                              .id);
        AccountController::Dependencies d;
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                                std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_unique<AccountController>(service.origin(), std::move(d));
        // The token is replaced by one the service has issued for this account, since the requests
        // are answered by that service.
        SyncSession s = session(ada.id);
        s.token = service.issueToken(ada.id);
        account->setSession(s);
        // Receives plain pointers to the account and the clock, so both must outlive it.
        team = std::make_unique<TeamController>(account.get(), &clock);
        team->store = settled(NativeStore::open(folder.path()));

        SyncNoteContent content;
        content.title = QStringLiteral("Weekly sync");
        // The long text goes into the notes, while the transcript is a single short segment, so
        // the editor's text makes up nearly all of the document.
        content.personalNotes = longNotes;
        content.segments = {{}};
        content.segments[0].id = QUuid::createUuid();
        content.segments[0].endMs = 1000;
        content.segments[0].text = QStringLiteral("Hello all.");
        content.source = QStringLiteral("desktop");
        content.recordedAt = QStringLiteral("2026-01-12T10:00:00Z");
        content.captureKind = CaptureMode::meeting;
        for (int i = 0; i < teams; ++i) {
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
            TestAccountService::Team t{QStringLiteral("Team %1").arg(i), ada.id, people, {}, {}};
            // Only the first team gets a note. The refresh run's other 19 teams stay without one.
            if (i == 0) {
                teamID = id;
                t.notes.insert(QUuid::createUuid().toString(QUuid::WithoutBraces),
                               {1, QJsonDocument::fromJson(Json::write(content)).object(), QStringLiteral("2026-12-01T10:00:00Z"),
                                QStringLiteral("2026-12-01T10:00:00Z"), ada.id});
            }
            service.teams().insert(id, t);
        }
        page = std::make_unique<WorkspaceTeamView>(nullptr, team.get(), account.get(), [](const QString &) { return true; });
        page->resize(900, 1400);
        // Shown before the first load, so that the events processed below can also draw the list.
        page->show();
        // The service is still on this thread here, as it can be moved only once the constructor
        // is done.
        settled(team->loadTeams());
        QApplication::processEvents();
    }
    // Takes things down from the user to the used: the page before the controller it points to,
    // and both before the service stops answering. The account and the service go later, with the
    // members.
    ~Rig()
    {
        page.reset();
        team.reset();
        drain();
        if (serviceThread.isRunning()) {
            // Taken here because inside the lambda the current thread would be the service's own.
            QThread *main = QThread::currentThread();
            // Qt lets an object be moved only from the thread it lives on, so the service sends
            // itself back. The call blocks until that is done, and only then is the thread told to
            // quit.
            QMetaObject::invokeMethod(&service, [&] { service.moveToThread(main); }, Qt::BlockingQueuedConnection);
            serviceThread.quit();
            // A QThread must not be destroyed while it runs, so the end is awaited before the
            // members go.
            serviceThread.wait();
        }
    }

    // From here on the service answers on its own thread; `change` runs there too.
    void serveOnItsOwnThread()
    {
        serviceThread.start();
        // Has to be called from the thread that made the service, for an object can be pushed to
        // another thread but not pulled from it.
        service.moveToThread(&serviceThread);
    }
    void onService(const std::function<void()> &change)
    {
        // A blocking queued call to the caller's own thread would deadlock, so the change runs
        // directly while the service has not been moved. In both cases it is complete on return,
        // and references captured by the caller stay valid.
        if (serviceThread.isRunning())
            QMetaObject::invokeMethod(&service, change, Qt::BlockingQueuedConnection);
        else
            change();
    }
};

void BM_KeystrokeIntoTheSharedNote(benchmark::State &state)
{
    // One team with one member is enough, as only the editor matters here. The note has to be
    // loaded and opened before the editor holds its text.
    Rig rig(1, 1);
    settled(rig.team->loadNotes(rig.team->teams().first(), false));
    settled(rig.team->open(rig.team->notes().first().id));
    auto *editor = rig.page->findChild<QPlainTextEdit *>(QStringLiteral("team.notes"));
    editor->setFocus();
    // At the end of the text a letter is appended and the next backspace removes that same letter.
    editor->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    bool add = true;
    for (auto _ : state) {
        // Alternates so that the length stays steady however many iterations run. The figure is
        // thus the mean of an insertion and a deletion.
        QTest::keyClick(editor, add ? Qt::Key_A : Qt::Key_Backspace);
        add = !add;
    }
    // The draft holds 99,990 or 99,991 characters after the loop, depending on whether the number
    // of keystrokes was even or odd, so a shorter one means the text is not all there.
    if (rig.team->draft()->notes.size() < longNotes.size())
        state.SkipWithError("the editor did not reach the draft");
}

void BM_KeystrokeReference(benchmark::State &state)
{
    QPlainTextEdit editor;
    editor.resize(850, 180);
    // The same text, cursor position and alternating keys as in the run above, but with no
    // controller or draft behind the editor.
    editor.setPlainText(longNotes);
    editor.show();
    editor.setFocus();
    editor.moveCursor(QTextCursor::End);
    QApplication::processEvents();
    bool add = true;
    for (auto _ : state) {
        QTest::keyClick(&editor, add ? Qt::Key_A : Qt::Key_Backspace);
        add = !add;
    }
}

void refreshTwentyTeamsOfFifty(benchmark::State &state, bool serviceOnItsOwnThread)
{
    // Built before the loop, so creating the accounts and the first load are not timed.
    Rig rig(20, 50);
    if (serviceOnItsOwnThread)
        rig.serveOnItsOwnThread();
    int round = 0;
    for (auto _ : state) {
        // A renamed team each time, so that the rows are drawn afresh.
        const QString name = QStringLiteral("Team 0, round %1").arg(++round);
        // Finishes before the list is requested, so the reply carries the new name. With a
        // separate service thread, the timing includes this handover.
        rig.onService([&] { rig.service.teams()[rig.teamID].name = name; });
        settled(rig.team->loadTeams());
        // Lets the page handle its pending updates within the timed part, so that drawing is
        // counted too.
        QApplication::processEvents();
    }
    if (rig.team->teams().size() != 20 || rig.team->teams().constFirst().name.isEmpty())
        state.SkipWithError("the list did not load");
    // Searches by name and not by position, so the check does not depend on the order of the
    // teams. After the loop, round is the number of the last rename.
    const bool renamed = std::any_of(rig.team->teams().cbegin(), rig.team->teams().cend(), [&](const SyncTeam &t) {
        return t.name == QStringLiteral("Team 0, round %1").arg(round);
    });
    if (!renamed)
        state.SkipWithError("the last rename did not reach the page");
}

void BM_RefreshTwentyTeamsOfFifty(benchmark::State &state)
{
    refreshTwentyTeamsOfFifty(state, true);
}

void BM_RefreshTwentyTeamsOfFiftyServiceOnThisThread(benchmark::State &state)
{
    refreshTwentyTeamsOfFifty(state, false);
}

void BM_RefreshReferenceDecodeAlone(benchmark::State &state)
{
    // Loads the teams through the controller first, then encodes them again, so the reference
    // decodes a list of the same size as the refresh does.
    Rig rig(20, 50);
    QJsonArray list;
    for (const SyncTeam &t : rig.team->teams())
        list.append(QJsonDocument::fromJson(Json::write(t)).object());
    const QByteArray reply = QJsonDocument(QJsonObject{{QStringLiteral("kind"), QStringLiteral("list")},
                                                       {QStringLiteral("teams"), list}})
                                 .toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const Json::Document document = Json::parse(reply);
        QList<SyncTeam> teams;
        // The member is dereferenced without a test because the reply was built with it just
        // above.
        document.root().member(QLatin1StringView("teams"))->forEachElement([&](qsizetype, const Json::Value &value) {
            SyncTeam t = SyncTeam::readJson(value);
            // Part of the timed work, so that the reference covers checking the teams as well as
            // reading them.
            t.validate();
            teams.append(std::move(t));
        });
        benchmark::DoNotOptimize(teams);
    }
}

} // namespace

BENCHMARK(BM_KeystrokeIntoTheSharedNote)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeystrokeReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RefreshTwentyTeamsOfFifty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshTwentyTeamsOfFiftyServiceOnThisThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshReferenceDecodeAlone)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which is when Qt chooses its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
