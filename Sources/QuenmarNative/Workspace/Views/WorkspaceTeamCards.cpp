// The Team page's side panels and the shared-note editor card.
#include "QuenmarNative/Workspace/Views/WorkspaceTeamCards.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

namespace C = WorkspaceColor;
namespace Parts = WorkspacePageParts;
namespace R = TeamPageRules;

namespace {

// Builds a button whose accessible name is its caption at this moment. Rows that repeat a caption,
// such as Remove, set a more specific accessible name afterwards. The object name is left unset
// when none is passed.
WorkspaceButton *button(const QString &text, QWidget *parent, const QString &name = {}, bool prominent = false)
{
    auto *b = new WorkspaceButton(text, parent);
    b->setAccessibleName(text);
    if (!name.isEmpty())
        b->setObjectName(name);
    b->setProminent(prominent);
    return b;
}

WorkspaceLabel *caption(const QString &text, QWidget *parent)
{
    return (new WorkspaceLabel(text, WorkspaceTextStyle::caption, {C::secondary}, parent))->wrapping();
}

WorkspaceLabel *semibold(const QString &text, QWidget *parent, WorkspaceTextStyle style = WorkspaceTextStyle::body)
{
    auto *label = new WorkspaceLabel(text, style, {C::ink}, parent);
    label->setTextStyle(style, QFont::DemiBold);
    return label;
}

// The placeholder disappears as soon as there is text, so the accessible name is passed separately
// and keeps describing the field once it is filled.
QLineEdit *field(const QString &placeholder, const QString &name, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setAccessibleName(name);
    return edit;
}

// Installs a vertical layout without margins on the widget and returns it. Callers that refill a
// holder later, such as m_memberRows or m_review, reach the same layout again through layout().
QVBoxLayout *stack(QWidget *widget, int spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Makes an arrow button that shows and hides content. The caller places both in a layout itself,
// because this function only wires them together. Using content as the connection's context drops
// the handler if content is destroyed first.
QToolButton *disclosure(const QString &title, QWidget *content, QWidget *parent)
{
    auto *toggle = new QToolButton(parent);
    toggle->setText(title);
    toggle->setAccessibleName(title);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    // A new checkable button starts unchecked, and toggled fires only on a change, so the closed
    // state has to be set by hand here to agree with the right-pointing arrow.
    content->hide();
    QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content](bool open) {
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(open);
    });
    return toggle;
}

// Deletes the direct child widgets of a holder at once, which also takes them out of its layout.
// The layout itself is not a widget and survives, so rows can be added again straight away.
// Searching deeper would be wrong: grandchildren die with their parent, and the list would then
// hold dangling pointers.
void clear(QWidget *holder)
{
    for (QWidget *child : holder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

// The notes editor's rounded surface with its outline; the editor draws its text over it in the
// scheme's ink, on no background of its own.
class NotesFrame : public QWidget
{
public:
    using QWidget::QWidget;
    // Set by the owner of the frame after the editor exists. While it is null, painting draws the
    // surface and leaves the palette alone.
    QPlainTextEdit *editor = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.setPen(QPen(C::line.resolve(scheme), 1));
        painter.setBrush(C::surface.resolve(scheme));
        // A 1-pixel pen is centred on the path, so the half-pixel inset keeps the stroke inside
        // the widget and on whole pixels. For a width of 100 the path runs from 0.5 to 99.5 and
        // the outline covers 0 to 1 and 99 to 100.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        if (editor) {
            QPalette palette = editor->palette();
            const QColor ink = C::ink.resolve(scheme);
            // Setting a palette schedules another repaint, so it happens only when a colour really
            // differs. Doing it on each paint would keep the frame and the editor repainting
            // without end. Checking here also lets the text follow a change of colour scheme.
            if (palette.color(QPalette::Text) != ink || palette.color(QPalette::Base) != QColor(Qt::transparent)) {
                palette.setColor(QPalette::Text, ink);
                palette.setColor(QPalette::Base, Qt::transparent);
                editor->setPalette(palette);
            }
        }
    }
};

// A 1-pixel rule in the line colour.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), C::line.resolve(workspaceScheme(this))); }
};

// Writes the text only when it differs. QLineEdit::setText moves the cursor to the end and clears
// the undo history, so an unconditional call during render would disturb someone typing in the
// middle of a title.
void setShown(QLineEdit *edit, const QString &text)
{
    if (edit->text() != text)
        edit->setText(text);
}

} // namespace

