/*
 * Drives the app model's meeting work from a stopped recording to a saved transcript and
 * cleaned-up audio, with real recording folders and a real history store but scripted
 * transcription services. ProcessingRig ties the parts together: `record` writes and closes a
 * recording folder, `process` starts a run and waits for its end, and the tests then compare the
 * status sentence, the store, the folder and the fakes' call lists. Gates inside the fakes stop a
 * run at a chosen point, so a gate has to be closed before the run starts. A recording held in
 * memory is a snapshot, so a second run is given the one `reopened` reads from the folder. Smaller
 * groups check turn building, progress titles, the recordings list, the keyring status and the
 * clean-up of old audio.
 */
#include "MeetingFakes.h"
#include "MeetingTone.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Meetings/MeetingProcessing.h"
#include "QuenmarNative/Meetings/Views/MeetingRecordingPresentation.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarAudio/SpeechSetupIssue.h"
#include "QuenmarAudio/AudioFileReader.h"
#include "QuenmarCloud/ManagedMeetingTransport.h"
#include "QuenmarCore/Store/StoreDisk.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <bit>
#include <cerrno>
#include <cmath>

#include <unistd.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Archive and store calls on a shared machine: generous, they finish long before.
template<class T>
T done(QCoro::Task<T> &&task)
{
    // The task is usually a temporary of the calling expression. Waiting for it here, before that
    // expression ends, keeps the coroutine alive until its result has been taken out, so a call
    // such as `done(archive->close())` has finished when the next line runs.
    return runUntilDone(task, std::chrono::seconds(10));
}

// `final` has a special meaning in C++ only after a class name or a member function's declarator,
// so it can name a function. Tests pass unusable values through it on purpose, such as a duration
// of 0 or a start of -0.1.
SpeechEvent final(const QString &text, double start, double duration)
{
    SpeechTranscript t;
    t.text = text;
    t.isFinal = true;
    t.start = start;
    t.duration = duration;
    return t;
}

// Holds a fake's call at a gate until the test opens it or the work is cancelled, as the real
// services end a call on cancellation.
QCoro::Task<> hold(Gate &gate, std::stop_token stop)
{
    // An open gate is passed without a look at the stop token, so cancellation is noticed here
    // only by a call that found the gate closed.
    if (!gate.closed())
        co_return;
    // If the stop was requested before this line, the callback runs at once inside the
    // constructor, so the wait below cannot hang. It captures the gate by reference, so the gate
    // has to outlive the call. Cancelling leaves the gate open, which also lets through other
    // calls that wait at it.
    std::stop_callback opening(stop, [&gate] { gate.open(); });
    auto passing = gate.pass();
    co_await passing;
    // Both the test and the callback wake the wait by opening the gate, so the token is what tells
    // a cancelled call, which throws, from a released one, which goes on.
    if (stop.stop_requested())
        throw CancellationError();
}

// The meeting capture's file transcription, scripted per track file name.
class FileTranscriber final : public CaptureDriver
{
public:
    // A track without an entry yields no events and no failure, which is how a test scripts a
    // track in which nothing is heard.
    QHash<QString, QList<SpeechEvent>> events; // by file name: "microphone.wav", "system.wav"
    QHash<QString, QString> failing;            // by file name: the sentence its reading fails with
    QHash<QString, std::exception_ptr> failingWith; // by file name: what its reading throws
    QHash<QString, FileProgressCallback> progress; // by file name: how a track tells how far it has come
    QStringList files;
    // Shared by the tracks: closing it holds each reading that gets this far, and one opening
    // releases them all.
    Gate held;
    int cancels = 0;

    QCoro::Task<> transcribeFileOnDevice(QString path, QString locale, EventRelay::Callback onEvent,
                                         FileProgressCallback onProgress, std::stop_token stop) override
    {
        // The callback is kept before the reading starts, so a test can report progress by hand
        // while `held` keeps the reading open. The name is taken from `path` here because the next
        // line moves `path` away.
        progress.insert(QFileInfo(path).fileName(), std::move(onProgress));
        // Forwards to the other method with no cloud options, so both entry points share one
        // script and the check against cloud use holds for on-device readings.
        auto reading = transcribeFile(std::move(path), std::move(locale), std::nullopt, std::move(onEvent), stop);
        co_await reading;
    }

    QCoro::Task<> transcribeFile(QString path, QString, std::optional<CloudSpeechOptions> cloud,
                                 EventRelay::Callback onEvent, std::stop_token stop) override
    {
        EXPECT_FALSE(cloud) << "an on-device track went to the cloud";
        const QString name = QFileInfo(path).fileName();
        // Noted before the failures and before the gate, so the list counts readings that were
        // started, not ones that finished. Tests use it to see that both tracks are under way, or
        // that a later run started none.
        files.append(name);
        // Scripted failures come before the gate, so one track can fail at once while the other is
        // still held. That is how a test checks that a failed track also stops its partner.
        if (failing.contains(name))
            throw NativeIssue(failing.value(name));
        if (failingWith.contains(name))
            std::rethrow_exception(failingWith.value(name));
        auto holding = hold(held, stop);
        co_await holding;
        // Events are handed over only after the gate has been passed, so a reading cancelled while
        // it is held delivers no words.
        for (const SpeechEvent &event : events.value(name))
            onEvent(event);
        co_return;
    }
    QCoro::Task<> prepare(QString, bool, bool, std::optional<CloudSpeechOptions>, std::stop_token) override { co_return; }
    QCoro::Task<> start(CaptureMode, QString, bool, AllowPrompt, std::optional<CloudSpeechOptions>, AudioSink,
                        EventRelay::Callback, std::stop_token) override
    {
        co_return;
    }
    QCoro::Task<> stop(std::stop_token) override { co_return; }
    QCoro::Task<> cancel() override
    {
        // Opening the gate ends the wait of a held reading even if only the driver is cancelled.
        // The reading then throws if its own stop token is set, and otherwise delivers its events.
        ++cancels;
        held.open();
        co_return;
    }
    QCoro::Task<> pauseMeeting(std::stop_token) override { co_return; }
    QCoro::Task<> resumeMeeting(AllowPrompt, std::stop_token) override { co_return; }
    std::optional<double> liveSegmentStart() const override { return std::nullopt; }
    void setRecordingLimitHandler(std::function<void()>) override {}
    void setSegmentInterruptedHandler(std::function<void()>) override {}
};

// The meeting-job service, scripted: each track's job gives its utterances; deletions may fail.
class ScriptedJobs final : public MeetingDiarizing
{
public:
    QHash<AudioChannel, QList<DiarizedUtterance>> utterances;
    QStringList submitted;       // new jobs
    QStringList resumed;         // existing jobs
    QStringList deleted;
    // An identifier is taken out as its deletion fails, so the next attempt for the same job
    // succeeds. A test can thus fail one clean-up and let the following run complete it.
    QSet<QString> failingDeletes; // answer 500 once each
    // Called in each transcription once the polling gate is passed and before the result is built.
    // Despite its name it need not fail: some tests use it as a hook to arm a failing deletion or
    // to sign out at exactly this moment.
    std::optional<std::function<void()>> failWith;
    Gate creating, polling, deleting; // before the job exists, once it is recorded, in its deletion
    // Each counter rises just before its gate, so a test that sees a count above 0 knows that the
    // run has come as far as that gate.
    int creates = 0, polls = 0, removals = 0; // calls that reached each gate

    QCoro::Task<> available(Authorization, std::stop_token) override { co_return; }
    QCoro::Task<DiarizationResult> transcribe(MeetingUpload upload, Authorization, std::optional<QString> existing,
                                              ManagedMeetingClient::Refresh, ManagedMeetingClient::JobIDHandler onJobID,
                                              std::stop_token stop) override
    {
        ++creates;
        auto beforeCreate = hold(creating, stop);
        co_await beforeCreate;
        // The channel is read from the uploaded file's name, and a name without "microphone"
        // counts as the system track. The scripted utterances are looked up with it below.
        const AudioChannel channel =
            upload.file.fileName().contains(u"microphone"_s) ? AudioChannel::microphone : AudioChannel::system;
        QString job;
        // A job that exists is only resumed: it gets no new identifier, `onJobID` is not called
        // and `submitted` does not grow. Tests compare `submitted` and `resumed` to prove that no
        // audio was sent twice.
        if (existing) {
            job = *existing;
            resumed.append(job);
        } else {
            job = u"qn_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
            // The caller's handler is awaited before the job is listed and before polling starts.
            // A run that is cancelled or fails from here on has therefore already been given the
            // identifier that the next run needs to resume the job.
            auto recording = onJobID(job);
            co_await recording;
            submitted.append(job);
        }
        ++polls;
        auto whilePolling = hold(polling, stop);
        co_await whilePolling;
        if (failWith)
            (*failWith)();
        DiarizationResult result;
        result.jobID = job;
        result.model = u"nova-3"_s;
        // The rig writes 2,400 samples for each tenth of a second, which is 24,000 a second, so an
        // upload of 72,000 samples gives 3.0 s.
        result.duration = double(upload.samples) / 24000;
        result.utterances = utterances.value(channel);
        QStringList texts;
        for (const DiarizedUtterance &u : result.utterances)
            texts.append(u.text);
        result.text = texts.join(u' ');
        co_return result;
    }
    QCoro::Task<> remove(QString job, Authorization, std::stop_token stop) override
    {
        ++removals;
        auto removing = hold(deleting, stop);
        co_await removing;
        // `remove` on the set answers true only if the job was in it, so this both tests for the
        // scripted failure and uses it up. The throw comes before the next line, so `deleted`
        // lists successful deletions only.
        if (failingDeletes.remove(job))
            throw NativeIssue(u"Remote meeting cleanup is still pending. Your saved transcript is safe."_s);
        deleted.append(job);
        co_return;
    }
};

// The order of the members matters. The function given to `rig` reads `files`, `jobs`, `awake`,
// `elsewhere` and the two settings above them, so these have to be initialised first, and being
// declared earlier they are also destroyed after the model that uses them. A new member that the
// function needs belongs above `rig`.
struct ProcessingRig
{
    // Without a store the recordings live beside the profile, which is never opened.
    const bool withStore;
    // Where the recordings live when they outlive the rig, as across a restart.
    const std::optional<QString> recordings;
    QTemporaryDir elsewhere;
    std::shared_ptr<FileTranscriber> files = std::make_shared<FileTranscriber>();
    std::shared_ptr<ScriptedJobs> jobs = std::make_shared<ScriptedJobs>();
    ManualClock awake; // stops while the computer sleeps; the rig's own clock does not
    // 2 to the power of 40 is 1,099,511,627,776 bytes, so space is plentiful unless a test says
    // otherwise. The model asks through a function that reads this member at each call, so a test
    // can lower it after the rig is built.
    qint64 freeBytes = qint64(1) << 40; // beside the recordings
    ModelRig rig{[this](Services &s) {
        s.meetingCapture = files;
        s.awakeClock = &awake;
        s.keptAudio.freeBytes = [this](const QString &) { return freeBytes; };
        s.meetingDiarizer = jobs;
        if (recordings)
            s.meetingDirectory = *recordings;
        else if (!withStore)
            s.meetingDirectory = elsewhere.path() + u"/Recordings"_s;
    }};
    QString trash;
    bool trashRefuses = false;
    QList<QUuid> summaries;

