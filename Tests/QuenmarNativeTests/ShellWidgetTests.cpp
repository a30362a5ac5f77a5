/*
 * Starts the application's shell on Qt's offscreen platform and checks the windows, menus, dialogs
 * and file panels that a user would meet. Control runs both ways: a test changes the AppModel and
 * reads the widgets, or clicks a widget and reads the model. Shell launches an ApplicationDelegate
 * on a ModelRig and waits for the start-up's store work before both are destroyed. Tests that must
 * prepare defaults or hot key operations before the launch build the two by hand and do that
 * waiting themselves. All of it depends on main, which picks the platform and then creates the one
 * QApplication.
 */
#include "NativeFakes.h"

#include "QuenmarNative/App/ApplicationDelegate.h"
#include "QuenmarNative/App/FileDialogService.h"
#include "QuenmarNative/App/WindowPlacement.h"
#include "QuenmarNative/Dictation/DictationCommands.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Window/WhatsNewSheet.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// The store flushes to disk, which a loaded machine may hold for seconds.
constexpr std::chrono::seconds storeWork{20};

// Writes a separator as "-", so that one list comparison covers the order, the wording and the
// grouping of a menu.
QStringList titles(const QMenu *menu)
{
    QStringList out;
    for (const QAction *a : menu->actions())
        out.append(a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

// Matches the whole title, including the single "…" character, and returns null when no entry has
// it.
QAction *action(QMenu *menu, const QString &title)
{
    for (QAction *a : menu->actions())
        if (a->text() == title)
            return a;
    return nullptr;
}

// The order of the members matters: the delegate is built from the rig's model and defaults, so
// rig comes first and is destroyed last.
struct Shell
{
    ModelRig rig;
    // Gets the defaults as a plain pointer; the rig goes on owning them.
    ApplicationDelegate delegate{rig.model, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()),
                                 rig.defaults.get()};

    // The adjustments go into the rig before the launch, so the start-up already runs with the
    // changed services.
    explicit Shell(std::function<void(Services &)> adjust = {}) : rig(std::move(adjust)) { delegate.applicationDidFinishLaunching(); }
    // The start-up's availability check opens the store on its actor; a test that ends before it
    // answers would leave that chain suspended for good.
    ~Shell()
    {
        // An exception leaving a destructor would end the whole program, so a failed wait becomes
        // an ordinary test failure. The destructor's body runs before the members go, while model
        // and delegate still exist.
        try {
            runUntilDone(rig.model->availabilitySettled(), storeWork);
        } catch (...) {
            ADD_FAILURE() << "the start-up's availability check did not settle";
        }
    }
    // Counts along the menu bar: 0 is the application's menu, 1 the one with Copy and Paste.
    QMenu *menu(int index) const { return delegate.workspace()->menuBar()->actions().at(index)->menu(); }
};

} // namespace

TEST(Shell, WindowIsTheWorkspaceAndClosingOnlyHidesIt)
{
    Shell shell;
    QMainWindow *window = shell.delegate.workspace();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quenmar"));
    // 1120 x 780, held by the screen's free area together with the frame, never below the minimum.
    const QSize area = window->screen()->availableGeometry().size();
    const QMargins frame = window->windowHandle()->frameMargins();
    // The minimum is applied last and so wins over the screen: a free area of 700 x 500 gives 760
    // x 560, while 800 x 600 without a frame gives 800 x 600.
    EXPECT_EQ(window->size(), QSize(1120, 780).boundedTo(area.shrunkBy(frame)).expandedTo(QSize(760, 560)));
    EXPECT_EQ(window->minimumSize(), QSize(760, 560));
    EXPECT_TRUE(window->isVisible());
    // close() returns false because the window turns the close event down; it is hidden instead
    // and can be shown again by restore().
    EXPECT_FALSE(window->close());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(shell.delegate.tray(), nullptr) << "a tray icon without a tray host";
    shell.delegate.restore();
    EXPECT_TRUE(window->isVisible()) << "\"Show Quenmar\" did not bring the window back";
    // Launching sets this mark in the rig's defaults. The What's New test writes it by hand to
    // pass for a program that has run before.
    EXPECT_TRUE(ApplicationDelegate::hasLaunchedBefore(*shell.rig.defaults));
}

