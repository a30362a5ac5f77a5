// The browser sign-in over a scripted browser session and a timeout the test ends.
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

// Checks how one browser sign-in ends, without a real browser or clock. The Browser fixture hands
// SystemBrowserAuthentication a session that only counts calls and a timeout that waits until it
// is woken or stopped. A test starts authenticate, triggers one ending through the callback, the
// completion, the timeout, cancel or the stop token, then turns the task's result into a string to
// compare. The counters show whether the page was opened and dismissed.
const QUrl page(QStringLiteral("https://accounts.example.test/sign-in"));
const QString callback = QStringLiteral("com.halvist.quenmar.native:/auth/callback?code=abc&state=xyz");

struct ScriptedSession final : BrowserSession
{
    bool opens = true;
    int started = 0;
    int cancelled = 0;
    bool start() override
    {
        ++started;
        return opens;
    }
    void cancel() override { ++cancelled; }
};

// One browser, one timeout: the test decides when each answers.
struct Browser
{
    std::shared_ptr<ScriptedSession> session = std::make_shared<ScriptedSession>();
    // Kept after the attempt ends, so a test can also call it late.
    BrowserCompletion completion;
    int timeouts = 0;
    // Points at a local of the running timeout coroutine and is null whenever none runs, so check
    // it before calling wake.
    CancellableWait *timeout = nullptr;
    // Declared last so that it is destroyed first, while the members its lambdas use still exist.
    // The lambdas capture this, so a Browser must stay where it was created.
    SystemBrowserAuthentication auth{
        {},
        [this](const QUrl &, BrowserCompletion done) -> std::shared_ptr<BrowserSession> {
            completion = std::move(done);
            return session;
        },
        [this](std::stop_token stop) -> QCoro::Task<> {
            ++timeouts;
            CancellableWait wait(stop);
            timeout = &wait;
            // Clears the pointer however the coroutine ends, by wake, stop or exception. Being
            // declared after wait, it runs before wait is destroyed, so the pointer never dangles.
            struct Clear
            {
                CancellableWait *&slot;
                ~Clear() { slot = nullptr; }
            } clear{timeout};
            co_await wait;
        }};

    void settle() { QCoreApplication::processEvents(); }
};

// Folds every expected ending into one string: "callback " plus the address, "cancelled", or the
// error's sentence. Cancellation is caught first so that it isn't reported as an ordinary error.
std::string outcomeOf(QCoro::Task<QString> &task)
{
    try {
        return "callback " + runUntilDone(task).toStdString();
    } catch (const CancellationError &) {
        return "cancelled";
    } catch (const Error &error) {
        return error.localizedDescription().toStdString();
    }
}

TEST(BrowserSignIn, TheCallbackEndsTheSignInOnceAndDismissesThePage)
{
    Browser b;
    auto signIn = b.auth.authenticate(page);
    // No events have run yet, so this also shows that the page opens within the call to
    // authenticate.
    EXPECT_EQ(b.session->started, 1);
    EXPECT_EQ(b.timeouts, 1);
    ASSERT_TRUE(b.auth.isPending());

    // A second sign-in while one is open changes nothing of the first.
    auto second = b.auth.authenticate(page);
    EXPECT_EQ(outcomeOf(second), "Sign-in is already open in your browser.");
    EXPECT_TRUE(b.auth.isPending());

    EXPECT_TRUE(b.auth.receiveCallback(callback));
    EXPECT_EQ(outcomeOf(signIn), "callback " + callback.toStdString());
    EXPECT_EQ(b.session->cancelled, 1);
    // The stopped timeout may need a turn of the event loop to unwind before its pointer is
    // cleared.
    b.settle();
    EXPECT_EQ(b.timeout, nullptr) << "the timeout still runs";

    // Late events of that attempt find nothing.
    EXPECT_FALSE(b.auth.receiveCallback(callback));
    b.completion(callback, nullptr);
    b.settle();
    b.auth.cancel();
    // Still one: neither the late completion nor the late cancel reached the session again.
    EXPECT_EQ(b.session->cancelled, 1);
}

TEST(BrowserSignIn, EveryOtherEndingGivesItsOwnResult)
{
    // Each end acts on a sign-in that is still waiting. The browser failure carries the text "x",
    // but the expected result is the general sentence, so the inner text must not reach the user.
    const struct
    {
        const char *name;
        std::function<void(Browser &)> end;
        std::string expected;
    } cases[] = {
        {"timeout", [](Browser &b) { b.timeout->wake(); }, "Sign-in timed out. Start again when you are ready."},
        {"cancel", [](Browser &b) { b.auth.cancel(); }, "cancelled"},
        {"user closed the page",
         [](Browser &b) { b.completion(std::nullopt, std::make_exception_ptr(CancellationError())); }, "cancelled"},
        {"browser failure",
         [](Browser &b) { b.completion(std::nullopt, std::make_exception_ptr(NativeIssue(QStringLiteral("x")))); },
         "Browser sign-in could not finish. Try again."},
        {"no result", [](Browser &b) { b.completion(std::nullopt, nullptr); },
         "Browser sign-in did not return a result. Try again."},
        {"completion", [](Browser &b) { b.completion(callback, nullptr); }, "callback " + callback.toStdString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Browser b;
        auto signIn = b.auth.authenticate(page);
        b.settle();
        // Fatal, because the timeout case dereferences this pointer.
        ASSERT_NE(b.timeout, nullptr);
        c.end(b);
        EXPECT_EQ(outcomeOf(signIn), c.expected);
        EXPECT_FALSE(b.auth.isPending());
        // Holds for every ending, even when the user closed the page: the session is cancelled
        // exactly once.
        EXPECT_EQ(b.session->cancelled, 1) << "the page stays open";
        // Whatever comes late is dropped: the callback has nobody to go to.
        EXPECT_FALSE(b.auth.receiveCallback(callback));
    }
}

TEST(BrowserSignIn, APageThatCannotOpenAndAStoppedCallerEndAtOnce)
{
    {
        Browser b;
        b.session->opens = false;
        auto signIn = b.auth.authenticate(page);
        EXPECT_EQ(outcomeOf(signIn), "Your browser could not open sign-in. Try again.");
        // A page that fails to open ends the attempt before the timeout is started.
        EXPECT_EQ(b.timeouts, 0);
    }
    {
        Browser b;
        std::stop_source stop;
        // Stopped before the call, so the result must come without starting the session.
        stop.request_stop();
        auto signIn = b.auth.authenticate(page, stop.get_token());
        EXPECT_EQ(outcomeOf(signIn), "cancelled");
        EXPECT_EQ(b.session->started, 0) << "a page opened for a stopped caller";
    }
    {
        Browser b;
        std::stop_source stop;
        auto signIn = b.auth.authenticate(page, stop.get_token());
        // Stopped while the page is open, so this time the session has to be cancelled as well.
        stop.request_stop();
        EXPECT_EQ(outcomeOf(signIn), "cancelled");
        EXPECT_EQ(b.session->cancelled, 1);
        EXPECT_FALSE(b.auth.isPending());
        // A new sign-in may start at once.
        auto again = b.auth.authenticate(page);
        EXPECT_TRUE(b.auth.receiveCallback(callback));
        EXPECT_EQ(outcomeOf(again), "callback " + callback.toStdString());
    }
}

} // namespace
