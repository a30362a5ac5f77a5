/*
 * Checks the activity figures from the raw records up to the page and the shared picture. Local
 * history goes through WorkspaceActivity, while account figures arrive through WorkspaceAnalytics
 * or are read by Day::week; InsightsPageState and ShareCardModel then turn either source into
 * texts and bars. The early tests feed those steps plain values with a fixed time, zone and
 * locale, so results do not depend on the machine. The last one drives the real view with a fake
 * account source and fake save panels.
 */
#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Workspace/AnalyticsShareCard.h"
#include "QuenmarNative/Workspace/WorkspaceActivity.h"
#include "QuenmarNative/Workspace/Views/WorkspaceInsights.h"

#include "../Workspace/Eventually.h"

#include <TestSupport/RunUntilDone.h>

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The calendar takes ownership of the zone object. ICU answers an unknown zone name with GMT
// instead of failing, so a misspelled name would show up as wrong days, not as an error.
std::unique_ptr<icu::Calendar> calendarIn(const char *zone)
{
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::createTimeZone(zone), status);
    return calendar;
}

// With a Z in the text the instant is already fixed; the zone argument changes how it is
// expressed, not when it is.
Date at(const char *iso, const char *zone = "UTC")
{
    return Date::fromDateTime(QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toTimeZone(QTimeZone(zone)));
}

// Reads the figures as wall-clock time in the zone, which the tests around a clock change need.
Date local(int y, int m, int d, int h, int min, int s, const char *zone)
{
    return Date::fromDateTime(QDateTime(QDate(y, m, d), QTime(h, min, s), QTimeZone(zone)));
}

SavedTranscript record(int n, Date created, QString text, double duration = 0, CaptureMode mode = CaptureMode::dictation,
                       bool imported = false)
{
    SavedTranscript t;
    // Pads n to eight digits to form the first group of the id, so 1 gives 00000001 and different
    // numbers give different records.
    t.id = QUuid::fromString(u"%1-6B1E-4C0A-9D2F-3E8A5B7C9D10"_s.arg(n, 8, 10, QLatin1Char('0')));
    t.createdAt = created;
    t.text = std::move(text);
    t.duration = duration;
    t.mode = mode;
    t.imported = imported;
    return t;
}

// Starts with an empty word cache each time. Tests reuse record number 1 with other texts, and a
// shared cache would tie those cases together.
WorkspaceActivity figures(const QList<SavedTranscript> &history, Date now, const char *zone = "UTC")
{
    WorkspaceWordCounts counts;
    return WorkspaceActivity(history, now, *calendarIn(zone), counts);
}

TEST(WorkspaceActivity, WordsAreTheWordRulesWordsWithoutSpaceOrPunctuation)
{
    // Apostrophes and decimal points stay inside a word, while slashes and hyphens part it:
    // "It's", "3.5", "km", "h", "on", "2026", "03" and "29" make 8. An accent written as a
    // separate combining mark does not split its word, and an emoji counts as none.
    const struct
    {
        QString text;
        qint64 words;
    } cases[] = {
        {u""_s, 0},
        {u"   \n\t "_s, 0},
        {u"Hello, world!"_s, 2},
        {u"It's 3.5 km/h \u2014 on 2026-03-29."_s, 8}, // dashes part the date
        {u"caf\u00E9 e\u0301t\u00E9 \U0001F44D"_s, 2},
        {u"\u2026 \u2014 !!! ??"_s, 0},
        {u"Room 101 and room B-12"_s, 6},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WorkspaceActivity::wordCount(c.text), c.words) << c.text.toStdString();
}

