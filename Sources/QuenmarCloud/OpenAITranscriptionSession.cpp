/*
 * Runs one live transcription over a socket, from connecting through queued audio and a final
 * commit to one closing state. connect() starts establish(), which opens the socket and asks for
 * the session settings; the receive loop turns the phase to ready when the server's answer
 * matches. append() queues frames for a single writer, and finish() lets that writer drain before
 * commit(). Incoming events collect text per item, and finals go out only as an unbroken chain.
 * m_phase is the shared state: code that resumes after a wait tests it or its stop token, and
 * fail(), complete() and cancel() each end the session through it.
 */
#include "QuenmarCloud/OpenAITranscriptionSession.h"

#include "QuenmarCloud/ManagedSpeechSocket.h"
#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

const QString notReady = u"Cloud session is not ready or has already ended."_s;
const QString badFrame =
    u"Cloud audio must be ordered 24 kHz mono PCM16 with matching durations and nonoverlapping timestamps."_s;
const QString tooLong = u"Cloud recording reached its 55-minute limit. Start a new recording."_s;
const QString cannotKeepUp =
    u"The cloud connection cannot keep up. Recording stopped; some queued audio could not be transcribed."_s;
const QString connectTimedOut = u"Cloud connection timed out. Try again."_s;
const QString vendorOpenFailed = u"Cloud connection failed. Check your API key, model access and connection."_s;
const QString accountOpenFailed =
    u"Quenmar transcription could not connect. Check your connection and sign-in, then try again."_s;
const QString uploadTimedOut = u"Cloud upload timed out."_s;
const QString uploadFailed = u"Cloud audio upload failed. Your completed transcript remains available."_s;
const QString commitFailed = u"Cloud transcription could not finalize the recording."_s;
const QString stoppedResponding = u"Cloud connection stopped responding."_s;
// Also serves as a marker: armDeadline() compares its message with this text to know that it
// guards the finish phase.
const QString finishTimedOut =
    u"Cloud transcription did not finish in time. The captured partial text is preserved."_s;
const QString transcriptionFailed =
    u"Cloud connection or transcription failed. The captured partial text is preserved."_s;

// Covers the delta and completed events of an item. The failed event shares the prefix but is
// caught earlier in handle().
const QLatin1StringView itemPrefix = "conversation.item.input_audio_transcription."_L1;

// A refused inbound message; its reason is never shown, the session's sentence is.
struct ProtocolRefusal : Error
{
    QString localizedDescription() const override { return u"refused server event"_s; }
};

[[noreturn]] void refuse()
{
    throw ProtocolRefusal();
}

// A missing member and one of another kind both give nullopt, so callers need a single test.
std::optional<QString> stringMember(const Json::Value &object, QLatin1StringView key)
{
    const auto value = object.member(key);
    if (!value || value->kind() != Json::Value::Kind::string)
        return std::nullopt;
    return value->toString();
}

bool isObject(const std::optional<Json::Value> &value)
{
    return value && value->kind() == Json::Value::Kind::object;
}

// Walks down one key at a time and gives nullopt as soon as a step is not an object. The last
// value may be of any kind, null included, so callers still test it.
std::optional<Json::Value> path(const Json::Value &root, std::initializer_list<QLatin1StringView> keys)
{
    std::optional<Json::Value> current = root;
    for (QLatin1StringView key : keys) {
        if (!isObject(current))
            return std::nullopt;
        current = current->member(key);
    }
    return current;
}

QByteArray appendMessage(const QByteArray &pcm)
{
    QByteArray out;
    // Base64 turns 3 bytes into 4 characters, so 4,800 bytes of audio become 6,400. The extra 64
    // covers padding and the JSON around the audio, which keeps the buffer from growing while it
    // is written.
    out.reserve(pcm.size() * 4 / 3 + 64);
    Json::Writer w(out);
    w.beginObject();
    w.key("audio"_L1);
    w.string(QString::fromLatin1(pcm.toBase64()));
    w.key("type"_L1);
    w.string(u"input_audio_buffer.append");
    w.endObject();
    return out;
}

// Takes the pointer by value, so the coroutine itself keeps the socket alive until the close is
// done, even when the session has been destroyed meanwhile.
QCoro::Task<> closeDetached(std::shared_ptr<CloudSocketTransport> socket)
{
    co_await socket->close();
}

} // namespace

DeliveryGate::State DeliveryGate::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

// Only an active gate can fail. Once closed it stays closed, which is how fail() learns that the
// failure action must not be called.
void DeliveryGate::markFailed()
{
    QMutexLocker lock(&m_mutex);
    if (m_state == State::active)
        m_state = State::failed;
}

