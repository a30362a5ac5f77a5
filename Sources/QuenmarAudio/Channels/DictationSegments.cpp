/*
 * Splits one dictation's audio over successive cloud channels and moves to the next without losing
 * a packet. openFirst() must come before run(), since routing ends at its first packet when there
 * is no current segment. Each arriving packet drives the rotation: a segment goes from m_opening
 * to m_ready to m_current, then to m_superseded, where it finishes in a task of its own. Failures
 * are handled by which of these places the segment holds at that moment. At the end, drain() stops
 * the routing and drops any successor not yet in use, while awaitSuperseded() waits for the
 * replaced segments.
 */
#include "QuenmarAudio/Channels/DictationSegments.h"

#include "QuenmarCore/Support/Errors.h"

namespace quenmar {

DictationSegments::DictationSegments(Setup setup)
    : m_setup(std::move(setup))
{}

DictationSegments::~DictationSegments()
{
    *m_alive = false;
}

std::shared_ptr<DictationSegments::Segment> DictationSegments::makeSegment()
{
    auto segment = std::make_shared<Segment>();
    segment->queue = std::make_shared<AudioPacketQueue>(queueSeconds, queuePackets);
    // Weak, because the segment owns the channel that is given these callbacks; a strong capture
    // could make the two keep each other alive.
    std::weak_ptr<Segment> weakSegment = segment;
    std::weak_ptr<bool> alive = m_alive;
    ChannelEvents events;
    events.input = segment->queue;
    events.event = [this, alive, weakSegment](const SpeechEvent &event) {
        auto held = weakSegment.lock();
        if (alive.expired() || !held)
            return;
        // The newest partial is kept so that salvage() has text to deliver if the segment breaks
        // off; a final replaces it, so nothing is left to rescue.
        if (const auto *transcript = std::get_if<SpeechTranscript>(&event)) {
            if (transcript->isFinal)
                held->lastPartial.reset();
            else
                held->lastPartial = *transcript;
        }
        m_setup.emit(event);
    };
    events.failure = [this, alive, weakSegment](std::exception_ptr error) {
        auto held = weakSegment.lock();
        if (alive.expired() || !held)
            return;
        failed(held, error);
    };
    segment->channel = m_setup.makeChannel(std::move(events));
    m_setup.registerChannel(segment->channel);
    ++m_segmentCount;
    return segment;
}

QCoro::Task<> DictationSegments::openFirst(std::stop_token stop)
{
    auto segment = makeSegment();
    // Made current before the connect, so a failure reported meanwhile is treated as the current
    // segment's and reaches m_setup.fail.
    m_current = segment;
    std::weak_ptr<bool> alive = m_alive;
    auto channel = segment->channel;
    co_await channel->connect(stop);
    if (alive.expired())
        throw CancellationError();
    segment->readyAt = now();
    channel->start();
}

void DictationSegments::run(std::shared_ptr<AudioPacketQueue> input)
{
    // Tells drain() that there is a router to wait for; the task clears it when routing ends,
    // however it ended.
    m_routing = true;
    std::weak_ptr<bool> alive = m_alive;
    m_router = TaskHandle([this, alive, input](std::stop_token stop) -> QCoro::Task<> {
        std::exception_ptr failure;
        try {
            co_await route(input, stop);
        } catch (...) {
            failure = std::current_exception();
        }
        if (alive.expired())
            co_return;
        m_routing = false;
        if (!failure || m_cancelled)
            co_return;
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError &) {
        } catch (...) {
            m_setup.fail(failure);
        }
    });
}

