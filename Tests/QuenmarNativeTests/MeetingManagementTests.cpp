// Pause of a recording meeting, its audio health, and the saved recordings' import, Trash and
// transcript recovery, over a loaded model recording meetings through a scripted recorder.
#include "MeetingFakes.h"

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>
#include <QtEndian>

#include <unistd.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Expected status texts, compared with the model's by exact equality, so a reworded sentence in
// the model has to be changed here too. The trashed, import and recovery sentences are also
// written out in full inside some tests, and those copies need the same change.
const QString pausedSentence =
    u"Recording paused. Microphone and meeting audio are off. The time limit still includes this pause."_s;
const QString importStopped = u"Import stopped. Any accepted audio remains available in Saved audio."_s;
const QString stopped = u"Stopped. Local audio and known cloud jobs are retained for recovery."_s;
const QString recoveryStopped = u"Transcript recovery stopped. Original audio is retained."_s;
// Which of the two Trash sentences is expected depends on whether the meeting is in History. For a
// later part, what counts is the id of the meeting it continues, not the part's own id.
const QString trashedKept = u"Audio moved to Trash. The available transcript and notes are unchanged."_s;
const QString trashedAlone =
    u"Audio moved to Trash. No transcript is available in Quenmar; restore the audio from Trash if you need it."_s;

// A 16-bit mono WAV of silence at 8 kHz. Its samples are a hole in the file, so hours cost no disk.
bool writeSilentWav(const QString &path, qint64 seconds)
{
    // Two bytes per sample at 8000 samples a second make 16000 bytes a second, so 14401 seconds
    // give 230,416,000 bytes. The product is computed in 64 bits and then cut to the 32-bit size
    // field of a WAV, which would overflow at roughly 74 hours.
    const quint32 rate = 8000;
    const quint32 bytes = quint32(seconds * rate * 2);
    QByteArray out;
    // RIFF fields are little-endian, so each value is converted before its raw bytes are appended.
    // The parameter is taken by value and can be overwritten in place.
    const auto u32 = [&out](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&out](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char *>(&v), 2); };
    out.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: the header is 44 bytes long, so 36 of them
    // count, plus the samples.
    u32(36 + bytes);
    out.append("WAVEfmt ");
    // The format chunk: 16 bytes long, PCM, one channel, the rate, 16000 bytes a second, 2 bytes a
    // frame, 16 bits a sample. The rate, byte rate and frame size must agree with the size
    // computed above, or the declared duration would be wrong.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.append("data");
    u32(bytes);
    QFile file(path);
    // Only the 44 header bytes are written; resize then extends the file to its declared length,
    // and the extension reads as zeros, which is silence. A failure at any step gives false.
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size() && file.resize(out.size() + bytes);
}

