// The capture and history pages offscreen, each figure beside its reference measured in the same
// run:
// - the history page with ten rows, built, laid out and drawn, against ten bare labels of the same
//   titles and texts laid out and drawn;
// - one input-level reading while a dictation records, in the whole window, against the same
//   level meter alone in a window of its own;
// - the segment rows of a four-hour meeting (3,000 turns) scrolled to their end: one revised last
//   turn laid out and its screen drawn, the screen drawn alone and with every word selected,
//   against drawing twenty of the texts as bare wrapped text (goal: a screen, selected or not,
//   within three times that).
#include "QuenmarNativeTests/NativeFakes.h"

#include <QuenmarCore/Store/NativeStore.h>
#include <QuenmarNative/Kit/AudioLevelView.h>
#include <QuenmarNative/Workspace/Views/HistoryPage.h>
#include <QuenmarNative/Workspace/Views/TranscriptSegmentList.h>
#include <QuenmarNative/Workspace/WorkspaceState.h>
#include <QuenmarNative/Window/WorkspaceView.h>

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <optional>

#include <malloc.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QStringList texts{u"Call Dana back about the Q3 budget – 14:30 on 2 May, and move the review to 09:15."_s,
                        u"Order 12 chairs (model 4411-B) for the second floor; invoice 2027-03 goes to Lee."_s,
                        u"Draft: ship v2.4.1 after the 3-step QA pass – 2 blockers left, both UI."_s,
                        u"Remind Sam: rent is €1,250 from 1 June; the deposit is 2 months."_s};

// A model with thirty saved dictations of random identifiers.
struct Profile
{
    ModelRig rig;
    Profile()
    {
        rig.load();
        QRandomGenerator random(2026);
        for (int n = 0; n < 30; ++n) {
            SavedTranscript t;
            t.id = QUuid::createUuid();
            t.mode = CaptureMode::dictation;
            t.createdAt = Date{8e8 - n * 3600 - random.bounded(600)};
            t.title = n % 3 ? u"Follow-up %1 – %2"_s.arg(n).arg(random.bounded(100, 999)) : QString();
            t.text = texts.at(n % texts.size());
            t.delivery = u"Saved"_s;
            runUntilDone(rig.model->store()->append(t, true));
        }
        rig.model->applyStoreSnapshot(runUntilDone(rig.model->store()->snapshot()), false);
    }
};

// What the event loop does between two shows: without it every page's posted events stay queued,
// and each later widget's destruction scans them all.
void settleEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Made and ended inside main, while the application still runs: its store's work ends before exit.
std::optional<Profile> shared;

Profile &profile()
{
    if (!shared)
        shared.emplace();
    return *shared;
}

void BM_HistoryPageTenRows(benchmark::State &state)
{
    AppModel &model = *profile().rig.model;
    WorkspaceState workspace(model);
    workspace.browsingHistory = true;
    const CaptureHistoryHooks hooks;
    for (auto _ : state) {
        HistoryPage page(model, workspace, hooks, [] {});
        page.resize(760, 1400);
        page.render();
        page.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPixmap drawn = page.grab();
        benchmark::DoNotOptimize(drawn);
        state.PauseTiming();
        settleEvents();
        state.ResumeTiming();
    }
}

// The reference: ten bare labels holding each row's title and text.
void BM_TenBareLabelsReference(benchmark::State &state)
{
    const QList<SavedTranscript> rows = profile().rig.model->historyState().history.mid(0, 10);
    for (auto _ : state) {
        QWidget page;
        auto *column = new QVBoxLayout(&page);
        for (const SavedTranscript &t : rows)
            column->addWidget(new QLabel((t.title.isEmpty() ? u"Dictation"_s : t.title) + u'\n' + t.text, &page));
        page.resize(760, 1400);
        page.show();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QPixmap drawn = page.grab();
        benchmark::DoNotOptimize(drawn);
        state.PauseTiming();
        settleEvents();
        state.ResumeTiming();
    }
}

