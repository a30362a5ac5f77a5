/*
 * Creates, updates and checks the scratchpad draft and maps it to JSON through one field table.
 * Text and overlay travel together as a FormattedText, whose own validate() does the main
 * checking.
 */
#include "QuenmarCore/History/ScratchpadDraft.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

// The values follow the member order of the struct: id, createdAt, updatedAt, text, formatting.
// Both dates start equal.
ScratchpadDraft ScratchpadDraft::empty(Date now)
{
    return {QUuid::createUuid(), now, now, {}, std::nullopt};
}

// Replaces text and overlay together, since runs are offsets into that very text. Neither
// updatedAt nor validity is touched here.
void ScratchpadDraft::setDocument(const FormattedText &document)
{
    text = document.text;
    formatting = document.formatting;
}

void ScratchpadDraft::validate() const
{
    // Refuses an overlong text or an overlay that does not fit, before the dates are looked at.
    document().validate();
    // Only a bad date can still fail here: the length was refused above.
    if (text.size() > FormattedText::maximumLength || !createdAt.isFinite() || !updatedAt.isFinite())
        throw NativeIssue(QStringLiteral("The scratchpad supports up to 100,000 characters. Copy or export a section before adding more."));
}

namespace {

constexpr auto draftFields = Json::record(
    Json::required("id"_L1, &ScratchpadDraft::id),
    Json::required("createdAt"_L1, &ScratchpadDraft::createdAt),
    Json::required("updatedAt"_L1, &ScratchpadDraft::updatedAt),
    Json::required("text"_L1, &ScratchpadDraft::text),
    Json::optional("formatting"_L1, &ScratchpadDraft::formatting));

} // namespace

void ScratchpadDraft::writeJson(Json::Writer &w) const
{
    Json::writeRecord<draftFields>(w, *this);
}

// validate() is not called here, so a draft that was read still has to be checked separately.
ScratchpadDraft ScratchpadDraft::readJson(const Json::Value &value)
{
    return Json::readRecord<draftFields>(value);
}

QList<Json::KeyRule> ScratchpadDraft::jsonKeys()
{
    return Json::keyRules<draftFields>();
}

bool operator==(const ScratchpadDraft &a, const ScratchpadDraft &b)
{
    return Json::sameRecord<draftFields>(a, b);
}

} // namespace quenmar
