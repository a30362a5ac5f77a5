// Held Right Ctrl dictations pasted by the real program into real applications while other
// programs read the clipboard: a GTK entry (quick, slow to take Ctrl+V, never taking it, reading it
// five times) and a textarea of a local page in Chromium and in Firefox ESR (also slow to take
// Ctrl+V), with Debian's clipboard managers or our own watcher running. Every run lands the words
// once and never the user's clipboard, which is back afterwards; key release → text in the field
// is printed for each application.
#include "ProgramFixture.h"
#include "ProgramTargetField.h"

#include <QRegularExpression>
#include <QUrl>


using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString userClip = u"KNOWN clipboard text 42"_s;
const QString sent = u"Paste shortcut sent. If the app did not accept it, copy the transcript from History."_s;
const QString unconfirmed = u"Paste not confirmed: the app did not ask for the transcript. Your words are in History."_s;

// The CLIPBOARD text now, read as another program would.
QString clipboardNow()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    if (!xclip.waitForFinished(3000)) {
        xclip.kill();
        xclip.waitForFinished();
        return u"<no answer>"_s;
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

// A program that reads the clipboard, started for one case and stopped with it.
class ClipboardReader
{
public:
    enum class Kind { none, watcher, takingWatcher, parcellite, diodon };

    ClipboardReader(Kind kind, X11 &x)
    {
        switch (kind) {
        case Kind::none:
            return;
        case Kind::watcher:
        case Kind::takingWatcher:
            m_process = std::make_unique<ChildProcess>(
                helperProgram("quenmar-test-clipboard-watcher"),
                kind == Kind::takingWatcher ? QStringList{u"--take"_s} : QStringList{});
            m_ready = m_process->readLine(10s) == QByteArray("ready");
            return;
        case Kind::parcellite:
            m_process = std::make_unique<ChildProcess>(u"parcellite"_s, QStringList{u"-n"_s});
            break;
        case Kind::diodon:
            m_process = std::make_unique<ChildProcess>(u"diodon"_s, QStringList{});
            break;
        }
        // Debian's managers say nothing when ready: their toolkit's window is up once they watch.
        m_ready = eventually([&] { return !m_process->waitForExit(0ms) && !x.windowsOf(m_process->pid()).isEmpty(); }, 20s);
    }
    ~ClipboardReader()
    {
        if (m_process)
            m_process->stop(2000ms);
    }
    bool ready() const { return !m_process || m_ready; }

private:
    std::unique_ptr<ChildProcess> m_process;
    bool m_ready = false;
};

const char *name(ClipboardReader::Kind kind)
{
    switch (kind) {
    case ClipboardReader::Kind::none:
        return "no clipboard manager";
    case ClipboardReader::Kind::watcher:
        return "our watcher";
    case ClipboardReader::Kind::takingWatcher:
        return "our watcher taking the clipboard";
    case ClipboardReader::Kind::parcellite:
        return "parcellite";
    case ClipboardReader::Kind::diodon:
        return "diodon";
    }
    return "";
}

// A web browser showing a local page with one textarea. The page's title tells the textarea's
// text and how many paste events it saw; the n-th Ctrl+V keeps the page busy for its delay first.
class Browser
{
public:
    enum class Kind { chromium, firefox };

    Browser(Kind kind, const QString &folder, const QList<int> &busyMs)
    {
        QDir().mkpath(folder + u"/profile"_s);
        QStringList delays;
        for (int ms : busyMs)
            delays.append(QString::number(ms));
        const QString page = folder + u"/page.html"_s;
        QFile html(page);
        if (!html.open(QIODevice::WriteOnly))
            return;
        html.write(QStringLiteral(
                       "<!doctype html><meta charset=utf-8><title>pastes 0 []</title>"
                       "<style>html,body{margin:0;height:100%}textarea{width:100%;height:100%;box-sizing:border-box}</style>"
                       "<textarea id=t aria-label=Notes autofocus></textarea><script>"
                       "const t=document.getElementById('t');const busy=[%1];let pastes=0,keys=0;"
                       "const show=()=>{document.title='pastes '+pastes+' ['+encodeURIComponent(t.value)+']';};"
                       "t.addEventListener('keydown',e=>{if(e.ctrlKey&&(e.key=='v'||e.key=='V')){"
                       "const ms=busy[keys++]||0;const end=performance.now()+ms;while(performance.now()<end){}}});"
                       "t.addEventListener('paste',()=>{pastes++;setTimeout(show,0);});"
                       "t.addEventListener('input',show);show();</script>")
                       .arg(delays.join(u','))
                       .toUtf8());
        html.close();
        const QString url = QUrl::fromLocalFile(page).toString();
        // Assistive technologies asked for, as the desktop's switch does for a toolkit.
        const QStringList accessible{u"ACCESSIBILITY_ENABLED=1"_s, u"GNOME_ACCESSIBILITY=1"_s};
        if (kind == Kind::chromium) {
            QStringList arguments{u"--user-data-dir="_s + folder + u"/profile"_s, u"--no-first-run"_s,
                                  u"--no-default-browser-check"_s, u"--disable-background-networking"_s,
                                  u"--disable-component-update"_s, u"--disable-sync"_s, u"--password-store=basic"_s,
                                  u"--force-renderer-accessibility"_s, u"--disable-gpu"_s, u"--new-window"_s};
            if (::geteuid() == 0)
                arguments.prepend(u"--no-sandbox"_s);
            arguments.append(url);
            m_process = std::make_unique<ChildProcess>(u"chromium"_s, arguments, -1, accessible);
        } else {
            QFile prefs(folder + u"/profile/user.js"_s);
            if (prefs.open(QIODevice::WriteOnly))
                prefs.write("user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
                            "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
                            "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
                            "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
                            "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
                            "user_pref(\"app.update.enabled\", false);\n"
                            "user_pref(\"browser.sessionstore.resume_from_crash\", false);\n");
            prefs.close();
            m_process = std::make_unique<ChildProcess>(
                u"firefox-esr"_s, QStringList{u"--no-remote"_s, u"--new-instance"_s, u"--profile"_s,
                                              folder + u"/profile"_s, url}, -1, accessible);
        }
    }
    ~Browser()
    {
        if (m_field)
            g_object_unref(m_field);
        if (m_process)
            m_process->stop(3000ms);
    }

    // The page's window, found by its title once it shows; its process owns the window.
    bool shown(X11 &x, std::chrono::milliseconds limit)
    {
        return eventually([&] {
            std::function<bool(Window)> look = [&](Window under) {
                Window r, parent, *children = nullptr;
                unsigned int count = 0;
                if (!XQueryTree(x.display(), under, &r, &parent, &children, &count))
                    return false;
                bool found = false;
                for (unsigned int i = 0; i < count && !found; ++i) {
                    if (title(x, children[i]).startsWith(u"pastes "_s) && x.viewable(children[i])) {
                        if (const auto pid = x.pidOf(children[i])) {
                            m_window = children[i];
                            m_pid = *pid;
                            found = true;
                        }
                    }
                    if (!found)
                        found = look(children[i]);
                }
                if (children)
                    XFree(children);
                return found;
            };
            return look(DefaultRootWindow(x.display()));
        }, limit);
    }

    // Clicked into the textarea as a user does, and its text field focused for assistive
    // technologies; the window is given the input focus first, as the window manager would.
    bool focus(X11 &x)
    {
        XRaiseWindow(x.display(), m_window);
        XSetInputFocus(x.display(), m_window, RevertToParent, CurrentTime);
        XFlush(x.display());
        const QPoint middle = x.onScreen(m_window).center();
        int clicks = 0;
        return eventually([&] {
            if (focusedField())
                return true;
            if (clicks++ % 20 == 0) {
                x.press(middle, 1);
                QThread::msleep(60); // a hand holds the button a moment
                x.release(1);
            }
            return false;
        }, 30s);
    }
    // The browser's window given the input focus back, as the window manager does when the
    // program's own window goes away; the textarea keeps its focus inside the page.
    bool refocus(X11 &x)
    {
        XRaiseWindow(x.display(), m_window);
        XSetInputFocus(x.display(), m_window, RevertToParent, CurrentTime);
        XFlush(x.display());
        return eventually([&] { return focusedField(); }, 20s);
    }

    // The textarea's text as assistive technologies read it: seen as soon as the page has it,
    // before the window's title follows.
    QString fieldText()
    {
        if (!m_field) {
            if (AtspiAccessible *app = Accessibility::application(m_pid)) {
                m_field = Accessibility::find(app, [](AtspiRole role, const QString &name) {
                    return (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT) && name == u"Notes"_s;
                });
                g_object_unref(app);
            }
        }
        AtspiText *text = m_field ? atspi_accessible_get_text_iface(m_field) : nullptr;
        if (!text)
            return {};
        QString content;
        if (gchar *all = atspi_text_get_text(text, 0, -1, nullptr)) {
            content = QString::fromUtf8(all);
            g_free(all);
        }
        g_object_unref(text);
        return content;
    }

    // The textarea's text and the paste events seen, from the title.
    std::pair<int, QString> page(X11 &x) const
    {
        static const QRegularExpression pattern(u"^pastes (\\d+) \\[([^\\]]*)\\]"_s);
        const auto m = pattern.match(title(x, m_window));
        if (!m.hasMatch())
            return {-1, QString()};
        return {m.captured(1).toInt(), QUrl::fromPercentEncoding(m.captured(2).toUtf8())};
    }
    qint64 pid() const { return m_pid; }
    bool started() const { return m_process && m_process->running(); }

private:
    // The page's textarea, not the browser's own address field, holds the focus.
    bool focusedField() const
    {
        return Accessibility::focused(m_pid, [](AtspiRole role, const QString &name) {
            return (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT) && name == u"Notes"_s;
        });
    }

    // The window's title as the browsers set it (UTF-8 in _NET_WM_NAME).
    static QString title(X11 &x, Window w)
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char *data = nullptr;
        QString text;
        if (XGetWindowProperty(x.display(), w, XInternAtom(x.display(), "_NET_WM_NAME", False), 0, 4096, False,
                               XInternAtom(x.display(), "UTF8_STRING", False), &type, &format, &count, &after, &data)
                == Success
            && data && format == 8)
            text = QString::fromUtf8(reinterpret_cast<const char *>(data), int(count));
        if (data)
            XFree(data);
        return text.isEmpty() ? x.nameOf(w) : text;
    }

    std::unique_ptr<ChildProcess> m_process;
    Window m_window = 0;
    qint64 m_pid = 0;
    AtspiAccessible *m_field = nullptr;
};

