/*
 * Carries out the user's actions on a recording or its finished transcript: finish, cancel,
 * dismiss, copy, open and insert. Each action takes a session ID and does nothing unless that
 * session is still the one concerned, so a late click cannot act on a newer recording. Insertion
 * runs as a task: insertReady() claims the transcript and sets the processing phase, and
 * runInsert() delivers it, logs the outcome and returns the phase to idle. The state lives in the
 * host and is shared by all the actions.
 */
#include "QuenmarNative/Dictation/RecordingPresenter.h"

#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarDesktop/DesktopDriver.h"

#include <QPointer>

namespace quenmar {

namespace {

const QString selectField = QStringLiteral("Select a text field to insert your transcript, or copy it.");

// An absent ID matches no session, not even a null one.
bool matches(const std::optional<QUuid> &value, const QUuid &session)
{
    return value && *value == session;
}

} // namespace

bool RecordingPresenter::editorsBlocked() const
{
    return m_host->hidden() || m_host->shutdownRequested() || m_host->updateInstallationPending();
}

// Voice control and the notepad have their own dictations and are tried first; only then is the ID
// compared with the host's session.
void RecordingPresenter::finish(const QUuid &session)
{
    RecordingPresenterHost &host = *m_host;
    if (!editorsBlocked() && matches(host.voiceDictation().id(), session))
        return host.voiceDictation().finish();
    if (!editorsBlocked() && matches(host.notepadDictation().id(), session))
        return host.notepadDictation().finish();
    if (editorsBlocked() || !matches(host.sessionID(), session))
        return;
    // Apart from the live dictation, only a meeting can be finished here.
    if (!matches(host.sessionState().liveDictationID, session) && host.activeMode() != CaptureMode::meeting)
        return;
    // Listening has not begun yet, so finishing at this point cancels the session.
    if (host.phase() == QLatin1String("preparing"))
        return host.cancel();
    if (host.phase() == QLatin1String("listening")) {
        if (host.activeMode() == CaptureMode::meeting)
            host.revealMeetingNotebook();
        host.finish();
    }
}

void RecordingPresenter::cancel(const QUuid &session)
{
    RecordingPresenterHost &host = *m_host;
    if (!editorsBlocked() && matches(host.voiceDictation().id(), session))
        return host.invalidateVoiceControl();
    if (!editorsBlocked() && matches(host.notepadDictation().id(), session))
        return host.notepadDictation().cancel();
    // Only hiding blocks cancelling the main session; unlike finish(), it still works during a
    // shutdown or a pending update.
    if (host.hidden())
        return;
    if (!matches(host.sessionState().liveDictationID, session) || !matches(host.sessionID(), session))
        return;
    // An insertion also runs in the processing phase, which the test below would accept, so
    // delivery is ruled out first.
    if (host.sessionState().delivering)
        return;
    const QString &phase = host.phase();
    if (phase == QLatin1String("preparing") || phase == QLatin1String("listening") || phase == QLatin1String("processing"))
        host.cancel();
}

// One ID can stand for an ended call, a failed meeting or a ready transcript. They are tried in
// that order, and the first match is the only one dismissed.
void RecordingPresenter::dismiss(const QUuid &session)
{
    RecordingPresenterHost &host = *m_host;
    if (matches(host.callEndedSession(), session))
        return host.dismissCallEnded(session);
    DictationSessionState &s = host.sessionState();
    const bool idle = host.phase() == QLatin1String("idle");
    if (idle && s.meetingFailure && s.meetingFailure->id == session) {
        s.meetingFailure.reset();
        return refresh();
    }
    if (!matches(s.liveDictationID, session) || !idle)
        return;
    // The transcript, its insertable form, the message and the insert flag describe one result, so
    // they are cleared together.
    s.readyTranscript.reset();
    host.live().readyInsert.reset();
    s.readyMessage.reset();
    s.readyCanInsert = false;
    clear();
}

void RecordingPresenter::copyReady(const QUuid &session)
{
    DictationSessionState &s = m_host->sessionState();
    if (m_host->hidden() || m_host->phase() != QLatin1String("idle") || !matches(s.liveDictationID, session)
        || !s.readyTranscript)
        return;
    m_host->setError(std::nullopt);
    // When copying fails, the ready message stays as it was and does not claim success.
    if (!m_host->copy(*s.readyTranscript))
        return;
    s.readyMessage = QStringLiteral("Copied to clipboard.");
    refresh();
}

void RecordingPresenter::openReady(const QUuid &session, const std::function<void()> &reveal)
{
    if (m_host->hidden() || m_host->phase() != QLatin1String("idle")
        || !matches(m_host->sessionState().liveDictationID, session))
        return;
    m_host->selectWorkspacePage(WorkspacePage::dictation);
    if (reveal)
        reveal();
}

void RecordingPresenter::insertReady(const QUuid &session)
{
    DictationSessionState &s = m_host->sessionState();
    if (editorsBlocked() || !m_host->sessionAvailable() || m_host->phase() != QLatin1String("idle")
        || !matches(s.liveDictationID, session) || !s.readyCanInsert || !s.readyTranscript)
        return;
    // Copied by value, because the task may outlive this call and the shared transcript can be
    // dismissed or replaced.
    const SavedTranscript transcript = *s.readyTranscript;
    // Claimed before the task starts: with the flag cleared and the phase no longer idle, a second
    // click fails the test above.
    s.readyCanInsert = false;
    s.delivering = true;
    m_host->setPhase(QStringLiteral("processing"));
    TaskHandle &operation = m_host->sessionOperation();
    operation.release();
    operation = TaskHandle([this, transcript, session](std::stop_token) -> QCoro::Task<> {
        auto inserting = runInsert(transcript, session);
        co_await inserting;
    });
}

QCoro::Task<> RecordingPresenter::runInsert(SavedTranscript transcript, QUuid session)
{
    QPointer<RecordingPresenter> self(this);
    RecordingPresenterHost &host = *m_host;
    DictationSessionState &s = host.sessionState();
    LiveSessionState &live = host.live();
    // Checked inside the task as well, since delivery may have been interrupted, which
    // insertReady() does not test. This exit must undo the claim, or the phase would stay at
    // processing.
    if (!host.sessionAvailable() || live.deliveryInterrupted || host.shutdownRequested()
        || host.updateInstallationPending()) {
        s.delivering = false;
        s.readyCanInsert = false;
        s.readyMessage = QStringLiteral("Insertion cancelled. Your transcript is available to copy.");
        host.setPhase(QStringLiteral("idle"));
        co_return;
    }
    // Read before the wait, so the diagnostics name the application targeted when the insertion
    // began, even if the focus moves meanwhile.
    const std::optional<QString> application = host.desktop().targetApplicationID();
    // The flat form is used only if it belongs to this transcript and its display text still
    // equals the transcript's text. If either differs, the transcript's own text is inserted.
    const QString text = live.readyInsert && live.readyInsert->id == transcript.id
                                 && live.readyInsert->display == transcript.text
                             ? live.readyInsert->flat
                             : transcript.text;
    QString result;
    try {
        auto inserting = host.desktop().insertHere(text);
        result = co_await inserting;
    } catch (const std::exception &) {
        // The desktop reports refusals as sentences; a thrown one leaves the paste undispatched.
    }
    // The references taken above are used again only once the presenter is known to exist.
    if (!self)
        co_return;
    live.lastPasteSession = session;
    DesktopDriver &desktop = host.desktop();
    const bool dispatched = desktop.pasteWasDispatched();
    DiagnosticsLog *diagnostics = host.diagnostics();
    if (host.activeSettings().saveHistory && diagnostics) {
        const std::optional<int> ms = desktop.pasteDispatchMilliseconds();
        // Only a dispatched paste whose confirmation is false counts as unconfirmed. A text of 20
        // UTF-16 units is then logged with length 0, otherwise with 20.
        const bool unconfirmed = dispatched && desktop.pasteConfirmed() == false;
        diagnostics->paste(session, application, unconfirmed ? 0 : qint64(text.size()),
                           unconfirmed  ? DiagnosticsPasteResult::notConfirmed
                           : dispatched ? DiagnosticsPasteResult::dispatched
                                        : DiagnosticsPasteResult::notDispatched,
                           dispatched, ms ? std::optional<qint64>(*ms) : std::nullopt,
                           qint64(desktop.pasteAccessibilityReads()));
    }
    s.delivering = false;
    host.setStatus(result);
    // Inserting is offered again only if nothing was dispatched; a retry after a dispatch could
    // put the text in twice.
    s.readyCanInsert = !dispatched;
    if (dispatched) {
        s.readyMessage.reset();
    } else {
        QString message = selectField;
        if (!host.activeSettings().saveHistory)
            message += QStringLiteral(" Not saved to history. Copy or export before quitting Quenmar.");
        s.readyMessage = message;
    }
    // Set last, when the ready fields are final, because copying, opening and inserting are
    // accepted only in idle.
    host.setPhase(QStringLiteral("idle"));
}

QString RecordingPresenter::deliveryMessage() const
{
    // Dispatch is tested first, so a text already sent is not offered with the advice to select a
    // field.
    if (m_host->desktop().pasteWasDispatched())
        return QStringLiteral("Your transcript is available in Quenmar.");
    if (m_host->sessionState().readyCanInsert)
        return selectField;
    return QStringLiteral("Copy your transcript or open it in Quenmar.");
}

void RecordingPresenter::pasteRestoreFailed()
{
    RecordingPresenterHost &host = *m_host;
    const QString sentence = QStringLiteral("The previous clipboard could not be restored.");
    const std::optional<QUuid> &pasted = host.live().lastPasteSession;
    if (pasted && host.activeSettings().saveHistory)
        if (DiagnosticsLog *diagnostics = host.diagnostics())
            diagnostics->pasteRestore(*pasted, false);
    // Outside idle the failure reaches only the diagnostics, leaving the running session's status
    // and message untouched.
    if (host.phase() != QLatin1String("idle"))
        return;
    std::optional<QString> &message = host.sessionState().readyMessage;
    // Appended, so an earlier message survives: “Copied to clipboard.” is followed by the new
    // sentence after one space.
    message = message ? *message + u' ' + sentence : sentence;
    host.setStatus(host.status() + u' ' + sentence);
    refresh();
}

} // namespace quenmar
