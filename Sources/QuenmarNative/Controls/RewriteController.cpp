/*
 * Carries one voice rewrite through its phases: a shortcut press captures the selection and starts
 * dictation, the spoken instruction goes out with the selected text as JSON, and the checked reply
 * waits for review until replace, copy or cancel acts on it. Steps that wait remember the
 * generation they began under. cancel draws a new generation, so a late answer finds a mismatch
 * and does nothing. Observers are told through changed and read the state back from the accessors.
 */
#include "QuenmarNative/Controls/RewriteController.h"

#include "QuenmarDesktop/RewriteDesktopDriving.h"

#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>
#include <QTimer>

namespace quenmar {

namespace {

using State = EditorDictation::State;
using Kind = Json::Value::Kind;

[[noreturn]] void unreadable()
{
    throw NativeIssue(RewriteController::unreadableSentence);
}

// Lets the reply reader state its expectations as plain conditions that share one user-facing
// sentence.
void require(bool condition)
{
    if (!condition)
        unreadable();
}

// An optional string member: absent or null reads as none, any other type is malformed.
std::optional<QString> optionalString(const Json::Value &object, QLatin1StringView key)
{
    const std::optional<Json::Value> value = object.member(key);
    if (!value || value->isNull())
        return std::nullopt;
    require(value->kind() == Kind::string);
    return value->toString();
}

QString outcomeSentence(RewriteOutcome outcome)
{
    switch (outcome) {
    case RewriteOutcome::wholeDocument:
        return QStringLiteral("This would replace the whole field, so Quenmar did not. Copy the new text and paste it yourself.");
    case RewriteOutcome::targetChanged:
        return QStringLiteral(
            "The text field or your selection changed, so Quenmar did not replace anything. Copy the new text instead.");
    case RewriteOutcome::multiline:
        return QStringLiteral(
            "The new text has more lines than your selection, so Quenmar did not paste it. Copy it and paste it yourself.");
    // replace() handles replaced before it asks for a sentence, so of these two only failed
    // reaches the general one below.
    case RewriteOutcome::failed:
    case RewriteOutcome::replaced:
        break;
    }
    return QStringLiteral("Quenmar could not paste into this app. Copy the new text instead.");
}

} // namespace

// The desktop may be null, and the public steps check it before use; the clock is used unchecked.
// Neither is deleted here, so both must outlive the controller.
RewriteController::RewriteController(CaptureDriver *capture, RewriteDesktopDriving *desktop, const Clock *clock,
                                     QObject *parent)
    : QObject(parent), m_dictation(capture), m_desktop(desktop), m_clock(clock)
{
    // The panel redraws while the instruction is dictated.
    connect(&m_dictation, &EditorDictation::changed, this, &RewriteController::dictationChanged);
}

RewriteController::~RewriteController() = default;

// Moves the phase alone: generation, texts, dictation and the desktop's capture stay as they are.
void RewriteController::setPhase(Phase phase)
{
    m_phase = phase;
    Q_EMIT changed();
}

void RewriteController::dictationChanged()
{
    // Comparing with the last state seen makes only the step into idle count as an end, not
    // further signals while idle.
    const State now = m_dictation.state();
    const bool ended = now == State::idle && m_dictationState != State::idle;
    m_dictationState = now;
    Q_EMIT changed();
    if (ended && m_watching) {
        // A posted turn lets a delivery that ran on the same change move the phase on first.
        const QUuid token = *m_watching;
        QTimer::singleShot(0, this, [this, token] { dictationEnded(token); });
    }
}

// Reports a dictation that stopped without delivering an instruction. A delivered one has already
// moved the phase to working, or failed and changed the generation, and either makes this return.
void RewriteController::dictationEnded(const QUuid &token)
{
    if (m_generation != token || m_phase != Phase::listening)
        return;
    fail(m_dictation.error().value_or(noSpeechSentence));
}

void RewriteController::fail(const QString &sentence)
{
    // cancel comes first because it clears the notice. The phase is idle afterwards, yet visible()
    // stays true through the sentence set here.
    cancel();
    m_notice = sentence;
    Q_EMIT changed();
}

// The phase decides what a press means: it ends listening, is ignored while working or replacing,
// and otherwise starts a new rewrite, dropping one under review or already replaced. Permission,
// refusal and sender are settled before the selection is captured, so a press that cannot proceed
// reads nothing.
void RewriteController::toggle(const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud,
                               std::optional<QString> refusal, SenderFactory send, std::function<bool()> allowed)
{
    switch (m_phase) {
    case Phase::idle:
        m_notice.reset();
        Q_EMIT changed();
        break;
    case Phase::listening:
        m_dictation.finish();
        return;
    case Phase::working:
    case Phase::replacing:
        return;
    case Phase::review:
    case Phase::replaced:
        cancel();
        break;
    }
    if (!allowed || !allowed() || m_dictation.state() != State::idle)
        return;
    if (refusal) {
        m_notice = refusal;
        Q_EMIT changed();
        return; // nothing is read from the other application
    }
    Sender sender;
    try {
        if (!send)
            throw NativeIssue(QStringLiteral("Sign in to Quenmar to rewrite text by voice."));
        sender = send();
    } catch (...) {
        m_notice = words(std::current_exception());
        Q_EMIT changed();
        return;
    }
    if (!m_desktop)
        return; // no desktop to read from: nothing to rewrite
    const RewriteSelectionResult selection = m_desktop->captureRewriteSelection();
    if (const auto *error = std::get_if<RewriteSelectionError>(&selection)) {
        m_notice = error->message();
        Q_EMIT changed();
        return;
    }
    const auto &selected = std::get<RewriteSelection>(selection);
    // From here on cancel owes the desktop a finishRewrite. A failed capture returns above with
    // the flag still false.
    m_ownsTarget = true;
    m_original = selected.text;
    m_applicationName = selected.applicationName;
    // Read after any cancel above, so it names this session and not the one just dropped.
    const QUuid token = m_generation;
    m_phase = Phase::listening;
    Q_EMIT changed();

    const QPointer<RewriteController> self(this);
    // The callback can come after this object or this session has ended: the guarded pointer
    // covers the first case, the token the second.
    m_dictation.start(settings, std::move(cloud), allowed, [self, token, sender](const QString &instruction) {
        if (self && self->m_generation == token)
            self->request(instruction, sender, token);
    });
    // A start that returns with dictation idle has failed already. m_watching is not set yet, so
    // the failure is reported here and not by dictationChanged.
    if (m_dictation.state() == State::idle) {
        const QString message =
            m_dictation.error().value_or(QStringLiteral("Quenmar could not start listening. Nothing was changed."));
        fail(message);
        return;
    }
    // After 30 seconds of listening this does what a second press does: it finishes the dictation
    // instead of cancelling the rewrite. The clock is captured by itself because the controller
    // may be gone when the task runs.
    m_limit = TaskHandle([self, token, clock = m_clock](std::stop_token stop) -> QCoro::Task<> {
        auto waiting = clock->sleep(listeningLimit, stop);
        co_await waiting;
        if (self && self->m_generation == token)
            self->m_dictation.finish();
    });
    m_watching = token;
}

void RewriteController::request(const QString &instruction, const Sender &send, const QUuid &token)
{
    // The generation stays the same while the request runs, so the token check alone would not
    // keep the limit from calling finish later.
    m_limit.cancel();
    // Trimming comes before cutting so that outer blanks do not use up the 500 characters: 504
    // characters with 3 leading spaces become 501, and one is cut. Counting graphemes keeps a
    // combined character whole.
    const QString spoken = Text::graphemePrefix(Text::trimmed(instruction), maximumInstructionCharacters);
    if (spoken.isEmpty()) {
        fail(noSpeechSentence);
        return;
    }
    QByteArray body;
    try {
        Json::Writer writer(body);
        writer.beginObject();
        writer.key(QLatin1StringView("instruction"));
        writer.string(spoken);
        writer.key(QLatin1StringView("text"));
        writer.string(m_original);
        writer.endObject();
    } catch (const std::exception &) {
        fail(noSpeechSentence);
        return;
    }
    m_phase = Phase::working;
    Q_EMIT changed();
    const QPointer<RewriteController> self(this);
    m_task = TaskHandle([self, send, body, token](std::stop_token stop) -> QCoro::Task<> {
        // Tested after the wait, before the controller is touched: it may be destroyed, another
        // session may have begun, or this task may have been stopped. self comes first because the
        // next test goes through it.
        const auto current = [&] { return self && self->m_generation == token && !stop.stop_requested(); };
        // Carries the exception out of the handler, so that fail, which cancels this very task,
        // runs after the handler has ended.
        std::exception_ptr failure;
        try {
            auto sending = send(body, stop);
            const QByteArray reply = co_await sending;
            if (!current())
                co_return;
            const QString rewritten = text(reply);
            self->m_result = rewritten;
            // The target may have been lost while the request ran. The result is still shown and
            // can be copied; only replace is refused.
            self->m_replaceBlocked = self->m_desktop->rewriteTargetLost();
            self->m_phase = Phase::review;
            Q_EMIT self->changed();
            co_return;
        } catch (const CancellationError &) {
            co_return; // a cancelled request is silent
        } catch (...) {
            failure = std::current_exception();
        }
        if (current())
            self->fail(words(failure));
    });
}

// Unwraps two layers of JSON. The outer object must have the status complete and an output array;
// the first output_text part in it holds a string that is JSON again, an object with text as its
// sole member. An inner {"text":"Hi"} gives Hi, while {"text":"Hi","note":"x"} counts two members
// and is refused.
QString RewriteController::text(const QByteArray &body)
{
    try {
        const Json::Document reply = Json::parse(body);
        const Json::Value &root = reply.root();
        require(root.kind() == Kind::object);
        // An absent or null status reads as none, which does not equal complete, so it fails too.
        require(optionalString(root, QLatin1StringView("status")) == QStringLiteral("complete"));
        const std::optional<Json::Value> output = root.member(QLatin1StringView("output"));
        require(output && output->kind() == Kind::array);
        // Every part is read so that a malformed one anywhere fails the reply, as a decoder would.
        std::optional<std::optional<QString>> chosen;
        output->forEachElement([&](qsizetype, const Json::Value &item) {
            require(item.kind() == Kind::object);
            const std::optional<Json::Value> content = item.member(QLatin1StringView("content"));
            // An item without content is passed over, not treated as malformed.
            if (!content || content->isNull())
                return;
            require(content->kind() == Kind::array);
            content->forEachElement([&](qsizetype, const Json::Value &part) {
                require(part.kind() == Kind::object);
                const std::optional<QString> type = optionalString(part, QLatin1StringView("type"));
                const std::optional<QString> partText = optionalString(part, QLatin1StringView("text"));
                // The outer optional records that an output_text part was met, the inner one
                // whether it had text. A first such part without text therefore fails the reply,
                // and a later part does not take its place.
                if (!chosen && type == QStringLiteral("output_text"))
                    chosen = partText;
            });
        });
        require(chosen && chosen->has_value());
        const Json::Document inner = Json::parse(chosen->value().toUtf8());
        require(inner.root().kind() == Kind::object);
        int members = 0;
        std::optional<QString> rewritten;
        inner.root().forEachMember([&](const QString &key, const Json::Value &value) {
            require(value.kind() == Kind::string);
            ++members;
            if (key == QLatin1String("text"))
                rewritten = value.toString();
        });
        // Blank text is refused here so that it cannot reach review, where replace would put it
        // over the selection.
        require(members == 1 && rewritten && !Text::isBlank(*rewritten));
        return *rewritten;
    } catch (const NativeIssue &) {
        throw;
    } catch (const std::exception &) {
        unreadable(); // the reader's own reason is not the user's
    }
}

// Only these two error types bring their own wording; the rest get the general sentence. The
// pointer must hold an exception, since rethrowing a null one is undefined.
QString RewriteController::words(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NativeIssue &issue) {
        return issue.message();
    } catch (const VoiceRewriteRejectionError &rejection) {
        return rejection.localizedDescription();
    } catch (...) {
    }
    return QStringLiteral("Quenmar could not rewrite this text. Your text is unchanged.");
}

