// Global shortcuts and typing through the real xdg-desktop-portal frontend (Debian's 1.16) and the
// tests' own portal backend, each test on a private session bus.
#include "FakeDesktop.h"

#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalDelivery.h"
#include "QuenmarDesktop/Portal/PortalDictationKeys.h"
#include "QuenmarDesktop/Portal/PortalKeyboard.h"
#include "QuenmarDesktop/Portal/PortalRequest.h"
#include "QuenmarDesktop/Portal/PortalShortcuts.h"

#include "QuenmarCore/Support/Errors.h"

#include "TestSupport/PortalDesktop.h"
#include "TestSupport/RunUntilDone.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds or `limit` passes.
bool runUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = 5s)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start(5);
    if (!done())
        loop.exec();
    return done();
}

template<class T>
QString failureOf(QCoro::Task<T> &&task)
{
    try {
        runUntilDone(std::move(task));
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
    return {};
}

class PortalTest : public ::testing::Test
{
protected:
    void startPortal(PortalDesktop::Options options = {})
    {
        if (const auto failure = PortalDesktop::start(options, desktop))
            GTEST_SKIP() << failure->toStdString();
        static int connections = 0;
        name = QStringLiteral("portal-client-%1").arg(++connections);
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromLocal8Bit(desktop->busAddress()), name));
        ASSERT_TRUE(bus->isConnected());
    }
    void TearDown() override
    {
        bus.reset();
        if (!name.isEmpty())
            QDBusConnection::disconnectFromBus(name);
        desktop.reset();
    }

    std::unique_ptr<PortalDesktop> desktop;
    std::unique_ptr<QDBusConnection> bus;
    QString name;
};

const QList<PortalShortcut> wanted{
    {QStringLiteral("dictate"), QStringLiteral("Hold to dictate, tap for hands-free"), QStringLiteral("CTRL+ALT+space")},
    {QStringLiteral("toggle"), QStringLiteral("Start or finish dictation"), QStringLiteral("CTRL+SHIFT+space")},
    {QStringLiteral("cancel"), QStringLiteral("Cancel dictation"), QStringLiteral("CTRL+ALT+Escape")},
};

// The text a run of keysym reports types: each key's press, the Unicode keysyms decoded.
QString typedText(const QList<QByteArray> &reports)
{
    QString text;
    for (const QByteArray &report : reports) {
        const QList<QByteArray> words = report.split(' ');
        if (words.size() != 3 || words[2] != "1")
            continue;
        const uint keysym = words[1].toUInt();
        if (keysym == 0xff0d)
            text += u'\n';
        else if (keysym >= 0x1000000)
            text += QString::fromUcs4(std::array<char32_t, 1>{char32_t(keysym - 0x1000000)}.data(), 1);
        else if (keysym < 0x100)
            text += QChar(keysym);
        else
            text += QStringLiteral("<%1>").arg(keysym, 0, 16);
    }
    return text;
}

} // namespace

TEST_F(PortalTest, ShortcutsAreBoundThroughTheFrontendAndOnlyOursPressAndRelease)
{
    startPortal();
    PortalShortcuts shortcuts(*bus, {5s, 5s});
    ASSERT_TRUE(runUntilDone(shortcuts.available()));
    QStringList heard;
    QObject::connect(&shortcuts, &PortalShortcuts::pressed, [&](const QString &id) { heard << u'+' + id; });
    QObject::connect(&shortcuts, &PortalShortcuts::released, [&](const QString &id) { heard << u'-' + id; });

    const QList<PortalShortcut> given = runUntilDone(shortcuts.bind(wanted));
    ASSERT_TRUE(desktop->expect("shortcuts-session"));
    ASSERT_TRUE(desktop->expect("bind cancel"));
    const auto binds = desktop->reports("bind ");
    ASSERT_EQ(binds.size(), 3);
    EXPECT_EQ(binds[0], QByteArray("bind dictate trigger=CTRL+ALT+space description=Hold to dictate, tap for hands-free"));
    ASSERT_EQ(given.size(), 3);
    EXPECT_EQ(given[1], (PortalShortcut{QStringLiteral("toggle"), QStringLiteral("Start or finish dictation"),
                                        QStringLiteral("CTRL+SHIFT+space")}));

    // The user gives the key another trigger in the desktop's settings: the list says so.
    ASSERT_TRUE(desktop->command("rename dictate F9"));
    const QList<PortalShortcut> listed = runUntilDone(shortcuts.list());
    EXPECT_EQ(listed[0].trigger, QStringLiteral("F9"));

    // Press, a shortcut we never bound, release; then the toggle.
    for (const char *line : {"activate dictate", "activate stranger", "deactivate stranger", "deactivate dictate",
                             "activate toggle", "deactivate toggle"})
        ASSERT_TRUE(desktop->command(line));
    ASSERT_TRUE(runUntil([&] { return heard.size() >= 4; }));
    EXPECT_EQ(heard, (QStringList{QStringLiteral("+dictate"), QStringLiteral("-dictate"), QStringLiteral("+toggle"),
                                  QStringLiteral("-toggle")}));

    // The desktop ends the session: the next bind opens another one.
    bool closed = false;
    QObject::connect(&shortcuts, &PortalShortcuts::closed, [&] { closed = true; });
    ASSERT_TRUE(desktop->command("close-shortcuts"));
    ASSERT_TRUE(runUntil([&] { return closed; }));
    EXPECT_FALSE(shortcuts.sessionOpen());
    EXPECT_TRUE(shortcuts.given().isEmpty());
    runUntilDone(shortcuts.bind(wanted));
    EXPECT_EQ(desktop->reports("shortcuts-session").size(), 1); // the second one is not read yet
    ASSERT_TRUE(desktop->expect("shortcuts-session"));
    heard.clear();
    ASSERT_TRUE(desktop->command("activate dictate"));
    ASSERT_TRUE(runUntil([&] { return !heard.isEmpty(); }));
    EXPECT_EQ(heard, QStringList{QStringLiteral("+dictate")});
}

