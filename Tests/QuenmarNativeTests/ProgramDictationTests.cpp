// The real program dictating on its private desktop: the key held or tapped, Ctrl+Shift+Space,
// Escape and a sound server that goes away, each read through the program's accessible statuses.
#include "ProgramFixture.h"
#include "ProgramSessionStandIn.h"
#include "TestSupport/SpokenWords.h"

#include <QRegularExpression>

#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString starting = QStringLiteral("Starting audio…");
const QString finishing = QStringLiteral("Finishing transcript…");
const QString draftOffered = QStringLiteral("Cancelled. Temporary draft — copy or export before quitting.");
const QString nothingKept = QStringLiteral("Cancelled. No text was inserted.");
const QString saved = QStringLiteral("Saved");
const QString microphoneGone =
    QStringLiteral("The microphone configuration changed. Start a new recording with the current device.");

bool dictating(const QString &status)
{
    return status.startsWith(u"Dictating for ");
}

// The dictation statuses the program shows, each change noted in the order seen.
class StatusTrail
{
public:
    explicit StatusTrail(qint64 pid)
        : m_pid(pid)
    {
    }

    std::optional<QString> note()
    {
        const std::optional<QString> status = Accessibility::showing(m_pid, [](const QString &name) {
            return name == starting || dictating(name) || name == finishing || name == draftOffered || name == nothingKept
                   || name == saved;
        });
        if (status && (m_seen.isEmpty() || m_seen.last() != *status))
            m_seen.append(*status);
        return status;
    }
    bool reaches(const std::function<bool(const QString &)> &test, std::chrono::milliseconds limit = 30s)
    {
        return eventually([&] { return note() && test(m_seen.last()); }, limit);
    }
    bool reaches(const QString &status, std::chrono::milliseconds limit = 30s)
    {
        return reaches([&](const QString &shown) { return shown == status; }, limit);
    }
    // The dictation's status gives way to finishing or to where it ended: the warm recogniser
    // finishes a dictation that heard nothing sooner than the trail looks at "Finishing transcript…".
    bool leavesDictating(std::chrono::milliseconds limit = 30s)
    {
        return eventually([&] {
            const std::optional<QString> shown = note();
            return !shown || !dictating(*shown);
        }, limit);
    }
    qsizetype count(const QString &status) const { return m_seen.count(status); }
    const QStringList &seen() const { return m_seen; }
    std::string text() const { return m_seen.join(u" → "_s).toStdString(); }

private:
    qint64 m_pid;
    QStringList m_seen;
};

// The real program with assistive technologies on (as a user of dictation into other programs
// has them), its dictation sessions and the private sound server.
class ProgramDictation : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(Accessibility::enable());
    }
    void TearDown() override
    {
        // A test that killed the sound server leaves a running one to the next.
        if (DesktopSession *desktop = DesktopSession::instance(); desktop && !desktop->pulseAudio())
            desktop->startPulseAudio();
    }

    static PulseAudioTestServer *sound() { return DesktopSession::instance()->soundServer(); }

    // A fresh monitor stream may lose its first two seconds: the sentence starts later than that.
    QString sentence(const QString &words = QStringLiteral("please open the window in the kitchen")) const
    {
        return PulseAudioTestServer::spokenSentence(m_folder.path(), words, 2.5);
    }

    // The program on the test's profile, shown and ready to dictate on this computer.
    std::unique_ptr<Program> ready(const QProcessEnvironment &extra = {})
    {
        auto program = std::make_unique<Program>(profile(), QString(), QStringList(), extra);
        if (!waitForWindow(*program)
            || !eventually([&] { return Accessibility::shows(program->pid(), QStringLiteral("Ready · on-device recognition")); }, 30s))
            return nullptr;
        return program;
    }

    // Repeats the gesture until a dictation starts: the program takes no new one while the last
    // one finishes, and a busy machine delays the key's monitor just after start-up.
    bool startWith(StatusTrail &statuses, const std::function<void()> &gesture)
    {
        const auto started = [](const QString &s) { return s == starting || dictating(s); };
        return eventually([&] {
            gesture();
            return statuses.reaches(started, 3s);
        }, 40s) && statuses.reaches(dictating);
    }

    // A hands-free dictation started with a tap that has heard a sentence: its words are in the
    // bubble's live text, so a busy machine's late recogniser is not taken for silence.
    void hearASentenceHandsFree(std::unique_ptr<Program> &quenmar, std::optional<StatusTrail> &statuses)
    {
        const QString spoken = sentence();
        ASSERT_FALSE(spoken.isEmpty());
        quenmar = ready();
        ASSERT_TRUE(quenmar);
        statuses.emplace(quenmar->pid());
        ASSERT_TRUE(startWith(*statuses, [&] { tap(XK_Control_R); })) << statuses->text();
        std::unique_ptr<ChildProcess> playing = sound()->play(spoken);
        EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
        ASSERT_TRUE(eventually([&] { return captioned(quenmar->pid()); }, 30s)) << shownNames(quenmar->pid());
    }

    // Recognised words in the bubble's live text.
    static bool captioned(qint64 pid)
    {
        static const QRegularExpression words(QStringLiteral("[A-Za-z']+"));
        const std::optional<QString> live = Accessibility::description(pid, QStringLiteral("Dictation so far"));
        return live && words.match(*live).hasMatch();
    }

    void tap(KeySym key)
    {
        x.key(key, true);
        x.key(key, false);
    }

    void screenshot(const QString &name) const
    {
        desktopScreenshot(name);
    }
};

