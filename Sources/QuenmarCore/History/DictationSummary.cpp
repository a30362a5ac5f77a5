#include "QuenmarCore/History/DictationSummary.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QCryptographicHash>

#include <algorithm>

namespace quenmar {
namespace {

bool isLowerHexDigest(const QString &text)
{
    return text.size() == 64
           && std::all_of(text.begin(), text.end(), [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); });
}

} // namespace

QString DictationSummary::digest(QStringView text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

void DictationSummary::validate() const
{
    const bool valid = !Text::isBlank(text) && text.size() <= maximumTextLength && isLowerHexDigest(sourceTextHash)
                       && !Text::isBlank(model) && model.size() <= maximumModelLength && generatedAt.isFinite();
    if (!valid)
        throw NativeIssue(QStringLiteral("The dictation summary is invalid. Your transcript is unchanged."));
}

QJsonObject DictationSummary::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("text"), text)
        .always(QStringLiteral("sourceTextHash"), sourceTextHash)
        .always(QStringLiteral("model"), model)
        .always(QStringLiteral("generatedAt"), generatedAt)
        .object();
}

DictationSummary DictationSummary::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {r.required<QString>(QStringLiteral("text")), r.required<QString>(QStringLiteral("sourceTextHash")),
            r.required<QString>(QStringLiteral("model")), r.required<Date>(QStringLiteral("generatedAt"))};
}

} // namespace quenmar
