// The account backup on the 500-record profile (about 45 MB of store.json), every record and the
// preferences confirmed as they stand:
// - a pass that finds nothing to send, next to building, encoding and hashing the same 500 note
//   contents; the longest the window's event loop waited during the pass is reported as a counter;
// - one download page of 50 notes, all at their checkpoint revision, from the loopback account
//   service, next to the bare notes call of the same page.
// The checkpoints carry fingerprints and revisions without bases: two JSON copies of every record
// would take the store file past its size limit.
#include "LargeStoreFixture.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Keeps no credential, so the account's only session is the one Profile sets.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// Goes through the program's own writer and then Qt's parser, so the service stores a value just
// as writeJson puts it. A value that does not write a JSON object would come back as an empty one.
template<class T>
QJsonObject jsonObject(const T &value)
{
    QByteArray bytes;
    Json::Writer writer(bytes);
    value.writeJson(writer);
    return QJsonDocument::fromJson(bytes).object();
}

// Sets up three parties that must agree: the records in the store, the checkpoints saved beside
// them, and the service's library. If one differs, the backup finds work to do and the checks in
// the benchmarks fail. Members are destroyed in reverse order, so the store goes before the folder
// it was opened in.
struct Profile
{
    testing::TestAccountService service;
    QTemporaryDir root;
    QList<SavedTranscript> records;
    std::shared_ptr<NativeStore> store;
    std::unique_ptr<AccountController> account;
    std::unique_ptr<AccountBackupController> backup;