    // By default the rig opens a store and keeps its recordings in the model's usual place. With
    // `store` false the profile is not loaded, and with a folder given the recordings go there, so
    // two rigs built one after the other can share them.
    explicit ProcessingRig(bool store = true, std::optional<QString> recordingsFolder = std::nullopt)
        : withStore(store), recordings(std::move(recordingsFolder))
    {
        if (withStore)
            rig.load();
        trash = rig.folder.path() + u"/Trash"_s;
        QDir().mkpath(trash);
        // Stands in for the desktop's Trash with a rename into a folder that the tests can
        // inspect. The folder keeps its name, the recording's identifier, so a trashed recording
        // is found at `trash` plus that name. A failed rename throws, as a refusal does, so the
        // run sees either one as a move that did not happen.
        model().meetingTrash = [this](const QString &path) {
            if (trashRefuses)
                throw NativeIssue(u"The Trash refused the folder."_s);
            if (!QDir().rename(path, trash + u'/' + QFileInfo(path).fileName()))
                throw NativeIssue(u"The folder could not be moved."_s);
        };
        // Only notes which meeting would have been summarised, so the tests can tell that a
        // summary was asked for once, or not at all.
        model().meetingHandOff.autoSummarizeMeeting = [this](QUuid id) { summaries.append(id); };
    }
    AppModel &model() { return *rig.model; }
    QString folderOf(const QUuid &id) { return model().meetingDirectory() + u'/' + Json::uuidText(id); }

    // A stopped recording with `seconds` of tone on each channel (0: that track is silent); it may
    // continue a saved meeting, or be made beside a live transcript and be cut short.
    MeetingRecording record(MeetingTranscriptionProvider provider, double microphone, double system,
                            std::optional<MeetingContinuation> continuation = std::nullopt, bool besideLive = false,
                            bool interrupted = false, QUuid id = QUuid::createUuid())
    {
        // Each channel gets `seconds * 10` pieces of 2,400 samples: 3 s gives 30 pieces and 72,000
        // samples, while 0 s appends nothing. Giving `id` the identifier of a meeting in history
        // ties the recording to that meeting, as the live transcript test does.
        MeetingArchive::Pointer archive = done(MeetingArchive::create(model().meetingDirectory(), id, provider,
                                                                      u"en-US"_s, 3600, continuation, besideLive));
        // In tenths of a second, as the recorder hands them on.
        for (const auto &[channel, seconds] : {std::pair{AudioChannel::microphone, microphone}, {AudioChannel::system, system}})
            for (int tenth = 0; tenth < int(seconds * 10); ++tenth)
                done(archive->append(tone(tenth / 10.0, 2400), channel));
        // The longer of the two channels is given as the length of the whole recording, so 3 s of
        // microphone beside a silent system track still finishes as 3 s.
        MeetingRecording recording = done(archive->finish(interrupted, std::max(microphone, system)));
        done(archive->close());
        return recording;
    }
    // Runs `change` on the recording's folder and answers the recording as it is then.
    MeetingRecording changed(const QUuid &id, const std::function<void(MeetingArchive &)> &change)
    {
        MeetingArchive::Pointer archive = done(MeetingArchive::open(model().meetingDirectory(), id));
        // `change` is an ordinary function, so it has to wait for its own archive calls, as the
        // callers do with `done`. The snapshot is taken afterwards and before the folder is
        // closed, so it holds the change.
        change(*archive);
        MeetingRecording r = done(archive->snapshot());
        done(archive->close());
        return r;
    }
    // The titles the work showed, each once, in order.
    QStringList titles;
    void watchTitles()
    {
        // Only the last noted title is compared, so A, A, B, A is kept as A, B, A. The times
        // without a title are skipped, which leaves the last title in the list once the work has
        // ended. It has to be connected before the run starts, or the first title is lost.
        QObject::connect(&model(), &AppModel::changed, &model(), [this] {
            const std::optional<QString> &title = model().availability().meetingWorkTitle;
            if (title && (titles.isEmpty() || titles.last() != *title))
                titles.append(*title);
        });
    }
    // Processes the recording as Stop does and answers the outcome once the work has ended.
    std::optional<QString> process(const MeetingRecording &recording)
    {
        // A refused start answers no value at all, which differs from each sentence a finished run
        // can leave.
        if (!model().startMeetingProcessing(recording))
            return std::nullopt;
        // A run that does not end in time answers a sentence of its own, so the caller's
        // comparison fails and shows why, instead of the test going on with a half-done run.
        if (!waitFor([this] { return !model().meetingWork().activeMeetingWork; }))
            return u"(still running)"_s;
        return model().meetingWork().meetingStatus;
    }
    std::optional<SavedTranscript> onDisk(const QUuid &id)
    {
        // Asks the store for what it has persisted, not the model for its history in memory, so a
        // meeting that is merely shown does not count as saved. It needs a rig that was made with
        // a store.
        return done(model().store()->persistedMeeting(id));
    }
    MeetingRecording reopened(const QUuid &id)
    {
        // Reads the recording from its folder again, so the answer is what the run wrote there and
        // not the test's older copy.
        MeetingArchive::Pointer archive = done(MeetingArchive::open(model().meetingDirectory(), id));
        MeetingRecording r = done(archive->snapshot());
        done(archive->close());
        return r;
    }
    void signIn()
    {
        SyncSession session;
        // Each call makes a new user identifier, so a test that signs out and in again goes on
        // with a different one, though the e-mail address is the same.
        session.user.id = QUuid::createUuid();
        session.user.email = u"ada@example.com"_s;
        session.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
        model().account().setSession(session);
    }
};

DiarizedUtterance said(const QString &id, const QString &speaker, double start, const QString &text)
{
    // The fields are filled by position and the text comes before the start there, while the
    // parameters have it the other way round. Each utterance gets the same length of 1.5.
    return DiarizedUtterance{id, speaker, text, start, 1.5, 0.9};
}

} // namespace

TEST(LocalMeetingTurns, KeepsOneUtterancePerStartAndRefusesUnusableTimes)
{
    LocalMeetingTurns turns;
    // A level, a blank final text and a partial text are received between the two real turns and
    // must leave no utterance behind. The second real turn has the same start as the first and
    // takes its place, so one utterance remains, with the later words.
    turns.receive(SpeechLevel{0.4, AudioChannel::microphone});
    turns.receive(final(u"Draft words"_s, 1.25, 2));
    turns.receive(final(u"  "_s, 4, 1));
    SpeechTranscript partial;
    partial.text = u"not final"_s;
    partial.start = 5;
    partial.duration = 1;
    turns.receive(partial);
    turns.receive(final(u"Final words, 14 of them"_s, 1.25, 2.5));
    ASSERT_EQ(turns.utterances.size(), 1);
    EXPECT_EQ(turns.utterances.first().text, u"Final words, 14 of them"_s);
    // The identifier is the bit pattern of the start as a double, in hexadecimal. For 1.25 the
    // sign is 0, the exponent field is 0x3FF and the fraction 0.25 gives the 4 that follows. A
    // start of 0 has no bit set and is written as a single 0, without padding.
    EXPECT_EQ(turns.utterances.first().id, u"t-3ff4000000000000"_s) << "1.25 is 0x3FF4000000000000";
    EXPECT_EQ(LocalMeetingTurns::utteranceID(0), u"t-0"_s);
    EXPECT_FALSE(turns.failure);
    // An unusable time is noted in `failure` and not thrown, and the turn is not added. A later
    // failure replaces the sentence, while the utterance collected before stays.
    turns.receive(final(u"Too early"_s, -0.1, 1));
    EXPECT_EQ(turns.failure, u"Local meeting timestamps were invalid."_s);
    turns.receive(SpeechFailure{u"The recogniser stopped."_s});
    EXPECT_EQ(turns.failure, u"The recogniser stopped."_s);
    EXPECT_EQ(turns.utterances.size(), 1);
}

// A saved track read on the device reads at least as well as the bare recogniser reads the same
// file (each stretch of speech given to it whole), and its utterances lie in order inside the track.
TEST(MeetingTrackTranscription, ASavedTrackReadsAtLeastAsWellAsTheBareRecogniser)
{
    // Each turn has a written form to be spoken and a plain form to compare with, where "3:30" is
    // "three thirty" and "12" is "twelve". Without it, correct recognition would be counted as
    // wrong words. The starts at 1, 13 and 25 s leave long pauses in a track of 38 s.
    const QList<SpokenTurn> turns{
        {1, u"The follow-up call moved to Tuesday at 3:30."_s, u"the follow-up call moved to tuesday at three thirty"_s},
        {13, u"Please send the draft report by Friday morning."_s, u"please send the draft report by friday morning"_s},
        {25, u"We need 12 more chairs for the second floor."_s, u"we need twelve more chairs for the second floor"_s}};
    // Turns of a meeting, the other side's between them: a live pass alone reads this track worse
    // than the bare recogniser.
    const QByteArray track = spokenTrack(turns, 38, u"en-gb-x-rp"_s);
    ASSERT_FALSE(track.isEmpty()) << "espeak-ng and sox make the track";
    QTemporaryDir root;
    const SavedMeeting saved = saveMeeting(root.path(), QUuid::createUuid(), {{AudioChannel::microphone, track}});
    const QString file = saved.files.value(AudioChannel::microphone);
    const MeetingRecordingSource *source = saved.recording.source(AudioChannel::microphone);
    ASSERT_TRUE(source && source->frameCount > 0);

    // The real capture coordinator and recogniser work here, not the scripted fake, so the result
    // depends on the installed speech model. The bare decode below reads the same file with the
    // default model folder, which makes the comparison fair on each machine.
    auto capture = std::make_shared<CaptureCoordinator>(CaptureCoordinator::Seams::system({}, {}, pocketSphinxSpeech()));
    // The recogniser's pace is the machine's: a sanitizer build under load needs far more.
    const MeetingSourceResult result =
        runUntilDone(transcribeTrackOnDevice(capture, file, saved.recording, *source, {}), std::chrono::seconds(300));
    const BareDecode bare = bareDecode(file, SpeechAssets::defaultModelFolder());

    const QString said = referenceText(turns);
    // Two limits are needed. The first allows 0.05 more than the bare recogniser, yet it would
    // pass if both got everything wrong: 1.0 is below 1.05. The second, below 0.9, demands that
    // some words are really recognised.
    const double program = wordErrorRate(said, result.result.text);
    EXPECT_LE(program, wordErrorRate(said, bare.text) + 0.05)
        << result.result.text.toStdString() << " / bare: " << bare.text.toStdString();
    EXPECT_LT(program, 0.9) << result.result.text.toStdString();
    ASSERT_FALSE(result.result.utterances.isEmpty());
    // Starts at -1 so that a first utterance at 0 s passes the strict comparison. Two utterances
    // with the same start would fail it. The end of an utterance may lie up to 1 s past the
    // track's length.
    double lastStart = -1;
    for (const DiarizedUtterance &u : result.result.utterances) {
        EXPECT_GT(u.start, lastStart);
        lastStart = u.start;
        EXPECT_LE(u.start + u.duration, result.result.duration + 1) << u.text.toStdString();
    }
}

