#pragma once

#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace quenmar {

// What the account controller needs of a browser sign-in.
class BrowserAuthenticating
{
public:
    virtual ~BrowserAuthenticating() = default;
    // Opens the sign-in page and returns the callback address the browser handed back.
    virtual QCoro::Task<QString> authenticate(QUrl page, std::stop_token stop) = 0;
    virtual void cancel() = 0;
    // A callback address that reached the program; true when it ended the pending sign-in.
    virtual bool receiveCallback(const QString & /*callback*/) { return false; }
};

// One page shown in the browser.
class BrowserSession
{
public:
    virtual ~BrowserSession() = default;
    virtual bool start() = 0;
    virtual void cancel() = 0;
};

// How a session ends: a callback address, or an error (none of either: no result).
using BrowserCompletion = std::function<void(std::optional<QString> callback, std::exception_ptr error)>;

// Where the desktop sign-in makes its way back: the program the callback scheme starts, the
// user's applications folder for its desktop entry, and the runtime folder for the socket.
struct DesktopSignIn
{
    QString program;
    QString applicationsFolder;
    QString runtimeFolder;

    static DesktopSignIn standard(); // this executable, $XDG_DATA_HOME/applications, $XDG_RUNTIME_DIR
};

// The sign-in page in the user's own browser. The browser returns through the callback scheme,
// which starts the program again with the address; that start forwards it to this instance
// (`receiveCallback`). One sign-in at a time, given up after 300 s of continuous time.
class SystemBrowserAuthentication final : public QObject, public BrowserAuthenticating
{
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<BrowserSession>(const QUrl &page, BrowserCompletion completion)>;
    using TimeoutWait = std::function<QCoro::Task<>(std::stop_token)>;

    static constexpr int timeoutSeconds = 300;

    // The default session opens the page through `openUrl`; the default wait sleeps on the
    // continuous clock.
    explicit SystemBrowserAuthentication(std::function<bool(const QUrl &)> openUrl, Factory factory = {},
                                         TimeoutWait waitForTimeout = {}, QObject *parent = nullptr);
    ~SystemBrowserAuthentication() override;

    // Sessions in the user's browser that return through the callback scheme and the user's socket.
    static Factory desktopFactory(std::function<bool(const QUrl &)> openUrl, DesktopSignIn places);

    QCoro::Task<QString> authenticate(QUrl page, std::stop_token stop = {}) override;
    void cancel() override;
    // A callback address that reached this instance. True when it ended the pending sign-in.
    bool receiveCallback(const QString &callback) override;
    bool isPending() const { return m_pending.has_value(); }

private:
    struct Outcome
    {
        std::optional<QString> callback;
        std::exception_ptr error;
        CancellableWait *wait = nullptr;
        bool done = false;
    };
    struct Pending
    {
        QUuid id;
        std::shared_ptr<Outcome> outcome;
        std::shared_ptr<BrowserSession> session;
        TaskHandle timeout;
    };

    void finish(const QUuid &id, std::optional<QString> callback, std::exception_ptr error);

    std::function<bool(const QUrl &)> m_openUrl;
    Factory m_factory;
    TimeoutWait m_waitForTimeout;
    std::optional<Pending> m_pending;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

} // namespace quenmar