// Builds the bodies for create, join, members and share once, stacked in one column; render() then
// shows the one that matches the open panel. The host is held by reference and must outlive this
// card, since button handlers and finished operations call back into it.
TeamPanelCard::TeamPanelCard(TeamCardsHost &host, TeamController *team, Copy copy, QWidget *parent)
    : WorkspaceCard(24, parent), m_host(host), m_team(team), m_copy(std::move(copy))
{
    setObjectName(QStringLiteral("team.panel"));
    QVBoxLayout *column = content();
    column->setSpacing(14);
    auto *headerRow = new QHBoxLayout;
    m_panelHeader = new WorkspaceSectionHeader(QString(), QStringLiteral("person.badge.plus"), std::nullopt, this);
    headerRow->addWidget(m_panelHeader, 1);
    m_closePanel = button(QStringLiteral("Close"), this, QStringLiteral("team.panel.close"));
    headerRow->addWidget(m_closePanel, 0, Qt::AlignVCenter);
    column->addLayout(headerRow);
    connect(m_closePanel, &QPushButton::clicked, this, [this] { m_host.closePanel(); });
    m_verify = Parts::note(QStringLiteral("Verify your email before creating or joining a team."), this);
    column->addWidget(m_verify);
    buildCreate(column);
    buildJoin(column);
    buildMembers(column);
    buildShare(column);
}

void TeamPanelCard::buildCreate(QVBoxLayout *column)
{
    m_createBody = new QWidget(this);
    QVBoxLayout *create = stack(m_createBody, 14);
    create->addWidget(Parts::note(QStringLiteral("Give your team a name. You can invite people and share meetings next."), m_createBody));
    m_teamName = field(QStringLiteral("e.g. Product team"), QStringLiteral("Team name"), m_createBody);
    create->addWidget(m_teamName);
    m_createButton = button(QStringLiteral("Create team"), m_createBody, QStringLiteral("team.create.submit"), true);
    create->addWidget(m_createButton, 0, Qt::AlignLeft);
    // The submit button's enabled state is worked out in render() from the field's text, so each
    // edit asks the host for a render. The join code and invitation email fields do the same.
    connect(m_teamName, &QLineEdit::textChanged, this, [this] { m_host.render(); });
    // The task object is dropped at the end of the handler. A QCoro task starts running when
    // called and carries on after its Task is destroyed, so the operation still completes;
    // createTeam() does its own lifetime checks for that reason.
    connect(m_createButton, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<> running = createTeam(); });
    column->addWidget(m_createBody);
}

void TeamPanelCard::buildJoin(QVBoxLayout *column)
{
    m_joinBody = new QWidget(this);
    QVBoxLayout *join = stack(m_joinBody, 14);
    join->addWidget(Parts::note(QStringLiteral("Enter the code from your invitation. Use the email address it was sent to."), m_joinBody));
    m_inviteCodeInput = field(QStringLiteral("Invitation code"), QStringLiteral("Invitation code"), m_joinBody);
    join->addWidget(m_inviteCodeInput);
    m_joinButton = button(QStringLiteral("Join team"), m_joinBody, QStringLiteral("team.join.submit"), true);
    join->addWidget(m_joinButton, 0, Qt::AlignLeft);
    connect(m_inviteCodeInput, &QLineEdit::textChanged, this, [this] { m_host.render(); });
    connect(m_joinButton, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<> running = joinTeam(); });
    column->addWidget(m_joinBody);
}