void DeliveryGate::close()
{
    QMutexLocker lock(&m_mutex);
    m_state = State::closed;
}

OpenAITranscriptionSession::OpenAITranscriptionSession(CloudSpeechOptions options, AudioChannel channel,
                                                       EventAction onEvent, FailureAction onFailure,
                                                       Environment environment)
    : m_options(std::move(options))
    , m_channel(channel)
    , m_onEvent(std::move(onEvent))
    , m_onFailure(std::move(onFailure))
    , m_environment(std::move(environment))
{
    // Fills in whatever the caller left out of the environment. From here on the body must read
    // m_options, because the options parameter has been moved from.
    if (!m_environment.http)
        m_environment.http = std::make_shared<URLSessionCloudTransport>();
    if (!m_environment.socket) {
        if (accountRoad())
            m_environment.socket = std::make_shared<ManagedSpeechSocket>(m_options, m_environment.trustedAuthorities);
        else
            m_environment.socket =
                std::make_shared<URLSessionCloudSocket>(m_environment.endpoint, m_environment.trustedAuthorities);
    }
    if (!m_environment.clock)
        m_environment.clock = &Clock::continuous();
    if (!m_environment.now)
        m_environment.now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
}

OpenAITranscriptionSession::~OpenAITranscriptionSession()
{
    *m_alive = false;
    // The phase changes before the waiters resume: waitAsCaller() answers a cancellation by
    // calling cancel(), which returns at once when it finds this phase. The failure action is not
    // called on this path.
    if (m_phase != Phase::cancelled) {
        m_phase = Phase::cancelled;
        m_gate->close();
        stopTasks();
        resumeAll(std::make_exception_ptr(CancellationError()));
        closeSocket();
    }
}

bool OpenAITranscriptionSession::accountRoad() const
{
    return std::holds_alternative<CloudSpeechOptions::Account>(m_options.authorization());
}

// A failed session repeats its own failure to later callers. Without one, the general sentence
// covers a call made too early as well as one made after the end.
void OpenAITranscriptionSession::throwEnded() const
{
    if (m_failure)
        throw *m_failure;
    throw NativeIssue(notReady);
}

QCoro::Task<> OpenAITranscriptionSession::waitAsCaller(std::shared_ptr<CloudWaiter<void>> waiter)
{
    // Held in the coroutine's own frame, so it can still be asked after the wait when the session
    // may be gone. Touching a member without this test could read freed memory.
    std::weak_ptr<bool> alive = m_alive;
    try {
        co_await waiter->wait(waiter);
    } catch (const CancellationError &) {
        // A caller that stops waiting ends the whole session.
        if (!alive.expired())
            cancel();
        throw;
    }
}

QCoro::Task<> OpenAITranscriptionSession::connect(std::stop_token stop)
{
    // Throws before any state has changed, so options that are refused leave the session idle.
    m_options.validate();
    switch (m_phase) {
    case Phase::idle:
    case Phase::connecting: {
        // Callers that arrive while a connection is being made join the same attempt. The waiter
        // is stored before the task starts, so an attempt that ends at once still finds it.
        auto waiter = CloudWaiter<void>::make(stop);
        m_connectWaiters.push_back(waiter);
        if (m_phase == Phase::idle) {
            // Must come before the task: establish() gives up and fail() does nothing when the
            // phase is not one of the live ones.
            m_phase = Phase::connecting;
            armDeadline(m_environment.deadlines.connect, connectTimedOut);
            m_connectionTask = TaskHandle([this](std::stop_token s) { return establish(s); });
        }
        co_await waitAsCaller(waiter);
        co_return;
    }
    case Phase::ready:
        co_return;
    default:
        throwEnded();
    }
}

