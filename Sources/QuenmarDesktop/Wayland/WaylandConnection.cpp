/*
 * Keeps a connection to the Wayland compositor with its own event queue and a thread that reads
 * it. `open` binds the globals and collects the existing windows on the caller's thread, then
 * starts `serve`, which from there on dispatches events while holding `m_lock`. Public methods
 * take the same lock to read or change what the listeners share, and `roundtrip` waits on
 * `m_changed` for that thread to deliver the answer. Activation handlers are sent through `post`
 * to the thread of `m_context`, whereas the selection listener is called directly during dispatch.
 * Once `m_broken` is set the connection is not revived.
 */
#include "QuenmarDesktop/Wayland/WaylandConnection.h"

#include "QuenmarCore/Support/Logging.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <wayland-client.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace quenmar {

// One open window, passed as the user data of its handle's listener. `addToplevel` creates it, and
// the closed event or the destructor deletes it. Its address also serves as the window's id in
// `activeToplevel`.
struct WaylandConnection::ToplevelState
{
    zwlr_foreign_toplevel_handle_v1 *handle = nullptr;
    WaylandConnection *connection = nullptr;
    // What the last done event made current, and what comes before the next one.
    Toplevel current, pending;
    bool activated = false, pendingActivated = false;
};

// A clipboard offer whose types arrive one event at a time, before the selection event says which
// offer is the current one.
struct WaylandConnection::Offer
{
    zwlr_data_control_offer_v1 *offer = nullptr;
    QStringList types;
};

namespace {

// libwayland keeps the pointer to a listener, not a copy, so each listener here has static
// storage.
const wl_registry_listener registryListener{&WaylandConnection::global, &WaylandConnection::globalRemove};

} // namespace

// The attempt is made once: a failed `open` leaves null for the rest of the run, with no second
// try. A connection that succeeded is not deleted here, so callers must not delete it either.
WaylandConnection *WaylandConnection::instance()
{
    static WaylandConnection *connection = [] {
        auto *c = new WaylandConnection(false);
        if (!c->open()) {
            delete c;
            return static_cast<WaylandConnection *>(nullptr);
        }
        return c;
    }();
    return connection;
}

// Each call makes a separate connection that belongs to the caller; null when it could not be
// opened.
std::unique_ptr<WaylandConnection> WaylandConnection::keyboardConnection()
{
    std::unique_ptr<WaylandConnection> connection(new WaylandConnection(true));
    if (!connection->open())
        return nullptr;
    return connection;
}

// Also cleans up after an `open` that stopped halfway, which is why each member is tested. The
// thread has to be gone before anything is destroyed, since it polls the descriptors and
// dispatches to these objects.
WaylandConnection::~WaylandConnection()
{
    m_stop = true;
    // `serve` polls without a timeout, so the flag alone would not be noticed and the join could
    // hang.
    wake();
    if (m_thread.joinable())
        m_thread.join();
    if (m_wake >= 0)
        ::close(m_wake);
    if (!m_display)
        return;
    // A keyboard's connection goes when the compositor refused it: what it bound goes with it.
    for (ToplevelState *state : std::exchange(m_toplevelStates, {})) {
        zwlr_foreign_toplevel_handle_v1_destroy(state->handle);
        delete state;
    }
    for (Offer *offer : std::exchange(m_offers, {})) {
        zwlr_data_control_offer_v1_destroy(offer->offer);
        delete offer;
    }
    if (m_device)
        zwlr_data_control_device_v1_destroy(m_device);
    if (m_toplevels)
        zwlr_foreign_toplevel_manager_v1_destroy(m_toplevels);
    if (m_dataControl)
        zwlr_data_control_manager_v1_destroy(m_dataControl);
    if (m_virtualKeyboards)
        zwp_virtual_keyboard_manager_v1_destroy(m_virtualKeyboards);
    if (m_seat)
        wl_seat_destroy(m_seat);
    if (m_registry)
        wl_registry_destroy(m_registry);
    // The queue goes after the objects attached to it and before the display it belongs to.
    if (m_queue)
        wl_event_queue_destroy(m_queue);
    wl_display_disconnect(m_display);
}