TEST_F(PortalTest, APortalWithoutGlobalShortcutsSaysSo)
{
    startPortal({.privateBus = true, .globalShortcuts = false, .backendArguments = {}});
    PortalShortcuts shortcuts(*bus, {5s, 5s});
    EXPECT_FALSE(runUntilDone(shortcuts.available()));
    PortalKeyboard keyboard(*bus, {});
    EXPECT_EQ(runUntilDone(keyboard.version()), std::optional<uint>(1)); // 1.16 keeps no permission
}

TEST_F(PortalTest, TheKeyboardIsAskedForOnceAndTypesEveryCharacter)
{
    startPortal();
    int loads = 0;
    PortalKeyboard keyboard(*bus, {[&] { ++loads; return std::optional<QString>(); }, [&](const QString &) { ++loads; }},
                            {5s, 5s});
    const QString first = QStringLiteral("Grüße, naïve café ☃ 😀\nnext line");
    runUntilDone(keyboard.type(first));
    ASSERT_TRUE(keyboard.started());
    runUntilDone(keyboard.type(QStringLiteral("again")));
    runUntilDone(keyboard.paste());
    ASSERT_TRUE(desktop->expect("keysym 65507 0")); // Control_L up ends the paste
    EXPECT_EQ(desktop->reports("start ").size(), 1);
    EXPECT_EQ(desktop->reports("select ").value(0), QByteArray("select types=1 persist=None restore=False"));
    const QList<QByteArray> keys = desktop->reports("keysym ");
    EXPECT_EQ(typedText(keys), first + QStringLiteral("again") + QStringLiteral("<ffe3>v"));
    EXPECT_EQ(loads, 0); // version 1: nothing to keep in the keyring
    // Every key goes up again.
    EXPECT_EQ(keys.size() % 2, 0);
}

TEST_F(PortalTest, ARefusalIsASentenceAndIsNotAskedAgainUntilTheUserChooses)
{
    startPortal({.privateBus = true, .globalShortcuts = true, .backendArguments = {QStringLiteral("--refuse")}});
    PortalKeyboard keyboard(*bus, {}, {5s, 5s});
    const QString refused = failureOf(keyboard.type(QStringLiteral("lost?")));
    EXPECT_TRUE(refused.startsWith(QStringLiteral("The desktop did not allow Quenmar to type"))) << refused.toStdString();
    EXPECT_TRUE(keyboard.refused());
    EXPECT_FALSE(failureOf(keyboard.type(QStringLiteral("again"))).isEmpty());
    ASSERT_TRUE(desktop->command("consent allow"));
    EXPECT_EQ(desktop->reports("start ").size(), 1);

    keyboard.askAgain();
    runUntilDone(keyboard.type(QStringLiteral("ok")));
    ASSERT_TRUE(desktop->expect("keysym 107 0"));
    EXPECT_EQ(desktop->reports("start ").size(), 2);
    EXPECT_EQ(desktop->reports("keysym ").size(), 4);
}

TEST_F(PortalTest, ASessionTheDesktopClosesIsAskedForAgainAtTheNextWords)
{
    startPortal();
    PortalKeyboard keyboard(*bus, {}, {5s, 5s});
    bool closed = false;
    QObject::connect(&keyboard, &PortalKeyboard::closed, [&] { closed = true; });
    runUntilDone(keyboard.type(QStringLiteral("a")));
    ASSERT_TRUE(desktop->command("close-keyboard"));
    ASSERT_TRUE(runUntil([&] { return closed; }));
    EXPECT_FALSE(keyboard.started());
    runUntilDone(keyboard.type(QStringLiteral("b")));
    ASSERT_TRUE(desktop->expect("keysym 98 0"));
    EXPECT_EQ(desktop->reports("keyboard-session").size(), 2);
    EXPECT_EQ(desktop->reports("start ").size(), 2);
}

