/*
 * Runs whole meetings through the app model and checks what becomes of the transcript, the audio
 * archive and the follow-up work. A rig signs in, starts a meeting, feeds tone packets and words,
 * and finishes; callbacks note what was handed to processing, summary, polish and the Trash. The
 * recorder is the real one inside a wrapper that can make its stop fail in chosen ways. Archive
 * work happens on another thread, so the tests run the event loop until a state is reached instead
 * of expecting it at once. The last test uses the program's own recorder and reads the files it
 * leaves.
 */
#include "DictationSessionFixture.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"
#include "QuenmarNative/Meetings/MeetingServices.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarAudio/Recording/MeetingArchive.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>

#include <cmath>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Both texts are compared as a whole with the notebook's notice, so a change of wording in the
// program has to be made here too.
const QString incomplete = u"Speaker identification was skipped because the meeting audio was not saved completely."_s;
const QString waiting =
    u"Speaker identification is waiting. Use Identify speakers in this meeting, or Settings > Recordings, to run it."_s;

// The archive works on its own thread and syncs to disk: on a loaded machine that takes longer than
// the model's one-second wait.
bool settle(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    // The condition is tested before any event runs, so one that already holds returns at once. It
    // is called many times and should do nothing but look; on a timeout the result is false and
    // the caller reports it.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// `frames` of a 440 Hz tone at 24 kHz starting at `start` seconds of the capture's time line.
AudioPacket tone(double start, qint64 frames)
{
    PcmBuffer buffer = *PcmBuffer::allocate(PcmFormat::standard(SampleFormat::float32, 24000, 1), frames);
    buffer.frameLength = frames;
    float *samples = buffer.mutableSamples<float>();
    // Rounded, not truncated, because a start such as 3 * 0.1 is not exact in binary; losing one
    // frame would leave neighbouring packets overlapping or apart. The phase comes from this
    // absolute index, so packets join into one unbroken tone.
    const qint64 first = qint64(std::llround(start * 24000));
    for (qint64 i = 0; i < frames; ++i)
        samples[i] = float(0.3 * std::sin(2 * M_PI * 440 * double(first + i) / 24000));
    // The time stamp counts in 48000ths of a second although the samples run at 24 kHz: a start of
    // 0.1 s is 4800 here and frame 2400 in the samples.
    return {std::make_shared<const PcmBuffer>(std::move(buffer)), MediaTime{qint64(std::llround(start * 48000)), 48000}};
}

// The real recorder, whose stop can be made to fail after it has closed or interrupted the
// recording, or after spoiling the recording's metadata so that nobody can read it.
class ScriptedRecorder final : public MeetingRecordingDriving
{
public:
    // The first, second and last values close the recording properly; the two in between cancel
    // it, which leaves it interrupted. The three values that begin with "fails" end in an
    // exception, while spoiling after a finish still returns a good recording.
    enum class Stop { normally, failsAfterFinishing, failsAfterInterrupting, failsUnreadable, spoilsAfterFinishing };

    explicit ScriptedRecorder(MeetingRecorder::Seams seams) : m_recorder(std::move(seams)) {}

    Stop stopping = Stop::normally;
    // The folder and the id are noted when the recorder starts. Together they give the path that
    // spoil() writes to, so spoil() must not run before a start.
    QString root;
    std::optional<QUuid> started;
    int stops = 0;

    QCoro::Task<MeetingRecorder::Sink> startExternal(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                                    QString locale, double maximum,
                                                    std::optional<MeetingContinuation> continuation,
                                                    bool replacesLiveTurns, MeetingRecorder::EventHandler onEvent) override
    {
        // Noted before the real recorder is asked, so a test can see the attempt even if the start
        // itself fails.
        root = directory;
        started = id;
        EXPECT_EQ(provider, MeetingTranscriptionProvider::online);
        EXPECT_EQ(maximum, 3300);
        EXPECT_TRUE(replacesLiveTurns);
        auto starting = m_recorder.startExternal(directory, id, provider, locale, maximum, continuation,
                                                 replacesLiveTurns, onEvent);
        co_return co_await starting;
    }
    QCoro::Task<MeetingRecording> stop() override
    {
        // Counted on entry, so a stop that goes on to throw counts as well.
        ++stops;
        if (stopping != Stop::failsAfterInterrupting && stopping != Stop::failsUnreadable) {
            auto finishing = m_recorder.stop();
            MeetingRecording recording = co_await finishing;
            if (stopping == Stop::spoilsAfterFinishing)
                spoil();
            if (stopping != Stop::failsAfterFinishing)
                co_return recording;
        } else {
            auto cancelling = m_recorder.cancel();
            co_await cancelling;
            if (stopping == Stop::failsUnreadable)
                spoil();
        }
        // Reached after a proper close as well as after a cancel: the caller gets the same error
        // and has to find out from the disk what was saved.
        throw NativeIssue(u"The recorder stopped answering."_s);
    }
    // Nobody can open the recording afterwards.
    void spoil() const
    {
        // The audio files stay as they are; emptying and overwriting the metadata is enough to
        // make the archive impossible to open.
        QFile metadata(root + u'/' + Json::uuidText(*started) + u"/recording.json"_s);
        EXPECT_TRUE(metadata.open(QIODevice::WriteOnly | QIODevice::Truncate));
        metadata.write("not a recording");
    }
    // Does not count as a stop, which lets a test tell a cancelled meeting from a finished one.
    QCoro::Task<> cancel() override
    {
        auto cancelling = m_recorder.cancel();
        co_await cancelling;
    }
    // Live meetings have to go through startExternal, where the packets come from the live
    // capture. Coming here is a test failure, but not an exception, so the rest of the test still
    // runs.
    QCoro::Task<> start(QString, QUuid, MeetingTranscriptionProvider, QString, double, bool,
                        std::optional<MeetingContinuation>, MeetingRecorder::AllowPrompt,
                        MeetingRecorder::EventHandler) override
    {
        ADD_FAILURE() << "a live meeting started the recoverable recorder";
        co_return;
    }
    QCoro::Task<> pause() override { return m_recorder.pause(); }
    QCoro::Task<> resume() override { return m_recorder.resume(); }

private:
    MeetingRecorder m_recorder;
};

// Permissions are granted at once, without a prompt. The time is read through the shared value at
// each call, so a test moves it by changing the number; the clock is only pointed to and has to
// outlive the recorder.
MeetingRecorder::Seams recorderSeams(std::shared_ptr<double> now, const ManualClock *clock)
{
    MeetingRecorder::Seams seams;
    seams.microphonePermission = [](MeetingRecorder::AllowPrompt) -> QCoro::Task<> { co_return; };
    seams.screenPermission = [](MeetingRecorder::AllowPrompt) {};
    seams.now = [now] { return *now; };
    seams.clock = clock;
    return seams;
}

SyncSession signedIn()
{
    SyncSession s;
    s.user.id = QUuid::createUuid();
    s.user.email = u"ada@example.com"_s;
    s.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
    return s;
}

// An online meeting recorded into a live archive under the profile, with the hand-off's calls
// recorded and the Trash a folder of the test.
struct MeetingRig
{
    // The clock and the time value come before the recorder, which is built from them, and are
    // destroyed after it.
    ManualClock recorderClock;
    std::shared_ptr<double> now = std::make_shared<double>(100);
    std::shared_ptr<ScriptedRecorder> recorder = std::make_shared<ScriptedRecorder>(recorderSeams(now, &recorderClock));
    // The recorder has to exist before this member, because the callback hands it to the services
    // in place of the one they would use.
    SessionRig session{true, [this](Services &s) { s.meetingRecorder = recorder; }};
    QTemporaryDir trashFolder;
    QStringList trashed;
    bool processingStarts = true;
    QList<MeetingRecording> processed;
    int refreshes = 0;
    QList<QUuid> summaries;
    QList<QUuid> polishes;

    MeetingRig()
    {
        AppModel &m = model();
        m.installTranscriptFinishing();
        m.meetingTrash = [this](const QString &path) {
            const QString to = trashFolder.path() + u'/' + QFileInfo(path).fileName();
            // The move is a plain rename under the same folder name. The path is noted only after
            // it has worked, so an entry in `trashed` means that the folder has left the profile.
            if (!QDir().rename(path, to))
                throw NativeIssue(u"The recording could not be moved to the Trash."_s);
            trashed.append(path);
        };
        m.meetingHandOff.startMeetingProcessing = [this](const MeetingRecording &recording) {
            // Noted before the answer is given, so a recording that processing refuses is in the
            // list too.
            processed.append(recording);
            return processingStarts;
        };
        m.meetingHandOff.refreshMeetingRecordings = [this](std::optional<QUuid> work) -> QCoro::Task<> {
            // The finished meeting asks for a general refresh, not for one tied to a piece of
            // work.
            EXPECT_FALSE(work);
            ++refreshes;
            co_return;
        };
        m.meetingHandOff.autoSummarizeMeeting = [this](QUuid id) { summaries.append(id); };
        m.meetingHandOff.polishMeeting = [this](QUuid id) { polishes.append(id); };
        m.account().setSession(signedIn());
        // An online provider and saved history are both needed for a live meeting to keep an
        // archive; the tests switch off one or the other to show it. Without cleanup the saved
        // text can be searched for the words as spoken.
        session.setSettings([](NativeSettings &s) {
            s.speechProvider = SpeechProvider::openAI;
            s.meetingRecordingMode = MeetingRecordingMode::live;
            s.saveHistory = true;
            s.intelligentCleanup = false;
        });
    }
    AppModel &model() const { return session.model(); }
    QString root() const { return session.rig->profile() + u"/Recordings"_s; }
    QString folder(const QUuid &id) const { return root() + u'/' + Json::uuidText(id); }

    // Returns a null id if no session came up. The failure is reported here, but the test goes on,
    // so the callers' own checks then fail as well.
    QUuid listen()
    {
        model().startMeetingFromPill();
        EXPECT_TRUE(settle([&] { return session.phase() == u"listening"_s; }));
        return session.session().value_or(QUuid());
    }
    // Both channels for `seconds`, in 0.1 s packets.
    void feed(double seconds)
    {
        if (!session.capture->sink) {
            ADD_FAILURE() << "the capture has no audio sink";
            return;
        }
        // A packet is 2400 frames, 0.1 s at 24 kHz, so feed(1.0) sends ten to each channel, 24000
        // frames; feed(0) sends none. The time line begins at zero on every call, so call it once
        // in a meeting: packets from before the track's end break the archive.
        for (int i = 0; i < int(seconds * 10); ++i) {
            session.capture->sink(tone(i * 0.1, 2400), AudioChannel::microphone);
            session.capture->sink(tone(i * 0.1, 2400), AudioChannel::system);
        }
        *now += seconds;
    }
    void finish()
    {
        model().finish();
        // Idle alone is not enough: the note of where the live transcript ends may still be on its
        // way to the archive, and the session id is cleared separately. Looking earlier could find
        // a half-finished meeting.
        EXPECT_TRUE(settle([&] {
            return session.phase() == u"idle"_s && !model().archiveBoundaryPending() && !model().session().sessionID;
        }));
        session.pump();
    }
    // Reads the archive back from the disk, not from the model's memory, and closes it again.
    // Whatever goes wrong on the way, a missing folder or broken metadata, comes back as an empty
    // result.
    std::optional<MeetingRecording> archived(const QUuid &id) const
    {
        try {
            MeetingArchive::Pointer archive = runUntilDone(MeetingArchive::open(root(), id));
            MeetingRecording recording = runUntilDone(archive->snapshot());
            runUntilDone(archive->close());
            return recording;
        } catch (...) {
            return std::nullopt;
        }
    }
};

// The fate of the folder depends on what can still be learnt about the recording, not on whether
// stop() succeeded. A closed recording is kept even though stop() threw, an interrupted one goes
// to the Trash, an empty one is deleted, and an unreadable one is left alone. The transcript has
// to be saved in the same way in every case.
TEST(FinishingMeeting, TheLiveArchiveIsKeptTrashedOrDeletedAndTheMeetingHandedOn)
{
    using Stop = ScriptedRecorder::Stop;
    enum class Folder { kept, trashed, deleted, leftInPlace };
    struct Case
    {
        const char *name;
        Stop stop;
        double audio;
        bool processingStarts;
        Folder folder;
        std::optional<QString> notice;
        // False where processing has taken the recording over; the summary and the polish must
        // then not start from here.
        bool summarised; // the summary and the polish start here
    };
    const Case cases[] = {
        {"recorded, processing starts", Stop::normally, 1.0, true, Folder::kept, std::nullopt, false},
        {"recorded, processing cannot begin", Stop::normally, 1.0, false, Folder::kept, waiting, true},
        {"recorded without audio", Stop::normally, 0, true, Folder::deleted, std::nullopt, true},
        {"stop fails after the recording closed", Stop::failsAfterFinishing, 1.0, true, Folder::kept, std::nullopt,
         false},
        {"stop fails, interrupted with audio", Stop::failsAfterInterrupting, 1.0, true, Folder::trashed, incomplete,
         true},
        // Nobody could read the audio: it must not be deleted.
        {"stop fails, recording unreadable", Stop::failsUnreadable, 1.0, true, Folder::leftInPlace, incomplete, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRig r;
        r.recorder->stopping = c.stop;
        r.processingStarts = c.processingStarts;
        const QUuid session = r.listen();
        // The archive uses the session's own id, which is how the folder, the saved transcript and
        // the recording are matched below.
        ASSERT_EQ(r.recorder->started, session);
        EXPECT_EQ(r.recorder->root, r.root());
        EXPECT_EQ(r.model().liveSession().liveArchiveID, session);
        r.feed(c.audio);
        r.session.say(u"We ship on Friday."_s, true, 0);
        // Two seconds pass after the words, which is why the saved live transcript must end at 2.0
        // or later.
        r.session.advance(std::chrono::seconds(2));
        r.finish();

        const AppModel &m = r.model();
        // A stop that failed is not tried again.
        EXPECT_EQ(r.recorder->stops, 1);
        EXPECT_FALSE(m.liveSession().liveArchiveID);
        ASSERT_EQ(m.historyState().history.size(), 1);
        const SavedTranscript &saved = m.historyState().history.first();
        EXPECT_EQ(saved.id, session);
        EXPECT_EQ(saved.mode, CaptureMode::meeting);
        EXPECT_TRUE(saved.title.startsWith(u"Meeting "_s)) << saved.title.toStdString();
        EXPECT_TRUE(saved.text.contains(u"We ship on Friday."_s)) << saved.text.toStdString();
        // The recorder's trouble must not look like a failed delivery: status and error stay those
        // of a good save, and the notebook's notice alone tells of it.
        EXPECT_EQ(saved.delivery, u"Saved"_s);
        EXPECT_EQ(m.status(), u"Saved"_s);
        EXPECT_FALSE(m.error());
        EXPECT_EQ(m.notebook().notebookNotice, c.notice);

        const bool kept = c.folder == Folder::kept;
        ASSERT_EQ(r.processed.size(), kept ? 1 : 0);
        // The list of recordings is refreshed here just when a kept recording could not go into
        // processing, the case in which it is left waiting.
        EXPECT_EQ(r.refreshes, kept && !c.processingStarts ? 1 : 0);
        EXPECT_EQ(r.summaries, c.summarised ? QList<QUuid>{session} : QList<QUuid>{});
        EXPECT_EQ(r.polishes, r.summaries);
        // A trashed folder and a deleted one are both gone from the profile; the list of trashed
        // paths in the next check tells them apart.
        EXPECT_EQ(QFileInfo::exists(r.folder(session)), kept || c.folder == Folder::leftInPlace);
        EXPECT_EQ(r.trashed, c.folder == Folder::trashed ? QStringList{r.folder(session)} : QStringList{});
        if (kept) {
            EXPECT_EQ(r.processed.first().id, session);
            EXPECT_EQ(r.processed.first().state, MeetingRecordingState::recorded);
            // The archive says where the saved live transcript ends.
            const std::optional<MeetingRecording> archive = r.archived(session);
            ASSERT_TRUE(archive);
            EXPECT_EQ(archive->liveTurnsEnd, MeetingContinuation(saved).durationOffset());
            EXPECT_GE(archive->liveTurnsEnd.value_or(0), 2.0);
            // One second at 24000 frames: ten packets of 2400.
            EXPECT_EQ(archive->sources.value(0).frameCount, 24000);
        }
    }
}

TEST(FinishingMeeting, ABoundaryThatCannotBeWrittenStillDeliversTheMeeting)
{
    MeetingRig r;
    // The recorder returns a good recording, but its metadata is ruined before the end of the live
    // transcript can be written there. finish() waits until that write is no longer pending, so a
    // failure that left it pending would time out.
    r.recorder->stopping = ScriptedRecorder::Stop::spoilsAfterFinishing;
    const QUuid session = r.listen();
    r.feed(1.0);
    r.session.say(u"We ship on Friday."_s, true, 0);
    r.finish();
    const AppModel &m = r.model();
    EXPECT_FALSE(m.archiveBoundaryPending());
    EXPECT_EQ(m.historyState().history.value(0).id, session);
    EXPECT_EQ(m.status(), u"Saved"_s);
    ASSERT_EQ(r.processed.size(), 1); // the recording was kept when it was closed
    EXPECT_TRUE(r.trashed.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(r.folder(session)));
}

TEST(FinishingMeeting, TheArchivesFailureIsNoticedAndItsAudioGoesToTheTrash)
{
    MeetingRig r;
    const QUuid session = r.listen();
    r.feed(1.0);
    // A packet from before the track's end breaks the archive; the live transcript goes on.
    r.session.capture->sink(tone(0.2, 2400), AudioChannel::microphone);
    // The packet is handled on the archive's thread, so the notice comes some time after the sink
    // returns.
    ASSERT_TRUE(settle([&] { return r.model().notebook().notebookNotice.has_value(); }));
    EXPECT_EQ(r.model().notebook().notebookNotice,
              u"Meeting audio could not be saved completely, so speaker identification will be skipped. The live "
              u"transcript is unaffected."_s);
    r.session.say(u"Still talking."_s, true, 0);
    r.finish();
    EXPECT_EQ(r.model().historyState().history.value(0).id, session);
    EXPECT_TRUE(r.processed.isEmpty());
    EXPECT_EQ(r.trashed, QStringList{r.folder(session)});
    // The warning given during the meeting is replaced at the end by the shorter final notice.
    // With no recording to process, the summary starts here.
    EXPECT_EQ(r.model().notebook().notebookNotice, incomplete);
    EXPECT_EQ(r.summaries, QList<QUuid>{session});
}

TEST(FinishingMeeting, ACancelledLiveMeetingLeavesNoArchiveBehind)
{
    MeetingRig r;
    const QUuid session = r.listen();
    r.feed(1.0);
    r.model().cancel();
    // cancel() returns before the folder has been moved, so the test waits for the Trash entry
    // before it looks at the disk.
    ASSERT_TRUE(settle([&] { return !r.trashed.isEmpty(); }));
    EXPECT_EQ(r.trashed, QStringList{r.folder(session)});
    EXPECT_FALSE(QFileInfo::exists(r.folder(session)));
    EXPECT_FALSE(r.model().liveSession().liveArchiveID);
    // The recording was cancelled, not stopped: a stop would have closed it as a finished one.
    EXPECT_EQ(r.recorder->stops, 0);
    EXPECT_TRUE(r.summaries.isEmpty());
}

TEST(FinishingMeeting, AnOfflineOrHistoryOffMeetingKeepsNoArchive)
{
    // Each edit changes one setting of the rig's defaults, so either alone is enough to keep the
    // recorder from starting.
    const std::pair<const char *, std::function<void(NativeSettings &)>> cases[] = {
        {"on this computer", [](NativeSettings &s) { s.speechProvider = SpeechProvider::onDevice; }},
        {"history off", [](NativeSettings &s) { s.saveHistory = false; }},
    };
    for (const auto &[name, edit] : cases) {
        SCOPED_TRACE(name);
        MeetingRig r;
        r.session.setSettings(edit);
        r.listen();
        r.session.say(u"Notes only."_s, true, 0);
        r.finish();
        EXPECT_FALSE(r.recorder->started);
        EXPECT_EQ(r.recorder->stops, 0);
        EXPECT_TRUE(r.processed.isEmpty());
        // Not even the parent folder may be created when nothing is to be recorded.
        EXPECT_FALSE(QFileInfo::exists(r.root()));
        EXPECT_EQ(r.summaries.size(), 1); // no recording: the summary and polish start at once
        EXPECT_FALSE(r.model().notebook().notebookNotice);
    }
}

// The second part of a meeting, recorded on this computer, continuing the saved `base`.
QUuid continueMeeting(MeetingRig &r, const SavedTranscript &base, const QString &words)
{
    const QUuid session = r.listen();
    // The base is put in while the second part is listening, since starting creates the session
    // state and finishing needs the base to join the parts. The state is fetched as a copy, so it
    // has to be set back to take effect.
    DictationSessionState state = r.model().dictationSession();
    state.meetingContinuationBase = base;
    r.model().setDictationSession(state);
    r.session.say(words, true, 0);
    r.finish();
    return session;
}

TEST(FinishingMeeting, AContinuedMeetingIsJoinedToItsSavedMeeting)
{
    MeetingRig r;
    // On this computer no archive is made, so the joining is tested without any audio hand-off.
    r.session.setSettings([](NativeSettings &s) { s.speechProvider = SpeechProvider::onDevice; });
    r.listen();
    r.session.say(u"The first part."_s, true, 0);
    r.session.advance(std::chrono::seconds(3));
    r.finish();
    ASSERT_EQ(r.model().historyState().history.size(), 1);
    const SavedTranscript first = r.model().historyState().history.first();

    continueMeeting(r, first, u"The second part."_s);
    const AppModel &m = r.model();
    ASSERT_EQ(m.historyState().history.size(), 1);
    const SavedTranscript joined = m.historyState().history.first();
    // The joined meeting keeps the first part's id, and the second session's own id appears
    // nowhere, neither in the history nor in the hand-off below.
    EXPECT_EQ(joined.id, first.id);
    EXPECT_TRUE(joined.text.contains(u"The first part."_s) && joined.text.contains(u"The second part."_s))
        << joined.text.toStdString();
    EXPECT_EQ(m.display().partial, joined.text);
    EXPECT_EQ(m.notebook().lastTranscript->id, first.id);
    EXPECT_FALSE(m.notebook().pendingPersistence);
    // The first id appears twice: once for the first part by itself and once for the joined text.
    EXPECT_EQ(r.summaries, (QList<QUuid>{first.id, first.id}));
}

TEST(FinishingMeeting, AContinuationTheStoreRefusesIsKeptJoinedAndPending)
{
    MeetingRig r;
    r.session.setSettings([](NativeSettings &s) { s.speechProvider = SpeechProvider::onDevice; });
    r.listen();
    r.session.say(u"The first part."_s, true, 0);
    r.finish();
    SavedTranscript stale = r.model().historyState().history.first();
    // The store compares the revision the continuation was based on with the one it holds. One
    // step apart is enough for it to refuse the save.
    stale.sourceRevision += 1; // the meeting changed after this part began

    continueMeeting(r, stale, u"The second part."_s);
    const AppModel &m = r.model();
    const QString refused =
        u"This meeting changed before its new recording was saved. The new recording is retained for recovery."_s;
    // A refused save must not lose words: the joined text waits as pending and is already shown in
    // the history and the display, while the error says why it was not stored.
    ASSERT_TRUE(m.notebook().pendingPersistence);
    const SavedTranscript &pending = *m.notebook().pendingPersistence;
    EXPECT_EQ(pending.id, stale.id);
    EXPECT_TRUE(pending.text.contains(u"The first part."_s) && pending.text.contains(u"The second part."_s))
        << pending.text.toStdString();
    ASSERT_EQ(m.historyState().history.size(), 1); // replaced in place, not duplicated
    EXPECT_EQ(m.historyState().history.first().text, pending.text);
    EXPECT_EQ(m.display().partial, pending.text);
    EXPECT_EQ(m.error(), refused);
    EXPECT_EQ(r.summaries.size(), 1); // only the first part was handed on
}

TEST(FinishingMeeting, ALiveMeetingEndToEndWithTheSystemRecorder)
{
    // The program's recorder over the live capture's packets: the saved record, the WAV tracks
    // in the profile and what processing receives describe one meeting.
    ManualClock recorderClock;
    // Shared with the recorder's seams, so the addition after the packets moves the recorder's
    // time by the three seconds of audio.
    auto now = std::make_shared<double>(100);
    auto recorder = std::make_shared<SystemMeetingRecorder>(recorderSeams(now, &recorderClock));
    SessionRig r(true, [&](Services &s) { s.meetingRecorder = recorder; });
    AppModel &m = r.model();
    m.installTranscriptFinishing();
    QList<MeetingRecording> processed;
    QList<QUuid> summaries;
    m.meetingHandOff.startMeetingProcessing = [&](const MeetingRecording &recording) {
        processed.append(recording);
        return true;
    };
    m.meetingHandOff.autoSummarizeMeeting = [&](QUuid id) { summaries.append(id); };
    m.account().setSession(signedIn());
    r.setSettings([](NativeSettings &s) {
        s.speechProvider = SpeechProvider::openAI;
        s.saveHistory = true;
        s.intelligentCleanup = false;
    });

    m.startMeetingFromPill();
    ASSERT_TRUE(settle([&] { return r.phase() == u"listening"_s; }));
    const QUuid session = *r.session();
    // The microphone gets 30 packets, 3 s or 72000 frames, and the system channel 20, 2 s or 48000
    // frames. The missing 24000 frames are what the archive has to fill in.
    for (int i = 0; i < 30; ++i) {
        r.capture->sink(tone(i * 0.1, 2400), AudioChannel::microphone);
        if (i < 20)
            r.capture->sink(tone(i * 0.1, 2400), AudioChannel::system);
    }
    *now += 3;
    // Words from two channels, 1.5 s apart, have to stay two segments in the saved transcript.
    r.say(u"Can everyone hear me?"_s, true, 0, AudioChannel::microphone);
    r.say(u"Yes, loud and clear."_s, true, 1.5, AudioChannel::system);
    r.advance(std::chrono::seconds(3));
    m.finish();
    ASSERT_TRUE(settle([&] { return r.phase() == u"idle"_s && !m.session().sessionID; }));
    r.pump();

    ASSERT_EQ(m.historyState().history.size(), 1);
    const SavedTranscript saved = m.historyState().history.first();
    EXPECT_EQ(saved.id, session);
    EXPECT_EQ(saved.segments.size(), 2);
    EXPECT_TRUE(saved.text.contains(u"Can everyone hear me?"_s) && saved.text.contains(u"Yes, loud and clear."_s))
        << saved.text.toStdString();
    QFile store(r.rig->profile() + u"/store.json"_s);
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    // Looks into the file itself, as the model's history would show the meeting even if it had not
    // reached the disk.
    EXPECT_TRUE(store.readAll().contains(Json::uuidText(session).toUtf8()));

    ASSERT_EQ(processed.size(), 1);
    // Processing accepted the recording, so the summary is not started from here.
    EXPECT_TRUE(summaries.isEmpty());
    const MeetingRecording &handed = processed.first();
    EXPECT_EQ(handed.id, session);
    EXPECT_EQ(handed.state, MeetingRecordingState::recorded);
    EXPECT_TRUE(handed.replacesLiveTurns);

    const QString folder = r.rig->profile() + u"/Recordings/"_s + Json::uuidText(session);
    // 44-byte headers and 16-bit mono at 24 kHz; the quieter channel is padded to the meeting's
    // three seconds.
    EXPECT_EQ(QFileInfo(folder + u"/microphone.wav"_s).size(), 44 + 2 * 72000);
    EXPECT_EQ(QFileInfo(folder + u"/system.wav"_s).size(), 44 + 2 * 72000);
    // The archive is opened anew from the folder, so the checks below see what was written and not
    // what the recorder still remembers.
    MeetingArchive::Pointer archive = runUntilDone(MeetingArchive::open(r.rig->profile() + u"/Recordings"_s, session));
    const MeetingRecording onDisk = runUntilDone(archive->snapshot());
    runUntilDone(archive->close());
    EXPECT_EQ(onDisk.state, MeetingRecordingState::recorded);
    EXPECT_EQ(onDisk.sources.value(0).frameCount, 72000);
    EXPECT_EQ(onDisk.sources.value(1).frameCount, 72000);
    EXPECT_EQ(onDisk.sources.value(0).frameCount, handed.sources.value(0).frameCount);
    // The saved transcript and the archive must agree on where the live part ends; the same value
    // is worked out here from the saved record.
    EXPECT_EQ(onDisk.liveTurnsEnd, MeetingContinuation(saved).durationOffset());
    EXPECT_FALSE(m.archiveBoundaryPending());
}

} // namespace
