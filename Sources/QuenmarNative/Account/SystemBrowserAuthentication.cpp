/*
 * Runs one browser sign-in at a time and turns its end into a coroutine's return value or
 * exception. authenticate stores the attempt in m_pending, starts a session from the factory and
 * waits; the browser's return, a timeout, a cancel and the destructor all end it through finish.
 * The first of them wins, since finish clears m_pending and ignores an id that no longer matches.
 * The attempt and the waiting coroutine share the outcome, so it can be read even after this
 * object is gone. The default session registers the scheme, listens, and then opens the page.
 */
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarNative/Account/SignInReturn.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTimer>

namespace quenmar {

namespace {

// The user's browser: the page opens in it after the program has made itself the handler of the
// callback scheme and listens for the return. It cannot close the tab, so cancelling only stops
// listening, and a late return finds no sign-in.
class DesktopBrowserSession final : public BrowserSession
{
public:
    DesktopBrowserSession(std::function<bool(const QUrl &)> openUrl, QUrl page, BrowserCompletion completion,
                          DesktopSignIn places)
        : m_openUrl(std::move(openUrl))
        , m_page(std::move(page))
        , m_completion(std::move(completion))
        , m_places(std::move(places))
        , m_listener(SignInReturn::socketPath(m_places.runtimeFolder))
    {}
    bool start() override
    {
        if (!m_openUrl || !SchemeHandler::install(m_places.program, m_places.applicationsFolder, m_places.runtimeFolder))
            return false;
        // Listening comes before the page opens, so that a quick return finds the socket. The
        // lambda holds its own copy of the completion, not this session. The exception for a
        // socket already taken passes through to authenticate.
        if (!m_listener.listen([completion = m_completion](const QString &callback) { completion(callback, nullptr); }))
            return false;
        if (m_openUrl(m_page))
            return true;
        m_listener.close();
        return false;
    }
    void cancel() override { m_listener.close(); }

private:
    std::function<bool(const QUrl &)> m_openUrl;
    QUrl m_page;
    BrowserCompletion m_completion;
    // Declared before m_listener, whose initializer reads runtimeFolder from it; members are built
    // in this order.
    DesktopSignIn m_places;
    SignInListener m_listener;
};

std::exception_ptr issue(const char *sentence)
{
    return std::make_exception_ptr(NativeIssue(QString::fromUtf8(sentence)));
}

} // namespace

SystemBrowserAuthentication::SystemBrowserAuthentication(std::function<bool(const QUrl &)> openUrl, Factory factory,
                                                         TimeoutWait waitForTimeout, QObject *parent)
    : QObject(parent)
    , m_openUrl(std::move(openUrl))
    , m_factory(std::move(factory))
    , m_waitForTimeout(std::move(waitForTimeout))
{
    if (!m_factory)
        m_factory = desktopFactory(m_openUrl, DesktopSignIn::standard());
    if (!m_waitForTimeout)
        m_waitForTimeout = [](std::stop_token stop) {
            return Clock::continuous().sleep(std::chrono::seconds(timeoutSeconds), stop);
        };
}

DesktopSignIn DesktopSignIn::standard()
{
    // The runtime folder has to be the one SignInReturn::socketPath() falls back to, or a sender
    // relying on that default would look for the socket elsewhere.
    return {QCoreApplication::applicationFilePath(),
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications"),
            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)};
}

SystemBrowserAuthentication::Factory SystemBrowserAuthentication::desktopFactory(std::function<bool(const QUrl &)> openUrl,
                                                                                 DesktopSignIn places)
{
    return [openUrl = std::move(openUrl), places = std::move(places)](
               const QUrl &page, BrowserCompletion completion) -> std::shared_ptr<BrowserSession> {
        return std::make_shared<DesktopBrowserSession>(openUrl, page, std::move(completion), places);
    };
}

SystemBrowserAuthentication::~SystemBrowserAuthentication()
{
    if (m_pending)
        finish(m_pending->id, std::nullopt, std::make_exception_ptr(CancellationError()));
}

