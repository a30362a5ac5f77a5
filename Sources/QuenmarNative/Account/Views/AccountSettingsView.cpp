/*
 * Draws the account settings page and carries out what its controls ask for. Data moves one way:
 * inputs copies what the model, account and backup publish, present turns that copy into a plain
 * state, and the view rebuilds its widgets when that state differs from the one on screen. Clicks
 * go back through the logic object, which starts work on the account or the model; the result
 * reaches the page through their change signals. The signed-in and signed-out bodies are thrown
 * away on each rebuild, so whatever must outlast one, such as the notes library and the open or
 * closed groups, is kept in the view.
 */
#include "QuenmarNative/Account/Views/AccountSettingsView.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/Views/AccountLibraryView.h"
#include "QuenmarNative/Account/AccountTasks.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

const QString AccountPageLogic::heading = u"Account & sync"_s;
const QString AccountPageLogic::subtitle =
    u"Saved work backs up to your account. Private recordings and audio stay on this computer."_s;
const QString AccountPageLogic::signedOutText =
    u"Sign in or create an account in your browser. Quenmar will bring you back when you\u2019re ready."_s;
const QString AccountPageLogic::backupText =
    u"Keeps retained dictations, meeting notes, summaries and shared preferences in sync. Checks for incoming changes "
    u"every minute while the app is running; active recordings and unfinished editors defer downloads. Private "
    u"recordings, audio, passwords and provider keys are excluded. Removing a local copy does not remove its cloud "
    u"backup."_s;
const QString AccountPageLogic::preferencesText =
    u"Shares dictionary, snippets, writing styles, language hints and silence timeout. Speech providers, keys, "
    u"recording privacy and history stay on this computer."_s;
const QString AccountPageLogic::busyText = u"Finishing account request\u2026"_s;

AccountPageLogic::AccountPageLogic(AppModel &model, AccountController &account) : m_model(&model), m_account(&account)
{
}

// Copies the values out, so present can work without touching the live objects. If the model or
// the account has been destroyed, the default-constructed inputs come back instead.
AccountPageInputs AccountPageLogic::inputs() const
{
    AccountPageInputs in;
    if (!m_model || !m_account)
        return in;
    const AccountController &a = *m_account;
    // Without a session the name and email keep their defaults, and signedIn stays the one flag
    // that picks the page's body.
    if (a.session()) {
        in.signedIn = true;
        in.displayName = a.session()->user.displayName;
        in.email = a.session()->user.email;
    }
    in.waitingForBrowser = a.waitingForBrowser();
    in.busy = a.busy();
    in.canSync = a.canSync();
    in.message = a.message();
    in.error = a.error();
    if (a.reviewedPreferences())
        in.reviewedPreferences = a.reviewedPreferences()->value;
    in.actionsLocked = m_model->accountActionsLocked();
    in.shutdownRequested = m_model->quitState().shutdownRequested;
    in.updateInstallationPending = m_model->quitState().updateInstallationPending;
    const AccountBackupController &backup = m_model->backup();
    in.backupEnabled = backup.enabled();
    in.backupUploading = backup.uploading();
    in.backupStatus = backup.status();
    in.backupIssues = backup.issues();
    return in;
}

// Depends on its argument alone, so equal inputs give equal states. renderNow relies on that to
// skip a redraw when a change signal brought nothing new to this page.
AccountPageState AccountPageLogic::present(const AccountPageInputs &in)
{
    AccountPageState s;
    s.signedIn = in.signedIn;
    s.displayName = in.displayName;
    s.email = in.email;
    // A session outranks the browser wait: once signed in, the cancel button is gone even if
    // waitingForBrowser is still set.
    s.showCancelSignIn = !in.signedIn && in.waitingForBrowser;
    s.signInEnabled = !in.actionsLocked;
    s.signOutEnabled = !in.actionsLocked;
    s.backupOn = in.backupEnabled;
    // The backup switch has its own conditions and does not look at actionsLocked, unlike signing
    // in, signing out and the preference buttons.
    s.backupSwitchEnabled = !in.shutdownRequested && !in.updateInstallationPending && !in.busy;
    s.backupUploading = in.backupUploading;
    s.backupStatus = in.backupStatus;
    s.syncNowEnabled = in.backupEnabled && !in.backupUploading;
    // The title stays unset for an empty list, and backupControls takes an unset title to mean no
    // issues group. One issue gives "1 backup item needs attention", three give "3 backup items
    // need attention".
    if (!in.backupIssues.isEmpty())
        s.issuesTitle = in.backupIssues.size() == 1 ? u"1 backup item needs attention"_s
                                                    : u"%1 backup items need attention"_s.arg(in.backupIssues.size());
    s.issues = in.backupIssues;
    s.preferenceButtonsEnabled = !in.actionsLocked && in.canSync;
    // Left unset until preferences have been reviewed. Once set the list is not empty, because
    // reviewLines starts with two fixed lines, so the view only has to test for presence.
    if (in.reviewedPreferences)
        s.reviewLines = reviewLines(*in.reviewedPreferences);
    s.busy = in.busy;
    s.message = in.message;
    s.error = in.error;
    return s;
}

