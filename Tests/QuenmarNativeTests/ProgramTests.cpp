// The real program on its private desktop: start-up, windows, single instance and hot keys.
#include "ProgramFixture.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Store/NativeStore.h"
#include "TestSupport/RunUntilDone.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUuid>

#include <iostream>

#include <sys/stat.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Under a window manager whose title bar takes part of a 1366 x 768 screen.
TEST_F(RealProgram, ShowsWindowTrayAndReadyStatusWithoutCallingTheService)
{
    // The listener is up before the program starts, so a call made during start-up has somewhere
    // to arrive. Port 0 lets the kernel pick a free one, which keeps parallel runs from colliding.
    QTcpServer service;
    ASSERT_TRUE(service.listen(QHostAddress::LocalHost, 0));
    const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(service.serverPort());
    const WindowManagerScope openbox;
    ASSERT_EQ(openbox.failure, std::nullopt);
    ASSERT_EQ(DesktopSession::instance()->startTrayHost(), std::nullopt);
    // Taken just before the process is launched, so the recorded time covers the whole launch up
    // to the moment waitForWindow sees the window. It is reported as a property and printed, but
    // no limit is asserted on it.
    const auto started = std::chrono::steady_clock::now();
    Program quenmar(profile(), origin);
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    const auto shown = std::chrono::steady_clock::now();
    RecordProperty("startToWindowMs", int(std::chrono::duration_cast<std::chrono::milliseconds>(shown - started).count()));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    // 1120 x 780 at most, held by the screen together with the frame, never below 760 x 560: the
    // frame and the status strip at the window's foot are on the screen.
    const QRect screen = x.screen();
    // The size expected below is worked out from this screen, so another display size ends the
    // test here rather than with a puzzling mismatch later.
    ASSERT_EQ(screen.size(), QSize(1366, 768));
    std::optional<QMargins> frame;
    // The frame is known once the window manager has dressed the window, which happens some time
    // after it is mapped. The condition stores each reading in `frame`, so the lines below use the
    // one that first had a title bar.
    ASSERT_TRUE(eventually([&] { return (frame = x.frameExtents(*window)) && frame->top() > 0; })) << "no title bar";
    // The order matters: the screen limit is applied first and the minimum last, so the minimum
    // wins on a tiny screen. With a frame of 1 left, 1 right, 22 top and 4 bottom, 1366 x 768
    // shrinks to 1364 x 742, the bound makes it 1120 x 742, and the minimum of 760 x 560 changes
    // nothing.
    const QSize expected = QSize(1120, 780).boundedTo(screen.size().shrunkBy(*frame)).expandedTo(QSize(760, 560));
    EXPECT_TRUE(eventually([&] { return x.size(*window) == expected; }))
        << x.size(*window).width() << " x " << x.size(*window).height() << " in a frame of " << frame->top();
    // onScreen gives the window without its frame, so the margins are added back to prove that the
    // title bar and borders are on the screen too.
    EXPECT_TRUE(screen.contains(x.onScreen(*window).marginsAdded(*frame)));
    // Looks the label up afresh on each try, because its place is settled only after the window
    // manager has resized the window. The cache is cleared first, or an old extent could be read
    // again.
    const auto stripOnScreen = [&] {
        AtspiAccessible *app = Accessibility::application(quenmar.pid());
        if (!app)
            return false;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *strip = Accessibility::find(app, [](AtspiRole, const QString &name) {
            return name == QStringLiteral("Ready when you are");
        });
        // The application node can go as soon as the search is over: the strip found holds a
        // reference of its own, released after its extents are read.
        g_object_unref(app);
        const std::optional<QRect> at = strip ? Accessibility::extents(strip) : std::nullopt;
        if (strip)
            g_object_unref(strip);
        // The comparison is strict: the label must end above the window's last row. For a window
        // whose bottom row is 763, a label ending at 762 passes and one ending at 763, as a label
        // cut off by the window's edge may, does not.
        return at && screen.contains(*at) && at->bottom() < x.onScreen(*window).bottom();
    };
    EXPECT_TRUE(eventually(stripOnScreen)) << "the status strip is not on the screen";
    desktopScreenshot(QStringLiteral("workspace-openbox-1366x768.png"));
    EXPECT_TRUE(eventually([&] {
        return x.embeddedInTray(quenmar.pid(), DesktopSession::instance()->trayHost()->pid());
    })) << "no tray icon in the tray host";
    EXPECT_FALSE(service.waitForNewConnection(500)) << "the account service was called at start";
    std::cout << "start to window shown: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(shown - started).count() << " ms\n";

    // The close button hides the window; the tray menu's "Show Quenmar" brings it back.
    x.requestClose(*window);
    // The window id stays in use after the close. The last check of this test asks for the same id
    // to be viewable, so the program has to show the window it hid and not a new one.
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));
    const std::optional<QPoint> icon = x.trayIcon(quenmar.pid(), DesktopSession::instance()->trayHost()->pid());
    ASSERT_TRUE(icon);
    // The menu: one more small window of the program's straight on the root.
    const auto popups = [&] {
        // The main window is not counted: the window manager has put it inside a frame, so its
        // parent is not the root, and it is at least 760 wide. The callers compare with a count
        // taken before the click, so other small windows already up do no harm.
        int up = 0;
        for (const auto &[w, parent] : x.windowsOf(quenmar.pid()))
            up += parent == DefaultRootWindow(x.display()) && x.viewable(w) && x.size(w).width() < 400;
        return up;
    };
    const int before = popups();
    // A busy program under the sanitizers can miss a press that comes as it hides its window: the
    // user clicks again, once the menu has not come.
    bool menu = false;
    // Each round looks for the menu before clicking, since a menu that came late from the previous
    // click could be closed by another one. Button 3 is the right button; with three rounds of up
    // to 8 s the wait ends after about 24 s.
    for (int attempt = 0; attempt < 3 && !menu; ++attempt)
        menu = popups() > before || x.holdClick(*icon, 3, [&] { return popups() > before; }, 8s);
    ASSERT_TRUE(menu) << "no tray menu";
    EXPECT_TRUE(eventually([&] {
        return Accessibility::press(quenmar.pid(), ATSPI_ROLE_MENU_ITEM, QStringLiteral("Show Quenmar"));
    })) << "no \"Show Quenmar\" in the tray menu";
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "\"Show Quenmar\" did not bring the window back";
    quenmar.stop();
    DesktopSession::instance()->stopTrayHost();
}