// The first place of the window: the window manager's frame counts against the screen's free area.
TEST(Shell, TheFirstPlacementHoldsTheWindowAndItsFrameOnTheScreen)
{
    const QSize preferred(1120, 780), minimum(760, 560);
    // The margins are left, top, right and bottom, so the title bar case adds 2 to the width and
    // 28 to the height.
    const QMargins none, titleBar(1, 23, 1, 5);
    // The window is centred together with its frame. On 1920 x 1080 the framed window takes 1122 x
    // 808, which leaves (1920 - 1122) / 2 = 399 and (1080 - 808) / 2 = 136. On 1366 x 768 the
    // height is cut to 768 - 28 = 740 and the top is 0. Below a panel it is 736 - 28 = 708,
    // starting at 32.
    const struct
    {
        const char *name;
        QRect area;
        QMargins frame;
        // The position is the frame's corner, but the size is the window's own, without the frame.
        WindowPlacement expected;
    } cases[] = {
        {"a large screen, no frame", {0, 0, 1920, 1080}, none, {{400, 150}, {1120, 780}}},
        {"a large screen, framed", {0, 0, 1920, 1080}, titleBar, {{399, 136}, {1120, 780}}},
        {"1366 x 768, no frame", {0, 0, 1366, 768}, none, {{123, 0}, {1120, 768}}},
        {"1366 x 768, framed", {0, 0, 1366, 768}, titleBar, {{122, 0}, {1120, 740}}},
        {"a panel above", {0, 32, 1366, 736}, titleBar, {{122, 32}, {1120, 708}}},
        {"smaller than the minimum", {0, 0, 700, 500}, titleBar, {{0, 0}, {760, 560}}},
    };
    for (const auto &c : cases) {
        const WindowPlacement at = placeWindow(c.area, preferred, minimum, c.frame);
        EXPECT_EQ(at.frameTopLeft, c.expected.frameTopLeft) << c.name;
        EXPECT_EQ(at.size, c.expected.size) << c.name;
        // A window held at its minimum may be larger than the area, as in the last case, where 762
        // x 588 with its frame cannot fit 700 x 500. Only the other cases must lie wholly inside.
        if (at.size != minimum) {
            EXPECT_TRUE(c.area.contains(QRect(at.frameTopLeft, at.size.grownBy(c.frame)))) << c.name;
        }
    }
}

