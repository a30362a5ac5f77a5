/*
 * Turns presses and releases of the dictation key, the hands-free escape and two toggles into the
 * start, finish or cancel of a session. The press and the toggles read the phase the host
 * publishes and then act, set a status sentence that says why not, or do nothing. A press notes
 * the session it belongs to in modifierSession. The release or cancellation that follows clears
 * that note and acts only if it still names the host's current session, so a release with no noted
 * press has no effect.
 */
#include "QuenmarNative/Dictation/DictationSession.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

namespace quenmar {

// A press while the last dictation's words are still on their way starts nothing: it says so.
const QString &DictationSession::stillFinishingSentence()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; the other sentences work the same way.
    static const QString sentence = QStringLiteral("Still finishing your last dictation. Press again once it is done.");
    return sentence;
}

// The desktop holds the key while the screen is locked; the press says so rather than nothing.
const QString &DictationSession::screenLockedSentence()
{
    static const QString sentence = QStringLiteral("The screen is locked. Unlock it to dictate.");
    return sentence;
}

// Whoever is in front of the computer now is not the one who dictates: the press says what to do.
const QString &DictationSession::pausedSentence(SessionPause pause)
{
    static const QString asleep = QStringLiteral("This computer is going to sleep. Dictate again once it wakes up.");
    static const QString inactive =
        QStringLiteral("Your session is not the one on the screen. Switch back to it to dictate.");
    switch (pause) {
    case SessionPause::systemAsleep:
        return asleep;
    case SessionPause::sessionInactive:
        return inactive;
    // With no pause to name, the answer falls back to the locked-screen sentence, so every value
    // yields a valid reference.
    case SessionPause::none:
    case SessionPause::screenLocked:
        break;
    }
    return screenLockedSentence();
}

// A meeting that no longer records still holds the session until its words are kept.
const QString &DictationSession::meetingFinishingSentence()
{
    static const QString sentence = QStringLiteral("A meeting is finishing. Dictation works again once it is saved.");
    return sentence;
}

// A cancelled meeting keeps no words: it is only let go.
const QString &DictationSession::meetingStoppingSentence()
{
    static const QString sentence = QStringLiteral("A meeting is stopping. Dictation works again once it has stopped.");
    return sentence;
}

DictationSession::DictationSession(std::unique_ptr<DictationSessionHost> host, QObject *parent)
    : QObject(parent), m_host(std::move(host))
{}

DictationSession::~DictationSession() = default;

double DictationSession::uptimeSeconds() const
{
    return std::chrono::duration<double>(m_host->services().uptime->now().sinceOrigin).count();
}

double DictationSession::sessionTime() const
{
    // A start mark ahead of the clock counts as zero: uptime 95 with a start at 100 gives 0, not
    // -5.
    return std::max(0.0, uptimeSeconds() - m_live.started);
}

// ---- Triggers ------------------------------------------------------------------------------------

namespace {

const QString meetingRunning = QStringLiteral("Finish the meeting before starting dictation.");

// Matches the status against the sentences themselves. All three are tried because the reason for
// the pause may have changed since the sentence was shown.
bool saysPaused(const QString &status)
{
    return std::ranges::any_of(
        std::array{SessionPause::screenLocked, SessionPause::sessionInactive, SessionPause::systemAsleep},
        [&](SessionPause pause) { return status == DictationSession::pausedSentence(pause); });
}

} // namespace

// The release depends on what is noted here: modifierSession says which session the press belongs
// to, modifierFinishesExisting whether that session was already listening before the press.
void DictationSession::modifierPressed()
{
    if (!m_host->sessionAvailable()) {
        // A second press while paused finds the first one's sentence in the status. Saving that
        // would overwrite the status that sessionAvailableAgain has to bring back.
        if (!saysPaused(m_host->status()))
            m_statusBeforeLock = m_host->status();
        m_host->setStatus(pausedSentence(m_host->sessionPause()));
        return;
    }
    // Ending an editor's dictation uses up the press; nothing new starts until the next one.
    if (m_host->finishBusyEditorDictation())
        return;
    DictationSessionState &state = m_host->sessionState();
    const std::optional<QUuid> sessionID = m_host->sessionID();
    const CaptureMode activeMode = m_host->activeMode();
    const QString &phase = m_host->phase();
    // Only a dictation still being prepared is cancelled by a second press. The first test matters
    // because two empty optionals compare equal.
    if (phase == QLatin1String("preparing") && state.liveDictationID && state.liveDictationID == sessionID)
        return cancel();
    if (phase == QLatin1String("listening")) {
        // The press itself leaves a listening dictation running; its release finishes it. A
        // listening meeting is not noted and goes on to the refusal below.
        state.modifierFinishesExisting = activeMode == CaptureMode::dictation;
        if (activeMode == CaptureMode::dictation) {
            state.modifierSession = sessionID;
            return;
        }
    } else {
        state.modifierFinishesExisting = false;
    }
    if (phase != QLatin1String("idle")) {
        if (activeMode == CaptureMode::meeting)
            m_host->setStatus(meetingRefusal());
        else if (phase == QLatin1String("processing"))
            m_host->setStatus(stillFinishingSentence());
        return;
    }
    // The trigger is changed for this one call and put back after it, so a later start from
    // elsewhere is not counted as a key hold.
    m_live.startTrigger = DiagnosticsTrigger::modifierHold;
    toggleDictation();
    m_live.startTrigger = DiagnosticsTrigger::buttonOrMenu;
    // The start may have been refused. Then the live dictation does not match the session, nothing
    // is noted, and the coming release does nothing.
    const std::optional<QUuid> started = m_host->sessionID();
    const bool committed = started && state.liveDictationID == started;
    state.modifierSession = committed ? started : std::nullopt;
}

