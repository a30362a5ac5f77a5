/*
 * Drives GlobalHotkeys and HeldShortcutKeys with made-up events and times. The fixture replaces
 * the system operations with lambdas that keep the handlers GlobalHotkeys passes in, so a test can
 * call them as the system would. The callbacks on the other side append words to one log, whose
 * order is what most gesture tests compare. Registration has to come first, because it supplies
 * the monitor that the key helpers call. HeldShortcutKeys is tested apart, with server times given
 * directly to its press and release calls.
 */
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Linux/HeldShortcutKeys.h"

#include <gtest/gtest.h>

using namespace quenmar;
namespace K = ModifierKeys;

namespace {

struct Hotkeys : ::testing::Test
{
    bool trusted = true;
    bool secure = false;
    bool x11 = true;
    bool otherKeys = false;
    std::optional<qint32> front = 100;
    // The id whose registration fails. The ids in use start above 0, so the default refuses none.
    int refusedId = 0;
    // Gives each handler, hotkey and monitor its own reference, never 0.
    quint64 next = 1;
    std::function<void(quint32)> trigger;
    std::function<void(ModifierTapInterruption)> interrupt;
    int observers = 0;
    int stoppedObservers = 0;
    // Holds the handler of the latest global monitor only. The local monitor's handler is dropped,
    // so events sent by the helpers arrive once.
    std::function<void(const ModifierTapEvent &)> monitor;
    QStringList log;
    std::unique_ptr<GlobalHotkeys> hotkeys;

    void SetUp() override
    {
        GlobalHotkeys::Operations o;
        o.installHandler = [this](std::function<void(quint32)> t, GlobalHotkeys::Reference &r) {
            trigger = std::move(t);
            r = next++;
            return 0;
        };
        o.registerHotkey = [this](quint32 id, quint32, GlobalHotkeys::Reference &r) {
            if (int(id) == refusedId)
                return -1;
            r = next++;
            return 0;
        };
        o.registerRewriteHotkey = [this](quint32 modifiers, GlobalHotkeys::Reference &r) {
            // The modifiers are logged so that a test can check what was asked for. The onRewrite
            // callback logs the bare word, which keeps a registration apart from a use of the
            // shortcut.
            log.append(QStringLiteral("rewrite %1").arg(modifiers));
            r = next++;
            return 0;
        };
        o.unregisterHotkey = [](GlobalHotkeys::Reference) {};
        o.removeHandler = [](GlobalHotkeys::Reference) {};
        o.addGlobalMonitor = [this](quint64, std::function<void(const ModifierTapEvent &)> h) {
            monitor = std::move(h);
            return std::optional<GlobalHotkeys::Reference>(next++);
        };
        o.addLocalMonitor = [this](quint64, std::function<void(const ModifierTapEvent &)>) {
            return std::optional<GlobalHotkeys::Reference>(next++);
        };
        o.removeMonitor = [](GlobalHotkeys::Reference) {};
        o.trusted = [this] { return trusted; };
        o.secureInput = [this] { return secure; };
        o.mouseButtonsDown = [] { return false; };
        o.otherKeysDown = [this] { return otherKeys; };
        o.application = [this] { return front; };
        o.observeInterruptions = [this](std::function<void(ModifierTapInterruption)> h) {
            interrupt = std::move(h);
            ++observers;
            return std::function<void()>([this] { ++stoppedObservers; });
        };
        o.x11Session = [this] { return x11; };
        hotkeys = std::make_unique<GlobalHotkeys>(o);
        hotkeys->onModifierPressed = [this] { log.append(QStringLiteral("pressed")); };
        hotkeys->onModifierReleased = [this](bool tap) { log.append(tap ? QStringLiteral("tap") : QStringLiteral("hold")); };
        hotkeys->onModifierCancelled = [this] { log.append(QStringLiteral("cancelled")); };
        hotkeys->onEscape = [this] { log.append(QStringLiteral("escape")); };
        hotkeys->onRewrite = [this] { log.append(QStringLiteral("rewrite")); };
    }

    bool registerAll()
    {
        return hotkeys->registerHotkeys([this] { log.append(QStringLiteral("toggle")); },
                                        [this] { log.append(QStringLiteral("hide")); });
    }

