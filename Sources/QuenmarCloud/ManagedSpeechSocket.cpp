#include "QuenmarCloud/ManagedSpeechSocket.h"

#include "QuenmarCloud/URLSessionCloudSocket.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

const QString ManagedSpeechSocket::interruptedNotice =
    u"Connection interrupted. Your available text is preserved; some audio may not have been transcribed."_s;

namespace {

const QString alreadyOpen = u"Transcription connection is already open."_s;
const QString accountRequired = u"A Quenmar account session is required."_s;
const QString invalidMessage = u"Invalid transcription message."_s;
const QString invalidAudio = u"Invalid transcription audio."_s;
const QString tooSlow =
    u"Connection too slow. The audio upload buffer is full; some speech may not have been transcribed."_s;
const QString noLongerAvailable = u"Transcription connection is no longer available. Your available text is preserved."_s;
const QString invalidResponse = u"Invalid transcription service response."_s;
const QString serviceEnded =
    u"Transcription ended. Your available text is preserved; some audio may not have been transcribed."_s;
const QString badAcknowledgement = u"Invalid transcription acknowledgement."_s;
const QString outOfOrder = u"Transcription events arrived out of order."_s;
const QString bufferFull = u"Transcription buffer is full."_s;

QCoro::Task<> closeDetached(std::shared_ptr<CloudSocketTransport> socket)
{
    if (socket)
        co_await socket->close();
}

// Written as it is: the acknowledgement is not numbered and never resent. A failed write breaks
// the connection, which the read loop then sees.
QCoro::Task<> sendDetached(std::shared_ptr<CloudSocketTransport> socket, QByteArray frame,
                           std::function<void()> onFailure)
{
    try {
        co_await socket->send(std::move(frame), {});
    } catch (...) {
        onFailure();
    }
}

std::optional<QString> stringMember(const Json::Value &object, QLatin1StringView key)
{
    const auto value = object.member(key);
    if (!value || value->kind() != Json::Value::Kind::string)
        return std::nullopt;
    return value->toString();
}

} // namespace

ManagedSpeechSocket::ManagedSpeechSocket(CloudSpeechOptions options,
                                         std::optional<QList<QSslCertificate>> trustedAuthorities)
    : ManagedSpeechSocket(
          options,
          [mobile = options.mobileAccountID, trusted = std::move(trustedAuthorities)](const QUrl &origin) {
              return std::make_shared<URLSessionCloudSocket>(origin, mobile, trusted);
          })
{}

ManagedSpeechSocket::ManagedSpeechSocket(CloudSpeechOptions options, SocketFactory makeSocket, const Clock &clock,
                                         Timing timing)
    : m_options(std::move(options))
    , m_makeSocket(std::move(makeSocket))
    , m_clock(clock)
    , m_timing(timing)
{}

ManagedSpeechSocket::~ManagedSpeechSocket()
{
    *m_alive = false;
    m_reader.cancel();
    m_writer.cancel();
    failAll(m_receivers, std::make_exception_ptr(CancellationError()));
    closeDetached(std::exchange(m_socket, nullptr));
}

const CloudSpeechOptions::Account *ManagedSpeechSocket::account() const
{
    return std::get_if<CloudSpeechOptions::Account>(&m_options.authorization());
}

void ManagedSpeechSocket::checkUsable() const
{
    if (!m_active || m_closing || !account()) {
        if (m_terminal)
            std::rethrow_exception(m_terminal);
        throw CancellationError();
    }
}

QCoro::Task<> ManagedSpeechSocket::authorize(std::stop_token stop)
{
    checkUsable();
    if (stop.stop_requested())
        throw CancellationError();
    std::weak_ptr<bool> alive = m_alive;
    if (const auto *a = account(); a && a->validate) {
        auto check = a->validate();
        co_await check;
    }
    if (alive.expired() || stop.stop_requested())
        throw CancellationError();
    checkUsable();
}

QByteArray ManagedSpeechSocket::startFrame() const
{
    QJsonObject options{
        {u"mode"_s, m_options.model() == CloudSpeechOptions::Model::recorded ? u"recorded"_s : u"live"_s},
        {u"languages"_s, QJsonArray::fromStringList(m_options.languages())},
        {u"vocabulary"_s, QJsonArray::fromStringList(m_options.vocabulary())},
    };
    if (m_options.coding)
        options.insert(u"coding"_s, true);
    if (!m_options.languagePreference.isEmpty())
        options.insert(u"languagePreference"_s, QJsonArray::fromStringList(m_options.languagePreference));
    return Json::write(QJsonValue(QJsonObject{
        {u"type"_s, u"start"_s},
        {u"id"_s, m_id},
        {u"after"_s, double(m_received)},
        {u"options"_s, options},
    }));
}

