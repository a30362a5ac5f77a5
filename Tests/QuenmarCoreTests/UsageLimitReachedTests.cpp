/*
 * Checks how a usage-limit notice is read from a server reply and worded for the user. The reset
 * time goes through a strict date parser, tested first, and a notice is rejected when that parser
 * rejects its time. Notices arrive either as a response body or as a frame, and each form has its
 * own marker field. The wording tests fix the time zone, since the day and hour shown depend on
 * it.
 */
#include <QuenmarCore/Support/InternetDateTime.h>
#include <QuenmarCore/Account/UsageLimitReached.h>

#include <QJsonArray>

#include <gtest/gtest.h>

#include <unicode/timezone.h>

#include <memory>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// Mon 2020-12-21 21:00:00 UTC
const Date monday = Date::fromUnixSeconds(1608584400);

// Formatting follows the default time zone; pin it so that the machine's zone does not matter.
class InTimeZone
{
public:
    // The current default is copied before the body replaces it; member initialisers run first, so
    // the saved zone is the earlier one.
    explicit InTimeZone(const char *id)
        : m_saved(icu::TimeZone::createDefault())
    {
        // ICU takes ownership of the zone passed to adoptDefault, so it is not deleted here.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone(id));
    }
    // The saved zone is released from the pointer because ICU owns it from now on; keeping it
    // would delete it twice. Running in the destructor restores the zone even when an assertion
    // leaves the test early.
    ~InTimeZone() { icu::TimeZone::adoptDefault(m_saved.release()); }

private:
    std::unique_ptr<icu::TimeZone> m_saved;
};

const QLocale enUS(QLocale::English, QLocale::UnitedStates);
const QLocale deDE(QLocale::German, QLocale::Germany);

std::optional<UsageLimitReached> body(const char *json)
{
    return UsageLimitReached::fromBody(QByteArray(json));
}

} // namespace