    // A modifier key reports flag changes instead of key presses, so down and up differ only in
    // whether its flag is set. The extra flags stand for other modifiers held at the same time.
    void fn(bool down, double t, quint64 extra = 0)
    {
        monitor({ModifierTapEvent::Kind::flagsChanged, K::function, (down ? K::functionFlag : 0) | extra, t});
    }
    void rightAlt(bool down, double t, quint64 extra = 0)
    {
        // The right key sets the general option flag and its own side bit together. Adding the
        // left bit through extra describes both keys held.
        monitor({ModifierTapEvent::Kind::flagsChanged, K::rightOption, (down ? K::option | K::rightOptionBit : 0) | extra, t});
    }
    void key(quint16 code, double t) { monitor({ModifierTapEvent::Kind::keyDown, code, 0, t}); }
};

} // namespace

TEST_F(Hotkeys, HoldAndTapOfTheDictationKey)
{
    // The first press lasts 0.5 s and counts as a hold, the second 0.2 s and counts as a tap, so
    // the limit lies between the two.
    ASSERT_TRUE(registerAll());
    fn(true, 1.0);
    fn(false, 1.5);
    fn(true, 2.0);
    fn(false, 2.2);
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("hold"), QStringLiteral("pressed"), QStringLiteral("tap")}));
}

TEST_F(Hotkeys, OtherInputCancelsAPressUntilTheKeyIsReleased)
{
    ASSERT_TRUE(registerAll());
    fn(true, 1.0);
    key(0, 1.1); // a letter
    // The press was already cancelled by the letter, so this release reports nothing. It is still
    // needed: only after it can the press at 2.0 start a new gesture.
    fn(false, 1.2);
    fn(true, 2.0);
    fn(false, 2.1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled"), QStringLiteral("pressed"), QStringLiteral("tap")}));

    log.clear();
    fn(true, 3.0, K::shift); // Shift held: never pressed
    fn(false, 3.1);
    EXPECT_TRUE(log.isEmpty());

    fn(true, 4.0);
    front = 200; // another application came to the front before the release
    fn(false, 4.1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled")}));

    log.clear();
    front = 100;
    fn(true, 5.0);
    // The release is stamped 0.1 s before its press, so no duration can be derived and the press
    // is cancelled instead of being taken for a tap.
    fn(false, 4.9); // out of order
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled")}));
}

TEST_F(Hotkeys, RightAltWithLeftAltIsNoGesture)
{
    ASSERT_TRUE(registerAll());
    // The change applies to the registration already made; no second registerAll is needed.
    hotkeys->setModifierShortcut(DictationModifier::rightOption);
    rightAlt(true, 1.0);
    // The right key is still down here; the left bit alone cancels the gesture, and the release
    // after it adds nothing to the log.
    rightAlt(true, 1.1, K::leftOptionBit);
    rightAlt(false, 1.2);
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled")}));
    log.clear();
    fn(true, 2.0); // the other key means nothing now
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Hotkeys, HotKeysDuringAPressAndSyntheticMediaKeys)
{
    ASSERT_TRUE(registerAll());
    fn(true, 1.0);
    trigger(3); // rewrite ignored during a press
    // The toggle hotkey ends the press before its own action runs, so the log must show the
    // cancellation ahead of the toggle.
    trigger(1);
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled"), QStringLiteral("toggle")}));

    log.clear();
    // Ends the cancelled press. Without this release the key would still count as held and the
    // press at 4.0 would not start a gesture.
    fn(false, 1.1);
    hotkeys->expectSyntheticMediaKey(5.0);
    fn(true, 4.0);
    // Two media key events, but one cancellation: 5.0 is the time announced through
    // expectSyntheticMediaKey, while 5.1 was not announced.
    monitor({ModifierTapEvent::Kind::systemDefined, 0, 0, 5.0});
    monitor({ModifierTapEvent::Kind::systemDefined, 0, 0, 5.1});
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled")}));
    // Escape is reported although the press is already cancelled and its key has not been
    // released.
    key(K::escape, 6.0);
    EXPECT_EQ(log.last(), QStringLiteral("escape"));
}

TEST_F(Hotkeys, LockingTheScreenDuringAPress)
{
    QList<ShortcutReadiness> reasons;
    QList<bool> sessions;
    // These handlers are set before registering, so that nothing reported during registration is
    // missed.
    hotkeys->onReadinessReason = [&](ShortcutReadiness r) { reasons.append(r); };
    hotkeys->onSessionAvailability = [&](bool available) { sessions.append(available); };
    QList<ShortcutReadinessRecord> records;
    hotkeys->diagnostics = [&](const ShortcutReadinessRecord &r) { records.append(r); };
    ASSERT_TRUE(registerAll());
    fn(true, 1.0);
    interrupt({ModifierTapInterruption::Kind::screenLocked, true});
    EXPECT_EQ(log, (QStringList{QStringLiteral("pressed"), QStringLiteral("cancelled")}));
    EXPECT_EQ(sessions, QList<bool>{false});
    EXPECT_EQ(reasons.last(), ShortcutReadiness::screenLocked);
    EXPECT_TRUE(records.last().screenLocked);
    // The toggle and hide hotkeys stay registered while the screen is locked; only their use is
    // paused.
    EXPECT_EQ(records.last().carbonRegistrations, 2);
    EXPECT_EQ(rawValue(records.last().reason), QStringLiteral("screenLocked"));
}

TEST_F(Hotkeys, ReadinessReasons)
{
    refusedId = 2;
    EXPECT_FALSE(registerAll());
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::registrationFailed);
    // Id 1 had been accepted before id 2 was refused. The count of 0 shows that a partial
    // registration is undone, so the next attempt starts from nothing.
    EXPECT_EQ(hotkeys->registrationCount(), 0);
    refusedId = 0;
    ASSERT_TRUE(registerAll());
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::ready);
    hotkeys->setModifierShortcut(DictationModifier::disabled);
    // Switching the modifier key off is a choice and not a failure, so readiness stays and only
    // modifierShortcutAvailable changes.
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::ready);
    EXPECT_FALSE(hotkeys->modifierShortcutAvailable());
    secure = true;
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::secureInput);
    // Secure input is still on here, so this also fixes the order: missing accessibility is
    // reported ahead of secure input.
    trusted = false;
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::accessibilityMissing);
}

