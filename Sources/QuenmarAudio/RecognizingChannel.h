#pragma once

#include "QuenmarAudio/AudioPacket.h"
#include "QuenmarAudio/AudioQueue.h"

#include "QuenmarCore/Speech/SpeechEvent.h"

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace quenmar {

// One speech channel, whatever recognises its audio: the coordinator, the dictation segments and
// file transcription drive every channel through this interface. Calling order: create, start()
// once, receive() for every captured packet, endInput(), finish(); cancel() may come at any point.
// Events and failures go to the actions given at creation (ChannelEvents), on the main thread; a
// cancellation is never reported as a failure. A failure that ends the channel's work is also
// thrown from finish().
class RecognizingChannel
{
public:
    virtual ~RecognizingChannel() = default;

    // May run on a capture thread: touches only the channel's input queue, never waits, never
    // throws; a report it must make goes to the main thread by a queued call.
    virtual void receive(const AudioPacket &packet) noexcept = 0;
    // The rest run on the main thread.
    virtual void start() = 0;
    // No further packets will be received.
    virtual void endInput() = 0;
    // Recognises everything received, then ends. The caller bounds the wait; `stop` abandons it.
    virtual QCoro::Task<> finish(std::stop_token stop) = 0;
    // Abandons the channel at once; never fails.
    virtual QCoro::Task<> cancel() = 0;
};

// What a channel factory receives when a capture or a dictation segment asks for a new channel:
// the queue the channel drains and the two actions that are its callbacks, both called on the
// main thread.
struct ChannelEvents
{
    std::shared_ptr<AudioPacketQueue> input;
    std::function<void(const SpeechEvent &)> event;
    std::function<void(std::exception_ptr)> failure;
};

} // namespace quenmar
