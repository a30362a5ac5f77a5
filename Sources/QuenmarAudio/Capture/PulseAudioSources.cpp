/*
 * Captures the default microphone and the default output's monitor through PulseAudio record
 * streams and hands the frames, with host times, to the caller's events. Both sources share one
 * Pulse object: a caller takes its lock, gets a context, looks up device names and connects a
 * stream, after which the loop's thread runs the read callbacks with that lock held. A changed
 * default source ends a microphone preparation, while system audio moves its stream to the new
 * sink. Stream callbacks hold raw State pointers, so a stream must be disconnected under the lock
 * before its State goes away.
 */
#include "QuenmarAudio/Capture/PulseAudioSources.h"

#include "QuenmarAudio/SpeechSetupIssue.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>

#include <pulse/pulseaudio.h>
#include <speex/speex_preprocess.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

namespace quenmar {

namespace {

const QString noMicrophone = QStringLiteral("No working microphone is available.");
const QString microphoneChanged =
    QStringLiteral("The microphone configuration changed. Start a new recording with the current device.");
const QString noOutput = QStringLiteral("No audio output is available for meeting audio capture.");

// How long one exchange with the sound server may take before the source gives up on it.
constexpr pa_usec_t exchangeLimit = 5 * PA_USEC_PER_SEC;

// The process's one connection to the sound server: one threaded main loop, whose thread runs
// every stream callback, and a context made again when the server went away.
class Pulse
{
public:
    static Pulse &instance()
    {
        static Pulse pulse;
        return pulse;
    }

    pa_threaded_mainloop *loop() const { return m_loop; }

    // Holds the loop's lock for a scope, so that a throw in prepare or start also gives it back.
    // The loop's thread holds the same lock while it dispatches callbacks, which is why callbacks
    // never take it themselves.
    class Lock
    {
    public:
        explicit Lock(Pulse &pulse)
            : m_loop(pulse.m_loop)
        {
            pa_threaded_mainloop_lock(m_loop);
        }
        ~Lock() { pa_threaded_mainloop_unlock(m_loop); }
        Lock(const Lock &) = delete;
        Lock &operator=(const Lock &) = delete;

    private:
        pa_threaded_mainloop *m_loop;
    };

