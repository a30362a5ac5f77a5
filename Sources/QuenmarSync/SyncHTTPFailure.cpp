/*
 * Turns a refused HTTP reply into an error that carries the status, a sentence for the user and
 * two hints for the caller. The static readers retryAfter and code take those hints from the raw
 * header and body, and their results fit the constructor's optional arguments. Neither reader
 * reports bad input as an error: a bad header becomes the fallback delay and a bad body becomes no
 * code. A header value is tried as a number first and then handed to HttpDate::parse, which
 * measures two-digit years against the same `now` that the delay is counted from.
 */
#include "QuenmarSync/SyncHTTPFailure.h"

#include "QuenmarCore/Support/JsonValue.h"

#include <array>
#include <charconv>
#include <cmath>

namespace quenmar {

SyncHTTPFailure::SyncHTTPFailure(int status, std::optional<QString> code, std::optional<double> retryAfter)
    : m_status(status)
    , m_code(std::move(code))
    , m_retryAfter(retryAfter)
{}

QString SyncHTTPFailure::localizedDescription() const
{
    switch (m_status) {
    case 401:
        return QStringLiteral("This session expired or the credentials were rejected. Sign in again.");
    case 403:
        return QStringLiteral("This account cannot access the requested item.");
    case 404:
        return QStringLiteral("The web copy is unavailable. Your local copy is unchanged.");
    case 409:
        return QStringLiteral("The web copy changed. Review its latest revision before replacing it. Local changes "
                              "have been kept.");
    case 413:
        return QStringLiteral("This upload exceeds the server’s size limit. Your local copy is unchanged.");
    case 429:
        return QStringLiteral("Too many requests. Wait briefly and try again.");
    default:
        return QStringLiteral("The account server could not complete this request. Your local copy is unchanged.");
    }
}

namespace {

constexpr double fallbackDelay = 0.8;

// The whole text as a floating-point number, as a strict text-to-number conversion reads it: an
// optional sign, decimal or "0x" hexadecimal digits, "inf", "infinity" or "nan"; nothing else.
std::optional<double> strictNumber(QStringView text)
{
    // The empty check must come first because `*begin` is read below without another test. The
    // size limit bounds the copy into `ascii`.
    if (text.isEmpty() || text.size() > 400)
        return std::nullopt;
    std::string ascii;
    for (QChar c : text) {
        // This has to happen before the narrowing to char, which could turn a foreign letter into
        // a digit: U+0131 would be cut to 0x31, which is "1".
        if (c.unicode() > 0x7F)
            return std::nullopt;
        ascii.push_back(char(c.unicode()));
    }
    const char *begin = ascii.data();
    const char *end = begin + ascii.size();
    bool negative = false;
    if (*begin == '+' || *begin == '-') {
        negative = *begin == '-';
        ++begin;
    }
    auto format = std::chars_format::general;
    // from_chars does not accept a "0x" prefix even in hex format, so it is skipped here: "0x1F"
    // is parsed as "1F" and gives 31. A bare "0x" keeps the general format, stops at the "x" and
    // is refused as trailing text.
    if (end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        format = std::chars_format::hex;
    }
    // from_chars would take a second sign after the one handled above.
    if (begin == end || *begin == '+' || *begin == '-')
        return std::nullopt;
    double value = 0;
    const auto [last, error] = std::from_chars(begin, end, value, format);
    // from_chars stops quietly at the first character it cannot use, so "12 s" would otherwise
    // pass as 12. Text with no number at all also ends here, since `last` then equals `begin`.
    if (last != end)
        return std::nullopt;
    if (error == std::errc::result_out_of_range)
        value = HUGE_VAL; // beyond a double: infinity, which is refused below
    else if (error != std::errc())
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

std::optional<double> SyncHTTPFailure::retryAfter(const std::optional<QString> &header, Date now)
{
    if (!header)
        return std::nullopt;
    qsizetype from = 0;
    qsizetype to = header->size();
    // Only spaces and tabs are trimmed. A header of blanks alone leaves an empty text, which is
    // neither number nor date and so gives the fallback delay.
    while (from < to && (header->at(from) == u' ' || header->at(from) == u'\t'))
        ++from;
    while (to > from && (header->at(to - 1) == u' ' || header->at(to - 1) == u'\t'))
        --to;
    const QStringView text = QStringView(*header).sliced(from, to - from);
    // Text that reads as a number is settled here and is not tried as a date: "120" gives 120,
    // while "-5", "inf" and "nan" give 0.8.
    if (const auto seconds = strictNumber(text))
        return std::isfinite(*seconds) && *seconds >= 0 ? *seconds : fallbackDelay;
    // A date 30 seconds after `now` gives 30. The lower bound of 0 keeps a date already past from
    // becoming a negative wait.
    if (const auto date = HttpDate::parse(text, now))
        return std::max(0.0, date->secondsSinceReferenceDate - now.secondsSinceReferenceDate);
    return fallbackDelay;
}

std::optional<QString> SyncHTTPFailure::code(const QByteArray &body)
{
    QString text;
    try {
        const Json::Document document = Json::parse(body);
        if (document.root().kind() != Json::Value::Kind::object)
            return std::nullopt;
        const auto code = document.root().member(QLatin1StringView("code"));
        if (!code || code->kind() != Json::Value::Kind::string)
            return std::nullopt;
        text = code->toString();
    } catch (const Error &) {
        // A body that cannot be read just means no code, so the caller can still report the HTTP
        // status itself.
        return std::nullopt;
    }
    // The empty test guards `text[0]`. The first character must be a letter, so "rate-limited"
    // passes, while "-limited", "Limited" and anything over 40 characters do not.
    if (text.isEmpty() || text.size() > 40 || text[0] < u'a' || text[0] > u'z')
        return std::nullopt;
    for (QChar c : text) {
        if (!(c >= u'a' && c <= u'z') && c != u'-')
            return std::nullopt;
    }
    return text;
}

namespace HttpDate {

namespace {

constexpr std::array<const char16_t *, 12> months{u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                                  u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
constexpr std::array<const char16_t *, 7> shortDays{u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr std::array<const char16_t *, 7> longDays{u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                                   u"Friday", u"Saturday", u"Sunday"};

// Reads exactly `count` digits at `at`.
std::optional<int> digits(QStringView text, qsizetype at, qsizetype count)
{
    // Checked before any character is read. Callers rely on it too: a successful read proves that
    // the text reaches at least `at + count`.
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        if (text[i] < u'0' || text[i] > u'9')
            return std::nullopt;
        value = value * 10 + (text[i].unicode() - u'0');
    }
    return value;
}

// The match is case-sensitive, and the result starts at 1 because QDate counts months from 1.
std::optional<int> month(QStringView name)
{
    for (size_t i = 0; i < months.size(); ++i) {
        if (name == QStringView(months[i]))
            return int(i) + 1;
    }
    return std::nullopt;
}

// Gives 1 for Monday to 7 for Sunday, the numbering of QDate::dayOfWeek, so make can compare the
// two directly.
template<size_t N>
std::optional<int> weekday(QStringView name, const std::array<const char16_t *, N> &names)
{
    for (size_t i = 0; i < names.size(); ++i) {
        if (name == QStringView(names[i]))
            return int(i) + 1;
    }
    return std::nullopt;
}

// "HH:MM:SS" at `at`.
bool time(QStringView text, qsizetype at, int &h, int &m, int &s)
{
    const auto hh = digits(text, at, 2), mm = digits(text, at + 3, 2), ss = digits(text, at + 6, 2);
    // The digit tests must stay ahead of the colon tests: once `ss` has a value, the text reaches
    // past `at + 7`, so indexing at 2 and 5 is within bounds.
    if (!hh || !mm || !ss || text[at + 2] != u':' || text[at + 5] != u':')
        return false;
    h = *hh;
    m = *mm;
    s = *ss;
    return true;
}

std::optional<Date> make(int year, int monthNumber, int day, int h, int m, int s, int dayOfWeek)
{
    // The stated weekday must agree with the calendar: 6 November 1994 was a Sunday, so "Mon, 06
    // Nov 1994" is refused, as is a day such as 31 February.
    const QDate date(year, monthNumber, day);
    // A leap second (60) is allowed by the grammar and read as the next second.
    if (!date.isValid() || h > 23 || m > 59 || s > 60 || date.dayOfWeek() != dayOfWeek)
        return std::nullopt;
    // The seconds are added afterwards because QTime does not accept 60. 23:59:60 thus becomes
    // midnight of the next day.
    const QDateTime at(date, QTime(h, m, 0), Qt::UTC);
    return Date::fromUnixSeconds(double(at.toSecsSinceEpoch()) + s);
}

} // namespace

// Length and fixed separators choose the form. Once a shape matches, a bad field ends the parse
// without trying the others. The size tests come first in their conditions, which keeps the
// indexing after them in bounds.
std::optional<Date> parse(QStringView text, Date now)
{
    int h = 0, m = 0, s = 0;
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    if (text.size() == 29 && text[3] == u',' && text[4] == u' ' && text[7] == u' ' && text[11] == u' '
        && text[16] == u' ' && text[25] == u' ' && text.sliced(26) == u"GMT") {
        const auto dow = weekday(text.first(3), shortDays);
        const auto day = digits(text, 5, 2), year = digits(text, 12, 4);
        const auto mon = month(text.sliced(8, 3));
        if (dow && day && year && mon && time(text, 17, h, m, s))
            return make(*year, *mon, *day, h, m, s, *dow);
        return std::nullopt;
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    if (text.size() == 24 && text[3] == u' ' && text[7] == u' ' && text[10] == u' ' && text[19] == u' ') {
        const auto dow = weekday(text.first(3), shortDays);
        const auto mon = month(text.sliced(4, 3));
        // This form pads a one-digit day with a space: " 6" is one digit at 9, while "16" is two
        // digits at 8.
        const auto day = text[8] == u' ' ? digits(text, 9, 1) : digits(text, 8, 2);
        const auto year = digits(text, 20, 4);
        if (dow && mon && day && year && time(text, 11, h, m, s))
            return make(*year, *mon, *day, h, m, s, *dow);
        return std::nullopt;
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"
    const qsizetype comma = text.indexOf(u',');
    if (comma > 0 && text.size() == comma + 24 && text[comma + 1] == u' ' && text[comma + 4] == u'-'
        && text[comma + 8] == u'-' && text[comma + 11] == u' ' && text[comma + 20] == u' '
        && text.sliced(comma + 21) == u"GMT") {
        const auto dow = weekday(text.first(comma), longDays);
        const auto day = digits(text, comma + 2, 2), yy = digits(text, comma + 9, 2);
        const auto mon = month(text.sliced(comma + 5, 3));
        if (!dow || !day || !yy || !mon || !time(text, comma + 12, h, m, s))
            return std::nullopt;
        const int currentYear = now.toDateTime().toUTC().date().year();
        // The two digits are first put in the current century. With `now` in 2025, "94" becomes
        // 2094, which is past 2075 and so turns into 1994, while "30" stays 2030.
        int year = currentYear - currentYear % 100 + *yy;
        if (year > currentYear + 50)
            year -= 100;
        return make(year, *mon, *day, h, m, s, *dow);
    }
    return std::nullopt;
}

} // namespace HttpDate

} // namespace quenmar
