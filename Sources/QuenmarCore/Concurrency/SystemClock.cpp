/*
 * Implements now() and sleep() over one kernel clock id, chosen at construction. A sleep arms a
 * one-shot timer descriptor, a socket notifier on the calling thread reports it readable, and that
 * wakes a CancellableWait which a stop request can also end. The calling thread therefore needs a
 * running Qt event loop.
 */
#include "QuenmarCore/Concurrency/SystemClock.h"

#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>

#include <cerrno>
#include <time.h>
#include <unistd.h>

namespace quenmar {

namespace {

// A one-shot kernel timer whose descriptor becomes readable at the deadline.
class TimerDescriptor
{
public:
    TimerDescriptor(int clockId, Clock::Duration duration)
        : m_fd(timerfd_create(clockId, TFD_NONBLOCK | TFD_CLOEXEC))
    {
        if (m_fd < 0)
            throw SystemError(QStringLiteral("Quenmar couldn’t start a timer."), errno);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
        itimerspec spec{};
        // 1.5 s splits into 1 and 500000000. Both fields at zero would disarm the timer, so the
        // duration must be positive; sleep() returns early otherwise.
        spec.it_value.tv_sec = seconds.count();
        spec.it_value.tv_nsec = (duration - seconds).count();
        // A constructor that throws gets no destructor call, so the failure branch closes the
        // descriptor itself.
        if (timerfd_settime(m_fd, 0, &spec, nullptr) != 0) {
            const int cause = errno; // before close() can change it
            ::close(m_fd);
            throw SystemError(QStringLiteral("Quenmar couldn’t start a timer."), cause);
        }
    }
    TimerDescriptor(const TimerDescriptor &) = delete;
    TimerDescriptor &operator=(const TimerDescriptor &) = delete;
    ~TimerDescriptor() { ::close(m_fd); }

    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

SystemClock::SystemClock(Kind kind)
    : m_clockId(kind == Kind::continuous ? CLOCK_BOOTTIME : CLOCK_MONOTONIC)
{}

Clock::Instant SystemClock::now() const
{
    timespec time{};
    // Both clocks exist on every kernel Quenmar runs on; without one, time stands at its origin.
    if (!check(clock_gettime(m_clockId, &time) == 0, "the kernel keeps the boot-time and monotonic clocks"))
        return {};
    return {std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)};
}

QCoro::Task<> SystemClock::sleep(Duration duration, std::stop_token stop) const
{
    if (stop.stop_requested())
        throw CancellationError();
    // Checked after the stop token, so a cancelled sleep throws even for a zero duration.
    if (duration <= Duration::zero())
        co_return;
    // Declaration order matters: the notifier is destroyed first, while the wait and the
    // descriptor it uses still exist.
    TimerDescriptor timer(m_clockId, duration);
    CancellableWait wait(stop);
    QSocketNotifier notifier(timer.fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &notifier, [&]() noexcept {
        try {
            // The descriptor is never read and stays readable, so an enabled notifier would keep
            // firing until the coroutine resumes.
            notifier.setEnabled(false);
            wait.wake();
        } catch (...) {
            logEscapedFailure("a timer's wake-up");
        }
    });
    co_await wait;
}

const Clock &Clock::continuous()
{
    // Built on first use, once even when several threads call together.
    static const SystemClock clock(SystemClock::Kind::continuous);
    return clock;
}

const Clock &Clock::uptime()
{
    static const SystemClock clock(SystemClock::Kind::uptime);
    return clock;
}

} // namespace quenmar
