/*
 * Connects the program to an X11 desktop by filling tables of callbacks for desktop integration,
 * global shortcuts and audio activity. Two singletons hang their filters on the shared
 * X11Connection: one grabs keys on the root window and reports a shortcut by its id, the other
 * turns XInput raw events into modifier-tap events and pointer notices. Both keep their state in
 * plain members without locks. The accessibility table is filled first without touching X11, and
 * the X11 table then replaces some of its entries. Where there is no connection, the X11 parts
 * give an empty, false or negative result.
 */
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"
#include "QuenmarDesktop/Linux/HeldShortcutKeys.h"
#include "QuenmarDesktop/Linux/PulseAudioActivity.h"
#include "QuenmarDesktop/Linux/SessionInterruptions.h"
#include "QuenmarDesktop/Linux/WindowOwner.h"
#include "QuenmarDesktop/Linux/X11Connection.h"
#include "QuenmarDesktop/Linux/X11Pasteboard.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QHash>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

namespace quenmar {

namespace {

double uptimeSeconds()
{
    return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
}

// Runs the handler when the active window or current desktop changes, as told by two properties of
// the root window. Property events must be selected on the root for anything to arrive. The result
// is the stop function; without a connection it does nothing, so a caller can call it either way.
std::function<void()> observeWorkspace(std::function<void()> handler)
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return [] {};
    const unsigned long active = x->atom("_NET_ACTIVE_WINDOW");
    const unsigned long desktop = x->atom("_NET_CURRENT_DESKTOP");
    const int id = x->addHandler([=](XEvent &e) {
        if (e.type == PropertyNotify && e.xproperty.window == x->root()
            && (e.xproperty.atom == active || e.xproperty.atom == desktop))
            handler();
    });
    return [x, id] { x->removeHandler(id); };
}

// Key grabs on the root window of our own connection, in every Lock and Num Lock combination.
class X11Hotkeys
{
public:
    static X11Hotkeys &instance()
    {
        static X11Hotkeys hotkeys;
        return hotkeys;
    }

    // Gets the id passed to grab(), not the reference. The event filter reads this member at event
    // time, so it can be replaced without installing again; while it is empty, presses are neither
    // recorded nor reported.
    std::function<void(quint32)> trigger;

    // Returns 0 and fills `reference` on success, -1 without a connection or a key for the keysym,
    // and -9878 when the server refuses a combination. On failure `reference` is left as it was.
    int grab(quint32 id, KeySym keysym, unsigned int modifiers, GlobalHotkeys::Reference &reference)
    {
        X11Connection *x = X11Connection::instance();
        if (!x)
            return -1;
        const KeyCode code = XKeysymToKeycode(x->display(), keysym);
        if (!code)
            return -1;
        // X errors arrive late. Earlier requests are settled first, so that a BadAccess of theirs
        // is not counted against this grab.
        x->sync();
        s_failed = false;
        XErrorHandler previous = XSetErrorHandler(&X11Hotkeys::onError);
        for (unsigned int variant : variants())
            XGrabKey(x->display(), code, modifiers | variant, x->root(), False, GrabModeAsync, GrabModeAsync);
        // Waits until the server has handled all four grabs, while our error handler is still in
        // place. Without this wait a refusal would reach the previous handler and the grab would
        // look successful.
        XSync(x->display(), False);
        XSetErrorHandler(previous);
        if (s_failed) {
            // Taken by another application: none of ours stays.
            for (unsigned int variant : variants())
                XUngrabKey(x->display(), code, modifiers | variant, x->root());
            XSync(x->display(), False);
            return -9878;
        }
        reference = next++;
        grabs.insert(reference, {id, code, modifiers});
        return 0;
    }

    // An unknown reference, or a missing connection, changes nothing. The key is released with the
    // same four combinations that grab() asked for.
    void ungrab(GlobalHotkeys::Reference reference)
    {
        X11Connection *x = X11Connection::instance();
        const auto found = grabs.constFind(reference);
        if (!x || found == grabs.cend())
            return;
        for (unsigned int variant : variants())
            XUngrabKey(x->display(), found->code, found->modifiers | variant, x->root());
        XFlush(x->display());
        grabs.remove(reference);
        // Once the grab is gone the key's release may no longer come here, and a leftover entry
        // could make the next press look like a repeat.
        held.clear();
    }

