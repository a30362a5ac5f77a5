/*
 * Drives the list of saved recordings and the meeting settings card against a real model. In the
 * list tests a made-up archive listing goes through meetingArchiveInspector and
 * refreshMeetingRecordings() into the model and reaches the rows when the view renders, so a
 * change to the model must be followed by a render or a drained event loop before the widgets are
 * checked. One test imports a real audio file instead, to follow the move to Trash down to the
 * folder. The settings tests follow a choice from the widget through the model to the store and
 * its file.
 */
#include "MeetingViewsFixture.h"
#include "../MeetingFakes.h"

#include "QuenmarNative/Meetings/Views/MeetingRecordingsView.h"
#include "QuenmarNative/Meetings/Views/MeetingSettingsView.h"
#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QPushButton>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// The parameters are taken by value because a coroutine keeps its own copies in its frame, whereas
// references could dangle if the task outlived the caller's arguments. The directory is ignored.
QCoro::Task<MeetingArchiveListing> listed(MeetingArchiveListing listing, QString)
{
    co_return listing;
}

// The id decides whether a completed recording has a transcript: the id of the rig's saved meeting
// gives a row that can be viewed, while the random default gives one whose transcript is missing.
MeetingRecording saved(MeetingRecordingState state, bool completed, QUuid id = QUuid::createUuid())
{
    MeetingRecording r;
    r.id = id;
    r.createdAt = Date::fromUnixSeconds(1767225600);
    r.state = state;
    r.transcriptionCompleted = completed;
    r.duration = 62;
    r.sources = MeetingArchive::standardSources();
    return r;
}

// Couples a rig with a visible recordings view and collects the ids the view asks to open. The
// view works on the rig's model and so must be gone before the rig is.
struct Recordings
{
    MeetingRig r;
    QList<QUuid> opened;
    std::unique_ptr<MeetingRecordingsView> view;

    void list(QList<MeetingRecording> recordings)
    {
        MeetingArchiveListing listing;
        listing.recordings = std::move(recordings);
        // The lambda owns a copy of the listing, because the inspector stays on the model after
        // this function returns and may be called by a later refresh.
        r.model().meetingArchiveInspector = [listing](QString directory) { return listed(listing, std::move(directory)); };
        runUntilDone(r.model().refreshMeetingRecordings(std::nullopt));
        view->render();
    }
    Recordings()
    {
        // The callback holds this, which stays valid because the object can be neither copied nor
        // moved: the unique_ptr member rules out copying and the declared destructor suppresses
        // the implicit move.
        view = std::make_unique<MeetingRecordingsView>(r.model(), [this](QUuid id) { opened.append(id); });
        view->resize(760, 700);
        view->show();
    }
    ~Recordings()
    {
        // The destructor body runs before the members are destroyed, so events still queued after
        // the view is gone are handled while the model exists.
        view.reset();
        drain();
    }
    // Object names carry the id in upper case without braces; in another spelling the lookups
    // would find no widget.
    QString id(const MeetingRecording &recording) { return recording.id.toString(QUuid::WithoutBraces).toUpper(); }
    QPushButton *button(const QString &name) { return named<QPushButton>(view.get(), name); }
};

// Waits until no settings save is left. The task is read anew on each pass because another save
// may have followed, and the shared_ptr keeps the current one alive during the wait. The loop ends
// only once the model reports no task.
void settle(AppModel &model)
{
    while (std::shared_ptr<KeptTask> task = model.settingsSaveTask())
        runUntilDone(task->finished());
}

} // namespace

TEST(MeetingRecordingsView, EmptyListShowsTheCardOnlyForRecoverableRecording)
{
    Recordings rec;
    rec.list({});
    EXPECT_FALSE(rec.view->isVisible()) << "live mode shows nothing";
    NativeSettings s = rec.r.model().settings();
    // The list stays empty and only the mode changes, so the card's appearance can only come from
    // the setting.
    s.meetingRecordingMode = MeetingRecordingMode::recoverable;
    rec.r.model().setSettings(s);
    rec.view->render();
    EXPECT_TRUE(rec.view->isVisible());
    EXPECT_TRUE(named(rec.view.get(), u"meeting.recordings-empty"_s));
}