    // With the lock held: a ready context, or none when the server cannot be reached.
    pa_context *context()
    {
        if (m_context && pa_context_get_state(m_context) == PA_CONTEXT_READY)
            return m_context;
        // A context that failed or never got ready cannot be reused. Its callbacks are cleared
        // first, so that disconnecting it does not call back into this object.
        if (m_context) {
            pa_context_set_state_callback(m_context, nullptr, nullptr);
            pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
            m_context = nullptr;
        }
        m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Quenmar");
        if (!m_context)
            return nullptr;
        pa_context_set_state_callback(m_context, &Pulse::signalLoop, this);
        // The early returns from here on leave the unusable context in m_context; the next call
        // finds it not ready and replaces it.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return nullptr;
        waitUntil([this] {
            const pa_context_state_t state = pa_context_get_state(m_context);
            // Failed and terminated are the states that are not good, so a refused connection ends
            // the wait at once instead of using up the whole limit.
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        if (pa_context_get_state(m_context) != PA_CONTEXT_READY)
            return nullptr;
        pa_context_set_subscribe_callback(m_context, &Pulse::onEvent, this);
        pa_operation *op = pa_context_subscribe(m_context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        return m_context;
    }

    // With the lock held: waits on the loop until `done`, at most the exchange limit.
    template<class Done>
    bool waitUntil(Done done)
    {
        // The flag and the timer data live on this stack frame. That works because the time event
        // is freed before the function returns, so its callback cannot run afterwards.
        bool expired = false;
        struct Timer
        {
            Pulse *pulse;
            bool *expired;
        } timer{this, &expired};
        pa_mainloop_api *api = pa_threaded_mainloop_get_api(m_loop);
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), exchangeLimit);
        pa_time_event *event = api->time_new(
            api, &when,
            [](pa_mainloop_api *, pa_time_event *, const timeval *, void *data) {
                auto *t = static_cast<Timer *>(data);
                *t->expired = true;
                pa_threaded_mainloop_signal(t->pulse->m_loop, 0);
            },
            &timer);
        // Waiting gives up the lock until someone signals, which lets the loop's thread make
        // progress. A signal may belong to another exchange, so the condition is tested again each
        // time round. The loop's own thread must not come here: it would wait for itself.
        while (!done() && !expired)
            pa_threaded_mainloop_wait(m_loop);
        api->time_free(event);
        // Tested once more rather than returning !expired, so a condition that came true together
        // with the timeout still counts as met.
        return done();
    }

    // With the lock held: runs an operation to its end; false when it did not end in time.
    bool complete(pa_operation *op)
    {
        if (!op)
            return false;
        // Ended means no longer running, which includes an operation cancelled because the
        // connection broke. True therefore does not prove that the server agreed; callers that
        // need data check what their callback stored.
        const bool ended = waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
        // Callers pass pointers to their own stack as callback data. Cancelling keeps a late
        // answer from writing there after they have returned.
        if (!ended)
            pa_operation_cancel(op);
        pa_operation_unref(op);
        return ended;
    }

    struct ServerNames
    {
        QByteArray source;
        QByteArray sink;
    };

    // With the lock held.
    std::optional<ServerNames> serverNames(pa_context *context)
    {
        struct Query
        {
            Pulse *pulse;
            ServerNames names;
        } query{this, {}};
        const bool ended = complete(pa_context_get_server_info(
            context,
            [](pa_context *, const pa_server_info *info, void *data) {
                auto *q = static_cast<Query *>(data);
                if (info) {
                    // The info is valid only during this callback, so the names are copied. A
                    // missing default becomes an empty array, which callers test with isEmpty.
                    q->names.source = QByteArray(info->default_source_name ? info->default_source_name : "");
                    q->names.sink = QByteArray(info->default_sink_name ? info->default_sink_name : "");
                }
                pa_threaded_mainloop_signal(q->pulse->m_loop, 0);
            },
            &query));
        if (!ended)
            return std::nullopt;
        return query.names;
    }

    // Runs on the loop's thread, with the lock held, whenever the server's defaults may have moved.
    int listen(std::function<void(pa_context *)> listener)
    {
        // Numbers start at 1, so the 0 a State begins with stands for no listener, and forgetting
        // 0 or the same number twice erases nothing.
        m_listeners[++m_lastListener] = std::move(listener);
        return m_lastListener;
    }
    void forget(int listener) { m_listeners.erase(listener); }

    static void signalLoop(pa_context *, void *self)
    {
        pa_threaded_mainloop_signal(static_cast<Pulse *>(self)->m_loop, 0);
    }

    static void signalStream(pa_stream *, void *loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
    }

    static void signalDone(pa_stream *, int, void *loop)
    {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(loop), 0);
    }

private:
    Pulse()
        : m_loop(pa_threaded_mainloop_new())
    {
        pa_threaded_mainloop_set_name(m_loop, "quenmar-capture");
        pa_threaded_mainloop_start(m_loop);
    }
    ~Pulse()
    {
        // Stopping joins the loop's thread and must be done without the lock. After it no callback
        // can run, so the context can be taken down unlocked.
        pa_threaded_mainloop_stop(m_loop);
        if (m_context) {
            pa_context_disconnect(m_context);
            pa_context_unref(m_context);
        }
        pa_threaded_mainloop_free(m_loop);
    }

    static void onEvent(pa_context *context, pa_subscription_event_type_t type, uint32_t, void *self)
    {
        // The type also carries bits for new, changed or removed; the mask leaves just the
        // facility to compare.
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
            return;
        auto *pulse = static_cast<Pulse *>(self);
        // Goes through a copy of the map, so a listener that registers or forgets one during the
        // call does not break the iteration.
        for (auto &[id, listener] : std::map(pulse->m_listeners))
            listener(context);
    }

