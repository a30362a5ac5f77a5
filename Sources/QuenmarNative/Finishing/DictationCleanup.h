#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"

#include <QCoroTask>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <variant>

namespace quenmar {

// The sentence cleanup of one whole dictation text: returns the improved text, throws
// DictationCleanupRejectionError to refuse, anything else to fail; `stop` ends it early.
using DictationRewrite = std::function<QCoro::Task<QString>(QString text, std::stop_token stop)>;

// Runs the cleanup of one dictation text at a time on the main thread: a debounced speculative job
// while the user speaks, the final cleanup that may take up a job already running on the same
// text, and the race of the cloud cleanup against the on-device backup. A job's task keeps the
// scheduler's state alive; letting the scheduler go cancels nothing.
class DictationCleanup
{
public:
    struct Selection
    {
        QString text;
        bool usedBackup = false;
        std::optional<DictationCleanupRejection> rejection;

        // The sentence shown when the backup's text was used.
        std::optional<QString> notice() const;

        friend bool operator==(const Selection &, const Selection &) = default;
    };

    using Outcome = std::variant<QString, std::exception_ptr>;

    // One job's task: its outcome stays readable after it has ended.
    struct JobTask;
    struct Job
    {
        QUuid id;
        QString input;
        std::shared_ptr<JobTask> task;
        std::optional<Outcome> result;
        bool reusable = false;
    };

    explicit DictationCleanup(Clock::Duration delay, const Clock &clock = Clock::uptime());

    void prepare(const QString &input, bool reusable, DictationRewrite rewrite);
    QCoro::Task<QString> finish(QString input, DictationRewrite rewrite, std::stop_token stop = {});
    // Called on the primary scheduler; both durations are measured from the race's start.
    QCoro::Task<Selection> finish(QString input, DictationRewrite rewrite, DictationCleanup &backup,
                                  DictationRewrite backupRewrite, double budget, double grace,
                                  std::stop_token stop = {});
    void cancel();

    // Read by tests and the live preview.
    const std::optional<Job> &job() const;
    std::optional<QString> pendingText() const;
    bool started() const;
    bool completed() const;
    bool finishing() const;
    Clock::Duration delay() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace quenmar
