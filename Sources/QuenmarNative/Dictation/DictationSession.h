#pragma once

#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Dictation/DictationSessionHost.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QObject>

#include <memory>

namespace quenmar {

// The dictation session: its start, finish and cancel, what it hears, its live text, its language
// check and its clock. It holds its own live record and tasks, and works on the records the model
// publishes through the host.
class DictationSession : public QObject
{
    Q_OBJECT
public:
    explicit DictationSession(std::unique_ptr<DictationSessionHost> host, QObject *parent = nullptr);
    ~DictationSession() override;

    // The dictation key, the hands-free Esc, and the session's toggles.
    void modifierPressed();
    void modifierReleased(bool isTap);
    void modifierCancelled();
    void handsFreeEscape();
    // The screen unlocked: the locked press's sentence, still shown, gives way to what was there.
    void sessionAvailableAgain();
    void toggleDictation();
    void toggle();

    // Live speech and the clock.
    void receive(const SpeechEvent &event, QUuid session);
    void rebuildText();
    LiveSessionState::JoinedFinals joinedFinals(bool meeting) const;
    void detectLanguageIfNeeded();
    void applyLanguageSuggestion();
    void startClock(QUuid session);
    double uptimeSeconds() const;
    // Seconds since the session began listening.
    double sessionTime() const;

    // Start, finish, cancel and recovery.
    void startRecording(CaptureMode mode, std::optional<SavedTranscript> continuing);
    void finish();
    void cancel();
    // The session ends with its words in the live text, where transcript finishing is not wired in.
    QCoro::Task<> saveWithoutFinishing(QUuid session);
    // One recovery per session, however many failures report it.
    std::shared_ptr<KeptTask> recover(const QString &message, QUuid session);
    QCoro::Task<> recoverAndAwait(QString message, QUuid session);
    void resetTranscript();
    void discardLiveClip(std::optional<QUuid> session);
    QCoro::Task<> discardLiveArchive(QUuid session);
    void continueDictation(const QUuid &transcriptID);
    void resumeMeetingNotebook();
    QCoro::Task<> sessionOperationFinished() const;
    static const QString &unsavedDraftSentence();
    // A press while the last dictation is still being saved.
    static const QString &stillFinishingSentence();
    // A press while the screen is locked, and one while a meeting that no longer records finishes.
    static const QString &screenLockedSentence();
    // A press while the session is paused, for what paused it.
    static const QString &pausedSentence(SessionPause pause);
    static const QString &meetingFinishingSentence();
    static const QString &meetingStoppingSentence();
    // What a press is told while a meeting is under way in this phase.
    static const QString &meetingRefusal(const QString &phase, bool importing, bool cancelling);

    // The session's own records and tasks; the model's members reach them here.
    LiveSessionState &live() { return m_live; }
    std::shared_ptr<KeptTask> &recovery() { return m_recovery; }
    TaskHandle &clock() { return m_clock; }
    // The current start, finish, cancel or insertion.
    TaskHandle &operation() { return m_sessionOperation; }

private:
    bool clockTick(QUuid session);
    const QString &meetingRefusal() const;
    // The steps of a start, in the order startRecording takes them.
    bool startRefused(CaptureMode mode);
    void chooseTarget(bool meeting, bool continuing, const NativeSettings &snapshot);
    AudioSink openLiveClip(QUuid session, bool fresh, const NativeSettings &snapshot);
    QCoro::Task<> runStart(QUuid session, bool liveArchive, std::optional<SavedTranscript> continuing, AudioSink sink,
                           std::stop_token stop);
    QCoro::Task<> runFinish(QUuid session, std::stop_token stop);
    QCoro::Task<> runCancel(std::optional<QUuid> session, bool keep, SavedTranscript draft);
    std::shared_ptr<KeptTask> recoverWithoutFinishing(const QString &message, QUuid session);

    std::unique_ptr<DictationSessionHost> m_host;
    LiveSessionState m_live;
    std::shared_ptr<KeptTask> m_recovery;
    // The status the locked press's sentence replaced.
    std::optional<QString> m_statusBeforeLock;
    TaskHandle m_clock;
    TaskHandle m_sessionOperation;
};

} // namespace quenmar
