/*
 * Drives the meeting review on live widgets, finding controls by object name, and checks both what
 * is drawn and what reaches the store. In the Detail fixture an edit goes from a sheet to the
 * model, and the model's `changed` signal hands the stored meeting back to the view. Much of that
 * finishes later, so tests wait for a condition and look controls up again before reading them.
 * The Page fixture hands a 20,000-turn meeting straight to the view inside a scroll area, to check
 * that a raw transcript is written in parts without disturbing selection or scrolling.
 */
#include "MeetingViewsFixture.h"

#include "QuenmarNative/Shared/AccountMeetingUploadView.h"
#include "QuenmarNative/Shared/MeetingCleanView.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailView.h"
#include "QuenmarNative/Meetings/Views/MeetingEditorSheets.h"
#include "QuenmarNative/Meetings/Views/MeetingRawTranscript.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>

#include <cmath>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// The rig's stored meeting in a shown view that follows the model. `sources` gathers the ids the
// view passes to its callback when it wants a segment brought into view.
struct Detail
{
    MeetingRig r;
    QList<QUuid> sources;
    // Declared after the rig and `sources`, both of which it refers to, so it is also destroyed
    // before them.
    std::unique_ptr<MeetingDetailView> view;

    explicit Detail(SavedTranscript meeting = twoVoiceMeeting()) : r(std::move(meeting))
    {
        view = std::make_unique<MeetingDetailView>(r.model(), r.current(), [this](QUuid id) { sources.append(id); });
        view->resize(900, 900);
        view->show();
        // The view is the connection's context object, so the connection ends with the view and
        // the lambda can't run on a deleted one.
        QObject::connect(&r.model(), &AppModel::changed, view.get(), [this] { view->setTranscript(r.current()); });
        drain();
    }
    ~Detail()
    {
        // The view goes while the model and `sources` still exist; draining then lets work it left
        // in the event queue run before the rig is taken down.
        view.reset();
        drain();
    }
    template<typename T = QWidget>
    T *find(const QString &name) { return named<T>(view.get(), name); }
    // Gives null when the menu has no action of that name. The menu button itself must exist, as
    // it is used unchecked.
    QAction *action(const QString &menu, const QString &name)
    {
        for (QAction *a : find<QToolButton>(menu)->menu()->actions())
            if (a->objectName() == name)
                return a;
        return nullptr;
    }
};

} // namespace

TEST(MeetingDetailView, HeaderShowsPlainTitleDateAndOnlyAReportingDelivery)
{
    SavedTranscript meeting = twoVoiceMeeting();
    // Holds tags and a right-to-left override. The label must keep them as characters, which the
    // plain text format ensures.
    meeting.title = u"<b>Q3</b> plan\u202e"_s;
    meeting.delivery = u"Saved locally; the account copy waits."_s;
    Detail d(meeting);
    auto *title = d.find<WorkspaceLabel>(u"meeting.title"_s);
    EXPECT_EQ(title->text(), meeting.title);
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    // The character before AM is U+202F, a narrow no-break space; an ordinary space would not
    // match.
    EXPECT_EQ(d.find<WorkspaceLabel>(u"meeting.date"_s)->text(), u"January 1, 2026 at 12:00\u202fAM"_s);
    EXPECT_TRUE(d.find(u"meeting.delivery"_s)->isVisible());
    meeting.title.clear();
    meeting.delivery = u"Saved"_s;
    // This copy goes to the view alone and the store keeps the earlier one. The title label found
    // above is read again afterwards, so it has to outlive the update.
    d.view->setTranscript(meeting);
    EXPECT_EQ(title->text(), u"Meeting notes"_s);
    // "Saved" has nothing to report and hides the row, while the longer sentence above shows it.
    EXPECT_FALSE(d.find(u"meeting.delivery"_s)->isVisible());
    // With no review in the meeting the view opens on the transcript; SummaryAndNotesTabs covers
    // one that has a review.
    EXPECT_EQ(d.view->navigation().tab, MeetingDetailTab::transcript);
    // A short cleaned transcript grows to fit; only a long one scrolls within itself.
    EXPECT_EQ(d.find<MeetingText>(u"meeting.transcript.text"_s)->verticalScrollBar()->maximum(), 0);
    screenshot(d.view.get(), u"meeting-detail-transcript"_s);
}