TEST(MeetingProcessing, OnDeviceSavesVerifiesThenMovesTheAudioToTheTrash)
{
    ProcessingRig r;
    r.files->events[u"microphone.wav"_s] = {final(u"Budget is 4,200 euros."_s, 0.5, 2)};
    r.files->events[u"system.wav"_s] = {final(u"Agreed – ship on 2026-01-15."_s, 0.5, 2)};
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 4, 4);
    EXPECT_EQ(r.process(recording), u"Meeting saved. Audio moved to Trash."_s);
    const std::optional<SavedTranscript> saved = r.onDisk(recording.id);
    ASSERT_TRUE(saved) << "the meeting is not in store.json";
    ASSERT_EQ(saved->segments.size(), 2);
    // Both turns start at 0.5 s, so this also fixes the order of a tie: the microphone comes
    // first.
    EXPECT_EQ(saved->segments.first().channel, AudioChannel::microphone);
    // The expected identifier is rebuilt from its parts: the recording, the channel, a job name
    // and the start. An on-device track has no provider job, so a name made of "local-", the
    // recording and the channel takes its place. As nothing here is random beyond the recording's
    // own identifier, another run over the same audio gives the same segment identifier.
    EXPECT_EQ(saved->segments.first().id,
              MeetingTranscriptBuilder::stableID({u"segment"_s, Json::uuidText(recording.id), u"microphone"_s,
                                                  u"local-"_s + Json::uuidText(recording.id) + u"-microphone"_s,
                                                  LocalMeetingTurns::utteranceID(0.5)}));
    EXPECT_FALSE(QDir(r.folderOf(recording.id)).exists());
    EXPECT_TRUE(QDir(r.trash + u'/' + Json::uuidText(recording.id)).exists());
    EXPECT_EQ(r.summaries, QList<QUuid>{recording.id});
    EXPECT_EQ(r.model().status(), u"Meeting saved. Audio moved to Trash."_s);
    EXPECT_FALSE(r.model().error());
    EXPECT_EQ(r.model().historyState().history.first().id, recording.id);
}

TEST(MeetingTranscriptionProgress, SaysHowFarAndHowLongIsLeftOnceItCanTell)
{
    namespace P = MeetingTranscriptionProgress;
    struct Case
    {
        double share;
        double elapsed;
        QString title;
    };
    // The expected times fit a steady pace, elapsed * (1 - share) / share. For 0.25 after 60 s
    // that is 60 * 0.75 / 0.25 = 180 s, shown as 3 min; for 0.4 after 20 s it is 30 s, shown as
    // less than a minute. The percentage is cut and not rounded, so 0.999 gives 99, and a share
    // that is not a number counts as 0.
    const Case cases[] = {
        {0, 0, u"Transcribing… 0 %"_s},
        {0.4, 4, u"Transcribing… 40 %"_s},             // too soon to tell the pace
        {0.01, 60, u"Transcribing… 1 %"_s},             // too little done to tell it
        {0.4, 20, u"Transcribing… 40 % · less than a minute left"_s},
        {0.25, 60, u"Transcribing… 25 % · about 3 min left"_s},
        {0.999, 600, u"Transcribing… 99 % · less than a minute left"_s}, // never 100 % before the save
        {std::nan(""), 60, u"Transcribing… 0 %"_s},
    };
    for (const Case &c : cases)
        EXPECT_EQ(P::title(c.share, P::secondsLeft(c.share, c.elapsed)), c.title) << c.share << " after " << c.elapsed;
}

// A recording found unreadable stays so across a restart while its tracks are as they were: the
// next start's row offers no reading of it again. A track replaced since is offered again.
TEST(MeetingProcessing, AnUnreadableRecordingStaysSoAcrossARestartUntilItsTracksChange)
{
    // The folder is declared outside the blocks below, so it outlives each rig. Ending a block
    // destroys the model, and building a new rig on the same folder plays the restart.
    QTemporaryDir kept;
    const QString recordings = kept.path() + u"/Recordings"_s;
    const QString sentence =
        u"This meeting's recording cannot be read, so it cannot be transcribed (The audio file could not be read (Input "
        "output error)). Nothing was removed: it stays in Saved audio until you choose Move audio to Trash there."_s;
    MeetingRecording recording;
    {
        ProcessingRig r(true, recordings);
        // The message ends with a full stop, but the expected sentence puts it in brackets without
        // one, so the stop has to be dropped when the two are joined.
        r.files->failingWith[u"system.wav"_s] =
            std::make_exception_ptr(UnreadableAudio(u"The audio file could not be read (Input output error)."_s));
        recording = r.record(MeetingTranscriptionProvider::onDevice, 2, 2);
        EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
        EXPECT_EQ(r.model().error(), sentence);
    }
    const auto offered = [](ProcessingRig &r) {
        done(r.model().refreshMeetingRecordings(std::nullopt));
        // A fatal assertion contains a plain `return`, which does not compile in a function that
        // returns a value. The inner function returns nothing, so the assertion can stand there.
        [&] { ASSERT_EQ(r.model().meetingRecordings().size(), 1); }();
        MeetingRecordingRowInputs in;
        // The row is given the model's own record of unreadable recordings. In a rig that has just
        // been built, that record can only come from what was kept on disk, which is what the test
        // is after.
        in.unreadable = &r.model().meetingWork().unreadableRecordings;
        const MeetingRecordingRow row = MeetingRecordingRow::of(r.model().meetingRecordings().first(), in);
        return std::pair{std::any_of(row.buttons.cbegin(), row.buttons.cend(),
                                     [](const MeetingRecordingRow::Button &b) { return b.label == u"Transcribe on device"_s; }),
                         row.detail};
    };
    {
        ProcessingRig restarted(true, recordings);
        const auto [again, detail] = offered(restarted);
        EXPECT_FALSE(again) << "a restart offered the reading that failed";
        EXPECT_EQ(detail, sentence);
    }
    // The track copied back from a backup: a new file where the unreadable one was.
    const QString track = recordings + u'/' + Json::uuidText(recording.id) + u"/system.wav"_s;
    QFile file(track);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Only the modification time moves, by 60 s, while the sound data stays the same. That is
    // enough to count as a replaced track. The file has to be open for its time to be set, and
    // opening it for reading and writing does not empty it.
    ASSERT_TRUE(file.setFileTime(QFileInfo(track).lastModified().addSecs(60), QFileDevice::FileModificationTime));
    file.close();
    {
        ProcessingRig restarted(true, recordings);
        EXPECT_TRUE(offered(restarted).first) << "a replaced track was not offered again";
    }
}

// Both tracks are read at once; the work says how far they are together and, once it can tell,
// how long is left.
TEST(MeetingProcessing, TheTracksAreReadAtOnceAndTheWorkSaysHowFarItIs)
{
    ProcessingRig r;
    r.watchTitles();
    r.files->events[u"microphone.wav"_s] = {final(u"Budget is 4,200 euros."_s, 0.5, 2)};
    r.files->events[u"system.wav"_s] = {final(u"Agreed."_s, 0.5, 2)};
    // Closed before the start, so neither reading can finish. Two names in `files` then prove that
    // the second track began without waiting for the first.
    r.files->held.close();
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 4, 4);
    ASSERT_TRUE(r.model().startMeetingProcessing(recording));
    ASSERT_TRUE(waitFor([&] { return r.files->files.size() == 2; })) << "the second track waits for the first";
    // Reports 2 s of 4 s for one track while the other has reported nothing, so together 2 s of 8
    // s are done. No waking time has passed yet, so the title gives no time left.
    r.files->progress.value(u"microphone.wav"_s)({2, 4});
    EXPECT_EQ(r.model().availability().meetingWorkTitle, u"Transcribing… 25 %"_s) << "2 s of 8 s";
    // Only the clock that stops during sleep may count. With 10 s for half the work, about 10 s
    // are left, hence less than a minute. Had the hour counted too, 3,610 s for half would promise
    // about an hour more.
    r.rig.clock.advance(std::chrono::hours(1)); // the laptop slept: no part of the pace
    r.awake.advance(std::chrono::seconds(10));
    r.files->progress.value(u"system.wav"_s)({2, 4});
    EXPECT_EQ(r.model().availability().meetingWorkTitle, u"Transcribing… 50 % · less than a minute left"_s);
    r.files->held.open();
    ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().activeMeetingWork; }));
    EXPECT_EQ(r.model().meetingWork().meetingStatus, u"Meeting saved. Audio moved to Trash."_s);
    EXPECT_TRUE(r.titles.contains(u"Transcribing… 0 %"_s)) << r.titles.join(u" / "_s).toStdString();
    ASSERT_TRUE(r.onDisk(recording.id));
    EXPECT_EQ(r.onDisk(recording.id)->segments.size(), 2);
}

// A track that cannot be read fails the run with a sentence that keeps the recording and says how
// Where trying again would fail the same way, the sentence says what happened and the one thing
// that helps; the recording is kept in every case.
TEST(MeetingProcessing, AFailureThatARetryCannotMendSaysWhatHelps)
{
    struct Case
    {
        const char *name;
        std::exception_ptr failure;
        qint64 freeBytes;
        QString error;
        // Whether the recording's row still offers its reading again.
        bool offeredAgain = true;
    };
    // The full disk is played by both its message and 4,096 free bytes. The stalled recogniser
    // throws the same type of failure with plenty of space and gets the general sentence. Only the
    // unreadable recording stops offering its reading, because the other three can succeed once
    // something else has changed.
    const Case cases[] = {
        {"no speech package",
         std::make_exception_ptr(SpeechSetupIssue(SpeechSetupGap::speechPackage, u"Not installed."_s)), qint64(1) << 40,
         u"On-device speech recognition needs the pocketsphinx-en-us package. Your recording is kept: install the "
         "package, then choose Transcribe on device in Saved audio."_s},
        {"a recording that cannot be read",
         std::make_exception_ptr(UnreadableAudio(u"The audio file could not be opened (File contains data in an "
                                                 "unknown format)."_s)),
         qint64(1) << 40,
         u"This meeting's recording cannot be read, so it cannot be transcribed (The audio file could not be opened "
         "(File contains data in an unknown format)). Nothing was removed: it stays in Saved audio until you choose "
         "Move audio to Trash there."_s,
         false},
        {"a full disk", std::make_exception_ptr(NativeIssue(u"database or disk is full"_s)), 4096,
         u"The disk is full, so this meeting's transcript cannot be saved. Your recording is kept: free some space, "
         "then choose Transcribe on device in Saved audio."_s},
        {"a stalled recogniser: trying again may help",
         std::make_exception_ptr(NativeIssue(u"On-device speech recognition stopped making progress on this recording."_s)),
         qint64(1) << 40, onDeviceTranscriptionFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingRig r;
        r.freeBytes = c.freeBytes;
        r.files->failingWith[u"system.wav"_s] = c.failure;
        const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 3, 3);
        EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
        EXPECT_EQ(r.model().error(), c.error);
        const MeetingRecording kept = r.reopened(recording.id);
        // The state has to be back at recorded after the failure, since the row below is built
        // from it and a later run starts from it.
        EXPECT_EQ(kept.state, MeetingRecordingState::recorded);
        MeetingRecordingRowInputs in;
        in.unreadable = &r.model().meetingWork().unreadableRecordings;
        const MeetingRecordingRow row = MeetingRecordingRow::of(kept, in);
        const bool offered = std::any_of(row.buttons.cbegin(), row.buttons.cend(), [](const MeetingRecordingRow::Button &b) {
            return b.label == u"Transcribe on device"_s;
        });
        EXPECT_EQ(offered, c.offeredAgain);
        if (!c.offeredAgain) {
            EXPECT_EQ(row.detail, c.error) << "the row says why";
            EXPECT_TRUE(row.trashEnabled);
        }
    }
}

