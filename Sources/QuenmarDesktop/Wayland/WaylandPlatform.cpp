#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Wayland/QtClipboardPasteboard.h"

namespace quenmar {

const QString waylandShortcutSentence = QStringLiteral(
    "On Wayland your desktop hears the dictation key: bind a key to \u201Cquenmar --dictation toggle\u201D in its "
    "keyboard settings.");

DesktopIntegration::Operations waylandDesktopOperations()
{
    DesktopIntegration::Operations o = accessibilityDesktopOperations();
    o.frontmost = [] { return std::optional<RunningApplication>(); };
    o.frontmostPid = [] { return std::optional<qint32>(); };
    o.pasteboard = []() -> std::shared_ptr<Pasteboard> { return QtClipboardPasteboard::shared(); };
    o.postEvent = [](SyntheticKey) {};
    o.pasteShortcut = [] { return std::optional<QList<SyntheticKey>>(); };
    o.x11Session = [] { return false; };
    o.runningApplications = [] { return QList<RunningApplication>(); };
    return o;
}

GlobalHotkeys::Operations waylandHotkeyOperations()
{
    GlobalHotkeys::Operations o;
    o.installHandler = [](std::function<void(quint32)>, GlobalHotkeys::Reference &) { return -1; };
    o.registerHotkey = [](quint32, quint32, GlobalHotkeys::Reference &) { return -1; };
    o.registerRewriteHotkey = [](quint32, GlobalHotkeys::Reference &) { return -1; };
    o.unregisterHotkey = [](GlobalHotkeys::Reference) {};
    o.removeHandler = [](GlobalHotkeys::Reference) {};
    o.addGlobalMonitor = [](quint64, std::function<void(const ModifierTapEvent &)>) {
        return std::optional<GlobalHotkeys::Reference>();
    };
    o.addLocalMonitor = o.addGlobalMonitor;
    o.removeMonitor = [](GlobalHotkeys::Reference) {};
    o.trusted = [] { return false; };
    o.secureInput = [] { return false; };
    o.mouseButtonsDown = [] { return false; };
    o.otherKeysDown = [] { return false; };
    o.application = [] { return std::optional<qint32>(); };
    o.observeInterruptions = [](std::function<void(ModifierTapInterruption)>) { return std::function<void()>([] {}); };
    o.x11Session = [] { return false; };
    o.unavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
    return o;
}

} // namespace quenmar
