// The dictation session's hot paths against their references, measured in the same run: one
// transcript event of a two-hour meeting against sorting and joining its texts alone and against
// the floor of copying that text once, and the
// bubble's refresh per level reading against building one presentation, with the allocations of
// an unchanged refresh counted; and the time from the key press to "listening" over a capture that
// starts at once.
#include "NativeFakes.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarNative/Finishing/DictationText.h"
#include "QuenmarNative/Finishing/LiveCleanup.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
}

namespace {
std::atomic<long> g_allocations{0};
}

// Every allocation of the process, Qt's included, goes through these.
extern "C" void *malloc(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
extern "C" void *calloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
extern "C" void *realloc(void *pointer, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(pointer, size);
}

using namespace quenmar;
using namespace quenmar::testing;

namespace {

void pump()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
}

struct ListeningModel
{
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    ModelRig rig{[this](Services &s) { s.capture = capture; }};
    QUuid session;

    explicit ListeningModel(CaptureMode mode, bool finishing = false)
    {
        rig.load();
        AppModel &m = *rig.model;
        if (finishing)
            m.installTranscriptFinishing();
        m.sessionServices.uptime = &rig.clock;
        m.setMode(mode);
        m.toggle();
        pump();
        session = m.session().sessionID.value_or(QUuid());
    }
};

QString sentence(int i)
{
    return QStringLiteral("Sentence number %1 of the meeting, said by someone.").arg(i);
}

constexpr int meetingSegments = 3000;

void BM_ReceiveAt3000Segments(benchmark::State &state)
{
    ListeningModel live(CaptureMode::meeting);
    AppModel &m = *live.rig.model;
    for (int i = 0; i < meetingSegments; ++i)
        m.receive(SpeechTranscript{sentence(i), true, (meetingSegments - i) * 2.0, 1.5,
                                   i % 2 ? AudioChannel::system : AudioChannel::microphone, {}},
                  live.session);
    if (m.display().phase != QLatin1String("listening") || m.display().partial.isEmpty())
        state.SkipWithError("the meeting is not listening");
    int n = 0;
    for (auto _ : state) {
        m.receive(SpeechTranscript{QStringLiteral("a partial %1").arg(++n), false, 7000, 0.5, AudioChannel::microphone, {}},
                  live.session);
        benchmark::DoNotOptimize(m.display().partial.size());
    }
}
BENCHMARK(BM_ReceiveAt3000Segments)->Unit(benchmark::kMicrosecond);

// The reference: the stable sort and the join of the same texts, nothing else.
void BM_SortAndJoin3000(benchmark::State &state)
{
    QList<std::pair<double, QString>> texts;
    for (int i = 0; i < meetingSegments; ++i)
        texts.append({(meetingSegments - i) * 2.0, (i % 2 ? QStringLiteral("Meeting audio: ") : QStringLiteral("Microphone: ")) + sentence(i)});
    for (auto _ : state) {
        QList<const std::pair<double, QString> *> sorted;
        sorted.reserve(texts.size());
        for (const auto &t : texts)
            sorted.append(&t);
        std::stable_sort(sorted.begin(), sorted.end(), [](auto *a, auto *b) { return a->first < b->first; });
        QString joined;
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            if (i > 0)
                joined += QStringLiteral("\n\n");
            joined += sorted[i]->second;
        }
        benchmark::DoNotOptimize(joined.size());
    }
}
BENCHMARK(BM_SortAndJoin3000)->Unit(benchmark::kMicrosecond);