TEST(MeetingDetailView, ADictationTurnsOffExportButNotCopyOrSharingAndDeletingAsksFirst)
{
    Detail d;
    EXPECT_TRUE(d.action(u"meeting.options"_s, u"meeting.export"_s)->isEnabled());
    d.r.model().setPhase(u"listening"_s);
    // Renders explicitly so the menu takes up the new phase before its actions are read.
    d.view->render();
    EXPECT_FALSE(d.action(u"meeting.options"_s, u"meeting.export"_s)->isEnabled());
    EXPECT_FALSE(d.action(u"meeting.options"_s, u"meeting.delete"_s)->isEnabled()) << "the model's blocker holds it";
    EXPECT_TRUE(d.action(u"meeting.options"_s, u"meeting.sharing"_s)->isEnabled());
    EXPECT_TRUE(d.find(u"meeting.copy-transcript"_s)->isEnabled());
    d.r.model().setPhase(u"idle"_s);
    d.view->render();
    QAction *remove = d.action(u"meeting.options"_s, u"meeting.delete"_s);
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    // The sheet is already open when trigger() returns, so it doesn't block in a loop of its own
    // and the test can go on to press its buttons.
    auto *confirmation = qobject_cast<QDialog *>(d.view->openSheet());
    ASSERT_TRUE(confirmation);
    EXPECT_EQ(confirmation->windowTitle(), u"Delete this meeting?"_s);
    screenshot(confirmation, u"meeting-delete-confirmation"_s);
    named<QPushButton>(confirmation, u"meeting.delete-cancel"_s)->click();
    drain();
    EXPECT_TRUE(d.r.stored()) << "cancelling deletes nothing";
    EXPECT_EQ(MeetingDetailView::deleteMessage(QString()),
              u"This meeting is removed from this computer permanently and its recordings move to the Trash. A copy "
              u"already in your account stays in the account library."_s);
    // The same action is triggered again after the cancel, so cancelling must leave it usable.
    remove->trigger();
    named<QPushButton>(qobject_cast<QDialog *>(d.view->openSheet()), u"meeting.delete-confirm"_s)->click();
    // Deleting finishes after the click, hence the wait on the store instead of a direct check.
    EXPECT_TRUE(waitFor([&] { return !d.r.stored(); })) << "the meeting is still in the store";
}

TEST(MeetingDetailView, TheSharingSheetHoldsThisMeetingsWebCopyCard)
{
    Detail d;
    d.action(u"meeting.options"_s, u"meeting.sharing"_s)->trigger();
    auto *sheet = qobject_cast<QDialog *>(d.view->openSheet());
    ASSERT_TRUE(sheet);
    auto *card = sheet->findChild<AccountMeetingUploadView *>();
    ASSERT_TRUE(card);
    // The rig starts signed out, which is why the subtitle asks to sign in.
    EXPECT_FALSE(card->card().signedIn);
    EXPECT_EQ(card->card().subtitle, u"Sign in under Account to back up retained history. Private recordings and "
                                     u"audio stay on this computer."_s);
    // The card looks for retained history on its own after opening, so the result is waited for
    // before the sheet is closed.
    EXPECT_TRUE(waitFor([&] { return card->retainedChecked(); }));
    named<QPushButton>(sheet, u"meeting.sharing-done"_s)->click();
    drain();
}

