// A call program's audio for the meeting tests: one playback stream playing silence and one
// record stream, both running in this one process until it is stopped. Tests copy it under a
// call application's executable name (`zoom`): detection names a stream's application by its
// process's executable. Prints "ready" once both streams run.
#include <pulse/pulseaudio.h>

#include <cstdio>
#include <cstring>

namespace {

// Handed to each callback as its userdata. It lives on main's stack, which outlasts the loop that
// runs the callbacks.
struct Call
{
    pa_mainloop_api *api = nullptr;
    pa_stream *playback = nullptr;
    pa_stream *record = nullptr;
    bool announced = false;
};

void writeSilence(pa_stream *stream, size_t bytes, void *)
{
    void *data = nullptr;
    // The call may change bytes to the size of the buffer it really gives, so the lines below must
    // use the updated value.
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data)
        return;
    std::memset(data, 0, bytes);
    pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void dropRecorded(pa_stream *stream, size_t, void *)
{
    const void *data = nullptr;
    size_t bytes = 0;
    // A peeked fragment stays at the head of the buffer until it is dropped. A hole in the
    // recording has null data but a size above zero and must be dropped too; a size of zero means
    // there is nothing to drop.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0)
        pa_stream_drop(stream);
}

void streamState(pa_stream *stream, void *userdata)
{
    auto *call = static_cast<Call *>(userdata);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    // Ends the loop with 2 for a stream, where contextState uses 1 for the connection; main
    // returns the number as the exit code.
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
        call->api->quit(call->api, 2);
        return;
    }
    // Both streams report here, so whichever becomes ready second prints the line, and the flag
    // keeps later state changes from printing it again.
    if (!call->announced && pa_stream_get_state(call->playback) == PA_STREAM_READY
        && pa_stream_get_state(call->record) == PA_STREAM_READY) {
        call->announced = true;
        std::puts("ready");
        // Standard output to a pipe is buffered in blocks, so without the flush a waiting test
        // would not see the line.
        std::fflush(stdout);
    }
}

void contextState(pa_context *context, void *userdata)
{
    auto *call = static_cast<Call *>(userdata);
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 1};
        call->playback = pa_stream_new(context, "Call audio", &spec, nullptr);
        call->record = pa_stream_new(context, "Call microphone", &spec, nullptr);
        // Callbacks are set before connecting, so that no state change or first request for data
        // is missed.
        pa_stream_set_state_callback(call->playback, streamState, call);
        pa_stream_set_state_callback(call->record, streamState, call);
        pa_stream_set_write_callback(call->playback, writeSilence, call);
        pa_stream_set_read_callback(call->record, dropRecorded, call);
        // No device is named, so the server picks its default sink, and its default source for the
        // recording.
        pa_stream_connect_playback(call->playback, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr);
        pa_stream_connect_record(call->record, nullptr, nullptr, PA_STREAM_NOFLAGS);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        call->api->quit(call->api, 1);
        break;
    default:
        break;
    }
}

} // namespace

int main()
{
    pa_mainloop *loop = pa_mainloop_new();
    Call call;
    call.api = pa_mainloop_get_api(loop);
    pa_context *context = pa_context_new(call.api, "Call");
    pa_context_set_state_callback(context, contextState, &call);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0)
        return 1;
    int result = 0;
    pa_mainloop_run(loop, &result);
    return result;
}
