/*
 * Checks what SyncClient puts into a request, which input it refuses before sending, and how it
 * turns replies and failures into values, NativeIssue sentences or other exceptions. Each test
 * queues outcomes on a RecordingTransport, runs one or more calls to completion, then looks at the
 * result and at the recorded requests. The transport uses up its outcomes in order, so replies
 * must be queued in the order the client will send. An empty list of sent requests is the proof
 * that a check ran before sending. Clients are made afresh for each call but share the fixture's
 * transport, so requests and unused outcomes carry over within a test until they are cleared.
 */
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"
#include "RecordingTransport.h"
#include "TestSupport/RunUntilDone.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quenmar;
using quenmar::testing::RecordingTransport;

namespace {

// The clock handed to every client, which keeps the session expiry used below, 30 days later, in
// the future whatever day the tests run.
const Date now = Date::fromUnixSeconds(1772359200); // 2026-03-01T10:00:00Z
// Forty letters pass the client's token check; the refused tokens are an empty one, one of 31
// characters and one containing a full stop.
const QString token(40, u't');
const QUuid accountA = QUuid::fromString(u"8a7c2f4e-1b2d-4c3e-9f00-112233445566");
const QUuid accountB = QUuid::fromString(u"0f0e0d0c-0b0a-4908-8706-050403020100");
// 43 characters that include both "-" and "_", so an accepted exchange also shows that these two
// are allowed in a code.
const QString code = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234");
const QString verifier(43, u'v');
const QString invalidResponse =
    QStringLiteral("The account server returned an invalid response. Local changes have been kept.");

// Builds a session reply. The token is optional because a session lookup is accepted without one
// while an exchange is not. It is 48 letters "n", unlike the 40 letters "t" that the tests send,
// so a returned token cannot be mistaken for the one sent.
QByteArray sessionJson(const QUuid &id = accountA, bool withToken = true)
{
    QJsonObject session{
        {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                                             {QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                             {QStringLiteral("displayName"), QStringLiteral("Ada")}}},
        {QStringLiteral("expiresAt"), QStringLiteral("2026-03-31T10:00:00Z")},
    };
    if (withToken)
        session.insert(QStringLiteral("token"), QString(48, u'n'));
    return QJsonDocument(session).toJson(QJsonDocument::Compact);
}

// A missing or unparsable body gives an empty object, so a comparison with expected fields fails
// instead of crashing. Objects compare by content, so key order does not matter, but an extra
// field does.
QJsonObject bodyOf(const SyncRequest &request)
{
    return QJsonDocument::fromJson(request.body.value_or(QByteArray())).object();
}

// GoogleTest builds a new fixture for each test, so no recorded request or queued outcome passes
// from one test to the next.
struct Fixture : ::testing::Test
{
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();

    // Returns a new client over the shared transport. The origin has an explicit port so that the
    // tests can see it kept in both the URL and the Origin header. Without an account the client
    // is not bound to one.
    SyncClient client(SyncClient::Client kind = SyncClient::Client::desktop, std::optional<QUuid> account = {})
    {
        return SyncClient(SyncOrigin(QStringLiteral("https://accounts.example.com:8443")), transport, kind, account,
                          [] { return now; });
    }

    // Drives the task to its end and lets its exception through, which the EXPECT_THROW checks
    // rely on. In run(client().session(...)) the temporary client lives until the whole expression
    // ends, so it outlasts the task.
    template<class T>
    static T run(QCoro::Task<T> task)
    {
        return runUntilDone(task);
    }

