#pragma once

#include "QuenmarCloud/CloudSocketTransport.h"
#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCloud/CloudWaiter.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QList>
#include <QSslCertificate>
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

// The relay's own bounds, in seconds.
struct RelayTiming
{
    double connectionWatchdog = 4.0;
    double cancelWatchdog = 0.5;
    double reconnectStep = 0.5; // attempt n waits n steps
};

// The client end of the account service's speech relay. It speaks the vendor's realtime messages
// to the session above it and numbered frames to the service: a start frame per connection,
// acknowledgements both ways, unacknowledged frames kept and written again after a reconnect
// (at most three attempts per outage), a quota frame and a cancel at the end. Confined to the
// thread that made it; every failure ends it with one sentence.
class ManagedSpeechSocket final : public CloudSocketTransport
{
public:
    using SocketFactory = std::function<std::shared_ptr<CloudSocketTransport>(const QUrl &origin)>;

    using Timing = RelayTiming;

    static constexpr qsizetype maximumMessageBytes = 262'144;
    static constexpr qint64 maximumPendingBytes = 2'097'152;
    static constexpr qint64 maximumQueuedBytes = 2'097'152;
    static constexpr int reconnectionAttempts = 3;
    static constexpr qint64 largestSequence = 9'007'199'254'740'990;

    static const QString interruptedNotice;

    // The production socket factory: the account relay address of the options' origin.
    explicit ManagedSpeechSocket(CloudSpeechOptions options,
                                 std::optional<QList<QSslCertificate>> trustedAuthorities = std::nullopt);
    ManagedSpeechSocket(CloudSpeechOptions options, SocketFactory makeSocket, const Clock &clock = Clock::continuous(),
                        Timing timing = {});
    ManagedSpeechSocket(const ManagedSpeechSocket &) = delete;
    ManagedSpeechSocket &operator=(const ManagedSpeechSocket &) = delete;
    ~ManagedSpeechSocket() override;

    QCoro::Task<> open(QString bearer, std::stop_token stop) override;
    QCoro::Task<> send(QByteArray message, std::stop_token stop) override;
    QCoro::Task<QByteArray> receive(std::stop_token stop) override;
    QCoro::Task<> ping(std::stop_token stop) override;
    QCoro::Task<> close() override;

    const QString &streamID() const { return m_id; }

    // One service frame as the read loop takes it, exposed for the fuzz target. Throws on a frame
    // that is not JSON; every other refusal ends the socket.
    void handleFrame(const QByteArray &frame);
    bool isActive() const { return m_active; }

    static std::optional<qint64> sequence(const std::optional<Json::Value> &value);

private:
    const CloudSpeechOptions::Account *account() const;
    QCoro::Task<> authorize(std::stop_token stop);
    void checkUsable() const;
    QCoro::Task<> establish(std::stop_token stop);
    void startWriter();
    QCoro::Task<> writeLoop(QUuid owner, std::stop_token stop);
    QCoro::Task<> readLoop(std::stop_token stop);
    QByteArray startFrame() const;
    void acknowledge();
    void fail(std::exception_ptr error);
    void fail(const NativeIssue &issue) { fail(std::make_exception_ptr(issue)); }
    void dropSocket(std::shared_ptr<CloudSocketTransport> socket);

    const QString m_id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const CloudSpeechOptions m_options;
    const SocketFactory m_makeSocket;
    const Clock &m_clock;
    const Timing m_timing;

    std::shared_ptr<CloudSocketTransport> m_socket;
    QUuid m_writerOwner = QUuid::createUuid();
    bool m_writerRunning = false;
    bool m_readerStarted = false;
    qint64 m_sentThrough = 0;
    int m_reconnectAttempts = 0;
    bool m_closing = false;
    bool m_active = false;
    bool m_connected = false;
    qint64 m_nextSequence = 0;
    qint64 m_accepted = 0;
    qint64 m_received = 0;
    std::map<qint64, QByteArray> m_pending;
    qint64 m_pendingBytes = 0;
    std::deque<std::shared_ptr<CloudWaiter<QByteArray>>> m_receivers;
    std::deque<QByteArray> m_events;
    qint64 m_queuedBytes = 0;
    std::exception_ptr m_terminal;
    std::optional<UsageLimitReached> m_limit;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    // Last: destroying them stops the loops before the state above goes.
    TaskHandle m_reader;
    TaskHandle m_writer;
};

} // namespace quenmar
