// The settings file at its limits: 500 dictionary entries, 200 writing-style rules and 500
// snippets of about 3,800 characters, just under the 2,000,000-byte preferences limit. Writing the
// file (settingsFileData) and reviewing it (the checked read plus the merge plan) against the
// core's own parse and pretty write of the very same bytes, in the same run.
#include "QuenmarNative/Settings/SettingsFile.h"

#include "QuenmarCore/Store/SettingsFileMerge.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

using namespace quenmar;

namespace {

const QStringList sentences{
    QStringLiteral("Thanks for your note on the Q3 budget \u2014 it is 12% over, roughly $4,250, so let's review it on 2026-01-14 at 09:30."),
    QStringLiteral("Please send the signed contract (ref. AB-2291) to Dana before Friday; the 3 draft copies can go to the archive."),
    QStringLiteral("Our office is at 12 Mill Lane, Flat 4-B, Leeds LS1 4DY \u2013 the entrance is on the left, next to the caf\u00e9."),
    QStringLiteral("Kind regards, Ada Lovelace \u00b7 Head of Research \u00b7 +44 20 7946 0958 \u00b7 ada@example.com"),
};

QString body(QRandomGenerator &random, qsizetype length)
{
    QString text;
    while (text.size() < length)
        text += sentences[random.bounded(int(sentences.size()))] + (random.bounded(5) == 0 ? u'\n' : u' ');
    return text.left(length);
}

const NativeSettings &current()
{
    static const NativeSettings settings = [] {
        QRandomGenerator random(7);
        NativeSettings s;
        for (int i = 0; i < 500; ++i)
            s.dictionary.append({QUuid::createUuid(), QStringLiteral("term %1 q%2").arg(i).arg(random.bounded(90)),
                                 QStringLiteral("Term-%1 (Q%2)").arg(i).arg(random.bounded(90))});
        for (int i = 0; i < 500; ++i)
            s.snippets.append({QUuid::createUuid(), QStringLiteral("snippet %1 number %2").arg(i).arg(random.bounded(1000)),
                               body(random, 3640 + random.bounded(60))});
        for (int i = 0; i < 100; ++i)
            s.appWritingStyles.append({QStringLiteral("org.example.App%1").arg(i), QStringLiteral("App %1").arg(i),
                                       WritingStyle(random.bounded(4))});
        for (int i = 0; i < 100; ++i)
            s.appWritingStyles.append({QStringLiteral("website:site-%1.example.com").arg(i),
                                       QStringLiteral("site-%1.example.com").arg(i), WritingStyle(random.bounded(4))});
        s.cloudLanguageHints = {QStringLiteral("en"), QStringLiteral("fr"), QStringLiteral("zh-tw")};
        s.silenceSeconds = 4;
        return s;
    }();
    return settings;
}

// The same settings with some entries changed and some new, as a file from another computer.
const QByteArray &file()
{
    static const QByteArray bytes = [] {
        NativeSettings other = current();
        for (int i = 0; i < 500; i += 7)
            other.snippets[i].text.replace(0, 5, QStringLiteral("Hello"));
        for (int i = 0; i < 500; i += 11)
            other.dictionary[i] = {QUuid::createUuid(), QStringLiteral("new word %1").arg(i), QStringLiteral("New-%1").arg(i)};
        return SettingsFile::data(other);
    }();
    return bytes;
}

void BM_SettingsFileData(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SettingsFile::data(current()));
    state.SetBytesProcessed(qint64(state.iterations()) * file().size());
}

void BM_ReviewSettingsFile(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(SettingsFile::review(file(), current()));
    state.SetBytesProcessed(qint64(state.iterations()) * file().size());
}

// Floors: the core's parse of the file's bytes, and its pretty write of the parsed document.
void BM_CoreParseFloor(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Json::parse(file()));
    state.SetBytesProcessed(qint64(state.iterations()) * file().size());
}

void BM_CoreWriteFloor(benchmark::State &state)
{
    const Json::Document document = Json::parse(file());
    for (auto _ : state) {
        QByteArray out;
        Json::Writer w(out, Json::Style::pretty);
        document.root().write(w);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(qint64(state.iterations()) * file().size());
}

BENCHMARK(BM_SettingsFileData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreWriteFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReviewSettingsFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoreParseFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The fixture stays inside the limits the reader checks, or the review measures a refusal.
    const qsizetype size = file().size();
    if (size > SettingsFile::maximumBytes)
        qFatal("the fixture file has %lld bytes", qlonglong(size));
    const NativeSettings incoming = SettingsFile::settings(file(), current());
    if (SettingsFile::review(file(), current()) != SettingsFileMerge::plan(current(), incoming))
        qFatal("the review's plan is not the plan of the file's settings");
    std::fprintf(stderr, "settings file: %lld bytes\n", qlonglong(size));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
