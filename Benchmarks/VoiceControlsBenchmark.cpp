// Voice commands, each figure beside its reference measured in the same run:
// - resolving "open …" against 2,000 applications, against a bare loop that compares each name's
//   NFC form with the spoken name (the least any canonical match costs);
// - listing the applications offered over 300 desktop entries that all run, against GIO alone
//   loading the same 300 entries by ID.
// - the longest main-thread stall of one media-pause begin and end with 10 MPRIS players of their
//   own processes on a private bus, one of them stopped with SIGSTOP, against the same watch over
//   one asynchronous call to the bus itself.
// The desktop entries live in private XDG folders this program's main sets before GLib reads them.
#include "QuenmarNativeTests/NativeFakes.h"

#include "QuenmarNative/Controls/Views/MediaPauseController.h"
#include "QuenmarNative/Controls/VoiceCommand.h"
#include "QuenmarNative/Controls/VoiceControls.h"

#include "QuenmarCore/Support/TextUnits.h"

#include "TestSupport/DesktopSession.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <gio/gdesktopappinfo.h>

#include <benchmark/benchmark.h>

#include <csignal>

using namespace quenmar;

namespace {

// Number of desktop files main writes, and so the number of IDs both listing benchmarks go
// through.
constexpr int entryCount = 300;

// Names as installed programs carry them: words, versions with numbers and dashes, a few accents.
QString programName(int n)
{
    static const QStringList words{QStringLiteral("Office"), QStringLiteral("Text Editor"), QStringLiteral("Terminal"),
                                   QStringLiteral("Image Viewer"), QStringLiteral("Écran"), QStringLiteral("Mail"),
                                   QStringLiteral("Calendar"), QStringLiteral("Gestionnaire de fichiers"),
                                   QStringLiteral("Sound Recorder"), QStringLiteral("Disk Usage")};
    // The remainder by 10 picks the word and n / 10 is printed, so no two numbers share a name:
    // 1000 gives "Office 100-6".
    return words.at(n % words.size()) + QStringLiteral(" %1-%2").arg(n / 10).arg(n % 7);
}

QList<VoiceApplication> applications(int count)
{
    QList<VoiceApplication> list;
    for (int n = 0; n < count; ++n) {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".desktop");
        list.append({id, programName(n), QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + id)});
    }
    return list;
}

void BM_ResolveAmongTwoThousand(benchmark::State &state)
{
    const QList<VoiceApplication> apps = applications(2000);
    // The target sits in the middle of the list, and the sentence carries a capital and a full
    // stop as dictated text does: "Open Office 100-6."
    const QString command = QStringLiteral("Open ") + apps.at(1000).name + u'.';
    for (auto _ : state)
        benchmark::DoNotOptimize(VoiceCommand::resolve(command, apps, std::nullopt));
}

void BM_BareNfcComparesFloor(benchmark::State &state)
{
    const QList<VoiceApplication> apps = applications(2000);
    // Lowered once before timing, so the loop pays only for the NFC form and the comparison of
    // each name.
    const QString spoken = Text::lowercased(apps.at(1000).name);
    for (auto _ : state) {
        int matches = 0;
        for (const VoiceApplication &app : apps)
            matches += Text::nfc(app.name) == spoken;
        benchmark::DoNotOptimize(matches);
    }
}

// One list shared by main, which fills it before the benchmarks run, and the two listing
// benchmarks, which only read it.
QStringList &entryIDs()
{
    static QStringList ids;
    return ids;
}

void BM_ApplicationsOverThreeHundredEntries(benchmark::State &state)
{
    QStringList classes;
    // Dropping the 8 characters of ".desktop" leaves the stem that main wrote as StartupWMClass,
    // so every entry has a matching window class here.
    for (const QString &id : entryIDs())
        classes.append(QString(id).chopped(8));
    SystemVoiceApplications system([classes] { return classes; });
    qsizetype listed = 0;
    for (auto _ : state)
        listed = system.applications().size();
    // Reported so that a reader can tell whether the entries were found; a fast run that lists
    // none would mean nothing.
    state.counters["listed"] = double(listed);
}

