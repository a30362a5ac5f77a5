/*
 * Renders a moment as text through ICU, either in the locale's ready-made date and time styles or
 * in the fields a skeleton asks for. Both ways build a new ICU formatter for the locale and hand
 * it to one shared rendering step, which sets the time zone before it formats. An invalid moment
 * or a formatter ICU cannot make ends in an empty string, not an exception.
 */
#include "QuenmarCore/Support/LocaleDates.h"

#include <QTimeZone>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <memory>

namespace quenmar::LocaleDates {

namespace {

icu::DateFormat::EStyle icuStyle(Style style)
{
    switch (style) {
    case Style::none: return icu::DateFormat::kNone;
    case Style::shortened: return icu::DateFormat::kShort;
    case Style::abbreviated: return icu::DateFormat::kMedium;
    case Style::wide: return icu::DateFormat::kLong;
    case Style::full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kNone;
}

icu::Locale icuLocale(const QLocale &locale)
{
    // ICU reads the BCP 47 tag, so a script or region the user picked survives.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale tagged = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    // A tag ICU rejects falls back to the root locale, so the text comes out language-neutral
    // instead of missing.
    return U_SUCCESS(status) ? tagged : icu::Locale::getRoot();
}

// A local moment follows the system's zone, which is ICU's default; any other carries its own.
void adoptZone(icu::DateFormat &format, const QDateTime &when)
{
    if (when.timeSpec() == Qt::LocalTime)
        return;
    const QByteArray id = when.timeSpec() == Qt::UTC ? QByteArrayLiteral("UTC") : when.timeZone().id();
    const icu::UnicodeString zone = icu::UnicodeString::fromUTF8(icu::StringPiece(id.constData(), int32_t(id.size())));
    // Qt gives the offset in seconds and ICU takes milliseconds: +02:00 is 7200 here and 7200000
    // there. The formatter takes ownership of the zone in both branches, so nothing is deleted
    // here.
    if (when.timeSpec() == Qt::OffsetFromUTC) {
        format.adoptTimeZone(new icu::SimpleTimeZone(when.offsetFromUtc() * 1000, zone));
        return;
    }
    format.adoptTimeZone(icu::TimeZone::createTimeZone(zone));
}

QString render(icu::DateFormat *format, const QDateTime &when)
{
    if (!format || !when.isValid())
        return QString();
    adoptZone(*format, when);
    icu::UnicodeString out;
    // UDate is a double of milliseconds since the epoch, the same count Qt gives, so no scaling is
    // needed.
    format->format(UDate(double(when.toMSecsSinceEpoch())), out);
    return QString(reinterpret_cast<const QChar *>(out.getBuffer()), out.length());
}

} // namespace

QString format(const QDateTime &when, Style date, Style time, const QLocale &locale)
{
    if (date == Style::none && time == Style::none)
        return QString();
    const std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icuStyle(date), icuStyle(time), icuLocale(locale)));
    return render(formatter.get(), when);
}

QString format(const QDateTime &when, QStringView skeleton, const QLocale &locale)
{
    if (skeleton.isEmpty())
        return QString();
    const icu::Locale place = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(place, status));
    if (U_FAILURE(status))
        return QString();
    const icu::UnicodeString fields(reinterpret_cast<const UChar *>(skeleton.utf16()), int32_t(skeleton.size()));
    // The letter "j" has a meaning only in skeletons, so the skeleton cannot serve as the pattern
    // itself: "jmm" turns into "HH:mm" or "h:mm a", as the locale prefers.
    const icu::UnicodeString pattern = generator->getBestPattern(fields, status);
    if (U_FAILURE(status))
        return QString();
    icu::SimpleDateFormat formatter(pattern, place, status);
    if (U_FAILURE(status))
        return QString();
    return render(&formatter, when);
}

} // namespace quenmar::LocaleDates
