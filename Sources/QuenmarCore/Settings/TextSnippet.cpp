/*
 * Maps a snippet to JSON through one table of keys and members, shared by writing, reading, key
 * rules and equality.
 */
#include "QuenmarCore/Settings/TextSnippet.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto snippetFields = Json::record(
    Json::required("id"_L1, &TextSnippet::id),
    Json::required("trigger"_L1, &TextSnippet::trigger),
    Json::required("text"_L1, &TextSnippet::text));

} // namespace

void TextSnippet::writeJson(Json::Writer &w) const
{
    Json::writeRecord<snippetFields>(w, *this);
}

TextSnippet TextSnippet::readJson(const Json::Value &value)
{
    return Json::readRecord<snippetFields>(value);
}

QList<Json::KeyRule> TextSnippet::jsonKeys()
{
    return Json::keyRules<snippetFields>();
}

// Compares ids as well, so a copy of a snippet under a new id is not equal to it.
bool operator==(const TextSnippet &a, const TextSnippet &b)
{
    return Json::sameRecord<snippetFields>(a, b);
}

} // namespace quenmar
