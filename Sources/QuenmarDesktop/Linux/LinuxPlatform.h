#pragma once

#include "QuenmarDesktop/DesktopIntegration.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/MeetingAudioActivityReader.h"

namespace quenmar {

// The real operations on Linux: X11 (window focus, XTest, XInput 2, key grabs, XFixes), AT-SPI for
// other applications' fields, QClipboard for the clipboard and PulseAudio for audio activity.
DesktopIntegration::Operations linuxDesktopOperations();
GlobalHotkeys::Operations linuxHotkeyOperations();
MeetingAudioActivityReader::Operations linuxAudioActivityOperations();

// The application as the window system and /proc know it.
std::optional<RunningApplication> runningApplication(qint32 pid);

} // namespace quenmar
