#include "MeetingFakes.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Blocks the test until the task has ended and hands back its result, with ten seconds as the
// limit. The task is passed on as a named object, so it stays alive for the whole wait.
template<class T>
T done(QCoro::Task<T> &&task)
{
    return runUntilDone(task, std::chrono::seconds(10));
}

// Answers from a script; it may hold at a gate or fail.
class ScriptedAnswerer final : public NotebookAnswering
{
public:
    // While it is closed, an answer stays suspended, which lets a test change the notebook between
    // a question and its answer.
    Gate gate;
    // Looked at after the gate has been passed, so a value set while an answer is being held still
    // decides how that answer ends.
    std::optional<QString> failure;
    QString reply = u"The launch moved to March."_s;
    // Transcripts in the order the questions arrived, including those whose answer failed or was
    // later dropped.
    QList<SavedTranscript> asked;

    // Question and transcript are taken by value, so the suspended coroutine owns them and does
    // not depend on the caller's objects while it waits at the gate.
    QCoro::Task<QString> answer(QString question, SavedTranscript transcript, WritingStyle) override
    {
        // Noted before the wait, so a question that is still held at the gate already counts as
        // asked.
        asked.append(transcript);
        auto passing = gate.pass();
        co_await passing;
        if (failure)
            throw NativeIssue(*failure);
        // The question is echoed in the reply, so a test can tell which question an answer belongs
        // to: "When is the launch?" gives "The launch moved to March. (When is the launch?)".
        co_return reply + u" ("_s + question + u")"_s;
    }
};

// Builds a finished meeting with a fresh id on each call, so two of them can live in one store.
// The texts, times and notes are fixed, and the tests rely on them.
SavedTranscript savedMeeting(const QString &title = u"Weekly sync"_s)
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.createdAt = Date::now();
    t.mode = CaptureMode::meeting;
    t.title = title;
    for (int i = 0; i < 2; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.text = i == 0 ? u"The launch moves to March."_s : u"Budget stays the same."_s;
        // The segments run from 0 to 4 and from 5 to 9, so the second one ends exactly at the
        // duration of 9 set below.
        s.start = i * 5;
        s.duration = 4;
        s.channel = i == 0 ? AudioChannel::microphone : AudioChannel::system;
        t.segments.append(s);
    }
    // The full text is put together from the segments with a blank line between them, so the two
    // forms of the transcript agree.
    t.text = t.segments[0].text + u"\n\n"_s + t.segments[1].text;
    t.rawText = t.text;
    t.duration = 9;
    t.delivery = u"Saved"_s;
    t.notes = u"first thoughts"_s;
    return t;
}

// Holds the model, its fakes and one stored meeting. The answerer is declared before the model
// rig, so it exists when the services are filled in and outlives the rig, since members are
// destroyed in reverse order.
struct NotebookRig
{
    std::shared_ptr<ScriptedAnswerer> answerer = std::make_shared<ScriptedAnswerer>();
    ModelRig rig{[this](Services &s) {
        s.meetingAnswerer = answerer;
        AccountController::Dependencies account;
        // The origin from which the link test expects its address to be built; it differs from the
        // API address given to the controller.
        account.webOriginText = u"https://notes.example.com"_s;
        s.account = std::make_shared<AccountController>(u"https://api.example.com"_s, account);
    }};
    SavedTranscript saved = savedMeeting();
    QStringList trashed;
    std::optional<int> refuseTrashAt; // the move that fails, counted from 1

