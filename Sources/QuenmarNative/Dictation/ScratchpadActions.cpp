/*
 * Starts the two draft actions that depend on the host: dictating into the draft and rewriting it.
 * Each checks the host's state, prepares what may throw and turns a failure into a sentence, then
 * hands over to the dictation or to rewrite().
 */
#include "QuenmarNative/Dictation/ScratchpadController.h"

#include "QuenmarNative/Base/ErrorSentence.h"

#include <QPointer>

namespace quenmar {

namespace {

// Rethrows to recover the type, so exceptions not derived from std::exception also get a sentence.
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

} // namespace

void ScratchpadController::toggleDictation()
{
    EditorDictation &dictation = *m_dictation;
    if (dictation.state() != EditorDictation::State::idle) {
        dictation.finish(); // the words still arrive through deliver
        return;
    }
    if (!m_loaded || !m_host->canStartDictation() || m_host->hidden())
        return;
    // Dictating drops a pending suggestion and stops a running rewrite.
    cancelRewrite();
    std::optional<CloudSpeechOptions> cloud;
    try {
        cloud = m_host->cloudOptions(m_host->settings());
    } catch (...) {
        dictation.setError(sentenceOf(std::current_exception()));
        return;
    }
    // The callbacks may outlive this controller; the pointer then turns null, which refuses
    // listening and drops the text.
    const QPointer<ScratchpadController> self(this);
    auto allowed = [self] { return self && self->m_host->mayListen(); };
    auto deliver = [self](const QString &text) {
        if (self)
            self->appendDictation(text);
    };
    dictation.start(m_host->settings(), std::move(cloud), std::move(allowed), std::move(deliver));
}

void ScratchpadController::rewriteDraft()
{
    if (m_host->hidden() || m_host->shutdownRequested() || m_host->updateInstallationPending())
        return;
    const NativeSettings &current = m_host->settings();
    // Built before rewrite() is called, because that drops the current suggestion; a failure here
    // leaves it in place.
    Rewrite operation;
    try {
        operation = m_host->rewriteOperation(current);
    } catch (...) {
        m_host->setError(sentenceOf(std::current_exception()));
        return;
    }
    rewrite(current.defaultWritingStyle, std::move(operation));
}

} // namespace quenmar
