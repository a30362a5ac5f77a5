/*
 * Holds the account state that the rest of the program reads, and decides when that state may
 * change. Starting an operation with begin() puts a new value in m_epoch. The operation hands that
 * value back to report() and finish(), so one that has been overtaken can neither show its error
 * nor clear the busy flag of its successor. m_accountEpoch is separate: configure() and
 * setSession() renew it, and a lent backup connection is checked against it. Every session change
 * goes through publishSession(), which drops the library and instructions of the previous user
 * before it signals.
 */
#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"

#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/URLSessionSyncTransport.h"

#include <QDesktopServices>
#include <QPointer>

namespace quenmar {

const QString AccountController::unavailableSentence = QStringLiteral(
    "Sign-in is unavailable in this build. Local dictation still works. Install the latest Quenmar release to use "
    "your account.");
const QString AccountController::accountChangedSentence =
    QStringLiteral("Your Quenmar account changed. Start the request again. Your notes are unchanged.");

namespace {

// The profile and environment are read when the factory is called, not when it is made. The
// credential provider is built from the origin's text, so the stored token is looked up per
// service origin.
AccountController::CredentialFactory defaultCredentials()
{
    return [](const SyncOrigin &origin) -> std::shared_ptr<CloudCredentialStore> {
        const NativeProfile::Environment environment = NativeProfile::processEnvironment();
        const NativeProfile profile(NativeProfile::applicationSupport(), environment,
                                    NativeProfile::serviceOrigin(environment, true));
        return std::make_shared<KeychainCredentialStore>(CredentialProvider::account(origin.absoluteString()),
                                                         profile);
    };
}

AccountController::ClientFactory defaultClient(std::function<Date()> now)
{
    return [now = std::move(now)](const SyncOrigin &origin) -> std::shared_ptr<AccountSyncClient> {
        return std::make_shared<SyncClient>(origin, std::make_shared<URLSessionSyncTransport>(),
                                            SyncClient::Client::desktop, std::nullopt, now);
    };
}

} // namespace

AccountController::AccountController(QString originText, QObject *parent)
    : AccountController(std::move(originText), Dependencies(), parent)
{}

AccountController::AccountController(QString originText, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_originText(std::move(originText))
    , m_credentialFactory(dependencies.credentialFactory ? std::move(dependencies.credentialFactory)
                                                         : defaultCredentials())
    , m_saveOrigin(dependencies.saveOrigin ? std::move(dependencies.saveOrigin) : [](const QString &) {})
    , m_browser(dependencies.browser ? std::move(dependencies.browser)
                                     : std::make_shared<SystemBrowserAuthentication>(
                                           [](const QUrl &page) { return QDesktopServices::openUrl(page); }))
    , m_now(dependencies.now ? std::move(dependencies.now) : std::function<Date()>(&Date::now))
    , m_clock(dependencies.clock ? dependencies.clock : &Clock::uptime())
{
    // Assigned in the body because the default factory copies m_now. Members are initialised in
    // declaration order and m_clientFactory is declared before m_now, so an initialiser here would
    // read m_now before it was constructed.
    m_clientFactory = dependencies.clientFactory ? std::move(dependencies.clientFactory) : defaultClient(m_now);
    // A web origin given by the caller is pinned: with m_webFollowsAPI false, configure() never
    // overwrites it when the service origin changes.
    if (dependencies.webOriginText) {
        m_webOriginText = *dependencies.webOriginText;
        m_webFollowsAPI = false;
    } else {
        // The release build's own origin keeps its bundled web pages; any other origin serves both.
        const QString release = NativeProfile::serviceOrigin(NativeProfile::processEnvironment(), true);
        m_webOriginText = m_originText != release ? m_originText : NativeProfile::bundledOrigin().value_or(QString());
        m_webFollowsAPI = m_webOriginText == m_originText;
    }
    // The factories and the web origin must be set by now, since configure() uses them. The text
    // came from the caller, so it is not handed to m_saveOrigin.
    configure(m_originText, false);
}

AccountController::~AccountController()
{
    // Waiters on a pending instructions load end with it rather than outliving the store.
    if (m_instructions)
        m_instructions->reset();
}

bool AccountController::receiveBrowserCallback(const QString &callback)
{
    return m_browser->receiveCallback(callback);
}

bool AccountController::signedIn() const
{
    // Unlike canSync(), this ignores m_busy: the user stays signed in while a request runs, but no
    // second one may start.
    return m_client && m_token && m_session && !m_revoked;
}

bool AccountController::canSync() const
{
    return m_session && m_token && !m_revoked && !m_busy;
}

std::optional<QUrl> AccountController::calendarConnectionURL() const
{
    try {
        const SyncOrigin origin(m_webOriginText);
        const QUrl url(origin.absoluteString() + QStringLiteral("/connections#calendar"));
        if (url.isValid())
            return url;
    } catch (const Error &) {
    }
    return std::nullopt;
}

InstructionsStore &AccountController::instructions()
{
    // Created on first use. The store asks for its connection through the callback, so it sees the
    // client and token of that moment and gets none after sign-out, revocation or the end of the
    // controller.
    if (!m_instructions) {
        QPointer<AccountController> self(this);
        m_instructions = std::make_unique<InstructionsStore>(
            [self]() -> std::optional<InstructionsStore::Connection> {
                if (!self || !self->m_client || !self->m_token || !self->m_session || self->m_revoked)
                    return std::nullopt;
                return InstructionsStore::Connection{self->m_client, *self->m_token};
            },
            *m_clock);
    }
    return *m_instructions;
}

void AccountController::configure(const QString &text, bool persist)
{
    // The origin cannot move under a session or a running operation. The call then returns without
    // an error or a signal.
    if (m_busy || m_session)
        return;
    if (Text::isBlank(text)) {
        m_error = unavailableSentence;
        Q_EMIT changed();
        return;
    }
    // The origin is parsed before any member changes, so a text that SyncOrigin rejects leaves the
    // previous client, credentials and library in place and only sets m_error.
    std::optional<SyncOrigin> origin;
    try {
        origin.emplace(text); // untrimmed: surrounding spaces are an invalid origin
    } catch (const Error &failure) {
        m_error = failure.localizedDescription();
        Q_EMIT changed();
        return;
    }
    m_originText = origin->absoluteString();
    m_client = m_clientFactory(*origin);
    m_credentials = m_credentialFactory(*origin);
    if (m_webFollowsAPI)
        m_webOriginText = m_originText;
    // New values for both epochs make results and lent connections from the previous origin
    // compare unequal, so they are dropped when they arrive.
    m_epoch = QUuid::createUuid();
    m_accountEpoch = QUuid::createUuid();
    m_reviewedPreferences.reset();
    m_reviewedNote.reset();
    m_noteRevisions.clear();
    clearCloudLibrary();
    m_error.reset();
    m_message.reset();
    m_noteID.reset();
    m_noteMessage.reset();
    if (persist)
        m_saveOrigin(m_originText);
    Q_EMIT changed();
}

void AccountController::requireCloudAccount(const QUuid &accountEpoch) const
{
    // The epoch is compared, not the user id, so signing out and back in as the same user also
    // ends a connection lent before.
    if (m_accountEpoch != accountEpoch || !m_session || !m_token || m_revoked)
        throw NativeIssue(accountChangedSentence);
}

AccountBackupConnection AccountController::backupConnection() const
{
    if (!signedIn())
        throw NativeIssue(QStringLiteral("Sign in to back up your saved work."));
    QPointer<const AccountController> self(this);
    const QUuid lentUnder = m_accountEpoch;
    return AccountBackupConnection{
        m_originText + u'/' + m_session->user.id.toString(QUuid::WithoutBraces).toUpper(),
        m_client,
        *m_token,
        [self, lentUnder] {
            if (!self)
                throw CancellationError();
            self->requireCloudAccount(lentUnder);
        },
    };
}

QUuid AccountController::begin(bool lock)
{
    // With `lock` false the operation is tracked by its epoch alone and does not block others
    // through canSync().
    m_epoch = QUuid::createUuid();
    m_busy = lock;
    m_error.reset();
    Q_EMIT changed();
    return m_epoch;
}

void AccountController::finish(const QUuid &owner)
{
    // An owner that is no longer current leaves the flag alone, because it now belongs to a newer
    // operation.
    if (m_epoch == owner && m_busy) {
        m_busy = false;
        Q_EMIT changed();
    }
}

void AccountController::report(std::exception_ptr error, const QUuid &owner)
{
    // A null error is accepted, so callers can report after success as well as after failure.
    if (m_epoch != owner || !error)
        return;
    try {
        std::rethrow_exception(error);
    } catch (const SyncHTTPFailure &failure) {
        // Status 409 means the account's copy conflicts with what was sent, so the reviewed
        // preferences are dropped and have to be reviewed again.
        if (failure.status() == 409)
            m_reviewedPreferences.reset();
        m_error = failure.localizedDescription();
    } catch (const Error &failure) {
        m_error = failure.localizedDescription();
    } catch (const std::exception &failure) {
        m_error = QString::fromUtf8(failure.what());
    }
    Q_EMIT changed();
}

void AccountController::clearCloudLibrary()
{
    m_cloudNotes.clear();
    m_cloudNextCursor.reset();
    m_cloudLibraryLoaded = false;
    m_reviewedCloudNote.reset();
    m_cloudLibraryMessage.reset();
    m_cloudRemovedNotes.clear();
    m_cloudRemovedCursor.reset();
    m_showingRemovedNotes = false;
}

void AccountController::publishSession(std::optional<SyncSession> session)
{
    // Only the user id is compared. A renewed session of the same user keeps the loaded library,
    // while a different user, a sign-in or a sign-out clears it.
    const std::optional<QUuid> before = m_session ? std::optional<QUuid>(m_session->user.id) : std::nullopt;
    if (session)
        session->token.reset(); // the token is kept apart and never published
    m_session = std::move(session);
    const std::optional<QUuid> after = m_session ? std::optional<QUuid>(m_session->user.id) : std::nullopt;
    if (before != after) {
        clearCloudLibrary();
        // The accessor creates the store if there is none yet, so the pointer taken for the load
        // below is not null.
        instructions().reset();
        if (m_session) {
            TaskHandle loading([store = QPointer<InstructionsStore>(m_instructions.get())](
                                   std::stop_token) -> QCoro::Task<> {
                if (store)
                    co_await store->load();
            });
            loading.release();
        }
    }
    Q_EMIT sessionChanged();
    Q_EMIT changed();
}

void AccountController::setSession(std::optional<SyncSession> session)
{
    // The epoch, token and revoked flag are set before publishing, because the instructions load
    // and the signal handlers read them. The token must also be copied first: publishSession()
    // erases it from the session.
    m_accountEpoch = QUuid::createUuid();
    m_token = session ? session->token : std::nullopt;
    m_revoked = false;
    publishSession(std::move(session));
}

void AccountController::setBusy(bool busy)
{
    m_busy = busy;
    Q_EMIT changed();
}

} // namespace quenmar