TEST(Shell, MenusAndTheirEnabledStates)
{
    // Supplies the copied text through the services, so the result does not depend on the
    // desktop's clipboard.
    Shell shell([](Services &s) { s.clipboardText = [] { return std::optional<QString>(QStringLiteral("Kubernetes\nPostgreSQL")); }; });
    ASSERT_EQ(shell.delegate.workspace()->menuBar()->actions().size(), 2);
    QMenu *app = shell.menu(0);
    QMenu *edit = shell.menu(1);
    EXPECT_EQ(app->title(), QStringLiteral("Quenmar"));
    EXPECT_EQ(titles(app), (QStringList{QStringLiteral("Show Quenmar"), QStringLiteral("Import copied words…"),
                                        QStringLiteral("Check for Updates…"), QStringLiteral("-"),
                                        QStringLiteral("Quit Quenmar")}));
    EXPECT_EQ(action(app, QStringLiteral("Quit Quenmar"))->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    EXPECT_EQ(titles(edit), (QStringList{QStringLiteral("Copy"), QStringLiteral("Paste"), QStringLiteral("Select All")}));

    // The menu is never opened on screen, so the test sends the signal that opening would send. It
    // has to be sent again after each change of state, before the entry's enabled state is read.
    Q_EMIT app->aboutToShow();
    EXPECT_TRUE(action(app, QStringLiteral("Import copied words…"))->isEnabled());
    EXPECT_FALSE(action(app, QStringLiteral("Check for Updates…"))->isEnabled()) << "no update engine in this build";
    // The copied words open on the Dictionary page, reviewed; the command is off while the draft is open.
    action(app, QStringLiteral("Import copied words…"))->trigger();
    // A reference to the model's draft rather than a copy, so the checks below see what the import
    // command put there.
    const DictionaryImportDraft &draft = shell.rig.model->dictionaryImport();
    EXPECT_TRUE(draft.isOpen());
    EXPECT_EQ(shell.rig.model->display().workspacePage, WorkspacePage::dictionary);
    EXPECT_EQ(draft.text(), QStringLiteral("Kubernetes\nPostgreSQL"));
    ASSERT_TRUE(draft.preview());
    // Two lines of copied text become two entries.
    EXPECT_EQ(draft.preview()->entries.size(), 2);
    EXPECT_TRUE(shell.rig.model->settings().dictionary.isEmpty()) << "nothing joins the dictionary before Add";
    Q_EMIT app->aboutToShow();
    EXPECT_FALSE(action(app, QStringLiteral("Import copied words…"))->isEnabled());
    shell.rig.model->dictionaryImport().cancel();
    Q_EMIT app->aboutToShow();
    EXPECT_TRUE(action(app, QStringLiteral("Import copied words…"))->isEnabled());
    // An open sync editor turns the import off too, although no draft is open any more.
    shell.rig.model->addSyncEditor(QUuid::createUuid());
    Q_EMIT app->aboutToShow();
    EXPECT_FALSE(action(app, QStringLiteral("Import copied words…"))->isEnabled());
    for (QAction *a : edit->actions())
        EXPECT_TRUE(a->isEnabled());
}

TEST(Shell, HidingTakesEveryWindowAndReturnsTheWorkspace)
{
    Shell shell;
    // Hiding belongs to a state in which the global shortcuts work, since one of them brings the
    // window back.
    shell.rig.model->setShortcutReady(true);
    shell.rig.model->hide();
    EXPECT_FALSE(shell.delegate.workspace()->isVisible());
    // Goes through the top-level widgets of the whole application, so a dialog or panel outside
    // the workspace would be noticed as well.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    // Stands for the user opening the program a second time, which must clear the model's hidden
    // flag and show the window.
    shell.delegate.applicationShouldHandleReopen();
    EXPECT_FALSE(shell.rig.model->display().hidden) << "opening Quenmar again left it hidden";
    EXPECT_TRUE(shell.delegate.workspace()->isVisible());
}

TEST(Shell, ReminderIsAWindowModalAlertThatHidingDismisses)
{
    Shell shell;
    AppModel &m = *shell.rig.model;
    m.setShortcutReady(true);
    // requestHide puts up the reminder first, whereas hide(), called further down, goes straight
    // ahead.
    m.requestHide();
    auto *box = shell.delegate.workspace()->findChild<QMessageBox *>(QStringLiteral("hideReminder"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Bring Quenmar back anytime"));
    m.hide(); // the hot key while the reminder is up
    EXPECT_TRUE(m.display().hidden);
    EXPECT_EQ(m.hideReminder(), std::nullopt);
    // Hiding by the hot key takes the reminder away but does not count as the user having
    // acknowledged it.
    EXPECT_FALSE(m.hideReminderAcknowledged());
}

TEST(Shell, WorkspaceSavesEveryChangeAndOffersRecovery)
{
    Shell shell;
    AppModel &m = *shell.rig.model;
    // The store has to be open before the edit; without one the model refuses to save and the
    // sequence would stay at 0.
    runUntilDone(m.availabilitySettled(), storeWork);
    NativeSettings s = m.settings();
    s.autoPaste = !s.autoPaste;
    // There is no call to saveSettings here: in the running shell, changing the settings is enough
    // to start a save.
    m.setSettings(s);
    EXPECT_EQ(m.settingsState().settingsSaveSequence, 1u) << "a change was not saved";
    runUntilDone(m.settingsSaveTask()->finished(), storeWork);
    // The value now in the store. The edit that fails below holds the opposite, so the two can be
    // told apart later.
    const bool saved = s.autoPaste;

    QMainWindow *window = shell.delegate.workspace();
    // The window's notices exist while they show.
    const auto shown = [window](const char *name) -> QWidget * {
        // Looks at each widget with this name and takes a visible one, so a hidden leftover does
        // not count as shown.
        for (QWidget *w : window->findChildren<QWidget *>(QString::fromLatin1(name)))
            if (w->isVisible())
                return w;
        return nullptr;
    };
    EXPECT_EQ(shown("settings.unsaved"), nullptr);
    const QString sentence = QStringLiteral("History is too large to open safely. Your file has been preserved.");
    // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
    // exception therefore travels in the returned task and comes out when that is awaited, not at
    // the call.
    m.persistSettingsEdit = [sentence](std::shared_ptr<NativeStore>, NativeSettings, NativeSettings) -> QCoro::Task<NativeSettings> {
        throw NativeIssue(sentence);
        co_return NativeSettings();
    };
    s.autoPaste = !s.autoPaste;
    m.setSettings(s);
    runUntilDone(m.settingsSaveTask()->finished(), storeWork);
    QWidget *card = shown("settings.unsaved");
    ASSERT_NE(card, nullptr);
    auto *retry = card->findChild<QPushButton *>(QStringLiteral("settings.retry-save"));
    auto *useSaved = card->findChild<QPushButton *>(QStringLiteral("settings.use-saved"));
    ASSERT_TRUE(retry && useSaved);
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("settings.unsaved.message"))->text(), sentence);
    // While the card carries the sentence, the general error notice stays away, so the user does
    // not read it twice.
    EXPECT_EQ(shown("workspace.error"), nullptr) << "the card already shows the error's sentence";
    EXPECT_TRUE(retry->isEnabled() && useSaved->isEnabled());
    m.setPhase(QStringLiteral("listening"));
    EXPECT_FALSE(retry->isEnabled() || useSaved->isEnabled()) << "busy";
    // Back to idle, because a disabled button ignores click() and the steps below click "Use saved
    // settings".
    m.setPhase(QStringLiteral("idle"));

    // Pictures are written only when the variable names a folder; the checks do not depend on
    // them.
    const QString shots = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    if (!shots.isEmpty()) {
        m.selectWorkspacePage(WorkspacePage::settings);
        window->resize(1120, 780);
        // Carries out the layout requests left by the resize, so the picture shows the final
        // arrangement.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->grab().save(shots + QStringLiteral("/workspace-settings-unsaved.png"));
    }

    // "Use saved settings" asks first; keeping editing keeps the card and the edit.
    useSaved->click();
    auto *view = window->findChild<WorkspaceView *>();
    QMessageBox *confirmation = view->savedSettingsConfirmation();
    ASSERT_NE(confirmation, nullptr);
    if (!shots.isEmpty())
        confirmation->grab().save(shots + QStringLiteral("/workspace-settings-unsaved-confirmation.png"));
    EXPECT_TRUE(view->state().confirmSavedSettings);
    EXPECT_EQ(confirmation->text(), QStringLiteral("Discard pending settings edits?"));
    EXPECT_EQ(confirmation->informativeText(), QStringLiteral("This restores the settings last saved on this computer. Your "
                                                              "transcripts and saved dictionary entries are kept."));
    confirmation->findChild<QPushButton *>(QStringLiteral("settings.keep-editing"))->click();
    EXPECT_FALSE(view->state().confirmSavedSettings);
    // Compares with the earlier pointer: the very same card is still up, not merely another with
    // its name.
    EXPECT_EQ(shown("settings.unsaved"), card);
    EXPECT_EQ(m.settings().autoPaste, !saved);

    useSaved->click();
    // Asks the view for the confirmation again, since the earlier pointer belongs to the question
    // already answered.
    view->savedSettingsConfirmation()->findChild<QPushButton *>(QStringLiteral("settings.use-saved-confirm"))->click();
    // The saved settings come back asynchronously, so the test waits for the card to go. The hook
    // that throws is still in place, and the restore has to succeed all the same.
    ASSERT_TRUE(waitFor([&] { return shown("settings.unsaved") == nullptr; }));
    EXPECT_EQ(m.settings().autoPaste, saved) << "the saved settings are back";

    // A sentence of its own shows in the notice, which the user can dismiss.
    m.setError(QStringLiteral("The microphone could not start."));
    // With the card gone, an error has no other place to appear, so this time the notice must
    // show.
    QWidget *notice = shown("workspace.error");
    ASSERT_NE(notice, nullptr);
    notice->findChild<QPushButton *>(QStringLiteral("workspace.error.dismiss"))->click();
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_EQ(shown("workspace.error"), nullptr);
}

TEST(Shell, HideWaitsForTheGlobalShortcuts)
{
    Shell shell;
    AppModel &m = *shell.rig.model;
    auto *hide = shell.delegate.workspace()->findChild<QPushButton *>(QStringLiteral("workspace.hide"));
    ASSERT_NE(hide, nullptr);
    // Sets the readiness itself in both directions, so the outcome does not hang on what the
    // start-up's registration reported. The button and its tooltip must follow at once.
    m.setShortcutReady(false);
    EXPECT_FALSE(hide->isEnabled());
    EXPECT_EQ(hide->toolTip(), QStringLiteral("Hide is unavailable until Quenmar can register its global shortcuts. See Settings."));
    m.setShortcutReady(true);
    EXPECT_TRUE(hide->isEnabled());
    EXPECT_EQ(hide->toolTip(),
              QStringLiteral("Hide Quenmar. Open Quenmar again or press Ctrl+Shift+H to restore it. Recording continues."));
    EXPECT_EQ(hide->accessibleName(), QStringLiteral("Hide Quenmar"));
}

// The delegate decides about the sheet while launching, so the defaults must be filled in before
// that. Shell launches in its constructor, which is too early, so rig and delegate are built here.
TEST(Shell, WhatsNewOpensOverTheWorkspaceAfterAnUpgradeAndDoneClosesIt)
{
    ModelRig rig;
    rig.defaults->setValue(QStringLiteral("quenmar.hasLaunchedBefore"), true);
    // An older version than the running one makes the launch look like the first after an upgrade.
    rig.defaults->setValue(QStringLiteral("quenmar.whatsNewSeenVersion"), QStringLiteral("0.0.1"));
    ApplicationDelegate delegate{rig.model, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()), rig.defaults.get()};
    delegate.applicationDidFinishLaunching();
    auto *sheet = delegate.workspace()->findChild<QDialog *>(QStringLiteral("whatsnew.sheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto *heading = sheet->findChild<QLabel *>(QStringLiteral("whatsnew.heading"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->text(), QStringLiteral("What's new in Quenmar ") + QString::fromLatin1(BuildInfo::version));
    EXPECT_EQ(heading->font().pixelSize(), 17);
    EXPECT_EQ(heading->font().weight(), QFont::DemiBold);
    auto *title = sheet->findChild<QLabel *>(QStringLiteral("whatsnew.title"));
    EXPECT_EQ(title->font().pixelSize(), 12);
    EXPECT_EQ(sheet->width(), 460);
    auto *done = sheet->findChild<WorkspaceButton *>(QStringLiteral("whatsnew.done"));
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(done->look(), WorkspaceKit::buttonLook(true, false)) << "Done is the prominent button";
    EXPECT_TRUE(done->isDefault()) << "Return closes the sheet";

    // Each item is its text alone to assistive tools: the accent dot is drawn, not a child.
    auto *view = sheet->findChild<WhatsNewView *>();
    ASSERT_NE(view, nullptr);
    // Collects what assistive tools would read for each label except the heading and the title. A
    // dot made as a label of its own would appear here and raise the count above three.
    QStringList items;
    for (QLabel *label : view->findChildren<QLabel *>())
        if (label != heading && label != title)
            items << label->accessibleName();
    EXPECT_EQ(items.size(), 3) << items.join(u'|').toStdString();
    const QImage picture = view->grab().toImage();
    const WorkspaceScheme scheme = workspaceScheme(view);
    // A point close to the corner, clear of text, shows the plain background.
    EXPECT_EQ(picture.pixelColor(2, 2), WorkspaceColor::canvas.resolve(scheme));
    // The dot sits in the gutter beside the item's first line.
    auto *first = view->findChild<QWidget *>(items.value(0));
    ASSERT_NE(first, nullptr);
    // Six pixels wide and one line plus two pixels high, from the item's corner in the view's
    // coordinates. With a line spacing of 14 that is 6 x 16 = 96 pixels. The loops include right()
    // and bottom(), because QRect counts them as the last pixel inside.
    const QRect gutter(first->mapTo(view, QPoint(0, 0)), QSize(6, first->fontMetrics().lineSpacing() + 2));
    // One pixel of the exact accent colour is enough, since the smoothed edge of a drawn dot
    // blends with the background.
    bool dot = false;
    for (int x = gutter.left(); x <= gutter.right(); ++x)
        for (int y = gutter.top(); y <= gutter.bottom(); ++y)
            dot = dot || picture.pixelColor(x, y) == WorkspaceColor::accent.resolve(scheme);
    EXPECT_TRUE(dot) << "the item's accent dot";
    if (const QString shots = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR")); !shots.isEmpty()) {
        view->grab().save(shots + QStringLiteral("/whats-new-light.png"));
        // Switches the palette only after the colour checks, which compare with the scheme the
        // view had when it was opened.
        sheet->setPalette(WorkspaceAppearance::palette(WorkspaceScheme::dark));
        view->grab().save(shots + QStringLiteral("/whats-new-dark.png"));
    }
    done->click();
    EXPECT_FALSE(sheet->isVisible());
    // Done has replaced 0.0.1 with the running version as the one seen.
    EXPECT_EQ(rig.defaults->value(QStringLiteral("quenmar.whatsNewSeenVersion")).toString(),
              QString::fromLatin1(BuildInfo::version));
    // Does what Shell's destructor does elsewhere: the start-up check must end before rig and
    // delegate go.
    runUntilDone(rig.model->availabilitySettled(), storeWork);
}

int main(int argc, char **argv)
{
    // Must come before the QApplication, whose constructor loads the platform plugin. It also
    // replaces a platform set in the environment, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    // Created after GoogleTest has taken its own flags out of argv. It stays alive until all tests
    // have run, because no widget can exist without it.
    QApplication application(argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// The panel of the open request, once it shows over the window.
QFileDialog *shownPanel(const QWidget &window)
{
    QFileDialog *panel = nullptr;
    QDeadlineTimer deadline(5000);
    // Handles events in slices of at most 10 ms, so the deadline of 5 seconds is looked at in
    // between. If no panel turns up, the result is null and the caller's assertion stops the test.
    while (!(panel = window.findChild<QFileDialog *>()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return panel;
}

} // namespace

// The user's choice comes back from a real panel: it is read before the panel goes.
TEST(Shell, FilePanelsReturnTheChosenPathOrNothingWhenCancelled)
{
    QTemporaryDir folder;
    QWidget window;
    window.show();
    // Takes a function for the parent window instead of the window itself; shownPanel relies on
    // the panel becoming a child of that window.
    FileDialogService panels([&window] { return &window; });
    const QString chosen = folder.filePath(QStringLiteral("Quenmar-0A1B2C3D.md"));

    // The task is kept without waiting for it, because it can end only after the test, in the
    // user's place, has answered the panel.
    QCoro::Task<std::optional<QString>> saving =
        panels.saveFile(QStringLiteral("Export Transcript"), QStringLiteral("Quenmar-0A1B2C3D.md"), {QStringLiteral("Markdown (*.md)")});
    QFileDialog *panel = shownPanel(window);
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panels.panelOpen());
    panel->setDirectory(folder.path());
    panel->selectFile(chosen);
    // accept() is protected in QFileDialog but public in QDialog, hence the cast. The function is
    // virtual, so the file dialog's own version still runs.
    static_cast<QDialog *>(panel)->accept(); // its Save button
    EXPECT_EQ(runUntilDone(saving, std::chrono::seconds(5)), std::optional<QString>(chosen));
    EXPECT_FALSE(panels.panelOpen());
    EXPECT_FALSE(window.findChild<QFileDialog *>()) << "the panel is gone once read";

    // Uses the same service again, which also shows that the finished save panel does not stand in
    // the way of a new one.
    QCoro::Task<std::optional<QString>> opening = panels.openFile(QStringLiteral("Import Audio"), {});
    panel = shownPanel(window);
    ASSERT_TRUE(panel);
    panels.cancelPanel();
    EXPECT_EQ(runUntilDone(opening, std::chrono::seconds(5)), std::nullopt);
    EXPECT_FALSE(panels.panelOpen());
}

// What paused the session reaches the running program's dictation commands, and the views say so
// until it ends.
TEST(Shell, TheDictationCommandsSayWhatPausedTheSession)
{
    ModelRig rig;
    // Declared before the delegate, so it is still there while the hot keys exist.
    std::function<void(ModifierTapInterruption)> interrupt;
    GlobalHotkeys::Operations operations = linuxHotkeyOperations();
    // Keeps the listener instead of watching the desktop, so the test can report an interruption
    // whenever it likes. The function returned would end the observation; here there is nothing to
    // stop.
    operations.observeInterruptions = [&](std::function<void(ModifierTapInterruption)> heard) {
        interrupt = std::move(heard);
        return std::function<void()>([] {});
    };
    ApplicationDelegate delegate{rig.model, std::make_unique<GlobalHotkeys>(std::move(operations)), rig.defaults.get()};
    delegate.applicationDidFinishLaunching();
    runUntilDone(rig.model->availabilitySettled());
    // Calling an empty std::function would throw, so the test stops here if the delegate never
    // registered a listener.
    ASSERT_TRUE(interrupt);
    using Kind = ModifierTapInterruption::Kind;
    const struct
    {
        Kind kind;
        // The kinds do not agree on the sign: a lock pauses on true, while the session and the
        // system pause on false.
        bool pausing; // the interruption's value that pauses the session
        QString sentence;
    } pauses[] = {
        {Kind::screenLocked, true, QStringLiteral("The screen is locked. Unlock it to dictate.")},
        {Kind::session, false, QStringLiteral("Your session is not the one on the screen. Switch back to it to dictate.")},
        {Kind::system, false, QStringLiteral("This computer is going to sleep. Dictate again once it wakes up.")},
    };
    DictationCommands &commands = *delegate.dictationCommands();
    for (const auto &p : pauses) {
        SCOPED_TRACE(p.sentence.toStdString());
        interrupt({p.kind, p.pausing});
        EXPECT_EQ(commands.perform(DictationCommands::Command::start), p.sentence);
        EXPECT_EQ(commands.perform(DictationCommands::Command::toggle), p.sentence);
        // The model gives the same reason for each of the three pauses; only the sentence from the
        // commands tells them apart.
        EXPECT_EQ(rig.model->dictationShortcutReason(), ShortcutReadiness::screenLocked);
        // The opposite value ends the pause, so the next case starts with the session available
        // again.
        interrupt({p.kind, !p.pausing});
        EXPECT_TRUE(rig.model->session().sessionAvailable);
        // Asks only that the pause is no longer the reason, because dictation may still be unready
        // for another one.
        EXPECT_NE(rig.model->dictationShortcutReason(), ShortcutReadiness::screenLocked);
    }
}
