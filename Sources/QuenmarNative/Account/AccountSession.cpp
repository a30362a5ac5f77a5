// Sign-in through the browser, the quiet restore at launch and sign-out.

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/BrowserSignInRequest.h"

#include <QPointer>
#include <QTimer>

namespace quenmar {

namespace {

// Prefers the localized sentence of the program's own Error type; other exceptions give their
// what() text, read as UTF-8.
QString describe(const std::exception &failure)
{
    if (const auto *error = dynamic_cast<const Error *>(&failure))
        return error->localizedDescription();
    return QString::fromUtf8(failure.what());
}

bool isCancellation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError &) {
        return true;
    } catch (...) {
        return false;
    }
}

// Ends in a space because signOut appends the reason directly. It serves both stages, the
// service's logout and the removal from the keyring.
const QString signOutUnfinished = QStringLiteral("Sign-out is unfinished. Retry Sign out. ");

} // namespace

// Starts one attempt as a task held in m_browserTask, so that cancelBrowserSignIn can reach it,
// and returns when that task has ended. The call does nothing while another account task runs or a
// session exists.
QCoro::Task<> AccountController::signInWithBrowser()
{
    if (m_busy || m_session)
        co_return;
    if (!m_client || !m_credentials) {
        m_error = unavailableSentence;
        Q_EMIT changed();
        co_return;
    }
    // The id identifies this attempt: after each suspension, state is published only if m_epoch
    // still equals it.
    const QUuid owner = begin(true);
    m_browserTask.release(); // an earlier attempt runs to its own end
    m_browserTask = TaskHandle([this, client = m_client, credentials = m_credentials, owner](
                                   std::stop_token stop) -> QCoro::Task<> {
        co_await completeBrowserSignIn(client, credentials, owner, stop);
    });
    QPointer<AccountController> self(this);
    co_await m_browserTask.finished();
    // Let go of the ended task from the event loop: this resumption still runs inside its end.
    if (self)
        QTimer::singleShot(0, this, [this, owner] {
            // A new attempt may begin before this timer fires. Its epoch then differs from owner
            // and its task handle is left alone.
            if (m_epoch == owner && m_browserTask.isFinished())
                m_browserTask = TaskHandle();
        });
}

