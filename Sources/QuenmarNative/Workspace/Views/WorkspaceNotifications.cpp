/*
 * Builds the page's cards once and then keeps them in step with the host, the alerts controller
 * and the backup controller. Change signals from these three go through a scheduling lambda that
 * folds a burst into one render() on a later pass of the event loop. The two check boxes pass the
 * user's choice on and then call render() directly. render() reads the current values afresh each
 * time, so the widgets show state but are not the place where it is kept. The inbox at the top is
 * a view of its own, which render() leaves alone.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceNotifications.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Workspace/Views/WorkspaceInbox.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include <QCheckBox>
#include <QPointer>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace Parts = WorkspacePageParts;

namespace {

// The box is made without a parent; adding it to a card's layout gives it one, and with that an
// owner.
QCheckBox *toggle(const QString &label, const QString &identifier)
{
    auto *box = new QCheckBox(label);
    box->setObjectName(identifier);
    box->setAccessibleName(label);
    box->setFont(workspaceFont(WorkspaceTextStyle::body));
    return box;
}

} // namespace

WorkspaceNotificationsView::WorkspaceNotificationsView(WorkspacePageHost &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("workspace.notifications"));
    setAccessibleName(QStringLiteral("Notifications"));
    QVBoxLayout *page = Parts::column(this, 20);
    page->addWidget(new WorkspaceInboxView(model, model.inbox(), this));

    auto *desktop = new WorkspaceCard(24, this);
    desktop->setObjectName(QStringLiteral("notifications.desktop"));
    desktop->content()->setSpacing(14);
    desktop->content()->addWidget(new WorkspaceSectionHeader(
        QStringLiteral("Desktop alerts"), QStringLiteral("bell"),
        QStringLiteral("Keep up with new team activity while Quenmar is running."), desktop));
    m_alerts = toggle(QStringLiteral("Show account activity notifications"), QStringLiteral("notifications.desktop-alerts"));
    desktop->content()->addWidget(m_alerts);
    desktop->content()->addWidget(Parts::note(QStringLiteral(
        "Alerts contain no note titles or transcripts. They pause while recording, hidden or locked. Enabling alerts "
        "starts with new activity; existing items stay in your inbox.")));
    m_denied = Parts::warning(
        QStringLiteral("Allow notifications for Quenmar in the system settings to receive desktop alerts."));
    m_alertsError = Parts::warning({});
    m_alertsNotice = Parts::note({});
    m_alertsBusy = Parts::note(QStringLiteral("Updating alert preferences\u2026"));
    // Which of these lines is visible is settled by the render() at the end of the constructor.
    for (WorkspaceLabel *line : {m_denied, m_alertsError, m_alertsNotice, m_alertsBusy})
        desktop->content()->addWidget(line);
    m_refresh = new WorkspaceButton(QStringLiteral("Refresh alert status"), desktop);
    m_refresh->setAccessibleName(m_refresh->text());
    m_refresh->setToolTip(QStringLiteral("Check notification permission and saved preferences on this computer"));
    desktop->content()->addWidget(m_refresh, 0, Qt::AlignLeft);
    page->addWidget(desktop);

    auto *attention = new WorkspaceCard(24, this);
    attention->content()->setSpacing(16);
    attention->content()->addWidget(new WorkspaceSectionHeader(
        QStringLiteral("Needs attention"), QStringLiteral("bell.badge"),
        QStringLiteral("Current recording, meeting and backup notices on this computer."), attention));
    // The notice rows get a container and layout of their own, so render() can empty that layout
    // without disturbing the card's heading and notes.
    m_noticeRows = new QWidget(attention);
    m_noticeLayout = Parts::column(m_noticeRows, 16);
    attention->content()->addWidget(m_noticeRows);
    m_noWarnings = new WorkspaceLabel(QStringLiteral("No current warnings"), WorkspaceTextStyle::body,
                                      {WorkspaceColor::secondary}, attention);
    attention->content()->addWidget(m_noWarnings);
    attention->content()->addWidget(Parts::note(QStringLiteral(
        "Notices update as the underlying issue changes. Your words stay in their original workspace.")));
    page->addWidget(attention);

    auto *prompts = new WorkspaceCard(24, this);
    prompts->content()->setSpacing(14);
    prompts->content()->addWidget(new WorkspaceSectionHeader(
        QStringLiteral("Meeting prompts"), QStringLiteral("person.2.wave.2"),
        QStringLiteral("An invitation in the pill when a likely call is detected."), prompts));
    m_suggestions = toggle(QStringLiteral("Suggest recording when a call is detected"),
                           QStringLiteral("notifications.meeting-suggestions"));
    prompts->content()->addWidget(m_suggestions);
    prompts->content()->addWidget(Parts::note(QStringLiteral(
        "Quenmar checks audio activity metadata, asks before recording and suppresses prompts while hidden. Browser "
        "detection is best-effort. This preference stays on this computer.")));
    page->addWidget(prompts);

    auto *backup = new WorkspaceCard(24, this);
    backup->content()->setSpacing(14);
    backup->content()->addWidget(new WorkspaceSectionHeader(QStringLiteral("Account backup"), QStringLiteral("icloud"),
                                                            std::nullopt, backup));
    m_backupStatus = Parts::note({});
    backup->content()->addWidget(m_backupStatus);
    auto *open = new WorkspaceButton(QStringLiteral("Open account & backup"), backup);
    open->setAccessibleName(open->text());
    open->setToolTip(QStringLiteral("Manage automatic backup and resolve account conflicts"));
    backup->content()->addWidget(open, 0, Qt::AlignLeft);
    page->addWidget(backup);

    // Becomes null when the controller is destroyed, so a later click on the box or the refresh
    // button starts nothing.
    QPointer<AccountAlertsController> alerts(&model.alerts());
    // Toggled, not clicked: assistive tools toggle the box without a click.
    connect(m_alerts, &QCheckBox::toggled, this, [this, alerts](bool on) {
        // The coroutine starts at the call and goes on after the Task object is dropped. The
        // render() that follows sets the box back to what the controller reports, so a tick it has
        // not taken over does not stay on screen.
        if (alerts)
            [[maybe_unused]] QCoro::Task<> setting = alerts->setEnabled(on);
        render();
    });
    connect(m_refresh, &QPushButton::clicked, this, [alerts] {
        if (alerts)
            [[maybe_unused]] QCoro::Task<> reloading = alerts->reload();
    });
    connect(m_suggestions, &QCheckBox::toggled, this, [this](bool on) {
        // As with the alerts box, the render() after this shows the stored setting, whether or not
        // the new value was accepted.
        WorkspaceNotifications::setMeetingSuggestions(m_model, on);
        render();
    });
    connect(open, &QPushButton::clicked, this, [this] { m_model.selectWorkspacePage(WorkspacePage::account); });
    // Three signals in one pass of the event loop give one render(): the first sets the flag and
    // starts the timer, the other two return at once. The timer has this page as its context, so
    // it is dropped if the page is destroyed first.
    const auto schedule = [this] {
        if (m_renderPending)
            return;
        m_renderPending = true;
        QTimer::singleShot(0, this, [this] { render(); });
    };
    model.onChanged(this, schedule);
    connect(&model.alerts(), &AccountAlertsController::changed, this, schedule);
    connect(&model.backup(), &AccountBackupController::changed, this, schedule);
    render();
}

void WorkspaceNotificationsView::render()
{
    // Cleared before the work, so that a change signalled during this render queues another one
    // instead of being swallowed.
    m_renderPending = false;
    const AccountAlertsController &alerts = m_model.alerts();
    const bool available = WorkspaceNotifications::alertsAvailable(m_model);
    {
        // setChecked() emits toggled when the value changes. Without the blocker, showing a stored
        // value would run the handler above, which would write it back as a user's choice and call
        // render() again.
        const QSignalBlocker quiet(m_alerts);
        m_alerts->setChecked(alerts.enabled());
    }
    // The box waits for loaded preferences, but the refresh button below does not, so a reload can
    // still be requested when nothing has loaded.
    m_alerts->setEnabled(available && alerts.loaded() && !alerts.busy());
    m_refresh->setEnabled(available && !alerts.busy());
    m_denied->setVisible(alerts.permission() == AccountAlertPermission::denied);
    // An absent text is written as an empty one, so a hidden line does not keep an old message.
    m_alertsError->setText(alerts.error().value_or(QString()));
    m_alertsError->setVisible(alerts.error().has_value());
    m_alertsNotice->setText(alerts.notice().value_or(QString()));
    m_alertsNotice->setVisible(alerts.notice().has_value());
    m_alertsBusy->setVisible(alerts.busy());

    const QList<WorkspaceNotice> notices = WorkspaceNotifications::notices(m_model);
    // Rows are rebuilt only when the list differs from the one they were built from, which keeps
    // focus and selected text in them through unrelated changes. With no notices the second test
    // holds at each render, but then there is nothing to remove or add.
    if (notices != m_shownNotices || m_noticeLayout->count() == 0) {
        // takeAt() hands over the layout item, and deleting that does not delete its widget, so
        // both are deleted, the widget first because it is reached through the item. Host changes
        // arrive here by timer, so a row's button is not deleted inside the signal that its own
        // click set off.
        while (QLayoutItem *item = m_noticeLayout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const WorkspaceNotice &notice : notices) {
            auto *row = new QWidget(m_noticeRows);
            row->setObjectName(QStringLiteral("notifications.") + notice.id);
            QVBoxLayout *column = Parts::column(row, 8);
            column->addWidget(new WorkspaceLabel(notice.title, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, row));
            column->addWidget(Parts::warning(notice.message, row)->selectable());
            // A notice that points to this very page gets no button, as it would lead nowhere new.
            if (notice.destination != WorkspacePage::notifications) {
                const QString page = title(notice.destination);
                // The title is lowered only inside the button's text: a title "Account" gives
                // "Open account", while the tooltip keeps the capital.
                auto *go = new WorkspaceButton(QStringLiteral("Open ") + page.toLower(), row);
                go->setAccessibleName(go->text());
                go->setToolTip(QStringLiteral("Review this issue in ") + page);
                // Copied out because notice refers into a list that ends with this call, while the
                // click comes later.
                const WorkspacePage destination = notice.destination;
                connect(go, &QPushButton::clicked, this, [this, destination] { m_model.selectWorkspacePage(destination); });
                column->addWidget(go, 0, Qt::AlignLeft);
            }
            m_noticeLayout->addWidget(row);
        }
        m_shownNotices = notices;
    }
    // Exactly one of the rows and the "No current warnings" label is shown.
    m_noticeRows->setVisible(!notices.isEmpty());
    m_noWarnings->setVisible(notices.isEmpty());

    {
        // Blocked for the same reason as the alerts box: the handler would store the value again.
        const QSignalBlocker quiet(m_suggestions);
        m_suggestions->setChecked(m_model.settings().suggestMeetingRecording);
    }
    // Set apart from the tick, so the stored choice stays readable even while it cannot be
    // changed.
    m_suggestions->setEnabled(WorkspaceNotifications::canChangeMeetingSuggestions(m_model));
    m_backupStatus->setText(m_model.backup().status());
}

} // namespace quenmar
