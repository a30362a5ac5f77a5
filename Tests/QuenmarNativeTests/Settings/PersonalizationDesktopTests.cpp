// The Snippets and Style pages in the real workspace window on a private X server, and the
// custom instructions card against the loopback account service: a suggested snippet saved and
// tried in the test panel, an app rule and a website rule chosen through their menus, and
// instructions typed, saved and then refused because another computer saved first.
#include "../HistoryFixture.h"
#include "SettingsDesktopTesting.h"

#include "QuenmarNative/Settings/Views/InstructionsSettings.h"
#include "QuenmarNative/Kit/MenuPicker.h"
#include "QuenmarNative/Settings/Views/PersonalizationSettings.h"
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarSync/InstructionsStore.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"
#include "TestSupport/DesktopSession.h"
#include "TestSupport/RunUntilDone.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Holds the reason the desktop cannot be used, and is empty once it runs. It starts with a reason,
// so the tests skip unless main replaces it with the result of a successful start.
std::optional<QString> g_unavailable = u"the desktop did not start"_s;

// Does nothing without the environment variable or a widget, so callers need no check of their
// own. It creates the folder when needed. A picture that cannot be written fails the test but does
// not stop it.
void shoot(QWidget *widget, const QString &name)
{
    const QString shots = qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
    if (shots.isEmpty() || !widget)
        return;
    settle();
    QDir().mkpath(shots);
    EXPECT_TRUE(widget->grab().save(shots + u'/' + name + u".png"_s)) << name.toStdString();
}

// Opens the picker's menu with the mouse and clicks the entry, as the user would.
bool chooseFromMenu(MenuPicker *picker, const QString &entry)
{
    // The menu opens as a popup of its own, so it has to be fetched from the application after the
    // click rather than from the picker.
    QTest::mouseClick(picker, Qt::LeftButton);
    QMenu *menu = nullptr;
    // Each poll writes the popup found into menu, and the cast leaves null for a popup of another
    // type. If the wait times out, the || returns before the exposure check could use that null
    // pointer.
    if (!eventually([&] {
            menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }, 5000)
        || !QTest::qWaitForWindowExposed(menu))
        return false;
    // An entry is found by its exact text, and its rectangle is in the menu's own coordinates, as
    // the click needs. An entry that is not there makes the function return false.
    for (QAction *action : menu->actions()) {
        if (action->text() == entry) {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
            // Two things make a choice: the popup has closed, and the picker holds a valid value.
            // A menu that closed without choosing, on a picker with no value yet, is reported as a
            // failure.
            return eventually([&] { return QApplication::activePopupWidget() == nullptr; }, 5000)
                   && picker->current().isValid();
        }
    }
    return false;
}

// The real window over a model with a real store, its history seeded as dictations would leave it.
struct DesktopPersonalization : ::testing::Test
{
    // Owns the model that the window's widgets use, so it has to outlive the window. TearDown
    // keeps that order.
    std::unique_ptr<HistoryRig> history;
    QMainWindow *window = nullptr;

    void SetUp() override
    {
        // Skipping here leaves both members empty. GoogleTest still calls TearDown, where deleting
        // a null window and resetting an empty pointer do nothing.
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        history = std::make_unique<HistoryRig>();
        window = new QMainWindow;
        // The main window takes ownership of the view, so deleting the window in TearDown is
        // enough.
        window->setCentralWidget(new WorkspaceView(&model()));
        window->resize(1120, 900);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        // The window goes before the model it shows. Events left over from closing it are then
        // handled while the model still exists, and the model is released last.
        delete window;
        settle();
        history.reset();
    }
    AppModel &model() const { return history->model(); }
    // Asks the store for a snapshot instead of reading the model's memory, so a check on this
    // proves that the change was really written.
    NativeSettings stored() const { return finish(model().store()->snapshot()).settings; }
    // This is also true before a save has started. Callers therefore pair it with the contents
    // they expect in the store.
    bool saved() const { return !model().settingsSaveTask(); }
    // Gives null when the page is missing and also when it exists but is hidden, so one
    // ASSERT_TRUE on the result covers both.
    PersonalizationSettings *open(WorkspacePage page, const QString &name)
    {
        model().selectWorkspacePage(page);
        settle();
        auto *shown = window->findChild<PersonalizationSettings *>(name);
        return shown && shown->isVisible() ? shown : nullptr;
    }
    void reveal(QWidget *widget)
    {
        // Scrolls whichever visible scroll areas hold the widget, nested ones included, and keeps
        // 60 pixels above and below it. Without this, a control further down the page would lie
        // outside the screenshots.
        for (auto *scroll : window->findChildren<QScrollArea *>())
            if (scroll->isVisible() && scroll->widget() && scroll->widget()->isAncestorOf(widget))
                scroll->ensureWidgetVisible(widget, 0, 60);
        settle();
    }
};

