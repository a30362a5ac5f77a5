#pragma once

#include "QuenmarDesktop/GlobalHotkeys.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

// The buses the login session's interruptions are heard on. None for either is the one GLib finds
// for this process: DBUS_SESSION_BUS_ADDRESS for the session bus, DBUS_SYSTEM_BUS_ADDRESS or the
// system's own socket for the system bus.
struct SessionBuses
{
    std::optional<QByteArray> sessionAddress;
    std::optional<QByteArray> systemAddress;
    // How long logind's Lock counts without the locker's LockedHint: lockers that set no hint
    // (swaylock) never send the Unlock either, and the key must not wait for it for good.
    std::chrono::milliseconds unconfirmedLock = std::chrono::seconds(10);
};

// What takes the login session from the user on every Linux desktop, X11 or Wayland alike:
// - the screen locked, said by GNOME Shell (org.gnome.ScreenSaver), by org.freedesktop.ScreenSaver
//   (KDE Plasma and others) or by logind (the session's LockedHint, its Lock and Unlock); it stays
//   locked while any of them says so, and each one's unlock clears only its own lock; logind's Lock
//   that the locker does not confirm with the hint ends after `SessionBuses::unconfirmedLock`;
// - the session switched away from (logind's Active: another user's session in front);
// - the system going to sleep (logind's PrepareForSleep).
// Each is read at start too, so a start behind a lock knows it, and told as a change from an
// unlocked, active, awake session. Only the current owner of each service's name is believed: no
// other client of the bus can unlock the screen for it. A bus or service that is not there says
// nothing; nothing waits on the buses. Main thread only; nothing is told once it is destroyed.
class SessionInterruptions
{
public:
    using Handler = std::function<void(ModifierTapInterruption)>;

    explicit SessionInterruptions(Handler handler, const SessionBuses &buses = {});
    ~SessionInterruptions();
    SessionInterruptions(const SessionInterruptions &) = delete;
    SessionInterruptions &operator=(const SessionInterruptions &) = delete;

    // What has been told so far.
    bool screenLocked() const;
    bool sessionActive() const;
    bool systemAwake() const;

    struct Core;

private:
    std::shared_ptr<Core> m_core;
};

// The observer on this process's own buses as GlobalHotkeys::Operations::observeInterruptions
// takes it: it hears until the function answered is called.
std::function<void()> observeSessionInterruptions(SessionInterruptions::Handler handler);

} // namespace quenmar
