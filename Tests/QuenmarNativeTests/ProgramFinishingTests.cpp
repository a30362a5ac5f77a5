// Dictation into other programs with the real program: a sentence spoken while Right Ctrl is held
// lands in a Qt and a GTK text field, and the saved record, the kept clip and the support log say
// the same; with history off nothing is written; with auto-paste off the ready offer inserts; a
// tap starts and a tap finishes.
#include "KeyringTesting.h"
#include "ProgramFixture.h"
#include "ProgramTargetField.h"

#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarSync/SyncOrigin.h"
#include "TestAccountService.h"
#include "TestSupport/SpokenWords.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QThread>

#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QDateTime>

#include <algorithm>

// Failures show texts as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// One line of the support log.
struct LogLine
{
    QString event;
    QString session;
    qint64 at = 0; // wall clock, ms
    QMap<QString, QString> fields;
};

QList<LogLine> supportLog(const QString &profile)
{
    QFile file(profile + u"/diagnostics.jsonl"_s);
    QList<LogLine> lines;
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &raw : file.readAll().split('\n')) {
        if (raw.trimmed().isEmpty())
            continue;
        const Json::Document document = Json::parse(raw);
        LogLine line;
        document.root().forEachMember([&](const QString &key, const Json::Value &value) {
            QString text;
            switch (value.kind()) {
            case Json::Value::Kind::string:
                text = value.toString();
                break;
            case Json::Value::Kind::boolean:
                text = value.toBool() ? u"true"_s : u"false"_s;
                break;
            case Json::Value::Kind::number:
                text = QString::number(value.toInteger());
                break;
            default:
                break;
            }
            if (key == u"event")
                line.event = text;
            else if (key == u"session")
                line.session = text;
            else if (key == u"t")
                line.at = QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch();
            else
                line.fields.insert(key, text);
        });
        lines.append(line);
    }
    return lines;
}

std::optional<LogLine> lastOf(const QList<LogLine> &log, const QString &event)
{
    for (auto it = log.crbegin(); it != log.crend(); ++it)
        if (it->event == event)
            return *it;
    return std::nullopt;
}

class DictationRoad : public RealProgram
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
        sentence = PulseAudioTestServer::spokenSentence(m_folder.path(), spoken, 2.5,
                                                        {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
        ASSERT_FALSE(sentence.isEmpty());
        // Assistive technologies on, as a user of dictation into other programs turns them on.
        ASSERT_TRUE(Accessibility::enable());
    }

    // The profile's settings before the start: a kept-clip budget of 250 MB and the case's changes.
    void prepare(const std::function<void(NativeSettings &)> &change = {})
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        NativeSettings settings;
        settings.dictationAudioBudgetMB = 250;
        if (change)
            change(settings);
        runUntilDone(store->saveSettings(settings), 5s);
    }

    // What the program says now, for a failure's message.
    std::string says(Program &quenmar)
    {
        QStringList lines;
        AtspiAccessible *app = Accessibility::application(quenmar.pid());
        if (!app)
            return "no accessible program";
        atspi_accessible_clear_cache(app);
        Accessibility::find(app, [&](AtspiRole role, const QString &name) {
            if (role == ATSPI_ROLE_LABEL && !name.isEmpty())
                lines.append(name);
            return false;
        });
        g_object_unref(app);
        return lines.join(u" | "_s).toStdString();
    }

    // The sentence played into the microphone, to its end.
    void speak()
    {
        std::unique_ptr<ChildProcess> playing = sound->play(sentence);
        ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    }

    // Right Ctrl held through the sentence; the wall-clock time of the release.
    qint64 holdThroughSentence(Program &quenmar)
    {
        x.key(XK_Control_R, true);
        EXPECT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << "the held key started no dictation";
        speak();
        const qint64 released = wallClockMs();
        x.key(XK_Control_R, false);
        return released;
    }

    void screenshot(const QString &name)
    {
        desktopScreenshot(name);
    }

    // The saved records, read with the store once the program has quit.
    QList<SavedTranscript> savedAfterQuit(Program &quenmar)
    {
        quenmar.signal(SIGTERM);
        EXPECT_EQ(quenmar.exitCode(20s), 0);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        if (!store)
            return {};
        return runUntilDone(store->snapshot(), 5s).history;
    }

    QString clipPath(const QUuid &id) const
    {
        return profile() + u"/DictationAudio/"_s + id.toString(QUuid::WithoutBraces).toUpper() + u".flac"_s;
    }

    // The program's windows on screen now (a menu that opens is one more).
    int shownWindows(Program &quenmar) const
    {
        int shown = 0;
        for (const auto &[w, parent] : x.windowsOf(quenmar.pid()))
            shown += parent == DefaultRootWindow(x.display()) && x.viewable(w);
        return shown;
    }

    PulseAudioTestServer *sound = nullptr;
    // PocketSphinx reads most of espeak-ng's sentences differently when the same audio starts a few
    // samples later (where a key press falls against the sound is chance on a busy machine): the
    // kitchen sentence came out with a word error from 0 to 1.1 across 32 such starts. This one, at
    // this voice and speed, reads within 0.34 at 31 of 32, so its word error measures the road the
    // audio takes rather than where the frames fell.
    const QString spoken = u"open the door and turn on the light"_s;
    QString sentence;
};

// A push button of the program that is on screen now, as assistive technologies see it.
bool buttonShowing(qint64 pid, const QString &label)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return false;
    atspi_accessible_clear_cache(app);
    bool showing = false;
    AtspiAccessible *hit = Accessibility::find(
        app, [&](AtspiRole role, const QString &name) { return role == ATSPI_ROLE_PUSH_BUTTON && name == label; });
    if (hit) {
        if (AtspiStateSet *states = atspi_accessible_get_state_set(hit)) {
            showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            g_object_unref(states);
        }
        g_object_unref(hit);
    }
    g_object_unref(app);
    return showing;
}