// Runs once for each global the compositor announces. A keyboard connection takes only the seat
// and the virtual keyboard manager; the order of the branches does this, as the data control and
// toplevel managers come after the `m_keyboardOnly` test. Only the first seat is bound.
void WaylandConnection::global(void *data, wl_registry *registry, uint32_t name, const char *interface,
                               uint32_t version)
{
    auto *self = static_cast<WaylandConnection *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->m_seat) {
        self->m_seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        self->m_virtualKeyboards = static_cast<zwp_virtual_keyboard_manager_v1 *>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    } else if (self->m_keyboardOnly) {
        return;
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        // Binding above the announced version is a protocol error, and the listeners here are
        // written for version 2 at most: an announced 1 is bound as 1, an announced 3 as 2.
        self->m_dataControlVersion = std::min(version, 2u);
        self->m_dataControl = static_cast<zwlr_data_control_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, self->m_dataControlVersion));
    } else if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
        self->m_toplevels = static_cast<zwlr_foreign_toplevel_manager_v1 *>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
    }
}

// Removals are ignored, but the entry must exist: libwayland aborts when an event arrives for a
// null handler.
void WaylandConnection::globalRemove(void *, wl_registry *, uint32_t) {}

// False leaves whatever was already made in place for the destructor. No locking is needed in
// here, because the thread starts as the last step.
bool WaylandConnection::open()
{
    // Without this test `wl_display_connect` would fall back to the socket name "wayland-0".
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    m_display = wl_display_connect(nullptr);
    if (!m_display)
        return false;
    m_queue = wl_display_create_queue(m_display);
    // An object made through the wrapper belongs to `m_queue` from the start. Setting the queue on
    // the registry afterwards would leave a moment in which its events could land in the default
    // queue, which `serve` does not dispatch.
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(m_display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), m_queue);
    m_registry = wl_display_get_registry(wrapper);
    wl_proxy_wrapper_destroy(wrapper);
    wl_registry_add_listener(m_registry, &registryListener, this);
    // The globals arrive during this roundtrip, so `m_toplevels` and the other managers cannot be
    // tested before it.
    if (wl_display_roundtrip_queue(m_display, m_queue) < 0)
        return false;
    // Belongs to the thread that calls `open`, and posted work runs there. It must exist before
    // the windows are listed, as an active one among them already posts.
    m_context = std::make_unique<QObject>();
    if (m_toplevels) {
        static const zwlr_foreign_toplevel_manager_v1_listener listener{
            [](void *data, zwlr_foreign_toplevel_manager_v1 *, zwlr_foreign_toplevel_handle_v1 *handle) {
                static_cast<WaylandConnection *>(data)->addToplevel(handle);
            },
            [](void *data, zwlr_foreign_toplevel_manager_v1 *) {
                // The compositor has finished with the list: nothing is known of the focus now.
                auto *self = static_cast<WaylandConnection *>(data);
                self->m_toplevels = nullptr;
            },
        };
        zwlr_foreign_toplevel_manager_v1_add_listener(m_toplevels, &listener, this);
        // The toplevels that exist already come now.
        if (wl_display_roundtrip_queue(m_display, m_queue) < 0)
            return false;
    }
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wake < 0)
        return false;
    m_thread = std::thread([this] { serve(); });
    return true;
}

