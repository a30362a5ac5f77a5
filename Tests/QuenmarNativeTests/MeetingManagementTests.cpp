// Pause of a recording meeting, its audio health, and the saved recordings' import, Trash and
// transcript recovery, over a loaded model recording meetings through a scripted recorder.
#include "MeetingFakes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString pausedSentence =
    u"Recording paused. Microphone and meeting audio are off. The time limit still includes this pause."_s;
const QString importStopped = u"Import stopped. Any accepted audio remains available in Saved audio."_s;

struct Rig
{
    std::shared_ptr<FakeMeetingRecorder> recorder = std::make_shared<FakeMeetingRecorder>();
    ModelRig rig{[this](Services &s) { s.meetingRecorder = recorder; }};

    Rig()
    {
        rig.load();
        NativeSettings s = model().settings();
        s.meetingRecordingMode = MeetingRecordingMode::recoverable;
        model().setSettings(s);
        model().meetingHandOff.startMeetingProcessing = [](const MeetingRecording &) { return true; };
    }
    AppModel &model() { return *rig.model; }
    bool recording()
    {
        model().startMeetingFromPill();
        return waitFor([this] { return model().display().phase == u"listening"_s; });
    }
    bool workDone()
    {
        return waitFor([this] { return !model().meetingWork().activeMeetingWork; });
    }
    QString wav(const QString &name, int seconds = 1)
    {
        const QString path = rig.folder.filePath(name);
        EXPECT_TRUE(writeToneWav(path, seconds));
        return path;
    }
};

} // namespace

TEST(MeetingPause, PausesAndResumesOneRequestAtATime)
{
    Rig r;
    ASSERT_TRUE(r.recording());
    r.recorder->pauseGate.close();
    r.model().toggleMeetingPause();
    r.model().toggleMeetingPause(); // pressed twice while the first is in flight
    EXPECT_TRUE(r.model().meetingWork().meetingPauseTransition);
    r.recorder->pauseGate.open();
    ASSERT_TRUE(waitFor([&] { return r.model().meetingWork().meetingPaused; }));
    EXPECT_EQ(r.recorder->pauses, 1);
    EXPECT_FALSE(r.model().meetingWork().meetingPauseTransition);
    EXPECT_EQ(r.model().display().status, pausedSentence);
    EXPECT_TRUE(r.model().recordingPresentation()->paused);

    // Samples while paused change nothing.
    r.model().observeMeetingAudio(0.8, AudioChannel::microphone);
    EXPECT_EQ(r.model().display().level, 0.0);

    r.model().toggleMeetingPause();
    ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().meetingPaused; }));
    EXPECT_EQ(r.recorder->resumes, 1);
    EXPECT_EQ(r.model().display().status, u"Recording microphone and meeting audio."_s);
    r.model().observeMeetingAudio(0.8, AudioChannel::microphone);
    EXPECT_GT(r.model().display().level, 0.0);
}

