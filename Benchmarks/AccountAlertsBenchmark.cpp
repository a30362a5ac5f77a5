// One account-alerts scan over the loopback account service (the inbox and dismissed views, ten
// pages of 25 each, 500 items already seen) next to 20 bare GETs of the same pages, each on a new
// connection as the client's transport makes them; and the invite sheet's chip flow laid out for
// 200 chips next to a QHBoxLayout of the same chips.
#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Workspace/Views/InviteSheet.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Reads back nothing and drops what it is given, so the session in use is the one Loopback passes
// to setSession and the run leaves no credential behind.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// Grants permission at once and shows nothing. Switching alerts on therefore waits for nobody, and
// a poll's figure holds no time spent on desktop notifications.
struct Allowing : AccountNotificationDriving
{
    QCoro::Task<AccountAlertPermission> permission() override { co_return AccountAlertPermission::allowed; }
    QCoro::Task<bool> requestPermission() override { co_return true; }
    QCoro::Task<> show(QString, QString) override { co_return; }
    void remove(const QStringList &) override {}
    QCoro::Task<> removePrevious() override { co_return; }
};

// Members are destroyed in reverse order, and the order matters: alerts holds a bare pointer to
// account, so it must go first, and folder must outlast the store that was opened inside it.
struct Loopback
{
    testing::TestAccountService service;
    QString token;
    QTemporaryDir folder;
    std::shared_ptr<NativeStore> store;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<AccountAlertsController> alerts;