// A second registration replaces the keys and the monitors; the session stays observed once,
// through registrations and their removal, until the end.
TEST_F(Hotkeys, SecondRegistrationReplacesTheFirst)
{
    ASSERT_TRUE(registerAll());
    // The second registration overwrites monitor, so the first handler is kept to send an event
    // the way a late delivery would. It carries a valid press, which must be ignored.
    auto oldMonitor = monitor;
    ASSERT_TRUE(registerAll());
    oldMonitor({ModifierTapEvent::Kind::flagsChanged, K::function, K::functionFlag, 1.0});
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::ready);
    hotkeys->setRewriteShortcut(RewriteShortcut::controlOptionR);
    EXPECT_EQ(log.last(), QStringLiteral("rewrite 6144"));

    hotkeys->unregister();
    // Interruptions are still heard after unregister, because the session observer belongs to the
    // object and not to a registration. It is stopped once, when the object is destroyed.
    interrupt({ModifierTapInterruption::Kind::session, false});
    EXPECT_EQ(hotkeys->sessionPause(), SessionPause::sessionInactive);
    EXPECT_EQ(observers, 1);
    hotkeys.reset();
    EXPECT_EQ(stoppedObservers, 1);
}

// Where no key can be ours (Wayland: nothing registers, nothing is trusted) the session is heard
// all the same: each interruption pauses it, says so in the readiness, and its end gives the
// earlier readiness back.
TEST_F(Hotkeys, WithoutX11TheSessionIsStillHeard)
{
    x11 = false;
    trusted = false;
    QList<bool> sessions;
    QList<ShortcutReadiness> reasons;
    hotkeys->onSessionAvailability = [&](bool available) { sessions.append(available); };
    hotkeys->onReadinessReason = [&](ShortcutReadiness r) { reasons.append(r); };
    EXPECT_FALSE(registerAll());
    // Calling an empty std::function throws, so the test stops here if registration did not
    // install the observer.
    ASSERT_TRUE(interrupt);
    EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::accessibilityMissing);
    using Kind = ModifierTapInterruption::Kind;
    const QList<std::pair<Kind, SessionPause>> cases{
        {Kind::screenLocked, SessionPause::screenLocked},
        {Kind::session, SessionPause::sessionInactive},
        {Kind::system, SessionPause::systemAsleep},
    };
    for (const auto &[kind, pause] : cases) {
        SCOPED_TRACE(int(pause));
        sessions.clear();
        reasons.clear();
        // The flag has opposite senses: true means locked for the screen, but active for the
        // session and awake for the system. The comparison therefore starts each pause, and its
        // negation below ends it.
        interrupt({kind, kind == Kind::screenLocked});
        EXPECT_EQ(hotkeys->sessionPause(), pause);
        // Readiness has one value for the three pauses; sessionPause tells them apart.
        EXPECT_EQ(hotkeys->readiness(), ShortcutReadiness::screenLocked);
        interrupt({kind, kind != Kind::screenLocked});
        EXPECT_EQ(hotkeys->sessionPause(), SessionPause::none);
        EXPECT_EQ(sessions, (QList<bool>{false, true}));
        EXPECT_EQ(reasons, (QList<ShortcutReadiness>{ShortcutReadiness::screenLocked, ShortcutReadiness::accessibilityMissing}));
    }
    EXPECT_FALSE(registerAll());
    EXPECT_EQ(observers, 1);
    EXPECT_EQ(hotkeys->registrationCount(), 0);
}

