// The desktop integration against real components: a virtual X server, the accessibility bus, a
// sound server, and Qt and GTK applications with real text fields.
#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Linux/WindowOwner.h"
#include "QuenmarDesktop/Linux/X11Connection.h"
#include "QuenmarDesktop/Linux/X11Pasteboard.h"

#include "QuenmarCore/History/DictationRichText.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/RunUntilDone.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <csignal>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

std::optional<QString> g_unavailable;

// Runs the event loop until `done` holds or `limit` passes.
bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (X11Connection *x = X11Connection::instance())
            x->pump();
    }
    return true;
}

class TargetApp
{
public:
    explicit TargetApp(bool gtk)
        : process(gtk ? QStringLiteral("/usr/bin/python3") : helperProgram("QuenmarDesktopQtTarget"),
                  gtk ? QStringList{helperProgram("desktop_gtk_target.py")} : QStringList{})
    {
        ready = process.readLine(10s) == QByteArray("ready");
        // Registration on the accessibility bus follows the window; it is looked for, bounded.
        ready = ready && waitUntil([this] { return !AtSpiAccessibility::instance().applicationElement(pid()).isNull(); });
    }
    qint32 pid() const { return process.pid(); }
    bool command(const QByteArray &line)
    {
        process.write(line + '\n');
        return process.readLine(5s) == QByteArray("ok");
    }
    bool set(const char *name, const QString &text)
    {
        return command(QByteArray("set ") + name + ' ' + text.toUtf8().toBase64());
    }
    bool focus(const char *name)
    {
        if (!command(QByteArray("focus ") + name))
            return false;
        // In front for the window system, and its focus event heard on the accessibility bus.
        return waitUntil([this] {
            if (!focusedWindowOwner() || focusedWindowOwner()->pid != pid())
                return false;
            auto &ax = AtSpiAccessibility::instance();
            const AccessibleRead focus = ax.read(ax.applicationElement(pid()), QStringLiteral("AXFocusedUIElement"));
            return focus.value.has_value();
        });
    }
    bool select(const char *name, int start, int length)
    {
        return command(QByteArray("select ") + name + ' ' + QByteArray::number(start) + ' ' + QByteArray::number(length));
    }
    QString text(const char *name)
    {
        process.write(QByteArray("get ") + name + '\n');
        const auto line = process.readLine(5s);
        if (!line || !line->startsWith("text "))
            return QStringLiteral("<no answer>");
        return QString::fromUtf8(QByteArray::fromBase64(line->mid(5)));
    }

    ChildProcess process;
    bool ready = false;
};

std::optional<QString> clipboardText();

// The user's own clipboard, owned by another client; awaited until it reads back.
std::unique_ptr<ChildProcess> foreignClipboard(const QByteArray &text)
{
    auto xclip = std::make_unique<ChildProcess>(QStringLiteral("xclip"),
                                                QStringList{QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                            QStringLiteral("-quiet")});
    xclip->write(text);
    xclip->closeInput();
    // Owned by xclip, not still by us: an earlier test may have left the same text restored.
    waitUntil([&] { return !X11Pasteboard::shared()->ownsClipboard() && clipboardText() == QString::fromUtf8(text); });
    return xclip;
}

std::optional<QString> clipboardText()
{
    const auto items = X11Pasteboard::shared()->items();
    if (!items || items->isEmpty())
        return std::nullopt;
    for (const auto &[type, data] : items->first().entries) {
        if ((type == QLatin1StringView("UTF8_STRING") || type.startsWith(QLatin1StringView("text/plain"))) && data)
            return QString::fromUtf8(*data);
    }
    return std::nullopt;
}

// The gesture's presses, taps, holds and cancels, in the order heard.
void noteGesture(GlobalHotkeys &hotkeys, QStringList &log)
{
    hotkeys.onModifierPressed = [&log] { log.append(QStringLiteral("pressed")); };
    hotkeys.onModifierReleased = [&log](bool tap) { log.append(tap ? QStringLiteral("tap") : QStringLiteral("hold")); };
    hotkeys.onModifierCancelled = [&log] { log.append(QStringLiteral("cancelled")); };
}

void settle(DesktopIntegration &desktop)
{
    auto settling = desktop.settlePasteRestore();
    runUntilDone(settling, 5s);
}

class RealDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
    }
    // Tasks cancelled when the test's objects went resume from the event loop and end there.
    void TearDown() override
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

} // namespace