    // One of our shortcuts' keys is down: its grab holds the keyboard until that key goes up.
    bool grabHeld() const
    {
        X11Connection *x = X11Connection::instance();
        if (!x || grabs.isEmpty())
            return false;
        // The keymap is 256 bits, one per keycode: keycode 65 is byte 8, bit 1. Only the key
        // itself is looked at, not the modifiers, so it counts as held when pressed alone too.
        char keys[32] = {};
        XQueryKeymap(x->display(), keys);
        return std::any_of(grabs.cbegin(), grabs.cend(),
                           [&](const Grab &g) { return keys[g.code / 8] & (1 << (g.code % 8)); });
    }

    // Adds the event filter once: a nonzero `handler` makes later calls return early until
    // remove() resets it.
    void install()
    {
        X11Connection *x = X11Connection::instance();
        if (!x || handler)
            return;
        // A held key's repeats come as presses alone on this connection; the server's repeat
        // delay bounds the quiet time within a hold.
        Bool detectable = False;
        XkbSetDetectableAutoRepeat(x->display(), True, &detectable);
        held.setDetectableRepeat(detectable);
        unsigned int delay = 0, interval = 0;
        // The gap is the delay before the first repeat plus one interval and 500 ms of room, but
        // at least a second: 660 + 40 + 500 gives 1200, while 200 + 25 + 500 is 725 and becomes
        // 1000. If the query fails, the earlier gap stays.
        if (XkbGetAutoRepeatRate(x->display(), XkbUseCoreKbd, &delay, &interval))
            held.setRepeatGap(std::max(1000u, delay + interval + 500));
        held.clear();
        handler = x->addHandler([this](XEvent &e) {
            if (e.type == KeyRelease) {
                held.release(e.xkey.keycode, quint32(e.xkey.time));
                // A passive grab ends when its own key goes up; from then on the releases of other
                // keys go to the focused window.
                if (grabbedCode(e.xkey.keycode))
                    held.grabEnded(e.xkey.keycode);
                return;
            }
            if (e.type != KeyPress || !trigger)
                return;
            // Only the press that starts a hold counts: holding a shortcut toggles once.
            if (!held.press(e.xkey.keycode, quint32(e.xkey.time)))
                return;
            // Lock and Num Lock are taken out because the grabs cover them but Grab::modifiers
            // does not hold them: Control, Shift and Num Lock are 4 + 1 + 16 = 21, which becomes 5
            // and matches a Control+Shift grab.
            const unsigned int state = e.xkey.state & ~(LockMask | Mod2Mask);
            for (const Grab &g : std::as_const(grabs)) {
                if (g.code == e.xkey.keycode && g.modifiers == state) {
                    // The loop ends right after the call, so a trigger that adds or removes grabs
                    // does not disturb the iteration.
                    trigger(g.id);
                    return;
                }
            }
        });
    }

    // Drops the filter and the trigger but leaves the grabs on the server; those end through
    // ungrab(), one reference at a time.
    void remove()
    {
        if (X11Connection *x = X11Connection::instance(); x && handler)
            x->removeHandler(handler);
        handler = 0;
        trigger = {};
        held.clear();
    }

private:
    // What is needed to undo a grab and to match a press: the modifiers are kept as asked for,
    // without the lock bits.
    struct Grab
    {
        quint32 id;
        KeyCode code;
        unsigned int modifiers;
    };
    // X matches a grab's modifiers exactly, so a shortcut grabbed in the first form alone would go
    // dead while Caps Lock or Num Lock is on.
    static QList<unsigned int> variants() { return {0u, LockMask, Mod2Mask, LockMask | Mod2Mask}; }
    bool grabbedCode(unsigned int code) const
    {
        return std::any_of(grabs.cbegin(), grabs.cend(), [code](const Grab &g) { return g.code == code; });
    }
    // BadAccess is the server's answer when another client already holds the combination. Other
    // errors raised in the meantime are swallowed without failing the grab. The flag is static
    // because Xlib hands the handler no pointer of ours.
    static int onError(Display *, XErrorEvent *error)
    {
        if (error->error_code == BadAccess)
            s_failed = true;
        return 0;
    }
    static inline bool s_failed = false;
    QHash<GlobalHotkeys::Reference, Grab> grabs;
    GlobalHotkeys::Reference next = 1;
    int handler = 0;
    HeldShortcutKeys held;
};

// Raw keys and buttons of every device, turned into the gesture's key codes and flag bits.
class RawInput
{
public:
    static RawInput &instance()
    {
        static RawInput input;
        return input;
    }