    pa_threaded_mainloop *m_loop;
    pa_context *m_context = nullptr;
    std::map<int, std::function<void(pa_context *)>> m_listeners;
    int m_lastListener = 0;
};

// Asks the server for the default names and hands them to `answer` on the loop's thread.
void queryDefaults(pa_context *context, std::function<void(const pa_server_info &)> answer)
{
    // The function must outlive this call, as the answer comes later. The callback takes ownership
    // and frees it even when there is no info; if no operation was created, it is deleted here
    // instead.
    auto *held = new std::function<void(const pa_server_info &)>(std::move(answer));
    pa_operation *op = pa_context_get_server_info(
        context,
        [](pa_context *, const pa_server_info *info, void *data) {
            std::unique_ptr<std::function<void(const pa_server_info &)>> call(
                static_cast<std::function<void(const pa_server_info &)> *>(data));
            if (info)
                (*call)(*info);
        },
        held);
    if (op)
        pa_operation_unref(op);
    else
        delete held;
}

// With the lock held: a record stream of `spec` from `device`, connected and ready, or none.
pa_stream *connectRecord(Pulse &pulse, pa_context *context, const char *name, const pa_sample_spec &spec,
                         const QByteArray &device, pa_stream_flags_t extra)
{
    pa_stream *stream = pa_stream_new(context, name, &spec, nullptr);
    if (!stream)
        return nullptr;
    pa_stream_set_state_callback(stream, &Pulse::signalStream, pulse.loop());
    // uint32_t(-1) leaves a value to the server. The fragment size asks for about 10 ms per
    // delivery: at 48000 Hz mono float that is 480 frames of 4 bytes, or 1920 bytes.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec));
    // DONT_MOVE pins the stream to its device, so a change of default is handled by the listeners
    // here and not by the server. The two timing flags keep the latency estimate current between
    // server updates, which firstFrameHostTime depends on.
    const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_INTERPOLATE_TIMING | extra);
    if (pa_stream_connect_record(stream, device.constData(), &attr, flags) < 0) {
        pa_stream_unref(stream);
        return nullptr;
    }
    pulse.waitUntil([stream] {
        const pa_stream_state_t state = pa_stream_get_state(stream);
        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
    });
    // The signalling callback served only the wait above. The microphone and system audio install
    // their own once they own the stream.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        return nullptr;
    }
    return stream;
}

// With the lock held.
void disconnect(pa_stream *&stream)
{
    if (!stream)
        return;
    // Callbacks go first: disconnecting changes the stream's state, and onState would otherwise
    // take an intended end for a failure. The caller's pointer is nulled, so a second call does
    // nothing.
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

// The host time of the oldest unread frame: now less the stream's latency, which spans it.
double firstFrameHostTime(pa_stream *stream)
{
    pa_usec_t latency = 0;
    int negative = 0;
    // With no usable latency yet, the frame is stamped with the present moment. Otherwise a
    // latency of 20000 microseconds, for example, puts it 0.02 s before now.
    if (pa_stream_get_latency(stream, &latency, &negative) < 0 || negative)
        latency = 0;
    return hostClockSeconds() - double(latency) / double(PA_USEC_PER_SEC);
}

PcmFormat floatFormat(double rate, int channels)
{
    return PcmFormat::standard(SampleFormat::float32, rate, channels);
}

} // namespace

double hostClockSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// ---- Microphone

struct PulseAudioMicrophone::State
{
    Pulse &pulse = Pulse::instance();
    // Set by the constructor once the shared pointer exists. Queued calls copy this weak pointer,
    // so they neither keep the State alive nor touch one that is gone.
    std::weak_ptr<State> self;

    // Main thread; written under the loop's lock where the loop's thread reads them.
    std::optional<bool> preparedNoise;
    QByteArray sourceName;
    PcmFormat format;
    bool recording = false;
    // Set from start until stop, so a device change while merely prepared drops the preparation
    // without reporting a failure.
    std::function<void(std::exception_ptr)> activeFailure;
    int listener = 0;