QCoro::Task<> ManagedSpeechSocket::open(QString bearer, std::stop_token stop)
{
    if (m_active || m_readerStarted || m_terminal)
        throw NativeIssue(alreadyOpen);
    m_options.validate();
    const auto *a = account();
    if (!a || bearer != a->token)
        throw NativeIssue(accountRequired);
    m_active = true;
    std::weak_ptr<bool> alive = m_alive;
    try {
        co_await establish(stop);
    } catch (...) {
        if (alive.expired())
            throw;
        fail(std::current_exception());
        throw;
    }
    if (alive.expired())
        throw CancellationError();
    m_readerStarted = true;
    m_reader = TaskHandle([this](std::stop_token s) { return readLoop(s); });
}

QCoro::Task<> ManagedSpeechSocket::establish(std::stop_token stop)
{
    co_await authorize(stop);
    m_writer.cancel();
    m_writerRunning = false;
    m_writerOwner = QUuid::createUuid();
    auto socket = m_makeSocket(account()->origin);
    m_socket = socket;
    m_connected = false;
    // Open plus start frame are bounded: a silent service gets its socket closed, which ends them.
    TaskHandle watchdog([socket, this](std::stop_token s) -> QCoro::Task<> {
        co_await m_clock.sleep(durationFromSeconds(m_timing.connectionWatchdog), s);
        if (!s.stop_requested())
            closeDetached(socket);
    });
    co_await socket->open(account()->token, stop);
    co_await authorize(stop);
    co_await socket->send(startFrame(), stop);
}

QCoro::Task<> ManagedSpeechSocket::send(QByteArray message, std::stop_token stop)
{
    co_await authorize(stop);
    if (message.size() > maximumMessageBytes)
        throw NativeIssue(invalidMessage);
    const Json::Document document = Json::parse(message);
    const Json::Value &root = document.root();
    if (root.kind() != Json::Value::Kind::object)
        throw NativeIssue(invalidMessage);
    const auto type = stringMember(root, "type"_L1);
    if (!type)
        throw NativeIssue(invalidMessage);
    if (*type == u"session.update")
        co_return;

    const qint64 seq = m_nextSequence + 1;
    QByteArray frame;
    Json::Writer w(frame);
    w.beginObject();
    w.key("event"_L1);
    w.beginObject();
    if (*type == u"input_audio_buffer.append") {
        const auto audio = stringMember(root, "audio"_L1);
        if (!audio)
            throw NativeIssue(invalidAudio);
        w.key("audio"_L1);
        w.string(*audio);
    } else if (*type != u"input_audio_buffer.commit") {
        throw NativeIssue(invalidMessage);
    }
    w.key("type"_L1);
    w.string(*type);
    w.endObject();
    w.key("seq"_L1);
    w.integer(seq);
    w.key("type"_L1);
    w.string(u"event");
    w.endObject();

    if (m_pendingBytes + frame.size() > maximumPendingBytes)
        throw NativeIssue(tooSlow);
    m_nextSequence = seq;
    m_pendingBytes += frame.size();
    m_pending.emplace(seq, std::move(frame));
    startWriter();
    co_await authorize(stop);
}

void ManagedSpeechSocket::startWriter()
{
    if (!m_active || m_closing || !m_connected || m_writerRunning)
        return;
    m_writerRunning = true;
    m_writer = TaskHandle([this, owner = m_writerOwner](std::stop_token s) { return writeLoop(owner, s); });
}

QCoro::Task<> ManagedSpeechSocket::writeLoop(QUuid owner, std::stop_token stop)
{
    const auto current = [&] { return m_active && !m_closing && m_connected && m_writerOwner == owner && m_socket; };
    while (current()) {
        const auto next = m_pending.upper_bound(m_sentThrough);
        if (next == m_pending.end())
            break;
        const qint64 seq = next->first;
        const QByteArray frame = next->second;
        auto socket = m_socket;
        try {
            co_await authorize(stop);
            if (!current())
                break;
            co_await socket->send(frame, stop);
        } catch (...) {
            if (stop.stop_requested())
                throw CancellationError();
            if (m_writerOwner == owner) {
                m_connected = false;
                m_writerRunning = false;
            }
            closeDetached(socket);
            co_return;
        }
        if (stop.stop_requested())
            throw CancellationError();
        if (m_writerOwner == owner)
            m_sentThrough = std::max(m_sentThrough, seq);
    }
    if (m_writerOwner == owner)
        m_writerRunning = false;
}