    NotebookRig()
    {
        rig.load();
        add(saved);
        // Replaces the move to the Trash with a rename into a folder of the rig, so a test can see
        // which folders went and in what order. A name is added to the list after its move
        // succeeded, never for a refused one.
        model().meetingTrash = [this](const QString &path) {
            // The size plus one is the number of the move now being tried. With 2 set, the first
            // call sees 0 + 1 and goes ahead, and the second sees 1 + 1 and throws.
            if (refuseTrashAt && trashed.size() + 1 == *refuseTrashAt) {
                // Cleared so that the refusal happens once. A failed move does not lengthen the
                // list, so without this any further attempt would again count as number 2 and be
                // refused too.
                refuseTrashAt.reset();
                throw NativeIssue(u"The Trash refused the folder."_s);
            }
            const QString trash = rig.folder.path() + u"/Trash"_s;
            QDir().mkpath(trash);
            if (!QDir().rename(path, trash + u'/' + QFileInfo(path).fileName()))
                throw NativeIssue(u"The folder could not be moved."_s);
            trashed.append(QFileInfo(path).fileName());
        };
    }
    // Lets running work end while the model and the store still exist, because members are
    // destroyed after this body. Dictation is finished first, then the notes save is awaited, then
    // the meeting work.
    ~NotebookRig()
    {
        model().thoughtsDictation().finish();
        // The local pointer keeps the save task alive during the wait, even if the model lets go
        // of its own pointer when the save ends.
        if (const std::shared_ptr<KeptTask> saving = model().thoughtsSaveTask())
            done(saving->finished());
        done(model().meetingOperationFinished());
    }
    AppModel &model() { return *rig.model; }
    const NotebookState &notebook() { return model().notebook(); }
    // Puts a meeting in both places the tests look at: the store, and the model's history through
    // a snapshot. The append has to finish first, or the snapshot would lack the meeting.
    void add(const SavedTranscript &t)
    {
        done(model().store()->append(t, true));
        model().applyStoreSnapshot(done(model().store()->snapshot()), false);
    }
    // The notebook shows this saved meeting, as it does after its recording was stopped and saved.
    void show(const SavedTranscript &t) { model().beginMeetingNotebook(QUuid::createUuid(), t); }
    // A meeting recording of the notebook's own is listening now.
    QUuid record(std::optional<SavedTranscript> continuing = std::nullopt)
    {
        // A fresh id for the recording itself. A new meeting takes it as its notebook id, while a
        // continued meeting keeps the id it was saved under, so callers must address edits
        // accordingly.
        const QUuid capture = QUuid::createUuid();
        // The session and phase are set by hand, so the notebook sees a listening meeting without
        // a recorder having been started.
        SessionState s = model().session();
        s.sessionID = capture;
        s.activeMode = CaptureMode::meeting;
        model().setSession(s);
        model().beginMeetingNotebook(capture, std::move(continuing));
        model().setPhase(u"listening"_s);
        return capture;
    }
    // Places a session straight into the account controller, so no sign-in exchange is needed. The
    // rig starts signed out, which the link test depends on.
    void signIn()
    {
        SyncSession session;
        session.user.id = QUuid::createUuid();
        session.user.email = u"ada@example.com"_s;
        session.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
        model().account().setSession(session);
    }
    // True once the model has dropped its save task, which happens after a refused save as well.
    // Callers must still look at thoughtsSaveError to learn how the save went.
    bool saved_() { return waitFor([this] { return !model().thoughtsSaveTask(); }); }
    // Asks the store and not the notebook, so it tells saved notes apart from text that is still
    // held in memory.
    std::optional<SavedTranscript> onDisk(const QUuid &id) { return done(model().store()->persistedMeeting(id)); }
    // Leaves a finished recording in the meeting directory. The model does not list it until
    // refreshMeetingRecordings has run.
    MeetingRecording recording(const QUuid &meeting, bool first,
                               MeetingTranscriptionProvider provider = MeetingTranscriptionProvider::onDevice)
    {
        // The first recording of a meeting carries the meeting's own id. Later ones get their own
        // id and are tied to the meeting through the continuation.
        const QUuid id = first ? meeting : QUuid::createUuid();
        std::optional<MeetingContinuation> continuation;
        if (!first)
            continuation = MeetingContinuation(meeting, 0, 9);
        MeetingArchive::Pointer archive = done(MeetingArchive::create(model().meetingDirectory(), id,
                                                                      provider, u"en-US"_s,
                                                                      3600, continuation, false));
        MeetingRecording r = done(archive->finish(false, 1));
        done(archive->close());
        return r;
    }
    bool workEnded() { return waitFor([this] { return !model().meetingWork().activeMeetingWork; }); }
};

QString repeated(const QString &grapheme, int count)
{
    QString text;
    // Reserves the final size in UTF-16 units, so the long texts are built without repeated
    // growth. The family emoji takes 8 units, so 100,000 of them need 800,000.
    text.reserve(grapheme.size() * count);
    for (int i = 0; i < count; ++i)
        text += grapheme;
    return text;
}

} // namespace