// Lays out the member rows and Leave button, then the owner block with invitations, the invitation
// code and team settings. The order of creation matters: m_ownerBlock must exist before
// buildInviteCode() uses it as a parent. The row holders start empty and are filled by
// renderMemberRows().
void TeamPanelCard::buildMembers(QVBoxLayout *column)
{
    m_membersBody = new QWidget(this);
    QVBoxLayout *members = stack(m_membersBody, 14);
    members->addWidget(Parts::note(QStringLiteral("Everyone can read and edit shared meetings. Only the owner manages access."),
                                   m_membersBody));
    m_memberRows = new QWidget(m_membersBody);
    stack(m_memberRows, 8);
    members->addWidget(m_memberRows);
    m_leave = button(QStringLiteral("Leave team"), m_membersBody, QStringLiteral("team.leave"));
    members->addWidget(m_leave, 0, Qt::AlignLeft);
    // Nothing is left or closed from here. The handler describes the action in a TeamConfirmation
    // and hands it to the host, as the Remove, Revoke, Close team, Share and Remove shared copy
    // buttons do.
    connect(m_leave, &QPushButton::clicked, this, [this] {
        TeamConfirmation c;
        c.kind = TeamConfirmation::Kind::leave;
        m_host.ask(c);
    });
    m_ownerBlock = new QWidget(m_membersBody);
    QVBoxLayout *owner = stack(m_ownerBlock, 12);
    const auto divider = [](QWidget *parent) { return new Divider(parent); };
    owner->addWidget(divider(m_ownerBlock));
    owner->addWidget(semibold(QStringLiteral("Invite by email"), m_ownerBlock));
    m_inviteEmail = field(QStringLiteral("colleague@example.com"), QStringLiteral("Invite by email"), m_ownerBlock);
    owner->addWidget(m_inviteEmail);
    m_sendInvite = button(QStringLiteral("Send invitation"), m_ownerBlock, QStringLiteral("team.invite"), true);
    owner->addWidget(m_sendInvite, 0, Qt::AlignLeft);
    owner->addWidget(caption(QStringLiteral("Invitations expire after seven days."), m_ownerBlock));
    connect(m_inviteEmail, &QLineEdit::textChanged, this, [this] { m_host.render(); });
    connect(m_sendInvite, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<> running = sendInvitation(); });
    buildInviteCode(owner);

    m_inviteRows = new QWidget(m_ownerBlock);
    stack(m_inviteRows, 8);
    owner->addWidget(m_inviteRows);
    m_settings = new QWidget(m_ownerBlock);
    QVBoxLayout *settings = stack(m_settings, 10);
    settings->addWidget(Parts::note(QStringLiteral("Closing a team removes its shared copies and access for all members."), m_settings));
    m_closeTeam = button(QStringLiteral("Close team"), m_settings, QStringLiteral("team.close"));
    settings->addWidget(m_closeTeam, 0, Qt::AlignLeft);
    connect(m_closeTeam, &QPushButton::clicked, this, [this] {
        TeamConfirmation c;
        c.kind = TeamConfirmation::Kind::close;
        m_host.ask(c);
    });
    owner->addWidget(divider(m_ownerBlock));
    // disclosure() hides m_settings, so the closing option stays folded away until the owner opens
    // it. The toggle is added to the layout before the settings so that they unfold beneath it.
    m_settingsToggle = disclosure(QStringLiteral("Team settings"), m_settings, m_ownerBlock);
    owner->addWidget(m_settingsToggle, 0, Qt::AlignLeft);
    owner->addWidget(m_settings);
    members->addWidget(m_ownerBlock);
    column->addWidget(m_membersBody);
}

