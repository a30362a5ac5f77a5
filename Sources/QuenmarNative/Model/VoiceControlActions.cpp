// The application model's side of the Voice controls page: when a command may be recorded,
// confirmed or browsed for, so that nothing opens while the model is doing anything else.
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"

#include "QuenmarCore/Support/Errors.h"

#include <QPointer>

namespace quenmar {

namespace {

QString describe(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

bool idle(const EditorDictation &dictation)
{
    return dictation.state() == EditorDictation::State::idle;
}

} // namespace

bool AppModel::canStartVoiceControl() const
{
    return m_display.workspacePage == WorkspacePage::voiceControls && !m_display.hidden && m_session.sessionAvailable
           && !m_meetingWork.activeMeetingWork && canStartRecording(CaptureMode::dictation);
}

bool AppModel::canConfirmVoiceControl() const
{
    return m_display.workspacePage == WorkspacePage::voiceControls && !m_display.hidden && !m_quit.shutdownRequested
           && !m_quit.updateInstallationPending && m_session.sessionAvailable
           && m_display.phase == QLatin1String("idle") && !m_meetingWork.activeRecoverableMeeting
           && !m_voiceControls->busy() && idle(m_scratchpad->dictation()) && !hasPendingNotebookEdits()
           && !activePanel();
}

void AppModel::toggleVoiceControl()
{
    EditorDictation &dictation = m_voiceControls->dictation();
    if (!idle(dictation)) {
        dictation.finish(); // the same control starts and stops
        return;
    }
    if (!canStartVoiceControl())
        return;
    const NativeSettings settings = m_settings.settings;
    std::optional<CloudSpeechOptions> cloud;
    try {
        cloud = cloudOptions(settings, CaptureMode::dictation);
    } catch (const std::exception &error) {
        dictation.setError(describe(error));
        return;
    }
    const QPointer<AppModel> self(this);
    m_voiceControls->start(settings, std::move(cloud), [self] {
        return self && !self->m_display.hidden && !self->m_quit.shutdownRequested
               && !self->m_quit.updateInstallationPending && self->m_session.sessionAvailable
               && self->m_display.phase == QLatin1String("idle")
               && self->m_display.workspacePage == WorkspacePage::voiceControls;
    });
}

QCoro::Task<> AppModel::confirmVoiceControl()
{
    const QPointer<AppModel> self(this);
    auto confirming = m_voiceControls->confirm([self] { return self && self->canConfirmVoiceControl(); });
    co_await confirming;
}

QCoro::Task<> AppModel::chooseVoiceApplication()
{
    if (!canConfirmVoiceControl() || !m_services.dialogs)
        co_return;
    const QPointer<AppModel> self(this);
    const std::shared_ptr<DialogService> dialogs = m_services.dialogs;
    // The panel is the model's active panel while it is shown: no command is confirmed meanwhile.
    auto choosing = dialogs->openFileIn(QStringLiteral("Choose an app"),
                                        {QStringLiteral("Applications (*.desktop)")},
                                        QStringLiteral("/usr/share/applications"));
    const std::optional<QString> chosen = co_await choosing;
    if (!self || !chosen)
        co_return;
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending || !m_session.sessionAvailable
        || m_display.workspacePage != WorkspacePage::voiceControls)
        co_return;
    // An entry the system would not launch for its ID is dropped without a word.
    if (const auto application = SystemVoiceApplications::application(QUrl::fromLocalFile(*chosen)))
        m_voiceControls->choose(*application);
}

} // namespace quenmar
