#include "QuenmarCore/Account/UsageLimitReached.h"

#include "QuenmarCore/Support/InternetDateTime.h"
#include "QuenmarCore/Support/JsonCoding.h"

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
    if (!marker.isString() || marker.toString() != requiredValue)
        return std::nullopt;
    const QJsonValue kindValue = object.value(QStringLiteral("kind"));
    const auto kind = kindValue.isString() ? fromRawValue<UsageLimitReached::Kind>(kindValue.toString()) : std::nullopt;
    if (!kind)
        return std::nullopt;
    const QJsonValue resetsAtValue = object.value(QStringLiteral("resetsAt"));
    const auto resetsAt = resetsAtValue.isString() ? InternetDateTime::parse(resetsAtValue.toString()) : std::nullopt;
    if (!resetsAt)
        return std::nullopt;
    const QJsonValue fairUse = object.value(QStringLiteral("fairUse"));
    return UsageLimitReached(*kind, *resetsAt, fairUse.isBool() && fairUse.toBool());
}

icu::Locale icuLocale(const QLocale &locale)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale result = icu::Locale::forLanguageTag(locale.bcp47Name().toLatin1().constData(), status);
    return U_SUCCESS(status) ? result : icu::Locale::getRoot();
}

// The date in the default (the user's current) time zone, with the fields of the skeleton
// arranged as the locale's data says.
QString formatted(Date date, const QLocale &locale, const char16_t *skeleton)
{
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString(skeleton), icuLocale(locale), status));
    if (U_FAILURE(status) || !format)
        return {};
    icu::UnicodeString text;
    format->format(UDate(date.unixSeconds() * 1000.0), text);
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

std::optional<UsageLimitReached> UsageLimitReached::fromBody(const QByteArray &body)
{
    QJsonValue value;
    try {
        value = Json::parse(body);
    } catch (const DecodingError &) {
        return std::nullopt;
    }
    return fromObject(value, QStringLiteral("code"), QStringLiteral("limit-reached"));
}

std::optional<UsageLimitReached> UsageLimitReached::fromFrame(const QJsonObject &frame)
{
    return fromObject(frame, QStringLiteral("type"), QStringLiteral("limit"));
}

QString UsageLimitReached::message(const QLocale &locale, bool billing) const
{
    if (fairUse) {
        // Hour and minute, with the day period where the locale uses a twelve-hour clock.
        return QStringLiteral("Daily cloud transcription limit reached — resets at ") + formatted(resetsAt, locale, u"jmm")
               + QStringLiteral(". On-device recognition still works.");
    }
    return QStringLiteral("Free limit reached — resets ") + resetText(resetsAt, locale) + u'.'
           + (billing ? QStringLiteral(" Upgrade or use on-device.") : QStringLiteral(" Use on-device dictation meanwhile."));
}

QString UsageLimitReached::resetText(Date date, const QLocale &locale)
{
    return formatted(date, locale, u"MMMEd");
}

} // namespace quenmar
