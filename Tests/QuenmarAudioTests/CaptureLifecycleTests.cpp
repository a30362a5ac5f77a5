/*
 * Tests the lifecycle that gives one capture at a time a slot and cleans up after a failed one. A
 * begin claims the slot for an id and a resource; fail frees it and schedules a clean-up, while
 * complete frees it without one. A begin made during a clean-up waits for its end, and the
 * revision, which rises when a capture ends, tells such a waiting start whether it is stale. The
 * clean-ups here stop at gates, so a test decides how far each one gets.
 */
#include <QuenmarAudio/CaptureLifecycle.h>

#include <QuenmarCore/Concurrency/CancellableWait.h>
#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <QStringList>

#include <map>
#include <memory>

using namespace quenmar;

namespace {

using Lifecycle = CaptureLifecycle<QString>;

// Clean-ups that start when scheduled and end only when the test says so.
struct CleanUps
{
    // Start and end entries in the order they happened, which shows both whether a clean-up ran
    // and whether two overlapped.
    QStringList log;
    // One gate per resource name. A gate appears when its clean-up starts, not when it is
    // scheduled.
    std::map<QString, std::unique_ptr<CancellableWait>> gates;

    Lifecycle::CleanUp action()
    {
        // The resource is taken by value so that it lives in the coroutine and can still be logged
        // after the wait.
        return [this](QString resource) -> QCoro::Task<> {
            log.append(QString(u"start " + resource));
            // References into a std::map stay valid when other entries are added, so this one
            // holds even if another clean-up adds its gate.
            auto &gate = gates[resource];
            // An empty stop token never requests a stop, which leaves wake as the way through the
            // gate.
            gate = std::make_unique<CancellableWait>(std::stop_token());
            co_await *gate;
            log.append(QString(u"end " + resource));
        };
    }

    // Lets a started clean-up run to its end. The gate must exist already, since at throws for an
    // unknown name; tests therefore settle before they call this.
    void finish(const QString &resource)
    {
        gates.at(resource)->wake();
        settle();
    }