TEST_F(PortalTest, APortalThatDoesNotAnswerOrAnswersOddlyGetsASentence)
{
    startPortal();
    struct Case
    {
        const char *command;
        const char *sentence;
    };
    for (const Case &c : {Case{"consent silent", "The desktop portal did not answer the request for typing the dictated words in time."},
                          Case{"consent code 7", "The desktop portal answered with a code Quenmar does not know (7)"},
                          Case{"consent code 2", "The desktop could not let Quenmar type"}}) {
        SCOPED_TRACE(c.command);
        PortalKeyboard keyboard(*bus, {}, {2s, 300ms});
        ASSERT_TRUE(desktop->command(c.command));
        const QString failure = failureOf(keyboard.type(QStringLiteral("words")));
        EXPECT_TRUE(failure.startsWith(QString::fromUtf8(c.sentence))) << failure.toStdString();
        EXPECT_FALSE(keyboard.started());
        EXPECT_FALSE(keyboard.refused()); // only the user's no is remembered
    }
    EXPECT_TRUE(desktop->reports("keysym").isEmpty());

    ASSERT_TRUE(desktop->command("silent BindShortcuts"));
    PortalShortcuts shortcuts(*bus, {2s, 300ms});
    const QString failure = failureOf(shortcuts.bind(wanted));
    EXPECT_EQ(failure, QStringLiteral("The desktop portal did not answer the request for the dictation shortcuts in time."));
}

TEST_F(PortalTest, ASessionBusThatGoesAwayFailsTheWordsWithASentence)
{
    startPortal();
    PortalKeyboard keyboard(*bus, {}, {2s, 2s});
    runUntilDone(keyboard.type(QStringLiteral("a")));
    desktop->frontend()->stop();
    desktop->bus()->stop();
    const QString failure = failureOf(keyboard.type(QStringLiteral("b")));
    EXPECT_TRUE(failure.startsWith(QStringLiteral("The desktop stopped Quenmar's typing"))) << failure.toStdString();
}

// The portal going away says nothing of its sessions: a key held then would never come up.
TEST_F(PortalTest, APortalThatGoesAwayEndsTheShortcutsSession)
{
    startPortal();
    PortalShortcuts shortcuts(*bus, {5s, 5s});
    runUntilDone(shortcuts.bind(wanted));
    ASSERT_TRUE(shortcuts.sessionOpen());
    bool closed = false;
    QObject::connect(&shortcuts, &PortalShortcuts::closed, [&] { closed = true; });
    desktop->frontend()->stop();
    ASSERT_TRUE(runUntil([&] { return closed; }));
    EXPECT_FALSE(shortcuts.sessionOpen());
    EXPECT_TRUE(shortcuts.given().isEmpty());
}

TEST_F(PortalTest, TheDictationKeysDriveTheSessionAndSayWhatTheDesktopGave)
{
    startPortal();
    const auto ways = std::make_shared<DesktopWays>();
    QStringList commands;
    const auto record = [&](const char *word) { return [&commands, word] { commands << QString::fromLatin1(word); }; };
    PortalDictationKeys keys(std::make_unique<PortalShortcuts>(*bus, PortalShortcuts::Limits{5s, 5s}), ways,
                             {record("start"), record("stop"), record("toggle"), record("cancel"), record("hide"),
                              record("rewrite")});
    // The keys the settings held at start, then the ones they load: one session, the last keys bound.
    QCoro::Task<> first = keys.bind({DictationModifier::disabled});
    runUntilDone(keys.bind({DictationModifier::fn, RewriteShortcut::controlOptionR}));
    runUntilDone(std::move(first));
    ASSERT_TRUE(desktop->expect("bind dictate"));
    ASSERT_TRUE(desktop->expect("bind rewrite"));
    EXPECT_EQ(desktop->reports("shortcuts-session").size(), 1);
    EXPECT_EQ(desktop->reports("bind dictate").value(0),
              QByteArray("bind dictate trigger=Control_R description=Hold to dictate, tap for hands-free"));
    EXPECT_EQ(ways->state().key, DesktopWaysState::Key::portalShortcut);
    EXPECT_EQ(givenShortcutLines(ways->state()),
              (QStringList{QStringLiteral("Hold to dictate, tap for hands-free: Control_R"),
                           QStringLiteral("Start or finish dictation: CTRL+SHIFT+space"),
                           QStringLiteral("Cancel dictation: no key given yet"),
                           QStringLiteral("Hide Quenmar or bring it back: CTRL+SHIFT+h"),
                           QStringLiteral("Voice rewrite of the selected text: CTRL+ALT+r")}));

    // Two holds; a press the desktop repeats is one press; the toggle, the cancel, hide and voice
    // rewrite once each; a rewrite pressed while the dictation key is down is no rewrite.
    for (const char *line : {"activate dictate", "deactivate dictate", "activate dictate", "activate dictate",
                             "activate rewrite", "deactivate rewrite", "deactivate dictate", "activate toggle",
                             "deactivate toggle", "activate cancel", "activate hide", "deactivate hide",
                             "activate rewrite", "deactivate rewrite"})
        ASSERT_TRUE(desktop->command(line));
    ASSERT_TRUE(runUntil([&] { return commands.size() >= 8; }));
    EXPECT_EQ(commands, (QStringList{QStringLiteral("start"), QStringLiteral("stop"), QStringLiteral("start"),
                                     QStringLiteral("stop"), QStringLiteral("toggle"), QStringLiteral("cancel"),
                                     QStringLiteral("hide"), QStringLiteral("rewrite")}));
    commands.clear();

    // The user changes the key in the desktop's settings; Settings reads it again.
    ASSERT_TRUE(desktop->command("rename dictate F9"));
    runUntilDone(keys.refresh());
    EXPECT_EQ(ways->state().given.value(0).trigger, QStringLiteral("F9"));

    // The session paused with the key down and its release never came: the next press is a press.
    commands.clear();
    ASSERT_TRUE(desktop->command("activate dictate"));
    ASSERT_TRUE(runUntil([&] { return commands.size() == 1; }));
    keys.forgetHeld();
    for (const char *line : {"activate dictate", "deactivate dictate"})
        ASSERT_TRUE(desktop->command(line));
    ASSERT_TRUE(runUntil([&] { return commands.size() == 3; }));
    EXPECT_EQ(commands, (QStringList{QStringLiteral("start"), QStringLiteral("start"), QStringLiteral("stop")}));

    // The desktop ends the session while the key is down: the dictation finishes with what was said.
    commands.clear();
    ASSERT_TRUE(desktop->command("activate dictate"));
    ASSERT_TRUE(runUntil([&] { return commands.size() == 1; }));
    ASSERT_TRUE(desktop->command("close-shortcuts"));
    ASSERT_TRUE(runUntil([&] { return commands.size() == 2; }));
    EXPECT_EQ(commands.value(1), QStringLiteral("stop"));
    EXPECT_EQ(ways->state().key, DesktopWaysState::Key::desktopCommand);
    EXPECT_EQ(ways->state().keyProblem, QStringLiteral("The desktop ended Quenmar's shortcuts."));
}

