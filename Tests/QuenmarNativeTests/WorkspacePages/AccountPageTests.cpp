// The Account page: its rules over the published state of the account, the backup and the model,
// and the page itself offscreen over a memory account and a real profile.

#include "AccountPagesRig.h"

#include "QuenmarNative/Account/Views/AccountLibraryView.h"
#include "QuenmarNative/Account/Views/AccountSettingsView.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"

#include "QuenmarCore/Store/NativeStore.h"

#include <QAccessible>
#include <QCheckBox>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// A signed-in, idle account with nothing locked. Flags not set here keep their defaults, and the
// "signed in, backup off" row relies on that for backupEnabled. Tests edit a copy to reach the
// state they need.
AccountPageInputs signedIn()
{
    AccountPageInputs in;
    in.signedIn = true;
    in.displayName = u"Ada Lovelace"_s;
    in.email = u"ada@example.com"_s;
    in.canSync = true;
    in.backupStatus = u"Automatic backup paused. Existing cloud copies are kept."_s;
    return in;
}

TEST(AccountPageLogic, LocksFollowThePublishedState)
{
    // Each row edits a signed-in baseline and then lists the expected controls in the order of the
    // bools. The signIn column is checked against both the sign-in and the sign-out button, so the
    // two must lock together.
    const struct
    {
        const char *name;
        std::function<void(AccountPageInputs &)> edit;
        bool cancel, signIn, backupSwitch, syncNow, preferences;
    } cases[] = {
        {"signed out", [](AccountPageInputs &in) { in = {}; }, false, true, true, false, false},
        {"browser pending, other work locked",
         [](AccountPageInputs &in) {
             in = {};
             // The baseline is signed in, so the row clears it first. The pending browser step
             // brings up the cancel button, while the lock on other account work leaves the backup
             // switch usable.
             in.waitingForBrowser = true;
             in.actionsLocked = true;
         },
         true, false, true, false, false},
        {"signed in, backup off", [](AccountPageInputs &) {}, false, true, true, false, true},
        {"backup on and idle", [](AccountPageInputs &in) { in.backupEnabled = true; }, false, true, true, true, true},
        {"backup pass running",
         [](AccountPageInputs &in) {
             // Differs from the row above by the running pass alone, and so does the result: "Sync
             // now" goes off while the switch stays on offer.
             in.backupEnabled = true;
             in.backupUploading = true;
         },
         false, true, true, false, true},
        {"quitting", [](AccountPageInputs &in) { in.shutdownRequested = true; }, false, true, false, false, true},
        {"update pending", [](AccountPageInputs &in) { in.updateInstallationPending = true; }, false, true, false, false,
         true},
        {"account request running",
         [](AccountPageInputs &in) {
             // Other rows show that actionsLocked, or canSync being false, leaves the backup
             // switch enabled, so here it is busy that must lock it. No cancel button is expected
             // either, because no browser step is pending.
             in.busy = true;
             in.canSync = false;
             in.actionsLocked = true;
         },
         false, false, false, false, false},
        {"revoked or no token, session shown", [](AccountPageInputs &in) { in.canSync = false; }, false, true, true,
         false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh baseline for every row, so one row's edit cannot leak into the next.
        AccountPageInputs in = signedIn();
        c.edit(in);
        const AccountPageState s = AccountPageLogic::present(in);
        EXPECT_EQ(s.showCancelSignIn, c.cancel);
        EXPECT_EQ(s.signInEnabled, c.signIn);
        EXPECT_EQ(s.signOutEnabled, c.signIn);
        EXPECT_EQ(s.backupSwitchEnabled, c.backupSwitch);
        EXPECT_EQ(s.syncNowEnabled, c.syncNow);
        EXPECT_EQ(s.preferenceButtonsEnabled, c.preferences);
    }
}

TEST(AccountPageLogic, IssuesGroupAppearsWithItsCount)
{
    AccountPageInputs in = signedIn();
    // issuesTitle is optional. With no issues it must be absent rather than read "0 backup items",
    // because its presence is what makes the group appear.
    EXPECT_FALSE(AccountPageLogic::present(in).issuesTitle);
    in.backupIssues = {u"The cloud copy differs. Review preferences below before replacing either copy."_s,
                       u"Second"_s};
    const AccountPageState s = AccountPageLogic::present(in);
    EXPECT_EQ(s.issuesTitle, u"2 backup items need attention"_s);
    EXPECT_EQ(s.issues, in.backupIssues);
    // One issue is left, which has to switch both the noun and the verb to the singular.
    in.backupIssues.removeLast();
    EXPECT_EQ(AccountPageLogic::present(in).issuesTitle, u"1 backup item needs attention"_s);
}

TEST(AccountPageLogic, ReviewedPreferencesReadLineByLineInTheAccountsOrder)
{
    SyncPreferences empty;
    empty.defaultStyle = WritingStyle::concise;
    // A fraction is cut, not rounded: 2.9 must read as 2 seconds.
    empty.silenceTimeoutSeconds = 2.9;
    // The style line and the language line are there even when nothing is set, so an empty list of
    // hints still yields its label. Empty dictionary, snippets and app styles add no lines.
    EXPECT_EQ(AccountPageLogic::reviewLines(empty),
              (QStringList{u"Style: Concise \u00B7 Silence: 2 seconds"_s, u"Language hints: "_s}));

    SyncPreferences full;
    full.defaultStyle = WritingStyle::casual;
    full.silenceTimeoutSeconds = 12;
    full.languageHints = {u"en"_s, u"de"_s};
    // The markup must come back unescaped, so a view that shows these lines has to treat them as
    // plain text.
    full.dictionary = {{QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s}, {QUuid::createUuid(), u"a"_s, u"<b>b</b>"_s}};
    // A line break inside a snippet stays within its one entry; reviewLines does not split it into
    // two.
    full.snippets = {{QUuid::createUuid(), u"sig"_s, u"Best,\nAda"_s}};
    full.appStyles = {{u"org.gnome.Evolution"_s, WritingStyle::formal}};
    // The expected order is style and silence, hints, dictionary, snippets, then app styles, with
    // entries inside a group in the order they were stored.
    EXPECT_EQ(AccountPageLogic::reviewLines(full),
              (QStringList{u"Style: Casual \u00B7 Silence: 12 seconds"_s, u"Language hints: en, de"_s,
                           u"kwen mar \u2192 Quenmar"_s, u"a \u2192 <b>b</b>"_s, u"sig: Best,\nAda"_s,
                           u"org.gnome.Evolution: Formal"_s}));
}

// Returns null when no child has that name or when it is not a T, so EXPECT_FALSE on the result
// checks for absence. Tests look a widget up again after the page may have rendered instead of
// keeping a pointer, which leaves the page free to rebuild its children.
template<class T = QWidget>
T *named(QWidget &view, const QString &name)
{
    return view.findChild<T *>(name);
}

TEST(AccountSettingsView, SignedOutOffersOnlySignInAndSignedInShowsTheAccountAsPlainText)
{
    // The rig skips its own sign-in here, so the page is first built for a signed-out account.
    AccountPagesRig r(false);
    AccountSettingsView page(r.model(), *r.account);
    EXPECT_TRUE(named(page, u"account.signin"_s));
    EXPECT_FALSE(named(page, u"account.cancel-signin"_s));
    EXPECT_FALSE(named(page, u"account.signout"_s));
    EXPECT_FALSE(page.findChild<AccountLibraryView *>());
    EXPECT_TRUE(shows(page, AccountPageLogic::signedOutText));

    // Holds markup and a right-to-left override character. Both must reach the label untouched,
    // and the plain text format keeps Qt from reading the tags as rich text, which QLabel's
    // automatic detection could do.
    const QString name = u"<b>Ada</b> \u202Eevil"_s;
    signInAs(*r.account, name, u"ada@example.com"_s);
    // The account changed after the page was built. Rendering by hand makes the new state visible
    // at once, without waiting on the event loop.
    page.renderNow();
    EXPECT_FALSE(named(page, u"account.signin"_s));
    auto *shownName = named<QLabel>(page, u"account.name"_s);
    ASSERT_TRUE(shownName);
    EXPECT_EQ(shownName->text(), name);
    EXPECT_EQ(shownName->textFormat(), Qt::PlainText);
    EXPECT_EQ(named<QLabel>(page, u"account.email"_s)->text(), u"ada@example.com"_s);
    EXPECT_TRUE(page.findChild<AccountLibraryView *>());
    EXPECT_TRUE(named<QPushButton>(page, u"account.signout"_s)->isEnabled());
    EXPECT_FALSE(named<QPushButton>(page, u"account.sync-now"_s)->isEnabled()) << "backup is off";

    // A request in flight: the progress line, and every account button but the switch's rules locked.
    r.account->setBusy(true);
    page.renderNow();
    EXPECT_TRUE(shows(page, AccountPageLogic::busyText));
    for (const QString &button : {u"account.review-preferences"_s, u"account.download-preferences"_s,
                                  u"account.upload-preferences"_s, u"account.signout"_s})
        EXPECT_FALSE(named<QPushButton>(page, button)->isEnabled()) << button.toStdString();
    EXPECT_FALSE(named<QCheckBox>(page, u"account.automatic-backup"_s)->isEnabled());
    // The rig's destructor waits until the account is no longer busy. Left set, this flag would
    // hold the test up for the full ten seconds of that wait.
    r.account->setBusy(false);
}

TEST(AccountSettingsView, TheBackupSwitchShowsOnlyWhatTheBackupStored)
{
    AccountPagesRig r;
    AccountSettingsView page(r.model(), *r.account);
    auto *toggle = named<QCheckBox>(page, u"account.automatic-backup"_s);
    ASSERT_TRUE(toggle);
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    // A QCheckBox flips itself when clicked. Finding it still unchecked shows that the page puts
    // it back to the stored value until the asynchronous write has finished.
    EXPECT_FALSE(named<QCheckBox>(page, u"account.automatic-backup"_s)->isChecked()) << "not stored yet";
    // Two waits, because the change arrives in two steps: first the backup takes the new value,
    // then the page renders it. Reading the box after the first wait alone could still find the
    // old state.
    ASSERT_TRUE(eventually([&] { return r.model().backup().enabled(); }));
    ASSERT_TRUE(eventually([&] { return page.shown().backupOn; }));
    EXPECT_TRUE(named<QCheckBox>(page, u"account.automatic-backup"_s)->isChecked());
    EXPECT_TRUE(eventually([&] { return named<QPushButton>(page, u"account.sync-now"_s)->isEnabled(); }));

    // "Sync now" while an update waits to install stops the backup and leaves it waiting.
    r.model().setUpdateInstallationPending(true);
    // Calls the logic directly, so the check holds whether or not the button would accept a click
    // while the update waits.
    page.logic().syncNow();
    EXPECT_EQ(r.model().backup().status(), u"Backup is waiting. Your local copies are safe."_s);
    EXPECT_FALSE(r.model().backup().uploading());
    // Has to be cleared before the next click: a pending update locks the backup switch, and
    // clicking a disabled button does nothing.
    r.model().setUpdateInstallationPending(false);

    named<QCheckBox>(page, u"account.automatic-backup"_s)->click();
    // Waits for the stored value and the rendered one together, since the status label read next
    // comes from the page.
    ASSERT_TRUE(eventually([&] { return !r.model().backup().enabled() && !page.shown().backupOn; }));
    EXPECT_EQ(named<QLabel>(page, u"account.backup-status"_s)->text(),
              u"Automatic backup paused. Existing cloud copies are kept."_s);

    // An assistive tool toggles the switch without a click: the backup turns on all the same.
    QAccessibleInterface *seen = QAccessible::queryAccessibleInterface(named<QCheckBox>(page, u"account.automatic-backup"_s));
    // Both pointers can be null, and the next line uses them, so the test has to stop here if
    // either is missing.
    ASSERT_TRUE(seen && seen->actionInterface());
    // The toggle action ends in QAbstractButton::toggle(), which emits toggled but not clicked. A
    // page that listened to clicked alone would miss this route.
    seen->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_FALSE(named<QCheckBox>(page, u"account.automatic-backup"_s)->isChecked()) << "not stored yet";
    ASSERT_TRUE(eventually([&] { return r.model().backup().enabled() && page.shown().backupOn; }));
    EXPECT_TRUE(named<QCheckBox>(page, u"account.automatic-backup"_s)->isChecked());
}

TEST(AccountSettingsView, BeforeTheStoreOpensTheSwitchDoesNothing)
{
    auto client = std::make_shared<MemoryAccountClient>();
    auto account = memoryAccount(client);
    // Built by hand instead of through AccountPagesRig, whose constructor loads the profile.
    // Without that load the model has no store, which the assertion below confirms.
    ModelRig rig{[&](Services &s) { s.account = account; }};
    signInAs(*account, u"Ada"_s, u"ada@example.com"_s);
    ASSERT_FALSE(rig.model->store());
    AccountPageLogic logic(*rig.model, *account);
    // Asks for the opposite of whatever is set now, so the call is a real change whatever the
    // default may be.
    const bool stored = rig.model->backup().enabled();
    logic.setBackup(!stored);
    // Gives queued work a chance to run, so a change that was merely postponed would show up as
    // well.
    QCoreApplication::processEvents();
    EXPECT_EQ(rig.model->backup().enabled(), stored);
}

TEST(AccountSettingsView, SavingSettingsReviewsTheAccountsCopyFirstAndReplacesItOnTheSecondTap)
{
    AccountPagesRig r;
    SyncPreferences theirs;
    theirs.dictionary = {{QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s}};
    theirs.silenceTimeoutSeconds = 2;
    // Puts the account's copy at revision 4, the number the later save has to send back.
    r.client->preferencesDocument = {4, theirs};
    AccountSettingsView page(r.model(), *r.account);
    page.resize(720, 900);

    named<QPushButton>(page, u"account.upload-preferences"_s)->click();
    // The request ending is not enough: the page must also have rendered the review, because the
    // widgets are inspected next.
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && page.shown().reviewLines; }));
    EXPECT_TRUE(r.client->preferenceSaves.isEmpty()) << "nothing replaced unseen";
    EXPECT_EQ(r.account->message(),
              u"Saved account settings already exist. Review them below, then choose Save settings to account again "
              u"to replace them with this computer\u2019s shared settings."_s);
    auto *group = page.findChild<QToolButton *>();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->text(), u"Saved account settings"_s);
    // The page itself is not shown in this test, so isVisible() would be false for any child.
    // isVisibleTo asks whether the group would be visible if the page were.
    EXPECT_FALSE(named(page, u"account.saved-settings"_s)->isVisibleTo(&page)) << "collapsed at first";
    // shows() reads label texts without regard to visibility, so the line is found although its
    // group is collapsed.
    EXPECT_TRUE(shows(page, u"kwen mar \u2192 Quenmar"_s));

    // The review now exists, so the same button saves. Revision 4 matches what the account holds,
    // so the memory client accepts the save and moves on to revision 5.
    named<QPushButton>(page, u"account.upload-preferences"_s)->click();
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && !r.client->preferenceSaves.isEmpty(); }));
    EXPECT_EQ(r.client->preferenceSaves, QList<qint64>{4}) << "the save carries the revision reviewed";
    EXPECT_EQ(r.account->message(), u"Settings saved to your account."_s);
    // The account's dictionary entry and timeout are gone: its copy now equals the shared part of
    // this computer's settings.
    EXPECT_EQ(r.client->preferencesDocument.value, SyncPreferences::fromSettings(r.model().settings()));
}