// The support log's last paste record.
QJsonObject lastPasteRecord(const QString &profile)
{
    QFile file(profile + u"/diagnostics.jsonl"_s);
    QJsonObject last;
    if (!file.open(QIODevice::ReadOnly))
        return last;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        const QJsonObject line = QJsonDocument::fromJson(raw).object();
        if (line.value(u"event"_s).toString() == u"dictation.paste"_s)
            last = line;
    }
    return last;
}

class ProgramPaste : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        sound = DesktopSession::instance()->soundServer();
        ASSERT_NE(sound, nullptr);
        // A fresh monitor stream may lose its first two seconds: the sentence starts later than that.
        sentence = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 2.5);
        ASSERT_FALSE(sentence.isEmpty());
        ASSERT_TRUE(Accessibility::enable());
        QDir().mkpath(profile());
    }

    std::string says(Program &quenmar)
    {
        QStringList lines;
        Accessibility::showing(quenmar.pid(), [&](const QString &n) {
            if (!n.isEmpty())
                lines.append(n);
            return false;
        });
        return lines.join(u" | "_s).toStdString();
    }

    // The user's own clipboard, held by another program.
    void ownClipboard()
    {
        m_user = std::make_unique<ChildProcess>(u"xclip"_s, QStringList{u"-selection"_s, u"clipboard"_s, u"-quiet"_s});
        m_user->write(userClip.toUtf8());
        m_user->closeInput();
        ASSERT_TRUE(eventually([] { return clipboardNow() == userClip; }, 5s));
    }

    // Right Ctrl held through the sentence: the wall-clock time of the release.
    std::optional<qint64> holdThroughSentence(Program &quenmar)
    {
        const bool started = eventually([&] {
            x.key(XK_Control_R, true);
            if (eventually([&] { return listening(quenmar); }, 3s))
                return true;
            x.key(XK_Control_R, false);
            return false;
        }, 40s);
        if (!started)
            return std::nullopt;
        std::unique_ptr<ChildProcess> playing = sound->play(sentence);
        eventually([&] { return playing->waitForExit(0ms); }, 30s);
        const qint64 released = wallClockMs();
        x.key(XK_Control_R, false);
        return released;
    }

    // The program's sentence for this paste, once it shows.
    std::optional<QString> pasteSentence(Program &quenmar, std::chrono::milliseconds limit = 30s)
    {
        std::optional<QString> shown;
        eventually([&] {
            shown = Accessibility::showing(quenmar.pid(), [](const QString &n) {
                return n.startsWith(u"Paste shortcut sent."_s) || n.startsWith(u"Paste not confirmed"_s)
                       || n.startsWith(u"Text ready."_s) || n.startsWith(u"Automatic paste"_s);
            });
            return shown.has_value();
        }, limit);
        return shown;
    }

    // The saved transcripts, oldest first, read once the program has quit.
    QStringList savedAfterQuit(Program &quenmar)
    {
        quenmar.signal(SIGTERM);
        EXPECT_EQ(quenmar.exitCode(20s), 0);
        return savedTexts(profile());
    }

    // Release → first text seen, per application, for the report.
    void report(const char *app, const QList<qint64> &ms)
    {
        QList<qint64> sorted = ms;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.isEmpty())
            return;
        std::cout << "key release → text in the " << app << ": median " << sorted[sorted.size() / 2] << " ms, "
                  << sorted.first() << "–" << sorted.last() << " ms over " << sorted.size() << " runs\n";
        RecordProperty(std::string(app) + " medianReleaseToTextMs", int(sorted[sorted.size() / 2]));
    }

    PulseAudioTestServer *sound = nullptr;
    QString sentence;
    std::unique_ptr<ChildProcess> m_user;
};