// The key route in two steps: the user's key is posted over HTTP for a secret that expires 60
// seconds after its creation, and the socket is then opened with that secret instead of the key.
// Any defect in the answer is thrown, and establish() turns it into the sentence for this route.
QCoro::Task<> OpenAITranscriptionSession::requestSecretAndOpen(std::stop_token stop)
{
    const auto key = m_options.apiKey();
    if (!key)
        refuse();
    QUrl url;
    url.setScheme(u"https"_s);
    url.setHost(m_environment.endpoint.host);
    if (m_environment.endpoint.port)
        url.setPort(*m_environment.endpoint.port);
    url.setPath(u"/v1/realtime/client_secrets"_s);

    const QByteArray body = Json::write(QJsonValue(QJsonObject{
        {u"expires_after"_s, QJsonObject{{u"anchor"_s, u"created_at"_s}, {u"seconds"_s, 60}}},
        {u"session"_s, m_options.sessionConfiguration()},
    }));

    auto http = m_environment.http;
    const QByteArray answer = co_await http->post(url, body, *key, stop);
    if (stop.stop_requested())
        throw CancellationError();
    // Tested before parsing, so an oversized answer costs no parsing work.
    if (answer.size() > maximumMessageBytes)
        refuse();
    const Json::Document document = Json::parse(answer);
    const Json::Value &root = document.root();
    if (root.kind() != Json::Value::Kind::object)
        refuse();
    const auto value = stringMember(root, "value"_L1);
    if (!value)
        refuse();
    // The secret has to pass the same check as a key before it is handed to the socket.
    CloudSpeechOptions::validateAPIKey(*value);
    // Both times are seconds since 1970. With the clock at 1,000, an expiry of 1,060 passes while
    // 1,000 is refused, since the secret must still have time left.
    const auto expires = root.member("expires_at"_L1);
    if (!expires || expires->kind() != Json::Value::Kind::number || !std::isfinite(expires->toDouble())
        || !(expires->toDouble() > m_environment.now()))
        refuse();
    const auto type = path(root, {"session"_L1, "type"_L1});
    if (!type || type->kind() != Json::Value::Kind::string || type->toString() != u"transcription")
        refuse();

    auto socket = m_environment.socket;
    co_await socket->open(*value, stop);
}

// Opens the socket by either route and sends the settings, but does not make the session ready.
// That happens in handle() when session.updated arrives, so the connect deadline also covers the
// wait for that answer.
QCoro::Task<> OpenAITranscriptionSession::establish(std::stop_token stop)
{
    try {
        if (accountRoad()) {
            const auto &account = std::get<CloudSpeechOptions::Account>(m_options.authorization());
            // The account's own check, when there is one, has to succeed before the token goes to
            // the socket.
            if (account.validate) {
                auto check = account.validate();
                co_await check;
                if (stop.stop_requested())
                    throw CancellationError();
            }
            auto socket = m_environment.socket;
            co_await socket->open(account.token, stop);
        } else {
            co_await requestSecretAndOpen(stop);
        }
        if (stop.stop_requested())
            throw CancellationError();
        // The phase may have moved on while the socket was opening. Such a late connection is
        // closed again, and no receiver is started for it.
        if (m_phase != Phase::connecting) {
            closeSocket();
            co_return;
        }
        // Listening starts before the settings are sent, so the server's answer already has a
        // reader.
        m_receiverTask = TaskHandle([this](std::stop_token s) { return receiveLoop(s); });
        QByteArray update = Json::write(QJsonValue(QJsonObject{
            {u"type"_s, u"session.update"_s},
            {u"session"_s, m_options.sessionConfiguration()},
        }));
        co_await send(std::move(update), stop);
    } catch (const CancellationError &) {
        // A requested stop means the session is already ending, so nothing is reported. A
        // cancellation without one came from the connection itself and counts as a failed opening.
        if (stop.stop_requested())
            throw;
        fail(NativeIssue(accountRoad() ? accountOpenFailed : vendorOpenFailed));
    } catch (...) {
        if (stop.stop_requested())
            throw CancellationError();
        fail(NativeIssue(accountRoad() ? accountOpenFailed : vendorOpenFailed));
    }
}

// Fails the whole session with the message unless it is stopped before the time is up. The message
// is copied into the task, because the caller's reference may not last that long.
TaskHandle OpenAITranscriptionSession::watchdog(double seconds, const QString &message)
{
    return TaskHandle([this, seconds, message](std::stop_token s) -> QCoro::Task<> {
        co_await m_environment.clock->sleep(durationFromSeconds(seconds), s);
        if (s.stop_requested())
            co_return;
        fail(NativeIssue(message));
    });
}

QCoro::Task<> OpenAITranscriptionSession::send(QByteArray message, std::stop_token stop)
{
    // Scoped to this call, so each message gets the full write deadline for itself.
    TaskHandle dog = watchdog(m_environment.deadlines.write, uploadTimedOut);
    auto socket = m_environment.socket;
    co_await socket->send(std::move(message), stop);
}