// The default dictation key held through a spoken sentence: the real program captures from the
// private sound server, recognises on this computer and walks its statuses from the audio's start
// to finishing, with the bubble preparing, listening and then processing; the next press starts
// the next dictation.
TEST_F(ProgramDictation, RightCtrlHeldWhileASentencePlaysDictates)
{
    const QString spoken = sentence();
    ASSERT_FALSE(spoken.isEmpty());
    const QString presentations = m_folder.path() + u"/presentations"_s;
    QProcessEnvironment logging;
    logging.insert(u"QUENMAR_PRESENTATION_LOG"_s, presentations);
    std::unique_ptr<Program> quenmar = ready(logging);
    ASSERT_TRUE(quenmar);
    const auto logged = [&] {
        QFile file(presentations);
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
    };
    const qsizetype before = logged().size();

    StatusTrail statuses(quenmar->pid());
    const auto pressed = std::chrono::steady_clock::now();
    x.key(XK_Control_R, true);
    ASSERT_TRUE(statuses.reaches(dictating)) << statuses.text();
    const auto heard = std::chrono::steady_clock::now();
    std::cout << "key press to listening: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(heard - pressed).count() << " ms\n";
    std::unique_ptr<ChildProcess> playing = sound()->play(spoken);
    if (!qgetenv("QUENMAR_SCREENSHOT_DIR").isEmpty()) {
        eventually([] { return false; }, 3s); // into the sentence
        screenshot(u"dictation-listening.png"_s);
    }
    EXPECT_TRUE(eventually([&] {
        statuses.note();
        return playing->waitForExit(0ms);
    }, 30s));
    x.key(XK_Control_R, false);
    // The processing stage itself is in the presentations below.
    EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
    std::cout << "statuses: " << statuses.text() << "\n";
    EXPECT_TRUE(statuses.seen().first() == starting || dictating(statuses.seen().first())) << statuses.text();

    // The hold's own presentations, each run of equal letters one step: preparing, listening, processing.
    QString steps;
    for (const QChar letter : logged().mid(before))
        if (letter != u'-' && (steps.isEmpty() || steps.back() != letter))
            steps.append(letter);
    std::cout << "presentations: " << logged().mid(before).toStdString() << "\n";
    EXPECT_TRUE(steps.startsWith(u"FGH")) << steps.toStdString();

    // Once that dictation has ended, the key starts another one.
    EXPECT_TRUE(eventually([&] {
        x.key(XK_Control_R, true);
        const bool again = statuses.reaches(dictating, 2s);
        x.key(XK_Control_R, false);
        return again;
    }, 60s)) << statuses.text();
}