struct GtkCase
{
    ClipboardReader::Kind reader;
    std::optional<std::chrono::milliseconds> delay;
    int reads = 1;
};

} // namespace

// One dictation after another into a GTK entry, each with its clipboard reader and the entry's
// answer to Ctrl+V: each lands the words once after the ones before, never the user's clipboard,
// and the user's clipboard is back afterwards.
class ProgramPasteGtk : public ProgramPaste
{
protected:
    void run(const QList<GtkCase> &cases)
    {
        TargetField gtk(TargetField::Kit::gtk);
        ASSERT_TRUE(gtk.ready());
        Program quenmar(profile());
        awaitReady(quenmar);
        ASSERT_TRUE(gtk.focus(x)) << "the GTK target did not take the focus";
        ownClipboard();
        QList<qint64> landedAfter;
        QStringList sentences;
        for (const GtkCase &c : cases) {
            SCOPED_TRACE(std::string(name(c.reader)) + ", Ctrl+V answered after "
                         + (c.delay ? std::to_string(c.delay->count()) + " ms" : std::string("never")) + ", "
                         + std::to_string(c.reads) + " reads");
            ClipboardReader reader(c.reader, x);
            ASSERT_TRUE(reader.ready());
            ASSERT_TRUE(gtk.answerPasteAfter(c.delay, c.reads));
            const QString before = gtk.text();
            const std::optional<qint64> released = holdThroughSentence(quenmar);
            ASSERT_TRUE(released) << "the held key started no dictation: " << says(quenmar);
            if (c.delay) {
                ASSERT_TRUE(eventually([&] { return gtk.text() != before; }, 30s)) << "nothing landed: " << says(quenmar);
                // Release to text is measured where the entry answers Ctrl+V at once.
                if (*c.delay == 0ms)
                    landedAfter.append(wallClockMs() - *released);
            }
            const std::optional<QString> said = pasteSentence(quenmar);
            ASSERT_TRUE(said) << says(quenmar);
            sentences.append(*said);
            // A manager that took the clipboard over gave the words from its copy: the entry showing
            // them confirms the paste.
            EXPECT_EQ(*said, c.delay ? sent : unconfirmed);
            // The user's clipboard is back once the entry is done with ours, over a manager's copy too.
            EXPECT_TRUE(eventually([] { return clipboardNow() == userClip; }, 10s)) << clipboardNow().toStdString();
            if (c.delay) {
                EXPECT_FALSE(gtk.text().contains(userClip)) << gtk.text().toStdString();
            } else {
                EXPECT_EQ(gtk.text(), before);
            }
            if (!c.delay) {
                // Told in the support log too: not counted as inserted.
                ASSERT_TRUE(eventually([&] { return !lastPasteRecord(profile()).isEmpty(); }, 10s));
                const QJsonObject record = lastPasteRecord(profile());
                EXPECT_EQ(record.value(u"result"_s).toString(), u"not-confirmed"_s);
                EXPECT_EQ(record.value(u"insertedLength"_s).toInteger(), 0);
            }
        }
        const QString field = gtk.text();
        const QStringList saved = savedAfterQuit(quenmar);
        ASSERT_EQ(saved.size(), cases.size());
        // Each landed dictation once, in order, one space between; the refused ones not at all.
        QStringList expected;
        for (qsizetype i = 0; i < cases.size(); ++i)
            if (cases[i].delay)
                expected.append(saved[i]);
        EXPECT_EQ(field, expected.join(u' ')) << "sentences: " << sentences.join(u" / "_s).toStdString();
        report("GTK entry", landedAfter);
    }
};