// Holds the phase at replacing during the paste, when neither toggle nor cancel has any effect.
// Success leads to replaced with one undo; any other outcome returns to review with replacing
// blocked, which leaves copying or cancelling.
QCoro::Task<> RewriteController::replace()
{
    if (m_phase != Phase::review || m_replaceBlocked || !m_desktop)
        co_return;
    const QUuid token = m_generation;
    m_phase = Phase::replacing;
    Q_EMIT changed();
    const QPointer<RewriteController> self(this);
    auto replacing = m_desktop->replaceRewriteSelection(m_result);
    const RewriteOutcome outcome = co_await replacing;
    // self is tested first: if the controller was destroyed during the wait, m_generation no
    // longer exists.
    if (!self || m_generation != token)
        co_return;
    m_phase = Phase::review;
    if (outcome == RewriteOutcome::replaced) {
        m_phase = Phase::replaced;
        m_undoOffered = true;
        m_notice.reset();
    } else {
        m_replaceBlocked = true;
        m_notice = outcomeSentence(outcome);
    }
    Q_EMIT changed();
}

QCoro::Task<> RewriteController::undo()
{
    if (m_phase != Phase::replaced || !m_undoOffered || !m_desktop)
        co_return;
    const QUuid token = m_generation;
    m_undoOffered = false; // an undo is offered once
    Q_EMIT changed();
    const QPointer<RewriteController> self(this);
    auto undoing = m_desktop->undoRewrite();
    const bool undone = co_await undoing;
    if (!self || m_generation != token)
        co_return;
    // A successful undo ends the session, and cancel releases the desktop's capture.
    if (undone) {
        cancel();
        co_return;
    }
    // Makes copy available in the replaced phase and switches it from the result to the original
    // text.
    m_copiesOriginal = true;
    m_notice = QStringLiteral("Quenmar could not safely undo because the text changed. Copy the original and paste it "
                              "yourself.");
    Q_EMIT changed();
}