// Window events only fill `pending`; the done event makes them current together, so a reader does
// not see a new title with an old application id.
void WaylandConnection::addToplevel(zwlr_foreign_toplevel_handle_v1 *handle)
{
    auto *state = new ToplevelState{handle, this, {}, {}, false, false};
    static const zwlr_foreign_toplevel_handle_v1_listener listener{
        // title
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, const char *title) {
            static_cast<ToplevelState *>(data)->pending.title = QString::fromUtf8(title);
        },
        // app_id
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, const char *appId) {
            static_cast<ToplevelState *>(data)->pending.appId = QString::fromUtf8(appId);
        },
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
        [](void *, zwlr_foreign_toplevel_handle_v1 *, wl_output *) {},
        // state
        [](void *data, zwlr_foreign_toplevel_handle_v1 *, wl_array *states) {
            auto *s = static_cast<ToplevelState *>(data);
            // Each state event carries the full set of states, so a window is inactive unless this
            // array says otherwise.
            s->pendingActivated = false;
            const auto *values = static_cast<const uint32_t *>(states->data);
            // `size` counts bytes: an array of 8 bytes holds two states.
            for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
                if (values[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
                    s->pendingActivated = true;
        },
        // done
        [](void *data, zwlr_foreign_toplevel_handle_v1 *) {
            auto *s = static_cast<ToplevelState *>(data);
            // Only the change from inactive to active counts; a done event for a new title of the
            // active window does not call the handlers.
            const bool becameActive = s->pendingActivated && !s->activated;
            // `pending` is copied and not cleared, because the compositor sends only what changed.
            s->current = s->pending;
            s->activated = s->pendingActivated;
            WaylandConnection *owner = s->connection;
            // `refusesFocus` reads `current`, so it has to come after the copy above. A refused
            // window does not become `m_lastActive`, and its activation is not announced; the
            // window that was active before it is asked to take the focus again.
            if (becameActive && owner->refusesFocus(s)) {
                if (ToplevelState *back = owner->m_lastActive; back && back != s && owner->m_seat) {
                    zwlr_foreign_toplevel_handle_v1_activate(back->handle, owner->m_seat);
                    wl_display_flush(owner->m_display);
                    owner->m_handingBack = back;
                }
                return;
            }
            // The expectation is dropped by whichever window becomes active next. If it is the one
            // handed back to, `m_lastActive` already names it and nothing is announced; if the
            // user chose another meanwhile, that one is treated as a normal change.
            if (becameActive && std::exchange(owner->m_handingBack, nullptr) == s)
                return; // the keyboard back where it was: no change of the user's
            if (becameActive)
                owner->m_lastActive = s;
            if (becameActive && s->connection->m_context) {
                WaylandConnection *c = s->connection;
                c->post([c] {
                    // Goes through a copy, so a handler may add or remove handlers while the loop
                    // runs. The list itself is not locked: change it only on the thread of
                    // `m_context`.
                    for (const auto &[id, handler] : QList(c->m_activated))
                        handler();
                });
            }
        },
        // closed
        [](void *data, zwlr_foreign_toplevel_handle_v1 *closed) {
            auto *s = static_cast<ToplevelState *>(data);
            // Each pointer to the state must be cleared before the delete, or the next done event
            // or `activeToplevel` would use freed memory.
            s->connection->m_toplevelStates.removeOne(s);
            if (s->connection->m_lastActive == s)
                s->connection->m_lastActive = nullptr;
            if (s->connection->m_handingBack == s)
                s->connection->m_handingBack = nullptr;
            zwlr_foreign_toplevel_handle_v1_destroy(closed);
            delete s;
        },
        [](void *, zwlr_foreign_toplevel_handle_v1 *, zwlr_foreign_toplevel_handle_v1 *) {},
    };
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &listener, state);
    m_toplevelStates.append(state);
}

// While a refused window has the focus, the window active before it is answered instead, or the
// refused one itself when no earlier one is known. The id is an address, so it tells open windows
// apart but may come back after one has closed.
std::optional<WaylandConnection::Toplevel> WaylandConnection::activeToplevel()
{
    std::lock_guard guard(m_lock);
    for (const ToplevelState *s : std::as_const(m_toplevelStates)) {
        if (!s->activated)
            continue;
        const ToplevelState *active = refusesFocus(s) && m_lastActive ? m_lastActive : s;
        Toplevel toplevel = active->current;
        toplevel.id = quintptr(active);
        return toplevel;
    }
    return std::nullopt;
}