TEST_F(DictationRoad, HeldKeyPastesIntoAQtFieldAndTheStoreTheClipAndTheLogAgree)
{
    prepare();
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(qt.focus(x)) << "the Qt target did not take the focus";

    const qint64 released = holdThroughSentence(quenmar);
    const std::optional<qint64> landed = qt.awaitText(30s);
    ASSERT_TRUE(landed) << "nothing was pasted into the Qt field: " << says(quenmar);
    screenshot(u"dictation-pasted-qt.png"_s);
    const QString pasted = qt.text();
    EXPECT_FALSE(pasted.trimmed().isEmpty());

    ASSERT_TRUE(eventually([&] { return lastOf(supportLog(profile()), u"dictation.paste"_s).has_value(); }, 10s));
    const QList<LogLine> log = supportLog(profile());
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 1);
    const SavedTranscript &record = saved.first();
    EXPECT_EQ(record.text, pasted);
    EXPECT_EQ(record.mode, CaptureMode::dictation);
    // Saved before the paste; the paste's sentence is the status.
    EXPECT_EQ(record.delivery, u"Saved"_s);

    // The kept clip, under the record's id, is a whole FLAC stream.
    ASSERT_TRUE(QFileInfo::exists(clipPath(record.id))) << clipPath(record.id).toStdString();
    EXPECT_EQ(QProcess::execute(u"flac"_s, {u"-t"_s, u"-s"_s, clipPath(record.id)}), 0);

    // The support log tells the same dictation: a held key, the words' length, the saved id, the
    // paste; it holds no word of it.
    const std::optional<LogLine> start = lastOf(log, u"dictation.start"_s), release = lastOf(log, u"dictation.release"_s),
                                 finish = lastOf(log, u"dictation.finish"_s), persistence = lastOf(log, u"dictation.persistence"_s),
                                 paste = lastOf(log, u"dictation.paste"_s);
    ASSERT_TRUE(start && release && finish && persistence && paste);
    for (const LogLine *line : {&*release, &*finish, &*persistence, &*paste})
        EXPECT_EQ(line->session, start->session) << line->event.toStdString();
    EXPECT_EQ(start->fields.value(u"trigger"_s), u"modifier-hold"_s);
    EXPECT_EQ(release->fields.value(u"tap"_s), u"false"_s);
    EXPECT_EQ(finish->fields.value(u"finalLength"_s).toLongLong(), Text::graphemeCount(pasted));
    EXPECT_EQ(persistence->fields.value(u"ok"_s), u"true"_s);
    EXPECT_EQ(persistence->fields.value(u"entryID"_s), record.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(paste->fields.value(u"result"_s), u"dispatched"_s);
    EXPECT_EQ(paste->fields.value(u"insertedLength"_s).toLongLong(), pasted.size());
    QFile raw(profile() + u"/diagnostics.jsonl"_s);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains(pasted.toUtf8())) << "the support log holds the dictated words";

    // Key release to paste dispatched, and where the time went (figures, not limits).
    std::cout << "dictation into the Qt field: release → log release " << release->at - released << " ms, → finish (capture stopped, cleaned) "
              << finish->at - released << " ms, → paste dispatched " << paste->at - released << " ms (dispatch "
              << paste->fields.value(u"dispatchMs"_s).toStdString() << " ms, after finish " << paste->at - finish->at
              << " ms), → seen in the field " << *landed - released << " ms\n";
    RecordProperty("releaseToPasteMs", int(paste->at - released));
    RecordProperty("finishToPasteMs", int(paste->at - finish->at));
}

// Several held-key dictations into a GTK entry, one after another: each lands once, the words as
// good as the recogniser reads the sentence, and the time from the release to the words in the
// entry is measured (figures, not limits: the machine is shared).
TEST_F(DictationRoad, HeldKeyPastesIntoAGtkEntry)
{
    prepare();
    TargetField gtk(TargetField::Kit::gtk);
    ASSERT_TRUE(gtk.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(gtk.focus(x)) << "the GTK target did not take the focus";

    // Five, so that one misheard sentence does not decide the median.
    constexpr int dictations = 5;
    QList<qint64> waits;
    QList<double> errors;
    QStringList heard;
    QString shown;
    for (int n = 0; n < dictations; ++n) {
        const QString before = gtk.text();
        const qint64 released = holdThroughSentence(quenmar);
        std::optional<qint64> landed;
        ASSERT_TRUE(eventually([&] {
            if (gtk.text() == before)
                return false;
            landed = wallClockMs();
            return true;
        }, 30s)) << "nothing was pasted into the GTK entry: " << says(quenmar);
        shown = gtk.text(); // the paste is one insertion
        const QString words = shown.mid(before.size()).trimmed();
        EXPECT_FALSE(words.isEmpty());
        heard << words;
        errors << wordErrorRate(spoken, words.toLower().remove(QRegularExpression(u"[^a-z' ]"_s)));
        waits << *landed - released;
        if (n == 0)
            screenshot(u"dictation-pasted-gtk.png"_s);
        QThread::msleep(300); // the next press as a user makes it, not within the same instant
    }
    QList<qint64> sortedWaits = waits;
    std::sort(sortedWaits.begin(), sortedWaits.end());
    QList<double> sortedErrors = errors;
    std::sort(sortedErrors.begin(), sortedErrors.end());
    std::cout << "dictation into the GTK entry: release → seen in the entry";
    for (qsizetype n = 0; n < waits.size(); ++n)
        std::cout << " " << waits[n] << " ms (WER " << errors[n] << ")";
    std::cout << "; median " << sortedWaits[dictations / 2] << " ms, worst " << sortedWaits.last() << " ms\n";
    RecordProperty("releaseToTextMedianMs", int(sortedWaits[dictations / 2]));
    RecordProperty("releaseToTextWorstMs", int(sortedWaits.last()));
    EXPECT_LE(sortedErrors[dictations / 2], 0.34) << heard.join(u" / ").toStdString();

    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), dictations);
    QStringList kept;
    for (const SavedTranscript &t : saved)
        kept << t.text;
    for (const QString &words : heard)
        EXPECT_TRUE(kept.contains(words)) << words.toStdString() << " is not among " << kept.join(u" / ").toStdString();
    EXPECT_EQ(shown.simplified(), heard.join(u' ')) << "each dictation lands once";
}

// xterm, a terminal that offers no accessibility tree: a held-key dictation never reaches it,
// neither its words nor the paste keys, and the program says the terminal rule each time; the
// words are kept in History. What the terminal receives is logged byte for byte by a reader in
// raw mode, checked first with a key typed into it.
TEST_F(DictationRoad, HeldKeyDictationsNeverLandInXtermAndSayTheTerminalRule)
{
    prepare();
    const QString typed = m_folder.path() + u"/typed"_s;
    ChildProcess xterm(u"xterm"_s, {u"-e"_s, u"/usr/bin/python3"_s, u"-c"_s,
                                    u"import os, sys, tty\n"
                                    "tty.setraw(0)\n"
                                    "log = open(sys.argv[1], 'ab', 0)\n"
                                    "log.write(b'ready')\n"
                                    "while True:\n"
                                    "    log.write(os.read(0, 1024))\n"_s,
                                    typed});
    const auto received = [&] {
        QFile file(typed);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ASSERT_TRUE(eventually([&] { return received() == "ready"; }, 20s)) << "the terminal's reader did not start";
    Program quenmar(profile());
    awaitReady(quenmar);
    // Focused as a click leaves it on this desktop without a window manager.
    const auto focusTerminal = [&] {
        for (const auto &[w, parent] : x.windowsOf(xterm.pid()))
            if (x.topLevel(w, parent) && x.viewable(w))
                XSetInputFocus(x.display(), w, RevertToParent, CurrentTime);
        XFlush(x.display());
    };
    focusTerminal();
    x.key(XK_a, true);
    x.key(XK_a, false);
    ASSERT_TRUE(eventually([&] { return received() == "readya"; })) << "the terminal did not hear a typed key";

    const QString skipped = u"Text ready. Automatic paste was skipped: XTerm: this terminal or remote app requires "
                            "deliberate copy and paste. Review commands before pasting. Copy the transcript to your "
                            "text field."_s;
    const auto pastes = [&] {
        QList<LogLine> found;
        for (const LogLine &line : supportLog(profile()))
            if (line.event == u"dictation.paste"_s)
                found.append(line);
        return found;
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        focusTerminal();
        holdThroughSentence(quenmar);
        ASSERT_TRUE(eventually([&] { return pastes().size() == round + 1; }, 30s)) << says(quenmar);
        // The rule that refused is recorded, and nothing as inserted.
        EXPECT_EQ(pastes().last().fields.value(u"result"_s), u"manualApplication"_s);
        EXPECT_EQ(pastes().last().fields.value(u"insertedLength"_s).toLongLong(), 0);
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), skipped); })) << says(quenmar);
        if (round == 0)
            screenshot(u"dictation-terminal-rule.png"_s);
    }
    EXPECT_EQ(received(), QByteArray("readya")) << "the terminal received what was dictated";
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    EXPECT_EQ(saved.size(), 3);
    for (const SavedTranscript &record : saved)
        EXPECT_FALSE(record.text.trimmed().isEmpty());
}