    // The sentence a call fails with, after checking that it is a NativeIssue with the flag false.
    template<class T>
    static QString issueOf(QCoro::Task<T> task)
    {
        // Only NativeIssue is caught. Another kind of exception leaves this helper, so a call that
        // fails in the wrong way cannot pass as one with a sentence.
        try {
            runUntilDone(task);
        } catch (const NativeIssue &issue) {
            EXPECT_FALSE(issue.unreachable());
            return issue.message();
        }
        // Marks the test as failed without stopping it; the empty string returned next will not
        // match an expected sentence either.
        ADD_FAILURE() << "the call succeeded";
        return {};
    }
};

using SyncClientRequest = Fixture;

TEST_F(SyncClientRequest, BuildsUrlMethodHeadersAndTimeout)
{
    // request() only builds the request and sends nothing, so its parts can be compared directly.
    const SyncRequest request = client().request(QStringLiteral("auth/delete-account"), QStringLiteral("POST"),
                                                 QByteArray("{}"), token);
    EXPECT_EQ(request.url.toString(QUrl::FullyEncoded), u"https://accounts.example.com:8443/api/v1/quenmar/auth/delete-account");
    EXPECT_EQ(request.method, u"POST");
    EXPECT_EQ(request.body, QByteArray("{}"));
    EXPECT_EQ(request.timeoutSeconds, 30);
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"x-client-id", "quenmar"},
        {"Accept", "application/json"},
        {"Content-Type", "application/json"},
        {"Authorization", "Bearer " + token.toLatin1()},
    };
    // The lists are compared in order, so moving a header in the client fails here even when its
    // name and value are unchanged.
    EXPECT_EQ(request.headers, headers);

    const SyncRequest anonymous = client().request(QStringLiteral("auth/login"), QStringLiteral("POST"), {}, {});
    EXPECT_EQ(anonymous.body, std::nullopt);
    EXPECT_EQ(anonymous.header("Authorization"), std::nullopt);
    // Leaving out both body and token removes just one of the four headers above, Authorization.
    EXPECT_EQ(anonymous.headers.size(), 3);
}

TEST_F(SyncClientRequest, QueryItemsInOrderAndEscaped)
{
    const auto url = [&](QList<SyncClient::QueryItem> query) {
        return client().request(QStringLiteral("notes/search"), QStringLiteral("GET"), {}, {}, query).url.toString(QUrl::FullyEncoded);
    };
    EXPECT_FALSE(url({}).contains(u'?'));
    // A literal "+" has to become %2B, since form decoding reads a bare "+" as a space. "&" and
    // "=" inside a value would otherwise split it into further items. "C++ & more=" therefore
    // becomes C%2B%2B%20%26%20more%3D.
    EXPECT_EQ(url({{QStringLiteral("query"), QStringLiteral("C++ & more=")}, {QStringLiteral("kind"), QStringLiteral("meeting")}}),
              u"https://accounts.example.com:8443/api/v1/quenmar/notes/search?query=C%2B%2B%20%26%20more%3D&kind=meeting");
    // The accented letter is sent as its two UTF-8 bytes, C3 A9, and "#" is escaped because it
    // would otherwise start the URL's fragment.
    EXPECT_EQ(url({{QStringLiteral("q"), QString::fromUtf16(u"caf\u00E9 #1")}}),
              u"https://accounts.example.com:8443/api/v1/quenmar/notes/search?q=caf%C3%A9%20%231");
}

TEST_F(SyncClientRequest, OriginHeaderOnlyOnEmailLinkPosts)
{
    // The match is exact on both parts: a lower-case "post" or a trailing slash on the path is
    // enough to leave the header out.
    const struct
    {
        const char *path;
        const char *method;
        bool origin;
    } cases[] = {
        {"auth/request-password-reset", "POST", true},
        {"auth/request-email-verification", "POST", true},
        {"auth/request-password-reset", "GET", false},
        {"auth/request-password-reset", "post", false},
        {"auth/login", "POST", false},
        {"auth/request-password-reset/", "POST", false},
    };
    for (const auto &c : cases) {
        const SyncRequest request = client().request(QString::fromLatin1(c.path), QString::fromLatin1(c.method), {}, {});
        EXPECT_EQ(request.header("Origin"), c.origin ? std::optional(QByteArray("https://accounts.example.com:8443")) : std::nullopt)
            << c.path << ' ' << c.method;
    }
}