TEST_F(ProgramPasteGtk, EachHeldDictationLandsOnceBesideOurWatcher)
{
    using K = ClipboardReader::Kind;
    run({{K::none, 0ms}, {K::none, 0ms}, {K::watcher, 300ms}, {K::watcher, 1000ms}, {K::watcher, 0ms, 5}});
}

TEST_F(ProgramPasteGtk, EachHeldDictationLandsOnceBesideDebiansClipboardManagers)
{
    using K = ClipboardReader::Kind;
    run({{K::parcellite, 0ms}, {K::parcellite, 300ms}, {K::parcellite, 1000ms}, {K::diodon, 0ms}, {K::diodon, 300ms},
         {K::diodon, 1000ms}});
}

// An entry that never takes Ctrl+V is told as not confirmed, and its words stay in History; a
// manager that takes the clipboard over at once still lets the words land once, told as sent when the
// entry shows them, and the user's clipboard comes back over its copy.
TEST_F(ProgramPasteGtk, ATargetThatNeverPastesIsNotConfirmedAndAManagerTakingOverIsNoFailure)
{
    using K = ClipboardReader::Kind;
    run({{K::none, std::nullopt}, {K::takingWatcher, 300ms}});
}

class ProgramPasteBrowser : public ProgramPaste
{
protected:
    // `browserFirst`: the page is open and its textarea focused before the program starts, so the
    // program has seen no focus change when the first dictation asks for the focused field.
    void run(Browser::Kind kind, const char *app, const QString &screenshotName, bool browserFirst, const QList<ClipboardReader::Kind> &readers,
             const QList<int> &busyMs)
    {
        const WindowManagerScope openbox;
        ASSERT_EQ(openbox.failure, std::nullopt);
        std::optional<Program> started;
        if (!browserFirst) {
            started.emplace(profile());
            awaitReady(*started);
        }
        Browser browser(kind, m_folder.path() + u"/browser"_s, busyMs);
        ASSERT_TRUE(browser.started());
        ASSERT_TRUE(browser.shown(x, 60s)) << app << " showed no page";
        ASSERT_TRUE(browser.focus(x)) << app << "'s textarea did not take the focus";
        if (browserFirst) {
            started.emplace(profile());
            awaitReady(*started);
            ASSERT_TRUE(browser.refocus(x)) << app << " did not get the input focus back";
        }
        Program &quenmar = *started;
        ownClipboard();
        QList<qint64> landedAfter;
        QString expected;
        for (qsizetype i = 0; i < readers.size(); ++i) {
            SCOPED_TRACE(std::string(name(readers[i])) + ", page busy " + std::to_string(busyMs.value(i)) + " ms at Ctrl+V");
            ClipboardReader reader(readers[i], x);
            ASSERT_TRUE(reader.ready());
            const auto [pastesBefore, before] = browser.page(x);
            const QString fieldBefore = browser.fieldText();
            const std::optional<qint64> released = holdThroughSentence(quenmar);
            ASSERT_TRUE(released) << "the held key started no dictation: " << says(quenmar);
            ASSERT_TRUE(eventually([&] { return browser.fieldText() != fieldBefore; }, 30s))
                << "nothing landed: " << says(quenmar);
            // Release to text is measured where the page answers Ctrl+V at once.
            if (busyMs.value(i) == 0)
                landedAfter.append(wallClockMs() - *released);
            ASSERT_TRUE(eventually([&] { return browser.page(x).second != before; }, 10s))
                << "the page saw no change: " << says(quenmar);
            const std::optional<QString> said = pasteSentence(quenmar);
            ASSERT_TRUE(said) << says(quenmar);
            EXPECT_EQ(*said, sent);
            EXPECT_TRUE(eventually([] { return clipboardNow() == userClip; }, 10s)) << clipboardNow().toStdString();
            const auto [pastes, text] = browser.page(x);
            EXPECT_EQ(pastes, pastesBefore + 1);
            EXPECT_FALSE(text.contains(userClip)) << text.toStdString();
            expected = text;
            if (i == 0)
                desktopScreenshot(screenshotName);
        }
        const QStringList saved = savedAfterQuit(quenmar);
        ASSERT_EQ(saved.size(), readers.size());
        EXPECT_EQ(expected, saved.join(u' '));
        report(app, landedAfter);
    }
};

