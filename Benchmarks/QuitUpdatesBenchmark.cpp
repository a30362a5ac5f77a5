// The quit and update side on a full profile (500 saved records, about 45 MB of store.json), each
// figure beside its reference measured in the same run:
// - reserving the model for an update installation, against the two store reads it awaits and
//   their floor, two empty calls on an actor's thread;
// - 100,000 download data callbacks with the "App updates" card shown offscreen, against the same
//   callbacks with no view.
#include "LargeStoreFixture.h"
#include "QuenmarNativeTests/NativeFakes.h"

#include <TestSupport/RunUntilDone.h>

#include <QuenmarCore/Concurrency/Actor.h>
#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarNative/Model/ModelUpdateHost.h>
#include <QuenmarNative/Updates/Views/AppUpdateSettings.h>
#include <QuenmarNative/Updates/AppUpdater.h>

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

constexpr int callbacks = 100'000;

struct Loaded
{
    QTemporaryDir root;
    QString path = root.path() + u"/profile"_s;
    std::unique_ptr<ModelRig> rig;

    Loaded()
    {
        LargeStore::writeProfile(path, LargeStore::document().encode());
        rig = std::make_unique<ModelRig>([p = path](Services &s) {
            s.environment = [p] { return NativeProfile::Environment{{u"QUENMAR_NATIVE_DATA_DIR"_s, p}}; };
        });
        runUntilDone(rig->model->loadLocalSettings(path), std::chrono::seconds(60));
    }
};

// Made on first use and let go before the application, whose event loop its model's store needs
// to close.
std::unique_ptr<Loaded> &shared()
{
    static std::unique_ptr<Loaded> profile;
    return profile;
}

Loaded &loaded()
{
    if (!shared())
        shared() = std::make_unique<Loaded>();
    return *shared();
}

void BM_TwoStoreReads(benchmark::State &state)
{
    const std::shared_ptr<NativeStore> store = loaded().rig->model->store();
    for (auto _ : state) {
        benchmark::DoNotOptimize(runUntilDone(store->backupSnapshot(), std::chrono::seconds(60)));
        benchmark::DoNotOptimize(runUntilDone(store->snapshot(), std::chrono::seconds(60)));
        // The same pause as the reservation's release, so both pay its timer reads.
        state.PauseTiming();
        state.ResumeTiming();
    }
}

void BM_TwoActorCalls(benchmark::State &state)
{
    Actor actor(u"floor"_s);
    for (auto _ : state) {
        runUntilDone(actor.run([] { return 1; }), std::chrono::seconds(60));
        runUntilDone(actor.run([] { return 2; }), std::chrono::seconds(60));
        state.PauseTiming();
        state.ResumeTiming();
    }
}

void BM_ReserveUpdateInstallation(benchmark::State &state)
{
    AppModel &model = *loaded().rig->model;
    for (auto _ : state) {
        if (!runUntilDone(model.reserveUpdateInstallation(false), std::chrono::seconds(60))) {
            state.SkipWithError("the idle model refused the reservation");
            break;
        }
        state.PauseTiming();
        model.releaseUpdateInstallation();
        state.ResumeTiming();
    }
}

class QuietEngine final : public UpdateEngine
{
public:
    bool automaticallyChecksForUpdates() const override { return true; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    bool automaticallyDownloadsUpdates() const override { return true; }
    void setAutomaticallyDownloadsUpdates(bool) override {}
    bool canCheckForUpdates() const override { return true; }
    bool sessionInProgress() const override { return false; }
    void checkForUpdates() override {}
};

void download(AppUpdater &updater)
{
    updater.downloadStarted([] {});
    updater.expectedContentLength(quint64(callbacks) * 10);
    for (int i = 0; i < callbacks; ++i)
        updater.dataReceived(10);
    QCoreApplication::processEvents(); // the view's render, when there is one
}

void BM_DataReceived(benchmark::State &state)
{
    const bool withCard = state.range(0) != 0;
    ModelRig rig;
    ModelUpdateHost host(rig.model.get());
    AppUpdater updater(&host, std::make_shared<QuietEngine>());
    std::unique_ptr<AppUpdateSettings> card;
    if (withCard) {
        card = std::make_unique<AppUpdateSettings>(rig.model.get(), &updater, AppModel::buildInfo());
        card->resize(560, 420);
        card->show();
        QCoreApplication::processEvents();
    }
    for (auto _ : state)
        download(updater);
    state.SetItemsProcessed(state.iterations() * callbacks);
    state.SetLabel(withCard ? "card shown" : "no view");
}

} // namespace

BENCHMARK(BM_TwoActorCalls)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_TwoStoreReads)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_ReserveUpdateInstallation)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_DataReceived)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared().reset();
    return 0;
}