void BM_LevelReadingInTheWindow(benchmark::State &state)
{
    AppModel &model = *profile().rig.model;
    QMainWindow window;
    window.setCentralWidget(new WorkspaceView(&model));
    window.resize(1120, 780);
    window.show();
    model.setPhase(u"listening"_s);
    model.setPartial(texts.first());
    QCoreApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        model.setLevel((n++ % 60) / 60.0);
        QCoreApplication::processEvents();
    }
    model.setPhase(u"idle"_s);
    model.setPartial(QString());
}

// The reference: the meter alone, in a window of its size.
void BM_LevelMeterAloneReference(benchmark::State &state)
{
    AudioLevelView meter;
    meter.resize(760, 36);
    meter.setListening(true);
    meter.show();
    QCoreApplication::processEvents();
    int n = 0;
    for (auto _ : state) {
        meter.setLevel((n++ % 60) / 60.0);
        QCoreApplication::processEvents();
    }
}

QList<TranscriptSegment> fourHourTurns()
{
    QList<TranscriptSegment> turns;
    for (int i = 0; i < 3000; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.start = i * 4.8;
        s.duration = 4;
        s.channel = i % 2 ? AudioChannel::system : AudioChannel::microphone;
        s.text = texts.at(i % texts.size());
        turns.append(s);
    }
    return turns;
}

// The rows in a one-screen scroll area at their end, as the capture page shows a live meeting.
struct SegmentScreen
{
    QScrollArea area;
    TranscriptSegmentList *list = new TranscriptSegmentList;
    QList<TranscriptSegment> turns = fourHourTurns();
    SegmentScreen()
    {
        area.setWidgetResizable(true);
        area.setWidget(list);
        area.resize(860, 800);
        list->setSegments(turns);
        area.show();
        QCoreApplication::processEvents();
        area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
    }
    // Draws the rows the scroll area shows, as its paint does.
    void draw()
    {
        const QRect shown(0, area.verticalScrollBar()->value(), area.viewport()->width(), area.viewport()->height());
        canvas.fill(Qt::white);
        list->render(&canvas, QPoint(), QRegion(shown), QWidget::RenderFlags());
    }
    QImage canvas{860, 800, QImage::Format_ARGB32_Premultiplied};
};

void BM_SegmentRowsRevisedTurnFourHours(benchmark::State &state)
{
    SegmentScreen screen;
    int n = 0;
    for (auto _ : state) {
        screen.turns.last().text = texts.at(n++ % texts.size()) + u" and then"_s;
        screen.list->setSegments(screen.turns);
        screen.draw();
    }
}

void BM_SegmentRowsScreenFourHours(benchmark::State &state)
{
    SegmentScreen screen;
    for (auto _ : state)
        screen.draw();
}

void BM_SegmentRowsScreenSelectedFourHours(benchmark::State &state)
{
    SegmentScreen screen;
    screen.list->selectAll();
    for (auto _ : state)
        screen.draw();
}

// The reference: the same screen's texts, as many as fit, drawn as bare wrapped text.
void BM_SegmentScreenBareTextReference(benchmark::State &state)
{
    SegmentScreen screen;
    QImage &canvas = screen.canvas;
    const QList<TranscriptSegment> shown = screen.turns.mid(screen.turns.size() - 20);
    for (auto _ : state) {
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.setFont(screen.list->font());
        int y = 0;
        for (const TranscriptSegment &s : shown) {
            const QRect box(104, y, 740, 60);
            painter.drawText(box, Qt::TextWordWrap, s.text);
            y += 40;
        }
    }
}

} // namespace

BENCHMARK(BM_SegmentRowsRevisedTurnFourHours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentRowsScreenFourHours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentRowsScreenSelectedFourHours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SegmentScreenBareTextReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HistoryPageTenRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TenBareLabelsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelReadingInTheWindow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LevelMeterAloneReference)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    // Every iteration draws into a new 760×1400 picture. Left to itself the allocator hands such
    // blocks back to the system and takes them again, and the figures measure the kernel zeroing
    // pages, a few milliseconds up or down from one run to the next for page and labels alike.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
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