void RewriteController::copy()
{
    if ((m_phase != Phase::review && !m_copiesOriginal) || !m_desktop)
        return;
    // A copy that succeeds ends the session; a failed one keeps the phase and texts, so the user
    // can try again.
    if (m_desktop->copy(m_copiesOriginal ? m_original : m_result)) {
        cancel();
        return;
    }
    m_notice = QStringLiteral("Quenmar could not use the clipboard. Try again.");
    Q_EMIT changed();
}

void RewriteController::cancel()
{
    if (m_phase == Phase::replacing)
        return; // a paste in progress cannot be abandoned
    // The new generation and the cleared watch precede the dictation's cancel: its change to idle
    // can re-enter dictationChanged, which would otherwise post an end for this session.
    m_generation = QUuid::createUuid();
    m_task.cancel();
    m_limit.cancel();
    m_watching.reset();
    if (m_dictation.state() != State::idle)
        m_dictation.cancel();
    if (m_ownsTarget) {
        // Lowered before the call, so one capture is finished once even if the call leads back
        // here.
        m_ownsTarget = false;
        if (m_desktop)
            m_desktop->finishRewrite();
    }
    m_phase = Phase::idle;
    m_notice.reset();
    m_original.clear();
    m_result.clear();
    m_applicationName.clear();
    m_replaceBlocked = false;
    m_undoOffered = false;
    m_copiesOriginal = false;
    Q_EMIT changed();
}

} // namespace quenmar