QCoro::Task<> ManagedSpeechSocket::readLoop(std::stop_token stop)
{
    while (m_active) {
        QByteArray message;
        bool received = false;
        try {
            auto socket = m_socket;
            if (!socket)
                throw NativeIssue(noLongerAvailable);
            message = co_await socket->receive(stop);
            received = true;
        } catch (...) {
            if (stop.stop_requested())
                throw CancellationError();
        }
        if (stop.stop_requested())
            throw CancellationError();

        if (received) {
            try {
                co_await authorize(stop);
            } catch (...) {
                if (stop.stop_requested())
                    throw CancellationError();
                fail(NativeIssue(noLongerAvailable));
                co_return;
            }
            if (!m_active || m_closing) {
                fail(NativeIssue(noLongerAvailable));
                co_return;
            }
            try {
                handleFrame(message);
            } catch (...) {
                fail(NativeIssue(noLongerAvailable));
                co_return;
            }
            continue;
        }

        // The connection broke: a recorded limit reaches the caller through receive() instead.
        if (!m_active || m_closing || m_limit)
            co_return;
        m_connected = false;
        dropSocket(m_socket);
        for (;;) {
            if (!m_active || m_closing || m_reconnectAttempts >= reconnectionAttempts) {
                fail(NativeIssue(interruptedNotice));
                co_return;
            }
            ++m_reconnectAttempts;
            try {
                co_await m_clock.sleep(durationFromSeconds(m_reconnectAttempts * m_timing.reconnectStep), stop);
                if (stop.stop_requested())
                    throw CancellationError();
                co_await establish(stop);
                break;
            } catch (...) {
                if (stop.stop_requested())
                    throw CancellationError();
            }
            dropSocket(m_socket);
            if (!m_active || m_closing || !account()) {
                fail(m_terminal ? m_terminal : std::make_exception_ptr(CancellationError()));
                co_return;
            }
            try {
                if (account()->validate) {
                    auto check = account()->validate();
                    co_await check;
                }
            } catch (...) {
                if (stop.stop_requested())
                    throw CancellationError();
                fail(std::current_exception());
                co_return;
            }
            if (stop.stop_requested())
                throw CancellationError();
        }
    }
}

std::optional<qint64> ManagedSpeechSocket::sequence(const std::optional<Json::Value> &value)
{
    if (!value || value->kind() != Json::Value::Kind::number)
        return std::nullopt;
    const double number = value->toDouble();
    if (!std::isfinite(number) || number < 0 || number > double(largestSequence) || std::floor(number) != number)
        return std::nullopt;
    return qint64(number);
}

void ManagedSpeechSocket::handleFrame(const QByteArray &frame)
{
    if (frame.size() > maximumMessageBytes) {
        fail(NativeIssue(invalidResponse));
        return;
    }
    const Json::Document document = Json::parse(frame);
    const Json::Value &root = document.root();
    const auto type = root.kind() == Json::Value::Kind::object ? stringMember(root, "type"_L1) : std::nullopt;
    if (!type) {
        fail(NativeIssue(invalidResponse));
        return;
    }
    if (*type == u"limit") {
        if (auto limit = UsageLimitReached::fromFrame(QJsonDocument::fromJson(frame).object())) {
            m_limit = *limit;
            if (!m_receivers.empty())
                fail(std::make_exception_ptr(*limit));
            return;
        }
        fail(NativeIssue(outOfOrder));
        return;
    }
    if (*type == u"error") {
        fail(NativeIssue(serviceEnded));
        return;
    }
    if (*type == u"accepted") {
        const auto seq = sequence(root.member("seq"_L1));
        if (!seq || *seq < m_accepted || *seq > m_nextSequence) {
            fail(NativeIssue(badAcknowledgement));
            return;
        }
        m_accepted = *seq;
        while (!m_pending.empty() && m_pending.begin()->first <= *seq) {
            m_pendingBytes -= m_pending.begin()->second.size();
            m_pending.erase(m_pending.begin());
        }
        if (!m_connected) {
            // Everything above the service's count is written again, in order.
            m_sentThrough = *seq;
            m_reconnectAttempts = 0;
            m_connected = true;
            startWriter();
        }
        return;
    }
    if (*type == u"event") {
        const auto seq = sequence(root.member("seq"_L1));
        const auto event = root.member("event"_L1);
        if (!seq || *seq < 1 || *seq > m_received + 1 || !event || event->kind() != Json::Value::Kind::object) {
            fail(NativeIssue(outOfOrder));
            return;
        }
        if (*seq == m_received + 1) {
            QByteArray bytes;
            Json::Writer w(bytes);
            event->write(w);
            if (m_queuedBytes + bytes.size() > maximumQueuedBytes) {
                fail(NativeIssue(bufferFull));
                return;
            }
            m_received = *seq;
            bool delivered = false;
            while (!m_receivers.empty() && !delivered) {
                auto waiter = std::move(m_receivers.front());
                m_receivers.pop_front();
                if (waiter->pending()) {
                    waiter->succeed(bytes);
                    delivered = true;
                }
            }
            if (!delivered) {
                m_queuedBytes += bytes.size();
                m_events.push_back(std::move(bytes));
            }
        }
        // Replays are acknowledged too, with the unchanged count.
        acknowledge();
        return;
    }
    fail(NativeIssue(outOfOrder));
}