TEST(AccountSettingsView, AnEditAfterTheTapRefusesTheSaveAndKeepsTheEdit)
{
    AccountPagesRig r; // the account holds no preferences yet: the first save goes at revision 0
    AccountSettingsView page(r.model(), *r.account);
    // Runs inside the account read that follows the tap, which places the edit between the tap and
    // the save. The client clears the hook before calling it, so the edit is made once.
    r.client->duringPreferenceRead = [&] {
        NativeSettings edited = r.model().settings();
        edited.dictionary.append(PhraseCorrection{QUuid::createUuid(), u"ada"_s, u"Ada"_s});
        r.model().setSettings(edited);
    };
    named<QPushButton>(page, u"account.upload-preferences"_s)->click();
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && r.account->error(); }));
    EXPECT_EQ(r.account->error(), u"Your settings changed. Review them before saving to your account."_s);
    // The save is refused on this side: the client records even the saves it rejects, and it has
    // seen none.
    EXPECT_TRUE(r.client->preferenceSaves.isEmpty());
    EXPECT_EQ(r.model().settings().dictionary.last().written, u"Ada"_s);
    page.renderNow();
    auto *error = named<QLabel>(page, u"account.error"_s);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), *r.account->error());
}

TEST(AccountSettingsView, UsingAccountSettingsReplacesOnlyTheSharedOnes)
{
    AccountPagesRig r;
    SyncPreferences theirs;
    theirs.defaultStyle = WritingStyle::formal;
    theirs.languageHints = {u"fr"_s};
    theirs.silenceTimeoutSeconds = 5; // no choice of this app
    r.client->preferencesDocument = {2, theirs};
    // Kept as the reference for both halves of the test: the refused download must leave exactly
    // this, and the accepted one must build on it.
    const NativeSettings before = r.model().settings();
    AccountSettingsView page(r.model(), *r.account);
    named<QPushButton>(page, u"account.download-preferences"_s)->click();
    // The unsupported timeout refuses the document as a whole. The style and the language hint
    // that came with it are not applied on their own.
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && r.account->error(); }));
    EXPECT_EQ(r.account->error(),
              u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept."_s);
    EXPECT_EQ(r.model().settings(), before);
    // Reads the settings back from the store as well, so a refused document that reached the disk
    // but not the model would be caught.
    EXPECT_EQ(runUntilDone(r.model().store()->snapshot()).settings, before);

    theirs.silenceTimeoutSeconds = 8;
    // The client holds its own copy of the preferences, so the new timeout must be assigned to it
    // again. Nothing else differs from the refused document, which pins the refusal on the 5
    // seconds.
    r.client->preferencesDocument = {2, theirs};
    // Brings the buttons up to date with the finished request first, since a click on a button
    // still shown as disabled would be lost.
    page.renderNow();
    named<QPushButton>(page, u"account.download-preferences"_s)->click();
    ASSERT_TRUE(eventually([&] { return !r.account->busy() && r.account->message(); }));
    EXPECT_EQ(r.account->message(), u"Account settings applied."_s);
    EXPECT_EQ(r.model().settings(), theirs.applying(before));
    // The line above takes its expectation from applying() itself. This one checks separately that
    // a setting outside the shared ones stayed as it was.
    EXPECT_EQ(r.model().settings().speechProvider, before.speechProvider);
    ASSERT_TRUE(eventually([&] { return page.shown().reviewLines.has_value(); }));
}

TEST(AccountSettingsView, PreferenceButtonsStandInARowWhenTheyFitElseInAColumn)
{
    AccountPagesRig r;
    AccountSettingsView page(r.model(), *r.account);
    QWidget *buttons = named(page, u"account.preference-buttons"_s);
    ASSERT_TRUE(buttons);
    auto *fit = dynamic_cast<WorkspaceFitLayout *>(buttons->layout());
    ASSERT_TRUE(fit);
    EXPECT_TRUE(fit->fits(900));
    EXPECT_FALSE(fit->fits(300));
    // Geometry is assigned when the page is shown and its events have run; before that the y
    // positions say nothing about the layout.
    page.resize(360, 1200);
    page.show();
    QCoreApplication::processEvents();
    auto *review = named<QPushButton>(page, u"account.review-preferences"_s);
    auto *download = named<QPushButton>(page, u"account.download-preferences"_s);
    auto *upload = named<QPushButton>(page, u"account.upload-preferences"_s);
    // Strictly growing y positions mean a column. Side by side, the buttons would not each start
    // lower than the one before.
    EXPECT_LT(review->y(), download->y());
    EXPECT_LT(download->y(), upload->y());
}

} // namespace
