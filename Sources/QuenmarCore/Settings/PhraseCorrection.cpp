/*
 * Maps a dictionary entry to JSON through one table of keys and members, shared by writing,
 * reading, key rules and equality.
 */
#include "QuenmarCore/Settings/PhraseCorrection.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto correctionFields = Json::record(
    Json::required("id"_L1, &PhraseCorrection::id),
    Json::required("spoken"_L1, &PhraseCorrection::spoken),
    Json::required("written"_L1, &PhraseCorrection::written));

} // namespace

void PhraseCorrection::writeJson(Json::Writer &w) const
{
    Json::writeRecord<correctionFields>(w, *this);
}

PhraseCorrection PhraseCorrection::readJson(const Json::Value &value)
{
    return Json::readRecord<correctionFields>(value);
}

QList<Json::KeyRule> PhraseCorrection::jsonKeys()
{
    return Json::keyRules<correctionFields>();
}

// The id is a row too, so two entries with the same spoken and written texts but different ids are
// unequal.
bool operator==(const PhraseCorrection &a, const PhraseCorrection &b)
{
    return Json::sameRecord<correctionFields>(a, b);
}

} // namespace quenmar
