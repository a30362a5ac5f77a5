// One update of the notebook during a four-hour live meeting that continues a saved one (3,000
// segments, about 200,000 characters): the notebook transcript, its readable blocks, the live
// conversation text and its rendering, against laying out the same text as a plain document in
// the same run.
#include "NativeFakes.h"

#include "QuenmarNative/Notebook/NotebookConversation.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"

#include <QApplication>
#include <QTextDocument>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Times the chain from the app model's state to rendered conversation text, whole and in steps.
// main builds one LiveMeeting and publishes it through g_meeting; the benchmarks share that
// fixture, so one that changes the model has to put it back. LiveMeeting::update runs the chain:
// transcript from the model, blocks from the transcript, text from the blocks and the interim
// words, rendering from the text. The benchmarks, those below main included, register during
// static initialisation and first touch the fixture when main runs them.
constexpr int savedSegments = 2'000;
constexpr int liveSegments = 1'000;

// Joins five neighbouring phrases of the six, starting at i and wrapping round: i = 4 gives
// phrases 4, 5, 0, 1 and 2. The same i gives the same text in every run.
QString words(int i)
{
    static const QStringList pool{QStringLiteral("the launch"), QStringLiteral("moves to March"),
                                  QStringLiteral("budget stays"), QStringLiteral("we agreed"),
                                  QStringLiteral("next steps are"), QStringLiteral("customer feedback")};
    QString text;
    for (int w = 0; w < 5; ++w)
        text += pool[(i + w) % pool.size()] + QLatin1Char(' ');
    return text.trimmed() + QLatin1Char('.');
}

// Odd i is system audio and even i the microphone, so the sources alternate. Callers space the
// starts 4.8 s apart, which leaves 0.8 s between one segment's end and the next.
TranscriptSegment segment(int i, double start)
{
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.text = words(i);
    s.start = start;
    s.duration = 4;
    s.channel = i % 2 ? AudioChannel::system : AudioChannel::microphone;
    return s;
}

struct LiveMeeting
{
    ModelRig rig;
    SavedTranscript base;
    // Length of the segment texts plus two for each segment. It is only reported, beside the size
    // of the rendered text.
    qsizetype characters = 0;

    LiveMeeting()
    {
        rig.load();
        base.id = QUuid::createUuid();
        base.createdAt = Date::now();
        base.mode = CaptureMode::meeting;
        base.title = QStringLiteral("Quarterly planning");
        for (int i = 0; i < savedSegments; ++i)
            base.segments.append(segment(i, i * 4.8));
        // 2,000 segments at 4.8 s make 9,600 s, or 2 h 40 min; the 1,000 live ones add 4,800 s to
        // reach four hours.
        base.duration = savedSegments * 4.8;
        AppModel &m = *rig.model;
        const QUuid capture = QUuid::createUuid();
        SessionState s = m.session();
        // The same ID goes to beginMeetingNotebook below, so the session and the notebook name one
        // capture.
        s.sessionID = capture;
        s.activeMode = CaptureMode::meeting;
        m.setSession(s);
        m.beginMeetingNotebook(capture, base);
        m.setPhase(QStringLiteral("listening"));
        // Live starts count from zero again, while the text index runs on from 2,000.
        QList<TranscriptSegment> live;
        for (int i = 0; i < liveSegments; ++i)
            live.append(segment(savedSegments + i, i * 4.8));
        m.setSegments(live);
        m.setPartial(QStringLiteral("and one more thing about"));
        for (const TranscriptSegment &t : base.segments)
            characters += t.text.size() + 2;
        for (const TranscriptSegment &t : live)
            characters += t.text.size() + 2;
    }
    // The body runs before the members are destroyed, so the model leaves the listening phase
    // while the rig is still whole.
    ~LiveMeeting() { rig.model->setPhase(QStringLiteral("idle")); }

