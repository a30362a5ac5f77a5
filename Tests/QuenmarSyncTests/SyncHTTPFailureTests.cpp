/*
 * Pins down how a failed HTTP reply from the account server turns into a typed failure: the wait
 * read from a header, the code read from a JSON body, the sentence shown to the user, and the
 * wrapper that marks a failure as safe to retry. The parsers are called as static functions on
 * literal input, so no transport takes part. The clock is passed in as the fixed `now`, which
 * keeps date headers reproducible. The last test joins the pieces: status and wait together decide
 * whether retrySafe wraps an HTTP failure or hands it back.
 */
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Concurrency/RetrySafeFailure.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncHTTPFailure.h"

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

// 2026-03-01T10:00:00Z, a Sunday.
const Date now = Date::fromUnixSeconds(1772359200);

TEST(SyncHTTPFailure, RetryAfterReadsSecondsAndDates)
{
    // A header that is present but unusable gives 0.8 seconds, while an absent one gives no value.
    // Dates yield their distance from `now`, floored at zero: 10:02:00 less 10:00:00 is 120, and
    // the day before is 0, not negative. Spaces and tabs around a number are tolerated but a
    // newline is not, so "\t0\t" reads as 0 and "5\n" falls back.
    const struct
    {
        const char16_t *header;
        double seconds;
    } cases[] = {
        {u"120", 120},
        {u" 2.5 ", 2.5},
        {u"\t0\t", 0},
        {u"1e2", 100},
        {u"1e308", 1e308},
        {u"+7", 7},
        {u"-1", 0.8},
        {u"-0.5", 0.8},
        {u"inf", 0.8},
        {u"infinity", 0.8},
        {u"NaN", 0.8},
        {u"1e400", 0.8},
        {u"5\n", 0.8},
        {u"\n5", 0.8},
        {u"5 seconds", 0.8},
        {u"", 0.8},
        {u"+-5", 0.8},
        {u"Sun, 01 Mar 2026 10:02:00 GMT", 120},
        {u"Sunday, 01-Mar-26 10:00:30 GMT", 30},
        {u"Sun Mar  1 10:00:05 2026", 5},
        {u"Sat, 28 Feb 2026 10:00:00 GMT", 0},
        {u"Sun, 01 Mar 2026 10:00:00 GMT", 0},
        {u"Mon, 01 Mar 2026 10:02:00 GMT", 0.8}, // the weekday does not match the date
        {u"Sun, 01 Mar 2026 10:02:00 UTC", 0.8},
        {u"Sun, 31 Feb 2026 10:02:00 GMT", 0.8},
    };
    for (const auto &c : cases) {
        const QString header = QString::fromUtf16(c.header);
        SCOPED_TRACE(header.toStdString());
        EXPECT_EQ(SyncHTTPFailure::retryAfter(header, now), c.seconds);
    }
    EXPECT_EQ(SyncHTTPFailure::retryAfter(std::nullopt, now), std::nullopt);
}

TEST(SyncHTTPFailure, CodeFromBody)
{
    // Forty characters is the longest code accepted; the row after it adds one more 'a' and gets
    // no code. In the raw literals `\n` is a JSON escape, so that code really ends in a newline
    // once decoded and must still be refused.
    const QByteArray forty(40, 'a');
    const struct
    {
        QByteArray body;
        std::optional<QString> code;
    } cases[] = {
        {R"({"code":"rate-limited"})", QStringLiteral("rate-limited")},
        {R"({"code":"x","message":"ignored"})", QStringLiteral("x")},
        {R"({"code":")" + forty + R"("})", QString::fromLatin1(forty)},
        {R"({"code":")" + forty + R"(a"})", std::nullopt},
        {R"({"code":"Rate-limited"})", std::nullopt},
        {R"({"code":"-limited"})", std::nullopt},
        {R"({"code":"rate_limited"})", std::nullopt},
        {R"({"code":"rate-limited\n"})", std::nullopt},
        {R"({"code":""})", std::nullopt},
        {R"({"code":42})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["rate-limited"])", std::nullopt},
        {"not json", std::nullopt},
        {"{\"code\":\"caf\xC3\xA9\"}", std::nullopt},
        {"{\"code\":\"a\xFF\"}", std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body.toStdString());
        EXPECT_EQ(SyncHTTPFailure::code(c.body), c.code);
    }
}