TEST_F(PortalTest, WithoutGlobalShortcutsTheDesktopsCommandIsOffered)
{
    startPortal({.privateBus = true, .globalShortcuts = false, .backendArguments = {}});
    const auto ways = std::make_shared<DesktopWays>();
    PortalDictationKeys keys(std::make_unique<PortalShortcuts>(*bus, PortalShortcuts::Limits{5s, 5s}), ways,
                             {[] {}, [] {}, [] {}, [] {}, {}, {}});
    runUntilDone(keys.bind({DictationModifier::rightOption}));
    EXPECT_EQ(ways->state().key, DesktopWaysState::Key::desktopCommand);
    EXPECT_EQ(keyWaySentence(ways->state()),
              QStringLiteral("Your desktop gives Quenmar no global shortcut. Its desktop portal has no global shortcuts. "
                             "Bind a key to this command in your desktop's keyboard settings:"));
}

namespace {

// The words of a dictation into another application's field (its accessibility tree and clipboard
// the tests' own) through the real portal's remote desktop.
class PortalDeliveryTest : public PortalTest
{
protected:
    void start(PortalDelivery::Road road, PortalDesktop::Options options = {},
               PortalKeyboard::Limits limits = {10s, 10s},
               std::chrono::milliseconds answerWait = PortalDelivery::defaultAnswerWait)
    {
        startPortal(options);
        if (!bus)
            return;
        field.textField(QStringLiteral("field"), {6, 0});
        field.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
        delivery = std::make_unique<PortalDelivery>(
            std::make_unique<PortalKeyboard>(*bus, PortalKeyboard::TokenStore{}, limits), road, answerWait);
        QObject::connect(delivery.get(), &PortalDelivery::changed, [this] { ++changes; });
        DesktopIntegration::Operations operations = field.operations();
        addPortalDelivery(operations, delivery.get());
        integration = std::make_unique<DesktopIntegration>(std::move(operations));
        integration->setDeliveryStatusHandler([this](const QString &status) { statuses << status; });
        EXPECT_EQ(delivery->availability(), PortalDelivery::Availability::unknown);
        runUntilDone(delivery->probe());
    }
    void TearDown() override
    {
        if (integration)
            settle();
        integration.reset();
        delivery.reset();
        PortalTest::TearDown();
    }

    // One dictation's words: captured, then delivered; the sentence it ends with.
    QString dictate(const QString &words)
    {
        integration->captureTarget(false, false);
        return deliver(integration->paste(words));
    }
    // The paste waits on the field's clock while the desktop answers on the bus; `meanwhile` runs
    // once the paste has waited a moment.
    QString deliver(QCoro::Task<QString> delivering, const std::function<void()> &meanwhile = {})
    {
        return deliverStepping(std::move(delivering), [&](int step) {
            if (step == 40 && meanwhile)
                meanwhile();
        });
    }
    // `step` runs after each 5 ms of the paste's wait, with their count.
    QString deliverStepping(QCoro::Task<QString> delivering, const std::function<void(int)> &step)
    {
        for (int i = 0; i < 2000 && !delivering.isReady(); ++i) {
            runUntil([&] { return delivering.isReady(); }, 5ms);
            field.clock.advance(5ms);
            step(i);
        }
        return runUntilDone(std::move(delivering));
    }
    void settle()
    {
        auto settling = integration->settlePasteRestore();
        for (int i = 0; i < 2000 && !settling.isReady(); ++i) {
            runUntil([&] { return settling.isReady(); }, 5ms);
            field.clock.advance(10ms);
        }
        runUntilDone(std::move(settling));
    }

