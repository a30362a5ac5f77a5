// One computer of the backup tests: its own profile and store, an account controller signed in to
// the loopback account service over HTTP, and a backup controller on a test clock whose download
// gate reads a hand-moved uptime.
#pragma once

#include "AccountFixture.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RecordFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <iostream>
#include <sys/stat.h>

namespace quenmar::testing {

// Gives the backup tests a whole simulated computer, a maker of sample meetings and counters over
// the requests the service received. A test puts records into a Computer's store, lets a pass
// carry them to the service, then reads store snapshots and request counts to see what happened.
// The service is held by reference, so it must outlive the Computer. Two times run side by side:
// the manual clock moves the scheduling waits, while uptime feeds the download gate, and a test
// moves each on its own.
inline QCoro::Task<> noWait()
{
    // Makes the function a coroutine, so the caller gets a finished task and has nothing to wait
    // for.
    co_return;
}

// The variables are removed for the whole process, so tests that run later don't see them either.
// With a proxy set, a client that honours them could send the loopback requests elsewhere.
inline void withoutProxies()
{
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
}

// A short meeting of two voices, one turn from each channel and one marked as not an echo, unpinned.
inline SavedTranscript meetingNumbered(int n)
{
    // Both speaker ids are the same in every meeting; the transcript and segment ids change with
    // n.
    const QUuid speaker = RecordFixtures::uuid(0x10);
    const QUuid room = RecordFixtures::uuid(0x11);
    SavedTranscript t;
    t.id = RecordFixtures::uuid(0x1000 + n);
    t.createdAt = Date{789912000.0 + n};
    t.mode = CaptureMode::meeting;
    t.title = QStringLiteral("Meeting %1").arg(n);
    t.text = QStringLiteral("Ada: Let’s ship on Friday.\n\nMeeting audio · Speaker B: Agreed.");
    t.rawText = QStringLiteral("lets ship on friday agreed");
    t.duration = 12;
    // Two ids are used per meeting, so neighbours don't collide: n = 1 gives 0x2002 and 0x2003, n
    // = 2 gives 0x2004 and 0x2005.
    t.segments = {
        TranscriptSegment{RecordFixtures::uuid(0x2000 + 2 * n), QStringLiteral("Let’s ship on Friday."), 0, 4,
                          AudioChannel::microphone, speaker, std::nullopt, std::nullopt},
        TranscriptSegment{RecordFixtures::uuid(0x2001 + 2 * n), QStringLiteral("Agreed."), 4.5, 1.5, AudioChannel::system,
                          room, std::nullopt, false},
    };
    t.speakers = {
        MeetingSpeaker{speaker, QStringLiteral("Ada"), AudioChannel::microphone, std::nullopt, true, std::nullopt},
        MeetingSpeaker{room, QStringLiteral("Meeting audio · Speaker B"), AudioChannel::system, std::nullopt, std::nullopt,
                       std::nullopt},
    };
    t.delivery = QStringLiteral("Saved");
    return t;
}

// QUuid prints braces by default; they are left out so the result equals the path of a request for
// this note.
inline QByteArray notePath(const QUuid &id)
{
    return "/api/v1/quenmar/notes/" + id.toString(QUuid::WithoutBraces).toLatin1();
}
inline const QByteArray preferencesPath = "/api/v1/quenmar/preferences";

// Cannot be copied or moved, and must not be: the callbacks capture `this`, and the backup
// controller is given the address of `clock`.
struct Computer
{
    // With copiedFrom the computer starts from another profile's files; with originText the
    // account controller is given that address instead of the service's own.
    Computer(TestAccountService &on, const TestAccountService::Account &who, const QString &copiedFrom = {},
             std::optional<QString> originText = std::nullopt)
        : service(on)
    {
        withoutProxies();
        if (!copiedFrom.isEmpty()) {
            QDir().mkpath(profile());
            ::chmod(profile().toLocal8Bit().constData(), 0700);
            // Takes plain and hidden files but no subfolders. The copy has to come before the
            // store is opened below.
            for (const QString &name : QDir(copiedFrom).entryList(QDir::Files | QDir::Hidden))
                QFile::copy(copiedFrom + u'/' + name, profile() + u'/' + name);
        }
        store = settled(NativeStore::open(profile()));
        AccountController::Dependencies d;
        // Keeps the newest transport within reach of the test, which can then change its limits;
        // another call replaces it.
        d.clientFactory = [this](const SyncOrigin &at) {
            transport = std::make_shared<URLSessionSyncTransport>();
            return std::make_shared<SyncClient>(at, transport, SyncClient::Client::desktop, std::nullopt);
        };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        account = std::make_unique<AccountController>(originText.value_or(service.origin()), std::move(d));
        // The stock session gets this account's id and a token the service itself issued for it.
        SyncSession s = session();
        s.user.id = who.id;
        s.token = service.issueToken(who.id);
        account->setSession(s);
        backup = std::make_unique<AccountBackupController>(&clock);
        backup->receiveClock = [this] { return uptime; };
        backup->receiveReady = [](const AccountBackupSnapshot &) { return true; };
        backup->receiveCommit = [](AccountBackupSnapshot, AccountBackupController::Commit action) { return action(); };
        // Notes the requested pause and returns at once, so a test can check `pauses` without
        // spending the time.
        backup->provenanceSleep = [this](Clock::Duration pause, std::stop_token) {
            pauses.append(pause);
            return noWait();
        };
    }
    // Stops first and drains while the store and account still exist, so work under way can
    // unwind; the second drain handles what destroying the controller leaves queued.
    ~Computer()
    {
        backup->stop();
        drain();
        backup.reset();
        drain();
    }