TEST(MeetingRecordingsView, RowsOfferTheirActionsAndConfirmationsCloseWhenWorkStarts)
{
    Recordings rec;
    const MeetingRecording live = saved(MeetingRecordingState::recording, false);
    // Shares its id with the rig's saved meeting, so this row offers the transcript, while the
    // equally completed recording below has none and offers recovery.
    const MeetingRecording done = saved(MeetingRecordingState::recorded, true, rec.r.saved.id);
    MeetingRecording lost = saved(MeetingRecordingState::recorded, true);
    // 3,600 seconds after the other two, which makes this the newest of the three.
    lost.createdAt = Date::fromUnixSeconds(1767229200);
    rec.list({live, done, lost});
    screenshot(rec.view.get(), u"meeting-saved-audio"_s);

    // A missing button comes back as null, so this checks that the row has no process button at
    // all, while the trash button exists but is disabled.
    EXPECT_FALSE(rec.button(u"meeting.process."_s + rec.id(live)));
    EXPECT_FALSE(rec.button(u"meeting.trash."_s + rec.id(live))->isEnabled()) << "a recording in progress stays";
    rec.button(u"meeting.view."_s + rec.id(done))->click();
    EXPECT_EQ(rec.opened, QList<QUuid>{rec.r.saved.id});
    EXPECT_FALSE(rec.button(u"meeting.view."_s + rec.id(lost)));
    ASSERT_TRUE(rec.button(u"meeting.recover."_s + rec.id(lost)));
    EXPECT_TRUE(rec.button(u"meeting.recover."_s + rec.id(lost))->isEnabled()) << "the model's recovery is offered";
    // Each change of the entry is followed by list(), which renders, and by a new lookup, since a
    // button pointer from before the render might belong to a replaced row.
    rec.view->actions.recover = {};
    rec.list({live, done, lost});
    EXPECT_FALSE(rec.button(u"meeting.recover."_s + rec.id(lost))->isEnabled()) << "an empty entry keeps its button off";
    int recovered = 0;
    rec.view->actions.recover = [&recovered](const MeetingRecording &) { ++recovered; };
    rec.list({live, done, lost});
    ASSERT_TRUE(rec.button(u"meeting.recover."_s + rec.id(lost))->isEnabled());

    rec.button(u"meeting.trash."_s + rec.id(done))->click();
    ASSERT_TRUE(rec.view->confirmation());
    EXPECT_EQ(rec.view->confirmation()->windowTitle(), u"Move saved audio to Trash?"_s);
    screenshot(rec.view->confirmation(), u"meeting-saved-audio-trash"_s);
    // Meeting work begins: no confirmation stays open over the changing recording.
    rec.r.model().setPhase(u"listening"_s);
    rec.view->render();
    EXPECT_FALSE(rec.view->confirmation());
    // Back to idle, so that the recovery below does not start from a busy model.
    rec.r.model().setPhase(u"idle"_s);
    rec.view->render();

    rec.button(u"meeting.recover."_s + rec.id(lost))->click();
    ASSERT_TRUE(rec.view->confirmation());
    named<QPushButton>(rec.view->confirmation(), u"meeting.confirm-recover"_s)->click();
    // The counter replaces the model's recovery: opening the confirmation and confirming it must
    // add up to one call.
    EXPECT_EQ(recovered, 1);
}

TEST(MeetingRecordingsView, TrashAndRecoveryRunTheModelsWorkAndSayHowItEnded)
{
    Recordings rec;
    // A real recording folder: an audio file kept as a saved recording.
    const QString wav = rec.r.rig.folder.filePath(u"call.wav"_s);
    ASSERT_TRUE(writeToneWav(wav));
    rec.r.model().importMeetingAudioFrom(wav);
    ASSERT_TRUE(waitFor([&] { return rec.r.model().meetingRecordings().size() == 1; }));
    // The recording may be listed before the import has finished, and running meeting work closes
    // confirmations, so both conditions are awaited.
    ASSERT_TRUE(waitFor([&] { return !rec.r.model().meetingWork().activeMeetingWork; }));
    // A copy, so the id is still available after the model's list has become empty.
    const MeetingRecording kept = rec.r.model().meetingRecordings().first();
    rec.view->render();
    QStringList moved;
    // Replaces the move to the desktop's Trash: the folder is noted and really deleted, so the
    // archive no longer contains it.
    rec.r.model().meetingTrash = [&moved](const QString &folder) {
        moved.append(folder);
        QDir(folder).removeRecursively();
    };
    rec.button(u"meeting.trash."_s + rec.id(kept))->click();
    ASSERT_TRUE(rec.view->confirmation());
    named<QPushButton>(rec.view->confirmation(), u"meeting.confirm-trash"_s)->click();
    ASSERT_TRUE(waitFor([&] { return rec.r.model().meetingRecordings().isEmpty(); }));
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(rec.r.model().display().status,
              u"Audio moved to Trash. No transcript is available in Quenmar; restore the audio from Trash if you need it."_s);
    // There is no render() here on purpose: the view has to drop the row by itself once the queued
    // events have run.
    drain();
    EXPECT_FALSE(named(rec.view.get(), u"meeting.recording."_s + rec.id(kept))) << "the moved recording is still listed";

    // A transcribed recording whose transcript and folder are gone: recovery starts and keeps the audio.
    const MeetingRecording lost = saved(MeetingRecordingState::recorded, true);
    // This also replaces the inspector, so the model lists a recording that has no folder behind
    // it and the recovery cannot succeed.
    rec.list({lost});
    rec.button(u"meeting.recover."_s + rec.id(lost))->click();
    ASSERT_TRUE(rec.view->confirmation());
    named<QPushButton>(rec.view->confirmation(), u"meeting.confirm-recover"_s)->click();
    // The work has to be active right after the click; otherwise the wait below would pass at once
    // without any recovery having run.
    EXPECT_TRUE(rec.r.model().meetingWork().activeMeetingWork);
    ASSERT_TRUE(waitFor([&] { return !rec.r.model().meetingWork().activeMeetingWork; }));
    EXPECT_EQ(rec.r.model().display().status, u"Transcript recovery stopped. Original audio is retained."_s);
    EXPECT_TRUE(rec.r.model().display().error);
}