    // Under the loop's lock.
    pa_stream *stream = nullptr;
    std::shared_ptr<CaptureFence> fence = std::make_shared<CaptureFence>();
    std::optional<StreamStamp> stamp;
    SourceEvents events;
    SpeexPreprocessState *denoise = nullptr;
    int frameSize = 0;
    // Mono samples waiting to fill a denoiser frame; after deliver has run, fewer than frameSize
    // remain. pendingHostTime is the host time of the first of them.
    std::vector<float> pending;
    double pendingHostTime = 0;
    std::vector<spx_int16_t> frame;

    // With the lock held.
    void release()
    {
        disconnect(stream);
        if (denoise)
            speex_preprocess_state_destroy(denoise);
        denoise = nullptr;
        pending.clear();
    }

    // Main thread: a changed device or a failed stream makes the preparation useless.
    void invalidate()
    {
        {
            // The lock covers only the release. The failure handler runs outside it and may call
            // back into this source.
            Pulse::Lock lock(pulse);
            release();
        }
        preparedNoise.reset();
        // Called through a copy, because a handler that calls stop clears activeFailure while the
        // function is still running.
        if (auto failure = activeFailure)
            failure(std::make_exception_ptr(NativeIssue(microphoneChanged)));
    }

    // Moves the work from the loop's thread to the application object's thread, which owns
    // preparedNoise and activeFailure. The queued lambda is noexcept, so it has to catch whatever
    // the failure handler throws.
    void invalidateLater()
    {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak = self]() noexcept {
                if (auto state = weak.lock()) {
                    try {
                        state->invalidate();
                    } catch (...) {
                        logEscapedFailure("a microphone change");
                    }
                }
            },
            Qt::QueuedConnection);
    }

    // The loop's thread, lock held.
    void read(pa_stream *s)
    {
        // Drains all that is readable. An error makes the readable size a huge value, not zero, so
        // the loop is then left through the failing peek.
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            // Zero bytes means the buffer is empty and there is nothing to drop. Null data with a
            // size is a hole, which still has to be dropped like audio.
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            // Taken before the drop, while the latency still refers to the first frame of this
            // fragment.
            const double host = firstFrameHostTime(s);
            const qint64 frames = qint64(bytes) / format.bytesPerFrame;
            // Without a running capture the fragment is still dropped below, so old audio does not
            // pile up in the stream.
            if (stamp && events.receive)
                deliver(data, frames, host);
            pa_stream_drop(s);
        }
    }

    void deliver(const void *data, qint64 frames, double host)
    {
        if (!denoise) {
            deliverCapturedFrames(*fence, *stamp, format, data, frames, host, events);
            return;
        }
        if (!data) {
            // A hole: what is buffered goes out as it is, then the time line moves past the hole.
            flushPending();
            deliverCapturedFrames(*fence, *stamp, format, nullptr, frames, host, events);
            return;
        }
        // The denoiser exists only for a mono preparation, so one frame is one sample here.
        const auto *samples = static_cast<const float *>(data);
        // Fresh host time is taken only when nothing is left over. Otherwise the first pending
        // sample is older than this fragment, and its time was already carried forward.
        if (pending.empty())
            pendingHostTime = host;
        pending.insert(pending.end(), samples, samples + frames);
        size_t used = 0;
        // Delivers whole denoiser frames and keeps the rest. At 48000 Hz, 300 samples left over
        // plus 480 new ones make 780: one frame of 480 goes out, 300 stay, and pendingHostTime
        // moves on by 0.01 s.
        while (pending.size() - used >= size_t(frameSize)) {
            // Points into pending, which keeps its size until the loop is over; the cleaned
            // samples are written back to the same place and delivered from there.
            float *chunk = pending.data() + used;
            // Speex works on 16-bit samples. Without the clamp, a sample of 1.2 would become
            // 39320, beyond the 32767 that fits.
            for (int i = 0; i < frameSize; ++i)
                frame[size_t(i)] = spx_int16_t(std::lround(std::clamp(chunk[i], -1.0f, 1.0f) * 32767.0f));
            speex_preprocess_run(denoise, frame.data());
            for (int i = 0; i < frameSize; ++i)
                chunk[i] = float(frame[size_t(i)]) / 32767.0f;
            deliverCapturedFrames(*fence, *stamp, format, chunk, frameSize,
                                  pendingHostTime + double(used) / format.sampleRate, events);
            used += size_t(frameSize);
        }
        pendingHostTime += double(used) / format.sampleRate;
        pending.erase(pending.begin(), pending.begin() + qsizetype(used));
    }

    // Sends the partial frame without denoising, since the denoiser accepts only full frames. It
    // empties pending, so the next audio takes a fresh host time.
    void flushPending()
    {
        if (!pending.empty())
            deliverCapturedFrames(*fence, *stamp, format, pending.data(), qint64(pending.size()), pendingHostTime,
                                  events);
        pending.clear();
    }

    static void onRead(pa_stream *s, size_t, void *data) { static_cast<State *>(data)->read(s); }

    static void onState(pa_stream *s, void *data)
    {
        auto *state = static_cast<State *>(data);
        // A stream that is no longer the current one is ignored, so its end cannot invalidate a
        // newer preparation.
        if (s == state->stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            state->invalidateLater();
    }
};