QCoro::Task<QString> SystemBrowserAuthentication::authenticate(QUrl page, std::stop_token stop)
{
    if (m_pending)
        throw NativeIssue(QStringLiteral("Sign-in is already open in your browser."));
    if (stop.stop_requested())
        throw CancellationError();
    const QUuid id = QUuid::createUuid();
    auto outcome = std::make_shared<Outcome>();
    // The stop ends this wait; the attempt is then settled as cancelled below.
    CancellableWait wait(stop);
    outcome->wait = &wait;
    // finish reaches the coroutine through a raw pointer into its frame. This guard is declared
    // after `wait`, so it is destroyed first and clears the pointer while `wait` still exists,
    // also when an exception leaves the function.
    struct Detach
    {
        std::shared_ptr<Outcome> outcome;
        ~Detach() { outcome->wait = nullptr; }
    } detach{outcome};

    const std::weak_ptr<char> alive = m_alive;
    BrowserCompletion completion = [this, alive, id](std::optional<QString> callback, std::exception_ptr error) {
        // May come from any thread: settled on ours.
        QTimer::singleShot(0, this, [this, alive, id, callback, error]() noexcept {
            if (alive.expired())
                return;
            if (error) {
                // The user closing the page is a cancellation; anything else one sentence.
                bool cancelled = false;
                try {
                    std::rethrow_exception(error);
                } catch (const CancellationError &) {
                    cancelled = true;
                } catch (...) {
                }
                finish(id, std::nullopt,
                       cancelled ? error : issue("Browser sign-in could not finish. Try again."));
            } else if (!callback) {
                finish(id, std::nullopt, issue("Browser sign-in did not return a result. Try again."));
            } else {
                finish(id, callback, nullptr);
            }
        });
    };
    m_pending = Pending{id, outcome, m_factory(page, std::move(completion)), {}};
    // Held here because finish, if reached during start(), drops the attempt's own reference while
    // the session is still running.
    const std::shared_ptr<BrowserSession> session = m_pending->session;
    bool started = false;
    std::exception_ptr refused;
    try {
        started = session && session->start();
    } catch (const NativeIssue &) {
        refused = std::current_exception(); // another instance's sign-in holds the way back
    }
    if (refused) {
        finish(id, std::nullopt, refused);
    } else if (started) {
        // The attempt may have ended during start(), so the timeout is attached only if this one
        // is still pending.
        if (m_pending && m_pending->id == id)
            m_pending->timeout = TaskHandle([this, alive, id](std::stop_token timeoutStop) -> QCoro::Task<> {
                auto waiting = m_waitForTimeout(timeoutStop);
                co_await waiting;
                if (!alive.expired())
                    finish(id, std::nullopt, issue("Sign-in timed out. Start again when you are ready."));
            });
    } else {
        finish(id, std::nullopt, issue("Your browser could not open sign-in. Try again."));
    }

    // A refused or failed start has settled the outcome already, which leaves nothing to wait for.
    if (!outcome->done) {
        try {
            co_await wait;
        } catch (const CancellationError &) {
            if (!alive.expired())
                finish(id, std::nullopt, std::make_exception_ptr(CancellationError()));
            throw;
        }
    }
    // From here on only state held by the coroutine is read, as the destructor may be what woke
    // it.
    if (outcome->error)
        std::rethrow_exception(outcome->error);
    QString callback = outcome->callback.value_or(QString());
    co_return callback;
}

void SystemBrowserAuthentication::cancel()
{
    if (m_pending)
        finish(m_pending->id, std::nullopt, std::make_exception_ptr(CancellationError()));
}

bool SystemBrowserAuthentication::receiveCallback(const QString &callback)
{
    if (!m_pending)
        return false;
    finish(m_pending->id, callback, nullptr);
    return true;
}

void SystemBrowserAuthentication::finish(const QUuid &id, std::optional<QString> callback, std::exception_ptr error)
{
    if (!m_pending || m_pending->id != id)
        return; // an attempt that has already ended
    // Moved out before anything else is called: the session's cancel or the woken coroutine may
    // come back here or start a new attempt, and has to find m_pending empty. If attempt A timed
    // out and B is running, a late return with A's id stops at the check above.
    Pending ended = std::move(*m_pending);
    m_pending.reset();
    ended.timeout.cancel();
    if (ended.session)
        ended.session->cancel();
    Outcome &outcome = *ended.outcome;
    outcome.callback = std::move(callback);
    outcome.error = error;
    outcome.done = true;
    // The result is complete before the wake, since the coroutine may read it at once. A null wait
    // means the coroutine has already left.
    if (outcome.wait)
        outcome.wait->wake();
}

} // namespace quenmar
