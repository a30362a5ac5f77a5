// The backup's scheduling task on the test clock: debounce, the pass a change during a pass asks
// for, the back-off timeline, stopping, switching backup on and off, and late answers after a stop.

#include "AccountBackupRig.h"

#include "QuenmarCore/Store/StoreDisk.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace quenmar {
namespace {

using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

// Checks when the backup runs by moving a manual clock and watching the loopback service. A
// typical case calls schedule(), advances the clock past the 350 ms debounce, lets eventually()
// wait until the controller is idle, then compares passes, requests and status. Replies are
// scripted through the service's responder, and onRequest lets a case act in the middle of a pass.
// SetUp must have the service listening before it builds the computer, and TearDown drops kept
// tasks before the controller they work on. Cases needing fresh counters or the real clock build
// their own service and computer.
struct BackupSchedule : ::testing::Test
{
    TestAccountService service;
    TestAccountService::Account ada;
    // Optional because it can be built only once the service listens and the account exists;
    // declared after the service, so it is also destroyed before it.
    std::optional<Computer> a;
    int passes = 0; // passes that got past their start
    std::vector<QCoro::Task<>> keep; // work a case started and the test awaits later

    void SetUp() override
    {
        // Comes first because the Computer reads the service's origin while it is being built.
        ASSERT_TRUE(service.listen());
        ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
        a.emplace(service, ada);
        // Takes out the rig's commit hook, so these cases run with none set.
        a->backup->receiveCommit = nullptr;
        // The signal may fire several times in one pass, so only a change of uploading() from
        // false to true counts: false, true, true, false, true makes two passes. `was` lives
        // inside the lambda between calls.
        QObject::connect(a->backup.get(), &AccountBackupController::changed, a->backup.get(),
                         [this, was = false]() mutable {
                             if (a->backup->uploading() && !was)
                                 ++passes;
                             was = a->backup->uploading();
                         });
    }
    void TearDown() override
    {
        // A kept task may still refer to the controller, so it is let go before the computer.
        keep.clear();
        a.reset();
    }

    void schedule() { a->backup->schedule(a->store, a->account.get()); }
    // The one pending wait, measured from now; zero when none or more than one.
    Clock::Duration pendingWait() const
    {
        // A deadline at 350 ms read at 100 ms gives 250 ms. Zero for several waits makes a
        // comparison with an expected wait fail if a second timer was started.
        const auto deadlines = a->clock.pendingDeadlines();
        return deadlines.size() == 1 ? deadlines.first() - a->clock.now() : Clock::Duration::zero();
    }
    // Both are checked because a pass and the task that schedules it are reported separately.
    bool idle() const { return !a->backup->scheduling() && !a->backup->uploading(); }
};

// The 350 ms run from the first request and are not restarted by the second one, made at 100 ms.
TEST_F(BackupSchedule, ChangesWithinTheDebounceMakeOnePass)
{
    schedule();
    EXPECT_TRUE(a->backup->scheduling());
    EXPECT_EQ(pendingWait(), 350ms);
    a->clock.advance(100ms);
    schedule();
    EXPECT_EQ(pendingWait(), 250ms) << "the running task only notes the change";
    // 100 + 249 = 349 ms, one short of the deadline; running the events gives a pass that came too
    // early the chance to show itself.
    a->clock.advance(249ms);
    runPendingEvents();
    EXPECT_EQ(passes, 0);
    a->clock.advance(1ms);
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(passes, 1);
    EXPECT_EQ(countRequests(service, "GET", preferencesPath), 1);
    EXPECT_EQ(a->backup->status(), AccountBackupController::backedUpSentence);
}

TEST_F(BackupSchedule, AChangeDuringAPassRunsExactlyOneMoreRightAfterIt)
{
    // Counts requests across both passes, so the second pass asks for no third; the two calls in
    // the first pass merge into one more.
    int asked = 0;
    service.onRequest = [&](const ReceivedRequest &) {
        if (asked++ < 2) // twice during the first pass
            schedule();
    };
    schedule();
    a->clock.advance(350ms);
    // The clock is not moved again, so the second pass can't have waited for another debounce.
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(passes, 2);
    EXPECT_TRUE(a->clock.pendingDeadlines().isEmpty());
}

TEST_F(BackupSchedule, AFailingServiceIsAskedSixTimesOverSeventeenMinutes)
{
    // Just the preferences route fails; nullopt leaves other requests to the service's normal
    // handling.
    service.responder = [](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path() == preferencesPath)
            return ScriptedReply::status(503, "{}");
        return std::nullopt;
    };
    schedule();
    a->clock.advance(350ms);
    // The wait doubles from 60 s and is capped at 300 s: 60 + 120 + 240 + 300 + 300 = 1020 s, or
    // 17 minutes. The first pass and one after each of the five waits make six.
    for (const auto wait : {60s, 120s, 240s, 300s, 300s}) {
        // Waiting for the exact pause and for the upload to end makes sure the failed pass is over
        // before the clock moves on.
        ASSERT_TRUE(eventually([&] { return pendingWait() == wait && !a->backup->uploading(); })) << wait.count();
        EXPECT_EQ(a->backup->status(), AccountBackupController::attentionSentence);
        a->clock.advance(wait);
    }
    // After the sixth failure no new wait is set, so the task ends by itself.
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(passes, 6);
    EXPECT_EQ(countRequests(service, "GET", preferencesPath), 6);
    EXPECT_TRUE(a->clock.pendingDeadlines().isEmpty());
    EXPECT_EQ(a->backup->status(), AccountBackupController::attentionSentence) << "a sentence other than the lane's stays";