TEST_F(RealDesktop, QtFieldWithEmojiIsCapturedPastedAndTheClipboardRestoredAfterTheFetch)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.set("line", QStringLiteral("a😀b")));
    ASSERT_TRUE(qt.focus("line"));
    ASSERT_TRUE(qt.select("line", 3, 0));
    auto user = foreignClipboard("user clip");

    DesktopIntegration desktop(linuxDesktopOperations());
    const QString name = desktop.captureTarget(false, true);
    ASSERT_TRUE(desktop.target()) << name.toStdString();
    EXPECT_EQ(desktop.captureFailure(), std::nullopt) << name.toStdString();
    EXPECT_EQ(desktop.target()->selection, (TextRange64{3, 0}));
    // The context read has a 40 ms budget; a machine busy with other tests may need another try.
    EXPECT_TRUE(waitUntil([&] {
        desktop.captureTarget(false, true);
        return desktop.targetCleanupContext() == QStringLiteral("a😀b");
    }));

    EXPECT_EQ(runUntilDone(desktop.paste(QStringLiteral("🎉 ok")), 5s),
              QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History."));
    settle(desktop);
    EXPECT_EQ(qt.text("line"), QStringLiteral("a😀🎉 okb"));
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

TEST_F(RealDesktop, GtkEntryCountsCodePointsAndReceivesThePaste)
{
    TargetApp gtk(true);
    ASSERT_TRUE(gtk.ready);
    ASSERT_TRUE(gtk.set("entry", QStringLiteral("a😀b")));
    ASSERT_TRUE(gtk.focus("entry"));
    ASSERT_TRUE(gtk.select("entry", 2, 0)); // after the emoji, in characters
    auto user = foreignClipboard("user clip");

    DesktopIntegration desktop(linuxDesktopOperations());
    const QString name = desktop.captureTarget(false, false);
    ASSERT_TRUE(desktop.target()) << name.toStdString();
    EXPECT_EQ(desktop.target()->selection, (TextRange64{3, 0}));
    runUntilDone(desktop.paste(QStringLiteral("é😀")), 5s);
    settle(desktop);
    EXPECT_TRUE(waitUntil([&] { return gtk.text("entry") == QStringLiteral("a😀é😀b"); })) << gtk.text("entry").toStdString();
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

// A target too busy to take the paste at once (stopped for 2.5 s as the shortcut goes out, longer
// than the grace period) still receives the transcript, not the user's clipboard put back.
TEST_F(RealDesktop, ATargetThatAsksForTheClipboardLateStillGetsTheTranscript)
{
    TargetApp gtk(true);
    ASSERT_TRUE(gtk.ready);
    ASSERT_TRUE(gtk.focus("entry"));
    auto user = foreignClipboard("user clip");

    DesktopIntegration::Operations operations = linuxDesktopOperations();
    bool stopped = false;
    operations.postEvent = [&, post = operations.postEvent](SyntheticKey key) {
        if (!stopped) {
            stopped = true;
            gtk.process.signal(SIGSTOP);
            QTimer::singleShot(2500ms, [&] { gtk.process.signal(SIGCONT); });
        }
        post(key);
    };
    DesktopIntegration desktop(std::move(operations));
    const QString name = desktop.captureTarget(false, false);
    ASSERT_TRUE(desktop.target()) << name.toStdString();
    runUntilDone(desktop.paste(QStringLiteral("sent 2 the late one")), 5s);
    ASSERT_TRUE(desktop.pasteWasDispatched());
    auto settling = desktop.settlePasteRestore();
    runUntilDone(settling, 15s);
    // The entry inserts once the data has arrived, after the restore that its fetch allowed.
    EXPECT_TRUE(waitUntil([&] { return gtk.text("entry") == QStringLiteral("sent 2 the late one"); }))
        << gtk.text("entry").toStdString();
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

TEST_F(RealDesktop, RewriteAndUndoOfASelectionInAQtField)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.set("line", QStringLiteral("hello world and more")));
    ASSERT_TRUE(qt.focus("line"));
    ASSERT_TRUE(qt.select("line", 6, 5));
    DesktopIntegration desktop(linuxDesktopOperations());
    const auto selection = desktop.captureRewriteSelection();
    ASSERT_TRUE(std::holds_alternative<RewriteSelection>(selection)) << std::get<RewriteSelectionError>(selection).message().toStdString();
    EXPECT_EQ(std::get<RewriteSelection>(selection).text, QStringLiteral("world"));
    EXPECT_EQ(runUntilDone(desktop.replaceRewriteSelection(QStringLiteral("thére")), 5s), RewriteOutcome::replaced);
    settle(desktop);
    EXPECT_EQ(qt.text("line"), QStringLiteral("hello thére and more"));
    EXPECT_TRUE(runUntilDone(desktop.undoRewrite(), 5s));
    settle(desktop);
    EXPECT_EQ(qt.text("line"), QStringLiteral("hello world and more"));
}

TEST_F(RealDesktop, UndoThatCannotReselectTheReplacementChangesNothing)
{
    // Qt's accessibility bridge does not select a range that ends after a character beyond the
    // BMP (measured on Qt 6.4): the undo cannot prove the replacement selected, so it refuses.
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.set("line", QStringLiteral("hello world")));
    ASSERT_TRUE(qt.focus("line"));
    ASSERT_TRUE(qt.select("line", 6, 5));
    DesktopIntegration desktop(linuxDesktopOperations());
    ASSERT_TRUE(std::holds_alternative<RewriteSelection>(desktop.captureRewriteSelection()));
    ASSERT_EQ(runUntilDone(desktop.replaceRewriteSelection(QStringLiteral("there 😀")), 5s), RewriteOutcome::replaced);
    settle(desktop);
    EXPECT_FALSE(runUntilDone(desktop.undoRewrite(), 5s));
    EXPECT_EQ(qt.text("line"), QStringLiteral("hello there 😀"));
}

