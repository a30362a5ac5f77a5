// The account notes library: its rules over published state, then browsing, restoring and
// settling a diverged note offscreen over a memory account and a real profile.

#include "AccountPagesRig.h"

#include "QuenmarNative/Account/Views/AccountLibraryView.h"
#include "QuenmarNative/Account/Views/AccountSettingsView.h"
#include "QuenmarNative/Account/Views/CloudRetentionControls.h"

#include "QuenmarCore/Store/NativeStore.h"

#include <QListView>
#include <QMessageBox>
#include <QPushButton>

#include <QTest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

using Choice = AccountController::ConflictChoice;

// Builds an account note with a fresh id, so it matches no local record. A finalText of nullopt
// and one holding an empty string are different inputs, and the preview cases below depend on that
// difference.
SyncNoteDocument withSegments(QStringList texts, QString notes, std::optional<QString> finalText)
{
    SyncNoteDocument note;
    note.id = QUuid::createUuid();
    note.revision = 3;
    note.value.title = u"Standup"_s;
    for (const QString &text : texts) {
        SyncNoteContent::Segment segment;
        segment.text = text;
        note.value.segments.append(segment);
    }
    note.value.personalNotes = std::move(notes);
    note.value.finalText = std::move(finalText);
    return note;
}

TEST(AccountLibraryLogic, PreviewJoinsBodyAndNotesLeavingOutWhatIsEmpty)
{
    // A final text that is present replaces the segments even when it is empty: {A, B} with notes
    // C and an empty final text gives just "C", while nullopt gives "A\n\nB\n\nC". Personal notes
    // follow whichever body was used, and an empty part leaves no stray blank line behind.
    const struct
    {
        QStringList segments;
        QString notes;
        std::optional<QString> finalText;
        QString preview;
    } cases[] = {
        {{u"A"_s, u"B"_s}, u"C"_s, std::nullopt, u"A\n\nB\n\nC"_s},
        {{u"A"_s, u"B"_s}, QString(), std::nullopt, u"A\n\nB"_s},
        {{u"A"_s, u"B"_s}, u"C"_s, QString(), u"C"_s},
        {{u"A"_s}, u"C"_s, u"Final"_s, u"Final\n\nC"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.preview.toStdString());
        EXPECT_EQ(AccountLibraryLogic::previewText(withSegments(c.segments, c.notes, c.finalText)), c.preview);
    }
    // The local overload takes a SavedTranscript. Clearing the notes leaves the body as the sole
    // part, so the expected preview is exactly "Words".
    SavedTranscript local = dictation(u"Mine"_s, u"Words"_s);
    local.notes.clear();
    EXPECT_EQ(AccountLibraryLogic::previewText(local), u"Words"_s);
}

TEST(AccountLibraryLogic, SourcesPickTheirSymbolAndConfirmationsTheirWords)
{
    // "mobile" and "web" have symbols of their own. An empty source and the unknown "watch" fall
    // back to the same symbol as "desktop", so a source added later gets that one until it is
    // mapped.
    for (const auto &[source, symbol] : {std::pair{u"mobile"_s, u"iphone"_s}, std::pair{u"web"_s, u"globe"_s},
                                         std::pair{u"desktop"_s, u"desktopcomputer"_s},
                                         std::pair{QString(), u"desktopcomputer"_s},
                                         std::pair{u"watch"_s, u"desktopcomputer"_s}})
        EXPECT_EQ(AccountLibraryLogic::sourceSymbol(source), symbol) << source.toStdString();
    // The comparisons are exact down to the apostrophe: the titles use U+2019, while the action
    // label for useAccount uses the plain ASCII one.
    EXPECT_EQ(AccountLibraryLogic::confirmationTitle(Choice::keepLocal),
              u"Replace the account note with this computer\u2019s version?"_s);
    EXPECT_EQ(AccountLibraryLogic::confirmationAction(Choice::keepLocal), u"Replace account copy"_s);
    EXPECT_EQ(AccountLibraryLogic::confirmationTitle(Choice::useAccount),
              u"Replace this computer\u2019s note with the account version?"_s);
    EXPECT_EQ(AccountLibraryLogic::confirmationAction(Choice::useAccount), u"Replace this computer's copy"_s);
}

