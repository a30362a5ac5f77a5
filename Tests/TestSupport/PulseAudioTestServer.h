#pragma once

#include "TestSupport/DesktopSession.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace quenmar::testing {

// A private sound server for one test process, on a unix socket in its own folder. Its null sink
// `vsink` is the default sink (what the system plays); the null sink `micfeed` is where a test
// plays its microphone audio, and the remapped source `vmic` over micfeed's monitor is the default
// source, a microphone paced by the server's clock. Clients of this process reach it through
// PULSE_SERVER and a client configuration that never spawns a server. Every process it starts is
// stopped by its pid.
class PulseAudioTestServer
{
public:
    struct Options
    {
        // Keeps one 10 ms reader on each null sink's monitor: without one the server drops the
        // first two seconds that a new monitor stream would read.
        bool readMonitors = true;
        // Sets its variables in the test's own environment, for clients inside the test. Off
        // where the test may run threads already: its clients then get `environment()` each.
        bool exportEnvironment = true;
    };

    // What a client of the server in `directory` needs: "NAME=value" words.
    static QStringList environment(const QString &directory);
    QStringList environment() const { return environment(m_directory); }

    // Starts the server in `directory` (made when missing), or answers why it could not.
    static std::optional<QString> start(std::unique_ptr<PulseAudioTestServer> &server, const QString &directory,
                                        Options options);
    static std::optional<QString> start(std::unique_ptr<PulseAudioTestServer> &server, const QString &directory)
    {
        return start(server, directory, Options{});
    }
    ~PulseAudioTestServer();
    PulseAudioTestServer(const PulseAudioTestServer &) = delete;
    PulseAudioTestServer &operator=(const PulseAudioTestServer &) = delete;

    const QString &directory() const { return m_directory; }
    // "unix:" and the socket's path.
    QString address() const;
    ChildProcess *daemon() const { return m_daemon.get(); }

    // Runs pactl against this server; its standard output when it exits with 0.
    std::optional<QByteArray> pactl(const QStringList &arguments,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Plays an audio file into `sink` (micfeed: the microphone), buffered well ahead so that a busy
    // machine plays it without gaps; the caller stops or awaits it.
    std::unique_ptr<ChildProcess> play(const QString &file, const QString &sink = QStringLiteral("micfeed")) const;
    // A spoken sentence (espeak-ng) with `padSeconds` of a quiet microphone's noise before and
    // after it, 48 kHz float, written into `folder`; empty when a tool is missing. `voice` is
    // espeak-ng's options for the voice and its speed.
    static QString spokenSentence(const QString &folder, const QString &sentence, double padSeconds = 1,
                                  const QStringList &voice = {});
    // Points the microphone `vmic` at another source, such as "vsink.monitor" to hear what the
    // system plays; it stays the default source.
    bool remapMicrophone(const QString &master);
    // Kills the server, as a crash would.
    void kill();

private:
    PulseAudioTestServer() = default;
    std::optional<QString> launch(Options options);

    QString m_directory;
    std::unique_ptr<ChildProcess> m_daemon;
    std::vector<std::unique_ptr<ChildProcess>> m_readers;
};

} // namespace quenmar::testing