TEST_F(RealDesktop, PasswordFieldIsProtectedAndAFrozenTargetAnswersInTime)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.focus("secret"));
    DesktopIntegration desktop(linuxDesktopOperations());
    ASSERT_TRUE(waitUntil([&] {
        desktop.captureTarget(false, false);
        return desktop.captureFailure() == InsertionFailure::protectedTarget;
    }));
    EXPECT_TRUE(desktop.targetIsSecure());

    ASSERT_TRUE(qt.focus("line"));
    qt.process.signal(SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    const QString result = desktop.captureTarget(false, false);
    const qint64 elapsed = timer.elapsed();
    qt.process.signal(SIGCONT);
    EXPECT_LT(elapsed, 350) << result.toStdString();
    EXPECT_EQ(desktop.captureFailure(), InsertionFailure::unverifiedTarget) << result.toStdString();
    EXPECT_TRUE(desktop.hasCaptureRetry());
}

TEST_F(RealDesktop, TargetKilledBeforeThePasteRestoresNothingItShouldNot)
{
    auto qt = std::make_unique<TargetApp>(false);
    ASSERT_TRUE(qt->ready);
    ASSERT_TRUE(qt->focus("line"));
    auto user = foreignClipboard("user clip");
    DesktopIntegration desktop(linuxDesktopOperations());
    desktop.captureTarget(false, false);
    ASSERT_TRUE(desktop.target());
    qt.reset();
    runUntilDone(desktop.paste(QStringLiteral("lost")), 5s);
    EXPECT_EQ(desktop.insertionFailure(), InsertionFailure::focusChanged);
    EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
}

TEST_F(RealDesktop, ClipboardOwnerFrozenMidSnapshotIsUnavailable)
{
    auto user = foreignClipboard("user clip");
    ASSERT_EQ(clipboardText(), QStringLiteral("user clip"));
    user->signal(SIGSTOP);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(X11Pasteboard::shared()->items(), std::nullopt);
    EXPECT_LT(timer.elapsed(), 1500);
    user->signal(SIGCONT);
}

TEST_F(RealDesktop, HotKeysAndTheGestureHearXTestAndATakenKeyFailsCleanly)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.focus("line"));
    GlobalHotkeys hotkeys(linuxHotkeyOperations());
    QStringList log;
    noteGesture(hotkeys, log);
    ASSERT_TRUE(hotkeys.registerHotkeys([&] { log.append(QStringLiteral("toggle")); }, [&] { log.append(QStringLiteral("hide")); }));
    EXPECT_EQ(hotkeys.readiness(), ShortcutReadiness::ready);

    Display *d = X11Connection::instance()->display();
    auto press = [&](KeySym k, bool down) { XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), down, CurrentTime); };
    press(XK_Control_L, true);
    press(XK_Shift_L, true);
    press(XK_space, true);
    press(XK_space, false);
    press(XK_Shift_L, false);
    press(XK_Control_L, false);
    XFlush(d);
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("toggle")); }));

    log.clear();
    press(XK_Control_R, true);
    XFlush(d);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("pressed")); }));
    press(XK_Control_R, false);
    XFlush(d);
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("tap")); })) << log.join(u' ').toStdString();

    // Another client takes Ctrl+Shift+H first.
    hotkeys.unregister();
    Display *other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    XGrabKey(other, XKeysymToKeycode(other, XK_h), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    EXPECT_FALSE(hotkeys.registerHotkeys([] {}, [] {}));
    EXPECT_EQ(hotkeys.readiness(), ShortcutReadiness::registrationFailed);
    XCloseDisplay(other);
    EXPECT_TRUE(hotkeys.registerHotkeys([] {}, [] {}));
    hotkeys.unregister();
}

// Ctrl+Shift+H let go of in any order, a modifier first while the letter is still held by our
// grab: the held Right Ctrl is then a clean press again, every time.
TEST_F(RealDesktop, RightCtrlStillWorksAfterAShortcutReleasedInAnyOrder)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.focus("line"));
    GlobalHotkeys hotkeys(linuxHotkeyOperations());
    QStringList log;
    noteGesture(hotkeys, log);
    int hides = 0;
    ASSERT_TRUE(hotkeys.registerHotkeys([] {}, [&] { ++hides; }));

    Display *d = X11Connection::instance()->display();
    const auto send = [&](std::initializer_list<std::pair<KeySym, bool>> keys) {
        for (const auto &[k, down] : keys)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), down, CurrentTime);
        XFlush(d);
    };
    struct Order
    {
        const char *name;
        std::initializer_list<std::pair<KeySym, bool>> release;
    };
    const Order orders[] = {
        {"Ctrl, Shift, H", {{XK_Control_L, false}, {XK_Shift_L, false}, {XK_h, false}}},
        {"Shift, Ctrl, H", {{XK_Shift_L, false}, {XK_Control_L, false}, {XK_h, false}}},
        {"Shift, H, Ctrl", {{XK_Shift_L, false}, {XK_h, false}, {XK_Control_L, false}}},
        {"H, Ctrl, Shift", {{XK_h, false}, {XK_Control_L, false}, {XK_Shift_L, false}}},
    };
    for (const Order &order : orders) {
        SCOPED_TRACE(order.name);
        const int before = hides;
        send({{XK_Control_L, true}, {XK_Shift_L, true}, {XK_h, true}});
        ASSERT_TRUE(waitUntil([&] { return hides == before + 1; }));
        send(order.release);
        log.clear();
        send({{XK_Control_R, true}});
        ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("pressed")); })) << log.join(u' ').toStdString();
        send({{XK_Control_R, false}});
        EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("tap")); })) << log.join(u' ').toStdString();
    }
    hotkeys.unregister();
}