    Profile()
    {
        // Must precede the first connection, or a proxy from the environment could take the
        // loopback requests.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        if (!service.listen())
            qFatal("the loopback account service did not start");
        const auto ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        AccountController::Dependencies d;
        d.clientFactory = [](const SyncOrigin &o) {
            return std::make_shared<SyncClient>(o, std::make_shared<URLSessionSyncTransport>(), SyncClient::Client::desktop,
                                                std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_unique<AccountController>(service.origin(), std::move(d));
        SyncSession session;
        session.user.id = ada.id;
        session.user.email = ada.email;
        session.user.displayName = ada.displayName;
        session.expiresAt = u"2999-01-01T00:00:00Z"_s;
        session.token = service.issueToken(ada.id);
        account->setSession(session);

        StoreDocument document = LargeStore::document();
        // The fixture's meetings carry turns the account's note rules refuse; dictations of the
        // same size stand in for them, so that the pass has 500 records it can back up.
        for (qsizetype i = 0; i < document.history.size(); ++i) {
            // Called only to see whether it throws; the content it builds is thrown away. A
            // refused record in slot 7 is replaced by dictation(1007), so each replaced slot gets
            // a number of its own.
            try {
                SyncNoteContent::fromTranscript(document.history.at(i));
            } catch (const NativeIssue &) {
                document.history[i] = LargeStore::dictation(int(1000 + i));
            }
        }
        // Taken after the replacements, so that fingerprintsAlone works on the same 500 records
        // that the store holds.
        records = document.history;
        // Comes from the account itself, so setSession has to run before this line.
        document.backup.owner = account->backupConnection().owner;
        const SyncPreferences preferences = SyncPreferences::fromSettings(document.settings);
        // The same preferences are passed twice with revision 1, and the service's library below
        // gets that value at that revision, so neither side has a change to offer.
        document.backup.checkpoints.insert(AccountBackupState::preferencesKey,
                                           AccountBackupController::checkpoint(preferences, preferences, 1));
        auto &library = service.library(ada.id);
        library.preferencesRevision = 1;
        library.preferences = jsonObject(preferences);
        for (qsizetype i = 0; i < records.size(); ++i) {
            const SavedTranscript &t = records.at(i);
            AccountBackupState::Checkpoint agreed;
            // Built by the same two calls that fingerprintsAlone times. Using one fingerprint for
            // both confirmed and remoteConfirmed records that the two sides agree. A change to the
            // record after this point would make it look edited.
            agreed.confirmed = AccountBackupController::fingerprint(SyncNoteContent::fromTranscript(t));
            agreed.remoteConfirmed = agreed.confirmed;
            agreed.remoteRevision = 1;
            document.backup.checkpoints.insert(Json::uuidText(t.id), agreed);
            // Only the first 50 notes are put on the service, which is the one page that the
            // download benchmarks read. The other 450 need only their checkpoints, because the
            // unchanged pass makes no request at all.
            if (i < 50) {
                testing::TestAccountService::StoredNote note;
                // Equal to remoteRevision in the checkpoint above, so the download has nothing
                // newer to take in.
                note.revision = 1;
                // An empty title becomes Note, and a longer one is cut to 200 characters.
                note.value = QJsonObject{{u"title"_s, t.title.isEmpty() ? u"Note"_s : t.title.left(200)},
                                         {u"personalNotes"_s, QString()},
                                         {u"source"_s, u"desktop"_s}};
                note.createdAt = note.updatedAt = u"2026-12-20T09:00:00.000Z"_s;
                note.pinned = t.pinned;
                library.notes.insert(t.id.toString(QUuid::WithoutBraces), note);
            }
        }
        const QString path = root.path() + u"/profile"_s;
        // The store reads its state from this file, so every checkpoint must be in the document
        // before it is encoded.
        LargeStore::writeProfile(path, document.encode());
        store = runUntilDone(NativeStore::open(path), std::chrono::seconds(60));
        backup = std::make_unique<AccountBackupController>();
    }
};

// Made once, on first use and outside the timed loops, then shared by all four benchmarks. What
// one of them changes in it is still there for the next.
Profile &profile()
{
    static Profile shared;
    return shared;
}

// The longest the event loop went without turning while `task` ran, in milliseconds.
template<class T>
double longestStall(QCoro::Task<T> &task)
{
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer tick;
    // An interval of zero fires on each turn of the event loop, so the gap between two ticks is
    // the time something held the loop.
    tick.setInterval(0);
    // Ticks at 2, 3 and 18 ms give gaps of 2, 1 and 15 ms, and the longest becomes 15 ms.
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    tick.start();
    runUntilDone(task, std::chrono::seconds(60));
    // No tick follows a block that lasts until the task ends, so the stretch since the last tick
    // is counted here.
    longest = std::max(longest, clock.nsecsElapsed() - last);
    return double(longest) / 1e6;
}

void unchangedPass(benchmark::State &state)
{
    Profile &p = profile();
    double stall = 0;
    for (auto _ : state) {
        // Compared with the count after the pass: a single request means the pass found something
        // to send or ask for.
        const qsizetype before = p.service.requests().size();
        auto passing = p.backup->runOnce(p.store, p.account.get());
        // Keeps the worst gap over all passes, not an average.
        stall = std::max(stall, longestStall(passing));
        if (p.backup->status() != AccountBackupController::backedUpSentence || p.service.requests().size() != before)
            state.SkipWithError("the pass sent something or did not end backed up");
    }
    // A plain counter is reported as it stands, without being divided by time or iterations.
    state.counters["longest_stall_ms"] = stall;
}

void fingerprintsAlone(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        // Does in one plain loop the content building, encoding and hashing that a pass needs for
        // the same records, as the reference for unchangedPass. DoNotOptimize keeps the unused
        // results from being removed.
        for (const SavedTranscript &t : std::as_const(p.records))
            benchmark::DoNotOptimize(AccountBackupController::fingerprint(SyncNoteContent::fromTranscript(t)));
    }
}

void downloadPage(benchmark::State &state)
{
    Profile &p = profile();
    const AccountBackupConnection connection = p.account->backupConnection();
    for (auto _ : state) {
        // Starts each pass at the first page again, so that no pass depends on where the one
        // before it stopped.
        p.backup->downloadCursor.reset();
        const qsizetype before = p.service.requests().size();
        runUntilDone(p.backup->receiveChanges(p.store, connection), std::chrono::seconds(60));
        if (p.service.requests().size() - before != 2) // the preferences and the page
            state.SkipWithError("the download asked for more than the preferences and the page");
    }
}

void bareNotesCall(benchmark::State &state)
{
    Profile &p = profile();
    const AccountBackupConnection connection = p.account->backupConnection();
    for (auto _ : state) {
        // Uses the same client and token as downloadPage, so the difference between the two
        // figures is the controller's own work and its preferences call. The empty stop token can
        // never ask for a stop.
        const SyncNotePage page = runUntilDone(connection.client->notes(std::nullopt, connection.token, {}),
                                               std::chrono::seconds(60));
        if (page.items.size() != 50)
            state.SkipWithError("the page did not hold 50 notes");
    }
}

} // namespace

// Benchmarks run in the order of registration, so each measured path is followed directly by its
// reference.
BENCHMARK(unchangedPass)->Unit(benchmark::kMillisecond);
BENCHMARK(fingerprintsAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(downloadPage)->Unit(benchmark::kMillisecond);
BENCHMARK(bareNotesCall)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // Must exist before the first call of profile(), since the tasks and timers run on its event
    // loop. Nothing here draws, so no QApplication is needed.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
