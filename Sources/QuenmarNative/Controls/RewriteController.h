#pragma once

#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QByteArray>
#include <QObject>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

namespace quenmar {

class CaptureDriver;
class RewriteDesktopDriving;

// Voice rewrite of the selection in another application: the first shortcut press reads the
// selection and listens to a spoken instruction, the second ends it; the account's rewrite
// answers, and the user replaces, copies or cancels. The other application's text changes only
// through the desktop layer's replace and undo. Main thread.
class RewriteController : public QObject
{
    Q_OBJECT
public:
    enum class Phase { idle, listening, working, review, replacing, replaced };
    // Sends one request body to the account's rewrite and answers its response body.
    using Sender = std::function<QCoro::Task<QByteArray>(QByteArray body, std::stop_token stop)>;
    // Throws NativeIssue when no account session can send now.
    using SenderFactory = std::function<Sender()>;

    static constexpr auto listeningLimit = std::chrono::seconds(30);
    static constexpr qsizetype maximumInstructionCharacters = 500;
    static inline const QString unreadableSentence =
        QStringLiteral("Quenmar could not read the rewrite. Your text is unchanged.");
    static inline const QString noSpeechSentence = QStringLiteral("No speech detected. Nothing was changed.");

    RewriteController(CaptureDriver *capture, RewriteDesktopDriving *desktop,
                      const Clock *clock = &Clock::continuous(), QObject *parent = nullptr);
    ~RewriteController() override;

    Phase phase() const { return m_phase; }
    EditorDictation &dictation() { return m_dictation; }
    const QString &original() const { return m_original; }
    const QString &result() const { return m_result; }
    const QString &applicationName() const { return m_applicationName; }
    const std::optional<QString> &notice() const { return m_notice; }
    bool replaceBlocked() const { return m_replaceBlocked; }
    bool undoOffered() const { return m_undoOffered; }
    bool copiesOriginal() const { return m_copiesOriginal; }
    bool visible() const { return m_phase != Phase::idle || m_notice.has_value(); }
    const QUuid &generation() const { return m_generation; }
    // The rewrite's own steps move it; owners' tests put it into a phase.
    void setPhase(Phase phase);

    // The shortcut press; `refusal` is the caller's sentence when a rewrite may not start now.
    void toggle(const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud,
                std::optional<QString> refusal, SenderFactory send, std::function<bool()> allowed);
    void cancel();
    QCoro::Task<> replace();
    QCoro::Task<> undo();
    void copy();

    // The rewritten text of a response body; throws NativeIssue(unreadableSentence).
    static QString text(const QByteArray &body);
    // The sentence a failure shows.
    static QString words(std::exception_ptr error);

Q_SIGNALS:
    void changed();

private:
    void request(const QString &instruction, const Sender &send, const QUuid &token);
    void dictationChanged();
    void dictationEnded(const QUuid &token);
    void fail(const QString &sentence);

    EditorDictation m_dictation;
    Phase m_phase = Phase::idle;
    QString m_original;
    QString m_result;
    QString m_applicationName;
    std::optional<QString> m_notice;
    bool m_replaceBlocked = false;
    bool m_undoOffered = false;
    bool m_copiesOriginal = false;
    RewriteDesktopDriving *m_desktop;
    const Clock *m_clock;
    QUuid m_generation = QUuid::createUuid();
    TaskHandle m_task;
    TaskHandle m_limit;
    // The session whose instruction dictation's end is watched; none when nothing is watched.
    std::optional<QUuid> m_watching;
    EditorDictation::State m_dictationState = EditorDictation::State::idle;
    bool m_ownsTarget = false;
};

} // namespace quenmar