    // Returns the connection's handler id as the reference for remove(), or nothing when raw input
    // is unavailable.
    std::optional<GlobalHotkeys::Reference> add(std::function<void(const ModifierTapEvent &)> handler)
    {
        X11Connection *x = rawConnection();
        if (!x)
            return std::nullopt;
        // `held` is shared by all monitors and starts over here: a modifier already down at this
        // moment does not show in flags() until it is pressed again.
        held.clear();
        const int opcode = x->xinputOpcode();
        const int id = x->addHandler([this, x, opcode, handler](XEvent &e) {
            if (e.type != GenericEvent || e.xcookie.extension != opcode)
                return;
            // The root also carries the pointer reader's raw motion, at event rate: only keys and
            // buttons are read here.
            const int kind = e.xcookie.evtype;
            if (kind != XI_RawKeyPress && kind != XI_RawKeyRelease && kind != XI_RawButtonPress)
                return;
            // The event carries only a cookie; its data must be fetched before reading and freed
            // afterwards. The early returns above come before the fetch, so they have nothing to
            // free.
            if (!XGetEventData(x->display(), &e.xcookie))
                return;
            const auto *raw = static_cast<const XIRawEvent *>(e.xcookie.data);
            const int type = e.xcookie.evtype;
            const double time = double(raw->time) / 1000.0;
            std::optional<ModifierTapEvent> event;
            if (type == XI_RawButtonPress)
                event = ModifierTapEvent{ModifierTapEvent::Kind::mouseDown, 0, flags(), time};
            else
                event = key(x->display(), KeyCode(raw->detail), type == XI_RawKeyPress, time);
            // The fields were copied into `event`, so the data can go before the handler runs. The
            // release of an ordinary key leaves `event` empty and nobody is called.
            XFreeEventData(x->display(), &e.xcookie);
            if (event)
                handler(*event);
        });
        // Listed first, selected second: select() builds its mask from the lists.
        handlers.append(id);
        select(x);
        return GlobalHotkeys::Reference(id);
    }

    // Pointer motion on every device: the root's raw motion, told once per event-loop pass.
    std::optional<quint64> addMotion(std::function<void()> handler)
    {
        X11Connection *x = rawConnection();
        if (!x)
            return std::nullopt;
        // All motion handlers share one filter, added with the first of them and taken off with
        // the last.
        if (motionHandlers.isEmpty()) {
            const int opcode = x->xinputOpcode();
            motionFilter = x->addHandler([this, opcode](XEvent &e) {
                if (e.type != GenericEvent || e.xcookie.extension != opcode || e.xcookie.evtype != XI_RawMotion
                    || motionPending)
                    return;
                // A burst of motion costs one notice: the first event queues a pass and the rest
                // are dropped until it runs. The flag is lowered before the handlers are called,
                // so motion during the pass queues another.
                motionPending = true;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [this] {
                    motionPending = false;
                    // Walks a copy, so a handler may add or remove monitors while it runs. One
                    // removed during the pass can still be called once more in it.
                    for (const auto &[id, notify] : QList(motionHandlers))
                        notify();
                }, Qt::QueuedConnection);
            });
        }
        const quint64 id = ++nextMotion;
        motionHandlers.append({id, std::move(handler)});
        select(x);
        return id;
    }

    void removeMotion(quint64 reference)
    {
        X11Connection *x = X11Connection::instance();
        // The entry goes even without a connection. A pass already queued may run after the last
        // removal; it then finds an empty list and just lowers the flag.
        const auto removed = motionHandlers.removeIf([reference](const auto &h) { return h.first == reference; });
        if (!x || !removed)
            return;
        if (motionHandlers.isEmpty()) {
            x->removeHandler(motionFilter);
            motionFilter = 0;
        }
        select(x);
    }