// A save the system killed part-way left its temporary copy beside store.json: the next start
// removes it, and nothing else of a similar name.
TEST_F(RealProgram, AStartRemovesTheCopyAKilledSaveLeft)
{
    QDir().mkpath(profile());
    // mkpath creates the folder with the mode the umask leaves, often 0755. It is narrowed to its
    // owner here, before the program first opens it.
    ASSERT_EQ(::chmod(profile().toLocal8Bit().constData(), 0700), 0);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The two names differ only in the case of the hex digits a to f: an id starting 3f2a gives
    // .store-3F2A… for the leftover and .store-3f2a… for the foreign file. The clean-up must
    // therefore match the upper-case form exactly and not just the prefix and suffix.
    const QString leftover = profile() + u"/.store-"_s + id.toUpper() + u".tmp"_s;
    const QString foreign = profile() + u"/.store-"_s + id.toLower() + u".tmp"_s;
    for (const QString &path : {leftover, foreign}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Both files get the same cut-off JSON, so the name is the one thing by which the program
        // can tell them apart.
        file.write(R"({"version":17,"history":[)");
    }
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    EXPECT_TRUE(eventually([&] { return !QFile::exists(leftover); })) << "the killed save's copy is still there";
    // Checked after the leftover has gone, when the clean-up has demonstrably run. Asked earlier,
    // the foreign file's presence would prove nothing.
    EXPECT_TRUE(QFile::exists(foreign));
    quenmar.stop();
}