// The pointer's raw motion shares the root's selection with the keys: both readers hear their own
// events, a move reaches the pointer's reader once per pass, and a tap with the pointer moving
// during it is still a tap.
TEST_F(RealDesktop, PointerMotionReachesItsReaderAndLeavesATapATap)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.focus("line"));
    GlobalHotkeys hotkeys(linuxHotkeyOperations());
    QStringList log;
    hotkeys.onModifierPressed = [&] { log.append(QStringLiteral("pressed")); };
    hotkeys.onModifierReleased = [&](bool tap) { log.append(tap ? QStringLiteral("tap") : QStringLiteral("hold")); };
    hotkeys.onModifierCancelled = [&] { log.append(QStringLiteral("cancelled")); };
    ASSERT_TRUE(hotkeys.registerHotkeys([] {}, [] {}));
    int moves = 0;
    const std::optional<quint64> motion = addPointerMotionMonitor([&] { ++moves; });
    ASSERT_TRUE(motion);

    Display *d = X11Connection::instance()->display();
    // Motion never cancels the key; it stays a tap whenever the whole press was surely shorter
    // than a tap (a loaded machine may stretch it into a hold, never into a cancel).
    const auto released = [&] {
        return log.contains(QStringLiteral("tap")) || log.contains(QStringLiteral("hold"))
               || log.contains(QStringLiteral("cancelled"));
    };
    QElapsedTimer press;
    press.start();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), True, CurrentTime);
    XFlush(d);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("pressed")); })) << log.join(u' ').toStdString();
    // The burst comes from another client and is over at the server before this program's loop
    // runs again, so its raw events wait together, as a quick swipe's do.
    Display *swipe = XOpenDisplay(nullptr);
    ASSERT_TRUE(swipe);
    for (int step = 0; step < 20; ++step)
        XTestFakeMotionEvent(swipe, -1, 100 + step * 7, 200 + step * 3, CurrentTime);
    XSync(swipe, False);
    XCloseDisplay(swipe);
    ASSERT_TRUE(waitUntil([&] { return moves > 0; })) << "no motion told";
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), False, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(waitUntil(released)) << log.join(u' ').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("cancelled"))) << log.join(u' ').toStdString();
    if (press.elapsed() < 250) {
        EXPECT_TRUE(log.contains(QStringLiteral("tap"))) << log.join(u' ').toStdString();
    }
    EXPECT_LT(moves, 20) << "twenty moves in one burst are told at most once per pass";

    removePointerMotionMonitor(*motion);
    const int told = moves;
    XTestFakeMotionEvent(d, -1, 300, 300, CurrentTime);
    XFlush(d);
    // The keys' reader still answers after the pointer's left, and the pointer's hears nothing.
    log.clear();
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), True, CurrentTime);
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, XK_Control_R), False, CurrentTime);
    XFlush(d);
    EXPECT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("tap")); })) << log.join(u' ').toStdString();
    EXPECT_EQ(moves, told);
    hotkeys.unregister();
}

namespace {

// A playback stream of this process that never starts: present, but not running.
struct CorkedStream
{
    pa_threaded_mainloop *loop = pa_threaded_mainloop_new();
    pa_context *context = nullptr;
    pa_stream *stream = nullptr;
    bool ready = false;

    CorkedStream()
    {
        pa_threaded_mainloop_start(loop);
        pa_threaded_mainloop_lock(loop);
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "corked");
        pa_context_set_state_callback(context, [](pa_context *, void *l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(l), 0); }, loop);
        pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
        while (pa_context_get_state(context) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
            pa_threaded_mainloop_wait(loop);
        if (pa_context_get_state(context) == PA_CONTEXT_READY) {
            const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
            stream = pa_stream_new(context, "corked", &spec, nullptr);
            ready = pa_stream_connect_playback(stream, nullptr, nullptr, PA_STREAM_START_CORKED, nullptr, nullptr) == 0;
        }
        pa_threaded_mainloop_unlock(loop);
    }
    ~CorkedStream()
    {
        pa_threaded_mainloop_lock(loop);
        if (stream) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        pa_context_disconnect(context);
        pa_context_unref(context);
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};

std::optional<MeetingAudioActivity> find(const QList<MeetingAudioActivity> &list, const QString &id)
{
    for (const MeetingAudioActivity &a : list) {
        if (a.bundleID == id)
            return a;
    }
    return std::nullopt;
}

} // namespace

