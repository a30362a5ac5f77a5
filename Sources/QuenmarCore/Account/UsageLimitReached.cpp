/*
 * Recognises a usage-limit notice in a reply body or a relay frame and words it for the user.
 * fromBody() and fromFrame() differ in the marker they ask for, while fromObject() does the
 * checking for both. message() writes the reset time through ICU and throws when ICU refuses;
 * localizedDescription() catches that and falls back to Qt's short format. Both take their wording
 * from sentence().
 */
#include "QuenmarCore/Account/UsageLimitReached.h"

#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Logging.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace quenmar {
namespace {

std::optional<UsageLimitReached> fromObject(const QJsonValue &value, const QString &requiredKey,
                                            const QString &requiredValue)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue marker = object.value(requiredKey);
    // A missing key yields an undefined value, which is not a string, so it is refused just like a
    // wrong marker.
    if (!marker.isString() || marker.toString() != requiredValue)
        return std::nullopt;
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    // A kind that EnumTable does not list makes the result none; it does not fall back to the
    // default kind.
    const auto kind = kindValue.isString() ? fromRawValue<UsageLimitReached::Kind>(kindValue.toString()) : std::nullopt;
    if (!kind)
        return std::nullopt;
    const QJsonValue resetsAtValue = object.value(QStringLiteral("resetsAt"));
    const auto resetsAt = resetsAtValue.isString() ? InternetDateTime::parse(resetsAtValue.toString()) : std::nullopt;
    if (!resetsAt)
        return std::nullopt;
    const QJsonValue fairUse = object.value(QStringLiteral("fairUse"));
    // Only fairUse may be missing: absent, or given as the string "true", it counts as false.
    return UsageLimitReached(*kind, *resetsAt, fairUse.isBool() && fairUse.toBool());
}

icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toLatin1().constData(), status);
    // A language tag ICU rejects gives the root locale, so a date can still be written, only
    // without that language's forms.
    return U_SUCCESS(status) ? result : icu::Locale::getRoot();
}

// The date in the default (the user's current) time zone, with the fields of the skeleton
// arranged as the locale's data says. ICU's refusal is an error with its reason, never an empty
// date in the middle of a sentence.
QString formatted(Date date, const QLocale &locale, const char16_t *skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), icuLocale(locale), status));
    icu::UnicodeString text;
    // UDate counts milliseconds, so 1.5 seconds becomes 1500.
    if (U_SUCCESS(status) && format)
        format->format(UDate(date.unixSeconds() * 1000.0), text, nullptr, status);
    // One check covers a refused format and a failed write. A null format with a successful status
    // has no reason of its own and is reported as a memory error.
    if (U_FAILURE(status) || !format)
        throw NativeIssue(QStringLiteral("Quenmar couldn’t write the date for %1 (%2).")
                              .arg(locale.bcp47Name(), QString::fromLatin1(u_errorName(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR))));
    // Both string types hold UTF-16, so the units are copied as they are. The length is passed
    // because ICU's buffer need not end in a null.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

QString sentence(bool fairUse, const QString &when, bool billing)
{
    // The fair-use sentence ignores billing; only the free-allowance one changes its ending.
    if (fairUse)
        return QStringLiteral("Daily cloud transcription limit reached — resets at ") + when
               + QStringLiteral(". On-device recognition still works.");
    return QStringLiteral("Free limit reached — resets ") + when + u'.'
           + (billing ? QStringLiteral(" Upgrade or use on-device.") : QStringLiteral(" Use on-device dictation meanwhile."));
}

} // namespace

std::optional<UsageLimitReached> UsageLimitReached::fromBody(const QByteArray &body)
{
    QJsonValue value;
    try {
        value = Json::parse(body).root().toTree(); // a small reply, read as a tree
    } catch (const DecodingError &) {
        // A body that does not parse is simply no notice, which lets the caller fall back to the
        // plain HTTP status.
        return std::nullopt;
    }
    return fromObject(value, QStringLiteral("code"), QStringLiteral("limit-reached"));
}

std::optional<UsageLimitReached> UsageLimitReached::fromFrame(const QJsonObject &frame)
{
    return fromObject(frame, QStringLiteral("type"), QStringLiteral("limit"));
}

// A fair-use notice gives a clock time and a free-allowance notice a day, such as Mon, Jan 1 in
// English.
QString UsageLimitReached::message(const QLocale &locale, bool billing) const
{
    // Hour and minute, with the day period where the locale uses a twelve-hour clock.
    return sentence(fairUse, fairUse ? formatted(resetsAt, locale, u"jmm") : resetText(resetsAt, locale), billing);
}

QString UsageLimitReached::localizedDescription() const
{
    const QLocale locale = QLocale::system();
    try {
        return message(locale, billingEnabled);
    } catch (const NativeIssue &issue) {
        qCWarning(coreLog) << "usage limit notice:" << issue.message();
    }
    // Does not go through formatted(), so the ICU failure just logged cannot recur here. The short
    // format carries date and time for both sentences.
    return sentence(fairUse, locale.toString(resetsAt.toDateTime().toLocalTime(), QLocale::ShortFormat), billingEnabled);
}

QString UsageLimitReached::resetText(Date date, const QLocale &locale)
{
    return formatted(date, locale, u"MMMEd");
}

} // namespace quenmar
