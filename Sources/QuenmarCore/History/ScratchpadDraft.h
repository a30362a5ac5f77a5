#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarCore/History/TextFormatting.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace quenmar {

// The one scratchpad document of a profile, kept in the store file.
struct ScratchpadDraft
{
    QUuid id;
    Date createdAt;
    Date updatedAt;
    QString text;
    std::optional<TextFormatting> formatting;

    // A new empty draft, as a store file without one opens with.
    static ScratchpadDraft empty(Date now);

    FormattedText document() const { return {text, formatting}; }
    void setDocument(const FormattedText &document);

    void validate() const;

    void writeJson(Json::Writer &w) const;
    static ScratchpadDraft readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
    friend bool operator==(const ScratchpadDraft &, const ScratchpadDraft &); // texts by canonical equivalence
};

} // namespace quenmar