TEST_F(RealDesktop, AudioActivityShowsPlayingRecordingAndCorkedStreamsOfVerifiedProcesses)
{
    MeetingAudioActivityReader reader(linuxAudioActivityOperations());
    ChildProcess play(QStringLiteral("paplay"), {QStringLiteral("--raw"), QStringLiteral("/dev/zero")});
    ChildProcess record(QStringLiteral("parec"), {QStringLiteral("--raw")});
    CorkedStream corked;
    ASSERT_TRUE(corked.ready);
    const QString self = QStringLiteral("QuenmarDesktopRealTests");
    QList<MeetingAudioActivity> snapshot;
    EXPECT_TRUE(waitUntil([&] {
        snapshot = reader.snapshot();
        return snapshot.contains(MeetingAudioActivity{QStringLiteral("pacat"), false, true})
               && snapshot.contains(MeetingAudioActivity{QStringLiteral("pacat"), true, false}) && find(snapshot, self);
    })) << [&] {
        QString all;
        for (const auto &a : snapshot)
            all += a.bundleID + QStringLiteral(" in=") + QString::number(a.input) + QStringLiteral(" out=") + QString::number(a.output) + QStringLiteral("; ");
        return all.toStdString();
    }();
    // paplay and parec are both the pacat program; each process has its own entry.
    EXPECT_EQ(find(snapshot, self), (MeetingAudioActivity{self, false, false}));
}

TEST_F(RealDesktop, SoundServerGoneIsAReadFailureUntilItReturns)
{
    MeetingAudioActivityReader reader(linuxAudioActivityOperations());
    ASSERT_NO_THROW(reader.snapshot());
    DesktopSession::instance()->pulseAudio()->stop();
    EXPECT_TRUE(waitUntil([&] {
        try {
            reader.snapshot();
            return false;
        } catch (const MeetingAudioActivityReader::ReadFailure &) {
            return true;
        }
    }));
    ASSERT_EQ(DesktopSession::instance()->startPulseAudio(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] {
        try {
            reader.snapshot();
            return true;
        } catch (const MeetingAudioActivityReader::ReadFailure &) {
            return false;
        }
    }, 6s));
}

TEST_F(RealDesktop, WaylandGivesTheSentenceAndCopyStillWorks)
{
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    DesktopIntegration desktop(linuxDesktopOperations());
    EXPECT_EQ(desktop.captureTarget(false, false),
              QStringLiteral("Draft — automatic insertion needs an X11 session. Choose Copy when ready."));
    EXPECT_EQ(desktop.captureFailure(), InsertionFailure::noEditableTarget);
    GlobalHotkeys hotkeys(linuxHotkeyOperations());
    EXPECT_FALSE(hotkeys.registerHotkeys([] {}, [] {}));
    EXPECT_EQ(hotkeys.unavailableSentence(), QStringLiteral("Global shortcuts and insertion into other apps need an X11 session."));
    EXPECT_TRUE(desktop.copy(QStringLiteral("copied")));
    ::unsetenv("XDG_SESSION_TYPE");
    EXPECT_EQ(clipboardText(), QStringLiteral("copied"));
}

namespace {

// A plain Xlib window of the tests' own, focused as a click leaves it; its X client and its real
// process are what the server knows of it.
struct XlibWindow
{
    explicit XlibWindow(const QStringList &arguments)
        : process(helperProgram("quenmar-test-xlib-window"), arguments)
    {
        ready = process.readLine(10s) == QByteArray("ready");
    }
    bool focus(Display *d)
    {
        Window found = 0;
        const bool shown = waitUntil([&] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
                return false;
            for (unsigned int i = 0; i < count && !found; ++i) {
                char *name = nullptr;
                XWindowAttributes attributes{};
                if (XFetchName(d, children[i], &name) && name && QByteArray(name) == "plain Xlib window"
                    && XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable
                    && x11ClientOf(d, children[i]).value_or(X11Client{}).pid == qint32(process.pid()))
                    found = children[i];
                if (name)
                    XFree(name);
            }
            if (children)
                XFree(children);
            return found != 0;
        }, 10s);
        if (!shown)
            return false;
        XSetInputFocus(d, found, RevertToParent, CurrentTime);
        XSync(d, False);
        return waitUntil([] { return focusedWindowOwner().has_value(); });
    }
    ChildProcess process;
    bool ready = false;
};

} // namespace

// A window's process is the one the X server sees on its connection, whatever its _NET_WM_PID
// says: a number of a gone process, of a local terminal, 0 or -1. A window forwarded from another
// computer (WM_CLIENT_MACHINE) names no local process at all, so a local terminal's number in it
// never brings the terminal's rule; and the owner of a window that has gone is not kept.
TEST_F(RealDesktop, AWindowsProcessIsTheServersAndAnotherComputersWindowIsNoLocalProcess)
{
    QProcess finished;
    finished.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo $$")});
    ASSERT_TRUE(finished.waitForFinished(5000));
    const QString gone = QString::fromLatin1(finished.readAllStandardOutput().trimmed());
    ChildProcess xterm(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("60")});
    const QString terminal = QString::number(xterm.pid());
    Display *d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    struct Case
    {
        const char *name;
        QStringList arguments;
        bool remote;
    };
    const QList<Case> cases{
        {"a gone process's number", {QStringLiteral("--pid"), gone}, false},
        {"a local terminal's number", {QStringLiteral("--pid"), terminal}, false},
        {"0", {QStringLiteral("--pid"), QStringLiteral("0")}, false},
        {"-1", {QStringLiteral("--pid"), QStringLiteral("-1")}, false},
        {"another computer's window with a local terminal's number",
         {QStringLiteral("--pid"), terminal, QStringLiteral("--machine"), QStringLiteral("elsewhere.example")}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        XlibWindow window(QStringList{QStringLiteral("--class"), QStringLiteral("plainx,PlainX")} + c.arguments);
        ASSERT_TRUE(window.ready);
        ASSERT_TRUE(window.focus(d));
        const std::optional<WindowOwner> owner = focusedWindowOwner();
        ASSERT_TRUE(owner);
        EXPECT_NE(owner->client, 0u);
        EXPECT_EQ(owner->remote, c.remote);
        EXPECT_EQ(owner->pid, c.remote ? 0 : qint32(window.process.pid()));
        EXPECT_EQ(WindowOwnerRules::identifier(*owner), c.remote ? QStringLiteral("PlainX") : QStringLiteral("quenmar-test-xlib-window"));
        DesktopIntegration desktop(linuxDesktopOperations());
        EXPECT_EQ(desktop.captureTarget(false, false), QStringLiteral("PlainX"));
        EXPECT_NE(desktop.captureFailure(), InsertionFailure::manualApplication);
        EXPECT_TRUE(desktop.windowTarget());
        desktop.releaseTarget();

        // Gone with its window: its owner is not told for whatever has the focus next.
        window.process.stop(0ms);
        EXPECT_TRUE(waitUntil([&] {
            const std::optional<WindowOwner> now = focusedWindowOwner();
            return !now || now->client != owner->client;
        }));
    }
    XCloseDisplay(d);
}