    // A later request starts over.
    schedule();
    // The short debounce, not a 300 s pause, shows that the back-off was reset.
    EXPECT_EQ(pendingWait(), 350ms);
}

// A service that goes silent or drops the connection part-way through a reply: the pass ends at the
// first such request, however many records follow, waits out the back-off, and the next pass takes up
// what is still unconfirmed without sending what the first one finished again.
TEST_F(BackupSchedule, AHungOrDroppingServiceEndsThePassAtItsFirstLostRequest)
{
    // Announces 400 bytes of body but carries 6, so the client is left expecting the rest.
    const QByteArray half = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 400\r\n\r\n{\"id\":";
    struct Case
    {
        const char *name;
        ScriptedReply reply;
        bool inDownload; // the notes list stalls, else the second meeting's first request
        // A loss during upload is reported under the meeting's title, a loss during download under
        // "Sync". Meeting 2 is named because meeting 1 is let through.
        QString issue;
    };
    const QString lost = u"The account connection failed. Retry after checking your connection. Local changes have been kept."_s;
    const QList<Case> cases = {
        {"silent", ScriptedReply{{}, 0, false}, false, u"Meeting 2: "_s + lost},
        {"half a reply, then silence", ScriptedReply{half, 0, false}, false, u"Meeting 2: "_s + lost},
        {"half a reply, then a hang-up", ScriptedReply{half, 0, true}, false, u"Meeting 2: "_s + lost},
        {"silent while downloading", ScriptedReply{{}, 0, false}, true, u"Sync: "_s + lost},
    };
    for (const Case &c : cases) {
        // Each case gets its own service and computer, so the totals below start from zero and
        // nothing is left over from the case before.
        TestAccountService hung;
        ASSERT_TRUE(hung.listen());
        const auto grace = hung.addAccount(u"grace@example.com"_s, QString(12, u'p'), u"Grace"_s);
        Computer b(hung, grace);
        // These time-outs don't follow the test clock, so they are made short to let a silent
        // reply fail quickly.
        b.transport->limits = [](double) { return URLSessionSyncTransport::Timeouts{0.2, 0.6}; };
        const QList<SavedTranscript> meetings = {meetingNumbered(1), meetingNumbered(2), meetingNumbered(3),
                                                 meetingNumbered(4)};
        // Added last to first because a new record goes in front of those already stored. The
        // index is signed, which lets the loop end below zero.
        for (qsizetype i = meetings.size() - 1; i >= 0; --i)
            b.add(meetings[i]); // stored order 1, 2, 3, 4
        bool away = true;
        qsizetype stalled = 0;
        // While `away` holds, this stalls either the notes list, matched by its exact path, or
        // requests for a note other than the first. Other requests get normal answers.
        hung.responder = [&](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
            const bool list = request.method == "GET" && request.path() == "/api/v1/quenmar/notes";
            const bool later = request.path().startsWith("/api/v1/quenmar/notes/") && request.path() != notePath(meetings[0].id);
            if (!away || !(c.inDownload ? list : later))
                return std::nullopt;
            ++stalled;
            return c.reply;
        };

        b.backup->schedule(b.store, b.account.get());
        b.clock.advance(350ms);
        // The fixture's pendingWait() reads the clock of `a`; this is the same measure for `b`.
        const auto pending = [&] {
            const auto deadlines = b.clock.pendingDeadlines();
            return deadlines.size() == 1 ? deadlines.first() - b.clock.now() : Clock::Duration::zero();
        };
        ASSERT_TRUE(eventually([&] { return pending() == 60s && !b.backup->uploading(); })) << c.name;
        EXPECT_EQ(stalled, 1) << c.name << ": one lost request ends the pass";
        EXPECT_EQ(b.backup->issues(), QStringList{c.issue}) << c.name;
        EXPECT_EQ(b.backup->status(), AccountBackupController::attentionSentence) << c.name;
        // Meetings 3 and 4 must not have been asked about at all, as the pass ended at meeting 2
        // or earlier.
        for (const SavedTranscript &later : meetings.mid(2))
            EXPECT_EQ(hung.requestCount(notePath(later.id)), 0) << c.name << ": " << later.title.toStdString();
        // The download comes before the upload in a pass, so losing it must leave the account
        // unwritten.
        if (c.inDownload) {
            EXPECT_EQ(countRequests(hung, "PUT", preferencesPath), 0) << c.name << ": nothing is uploaded after the download was lost";
        }

        // The service is back once the back-off is over.
        away = false;
        // Both times have to move: the clock ends the wait, and uptime lets the next pass
        // download.
        b.uptime += 60; // the download gate opens again with the back-off
        b.clock.advance(60s);
        ASSERT_TRUE(eventually([&] { return !b.backup->scheduling(); })) << c.name;
        EXPECT_EQ(b.backup->status(), AccountBackupController::backedUpSentence) << c.name;
        EXPECT_TRUE(b.backup->issues().isEmpty()) << c.name << ": " << b.backup->issues().join(u'|').toStdString();
        for (const SavedTranscript &meeting : meetings)
            EXPECT_EQ(b.checkpointOf(meeting.id).remoteRevision, 1) << c.name << ": " << meeting.title.toStdString();
        // In the upload cases meeting 1 went up in the first pass and 2 to 4 in the second; in the
        // download case all four went up in the second. Either way the total is 4.
        EXPECT_EQ(noteSaves(hung), 4) << c.name << ": each meeting was saved once";
        // Still 1, since the responder returns before counting once `away` is false.
        EXPECT_EQ(stalled, 1) << c.name;
    }
}

TEST_F(BackupSchedule, StopEndsTheWaitAndTheNextRequestStartsAfresh)
{
    int word = 0;
    // The first round stops during the debounce, before a pass has run; the second stops in the 60
    // s wait after a failed pass.
    for (const bool inBackoff : {false, true}) {
        // Each round adds a word of its own, with ids 0x401 and 0x402, so there is a fresh change
        // to back up.
        a->editSettings([&](NativeSettings &s) {
            s.dictionary.append({RecordFixtures::uuid(0x400 + ++word), QStringLiteral("word %1").arg(word), QStringLiteral("Word")});
        });
        service.responder = [](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
            if (request.path() == preferencesPath)
                return ScriptedReply::status(500, "{}");
            return std::nullopt;
        };
        schedule();
        if (inBackoff) {
            a->clock.advance(350ms);
            ASSERT_TRUE(eventually([&] { return pendingWait() == 60s && !a->backup->uploading(); }));
        }
        // 0 in the first round, whose final pass makes it 1; the failing pass of the second round
        // makes it 2, and the final one 3.
        const int before = passes;
        // Set by hand to values stop() must clear, so the checks below can't pass just because
        // nothing had been set.
        a->backup->nextReceiveTime = 5000;
        a->backup->downloadCursor = RecordFixtures::uuid(5);
        a->backup->stop();
        EXPECT_FALSE(a->backup->scheduling());
        EXPECT_EQ(a->backup->status(), AccountBackupController::waitingSentence);
        EXPECT_TRUE(a->backup->issues().isEmpty());
        EXPECT_EQ(a->backup->nextReceiveTime, 0);
        EXPECT_EQ(a->backup->downloadCursor, std::nullopt);
        ASSERT_TRUE(eventually([&] { return a->clock.pendingDeadlines().isEmpty(); }));
        // Longer than the debounce and the longest back-off of 300 s, so a wait that survived the
        // stop would fire here.
        a->clock.advance(400s);
        drain();
        EXPECT_EQ(passes, before) << inBackoff;

        // Removes the scripted failure, so the pass after the stop can succeed.
        service.responder = nullptr;
        schedule();
        EXPECT_EQ(pendingWait(), 350ms);
        a->clock.advance(350ms);
        ASSERT_TRUE(eventually([&] { return idle(); }));
        EXPECT_EQ(passes, before + 1);
    }
}

TEST_F(BackupSchedule, SwitchingBackupOffAndOn)
{
    // Switching off changes the controller and the stored state; the checks below read both.
    settled(a->backup->setEnabled(false, a->store, a->account.get()));
    EXPECT_FALSE(a->backup->enabled());
    EXPECT_EQ(a->backup->status(), AccountBackupController::pausedSentence);
    EXPECT_FALSE(a->backup->scheduling());
    EXPECT_FALSE(a->snapshot().state.enabled);

    // The scheduler does not look at the switch; the pass only says it is off.
    schedule();
    a->clock.advance(350ms);
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(a->backup->status(), AccountBackupController::pausedSentence);
    // The pass started but sent nothing to the preferences or notes routes.
    EXPECT_EQ(backupRequests(service), 0);

    // Switching on asks for a pass itself, which is why the debounce is pending without a call to
    // schedule().
    settled(a->backup->setEnabled(true, a->store, a->account.get()));
    EXPECT_EQ(a->backup->status(), AccountBackupController::preparingSentence);
    EXPECT_EQ(pendingWait(), 350ms);
    a->clock.advance(350ms);
    ASSERT_TRUE(eventually([&] { return idle(); }));
    EXPECT_EQ(a->backup->status(), AccountBackupController::backedUpSentence);

    // A store that cannot write keeps the switch and says why.
    StoreDisk::setSyncing([](int, const QByteArray &) {
        // Imitates a failing system call: the result is -1 and the reason is in errno.
        errno = EROFS;
        return -1;
    });
    settled(a->backup->setEnabled(false, a->store, a->account.get()));
    // The hook is set on StoreDisk, not on one store, so it is taken out as soon as the failing
    // write is done.
    StoreDisk::setSyncing({});
    EXPECT_TRUE(a->backup->enabled());
    EXPECT_TRUE(a->snapshot().state.enabled);
    // The attempt stopped the scheduling before its write failed, so the status is waiting, not
    // paused, and no pass is pending.
    EXPECT_EQ(a->backup->status(), AccountBackupController::waitingSentence);
    ASSERT_EQ(a->backup->issues().size(), 1);
    EXPECT_FALSE(a->backup->issues().first().isEmpty());
    EXPECT_FALSE(a->backup->scheduling());
}

// A stop, a sign-out or the switch turned off while a save is on its way: its answer writes and
// publishes nothing, and the next pass confirms what the account stored without saving again.
TEST_F(BackupSchedule, ALateAnswerAfterAStopWritesAndPublishesNothing)
{
    struct Case
    {
        const char *name;
        // Runs inside the service's request callback, when the save has arrived but its answer has
        // not been handled.
        std::function<void(BackupSchedule &)> interrupt;
    };
    const QList<Case> cases = {
        {"stop", [](BackupSchedule &t) { t.a->backup->stop(); }},
        {"sign-out", [](BackupSchedule &t) {
             t.a->account->setSession(std::nullopt);
             t.a->backup->stop();
         }},
        {"switched off", [](BackupSchedule &t) {
             // The switch's store write waits behind nothing; its stop comes first.
             auto switching = t.a->backup->setEnabled(false, t.a->store, t.a->account.get());
             // The callback can't wait for the switch to finish, so the task is kept. A non-empty
             // `keep` also tells the checks below that this is the switched-off case.
             t.keep.push_back(std::move(switching));
         }},
    };
    // Every case uses a new meeting, so its checkpoint and its request count start empty.
    int n = 0;
    for (const Case &c : cases) {
        const SavedTranscript meeting = meetingNumbered(++n);
        a->add(meeting);
        bool interrupted = false;
        service.onRequest = [&](const ReceivedRequest &request) {
            // `interrupted` limits the interruption to the first save of this meeting.
            if (!interrupted && request.method == "PUT" && request.path() == notePath(meeting.id)) {
                interrupted = true;
                c.interrupt(*this);
            }
        };
        // The service is shared by the three cases, so saves are counted from here.
        const qsizetype saves = noteSaves(service);
        schedule();
        a->clock.advance(350ms);
        ASSERT_TRUE(eventually([&] { return interrupted; })) << c.name;
        drain();
        ASSERT_TRUE(eventually([&] { return countRequests(service, "PUT", notePath(meeting.id)) == 1; }));
        // Give the late answer time to arrive and be dropped.
        for (int i = 0; i < 10; ++i)
            drain();
        // Only the kept task brings the paused status, and it may still be writing to the store;
        // the other two interruptions end in waiting at once.
        if (!keep.empty())
            ASSERT_TRUE(eventually([&] { return a->backup->status() == AccountBackupController::pausedSentence; }));
        else
            EXPECT_EQ(a->backup->status(), AccountBackupController::waitingSentence) << c.name;
        EXPECT_TRUE(a->backup->issues().isEmpty()) << c.name;
        EXPECT_FALSE(a->backup->uploading()) << c.name;
        // The save is noted as pending and stays so without its answer; the next pass uses that to
        // recognise what it had sent.
        const auto checkpoint = a->checkpointOf(meeting.id);
        EXPECT_TRUE(checkpoint.pending.has_value()) << c.name;
        EXPECT_EQ(checkpoint.confirmed, std::nullopt) << c.name << ": the late answer was not recorded";

        // Back on: the next pass finds its own save and confirms it.
        service.onRequest = nullptr;
        // True just after the sign-out case; a new session with a fresh token signs the same
        // account in again.
        if (!a->account->session()) {
            SyncSession s = session();
            s.user.id = ada.id;
            s.token = service.issueToken(ada.id);
            a->account->setSession(s);
        }
        // setEnabled(true) schedules the pass itself, so schedule() is called in the other cases
        // only.
        if (!keep.empty()) {
            keep.clear();
            settled(a->backup->setEnabled(true, a->store, a->account.get()));
        } else {
            schedule();
        }
        a->clock.advance(350ms);
        ASSERT_TRUE(eventually([&] { return idle(); })) << c.name;
        EXPECT_EQ(a->backup->status(), AccountBackupController::backedUpSentence) << c.name;
        // The interrupted pass made the one save, and the confirming pass added none: with 0 saves
        // before the first case, the count is 1 after it.
        EXPECT_EQ(noteSaves(service), saves + 1) << c.name << ": saved once";
        EXPECT_EQ(a->checkpointOf(meeting.id).remoteRevision, 1) << c.name;
    }
}

TEST_F(BackupSchedule, AnEditDuringItsUploadPostponesItToOneMorePassWithTheNewestContent)
{
    const SavedTranscript meeting = meetingNumbered(1);
    a->add(meeting);
    // Holds the task while it runs and, once filled, keeps later requests from pinning again.
    std::optional<QCoro::Task<SavedTranscript>> pinning;
    service.onRequest = [&](const ReceivedRequest &request) {
        // The pass reads the note from the service before saving it, so the pin lands between
        // picking the record and sending it.
        if (!pinning && request.method == "GET" && request.path() == notePath(meeting.id))
            pinning.emplace(a->store->setPinned(meeting.id, true, true)); // the user pins it meanwhile
    };
    schedule();
    a->clock.advance(350ms);
    ASSERT_TRUE(eventually([&] { return idle(); }));
    // The first pass leaves the changed record alone and the second sends it, hence two passes but
    // a single save.
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(noteSaves(service), 1);
    const auto stored = service.library(ada.id).notes.value(meeting.id.toString(QUuid::WithoutBraces));
    EXPECT_TRUE(stored.pinned) << "the newer record went up, pin and all";
    // The pin went up with the note, so nothing about it is left to send.
    EXPECT_FALSE(a->transcript(meeting.id)->pinPending);
    EXPECT_EQ(a->backup->status(), AccountBackupController::backedUpSentence);
}

TEST(BackupRealTime, APassRunsOnTheRealClock)
{
    TestAccountService service;
    ASSERT_TRUE(service.listen());
    const auto ada = service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("Ada Lovelace"));
    Computer a(service, ada);
    // Replaces the rig's controller with one that has neither the manual clock nor the rig's
    // callbacks.
    a.backup = std::make_unique<AccountBackupController>();
    a.add(meetingNumbered(1));
    a.backup->schedule(a.store, a.account.get());
    // No clock is advanced here, so the debounce passes in real time while this waits.
    ASSERT_TRUE(eventually([&] { return !a.backup->scheduling(); }));
    EXPECT_EQ(a.backup->status(), AccountBackupController::backedUpSentence);
    EXPECT_EQ(noteSaves(service), 1);
}

} // namespace
} // namespace quenmar
