// The application model on a full profile (500 saved records, about 45 MB of store.json), each
// figure beside its reference measured in the same run:
// - creating the model and loading the local settings, against opening the store and reading one
//   snapshot, and against the floor of any reader: the file's bytes read, parsed with simdjson and
//   every string made a QString;
// - whether incoming account changes may be applied now, against comparing the same two lists of
//   saved transcripts for equality.
#include "LargeStoreFixture.h"
#include "StoreFloor.h"
#include "QuenmarNativeTests/NativeFakes.h"

#include <TestSupport/RunUntilDone.h>

#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarCore/Store/StoreDocument.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <optional>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

struct Profile
{
    QTemporaryDir root;
    QString path = root.path() + u"/profile"_s;
    qsizetype bytes = 0;

    Profile()
    {
        const QByteArray encoded = LargeStore::document().encode();
        bytes = encoded.size();
        LargeStore::writeProfile(path, encoded);
    }
};

Profile &profile()
{
    static Profile shared;
    return shared;
}

// A list equal to `list` that shares no text with it, as two decodes of one file would be.
QList<SavedTranscript> detached(const QList<SavedTranscript> &list)
{
    QList<SavedTranscript> copy;
    copy.reserve(list.size());
    for (const SavedTranscript &t : list) {
        SavedTranscript d = t;
        d.text = QString(t.text.constData(), t.text.size());
        d.rawText = QString(t.rawText.constData(), t.rawText.size());
        copy.append(std::move(d));
    }
    return copy;
}

std::function<void(Services &)> onProfile(const QString &path)
{
    return [path](Services &s) {
        s.environment = [path] { return NativeProfile::Environment{{u"QUENMAR_NATIVE_DATA_DIR"_s, path}}; };
    };
}

void BM_OpenAndSnapshot(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        auto store = runUntilDone(NativeStore::open(p.path), std::chrono::seconds(60));
        StoreSnapshot snapshot = runUntilDone(store->snapshot(), std::chrono::seconds(60));
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes);
}

void BM_ReadParseAndStringsFloor(benchmark::State &state)
{
    Profile &p = profile();
    const QString file = p.path + u"/store.json"_s;
    for (auto _ : state) {
        const QByteArray bytes = StoreFloor::read(file);
        if (StoreFloor::parseAndConvertStrings(bytes) == 0)
            state.SkipWithError("the profile's store did not parse");
    }
    state.SetBytesProcessed(state.iterations() * p.bytes);
}

void BM_ModelCreateAndLoad(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        std::optional<ModelRig> rig(std::in_place, onProfile(p.path));
        runUntilDone(rig->model->loadLocalSettings(p.path), std::chrono::seconds(60));
        benchmark::DoNotOptimize(rig->model->historyState().history.size());
        // The rig closes its model itself, outside the figure.
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * p.bytes);
}

struct Loaded
{
    ModelRig rig{onProfile(profile().path)};
    AccountBackupSnapshot incoming;
    QList<SavedTranscript> history;
    QList<SavedTranscript> written;

    Loaded()
    {
        runUntilDone(rig.model->loadLocalSettings(profile().path), std::chrono::seconds(60));
        incoming = runUntilDone(rig.model->store()->backupSnapshot(), std::chrono::seconds(60));
        incoming.transcripts = detached(incoming.transcripts);
        history = detached(rig.model->historyState().history);
        written = detached(incoming.transcripts);
    }
};

// Let go before the application, whose event loop its model's store needs to close.
std::unique_ptr<Loaded> &shared()
{
    static std::unique_ptr<Loaded> loadedProfile;
    return loadedProfile;
}

Loaded &loaded()
{
    if (!shared())
        shared() = std::make_unique<Loaded>();
    return *shared();
}

void BM_TranscriptListEquality(benchmark::State &state)
{
    Loaded &l = loaded();
    for (auto _ : state)
        benchmark::DoNotOptimize(l.history == l.written);
}

void BM_CanReceiveAccountChanges(benchmark::State &state)
{
    Loaded &l = loaded();
    bool ready = false;
    for (auto _ : state) {
        ready = l.rig.model->canReceiveAccountChanges(l.incoming);
        benchmark::DoNotOptimize(ready);
    }
    if (!ready)
        state.SkipWithError("the idle model refused the changes");
}

} // namespace

BENCHMARK(BM_ReadParseAndStringsFloor)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_OpenAndSnapshot)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_ModelCreateAndLoad)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_TranscriptListEquality)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CanReceiveAccountChanges)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared().reset();
    return 0;
}