// GNOME Shell's lock screen, first while nothing records: the window says it waits for the unlock
// and says again what it said before once the screen unlocks. Then while a hands-free dictation
// listens: the dictation is cancelled and its words are kept in History as a cancelled dictation's
// are; while the lock lasts the dictation command is refused with the lock's sentence, the key
// records nothing, and an announcement from a client that is not the lock screen changes nothing;
// after the unlock the key dictates.
TEST_F(ProgramDictation, GnomeShellsLockCancelsTheDictationAndNothingStartsUntilTheUnlock)
{
    SessionStandIn shell(SessionStandIn::Role::gnomeShell, m_folder.path());
    ASSERT_FALSE(shell.failure) << shell.failure->toStdString();
    const QString spoken = sentence();
    ASSERT_FALSE(spoken.isEmpty());
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    const qint64 pid = quenmar->pid();
    StatusTrail statuses(pid);
    const auto refusedWhileLocked = [&](const char *step) {
        SCOPED_TRACE(step);
        for (const QString &word : {u"start"_s, u"toggle"_s}) {
            const DictationAnswer answer = askDictation(word);
            EXPECT_EQ(answer.code, 1) << word.toStdString() << ": " << answer.error.toStdString();
            EXPECT_TRUE(QString::fromUtf8(answer.error).contains(screenLockedRefusal()))
                << word.toStdString() << ": " << answer.error.toStdString();
        }
        tap(XK_Control_R);
        EXPECT_FALSE(statuses.reaches([](const QString &s) { return s == starting || dictating(s); }, 2s)) << statuses.text();
        EXPECT_TRUE(showsWaitingForUnlock(pid)) << shownNames(pid);
    };

    const QStringList beforeTheLock = Accessibility::shownTexts(pid).value_or(QStringList());
    ASSERT_TRUE(shell.say("lock"));
    EXPECT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    const QStringList replaced = replacedByTheLock(beforeTheLock, pid);
    refusedWhileLocked("locked while nothing records");
    ASSERT_TRUE(shell.say("unlock"));
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid) && showsAll(pid, replaced); }, 20s))
        << replaced.join(u" | "_s).toStdString() << " || " << shownNames(pid);

    ASSERT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
    std::unique_ptr<ChildProcess> playing = sound()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return captionedWords(pid); }, 30s)) << shownNames(pid);
    const QString heard = firstWords(Accessibility::description(pid, u"Dictation so far"_s).value_or(QString()), 3);
    ASSERT_TRUE(shell.say("lock"));
    EXPECT_TRUE(statuses.reaches(draftOffered)) << statuses.text();
    EXPECT_EQ(statuses.count(finishing), 0) << "the locked dictation was finished: " << statuses.text();
    ASSERT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    screenshot(u"x11-waiting-for-unlock.png"_s);
    refusedWhileLocked("locked after a cancel");
    // Only the lock screen's own name speaks for the lock.
    ASSERT_TRUE(shell.say("forge unlock"));
    refusedWhileLocked("an unlock announced by another client");

    ASSERT_TRUE(shell.say("unlock"));
    EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
    EXPECT_TRUE(showsWords(pid, heard)) << heard.toStdString() << " || " << shownNames(pid);
    ASSERT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
    tap(XK_Control_R);
    EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
    std::cout << "GNOME Shell's lock: " << statuses.text() << "\n";
}

