// Capture and paste against a real Qt field on a private X server and accessibility bus, each next
// to the bare calls it is built on, measured in the same run.
#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Linux/WindowOwner.h"
#include "QuenmarDesktop/Linux/X11Connection.h"
#include "QuenmarDesktop/Linux/X11Pasteboard.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/RunUntilDone.h"

#include <QElapsedTimer>
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <atspi/atspi.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// The helper process with the Qt field. Main starts it before registering the benchmarks, which
// find the field by this process id, and ends it before the session stops.
std::unique_ptr<ChildProcess> g_target;

// Tests the condition first, so one that already holds returns true without waiting. Otherwise it
// handles events in slices of up to 5 ms and gives up on the first turn past the limit, 5,000 ms
// by default.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // An X clipboard owner has to answer each reader itself. If this process stopped handling
        // its X events here, the target's request for the text would go unanswered.
        X11Connection::instance()->pump();
    }
    return true;
}

// One line out and one line back. Any reply other than "ok", or none within five seconds, counts
// as failure.
bool command(const QByteArray &line)
{
    g_target->write(line + '\n');
    return g_target->readLine(5s) == QByteArray("ok");
}

// The libatspi calls one capture of a focused single-line field makes, without our layer.
void BM_BareAtSpiCalls(benchmark::State &state)
{
    AtspiAccessible *desktop = atspi_get_desktop(0);
    AtspiAccessible *app = nullptr;
    // Finds the target among the running applications by process id and stops there. The matching
    // reference is kept for the later calls, and the others are released as they are passed.
    for (int i = 0; i < atspi_accessible_get_child_count(desktop, nullptr) && !app; ++i) {
        AtspiAccessible *candidate = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (candidate && int(atspi_accessible_get_process_id(candidate, nullptr)) == g_target->pid())
            app = candidate;
        else if (candidate)
            g_object_unref(candidate);
    }
    // The field, found once by its focused state.
    AtspiAccessible *field = nullptr;
    // A depth-first search, held in a std::function so that it can call itself. Once the field is
    // set, the loop condition ends the walk on all levels; the depth limit of 12 bounds it in a
    // deep tree.
    std::function<void(AtspiAccessible *, int)> find = [&](AtspiAccessible *node, int depth) {
        for (int i = 0; i < atspi_accessible_get_child_count(node, nullptr) && !field && depth < 12; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            AtspiStateSet *states = atspi_accessible_get_state_set(child);
            if (atspi_state_set_contains(states, ATSPI_STATE_FOCUSED))
                field = child;
            else
                find(child, depth + 1);
            g_object_unref(states);
            // Every child fetched is released except the field itself, whose reference is used
            // throughout the timed loop. The comparison also holds when the field was found deeper
            // down: this child is then just a parent on the way.
            if (field != child)
                g_object_unref(child);
        }
    };
    if (app)
        find(app, 0);
    // This one check covers both a missing application and an application without a focused
    // element.
    if (!field) {
        state.SkipWithError("no focused field");
        return;
    }
    for (auto _ : state) {
        // Caps the wait for an accessibility call at 80 ms. It is set inside the loop, so its
        // small cost is part of the figure.
        atspi_set_timeout(80, -1);
        AtspiStateSet *focused = atspi_accessible_get_state_set(field); // the application's focused element
        g_object_unref(focused);
        benchmark::DoNotOptimize(atspi_accessible_get_process_id(field, nullptr));
        benchmark::DoNotOptimize(atspi_accessible_get_role(field, nullptr)); // subrole
        benchmark::DoNotOptimize(atspi_accessible_get_role(field, nullptr)); // role
        AtspiStateSet *states = atspi_accessible_get_state_set(field); // enabled, editable, lines
        g_object_unref(states);
        AtspiAccessible *parent = atspi_accessible_get_parent(field, nullptr); // editable ancestor
        if (parent)
            g_object_unref(parent);
        // Goes through all the application's top-level windows with no early stop, so the cost
        // grows with the number of windows. The states are fetched for their cost and then
        // dropped.
        for (int i = 0; i < atspi_accessible_get_child_count(app, nullptr); ++i) { // focused window
            AtspiAccessible *window = atspi_accessible_get_child_at_index(app, i, nullptr);
            AtspiStateSet *windowStates = atspi_accessible_get_state_set(window);
            g_object_unref(windowStates);
            g_object_unref(window);
        }
        // Asking for the text interface gives a new reference, which is released below along with
        // the other objects of this round.
        AtspiText *text = atspi_accessible_get_text_iface(field);
        benchmark::DoNotOptimize(atspi_text_get_n_selections(text, nullptr));
        benchmark::DoNotOptimize(atspi_text_get_caret_offset(text, nullptr));
        g_object_unref(text);
    }
}

void BM_CaptureTarget(benchmark::State &state)
{
    DesktopIntegration integration(linuxDesktopOperations());
    for (auto _ : state) {
        // Every capture starts cold, as one at the start of a dictation does.
        state.PauseTiming();
        // Dropping the cache happens while the clock is paused, so the capture pays for fetching
        // the states again but not for clearing them.
        AtSpiAccessibility::instance().forgetCachedStates();
        state.ResumeTiming();
        // The returned string doubles as the message when no target was captured; whether it
        // worked is read from target().
        const QString name = integration.captureTarget(false, false);
        if (!integration.target()) {
            state.SkipWithError(name.toUtf8().constData());
            return;
        }
    }
}