    // Relies on the notebook begun in the constructor: the transcript is dereferenced with no
    // fallback.
    ConversationRendering update() const
    {
        const AppModel &m = *rig.model;
        const std::optional<SavedTranscript> transcript = m.notebookTranscript();
        const QStringList blocks = MeetingNotesPolicy::readableBlocks(*transcript, false);
        const ConversationText text = NotebookConversation::liveConversationText(blocks, m.meetingInterimText());
        return NotebookConversation::conversationRendering(text.text, text.interimLength, Qt::gray);
    }
};

LiveMeeting *g_meeting = nullptr; // made once the application exists, gone before it

// Valid only inside main's inner block, where the pointer is set.
LiveMeeting &meeting()
{
    return *g_meeting;
}

// The model stays unchanged between iterations, so the gap to the revised-turn benchmark shows
// what a changed turn adds.
void NotebookLiveUpdate(benchmark::State &state)
{
    LiveMeeting &m = meeting();
    qsizetype size = 0;
    for (auto _ : state) {
        const ConversationRendering r = m.update();
        size = r.text.size();
        benchmark::DoNotOptimize(size);
    }
    state.counters["characters"] = double(size);
    state.counters["segmentCharacters"] = double(m.characters);
    state.counters["segments"] = savedSegments + liveSegments;
}
BENCHMARK(NotebookLiveUpdate)->Unit(benchmark::kMillisecond);

// The same update right after the live turns changed: the last turn revised, as recognition does
// while a turn is still being spoken.
void NotebookLiveUpdateAfterARevisedTurn(benchmark::State &state)
{
    LiveMeeting &m = meeting();
    AppModel &model = *m.rig.model;
    // Stays unmodified: each revision starts from it, and the model gets it back at the end.
    const QList<TranscriptSegment> live = model.availability().segments;
    qsizetype size = 0;
    int revision = 0;
    for (auto _ : state) {
        // Copying the list and handing it to the model is off the clock; anything the model puts
        // off until it is next read counts towards the update.
        state.PauseTiming();
        QList<TranscriptSegment> revised = live;
        // The counter moves the starting phrase on, so two successive revisions always differ.
        revised.last().text = words(revision++) + QStringLiteral(" and then");
        model.setSegments(revised);
        state.ResumeTiming();
        const ConversationRendering r = m.update();
        size = r.text.size();
        benchmark::DoNotOptimize(size);
    }
    // Later benchmarks read the same model and need the unrevised last turn.
    model.setSegments(live);
}
BENCHMARK(NotebookLiveUpdateAfterARevisedTurn)->Unit(benchmark::kMillisecond);

// The reference: the same conversation text laid into a plain document once.
void PlainDocumentOfTheSameText(benchmark::State &state)
{
    // Made once outside the loop, so only creating, filling and destroying the document is timed.
    const QString text = meeting().update().text;
    for (auto _ : state) {
        QTextDocument document;
        document.setPlainText(text);
        benchmark::DoNotOptimize(document.blockCount());
    }
}
BENCHMARK(PlainDocumentOfTheSameText)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    {
        // The block ends the fixture's life while the application still exists.
        LiveMeeting live;
        g_meeting = &live;
        benchmark::RunSpecifiedBenchmarks();
        g_meeting = nullptr;
    }
    benchmark::Shutdown();
    return 0;
}
// The update's parts, each alone.
namespace {
void NotebookTranscriptAlone(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(meeting().rig.model->notebookTranscript());
}
BENCHMARK(NotebookTranscriptAlone)->Unit(benchmark::kMillisecond);
void ReadableBlocksAlone(benchmark::State &state)
{
    const SavedTranscript t = *meeting().rig.model->notebookTranscript();
    for (auto _ : state)
        benchmark::DoNotOptimize(MeetingNotesPolicy::readableBlocks(t, false));
}
BENCHMARK(ReadableBlocksAlone)->Unit(benchmark::kMillisecond);
// Passes no interim words, unlike the full update. The rendering step has no benchmark of its own.
void ConversationTextAlone(benchmark::State &state)
{
    const QStringList b = MeetingNotesPolicy::readableBlocks(*meeting().rig.model->notebookTranscript(), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(NotebookConversation::liveConversationText(b, QString()));
}
BENCHMARK(ConversationTextAlone)->Unit(benchmark::kMillisecond);
}