    // Resumptions are posted; a finished clean-up posts its waiters in turn.
    static void settle()
    {
        for (int i = 0; i < 8; ++i)
            runPendingEvents();
    }
};

// Runs a begin to its end and puts the outcome into words, so that a table can compare it: the
// issue's message, "cancelled" or "began". Other exceptions pass through and fail the test.
QString failureOf(QCoro::Task<> &task)
{
    try {
        runUntilDone(task);
    } catch (const NativeIssue &issue) {
        return issue.message();
    } catch (const CancellationError &) {
        return QStringLiteral("cancelled");
    }
    return QStringLiteral("began");
}

// A failure frees the slot and raises the revision from 0 to 1 at once, but its clean-up waits for
// the event loop. Reporting the same id again must neither raise the revision nor schedule a
// second clean-up.
TEST(CaptureLifecycleTests, FailReportsOnceAndTheCleanUpRunsLaterOnItsOwn)
{
    CleanUps cleanUps;
    Lifecycle lifecycle(cleanUps.action());
    const QUuid a = QUuid::createUuid();
    runUntilDone(lifecycle.begin(a, QStringLiteral("a")));
    ASSERT_TRUE(lifecycle.current());
    EXPECT_EQ(lifecycle.current()->resource, QStringLiteral("a"));
    EXPECT_EQ(lifecycle.revision(), 0);

    EXPECT_TRUE(lifecycle.fail(a));
    EXPECT_TRUE(cleanUps.log.isEmpty()) << "the clean-up must not run inside the failure report";
    EXPECT_FALSE(lifecycle.current());
    EXPECT_EQ(lifecycle.revision(), 1);

    EXPECT_FALSE(lifecycle.fail(a));
    lifecycle.complete(a);
    EXPECT_EQ(lifecycle.revision(), 1) << "a stale id changes nothing";

    CleanUps::settle();
    EXPECT_EQ(cleanUps.log, QStringList{u"start a"_qs});
    cleanUps.finish(QStringLiteral("a"));
    EXPECT_EQ(cleanUps.log, (QStringList{u"start a"_qs, u"end a"_qs})) << "the second fail scheduled nothing";
}

TEST(CaptureLifecycleTests, CompleteReleasesTheSlotWithoutCleanUp)
{
    CleanUps cleanUps;
    Lifecycle lifecycle(cleanUps.action());
    const QUuid a = QUuid::createUuid();
    runUntilDone(lifecycle.begin(a, QStringLiteral("a")));
    lifecycle.complete(QUuid::createUuid());
    EXPECT_TRUE(lifecycle.current()) << "another id leaves the slot held";
    lifecycle.complete(a);
    EXPECT_FALSE(lifecycle.current());
    EXPECT_EQ(lifecycle.revision(), 1);
    EXPECT_FALSE(lifecycle.hasPendingCleanUp());
    // The id has left the slot, so a failure that arrives after completion finds nothing to clean
    // up.
    EXPECT_FALSE(lifecycle.fail(a));
    CleanUps::settle();
    EXPECT_TRUE(cleanUps.log.isEmpty());
}

// The second begin is made while the first clean-up is pending, so the slot stays empty until that
// clean-up is let through. The log then shows the two clean-ups strictly one after the other.
TEST(CaptureLifecycleTests, CleanUpsRunOneAfterAnotherInTheOrderOfTheFailures)
{
    CleanUps cleanUps;
    Lifecycle lifecycle(cleanUps.action());
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    runUntilDone(lifecycle.begin(a, QStringLiteral("a")));
    ASSERT_TRUE(lifecycle.fail(a));
    // The second capture claims the slot only once the first clean-up has finished.
    QCoro::Task<> beginning = lifecycle.begin(b, QStringLiteral("b"));
    CleanUps::settle();
    EXPECT_FALSE(lifecycle.current());
    cleanUps.finish(QStringLiteral("a"));
    runUntilDone(beginning);
    ASSERT_TRUE(lifecycle.current());
    EXPECT_EQ(lifecycle.current()->id, b);

    ASSERT_TRUE(lifecycle.fail(b));
    CleanUps::settle();
    cleanUps.finish(QStringLiteral("b"));
    EXPECT_EQ(cleanUps.log, (QStringList{u"start a"_qs, u"end a"_qs, u"start b"_qs, u"end b"_qs}));
}

// Two starts wait on the same clean-up. When it ends, the first to resume claims the slot and the
// second finds it taken; if the revision was raised in the meantime, both give up instead.
TEST(CaptureLifecycleTests, StartsWaitingOnACleanUpResolveByRevisionAndSlot)
{
    struct Case
    {
        const char *name;
        bool cancelWhileWaiting;
        // The expected outcomes for the starts of b and c, in the words of failureOf.
        QString first;
        QString second;
    };
    const Case cases[] = {
        {"two starts: the first to resume claims the slot", false, u"began"_qs, u"A recording is already active."_qs},
        {"a cancel meanwhile makes both stale", true, u"cancelled"_qs, u"cancelled"_qs},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        CleanUps cleanUps;
        Lifecycle lifecycle(cleanUps.action());
        const QUuid a = QUuid::createUuid();
        runUntilDone(lifecycle.begin(a, QStringLiteral("a")));
        ASSERT_TRUE(lifecycle.fail(a));
        const QUuid b = QUuid::createUuid();
        const QUuid c = QUuid::createUuid();
        // Both starts come after the failure of a, so the revision that failure raised does not
        // make them stale.
        QCoro::Task<> first = lifecycle.begin(b, QStringLiteral("b"));
        QCoro::Task<> second = lifecycle.begin(c, QStringLiteral("c"));
        CleanUps::settle();
        if (test.cancelWhileWaiting)
            lifecycle.raiseRevision();
        cleanUps.finish(QStringLiteral("a"));
        EXPECT_EQ(failureOf(first), test.first);
        EXPECT_EQ(failureOf(second), test.second);
        if (test.cancelWhileWaiting) {
            // Neither stale start may claim the slot, although the finished clean-up left it free.
            EXPECT_FALSE(lifecycle.current());
        } else {
            ASSERT_TRUE(lifecycle.current());
            EXPECT_EQ(lifecycle.current()->id, b);
        }
    }
}

// A refused begin must leave the holder and the revision as they were; otherwise it could make
// other waiting starts stale.
TEST(CaptureLifecycleTests, BeginWhileAnotherCaptureHoldsTheSlotChangesNothing)
{
    CleanUps cleanUps;
    Lifecycle lifecycle(cleanUps.action());
    const QUuid a = QUuid::createUuid();
    runUntilDone(lifecycle.begin(a, QStringLiteral("a")));
    QCoro::Task<> refused = lifecycle.begin(QUuid::createUuid(), QStringLiteral("b"));
    EXPECT_EQ(failureOf(refused), u"A recording is already active."_qs);
    ASSERT_TRUE(lifecycle.current());
    EXPECT_EQ(lifecycle.current()->id, a);
    EXPECT_EQ(lifecycle.revision(), 0);
}

TEST(CaptureLifecycleTests, WaitUntilCleanReturnsAtOnceWhenNothingRunsAndClearsAFinishedCleanUp)
{
    CleanUps cleanUps;
    Lifecycle lifecycle(cleanUps.action());
    QCoro::Task<> idle = lifecycle.waitUntilClean();
    // No events have run since the call, so being ready here means the task never had to wait.
    EXPECT_TRUE(idle.isReady());

    const QUuid a = QUuid::createUuid();
    runUntilDone(lifecycle.begin(a, QStringLiteral("a")));
    ASSERT_TRUE(lifecycle.fail(a));
    // The wait is made before the clean-up has started, and must still cover it to its end.
    QCoro::Task<> waiting = lifecycle.waitUntilClean();
    CleanUps::settle();
    EXPECT_FALSE(waiting.isReady());
    cleanUps.finish(QStringLiteral("a"));
    runUntilDone(waiting);
    EXPECT_FALSE(lifecycle.hasPendingCleanUp());

    // A finished clean-up stays recorded until the next wait, which returns at once.
    const QUuid b = QUuid::createUuid();
    runUntilDone(lifecycle.begin(b, QStringLiteral("b")));
    ASSERT_TRUE(lifecycle.fail(b));
    CleanUps::settle();
    cleanUps.finish(QStringLiteral("b"));
    EXPECT_TRUE(lifecycle.hasPendingCleanUp());
    QCoro::Task<> finished = lifecycle.waitUntilClean();
    EXPECT_TRUE(finished.isReady());
    EXPECT_FALSE(lifecycle.hasPendingCleanUp());
}

} // namespace