TEST(AccountLibraryLogic, PreviewStopsAtEightThousandCharactersAsTheUserSeesThem)
{
    const QString flag = u"\U0001F1E9\U0001F1EA"_s; // one character, four UTF-16 units
    // 8000 flags are 32,000 UTF-16 units, so a limit counted in QChars would cut after 2000 flags
    // and could split a pair. At 8000 nothing is cut and truncated stays false; at 8001 the last
    // flag is dropped and truncated turns true.
    for (const auto &[count, truncated] : {std::pair{8000, false}, std::pair{8001, true}}) {
        AccountLibraryInputs in;
        in.reviewed = withSegments({flag.repeated(count)}, QString(), std::nullopt);
        const AccountLibraryState s = AccountLibraryLogic::present(in, std::nullopt);
        ASSERT_TRUE(s.review);
        EXPECT_EQ(s.review->truncated, truncated) << count;
        EXPECT_EQ(s.review->preview, flag.repeated(8000)) << count;
    }
}

TEST(AccountLibraryLogic, ALocalCopyAndTheLocalSwitchesDecideWhatMayBeDone)
{
    // The history holds this one record. The note made from it counts as present on this computer
    // because the two share an id, while the other note comes from a separate dictation and has no
    // local match.
    const SavedTranscript local = dictation(u"Mine"_s, u"Local words"_s);
    const SyncNoteDocument note = accountNote(local, 5);
    const SyncNoteDocument other = accountNote(dictation(u"Theirs"_s, u"Account words"_s), 1);
    // The first four flags are inputs, the last six the expected state. Restoring needs saved
    // history, an open store and no local copy. Using the account version needs saved history but
    // not an open store. A lock turns off copying too, whereas losing sync leaves copying
    // available. In the first row keep is true without a local copy, so that flag alone doesn't
    // prove there is one.
    const struct
    {
        const char *name;
        const SyncNoteDocument *reviewed;
        bool saveHistory, storeOpen, locked, canSync;
        bool hasLocal, keep, use, restore, copy, hint;
    } cases[] = {
        {"only in the account", &other, true, true, false, true, false, true, true, true, true, false},
        {"on this computer", &note, true, true, false, true, true, true, true, false, true, false},
        {"history off", &other, false, true, false, true, false, true, false, false, true, true},
        {"history off, local copy", &note, false, true, false, true, true, true, false, false, true, true},
        {"no store", &other, true, false, false, true, false, true, true, false, true, false},
        {"locked", &note, true, true, true, true, true, false, false, false, false, false},
        {"cannot sync", &note, true, true, false, false, true, false, false, false, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Inputs are rebuilt for each case, so no flag carries over from the row before.
        AccountLibraryInputs in;
        in.loaded = true;
        in.history = {local};
        in.reviewed = *c.reviewed;
        in.saveHistory = c.saveHistory;
        in.storeOpen = c.storeOpen;
        in.actionsLocked = c.locked;
        in.canSync = c.canSync;
        const AccountLibraryState s = AccountLibraryLogic::present(in, std::nullopt);
        // The checks below dereference the optional review, so the test must stop here if it is
        // empty.
        ASSERT_TRUE(s.review);
        EXPECT_EQ(s.review->local.has_value(), c.hasLocal);
        EXPECT_EQ(s.review->keepLocalEnabled, c.keep);
        EXPECT_EQ(s.review->useAccountEnabled, c.use);
        EXPECT_EQ(s.review->restoreEnabled, c.restore);
        EXPECT_EQ(s.review->copyEnabled, c.copy);
        EXPECT_EQ(s.review->saveHistoryHint, c.hint);
        EXPECT_EQ(s.review->revisionLine, u"Account revision "_s + QString::number(c.reviewed->revision));
    }
}

TEST(AccountLibraryLogic, RowsAndPagingFollowTheControllersLists)
{
    const SavedTranscript local = dictation(u"Mine"_s, u"Words"_s);
    AccountLibraryInputs in;
    in.canSync = true;
    // The summary is in place before loaded is set, which shows that the loaded flag, not an empty
    // list, is what keeps the rows back and the first title at "Browse saved notes".
    in.notes = {SyncNoteSummary::fromDocument(accountNote(local, 1))};
    EXPECT_EQ(AccountLibraryLogic::present(in, std::nullopt).browseTitle, u"Browse saved notes"_s);
    EXPECT_TRUE(AccountLibraryLogic::present(in, std::nullopt).rows.isEmpty()) << "nothing loaded yet";
    in.loaded = true;
    in.history = {local};
    AccountLibraryState s = AccountLibraryLogic::present(in, std::nullopt);
    EXPECT_EQ(s.browseTitle, u"Refresh notes"_s);
    ASSERT_EQ(s.rows.size(), 1);
    // The row is marked because its id is found in the history set just above; the summary itself
    // came from the account side.
    EXPECT_TRUE(s.rows[0].onThisComputer);
    EXPECT_EQ(s.rows[0].help, u"Review Mine before restoring"_s);
    EXPECT_FALSE(s.nextPage);
    // The controller may still report more removed notes after the page has gone back to saved
    // ones. The state must drop that flag unless the removed list is showing.
    in.showingRemoved = false;
    in.moreRemoved = true;
    EXPECT_FALSE(AccountLibraryLogic::present(in, std::nullopt).moreRemoved) << "no removed list on show";
}

// A click on the note's row, where the list draws it.
void openRow(AccountLibraryView &view, const QUuid &id)
{
    const QModelIndex index = view.row(id);
    // A fatal assertion in a helper returns from the helper alone, so the calling test runs on and
    // fails at its own later checks.
    ASSERT_TRUE(index.isValid());
    // Item views receive mouse events on their viewport, and visualRect is in viewport
    // coordinates, so the click has to go there and not to the list widget itself.
    QTest::mouseClick(view.rows()->viewport(), Qt::LeftButton, {}, view.rows()->visualRect(index).center());
}

// Member order matters: the view is built on the rig's model and account, so the rig is declared
// first and outlives it.
struct Library
{
    AccountPagesRig r;
    std::unique_ptr<AccountLibraryView> view;
    Library()
    {
        view = std::make_unique<AccountLibraryView>(r.model(), *r.account);
        // The tall window gives the list room to lay its rows out, which the clicks aimed at row
        // rectangles rely on.
        view->resize(720, 1200);
        view->show();
    }
    ~Library()
    {
        // The view goes first, then pending events run while the rig is still alive, since members
        // are destroyed after this body ends.
        view.reset();
        QCoreApplication::processEvents();
    }
    // A button the page shows: the paging buttons stay and hide when they do not apply.
    QPushButton *button(const QString &name)
    {
        // A null result means missing or hidden, so EXPECT_FALSE on it is a check that the page
        // doesn't offer the button. A disabled button is still returned and has to be tested with
        // isEnabled.
        QPushButton *b = view->findChild<QPushButton *>(name);
        return b && b->isVisibleTo(view.get()) ? b : nullptr;
    }
    // Both halves are needed: the index tells whether the model holds the note, the visibility
    // whether the list is on show at all.
    bool hasRow(const QUuid &id) { return view->row(id).isValid() && view->rows()->isVisibleTo(view.get()); }
    void open(const QUuid &id) { openRow(*view, id); }
    bool idle() { return !r.account->busy(); }
    // Waits for the account to finish, then renders at once, so the widgets match the final state
    // before the next check. Call it after an action that starts account work; without it the
    // checks could read the previous page.
    void settle()
    {
        ASSERT_TRUE(eventually([&] { return idle(); }));
        view->renderNow();
    }
};

TEST(AccountLibraryView, PagesForwardAndSwitchesToTheRemovedNotes)
{
    Library l;
    QList<QUuid> ids;
    for (int i = 0; i < 3; ++i) {
        const SavedTranscript record = dictation(u"Note %1"_s.arg(i), u"Words"_s);
        l.r.client->put(accountNote(record, 1), i == 0 ? u"mobile"_s : u"web"_s);
    }
    // The ids are read back in the client's key order, not in the order the notes were created,
    // because the expected pages follow that order: the first two keys, then the third.
    for (const QString &key : l.r.client->stored.keys())
        ids.append(QUuid::fromString(key));
    l.r.client->removed = {SyncRemovedNote{QUuid::createUuid(), 4, u"Gone <i>note</i>"_s,
                                           u"2026-01-11T10:00:00.000Z"_s, std::nullopt}};

    EXPECT_EQ(l.button(u"account.browse-notes"_s)->text(), u"Browse saved notes"_s);
    EXPECT_FALSE(l.button(u"account.next-page"_s));
    l.button(u"account.browse-notes"_s)->click();
    l.settle();
    EXPECT_TRUE(l.hasRow(ids[0]));
    EXPECT_TRUE(l.hasRow(ids[1]));
    EXPECT_FALSE(l.hasRow(ids[2]));
    EXPECT_EQ(l.button(u"account.browse-notes"_s)->text(), u"Refresh notes"_s);
    ASSERT_TRUE(l.button(u"account.next-page"_s));

    // The next page replaces the first instead of being added to it, so the first id must
    // disappear.
    l.button(u"account.next-page"_s)->click();
    l.settle();
    EXPECT_FALSE(l.hasRow(ids[0]));
    EXPECT_TRUE(l.hasRow(ids[2]));
    EXPECT_FALSE(l.button(u"account.next-page"_s)) << "the last page";

    l.button(u"account.removed-notes"_s)->click();
    l.settle();
    EXPECT_FALSE(l.hasRow(ids[2]));
    EXPECT_EQ(l.button(u"account.browse-notes"_s)->text(), u"Refresh notes"_s);
    // There is one removed note, hence one set of retention controls, and its choice must be in
    // the removed state.
    EXPECT_EQ(l.view->findChildren<CloudRetentionControls *>().size(), 1);
    EXPECT_TRUE(l.view->findChild<CloudRetentionControls *>()->choice().removed());
    // The expected text includes the tags, so the title has to appear as typed and not as italic
    // text.
    EXPECT_TRUE(shows(*l.view, u"Gone <i>note</i>"_s));
    EXPECT_FALSE(l.button(u"account.more-removed"_s));
    EXPECT_TRUE(shows(*l.view, u"Removed notes still store their content until you permanently delete them or their "
                               u"selected expiry arrives."_s));
}

// Hostile titles stay the row's text as given, the longest title the account accepts keeps its
// row one line high, and Return on the current row opens it as a click does.
TEST(AccountLibraryView, RowsKeepHostileTitlesVerbatimInOneLineAndOpenFromTheKeyboard)
{
    Library l;
    // U+202E is the right-to-left override, a control character that reverses how the text after
    // it is drawn. The row must hand it on unchanged.
    const SavedTranscript markup = dictation(u"<b>Q3</b> \u202Eevil"_s, u"Words"_s);
    const SavedTranscript endless = dictation(QString(200, u'w'), QString(3000, u'x'));
    l.r.client->put(accountNote(markup, 1));
    l.r.client->put(accountNote(endless, 1));
    // Both notes must be on the first page whatever their ids, so the page is made larger than the
    // list.
    l.r.client->pageSize = 10;
    l.button(u"account.browse-notes"_s)->click();
    l.settle();
    ASSERT_TRUE(l.hasRow(markup.id) && l.hasRow(endless.id));
    EXPECT_EQ(l.view->row(markup.id).data(Qt::AccessibleTextRole).toString(), markup.title);
    EXPECT_EQ(l.view->row(endless.id).data(Qt::AccessibleTextRole).toString(), endless.title);
    QListView *rows = l.view->rows();
    // The 200 letters have no break point and the note body is long as well. Equal heights show
    // that neither makes the row wrap or grow.
    EXPECT_EQ(rows->visualRect(l.view->row(endless.id)).height(), rows->visualRect(l.view->row(markup.id)).height());
    // Two short rows in a window 1200 high: the list has to size itself to its content and not
    // stretch.
    EXPECT_LT(rows->height(), 200);

    // Return acts on the current index, so focus and the current row are set first, without a
    // click that would open the note by itself.
    rows->setFocus();
    rows->setCurrentIndex(l.view->row(endless.id));
    QTest::keyClick(rows, Qt::Key_Return);
    l.settle();
    ASSERT_TRUE(l.view->shown().review);
    EXPECT_EQ(l.view->shown().review->id, endless.id);
}

TEST(AccountLibraryView, RestoringAddsTheNoteToHistoryAndThenShowsThisComputersVersion)
{
    Library l;
    const SavedTranscript record = dictation(u"Roadmap"_s, u"Account words"_s);
    l.r.client->put(accountNote(record, 2));
    l.button(u"account.browse-notes"_s)->click();
    l.settle();
    l.open(record.id);
    l.settle();
    ASSERT_TRUE(l.view->shown().review);
    EXPECT_FALSE(l.view->shown().review->local);
    ASSERT_TRUE(l.button(u"account.restore"_s)->isEnabled());

    l.button(u"account.restore"_s)->click();
    l.settle();
    EXPECT_EQ(l.r.account->cloudLibraryMessage(), u"Restored to History on this computer. Existing local notes were kept."_s);
    const QList<SavedTranscript> &history = l.r.model().historyState().history;
    ASSERT_TRUE(std::any_of(history.cbegin(), history.cend(), [&](const SavedTranscript &t) { return t.id == record.id; }));
    // Compares with a fresh snapshot from the store, so the restored note is known to be saved and
    // not merely held in the model.
    EXPECT_EQ(runUntilDone(l.r.model().store()->snapshot()).history.size(), history.size());
    // The review now has a local side although the row wasn't opened again; it follows the
    // history.
    ASSERT_TRUE(l.view->shown().review->local);
    EXPECT_FALSE(l.button(u"account.restore"_s)->isEnabled());
    EXPECT_TRUE(l.button(u"account.keep-local"_s));
    EXPECT_TRUE(shows(*l.view, u"This computer\u2019s version"_s));
    EXPECT_TRUE(l.view->row(record.id).data(AccountLibraryView::onThisComputerRole).toBool());
}

TEST(AccountLibraryView, CopyingTheAccountNoteReportsItsOutcomeAndAChosenRowClearsIt)
{
    Library l;
    const SavedTranscript record = dictation(u"Old"_s, u"Words from the account"_s);
    l.r.client->put(accountNote(record, 3));
    l.button(u"account.browse-notes"_s)->click();
    l.settle();
    l.open(record.id);
    l.settle();
    l.button(u"account.copy-note"_s)->click();
    // No settle is needed: the notice must be there as soon as the click returns.
    EXPECT_TRUE(shows(*l.view, u"Account note copied."_s));
    EXPECT_TRUE(l.r.rig.desktop->copied.last().contains(u"Words from the account"_s));
    l.r.rig.desktop->copyTakes = false;
    l.button(u"account.copy-note"_s)->click();
    EXPECT_TRUE(shows(*l.view, u"Copy was unavailable. Try again."_s));

    // Gone from the account meanwhile: the review fails, the notice has gone all the same.
    l.r.client->stored.clear();
    // The list hasn't been refreshed, so the row can still be clicked although the account no
    // longer has the note.
    l.open(record.id);
    // Checked before settle on purpose: choosing a row clears the notice straight away, not when
    // the answer arrives.
    EXPECT_FALSE(l.view->logic().copyNotice());
    l.settle();
    EXPECT_EQ(l.r.account->error(), u"This account note is no longer available."_s);
    EXPECT_FALSE(l.view->shown().review);
}

TEST(AccountLibraryView, ADivergedNoteIsSettledEitherWayAfterTheConfirmation)
{
    Library l;
    SavedTranscript local = dictation(u"Plan"_s, u"Local words"_s);
    // The record is written to the store and the model is then given a snapshot, because the view
    // takes its history from the model and not from the store.
    runUntilDone(l.r.model().store()->append(local, true));
    l.r.model().applyStoreSnapshot(runUntilDone(l.r.model().store()->snapshot()), false);
    // The copy keeps the id and changes just the text, which is what makes the two versions
    // diverge.
    SavedTranscript theirs = local;
    theirs.text = u"Account words"_s;
    l.r.client->put(accountNote(theirs, 6));
    l.button(u"account.browse-notes"_s)->click();
    l.settle();
    l.open(local.id);
    l.settle();
    ASSERT_TRUE(l.view->shown().review && l.view->shown().review->local);
    EXPECT_EQ(l.view->shown().review->local->preview, AccountLibraryLogic::previewText(local));

    // Keep this computer's: the account copy is replaced at the revision reviewed.
    l.button(u"account.keep-local"_s)->click();
    // The click returns while the box is still open, so the test can examine it and answer it
    // through its buttons.
    QMessageBox *box = l.view->confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), u"Replace the account note with this computer\u2019s version?"_s);
    EXPECT_EQ(box->informativeText(), AccountLibraryLogic::confirmationMessage);
    box->reject(); // dismissing sends nothing
    QCoreApplication::processEvents();
    EXPECT_TRUE(l.r.client->noteSaves.isEmpty());
    // Dismissing the box keeps the choice that opened it, so the state can't be read as a sign
    // that something was sent.
    EXPECT_EQ(l.view->logic().conflictChoice(), Choice::keepLocal);
    l.button(u"account.keep-local"_s)->click();
    l.view->confirmation()->findChild<QPushButton *>(u"account.resolve-replace"_s)->click();
    l.settle();
    // The list records one save, made against revision 6, the one reviewed. The account then holds
    // revision 7.
    EXPECT_EQ(l.r.client->noteSaves, QList<qint64>{6});
    EXPECT_EQ(l.r.account->cloudLibraryMessage(), u"The account now has the version you reviewed on this computer."_s);
    EXPECT_EQ(l.r.account->reviewedCloudNote()->revision, 7);

    // The account changes again; "use account version" waits while a synced editor is open.
    SyncNoteDocument newer = l.r.client->stored.value(MemoryAccountClient::key(local.id));
    // The segments are emptied and a final text is set, so the web edit arrives as the final text
    // and must end up as the local record's text.
    newer.value.segments.clear();
    newer.value.finalText = u"Edited on the web"_s;
    newer.revision = 8;
    l.r.client->put(newer);
    // Opening the row again loads revision 8 into the review; until then it would still hold
    // revision 7.
    l.open(local.id);
    l.settle();
    const QUuid editor = QUuid::createUuid();
    l.r.model().addSyncEditor(editor);
    l.button(u"account.use-account"_s)->click();
    EXPECT_EQ(l.view->confirmation()->text(), u"Replace this computer\u2019s note with the account version?"_s);
    l.view->confirmation()->findChild<QPushButton *>(u"account.resolve-replace"_s)->click();
    l.settle();
    // Reads the store afresh on each call, so it sees what was saved. If the record is missing it
    // returns an empty transcript, whose text fails the comparison.
    auto stored = [&] {
        for (const SavedTranscript &t : runUntilDone(l.r.model().store()->snapshot()).history)
            if (t.id == local.id)
                return t;
        return SavedTranscript{};
    };
    EXPECT_EQ(stored().text, u"Local words"_s) << "nothing applied under an open editor";

    // Once the editor is closed, the test chooses and confirms again, and this time the account
    // version is applied.
    l.r.model().removeSyncEditor(editor);
    l.button(u"account.use-account"_s)->click();
    l.view->confirmation()->findChild<QPushButton *>(u"account.resolve-replace"_s)->click();
    l.settle();
    EXPECT_EQ(l.r.account->cloudLibraryMessage(), u"Saved"_s);
    EXPECT_EQ(stored().text, u"Edited on the web"_s);
    EXPECT_EQ(l.r.client->noteSaves, QList<qint64>{6}) << "the account's version is not sent back";
}

} // namespace