// Ctrl+Shift+Space starts and finishes a dictation into a GTK entry, twice: our own key grab takes
// the keyboard from the entry for a moment at each press, which is not the user choosing another
// field. The second dictation follows the first after one space.
TEST_F(DictationRoad, CtrlShiftSpaceTwicePastesIntoAGtkEntryTwiceWithOneSpaceBetween)
{
    prepare([](NativeSettings &s) { s.silenceSeconds = 0; });
    TargetField gtk(TargetField::Kit::gtk);
    ASSERT_TRUE(gtk.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(gtk.focus(x)) << "the GTK target did not take the focus";

    const QString pasteSent = u"Paste shortcut sent. If the app did not accept it, copy the transcript from History."_s;
    QStringList pasted;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const QString before = gtk.text();
        x.chord({XK_Control_L, XK_Shift_L, XK_space});
        ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << "Ctrl+Shift+Space started nothing";
        speak();
        x.chord({XK_Control_L, XK_Shift_L, XK_space});
        ASSERT_TRUE(eventually([&] { return gtk.text() != before; }, 30s)) << "nothing was pasted: " << says(quenmar);
        // The restore of the clipboard ends the paste; the next dictation starts after it.
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), pasteSent); }, 30s)) << says(quenmar);
        pasted.append(gtk.text().mid(before.size()));
    }
    screenshot(u"dictation-ctrl-shift-space-twice-gtk.png"_s);
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 2);
    // History is newest first; the field holds both, the second after one space.
    EXPECT_EQ(pasted.first(), saved.last().text);
    EXPECT_EQ(pasted.last(), QString(u' ' + saved.first().text));
}

// The tray menu's "Start / stop recording" starts and finishes a dictation into a Qt field: its
// menu takes the keyboard while it is open, and the field keeps the words. Under a window manager,
// which gives the field's window the focus back when asked through _NET_ACTIVE_WINDOW.
TEST_F(DictationRoad, TheTrayItemStartsAndFinishesADictationIntoAQtField)
{
    prepare([](NativeSettings &s) { s.silenceSeconds = 0; });
    const WindowManagerScope openbox;
    ASSERT_EQ(openbox.failure, std::nullopt);
    ASSERT_EQ(DesktopSession::instance()->startTrayHost(), std::nullopt);
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    const qint64 tray = DesktopSession::instance()->trayHost()->pid();
    ASSERT_TRUE(eventually([&] { return x.embeddedInTray(quenmar.pid(), tray); }));
    const std::optional<QPoint> icon = x.trayIcon(quenmar.pid(), tray);
    ASSERT_TRUE(icon);
    ASSERT_TRUE(qt.focus(x));
    // The menu is the tray host's popup, chosen from with the keyboard: its second item.
    const auto chooseTrayItem = [&] {
        // The panel above the windows, as a desktop keeps it; raising it moves no focus.
        for (const auto &[w, parent] : x.windowsOf(tray))
            if (parent == DefaultRootWindow(x.display()))
                XRaiseWindow(x.display(), w);
        XFlush(x.display());
        const auto popups = [&] {
            int shown = 0;
            for (const auto &[w, parent] : x.windowsOf(quenmar.pid()))
                shown += parent == DefaultRootWindow(x.display()) && x.viewable(w) && x.size(w).width() < 400;
            return shown;
        };
        const int before = popups();
        if (!x.holdClick(*icon, 3, [&] { return popups() > before; }))
            return false;
        const int open = popups();
        for (KeySym k : {XK_Down, XK_Down, XK_Return}) {
            x.key(k, true);
            x.key(k, false);
        }
        // Closed: one window fewer, whatever the bubble does meanwhile.
        return eventually([&] { return popups() < open; }, 5s);
    };

    ASSERT_TRUE(chooseTrayItem()) << "no tray menu";
    ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << "the tray item started nothing: " << says(quenmar);
    speak();
    ASSERT_TRUE(chooseTrayItem()) << "no tray menu";
    ASSERT_TRUE(qt.awaitText(30s)) << "nothing was pasted: " << says(quenmar);
    screenshot(u"dictation-tray-pasted-qt.png"_s);
    const QString text = qt.text();
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    DesktopSession::instance()->stopTrayHost();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().text, text);
}

// Ctrl+Shift+H hides and shows the program, its modifiers let go of before the letter or after
// it: holding Right Ctrl through a sentence in a Qt field still dictates into it afterwards.
TEST_F(DictationRoad, RightCtrlStillDictatesAfterCtrlShiftHReleasedInEitherOrder)
{
    prepare();
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    const auto hideKey = [&](bool modifiersFirst) {
        x.key(XK_Control_L, true);
        x.key(XK_Shift_L, true);
        x.key(XK_h, true);
        const QList<KeySym> order = modifiersFirst ? QList<KeySym>{XK_Control_L, XK_Shift_L, XK_h}
                                                   : QList<KeySym>{XK_h, XK_Shift_L, XK_Control_L};
        for (KeySym k : order)
            x.key(k, false);
    };
    QString before;
    for (const bool modifiersFirst : {true, false}) {
        SCOPED_TRACE(modifiersFirst ? "Ctrl and Shift first" : "H first");
        hideKey(modifiersFirst);
        ASSERT_TRUE(eventually([&] { return !x.viewable(*window); })) << "Ctrl+Shift+H did not hide the program";
        hideKey(modifiersFirst);
        ASSERT_TRUE(eventually([&] { return x.viewable(*window); })) << "Ctrl+Shift+H did not bring it back";
        ASSERT_TRUE(qt.focus(x));
        holdThroughSentence(quenmar);
        ASSERT_TRUE(eventually([&] { return qt.text() != before; }, 30s)) << "nothing was pasted: " << says(quenmar);
        before = qt.text();
        ASSERT_TRUE(eventually([&] { return !listening(quenmar); }, 30s));
    }
}

