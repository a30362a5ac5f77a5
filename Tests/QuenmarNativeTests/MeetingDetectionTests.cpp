// Meeting detection over a model with a real temporary profile recording meetings through a
// scripted recorder, scripted audio activity, a scripted account calendar and test clocks.
#include "MeetingFakes.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Model/MeetingDetectionController.h"

#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"

#include "TestAccountService.h"

#include <QDeadlineTimer>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The id set here comes back as candidate.id of the prompt, which is how the tests tell whether
// this call or the one below was offered.
const MeetingAudioActivity zoom{u"us.zoom.xos"_s, true, true};
const MeetingAudioActivity teams{u"com.microsoft.teams2"_s, true, true};

// The account's calendar: every read is counted, may be held at the gate or fail.
struct CalendarService : EmptyAccountClient
{
    QList<SyncCalendarEvent> events;
    // When set, a read that gets past the gate throws this text as a NativeIssue instead of
    // answering with events.
    std::optional<QString> failure;
    Gate gate;
    int reads = 0;

    QCoro::Task<QList<SyncCalendarEvent>> calendarEvents(QString, std::stop_token stop) override
    {
        // Counted before the gate, so a read still held there is already in the total. Tests that
        // close the gate and press Record expect the second read at once because of this.
        ++reads;
        auto passing = gate.pass();
        co_await passing;
        // A read told to stop while it was held ends as cancelled, even if a failure is scripted
        // too, and gives out no events.
        if (stop.stop_requested())
            throw CancellationError();
        // Both failure and events are looked at after the wait, so a test may change either while
        // a read is held and that same read sees the change.
        if (failure)
            throw NativeIssue(*failure);
        const QList<SyncCalendarEvent> answer = events; // GCC 12 would move a member named here
        co_return answer;
    }
};

// Finds nothing and keeps nothing, so no stored session turns up in a test and signing in is left
// to setSession().
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

SyncSession signedIn(QUuid user)
{
    SyncSession s;
    s.user.id = user;
    s.user.email = u"ada@example.com"_s;
    s.user.emailVerified = true;
    // Far beyond the test clocks and the real one, so expiry plays no part in these tests.
    s.expiresAt = u"2999-01-01T00:00:00Z"_s;
    s.token = QString(40, u't');
    return s;
}

// Wall time 2026-03-05 10:00:00 UTC at uptime 100.
const Date wallAt100 = Date::fromUnixSeconds(1772704800);

QString iso(Date at)
{
    // Qt::ISODate writes no fractions of a second, and UTC gives the closing Z, as in
    // 2026-03-05T10:01:00Z. The tests move time in whole seconds, so parsing the text gives back
    // the same instant.
    return at.toDateTime().toUTC().toString(Qt::ISODate);
}

// One model and its detection controller, moved on by hand. Tests change activity, readFails, the
// calendar or now, then call steps() and look at prompt(). The lambdas given to rig and controller
// capture this, so a Detection must stay where it was built. Members are set up in the order they
// are declared: recorder, calendar, origin and client come before rig because its set-up lambda
// reads them.
struct Detection
{
    std::shared_ptr<FakeMeetingRecorder> recorder = std::make_shared<FakeMeetingRecorder>();
    std::shared_ptr<CalendarService> calendar = std::make_shared<CalendarService>();
    QString origin;
    AccountController::ClientFactory client; // the scripted calendar unless a test gives its own
    ModelRig rig{[this](Services &s) {
        s.meetingRecorder = recorder;
        AccountController::Dependencies d;
        // Each call of this default factory hands out the same CalendarService, so reads goes on
        // counting when the account changes.
        d.clientFactory = client ? client : [c = calendar](const SyncOrigin &) { return c; };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        s.account = std::make_shared<AccountController>(origin, std::move(d));
    }};
    QList<MeetingAudioActivity> activity;
    bool readFails = false;
    double now = 100;
    std::unique_ptr<MeetingDetectionController> controller;

