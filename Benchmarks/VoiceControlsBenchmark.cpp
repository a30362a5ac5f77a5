// Voice commands, each figure beside its reference measured in the same run:
// - resolving "open …" against 2,000 applications, against a bare loop that compares each name's
//   NFC form with the spoken name (the least any canonical match costs);
// - listing the applications offered over 300 desktop entries that all run, against GIO alone
//   loading the same 300 entries by ID.
// The desktop entries live in private XDG folders this program's main sets before GLib reads them.
#include "QuenmarNative/Controls/VoiceCommand.h"
#include "QuenmarNative/Controls/VoiceControls.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <gio/gdesktopappinfo.h>

#include <benchmark/benchmark.h>

using namespace quenmar;

namespace {

constexpr int entryCount = 300;

// Names as installed programs carry them: words, versions with numbers and dashes, a few accents.
QString programName(int n)
{
    static const QStringList words{QStringLiteral("Office"), QStringLiteral("Text Editor"), QStringLiteral("Terminal"),
                                   QStringLiteral("Image Viewer"), QStringLiteral("Écran"), QStringLiteral("Mail"),
                                   QStringLiteral("Calendar"), QStringLiteral("Gestionnaire de fichiers"),
                                   QStringLiteral("Sound Recorder"), QStringLiteral("Disk Usage")};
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
    const QString command = QStringLiteral("Open ") + apps.at(1000).name + u'.';
    for (auto _ : state)
        benchmark::DoNotOptimize(VoiceCommand::resolve(command, apps, std::nullopt));
}

void BM_BareNfcComparesFloor(benchmark::State &state)
{
    const QList<VoiceApplication> apps = applications(2000);
    const QString spoken = Text::lowercased(apps.at(1000).name);
    for (auto _ : state) {
        int matches = 0;
        for (const VoiceApplication &app : apps)
            matches += Text::nfc(app.name) == spoken;
        benchmark::DoNotOptimize(matches);
    }
}

QStringList &entryIDs()
{
    static QStringList ids;
    return ids;
}

void BM_ApplicationsOverThreeHundredEntries(benchmark::State &state)
{
    QStringList classes;
    for (const QString &id : entryIDs())
        classes.append(QString(id).chopped(8));
    SystemVoiceApplications system([classes] { return classes; });
    qsizetype listed = 0;
    for (auto _ : state)
        listed = system.applications().size();
    state.counters["listed"] = double(listed);
}

void BM_GioLoadingTheSameEntriesFloor(benchmark::State &state)
{
    for (auto _ : state) {
        int loaded = 0;
        for (const QString &id : entryIDs()) {
            if (GDesktopAppInfo *info = g_desktop_app_info_new(id.toUtf8().constData())) {
                ++loaded;
                g_object_unref(info);
            }
        }
        benchmark::DoNotOptimize(loaded);
    }
}

BENCHMARK(BM_ResolveAmongTwoThousand)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareNfcComparesFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApplicationsOverThreeHundredEntries)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GioLoadingTheSameEntriesFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir folder;
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("home")).toUtf8());
    qputenv("XDG_DATA_DIRS", folder.filePath(QStringLiteral("system")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    QDir().mkpath(folder.filePath(QStringLiteral("system")));
    const QString applications = folder.filePath(QStringLiteral("home/applications"));
    QDir().mkpath(applications);
    for (int n = 0; n < entryCount; ++n) {
        const QString stem = QStringLiteral("org.example.") + QUuid::createUuid().toString(QUuid::Id128);
        QFile entry(applications + u'/' + stem + QStringLiteral(".desktop"));
        if (!entry.open(QIODevice::WriteOnly))
            return 1;
        entry.write("[Desktop Entry]\nType=Application\nName=" + programName(n).toUtf8() + "\nName[de]=Programm "
                    + QByteArray::number(n) + "\nExec=/bin/true\nStartupWMClass=" + stem.toUtf8() + "\n");
        entryIDs().append(stem + QStringLiteral(".desktop"));
    }
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
