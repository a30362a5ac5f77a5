/*
 * Checks the update card, its confirmation box and the update menu item as real Qt widgets. Most
 * tests use Card, which joins a model rig, a real AppUpdater and a fake engine; they move the
 * updater to a stage by calling its callbacks, let events run, then read the widgets. Rendering of
 * the card is deferred, so Card::settle() has to come between a change and the checks on it. Other
 * tests use the model's own updater, where the card only points to the package manager.
 * Screenshots are written only when QUENMAR_SCREENSHOT_DIR is set.
 */
#include "NativeFakes.h"

#include "QuenmarNative/App/ApplicationDelegate.h"
#include "QuenmarNative/Model/ModelUpdateHost.h"
#include "QuenmarNative/Updates/AppUpdateMenuItem.h"
#include "QuenmarNative/Updates/Views/AppUpdateSettings.h"
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using Stage = AppUpdater::Stage;

namespace {

// An engine that is always ready and never in a session. Its two settings are plain fields, so a
// test can see what the card wrote, and a requested check is only counted. Nothing comes back from
// it, so the tests call the updater's callbacks themselves.
class ViewEngine final : public UpdateEngine
{
public:
    bool autoChecks = true;
    bool autoDownloads = true;
    int checks = 0;
    bool automaticallyChecksForUpdates() const override { return autoChecks; }
    void setAutomaticallyChecksForUpdates(bool on) override { autoChecks = on; }
    bool automaticallyDownloadsUpdates() const override { return autoDownloads; }
    void setAutomaticallyDownloadsUpdates(bool on) override { autoDownloads = on; }
    bool canCheckForUpdates() const override { return true; }
    bool sessionInProgress() const override { return false; }
    void checkForUpdates() override { ++checks; }
};

// A card on the model, over the real update controller and a fake engine.
struct Card
{
    // Member order matters here. The host needs the rig's model and the updater needs the host and
    // the engine, so they are built in that order. Destruction runs backwards: the window goes
    // first and takes the card with it while the model and updater the card points to still exist.
    QList<QUrl> opened;
    // Opening a page is recorded and reported as a success, so no browser starts.
    ModelRig rig{[this](Services &s) { s.openUrl = [this](const QUrl &url) { opened.append(url); return true; }; }};
    ModelUpdateHost host{rig.model.get()};
    std::shared_ptr<ViewEngine> engine = std::make_shared<ViewEngine>();
    AppUpdater updater{&host, engine};
    QMainWindow window;
    // Not owned here: the window is the card's parent and deletes it.
    AppUpdateSettings *card;