    explicit Detection(QString accountOrigin = u"https://accounts.example.com"_s, AccountController::ClientFactory accountClient = {})
        : origin(std::move(accountOrigin))
        , client(std::move(accountClient))
    {
        rig.load();
        // Changes one field of a copy of the loaded settings and sets the whole copy, which leaves
        // the other settings as they were.
        NativeSettings s = model().settings();
        s.meetingRecordingMode = MeetingRecordingMode::recoverable;
        model().setSettings(s);
        // Answers true for any recording and does nothing with it, so no processing follows a
        // meeting in these tests.
        model().meetingHandOff.startMeetingProcessing = [](const MeetingRecording &) { return true; };
        // The controller gets plain pointers to the model and to the rig's clock, so it has to be
        // gone before rig is.
        controller = std::make_unique<MeetingDetectionController>(
            rig.model.get(),
            [this] {
                // Runs whenever the controller asks for the audio activity, so a change to
                // readFails or activity counts from the next read on.
                if (readFails)
                    throw NativeIssue(u"no sound server"_s);
                return activity;
            },
            [this] { return now; }, [this] { return wall(); }, &rig.clock);
    }
    ~Detection()
    {
        // The controller goes first, while the model and the values its lambdas read still exist.
        // The passes of the event loop then let work that is already queued finish before the
        // fakes are destroyed.
        controller.reset();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    AppModel &model() { return *rig.model; }
    // Wall time follows now, so the two clocks cannot drift apart: now = 106 gives 10:00:06.
    Date wall() const { return wallAt100.addingSeconds(now - 100); }
    void signIn(QUuid user = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11"))
    {
        model().account().setSession(signedIn(user));
    }
    // An event starting `in` seconds from now, an hour long.
    SyncCalendarEvent event(const QString &id, double in, const QString &title = u"Planning"_s) const
    {
        // Counted from the current wall time, not from the start of the test. With now = 100 and
        // in = 60 the event runs from 10:01:00 to 11:01:00; the same call at now = 186 starts it
        // 86 s later.
        const Date start = wall().addingSeconds(in);
        return SyncCalendarEvent{id, title, iso(start), iso(start.addingSeconds(3600)), false};
    }
    // Steps of the loop, 2 s apart.
    void steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            // Time moves before the poll, so the first step of a new Detection polls at 102. One
            // pass of the event loop follows, in which a calendar read begun by that poll can go
            // on before the next.
            now += 2;
            controller->poll();
            QCoreApplication::processEvents();
        }
    }
    // Steps until a prompt stands, at most `count`; whether one came.
    bool stepsUntilPrompt(int count)
    {
        // Takes no step at all if a prompt already stands, so a test answers the old prompt before
        // it waits for a new one.
        for (int i = 0; i < count && !prompt(); ++i)
            steps(1);
        return prompt().has_value();
    }
    // A reference into the model's state, not a copy. A test that needs the id after the prompt is
    // withdrawn copies it first.
    const std::optional<MeetingPrompt> &prompt() { return model().bubble().meetingPrompt; }
    int meetingsStarted() const { return int(recorder->starts.size()); }
};

TEST(MeetingDetection, ACallIsOfferedAndNotNowHoldsForEveryCallThen)
{
    Detection d;
    d.activity = {zoom};
    d.steps(1);
    EXPECT_FALSE(d.prompt()) << "offered before it was seen for 3 s";
    // The call is first seen at 102. These steps poll at 104 and 106, when it has been seen for 2
    // s and then 4 s, so the 3 s are over at the second.
    d.steps(2);
    ASSERT_TRUE(d.prompt());
    EXPECT_EQ(d.prompt()->candidate.id, u"us.zoom.xos"_s);

    d.model().respondToMeetingPrompt(d.prompt()->id, false);
    EXPECT_FALSE(d.prompt());
    d.activity = {zoom, teams}; // a second call that was already going on at the next step
    d.steps(1);
    d.steps(5);
    EXPECT_FALSE(d.prompt()) << "a call in progress at Not now was offered";

    // A call that begins afterwards is offered.
    d.activity = {zoom};
    // Teams is away for 20 steps, 40 s, so that its return counts as a new call. Zoom stays on
    // throughout and must still not be offered, which the id checked below proves.
    d.steps(20);
    d.activity = {zoom, teams};
    d.steps(3);
    ASSERT_TRUE(d.prompt());
    EXPECT_EQ(d.prompt()->candidate.id, u"com.microsoft.teams2"_s);
    EXPECT_EQ(d.meetingsStarted(), 0);
}