// logind's system sleep and a switch to another user, on a system bus of the test's own, each
// while a dictation listens: it is cancelled, the dictation command is refused with that pause's
// sentence and the window waits as for the unlock; once the system wakes or the session is the
// user's again, the key dictates.
TEST_F(ProgramDictation, SleepAndASwitchOfUserCancelTheDictationAndNothingStartsUntilTheyEnd)
{
    struct Pause
    {
        const char *name;
        QByteArray begins, ends;
        QString refusal;
    };
    const Pause pauses[] = {
        {"system sleep", "sleep", "wake", u"This computer is going to sleep. Dictate again once it wakes up."_s},
        {"switch of user", "deactivate", "activate", u"Your session is not the one on the screen. Switch back to it to dictate."_s},
    };
    SessionStandIn logind(SessionStandIn::Role::logind, m_folder.path());
    ASSERT_FALSE(logind.failure) << logind.failure->toStdString();
    std::unique_ptr<Program> quenmar = ready(programEnvironment(logind));
    ASSERT_TRUE(quenmar);
    const qint64 pid = quenmar->pid();
    for (const Pause &pause : pauses) {
        SCOPED_TRACE(pause.name);
        StatusTrail statuses(pid);
        ASSERT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
        ASSERT_TRUE(logind.say(pause.begins));
        // Nothing was said: cancelled with nothing kept, never finished.
        EXPECT_TRUE(statuses.reaches([](const QString &s) { return s == nothingKept || s == draftOffered; })) << statuses.text();
        EXPECT_EQ(statuses.count(finishing), 0) << statuses.text();
        EXPECT_TRUE(eventually([&] { return showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
        const DictationAnswer answer = askDictation(u"start"_s);
        EXPECT_EQ(answer.code, 1) << answer.error.toStdString();
        EXPECT_TRUE(QString::fromUtf8(answer.error).contains(pause.refusal)) << answer.error.toStdString();
        tap(XK_Control_R);
        EXPECT_FALSE(statuses.reaches([](const QString &s) { return s == starting || dictating(s); }, 2s)) << statuses.text();

        ASSERT_TRUE(logind.say(pause.ends));
        EXPECT_TRUE(eventually([&] { return !showsWaitingForUnlock(pid); }, 20s)) << shownNames(pid);
        ASSERT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
        tap(XK_Control_R);
        EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
        std::cout << pause.name << ": " << statuses.text() << "\n";
    }
}

// A player on the desktop's session bus while the key is held, with media pause chosen in the
// settings: it is paused while the dictation listens and playing again once the dictation ends.
// The key is let go as soon as the player reads Paused, which can be within the 0.3 s that make a
// tap; hold to talk makes that release finish the dictation however soon it comes, where the
// automatic behaviour would go on hands-free.
TEST_F(ProgramDictation, HeldDictationPausesThePlayingMediaPlayerAndResumesIt)
{
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        NativeSettings settings;
        settings.pauseMediaWhileDictating = true;
        settings.dictationShortcutMode = ShortcutMode::hold;
        runUntilDone(store->saveSettings(settings), 5s);
    }
    ChildProcess player(QStringLiteral(QUENMAR_MPRIS_PLAYER), {u"QuenmarProgramTest"_s});
    ASSERT_EQ(player.readLine(10s).value_or(QByteArray()).trimmed(), "ready");
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
    // The player's status as any desktop control reads it.
    const auto status = [bus]() -> QString {
        GVariant *reply = g_dbus_connection_call_sync(
            bus, "org.mpris.MediaPlayer2.QuenmarProgramTest", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", "PlaybackStatus"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        if (!reply)
            return {};
        GVariant *inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        const QString text = QString::fromUtf8(g_variant_get_string(inner, nullptr));
        g_variant_unref(inner);
        g_variant_unref(reply);
        return text;
    };
    ASSERT_EQ(status(), u"Playing"_s);

    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    StatusTrail statuses(quenmar->pid());
    x.key(XK_Control_R, true);
    EXPECT_TRUE(statuses.reaches(dictating)) << statuses.text();
    EXPECT_TRUE(eventually([&] { return status() == u"Paused"_s; })) << "still " << status().toStdString();
    screenshot(u"dictation-media-paused.png"_s);
    x.key(XK_Control_R, false);
    EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
    EXPECT_TRUE(eventually([&] { return status() == u"Playing"_s; })) << "still " << status().toStdString();
    std::cout << "media pause: " << statuses.text() << "\n";
    g_object_unref(bus);
    player.stop();
}

// A tap starts a hands-free dictation that a second tap finishes, with the default key and with
// Right Alt chosen in the settings; Ctrl+Shift+Space starts and finishes one the same way.
TEST_F(ProgramDictation, TapsAndCtrlShiftSpaceStartAndFinish)
{
    struct Case
    {
        const char *name;
        std::optional<DictationModifier> chosen;
        KeySym key;
    };
    const Case cases[] = {
        {"Right Ctrl", std::nullopt, XK_Control_R},
        {"Right Alt", DictationModifier::rightOption, XK_Alt_R},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.chosen) {
            // What choosing the key in the settings saves.
            std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
            ASSERT_TRUE(store);
            NativeSettings settings;
            settings.dictationModifier = *c.chosen;
            runUntilDone(store->saveSettings(settings), 5s);
        }
        std::unique_ptr<Program> quenmar = ready();
        ASSERT_TRUE(quenmar);
        StatusTrail statuses(quenmar->pid());
        ASSERT_TRUE(startWith(statuses, [&] { tap(c.key); })) << statuses.text();
        // Released at once, it goes on listening hands-free where a hold would finish.
        EXPECT_FALSE(statuses.reaches(finishing, 1500ms)) << statuses.text();
        if (!c.chosen)
            screenshot(u"dictation-hands-free.png"_s);
        EXPECT_TRUE(dictating(statuses.note().value_or(QString()))) << statuses.text();
        tap(c.key);
        EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
        std::cout << c.name << " tap, tap: " << statuses.text() << "\n";

        if (c.chosen)
            continue;
        StatusTrail chorded(quenmar->pid());
        const auto chord = [&] { x.chord({XK_Control_L, XK_Shift_L, XK_space}); };
        ASSERT_TRUE(startWith(chorded, chord)) << chorded.text();
        chord();
        EXPECT_TRUE(chorded.leavesDictating()) << chorded.text();
        std::cout << "Ctrl+Shift+Space twice: " << chorded.text() << "\n";
    }
}

// Ctrl+Shift+Space held for 2 s, past the X server's repeat delay, as a user who keeps it down:
// one dictation starts and goes on listening, whatever the repeats; the next press finishes it.
TEST_F(ProgramDictation, CtrlShiftSpaceHeldForTwoSecondsStartsOneDictation)
{
    std::unique_ptr<Program> quenmar = ready();
    ASSERT_TRUE(quenmar);
    const auto starts = [&] {
        QFile log(profile() + u"/diagnostics.jsonl"_s);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("\"event\":\"dictation.start\"") : qsizetype(0);
    };
    const qsizetype before = starts();
    StatusTrail statuses(quenmar->pid());
    for (const KeySym k : {XK_Control_L, XK_Shift_L, XK_space})
        x.key(k, true);
    eventually([&] {
        statuses.note();
        return false;
    }, 2s);
    for (const KeySym k : {XK_space, XK_Shift_L, XK_Control_L})
        x.key(k, false);
    ASSERT_TRUE(statuses.reaches(dictating)) << statuses.text();
    EXPECT_FALSE(statuses.reaches(finishing, 1500ms)) << statuses.text();
    EXPECT_TRUE(dictating(statuses.note().value_or(QString()))) << statuses.text();
    EXPECT_LE(statuses.count(starting), 1) << statuses.text();
    EXPECT_EQ(starts() - before, 1) << statuses.text();
    x.chord({XK_Control_L, XK_Shift_L, XK_space});
    EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
    std::cout << "Ctrl+Shift+Space held for 2 s: " << statuses.text() << "\n";
}

// Escape cancels a hands-free dictation that heard a sentence: its words stay offered as a
// temporary draft, and the next tap starts afresh.
TEST_F(ProgramDictation, EscapeCancelsAListeningDictationAndOffersTheDraft)
{
    std::unique_ptr<Program> quenmar;
    std::optional<StatusTrail> trail;
    hearASentenceHandsFree(quenmar, trail);
    if (HasFatalFailure())
        return;
    StatusTrail &statuses = *trail;
    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
    EXPECT_TRUE(statuses.reaches(draftOffered)) << statuses.text();
    EXPECT_EQ(statuses.count(finishing), 0) << statuses.text();
    screenshot(u"dictation-cancelled.png"_s);
    EXPECT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
    std::cout << "Escape: " << statuses.text() << "\n";
}

// The sound server killed while a dictation listens: one failure, one recovery that saves the
// words heard, and once the server is back the next dictation starts.
TEST_F(ProgramDictation, KilledSoundServerEndsTheDictationOnceAndTheNextStartWorks)
{
    std::unique_ptr<Program> quenmar;
    std::optional<StatusTrail> trail;
    hearASentenceHandsFree(quenmar, trail);
    if (HasFatalFailure())
        return;
    StatusTrail &statuses = *trail;

    sound()->kill();
    // The bubble offers what was heard with the failure's sentence (the words are saved, below),
    // and the window says no microphone is there until the server is back.
    const QString offered = u"Recording stopped: "_s + microphoneGone + u" Your words are available to copy."_s;
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar->pid(), offered); }, 30s))
        << shownNames(quenmar->pid());
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar->pid(), QStringLiteral("No working microphone is available."))
               && Accessibility::shows(quenmar->pid(), QStringLiteral("Speech setup needed"));
    }, 30s)) << shownNames(quenmar->pid());
    EXPECT_TRUE(Accessibility::shows(quenmar->pid(), offered)) << "the offered words went away";
    // Nothing more comes of the one failure.
    const qsizetype seen = statuses.seen().size();
    EXPECT_FALSE(eventually([&] {
        statuses.note();
        return statuses.seen().size() > seen;
    }, 2s)) << statuses.text();

    ASSERT_FALSE(DesktopSession::instance()->startPulseAudio());
    EXPECT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
    tap(XK_Control_R);
    EXPECT_TRUE(statuses.leavesDictating()) << statuses.text();
    std::cout << "sound server killed: " << statuses.text() << "\n";

    // The recovery saved the words heard, once.
    quenmar->stop();
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
    ASSERT_TRUE(store);
    const StoreSnapshot stored = runUntilDone(store->snapshot(), 5s);
    ASSERT_EQ(stored.history.size(), 1);
    EXPECT_FALSE(stored.history.first().text.trimmed().isEmpty());
}