void TeamPanelCard::buildInviteCode(QVBoxLayout *owner)
{
    m_codeBlock = new QWidget(m_ownerBlock);
    QVBoxLayout *code = stack(m_codeBlock, 8);
    code->addWidget(semibold(QStringLiteral("Invitation code"), m_codeBlock));
    m_code = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::ink}, m_codeBlock))->selectable();
    m_code->setObjectName(QStringLiteral("team.inviteCode"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed font comes with its own size, so the label's current pixel size is
    // carried over before the font is replaced. This relies on the label's font being sized in
    // pixels, because pixelSize() gives -1 for a font sized in points.
    mono.setPixelSize(m_code->font().pixelSize());
    m_code->setFont(mono);
    code->addWidget(m_code);
    auto *copyCode = new WorkspaceButton(QStringLiteral("Copy invitation code"), QStringLiteral("doc.on.doc"), m_codeBlock);
    copyCode->setAccessibleName(copyCode->text());
    code->addWidget(copyCode, 0, Qt::AlignLeft);
    code->addWidget(caption(QStringLiteral("Shown once. A new invitation to the same email replaces this code."), m_codeBlock));
    connect(copyCode, &QPushButton::clicked, this, [this] {
        // The checks run left to right: the controller must still exist, it must hold a code, and
        // the copy function must be set before it is called, as calling an empty std::function
        // throws. A failure at any step gives the same notice, which points to manual copying; the
        // code label is selectable for that.
        const bool copied = m_team && m_team->inviteCode() && m_copy && m_copy(*m_team->inviteCode());
        m_host.showCopyNotice(copied ? QStringLiteral("Copied.")
                                     : QStringLiteral("Copy was unavailable. Select the text and copy it manually."));
    });
    owner->addWidget(m_codeBlock);
}

void TeamPanelCard::buildShare(QVBoxLayout *column)
{
    m_shareBody = new QWidget(this);
    QVBoxLayout *share = stack(m_shareBody, 14);
    share->addWidget(Parts::note(QStringLiteral("Share a copy of a saved meeting's transcript and summary. Your original stays "
                                                "in your personal library."),
                                 m_shareBody));
    m_sharePicker = new QComboBox(m_shareBody);
    m_sharePicker->setAccessibleName(QStringLiteral("Personal meeting"));
    m_sharePicker->addItem(QStringLiteral("Choose a saved meeting"));
    share->addWidget(m_sharePicker);
    m_thoughts = new QCheckBox(QStringLiteral("Include my personal thoughts"), m_shareBody);
    m_thoughts->setAccessibleName(m_thoughts->text());
    share->addWidget(m_thoughts);
    m_shareAdvice = Parts::note({}, m_shareBody);
    share->addWidget(m_shareAdvice);
    m_shareButton = button(QStringLiteral("Share meeting"), m_shareBody, QStringLiteral("team.share.submit"), true);
    share->addWidget(m_shareButton, 0, Qt::AlignLeft);
    // The activated signal comes from the user's choice and not from setCurrentIndex(), so
    // renderShare() can move the picker without re-entering this handler. The first item carries
    // no data, so choosing it gives an invalid variant and clears the selection.
    connect(m_sharePicker, &QComboBox::activated, this, [this](int index) {
        const QVariant id = m_sharePicker->itemData(index);
        m_shareSelection = id.isValid() ? std::optional(id.toUuid()) : std::nullopt;
        m_host.render();
    });
    // No render is needed here, since no control's state depends on the box. The value is kept in
    // a member and read when Share meeting is clicked.
    connect(m_thoughts, &QCheckBox::toggled, this, [this](bool on) { m_includeThoughts = on; });
    // The selection and the team are checked again at the click, because both are dereferenced
    // below. The note, the thoughts option and the team's name are copied into the confirmation,
    // so it describes what was chosen at that moment even if the page changes while the question
    // is open.
    connect(m_shareButton, &QPushButton::clicked, this, [this] {
        if (!m_shareSelection || !m_team || !m_team->selectedTeam())
            return;
        TeamConfirmation c;
        c.kind = TeamConfirmation::Kind::share;
        c.noteID = *m_shareSelection;
        c.includeThoughts = m_includeThoughts;
        c.teamName = m_team->selectedTeam()->name;
        m_host.ask(c);
    });
    column->addWidget(m_shareBody);
}

// Starts the controller's operation with the current name and waits for it. The outcome is read
// from the controller's error(), not from a return value. On an error the panel stays open with
// the typed name intact, so the user can try again.
QCoro::Task<> TeamPanelCard::createTeam()
{
    // The card or the controller may be destroyed while the coroutine is suspended. These pointers
    // live in the coroutine's own frame and turn null in that case, so they can be tested after
    // the wait without touching a dead object.
    QPointer<TeamPanelCard> self(this);
    QPointer<TeamController> team = m_team;
    if (!team)
        co_return;
    auto creating = team->createTeam(m_teamName->text());
    co_await creating;
    // The test of self has to come before any member is used. The name is cleared first, and only
    // then is the host told to close the panel.
    if (self && team && !team->error()) {
        m_teamName->clear();
        m_host.closePanel();
    }
}

// Follows createTeam(): the code is read before the wait, and it is cleared and the panel closed
// only when both objects are still alive and the controller reports no error.
QCoro::Task<> TeamPanelCard::joinTeam()
{
    QPointer<TeamPanelCard> self(this);
    QPointer<TeamController> team = m_team;
    if (!team)
        co_return;
    auto joining = team->joinTeam(m_inviteCodeInput->text());
    co_await joining;
    if (self && team && !team->error()) {
        m_inviteCodeInput->clear();
        m_host.closePanel();
    }
}

// Unlike creating and joining, a successful invitation leaves the panel open, because the members
// body is where the controller's invitation code is shown for copying. The address is cleared on
// success and kept after an error.
QCoro::Task<> TeamPanelCard::sendInvitation()
{
    QPointer<TeamPanelCard> self(this);
    QPointer<TeamController> team = m_team;
    if (!team)
        co_return;
    auto inviting = team->invite(m_inviteEmail->text());
    co_await inviting;
    if (self && team && !team->error())
        m_inviteEmail->clear();
}

// Brings the whole card in line with the open panel and the controller; with no panel it hides the
// card and stops. The create and join controls are refreshed even while their bodies are hidden,
// whereas members and share are filled only when they are the open panel.
void TeamPanelCard::render(const std::optional<TeamPanel> &panel, bool isLocked)
{
    setVisible(panel.has_value());
    if (!panel)
        return;
    // When the controller is gone, busy and verified both read as false. Close then stays enabled,
    // while the team name and invitation code fields are disabled.
    const bool busy = m_team && m_team->busy();
    const bool verified = m_team && m_team->verified();
    const QString title = R::panelTitle(*panel);
    if (m_panelHeader->title()->text() != title)
        m_panelHeader->title()->setText(title);
    // Close follows busy and not isLocked, so it is held back exactly while the controller reports
    // a running operation.
    m_closePanel->setEnabled(!busy);
    m_verify->setVisible((panel == TeamPanel::create || panel == TeamPanel::join) && !verified);
    m_createBody->setVisible(panel == TeamPanel::create);
    m_joinBody->setVisible(panel == TeamPanel::join);
    m_membersBody->setVisible(panel == TeamPanel::members && m_team && m_team->selectedTeam());
    m_shareBody->setVisible(panel == TeamPanel::share);

    m_teamName->setEnabled(!isLocked && verified);
    m_createButton->setText(busy ? QStringLiteral("Creating…") : QStringLiteral("Create team"));
    m_createButton->setEnabled(R::canCreate(m_teamName->text(), isLocked, verified));
    m_inviteCodeInput->setEnabled(!isLocked && verified);
    m_joinButton->setText(busy ? QStringLiteral("Joining…") : QStringLiteral("Join team"));
    m_joinButton->setEnabled(R::canJoin(m_inviteCodeInput->text(), isLocked, verified));
    // This repeats the condition that shows the members body. renderMembers() uses m_team and the
    // team without testing them, so it must not be reached when either is absent.
    if (panel == TeamPanel::members && m_team && m_team->selectedTeam())
        renderMembers(*m_team->selectedTeam(), isLocked);
    if (panel == TeamPanel::share)
        renderShare(isLocked);
}

// Runs on each render of the members panel. Rebuilding the rows is limited to real changes, while
// enabled and visible states are reapplied every time. The owner sees the invitation and settings
// block, and other members see Leave team instead.
void TeamPanelCard::renderMembers(const SyncTeam &team, bool isLocked)
{
    const bool owner = m_team->isOwner(team);
    // Ownership is compared apart from the team, because the Remove and Revoke buttons depend on
    // it and isOwner() could answer differently for an equal team. Skipping the rebuild otherwise
    // keeps the existing row widgets, and with them any keyboard focus.
    if (m_shownMembersOf != team || m_shownOwner != owner) {
        m_shownMembersOf = team;
        m_shownOwner = owner;
        renderMemberRows(team, owner);
    }
    // Rows outlive a single render, so their buttons need the current lock state each time,
    // including just after a rebuild, when new buttons start enabled.
    for (QWidget *holder : {m_memberRows, m_inviteRows})
        for (QPushButton *b : holder->findChildren<QPushButton *>())
            b->setEnabled(!isLocked);
    m_inviteRows->setVisible(owner && !team.invites.isEmpty());
    // Unsaved changes block both Leave team and Close team, on top of the lock. Inviting people
    // does not depend on them.
    const bool unsaved = m_team->hasUnsavedChanges();
    m_leave->setVisible(!owner);
    m_leave->setEnabled(!isLocked && !unsaved);
    m_ownerBlock->setVisible(owner);
    m_inviteEmail->setEnabled(!isLocked);
    m_sendInvite->setEnabled(R::canInvite(m_inviteEmail->text(), isLocked));
    const std::optional<QString> code = m_team->inviteCode();
    m_codeBlock->setVisible(code.has_value());
    if (code && m_code->text() != *code)
        m_code->setText(*code);
    m_closeTeam->setEnabled(!isLocked && !unsaved);
}

// The members and pending invitations, drawn afresh when the team or its owner changed.
void TeamPanelCard::renderMemberRows(const SyncTeam &team, bool owner)
{
    clear(m_memberRows);
    for (const SyncTeamMember &member : team.members) {
        auto *row = new QWidget(m_memberRows);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QWidget(row);
        QVBoxLayout *names = stack(texts, 2);
        names->addWidget(semibold(member.displayName, texts));
        names->addWidget(caption(member.id == team.ownerID ? QStringLiteral("Owner") : QStringLiteral("Member"), texts));
        line->addWidget(texts, 1);
        // The owner's own row gets no Remove button. With three members, one of them the owner,
        // the owner sees two Remove buttons and the others see none.
        if (owner && member.id != team.ownerID) {
            auto *remove = button(QStringLiteral("Remove"), row);
            remove->setAccessibleName(QStringLiteral("Remove ") + member.displayName);
            remove->setProperty("lockable", true);
            line->addWidget(remove, 0, Qt::AlignVCenter);
            // The member is captured by value, because the team passed in is a reference valid for
            // this call, while the click comes later. The Revoke handler copies its invitation for
            // the same reason.
            connect(remove, &QPushButton::clicked, this, [this, member] {
                TeamConfirmation c;
                c.kind = TeamConfirmation::Kind::remove;
                c.member = member;
                m_host.ask(c);
            });
        }
        m_memberRows->layout()->addWidget(row);
    }
    clear(m_inviteRows);
    // The old rows are cleared before this test, so losing ownership or the last invitation leaves
    // the holder empty, without a stray heading.
    if (owner && !team.invites.isEmpty()) {
        m_inviteRows->layout()->addWidget(semibold(QStringLiteral("Pending invitations"), m_inviteRows));
        for (const SyncTeamInvite &invite : team.invites) {
            auto *row = new QWidget(m_inviteRows);
            auto *line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            auto *texts = new QWidget(row);
            QVBoxLayout *lines = stack(texts, 2);
            lines->addWidget((new WorkspaceLabel(invite.email, WorkspaceTextStyle::body, {C::ink}, texts))->selectable());
            lines->addWidget(caption(R::deliveryLine(invite.delivery), texts));
            lines->addWidget(caption(QStringLiteral("Expires ") + R::expiry(invite.expiresAt), texts));
            line->addWidget(texts, 1);
            auto *revoke = button(QStringLiteral("Revoke"), row);
            revoke->setAccessibleName(QStringLiteral("Revoke ") + invite.email);
            revoke->setProperty("lockable", true);
            line->addWidget(revoke, 0, Qt::AlignTop);
            connect(revoke, &QPushButton::clicked, this, [this, invite] {
                TeamConfirmation c;
                c.kind = TeamConfirmation::Kind::revoke;
                c.invite = invite;
                m_host.ask(c);
            });
            m_inviteRows->layout()->addWidget(row);
        }
    }
}

void TeamPanelCard::renderShare(bool isLocked)
{
    const QList<TeamShareCandidate> &candidates = m_team->shareable();
    QList<QUuid> ids;
    for (const TeamShareCandidate &candidate : candidates)
        ids.append(candidate.id);
    // The list is refilled only when the candidate ids or their order change. Clearing a combo box
    // on each render would drop the current item and disturb an open list.
    if (ids != m_shownCandidates) {
        m_shownCandidates = ids;
        m_sharePicker->clear();
        m_sharePicker->addItem(QStringLiteral("Choose a saved meeting"));
        for (const TeamShareCandidate &candidate : candidates)
            m_sharePicker->addItem(candidate.title, candidate.id);
    }
    // Item 0 is the prompt, so candidate n, counted from zero, sits at index n + 1: with three
    // candidates and the last one chosen, findData() gives 3. A refill puts the picker back on the
    // prompt, so the choice is restored from m_shareSelection here.
    const int index = m_shareSelection ? m_sharePicker->findData(*m_shareSelection) : 0;
    m_sharePicker->setCurrentIndex(index < 0 ? 0 : index);
    m_sharePicker->setEnabled(!isLocked);
    m_thoughts->setEnabled(!isLocked);
    if (m_thoughts->isChecked() != m_includeThoughts)
        m_thoughts->setChecked(m_includeThoughts);
    // The advice is for an empty list, and its wording depends on whether account backup is on:
    // either a meeting has to be saved first or backup has to be enabled first.
    m_shareAdvice->setVisible(candidates.isEmpty());
    m_shareAdvice->setText(m_team->backupEnabled()
                               ? QStringLiteral("Save a meeting in your personal library first.")
                               : QStringLiteral("Turn on account backup in Account, then back up a meeting to share it."));
    m_shareButton->setEnabled(!isLocked && m_shareSelection.has_value());
}

// Builds the fields, actions and preview in the order they appear in the column. The revision in
// the header is a starting text that render() replaces with the draft's base revision. As with the
// panel card, the host must outlive this object.
TeamEditorCard::TeamEditorCard(TeamCardsHost &host, TeamController *team, Copy copy, QWidget *parent)
    : WorkspaceCard(24, parent), m_host(host), m_team(team), m_copy(std::move(copy))
{
    setObjectName(QStringLiteral("team.editor"));
    QVBoxLayout *column = content();
    column->setSpacing(14);
    m_editorHeader = new WorkspaceSectionHeader(QStringLiteral("Shared notes"), QStringLiteral("square.and.pencil"),
                                                QStringLiteral("Team revision 0"), this);
    column->addWidget(m_editorHeader);
    buildFields(column);
    buildActions(column);
    buildPreview(column);
}

void TeamEditorCard::buildFields(QVBoxLayout *column)
{
    m_title = field(QStringLiteral("Meeting title"), QStringLiteral("Meeting title"), this);
    m_title->setObjectName(QStringLiteral("team.title"));
    column->addWidget(m_title);
    // The m_applying test tells typing apart from render() writing the draft into the field, which
    // fires the same signal. Without it, showing a draft would be sent back as an edit. The empty
    // second argument means that the notes are not part of this edit.
    connect(m_title, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_applying || !m_team)
            return;
        m_team->edit(text, std::nullopt);
        render(m_host.locked()); // a refused edit shows the draft's title again
    });

    auto *frame = new NotesFrame(this);
    auto *inner = new QVBoxLayout(frame);
    inner->setContentsMargins(12, 12, 12, 12);
    m_notes = new QPlainTextEdit(frame);
    m_notes->setObjectName(QStringLiteral("team.notes"));
    m_notes->setAccessibleName(QStringLiteral("Shared meeting notes"));
    m_notes->setFrameShape(QFrame::NoFrame);
    // The viewport must not paint its own background, or it would cover the rounded surface that
    // NotesFrame draws underneath.
    m_notes->viewport()->setAutoFillBackground(false);
    frame->editor = m_notes;
    // Tab moves focus to the next control, so keyboard users can leave the notes; the cost is that
    // a tab character cannot be typed.
    m_notes->setTabChangesFocus(true);
    inner->addWidget(m_notes);
    frame->setMinimumHeight(180);
    column->addWidget(frame);
    // Passes the whole text on as a notes-only edit. When the draft took it unchanged, no render
    // is done here, which avoids refreshing the card on each keystroke.
    connect(m_notes, &QPlainTextEdit::textChanged, this, [this] {
        if (m_applying || !m_team)
            return;
        const QString text = m_notes->toPlainText();
        m_team->edit(std::nullopt, text);
        if (!m_team->draft() || m_team->draft()->notes != text)
            render(m_host.locked()); // refused: the draft's text comes back
    });

    m_localState = new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, this);
    m_localState->setObjectName(QStringLiteral("team.localState"));
    column->addWidget(m_localState);
    m_retry = button(QStringLiteral("Retry local save"), this, QStringLiteral("team.retry"));
    column->addWidget(m_retry, 0, Qt::AlignLeft);
    // The flush result is not read here. Whether it worked shows in localSaved(), which render()
    // uses for the state text and for hiding this button.
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (m_team) {
            [[maybe_unused]] QCoro::Task<bool> flushing = m_team->flush();
        }
    });
}

