#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace quenmar {

// SIGTERM, SIGINT and SIGHUP as quit requests: read from a signalfd on the main thread, so the
// quit runs like any other and no handler runs inside a signal.
class QuitSignals final : public QObject
{
    Q_OBJECT
public:
    // Blocks the three signals in the calling thread. Call it first in main, before any thread
    // starts, so that every thread inherits the mask and none takes the default action. Children
    // started later get the default mask back.
    static bool block();

    explicit QuitSignals(QObject *parent = nullptr);
    ~QuitSignals() override;

    bool listening() const { return m_fd >= 0; }

Q_SIGNALS:
    void requested(int signal);

private:
    void readPending();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace quenmar
