// Arbitrary server messages through the realtime session's event handler and the relay's frame
// handler. The first byte picks the road; the rest is split into messages at line breaks. Each
// handler may refuse a message only by ending its session or socket with a sentence, and what it
// delivers stays within its bounds.
#include <QuenmarCloud/CloudWaiter.h>
#include <QuenmarCloud/ManagedSpeechSocket.h>
#include <QuenmarCloud/OpenAITranscriptionSession.h>
#include <QuenmarCore/Concurrency/CancellableWait.h>
#include <QuenmarCore/Support/Errors.h>

#include <QCoreApplication>

#include <cstdlib>
#include <deque>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

// Time that never moves: no deadline fires while a message is handled.
class FrozenClock final : public Clock
{
public:
    Instant now() const override { return {}; }
    QCoro::Task<> sleep(Duration, std::stop_token stop) const override
    {
        CancellableWait wait(stop);
        co_await wait;
    }
};

// A socket whose calls finish at once; receive hands out what was queued, then waits.
class InstantSocket final : public CloudSocketTransport
{
public:
    std::deque<QByteArray> inbound;

    QCoro::Task<> open(QString, std::stop_token) override { co_return; }
    QCoro::Task<> send(QByteArray, std::stop_token) override
    {
        if (m_closed)
            throw CancellationError();
        co_return;
    }
    QCoro::Task<QByteArray> receive(std::stop_token stop) override
    {
        if (!inbound.empty()) {
            QByteArray next = std::move(inbound.front());
            inbound.pop_front();
            co_return next;
        }
        auto waiter = CloudWaiter<QByteArray>::make(stop);
        m_waiters.push_back(waiter);
        co_return co_await waiter->wait(waiter);
    }
    QCoro::Task<> ping(std::stop_token) override { co_return; }
    QCoro::Task<> close() override
    {
        m_closed = true;
        failAll(m_waiters, std::make_exception_ptr(CancellationError()));
        co_return;
    }

private:
    bool m_closed = false;
    std::deque<std::shared_ptr<CloudWaiter<QByteArray>>> m_waiters;
};

class SecretHTTP final : public CloudHTTPTransport
{
public:
    QCoro::Task<QByteArray> post(QUrl, QByteArray, QString, std::stop_token) override
    {
        QByteArray answer = R"({"value":"ek_fuzz","expires_at":4102444800,"session":{"type":"transcription"}})";
        co_return answer;
    }
};

const FrozenClock frozen;
const QString token = u"tok_abcdefghijklmnopqrstuvwxyz012345"_s;

QList<QByteArray> messages(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> out = bytes.split('\n');
    if (out.size() > 64)
        out.resize(64);
    return out;
}

void fuzzSession(bool account, const QList<QByteArray> &input)
{
    auto socket = std::make_shared<InstantSocket>();
    socket->inbound.push_back(
        R"({"type":"session.updated","session":{"type":"transcription","audio":{"input":{"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"gpt-live-transcribe"},"turn_detection":null}}}})");
    RealtimeSessionEnvironment environment;
    environment.http = std::make_shared<SecretHTTP>();
    environment.socket = socket;
    environment.clock = &frozen;
    environment.now = [] { return 1.8e9; };
    CloudSpeechOptions options = account
                                     ? CloudSpeechOptions(QUrl(u"https://account.example"_s), token, {}, {},
                                                          CloudSpeechOptions::Model::live, std::nullopt, {})
                                     : CloudSpeechOptions(u"sk-fuzz"_s, {}, {}, CloudSpeechOptions::Model::live);
    int finals = 0;
    int failures = 0;
    qsizetype textBytes = 0;
    {
        OpenAITranscriptionSession session(
            options, AudioChannel::microphone,
            [&](const SpeechEvent &event) {
                const auto &transcript = std::get<SpeechTranscript>(event);
                textBytes = std::max(textBytes, transcript.text.size());
                finals += transcript.isFinal ? 1 : 0;
            },
            [&](const NativeIssue &) { ++failures; }, environment);
        auto connecting = session.connect();
        require(session.phase() == OpenAITranscriptionSession::Phase::ready);
        auto appending = session.append(QByteArray(9'600, '\0'), 0, 0.2);
        for (const QByteArray &message : input) {
            try {
                session.handleMessage(message);
            } catch (const Error &) {
                break; // the receive loop would end the session here
            }
        }
        require(failures == 0);
        // Item texts are bounded, and two or more finals need a cut by the account service.
        require(textBytes <= 1'048'576 + 256);
        require(account || finals == 0);
    }
    QCoreApplication::sendPostedEvents();
}

void fuzzRelay(const QList<QByteArray> &input)
{
    auto socket = std::make_shared<InstantSocket>();
    CloudSpeechOptions options(QUrl(u"https://account.example"_s), token, {}, {}, CloudSpeechOptions::Model::live,
                               std::nullopt, {});
    {
        ManagedSpeechSocket relay(options, [socket](const QUrl &) { return socket; }, frozen);
        auto opening = relay.open(token, {});
        require(relay.isActive());
        for (const QByteArray &frame : input) {
            try {
                relay.handleFrame(frame);
            } catch (const DecodingError &) {
                break; // not JSON: the read loop ends the socket
            }
            if (!relay.isActive())
                break;
        }
    }
    QCoreApplication::sendPostedEvents();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QList<QByteArray> input = messages(data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzzSession(false, input);
        break;
    case 1:
        fuzzSession(true, input);
        break;
    default:
        fuzzRelay(input);
        break;
    }
    return 0;
}