// A bare clipboard set and Ctrl+V by XTest, until the target fetches the text.
void BM_BareClipboardAndXTest(benchmark::State &state)
{
    auto board = X11Pasteboard::shared();
    Display *d = X11Connection::instance()->display();
    // XTest sends physical keycodes, so the two key symbols are looked up in the server's current
    // keyboard map.
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L), v = XKeysymToKeycode(d, XK_v);
    for (auto _ : state) {
        // The count is taken before the text is offered, so the wait looks for a fetch of this
        // round: from 7, it ends at 8 or more.
        const int before = board->fetches();
        QElapsedTimer timer;
        timer.start();
        board->writeText(QStringLiteral("x"), true);
        // Control goes down first and comes up last, so that the V press arrives with the modifier
        // held. In another order the field would get a plain letter.
        XTestFakeKeyEvent(d, control, True, CurrentTime);
        XTestFakeKeyEvent(d, v, True, CurrentTime);
        XTestFakeKeyEvent(d, v, False, CurrentTime);
        XTestFakeKeyEvent(d, control, False, CurrentTime);
        // Xlib queues requests on the client side; flushing sends the four key events now and
        // keeps queueing delay out of the time.
        XFlush(d);
        if (!waitUntil([&] { return board->fetches() > before; })) {
            state.SkipWithError("no fetch");
            return;
        }
        // The library expects seconds, so 12,500,000 ns is reported as 0.0125. The benchmark is
        // registered with manual time, which makes this the figure it prints.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

// The whole guarded paste (focus checks, snapshot of the user's clipboard, markers, shortcut),
// until the target fetches the text; capture and the later restore are not timed.
void BM_PasteUntilFetch(benchmark::State &state)
{
    DesktopIntegration integration(linuxDesktopOperations());
    auto board = X11Pasteboard::shared();
    for (auto _ : state) {
        // Captured anew in every round, ahead of the timer, so that each paste has a current
        // target.
        integration.captureTarget(false, false);
        if (!integration.target()) {
            state.SkipWithError("no target");
            return;
        }
        const int before = board->fetches();
        // The capture has just filled the cache. Clearing it makes the timed paste ask for the
        // states itself.
        AtSpiAccessibility::instance().forgetCachedStates();
        QElapsedTimer timer;
        timer.start();
        runUntilDone(integration.paste(QStringLiteral("x")), 5s);
        // Dispatch is tested first, so a paste that was refused ends the benchmark without
        // spending five seconds waiting for a fetch.
        if (!integration.pasteWasDispatched() || !waitUntil([&] { return board->fetches() > before; })) {
            state.SkipWithError("no fetch");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The clipboard restore is finished before the next round; left pending, it could run into
        // that round's capture or timed paste.
        runUntilDone(integration.settlePasteRestore(), 5s);
    }
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    // The session must be up before the application object, which connects to its display when it
    // is constructed.
    if (const auto failure = DesktopSession::start()) {
        std::fprintf(stderr, "desktop benchmark: %s\n", failure->toUtf8().constData());
        return 1;
    }
    // Qt keeps references to the argument count and list, so these locals must outlive the
    // application. It gets a list of its own with just a program name.
    int qargc = 1;
    char name[] = "DesktopBenchmark";
    char *qargv[] = {name, nullptr};
    auto application = std::make_unique<QGuiApplication>(qargc, qargv);
    AtSpiAccessibility::instance().setEnabled(true);
    g_target = std::make_unique<ChildProcess>(helperProgram("QuenmarDesktopQtTarget"), QStringList{});
    // The conditions run in order and stop at the first failure: the helper reports ready, its
    // element shows up in the accessibility tree, it is told to focus the field, and then its
    // window must own the focus. The benchmarks depend on all four.
    if (g_target->readLine(10s) != QByteArray("ready")
        || !waitUntil([] { return !AtSpiAccessibility::instance().applicationElement(g_target->pid()).isNull(); })
        || !command("focus line")
        || !waitUntil([] { const auto owner = focusedWindowOwner(); return owner && owner->pid == g_target->pid(); })) {
        std::fprintf(stderr, "desktop benchmark: the Qt target did not come up\n");
        return 1;
    }
    benchmark::RegisterBenchmark("BareAtSpiCalls", BM_BareAtSpiCalls)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("CaptureTarget", BM_CaptureTarget)->Unit(benchmark::kMillisecond);
    // Manual time for the two paste benchmarks, because they time a part of each round themselves;
    // the two above use the library's clock.
    benchmark::RegisterBenchmark("BareClipboardAndXTest", BM_BareClipboardAndXTest)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("PasteUntilFetch", BM_PasteUntilFetch)->UseManualTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The helper and the application are clients of the private display, so both are gone before
    // the session is stopped.
    g_target.reset();
    application.reset();
    DesktopSession::stop();
    return 0;
}