// to try again; the reason goes to the diagnostics log, and the other track, still being read, stops.
TEST(MeetingProcessing, AFailedTrackKeepsTheRecordingAndLogsWhy)
{
    ProcessingRig r;
    QTemporaryDir logs;
    r.model().setDiagnostics(std::make_shared<DiagnosticsLog>(logs.path(), 1'000'000));
    // The system track fails before it reaches the gate, while the microphone's reading waits at
    // the closed gate, which the test never opens. The run can therefore end only if the failure
    // cancels the other reading; otherwise `process` would answer that it is still running.
    r.files->failing[u"system.wav"_s] = u"On-device speech recognition stopped making progress on this recording."_s;
    r.files->events[u"microphone.wav"_s] = {final(u"Hello."_s, 0.5, 1)};
    r.files->held.close();
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 3, 3);
    EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
    // The user is shown the general sentence. The recogniser's own words appear only in the log,
    // where they are looked for further down.
    EXPECT_EQ(r.model().error(), onDeviceTranscriptionFailed);
    EXPECT_FALSE(r.onDisk(recording.id));
    const MeetingRecording kept = r.reopened(recording.id);
    EXPECT_FALSE(kept.transcriptionCompleted);
    EXPECT_EQ(kept.state, MeetingRecordingState::recorded) << "ready to transcribe again";
    QFile log(logs.filePath(DiagnosticsLog::fileName));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    EXPECT_TRUE(written.contains("meeting.transcription")) << written.constData();
    EXPECT_TRUE(written.contains("stopped making progress")) << written.constData();
}

TEST(MeetingProcessing, EveryEndingKeepsWhatIsNotSafelySaved)
{
    // `folderKept` and `onDisk` are separate because the two do not follow from each other: with a
    // refused Trash the meeting is saved and the folder stays, while with history saving off the
    // folder stays because nothing was saved.
    struct Case
    {
        const char *name;
        std::function<void(ProcessingRig &)> arrange;
        QString outcome;
        bool folderKept;
        bool onDisk;
        std::optional<QString> error;
    };
    // The last case gives its only turn a duration of 0, which makes the times unusable and fails
    // the whole run. With no speech at all the run succeeds instead and saves a meeting, but keeps
    // the audio.
    const QList<Case> cases{
        {"no speech heard", [](ProcessingRig &) {},
         u"Meeting saved. No speech was recognized; the audio is kept for recovery."_s, true, true, std::nullopt},
        {"history saving off",
         [](ProcessingRig &r) {
             r.files->events[u"microphone.wav"_s] = {final(u"Kept private."_s, 0.5, 1)};
             NativeSettings s = r.model().settings();
             s.saveHistory = false;
             r.model().setSettings(s);
         },
         u"Private transcript ready. Copy or export it before quitting. Original audio and any provider jobs are "
         u"retained for recovery."_s,
         true, false, std::nullopt},
        {"the Trash refuses",
         [](ProcessingRig &r) {
             r.files->events[u"microphone.wav"_s] = {final(u"Hello there."_s, 0.5, 1)};
             r.trashRefuses = true;
         },
         u"Meeting saved. The audio could not be moved to Trash; use Settings > Recordings."_s, true, true,
         std::nullopt},
        {"unusable times",
         [](ProcessingRig &r) { r.files->events[u"microphone.wav"_s] = {final(u"Hello."_s, 0.5, 0)}; },
         u"Recording retained for recovery."_s, true, false, onDeviceTranscriptionFailed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingRig r;
        c.arrange(r);
        const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 3, 0);
        EXPECT_EQ(r.process(recording), c.outcome);
        EXPECT_EQ(QDir(r.folderOf(recording.id)).exists(), c.folderKept);
        EXPECT_EQ(r.onDisk(recording.id).has_value(), c.onDisk);
        EXPECT_EQ(r.model().error(), c.error);
        if (c.folderKept) {
            const MeetingRecording kept = r.reopened(recording.id);
            // The mark in the folder has to agree with the store. A mark without a saved meeting
            // would make the next run skip the transcription although there is no transcript.
            EXPECT_EQ(kept.transcriptionCompleted, c.onDisk) << "completed without the meeting on disk";
            EXPECT_TRUE(std::any_of(r.model().meetingRecordings().begin(), r.model().meetingRecordings().end(),
                                    [&](const MeetingRecording &m) { return m.id == recording.id; }))
                << "the kept folder is not listed";
        }
        // A summary is asked for exactly when the outcome begins with "Meeting saved", which takes
        // in the meeting without recognised speech but leaves out the private transcript.
        EXPECT_EQ(r.summaries.isEmpty(), !c.outcome.startsWith(u"Meeting saved"_s));
    }
}

TEST(MeetingProcessing, ARunAfterTheSaveOnlyVerifiesAndCleansUp)
{
    ProcessingRig r;
    r.files->events[u"microphone.wav"_s] = {final(u"Once only."_s, 0.5, 1)};
    r.trashRefuses = true;
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 3, 0);
    r.process(recording);
    // The count is taken after the first run and compared after the second. Since the fake lists a
    // reading as soon as it starts, an equal count means that none was even begun.
    const qsizetype transcribed = r.files->files.size(); // the silent track is padded to the same length
    ASSERT_GE(transcribed, 1);
    r.trashRefuses = false;
    // The recording is read from its folder again because the copy from before the first run does
    // not carry the mark that the transcription is complete.
    EXPECT_EQ(r.process(r.reopened(recording.id)), u"Meeting saved. Audio moved to Trash."_s);
    EXPECT_EQ(r.files->files.size(), transcribed) << "the saved meeting was transcribed again";
    EXPECT_EQ(r.model().historyState().history.size(), 1);
}

TEST(MeetingProcessing, OnlineSubmitsOnceDeletesEachJobAndResumesAFailedCleanUp)
{
    ProcessingRig r;
    r.signIn();
    r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"We start at 09:30."_s)};
    r.jobs->utterances[AudioChannel::system] = {said(u"u1"_s, u"1"_s, 1, u"Fine by me."_s)};
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 3);
    r.jobs->failingDeletes = {}; // set once both jobs are known
    r.jobs->failWith = std::nullopt;
    // The second job's deletion answers 500 once.
    bool armed = false;
    r.model().meetingHandOff.autoSummarizeMeeting = [&](QUuid id) { r.summaries.append(id); };
    // Used as a hook that never throws. It waits until both jobs are listed and then makes the
    // deletion of the last one fail. `armed` keeps it from doing so again, so the second run's
    // deletion can succeed.
    r.jobs->failWith = [&] {
        if (!armed && r.jobs->submitted.size() == 2) {
            armed = true;
            r.jobs->failingDeletes.insert(r.jobs->submitted.last());
        }
    };
    r.watchTitles();
    EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
    EXPECT_EQ(r.model().error(), u"Remote meeting cleanup is still pending. Your saved transcript is safe."_s);
    ASSERT_FALSE(r.titles.isEmpty());
    EXPECT_EQ(r.titles.first(), u"Transcribing meeting…"_s);
    EXPECT_EQ(r.titles.last(), u"Removing remote meeting data…"_s) << r.titles.join(u" / ").toStdString();
    ASSERT_EQ(r.jobs->submitted.size(), 2);
    // The first job's deletion succeeded before the second one failed, and the folder notes that
    // for each track separately. This is what lets the next run ask for the second deletion only.
    EXPECT_EQ(r.jobs->deleted, QStringList{r.jobs->submitted.first()});
    ASSERT_TRUE(r.onDisk(recording.id));
    EXPECT_EQ(r.onDisk(recording.id)->speakers.size(), 2);
    MeetingRecording kept = r.reopened(recording.id);
    EXPECT_TRUE(kept.transcriptionCompleted);
    EXPECT_TRUE(kept.sources[0].remoteCleanupCompleted);
    EXPECT_FALSE(kept.sources[1].remoteCleanupCompleted);

    EXPECT_EQ(r.process(kept), u"Meeting saved. Audio moved to Trash."_s);
    EXPECT_EQ(r.jobs->submitted.size(), 2) << "a job was submitted twice";
    // Both lists hold the two jobs in the same order. A repeated deletion of the first job would
    // add a third entry and fail here.
    EXPECT_EQ(r.jobs->deleted, r.jobs->submitted) << "the next run deleted more than the second job";
    EXPECT_FALSE(QDir(r.folderOf(recording.id)).exists());
}

TEST(MeetingProcessing, ASignedOutOnlineRunAndAnUncertainSubmissionKeepEverything)
{
    ProcessingRig r;
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 0);
    EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
    EXPECT_TRUE(r.model().error()->startsWith(u"Sign in to Quenmar"_s)) << r.model().error()->toStdString();
    EXPECT_TRUE(r.jobs->submitted.isEmpty());

    r.signIn();
    // The fake throws this after it has passed on the job's identifier, so the run meets an
    // uncertain answer for a job it already knows. The known identifier counts for more: the track
    // is not left marked as uncertain, and the next run resumes the job.
    r.jobs->failWith = [] { throw MeetingSubmissionUncertain(); };
    // The uncertain answer comes before any job identifier: the client never called back.
    r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"Hello."_s)};
    ScriptedJobs &jobs = *r.jobs;
    jobs.submitted.clear();
    EXPECT_EQ(r.process(r.reopened(recording.id)), u"Recording retained for recovery."_s);
    const MeetingRecording kept = r.reopened(recording.id);
    // The job identifier was recorded before the failure: the next run resumes it, never submits again.
    ASSERT_TRUE(kept.sources[0].providerJobID);
    EXPECT_FALSE(kept.sources[0].submissionUncertain);
    r.jobs->failWith = std::nullopt;
    EXPECT_EQ(r.process(kept), u"Meeting saved. Audio moved to Trash."_s);
    // One job is resumed, the microphone's. `submitted` still begins with it from the failed run,
    // so a new job for the same track would not show up in first place but as a missing resumption
    // here.
    EXPECT_EQ(r.jobs->resumed, QStringList{*kept.sources[0].providerJobID});
    EXPECT_EQ(r.jobs->submitted.first(), *kept.sources[0].providerJobID) << "the microphone's job was submitted again";
}