    explicit Card(QVariantMap info = AppModel::buildInfo())
    {
        card = new AppUpdateSettings(rig.model.get(), &updater, std::move(info), &window);
        window.setCentralWidget(card);
        window.resize(560, 420);
        window.show();
        // Lets the first render finish, so tests start from a drawn card and can count later
        // renders.
        settle();
    }
    static void settle()
    {
        // Handling one event can post another, so a single pass may stop halfway through an
        // update; five passes let such chains run out.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Looks for a push button unless told otherwise, and returns null if the card has no such
    // child.
    template<class W = QPushButton>
    W *find(const QString &name) const { return card->findChild<W *>(name); }
    // Finds hidden buttons too, so a result says nothing about visibility; shown() decides that.
    QPushButton *titled(const QString &title) const
    {
        for (QPushButton *b : card->findChildren<QPushButton *>())
            if (b->text() == title)
                return b;
        return nullptr;
    }
    // isVisibleTo asks whether the widget would show if the card did, so the answer does not
    // depend on the window being on screen. A null widget counts as not shown.
    bool shown(QWidget *w) const { return w && w->isVisibleTo(card); }
    QStringList visibleActions() const
    {
        // The result follows the order of this list, not the layout, so expected lists must keep
        // it: "Download update" comes before "Later", for example.
        QStringList out;
        for (const QString &t : {u"Download update"_s, u"Restart to update"_s, u"Open download page"_s, u"Later"_s,
                                 u"Cancel"_s, u"Review restart"_s})
            if (shown(titled(t)))
                out.append(t);
        return out;
    }
    // Screenshots for the docs when asked for: QUENMAR_SCREENSHOT_DIR=docs/screenshots.
    void snapshot(const QString &name)
    {
        const QString dir = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        window.grab().save(dir + QStringLiteral("/updates-") + name + QStringLiteral(".png"));
    }
};

} // namespace

TEST(UpdateViews, ThisBuildShowsTheHeaderAndTheSentenceOnly)
{
    ModelRig rig;
    // This is the model's own updater, not one over ViewEngine, so the card appears as it does in
    // this build.
    AppUpdater &updates = rig.model->updates();
    QMainWindow window;
    auto *card = new AppUpdateSettings(rig.model.get(), &updates, AppModel::buildInfo(), &window);
    window.setCentralWidget(card);
    window.resize(560, 260);
    window.show();
    Card::settle();
    EXPECT_FALSE(card->findChild<QPushButton *>(u"updates.check"_s)->isEnabled());
    EXPECT_FALSE(card->findChild<QCheckBox *>(u"updates.automatic-checks"_s)->isVisibleTo(card));
    EXPECT_EQ(card->findChild<QLabel *>(u"updates.status"_s)->text(),
              u"Updates come from your package manager (the quenmar package)."_s);
    // The check button stays in view though disabled; a visible button of another name fails and
    // is reported by its text.
    for (QPushButton *b : card->findChildren<QPushButton *>())
        EXPECT_TRUE(b->objectName() == u"updates.check"_s || !b->isVisibleTo(card)) << b->text().toStdString();
    // The item gets an empty dismiss function, as this test never triggers it.
    AppUpdateMenuItem item(&updates, {});
    EXPECT_FALSE(item.isEnabled());
    EXPECT_EQ(item.text(), u"Check for Updates…"_s);
    EXPECT_EQ(item.objectName(), u"navigation.updates"_s);
    const QString dir = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    if (!dir.isEmpty()) {
        window.grab().save(dir + u"/updates-disabled.png"_s);
        QMenu menu;
        menu.addAction(&item);
        menu.show();
        menu.grab().save(dir + u"/updates-menu-item.png"_s);
    }
}

TEST(UpdateViews, TheCardFollowsTheWorkspacesAppearance)
{
    ModelRig rig;
    QMainWindow window;
    auto *card = new AppUpdateSettings(rig.model.get(), &rig.model->updates(), AppModel::buildInfo(), &window);
    window.setCentralWidget(card);
    window.resize(560, 260);
    window.setPalette(WorkspaceAppearance::palette(WorkspaceScheme::light));
    window.show();
    Card::settle();
    // A point of the card's own surface, inside its border and clear of its texts.
    const QPoint inside(card->width() - 12, card->height() - 12);
    // Base is the palette role the card must paint its surface with, so the pixel is compared with
    // the palette and not with a fixed color.
    EXPECT_EQ(card->grab().toImage().pixelColor(inside), WorkspaceAppearance::palette(WorkspaceScheme::light).color(QPalette::Base));
    // Only the window's palette changes. The card has to pick it up from its parent and repaint.
    window.setPalette(WorkspaceAppearance::palette(WorkspaceScheme::dark));
    Card::settle();
    const QColor dark = WorkspaceAppearance::palette(WorkspaceScheme::dark).color(QPalette::Base);
    EXPECT_EQ(card->grab().toImage().pixelColor(inside), dark);
    // Keeps the comparison above from passing on a dark palette whose base is simply white.
    EXPECT_NE(dark, QColor(Qt::white));
}

TEST(UpdateViews, TheHeaderNamesTheBuildOrDevelopment)
{
    // The temporary Card lives until the whole expression has been evaluated, so the label is
    // still there when its text is read.
    EXPECT_EQ(Card({{u"CFBundleShortVersionString"_s, u"2.4.1"_s}}).find<QLabel>(u"updates.version"_s)->text(),
              u"Quenmar 2.4.1"_s);
    // A variant holding 7 could be converted to the text "7". The card must show the development
    // name instead, so only a real string counts as a version.
    EXPECT_EQ(Card({{u"CFBundleShortVersionString"_s, 7}}).find<QLabel>(u"updates.version"_s)->text(),
              u"Quenmar Development"_s);
    EXPECT_EQ(Card(QVariantMap()).find<QLabel>(u"updates.version"_s)->text(), u"Quenmar Development"_s);
}

TEST(UpdateViews, EachStageShowsItsActions)
{
    struct Case
    {
        const char *name;
        std::function<void(Card &)> arrange;
        QStringList actions;
        bool progress;
    };
    // Stands in for the updater's reply callback, since these cases look at the stage and never
    // answer it.
    const auto none = [](int) {};
    // The flag beside the version selects the manual path: with true the card offers the download
    // page instead of a download. The downloading case is the only one that shows the progress
    // bar.
    const QList<Case> cases{
        {"idle", [](Card &) {}, {}, false},
        {"checking", [](Card &c) { c.updater.userInitiatedCheckStarted([] {}); }, {u"Cancel"_s}, false},
        {"available", [none](Card &c) { c.updater.updateFound({u"2.5"_s, false}, 0, none); },
         {u"Download update"_s, u"Later"_s}, false},
        {"downloading",
         [](Card &c) {
             c.updater.downloadStarted([] {});
             c.updater.expectedContentLength(1000);
             c.updater.dataReceived(250);
         },
         {u"Cancel"_s}, true},
        {"ready", [none](Card &c) { c.updater.readyToInstall(none); }, {u"Restart to update"_s, u"Later"_s}, false},
        {"manual", [none](Card &c) { c.updater.updateFound({u"3.0"_s, true}, 0, none); },
         {u"Open download page"_s, u"Later"_s}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, so no stage carries over from the one before.
        Card card;
        // Without loading, the model would still block a restart with its sentence about opening.
        card.rig.load();
        c.arrange(card);
        Card::settle();
        EXPECT_EQ(card.visibleActions(), c.actions);
        EXPECT_EQ(card.shown(card.card->findChild<QProgressBar *>()), c.progress);
        // The label must repeat the updater's own message, so the wording is kept in one place.
        EXPECT_EQ(card.find<QLabel>(u"updates.status"_s)->text(), card.updater.message());
        EXPECT_TRUE(card.find(u"updates.check"_s)->isEnabled());
        card.snapshot(QString::fromLatin1(c.name));
    }
}

TEST(UpdateViews, DownloadProgressIsShownOutOfOne)
{
    Card card;
    card.updater.downloadStarted([] {});
    card.updater.expectedContentLength(4000);
    // Three blocks of 1000 out of 4000 make 0.75, which the bar shows as 750, so its full length
    // is 1000.
    for (int i = 0; i < 3; ++i)
        card.updater.dataReceived(1000);
    // Read after the callbacks but before events run. All of them must then lead to one render
    // during settle(), not one each.
    const int before = card.card->renders();
    Card::settle();
    EXPECT_EQ(card.card->findChild<QProgressBar *>()->value(), 750);
    EXPECT_EQ(card.card->renders(), before + 1) << "a burst of callbacks rendered more than once";
}

TEST(UpdateViews, ABlockerDisablesRestartButNotLater)
{
    Card card; // not loaded: "Wait for Quenmar to finish opening."
    // A private review would normally offer its own button, but the loading blocker has to disable
    // that one as well.
    card.rig.model->setUpdatePrivateReviewNeeded(true);
    card.updater.readyToInstall([](int) {});
    Card::settle();
    EXPECT_FALSE(card.find(u"updates.restart"_s)->isEnabled());
    EXPECT_FALSE(card.find(u"updates.review-private"_s)->isEnabled());
    // Putting the update off restarts nothing, so the blocker must not touch it.
    EXPECT_TRUE(card.find(u"updates.later"_s)->isEnabled());
    EXPECT_TRUE(card.shown(card.find<QLabel>(u"updates.blocker"_s)));
    EXPECT_EQ(card.find<QLabel>(u"updates.blocker"_s)->text(), u"Wait for Quenmar to finish opening."_s);
    card.snapshot(u"blocked"_s);
}

TEST(UpdateViews, TogglesWriteTheEngineAndDownloadsFollowChecks)
{
    Card card;
    QCheckBox *checks = card.find<QCheckBox>(u"updates.automatic-checks"_s);
    QCheckBox *downloads = card.find<QCheckBox>(u"updates.automatic-downloads"_s);
    ASSERT_TRUE(card.shown(checks));
    // The engine starts with both settings on, so one click turns the checks off.
    checks->click();
    Card::settle();
    EXPECT_FALSE(card.engine->autoChecks);
    // Without checks there is nothing to download, so the box is disabled. It keeps its tick, and
    // with it the user's choice for when checks come back.
    EXPECT_FALSE(downloads->isEnabled());
    EXPECT_TRUE(downloads->isChecked()) << "turning checks off changed the download setting";
}

TEST(UpdateViews, TheDownloadLinkOpensTheOfficialPage)
{
    Card card;
    card.updater.updateFound({u"3.0"_s, true}, 0, [](int) {});
    Card::settle();
    card.titled(u"Open download page"_s)->click();
    // The list must hold exactly one address, so opening the page twice would fail as well.
    EXPECT_EQ(card.opened, QList<QUrl>{QUrl(u"https://quenmar.app/download"_s)});
}

TEST(UpdateViews, TheConfirmationIsWindowModalAndClosesWhenHidden)
{
    Card card;
    // Loading removes the opening blocker, which is what lets the review button be enabled here,
    // unlike in the blocked test.
    card.rig.load();
    card.rig.model->setUpdatePrivateReviewNeeded(true);
    card.updater.readyToInstall([](int) {});
    Card::settle();
    QPushButton *review = card.find(u"updates.review-private"_s);
    ASSERT_TRUE(card.shown(review));
    ASSERT_TRUE(review->isEnabled());
    review->click();
    // The box may be deleted when it closes; the QPointer then turns null instead of dangling.
    QPointer<QMessageBox> box = card.card->confirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), u"Restart and discard private transcripts?"_s);
    QStringList buttons;
    for (QAbstractButton *b : box->buttons())
        buttons.append(b->text());
    // Sorted so that the comparison does not depend on the order in which the box lists its
    // buttons.
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{u"Keep working"_s, u"Restart and discard private transcripts"_s}));
    if (const QString dir = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR")); !dir.isEmpty())
        box->grab().save(dir + u"/updates-confirmation.png"_s);
    card.rig.model->setShortcutReady(true);
    card.rig.model->hide();
    Card::settle();
    // Either outcome will do: the box is gone, or it still exists but is hidden.
    EXPECT_TRUE(!box || !box->isVisible()) << "the confirmation stayed up while hidden";
    // Hiding must also withdraw the question in the card's logic, and it must not count as
    // agreeing to restart.
    EXPECT_FALSE(card.card->logic().confirmPrivateRestart());
    EXPECT_FALSE(card.updater.restartRequested());
}

