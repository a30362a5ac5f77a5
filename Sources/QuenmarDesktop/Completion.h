#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>

namespace quenmar {

// A one-time event that any number of coroutines on the main thread may await, before or after
// it happened.
class Completion : public QObject
{
    Q_OBJECT
public:
    bool isDone() const { return m_done; }
    void complete()
    {
        if (m_done)
            return;
        m_done = true;
        Q_EMIT completed();
    }
    QCoro::Task<> wait()
    {
        if (!m_done)
            co_await qCoro(this, &Completion::completed);
    }

Q_SIGNALS:
    void completed();

private:
    bool m_done = false;
};

} // namespace quenmar