TEST(MeetingProcessing, ReleasingFailedJobsSaysWhetherTheyWereReleased)
{
    const auto failedRecording = [](ProcessingRig &r) {
        MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 0);
        MeetingArchive::Pointer archive = done(MeetingArchive::open(r.model().meetingDirectory(), recording.id));
        const QString job = u"qn_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // The track is first marked as possibly submitted, then given its job, then the job is
        // marked as failed. The snapshot is taken after all three, so the recording that is
        // returned already shows the failure.
        done(archive->markSubmissionUncertain(AudioChannel::microphone));
        done(archive->setProviderJobID(job, AudioChannel::microphone));
        done(archive->markProviderJobTerminal(AudioChannel::microphone, u"The job failed."_s));
        recording = done(archive->snapshot());
        done(archive->close());
        return recording;
    };
    {
        ProcessingRig r; // signed out: the deletion cannot be asked, nothing is released
        const MeetingRecording recording = failedRecording(r);
        r.model().releaseFailedMeetingProviderJobs(recording, MeetingTranscriptionProvider::online);
        ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().activeMeetingWork; }));
        EXPECT_EQ(r.model().meetingWork().meetingStatus, u"Recording retained. Its failed provider job was not released."_s);
        // Nothing was released, so the failure has to stay on the track; the user can then still
        // ask for the release later.
        EXPECT_TRUE(r.reopened(recording.id).sources[0].providerJobFailure);
    }
    {
        ProcessingRig r; // released, then the new run fails: the sentence must not deny the release
        r.signIn();
        const MeetingRecording recording = failedRecording(r);
        r.jobs->failWith = [] { throw NativeIssue(u"The service is busy."_s); };
        r.watchTitles();
        r.model().releaseFailedMeetingProviderJobs(recording, MeetingTranscriptionProvider::online);
        // Checked straight after the call, with no wait in between, so the title has to be shown
        // within the call itself and not once the work gets going.
        ASSERT_FALSE(r.titles.isEmpty());
        EXPECT_EQ(r.titles.first(), u"Releasing failed provider job…"_s);
        ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().activeMeetingWork; }));
        EXPECT_EQ(r.model().meetingWork().meetingStatus,
                  u"Recording retained for recovery. Its failed provider job was released."_s);
        EXPECT_EQ(r.model().meetingWork().meetingWorkError, u"The service is busy."_s);
        // One deletion means the failed job only. The new run's job stays at the service although
        // that run failed, because its identifier is needed to resume it.
        EXPECT_EQ(r.jobs->deleted.size(), 1);
        EXPECT_FALSE(r.reopened(recording.id).sources[0].providerJobFailure);
    }
}

TEST(MeetingRecordingsList, TwoRefreshesReportUnreadableFoldersOnceAndListAtMostTen)
{
    ProcessingRig r;
    QList<MeetingArchiveIssue> issues;
    for (int i = 0; i < 12; ++i)
        issues.append({QUuid::createUuid(), u"recording.json is unreadable."_s});
    int reads = 0;
    // The listing is replaced by twelve folders with a problem and no recordings. The function is
    // stored in the model, so what it captures stays alive while its coroutine runs.
    r.model().meetingArchiveInspector = [&](QString) -> QCoro::Task<MeetingArchiveListing> {
        ++reads;
        co_return MeetingArchiveListing{{}, issues};
    };
    done(r.model().refreshMeetingRecordings(std::nullopt));
    const QString first = *r.model().error();
    EXPECT_TRUE(first.startsWith(u"12 recording(s) need recovery. Files are preserved.\n"_s));
    // The heading ends with one line break and ten lines below it are separated by nine more,
    // which makes ten. The tenth folder is therefore the last one named and the eleventh is
    // missing.
    EXPECT_EQ(first.count(u'\n'), 10);
    EXPECT_TRUE(first.contains(Json::uuidText(issues[9].id).left(8) + u": recording.json is unreadable."_s));
    EXPECT_FALSE(first.contains(Json::uuidText(issues[10].id).left(8)));
    done(r.model().refreshMeetingRecordings(std::nullopt));
    EXPECT_EQ(r.model().error(), first) << "a second visit repeated the report";
    // The second refresh did read the folders again, so the unchanged message comes from leaving
    // out a repeated report and not from skipping the work.
    EXPECT_EQ(reads, 2);

    // Setting another error replaces the report, so the next refresh has to add it again. It goes
    // below the existing message, which must not be lost.
    r.model().setError(u"Something else went wrong."_s);
    done(r.model().refreshMeetingRecordings(std::nullopt));
    EXPECT_EQ(r.model().error(), u"Something else went wrong.\n"_s + first);
    EXPECT_FALSE(r.model().meetingWork().meetingMaintenanceActive);
}

namespace {

// A keyring whose answers the test scripts; each read is counted.
class ScriptedKeyring final : public CloudCredentialStore
{
public:
    std::optional<QString> stored;
    std::optional<QString> failure;
    int reads = 0;

    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override
    {
        // Counted before the scripted failure, so a read that fails is still counted. A failure
        // takes precedence over a stored key.
        ++reads;
        if (failure)
            throw NativeIssue(*failure);
        return stored;
    }
    void save(const QString &secret) override { stored = secret; }
    void remove() override { stored.reset(); }
};

} // namespace