// Save goes straight to the controller, while reloading and removing the shared copy go through
// the host, which asks first. The two copy buttons work on the controller's draft and report
// through the host's notice.
void TeamEditorCard::buildActions(QVBoxLayout *column)
{
    auto *actions = new QWidget(this);
    auto *fit = new WorkspaceFitLayout(10, 10, actions);
    m_save = button(QStringLiteral("Save to team"), actions, QStringLiteral("team.save"), true);
    m_copyEdit = new WorkspaceButton(QStringLiteral("Copy edit"), QStringLiteral("doc.on.doc"), actions);
    m_copyEdit->setAccessibleName(m_copyEdit->text());
    m_copyEdit->setToolTip(QStringLiteral("Copy the current title and edited notes"));
    m_reload = button(QStringLiteral("Reload latest"), actions, QStringLiteral("team.reload"));
    m_unshare = button(QStringLiteral("Remove shared copy"), actions, QStringLiteral("team.unshare"));
    m_copyNote = button(QStringLiteral("Copy complete note"), actions, QStringLiteral("team.copyNote"));
    m_copyNote->setToolTip(QStringLiteral("Copy transcript, summary and your current notes"));
    for (QWidget *b : {m_save, m_copyEdit, m_reload, m_unshare, m_copyNote})
        fit->addWidget(b);
    column->addWidget(actions);
    connect(m_save, &QPushButton::clicked, this, [this] {
        if (m_team) {
            [[maybe_unused]] QCoro::Task<> saving = m_team->save();
        }
    });
    connect(m_copyEdit, &QPushButton::clicked, this, &TeamEditorCard::copyEdit);
    connect(m_reload, &QPushButton::clicked, this, [this] { m_host.askReload(); });
    connect(m_unshare, &QPushButton::clicked, this, [this] {
        TeamConfirmation c;
        c.kind = TeamConfirmation::Kind::unshare;
        m_host.ask(c);
    });
    connect(m_copyNote, &QPushButton::clicked, this, &TeamEditorCard::copyCompleteNote);
}

