// The dictionary card's redraw after one added entry over a 500-entry dictionary, next to building
// the card afresh over the same dictionary in the same run; the settings search per keystroke.
#include "QuenmarNative/Settings/Views/DictionarySettings.h"
#include "QuenmarNative/Settings/SettingsIndex.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"
#include "QuenmarNativeTests/NativeFakes.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QRandomGenerator>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Names and terms people keep: product names with versions, people, codes with dashes.
QList<PhraseCorrection> dictionary(int count)
{
    const QStringList stems{QStringLiteral("kube"), QStringLiteral("post gres"), QStringLiteral("dana o'neil"),
                            QStringLiteral("x j two hundred"), QStringLiteral("q three budget"), QStringLiteral("b a one seventeen")};
    const QStringList spellings{QStringLiteral("Kubernetes"), QStringLiteral("PostgreSQL 16"), QStringLiteral("Dana O’Neil"),
                                QStringLiteral("XJ-200"), QStringLiteral("Q3 budget"), QStringLiteral("BA 117")};
    // The fixed seed gives the same sequence of picks on each call, so runs work on the same
    // terms; only the UUIDs differ.
    QRandomGenerator random(7);
    QList<PhraseCorrection> out;
    for (int i = 0; i < count; ++i) {
        // One index picks from both lists, so they must keep the same length and order. The number
        // i keeps terms unique though the stems repeat: i = 12 with k = 0 gives "kube 12" and
        // "Kubernetes-12".
        const int k = int(random.bounded(stems.size()));
        out.append({QUuid::createUuid(), stems[k] + u' ' + QString::number(i), spellings[k] + u'-' + QString::number(i)});
    }
    return out;
}

struct Rig
{
    ModelRig rig;
    // Declared after rig because it is built from rig's model; it is also destroyed first.
    WorkspaceState state{*rig.model};
    Rig(int entries)
    {
        NativeSettings settings = rig.model->settings();
        settings.dictionary = dictionary(entries);
        rig.model->setSettings(settings);
    }
};

void BM_DictionaryCardAddOne(benchmark::State &state)
{
    // One entry short of 500, so that the card holds 500 once the new one is in, the same size as
    // the rebuild reference.
    Rig r(499);
    DictionarySettings card(r.state, false);
    const NativeSettings base = r.rig.model->settings();
    for (auto _ : state) {
        state.PauseTiming();
        // Back to 499 entries and drawn, with the clock stopped. Without this render the timed one
        // would also have to undo the previous iteration's entry.
        r.rig.model->setSettings(base);
        card.renderNow();
        NativeSettings next = base;
        next.dictionary.append({QUuid::createUuid(), QStringLiteral("jay son 2026-01-14"), QStringLiteral("JSON")});
        r.rig.model->setSettings(std::move(next));
        state.ResumeTiming();
        card.renderNow();
    }
}

void BM_DictionaryCardRebuildReference(benchmark::State &state)
{
    Rig r(500);
    for (auto _ : state) {
        // The card lives for one iteration, so its destruction is timed along with its
        // construction.
        DictionarySettings card(r.state, false);
        benchmark::DoNotOptimize(card.rowsMade());
    }
}

void BM_SettingsSearchKeystroke(benchmark::State &state)
{
    const QString typed = QStringLiteral("voice rewrite");
    qsizetype length = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SettingsIndex::search(QStringView(typed).left(length)));
        // Steps the prefix through 1 to 13 characters and round again: 12 % 13 + 1 = 13, then 13 %
        // 13 + 1 = 1. The search never gets an empty text.
        length = length % typed.size() + 1;
    }
}

} // namespace

BENCHMARK(BM_DictionaryCardAddOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DictionaryCardRebuildReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SettingsSearchKeystroke)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin as it is constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
