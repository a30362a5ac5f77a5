#pragma once

#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <variant>

namespace quenmar {

// Why the global shortcuts do not work now.
enum class ShortcutReadiness { ready, accessibilityMissing, registrationFailed, screenLocked, secureInput };
template<>
struct EnumTable<ShortcutReadiness>
{
    static constexpr std::array cases{
        EnumCase<ShortcutReadiness>{ShortcutReadiness::ready, "ready"},
        EnumCase<ShortcutReadiness>{ShortcutReadiness::accessibilityMissing, "accessibilityMissing"},
        EnumCase<ShortcutReadiness>{ShortcutReadiness::registrationFailed, "registrationFailed"},
        EnumCase<ShortcutReadiness>{ShortcutReadiness::screenLocked, "screenLocked"},
        EnumCase<ShortcutReadiness>{ShortcutReadiness::secureInput, "secureInput"},
    };
};

// The "shortcut.readiness" diagnostics record.
struct ShortcutReadinessRecord
{
    ShortcutReadiness reason = ShortcutReadiness::ready;
    bool accessibilityTrusted = false;
    int carbonRegistrations = 0;
    bool globalMonitor = false;
    bool localMonitor = false;
    bool screenLocked = false;
    bool sessionActive = true;
    bool displayAwake = true;
    bool systemAwake = true;
    bool secureInput = false;
    friend bool operator==(const ShortcutReadinessRecord &, const ShortcutReadinessRecord &) = default;
};

// One keyboard or mouse event seen by the gesture monitors, in the key codes and flag bits the
// gesture rules are written in: the X11 layer translates its raw events into them.
struct ModifierTapEvent
{
    enum class Kind { flagsChanged, keyDown, mouseDown, systemDefined };
    Kind kind = Kind::flagsChanged;
    quint16 keyCode = 0;
    quint64 modifiers = 0;
    double timestamp = 0;
};

namespace ModifierKeys {
constexpr quint16 escape = 53;
constexpr quint16 rightOption = 61; // Right Alt
constexpr quint16 function = 63;    // heard as Right Ctrl on PC keyboards
constexpr quint64 shift = 0x20000;
constexpr quint64 control = 0x40000;
constexpr quint64 option = 0x80000;
constexpr quint64 command = 0x100000;
constexpr quint64 help = 0x400000;
constexpr quint64 functionFlag = 0x800000;
constexpr quint64 leftOptionBit = 0x20;
constexpr quint64 rightOptionBit = 0x40;
constexpr quint64 eventMask = 33575946;
} // namespace ModifierKeys

// Why the login session takes no dictation now: the screen locked (or the display asleep), the
// session switched away from (another user's in front), the system going to sleep.
enum class SessionPause { none, screenLocked, sessionInactive, systemAsleep };

struct ModifierTapInterruption
{
    enum class Kind { session, display, system, screenLocked, focusChanged };
    Kind kind = Kind::focusChanged;
    bool value = false;
};

// The single-key gesture: hold to talk, tap to start.
struct ModifierTapGesture
{
    struct Pressed
    {
        double timestamp = 0;
        qint32 pid = 0;
        friend bool operator==(const Pressed &, const Pressed &) = default;
    };
    struct Idle
    {
        friend bool operator==(const Idle &, const Idle &) = default;
    };
    struct Cancelled
    {
        friend bool operator==(const Cancelled &, const Cancelled &) = default;
    };
    using State = std::variant<Pressed, Idle, Cancelled>;

    DictationModifier modifier = DictationModifier::fn;
    State state = Idle{};
    std::optional<double> releasedDuration;
    double lastTimestamp = -std::numeric_limits<double>::infinity();

    bool isPressed() const { return std::holds_alternative<Pressed>(state); }
    static ModifierTapGesture fresh(DictationModifier modifier)
    {
        ModifierTapGesture g;
        g.modifier = modifier;
        return g;
    }
};

// The system-wide shortcuts while another application is in front: start or finish dictation,
// hide, voice rewrite, the single-key gesture, Escape, and why they do not work now. Main thread
// only.
class GlobalHotkeys
{
public:
    using Reference = quint64;

