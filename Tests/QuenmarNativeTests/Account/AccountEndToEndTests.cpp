// The account page, its notes library and the meeting upload card as a user drives them: the
// real model over a real profile, the real account controller over HTTP to the loopback account
// service, browser sign-in through the desktop (the stand-in browser, xdg-open and the real
// program handing the callback back), the token in gnome-keyring, and the pages on an X server,
// pressed with the mouse. Another device's writes go through a second client of its own.

#include "../KeyringTesting.h"
#include "../NativeFakes.h"
#include "../TestDesktop.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/Views/AccountLibraryView.h"
#include "QuenmarNative/Shared/AccountMeetingUploadView.h"
#include "QuenmarNative/Account/Views/AccountSettingsView.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncNoteContent.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/RecordFixtures.h"
#include "TestSupport/RunUntilDone.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quenmar::testing {
// Set by the test program's main before the tests run. An empty optional means the desktop
// started; a value is the reason it did not, and SetUp skips the test with that text.
extern std::optional<QString> g_desktopUnavailable;
}

namespace {

// Polls on the calling thread, so the page, the model and the network replies keep running while a
// test waits. `done` is asked first: a condition that already holds returns at once, with no
// events processed. `meanwhile` runs before each round of events and serves to push a hand-driven
// clock forward. False means the limit passed.
bool until(const std::function<bool()> &done, std::chrono::milliseconds limit = 15s,
           const std::function<void()> &meanwhile = {})
{
    QDeadlineTimer deadline(limit);
    while (!done()) {
        // Looked at only after `done` has said no, so a condition met during the last round of
        // events still counts as met.
        if (deadline.hasExpired())
            return false;
        if (meanwhile)
            meanwhile();
        // Replies, timers and repaints are delivered here; without this call nothing a test waits
        // for could change. The 20 ms bound brings control back to `done` and the deadline even
        // when events keep coming.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// What the accessibility tree names a button: its accessible name, else its text.
QString nameOf(const QAbstractButton *button)
{
    return button->accessibleName().isEmpty() ? button->text() : button->accessibleName();
}

// The first visible button of that name, or null. The template argument narrows the search by
// type: asked for a QCheckBox, it passes over a push button with the same name. Hidden buttons are
// passed over too.
template<class Button = QAbstractButton>
Button *button(const QWidget &root, const QString &name)
{
    for (Button *b : root.findChildren<Button *>())
        if (nameOf(b) == name && b->isVisible())
            return b;
    return nullptr;
}

// Matches the whole text of one label, so a sentence with anything before or after it does not
// count. A label scrolled out of view still counts as visible to Qt; a hidden one, or one inside a
// hidden parent, does not.
bool shows(const QWidget &root, const QString &text)
{
    for (const QLabel *label : root.findChildren<QLabel *>())
        if (label->isVisible() && label->text() == text)
            return true;
    return false;
}

// For labels whose ending varies from run to run, such as "Cloud expiry: " followed by a date.
bool showsStarting(const QWidget &root, const QString &start)
{
    for (const QLabel *label : root.findChildren<QLabel *>())
        if (label->isVisible() && label->text().startsWith(start))
            return true;
    return false;
}

// A press as the user gives it, once the button is there and may be pressed.
[[nodiscard]] bool tap(const QWidget &root, const QString &name)
{
    QAbstractButton *b = nullptr;
    // The button is looked up afresh on each round, so one that the page replaces during the wait
    // is never pressed through an old pointer. A disabled button is waited for in the same way as
    // a missing one.
    if (!until([&] { return (b = button(root, name)) && b->isEnabled(); }))
        return false;
    // A check box takes the press on its box and label, not on the width its row gives it.
    const QPoint at = qobject_cast<QCheckBox *>(b) ? QPoint(8, b->height() / 2) : b->rect().center();
    // True means only that the press was delivered. What it sets off may still be running, so
    // callers wait for its effect separately.
    QTest::mouseClick(b, Qt::LeftButton, {}, at);
    return true;
}

// The library's row of that note, found by its accessible name, as a list item.
QModelIndex noteRow(const QWidget &root, const QString &title)
{
    // Gives an invalid index when the library is not built, is hidden or has no such row, so
    // callers can poll it. With two notes of the same title the first row wins.
    const auto *library = root.findChild<AccountLibraryView *>();
    if (!library || !library->rows()->isVisible())
        return {};
    const QAbstractItemModel *rows = library->rows()->model();
    for (int i = 0; i < rows->rowCount(); ++i)
        if (rows->index(i, 0).data(Qt::AccessibleTextRole).toString() == title)
            return rows->index(i, 0);
    return {};
}

// Three waits or checks in a row: the note is listed, the list takes input, and the note is still
// listed. As with a button press, true says the click was sent, not that the note has loaded.
[[nodiscard]] bool openNote(const QWidget &root, const QString &title)
{
    QModelIndex index;
    if (!until([&] { return (index = noteRow(root, title)).isValid(); }))
        return false;
    QListView *list = root.findChild<AccountLibraryView *>()->rows();
    // The rows are disabled while a sync the last change started is under way.
    if (!until([&] { return list->isEnabled(); }))
        return false;
    // Found again because the rows may have changed while the list was disabled, which would leave
    // the earlier index pointing at another note or at nothing.
    index = noteRow(root, title);
    if (!index.isValid())
        return false;
    // visualRect is in the viewport's coordinates, so the click goes to the viewport and not to
    // the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    return true;
}

// Compares the box's main text, not its window title. Boxes that are closed but not yet destroyed
// are left out by the visibility check.
QMessageBox *openConfirmation(const QString &title)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible() && box->text() == title)
            return box;
    return nullptr;
}

// The confirmation's own button, pressed; the box must carry exactly that title.
[[nodiscard]] bool confirm(const QString &title, const QString &action, const QString &picture = {});

// Pictures are taken only when QUENMAR_SCREENSHOT_DIR is set; otherwise this does nothing. A
// picture that cannot be saved marks the test as failed but lets it run on.
void shoot(QWidget &widget, const QString &name)
{
    const QString folder = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    // Lets pending layout and label changes settle, so that the picture shows the state the test
    // has just waited for.
    QCoreApplication::processEvents();
    if (!widget.grab().save(folder + u'/' + name + u".png"_s))
        ADD_FAILURE() << "could not save " << name.toStdString();
}

bool confirm(const QString &title, const QString &action, const QString &picture)
{
    QMessageBox *box = nullptr;
    // The box may open some time after the press that asks for it, so it is waited for, then
    // waited for again until its window is on screen. The picture, if one is named, is taken
    // before the action closes the box.
    if (!until([&] { return (box = openConfirmation(title)) != nullptr; }))
        return false;
    if (!QTest::qWaitForWindowExposed(box))
        return false;
    if (!picture.isEmpty())
        shoot(*box, picture);
    return tap(*box, action);
}

// Chooses an entry of a tool button's menu as a user does: the click opens the menu, whose
// own event loop runs until the entry is clicked.
[[nodiscard]] bool chooseFromMenu(const QWidget &root, const QString &name, const QString &entry)
{
    // Unlike a plain press this does not wait: the tool button must already be visible and enabled
    // and must have its menu, or the choice fails at once.
    auto *tool = button<QToolButton>(root, name);
    if (!tool || !tool->isEnabled() || !tool->menu())
        return false;
    bool chosen = false;
    // The click that opens the menu does not return until the menu closes, so the entry has to be
    // clicked from inside the menu's own loop. A timer started before that click does it.
    auto *poll = new QTimer(tool);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, tool, [&chosen, entry, poll] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        for (QAction *a : menu->actions())
            if (a->text() == entry) {
                // Stopped before the click, because the click can run further events and a second
                // timeout must not press the entry again.
                poll->stop();
                chosen = true;
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                return;
            }
    });
    poll->start();
    QTest::mouseClick(tool, Qt::LeftButton, {}, tool->rect().center());
    // The popup gets up to 5 seconds to go away. The result is not needed here, since `chosen`
    // already tells whether the entry was found.
    until([&] { return chosen && !QApplication::activePopupWidget(); }, 5s);
    // The timer's slot writes to a local variable and its parent button outlives this call, so it
    // has to go before the function returns.
    delete poll;
    return chosen;
}

