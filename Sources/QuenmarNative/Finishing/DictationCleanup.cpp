/*
 * Schedules text rewrites so that each scheduler has one current job, and races two schedulers
 * against each other. A prepared text waits out a debounce in launch() and run(); finish() either
 * joins the job already rewriting the same text or launches one without delay. Results travel
 * through a JobTask, which settles once and tells its watchers, and awaitTask() turns that into
 * something a coroutine can wait on. Running coroutines share ownership of the State, and a job id
 * tells the current job from a replaced one. After finish(), prepare() is ignored until cancel()
 * is called.
 */
#include "QuenmarNative/Finishing/DictationCleanup.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextEquivalence.h"

#include <vector>

using namespace Qt::StringLiterals;

namespace quenmar {

std::optional<QString> DictationCleanup::Selection::notice() const
{
    if (!usedBackup)
        return std::nullopt;
    // A backup without a stored refusal means the primary timed out or failed in some other way,
    // so the sentence stays general.
    if (!rejection)
        return u"Used on-device cleanup because cloud cleanup was unavailable or slow."_s;
    return CleanupRejection::message(*rejection) + u" Used on-device cleanup."_s;
}

// A started task whose outcome any number of waiters read, before or after it ends.
struct DictationCleanup::JobTask
{
    std::stop_source stop;
    std::optional<Outcome> outcome;
    std::vector<std::function<void(const Outcome &)>> watchers;

    // The first outcome wins and later calls change nothing, so a waiter that reads the outcome
    // twice sees the same value.
    void settle(Outcome result)
    {
        if (outcome)
            return;
        outcome = std::move(result);
        // The list is emptied before the calls, and the outcome is already set, so a watcher that
        // calls watch() from inside its callback is answered at once instead of growing the list
        // being walked.
        auto watching = std::exchange(watchers, {});
        for (auto &watcher : watching)
            watcher(*outcome);
    }
    void watch(std::function<void(const Outcome &)> watcher)
    {
        if (outcome)
            watcher(*outcome);
        else
            watchers.push_back(std::move(watcher));
    }
};

namespace {

using JobTask = DictationCleanup::JobTask;
using Outcome = DictationCleanup::Outcome;

std::exception_ptr cancellation()
{
    return std::make_exception_ptr(CancellationError());
}

// Suspends until the race resolves; the resolver may be on any thread, the waiter resumes on its own.
template<class R>
class Resolved
{
public:
    explicit Resolved(std::shared_ptr<CompletionRace<R>> race)
        : m_race(std::move(race))
    {}
    // The awaiter keeps a pointer to this object and the race is attached to its continuation, so
    // it must stay at one address until the wait is over.
    Resolved(const Resolved &) = delete;
    Resolved &operator=(const Resolved &) = delete;

