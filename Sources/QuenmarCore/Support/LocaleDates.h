#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringView>

namespace quenmar::LocaleDates {

// The locale's own date and time styles, from the numeric form to the spelled-out one.
enum class Style { none, shortened, abbreviated, wide, full };

// The moment in the time zone it carries (local time for a local QDateTime), written the way the
// locale writes the given date and time styles. An invalid moment gives an empty text.
QString format(const QDateTime &when, Style date, Style time, const QLocale &locale = QLocale::system());

// The same moment reduced to the fields a skeleton names ("jmm": hour and minute with the day period
// where the locale uses one; "MMMEd": abbreviated weekday, month and day), in the locale's order.
QString format(const QDateTime &when, QStringView skeleton, const QLocale &locale = QLocale::system());

} // namespace quenmar::LocaleDates
