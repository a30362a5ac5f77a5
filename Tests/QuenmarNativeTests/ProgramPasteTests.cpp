// Held Right Ctrl dictations pasted by the real program into real applications while other
// programs read the clipboard: a GTK entry (quick, slow to take Ctrl+V, never taking it, reading it
// five times), with Debian's clipboard managers or our own watcher running. Every run lands the words once and never the user's clipboard, which is back
// afterwards; key release → text in the field is printed for each application.
#include "ProgramFixture.h"
#include "ProgramTargetField.h"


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

    void awaitReady(Program &quenmar)
    {
        ASSERT_TRUE(waitForWindow(quenmar));
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 30s));
    }

    bool listening(Program &quenmar)
    {
        return Accessibility::showing(quenmar.pid(), [](const QString &n) { return n.startsWith(u"Dictating for "); })
            .has_value();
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
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        QStringList texts;
        if (store)
            for (const SavedTranscript &t : runUntilDone(store->snapshot(), 5s).history)
                texts.prepend(t.text);
        return texts;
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
                landedAfter.append(wallClockMs() - *released);
            }
            const std::optional<QString> said = pasteSentence(quenmar);
            ASSERT_TRUE(said) << says(quenmar);
            sentences.append(*said);
            // A manager that took the clipboard over gave the words from its copy: not ours to confirm.
            EXPECT_EQ(*said, c.delay && c.reader != ClipboardReader::Kind::takingWatcher ? sent : unconfirmed);
            // The user's clipboard is back once the entry is done with ours.
            if (c.reader != ClipboardReader::Kind::takingWatcher) {
                EXPECT_TRUE(eventually([] { return clipboardNow() == userClip; }, 10s)) << clipboardNow().toStdString();
            }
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
    run({{K::parcellite, 300ms}, {K::parcellite, 1000ms}, {K::diodon, 300ms}, {K::diodon, 1000ms}});
}

// An entry that never takes Ctrl+V is told as not confirmed, and its words stay in History; a
// manager that takes the clipboard over at once still lets the words land once.
TEST_F(ProgramPasteGtk, ATargetThatNeverPastesIsNotConfirmedAndAManagerTakingOverIsNoFailure)
{
    using K = ClipboardReader::Kind;
    run({{K::none, std::nullopt}, {K::takingWatcher, 300ms}});
}