// Registers for changes of the server's defaults. The event does not say what changed, so the
// listener asks for the names and invalidates only if a stream exists and the default source
// differs from the one it was opened on.
PulseAudioMicrophone::PulseAudioMicrophone()
    : m_state(std::make_shared<State>())
{
    m_state->self = m_state;
    std::weak_ptr<State> weak = m_state;
    Pulse::Lock lock(m_state->pulse);
    // A source may be gone before the server answers: every answer holds it weakly.
    m_state->listener = m_state->pulse.listen([weak](pa_context *context) {
        queryDefaults(context, [weak](const pa_server_info &info) {
            auto state = weak.lock();
            if (state && state->stream
                && QByteArray(info.default_source_name ? info.default_source_name : "") != state->sourceName)
                state->invalidateLater();
        });
    });
}

// The lock keeps read from running while the stream goes away, since the stream callbacks use this
// State through a raw pointer. Answers still on their way find the weak pointer expired.
PulseAudioMicrophone::~PulseAudioMicrophone()
{
    Pulse::Lock lock(m_state->pulse);
    m_state->pulse.forget(m_state->listener);
    m_state->release();
    m_state->events = {};
}

bool PulseAudioMicrophone::isPrepared() const
{
    return m_state->preparedNoise.has_value();
}

void PulseAudioMicrophone::prepare(bool suppressNoise)
{
    State &state = *m_state;
    if (state.recording)
        throw NativeIssue(QStringLiteral("Stop the microphone before preparing it."));
    // An empty optional equals neither true nor false, so an unprepared microphone always goes on
    // to the full preparation.
    if (state.preparedNoise == suppressNoise)
        return;
    // Cleared before anything can throw, so a failed attempt leaves the microphone unprepared; it
    // is set again as the last step.
    state.preparedNoise.reset();
    Pulse::Lock lock(state.pulse);
    state.release();
    pa_context *context = state.pulse.context();
    if (!context)
        throw SpeechSetupIssue(SpeechSetupGap::soundServer, noMicrophone);
    const auto names = state.pulse.serverNames(context);
    if (!names)
        throw SpeechSetupIssue(SpeechSetupGap::soundServer, noMicrophone);
    if (names->source.isEmpty())
        throw SpeechSetupIssue(SpeechSetupGap::microphone, noMicrophone);

    struct Query
    {
        Pulse *pulse;
        pa_sample_spec spec{};
        bool found = false;
    } query{&state.pulse};
    // The server answers with the source and then once more with null info to end the list. The
    // null test keeps that closing call from touching the stored values.
    state.pulse.complete(pa_context_get_source_info_by_name(
        context, names->source.constData(),
        [](pa_context *, const pa_source_info *info, int, void *data) {
            auto *q = static_cast<Query *>(data);
            if (info) {
                q->spec = info->sample_spec;
                q->found = true;
            }
            pa_threaded_mainloop_signal(q->pulse->loop(), 0);
        },
        &query));
    if (!query.found || query.spec.rate == 0 || query.spec.channels == 0)
        throw SpeechSetupIssue(SpeechSetupGap::microphone, noMicrophone);

    // The denoiser handles one channel, so the server is asked to mix down; otherwise the device's
    // own channel count is used.
    const int channels = suppressNoise ? 1 : int(query.spec.channels);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, query.spec.rate, uint8_t(channels)};
    pa_stream *stream = connectRecord(state.pulse, context, "Quenmar microphone", spec, names->source,
                                      PA_STREAM_START_CORKED);
    if (!stream)
        throw SpeechSetupIssue(SpeechSetupGap::microphone, noMicrophone);
    state.stream = stream;
    state.sourceName = names->source;
    state.format = floatFormat(double(query.spec.rate), channels);
    pa_stream_set_read_callback(stream, &State::onRead, &state);
    pa_stream_set_state_callback(stream, &State::onState, &state);
    if (suppressNoise) {
        // The denoiser works in frames of 10 ms: 480 samples at 48000 Hz, 441 at 44100 Hz.
        state.frameSize = int(query.spec.rate / 100);
        state.denoise = speex_preprocess_state_init(state.frameSize, int(query.spec.rate));
        int on = 1;
        speex_preprocess_ctl(state.denoise, SPEEX_PREPROCESS_SET_DENOISE, &on);
        state.frame.assign(size_t(state.frameSize), 0);
    }
    state.preparedNoise = suppressNoise;
}

