#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include "QuenmarDesktop/Linux/AtSpiAccessibility.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarDesktop/Linux/SessionInterruptions.h"
#include "QuenmarDesktop/Linux/WindowOwner.h"
#include "QuenmarDesktop/Wayland/QtClipboardPasteboard.h"
#include "QuenmarDesktop/Wayland/WaylandConnection.h"
#include "QuenmarDesktop/Wayland/WaylandKeyboard.h"
#include "QuenmarDesktop/Wayland/WaylandPasteboard.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QWindow>

#include <wayland-client.h>

#include <unistd.h>

namespace quenmar {

const QString waylandShortcutSentence = QStringLiteral(
    "On Wayland your desktop hears the dictation key: bind a key to \u201Cquenmar --dictation toggle\u201D in its "
    "keyboard settings.");

namespace {

// The application whose toplevel is active: its app_id from the compositor, its process from the
// accessibility tree where one of its windows says it is active. An app_id alone still names a
// terminal; our own windows are this process.
std::optional<RunningApplication> activeApplication()
{
    WaylandConnection *connection = WaylandConnection::instance();
    const std::optional<WaylandConnection::Toplevel> toplevel =
        connection ? connection->activeToplevel() : std::nullopt;
    if (toplevel && toplevel->appId == QGuiApplication::desktopFileName())
        return WindowOwnerRules::application(processOwner(qint32(::getpid())));
    std::optional<qint32> pid = AtSpiAccessibility::instance().activeWindowPid(toplevel ? toplevel->title : QString());
    // A window between two activations may say for a moment that none is active: its process is
    // the one found for that toplevel before.
    static QHash<quintptr, qint32> known;
    if (toplevel && pid)
        known.insert(toplevel->id, *pid);
    else if (toplevel && !pid && known.contains(toplevel->id))
        pid = known.value(toplevel->id);
    if (!toplevel && !pid)
        return std::nullopt;
    WindowOwner owner = pid ? processOwner(*pid) : WindowOwner{};
    if (toplevel) {
        owner.className = toplevel->appId;
        owner.instanceName = toplevel->appId;
    }
    return WindowOwnerRules::application(owner);
}

// Where the compositor lets a client set the clipboard and type: data-control and a virtual
// keyboard (wlroots compositors); elsewhere the words are only copied.
bool insertionReachable()
{
    return WaylandPasteboard::shared() && WaylandKeyboard::shared();
}

} // namespace

const QString waylandInsertionSentence = QStringLiteral(
    "this Wayland desktop lets no app paste into another. Choose Copy when ready, then paste with Ctrl+V.");

DesktopIntegration::Operations waylandDesktopOperations()
{
    DesktopIntegration::Operations o = accessibilityDesktopOperations();
    o.frontmost = activeApplication;
    // Another toplevel activated is the workspace's change of the focus.
    o.observeChanges = [](qint32 pid, const AccessibleElement &element,
                          std::function<void(DestinationObservation::Change)> handler) {
        DestinationObservation::Operations ops = AtSpiAccessibility::instance().observationOperations();
        ops.observeWorkspace = [](std::function<void()> changed) -> std::function<void()> {
            WaylandConnection *connection = WaylandConnection::instance();
            if (!connection)
                return [] {};
            const int id = connection->addActivationHandler(std::move(changed));
            return [connection, id] { connection->removeActivationHandler(id); };
        };
        return DestinationObservation::start(pid, element, std::move(handler), ops);
    };
    o.frontmostPid = []() -> std::optional<qint32> {
        const std::optional<RunningApplication> app = activeApplication();
        return app && app->pid > 0 ? std::optional<qint32>(app->pid) : std::nullopt;
    };
    o.pasteboard = []() -> std::shared_ptr<Pasteboard> {
        if (auto dataControl = WaylandPasteboard::shared())
            return dataControl;
        return QtClipboardPasteboard::shared();
    };
    o.postEvent = [](SyntheticKey key) {
        if (WaylandKeyboard *keyboard = WaylandKeyboard::shared())
            keyboard->key(key.keycode, key.down);
    };
    o.pasteShortcut = []() -> std::optional<QList<SyntheticKey>> {
        if (!WaylandKeyboard::shared())
            return std::nullopt;
        using K = WaylandKeyboard;
        return QList<SyntheticKey>{{K::leftControl, true}, {K::v, true}, {K::v, false}, {K::leftControl, false}};
    };
    // Whether other applications can be pasted into in this session.
    o.x11Session = insertionReachable;
    o.insertionUnavailableSentence = [] { return waylandInsertionSentence; };
    o.observeTermination = [](std::function<void(qint32)>) { return std::function<void()>([] {}); };
    o.ownWindowKeyboard = [] { return bubbleTakesKeyboard() && ownWindowHoldsKeyboard(); };
    o.keyboardReturned = keyboardReturned;
    o.runningApplications = [] { return QList<RunningApplication>(); };
    return o;
}

bool waylandCompositorAnswers()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return false;
    const bool answered = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return answered;
}

namespace {

bool s_bubbleTakesKeyboard = false;

// Without the list of toplevels the activation cannot go back: whether it happens at all is seen
// when one of those windows gets the keyboard.
void watchOwnKeyboard()
{
    static bool watching = false;
    if (watching || !qApp)
        return;
    watching = true;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [] {
        if (ownWindowHoldsKeyboard())
            s_bubbleTakesKeyboard = true;
    });
}

} // namespace

void keepFocusAway(const QString &windowTitle)
{
    WaylandConnection *connection = WaylandConnection::instance();
    if (connection)
        connection->handFocusBack(QGuiApplication::desktopFileName(), windowTitle);
    if (!connection || !connection->hasToplevels())
        watchOwnKeyboard();
}

bool ownWindowHoldsKeyboard()
{
    const QWindow *window = QGuiApplication::focusWindow();
    return window && window->flags().testFlag(Qt::WindowDoesNotAcceptFocus);
}

bool bubbleTakesKeyboard()
{
    return s_bubbleTakesKeyboard;
}

QCoro::Task<bool> keyboardReturned(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QPointer<QGuiApplication> application(qobject_cast<QGuiApplication *>(qApp));
    while (application && ownWindowHoldsKeyboard() && !deadline.hasExpired())
        co_await qCoro(application.data(), &QGuiApplication::focusWindowChanged,
                       std::chrono::milliseconds(deadline.remainingTime()));
    co_return !ownWindowHoldsKeyboard();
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
    // The lock, a switch of user and sleep, as on X11; no workspace change reaches a client here.
    o.observeInterruptions = observeSessionInterruptions;
    o.x11Session = [] { return false; };
    o.unavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
    return o;
}

} // namespace quenmar