// A password field, whose text assistive technologies cannot read: a dictation does not start
// there, with the sentence that says why; one started in a plain field and finished after the
// user moved to the password field pastes nothing anywhere, offers the words and keeps them.
TEST_F(DictationRoad, AFieldWhoseTextCannotBeReadGetsNothingAndTheWordsAreKept)
{
    prepare([](NativeSettings &s) { s.silenceSeconds = 0; });
    TargetField secret(TargetField::Kit::qt, "secret");
    ASSERT_TRUE(secret.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(secret.focus(x)) << "the password field did not take the focus";
    x.chord({XK_Control_R});
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Dictation is disabled in secure fields. Move focus to a regular text field."_s);
    }, 30s)) << says(quenmar);

    TargetField line(TargetField::Kit::qt, "line");
    ASSERT_TRUE(line.ready());
    ASSERT_TRUE(line.focus(x));
    x.chord({XK_Control_R});
    ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << says(quenmar);
    speak();
    ASSERT_TRUE(line.focusField(x, "secret"));
    x.chord({XK_Control_R});
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Text ready. Focus changed; automatic insertion was skipped."_s);
    }, 30s)) << says(quenmar);
    EXPECT_TRUE(buttonShowing(quenmar.pid(), u"Copy"_s)) << says(quenmar);
    screenshot(u"dictation-focus-moved-to-password.png"_s);
    EXPECT_EQ(line.textOf("line"), QString());
    EXPECT_EQ(line.textOf("secret"), QString());
    EXPECT_EQ(secret.textOf("secret"), QString());
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().text.trimmed().isEmpty());
}

// History off: the words are pasted, and neither the store, the clip folder nor the log keep them.
TEST_F(DictationRoad, WithHistoryOffItPastesAndKeepsNothing)
{
    prepare([](NativeSettings &s) { s.saveHistory = false; });
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(qt.focus(x));

    holdThroughSentence(quenmar);
    ASSERT_TRUE(qt.awaitText(30s)) << "nothing was pasted with history off: " << says(quenmar);
    EXPECT_FALSE(qt.text().trimmed().isEmpty());
    EXPECT_TRUE(savedAfterQuit(quenmar).isEmpty());
    EXPECT_TRUE(QDir(profile() + u"/DictationAudio"_s).entryList({u"*.flac"_s}, QDir::Files).isEmpty());
    for (const LogLine &line : supportLog(profile()))
        EXPECT_FALSE(line.event.startsWith(u"dictation."_s)) << line.event.toStdString();
}

// Auto-paste off: the bubble offers the words, and its insert button puts them in the focused field.
TEST_F(DictationRoad, WithAutoPasteOffTheReadyOfferInserts)
{
    prepare([](NativeSettings &s) { s.autoPaste = false; });
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(qt.focus(x));

    holdThroughSentence(quenmar);
    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Select a text field to insert your transcript, or copy it."_s);
    }, 30s)) << "no ready offer: " << says(quenmar);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Dictation ready"_s); }));
    screenshot(u"dictation-ready-offer.png"_s);
    EXPECT_EQ(qt.text(), QString()) << "pasted with auto-paste off";

    ASSERT_TRUE(buttonShowing(quenmar.pid(), u"Insert here"_s));
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Insert here"_s));
    ASSERT_TRUE(qt.awaitText(10s)) << "the insert button put nothing in the field";
    const QString inserted = qt.text();
    EXPECT_FALSE(inserted.trimmed().isEmpty());
    EXPECT_TRUE(eventually([&] { return !buttonShowing(quenmar.pid(), u"Insert here"_s); }))
        << "the offer stayed after a dispatched insert";
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().text, inserted);
    const std::optional<LogLine> paste = lastOf(supportLog(profile()), u"dictation.paste"_s);
    ASSERT_TRUE(paste);
    EXPECT_EQ(paste->fields.value(u"result"_s), u"dispatched"_s);
}

// A tap starts a hands-free dictation and the next tap finishes it.
TEST_F(DictationRoad, TapToStartAndTapToFinishPastesIntoAQtField)
{
    // Silence never ends it: the sentence starts after a quiet lead.
    prepare([](NativeSettings &s) { s.silenceSeconds = 0; });
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(qt.focus(x));

    x.chord({XK_Control_R});
    ASSERT_TRUE(eventually([&] {
        return Accessibility::description(quenmar.pid(), u"Stop dictation"_s).value_or(QString()).contains(u"\nHands-free"_s);
    }, 30s)) << "the tap started no hands-free dictation";
    speak();
    EXPECT_EQ(qt.text(), QString());
    const qint64 tapped = wallClockMs();
    x.chord({XK_Control_R});
    const std::optional<qint64> landed = qt.awaitText(30s);
    ASSERT_TRUE(landed) << "the second tap pasted nothing: " << says(quenmar);
    std::cout << "tap to finish → seen in the field " << *landed - tapped << " ms\n";
    const QString pasted = qt.text();
    EXPECT_FALSE(pasted.trimmed().isEmpty());

    const QList<LogLine> log = supportLog(profile());
    const std::optional<LogLine> release = lastOf(log, u"dictation.release"_s);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->fields.value(u"tap"_s), u"true"_s);
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.first().text, pasted);
}

// The target went away while the user spoke hands-free: nothing is pasted anywhere, and the saved
// words are offered in the bubble. (A held key released over another program cancels instead.)
TEST_F(DictationRoad, ATargetGoneBeforeThePasteLeavesTheWordsOffered)
{
    prepare([](NativeSettings &s) { s.silenceSeconds = 0; });
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    ASSERT_TRUE(qt.focus(x));

    x.chord({XK_Control_R});
    ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s));
    speak();
    qt.kill();
    x.chord({XK_Control_L, XK_Shift_L, XK_space});
    ASSERT_TRUE(eventually([&] { return buttonShowing(quenmar.pid(), u"Copy"_s); }, 30s)) << "no ready offer: " << says(quenmar);
    // The bubble's sentences reach the accessibility tree in their own update, after the button.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Text ready. Focus changed before insertion."_s); }));
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Select a text field to insert your transcript, or copy it."_s);
    }));
    ASSERT_TRUE(eventually([&] { return lastOf(supportLog(profile()), u"dictation.paste"_s).has_value(); }, 10s));
    EXPECT_EQ(lastOf(supportLog(profile()), u"dictation.paste"_s)->fields.value(u"result"_s), u"focusChanged"_s);
    EXPECT_EQ(lastOf(supportLog(profile()), u"dictation.paste"_s)->fields.value(u"insertedLength"_s).toLongLong(), 0);
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_FALSE(saved.first().text.trimmed().isEmpty());
}

} // namespace