TEST(MeetingRecordingsList, TheKeyStatusFollowsTheKeyringOnlyWhileTheModelIsIdle)
{
    const QString locked = u"The keyring is locked. Unlock it in your desktop's password manager."_s;
    struct Case
    {
        const char *name;
        std::function<void(AppModel &)> arrange;
        std::optional<QString> stored;
        std::optional<QString> failure;
        int reads;
        bool saved;
        std::optional<QString> notice;
    };
    // In the four busy cases the keyring holds no key, so a read would turn the status to not
    // saved. The expected status stays true from the earlier refresh, and the expected count of 0
    // shows that the keyring was not asked.
    const QList<Case> cases{
        {"a key is stored", [](AppModel &) {}, u"sk-test"_s, std::nullopt, 1, true, std::nullopt},
        {"no key is stored", [](AppModel &) {}, std::nullopt, std::nullopt, 1, false, std::nullopt},
        // Only the keyring failed: the key may still be there.
        {"the keyring fails", [](AppModel &) {}, std::nullopt, locked, 1, true, locked},
        {"recording", [](AppModel &m) { m.setPhase(u"listening"_s); }, std::nullopt, std::nullopt, 0, true,
         std::nullopt},
        {"hidden", [](AppModel &m) { m.setHidden(true); }, std::nullopt, std::nullopt, 0, true, std::nullopt},
        {"quitting", [](AppModel &m) { m.setShutdownRequested(true); }, std::nullopt, std::nullopt, 0, true,
         std::nullopt},
        {"installing", [](AppModel &m) { m.setUpdateInstallationPending(true); }, std::nullopt, std::nullopt, 0, true,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto keyring = std::make_shared<ScriptedKeyring>();
        ModelRig rig([&](Services &s) { s.credentials = keyring; });
        rig.load();
        AppModel &model = *rig.model;
        // Each case starts from a status that says a key is saved, and the count is reset after
        // that first read. Only then are the case's answers and the model's state set, so the
        // numbers belong to the second refresh alone.
        keyring->stored = u"sk-earlier"_s;
        model.refreshMeetingCredentialStatus();
        ASSERT_TRUE(model.availability().cloudKeySaved);
        keyring->reads = 0;
        keyring->stored = c.stored;
        keyring->failure = c.failure;
        c.arrange(model);
        model.refreshMeetingCredentialStatus();
        EXPECT_EQ(keyring->reads, c.reads);
        EXPECT_EQ(model.availability().cloudKeySaved, c.saved);
        EXPECT_EQ(model.availability().cloudCredentialNotice, c.notice);
        model.setPhase(u"idle"_s);
        model.setHidden(false);
        model.setShutdownRequested(false);
        model.setUpdateInstallationPending(false);
    }
}

namespace {

constexpr double week = 7 * 86400.0;

// Saved meetings whose audio stayed because the Trash refused it the first time.
QList<MeetingRecording> savedWithAudio(ProcessingRig &r, int count)
{
    // The Trash refuses during these runs, so each meeting is saved and marked as complete while
    // its audio stays in place. The recordings are read from their folders again to carry that
    // mark, without which their audio would not be known as safely saved. The refusal is lifted
    // before returning, so callers start with a working Trash.
    r.trashRefuses = true;
    QList<MeetingRecording> recordings;
    for (int i = 0; i < count; ++i) {
        r.files->events[u"microphone.wav"_s] = {final(u"Item %1 is agreed."_s.arg(i + 1), 0.5, 1)};
        const MeetingRecording recording = r.record(MeetingTranscriptionProvider::onDevice, 2, 0);
        EXPECT_EQ(r.process(recording),
                  u"Meeting saved. The audio could not be moved to Trash; use Settings > Recordings."_s);
        recordings.append(r.reopened(recording.id));
    }
    r.trashRefuses = false;
    return recordings;
}

void keepAudioFor(AppModel &model, qint64 days)
{
    NativeSettings s = model.settings();
    s.meetingAudioRetentionDays = days;
    model.setSettings(s);
}

QCoro::Task<> waitAndNote(AppModel &model, QList<int> &order, int waiter)
{
    // A QCoro task starts running when it is called, up to its first real wait. A waiter that need
    // not wait has therefore noted itself before this function returns. The model and the list are
    // held by reference and have to outlive the task.
    auto waiting = model.waitForMeetingMaintenance();
    co_await waiting;
    order.append(waiter);
}

} // namespace

TEST(MeetingMaintenance, TheCleanUpTouchesNothingWhileAnythingElseMayUseTheRecordings)
{
    struct Case
    {
        const char *name;
        qint64 days;
        bool owned;
        std::function<void(AppModel &)> arrange;
        bool maintenanceAfter;
        int maintenanceEnds;
    };
    // The clean-up is expected to call the move in none of these cases. `maintenanceEnds` tells
    // whether it ran at all: 0 where it backed out at once, 1 where it ran and found nothing to
    // do. In the third case the maintenance belongs to someone else, so it has to be still active
    // afterwards.
    const QList<Case> cases{
        {"audio kept for ever", 0, false, [](AppModel &) {}, false, 0},
        {"an owner that holds no maintenance", 7, true, [](AppModel &) {}, false, 0},
        {"a second caller during maintenance", 7, false, [](AppModel &m) { m.setMeetingMaintenanceActive(true); },
         true, 0},
        {"meeting work runs", 7, false, [](AppModel &m) { m.beginMeetingWork(u"Transcribing meeting…"_s); }, false, 0},
        {"a dictation records", 7, false, [](AppModel &m) { m.setPhase(u"listening"_s); }, false, 0},
        {"quitting", 7, false, [](AppModel &m) { m.setShutdownRequested(true); }, false, 0},
        {"installing", 7, false, [](AppModel &m) { m.setUpdateInstallationPending(true); }, false, 0},
        // Not a period the settings offer: the clean-up runs and ends, yet nothing is old enough.
        {"fourteen days", 14, false, [](AppModel &) {}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingRig r;
        const QList<MeetingRecording> recordings = savedWithAudio(r, 1);
        keepAudioFor(r.model(), c.days);
        c.arrange(r.model());
        int moves = 0;
        int ends = 0;
        // Connected only after the case is arranged, so the count covers what the call under test
        // does.
        QObject::connect(&r.model(), &AppModel::meetingMaintenanceEnded, &r.model(), [&] { ++ends; });
        // The time given is 90 days after the recording, well past both 7 and 14 days. Age alone
        // would not save the audio, so what keeps it has to be the arranged condition or the
        // chosen period.
        const QList<MeetingRecording> kept = done(r.model().retainedMeetingRecordings(
            recordings, recordings[0].createdAt.addingSeconds(90 * 86400.0), c.owned,
            [&](const QString &) { ++moves; }));
        EXPECT_EQ(kept.size(), 1);
        EXPECT_EQ(moves, 0);
        EXPECT_TRUE(QDir(r.folderOf(recordings[0].id)).exists());
        EXPECT_EQ(r.model().meetingWork().meetingMaintenanceActive, c.maintenanceAfter);
        EXPECT_EQ(ends, c.maintenanceEnds);
        EXPECT_FALSE(r.model().meetingWork().meetingStatus.value_or(QString()).startsWith(u"Moved"_s));
        r.model().setShutdownRequested(false); // the rig's own clean-up needs a model that is not quitting
        r.model().setUpdateInstallationPending(false);
    }
}

TEST(MeetingMaintenance, OldSafelySavedAudioGoesToTheTrashAndAFailedMoveIsTriedAgainLater)
{
    ProcessingRig r;
    QList<MeetingRecording> recordings = savedWithAudio(r, 3);
    keepAudioFor(r.model(), 7);
    // The third continues the first meeting, which does not hold it yet: its audio is all there is.
    recordings[2].continuation = MeetingContinuation(recordings[0].id, 0, 0);
    const Date firstOld = recordings[0].createdAt.addingSeconds(week);
    QList<QString> moved;
    // Refuses the second recording by its folder name and really moves the others, so one call
    // meets a success, a failure and a recording it must not touch.
    const MeetingArchive::TrashMove refuseSecond = [&](const QString &path) {
        if (path.endsWith(Json::uuidText(recordings[1].id)))
            throw NativeIssue(u"The Trash is on a full disk."_s);
        moved.append(path);
        r.model().meetingTrash(path);
    };

    // One second short of a week after the first recording. The other two were made later, so they
    // are younger still, and all three stay.
    QList<MeetingRecording> kept =
        done(r.model().retainedMeetingRecordings(recordings, firstOld.addingSeconds(-1), false, refuseSecond));
    EXPECT_EQ(kept.size(), 3) << "audio a second younger than the period went";
    EXPECT_TRUE(moved.isEmpty());
    EXPECT_FALSE(r.model().meetingWork().meetingWorkError);

    // A week after the third recording all three are old enough. The first is moved, the second's
    // move fails and the third is held back by its unsaved continuation, so two remain, in their
    // old order. The failure does not undo the first move, and the status counts it as 1.
    kept = done(r.model().retainedMeetingRecordings(recordings, recordings[2].createdAt.addingSeconds(week), false,
                                                    refuseSecond));
    ASSERT_EQ(kept.size(), 2);
    EXPECT_EQ(kept[0].id, recordings[1].id) << "the order changed";
    EXPECT_EQ(kept[1].id, recordings[2].id);
    EXPECT_EQ(moved, QList<QString>{r.folderOf(recordings[0].id)});
    EXPECT_TRUE(QDir(r.trash + u'/' + Json::uuidText(recordings[0].id)).exists());
    EXPECT_TRUE(QDir(r.folderOf(recordings[1].id)).exists());
    EXPECT_TRUE(QDir(r.folderOf(recordings[2].id)).exists());
    EXPECT_EQ(r.model().meetingWork().meetingStatus,
              u"Moved 1 completed recording(s) to Trash under your audio-retention setting. Saved notes are unchanged."_s);
    EXPECT_EQ(r.model().meetingWork().meetingWorkError,
              u"Saved-audio cleanup could not finish: The Trash is on a full disk."_s);
    EXPECT_TRUE(r.onDisk(recordings[0].id)) << "the saved meeting went with its audio";
    EXPECT_FALSE(r.model().meetingWork().meetingMaintenanceActive);

    // The next refresh lists what is left and tries the failed move again.
    kept = done(r.model().retainedMeetingRecordings(kept, recordings[2].createdAt.addingSeconds(week), false,
                                                    r.model().meetingTrash));
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept[0].id, recordings[2].id);
    EXPECT_FALSE(QDir(r.folderOf(recordings[1].id)).exists());
}

TEST(MeetingMaintenance, EveryWaiterIsResumedOnceInTheOrderItCame)
{
    ProcessingRig r;
    AppModel &model = r.model();
    QList<int> order;
    // No maintenance is active, so this wait ends within the call and its number is noted before
    // the next line. The task is kept in a variable, as are the three below, so that each lives
    // until it is finished.
    QCoro::Task<> idle = waitAndNote(model, order, 0);
    EXPECT_EQ(order, QList<int>{0}) << "a wait with no maintenance did not return at once";

    model.setMeetingMaintenanceActive(true);
    QCoro::Task<> first = waitAndNote(model, order, 1);
    QCoro::Task<> second = waitAndNote(model, order, 2);
    QCoro::Task<> third = waitAndNote(model, order, 3);
    // Some rounds of the event loop give the three waiters the chance to resume too early. The
    // list has to stay unchanged while the maintenance is active.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(order, QList<int>{0});
    // The first waiter starts maintenance again at once: the others still return.
    QObject::connect(&model, &AppModel::meetingMaintenanceEnded, &model,
                     [&] { model.setMeetingMaintenanceActive(true); }, Qt::SingleShotConnection);
    // The handler above sets the maintenance active again as soon as its end is announced. The
    // three waiters still have to return, so their release may not depend on the flag being clear
    // when they look. The single-shot connection keeps the second end, further down, from starting
    // it once more.
    model.endMeetingMaintenance();
    done(std::move(third));
    EXPECT_EQ(order, (QList<int>{0, 1, 2, 3}));
    EXPECT_TRUE(model.meetingWork().meetingMaintenanceActive);
    model.endMeetingMaintenance();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(order.size(), 4) << "a waiter was resumed twice";
}

TEST(MeetingProcessing, AStoreThatCannotSaveKeepsTheAudioAndTheJobsForTheNextRun)
{
    ProcessingRig r;
    r.signIn();
    r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"Ship on 2026-02-01."_s)};
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 0);
    // The history file's write fails as a full disk makes it fail; nothing else is touched.
    StoreDisk::setSyncing([](int fd, const QByteArray &path) {
        // Only files whose names begin with ".store-" fail, in the way `fsync` reports a full
        // disk: -1 with `errno` set. Other files go to the real `fsync`, so the recording's folder
        // can still note the jobs, which the checks below rely on.
        if (QFileInfo(QString::fromLocal8Bit(path)).fileName().startsWith(u".store-"_s)) {
            errno = ENOSPC;
            return -1;
        }
        return ::fsync(fd);
    });
    const std::optional<QString> outcome = r.process(recording);
    // The hook is set on the class and not on the rig, so it would stay for whatever runs later in
    // the process. It is removed before the first assertion that could leave the test.
    StoreDisk::setSyncing({});
    EXPECT_EQ(outcome, u"Recording retained for recovery."_s);
    EXPECT_TRUE(r.model().error().value_or(QString()).startsWith(u"Quenmar could not save its history file"_s))
        << r.model().error().value_or(QString()).toStdString();
    EXPECT_FALSE(r.onDisk(recording.id));
    EXPECT_TRUE(r.jobs->deleted.isEmpty()) << "a job was deleted before its meeting was saved";
    EXPECT_TRUE(r.summaries.isEmpty());
    ASSERT_EQ(r.jobs->submitted.size(), 2); // the quiet track is as long as the other
    // Reopening proves the run closed the folder.
    const MeetingRecording kept = r.reopened(recording.id);
    EXPECT_FALSE(kept.transcriptionCompleted);
    QStringList known;
    for (const MeetingRecordingSource &source : kept.sources) {
        known.append(source.providerJobID.value_or(QString()));
        EXPECT_GT(QFileInfo(r.folderOf(recording.id) + u'/' + source.fileName).size(), 0);
    }
    EXPECT_EQ(known, r.jobs->submitted) << "a job's identifier was let go before its meeting was saved";

    // The second run works with the real `fsync` again. It resumes both jobs in the order they
    // were submitted, gets their answers and can now save, after which the audio may go.
    EXPECT_EQ(r.process(kept), u"Meeting saved. Audio moved to Trash."_s);
    EXPECT_EQ(r.jobs->submitted.size(), 2) << "a job was submitted again";
    EXPECT_EQ(r.jobs->resumed, r.jobs->submitted);
    EXPECT_TRUE(r.onDisk(recording.id));
}