void BM_GioLoadingTheSameEntriesFloor(benchmark::State &state)
{
    for (auto _ : state) {
        int loaded = 0;
        for (const QString &id : entryIDs()) {
            // GIO returns null for an entry it cannot load, and otherwise a reference the caller
            // owns, hence the unref for each one loaded.
            if (GDesktopAppInfo *info = g_desktop_app_info_new(id.toUtf8().constData())) {
                ++loaded;
                g_object_unref(info);
            }
        }
        benchmark::DoNotOptimize(loaded);
    }
}

// The longest time the event loop went without a turn while `work` ran it until `done`.
qint64 longestStall(const std::function<void()> &work, const std::function<bool()> &done)
{
    QElapsedTimer clock;
    qint64 longest = 0;
    QTimer tick;
    tick.setInterval(1);
    // Each tick measures the gap since the one before. Ticks at 3, 4 and 19 ms give gaps of 3, 1
    // and 15, so the longest is 15. An idle loop still shows about 1 ms, the timer's own interval.
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, clock.restart()); });
    clock.start();
    tick.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The condition is checked on the same thread every 5 ms, so a slow check counts as a stall
    // too.
    poll.start(5);
    // Gives up after 5 s if the condition never holds. The result does not tell the two endings
    // apart, so a caller that cares must check the condition itself.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    QElapsedTimer step;
    step.start();
    work();
    // No timer can fire while work runs, as the loop has not started; its blocking time is
    // therefore measured separately.
    longest = std::max(longest, step.elapsed());
    // Restarted so that the first tick does not count the time of work a second time.
    clock.restart();
    loop.exec();
    return longest;
}

// A private session bus, ten player processes on it and the table that watches them. Members are
// destroyed in reverse order, so the players go before the daemon they are connected to.
struct PlayerBus
{
    std::unique_ptr<testing::ChildProcess> daemon;
    std::vector<std::unique_ptr<testing::ChildProcess>> players;
    std::shared_ptr<MediaPlayers> table;
    QString address;