    void remove(GlobalHotkeys::Reference reference)
    {
        X11Connection *x = X11Connection::instance();
        // Only ids listed by add() go further, so an unknown reference cannot take another
        // reader's handler off the connection.
        if (!x || !handlers.removeOne(int(reference)))
            return;
        x->removeHandler(int(reference));
        select(x);
    }

    // The range runs over Shift, Control, Caps Lock, Shift Lock, Meta, Alt, Super and Hyper. Num
    // Lock lies outside it and counts as an ordinary key.
    static bool isModifier(KeySym k)
    {
        return (k >= XK_Shift_L && k <= XK_Hyper_R) || k == XK_ISO_Level3_Shift || k == XK_Mode_switch;
    }

private:
    // The connection with XInput 2.2 announced, for both readers: a client's version is fixed by
    // its first query. From 2.1 on, raw events keep coming while another client (our own key grab
    // included) holds the keyboard; a 2.0 client misses the releases made during a shortcut.
    static X11Connection *rawConnection()
    {
        X11Connection *x = X11Connection::instance();
        if (!x || x->xinputOpcode() < 0)
            return nullptr;
        int major = 2, minor = 2;
        return XIQueryVersion(x->display(), &major, &minor) == Success ? x : nullptr;
    }

    // One selection on the root serves the keys' and the pointer's readers: each asks for its own.
    void select(X11Connection *x)
    {
        // A new selection replaces this client's former one for the same window and devices. The
        // mask is therefore built afresh from both lists; sending just one reader's bits would
        // silence the other, and an empty mask ends the events.
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        if (!handlers.isEmpty()) {
            XISetMask(bits, XI_RawKeyPress);
            XISetMask(bits, XI_RawKeyRelease);
            XISetMask(bits, XI_RawButtonPress);
        }
        if (!motionHandlers.isEmpty())
            XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, int(sizeof bits), bits};
        XISelectEvents(x->display(), x->root(), &mask, 1);
        XFlush(x->display());
    }

    QList<std::pair<quint64, std::function<void()>>> motionHandlers;
    quint64 nextMotion = 0;
    int motionFilter = 0;
    bool motionPending = false;

    // Computed anew from the keys held rather than toggled per event: with both Shift keys down,
    // letting the left one go keeps the shift bit, since the right one is still listed. Each Alt
    // key sets the common option bit and the bit of its side. Caps Lock adds nothing.
    quint64 flags() const
    {
        namespace K = ModifierKeys;
        quint64 f = 0;
        for (const auto &[code, k] : held) {
            switch (k) {
            case XK_Shift_L:
            case XK_Shift_R:
                f |= K::shift;
                break;
            case XK_Control_L:
                f |= K::control;
                break;
            case XK_Control_R: // the dictation key that the design calls fn
                f |= K::functionFlag;
                break;
            case XK_Alt_L:
            case XK_Meta_L:
                f |= K::option | K::leftOptionBit;
                break;
            case XK_Alt_R:
            case XK_Meta_R:
            case XK_ISO_Level3_Shift:
            case XK_Mode_switch:
                f |= K::option | K::rightOptionBit;
                break;
            case XK_Super_L:
            case XK_Super_R:
            case XK_Hyper_L:
            case XK_Hyper_R:
                f |= K::command;
                break;
            default:
                break;
            }
        }
        return f;
    }

    // Updates `held` before reading flags(), so a modifier's event carries the state after the
    // change. An ordinary key gives an event when pressed and none when let go.
    std::optional<ModifierTapEvent> key(Display *display, KeyCode keycode, bool down, double time)
    {
        // Group 0, level 0: the symbol does not depend on Shift or on the active layout group, so
        // Shift held with another key does not change how that key is classified.
        const KeySym k = XkbKeycodeToKeysym(display, keycode, 0, 0);
        if (isModifier(k)) {
            if (down) {
                // A release can be missed (a grab by a client before XInput 2.1, a lost
                // connection): each press drops the held keys the keyboard no longer holds, so a
                // missed release never leaves a phantom modifier that cancels every later press.
                char keys[32] = {};
                XQueryKeymap(display, keys);
                // The pressed key is exempt because the keymap shows the present, not the time of
                // the event: after a quick tap it may already be up, and its press must still be
                // listed.
                held.removeIf([&](const HeldKey &h) { return h.code != keycode && !(keys[h.code / 8] & (1 << (h.code % 8))); });
                // A repeated press, or a second monitor reading the same event, must not list the
                // key twice.
                if (!std::any_of(held.cbegin(), held.cend(), [&](const HeldKey &h) { return h.code == keycode; }))
                    held.append({keycode, k});
            } else {
                held.removeIf([&](const HeldKey &h) { return h.code == keycode; });
            }
            // `code` names the key that changed, while flags() gives the whole state. The two
            // switches must pair the keys alike: Control_R is the function key in both. The
            // default takes Super and Hyper, and also Caps Lock, whose event has code 55 but no
            // flag of its own.
            quint16 code = 0;
            switch (k) {
            case XK_Control_R:
                code = ModifierKeys::function;
                break;
            case XK_Alt_R:
            case XK_Meta_R:
            case XK_ISO_Level3_Shift:
            case XK_Mode_switch:
                code = ModifierKeys::rightOption;
                break;
            case XK_Alt_L:
            case XK_Meta_L:
                code = 58;
                break;
            case XK_Control_L:
                code = 59;
                break;
            case XK_Shift_L:
                code = 56;
                break;
            case XK_Shift_R:
                code = 60;
                break;
            default:
                code = 55;
                break;
            }
            return ModifierTapEvent{ModifierTapEvent::Kind::flagsChanged, code, flags(), time};
        }
        if (!down)
            return std::nullopt;
        // Only Escape is told apart; no other key's identity leaves this function.
        return ModifierTapEvent{ModifierTapEvent::Kind::keyDown, quint16(k == XK_Escape ? ModifierKeys::escape : 0xFFFF),
                                flags(), time};
    }

    // The keycode identifies the key; the symbol is kept from the press so that flags() can work
    // without asking the display.
    struct HeldKey
    {
        KeyCode code;
        KeySym keysym;
    };
    QList<HeldKey> held;
    QList<int> handlers;
};

