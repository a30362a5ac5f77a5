/*
 * Handles the actions of the recording bubble and words the delivery and shortcut messages. Bubble
 * actions name a session by id, and each compares that id with the current state before acting, so
 * a press on an outdated bubble has no effect. Finishing and cancelling try the voice control
 * dictation, then the scratchpad, then the main session. A finished transcript then waits in the
 * dictation session state, where it can be copied, opened, inserted or dismissed. Inserting moves
 * the phase from idle to processing and back, and its outcome decides whether insertion is offered
 * again. The shortcut functions turn one readiness reason into a short hint or a full description.
 */
#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"

#include <QPointer>

namespace quenmar {

namespace {

// This and the next three sentences carry no full stop: the hint shows them bare, while
// dictationShortcutDescription adds the stop itself. selectField has its own, because runInsert
// may append a further sentence to it.
const QString switchOff = QStringLiteral("The desktop's accessibility switch is off");
const QString hotkeysTaken = QStringLiteral("Ctrl+Shift+Space or Ctrl+Shift+H is used by another app");
const QString waitingForUnlock = QStringLiteral("Waiting for the screen to unlock");
const QString secureInputOn = QStringLiteral("Secure input is on in the current app");
const QString selectField = QStringLiteral("Select a text field to insert your transcript, or copy it.");

// An empty optional matches no session, so callers need no separate check for a missing id.
bool matches(const std::optional<QUuid> &value, const QUuid &session)
{
    return value && *value == session;
}

} // namespace

// True while the app is hidden or on its way out, whether through a quit or a pending update
// installation. The bubble must not start, finish or insert anything in those states.
bool AppModel::editorsBlocked() const
{
    return m_display.hidden || m_quit.shutdownRequested || m_quit.updateInstallationPending;
}

// Asks the three possible owners of the session in turn and stops at the first match. The first
// two do their own finishing; just the main session goes through the phase checks below.
void AppModel::finishRecordingBubble(const QUuid &session)
{
    if (!editorsBlocked() && matches(m_voiceControls->dictation().id(), session))
        return m_voiceControls->dictation().finish();
    if (!editorsBlocked() && matches(m_scratchpad->dictation().id(), session))
        return m_scratchpad->dictation().finish();
    if (editorsBlocked() || !matches(m_session.sessionID, session))
        return;
    // A meeting has no need to match liveDictationID, so it is let through on its session id
    // alone. Any other mode must match both ids.
    if (!matches(m_dictationSession.liveDictationID, session) && m_session.activeMode != CaptureMode::meeting)
        return;
    // A capture that is still preparing is cancelled instead of finished. Phases other than
    // preparing and listening fall through, so a second press during processing does nothing.
    if (m_display.phase == QLatin1String("preparing"))
        return cancel();
    if (m_display.phase == QLatin1String("listening")) {
        if (m_session.activeMode == CaptureMode::meeting) {
            // A fresh id makes the value differ on each finish, so even a repeated request to
            // reveal the notebook shows up as a change. It is announced before finish() moves the
            // session on.
            m_notebook.meetingNotebookReveal = QUuid::createUuid();
            Q_EMIT changed();
        }
        finish();
    }
}

// Follows the same order of owners as finishRecordingBubble. For the main session it demands that
// both the live dictation and the running session have this id, so a meeting without a matching
// live dictation cannot be cancelled from here. That last part checks just the hidden flag, so a
// pending quit does not prevent the cancel.
void AppModel::cancelRecordingBubble(const QUuid &session)
{
    if (!editorsBlocked() && matches(m_voiceControls->dictation().id(), session))
        return m_voiceControls->invalidate();
    if (!editorsBlocked() && matches(m_scratchpad->dictation().id(), session))
        return m_scratchpad->dictation().cancel();
    if (m_display.hidden)
        return;
    if (!matches(m_dictationSession.liveDictationID, session) || !matches(m_session.sessionID, session))
        return;
    // insertReady sets the phase to processing while it delivers, which would pass the phase test
    // below. This check keeps a cancel from interrupting an insertion under way.
    if (m_dictationSession.delivering)
        return;
    const QString &phase = m_display.phase;
    if (phase == QLatin1String("preparing") || phase == QLatin1String("listening") || phase == QLatin1String("processing"))
        cancel();
}

// One dismissal serves three kinds of bubble: the call-ended notice, a meeting failure and a ready
// transcript. The first works in any phase, the other two when idle. A meeting failure is removed
// alone, leaving a ready transcript in place.
void AppModel::dismissRecordingBubble(const QUuid &session)
{
    if (matches(m_display.callEndedSession, session))
        return dismissCallEnded(session);
    const bool idle = m_display.phase == QLatin1String("idle");
    if (idle && m_dictationSession.meetingFailure && m_dictationSession.meetingFailure->id == session) {
        m_dictationSession.meetingFailure.reset();
        return refreshRecordingPresentation();
    }
    if (!matches(m_dictationSession.liveDictationID, session) || !idle)
        return;
    // The ready fields are cleared together, since insertReady, copyReady and runInsert read them
    // in combination. A leftover readyCanInsert or message would describe a transcript that is
    // gone.
    m_dictationSession.readyTranscript.reset();
    m_live.readyInsert.reset();
    m_dictationSession.readyMessage.reset();
    m_dictationSession.readyCanInsert = false;
    clearRecordingPresentation();
}

void AppModel::copyReady(const QUuid &session)
{
    DictationSessionState &s = m_dictationSession;
    if (m_display.hidden || m_display.phase != QLatin1String("idle") || !matches(s.liveDictationID, session)
        || !s.readyTranscript)
        return;
    // The old error is cleared before the attempt, so it does not linger beside the new outcome.
    // If copy() returns false, the earlier ready message stays as it was.
    setError(std::nullopt);
    if (!copy(*s.readyTranscript, false))
        return;
    s.readyMessage = QStringLiteral("Copied to clipboard.");
    refreshRecordingPresentation();
}

// The dictation page is selected before reveal runs, so whatever reveal shows already has the
// right page. An empty reveal is allowed and just changes the page.
void AppModel::openReady(const QUuid &session, const std::function<void()> &reveal)
{
    if (m_display.hidden || m_display.phase != QLatin1String("idle")
        || !matches(m_dictationSession.liveDictationID, session))
        return;
    selectWorkspacePage(WorkspacePage::dictation);
    if (reveal)
        reveal();
}

// Starts the insertion and returns at once; runInsert reports the outcome later through the ready
// fields. It needs an unlocked offer, meaning readyCanInsert together with a transcript, and an
// available session.
void AppModel::insertReady(const QUuid &session)
{
    DictationSessionState &s = m_dictationSession;
    if (editorsBlocked() || !m_session.sessionAvailable || m_display.phase != QLatin1String("idle")
        || !matches(s.liveDictationID, session) || !s.readyCanInsert || !s.readyTranscript)
        return;
    // Copied because the task outlives this call, and a dismissal or correction can reset or
    // replace the stored transcript.
    const SavedTranscript transcript = *s.readyTranscript;
    // These three changes happen before the task starts. A second press then fails on both
    // readyCanInsert and the phase, so one offer leads to one insertion.
    s.readyCanInsert = false;
    s.delivering = true;
    setPhase(QStringLiteral("processing"));
    m_sessionOperation.release();
    m_sessionOperation = TaskHandle([this, transcript, session](std::stop_token) -> QCoro::Task<> {
        auto inserting = runInsert(transcript, session);
        co_await inserting;
    });
}

// Both parameters are taken by value, so the coroutine keeps its own copies while it is suspended.
// Each path on which the model survives must clear delivering and return the phase to idle, or the
// bubble would stay in processing.
QCoro::Task<> AppModel::runInsert(SavedTranscript transcript, QUuid session)
{
    QPointer<AppModel> self(this);
    DictationSessionState &s = m_dictationSession;
    // The state is tested again before the desktop is touched. On refusal the flags set by
    // insertReady are undone, but readyTranscript is kept, so copyReady still works.
    if (!m_session.sessionAvailable || m_live.deliveryInterrupted || m_quit.shutdownRequested
        || m_quit.updateInstallationPending) {
        s.delivering = false;
        s.readyCanInsert = false;
        s.readyMessage = QStringLiteral("Insertion cancelled. Your transcript is available to copy.");
        setPhase(QStringLiteral("idle"));
        co_return;
    }
    const std::optional<QString> application = desktop().targetApplicationID();
    // The flat form is used just when it belongs to this transcript and was made from the same
    // text. If the text has since been corrected, display no longer equals it and the current text
    // is inserted instead.
    const QString text = m_live.readyInsert && m_live.readyInsert->id == transcript.id
                                 && m_live.readyInsert->display == transcript.text
                             ? m_live.readyInsert->flat
                             : transcript.text;
    QString result;
    try {
        auto inserting = desktop().insertHere(text);
        result = co_await inserting;
    } catch (const std::exception &) {
        // The desktop reports refusals as sentences; a thrown one leaves the paste undispatched.
    }
    // The reference s points into the model, so nothing below may run once the model is gone.
    if (!self)
        co_return;
    // Remembered so that pasteRestoreFailed, which receives no session, can file its entry under
    // the right one.
    m_live.lastPasteSession = session;
    const bool dispatched = desktop().pasteWasDispatched();
    if (m_session.activeSettings.saveHistory && m_diagnostics) {
        const std::optional<int> ms = desktop().pasteDispatchMilliseconds();
        m_diagnostics->paste(session, application, qint64(text.size()),
                             dispatched ? DiagnosticsPasteResult::dispatched : DiagnosticsPasteResult::notDispatched,
                             dispatched, ms ? std::optional<qint64>(*ms) : std::nullopt,
                             qint64(desktop().pasteAccessibilityReads()));
    }
    s.delivering = false;
    setStatus(result);
    // A dispatched paste withdraws the offer, which prevents inserting the same text twice.
    // Otherwise the offer is renewed, and the message warns if history is off and the transcript
    // is therefore not saved there.
    s.readyCanInsert = !dispatched;
    if (dispatched) {
        s.readyMessage.reset();
    } else {
        QString message = selectField;
        if (!m_session.activeSettings.saveHistory)
            message += QStringLiteral(" Not saved to history. Copy or export before quitting Quenmar.");
        s.readyMessage = message;
    }
    setPhase(QStringLiteral("idle"));
}

// The order matters: a dispatched paste wins over an open insertion offer, and copying or opening
// is the fallback.
QString AppModel::deliveryMessage() const
{
    if (desktop().pasteWasDispatched())
        return QStringLiteral("Your transcript is available in Quenmar.");
    if (m_dictationSession.readyCanInsert)
        return selectField;
    return QStringLiteral("Copy your transcript or open it in Quenmar.");
}

// The diagnostics entry is written in any phase, but the visible message changes just when idle,
// so a new recording's display is left alone. The sentence is appended to an existing message:
// "Copied to clipboard." becomes "Copied to clipboard. The previous clipboard could not be
// restored."
void AppModel::pasteRestoreFailed()
{
    const QString sentence = QStringLiteral("The previous clipboard could not be restored.");
    if (m_live.lastPasteSession && m_session.activeSettings.saveHistory && m_diagnostics)
        m_diagnostics->pasteRestore(*m_live.lastPasteSession, false);
    if (m_display.phase != QLatin1String("idle"))
        return;
    std::optional<QString> &message = m_dictationSession.readyMessage;
    message = message ? *message + u' ' + sentence : sentence;
    setStatus(m_display.status + u' ' + sentence);
    refreshRecordingPresentation();
}

// An empty result means the chosen shortcut can be used. With the single key disabled, just the
// registration of the key combination counts, and shortcutReady alone decides.
std::optional<ShortcutReadiness> AppModel::dictationShortcutReason() const
{
    const ShortcutState &s = m_shortcuts;
    if (m_settings.settings.dictationModifier == DictationModifier::disabled)
        return s.shortcutReady ? std::nullopt : std::optional(ShortcutReadiness::registrationFailed);
    // An available single key has one remaining obstacle, secure input. Other readiness values are
    // ignored here.
    if (s.modifierShortcutAvailable)
        return s.shortcutReadiness == ShortcutReadiness::secureInput ? std::optional(ShortcutReadiness::secureInput)
                                                                      : std::nullopt;
    // The single key is unavailable at this point, so a readiness of ready cannot be passed on as
    // it stands; it is reported as missing accessibility. For the same reason this method never
    // returns ready.
    if (s.shortcutReadiness == ShortcutReadiness::ready || s.shortcutReadiness == ShortcutReadiness::accessibilityMissing)
        return ShortcutReadiness::accessibilityMissing;
    return s.shortcutReadiness;
}

QString AppModel::dictationShortcutReasonSentence(ShortcutReadiness reason)
{
    switch (reason) {
    case ShortcutReadiness::accessibilityMissing:
    case ShortcutReadiness::ready:
        return switchOff;
    case ShortcutReadiness::registrationFailed:
        return hotkeysTaken;
    case ShortcutReadiness::screenLocked:
        return waitingForUnlock;
    case ShortcutReadiness::secureInput:
        break;
    }
    return secureInputOn;
}

QString AppModel::dictationShortcutHint() const
{
    // The session's own sentence replaces the accessibility reason and loses one trailing full
    // stop, to match the other hints. For example, "No session." becomes "No session".
    if (const auto reason = dictationShortcutReason()) {
        // Without an X11 session no key is heard, and the accessibility switch would not change that.
        if (const std::optional<QString> session = m_services.hotkeysUnavailableSentence();
            session && *reason == ShortcutReadiness::accessibilityMissing)
            return session->chopped(session->endsWith(u'.') ? 1 : 0);
        return dictationShortcutReasonSentence(*reason);
    }
    return m_settings.settings.dictationModifier == DictationModifier::disabled ? QStringLiteral("Press to start or finish")
                                                                               : QStringLiteral("Hold to speak");
}

// Assumes a working shortcut; dictationShortcutDescription calls it just when there is no reason
// against it. With the modifier disabled, the shortcut mode is not consulted at all.
QString AppModel::dictationShortcutInstructions() const
{
    const QString key = title(m_settings.settings.dictationModifier);
    const QString orButton = QStringLiteral("Start from a button or menu to keep recording until you press Stop.");
    if (m_settings.settings.dictationModifier == DictationModifier::disabled)
        return QStringLiteral("Ctrl+Shift+Space starts or finishes dictation. The single-key shortcut is off.");
    switch (m_settings.settings.dictationShortcutMode) {
    case ShortcutMode::automatic:
        return u"Hold " % key
               % u" while speaking and release to finish, or tap it once for hands-free dictation and tap again to "
                 u"finish (Esc cancels; five minutes of silence ends it). "
               % orButton;
    case ShortcutMode::hold:
        return u"Hold " % key % u" while speaking and release to finish. A quick tap does not start hands-free dictation. "
               % orButton;
    case ShortcutMode::toggle:
        break;
    }
    return u"Press " % key
           % u" once to start and again to finish, even if you hold it (Esc cancels; five minutes of silence ends it). "
           % orButton;
}

// Gives either the instructions or a full explanation ending in the reminder about the recording
// button. Unlike in the hint, the session's sentence is used whole, with its own punctuation.
QString AppModel::dictationShortcutDescription() const
{
    const QString still = QStringLiteral(" You can still use the recording button.");
    const auto reason = dictationShortcutReason();
    if (!reason)
        return dictationShortcutInstructions();
    switch (*reason) {
    case ShortcutReadiness::accessibilityMissing:
        if (const std::optional<QString> session = m_services.hotkeysUnavailableSentence())
            return *session % still;
        return title(m_settings.settings.dictationModifier) % u" is selected, but the desktop's accessibility switch is "
               u"off. Choose Turn on accessibility to use it." % still;
    case ShortcutReadiness::registrationFailed:
        return hotkeysTaken % u"." % still;
    case ShortcutReadiness::screenLocked:
        return waitingForUnlock % u"." % still;
    // The ready case completes the switch; dictationShortcutReason does not produce it.
    case ShortcutReadiness::secureInput:
    case ShortcutReadiness::ready:
        break;
    }
    return secureInputOn % u"." % still;
}

} // namespace quenmar