// What the program says before any window, display or profile: its options, profile folder and
// version, a wrong argument named with the usage, and a missing desktop session.
TEST(ProgramCommandLine, HelpVersionAndWrongArgumentsAnswerBeforeTheDesktop)
{
    // One run of the program. `unset` names variables taken out of its environment. `output` is
    // read in two ways: with exit code 0 it has to occur somewhere in what was printed, otherwise
    // it has to be the whole of it. In the table, 1 stands for a desktop or running instance that
    // is missing and 2 for arguments that are refused.
    struct Case
    {
        const char *name;
        QStringList arguments;
        QStringList unset;
        QString profileFolder; // empty: the service origin's
        int exitCode;
        QString output;
    };
    const QString named = QStringLiteral("/tmp/a named profile");
    const QString origin = QStringLiteral("http://127.0.0.1:8799");
    const QString data = QDir::tempPath() + u"/quenmar-help-data"_s;
    NativeProfile::Environment environment{{u"QUENMAR_API_ORIGIN"_s, origin}};
    // The expected folder is computed by the same NativeProfile code from the same data folder and
    // origin that each run receives below, so the help text is compared with the rule itself and
    // not with a path copied into the test.
    const QString originFolder =
        NativeProfile(data, environment, NativeProfile::serviceOrigin(environment, NativeProfile::isRelease())).directory;
    const QString usage =
        u"Usage: quenmar [--help] [--version] [--dictation start|stop|toggle|cancel] [--hide] [--rewrite]\n"_s;
    // Some rows pin down precedence. `--version -x` is refused although a valid request comes
    // first, so all arguments are checked before one is answered. `--version` is run without HOME
    // and without a display, and so may depend on neither.
    const Case cases[] = {
        {"help", {u"--help"_s}, {}, {}, 0, u"Profile folder of this build:\n  "_s + originFolder + u'\n'},
        {"help with a named profile", {u"-h"_s}, {}, named, 0, u"Profile folder of this build:\n  "_s + named + u'\n'},
        {"help lists the options", {u"--help"_s}, {}, {}, 0, u"\n  -h, --help "_s},
        {"no display", {}, {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s}, {}, 1,
         u"Quenmar needs a graphical desktop session (X11 or Wayland).\n"_s},
        {"version", {u"--version"_s}, {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"HOME"_s}, {}, 0,
         u"quenmar "_s + QString::fromLatin1(BuildInfo::version) + u'\n'},
        {"unknown option", {u"--frobnicate"_s}, {}, {}, 2, u"quenmar: unknown option '--frobnicate'\n"_s + usage},
        {"unknown option after a known one", {u"--version"_s, u"-x"_s}, {}, {}, 2, u"quenmar: unknown option '-x'\n"_s + usage},
        {"a value where none is taken", {u"--version=2"_s}, {}, {}, 2, u"quenmar: --version takes no value\n"_s + usage},
        {"a stray word", {u"notes.txt"_s}, {}, {}, 2, u"quenmar: unexpected argument 'notes.txt'\n"_s + usage},
        {"two requests", {u"--help"_s, u"--version"_s}, {}, {}, 2,
         u"quenmar: --help and --version cannot be given together\n"_s + usage},
        {"a dictation command with no instance and no display", {u"--dictation"_s, u"start"_s},
         {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s}, {}, 1,
         u"Quenmar is not running, so there is no dictation to start or stop. Open Quenmar first.\n"_s},
        {"a dictation command outside the grammar", {u"--dictation=begin"_s}, {}, {}, 2,
         u"quenmar: --dictation takes start|stop|toggle|cancel, not 'begin'\n"_s + usage},
        {"help lists the hide command", {u"--help"_s}, {}, {}, 0, u"\n      --hide "_s},
        {"help lists the rewrite command", {u"--help"_s}, {}, {}, 0, u"\n      --rewrite "_s},
        {"the hide command with no instance and no display", {u"--hide"_s}, {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s}, {}, 1,
         u"Quenmar is not running. Open Quenmar first.\n"_s},
        {"the rewrite command with no instance", {u"--rewrite"_s}, {}, {}, 1, u"Quenmar is not running. Open Quenmar first.\n"_s},
        {"the rewrite command with a value", {u"--rewrite=now"_s}, {}, {}, 2, u"quenmar: --rewrite takes no value\n"_s + usage},
        {"hide and rewrite at once", {u"--hide"_s, u"--rewrite"_s}, {}, {}, 2,
         u"quenmar: --hide and --rewrite cannot be given together\n"_s + usage},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_DATA_HOME"_s, data);
        env.insert(u"QUENMAR_API_ORIGIN"_s, origin);
        // Values inherited from the test's own environment would override what a row sets up: a
        // profile folder would replace the origin's, and a Qt platform such as offscreen could do
        // without the display that a row removes. The row's own folder is put in afterwards, and
        // its `unset` list is applied last.
        env.remove(u"QUENMAR_NATIVE_DATA_DIR"_s);
        env.remove(u"QT_QPA_PLATFORM"_s);
        if (!c.profileFolder.isEmpty())
            env.insert(u"QUENMAR_NATIVE_DATA_DIR"_s, c.profileFolder);
        for (const QString &variable : c.unset)
            env.remove(variable);
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(QUENMAR_PROGRAM), c.arguments);
        // The program has to end by itself. If it does not within 30 s, the assertion leaves the
        // test and QProcess kills the program as it is destroyed.
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), c.exitCode);
        // Both streams are joined, standard output first, so a row does not say which one carries
        // its text. For a failing run the exact comparison also means that no other warning may
        // appear on either stream.
        const QString shown = QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
        if (c.exitCode == 0)
            EXPECT_TRUE(shown.contains(c.output)) << shown.toStdString();
        else
            EXPECT_EQ(shown, c.output);
        // Checked after every row, so the first request that creates the folder is the one named
        // by the trace.
        EXPECT_FALSE(QFileInfo::exists(originFolder)) << "the profile was touched";
    }
}