    FakeDesktop field;
    std::unique_ptr<PortalDelivery> delivery;
    // The backend's report, while the program's event loop runs.
    bool heard(const QByteArray &prefix)
    {
        bool found = false;
        return runUntil([&] { return found = found || desktop->expect(prefix, 20ms).has_value(); }, 10s);
    }

    std::unique_ptr<DesktopIntegration> integration;
    int changes = 0;
    QStringList statuses;
};

} // namespace

TEST_F(PortalDeliveryTest, WhereTheClipboardCannotBeSetTheWordsAreTypedAfterOneConsentAndTheClipboardIsLeftAlone)
{
    start(PortalDelivery::Road::typing);
    ASSERT_EQ(delivery->availability(), PortalDelivery::Availability::available);
    const QString first = QStringLiteral("Grüße aus Köln ☃");
    EXPECT_EQ(dictate(first), DesktopIntegration::typedSentence);
    EXPECT_TRUE(integration->pasteWasDispatched());
    EXPECT_EQ(dictate(QStringLiteral("two")), DesktopIntegration::typedSentence);
    ASSERT_TRUE(desktop->expect("keysym 111 0")); // the last key of "two" goes up
    EXPECT_EQ(typedText(desktop->reports("keysym ")), first + QStringLiteral("two"));
    EXPECT_EQ(desktop->reports("start ").size(), 1);
    EXPECT_EQ(field.pasteboard->text(), QStringLiteral("user's own"));
    EXPECT_TRUE(field.pasteboard->markedTexts.isEmpty());
    // Lines are never typed into a field that may run them.
    EXPECT_TRUE(dictate(QStringLiteral("rm -rf x\nreboot")).startsWith(QStringLiteral("Review multiline text")));
}

