#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

namespace {

const QString meetingRunning = QStringLiteral("Finish the meeting before starting dictation.");

bool busy(const EditorDictation &dictation)
{
    return dictation.state() != EditorDictation::State::idle;
}

QString describe(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

bool AppModel::finishBusyEditorDictation()
{
    // A key meant for the session first ends an editor dictation that is using the microphone.
    if (EditorDictation &voice = m_voiceControls->dictation(); busy(voice)) {
        voice.finish();
        return true;
    }
    if (EditorDictation &notepad = m_scratchpad->dictation(); busy(notepad)) {
        notepad.finish();
        return true;
    }
    return false;
}

void AppModel::modifierPressed()
{
    if (!m_session.sessionAvailable || finishBusyEditorDictation())
        return;
    const QString &phase = m_display.phase;
    if (phase == QLatin1String("preparing") && m_dictationSession.liveDictationID
        && m_dictationSession.liveDictationID == m_session.sessionID)
        return cancel();
    if (phase == QLatin1String("listening")) {
        m_dictationSession.modifierFinishesExisting = m_session.activeMode == CaptureMode::dictation;
        if (m_session.activeMode == CaptureMode::dictation) {
            m_dictationSession.modifierSession = m_session.sessionID;
            return;
        }
    } else {
        m_dictationSession.modifierFinishesExisting = false;
    }
    if (phase != QLatin1String("idle")) {
        if (m_session.activeMode == CaptureMode::meeting)
            setStatus(meetingRunning);
        return;
    }
    m_live.startTrigger = DiagnosticsTrigger::modifierHold;
    toggleDictation();
    m_live.startTrigger = DiagnosticsTrigger::buttonOrMenu;
    const bool committed = m_session.sessionID && m_dictationSession.liveDictationID == m_session.sessionID;
    m_dictationSession.modifierSession = committed ? m_session.sessionID : std::nullopt;
}

void AppModel::modifierReleased(bool isTap)
{
    DictationSessionState &s = m_dictationSession;
    if (!s.modifierSession)
        return;
    if (s.modifierSession != m_session.sessionID) {
        s.modifierSession.reset();
        return;
    }
    const QUuid session = *s.modifierSession;
    s.modifierSession.reset();
    if (m_session.activeSettings.saveHistory && m_diagnostics)
        m_diagnostics->release(session, isTap);

    bool handsFree = false;
    switch (m_settings.settings.dictationShortcutMode) {
    case ShortcutMode::automatic:
        handsFree = isTap;
        break;
    case ShortcutMode::toggle:
        handsFree = true;
        break;
    case ShortcutMode::hold:
        break;
    }
    if (s.modifierFinishesExisting)
        handsFree = false;
    const QString &phase = m_display.phase;
    const bool running = phase == QLatin1String("preparing") || phase == QLatin1String("listening");
    if (handsFree && running) {
        s.handsFreeSession = session;
        if (sessionServices.playHandsFreeCue)
            sessionServices.playHandsFreeCue();
        refreshRecordingPresentation();
        return;
    }
    if (phase == QLatin1String("preparing"))
        m_live.finishWhenReady = true;
    else if (phase == QLatin1String("listening"))
        finish();
}

void AppModel::modifierCancelled()
{
    DictationSessionState &s = m_dictationSession;
    if (!s.modifierSession)
        return;
    // The press has ended either way; only one that refers to the current session acts.
    const bool current = s.modifierSession == m_session.sessionID;
    s.modifierSession.reset();
    if (current && !s.modifierFinishesExisting)
        cancel();
}

void AppModel::handsFreeEscape()
{
    DictationSessionState &s = m_dictationSession;
    if (!s.handsFreeSession || s.handsFreeSession != m_session.sessionID)
        return;
    s.handsFreeSession.reset();
    cancel();
}

void AppModel::toggleDictation()
{
    endRewriteForRecording();
    if (finishBusyEditorDictation())
        return;
    const QString &phase = m_display.phase;
    if (m_session.activeMode == CaptureMode::meeting && phase != QLatin1String("idle"))
        return setStatus(meetingRunning);
    if (phase == QLatin1String("listening"))
        return finish();
    if (phase == QLatin1String("preparing")) {
        if (m_dictationSession.liveDictationID && m_dictationSession.liveDictationID == m_session.sessionID)
            cancel();
        return;
    }
    if (phase == QLatin1String("idle"))
        startRecording(CaptureMode::dictation, std::nullopt);
}

void AppModel::toggle()
{
    if (finishBusyEditorDictation())
        return;
    if (m_display.phase == QLatin1String("listening"))
        return finish();
    startRecording(m_display.mode, std::nullopt);
}

void AppModel::startMeetingFromPill()
{
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_session.sessionAvailable || !canStartRecording(CaptureMode::meeting))
        return;
    selectWorkspacePage(WorkspacePage::meeting);
    m_live.meetingStartedFromPill = true;
    startRecording(CaptureMode::meeting, std::nullopt);
    m_live.meetingStartedFromPill = false;
}

void AppModel::rewriteSelectionShortcut()
{
    const NativeSettings &settings = m_settings.settings;
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_session.sessionAvailable || settings.rewriteShortcut == RewriteShortcut::off)
        return;
    std::optional<CloudSpeechOptions> cloud;
    std::optional<QString> refusal;
    if (m_rewrite->phase() == RewriteController::Phase::idle) {
        if (m_display.phase != QLatin1String("idle") || m_voiceControls->busy() || busy(*m_thoughtsDictation)
            || busy(m_scratchpad->dictation()) || m_meetingWork.activeMeetingWork) {
            refusal = QStringLiteral("Finish the current recording first, then try rewrite again.");
        } else if (settings.speechProvider == SpeechProvider::openAI) {
            try {
                cloud = cloudOptions(settings, CaptureMode::dictation);
            } catch (const std::exception &error) {
                refusal = describe(error);
            }
        } else {
            refusal = QStringLiteral(
                "Voice rewrite works with online speech and a Quenmar account, because the selected text is sent "
                "to be rewritten. Turn on online speech in Settings, then try again. Nothing was read from your app.");
        }
    }
    if (sessionServices.toggleRewrite)
        sessionServices.toggleRewrite(settings, std::move(cloud), std::move(refusal));
}

void AppModel::interruptDictation(bool available)
{
    m_session.sessionAvailable = available;
    refreshRecordingPresentation();
    if (available)
        return;
    m_dictionaryImport->cancel();
    m_voiceControls->invalidate();
    m_thoughtsDictation->finish();
    m_scratchpad->dictation().finish();
    m_scratchpad->cancelRewrite();
    dismissHideReminder();
    desktop().invalidateTarget();
    m_live.deliveryInterrupted = true;
    if (m_session.activeMode == CaptureMode::dictation && !m_dictationSession.importing
        && m_display.phase != QLatin1String("idle"))
        cancel();
}

RewriteShortcut AppModel::rewriteShortcut() const
{
    return m_bubble.localSettingsLoaded ? m_settings.settings.rewriteShortcut : RewriteShortcut::off;
}

} // namespace quenmar