namespace {

// Auto-paste off, Right Ctrl held through a sentence: the bubble's listening control carries the
// live words, the ready notice follows, and its Copy puts the words on the clipboard, which the
// other program pastes.
TEST_F(DictationRoad, TheBubbleShowsTheLiveWordsThenTheReadyNoticeWhoseCopyCopies)
{
    prepare([](NativeSettings &s) { s.autoPaste = false; });
    const QString presentations = m_folder.path() + u"/presentations"_s;
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    QProcessEnvironment logged;
    logged.insert(u"QUENMAR_PRESENTATION_LOG"_s, presentations);
    Program quenmar(profile(), QString(), {}, logged);
    awaitReady(quenmar);
    ASSERT_TRUE(qt.focus(x));

    x.key(XK_Control_R, true);
    ASSERT_TRUE(eventually([&] { return listening(quenmar); }, 30s)) << "the held key started no dictation";
    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    QString live;
    EXPECT_TRUE(eventually([&] {
        live = Accessibility::description(quenmar.pid(), u"Dictation so far"_s).value_or(QString());
        return !live.trimmed().isEmpty() && buttonShowing(quenmar.pid(), u"Stop dictation"_s);
    }, 30s)) << "no live words in the listening bubble: " << says(quenmar);
    screenshot(u"bubble-listening-live.png"_s);
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    x.key(XK_Control_R, false);
    std::cout << "live words: " << live.toStdString() << "\n";

    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Select a text field to insert your transcript, or copy it."_s);
    }, 30s)) << "no ready offer: " << says(quenmar);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Dictation ready"_s); }));
    EXPECT_TRUE(qt.holdsFocus(x)) << "the bubble took the focus from the other program";
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Copy"_s));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Copied to clipboard."_s); }))
        << says(quenmar);
    screenshot(u"bubble-ready-copied.png"_s);
    // The clipboard as another program reads it.
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-o"_s, u"-selection"_s, u"clipboard"_s});
    ASSERT_TRUE(xclip.waitForFinished(10000));
    const QString pasted = QString::fromUtf8(xclip.readAllStandardOutput());
    EXPECT_FALSE(pasted.trimmed().isEmpty()) << xclip.readAllStandardError().toStdString();

    QFile file(presentations);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString order = QString::fromLatin1(file.readAll());
    std::cout << "presentations: " << order.toStdString() << "\n";
    static const QRegularExpression walk(u"F+G+H+E"_s);
    EXPECT_TRUE(walk.match(order).hasMatch()) << "preparing, listening, finishing, ready: " << order.toStdString();
    const QList<SavedTranscript> saved = savedAfterQuit(quenmar);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(pasted, saved.first().text);
}

// The idle pill under a click: it expands without taking the other program's focus, and its
// menu's Settings… brings the closed workspace back.
TEST_F(DictationRoad, TheIdlePillExpandsAndItsMenuOpensTheSettings)
{
    // The pointer starts away from where the pill appears: over it, the pill opens at once.
    x.moveTo({10, 10});
    prepare();
    TargetField qt(TargetField::Kit::qt);
    ASSERT_TRUE(qt.ready());
    Program quenmar(profile());
    awaitReady(quenmar);
    const std::optional<Window> workspace = x.workspace(quenmar.pid());
    ASSERT_TRUE(workspace);
    x.requestClose(*workspace);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*workspace); }));
    ASSERT_TRUE(qt.focus(x));

    std::optional<QPoint> pill;
    ASSERT_TRUE(eventually([&] {
        return (pill = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Open Quenmar controls"_s)).has_value();
    })) << "no idle pill";
    screenshot(u"bubble-idle-collapsed.png"_s);
    // The pointer coming onto the pill expands it.
    x.moveTo(*pill);
    std::optional<QPoint> more;
    ASSERT_TRUE(eventually([&] {
        return (more = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"More options"_s)).has_value();
    })) << "the pill did not expand: " << says(quenmar) << " at " << pill->x() << "," << pill->y();
    EXPECT_TRUE(buttonShowing(quenmar.pid(), u"Dictate"_s));
    EXPECT_TRUE(buttonShowing(quenmar.pid(), u"Meeting notes"_s));
    screenshot(u"bubble-idle-expanded.png"_s);

    const int before = shownWindows(quenmar);
    // On a busy machine the bubble may still be settling into its expanded size when the click
    // lands, and the pill folds up again: the user then points at it and clicks once more.
    bool menuShown = false;
    for (int attempt = 0; attempt < 3 && !menuShown; ++attempt) {
        if (attempt > 0) {
            x.moveTo(*pill);
            ASSERT_TRUE(eventually([&] {
                return (more = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"More options"_s)).has_value();
            })) << "the pill did not expand again";
        }
        x.click(*more, 1);
        menuShown = eventually([&] { return shownWindows(quenmar) > before; }, 5s);
    }
    // The open menu holds the keyboard: the first item is chosen as a user would by keys.
    ASSERT_TRUE(menuShown) << "no menu";
    EXPECT_TRUE(qt.holdsFocus(x)) << "a click on the pill took the focus";
    screenshot(u"bubble-idle-menu.png"_s);
    for (const KeySym key : {KeySym(XK_Down), KeySym(XK_Return)}) {
        x.key(key, true);
        x.key(key, false);
    }
    EXPECT_TRUE(eventually([&] { return x.viewable(*workspace); })) << "Settings… did not bring the workspace back";
}

} // namespace