// A request for the clipboard's list of formats is not the target's fetch: a window that asks
// only for TARGETS at Ctrl+V leaves the words on offer for the whole wait and the paste
// unconfirmed; one that asks for TARGETS and then the text confirms it. The user's clipboard comes
// back after either.
TEST_F(RealDesktop, AskingOnlyWhichFormatsTheClipboardOffersIsNotTakingTheWords)
{
    Display *d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    auto user = foreignClipboard("user clip");
    for (const bool fetches : {false, true}) {
        SCOPED_TRACE(fetches ? "TARGETS, then the text" : "TARGETS only");
        XlibWindow window({QStringLiteral("--class"), QStringLiteral("plainx,PlainX"), QStringLiteral("--paste"),
                           fetches ? QStringLiteral("targets-text") : QStringLiteral("targets")});
        ASSERT_TRUE(window.ready);
        ASSERT_TRUE(window.focus(d));
        DesktopIntegration desktop(linuxDesktopOperations());
        desktop.setPasteRequestWait(2s);
        desktop.captureTarget(false, false);
        ASSERT_TRUE(desktop.windowTarget());
        auto pasting = desktop.paste(QStringLiteral("words on offer"));
        // Its lines are read while the event loop runs, which tells this process of its requests.
        const auto nextLine = [&] {
            std::optional<QByteArray> line;
            waitUntil([&] { return (line = window.process.readLine(10ms)).has_value(); }, 5s);
            return line;
        };
        ASSERT_EQ(nextLine(), QByteArray("targets"));
        if (!fetches) {
            // Only the list was asked for: the words are still on offer, the paste undecided.
            EXPECT_TRUE(X11Pasteboard::shared()->ownsClipboard());
            EXPECT_FALSE(pasting.isReady());
        } else {
            EXPECT_EQ(nextLine(), "text " + QByteArray("words on offer").toBase64());
        }
        EXPECT_EQ(runUntilDone(pasting, 10s), fetches ? PasteTransaction::sentSentence : PasteTransaction::unconfirmedSentence);
        EXPECT_EQ(desktop.pasteConfirmed(), fetches);
        settle(desktop);
        EXPECT_EQ(clipboardText(), QStringLiteral("user clip"));
    }
    XCloseDisplay(d);
}

TEST_F(RealDesktop, AccessibilityBusGoneIsTheUntrustedRefusal)
{
    TargetApp qt(false);
    ASSERT_TRUE(qt.ready);
    ASSERT_TRUE(qt.focus("line"));
    DesktopSession::instance()->stopAccessibilityBus();
    DesktopIntegration desktop(linuxDesktopOperations());
    ASSERT_TRUE(waitUntil([&] {
        desktop.captureTarget(false, false);
        return desktop.captureFailure() == InsertionFailure::accessibilityPermission;
    }, 3s));
}

namespace {

// The top-level windows a process shows, on a connection of the test's own.
QList<Window> windowsOf(Display *d, qint64 pid)
{
    QList<Window> found;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count))
        return found;
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    for (unsigned int i = 0; i < count; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        XWindowAttributes attributes{};
        if (XGetWindowProperty(d, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data)
                == Success
            && data && n == 1 && qint64(*reinterpret_cast<unsigned long *>(data)) == pid
            && XGetWindowAttributes(d, children[i], &attributes) && attributes.map_state == IsViewable)
            found.append(children[i]);
        if (data)
            XFree(data);
    }
    if (children)
        XFree(children);
    return found;
}

// What a user's click on the window leaves on a desktop without a window manager.
bool focusWindowOf(Display *d, qint64 pid)
{
    if (!waitUntil([&] { return !windowsOf(d, pid).isEmpty(); }, 15s))
        return false;
    XSetInputFocus(d, windowsOf(d, pid).first(), RevertToParent, CurrentTime);
    XSync(d, False);
    return true;
}

const QString terminalRule = QStringLiteral("this terminal or remote app requires deliberate copy and paste. Review "
                                            "commands before pasting.");

} // namespace

