/*
 * Fills a page once, in the constructor, with cards for sharing, e-mail invitations, the team page
 * and, if the web origin parses, the account's link. The static functions hold the wording and
 * address rules, so the text on screen and the text put on the clipboard come from one place.
 * After construction the page's own code changes only the feedback line: a copy click sets and
 * shows it, and each showing hides it. make() supplies the host's clipboard and web origin, which
 * the constructor takes as plain arguments.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceInvite.h"

#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Workspace/Views/InviteSheet.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarSync/SyncOrigin.h"

#include <QPointer>
#include <QVBoxLayout>

namespace quenmar {

namespace Parts = WorkspacePageParts;

QString WorkspaceInviteView::shareText()
{
    // The scheme is written here, so productWebHost() has to give a bare host; one that brought
    // its own scheme would show two.
    return QStringLiteral("Try Quenmar for dictation and meeting notes: https://") + NativeProfile::productWebHost();
}

std::optional<QUrl> WorkspaceInviteView::invitationAddress(const QString &webOrigin)
{
    // A rejected origin arrives as an exception. It becomes nullopt here, which the constructor
    // reads as "no link card" rather than an error to show.
    try {
        QUrl url = SyncOrigin(webOrigin).url();
        // setPath replaces the whole path instead of appending, so an origin whose path is "/"
        // gives "/referrals" and not "//referrals".
        url.setPath(QStringLiteral("/referrals"));
        return url;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString WorkspaceInviteView::copiedSentence(bool copied)
{
    // The failure sentence points to "the text above", so the feedback line has to stay below the
    // selectable invitation text.
    return copied ? QStringLiteral("Invitation copied. Paste it wherever you want to share.")
                  : QStringLiteral("The invitation could not be copied. Select the text above and copy it manually.");
}

WorkspaceInviteView::WorkspaceInviteView(WorkspacePageHost &model, std::function<bool(const QString &)> copy, QString webOrigin,
                                         QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("workspace.referrals"));
    setAccessibleName(QStringLiteral("Invite friends"));
    QVBoxLayout *page = Parts::column(this, 20);

    auto *share = new WorkspaceCard(24, this);
    share->content()->setSpacing(16);
    share->content()->addWidget(new WorkspaceSectionHeader(QStringLiteral("Share Quenmar"),
                                                           QStringLiteral("person.crop.circle.badge.plus"),
                                                           QStringLiteral("Know someone who thinks better out loud?"), share));
    share->content()->addWidget(Parts::note(QStringLiteral(
        "Send them the public Quenmar link. It includes no account details, meeting content or tracking code."), share));
    share->content()->addWidget((new WorkspaceLabel(shareText(), WorkspaceTextStyle::body, {WorkspaceColor::ink}, share))
                                    ->wrapping()
                                    ->selectable());
    auto *copyButton = new WorkspaceButton(QStringLiteral("Copy invitation"), QStringLiteral("doc.on.doc"), share);
    copyButton->setObjectName(QStringLiteral("referrals.copy"));
    copyButton->setAccessibleName(copyButton->text());
    copyButton->setToolTip(QStringLiteral("Copy the public Quenmar invitation to your clipboard"));
    share->content()->addWidget(copyButton, 0, Qt::AlignLeft);
    // Starts empty and hidden, so it takes no room in the card until the first click on the copy
    // button.
    m_feedback = Parts::note({}, share);
    m_feedback->hide();
    share->content()->addWidget(m_feedback);
    page->addWidget(share);

    // E-mail invitations: whether they are offered is asked when the page shows and again for each
    // account that signs in.
    page->addWidget(new WorkspaceInviteEmailCard(&model.invites(), this));
    // The controller is held weakly because the session signal may come after it is gone. The
    // QCoro task starts at the call and runs on after the local Task object is destroyed, so
    // nothing here waits for the answer.
    const auto loadConfig = [invites = QPointer<InviteController>(&model.invites())] {
        if (invites) {
            [[maybe_unused]] QCoro::Task<> loading = invites->loadConfig();
        }
    };
    // The signal below reports only later changes of session, so the current one needs this direct
    // call.
    loadConfig();
    connect(&model.account(), &AccountController::sessionChanged, this, loadConfig);
    // An empty copy function is tested first, since calling one throws; it counts as a failed copy
    // and gives the sentence about copying by hand. The lambda keeps its own copy of the function,
    // as the constructor's argument is gone by the time of a click.
    connect(copyButton, &QPushButton::clicked, this, [this, copy] {
        m_feedback->setText(copiedSentence(copy && copy(shareText())));
        m_feedback->show();
    });

    auto *team = new WorkspaceCard(24, this);
    team->content()->setSpacing(12);
    team->content()->addWidget(
        new WorkspaceSectionHeader(QStringLiteral("Invite a teammate instead"), QStringLiteral("person.3"), std::nullopt, team));
    team->content()->addWidget(Parts::note(QStringLiteral("Team invitations give a specific colleague access to shared "
                                                          "notes. Manage those separately in your team workspace."),
                                           team));
    auto *openTeam = new WorkspaceButton(QStringLiteral("Open Team"), team);
    openTeam->setAccessibleName(openTeam->text());
    openTeam->setToolTip(QStringLiteral("Manage invitations for a shared team workspace"));
    // Holds the host by reference, so the host has to outlive this page.
    connect(openTeam, &QPushButton::clicked, this, [&model] { model.selectWorkspacePage(WorkspacePage::team); });
    team->content()->addWidget(openTeam, 0, Qt::AlignLeft);
    page->addWidget(team);

    // Decided once, at construction: an origin that changes later neither adds nor removes the
    // card. The URL is copied into the click handler because address ends with this block.
    if (const std::optional<QUrl> address = invitationAddress(webOrigin)) {
        auto *link = new WorkspaceCard(24, this);
        link->content()->setSpacing(12);
        link->content()->addWidget(new WorkspaceSectionHeader(QStringLiteral("Your invitation link"), QStringLiteral("link"),
                                                              QStringLiteral("See how many friends joined through your link."),
                                                              link));
        link->content()->addWidget(Parts::note(
            QStringLiteral("Create or disable an account invitation in your browser. Counts include new sign-ups and "
                           "verified accounts, without showing anyone\u2019s name, email or notes."),
            link));
        auto *manage = new WorkspaceButton(QStringLiteral("Manage invitations"), QStringLiteral("arrow.up.right.square"), link);
        manage->setObjectName(QStringLiteral("referrals.manage"));
        manage->setAccessibleName(manage->text());
        manage->setToolTip(QStringLiteral("Open your account invitation link and sign-up counts"));
        connect(manage, &QPushButton::clicked, this, [&model, url = *address] { model.services().openUrl(url); });
        link->content()->addWidget(manage, 0, Qt::AlignLeft);
        page->addWidget(link);
    }
    page->addWidget(Parts::note(QStringLiteral("Referral rewards are not currently offered."), this));
}

WorkspaceInviteView *WorkspaceInviteView::make(WorkspacePageHost &model, QWidget *parent)
{
    // The clipboard function tests this pointer at each click, so a host that has gone away yields
    // false and the failure sentence.
    HostPointer<WorkspacePageHost> owner(&model);
    return new WorkspaceInviteView(
        model, [owner](const QString &text) { return owner && owner->desktop().copy(text); },
        model.account().webOriginText(), parent);
}

void WorkspaceInviteView::showEvent(QShowEvent *event)
{
    // Only the visibility is reset. The old sentence stays in the label, but a click replaces it
    // before showing the line again.
    m_feedback->hide();
    QWidget::showEvent(event);
}

} // namespace quenmar
