/*
 * Checks a session as JSON, as a value and against the validation rules. Decoding is lenient about
 * a missing emailVerified, a missing or null token and extra keys, but strict about wrong types.
 * Validation takes the time as an argument, so the fixed now decides expiry and results don't
 * depend on the clock. The table starts from session(), which is valid, and changes what the case
 * is about.
 */
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarSync/SyncSession.h"

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

const Date now = Date::fromUnixSeconds(1772359200); // 2026-03-01T10:00:00Z
const QString token(40, u't');

// Expires one second after now, the tightest margin these tests use for a session that is still
// valid.
SyncSession session()
{
    return SyncSession{
        .user = {QUuid::fromString(u"8a7c2f4e-1b2d-4c3e-9f00-112233445566"), QStringLiteral("ada@example.com"),
                 QStringLiteral("Ada"), true},
        .expiresAt = QStringLiteral("2026-03-01T10:00:01Z"),
        .token = token,
    };
}

TEST(SyncSession, DecodesOptionalKeysAndWritesOnlyPresentOnes)
{
    const QByteArray user = R"({"id":"8A7C2F4E-1B2D-4C3E-9F00-112233445566","email":"a@b","displayName":"A"})";
    // An absent token and a null one must decode alike, to no token. The extra key in the first
    // form is ignored.
    for (const QByteArray &noToken : {QByteArray(R"({"user":)" + user + R"(,"expiresAt":"x","extra":1})"),
                                      QByteArray(R"({"user":)" + user + R"(,"expiresAt":"x","token":null})")}) {
        const auto decoded = Json::decode<SyncSession>(noToken);
        EXPECT_FALSE(decoded.user.emailVerified);
        EXPECT_EQ(decoded.token, std::nullopt);
        // Keys come out in alphabetical order and the absent token is left out, not written as
        // null. The defaulted emailVerified is written out.
        EXPECT_EQ(Json::write(decoded), QByteArray(R"({"expiresAt":"x","user":{"displayName":"A","email":"a@b",)"
                                                   R"("emailVerified":false,"id":"8A7C2F4E-1B2D-4C3E-9F00-112233445566"}})"));
    }
    // Without this, a reader that ignored the key and left the default would pass. It also covers
    // an ID in lower case.
    EXPECT_TRUE(Json::decode<SyncUser>(QByteArray(R"({"id":"8a7c2f4e-1b2d-4c3e-9f00-112233445566","email":"a@b",)"
                                                  R"("displayName":"A","emailVerified":true})"))
                    .emailVerified);
    const auto round = Json::decode<SyncSession>(Json::write(session()));
    EXPECT_EQ(round.user, session().user);
    EXPECT_EQ(round.token, token);

    // Optional doesn't mean loosely typed: a null token is fine, but 5 is an error, and 1 doesn't
    // pass for true. A missing expiresAt is refused as well.
    for (const QByteArray &bad : {
             QByteArray(R"({"user":{"id":"x","email":"a","displayName":"A"},"expiresAt":"x"})"),
             QByteArray(R"({"user":{"id":"8a7c2f4e-1b2d-4c3e-9f00-112233445566","email":"a","displayName":"A",)"
                        R"("emailVerified":1},"expiresAt":"x"})"),
             QByteArray(R"({"user":)" + user + R"(})"),
             QByteArray(R"({"user":)" + user + R"(,"expiresAt":5})"),
             QByteArray(R"({"user":)" + user + R"(,"expiresAt":"x","token":5})"),
         }) {
        EXPECT_THROW(Json::decode<SyncSession>(bad), DecodingError) << bad.toStdString();
    }
}

TEST(SyncSession, UserTextComparesUnderCanonicalEquivalence)
{
    SyncUser composed = session().user, decomposed = session().user;
    // The same name as five code units here and six below; comparing the units would call these
    // two users different.
    composed.displayName = QString::fromUtf16(u"Ren\u00E9e");
    decomposed.displayName = QString::fromUtf16(u"Rene\u0301e");
    EXPECT_EQ(composed, decomposed);
    // Guards against an equality so lenient that it overlooks the flag.
    decomposed.emailVerified = false;
    EXPECT_NE(composed, decomposed);
}

TEST(SyncSession, ValidationRunsItsChecksInOrder)
{
    const QString invalid = QStringLiteral("The account session is invalid or expired. Sign in again.");
    const QString timestamp = QStringLiteral("The server returned an invalid timestamp.");
    const QString badToken = QStringLiteral("The account session token is invalid. Sign in again.");
    const QString noToken = QStringLiteral("The server did not provide a desktop session token.");
    // Returns a changed copy, so no case can affect another.
    const auto with = [](auto change) {
        SyncSession s = session();
        change(s);
        return s;
    };
    // Lengths are at their edges: 250 letters and "@b.c" make 254 units and pass, 251 make 255 and
    // fail. A name may have 80 units but not 81.
    const struct
    {
        const char *name;
        SyncSession session;
        // Decides only about a missing token. One that is present is checked either way, so the
        // short token fails with both values.
        bool requireToken;
        std::optional<QString> sentence;
    } cases[] = {
        {"valid", session(), true, std::nullopt},
        {"blank name", with([](SyncSession &s) { s.user.displayName = QStringLiteral("   "); }), false, invalid},
        {"80 units", with([](SyncSession &s) { s.user.displayName = QString(80, u'n'); }), false, std::nullopt},
        {"81 units", with([](SyncSession &s) { s.user.displayName = QString(81, u'n'); }), false, invalid},
        {"254 units", with([](SyncSession &s) { s.user.email = QString(250, u'e') + u"@b.c"; }), false, std::nullopt},
        {"255 units", with([](SyncSession &s) { s.user.email = QString(251, u'e') + u"@b.c"; }), false, invalid},
        {"no at sign", with([](SyncSession &s) { s.user.email = QStringLiteral("ada.example.com"); }), false, invalid},
        {"blank name before bad expiry", with([](SyncSession &s) {
             // Two faults at once show the order: the user's texts are judged before the expiry,
             // so this isn't reported as a bad timestamp.
             s.user.displayName = QString();
             s.expiresAt = QStringLiteral("soon");
         }),
         false, invalid},
        {"bad expiry", with([](SyncSession &s) { s.expiresAt = QStringLiteral("2026-03-02"); }), false, timestamp},
        {"expires now", with([](SyncSession &s) { s.expiresAt = QStringLiteral("2026-03-01T10:00:00Z"); }), false, invalid},
        {"expired", with([](SyncSession &s) { s.expiresAt = QStringLiteral("2026-03-01T11:59:59+02:00"); }), false,
         invalid},
        {"no token, not required", with([](SyncSession &s) { s.token.reset(); }), false, std::nullopt},
        {"no token, required", with([](SyncSession &s) { s.token.reset(); }), true, noToken},
        {"short token", with([](SyncSession &s) { s.token = QString(20, u't'); }), false, badToken},
        {"short token, required", with([](SyncSession &s) { s.token = QString(20, u't'); }), true, badToken},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // The expiry must lie after now: the same second is already expired. Offsets count, so
            // 11:59:59+02:00 is 09:59:59 UTC, one second too early. A bare date is refused for its
            // form although that day is still to come.
            c.session.validate(c.requireToken, now);
            // Reached when nothing was thrown, so a case that expects a sentence fails here.
            EXPECT_EQ(c.sentence, std::nullopt);
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), c.sentence);
            // A bad session must not look like a lost connection to the caller.
            EXPECT_FALSE(issue.unreachable());
        }
    }
}

} // namespace
