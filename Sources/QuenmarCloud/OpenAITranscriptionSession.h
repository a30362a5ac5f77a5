#pragma once

#include "QuenmarCloud/CloudHTTPTransport.h"
#include "QuenmarCloud/CloudSocketTransport.h"
#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCloud/CloudWaiter.h"
#include "QuenmarCloud/URLSessionCloudTransport.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Speech/SpeechEvent.h"
#include "QuenmarCore/Support/Errors.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUuid>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace quenmar {

namespace Json {
class Value;
}

// The one switch between a session and the receiver of its events: written by the session, read
// right before each callback, so that nothing is delivered once the session completed or was
// cancelled, and the failure at most once.
class DeliveryGate
{
public:
    enum class State { active, failed, closed };

    State state() const;
    // active becomes failed; a closed gate stays closed.
    void markFailed();
    void close();

private:
    mutable QMutex m_mutex;
    State m_state = State::active;
};

struct RealtimeSessionDeadlines
{
    double connect = 15;
    double finish = 20;
    double write = 10;
    double pingInterval = 20;
    double pong = 10;
};

// What a realtime session needs besides its options; the defaults are the production ones.
struct RealtimeSessionEnvironment
{
    std::shared_ptr<CloudHTTPTransport> http;
    std::shared_ptr<CloudSocketTransport> socket;
    CloudEndpoint endpoint;
    // For the default sockets; absent: the system's store.
    std::optional<QList<QSslCertificate>> trustedAuthorities;
    const Clock *clock = &Clock::continuous();
    // Seconds since 1970, for the client secret's expiry.
    std::function<double()> now;
    RealtimeSessionDeadlines deadlines;
};

// One cloud transcription of one audio channel over the realtime protocol: directly to the vendor
// with the user's key, or through the account relay with the account token. Confined to the thread
// that made it (it needs an event loop); every call suspends its caller until what it asked for
// has happened, and every wait is bounded. Used once.
class OpenAITranscriptionSession
{
public:
    enum class Phase { idle, connecting, ready, finishing, finished, failed, cancelled };

    using Deadlines = RealtimeSessionDeadlines;
    using Environment = RealtimeSessionEnvironment;

    using EventAction = std::function<void(const SpeechEvent &)>;
    using FailureAction = std::function<void(const NativeIssue &)>;

    static constexpr qsizetype maximumFrameBytes = 96'000;
    static constexpr qsizetype smallestCommitBytes = 4'800;
    static constexpr qint64 maximumUnsentBytes = 1'048'576;
    static constexpr qint64 maximumTextBytes = 1'048'576;
    static constexpr qsizetype maximumMessageBytes = 262'144;
    static constexpr int maximumItems = 128;
    static constexpr double bytesPerSecond = 48'000;
    static constexpr double tolerance = 1.0 / 24'000;

    OpenAITranscriptionSession(CloudSpeechOptions options, AudioChannel channel, EventAction onEvent,
                               FailureAction onFailure, Environment environment = {});
    OpenAITranscriptionSession(const OpenAITranscriptionSession &) = delete;
    OpenAITranscriptionSession &operator=(const OpenAITranscriptionSession &) = delete;
    ~OpenAITranscriptionSession();

    QCoro::Task<> connect(std::stop_token stop = {});
    QCoro::Task<> append(QByteArray pcm, double start, double duration, std::stop_token stop = {});
    QCoro::Task<> finish(std::stop_token stop = {});
    void cancel();

    Phase phase() const { return m_phase; }
    const DeliveryGate &gate() const { return *m_gate; }

    // The inbound side, exposed for the fuzz target: one message as the receive loop takes it.
    // Throws on a message the protocol refuses.
    void handleMessage(const QByteArray &message);

private:
    struct Item
    {
        QString partial;
        std::optional<QString> final;
        bool acknowledged = false;
        std::optional<QString> previous;
    };
    struct Frame
    {
        QUuid id;
        QByteArray data;
    };

    bool accountRoad() const;
    QCoro::Task<> establish(std::stop_token stop);
    QCoro::Task<> requestSecretAndOpen(std::stop_token stop);
    QCoro::Task<> send(QByteArray message, std::stop_token stop);
    QCoro::Task<> writeFrames(std::stop_token stop);
    QCoro::Task<> commit(std::stop_token stop);
    QCoro::Task<> receiveLoop(std::stop_token stop);
    QCoro::Task<> keepAlive(std::stop_token stop);
    void handle(const Json::Value &event, const QString &type);
    bool validSession(const std::optional<Json::Value> &session) const;
    void deliverFinalsAndComplete();
    void emitTranscript(const QString &text, bool final);
    void flushUncovered();
    void armDeadline(double seconds, const QString &message);
    TaskHandle watchdog(double seconds, const QString &message);
    void stopTasks();
    void complete();
    void fail(const NativeIssue &issue);
    void resumeAll(const std::exception_ptr &error);
    void closeSocket();
    [[noreturn]] void throwEnded() const;
    QCoro::Task<> waitAsCaller(std::shared_ptr<CloudWaiter<void>> waiter);

    const CloudSpeechOptions m_options;
    const AudioChannel m_channel;
    const EventAction m_onEvent;
    const FailureAction m_onFailure;
    Environment m_environment;
    std::shared_ptr<DeliveryGate> m_gate = std::make_shared<DeliveryGate>();

    Phase m_phase = Phase::idle;
    std::optional<NativeIssue> m_failure;
    std::deque<std::shared_ptr<CloudWaiter<void>>> m_connectWaiters;
    std::deque<std::shared_ptr<CloudWaiter<void>>> m_finishWaiters;
    std::map<QUuid, std::shared_ptr<CloudWaiter<void>>> m_appendWaiters;
    std::deque<Frame> m_frames;
    qint64 m_queuedBytes = 0;
    qint64 m_audioBytes = 0;
    std::optional<double> m_firstStart;
    std::optional<double> m_nextStart;
    bool m_commitSent = false;
    bool m_acknowledgedCommit = false;
    // A commit the account service made by itself whose final text is not out yet.
    bool m_cutOpen = false;
    // Audio bytes accepted when the service last cut; none before any cut.
    std::optional<qint64> m_bytesAtCut;
    QHash<QString, Item> m_items;
    QStringList m_itemOrder;
    QStringList m_acknowledgedIDs;
    // Items whose text has gone out in a final.
    QSet<QString> m_covered;
    qint64 m_textBytes = 0;
    bool m_writerRunning = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Last: destroying them stops the running work before the state above goes.
    TaskHandle m_connectionTask;
    TaskHandle m_receiverTask;
    TaskHandle m_writerTask;
    TaskHandle m_pingTask;
    TaskHandle m_deadlineTask;
};

} // namespace quenmar