namespace {

// A meeting started from the pill: the bubble shows its control, the captions follow the switch
// of its right-click menu with the words heard, and Stop ends the meeting.
TEST_F(DictationRoad, AMeetingFromThePillShowsItsControlCaptionsAndStops)
{
    // The pointer starts away from where the pill appears: over it, the pill opens at once.
    x.moveTo({10, 10});
    // The captions switch is a user default that outlives a run: every run starts with it off.
    const auto captionsOff = [] {
        QSettings defaults(u"Quenmar"_s, u"Quenmar"_s);
        defaults.remove(u"quenmar.liveCaptions"_s);
        defaults.sync();
    };
    captionsOff();
    const std::shared_ptr<void> reset(nullptr, [captionsOff](void *) { captionsOff(); });
    prepare();
    Program quenmar(profile());
    awaitReady(quenmar);
    // This desktop has no window manager to keep the bubble above the workspace, which covers
    // the screen: the workspace is closed first.
    const std::optional<Window> workspace = x.workspace(quenmar.pid());
    ASSERT_TRUE(workspace);
    x.requestClose(*workspace);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*workspace); }));
    std::optional<QPoint> pill, notes;
    ASSERT_TRUE(eventually([&] {
        return (pill = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Open Quenmar controls"_s)).has_value();
    })) << "no idle pill";
    x.moveTo(*pill);
    ASSERT_TRUE(eventually([&] {
        return (notes = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Meeting notes"_s)).has_value();
    })) << "the pill did not expand";
    x.click(*notes, 1);
    std::optional<QPoint> control;
    ASSERT_TRUE(eventually([&] {
        return buttonShowing(quenmar.pid(), u"Stop meeting"_s)
               && (control = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Open meeting notes"_s));
    }, 30s)) << "no meeting control: " << says(quenmar);

    // Its right-click menu turns the captions on.
    const int before = shownWindows(quenmar);
    x.click(*control, 3);
    ASSERT_TRUE(eventually([&] { return shownWindows(quenmar) > before; })) << "no menu";
    for (const KeySym key : {KeySym(XK_Down), KeySym(XK_Return)}) {
        x.key(key, true);
        x.key(key, false);
    }
    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    EXPECT_TRUE(eventually([&] {
        return !Accessibility::description(quenmar.pid(), u"Live captions"_s).value_or(QString()).trimmed().isEmpty();
    }, 40s)) << "no captions: " << says(quenmar);
    screenshot(u"bubble-meeting-captions.png"_s);
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));

    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Stop meeting"_s));
    EXPECT_TRUE(eventually([&] { return !buttonShowing(quenmar.pid(), u"Stop meeting"_s); }, 30s))
        << "the meeting did not stop: " << says(quenmar);
    EXPECT_TRUE(Accessibility::description(quenmar.pid(), u"Live captions"_s).value_or(QString()).isEmpty())
        << "the captions stayed after the meeting";
}

} // namespace

namespace {

// A call program on the private sound server: the call stand-in copied under the application's
// executable name, which is what the program reads as the process's application.
class CallProgram
{
public:
    CallProgram(const QString &folder, const QString &executable)
    {
        QDir().mkpath(folder);
        const QString path = folder + u'/' + executable;
        QFile::remove(path);
        if (QFile::copy(helperProgram("quenmar-test-call"), path)) {
            m_process = std::make_unique<ChildProcess>(path, QStringList{});
            m_ready = m_process->readLine(15s) == QByteArray("ready");
        }
    }

    // Both streams run.
    bool ready() const { return m_ready; }

private:
    std::unique_ptr<ChildProcess> m_process;
    bool m_ready = false;
};

// A node of that name that is on screen now: a card that went keeps its nodes for a while.
bool nameShowing(qint64 pid, const QString &text)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return false;
    atspi_accessible_clear_cache(app);
    AtspiAccessible *hit = Accessibility::find(app, [&](AtspiRole, const QString &name) { return name == text; });
    bool showing = false;
    if (hit) {
        if (AtspiStateSet *states = atspi_accessible_get_state_set(hit)) {
            showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
            g_object_unref(states);
        }
        g_object_unref(hit);
    }
    g_object_unref(app);
    return showing;
}

// Presses the push button named `label` that shares its parent with the push button `sibling`.
bool pressBeside(qint64 pid, const QString &label, const QString &sibling)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return false;
    atspi_accessible_clear_cache(app);
    AtspiAccessible *known = Accessibility::find(
        app, [&](AtspiRole role, const QString &name) { return role == ATSPI_ROLE_PUSH_BUTTON && name == sibling; });
    g_object_unref(app);
    if (!known)
        return false;
    AtspiAccessible *parent = atspi_accessible_get_parent(known, nullptr);
    g_object_unref(known);
    if (!parent)
        return false;
    AtspiAccessible *hit = Accessibility::find(
        parent, [&](AtspiRole role, const QString &name) { return role == ATSPI_ROLE_PUSH_BUTTON && name == label; });
    g_object_unref(parent);
    if (!hit)
        return false;
    const bool done = Accessibility::act(hit);
    g_object_unref(hit);
    return done;
}

// Calls seen through the sound server's streams: a call gets the prompt card, "Not now" keeps it
// away for that call; another call's card records a meeting, and once that call has been silent
// for 20 s the bubble asks to stop, and "Stop recording" ends the meeting.
TEST_F(DictationRoad, ACallIsOfferedForRecordingAndItsEndAsksToStopTheMeeting)
{
    x.moveTo({10, 10});
    prepare();
    Program quenmar(profile());
    awaitReady(quenmar);
    // No window manager keeps the bubble above the workspace, which covers the screen.
    const std::optional<Window> workspace = x.workspace(quenmar.pid());
    ASSERT_TRUE(workspace);
    x.requestClose(*workspace);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*workspace); }));
    const auto card = [&](const QString &application) {
        return nameShowing(quenmar.pid(), u"On a call in "_s + application + u'?');
    };

    auto zoom = std::make_unique<CallProgram>(m_folder.path() + u"/zoom"_s, u"zoom"_s);
    ASSERT_TRUE(zoom->ready());
    ASSERT_TRUE(eventually([&] { return card(u"Zoom"_s); }, 30s)) << "no card for the call: " << says(quenmar);
    EXPECT_TRUE(buttonShowing(quenmar.pid(), u"Record meeting"_s));
    screenshot(u"meeting-prompt-call-bubble.png"_s);
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Not now"_s));
    ASSERT_TRUE(eventually([&] { return !card(u"Zoom"_s); })) << "Not now left the card";
    // The card would come back at the next detection step; three steps of the same call pass.
    EXPECT_FALSE(eventually([&] { return card(u"Zoom"_s); }, 7s)) << "Not now did not hold for the call";
    zoom.reset();

    auto slack = std::make_unique<CallProgram>(m_folder.path() + u"/slack"_s, u"slack"_s);
    ASSERT_TRUE(slack->ready());
    ASSERT_TRUE(eventually([&] { return card(u"Slack"_s); }, 30s)) << "no card for the new call: " << says(quenmar);
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Record meeting"_s));
    ASSERT_TRUE(eventually([&] { return buttonShowing(quenmar.pid(), u"Stop meeting"_s); }, 30s))
        << "Record meeting started no meeting: " << says(quenmar);
    EXPECT_FALSE(card(u"Slack"_s));
    // The meeting's calls are those the first detection step of the running recording sees: the
    // call goes on until the recording's clock has passed a step.
    const auto elapsed = [&] {
        const std::optional<QString> shown =
            Accessibility::showing(quenmar.pid(), [](const QString &name) { return name.startsWith(u"Elapsed "); });
        int seconds = 0;
        for (const QString &part : shown.value_or(QString()).mid(8).split(u':'))
            seconds = seconds * 60 + part.toInt();
        return seconds;
    };
    ASSERT_TRUE(eventually([&] { return elapsed() >= 3; }, 30s)) << "the meeting does not record: " << says(quenmar);
    // The meeting opened the workspace: its Pause pauses the recording and the bubble says so.
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Pause"_s));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Recording paused"_s); }, 30s))
        << says(quenmar);
    screenshot(u"meeting-paused-bubble.png"_s);
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Resume"_s));
    ASSERT_TRUE(eventually([&] { return !Accessibility::shows(quenmar.pid(), u"Recording paused"_s); }, 30s))
        << says(quenmar);

    slack.reset();
    ASSERT_TRUE(eventually([&] { return nameShowing(quenmar.pid(), u"Call ended. Stop recording?"_s); }, 60s))
        << "the call's end asked nothing: " << says(quenmar);
    EXPECT_TRUE(buttonShowing(quenmar.pid(), u"Keep recording"_s));
    screenshot(u"meeting-call-ended-bubble.png"_s);
    // The bubble's Stop recording, beside its Keep recording: the workspace has one too.
    ASSERT_TRUE(pressBeside(quenmar.pid(), u"Stop recording"_s, u"Keep recording"_s));
    // The workspace's recording button is named for starting again once the meeting has stopped.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Start meeting"_s); }, 30s))
        << "the meeting did not stop: " << says(quenmar);
}

} // namespace