QString AccountPageLogic::styleName(WritingStyle style)
{
    switch (style) {
    case WritingStyle::natural:
        return u"Natural"_s;
    case WritingStyle::casual:
        return u"Casual"_s;
    case WritingStyle::formal:
        return u"Formal"_s;
    case WritingStyle::concise:
        return u"Concise"_s;
    }
    // Reached only by a value that matches none of the cases above; the switch has no default
    // label, so compilers that check enum coverage can point out a new style that lacks a name.
    return u"Natural"_s;
}

// Flattens the preferences into display lines: the style with the silence timeout, the language
// hints, then one line per dictionary entry, snippet and app style, each group in its stored
// order.
QStringList AccountPageLogic::reviewLines(const SyncPreferences &p)
{
    // Whole seconds, the fraction dropped; a value the account should never hold reads as 0.
    const double seconds = std::isfinite(p.silenceTimeoutSeconds) ? std::trunc(p.silenceTimeoutSeconds) : 0;
    // QString::number with no decimals would round, so the fraction is cut beforehand: 2.9 reads
    // "Silence: 2 seconds", not 3. With no language hints the second line is just its label.
    QStringList lines{u"Style: "_s + styleName(p.defaultStyle) + u" \u00B7 Silence: "_s
                          + QString::number(seconds, 'f', 0) + u" seconds"_s,
                      u"Language hints: "_s + p.languageHints.join(u", "_s)};
    for (const SyncPreferences::DictionaryEntry &entry : p.dictionary)
        lines.append(entry.spoken + u" \u2192 "_s + entry.written);
    for (const SyncPreferences::Snippet &snippet : p.snippets)
        lines.append(snippet.trigger + u": "_s + snippet.body);
    for (const SyncPreferences::AppStyle &app : p.appStyles)
        lines.append(app.appID + u": "_s + styleName(app.style));
    return lines;
}

void AccountPageLogic::signIn()
{
    // The lambda captures nothing and works on the reference launch hands it, so it does not
    // depend on this logic object still existing.
    AccountTasks::launch(m_account, [](AccountController &a) { return a.signInWithBrowser(); });
}

void AccountPageLogic::cancelSignIn()
{
    AccountTasks::launch(m_account, [](AccountController &a) { return a.cancelBrowserSignIn(); });
}

void AccountPageLogic::signOut()
{
    // Signing out goes through the model rather than straight to the account controller, which
    // signing in uses.
    AccountTasks::launch(m_model, [](AppModel &m) { return m.signOutFromWorkspace(); });
}

// Asks for the backup to be turned on or off. The page does not record the choice here; it shows
// the new value once the backup reports it and a render picks it up.
void AccountPageLogic::setBackup(bool on)
{
    if (!m_model || !m_account || !m_model->store())
        return;
    // The task is launched on the model, so the account needs its own guard. If it is destroyed
    // before the lambda runs, account.data() gives null rather than a dangling address.
    QPointer<AccountController> account = m_account;
    AccountTasks::launch(m_model, [on, account](AppModel &m) {
        return m.backup().setEnabled(on, m.store(), account.data());
    });
}

// Restarts the backup: whatever schedule is running is stopped first, then a new one is requested
// with the current store.
void AccountPageLogic::syncNow()
{
    if (!m_model || !m_account)
        return;
    AccountBackupController &backup = m_model->backup();
    backup.stop();
    const QuitState &quit = m_model->quitState();
    // Checked after the stop, so without a store, during shutdown or ahead of an update
    // installation the backup stays stopped and no new schedule is requested.
    if (m_model->store() && !quit.shutdownRequested && !quit.updateInstallationPending)
        backup.schedule(m_model->store(), &m_model->account());
}

