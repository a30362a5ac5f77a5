/*
 * Feeds one realtime transcription session from either a live packet queue or an audio file. A
 * single producer task converts the audio to the cloud format and awaits each append before the
 * next, so frames reach the session in order. The calls must come as connect, one start, then
 * finish; cancel may come at any point and makes later steps throw CancellationError. The producer
 * leaves its outcome in a shared state object, which finish reads to choose between ending the
 * session and failing. Coroutines keep their own reference to the session and a weak one to
 * m_alive, because the channel may be destroyed while they are suspended.
 */
#include "QuenmarAudio/Channels/CloudSpeechChannel.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarAudio/PCMConversion.h"
#include "QuenmarCore/Support/Errors.h"

#include <QMetaObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// The realtime session as the channel drives it.
class RealtimeSessionDriver final : public CloudSessionDriving
{
public:
    explicit RealtimeSessionDriver(std::unique_ptr<OpenAITranscriptionSession> session)
        : m_session(std::move(session))
    {}

    QCoro::Task<> connect(std::stop_token stop) override { return m_session->connect(stop); }
    QCoro::Task<> append(QByteArray pcm, double start, double duration, std::stop_token stop) override
    {
        return m_session->append(std::move(pcm), start, duration, stop);
    }
    QCoro::Task<> finish(std::stop_token stop) override { return m_session->finish(stop); }
    QCoro::Task<> cancel() override
    {
        m_session->cancel();
        co_return;
    }

private:
    std::unique_ptr<OpenAITranscriptionSession> m_session;
};