// For work that reads and writes minutes of audio.
bool waitLong(const std::function<bool()> &condition)
{
    // The condition is tested before the deadline in each round, so work that ends during the last
    // pass still counts as done. The limit is 30 seconds of real time, not of the rig's clock.
    QDeadlineTimer deadline(30000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Events are processed instead of sleeping, because results queued for this thread would
        // otherwise not arrive and the condition could not change.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Holds a move to the Trash on the archive's thread until the test lets it go (or ends).
struct HeldMove
{
    // Shared, because the mover copies both pointers and runs on another thread: it may still be
    // using the semaphores after this struct is gone.
    std::shared_ptr<QSemaphore> entered = std::make_shared<QSemaphore>();
    std::shared_ptr<QSemaphore> released = std::make_shared<QSemaphore>();
    // Lets the mover go when a failed ASSERT leaves the test early; without it the archive's
    // thread would stay blocked. If the test has already released it, the extra permit is simply
    // left over.
    ~HeldMove() { released->release(); }
    MeetingArchive::TrashMove move() const
    {
        // Signals its arrival first and blocks afterwards, so the test can tell that the move is
        // under way while the folder still exists. Deleting the folder stands in for the Trash,
        // and happens only after the release.
        return [entered = entered, released = released](const QString &path) {
            entered->release();
            released->acquire();
            QDir(path).removeRecursively();
        };
    }
    bool reached() const
    {
        // Polls with tryAcquire, since a blocking acquire would stop this thread's events. Success
        // uses up the permit, so a single move can be reported as reached once.
        return waitFor([this] { return entered->tryAcquire(); });
    }
};

// A loaded model with a scripted recorder and a clock moved by hand, plus helpers that put
// recordings and transcripts into its storage. Every test here builds its own, and the
// table-driven ones that use it inside the loop build one per case, so no case sees another's
// state.
struct Rig
{
    // Declared before rig because members are initialized in declaration order: the hook given to
    // rig reads this pointer and must find the fake already there.
    std::shared_ptr<FakeMeetingRecorder> recorder = std::make_shared<FakeMeetingRecorder>();
    ModelRig rig{[this](Services &s) { s.meetingRecorder = recorder; }};

    Rig()
    {
        // The session clock reads the rig's clock, so advance() can pass half a minute of silence
        // without waiting. It is set before load().
        model().sessionServices.uptime = &rig.clock;
        rig.load();
        // Settings are read as a copy, changed and set back whole; changing the copy alone has no
        // effect on the model. The tests switch local history off in the same way.
        NativeSettings s = model().settings();
        s.meetingRecordingMode = MeetingRecordingMode::recoverable;
        model().setSettings(s);
        // Reports that processing was started without doing any, so a stopped meeting sets off no
        // real transcription.
        model().meetingHandOff.startMeetingProcessing = [](const MeetingRecording &) { return true; };
    }
    AppModel &model() { return *rig.model; }
    // False means that the meeting did not reach listening in time, so callers assert on it. It
    // can't be used with the recorder's start gate closed, where the phase stays at preparing.
    bool recording()
    {
        model().startMeetingFromPill();
        return waitFor([this] { return model().display().phase == u"listening"_s; });
    }
    // Also true when no work was ever started. A test that must prove a start therefore checks
    // activeMeetingWork or the work title right after the call, before it waits here.
    bool workDone()
    {
        return waitFor([this] { return !model().meetingWork().activeMeetingWork; });
    }
    QString wav(const QString &name, int seconds = 1)
    {
        const QString path = rig.folder.filePath(name);
        // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a
        // value. The failure is recorded and the path is returned all the same.
        EXPECT_TRUE(writeToneWav(path, seconds));
        return path;
    }
    // Time passes; the session clock ticks on it.
    void advance(Clock::Duration by)
    {
        // The clock jumps by the whole amount at once. Several event passes follow, because
        // handling one event may queue another.
        rig.clock.advance(by);
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
    }
    // The warning as the meeting's state holds it; shownWarning() reads what the recording
    // presentation displays. Tests compare both, so a warning that is set but not shown, or shown
    // after it was cleared, is caught.
    const std::optional<QString> &warning() { return model().meetingWork().meetingAudioWarning; }
    std::optional<QString> shownWarning()
    {
        // No presentation and a presentation without a message both give nullopt.
        const auto &p = model().recordingPresentation();
        return p ? p->message : std::nullopt;
    }
    const std::optional<QString> &workTitle() { return model().availability().meetingWorkTitle; }
    // A saved transcript with this id, as History lists it.
    void addToHistory(const QUuid &id)
    {
        // Two steps: the transcript is written to the store, then a snapshot of the store is
        // applied to the model. After the first step alone the transcript is saved but the model's
        // history does not list it, a state that one recovery test sets up on purpose.
        SavedTranscript t = twoVoiceMeeting();
        t.id = id;
        runUntilDone(model().store()->append(t, true));
        model().applyStoreSnapshot(runUntilDone(model().store()->snapshot()), false);
    }
    // A stopped recording in the recordings folder; a later part carries the meeting it continues.
    MeetingRecording saved(std::optional<QUuid> continues = std::nullopt, bool transcribed = false,
                           std::optional<QString> providerJob = std::nullopt)
    {
        std::optional<MeetingContinuation> continuation;
        // Without an id to continue, the recording is a first part, and its own id is the one
        // History is searched for.
        if (continues)
            continuation = MeetingContinuation(*continues, 0, 60);
        // A provider job makes the recording an online one; otherwise it is transcribed on the
        // device. The provider is stored in the archive, and recovery compares it with the
        // recording it is handed.
        MeetingArchive::Pointer archive =
            runUntilDone(MeetingArchive::create(model().meetingDirectory(), QUuid::createUuid(),
                                                providerJob ? MeetingTranscriptionProvider::online
                                                            : MeetingTranscriptionProvider::onDevice,
                                                u"en-US"_s, 3600, continuation, false));
        MeetingRecording recording = runUntilDone(archive->finish(false, 1));
        // Nothing resolves this job afterwards, so it stays open and the recording may not be
        // moved to Trash.
        if (providerJob)
            runUntilDone(archive->setProviderJobID(*providerJob, AudioChannel::system));
        if (transcribed)
            runUntilDone(archive->markTranscriptionComplete());
        // Taken again after the job and the transcription mark are set, because the value returned
        // by finish() predates both. The archive is closed before the recording is returned, so
        // the model does not meet one still open here.
        recording = runUntilDone(archive->snapshot());
        runUntilDone(archive->close());
        return recording;
    }
    QString folderOf(const QUuid &id) { return model().meetingDirectory() + u'/' + Json::uuidText(id); }
    // The saved recordings as the list shows them after a fresh look.
    const QList<MeetingRecording> &listed()
    {
        // The refresh runs to its end before the list is read, so the answer reflects the folders
        // as they are on disk now.
        runUntilDone(model().refreshMeetingRecordings(std::nullopt));
        return model().meetingRecordings();
    }
};

} // namespace

// The closed gate keeps the first request unanswered, so the second press surely falls within it.
// One recorded pause, and a meeting that ends up paused, show that the second press was dropped
// rather than queued as a resume.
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

    // With the gate open the resume is answered at once. The same 0.8 sample that left the level
    // at 0 during the pause now raises it, so metering is back too.
    r.model().toggleMeetingPause();
    ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().meetingPaused; }));
    EXPECT_EQ(r.recorder->resumes, 1);
    EXPECT_EQ(r.model().display().status, u"Recording microphone and meeting audio."_s);
    r.model().observeMeetingAudio(0.8, AudioChannel::microphone);
    EXPECT_GT(r.model().display().level, 0.0);
}

