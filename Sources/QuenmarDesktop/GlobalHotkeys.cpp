/*
 * Registers the fixed shortcuts and the optional rewrite shortcut, and runs a small state machine
 * that turns one held modifier key into press, release, tap or cancel callbacks. registerHotkeys()
 * sets up the handler, the keys and the two monitors; key presses then arrive in trigger() and raw
 * events in receive(). Session interruptions arrive in interrupted(), which cancels a held press
 * and tries the monitors again. The session flags, monitors and registrations feed readiness() and
 * modifierShortcutAvailable(), and reportAvailability() announces their changes. Callbacks reach
 * the object through the weak side of m_self.
 */
#include "QuenmarDesktop/GlobalHotkeys.h"

#include <cmath>

namespace quenmar {

namespace K = ModifierKeys;

GlobalHotkeys::GlobalHotkeys(Operations operations)
    : m_operations(std::move(operations))
{}

GlobalHotkeys::~GlobalHotkeys()
{
    *m_self = nullptr;
    // Clearing *m_self first turns callbacks still held by the platform layer into no-ops, even
    // while this removal runs.
    if (auto remove = std::exchange(m_removeInterruptions, {}))
        remove();
}

std::optional<QString> GlobalHotkeys::unavailableSentence() const
{
    // When this operation is supplied its answer is final, including an empty one; the X11 test
    // below is only the fallback.
    if (m_operations.unavailableSentence)
        return m_operations.unavailableSentence();
    if (m_operations.x11Session())
        return std::nullopt;
    return QStringLiteral("Global shortcuts and insertion into other apps need an X11 session.");
}

bool GlobalHotkeys::registerHotkeys(std::function<void()> toggle, std::function<void()> hide)
{
    // Starting from nothing makes a repeated call replace the old keys and callbacks instead of
    // adding to them.
    unregister();
    // The session is heard whether or not the keys are ours: the desktop's keys and the commands
    // wait on it too.
    observeSession();
    if (!m_operations.x11Session())
        return false;
    m_toggle = std::move(toggle);
    m_hide = std::move(hide);
    std::weak_ptr<GlobalHotkeys *> weak = m_self;
    auto fail = [this] {
        unregister();
        return false;
    };
    Reference handler = 0;
    if (m_operations.installHandler(
            [weak](quint32 id) {
                if (auto self = weak.lock(); self && *self)
                    (*self)->trigger(id);
            },
            handler)
        != 0)
        return fail();
    // Stored before the keys are registered, so that fail() can remove the handler too.
    m_handler = handler;
    for (const auto &[id, key] : {std::pair<quint32, quint32>{1, 49}, {2, 4}}) {
        Reference reference = 0;
        // Success needs both a zero result and a nonzero reference. If id 1 registers and id 2
        // does not, m_registrations holds one entry, which fail() releases along with the handler.
        if (m_operations.registerHotkey(id, key, reference) != 0 || reference == 0)
            return fail();
        m_registrations.append(reference);
    }
    // Must follow the loop: installMonitors() does nothing until registered() sees both keys.
    installMonitors();
    applyRewriteShortcut();
    reportAvailability();
    return true;
}

void GlobalHotkeys::observeSession()
{
    // The subscription is made once and outlives unregister(), so later registrations reuse it.
    if (m_removeInterruptions || !m_operations.observeInterruptions)
        return;
    std::weak_ptr<GlobalHotkeys *> weak = m_self;
    m_removeInterruptions = m_operations.observeInterruptions([weak](ModifierTapInterruption i) {
        if (auto self = weak.lock(); self && *self)
            (*self)->interrupted(i);
    });
}

void GlobalHotkeys::cancelPress()
{
    // Cancelled, unlike Idle, does not accept a new press: the key must first be seen going up, so
    // letting go after a cancel never counts as a tap.
    if (m_gesture.isPressed()) {
        if (onModifierCancelled)
            onModifierCancelled();
        m_gesture.state = ModifierTapGesture::Cancelled{};
    }
}

void GlobalHotkeys::unregister()
{
    if (m_gesture.isPressed() && onModifierCancelled)
        onModifierCancelled();
    // A fresh gesture also forgets the last timestamp. The chosen modifier and rewrite shortcut
    // are kept, and the next registerHotkeys() applies them again.
    m_gesture = ModifierTapGesture::fresh(m_modifierShortcut);
    removeMonitors();
    for (Reference reference : std::exchange(m_registrations, {}))
        m_operations.unregisterHotkey(reference);
    if (auto rewrite = std::exchange(m_rewriteRegistration, std::nullopt))
        m_operations.unregisterHotkey(*rewrite);
    if (auto handler = std::exchange(m_handler, std::nullopt))
        m_operations.removeHandler(*handler);
    m_toggle = {};
    m_hide = {};
    reportAvailability();
}

void GlobalHotkeys::trigger(quint32 id)
{
    if (!registered())
        return;
    // The rewrite shortcut is ignored while the gesture key is held, and the press goes on; ids 1
    // and 2 cancel the press before they act.
    if (id == 3 && m_gesture.isPressed())
        return;
    cancelPress();
    if (id == 1 && m_toggle)
        m_toggle();
    else if (id == 2 && m_hide)
        m_hide();
    else if (id == 3 && onRewrite)
        onRewrite();
}

void GlobalHotkeys::setRewriteShortcut(RewriteShortcut shortcut)
{
    m_rewriteShortcut = shortcut;
    applyRewriteShortcut();
}

void GlobalHotkeys::applyRewriteShortcut()
{
    if (auto rewrite = std::exchange(m_rewriteRegistration, std::nullopt))
        m_operations.unregisterHotkey(*rewrite);
    // Stays true when there is nothing to register, either because the shortcut is off or because
    // no handler is installed yet, so onRewriteRegistration hears false only for a refused
    // registration.
    bool ok = true;
    if (m_handler && m_rewriteShortcut != RewriteShortcut::off) {
        const quint32 modifiers = m_rewriteShortcut == RewriteShortcut::commandShiftR ? commandShift : controlOption;
        Reference reference = 0;
        ok = m_operations.registerRewriteHotkey(modifiers, reference) == 0 && reference != 0;
        if (ok)
            m_rewriteRegistration = reference;
    }
    if (onRewriteRegistration)
        onRewriteRegistration(ok);
}

void GlobalHotkeys::setModifierShortcut(DictationModifier modifier)
{
    if (modifier == m_modifierShortcut)
        return;
    // The press belongs to the old key, whose release will no longer be recognised, so its
    // listener is told now.
    if (m_gesture.isPressed() && onModifierCancelled)
        onModifierCancelled();
    m_modifierShortcut = modifier;
    m_gesture = ModifierTapGesture::fresh(modifier);
    removeMonitors();
    installMonitors();
    reportAvailability();
}

void GlobalHotkeys::installMonitors()
{
    // Safe to call repeatedly: existing monitors are left alone, and a call made before trust was
    // granted can be made up for by a later one.
    if (m_modifierShortcut == DictationModifier::disabled || !registered() || m_globalMonitor || m_localMonitor
        || !m_operations.trusted())
        return;
    // The handler remembers the generation it was made in; removeMonitors() raises the counter, so
    // late events from a removed monitor are dropped.
    const int generation = m_monitorGeneration;
    std::weak_ptr<GlobalHotkeys *> weak = m_self;
    auto handler = [weak, generation](const ModifierTapEvent &event) {
        if (auto self = weak.lock(); self && *self && (*self)->m_monitorGeneration == generation)
            (*self)->receive(event);
    };
    m_globalMonitor = m_operations.addGlobalMonitor(K::eventMask, handler);
    if (!m_globalMonitor)
        return;
    m_localMonitor = m_operations.addLocalMonitor(K::eventMask, handler);
    if (!m_localMonitor) {
        // The monitors are kept as a pair or not at all, which lets the next installMonitors()
        // start over.
        m_operations.removeMonitor(*std::exchange(m_globalMonitor, std::nullopt));
    }
}

void GlobalHotkeys::removeMonitors()
{
    ++m_monitorGeneration;
    if (auto monitor = std::exchange(m_globalMonitor, std::nullopt))
        m_operations.removeMonitor(*monitor);
    if (auto monitor = std::exchange(m_localMonitor, std::nullopt))
        m_operations.removeMonitor(*monitor);
}

bool GlobalHotkeys::modifierShortcutAvailable() const
{
    // Secure input is left out here; receive() checks it separately for each event.
    return m_globalMonitor && m_localMonitor && !m_screenLocked && m_sessionActive && m_displayAwake && m_systemAwake
           && m_operations.trusted();
}

SessionPause GlobalHotkeys::sessionPause() const
{
    // The order decides which reason wins when several hold: a locked screen hides an inactive
    // session, which hides a sleeping system.
    if (m_screenLocked || !m_displayAwake)
        return SessionPause::screenLocked;
    if (!m_sessionActive)
        return SessionPause::sessionInactive;
    if (!m_systemAwake)
        return SessionPause::systemAsleep;
    return SessionPause::none;
}

ShortcutReadiness GlobalHotkeys::readiness() const
{
    // Where no key can be ours (Wayland), the desktop's keys wait on the session alone.
    if (!m_operations.x11Session() && sessionPause() != SessionPause::none)
        return ShortcutReadiness::screenLocked;
    if (!m_operations.trusted())
        return ShortcutReadiness::accessibilityMissing;
    if (!registered())
        return ShortcutReadiness::registrationFailed;
    if (m_screenLocked || !m_sessionActive || !m_displayAwake || !m_systemAwake)
        return ShortcutReadiness::screenLocked;
    if (m_operations.secureInput())
        return ShortcutReadiness::secureInput;
    // With the single-key gesture disabled the monitors are not needed, so their absence is no
    // fault.
    if (m_modifierShortcut == DictationModifier::disabled)
        return ShortcutReadiness::ready;
    if (!m_globalMonitor || !m_localMonitor)
        return ShortcutReadiness::accessibilityMissing;
    return ShortcutReadiness::ready;
}

void GlobalHotkeys::reportAvailability()
{
    const ShortcutReadiness reason = readiness();
    // Both remembered values start unset, so the first call reports each of them. They are stored
    // before the callbacks run, so a nested call does not repeat the same report.
    if (m_reportedReason != reason) {
        m_reportedReason = reason;
        if (onReadinessReason)
            onReadinessReason(reason);
        if (diagnostics) {
            diagnostics({reason, m_operations.trusted(), int(m_registrations.size()), m_globalMonitor.has_value(),
                         m_localMonitor.has_value(), m_screenLocked, m_sessionActive, m_displayAwake, m_systemAwake,
                         m_operations.secureInput()});
        }
    }
    const bool available = modifierShortcutAvailable();
    if (m_reportedAvailability != available) {
        m_reportedAvailability = available;
        if (onReadinessChange)
            onReadinessChange(available);
    }
}

void GlobalHotkeys::interrupted(const ModifierTapInterruption &interruption)
{
    using Kind = ModifierTapInterruption::Kind;
    // For session, display and system a true value means active or awake; for screenLocked it
    // means locked. A focus change carries no state.
    switch (interruption.kind) {
    case Kind::session:
        m_sessionActive = interruption.value;
        break;
    case Kind::display:
        m_displayAwake = interruption.value;
        break;
    case Kind::system:
        m_systemAwake = interruption.value;
        break;
    case Kind::screenLocked:
        m_screenLocked = interruption.value;
        break;
    case Kind::focusChanged:
        if (onFocusChanged)
            onFocusChanged();
        break;
    }
    // Every kind of interruption ends a held press, a focus change included.
    cancelPress();
    // Sent after each interruption even if the answer is unchanged, unlike the reports from
    // reportAvailability().
    if (onSessionAvailability)
        onSessionAvailability(!m_screenLocked && m_sessionActive && m_displayAwake && m_systemAwake);
    installMonitors();
    reportAvailability();
}

void GlobalHotkeys::receive(const ModifierTapEvent &event)
{
    using Kind = ModifierTapEvent::Kind;
    // Drops system events up to and including the time given to expectSyntheticMediaKey(), which
    // would otherwise cancel a held press. With a limit of 10.5, an event at 10.5 is dropped and
    // one at 10.6 goes on.
    if (event.kind == Kind::systemDefined && !(event.timestamp > m_syntheticMediaKeyUntil))
        return;
    // Trust and secure input are polled, not announced, so each event is a chance to notice that
    // they changed.
    reportAvailability();
    if (event.kind == Kind::keyDown && event.keyCode == K::escape && onEscape)
        onEscape();
    const bool blocked = !modifierShortcutAvailable() || m_operations.secureInput();
    const DictationModifier modifier = m_gesture.modifier;
    const quint16 chosenKey = modifier == DictationModifier::fn ? K::function : K::rightOption;
    const bool chosen = modifier != DictationModifier::disabled && event.kind == Kind::flagsChanged
                        && event.keyCode == chosenKey;
    bool otherKeys = false;
    bool mouseButtons = false;
    std::optional<qint32> application;
    if (chosen) {
        otherKeys = m_operations.otherKeysDown();
        mouseButtons = m_operations.mouseButtonsDown();
        application = m_operations.application();
    }

    // Read after the callbacks above, which may themselves have changed the gesture.
    const bool wasPressed = m_gesture.isPressed();
    m_gesture.releasedDuration.reset();
    auto deliver = [&] {
        // Pressed at 10.0 and released at 10.25 gives 0.25, a tap; released at 10.5 it is a hold.
        // Without an onModifierPressed listener, a tap toggles directly and holds do nothing.
        const bool tap = m_gesture.releasedDuration && *m_gesture.releasedDuration < 0.3;
        if (!onModifierPressed) {
            if (tap && m_toggle)
                m_toggle();
            return;
        }
        const bool nowPressed = m_gesture.isPressed();
        if (!wasPressed && nowPressed)
            onModifierPressed();
        else if (wasPressed && m_gesture.releasedDuration) {
            if (onModifierReleased)
                onModifierReleased(tap);
        } else if (wasPressed && !nowPressed) {
            if (onModifierCancelled)
                onModifierCancelled();
        }
    };

    // Time running backwards or a non-finite stamp makes the duration meaningless, so a press is
    // cancelled; equal stamps are accepted.
    if (!std::isfinite(event.timestamp) || event.timestamp < m_gesture.lastTimestamp) {
        if (wasPressed)
            m_gesture.state = ModifierTapGesture::Cancelled{};
        deliver();
        return;
    }
    m_gesture.lastTimestamp = event.timestamp;
    // Any other key or mouse event during a hold cancels it.
    if (!chosen) {
        if (wasPressed)
            m_gesture.state = ModifierTapGesture::Cancelled{};
        deliver();
        return;
    }
    const bool isFn = modifier == DictationModifier::fn;
    // Each mask leaves out the chosen key's own flag. 0x5E0000 is shift, control, option, command
    // and help; 0xD60000 swaps option for functionFlag.
    const quint64 others = isFn ? 0x5E0000 : 0xD60000;
    const bool down = isFn ? (event.modifiers & K::functionFlag) : (event.modifiers & K::rightOptionBit);
    const bool unclean = blocked || otherKeys || mouseButtons || (event.modifiers & others);
    if (unclean) {
        // Going up returns to Idle even when unclean, so the next press can start afresh.
        m_gesture.state = down ? ModifierTapGesture::State(ModifierTapGesture::Cancelled{})
                               : ModifierTapGesture::State(ModifierTapGesture::Idle{});
        deliver();
        return;
    }
    const bool leftOption = event.modifiers & K::leftOptionBit;
    if (down) {
        // Both option keys share the option flag that the mask leaves out, so the left one is
        // tested by its own bit.
        if (!isFn && leftOption)
            m_gesture.state = ModifierTapGesture::Cancelled{};
        else if (std::holds_alternative<ModifierTapGesture::Idle>(m_gesture.state) && application)
            m_gesture.state = ModifierTapGesture::Pressed{event.timestamp, *application};
        else
            m_gesture.state = ModifierTapGesture::Cancelled{};
    } else {
        const auto *pressed = std::get_if<ModifierTapGesture::Pressed>(&m_gesture.state);
        // Only a release over the application where the press began gets a duration; otherwise
        // deliver() reports a cancel. The pointer looks into the state, so it must be read before
        // Idle replaces it.
        if (pressed && application && *application == pressed->pid && (isFn || !leftOption))
            m_gesture.releasedDuration = event.timestamp - pressed->timestamp;
        m_gesture.state = ModifierTapGesture::Idle{};
    }
    deliver();
}

} // namespace quenmar