    QString profile() const { return root.path() + QStringLiteral("/profile"); }
    QString owner() const { return account->backupConnection().owner; }

    // Runs one pass directly, without the debounce or back-off of schedule().
    bool pass() { return settled(backup->runOnce(store, account.get())); }
    AccountBackupSnapshot snapshot() { return settled(store->backupSnapshot()); }
    // An id without a checkpoint yields a default-constructed one, so a missing entry looks like
    // an empty one.
    AccountBackupState::Checkpoint checkpointOf(const QUuid &id) { return snapshot().state.checkpoints.value(Json::uuidText(id)); }
    std::optional<SavedTranscript> transcript(const QUuid &id)
    {
        for (const SavedTranscript &t : snapshot().transcripts)
            if (t.id == id)
                return t;
        return std::nullopt;
    }
    void add(const SavedTranscript &t) { settled(store->append(t, true)); }
    void editSettings(const std::function<void(NativeSettings &)> &edit)
    {
        NativeSettings settings = snapshot().settings;
        // Copied before the edit, because the store is given both the new settings and those they
        // were based on.
        const NativeSettings before = settings;
        edit(settings);
        settled(store->saveSettings(settings, before));
    }
    void writeNotepad(const QString &text)
    {
        const ScratchpadDraft draft = snapshot().scratchpad;
        settled(store->saveScratchpad(FormattedText{text, std::nullopt}, draft.document()));
    }

    // What the account page would show after a pass.
    void log(const char *name) const
    {
        std::cout << "[" << name << "] " << backup->status().toStdString();
        for (const QString &issue : backup->issues())
            std::cout << "\n    " << issue.toStdString();
        std::cout << std::endl;
    }

    TestAccountService &service;
    QTemporaryDir root;
    ManualClock clock;
    std::shared_ptr<NativeStore> store;
    std::shared_ptr<URLSessionSyncTransport> transport; // the account client's, for its time-outs
    std::unique_ptr<AccountController> account;
    std::unique_ptr<AccountBackupController> backup;
    // Advancing `clock` leaves this alone; to pass a 60 s back-off a test also adds 60 here, 1000
    // becoming 1060.
    double uptime = 1000;
    QList<Clock::Duration> pauses;
};

// Requests of one method whose path starts with `prefix`.
inline qsizetype countRequests(const TestAccountService &service, const QByteArray &method, const QByteArray &prefix)
{
    // Matching is by prefix, so the path of one note also counts requests to routes below it, such
    // as its pin.
    qsizetype count = 0;
    for (const ReceivedRequest &request : service.requests())
        if (request.method == method && request.path().startsWith(prefix))
            ++count;
    return count;
}

// Requests of the backup's own routes: the preferences and the notes.
inline qsizetype backupRequests(const TestAccountService &service)
{
    qsizetype count = 0;
    for (const ReceivedRequest &request : service.requests())
        if (request.path().startsWith("/api/v1/quenmar/preferences") || request.path().startsWith("/api/v1/quenmar/notes"))
            ++count;
    return count;
}

// Counts the writes of whole notes; a PUT ending in /pinned changes just the pin and is left out.
inline qsizetype noteSaves(const TestAccountService &service)
{
    qsizetype count = 0;
    for (const ReceivedRequest &request : service.requests())
        if (request.method == "PUT" && request.path().startsWith("/api/v1/quenmar/notes/") && !request.path().endsWith("/pinned"))
            ++count;
    return count;
}

} // namespace quenmar::testing