TEST_F(ProgramPasteBrowser, EachHeldDictationLandsOnceInAChromiumTextarea)
{
    using K = ClipboardReader::Kind;
    run(Browser::Kind::chromium, "Chromium textarea", u"dictation-chromium-textarea.png"_s, true, {K::none, K::none, K::watcher, K::parcellite, K::diodon},
        {0, 0, 300, 1000, 300});
}

TEST_F(ProgramPasteBrowser, EachHeldDictationLandsOnceInAFirefoxTextarea)
{
    using K = ClipboardReader::Kind;
    run(Browser::Kind::firefox, "Firefox ESR textarea", u"dictation-firefox-textarea.png"_s, false, {K::none, K::none, K::watcher}, {0, 0, 0});
}

namespace {

// Why bwrap cannot make a sandbox with its own process numbers here, if it cannot: in a chroot
// whose root is no mount point it refuses ("Failed to make / slave").
std::optional<QString> sandboxUnavailable()
{
    QProcess probe;
    probe.start(u"bwrap"_s, {u"--unshare-pid"_s, u"--dev-bind"_s, u"/"_s, u"/"_s, u"true"_s});
    if (!probe.waitForFinished(10000))
        return probe.errorString();
    if (probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
}

const QString terminalSkipped = u"Text ready. Automatic paste was skipped: XTerm: this terminal or remote app requires "
                                u"deliberate copy and paste. Review commands before pasting. Copy the transcript to your "
                                u"text field."_s;

// A plain Xlib window of the tests' own (quenmar-test-xlib-window), with no accessibility tree and
// only the properties asked for; what it pasted is read from its output.
class XlibWindow
{
public:
    explicit XlibWindow(const QStringList &arguments)
        : m_process(helperProgram("quenmar-test-xlib-window"), arguments)
    {
        m_ready = m_process.readLine(10s) == QByteArray("ready");
    }
    bool ready() const { return m_ready; }
    // Given the input focus as a click leaves it on this desktop without a window manager.
    bool focus(X11 &x)
    {
        Window found = 0;
        eventually([&] {
            Window root, parent, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(x.display(), DefaultRootWindow(x.display()), &root, &parent, &children, &count))
                return false;
            for (unsigned int i = 0; i < count && !found; ++i)
                if (x.nameOf(children[i]) == u"plain Xlib window"_s && x.viewable(children[i]) && clientPid(x, children[i]) == m_process.pid())
                    found = children[i];
            if (children)
                XFree(children);
            return found != 0;
        }, 10s);
        if (!found)
            return false;
        XRaiseWindow(x.display(), found);
        XSetInputFocus(x.display(), found, RevertToParent, CurrentTime);
        XSync(x.display(), False);
        return true;
    }
    // Its whole text after the latest paste, once one came.
    std::optional<QString> pasted(std::chrono::milliseconds limit)
    {
        std::optional<QString> text;
        eventually([&] {
            while (const std::optional<QByteArray> line = m_process.readLine(10ms))
                if (line->startsWith("text "))
                    text = QString::fromUtf8(QByteArray::fromBase64(line->mid(5)));
            return text.has_value();
        }, limit);
        return text;
    }

private:
    // The process on the other end of a window's connection, as the X server knows it.
    static qint64 clientPid(X11 &x, Window w)
    {
        XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
        long count = 0;
        XResClientIdValue *ids = nullptr;
        if (XResQueryClientIds(x.display(), 1, &spec, &count, &ids) != Success)
            return 0;
        qint64 pid = 0;
        for (long i = 0; i < count; ++i)
            if (XResGetClientPid(&ids[i]) > 0)
                pid = XResGetClientPid(&ids[i]);
        XResClientIdsDestroy(count, ids);
        return pid;
    }

    ChildProcess m_process;
    bool m_ready = false;
};

} // namespace