TEST_F(DesktopPersonalization, ASuggestedSnippetIsSavedAndTheTestPanelExpandsIt)
{
    const QString repeated = u"Thanks for the update, talk to you on Monday at 10 in the small meeting room."_s;
    // Three equal dictations are the number the page asks for before it suggests a snippet, and
    // together they make one suggestion, not three.
    for (int i = 0; i < 3; ++i)
        history->seed(HistoryRig::dictation(repeated));
    ASSERT_EQ(model().snippetSuggestions().size(), 1);
    // A copy, because saving takes the suggestion away while the checks below still need its
    // trigger and text.
    const SnippetSuggestion suggestion = model().snippetSuggestions().front();

    PersonalizationSettings *page = open(WorkspacePage::snippets, u"page.snippets"_s);
    ASSERT_TRUE(page);
    QAbstractButton *save = nullptr;
    // The button appears once the page has drawn the suggestion. The assignment inside the
    // condition keeps the pointer from the successful poll for the click below.
    ASSERT_TRUE(eventually([&] { return (save = buttonNamed(*page, u"Save snippet for "_s + suggestion.trigger)); }));
    reveal(save);
    shoot(window, u"snippets-desktop-suggestion"_s);
    QTest::mouseClick(save, Qt::LeftButton);
    // The count shows that the new snippet arrived, and saved() that no write is still running.
    ASSERT_TRUE(eventually([&] { return saved() && stored().snippets.size() == 1; }));
    const TextSnippet kept = stored().snippets.front();
    EXPECT_EQ(kept.trigger, suggestion.trigger);
    EXPECT_EQ(kept.text, suggestion.text);
    EXPECT_EQ(model().settings().snippets, stored().snippets);
    EXPECT_TRUE(eventually([&] { return !buttonNamed(*page, u"Save snippet for "_s + suggestion.trigger); }))
        << "a saved suggestion is still offered";

    // The test panel, opened and typed into by hand, expands the saved snippet.
    auto *toggle = page->findChild<QToolButton *>(u"snippets.test-toggle"_s);
    ASSERT_TRUE(toggle);
    reveal(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    auto *phrase = page->findChild<QPlainTextEdit *>(u"snippets.test-phrase"_s);
    ASSERT_TRUE(eventually([&] { return phrase->isVisible(); }));
    reveal(phrase);
    // A text edit receives the mouse through its viewport, while key events go to the edit itself.
    QTest::mouseClick(phrase->viewport(), Qt::LeftButton);
    QTest::keyClicks(phrase, u"ok "_s + suggestion.trigger);
    // Checked before the preview is asked for, so lost key presses fail here and are not mistaken
    // for a wrong expansion.
    ASSERT_EQ(page->logic().state().testPhrase, u"ok "_s + suggestion.trigger);
    auto *preview = page->findChild<QAbstractButton *>(u"snippets.test-preview"_s);
    reveal(preview);
    QTest::mouseClick(preview, Qt::LeftButton);
    auto *status = page->findChild<QLabel *>(u"snippets.test-status"_s);
    ASSERT_TRUE(eventually([&] { return status->isVisible(); }));
    EXPECT_EQ(status->text(), u"Snippet expansion preview."_s);
    auto *output = page->findChild<QScrollArea *>(u"snippets.test-output"_s);
    ASSERT_TRUE(output && output->widget());
    // The result is read from the accessible name, so this also proves that assistive tools are
    // given the expanded text.
    const QString expanded = output->widget()->accessibleName();
    EXPECT_TRUE(expanded.contains(suggestion.text)) << expanded.toStdString();
    reveal(output);
    shoot(window, u"snippets-desktop-test-panel"_s);
    EXPECT_EQ(stored().snippets.size(), 1) << "the test saved something";
}

TEST_F(DesktopPersonalization, AnAppRuleAndAWebsiteRuleAreChosenThroughTheirMenus)
{
    // Set before the page opens, so that its list of running apps can include these two.
    history->rig.desktop->applications = {{u"org.gnome.TextEditor"_s, u"Text Editor"_s},
                                          {u"org.mozilla.firefox"_s, u"Firefox"_s}};
    PersonalizationSettings *page = open(WorkspacePage::style, u"page.style"_s);
    ASSERT_TRUE(page);
    auto *app = page->findChild<MenuPicker *>(u"styles.app"_s);
    ASSERT_TRUE(app);
    // The prompt and the two applications make three entries. Choosing earlier could open a menu
    // that does not list them yet.
    ASSERT_TRUE(eventually([&] { return app->entries().size() == 3; })) << "the running apps are offered after the prompt";
    reveal(app);
    ASSERT_TRUE(chooseFromMenu(app, u"Text Editor"_s));
    ASSERT_TRUE(chooseFromMenu(page->findChild<MenuPicker *>(u"styles.app-style"_s), u"Formal"_s));
    QTest::mouseClick(page->findChild<QAbstractButton *>(u"styles.add-app"_s), Qt::LeftButton);
    // Waiting here finishes the first save before the second rule is started, so a later count of
    // 2 stands for the website rule alone.
    ASSERT_TRUE(eventually([&] { return saved() && stored().appWritingStyles.size() == 1; }));

    // A website rule: the domain typed with capitals and a trailing dot is kept in its plain form.
    auto *domain = page->findChild<QLineEdit *>(u"styles.website-domain"_s);
    ASSERT_TRUE(domain);
    reveal(domain);
    QTest::mouseClick(domain, Qt::LeftButton);
    QTest::keyClicks(domain, u"Mail.Example.com."_s);
    auto *websiteStyle = page->findChild<MenuPicker *>(u"styles.website-style"_s);
    reveal(websiteStyle);
    ASSERT_TRUE(chooseFromMenu(websiteStyle, u"Casual"_s));
    QTest::mouseClick(page->findChild<QAbstractButton *>(u"styles.website-add"_s), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return saved() && stored().appWritingStyles.size() == 2; }))
        << page->findChild<QLabel *>(u"styles.website-error"_s)->text().toStdString();
    // A website rule has "website:" and the host as its id, and the bare host as its name. The
    // typed "Mail.Example.com." loses its capitals and last dot in both. Rules stay in the order
    // they were added.
    const QList<AppWritingStyle> expected{{u"org.gnome.TextEditor"_s, u"Text Editor"_s, WritingStyle::formal},
                                          {u"website:mail.example.com"_s, u"mail.example.com"_s, WritingStyle::casual}};
    EXPECT_EQ(stored().appWritingStyles, expected);
    EXPECT_EQ(model().settings().appWritingStyles, expected);
    EXPECT_TRUE(domain->text().isEmpty()) << "an added rule clears the field";
    QAbstractButton *remove = nullptr;
    // The row is drawn after the save, so the button is waited for. The pointer is kept for the
    // removal at the end.
    ASSERT_TRUE(eventually([&] { return (remove = buttonNamed(*page, u"Remove writing style for Text Editor"_s)); }));
    reveal(remove);
    shoot(window, u"style-desktop-app-rule"_s);
    // A missing row is recorded as a failure without ending the test, so the removal below is
    // still checked.
    if (QAbstractButton *website = buttonNamed(*page, u"Remove writing style for mail.example.com"_s)) {
        reveal(website);
        shoot(window, u"style-desktop-website-rule"_s);
    } else {
        ADD_FAILURE() << "the website rule has no row";
    }

    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return saved() && stored().appWritingStyles.size() == 1; }));
    // Dropping the first expected rule leaves the website rule: the removal took the app's rule
    // and left the other as it was.
    EXPECT_EQ(stored().appWritingStyles, expected.mid(1));
}