// The session's interruptions every desktop shares, and the focus moving to another workspace,
// which only X11 tells.
std::function<void()> observeInterruptions(std::function<void(ModifierTapInterruption)> handler)
{
    // Both observers call one shared handler, so state inside it is not split between two copies.
    auto shared = std::make_shared<std::function<void(ModifierTapInterruption)>>(std::move(handler));
    std::function<void()> stopWorkspace =
        observeWorkspace([shared] { (*shared)({ModifierTapInterruption::Kind::focusChanged, false}); });
    std::function<void()> stopSession = observeSessionInterruptions([shared](ModifierTapInterruption i) { (*shared)(i); });
    return [stopWorkspace, stopSession] {
        stopWorkspace();
        stopSession();
    };
}

} // namespace

// Empty when there is no connection, no known focus, or the focus is in this process.
std::optional<ForeignFocus> foreignFocus()
{
    X11Connection *x = X11Connection::instance();
    const auto focus = x ? x->inputFocus() : std::nullopt;
    if (!focus || focus->second == qint32(::getpid()))
        return std::nullopt;
    return ForeignFocus{focus->first};
}

// True only if the window already has the focus. After asking for it the answer is still false, so
// a caller learns of success by calling again.
bool returnFocus(const ForeignFocus &focus)
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return false;
    const auto now = x->inputFocus();
    if (now && now->first == focus.window)
        return true;
    // Only from our own window: a focus the user took elsewhere stays where it is.
    if (!now || now->second == qint32(::getpid()))
        x->focusWindow(focus.window);
    return false;
}

// Gives a result even for a process that cannot be read; then the identifier is empty. The name is
// the window class if there is one, otherwise the executable.
std::optional<RunningApplication> runningApplication(qint32 pid)
{
    const WindowOwner owner = processOwner(pid);
    RunningApplication app;
    app.pid = pid;
    // Unreadable: no identifier at all, which asks for manual delivery.
    if (owner.executable)
        app.identifier = WindowOwnerRules::identifier(owner);
    if (X11Connection *x = X11Connection::instance())
        app.name = x->windowClassOf(pid);
    if (!app.name && owner.executable)
        app.name = owner.executable;
    return app;
}