// The session's accessibility switch as the bus reports it.
bool accessibilitySwitchOn()
{
    // Anything that prevents an answer reads as off: no session bus, no reply within 2 seconds, or
    // a value that is not a boolean. The call has no flags that forbid it, so the bus may start
    // the service that owns the name.
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return false;
    GVariant *reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                                  "Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool on = false;
    if (reply) {
        // A property comes back wrapped in a variant. Unpacking "(v)" hands over a new reference
        // to the inner value, so both it and the reply are released. The type is tested first
        // because g_variant_get_boolean accepts nothing but a boolean.
        GVariant *value = nullptr;
        g_variant_get(reply, "(v)", &value);
        on = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
        if (value)
            g_variant_unref(value);
        g_variant_unref(reply);
    }
    // The session connection is shared within the process; this gives back the one reference taken
    // above.
    g_object_unref(bus);
    return on;
}

// The desktop's default: the accessibility switch off. The first window says that insertion needs
// it, and its button turns it on and says what that means for apps already open.
TEST_F(RealProgram, TheAccessibilitySwitchOffIsShownAndTheWindowsButtonTurnsItOn)
{
    ASSERT_FALSE(accessibilitySwitchOn());
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const QString off = QStringLiteral("Insertion into other apps needs the desktop's accessibility switch. Turn it on?");
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), off); }, 30s));
    // Does nothing unless QUENMAR_SCREENSHOT_DIR is set. It waits for ImageMagick's `import` to
    // finish, so the picture shows the state at this step, and ignores the result, so a machine
    // without that tool does not fail the test.
    const auto screenshot = [](const QString &name) {
        if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
            QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                         QString::fromLocal8Bit(shots) + u'/' + name});
    };
    screenshot(u"accessibility-switch-off.png"_s);
    // Separates the two causes: neither starting the program nor the test's own reading of its
    // accessible tree may have moved the switch before the button is pressed.
    EXPECT_FALSE(accessibilitySwitchOn()) << "the switch moved without the button";

    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Turn on accessibility")));
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), QStringLiteral("The desktop's accessibility switch is on. Apps that "
                                                                  "were already open may need a restart before Quenmar "
                                                                  "can insert into them."));
    }));
    EXPECT_TRUE(accessibilitySwitchOn());
    // Needs no waiting, as the text for the switched-on state has already been seen and the
    // question must have given way to it.
    EXPECT_FALSE(Accessibility::shows(quenmar.pid(), off));
    screenshot(u"accessibility-switch-turned-on.png"_s);
}

