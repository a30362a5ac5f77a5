// The account controller on a fake client, keyring store and browser: the identity rules, the lent
// account, sign-in, restore and sign-out.

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/SystemBrowserAuthentication.h"
#include "QuenmarNative/Finishing/MeetingPolish.h"
#include "QuenmarNative/Finishing/TranscriptFinishing.h"
#include "MeetingFakes.h"
#include "NativeFakes.h"
#include "ScriptedKeychain.h"

#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "QuenmarSync/SyncNoteContent.h"
#include "QuenmarSync/SyncPreferences.h"
#include "QuenmarSync/BrowserSignInRequest.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace quenmar {
namespace {

// The sentence a call fails with, or "" when it succeeds.
template<class F>
QString issueOf(F &&call)
{
    // Exceptions that are not an Error pass through and fail the calling test. An Error with an
    // empty text would look like success, so the callers compare with the exact sentence they
    // expect.
    try {
        call();
    } catch (const Error &failure) {
        return failure.localizedDescription();
    }
    return {};
}

// A door a fake call waits behind until the test opens it.
using Gate = InstructionsLoadRun;

// The gate is taken by value so the coroutine keeps it alive while it waits, even when a test puts
// a new gate in the fake meanwhile.
QCoro::Task<> passThrough(std::shared_ptr<Gate> gate)
{
    // A missing or already ended gate lets the call straight through. The ended check is needed
    // because awaiting a signal that has already been emitted would wait for another one.
    if (gate && !gate->ended)
        co_await qCoro(gate.get(), &Gate::finished);
}

// Delivers events until `done` holds, for at most two seconds.
template<class F>
bool eventually(F &&done)
{
    // The limit is real time, unlike the model's uptime clock that the meeting test moves by hand.
    QDeadlineTimer deadline(2000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // Asks once more after the loop, so a condition met by the last batch of events still counts.
    // `done` may therefore run again after it has held, and must give the same answer.
    return done();
}

// The token that exchange() issues. It differs from the one session() answers with, so a test can
// tell which of the two the controller kept.
const QString goodToken = QString(40, u't');
const QString code = QString(43, u'c');

// A session as the exchange returns it, with the token inside and an expiry far ahead. The default
// user id is fixed, so two sign-ins in one test are the same user unless the test changes it.
SyncSession issued(QUuid user = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11"))
{
    SyncSession session;
    session.user.id = user;
    session.user.email = QStringLiteral("ada.lovelace@example.com");
    session.user.displayName = QStringLiteral("Ada Lovelace");
    session.expiresAt = QStringLiteral("2999-01-01T00:00:00Z");
    session.token = goodToken;
    return session;
}

// A scripted service. The tests set fields and the overrides read them when called, so a script
// can change between two requests. Tokens and stop requests are ignored here; what the controller
// does with them is seen through its own results.
struct FakeClient : testing::EmptyAccountClient
{
    // The gate is shared by the calls that wait on it, so a test that holds a page or an AI answer
    // would hold an exchange too. logout() does not wait, which lets a sign-out finish while
    // another request is still out.
    std::shared_ptr<Gate> gate; // holds the next exchange, session or AI call while set
    std::exception_ptr exchangeFailure, sessionFailure, logoutFailure, aiFailure;
    SyncSession exchanged = issued();
    int logouts = 0;
    QList<QByteArray> aiBodies;
    QList<QMap<QString, QString>> savedReadable;

    SyncPreferenceDocument accountPreferences;
    std::exception_ptr saveFailure;
    // The revision given with a save attempt, failed attempts included.
    QList<qint64> savedAgainst;

    QCoro::Task<SyncPreferenceDocument> preferences(QString, std::stop_token) override { co_return accountPreferences; }
    QCoro::Task<SyncPreferenceDocument> savePreferences(SyncPreferences value, qint64 expectedRevision, QString,
                                                        std::stop_token) override
    {
        // Recorded before the scripted failure, so a refused save still shows in the list. The
        // revision is not compared with the stored one; a conflict has to be scripted through
        // `saveFailure`.
        savedAgainst.append(expectedRevision);
        if (saveFailure)
            std::rethrow_exception(saveFailure);
        // A successful save moves the revision on by one: saving against 3 stores and returns
        // revision 4.
        accountPreferences = {expectedRevision + 1, value};
        co_return accountPreferences;
    }

    QList<SyncNotePage> pages; // answered in turn
    // Shared by notes() and removedNotes(), so an unchanged size proves that neither kind of page
    // was asked for.
    QList<std::optional<QUuid>> cursors;
    SyncRemovedPage removed;
    // The outer optional says whether the answer is scripted, the inner one whether the note
    // exists. An outer value holding an empty inner one means the service no longer has the note.
    std::optional<std::optional<SyncNoteDocument>> reviewed; // the answer to note(), when set

    QCoro::Task<SyncNotePage> notes(std::optional<QUuid> after, QString, std::stop_token) override
    {
        // Recorded before the wait, so a test can see the request while its answer is still held
        // back.
        cursors.append(after);
        co_await passThrough(gate);
        co_return pages.isEmpty() ? SyncNotePage() : pages.takeFirst();
    }
    QCoro::Task<SyncRemovedPage> removedNotes(std::optional<QUuid> after, QString, std::stop_token) override
    {
        cursors.append(after);
        co_return removed;
    }
    QCoro::Task<std::optional<SyncNoteDocument>> note(QUuid id, QString, std::stop_token) override
    {
        if (reviewed)
            co_return *reviewed;
        SyncNoteDocument document;
        document.id = id;
        // saveNoteReadable() expects this same number back, which ties a write to the revision the
        // map was read at.
        document.revision = 7;
        document.readable = QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("Ours at 10:30.")},
                                                   {QStringLiteral("b"), QStringLiteral("Gone.")}};
        co_return document;
    }
    QCoro::Task<> saveNoteReadable(QUuid, qint64 expectedRevision, QMap<QString, QString> readable, QString,
                                   std::stop_token) override
    {
        // The write must carry the revision that note() gave out; any other number fails the test
        // from inside the fake.
        EXPECT_EQ(expectedRevision, 7);
        savedReadable.append(readable);
        co_return;
    }

    QCoro::Task<SyncSession> exchange(QString, QString, std::stop_token) override
    {
        co_await passThrough(gate);
        // Read after the wait, so a failure set while the exchange is held still applies to it.
        if (exchangeFailure)
            std::rethrow_exception(exchangeFailure);
        co_return exchanged;
    }
    QCoro::Task<SyncSession> session(QString, std::stop_token) override
    {
        co_await passThrough(gate);
        // Also read after the wait: a test can start a restore, decide that it fails, and then
        // open the gate.
        if (sessionFailure)
            std::rethrow_exception(sessionFailure);
        SyncSession answer = issued();
        answer.token = QString(40, u'x'); // never the one kept
        co_return answer;
    }
    QCoro::Task<> logout(QString, std::stop_token) override
    {
        // Counted before the failure is thrown, so a refused logout counts as an attempt as well.
        ++logouts;
        if (logoutFailure)
            std::rethrow_exception(logoutFailure);
        co_return;
    }
    // The usage document's meeting meter, answered a moment later; none: the request fails.
    std::optional<SyncMeetingAllowance> allowance;
    int allowanceReads = 0;
    QCoro::Task<SyncMeetingAllowance> meetingAllowance(QString, std::stop_token) override
    {
        ++allowanceReads;
        // The short sleep makes the answer arrive through the event loop instead of inside the
        // call, so the caller must cope with a countdown that is not there yet.
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (!allowance)
            throw SyncHTTPFailure(500);
        SyncMeetingAllowance answer = *allowance;
        co_return answer;
    }
    QCoro::Task<QByteArray> cloudAI(CloudAIOperation, QByteArray body, QString, std::stop_token) override
    {
        // Recorded before the wait, which is how a test knows that a request is in flight before
        // it signs out under it.
        aiBodies.append(body);
        co_await passThrough(gate);
        if (aiFailure)
            std::rethrow_exception(aiFailure);
        co_return QByteArrayLiteral("{\"text\":\"done\"}");
    }
};

// A keyring held in memory. The three flags make one operation fail at a time and leave the stored
// secret as it was, so a test can clear the flag and retry against the same state.
struct MemoryCredentials : CloudCredentialStore
{
    std::optional<QString> secret;
    bool failSave = false, failRemove = false, failRead = false;

    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override
    {
        // An unreadable keyring throws, while an empty one returns nothing. The controller has to
        // tell these apart, because only the second means that no token was saved.
        if (failRead)
            throw NativeIssue(KeychainCredentialStore::unavailableSentence);
        return secret;
    }
    void save(const QString &value) override
    {
        if (failSave)
            throw NativeIssue(QStringLiteral("The keyring is locked."));
        secret = value;
    }
    void remove() override
    {
        if (failRemove)
            throw NativeIssue(QStringLiteral("The keyring is locked."));
        secret.reset();
    }
};

// Answers the page with its own state, or what the test scripts.
struct FakeBrowser : BrowserAuthenticating
{
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Upper-case STATE is replaced by the page's real state value; the lower-case parameter name
    // is left alone because the replacement is case-sensitive. A query without STATE is passed on
    // as written, which is how a forged state is scripted.
    std::optional<QString> answer; // the callback's query ("STATE" stands for the page's); the right one when unset
    std::exception_ptr failure;
    bool cancelled = false;
    int opened = 0;

