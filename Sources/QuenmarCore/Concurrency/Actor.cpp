#include "QuenmarCore/Concurrency/Actor.h"

#include "QuenmarCore/Support/Check.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QMutex>
#include <QQueue>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>

namespace quenmar {

// The actor's queue is its own, not the thread's Qt event queue: Qt delivers no event once the
// application object is gone, and an actor may outlive it (a store a tool or a benchmark releases
// last). Its calls, and its end, must not depend on who goes first.
class Actor::Thread final : public QThread
{
public:
    void post(std::function<void()> job)
    {
        {
            const QMutexLocker locker(&m_mutex);
            m_jobs.enqueue(std::move(job));
        }
        m_posted.wakeOne();
    }

    // Queued behind every call asked for so far, so that each of them still runs and its caller
    // resumes; ending at once would drop them and leave their callers suspended for ever.
    void finish() { post({}); }

protected:
    void run() override
    {
        for (;;) {
            std::function<void()> job;
            {
                QMutexLocker locker(&m_mutex);
                while (m_jobs.isEmpty())
                    m_posted.wait(&m_mutex);
                job = m_jobs.dequeue();
            }
            if (!job)
                return;
            job();
        }
    }

private:
    QMutex m_mutex;
    QWaitCondition m_posted;
    QQueue<std::function<void()>> m_jobs;
};

Actor::Actor(const QString &name)
    : m_thread(std::make_unique<Thread>())
{
    m_thread->setObjectName(name.isEmpty() ? QStringLiteral("Actor") : name);
    m_thread->start();
}

Actor::~Actor()
{
    Q_ASSERT_X(!isCurrentThread(), "Actor", "an actor is not destroyed by one of its own calls");
    m_thread->finish();
    m_thread->wait();
}

bool Actor::isCurrentThread() const
{
    return QThread::currentThread() == m_thread.get();
}

namespace {
std::atomic<int> s_jobsInFlight{0};
}

int Actor::jobsInFlight()
{
    return s_jobsInFlight.load(std::memory_order_acquire);
}

void Actor::settleBeforeExit(int milliseconds)
{
    const QDeadlineTimer deadline(milliseconds);
    if (QAbstractEventDispatcher *events = QAbstractEventDispatcher::instance()) {
        while (!deadline.hasExpired()) {
            if (events->processEvents(QEventLoop::AllEvents))
                continue;
            if (jobsInFlight() == 0)
                break;
            QThread::msleep(2);
        }
    }
    // Ends the pool's idle threads too, so their per-thread state is released before exit.
    QThreadPool::globalInstance()->waitForDone(int(std::max<qint64>(0, deadline.remainingTime())));
}

void Actor::enqueue(std::function<void()> job)
{
    s_jobsInFlight.fetch_add(1, std::memory_order_relaxed);
    // A call's own exception travels back to its caller inside the job; whatever else escapes is
    // logged here rather than ending the actor's thread.
    m_thread->post([job = std::move(job)]() noexcept {
        try {
            job();
        } catch (...) {
            logEscapedFailure("an actor's job");
        }
        s_jobsInFlight.fetch_sub(1, std::memory_order_release);
    });
}

} // namespace quenmar
