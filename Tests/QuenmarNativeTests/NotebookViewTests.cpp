/*
 * Drives the notebook's view, and the state computed for it, over a model that holds one saved
 * meeting, without a recorder running. Tests that need a meeting build a ViewRig, change the model
 * through its setters, then read either the NotebookViewState worked out from model and input or
 * the widgets, found by objectName. Widgets are read after render() where the model was changed
 * directly, while the computed state follows the model at once. Tests that pretend to record put
 * the phase back to idle before the rig is torn down. Pending copies and selection requests are
 * likewise cleared once a check has used them.
 */
#include "NativeFakes.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Shared/AccountMeetingUploadView.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookView.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Lets a coroutine call read like a plain one: the task is handed to runUntilDone with a limit of
// ten seconds and its result is returned. A temporary task bound to the parameter lives until the
// full calling expression ends, so it outlasts the wait.
template<class T>
T done(QCoro::Task<T> &&task)
{
    return runUntilDone(task, std::chrono::seconds(10));
}

// Builds a finished meeting whose segments are stored in the reverse of their time order, so a
// view that merely kept the stored order would show them wrongly. With zero segments the text is
// still "Point.", which gives a record that has text but no turns.
SavedTranscript meeting(const QString &title, int segments)
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.createdAt = Date::now();
    t.mode = CaptureMode::meeting;
    t.title = title;
    for (int i = 0; i < segments; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.text = u"Point number "_s + QString::number(i) + u'.';
        // Two segments start at 10 and 9 seconds, four hundred at 408 down to 9. The last one
        // stored is the earliest, at 9 seconds whatever the count.
        s.start = segments + 8 - i; // stored latest first
        s.duration = 1;
        s.channel = AudioChannel::microphone;
        t.segments.append(s);
    }
    t.text = u"Point."_s;
    t.rawText = t.text;
    // At least 75 seconds, which the time label shows as 01:15, and past the end of the latest
    // segment: that one starts at segments + 8 and lasts one second, so it ends before segments +
    // 10.
    t.duration = std::max(75, segments + 10);
    t.delivery = u"Saved"_s;
    return t;
}

// One saved meeting known to the store, to the model's history and to the notebook, with a view
// over it. The view is declared after the model's rig because it works on that model through a raw
// pointer.
struct ViewRig
{
    ModelRig rig;
    SavedTranscript saved;
    std::unique_ptr<MeetingNotebookView> view;

    // The default title carries markup and a right-to-left override character, so a place that
    // treated it as rich text or altered it would show in a comparison.
    explicit ViewRig(int segments = 2) : saved(meeting(u"Weekly <b>sync</b>\u202E"_s, segments))
    {
        rig.load();
        // The order matters: the record goes into the store, the snapshot brings it into the
        // model's history, and only then does the notebook open on it. Opened without the first
        // two steps, the notebook would name a meeting that the history does not hold.
        done(model().store()->append(saved, true));
        model().applyStoreSnapshot(done(model().store()->snapshot()), false);
        // The first argument is a fresh capture id, distinct from the record's own id; the saved
        // copy is what ties the notebook to the history.
        model().beginMeetingNotebook(QUuid::createUuid(), saved);
        view = std::make_unique<MeetingNotebookView>(rig.model.get());
        view->resize(432, 875);
    }
    // Tears down in dependency order: the view goes first while its model still exists, then a
    // running save of the thoughts is waited for, then the meeting operation. Without the waits
    // the model could be destroyed under work that still uses it. The shared pointer keeps the
    // save task alive during its wait.
    ~ViewRig()
    {
        view.reset();
        if (const std::shared_ptr<KeptTask> saving = model().thoughtsSaveTask())
            done(saving->finished());
        done(model().meetingOperationFinished());
    }
    AppModel &model() { return *rig.model; }
    // Looks a widget up by objectName and type, and puts the name in the failure message. EXPECT
    // is used because a fatal ASSERT can only stand in a function that returns void.
    template<class W = QWidget>
    W *find(const QString &name)
    {
        W *w = view->findChild<W *>(name);
        EXPECT_TRUE(w) << name.toStdString();
        return w;
    }
    QString text(const QString &name) { return find<QLabel>(name)->text(); }
    // Works from the model and the given input, not from what the view has drawn or the tab it has
    // open. A test can therefore ask about another tab, the raw transcript or a scrolled-away
    // reader without touching a widget.
    NotebookViewState state(NotebookViewInput input = {}) { return MeetingNotebookLogic::state(model(), input); }
    void render() { view->renderNow(); }
    // Puts the model into the state of a running recording without starting one. The session and
    // the notebook get the same capture id, which makes the notebook's meeting the one being
    // recorded, and it starts with no saved copy. The phase is set last, when both ids are in
    // place. Callers set the phase back to idle when done.
    QUuid record()
    {
        const QUuid capture = QUuid::createUuid();
        SessionState s = model().session();
        s.sessionID = capture;
        s.activeMode = CaptureMode::meeting;
        model().setSession(s);
        model().beginMeetingNotebook(capture, std::nullopt);
        model().setPhase(u"listening"_s);
        return capture;
    }
};

} // namespace