// The steps of one attempt: open the page, wait for the callback, exchange its code for a session,
// publish it, then store the token. Failures are collected and handled in one place at the end, so
// each path that still has a controller reaches finish.
QCoro::Task<> AccountController::completeBrowserSignIn(std::shared_ptr<AccountSyncClient> client,
                                                       std::shared_ptr<CloudCredentialStore> credentials, QUuid owner,
                                                       std::stop_token stop)
{
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        // One request object serves the whole attempt: the page address, the reading of the
        // callback and the verifier sent with the code must belong together.
        const BrowserSignInRequest request;
        if (m_webOriginText.isEmpty())
            throw NativeIssue(unavailableSentence);
        const QUrl page = request.url(SyncOrigin(m_webOriginText));
        m_waitingForBrowser = true;
        m_message = QStringLiteral("Finish signing in in your browser.");
        Q_EMIT changed();

        // Held back instead of thrown at once, so that the waiting flag is cleared and announced
        // before the failure travels on.
        std::exception_ptr browserFailure;
        QString callback;
        try {
            callback = co_await m_browser->authenticate(page, stop);
        } catch (...) {
            browserFailure = std::current_exception();
        }
        if (!self)
            co_return;
        m_waitingForBrowser = false;
        Q_EMIT changed();
        if (browserFailure)
            std::rethrow_exception(browserFailure);
        Q_EMIT browserReturned();
        // Slots connected to browserReturned run inside the emit and may destroy the controller,
        // hence another test before members are used.
        if (!self)
            co_return;
        // The last point where a cancellation takes effect. The exchange is given an empty stop
        // token and runs to its answer.
        if (stop.stop_requested())
            throw CancellationError();
        if (m_epoch == owner) {
            const QString code = request.code(callback); // access_denied is a cancellation
            m_message = QStringLiteral("Finishing sign-in…");
            Q_EMIT changed();
            SyncSession session = co_await client->exchange(code, request.verifier(), {});
            if (self && m_epoch == owner) {
                // Validated before any member changes, so a session that fails leaves the previous
                // state in place and goes to the common failure path.
                session.validate(true, m_now());
                // A new account epoch makes everything lent under the earlier one fail its check.
                m_accountEpoch = QUuid::createUuid();
                m_token = session.token;
                m_revoked = false;
                publishSession(std::move(session));
                // Has its own handler because the sign-in has already succeeded: a keyring that
                // refuses leaves the session usable in memory, with an error shown beside it.
                try {
                    credentials->save(*m_token);
                    m_message = QStringLiteral("Signed in. Retained history and preferences back up automatically; "
                                               "private recordings stay on this computer.");
                } catch (const std::exception &saving) {
                    m_error = QStringLiteral("Signed in for this launch, but the keyring could not save the session. "
                                             "Sign out to revoke it, or keep this app open. ")
                        + describe(saving);
                }
                Q_EMIT changed();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // A cancellation is shown as a plain message and clears any error, but only while this
        // attempt is the current one.
        if (isCancellation(failure)) {
            if (m_epoch == owner) {
                m_message = QStringLiteral("Sign-in cancelled. You can keep using local dictation.");
                m_error.reset();
            }
        } else {
            m_message.reset();
            report(failure, owner);
        }
    }
    m_waitingForBrowser = false;
    Q_EMIT changed();
    finish(owner);
}

// Applies only during the wait for the browser; once the callback is back, the flag is down and
// this returns at once. Otherwise it ends the browser wait, cancels the task and returns after the
// task has wound up.
QCoro::Task<> AccountController::cancelBrowserSignIn()
{
    if (!m_waitingForBrowser || m_browserTask.isFinished())
        co_return;
    m_browser->cancel();
    m_browserTask.cancel();
    co_await m_browserTask.finished();
}

// Turns a saved token back into a session. With quiet set, missing services or no saved token end
// without an error, as suits a launch where the user asked for nothing.
QCoro::Task<> AccountController::restore(bool quiet)
{
    if (m_busy || m_session)
        co_return;
    if (!m_client || !m_credentials) {
        if (!quiet) {
            m_error = unavailableSentence;
            Q_EMIT changed();
        }
        co_return;
    }
    const QUuid owner = begin(!quiet);
    const std::shared_ptr<AccountSyncClient> client = m_client;
    const std::shared_ptr<CloudCredentialStore> credentials = m_credentials;
    QPointer<AccountController> self(this);
    std::exception_ptr failure;
    try {
        const std::optional<QString> saved = credentials->read();
        if (!saved) {
            if (!quiet)
                throw NativeIssue(QStringLiteral("Sign in with your browser to use your account."));
        } else {
            SyncSession session = co_await client->session(*saved, {});
            // The answer is dropped if another operation has taken over, leaving the account state
            // to that one.
            if (self && m_epoch == owner) {
                session.validate(false, m_now());
                m_accountEpoch = QUuid::createUuid();
                m_token = saved; // the saved token, whatever the answer carries
                m_revoked = false;
                publishSession(std::move(session));
                m_message = QStringLiteral("Signed in. Automatic backup resumes for this computer’s backup account.");
                Q_EMIT changed();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        report(failure, owner);
    finish(owner);
}

// Works in two stages, revoking at the service and then deleting from the keyring. Failure of
// either keeps m_token, which the guard below requires, so Sign out can be pressed again.
QCoro::Task<> AccountController::signOut()
{
    if (m_busy || !m_token || !m_client || !m_credentials)
        co_return;
    const QUuid owner = begin(true);
    // Every connection lent so far stops validating, whatever the outcome.
    m_accountEpoch = QUuid::createUuid();
    QPointer<AccountController> self(this);
    // Set when an earlier sign-out got past the service but not the keyring; the retry then skips
    // the logout and goes straight to the removal.
    if (!m_revoked) {
        std::exception_ptr failure;
        try {
            co_await m_client->logout(*m_token, {});
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &logout) {
                m_error = signOutUnfinished + describe(logout);
            }
            Q_EMIT changed();
            finish(owner);
            co_return;
        }
        if (m_epoch != owner) {
            finish(owner);
            co_return;
        }
        // Recorded before the keyring is touched, so that a failure there does not lead to a
        // second logout with a token already revoked.
        m_revoked = true;
    }
    try {
        // Comes first because it can throw: the token and session are cleared only after the
        // stored secret has been dealt with.
        m_credentials->removeRevoked();
        m_token.reset();
        publishSession(std::nullopt);
        m_reviewedPreferences.reset();
        m_reviewedNote.reset();
        m_noteRevisions.clear();
        m_noteMessage.reset();
        m_noteID.reset();
        m_message = QStringLiteral("Signed out. Local dictation and saved notes remain available.");
    } catch (const std::exception &removing) {
        m_error = signOutUnfinished + describe(removing);
    }
    Q_EMIT changed();
    finish(owner);
}

} // namespace quenmar