// Needs a successful prepare. The new fence, stamp and events are set under the lock before the
// stream is uncorked, so the first read already finds them.
void PulseAudioMicrophone::start(double origin, SourceEvents events)
{
    State &state = *m_state;
    if (!state.preparedNoise)
        throw NativeIssue(QStringLiteral("The microphone could not be prepared."));
    bool started = false;
    {
        Pulse::Lock lock(state.pulse);
        state.fence = std::make_shared<CaptureFence>();
        state.stamp.emplace(origin);
        state.events = events;
        state.pending.clear();
        // The stream may have failed since prepare; then nothing is uncorked, started stays false
        // and the caller gets an exception.
        if (state.stream && pa_stream_get_state(state.stream) == PA_STREAM_READY) {
            // Audio from before this start is not this capture's.
            state.pulse.complete(pa_stream_flush(state.stream, &Pulse::signalDone, state.pulse.loop()));
            started = state.pulse.complete(pa_stream_cork(state.stream, 0, &Pulse::signalDone, state.pulse.loop()));
            // The latency known while corked is stale; the first buffer's stamp is taken from it.
            if (started)
                state.pulse.complete(pa_stream_update_timing_info(state.stream, &Pulse::signalDone, state.pulse.loop()));
        }
    }
    // A stream failure after uncorking is queued to the main thread, so it finds the handler set
    // here. stop below undoes both values if the start failed.
    state.recording = true;
    state.activeFailure = events.failure;
    if (!started) {
        // Clearing this first makes stop skip its release. The next prepare then does not keep the
        // old stream but releases it and connects again.
        state.preparedNoise.reset();
        stop();
        throw NativeIssue(noMicrophone);
    }
}

void PulseAudioMicrophone::stop()
{
    State &state = *m_state;
    state.activeFailure = {};
    state.recording = false;
    state.fence->close();
    Pulse::Lock lock(state.pulse);
    // Clearing events and stamp makes read discard whatever still arrives before the cork takes
    // effect; the cork itself is not waited for.
    state.events = {};
    state.stamp.reset();
    if (state.stream) {
        if (pa_operation *op = pa_stream_cork(state.stream, 1, nullptr, nullptr))
            pa_operation_unref(op);
    }
    // A noise-suppressed preparation ends with its capture; a plain one stays for the next start.
    if (state.preparedNoise == true) {
        // Samples still waiting for a full denoiser frame are discarded here, not delivered.
        state.release();
        state.preparedNoise.reset();
    }
}

// ---- System audio

struct PulseAudioSystemAudio::State
{
    State(double captureOrigin, SourceEvents sourceEvents)
        : origin(captureOrigin)
        , events(std::move(sourceEvents))
        , stamp(captureOrigin)
    {}

