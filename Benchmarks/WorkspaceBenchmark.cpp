// The workspace on the full profile (500 saved records of about 44 000 characters each), each
// figure beside its reference measured in the same run:
// - listing the saved dictations for a search that matches nothing, warm (the folded fields kept)
//   and cold, against a plain case-insensitive QString::contains over the same fields;
// - switching the page of the real window, laid out and drawn offscreen.
#include "LargeStoreFixture.h"
#include "QuenmarNativeTests/NativeFakes.h"

#include <QuenmarCore/Store/StoreDocument.h>
#include <QuenmarNative/Workspace/CaptureWorkspacePresentation.h>
#include <QuenmarNative/Window/WorkspaceView.h>

#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
namespace P = CaptureWorkspacePresentation;

namespace {

// Words a user might type that no record holds: digits, a dash, an accent.
const QString query = u"  Überweisung 2027–03 #4411-B "_s;

const QList<SavedTranscript> &history()
{
    static const QList<SavedTranscript> records = LargeStore::document().history;
    return records;
}

qint64 searchedCharacters(CaptureMode mode)
{
    qint64 n = 0;
    for (const SavedTranscript &t : history())
        if (t.mode == mode) {
            n += t.title.size() + t.text.size() + t.notes.size();
            for (const MeetingSpeaker &s : t.speakers)
                n += s.label.size();
        }
    return n;
}

void BM_SavedNoMatchWarm(benchmark::State &state)
{
    P::saved(history(), CaptureMode::dictation, query); // folds every field once
    for (auto _ : state) {
        auto list = P::saved(history(), CaptureMode::dictation, query);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * searchedCharacters(CaptureMode::dictation) * 2);
}

void BM_SavedNoMatchCold(benchmark::State &state)
{
    for (auto _ : state) {
        P::forgetFoldedFields();
        auto list = P::saved(history(), CaptureMode::dictation, query);
        benchmark::DoNotOptimize(list);
    }
    state.SetBytesProcessed(state.iterations() * searchedCharacters(CaptureMode::dictation) * 2);
}

// The reference: Qt's own case-insensitive containment over the same fields, in the same order.
void BM_PlainContainsReference(benchmark::State &state)
{
    const QString q = query.trimmed();
    for (auto _ : state) {
        QList<SavedTranscript> kept;
        for (const SavedTranscript &t : history()) {
            if (t.mode != CaptureMode::dictation)
                continue;
            bool hit = t.title.contains(q, Qt::CaseInsensitive) || t.text.contains(q, Qt::CaseInsensitive)
                || t.notes.contains(q, Qt::CaseInsensitive);
            for (const MeetingSpeaker &s : t.speakers)
                hit = hit || s.label.contains(q, Qt::CaseInsensitive);
            if (hit)
                kept.append(t);
        }
        benchmark::DoNotOptimize(kept);
    }
    state.SetBytesProcessed(state.iterations() * searchedCharacters(CaptureMode::dictation) * 2);
}

// The real window over a model that loaded the full profile.
struct Window
{
    QTemporaryDir root{QDir::currentPath() + u"/workspace-benchmark-XXXXXX"_s};
    std::unique_ptr<ModelRig> rig;
    QMainWindow window;

    Window()
    {
        const QString path = root.path() + u"/profile"_s;
        LargeStore::writeProfile(path, LargeStore::document().encode());
        rig = std::make_unique<ModelRig>([path](Services &s) {
            s.environment = [path] { return NativeProfile::Environment{{u"QUENMAR_NATIVE_DATA_DIR"_s, path}}; };
        });
        rig->model->refreshAvailability();
        runUntilDone(rig->model->availabilitySettled(), std::chrono::seconds(120));
        window.setCentralWidget(new WorkspaceView(rig->model.get()));
        window.resize(1120, 780);
        window.show();
        QCoreApplication::processEvents();
    }
};

// Its widgets end before the application object does: Qt cannot destroy a widget after that.
std::optional<Window> shared;

Window &window()
{
    if (!shared)
        shared.emplace();
    return *shared;
}

void BM_PageSwitchLaidOutAndDrawn(benchmark::State &state)
{
    Window &w = window();
    const WorkspacePage pages[] = {WorkspacePage::dictation, WorkspacePage::settings, WorkspacePage::mobile, WorkspacePage::team};
    for (WorkspacePage page : pages) { // every page view made once
        w.rig->model->selectWorkspacePage(page);
        QCoreApplication::processEvents();
    }
    int n = 0;
    for (auto _ : state) {
        w.rig->model->selectWorkspacePage(pages[n++ % 4]);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPixmap drawn = w.window.grab();
        benchmark::DoNotOptimize(drawn);
    }
}

// The reference: drawing the same window again with nothing changed.
void BM_RedrawReference(benchmark::State &state)
{
    Window &w = window();
    for (auto _ : state) {
        QPixmap drawn = w.window.grab();
        benchmark::DoNotOptimize(drawn);
    }
}

} // namespace

BENCHMARK(BM_SavedNoMatchWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SavedNoMatchCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainContainsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageSwitchLaidOutAndDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RedrawReference)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