// A dictation while the switch is off says where its words go in the same words, whole.
TEST_F(RealProgram, ADictationWhileTheSwitchIsOffSaysWhyItWillNotInsert)
{
    ASSERT_FALSE(accessibilitySwitchOn());
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s));
    // Compares the two ends and leaves the middle open. Matching the end up to the last full stop
    // is what shows that the sentence was not shortened.
    const auto said = [](const QString &name) {
        return name.startsWith(u"Dictating for Draft"_s)
               && name.endsWith(u"insertion into other apps needs the desktop's accessibility switch. Turn it on in "
                                u"Quenmar's window; apps that were already open may need a restart."_s);
    };
    // Each round taps the right Control key and gives the message 3 s to show; a tap that brought
    // nothing is repeated until about 30 s are over. Press and release are always sent as a pair,
    // so the key is not left held down on the desktop.
    EXPECT_TRUE(eventually([&] {
        x.key(XK_Control_R, true);
        x.key(XK_Control_R, false);
        return eventually([&] { return Accessibility::showing(quenmar.pid(), said).has_value(); }, 3s);
    }, 30s));
    desktopScreenshot(QStringLiteral("accessibility-switch-off-dictating.png"));
    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
}

// "Import copied words…" reads the X clipboard into the Dictionary page's import, reviewed.
TEST_F(RealProgram, ImportCopiedWordsOpensTheClipboardsWordsForReview)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s));
    // The clipboard's owner, in the foreground so that it is stopped by its own pid.
    QProcess owner;
    // An X selection is not stored by the server but served by the client that owns it, so this
    // process has to live until the program has read the words.
    owner.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s});
    ASSERT_TRUE(owner.waitForStarted(10000));
    owner.write("Kubernetes\nPostgreSQL 16\n");
    // xclip reads its input to the end before it offers the selection; without closing the channel
    // it would wait for more words.
    owner.closeWriteChannel();
    // A started process does not own the clipboard yet. Reading it back with a second xclip, a new
    // one on each try, shows that the words can be had before the menu item is pressed.
    ASSERT_TRUE(eventually([&] {
        QProcess check;
        check.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
        return check.waitForFinished(5000) && check.readAllStandardOutput().startsWith("Kubernetes");
    }));
    EXPECT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_MENU_ITEM, QStringLiteral("Import copied words…")));
    // One entry per line: "PostgreSQL 16" counts once despite its space.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Add 2 entries")); }));
    // xclip ends by itself when another client takes the clipboard, so it may have gone already.
    if (owner.state() != QProcess::NotRunning) {
        owner.kill();
        owner.waitForFinished(5000);
    }
}

TEST_F(RealProgram, OnlineSpeechWithoutAnAccountNeedsSetup)
{
    {
        // The block lets go of the store before the program opens the same folder. Each step is
        // run to its end, so the provider is on disk when the program reads its settings at start.
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        NativeSettings online;
        online.speechProvider = SpeechProvider::openAI;
        runUntilDone(store->saveSettings(online), 5s);
    }
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Speech setup needed")); }));
    EXPECT_TRUE(Accessibility::shows(
        quenmar.pid(), QStringLiteral("Sign in to Quenmar to use online transcription, or choose On this computer.")));
}

