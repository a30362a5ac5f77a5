// The recording bubble, offscreen, each figure beside its reference measured in the same run:
// - one level update of a listening dictation with 150 characters of live words (the comparison
//   with the shown presentation, the bubble laid out and drawn into an image), against a bare
//   QPainter drawing the same rounded pill, nine bars, stop mark and two lines of the same text;
// - a pointer movement that changes nothing, against listing the screens alone.
#include "QuenmarNativeTests/NativeFakes.h"

#include "QuenmarNative/Controls/Views/FloatingControlsController.h"
#include "QuenmarNative/Controls/Views/RecordingBubbleView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// 150 characters of what a user says, in three sentences, the last one still open.
const QList<LiveSentence> spoken{
    {u"Order 12 crates for the 3rd — no, the 4th — of March. "_s, true, false},
    {u"Call Dana back at 4:30 about the 2,500-unit run. "_s, true, true},
    {u"Then send the Q1 figures to finance, pages 7-9"_s, false, false},
};

// Only the level varies between calls: the session ID is a fixed literal and the sentences are
// shared, so two presentations made here compare unequal only through their level.
RecordingBubblePresentation listening(double level)
{
    RecordingBubblePresentation p;
    p.sessionID = QUuid::fromString(u"{6F9619FF-8B86-D011-B42D-00C04FC964FF}"_s);
    p.stage = RecordingBubblePresentation::Stage::listening;
    p.level = level;
    p.canCancel = true;
    p.live = spoken;
    return p;
}

// The first presentation, at level 0, happens before the timed loop, so an iteration measures an
// update of a bubble already showing this text rather than its first appearance.
void BM_BubbleLevelUpdate(benchmark::State &state)
{
    RecordingBubbleView view;
    view.resize(420, 82);
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const BubbleShortcutHint hint{u"Right Ctrl"_s, true, std::nullopt};
    RecordingBubblePresentation shown = listening(0);
    view.present(shown, hint, std::nullopt, true, false);
    int tick = 0;
    for (auto _ : state) {
        // The level swings between 0.1 and 0.9; the first tick gives 0.5 + 0.4 * sin(0.3), about
        // 0.62. The bare painter uses the same formula, so both draw the same sequence of levels.
        const RecordingBubblePresentation next = listening(0.5 + 0.4 * std::sin(++tick * 0.3));
        if (!(next == shown)) {
            view.present(next, hint, std::nullopt, true, false);
            shown = next;
        }
        // The image is reused, so the previous frame has to be cleared or translucent edges would
        // build up from one iteration to the next.
        image.fill(Qt::transparent);
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_BarePainterOfTheSameShapes(benchmark::State &state)
{
    QImage image(420, 82, QImage::Format_ARGB32_Premultiplied);
    QString text;
    for (const LiveSentence &s : spoken)
        text += s.text;
    QFont font;
    font.setPixelSize(13);
    int tick = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The rectangle is inset by half the 0.75 pen width, so the stroke's outer edge lands on
        // whole pixels: 14.375 + 405.25 + 0.375 = 420 on the right and 0.375 + 81.25 + 0.375 = 82
        // at the bottom, exactly the image size.
        shape.addRoundedRect(QRectF(14.375, 0.375, 405.25, 81.25), 20, 20);
        p.fillPath(shape, QColor(0x25, 0x29, 0x23));
        p.setPen(QPen(QColor(0xE8, 0xA1, 0x7D, 166), 0.75));
        p.drawPath(shape);
        QTextLayout layout(text, font);
        layout.beginLayout();
        for (qreal y = 0; y < 40;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(378);
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout.endLayout();
        p.setPen(QColor(0xF7, 0xF5, 0xEF));
        layout.draw(&p, QPointF(28, 8));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xE8, 0xA1, 0x7D));
        const double level = 0.5 + 0.4 * std::sin(++tick * 0.3);
        for (int i = 0; i < 9; ++i) {
            // The middle bar is tallest and the height falls off by a fifth per step away from it.
            // At level 0.5 bar 4 is 13 + 5 = 18 high and bar 0 is 13 * 0.2 + 5 = 7.6; at 0.9 the
            // middle would reach 26 and is capped at 20.
            const double h = std::min(20.0, (3 + 20 * level) * (1 - std::abs(i - 4) / 5.0) + 5);
            p.drawRoundedRect(QRectF(180 + i * 7, 67 - h / 2, 3, h), 1.5, 1.5);
        }
        p.drawRoundedRect(QRectF(396, 62, 6, 6), 1, 1);
        // Painting must be finished before the pixels are read and before the next iteration fills
        // the image.
        p.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_PointerMovedChangingNothing(benchmark::State &state)
{
    ModelRig rig;
    QPointF pointer(100, 100);
    FloatingControlsController::Handlers h;
    // The handler reads the local by reference, so the pointer is declared before the controller
    // and outlives it.
    h.pointerLocation = [&pointer] { return pointer; };
    h.orderFront = [](QWidget *) {};
    h.orderOut = [](QWidget *) {};
    FloatingControlsController controls(rig.model.get(), std::move(h));
    for (auto _ : state) {
        // Alternating between 100 and 101 gives every call a position different from the last one.
        pointer.rx() = pointer.x() == 100 ? 101 : 100;
        controls.pointerMoved(pointer);
        benchmark::DoNotOptimize(controls.display());
    }
}

void BM_ScreensAlone(benchmark::State &state)
{
    for (auto _ : state) {
        const QList<QScreen *> screens = QGuiApplication::screens();
        benchmark::DoNotOptimize(screens.constData());
    }
}

BENCHMARK(BM_BubbleLevelUpdate)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePainterOfTheSameShapes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PointerMovedChangingNothing)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ScreensAlone)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
