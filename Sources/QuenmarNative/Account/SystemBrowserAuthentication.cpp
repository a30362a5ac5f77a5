#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QTimer>

namespace quenmar {

namespace {

// The user's browser: the page opens in it; it cannot be closed from here, so cancelling leaves
// the tab to the user, and the late callback finds no sign-in.
class DesktopBrowserSession final : public BrowserSession
{
public:
    DesktopBrowserSession(std::function<bool(const QUrl &)> openUrl, QUrl page)
        : m_openUrl(std::move(openUrl))
        , m_page(std::move(page))
    {}
    bool start() override { return m_openUrl && m_openUrl(m_page); }
    void cancel() override {}

private:
    std::function<bool(const QUrl &)> m_openUrl;
    QUrl m_page;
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
        m_factory = [this](const QUrl &page, BrowserCompletion) -> std::shared_ptr<BrowserSession> {
            return std::make_shared<DesktopBrowserSession>(m_openUrl, page);
        };
    if (!m_waitForTimeout)
        m_waitForTimeout = [](std::stop_token stop) {
            return Clock::continuous().sleep(std::chrono::seconds(timeoutSeconds), stop);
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
    const std::shared_ptr<BrowserSession> session = m_pending->session;
    if (session && session->start()) {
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

    if (!outcome->done) {
        try {
            co_await wait;
        } catch (const CancellationError &) {
            if (!alive.expired())
                finish(id, std::nullopt, std::make_exception_ptr(CancellationError()));
            throw;
        }
    }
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
    Pending ended = std::move(*m_pending);
    m_pending.reset();
    ended.timeout.cancel();
    if (ended.session)
        ended.session->cancel();
    Outcome &outcome = *ended.outcome;
    outcome.callback = std::move(callback);
    outcome.error = error;
    outcome.done = true;
    if (outcome.wait)
        outcome.wait->wake();
}

} // namespace quenmar