TEST(InternetDateTime, ParsesOnlyTheStrictForm)
{
    // An empty offset means that the text must be refused; otherwise it is the distance in seconds
    // from the shared Monday instant. Offsets are subtracted, so 22:30 at +01:30 is 21:00 UTC, and
    // 16:00 at -05:00 is the same. Fractions count to the millisecond, which turns .0004 into 0.
    struct Case { const char16_t *text; std::optional<double> offsetFromMonday; };
    const Case cases[] = {
        {u"2020-12-21T21:00:00Z", 0},
        {u"2020-12-21T21:00:00.123Z", 0.123},
        {u"2020-12-21T21:00:00.5Z", 0.5},
        {u"2020-12-21T21:00:00.0004Z", 0},
        {u"2020-12-21T22:30:00+01:30", 0},
        {u"2020-12-21T16:00:00.250-05:00", 0.25},
        {u"2020-12-22T00:00:00Z", 3 * 3600},
        {u"2020-12-21", std::nullopt},                // a date alone
        {u"2020-12-21T21:00:00", std::nullopt},       // no zone
        {u"21:00:00Z", std::nullopt},
        {u"2020-12-21T21:00Z", std::nullopt},         // no seconds
        {u"2020-12-21 21:00:00Z", std::nullopt},
        {u"2020-12-21t21:00:00z", std::nullopt},
        {u"20201221T210000Z", std::nullopt},
        {u"2020-12-21T21:00:00+0100", std::nullopt},  // offset without a colon
        {u"2020-12-21T21:00:00+01", std::nullopt},
        {u"2020-12-21T21:00:00.Z", std::nullopt},
        {u"2020-12-21T21:00:00Z ", std::nullopt},
        {u"2020-12-21T24:00:00Z", std::nullopt},
        {u"2020-12-21T21:60:00Z", std::nullopt},
        {u"2020-13-21T21:00:00Z", std::nullopt},
        {u"2021-02-29T00:00:00Z", std::nullopt},
        {u"٢٠٢٠-12-21T21:00:00Z", std::nullopt},      // digits other than ASCII
        {u"", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto parsed = InternetDateTime::parse(QStringView(c.text));
        const auto expected = c.offsetFromMonday ? std::optional(monday.addingSeconds(*c.offsetFromMonday)) : std::nullopt;
        // This must stop the test on a mismatch, because the comparison below reads both values.
        ASSERT_EQ(parsed.has_value(), expected.has_value()) << QString::fromUtf16(c.text).toStdString();
        if (parsed) {
            EXPECT_DOUBLE_EQ(parsed->secondsSinceReferenceDate, expected->secondsSinceReferenceDate)
                << QString::fromUtf16(c.text).toStdString();
        }
    }
    EXPECT_EQ(InternetDateTime::parse(u"2020-02-29T12:00:00Z"), Date::fromDateTime(QDateTime(QDate(2020, 2, 29), QTime(12, 0), Qt::UTC)));
    // Before 1970 the fraction still runs forward: -1 + 0.999 gives -0.001.
    EXPECT_EQ(InternetDateTime::parse(u"1969-12-31T23:59:59.999Z"), Date::fromUnixSeconds(-0.001));
    // The same instant with fractional seconds is bit-for-bit the value the rest of the store uses.
    EXPECT_EQ(InternetDateTime::parse(u"2020-12-21T23:00:00.123+02:00"),
              Date::fromDateTime(QDateTime(QDate(2020, 12, 21), QTime(21, 0, 0, 123), Qt::UTC)));
}

TEST(UsageLimitReached, ParsesNoticesFromBodiesAndFrames)
{
    // Unknown fields such as "extra" are ignored, and the time is written with a fraction to show
    // that both spellings give the same instant.
    const auto fair = body(R"({"code":"limit-reached","kind":"dictation","resetsAt":"2020-12-21T21:00:00.000Z","fairUse":true,"extra":1})");
    EXPECT_EQ(fair, UsageLimitReached(UsageLimitReached::Kind::dictation, monday, true));
    EXPECT_EQ(body(R"({"code":"limit-reached","kind":"meeting","resetsAt":"2020-12-21T22:00:00+01:00"})"),
              UsageLimitReached(UsageLimitReached::Kind::meeting, monday, false));
    // Only a JSON boolean sets the flag. The string "true" leaves it false but does not spoil the
    // notice.
    EXPECT_EQ(body(R"({"code":"limit-reached","kind":"review","resetsAt":"2020-12-21T21:00:00Z","fairUse":"true"})")->fairUse, false);

    // Each entry lacks or alters one thing: the case or value of a word, the marker field, the
    // time's form or type, the kind, or the outer object. Text that is not JSON, and an empty
    // body, must give no notice either.
    const char *refused[] = {
        R"({"code":"limit-reached","kind":"Dictation","resetsAt":"2020-12-21T21:00:00Z"})",
        R"({"code":"limit-reached","kind":"transcription","resetsAt":"2020-12-21T21:00:00Z"})",
        R"({"code":"Limit-Reached","kind":"cleanup","resetsAt":"2020-12-21T21:00:00Z"})",
        R"({"code":"quota","kind":"cleanup","resetsAt":"2020-12-21T21:00:00Z"})",
        R"({"type":"limit","kind":"cleanup","resetsAt":"2020-12-21T21:00:00Z"})",
        R"({"code":"limit-reached","kind":"cleanup","resetsAt":"2020-12-21"})",
        R"({"code":"limit-reached","kind":"cleanup","resetsAt":"2020-12-21T21:00:00"})",
        R"({"code":"limit-reached","kind":"cleanup","resetsAt":1608584400})",
        R"({"code":"limit-reached","resetsAt":"2020-12-21T21:00:00Z"})",
        R"([{"code":"limit-reached","kind":"cleanup","resetsAt":"2020-12-21T21:00:00Z"}])",
        "Too Many Requests",
        "",
    };
    for (const char *json : refused)
        EXPECT_FALSE(body(json).has_value()) << json;

    // A frame is recognised by its "type" and a body by its "code". The cases below show that
    // neither marker stands in for the other, and another type is not a limit notice.
    const QJsonObject frame{{u"type"_s, u"limit"_s}, {u"kind"_s, u"cleanup"_s}, {u"resetsAt"_s, u"2020-12-21T21:00:00Z"_s}};
    EXPECT_EQ(UsageLimitReached::fromFrame(frame), UsageLimitReached(UsageLimitReached::Kind::cleanup, monday, false));
    QJsonObject other = frame;
    other[u"type"_s] = u"final"_s;
    EXPECT_FALSE(UsageLimitReached::fromFrame(other).has_value());
    other = frame;
    other[u"code"_s] = u"limit-reached"_s;
    other.remove(u"type"_s);
    EXPECT_FALSE(UsageLimitReached::fromFrame(other).has_value());
}

TEST(UsageLimitReached, EqualOnlyWhenEveryFieldIs)
{
    // The comparisons change one field at a time, and a millisecond is enough to make two notices
    // differ.
    const UsageLimitReached notice(UsageLimitReached::Kind::review, monday, true);
    EXPECT_EQ(notice, UsageLimitReached(UsageLimitReached::Kind::review, monday, true));
    EXPECT_NE(notice, UsageLimitReached(UsageLimitReached::Kind::meeting, monday, true));
    EXPECT_NE(notice, UsageLimitReached(UsageLimitReached::Kind::review, monday.addingSeconds(0.001), true));
    EXPECT_NE(notice, UsageLimitReached(UsageLimitReached::Kind::review, monday, false));
    EXPECT_EQ(allCases<UsageLimitReached::Kind>().size(), 4);
    EXPECT_EQ(rawValue(UsageLimitReached::Kind::cleanup), u"cleanup"_s);
}

TEST(UsageLimitReached, SaysWhenTheLimitResets)
{
    // The object has to be named: a temporary would restore the old zone at the end of this
    // statement.
    const InTimeZone utc("UTC");
    const UsageLimitReached fair(UsageLimitReached::Kind::dictation, monday, true);
    const UsageLimitReached free(UsageLimitReached::Kind::meeting, monday, false);

    // ICU's English data puts a narrow no-break space before the day period.
    EXPECT_EQ(fair.message(enUS, false), u"Daily cloud transcription limit reached — resets at 9:00\u202FPM. On-device recognition still works."_s);
    // The billing flag changes only the free-limit sentence; a fair-use notice offers no upgrade.
    // That notice names an hour, while the free one names a day.
    EXPECT_EQ(fair.message(enUS, true), fair.message(enUS, false));
    // The locale shapes only the time or date; the sentence around it stays English.
    EXPECT_EQ(fair.message(deDE, false), u"Daily cloud transcription limit reached — resets at 21:00. On-device recognition still works."_s);
    EXPECT_EQ(free.message(enUS, false), u"Free limit reached — resets Mon, Dec 21. Use on-device dictation meanwhile."_s);
    EXPECT_EQ(free.message(enUS, true), u"Free limit reached — resets Mon, Dec 21. Upgrade or use on-device."_s);
    EXPECT_EQ(UsageLimitReached::resetText(monday, deDE), u"Mo., 21. Dez."_s);
    EXPECT_EQ(UsageLimitReached::resetText(monday, QLocale(QLocale::English, QLocale::UnitedKingdom)), u"Mon, 21 Dec"_s);

    // The description is the sentence with billing off.
    EXPECT_TRUE(free.localizedDescription().endsWith(u" Use on-device dictation meanwhile."_s));
    // Catching by reference to the base type keeps the thrown object whole, so its own description
    // is used when callers know only Error.
    try {
        throw free;
    } catch (const Error &error) {
        EXPECT_EQ(error.localizedDescription(), free.message(QLocale::system(), UsageLimitReached::billingEnabled));
    }
}

TEST(UsageLimitReached, FormatsInTheCurrentTimeZone)
{
    // 21:00 UTC is nine hours later in Tokyo, past midnight, so both the hour and the weekday must
    // change: Monday the 21st becomes Tuesday the 22nd.
    const InTimeZone tokyo("Asia/Tokyo"); // 06:00 the next morning
    const UsageLimitReached fair(UsageLimitReached::Kind::dictation, monday, true);
    EXPECT_TRUE(fair.message(enUS, false).contains(u"resets at 6:00\u202FAM."_s));
    EXPECT_EQ(UsageLimitReached::resetText(monday, enUS), u"Tue, Dec 22"_s);
}