// Dictations into applications that the program cannot name by _NET_WM_PID, three each: a GTK
// entry in a sandbox with its own process numbers, as Flatpak starts apps; a plain Xlib window
// without _NET_WM_PID; a window of "another computer" whose _NET_WM_PID is a local terminal's.
// Every dictation lands once and is told as sent; the user's clipboard is back after each.
class ProgramPasteUnnamed : public ProgramPaste
{
protected:
    // Three held dictations into what `landed` reads; the texts it holds after each.
    void dictateThrice(Program &quenmar, const std::function<std::optional<QString>(const QString &before)> &landed,
                       QStringList *seen)
    {
        QString before;
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("dictation " + std::to_string(i + 1));
            ASSERT_TRUE(holdThroughSentence(quenmar)) << "the held key started no dictation: " << says(quenmar);
            const std::optional<QString> now = landed(before);
            ASSERT_TRUE(now) << "nothing landed: " << says(quenmar);
            EXPECT_FALSE(now->contains(userClip));
            const std::optional<QString> said = pasteSentence(quenmar);
            ASSERT_TRUE(said) << says(quenmar);
            EXPECT_EQ(*said, sent);
            EXPECT_TRUE(eventually([] { return clipboardNow() == userClip; }, 10s)) << clipboardNow().toStdString();
            if (i == 0 && !m_screenshot.isEmpty())
                desktopScreenshot(std::exchange(m_screenshot, QString()));
            before = *now;
            seen->append(*now);
        }
    }
    // Taken of the first dictation of the next run, where one is named.
    QString m_screenshot;
};

