/*
 * Keeps a live table of the sound server's playback and recording streams, copied out on request,
 * and finds the executable behind a process id. Once the connection is ready, the libpulse loop
 * thread subscribes to changes and asks for both stream lists; the answers fill a map, and later
 * events insert, replace or remove single entries. A failed connection empties the map and is
 * tried again by a timer. The loop thread writes the map and status while table() reads them on
 * the caller's thread, so both take the State mutex.
 */
#include "QuenmarDesktop/Linux/PulseAudioActivity.h"

#include <QFileInfo>
#include <QMap>

#include <pulse/pulseaudio.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quenmar {

// The owner of /proc/PID is compared with this process's real user before the exe link is read, so
// another user's process gives none even where the link is readable.
std::optional<QString> userProcessExecutable(qint32 pid)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray proc = QByteArray("/proc/") + QByteArray::number(pid);
    struct stat info;
    if (::stat(proc.constData(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    char target[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    const ssize_t n = ::readlink(QByteArray(proc + "/exe").constData(), target, sizeof target - 1);
    if (n <= 0)
        return std::nullopt; // a zombie or another user's process
    QString path = QString::fromLocal8Bit(target, int(n));
    // Linux appends this suffix once the running file has been unlinked, as an upgrade does. It is
    // ten characters long, so "/usr/bin/app (deleted)" ends as "app".
    if (path.endsWith(QLatin1StringView(" (deleted)")))
        path.chop(10);
    return QFileInfo(path).fileName();
}

struct PulseAudioActivity::State
{
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_time_event *retry = nullptr;

    // Guards the fields from ready to streams. The loop, context and retry timer above are used on
    // the loop thread or under the loop's own lock instead.
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    bool listed = false;
    bool settled = false; // the first connection attempt has either listed or failed
    // Stream lists still to end after a connection; listed turns true only when this reaches 0.
    int pending = 0;
    int status = PA_ERR_CONNECTIONREFUSED;
    QString error = QString::fromUtf8(pa_strerror(PA_ERR_CONNECTIONREFUSED));
    QMap<quint64, AudioStream> streams; // in the server's order // kind in the top bit, stream index below

    // The server numbers playback and recording streams separately, so both may have an index 7:
    // the output's key is 7 and the input's is 2^63 + 7.
    static quint64 key(AudioStream::Direction d, uint32_t index)
    {
        return (quint64(d == AudioStream::Direction::input) << 63) | index;
    }

    static AudioStream streamOf(AudioStream::Direction d, uint32_t client, int corked, pa_proplist *props)
    {
        AudioStream s;
        s.direction = d;
        s.corked = corked != 0;
        s.hasClient = client != PA_INVALID_INDEX;
        // The pid is text in a property list, so it is taken only if it parses to a positive
        // number; otherwise s.pid keeps its default.
        if (const char *pid = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID)) {
            bool ok = false;
            const qint32 value = QByteArray(pid).toInt(&ok);
            if (ok && value > 0)
                s.pid = value;
        }
        if (const char *binary = pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_BINARY))
            s.binary = QString::fromUtf8(binary);
        return s;
    }

    void connect()
    {
        if (context) {
            // Disconnecting moves the old context to the terminated state. With its callback still
            // set, that would run failed() and schedule another retry.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Quenmar audio activity");
        pa_context_set_state_callback(context, &State::onState, this);
        pa_context_set_subscribe_callback(context, &State::onEvent, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
            failed();
    }

    void failed()
    {
        {
            std::lock_guard lock(mutex);
            ready = false;
            listed = false;
            streams.clear();
            settled = true;
            status = pa_context_errno(context);
            // A context that ended without an error reports PA_OK; table() needs an error to hand
            // out whenever nothing is listed.
            if (status == PA_OK)
                status = PA_ERR_CONNECTIONTERMINATED;
            error = QString::fromUtf8(pa_strerror(status));
        }
        changed.notify_all();
        scheduleRetry();
    }

    void scheduleRetry()
    {
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(loop);
        timeval when;
        pa_gettimeofday(&when);
        pa_timeval_add(&when, 2 * PA_USEC_PER_SEC);
        // A fired time event stays allocated until it is freed, so one event is made and then
        // moved 2 s ahead for each later retry.
        if (retry)
            api->time_restart(retry, &when);
        else
            retry = api->time_new(api, &when, &State::onRetry, this);
    }

    static void onRetry(pa_mainloop_api *, pa_time_event *, const timeval *, void *self)
    {
        static_cast<State *>(self)->connect();
    }

    static void onState(pa_context *c, void *self)
    {
        auto *s = static_cast<State *>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY: {
            // Subscribing before listing means that a stream starting while the lists are on their
            // way is still announced.
            if (pa_operation *op = pa_context_subscribe(
                    c, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT), nullptr,
                    nullptr))
                pa_operation_unref(op);
            {
                std::lock_guard lock(s->mutex);
                s->ready = true;
                s->streams.clear();
                // One for each list asked for below: the first to end leaves 1, the second 0.
                s->pending = 2;
            }
            pa_operation_unref(pa_context_get_sink_input_info_list(c, &State::onSinkInput, s));
            pa_operation_unref(pa_context_get_source_output_info_list(c, &State::onSourceOutput, s));
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            s->failed();
            break;
        default:
            break;
        }
    }

    // Called at the end of each full list. Only the last one marks the table as listed, so table()
    // does not return playback streams while recording ones are still missing.
    void listDone()
    {
        {
            std::lock_guard lock(mutex);
            if (pending > 0 && --pending == 0)
                listed = settled = true;
        }
        changed.notify_all();
    }

    static void onSinkInput(pa_context *, const pa_sink_input_info *info, int eol, void *self)
    {
        auto *s = static_cast<State *>(self);
        if (eol) {
            s->listDone();
            return;
        }
        std::lock_guard lock(s->mutex);
        s->streams.insert(key(AudioStream::Direction::output, info->index),
                          streamOf(AudioStream::Direction::output, info->client, info->corked, info->proplist));
    }

    static void onSourceOutput(pa_context *, const pa_source_output_info *info, int eol, void *self)
    {
        auto *s = static_cast<State *>(self);
        if (eol) {
            s->listDone();
            return;
        }
        std::lock_guard lock(s->mutex);
        s->streams.insert(key(AudioStream::Direction::input, info->index),
                          streamOf(AudioStream::Direction::input, info->client, info->corked, info->proplist));
    }

    // Answers a query for one stream. Its closing eol is dropped here, because passing it on would
    // count down pending and could mark the table listed too early.
    static void onUpdate(pa_context *, const pa_sink_input_info *info, int eol, void *self)
    {
        if (!eol && info)
            onSinkInput(nullptr, info, 0, self);
    }
    static void onUpdateOutput(pa_context *, const pa_source_output_info *info, int eol, void *self)
    {
        if (!eol && info)
            onSourceOutput(nullptr, info, 0, self);
    }

    static void onEvent(pa_context *c, pa_subscription_event_type_t type, uint32_t index, void *self)
    {
        auto *s = static_cast<State *>(self);
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        const auto direction = facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT ? AudioStream::Direction::input
                                                                               : AudioStream::Direction::output;
        // A removed stream can no longer be queried; its index is enough to drop the entry. New
        // and changed streams are queried below, and the insert replaces what was there.
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            std::lock_guard lock(s->mutex);
            s->streams.remove(key(direction, index));
            return;
        }
        if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
            pa_operation_unref(pa_context_get_sink_input_info(c, index, &State::onUpdate, s));
        else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT)
            pa_operation_unref(pa_context_get_source_output_info(c, index, &State::onUpdateOutput, s));
    }
};

