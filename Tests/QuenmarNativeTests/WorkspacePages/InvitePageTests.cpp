/*
 * Tests the invitation page: its fixed share text, the rule for which origins give a link, and the
 * feedback after a copy. The view gets its clipboard as a function, so the test sees the copied
 * text and decides whether the copy succeeds. One view has an invalid origin and a second a valid
 * one, which shows that the link button depends on the origin.
 */
#include "../NativeFakes.h"

#include "QuenmarNative/Workspace/Views/WorkspaceInvite.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QPushButton>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(InvitePage, CopiesThePublicInvitationAndLinksOnlyToAValidOrigin)
{
    EXPECT_EQ(WorkspaceInviteView::shareText(), u"Try Quenmar for dictation and meeting notes: https://quenmar.app"_s);
    EXPECT_EQ(WorkspaceInviteView::invitationAddress(u"https://accounts.example.com"_s),
              QUrl(u"https://accounts.example.com/referrals"_s));
    // An origin must be scheme and host alone: a path, a query, another scheme or an empty text
    // gives no address.
    for (const QString &bad : {u"https://accounts.example.com/path"_s, u"https://accounts.example.com?q=1"_s, u"ftp://x"_s, u""_s})
        EXPECT_FALSE(WorkspaceInviteView::invitationAddress(bad)) << bad.toStdString();

    ModelRig rig;
    QStringList copied;
    bool takes = true;
    // Uses isHidden() because the view is not shown yet. A child of an unshown parent is never
    // visible, but it counts as hidden only when it was hidden itself.
    const auto shows = [](QWidget &view, const QString &text) {
        for (WorkspaceLabel *l : view.findChildren<WorkspaceLabel *>())
            if (l->text() == text && !l->isHidden())
                return true;
        return false;
    };
    // The copy function captures takes by reference, so setting it to false later makes the next
    // click fail on the same view.
    WorkspaceInviteView view(*rig.model, [&](const QString &t) { copied.append(t); return takes; }, u"not an origin"_s);
    auto *copy = view.findChild<QPushButton *>(u"referrals.copy"_s);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(shows(view, WorkspaceInviteView::copiedSentence(true))) << "no feedback before a copy";
    copy->click();
    EXPECT_EQ(copied, QStringList{WorkspaceInviteView::shareText()});
    EXPECT_TRUE(shows(view, u"Invitation copied. Paste it wherever you want to share."_s));
    takes = false;
    copy->click();
    EXPECT_TRUE(shows(view, u"The invitation could not be copied. Select the text above and copy it manually."_s));
    view.show(); // the next visit of the page
    EXPECT_FALSE(shows(view, WorkspaceInviteView::copiedSentence(false))) << "a visit starts without the last sentence";
    view.hide();
    EXPECT_FALSE(view.findChild<QPushButton *>(u"referrals.manage"_s)) << "no link card without a valid origin";
    // The e-mail invitation card is there, shown only once the account offers invitations.
    auto *email = view.findChild<QWidget *>(u"invite.card"_s);
    ASSERT_TRUE(email);
    EXPECT_TRUE(email->isHidden()) << "signed out: invitations are not offered";

    // No clipboard function is passed, as this view is used only for its link and its Open Team
    // button.
    WorkspaceInviteView linked(*rig.model, {}, u"https://accounts.example.com"_s);
    EXPECT_TRUE(linked.findChild<QPushButton *>(u"referrals.manage"_s));
    for (QPushButton *b : linked.findChildren<QPushButton *>())
        if (b->text() == u"Open Team"_s)
            b->click();
    EXPECT_EQ(rig.model->display().workspacePage, WorkspacePage::team);
}

} // namespace