TEST_F(RealProgram, HotKeyHidesAndRestores)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    // Waits for the ready status, since keys sent while the program is still starting could come
    // before it listens for them.
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }));
    x.chord({XK_Control_L, XK_Shift_L, XK_h});
    EXPECT_TRUE(eventually([&] { return !x.viewable(*window); })) << "Ctrl+Shift+H did not hide";
    // The window is hidden now and cannot have the focus, so this press can work only through a
    // shortcut registered for the whole desktop.
    x.chord({XK_Control_L, XK_Shift_L, XK_h});
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "Ctrl+Shift+H did not restore";
}

TEST_F(RealProgram, CloseHidesAndASecondStartBringsItBack)
{
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    x.requestClose(*window);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));
    EXPECT_TRUE(quenmar.running()) << "closing the window quit";
    {
        // A second start on the same profile hands over to the running one and ends with 0; exit
        // code 1 would mean that it gave up with an alert.
        Program second(profile());
        EXPECT_EQ(second.exitCode(30s), 0);
    }
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "the second start did not bring the window back";

    // A hidden owner comes back too.
    x.chord({XK_Control_L, XK_Shift_L, XK_h});
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));
    {
        Program third(profile());
        EXPECT_EQ(third.exitCode(30s), 0);
    }
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "a hidden owner stayed hidden";
}