// A profile whose store cannot open: the key still answers, with the store's sentence in the bubble.
TEST_F(ProgramDictation, AStoreThatCannotOpenSaysSoAtThePress)
{
    // A folder where the store file belongs.
    ASSERT_TRUE(QDir().mkpath(profile() + u"/store.json"_s));
    QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const auto refused = [](const QString &name) { return name.endsWith(u"store.json is not a regular file."_s); };
    ASSERT_TRUE(eventually([&] { return Accessibility::showing(quenmar.pid(), refused).has_value(); }, 30s))
        << shownNames(quenmar.pid());
    EXPECT_TRUE(eventually([&] {
        tap(XK_Control_R);
        return Accessibility::shows(quenmar.pid(), QStringLiteral("Dictation stopped"));
    })) << shownNames(quenmar.pid());
    screenshot(u"availability-store-refused.png"_s);
    EXPECT_TRUE(QFileInfo(profile() + u"/store.json"_s).isDir()) << "the refused store was changed";
}

// No on-device model where the program looks for it: the window says recognition is not
// available here, and a press names the package that brings it.
TEST_F(ProgramDictation, AMissingModelFolderSaysSoAndAPressNamesTheModel)
{
    QProcessEnvironment noModel;
    noModel.insert(u"QUENMAR_SPEECH_MODEL_DIR"_s, m_folder.path() + u"/no-model"_s);
    Program quenmar(profile(), QString(), {}, noModel);
    ASSERT_TRUE(waitForWindow(quenmar));
    EXPECT_TRUE(eventually([&] {
        return Accessibility::showing(quenmar.pid(), [](const QString &name) {
            return name.startsWith(u"On-device speech recognition is not available on this computer."_s);
        }).has_value();
    }, 30s)) << shownNames(quenmar.pid());
    tap(XK_Control_R);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), QStringLiteral("On-device speech recognition needs the "
                                                                  "pocketsphinx-en-us package. Install it, then try again."));
    })) << shownNames(quenmar.pid());
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Install on-device speech"))) << shownNames(quenmar.pid());
    screenshot(u"availability-model-missing.png"_s);
}