    auto operator co_await()
    {
        struct Awaiter
        {
            Resolved *wait;
            bool await_ready() const { return false; }
            bool await_suspend(std::coroutine_handle<> waiting)
            {
                // The handle has to be in place before attach(), because a resolver on another
                // thread may resume the waiter as soon as the continuation is attached. When
                // await_suspend() returns false the coroutine goes on without suspending.
                wait->m_continuation.resumer.prepare(waiting);
                return wait->m_race->attach(wait->m_continuation);
            }
            R await_resume()
            {
                auto outcome = std::move(*wait->m_continuation.outcome);
                if (auto *error = std::get_if<std::exception_ptr>(&outcome))
                    std::rethrow_exception(*error);
                return std::move(std::get<R>(outcome));
            }
        };
        return Awaiter{this};
    }

private:
    std::shared_ptr<CompletionRace<R>> m_race;
    typename CompletionRace<R>::Continuation m_continuation;
};

// The task's text; `stop` ends the wait at once. With `cancelsTask` the stop also cancels the task
// (from this thread, once the wait is over), as a final cleanup's caller owns its job.
QCoro::Task<QString> awaitTask(std::shared_ptr<JobTask> task, std::stop_token stop, bool cancelsTask)
{
    if (stop.stop_requested()) {
        if (cancelsTask)
            task->stop.request_stop();
        throw CancellationError();
    }
    auto race = std::make_shared<CompletionRace<QString>>();
    // The stop and the task's end may both resolve the race, and the earlier one decides the wait.
    // Both callbacks own the race through a shared pointer, since a watcher can stay listed in the
    // task long after this coroutine has left.
    std::stop_callback onStop(stop, [race] { race->resolve(cancellation()); });
    task->watch([race](const Outcome &outcome) {
        if (const auto *text = std::get_if<QString>(&outcome))
            race->resolve(*text);
        else
            race->resolve(std::get<std::exception_ptr>(outcome));
    });
    std::exception_ptr failure;
    QString text;
    try {
        Resolved<QString> waiting(race);
        text = co_await waiting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A failure of the task itself needs no cancelling; just a stop from the caller is passed
        // on to the job.
        if (cancelsTask && stop.stop_requested())
            task->stop.request_stop();
        std::rethrow_exception(failure);
    }
    co_return text;
}

// True when the primary ended first; both already ended counts for the primary.
QCoro::Task<bool> firstEnded(std::shared_ptr<JobTask> primary, std::shared_ptr<JobTask> backup, std::stop_token stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    auto race = std::make_shared<CompletionRace<bool>>();
    std::stop_callback onStop(stop, [race] { race->resolve(cancellation()); });
    // The primary is watched first because watch() answers at once for a settled task. With both
    // already ended, true reaches the race before false does.
    primary->watch([race](const Outcome &) { race->resolve(true); });
    backup->watch([race](const Outcome &) { race->resolve(false); });
    Resolved<bool> waiting(race);
    co_return co_await waiting;
}

// Runs `body` with the task's own stop and keeps its outcome in the task.
QCoro::Task<> drive(std::shared_ptr<JobTask> into, std::function<QCoro::Task<QString>(std::stop_token)> body)
{
    // Whatever happens in the body, even a throw before its first suspension, becomes an outcome,
    // so those watching the task are not left waiting.
    Outcome outcome = cancellation();
    try {
        auto running = body(into->stop.get_token());
        outcome = co_await running;
    } catch (...) {
        outcome = std::current_exception();
    }
    into->settle(std::move(outcome));
}

// Rethrows the error to learn its type and gives the refusal's reason, or nothing for other
// failures. The pointer must not be null, which callers check first.
std::optional<DictationCleanupRejection> refusalOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DictationCleanupRejectionError &refusal) {
        return refusal.rejection();
    } catch (...) {
        return std::nullopt;
    }
}

// Compares by canonical equivalence instead of code units, so the same words in another Unicode
// composition still find the running job.
bool sameText(const QString &a, const QString &b)
{
    return Text::canonicallyEquivalent(a, b);
}

} // namespace

struct DictationCleanup::State : std::enable_shared_from_this<DictationCleanup::State>
{
    struct Pending
    {
        QString text;
        DictationRewrite rewrite;
        bool reusable = false;
    };

    std::optional<Job> job;
    // The latest text given to prepare(). It stays set after its job is launched, and run()
    // compares it with the job's input to see whether newer words came in.
    std::optional<Pending> pending;
    // Set once the debounce is over and the rewrite begins; completed follows when that rewrite
    // ends, by failure as well as by success.
    bool started = false;
    bool completed = false;
    // Raised by finish() and lowered by cancel() alone, so speculative work stays off between the
    // two.
    bool finishing = false;
    Clock::Duration delay;
    // Not owned: the clock must outlive this state and the coroutines that hold it.
    const Clock *clock;

    State(Clock::Duration debounce, const Clock &time)
        : delay(debounce)
        , clock(&time)
    {}

    bool isCurrent(const QUuid &id) const { return job && job->id == id; }

    // Text that changes during the debounce replaces the waiting job and restarts the delay. With
    // a delay of 300 ms, one text at 0 ms and another at 200 ms, the first is stopped and the
    // second starts its rewrite at about 500 ms.
    void prepare(const QString &input, bool reusable, const DictationRewrite &rewrite)
    {
        if (finishing)
            return;
        pending = Pending{input, rewrite, reusable};
        // A job on the same text is left alone, whether it is waiting, running or done, so
        // repeated calls neither restart the delay nor repeat the work.
        if (job && sameText(job->input, input))
            return;
        if (started && !completed)
            return; // the running job takes the newest text up when it ends
        launch(input, delay, reusable, rewrite);
    }

    std::shared_ptr<JobTask> launch(const QString &input, Clock::Duration wait, bool reusable, const DictationRewrite &rewrite)
    {
        if (job)
            job->task->stop.request_stop();
        // Cleared before run() is called, because a job without delay may set started again inside
        // that call.
        started = false;
        completed = false;
        const QUuid id = QUuid::createUuid();
        auto task = std::make_shared<JobTask>();
        // Listed before it starts: a job without delay may begin its rewrite inside this call.
        job = Job{id, input, task, std::nullopt, reusable};
        auto running = run(shared_from_this(), id, input, rewrite, wait, task);
        return task;
    }