TEST(MeetingDetailView, PeopleRenameLinkAndConfirmReachTheStore)
{
    SavedTranscript meeting = twoVoiceMeeting();
    // A suggested name changes what the second speaker's row offers: a name with a question mark
    // and a confirm button in place of rename.
    meeting.speakers[1].suggestion = SpeakerSuggestion{u"Grace Hopper"_s, SpeakerSuggestion::Source::spoken,
                                                       meeting.segments[1].id};
    Detail d(meeting);
    d.view->setTab(MeetingDetailTab::people);
    // Object names end in the id in capitals without braces, while QUuid gives lower case, so the
    // id is converted before any lookup.
    const QString first = meeting.speakers[0].id.toString(QUuid::WithoutBraces).toUpper();
    const QString second = meeting.speakers[1].id.toString(QUuid::WithoutBraces).toUpper();
    ASSERT_TRUE(d.find(u"meeting.rename."_s + first));
    EXPECT_FALSE(d.find(u"meeting.rename."_s + second)) << "a suggestion asks to confirm instead";
    EXPECT_EQ(d.find<WorkspaceLabel>(u"meeting.speaker-title."_s + second)->text(), u"Grace Hopper?"_s);
    screenshot(d.view.get(), u"meeting-detail-people"_s);

    d.find<QPushButton>(u"meeting.confirm."_s + second)->click();
    // The undo offer appears once the confirmation has gone through, so waiting for it makes the
    // later reads of the banner and the store valid.
    ASSERT_TRUE(waitFor([&] { return d.view->confirmedUndo().has_value(); }));
    drain();
    EXPECT_EQ(d.find<WorkspaceLabel>(u"meeting.undo-banner"_s)->text(), u"Named Grace Hopper."_s);
    EXPECT_EQ(d.r.stored()->speakers[1].label, u"Grace Hopper"_s);

    // Renaming the confirmed speaker ends the undo offer without an undo call.
    d.find<QPushButton>(u"meeting.rename."_s + second)->click();
    auto *rename = qobject_cast<MeetingSpeakerEditor *>(d.view->openSheet());
    ASSERT_TRUE(rename);
    auto *field = named<QLineEdit>(rename, u"meeting.speaker-name"_s);
    EXPECT_EQ(field->text(), u"Grace Hopper"_s);
    field->setText(u"Grace B. Hopper"_s);
    // QLineEdit sends textEdited for typing but not for setText, so the signal is sent by hand to
    // let the editor see the new name.
    Q_EMIT field->textEdited(field->text());
    named<QPushButton>(rename, u"meeting.save-speaker"_s)->click();
    ASSERT_TRUE(waitFor([&] { return d.r.stored()->speakers[1].label == u"Grace B. Hopper"_s; }));
    // Checked after the store has the new name, as the offer may be withdrawn a little later than
    // the save.
    ASSERT_TRUE(waitFor([&] { return !d.view->confirmedUndo(); }));

    d.find<QPushButton>(u"meeting.link-speakers"_s)->click();
    auto *link = qobject_cast<MeetingSpeakerLinkEditor *>(d.view->openSheet());
    ASSERT_TRUE(link);
    named<QCheckBox>(link, u"meeting.link."_s + first)->setChecked(true);
    named<QCheckBox>(link, u"meeting.link."_s + second)->setChecked(true);
    auto *name = named<QLineEdit>(link, u"meeting.link-name"_s);
    name->setText(u"Grace Hopper"_s);
    // Sent by hand for the same reason as in the rename sheet above.
    Q_EMIT name->textEdited(name->text());
    named<QPushButton>(link, u"meeting.save-link"_s)->click();
    ASSERT_TRUE(waitFor([&] { return d.r.stored()->speakers[0].participantID.has_value(); }));
    drain();
    const QJsonArray speakers = d.r.onDisk().value(u"speakers"_s).toArray();
    // Linking is recorded as one participantID shared by both speakers, read here from the file
    // and not from the model.
    EXPECT_EQ(speakers[0].toObject().value(u"participantID"_s), speakers[1].toObject().value(u"participantID"_s));
    // The button is looked up afresh in each round, because it exists only after the view has
    // received the linked meeting.
    EXPECT_TRUE(waitFor([&] {
        drain();
        return d.find(u"meeting.unlink."_s + first) != nullptr;
    })) << "the linked speaker has no Unlink";
}

TEST(MeetingDetailView, NoSpeakersShowThePlaceholderInsteadOfTheCard)
{
    SavedTranscript meeting = twoVoiceMeeting();
    meeting.speakers.clear();
    // The segments' speaker ids are cleared too, so none refers to a speaker that was removed.
    for (TranscriptSegment &s : meeting.segments)
        s.speakerID.reset();
    Detail d(meeting);
    d.view->setTab(MeetingDetailTab::people);
    EXPECT_TRUE(d.find(u"meeting.no-speakers"_s)->isVisible());
    EXPECT_FALSE(d.find(u"meeting.tab-card"_s)->isVisible());
}

