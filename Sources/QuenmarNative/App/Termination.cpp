/*
 * Runs a quit as one sequence that can still be refused. Signals and a session logout call quit();
 * applicationShouldTerminate quiets the delegate and starts runTermination, which asks the
 * updater, shuts the model down, asks the updater again and then gives its answer through
 * terminationReply. A refusal at any of these steps goes through rollBackTermination, which puts
 * back what was paused. m_quitting keeps a second sequence from starting meanwhile.
 */
#include "QuenmarNative/App/ApplicationDelegate.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Model/MeetingDetectionController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Quit/QuitSignals.h"
#include "QuenmarNative/Updates/AppUpdater.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>

namespace quenmar {

void ApplicationDelegate::defaultTerminationReply(bool quit)
{
    // The sequence has saved everything: a window that only hides on close (the meeting notebook)
    // must not turn the quit down, as QCoreApplication::quit() lets it.
    if (quit)
        QCoreApplication::exit(0);
}

void ApplicationDelegate::listenForQuitRequests()
{
    // A second call would connect commitDataRequest again, and one logout would then call quit()
    // twice.
    if (m_quitSignals)
        return;
    m_quitSignals = std::make_unique<QuitSignals>();
    connect(m_quitSignals.get(), &QuitSignals::requested, this, [this](int) { quit(); });
    // Logging out asks every client to save; Quenmar saves by quitting through the same sequence,
    // which ends the process itself once nothing would be lost.
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) { quit(); });
}

ApplicationDelegate::TerminateReply ApplicationDelegate::applicationShouldTerminate()
{
    // Without a model there is nothing to shut down, so the quit need not wait.
    if (!m_model)
        return TerminateReply::now;
    if (m_quitting)
        return TerminateReply::later; // the running sequence answers for both
    m_quitting = true;
    if (meetingDetection)
        meetingDetection(false);
    else if (m_meetingDetection)
        m_meetingDetection->stop();
    m_model->dismissHideReminder();
    if (m_model->onRecordingPresentation)
        m_model->onRecordingPresentation(std::nullopt);
    // Dropping the task object does not stop the coroutine; it goes on and answers later through
    // terminationReply.
    [[maybe_unused]] QCoro::Task<> running = runTermination();
    return TerminateReply::later;
}

QCoro::Task<> ApplicationDelegate::runTermination()
{
    // The delegate may be destroyed during either wait, so self is checked after each one before
    // any member, or refuse, is used.
    QPointer<ApplicationDelegate> self(this);
    // This copy keeps the model, and with it the updates reference, usable across the waits.
    const std::shared_ptr<AppModel> model = m_model;
    AppUpdater &updates = model->updates();
    const auto refuse = [&] {
        rollBackTermination();
        terminationReply(false);
    };

    bool mayGoOn = false;
    try {
        auto preparing = updates.prepareForTermination();
        mayGoOn = co_await preparing;
    } catch (...) {
        // The failure is only logged; mayGoOn stays false, so the quit is refused.
        logEscapedFailure("preparing the updater for a quit");
    }
    if (!self)
        co_return;
    model->setUpdateTerminationInProgress(model->quitState().updateInstallationPending);
    if (!mayGoOn) {
        model->setUpdateTerminationInProgress(false);
        model->setUpdateInstallationAborted(false);
        refuse();
        co_return;
    }

    bool shutDown = false;
    try {
        auto stopping = model->shutdown();
        shutDown = co_await stopping;
    } catch (...) {
        logEscapedFailure("shutting the model down");
    }
    if (!self)
        co_return;
    model->setUpdateTerminationInProgress(false);
    // A shutdown that succeeded is still refused if the update installation was aborted meanwhile.
    if (!shutDown || model->updateInstallationAborted()) {
        model->setUpdateInstallationAborted(false);
        refuse();
        co_return;
    }

    const bool admitted = updates.admitTermination();
    model->setUpdateInstallationAborted(false);
    if (!admitted) {
        refuse();
        co_return;
    }
    // Hotkeys go last, when nothing can refuse the quit any more, so the rollback has none to
    // register again.
    if (m_hotkeys)
        m_hotkeys->unregister();
    terminationReply(true);
}

void ApplicationDelegate::rollBackTermination()
{
    m_model->updates().terminationCancelled();
    // Lets the next quit request start a fresh sequence instead of being told to wait for this
    // one.
    m_quitting = false;
    if (m_model->onRecordingPresentation)
        m_model->onRecordingPresentation(m_model->recordingPresentation());
    if (meetingDetection)
        meetingDetection(true);
    else if (m_meetingDetection)
        m_meetingDetection->start();
    m_model->alerts().start();
    m_model->inbox().start();
}

} // namespace quenmar