    // Static with an owning pointer, so the coroutine frame keeps the state alive after the
    // scheduler is gone. It settles its task on success, failure and cancellation alike.
    static QCoro::Task<> run(std::shared_ptr<State> self, QUuid id, QString input, DictationRewrite rewrite,
                             Clock::Duration wait, std::shared_ptr<JobTask> task)
    {
        Outcome outcome = cancellation();
        bool began = false;
        try {
            const std::stop_token stop = task->stop.get_token();
            if (wait > Clock::Duration::zero()) {
                auto sleeping = self->clock->sleep(wait, stop);
                co_await sleeping;
            }
            // The job may have been stopped, replaced or cancelled during the sleep; checking here
            // keeps an outdated text from starting a rewrite.
            if (stop.stop_requested() || !self->isCurrent(id))
                throw CancellationError();
            self->started = true;
            began = true;
            auto rewriting = rewrite(input, stop);
            QString text = co_await rewriting;
            if (stop.stop_requested())
                throw CancellationError(); // a text after the job was cancelled is dropped
            outcome = std::move(text);
        } catch (...) {
            outcome = std::current_exception();
        }
        // A job that was replaced or never began its rewrite must not touch the shared flags,
        // which by now may describe another job.
        if (began && self->isCurrent(id)) {
            self->job->result = outcome;
            self->completed = true;
            // Texts that arrived during the rewrite collapse into the newest. If the job ran on
            // "a" while "a b" and then "a b c" were prepared, just "a b c" is launched next.
            // completed has to be true by now, or prepare() would return early.
            if (!self->finishing && self->pending && !sameText(self->pending->text, input)) {
                // Copied because prepare() assigns to pending while still reading its arguments,
                // which would otherwise refer into that same object.
                const Pending next = *self->pending;
                self->prepare(next.text, next.reusable, next.rewrite);
            }
        }
        task->settle(std::move(outcome));
    }

    static QCoro::Task<QString> finish(std::shared_ptr<State> self, QString input, DictationRewrite rewrite,
                                       std::stop_token stop)
    {
        if (stop.stop_requested())
            throw CancellationError();
        self->finishing = true;
        // With nothing pending, a speculative job that ends during the final cleanup has no
        // successor to launch.
        self->pending.reset();
        std::shared_ptr<JobTask> task;
        // A job still in its debounce is not joined, since the caller would wait out the rest of
        // the delay; it is replaced by one that starts at once. A completed job does qualify and
        // hands over its stored outcome, a failure included.
        if (self->job && sameText(self->job->input, input) && self->started && self->job->reusable)
            task = self->job->task;
        else
            task = self->launch(input, Clock::Duration::zero(), true, rewrite);
        auto waiting = awaitTask(task, stop, true);
        QString text = co_await waiting;
        if (stop.stop_requested())
            throw CancellationError();
        co_return text;
    }

    void cancel()
    {
        if (job)
            job->task->stop.request_stop();
        // Dropping the job makes isCurrent() false for its coroutine, which can then end late
        // without changing the cleared flags.
        job.reset();
        pending.reset();
        started = false;
        completed = false;
        finishing = false;
    }

