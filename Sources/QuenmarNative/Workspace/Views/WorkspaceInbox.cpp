/*
 * Turns the inbox controller's state into a plain value and draws that value as a card. The
 * functions in the WorkspaceInbox namespace build the value without touching a widget; the view
 * compares it with the one it drew last and updates its widgets when they differ. Clicks start
 * controller operations and change no rows themselves: the controller's changed signal leads back
 * through scheduleRender to renderNow. Loads follow the signed-in user, whose key loadForKey
 * remembers so that repeated account signals do not load again.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceInbox.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Shared/SettingsWidgets.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarCore/Support/LocaleDates.h"
#include "QuenmarSync/SyncValidation.h"

#include <cmath>

#include <QHBoxLayout>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace Parts = WorkspacePageParts;

namespace WorkspaceInbox {

// There is no default label, so a compiler can warn when a kind is added without a title. A value
// outside the listed kinds gets an empty string.
QString kindTitle(SyncInboxKind kind)
{
    switch (kind) {
    case SyncInboxKind::memberJoined:
        return QStringLiteral("A teammate joined your team");
    case SyncInboxKind::memberRemoved:
        return QStringLiteral("Team membership changed");
    case SyncInboxKind::teamClosed:
        return QStringLiteral("A team was closed");
    case SyncInboxKind::noteShared:
        return QStringLiteral("A note was shared with your team");
    case SyncInboxKind::noteUpdated:
        return QStringLiteral("A shared note was updated");
    case SyncInboxKind::noteRemoved:
        return QStringLiteral("A note is no longer shared");
    }
    return {};
}

QString emptyText(SyncInboxScope scope)
{
    switch (scope) {
    case SyncInboxScope::unread:
        return QStringLiteral("You\u2019re all caught up");
    case SyncInboxScope::dismissed:
        return QStringLiteral("No dismissed notifications");
    case SyncInboxScope::inbox:
        break;
    }
    return QStringLiteral("No notifications yet");
}

QString itemTime(const QString &createdAt, const QLocale &locale, const QTimeZone &zone)
{
    try {
        const Date date = SyncValidation::date(createdAt);
        // Seconds become whole milliseconds by rounding: 12.25 gives 12250, and a product that
        // lands just under a whole number is not cut down by the cast.
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(std::llround(date.unixSeconds() * 1000)), zone);
        return LocaleDates::format(when, u"MMMdjmm", locale);
    } catch (...) {
        // A time that does not parse is left out of its row only.
        return {};
    }
}

// Read and dismissed are independent, and each button offers the opposite of the current state. An
// item that is unread and dismissed gets the text Unread, a checkmark that sends read and an arrow
// that sends restore.
InboxRowState row(const SyncInboxItem &item)
{
    InboxRowState r;
    r.item = item;
    r.title = kindTitle(item.kind);
    r.time = itemTime(item.createdAt);
    const bool read = item.readAt.has_value();
    const bool dismissed = item.dismissedAt.has_value();
    r.readState = read ? QStringLiteral("Read") : QStringLiteral("Unread");
    r.readSymbol = read ? QStringLiteral("envelope.badge") : QStringLiteral("checkmark");
    r.readLabel = read ? QStringLiteral("Mark as unread") : QStringLiteral("Mark as read");
    r.readAction = read ? SyncInboxAction::unread : SyncInboxAction::read;
    r.dismissSymbol = dismissed ? QStringLiteral("arrow.uturn.backward") : QStringLiteral("xmark");
    r.dismissLabel = dismissed ? QStringLiteral("Restore to inbox") : QStringLiteral("Dismiss notification");
    r.dismissAction = dismissed ? SyncInboxAction::restore : SyncInboxAction::dismiss;
    return r;
}

std::optional<QUuid> loadKey(const WorkspacePageHost &model)
{
    if (const auto &session = model.account().session())
        return session->user.id;
    return std::nullopt;
}

InboxCardState state(const WorkspacePageHost &model, const InboxController &inbox)
{
    InboxCardState s;
    s.signedIn = model.account().session().has_value();
    s.refreshEnabled = s.signedIn && !inbox.busy();
    // The position in allCases doubles as the tab index, so the tabs must stand in the same order.
    s.scope = int(allCases<SyncInboxScope>().indexOf(inbox.scope()));
    s.controlsEnabled = !inbox.busy();
    // Signed out, the controller's error, progress and rows stay out of the state, even if it
    // still holds some.
    if (!s.signedIn)
        return s;
    s.error = inbox.error();
    s.busy = inbox.busy();
    // An empty list counts as empty once the controller reports it loaded; before that, no empty
    // label claims there is nothing to see.
    if (inbox.loaded() && inbox.items().isEmpty())
        s.empty = emptyText(inbox.scope());
    for (const SyncInboxItem &item : inbox.items())
        s.rows.append(row(item));
    s.loadMore = inbox.nextCursor().has_value();
    return s;
}

} // namespace WorkspaceInbox

namespace {

WorkspaceButton *iconButton(const QString &symbol, const QString &label, QWidget *parent)
{
    WorkspaceButton *button = WorkspaceButton::iconOnly(symbol, label, parent);
    button->setToolTip(label);
    return button;
}

} // namespace

WorkspaceInboxView::WorkspaceInboxView(WorkspacePageHost &model, InboxController &inbox, QWidget *parent)
    : WorkspaceCard(24, parent), m_model(model), m_inbox(inbox)
{
    setObjectName(QStringLiteral("notifications.inbox"));
    setAccessibleName(QStringLiteral("Your inbox"));
    content()->setSpacing(16);

    auto *header = buttonRow(12);
    header->addWidget(new WorkspaceSectionHeader(QStringLiteral("Your inbox"), QStringLiteral("tray"),
                                                 QStringLiteral("Keep up with your team\u2019s shared work."), this),
                      1);
    m_refresh = iconButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Refresh notifications"), this);
    m_refresh->setObjectName(QStringLiteral("notifications.inbox-refresh"));
    header->addWidget(m_refresh, 0, Qt::AlignVCenter);
    content()->addLayout(header);

    m_signedOut = new QWidget(this);
    QVBoxLayout *out = Parts::column(m_signedOut, 12);
    out->addWidget(new WorkspaceLabel(QStringLiteral("Sign in to see your team notifications."), WorkspaceTextStyle::body,
                                      {WorkspaceColor::secondary}, m_signedOut));
    auto *openAccount = new WorkspaceButton(QStringLiteral("Open account"), m_signedOut);
    openAccount->setAccessibleName(openAccount->text());
    out->addWidget(openAccount, 0, Qt::AlignLeft);
    content()->addWidget(m_signedOut);

    m_signedIn = new QWidget(this);
    QVBoxLayout *in = Parts::column(m_signedIn, 16);
    m_scopes = new QTabBar(m_signedIn);
    m_scopes->setObjectName(QStringLiteral("notifications.inbox-scope"));
    m_scopes->setAccessibleName(QStringLiteral("Notifications"));
    m_scopes->setDrawBase(false);
    m_scopes->setExpanding(false);
    // These labels must keep the order of allCases<SyncInboxScope>(): state() turns a scope into
    // an index here, and the currentChanged handler turns the index back into a scope.
    for (const char *segment : {"Inbox", "Unread", "Dismissed"})
        m_scopes->addTab(QString::fromLatin1(segment));
    in->addWidget(m_scopes, 0, Qt::AlignLeft);
    m_error = Parts::warning({}, m_signedIn);
    m_error->setObjectName(QStringLiteral("notifications.inbox-error"));
    in->addWidget(m_error);
    m_busy = new QWidget(m_signedIn);
    auto *busyRow = buttonRow(8);
    m_busy->setLayout(busyRow);
    auto *spinner = new QProgressBar(m_busy);
    // A range from 0 to 0 makes the bar a moving busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    busyRow->addWidget(spinner, 0, Qt::AlignVCenter);
    busyRow->addWidget(Parts::note(QStringLiteral("Updating notifications\u2026"), m_busy), 1);
    in->addWidget(m_busy);
    m_emptyText = new WorkspaceLabel({}, WorkspaceTextStyle::body, {WorkspaceColor::secondary}, m_signedIn);
    m_empty = symbolLabel(QStringLiteral("checkmark.circle"), m_emptyText, m_signedIn);
    m_empty->setObjectName(QStringLiteral("notifications.inbox-empty"));
    in->addWidget(m_empty);
    m_rows = new QWidget(m_signedIn);
    m_rowsLayout = Parts::column(m_rows, 0);
    in->addWidget(m_rows);
    m_more = new WorkspaceButton(QStringLiteral("Load more"), m_signedIn);
    m_more->setAccessibleName(m_more->text());
    m_more->setObjectName(QStringLiteral("notifications.inbox-more"));
    in->addWidget(m_more, 0, Qt::AlignLeft);
    in->addWidget(Parts::note(QStringLiteral("Your newest 500 notifications are kept for up to 90 days. Dismissed items can "
                                             "be restored during that time. Shared notes require current team access."),
                              m_signedIn));
    content()->addWidget(m_signedIn);

    // The handlers reach the controller through a QPointer, so a click after its destruction does
    // nothing. The returned tasks may be dropped: a QCoro task starts at once and runs on without
    // its Task object.
    QPointer<InboxController> controller(&inbox);
    connect(m_refresh, &QPushButton::clicked, this, [controller] {
        if (controller)
            [[maybe_unused]] QCoro::Task<> loading = controller->load(std::nullopt, false);
    });
    connect(openAccount, &QPushButton::clicked, this, [this] { m_model.selectWorkspacePage(WorkspacePage::account); });
    // Connected after the tabs are added, because adding the first tab already emits
    // currentChanged and would run this handler during construction.
    connect(m_scopes, &QTabBar::currentChanged, this, [this, controller](int index) {
        const QList<SyncInboxScope> scopes = allCases<SyncInboxScope>();
        // The controller switches its scope when the first page arrives; until then the old one shows.
        if (controller && index >= 0 && index < scopes.size() && scopes[index] != controller->scope())
            [[maybe_unused]] QCoro::Task<> loading = controller->load(scopes[index], false);
        // The click has moved the tab while the state may still equal the one drawn last.
        // Forgetting that state makes renderNow run in full and put the tab back on the
        // controller's scope.
        m_shown.reset();
        scheduleRender();
    });
    connect(m_more, &QPushButton::clicked, this, [controller] {
        if (controller)
            [[maybe_unused]] QCoro::Task<> loading = controller->load(std::nullopt, true);
    });
    connect(&inbox, &InboxController::changed, this, &WorkspaceInboxView::scheduleRender);
    // A hidden card does not load on an account change; showEvent loads when it is next shown.
    connect(&model.account(), &AccountController::changed, this, [this] {
        if (isVisible())
            loadForKey();
        scheduleRender();
    });
    renderNow();
}

void WorkspaceInboxView::showEvent(QShowEvent *event)
{
    WorkspaceCard::showEvent(event);
    // Every visit refreshes in the background; the last list shows meanwhile.
    m_loadedKey.reset();
    // With the key just cleared, the comparison in loadForKey cannot match, so this loads even for
    // the same user.
    loadForKey();
}

void WorkspaceInboxView::loadForKey()
{
    const std::optional<QUuid> key = WorkspaceInbox::loadKey(m_model);
    // The outer optional tells whether a key was remembered at all, the inner one whether it was a
    // user. A remembered signed-out state thus differs from nothing remembered, and a second
    // signal for the same user returns here.
    if (m_loadedKey && *m_loadedKey == key)
        return;
    m_loadedKey = key;
    if (key)
        [[maybe_unused]] QCoro::Task<> loading = m_inbox.load(std::nullopt, false);
}

void WorkspaceInboxView::scheduleRender()
{
    // Several changes in one pass of the event loop lead to one render.
    if (m_pending)
        return;
    m_pending = true;
    // The render waits for the event loop, so a row button whose click makes the controller emit
    // changed is not deleted inside its own handler. With the view as context, the timer does not
    // fire after the view is gone.
    QTimer::singleShot(0, this, &WorkspaceInboxView::renderNow);
}

// Builds one row under m_rows, which renderNow later deletes as a whole. The handlers copy what
// they need from the row state, since the reference does not outlive the call.
QWidget *WorkspaceInboxView::makeRow(const InboxRowState &row)
{
    auto *box = new QWidget(m_rows);
    box->setObjectName(QStringLiteral("notifications.inbox-item.") + row.item.id.toString(QUuid::WithoutBraces).toUpper());
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(10);
    column->addWidget(new WorkspaceLabel(row.title, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, box));
    auto *caption = buttonRow(8);
    if (!row.time.isEmpty())
        caption->addWidget(new WorkspaceLabel(row.time, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, box));
    caption->addWidget(new WorkspaceLabel(row.readState, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, box));
    caption->addStretch(1);
    column->addLayout(caption);
    auto *actions = buttonRow(8);
    actions->addStretch(1);
    auto *team = new WorkspaceButton(QStringLiteral("Open Team"), box);
    team->setAccessibleName(team->text());
    team->setToolTip(QStringLiteral("Open your current team workspaces"));
    WorkspaceButton *read = iconButton(row.readSymbol, row.readLabel, box);
    WorkspaceButton *dismiss = iconButton(row.dismissSymbol, row.dismissLabel, box);
    for (WorkspaceButton *button : {team, read, dismiss}) {
        // Sets the state for a new row; while the rows stay the same, renderNow switches these
        // buttons instead.
        button->setEnabled(!m_inbox.busy());
        actions->addWidget(button);
    }
    column->addLayout(actions);
    connect(team, &QPushButton::clicked, this, [this] { m_model.selectWorkspacePage(WorkspacePage::team); });
    QPointer<InboxController> controller(&m_inbox);
    for (const auto &[button, action] : {std::pair{read, row.readAction}, std::pair{dismiss, row.dismissAction}})
        connect(button, &QPushButton::clicked, this, [controller, item = row.item, action = action] {
            if (controller)
                [[maybe_unused]] QCoro::Task<> updating = controller->update(item, action);
        });
    return box;
}

void WorkspaceInboxView::renderNow()
{
    // Cleared before the early return below; otherwise an unchanged state would leave the flag set
    // and block later renders.
    m_pending = false;
    const InboxCardState s = WorkspaceInbox::state(m_model, m_inbox);
    if (m_shown == s)
        return;
    m_refresh->setEnabled(s.refreshEnabled);
    m_signedOut->setVisible(!s.signedIn);
    m_signedIn->setVisible(s.signedIn);
    {
        // Without the blocker, moving the tab here would run the currentChanged handler, which
        // clears m_shown in the middle of this render and schedules another one.
        const QSignalBlocker quiet(m_scopes);
        m_scopes->setCurrentIndex(s.scope);
    }
    m_scopes->setEnabled(s.controlsEnabled);
    m_error->setText(s.error.value_or(QString()));
    m_error->setVisible(s.error.has_value());
    m_busy->setVisible(s.busy);
    m_emptyText->setText(s.empty.value_or(QString()));
    m_empty->setVisible(s.empty.has_value());
    // Rows are rebuilt only when what they show changed; a busy flip only re-enables their buttons.
    if (!m_shown || m_shown->rows != s.rows) {
        // The dividers are items of the same layout, so this loop removes them along with the
        // rows.
        while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const InboxRowState &row : s.rows) {
            m_rowsLayout->addWidget(makeRow(row));
            m_rowsLayout->addWidget(settingsDivider(m_rows));
        }
    } else {
        // The search goes through the nested widgets too, so it reaches the three buttons of each
        // row without a list of them.
        for (QPushButton *button : m_rows->findChildren<QPushButton *>())
            button->setEnabled(s.controlsEnabled);
    }
    m_rows->setVisible(!s.rows.isEmpty());
    m_more->setVisible(s.loadMore);
    m_more->setEnabled(s.controlsEnabled);
    // Stored last, because the row comparison above needs the state drawn before.
    m_shown = s;
}

} // namespace quenmar
