// The store's three steps on a full profile (500 saved records, about 45 MB of store.json): open
// (read, decode, check, validate), change (append one dictation, which writes the whole file; the
// first change after an open encodes every record, later ones only what changed) and encode. Beside
// each, its floor, measured in the same run in the same temporary folder: reading the file, parsing
// it with simdjson and making every text a QString (open); every text of the document to UTF-8 and
// copied to one buffer (encode); the same bytes written to a fresh name, fsynced, renamed over a
// file and the folder fsynced (change); and Node reading and JSON.parse-ing the file (when `node`
// is installed).
#include "LargeStoreFixture.h"
#include "StoreFloor.h"

#include <TestSupport/RunUntilDone.h>

#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarCore/Support/JsonValue.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <simdjson.h>


#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

struct Profile
{
    StoreDocument document = LargeStore::document();
    QTemporaryDir root;
    QString path = root.path() + u"/profile"_s;
    QByteArray bytes;
    QList<QString> texts; // every text the document holds, keys aside

    Profile()
    {
        bytes = document.encode();
        LargeStore::writeProfile(path, bytes);
        collect(Json::parse(bytes).root());
    }

    void collect(const Json::Value &value)
    {
        switch (value.kind()) {
        case Json::Value::Kind::string: texts.append(value.toString()); break;
        case Json::Value::Kind::array: value.forEachElement([&](qsizetype, const Json::Value &v) { collect(v); }); break;
        case Json::Value::Kind::object: value.forEachMember([&](const QString &, const Json::Value &v) { collect(v); }); break;
        default: break;
        }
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

// The floor of open: the file read, parsed by simdjson and every key and text made a QString.
void BM_SimdjsonParseAndTexts(benchmark::State &state)
{
    Profile &p = profile();
    const QString file = p.path + u"/store.json"_s;
    for (auto _ : state) {
        if (StoreFloor::parseAndConvertStrings(StoreFloor::read(file)) == 0) {
            state.SkipWithError("simdjson refused the store file");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// Open's first step alone: the file read and parsed by our reader, no text made.
void BM_ReadAndParse(benchmark::State &state)
{
    Profile &p = profile();
    const QString file = p.path + u"/store.json"_s;
    for (auto _ : state) {
        QByteArray bytes = StoreFloor::read(file);
        bytes.reserve(bytes.size() + Json::readPadding);
        const Json::Document document = Json::parse(bytes);
        benchmark::DoNotOptimize(document.root().kind());
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The same with simdjson's own document.
void BM_ReadAndSimdjsonParse(benchmark::State &state)
{
    Profile &p = profile();
    simdjson::dom::parser parser;
    const QString file = p.path + u"/store.json"_s;
    for (auto _ : state) {
        QByteArray bytes = StoreFloor::read(file);
        bytes.reserve(bytes.size() + simdjson::SIMDJSON_PADDING);
        simdjson::dom::element root;
        if (parser.parse(bytes.constData(), size_t(bytes.size()), false).get(root)) {
            state.SkipWithError("simdjson refused the store file");
            return;
        }
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The floor of encode: every text of the document to UTF-8, copied to one buffer of the file's size.
void BM_TextsToUtf8AndCopy(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        QByteArray out(p.bytes.size(), Qt::Uninitialized);
        char *at = out.data();
        for (const QString &text : std::as_const(p.texts)) {
            const QByteArray utf8 = text.toUtf8();
            std::memcpy(at, utf8.constData(), size_t(utf8.size()));
            at += utf8.size();
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The floor of any change: the same bytes written to a fresh name, fsynced, renamed over the
// previous copy, and the folder fsynced.
void BM_PlainReplaceAndFsync(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        if (!StoreFloor::writeDurably(p.root.path(), u"plain.json"_s, p.bytes)) {
            state.SkipWithError("the plain write failed");
            return;
        }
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
BENCHMARK(BM_SimdjsonParseAndTexts)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadAndParse)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadAndSimdjsonParse)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AppendAndWrite)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_FirstWriteAfterOpen)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PlainReplaceAndFsync)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_EncodeDocument)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_TextsToUtf8AndCopy)->Unit(benchmark::kMillisecond)->Iterations(10);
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