// The application id must match exactly, the title only at its start: a refused "Panel" also
// covers "Panel - Quenmar". An empty title in the list would match every window of that
// application. Call it with `m_lock` held once the thread runs.
bool WaylandConnection::refusesFocus(const ToplevelState *s) const
{
    // The toolkit may add the application's name to the title.
    return std::any_of(m_focusRefused.cbegin(), m_focusRefused.cend(), [s](const auto &r) {
        return r.first == s->current.appId && s->current.title.startsWith(r.second);
    });
}

// Only records the pair, and a repeated one is not added again. It takes effect at the window's
// next activation and does not move a focus it already has.
void WaylandConnection::handFocusBack(const QString &appId, const QString &title)
{
    std::lock_guard guard(m_lock);
    if (!m_focusRefused.contains({appId, title}))
        m_focusRefused.append({appId, title});
}

// Ids count upwards and are not given out again after a removal, so an outdated id cannot remove a
// newer handler.
int WaylandConnection::addActivationHandler(std::function<void()> handler)
{
    const int id = m_nextHandler++;
    m_activated.append({id, std::move(handler)});
    return id;
}

void WaylandConnection::removeActivationHandler(int id)
{
    m_activated.removeIf([id](const auto &h) { return h.first == id; });
}

// There is one device per connection: a later call replaces the listener and returns the same
// device. Null means that the compositor offers no data control or no seat. The listener's
// functions run on the serving thread during dispatch, so they must not call `roundtrip`, which
// waits for that very thread.
zwlr_data_control_device_v1 *WaylandConnection::dataDevice(SelectionListener listener)
{
    if (!m_dataControl || !m_seat)
        return nullptr;
    std::lock_guard guard(m_lock);
    m_selectionListener = std::move(listener);
    if (m_device)
        return m_device;
    static const zwlr_data_control_offer_v1_listener offerListener{
        [](void *data, zwlr_data_control_offer_v1 *, const char *type) {
            static_cast<Offer *>(data)->types.append(QString::fromUtf8(type));
        },
    };
    static const zwlr_data_control_device_v1_listener deviceListener{
        // data_offer
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            auto *self = static_cast<WaylandConnection *>(data);
            auto *o = new Offer{offer, {}};
            self->m_offers.append(o);
            // The offer's types follow right after this event, so the listener has to be attached
            // here.
            zwlr_data_control_offer_v1_add_listener(offer, &offerListener, o);
        },
        // selection
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *offer) {
            auto *self = static_cast<WaylandConnection *>(data);
            QStringList types;
            // Every earlier offer is done with: the clipboard's is replaced, a primary one unused.
            for (Offer *o : std::exchange(self->m_offers, {})) {
                // The current offer stays valid until the next selection event. For an emptied
                // clipboard `offer` is null: nothing matches, each stored offer is destroyed, and
                // the listener gets null with no types.
                if (o->offer == offer) {
                    types = o->types;
                    self->m_offers.append(o);
                    continue;
                }
                zwlr_data_control_offer_v1_destroy(o->offer);
                delete o;
            }
            if (self->m_selectionListener.selection)
                self->m_selectionListener.selection(offer, types);
        },
        // finished
        [](void *data, zwlr_data_control_device_v1 *device) {
            auto *self = static_cast<WaylandConnection *>(data);
            if (self->m_selectionListener.finished)
                self->m_selectionListener.finished();
            zwlr_data_control_device_v1_destroy(device);
            // With the pointer cleared, the next call of `dataDevice` asks for a new device.
            self->m_device = nullptr;
        },
        // primary_selection: not ours to keep; its offer goes with the next selection.
        [](void *, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *) {},
    };
    m_device = zwlr_data_control_manager_v1_get_data_device(m_dataControl, m_seat);
    zwlr_data_control_device_v1_add_listener(m_device, &deviceListener, this);
    return m_device;
}

// Tries up to 100 times with a wait of at most 10 ms each, so a compositor that does not read
// holds the caller for about a second. Running out of tries, or an error other than EAGAIN, marks
// the connection as broken for good.
bool WaylandConnection::flush()
{
    if (m_broken)
        return false;
    // Requests are small; a full socket buffer empties as the compositor reads.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (wl_display_flush(m_display) >= 0)
            return true;
        if (errno != EAGAIN)
            break;
        pollfd out{wl_display_get_fd(m_display), POLLOUT, 0};
        ::poll(&out, 1, 10);
    }
    m_broken = true;
    return false;
}

