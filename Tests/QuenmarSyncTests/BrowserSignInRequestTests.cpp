/*
 * Checks the request that starts a sign-in in the browser and reads the link that comes back. A
 * request draws two random blocks, one for the verifier and one for the state; the challenge
 * follows from the verifier, and the page address carries challenge and state. The callback is
 * then matched against the state and yields the code, a NativeIssue or a CancellationError. Most
 * tests build the request from fixed blocks through appendixRequest, so each value is known in
 * advance, and change one part of a link that would otherwise be accepted.
 */
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/BrowserSignInRequest.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

// RFC 7636, Appendix B: these 32 octets give the verifier and challenge below.
const QByteArray appendixOctets = QByteArray::fromHex("7418dfb49799e0254ffa607dd8adbbba16d4254d69d6bff05b58055853848d79");
// The 32 octets in base64url without padding, which gives 43 characters; the challenge is the
// SHA-256 of this text, encoded the same way.
const QString appendixVerifier = QStringLiteral("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
const QString appendixChallenge = QStringLiteral("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
// A well-formed code: 43 characters from the base64url alphabet. Its last character, 4, is the one
// the tests below cut off or replace.
const QString code = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ-_01234");

// Hands out the given blocks in turn.
SecureRandom::Source fixed(QList<QByteArray> blocks)
{
    // The position lives inside the mutable lambda, so a copy of the source carries its own.
    // Asking for more blocks than were given answers nothing, which plays a random source that
    // fails.
    return [blocks = std::move(blocks), next = qsizetype(0)](qsizetype count) mutable -> std::optional<QByteArray> {
        if (next >= blocks.size())
            return std::nullopt;
        // A block shorter than the count is handed out short, which is how a test plays too few
        // bytes.
        return blocks[next++].left(count);
    };
}

BrowserSignInRequest appendixRequest()
{
    // The order matters: the first block becomes the verifier, the second the state.
    return BrowserSignInRequest(fixed({appendixOctets, QByteArray(32, '\x01')}));
}

TEST(BrowserSignInRequest, ReproducesTheProofKeyExample)
{
    const BrowserSignInRequest request = appendixRequest();
    EXPECT_EQ(request.verifier(), appendixVerifier);
    EXPECT_EQ(request.challenge(), appendixChallenge);
    // Three bytes of 1 encode as "AQEB". Thirty of the 32 bytes give that ten times and the last
    // two give "AQE", 43 characters in all.
    EXPECT_EQ(request.state(), QStringLiteral("AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE"));
}

TEST(BrowserSignInRequest, FreshSecretsFromTheSystem)
{
    const BrowserSignInRequest first, second;
    EXPECT_NE(first.verifier(), second.verifier());
    EXPECT_NE(first.state(), second.state());
    // Verifier and state must come from separate draws: the state travels in the page address,
    // while the verifier has to stay out of it.
    EXPECT_NE(first.verifier(), first.state());
    for (const BrowserSignInRequest *request : {&first, &second}) {
        EXPECT_EQ(request->verifier().size(), 43);
        EXPECT_TRUE(BrowserSignInRequest::validVerifier(request->verifier()));
        // The state has the shape of a code, 43 base64url characters, so the same check fits it.
        EXPECT_TRUE(BrowserSignInRequest::validCode(request->state()));
        EXPECT_EQ(request->challenge().size(), 43);
        EXPECT_FALSE(request->challenge().contains(u'='));
    }
}

TEST(BrowserSignInRequest, FailingRandomSourceRefusesToStart)
{
    // The sources give nothing at all, only the verifier's block, 31 bytes instead of 32, and a
    // default-built source. Each must stop the constructor, so that no request exists with weak or
    // missing secrets.
    for (const SecureRandom::Source &source : {fixed({}), fixed({appendixOctets}), fixed({QByteArray(31, 'a')}),
                                               SecureRandom::Source()}) {
        try {
            BrowserSignInRequest request(source);
            ADD_FAILURE();
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), u"Unable to start secure sign-in. Try again.");
        }
    }
}

TEST(BrowserSignInRequest, SignInPageCarriesChallengeThenState)
{
    const BrowserSignInRequest request = appendixRequest();
    const QUrl url = request.url(SyncOrigin(QStringLiteral("https://accounts.example.com:8443")));
    // The whole address is compared, which pins the port, the path and the order of the two items.
    EXPECT_EQ(url.toString(QUrl::FullyEncoded),
              u"https://accounts.example.com:8443/desktop-sign-in?challenge=" + appendixChallenge + u"&state="
                  + request.state());
}

QString callback(const QString &rest)
{
    return BrowserSignInRequest::callbackScheme + rest;
}

// Takes a bare u"" literal; a literal joined with a QString goes to the overload above.
QString callback(const char16_t *rest)
{
    return callback(QString::fromUtf16(rest));
}

TEST(BrowserSignInRequest, CallbackReturnsTheCodeWhicheverItemComesFirst)
{
    const BrowserSignInRequest request = appendixRequest();
    const QString state = request.state();
    EXPECT_EQ(request.code(callback(u":/auth/callback?code=" + code + u"&state=" + state)), code);
    EXPECT_EQ(request.code(callback(u":/auth/callback?state=" + state + u"&code=" + code)), code);
    // Values are compared after percent-decoding.
    EXPECT_EQ(request.code(callback(u":/auth/callback?state=" + state + u"&code=" + code.chopped(1) + u"%34")), code);
}