void ManagedSpeechSocket::acknowledge()
{
    auto socket = m_socket;
    if (!socket)
        return;
    const QByteArray ack = "{\"after\":" + QByteArray::number(m_received) + ",\"type\":\"ack\"}";
    std::weak_ptr<bool> alive = m_alive;
    sendDetached(socket, ack, [this, alive, socket] {
        if (alive.expired() || m_socket != socket)
            return;
        m_connected = false;
        closeDetached(socket);
    });
}

QCoro::Task<QByteArray> ManagedSpeechSocket::receive(std::stop_token stop)
{
    co_await authorize(stop);
    if (!m_events.empty()) {
        QByteArray event = std::move(m_events.front());
        m_events.pop_front();
        m_queuedBytes -= event.size();
        co_return event;
    }
    if (m_limit) {
        const UsageLimitReached limit = *m_limit;
        fail(std::make_exception_ptr(limit));
        throw limit;
    }
    auto waiter = CloudWaiter<QByteArray>::make(stop);
    m_receivers.push_back(waiter);
    std::weak_ptr<bool> alive = m_alive;
    try {
        co_return co_await waiter->wait(waiter);
    } catch (const CancellationError &) {
        // A reader that stops waiting ends the stream.
        if (stop.stop_requested() && !alive.expired())
            close();
        throw;
    }
}

QCoro::Task<> ManagedSpeechSocket::ping(std::stop_token stop)
{
    co_await authorize(stop);
    if (!m_connected || !m_socket)
        co_return;
    auto socket = m_socket;
    try {
        co_await socket->ping(stop);
    } catch (...) {
        if (stop.stop_requested())
            throw CancellationError();
        if (m_socket == socket) {
            m_connected = false;
            dropSocket(socket);
        }
    }
}

QCoro::Task<> ManagedSpeechSocket::close()
{
    if (!m_active || m_closing)
        co_return;
    m_closing = true;
    m_reader.cancel();
    m_writer.cancel();
    m_writerRunning = false;
    if (m_connected && m_socket) {
        auto socket = m_socket;
        std::weak_ptr<bool> alive = m_alive;
        TaskHandle watchdog([socket, this](std::stop_token s) -> QCoro::Task<> {
            co_await m_clock.sleep(durationFromSeconds(m_timing.cancelWatchdog), s);
            if (!s.stop_requested())
                closeDetached(socket);
        });
        try {
            co_await socket->send(QByteArrayLiteral("{\"type\":\"cancel\"}"), {});
        } catch (...) {
        }
        if (alive.expired())
            co_return;
    }
    fail(std::make_exception_ptr(CancellationError()));
}

void ManagedSpeechSocket::dropSocket(std::shared_ptr<CloudSocketTransport> socket)
{
    if (!socket)
        return;
    if (m_socket == socket)
        m_socket.reset();
    closeDetached(socket);
}

void ManagedSpeechSocket::fail(std::exception_ptr error)
{
    if (!m_active)
        return;
    m_active = false;
    m_connected = false;
    m_terminal = error;
    m_reader.cancel();
    m_writer.cancel();
    m_writerRunning = false;
    m_writerOwner = QUuid::createUuid();
    m_pending.clear();
    m_pendingBytes = 0;
    m_events.clear();
    m_queuedBytes = 0;
    failAll(m_receivers, error);
    dropSocket(m_socket);
}

} // namespace quenmar