// Started before the sound server: the window and a press say the microphone's sentence, not the
// model's; once the server starts, the program is ready and the key dictates.
TEST_F(ProgramDictation, AStartBeforeTheSoundServerRecoversWhenItStarts)
{
    sound()->kill();
    ASSERT_FALSE(DesktopSession::instance()->pulseAudio());
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const QString noMicrophone = QStringLiteral("No working microphone is available.");
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Speech setup needed")); }, 30s));
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), noMicrophone)) << shownNames(quenmar.pid());
    // The capture page's card names what is missing and offers only what helps: nothing is ever
    // downloaded on Linux.
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Microphone not available"))) << shownNames(quenmar.pid());
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("No working microphone is available: the sound server "
                                                                   "is not running. Start PulseAudio or PipeWire, then try again.")))
        << shownNames(quenmar.pid());
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Try again"))) << shownNames(quenmar.pid());
    EXPECT_TRUE(Accessibility::shows(quenmar.pid(), QStringLiteral("Microphone needed"))) << shownNames(quenmar.pid());
    EXPECT_FALSE(Accessibility::showing(quenmar.pid(), [](const QString &name) {
        return name.contains(u"download"_s, Qt::CaseInsensitive) || name == u"Model needed"_s;
    })) << shownNames(quenmar.pid());
    tap(XK_Control_R);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Dictation stopped")); }))
        << shownNames(quenmar.pid());
    EXPECT_FALSE(Accessibility::showing(quenmar.pid(), [](const QString &name) {
        return name.startsWith(u"The speech model is not ready");
    })) << shownNames(quenmar.pid());
    screenshot(u"availability-no-sound-server.png"_s);

    ASSERT_FALSE(DesktopSession::instance()->startPulseAudio());
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), QStringLiteral("Ready · on-device recognition")); }, 30s))
        << shownNames(quenmar.pid());
    StatusTrail statuses(quenmar.pid());
    ASSERT_TRUE(startWith(statuses, [&] { tap(XK_Control_R); })) << statuses.text();
    // Hands-free: it listens on after the tap until the next one.
    EXPECT_FALSE(statuses.reaches(finishing, 1500ms)) << statuses.text();
    tap(XK_Control_R);
    // Nothing was said: the finish may be too quick to see, its outcome is not.
    EXPECT_TRUE(eventually([&] {
        statuses.note();
        return statuses.count(finishing) > 0
               || Accessibility::shows(quenmar.pid(), QStringLiteral("No speech detected. Start a new recording to try again."));
    }, 30s)) << statuses.text() << shownNames(quenmar.pid());
}

} // namespace

