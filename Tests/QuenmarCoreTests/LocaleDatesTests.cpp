/*
 * Checks that a moment is written in the words, field order and clock of a given locale, chosen
 * either by a date and a time style or by a skeleton of fields. The locale is always passed in, so
 * the machine's own does not decide the result.
 */
#include <QuenmarCore/Support/LocaleDates.h>

#include <gtest/gtest.h>

#include <QTimeZone>

using namespace quenmar;
using LocaleDates::Style;

namespace {

// 2026-03-05 14:07 in Berlin (UTC+1): the moment stays the same in every row, only the words change.
QDateTime berlinAfternoon()
{
    // An afternoon hour tells the 12-hour clock from the 24-hour one, and a one-digit day shows
    // whether a locale pads it.
    return QDateTime(QDate(2026, 3, 5), QTime(14, 7), QTimeZone("Europe/Berlin"));
}

} // namespace

TEST(LocaleDates, WritesStylesInTheLocalesOwnWords)
{
    // U+202F is a narrow no-break space, so an ordinary space before PM would not match. With both
    // styles none the text is empty.
    struct Case
    {
        const char *locale;
        Style date;
        Style time;
        QString expected;
    } cases[] = {
        {"en_US", Style::abbreviated, Style::shortened, QString::fromUtf8("Mar 5, 2026, 2:07\u202FPM")},
        {"en_US", Style::none, Style::shortened, QString::fromUtf8("2:07\u202FPM")},
        {"en_US", Style::abbreviated, Style::none, QStringLiteral("Mar 5, 2026")},
        {"en_GB", Style::none, Style::shortened, QStringLiteral("14:07")},
        {"de_DE", Style::abbreviated, Style::shortened, QStringLiteral("05.03.2026, 14:07")},
        {"en_US", Style::none, Style::none, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocaleDates::format(berlinAfternoon(), c.date, c.time, QLocale(QString::fromLatin1(c.locale))),
                  c.expected)
            << c.locale;
}

TEST(LocaleDates, ReducesToTheSkeletonsFieldsInLocaleOrder)
{
    const QDateTime when = berlinAfternoon();
    // The j stands for the locale's preferred hour form: 2:07 with PM in en_US, 14:07 in de_DE.
    EXPECT_EQ(LocaleDates::format(when, u"jmm", QLocale(QStringLiteral("en_US"))), QString::fromUtf8("2:07\u202FPM"));
    EXPECT_EQ(LocaleDates::format(when, u"jmm", QLocale(QStringLiteral("de_DE"))), QStringLiteral("14:07"));
    EXPECT_EQ(LocaleDates::format(when, u"MMMEd", QLocale(QStringLiteral("en_US"))), QStringLiteral("Thu, Mar 5"));
    EXPECT_EQ(LocaleDates::format(when, u"MMMEd", QLocale(QStringLiteral("de_DE"))), QStringLiteral("Do., 5. März"));
    EXPECT_EQ(LocaleDates::format(when, u"", QLocale(QStringLiteral("en_US"))), QString());
}

TEST(LocaleDates, KeepsTheZoneTheMomentCarries)
{
    const QLocale english(QStringLiteral("en_GB"));
    const QDateTime when = berlinAfternoon();
    EXPECT_EQ(LocaleDates::format(when.toUTC(), Style::none, Style::shortened, english), QStringLiteral("13:07"));
    // 14:07 at UTC+1 is 13:07 UTC, and five hours less is 08:07.
    EXPECT_EQ(LocaleDates::format(when.toOffsetFromUtc(-5 * 3600), Style::none, Style::shortened, english),
              QStringLiteral("08:07"));
    // An invalid moment gives empty text, not an error.
    EXPECT_EQ(LocaleDates::format(QDateTime(), Style::abbreviated, Style::shortened, english), QString());
}