// Accepts one frame and returns once that frame has been written to the socket, which slows a
// caller down to the pace of the connection. A misfit frame or a recording that is too long throws
// but leaves the session running; a full queue ends it.
QCoro::Task<> OpenAITranscriptionSession::append(QByteArray pcm, double start, double duration, std::stop_token stop)
{
    if (m_phase != Phase::ready)
        throwEnded();
    const qsizetype n = pcm.size();
    // At 24 kHz with two bytes a sample, one second is 48,000 bytes, so a frame of 4,800 bytes
    // must state a duration of 0.1 within the tolerance. An odd count would split a sample. A gap
    // after the previous frame is allowed, while an overlap beyond the tolerance is not.
    const double seconds = double(n) / bytesPerSecond;
    if (n == 0 || n % 2 != 0 || n > maximumFrameBytes || !std::isfinite(start) || start < 0
        || !std::isfinite(duration) || !(duration > 0) || !std::isfinite(start + seconds)
        || std::abs(duration - seconds) > tolerance || (m_nextStart && start < *m_nextStart - tolerance))
        throw NativeIssue(badFrame);
    // Counts audio bytes and not clock time, so gaps between frames do not use up the limit.
    if (double(m_audioBytes + n) / bytesPerSecond > CloudSpeechOptions::maximumDurationSeconds)
        throw NativeIssue(tooLong);
    // The queue total still includes the frame being written, because writeFrames() subtracts it
    // only after its send has returned.
    if (m_queuedBytes + n > maximumUnsentBytes) {
        fail(NativeIssue(cannotKeepUp));
        throw NativeIssue(cannotKeepUp);
    }
    if (!m_firstStart)
        m_firstStart = start;
    // From the byte count: the time line the server hears.
    m_nextStart = start + seconds;
    m_audioBytes += n;
    m_queuedBytes += n;

    // Links the queued frame to its caller, so the writer can release exactly the append whose
    // audio has gone out.
    const QUuid id = QUuid::createUuid();
    auto waiter = CloudWaiter<void>::make(stop);
    m_appendWaiters.emplace(id, waiter);
    m_frames.push_back({id, std::move(pcm)});
    // One writer at a time keeps the frames in order. When it is already running, its loop picks
    // up the new frame.
    if (!m_writerRunning) {
        m_writerRunning = true;
        m_writerTask = TaskHandle([this](std::stop_token s) { return writeFrames(s); });
    }
    co_await waitAsCaller(waiter);
}

QCoro::Task<> OpenAITranscriptionSession::writeFrames(std::stop_token stop)
{
    // Goes on in the finishing phase as well, so audio accepted before finish() is sent ahead of
    // the commit.
    while ((m_phase == Phase::ready || m_phase == Phase::finishing) && !m_frames.empty()) {
        Frame frame = std::move(m_frames.front());
        m_frames.pop_front();
        try {
            co_await send(appendMessage(frame.data), stop);
        } catch (...) {
            // On a stop, stopTasks() has already cleared the running flag, so only a genuine
            // upload failure clears it here.
            if (stop.stop_requested())
                throw CancellationError();
            m_writerRunning = false;
            fail(NativeIssue(uploadFailed));
            co_return;
        }
        if (stop.stop_requested())
            throw CancellationError();
        if (m_phase != Phase::ready && m_phase != Phase::finishing)
            break;
        m_queuedBytes -= frame.data.size();
        // The waiter may be gone if the session ended in between. It leaves the map before it is
        // released, so a caller that appends again straight away finds the map settled.
        if (auto found = m_appendWaiters.find(frame.id); found != m_appendWaiters.end()) {
            auto waiter = std::move(found->second);
            m_appendWaiters.erase(found);
            waiter->succeed();
        }
    }
    // finish() starts no task of its own while the writer is running, so the writer has to send
    // the commit after the last frame.
    if (m_phase == Phase::finishing && m_frames.empty()) {
        co_await commit(stop);
        co_return;
    }
    m_writerRunning = false;
}

// Several callers can wait for the same ending, and a finished session returns at once. Before the
// session is ready, or after a failure or cancellation, the call throws.
QCoro::Task<> OpenAITranscriptionSession::finish(std::stop_token stop)
{
    switch (m_phase) {
    case Phase::ready:
    case Phase::finishing: {
        auto waiter = CloudWaiter<void>::make(stop);
        m_finishWaiters.push_back(waiter);
        if (m_phase == Phase::ready) {
            // Shuts out further audio, since append() demands the ready phase. The total that
            // commit() works with can therefore no longer grow.
            m_phase = Phase::finishing;
            armDeadline(m_environment.deadlines.finish, finishTimedOut);
            if (!m_writerRunning) {
                m_writerRunning = true;
                m_writerTask = TaskHandle([this](std::stop_token s) { return commit(s); });
            }
        }
        co_await waitAsCaller(waiter);
        co_return;
    }
    case Phase::finished:
        co_return;
    default:
        throwEnded();
    }
}