void AccountPageLogic::reviewPreferences()
{
    AccountTasks::launch(m_account, [](AccountController &a) { return a.reviewPreferences(); });
}

void AccountPageLogic::usePreferences()
{
    AccountTasks::launch(m_model, [](AppModel &m) { return m.downloadAccountPreferences(); });
}

void AccountPageLogic::savePreferences()
{
    if (!m_model)
        return;
    // Taken by value at the moment of the click, so the upload works from these settings even if
    // the user goes on editing them.
    const NativeSettings snapshot = m_model->settings();
    QPointer<AppModel> model = m_model;
    // Lets uploadPreferences ask whether the snapshot is still current. If the user picks another
    // writing style after clicking, the comparison gives false; it also gives false once the model
    // is gone.
    std::function<bool()> unchanged = [model, snapshot] { return model && model->settings() == snapshot; };
    AccountTasks::launch(m_account, [snapshot, unchanged](AccountController &a) {
        return a.uploadPreferences(snapshot, unchanged);
    });
}

namespace {

WorkspaceLabel *text(const QString &value, WorkspaceTextStyle style, const WorkspaceAdaptiveColor &color, QWidget *parent)
{
    auto *label = (new WorkspaceLabel(value, style, {color}, parent))->wrapping();
    // Names, snippets and messages are shown exactly as written. With Qt's automatic format
    // detection, a snippet body containing something like <b> could be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QWidget *progress(const QString &label, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of zero puts QProgressBar into its busy mode, which shows
    // activity without a percentage. The text is hidden, so the accessible name is what tells
    // assistive tools what is going on.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 8);
    bar->setAccessibleName(label);
    return bar;
}

// A group that opens and closes; `open` carries its state across redraws.
QWidget *disclosure(const QString &title, QWidget *content, bool &open, QWidget *parent)
{
    auto *group = new QWidget(parent);
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *toggle = new QToolButton(group);
    toggle->setText(title);
    toggle->setAccessibleName(title);
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Set before the signal is connected, so restoring the earlier state does not run the handler
    // below.
    toggle->setChecked(open);
    toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    // The group takes ownership, which lets callers create the content without a parent. Changing
    // a widget's parent also hides it, so visibility has to be set afterwards.
    content->setParent(group);
    content->setVisible(open);
    // The lambda writes through a reference, so the flag passed as open must outlive the button.
    // Both callers pass a member of the view, which outlasts the widgets of any single rebuild.
    QObject::connect(toggle, &QToolButton::toggled, content, [toggle, content, &open](bool on) {
        open = on;
        toggle->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        content->setVisible(on);
    });
    column->addWidget(toggle, 0, Qt::AlignLeft);
    column->addWidget(content);
    return group;
}

} // namespace

AccountSettingsView::AccountSettingsView(AppModel &model, AccountController &account, QWidget *parent)
    : QWidget(parent), m_model(model), m_account(account), m_logic(model, account)
{
    setObjectName(u"AccountSettingsView"_s);
    setAccessibleName(AccountPageLogic::heading);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new WorkspaceCard(24, this);
    outer->addWidget(card);
    m_column = card->content();
    m_column->setSpacing(18);
    auto *header = new WorkspaceSectionHeader(AccountPageLogic::heading, u"person.crop.circle"_s,
                                              AccountPageLogic::subtitle, card);
    m_column->addWidget(header);
    m_column->addStretch(1); // a tall page keeps its blocks together at the top
    // All four sources lead to the same deferred render, which reads everything afresh, so it does
    // not matter which signal came or in what order.
    connect(&m_account, &AccountController::changed, this, &AccountSettingsView::scheduleRender);
    connect(&m_account, &AccountController::sessionChanged, this, &AccountSettingsView::scheduleRender);
    connect(&m_model, &AppModel::changed, this, &AccountSettingsView::scheduleRender);
    connect(&m_model.backup(), &AccountBackupController::changed, this, &AccountSettingsView::scheduleRender);
    // The first render is done directly, so the page has its content as soon as it is constructed.
    // m_built is still false, so the comparison in renderNow cannot skip it.
    renderNow();
}