TEST(MeetingDetailView, TranscriptCleansOnShowingTogglesRawAndMarksATurnNotEcho)
{
    SavedTranscript meeting = twoVoiceMeeting();
    // The mark is what gives the second turn its Echo label and the "Not an echo" link in the raw
    // view.
    meeting.segments[1].echo = true;
    Detail d(meeting);
    ASSERT_TRUE(d.find<MeetingCleanTranscript>(u"history.detail"_s));
    // With the cleanup off, "Turn on" switches it on and asks for a polish.
    NativeSettings off = d.r.model().settings();
    off.intelligentCleanup = false;
    d.r.model().setSettings(off);
    d.view->render();
    EXPECT_EQ(named<QLabel>(d.view.get(), u"meeting.cleanup.status"_s)->text(), u"Cleanup is off"_s);
    named<QPushButton>(d.view.get(), u"meeting.cleanup.turnOn"_s)->click();
    EXPECT_TRUE(d.r.model().settings().intelligentCleanup);
    d.view->render();
    // Checks only that the status has moved on from off, leaving open which state the cleanup
    // reaches next.
    EXPECT_NE(named<QLabel>(d.view.get(), u"meeting.cleanup.status"_s)->text(), u"Cleanup is off"_s);
    d.find<QCheckBox>(u"history.raw"_s)->setChecked(true);
    // The checkbox acts through the view's navigation, so the raw text is looked for once that has
    // changed.
    ASSERT_TRUE(waitFor([&] { return d.view->navigation().showRaw; }));
    drain();
    auto *raw = d.find<MeetingText>(u"meeting.raw-turns"_s);
    ASSERT_TRUE(raw);
    const QString text = raw->toPlainText();
    EXPECT_TRUE(text.contains(u"Speaker 2 · Echo"_s) || text.contains(u" · Echo"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"Not an echo"_s));
    // A rectangle that isn't empty means the turn is drawn; the long-meeting tests use the same
    // measure.
    EXPECT_FALSE(d.view->turnRect(meeting.segments[1].id).isEmpty());
    // A short meeting grows to fit, as the page around it scrolls.
    EXPECT_LT(raw->height(), MeetingRawTranscript::tallest);
    EXPECT_EQ(raw->verticalScrollBar()->maximum(), 0);
    screenshot(d.view.get(), u"meeting-detail-raw"_s);
    // Follows the link by sending the signal a click would cause. Its address is `not-echo:` and
    // the segment's id in capitals.
    Q_EMIT raw->anchorClicked(QUrl(u"not-echo:"_s + meeting.segments[1].id.toString(QUuid::WithoutBraces).toUpper()));
    ASSERT_TRUE(waitFor([&] { return d.r.stored()->segments[1].echo != true; }));
    drain();
    EXPECT_TRUE(waitFor([&] {
        drain();
        return !d.find<MeetingText>(u"meeting.raw-turns"_s)->toPlainText().contains(u"Not an echo"_s);
    })) << "the mark stays after the model published the meeting";
    // toBool() gives false for a missing key as well, so the file may either leave the mark out or
    // store false.
    EXPECT_FALSE(d.r.onDisk().value(u"segments"_s).toArray()[1].toObject().value(u"echo"_s).toBool());

    // A segment to bring into view is asked for each time the transcript shows.
    d.view->setSourceID(meeting.segments[0].id);
    d.view->setTab(MeetingDetailTab::notes);
    d.view->setTab(MeetingDetailTab::transcript);
    // A lower bound: going to Notes and back has to ask again, on top of the first request.
    EXPECT_GE(d.sources.size(), 2);
}

namespace {

// 20,000 turns, most of unknown speakers, a quarter without a clock time, some without a source.
SavedTranscript longDamagedMeeting()
{
    SavedTranscript meeting = twoVoiceMeeting();
    // A copy, since the list it comes from is cleared on the next line.
    const TranscriptSegment known = meeting.segments[0];
    meeting.segments.clear();
    for (int i = 0; i < 20'000; ++i) {
        TranscriptSegment s = known;
        s.id = QUuid::createUuid();
        s.text = u"Turn %1 of a long meeting"_s.arg(i);
        // Turns 0, 3, 6 and so on keep the known speaker. The other 13,333 each get a new id that
        // no entry in `speakers` matches.
        if (i % 3)
            s.speakerID = QUuid::createUuid();
        // Every fourth turn has no usable time, 5,000 in all; the others are half a second apart,
        // so turn 5 starts at 2.5 seconds. NaN compares false with everything, so ordering the
        // turns has to treat these apart.
        s.start = i % 4 == 0 ? std::nan("") : i * 0.5;
        if (i % 5 == 0)
            s.channel.reset();
        s.echo = i % 7 == 0;
        meeting.segments.append(s);
    }
    return meeting;
}

// The review in a page that scrolls, as the workspace holds it.
struct Page
{
    // Holds the rig's default meeting and serves for its model; the meeting under test is given to
    // the view alone.
    MeetingRig r;
    QList<QUuid> sources;
    QScrollArea area;
    // Owned by the scroll area once setWidget has run, and so deleted with it, before `sources`
    // and the rig. Unlike in Detail, nothing connects it to the model's changes.
    MeetingDetailView *view;