    Pulse &pulse = Pulse::instance();
    std::weak_ptr<State> self;
    const double origin;
    SourceEvents events;
    CaptureFence fence;
    // Under the loop's lock.
    StreamStamp stamp;
    // Null before start and after stop; follow and its answer take that as a sign that there is
    // nothing to move.
    pa_stream *stream = nullptr;
    QByteArray sinkName;
    int listener = 0;
    // True while a sink query is under way, so two answers cannot both replace the stream.
    bool following = false;

    static const pa_sample_spec &spec()
    {
        // Four bytes per frame; read divides by 4 and builds its format from the same rate and
        // channel count, so the three must change together.
        static const pa_sample_spec s{PA_SAMPLE_FLOAT32LE, 48000, 1};
        return s;
    }

    // The loop's thread or a locked main thread: a stream on `sink`'s monitor.
    bool connect(pa_context *context, const QByteArray &sink, const QByteArray &monitor)
    {
        // connectRecord waits on the loop, which the loop's own thread cannot do. For that reason
        // follow builds its stream itself.
        pa_stream *made = connectRecord(pulse, context, "Quenmar meeting audio", spec(), monitor, pa_stream_flags_t(0));
        if (!made)
            return false;
        stream = made;
        sinkName = sink;
        pa_stream_set_read_callback(stream, &State::onRead, this);
        pa_stream_set_state_callback(stream, &State::onState, this);
        return true;
    }

    void read(pa_stream *s)
    {
        const PcmFormat format = floatFormat(48000, 1);
        while (pa_stream_readable_size(s) > 0) {
            const void *data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0)
                return;
            deliverCapturedFrames(fence, stamp, format, data, qint64(bytes) / 4, firstFrameHostTime(s), events);
            pa_stream_drop(s);
        }
    }

    // Reports through the fence on the calling thread, which for stream callbacks is the loop's
    // thread; the microphone queues its failures to the main thread instead.
    void failed(pa_context *context)
    {
        const QString reason = QString::fromUtf8(pa_strerror(context ? pa_context_errno(context) : PA_ERR_UNKNOWN));
        fence.deliver([&] {
            events.failure(std::make_exception_ptr(
                NativeIssue(QStringLiteral("Meeting audio capture stopped: ") + reason + QStringLiteral("."))));
        });
    }

    // A new default sink: the stream moves to its monitor and the time line goes on after the
    // last buffer.
    void follow(pa_context *context, const QByteArray &sink)
    {
        if (!stream || sink == sinkName || sink.isEmpty() || following)
            return;
        following = true;
        // On the heap, because the answer comes after follow has returned. It holds the State
        // weakly, as the source may be destroyed by then.
        struct Query
        {
            std::weak_ptr<State> state;
            QByteArray sink;
        };
        auto *query = new Query{self, sink};
        pa_operation *op = pa_context_get_sink_info_by_name(
            context, sink.constData(),
            [](pa_context *c, const pa_sink_info *info, int eol, void *data) {
                auto *q = static_cast<Query *>(data);
                // The callback runs once for the sink and once more to end the list; an error also
                // arrives as a nonzero eol. Only this closing call frees the query, so the call
                // with the sink must leave it alone.
                if (eol != 0) {
                    if (auto state = q->state.lock())
                        state->following = false;
                    delete q;
                    return;
                }
                auto state = q->state.lock();
                if (!info || !state || !state->stream)
                    return;
                const QByteArray monitor(info->monitor_source_name ? info->monitor_source_name : "");
                // This runs on the loop's thread, so it connects without waiting for the stream.
                pa_stream *made = pa_stream_new(c, "Quenmar meeting audio", &spec(), nullptr);
                pa_buffer_attr attr{uint32_t(-1), uint32_t(-1), uint32_t(-1), uint32_t(-1),
                                    uint32_t(pa_usec_to_bytes(10 * PA_USEC_PER_MSEC, &spec()))};
                const auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE
                                                     | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
                // Success means only that the request was sent. The old stream is dropped just
                // then, and if the new one fails later, onState reports it because it is now the
                // current stream.
                if (made && pa_stream_connect_record(made, monitor.constData(), &attr, flags) >= 0) {
                    disconnect(state->stream);
                    state->stream = made;
                    state->sinkName = q->sink;
                    state->stamp.restart();
                    pa_stream_set_read_callback(made, &State::onRead, state.get());
                    pa_stream_set_state_callback(made, &State::onState, state.get());
                } else {
                    if (made)
                        pa_stream_unref(made);
                    state->failed(c);
                }
            },
            query);
        if (op) {
            pa_operation_unref(op);
        } else {
            // No operation means no callback, so the flag and the query are cleaned up here.
            following = false;
            delete query;
        }
    }

    static void onRead(pa_stream *s, size_t, void *data) { static_cast<State *>(data)->read(s); }

    static void onState(pa_stream *s, void *data)
    {
        auto *state = static_cast<State *>(data);
        if (s == state->stream && !PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
            state->failed(pa_stream_get_context(s));
    }
};

