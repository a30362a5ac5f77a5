/*
 * Handles what starts or stops voice work from outside the session: the pill, the rewrite shortcut
 * and command, and the session becoming unavailable. Each entry tests the quit, hidden and
 * availability state that concerns it before acting. Both rewrite entries meet in beginRewrite,
 * which gathers either cloud options or a refusal and hands them to a service hook.
 * interruptDictation keeps the availability record that the other entries read.
 */
#include "QuenmarNative/Controls/RewriteController.h"
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Settings/DictionaryImportDraft.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

namespace {

bool busy(const EditorDictation &dictation)
{
    return dictation.state() != EditorDictation::State::idle;
}

QString describe(const std::exception &error)
{
    // The program's own errors carry a localized sentence. Others fall back to what(), which is
    // read as UTF-8.
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

// Ends at most one dictation per call. If both are busy, the voice controls' one finishes and the
// notepad's goes on until the next call.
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

void AppModel::startMeetingFromPill()
{
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending
        || !m_session.sessionAvailable || !canStartRecording(CaptureMode::meeting))
        return;
    selectWorkspacePage(WorkspacePage::meeting);
    // Set before the start and cleared right after it, so only code running within the
    // startRecording call sees it as true.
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
    beginRewrite();
}

// An empty result means the request was passed to beginRewrite, not that a rewrite has begun.
std::optional<QString> AppModel::rewriteSelectionCommand()
{
    if (m_quit.shutdownRequested || m_quit.updateInstallationPending)
        return QStringLiteral("Quenmar is quitting.");
    if (!m_session.sessionAvailable)
        return DictationSession::pausedSentence(m_session.pause);
    if (m_display.hidden)
        return QStringLiteral("Quenmar is hidden. Bring it back with quenmar --hide, then try voice rewrite again.");
    // What else keeps it from starting, the rewrite panel says, as it does for the key.
    beginRewrite();
    return std::nullopt;
}

void AppModel::beginRewrite()
{
    const NativeSettings &settings = m_settings.settings;
    std::optional<CloudSpeechOptions> cloud;
    std::optional<QString> refusal;
    // With a rewrite already under way, both values stay empty and the hook is still called, so
    // the same key can act on the running rewrite.
    if (m_rewrite->phase() == RewriteController::Phase::idle) {
        if (m_display.phase != QLatin1String("idle") || m_voiceControls->busy() || busy(*m_thoughtsDictation)
            || busy(m_scratchpad->dictation()) || m_meetingWork.activeMeetingWork) {
            refusal = QStringLiteral("Finish the current recording first, then try rewrite again.");
        } else if (settings.speechProvider == SpeechProvider::openAI) {
            // A failure becomes the refusal and leaves `cloud` empty, so an idle rewrite gets
            // exactly one of the two.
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

void AppModel::interruptDictation(bool available, SessionPause why)
{
    // Must run before the flag is overwritten, as it counts only the change from available to
    // unavailable. Starting available, the calls false, false, true, false add 2.
    if (!available && m_session.sessionAvailable)
        ++m_session.pauses;
    const bool changedNow = m_session.sessionAvailable != available;
    m_session.sessionAvailable = available;
    // An unavailable session always gets a reason: if none was given, a locked screen is assumed,
    // so pausedSentence has something to tell.
    m_session.pause = available ? SessionPause::none : why == SessionPause::none ? SessionPause::screenLocked : why;
    refreshRecordingPresentation();
    if (changedNow) // the key's hint and Settings say why, and say it no more after
        Q_EMIT changed();
    if (available) {
        m_dictation->sessionAvailableAgain();
        return;
    }
    // From here on the steps run on every unavailable call, even a repeated one. Editor dictations
    // are finished, while the rewrite and the import are cancelled.
    m_dictionaryImport->cancel();
    m_voiceControls->invalidate();
    m_thoughtsDictation->finish();
    m_scratchpad->dictation().finish();
    m_scratchpad->cancelRewrite();
    dismissHideReminder();
    desktop().interruptDelivery();
    m_live.deliveryInterrupted = true;
    // A meeting or an import is not cancelled by the pause, and an idle session has nothing to
    // cancel.
    if (m_session.activeMode == CaptureMode::dictation && !m_dictationSession.importing
        && m_display.phase != QLatin1String("idle"))
        cancel();
}

RewriteShortcut AppModel::rewriteShortcut() const
{
    // Until the local settings are loaded the shortcut reads as off, so a default value is not
    // taken for the user's choice.
    return m_bubble.localSettingsLoaded ? m_settings.settings.rewriteShortcut : RewriteShortcut::off;
}

} // namespace quenmar