TEST_F(SyncClientRequest, BodyCapAndMobileAndTokenChecksComeBeforeSending)
{
    const QString tooLarge = QStringLiteral("This upload exceeds the supported size limit.");
    // The cap is inclusive: 2,100,000 bytes pass and one more is refused. The exception comes from
    // request() itself and not from a task, so the refusal is caught here without issueOf.
    EXPECT_NO_THROW(client().request(QStringLiteral("x"), QStringLiteral("PUT"), QByteArray(2'100'000, 'a'), {}));
    try {
        client().request(QStringLiteral("x"), QStringLiteral("PUT"), QByteArray(2'100'001, 'a'), {});
        ADD_FAILURE();
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), tooLarge);
    }

    // A mobile client without its account sends unauthenticated calls, refuses token calls before
    // looking at the token, and names its account in lower case when it has one.
    const SyncRequest anonymous = client(SyncClient::Client::mobile).request(QStringLiteral("auth/login"), QStringLiteral("POST"), {}, {});
    EXPECT_EQ(anonymous.header("x-quenmar-session-client"), QByteArray("mobile"));
    EXPECT_EQ(anonymous.header("x-quenmar-account-id"), std::nullopt);
    // "bad" would fail the token check as well, so the sentence returned tells which of the two
    // checks ran first.
    EXPECT_EQ(issueOf(client(SyncClient::Client::mobile).session(QStringLiteral("bad"), {})),
              u"Sign in before opening your workspace.");
    // The account is written in capitals and braces here, while the header below must carry it
    // without either.
    const SyncRequest bound = client(SyncClient::Client::mobile, QUuid::fromString(u"{8A7C2F4E-1B2D-4C3E-9F00-112233445566}"))
                                  .request(QStringLiteral("auth/session"), QStringLiteral("GET"), {}, token);
    EXPECT_EQ(bound.header("x-quenmar-account-id"), QByteArray("8a7c2f4e-1b2d-4c3e-9f00-112233445566"));
    EXPECT_EQ(client().request(QStringLiteral("auth/session"), QStringLiteral("GET"), {}, token).header("x-quenmar-session-client"),
              std::nullopt);

    // The last token is long enough at 41 characters and is refused for its full stop.
    for (const QString &badToken : QStringList{QString(), QString(31, u'a'), QString(40, u'a') + u"."})
        EXPECT_EQ(issueOf(client().session(badToken, {})), u"The account session token is invalid. Sign in again.");
    // Covers the whole test: neither the built requests nor the refused calls reached the
    // transport.
    EXPECT_TRUE(transport->sent.isEmpty());
}

TEST_F(SyncClientRequest, ClientKindsFromRawValues)
{
    // Raw values are matched with their case, so "Desktop" and "Summary" give no value.
    EXPECT_EQ(fromRawValue<SyncClient::Client>(u"desktop"), SyncClient::Client::desktop);
    EXPECT_EQ(fromRawValue<SyncClient::Client>(u"mobile"), SyncClient::Client::mobile);
    EXPECT_EQ(fromRawValue<SyncClient::Client>(u"Desktop"), std::nullopt);
    EXPECT_EQ(fromRawValue<CloudAIOperation>(u"Summary"), std::nullopt);
}

TEST_F(SyncClientRequest, RepliesThatDoNotDecodeAreTheInvalidResponseSentence)
{
    // The replies range from no bytes, through valid JSON of the wrong shape, to bytes that are
    // not UTF-8. "{}" is also what the transport answers with nothing queued, so a session test
    // that forgets its reply fails with this same sentence.
    for (const QByteArray &reply : {QByteArray(), QByteArray("not json"), QByteArray("[]"), QByteArray("{}"),
                                   QByteArray(R"({"user":{}})"), QByteArray("\xFF\xFE")}) {
        transport->reply(reply);
        EXPECT_EQ(issueOf(client().session(token, {})), invalidResponse) << reply.toStdString();
    }
}