void TeamEditorCard::buildPreview(QVBoxLayout *column)
{
    m_preview = new QWidget(this);
    QVBoxLayout *preview = stack(m_preview, 10);
    auto *scroll = new QScrollArea(m_preview);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setMaximumHeight(240);
    m_previewText = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::ink}, scroll))->wrapping()->selectable();
    m_previewText->setObjectName(QStringLiteral("team.preview"));
    m_previewText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(m_previewText);
    preview->addWidget(scroll);
    // The notice spells out the limit as text, while renderPreview() cuts at R::previewCharacters,
    // so a change to one has to be made in the other.
    m_previewNotice = caption(QStringLiteral("Preview shows the first 8,000 characters. Copy the complete note for all text."), m_preview);
    preview->addWidget(m_previewNotice);
    m_review = new QWidget(m_preview);
    stack(m_review, 6);
    preview->addWidget(m_review);
    // disclosure() hides the preview. render() does not touch the toggle, so the section stays
    // open or closed as the user left it when another draft is shown. The toggle is created last
    // but goes into the column above the preview.
    m_previewToggle = disclosure(QStringLiteral("Transcript and saved summary"), m_preview, this);
    column->addWidget(m_previewToggle, 0, Qt::AlignLeft);
    column->addWidget(m_preview);
}