// The entries that need no X11. Those without a counterpart here get fixed answers: no modifiers,
// no secure input, nothing done for web accessibility. The lambdas keep a pointer to the
// singleton, which outlives this call.
DesktopIntegration::Operations accessibilityDesktopOperations()
{
    DesktopIntegration::Operations o;
    AtSpiAccessibility *ax = &AtSpiAccessibility::instance();
    o.isOwnApplication = [](const RunningApplication &app) { return app.pid == qint32(::getpid()); };
    o.applicationIdentifier = [](const RunningApplication &app) { return app.identifier; };
    o.applicationName = [](const RunningApplication &app) { return app.name; };
    o.trusted = [ax] { return ax->enabled(); };
    o.secureInput = [] { return false; };
    o.read = [ax](const AccessibleElement &e, const QString &attribute) { return ax->read(e, attribute); };
    o.textInRange = [ax](const AccessibleElement &e, TextRange64 r) { return ax->textInRange(e, r); };
    o.setSelection = [ax](const AccessibleElement &e, TextRange64 r) { return ax->setSelection(e, r); };
    // The element is ignored: the timeout is set on the one accessibility object and so is not
    // particular to that element.
    o.timeout = [ax](const AccessibleElement &, double seconds) {
        ax->setTimeout(seconds);
        return AccessibilityError::success;
    };
    o.pid = [ax](const AccessibleElement &e) { return ax->pid(e); };
    o.now = uptimeSeconds;
    o.modifierFlags = [] { return quint32(0); };
    o.enableWebAccessibility = [](qint32) {};
    o.pause = [](Clock::Duration d, std::stop_token stop) { return Clock::uptime().sleep(d, stop); };
    // Returns a stop function that does nothing rather than an empty std::function, which would
    // throw when called.
    o.observeTermination = [](std::function<void(qint32)>) { return std::function<void()>([] {}); };
    o.applicationElement = [ax](qint32 pid) { return ax->applicationElement(pid); };
    o.openAccessibilitySettings = [ax] { ax->setEnabled(true); };
    // An open menu or other popup of ours counts as a grab, since popups take the keyboard and
    // mouse while they are shown.
    o.ownInputGrab = [] {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow *w) {
            return w->isVisible() && w->type() == Qt::Popup;
        });
    };
    return o;
}

DesktopIntegration::Operations linuxDesktopOperations()
{
    DesktopIntegration::Operations o = accessibilityDesktopOperations();
    AtSpiAccessibility *ax = &AtSpiAccessibility::instance();
    // The focused window's process and class: a terminal without an accessibility tree is known
    // from them, and a window whose process is gone has no application to paste into.
    o.frontmost = []() -> std::optional<RunningApplication> {
        const std::optional<WindowOwner> owner = focusedWindowOwner();
        return owner ? WindowOwnerRules::application(*owner) : std::nullopt;
    };
    o.observeChanges = [ax](qint32 pid, const AccessibleElement &element,
                            std::function<void(DestinationObservation::Change)> handler) {
        // Takes the accessibility observers and swaps in the X11 workspace one, so that a change
        // of active window or desktop is heard as well.
        DestinationObservation::Operations ops = ax->observationOperations();
        ops.observeWorkspace = observeWorkspace;
        return DestinationObservation::start(pid, element, std::move(handler), ops);
    };
    o.pasteboard = []() -> std::shared_ptr<Pasteboard> { return X11Pasteboard::shared(); };
    o.postEvent = [](SyntheticKey key) {
        if (X11Connection *x = X11Connection::instance()) {
            // The last argument is a delay in milliseconds, not a time; CurrentTime is 0 here, so
            // the key is sent without delay. The flush pushes it out, as no reply is awaited.
            XTestFakeKeyEvent(x->display(), key.keycode, key.down, CurrentTime);
            XFlush(x->display());
        }
    };
    o.pasteShortcut = []() -> std::optional<QList<SyntheticKey>> {
        X11Connection *x = X11Connection::instance();
        if (!x)
            return std::nullopt;
        const KeyCode control = XKeysymToKeycode(x->display(), XK_Control_L);
        const KeyCode v = XKeysymToKeycode(x->display(), XK_v);
        if (!control || !v)
            return std::nullopt;
        // The order matters: V goes down and up while Control is held, and Control is let go last
        // so that it does not stay pressed. If the keyboard map lacks either key there is no
        // shortcut at all.
        return QList<SyntheticKey>{{control, true}, {v, true}, {v, false}, {control, false}};
    };
    o.modifierFlags = []() -> quint32 {
        X11Connection *x = X11Connection::instance();
        if (!x)
            return 0;
        XkbStateRec state{};
        if (XkbGetState(x->display(), XkbUseCoreKbd, &state) != Success)
            return 0;
        // These are X's own effective modifier bits, not the ModifierKeys flags that RawInput
        // produces, and locked modifiers are among them: with Caps Lock on the value is not 0.
        return state.mods;
    };
    o.frontmostPid = []() -> std::optional<qint32> {
        const std::optional<WindowOwner> owner = focusedWindowOwner();
        return owner ? std::optional<qint32>(owner->pid) : std::nullopt;
    };
    o.x11Session = isX11Session;
    // The capture copies the earlier check before this assignment replaces it; reading
    // `o.ownInputGrab` inside the lambda would call the lambda itself.
    o.ownInputGrab = [menuOpen = o.ownInputGrab] { return menuOpen() || X11Hotkeys::instance().grabHeld(); };
    o.runningApplications = [] {
        QList<RunningApplication> apps;
        if (X11Connection *x = X11Connection::instance()) {
            for (qint32 pid : x->clientPids()) {
                if (auto app = runningApplication(pid))
                    apps.append(*app);
            }
        }
        return apps;
    };
    return o;
}

