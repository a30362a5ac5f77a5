// `quenmar --dictation …`: the commands as the dictation key's press and release, and the user's
// private socket that carries them to the running instance.

#include "DictationSessionFixture.h"

#include "QuenmarNative/App/DictationCommandLine.h"
#include "QuenmarNative/Model/DictationCommandSession.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>

namespace quenmar {
namespace {

using Command = DictationCommands::Command;

// The session's calls in order, on a clock the test moves.
struct RecordingSession
{
    QByteArrayList calls;
    // In seconds. It moves only when a test adds to it, so the length of a press is exact and no
    // test has to sleep.
    double now = 100;
    // Empty means the session takes the command; a sentence is handed back whatever the command
    // was.
    std::optional<QString> refusal;
    // A count, not a flag: a test raises it to say that a pause has come since the last look.
    quint64 pauses = 0;

    // The callbacks hold this object's address, so the recorder has to outlive the commands built
    // from it and must not be moved. The tests declare it first for that reason.
    DictationCommands::Session session()
    {
        DictationCommands::Session s;
        s.press = [this] { calls.append("press"); };
        // The commands decide between tap and release from the clock; the recorder only writes
        // down which one they chose.
        s.release = [this](bool tap) { calls.append(tap ? "tap" : "release"); };
        s.pressCancelled = [this] { calls.append("press cancelled"); };
        s.toggle = [this] { calls.append("toggle"); };
        s.cancel = [this] { calls.append("cancel"); };
        s.refusal = [this](Command) { return refusal; };
        s.now = [this] { return now; };
        s.pauses = [this] { return pauses; };
        return s;
    }
};

TEST(DictationCommands, DriveTheSessionAsTheDictationKeyWould)
{
    struct Step
    {
        Command command;
        // Added to the clock before the command runs. Left out, the command falls in the same
        // instant as the one before.
        double after = 0; // seconds since the previous step
    };
    const struct
    {
        const char *name;
        QList<Step> steps;
        // The whole list is compared, so a call too many, or "toggle" ahead of "press cancelled",
        // fails the row as a missing call would.
        QByteArrayList calls;
    } cases[] = {
        {"a hold around the words", {{Command::start}, {Command::stop, 2.5}}, {"press", "release"}},
        {"a stop in the same instant as its start", {{Command::start}, {Command::stop, 0}}, {"press", "tap"}},
        {"a binding's repeated start is one press", {{Command::start}, {Command::start, 0.5}, {Command::stop, 1}},
         {"press", "release"}},
        {"a stop with no press", {{Command::stop}}, {}},
        {"a second stop", {{Command::start}, {Command::stop, 1}, {Command::stop, 0}}, {"press", "release"}},
        {"toggle", {{Command::toggle}, {Command::toggle, 0}}, {"toggle", "toggle"}},
        {"toggle ends a press", {{Command::start}, {Command::toggle, 1}}, {"press", "press cancelled", "toggle"}},
        {"cancel of a press", {{Command::start}, {Command::cancel, 1}, {Command::stop, 0}},
         {"press", "press cancelled"}},
        {"cancel of a toggled dictation", {{Command::toggle}, {Command::cancel, 1}}, {"toggle", "cancel"}},
    };
    for (const auto &c : cases) {
        // A new recorder and new commands for each row, so a press left held by one row cannot
        // reach the next.
        RecordingSession recorder;
        DictationCommands commands(recorder.session());
        for (const Step &step : c.steps) {
            // In the first row the start comes at 100 and the stop at 102.5, which makes a
            // release; in the second both come at 100, which makes a tap.
            recorder.now += step.after;
            // Nothing is refused in these rows: a stop with no press does nothing, yet it still
            // counts as taken.
            EXPECT_EQ(commands.perform(step.command), std::nullopt) << c.name;
        }
        EXPECT_EQ(recorder.calls, c.calls) << c.name;
    }
}

// The pause cancelled the dictation a press started: the press is let go without a word to the
// session, so its release stops nothing and the next start is a press of its own.
TEST(DictationCommands, APressFromBeforeAPauseIsHeldNoMore)
{
    const struct
    {
        const char *name;
        Command after; // the first command once the session is available again
        QByteArrayList calls;
    } cases[] = {
        {"its release", Command::stop, {"press"}},
        {"a start, its release never heard", Command::start, {"press", "press"}},
        {"a toggle", Command::toggle, {"press", "toggle"}},
        {"a cancel", Command::cancel, {"press", "cancel"}},
    };
    for (const auto &c : cases) {
        RecordingSession recorder;
        DictationCommands commands(recorder.session());
        EXPECT_EQ(commands.perform(Command::start), std::nullopt) << c.name;
        // Raising the count is all the commands get to know of the pause. They must compare it
        // with the count at the press.
        ++recorder.pauses;
        // Asked before the next command, so the press has to be gone by the count alone and not
        // because a later command cleared it.
        EXPECT_FALSE(commands.held()) << c.name;
        // Long enough that a press still held would add "release" at the stop, which the first row
        // would catch.
        recorder.now += 5;
        EXPECT_EQ(commands.perform(c.after), std::nullopt) << c.name;
        EXPECT_EQ(recorder.calls, c.calls) << c.name;
    }
}

TEST(DictationCommands, ARefusedStartLeavesNoPressBehind)
{
    RecordingSession recorder;
    recorder.refusal = QStringLiteral("Finish the meeting before starting dictation.");
    DictationCommands commands(recorder.session());
    // The session's sentence comes back unchanged, since it is what the user gets to read.
    EXPECT_EQ(commands.perform(Command::start), recorder.refusal);
    EXPECT_EQ(commands.perform(Command::toggle), recorder.refusal);
    EXPECT_FALSE(commands.held());
    // With the refusal gone, the stop below depends only on whether a press is held. Had the
    // refused start left one, the stop would record a call.
    recorder.refusal.reset();
    EXPECT_EQ(commands.perform(Command::stop), std::nullopt);
    EXPECT_TRUE(recorder.calls.isEmpty());
}

// The commands as the running program takes them, over a model whose session pauses.
struct PausingCommands
{
    // The order of these members matters: the initializer of `commands` calls session(), which
    // already uses the rig's model.
    testing::SessionRig rig;
    double now = 100;
    DictationCommands commands{session()};

