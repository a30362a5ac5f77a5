#pragma once

#include "QuenmarNative/Controls/VoiceCommand.h"
#include "QuenmarNative/Dictation/EditorDictation.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace quenmar {

class CaptureDriver;

// The applications a voice command may name, the browser, and the act of opening one.
class VoiceApplicationDriving
{
public:
    virtual ~VoiceApplicationDriving() = default;
    // Sorted for display.
    virtual QList<VoiceApplication> applications() = 0;
    virtual std::optional<VoiceApplication> defaultBrowser() = 0;
    // Launches the application; throws when it moved, changed or could not be started.
    virtual QCoro::Task<> open(VoiceApplication application) = 0;
};

// Opens an application by one spoken or typed command, only after the user confirmed the
// application it resolved to. Main thread.
class VoiceControls : public QObject
{
    Q_OBJECT
public:
    static constexpr qsizetype maximumCommandCharacters = 512;
    static constexpr auto recordingLimit = std::chrono::seconds(15);
    static inline const QString openFailedSentence =
        QStringLiteral("The app could not be opened. Choose it again to retry.");

    VoiceControls(CaptureDriver *capture, VoiceApplicationDriving *applications,
                  const Clock *clock = &Clock::continuous(), QObject *parent = nullptr);
    ~VoiceControls() override;

    EditorDictation &dictation() { return m_dictation; }
    const EditorDictation &dictation() const { return m_dictation; }
    // None only in rigs that offer no applications.
    VoiceApplicationDriving *applications() const { return m_applications; }
    const QString &text() const { return m_text; }
    const std::optional<VoiceApplication> &candidate() const { return m_candidate; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &status() const { return m_status; }
    bool opening() const { return m_opening; }
    bool busy() const { return m_opening || m_dictation.state() != EditorDictation::State::idle; }
    const QUuid &generation() const { return m_generation; }

    // Abandons the current attempt: its recording, pending delivery, limit and candidate.
    void invalidate();
    void update(const QString &text);
    void review();
    void choose(const VoiceApplication &application);
    void start(const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud, std::function<bool()> allowed);
    QCoro::Task<> confirm(std::function<bool()> allowed);

Q_SIGNALS:
    void changed();

private:
    void deliver(const QString &text, const QUuid &expected, const std::function<bool()> &allowed);

    EditorDictation m_dictation;
    QString m_text;
    std::optional<VoiceApplication> m_candidate;
    std::optional<QString> m_error;
    std::optional<QString> m_status;
    bool m_opening = false;
    VoiceApplicationDriving *m_applications;
    const Clock *m_clock;
    TaskHandle m_limit;
    QUuid m_generation = QUuid::createUuid();
};

// The desktop entries of this computer as voice applications, through GIO.
class SystemVoiceApplications final : public VoiceApplicationDriving
{
public:
    // The window classes of the running applications' windows; by default read from the X11
    // window manager's client list.
    using RunningClasses = std::function<QStringList()>;

    explicit SystemVoiceApplications(RunningClasses running = {});

    // Desktop-file IDs always offered when installed, even when not running.
    const QStringList &identifiers() const { return m_identifiers; }

    // The application of the desktop entry at `url`, or none unless it is the very entry the
    // system launches for its ID.
    static std::optional<VoiceApplication> application(const QUrl &url);

    QList<VoiceApplication> applications() override;
    std::optional<VoiceApplication> defaultBrowser() override;
    QCoro::Task<> open(VoiceApplication application) override;

private:
    QStringList m_identifiers;
    RunningClasses m_running;
};

} // namespace quenmar
