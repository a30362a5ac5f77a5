// The assistant history server on a full profile (500 saved records, about 45 MB of store.json),
// as whole requests through the server: a search that scans every record (its text is nowhere) and
// a page read. Beside them, measured in the same run on the same file: reading and parsing the
// store file alone, the store's whole assistant read (parse, decode, checks), and Node reading,
// JSON.parse-ing and searching it the same way (when `node` is installed).
#include "LargeStoreFixture.h"

#include <QuenmarMCP/MCPServer.h>

#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarCore/Store/StoreDocument.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sys/stat.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// The shared full profile's records, with meetings that carry notes and no segments.
SavedTranscript record(int i)
{
    SavedTranscript t = LargeStore::dictation(i);
    t.createdAt = Date{789000000.0 + i};
    if (i % 10 == 0) {
        t.mode = CaptureMode::meeting;
        t.notes = LargeStore::prose(i + 3, 500);
        t.segments.clear();
    }
    return t;
}

struct Profile
{
    QTemporaryDir root{QDir::currentPath() + u"/history-server-benchmark-XXXXXX"_s};
    QString path = root.path() + u"/profile"_s;
    QString file = path + u"/store.json"_s;
    QByteArray bytes;
    QString readId;

    Profile()
    {
        StoreDocument document = StoreDocument::makeDefault(Date::now());
        document.assistantAccess = true;
        for (int i = 0; i < 500; ++i)
            document.history.append(record(i));
        readId = Json::uuidText(document.history[250].id);
        bytes = document.encode();
        LargeStore::writeProfile(path, bytes);
    }
};

Profile &profile()
{
    static Profile shared;
    return shared;
}

MCPServer openedServer(const QString &folder)
{
    MCPServer server([folder] { return NativeStore::readAssistantHistory(folder); });
    server.receive(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"b","version":"1"}}})");
    server.receive(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    return server;
}

void expectResult(benchmark::State &state, const std::optional<QByteArray> &reply)
{
    if (!reply || !reply->contains("\"isError\":false"))
        state.SkipWithError(reply ? reply->left(300).constData() : "no reply");
}

void BM_SearchRequest(benchmark::State &state)
{
    Profile &p = profile();
    MCPServer server = openedServer(p.path);
    const QByteArray request =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenmar_search_history","arguments":{"query":"Quarterly Forecast"}}})";
    for (auto _ : state) {
        const std::optional<QByteArray> reply = server.receive(request);
        expectResult(state, reply);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

void BM_ReadPageRequest(benchmark::State &state)
{
    Profile &p = profile();
    MCPServer server = openedServer(p.path);
    const QByteArray first = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"quenmar_read_transcript","arguments":{"id":")"
                             + p.readId.toLatin1() + R"("}}})";
    const std::optional<QByteArray> firstReply = server.receive(first);
    const qsizetype at = firstReply ? firstReply->indexOf("\"version\":\"") : -1;
    if (at < 0) {
        state.SkipWithError("the first page failed");
        return;
    }
    const QByteArray version = firstReply->mid(at + 11, 64);
    const QByteArray request = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"quenmar_read_transcript","arguments":{"id":")"
                               + p.readId.toLatin1() + R"(","offset":8000,"version":")" + version + R"("}}})";
    for (auto _ : state) {
        const std::optional<QByteArray> reply = server.receive(request);
        expectResult(state, reply);
        benchmark::DoNotOptimize(reply);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// The floor: reading the file and parsing it, nothing decoded.
void BM_ReadAndParseStoreFile(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        QFile file(p.file);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the store file could not be opened");
            return;
        }
        const Json::Document parsed = Json::parse(file.readAll());
        benchmark::DoNotOptimize(parsed.root().kind());
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// What every request starts with: the store's read, with decoding and every check.
void BM_AssistantRead(benchmark::State &state)
{
    Profile &p = profile();
    for (auto _ : state) {
        QList<SavedTranscript> history = NativeStore::readAssistantHistory(p.path);
        benchmark::DoNotOptimize(history);
    }
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

// Node's own clock around reading, JSON.parse and a case-insensitive search of the same fields,
// so that its start-up is left out.
void BM_NodeReadParseAndSearch(benchmark::State &state)
{
    const QString node = QStandardPaths::findExecutable(u"node"_s);
    if (node.isEmpty()) {
        state.SkipWithError("node is not installed");
        return;
    }
    Profile &p = profile();
    const QString script = uR"(
const fs = require('fs');
const query = 'quarterly forecast'.normalize('NFC');
const t0 = process.hrtime.bigint();
const doc = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
const key = (s) => s.normalize('NFC').toLowerCase();
const matches = doc.history.filter((r) => [r.title, r.text, r.notes ?? ''].some((f) => key(f).includes(query)));
matches.sort((a, b) => b.createdAt - a.createdAt);
const t1 = process.hrtime.bigint();
if (doc.history.length !== 500 || matches.length !== 0) process.exit(2);
process.stdout.write(String(Number(t1 - t0) / 1e9));
)"_s;
    for (auto _ : state) {
        QProcess child;
        child.start(node, {u"-e"_s, script, p.file});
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

BENCHMARK(BM_SearchRequest)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadPageRequest)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadAndParseStoreFile)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AssistantRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NodeReadParseAndSearch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

BENCHMARK_MAIN();
