/*
 * Checks the help view in two parts: the fixed guide texts, read through a static call without a
 * widget, and the buttons of a view built over a test model. A click is judged by the workspace
 * page the model then displays, so view and model are tested together. The guide count is asserted
 * first because later checks index into the list.
 */
#include "../NativeFakes.h"

#include "QuenmarNative/Window/WorkspaceHelp.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(HelpPage, GuidesSpeakLinuxAndTheButtonsGoWhereTheySay)
{
    const auto guides = WorkspaceHelpView::guides();
    ASSERT_EQ(guides.size(), 5);
    EXPECT_EQ(guides[0].text,
              u"Place the typing cursor where you want your words. Hold your chosen dictation key while speaking and "
              u"release to finish, or tap once to start and again to finish. From the pill, choose Dictate and pause "
              u"when you\u2019re done. Ctrl+Shift+Space also starts and finishes dictation."_s);
    EXPECT_EQ(guides[1].title, u"Find Quenmar when it\u2019s hidden"_s);
    EXPECT_EQ(guides[1].text,
              u"Press Ctrl+Shift+H to restore Quenmar. You can also open Quenmar from the application launcher or use "
              u"its tray icon. Hidden mode does not stop a meeting recording or remove the system\u2019s recording "
              u"indicator."_s);
    for (const auto &g : guides)
        EXPECT_FALSE(g.text.contains(u"Mac"_s) || g.text.contains(u"\u2318"_s)) << g.title.toStdString();

    ModelRig rig;
    WorkspaceHelpView view(*rig.model);
    // Clicks the button with this accessible name. True means only that such a button was found:
    // click() does nothing on a disabled button, so the page check after the call is what proves
    // the effect.
    const auto press = [&](const QString &name) {
        for (QPushButton *b : view.findChildren<QPushButton *>())
            if (b->accessibleName() == name)
                return b->click(), true;
        return false;
    };
    ASSERT_TRUE(press(u"Shortcut & speech settings"_s));
    EXPECT_EQ(rig.model->display().workspacePage, WorkspacePage::settings);
    ASSERT_TRUE(press(u"Account & backup"_s));
    EXPECT_EQ(rig.model->display().workspacePage, WorkspacePage::account);
    auto *reveal = view.findChild<QPushButton *>(u"help.reveal-diagnostics"_s);
    ASSERT_TRUE(reveal);
    EXPECT_EQ(reveal->toolTip(), u"Counts and codes only, never your words. Stays on this computer."_s);
    // Guides can be selected and copied.
    int selectable = 0;
    // Text and flag are tested on the same label, so the count is 1 only if exactly one label
    // holds guide 3 and lets the mouse select it.
    for (WorkspaceLabel *label : view.findChildren<WorkspaceLabel *>()) {
        if (label->text() == guides[3].text && (label->textInteractionFlags() & Qt::TextSelectableByMouse))
            ++selectable;
    }
    EXPECT_EQ(selectable, 1);
}

} // namespace