GlobalHotkeys::Operations linuxHotkeyOperations()
{
    GlobalHotkeys::Operations o;
    o.installHandler = [](std::function<void(quint32)> trigger, GlobalHotkeys::Reference &handler) {
        if (!X11Connection::instance())
            return -1;
        // The trigger is set before the filter is added, and a second call just replaces it. The
        // reference 1 is a mere token, which removeHandler ignores.
        X11Hotkeys::instance().trigger = std::move(trigger);
        X11Hotkeys::instance().install();
        handler = 1;
        return 0;
    };
    o.registerHotkey = [](quint32 id, quint32 keyCode, GlobalHotkeys::Reference &reference) {
        // Two key codes are known: 49 is the space bar and 4 is H, both with Control+Shift. Any
        // other is refused with -1 before a grab is tried.
        const KeySym keysym = keyCode == 49 ? XK_space : keyCode == 4 ? XK_h : NoSymbol;
        if (keysym == NoSymbol)
            return -1;
        return X11Hotkeys::instance().grab(id, keysym, ControlMask | ShiftMask, reference);
    };
    o.registerRewriteHotkey = [](quint32 modifiers, GlobalHotkeys::Reference &reference) {
        // Control with Mod1 is used for `controlOption` alone; other values fall back to
        // Control+Shift. The trigger gets the fixed id 3 for this shortcut.
        const unsigned int mods = modifiers == GlobalHotkeys::controlOption ? (ControlMask | Mod1Mask)
                                                                            : (ControlMask | ShiftMask);
        return X11Hotkeys::instance().grab(3, XK_r, mods, reference);
    };
    o.unregisterHotkey = [](GlobalHotkeys::Reference r) { X11Hotkeys::instance().ungrab(r); };
    o.removeHandler = [](GlobalHotkeys::Reference) { X11Hotkeys::instance().remove(); };
    o.addGlobalMonitor = [](quint64, std::function<void(const ModifierTapEvent &)> handler) {
        return RawInput::instance().add(std::move(handler));
    };
    // Raw events on the root already include this application's own windows.
    o.addLocalMonitor = [](quint64, std::function<void(const ModifierTapEvent &)>) {
        // A filled reference tells the caller that the monitor exists although nothing was added.
        // When it comes back to RawInput::remove(), the cast to int turns 2^40 into 0, which does
        // not match a listed handler.
        return std::optional<GlobalHotkeys::Reference>(GlobalHotkeys::Reference(1) << 40);
    };
    o.removeMonitor = [](GlobalHotkeys::Reference r) { RawInput::instance().remove(r); };
    o.trusted = isX11Session;
    o.secureInput = [] { return false; };
    o.mouseButtonsDown = [] {
        X11Connection *x = X11Connection::instance();
        if (!x)
            return false;
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        // Asks the server for the state at this moment. The mask has bits for the first five
        // buttons, so further ones go unnoticed.
        XQueryPointer(x->display(), x->root(), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return (mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask)) != 0;
    };
    o.otherKeysDown = [] {
        X11Connection *x = X11Connection::instance();
        if (!x)
            return false;
        char keys[32] = {};
        XQueryKeymap(x->display(), keys);
        // X keycodes run from 8 to 255. Modifiers are passed over, so holding Control alone gives
        // false, while Control with A gives true.
        for (int code = 8; code < 256; ++code) {
            if (keys[code / 8] & (1 << (code % 8))) {
                if (!RawInput::isModifier(XkbKeycodeToKeysym(x->display(), KeyCode(code), 0, 0)))
                    return true;
            }
        }
        return false;
    };
    // The hold belongs to the focused window's X client, which every window has, with a process
    // or without one; a desktop without a focused window still starts a dictation, whose capture
    // says so.
    o.application = []() -> std::optional<qint32> {
        if (!X11Connection::instance())
            return std::nullopt;
        const std::optional<WindowOwner> owner = focusedWindowOwner();
        if (!owner)
            return 0;
        return owner->client ? qint32(owner->client) : owner->pid;
    };
    o.observeInterruptions = observeInterruptions;
    o.x11Session = isX11Session;
    o.unavailableSentence = [] {
        return isX11Session() ? std::nullopt
                              : std::optional<QString>(QStringLiteral(
                                    "Global shortcuts and insertion into other apps need an X11 session."));
    };
    return o;
}

