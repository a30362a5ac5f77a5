/*
 * Builds the team page as a column of four cards and keeps them in step with the account, the team
 * controller and the page host. Changes reported by any of the three lead to `render()`, which
 * works out one lock value and has each card redraw from current state. Clicks either start a
 * controller coroutine, or set the open panel or the copy notice and render again. Destructive or
 * far-reaching actions go through `ask()` first, and `perform()` runs them only after the user
 * accepts. The team and note lists are compared with what was last shown, so their rows change
 * only when the data does.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceTeam.h"

#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/TeamController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

namespace C = WorkspaceColor;
namespace Parts = WorkspacePageParts;
namespace R = TeamPageRules;

namespace {

// A button whose face is a row of labels: the team and note rows.
class RowButton : public QPushButton
{
public:
    // The layout sits on the button itself, so labels put in the row become the button's children
    // and are drawn over its face.
    explicit RowButton(QWidget *parent) : QPushButton(parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        m_row = new QHBoxLayout(this);
        m_row->setContentsMargins(0, 7, 0, 7);
        m_row->setSpacing(10);
    }
    QHBoxLayout *row() const { return m_row; }
    // The button has no text or icon of its own, so the size has to come from the row; the
    // inherited hint would ignore the labels.
    QSize sizeHint() const override { return m_row->sizeHint(); }
    QSize minimumSizeHint() const override { return m_row->minimumSize(); }
    // Its labels only draw: the whole rectangle takes the click.
    template<class W>
    W *add(W *widget, int stretch = 0, Qt::Alignment alignment = {})
    {
        widget->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_row->addWidget(widget, stretch, alignment);
        return widget;
    }

protected:
    // The base class is not called, so no native button face appears. At rest nothing is painted
    // at all; hover or keyboard focus gives a faint rounded tint and a press doubles it, from 0.04
    // to 0.08 alpha. The ink is resolved on each paint, so the tint follows a change of colour
    // scheme.
    void paintEvent(QPaintEvent *) override
    {
        if (!underMouse() && !hasFocus())
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = C::ink.resolve(workspaceScheme(this));
        tint.setAlphaF(isDown() ? 0.08f : 0.04f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }

private:
    QHBoxLayout *m_row;
};

// A fixed 16 by 16 symbol that fetches its pixmap on each paint rather than storing one. That way
// the secondary colour follows the current scheme, and the pixel ratio matches the screen the
// widget is on at that moment.
class SymbolLabel : public QLabel
{
public:
    SymbolLabel(const QString &symbol, QWidget *parent) : QLabel(parent), m_symbol(symbol)
    {
        setFixedSize(16, 16);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.drawPixmap(rect(), WorkspaceSymbols::pixmap(m_symbol, size(), C::secondary.resolve(workspaceScheme(this)),
                                                             devicePixelRatioF()));
    }

private:
    QString m_symbol;
};

WorkspaceButton *button(const QString &text, QWidget *parent, const QString &name = {}, bool prominent = false)
{
    auto *b = new WorkspaceButton(text, parent);
    b->setAccessibleName(text);
    // Only buttons given a name get an object name; the accessible name is set for each one from
    // its visible text.
    if (!name.isEmpty())
        b->setObjectName(name);
    b->setProminent(prominent);
    return b;
}

// The weight is applied in a second step, because the constructor call takes only the style. Both
// steps must get the same style, or the second would change the size chosen by the first.
WorkspaceLabel *semibold(const QString &text, QWidget *parent, WorkspaceTextStyle style = WorkspaceTextStyle::body)
{
    auto *label = new WorkspaceLabel(text, style, {C::ink}, parent);
    label->setTextStyle(style, QFont::DemiBold);
    return label;
}

// Deletes the children at once, and deleting a widget also takes it out of its layout. Only direct
// children are listed: a recursive search would also return grandchildren, which are already gone
// once their parent has been deleted.
void clear(QWidget *holder)
{
    for (QWidget *child : holder->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
}

QVBoxLayout *cardColumn(WorkspaceCard *card)
{
    card->content()->setSpacing(14);
    return card->content();
}

} // namespace

// Cards are added in the order they appear, and the stretch at the end keeps them at the top when
// the page is taller than they are. Team, account and model may each be null, in which case that
// source is simply not listened to. The first `render()` must stay last, since it touches widgets
// made by all the steps before it.
WorkspaceTeamView::WorkspaceTeamView(WorkspacePageHost *model, TeamController *team, AccountController *account, Copy copy,
                                     QWidget *parent)
    : QWidget(parent), m_model(model), m_team(team), m_account(account), m_copy(std::move(copy))
{
    setObjectName(QStringLiteral("workspace.team"));
    setAccessibleName(QStringLiteral("Team"));
    QVBoxLayout *page = Parts::column(this, 18);
    buildHeader(page);
    m_panelCard = new TeamPanelCard(*this, team, m_copy, this);
    page->addWidget(m_panelCard);
    buildTeamCard(page);
    m_editorCard = new TeamEditorCard(*this, team, m_copy, this);
    page->addWidget(m_editorCard);
    page->addStretch(1);
    if (m_team)
        connect(m_team, &TeamController::changed, this, &WorkspaceTeamView::render);
    if (m_account)
        connect(m_account, &AccountController::changed, this, &WorkspaceTeamView::render);
    if (m_model)
        m_model->onChanged(this, [this] { render(); });
    render();
}

// The copy function holds a `HostPointer` instead of a plain reference, because it is handed on to
// the cards. If that pointer tests empty, the copy reports false and the desktop is not touched.
WorkspaceTeamView *WorkspaceTeamView::make(WorkspacePageHost &model, QWidget *parent)
{
    HostPointer<WorkspacePageHost> owner(&model);
    return new WorkspaceTeamView(
        &model, &model.team(), &model.account(), [owner](const QString &text) { return owner && owner->desktop().copy(text); },
        parent);
}

// Gathers the reasons to block input into one value and leaves the verdict to `TeamPageRules`. A
// missing account or model leaves its fields at their defaults, while a missing team controller
// locks the page whatever the rules say.
bool WorkspaceTeamView::locked() const
{
    R::Lock lock;
    lock.teamBusy = m_team && m_team->busy();
    lock.accountBusy = m_account && m_account->busy();
    if (m_model) {
        lock.hidden = m_model->display().hidden;
        lock.shuttingDown = m_model->quitState().shutdownRequested;
        lock.updatePending = m_model->quitState().updateInstallationPending;
    }
    return R::locked(lock) || !m_team;
}

// Lays out the fixed parts and leaves the changing ones empty: the error, message and copy notice
// have no text and the team list has no rows until `renderHeader()` fills them.
void WorkspaceTeamView::buildHeader(QVBoxLayout *page)
{
    auto *card = new WorkspaceCard(24, this);
    QVBoxLayout *column = cardColumn(card);
    column->addWidget(new WorkspaceSectionHeader(QStringLiteral("Your team workspace"), QStringLiteral("person.3"),
                                                 QStringLiteral("Shared meetings, with room for everyone’s thoughts."), card));
    column->addWidget(Parts::note(QStringLiteral("Everyone in a team can read and edit its shared notes. Your personal "
                                                 "recordings stay private until you choose to share a copy."),
                                  card));
    auto *navigation = new QWidget(card);
    auto *fit = new WorkspaceFitLayout(12, 12, navigation);
    m_browse = button(QStringLiteral("Browse teams"), navigation, QStringLiteral("team.browse"), true);
    m_create = button(QStringLiteral("Create team"), navigation, QStringLiteral("team.create"));
    m_join = button(QStringLiteral("Join team"), navigation, QStringLiteral("team.join"));
    for (QWidget *b : {m_browse, m_create, m_join})
        fit->addWidget(b);
    column->addWidget(navigation);
    connect(m_browse, &QPushButton::clicked, this, [this] {
        if (m_team) {
            // A QCoro task starts running when it is called and is not cancelled when its handle
            // is dropped, so the local may go out of scope at once. The same holds for the other
            // unused task variables here; results reach the page through the controller's
            // `changed` signal.
            [[maybe_unused]] QCoro::Task<> loading = m_team->loadTeams();
        }
    });
    connect(m_create, &QPushButton::clicked, this, [this] { open(TeamPanel::create); });
    connect(m_join, &QPushButton::clicked, this, [this] { open(TeamPanel::join); });

    m_signedOut = Parts::note(QStringLiteral("Sign in from Account to browse your teams."), card);
    column->addWidget(m_signedOut);
    m_progress = new QProgressBar(card);
    // A range from 0 to 0 turns the bar into Qt's busy indicator, as there is no known amount of
    // work to measure.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(120, 6);
    m_progress->setAccessibleName(QStringLiteral("Loading team workspace"));
    // Its room stays while hidden: a load does not move the teams and cards below it.
    QSizePolicy keep = m_progress->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_progress->setSizePolicy(keep);
    column->addWidget(m_progress);
    m_error = Parts::warning({}, card)->selectable();
    m_error->setObjectName(QStringLiteral("team.error"));
    m_message = Parts::note({}, card);
    m_message->setObjectName(QStringLiteral("team.message"));
    m_notice = Parts::note({}, card);
    m_notice->setObjectName(QStringLiteral("team.copyNotice"));
    for (QWidget *w : {static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_message), static_cast<QWidget *>(m_notice)})
        column->addWidget(w);
    m_teamRows = new QWidget(card);
    m_teamRows->setObjectName(QStringLiteral("team.teams"));
    auto *rows = new QVBoxLayout(m_teamRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(m_teamRows);
    page->addWidget(card);
}

// The title starts empty because the card serves whichever team is selected; `renderTeamCard()`
// sets the name and hides the whole card when there is none.
void WorkspaceTeamView::buildTeamCard(QVBoxLayout *page)
{
    m_teamCard = new WorkspaceCard(24, this);
    m_teamCard->setObjectName(QStringLiteral("team.card"));
    QVBoxLayout *column = cardColumn(m_teamCard);
    m_teamHeader = new WorkspaceSectionHeader(QString(), QStringLiteral("doc.on.doc"),
                                              QStringLiteral("Edits here update the shared copy. The original personal meeting stays unchanged."),
                                              m_teamCard);
    column->addWidget(m_teamHeader);
    m_noteRows = new QWidget(m_teamCard);
    m_noteRows->setObjectName(QStringLiteral("team.notesList"));
    auto *rows = new QVBoxLayout(m_noteRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(m_noteRows);
    auto *commands = new QWidget(m_teamCard);
    auto *fit = new WorkspaceFitLayout(10, 10, commands);
    m_members = button(QStringLiteral("Members"), commands, QStringLiteral("team.members"));
    m_share = button(QStringLiteral("Share meeting"), commands, QStringLiteral("team.share"), true);
    m_refresh = button(QStringLiteral("Refresh notes"), commands, QStringLiteral("team.refresh"));
    m_refresh->setToolTip(QStringLiteral("Load the latest shared notes and return to the first page"));
    m_next = button(QStringLiteral("Next page"), commands, QStringLiteral("team.next"));
    for (QWidget *b : {m_members, m_share, m_refresh, m_next})
        fit->addWidget(b);
    column->addWidget(commands);
    connect(m_members, &QPushButton::clicked, this, [this] { open(TeamPanel::members); });
    connect(m_share, &QPushButton::clicked, this, [this] { open(TeamPanel::share); });
    // Refresh and Next page share this path and differ only in the flag: false for the first page,
    // true to go on from the current one. The selected team is read at click time, so the buttons
    // need no rewiring when another team is chosen.
    const auto load = [this](bool next) {
        if (m_team && m_team->selectedTeam()) {
            [[maybe_unused]] QCoro::Task<> loading = m_team->loadNotes(*m_team->selectedTeam(), next);
        }
    };
    connect(m_refresh, &QPushButton::clicked, this, [load] { load(false); });
    connect(m_next, &QPushButton::clicked, this, [load] { load(true); });
    page->addWidget(m_teamCard);
}

// Switches to a panel with a clean slate: the controller's notices and the copy notice belong to
// the previous step and are dropped first. The panel is stored before the load begins, so a render
// caused by the load already draws the share panel.
void WorkspaceTeamView::open(TeamPanel panel)
{
    if (m_team)
        m_team->clearNotices();
    m_copyNotice.reset();
    m_panel = panel;
    if (panel == TeamPanel::share && m_team) {
        [[maybe_unused]] QCoro::Task<> loading = m_team->loadShareable();
    }
    render();
}

void WorkspaceTeamView::closePanel()
{
    m_panel.reset();
    render();
}

// Passing an empty optional hides the notice. Otherwise it stays through later renders until it is
// replaced, a panel is opened or a note row is clicked.
void WorkspaceTeamView::showCopyNotice(std::optional<QString> notice)
{
    m_copyNotice = std::move(notice);
    render();
}

// Only one confirmation can be open; a further request is dropped while the first box stands, not
// queued. `open()` returns immediately, so the answer arrives later in the `finished` handler and
// nothing has been carried out when this method returns.
void WorkspaceTeamView::ask(const TeamConfirmation &confirmation)
{
    if (m_confirmationBox)
        return;
    m_confirmation = confirmation;
    auto *box = new QMessageBox(confirmation.destructive() ? QMessageBox::Warning : QMessageBox::Question,
                                confirmation.title(), confirmation.title(), QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("team.confirmation"));
    // Plain text keeps names or titles within the question literal, where automatic detection
    // could read something like `<b>` as markup.
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(confirmation.message());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *act = box->addButton(confirmation.action(), confirmation.destructive() ? QMessageBox::DestructiveRole
                                                                                       : QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    // Cancel is both the default and the escape button, so pressing Enter or Escape right away
    // changes nothing.
    box->setDefaultButton(cancel);
    // The handler keeps its own copy of the confirmation, because the member is reset before
    // `perform()` runs and the caller's object may be gone by then. Closing the box by any route
    // other than the action button only clears the state and renders.
    connect(box, &QMessageBox::finished, this, [this, box, act, shown = confirmation] {
        m_confirmation.reset();
        if (box->clickedButton() == act)
            perform(shown);
        render();
    });
    m_confirmationBox = box;
    box->open();
}

// Turns an accepted confirmation into the matching controller call. Removing, revoking and
// unsharing go straight to the controller; sharing, closing and leaving use the wrappers below,
// because they also have to close the panel afterwards.
void WorkspaceTeamView::perform(const TeamConfirmation &confirmation)
{
    if (!m_team)
        return;
    switch (confirmation.kind) {
    case TeamConfirmation::Kind::remove: {
        [[maybe_unused]] QCoro::Task<> running = m_team->removeMember(confirmation.member.id);
        break;
    }
    case TeamConfirmation::Kind::revoke: {
        [[maybe_unused]] QCoro::Task<> running = m_team->revokeInvite(confirmation.invite.id);
        break;
    }
    case TeamConfirmation::Kind::share: {
        [[maybe_unused]] QCoro::Task<> running = shareConfirmed(confirmation.noteID, confirmation.includeThoughts);
        break;
    }
    case TeamConfirmation::Kind::close:
    case TeamConfirmation::Kind::leave: {
        // Both kinds share one wrapper, with true meaning close and false meaning leave.
        [[maybe_unused]] QCoro::Task<> running = closeOrLeave(confirmation.kind == TeamConfirmation::Kind::close);
        break;
    }
    case TeamConfirmation::Kind::unshare: {
        [[maybe_unused]] QCoro::Task<> running = m_team->unshare();
        break;
    }
    }
}

// The note id is taken by value because this coroutine outlives the confirmation it came from. The
// controller is used without a check before the first wait, so callers must have made sure it
// exists, as `perform()` does.
QCoro::Task<> WorkspaceTeamView::shareConfirmed(QUuid noteID, bool include)
{
    QPointer<WorkspaceTeamView> self(this);
    QPointer<TeamController> team = m_team;
    auto sharing = team->share(noteID, include);
    co_await sharing;
    // View and controller may both be destroyed during the wait, so each is checked again before
    // use. After an error the panel stays open and the user can try again from it; only a share
    // without an error closes it.
    if (self && team && !team->error()) {
        m_panel.reset();
        render();
    }
}

// Unlike sharing, this closes the panel whether or not the call succeeded; a failure shows in the
// header's error line. Only the view is checked after the wait, since the controller is not used
// again.
QCoro::Task<> WorkspaceTeamView::closeOrLeave(bool close)
{
    QPointer<WorkspaceTeamView> self(this);
    QPointer<TeamController> team = m_team;
    auto running = close ? team->close() : team->leave();
    co_await running;
    if (self) {
        m_panel.reset();
        render();
    }
}

void WorkspaceTeamView::render()
{
    // Read once and passed on, so all four cards agree within one pass even if the state behind
    // the lock changes later.
    const bool isLocked = locked();
    renderHeader(isLocked);
    m_panelCard->render(m_panel, isLocked);
    renderTeamCard(isLocked);
    m_editorCard->render(isLocked);
}

void WorkspaceTeamView::renderHeader(bool isLocked)
{
    const bool signedIn = m_account && m_account->session();
    for (QWidget *b : {m_browse, m_create, m_join})
        b->setEnabled(!isLocked && signedIn);
    m_signedOut->setVisible(!signedIn);
    m_progress->setVisible(m_team && m_team->busy());
    // When there is no text the label is only hidden and keeps its old words. Setting the text
    // only when it differs spares a new layout on renders that change nothing.
    const auto show = [](WorkspaceLabel *label, const std::optional<QString> &text) {
        if (text && label->text() != *text)
            label->setText(*text);
        label->setVisible(text.has_value());
    };
    show(m_error, m_team ? m_team->error() : std::nullopt);
    show(m_message, m_team ? m_team->message() : std::nullopt);
    show(m_notice, m_copyNotice);

    const QList<SyncTeam> teams = m_team ? m_team->teams() : QList<SyncTeam>();
    if (teams != m_shownTeams) {
        m_shownTeams = teams;
        // A refresh mostly brings the same teams back: their rows are kept and only their texts
        // change, so the page is not laid out and drawn afresh for every list it reads.
        while (m_teamRowLabels.size() > teams.size())
            delete m_teamRowLabels.takeLast().row;
        while (m_teamRowLabels.size() < teams.size()) {
            const qsizetype index = m_teamRowLabels.size();
            auto *row = new RowButton(m_teamRows);
            row->add(new SymbolLabel(QStringLiteral("person.3"), row));
            WorkspaceLabel *name = row->add(semibold(QString(), row), 1);
            auto *count = row->add(new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::secondary}, row));
            row->add(new SymbolLabel(QStringLiteral("chevron.right"), row));
            // The row remembers its position, not a team, because rows are reused with new texts.
            // If the list goes from A, B to B, C, row 0 now reads B and its click loads B from the
            // list last shown.
            connect(row, &QPushButton::clicked, this, [this, index] {
                if (m_team && index < m_shownTeams.size()) {
                    [[maybe_unused]] QCoro::Task<> loading = m_team->loadNotes(m_shownTeams.at(index), false);
                }
            });
            m_teamRows->layout()->addWidget(row);
            m_teamRowLabels.append({row, name, count});
        }
        for (qsizetype i = 0; i < teams.size(); ++i) {
            const SyncTeam &team = teams.at(i);
            const TeamRowLabels &labels = m_teamRowLabels.at(i);
            // The accessible name doubles as the record of which team the row last described, so
            // the tooltip is rebuilt only when the name changes.
            if (labels.row->accessibleName() != team.name) {
                labels.row->setAccessibleName(team.name);
                labels.row->setToolTip(QStringLiteral("Browse shared notes in ") + team.name);
            }
            labels.name->setText(team.name);
            labels.count->setText(R::noteCount(team.noteCount));
        }
    }
    // Kept outside the list comparison, because the lock can change while the teams stay the same.
    for (const TeamRowLabels &labels : std::as_const(m_teamRowLabels))
        labels.row->setEnabled(!isLocked);
    m_teamRows->setVisible(!teams.isEmpty());
}

// A selected team implies a controller, so past the early return `m_team` is used without further
// null checks. That return leaves the old rows in the hidden card, and they are reused if the same
// notes come back.
void WorkspaceTeamView::renderTeamCard(bool isLocked)
{
    const std::optional<SyncTeam> selected = m_team ? m_team->selectedTeam() : std::nullopt;
    m_teamCard->setVisible(selected.has_value());
    if (!selected)
        return;
    if (m_teamHeader->title()->text() != selected->name)
        m_teamHeader->title()->setText(selected->name);
    const QList<SyncNoteSummary> notes = m_team->notes();
    if (notes != m_shownNotes) {
        m_shownNotes = notes;
        // Note rows are thrown away and rebuilt whenever the list differs, unlike the team rows.
        // Each can therefore hold its own note's id for its whole life.
        clear(m_noteRows);
        for (const SyncNoteSummary &note : notes) {
            auto *row = new RowButton(m_noteRows);
            row->row()->setContentsMargins(0, 6, 0, 6);
            row->setAccessibleName(note.title);
            row->setToolTip(QStringLiteral("Open ") + note.title);
            auto *texts = new QWidget(row);
            auto *stack = new QVBoxLayout(texts);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(4);
            stack->addWidget(semibold(note.title, texts, WorkspaceTextStyle::callout));
            auto *preview = new WorkspaceLabel(note.preview, WorkspaceTextStyle::caption, {C::secondary}, texts);
            preview->wrapping();
            // Caps the preview at two lines plus two pixels of slack: a line spacing of 16 gives
            // 34. Longer previews are cut off there, which keeps the rows from growing.
            preview->setMaximumHeight(2 * preview->fontMetrics().lineSpacing() + 2);
            stack->addWidget(preview);
            row->add(texts, 1, Qt::AlignTop);
            row->add(new SymbolLabel(QStringLiteral("chevron.right"), row), 0, Qt::AlignTop);
            // The id is captured by value, since `note` is a reference into a list that is gone by
            // the time of the click. The copy notice is cleared before the note is opened, so a
            // notice about earlier text does not stand over the new one.
            connect(row, &QPushButton::clicked, this, [this, id = note.id] {
                m_copyNotice.reset();
                render();
                if (m_team) {
                    [[maybe_unused]] QCoro::Task<> opening = m_team->open(id);
                }
            });
            m_noteRows->layout()->addWidget(row);
        }
    }
    // No list of note rows is kept, so they are found as the direct button children of the holder.
    // This runs on each render, as the lock can change without the notes changing.
    for (QPushButton *row : m_noteRows->findChildren<QPushButton *>(QString(), Qt::FindDirectChildrenOnly))
        row->setEnabled(!isLocked);
    for (WorkspaceButton *b : {m_members, m_share, m_refresh, m_next})
        b->setEnabled(!isLocked);
    // A next cursor exists only while there are more notes to read, so the button disappears on
    // the last page.
    m_next->setVisible(m_team->nextCursor().has_value());
}

// Follows the same pattern as `ask()`: one box at a time, Cancel as default and escape, and the
// answer handled in `finished`. It needs no stored confirmation because the question has no
// variable parts.
void WorkspaceTeamView::askReload()
{
    if (m_reloadBox)
        return;
    const QString title = QStringLiteral("Discard your local edit and load the latest shared version?");
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, window());
    box->setObjectName(QStringLiteral("team.reloadConfirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(QStringLiteral("Copy any words you want to keep first. Reload only replaces your edit after the "
                                           "shared note has been read successfully."));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    QPushButton *discard = box->addButton(QStringLiteral("Discard edit and reload"), QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setEscapeButton(cancel);
    box->setDefaultButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        // The controller is checked again here, since time passes between the question and the
        // answer. Nothing is rendered directly; the page catches up when the controller reports a
        // change.
        if (box->clickedButton() == discard && m_team) {
            [[maybe_unused]] QCoro::Task<> reloading = m_team->discardAndReload();
        }
    });
    m_reloadBox = box;
    box->open();
}

} // namespace quenmar