TEST_F(RealProgram, ASignInCallbackWithNoSignInPendingHasNowhereToGo)
{
    const QString callback = QStringLiteral("com.halvist.quenmar.native:/auth/callback?code=abc&state=def");
    {
        // Nobody runs: the browser's start says so and leaves the profile alone.
        Program stray(profile(), QString(), {callback});
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(stray.pid(), QStringLiteral("Sign-in could not finish")); }));
        EXPECT_TRUE(Accessibility::pressWhenShown(stray.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
        EXPECT_EQ(stray.exitCode(5s), 1);
        EXPECT_FALSE(QFileInfo::exists(profile())) << "the callback's start touched the profile";
    }

    // A running instance listens only while its own sign-in is pending (the browser sign-in tests
    // follow a return to it); a stray address is not taken for one.
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    // Started as a browser would start it, with the address alone: no profile folder and no
    // service origin are given.
    Program browserReturn(QString(), QString(), {callback});
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(browserReturn.pid(), QStringLiteral("Sign-in could not finish"));
    }));
    EXPECT_TRUE(Accessibility::pressWhenShown(browserReturn.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
    EXPECT_EQ(browserReturn.exitCode(5s), 1);
    EXPECT_TRUE(quenmar.running());
}

TEST_F(RealProgram, RacingStartsLeaveOneOwnerAndAKilledOwnerIsReplaced)
{
    // All ten are started before the first is waited for, and the vector keeps them alive, so they
    // really compete for the profile.
    std::vector<std::unique_ptr<Program>> starts;
    for (int i = 0; i < 10; ++i)
        starts.push_back(std::make_unique<Program>(profile()));
    // A start whose owner is too busy to answer within two seconds (ten starts on a loaded machine)
    // says so and waits for its Quit: it is no owner either.
    const QString unanswered = QStringLiteral("Quenmar is already running with this profile, but it did not answer. "
                                              "Quit it, then start Quenmar again.");
    int owners = 0;
    for (auto &p : starts) {
        // Whoever is still running after its wait counts as an owner. Normally nine starts return
        // a code and one runs into the 6 s limit, which gives `owners` 1. A start showing the
        // alert is dismissed first and its code read afterwards, so it is not mistaken for a
        // second owner.
        std::optional<int> code = p->exitCode(6s);
        if (!code && Accessibility::shows(p->pid(), unanswered)
            && Accessibility::press(p->pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")))
            code = p->exitCode(5s);
        if (!code)
            ++owners;
        else
            EXPECT_TRUE(*code == 0 || *code == 1) << "exit code " << *code;
    }
    EXPECT_EQ(owners, 1);
    for (auto &p : starts) {
        if (p->running()) {
            // SIGKILL leaves the owner no chance to tidy up, so whatever it held on the profile
            // must not outlive it. Waiting for the exit makes sure that the process is gone before
            // the next start.
            p->signal(SIGKILL);
            p->exitCode(3s);
        }
    }
    Program after(profile());
    EXPECT_TRUE(waitForWindow(after)) << "a dead owner's lock kept the profile";
}

TEST_F(RealProgram, AnOwnerThatDoesNotAnswerIsReported)
{
    Program owner(profile());
    ASSERT_TRUE(waitForWindow(owner));
    // A stopped process still exists and keeps what it holds, but it cannot answer. That is the
    // difference from the killed owner, whose place may be taken.
    owner.signal(SIGSTOP);
    Program second(profile());
    const bool alerted = eventually([&] {
        return Accessibility::shows(second.pid(), QStringLiteral("Quenmar is already running with this profile, but it "
                                                                 "did not answer. Quit it, then start Quenmar again."));
    }, 15s);
    EXPECT_TRUE(alerted);
    EXPECT_TRUE(Accessibility::pressWhenShown(second.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
    EXPECT_EQ(second.exitCode(5s), 1);
    // Continued before the test ends, because a stopped process does not act on an ordinary
    // request to quit. That it still runs shows that the second start left it alone.
    owner.signal(SIGCONT);
    EXPECT_TRUE(owner.running());
}

TEST_F(RealProgram, ALinkedProfileAndAnotherSessionMeetTheRunningOwner)
{
    Program owner(profile());
    const std::optional<Window> window = waitForWindow(owner);
    ASSERT_TRUE(window);
    // The window is hidden first, so that its coming back is proof that the linked start reached
    // this owner.
    x.requestClose(*window);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*window); }));

    // The same folder through a link is the same profile: the owner comes forward.
    ASSERT_TRUE(QFile::link(profile(), profile(QStringLiteral("linked"))));
    {
        Program linked(profile(QStringLiteral("linked")));
        EXPECT_EQ(linked.exitCode(30s), 0);
    }
    EXPECT_TRUE(eventually([&] { return x.viewable(*window); })) << "the linked start did not reach the owner";

    // A second login of the same user has a runtime folder of its own, and still meets the owner.
    QTemporaryDir otherSession(QStringLiteral("/tmp/qs-XXXXXX"));
    QProcessEnvironment session;
    session.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherSession.path());
    Program second(profile(), QString(), {}, session);
    // The owner's socket is in the other runtime folder, so this start cannot hand over as the
    // linked one did: it ends with the alert and exit code 1, not with 0.
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(second.pid(), QStringLiteral("Quenmar is already running with this profile, but it "
                                                                 "did not answer. Quit it, then start Quenmar again."));
    }, 15s));
    EXPECT_TRUE(Accessibility::pressWhenShown(second.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
    EXPECT_EQ(second.exitCode(5s), 1);
    EXPECT_TRUE(owner.running());
}

TEST_F(RealProgram, TakenHotKeysRefuseHiding)
{
    // Another client holds Ctrl+Shift+H first; it lets go when the test ends, however it ends.
    struct OtherClient
    {
        // A connection of its own is needed because a key grab conflicts only with another
        // client's. Closing the connection gives up its grabs, also when an assertion leaves the
        // test early.
        Display *display = XOpenDisplay(nullptr);
        ~OtherClient()
        {
            if (display)
                XCloseDisplay(display);
        }
    } other;
    ASSERT_NE(other.display, nullptr);
    const KeyCode h = XKeysymToKeycode(other.display, XK_h);
    // A grab matches the modifier state exactly, and Caps Lock and Num Lock (usually Mod2) count
    // as modifiers. With Caps Lock on, Ctrl+Shift+H arrives as Control, Shift and Lock, which the
    // first grab would miss; the four masks cover each combination of the two locks.
    for (unsigned int extra : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        XGrabKey(other.display, h, ControlMask | ShiftMask | extra, DefaultRootWindow(other.display), False, GrabModeAsync,
                 GrabModeAsync);
    // Xlib buffers requests. Without this round trip the program could start and take the keys
    // before the server had seen these grabs.
    XSync(other.display, False);
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    // Hiding waits for the shortcuts that bring Quenmar back, and says why.
    EXPECT_TRUE(eventually([&] {
        return Accessibility::description(quenmar.pid(), QStringLiteral("Hide Quenmar"))
            == QStringLiteral("Hide is unavailable until Quenmar can register its global shortcuts. See Settings.");
    }));
    // The result is not looked at, as a button that is unavailable may refuse the press. What
    // counts is that the window stays.
    Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Hide Quenmar"));
    EXPECT_TRUE(x.viewable(*window));
}

// The earlier product's profile in the data folder, as the production origin's import finds it.
class LegacyImport : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        // Both folders are cleared, since the data folder may hold an earlier run's: an imported
        // profile left there would hide whether this start imports anything.
        QDir(data + QStringLiteral("/Quenmar Native")).removeRecursively();
        const QString legacy = data + QStringLiteral("/Tovik Native");
        QDir(legacy).removeRecursively();
        QDir().mkpath(legacy);
        QFile::setPermissions(legacy, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The old profile is written with the real store, so it is a valid one to import. The
        // settings are saved completely before any test body starts the program.
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(legacy), 5s);
        NativeSettings settings;
        settings.localeIdentifier = QStringLiteral("de-DE");
        runUntilDone(store->saveSettings(settings), 5s);
    }
    QString production() const { return QStringLiteral("https://") + NativeProfile::productWebHost(); }

    QString data;
};