TEST(UpdateViews, TheMenuItemFollowsTheStageAndClosesItsMenuFirst)
{
    Card card;
    QStringList order;
    AppUpdateMenuItem item(&card.updater, [&] { order.append(u"dismiss"_s); });
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(item.text(), u"Check for Updates…"_s);
    // Compared as a difference, so a check counted before the click would not upset the result.
    const int before = card.engine->checks;
    item.trigger();
    EXPECT_EQ(order, QStringList{u"dismiss"_s});
    EXPECT_EQ(card.engine->checks, before + 1);
    card.updater.updateFound({u"2.5"_s, false}, 0, [](int) {});
    // Read without settle(): the item changes its text during the updater's callback, not in a
    // later event.
    EXPECT_EQ(item.text(), u"Update available"_s);
    card.updater.readyToInstall([](int) {});
    EXPECT_EQ(item.text(), u"Update ready"_s);
    card.rig.model->setPhase(u"listening"_s);
    // The phase belongs to the model and not to the updater, so the item is rendered by hand to
    // take it in.
    item.render();
    EXPECT_FALSE(item.isEnabled()) << "enabled while recording";
}

// The program's own window: the settings section holds the card, and the window's menu the item.
TEST(UpdateViews, TheWorkspaceHostsTheCardAndItsMenuTheItem)
{
    ModelRig rig;
    // The rig is declared first and so outlives the delegate, which gets a plain pointer to the
    // rig's defaults.
    ApplicationDelegate delegate{rig.model, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()), rig.defaults.get()};
    delegate.applicationDidFinishLaunching();
    // Launching leaves work unfinished, so the test waits for availability to settle before it
    // looks at the window.
    runUntilDone(rig.model->availabilitySettled());
    QMainWindow *window = delegate.workspace();
    ASSERT_TRUE(window);
    window->show();
    rig.model->selectWorkspacePage(WorkspacePage::settings);
    Card::settle();

    auto *card = window->findChild<AppUpdateSettings *>(u"updates.card"_s);
    ASSERT_TRUE(card);
    EXPECT_TRUE(card->isVisible());
    // Only texts the user can see are gathered; joined together, they also explain a failure.
    QStringList shown;
    for (QLabel *label : card->findChildren<QLabel *>())
        if (label->isVisible() && !label->text().isEmpty())
            shown.append(label->text());
    EXPECT_TRUE(shown.contains(u"App updates"_s)) << shown.join(u" | "_s).toStdString();
    EXPECT_TRUE(shown.contains(u"Updates come from your package manager (the quenmar package)."_s)) << shown.join(u" | "_s).toStdString();
    EXPECT_FALSE(card->findChild<QPushButton *>(u"updates.check"_s)->isEnabled());

    QList<QMenu *> menus{window->menuBar()->actions().at(0)->menu()};
    if (delegate.trayMenu()) // only with a tray host
        menus.append(delegate.trayMenu());
    for (QMenu *menu : menus) {
        // Sending the signal by hand stands for opening the menu, so whatever the program does at
        // that moment has happened before the actions are read.
        Q_EMIT menu->aboutToShow();
        QList<QAction *> items;
        for (QAction *a : menu->actions())
            if (qobject_cast<AppUpdateMenuItem *>(a))
                items.append(a);
        // Exactly one item per menu. As an assertion it also protects the first() calls below from
        // an empty list.
        ASSERT_EQ(items.size(), 1) << menu->objectName().toStdString();
        EXPECT_EQ(items.first()->text(), u"Check for Updates…"_s);
        // The program's window runs on the model's own updater, so the item is disabled here as it
        // is in the first test.
        EXPECT_FALSE(items.first()->isEnabled());
    }
    const QString dir = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    if (!dir.isEmpty())
        window->grab().save(dir + u"/updates-in-workspace.png"_s);
}