TEST(NotebookView, ASavedMeetingShowsItsStateTimeAndConversation)
{
    ViewRig r;
    EXPECT_EQ(r.view->input().tab, MeetingNotebookTab::transcript);
    EXPECT_EQ(r.text(u"meetingNotebook.status"_s), u"Meeting stopped"_s);
    EXPECT_EQ(r.text(u"meetingNotebook.time"_s), u"01:15"_s);
    EXPECT_EQ(r.text(u"meetingNotebook.state"_s), u"Recording stopped"_s);
    EXPECT_TRUE(r.find(u"meetingNotebook.resume"_s)->isVisibleTo(r.view.get()));
    EXPECT_FALSE(r.find(u"meetingNotebook.stop"_s)->isVisibleTo(r.view.get()));
    EXPECT_EQ(r.text(u"meetingNotebook.footnote"_s), u"Your meeting is available in Quenmar."_s);
    EXPECT_FALSE(r.find(u"meetingNotebook.delivery"_s)->isVisibleTo(r.view.get())) << "\"Saved\" is not shown";
    auto *conversation = r.find<QPlainTextEdit>(u"meetingNotebook.conversation"_s);
    EXPECT_TRUE(conversation->isVisibleTo(r.view.get()));
    EXPECT_FALSE(conversation->toPlainText().isEmpty());

    // Raw: rows by start, ties in stored order, one document for all of them.
    QTest::mouseClick(r.find<QPushButton>(u"meetingNotebook.transcriptStyle"_s), Qt::LeftButton);
    auto *rows = r.find<QPlainTextEdit>(u"meetingNotebook.transcriptRows"_s);
    EXPECT_TRUE(rows->isVisibleTo(r.view.get()));
    const QStringList lines = rows->toPlainText().split(u'\n');
    // Two rows of a heading and a text, with one empty line between them: 2 × 3 − 1 = 5.
    ASSERT_EQ(lines.size(), 5);
    // The segment stored second starts at 9 seconds and so comes first; the one stored first
    // starts at 10 and takes the last line.
    EXPECT_TRUE(lines[0].endsWith(u" · 00:09"_s)) << lines[0].toStdString();
    EXPECT_EQ(lines[1], u"Point number 1."_s);
    EXPECT_EQ(lines[4], u"Point number 0."_s);
    // The button names the style it would switch to, not the one on show.
    EXPECT_EQ(r.find<QPushButton>(u"meetingNotebook.transcriptStyle"_s)->text(), u"Paragraphs"_s);
}

