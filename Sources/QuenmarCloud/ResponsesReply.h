#pragma once

#include "QuenmarCore/Support/JsonValue.h"

#include <QList>
#include <QString>

#include <optional>

namespace quenmar::ResponsesReply {

// The one output text of a completed reply's output items. Reasoning items may stand beside it
// (completed or without a status); every other item must be a completed assistant message whose
// parts are output text without a refusal, and exactly one such part must exist. Anything else
// throws DecodingError, which each caller turns into its own sentence.
QString outputText(const QList<Json::Value> &items);

// The reading steps the reply readers share. A member that is null counts as absent; a value of
// another type throws DecodingError.
std::optional<Json::Value> present(const Json::Value &object, QLatin1StringView key);
std::optional<QString> optionalString(const Json::Value &object, QLatin1StringView key);
QString requiredString(const Json::Value &object, QLatin1StringView key);
QList<Json::Value> elements(const Json::Value &array);

} // namespace quenmar::ResponsesReply
