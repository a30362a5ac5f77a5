// Key-up to words in the field on Wayland: the real program native on a headless sway (run
// unprivileged, with its own buses and sound server), a native GTK 3 entry focused, a sentence
// played into the virtual microphone between `quenmar --dictation start` and `stop`, timed from
// the stop command to the words shown in the entry. Beside it, in the same run, what it is built
// on:
//   bare-reading  the recogniser's reading of the same recording, the model loaded beforehand
//                 (a fresh decoder given the whole track in one call)
//   offer         the words set on the clipboard through data-control and Ctrl+V typed by a
//                 virtual keyboard, until the entry shows them
//   paste         the whole guarded paste (capture, focus checks, snapshot of the user's
//                 clipboard, the shortcut) until the entry shows the words
//   program       the real program, `quenmar --dictation stop` until the entry shows the words,
//                 the key let go 0.6 s after the last word
//   program-late  the same, let go 2.5 s after it: the reading is over by then, what is left is
//                 the command, the finishing and the paste
// Each way: the median and the worst of its rounds.
//
// Run on four cores of a shared machine (about two and a half minutes: the sentence plays in real
// time; as root it starts itself again as nobody, as sway needs):
//   taskset -c 11-14 build/ci/Benchmarks/WaylandDictationBenchmark
#include "ProgramFixture.h"

#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"
#include "QuenmarDesktop/Wayland/WaylandKeyboard.h"
#include "QuenmarDesktop/Wayland/WaylandPasteboard.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"
#include "TestSupport/SpokenMeeting.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

using Steady = std::chrono::steady_clock;

constexpr int rounds = 7;

QByteArray run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return process.readAll();
}

// Polls finely: the figures are tens of milliseconds.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::msleep(1);
    }
    return true;
}

class GtkEntry
{
public:
    GtkEntry() : process(u"/usr/bin/python3"_s, {helperProgram("desktop_gtk_target.py")})
    {
        ready = process.readLine(10s) == QByteArray("ready")
                && waitFor([this] { return !AtSpiAccessibility::instance().applicationElement(process.pid()).isNull(); }, 10s);
    }
    bool focus()
    {
        run(u"swaymsg"_s, {u"[pid=%1] focus"_s.arg(process.pid())});
        process.write("focus entry\n");
        return process.readLine(5s) == QByteArray("ok") && waitFor([this] {
                   return AtSpiAccessibility::instance().activeWindowPid() == process.pid();
               }, 10s);
    }
    QString text()
    {
        process.write("get entry\n");
        const auto line = process.readLine(5s);
        return line && line->startsWith("text ") ? QString::fromUtf8(QByteArray::fromBase64(line->mid(5))) : QString();
    }
    bool clear()
    {
        process.write("set entry \n");
        return process.readLine(5s) == QByteArray("ok");
    }
    ChildProcess process;
    bool ready = false;
};