QCoro::Task<> OpenAITranscriptionSession::commit(std::stop_token stop)
{
    if (m_phase != Phase::finishing || m_commitSent)
        co_return;
    // After a cut by the service only the audio since that cut still needs a commit of its own.
    const qint64 uncommitted = m_bytesAtCut ? m_audioBytes - *m_bytesAtCut : m_audioBytes;
    // With 96,000 bytes appended and the last cut at 94,000, only 2,000 remain. A remainder below
    // the smallest size is not committed, and complete() then delivers any text still open after a
    // cut.
    if (uncommitted < smallestCommitBytes) {
        complete();
        co_return;
    }
    // Set before the send, because the acknowledgement may arrive while the send is still waiting.
    // Without the flag, handle() would take it for a cut by the service and refuse it on the key
    // route.
    m_commitSent = true;
    QByteArray message = Json::write(QJsonValue(QJsonObject{
        {u"type"_s, u"input_audio_buffer.commit"_s},
        {u"event_id"_s, QString(u"finish-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())},
    }));
    try {
        co_await send(std::move(message), stop);
    } catch (...) {
        if (stop.stop_requested())
            throw CancellationError();
        fail(NativeIssue(commitFailed));
        co_return;
    }
    if (stop.stop_requested())
        throw CancellationError();
    deliverFinalsAndComplete();
}

QCoro::Task<> OpenAITranscriptionSession::receiveLoop(std::stop_token stop)
{
    auto socket = m_environment.socket;
    while (m_phase == Phase::connecting || m_phase == Phase::ready || m_phase == Phase::finishing) {
        QByteArray message;
        try {
            // This one error carries a sentence of its own for the user. If building that sentence
            // fails, the general one assigned above stays in place.
            message = co_await socket->receive(stop);
        } catch (const UsageLimitReached &limit) {
            if (stop.stop_requested())
                throw CancellationError();
            QString sentence = transcriptionFailed;
            try {
                sentence = limit.message(QLocale(), false);
            } catch (const NativeIssue &) {
            }
            fail(NativeIssue(sentence));
            co_return;
        } catch (...) {
            if (stop.stop_requested())
                throw CancellationError();
            fail(NativeIssue(transcriptionFailed));
            co_return;
        }
        if (stop.stop_requested())
            throw CancellationError();
        // A message that arrives after the session has ended is dropped, so it can no longer
        // change the text.
        if (m_phase != Phase::connecting && m_phase != Phase::ready && m_phase != Phase::finishing)
            co_return;
        // Whatever is thrown while a message is handled ends the session with one general
        // sentence, whether it was a refusal or broken JSON.
        try {
            handleMessage(message);
        } catch (...) {
            fail(NativeIssue(transcriptionFailed));
            co_return;
        }
    }
}

void OpenAITranscriptionSession::handleMessage(const QByteArray &message)
{
    if (message.size() > maximumMessageBytes)
        refuse();
    const Json::Document document = Json::parse(message);
    const Json::Value &root = document.root();
    if (root.kind() != Json::Value::Kind::object)
        refuse();
    const auto type = stringMember(root, "type"_L1);
    if (!type)
        refuse();
    handle(root, *type);
}

// Compares the settings the server reports with those requested, so audio is not sent to a session
// of another type, format, rate or model.
bool OpenAITranscriptionSession::validSession(const std::optional<Json::Value> &session) const
{
    if (!isObject(session))
        return false;
    const auto equals = [&](std::initializer_list<QLatin1StringView> keys, QStringView expected) {
        const auto value = path(*session, keys);
        return value && value->kind() == Json::Value::Kind::string && value->toString() == expected;
    };
    if (!equals({"type"_L1}, u"transcription") || !equals({"audio"_L1, "input"_L1, "format"_L1, "type"_L1}, u"audio/pcm"))
        return false;
    const auto rate = path(*session, {"audio"_L1, "input"_L1, "format"_L1, "rate"_L1});
    if (!rate || rate->kind() != Json::Value::Kind::number || rate->toDouble() != 24000.0)
        return false;
    const auto model = path(*session, {"audio"_L1, "input"_L1, "transcription"_L1, "model"_L1});
    if (!model || model->kind() != Json::Value::Kind::string)
        return false;
    const QString requested = rawValue(m_options.model());
    const QString named = model->toString();
    // Both answer with a dated variant of the model ("-2026-03-20"); the relay with any variant.
    static const Regex dated(u"-[0-9]{4}-[0-9]{2}-[0-9]{2}"_s);
    // For a requested model "m", the name "m-2026-03-20" passes on both routes, "m-large" only on
    // the account route, and "mx" on neither, because the dash is required.
    const bool variant = named.startsWith(requested + u'-')
                         && (accountRoad() || dated.matchesWhole(QStringView(named).mid(requested.size())));
    if (named != requested && !variant)
        return false;
    // The vendor may leave out a turn detection that is off.
    const auto detection = path(*session, {"audio"_L1, "input"_L1, "turn_detection"_L1});
    return !detection || detection->isNull();
}

void OpenAITranscriptionSession::handle(const Json::Value &event, const QString &type)
{
    // An error event ends the session in whatever phase it arrives.
    if (type == u"error" || type == u"conversation.item.input_audio_transcription.failed")
        refuse();
    if (type == u"session.created") {
        const auto sessionType = path(event, {"session"_L1, "type"_L1});
        if (!sessionType || sessionType->kind() != Json::Value::Kind::string || sessionType->toString() != u"transcription")
            refuse();
        return;
    }
    if (type == u"session.updated") {
        // Valid only once, while connecting. A second settings answer is refused and so ends the
        // session.
        if (m_phase != Phase::connecting || !validSession(event.member("session"_L1)))
            refuse();
        // The phase turns ready before the waiters resume, so a caller can append at once. The
        // connect deadline is dropped here because fail() would end a ready session too.
        m_phase = Phase::ready;
        m_deadlineTask = TaskHandle();
        m_pingTask = TaskHandle([this](std::stop_token s) { return keepAlive(s); });
        for (auto &waiter : std::exchange(m_connectWaiters, {}))
            waiter->succeed();
        return;
    }
    // Events of other types are ignored, so the server may send kinds this code does not know.
    const bool committed = type == u"input_audio_buffer.committed";
    if (!committed && !type.startsWith(itemPrefix))
        return;

    // An item can only stem from audio, so an item event before the first accepted frame is
    // refused.
    if ((m_phase != Phase::ready && m_phase != Phase::finishing) || m_audioBytes <= 0)
        refuse();
    const auto id = stringMember(event, "item_id"_L1);
    if (!id || id->isEmpty() || Text::utf8Length(*id) > 256)
        refuse();
    // Only the first content part is used: index 0 or no index passes, while 1 is refused.
    if (const auto index = event.member("content_index"_L1); index && index->kind() == Json::Value::Kind::number) {
        const double value = index->toDouble();
        if (std::isfinite(value) && std::floor(value) == value && value != 0)
            refuse();
    }
    if (!m_items.contains(*id)) {
        if (m_items.size() >= maximumItems)
            refuse();
    }
    // A working copy that each branch stores again when it is done, so a refused message leaves
    // the stored item as it was.
    Item item = m_items.value(*id);

    if (committed) {
        if (!m_commitSent) {
            // The relay cut the audio by itself; the vendor never does with turn detection off.
            if (!accountRoad())
                refuse();
            m_cutOpen = true;
            m_bytesAtCut = m_audioBytes;
        }
        // A repeated acknowledgement keeps the first link. An item without a previous ID can
        // become the start of the chain.
        if (!item.acknowledged) {
            item.acknowledged = true;
            item.previous = stringMember(event, "previous_item_id"_L1);
            m_acknowledgedIDs.append(*id);
        }
        m_acknowledgedCommit = true;
        if (!m_items.contains(*id))
            m_itemOrder.append(*id);
        m_items.insert(*id, item);
        deliverFinalsAndComplete();
        return;
    }
    if (type.endsWith(u".delta")) {
        const auto delta = stringMember(event, "delta"_L1);
        if (!delta)
            refuse();
        if (item.final)
            return;
        // One running total for all items, in which deltas and finals both count. "Hel", "lo" and
        // then the final "Hello" add 3, 2 and 5 bytes, 10 in all.
        m_textBytes += Text::utf8Length(*delta);
        if (m_textBytes > maximumTextBytes)
            refuse();
        item.partial += *delta;
        if (!m_items.contains(*id))
            m_itemOrder.append(*id);
        m_items.insert(*id, item);
        // Sends the item's whole text so far and not just the new piece: "Hel" followed by "lo" is
        // reported as "Hel" and then "Hello".
        emitTranscript(item.partial, false);
        deliverFinalsAndComplete();
        return;
    }
    if (type.endsWith(u".completed")) {
        const auto transcript = stringMember(event, "transcript"_L1);
        if (!transcript)
            refuse();
        // A repeat of the same final is harmless and skipped, while a different text for a
        // finished item is refused.
        if (item.final) {
            if (*item.final != *transcript)
                refuse();
            return;
        }
        m_textBytes += Text::utf8Length(*transcript);
        if (m_textBytes > maximumTextBytes)
            refuse();
        item.final = *transcript;
        if (!m_items.contains(*id))
            m_itemOrder.append(*id);
        m_items.insert(*id, item);
        deliverFinalsAndComplete();
        return;
    }
    // Any other item event only had its identity tested.
    if (!m_items.contains(*id)) {
        m_itemOrder.append(*id);
        m_items.insert(*id, item);
    }
}

// Delivers all open items together or none of them. It runs after each event that could complete
// the set, and returning early simply means waiting for the next one. Example: B arrives first and
// names A as its predecessor, and A names none. Once both are acknowledged and final, "one" from A
// and "two" from B go out as "one two".
void OpenAITranscriptionSession::deliverFinalsAndComplete()
{
    if (m_phase != Phase::ready && m_phase != Phase::finishing)
        return;
    // Before finish(), delivery happens only after a cut by the service. Afterwards it has to wait
    // until the commit has been sent.
    const bool finishing = m_phase == Phase::finishing && m_commitSent;
    if ((!finishing && !m_cutOpen) || !m_acknowledgedCommit)
        return;
    QStringList open;
    for (const QString &id : std::as_const(m_itemOrder)) {
        if (!m_covered.contains(id))
            open.append(id);
    }
    if (open.isEmpty())
        return;
    for (const QString &id : std::as_const(open)) {
        const Item &item = m_items[id];
        if (!item.acknowledged || !item.final)
            return;
    }
    // One chain through the items not yet delivered, from the one that follows delivered text or
    // nothing.
    QStringList roots;
    for (const QString &id : std::as_const(m_acknowledgedIDs)) {
        if (m_covered.contains(id))
            continue;
        const auto &previous = m_items[id].previous;
        if (!previous || m_covered.contains(*previous))
            roots.append(id);
    }
    // No start or several starts mean that the order is not yet certain, so nothing is delivered.
    if (roots.size() != 1)
        return;
    QStringList chain{roots.front()};
    for (;;) {
        QStringList successors;
        for (const QString &id : std::as_const(m_acknowledgedIDs)) {
            if (!m_covered.contains(id) && m_items[id].previous == chain.back())
                successors.append(id);
        }
        if (successors.isEmpty())
            break;
        // Two items after the same predecessor leave the order open, and an item already in the
        // chain would make this loop run forever.
        if (successors.size() > 1 || chain.contains(successors.front()))
            return;
        chain.append(successors.front());
    }
    // A shorter chain means some open item is not linked to it. Delivering now would leave that
    // item's text out.
    if (chain.size() != open.size())
        return;

    // Empty finals are left out so that joining adds no double spaces. If all are empty, an empty
    // final event is still sent.
    QStringList texts;
    for (const QString &id : std::as_const(chain)) {
        if (!m_items[id].final->isEmpty())
            texts.append(*m_items[id].final);
    }
    // Marked before the text is emitted, so the items cannot be delivered twice and the next item
    // can link to the last of them.
    for (const QString &id : std::as_const(chain))
        m_covered.insert(id);
    if (!finishing)
        m_cutOpen = false;
    emitTranscript(texts.join(u' '), true);
    if (finishing)
        complete();
}

void OpenAITranscriptionSession::flushUncovered()
{
    // Only after a cut by the service: text it never finished would otherwise be lost.
    if (!m_bytesAtCut)
        return;
    QStringList texts;
    // Uses the order of arrival, since the links may be incomplete here. A final text is preferred
    // over a partial one: a final "one" and a partial "tw" go out as the final text "one tw".
    for (const QString &id : std::as_const(m_itemOrder)) {
        if (m_covered.contains(id))
            continue;
        m_covered.insert(id);
        const Item &item = m_items[id];
        const QString text = item.final ? *item.final : item.partial;
        if (!text.isEmpty())
            texts.append(text);
    }
    if (!texts.isEmpty())
        emitTranscript(texts.join(u' '), true);
}

void OpenAITranscriptionSession::emitTranscript(const QString &text, bool final)
{
    SpeechTranscript transcript;
    transcript.text = text;
    transcript.isFinal = final;
    // The times span the whole recording so far and not a single item. Two frames of 0.1 seconds
    // at 2.0 and 2.1 give a start of 2.0 and a duration of 0.2.
    transcript.start = m_firstStart.value_or(0);
    transcript.duration = m_nextStart ? std::max(0.0, *m_nextStart - m_firstStart.value_or(0)) : 0;
    transcript.channel = m_channel;
    // Once the gate has failed or closed, text is dropped silently. Anything that must still reach
    // the caller has to be emitted before that.
    if (m_gate->state() == DeliveryGate::State::active && m_onEvent)
        m_onEvent(SpeechEvent(transcript));
}

QCoro::Task<> OpenAITranscriptionSession::keepAlive(std::stop_token stop)
{
    auto socket = m_environment.socket;
    while (m_phase == Phase::ready || m_phase == Phase::finishing) {
        co_await m_environment.clock->sleep(durationFromSeconds(m_environment.deadlines.pingInterval), stop);
        if (stop.stop_requested())
            throw CancellationError();
        // Created anew in each round, so the time limit applies to a single ping and not to the
        // pause before it.
        TaskHandle dog = watchdog(m_environment.deadlines.pong, stoppedResponding);
        try {
            co_await socket->ping(stop);
        } catch (...) {
            if (stop.stop_requested())
                throw CancellationError();
            fail(NativeIssue(stoppedResponding));
            co_return;
        }
        if (stop.stop_requested())
            throw CancellationError();
    }
}

void OpenAITranscriptionSession::armDeadline(double seconds, const QString &message)
{
    const bool finishing = message == finishTimedOut;
    m_deadlineTask = TaskHandle([this, seconds, message, finishing](std::stop_token s) -> QCoro::Task<> {
        co_await m_environment.clock->sleep(durationFromSeconds(seconds), s);
        if (s.stop_requested())
            co_return;
        // The leftover text goes out before fail(), which shuts the gate and would make
        // emitTranscript() drop it.
        if (finishing && m_phase == Phase::finishing)
            flushUncovered();
        fail(NativeIssue(message));
    });
}

// Can be called from inside one of these tasks, for example when the receive loop fails. Such a
// task has to return soon afterwards and leave the session state alone.
void OpenAITranscriptionSession::stopTasks()
{
    m_deadlineTask.cancel();
    m_connectionTask.cancel();
    m_receiverTask.cancel();
    m_writerTask.cancel();
    m_pingTask.cancel();
    m_writerRunning = false;
}

void OpenAITranscriptionSession::complete()
{
    if (m_phase != Phase::finishing)
        return;
    flushUncovered();
    // The event action runs during the flush and may cancel the session, so the phase is tested a
    // second time before it is set to finished.
    if (m_phase != Phase::finishing)
        return;
    m_phase = Phase::finished;
    m_gate->close();
    stopTasks();
    // The list is emptied and the session fully closed before a waiter resumes, so its caller
    // finds a finished session.
    auto waiters = std::exchange(m_finishWaiters, {});
    closeSocket();
    for (auto &waiter : waiters)
        waiter->succeed();
}

void OpenAITranscriptionSession::fail(const NativeIssue &issue)
{
    // The first failure wins: it moves the phase out of the live ones, so later calls change
    // nothing. An idle session cannot fail either.
    if (m_phase != Phase::connecting && m_phase != Phase::ready && m_phase != Phase::finishing)
        return;
    // Stored before anyone is told, so a call made in response already gets this failure from
    // throwEnded().
    m_failure = issue;
    m_phase = Phase::failed;
    m_gate->markFailed();
    stopTasks();
    if (m_gate->state() == DeliveryGate::State::failed && m_onFailure)
        m_onFailure(issue);
    resumeAll(std::make_exception_ptr(issue));
    closeSocket();
}

void OpenAITranscriptionSession::resumeAll(const std::exception_ptr &error)
{
    // All three lists are taken over before the first waiter resumes, so a caller that returns to
    // the session cannot alter a list while it is being walked.
    auto connects = std::exchange(m_connectWaiters, {});
    auto finishes = std::exchange(m_finishWaiters, {});
    auto appends = std::exchange(m_appendWaiters, {});
    m_frames.clear();
    m_queuedBytes = 0;
    for (auto &waiter : connects)
        waiter->fail(error);
    for (auto &waiter : finishes)
        waiter->fail(error);
    for (auto &[id, waiter] : appends)
        waiter->fail(error);
}

// Ends the session from any phase and may be repeated. Waiting callers get a cancellation, and the
// failure action is not called.
void OpenAITranscriptionSession::cancel()
{
    if (m_phase == Phase::cancelled)
        return;
    m_phase = Phase::cancelled;
    m_gate->close();
    stopTasks();
    resumeAll(std::make_exception_ptr(CancellationError()));
    closeSocket();
}

// Does not wait for the close, because the destructor and the other callers are not coroutines. It
// can run twice for one socket, as when cancel() follows fail().
void OpenAITranscriptionSession::closeSocket()
{
    closeDetached(m_environment.socket);
}

} // namespace quenmar