// Checks the same five moments of a recording twice, first in the computed state and then in the
// drawn widgets. Stop is shown in all five but can be pressed only while listening with no pause
// or resume under way, and the audio sources appear only while sound is being taken in.
TEST(NotebookView, TheStatusLineAndStopFollowTheRecording)
{
    struct Case
    {
        const char *name;
        QString phase;
        bool paused;
        bool transition;
        QString status;
        bool stopEnabled;
        // Whether the state lists audio sources.
        bool strip;
    };
    // "paused" and "pausing" share the phase and the sentence; only the transition flag differs,
    // and it alone turns Stop off.
    const QList<Case> cases{
        {"listening", u"listening"_s, false, false, u"Recording in the background"_s, true, true},
        {"paused", u"listening"_s, true, false, u"Paused"_s, true, false},
        {"pausing", u"listening"_s, true, true, u"Paused"_s, false, false},
        {"preparing", u"preparing"_s, false, false, u"Preparing to record…"_s, false, false},
        {"finishing", u"processing"_s, false, false, u"Finishing transcript…"_s, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig for each case, so no flag carries over. Its view has not seen the recording
        // yet, so the render below has to bring Stop in and take Resume away.
        ViewRig r;
        r.record();
        r.model().setPhase(c.phase);
        r.model().setMeetingPaused(c.paused);
        // The pause's own flag, which the lifecycle holds while the recorder pauses or resumes.
        const_cast<MeetingWorkState &>(r.model().meetingWork()).meetingPauseTransition = c.transition;
        const NotebookViewState s = r.state();
        EXPECT_EQ(s.statusLine, c.status);
        EXPECT_TRUE(s.stop.shown);
        EXPECT_EQ(s.stop.enabled, c.stopEnabled);
        EXPECT_EQ(!s.audioSources.isEmpty(), c.strip);
        EXPECT_EQ(s.footnote, u"Closing this window keeps recording. Stop anytime from the pill."_s);
        r.render();
        auto *stop = r.find<QPushButton>(u"meetingNotebook.stop"_s);
        EXPECT_TRUE(stop->isVisibleTo(r.view.get()));
        EXPECT_EQ(stop->text(), u"Stop"_s) << "the button drawn while stopped kept no title";
        EXPECT_EQ(stop->isEnabled(), c.stopEnabled);
        EXPECT_FALSE(r.find(u"meetingNotebook.resume"_s)->isVisibleTo(r.view.get()));
        // Back to a stopped meeting before the rig's destructor waits for the model's work.
        r.model().setMeetingPaused(false);
        r.model().setPhase(u"idle"_s);
    }
}

// Walks one notebook through the reasons for an empty transcript: recording with nothing said yet,
// a recoverable recording being processed, stopped with nothing saved, and a saved meeting without
// segments. Only the last may claim that no speech was detected.
TEST(NotebookView, TheTranscriptTabSaysWhyItIsEmpty)
{
    ViewRig r;
    r.record();
    NotebookViewState s = r.state();
    EXPECT_FALSE(s.liveConversation);
    EXPECT_EQ(s.emptySentence, u"The conversation will appear here as people speak."_s);
    // The model hands its work state out as const, so the flag is set through a cast. It is taken
    // back before the phase changes, because the next sentence must come from the stopped state
    // alone.
    const_cast<MeetingWorkState &>(r.model().meetingWork()).activeRecoverableMeeting = true;
    EXPECT_EQ(r.state().emptySentence, u"Your recording is safe. The transcript will appear when processing finishes."_s);
    const_cast<MeetingWorkState &>(r.model().meetingWork()).activeRecoverableMeeting = false;
    r.model().setPhase(u"idle"_s);
    EXPECT_EQ(r.state().emptySentence,
              u"This meeting has no transcript yet. Your recording is kept in Saved audio, ready to transcribe again."_s)
        << "stopped, with nothing saved yet: nothing says there was no speech";

    // Saved with no segments although its text is "Point.", and taken through store, snapshot and
    // notebook in the rig's order, so the sentence describes a record that really is in the
    // history.
    SavedTranscript silent = meeting(u"Silent"_s, 0);
    done(r.model().store()->append(silent, true));
    r.model().applyStoreSnapshot(done(r.model().store()->snapshot()), false);
    r.model().beginMeetingNotebook(QUuid::createUuid(), silent);
    EXPECT_EQ(r.state().emptySentence, u"No speech was detected. Resume to continue this meeting."_s);
}

TEST(NotebookView, ToolbarControlsFollowTheRecordingAndTheHistory)
{
    ViewRig r;
    NotebookViewState s = r.state();
    EXPECT_TRUE(s.openInWorkspace.enabled);
    EXPECT_TRUE(s.share.enabled);
    EXPECT_TRUE(s.copyLink.enabled);
    EXPECT_EQ(s.copyLink.help, u"Sign in to copy a link to the saved copy."_s) << "a blocker alone does not disable it";
    EXPECT_TRUE(s.exportMeeting.enabled);
    EXPECT_TRUE(s.deleteMeeting.enabled);
    EXPECT_EQ(s.sideBySideHelp, u"Widen the notebook to half the screen beside your meeting app"_s);
    r.model().setNotebookSideBySide(true);
    EXPECT_EQ(r.state().sideBySideHelp, u"Back to the narrow notebook"_s);
    EXPECT_TRUE(r.state().sideBySide);

    // The notebook now belongs to a capture without a saved copy, so the commands that need one go
    // off, while Copy as Markdown can work from the live segment set below.
    r.record();
    TranscriptSegment first;
    first.id = QUuid::createUuid();
    first.text = u"Hello."_s;
    r.model().setSegments({first});
    s = r.state();
    EXPECT_FALSE(s.openInWorkspace.enabled) << "a new meeting is not in the history yet";
    EXPECT_FALSE(s.share.enabled);
    EXPECT_FALSE(s.copyLink.enabled);
    EXPECT_FALSE(s.exportMeeting.enabled);
    EXPECT_TRUE(s.copyMarkdown.enabled) << "the live transcript has a segment";
    EXPECT_FALSE(s.deleteMeeting.enabled);
    r.model().setPhase(u"idle"_s);

    r.model().setHidden(true);
    s = r.state();
    EXPECT_FALSE(s.audioSettings.enabled);
    EXPECT_FALSE(s.openInWorkspace.enabled);
    r.model().setHidden(false);
}

TEST(NotebookView, ANarrowWindowShowsTheAccountActionsAsIconsOnly)
{
    ViewRig r;
    auto *share = r.find<QPushButton>(u"meetingNotebook.sharing"_s);
    auto *link = r.find<QPushButton>(u"meetingNotebook.copyLink"_s);
    // Shown before it is resized because Qt holds back a hidden widget's resize event until it is
    // shown, and the label style is expected to follow the new width at once.
    r.view->show();
    r.view->resize(900, 875);
    EXPECT_TRUE(r.view->toolbarLabelStyle().labeled);
    EXPECT_EQ(share->text(), u"Share"_s);
    EXPECT_TRUE(link->text().isEmpty()) << "Copy link is an icon in both";
    r.view->resize(360, 875);
    EXPECT_FALSE(r.view->toolbarLabelStyle().labeled);
    EXPECT_TRUE(share->text().isEmpty());
    // With the visible text gone, the accessible name is what still tells a screen reader what the
    // icon does.
    EXPECT_EQ(share->accessibleName(), u"Share"_s);
    EXPECT_EQ(link->accessibleName(), u"Copy link"_s);
}

TEST(NotebookView, JumpToLatestIsOfferedOnlyWhileRecordingAfterScrollingAway)
{
    ViewRig r;
    NotebookViewInput away;
    // Stands for a reader who has scrolled away from the end. The same input is tried on a saved
    // meeting and on a recording, so the recording is what decides.
    away.following = false;
    EXPECT_FALSE(r.state(away).jumpToLatest) << "never on a saved meeting";
    r.record();
    TranscriptSegment first;
    first.id = QUuid::createUuid();
    first.text = u"Hello."_s;
    r.model().setSegments({first});
    EXPECT_TRUE(r.state(away).jumpToLatest);
    EXPECT_FALSE(r.state().jumpToLatest);
    EXPECT_FALSE(r.state().offersSelectionActions) << "no selection actions while recording";
    r.model().setPhase(u"idle"_s);
}

TEST(NotebookView, TheSummaryTabInvitesCreatesAndShowsTheNotes)
{
    ViewRig r;
    NotebookViewInput summary;
    summary.tab = MeetingNotebookTab::summary;
    NotebookViewState s = r.state(summary);
    EXPECT_EQ(s.summarySentence, u"Sign in to create a summary with clear next steps."_s);
    EXPECT_EQ(s.generateSummary.title, u"Sign in to create summary"_s);
    EXPECT_TRUE(s.generateSummary.enabled);

    // Filled in by hand, with no service behind it: being signed in is enough to change the
    // sentence and the button's title.
    SyncSession session;
    session.user.id = QUuid::createUuid();
    session.user.email = u"ada@example.com"_s;
    session.token = u"token_0123456789abcdefghijklmnopqrstuv"_s;
    r.model().account().setSession(session);
    s = r.state(summary);
    EXPECT_EQ(s.summarySentence, u"Turn the conversation into a summary and clear next steps."_s);
    EXPECT_EQ(s.generateSummary.title, u"Create summary"_s);

    // The notes of the saved meeting: an empty summary still shows its heading.
    SavedTranscript reviewed = r.saved;
    MeetingReview review;
    MeetingAction action;
    action.id = QUuid::createUuid();
    action.text = u"Send the deck"_s;
    // Only an action item, with the summary and decisions left empty, so the notes count as
    // present even though there is no summary text.
    review.actions = {action};
    reviewed.meetingReview = review;
    // The changed copy keeps the saved meeting's id, so the notebook shows its notes without a
    // write to the store. It is cleared again before the recording below begins.
    r.model().setPendingPersistence(reviewed);
    s = r.state(summary);
    EXPECT_TRUE(s.hasReview);
    EXPECT_TRUE(s.summary.isEmpty());
    ASSERT_EQ(s.actions.size(), 1);
    EXPECT_TRUE(s.actions[0].details.isEmpty()) << "no assignee and no due text: no detail line";
    EXPECT_EQ(s.generateSummary.title, u"Update summary"_s);
    r.model().setPendingPersistence(std::nullopt);

    r.record();
    s = r.state(summary);
    EXPECT_FALSE(s.generateSummary.enabled);
    EXPECT_EQ(s.summarySentence,
              u"The summary, decisions, and action items are created automatically when you stop."_s);
    r.model().setPhase(u"idle"_s);
}

TEST(NotebookView, TypedThoughtsReachTheStoreAndTheSaveLineSaysSo)
{
    ViewRig r;
    r.view->setTab(MeetingNotebookTab::thoughts);
    auto *editor = r.find<QPlainTextEdit>(u"meetingNotebook.thoughts"_s);
    ASSERT_TRUE(editor->isEnabled());
    editor->setFocus();
    QTest::keyClicks(editor, u"Follow up"_s);
    // Typing is saved in the background, so the store is read only when no save task remains. The
    // model, the stored record and the save line are then checked apart, since the first could be
    // right without the second.
    ASSERT_TRUE(waitFor([&] { return !r.model().thoughtsSaveTask(); }));
    r.render();
    EXPECT_EQ(r.model().notebook().meetingThoughts, u"Follow up"_s);
    EXPECT_EQ(done(r.model().store()->persistedMeeting(r.saved.id))->notes, u"Follow up"_s);
    EXPECT_EQ(r.text(u"meetingNotebook.saveState"_s), u"Changes saved."_s);
    EXPECT_EQ(r.find<QPushButton>(u"meetingNotebook.dictateThoughts"_s)->text(), u"Start dictation"_s);

    // No notebook meeting: the editor and the dictation button are off.
    r.model().setMeetingNotebookID(std::nullopt);
    r.render();
    EXPECT_FALSE(editor->isEnabled());
    EXPECT_FALSE(r.find(u"meetingNotebook.dictateThoughts"_s)->isEnabled());
}

// Blank text turns the Send button off, yet Return takes its own path to the model. The error left
// by the refused question is the proof that it got there.
TEST(NotebookView, ReturnSendsTheQuestionAsTypedEvenWhenTheButtonIsOff)
{
    ViewRig r;
    auto *field = r.find<QLineEdit>(u"meetingNotebook.question"_s);
    QTest::keyClicks(field, u"   "_s);
    r.render();
    EXPECT_FALSE(r.find(u"meetingNotebook.send"_s)->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    // Signed out, the account's answerer refuses at once: its sentence shows the question went.
    ASSERT_TRUE(waitFor([&] { return !r.model().notebook().meetingQuestionBusy; }));
    EXPECT_TRUE(r.model().notebook().meetingQuestionError) << "Return hands even a blank question to the model";
    EXPECT_EQ(field->text(), u"   "_s) << "the field keeps its text";
}

TEST(NotebookView, DeletionAsksFirstShowsTheTitleAsPlainTextAndConfirmsOnce)
{
    // The two rounds split the work: a title with markup, a line break and a direction override is
    // cancelled, and a missing title, which becomes "This meeting", is confirmed.
    for (const std::optional<QString> &title : {std::optional<QString>(u"<b>Plan</b>\n\u202Eq3"_s), std::optional<QString>()}) {
        int confirmed = 0;
        QWidget parent;
        QMessageBox *box = deleteMeetingConfirmation(&parent, title, [&] { ++confirmed; });
        EXPECT_EQ(box->text(), u"Delete this meeting?"_s);
        EXPECT_EQ(box->informativeText(),
                  u"“"_s + title.value_or(u"This meeting"_s)
                      + u"” is removed from this computer permanently and its recordings move to the Trash. A copy already in your account stays in the account library."_s);
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        // A message box label left to detect its format could render the title's <b> as bold;
        // plain text shows it as typed.
        for (QLabel *l : box->findChildren<QLabel *>()) {
            if (!l->text().isEmpty()) {
                EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
            }
        }
        if (title) {
            box->button(QMessageBox::Cancel)->click();
            EXPECT_EQ(confirmed, 0);
        } else {
            box->findChild<QPushButton *>(u"meetingNotebook.confirmDelete"_s)->click();
            EXPECT_EQ(confirmed, 1);
        }
        // Gives events posted by the click their turn before the parent widget goes out of scope.
        QCoreApplication::processEvents();
    }
}

TEST(NotebookView, TheDeleteMenuItemDeletesTheNotebookMeetingAfterConfirmation)
{
    ViewRig r;
    r.view->findChild<QAction *>(u"meetingNotebook.delete"_s)->trigger();
    QMessageBox *box = r.view->deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->informativeText().startsWith(u"“Weekly <b>sync</b>\u202E”"_s));
    EXPECT_FALSE(r.model().meetingWork().activeMeetingWork) << "nothing is deleted before the dialog's button";
    box->findChild<QPushButton *>(u"meetingNotebook.confirmDelete"_s)->click();
    // The dialog's button only starts the deletion, so the status and the cleared notebook id are
    // read once the work has ended.
    ASSERT_TRUE(waitFor([&] { return !r.model().meetingWork().activeMeetingWork; }));
    EXPECT_EQ(r.model().meetingWork().meetingStatus, u"Meeting deleted from this computer."_s);
    EXPECT_FALSE(r.model().notebook().meetingNotebookID);
}

// Feeds the view a meeting of 20,000 turns with two kinds of bad data: speaker ids that match
// nobody and start times that are not numbers. All rows must survive, in the computed state and in
// the document.
TEST(NotebookView, TwentyThousandTurnsWithUnknownSpeakersAndBrokenTimesRender)
{
    ViewRig r;
    SavedTranscript big = meeting(u"Marathon"_s, 0);
    for (int i = 0; i < 20'000; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.text = u"turn "_s + QString::number(i);
        // Every hundredth turn, 200 in all, has no usable time and is headed "--:--". NaN compares
        // false with any number, so sorting rows by a bare comparison of starts would not be a
        // valid ordering.
        s.start = i % 100 == 0 ? qQNaN() : double(i);
        s.speakerID = QUuid::createUuid(); // no such speaker
        s.channel = AudioChannel::system;
        big.segments.append(s);
    }
    // The meeting is never stored: the pending copy supplies the record, and the notebook's id is
    // pointed at it.
    r.model().setPendingPersistence(big);
    r.model().setMeetingNotebookID(big.id);
    NotebookViewInput raw;
    raw.rawTranscript = true;
    const NotebookViewState s = r.state(raw);
    ASSERT_EQ(s.rows.size(), 20'000);
    EXPECT_TRUE(std::any_of(s.rows.cbegin(), s.rows.cend(),
                            [](const NotebookTranscriptRow &row) { return row.heading.endsWith(u"--:--"_s); }));
    QTest::mouseClick(r.find<QPushButton>(u"meetingNotebook.transcriptStyle"_s), Qt::LeftButton);
    // Three blocks a turn, for heading, text and the empty line between rows, less the empty line
    // missing after the last: 59,999.
    EXPECT_EQ(r.find<QPlainTextEdit>(u"meetingNotebook.transcriptRows"_s)->document()->blockCount(), 20'000 * 3 - 1);
    r.model().setPendingPersistence(std::nullopt);
}

// The context menu of a text as the reader opens it: its titles, after choosing the one titled
// `choose` when it is offered.
QStringList openMenu(QPlainTextEdit *text, const QString &choose = {})
{
    QStringList titles;
    // Queued before the event is sent, because the open menu runs its own events inside sendEvent
    // and this has to fire there. That is also why the titles are filled by the time the function
    // returns. If no menu is open, the list stays empty.
    QTimer::singleShot(0, text, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *a : menu->actions()) {
            titles.append(a->isSeparator() ? u"-"_s : a->text());
            if (a->text() == choose)
                chosen = a;
        }
        // Triggering an action from code does not close the menu, so it is closed separately; that
        // lets sendEvent return.
        if (chosen)
            chosen->trigger();
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), text->viewport()->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(text->viewport(), &event);
    return titles;
}

TEST(NotebookView, AfterTheStopTheConversationOffersTheSelectionCommandsWithoutATranscript)
{
    ViewRig r;
    r.view->show();
    auto *conversation = r.find<QPlainTextEdit>(u"meetingNotebook.conversation"_s);
    EXPECT_FALSE(openMenu(conversation).contains(u"Add to Dictionary"_s)) << "nothing selected, nothing offered";

    QTextCursor cursor(conversation->document());
    cursor.setPosition(0);
    cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    conversation->setTextCursor(cursor);
    const QString word = cursor.selectedText();
    ASSERT_FALSE(word.isEmpty());
    const QStringList titles = openMenu(conversation, u"Create Snippet\u2026"_s);
    // Checked before the last three titles are taken: a separator and the two commands follow Qt's
    // standard ones.
    ASSERT_GE(titles.size(), 3);
    EXPECT_EQ(titles.mid(titles.size() - 3), (QStringList{u"-"_s, u"Add to Dictionary"_s, u"Create Snippet\u2026"_s}))
        << "correcting needs the record, which the notebook does not name";
    // Qt's own Copy title may carry its shortcut after a tab, so both forms count.
    EXPECT_TRUE(titles.contains(u"&Copy\tCtrl+C"_s) || titles.contains(u"&Copy"_s)) << titles.join(u" | "_s).toStdString();
    ASSERT_TRUE(r.model().selectionRequest());
    EXPECT_EQ(r.model().selectionRequest()->action, SelectionAction::snippet);
    EXPECT_EQ(r.model().selectionRequest()->text, word);
    EXPECT_EQ(r.model().selectionRequest()->transcriptID, std::nullopt);
    r.model().setSelectionRequest(std::nullopt);

    // Recording: the standard commands only.
    r.record();
    r.render();
    conversation->setTextCursor(cursor);
    const QStringList recording = openMenu(conversation);
    EXPECT_FALSE(recording.isEmpty());
    EXPECT_FALSE(recording.contains(u"Add to Dictionary"_s)) << recording.join(u" | "_s).toStdString();
    r.model().setPhase(u"idle"_s);
}

TEST(NotebookView, TheConversationOffersItsCommandsForTheSelectedWordsByTheRuleOfEveryMenu)
{
    // Long enough to be cut into paragraphs, and far longer than a selection the commands take.
    ViewRig r(400);
    r.view->show();
    auto *conversation = r.find<QPlainTextEdit>(u"meetingNotebook.conversation"_s);
    const QString shown = conversation->toPlainText();
    ASSERT_GT(shown.size(), 4000);
    const qsizetype lineEnd = shown.indexOf(u'\n');
    ASSERT_GT(lineEnd, 0) << "the conversation has one paragraph";
    // The first visible character after the break. Lying more than one place past the line's end,
    // it shows that an empty line separates the paragraphs.
    const qsizetype nextLine = shown.indexOf(QRegularExpression(u"\\S"_s), lineEnd);
    ASSERT_GT(nextLine, lineEnd + 1) << "paragraphs are set apart by an empty line";
    // From the last word of the first paragraph to the first word of the next. If one ends in
    // "number 7." and the other begins "Point number", the selection is "7.", the break and
    // "Point", and the request must read "7. Point".
    const qsizetype from = shown.lastIndexOf(u' ', lineEnd) + 1;
    const qsizetype to = shown.indexOf(u' ', nextLine);
    // Offsets in the plain text serve as document positions because a line break takes one
    // character in both. The anchor is placed first and the cursor then moved with it kept, which
    // makes the selection.
    auto select = [&](qsizetype start, qsizetype end) {
        QTextCursor cursor(conversation->document());
        cursor.setPosition(int(start));
        cursor.setPosition(int(end), QTextCursor::KeepAnchor);
        conversation->setTextCursor(cursor);
    };

    // Two words across the paragraph break reach the snippet sheet with one space between them.
    select(from, to);
    // A cursor's selected text marks a block break with U+2029 instead of a newline. This confirms
    // that the selection really crosses one before its spacing is checked.
    ASSERT_NE(conversation->textCursor().selectedText().indexOf(QChar::ParagraphSeparator), -1);
    openMenu(conversation, u"Create Snippet\u2026"_s);
    ASSERT_TRUE(r.model().selectionRequest());
    EXPECT_EQ(r.model().selectionRequest()->text, shown.mid(from, lineEnd - from) + u' ' + shown.mid(nextLine, to - nextLine));
    r.model().setSelectionRequest(std::nullopt);

    // Only the empty line, or the whole meeting: the standard commands alone.
    for (const auto &[start, end] : {std::pair{lineEnd, nextLine}, std::pair{qsizetype(0), shown.size()}}) {
        select(start, end);
        ASSERT_TRUE(conversation->textCursor().hasSelection());
        const QStringList titles = openMenu(conversation);
        EXPECT_TRUE(titles.contains(u"&Copy\tCtrl+C"_s) || titles.contains(u"&Copy"_s)) << titles.join(u" | "_s).toStdString();
        EXPECT_FALSE(titles.contains(u"Add to Dictionary"_s)) << start << "-" << end;
        EXPECT_FALSE(titles.contains(u"Create Snippet\u2026"_s)) << start << "-" << end;
    }
}

TEST(NotebookView, TheShareSheetHoldsTheUploadCardOfTheNotebooksMeeting)
{
    ViewRig r;
    r.view->show();
    r.find<QPushButton>(u"meetingNotebook.sharing"_s)->click();
    QDialog *sheet = r.view->shareSheet();
    ASSERT_TRUE(sheet);
    auto *card = sheet->findChild<AccountMeetingUploadView *>();
    ASSERT_TRUE(card);
    EXPECT_FALSE(sheet->findChild<QLabel *>(u"meetingNotebook.shareNote"_s)->isVisibleTo(sheet));
    EXPECT_EQ(card->meeting(), r.saved.id);
    EXPECT_EQ(card->card().subtitle, u"Sign in under Account to back up retained history. Private recordings and "
                                     u"audio stay on this computer."_s);
    // The check may have finished before the spy was attached, so the card's own flag is asked
    // first and the signal is awaited only if it is unset.
    QSignalSpy checked(card, &AccountMeetingUploadView::retainedCheckFinished);
    EXPECT_TRUE(card->retainedChecked() || checked.wait(5000));

    // The notebook turns to another saved meeting: the open sheet's card follows it.
    const SavedTranscript other = meeting(u"Retro"_s, 1);
    done(r.model().store()->append(other, true));
    r.model().applyStoreSnapshot(done(r.model().store()->snapshot()), false);
    r.model().beginMeetingNotebook(QUuid::createUuid(), other);
    r.render();
    EXPECT_EQ(card->meeting(), other.id);
    // The same card was turned to the other meeting; a second one was not added beside it.
    EXPECT_EQ(sheet->findChildren<AccountMeetingUploadView *>().size(), 1);

    // No saved copy at all: the sentence alone under the title row.
    r.model().beginMeetingNotebook(QUuid::createUuid(), std::nullopt);
    r.render();
    EXPECT_FALSE(card->isVisibleTo(sheet));
    auto *note = sheet->findChild<QLabel *>(u"meetingNotebook.shareNote"_s);
    EXPECT_TRUE(note->isVisibleTo(sheet));
    EXPECT_EQ(note->text(), u"Stop the meeting to share its saved copy."_s);
    sheet->findChild<QPushButton *>(u"meetingNotebook.shareDone"_s)->click();
    // The sheet may go away only after further events, so its absence is waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !r.view->shareSheet(); }));
}

// The notebook's pictures for the review of its look: written only when a folder is named.
TEST(NotebookView, Screenshots)
{
    const QString folder = qEnvironmentVariable("QUENMAR_NOTEBOOK_SCREENSHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "QUENMAR_NOTEBOOK_SCREENSHOTS names no folder";
    // Lets pending layout and paint events run before the widget is grabbed. An ASSERT in here
    // leaves only this lambda, so a failed picture does not keep the later ones from being tried.
    const auto save = [&](QWidget *w, const QString &name) {
        QApplication::processEvents();
        const QPixmap picture = w->grab();
        ASSERT_FALSE(picture.isNull());
        ASSERT_TRUE(picture.save(folder + u'/' + name + u".png"_s)) << name.toStdString();
    };
    {
        ViewRig r;
        r.record();
        TranscriptSegment a;
        a.id = QUuid::createUuid();
        a.text = u"Let's start with the launch date. Marketing wants the second of March."_s;
        a.channel = AudioChannel::microphone;
        // Copied from the first turn, then given its own id, text, start and channel, so the
        // picture shows both sides of the conversation.
        TranscriptSegment b = a;
        b.id = QUuid::createUuid();
        b.text = u"That works if the budget stays at four thousand two hundred euros."_s;
        b.start = 6;
        b.channel = AudioChannel::system;
        r.model().setSegments({a, b});
        r.model().setPartial(u"and the customer feedback"_s);
        r.render();
        save(r.view.get(), u"notebook-recording"_s);
        r.model().setPhase(u"idle"_s);
    }
    {
        ViewRig r;
        SavedTranscript reviewed = r.saved;
        reviewed.title = u"Weekly sync"_s;
        MeetingReview review;
        MeetingInsight point;
        point.id = QUuid::createUuid();
        point.text = u"The launch moves to 2 March; the budget stays at 4,200 euros."_s;
        review.summary = {point};
        MeetingInsight decision = point;
        decision.id = QUuid::createUuid();
        decision.text = u"Ship the beta to the first ten customers."_s;
        review.decisions = {decision};
        MeetingAction action;
        action.id = QUuid::createUuid();
        action.text = u"Send the deck to the partners"_s;
        review.actions = {action};
        reviewed.meetingReview = review;
        r.model().setPendingPersistence(reviewed);
        r.view->setTab(MeetingNotebookTab::summary);
        save(r.view.get(), u"notebook-summary"_s);
        // Dropped before the thoughts are typed in, so the remaining pictures come from the stored
        // meeting, whose title still has its markup.
        r.model().setPendingPersistence(std::nullopt);
        r.view->setTab(MeetingNotebookTab::thoughts);
        r.model().updateMeetingThoughts(u"Ask Dana about the partner list.\n\nFollow up on pricing."_s, r.saved.id);
        // The picture of the thoughts should show the finished save, not one in progress.
        ASSERT_TRUE(waitFor([&] { return !r.model().thoughtsSaveTask(); }));
        r.render();
        save(r.view.get(), u"notebook-thoughts"_s);
        r.view->resize(720, 875);
        r.model().setNotebookSideBySide(true);
        r.view->setTab(MeetingNotebookTab::transcript);
        save(r.view.get(), u"notebook-side-by-side"_s);
        QMessageBox *box = deleteMeetingConfirmation(r.view.get(), u"Weekly sync"_s, [] {});
        box->adjustSize();
        save(box, u"notebook-delete-dialog"_s);
        box->close();
    }
}