// A recogniser far behind the audio (each packet waits in it, as on a computer too busy for it)
// never stops the dictation: the words come later, and they are as good as the unslowed
// program's. (Two captures of one sentence start a few samples apart, where the key press fell
// against the sound, and PocketSphinx may read them a word apart: the same samples giving the same
// words however slow the reader is, the channel's tests show exactly.)
TEST_F(ProgramDictation, AReaderFarBehindTheAudioGivesTheSameWordsLater)
{
    // A sentence PocketSphinx reads within 0.38 wherever its frames fall against the sound.
    const QString said = u"open the door and turn on the light"_s;
    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), said, 2.5,
                                                                {u"-v"_s, u"en-us"_s, u"-s"_s, u"140"_s});
    ASSERT_FALSE(spoken.isEmpty());
    const QString behind = u"Transcription could not keep up with audio. Recording stopped to avoid losing words."_s;
    QStringList words;
    QList<QUuid> seen;
    for (const char *delay : {"0", "15"}) { // a packet every 10 ms: 15 ms each leaves the reader behind
        QProcessEnvironment slowed;
        slowed.insert(u"QUENMAR_SPEECH_PACKET_DELAY_MS"_s, QString::fromLatin1(delay));
        std::unique_ptr<Program> quenmar = ready(slowed);
        ASSERT_TRUE(quenmar);
        StatusTrail statuses(quenmar->pid());
        ASSERT_TRUE(startWith(statuses, [&] { x.key(XK_Control_R, true); })) << statuses.text();
        std::unique_ptr<ChildProcess> playing = sound()->play(spoken);
        EXPECT_TRUE(eventually([&] {
            statuses.note();
            return playing->waitForExit(0ms);
        }, 30s));
        x.key(XK_Control_R, false);
        EXPECT_TRUE(eventually([&] {
            const std::optional<QString> shown = statuses.note();
            return !shown || (!dictating(*shown) && *shown != finishing);
        }, 60s)) << delay << ": " << statuses.text();
        EXPECT_FALSE(Accessibility::shows(quenmar->pid(), behind)) << delay;
        quenmar->signal(SIGTERM);
        EXPECT_EQ(quenmar->exitCode(20s), 0);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        for (const SavedTranscript &t : runUntilDone(store->snapshot(), 5s).history) {
            if (seen.contains(t.id))
                continue;
            seen.append(t.id);
            words.append(t.rawText);
        }
        ASSERT_EQ(words.size(), seen.size());
    }
    ASSERT_EQ(words.size(), 2) << words.join(u" / "_s).toStdString();
    for (const QString &heard : words)
        EXPECT_LE(quenmar::testing::wordErrorRate(said, heard.toLower().remove(QRegularExpression(u"[^a-z' ]"_s))), 0.4)
            << words.join(u" / "_s).toStdString();
}