namespace {

void picture(QWidget &widget, const QString &name, int width)
{
    // heightForWidth is negative for a widget whose height doesn't depend on its width, and the
    // size hint is used then.
    widget.resize(width, widget.heightForWidth(width) > 0 ? widget.heightForWidth(width) : widget.sizeHint().height());
    widget.show();
    QCoreApplication::processEvents();
    // Once shown and laid out at the real width, the size hint can differ from the first guess, so
    // the height is set again before the grab.
    widget.resize(width, widget.sizeHint().height());
    QCoreApplication::processEvents();
    // Saving doesn't create the folder, so a missing one fails here.
    ASSERT_TRUE(widget.grab().save(qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR") + u'/' + name + u".png"_s));
}

} // namespace

// Pictures of the page for a person to look at, when a folder is given.
TEST(AccountPagesScreenshots, SignedOutSignedInAReviewedNoteAndTheConflictChoice)
{
    if (qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR").isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    AccountPagesRig r(false);
    {
        // This page lives in its own block and is gone before the sign-in below, so the later
        // pictures come from a new page.
        AccountSettingsView page(r.model(), *r.account);
        picture(page, u"account-page-signed-out"_s, 720);
    }
    signInAs(*r.account, u"Ada Lovelace"_s, u"ada@example.com"_s);
    SavedTranscript local = dictation(u"Roadmap review <b>Q3</b>"_s, u"We agreed to ship the export first."_s);
    runUntilDone(r.model().store()->append(local, true));
    r.model().applyStoreSnapshot(runUntilDone(r.model().store()->snapshot()), false);
    SavedTranscript theirs = local;
    theirs.text = u"We agreed to ship the export first, then the web reader."_s;
    r.client->put(accountNote(theirs, 6));
    r.client->put(accountNote(dictation(u"Standup notes"_s, u"Blocked on the build farm."_s), 2), u"mobile"_s);
    // A Hebrew title puts a right-to-left row among the left-to-right ones in the picture.
    r.client->put(accountNote(dictation(u"\u05E1\u05D9\u05DB\u05D5\u05DD \u05E4\u05D2\u05D9\u05E9\u05D4"_s, u"RTL"_s), 1),
                  u"web"_s);
    r.client->pageSize = 10;

    AccountSettingsView page(r.model(), *r.account);
    page.findChild<QPushButton *>(u"account.browse-notes"_s)->click();
    // Being idle isn't enough to prove that the list has arrived, so the loaded flag is awaited
    // too.
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && r.account->cloudLibraryLoaded(); }));
    // The page and the library inside it are rendered separately, so both are brought up to date
    // before the picture.
    page.renderNow();
    page.findChild<AccountLibraryView *>()->renderNow();
    picture(page, u"account-page-signed-in"_s, 760);

    auto *library = page.findChild<AccountLibraryView *>();
    openRow(*library, local.id);
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && r.account->reviewedCloudNote(); }));
    library->renderNow();
    picture(*library, u"account-library-reviewed-note"_s, 720);

    library->findChild<QPushButton *>(u"account.use-account"_s)->click();
    QMessageBox *box = library->confirmation();
    ASSERT_TRUE(box);
    // Lets the box lay itself out and paint before it is grabbed.
    QCoreApplication::processEvents();
    ASSERT_TRUE(box->grab().save(qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR") + u"/account-library-conflict-choice.png"_s));
    // Dismissing the box leaves both versions of the note as they were and closes it before the
    // page is destroyed.
    box->reject();
    QCoreApplication::processEvents();
}