// Three ways for a pause request to come to nothing: the recorder refuses with a reason, it
// cancels without one, or it agrees after the recording has already stopped. Only the refusal may
// show an error, and none may leave the meeting marked as paused.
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
        // Clears whatever error the start may have left, so that an expected nullopt speaks about
        // the pause alone.
        r.model().setError(std::nullopt);
        const QString before = r.model().display().status;
        if (c.failure)
            r.recorder->pauseFailure = c.failure;
        else if (!c.stopMeanwhile)
            r.recorder->pauseCancels = true;
        // Closed before the press, so the phase can be changed while the request is still out. In
        // the last case the recorder does grant the pause, and it is the model that must ignore
        // the late answer.
        r.recorder->pauseGate.close();
        r.model().toggleMeetingPause();
        EXPECT_TRUE(r.model().meetingWork().meetingPauseTransition);
        if (c.stopMeanwhile)
            r.model().setPhase(u"processing"_s);
        r.recorder->pauseGate.open();
        // Both halves are needed: the count shows that the request reached the recorder, the flag
        // that the model has dealt with the answer. The extra passes below give a wrong late
        // change time to appear before its absence is checked.
        ASSERT_TRUE(waitFor([&] { return r.recorder->pauses == 1 && !r.model().meetingWork().meetingPauseTransition; }));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_FALSE(r.model().meetingWork().meetingPaused);
        EXPECT_EQ(r.model().display().error, c.error);
        EXPECT_NE(r.model().display().status, pausedSentence);
    }
}