TEST(WorkspaceActivity, KeepsRecordsUpToNowAndCountsEachFigureByItsRule)
{
    const Date now = at("2026-12-29T15:00:00Z");
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Date earlier = at("2026-12-29T09:00:00Z");
    // One record for each rule. A dictation drops out entirely if it is imported, blank, dated
    // after now or without a valid date. An unusable duration costs it the recording time alone,
    // not its words.
    const QList<SavedTranscript> history{
        record(1, now, u"one two three"_s, 60),                        // at now: counted
        record(2, Date{now.secondsSinceReferenceDate + 1}, u"future words here"_s, 60), // nowhere
        record(3, earlier, u"imported words"_s, 60, CaptureMode::dictation, true),     // nowhere
        record(4, earlier, u"  \n  "_s, 60),                                          // nowhere
        record(5, earlier, u"zero"_s, 0),
        record(6, earlier, u"negative"_s, -5),
        record(7, earlier, u"not a number"_s, nan),
        record(8, earlier, u"infinite"_s, inf),
        record(9, earlier, u"too long"_s, 14400.5),
        record(10, earlier, u"four hours exactly"_s, 14400),
        record(11, earlier, {}, 0, CaptureMode::meeting),                              // an empty meeting counts
        record(12, Date{now.secondsSinceReferenceDate + 5}, u"later meeting"_s, 0, CaptureMode::meeting),
        record(13, earlier, u"imported meeting"_s, 0, CaptureMode::meeting, true),
        record(14, Date{std::numeric_limits<double>::quiet_NaN()}, u"no date"_s, 30),
    };
    const WorkspaceActivity a = figures(history, now);
    EXPECT_EQ(a.dictations, 7); // 1, 5, 6, 7, 8, 9, 10
    // In record order 1, 5, 6, 7, 8, 9 and 10: "zero" and "negative" add one word each although
    // their durations are unusable.
    EXPECT_EQ(a.words, 3 + 1 + 1 + 3 + 1 + 2 + 3);
    // Four hours is the inclusive upper limit: 14400 seconds count and 14400.5 do not. Zero,
    // negative, infinite and not-a-number durations add nothing.
    EXPECT_DOUBLE_EQ(a.recordingSeconds, 60 + 14400);
    ASSERT_TRUE(a.wordsPerMinute);
    // The rate uses just the two records with a usable duration, 3 words each. That is 6 words
    // over 14460 seconds, about 0.02 a minute, so the figure is present and rounds to 0 rather
    // than missing.
    EXPECT_EQ(*a.wordsPerMinute, std::llround(6.0 * 60 / 14460));
    // Record 11 alone: 12 lies in the future and 13 is imported.
    EXPECT_EQ(a.meetings, 1);
    ASSERT_EQ(a.days.size(), 7);
    // Every counted dictation is from today, so the last of the seven days holds the whole total.
    EXPECT_EQ(a.days.last().words, a.words);
}

TEST(WorkspaceActivity, WordsPerMinuteNeedsASecondAndRoundsHalvesAway)
{
    const Date now = at("2026-12-29T15:00:00Z");
    // Below one second there is no rate at all, although 3 words in 0.9 seconds would compute to
    // 200. Five words in 120 seconds give 2.5 and must become 3; rounding halves to even would
    // give 2.
    const struct
    {
        double seconds;
        QString text;
        std::optional<qint64> wpm;
    } cases[] = {
        {0.9, u"a b c"_s, std::nullopt},
        {1.0, u"word"_s, 60},
        {120, u"one two three four five"_s, 3}, // 2.5
        {120, u"one two three"_s, 2},           // 1.5 → 2
        {180, u"one two three four five six seven"_s, 2}, // 2.33
    };
    for (const auto &c : cases) {
        const WorkspaceActivity a = figures({record(1, now, c.text, c.seconds)}, now);
        EXPECT_EQ(a.wordsPerMinute, c.wpm) << c.seconds;
    }
    const WorkspaceActivity empty = figures({}, now);
    EXPECT_EQ(empty.dictations, 0);
    EXPECT_EQ(empty.words, 0);
    EXPECT_EQ(empty.meetings, 0);
    EXPECT_EQ(empty.recordingSeconds, 0);
    EXPECT_FALSE(empty.wordsPerMinute);
    // Without any history the week still has its seven days, all at zero, so the chart keeps its
    // shape.
    ASSERT_EQ(empty.days.size(), 7);
    for (const auto &d : empty.days)
        EXPECT_EQ(d.words, 0);
}

