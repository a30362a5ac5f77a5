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
#include <thread>

#include <pthread.h>

namespace quenmar {

namespace {
std::atomic<int> s_jobsInFlight{0};
}

// The actor's queue is its own, not the thread's Qt event queue: Qt delivers no event once the
// application object is gone, and an actor may outlive it (a store a tool or a benchmark releases
// last). Its calls, and its end, must not depend on who goes first. The thread holds this state
// with the Actor, so that an actor destroyed by one of its own calls can leave the thread to end
// on its own once that call returns.
class Actor::Thread final
{
public:
    using Job = std::function<void(bool run)>;

    static void start(const std::shared_ptr<Thread> &self, const QString &name)
    {
        self->m_worker = std::thread([self, name] {
            // Named like a QThread, so that a debugger and the logs tell actors apart.
            pthread_setname_np(pthread_self(), name.left(15).toUtf8().constData());
            self->work();
        });
        self->m_id = self->m_worker.get_id();
    }

    bool isCurrent() const { return std::this_thread::get_id() == m_id; }

    bool post(Job job)
    {
        {
            const QMutexLocker locker(&m_mutex);
            if (m_ending)
                return false;
            m_jobs.enqueue(std::move(job));
        }
        m_posted.wakeOne();
        return true;
    }

    // Every call asked for so far still runs and its caller resumes; ending at once would leave
    // their callers suspended for ever. Later calls are refused.
    void finish()
    {
        {
            const QMutexLocker locker(&m_mutex);
            m_ending = true;
        }
        m_posted.wakeOne();
        m_worker.join();
    }

    // From the actor's own thread, inside the call that destroys it: the calls behind this one are
    // refused once it returns, and nobody waits for the thread.
    void abandon()
    {
        {
            const QMutexLocker locker(&m_mutex);
            m_ending = true;
            m_abandoned = true;
        }
        m_worker.detach();
    }

private:
    void work()
    {
        for (;;) {
            Job job;
            bool run = true;
            {
                QMutexLocker locker(&m_mutex);
                while (m_jobs.isEmpty() && !m_ending)
                    m_posted.wait(&m_mutex);
                if (m_jobs.isEmpty())
                    return;
                job = m_jobs.dequeue();
                run = !m_abandoned;
            }
            job(run);
        }
    }

    QMutex m_mutex;
    QWaitCondition m_posted;
    QQueue<Job> m_jobs;
    bool m_ending = false;
    bool m_abandoned = false;
    std::thread m_worker;
    std::thread::id m_id;
};

Actor::Actor(const QString &name)
    : m_thread(std::make_shared<Thread>())
{
    Thread::start(m_thread, name.isEmpty() ? QStringLiteral("Actor") : name);
}

Actor::~Actor()
{
    if (isCurrentThread())
        m_thread->abandon();
    else
        m_thread->finish();
}

bool Actor::isCurrentThread() const
{
    return m_thread->isCurrent();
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

bool Actor::enqueue(std::function<void(bool run)> job)
{
    s_jobsInFlight.fetch_add(1, std::memory_order_relaxed);
    // A call's own exception travels back to its caller inside the job; whatever else escapes is
    // logged here rather than ending the actor's thread.
    const bool queued = m_thread->post([job = std::move(job)](bool run) noexcept {
        try {
            job(run);
        } catch (...) {
            logEscapedFailure("an actor's job");
        }
        s_jobsInFlight.fetch_sub(1, std::memory_order_release);
    });
    if (!queued) // a refused call has ended: an exiting program does not wait for it
        s_jobsInFlight.fetch_sub(1, std::memory_order_release);
    return queued;
}

} // namespace quenmar
