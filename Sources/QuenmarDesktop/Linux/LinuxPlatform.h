#pragma once

#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/MeetingAudioActivityReader.h"

namespace quenmar {

// The real operations on Linux: X11 (window focus, XTest, XInput 2, key grabs, XFixes), AT-SPI for
// other applications' fields, QClipboard for the clipboard and PulseAudio for audio activity.
DesktopIntegration::Operations linuxDesktopOperations();
// What every Linux desktop shares: AT-SPI for other applications' fields, the uptime clock and
// this process's own menus; the windowing system's backend adds the focus, the clipboard and keys.
DesktopIntegration::Operations accessibilityDesktopOperations();
GlobalHotkeys::Operations linuxHotkeyOperations();
MeetingAudioActivityReader::Operations linuxAudioActivityOperations();

// Pointer motion anywhere on the desktop (XInput 2 raw motion on the root), told at most once per
// event-loop pass; none without X11. Removing an unknown reference does nothing.
std::optional<quint64> addPointerMotionMonitor(std::function<void()> handler);
void removePointerMotionMonitor(quint64 reference);
// Shows one of our windows on every workspace (_NET_WM_STATE_STICKY); nothing without X11.
void makeWindowSticky(quintptr window);
// Whether a compositing manager draws translucent windows; without one their clear parts are black.
bool compositingManagerRunning();

// The keyboard focus of another application's window, noted as one of our own menus opens: Qt
// hands the focus to our own window when the menu closes, and a dictation started or finished
// from the menu belongs to the user's window.
struct ForeignFocus
{
    unsigned long window = 0;
};
std::optional<ForeignFocus> foreignFocus();
// Whether that window has the focus now; it is given back only from this process, never taken
// from another application the user went to.
bool returnFocus(const ForeignFocus &focus);

// The application as the window system and /proc know it.
std::optional<RunningApplication> runningApplication(qint32 pid);

} // namespace quenmar