PulseAudioSystemAudio::PulseAudioSystemAudio(double origin, SourceEvents events)
    : m_state(std::make_shared<State>(origin, std::move(events)))
{
    m_state->self = m_state;
}

// Also covers a source that was never started or already stopped: forgetting an unknown listener
// and disconnecting a null stream do nothing.
PulseAudioSystemAudio::~PulseAudioSystemAudio()
{
    m_state->fence.close();
    Pulse::Lock lock(m_state->pulse);
    m_state->pulse.forget(m_state->listener);
    disconnect(m_state->stream);
}

// Contains no co_await, so it runs through on the calling thread and blocks it during the server
// exchanges. The lock scopes must stay free of suspension points, as the lock belongs to the
// thread that took it.
QCoro::Task<> PulseAudioSystemAudio::start(std::stop_token stop)
{
    State &state = *m_state;
    // stop closes the fence for good, so a stopped source cannot be started again.
    if (!state.fence.isOpen() || stop.stop_requested())
        throw CancellationError();
    {
        Pulse::Lock lock(state.pulse);
        pa_context *context = state.pulse.context();
        if (!context)
            throw NativeIssue(noOutput);
        const auto names = state.pulse.serverNames(context);
        if (!names || names->sink.isEmpty())
            throw NativeIssue(noOutput);
        struct Query
        {
            Pulse *pulse;
            QByteArray monitor;
        } query{&state.pulse, {}};
        state.pulse.complete(pa_context_get_sink_info_by_name(
            context, names->sink.constData(),
            [](pa_context *, const pa_sink_info *info, int, void *data) {
                auto *q = static_cast<Query *>(data);
                if (info && info->monitor_source_name)
                    q->monitor = QByteArray(info->monitor_source_name);
                pa_threaded_mainloop_signal(q->pulse->loop(), 0);
            },
            &query));
        if (query.monitor.isEmpty())
            throw NativeIssue(noOutput);
        if (!state.connect(context, names->sink, query.monitor))
            throw NativeIssue(QStringLiteral("Meeting audio capture stopped: ")
                              + QString::fromUtf8(pa_strerror(pa_context_errno(context))) + QStringLiteral("."));
        std::weak_ptr<State> weak = m_state;
        // Registered only after the stream is connected, so the throws above leave no listener
        // behind.
        state.listener = state.pulse.listen([weak](pa_context *c) {
            queryDefaults(c, [weak, c](const pa_server_info &info) {
                if (auto live = weak.lock())
                    live->follow(c, QByteArray(info.default_sink_name ? info.default_sink_name : ""));
            });
        });
    }
    // The exchanges above take time, so cancellation is checked again. A listener left by this
    // path is harmless to follow, which returns when the stream is null, and the destructor
    // forgets it.
    if (!state.fence.isOpen() || stop.stop_requested()) {
        Pulse::Lock lock(state.pulse);
        disconnect(state.stream);
        throw CancellationError();
    }
    co_return;
}

QCoro::Task<> PulseAudioSystemAudio::stop()
{
    State &state = *m_state;
    {
        // Under the loop's lock no read is running; after it none starts for this source.
        Pulse::Lock lock(state.pulse);
        state.pulse.forget(state.listener);
        disconnect(state.stream);
    }
    state.fence.close();
    co_return;
}

} // namespace quenmar
