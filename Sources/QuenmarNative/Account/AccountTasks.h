#pragma once

#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

namespace quenmar::AccountTasks {

// One account action of a page: a task that awaits one operation of `owner` and that nobody
// holds, so that it runs to its end even when the page goes. Nothing starts once `owner` is gone.
template<class Owner>
QCoro::Task<> awaitOne(QPointer<Owner> owner, std::function<QCoro::Task<>(Owner &)> start)
{
    if (!owner)
        co_return;
    QCoro::Task<> running = start(*owner);
    co_await running;
}

template<class Owner, class Start>
void launch(const QPointer<Owner> &owner, Start start)
{
    std::function<QCoro::Task<>(Owner &)> body = std::move(start);
    TaskHandle task([owner, body](std::stop_token) { return awaitOne<Owner>(owner, body); });
    task.release();
}

} // namespace quenmar::AccountTasks