TEST_F(ProgramPasteUnnamed, EachDictationLandsOnceInAGtkEntryWithItsOwnProcessNumbers)
{
    for (const QStringList &sandbox : {QStringList{u"bwrap"_s, u"--unshare-pid"_s, u"--dev-bind"_s, u"/"_s, u"/"_s},
                                       QStringList{u"unshare"_s, u"--pid"_s, u"--fork"_s}}) {
        SCOPED_TRACE(sandbox.join(u' ').toStdString());
        if (sandbox.first() == u"bwrap"_s) {
            if (const std::optional<QString> why = sandboxUnavailable()) {
                std::cout << "left out, bwrap cannot make a sandbox here: " << why->toStdString() << "\n";
                continue;
            }
        }
        QDir(profile()).removeRecursively();
        QDir().mkpath(profile());
        TargetField gtk(TargetField::Kit::gtk, "line", sandbox);
        ASSERT_TRUE(gtk.ready());
        ASSERT_NE(gtk.windowPid(), gtk.pid()) << "the entry has no number of its own in the sandbox";
        Program quenmar(profile());
        awaitReady(quenmar);
        ASSERT_TRUE(gtk.focus(x)) << "the sandboxed GTK target did not take the focus";
        ownClipboard();
        ASSERT_TRUE(gtk.answerPasteAfter(0ms));
        QStringList seen;
        dictateThrice(quenmar, [&](const QString &before) -> std::optional<QString> {
            if (!eventually([&] { return gtk.text() != before; }, 30s))
                return std::nullopt;
            return gtk.text();
        }, &seen);
        const QStringList saved = savedAfterQuit(quenmar);
        ASSERT_EQ(saved.size(), 3);
        EXPECT_EQ(seen.value(2), saved.join(u' '));
        std::cout << sandbox.first().toStdString() << ": " << saved.size() << " of 3 dictations landed once\n";
    }
}

TEST_F(ProgramPasteUnnamed, EachDictationLandsInAPlainXlibWindowAndInAnotherComputersWindow)
{
    ChildProcess xterm(u"xterm"_s, {u"-e"_s, u"sleep"_s, u"120"_s});
    const QList<std::pair<const char *, QStringList>> windows{
        {"without _NET_WM_PID", {u"--class"_s, u"plainx,PlainX"_s}},
        {"another computer's, naming a local terminal's number",
         {u"--class"_s, u"plainx,PlainX"_s, u"--pid"_s, QString::number(xterm.pid()), u"--machine"_s, u"elsewhere.example"_s}},
    };
    for (const auto &[name, arguments] : windows) {
        SCOPED_TRACE(name);
        QDir(profile()).removeRecursively();
        QDir().mkpath(profile());
        XlibWindow window(arguments + QStringList{u"--paste"_s, u"text"_s});
        ASSERT_TRUE(window.ready());
        if (arguments.size() == 2)
            m_screenshot = u"dictation-plain-xlib-window.png"_s;
        Program quenmar(profile());
        awaitReady(quenmar);
        ASSERT_TRUE(window.focus(x));
        ownClipboard();
        QStringList seen;
        dictateThrice(quenmar, [&](const QString &) { return window.pasted(30s); }, &seen);
        const QStringList saved = savedAfterQuit(quenmar);
        ASSERT_EQ(saved.size(), 3);
        // Pasted as they are: the window's text is the three run together.
        EXPECT_EQ(seen.value(2), saved.join(QString()));
        std::cout << name << ": " << saved.size() << " of 3 dictations landed once\n";
    }
}

