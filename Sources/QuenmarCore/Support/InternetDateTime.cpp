/*
 * Turns a strict date-time text into a Date. A cursor moves over the text from left to right, and
 * parse checks each field's range as soon as it is read, giving up at the first mismatch. The
 * calendar date then becomes a day count, the time of day is added and the offset taken away, all
 * in whole numbers until the last division.
 */
#include "QuenmarCore/Support/InternetDateTime.h"

#include <cmath>

namespace quenmar::InternetDateTime {
namespace {

// Does not own the text, so the viewed characters must outlive it. A failed take() leaves the
// position alone, which lets parse try one character after another.
class Cursor
{
public:
    explicit Cursor(QStringView text)
        : m_text(text)
    {}

    bool atEnd() const { return m_position == m_text.size(); }
    bool peek(char16_t c) const { return !atEnd() && m_text[m_position] == c; }

    bool take(char16_t c)
    {
        if (!peek(c))
            return false;
        ++m_position;
        return true;
    }

    // Compares with ASCII bounds because QChar's own digit test also accepts the digits of other
    // scripts.
    bool isDigit() const { return !atEnd() && m_text[m_position] >= u'0' && m_text[m_position] <= u'9'; }

    // Exactly `count` ASCII digits.
    std::optional<int> number(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!isDigit())
                return std::nullopt;
            value = value * 10 + (m_text[m_position++].unicode() - u'0');
        }
        return value;
    }

    // One or more digits after the decimal point, as whole milliseconds (rounded).
    std::optional<qint64> fractionMilliseconds()
    {
        if (!isDigit())
            return std::nullopt;
        double fraction = 0;
        double scale = 0.1;
        while (isDigit()) {
            fraction += scale * (m_text[m_position++].unicode() - u'0');
            scale /= 10;
        }
        // Rounding can reach a full second: ".9996" gives 1000, which parse carries into the next
        // second by plain addition.
        return qint64(std::llround(fraction * 1000));
    }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

bool isLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month)
{
    // Indexed by month - 1, so the month must already be known to lie in 1 to 12.
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
qint64 daysFromCivil(int year, int month, int day)
{
    // Counts years from March, which puts the leap day at the end of the year; January and
    // February belong to the year before.
    year -= month <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down: January
    // of year 0 becomes year -1 and falls in era -1.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1970-01-01 the year is 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135080;
    // 584388 + 135080 - 719468 is 0.
    return era * 146097 + dayOfEra - 719468;
}

} // namespace

std::optional<Date> parse(QStringView text)
{
    Cursor cursor(text);
    const auto year = cursor.number(4);
    if (!year || !cursor.take(u'-'))
        return std::nullopt;
    const auto month = cursor.number(2);
    if (!month || *month < 1 || *month > 12 || !cursor.take(u'-'))
        return std::nullopt;
    const auto day = cursor.number(2);
    if (!day || *day < 1 || *day > daysInMonth(*year, *month) || !cursor.take(u'T'))
        return std::nullopt;
    const auto hour = cursor.number(2);
    if (!hour || *hour > 23 || !cursor.take(u':'))
        return std::nullopt;
    const auto minute = cursor.number(2);
    if (!minute || *minute > 59 || !cursor.take(u':'))
        return std::nullopt;
    const auto second = cursor.number(2);
    // A leap second written as 60 is refused.
    if (!second || *second > 59)
        return std::nullopt;
    qint64 milliseconds = 0;
    if (cursor.take(u'.')) {
        const auto fraction = cursor.fractionMilliseconds();
        if (!fraction)
            return std::nullopt;
        milliseconds = *fraction;
    }

    int offsetMinutes = 0;
    if (!cursor.take(u'Z')) {
        // The order matters only in that "+" is tried first; neither sign leaves 0, which fails.
        const int sign = cursor.take(u'+') ? 1 : cursor.take(u'-') ? -1 : 0;
        if (sign == 0)
            return std::nullopt;
        const auto offsetHours = cursor.number(2);
        if (!offsetHours || *offsetHours > 23 || !cursor.take(u':'))
            return std::nullopt;
        const auto offsetMinute = cursor.number(2);
        if (!offsetMinute || *offsetMinute > 59)
            return std::nullopt;
        offsetMinutes = sign * (*offsetHours * 60 + *offsetMinute);
    }
    if (!cursor.atEnd())
        return std::nullopt;

    // Local time is ahead of UTC by the offset, so it is subtracted: 22:00 at +01:00 is 21:00 UTC.
    const qint64 unixSeconds = daysFromCivil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second
                               - qint64(offsetMinutes) * 60;
    // The same instant always gives the same whole milliseconds, and from them the same value that
    // Date::fromDateTime gives, so equal instants compare equal whatever offset they were written with.
    return Date::fromUnixSeconds(double(unixSeconds * 1000 + milliseconds) / 1000.0);
}

} // namespace quenmar::InternetDateTime
