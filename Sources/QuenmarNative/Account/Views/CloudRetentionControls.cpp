/*
 * Lets the user give one account note's cloud copy an expiry, keep it until deleted, or erase it,
 * and sends nothing without a confirmation. A menu entry or the delete button captures the wish as
 * a pending action with the signed-in user, note id and revision, and a message box then asks
 * about it. The box's own button hands the action to a coroutine that awaits one account call; any
 * other way out of the box sends nothing. The choice object holds the rules and wording, while the
 * widget draws them and follows the account's change signal to enable its controls.
 */
#include "QuenmarNative/Account/Views/CloudRetentionControls.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Support/LocaleDates.h"
#include "QuenmarSync/SyncValidation.h"

#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>


namespace quenmar {

const QString CloudRetentionChoice::confirmationMessage = QStringLiteral(
    "Permanent erasure removes the saved account transcript, summary and personal notes. Local recordings and "
    "separately shared or exported copies remain. This action checks the reviewed revision before changing anything.");
const QString CloudRetentionChoice::footnote = QStringLiteral(
    "Expiry and cloud deletion leave local notes, source recordings, external exports and separately shared Team "
    "copies unchanged.");

namespace {

// Both parameters are taken by value, so the coroutine's frame owns the action and a guarded
// pointer. An account destroyed before the task starts ends it without a call.
QCoro::Task<> send(QPointer<AccountController> account, CloudRetentionChoice::Action action)
{
    if (!account)
        co_return;
    if (action.erase) {
        QCoro::Task<> erasing = account->eraseCloudNote(action.id, action.revision, action.owner);
        co_await erasing;
    } else {
        QCoro::Task<> retaining = account->setCloudRetention(action.id, action.revision, action.days, action.owner);
        co_await retaining;
    }
}

} // namespace

CloudRetentionChoice::CloudRetentionChoice(AccountController &account, QUuid id, qint64 revision,
                                           std::optional<QString> expiresAt, bool removed, bool locked,
                                           QLocale locale)
    : m_account(account)
    , m_id(id)
    , m_revision(revision)
    , m_expiresAt(std::move(expiresAt))
    , m_removed(removed)
    , m_locked(locked)
    , m_locale(std::move(locale))
{}

// Turns the stored timestamp into local time before formatting. Text that formats to nothing also
// becomes no value, so callers have a single failure case to test.
std::optional<QString> CloudRetentionChoice::formattedExpiry(const QString &expiresAt, const QLocale &locale)
{
    Date date;
    try {
        date = SyncValidation::date(expiresAt);
    } catch (const Error &) {
        return std::nullopt; // not a timestamp: shown as kept until deleted
    }
    const QString text = LocaleDates::format(date.toDateTime().toLocalTime(), LocaleDates::Style::abbreviated,
                                             LocaleDates::Style::shortened, locale);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> CloudRetentionChoice::status() const
{
    if (m_removed)
        return std::nullopt;
    if (m_expiresAt)
        if (const std::optional<QString> when = formattedExpiry(*m_expiresAt, m_locale))
            return QStringLiteral("Cloud expiry: ") + *when;
    return QStringLiteral("Cloud note kept until you delete it.");
}

// The lock is fixed at construction, but canSync() is asked on each call, so the answer can change
// during the object's life.
bool CloudRetentionChoice::enabled() const
{
    return !m_locked && m_account.canSync();
}

// Checks the session as well as the conditions of enabled(), because the owner's id is read from
// it just below.
void CloudRetentionChoice::prepare(bool erase, std::optional<qint64> days)
{
    if (m_locked || !m_account.canSync() || !m_account.session())
        return;
    // An erasure drops any days passed with it. For example, prepare(false, 30) stores erase false
    // and days 30, while prepare(true, 30) stores erase true and no days.
    m_pending = Action{m_account.session()->user.id, m_id, m_revision, erase, erase ? std::nullopt : days};
    m_confirm = true;
}

// Erasure is tested first because its action has no days either and would otherwise get the "Keep"
// wording. A pending expiry of 30 days gives "Erase this cloud note in 30 days?".
QString CloudRetentionChoice::confirmationTitle() const
{
    if (m_pending && m_pending->erase)
        return QStringLiteral("Permanently delete the cloud copy?");
    if (!m_pending || !m_pending->days)
        return QStringLiteral("Keep this cloud note until you delete it?");
    return QStringLiteral("Erase this cloud note in %1 days?").arg(*m_pending->days);
}

QString CloudRetentionChoice::confirmationAction() const
{
    return m_pending && m_pending->erase ? QStringLiteral("Delete cloud copy") : QStringLiteral("Update retention");
}

// An expiry counts as destructive too, since it ends in erasure; only keeping the note does not.
bool CloudRetentionChoice::confirmationDestructive() const
{
    return m_pending && (m_pending->erase || m_pending->days);
}

void CloudRetentionChoice::confirm()
{
    m_confirm = false;
    if (!m_pending)
        return;
    // Taking the action out empties m_pending, so a second confirm() returns at the check above
    // and cannot send it twice.
    const Action action = *std::exchange(m_pending, std::nullopt);
    // The controller refuses the change once another account is signed in or the note moved on.
    QPointer<AccountController> account(&m_account);
    // The task captures copies only, never this object, so it does not depend on the controls that
    // started it.
    TaskHandle request([account, action](std::stop_token) { return send(account, action); });
    request.release();
}

void CloudRetentionChoice::cancel()
{
    // Only the flag falls; pending() still returns the action until the next accepted prepare()
    // replaces it.
    m_confirm = false;
}

CloudRetentionControls::CloudRetentionControls(AccountController &account, QUuid id, qint64 revision,
                                               std::optional<QString> expiresAt, bool removed, bool locked,
                                               QWidget *parent)
    : QWidget(parent)
    , m_account(account)
    , m_choice(account, id, revision, std::move(expiresAt), removed, locked)
{
    setObjectName(QStringLiteral("CloudRetentionControls"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // A removed note has no status, so m_status stays null for it.
    if (const std::optional<QString> status = m_choice.status()) {
        m_status = new WorkspaceLabel(*status, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, this);
        m_status->setTextFormat(Qt::PlainText);
        column->addWidget(m_status);
    }
    auto *buttons = new QWidget(this);
    auto *fit = new WorkspaceFitLayout(10, 10, buttons);
    fit->setContentsMargins(0, 0, 0, 0);
    if (!removed) {
        m_menu = new QToolButton(buttons);
        m_menu->setText(QStringLiteral("Cloud retention"));
        m_menu->setToolTip(QStringLiteral("Choose when this saved cloud note expires"));
        m_menu->setAccessibleName(QStringLiteral("Cloud retention"));
        m_menu->setPopupMode(QToolButton::InstantPopup);
        auto *menu = new QMenu(m_menu);
        menu->addAction(QStringLiteral("Keep until I delete"), this, [this] { choose(false, std::nullopt); });
        for (const qint64 days : CloudRetentionChoice::expiryChoices)
            menu->addAction(QStringLiteral("Expire in %1 days").arg(days), this, [this, days] { choose(false, days); });
        m_menu->setMenu(menu);
        fit->addWidget(m_menu);
    }
    m_erase = new WorkspaceButton(QStringLiteral("Permanently delete cloud copy"), buttons);
    m_erase->setToolTip(QStringLiteral("Erase this account note while preserving local and separately shared copies"));
    connect(m_erase, &QPushButton::clicked, this, [this] { choose(true, std::nullopt); });
    fit->addWidget(m_erase);
    column->addWidget(buttons);
    if (!removed) {
        auto *note = (new WorkspaceLabel(CloudRetentionChoice::footnote, WorkspaceTextStyle::caption,
                                         {WorkspaceColor::secondary}, this))
                         ->wrapping();
        column->addWidget(note);
    }
    // The signal reports later changes only, so the refresh() below sets the initial state.
    connect(&m_account, &AccountController::changed, this, &CloudRetentionControls::refresh);
    refresh();
}

void CloudRetentionControls::refresh()
{
    const bool enabled = m_choice.enabled();
    // The menu button is not created for a removed note.
    if (m_menu)
        m_menu->setEnabled(enabled);
    m_erase->setEnabled(enabled);
}

void CloudRetentionControls::choose(bool erase, std::optional<qint64> days)
{
    m_choice.prepare(erase, days);
    // A refused prepare() raises no flag, so no box opens.
    if (!m_choice.confirming())
        return;
    // At most one box exists at a time; deleting null is harmless on the first choice.
    delete m_confirmation;
    m_confirmation = new QMessageBox(QMessageBox::Warning, m_choice.confirmationTitle(),
                                     m_choice.confirmationTitle(), QMessageBox::Cancel, this);
    m_confirmation->setInformativeText(CloudRetentionChoice::confirmationMessage);
    m_confirmation->setTextFormat(Qt::PlainText);
    QPushButton *action = m_confirmation->addButton(
        m_choice.confirmationAction(),
        m_choice.confirmationDestructive() ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    // Pressing Enter straight away cancels instead of changing the note.
    m_confirmation->setDefaultButton(QMessageBox::Cancel);
    QPointer<QMessageBox> box(m_confirmation);
    connect(m_confirmation, &QMessageBox::finished, this, [this, box, action] {
        // The clicked button is compared, not the result code, so Escape or closing the box counts
        // as a cancel.
        if (box && box->clickedButton() == action)
            m_choice.confirm();
        else
            m_choice.cancel();
        // The box is still emitting finished here, so its deletion waits for the event loop.
        if (box)
            box->deleteLater();
        // Cleared so that the next choose() does not delete the same box again.
        m_confirmation = nullptr;
    });
    // open() returns at once; the answer arrives through the finished handler above.
    m_confirmation->open();
}

} // namespace quenmar