TEST(DesktopInstructions, TypedInstructionsAreSavedAndADraftOutlivesAnotherComputersSave)
{
    // This test does not use the fixture, so it needs its own check for the desktop.
    if (g_unavailable)
        GTEST_SKIP() << g_unavailable->toStdString();
    // Cleared before a client is built, because a proxy from the environment could draw the
    // loopback requests away from the test service.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    TestAccountService service;
    ASSERT_TRUE(service.listen());
    const auto account = service.addAccount(u"ada@example.com"_s, QString(12, u'p'), u"Ada"_s);
    const QString token = service.issueToken(account.id);
    // Two calls stand for two computers: the stores have a client and transport each and meet only
    // in the account on the service.
    const auto computer = [&] {
        auto client = std::make_shared<SyncClient>(SyncOrigin(service.origin()), std::make_shared<URLSessionSyncTransport>(),
                                                   SyncClient::Client::desktop, std::nullopt);
        return std::make_unique<InstructionsStore>(
            [client, token] { return std::optional(InstructionsStore::Connection{client, token}); }, Clock::continuous());
    };
    const auto here = computer();
    const auto there = computer();
    const auto stored = [&] {
        return service.library(account.id).instructions.value(u"styles"_s).toObject().value(u"formal"_s).toString();
    };

    // The card keeps a plain pointer to the store. Declared after it, the card is destroyed first.
    InstructionsSettings card(here.get());
    card.setAutoFillBackground(true);
    card.resize(640, 900);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    runUntilDone(here->load(), 10s);
    auto *formal = card.findChild<QPlainTextEdit *>(u"instructions.formal"_s);
    auto *save = card.findChild<QPushButton *>(u"instructions.save"_s);
    auto *error = card.findChild<QLabel *>(u"instructions.error"_s);
    ASSERT_TRUE(formal && save && error);
    ASSERT_TRUE(eventually([&] { return formal->isVisible(); }));

    const QString typed = u"Write in full sentences, no contractions, two short paragraphs at most."_s;
    QTest::mouseClick(formal->viewport(), Qt::LeftButton);
    // Real key events go through the editor, and the save button has to become enabled from them
    // alone.
    QTest::keyClicks(formal, typed);
    ASSERT_TRUE(eventually([&] { return save->isEnabled(); }));
    QTest::mouseClick(save, Qt::LeftButton);
    // The store is idle before the save starts as well, so the message is needed to know that it
    // has finished.
    ASSERT_TRUE(eventually([&] { return !here->busy() && here->message(); }, 10000));
    EXPECT_EQ(stored(), typed);
    // The card shows the store's own sentence, so the text is compared with the store's constant.
    EXPECT_EQ(card.findChild<QLabel *>(u"instructions.status"_s)->text(), InstructionsStore::savedMessage);
    shoot(&card, u"instructions-desktop-saved"_s);

    // The other computer saves first; this one's save is refused and what was typed stays.
    runUntilDone(there->load(), 10s);
    // The load above picked up the text just saved, so this save builds on the current state and
    // is accepted. The card's store still holds the state from its own save and is now out of
    // date.
    there->set(u"Theirs."_s, InstructionTarget::forStyle(WritingStyle::formal));
    ASSERT_TRUE(runUntilDone(there->save(), 10s));
    // No click comes first, so these keys land after the earlier text only if saving left the
    // cursor and the focus alone.
    QTest::keyClicks(formal, u" Sign as Ada."_s);
    ASSERT_TRUE(eventually([&] { return save->isEnabled(); }));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return !here->busy() && here->error(); }, 10000));
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), InstructionsStore::conflictMessage);
    EXPECT_EQ(formal->toPlainText(), typed + u" Sign as Ada."_s) << "the draft was lost";
    // Together with the check above, this covers both sides of a conflict: the draft stays in the
    // editor, and the service keeps what the other computer wrote.
    EXPECT_EQ(stored(), u"Theirs."_s) << "the other computer's text was overwritten";
    shoot(&card, u"instructions-desktop-conflict"_s);
}

} // namespace

// GoogleTest reads its arguments first, because the listing flag decides whether a desktop is
// started at all. Listing the tests needs none.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The private X server comes first: the application connects to it.
    if (!GTEST_FLAG_GET(list_tests))
        g_unavailable = DesktopSession::start();
    // Without a server the application could not open a display. The offscreen platform lets it
    // start anyway, so the tests can be listed or report why they were skipped. Qt reads the
    // variable when the application is built, so it has to be set by then.
    if (g_unavailable || GTEST_FLAG_GET(list_tests))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 0;
    {
        // The inner block destroys the application before the session stops, so its connection is
        // closed while the X server is still there. The result is kept outside the block for the
        // return.
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    DesktopSession::stop();
    return result;
}
