// The assistant history server on a full profile (500 saved records, about 45 MB of store.json),
// as whole requests through the server: a search that scans every record (its text is nowhere) and
// a page read, in process and as `quenmar-mcp history` and `quenmar-mcp read` runs (wall time from
// start to exit, and the program's peak resident memory beside the file's size). Beside them,
// measured in the same run on the same file: reading and parsing the store file alone, the store's
// whole assistant read (parse, decode, checks), and Node reading, JSON.parse-ing and searching it
// the same way (when `node` is installed).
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

#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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
    QTemporaryDir root;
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
    MCPServer server(HistoryQueries::Reader(
        [folder](const HistoryQueries::Visit &visit) { NativeStore::readAssistantHistory(folder, visit); }));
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

struct Run
{
    bool succeeded = false;
    double seconds = 0;
    double peakBytes = 0;
};

const char measureFlag[] = "--measure-program";
char *benchmarkProgram = nullptr;

// A child's peak memory counts what its parent held before the exec when it was spawned sharing the
// parent's memory, as posix_spawn does: the program is run from a fresh, small copy of this
// benchmark (see main), which forks, execs it and prints its wall time and peak.
Run runProgram(const QStringList &arguments)
{
    Profile &p = profile();
    QList<QByteArray> words{QByteArray(benchmarkProgram), QByteArray(measureFlag), (p.root.path() + u"/output.json"_s).toLocal8Bit(),
                            QByteArray(QUENMAR_MCP_EXECUTABLE)};
    for (const QString &argument : arguments)
        words.append(argument.toUtf8());
    QStringList rest;
    for (qsizetype i = 1; i < words.size(); ++i)
        rest.append(QString::fromLocal8Bit(words[i]));
    QProcess measuring;
    measuring.start(QString::fromLocal8Bit(words[0]), rest);
    if (!measuring.waitForFinished(120000) || measuring.exitCode() != 0)
        return {};
    const QList<QByteArray> figures = measuring.readAllStandardOutput().trimmed().split(' ');
    if (figures.size() != 2)
        return {};
    QFile written(p.root.path() + u"/output.json"_s);
    const bool answered = written.open(QIODevice::ReadOnly) && written.read(1) == "{";
    return {answered, figures[0].toDouble(), figures[1].toDouble()};
}

// The measuring side: argv is the flag, the output file, then the program and its arguments.
int measureProgramRun(char **argv)
{
    timespec start{}, end{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0)
            ::_exit(127);
        ::execv(argv[3], argv + 3);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child)
        return 1;
    ::clock_gettime(CLOCK_MONOTONIC, &end);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
    std::printf("%.6f %.0f\n", double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9,
                double(usage.ru_maxrss) * 1024);
    return 0;
}

void measureProgram(benchmark::State &state, const QStringList &arguments)
{
    Profile &p = profile();
    double peak = 0;
    for (auto _ : state) {
        const Run run = runProgram(arguments);
        if (!run.succeeded) {
            state.SkipWithError("quenmar-mcp failed");
            return;
        }
        peak = std::max(peak, run.peakBytes);
        state.SetIterationTime(run.seconds);
    }
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["peak_per_file"] = peak / double(p.bytes.size());
    state.SetBytesProcessed(state.iterations() * p.bytes.size());
}

void BM_CommandHistoryNoMatch(benchmark::State &state)
{
    measureProgram(state, {u"history"_s, u"Quarterly Forecast"_s, u"--data-dir"_s, profile().path});
}

void BM_CommandRead(benchmark::State &state)
{
    measureProgram(state, {u"read"_s, profile().readId, u"--data-dir"_s, profile().path});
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
BENCHMARK(BM_CommandHistoryNoMatch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_CommandRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_ReadAndParseStoreFile)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_AssistantRead)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_NodeReadParseAndSearch)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

int main(int argc, char **argv)
{
    if (argc > 3 && std::strcmp(argv[1], measureFlag) == 0)
        return measureProgramRun(argv);
    benchmarkProgram = argv[0];
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