    PlayerBus()
    {
        // Without forking, the daemon stays the child process held here, and it prints its address
        // as the line read next.
        daemon = std::make_unique<testing::ChildProcess>(
            QStringLiteral("dbus-daemon"),
            QStringList{QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        address = QString::fromUtf8(daemon->readLine(std::chrono::seconds(10)).value_or(QByteArray()).trimmed());
        // Must be set before the players start, because they inherit the environment and find the
        // bus through it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        for (int n = 0; n < 10; ++n) {
            players.push_back(std::make_unique<testing::ChildProcess>(QStringLiteral(QUENMAR_MPRIS_PLAYER),
                                                                      QStringList{QStringLiteral("player%1").arg(n)}));
            players.back()->readLine(std::chrono::seconds(10));
        }
        table = std::make_shared<MediaPlayers>(QDBusConnection::connectToBus(address, QStringLiteral("benchmark")));
        // Used only to run the event loop until the table knows all ten players, or for 5 s; the
        // stall is ignored.
        longestStall([] {}, [this] { return table->players().size() == 10; });
    }
    ~PlayerBus()
    {
        // A stopped process does not act on a termination signal until it is continued. For the
        // players still running this changes nothing.
        for (auto &player : players)
            ::kill(player->pid(), SIGCONT);
        table.reset();
        // Frees the connection name. Otherwise the next PlayerBus would get this old connection
        // back instead of one to its own daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("benchmark"));
    }
};

void BM_MediaPauseStallWithAFrozenPlayer(benchmark::State &state)
{
    PlayerBus bus;
    // The constructor gives up waiting without an error, so the count is checked before anything
    // is timed.
    if (bus.table->players().size() != 10) {
        state.SkipWithError("the players did not come up");
        return;
    }
    ::kill(bus.players.front()->pid(), SIGSTOP);
    testing::ModelRig rig;
    NativeSettings settings = rig.model->settings();
    settings.pauseMediaWhileDictating = true;
    rig.model->setSettings(settings);
    MediaPauseController controller(rig.model.get(), [] { return QList<MeetingAudioActivity>{}; }, bus.table);
    qint64 longest = 0;
    for (auto _ : state) {
        // Nine, not ten: the player stopped above cannot answer, and the pause must complete
        // without it.
        longest = std::max(longest, longestStall([&] { rig.model->setPhase(QStringLiteral("listening")); },
                                                 [&] { return controller.paused().size() == 9; }));
        const auto playing = [&] {
            int count = 0;
            for (const auto &player : bus.table->players())
                count += player.status == QLatin1String("Playing");
            return count == 10;
        };
        // Waiting until all ten show as playing also restores the starting state for the next
        // round.
        longest = std::max(longest, longestStall([&] { rig.model->setPhase(QStringLiteral("idle")); }, playing));
    }
    // The worst over all rounds. This counter is the figure to read; the benchmark's own time also
    // includes waiting and polling.
    state.counters["longest_stall_ms"] = double(longest);
}

void BM_OneAsynchronousBusCallFloor(benchmark::State &state)
{
    PlayerBus bus;
    // Looks up by name the connection that PlayerBus opened; it does not open another.
    QDBusConnection connection(QStringLiteral("benchmark"));
    qint64 longest = 0;
    for (auto _ : state) {
        bool answered = false;
        longest = std::max(longest, longestStall(
                                        [&] {
                                            // The bus daemon answers this call itself, so no
                                            // player affects the figure. The answer arrives
                                            // through the event loop, and the watcher deletes
                                            // itself later because it is still emitting its
                                            // signal.
                                            auto *watcher = new QDBusPendingCallWatcher(
                                                connection.asyncCall(QDBusMessage::createMethodCall(
                                                    QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                    QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"))));
                                            QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [&answered](auto *w) {
                                                answered = true;
                                                w->deleteLater();
                                            });
                                        },
                                        [&] { return answered; }));
    }
    state.counters["longest_stall_ms"] = double(longest);
}

BENCHMARK(BM_ResolveAmongTwoThousand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareNfcComparesFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationsOverThreeHundredEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GioLoadingTheSameEntriesFloor)->Unit(benchmark::kMillisecond);
// A fixed count, since each round waits on real processes and starting them again for longer trial
// runs would be slow.
BENCHMARK(BM_MediaPauseStallWithAFrozenPlayer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OneAsynchronousBusCallFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_DIRS", folder.filePath(QStringLiteral("system")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    // Stays empty and replaces the usual system folders, so no installed program gets into the
    // listing.
    QDir().mkpath(folder.filePath(QStringLiteral("system")));
    const QString applications = folder.filePath(QStringLiteral("home/applications"));
    QDir().mkpath(applications);
    for (int n = 0; n < entryCount; ++n) {
        const QString stem = QStringLiteral("org.example.") + QUuid::createUuid().toString(QUuid::Id128);
        QFile entry(applications + u'/' + stem + QStringLiteral(".desktop"));
        if (!entry.open(QIODevice::WriteOnly))
            return 1;
        // Exec names a program that exists, because GIO does not load an entry whose command it
        // cannot find.
        entry.write("[Desktop Entry]\nType=Application\nName=" + programName(n).toUtf8() + "\nName[de]=Programm "
                    + QByteArray::number(n) + "\nExec=/bin/true\nStartupWMClass=" + stem.toUtf8() + "\n");
        entryIDs().append(stem + QStringLiteral(".desktop"));
    }
    // Set before QApplication is built, which reads it then; no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