    Loopback()
    {
        // Cleared before the first connection, so that a proxy set in the environment cannot come
        // between the client and the loopback service.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        if (!service.listen())
            qFatal("the loopback account service did not start");
        const auto ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        token = service.issueToken(ada.id);
        // Each view holds 250 of the 500 items, so 25 to a page gives 10 pages a view and the 20
        // requests that alertsScan insists on. Change this together with the item count, that
        // check and the cursors in bareGets.
        service.inboxPageSize = 25;
        // Every third item is memberJoined, the rest noteUpdated. The minute repeats after 60
        // items: item 65 gets 09:05, the same time as item 5.
        for (int i = 0; i < 500; ++i) {
            SyncInboxItem item{QUuid::createUuid(), i % 3 ? SyncInboxKind::noteUpdated : SyncInboxKind::memberJoined,
                               QUuid::createUuid(), QUuid::createUuid(), u"2026-12-20T09:%1:00Z"_s.arg(i % 60, 2, 10, QChar(u'0')),
                               u"2027-01-19T09:00:00Z"_s, std::nullopt, std::nullopt};
            // Odd items are dismissed, which splits the 500 evenly between the inbox and dismissed
            // views.
            if (i % 2)
                item.dismissedAt = u"2026-12-21T10:00:00Z"_s;
            // Written by the program's own coder and parsed back, so the service holds each item
            // in the form the coder gives it.
            service.inbox(ada.id).append(QJsonDocument::fromJson(Json::write(item)).object());
        }
        store = runUntilDone(NativeStore::open(folder.path()), std::chrono::seconds(20));
        AccountController::Dependencies d;
        const QString origin = service.origin();
        d.clientFactory = [](const SyncOrigin &o) {
            return std::make_shared<SyncClient>(o, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop, std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_unique<AccountController>(origin, std::move(d));
        SyncSession session;
        session.user.id = ada.id;
        session.user.email = ada.email;
        session.user.displayName = ada.displayName;
        // Far enough ahead that the session cannot run out during a benchmark.
        session.expiresAt = u"2999-01-01T00:00:00Z"_s;
        session.token = token;
        account->setSession(session);
        alerts = std::make_unique<AccountAlertsController>(account.get(), std::make_shared<Allowing>());
        alerts->store = store;
        runUntilDone(alerts->reload(), std::chrono::seconds(20));
        alerts->setSuppressed(false);
        runUntilDone(alerts->setEnabled(true), std::chrono::seconds(20));
        // Ends the process here, since a poll by a controller that is not switched on would give a
        // meaningless figure. The error may be absent when alerts are merely off, hence the empty
        // fallback.
        if (!alerts->enabled() || alerts->error())
            qFatal("alerts did not switch on: %s", qPrintable(alerts->error().value_or(QString())));
    }
};

// Built on the first call, which both users make before their timed loops, so the setup stays out
// of the figures. A run filtered to the two layout benchmarks never starts the service.
Loopback &loopback()
{
    static Loopback shared;
    return shared;
}

void alertsScan(benchmark::State &state)
{
    Loopback &l = loopback();
    for (auto _ : state) {
        // The service's request list grows from pass to pass, so only the difference belongs to
        // this poll.
        const qsizetype before = l.service.requests().size();
        runUntilDone(l.alerts->poll(), std::chrono::seconds(20));
        if (l.alerts->error() || l.service.requests().size() - before != 20)
            state.SkipWithError("the scan did not read 20 pages");
    }
}

void bareGets(benchmark::State &state)
{
    Loopback &l = loopback();
    QList<QNetworkRequest> requests;
    for (const char *scope : {"inbox", "dismissed"}) {
        for (int page = 0; page < 10; ++page) {
            // The first page carries no cursor; after that the cursor is an item offset, so page 3
            // asks for cursor=75. The step must equal inboxPageSize.
            QString target = l.service.origin() + u"/api/v1/quenmar/inbox?scope="_s + QLatin1StringView(scope);
            if (page)
                target += u"&cursor="_s + QString::number(page * 25);
            QNetworkRequest request{QUrl(target)};
            request.setRawHeader("Authorization", "Bearer " + l.token.toLatin1());
            // Asks for an uncompressed body. Setting this header by hand also turns off Qt's
            // automatic decompression, so no unpacking is timed.
            request.setRawHeader("Accept-Encoding", "identity");
            requests.append(request);
        }
    }
    for (auto _ : state) {
        for (const QNetworkRequest &request : std::as_const(requests)) {
            // A new manager for each request keeps Qt from reusing a connection. It is declared
            // before the reply, so the reply is deleted first, while its manager still exists.
            QNetworkAccessManager manager;
            std::unique_ptr<QNetworkReply> reply(manager.get(request));
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // If the reply has already finished, its signal will not come again and the loop would
            // wait forever.
            if (!reply->isFinished())
                loop.exec();
            // A failed request also emits finished, so the size of the body decides whether a page
            // came.
            if (reply->readAll().size() < 1000)
                state.SkipWithError("a page did not arrive");
        }
    }
}

QList<QWidget *> chips(QWidget *host)
{
    QList<QWidget *> out;
    for (int i = 0; i < 200; ++i) {
        auto *label = new QLabel(u"colleague.%1-%2@example.com"_s.arg(i).arg(QUuid::createUuid().toString(QUuid::Id128).left(6)), host);
        out.append(label);
    }
    return out;
}

void inviteFlowLayout(benchmark::State &state)
{
    QWidget host;
    auto *flow = new InviteFlow(8, &host);
    for (QWidget *chip : chips(&host))
        flow->addWidget(chip);
    for (auto _ : state) {
        // The rectangle is the same in every pass, so the layout is marked stale first to have it
        // worked out again.
        flow->invalidate();
        // Both halves are timed: finding the height for a width of 520, then laying out in that
        // rectangle.
        flow->setGeometry(QRect(0, 0, 520, flow->heightForWidth(520)));
    }
}

void boxLayout(benchmark::State &state)
{
    QWidget host;
    auto *row = new QHBoxLayout(&host);
    for (QWidget *chip : chips(&host))
        row->addWidget(chip);
    for (auto _ : state) {
        // QBoxLayout ignores setGeometry when the rectangle is unchanged and nothing is stale;
        // without this, passes after the first would measure almost nothing.
        row->invalidate();
        row->setGeometry(QRect(0, 0, 520, row->sizeHint().height()));
    }
}

} // namespace

BENCHMARK(alertsScan)->Unit(benchmark::kMillisecond);
BENCHMARK(bareGets)->Unit(benchmark::kMillisecond);
BENCHMARK(inviteFlowLayout)->Unit(benchmark::kMicrosecond);
BENCHMARK(boxLayout)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this must come before it.
    // No display is needed then.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // QApplication has already removed the arguments it knows from argv; the benchmark library
    // reads its own flags from what remains.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