// One rig goes through all the steps in turn, so the counts build up: the first import leaves one
// recording, and the later attempts must leave it at one.
TEST(MeetingImport, KeepsACopyAsASavedRecordingOrSaysWhyNot)
{
    Rig r;
    r.rig.dialogs->openPath = r.wav(u"call.wav"_s);
    auto importing = r.model().chooseMeetingAudio();
    runUntilDone(std::move(importing));
    // The fake panel records its filters each time it opens, so this list also counts openings.
    // value(0) gives an empty list instead of crashing if the panel was not shown.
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
    // The name and the first four bytes pass for a WAV, but no valid header follows, so the file
    // is refused for its content and not for its extension.
    junk.write("RIFF, but not really");
    junk.close();
    r.model().importMeetingAudioFrom(junk.fileName());
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, importStopped);
    EXPECT_TRUE(r.model().display().error);

    // An update that begins while the panel is open: the confirmed file is not imported.
    r.rig.dialogs->openPath = r.wav(u"late.wav"_s);
    // Runs while the panel is open, after the request was accepted but before a file is returned.
    // It is emptied afterwards, since the next panel would otherwise set the update flag again.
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
    // Counted before the refused request: an unchanged number of recorded filters shows that the
    // panel did not open.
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

    // The text of the thrown issue becomes the error, while the status holds the general sentence.
    // The recording stays where it was, so the same value can be moved again below.
    r.model().trashMeetingRecording(recording, [](const QString &) { throw NativeIssue(u"The Trash is full."_s); });
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, u"The recording could not be moved to Trash."_s);
    EXPECT_EQ(r.model().display().error, u"The Trash is full."_s);

    // The mover runs on the archive's thread, so this list is read only once the work is done.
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
    // A fresh id with no folder behind it: the model judges this recording by its fields, and
    // opening its archive is bound to fail.
    recording.id = QUuid::createUuid();
    recording.transcriptionCompleted = false;
    r.model().recoverMissingMeetingTranscript(recording);
    // Checked without processing events, because an accepted recovery sets this flag during the
    // call itself, as the next step shows.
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
    // Changes the test's copy alone, which is enough to pass the check made when recovery starts;
    // the archive on disk still counts as not transcribed.
    listed.transcriptionCompleted = true;
    r.model().recoverMissingMeetingTranscript(listed);
    // No events are processed between the start and this change, so the accepted recovery meets
    // the new setting only when it resumes. This covers the later check, not the one made at the
    // start.
    NativeSettings s = r.model().settings();
    s.saveHistory = false;
    r.model().setSettings(s);
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, u"Transcript recovery stopped. Original audio is retained."_s);
    EXPECT_EQ(r.model().display().error, u"Transcript recovery requires local history to remain enabled."_s);
}

// Follows one recording along the rig's clock. Silence brings the warning somewhere between 19 and
// 21 seconds, so each check sits on one side of that limit: 19 seconds give none, 2 more give it.
TEST(MeetingAudioWarning, IsPublishedOnlyWhileRecordingAndOnlyWhenItChanges)
{
    const QString bothSilent = u"Microphone: no audio received. Meeting audio: no audio received. Check your audio "
                               u"sources. Recording continues."_s;
    const QString meetingAudioSilent =
        u"Meeting audio: no audio received. Check your audio sources. Recording continues."_s;
    Rig r;
    ASSERT_TRUE(r.recording());
    r.advance(19s);
    EXPECT_FALSE(r.warning());
    r.advance(2s);
    EXPECT_EQ(r.warning(), bothSilent);
    EXPECT_EQ(r.shownWarning(), bothSilent);

    // An equal warning is not published again: the refresh publishes the level alone.
    int refreshes = r.model().presentationRefreshes();
    r.model().refreshMeetingAudioHealth();
    EXPECT_EQ(r.model().presentationRefreshes() - refreshes, 1);
    r.model().observeMeetingAudio(0.5, AudioChannel::microphone);
    refreshes = r.model().presentationRefreshes();
    r.model().refreshMeetingAudioHealth();
    EXPECT_EQ(r.model().presentationRefreshes() - refreshes, 2);
    EXPECT_EQ(r.warning(), meetingAudioSilent);
    EXPECT_EQ(r.model().display().level, 0.5);

    // Sound without words for a minute: a recording kept for later transcription never asks for words.
    for (int second = 0; second < 60; ++second) {
        r.advance(1s);
        r.model().observeMeetingAudio(0.5, AudioChannel::microphone);
        r.model().observeMeetingAudio(0.5, AudioChannel::system);
    }
    EXPECT_FALSE(r.warning());
    // The silence is measured from the last samples of the loop, so 21 seconds bring back the
    // warning for both sources. It is asserted because the next step needs a standing warning to
    // see it cleared.
    r.advance(21s);
    ASSERT_EQ(r.warning(), bothSilent);

    // While a pause is asked for, and while paused, no warning stands and the level is 0.
    r.recorder->pauseGate.close();
    r.model().toggleMeetingPause();
    EXPECT_FALSE(r.warning());
    r.advance(30s);
    EXPECT_FALSE(r.warning());
    EXPECT_FALSE(r.shownWarning());
    EXPECT_EQ(r.model().display().level, 0.0);
    r.recorder->pauseGate.open();
    ASSERT_TRUE(waitFor([&] { return r.model().meetingWork().meetingPaused; }));
    r.advance(30s);
    EXPECT_FALSE(r.warning());

    // After the resume the paused minute counts as no silence.
    r.model().toggleMeetingPause();
    ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().meetingPaused; }));
    // The pause lasted 30 seconds before the answer and 30 after it. Had they counted, the warning
    // would stand at once; instead the measure starts afresh at the resume, with none at 19
    // seconds and one at 21.
    r.advance(19s);
    EXPECT_FALSE(r.warning()) << "the paused time was counted as silence";
    r.advance(2s);
    EXPECT_EQ(r.warning(), bothSilent);
}