    DictationCommands::Session session()
    {
        // The session is the one built over the model, so refusals and pauses come from the
        // model's own state; only the clock is replaced below.
        DictationCommands::Session s = dictationCommandSession(&rig.model(), [this] { rig.model().toggleDictation(); },
                                                               [] { return false; });
        s.now = [this] { return now; };
        return s;
    }
    std::optional<QString> perform(Command command)
    {
        // The answer is taken before the pump, so it is what the command said at once and not
        // something the model worked out later.
        std::optional<QString> said = commands.perform(command);
        rig.pump();
        return said;
    }
};

// Expected in two places: as the delivery of the kept transcript, and as the status once the pause
// is over.
const QString cancelledDraft = QStringLiteral("Cancelled. Temporary draft — copy or export before quitting.");

// Whatever paused the session, the dictation under way ends with nothing put in and its words kept;
// a start or toggle is refused with what to do, a stop or cancel is taken, and nothing records
// until the session is back. Then the next start dictates.
TEST(DictationCommandsWhilePaused, StartAndToggleAreRefusedWithWhatPausedTheSession)
{
    const struct
    {
        const char *name;
        SessionPause pause;
        QString sentence;
    } cases[] = {
        {"the screen locked", SessionPause::screenLocked, QStringLiteral("The screen is locked. Unlock it to dictate.")},
        {"another session in front", SessionPause::sessionInactive,
         QStringLiteral("Your session is not the one on the screen. Switch back to it to dictate.")},
        {"the system going to sleep", SessionPause::systemAsleep,
         QStringLiteral("This computer is going to sleep. Dictate again once it wakes up.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each cause, so the counts of captures and saves below start from nothing.
        PausingCommands p;
        testing::SessionRig &r = p.rig;
        // An assert, because the rest of the case means nothing without a dictation under way.
        ASSERT_EQ(p.perform(Command::start), std::nullopt);
        ASSERT_EQ(r.phase(), QStringLiteral("listening"));
        r.say(QStringLiteral("said before the pause"), true, 0);
        p.now += 2;
        // False with a cause begins the pause; the call with true further down ends it.
        r.model().interruptDictation(false, c.pause);
        ASSERT_TRUE(r.idleAgain());
        const QList<SavedTranscript> &history = r.model().historyState().history;
        // Must stop the case here if it fails, as first() may not be called on an empty list.
        ASSERT_FALSE(history.isEmpty());
        EXPECT_EQ(history.first().text, QStringLiteral("said before the pause"));
        EXPECT_EQ(history.first().delivery, cancelledDraft);
        EXPECT_FALSE(p.commands.held());

        // The second start shows that the refusals before it left no press: a start repeated
        // during a held press is taken silently, as the table of the first test has it.
        for (const Command refused : {Command::start, Command::toggle, Command::start})
            EXPECT_EQ(p.perform(refused), c.sentence) << DictationCommands::word(refused).constData();
        // Stop and cancel ask for nothing to begin, so they get no sentence even with nothing to
        // end.
        EXPECT_EQ(p.perform(Command::stop), std::nullopt);
        EXPECT_EQ(p.perform(Command::cancel), std::nullopt);
        // This press goes to the model without passing through the commands, so the model has to
        // refuse by itself, and the sentence shows in its status instead of in an answer.
        r.model().modifierPressed(); // the X11 key, or a portal shortcut's press
        r.pump();
        EXPECT_EQ(r.model().status(), c.sentence);
        // The one start is from before the pause; neither the refused commands nor the key opened
        // another capture.
        EXPECT_EQ(r.capture->starts, 1);
        EXPECT_EQ(r.phase(), QStringLiteral("idle"));
        EXPECT_TRUE(r.desktop->inserted.isEmpty());

        r.model().interruptDictation(true);
        EXPECT_EQ(r.model().status(), cancelledDraft) << "the sentence goes with the pause";
        EXPECT_TRUE(r.desktop->inserted.isEmpty()) << "nothing is put in at the unlock";
        // The cancelled words are in the history as a draft, but they never count as a save.
        EXPECT_TRUE(r.saves.isEmpty());
        ASSERT_EQ(p.perform(Command::start), std::nullopt);
        EXPECT_EQ(r.capture->starts, 2);
        EXPECT_EQ(r.phase(), QStringLiteral("listening"));
    }
}

// The dictation key held down as the screen locks and let go after the unlock: the release ends
// nothing, and the key pressed again dictates, whether or not the desktop told its release.
TEST(DictationCommandsWhilePaused, AKeyHeldThroughThePauseStartsAndStopsNothing)
{
    // The second pass leaves out the stop, as when the key is let go behind the lock and nobody is
    // told.
    for (const bool releaseHeard : {true, false}) {
        SCOPED_TRACE(releaseHeard ? "released after the unlock" : "its release never heard");
        PausingCommands p;
        testing::SessionRig &r = p.rig;
        ASSERT_EQ(p.perform(Command::start), std::nullopt);
        r.say(QStringLiteral("held"), true, 0);
        r.model().interruptDictation(false, SessionPause::screenLocked);
        ASSERT_TRUE(r.idleAgain());
        r.model().interruptDictation(true);
        p.now += 10;
        if (releaseHeard) {
            // The press was dropped at the pause, so this stop finds nothing to end and must not
            // start anything either.
            EXPECT_EQ(p.perform(Command::stop), std::nullopt);
            EXPECT_EQ(r.phase(), QStringLiteral("idle"));
            EXPECT_EQ(r.capture->starts, 1);
        }
        // In the second pass this start follows another with no stop between them. If the old
        // press still counted, it would be taken for a binding's repeat and the captures would
        // stay at 1.
        EXPECT_EQ(p.perform(Command::start), std::nullopt);
        EXPECT_EQ(r.capture->starts, 2) << "the next press is a press of its own";
        r.say(QStringLiteral("after the unlock"), true, 0);
        // Two seconds make the stop a release; in the same instant as its start it would be a tap.
        p.now += 2;
        EXPECT_EQ(p.perform(Command::stop), std::nullopt);
        ASSERT_TRUE(r.idleAgain());
        // Exactly one: the words said before the lock were cancelled and add no save of their own.
        ASSERT_EQ(r.saves.size(), 1) << "and its release finishes it";
        EXPECT_EQ(r.saves.first().text, QStringLiteral("after the unlock"));
    }
}

// A meeting records on behind the locked screen; the commands still start no dictation beside it.
TEST(DictationCommandsWhilePaused, AMeetingRecordsOnThroughThePause)
{
    PausingCommands p;
    testing::SessionRig &r = p.rig;
    // Set before the toggle, which then starts a meeting in place of a dictation.
    r.model().setMode(CaptureMode::meeting);
    r.model().toggle();
    r.pump();
    ASSERT_EQ(r.phase(), QStringLiteral("listening"));
    r.model().interruptDictation(false, SessionPause::screenLocked);
    r.pump();
    EXPECT_EQ(r.phase(), QStringLiteral("listening"));
    EXPECT_EQ(r.capture->mode, CaptureMode::meeting);
    const QString locked = QStringLiteral("The screen is locked. Unlock it to dictate.");
    // The sentence is the pause's, although a meeting is under way as well.
    EXPECT_EQ(p.perform(Command::start), locked);
    EXPECT_EQ(p.perform(Command::toggle), locked);
    // Taken but without effect on the meeting: the count of cancelled captures is still 0 below.
    EXPECT_EQ(p.perform(Command::cancel), std::nullopt);
    r.model().interruptDictation(true);
    EXPECT_EQ(r.phase(), QStringLiteral("listening"));
    EXPECT_EQ(r.capture->cancels, 0);
    EXPECT_EQ(r.capture->starts, 1);
    // The same toggle that began the meeting ends it, and what was recorded across the pause gives
    // one save.
    r.model().toggle();
    r.pump();
    EXPECT_EQ(r.saves.size(), 1);
}

// The command line as a compositor's binding runs it, from another thread while this one listens.
int runWhileListening(const char *word, const QString &path)
{
    // run() waits for its answer, and the listener lives on the calling thread. Run here directly,
    // it would keep the listener from ever answering. The references stay valid because get()
    // below waits for the thread.
    auto exit = std::async(std::launch::async, [&] { return DictationCommandLine::run(QString::fromUtf8(word), path); });
    // A wait of zero only asks whether the command is done; the time between goes to the
    // listener's events, at most 10 ms a turn.
    while (exit.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return exit.get();
}

// Sends raw bytes and answers what came back before the listener hung up.
QByteArray answerTo(const QString &path, const QByteArray &bytes)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // A text of its own, so that a failed connection is not mistaken for the empty answer of a
    // hang-up.
    if (!socket.waitForConnected(1000))
        return "not connected";
    socket.write(bytes);
    socket.flush();
    QByteArray answer;
    QDeadlineTimer deadline(3000);
    // Ends at the first full line, at the hang-up, or after three seconds, whichever comes first.
    while (socket.state() == QLocalSocket::ConnectedState && !answer.endsWith('\n') && !deadline.hasExpired()) {
        // The listener shares this thread, and waitForReadyRead serves only this one socket, so
        // the listener's turn has to be given here.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        socket.waitForReadyRead(10);
        answer += socket.readAll();
    }
    // Picks up bytes that arrived together with the hang-up, after the loop's last read.
    return answer + socket.readAll();
}

// Each test gets its own folder and so its own socket. The order of members counts: `path` is made
// from `folder`, and `commands` from `recorder`.
struct DictationSocket : ::testing::Test
{
    QTemporaryDir folder;
    QString path = DictationCommandLine::socketPath(folder.path());
    RecordingSession recorder;
    DictationCommands commands{recorder.session()};
};

TEST_F(DictationSocket, CarriesEachCommandAndItsExitStatus)
{
    // Nobody listens yet; the command must come back with a status of its own instead of waiting.
    EXPECT_EQ(runWhileListening("start", path), DictationCommandLine::notTaken);
    DictationCommandListener listener(path, commands);
    ASSERT_TRUE(listener.listen());
    struct stat info;
    // lstat looks at the entry itself, so a link at this path would not pass for the socket it
    // leads to.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    // The mask leaves the permission bits: read and write for the owner, nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    EXPECT_EQ(runWhileListening("start", path), DictationCommandLine::taken);
    recorder.now += 2;
    EXPECT_EQ(runWhileListening("stop", path), DictationCommandLine::taken);
    EXPECT_EQ(recorder.calls, (QByteArrayList{"press", "release"}));

    // A refusal and an absent instance end in the same exit status; a word outside the grammar has
    // another.
    recorder.refusal = QStringLiteral("Quenmar is quitting.");
    EXPECT_EQ(runWhileListening("toggle", path), DictationCommandLine::notTaken);
    // In turn no word, an unknown one, one in the wrong case and one with more after it.
    for (const char *usage : {"", "begin", "START", "start now"})
        EXPECT_EQ(runWhileListening(usage, path), DictationCommandLine::badUsage) << usage;
    EXPECT_EQ(recorder.calls.size(), 2);
}

TEST_F(DictationSocket, HangsUpOnAnythingOutsideTheGrammarAndKeepsListening)
{
    DictationCommandListener listener(path, commands);
    ASSERT_TRUE(listener.listen());
    const struct
    {
        const char *name;
        // The line of 1 MB opens with a valid command and has 1,048,576 spaces before its newline,
        // so only its length or padding can rule it out. The last row never sends a newline, so
        // the listener has to give up without one.
        QByteArray bytes;
    } cases[] = {
        {"another request", "signin quenmar:/x\n"},
        {"an unknown word", "dictation begin\n"},
        {"garbage", QByteArray("\x01\xff\xfe dictation start\n", 21)},
        {"a trailing word", "dictation start now\n"},
        {"a line of 1 MB", "dictation start" + QByteArray(1 << 20, ' ') + "\n"},
        {"a line without end", QByteArray(4096, 'x')},
    };
    // Empty means not even a "refused" line: that answer is kept for commands the listener knows.
    for (const auto &c : cases)
        EXPECT_EQ(answerTo(path, c.bytes), QByteArray()) << c.name;
    EXPECT_TRUE(recorder.calls.isEmpty());
    // The same listener, after six connections it hung up on, still answers a proper one.
    EXPECT_EQ(answerTo(path, "dictation toggle\n"), "ok\n");
    EXPECT_EQ(recorder.calls, QByteArrayList{"toggle"});
}

TEST_F(DictationSocket, ReplacesALeftOverSocketButNeverALinkOrAFile)
{
    {
        // An instance that ended without removing its socket.
        const int ended = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed first, because the copy below brings no ending NUL. The path has to be short
        // enough to fit in sun_path with one.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        // bind() makes the socket's file, and closing the descriptor does not remove it; that is
        // the left-over the first listener meets.
        ASSERT_EQ(::bind(ended, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ::close(ended);
    }
    DictationCommandListener first(path, commands);
    ASSERT_TRUE(first.listen());
    DictationCommandListener second(path, commands);
    // Here the socket at the path is in use, so it is not replaced, and the failed attempt must
    // leave the first listener working.
    EXPECT_FALSE(second.listen());
    EXPECT_TRUE(first.listening());
    // Gives up the path, so that the refusals below come from what lies there and not from a live
    // listener.
    first.close();

    const QString elsewhere = folder.filePath(QStringLiteral("elsewhere"));
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("kept");
    target.close();
    for (const bool link : {true, false}) {
        ::unlink(QFile::encodeName(path).constData());
        // The path was cleared just above because neither call replaces an existing entry. The
        // first pass puts a symbolic link there, the second a plain file.
        if (link)
            ASSERT_TRUE(QFile::link(elsewhere, path));
        else
            ASSERT_TRUE(QFile::copy(elsewhere, path));
        DictationCommandListener listener(path, commands);
        EXPECT_FALSE(listener.listen()) << link;
        // The command line does not take such an entry for a running instance either.
        EXPECT_EQ(runWhileListening("start", path), DictationCommandLine::notTaken) << link;
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << link;
        // Read through the path, so it shows both that the entry is still there and that nothing
        // was written to it or to the link's target.
        EXPECT_EQ(kept.readAll(), "kept") << link;
    }
    EXPECT_TRUE(recorder.calls.isEmpty());
}

// `quenmar --hide` and `quenmar --rewrite` over the same socket: each reaches its own action once,
// a refusal is exit 1 with its sentence, and without the instance's actions nothing is taken.
TEST_F(DictationSocket, CarriesTheHideAndRewriteCommandsWithTheirRefusals)
{
    using Shortcut = ShortcutCommands::Command;
    QByteArrayList done;
    // Captured by reference, so a sentence set after the listener was built still takes effect.
    std::optional<QString> rewriteRefusal;
    ShortcutCommands shortcuts;
    shortcuts.hide = [&]() -> std::optional<QString> {
        done.append("hide");
        return std::nullopt;
    };
    shortcuts.rewrite = [&]() -> std::optional<QString> {
        // Returns before the append, so `done` counts only the actions carried out.
        if (rewriteRefusal)
            return rewriteRefusal;
        done.append("rewrite");
        return std::nullopt;
    };
    // As runWhileListening does, but for the form of run() that takes a shortcut command instead
    // of a word.
    const auto runCommand = [&](Shortcut command) {
        auto exit = std::async(std::launch::async, [&] { return DictationCommandLine::run(command, path); });
        while (exit.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return exit.get();
    };
    EXPECT_EQ(runCommand(Shortcut::hide), DictationCommandLine::notTaken);

    DictationCommandListener listener(path, commands, shortcuts);
    ASSERT_TRUE(listener.listen());
    EXPECT_EQ(runCommand(Shortcut::hide), DictationCommandLine::taken);
    EXPECT_EQ(runCommand(Shortcut::rewrite), DictationCommandLine::taken);
    EXPECT_EQ(runCommand(Shortcut::hide), DictationCommandLine::taken);
    EXPECT_EQ(done, (QByteArrayList{"hide", "rewrite", "hide"}));
    rewriteRefusal = QStringLiteral("The screen is locked. Unlock it to dictate.");
    // The answer as it goes over the socket: "refused", a space, the sentence and a newline. The
    // command line turns it into its exit status.
    EXPECT_EQ(answerTo(path, "rewrite\n"), "refused The screen is locked. Unlock it to dictate.\n");
    EXPECT_EQ(runCommand(Shortcut::rewrite), DictationCommandLine::notTaken);
    // A trailing word, the wrong case, and a shortcut's word behind the dictation prefix: each is
    // outside the grammar and gets a hang-up, not a refusal.
    for (const QByteArray &outside : {QByteArray("hide now\n"), QByteArray("HIDE\n"), QByteArray("dictation hide\n")})
        EXPECT_EQ(answerTo(path, outside), QByteArray()) << outside.constData();
    EXPECT_EQ(done.size(), 3);
    EXPECT_TRUE(recorder.calls.isEmpty()); // the dictation heard none of it
    // Frees the path; the next listener could not take it from one still in use.
    listener.close();

    // An instance that has not given its actions yet takes nothing.
    DictationCommandListener bare(path, commands);
    ASSERT_TRUE(bare.listen());
    // The word is known, so the answer is a sentence the user can act on and not a hang-up.
    EXPECT_EQ(answerTo(path, "hide\n"), "refused Quenmar is starting. Try again in a moment.\n");
}

TEST_F(DictationSocket, ListensOnlyInAFolderOfThisUserAlone)
{
    // With 0755 other users could enter the folder and reach for the socket, so listen() has to
    // fail before it makes one.
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0755), 0);
    DictationCommandListener listener(path, commands);
    EXPECT_FALSE(listener.listen());
    ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0700), 0);
    // The same listener succeeds once the folder is the owner's alone: the mode is looked at on
    // each call, and a failed listen() does not spoil the object.
    EXPECT_TRUE(listener.listen());
}

} // namespace
} // namespace quenmar
