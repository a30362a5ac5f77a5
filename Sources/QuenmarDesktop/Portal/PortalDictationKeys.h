#pragma once

#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Portal/PortalShortcuts.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// The dictation key, the toggle, the cancel key, the hide key and the voice rewrite key as the
// desktop portal's global shortcuts, on desktops where no application may grab a key: press and
// release drive the same session as the X11 key (hold to talk, a tap for hands-free), the others
// act once per press, as their X11 keys do. What the desktop gave, or why it gave nothing, goes to
// `ways`. Main thread only.
class PortalDictationKeys : public QObject
{
    Q_OBJECT
public:
    struct Commands
    {
        std::function<void()> press;
        std::function<void()> release;
        std::function<void()> toggle;
        std::function<void()> cancel;
        std::function<void()> hide;    // hides Quenmar, or brings it back
        std::function<void()> rewrite; // voice rewrite of the selected text
    };

    // What is asked of the desktop: each change of it is a session of its own.
    struct Wish
    {
        DictationModifier modifier = DictationModifier::disabled;
        RewriteShortcut rewrite = RewriteShortcut::off;
        friend bool operator==(const Wish &, const Wish &) = default;
    };

    PortalDictationKeys(std::unique_ptr<PortalShortcuts> portal, std::shared_ptr<DesktopWays> ways, Commands commands,
                        QObject *parent = nullptr);

    // Binds the shortcuts for `wish` (again, when the user changed a key) and publishes the
    // desktop's answer.
    QCoro::Task<> bind(Wish wish);
    // Reads what the desktop gives now (the user may have changed it in the desktop's settings).
    QCoro::Task<> refresh();
    PortalShortcuts &portal() { return *m_portal; }
    // The session paused with the key down: the desktop may never tell its release, and the next
    // press is a press again. Nothing is started or stopped.
    void forgetHeld() { m_held = false; }

    static const QString dictateID;
    static const QString toggleID;
    static const QString cancelID;
    static const QString hideID;
    static const QString rewriteID;

private:
    void publish(const QList<PortalShortcut> &given, const QString &problem);

    std::unique_ptr<PortalShortcuts> m_portal;
    std::shared_ptr<DesktopWays> m_ways;
    Commands m_commands;
    bool m_held = false;
    bool m_binding = false;
    std::optional<Wish> m_wanted; // the next bind's key, while one is under way
};

// The shortcuts asked of the portal for the user's keys: the dictation key as the desktop's
// shortcut names write it, Ctrl+Shift+Space for the toggle, a cancel key the user chooses,
// Ctrl+Shift+H to hide and bring back, and the voice rewrite key chosen in Settings (none while Off).
QList<PortalShortcut> portalShortcutsFor(PortalDictationKeys::Wish wish);
// The same as the session's options carry them, read by KDE Plasma 5.27 as key sequences: a lone
// modifier is no key there (it binds a broken one), so the dictation key asks for Ctrl+Alt+Space.
QList<PortalShortcut> portalSessionShortcutsFor(PortalDictationKeys::Wish wish);

} // namespace quenmar