// The handler runs from the event loop, not from within the X event. The reference is for
// removePointerMotionMonitor(); empty means raw input is unavailable.
std::optional<quint64> addPointerMotionMonitor(std::function<void()> handler)
{
    return RawInput::instance().addMotion(std::move(handler));
}

void removePointerMotionMonitor(quint64 reference)
{
    RawInput::instance().removeMotion(reference);
}

// Does both the mapped and the unmapped way each time, so the caller need not know which state the
// window is in.
void makeWindowSticky(quintptr window)
{
    X11Connection *x = X11Connection::instance();
    if (!x || !window)
        return;
    // Before the window is mapped the window manager reads the state from the property (the
    // toolkit keeps what it finds there); once mapped it only listens to a request on the root.
    Atom state = x->atom("_NET_WM_STATE");
    Atom sticky = x->atom("_NET_WM_STATE_STICKY");
    // Appending keeps the states already in the property, which replacing would wipe out.
    XChangeProperty(x->display(), Window(window), state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<unsigned char *>(&sticky), 1);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(window);
    event.xclient.message_type = state;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 1; // add
    event.xclient.data.l[1] = long(sticky);
    event.xclient.data.l[3] = 1; // an application's request
    // Window managers listen on the root with these two masks; a message sent without them would
    // not reach them.
    XSendEvent(x->display(), x->root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // All 32 bits set means every desktop. The variable is an unsigned long because Xlib reads
    // format 32 data as longs, even where those have 64 bits.
    const unsigned long all = 0xFFFFFFFF;
    XChangeProperty(x->display(), Window(window), x->atom("_NET_WM_DESKTOP"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char *>(&all), 1);
    XFlush(x->display());
}

bool compositingManagerRunning()
{
    X11Connection *x = X11Connection::instance();
    if (!x)
        return false;
    const int screen = DefaultScreen(x->display());
    // A compositing manager owns a selection named after its screen, "_NET_WM_CM_S0" for screen 0.
    // No owner means that none is running.
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    return XGetSelectionOwner(x->display(), x->atom(name.c_str())) != 0;
}

MeetingAudioActivityReader::Operations linuxAudioActivityOperations()
{
    // The lambda holds a share of the reader, which therefore lives as long as the returned table
    // does.
    auto activity = PulseAudioActivity::shared();
    return {[activity] { return activity->table(); }, userProcessExecutable};
}

} // namespace quenmar