    // Gives the primary's text when it comes in time, and otherwise the backup's. Both run from
    // the start, so falling back costs no fresh wait.
    static QCoro::Task<Selection> race(std::shared_ptr<State> primary, std::shared_ptr<State> backup, QString input,
                                       DictationRewrite rewrite, DictationRewrite backupRewrite, double budget,
                                       double grace, std::stop_token stop)
    {
        if (stop.stop_requested())
            throw CancellationError();
        const Clock *clock = primary->clock;
        const Clock::Instant start = clock->now();
        auto elapsed = [clock, start] { return std::chrono::duration<double>(clock->now() - start).count(); };

        auto backupTask = std::make_shared<JobTask>();
        auto backupRun = drive(backupTask, [backup, input, backupRewrite](std::stop_token token) {
            return State::finish(backup, input, backupRewrite, token);
        });
        auto primaryTask = std::make_shared<JobTask>();
        auto primaryRun = drive(primaryTask, [primary, input, rewrite, budget, clock](std::stop_token token) {
            auto operation = [primary, input, rewrite](std::stop_token inner) {
                return State::finish(primary, input, rewrite, inner);
            };
            return withAudioDeadline(budget, std::move(operation), token, *clock);
        });
        // Whatever the outcome, the losing side stops.
        struct StopBoth
        {
            std::shared_ptr<JobTask> backup, primary;
            ~StopBoth()
            {
                // The stop reaches the job through finish(), whose awaitTask() passes it on. A
                // side that has already settled keeps its outcome.
                backup->stop.request_stop();
                primary->stop.request_stop();
            }
        } stopBoth{backupTask, primaryTask};

        auto first = firstEnded(primaryTask, backupTask, stop);
        const bool primaryFirst = co_await first;
        if (stop.stop_requested())
            throw CancellationError();

        if (!primaryFirst) {
            if (const auto *backupText = std::get_if<QString>(&*backupTask->outcome)) {
                const QString text = *backupText;
                // The grace counts from the race's start. With a grace of 2 s and a backup ready
                // at 0.5 s, the primary gets 1.5 s more; with a backup ready at 3 s the result is
                // -1 and the backup's text is used at once.
                const double remaining = grace - elapsed();
                if (!(remaining > 0))
                    co_return Selection{text, true, std::nullopt};
                std::exception_ptr late;
                QString primaryText;
                try {
                    // Running out of grace ends this wait without cancelling the primary's task;
                    // StopBoth does that when the race returns.
                    auto waiting = withAudioDeadline(
                        remaining, [primaryTask](std::stop_token token) { return awaitTask(primaryTask, token, false); },
                        stop, *clock);
                    primaryText = co_await waiting;
                } catch (...) {
                    late = std::current_exception();
                }
                if (stop.stop_requested())
                    throw CancellationError();
                if (!late)
                    co_return Selection{primaryText, false, std::nullopt};
                // A refusal by the primary is kept for the notice, while a timeout leaves the
                // reason empty.
                co_return Selection{text, true, refusalOf(late)};
            }
        }

        // Reached when the primary ended first or the backup failed first. No extra limit is
        // needed here, as the primary already runs under the budget.
        std::exception_ptr primaryError;
        QString primaryText;
        try {
            auto waiting = awaitTask(primaryTask, stop, false);
            primaryText = co_await waiting;
        } catch (...) {
            primaryError = std::current_exception();
        }
        if (stop.stop_requested())
            throw CancellationError();
        if (!primaryError)
            co_return Selection{primaryText, false, std::nullopt};
        const auto refusal = refusalOf(primaryError);

        // The backup may use what the primary left of the budget: of 10 s, a primary that failed
        // at 4 s leaves 6 s. A primary that used up the budget, or a budget that is not a valid
        // deadline, leaves nothing, and the primary's error is thrown.
        const double remaining = AudioDeadline::isValidDeadline(budget) ? budget - elapsed() : 0;
        if (remaining > 0) {
            std::exception_ptr backupError;
            QString backupText;
            try {
                auto waiting = withAudioDeadline(
                    remaining, [backupTask](std::stop_token token) { return awaitTask(backupTask, token, false); }, stop,
                    *clock);
                backupText = co_await waiting;
            } catch (...) {
                backupError = std::current_exception();
            }
            if (stop.stop_requested())
                throw CancellationError();
            if (!backupError)
                co_return Selection{backupText, true, refusal};
            // With both sides failed, a refusal by the primary is the more telling reason; without
            // one the backup's error is reported.
            std::rethrow_exception(refusal ? primaryError : backupError);
        }
        std::rethrow_exception(primaryError);
    }
};

DictationCleanup::DictationCleanup(Clock::Duration delay, const Clock &clock)
    : m_state(std::make_shared<State>(delay, clock))
{}

void DictationCleanup::prepare(const QString &input, bool reusable, DictationRewrite rewrite)
{
    m_state->prepare(input, reusable, rewrite);
}

QCoro::Task<QString> DictationCleanup::finish(QString input, DictationRewrite rewrite, std::stop_token stop)
{
    return State::finish(m_state, std::move(input), std::move(rewrite), std::move(stop));
}

QCoro::Task<DictationCleanup::Selection> DictationCleanup::finish(QString input, DictationRewrite rewrite,
                                                                   DictationCleanup &backup, DictationRewrite backupRewrite,
                                                                   double budget, double grace, std::stop_token stop)
{
    // Both states are passed as shared pointers, so the race does not depend on either scheduler
    // object staying alive.
    return State::race(m_state, backup.m_state, std::move(input), std::move(rewrite), std::move(backupRewrite), budget,
                       grace, std::move(stop));
}

void DictationCleanup::cancel()
{
    m_state->cancel();
}

// The reference points into the live state and changes with the next prepare(), finish() or
// cancel(); copy the job to keep it.
const std::optional<DictationCleanup::Job> &DictationCleanup::job() const
{
    return m_state->job;
}

std::optional<QString> DictationCleanup::pendingText() const
{
    if (m_state->pending)
        return m_state->pending->text;
    return std::nullopt;
}

bool DictationCleanup::started() const
{
    return m_state->started;
}

bool DictationCleanup::completed() const
{
    return m_state->completed;
}

bool DictationCleanup::finishing() const
{
    return m_state->finishing;
}

Clock::Duration DictationCleanup::delay() const
{
    return m_state->delay;
}

} // namespace quenmar
