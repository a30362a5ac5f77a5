// The meeting review views offscreen, each figure beside its reference measured in the same run:
// - the raw transcript of 20,000 turns in a one-screen page, from the click on "Show raw
//   transcript" to its first painted screen, against a stable sort of the same segments by start;
//   and until its last turn is in;
// - opening the review of that meeting on its cleaned transcript, against the same sort;
// - one refresh of the cleaned transcript of a four-hour meeting (3,000 blocks) against
//   QTextDocument::setPlainText of the same text.
#include "QuenmarNativeTests/NativeFakes.h"

#include <QuenmarNative/Shared/MeetingCleanView.h>
#include <QuenmarNative/Meetings/MeetingConversation.h>
#include <QuenmarNative/Meetings/Views/MeetingDetailView.h>
#include <QuenmarNative/Meetings/Views/MeetingRawTranscript.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QStringList lines{u"We ship the 2.4 release on Friday after the last QA pass."_s,
                        u"Dana takes the budget review; the numbers go to finance by 14:30."_s,
                        u"Two blockers left, both in the settings page, neither in the store."_s,
                        u"Sounds good to me, let's keep the launch date."_s};

SavedTranscript longMeeting(int turns)
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.mode = CaptureMode::meeting;
    t.title = u"All hands"_s;
    const MeetingSpeaker a{QUuid::createUuid(), u"Microphone · Speaker 0"_s, AudioChannel::microphone, {}, {}, {}};
    const MeetingSpeaker b{QUuid::createUuid(), u"Meeting audio · Speaker 1"_s, AudioChannel::system, {}, {}, {}};
    t.speakers = {a, b};
    QRandomGenerator random(2026);
    for (int i = 0; i < turns; ++i) {
        TranscriptSegment s;
        s.id = QUuid::createUuid();
        s.text = lines.at(i % lines.size());
        // Mostly in order, with a few late arrivals, as two sources merge.
        s.start = i * 0.7 + (random.bounded(10) == 0 ? -3.0 : 0.0);
        s.duration = 0.6;
        s.channel = i % 2 ? AudioChannel::system : AudioChannel::microphone;
        s.speakerID = i % 2 ? b.id : a.id;
        s.echo = i % 50 == 0;
        t.segments.append(s);
    }
    return t;
}

// Made and ended inside main, while the application still runs: its store's work ends before exit.
std::optional<ModelRig> shared;

ModelRig &rig()
{
    return *shared;
}

// The review as the workspace shows it: in a page that scrolls, one screen of it on view.
struct Page
{
    QScrollArea area;
    MeetingDetailView *view;

    explicit Page(const SavedTranscript &meeting) : view(new MeetingDetailView(*rig().model, meeting, {}))
    {
        area.setWidgetResizable(true);
        area.setWidget(view);
        area.resize(900, 800);
        area.show();
        QCoreApplication::processEvents();
    }
};

// Painting ends inside the window's update request; the application notes when the one that
// drew the raw text's first screen is over.
class Application : public QApplication
{
public:
    using QApplication::QApplication;
    QPointer<QWidget> watched; // the raw text's viewport
    bool painted = false;      // it was painted during the update under way
    std::function<void()> onDrawn;

    bool notify(QObject *receiver, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && receiver == watched)
            painted = true;
        const bool handled = QApplication::notify(receiver, event);
        if (type == QEvent::UpdateRequest && painted && onDrawn) {
            painted = false;
            std::exchange(onDrawn, {})();
        }
        return handled;
    }
};

Application *application()
{
    return static_cast<Application *>(QCoreApplication::instance());
}