// Signing out once the service has answered and before the meeting is saved: the run checks the
// account before it writes anything, so it ends without a meeting and keeps both jobs for the next.
TEST(MeetingProcessing, ASignOutBeforeTheSaveKeepsTheAudioAndTheJobsForTheNextRun)
{
    ProcessingRig r;
    r.signIn();
    r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"Ship on 2026-02-01."_s)};
    r.jobs->utterances[AudioChannel::system] = {said(u"u1"_s, u"1"_s, 1, u"Agreed."_s)};
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 3);
    // Used as a hook again: it signs out when two polls have been counted and does not throw, so
    // the service's answer still reaches the run. The change of account is thus met after the
    // answer and not as a failed request.
    r.jobs->failWith = [&r] {
        if (r.jobs->polls == 2)
            r.model().account().setSession(std::nullopt);
    };
    EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
    EXPECT_EQ(r.model().error(), AccountController::accountChangedSentence);
    EXPECT_FALSE(r.onDisk(recording.id)) << "saved for an account that was gone";
    EXPECT_TRUE(r.model().historyState().history.isEmpty());
    EXPECT_TRUE(r.jobs->deleted.isEmpty()) << "a job was deleted before its meeting was saved";
    EXPECT_TRUE(r.summaries.isEmpty());
    ASSERT_EQ(r.jobs->submitted.size(), 2);
    const MeetingRecording kept = r.reopened(recording.id); // the run closed the folder
    EXPECT_FALSE(kept.transcriptionCompleted);
    QStringList known;
    for (const MeetingRecordingSource &source : kept.sources) {
        // A track without a job adds an empty text, so the comparison with `submitted` below fails
        // if either identifier was dropped, and also if the two were swapped.
        known.append(source.providerJobID.value_or(QString()));
        EXPECT_FALSE(source.remoteCleanupCompleted);
        EXPECT_GT(QFileInfo(r.folderOf(recording.id) + u'/' + source.fileName).size(), 0);
    }
    EXPECT_EQ(known, r.jobs->submitted);

    r.jobs->failWith = std::nullopt;
    r.signIn();
    EXPECT_EQ(r.process(kept), u"Meeting saved. Audio moved to Trash."_s);
    EXPECT_EQ(r.jobs->resumed, r.jobs->submitted) << "a job was submitted again";
    EXPECT_EQ(r.jobs->deleted, r.jobs->submitted);
    EXPECT_TRUE(r.onDisk(recording.id));
}

TEST(MeetingProcessing, CancelAtEverySuspensionEndsWithOneSentenceAndKeepsWhatIsNotDone)
{
    const QString stopped = u"Stopped. Local audio and known cloud jobs are retained for recovery."_s;
    struct Case
    {
        const char *name;
        MeetingTranscriptionProvider provider;
        // Returns a reference, and the functions below state `-> Gate &` for the same reason: a
        // deduced return type would be a plain `Gate`, and closing a copy would not hold the run.
        std::function<Gate &(ProcessingRig &)> gate;
        std::function<int(ProcessingRig &)> reached;
        bool saved;     // the meeting was in store.json before the cancel
        bool jobKnown;  // the archive holds the job's identifier for the next run
    };
    const QList<Case> cases{
        {"transcribing on this computer", MeetingTranscriptionProvider::onDevice,
         [](ProcessingRig &r) -> Gate & { return r.files->held; },
         [](ProcessingRig &r) { return int(r.files->files.size()); }, false, false},
        {"creating the job", MeetingTranscriptionProvider::online,
         [](ProcessingRig &r) -> Gate & { return r.jobs->creating; }, [](ProcessingRig &r) { return r.jobs->creates; },
         false, false},
        {"waiting for the job", MeetingTranscriptionProvider::online,
         [](ProcessingRig &r) -> Gate & { return r.jobs->polling; }, [](ProcessingRig &r) { return r.jobs->polls; },
         false, true},
        {"deleting the job", MeetingTranscriptionProvider::online,
         [](ProcessingRig &r) -> Gate & { return r.jobs->deleting; }, [](ProcessingRig &r) { return r.jobs->removals; },
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingRig r;
        r.signIn();
        r.files->events[u"microphone.wav"_s] = {final(u"Cancel me."_s, 0.5, 1)};
        r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"Cancel me."_s)};
        const MeetingRecording recording = r.record(c.provider, 3, 0);
        int outcomes = 0;
        // Replaces the refresh that follows the end of a run with a counter. Two presses of cancel
        // have to lead to one ending, so the count is expected to be 1.
        r.model().meetingHandOff.refreshMeetingRecordings = [&](std::optional<QUuid>) -> QCoro::Task<> {
            ++outcomes;
            co_return;
        };
        c.gate(r).close();
        // The gate is already closed at this point, so the run stops there and the wait on the
        // counter cannot miss it. Cancelling then opens the gate through the stop token, and the
        // held call throws.
        ASSERT_TRUE(r.model().startMeetingProcessing(recording));
        ASSERT_TRUE(waitFor([&] { return c.reached(r) > 0; }));
        r.model().cancelMeetingWork();
        r.model().cancelMeetingWork(); // a second press while stopping changes nothing
        ASSERT_TRUE(waitFor([&] {
            return !r.model().meetingWork().activeMeetingWork && !r.model().meetingWork().meetingStopping;
        }));
        runUntilDone(r.model().meetingOperationFinished(), std::chrono::seconds(10));
        EXPECT_EQ(outcomes, 1);
        EXPECT_EQ(r.model().meetingWork().meetingStatus, stopped);
        EXPECT_EQ(r.model().status(), stopped);
        // Stopping is the user's choice, so the sentence appears as a status and no error is set.
        // No summary is asked for either, even where the meeting was already saved.
        EXPECT_FALSE(r.model().error());
        EXPECT_TRUE(r.summaries.isEmpty());
        EXPECT_TRUE(r.jobs->deleted.isEmpty());
        EXPECT_EQ(r.onDisk(recording.id).has_value(), c.saved);
        // Reopening proves the run closed the folder; its audio is all there.
        const MeetingRecording kept = r.reopened(recording.id);
        EXPECT_GT(QFileInfo(r.folderOf(recording.id) + u'/' + kept.sources[0].fileName).size(), 0);
        // Held at creation, the service call is cancelled before it passes on an identifier, so
        // none is known. In the two later online cases the identifier was passed on before the
        // gate, so the next run can resume the job or delete it. The on-device case has no job.
        EXPECT_EQ(kept.sources[0].providerJobID.has_value(), c.jobKnown);
        EXPECT_FALSE(kept.sources[0].remoteCleanupCompleted);
        EXPECT_FALSE(kept.sources[0].submissionUncertain);
    }
}

namespace {

QStringList segmentTexts(const SavedTranscript &t)
{
    QStringList texts;
    for (const TranscriptSegment &s : t.segments)
        texts.append(s.text);
    return texts;
}

} // namespace

// A live meeting is saved as it is heard; the recording made beside it then gets its speakers
// identified and takes the place of the live turns it covers, or is refused and the live words stay.
TEST(MeetingProcessing, ARecordingBesideALiveTranscriptReplacesItsTurnsOrKeepsThem)
{
    const QString retained = u"Recording retained for recovery."_s;
    const QStringList live{u"The launch moves to 2026-03-02."_s, u"Budget stays at 4,200 euros."_s};
    // The identified turns of the recording's three seconds; the live turn at 5 s lies after them.
    const QStringList replaced{u"We start at 09:30."_s, u"Fine by me."_s, u"Budget stays at 4,200 euros."_s};
    // Each member has a default, so a case names only what it changes. The names in a designated
    // initialiser have to follow the order of declaration, so a new member's place here decides
    // where the cases may set it.
    struct Case
    {
        const char *name = "";
        bool interrupted = false;
        bool continuedAfter = false;                       // a later part was joined onto the meeting
        std::optional<double> liveTurnsEnd = std::nullopt; // where the live turns of this recording ended
        bool speech = true;
        bool removalFails = false;
        QString outcome = {};
        std::optional<QString> error = std::nullopt;
        QStringList texts = {};
        bool folderGone = false;
    };
    // Two cases have a later part joined on. Without a known end of this recording's live turns it
    // cannot be told which turns to replace, so the recording is refused. With the end known as
    // 2.5 s the replacement goes ahead, and the turn at 5 s stays.
    const QList<Case> cases{
        {.name = "speakers identified", .outcome = u"Meeting saved with speakers. Audio removed from this computer."_s,
         .texts = replaced, .folderGone = true},
        {.name = "no speech heard", .speech = false,
         .outcome = u"Meeting saved. Speaker identification heard no speech, so the live transcript was kept. Audio "
                    u"removed from this computer."_s,
         .texts = live, .folderGone = true},
        {.name = "audio not removable", .removalFails = true,
         .outcome = u"Meeting saved with speakers. The audio could not be removed from this computer; delete it from "
                    u"Settings > Recordings."_s,
         .texts = replaced},
        {.name = "interrupted", .interrupted = true, .outcome = retained,
         .error = u"This recording was interrupted, so its live transcript was kept. The partial audio cannot "
                  u"replace it; move it to Trash."_s,
         .texts = live},
        {.name = "continued after", .continuedAfter = true, .outcome = retained,
         .error = u"This meeting continued after this recording, so its live transcript was kept. Move the recording "
                  u"to Trash."_s,
         .texts = live},
        {.name = "continued after, the live turns' end known", .continuedAfter = true, .liveTurnsEnd = 2.5,
         .outcome = u"Meeting saved with speakers. Audio removed from this computer."_s, .texts = replaced,
         .folderGone = true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingRig r;
        r.signIn();
        r.watchTitles();
        if (c.speech) {
            r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"We start at 09:30."_s)};
            r.jobs->utterances[AudioChannel::system] = {said(u"u1"_s, u"1"_s, 1, u"Fine by me."_s)};
        }
        // Only the failing case replaces the removal. The others run the real one, so the links
        // placed in the folder further down put it to the test.
        if (c.removalFails)
            r.model().meetingRemoval = [](const QString &) { throw NativeIssue(u"The folder is in use."_s); };
        // The live meeting is in history under the recording's own identifier.
        SavedTranscript meeting = twoVoiceMeeting();
        if (c.continuedAfter)
            meeting.meetingPartIDs = {QUuid::createUuid()};
        done(r.model().store()->append(meeting, true));
        // The meeting was put into the store directly, which the model has not seen. Handing it
        // the store's snapshot makes its history hold the live meeting before the run starts.
        r.model().applyStoreSnapshot(done(r.model().store()->snapshot()), false);
        MeetingRecording recording =
            r.record(MeetingTranscriptionProvider::online, 3, 3, std::nullopt, true, c.interrupted, meeting.id);
        if (c.liveTurnsEnd)
            recording = r.changed(recording.id, [&](MeetingArchive &a) { done(a.setLiveTurnsEnd(*c.liveTurnsEnd)); });
        // Links inside the folder lead out of it: removing the folder must not reach through them.
        const QString outside = r.rig.folder.path() + u"/outside"_s;
        ASSERT_TRUE(QDir().mkpath(outside));
        ASSERT_TRUE(writeToneWav(outside + u"/keep.wav"_s));
        const QString folder = r.folderOf(recording.id);
        // One link leads to a folder and one to a file, since a recursive removal could go wrong
        // with either. The folder's removal has to delete the links themselves and leave
        // `keep.wav` behind them untouched.
        ASSERT_TRUE(QFile::link(outside, folder + u"/linked-folder"_s));
        ASSERT_TRUE(QFile::link(outside + u"/keep.wav"_s, folder + u"/linked-file.wav"_s));

        EXPECT_EQ(r.process(recording), c.outcome);
        EXPECT_EQ(r.model().error(), c.error);
        ASSERT_FALSE(r.titles.isEmpty());
        EXPECT_EQ(r.titles.first(), u"Identifying speakers…"_s);
        const std::optional<SavedTranscript> saved = r.onDisk(meeting.id);
        ASSERT_TRUE(saved);
        EXPECT_EQ(segmentTexts(*saved), c.texts);
        EXPECT_EQ(r.model().historyState().history.size(), 1);
        // The live words are the meeting in every case: its summary follows.
        EXPECT_EQ(r.summaries, QList<QUuid>{meeting.id});
        EXPECT_EQ(QDir(folder).exists(), !c.folderGone);
        EXPECT_FALSE(QDir(r.trash + u'/' + Json::uuidText(recording.id)).exists()) << "removed, not trashed";
        EXPECT_TRUE(QFileInfo(outside + u"/keep.wav"_s).size() > 0) << "the removal followed a link";
        EXPECT_EQ(QDir(outside).entryList(QDir::Files), QStringList{u"keep.wav"_s});
        if (c.folderGone)
            continue;
        const MeetingRecording kept = r.reopened(recording.id);
        // The failed removal gives no error, as the speakers are already saved; only the audio is
        // left over. So it is marked as complete, while a refused recording is not.
        EXPECT_EQ(kept.transcriptionCompleted, !c.error) << "completed without its turns replaced";
        EXPECT_TRUE(std::any_of(r.model().meetingRecordings().begin(), r.model().meetingRecordings().end(),
                                [&](const MeetingRecording &m) { return m.id == recording.id; }))
            << "the kept folder is not listed";
        if (c.error) {
            EXPECT_TRUE(r.jobs->submitted.isEmpty()) << "a refused recording was sent to the service";
        }
    }
}

