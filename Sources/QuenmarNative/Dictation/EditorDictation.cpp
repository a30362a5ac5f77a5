/*
 * Runs one short dictation for an editor, from opening the microphone to handing over the text.
 * The start creates a token and a task that opens the capture; speech events then build the
 * preview, and finishing stops the capture and delivers that preview once. Each run's events and
 * steps carry its token, so late ones from an earlier run are dropped. State goes from idle
 * through preparing and listening to finishing and back to idle, though a finish during preparing
 * skips listening.
 */
#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>

#include <algorithm>

#include <cmath>

namespace quenmar {

namespace {

// The program's own errors carry a localized sentence; other exceptions only have what(), read
// here as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

EditorDictation::EditorDictation(CaptureDriver *capture, QObject *parent) : QObject(parent), m_capture(capture) {}

EditorDictation::~EditorDictation() = default;

void EditorDictation::setState(State state)
{
    m_state = state;
    // Called before the signal, when the new state can already be read.
    if (onStateChange)
        onStateChange();
    Q_EMIT changed();
}

void EditorDictation::setLevel(double level)
{
    m_level = level;
    if (onStateChange)
        onStateChange();
    Q_EMIT changed();
}

// Only the signal is sent: onStateChange hears of state and level, not of preview or error.
void EditorDictation::setPreview(QString preview)
{
    m_preview = std::move(preview);
    Q_EMIT changed();
}

void EditorDictation::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    Q_EMIT changed();
}

// Returns without a word if a dictation is under way, there is no capture, or the allowed check is
// missing or says no. In those cases deliver is not called.
void EditorDictation::start(const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud,
                            std::function<bool()> allowed, std::function<void(const QString &)> deliver)
{
    if (m_state != State::idle || !m_capture || !allowed || !allowed())
        return;
    const QUuid token = QUuid::createUuid();
    m_id = token;
    setState(State::preparing);
    setLevel(0);
    // Cleared directly rather than through the setters, so that a single changed() covers them
    // all.
    m_error.reset();
    m_preview.clear();
    m_interim.clear();
    m_turns.clear();
    m_finishRequested = false;
    m_deliver = std::move(deliver);
    Q_EMIT changed();
    m_operation.release();
    m_operation = TaskHandle([this, locale = settings.localeIdentifier, cloud = std::move(cloud),
                              allowed = std::move(allowed), token](std::stop_token stop) -> QCoro::Task<> {
        auto running = run(locale, cloud, allowed, token, stop);
        co_await running;
    });
}

// Takes its arguments by value, which keeps them alive in the coroutine's frame across the awaits.
QCoro::Task<> EditorDictation::run(QString locale, std::optional<CloudSpeechOptions> cloud,
                                   std::function<bool()> allowed, QUuid token, std::stop_token stop)
{
    // This object may be destroyed during an await, so self is tested before any member is used
    // again.
    QPointer<EditorDictation> self(this);
    // A permission dialog is never raised for a dictation that is no longer wanted.
    AllowPrompt allowPrompt = [self, allowed, token] {
        return self && allowed() && self->current(token) && !self->m_finishRequested;
    };
    EventRelay::Callback onEvent = [self, token](const SpeechEvent &event) {
        if (self)
            self->receive(event, token);
    };
    std::optional<QString> startFailure;
    try {
        auto starting = m_capture->start(CaptureMode::dictation, locale, false, std::move(allowPrompt), cloud, {},
                                         std::move(onEvent), stop);
        co_await starting;
    } catch (const std::exception &error) {
        // A cancellation not asked for by this instance still ends the dictation.
        startFailure = describe(error);
    }
    if (!self || stop.stop_requested())
        co_return;
    if (startFailure) {
        auto failing = failed(*startFailure, token);
        co_await failing;
        co_return;
    }
    if (!current(token))
        co_return;
    // A finish during preparing only left its request, and this is where it is carried out.
    // Permission lost in the meantime ends the dictation the same way, with any words already
    // heard still delivered.
    if (m_finishRequested || !allowed()) {
        auto stopping = stopAndComplete(token, stop);
        co_await stopping;
        co_return;
    }
    setState(State::listening);
}

QCoro::Task<> EditorDictation::stopAndComplete(QUuid token, std::stop_token stop)
{
    QPointer<EditorDictation> self(this);
    std::optional<QString> stopFailure;
    try {
        // The recogniser's last results arrive through receive before the stop returns.
        auto stopping = m_capture->stop(stop);
        co_await stopping;
    } catch (const std::exception &error) {
        stopFailure = describe(error);
    }
    if (!self || stop.stop_requested())
        co_return;
    if (stopFailure) {
        auto failing = failed(*stopFailure, token);
        co_await failing;
        co_return;
    }
    complete(token);
}

// Safe to repeat: without a run, or once finishing, it changes nothing.
void EditorDictation::finish()
{
    if (!m_id || m_state == State::finishing)
        return;
    m_finishRequested = true;
    // Read before setState overwrites it, because the next step depends on whether the capture was
    // still starting.
    const State previous = m_state;
    setState(State::finishing);
    // While preparing, the start stops the capture as soon as its start returns.
    if (previous == State::preparing)
        return;
    const QUuid token = *m_id;
    m_operation.release();
    m_operation = TaskHandle([this, token](std::stop_token stop) -> QCoro::Task<> {
        auto stopping = stopAndComplete(token, stop);
        co_await stopping;
    });
}

void EditorDictation::cancel()
{
    if (m_state == State::idle)
        return;
    // Dropped before finish, so the words go nowhere even if the dictation was already finishing
    // and finish returns at once. The error set next also keeps complete from reporting that
    // nothing was heard.
    m_deliver = nullptr;
    setError(cancelledSentence);
    finish();
}

void EditorDictation::receive(const SpeechEvent &event, QUuid token)
{
    if (!current(token))
        return;
    if (const auto *level = std::get_if<SpeechLevel>(&event)) {
        // A value that is not a number would pass through the clamp unchanged, so it is refused
        // first; 1.7 becomes 1.0.
        if (level->channel == AudioChannel::system || !std::isfinite(level->value))
            return;
        setLevel(std::clamp(level->value, 0.0, 1.0));
    } else if (const auto *failure = std::get_if<SpeechFailure>(&event)) {
        // The error is set before finishing so that complete keeps it. Words heard so far are
        // still delivered.
        setError(failure->message);
        finish();
    } else if (const auto *transcript = std::get_if<SpeechTranscript>(&event)) {
        // The start serves as a key below, so it has to be a real, non-negative number.
        if (transcript->channel != AudioChannel::microphone || !std::isfinite(transcript->start)
            || !std::isfinite(transcript->duration) || transcript->start < 0 || transcript->duration < 0)
            return;
        QString text = Text::trimmed(transcript->text);
        if (transcript->isFinal) {
            // A second final result with the same start replaces the first, and an empty one
            // blanks that turn. The interim text was its draft and goes, or the words would show
            // twice.
            m_turns[transcript->start] = std::move(text);
            m_interim.clear();
        } else {
            m_interim = std::move(text);
        }
        // Rebuilt in full on each result: a final "Hello" at 0 and an interim "there" give "Hello
        // there".
        QStringList parts;
        for (const auto &[start, turn] : m_turns)
            if (!turn.isEmpty())
                parts.append(turn);
        if (!m_interim.isEmpty())
            parts.append(m_interim);
        setPreview(parts.join(u' '));
    }
}

// Drops the capture but still goes through complete, so the state returns to idle and the preview
// gathered before the failure reaches the handler.
QCoro::Task<> EditorDictation::failed(QString message, QUuid token)
{
    if (!current(token))
        co_return;
    QPointer<EditorDictation> self(this);
    setError(message);
    auto cancelling = m_capture->cancel();
    co_await cancelling;
    if (self)
        complete(token);
}

void EditorDictation::complete(QUuid token)
{
    if (!current(token))
        return;
    // Text and handler are taken into locals first, since the handler may call start, which clears
    // the preview and sets a new handler.
    const QString text = m_preview;
    const std::function<void(const QString &)> handler = std::move(m_deliver);
    // Cleared before the state change is announced, so listeners find no run left.
    m_id.reset();
    // A moved-from function has no specified content, so it is emptied explicitly.
    m_deliver = nullptr;
    setState(State::idle);
    // This very task may be the one held: let it run to its end.
    m_operation.release();
    // After the state is back to idle, so that the handler may start a new dictation.
    if (!text.isEmpty()) {
        if (handler)
            handler(text);
    } else if (!m_error) {
        // An earlier failure or cancellation explains the empty result better and is left in
        // place.
        setError(noSpeechSentence);
    }
}

} // namespace quenmar
