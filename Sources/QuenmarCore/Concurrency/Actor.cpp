#include "QuenmarCore/Concurrency/Actor.h"

#include "QuenmarCore/Support/Check.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QObject>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

namespace quenmar {

namespace {

class ActorThread final : public QThread
{
public:
    QObject *worker = nullptr;
    QSemaphore ready;

protected:
    void run() override
    {
        QObject context; // receives the jobs, so they run here, in the order they were posted
        worker = &context;
        ready.release();
        exec();
    }
};

} // namespace

Actor::Actor(const QString &name)
{
    auto thread = std::make_unique<ActorThread>();
    thread->setObjectName(name.isEmpty() ? QStringLiteral("Actor") : name);
    thread->start();
    thread->ready.acquire();
    m_worker = thread->worker;
    m_thread = std::move(thread);
}

Actor::~Actor()
{
    Q_ASSERT_X(!isCurrentThread(), "Actor", "an actor is not destroyed by one of its own calls");
    // Queued behind every call asked for so far, so that each of them still runs and its caller
    // resumes; quitting at once would drop them and leave their callers suspended for ever.
    enqueue([thread = m_thread.get()] { thread->quit(); });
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
    // logged here rather than thrown into the actor's event loop.
    QMetaObject::invokeMethod(
        m_worker,
        [job = std::move(job)]() noexcept {
            try {
                job();
            } catch (...) {
                logEscapedFailure("an actor's job");
            }
            s_jobsInFlight.fetch_sub(1, std::memory_order_release);
        },
        Qt::QueuedConnection);
}

} // namespace quenmar