TEST_F(SyncClientRequest, TransportFailuresPassUnchanged)
{
    // Status, code and delay are all set, so the equality check below would notice if the client
    // rebuilt the failure and dropped one.
    transport->fail(SyncHTTPFailure(409, QStringLiteral("conflict"), 2));
    try {
        run(client().session(token, {}));
        ADD_FAILURE();
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure, SyncHTTPFailure(409, QStringLiteral("conflict"), 2));
    }
    transport->fail(UsageLimitReached(UsageLimitReached::Kind::review, now, true));
    EXPECT_THROW(run(client().session(token, {})), UsageLimitReached);
    // Cancellation has to keep its own type; turned into a NativeIssue, it would look to callers
    // like an error to show.
    transport->fail(CancellationError());
    EXPECT_THROW(run(client().session(token, {})), CancellationError);
}

using SyncClientCalls = Fixture;

TEST_F(SyncClientCalls, ExchangeChecksCodeAndVerifierThenRequiresAToken)
{
    const QString invalidLink = QStringLiteral("This sign-in link is invalid. Start sign-in again in Quenmar.");
    // The codes are 42 and 44 characters long, then 43 characters ending in "+", "/" or "=", which
    // belong to ordinary Base64 but not to its URL-safe alphabet.
    for (const QString &badCode : QStringList{code.chopped(1), code + u"a", code.chopped(1) + u"+", code.chopped(1) + u"/",
                                   code.chopped(1) + u"="})
        EXPECT_EQ(issueOf(client().exchange(badCode, verifier, {})), invalidLink);
    // A verifier one character short gives the same sentence as a bad code.
    EXPECT_EQ(issueOf(client().exchange(code, QString(42, u'v'), {})), invalidLink);
    EXPECT_TRUE(transport->sent.isEmpty());

    transport->reply(sessionJson());
    const SyncSession session = run(client().exchange(code, verifier, {}));
    EXPECT_EQ(session.token, QString(48, u'n'));
    ASSERT_EQ(transport->sent.size(), 1);
    const SyncRequest &sent = transport->sent[0];
    EXPECT_EQ(sent.url.path(), u"/api/v1/quenmar/auth/desktop/exchange");
    EXPECT_EQ(sent.method, u"POST");
    // The exchange is how a client obtains its token, so it goes out without one.
    EXPECT_EQ(sent.header("Authorization"), std::nullopt);
    EXPECT_EQ(bodyOf(sent), (QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("verifier"), verifier}}));

    // This reply decodes as a session, and the same shape satisfies session(); the missing token
    // is an error for the exchange alone.
    transport->reply(sessionJson(accountA, false));
    EXPECT_EQ(issueOf(client().exchange(code, verifier, {})), u"The server did not provide a desktop session token.");

    // A mobile client without its account still exchanges: the call carries no token.
    transport->reply(sessionJson());
    run(client(SyncClient::Client::mobile).exchange(code, verifier, {}));
    EXPECT_EQ(transport->sent.last().header("x-quenmar-session-client"), QByteArray("mobile"));
}