// xterm offers no accessibility tree: its window's process tells that it is a terminal, and the
// capture says so at once, without the reads' retries; a terminal that an interpreter runs from a
// script (a wrapper) is known by its script.
TEST_F(RealDesktop, TerminalsWithoutAccessibilityAreKnownFromTheirWindow)
{
    Display *d = XOpenDisplay(nullptr);
    ASSERT_TRUE(d);
    {
        ChildProcess xterm(QStringLiteral("xterm"), {QStringLiteral("-e"), QStringLiteral("sleep"), QStringLiteral("60")});
        ASSERT_TRUE(focusWindowOf(d, xterm.pid()));
        DesktopIntegration desktop(linuxDesktopOperations());
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(desktop.captureTarget(false, false), QStringLiteral("Draft — XTerm: ") + terminalRule);
        EXPECT_LT(timer.elapsed(), 250) << "the accessibility reads were waited for";
        EXPECT_EQ(desktop.captureFailure(), InsertionFailure::manualApplication);
        EXPECT_FALSE(desktop.hasCaptureRetry());
        EXPECT_EQ(desktop.targetApplicationID(), QStringLiteral("xterm"));
    }

    // A stand-in terminal written in Python, started from its script, whose window class says
    // nothing: its process runs python3 and names the script.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString script = folder.filePath(QStringLiteral("terminator"));
    {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/usr/bin/python3\n"
                   "from gi.repository import GLib\n"
                   "GLib.set_prgname('standin')\n"
                   "import gi\n"
                   "gi.require_version('Gtk', '3.0')\n"
                   "from gi.repository import Gtk\n"
                   "window = Gtk.Window(title='stand-in')\n"
                   "window.show_all()\n"
                   "print('ready', flush=True)\n"
                   "Gtk.main()\n");
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ChildProcess standIn(script, {});
    ASSERT_EQ(standIn.readLine(15s), QByteArray("ready"));
    ASSERT_TRUE(focusWindowOf(d, standIn.pid()));
    DesktopIntegration desktop(linuxDesktopOperations());
    EXPECT_EQ(desktop.captureTarget(false, false), QStringLiteral("Draft — Standin: ") + terminalRule);
    EXPECT_EQ(desktop.captureFailure(), InsertionFailure::manualApplication);
    XCloseDisplay(d);
}

// Each shortcut held past the X server's repeat delay, as a user holds it: the server repeats the
// grabbed key, and the shortcut counts once; the next press counts again.
TEST_F(RealDesktop, AHeldShortcutCountsOncePastTheServersRepeat)
{
    GlobalHotkeys hotkeys(linuxHotkeyOperations());
    int toggles = 0, hides = 0, rewrites = 0;
    hotkeys.onRewrite = [&] { ++rewrites; };
    ASSERT_TRUE(hotkeys.registerHotkeys([&] { ++toggles; }, [&] { ++hides; }));
    hotkeys.setRewriteShortcut(RewriteShortcut::commandShiftR);

    Display *d = X11Connection::instance()->display();
    // The keyboard repeats held keys, as a desktop's does.
    XKeyboardState keyboard{};
    XGetKeyboardControl(d, &keyboard);
    ASSERT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOn);
    unsigned int delay = 0, interval = 0;
    ASSERT_TRUE(XkbGetAutoRepeatRate(d, XkbUseCoreKbd, &delay, &interval));
    const auto send = [&](std::initializer_list<std::pair<KeySym, bool>> keys) {
        for (const auto &[k, down] : keys)
            XTestFakeKeyEvent(d, XKeysymToKeycode(d, k), down, CurrentTime);
        XFlush(d);
    };
    struct Shortcut
    {
        const char *name;
        KeySym key;
        int *count;
    };
    const Shortcut shortcuts[] = {{"Ctrl+Shift+Space", XK_space, &toggles},
                                  {"Ctrl+Shift+H", XK_h, &hides},
                                  {"Ctrl+Shift+R", XK_r, &rewrites}};
    for (const Shortcut &shortcut : shortcuts) {
        SCOPED_TRACE(shortcut.name);
        send({{XK_Control_L, true}, {XK_Shift_L, true}, {shortcut.key, true}});
        ASSERT_TRUE(waitUntil([&] { return *shortcut.count == 1; }));
        // Held past the delay for some twenty repeats.
        waitUntil([] { return false; }, std::chrono::milliseconds(delay + 20 * interval));
        send({{shortcut.key, false}, {XK_Shift_L, false}, {XK_Control_L, false}});
        waitUntil([] { return false; }, 200ms);
        EXPECT_EQ(*shortcut.count, 1);
        send({{XK_Control_L, true}, {XK_Shift_L, true}, {shortcut.key, true}, {shortcut.key, false},
              {XK_Shift_L, false}, {XK_Control_L, false}});
        EXPECT_TRUE(waitUntil([&] { return *shortcut.count == 2; }));
        waitUntil([] { return false; }, 100ms);
        EXPECT_EQ(*shortcut.count, 2);
    }
    hotkeys.unregister();
}