// A plain Xlib window that takes nothing at Ctrl+V: each dictation is told as not confirmed, its
// words are in History and the user's clipboard is back. xterm, and xterm in a sandbox with its
// own process numbers, keep the terminal's rule: nothing is pasted, the clipboard never touched.
TEST_F(ProgramPasteUnnamed, AWindowThatTakesNothingKeepsTheWordsAndTerminalsKeepTheirRule)
{
    enum class Kind { takesNothing, xterm, sandboxedXterm };
    const QList<std::tuple<const char *, Kind, QString>> cases{
        {"a plain Xlib window taking nothing", Kind::takesNothing, unconfirmed},
        {"xterm", Kind::xterm, terminalSkipped},
        {"xterm in a sandbox", Kind::sandboxedXterm, terminalSkipped},
    };
    for (const auto &[name, kind, told] : cases) {
        SCOPED_TRACE(name);
        if (kind == Kind::sandboxedXterm) {
            if (const std::optional<QString> why = sandboxUnavailable()) {
                std::cout << "left out, bwrap cannot make a sandbox here: " << why->toStdString() << "\n";
                continue;
            }
        }
        QDir(profile()).removeRecursively();
        QDir().mkpath(profile());
        std::optional<XlibWindow> window;
        std::optional<ChildProcess> xterm;
        const QStringList command{u"xterm"_s, u"-e"_s, u"sleep"_s, u"120"_s};
        if (kind == Kind::takesNothing)
            window.emplace(QStringList{u"--class"_s, u"plainx,PlainX"_s});
        else if (kind == Kind::xterm)
            xterm.emplace(command.first(), command.mid(1));
        else
            xterm.emplace(u"bwrap"_s, QStringList{u"--unshare-pid"_s, u"--dev-bind"_s, u"/"_s, u"/"_s} + command);
        Program quenmar(profile());
        awaitReady(quenmar);
        if (window) {
            ASSERT_TRUE(window->ready());
            ASSERT_TRUE(window->focus(x));
        } else {
            // Its windows name the number the terminal has inside its sandbox, if it has one.
            qint64 inside = xterm->pid();
            if (kind == Kind::sandboxedXterm) {
                qint64 found = 0;
                ASSERT_TRUE(eventually([&] { return (found = TargetField::descendantRunning(xterm->pid(), "xterm")) > 0; }, 10s));
                inside = TargetField::innermostPid(found);
                ASSERT_NE(inside, found);
            }
            ASSERT_TRUE(eventually([&] {
                bool shown = false;
                for (const auto &[w, parent] : x.windowsOf(inside))
                    if (x.topLevel(w, parent) && x.viewable(w)) {
                        XSetInputFocus(x.display(), w, RevertToParent, CurrentTime);
                        shown = true;
                    }
                XSync(x.display(), False);
                return shown;
            }, 15s));
        }
        ownClipboard();
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE("dictation " + std::to_string(i + 1));
            ASSERT_TRUE(holdThroughSentence(quenmar)) << "the held key started no dictation: " << says(quenmar);
            const std::optional<QString> said = pasteSentence(quenmar);
            ASSERT_TRUE(said) << says(quenmar);
            EXPECT_EQ(*said, told);
            EXPECT_TRUE(eventually([] { return clipboardNow() == userClip; }, 10s)) << clipboardNow().toStdString();
        }
        const QStringList saved = savedAfterQuit(quenmar);
        EXPECT_EQ(saved.size(), 3) << "the words are in History";
        std::cout << name << ": " << saved.size() << " of 3 dictations in History, each told \"" << told.left(30).toStdString() << "…\"\n";
    }
}