// The type behind an exception_ptr can be seen only by rethrowing it, so both outcomes are caught
// here and nothing escapes.
bool isCancellation(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

CloudSpeechChannel::CloudSpeechChannel(CloudSpeechOptions options, AudioChannel channel, ChannelEvents events,
                                       RealtimeSessionEnvironment environment, CloudChannelTiming timing)
    : m_input(std::move(events.input))
    , m_onFailure(events.failure)
    , m_timing(timing)
{
    // Copied before events.event is moved on: the session's issues and the channel's own failures
    // go to the same handler, the former wrapped as an exception_ptr.
    auto failure = events.failure;
    m_session = std::make_shared<RealtimeSessionDriver>(std::make_unique<OpenAITranscriptionSession>(
        std::move(options), channel, std::move(events.event),
        [failure](const NativeIssue &issue) {
            if (failure)
                failure(std::make_exception_ptr(issue));
        },
        std::move(environment)));
}

CloudSpeechChannel::CloudSpeechChannel(std::shared_ptr<AudioPacketQueue> input,
                                       std::shared_ptr<CloudSessionDriving> session, FailureAction onFailure,
                                       CloudChannelTiming timing)
    : m_input(std::move(input))
    , m_session(std::move(session))
    , m_onFailure(std::move(onFailure))
    , m_timing(timing)
{}

// Code that resumes after an await tests its weak reference to m_alive before touching a member;
// the reference expires when the members are destroyed.
CloudSpeechChannel::~CloudSpeechChannel()
{
    *m_alive = false;
}

void CloudSpeechChannel::checkGoing(const std::stop_token &stop) const
{
    if (stop.stop_requested() || m_cancelled)
        throw CancellationError();
}

// Checks for cancellation on both sides of the await, so a cancel that arrives while the session
// is connecting never leaves m_connected set and a later start is refused.
QCoro::Task<> CloudSpeechChannel::connect(std::stop_token stop)
{
    checkGoing(stop);
    std::weak_ptr<bool> alive = m_alive;
    auto session = m_session;
    co_await session->connect(stop);
    if (alive.expired())
        throw CancellationError();
    checkGoing(stop);
    m_connected = true;
}

void CloudSpeechChannel::receive(const AudioPacket &packet) noexcept
{
    try {
        m_input->offer(packet, packet.durationSeconds());
    } catch (const AudioQueueError &error) {
        // Audio that arrives after the queue was closed is dropped without a report, since a
        // source may still deliver a last buffer while the channel ends.
        if (error.kind() == AudioQueueError::Kind::closed)
            return;
        // Reported from the channel's thread, and only if nobody cancelled meanwhile.
        std::weak_ptr<bool> alive = m_alive;
        // Taken inside the handler, because the queued call runs after this catch block has ended
        // and has no current exception of its own.
        auto failure = std::current_exception();
        QMetaObject::invokeMethod(
            m_context.get(),
            [this, alive, failure]() noexcept {
                // These members belong to the channel's thread, so they are read in the queued
                // call and not in receive() itself.
                if (alive.expired() || m_cancelled || !m_onFailure)
                    return;
                try {
                    m_onFailure(failure);
                } catch (...) {
                    logEscapedFailure("a speech channel's failure report");
                }
            },
            Qt::QueuedConnection);
    } catch (...) {
        logEscapedFailure("a speech channel's receive");
    }
}

// A null file selects the live queue.
void CloudSpeechChannel::start(std::shared_ptr<SpeechAudioFile> file)
{
    const bool reading = bool(file);
    startProducer([file] { return file; }, reading);
}

// The file is opened inside the producer, so a failure to open takes the same path as a failed
// read or append and is not thrown at the caller.
void CloudSpeechChannel::startFile(const QString &path)
{
    startProducer([path] { return std::shared_ptr<SpeechAudioFile>(SpeechAudioFile::open(path)); }, true);
}

void CloudSpeechChannel::startProducer(std::function<std::shared_ptr<SpeechAudioFile>()> openFile, bool readingFile)
{
    // Starting twice, unconnected or after cancel is the caller's mistake; it changes nothing.
    if (!check(m_connected && !m_started && !m_cancelled, "a cloud channel starts once, connected and not cancelled"))
        return;
    m_started = true;
    m_readingFile = readingFile;
    // Live input gets an empty openFile, which is how produce() tells the two modes apart.
    m_producer = TaskHandle([this, openFile = readingFile ? std::move(openFile) : nullptr](std::stop_token stop) {
        return produce(openFile, stop);
    });
}

// Runs the chosen producer and records how it ended. The state is written before the failure is
// reported, so whatever the handler does finds the outcome in place, and the rethrow makes the
// task itself fail as well.
QCoro::Task<> CloudSpeechChannel::produce(std::function<std::shared_ptr<SpeechAudioFile>()> openFile,
                                          std::stop_token stop)
{
    std::weak_ptr<bool> alive = m_alive;
    auto state = m_state;
    std::exception_ptr failure;
    try {
        if (openFile)
            co_await produceFile(openFile(), stop);
        else
            co_await produceLive(stop);
    } catch (...) {
        failure = std::current_exception();
    }
    state->ended = true;
    state->failure = failure;
    if (!failure)
        co_return;
    // The expiry test must stay first, as the other operands read members. Cancellation is an
    // expected end and is not reported.
    if (!alive.expired() && !m_cancelled && !isCancellation(failure) && m_onFailure)
        m_onFailure(failure);
    std::rethrow_exception(failure);
}

QCoro::Task<> CloudSpeechChannel::produceLive(std::stop_token stop)
{
    ConvertedAudio converted(m_input, CloudPCM::format());
    auto packets = converted.makeIterator();
    std::weak_ptr<bool> alive = m_alive;
    for (;;) {
        std::optional<AudioPacket> packet = co_await packets.next(stop);
        if (alive.expired())
            throw CancellationError();
        // No packet means the input has ended, which is the normal way out of this loop.
        if (!packet)
            co_return;
        co_await send(*packet, stop);
    }
}

QCoro::Task<> CloudSpeechChannel::produceFile(std::shared_ptr<SpeechAudioFile> file, std::stop_token stop)
{
    std::weak_ptr<bool> alive = m_alive;
    PCMConversion conversion(CloudPCM::format());
    const PcmFormat format = file->processingFormat();
    while (file->framePosition() < file->length()) {
        checkGoing(stop);
        auto chunk = PcmBuffer::allocate(format, fileChunkFrames);
        if (!chunk)
            throw NativeIssue(u"Unable to allocate an audio file chunk."_s);
        const qint64 position = file->framePosition();
        file->read(*chunk, fileChunkFrames);
        // An empty read would leave the position below the declared length and repeat this loop
        // without end.
        if (chunk->frameLength == 0)
            throw NativeIssue(u"The audio file ended before all declared frames could be read."_s);
        AudioPacket packet;
        // Start times use a 48,000 per second scale whatever the file's rate: at 44,100 Hz the
        // second full chunk starts at frame 4,096, which gives 4096 / 44100 * 48000 = 4458.2,
        // rounded to 4458. Computing from the position each time keeps rounding errors from adding
        // up.
        packet.bufferStartTime = MediaTime{qint64(std::llround(double(position) / format.sampleRate * 48'000)), 48'000};
        packet.buffer = std::make_shared<const PcmBuffer>(std::move(*chunk));
        for (const AudioPacket &converted : conversion.convert(packet)) {
            co_await send(converted, stop);
            if (alive.expired())
                throw CancellationError();
        }
    }
    // The converter may still hold audio after the last chunk; without this step the end of the
    // file would be lost.
    for (const AudioPacket &converted : conversion.finish()) {
        co_await send(converted, stop);
        if (alive.expired())
            throw CancellationError();
    }
}

QCoro::Task<> CloudSpeechChannel::send(const AudioPacket &packet, std::stop_token stop)
{
    checkGoing(stop);
    QByteArray data = CloudPCM::encode(*packet.buffer);
    const double start = packet.bufferStartTime ? packet.bufferStartTime->seconds() : 0;
    // The frames are already at the cloud rate here, so 2,400 of them last 0.1 s.
    const double duration = double(packet.buffer->frameLength) / 24'000;
    auto session = m_session;
    // The operation owns the session reference and the bytes, so it uses nothing of the channel
    // while it runs.
    auto operation = [session, data = std::move(data), start, duration](std::stop_token s) {
        return session->append(data, start, duration, s);
    };
    // Named, not a temporary: GCC 12 destroys some temporaries of a co_await operand twice.
    auto appending = withAudioDeadline(m_timing.append, std::move(operation), stop, *m_timing.clock);
    co_await appending;
}

void CloudSpeechChannel::endInput()
{
    m_input->finish();
}

QCoro::Task<> CloudSpeechChannel::finish(std::stop_token stop)
{
    // A caller that stops waiting cancels the channel; the hook does not wait for it.
    std::weak_ptr<bool> alive = m_alive;
    QObject *context = m_context.get();
    // A stop callback runs on the thread that requests the stop, so the cancel is queued to the
    // channel's thread. The hook is removed when this coroutine ends.
    std::stop_callback hook(stop, [this, alive, context] {
        QMetaObject::invokeMethod(
            context,
            [this, alive]() noexcept {
                if (!alive.expired())
                    cancel();
            },
            Qt::QueuedConnection);
    });
    co_await finishDraining(stop);
}

// Closes the input, waits for the producer, then finishes the session; a failure on the way
// cancels the channel before it is thrown. A channel that never started returns without finishing
// the session.
QCoro::Task<> CloudSpeechChannel::finishDraining(std::stop_token stop)
{
    m_input->finish();
    if (m_cancelled)
        throw CancellationError();
    if (!m_started)
        co_return;
    std::weak_ptr<bool> alive = m_alive;
    auto session = m_session;
    auto state = m_state;
    auto producerEnd = std::make_shared<QCoro::Task<>>(m_producer.finished());
    std::exception_ptr failure;
    // Sending a file may take as long as the file needs, so the deadline covers only the session's
    // finish. For live input one deadline covers both: with the default 20 s, a drain of 5 s
    // leaves 15 s for the session.
    if (m_readingFile) {
        try {
            // The error is ignored here because produce() has stored it in the state, which is
            // read next.
            co_await *producerEnd;
        } catch (...) {
        }
        if (alive.expired())
            throw CancellationError();
        failure = state->failure;
        if (!failure) {
            try {
                auto operation = [session](std::stop_token s) -> QCoro::Task<> {
                    if (s.stop_requested())
                        throw CancellationError();
                    co_await session->finish(s);
                };
                auto finishing = withAudioDeadline(m_timing.finish, std::move(operation), stop, *m_timing.clock);
                co_await finishing;
            } catch (...) {
                failure = std::current_exception();
            }
        }
    } else {
        try {
            auto operation = [session, state, producerEnd](std::stop_token s) -> QCoro::Task<> {
                try {
                    co_await *producerEnd;
                } catch (...) {
                }
                if (state->failure)
                    std::rethrow_exception(state->failure);
                // A producer that stopped without recording its end counts as cancelled, so the
                // session is not asked for a final text.
                if (!state->ended || s.stop_requested())
                    throw CancellationError();
                co_await session->finish(s);
            };
            auto finishing = withAudioDeadline(m_timing.finish, std::move(operation), stop, *m_timing.clock);
            co_await finishing;
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (!failure)
        co_return;
    if (!alive.expired())
        co_await cancel();
    // The first failure is thrown, not anything from the clean-up; it is a local, so it stays
    // valid even if the channel went away during the cancel.
    std::rethrow_exception(failure);
}

QCoro::Task<> CloudSpeechChannel::cancel()
{
    if (m_cleanup) {
        // A repeated cancel waits for the first one's clean-up.
        auto done = m_cleanup->finished();
        co_await done;
        co_return;
    }
    // Set before the queue is failed and the producer cancelled, so the errors these cause are not
    // reported as failures.
    m_cancelled = true;
    m_input->fail(std::make_exception_ptr(CancellationError()));
    m_producer.cancel();
    auto session = m_session;
    const double seconds = m_timing.cancel;
    const Clock *clock = m_timing.clock;
    // The clean-up captures no part of the channel. Its deadline, 3 s by default, keeps an
    // unresponsive session from holding up the cancel, and its errors are dropped.
    m_cleanup.emplace([session, seconds, clock](std::stop_token stop) -> QCoro::Task<> {
        try {
            auto operation = [session](std::stop_token) { return session->cancel(); };
            auto cancelling = withAudioDeadline(seconds, std::move(operation), stop, *clock);
            co_await cancelling;
        } catch (...) {
        }
    });
    auto done = m_cleanup->finished();
    co_await done;
}

} // namespace quenmar