// One rig passes through the possible sources in turn: nothing, a saved meeting, a new live one, a
// live one joined to its saved part, and one waiting to be written.
TEST(MeetingNotebook, TheTranscriptIsTheLiveMeetingJoinedToTheOneItContinuesElseTheSavedOne)
{
    NotebookRig r;
    EXPECT_FALSE(r.model().notebookTranscript()) << "no notebook meeting, nothing to show";

    r.show(r.saved);
    ASSERT_TRUE(r.model().notebookTranscript());
    EXPECT_EQ(r.model().notebookTranscript()->title, r.saved.title);
    EXPECT_FALSE(r.model().notebookRecording());

    // A new live meeting: "Current meeting", the live words and the notes typed so far.
    const QUuid capture = r.record();
    EXPECT_TRUE(r.model().notebookRecording());
    r.model().setPartial(u"hello there"_s);
    r.model().updateMeetingThoughts(u"ask about budget"_s, capture);
    std::optional<SavedTranscript> live = r.model().notebookTranscript();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->id, capture);
    EXPECT_EQ(live->title, u"Current meeting"_s);
    // No segments are set yet, so the partial words alone make up the live text.
    EXPECT_EQ(live->text, u"hello there"_s);
    EXPECT_EQ(live->delivery, u"Recording"_s);
    EXPECT_EQ(live->notes, u"ask about budget"_s);
    // Ends the pretend recording before the next one begins.
    r.model().setPhase(u"idle"_s);

    // Continuing the saved meeting keeps its identity; the new words come after its duration.
    r.record(r.saved);
    // The recording got a new capture id, but the notebook still goes by the saved meeting's id,
    // and its saved notes are the starting point for new ones.
    EXPECT_EQ(r.notebook().meetingNotebookID, r.saved.id);
    EXPECT_EQ(r.notebook().meetingThoughts, r.saved.notes);
    TranscriptSegment later;
    later.id = QUuid::createUuid();
    later.text = u"One more thing."_s;
    // Counted from the start of the new recording. The saved part lasts 9, so in the joined
    // transcript this segment has to start at 9 + 1 = 10.
    later.start = 1;
    later.duration = 2;
    r.model().setSegments({later});
    live = r.model().notebookTranscript();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->id, r.saved.id);
    // Two saved segments plus the one just set.
    ASSERT_EQ(live->segments.size(), 3);
    EXPECT_EQ(live->segments.last().text, later.text);
    EXPECT_DOUBLE_EQ(live->segments.last().start, 10.0) << "shifted by the saved meeting's end";
    r.model().setPhase(u"idle"_s);

    // A stopped meeting waiting to be written is shown before the history.
    SavedTranscript pending = r.saved;
    // The id is the same as that of the meeting in the history, so the changed title is what shows
    // which of the two copies was used.
    pending.title = u"Being saved"_s;
    r.model().setPendingPersistence(pending);
    EXPECT_EQ(r.model().notebookTranscript()->title, u"Being saved"_s);
    r.model().setPendingPersistence(std::nullopt);
}

