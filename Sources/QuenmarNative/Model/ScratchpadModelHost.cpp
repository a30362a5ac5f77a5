/*
 * Lets the scratchpad's commands reach AppModel through the ScratchpadHost interface. Nothing is
 * cached here, so each answer reflects the model's state at the moment of the call.
 * rewriteOperation is the one method that assembles something: it picks an engine from the
 * settings and binds it to the account's requester or to the on-device refiner. The two AppModel
 * functions at the end run the other way and pass the model's commands on to m_scratchpad.
 */
#include "QuenmarNative/Model/ScratchpadModelHost.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Finishing/ScratchpadRewrite.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"

namespace quenmar {

bool ScratchpadModelHost::hidden() const { return m_model.display().hidden; }
bool ScratchpadModelHost::shutdownRequested() const { return m_model.quitState().shutdownRequested; }
bool ScratchpadModelHost::updateInstallationPending() const { return m_model.quitState().updateInstallationPending; }

// Needs more than an idle phase: an idle model whose window is hidden, or which shows a page other
// than these two, still gives false.
bool ScratchpadModelHost::mayListen() const
{
    const WorkspacePage page = m_model.display().workspacePage;
    return !m_model.display().hidden && !m_model.quitState().shutdownRequested
           && !m_model.quitState().updateInstallationPending && m_model.display().phase == QLatin1String("idle")
           && (page == WorkspacePage::scratchpad || page == WorkspacePage::transforms);
}

bool ScratchpadModelHost::canStartDictation() const { return m_model.canStartRecording(CaptureMode::dictation); }
const NativeSettings &ScratchpadModelHost::settings() const { return m_model.settings(); }

std::optional<CloudSpeechOptions> ScratchpadModelHost::cloudOptions(const NativeSettings &settings)
{
    return m_model.cloudOptions(settings, CaptureMode::dictation);
}

ScratchpadHost::Rewrite ScratchpadModelHost::rewriteOperation(const NativeSettings &settings)
{
    const ScratchpadRewrite::Engine engine = ScratchpadRewrite::engine(settings);
    // Stays empty for the on-device engine, so the account is asked for a requester only when the
    // cloud engine was chosen.
    ScratchpadRewrite::Send send;
    // The style goes with each chunk's cleanup, not with the requester.
    if (engine == ScratchpadRewrite::Engine::cloud)
        send = m_model.services().account->cloudAIRequester(CloudAIOperation::cleanup);
    // The vocabulary comes from the settings passed in, not from m_model.settings(), so the engine
    // choice and the evidence rest on the same settings.
    CleanupEvidence evidence(CloudLanguagePolicy::vocabulary(settings.dictionary, QString(), std::nullopt), std::nullopt);
    return engine == ScratchpadRewrite::Engine::cloud
               ? ScratchpadRewrite::cloud(std::move(send), settings.codingDictation, std::move(evidence))
               : ScratchpadRewrite::onDevice(m_model.services().refiner, settings.codingDictation, std::move(evidence));
}

void ScratchpadModelHost::setError(std::optional<QString> error) { m_model.setError(std::move(error)); }

// ---- The model's members that are the Notepad's --------------------------------------------------

void AppModel::toggleScratchpadDictation() { m_scratchpad->toggleDictation(); }
void AppModel::rewriteScratchpad() { m_scratchpad->rewriteDraft(); }

} // namespace quenmar