// True once the compositor has handled everything sent before it; false when the limit passes or
// the connection breaks. The reply is dispatched by `serve`, so this must be called from another
// thread.
bool WaylandConnection::roundtrip(std::chrono::milliseconds limit)
{
    if (m_broken)
        return false;
    struct Done
    {
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    auto *wrapper = static_cast<wl_display *>(wl_proxy_create_wrapper(m_display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapper), m_queue);
    wl_callback *callback = nullptr;
    {
        // Held across both calls so that the serving thread cannot dispatch the reply before the
        // listener is attached.
        std::lock_guard guard(m_lock);
        callback = wl_display_sync(wrapper);
        static const wl_callback_listener listener{[](void *data, wl_callback *, uint32_t) {
            static_cast<Done *>(data)->done = true;
        }};
        wl_callback_add_listener(callback, &listener, done.get());
    }
    wl_proxy_wrapper_destroy(wrapper);
    if (!flush())
        return false;
    std::unique_lock guard(m_lock);
    const bool answered = m_changed.wait_for(guard, limit, [&] { return done->done || m_broken; });
    // The callback is ours to destroy; one that never fired stays silent once destroyed.
    wl_callback_destroy(callback);
    // A broken connection also ends the wait, so only the reply itself counts as success.
    return answered && done->done;
}

// Queued even when called on the context's own thread, so the work runs after the dispatch that
// posted it and not inside it. Work still waiting when the context goes is dropped.
void WaylandConnection::post(std::function<void()> work)
{
    QPointer<QObject> context = m_context.get();
    QMetaObject::invokeMethod(m_context.get(), [context, work = std::move(work)] {
        if (context)
            work();
    }, Qt::QueuedConnection);
}

// Adds one to the event counter that `serve` polls; does nothing when `open` failed before
// creating it.
void WaylandConnection::wake()
{
    if (m_wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
}

void WaylandConnection::serve()
{
    const int fd = wl_display_get_fd(m_display);
    while (!m_stop) {
        {
            std::lock_guard guard(m_lock);
            // A read can be prepared only while the queue is empty, so events left in it are
            // dispatched first. A prepared read must then end in either a read or a cancel.
            while (wl_display_prepare_read_queue(m_display, m_queue) != 0) {
                if (wl_display_dispatch_queue_pending(m_display, m_queue) < 0)
                    break;
            }
        }
        // Sends what the listeners requested during dispatch before the thread goes to sleep. The
        // lock is not held during the poll, so other threads can work meanwhile.
        wl_display_flush(m_display);
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        // A hang-up or an error goes to the read as well, since that is where the failure shows.
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (wl_display_read_events(m_display) < 0) {
                m_broken = true;
            }
        } else {
            // Woken by `wake` alone: an announced read that is neither done nor cancelled would
            // block other threads reading this display.
            wl_display_cancel_read(m_display);
        }
        if (fds[1].revents & POLLIN) {
            // One read resets the counter however often `wake` was called: two calls are read as
            // 2. Left unread, it would make each later poll return at once.
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof count);
        }
        {
            std::lock_guard guard(m_lock);
            // `wl_display_read_events` only puts events into the queues; the listeners run here,
            // under the lock.
            if (wl_display_dispatch_queue_pending(m_display, m_queue) < 0 || wl_display_get_error(m_display) != 0)
                m_broken = true;
        }
        // Sent after each pass, whatever arrived; a waiting `roundtrip` checks for itself whether
        // its reply was among it.
        m_changed.notify_all();
        if (m_broken) {
            qCWarning(coreLog) << (m_keyboardOnly ? "the Wayland compositor closed Quenmar's keyboard"
                                                  : "the Wayland compositor closed Quenmar's connection");
            break;
        }
    }
    m_changed.notify_all();
}

} // namespace quenmar