// The floor of any event that publishes the whole text anew: one copy of the same text.
void BM_CopyTextFloor3000(benchmark::State &state)
{
    QString joined;
    for (int i = 0; i < meetingSegments; ++i)
        joined += (i ? QStringLiteral("\n\n") : QString()) + (i % 2 ? QStringLiteral("Meeting audio: ") : QStringLiteral("Microphone: ")) + sentence(i);
    for (auto _ : state) {
        QString copy(joined.constData(), joined.size());
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_CopyTextFloor3000)->Unit(benchmark::kMicrosecond);

// One partial result of a long dictation, with the live cleanup and preview wired as in the
// program, after 15 to 3,000 finished segments: the main thread's time for the event and for
// whatever the live cleanup's thread has finished by then (counted as "previews shown").
QString dictated(int i)
{
    static const QStringList lines{
        QStringLiteral("We moved the launch to March 14 and the budget is 2,500 dollars."),
        QStringLiteral("Um, the Lisbon team won 2-0 on Friday, so the review is at 3:30."),
        QStringLiteral("Please send the draft to Maria before noon period"),
        QStringLiteral("I did not sign the contract, the numbers changed twice."),
    };
    return lines[i % lines.size()] + QStringLiteral(" Item %1.").arg(i);
}

void BM_DictationPartial(benchmark::State &state)
{
    ListeningModel live(CaptureMode::dictation, true);
    AppModel &m = *live.rig.model;
    const int segments = int(state.range(0));
    for (int i = 0; i < segments; ++i)
        m.receive(SpeechTranscript{dictated(i), true, i * 4.0, 3.5, AudioChannel::microphone, {}}, live.session);
    pump();
    if (m.display().phase != QLatin1String("listening") || m.display().partial.isEmpty())
        state.SkipWithError("the dictation is not listening");
    int n = 0;
    qint64 shown = 0;
    for (auto _ : state) {
        const QList<LiveSentence> before = m.dictationSession().liveSentences;
        m.receive(SpeechTranscript{QStringLiteral("and then a partial %1").arg(++n), false, segments * 4.0, 0.5,
                                   AudioChannel::microphone, {}},
                  live.session);
        QCoreApplication::processEvents();
        shown += m.dictationSession().liveSentences != before;
    }
    state.counters["characters"] = double(m.display().partial.size());
    state.counters["previews_shown"] = double(shown);
}
BENCHMARK(BM_DictationPartial)->Arg(15)->Arg(150)->Arg(1500)->Arg(3000)->Unit(benchmark::kMicrosecond);

// The work one partial result of a long dictation hands to the live cleanup's thread: the
// cleanup input prepared once and the preview's cut, with no chunk cleaned yet.
void BM_DictationPartialRound(benchmark::State &state)
{
    QString partial;
    for (int i = 0; i < int(state.range(0)); ++i)
        partial += (partial.isEmpty() ? QString() : QStringLiteral(" ")) + dictated(i);
    const NativeSettings settings;
    const DocumentCleanup::Cache cache;
    int n = 0;
    for (auto _ : state) {
        const QString trimmed = Text::trimmed(QString(partial + QStringLiteral("\nand then a partial %1").arg(++n)));
        const std::optional<QString> input = DictationText::cleanupInput(trimmed, settings);
        benchmark::DoNotOptimize(DocumentCleanup::preview(input.value_or(trimmed), LivePreview::chunkLimit, cache));
    }
}
BENCHMARK(BM_DictationPartialRound)->Arg(15)->Arg(150)->Arg(1500)->Arg(3000)->Unit(benchmark::kMicrosecond);

void BM_RefreshPerLevelEvent(benchmark::State &state)
{
    ListeningModel live(CaptureMode::dictation);
    AppModel &m = *live.rig.model;
    m.receive(SpeechLevel{0.3, AudioChannel::microphone}, live.session);
    if (!m.recordingPresentation() || m.recordingPresentation()->stage != RecordingBubblePresentation::Stage::listening)
        state.SkipWithError("the bubble does not show the listening dictation");
    const long before = g_allocations.load();
    for (auto _ : state)
        m.receive(SpeechLevel{0.3, AudioChannel::microphone}, live.session);
    state.counters["allocations_per_event"] =
        benchmark::Counter(double(g_allocations.load() - before) / double(state.iterations()));
}
BENCHMARK(BM_RefreshPerLevelEvent);

void BM_RefreshUnchanged(benchmark::State &state)
{
    ListeningModel live(CaptureMode::dictation);
    AppModel &m = *live.rig.model;
    m.receive(SpeechLevel{0.3, AudioChannel::microphone}, live.session);
    for (auto _ : state)
        m.refreshRecordingPresentation();
}
BENCHMARK(BM_RefreshUnchanged);

// The reference: one listening presentation built field by field.
void BM_BuildOnePresentation(benchmark::State &state)
{
    const QUuid id = QUuid::createUuid();
    const QString modeLine = QStringLiteral("Hold to talk · release Right Ctrl to finish");
    const QList<LiveSentence> sentences;
    for (auto _ : state) {
        RecordingBubblePresentation p;
        p.sessionID = id;
        p.stage = RecordingBubblePresentation::Stage::listening;
        p.level = 0.3;
        p.modeCopy = modeLine;
        p.canCancel = true;
        p.live = sentences;
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_BuildOnePresentation);

void BM_KeyPressToListening(benchmark::State &state)
{
    auto capture = std::make_shared<FakeCapture>();
    ModelRig rig([capture](Services &s) { s.capture = capture; });
    rig.load();
    AppModel &m = *rig.model;
    m.sessionServices.saveTranscript = [&m](QUuid, bool, bool) -> QCoro::Task<> {
        m.setPhase(QStringLiteral("idle"));
        co_return;
    };
    for (auto _ : state) {
        m.modifierPressed();
        while (m.display().phase != QLatin1String("listening"))
            QCoreApplication::processEvents();
        state.PauseTiming();
        m.modifierReleased(false);
        pump();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_KeyPressToListening)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