// The order within a packet matters: the handover comes first, so the packet that triggers it is
// the new segment's first, and the check for opening a successor comes last, with this packet's
// length already counted.
QCoro::Task<> DictationSegments::route(std::shared_ptr<AudioPacketQueue> input, std::stop_token stop)
{
    std::weak_ptr<bool> alive = m_alive;
    for (;;) {
        std::optional<AudioPacket> packet = co_await input->next(stop);
        if (alive.expired() || stop.stop_requested())
            throw CancellationError();
        if (!packet)
            co_return;

        if (m_ready) {
            if (!m_current)
                co_return;
            // Quiet also when nothing loud was ever marked. A ready segment otherwise waits for
            // 0.7 s without a loud mark, or for the current one to reach 900 s by audio or by
            // clock, which cuts in even during speech.
            const bool quiet = !m_lastLoud || now() - *m_lastLoud >= pauseSeconds;
            if (!m_current->failed
                && (m_current->audioSeconds >= hardLimitSeconds || now() - m_current->readyAt >= hardLimitSeconds
                    || quiet))
                handOver(m_ready);
        }
        if (!m_current)
            co_return;
        const double duration = packet->durationSeconds();
        // Taken from the first packet after each handover, as handOver() clears it; a packet
        // without a time counts as 0.
        if (!m_liveStart)
            m_liveStart = packet->bufferStartTime ? packet->bufferStartTime->seconds() : 0;
        try {
            m_current->queue->offer(*packet, duration);
        } catch (const AudioQueueError &error) {
            // A closed queue loses only this packet, which is not counted; any other queue error
            // is reported and ends the routing.
            if (error.kind() == AudioQueueError::Kind::closed)
                continue;
            m_setup.fail(std::current_exception());
            co_return;
        }
        m_current->audioSeconds += duration;
        // Counts the current segment's audio, not the whole dictation's, so 3000 s is reached only
        // when no successor took over at 900 s. Raised once.
        if (m_current->audioSeconds >= recordingLimitSeconds && !m_limitRaised) {
            m_limitRaised = true;
            m_setup.limit();
        }
        openNextIfDue();
    }
}

// Starts at most one successor at a time, and none while a retry wait runs. With 300 s of audio,
// 0.7 s of quiet is enough; with 299 s it is not, unless 900 s have passed on the clock since the
// segment became ready.
void DictationSegments::openNextIfDue()
{
    if (m_opening || m_ready || m_cancelled || !m_current || m_current->failed || now() < m_retryNotBefore)
        return;
    const Segment &current = *m_current;
    const double quietSince = m_lastLoud.value_or(current.readyAt);
    const bool due = current.audioSeconds >= hardLimitSeconds || now() - current.readyAt >= hardLimitSeconds
                     || (current.audioSeconds >= pauseRotationAudio && now() - quietSince >= pauseSeconds);
    if (!due)
        return;
    auto segment = makeSegment();
    // Set before the task starts, so that a failure during the connect is recognised as the
    // opening segment's.
    m_opening = segment;
    m_openingTask = TaskHandle([this, segment](std::stop_token stop) { return openNext(segment, stop); });
}

QCoro::Task<> DictationSegments::openNext(std::shared_ptr<Segment> segment, std::stop_token stop)
{
    std::weak_ptr<bool> alive = m_alive;
    auto channel = segment->channel;
    bool connected = false;
    try {
        co_await channel->connect(stop);
        connected = true;
    } catch (...) {
    }
    if (alive.expired() || stop.stop_requested())
        co_return;
    // A segment that did connect stays in m_opening, where drain() finds it and cancels its
    // channel.
    if (m_cancelled) {
        if (!connected)
            m_opening.reset();
        co_return;
    }
    if (connected && !segment->failed) {
        channel->start();
        m_ready = segment;
        m_opening.reset();
        co_return;
    }
    // A next segment that cannot connect waits a while; the current one keeps every packet.
    m_retryNotBefore = now() + retryWaitSeconds;
    // m_opening stays set during this wait, which keeps openNextIfDue() from starting another
    // attempt.
    co_await channel->cancel();
    if (alive.expired())
        co_return;
    if (m_opening == segment)
        m_opening.reset();
}

void DictationSegments::handOver(std::shared_ptr<Segment> next)
{
    if (!m_current)
        return;
    m_ready.reset();
    // Restarts the 900 s clock at the takeover, so time spent connected but waiting does not
    // count.
    next->readyAt = now();
    m_liveStart.reset();
    auto old = std::exchange(m_current, next);
    old->queue->finish();
    // Weakly: the segment holds this task, which must not hold the segment in turn.
    std::weak_ptr<Segment> weak = old;
    old->finishing = TaskHandle([this, weak](std::stop_token stop) { return finishSuperseded(weak, stop); });
    // The list keeps the old segment alive: its callbacks hold it only weakly and would drop its
    // final text if it were gone.
    m_superseded.append(old);
}