// Opening the raw tab as the reader does, from the cleaned transcript the review opens on: from
// the click on "Show raw transcript" until the window's update that paints the raw text's first
// screen is over, the event loop running as it would. The cleaned view's removal and the new
// layout run wherever the event loop puts them; clean_gone_ms says when the cleaned view was gone.
void BM_RawTabTwentyThousandTurnsFirstScreen(benchmark::State &state)
{
    const SavedTranscript meeting = longMeeting(20'000);
    const QUuid firstTurn = MeetingConversation::turnOrder(meeting.segments).first().id;
    std::optional<Page> page;
    double cleanGone = 0;
    for (auto _ : state) {
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page.emplace(meeting);
        auto *toggle = page->view->findChild<QCheckBox *>(u"history.raw"_s);
        auto *clean = page->view->findChild<MeetingCleanTranscript *>();
        if (!toggle || !clean || toggle->isChecked()) {
            state.SkipWithError("the review did not open on its cleaned transcript");
            break;
        }
        QEventLoop loop;
        QElapsedTimer clock;
        double drawn = -1, gone = -1;
        QObject::connect(clean, &QObject::destroyed, &loop, [&] { gone = clock.nsecsElapsed() / 1e6; });
        // The raw text is made inside the click's work; its viewport is watched from then on.
        QObject::connect(page->view, &MeetingDetailView::rendered, &loop, [&] {
            if (auto *raw = page->view->findChild<MeetingRawTranscript *>(u"meeting.raw-turns"_s))
                application()->watched = raw->viewport();
        });
        application()->painted = false;
        application()->onDrawn = [&] {
            drawn = clock.nsecsElapsed() / 1e6;
            loop.quit();
        };
        QTimer::singleShot(0, &loop, [&] {
            clock.start();
            toggle->click();
        });
        QTimer::singleShot(30'000, &loop, &QEventLoop::quit);
        loop.exec();
        application()->onDrawn = {};
        if (drawn < 0 || page->view->turnRect(firstTurn).isEmpty()) {
            state.SkipWithError("the first turn was not drawn on the first screen");
            break;
        }
        state.SetIterationTime(drawn / 1e3);
        // Let the rest of the switch run, to see when the cleaned view left.
        QElapsedTimer wait;
        wait.start();
        while (gone < 0 && wait.elapsed() < 30'000)
            QCoreApplication::processEvents();
        cleanGone = std::max(cleanGone, gone);
    }
    state.counters["clean_gone_ms"] = cleanGone;
    page.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The turns after the first screen are written while the window stays live: the time until the
// last is in the text, the event loop running as it would.
void BM_RawTabTwentyThousandTurnsAllWritten(benchmark::State &state)
{
    const SavedTranscript meeting = longMeeting(20'000);
    std::optional<Page> page;
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        page.emplace(meeting);
        state.ResumeTiming();
        page->view->setShowRaw(true);
        auto *raw = page->view->findChild<MeetingRawTranscript *>(u"meeting.raw-turns"_s);
        // The longest the window waits between two turns of its event loop meanwhile.
        QElapsedTimer pass;
        while (raw && !raw->isComplete()) {
            pass.start();
            QCoreApplication::processEvents();
            longest = std::max(longest, pass.nsecsElapsed() / 1e6);
        }
        state.PauseTiming();
        if (!raw || raw->writtenTurns() != meeting.segments.size()) {
            state.SkipWithError("the raw transcript did not get every turn");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["longest_pass_ms"] = longest;
    page.reset();
}

// Opening the review of the same meeting, which starts on its cleaned transcript: from nothing to
// the page drawn on screen.
void BM_CleanTabTwentyThousandTurnsFirstScreen(benchmark::State &state)
{
    const SavedTranscript meeting = longMeeting(20'000);
    std::optional<Page> page;
    for (auto _ : state) {
        page.emplace(meeting);
        page->area.repaint();
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
}

void BM_StableSortOfTheTurnsReference(benchmark::State &state)
{
    const SavedTranscript meeting = longMeeting(20'000);
    for (auto _ : state) {
        QList<TranscriptSegment> order = meeting.segments;
        std::stable_sort(order.begin(), order.end(),
                         [](const TranscriptSegment &a, const TranscriptSegment &b) { return a.start < b.start; });
        benchmark::DoNotOptimize(order.constData());
    }
}

QStringList fourHourBlocks(const QString &variant)
{
    QStringList blocks;
    for (int i = 0; i < 3000; ++i) {
        QString block = u"Speaker %1: "_s.arg(i % 2) + lines.at(i % lines.size()) + variant;
        if (i % 7 == 0)
            block += u"\n- Follow up with finance\n2. Send the draft"_s;
        blocks.append(block);
    }
    return blocks;
}

void BM_CleanTabRefreshFourHours(benchmark::State &state)
{
    const QStringList first = fourHourBlocks(QString()), second = fourHourBlocks(u" Agreed."_s);
    MeetingCleanTranscript view(first, MeetingCleanup{}, std::nullopt, {}, {});
    view.resize(860, 800);
    int n = 0;
    for (auto _ : state)
        view.setBlocks(n++ % 2 ? first : second);
}

void BM_SetPlainTextReference(benchmark::State &state)
{
    const QString first = fourHourBlocks(QString()).join(u"\n\n"_s), second = fourHourBlocks(u" Agreed."_s).join(u"\n\n"_s);
    QTextDocument document;
    int n = 0;
    for (auto _ : state)
        document.setPlainText(n++ % 2 ? first : second);
}

} // namespace

BENCHMARK(BM_RawTabTwentyThousandTurnsFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();
BENCHMARK(BM_RawTabTwentyThousandTurnsAllWritten)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CleanTabTwentyThousandTurnsFirstScreen)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StableSortOfTheTurnsReference)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CleanTabRefreshFourHours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetPlainTextReference)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application application(argc, argv);
    shared.emplace();
    rig().load();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    shared.reset();
    return 0;
}