TEST_F(SyncClientCalls, AuthenticateInputRules)
{
    const QString refusal = QStringLiteral("Enter an email and a password of 12–256 bytes. A new account also needs a "
                                           "display name of up to 80 characters.");
    // One UTF-16 unit but two UTF-8 bytes, which separates the ways of counting. The email of 196
    // such letters plus "@b.c" is 200 units and 396 bytes and is accepted, so its limit is not in
    // bytes. A password of six is 12 bytes yet refused, so the minimum counts characters.
    const QString twoByte = QString::fromUtf16(u"\u00E9");
    // Four UTF-8 bytes each: 65 of them make 260 bytes, over the limit of 256, though they are far
    // fewer than 256 characters.
    const QString fourByte = QString::fromUtf16(u"\U0001F600");
    const struct
    {
        const char *name;
        QString email;
        QString password;
        std::optional<QString> displayName;
        bool accepted;
    } cases[] = {
        {"plain", QStringLiteral("ada@example.com"), QString(12, u'p'), std::nullopt, true},
        {"no at sign", QStringLiteral("ada.example.com"), QString(12, u'p'), std::nullopt, false},
        {"255 units", QString(251, u'e') + u"@b.c", QString(12, u'p'), std::nullopt, false},
        {"200 multi-byte letters", twoByte.repeated(196) + u"@b.c", QString(12, u'p'), std::nullopt, true},
        {"11 characters", QStringLiteral("ada@example.com"), QString(11, u'p'), std::nullopt, false},
        {"12 two-byte characters", QStringLiteral("ada@example.com"), twoByte.repeated(12), std::nullopt, true},
        {"6 two-byte characters", QStringLiteral("ada@example.com"), twoByte.repeated(6), std::nullopt, false},
        {"65 four-byte characters", QStringLiteral("ada@example.com"), fourByte.repeated(65), std::nullopt, false},
        {"257 bytes", QStringLiteral("ada@example.com"), QString(257, u'p'), std::nullopt, false},
        {"blank name", QStringLiteral("ada@example.com"), QString(12, u'p'), QStringLiteral("   "), false},
        {"81 units of name", QStringLiteral("ada@example.com"), QString(12, u'p'), QString(81, u'n'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Refused cases leave their queued replies unused, and the next case would receive them
        // first. Clearing the requests as well makes the isEmpty check speak for the current case
        // alone.
        transport->sent.clear();
        transport->outcomes.clear();
        // A display name asks for a registration before the login, so the registration's reply has
        // to be first in the queue.
        if (c.displayName)
            transport->reply(R"({"accepted":true})");
        transport->reply(sessionJson());
        if (c.accepted) {
            EXPECT_NO_THROW(run(client().authenticate(c.email, c.password, c.displayName, {})));
        } else {
            EXPECT_EQ(issueOf(client().authenticate(c.email, c.password, c.displayName, {})), refusal);
            EXPECT_TRUE(transport->sent.isEmpty());
        }
    }
}

TEST_F(SyncClientCalls, AuthenticateRegistersThenLogsIn)
{
    transport->reply(R"({"accepted":true})");
    transport->reply(sessionJson());
    // The email and name are trimmed and the email is put in lower case, but the password keeps
    // its spaces. It has 13 characters as typed; trimmed it would have 11 and be refused.
    run(client().authenticate(QStringLiteral("  Ada@Example.COM\n"), QStringLiteral(" secret pass "), QStringLiteral(" Ada "), {}));
    ASSERT_EQ(transport->sent.size(), 2);
    EXPECT_EQ(transport->sent[0].url.path(), u"/api/v1/quenmar/auth/register");
    EXPECT_EQ(bodyOf(transport->sent[0]), (QJsonObject{{QStringLiteral("email"), QStringLiteral("ada@example.com")},
                                                       {QStringLiteral("password"), QStringLiteral(" secret pass ")},
                                                       {QStringLiteral("client"), QStringLiteral("desktop")},
                                                       {QStringLiteral("displayName"), QStringLiteral("Ada")}}));
    EXPECT_EQ(transport->sent[1].url.path(), u"/api/v1/quenmar/auth/login");
    // The name belongs to the registration only; the login that follows must not carry it.
    EXPECT_FALSE(bodyOf(transport->sent[1]).contains(u"displayName"));

    transport->sent.clear();
    transport->reply(R"({"accepted":false})");
    EXPECT_EQ(issueOf(client().authenticate(QStringLiteral("a@b"), QString(12, u'p'), QStringLiteral("Ada"), {})),
              u"The account server did not accept the registration. Local changes have been kept.");
    // A registration that is not accepted ends the call, so no login follows it.
    EXPECT_EQ(transport->sent.size(), 1);

    // An HTTP failure of the registration itself reaches the caller as it is, without becoming the
    // notice tested next.
    transport->fail(SyncHTTPFailure(409));
    EXPECT_THROW(run(client().authenticate(QStringLiteral("a@b"), QString(12, u'p'), QStringLiteral("Ada"), {})),
                 SyncHTTPFailure);

    // A refused login after a registration attempt reads as the registration notice.
    transport->reply(R"({"accepted":true})");
    transport->fail(SyncHTTPFailure(401));
    EXPECT_EQ(issueOf(client().authenticate(QStringLiteral("a@b"), QString(12, u'p'), QStringLiteral("Ada"), {})),
              SyncClient::registrationNotice);
    // Without a display name there is no registration, so the same 401 reaches the caller with its
    // status.
    transport->fail(SyncHTTPFailure(401));
    try {
        run(client().authenticate(QStringLiteral("a@b"), QString(12, u'p'), std::nullopt, {}));
        ADD_FAILURE();
    } catch (const SyncHTTPFailure &failure) {
        EXPECT_EQ(failure.status(), 401);
    }
}

TEST_F(SyncClientCalls, SessionAcceptsOnlyTheExpectedAccount)
{
    // The server answers for account B while the client is bound to A, so the session is refused.
    // The unbound client below takes the same reply.
    transport->reply(sessionJson(accountB, false));
    EXPECT_EQ(issueOf(client(SyncClient::Client::desktop, accountA).session(token, {})),
              u"The account changed. Sign in again.");
    transport->reply(sessionJson(accountB, false));
    EXPECT_EQ(run(client().session(token, {})).user.id, accountB);
    transport->reply(sessionJson(accountA, false));
    EXPECT_EQ(run(client(SyncClient::Client::desktop, accountA).session(token, {})).user.id, accountA);
    EXPECT_EQ(transport->sent.last().method, u"GET");
    EXPECT_EQ(transport->sent.last().url.path(), u"/api/v1/quenmar/auth/session");
}

TEST_F(SyncClientCalls, LogoutTreatsAGoneSessionAsDone)
{
    // These bytes are not JSON, so success shows that logout ignores the reply's content.
    transport->reply("not read");
    EXPECT_NO_THROW(run(client().logout(token, {})));
    EXPECT_EQ(transport->sent.last().body, std::nullopt);
    transport->fail(SyncHTTPFailure(401));
    EXPECT_NO_THROW(run(client().logout(token, {})));
    // Only a 401 counts as already logged out; after a 500 the session may still exist, so the
    // caller has to hear of it.
    transport->fail(SyncHTTPFailure(500));
    EXPECT_THROW(run(client().logout(token, {})), SyncHTTPFailure);
}

TEST_F(SyncClientCalls, EmailLinkCalls)
{
    const QString twoByte = QString::fromUtf16(u"\u00E9");
    // Here the limit is 254 UTF-8 bytes: 250 letters plus "@b.c" fit and 251 do not. The last
    // address has 200 units but 396 bytes, so it is refused here although authenticate accepts it.
    const struct
    {
        const char *name;
        QString email;
        bool sent;
    } cases[] = {
        {"trimmed and lower case", QStringLiteral("  Ada@Example.COM\t"), true},
        {"no at sign", QStringLiteral("ada.example.com"), false},
        {"254 bytes", QString(250, u'e') + u"@b.c", true},
        {"255 bytes", QString(251, u'e') + u"@b.c", false},
        {"multi-byte letters over 254 bytes", twoByte.repeated(196) + u"@b.c", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        transport->sent.clear();
        // Two replies are queued because an accepted address is used for two calls. A refused
        // address uses neither, so the queue is emptied at the end of each case.
        transport->reply(R"({"accepted":true})");
        transport->reply(R"({"accepted":true})");
        if (c.sent) {
            run(client().requestPasswordReset(c.email, {}));
            run(client().requestEmailVerification(c.email, {}));
            ASSERT_EQ(transport->sent.size(), 2);
            EXPECT_EQ(transport->sent[0].url.path(), u"/api/v1/quenmar/auth/request-password-reset");
            EXPECT_EQ(transport->sent[1].url.path(), u"/api/v1/quenmar/auth/request-email-verification");
            for (const SyncRequest &request : transport->sent) {
                EXPECT_EQ(bodyOf(request), (QJsonObject{{QStringLiteral("email"), Text::lowercased(Text::trimmed(c.email))}}));
                EXPECT_EQ(request.header("Origin"), QByteArray("https://accounts.example.com:8443"));
            }
        } else {
            EXPECT_EQ(issueOf(client().requestPasswordReset(c.email, {})), u"Enter your email address.");
            EXPECT_EQ(issueOf(client().requestEmailVerification(c.email, {})), u"Enter your email address.");
            EXPECT_TRUE(transport->sent.isEmpty());
        }
        transport->outcomes.clear();
    }
    // The two calls share their input rule but have separate sentences for a request that was not
    // accepted.
    transport->reply(R"({"accepted":false})");
    EXPECT_EQ(issueOf(client().requestPasswordReset(QStringLiteral("a@b"), {})), u"The request could not be completed. Try again.");
    transport->reply(R"({"accepted":false})");
    EXPECT_EQ(issueOf(client().requestEmailVerification(QStringLiteral("a@b"), {})),
              u"The verification request was not accepted. Please retry.");
    // A reply without "accepted" does not count as a refusal; it is reported as a reply that could
    // not be decoded.
    transport->reply(R"({"queued":true})");
    EXPECT_EQ(issueOf(client().requestEmailVerification(QStringLiteral("a@b"), {})), invalidResponse);
}

TEST_F(SyncClientCalls, DeleteAccountChecksPasswordAndReceipt)
{
    const QString unconfirmed = QStringLiteral("Account deletion could not be confirmed. Sign in to check its status.");
    // The bounds match those of authenticate: 11 characters are too few, and 65 four-byte
    // characters make 260 bytes, which is too many.
    EXPECT_EQ(issueOf(client().deleteAccount(QString(11, u'p'), token, {})), u"Enter your current password.");
    EXPECT_EQ(issueOf(client().deleteAccount(QString::fromUtf16(u"\U0001F600").repeated(65), token, {})),
              u"Enter your current password.");
    EXPECT_TRUE(transport->sent.isEmpty());

    // A receipt is first decoded, then judged. Counts must be whole numbers that fit 64 bits: 0.5,
    // "0", 1e19 or a missing field give the invalid-response sentence. A decoded count must then
    // lie between 0 and 9007199254740991, which is 2^53 - 1; one more, or -1, leaves the deletion
    // unconfirmed, as does "deleted" being false.
    const struct
    {
        QByteArray receipt;
        // No value means the receipt is accepted and the call succeeds.
        std::optional<QString> sentence;
    } cases[] = {
        {R"({"deleted":true,"notes":0,"preferences":0,"sessions":0})", std::nullopt},
        {R"({"deleted":true,"notes":9007199254740991,"preferences":1,"sessions":2})", std::nullopt},
        {R"({"deleted":false,"notes":0,"preferences":0,"sessions":0})", unconfirmed},
        {R"({"deleted":true,"notes":-1,"preferences":0,"sessions":0})", unconfirmed},
        {R"({"deleted":true,"notes":0,"preferences":9007199254740992,"sessions":0})", unconfirmed},
        {R"({"deleted":true,"notes":0,"preferences":0,"sessions":4611686018427387904})", unconfirmed},
        {R"({"deleted":true,"notes":0,"preferences":0,"sessions":1e19})", invalidResponse},
        {R"({"deleted":true,"notes":0.5,"preferences":0,"sessions":0})", invalidResponse},
        {R"({"deleted":true,"notes":"0","preferences":0,"sessions":0})", invalidResponse},
        {R"({"deleted":true,"notes":0,"preferences":0})", invalidResponse},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.receipt.toStdString());
        transport->reply(c.receipt);
        if (c.sentence)
            EXPECT_EQ(issueOf(client().deleteAccount(QStringLiteral(" twelve chars "), token, {})), *c.sentence);
        else
            EXPECT_NO_THROW(run(client().deleteAccount(QStringLiteral(" twelve chars "), token, {})));
    }
    // The refused passwords above sent nothing, so the first request belongs to the first receipt.
    // Its password keeps the outer spaces.
    EXPECT_EQ(bodyOf(transport->sent[0]), (QJsonObject{{QStringLiteral("password"), QStringLiteral(" twelve chars ")}}));
    EXPECT_EQ(transport->sent[0].header("Authorization"), "Bearer " + token.toLatin1());

    // Unlike in logout, a 401 here is passed on, since it does not show that the account was
    // deleted.
    transport->fail(SyncHTTPFailure(401));
    EXPECT_THROW(run(client().deleteAccount(QStringLiteral(" twelve chars "), token, {})), SyncHTTPFailure);
}

TEST_F(SyncClientCalls, CloudAIBoundsPathTimeoutAndRetrySafety)
{
    const QString requestLimit = QStringLiteral("This meeting exceeds the request limit. No transcript was omitted.");
    const QString replyLimit = QStringLiteral("The meeting AI response exceeded its size limit.");
    // The bare braces are an empty body, which is refused with the same sentence as one that is
    // too large. The quoted "{}" used further down is a body of two bytes.
    EXPECT_EQ(issueOf(client().cloudAI(CloudAIOperation::summary, {}, token, {})), requestLimit);
    EXPECT_EQ(issueOf(client().cloudAI(CloudAIOperation::summary, QByteArray(262'145, 'a'), token, {})), requestLimit);
    EXPECT_TRUE(transport->sent.isEmpty());

    const struct
    {
        CloudAIOperation operation;
        const char *path;
        double timeout;
    } operations[] = {
        {CloudAIOperation::summary, "/api/v1/quenmar/ai/summary", 90},
        {CloudAIOperation::question, "/api/v1/quenmar/ai/question", 90},
        {CloudAIOperation::cleanup, "/api/v1/quenmar/ai/cleanup", 8},
        {CloudAIOperation::rewrite, "/api/v1/quenmar/ai/rewrite", 30},
    };
    // Request and reply are both exactly 262,144 bytes, the largest size allowed in each
    // direction. The reply is not JSON, so getting it back also shows that cloudAI returns the
    // bytes without decoding them.
    for (const auto &o : operations) {
        transport->reply(QByteArray(262'144, 'r'));
        EXPECT_EQ(run(client().cloudAI(o.operation, QByteArray(262'144, 'q'), token, {})).size(), 262'144);
        const SyncRequest &sent = transport->sent.last();
        EXPECT_EQ(sent.url.toString(QUrl::FullyEncoded), u"https://accounts.example.com:8443" + QString::fromLatin1(o.path));
        EXPECT_EQ(sent.timeoutSeconds, o.timeout);
        EXPECT_EQ(sent.header("Authorization"), "Bearer " + token.toLatin1());
    }
    // An empty reply is refused with the same sentence as one that is a byte too long.
    transport->reply({});
    EXPECT_EQ(issueOf(client().cloudAI(CloudAIOperation::question, "{}", token, {})), replyLimit);
    transport->reply(QByteArray(262'145, 'r'));
    EXPECT_EQ(issueOf(client().cloudAI(CloudAIOperation::question, "{}", token, {})), replyLimit);

    // Only a summary marks a busy service's advice as retry-safe.
    transport->fail(SyncHTTPFailure(503, std::nullopt, 2));
    try {
        run(client().cloudAI(CloudAIOperation::summary, "{}", token, {}));
        ADD_FAILURE();
    } catch (const RetrySafeFailure &failure) {
        // The two seconds given with the 503 must survive the change of exception type.
        EXPECT_EQ(failure.afterSeconds(), 2);
    }
    transport->fail(SyncHTTPFailure(503, std::nullopt, 2));
    EXPECT_THROW(run(client().cloudAI(CloudAIOperation::question, "{}", token, {})), SyncHTTPFailure);
    // A delay alone is not enough: with status 500 even a summary keeps its SyncHTTPFailure.
    transport->fail(SyncHTTPFailure(500, std::nullopt, 2));
    EXPECT_THROW(run(client().cloudAI(CloudAIOperation::summary, "{}", token, {})), SyncHTTPFailure);
    // The flag marks the server as unreachable, which for a summary also becomes a retry-safe
    // failure, here without any delay from a server.
    transport->fail(NativeIssue(QStringLiteral("unreached"), true));
    EXPECT_THROW(run(client().cloudAI(CloudAIOperation::summary, "{}", token, {})), RetrySafeFailure);
}

} // namespace