QCoro::Task<> DictationSegments::finishSuperseded(std::weak_ptr<Segment> weak, std::stop_token stop)
{
    std::weak_ptr<bool> alive = m_alive;
    auto held = weak.lock();
    if (!held)
        co_return;
    auto channel = held->channel;
    // Let go before the wait, so that this task does not keep alive the segment that holds it.
    held.reset();
    bool threw = false;
    try {
        co_await channel->finish(stop);
    } catch (...) {
        threw = true;
    }
    if (threw && !alive.expired() && !stop.stop_requested()) {
        if (auto segment = weak.lock())
            salvage(segment);
    }
}

// A failed current segment is reported and stays current, its flag barring any further rotation. A
// failed ready one is dropped without a report, and the next attempt waits 30 s: failing at 400 s,
// it is retried from 430 s.
void DictationSegments::failed(const std::shared_ptr<Segment> &segment, std::exception_ptr error)
{
    if (m_cancelled)
        return;
    segment->failed = true;
    if (segment == m_current) {
        m_setup.fail(error);
    } else if (segment == m_opening) {
        // Its opening task handles it when the attempt returns.
    } else if (segment == m_ready) {
        m_ready.reset();
        m_retryNotBefore = now() + retryWaitSeconds;
        discard(segment->channel);
    } else {
        salvage(segment);
    }
}

// Can run twice for one segment, from its failure callback and from its finish throwing; taking
// the partial out makes the second run emit nothing. The interruption is raised once per
// dictation.
void DictationSegments::salvage(const std::shared_ptr<Segment> &segment)
{
    if (m_cancelled)
        return;
    if (!m_interruptedRaised) {
        m_interruptedRaised = true;
        m_setup.interrupted();
    }
    if (!segment->lastPartial)
        return;
    // The partial text of a segment that will never finish becomes its final text.
    SpeechTranscript final = *std::exchange(segment->lastPartial, std::nullopt);
    final.isFinal = true;
    final.channel = AudioChannel::microphone;
    final.words.reset();
    m_setup.emit(SpeechEvent(final));
    discard(segment->channel);
}

void DictationSegments::discard(std::shared_ptr<CloudCaptureChannel> channel)
{
    // A task of its own, since the callers cannot wait; it shares ownership of the channel until
    // the cancel is done.
    m_discards.emplace_back([channel](std::stop_token) -> QCoro::Task<> { co_await channel->cancel(); });
}

// The router is awaited first, because while it runs it can still open or hand over segments. The
// current and superseded segments are left alone.
QCoro::Task<> DictationSegments::drain(std::stop_token stop)
{
    std::weak_ptr<bool> alive = m_alive;
    if (m_routing) {
        auto routed = m_router.finished();
        try {
            co_await routed;
        } catch (...) {
        }
        if (alive.expired())
            co_return;
    }
    if (auto opening = m_opening) {
        m_openingTask.cancel();
        auto channel = opening->channel;
        co_await channel->cancel();
        if (alive.expired())
            co_return;
        auto ended = m_openingTask.finished();
        try {
            co_await ended;
        } catch (...) {
        }
        if (alive.expired())
            co_return;
        m_opening.reset();
    }
    if (auto ready = std::exchange(m_ready, nullptr)) {
        auto channel = ready->channel;
        co_await channel->cancel();
    }
    (void)stop;
}

QCoro::Task<> DictationSegments::awaitSuperseded(std::stop_token stop)
{
    // A copy, so the list may change during the waits and each segment outlives its own.
    const auto segments = m_superseded;
    for (const auto &segment : segments) {
        if (stop.stop_requested())
            co_return;
        auto done = segment->finishing.finished();
        try {
            co_await done;
        } catch (...) {
        }
    }
}

std::shared_ptr<RecognizingChannel> DictationSegments::currentChannel() const
{
    return m_current ? m_current->channel : nullptr;
}

void DictationSegments::markLoud()
{
    m_lastLoud = now();
}

void DictationSegments::cancel()
{
    // Set first, so that failures arriving from here on are ignored and no partial is salvaged.
    // The channels themselves are not cancelled here.
    m_cancelled = true;
    m_router.cancel();
    m_openingTask.cancel();
}

} // namespace quenmar
