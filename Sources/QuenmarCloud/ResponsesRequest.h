#pragma once

#include "QuenmarCore/Support/JsonWriter.h"

#include <QStringView>

#include <functional>

namespace quenmar::ResponsesRequest {

// Opens a request body with the members every call sends, in key order: input, instructions,
// max_output_tokens, model, reasoning (effort "none") and store (false). The caller may add "text"
// and closes the object.
void begin(Json::Writer &w, QStringView input, QStringView instructions, qint64 maxOutputTokens, QStringView model);

// The "text" member: a strict JSON-schema answer format named `name`, its schema written by `schema`.
void strictSchemaFormat(Json::Writer &w, QStringView name, const std::function<void(Json::Writer &)> &schema);

} // namespace quenmar::ResponsesRequest
