/*
 * Hides the application and brings it back, and also opens the diagnostics log and the dictionary
 * import. A hide request first passes a reminder until the user has accepted it once, then goes
 * through hide(), which refuses when the hot keys are not ready, to toggleHidden(), which makes
 * the switch and reports it. The reminder is answered later, so its completion checks the state
 * again before it acts.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>

namespace quenmar {

void AppModel::hide()
{
    if (!m_display.hidden && !m_shortcuts.shortcutReady) {
        // Without the hot keys the user could not bring the application back.
        setError(m_services.hotkeysUnavailableSentence().value_or(
            QStringLiteral("Free Ctrl+Shift+Space and Ctrl+Shift+H in other apps, then restart Quenmar before hiding.")));
        return;
    }
    toggleHidden();
}

void AppModel::toggleHidden()
{
    // The reminder and any open file panel are closed first, so neither stays on screen once the
    // application is hidden.
    dismissHideReminder();
    if (!m_display.hidden && m_services.dialogs && m_services.dialogs->panelOpen())
        m_services.dialogs->cancelPanel();
    const bool hidden = !m_display.hidden;
    setHidden(hidden);
    if (onVisibility)
        onVisibility(hidden);
}

void AppModel::requestHide()
{
    // A reminder already on screen also ends the request, so repeated requests do not stack
    // reminders.
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending || !m_session.sessionAvailable
        || m_hideReminder)
        return;
    // Without ready shortcuts the reminder is skipped, and hide() below reports the error.
    if (m_shortcuts.shortcutReady && !m_hideReminderAcknowledged) {
        if (!presentHideReminder)
            return;
        HideReminder reminder;
        reminder.message = QStringLiteral("Bring Quenmar back anytime");
        reminder.informativeText = QStringLiteral("Quenmar will stay hidden. Open Quenmar again from your applications "
                                                  "menu, or press ")
            + hideKeyLabel() + QStringLiteral(" to bring it back. Any active recording continues while hidden.");
        reminder.buttons = {QStringLiteral("Hide Quenmar"), QStringLiteral("Cancel")};
        // Stored before it is presented, because the completion compares itself with this field
        // and could be called at once.
        m_hideReminder = reminder;
        // Weak: the presenter's dismiss handler holds this completion, and so the reminder itself.
        const std::weak_ptr<std::function<void()>> identity = reminder.dismiss;
        QPointer<AppModel> self(this);
        presentHideReminder(reminder, [self, identity](int response) {
            // The shared dismiss pointer serves as the reminder's identity: an answer to one that
            // was dismissed or replaced no longer matches and is ignored.
            if (!self || !self->m_hideReminder || self->m_hideReminder->dismiss != identity.lock())
                return;
            // Cleared before hide(), whose path through toggleHidden() would otherwise dismiss a
            // reminder that has already been answered.
            self->m_hideReminder.reset();
            if (response != firstButtonResponse)
                return;
            if (self->m_display.hidden || self->m_quit.shutdownRequested || self->m_quit.updateInstallationPending
                || !self->m_session.sessionAvailable || !self->m_shortcuts.shortcutReady)
                return;
            // Set only on acceptance, so after Cancel the next request shows the reminder again.
            self->m_hideReminderAcknowledged = true;
            self->hide();
        });
        return;
    }
    hide();
}

void AppModel::dismissHideReminder()
{
    if (!m_hideReminder)
        return;
    // The handler is copied out and the field cleared before the call, so a completion triggered
    // by the dismissal finds no reminder and returns. The copy keeps the function alive while it
    // runs.
    const std::shared_ptr<std::function<void()>> dismiss = m_hideReminder->dismiss;
    m_hideReminder.reset();
    if (dismiss && *dismiss)
        (*dismiss)();
}

void AppModel::revealDiagnostics()
{
    if (!m_diagnostics)
        return;
    const QString file = m_diagnostics->path();
    if (QFileInfo::exists(file) && m_services.showInFileManager(file))
        return;
    // Reached when the log does not exist yet or the file manager could not show it; the folder is
    // opened instead.
    m_services.openUrl(QUrl::fromLocalFile(QFileInfo(file).absolutePath()));
}

bool AppModel::dictionaryImportLocked() const
{
    return accountActionsLocked() || !m_session.sessionAvailable || m_settings.settingsMutationActive
           || m_quit.updateInstallationPending || activePanel() || !m_syncEditors.isEmpty();
}

bool AppModel::beginDictionaryImport(bool fromClipboard)
{
    if (dictionaryImportLocked() || m_dictionaryImport->isOpen())
        return false;
    selectWorkspacePage(WorkspacePage::dictionary);
    m_dictionaryImport->changeOwner(m_services.account->session()
                                        ? std::optional<QUuid>(m_services.account->session()->user.id)
                                        : std::nullopt);
    m_dictionaryImport->cancel();
    m_dictionaryImport->open();
    if (fromClipboard) {
        // Review follows only when the paste left no error. The call still returns true after a
        // failed paste, since the import is open by then.
        m_dictionaryImport->paste(m_services.clipboardText ? m_services.clipboardText() : std::nullopt);
        if (!m_dictionaryImport->error())
            m_dictionaryImport->review(m_settings.settings.dictionary);
    }
    return true;
}

} // namespace quenmar
