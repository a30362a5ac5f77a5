/*
 * Drives a refused quit through the shown workspace window: the delegate launches, the account is
 * held busy, the Quit action in the first menu is triggered, and the refusal's sentence is read
 * back from the window's error label. The same delegate then has its window menu and tray menu
 * checked for their update items.
 */
#include "NativeFakes.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/App/ApplicationDelegate.h"

#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Empty when the variable is unset, and the test then saves no picture.
QString screenshots()
{
    return QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
}

} // namespace

TEST(QuitShell, ARefusedQuitStaysWithItsSentenceInTheWindow)
{
    ModelRig rig;
    ApplicationDelegate delegate{rig.model, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()), rig.defaults.get()};
    QList<bool> replies;
    delegate.terminationReply = [&](bool quit) { replies.append(quit); };
    delegate.applicationDidFinishLaunching();
    runUntilDone(rig.model->availabilitySettled());
    rig.model->account().setBusy(true);

    QMenu *app = delegate.workspace()->menuBar()->actions().at(0)->menu();
    QAction *quit = nullptr;
    // The item is found by its text, so a renamed one leaves quit null and the assertion below
    // stops the test before it is used.
    for (QAction *a : app->actions())
        if (a->text() == u"Quit Quenmar"_s)
            quit = a;
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut(), QKeySequence(u"Ctrl+Q"_s));
    quit->trigger();
    ASSERT_TRUE(waitFor([&] { return !replies.isEmpty(); }));
    EXPECT_EQ(replies, QList<bool>{false});
    QLabel *error = delegate.workspace()->findChild<QLabel *>(u"workspace.error.message"_s);
    ASSERT_TRUE(error);
    const QString sentence = u"An account request is still finishing. Wait for its result, then quit again. Restore "
                             u"Quenmar with Ctrl+Shift+H if hidden."_s;
    EXPECT_EQ(error->text(), sentence);
    EXPECT_EQ(error->accessibleName(), sentence);
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(delegate.workspace()->isVisible());
    EXPECT_FALSE(delegate.quitting());
    if (!screenshots().isEmpty())
        delegate.workspace()->grab().save(screenshots() + u"/quit-refused.png"_s);

    // Both "Check for Updates…" items are off: this build has no update engine.
    for (QMenu *menu : {app, delegate.trayMenu()}) {
        // Without a tray menu, the window's menu alone is checked.
        if (!menu)
            continue;
        // The menu is never popped up here, so the signal is sent by hand to let anything that
        // updates items on showing run first.
        Q_EMIT menu->aboutToShow();
        for (QAction *a : menu->actions()) {
            if (a->objectName() == u"navigation.updates"_s) {
                EXPECT_FALSE(a->isEnabled());
            }
        }
    }
}
