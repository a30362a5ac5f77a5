/*
 * Pins down what SyncOrigin and SyncValidation accept and refuse, and the exact sentences their
 * refusals carry. Both report a refusal by throwing NativeIssue, so small helpers turn the
 * exception into a value that the tables of cases can compare. Most cases sit on both sides of a
 * limit, so moving a limit by one breaks a test. The sentences are compared word for word, so
 * rewording one in the library means changing it here too.
 */
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarSync/SyncOrigin.h"
#include "QuenmarSync/SyncValidation.h"

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

const QString originSentence = QStringLiteral(
    "Use an HTTPS server origin with no path, credentials, query or fragment. HTTP is allowed only for loopback "
    "development.");

// Gives the refusal's message, or nullopt when the constructor accepts the text. Only NativeIssue
// is caught, so any other exception escapes and fails the test.
std::optional<QString> originRefusal(const QString &text)
{
    try {
        SyncOrigin origin(text);
        return std::nullopt;
    } catch (const NativeIssue &issue) {
        return issue.message();
    }
}

TEST(SyncOrigin, AcceptsSchemeHostAndPortAsWritten)
{
    const struct
    {
        const char16_t *text;
        // The text expected back: a lone trailing slash is dropped, while the case of the host's
        // letters stays as written.
        const char16_t *absolute;
    } cases[] = {
        {u"https://accounts.example.com", u"https://accounts.example.com"},
        {u"https://accounts.example.com/", u"https://accounts.example.com"},
        {u"https://Accounts.Example.com:65535", u"https://Accounts.Example.com:65535"},
        {u"http://127.0.0.1:8080", u"http://127.0.0.1:8080"},
        {u"http://localhost", u"http://localhost"},
        {u"http://[::1]:9000/", u"http://[::1]:9000"},
        {u"https://[2001:db8::1]", u"https://[2001:db8::1]"},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromUtf16(c.text);
        SCOPED_TRACE(text.toStdString());
        const SyncOrigin origin(text);
        EXPECT_EQ(origin.absoluteString(), QString::fromUtf16(c.absolute));
        EXPECT_TRUE(origin.url().path().isEmpty());
        EXPECT_TRUE(origin.url().isValid());
    }
    EXPECT_EQ(SyncOrigin(QStringLiteral("http://127.0.0.1:8080")).url().port(), 8080);
}

TEST(SyncOrigin, RefusesEverythingButAnOrigin)
{
    for (const char16_t *text : {
             u"", u"accounts.example.com", u"//accounts.example.com", u"HTTPS://accounts.example.com",
             u"ftp://accounts.example.com", u"http://accounts.example.com", u"http://LOCALHOST",
             u"http://127.0.0.2", u"https://", u"https://accounts.example.com/api",
             u"https://accounts.example.com//", u"https://user@accounts.example.com",
             u"https://@accounts.example.com", u"https://user:pw@accounts.example.com",
             u"https://accounts.example.com?", u"https://accounts.example.com?a=1",
             u"https://accounts.example.com#", u"https://accounts.example.com#top",
             u"https://accounts.example.com:0", u"https://accounts.example.com:65536",
             u"https://accounts.example.com:", u"https://accounts.example.com:99999999999",
             u"https://accounts example.com", u"https://accounts.example.com/%zz", u" https://accounts.example.com",
         }) {
        const QString value = QString::fromUtf16(text);
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(originRefusal(value), originSentence);
    }
}

TEST(SyncValidation, TokenLengthAndCharacters)
{
    // A refusal must also carry the sign-in sentence and not count as an unreachable server, so
    // each false result checks those two as well.
    const auto passes = [](const QString &token) {
        try {
            SyncValidation::token(token);
            return true;
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), u"The account session token is invalid. Sign in again.");
            EXPECT_FALSE(issue.unreachable());
            return false;
        }
    };
    // The length limits are inclusive: 32 and 256 pass, 31 and 257 do not.
    EXPECT_FALSE(passes(QString(31, u'a')));
    EXPECT_TRUE(passes(QString(32, u'a')));
    EXPECT_TRUE(passes(QString(256, u'Z')));
    EXPECT_FALSE(passes(QString(257, u'a')));
    EXPECT_TRUE(passes(QStringLiteral("abcdefghijklmnopqrstuvwxyz-_0123456789ABCD")));
    // Forty letters and one more character make 41, well within the length limits, so only the
    // character itself can cause the refusal.
    for (const char16_t *bad : {u".", u"+", u"/", u"=", u"é", u" ", u"\n"})
        EXPECT_FALSE(passes(QString(40, u'a') + QString::fromUtf16(bad)));
}

TEST(SyncValidation, RevisionRange)
{
    EXPECT_THROW(SyncValidation::revision(-1), NativeIssue);
    EXPECT_NO_THROW(SyncValidation::revision(0));
    // The largest accepted revision is 2^53 - 2; 2^53 - 1 is already refused.
    EXPECT_NO_THROW(SyncValidation::revision(9007199254740990));
    EXPECT_THROW(SyncValidation::revision(9007199254740991), NativeIssue);
    try {
        SyncValidation::revision(std::numeric_limits<qint64>::max());
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), u"The server returned an invalid revision.");
    }
}

TEST(SyncValidation, Timestamps)
{
    // A quarter of a second is exact in binary, so the doubles can be compared for equality. In
    // the next case 12:00 at +02:00 is 10:00 UTC, the same whole second.
    EXPECT_EQ(SyncValidation::date(u"2026-03-01T10:00:00.250Z").unixSeconds(), 1772359200.25);
    EXPECT_EQ(SyncValidation::date(u"2026-03-01T12:00:00+02:00").unixSeconds(), 1772359200);
    // Missing in turn: the time, the zone, the date, everything, and the "T" between date and
    // time.
    for (const char16_t *bad : {u"2026-03-01", u"2026-03-01T10:00:00", u"10:00:00Z", u"", u"2026-03-01 10:00:00Z"}) {
        try {
            SyncValidation::date(QString::fromUtf16(bad));
            ADD_FAILURE() << QString::fromUtf16(bad).toStdString();
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(issue.message(), u"The server returned an invalid timestamp.");
        }
    }
}

TEST(SyncValidation, NonblankCountsUntrimmedUnits)
{
    EXPECT_FALSE(SyncValidation::nonblank(u" \n\t\u2028 ", 80));
    EXPECT_FALSE(SyncValidation::nonblank(u"", 80));
    EXPECT_TRUE(SyncValidation::nonblank(QString(80, u'a'), 80));
    EXPECT_FALSE(SyncValidation::nonblank(QString(81, u'a'), 80));
    // 79 letters and two spaces are 81 units: over the limit, though trimming would leave 79.
    EXPECT_FALSE(SyncValidation::nonblank(QString(QString(79, u'a') + u"  "), 80));
    // This character takes two UTF-16 units, so 40 of them fill the limit of 80 exactly and 41
    // make 82.
    EXPECT_TRUE(SyncValidation::nonblank(QString::fromUtf16(u"\U0001F600").repeated(40), 80));
    EXPECT_FALSE(SyncValidation::nonblank(QString::fromUtf16(u"\U0001F600").repeated(41), 80));
}

} // namespace