TEST(SyncHTTPFailure, SentenceDependsOnStatusAlone)
{
    const struct
    {
        int status;
        const char16_t *sentence;
    } cases[] = {
        {401, u"This session expired or the credentials were rejected. Sign in again."},
        {403, u"This account cannot access the requested item."},
        {404, u"The web copy is unavailable. Your local copy is unchanged."},
        {409, u"The web copy changed. Review its latest revision before replacing it. Local changes have been kept."},
        {413, u"This upload exceeds the server\u2019s size limit. Your local copy is unchanged."},
        {429, u"Too many requests. Wait briefly and try again."},
        {500, u"The account server could not complete this request. Your local copy is unchanged."},
        {418, u"The account server could not complete this request. Your local copy is unchanged."},
    };
    for (const auto &c : cases) {
        // Each status is tried bare and then with a code and a wait, so neither can leak into the
        // text. Status 418 has no sentence of its own and shares the one for 500.
        EXPECT_EQ(SyncHTTPFailure(c.status).localizedDescription(), QString::fromUtf16(c.sentence));
        EXPECT_EQ(SyncHTTPFailure(c.status, QStringLiteral("conflict"), 3).localizedDescription(),
                  QString::fromUtf16(c.sentence));
    }
}

template<class E>
std::exception_ptr ptr(const E &error)
{
    return std::make_exception_ptr(error);
}

TEST(SyncHTTPFailure, RetrySafeMarksAdvisedBusyStatusesAndUnreachableService)
{
    for (int status : {429, 502, 503}) {
        try {
            // rethrow_exception always throws, so a failure that came back unwrapped would miss
            // this catch, escape the test body and be reported by GoogleTest.
            std::rethrow_exception(SyncClient::retrySafe(ptr(SyncHTTPFailure(status, QStringLiteral("busy"), 3))));
        } catch (const RetrySafeFailure &failure) {
            EXPECT_EQ(failure.afterSeconds(), 3);
            EXPECT_THROW(std::rethrow_exception(failure.underlying()), SyncHTTPFailure);
            try {
                std::rethrow_exception(failure.underlying());
            } catch (const SyncHTTPFailure &underlying) {
                EXPECT_EQ(underlying, SyncHTTPFailure(status, QStringLiteral("busy"), 3));
            }
        }
    }
    try {
        std::rethrow_exception(SyncClient::retrySafe(ptr(NativeIssue(QStringLiteral("unreached"), true))));
    } catch (const RetrySafeFailure &failure) {
        EXPECT_EQ(failure.afterSeconds(), std::nullopt);
        EXPECT_EQ(failure.localizedDescription(), u"unreached");
    }

    // Everything else comes back as it was.
    const std::exception_ptr unchanged[] = {
        ptr(SyncHTTPFailure(503)),
        ptr(SyncHTTPFailure(500, std::nullopt, 3)),
        ptr(SyncHTTPFailure(401, std::nullopt, 3)),
        ptr(NativeIssue(QStringLiteral("reached"), false)),
        ptr(UsageLimitReached(UsageLimitReached::Kind::cleanup, now, false)),
        ptr(CancellationError()),
    };
    // Comparing exception_ptr values asks whether both refer to the same exception object, so an
    // equal copy would not pass. The first two entries show that a wait and a busy status are both
    // needed: 503 lacks the wait, and 500 has one but does not qualify.
    for (const std::exception_ptr &error : unchanged)
        EXPECT_EQ(SyncClient::retrySafe(error), error);
}

} // namespace