    QCoro::Task<QString> authenticate(QUrl page, std::stop_token stop) override
    {
        ++opened;
        // Holds the gate this call started with, since signIn() swaps in a new one once the
        // sign-in is over.
        const std::shared_ptr<Gate> waiting = gate;
        co_await passThrough(waiting);
        // Checked after the wait and before the scripted failure, so a cancelled page reads as
        // cancelled whatever else was set. `cancelled` is not reset, so a later sign-in through
        // the same fake would be cancelled too.
        if (cancelled || stop.stop_requested())
            throw CancellationError();
        if (failure)
            std::rethrow_exception(failure);
        // The state comes out of the page address the controller built, so the default answer
        // matches the request it belongs to.
        const QString state = QUrlQuery(page).queryItemValue(QStringLiteral("state"));
        co_return BrowserSignInRequest::callbackScheme + u":/auth/callback?"
            + (answer ? QString(*answer).replace(QStringLiteral("STATE"), state) : u"code=" + code + u"&state=" + state);
    }
    void cancel() override
    {
        // Set before the gate ends, because ending it may resume the waiting authenticate() at
        // once, and that reads the flag first.
        cancelled = true;
        gate->end();
    }
};

// Holds the fakes and a controller built on them. The fakes are declared before the controller
// because its initialiser calls make(), which copies `browser`; on teardown the controller then
// goes first.
struct Account : ::testing::Test
{
    std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
    std::shared_ptr<MemoryCredentials> keyring = std::make_shared<MemoryCredentials>();
    std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
    std::unique_ptr<AccountController> account = make(QStringLiteral("https://accounts.example.com"));

    std::unique_ptr<AccountController> make(const QString &origin)
    {
        AccountController::Dependencies d;
        // The factories return whatever `client` and `keyring` are when they are called, but the
        // browser is copied when the controller is made. A test that replaces the fakes therefore
        // has to make a new controller as well.
        d.clientFactory = [this](const SyncOrigin &) { return client; };
        d.credentialFactory = [this](const SyncOrigin &) { return keyring; };
        d.browser = browser;
        d.webOriginText = QStringLiteral("https://quenmar.example.com");
        return std::make_unique<AccountController>(origin, std::move(d));
    }