// Shows the controller's draft, or hides the card when there is none. The fields and buttons are
// refreshed on each call, while the preview is rebuilt only when the draft's base changes. It also
// runs from the title and notes handlers, so it must be cheap and must not disturb the cursor.
void TeamEditorCard::render(bool isLocked)
{
    const std::optional<SyncTeamDraft> draft = m_team ? m_team->draft() : std::nullopt;
    setVisible(draft.has_value());
    if (!draft) {
        // Forgetting the base makes the next draft rebuild its preview, even if it has the same
        // base as the one just closed.
        m_shownBase.reset();
        return;
    }
    const bool blocked = m_team->recoveryBlocked();
    const QString subtitle = QStringLiteral("Team revision ") + QString::number(draft->base.revision);
    if (m_editorHeader->subtitle()->text() != subtitle)
        m_editorHeader->subtitle()->setText(subtitle);
    // Both setters below emit textChanged synchronously, so the flag has to be raised before the
    // first and lowered after the last. Left raised, it would make the handlers ignore the user's
    // typing.
    m_applying = true;
    setShown(m_title, draft->title);
    // QPlainTextEdit::setPlainText resets the cursor and the undo history, so it is skipped when
    // the editor already shows the draft's notes.
    if (m_notes->toPlainText() != draft->notes)
        m_notes->setPlainText(draft->notes);
    m_applying = false;
    m_title->setEnabled(!isLocked && !blocked);
    m_notes->setReadOnly(isLocked || blocked);
    m_notes->setEnabled(!isLocked && !blocked);
    m_localState->setText(m_team->localSaved() ? QStringLiteral("Saved") : QStringLiteral("Unsaved changes"));
    m_retry->setVisible(!m_team->localSaved());
    m_retry->setEnabled(!isLocked);
    m_save->setEnabled(R::canSave(*draft, isLocked, blocked));
    m_reload->setEnabled(!isLocked);
    m_unshare->setVisible(m_team->canUnshare());
    m_unshare->setEnabled(!isLocked);

    // The preview depends on the base alone, not on the title or notes being edited. Returning
    // here spares a rebuild of the labels during typing; anything that must follow each change
    // belongs above this line.
    if (m_shownBase == draft->base)
        return;
    m_shownBase = draft->base;
    renderPreview(draft->base.value);
}

