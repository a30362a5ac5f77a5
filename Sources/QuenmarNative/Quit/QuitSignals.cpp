/*
 * Turns three termination signals into the Qt signal requested(). block() keeps them pending
 * instead of delivered, the constructor opens a descriptor that collects them, and a notifier in
 * the event loop calls readPending() to drain it. The descriptor only sees signals that stay
 * blocked, so block() has to come first.
 */
#include "QuenmarNative/Quit/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quenmar {

namespace {

sigset_t quitSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// A started helper (the browser, the file manager) must still die of SIGTERM.
void unblockInChild()
{
    const sigset_t set = quitSet();
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

} // namespace

bool QuitSignals::block()
{
    // The static registers the fork handler once, however often block() is called.
    static const bool registered = pthread_atfork(nullptr, nullptr, &unblockInChild) == 0;
    (void)registered;
    const sigset_t set = quitSet();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

QuitSignals::QuitSignals(QObject *parent) : QObject(parent)
{
    const sigset_t set = quitSet();
    m_fd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_fd < 0)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitSignals::readPending);
}

QuitSignals::~QuitSignals()
{
    // The notifier goes first, so it never watches a closed descriptor.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void QuitSignals::readPending()
{
    for (;;) {
        signalfd_siginfo info{};
        const ssize_t n = ::read(m_fd, &info, sizeof info);
        if (n != ssize_t(sizeof info))
            return; // EAGAIN: all read
        Q_EMIT requested(int(info.ssi_signo));
    }
}

} // namespace quenmar