TEST(MeetingSettingsView, RowsFollowTheModeProviderAndAccount)
{
    MeetingRig r;
    MeetingSettingsView view(r.model());
    view.resize(760, 1400);
    view.show();
    drain();
    EXPECT_FALSE(view.shown().recoverable);
    EXPECT_FALSE(named(&view, u"meeting.provider"_s)->isVisible()) << "live mode hides the recoverable block";
    NativeSettings s = r.model().settings();
    s.saveHistory = false;
    s.meetingRecordingMode = MeetingRecordingMode::recoverable;
    s.meetingTranscriptionProvider = MeetingTranscriptionProvider::online;
    s.suggestMeetingRecording = false;
    r.model().setSettings(s);
    // A notice is present in the model, so its absence from the card is due to the suggestion
    // setting and not to a lack of text.
    r.model().setMeetingDetectionNotice(u"Call detection is paused."_s);
    view.renderNow();
    drain();
    const MeetingSettingsState shown = view.shown();
    EXPECT_TRUE(shown.recoverable) << "a stored recoverable mode stays without history";
    EXPECT_FALSE(shown.recoverableChoosable);
    EXPECT_EQ(shown.modeDetail, u"Turn on Save local history before choosing recoverable recording."_s);
    EXPECT_FALSE(shown.detectionNotice) << "no notice while suggestions are off";
    EXPECT_EQ(shown.speakerChip, u"Sign in to Quenmar"_s);
    EXPECT_FALSE(shown.speakerChipAccent);
    auto *mode = named<QComboBox>(&view, u"meeting.recording-mode"_s);
    // A combo box entry is enabled or disabled through the item model, not the box itself. Index 1
    // is the recoverable mode and depends on the order of the entries.
    EXPECT_FALSE(qobject_cast<QStandardItemModel *>(mode->model())->item(1)->isEnabled());
    EXPECT_TRUE(named(&view, u"meeting.provider"_s)->isVisible());
    // The rows shown by the new mode change the size hint, so the card is fitted to it before the
    // screenshot.
    view.resize(760, view.sizeHint().height());
    screenshot(&view, u"meeting-settings"_s);

    r.model().setPhase(u"listening"_s);
    view.renderNow();
    EXPECT_FALSE(view.isEnabled()) << "a dictation locks the card";
    r.model().setPhase(u"idle"_s);
    view.renderNow();
    EXPECT_TRUE(view.isEnabled());
}

TEST(MeetingSettingsView, AChangeReachesTheStoreAndANewRetentionListsTheRecordingsAgain)
{
    MeetingRig r;
    int inspections = 0;
    r.model().meetingArchiveInspector = [&inspections](QString directory) {
        ++inspections;
        return listed({}, std::move(directory));
    };
    MeetingSettingsView view(r.model());
    view.show();
    drain();
    auto *retention = named<QComboBox>(&view, u"meeting.audio-retention"_s);
    retention->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated, which reports a choice by the user, so it is sent
    // by hand. Entry 1 stands for seven days, as the next check shows.
    Q_EMIT retention->activated(1);
    EXPECT_EQ(r.model().settings().meetingAudioRetentionDays, 7);
    view.renderNow();
    EXPECT_TRUE(waitFor([&] { return inspections == 1; }));
    // Saving runs as a task, so the store and the file are read only after settle() has seen it
    // finish.
    r.model().saveSettings(false);
    settle(r.model());
    EXPECT_EQ(runUntilDone(r.model().store()->snapshot()).settings.meetingAudioRetentionDays, 7);
    // The snapshot shows what the store holds and the file what was written, and either could be
    // right without the other.
    QFile file(r.rig.profile() + u"/store.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object().value(u"settings"_s).toObject();
    EXPECT_EQ(settings.value(u"meetingAudioRetentionDays"_s).toInt(), 7);
}