namespace {

const QByteArray calendarRoute = "/api/v1/quenmar/connections/google/events";

// Polls the program's tree without running this process's events: called from the account
// service's request hook, it holds the service's reply until the program shows the name.
bool heldUntilShown(qint64 pid, const QString &name, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!nameShowing(pid, name)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Signed in to the loopback account service through the desktop's keyring, with a connected
// calendar kept in memory.
class MeetingCalendarRoad : public DictationRoad
{
protected:
    void SetUp() override
    {
        DictationRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(u"keyring"_s),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        ASSERT_TRUE(m_service.listen());
        m_user = m_service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        m_origin = NativeProfile::serviceOrigin({{u"QUENMAR_API_ORIGIN"_s, m_service.origin()}}, NativeProfile::isRelease());
    }
    void TearDown() override
    {
        m_service.onRequest = {};
        // A test that stopped early leaves the next one its sound server.
        if (DesktopSession *desktop = DesktopSession::instance(); desktop && !desktop->pulseAudio())
            desktop->startPulseAudio();
        DictationRoad::TearDown();
    }

    // A fresh profile whose account session a sign-in left in the keyring, and the program on it.
    std::unique_ptr<Program> startSignedIn(const std::function<void(NativeSettings &)> &change = {})
    {
        QDir(profile()).removeRecursively();
        prepare(change);
        saveSessionToken(profile(), m_origin, m_service.issueToken(m_user.id));
        return std::make_unique<Program>(profile(), m_origin);
    }

    // A meeting of the connected calendar starting `in` seconds from now, for an hour.
    void schedule(const QString &id, int in, const QString &title)
    {
        const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(in);
        m_service.calendar(m_user.id).events = {QJsonObject{{u"id"_s, id},
                                                            {u"title"_s, title},
                                                            {u"start"_s, start.toString(Qt::ISODate)},
                                                            {u"end"_s, start.addSecs(3600).toString(Qt::ISODate)},
                                                            {u"allDay"_s, false}}};
    }

    void hideWorkspace(Program &quenmar)
    {
        // No window manager keeps the bubble above the workspace, which covers the screen.
        const std::optional<Window> workspace = x.workspace(quenmar.pid());
        ASSERT_TRUE(workspace);
        x.requestClose(*workspace);
        ASSERT_TRUE(eventually([&] { return !x.viewable(*workspace); }));
    }

    std::unique_ptr<PrivateKeyring> m_keyring;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    QString m_origin;
};

// A calendar meeting a minute ahead is offered as a scheduled meeting; Record reads the calendar
// again while the card says it is checking, and starts the meeting only if the event is still there
// when it reads.
TEST_F(MeetingCalendarRoad, RecordChecksTheCalendarAgainAndStartsOnlyAMeetingStillOnIt)
{
    x.moveTo({10, 10});
    const struct
    {
        const char *name;
        bool deletedMeanwhile;
    } cases[] = {{"still on the calendar", false}, {"deleted before Record", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        schedule(QString::fromLatin1(c.name), 60, u"Design review"_s);
        const qsizetype readsBefore = m_service.requestCount(calendarRoute);
        std::unique_ptr<Program> quenmar = startSignedIn();
        awaitReady(*quenmar);
        hideWorkspace(*quenmar);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(eventually([&] { return nameShowing(quenmar->pid(), u"Scheduled meeting"_s); }, 30s))
            << "no card for the calendar meeting after " << m_service.requestCount(calendarRoute)
            << " calendar reads: " << says(*quenmar);
        EXPECT_TRUE(nameShowing(quenmar->pid(), u"Design review"_s));
        EXPECT_GE(m_service.requestCount(calendarRoute) - readsBefore, 1);

        // The first read after Record is answered once the card has said it is checking; the
        // event is deleted as that read arrives. The program's own reads on its interval, before
        // or after, find the calendar as it is then, so the test holds however long it took.
        bool pressed = false;
        int reads = 0;
        bool checkingShown = false;
        m_service.onRequest = [&](const ReceivedRequest &request) {
            if (request.path() != calendarRoute || !pressed || ++reads > 1)
                return;
            if (c.deletedMeanwhile)
                m_service.calendar(m_user.id).events.clear();
            checkingShown = heldUntilShown(quenmar->pid(), u"Checking…"_s, 15s);
            if (checkingShown && !c.deletedMeanwhile)
                screenshot(u"meeting-prompt-calendar-checking-bubble.png"_s);
        };
        pressed = true;
        ASSERT_TRUE(Accessibility::pressWhenShown(quenmar->pid(), ATSPI_ROLE_PUSH_BUTTON, u"Record meeting"_s));
        ASSERT_TRUE(eventually([&] { return reads > 0; }, 30s)) << "Record did not read the calendar again";
        EXPECT_TRUE(checkingShown) << "the card did not say it was checking: " << says(*quenmar);
        ASSERT_TRUE(eventually([&] { return !nameShowing(quenmar->pid(), u"Scheduled meeting"_s); }, 30s))
            << says(*quenmar);
        if (c.deletedMeanwhile) {
            // Nothing starts, and nothing is said: one detection step passes.
            EXPECT_FALSE(eventually([&] { return buttonShowing(quenmar->pid(), u"Stop meeting"_s); }, 3s))
                << "a deleted meeting was recorded";
            EXPECT_FALSE(Accessibility::shows(
                quenmar->pid(), u"This calendar invitation could not be checked. You can still start recording manually."_s));
        } else {
            EXPECT_TRUE(eventually([&] { return buttonShowing(quenmar->pid(), u"Stop meeting"_s); }, 30s))
                << "Record meeting started no meeting: " << says(*quenmar);
            ASSERT_TRUE(Accessibility::pressWhenShown(quenmar->pid(), ATSPI_ROLE_PUSH_BUTTON, u"Stop meeting"_s));
            EXPECT_TRUE(eventually([&] { return !buttonShowing(quenmar->pid(), u"Stop meeting"_s); }, 30s))
                << says(*quenmar);
        }
        m_service.onRequest = {};
        EXPECT_TRUE(quenmar->running());
    }
}

// The sound server killed while the program watches: detection says that it is unavailable, the
// calendar meeting stays offered through the failing reads, and the first read after the server is
// back clears the sentence. Recoverable recordings: a live meeting needs the speech model ready,
// which a lost microphone undoes, and with no meeting possible nothing is offered or said.
TEST_F(MeetingCalendarRoad, AKilledSoundServerLeavesCalendarPromptsAndSaysDetectionIsUnavailable)
{
    schedule(u"standup"_s, 60, u"Standup"_s);
    std::unique_ptr<Program> quenmar = startSignedIn(
        [](NativeSettings &settings) { settings.meetingRecordingMode = MeetingRecordingMode::recoverable; });
    awaitReady(*quenmar);
    ASSERT_TRUE(eventually([&] { return nameShowing(quenmar->pid(), u"Scheduled meeting"_s); }, 30s))
        << "no card for the calendar meeting: " << says(*quenmar);

    // The workspace's Notifications page lists the sentence, under the signed-in account's menu.
    const auto press = [&](const QString &name) {
        return eventually([&] { return Accessibility::press(quenmar->pid(), ATSPI_ROLE_PUSH_BUTTON, name); }, 20s);
    };
    ASSERT_TRUE(press(m_user.displayName + u", account and app menu"_s) && press(u"Notifications"_s));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar->pid(), u"Needs attention"_s); })) << says(*quenmar);

    const QString unavailable = u"Automatic meeting detection is unavailable. You can still start a meeting manually."_s;
    EXPECT_FALSE(Accessibility::shows(quenmar->pid(), unavailable));
    sound->kill();
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar->pid(), unavailable); }, 30s)) << says(*quenmar);
    // The page's notices sit below its alert settings: the wheel brings them into the picture.
    for (int notch = 0; notch < 15; ++notch)
        x.click({600, 400}, 5);
    eventually([&] {
        const int y = Accessibility::center(quenmar->pid(), ATSPI_ROLE_LABEL, unavailable).value_or(QPoint()).y();
        return y > 100 && y < 760;
    });
    screenshot(u"meeting-detection-unavailable.png"_s);
    // The next steps read nothing again and keep the calendar's card. A program busy with the
    // scroll can leave one call of the walk unanswered, so the card counts as gone only when two
    // walks half a second apart miss it: a withdrawn card does not come back.
    const auto cardGone = [&] {
        if (nameShowing(quenmar->pid(), u"Scheduled meeting"_s))
            return false;
        QThread::msleep(500);
        return !nameShowing(quenmar->pid(), u"Scheduled meeting"_s);
    };
    EXPECT_FALSE(eventually(cardGone, 5s))
        << "the calendar card went with the sound server: " << says(*quenmar);
    EXPECT_TRUE(Accessibility::shows(quenmar->pid(), unavailable));
    EXPECT_TRUE(quenmar->running());

    ASSERT_FALSE(DesktopSession::instance()->startPulseAudio());
    EXPECT_TRUE(eventually([&] { return !Accessibility::shows(quenmar->pid(), unavailable); }, 30s))
        << "the sentence stayed after the sound server came back: " << says(*quenmar);
    EXPECT_TRUE(quenmar->running());
}

