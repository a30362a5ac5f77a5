// The store's three steps on a full profile (500 saved records, about 45 MB of store.json): open
// (read, decode, check, validate), change (append one dictation, which writes the whole file; the
// first change after an open encodes every record, later ones only what changed), and
// beside them two references measured in the same run on the same disk: writing and fsyncing the
// same number of bytes with plain POSIX calls, and Node reading and JSON.parse-ing the same file
// (when `node` is installed).
#include "LargeStoreFixture.h"

#include <TestSupport/RunUntilDone.h>

#include <QuenmarCore/Store/NativeStore.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

struct Profile
{
    StoreDocument document = LargeStore::document();
    QTemporaryDir root{QDir::currentPath() + u"/store-benchmark-XXXXXX"_s};
    QString path = root.path() + u"/profile"_s;
    QByteArray bytes;

    Profile()
    {
        bytes = document.encode();
        LargeStore::writeProfile(path, bytes);
    }
};

Profile &profile()
{
    static Profile shared;
    return shared;
}

void BM_Open(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        auto store = runUntilDone(NativeStore::open(p.path), std::chrono::seconds(60));
        benchmark::DoNotOptimize(store);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

void BM_AppendAndWrite(benchmark::State &state)
{
    Profile &p = profile();
    auto store = runUntilDone(NativeStore::open(p.path), std::chrono::seconds(60));
    static int next = 1000; // repetitions add to the same profile
    for (auto _ : state) {
        auto history = runUntilDone(store->append(LargeStore::dictation(next++), true), std::chrono::seconds(60));
        benchmark::DoNotOptimize(history);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The first change after an open: no record's bytes are known yet, so the whole history is encoded.
void BM_FirstWriteAfterOpen(benchmark::State &state)
{
    Profile &p = profile();
    static int next = 100000;
    for (auto _ : state) {
        state.PauseTiming();
        auto store = runUntilDone(NativeStore::open(p.path), std::chrono::seconds(60));
        state.ResumeTiming();
        auto history = runUntilDone(store->append(LargeStore::dictation(next++), true), std::chrono::seconds(60));
        benchmark::DoNotOptimize(history);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The share of a change that is encoding: the whole document to bytes, in memory.
void BM_EncodeDocument(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        QByteArray bytes = p.document.encode();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The floor of any whole-file write: the same bytes through write(2) and fsync(2).
void BM_PlainWriteAndFsync(benchmark::State &state)
{
    Profile &p = profile();
    const QByteArray target = (p.root.path() + u"/plain.bin"_s).toLocal8Bit();
    for (auto _ : state) {
        const int fd = ::open(target.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        qint64 done = 0;
        while (done < p.bytes.size()) {
            const ssize_t n = ::write(fd, p.bytes.constData() + done, size_t(p.bytes.size() - done));
            if (n <= 0)
                break;
            done += n;
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// Node's own clock around readFileSync and JSON.parse, so that its start-up is left out.
void BM_NodeReadAndParse(benchmark::State &state)
{
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    if (node.isEmpty()) {
        state.SkipWithError("node is not installed");
        return;
    }
    Profile &p = profile();
    const QString script = uR"(
const fs = require('fs');
const file = process.argv[1];
const t0 = process.hrtime.bigint();
const doc = JSON.parse(fs.readFileSync(file, 'utf8'));
const t1 = process.hrtime.bigint();
if (!Array.isArray(doc.history)) process.exit(2);
process.stdout.write(String(Number(t1 - t0) / 1e9));
)"_s;
    for (auto _ : state) {
        QProcess child;
        child.start(node, {u"-e"_s, script, p.path + u"/store.json"_s});
        child.waitForFinished(120000);
        const double seconds = child.readAllStandardOutput().toDouble();
        if (child.exitCode() != 0 || seconds <= 0) {
            state.SkipWithError("node failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

} // namespace

BENCHMARK(BM_Open)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AppendAndWrite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstWriteAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_PlainWriteAndFsync)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NodeReadAndParse)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
