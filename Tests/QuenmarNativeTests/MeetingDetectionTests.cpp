// Meeting detection over a model with a real temporary profile, scripted audio activity and a
// test clock.
#include "NativeFakes.h"

#include "QuenmarNative/Meetings/MeetingDetectionController.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

const MeetingAudioActivity zoom{QStringLiteral("us.zoom.xos"), true, true};
const MeetingAudioActivity teams{QStringLiteral("com.microsoft.teams2"), true, true};

struct Detection
{
    ModelRig rig;
    QList<MeetingAudioActivity> activity;
    bool readFails = false;
    double now = 100;
    int meetingsStarted = 0;
    std::unique_ptr<MeetingDetectionController> controller;

    Detection()
    {
        rig.load();
        controller = std::make_unique<MeetingDetectionController>(
            rig.model.get(),
            [this] {
                if (readFails)
                    throw NativeIssue(QStringLiteral("no sound server"));
                return activity;
            },
            [this] { return now; }, &rig.clock);
        controller->startMeeting = [this] { ++meetingsStarted; };
    }
    // Steps of the loop, 2 s apart.
    void steps(int count)
    {
        for (int i = 0; i < count; ++i) {
            now += 2;
            controller->poll();
        }
    }
    const std::optional<MeetingPrompt> &prompt() const { return rig.model->bubble().meetingPrompt; }
};

TEST(MeetingDetection, ACallIsOfferedAndNotNowHoldsForEveryCallThen)
{
    Detection d;
    d.activity = {zoom};
    d.steps(1);
    EXPECT_FALSE(d.prompt()) << "offered before it was seen for 3 s";
    d.steps(2);
    ASSERT_TRUE(d.prompt());
    EXPECT_EQ(d.prompt()->candidate.id, QStringLiteral("us.zoom.xos"));

    d.rig.model->respondToMeetingPrompt(d.prompt()->id, false);
    EXPECT_FALSE(d.prompt());
    d.activity = {zoom, teams}; // a second call that was already going on at the next step
    d.steps(1);
    d.steps(5);
    EXPECT_FALSE(d.prompt()) << "a call in progress at Not now was offered";

    // A call that begins afterwards is offered.
    d.activity = {zoom};
    d.steps(20);
    d.activity = {zoom, teams};
    d.steps(3);
    ASSERT_TRUE(d.prompt());
    EXPECT_EQ(d.prompt()->candidate.id, QStringLiteral("com.microsoft.teams2"));
}

TEST(MeetingDetection, PromptsGoAwayWhenTheyMayNotStand)
{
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
        {"a dictation starts", [](AppModel &m) { m.setPhase(QStringLiteral("preparing")); }},
        {"hidden", [](AppModel &m) { m.setHidden(true); }},
        {"shutting down", [](AppModel &m) { m.setShutdownRequested(true); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Detection d;
        d.activity = {zoom};
        d.steps(3);
        ASSERT_TRUE(d.prompt());
        c.change(*d.rig.model);
        EXPECT_FALSE(d.prompt());
        d.steps(3);
        EXPECT_FALSE(d.prompt());
    }

    // After a dictation the call that went on during it is not offered again.
    Detection d;
    d.activity = {zoom};
    d.steps(3);
    d.rig.model->setPhase(QStringLiteral("listening"));
    d.steps(2);
    d.rig.model->setPhase(QStringLiteral("idle"));
    d.steps(5);
    EXPECT_FALSE(d.prompt());
}

TEST(MeetingDetection, RecordChecksTheCallFirstAndStartsOneMeeting)
{
    Detection d;
    d.activity = {zoom};
    d.steps(3);
    ASSERT_TRUE(d.prompt());
    const QUuid id = d.prompt()->id;
    d.rig.model->respondToMeetingPrompt(id, true);
    EXPECT_EQ(d.meetingsStarted, 1);
    EXPECT_FALSE(d.prompt());
    d.rig.model->respondToMeetingPrompt(id, true);
    EXPECT_EQ(d.meetingsStarted, 1) << "a second Record started another meeting";

    // The call ended before Record: the step run first withdraws the prompt and nothing starts.
    Detection gone;
    gone.activity = {zoom};
    gone.steps(3);
    ASSERT_TRUE(gone.prompt());
    gone.activity = {};
    gone.now += 60;
    gone.rig.model->respondToMeetingPrompt(gone.prompt()->id, true);
    EXPECT_EQ(gone.meetingsStarted, 0);
}

TEST(MeetingDetection, AFailingReadSaysSoUntilAGoodOne)
{
    Detection d;
    d.readFails = true;
    d.steps(1);
    EXPECT_EQ(d.rig.model->bubble().meetingDetectionNotice, MeetingDetectionController::unavailableNotice);
    d.readFails = false;
    d.steps(1);
    EXPECT_EQ(d.rig.model->bubble().meetingDetectionNotice, std::nullopt);
}

TEST(MeetingDetection, TheLoopPollsEveryTwoSecondsUntilStoppedAndStopSilencesAnswers)
{
    Detection d;
    d.activity = {zoom};
    d.controller->start();
    d.controller->start();
    EXPECT_TRUE(d.controller->isRunning());
    for (int i = 0; i < 2; ++i) {
        d.now += 2;
        d.rig.clock.advance(2s);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(d.prompt()) << "the loop did not poll on its clock";
    const QUuid id = d.prompt()->id;
    d.controller->stop();
    EXPECT_FALSE(d.prompt());
    EXPECT_FALSE(d.controller->isRunning());
    d.rig.model->respondToMeetingPrompt(id, true);
    d.steps(5);
    EXPECT_FALSE(d.prompt());
    EXPECT_EQ(d.meetingsStarted, 0);
    d.controller.reset();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

} // namespace