// The form in which the service keys its notes and in which note ids appear in the write log.
QString lower(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLower();
}

// Starts from the shared fixture and gives it a fresh id, so two calls make two separate notes
// even with the same title. The fixture's formatting is dropped because the text it came with is
// replaced.
SavedTranscript dictation(const QString &title, const QString &text)
{
    SavedTranscript record = RecordFixtures::dictationTranscript();
    record.id = QUuid::createUuid();
    record.title = title;
    record.text = text;
    record.formatting.reset();
    record.pinned = false;
    record.pinPending = false;
    return record;
}

// googletest builds a new fixture for each test, so the keyring, desktop folder, service, profile
// and model start empty every time. Only the X server and the session bus are shared by the whole
// run.
class AccountEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here, like a failed assertion below, leaves SetUp early: the test body does not
        // run, but TearDown still does.
        if (g_desktopUnavailable)
            GTEST_SKIP() << g_desktopUnavailable->toStdString();
        for (const char *program : {"gnome-keyring-daemon", "xdg-open", "xdg-mime"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        // With a proxy set in the environment, requests meant for the loopback service could be
        // sent elsewhere. The variables are removed for the whole process and are not put back.
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        ASSERT_TRUE(m_folder.isValid());
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(u"keyring"_s),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        m_desktop = std::make_unique<TestDesktop>(m_folder.filePath(u"desktop"_s));
        ASSERT_TRUE(m_desktop->installBrowser());
        ASSERT_TRUE(m_service.listen());
        m_user = m_service.addAccount(u"grace.hopper@example.com"_s, QString(12, u'p'), u"Grace Hopper"_s);
        // Read only once the service listens, and before the controller is built, because the
        // keyring entry is named after this origin.
        m_origin = SyncOrigin(m_service.origin());

        m_account = controller();
        // The model is given the same controller that the tests hand to the pages, so a sign-in on
        // a page is also the one that backup uses.
        m_rig = std::make_unique<ModelRig>([this](Services &s) { s.account = m_account; });
        m_rig->load();
        ASSERT_TRUE(model().store());
        // A fresh profile backs up on its own; these runs start with the switch off.
        runUntilDone(model().backup().setEnabled(false, model().store(), m_account.get()));
        // A client with its own transport and token, so its writes reach the service without this
        // computer's controller taking part. That is how the tests make a change this computer has
        // not seen.
        m_phone = std::make_shared<SyncClient>(m_origin, std::make_shared<URLSessionSyncTransport>(),
                                               SyncClient::Client::mobile, m_user.id);
        m_phoneToken = m_service.issueToken(m_user.id);
    }

    void TearDown() override
    {
        // There is no model when SetUp skipped or failed early, and then there is nothing to wind
        // down.
        if (!m_rig)
            return;
        // The order matters: backup stops first so that it starts nothing new, then the controller
        // gets up to 10 seconds to finish, and only then is the model destroyed.
        model().backup().stop();
        until([this] { return !m_account->busy(); }, 10s);
        m_rig.reset();
    }

    AppModel &model() { return *m_rig->model; }
    QString profile() const { return m_folder.filePath(u"profile"_s); }

    std::shared_ptr<KeychainCredentialStore> keyring() const
    {
        // Each call makes a new store object over the same keyring entry. A token saved through
        // one is found through another, which lets a test check the keyring itself and not a value
        // held in memory.
        return std::make_shared<KeychainCredentialStore>(CredentialProvider::account(m_origin.absoluteString()),
                                                         profile(), profile());
    }

    // The factories keep a pointer to the fixture, so the controller must not be used after the
    // fixture is gone.
    std::shared_ptr<AccountController> controller()
    {
        AccountController::Dependencies d;
        // The origin passed in is ignored; the entry always belongs to this fixture's service.
        d.credentialFactory = [this](const SyncOrigin &) { return keyring(); };
        d.clientFactory = [](const SyncOrigin &origin) {
            return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                                SyncClient::Client::desktop, std::nullopt);
        };
        // One opener serves both the launch of the browser and the desktop registration, so the
        // two work on the same profile.
        const auto opener = m_desktop->opener(profile());
        d.browser = std::make_shared<SystemBrowserAuthentication>(
            opener, SystemBrowserAuthentication::desktopFactory(
                        opener, {QStringLiteral(QUENMAR_PROGRAM), m_desktop->data() + u"/applications"_s,
                                 m_desktop->runtime()}));
        return std::make_shared<AccountController>(m_service.origin(), std::move(d));
    }

    // Signed in by an earlier run: the program's quiet restore finds the token in the keyring.
    void signedInBefore()
    {
        keyring()->save(m_service.issueToken(m_user.id));
        runUntilDone(m_account->restore(true), 10s);
        // A failed assertion in a helper leaves only the helper, so callers look at
        // HasFatalFailure() before going on. The same holds for showing a page.
        ASSERT_TRUE(m_account->session());
    }

    // The page in a window of its own on the X server.
    void showPage(QWidget &page, QSize size)
    {
        page.resize(size);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    }

    void keepLocally(const SavedTranscript &record)
    {
        // Written straight to the store, past the model, so the model is then handed the store's
        // snapshot. Without the second step the pages would still work from the old history.
        runUntilDone(model().store()->append(record, true));
        model().applyStoreSnapshot(runUntilDone(model().store()->snapshot()), false);
    }

    std::optional<SavedTranscript> inHistory(const QUuid &id)
    {
        // Looks at the model's history, not the store's, and returns a copy that stays valid when
        // the history changes.
        for (const SavedTranscript &t : model().historyState().history)
            if (t.id == id)
                return t;
        return std::nullopt;
    }

    // Another device of the same account writes a note.
    qint64 phoneSaves(const SavedTranscript &record, qint64 expected)
    {
        // `expected` is the revision the phone believes the account holds: 0 for a note it does
        // not hold yet. The result is the new revision, so a first save with 0 gives 1 and a save
        // over revision 2 gives 3.
        return runUntilDone(m_phone->saveNote(record.id, SyncNoteContent::fromTranscript(record), expected,
                                              m_phoneToken, {}),
                            10s)
            .revision;
    }

    const TestAccountService::StoredNote *onService(const QUuid &id)
    {
        // The pointer leads into the service's own library and may not survive the next write, so
        // tests ask again each time. Null means the account has no such note, which is also how a
        // deletion is seen.
        const auto &notes = m_service.library(m_user.id).notes;
        const auto found = notes.find(lower(id));
        return found == notes.end() ? nullptr : &*found;
    }

    // The service's write log from `from` on, as route, account and expected revision.
    QStringList writesSince(qsizetype from) const
    {
        // `from` is the log's size taken before the step under test. A save over revision 1 reads
        // "notes/<id> grace 1"; a write for another account would show that account's id and fail
        // the comparison.
        QStringList lines;
        for (qsizetype i = from; i < m_service.writes().size(); ++i) {
            const TestAccountService::Write &w = m_service.writes().at(i);
            lines.append(QString::fromLatin1(w.route) + u' ' + (w.account == m_user.id ? u"grace"_s : w.account.toString())
                         + u' ' + QString::number(w.expectedRevision));
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the clients and the controller go before the
    // service, desktop and keyring they use, and the folder that holds the files goes last.
    QTemporaryDir m_folder;
    std::unique_ptr<PrivateKeyring> m_keyring;
    std::unique_ptr<TestDesktop> m_desktop;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    SyncOrigin m_origin{u"http://127.0.0.1"_s};
    std::shared_ptr<AccountController> m_account;
    std::unique_ptr<ModelRig> m_rig;
    std::shared_ptr<SyncClient> m_phone;
    QString m_phoneToken;
};

// Sign-in through the browser, the backup switch, and the shared preferences both ways: a save
// over settings the account already holds replaces them only on the second press, and "Use
// account settings" replaces the shared preferences and nothing else.
TEST_F(AccountEndToEnd, SignsInSwitchesBackupOnAndMovesTheSharedPreferencesBothWays)
{
    // In the history before sign-in, so the backup has something to send once it is switched on.
    const SavedTranscript kept = dictation(u"Launch checklist"_s, u"Ship the export first."_s);
    keepLocally(kept);

    AccountSettingsView page(model(), *m_account);
    showPage(page, {760, 1000});
    if (HasFatalFailure())
        return;
    shoot(page, u"account-end-to-end-signed-out"_s);

    // The browser gets no input from the test, so the account its sign-in page answers for has to
    // be set before the press.
    m_service.setSignInPage(m_user.id);
    ASSERT_TRUE(tap(page, u"Sign in with browser"_s));
    // A longer limit than elsewhere, because the way back passes through several separate
    // programs. On failure the desktop's log shows how far it got.
    ASSERT_TRUE(until([&] { return m_account->session().has_value(); }, 60s))
        << m_account->error().value_or(QString()).toStdString() << "\n" << m_desktop->log().toStdString();
    EXPECT_EQ(m_account->session()->user.id, m_user.id);
    EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/auth/desktop/exchange"), 1) << "the browser's code, exchanged";
    // Waited for separately: the browser writes its log in its own time, and the session can exist
    // before that line does.
    EXPECT_TRUE(until([&] { return m_desktop->log().contains(u"page answers 302"_s); }, 20s)) << m_desktop->log().toStdString();
    EXPECT_TRUE(until([&] { return shows(page, u"Grace Hopper"_s) && shows(page, u"grace.hopper@example.com"_s); }));
    EXPECT_TRUE(shows(page, u"Signed in. Retained history and preferences back up automatically; private recordings "
                            u"stay on this computer."_s));
    EXPECT_TRUE(keyring()->read()) << "the session's token is in the keyring";

    // The switch: off as the run began, on after the press, and the retained dictation goes up.
    auto *backup = button<QCheckBox>(page, u"Sync saved work automatically"_s);
    ASSERT_TRUE(backup);
    EXPECT_FALSE(backup->isChecked());
    // Taken before the press, so a write made at any moment after the switch goes on is counted.
    const qsizetype beforeBackup = m_service.writes().size();
    ASSERT_TRUE(tap(page, u"Sync saved work automatically"_s));
    ASSERT_TRUE(until([&] { return model().backup().enabled(); }))
        << model().backup().issues().join(u"; "_s).toStdString();
    EXPECT_TRUE(until([&] {
        auto *shown = button<QCheckBox>(page, u"Sync saved work automatically"_s);
        return shown && shown->isChecked();
    }));
    // The pass waits out its debounce on the model's clock.
    ASSERT_TRUE(until([&] { return onService(kept.id) != nullptr; }, 30s, [&] { m_rig->clock.advance(5s); }))
        << model().backup().status().toStdString();
    // Expected revision 0 marks a note the account did not have. The log is searched for this line
    // and not compared as a whole, since a pass may write more than this one note.
    EXPECT_TRUE(writesSince(beforeBackup).contains(u"notes/"_s + lower(kept.id) + u" grace 0"_s))
        << writesSince(beforeBackup).join(u"; "_s).toStdString();
    // The clock keeps moving here too, because work still waiting on it would otherwise never
    // finish.
    EXPECT_TRUE(until([&] { return !model().backup().uploading() && !m_account->busy(); }, 20s,
                      [&] { m_rig->clock.advance(5s); }));
    shoot(page, u"account-end-to-end-signed-in"_s);
    // Off again, so that no pass runs under the preference steps below.
    ASSERT_TRUE(tap(page, u"Sync saved work automatically"_s));
    ASSERT_TRUE(until([&] { return !model().backup().enabled(); }));
    ASSERT_TRUE(until([&] { return !m_account->busy(); }));

    // This computer's shared settings, and others that never leave it.
    NativeSettings local = model().settings();
    // The dictionary and the writing style differ from what the phone saves below, so each later
    // check can tell whose value it sees. Auto-paste and the locale must come through both
    // directions unchanged.
    local.dictionary = {PhraseCorrection{QUuid::createUuid(), u"grace"_s, u"Grace"_s}};
    local.defaultWritingStyle = WritingStyle::concise;
    local.autoPaste = false;
    local.localeIdentifier = u"en-GB"_s;
    model().setSettings(local);

    // The phone saved settings to the account first.
    SyncPreferences phone;
    phone.dictionary = {SyncPreferences::DictionaryEntry{QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s}};
    phone.defaultStyle = WritingStyle::formal;
    phone.languageHints = {u"de"_s};
    phone.silenceTimeoutSeconds = 4;
    // Read from the service and not taken to be 0, because the backup above may already have saved
    // preferences.
    const qint64 held = m_service.library(m_user.id).preferencesRevision;
    const qint64 phoneRevision = runUntilDone(m_phone->savePreferences(phone, held, m_phoneToken, {}), 10s).revision;
    ASSERT_EQ(phoneRevision, held + 1);

    const qsizetype beforeSave = m_service.writes().size();
    ASSERT_TRUE(tap(page, u"Save settings to account"_s));
    ASSERT_TRUE(until([&] {
        return !m_account->busy()
               && shows(page, u"Saved account settings already exist. Review them below, then choose Save settings to "
                              u"account again to replace them with this computer’s shared settings."_s);
    }));
    EXPECT_TRUE(writesSince(beforeSave).isEmpty()) << "the first press only reads";
    ASSERT_TRUE(tap(page, u"Saved account settings"_s));
    EXPECT_TRUE(until([&] { return shows(page, u"kwen mar \u2192 Quenmar"_s); })) << "the account's version under review";

    ASSERT_TRUE(tap(page, u"Save settings to account"_s));
    ASSERT_TRUE(until([&] { return !m_account->busy() && shows(page, u"Settings saved to your account."_s); }))
        << m_account->error().value_or(QString()).toStdString();
    // Exactly one write over both presses, and it names the phone's revision, the one just
    // reviewed. If `held` were 0, the phone's save would make revision 1, this line would read
    // "preferences grace 1" and the account would end at 2.
    EXPECT_EQ(writesSince(beforeSave), QStringList{u"preferences grace "_s + QString::number(phoneRevision)});
    // A reference, so the revision read from it for the phone's next save is the current one.
    const TestAccountService::Library &library = m_service.library(m_user.id);
    EXPECT_EQ(library.preferencesRevision, phoneRevision + 1);
    EXPECT_EQ(library.preferences.value(u"defaultStyle"_s).toString(), u"concise"_s);
    // One entry and not two: the save replaces the account's dictionary and does not merge the
    // phone's entry into it.
    EXPECT_EQ(library.preferences.value(u"dictionary"_s).toArray().size(), 1);
    EXPECT_EQ(library.preferences.value(u"dictionary"_s).toArray().at(0).toObject().value(u"written"_s).toString(),
              u"Grace"_s);

    // The phone changes them again; "Use account settings" brings them here.
    const qint64 again = runUntilDone(m_phone->savePreferences(phone, library.preferencesRevision, m_phoneToken, {}), 10s)
                             .revision;
    ASSERT_TRUE(tap(page, u"Use account settings"_s));
    // This computer was set to concise, so a formal style can only have come from the account.
    ASSERT_TRUE(until([&] { return !m_account->busy() && model().settings().defaultWritingStyle == WritingStyle::formal; }))
        << m_account->error().value_or(QString()).toStdString();
    const NativeSettings now = model().settings();
    // The download replaces the dictionary as well; this computer's own entry is gone.
    ASSERT_EQ(now.dictionary.size(), 1);
    EXPECT_EQ(now.dictionary.at(0).spoken, u"kwen mar"_s);
    EXPECT_EQ(now.dictionary.at(0).written, u"Quenmar"_s);
    // The phone's languageHints and silenceTimeoutSeconds arrive under other names here:
    // cloudLanguageHints and silenceSeconds.
    EXPECT_EQ(now.cloudLanguageHints, QList<QString>{u"de"_s});
    EXPECT_EQ(now.silenceSeconds, 4);
    EXPECT_FALSE(now.autoPaste) << "not a shared preference";
    EXPECT_EQ(now.localeIdentifier, u"en-GB"_s) << "not a shared preference";
    EXPECT_EQ(now.speechProvider, local.speechProvider);
    EXPECT_EQ(now.saveHistory, local.saveHistory);
    EXPECT_EQ(runUntilDone(model().store()->snapshot()).settings, now) << "the store holds what the model shows";
    EXPECT_EQ(m_service.library(m_user.id).preferencesRevision, again) << "a download writes nothing";
}

// The notes library against the service: browse, review and restore a note from another device;
// a note changed on both sides resolved each way; a 30-day expiry and the cloud copy's deletion.
TEST_F(AccountEndToEnd, RestoresResolvesBothWaysSetsAnExpiryAndDeletesACloudCopy)
{
    signedInBefore();
    if (HasFatalFailure())
        return;
    // This note exists only on the account. The next one is kept on both sides under the same id
    // but with different text, which makes the conflict.
    const SavedTranscript standup = dictation(u"Standup notes"_s, u"Blocked on the build farm."_s);
    phoneSaves(standup, 0);
    SavedTranscript ours = dictation(u"Roadmap review"_s, u"We agreed to ship the export first."_s);
    keepLocally(ours);
    SavedTranscript theirs = ours;
    theirs.text = u"We agreed to ship the export first, then the web reader."_s;
    // Saved with 0 although this computer has the note: with backup off it was never sent, so the
    // phone's version becomes revision 1.
    phoneSaves(theirs, 0);

    AccountSettingsView page(model(), *m_account);
    showPage(page, {760, 1900});
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(tap(page, u"Browse saved notes"_s));
    ASSERT_TRUE(until([&] { return noteRow(page, u"Standup notes"_s).isValid() && noteRow(page, u"Roadmap review"_s).isValid(); }));

    // Another device's note, reviewed, then restored to History.
    ASSERT_TRUE(openNote(page, u"Standup notes"_s));
    ASSERT_TRUE(until([&] { return !m_account->busy() && shows(page, u"Account revision 1"_s); }));
    EXPECT_FALSE(shows(page, u"This computer’s version"_s)) << "not on this computer";
    shoot(*page.findChild<AccountLibraryView *>(), u"account-end-to-end-reviewed-note"_s);
    const qsizetype beforeRestore = m_service.writes().size();
    ASSERT_TRUE(tap(page, u"Restore to this computer"_s));
    ASSERT_TRUE(until([&] { return inHistory(standup.id).has_value(); }))
        << m_account->error().value_or(QString()).toStdString();
    EXPECT_EQ(inHistory(standup.id)->text, standup.text);
    EXPECT_TRUE(until([&] { return shows(page, u"Restored to History on this computer. Existing local notes were kept."_s); }));
    EXPECT_TRUE(inHistory(ours.id)) << "the local note is kept";
    EXPECT_TRUE(writesSince(beforeRestore).isEmpty());

    // Changed on both sides: this computer's version replaces the account's.
    ASSERT_TRUE(openNote(page, u"Roadmap review"_s));
    ASSERT_TRUE(until([&] { return !m_account->busy() && shows(page, u"This computer’s version"_s); }));
    ASSERT_TRUE(tap(page, u"Keep this computer’s version"_s));
    ASSERT_TRUE(confirm(u"Replace the account note with this computer’s version?"_s, u"Replace account copy"_s,
                        u"account-end-to-end-conflict-choice"_s));
    ASSERT_TRUE(until([&] { return onService(ours.id) && onService(ours.id)->revision == 2; }))
        << m_account->error().value_or(QString()).toStdString();
    EXPECT_EQ(onService(ours.id)->value.value(u"finalText"_s).toString(), ours.text);
    // Counted from before the restore, so one line proves that the restore wrote nothing and the
    // replacement wrote once, over revision 1.
    EXPECT_EQ(writesSince(beforeRestore), QStringList{u"notes/"_s + lower(ours.id) + u" grace 1"_s});
    EXPECT_EQ(inHistory(ours.id)->text, ours.text);

    // The phone edits it again: now the account's version replaces this computer's.
    theirs.text = u"Ship the web reader first."_s;
    ASSERT_EQ(phoneSaves(theirs, 2), 3);
    ASSERT_TRUE(until([&] { return !m_account->busy(); }));
    ASSERT_TRUE(openNote(page, u"Roadmap review"_s));
    // Revision 3 on the page shows that the note was fetched again and that the choice below is
    // not made against the version seen earlier.
    ASSERT_TRUE(until([&] { return !m_account->busy() && shows(page, u"Account revision 3"_s); }));
    const qsizetype beforeUse = m_service.writes().size();
    ASSERT_TRUE(tap(page, u"Use account version"_s));
    ASSERT_TRUE(confirm(u"Replace this computer’s note with the account version?"_s, u"Replace this computer's copy"_s));
    ASSERT_TRUE(until([&] { return inHistory(ours.id) && inHistory(ours.id)->text == theirs.text; }))
        << m_account->error().value_or(QString()).toStdString();
    // The same number of notes in the store and in the model: the account's version took the place
    // of the local note in both.
    EXPECT_EQ(runUntilDone(model().store()->snapshot()).history.size(), model().historyState().history.size());
    EXPECT_EQ(onService(ours.id)->revision, 3);
    EXPECT_TRUE(writesSince(beforeUse).isEmpty()) << writesSince(beforeUse).join(u"; "_s).toStdString();

    // A 30-day expiry for the restored note, then its cloud copy deleted.
    ASSERT_TRUE(until([&] { return !m_account->busy(); }));
    ASSERT_TRUE(openNote(page, u"Standup notes"_s));
    ASSERT_TRUE(until([&] { return !m_account->busy() && shows(page, u"Account revision 1"_s); }));
    EXPECT_TRUE(shows(page, u"Cloud note kept until you delete it."_s));
    const qsizetype beforeExpiry = m_service.writes().size();
    ASSERT_TRUE(chooseFromMenu(page, u"Cloud retention"_s, u"Expire in 30 days"_s));
    ASSERT_TRUE(confirm(u"Erase this cloud note in 30 days?"_s, u"Update retention"_s));
    ASSERT_TRUE(until([&] { return onService(standup.id)->expiresAt.has_value(); }))
        << m_account->error().value_or(QString()).toStdString();
    const QDateTime expires = QDateTime::fromString(*onService(standup.id)->expiresAt, Qt::ISODateWithMs);
    // daysTo counts changes of date, not full 24-hour spans, so a run close to midnight may come
    // out a day off.
    EXPECT_NEAR(QDateTime::currentDateTimeUtc().daysTo(expires), 30, 1);
    // Setting an expiry is a write like any other and raises the revision from 1 to 2.
    EXPECT_EQ(onService(standup.id)->revision, 2);
    // The page must have taken in revision 2 before the deletion is pressed, since the deletion is
    // sent with the revision the page knows.
    ASSERT_TRUE(until([&] { return !m_account->busy() && showsStarting(page, u"Cloud expiry: "_s); }));
    shoot(*page.findChild<AccountLibraryView *>(), u"account-end-to-end-expiry"_s);

    ASSERT_TRUE(tap(page, u"Permanently delete cloud copy"_s));
    ASSERT_TRUE(confirm(u"Permanently delete the cloud copy?"_s, u"Delete cloud copy"_s));
    ASSERT_TRUE(until([&] { return onService(standup.id) == nullptr; }))
        << m_account->error().value_or(QString()).toStdString();
    // Two writes in this order, each naming the revision left by the one before: retention over 1,
    // erase over 2.
    EXPECT_EQ(writesSince(beforeExpiry), (QStringList{u"notes/"_s + lower(standup.id) + u"/retention grace 1"_s,
                                                      u"notes/"_s + lower(standup.id) + u"/erase grace 2"_s}));
    EXPECT_TRUE(inHistory(standup.id)) << "the restored copy stays on this computer";
    EXPECT_TRUE(until([&] { return !m_account->busy() && !noteRow(page, u"Standup notes"_s).isValid(); }));
}

// The meeting's card: a web copy of the meeting exists, so the first press shows it; after the
// review the next press replaces it with the meeting as it is on disk, never its audio.
TEST_F(AccountEndToEnd, UploadsARetainedMeetingAfterItsWebCopyIsReviewed)
{
    signedInBefore();
    if (HasFatalFailure())
        return;
    SavedTranscript meeting = RecordFixtures::meetingTranscript();
    meeting.pinned = false;
    meeting.pinPending = false;
    for (MeetingSpeaker &speaker : meeting.speakers)
        speaker.participantID.reset();
    meeting.meetingReview.reset();
    keepLocally(meeting);
    SavedTranscript web = meeting;
    // Only the title differs from the local meeting, so the title alone tells which version a
    // label or the service holds.
    web.title = u"Planning (edited on the web)"_s;
    ASSERT_EQ(phoneSaves(web, 0), 1);

    AccountMeetingUploadView card(model(), *m_account, meeting.id);
    // Watching starts before the card is shown, because its check may finish while the window is
    // still coming up.
    QSignalSpy checked(&card, &AccountMeetingUploadView::retainedCheckFinished);
    showPage(card, {540, 720});
    if (HasFatalFailure())
        return;
    // Waiting alone would miss a signal that has already come, so the count is looked at first.
    ASSERT_TRUE(checked.count() || checked.wait(5000));

    const qsizetype before = m_service.writes().size();
    ASSERT_TRUE(tap(card, u"Upload meeting"_s));
    ASSERT_TRUE(until([&] {
        return !m_account->busy() && shows(card, u"A web copy already exists. Review it below before replacing it."_s);
    })) << m_account->error().value_or(QString()).toStdString();
    EXPECT_TRUE(shows(card, u"Web revision 1 · "_s + web.title));
    EXPECT_TRUE(writesSince(before).isEmpty()) << "nothing replaced before the review";
    shoot(card, u"account-end-to-end-upload-card"_s);

    ASSERT_TRUE(tap(card, u"I reviewed this web copy"_s));
    ASSERT_TRUE(until([&] {
        return shows(card, u"Web revision reviewed. Choose Upload meeting to replace it with this local meeting."_s);
    }));
    ASSERT_TRUE(tap(card, u"Upload meeting"_s));
    ASSERT_TRUE(until([&] {
        return !m_account->busy()
               && shows(card, u"Uploaded transcript, speaker names and personal notes to web revision 2. Audio stays on "
                              u"this computer."_s);
    })) << m_account->error().value_or(QString()).toStdString();
    // One write over all three presses: the first upload press and the review sent nothing, and
    // the last replaced revision 1, the one reviewed.
    EXPECT_EQ(writesSince(before), QStringList{u"notes/"_s + lower(meeting.id) + u" grace 1"_s});
    ASSERT_TRUE(onService(meeting.id));
    // The local title is back in place of the one edited on the web, so the meeting on the account
    // is this computer's.
    EXPECT_EQ(onService(meeting.id)->value.value(u"title"_s).toString(), meeting.title);
    EXPECT_EQ(onService(meeting.id)->value.value(u"segments"_s).toArray().size(), meeting.segments.size());
}

} // namespace
