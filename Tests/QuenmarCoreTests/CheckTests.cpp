/*
 * Checks that a broken internal promise is logged as critical and the program carries on with a
 * stated result: check() hands back its condition and impossibleCase() its fallback value.
 * LogCapture collects the messages, and loggedCritical() searches them. The last test uses a
 * ManualClock to let two tasks fail at the same moment, one released and one kept, and expects
 * only the released one in the log.
 */
#include <QuenmarCore/Concurrency/TaskHandle.h>
#include <QuenmarCore/Settings/SettingsChoices.h>
#include <QuenmarCore/Support/Check.h>
#include <QuenmarCore/Support/Errors.h>
#include <TestSupport/LogCapture.h>
#include <TestSupport/ManualClock.h>
#include <TestSupport/RunUntilDone.h>

#include <gtest/gtest.h>

#include <chrono>

using namespace quenmar;
using namespace std::chrono_literals;

namespace {

bool loggedCritical(const LogCapture &log, QStringView text)
{
    // Type and category must match exactly, but the text may be any part of the message, since the
    // log adds the source file to it.
    for (const LogCapture::Entry &entry : log.entries()) {
        if (entry.type == QtCriticalMsg && entry.category == u"quenmar.core" && entry.message.contains(text))
            return true;
    }
    return false;
}

} // namespace

TEST(Check, LogsABrokenPromiseAndLetsTheCallerAct)
{
    LogCapture log;
    EXPECT_TRUE(check(true, "kept"));
    EXPECT_TRUE(log.entries().isEmpty());

    EXPECT_FALSE(check(false, "the overlay was validated"));
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(loggedCritical(log, u"check failed: the overlay was validated"));
    EXPECT_TRUE(log.entries().first().message.contains(u"CheckTests.cpp")) << log.entries().first().message.toStdString();

    EXPECT_EQ(impossibleCase("no such case", 42), 42);
    EXPECT_TRUE(loggedCritical(log, u"no such case"));
}

// A value outside its enumeration (memory that never held a case) gets the stated outcome and a
// line in the log, not an empty read past a table.
TEST(Check, ExhaustiveSwitchesTakeTheirStatedActionOnAValueOutsideTheEnumeration)
{
    LogCapture log;
    const auto stray = static_cast<DictationModifier>(7);
    EXPECT_EQ(shortcutLabel(stray), QString());
    EXPECT_TRUE(loggedCritical(log, u"every dictation key has a label"));
    // The fallback here is the title of fn, while shortcutLabel gives an empty string; each
    // function has its own outcome.
    EXPECT_EQ(title(stray), title(DictationModifier::fn));
    EXPECT_TRUE(loggedCritical(log, u"every value of a string enumeration has a row in its table"));
    EXPECT_FALSE(releaseKeepsRecording(static_cast<ShortcutMode>(9), true));
    EXPECT_EQ(instruction(static_cast<WritingStyle>(9)), QString());
    // One entry for each of the four calls given a stray value; the title of the valid fn adds
    // none.
    EXPECT_EQ(log.entries().size(), 4);
}

// Nobody awaits a released task, so its failure is logged; a kept one still hands it to finished().
TEST(Check, AReleasedTaskThatFailsIsLogged)
{
    ManualClock clock;
    const auto failing = [&clock](std::stop_token stop) -> QCoro::Task<> {
        // Suspends until the clock is advanced, so release() below comes before the failure.
        co_await clock.sleep(1s, stop);
        throw NativeIssue(QStringLiteral("The meeting couldn’t be saved."));
    };
    LogCapture log;
    TaskHandle released(failing);
    QCoro::Task<> releasedEnd = released.finished();
    released.release();
    TaskHandle kept(failing);

    clock.advance(1s);
    // Returns normally although the task threw: after release() the error goes to the log and not
    // to this waiter.
    runUntilDone(releasedEnd);
    EXPECT_THROW(runUntilDone(kept.finished()), NativeIssue);
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_TRUE(loggedCritical(log, u"a released task ended with an error nobody awaited: The meeting couldn’t be saved."));
}
