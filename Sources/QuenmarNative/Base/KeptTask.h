#pragma once

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Check.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

#include <memory>
#include <stop_token>

namespace quenmar {

// A task that more than one property may hold and that many may await. Dropping a holder only lets
// go of it: the body runs to its end; it stops early only when someone calls cancel().
class KeptTask : public QObject, public std::enable_shared_from_this<KeptTask>
{
    Q_OBJECT
public:
    // body: (std::stop_token) -> QCoro::Task<bool>; a failure or a cancellation counts as false.
    template<class Body>
    static std::shared_ptr<KeptTask> start(Body body)
    {
        auto task = std::shared_ptr<KeptTask>(new KeptTask);
        [[maybe_unused]] QCoro::Task<> running = run(task, std::move(body));
        return task;
    }

    void cancel() { m_stop.request_stop(); }
    bool isCancelled() const { return m_stop.stop_requested(); }
    bool isFinished() const { return m_finished; }

    // The body's result, once it has ended. The waiter keeps the task alive: its last holder
    // may let go of it while the waiter still waits.
    QCoro::Task<bool> finished()
    {
        const std::shared_ptr<KeptTask> keep = shared_from_this();
        if (!keep->m_finished)
            co_await qCoro(keep.get(), &KeptTask::ended);
        co_return keep->m_result;
    }

Q_SIGNALS:
    void ended();

private:
    KeptTask() = default;

    template<class Body>
    static QCoro::Task<> run(std::shared_ptr<KeptTask> task, Body body)
    {
        try {
            auto work = body(task->m_stop.get_token());
            task->m_result = co_await work;
        } catch (const CancellationError &) {
        } catch (...) {
            logEscapedFailure("a kept task");
        }
        task->m_finished = true;
        Q_EMIT task->ended();
    }

    std::stop_source m_stop;
    bool m_finished = false;
    bool m_result = false;
};

} // namespace quenmar