TEST(MeetingPause, ARefusedOrLateAnswerLeavesThePauseAsItWas)
{
    const struct
    {
        const char *name;
        std::optional<QString> failure;
        bool stopMeanwhile;
        std::optional<QString> error;
    } cases[] = {
        {"refused", u"There is no recoverable meeting to pause."_s, false, u"There is no recoverable meeting to pause."_s},
        {"cancelled", std::nullopt, false, std::nullopt},
        {"after Stop", std::nullopt, true, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        ASSERT_TRUE(r.recording());
        r.model().setError(std::nullopt);
        const QString before = r.model().display().status;
        if (c.failure)
            r.recorder->pauseFailure = c.failure;
        else if (!c.stopMeanwhile)
            r.recorder->pauseCancels = true;
        r.recorder->pauseGate.close();
        r.model().toggleMeetingPause();
        EXPECT_TRUE(r.model().meetingWork().meetingPauseTransition);
        if (c.stopMeanwhile)
            r.model().setPhase(u"processing"_s);
        r.recorder->pauseGate.open();
        ASSERT_TRUE(waitFor([&] { return r.recorder->pauses == 1 && !r.model().meetingWork().meetingPauseTransition; }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_FALSE(r.model().meetingWork().meetingPaused);
        EXPECT_EQ(r.model().display().error, c.error);
        EXPECT_NE(r.model().display().status, pausedSentence);
    }
}

TEST(MeetingImport, KeepsACopyAsASavedRecordingOrSaysWhyNot)
{
    Rig r;
    r.rig.dialogs->openPath = r.wav(u"call.wav"_s);
    auto importing = r.model().chooseMeetingAudio();
    runUntilDone(std::move(importing));
    EXPECT_EQ(r.rig.dialogs->openFilters.value(0),
              QStringList{u"Audio files (*.wav *.aiff *.aif *.flac *.ogg *.oga *.opus *.mp3)"_s});
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status,
              u"Recording imported. Choose Transcribe or Upload in Saved audio. The original file is unchanged."_s);
    ASSERT_TRUE(waitFor([&] { return r.model().meetingRecordings().size() == 1; }));
    EXPECT_TRUE(QFile::exists(*r.rig.dialogs->openPath)) << "the user's file was touched";

    // A file that is not audio stops with the storage's own sentence.
    QFile junk(r.rig.folder.filePath(u"notes.wav"_s));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("RIFF, but not really");
    junk.close();
    r.model().importMeetingAudioFrom(junk.fileName());
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, importStopped);
    EXPECT_TRUE(r.model().display().error);

    // An update that begins while the panel is open: the confirmed file is not imported.
    r.rig.dialogs->openPath = r.wav(u"late.wav"_s);
    r.rig.dialogs->whileOpen = [&] {
        EXPECT_TRUE(r.model().activePanel());
        r.model().setUpdateInstallationPending(true);
    };
    auto late = r.model().chooseMeetingAudio();
    runUntilDone(std::move(late));
    r.rig.dialogs->whileOpen = {};
    r.model().setUpdateInstallationPending(false);
    EXPECT_FALSE(r.model().meetingWork().activeMeetingWork);
    EXPECT_EQ(r.model().meetingRecordings().size(), 1);

    // Cancelling the panel leaves no work; with local history off the panel never opens.
    r.rig.dialogs->openPath.reset();
    auto cancelled = r.model().chooseMeetingAudio();
    runUntilDone(std::move(cancelled));
    EXPECT_FALSE(r.model().meetingWork().activeMeetingWork);
    NativeSettings s = r.model().settings();
    s.saveHistory = false;
    r.model().setSettings(s);
    const qsizetype asked = r.rig.dialogs->openFilters.size();
    auto refused = r.model().chooseMeetingAudio();
    runUntilDone(std::move(refused));
    EXPECT_EQ(r.rig.dialogs->openFilters.size(), asked);
    EXPECT_EQ(r.model().display().error, u"Turn on local history to retain an imported meeting recording."_s);
}

TEST(MeetingTrash, MovesTheFolderAndSaysWhatRemains)
{
    Rig r;
    r.model().importMeetingAudioFrom(r.wav(u"call.wav"_s));
    ASSERT_TRUE(r.workDone());
    ASSERT_TRUE(waitFor([&] { return r.model().meetingRecordings().size() == 1; }));
    const MeetingRecording recording = r.model().meetingRecordings().first();

    r.model().trashMeetingRecording(recording, [](const QString &) { throw NativeIssue(u"The Trash is full."_s); });
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, u"The recording could not be moved to Trash."_s);
    EXPECT_EQ(r.model().display().error, u"The Trash is full."_s);

    QStringList moved;
    r.model().trashMeetingRecording(recording, [&moved](const QString &path) {
        moved.append(path);
        QDir(path).removeRecursively();
    });
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(moved.size(), 1);
    EXPECT_EQ(r.model().display().status,
              u"Audio moved to Trash. No transcript is available in Quenmar; restore the audio from Trash if you need it."_s);
}

TEST(MeetingRecovery, OnlyATranscribedFirstPartWithoutATranscriptIsRebuilt)
{
    Rig r;
    MeetingRecording recording;
    recording.id = QUuid::createUuid();
    recording.transcriptionCompleted = false;
    r.model().recoverMissingMeetingTranscript(recording);
    EXPECT_FALSE(r.model().meetingWork().activeMeetingWork) << "an untranscribed recording was recovered";

    // Completed, but its archive is not there: recovery starts, stops and keeps the audio.
    recording.transcriptionCompleted = true;
    r.model().recoverMissingMeetingTranscript(recording);
    EXPECT_TRUE(r.model().meetingWork().activeMeetingWork);
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, u"Transcript recovery stopped. Original audio is retained."_s);

    // Local history switched off while the recovery waits: the local-history sentence.
    r.model().importMeetingAudioFrom(r.wav(u"call.wav"_s));
    ASSERT_TRUE(r.workDone());
    ASSERT_TRUE(waitFor([&] { return r.model().meetingRecordings().size() == 1; }));
    MeetingRecording listed = r.model().meetingRecordings().first();
    listed.transcriptionCompleted = true;
    r.model().recoverMissingMeetingTranscript(listed);
    NativeSettings s = r.model().settings();
    s.saveHistory = false;
    r.model().setSettings(s);
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, u"Transcript recovery stopped. Original audio is retained."_s);
    EXPECT_EQ(r.model().display().error, u"Transcript recovery requires local history to remain enabled."_s);
}
