/*
 * Runs a PulseAudio daemon for a test from files written into one folder, and works with it
 * through the command line clients pactl, paplay and parec. start() makes the object and launch()
 * writes the configuration, starts the daemon and polls it until it answers. The daemon and its
 * clients all get the variables from environment(), which point them at this folder's socket
 * instead of the user's own server. Audio played into a null sink comes out of that sink's
 * monitor, and the test's microphone is a source laid over such a monitor.
 */
#include "TestSupport/PulseAudioTestServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <signal.h>

#include <cstdlib>
#include <thread>

namespace quenmar::testing {

using namespace std::chrono_literals;

std::optional<QString> PulseAudioTestServer::start(std::unique_ptr<PulseAudioTestServer> &server,
                                                   const QString &directory, Options options)
{
    // The old server goes first, since the new one may use the same folder and would otherwise
    // compete for its socket and files.
    server.reset();
    std::unique_ptr<PulseAudioTestServer> made(new PulseAudioTestServer);
    made->m_directory = directory;
    // If launch() fails, `made` goes out of scope and takes any process already started with it,
    // leaving the caller's pointer null.
    if (auto failure = made->launch(options))
        return failure;
    server = std::move(made);
    return std::nullopt;
}

PulseAudioTestServer::~PulseAudioTestServer()
{
    // The readers are clients of the daemon, so they stop before it does. The folder is left in
    // place, with the daemon's log in it.
    m_readers.clear();
    m_daemon.reset();
}

QString PulseAudioTestServer::address() const
{
    return QStringLiteral("unix:") + m_directory + QStringLiteral("/pulse-native");
}

QStringList PulseAudioTestServer::environment(const QString &directory)
{
    // The socket path is spelled out here, in address() and in launch(); all three must stay the
    // same, or clients would look for a socket nobody listens on.
    return {QStringLiteral("PULSE_SERVER=unix:") + directory + QStringLiteral("/pulse-native"),
            QStringLiteral("PULSE_CLIENTCONFIG=") + directory + QStringLiteral("/client.conf"),
            QStringLiteral("PULSE_RUNTIME_PATH=") + directory, QStringLiteral("PULSE_STATE_PATH=") + directory};
}

std::optional<QString> PulseAudioTestServer::launch(Options options)
{
    if (!QDir().mkpath(m_directory))
        return QStringLiteral("no folder for the sound server");
    const QString socket = m_directory + QStringLiteral("/pulse-native");
    QFile config(m_directory + QStringLiteral("/ci.pa"));
    if (!config.open(QIODevice::WriteOnly))
        return QStringLiteral("no sound server configuration");
    // Order counts in this script: the remapped source needs micfeed's monitor to exist, and the
    // defaults can only name devices that are already loaded.
    config.write("load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket.toLocal8Bit() + "\n"
                 "load-module module-null-sink sink_name=vsink rate=48000\n"
                 "load-module module-null-sink sink_name=micfeed rate=48000 channels=1\n"
                 "load-module module-remap-source source_name=vmic master=micfeed.monitor\n"
                 "set-default-sink vsink\n"
                 "set-default-source vmic\n");
    config.close();
    QFile client(m_directory + QStringLiteral("/client.conf"));
    if (!client.open(QIODevice::WriteOnly))
        return QStringLiteral("no sound client configuration");
    // Without this, a pactl call made before the daemon listens, or after kill(), could start a
    // server of its own and appear to succeed.
    client.write("autospawn = no\n");
    client.close();

    if (options.exportEnvironment) {
        for (const QString &variable : environment()) {
            // Existing values are overwritten, and nothing puts them back when the server goes
            // away.
            const qsizetype equals = variable.indexOf(u'=');
            ::setenv(variable.left(equals).toLocal8Bit().constData(), variable.mid(equals + 1).toLocal8Bit().constData(), 1);
        }
    }

    QFile::remove(socket);
    // -n skips the default startup script, so only the modules in ci.pa are loaded. Staying in the
    // foreground keeps the daemon a direct child that m_daemon can signal, and the negative idle
    // time stops it from exiting while no client is connected.
    m_daemon = std::make_unique<ChildProcess>(
        QStringLiteral("pulseaudio"),
        QStringList{QStringLiteral("-n"), QStringLiteral("-F"), config.fileName(), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--realtime=no"), QStringLiteral("--high-priority=no"),
                    QStringLiteral("--log-target=file:") + m_directory + QStringLiteral("/pulseaudio.log")},
        -1, environment());
    if (!m_daemon->running())
        return QStringLiteral("pulseaudio could not be started");
    // A running process may not be listening yet, so readiness means an answer to "pactl info".
    // The deadline is checked only after a failed try, and a try may take 2 seconds, so giving up
    // can take about 12 seconds rather than 10.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!pactl({QStringLiteral("info")}, 2s)) {
        if (std::chrono::steady_clock::now() > deadline)
            return QStringLiteral("the sound server did not start");
        std::this_thread::sleep_for(50ms);
    }
    if (options.readMonitors) {
        for (const char *monitor : {"vsink.monitor", "micfeed.monitor"})
            m_readers.push_back(std::make_unique<ChildProcess>(
                QStringLiteral("parec"),
                QStringList{QStringLiteral("--latency-msec=10"), QStringLiteral("--raw"), QStringLiteral("-d"),
                            QString::fromLatin1(monitor), QStringLiteral("/dev/null")},
                -1, environment()));
        // Outlasts the two seconds a new monitor stream loses, with 200 ms to spare for parec to
        // start and connect.
        std::this_thread::sleep_for(2200ms);
    }
    return std::nullopt;
}

