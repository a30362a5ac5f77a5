// The rewrite panel offscreen over a rewrite controller of fakes.
#include "NativeFakes.h"

#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/RewritePanelController.h"

#include <QApplication>
#include <QWindow>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// The window system hears that the panel takes no input focus (on X11 its WM_HINTS say so), so a
// click leaves the focus and the selection in the other application. The offscreen platform
// activates every window it shows, so the flag itself is what is checked here.
TEST(RewritePanel, NeverTakesTheFocusFromTheUsersField)
{
    FakeDesktop desktop;
    RewriteController rewrite(nullptr, &desktop);
    RewritePanelController panels(&rewrite, [] { return true; });
    rewrite.setPhase(RewriteController::Phase::listening);
    QApplication::processEvents();
    ASSERT_NE(panels.panel(), nullptr);
    QWidget *panel = panels.panel();
    EXPECT_TRUE(panel->isVisible());
    ASSERT_NE(panel->windowHandle(), nullptr);
    EXPECT_TRUE(panel->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel->testAttribute(Qt::WA_ShowWithoutActivating));
}

} // namespace