// Merges bursts of signals: three changes in one pass of the event loop cause one render. The
// delay also matters because a render deletes the page's buttons, and a change signalled from
// within a click handler should not destroy the button that is still delivering its click.
void AccountSettingsView::scheduleRender()
{
    if (m_pending)
        return;
    m_pending = true;
    // With this view as the context object, Qt drops the pending call if the view is destroyed
    // first.
    QTimer::singleShot(0, this, &AccountSettingsView::renderNow);
}

void AccountSettingsView::renderNow()
{
    // Cleared before any work, so a change signalled while rendering schedules another pass
    // instead of being lost.
    m_pending = false;
    AccountPageState next = m_logic.state();
    if (m_built && next == m_shown)
        return;
    // Has to be worked out before m_shown is overwritten below, since it compares the old state
    // with the new one.
    const bool sessionChanged = !m_built || next.signedIn != m_shown.signedIn;
    m_shown = std::move(next);
    m_built = true;
    if (sessionChanged) {
        // A new session starts the library afresh; signed out it has no place.
        delete m_library;
        // The view is only a temporary parent; signedInPart moves the library into the page.
        // Signed out, the null replaces the pointer just deleted, and rebuild and signedInPart
        // test for it.
        m_library = m_shown.signedIn ? new AccountLibraryView(m_model, m_account, this) : nullptr;
        // The saved settings group keeps its open state across a session change only if there are
        // still lines to show; the issues group closes either way.
        if (!m_shown.reviewLines)
            m_reviewOpen = false;
        m_issuesOpen = false;
    }
    rebuild();
}

// Replaces the whole body instead of updating single widgets, so the controls are built straight
// from m_shown. Widget pointers taken from an earlier body are invalid after this.
void AccountSettingsView::rebuild()
{
    // The library sits inside the old body, and deleting that body would destroy it as well,
    // leaving m_library dangling. Moving it to the view first keeps the widget and its view state;
    // signedInPart puts it back and shows it.
    if (m_library) {
        m_library->hide();
        m_library->setParent(this);
    }
    delete m_body;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    // Index 1 lies between the header at 0 and the trailing stretch, so the body returns to the
    // same place each time.
    m_column->insertWidget(1, m_body);
    column->addWidget(m_shown.signedIn ? signedInPart(m_body) : signedOutPart(m_body));
    // The busy row, message and error are added to the body after the part, so they appear whether
    // or not the user is signed in.
    if (m_shown.busy) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        row->addWidget(progress(AccountPageLogic::busyText, m_body));
        row->addWidget(text(AccountPageLogic::busyText, WorkspaceTextStyle::callout, WorkspaceColor::secondary, m_body));
        row->addStretch(1);
        column->addLayout(row);
    }
    if (m_shown.message)
        column->addWidget(text(*m_shown.message, WorkspaceTextStyle::callout, WorkspaceColor::secondary, m_body)->selectable());
    if (m_shown.error) {
        WorkspaceLabel *error = text(*m_shown.error, WorkspaceTextStyle::callout, WorkspaceColor::warning, m_body)->selectable();
        error->setObjectName(u"account.error"_s);
        column->addWidget(error);
    }
}

// Offers one button that changes role: cancelling while the browser sign-in is awaited, signing in
// otherwise. Only the sign-in form follows signInEnabled, so a wait can still be cancelled while
// account actions are locked.
QWidget *AccountSettingsView::signedOutPart(QWidget *parent)
{
    auto *part = new QWidget(parent);
    auto *column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(text(AccountPageLogic::signedOutText, WorkspaceTextStyle::callout, WorkspaceColor::secondary, part));
    WorkspaceButton *button = nullptr;
    if (m_shown.showCancelSignIn) {
        button = new WorkspaceButton(u"Cancel sign-in"_s, part);
        button->setObjectName(u"account.cancel-signin"_s);
        connect(button, &QPushButton::clicked, this, [this] { m_logic.cancelSignIn(); });
    } else {
        button = new WorkspaceButton(u"Sign in with browser"_s, u"arrow.up.right.square"_s, part);
        button->setObjectName(u"account.signin"_s);
        button->setProminent(true);
        button->setEnabled(m_shown.signInEnabled);
        connect(button, &QPushButton::clicked, this, [this] { m_logic.signIn(); });
    }
    button->setAccessibleName(button->text());
    column->addWidget(button, 0, Qt::AlignLeft);
    return part;
}