std::optional<QByteArray> PulseAudioTestServer::pactl(const QStringList &arguments,
                                                      std::chrono::milliseconds limit) const
{
    QProcess process;
    // Starts from the system environment to keep PATH and the like, then lays the server's
    // variables over it, so this works even when exportEnvironment is off.
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : environment()) {
        const qsizetype equals = variable.indexOf(u'=');
        variables.insert(variable.left(equals), variable.mid(equals + 1));
    }
    process.setProcessEnvironment(variables);
    process.start(QStringLiteral("pactl"), arguments);
    // Also false when pactl could not be started. After kill() the second wait lets the process
    // end before the QProcess is destroyed.
    if (!process.waitForFinished(int(limit.count()))) {
        process.kill();
        process.waitForFinished();
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return std::nullopt;
    // Success without output is an empty array, not nullopt, so a caller that only tests the
    // optional learns whether the command worked.
    return process.readAllStandardOutput();
}

std::unique_ptr<ChildProcess> PulseAudioTestServer::play(const QString &file, const QString &sink) const
{
    return std::make_unique<ChildProcess>(QStringLiteral("paplay"),
                                          QStringList{QStringLiteral("--latency-msec=200"), QStringLiteral("-d"), sink, file}, -1,
                                          environment());
}

QString PulseAudioTestServer::spokenSentence(const QString &folder, const QString &sentence, double padSeconds,
                                             const QStringList &voice)
{
    const QString spoken = folder + QStringLiteral("/dictation-voice.wav");
    const QString padded = folder + QStringLiteral("/dictation-padded.wav");
    const QString noise = folder + QStringLiteral("/dictation-noise.wav");
    const QString played = folder + QStringLiteral("/dictation.wav");
    // execute() returns a negative number when a program is missing or crashes, so comparing with
    // 0 covers those as well as an ordinary error. The chain below stops at the first failure.
    auto run = [](const QString &program, const QStringList &arguments) {
        return QProcess::execute(program, arguments) == 0;
    };
    // Makes sox use the same random numbers on each run, so the noise is repeatable. The steps
    // speak the sentence, resample and pad it, make noise as long as the padded file, and mix the
    // two. With padSeconds 1, a 3 second sentence becomes a 5 second file.
    const QString r = QStringLiteral("-R");
    const QString pad = QString::number(padSeconds);
    if (!run(QStringLiteral("espeak-ng"), voice + QStringList{QStringLiteral("-w"), spoken, sentence})
        || !run(QStringLiteral("sox"), {r, spoken, QStringLiteral("-r"), QStringLiteral("48000"), padded,
                                        QStringLiteral("pad"), pad, pad})
        || !run(QStringLiteral("sox"), {r, padded, noise, QStringLiteral("synth"), QStringLiteral("whitenoise"),
                                        QStringLiteral("vol"), QStringLiteral("0.001")})
        || !run(QStringLiteral("sox"), {r, QStringLiteral("-m"), padded, noise, QStringLiteral("-e"),
                                        QStringLiteral("floating-point"), QStringLiteral("-b"), QStringLiteral("32"),
                                        played}))
        return {};
    return played;
}

bool PulseAudioTestServer::remapMicrophone(const QString &master)
{
    // The old source is unloaded first to free the name vmic, and losing it also loses the
    // default, hence the last step. Unloading by module name removes every remapped source, not
    // just this one. A failure stops the chain, so vmic can be gone when this returns false.
    return pactl({QStringLiteral("unload-module"), QStringLiteral("module-remap-source")})
           && pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                     QStringLiteral("source_name=vmic"), QStringLiteral("master=") + master})
           && pactl({QStringLiteral("set-default-source"), QStringLiteral("vmic")});
}

void PulseAudioTestServer::kill()
{
    // SIGKILL gives the daemon no chance to clean up. Afterwards daemon() returns null, and a
    // second call does nothing.
    if (m_daemon)
        m_daemon->signal(SIGKILL);
    m_daemon.reset();
}

} // namespace quenmar::testing