    explicit Page(const SavedTranscript &meeting)
        : view(new MeetingDetailView(r.model(), meeting, [this](QUuid id) { sources.append(id); }))
    {
        area.setWidgetResizable(true);
        area.setWidget(view);
        area.resize(900, 900);
        area.show();
        drain();
    }
};

bool eventually(const std::function<bool()> &condition)
{
    // Writing and laying out 20,000 turns takes a few seconds on a loaded machine.
    QDeadlineTimer deadline(30'000);
    // The condition is tried before any events run, so one that already holds returns at once. It
    // is tried once more after the loop, so a change in the last round still counts.
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return condition();
}

} // namespace

TEST(MeetingDetailView, ALongRawTranscriptShowsItsFirstScreenAtOnceAndKeepsTheSelectionWhileTheRestIsWritten)
{
    const SavedTranscript meeting = longDamagedMeeting();
    // Gives the display order, which differs from the segments' own order as the turns without a
    // time come last.
    const QList<MeetingConversation::Turn> order = MeetingConversation::rawTurns(meeting, std::nullopt);
    // The store refuses such a meeting, so the view is handed it directly, as a damaged copy reaches it.
    Page page(meeting);
    MeetingDetailView &view = *page.view;
    // The cleaned transcript it opens on scrolls within its text too.
    EXPECT_EQ(named<MeetingText>(&view, u"meeting.transcript.text"_s)->height(), MeetingCleanTranscript::tallest);
    view.setShowRaw(true);
    // Delivers what is already posted without starting a wait. Waiting here could let the
    // remaining turns be written, and the check for a partly written text would have nothing to
    // see.
    QCoreApplication::sendPostedEvents();
    auto *raw = named<MeetingRawTranscript>(&view, u"meeting.raw-turns"_s);
    ASSERT_TRUE(raw);
    EXPECT_LT(raw->writtenTurns(), order.size()) << "the first screen waits for every turn";
    EXPECT_EQ(raw->height(), MeetingRawTranscript::tallest) << "a long meeting scrolls within its text";
    EXPECT_FALSE(view.turnRect(order.first().id).isEmpty());

    // A selection from inside the first turn to the end of what is written, across turns.
    QTextCursor selection(raw->document());
    // The anchor sits three characters in, not at 0, so a selection reset to the start would be
    // noticed.
    selection.setPosition(3);
    // The selection's moving end is now at the end of the document, exactly where later turns are
    // added. A text cursor at the point of insertion normally moves along with the new text, which
    // would make the selection grow.
    selection.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    raw->setTextCursor(selection);
    // Setting the cursor can scroll to its end, so the text is put back to the top to give the
    // check after writing a known start.
    raw->verticalScrollBar()->setValue(0);
    const QString selected = raw->textCursor().selectedText();
    // Makes sure the selection reaches at least the third turn, so that it really spans several.
    ASSERT_TRUE(selected.contains(order.at(2).text));

    ASSERT_TRUE(eventually([&] { return raw->isComplete(); }));
    EXPECT_EQ(raw->textCursor().selectedText(), selected) << "later turns joined the selection";
    EXPECT_EQ(raw->verticalScrollBar()->value(), 0) << "the text followed the writing";
    EXPECT_EQ(raw->textCursor().anchor(), 3);

    // Every turn once and in order: those without a clock time last, with "--:--".
    QStringList texts;
    // Picks out the blocks that hold a turn's words, which begin with "Turn ", and passes over the
    // rest, then compares them with the expected order to find any lost, repeated or misplaced
    // turn.
    for (QTextBlock b = raw->document()->begin(); b.isValid(); b = b.next())
        if (b.text().startsWith(u"Turn "_s))
            texts.append(b.text());
    QStringList expected;
    for (const MeetingConversation::Turn &t : order)
        expected.append(t.text);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(order.last().time, u"--:--"_s);
    EXPECT_TRUE(raw->toPlainText().contains(u"--:--"_s));
    screenshot(&page.area, u"meeting-detail-raw-long"_s);
}

TEST(MeetingDetailView, ARawTranscriptThatIsNeverPaintedIsWrittenAllTheSame)
{
    // The rest of the turns waits for the first screen to be painted; a text out of sight still
    // gets them, so a copy of all of it is whole.
    SavedTranscript meeting = longDamagedMeeting();
    // After the first screen this leaves two full batches and one turn over, so a last batch that
    // isn't full is covered too.
    meeting.segments.resize(MeetingRawTranscript::firstScreen + 2 * MeetingRawTranscript::batch + 1);
    // Never shown, so it gets no paint event to set off the rest of the writing.
    MeetingRawTranscript hidden;
    hidden.setTurns(meeting, std::nullopt);
    // The first screen is written inside setTurns, before any event runs.
    EXPECT_EQ(hidden.writtenTurns(), MeetingRawTranscript::firstScreen);
    ASSERT_TRUE(eventually([&] { return hidden.isComplete(); }));
    EXPECT_EQ(hidden.writtenTurns(), meeting.segments.size());
}

TEST(MeetingDetailView, AWantedTurnFarIntoALongMeetingIsWrittenAtOnceAndBroughtIntoView)
{
    const SavedTranscript meeting = longDamagedMeeting();
    const QList<MeetingConversation::Turn> order = MeetingConversation::rawTurns(meeting, std::nullopt);
    // Counts in display order. The 5,000 turns without a time come last, so each four segments
    // give three places here, and place 12,345 is segment 4 × 4,115 + 1, "Turn 16461 of a long
    // meeting".
    const QUuid wanted = order.at(12'345).id;
    Page page(meeting);
    MeetingDetailView &view = *page.view;
    const QList<QUuid> &sources = page.sources;
    // Set before the raw view is opened, so the wanted turn is known when the transcript is first
    // written.
    view.setSourceID(wanted);
    view.setShowRaw(true);
    drain();
    auto *raw = named<MeetingRawTranscript>(&view, u"meeting.raw-turns"_s);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(sources.contains(wanted));
    // The place counts from 0, so at least 12,346 turns must be written for this one to be there.
    EXPECT_GT(raw->writtenTurns(), 12'345);
    EXPECT_FALSE(view.turnRect(wanted).isEmpty()) << "the turn is not drawn";
    EXPECT_TRUE(view.turnRect(order.first().id).isEmpty()) << "the first turn is drawn instead";
    // The reader's own scrolling is theirs, even as the window changes size.
    raw->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    page.area.resize(880, 900);
    drain();
    // The narrower window lays the text out again. The first turn must still be drawn, which shows
    // that the view didn't jump back to the wanted one.
    EXPECT_FALSE(view.turnRect(order.first().id).isEmpty());
}

namespace {

// The titles of a meeting text's context menu as the reader opens it, after choosing `choose`.
QStringList openMenu(MeetingText *text, const QString &choose = {})
{
    QStringList titles;
    // Set up before the event is sent, because an open context menu runs its own event loop and
    // sendEvent returns only when that ends. The callback runs inside that loop, which also keeps
    // the captured locals alive.
    QTimer::singleShot(0, text, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // With no menu open the list stays empty, which callers can tell from a menu without the
        // commands.
        if (!menu)
            return;
        QAction *chosen = nullptr;
        for (QAction *a : menu->actions()) {
            titles.append(a->isSeparator() ? u"-"_s : a->text());
            if (a->text() == choose)
                chosen = a;
        }
        if (chosen)
            chosen->trigger();
        // Triggering an action from code doesn't close the menu, so it is closed here; otherwise
        // sendEvent would not return.
        menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), text->viewport()->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(text->viewport(), &event);
    return titles;
}

} // namespace

TEST(MeetingDetailView, TheCleanedTranscriptOffersItsCommandsForTheSelectedWordsByTheRuleOfEveryMenu)
{
    // Two voices taking turns, each turn a paragraph, far longer together than a selection the
    // commands take.
    SavedTranscript meeting = twoVoiceMeeting();
    const QList<TranscriptSegment> voices = meeting.segments;
    meeting.segments.clear();
    for (int i = 0; i < 300; ++i) {
        // Alternates the two voices, so neighbouring turns aren't by the same speaker and stay
        // separate paragraphs.
        TranscriptSegment s = voices[i % 2];
        s.id = QUuid::createUuid();
        // Each sentence has 40 to 42 characters, so 300 of them come to about 12,500, well over
        // the 4,000 checked below.
        s.text = u"We go over part %1 of the plan with Marta"_s.arg(i);
        s.start = i * 5;
        meeting.segments.append(s);
    }
    Detail d(meeting);
    auto *text = d.find<MeetingText>(u"meeting.transcript.text"_s);
    ASSERT_TRUE(text);
    ASSERT_TRUE(text->onAction);
    // Plain text has one newline for each paragraph break, which takes one position in the
    // document too, so indexes found here serve directly as cursor positions.
    const QString shown = text->document()->toPlainText();
    ASSERT_GT(shown.size(), 4000);
    const qsizetype lineEnd = shown.indexOf(u'\n');
    ASSERT_GT(lineEnd, 0) << "the transcript has one paragraph";
    const qsizetype nextLine = lineEnd + 1;
    // The start of the first paragraph's last word. If that paragraph were a single word,
    // lastIndexOf would give -1 and this would be 0, still its start.
    const qsizetype from = shown.lastIndexOf(u' ', lineEnd) + 1;
    const qsizetype to = shown.indexOf(u' ', nextLine);
    // Also catches a search that found no space, which gives -1.
    ASSERT_GT(to, nextLine);
    auto select = [&](qsizetype start, qsizetype end) {
        QTextCursor cursor(text->document());
        cursor.setPosition(int(start));
        cursor.setPosition(int(end), QTextCursor::KeepAnchor);
        text->setTextCursor(cursor);
    };

    // Two words across the paragraph break reach the snippet sheet with one space between them.
    select(from, to);
    openMenu(text, u"Create Snippet\u2026"_s);
    ASSERT_TRUE(d.r.model().selectionRequest());
    EXPECT_EQ(d.r.model().selectionRequest()->text, shown.mid(from, lineEnd - from) + u' ' + shown.mid(nextLine, to - nextLine));
    // Cleared so that this request isn't left over for the menus opened below.
    d.r.model().setSelectionRequest(std::nullopt);

    // Only the paragraph break, or the whole meeting: the standard commands alone.
    for (const auto &[start, end] : {std::pair{lineEnd, nextLine}, std::pair{qsizetype(0), shown.size()}}) {
        select(start, end);
        ASSERT_TRUE(text->textCursor().hasSelection());
        const QStringList titles = openMenu(text);
        // Shows that the menu did open; an empty list would pass the two checks after it without
        // proving anything.
        EXPECT_FALSE(titles.isEmpty());
        EXPECT_FALSE(titles.contains(u"Add to Dictionary"_s)) << start << "-" << end;
        EXPECT_FALSE(titles.contains(u"Create Snippet\u2026"_s)) << start << "-" << end;
    }
}

TEST(MeetingDetailView, SummaryAndNotesTabs)
{
    SavedTranscript meeting = twoVoiceMeeting();
    MeetingReview review;
    // Takes the meeting's own revision, so the review belongs to this version of the transcript.
    review.sourceRevision = meeting.sourceRevision;
    review.generatedAt = Date::now();
    review.model = u"gpt-5-mini"_s;
    MeetingInsight point;
    point.id = QUuid::createUuid();
    point.text = u"The launch moves to March."_s;
    // Names the segment that the point rests on, as the action below does.
    point.segmentIDs = {meeting.segments[0].id};
    review.summary = {point};
    MeetingAction action;
    action.id = QUuid::createUuid();
    action.text = u"Send the budget to finance."_s;
    action.segmentIDs = {meeting.segments[0].id};
    action.assigneeSpeakerID = meeting.speakers[0].id;
    action.dueText = u"2026-03-02"_s;
    review.actions = {action};
    meeting.meetingReview = review;
    meeting.notes = u"  "_s;
    Detail d(meeting);
    // A meeting that already has a review opens on its summary.
    EXPECT_EQ(d.view->navigation().tab, MeetingDetailTab::summary);
    EXPECT_TRUE(d.find(u"meeting.summary"_s));
    // The review has no decisions, so that section is left out altogether and not shown empty.
    EXPECT_FALSE(d.find(u"meeting.decisions"_s));
    EXPECT_TRUE(d.find(u"meeting.actions-heading"_s));
    EXPECT_TRUE(d.action(u"meeting.summary-options"_s, u"meeting.generate-review"_s)->isEnabled());
    screenshot(d.view.get(), u"meeting-detail-summary"_s);
    d.view->setTab(MeetingDetailTab::notes);
    EXPECT_TRUE(d.find(u"meeting.personal-notes"_s)) << "blank notes count as notes";
    EXPECT_EQ(d.find<QPushButton>(u"meeting.edit-notes"_s)->text(), u"Edit notes"_s);
    screenshot(d.view.get(), u"meeting-detail-notes"_s);
}

TEST(MeetingDetailView, CreateSummaryNeedsSegments)
{
    SavedTranscript meeting = twoVoiceMeeting();
    meeting.segments.clear();
    Detail d(meeting);
    d.view->setTab(MeetingDetailTab::summary);
    auto *create = d.find<QPushButton>(u"meeting.generate-review"_s);
    ASSERT_TRUE(create);
    EXPECT_EQ(create->text(), u"Sign in to create summary"_s);
    // Two things are missing here, the sign-in and the segments; the notice speaks of the sign-in
    // first and of the segments once that is done.
    EXPECT_FALSE(create->isEnabled());
    EXPECT_EQ(d.find<WorkspaceLabel>(u"meeting.review-notice"_s)->text(),
              u"Sign in with your Quenmar account. Transcripts and personal notes remain available without signing in."_s);
    d.r.signIn();
    d.view->render();
    // Looked up again instead of using `create`, as rendering may have replaced the button.
    EXPECT_EQ(d.find<QPushButton>(u"meeting.generate-review"_s)->text(), u"Create summary"_s);
    EXPECT_EQ(d.find<WorkspaceLabel>(u"meeting.review-notice"_s)->text(),
              u"This transcript has no timed source segments. Generated notes require source evidence."_s);
}

TEST(MeetingCleanupHeader, EachStateShowsItsSentenceAndButton)
{
    int actions = 0;
    MeetingCleanupHeader header({}, [&actions] { ++actions; });
    // isVisible() is true only when the parents are visible too, so the header must be shown for
    // the button checks to mean anything.
    header.show();
    struct Case
    {
        MeetingCleanup state;
        bool shown;
        QString text;
        bool retry;
        bool turnOn;
    };
    using R = MeetingCleanup::Reason;
    // Retry and turn on never appear together: a failure offers the first, cleanup being off the
    // second, and pending neither.
    const QList<Case> cases{
        {{MeetingCleanup::Idle{}}, false, {}, false, false},
        {{MeetingCleanup::Pending{}}, true, u"Cleaning up…"_s, false, false},
        {{MeetingCleanup::Off{}}, true, u"Cleanup is off"_s, false, true},
        {{MeetingCleanup::Failed{R::tooBig}}, true, u"Cleanup didn't finish: the meeting is too long."_s, true, false},
        {{MeetingCleanup::Failed{R::offline}}, true, u"Cleanup didn't finish: you're offline."_s, true, false},
    };
    for (const Case &c : cases) {
        header.setState(c.state);
        EXPECT_EQ(header.isVisible(), c.shown);
        // While idle the whole header is hidden, so its label and buttons have nothing to be
        // compared with.
        if (!c.shown)
            continue;
        EXPECT_EQ(named<QLabel>(&header, u"meeting.cleanup.status"_s)->text(), c.text);
        EXPECT_EQ(named<QPushButton>(&header, u"meeting.cleanup.retry"_s)->isVisible(), c.retry);
        EXPECT_EQ(named<QPushButton>(&header, u"meeting.cleanup.turnOn"_s)->isVisible(), c.turnOn);
    }
    named<QPushButton>(&header, u"meeting.cleanup.retry"_s)->click();
    // The header is still in the last case, a failure while offline. A count of 1 also shows that
    // none of the state changes ran the action by themselves.
    EXPECT_EQ(actions, 1);
}