// Builds the signed-in blocks from top to bottom: identity, backup, notes library, preferences and
// sign-out, with dividers between them.
QWidget *AccountSettingsView::signedInPart(QWidget *parent)
{
    auto *part = new QWidget(parent);
    auto *column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new WorkspaceAvatar(m_shown.displayName, 44, part));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    WorkspaceLabel *name = text(m_shown.displayName, WorkspaceTextStyle::headline, WorkspaceColor::ink, part)->selectable();
    name->setObjectName(u"account.name"_s);
    names->addWidget(name);
    WorkspaceLabel *email = text(m_shown.email, WorkspaceTextStyle::callout, WorkspaceColor::secondary, part)->selectable();
    email->setObjectName(u"account.email"_s);
    names->addWidget(email);
    row->addLayout(names, 1);
    row->addSpacing(8);
    row->addWidget(new WorkspaceChip(u"Signed in"_s, u"checkmark"_s, WorkspaceChipTone::neutral, false, part), 0,
                   Qt::AlignVCenter);
    column->addLayout(row);
    column->addWidget(divider(part));
    column->addWidget(backupControls(part));
    column->addWidget(divider(part));
    if (m_library) {
        // Takes the library back from the view, where rebuild parked it. The explicit show is
        // needed because it was hidden there, and a hidden widget does not reappear with its new
        // parent.
        m_library->setParent(part);
        column->addWidget(m_library);
        m_library->show();
        column->addWidget(divider(part));
    }
    column->addWidget(preferenceControls(part));
    column->addWidget(divider(part));

    auto *signOutRow = new QHBoxLayout;
    signOutRow->addStretch(1);
    auto *signOut = new WorkspaceButton(u"Sign out"_s, u"rectangle.portrait.and.arrow.right"_s, part);
    signOut->setObjectName(u"account.signout"_s);
    signOut->setAccessibleName(signOut->text());
    signOut->setDestructive(true);
    signOut->setEnabled(m_shown.signOutEnabled);
    connect(signOut, &QPushButton::clicked, this, [this] { m_logic.signOut(); });
    signOutRow->addWidget(signOut);
    column->addLayout(signOutRow);
    return part;
}

QWidget *AccountSettingsView::backupControls(QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *toggle = new QCheckBox(u"Sync saved work automatically"_s, block);
    toggle->setObjectName(u"account.automatic-backup"_s);
    toggle->setAccessibleName(toggle->text());
    // Set before toggled is connected, so drawing the current choice is not mistaken for a request
    // to change it.
    toggle->setChecked(m_shown.backupOn);
    toggle->setEnabled(m_shown.backupSwitchEnabled);
    // Assistive tools toggle the switch without clicking it. The switch follows the backup's
    // published choice, never the toggle itself.
    connect(toggle, &QCheckBox::toggled, this, [this, toggle](bool on) {
        // Also ends the nested call made by the setChecked below. With backup off, ticking the box
        // arrives as true and differs from backupOn; the box is set back to false, which emits
        // toggled(false), and that matches and returns here. The outer call then goes on to
        // setBackup(true).
        if (on == m_shown.backupOn)
            return;
        toggle->setChecked(m_shown.backupOn);
        m_logic.setBackup(on);
    });
    column->addWidget(toggle);
    column->addWidget(text(AccountPageLogic::backupText, WorkspaceTextStyle::callout, WorkspaceColor::secondary, block));

    auto *status = new QHBoxLayout;
    status->setSpacing(10);
    // The bar borrows the status text as its accessible name, while the label beside it shows the
    // same text on screen.
    if (m_shown.backupUploading)
        status->addWidget(progress(m_shown.backupStatus, block));
    WorkspaceLabel *line = text(m_shown.backupStatus, WorkspaceTextStyle::callout, WorkspaceColor::secondary, block);
    line->setObjectName(u"account.backup-status"_s);
    status->addWidget(line, 1);
    auto *syncNow = new WorkspaceButton(u"Sync now"_s, block);
    syncNow->setObjectName(u"account.sync-now"_s);
    syncNow->setAccessibleName(syncNow->text());
    syncNow->setToolTip(u"Check for incoming changes and back up retained history"_s);
    syncNow->setEnabled(m_shown.syncNowEnabled);
    connect(syncNow, &QPushButton::clicked, this, [this] { m_logic.syncNow(); });
    status->addWidget(syncNow);
    column->addLayout(status);

    if (m_shown.issuesTitle) {
        // Created without a parent because disclosure adopts it; the open state lives in
        // m_issuesOpen, so an expanded list stays expanded when the backup's status redraws the
        // page.
        auto *list = new QWidget;
        auto *issues = new QVBoxLayout(list);
        issues->setContentsMargins(0, 0, 0, 0);
        issues->setSpacing(6);
        for (const QString &issue : m_shown.issues)
            issues->addWidget(text(issue, WorkspaceTextStyle::callout, WorkspaceColor::warning, list)->selectable());
        column->addWidget(disclosure(*m_shown.issuesTitle, list, m_issuesOpen, block));
    }
    return block;
}

