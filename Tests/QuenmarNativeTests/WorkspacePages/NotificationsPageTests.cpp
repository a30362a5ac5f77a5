#include "../NativeFakes.h"

#include "QuenmarNative/Workspace/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceNotifications.h"

#include "../Workspace/Eventually.h"

#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(WorkspaceNotice, OneNoticePerSourceInOrderWithTheMessagesAsTheyStand)
{
    using N = WorkspaceNotice;
    EXPECT_TRUE(N::current(std::nullopt, std::nullopt, std::nullopt, {}).isEmpty());
    EXPECT_TRUE(N::current(u" \n "_s, u"\t"_s, u""_s, {}).isEmpty());
    const auto padded = N::current(u"  The microphone stopped.  "_s, std::nullopt, std::nullopt, {});
    ASSERT_EQ(padded.size(), 1);
    EXPECT_EQ(padded[0], (N{u"recording"_s, u"Recording needs attention"_s, u"  The microphone stopped.  "_s, WorkspacePage::dictation}));
    const auto all = N::current(u"r"_s, u"m"_s, u"d"_s, {u"first"_s, u"second"_s});
    ASSERT_EQ(all.size(), 4);
    EXPECT_EQ(all[1], (N{u"meeting"_s, u"Meeting processing needs attention"_s, u"m"_s, WorkspacePage::meeting}));
    EXPECT_EQ(all[2], (N{u"detection"_s, u"Meeting suggestions"_s, u"d"_s, WorkspacePage::notifications}));
    EXPECT_EQ(all[3], (N{u"backup"_s, u"Some work is waiting to back up"_s, u"first\nsecond"_s, WorkspacePage::account}));
    const auto empty = N::current(std::nullopt, std::nullopt, std::nullopt, {QString()});
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0].message, QString());
}

TEST(NotificationsPage, TheMeetingSwitchChangesOnlyWhenAllowedAndDetectionNoticesNeedIt)
{
    ModelRig rig;
    AppModel &model = *rig.model;
    model.setLocalSettingsLoaded(true);
    EXPECT_TRUE(WorkspaceNotifications::canChangeMeetingSuggestions(model));
    EXPECT_FALSE(WorkspaceNotifications::alertsAvailable(model)) << "signed out";
    model.setMeetingDetectionNotice(u"The call detector could not read audio activity."_s);

    NativeSettings off = model.settings();
    off.suggestMeetingRecording = false;
    model.setSettings(off);
    EXPECT_TRUE(WorkspaceNotifications::notices(model).isEmpty()) << "no detection notice while suggestions are off";

    WorkspaceNotificationsView view(model);
    view.show();
    auto *toggle = view.findChild<QCheckBox *>(u"notifications.meeting-suggestions"_s);
    ASSERT_TRUE(toggle && toggle->isEnabled());
    toggle->toggle();
    EXPECT_TRUE(model.settings().suggestMeetingRecording);
    const auto notices = WorkspaceNotifications::notices(model);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0].id, u"detection"_s);
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget *>(u"notifications.detection"_s) != nullptr; }));
    for (QPushButton *b : view.findChild<QWidget *>(u"notifications.detection"_s)->findChildren<QPushButton *>())
        ADD_FAILURE() << "the detection notice has no Open button: " << b->text().toStdString();

    for (const char *phase : {"preparing", "listening", "processing"}) {
        model.setPhase(QString::fromLatin1(phase));
        EXPECT_FALSE(WorkspaceNotifications::canChangeMeetingSuggestions(model)) << phase;
        WorkspaceNotifications::setMeetingSuggestions(model, false);
        EXPECT_TRUE(model.settings().suggestMeetingRecording) << phase;
    }
    model.setPhase(u"idle"_s);
    model.setUpdateInstallationPending(true);
    EXPECT_FALSE(WorkspaceNotifications::canChangeMeetingSuggestions(model));
    model.setUpdateInstallationPending(false);
    model.setError(u"Recording failed: the microphone disappeared."_s);
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget *>(u"notifications.recording"_s) != nullptr; }));
    bool open = false;
    for (QPushButton *b : view.findChild<QWidget *>(u"notifications.recording"_s)->findChildren<QPushButton *>())
        open = open || (b->text() == u"Open dictation"_s && b->toolTip() == u"Review this issue in Dictation"_s);
    EXPECT_TRUE(open);
    auto *alerts = view.findChild<QCheckBox *>(u"notifications.desktop-alerts"_s);
    ASSERT_TRUE(alerts);
    EXPECT_FALSE(alerts->isEnabled()) << "signed out: no alert controls";
}

} // namespace
