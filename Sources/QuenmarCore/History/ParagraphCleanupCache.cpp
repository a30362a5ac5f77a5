/*
 * Maps the paragraph cache to and from JSON through one field table, which also supplies its key
 * rules and its equality.
 */
#include "QuenmarCore/History/ParagraphCleanupCache.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// The quoted names are the keys in saved records, so changing one changes the stored format. A new
// member needs a line here to be saved and compared.
constexpr auto cacheFields = Json::record(
    Json::required("fingerprint"_L1, &ParagraphCleanupCache::fingerprint),
    Json::required("entries"_L1, &ParagraphCleanupCache::entries));

} // namespace

void ParagraphCleanupCache::writeJson(Json::Writer &w) const
{
    Json::writeRecord<cacheFields>(w, *this);
}

ParagraphCleanupCache ParagraphCleanupCache::readJson(const Json::Value &value)
{
    return Json::readRecord<cacheFields>(value);
}

QList<Json::KeyRule> ParagraphCleanupCache::jsonKeys()
{
    return Json::keyRules<cacheFields>();
}

bool operator==(const ParagraphCleanupCache &a, const ParagraphCleanupCache &b)
{
    return Json::sameRecord<cacheFields>(a, b);
}

} // namespace quenmar