// One test: the earlier product's process is visible to every test of this user, so the two
// cases must not run side by side.
TEST_F(LegacyImport, RefusedWhileTheEarlierProductRunsThenWelcomedOnceBeforeTheWindow)
{
    // A process of this user whose executable is the earlier product's.
    const QString fake = m_folder.path() + QLatin1Char('/') + ProfileMigration::legacyBundleIdentifier;
    // A copy and not a link: the kernel reports a process's executable with links resolved, and
    // would name /bin/sleep.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
    QProcess legacy;
    legacy.start(fake, {QStringLiteral("60")});
    ASSERT_TRUE(legacy.waitForStarted(5000));

    // No profile folder is passed, so the program derives it from the data folder and the
    // production origin, the case in which the earlier profile is looked for.
    Program quenmar(QString(), production());
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), QStringLiteral("Quit the previous app before opening Quenmar so "
                                                                  "your recordings can be imported safely."));
    })) << "no import failure alert";
    EXPECT_FALSE(x.workspace(quenmar.pid())) << "the window came before the import";
    EXPECT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Quit")));
    EXPECT_EQ(quenmar.exitCode(5s), 1);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/Quenmar Native"))) << "imported while it ran";
    legacy.kill();
    // Waiting also reaps the process, so nothing of it is left in the process list when the next
    // start looks.
    ASSERT_TRUE(legacy.waitForFinished(3000));

    {
        Program importing(QString(), production());
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(importing.pid(), QStringLiteral("Welcome to Quenmar")); }));
        EXPECT_FALSE(x.workspace(importing.pid()));
        EXPECT_TRUE(Accessibility::pressWhenShown(importing.pid(), ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Continue")));
        EXPECT_TRUE(waitForWindow(importing));
        EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Quenmar Native/store.json")));
    }
    Program again(QString(), production());
    // The window is awaited first: a welcome would come before it, as in the previous start, so
    // once the window is up its absence means something.
    EXPECT_TRUE(waitForWindow(again)) << "a second import or alert held the window";
    EXPECT_FALSE(Accessibility::shows(again.pid(), QStringLiteral("Welcome to Quenmar")));
}

} // namespace
