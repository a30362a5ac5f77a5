#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

struct wl_display;
struct wl_event_queue;
struct wl_registry;
struct wl_seat;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_device_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;

class QObject;

namespace quenmar {

// This process's own connection to the compositor, beside the toolkit's: the clipboard through
// data-control, a virtual keyboard and the list of toplevels, where the compositor offers them.
// Its events are read and handled on a thread of its own, so a paste target's request for what we
// offer is answered at once however busy the main thread is; requests go out from the main thread.
// None without a compositor.
class WaylandConnection
{
public:
    // The process's connection for the clipboard and the list of toplevels.
    static WaylandConnection *instance();
    // A connection of its own for a virtual keyboard: a compositor that refuses a keymap closes the
    // connection that sent it, and the clipboard's must stay up to give the user's clipboard back.
    static std::unique_ptr<WaylandConnection> keyboardConnection();
    ~WaylandConnection();

    wl_display *display() const { return m_display; }
    wl_seat *seat() const { return m_seat; }
    zwlr_data_control_manager_v1 *dataControl() const { return m_dataControl; }
    zwp_virtual_keyboard_manager_v1 *virtualKeyboards() const { return m_virtualKeyboards; }
    bool hasToplevels() const { return m_toplevels != nullptr; }
    // The compositor went away or refused a request: nothing more goes out or comes in.
    bool broken() const { return m_broken; }

    // The toplevel that has the keyboard now (the activated one, or while one of ours that refuses
    // the keyboard is activated, the one it goes back to), from foreign-toplevel management; none
    // where the compositor offers it not or no toplevel is active.
    struct Toplevel
    {
        QString appId;
        QString title;
        quintptr id = 0; // the same toplevel for as long as it is open
    };
    std::optional<Toplevel> activeToplevel();
    // Told on the main thread when another toplevel becomes active.
    int addActivationHandler(std::function<void()> handler);
    // Our own toplevels with this title never keep the keyboard: the compositor may activate
    // them when they show (sway activates every new window), and the activation goes straight
    // back to the toplevel that had it, unseen by the activation handlers.
    void handFocusBack(const QString &appId, const QString &title);
    void removeActivationHandler(int id);

    // The events handled on the connection's thread hold this lock; so does the main thread while
    // it makes or destroys objects whose events the thread may be handling.
    std::mutex &lock() { return m_lock; }
    // Sends what is queued.
    bool flush();
    // Waits until the compositor has handled everything sent so far and the thread the events it
    // sent back; false when it did not answer within the bound.
    bool roundtrip(std::chrono::milliseconds limit = std::chrono::milliseconds(1000));
    // Runs on the main thread, soon.
    void post(std::function<void()> work);

    // The data device's events, for the clipboard (run on the connection's thread, under the lock).
    struct SelectionListener
    {
        std::function<void(zwlr_data_control_offer_v1 *offer, const QStringList &types)> selection;
        std::function<void()> finished;
    };
    zwlr_data_control_device_v1 *dataDevice(SelectionListener listener);

    // The registry's events, for its listener.
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version);
    static void globalRemove(void *data, wl_registry *registry, uint32_t name);

private:
    explicit WaylandConnection(bool keyboardOnly) : m_keyboardOnly(keyboardOnly) {}
    bool open();
    void serve();
    void wake();

    struct ToplevelState;
    struct Offer;
    void addToplevel(zwlr_foreign_toplevel_handle_v1 *handle);
    bool refusesFocus(const ToplevelState *state) const;

    wl_display *m_display = nullptr;
    wl_event_queue *m_queue = nullptr;
    wl_registry *m_registry = nullptr;
    wl_seat *m_seat = nullptr;
    zwlr_data_control_manager_v1 *m_dataControl = nullptr;
    zwlr_data_control_device_v1 *m_device = nullptr;
    zwp_virtual_keyboard_manager_v1 *m_virtualKeyboards = nullptr;
    zwlr_foreign_toplevel_manager_v1 *m_toplevels = nullptr;
    uint32_t m_dataControlVersion = 0;
    bool m_keyboardOnly = false;

    std::mutex m_lock;
    std::condition_variable m_changed;
    QList<ToplevelState *> m_toplevelStates; // under m_lock
    ToplevelState *m_lastActive = nullptr;   // under m_lock: the last toplevel that kept the keyboard
    ToplevelState *m_handingBack = nullptr;  // under m_lock: where a refused activation goes back
    QList<std::pair<QString, QString>> m_focusRefused; // under m_lock: app id and title
    QList<Offer *> m_offers;                 // under m_lock
    SelectionListener m_selectionListener;   // under m_lock
    QList<std::pair<int, std::function<void()>>> m_activated; // main thread
    int m_nextHandler = 1;
    std::unique_ptr<QObject> m_context;      // main thread

    std::thread m_thread;
    int m_wake = -1;
    std::atomic<bool> m_stop = false;
    std::atomic<bool> m_broken = false;
};

} // namespace quenmar