// Builds the three preference actions from a table and, once the account's settings have been
// reviewed, a collapsible list of them below.
QWidget *AccountSettingsView::preferenceControls(QWidget *parent)
{
    auto *block = new QWidget(parent);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(text(u"Preferences"_s, WorkspaceTextStyle::headline, WorkspaceColor::ink, block));
    column->addWidget(text(AccountPageLogic::preferencesText, WorkspaceTextStyle::callout, WorkspaceColor::secondary, block));

    auto *buttons = new QWidget(block);
    buttons->setObjectName(u"account.preference-buttons"_s);
    auto *fit = new WorkspaceFitLayout(10, 10, buttons);
    // Each row pairs a button's texts with the logic method it calls. An empty help string means
    // the button gets no tooltip. A new action needs only a new row, and it will share the same
    // enabled condition as the others.
    const struct
    {
        QString label, symbol, help, name;
        void (AccountPageLogic::*action)();
    } rows[] = {
        {u"View account settings"_s, u"eye"_s, {}, u"account.review-preferences"_s, &AccountPageLogic::reviewPreferences},
        {u"Use account settings"_s, u"arrow.down.circle"_s, u"Apply your saved account settings on this computer"_s,
         u"account.download-preferences"_s, &AccountPageLogic::usePreferences},
        {u"Save settings to account"_s, u"arrow.up.circle"_s,
         u"Save this computer\u2019s shared settings to your Quenmar account"_s, u"account.upload-preferences"_s,
         &AccountPageLogic::savePreferences},
    };
    for (const auto &r : rows) {
        auto *button = new WorkspaceButton(r.label, r.symbol, buttons);
        button->setObjectName(r.name);
        button->setAccessibleName(r.label);
        if (!r.help.isEmpty())
            button->setToolTip(r.help);
        button->setEnabled(m_shown.preferenceButtonsEnabled);
        // The member pointer is copied into the lambda because the table is local and gone by the
        // time a click arrives; capturing r by reference would dangle.
        connect(button, &QPushButton::clicked, this, [this, action = r.action] { (m_logic.*action)(); });
        fit->addWidget(button);
    }
    column->addWidget(buttons);

    if (m_shown.reviewLines) {
        auto *scroll = new QScrollArea;
        scroll->setObjectName(u"account.saved-settings"_s);
        // Lets the inner widget follow the width of the scroll area, so long lines can wrap
        // instead of running off to the side.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        // Dictionaries and snippets can be long, so past 240 pixels the list scrolls instead of
        // pushing the sign-out row far down.
        scroll->setMaximumHeight(240);
        auto *lines = new QWidget(scroll);
        auto *stack = new QVBoxLayout(lines);
        stack->setContentsMargins(0, 8, 0, 0);
        stack->setSpacing(10);
        for (const QString &line : *m_shown.reviewLines)
            stack->addWidget(text(line, WorkspaceTextStyle::callout, WorkspaceColor::ink, lines)->selectable());
        stack->addStretch(1);
        scroll->setWidget(lines);
        // The scroll area is adopted here, and it already owns the lines through setWidget, so the
        // whole group goes away with the body at the next rebuild.
        column->addWidget(disclosure(u"Saved account settings"_s, scroll, m_reviewOpen, block));
    }
    return block;
}

} // namespace quenmar