// Each case brings the meeting to a phase, lets 30 silent seconds pass and sends one sample of
// 0.6. The level follows it while preparing and stays at 0 in the other two; no phase here may
// show a warning, although the silence is past the limit.
TEST(MeetingAudioWarning, SamplesCountWhilePreparingOrRecordingOnly)
{
    const struct
    {
        const char *name;
        std::function<void(Rig &)> reach;
        bool counted;
    } cases[] = {
        {"preparing",
         [](Rig &r) {
             // Holds the start unanswered, which keeps the phase at preparing. An ASSERT in this
             // lambda leaves the lambda, not the test, so the checks after it still run.
             r.recorder->startGate.close();
             r.model().startMeetingFromPill();
             ASSERT_TRUE(waitFor([&] { return !r.recorder->starts.isEmpty(); }));
             ASSERT_EQ(r.model().display().phase, u"preparing"_s);
         },
         true},
        {"pause asked for",
         [](Rig &r) {
             ASSERT_TRUE(r.recording());
             r.recorder->pauseGate.close();
             r.model().toggleMeetingPause();
         },
         false},
        {"processing",
         [](Rig &r) {
             ASSERT_TRUE(r.recording());
             r.model().setPhase(u"processing"_s);
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.reach(r);
        r.advance(30s);
        r.model().observeMeetingAudio(0.6, AudioChannel::microphone);
        EXPECT_EQ(r.model().display().level, c.counted ? 0.6 : 0.0);
        r.model().refreshMeetingAudioHealth();
        EXPECT_FALSE(r.warning());
        EXPECT_FALSE(r.shownWarning());
        // Opens both gates, whichever the case closed, so that no request is still held when the
        // rig is destroyed.
        r.recorder->startGate.open();
        r.recorder->pauseGate.open();
    }
}

TEST(MeetingTrash, SaysWhetherTheMeetingsTranscriptRemainsOrWhyNothingMoved)
{
    const struct
    {
        const char *name;
        bool laterPart;
        bool meetingInHistory;
        std::optional<QString> providerJob;
        QString status;
        std::optional<QString> error;
    } cases[] = {
        {"a first part in history", false, true, std::nullopt, trashedKept, std::nullopt},
        {"a later part of a meeting in history", true, true, std::nullopt, trashedKept, std::nullopt},
        {"a later part of a meeting no longer in history", true, false, std::nullopt, trashedAlone, std::nullopt},
        {"a recording with an unresolved provider job", false, true, u"job-17"_s,
         u"The recording could not be moved to Trash."_s,
         u"Stop recording and resolve all remote provider jobs before moving this recording to Trash."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const QUuid meeting = QUuid::createUuid();
        const MeetingRecording recording =
            r.saved(c.laterPart ? std::optional<QUuid>(meeting) : std::nullopt, true, c.providerJob);
        // For a later part the transcript is stored under the meeting's id, so the model has to
        // look up the meeting it continues. In the third case nothing is stored, and the sentence
        // changes accordingly.
        if (c.meetingInHistory)
            r.addToHistory(c.laterPart ? meeting : recording.id);
        HeldMove held;
        r.model().trashMeetingRecording(recording, held.move());
        EXPECT_EQ(r.workTitle(), u"Moving recording to Trash…"_s);
        // The provider job is refused before the mover is called, so waiting for the mover there
        // would time out. In the other cases the title is checked a second time with the move
        // held, when the work has passed to the archive's thread.
        if (!c.providerJob) {
            ASSERT_TRUE(held.reached());
            EXPECT_EQ(r.workTitle(), u"Moving recording to Trash…"_s) << "while the folder moves";
            held.released->release();
        }
        ASSERT_TRUE(r.workDone());
        EXPECT_FALSE(r.workTitle());
        EXPECT_EQ(r.model().display().status, c.status);
        EXPECT_EQ(r.model().display().error, c.error);
        // The folder must still exist exactly when the move was refused.
        EXPECT_EQ(QFileInfo::exists(r.folderOf(recording.id)), c.providerJob.has_value());
    }
}

// Holds one move half-way and tries the other ways to start meeting work. Each must leave the
// running work, its title, the status and the error untouched, and the storage is examined once
// the move has ended.
TEST(MeetingWork, AnotherStartWhileARecordingMovesToTrashDoesNothingAndSaysNothing)
{
    Rig r;
    const MeetingRecording moving = r.saved();
    // Transcribed, a first part and absent from History, so recovery would accept it if nothing
    // else were running. That leaves the running move as the reason for doing nothing.
    const MeetingRecording other = r.saved(std::nullopt, true);
    const QString file = r.wav(u"call.wav"_s);
    // Declared after the rig, so it is destroyed first: a move still held when the test ends early
    // is let go before the model is torn down.
    HeldMove held;
    r.model().trashMeetingRecording(moving, held.move());
    ASSERT_TRUE(held.reached());
    // The id tells this work from another: a start that replaced the move with work of its own
    // would change it, even if the title looked the same.
    const std::optional<QUuid> work = r.model().meetingWork().meetingWorkID;
    const QString status = r.model().display().status;
    int otherMoves = 0;
    const struct
    {
        const char *name;
        std::function<void()> start;
    } cases[] = {
        {"Trash", [&] { r.model().trashMeetingRecording(other, [&](const QString &) { ++otherMoves; }); }},
        {"import", [&] { r.model().importMeetingAudioFrom(file); }},
        {"import panel", [&] { runUntilDone(r.model().chooseMeetingAudio()); }},
        {"recovery", [&] { r.model().recoverMissingMeetingTranscript(other); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.start();
        // Gives work that was started by mistake a chance to show itself before its absence is
        // checked.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(r.model().meetingWork().meetingWorkID, work);
        EXPECT_EQ(r.workTitle(), u"Moving recording to Trash…"_s);
        EXPECT_EQ(r.model().display().status, status);
        EXPECT_FALSE(r.model().display().error);
    }
    EXPECT_TRUE(r.rig.dialogs->openFilters.isEmpty()) << "the open panel was shown";
    held.released->release();
    ASSERT_TRUE(r.workDone());
    EXPECT_EQ(r.model().display().status, trashedAlone);
    EXPECT_EQ(otherMoves, 0);
    const QList<MeetingRecording> &left = r.listed();
    ASSERT_EQ(left.size(), 1) << "nothing was imported, only the one recording moved";
    EXPECT_EQ(left.first().id, other.id);
    EXPECT_TRUE(left.first().transcriptionCompleted) << "recovery reset the recording";
}

TEST(MeetingImport, AFileItCannotKeepStopsWithTheStoragesSentenceAndKeepsWhatItAccepted)
{
    const struct
    {
        const char *name;
        std::function<QString(Rig &)> file;
        QString error;
        bool kept;
    } cases[] = {
        {"longer than four hours",
         [](Rig &r) {
             const QString path = r.rig.folder.filePath(u"all-day.wav"_s);
             // 4 * 3600 + 1 = 14401 seconds, one second over the limit. The file is refused
             // outright, so no recording is left behind.
             EXPECT_TRUE(writeSilentWav(path, 4 * 3600 + 1));
             return path;
         },
         u"Meeting imports need a nonempty audio file of up to four hours, with a supported sample rate and channel "
         u"count."_s,
         false},
        {"cut short",
         [](Rig &r) {
             const QString path = r.rig.folder.filePath(u"cut.flac"_s);
             // Makes a six-second 16 kHz mono tone with the sox program, which has to be
             // installed: execute() returns a nonzero code when it can't be started.
             EXPECT_EQ(QProcess::execute(u"sox"_s, {u"-R"_s, u"-n"_s, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, path,
                                                    u"synth"_s, u"6"_s, u"sine"_s, u"440"_s}),
                       0);
             // Half the bytes are cut off, but the FLAC header at the front still declares six
             // seconds, so decoding begins well and then runs out of data.
             EXPECT_EQ(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() / 2), 0);
             return path;
         },
         u"The audio file ended before its declared duration. Accepted audio has been retained."_s, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const QString path = c.file(r);
        const qint64 size = QFileInfo(path).size();
        r.model().importMeetingAudioFrom(path);
        ASSERT_TRUE(r.workDone());
        EXPECT_EQ(r.model().display().status, importStopped);
        EXPECT_EQ(r.model().display().error, c.error);
        EXPECT_EQ(QFileInfo(path).size(), size) << "the user's file was changed";
        ASSERT_EQ(r.model().meetingRecordings().size(), c.kept ? 1 : 0);
        if (c.kept) {
            const MeetingRecording &kept = r.model().meetingRecordings().first();
            // What was decoded is kept, but as interrupted and not as recorded. Frames are counted
            // at 24000 a second whatever the source's rate, so a full copy would hold 6 * 24000 =
            // 144,000, and a cut one must hold fewer.
            EXPECT_EQ(kept.state, MeetingRecordingState::interrupted);
            EXPECT_GT(kept.sources.at(0).frameCount, 0);
            EXPECT_LT(kept.sources.at(0).frameCount, 6 * 24000);
        }
    }
}

TEST(MeetingImport, WorkStoppedMidCopyKeepsTheAcceptedAudio)
{
    // Ten minutes of audio, so that the copy is still running when the test steps in. A whole copy
    // holds 600 * 24000 = 14,400,000 frames, although the source has 8000 a second.
    const qint64 seconds = 600;
    const struct
    {
        const char *name;
        std::function<void(AppModel &)> interrupt;
        QString status;
        MeetingRecordingState state;
        bool whole;
    } cases[] = {
        // The user's Cancel ends the copy at its next check; the cancel's own sentence is the outcome.
        {"cancelled", [](AppModel &m) { m.cancelMeetingWork(); }, stopped, MeetingRecordingState::interrupted, false},
        // An update that begins mid-copy lets the copy end, then the work is stale.
        {"an update began", [](AppModel &m) { m.setUpdateInstallationPending(true); }, importStopped,
         MeetingRecordingState::recorded, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const QString path = r.rig.folder.filePath(u"long.wav"_s);
        ASSERT_TRUE(writeSilentWav(path, seconds));
        r.model().importMeetingAudioFrom(path);
        // Some audio is accepted: the new recording's track has grown past its header.
        const auto accepted = [&] {
            const QFileInfoList folders =
                QDir(r.model().meetingDirectory()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
            return folders.size() == 1 && QFileInfo(folders.first().filePath() + u"/system.wav"_s).size() > 44;
        };
        ASSERT_TRUE(waitFor(accepted));
        EXPECT_EQ(r.workTitle(), u"Importing meeting recording…"_s);
        c.interrupt(r.model());
        // The update case copies all ten minutes before the work ends, hence the longer wait.
        ASSERT_TRUE(waitLong([&] { return !r.model().meetingWork().activeMeetingWork; }));
        EXPECT_EQ(r.model().display().status, c.status);
        EXPECT_FALSE(r.model().display().error) << "a stop is no failure";
        // Ends the pretended update before the recordings are listed afresh, so the listing is not
        // made with an update pending.
        r.model().setUpdateInstallationPending(false);
        const QList<MeetingRecording> &kept = r.listed();
        ASSERT_EQ(kept.size(), 1);
        EXPECT_EQ(kept.first().state, c.state);
        const qint64 frames = kept.first().sources.at(0).frameCount;
        EXPECT_GT(frames, 0);
        if (c.whole)
            EXPECT_EQ(frames, seconds * 24000);
        else
            EXPECT_LT(frames, seconds * 24000) << "the copy went on after the cancel";
    }
}

// Each case spoils one condition for recovery and keeps the others met, so a check missing from
// the model fails under its own name. Refusal is silent: no work, no new status, no error.
TEST(MeetingRecovery, DoesNothingForARecordingItMustNotRebuild)
{
    const struct
    {
        const char *name;
        std::function<MeetingRecording(Rig &)> recording;
    } cases[] = {
        {"a later part", [](Rig &r) { return r.saved(QUuid::createUuid(), true); }},
        {"not transcribed", [](Rig &r) { return r.saved(std::nullopt, false); }},
        {"transcript in history",
         [](Rig &r) {
             const MeetingRecording recording = r.saved(std::nullopt, true);
             r.addToHistory(recording.id);
             return recording;
         }},
        {"local history off",
         [](Rig &r) {
             NativeSettings s = r.model().settings();
             s.saveHistory = false;
             r.model().setSettings(s);
             return r.saved(std::nullopt, true);
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const MeetingRecording recording = c.recording(r);
        // Taken after the case has built its recording, so changes made by the setup don't count
        // as recovery's.
        const QString status = r.model().display().status;
        r.model().recoverMissingMeetingTranscript(recording);
        EXPECT_FALSE(r.model().meetingWork().activeMeetingWork);
        EXPECT_EQ(r.model().display().status, status);
        EXPECT_FALSE(r.model().display().error);
    }
}

// Here recovery does start, because the model's own view raises no objection, and then stops when
// the store or the archive tells otherwise. The work title proves the start, which sets these
// cases apart from the silent refusals.
TEST(MeetingRecovery, StopsWhenTheTranscriptTurnsUpOrTheRecordingChanged)
{
    const struct
    {
        const char *name;
        // Makes the listed recording out of date after it was listed.
        std::function<MeetingRecording(Rig &, MeetingRecording)> meanwhile;
        QString error;
    } cases[] = {
        {"saved, but not yet in History",
         [](Rig &r, MeetingRecording listed) {
             SavedTranscript t = twoVoiceMeeting();
             t.id = listed.id;
             // Written to the store without applying a snapshot, unlike addToHistory(), so the
             // model's history stays empty and the transcript is found only once recovery is
             // running.
             runUntilDone(r.model().store()->append(t, true));
             return listed;
         },
         u"This transcript is already available. Open it from History; private transcripts are not saved by "
         u"recovery."_s},
        {"its provider changed",
         [](Rig &, MeetingRecording listed) {
             // Alters the copy handed to recovery; the archive on disk still names the on-device
             // provider, and the two no longer match.
             listed.provider = MeetingTranscriptionProvider::online;
             return listed;
         },
         u"This recording's provider changed. Review the recording and start recovery again."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        const MeetingRecording recording = c.meanwhile(r, r.saved(std::nullopt, true));
        ASSERT_TRUE(r.model().historyState().history.isEmpty());
        r.model().recoverMissingMeetingTranscript(recording);
        EXPECT_EQ(r.workTitle(), u"Recovering meeting transcript…"_s);
        ASSERT_TRUE(r.workDone());
        EXPECT_EQ(r.model().display().status, recoveryStopped);
        EXPECT_EQ(r.model().display().error, c.error);
        // The archive was closed and its transcription mark left as it was.
        MeetingArchive::Pointer archive =
            runUntilDone(MeetingArchive::open(r.model().meetingDirectory(), recording.id));
        EXPECT_TRUE(runUntilDone(archive->snapshot()).transcriptionCompleted);
        runUntilDone(archive->close());
    }
}
