#include "QuenmarCore/History/ScratchpadDraft.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

ScratchpadDraft ScratchpadDraft::empty(Date now)
{
    return {QUuid::createUuid(), now, now, {}, std::nullopt};
}

void ScratchpadDraft::setDocument(const FormattedText &document)
{
    text = document.text;
    formatting = document.formatting;
}

void ScratchpadDraft::validate() const
{
    document().validate();
    // Only a bad date can still fail here: the length was refused above.
    if (text.size() > FormattedText::maximumLength || !createdAt.isFinite() || !updatedAt.isFinite())
        throw NativeIssue(QStringLiteral("The scratchpad supports up to 100,000 characters. Copy or export a section before adding more."));
}

QJsonObject ScratchpadDraft::toJson() const
{
    return JsonObjectWriter()
        .always(QStringLiteral("id"), id)
        .always(QStringLiteral("createdAt"), createdAt)
        .always(QStringLiteral("updatedAt"), updatedAt)
        .always(QStringLiteral("text"), text)
        .optional(QStringLiteral("formatting"), formatting)
        .object();
}

ScratchpadDraft ScratchpadDraft::fromJson(const QJsonValue &value)
{
    const JsonObjectReader r(value);
    return {r.required<QUuid>(QStringLiteral("id")), r.required<Date>(QStringLiteral("createdAt")),
            r.required<Date>(QStringLiteral("updatedAt")), r.required<QString>(QStringLiteral("text")),
            r.optional<TextFormatting>(QStringLiteral("formatting"))};
}

} // namespace quenmar