// The limit counts what a reader sees as characters. Each family emoji is 5 code points and 8
// UTF-16 units, so a count of either kind would refuse the full text that has to be accepted here.
TEST(MeetingNotebook, NotesAreCountedInCharactersAndRefusedPastTheLimit)
{
    NotebookRig r;
    r.show(r.saved);
    // A family emoji is one character of several code points joined by zero-width joiners.
    const QString family = u"\U0001F469\u200D\U0001F469\u200D\U0001F467"_s;
    // One character over the limit. The edit is refused as a whole and not cut to fit, so the
    // earlier notes remain.
    r.model().updateMeetingThoughts(repeated(family, 100'001), r.saved.id);
    EXPECT_EQ(r.notebook().thoughtsSaveError, u"Personal notes are limited to 100,000 characters."_s);
    EXPECT_EQ(r.notebook().meetingThoughts, r.saved.notes) << "the previous notes stay";

    const QString full = repeated(family, 100'000);
    r.model().updateMeetingThoughts(full, r.saved.id);
    EXPECT_FALSE(r.notebook().thoughtsSaveError);
    ASSERT_TRUE(r.saved_());
    EXPECT_FALSE(r.notebook().thoughtsSaveError.value_or(QString()).size() > 0)
        << r.notebook().thoughtsSaveError.value_or(QString()).toStdString();
    // Compares the whole text, which would reveal a store that shortened it on the way.
    EXPECT_EQ(r.onDisk(r.saved.id)->notes, full);

    // An edit meant for another meeting is ignored.
    r.model().updateMeetingThoughts(u"elsewhere"_s, QUuid::createUuid());
    EXPECT_EQ(r.notebook().meetingThoughts, full);
}

// Typing must not start one save per keystroke. A running save picks up later edits and ends with
// the newest text on disk.
TEST(MeetingNotebook, EditsDuringOneSaveRunAsThatSaveAndStoreTheLastText)
{
    NotebookRig r;
    r.show(r.saved);
    r.model().updateMeetingThoughts(u"edit 0"_s, r.saved.id);
    // Holding the pointer keeps the task's address from being reused, so the equality checks in
    // the loop really mean the same task.
    const std::shared_ptr<KeptTask> first = r.model().thoughtsSaveTask();
    ASSERT_TRUE(first);
    EXPECT_TRUE(r.model().hasPendingNotebookEdits());
    // The test runs no events between these edits, so they all arrive while the first save is
    // under way.
    for (int i = 1; i < 200; ++i) {
        r.model().updateMeetingThoughts(u"edit "_s + QString::number(i), r.saved.id);
        ASSERT_EQ(r.model().thoughtsSaveTask(), first) << "a second save began at edit " << i;
    }
    ASSERT_TRUE(r.saved_());
    EXPECT_FALSE(r.model().hasPendingNotebookEdits());
    EXPECT_EQ(r.onDisk(r.saved.id)->notes, u"edit 199"_s);
    EXPECT_EQ(r.model().notebookTranscript()->notes, u"edit 199"_s) << "the snapshot was applied";
}

// Notes are saved against the text the model believes is stored. When the store holds something
// else the save is refused, so neither version is silently lost.
TEST(MeetingNotebook, ARefusedSaveKeepsTheTextAndTheNextEditRetries)
{
    NotebookRig r;
    r.show(r.saved);
    // The notes changed on disk behind the notebook's back: the store refuses the stale edit.
    done(r.model().store()->saveMeetingNotes(r.saved.id, u"from elsewhere"_s, r.saved.notes));
    // The model's history still says "first thoughts" while the store says "from elsewhere",
    // because no snapshot was applied after the direct save.
    r.model().updateMeetingThoughts(u"mine"_s, r.saved.id);
    ASSERT_TRUE(r.saved_());
    ASSERT_TRUE(r.notebook().thoughtsSaveError);
    EXPECT_TRUE(r.notebook().thoughtsSaveError->startsWith(u"Your edits are still here, but could not be saved: "_s))
        << r.notebook().thoughtsSaveError->toStdString();
    // The refused text stays in the notebook and counts as a pending edit. That also blocks
    // deletion, which would otherwise throw away words that exist nowhere else.
    EXPECT_EQ(r.notebook().meetingThoughts, u"mine"_s);
    EXPECT_TRUE(r.model().hasPendingNotebookEdits());
    EXPECT_EQ(r.model().notebookDeleteBlocker(), u"Wait for the current meeting work to finish."_s);

    // Once the notebook sees the stored notes, the next keystroke saves.
    r.model().applyStoreSnapshot(done(r.model().store()->snapshot()), false);
    // The snapshot just applied supplies "from elsewhere" as the new base. Without it this edit
    // would be compared with the old notes and refused again.
    r.model().updateMeetingThoughts(u"mine!"_s, r.saved.id);
    ASSERT_TRUE(r.saved_());
    EXPECT_FALSE(r.notebook().thoughtsSaveError);
    EXPECT_EQ(r.onDisk(r.saved.id)->notes, u"mine!"_s);
}

TEST(MeetingNotebook, WhileRecordingNotesAreTakenOnlyWhenListeningAndStayInMemory)
{
    NotebookRig r;
    const QUuid capture = r.record(r.saved);
    // The rig's record() ends in the listening phase, so the earlier phase has to be set back by
    // hand.
    r.model().setPhase(u"preparing"_s);
    EXPECT_FALSE(r.model().canEditMeetingThoughts());
    r.model().updateMeetingThoughts(u"too early"_s, r.saved.id);
    EXPECT_EQ(r.notebook().meetingThoughts, r.saved.notes);

    r.model().setPhase(u"listening"_s);
    // Addressed with the saved meeting's id, not the capture id, because a continued meeting keeps
    // its identity in the notebook.
    r.model().updateMeetingThoughts(u"while it records"_s, r.saved.id);
    EXPECT_EQ(r.notebook().meetingThoughts, u"while it records"_s);
    EXPECT_FALSE(r.model().thoughtsSaveTask()) << "nothing is written during the recording";
    // The store keeps the old notes while the notebook's transcript already shows the new ones.
    EXPECT_EQ(r.onDisk(r.saved.id)->notes, r.saved.notes);
    EXPECT_EQ(r.model().notebookTranscript()->notes, u"while it records"_s);
    EXPECT_NE(capture, r.saved.id);
    r.model().setPhase(u"idle"_s);
}

// Three questions take the three possible ends: answered, failed, and dropped because the notebook
// moved on. A fourth is refused while the third is busy.
TEST(MeetingNotebook, QuestionsAreAnsweredAndAStaleAnswerIsDropped)
{
    NotebookRig r;
    r.show(r.saved);
    r.model().askMeeting(u"When is the launch?"_s);
    // The busy flag goes down after a failure as well as after an answer, so this wait fits both.
    ASSERT_TRUE(waitFor([&] { return !r.notebook().meetingQuestionBusy; }));
    EXPECT_EQ(r.notebook().meetingAnswer, u"The launch moved to March. (When is the launch?)"_s);
    EXPECT_FALSE(r.notebook().meetingQuestionError);

    // A failing answerer gives its sentence; the previous answer stays until replaced.
    r.answerer->failure = u"The account's AI relay is unavailable."_s;
    r.model().askMeeting(u"And the budget?"_s);
    ASSERT_TRUE(waitFor([&] { return !r.notebook().meetingQuestionBusy; }));
    EXPECT_EQ(r.notebook().meetingQuestionError, u"The account's AI relay is unavailable."_s);
    EXPECT_TRUE(r.notebook().meetingAnswer);

    // The notebook moves to another meeting before the answer arrives: it is dropped.
    r.answerer->failure.reset();
    // Holds the next answer back, so the switch to the other meeting is certain to come first.
    r.answerer->gate.close();
    r.model().askMeeting(u"Who decided?"_s);
    EXPECT_TRUE(r.notebook().meetingQuestionBusy);
    // Never reaches the answerer, which is why the count at the end is 3 and not 4.
    r.model().askMeeting(u"ignored while busy"_s);
    const SavedTranscript other = savedMeeting(u"Other meeting"_s);
    r.add(other);
    r.show(other);
    // The switch clears the busy flag and the old answer at once, while the answerer is still
    // waiting at its gate.
    EXPECT_FALSE(r.notebook().meetingQuestionBusy);
    EXPECT_FALSE(r.notebook().meetingAnswer);
    r.answerer->gate.open();
    // There is no event to wait for when nothing should happen, so a few rounds of the event loop
    // give the late answer its chance to arrive.
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    EXPECT_FALSE(r.notebook().meetingAnswer) << "the old meeting's answer reached the new notebook";
    EXPECT_FALSE(r.notebook().meetingQuestionError);
    EXPECT_EQ(r.answerer->asked.size(), 3);
}

// During a recording the answerer must be given the words heard so far. The capture id and the
// partial text prove that it got the live transcript.
TEST(MeetingNotebook, ALiveQuestionIsAskedAboutTheLiveTranscript)
{
    NotebookRig r;
    const QUuid capture = r.record();
    r.model().setPartial(u"we ship on friday"_s);
    r.model().askMeeting(u"When?"_s);
    ASSERT_TRUE(waitFor([&] { return !r.notebook().meetingQuestionBusy; }));
    ASSERT_EQ(r.answerer->asked.size(), 1);
    EXPECT_EQ(r.answerer->asked.first().id, capture);
    EXPECT_EQ(r.answerer->asked.first().text, u"we ship on friday"_s);
    r.model().setPhase(u"idle"_s);
}

TEST(MeetingNotebook, TheLinkBlockersComeInOrderThenTheLink)
{
    NotebookRig r;
    EXPECT_EQ(r.model().notebookLinkBlocker(), u"Start a meeting first."_s);
    r.record();
    EXPECT_EQ(r.model().notebookLinkBlocker(), u"Stop the meeting to link its saved copy."_s);
    r.model().setPhase(u"idle"_s);
    // The phase is idle, but the capture never reached the history, so there is no saved copy to
    // link to.
    EXPECT_EQ(r.model().notebookLinkBlocker(), u"Start a meeting first."_s) << "stopped, not yet saved";
    r.show(r.saved);
    NativeSettings s = r.model().settings();
    // Now two blockers apply together, signed out and history off, so the sentence returned shows
    // which one is checked first.
    s.saveHistory = false;
    r.model().setSettings(s);
    EXPECT_EQ(r.model().notebookLinkBlocker(), u"Sign in to copy a link to the saved copy."_s)
        << "sign-in comes before Save history";
    // While something blocks the link, asking for a copy puts the blocker's sentence in the
    // notice.
    r.model().copyNotebookLink();
    EXPECT_EQ(r.notebook().notebookNotice, u"Sign in to copy a link to the saved copy."_s);
    r.signIn();
    EXPECT_EQ(r.model().notebookLinkBlocker(), u"Turn on Save history in Settings to copy a link to the saved copy."_s);
    s.saveHistory = true;
    r.model().setSettings(s);
    EXPECT_FALSE(r.model().notebookLinkBlocker());
    // The address ends with the meeting's id in lower case and without braces.
    const QString expected = u"https://notes.example.com/open/notes/"_s + r.saved.id.toString(QUuid::WithoutBraces).toLower();
    EXPECT_EQ(r.model().notebookLinkURL(), QUrl(expected));
    r.model().copyNotebookLink();
    EXPECT_EQ(r.rig.desktop->copied.value(r.rig.desktop->copied.size() - 1), expected);
    EXPECT_EQ(r.notebook().notebookNotice, u"Link copied. Opening it still requires your account."_s);
}

TEST(MeetingNotebook, AMeetingCannotBeResumedPastAThousandPartsOrWithAnUntranscribedRecording)
{
    NotebookRig r;
    r.show(r.saved);
    EXPECT_TRUE(r.model().canResumeMeetingNotebook());

    SavedTranscript crowded = savedMeeting(u"Crowded"_s);
    // Exactly 1000 part ids are already enough for a refusal.
    for (int i = 0; i < 1000; ++i)
        crowded.meetingPartIDs.append(QUuid::createUuid());
    r.add(crowded);
    r.show(crowded);
    EXPECT_FALSE(r.model().canResumeMeetingNotebook());

    // This meeting could be resumed at the start of the test, so the recording added next is the
    // one thing that changes the answer.
    r.show(r.saved);
    // A later recording with an id of its own, so the model has to find its meeting through the
    // continuation and not by comparing ids.
    r.recording(r.saved.id, false);
    done(r.model().refreshMeetingRecordings(std::nullopt));
    ASSERT_EQ(r.model().meetingRecordings().size(), 1);
    EXPECT_FALSE(r.model().canResumeMeetingNotebook());
}

TEST(MeetingDeletion, BlockersNameTheFirstReasonThatApplies)
{
    // An empty sentence means that nothing blocks the deletion.
    struct Case
    {
        const char *name;
        std::function<void(NotebookRig &)> arrange;
        std::optional<QString> sentence;
    };
    const QString waitSentence = u"Wait for the current meeting work to finish."_s;
    // Each arrangement changes the rig before the question is asked. The "not in history" row
    // replaces the saved id itself, so the query below asks about a meeting the store never held.
    const QList<Case> cases{
        {"free", [](NotebookRig &) {}, std::nullopt},
        {"not in history", [](NotebookRig &r) { r.saved.id = QUuid::createUuid(); },
         u"Stop the meeting to delete its saved record."_s},
        {"any notebook meeting records", [](NotebookRig &r) { r.record(); }, u"Stop the meeting first."_s},
        {"a dictation runs", [](NotebookRig &r) { r.model().setPhase(u"listening"_s); }, u"Stop the meeting first."_s},
        {"hidden", [](NotebookRig &r) { r.model().setHidden(true); }, u"Quenmar is hidden."_s},
        {"meeting work", [](NotebookRig &r) { r.model().beginMeetingWork(u"Transcribing meeting…"_s); }, waitSentence},
        {"maintenance", [](NotebookRig &r) { r.model().setMeetingMaintenanceActive(true); }, waitSentence},
        {"a transcript waits to be saved",
         [](NotebookRig &r) { r.model().setPendingPersistence(savedMeeting()); }, waitSentence},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotebookRig r;
        c.arrange(r);
        EXPECT_EQ(r.model().deleteBlocker(r.saved.id), c.sentence);
        // Puts the state back before the rig is torn down, because its destructor waits for
        // meeting work to end.
        r.model().setPhase(u"idle"_s);
        r.model().setHidden(false);
        r.model().setMeetingMaintenanceActive(false);
        // Work begun by hand has no task behind it that would end it, so it is finished here under
        // the id it was given.
        if (r.model().meetingWork().meetingWorkID)
            done(r.model().finishMeetingWork(*r.model().meetingWork().meetingWorkID, u"done"_s));
    }
}

TEST(MeetingDeletion, AnUnreleasedJobBlocksUntilItsRemoteCleanupCompleted)
{
    NotebookRig r;
    // Made as the meeting's first recording, so it has the meeting's id, and with the online
    // provider, since the test is about a remote job.
    MeetingRecording rec = r.recording(r.saved.id, true, MeetingTranscriptionProvider::online);
    {
        // The archive is opened, changed and closed in its own block, so the change is complete
        // before the model reads the recordings again.
        MeetingArchive::Pointer archive = done(MeetingArchive::open(r.model().meetingDirectory(), rec.id));
        done(archive->setProviderJobID(u"qn_job1"_s, AudioChannel::microphone));
        done(archive->close());
    }
    done(r.model().refreshMeetingRecordings(std::nullopt));
    EXPECT_EQ(r.model().deleteBlocker(r.saved.id),
              u"Finish or release this meeting's transcription job in Meeting settings first."_s);
    {
        MeetingArchive::Pointer archive = done(MeetingArchive::open(r.model().meetingDirectory(), rec.id));
        done(archive->markTranscriptionComplete());
        // Cleanup is marked for the channel that was given the job id. The model has to refresh
        // after this before it can drop the blocker.
        done(archive->markRemoteCleanupComplete(AudioChannel::microphone));
        done(archive->close());
    }
    done(r.model().refreshMeetingRecordings(std::nullopt));
    EXPECT_FALSE(r.model().deleteBlocker(r.saved.id));
}

// The record leaves the store before success with the audio is certain: a refused move changes the
// closing sentence, but does not bring the meeting back.
TEST(MeetingDeletion, TheRecordLeavesHistoryAndTheNotebookAndItsRecordingsGoToTheTrash)
{
    struct Case
    {
        const char *name;
        int recordings;
        std::optional<int> refuse;
        QString outcome;
        int trashed;
    };
    const QList<Case> cases{
        {"none", 0, std::nullopt, u"Meeting deleted from this computer."_s, 0},
        {"three", 3, std::nullopt, u"Meeting deleted from this computer. 3 recording(s) moved to the Trash."_s, 3},
        {"the second refused", 3, 2,
         u"Meeting deleted from this computer, but a recording could not be moved to the Trash. Remove it under Saved audio."_s,
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NotebookRig r;
        QList<QUuid> ids;
        for (int i = 0; i < c.recordings; ++i)
            ids.append(r.recording(r.saved.id, i == 0).id);
        done(r.model().refreshMeetingRecordings(std::nullopt));
        ASSERT_EQ(r.model().meetingRecordings().size(), c.recordings);
        // Remembers the order in which the model lists the recordings, since the checks below
        // expect the folders to be moved in that order.
        QList<QUuid> order;
        for (const MeetingRecording &rec : r.model().meetingRecordings())
            order.append(rec.id);
        r.show(r.saved);
        r.refuseTrashAt = c.refuse;

        r.model().deleteMeeting(r.saved.id);
        // The title is there as soon as the call returns, before any waiting, so the work has been
        // announced by then.
        EXPECT_EQ(r.model().availability().meetingWorkTitle, u"Deleting the meeting…"_s);
        ASSERT_TRUE(r.workEnded());
        EXPECT_EQ(r.model().meetingWork().meetingStatus, c.outcome);
        EXPECT_EQ(r.trashed.size(), c.trashed);
        EXPECT_FALSE(r.onDisk(r.saved.id));
        EXPECT_TRUE(std::none_of(r.model().historyState().history.cbegin(), r.model().historyState().history.cend(),
                                 [&](const SavedTranscript &t) { return t.id == r.saved.id; }));
        EXPECT_FALSE(r.notebook().meetingNotebookID) << "the notebook forgets the deleted meeting";
        EXPECT_TRUE(r.notebook().meetingThoughts.isEmpty());
        if (c.refuse) {
            // The first is in the Trash; the failing one and the one after it stay for Saved audio.
            EXPECT_EQ(r.trashed, QStringList{Json::uuidText(order[0])});
            EXPECT_TRUE(QFileInfo::exists(r.model().meetingDirectory() + u'/' + Json::uuidText(order[1])));
            // The refusal happens once, so a third move would have succeeded if tried. Finding
            // this folder in place shows that the deletion stops at the first refusal.
            EXPECT_TRUE(QFileInfo::exists(r.model().meetingDirectory() + u'/' + Json::uuidText(order[2])));
            // Three recordings less the one that was moved leaves two in the model's list.
            EXPECT_EQ(r.model().meetingRecordings().size(), 2);
        }
    }
}

// The removal runs in the background, so the store can change underneath it. Its result must not
// be applied to the new profile, yet the work still has to end.
TEST(MeetingDeletion, AStoreReplacedDuringTheRemovalStillEndsTheWork)
{
    for (bool listed : {true, false}) {
        SCOPED_TRACE(listed ? "the new history lists the meeting" : "the new history does not");
        NotebookRig r;
        r.recording(r.saved.id, true);
        done(r.model().refreshMeetingRecordings(std::nullopt));
        r.show(r.saved);
        // Another profile's store comes in while the first removes the record: it takes over
        // before the removal's answer is read.
        QTemporaryDir other;
        std::shared_ptr<NativeStore> replacement = done(NativeStore::open(other.path()));
        if (listed)
            done(replacement->append(r.saved, true));
        r.model().deleteMeeting(r.saved.id);
        // The test has run no events since the call, so the removal is still open when the store
        // is replaced.
        ASSERT_TRUE(r.model().meetingWork().activeMeetingWork);
        r.model().replaceStore(replacement);
        r.model().applyStoreSnapshot(done(replacement->snapshot()), false);
        ASSERT_TRUE(r.workEnded());
        // The closing sentence follows the new history: a meeting that is still listed there reads
        // as not deleted, and one that is absent reads as deleted.
        EXPECT_EQ(r.model().meetingWork().meetingStatus,
                  listed ? u"The meeting could not be deleted."_s : u"Meeting deleted from this computer."_s);
        EXPECT_FALSE(r.model().meetingWork().meetingWorkError) << "no failure is reported";
        EXPECT_TRUE(r.trashed.isEmpty()) << "no recording moved";
        EXPECT_EQ(r.notebook().meetingNotebookID, r.saved.id) << "nothing of the first store's removal applied";
        // An empty result would mean that the old removal still holds the place for meeting work.
        const std::optional<QUuid> next = r.model().beginMeetingWork(u"Next"_s);
        ASSERT_TRUE(next) << "later meeting work is refused";
        // Ends the work begun by hand, which the rig's destructor would otherwise wait for.
        done(r.model().finishMeetingWork(*next, u"done"_s));
    }
}