TEST(WorkspaceActivity, DaysAreCalendarDaysOfTheGivenZone)
{
    // Berlin moves its clocks forward on 29 March 2026: that day has 23 hours.
    const char *zone = "Europe/Berlin";
    // With now on the 31st, the seven days run from the 25th at index 0 to the 31st at index 6,
    // which puts the short day, the 29th, at index 4.
    const Date now = local(2026, 3, 31, 10, 0, 0, zone);
    const QList<SavedTranscript> history{
        record(1, local(2026, 3, 29, 0, 0, 0, zone), u"start of the short day"_s),   // 5 words on the 29th
        record(2, local(2026, 3, 30, 0, 0, 0, zone), u"next day"_s),                 // 2 on the 30th
        record(3, local(2026, 3, 29, 23, 59, 59, zone), u"late"_s),                  // 1 on the 29th
        record(4, local(2026, 3, 23, 12, 0, 0, zone), u"eight days ago"_s),          // totals only
        record(5, local(2026, 3, 25, 0, 0, 0, zone), u"oldest day"_s),               // first of the seven
    };
    const WorkspaceActivity a = figures(history, now, zone);
    ASSERT_EQ(a.days.size(), 7);
    EXPECT_EQ(a.days[0].date.secondsSinceReferenceDate, local(2026, 3, 25, 0, 0, 0, zone).secondsSinceReferenceDate);
    EXPECT_EQ(a.days[6].date.secondsSinceReferenceDate, local(2026, 3, 31, 0, 0, 0, zone).secondsSinceReferenceDate);
    // The step from the 29th to the 30th is 23 hours. Stepping back in fixed blocks of 24 hours
    // would miss midnight for the days before the change.
    EXPECT_EQ(a.days[5].date.secondsSinceReferenceDate - a.days[4].date.secondsSinceReferenceDate, 23 * 3600);
    EXPECT_EQ(a.days[4].date.secondsSinceReferenceDate - a.days[3].date.secondsSinceReferenceDate, 24 * 3600);
    // Index 4 collects the 5 words from midnight and the 1 from a second before the next midnight.
    // Index 5 begins with the record made exactly at 00:00.
    const QList<qint64> words{2, 0, 0, 0, 6, 2, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(a.days[i].words, words[i]) << i;
    // Totals are not limited to the week: the 3 words from the 23rd make it 13, while the seven
    // days add up to 10.
    EXPECT_EQ(a.words, 5 + 2 + 1 + 3 + 2);
}

TEST(WorkspaceActivity, CountsAreKeptPerRecordUntilItsRevisionOrTextChanges)
{
    // One cache for the whole test, since the point is what it does when the same record comes
    // back changed.
    WorkspaceWordCounts counts;
    SavedTranscript r = record(1, Date{}, u"one two"_s);
    EXPECT_EQ(counts.count(r), 2);
    r.text = u"one two three"_s; // same revision, new text: counted again
    EXPECT_EQ(counts.count(r), 3);
    // A new revision with the same text must leave the count at 3.
    ++r.sourceRevision;
    EXPECT_EQ(counts.count(r), 3);
}

// Gives the days 10, 20, 30 and so on as their words, in the order of the dates, so a test can
// tell from the count which day it has.
SyncInsights insights(const QString &zone, const QStringList &dates)
{
    SyncInsights i;
    i.timeZone = zone;
    qint64 n = 0;
    for (const QString &d : dates)
        i.last30Days.append(SyncInsights::Day{d, 1, ++n * 10, 0, 0});
    i.totals = {1234567, 89, 4, 0};
    return i;
}

TEST(WorkspaceActivity, TheAccountWeekIsTheLastSevenReadableDaysInTheInsightsZone)
{
    QStringList month;
    for (int d = 1; d <= 30; ++d)
        month.append(u"2026-11-%1"_s.arg(d, 2, 10, QLatin1Char('0')));
    // The last seven of thirty dates are the 24th to the 30th, recognisable by their 240 and 300
    // words. Each begins at midnight in New York, not in UTC.
    const QList<WorkspaceActivity::Day> week = WorkspaceActivity::Day::week(insights(u"America/New_York"_s, month));
    ASSERT_EQ(week.size(), 7);
    EXPECT_EQ(week.first().date.secondsSinceReferenceDate, local(2026, 11, 24, 0, 0, 0, "America/New_York").secondsSinceReferenceDate);
    EXPECT_EQ(week.first().words, 240);
    EXPECT_EQ(week.last().words, 300);

    // Fewer than seven dates are returned as they are, without days added to fill the week.
    EXPECT_EQ(WorkspaceActivity::Day::week(insights(u"UTC"_s, {u"2026-11-01"_s, u"2026-11-02"_s, u"2026-11-03"_s})).size(), 3);
    QStringList broken = month;
    // Index 27 is the 28th, inside the last seven, and November has no 31st. The unreadable date
    // is dropped and the 23rd does not move up in its place, so six days remain.
    broken[27] = u"2026-11-31"_s;
    EXPECT_EQ(WorkspaceActivity::Day::week(insights(u"UTC"_s, broken)).size(), 6);
    broken[27] = u"28/11/2026"_s;
    EXPECT_EQ(WorkspaceActivity::Day::week(insights(u"UTC"_s, broken)).size(), 6);
    // An unknown zone reads the dates in the device's zone (UTC in these tests).
    const auto unknown = WorkspaceActivity::Day::week(insights(u"Mars/Olympus_Mons"_s, {u"2026-11-01"_s}));
    ASSERT_EQ(unknown.size(), 1);
    EXPECT_EQ(unknown[0].date.secondsSinceReferenceDate, at("2026-11-01T00:00:00Z").secondsSinceReferenceDate);
}

// The account as the page asks it: a signed-in user and answers the test releases.
class FakeInsights final : public InsightsSource
{
public:
    std::optional<QString> signedIn;
    int asked = 0;
    // Must be set before a load with a signed-in user, since insights() calls it without a check.
    // Tests replace it between loads to give each request its own delay and result.
    std::function<QCoro::Task<SyncInsights>()> answer;
    std::optional<QString> user() const override { return signedIn; }
    QCoro::Task<SyncInsights> insights(QString) override
    {
        ++asked;
        return answer();
    }
};

// An answer that arrives after the given time; no result stands for a request that fails. Both
// parameters are taken by value because the coroutine goes on after the caller's temporaries are
// gone.
QCoro::Task<SyncInsights> after(std::chrono::milliseconds wait, std::optional<SyncInsights> result)
{
    co_await Clock::continuous().sleep(wait, {});
    if (!result)
        throw NativeIssue(u"The account service answered 500."_s);
    co_return *result;
}

TEST(WorkspaceAnalytics, LoadsForTheSignedInUserAndOnlyTheLatestCallWrites)
{
    FakeInsights source;
    WorkspaceAnalytics analytics;
    // Without a user the notice is set straight away and no loading state begins.
    auto signedOut = analytics.load(source, u"UTC"_s);
    EXPECT_EQ(analytics.notice(), u"Showing activity saved on this computer."_s);
    EXPECT_FALSE(analytics.loading());

    source.signedIn = u"user-a"_s;
    source.answer = [] { return after(20ms, insights(u"UTC"_s, {u"2026-11-01"_s})); };
    auto first = analytics.load(source, u"UTC"_s);
    EXPECT_TRUE(analytics.loading());
    EXPECT_FALSE(analytics.notice());
    source.answer = [] { return after(60ms, std::nullopt); };
    // The first answer comes after 20 ms, while this one is still waiting for its 60 ms. That
    // order lets the older, successful result arrive in the middle of the newer request.
    auto second = analytics.load(source, u"UTC"_s); // supersedes the first
    // If the first answer's end also cleared the loading state, this wait would finish too early
    // and the failure notice checked below would not be there yet.
    ASSERT_TRUE(eventually([&] { return !analytics.loading(); }));
    EXPECT_FALSE(analytics.insights()) << "the superseded answer changed nothing";
    EXPECT_EQ(analytics.notice(), u"Account activity could not be loaded. Showing activity saved on this computer."_s);

    source.answer = [] { return after(1ms, insights(u"UTC"_s, {u"2026-11-01"_s})); };
    auto third = analytics.load(source, u"UTC"_s);
    ASSERT_TRUE(eventually([&] { return analytics.insights().has_value(); }));
    // The same user again keeps the figures while loading; another user drops them at once.
    source.answer = [] { return after(30ms, insights(u"UTC"_s, {u"2026-11-02"_s})); };
    // Takes 30 ms, so it is still under way when the user changes below and becomes a superseded
    // request of the former user.
    auto same = analytics.load(source, u"UTC"_s);
    EXPECT_TRUE(analytics.insights());
    source.signedIn = u"user-b"_s;
    auto other = analytics.load(source, u"UTC"_s);
    EXPECT_FALSE(analytics.insights());
    EXPECT_TRUE(analytics.loading());
    // Lets the last request finish before the source and the analytics object go out of scope.
    ASSERT_TRUE(eventually([&] { return !analytics.loading(); }));
}

TEST(InsightsPage, TextsForLocalAndAccountFigures)
{
    // Fixed, so digit grouping and texts do not follow the locale of the machine.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    const WorkspaceActivity empty = figures({}, at("2026-12-29T15:00:00Z"));
    const InsightsPageState s = InsightsPageState::make(empty, std::nullopt, WorkspaceAnalytics::signedOutNotice, false, english);
    EXPECT_EQ(s.notice, u"Showing activity saved on this computer."_s);
    EXPECT_EQ(s.totals, (QList<std::pair<QString, QString>>{{u"Dictated words"_s, u"0"_s}, {u"Dictations"_s, u"0"_s}, {u"Meetings"_s, u"0"_s}}));
    EXPECT_FALSE(s.shareEnabled);
    EXPECT_TRUE(s.chartEmpty);
    EXPECT_EQ(s.emptyText, u"Your activity will appear after your first dictation."_s);
    EXPECT_EQ(s.details, (QList<std::pair<QString, QString>>{{u"Dictation recording time"_s, u"0 min"_s},
                                                            {u"Words per recording minute"_s, u"Not enough data"_s}}));

    const Date now = at("2026-12-29T15:00:00Z");
    // A local total of 59 seconds reads "0 min", unlike duration(59) further down, which gives
    // "Less than 1 min".
    const WorkspaceActivity fiftyNine = figures({record(1, now, u"words"_s, 59)}, now);
    EXPECT_EQ(InsightsPageState::make(fiftyNine, std::nullopt, {}, false, english).details[0].second, u"0 min"_s);

    SyncInsights remote = insights(u"Europe/Berlin"_s, {u"2026-12-28"_s});
    remote.totals = {0, 0, 0, 0};
    remote.storage.noteCount = 12;
    remote.storage.noteLimit = 500;
    // Passes account figures while loading is still true: a reload with figures at hand must not
    // replace them with a loading line.
    const InsightsPageState account = InsightsPageState::make(empty, remote, {}, true, english);
    EXPECT_FALSE(account.notice) << "figures present: no loading line";
    EXPECT_EQ(account.totals[2].first, u"Other notes"_s);
    EXPECT_TRUE(account.shareEnabled) << "enabled even when every account figure is zero";
    EXPECT_EQ(account.chartSubtitle, u"Words from dictations saved to your account."_s);
    // The account view has more detail rows than the two local ones; the fourth sets the note
    // count against its limit.
    EXPECT_EQ(account.details[3].second, u"12 of 500"_s);
    EXPECT_TRUE(account.explanation.endsWith(u"Days follow Europe/Berlin."_s));
    const InsightsPageState loading = InsightsPageState::make(empty, std::nullopt, {}, true, english);
    EXPECT_EQ(loading.notice, u"Loading your account activity\u2026"_s);

    // Minutes are cut, not rounded, so 3599 seconds stay at 59. There is no step up to hours: 7200
    // seconds read as 120 minutes.
    const struct
    {
        qint64 seconds;
        const char16_t *text;
    } durations[] = {{0, u"0 min"}, {59, u"Less than 1 min"}, {60, u"1 min"}, {3599, u"59 min"}, {7200, u"120 min"}};
    for (const auto &d : durations)
        EXPECT_EQ(InsightsPageState::duration(d.seconds), QString::fromUtf16(d.text)) << d.seconds;
}

TEST(ShareCard, FiguresBarsAndRange)
{
    const Date now = at("2026-12-29T15:00:00Z");
    QString text;
    // A seven-digit word count needs two grouping separators, which makes the English and the
    // German form clearly different.
    for (int i = 0; i < 1234567; ++i)
        text += u"w "_s;
    const WorkspaceActivity big = figures({record(1, now, text, 30)}, now);
    const ShareCardModel en = ShareCardModel::make(std::nullopt, big, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(en.figures[0], (ShareCardModel::Figure{u"Words dictated"_s, u"1,234,567"_s}));
    EXPECT_EQ(en.figures[2].label, u"Meetings"_s);
    // The one record is from today, so its words stand in the last bar and the six days before it
    // are empty.
    EXPECT_EQ(en.bars, (QList<qint64>{0, 0, 0, 0, 0, 0, 1234567}));
    EXPECT_EQ(en.range, u"Dec 23, 2026 \u2013 Dec 29, 2026"_s);
    const ShareCardModel de = ShareCardModel::make(std::nullopt, big, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(de.figures[0].value, u"1.234.567"_s);
    // Account figures replace the local ones as a whole: with no dates in them, bars and range
    // stay empty although the local week has data.
    const ShareCardModel account = ShareCardModel::make(insights(u"UTC"_s, {}), big, QLocale(QLocale::English));
    EXPECT_EQ(account.figures[2].label, u"Other notes"_s);
    EXPECT_TRUE(account.bars.isEmpty());
    EXPECT_TRUE(account.range.isEmpty());

    // Heights scale to the largest value, which gets 130. For 5 of 500 that would be 1.3 and for 1
    // of 500 about 0.3, so both are raised to 4 to stay visible, while a zero remains 0.
    EXPECT_EQ(AnalyticsShareCard::barHeights({0, 0, 5, 0, 500, 0, 1}), (QList<qreal>{0, 0, 4, 0, 130, 0, 4}));
    // The largest value is zero here, so scaling by it must not be attempted.
    EXPECT_EQ(AnalyticsShareCard::barHeights({0, 0, 0}), (QList<qreal>{0, 0, 0}));
    EXPECT_TRUE(AnalyticsShareCard::barHeights({}).isEmpty());
}

TEST(ShareCard, IsA1200By630PngOfTheLightCard)
{
    // One filled model and one with no figures, bars or range, which must still yield a card of
    // full size.
    for (const ShareCardModel &model : {ShareCardModel{{{u"Words dictated"_s, u"12"_s}}, {0, 0, 5, 0, 500, 0, 1}, u"a \u2013 b"_s},
                                        ShareCardModel{{}, {}, {}}}) {
        const std::optional<QByteArray> png = AnalyticsShareCard::png(model);
        ASSERT_TRUE(png);
        const QImage image = QImage::fromData(*png, "PNG");
        EXPECT_EQ(image.size(), QSize(1200, 630));
        // A point near the corner shows the card's background, white whatever the desktop theme.
        EXPECT_EQ(image.pixelColor(4, 4), QColor(Qt::white));
        // Keeps a picture for viewing when the variable names a folder; the empty card is left
        // out.
        if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty() && !model.bars.isEmpty())
            image.save(QString::fromLocal8Bit(shots) + u"/analytics-share-card.png"_s);
    }
}

// Save panels that answer with a chosen path, or cancel.
class FakeDialogs final : public DialogService
{
public:
    // The path the next save panel returns; without a value the panel counts as cancelled.
    std::optional<QString> chosen;
    int asked = 0;
    bool panelOpen() const override { return false; }
    void cancelPanel() override {}
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList) override { co_return std::nullopt; }
    QCoro::Task<std::optional<QString>> saveFile(QString, QString suggested, QStringList filters) override
    {
        ++asked;
        // Checked inside the fake, so every save in the test confirms the suggested name and the
        // file type.
        EXPECT_EQ(suggested, u"quenmar-analytics.png"_s);
        EXPECT_EQ(filters, QStringList{u"PNG image (*.png)"_s});
        const std::optional<QString> answer = chosen; // returned by value: the member stays
        co_return answer;
    }
};

TEST(InsightsPage, TheShareCardSavesThroughThePanelAndSaysWhyItCouldNot)
{
    QTemporaryDir folder;
    auto dialogs = std::make_shared<FakeDialogs>();
    auto source = std::make_shared<FakeInsights>();
    const Date now = at("2026-12-29T15:00:00Z");
    // The source has no signed-in user, so the view falls back to this one local record. History
    // and clock use the same fixed time, which keeps the record within today.
    WorkspaceInsightsView view({.history = [now] { return QList<SavedTranscript>{record(1, now, u"hello there"_s, 10)}; },
                                .source = source,
                                .dialogs = dialogs,
                                .now = [now] { return now; },
                                .locale = QLocale(QLocale::English, QLocale::UnitedStates)});
    view.show();
    ASSERT_TRUE(eventually([&] { return view.shown().notice == WorkspaceAnalytics::signedOutNotice; }));
    auto *share = view.findChild<QPushButton *>(u"insights.share-card"_s);
    ASSERT_TRUE(share && share->isEnabled());

    // The folder does not exist, so writing the file has to fail and the reason must reach
    // cardError().
    dialogs->chosen = folder.path() + u"/missing-folder/card.png"_s;
    runUntilDone(view.saveShareCard(view.shareCard()));
    ASSERT_TRUE(view.cardError());
    EXPECT_TRUE(view.cardError()->startsWith(u"Could not save the share card: "_s)) << view.cardError()->toStdString();
    dialogs->chosen.reset(); // cancelled: no error left
    runUntilDone(view.saveShareCard(view.shareCard()));
    EXPECT_FALSE(view.cardError());
    dialogs->chosen = folder.path() + u"/card.png"_s;
    runUntilDone(view.saveShareCard(view.shareCard()));
    EXPECT_FALSE(view.cardError());
    // Reads the file back and decodes it, so an empty or cut-off file would not pass as saved.
    QFile saved(*dialogs->chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(QImage::fromData(saved.readAll(), "PNG").size(), QSize(1200, 630));

    // One accessible child per bar: its date and its words.
    auto *chart = view.findChild<ActivityChart *>();
    ASSERT_TRUE(chart);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(chart);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->childCount(), 7);
    // Child 6 is today, which holds the two words of "hello there"; child 0 is six days earlier
    // and has none.
    EXPECT_EQ(a->child(6)->text(QAccessible::Name), u"Dec 29, 2026"_s);
    EXPECT_EQ(a->child(6)->text(QAccessible::Value), u"2 words"_s);
    EXPECT_EQ(a->child(0)->text(QAccessible::Value), u"0 words"_s);
    // A child obtained from the chart must be found again at its own index, which assistive tools
    // use to move between the bars.
    EXPECT_EQ(a->indexOfChild(a->child(3)), 3);
}

} // namespace