void report(const char *way, QList<double> seconds)
{
    if (seconds.isEmpty()) {
        std::printf("%-13s no round completed\n", way);
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    const qsizetype n = seconds.size();
    const double median = n % 2 ? seconds[n / 2] : (seconds[n / 2 - 1] + seconds[n / 2]) / 2;
    std::printf("%-13s median %.3f s   worst %.3f s   (%lld rounds)\n", way, median, seconds.last(), qlonglong(n));
    std::fflush(stdout);
}

double since(Steady::time_point began)
{
    return std::chrono::duration<double>(Steady::now() - began).count();
}

bool listening(qint64 pid)
{
    return Accessibility::showing(pid, [](const QString &name) {
               return name.startsWith(QLatin1StringView("Dictating for "));
           }).has_value();
}

QList<double> offerRounds(GtkEntry &entry)
{
    QList<double> times;
    auto board = WaylandPasteboard::shared();
    WaylandKeyboard *keyboard = WaylandKeyboard::shared();
    if (!board || !keyboard)
        return times;
    using K = WaylandKeyboard;
    for (int round = 1; round <= rounds; ++round) {
        entry.clear();
        const QString words = u"offered words %1"_s.arg(round);
        const Steady::time_point began = Steady::now();
        board->writeText(words, true);
        for (const auto &[code, down] : QList<std::pair<quint32, bool>>{{K::leftControl, true}, {K::v, true}, {K::v, false}, {K::leftControl, false}})
            keyboard->key(code, down);
        if (!waitFor([&] { return entry.text() == words; }, 10s))
            return times;
        times << since(began);
    }
    return times;
}

QList<double> pasteRounds(GtkEntry &entry)
{
    QList<double> times;
    DesktopIntegration desktop(waylandDesktopOperations());
    for (int round = 1; round <= rounds; ++round) {
        entry.clear();
        const QString words = u"pasted words %1"_s.arg(round);
        const Steady::time_point began = Steady::now();
        desktop.captureTarget(false, false);
        if (desktop.captureRefusal())
            return times;
        runUntilDone(desktop.paste(words), 10s);
        if (!waitFor([&] { return entry.text() == words; }, 10s))
            return times;
        times << since(began);
        runUntilDone(desktop.settlePasteRestore(), 10s);
    }
    return times;
}

QList<double> programRounds(GtkEntry &entry, const QString &profile, const QString &sentence)
{
    QList<double> times;
    Program quenmar(profile);
    if (!eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 60s)) {
        std::fprintf(stderr, "  the program did not come up ready\n");
        return times;
    }
    if (!entry.focus()) {
        std::fprintf(stderr, "  the entry did not take the focus back from the program\n");
        return times;
    }
    for (int round = 1; round <= rounds; ++round) {
        entry.clear();
        run(QStringLiteral(QUENMAR_PROGRAM), {u"--dictation"_s, u"start"_s});
        if (!eventually([&] { return listening(quenmar.pid()); }, 30s)) {
            std::fprintf(stderr, "  program round %d: no dictation began\n", round);
            return times;
        }
        std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(sentence);
        if (!waitFor([&] { return playing->waitForExit(0ms); }, 30s))
            return times;
        const Steady::time_point stopped = Steady::now();
        run(QStringLiteral(QUENMAR_PROGRAM), {u"--dictation"_s, u"stop"_s});
        // The words as the recogniser heard them: some words, whatever they are.
        if (!waitFor([&] { return entry.text().size() > 8; }, 30s)) {
            std::fprintf(stderr, "  program round %d: no words in the entry\n", round);
            return times;
        }
        times << since(stopped);
        std::fprintf(stderr, "  program round %d: %.3f s  %s\n", round, times.last(), qPrintable(entry.text()));
        if (!eventually([&] { return !listening(quenmar.pid()); }, 30s))
            return times;
    }
    return times;
}

} // namespace

int main(int argc, char **argv)
{
    if (const auto refused = runUnprivileged(argv)) {
        std::fprintf(stderr, "wayland dictation benchmark: %s\n", qPrintable(*refused));
        return 1;
    }
    if (const auto failure = DesktopSession::startSway()) {
        std::fprintf(stderr, "wayland dictation benchmark: %s\n", qPrintable(*failure));
        return 1;
    }
    const QString home = DesktopSession::instance()->directory();
    ::setenv("XDG_CONFIG_HOME", QByteArray(home.toLocal8Bit() + "/config").constData(), 1);
    ::setenv("XDG_DATA_HOME", QByteArray(home.toLocal8Bit() + "/data").constData(), 1);
    QSettings(home + u"/config/Quenmar/Quenmar.conf"_s, QSettings::IniFormat)
        .setValue(u"quenmar.firstRunTryout"_s, u"skipped"_s);
    atspi_init();
    // This process reads the desktop like the program but draws nothing.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int result = 1;
    {
        QGuiApplication application(argc, argv);
        QGuiApplication::setDesktopFileName(u"quenmar-benchmark"_s);
        qunsetenv("QT_QPA_PLATFORM"); // the program is native on the compositor
        AtSpiAccessibility::instance().setEnabled(true);
        Accessibility::enable();
        QTemporaryDir folder;
        // Spoken as a user dictates: a short pause either side, then the key let go.
        const QString words = u"please open the window in the kitchen"_s;
        const QString sentence = PulseAudioTestServer::spokenSentence(folder.path(), words, 0.6);
        QDir(folder.path()).mkdir(u"late"_s);
        const QString late = PulseAudioTestServer::spokenSentence(folder.path() + u"/late"_s, words, 2.5);
        // A virtual keyboard gives the seat its keyboard: without one no window has the focus.
        GtkEntry entry;
        if (sentence.isEmpty() || late.isEmpty() || !WaylandKeyboard::shared() || !entry.ready || !entry.focus()) {
            std::fprintf(stderr, "wayland dictation benchmark: the sentence, the keyboard or the GTK entry did not come up\n");
        } else {
            QList<double> bare;
            for (int round = 1; round <= rounds; ++round)
                bare << wholeDecode(sentence, SpeechAssets::defaultModelFolder()).decodeSeconds;
            report("bare-reading", bare);
            report("offer", offerRounds(entry));
            report("paste", pasteRounds(entry));
            report("program", programRounds(entry, folder.path() + u"/profile"_s, sentence));
            report("program-late", programRounds(entry, folder.path() + u"/profile"_s, late));
            result = 0;
        }
    }
    DesktopSession::stop();
    return result;
}