namespace {

class SessionEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        g_unavailable = DesktopSession::start();
        if (g_unavailable)
            return;
        static int argc = 1;
        static char name[] = "QuenmarDesktopRealTests";
        static char *argv[] = {name, nullptr};
        m_application = std::make_unique<QGuiApplication>(argc, argv);
        AtSpiAccessibility::instance().setEnabled(true);
        if (!X11Connection::instance())
            g_unavailable = QStringLiteral("no X11 connection");
    }
    void TearDown() override
    {
        // The application lets go of the display before the display goes.
        m_application.reset();
        DesktopSession::stop();
    }

private:
    std::unique_ptr<QGuiApplication> m_application;
};

} // namespace

// libpulse keeps a few allocations of a context whose server went away (the sound-server restart
// test); they are the library's, not ours.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libpulse.so\n";
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new SessionEnvironment);
    return RUN_ALL_TESTS();
}

// Another program reads a formatted transcript back from the clipboard, as a word processor
// would: the rich text exactly as written, and the plain words beside it.
TEST_F(RealDesktop, AnotherProgramReadsTheCopiedRichTextAndPlainText)
{
    const FormattedText document{QStringLiteral("Plan for 2026 – café at 9\nSecond line"),
                                 TextFormatting{{{0, 8, false, false, false, 1}, {9, 4, true, true, true, 0}}}};
    const QByteArray rtf = DictationRichText::rtf(document, 0x252923);
    DesktopIntegration desktop(linuxDesktopOperations());
    ASSERT_TRUE(desktop.copy(document.text, rtf));
    const auto readBack = [](const QString &type) {
        QProcess xclip;
        xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                              QStringLiteral("-t"), type});
        // The clipboard is served from this process's event loop while xclip asks.
        waitUntil([&] { return xclip.state() == QProcess::NotRunning; });
        return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
    };
    EXPECT_EQ(readBack(QStringLiteral("text/rtf")), rtf);
    EXPECT_EQ(QString::fromUtf8(readBack(QStringLiteral("UTF8_STRING"))), document.text);
    EXPECT_FALSE(desktop.copy(document.text, QByteArray("not rich text"))) << "only a rich-text document goes out as one";
}

// What this process offers on the clipboard is answered from a thread of its own: another program
// reads it while the main thread is busy and no event loop runs, and is told with its process.
TEST_F(RealDesktop, TheClipboardIsServedWhileTheMainThreadIsBusyAndTellsWhoAsked)
{
    auto user = foreignClipboard("user clip");
    std::shared_ptr<X11Pasteboard> board = X11Pasteboard::shared();
    QList<PasteboardRequest> told;
    board->setRequestHandler([&](const PasteboardRequest &request) { told.append(request); });
    // A reader that asks as soon as the owner changes, answered while this thread is held up
    // off the event loop until the reader tells what it got.
    ChildProcess reader(helperProgram("quenmar-test-clipboard-watcher"), {});
    ASSERT_EQ(reader.readLine(5s), QByteArray("ready"));
    ASSERT_TRUE(board->writeText(QStringLiteral("served at once"), true));
    EXPECT_EQ(reader.readLine(3s), "read " + QByteArray("served at once").toBase64());
    ASSERT_TRUE(waitUntil([&] { return std::any_of(told.cbegin(), told.cend(), [](const auto &r) { return r.fetchedText; }); }));
    for (const PasteboardRequest &request : std::as_const(told))
        EXPECT_EQ(request.pid, reader.pid());
    board->setRequestHandler({});
}

// A program that reads the clipboard on every owner change never finds it empty while a paste
// takes it and gives it back; a clipboard that was empty before is given up afterwards.
TEST_F(RealDesktop, TheClipboardIsNeverOwnedEmptyAndAnEmptyOneIsGivenUp)
{
    auto user = foreignClipboard("user clip");
    std::shared_ptr<X11Pasteboard> board = X11Pasteboard::shared();
    ChildProcess watcher(helperProgram("quenmar-test-clipboard-watcher"), {});
    ASSERT_EQ(watcher.readLine(5s), QByteArray("ready"));
    PasteboardItem saved;
    saved.entries = {{QStringLiteral("UTF8_STRING"), QByteArray("user clip")}, {QStringLiteral("text/html"), QByteArray("<b>user</b>")}};
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(board->writeText(QStringLiteral("dictated %1").arg(i), true));
        ASSERT_TRUE(board->writeItems({saved}));
    }
    QStringList lines;
    while (const std::optional<QByteArray> line = watcher.readLine(1s))
        lines.append(QString::fromUtf8(*line));
    EXPECT_FALSE(lines.isEmpty());
    EXPECT_FALSE(lines.contains(QStringLiteral("refused"))) << lines.join(u' ').toStdString();
    // The other formats came back with the text.
    const std::optional<QList<PasteboardItem>> items = board->items();
    ASSERT_TRUE(items && !items->isEmpty());
    EXPECT_TRUE(items->first().types().contains(QStringLiteral("text/html")));

    // Empty before the paste: nobody holds the clipboard after it.
    user->stop(0ms);
    ASSERT_TRUE(board->writeItems({}));
    ASSERT_TRUE(board->writeText(QStringLiteral("dictated"), true));
    ASSERT_TRUE(board->writeItems({}));
    X11Connection *x = X11Connection::instance();
    EXPECT_EQ(XGetSelectionOwner(x->display(), x->atom("CLIPBOARD")), None);
    EXPECT_FALSE(board->ownsClipboard());
}
