#pragma once

#include "QuenmarAudio/Capture/CaptureCoordinator.h"

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <optional>

namespace quenmar {

// Short dictation into one of the application's own editors: one capture, one dictation at a
// time, a live preview, and the final text handed to the closure given at start. Main thread.
class EditorDictation : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, preparing, listening, finishing };

    static inline const QString cancelledSentence = QStringLiteral(
        "Dictation cancelled. Recognized words remain in the preview if you need to copy them.");
    static inline const QString noSpeechSentence = QStringLiteral("No speech detected. Try dictating again.");

    // Without a capture nothing ever starts (the owner has no microphone to offer).
    explicit EditorDictation(CaptureDriver *capture = nullptr, QObject *parent = nullptr);
    ~EditorDictation() override;

    State state() const { return m_state; }
    // The running dictation's token; none when idle.
    const std::optional<QUuid> &id() const { return m_id; }
    double level() const { return m_level; }
    const QString &preview() const { return m_preview; }
    const std::optional<QString> &error() const { return m_error; }
    void setPreview(QString preview);
    void setError(std::optional<QString> error);
    // Called after every change of the state or the level.
    std::function<void()> onStateChange;

    void start(const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud, std::function<bool()> allowed,
               std::function<void(const QString &)> deliver);
    void finish();
    void cancel();
    // Completes when the running start or stop has ended (at once when there is none).
    QCoro::Task<> settled() const { return m_operation.finished(); }

    // Owners' tests put an instance into a state without a capture.
    void setState(State state);

Q_SIGNALS:
    void changed();

private:
    QCoro::Task<> run(QString locale, std::optional<CloudSpeechOptions> cloud, std::function<bool()> allowed,
                      QUuid token, std::stop_token stop);
    QCoro::Task<> stopAndComplete(QUuid token, std::stop_token stop);
    void receive(const SpeechEvent &event, QUuid token);
    QCoro::Task<> failed(QString message, QUuid token);
    void complete(QUuid token);
    bool current(QUuid token) const { return m_id == token; }
    void setLevel(double level);

    CaptureDriver *m_capture;
    State m_state = State::idle;
    double m_level = 0;
    QString m_preview;
    std::optional<QString> m_error;
    std::optional<QUuid> m_id;
    std::map<double, QString> m_turns;
    QString m_interim;
    bool m_finishRequested = false;
    std::function<void(const QString &)> m_deliver;
    TaskHandle m_operation;
};

} // namespace quenmar