TEST(BrowserSignInRequest, ForeignOrBrokenCallbacksAreRefused)
{
    const BrowserSignInRequest request = appendixRequest();
    const QString state = request.state();
    // Accepted as it stands after ":/auth/callback?", so a row that adds to it or changes what
    // surrounds it fails for that change alone.
    const QString good = u"state=" + state + u"&code=" + code;
    const QString mismatch = QStringLiteral("This sign-in link does not match your request. Start sign-in again in Quenmar.");
    const QString invalid = QStringLiteral("This sign-in link is invalid. Start sign-in again in Quenmar.");
    // The sentence tells how far a link got. A wrong address, extra items, a broken percent code
    // or a state that does not match gives the mismatch text; a link with the right state but no
    // usable code gives the invalid one. So two codes without a state are a mismatch, while two
    // equal states without a code are invalid. A semicolon does not separate items, so there the
    // code becomes part of the state.
    const struct
    {
        QString url;
        QString sentence;
    } cases[] = {
        {callback(u"://host/auth/callback?" + good), mismatch},
        {callback(u":///auth/callback?" + good), mismatch},
        {callback(u"://@/auth/callback?" + good), mismatch},
        {callback(u"://:443/auth/callback?" + good), mismatch},
        {callback(u":/auth/callback?" + good + u"#"), mismatch},
        {callback(u":/auth/callback?" + good + u"#x"), mismatch},
        {callback(u":/auth/callback?" + good + u"&extra=1"), mismatch},
        {callback(u":/auth/callback"), mismatch},
        {callback(u":/auth/callback?"), mismatch},
        {callback(u":/auth/other?" + good), mismatch},
        {callback(u":/auth/callback/?" + good), mismatch},
        {u"COM.HALVIST.QUENMAR.NATIVE:/auth/callback?" + good, mismatch},
        {u"https:/auth/callback?" + good, mismatch},
        {callback(u":/auth/callback?state=" + state + u"x&code=" + code), mismatch},
        {callback(u":/auth/callback?state=wrong&error=access_denied"), mismatch},
        {callback(u":/auth/callback?state&code=" + code), mismatch},
        {callback(u":/auth/callback?code=" + code + u"&code=" + code), mismatch},
        {callback(u":/auth/callback?state=" + state + u";code=" + code), mismatch},
        {callback(u":/auth/callback?state=" + state + u"&code=%zz"), mismatch},
        {callback(u":/auth/callback?state=" + state + u"&error=server_error"), invalid},
        {callback(u":/auth/callback?state=" + state + u"&error"), invalid},
        {callback(u":/auth/callback?state=" + state + u"&code"), invalid},
        {callback(u":/auth/callback?state=" + state + u"&code=" + code.chopped(1)), invalid},
        {callback(u":/auth/callback?state=" + state + u"&code=" + code + u"a"), invalid},
        {callback(u":/auth/callback?state=" + state + u"&code=" + code.chopped(1) + u"."), invalid},
        {callback(u":/auth/callback?state=" + state + u"&code=" + code.chopped(1) + u"~"), invalid},
        {callback(u":/auth/callback?state=" + state + u"&code=" + code.chopped(1) + u"%2B"), invalid},
        {callback(u":/auth/callback?state=" + state + u"&state=" + state), invalid},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        try {
            request.code(c.url);
            // Reached only when code() returns, so a link that is let through fails the test with
            // its address in the trace.
            ADD_FAILURE() << "accepted";
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), c.sentence);
            EXPECT_FALSE(issue.unreachable());
        }
    }
}

TEST(BrowserSignInRequest, DeclinedSignInIsACancellation)
{
    // Declining counts only with the right state, in either order; the table above shows that
    // access_denied with a wrong state is a mismatch, and that another error is an invalid link.
    const BrowserSignInRequest request = appendixRequest();
    EXPECT_THROW(request.code(callback(u":/auth/callback?state=" + request.state() + u"&error=access_denied")),
                 CancellationError);
    EXPECT_THROW(request.code(callback(u":/auth/callback?error=access_denied&state=" + request.state())),
                 CancellationError);
}

TEST(BrowserSignInRequest, VerifierAndCodeShapes)
{
    EXPECT_TRUE(BrowserSignInRequest::validVerifier(QString(43, u'a')));
    // 126 and 2 make 128, the longest verifier allowed, and the last two show that "." and "~" are
    // permitted. Lengths 42 and 129 lie just outside the range of 43 to 128.
    EXPECT_TRUE(BrowserSignInRequest::validVerifier(QString(QString(126, u'a') + u".~")));
    EXPECT_FALSE(BrowserSignInRequest::validVerifier(QString(42, u'a')));
    EXPECT_FALSE(BrowserSignInRequest::validVerifier(QString(129, u'a')));
    EXPECT_FALSE(BrowserSignInRequest::validVerifier(QString(QString(42, u'a') + u"+")));
    EXPECT_TRUE(BrowserSignInRequest::validCode(code));
    // Each text here has the right length of 43, so only its last character can be the reason for
    // the refusal. "/" and "=" belong to plain or padded base64, not to the unpadded URL form.
    EXPECT_FALSE(BrowserSignInRequest::validCode(QString(QString(42, u'a') + u"é")));
    EXPECT_FALSE(BrowserSignInRequest::validCode(QString(QString(42, u'a') + u"/")));
    EXPECT_FALSE(BrowserSignInRequest::validCode(QString(QString(42, u'a') + u"=")));
}

} // namespace
