#pragma once

#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoroTask>
#include <QUuid>
#include <QtGlobal>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quenmar {

namespace CaptureLifecycleDetail {

// The end of one scheduled clean-up, awaited by any number of coroutines on the main thread.
class CleanUpDone
{
public:
    bool isDone() const { return m_done; }

    void fire()
    {
        m_done = true;
        for (const CoroutineResumer *waiter : std::exchange(m_waiters, {}))
            waiter->post();
    }

    // The awaiter is copied into the coroutine's frame; the resumer it names stays put there.
    struct Waiter
    {
        CleanUpDone *done;
        CoroutineResumer *resumer;

        bool await_ready() const noexcept { return done->m_done; }
        void await_suspend(std::coroutine_handle<> waiting)
        {
            resumer->prepare(waiting);
            done->m_waiters.push_back(resumer);
        }
        void await_resume() const noexcept {}
    };

private:
    bool m_done = false;
    std::vector<const CoroutineResumer *> m_waiters;
};

// Lets the caller's call stack return first: a scheduled clean-up runs as a task of its own, from
// the event loop, never inside the failure report that scheduled it.
struct Later
{
    CoroutineResumer *resumer;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        resumer->prepare(waiting);
        resumer->post();
    }
    void await_resume() const noexcept {}
};

} // namespace CaptureLifecycleDetail

// The one-capture-at-a-time slot of a coordinator, with the clean-ups of failed or cancelled
// captures chained one after another. `Resource` is the owner's object for one capture; the owner
// tells whether an object is still current by comparing it with current()->resource by identity.
// Main thread only.
template<class Resource>
class CaptureLifecycle
{
public:
    struct Entry
    {
        QUuid id;
        Resource resource;
    };
    // Tears a capture down; it cannot fail (an escaping error is logged).
    using CleanUp = std::function<QCoro::Task<>(Resource)>;

    explicit CaptureLifecycle(CleanUp cleanUp)
        : m_cleanUp(std::move(cleanUp))
    {}
    CaptureLifecycle(const CaptureLifecycle &) = delete;
    CaptureLifecycle &operator=(const CaptureLifecycle &) = delete;

    // Claims the slot once every clean-up scheduled so far has finished. Throws CancellationError
    // when a stop, cancel or failure happened meanwhile, and "A recording is already active." when
    // another capture holds the slot; nothing changes in either case.
    QCoro::Task<> begin(QUuid id, Resource resource)
    {
        const qint64 noted = m_revision;
        co_await waitUntilClean();
        if (m_revision != noted)
            throw CancellationError();
        if (m_current)
            throw NativeIssue(QStringLiteral("A recording is already active."));
        m_current = Entry{id, std::move(resource)};
    }

    // Releases the slot of a capture that ended normally.
    void complete(QUuid id)
    {
        if (!m_current || m_current->id != id)
            return;
        m_current.reset();
        ++m_revision;
    }

    // Releases the slot of a capture that failed or was cancelled and schedules its clean-up after
    // any earlier one. True exactly when that capture was current, so a failure is reported once.
    bool fail(QUuid id)
    {
        if (!m_current || m_current->id != id)
            return false;
        Entry entry = std::move(*m_current);
        m_current.reset();
        ++m_revision;
        std::shared_ptr<CaptureLifecycleDetail::CleanUpDone> previous;
        if (m_pending)
            previous = m_pending->done;
        auto done = std::make_shared<CaptureLifecycleDetail::CleanUpDone>();
        m_pending = Pending{QUuid::createUuid(), done};
        runCleanUp(std::move(previous), std::move(done), m_cleanUp, std::move(entry.resource));
        return true;
    }

    // Returns once the latest scheduled clean-up, and so every earlier one, has finished.
    QCoro::Task<> waitUntilClean()
    {
        if (!m_pending)
            co_return;
        const QUuid noted = m_pending->id;
        const auto done = m_pending->done;
        if (!done->isDone()) {
            CoroutineResumer resumer;
            CaptureLifecycleDetail::CleanUpDone::Waiter waiter{done.get(), &resumer};
            co_await waiter;
        }
        if (m_pending && m_pending->id == noted)
            m_pending.reset();
    }

    // A coordinator's cancel makes every waiting start stale.
    void raiseRevision() { ++m_revision; }

    qint64 revision() const { return m_revision; }
    const std::optional<Entry> &current() const { return m_current; }
    bool hasPendingCleanUp() const { return m_pending.has_value(); }

private:
    struct Pending
    {
        QUuid id;
        std::shared_ptr<CaptureLifecycleDetail::CleanUpDone> done;
    };

    // Holds everything it uses, so it runs to its end even if the lifecycle goes first.
    static QCoro::Task<> runCleanUp(std::shared_ptr<CaptureLifecycleDetail::CleanUpDone> previous,
                                    std::shared_ptr<CaptureLifecycleDetail::CleanUpDone> done, CleanUp cleanUp,
                                    Resource resource)
    {
        CoroutineResumer laterResumer;
        CaptureLifecycleDetail::Later later{&laterResumer};
        co_await later;
        if (previous && !previous->isDone()) {
            CoroutineResumer resumer;
            CaptureLifecycleDetail::CleanUpDone::Waiter waiter{previous.get(), &resumer};
            co_await waiter;
        }
        try {
            co_await cleanUp(std::move(resource));
        } catch (...) {
            logEscapedFailure("a capture clean-up");
        }
        done->fire();
    }

    CleanUp m_cleanUp;
    std::optional<Entry> m_current;
    qint64 m_revision = 0;
    std::optional<Pending> m_pending;
};

} // namespace quenmar