// Signed in while the account cannot hand over the custom instructions: the workspace's status
// strip says so while a dictation runs, and nothing of it once the dictation ends.
TEST_F(MeetingCalendarRoad, TheStatusStripSaysWhileDictatingThatTheInstructionsCouldNotBeLoaded)
{
    for (int n = 0; n < 4; ++n)
        m_service.script(QByteArrayLiteral("/api/v1/quenmar/instructions"), ScriptedReply::status(500, R"({"error":"unavailable"})"));
    std::unique_ptr<Program> quenmar = startSignedIn();
    awaitReady(*quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar->pid(), m_user.displayName + u", account and app menu"_s); }, 30s));
    ASSERT_TRUE(eventually([&] { return m_service.requestCount(QByteArrayLiteral("/api/v1/quenmar/instructions")) >= 1; }, 20s));
    const QString note = u"Your custom instructions could not be loaded, so they are not applied this time."_s;
    EXPECT_FALSE(Accessibility::shows(quenmar->pid(), note)) << "idle";

    x.key(XK_Control_R, true);
    ASSERT_TRUE(eventually([&] { return listening(*quenmar); }, 30s)) << "the held key started no dictation";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar->pid(), note); })) << says(*quenmar);
    screenshot(u"capture-program-strip-instructions-note.png"_s);
    x.key(XK_Control_R, false);
    EXPECT_TRUE(eventually([&] { return !listening(*quenmar) && !Accessibility::shows(quenmar->pid(), note); }, 30s))
        << says(*quenmar);
}

} // namespace

namespace {

// The grip drags the expanded pill with the pointer, and the pill stays where it was put.
TEST_F(DictationRoad, TheGripDragsThePillWhereItStays)
{
    // The pointer starts away from where the pill appears: over it, the pill opens at once.
    x.moveTo({10, 10});
    prepare();
    Program quenmar(profile());
    awaitReady(quenmar);
    const std::optional<Window> workspace = x.workspace(quenmar.pid());
    ASSERT_TRUE(workspace);
    x.requestClose(*workspace);
    ASSERT_TRUE(eventually([&] { return !x.viewable(*workspace); }));
    std::optional<QPoint> pill, grip, more;
    ASSERT_TRUE(eventually([&] {
        return (pill = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Open Quenmar controls"_s)).has_value();
    })) << "no idle pill";
    x.moveTo(*pill);
    ASSERT_TRUE(eventually([&] {
        grip = Accessibility::center(quenmar.pid(), ATSPI_ROLE_FILLER, u"Move pill"_s);
        more = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"More options"_s);
        return grip && more;
    })) << "no grip on the expanded pill";

    const QPoint by(-200, -150);
    XTestFakeMotionEvent(x.display(), -1, grip->x(), grip->y(), 0);
    XTestFakeButtonEvent(x.display(), 1, 1, 0);
    for (int step = 1; step <= 10; ++step)
        XTestFakeMotionEvent(x.display(), -1, grip->x() + by.x() * step / 10, grip->y() + by.y() * step / 10, 0);
    XTestFakeButtonEvent(x.display(), 1, 0, 0);
    XFlush(x.display());
    std::optional<QPoint> moved;
    EXPECT_TRUE(eventually([&] {
        moved = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"More options"_s);
        return moved && (*moved - (*more + by)).manhattanLength() <= 4;
    })) << "the pill did not follow the grip: " << (moved ? moved->x() : -1) << "," << (moved ? moved->y() : -1);
    screenshot(u"bubble-idle-dragged.png"_s);
}

} // namespace
