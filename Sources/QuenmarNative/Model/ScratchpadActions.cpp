/*
 * Connects the Notepad's dictation and rewrite commands to the model's settings, account and
 * controllers. Both commands check the model's state, gather whatever can throw, and hand over to
 * the controller only when that has worked. The two exclude each other in one direction here:
 * starting dictation cancels a rewrite first. Results of dictation come back later through a
 * callback that tolerates a destroyed model.
 */
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Finishing/ScratchpadRewrite.h"
#include "QuenmarNative/Base/ErrorSentence.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"

#include <QPointer>

namespace quenmar {

namespace {

// Needs a non-null pointer, since rethrowing an empty one is undefined. Exceptions not derived
// from std::exception get the general sentence.
QString sentenceOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorSentence(error);
    } catch (...) {
        return QStringLiteral("An unknown error occurred.");
    }
}

// The Notepad hears dictation only while one of its two pages shows and nothing else is under way.
bool notepadMayListen(const AppModel &model)
{
    const WorkspacePage page = model.display().workspacePage;
    return !model.display().hidden && !model.quitState().shutdownRequested
           && !model.quitState().updateInstallationPending && model.display().phase == QLatin1String("idle")
           && (page == WorkspacePage::scratchpad || page == WorkspacePage::transforms);
}

} // namespace

void AppModel::toggleScratchpadDictation()
{
    EditorDictation &dictation = m_scratchpad->dictation();
    // The same command stops and starts: in any state but idle it only finishes the current
    // dictation and never begins another.
    if (dictation.state() != EditorDictation::State::idle) {
        dictation.finish(); // the words still arrive through deliver
        return;
    }
    if (!m_scratchpad->loaded() || !canStartRecording(CaptureMode::dictation) || m_display.hidden)
        return;
    // Dictating drops a pending suggestion and stops a running rewrite.
    m_scratchpad->cancelRewrite();
    std::optional<CloudSpeechOptions> cloud;
    try {
        cloud = cloudOptions(settings(), CaptureMode::dictation);
    } catch (...) {
        dictation.setError(sentenceOf(std::current_exception()));
        return;
    }
    const QPointer<AppModel> self(this);
    // Evaluated against the model's state at the moment of the call, so leaving the Notepad pages
    // turns the answer to false. A destroyed model also gives false.
    auto allowed = [self] { return self && notepadMayListen(*self); };
    auto deliver = [self](const QString &text) {
        if (self)
            self->m_scratchpad->appendDictation(text);
    };
    dictation.start(settings(), std::move(cloud), std::move(allowed), std::move(deliver));
}

void AppModel::rewriteScratchpad()
{
    if (m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending)
        return;
    const NativeSettings &current = settings();
    const ScratchpadRewrite::Engine engine = ScratchpadRewrite::engine(current);
    ScratchpadRewrite::Send send;
    // Optional because it is built inside the try block and used after it; the catch returns, so
    // it holds a value when dereferenced below.
    std::optional<CleanupEvidence> evidence;
    try {
        // The style goes with each chunk's cleanup, not with the requester.
        if (engine == ScratchpadRewrite::Engine::cloud)
            send = m_services.account->cloudAIRequester(CloudAIOperation::cleanup);
        evidence = CleanupEvidence(CloudLanguagePolicy::vocabulary(current.dictionary, QString(), std::nullopt),
                                   std::nullopt);
    } catch (...) {
        setError(sentenceOf(std::current_exception()));
        return;
    }
    // send stays empty for the on-device engine, which is given the local refiner instead. Both
    // engines get the same vocabulary evidence and coding setting.
    ScratchpadController::Rewrite operation =
        engine == ScratchpadRewrite::Engine::cloud
            ? ScratchpadRewrite::cloud(std::move(send), current.codingDictation, *evidence)
            : ScratchpadRewrite::onDevice(m_services.refiner, current.codingDictation, *evidence);
    m_scratchpad->rewrite(current.defaultWritingStyle, std::move(operation));
}

} // namespace quenmar
