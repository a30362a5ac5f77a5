/*
 * Writes the shared pieces of a JSON request body into the caller's writer. begin leaves its
 * object open and strictSchemaFormat adds one member to it, so the second must run after the first
 * and before the caller closes the object.
 */
#include "QuenmarCloud/ResponsesRequest.h"

namespace quenmar::ResponsesRequest {

using namespace Qt::StringLiterals;

void begin(Json::Writer &w, QStringView input, QStringView instructions, qint64 maxOutputTokens, QStringView model)
{
    w.beginObject();
    w.key("input"_L1);
    w.string(input);
    w.key("instructions"_L1);
    w.string(instructions);
    w.key("max_output_tokens"_L1);
    w.integer(maxOutputTokens);
    w.key("model"_L1);
    w.string(model);
    w.key("reasoning"_L1);
    w.beginObject();
    w.key("effort"_L1);
    w.string(u"none");
    w.endObject();
    w.key("store"_L1);
    w.boolean(false);
}

void strictSchemaFormat(Json::Writer &w, QStringView name, const std::function<void(Json::Writer &)> &schema)
{
    w.key("text"_L1);
    w.beginObject();
    w.key("format"_L1);
    w.beginObject();
    w.key("name"_L1);
    w.string(name);
    w.key("schema"_L1);
    // Called right after a key, so it must write exactly one complete value and close whatever it
    // opens.
    schema(w);
    w.key("strict"_L1);
    w.boolean(true);
    w.key("type"_L1);
    w.string(u"json_schema");
    w.endObject();
    w.endObject();
}

} // namespace quenmar::ResponsesRequest