TEST(MeetingDetection, PromptsGoAwayWhenTheyMayNotStand)
{
    // Each change is made while a prompt stands, and each gets its own Detection, since a hidden
    // or closing model would spoil the next case.
    const struct
    {
        const char *name;
        std::function<void(AppModel &)> change;
    } cases[] = {
        {"suggestions off",
         [](AppModel &m) {
             NativeSettings s = m.settings();
             s.suggestMeetingRecording = false;
             m.setSettings(s);
         }},
        {"a dictation starts", [](AppModel &m) { m.setPhase(u"preparing"_s); }},
        {"hidden", [](AppModel &m) { m.setHidden(true); }},
        {"shutting down", [](AppModel &m) { m.setShutdownRequested(true); }},
        // What a meeting start itself needs, which the prompt follows.
        {"local history off",
         [](AppModel &m) {
             NativeSettings s = m.settings();
             s.saveHistory = false;
             m.setSettings(s);
         }},
        {"audio upkeep runs", [](AppModel &m) { m.setMeetingMaintenanceActive(true); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Detection d;
        d.activity = {zoom};
        d.steps(3);
        ASSERT_TRUE(d.prompt());
        c.change(d.model());
        d.steps(1);
        EXPECT_FALSE(d.prompt());
        // One step was enough to withdraw the prompt. Three more, 6 s, are longer than a new call
        // needs to be offered, so they show that it does not come back while the change lasts.
        d.steps(3);
        EXPECT_FALSE(d.prompt());
    }

    // After a dictation the call that went on during it is not offered again.
    Detection d;
    d.activity = {zoom};
    d.steps(3);
    d.model().setPhase(u"listening"_s);
    d.steps(2);
    d.model().setPhase(u"idle"_s);
    d.steps(5);
    EXPECT_FALSE(d.prompt());
}

TEST(MeetingDetection, RecordChecksTheCallFirstThenStartsOneRecoverableMeeting)
{
    Detection d;
    d.activity = {zoom};
    d.steps(3);
    ASSERT_TRUE(d.prompt());
    const QUuid id = d.prompt()->id;
    d.model().respondToMeetingPrompt(id, true);
    // The second press comes before the event loop has run. It names a prompt that was already
    // answered, so it must not start a second meeting.
    d.model().respondToMeetingPrompt(id, true);
    EXPECT_FALSE(d.prompt());
    ASSERT_TRUE(waitFor([&] { return d.model().display().phase == u"listening"_s; }));
    EXPECT_EQ(d.meetingsStarted(), 1) << "Record started no meeting, or two";
    EXPECT_TRUE(d.model().meetingWork().activeRecoverableMeeting);

    // The call ended before Record: the step run first withdraws the prompt and nothing starts.
    Detection gone;
    gone.activity = {zoom};
    gone.steps(3);
    ASSERT_TRUE(gone.prompt());
    gone.activity = {};
    // Time passes without a poll, so the controller still believes in the call when Record is
    // pressed. Only a fresh look at the activity during the response can find that it ended.
    gone.now += 60;
    gone.model().respondToMeetingPrompt(gone.prompt()->id, true);
    // Gives a start that was wrongly queued the chance to reach the recorder before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(gone.meetingsStarted(), 0);
}

TEST(MeetingDetection, AFailingReadSaysSoUntilAGoodOneAndCalendarMeetingsGoOn)
{
    Detection d;
    d.signIn();
    // There is no audio activity in this test, so a prompt can come from the calendar alone;
    // scheduledStart being set confirms it below.
    d.calendar->events = {d.event(u"standup"_s, 60)};
    d.readFails = true;
    d.steps(1);
    EXPECT_EQ(d.model().bubble().meetingDetectionNotice, MeetingDetectionController::unavailableNotice);
    d.steps(2);
    ASSERT_TRUE(d.prompt()) << "a calendar meeting was not offered while the sound server was away";
    EXPECT_TRUE(d.prompt()->candidate.scheduledStart);
    EXPECT_EQ(d.model().bubble().meetingDetectionNotice, MeetingDetectionController::unavailableNotice);
    d.readFails = false;
    d.steps(1);
    EXPECT_EQ(d.model().bubble().meetingDetectionNotice, std::nullopt);
}

TEST(MeetingDetection, TheLoopPollsEveryTwoSecondsUntilStoppedAndStopSilencesAnswers)
{
    Detection d;
    d.activity = {zoom};
    d.controller->start();
    // A second start() must leave the one loop running.
    d.controller->start();
    EXPECT_TRUE(d.controller->isRunning());
    for (int i = 0; i < 2; ++i) {
        // The controller reads now for the time, while the loop sleeps on the rig's clock. Both
        // are moved by 2 s, now first, so that the poll woken by advance() finds the new time.
        d.now += 2;
        d.rig.clock.advance(2s);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(d.prompt()) << "the loop did not poll on its clock";
    const QUuid id = d.prompt()->id;
    d.controller->stop();
    EXPECT_FALSE(d.prompt());
    EXPECT_FALSE(d.controller->isRunning());
    // An answer to a prompt from before stop() must do nothing, and neither may polls made by hand
    // in the steps that follow.
    d.model().respondToMeetingPrompt(id, true);
    d.steps(5);
    EXPECT_FALSE(d.prompt());
    EXPECT_EQ(d.meetingsStarted(), 0);
}

// ---- Calendar meetings --------------------------------------------------------------------------

TEST(MeetingDetectionCalendar, AMeetingNearItsStartIsOfferedOnceAndRecordedAfterAFreshCheck)
{
    Detection d;
    d.signIn();
    // Review stands before standup in the list though it starts 30 s later, so list order cannot
    // explain the result. Later is ten minutes off, and the all-day holiday has dates without a
    // time.
    d.calendar->events = {
        d.event(u"later"_s, 600),
        SyncCalendarEvent{u"holiday"_s, u"Holiday"_s, u"2026-03-05"_s, u"2026-03-06"_s, true},
        d.event(u"review"_s, 90, u"Design review"_s),
        d.event(u"standup"_s, 60, u"Standup"_s),
    };
    d.steps(1);
    EXPECT_EQ(d.calendar->reads, 1);
    d.steps(2);
    ASSERT_TRUE(d.prompt());
    EXPECT_EQ(d.prompt()->candidate.appName, u"Standup"_s) << "the earlier start goes to the policy first";
    // The start was set at now = 100 for 160, and three steps have brought now to 106, which
    // leaves 54 s.
    EXPECT_EQ(d.prompt()->candidate.scheduledStart, d.wall().addingSeconds(54));

    const QUuid id = d.prompt()->id;
    // Closed before Record, so the check stays under way long enough to look at the state it shows
    // and to press a second time.
    d.calendar->gate.close();
    d.model().respondToMeetingPrompt(id, true);
    EXPECT_EQ(d.model().bubble().checkingMeetingPrompt, id);
    EXPECT_TRUE(d.model().recordingPresentation()->checkingMeeting);
    EXPECT_EQ(d.calendar->reads, 2) << "Record did not check the invitation again";
    d.model().respondToMeetingPrompt(id, true); // pressed twice while checking
    EXPECT_EQ(d.calendar->reads, 2);
    d.calendar->gate.open();
    ASSERT_TRUE(waitFor([&] { return d.model().display().phase == u"listening"_s; }));
    EXPECT_EQ(d.meetingsStarted(), 1);
    EXPECT_EQ(d.model().bubble().checkingMeetingPrompt, std::nullopt);
    EXPECT_FALSE(d.controller->checkingInvitation());
}

TEST(MeetingDetectionCalendar, AnOfferIsRememberedForADayUnlessTheMeetingMoves)
{
    Detection d;
    d.signIn();
    d.calendar->events = {d.event(u"standup"_s, 100)};
    d.steps(3);
    ASSERT_TRUE(d.prompt());
    d.model().respondToMeetingPrompt(d.prompt()->id, false);
    // Goes from 106 to 186, still 14 s before the meeting starts at 200. The calendar is read
    // again on the way, so a fresh copy of the same event must not undo the dismissal.
    d.steps(40);
    EXPECT_FALSE(d.prompt()) << "a dismissed meeting was offered again";
    EXPECT_GE(d.calendar->reads, 2);

    // Moved by a minute: a new invitation, offered again after the next read.
    d.calendar->events = {d.event(u"standup"_s, 60)};
    ASSERT_TRUE(d.stepsUntilPrompt(40));
    EXPECT_EQ(d.calendar->reads, 3);
    EXPECT_EQ(d.prompt()->candidate.scheduledStart, InternetDateTime::parse(d.calendar->events[0].start));
}

TEST(MeetingDetectionCalendar, RecordStartsNothingWhenTheInvitationIsGoneOrCannotBeChecked)
{
    // Each change is made while the check after Record is held at the gate, so the answer to that
    // check, or the model's state when it comes, has to stop the start. Only a check that failed
    // leaves a notice; the other cases end silently.
    const struct
    {
        const char *name;
        std::function<void(Detection &)> meanwhile;
        std::optional<QString> notice;
    } cases[] = {
        {"deleted", [](Detection &d) { d.calendar->events.clear(); }, std::nullopt},
        {"retitled", [](Detection &d) { d.calendar->events[0].title = u"Cancelled: Standup"_s; }, std::nullopt},
        {"service error", [](Detection &d) { d.calendar->failure = u"Internal server error"_s; },
         MeetingDetectionController::invitationUncheckedNotice},
        {"Not now during the check",
         [](Detection &d) { d.model().respondToMeetingPrompt(d.prompt()->id, false); }, std::nullopt},
        {"a dictation starts during the check", [](Detection &d) { d.model().setPhase(u"preparing"_s); },
         std::nullopt},
        {"signed out during the check", [](Detection &d) { d.model().account().setSession(std::nullopt); },
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Detection d;
        d.signIn();
        d.calendar->events = {d.event(u"standup"_s, 60, u"Standup"_s)};
        d.steps(3);
        ASSERT_TRUE(d.prompt());
        d.calendar->gate.close();
        d.model().respondToMeetingPrompt(d.prompt()->id, true);
        c.meanwhile(d);
        d.calendar->gate.open();
        // The held read and whatever waits for it may need several turns of the event loop, so one
        // pass might look too early.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_FALSE(d.prompt());
        EXPECT_EQ(d.model().bubble().checkingMeetingPrompt, std::nullopt);
        EXPECT_EQ(d.model().bubble().meetingDetectionNotice, c.notice);
        EXPECT_FALSE(d.controller->checkingInvitation());
        // The dictation case leaves the phase at preparing. It goes back to idle so that the steps
        // below would show a late start if there were one, rather than have the phase prevent it.
        if (d.model().display().phase == u"preparing"_s)
            d.model().setPhase(u"idle"_s);
        d.steps(3);
        EXPECT_EQ(d.meetingsStarted(), 0);
    }
}

TEST(MeetingDetectionCalendar, ReadsArePacedAndAFailureEmptiesTheCacheSilently)
{
    Detection d;
    d.steps(3);
    EXPECT_EQ(d.calendar->reads, 0) << "read with no account";
    d.signIn();
    d.calendar->failure = u"Internal server error"_s;
    d.calendar->events = {d.event(u"standup"_s, 100)};
    // The steps before signing in ended at 106, so the failing read begins at 108 and these steps
    // end at 112.
    d.steps(3);
    EXPECT_EQ(d.calendar->reads, 1);
    EXPECT_FALSE(d.prompt());
    EXPECT_EQ(d.model().bubble().meetingDetectionNotice, std::nullopt);
    d.calendar->failure.reset();
    // Brings now to 166, 58 s after the failed read began, so the count must still be 1. The first
    // step after that, at 168, makes the second read.
    d.steps(27); // the next read is due 60 s after the failed one began
    EXPECT_EQ(d.calendar->reads, 1);
    ASSERT_TRUE(d.stepsUntilPrompt(4));
    EXPECT_EQ(d.calendar->reads, 2);

    // A stalled read holds no second one, and a cache older than 90 s offers nothing.
    d.model().respondToMeetingPrompt(d.prompt()->id, false);
    d.calendar->gate.close();
    d.calendar->events = {d.event(u"review"_s, 100)};
    // Runs for 120 s, past the time of the third read and the 60 s after it. The held read keeps
    // the count at 3, and the review event behind the gate must not be offered.
    d.steps(60);
    EXPECT_EQ(d.calendar->reads, 3);
    EXPECT_TRUE(d.controller->readingCalendar());
    EXPECT_FALSE(d.prompt());
    // Lets the held read finish while the fixture is still there.
    d.calendar->gate.open();
}

TEST(MeetingDetectionCalendar, AnotherAccountNeverSeesTheEventsAndSigningOutWithdrawsOnlyCalendarPrompts)
{
    Detection d;
    d.signIn();
    d.calendar->gate.close();
    d.calendar->events = {d.event(u"standup"_s, 60)};
    d.steps(1);
    EXPECT_TRUE(d.controller->readingCalendar());
    // Setting another account's session must give up the read at once, before the gate opens or
    // another step is taken.
    d.signIn(QUuid::createUuid()); // switched while the read waits
    EXPECT_FALSE(d.controller->readingCalendar());
    d.calendar->gate.open();
    d.calendar->events.clear();
    d.steps(3);
    EXPECT_FALSE(d.prompt()) << "the first account's meeting was offered to the second";

    d.calendar->events = {d.event(u"standup"_s, 60)};
    // Up to 40 steps, 80 s, are more than the 60 s between reads, so the new list is fetched on
    // the way.
    ASSERT_TRUE(d.stepsUntilPrompt(40));
    // No step follows: the change of session itself has to withdraw the prompt.
    d.model().account().setSession(std::nullopt);
    EXPECT_FALSE(d.prompt()) << "signing out left a calendar prompt standing";

    Detection call;
    call.signIn();
    call.activity = {zoom};
    call.steps(3);
    ASSERT_TRUE(call.prompt());
    call.model().account().setSession(std::nullopt);
    EXPECT_TRUE(call.prompt()) << "signing out withdrew a call prompt";
}

// The calendar as the program reads it: the account controller's own client over HTTP, against
// the loopback account service; Record asks the service again before anything starts.
TEST(MeetingDetectionCalendar, TheAccountServiceIsReadForOffersAndAskedAgainOnRecord)
{
    // A proxy set in the environment could take the requests meant for the loopback service, so
    // they are cleared for the rest of the process.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    const QByteArray route = "/api/v1/quenmar/connections/google/events";
    const auto eventually = [](const std::function<bool()> &done) {
        QDeadlineTimer deadline(20000); // a loaded machine may hold a loopback reply for seconds
        // Waits at most 20 ms at a time for events, then looks at the condition again. The test's
        // own now stands still meanwhile, so a slow reply does not bring the next calendar read
        // nearer.
        while (!done() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        return done();
    };
    const auto json = [](const SyncCalendarEvent &e) {
        return QJsonObject{{u"id"_s, e.id}, {u"title"_s, e.title}, {u"start"_s, e.start}, {u"end"_s, e.end},
                           {u"allDay"_s, e.allDay}};
    };
    const struct
    {
        const char *name;
        std::function<void(TestAccountService &, const QUuid &)> meanwhile;
        bool starts;
        std::optional<QString> notice;
    } cases[] = {
        {"still on the calendar", {}, true, std::nullopt},
        {"deleted", [](TestAccountService &service, const QUuid &ada) { service.calendar(ada).events.clear(); }, false,
         std::nullopt},
        {"the service fails",
         [route](TestAccountService &service, const QUuid &) {
             // Scripted after the first read has been answered, so it is the check made by Record
             // that gets the 500.
             service.script(route, ScriptedReply::status(500, R"({"error":"unavailable"})"));
         },
         false, MeetingDetectionController::invitationUncheckedNotice},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TestAccountService service;
        ASSERT_TRUE(service.listen());
        const QUuid ada = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s).id;
        const QUuid ben = service.addAccount(u"ben@example.com"_s, QString(12, u'p'), u"Ben"_s).id;
        Detection d(service.origin(), [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                                SyncClient::Client::desktop, std::nullopt);
        });
        const Date start = d.wall().addingSeconds(60);
        // Ada's event has no title, so her prompt must show the fallback name. Ben's has one and
        // starts at the same time, so his calendar would show up in the prompt if it were read for
        // her.
        service.calendar(ada).events = {json(d.event(u"standup"_s, 60, QString()))};
        service.calendar(ben).events = {json(d.event(u"review"_s, 60, u"Ben's review"_s))};
        SyncSession session = signedIn(ada);
        // The service needs a token it issued itself, so this replaces the one signedIn() fills
        // in.
        session.token = service.issueToken(ada);
        d.model().account().setSession(session);

        d.steps(1);
        // The single pass in steps() is not expected to bring the reply, so the read must still be
        // under way here.
        ASSERT_TRUE(d.controller->readingCalendar());
        ASSERT_TRUE(eventually([&] { return !d.controller->readingCalendar(); }));
        EXPECT_EQ(service.requestCount(route), 1);
        ASSERT_TRUE(d.stepsUntilPrompt(4));
        EXPECT_EQ(d.prompt()->candidate.appName, u"Scheduled meeting"_s) << "not the signed-in account's event";
        EXPECT_EQ(d.prompt()->candidate.scheduledStart, start);

        const QUuid id = d.prompt()->id;
        if (c.meanwhile)
            c.meanwhile(service, ada);
        d.model().respondToMeetingPrompt(id, true);
        // The event loop has not run since Record, so the check cannot have ended yet.
        EXPECT_EQ(d.model().bubble().checkingMeetingPrompt, id);
        ASSERT_TRUE(eventually([&] { return !d.controller->checkingInvitation(); }));
        EXPECT_EQ(service.requestCount(route), 2) << "Record did not ask the service again";
        // The check ending is not yet the recorder running, so the phase is waited for separately.
        if (c.starts) {
            EXPECT_TRUE(eventually([&] { return d.model().display().phase == u"listening"_s; }));
        }
        EXPECT_EQ(d.meetingsStarted(), c.starts ? 1 : 0);
        EXPECT_FALSE(d.prompt());
        EXPECT_EQ(d.model().bubble().checkingMeetingPrompt, std::nullopt);
        EXPECT_EQ(d.model().bubble().meetingDetectionNotice, c.notice);
    }
}

TEST(MeetingDetection, ACallEndedTwentySecondsAgoAsksOnceToStop)
{
    Detection d;
    d.activity = {zoom};
    d.steps(3);
    d.model().respondToMeetingPrompt(d.prompt()->id, true);
    ASSERT_TRUE(waitFor([&] { return d.model().display().phase == u"listening"_s; }));
    d.steps(1); // tracking begins with the call present
    d.activity = {};
    // The call was last seen at 108. Nine steps end at 126, 18 s later, and the tenth reaches 128,
    // the full 20 s.
    d.steps(9);
    EXPECT_EQ(d.model().display().callEndedSession, std::nullopt) << "asked after 18 s";
    d.steps(1);
    EXPECT_TRUE(d.model().display().callEndedSession);
    EXPECT_TRUE(d.model().recordingPresentation()->callEnded);
}

} // namespace