namespace {

// An online recording whose microphone job the service reported as failed.
MeetingRecording withFailedJob(ProcessingRig &r)
{
    const MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 0);
    return r.changed(recording.id, [](MeetingArchive &a) {
        done(a.markSubmissionUncertain(AudioChannel::microphone));
        done(a.setProviderJobID(u"qn_"_s + QUuid::createUuid().toString(QUuid::WithoutBraces), AudioChannel::microphone));
        done(a.markProviderJobTerminal(AudioChannel::microphone, u"The job failed."_s));
    });
}

// The live meeting `r`'s history holds, as the store keeps it.
SavedTranscript savedMeeting(ProcessingRig &r)
{
    const SavedTranscript meeting = twoVoiceMeeting();
    // The meeting is read back after saving, so a continuation built from it matches the revision
    // the store holds and not that of the copy in memory.
    done(r.model().store()->append(meeting, true));
    return *r.onDisk(meeting.id);
}

} // namespace

// Each refusal before any work keeps the recording as it was, closed, with its own sentence.
TEST(MeetingProcessing, ARecordingThatDoesNotFitItsSavedMeetingIsRefusedWithItsSentence)
{
    struct Case
    {
        const char *name;
        bool store;
        std::function<MeetingRecording(ProcessingRig &)> arrange;
        QString error;
    };
    const auto completed = [](ProcessingRig &r, const MeetingRecording &recording) {
        return r.changed(recording.id, [](MeetingArchive &a) { done(a.markTranscriptionComplete()); });
    };
    // Most cases bring the recording and the history out of step: a completed mark without a saved
    // meeting, a continuation whose part was never joined on, or a revision one higher than the
    // stored one. In the revision case the duration offset is the right one, so the revision alone
    // causes the refusal.
    const QList<Case> cases{
        {"no history", false,
         [](ProcessingRig &r) {
             r.model().setHidden(true); // the one way processing starts without a store
             return r.record(MeetingTranscriptionProvider::onDevice, 3, 0);
         },
         u"Local history is unavailable. Your audio is retained."_s},
        {"the saved transcript is gone", true,
         [&](ProcessingRig &r) { return completed(r, r.record(MeetingTranscriptionProvider::onDevice, 3, 0)); },
         u"This recording's saved transcript is missing from history. Its retained audio is preserved; restore the "
         u"matching history backup before remote cleanup."_s},
        {"the appended part is gone", true,
         [&](ProcessingRig &r) {
             const SavedTranscript meeting = savedMeeting(r);
             return completed(r, r.record(MeetingTranscriptionProvider::onDevice, 3, 0, MeetingContinuation(meeting)));
         },
         u"This recording's appended transcript is missing. Its audio is retained for recovery."_s},
        {"the meeting was edited since", true,
         [](ProcessingRig &r) {
             const SavedTranscript meeting = savedMeeting(r);
             const MeetingContinuation now(meeting);
             return r.record(MeetingTranscriptionProvider::onDevice, 3, 0,
                             MeetingContinuation(meeting.id, meeting.sourceRevision + 1, now.durationOffset()));
         },
         u"Restore the matching meeting revision before processing this additional recording. Its audio is retained."_s},
        {"a failed job", true, [](ProcessingRig &r) { return withFailedJob(r); },
         u"The transcription service cannot finish a saved job for this recording. Release the failed job to submit "
         u"the retained audio again or transcribe it on device."_s},
        {"a failure of no known kind", true,
         [](ProcessingRig &r) {
             // Throws a number, which is not an exception type that a handler for `std::exception`
             // would catch. The run still has to end with a sentence and a closed folder.
             r.jobs->failWith = [] { throw 42; };
             return r.record(MeetingTranscriptionProvider::online, 3, 0);
         },
         u"The meeting could not be processed."_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessingRig r(c.store);
        r.signIn();
        r.files->events[u"microphone.wav"_s] = {final(u"Never heard."_s, 0.5, 1)};
        const MeetingRecording recording = c.arrange(r);
        const QList<SavedTranscript> before = r.model().historyState().history;
        EXPECT_EQ(r.process(recording), u"Recording retained for recovery."_s);
        EXPECT_EQ(r.model().meetingWork().meetingWorkError, c.error);
        EXPECT_EQ(r.model().error(), c.error);
        EXPECT_TRUE(r.summaries.isEmpty());
        EXPECT_EQ(r.model().historyState().history.size(), before.size());
        // Reopening proves the run closed the folder; its audio is all there.
        const MeetingRecording kept = r.reopened(recording.id);
        EXPECT_EQ(kept.transcriptionCompleted, recording.transcriptionCompleted);
        EXPECT_GT(QFileInfo(r.folderOf(recording.id) + u'/' + kept.sources[0].fileName).size(), 0);
        // The name is compared as a `std::string_view` because `==` on two `const char *` would
        // compare addresses. This one case did reach the service, so the checks that nothing was
        // submitted do not apply to it.
        if (std::string_view(c.name) == "a failure of no known kind")
            continue; // it failed at the service, with the job kept for the next run
        // The jobs have to be as they were before the run. In the failed-job case this shows that
        // the refusal did not release the job on its own.
        EXPECT_EQ(kept.sources[0].providerJobID, recording.sources[0].providerJobID);
        EXPECT_TRUE(r.files->files.isEmpty() && r.jobs->creates == 0) << "a refused recording was transcribed";
    }
}

// Jobs an earlier version submitted are never asked about: they are let go and their tracks sent
// anew, unless a failed job of this version waits for the user to release it.
TEST(MeetingProcessing, AnEarlierVersionsJobIsSubmittedAgainUnlessAFailedJobWaits)
{
    for (const bool failedCurrent : {false, true}) {
        SCOPED_TRACE(failedCurrent);
        ProcessingRig r;
        r.signIn();
        r.jobs->utterances[AudioChannel::microphone] = {said(u"u1"_s, u"0"_s, 0.5, u"Ship it."_s)};
        const MeetingRecording recording = r.record(MeetingTranscriptionProvider::online, 3, 3);
        const MeetingRecording earlier = r.changed(recording.id, [&](MeetingArchive &a) {
            done(a.markSubmissionUncertain(AudioChannel::system));
            // The identifier lacks the "qn_" start of the jobs that the fake makes, and the track
            // is otherwise set up like any submitted one. The identifier is thus what marks it as
            // an earlier job.
            done(a.setProviderJobID(u"dg-0f3e2a"_s, AudioChannel::system));
            if (failedCurrent) {
                done(a.markSubmissionUncertain(AudioChannel::microphone));
                done(a.setProviderJobID(u"qn_failed"_s, AudioChannel::microphone));
                done(a.markProviderJobTerminal(AudioChannel::microphone, u"The job failed."_s));
            }
        });
        const std::optional<QString> outcome = r.process(earlier);
        // After a successful run the folder is in the Trash and cannot be opened, so an empty
        // recording takes its place. It is read only in the branch where the run was refused.
        const MeetingRecording after = r.onDisk(recording.id) ? MeetingRecording() : r.reopened(recording.id);
        EXPECT_FALSE(r.jobs->resumed.contains(u"dg-0f3e2a"_s));
        EXPECT_FALSE(r.jobs->deleted.contains(u"dg-0f3e2a"_s)) << "an earlier version's job was sent to the service";
        if (!failedCurrent) {
            EXPECT_EQ(outcome, u"Meeting saved. Audio moved to Trash."_s);
            EXPECT_EQ(r.jobs->submitted.size(), 2);
            EXPECT_EQ(r.jobs->deleted, r.jobs->submitted);
            continue;
        }
        EXPECT_EQ(outcome, u"Recording retained for recovery."_s);
        EXPECT_TRUE(r.jobs->submitted.isEmpty());
        // The failed job belongs to the microphone and the earlier one to the system track. The
        // refusal has to come before the earlier job is let go, or the recording would be changed
        // by a run that did nothing else.
        EXPECT_EQ(after.sources[1].providerJobID, u"dg-0f3e2a"_s) << "released beside a failed job";
        EXPECT_FALSE(after.sources[1].providerJobFailure);
        EXPECT_EQ(after.sources[0].providerJobFailure, u"The job failed."_s);
    }
}

// The removal's own failure, behind the saved-with-speakers sentence above. A file only the file
// system's immutable flag keeps is the one thing even the superuser cannot remove.
TEST(MeetingProcessing, AFolderThatCannotBeRemovedSaysSo)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"recording"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeToneWav(folder + u"/microphone.wav"_s));
    const QString pinned = folder + u"/microphone.wav"_s;
    // Setting the flag can fail, for instance where the tool is missing, the user lacks the right
    // or the file system does not know it. The test is then skipped, as the folder could be
    // removed normally.
    if (QProcess::execute(u"chattr"_s, {u"+i"_s, pinned}) != 0)
        GTEST_SKIP() << "files cannot be made immutable here";
    // Stays empty if the removal does not throw, so the comparison below also fails when no
    // failure was reported.
    QString sentence;
    try {
        AppModel::removeMeetingFolder(folder);
    } catch (const NativeIssue &e) {
        sentence = e.localizedDescription();
    }
    // The flag is cleared before the test ends, because the temporary folder could not delete the
    // file otherwise and would leave it behind.
    QProcess::execute(u"chattr"_s, {u"-i"_s, pinned});
    EXPECT_EQ(sentence, u"The recording folder could not be removed."_s);
    EXPECT_TRUE(QDir(folder).exists());
}
