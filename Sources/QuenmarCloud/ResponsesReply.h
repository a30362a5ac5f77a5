#pragma once

#include "QuenmarCore/Support/JsonValue.h"

#include <QList>
#include <QString>

namespace quenmar::ResponsesReply {

// The one output text of a completed reply's output items. Reasoning items may stand beside it
// (completed or without a status); every other item must be a completed assistant message whose
// parts are output text without a refusal, and exactly one such part must exist. Anything else
// throws DecodingError, which each caller turns into its own sentence.
QString outputText(const QList<Json::Value> &items);

} // namespace quenmar::ResponsesReply