TEST_F(PortalDeliveryTest, WhereTheClipboardCanBeSetTheDesktopPressesThePasteAndTheClipboardComesBack)
{
    start(PortalDelivery::Road::paste);
    EXPECT_EQ(dictate(QStringLiteral("dictated")),
              QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History."));
    EXPECT_EQ(field.pasteboard->markedTexts, QStringList{QStringLiteral("dictated")});
    // The keys follow the paste's dispatch one by one, each answered before the next.
    ASSERT_TRUE(runUntil([&] { return !delivery->sending(); }, 30s));
    ASSERT_TRUE(desktop->expect("keysym 65507 0")); // Control_L up ends the paste
    EXPECT_EQ(typedText(desktop->reports("keysym ")), QStringLiteral("<ffe3>v"));
    settle();
    EXPECT_EQ(field.pasteboard->text(), QStringLiteral("user's own"));
    EXPECT_EQ(desktop->reports("start ").size(), 1);
}

TEST_F(PortalDeliveryTest, ARefusalIsSaidOnceTheWordsAreCopiedAndTheDesktopIsAskedAgainOnlyWhenTheUserChooses)
{
    start(PortalDelivery::Road::typing, {.privateBus = true, .globalShortcuts = true, .backendArguments = {QStringLiteral("--refuse")}});
    const QString refused = dictate(QStringLiteral("kept words"));
    EXPECT_TRUE(refused.startsWith(QStringLiteral("The desktop did not allow Quenmar to type into other applications; "
                                                  "to be asked again, choose Ask again in Settings → Shortcuts.")))
        << refused.toStdString();
    EXPECT_TRUE(refused.endsWith(QStringLiteral("Your words are on the clipboard and in History."))) << refused.toStdString();
    EXPECT_EQ(field.pasteboard->text(), QStringLiteral("kept words"));
    EXPECT_EQ(delivery->availability(), PortalDelivery::Availability::refused);
    EXPECT_GE(changes, 2); // found, then refused
    ASSERT_TRUE(desktop->expect("start consent=refuse"));

    // The next dictation asks nothing and says why in its capture.
    const QString next = dictate(QStringLiteral("more"));
    EXPECT_TRUE(next.contains(QStringLiteral("you did not allow Quenmar to type into other applications"))) << next.toStdString();
    ASSERT_TRUE(desktop->command("consent allow")); // every report before it is read
    EXPECT_EQ(desktop->reports("start ").size(), 1);
    EXPECT_TRUE(desktop->reports("keysym").isEmpty());

    delivery->askAgain();
    EXPECT_EQ(delivery->availability(), PortalDelivery::Availability::available);
    EXPECT_EQ(dictate(QStringLiteral("ok")), DesktopIntegration::typedSentence);
    ASSERT_TRUE(desktop->expect("keysym 107 0"));
    EXPECT_EQ(desktop->reports("start ").size(), 2);
}

TEST_F(PortalDeliveryTest, ATerminalTheAccessibilityBusNamesGetsNothingTypedAndTheDesktopIsNotAsked)
{
    start(PortalDelivery::Road::typing);
    for (const char *terminal : {"gnome-terminal-server", "org.kde.konsole"}) {
        SCOPED_TRACE(terminal);
        field.front = RunningApplication{100, QString::fromLatin1(terminal), QStringLiteral("Terminal")};
        const QString said = dictate(QStringLiteral("rm -rf ~"));
        EXPECT_TRUE(said.contains(QStringLiteral("requires deliberate copy and paste"))) << said.toStdString();
        EXPECT_FALSE(integration->pasteWasDispatched());
    }
    ASSERT_TRUE(desktop->command("consent allow")); // every report before it is read
    EXPECT_TRUE(desktop->reports("keyboard-session").isEmpty());
    EXPECT_TRUE(desktop->reports("keysym").isEmpty());
}

TEST_F(PortalDeliveryTest, ASessionTheDesktopEndsMidDictationLosesNoWord)
{
    start(PortalDelivery::Road::typing, {}, {10s, 3s});
    EXPECT_EQ(dictate(QStringLiteral("a")), DesktopIntegration::typedSentence);
    ASSERT_TRUE(desktop->command("close-keyboard"));
    ASSERT_TRUE(runUntil([&] { return !delivery->keyboard().started(); }));
    // The next words ask for a session again; a desktop that then stops answering fails them with
    // a sentence and leaves them on the clipboard.
    ASSERT_TRUE(desktop->command("consent silent"));
    const QString failed = dictate(QStringLiteral("b"));
    EXPECT_TRUE(failed.endsWith(QStringLiteral("Your words are on the clipboard and in History."))) << failed.toStdString();
    EXPECT_EQ(field.pasteboard->text(), QStringLiteral("b"));
    ASSERT_TRUE(desktop->expect("start consent=silent"));
    EXPECT_EQ(desktop->reports("keyboard-session").size(), 2);
}

// The desktop is asked at the press, while the user speaks; words ready before its answer wait for
// it and say so, and are typed once it allows. The next dictation asks nothing.
TEST_F(PortalDeliveryTest, TheQuestionIsAskedAtThePressAndTheWordsWaitForItsAnswer)
{
    start(PortalDelivery::Road::typing);
    ASSERT_TRUE(desktop->command("consent hold"));
    integration->captureTarget(false, false);
    ASSERT_TRUE(heard("start consent=hold"));
    EXPECT_TRUE(delivery->asking());
    integration->captureTarget(false, false); // a second press while the question is open
    const QString said = deliver(integration->paste(QStringLiteral("held words")), [&] {
        EXPECT_EQ(statuses, QStringList{DesktopIntegration::waitingForDesktopSentence});
        EXPECT_TRUE(desktop->reports("keysym").isEmpty());
        ASSERT_TRUE(desktop->command("release allow"));
    });
    EXPECT_EQ(said, DesktopIntegration::typedSentence);
    EXPECT_EQ(dictate(QStringLiteral(" more.")), DesktopIntegration::typedSentence);
    ASSERT_TRUE(desktop->expect("keysym 46 0")); // the last key goes up
    EXPECT_EQ(typedText(desktop->reports("keysym ")), QStringLiteral("held words more."));
    EXPECT_EQ(desktop->reports("start ").size(), 1);
    EXPECT_EQ(desktop->reports("keyboard-session").size(), 1);
}

// However the question ends for a dictation waiting on it, nothing is typed and the words are
// copied (kept in History when the user cancelled); an answer that comes after the dictation gave
// up or was cancelled types nothing of it.
TEST_F(PortalDeliveryTest, AQuestionRefusedUnansweredOrLostTypesNothingAndKeepsTheWords)
{
    struct Case
    {
        const char *name;
        const char *meanwhile; // the backend's command while the words wait; none: the portal goes away
        const char *sentence;
    };
    const Case cases[] = {
        {"refused", "release refuse", "The desktop did not allow Quenmar to type into other applications"},
        {"unanswered", nullptr, "Your desktop did not allow typing within 2 seconds, so nothing was typed."},
        {"portal gone", "", "The desktop portal went away before Quenmar could type into other applications."},
        {"cancelled", "cancel", "Cancelled. Nothing was typed; your words are in History."},
        {"the screen locked", "pause", "Cancelled. Nothing was typed; your words are in History."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(PortalDelivery::Road::typing, {}, {10s, 20s}, 2s);
        ASSERT_TRUE(desktop->command("consent hold"));
        integration->captureTarget(false, false);
        ASSERT_TRUE(heard("start consent=hold"));
        const bool cancelled = c.meanwhile && (std::string_view(c.meanwhile) == "cancel" || std::string_view(c.meanwhile) == "pause");
        const QString said = deliver(integration->paste(QStringLiteral("kept words")), [&] {
            if (c.meanwhile && std::string_view(c.meanwhile) == "cancel") {
                EXPECT_TRUE(integration->stopWaitingForDesktop());
            } else if (c.meanwhile && std::string_view(c.meanwhile) == "pause") {
                integration->interruptDelivery();
            } else if (c.meanwhile && *c.meanwhile) {
                ASSERT_TRUE(desktop->command(c.meanwhile));
            } else if (c.meanwhile) {
                desktop->frontend()->stop();
            }
        });
        EXPECT_TRUE(said.startsWith(QString::fromUtf8(c.sentence))) << said.toStdString();
        if (!cancelled) {
            EXPECT_TRUE(said.endsWith(QStringLiteral("Your words are on the clipboard and in History."))) << said.toStdString();
            EXPECT_EQ(field.pasteboard->text(), QStringLiteral("kept words"));
        }
        EXPECT_FALSE(integration->stopWaitingForDesktop()); // nothing waits any more
        if (!c.meanwhile || cancelled) {
            // The user allows it after the dictation gave up: nothing of those words is typed, and
            // the next dictation is.
            ASSERT_TRUE(desktop->command("release allow"));
            ASSERT_TRUE(runUntil([&] { return delivery->keyboard().started(); }));
            EXPECT_EQ(dictate(QStringLiteral("next")), DesktopIntegration::typedSentence);
            ASSERT_TRUE(desktop->expect("keysym 116 0"));
            EXPECT_EQ(typedText(desktop->reports("keysym ")), QStringLiteral("next"));
        } else if (*c.meanwhile) {
            ASSERT_TRUE(desktop->command("consent allow")); // every report before it is read
            EXPECT_TRUE(desktop->reports("keysym").isEmpty());
        }
        TearDown();
    }
}

// The session pauses while the words are being typed: the typing stops between two keys, no key is
// left down, nothing more goes in, and the next dictation's words are typed.
TEST_F(PortalDeliveryTest, APauseStopsTheTypingBetweenTwoKeysAndNothingMoreGoesIn)
{
    start(PortalDelivery::Road::typing);
    ASSERT_EQ(dictate(QStringLiteral("a")), DesktopIntegration::typedSentence); // the desktop allowed it
    ASSERT_TRUE(desktop->expect("keysym 97 0"));
    QString words;
    for (int i = 0; i < 150; ++i)
        words += QStringLiteral("word ");
    words += QStringLiteral("end");
    integration->captureTarget(false, false);
    bool paused = false;
    const QString said = deliverStepping(integration->paste(words), [&](int) {
        if (paused || !integration->pasteWasDispatched())
            return;
        ASSERT_TRUE(heard("keysym 119 1")); // the first "w" went down
        integration->interruptDelivery();
        paused = true;
    });
    EXPECT_TRUE(paused);
    EXPECT_EQ(said, QStringLiteral("Cancelled. Typing stopped; your words are in History."));
    EXPECT_EQ(field.pasteboard->text(), QStringLiteral("user's own")) << "nothing is copied either";
    ASSERT_TRUE(desktop->command("consent allow")); // every report before it is read
    const QList<QByteArray> keys = desktop->reports("keysym ");
    const QString typed = typedText(keys);
    EXPECT_TRUE(typed.startsWith(QStringLiteral("aw"))) << typed.toStdString();
    EXPECT_LT(typed.size(), 1 + words.size()) << "the typing went on after the pause";
    EXPECT_TRUE(keys.last().endsWith(" 0")) << "a key was left down: " << keys.last().constData();

    EXPECT_EQ(dictate(QStringLiteral("next")), DesktopIntegration::typedSentence);
    ASSERT_TRUE(desktop->expect("keysym 116 0"));
    EXPECT_EQ(typedText(desktop->reports("keysym ")), typed + QStringLiteral("next"));
}

// The desktop's dialog takes the keyboard while the user speaks: that is no change of field, and
// the words go in only once the field's own window has the keyboard again, never into the dialog
// or into what has it when the field's window is gone.
TEST_F(PortalDeliveryTest, TheWordsWaitForTheFieldToHaveTheKeyboardAgainAfterTheDialog)
{
    const RunningApplication editor = *field.front;
    const RunningApplication dialog{300, QStringLiteral("xdg-desktop-portal-gnome"), QStringLiteral("Remote desktop")};
    for (const bool comesBack : {true, false}) {
        SCOPED_TRACE(comesBack ? "the field gets the keyboard back" : "the field's window closed");
        start(PortalDelivery::Road::typing);
        field.front = editor;
        ASSERT_TRUE(desktop->command("consent hold"));
        integration->captureTarget(false, false);
        ASSERT_TRUE(heard("start consent=hold"));
        field.front = dialog;
        field.notify(DestinationObservation::Change::contentOrFocus);
        bool typedEarly = false;
        const QString said = deliverStepping(integration->paste(QStringLiteral("spoken")), [&](int step) {
            if (step == 40) {
                ASSERT_TRUE(desktop->command("release allow"));
            }
            if (step == 40 + 100) { // half a second after the answer: mutter still gives the keyboard back
                typedEarly = integration->pasteWasDispatched();
                if (comesBack)
                    field.front = editor;
                else
                    field.front = RunningApplication{400, QStringLiteral("org.example.other"), QStringLiteral("Other")};
            }
        });
        EXPECT_FALSE(typedEarly);
        if (comesBack) {
            EXPECT_EQ(said, DesktopIntegration::typedSentence);
            ASSERT_TRUE(desktop->expect("keysym 110 0")); // the last key goes up
            EXPECT_EQ(typedText(desktop->reports("keysym ")), QStringLiteral("spoken"));
        } else {
            EXPECT_EQ(said, QStringLiteral("Text ready. The field you dictated into did not get the keyboard back, so "
                                           "nothing was typed. Your words are on the clipboard and in History."));
            EXPECT_EQ(field.pasteboard->text(), QStringLiteral("spoken"));
            ASSERT_TRUE(desktop->command("consent allow")); // every report before it is read
            EXPECT_TRUE(desktop->reports("keysym").isEmpty());
        }
        TearDown();
    }
}

// The quit while the desktop's question is open: the question's request and session are closed,
// and its answer coming after resumes nothing of what is gone (run under the sanitizers).
TEST_F(PortalDeliveryTest, AQuitWhileTheQuestionIsOpenEndsCleanly)
{
    start(PortalDelivery::Road::typing);
    ASSERT_TRUE(desktop->command("consent hold"));
    integration->captureTarget(false, false);
    ASSERT_TRUE(heard("start consent=hold"));
    QCoro::Task<QString> delivering = integration->paste(QStringLiteral("words"));
    QCoro::Task<> asking = delivery->keyboard().start();
    runUntil([] { return false; }, 50ms);
    integration.reset();
    delivery.reset();
    ASSERT_TRUE(heard("closed-by-client"));
    desktop->command("release allow");
    runUntil([&] { return delivering.isReady() && asking.isReady(); }, 5s);
    ASSERT_TRUE(delivering.isReady());
    EXPECT_EQ(failureOf(std::move(asking)), QStringLiteral("Quenmar is quitting."));
    EXPECT_TRUE(desktop->reports("keysym").isEmpty());
}

// Where the portal keeps the user's consent (version 2) its token is kept and goes with the next
// start: a damaged keyring item is not sent, a token the portal no longer takes is replaced by the
// one it gives after asking again, and one it gives that could not go back to it is not kept.
TEST_F(PortalTest, TheRestoreTokenGoesWithTheNextStartAndABadOneIsNotKept)
{
    PortalDesktop::Options options;
    options.persistentFrontend = true;
    startPortal(options);
    std::optional<QString> kept;
    const PortalKeyboard::TokenStore tokens{[&] { return kept; },
                                            [&](const QString &token) {
                                                kept = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
                                            }};
    struct Case
    {
        const char *name;
        std::optional<QString> stored;
        const char *given;
        const char *sent;
        std::optional<QString> after;
    };
    const Case cases[] = {
        {"first consent", std::nullopt, "tok-1", "none", QStringLiteral("tok-1")},
        {"restored", QStringLiteral("tok-1"), "tok-1", "tok-1", QStringLiteral("tok-1")},
        {"damaged in the keyring", QStringLiteral("../bad"), "tok-2", "none", QStringLiteral("tok-2")},
        {"refused by the portal", QStringLiteral("tok-old"), "tok-3", "tok-old", QStringLiteral("tok-3")},
        {"none given", QStringLiteral("tok-3"), "none", "tok-3", std::nullopt},
        {"malformed given", QStringLiteral("tok-3"), "bad/token", "tok-3", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kept = c.stored;
        ASSERT_TRUE(desktop->command(QByteArray("give ") + c.given));
        PortalKeyboard keyboard(*bus, tokens, {2s, 2s});
        runUntilDone(keyboard.start());
        EXPECT_TRUE(keyboard.started());
        EXPECT_EQ(desktop->expect("select"), QByteArray("select restore=") + c.sent);
        EXPECT_EQ(kept, c.after);
    }
}

TEST(PortalWords, KeysymsRestoreTokensAndDeviceOptions)
{
    EXPECT_EQ(keysymsForText(QStringLiteral("a Z\t\n\r")), (QList<quint32>{'a', ' ', 'Z', 0xff09, 0xff0d}));
    EXPECT_EQ(keysymsForText(QStringLiteral("é€😀")), (QList<quint32>{0xe9, 0x10020ac, 0x101f600}));
    EXPECT_EQ(keysymsForText(QString(QChar(0x7f)) + QChar(0x85)), QList<quint32>{});

    for (const char *good : {"6f1c3b6e-2d5a-4b8e-9a0f-3c2d1e0f9a8b", "abc_DEF-123"})
        EXPECT_TRUE(usableRestoreToken(QString::fromLatin1(good))) << good;
    for (const char *bad : {"", "../../etc", "token with spaces", "ünicode", "a\nb"})
        EXPECT_FALSE(usableRestoreToken(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(usableRestoreToken(QString(129, u'a')));

    const QString token = QStringLiteral("6f1c3b6e-2d5a-4b8e-9a0f-3c2d1e0f9a8b");
    const QVariantMap v1 = keyboardDeviceOptions(1, QStringLiteral("h"), token);
    EXPECT_EQ(v1.keys(), (QStringList{QStringLiteral("handle_token"), QStringLiteral("types")}));
    const QVariantMap v2 = keyboardDeviceOptions(2, QStringLiteral("h"), token);
    EXPECT_EQ(v2.value(QStringLiteral("persist_mode")).toUInt(), 2u);
    EXPECT_EQ(v2.value(QStringLiteral("restore_token")).toString(), token);
    EXPECT_EQ(v2.value(QStringLiteral("types")).toUInt(), 1u);
    EXPECT_FALSE(keyboardDeviceOptions(2, QStringLiteral("h"), QStringLiteral("not a token")).contains(QStringLiteral("restore_token")));
}