// The transcript and saved summary the note was shared with, up to the preview's length.
void TeamEditorCard::renderPreview(const SyncNoteContent &content)
{
    const QString text = R::previewText(content);
    const QString shown = Text::graphemePrefix(text, R::previewCharacters);
    m_previewText->setText(shown);
    // Both sizes count the same UTF-16 units, so the notice appears exactly when the shown prefix
    // is shorter than the full text, whatever unit the limit itself is counted in.
    m_previewNotice->setVisible(shown.size() < text.size());
    clear(m_review);
    // Summary points come first without a heading. Decisions and action items get a heading only
    // when they have entries, and a note without a review leaves the area empty.
    if (content.review) {
        const auto add = [this](const QString &entry) {
            m_review->layout()->addWidget((new WorkspaceLabel(entry, WorkspaceTextStyle::body, {C::ink}, m_review))->wrapping()->selectable());
        };
        for (const MeetingInsight &point : content.review->summary)
            add(point.text);
        const auto heading = [this](const QString &title) {
            m_review->layout()->addWidget(new WorkspaceLabel(title, WorkspaceTextStyle::headline, {C::ink}, m_review));
        };
        if (!content.review->decisions.isEmpty()) {
            heading(QStringLiteral("Decisions"));
            for (const MeetingInsight &decision : content.review->decisions)
                add(decision.text);
        }
        if (!content.review->actions.isEmpty()) {
            heading(QStringLiteral("Action items"));
            for (const MeetingAction &action : content.review->actions)
                add(action.text);
        }
    }
}

// Copies from the controller's draft and not from the widgets. An unset copy function and a
// refused copy end in the same notice.
void TeamEditorCard::copyEdit()
{
    if (!m_team || !m_team->draft())
        return;
    const bool copied = m_copy && m_copy(R::copyEditText(*m_team->draft()));
    m_host.showCopyNotice(copied ? QStringLiteral("Your edit was copied.") : QStringLiteral("Copy was unavailable. Try again."));
}

void TeamEditorCard::copyCompleteNote()
{
    if (!m_team || !m_team->draft())
        return;
    QString markdown;
    // Building the complete note can throw, and an exception must not escape into Qt's signal
    // handling. The failure is turned into a notice inside the handler, where
    // std::current_exception() still refers to it, and the clipboard step is skipped.
    try {
        markdown = R::completeNote(*m_team->draft());
    } catch (...) {
        m_host.showCopyNotice(Parts::sentence(std::current_exception()));
        return;
    }
    const bool copied = m_copy && m_copy(markdown);
    m_host.showCopyNotice(copied ? QStringLiteral("Complete shared note copied.") : QStringLiteral("Copy was unavailable. Try again."));
}

} // namespace quenmar
