/*
 * Turns outside dictation commands into calls on the model, by filling a
 * DictationCommands::Session with closures. Each closure that touches the model holds a QPointer
 * and tests it first, since the closures can outlast the model. A command's refusal is worked out
 * from the model's state at the time it is asked, and the first reason that applies is the one
 * told.
 */
#include "QuenmarNative/Model/DictationCommandSession.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarNative/Dictation/DictationSession.h"
#include "QuenmarNative/Model/AppModel.h"

#include <chrono>
#include <utility>

namespace quenmar {

namespace {

using Command = DictationCommands::Command;

// Why `command` cannot start or toggle a dictation now; none when it can.
std::optional<QString> refusal(const AppModel &model, Command command)
{
    if (model.quitState().shutdownRequested)
        return QStringLiteral("Quenmar is quitting.");
    const SessionDisplayState &display = model.display();
    const bool idle = display.phase == QLatin1String("idle");
    // Nothing is recorded behind a locked screen or for whoever is in front of it now.
    if (!model.session().sessionAvailable)
        return DictationSession::pausedSentence(model.session().pause);
    // activeMode counts only while a session is under way, so an idle model is never refused here
    // because of a meeting.
    if (!idle && model.session().activeMode == CaptureMode::meeting)
        return DictationSession::meetingRefusal(display.phase, model.dictationSession().importing,
                                                model.liveSession().cancellationInProgress);
    // Only a start is tested here. A toggle while idle passes even when no recording can start,
    // and a start during "listening" passes too.
    if (command == Command::start && idle && !model.canStartRecording(CaptureMode::dictation))
        return QStringLiteral("Quenmar cannot start a dictation now: ") + display.status;
    // As the held key's press is told in the window, a binding's start is told in its answer.
    if (command == Command::start && display.phase == QLatin1String("processing"))
        return DictationSession::stillFinishingSentence();
    return std::nullopt;
}

} // namespace

DictationCommands::Session dictationCommandSession(QPointer<AppModel> model, std::function<void()> toggle,
                                                   std::function<bool()> quitting)
{
    DictationCommands::Session session;
    session.press = [model] {
        if (model)
            model->modifierPressed();
    };
    session.release = [model](bool isTap) {
        if (model)
            model->modifierReleased(isTap);
    };
    session.pressCancelled = [model] {
        if (model)
            model->modifierCancelled();
    };
    session.toggle = std::move(toggle);
    // A dictation that has reached "processing" is left to run on, as is a meeting in whatever
    // phase.
    session.cancel = [model] {
        if (!model || model->display().mode != CaptureMode::dictation)
            return;
        const QString &phase = model->display().phase;
        if (phase == QLatin1String("preparing") || phase == QLatin1String("listening"))
            model->cancel();
    };
    // `quitting` must hold a callable, because calling an empty std::function throws.
    session.refusal = [model, quitting = std::move(quitting)](Command command) -> std::optional<QString> {
        if (!model || quitting())
            return QStringLiteral("Quenmar is quitting.");
        return refusal(*model, command);
    };
    session.now = [] { return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count(); };
    // interruptDictation raises this count, so two differing readings tell that the session was
    // paused in between, even if it is available again.
    session.pauses = [model] { return model ? model->session().pauses : quint64(0); };
    return session;
}

} // namespace quenmar