    void signIn()
    {
        // Opened beforehand so that the page answers without waiting.
        browser->gate->end();
        runUntilDone(account->signInWithBrowser());
        // A failed assertion leaves this helper but not the test that called it, so the first
        // lines after signIn() may then fail as well.
        ASSERT_TRUE(account->session());
        // A shut gate again, so that the next sign-in stays at its page until the test opens the
        // gate or cancels.
        browser->gate = std::make_shared<Gate>();
    }
    QString error() const { return account->error().value_or(QString()); }
    QString message() const { return account->message().value_or(QString()); }
};

TEST_F(Account, ConfigurationRefusesWhileBusyOrSignedInAndChecksTheUntrimmedOrigin)
{
    EXPECT_EQ(account->originText(), u"https://accounts.example.com");
    // Text of spaces alone counts as no address at all and gets the sentence for an unavailable
    // service.
    account->configure(QStringLiteral("   "), false);
    EXPECT_EQ(error(), AccountController::unavailableSentence);
    // The address would be fine without the spaces around it, but it is checked as typed. It is
    // refused with a different sentence from the blank one, and the old origin stays.
    account->configure(QStringLiteral(" https://other.example.com "), false);
    EXPECT_NE(error(), AccountController::unavailableSentence);
    EXPECT_FALSE(error().isEmpty());
    EXPECT_EQ(account->originText(), u"https://accounts.example.com");

    signIn();
    const AccountBackupConnection lent = account->backupConnection();
    account->configure(QStringLiteral("https://other.example.com"), true);
    EXPECT_EQ(account->originText(), u"https://accounts.example.com") << "signed in: the origin stays";
    // A refused change must not end what was lent either: the connection is still for the account
    // that is signed in.
    EXPECT_NO_THROW(lent.validate());
}

TEST_F(Account, ConfigurationEndsLentConnectionsAndPersistsOnlyWhenAsked)
{
    // Declared before the controller, because the save callback refers to it.
    QStringList saved;
    AccountController::Dependencies d;
    d.clientFactory = [this](const SyncOrigin &) { return client; };
    d.credentialFactory = [this](const SyncOrigin &) { return keyring; };
    d.saveOrigin = [&](const QString &origin) { saved.append(origin); };
    d.browser = browser;
    AccountController controller(QStringLiteral("https://accounts.example.com"), std::move(d));
    // The origin given to the constructor is not written back; saving happens on configure() when
    // its second argument asks for it.
    EXPECT_TRUE(saved.isEmpty());
    // Unlike make(), these dependencies give no web origin, so the controller falls back on the
    // service's own address.
    EXPECT_EQ(controller.webOriginText(), u"https://accounts.example.com");
    controller.configure(QStringLiteral("http://127.0.0.1:8513"), true);
    EXPECT_EQ(saved, QStringList{QStringLiteral("http://127.0.0.1:8513")});
    EXPECT_EQ(controller.webOriginText(), u"http://127.0.0.1:8513") << "the web pages follow the service";
    // The calendar page is built on the new web origin, so it moves with the service instead of
    // keeping the address from construction.
    EXPECT_EQ(controller.calendarConnectionURL(), QUrl(QStringLiteral("http://127.0.0.1:8513/connections#calendar")));
}

TEST_F(Account, ConnectionNamesTheOwnerInUpperCaseAndEndsWithTheBinding)
{
    // Refused when the connection is asked for, before anything is lent.
    EXPECT_EQ(issueOf([&] { account->backupConnection(); }), u"Sign in to back up your saved work.");
    client->exchanged.user.id = QUuid::fromString(u"6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11");
    signIn();
    const AccountBackupConnection lent = account->backupConnection();
    // The owner is the origin, a slash and the user id. QUuid writes its text in lower case, so
    // the capitals are made on purpose, and an owner saved in one form would not match the other.
    EXPECT_EQ(lent.owner, u"https://accounts.example.com/6F1C2B9E-53D4-4E8A-9C1D-2A7BE0F45C11");
    EXPECT_EQ(lent.token, goodToken);
    EXPECT_NO_THROW(lent.validate());

    // Even a sign-out that fails ends what was lent before it; what is lent afterwards validates.
    client->logoutFailure = std::make_exception_ptr(SyncHTTPFailure(500));
    runUntilDone(account->signOut());
    ASSERT_TRUE(account->session());
    // The lent connection belongs to the state before the sign-out attempt. The session survived
    // the 500, yet the old connection stays invalid and the caller has to ask for a new one.
    EXPECT_EQ(issueOf([&] { lent.validate(); }), AccountController::accountChangedSentence);
    EXPECT_NO_THROW(account->backupConnection().validate());

    const AccountBackupConnection orphan = account->backupConnection();
    account.reset();
    // With the controller gone there is no account left to compare with, so validation is
    // cancelled instead of reporting a changed account. It must not reach into the destroyed
    // controller.
    EXPECT_THROW(orphan.validate(), CancellationError);
}

TEST_F(Account, ReportIgnoresStaleOwnersAndSignOutMidRestoreDropsTheSession)
{
    keyring->secret = goodToken;
    client->gate = std::make_shared<Gate>();
    // The task is kept and not run to its end: the token is read, the session request goes out,
    // and the restore then waits at the client's gate.
    QCoro::Task<> quiet = account->restore(true);
    EXPECT_FALSE(account->busy()) << "a quiet restore does not lock";
    // A sign-in started meanwhile supersedes the restore: its late session is dropped.
    browser->cancelled = true;
    // The sign-in has to end at the browser. Had it gone on to the exchange, it would have waited
    // behind the same client gate as the restore.
    browser->gate->end();
    runUntilDone(account->signInWithBrowser());
    // Set while the restore is still waiting, so the request already in flight fails with 409. A
    // current restore would show an error for that; this one has been superseded and must stay
    // silent.
    client->sessionFailure = std::make_exception_ptr(SyncHTTPFailure(409));
    client->gate->end();
    runUntilDone(quiet);
    EXPECT_FALSE(account->session());
    // The message still belongs to the newer sign-in, so the late restore has neither cleared nor
    // replaced it.
    EXPECT_EQ(message(), u"Sign-in cancelled. You can keep using local dictation.");
    EXPECT_TRUE(error().isEmpty()) << "the stale restore reports nothing";
}

TEST_F(Account, SignInSavesTheTokenAndPublishesTheSessionWithoutIt)
{
    // The waiting state has come and gone when signIn() returns, so it is sampled at each change
    // signal instead of being read afterwards.
    QList<bool> waiting;
    QObject::connect(account.get(), &AccountController::changed,
                     [&] { waiting.append(account->waitingForBrowser()); });
    signIn();
    EXPECT_TRUE(waiting.contains(true));
    EXPECT_FALSE(account->waitingForBrowser());
    EXPECT_FALSE(account->busy());
    // The published session carries no token, so code that reads session() cannot pass it on. The
    // token is in the keyring and in what backupConnection() lends.
    EXPECT_FALSE(account->session()->token);
    EXPECT_EQ(keyring->secret, goodToken);
    EXPECT_TRUE(account->canSync());
    EXPECT_EQ(message(), u"Signed in. Retained history and preferences back up automatically; private recordings stay "
                         u"on this computer.");

    // Signed in: another sign-in does nothing.
    runUntilDone(account->signInWithBrowser());
    // signIn() left a shut gate behind, so a second page would also have kept this call waiting.
    EXPECT_EQ(browser->opened, 1);
}

TEST_F(Account, SignInEndings)
{
    // One way for a sign-in to end: the script changes the fakes, and the other fields say what
    // the controller must then show.
    struct Case
    {
        const char *name;
        std::function<void(Account &)> script;
        QString message;
        QString error;
        bool signedIn;
    };
    const QString cancelled = QStringLiteral("Sign-in cancelled. You can keep using local dictation.");
    // Giving up, whether by closing the page or by refusing access there, is a message and not an
    // error. The other endings fill the error, and all but the last leave nobody signed in.
    const std::vector<Case> cases{
        {"page closed", [](Account &t) { t.browser->cancelled = true; }, cancelled, {}, false},
        {"access denied", [](Account &t) { t.browser->answer = QStringLiteral("error=access_denied&state=STATE"); },
         cancelled, {}, false},
        {"timed out",
         [](Account &t) {
             t.browser->failure =
                 std::make_exception_ptr(NativeIssue(QStringLiteral("Sign-in timed out. Start again when you are ready.")));
         },
         {}, QStringLiteral("Sign-in timed out. Start again when you are ready."), false},
        {"wrong state", [](Account &t) { t.browser->answer = u"code=" + code + u"&state=forged"; }, {},
         QStringLiteral("This sign-in link does not match your request. Start sign-in again in Quenmar."), false},
        {"exchange refused",
         [](Account &t) { t.client->exchangeFailure = std::make_exception_ptr(SyncHTTPFailure(401)); }, {},
         SyncHTTPFailure(401).localizedDescription(), false},
        {"expired session", [](Account &t) { t.client->exchanged.expiresAt = QStringLiteral("2001-01-01T00:00:00Z"); },
         {}, QStringLiteral("The account session is invalid or expired. Sign in again."), false},
        {"keyring refuses the save", [](Account &t) { t.keyring->failSave = true; },
         QStringLiteral("Finishing sign-in…"),
         QStringLiteral("Signed in for this launch, but the keyring could not save the session. Sign out to revoke "
                        "it, or keep this app open. The keyring is locked."),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // New fakes for each case, because a flag such as `cancelled` would otherwise carry over
        // into the next one.
        client = std::make_shared<FakeClient>();
        keyring = std::make_shared<MemoryCredentials>();
        browser = std::make_shared<FakeBrowser>();
        account = make(QStringLiteral("https://accounts.example.com"));
        // Runs after the controller is made. That works because the scripts change fields of the
        // fakes, which are read during the sign-in, and do not replace the fakes themselves.
        c.script(*this);
        browser->gate->end();
        runUntilDone(account->signInWithBrowser());
        EXPECT_EQ(message(), c.message);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(account->session().has_value(), c.signedIn);
        // Holds in the signed-in case too, since that is the one where the save was refused. An
        // expired session in particular must not leave its token in the keyring.
        EXPECT_EQ(keyring->secret.has_value(), false);
        EXPECT_FALSE(account->busy());
        EXPECT_FALSE(account->waitingForBrowser());
    }
}

TEST_F(Account, CancellingWhileThePageIsOpenEndsTheSignInOnce)
{
    // The browser's gate is shut, so the sign-in runs as far as the open page and stays there,
    // with the account busy.
    QCoro::Task<> signingIn = account->signInWithBrowser();
    EXPECT_TRUE(account->busy());
    EXPECT_TRUE(account->waitingForBrowser());
    EXPECT_EQ(message(), u"Finish signing in in your browser.");
    runUntilDone(account->signInWithBrowser()); // busy: nothing
    EXPECT_EQ(browser->opened, 1);
    // Cancelling ends the page's wait; the sign-in task itself is run to its end afterwards and
    // writes the message once.
    runUntilDone(account->cancelBrowserSignIn());
    runUntilDone(signingIn);
    EXPECT_EQ(message(), u"Sign-in cancelled. You can keep using local dictation.");
    EXPECT_FALSE(account->busy());
    EXPECT_FALSE(account->session());
}

TEST_F(Account, RestoreEndings)
{
    // No saved token: a quiet restore shows nothing, a plain one asks for sign-in.
    runUntilDone(account->restore(true));
    EXPECT_TRUE(error().isEmpty());
    runUntilDone(account->restore(false));
    EXPECT_EQ(error(), u"Sign in with your browser to use your account.");

    // Rejected or offline: the sentence, and the token stays for the next launch.
    keyring->secret = goodToken;
    // A 401 here means the saved token was rejected, but restore does not delete it; the keyring
    // check below proves that.
    client->sessionFailure = std::make_exception_ptr(SyncHTTPFailure(401));
    runUntilDone(account->restore(true));
    EXPECT_EQ(error(), u"This session expired or the credentials were rejected. Sign in again.");
    EXPECT_EQ(keyring->secret, goodToken);
    EXPECT_FALSE(account->session());

    // The keyring unreadable: its sentence, never "nothing stored".
    keyring->failRead = true;
    runUntilDone(account->restore(true));
    EXPECT_EQ(error(), KeychainCredentialStore::unavailableSentence);
    keyring->failRead = false;

    // The failures are cleared one at a time, so the last restore runs with the same saved token
    // as the failed ones and shows that they did no lasting harm.
    client->sessionFailure = nullptr;
    runUntilDone(account->restore(true));
    // A restore that succeeds also removes the sentence left by the one before it.
    EXPECT_TRUE(error().isEmpty());
    ASSERT_TRUE(account->session());
    EXPECT_EQ(message(), u"Signed in. Automatic backup resumes for this computer’s backup account.");
    // session() answers with a token of its own. Keeping that one would replace a credential the
    // keyring never stored, so the lent connection must carry the saved token.
    EXPECT_EQ(account->backupConnection().token, goodToken) << "the saved token, not the answer's";
}

TEST_F(Account, SignOutRetriesWhatIsUnfinished)
{
    signIn();
    client->logoutFailure = std::make_exception_ptr(SyncHTTPFailure(500));
    runUntilDone(account->signOut());
    EXPECT_TRUE(error().startsWith(u"Sign-out is unfinished. Retry Sign out. "));
    EXPECT_TRUE(account->canSync()) << "a failed logout leaves the account signed in";

    // The server confirms, the keyring refuses: the retry only removes the token.
    client->logoutFailure = nullptr;
    // From here the two halves of signing out are apart: the service has ended the session, while
    // the token is still in the keyring.
    keyring->failRemove = true;
    runUntilDone(account->signOut());
    EXPECT_EQ(error(), u"Sign-out is unfinished. Retry Sign out. The keyring is locked.");
    // The session stays visible so that signing out can be retried, but it can no longer be used:
    // syncing and lending are refused although session() has a value.
    EXPECT_TRUE(account->session());
    EXPECT_FALSE(account->canSync());
    EXPECT_EQ(issueOf([&] { account->backupConnection(); }), u"Sign in to back up your saved work.");
    keyring->failRemove = false;
    runUntilDone(account->signOut());
    // One refused logout and one confirmed make two. The third sign-out adds none, because the
    // controller remembers that the service has already confirmed.
    EXPECT_EQ(client->logouts, 2);
    EXPECT_FALSE(account->session());
    EXPECT_FALSE(keyring->secret);
    EXPECT_EQ(message(), u"Signed out. Local dictation and saved notes remain available.");
}

// The service ended the session, the keyring would not delete its token: the next start restores
// no session from it, and the token goes once the keyring lets it.
TEST_F(Account, ASignedOutTokenTheKeyringKeepsSignsNobodyInAtTheNextStart)
{
    // The folder and the scripted keychain outlive the controllers made below, so a later start
    // finds whatever an earlier one left in them.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto keychain = std::make_shared<ScriptedKeychain>();
    // Stands for one launch of the program: a new controller and a new credential store over the
    // same folder and keychain.
    const auto startWithKeyring = [&] {
        AccountController::Dependencies d;
        d.clientFactory = [this](const SyncOrigin &) { return client; };
        d.credentialFactory = [&](const SyncOrigin &origin) {
            return std::make_shared<KeychainCredentialStore>(CredentialProvider::account(origin.absoluteString()),
                                                              folder.path(), std::nullopt, keychain);
        };
        d.browser = browser;
        return std::make_unique<AccountController>(QStringLiteral("https://accounts.example.com"), std::move(d));
    };
    account = startWithKeyring();
    signIn();
    ASSERT_EQ(keychain->items.size(), 1);

    // Two refusals in a row, one for the sign-out and one for the start that follows it. With both
    // used up, the start after that can delete the token.
    keychain->removals = {KeychainStatus::interactionNotAllowed, KeychainStatus::interactionNotAllowed};
    runUntilDone(account->signOut());
    EXPECT_TRUE(error().startsWith(u"Sign-out is unfinished. Retry Sign out. "));
    EXPECT_EQ(client->logouts, 1);
    EXPECT_EQ(keychain->items.size(), 1) << "the keyring kept the token";

    // The program quits and starts again, the keyring still refusing.
    account.reset();
    account = startWithKeyring();
    runUntilDone(account->restore(true));
    // The client would answer this restore with a good session, so an empty one shows that the
    // kept token was recognised as ended and not used.
    EXPECT_FALSE(account->session()) << "the ended session is not restored from the kept token";
    EXPECT_EQ(keychain->items.size(), 1);

    // Once the keyring lets it go, the next start deletes it.
    account.reset();
    account = startWithKeyring();
    runUntilDone(account->restore(true));
    EXPECT_FALSE(account->session());
    EXPECT_TRUE(keychain->items.isEmpty());
}

TEST_F(Account, SpeechOptionsCheckTheAccountTheyWereMadeFor)
{
    EXPECT_EQ(issueOf([&] { account->speechOptions({}, {}); }),
              u"Sign in to Quenmar to use online transcription, or choose On this computer.");
    signIn();
    const CloudSpeechOptions options = account->speechOptions({QStringLiteral("en")}, {});
    // Throws if the options were made for anything but an account, which would fail the test here.
    const auto &relay = std::get<CloudSpeechOptions::Account>(options.authorization());
    EXPECT_EQ(relay.origin, QUrl(QStringLiteral("https://accounts.example.com")));
    EXPECT_NO_THROW(runUntilDone(relay.validate()));

    runUntilDone(account->signOut());
    // The check made when the options were created is not enough: it runs again at validation, so
    // options kept across a sign-out stop working.
    EXPECT_EQ(issueOf([&] { runUntilDone(relay.validate()); }), AccountController::accountChangedSentence);
    account.reset();
    // As with a lent connection, a controller that is gone gives a cancellation, not the sentence
    // about a changed account.
    EXPECT_THROW(runUntilDone(relay.validate()), CancellationError);
}

TEST_F(Account, RequesterRefusesWithoutAnAccountOrWhileBusy)
{
    // The refusal comes when the requester is asked for, not when it is called. Rewriting by voice
    // has a sentence of its own; the other operations share one.
    EXPECT_EQ(issueOf([&] { account->cloudAIRequester(CloudAIOperation::rewrite); }),
              u"Sign in to Quenmar to rewrite text by voice.");
    EXPECT_EQ(issueOf([&] { account->cloudAIRequester(CloudAIOperation::summary); }),
              u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions.");
    signIn();
    // Set by hand, since the fakes leave no account task running at this point.
    account->setBusy(true);
    EXPECT_EQ(issueOf([&] { account->cloudAIRequester(CloudAIOperation::cleanup); }),
              u"Quenmar is finishing another account task. Try again in a moment.");
}

TEST_F(Account, RequesterSetsTheStyleOnlyWhereItBelongs)
{
    signIn();
    const QByteArray body = QByteArrayLiteral("{\"style\":\"casual\",\"text\":\"call me at 555-0142\"}");
    runUntilDone(account->cloudAIRequester(CloudAIOperation::summary, WritingStyle::formal)(body, {}));
    // Parsed instead of compared as bytes, because writing the style in may reorder or reformat
    // the object. The body's own "casual" is overridden by the style the requester was made with.
    EXPECT_EQ(QJsonDocument::fromJson(client->aiBodies.last()).object().value(u"style").toString(), u"formal");
    runUntilDone(account->cloudAIRequester(CloudAIOperation::cleanup, WritingStyle::formal)(body, {}));
    // Cleanup sends the body byte for byte, even though a style was given to the requester.
    EXPECT_EQ(client->aiBodies.last(), body);

    // A JSON array has no place for a style. With one requested the body is refused before it is
    // sent; without one the same array goes through unchanged.
    const QByteArray array = QByteArrayLiteral("[\"what was decided?\"]");
    EXPECT_EQ(issueOf([&] { runUntilDone(account->cloudAIRequester(CloudAIOperation::question, WritingStyle::natural)(array, {})); }),
              u"The writing request is invalid. Your source is unchanged.");
    EXPECT_EQ(client->aiBodies.size(), 2) << "nothing sent";
    runUntilDone(account->cloudAIRequester(CloudAIOperation::question)(array, {}));
    EXPECT_EQ(client->aiBodies.last(), array);
}

TEST_F(Account, RequesterAnswersForTheAccountItWasMadeFor)
{
    signIn();
    auto requester = account->cloudAIRequester(CloudAIOperation::cleanup);
    // Set after the sign-in, whose exchange would otherwise wait here too.
    client->gate = std::make_shared<Gate>();
    QCoro::Task<QByteArray> inFlight = requester(QByteArrayLiteral("{}"), {});
    // The fake records the body before it waits, so one entry means that the request has gone out
    // and its answer is still pending.
    ASSERT_TRUE(eventually([&] { return client->aiBodies.size() == 1; }));
    runUntilDone(account->signOut());
    client->gate->end();
    // The service does answer, but the account the request was made for is gone. The answer is
    // thrown away and the caller gets the sentence instead.
    EXPECT_EQ(issueOf([&] { runUntilDone(inFlight); }), AccountController::accountChangedSentence);

    // Made before the sign-out, called after it: nothing is sent.
    EXPECT_EQ(issueOf([&] { runUntilDone(requester(QByteArrayLiteral("{}"), {})); }),
              AccountController::accountChangedSentence);
    EXPECT_EQ(client->aiBodies.size(), 1);
}

TEST_F(Account, RequesterFailuresReadAsFriendlySentences)
{
    signIn();
    // The same 404 reads differently by operation: for a rewrite it means the server lacks the
    // feature, for a summary that the service is unavailable for now.
    client->aiFailure = std::make_exception_ptr(SyncHTTPFailure(404));
    EXPECT_EQ(issueOf([&] { runUntilDone(account->cloudAIRequester(CloudAIOperation::rewrite)("{}", {})); }),
              u"This Quenmar server does not support this feature yet. Update Quenmar and try again. Your text is "
              u"unchanged.");
    EXPECT_EQ(issueOf([&] { runUntilDone(account->cloudAIRequester(CloudAIOperation::summary)("{}", {})); }),
              u"Cloud AI is temporarily unavailable. Please try again. Your transcript and notes are unchanged.");

    // A failure that may be retried must stay one after translation. The caller needs both the
    // friendly text and the five seconds to wait, so the text alone may not replace the wrapper.
    client->aiFailure = std::make_exception_ptr(RetrySafeFailure(5.0, SyncHTTPFailure(503)));
    try {
        runUntilDone(account->cloudAIRequester(CloudAIOperation::summary)("{}", {}));
        ADD_FAILURE() << "a retry-safe failure was expected";
    } catch (const RetrySafeFailure &retry) {
        EXPECT_EQ(retry.afterSeconds(), 5.0);
        EXPECT_EQ(retry.localizedDescription(),
                  u"Cloud AI is temporarily unavailable. Please try again. Your transcript and notes are unchanged.");
    }

    struct Row
    {
        int status;
        CloudAIOperation operation;
        const char16_t *sentence;
    };
    // The sentence depends on the status and the operation together: 422 reads as no safe result
    // for a rewrite, but as a passing outage for a summary.
    for (const Row &row : {
             Row{413, CloudAIOperation::cleanup, u"This text exceeds the supported request limits. Your transcript and notes are unchanged."},
             Row{401, CloudAIOperation::question, u"Your Quenmar session has expired. Sign in again to continue."},
             Row{422, CloudAIOperation::rewrite, u"Quenmar could not produce a safe result for this request. Your text is unchanged."},
             Row{422, CloudAIOperation::summary, u"Cloud AI is temporarily unavailable. Please try again. Your transcript and notes are unchanged."},
             Row{429, CloudAIOperation::rewrite, u"Cloud AI is busy or its usage limit was reached. Please try again shortly."},
         })
        EXPECT_EQ(AccountController::friendly(SyncHTTPFailure(row.status), row.operation).message(),
                  QString::fromUtf16(row.sentence))
            << row.status;
}

TEST_F(Account, CountdownAndInsightsNeedTheAccount)
{
    // The two differ without an account: the countdown is simply empty, while the insights fail
    // with a sentence to show.
    EXPECT_FALSE(runUntilDone(account->meetingCountdown()));
    EXPECT_EQ(issueOf([&] { runUntilDone(account->insights(QStringLiteral("Europe/London"))); }),
              u"Sign in to see your account activity.");
}

// The managed meeting time left counts down with what an online recoverable meeting records,
// not with its paused time; other meetings and a failed read show nothing and say nothing.
TEST_F(Account, TheMeetingCountdownCountsTheRecordedTimeOfAnOnlineMeeting)
{
    using namespace std::chrono_literals;
    using Notice = MeetingCountdown::Notice;
    SyncMeetingAllowance::Meters meters;
    // Leaves 605 seconds of meeting time, a little above the point where the countdown turns low.
    meters.meeting = {0, 605, QStringLiteral("2027-01-01T00:00:00Z"), std::nullopt};
    const struct
    {
        const char *name;
        MeetingTranscriptionProvider provider;
        bool answers;
    } cases[] = {
        {"online", MeetingTranscriptionProvider::online, true},
        {"on this computer", MeetingTranscriptionProvider::onDevice, true},
        {"allowance unreadable", MeetingTranscriptionProvider::online, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        client = std::make_shared<FakeClient>();
        // Without an allowance the fake throws a 500, which is the unreadable case.
        if (c.answers)
            client->allowance = SyncMeetingAllowance{meters};
        browser = std::make_shared<FakeBrowser>();
        keyring = std::make_shared<MemoryCredentials>();
        std::shared_ptr<AccountController> shared = make(QStringLiteral("https://accounts.example.com"));
        browser->gate->end();
        runUntilDone(shared->signInWithBrowser());
        ASSERT_TRUE(shared->session()) << shared->error().value_or(QString()).toStdString();
        auto recorder = std::make_shared<testing::FakeMeetingRecorder>();
        testing::ModelRig rig([&](Services &s) {
            s.account = shared;
            s.meetingRecorder = recorder;
            s.meetingDiarizer = std::make_shared<testing::FakeDiarizer>();
        });
        AppModel &model = *rig.model;
        // Elapsed meeting time now comes from the rig's clock, so ten minutes pass without waiting
        // for them.
        model.sessionServices.uptime = &rig.clock;
        rig.load();
        NativeSettings s = model.settings();
        s.meetingRecordingMode = MeetingRecordingMode::recoverable;
        s.meetingTranscriptionProvider = c.provider;
        model.setSettings(s);
        // Accepts the recording without processing it, so the test covers the time of recording
        // and nothing after it.
        model.meetingHandOff.startMeetingProcessing = [](const MeetingRecording &) { return true; };
        const auto advance = [&](std::chrono::milliseconds by) {
            rig.clock.advance(by);
            // One pass over the event queue may queue further work; several let timers, signals
            // and coroutines that follow one another settle before anything is checked.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
        };
        model.startMeetingFromPill();
        ASSERT_TRUE(eventually([&] { return model.display().phase == u"listening"; }))
            << model.display().error.value_or(QString()).toStdString() << " / " << model.display().status.toStdString()
            << " / " << model.display().phase.toStdString();

        if (c.provider != MeetingTranscriptionProvider::online || !c.answers) {
            advance(1s);
            // Waits for the failing read to be made. The result is not checked here, because the
            // expectations below cover both the count and the empty countdown.
            if (c.provider == MeetingTranscriptionProvider::online)
                eventually([&] { return !model.meetingCountdown() && client->allowanceReads > 0; });
            // A further second must not start a second read: the failed one stays at one, and the
            // meeting on this computer stays at none.
            advance(1s);
            EXPECT_EQ(client->allowanceReads, c.provider == MeetingTranscriptionProvider::online ? 1 : 0);
            EXPECT_FALSE(model.meetingCountdown());
            EXPECT_FALSE(model.display().error);
            continue;
        }
        ASSERT_TRUE(eventually([&] { return model.meetingCountdown().has_value(); }));
        // Built from the same meters by the same function the display relies on, so the
        // comparisons below turn on the elapsed seconds and not on wording.
        const MeetingCountdown base = *SyncMeetingAllowance{meters}.countdown(QLocale());
        EXPECT_EQ(*model.meetingCountdown(), base.reading(0));
        EXPECT_EQ(model.meetingCountdown()->notice, Notice::none) << "605 s left is not low yet";

        // 605 less 10 leaves 595 seconds, which is already low.
        advance(10s);
        EXPECT_EQ(*model.meetingCountdown(), base.reading(10));
        EXPECT_EQ(model.meetingCountdown()->notice, Notice::low);

        // The interval begun before the pause counts; paused ones and the first after it do not.
        model.toggleMeetingPause();
        ASSERT_TRUE(eventually([&] { return model.meetingWork().meetingPaused; }));
        advance(250ms);
        advance(120s);
        model.toggleMeetingPause();
        ASSERT_TRUE(eventually([&] { return !model.meetingWork().meetingPaused; }));
        advance(250ms);
        // 10 seconds before, plus the 0.25 begun before the pause, make 10.25. The 120 paused
        // seconds and the 0.25 after resuming are left out.
        EXPECT_EQ(*model.meetingCountdown(), base.reading(10.25));

        // 10.25 and 600 make 610.25 recorded seconds, past the 605 available, so the reading stops
        // at zero while the recording goes on.
        advance(600s);
        EXPECT_EQ(*model.meetingCountdown(), base.reading(610.25));
        EXPECT_EQ(model.meetingCountdown()->notice, Notice::zero);
        EXPECT_EQ(model.display().phase, u"listening") << "the service enforces its own limit";
        EXPECT_EQ(client->allowanceReads, 1);

        // Back to idle: the countdown goes.
        model.setPhase(QStringLiteral("idle"));
        EXPECT_FALSE(model.meetingCountdown());
    }
}

TEST_F(Account, TheModelsCleanupAndPolishFollowTheSession)
{
    std::shared_ptr<AccountController> shared = make(QStringLiteral("https://accounts.example.com"));
    // The controller is shared with the model's services, so the plain pointer stays good while
    // `shared` exists.
    AccountController *controller = shared.get();
    testing::ModelRig rig([&](Services &s) { s.account = shared; });
    AppModel &model = *rig.model;
    EXPECT_EQ(model.cloudRefiner(), nullptr);

    browser->gate->end();
    runUntilDone(controller->signInWithBrowser());
    // The model offers the cleanup once there is a session, without being rebuilt; after the
    // sign-out below it is gone again.
    ASSERT_NE(model.cloudRefiner(), nullptr);
    runUntilDone(model.services().cloudRefiner->send(QByteArrayLiteral("{\"style\":\"natural\"}")));
    EXPECT_EQ(client->aiBodies.size(), 1);

    // The polish reads and writes the readable map for the account it read it under.
    const QUuid note = QUuid::createUuid();
    const std::optional<CloudReadable> read = runUntilDone(model.polishAccount().cloudReadable(note));
    ASSERT_TRUE(read);
    runUntilDone(model.polishAccount().saveCloudReadable(note, *read, {{QStringLiteral("c"), QStringLiteral("New.")}},
                                                         {QStringLiteral("a"), QStringLiteral("c")}));
    ASSERT_EQ(client->savedReadable.size(), 1);
    // Entry "a" comes from the map that was read, "c" from the new text, and "b" is dropped
    // because it is not in the list of ids to keep.
    EXPECT_EQ(client->savedReadable.last(), (QMap<QString, QString>{{QStringLiteral("a"), QStringLiteral("Ours at 10:30.")},
                                                                    {QStringLiteral("c"), QStringLiteral("New.")}}));

    runUntilDone(controller->signOut());
    EXPECT_EQ(model.cloudRefiner(), nullptr);
    EXPECT_EQ(issueOf([&] { model.polishAccount().cleanupRequester(); }),
              u"Sign in to Quenmar to use cloud sentence improvement, summaries and questions.");
    browser->gate = std::make_shared<Gate>();
    browser->gate->end();
    runUntilDone(controller->signInWithBrowser());
    // The fake signs the same user in again, yet the earlier map is not written. It is bound to
    // the sign-in it was read under, not to the user id, and the call ends without a failure.
    runUntilDone(model.polishAccount().saveCloudReadable(note, *read, {}, {QStringLiteral("a")}));
    EXPECT_EQ(client->savedReadable.size(), 1) << "read under the earlier account: nothing sent";
}

// Saved-note rows in the service's order: ascending lower-case ids.
QList<SyncNoteSummary> rows(int count)
{
    QList<SyncNoteSummary> list;
    for (int i = 0; i < count; ++i) {
        SyncNoteSummary row;
        row.id = QUuid::createUuid();
        row.revision = i;
        row.title = QStringLiteral("Budget review %1 – Q3").arg(i + 1);
        row.preview = QStringLiteral("Spend stays under 4,200 EUR.");
        row.source = QStringLiteral("desktop");
        // The remainder keeps the day to one digit, which the "0" before it needs: the tenth row
        // starts again at 2026-03-01.
        row.updatedAt = QStringLiteral("2026-03-0%1T09:30:00Z").arg(i % 9 + 1);
        list.append(row);
    }
    // The ids are random, so the rows are sorted after they are made; titles and revisions are
    // therefore not in list order. The text form of a QUuid is in lower case, and the texts are
    // what is compared.
    std::sort(list.begin(), list.end(), [](const SyncNoteSummary &a, const SyncNoteSummary &b) {
        return a.id.toString(QUuid::WithoutBraces) < b.id.toString(QUuid::WithoutBraces);
    });
    return list;
}

TEST_F(Account, LibraryPagesReplaceEachOtherAndABadPageLeavesTheLastOne)
{
    runUntilDone(account->loadCloudNotes(false));
    EXPECT_TRUE(client->cursors.isEmpty()) << "signed out: nothing asked";
    signIn();

    const QList<SyncNoteSummary> first = rows(3);
    // The first page names its last row as the cursor for the next one. The second is empty and
    // has no cursor, so it is the end of the list.
    client->pages = {SyncNotePage{first, first.last().id}, SyncNotePage{}};
    runUntilDone(account->loadCloudNotes(false));
    EXPECT_EQ(account->cloudNotes(), first);
    EXPECT_TRUE(account->cloudLibraryLoaded());
    EXPECT_FALSE(account->cloudLibraryMessage());
    runUntilDone(account->loadCloudNotes(true));
    EXPECT_EQ(client->cursors.last(), first.last().id);
    // The next page takes the place of the one before and is not added to it, so an empty last
    // page leaves an empty view.
    EXPECT_TRUE(account->cloudNotes().isEmpty());
    EXPECT_EQ(account->cloudLibraryMessage(), u"No saved notes in this account yet.");
    const qsizetype asked = client->cursors.size();
    runUntilDone(account->loadCloudNotes(true)); // the last page: no cursor
    EXPECT_EQ(client->cursors.size(), asked);

    // 51 rows are refused whole: the page on screen stays.
    client->pages = {SyncNotePage{first, std::nullopt}, SyncNotePage{rows(51), std::nullopt}};
    // Puts a good page of three rows on screen first; the one of 51 that follows then has
    // something it must not disturb.
    runUntilDone(account->loadCloudNotes(false));
    runUntilDone(account->loadCloudNotes(false));
    EXPECT_EQ(account->cloudNotes(), first);
    EXPECT_EQ(account->error(), u"The account library page is invalid.");
    EXPECT_FALSE(account->busy());

    // Removed notes take the view's place; their next page needs their own cursor.
    client->removed.items = {SyncRemovedNote{QUuid::createUuid(), 4, QStringLiteral("Offsite 2026-05-14"),
                                             QStringLiteral("2026-05-20T08:00:00Z"), std::nullopt}};
    // The scripted answer has no cursor, so there is no further page of removed notes.
    runUntilDone(account->loadRemovedNotes(false));
    EXPECT_TRUE(account->showingRemovedNotes());
    EXPECT_TRUE(account->cloudNotes().isEmpty());
    EXPECT_EQ(account->cloudLibraryMessage(), u"Removed notes still store their content until you permanently delete "
                                              u"them or their selected expiry arrives.");
    // Neither call may send anything: the last page of notes had no cursor to go on from, and the
    // removed notes have none either.
    const qsizetype before = client->cursors.size();
    runUntilDone(account->loadCloudNotes(true));
    runUntilDone(account->loadRemovedNotes(true));
    EXPECT_EQ(client->cursors.size(), before) << "no next page of either kind";
}

TEST_F(Account, ReviewShowsOnlyALiveNoteAndALatePageIsDropped)
{
    signIn();
    const QUuid id = QUuid::createUuid();
    // Sets the outer optional and leaves the inner one empty: a scripted answer saying that the
    // note is gone. Assigning nullopt would clear the script, and the fake would answer with its
    // default note.
    client->reviewed.emplace(std::nullopt);
    runUntilDone(account->reviewCloudNote(id));
    EXPECT_EQ(account->error(), u"This account note is no longer available.");
    EXPECT_FALSE(account->reviewedCloudNote());

    // Signed out while the page loads: the page is not shown and no sentence appears.
    client->gate = std::make_shared<Gate>();
    // The held page has real rows, so an empty list at the end shows that they were dropped and
    // not merely missing.
    client->pages = {SyncNotePage{rows(2), std::nullopt}};
    QCoro::Task<> loading = account->loadCloudNotes(false);
    ASSERT_TRUE(account->busy());
    account->setBusy(false); // the lock lifted from outside, which only a test does
    // The logout does not wait at the client's gate, so the account is signed out while the page
    // request is still held.
    runUntilDone(account->signOut());
    client->gate->end();
    runUntilDone(loading);
    EXPECT_TRUE(account->cloudNotes().isEmpty());
    EXPECT_FALSE(account->error());
}

TEST_F(Account, PreferencesAreReviewedBeforeTheAccountsCopyIsReplaced)
{
    signIn();
    // A saved revision with content that has not been reviewed, so the first press must not
    // overwrite it.
    client->accountPreferences.revision = 3;
    client->accountPreferences.value.dictionary = {{QUuid::createUuid(), QStringLiteral("quenmar"), QStringLiteral("Quenmar")}};
    NativeSettings local;
    bool unchanged = true;
    // Asked by the controller to learn whether the settings on this computer are still the ones
    // the user looked at.
    const auto same = [&] { return unchanged; };

    // A first save finds preferences already there and only shows them.
    runUntilDone(account->uploadPreferences(local, same));
    EXPECT_TRUE(client->savedAgainst.isEmpty());
    EXPECT_EQ(account->reviewedPreferences()->revision, 3);
    EXPECT_TRUE(account->message()->startsWith(u"Saved account settings already exist."));

    unchanged = false;
    runUntilDone(account->uploadPreferences(local, same));
    EXPECT_EQ(account->error(), u"Your settings changed. Review them before saving to your account.");
    // The refusal comes before the request; the account's copy is untouched and the next press can
    // still use the reviewed revision.
    EXPECT_TRUE(client->savedAgainst.isEmpty());

    unchanged = true;
    runUntilDone(account->uploadPreferences(local, same));
    // Saved against revision 3, the one reviewed. The fake answers with 4, which becomes the new
    // reviewed copy without another review.
    EXPECT_EQ(client->savedAgainst, QList<qint64>{3});
    EXPECT_EQ(account->message(), u"Settings saved to your account.");
    EXPECT_EQ(account->reviewedPreferences()->revision, 4);

    // Another device saved meanwhile: 409 forgets the reviewed copy, so the next press reads again.
    client->saveFailure = std::make_exception_ptr(SyncHTTPFailure(409));
    runUntilDone(account->uploadPreferences(local, same));
    EXPECT_FALSE(account->reviewedPreferences());
    EXPECT_EQ(account->error(), SyncHTTPFailure(409).localizedDescription());

    // Set again because the successful save above replaced the account's copy with this computer's
    // settings.
    client->accountPreferences.value.dictionary = {{QUuid::createUuid(), QStringLiteral("k eight s"), QStringLiteral("k8s")},
                                                   {QUuid::createUuid(), QStringLiteral("open a i"), QStringLiteral("OpenAI")}};
    runUntilDone(account->reviewPreferences());
    EXPECT_EQ(message().toStdString(),
              QString::fromUtf16(u"Your account has 2 dictionary entries and 0 snippets. Choose Use account settings "
                                 u"to apply them on this computer, or Save settings to account to replace them with "
                                 u"this computer’s shared settings.").toStdString());
    // A negative revision is refused as invalid instead of being kept as the base for a later
    // save.
    client->accountPreferences.revision = -1;
    runUntilDone(account->reviewPreferences());
    EXPECT_EQ(account->error(), u"The server returned an invalid revision.");
}

TEST_F(Account, DownloadedPreferencesReplaceOnlyTheSharedSettings)
{
    signIn();
    client->accountPreferences.revision = 2;
    client->accountPreferences.value.languageHints = {QStringLiteral("fr")};
    NativeSettings current;
    current.saveHistory = false;
    std::optional<NativeSettings> applied;
    // The controller hands the merged settings to the caller and waits for the callback to apply
    // them; here the callback just keeps them for the checks below.
    runUntilDone(account->downloadPreferences(current, [&](NativeSettings updated, NativeSettings) -> QCoro::Task<> {
        applied = updated;
        co_return;
    }));
    ASSERT_TRUE(applied) << error().toStdString();
    EXPECT_EQ(applied->cloudLanguageHints, QStringList{QStringLiteral("fr")});
    EXPECT_FALSE(applied->saveHistory) << "a setting that is not shared stays";
    EXPECT_EQ(account->message(), u"Account settings applied.");

    runUntilDone(account->downloadPreferences(current, [](NativeSettings, NativeSettings) -> QCoro::Task<> {
        // The co_return after the throw is not reached but makes the lambda a coroutine, so the
        // failure travels inside the returned task, as it would from a real callback.
        throw NativeIssue(QStringLiteral("Local settings or recording state changed. Download again when idle."));
        co_return;
    }));
    EXPECT_EQ(account->error(), u"Local settings or recording state changed. Download again when idle.");
    EXPECT_EQ(account->message(), u"Account settings applied.") << "the message stays";
}

TEST(BackupFingerprint, IsTheDigestOfTheSortedCompactJson)
{
    // The digest is pinned to a fixed text. Comparing two calls with each other would miss a
    // change in key names, order or number format, and such a change would make checkpoints
    // already stored stop matching.
    SyncPreferences preferences;
    preferences.defaultStyle = WritingStyle::formal;
    preferences.languageHints = {QStringLiteral("en-GB"), QStringLiteral("fr")};
    preferences.silenceTimeoutSeconds = 2.5;
    EXPECT_EQ(AccountBackupController::fingerprint(preferences),
              u"7a586edf1bf49f404ca42d50622b1c80230ca7130dbf8d34435f4b1693491fa8");

    SyncPreferences remote = preferences;
    // 3 seconds instead of 2.5 is the sole difference, and it is enough to give the two sides
    // different digests.
    remote.silenceTimeoutSeconds = 3;
    // The first argument becomes the local side of the checkpoint and the second the remote side;
    // a swap would show in the digests and in the two bases.
    const AccountBackupState::Checkpoint made = AccountBackupController::checkpoint(preferences, remote, 41);
    EXPECT_EQ(made.confirmed, AccountBackupController::fingerprint(preferences));
    EXPECT_EQ(made.remoteConfirmed, AccountBackupController::fingerprint(remote));
    EXPECT_NE(made.confirmed, made.remoteConfirmed);
    EXPECT_FALSE(made.pending);
    EXPECT_EQ(made.remoteRevision, 41);
    // The bases are kept as JSON text. Reading them back must give equal preferences, since a
    // digest can show that something changed but not what it was.
    EXPECT_EQ(SyncPreferences::readJson(Json::parse(*made.remoteBase).root()), remote);
    EXPECT_EQ(SyncPreferences::readJson(Json::parse(*made.localBase).root()), preferences);
}

} // namespace
} // namespace quenmar