TEST_F(Hotkeys, WithoutX11NothingRegistersAndTheSentenceSaysWhy)
{
    // Trust stays granted here, so the missing X11 session alone makes registration fail.
    x11 = false;
    EXPECT_FALSE(registerAll());
    EXPECT_EQ(hotkeys->unavailableSentence(), QStringLiteral("Global shortcuts and insertion into other apps need an X11 session."));
}

TEST_F(Hotkeys, WithoutPressedCallbackATapToggles)
{
    // The release callback is still set, yet the tap goes to the toggle action and "tap" is not
    // logged.
    hotkeys->onModifierPressed = {};
    ASSERT_TRUE(registerAll());
    fn(true, 1.0);
    fn(false, 1.1);
    EXPECT_EQ(log, QStringList{QStringLiteral("toggle")});
}

// A shortcut's key as the X server sends it while held: only the press that starts a hold counts,
// whether repeats come as presses alone or as a release and a press at one server time.
TEST(HeldShortcutKeys, AHoldCountsOncePerPress)
{
    struct Step
    {
        bool down;
        quint32 time;
        bool counts = false; // for presses
    };
    struct Case
    {
        const char *name;
        bool detectable;
        QList<Step> steps;
    };
    // Times are X server milliseconds. The repeat at 1660 comes 660 after the press at 1000, while
    // 5000 comes 3340 after 1660; the two gaps lie on either side of the 1500 given to the
    // constructor. In the last case the clock wraps from 0xFFFFFFF0 to 0x20, a step of 48 in
    // unsigned arithmetic, so it is still a repeat. A signed or plain comparison would put it
    // before the press.
    const QList<Case> cases{
        {"detectable repeats, then a new press",
         true,
         {{true, 1000, true}, {true, 1660}, {true, 1700}, {true, 1740}, {false, 1760}, {true, 1800, true}}},
        {"repeats as release and press at one time",
         false,
         {{true, 1000, true}, {false, 1660}, {true, 1660}, {false, 1700}, {true, 1700}, {false, 1720}, {true, 1900, true}}},
        {"a release and a press at one time are two presses where repeats are detectable",
         true,
         {{true, 1000, true}, {false, 1100}, {true, 1100, true}}},
        {"a release never heard: a press long after the last repeat is a new one",
         true,
         {{true, 1000, true}, {true, 1660}, {true, 5000, true}, {true, 5040}}},
        {"the server's clock wraps during a hold",
         true,
         {{true, 0xFFFFFFF0u, true}, {true, 0x00000020u}, {false, 0x00000030u}, {true, 0x00000100u, true}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeldShortcutKeys keys(1500);
        keys.setDetectableRepeat(c.detectable);
        for (qsizetype i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps.at(i);
            if (step.down)
                EXPECT_EQ(keys.press(65, step.time), step.counts) << "step " << i;
            else
                keys.release(65, step.time);
        }
    }

    // A key pressed during our grab and let go after it ended is up at its next press; the key
    // whose release ended the grab keeps its own state.
    HeldShortcutKeys keys(1500);
    keys.setDetectableRepeat(true);
    EXPECT_TRUE(keys.press(65, 1000));
    EXPECT_TRUE(keys.press(43, 1100));
    keys.release(65, 1200);
    keys.grabEnded(65);
    // No release of key 43 was heard and only 200 ms have passed, so it would count as a repeat if
    // grabEnded had not cleared it. Key 65 counts at 1300 because of its release at 1200, and at
    // 1340 it is a repeat again.
    EXPECT_TRUE(keys.press(43, 1300));
    EXPECT_TRUE(keys.press(65, 1300));
    EXPECT_FALSE(keys.press(65, 1340));
}
