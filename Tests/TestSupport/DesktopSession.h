#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace quenmar::testing {

// A child process of a test, stopped by its pid; its standard input and output are pipes. It gets
// the test's environment changed by `environment`: "NAME=value" sets a variable, a bare "NAME"
// removes it. The test's own environment is never changed for a child: once a bus's threads run,
// a setenv beside their getenv crashes.
class ChildProcess
{
public:
    ChildProcess(const QString &program, const QStringList &arguments, int passFd = -1, const QStringList &environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    int pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }
    void write(const QByteArray &line);
    void closeInput();
    // The next line of output, waiting at most `limit`.
    std::optional<QByteArray> readLine(std::chrono::milliseconds limit);
    // SIGTERM, then SIGKILL after `limit`; waits for the exit through a pidfd.
    void stop(std::chrono::milliseconds limit = std::chrono::milliseconds(3000));
    // Waits at most `limit` for the child to exit by itself; true when it did (it is reaped).
    bool waitForExit(std::chrono::milliseconds limit);
    void signal(int number);

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    QByteArray m_buffer;
};

class PulseAudioTestServer;

// Sets the test's own environment, only while the test process has no thread besides its main
// one (a reader of the environment elsewhere would race the change): false, and nothing changed,
// once it has. `value` null removes the variable.
bool setEnvironmentBeforeThreads(const char *name, const char *value);

// Writes a session bus configuration into `directory` and answers its path: the bus starts the
// installed services on demand, but never the desktop portal, which a test starts itself.
std::optional<QString> writeBusConfiguration(const QString &directory);

// A private desktop for tests: a virtual X server, a private session bus with the accessibility
// bus, and a sound server on its own socket. Each process is stopped by its pid.
class DesktopSession
{
public:
    // Starts everything, or answers why it could not (a missing program, a server that did not
    // come up in time).
    static std::optional<QString> start();
    // The same desktop with a headless sway in place of the X server: Wayland only (no X server
    // for the compositor either), its clients native on it. sway runs only as an unprivileged
    // user: a test process run as root starts itself again as nobody first
    // (`runUnprivileged`).
    static std::optional<QString> startSway();
    // The same with a headless mutter (GNOME's compositor), started after the buses, on which it
    // offers its own remote desktop and screen cast.
    static std::optional<QString> startMutter();
    // The same with a virtual KWin (KDE Plasma's compositor, with its global shortcuts service
    // kglobalaccel inside), run from a copy of its binary: the installed one carries a file
    // capability that a container may not grant.
    static std::optional<QString> startKwin();
    static DesktopSession *instance();
    static void stop();

    const QString &directory() const { return m_directory; }
    // Where the session bus looks for the services it starts on demand; a test may add one.
    QString busServiceDirectory() const { return m_directory + u"/bus-services"; }
    ChildProcess *pulseAudio() const;
    PulseAudioTestServer *soundServer() const { return m_pulse.get(); }
    ChildProcess *accessibilityBus() const { return m_launcher.get(); }
    void stopAccessibilityBus();
    std::optional<QString> startPulseAudio();
    // An XEmbed tray host (trayer), up once it owns the tray selection of screen 0.
    std::optional<QString> startTrayHost();
    void stopTrayHost();
    ChildProcess *trayHost() const { return m_tray.get(); }
    // A window manager (openbox) that frames and activates windows, up once it owns screen 0.
    std::optional<QString> startWindowManager();
    void stopWindowManager();

    ~DesktopSession();

    // The compositor's own socket folder is the session's; "wayland-1" or the like.
    const QString &waylandDisplay() const { return m_waylandDisplay; }

private:
    enum class Compositor { none, sway, mutter, kwin };
    std::optional<QString> launch(Compositor compositor = Compositor::none);
    std::optional<QString> launchSway();
    std::optional<QString> launchMutter();
    std::optional<QString> launchKwin();
    std::optional<QString> launchXvfb();
    std::optional<QString> launchBuses(bool beforeMutter);
    std::optional<QString> setEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> variables);

    QString m_directory;
    std::unique_ptr<ChildProcess> m_xvfb;
    std::unique_ptr<ChildProcess> m_sway;
    std::unique_ptr<ChildProcess> m_mutter;
    std::unique_ptr<ChildProcess> m_kwin;
    QString m_waylandDisplay;
    QByteArray m_busAddress;
    std::unique_ptr<ChildProcess> m_bus;
    std::unique_ptr<ChildProcess> m_launcher;
    std::unique_ptr<PulseAudioTestServer> m_pulse;
    std::unique_ptr<ChildProcess> m_tray;
    std::unique_ptr<ChildProcess> m_windowManager;
};

// A window manager for the length of a scope: the rest of the session's tests run without one.
class WindowManagerScope
{
public:
    WindowManagerScope() : failure(DesktopSession::instance()->startWindowManager()) {}
    ~WindowManagerScope() { DesktopSession::instance()->stopWindowManager(); }
    WindowManagerScope(const WindowManagerScope &) = delete;
    WindowManagerScope &operator=(const WindowManagerScope &) = delete;
    const std::optional<QString> failure; // why it did not start, when it did not
};

// A test process run as root runs again as nobody (setpriv), for a compositor that refuses root;
// returns none when it runs unprivileged already, else why it cannot.
std::optional<QString> runUnprivileged(char **argv);

// The path of a helper program built beside the tests.
QString helperProgram(const char *name);

} // namespace quenmar::testing