// A meeting that still records is the user's to finish; one that no longer does says when the key works again.
const QString &DictationSession::meetingRefusal(const QString &phase, bool importing, bool cancelling)
{
    // An import in the processing phase gets the same answer as a running meeting; only processing
    // without an import leads to the stopping or finishing sentence.
    if (phase != QLatin1String("processing") || importing)
        return meetingRunning;
    return cancelling ? meetingStoppingSentence() : meetingFinishingSentence();
}

const QString &DictationSession::meetingRefusal() const
{
    return meetingRefusal(m_host->phase(), m_host->sessionState().importing, m_live.cancellationInProgress);
}

void DictationSession::sessionAvailableAgain()
{
    // The saved status is dropped whether or not it is used. It is put back only while a pause
    // sentence still shows, so a newer status is not overwritten.
    if (const std::optional<QString> before = std::exchange(m_statusBeforeLock, std::nullopt);
        before && saysPaused(m_host->status()))
        m_host->setStatus(*before);
}

// Decides between keeping the session running hands-free and finishing it. In automatic mode a tap
// keeps it running and a longer hold finishes it; in toggle mode each release keeps it running; in
// hold mode even a tap finishes it.
void DictationSession::modifierReleased(bool isTap)
{
    DictationSessionState &s = m_host->sessionState();
    if (!s.modifierSession)
        return;
    // The session of the press has ended or been replaced; the release must not finish its
    // successor.
    if (s.modifierSession != m_host->sessionID()) {
        s.modifierSession.reset();
        return;
    }
    // Copied out before the reset, since the identifier is needed further down.
    const QUuid session = *s.modifierSession;
    s.modifierSession.reset();
    if (m_host->activeSettings().saveHistory)
        if (DiagnosticsLog *diagnostics = m_host->diagnostics())
            diagnostics->release(session, isTap);

    bool handsFree = false;
    switch (m_host->settings().dictationShortcutMode) {
    case ShortcutMode::automatic:
        handsFree = isTap;
        break;
    case ShortcutMode::toggle:
        handsFree = true;
        break;
    case ShortcutMode::hold:
        break;
    }
    // Overrides the mode: in toggle mode the first release leaves the dictation hands-free, and
    // the release of the second press finishes it.
    if (s.modifierFinishesExisting)
        handsFree = false;
    const QString &phase = m_host->phase();
    const bool running = phase == QLatin1String("preparing") || phase == QLatin1String("listening");
    if (handsFree && running) {
        s.handsFreeSession = session;
        if (const SessionServices &services = m_host->services(); services.playHandsFreeCue)
            services.playHandsFreeCue();
        m_host->refreshRecordingPresentation();
        return;
    }
    // There is nothing to finish while the start is under way, so the wish is left in the live
    // record instead.
    if (phase == QLatin1String("preparing"))
        m_live.finishWhenReady = true;
    else if (phase == QLatin1String("listening"))
        finish();
}

// A press that joined a dictation already listening leaves it running when cancelled; only a
// dictation the press itself started is dropped.
void DictationSession::modifierCancelled()
{
    DictationSessionState &s = m_host->sessionState();
    if (!s.modifierSession)
        return;
    // The press has ended either way; only one that refers to the current session acts.
    const bool current = s.modifierSession == m_host->sessionID();
    s.modifierSession.reset();
    if (current && !s.modifierFinishesExisting)
        cancel();
}

// Acts only on the session that a release made hands-free, so a stale mark cannot cancel a later
// one.
void DictationSession::handsFreeEscape()
{
    DictationSessionState &s = m_host->sessionState();
    if (!s.handsFreeSession || s.handsFreeSession != m_host->sessionID())
        return;
    s.handsFreeSession.reset();
    cancel();
}

// Also the path by which a key press starts a dictation. It starts from idle, finishes from
// listening and cancels its own preparing dictation, but leaves a meeting alone.
void DictationSession::toggleDictation()
{
    m_host->endRewriteForRecording();
    if (m_host->finishBusyEditorDictation())
        return;
    const QString &phase = m_host->phase();
    // Comes before the phase checks, or a listening meeting would be finished by the dictation
    // toggle.
    if (m_host->activeMode() == CaptureMode::meeting && phase != QLatin1String("idle"))
        return m_host->setStatus(meetingRefusal());
    if (phase == QLatin1String("listening"))
        return finish();
    if (phase == QLatin1String("processing"))
        return m_host->setStatus(stillFinishingSentence());
    if (phase == QLatin1String("preparing")) {
        const DictationSessionState &state = m_host->sessionState();
        if (state.liveDictationID && state.liveDictationID == m_host->sessionID())
            cancel();
        return;
    }
    if (phase == QLatin1String("idle"))
        startRecording(CaptureMode::dictation, std::nullopt);
}

// Unlike toggleDictation, this follows the host's chosen mode and finishes whatever is listening,
// a meeting included. Phases other than listening are left to startRecording.
void DictationSession::toggle()
{
    if (m_host->finishBusyEditorDictation())
        return;
    if (m_host->phase() == QLatin1String("listening"))
        return finish();
    startRecording(m_host->mode(), std::nullopt);
}

} // namespace quenmar