PulseAudioActivity::PulseAudioActivity()
    : d(std::make_unique<State>())
{
    d->loop = pa_threaded_mainloop_new();
    pa_threaded_mainloop_lock(d->loop);
    // Only begins the connection; the callbacks carry it on once the loop thread runs, so the
    // constructor does not wait for a server.
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_start(d->loop);
}

PulseAudioActivity::~PulseAudioActivity()
{
    pa_threaded_mainloop_lock(d->loop);
    if (d->retry)
        pa_threaded_mainloop_get_api(d->loop)->time_free(d->retry);
    if (d->context) {
        pa_context_set_state_callback(d->context, nullptr, nullptr);
        pa_context_disconnect(d->context);
        pa_context_unref(d->context);
    }
    // Stopping waits for the loop thread to finish, and that thread needs this lock to get there.
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

std::shared_ptr<PulseAudioActivity> PulseAudioActivity::shared()
{
    static std::shared_ptr<PulseAudioActivity> activity = std::make_shared<PulseAudioActivity>();
    return activity;
}

AudioStreamTable PulseAudioActivity::table()
{
    std::unique_lock lock(d->mutex);
    // A connection in progress gets a moment to list what is playing.
    d->changed.wait_for(lock, std::chrono::milliseconds(500), [this] { return d->settled; });
    AudioStreamTable table;
    if (!d->listed) {
        table.status = d->status == PA_OK ? PA_ERR_CONNECTIONREFUSED : d->status;
        table.error = d->error;
        return table;
    }
    // Values come in key order: playback streams by index, then recording streams by index.
    table.streams = d->streams.values();
    return table;
}

} // namespace quenmar