    struct Operations
    {
        std::function<int(std::function<void(quint32 id)> trigger, Reference &handler)> installHandler;
        // Ctrl+Shift with the key, under the given id.
        std::function<int(quint32 id, quint32 keyCode, Reference &reference)> registerHotkey;
        std::function<int(quint32 modifiers, Reference &reference)> registerRewriteHotkey;
        std::function<void(Reference)> unregisterHotkey;
        std::function<void(Reference)> removeHandler;
        std::function<std::optional<Reference>(quint64 mask, std::function<void(const ModifierTapEvent &)>)>
            addGlobalMonitor;
        std::function<std::optional<Reference>(quint64 mask, std::function<void(const ModifierTapEvent &)>)>
            addLocalMonitor;
        std::function<void(Reference)> removeMonitor;
        std::function<bool()> trusted;
        std::function<bool()> secureInput;
        std::function<bool()> mouseButtonsDown;
        std::function<bool()> otherKeysDown;
        std::function<std::optional<qint32>()> application;
        std::function<std::function<void()>(std::function<void(ModifierTapInterruption)>)> observeInterruptions;
        std::function<bool()> x11Session;
        // What to tell the user when this session cannot have the program's own global shortcuts.
        std::function<std::optional<QString>()> unavailableSentence;
    };

    static constexpr quint32 commandShift = 768;
    static constexpr quint32 controlOption = 6144;

    explicit GlobalHotkeys(Operations operations);
    ~GlobalHotkeys();

    // Registers the keys where the session allows it; from the first call on, the session's
    // interruptions are heard until destruction whatever the keys did.
    bool registerHotkeys(std::function<void()> toggle, std::function<void()> hide);
    void unregister();
    void setModifierShortcut(DictationModifier modifier);
    void setRewriteShortcut(RewriteShortcut shortcut);
    void expectSyntheticMediaKey(double until) { m_syntheticMediaKeyUntil = until; }

    bool modifierShortcutAvailable() const;
    ShortcutReadiness readiness() const;
    // What keeps the session from dictating now; none while it is available.
    SessionPause sessionPause() const;
    // What to tell the user when this session cannot have global shortcuts at all; none on X11.
    std::optional<QString> unavailableSentence() const;

    const ModifierTapGesture &gesture() const { return m_gesture; }
    int registrationCount() const { return int(m_registrations.size()); }
    bool hasMonitors() const { return m_globalMonitor && m_localMonitor; }

    std::function<void()> onModifierPressed;
    std::function<void(bool isTap)> onModifierReleased;
    std::function<void()> onModifierCancelled;
    std::function<void()> onEscape;
    std::function<void()> onRewrite;
    std::function<void(bool ok)> onRewriteRegistration;
    std::function<void(bool available)> onSessionAvailability;
    std::function<void()> onFocusChanged;
    std::function<void(bool available)> onReadinessChange;
    std::function<void(ShortcutReadiness)> onReadinessReason;
    std::function<void(const ShortcutReadinessRecord &)> diagnostics;

    // Entry points of the platform layer, public so that it and tests can deliver into them.
    void trigger(quint32 id);
    void receive(const ModifierTapEvent &event);

private:
    void applyRewriteShortcut();
    void installMonitors();
    void removeMonitors();
    void reportAvailability();
    void observeSession();
    void interrupted(const ModifierTapInterruption &interruption);
    void cancelPress();
    bool registered() const { return m_registrations.size() == 2; }

    Operations m_operations;
    QList<Reference> m_registrations;
    std::optional<Reference> m_handler;
    std::function<void()> m_toggle;
    std::function<void()> m_hide;
    std::optional<Reference> m_globalMonitor;
    std::optional<Reference> m_localMonitor;
    std::function<void()> m_removeInterruptions;
    ModifierTapGesture m_gesture;
    int m_monitorGeneration = 0;
    DictationModifier m_modifierShortcut = DictationModifier::fn;
    bool m_sessionActive = true;
    bool m_screenLocked = false;
    bool m_displayAwake = true;
    bool m_systemAwake = true;
    std::optional<bool> m_reportedAvailability;
    std::optional<ShortcutReadiness> m_reportedReason;
    RewriteShortcut m_rewriteShortcut = RewriteShortcut::off;
    std::optional<Reference> m_rewriteRegistration;
    double m_syntheticMediaKeyUntil = -std::numeric_limits<double>::infinity();
    std::shared_ptr<GlobalHotkeys *> m_self = std::make_shared<GlobalHotkeys *>(this);
};

} // namespace quenmar
