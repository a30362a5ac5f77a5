/*
 * Watches whether the sound server can be reached and reports changes through a callback. A Loop
 * keeps one context on its own PulseAudio thread; when the context fails, it drops it, reports
 * false and sets a timer to connect again. Reports are queued to a receiver object, so apply runs
 * on the thread that created the watch, where repeated values are filtered out.
 */
#include "QuenmarAudio/Capture/SoundServerWatch.h"

#include <QMetaObject>

#include <pulse/pulseaudio.h>

#include <functional>

namespace quenmar {

namespace {

constexpr pa_usec_t retryInterval = 2 * PA_USEC_PER_SEC;

} // namespace

// Everything here runs on the loop's thread, or with its lock held.
struct SoundServerWatch::Loop
{
    explicit Loop(std::function<void(bool)> reporting)
        : report(std::move(reporting))
        , loop(pa_threaded_mainloop_new())
    {
        pa_threaded_mainloop_set_name(loop, "quenmar-sound-watch");
        pa_threaded_mainloop_lock(loop);
        connect();
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_start(loop);
    }

    // The context and the timer are removed under the lock, but the lock is released before
    // stopping, which waits for the loop's thread.
    ~Loop()
    {
        pa_threaded_mainloop_lock(loop);
        drop();
        if (retry)
            api()->time_free(retry);
        retry = nullptr;
        pa_threaded_mainloop_unlock(loop);
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }

    pa_mainloop_api *api() const { return pa_threaded_mainloop_get_api(loop); }

    void connect()
    {
        context = pa_context_new(api(), "Quenmar sound server watch");
        if (!context) {
            lost();
            return;
        }
        pa_context_set_state_callback(context, &Loop::stateChanged, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    void drop()
    {
        if (!context)
            return;
        // Cleared first, or the disconnect would report a terminated state and enter lost again.
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }

    // The server went away or never answered: say so, and try again in a while.
    void lost()
    {
        drop();
        report(false);
        // One pending timer is enough; a second would lead to two contexts.
        if (retry)
            return;
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), retryInterval);
        retry = api()->time_new(
            api(), &when,
            [](pa_mainloop_api *a, pa_time_event *event, const timeval *, void *data) {
                auto *self = static_cast<Loop *>(data);
                a->time_free(event);
                // Forgotten before connecting, because connect may fail at once and lost must then
                // be able to set a new timer.
                self->retry = nullptr;
                self->connect();
            },
            this);
    }

    static void stateChanged(pa_context *c, void *data)
    {
        auto *self = static_cast<Loop *>(data);
        const pa_context_state_t state = pa_context_get_state(c);
        if (state == PA_CONTEXT_READY)
            self->report(true);
        else if (!PA_CONTEXT_IS_GOOD(state))
            self->lost();
    }

    std::function<void(bool)> report;
    pa_threaded_mainloop *loop;
    pa_context *context = nullptr;
    pa_time_event *retry = nullptr;
};

SoundServerWatch::SoundServerWatch(std::function<void(bool)> changed)
    : m_changed(std::move(changed))
    , m_receiver(std::make_unique<QObject>())
{
    QObject *receiver = m_receiver.get();
    m_loop = std::make_unique<Loop>([this, receiver](bool available) {
        QMetaObject::invokeMethod(receiver, [this, available] { apply(available); }, Qt::QueuedConnection);
    });
}

SoundServerWatch::~SoundServerWatch()
{
    // Ends the loop's thread while the receiver still exists, since reports are posted to it
    // through a raw pointer.
    m_loop.reset();
}

void SoundServerWatch::apply(bool available)
{
    // An absent server causes another false report after each retry, about every two seconds; only
    // a change goes on.
    if (m_available == available)
        return;
    m_available = available;
    if (m_changed)
        m_changed(available);
}

} // namespace quenmar
