/*
 * Maps a per-application writing style to JSON through one table of keys and members, which
 * writing, reading, key rules and equality all walk.
 */
#include "QuenmarCore/Settings/AppWritingStyle.h"

#include "QuenmarCore/Support/JsonCoding.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// All three keys are required, so the struct's default style does not stand in for a missing one.
constexpr auto styleFields = Json::record(
    Json::required("id"_L1, &AppWritingStyle::id),
    Json::required("appName"_L1, &AppWritingStyle::appName),
    Json::required("style"_L1, &AppWritingStyle::style));

} // namespace

void AppWritingStyle::writeJson(Json::Writer &w) const
{
    Json::writeRecord<styleFields>(w, *this);
}

AppWritingStyle AppWritingStyle::readJson(const Json::Value &value)
{
    return Json::readRecord<styleFields>(value);
}

QList<Json::KeyRule> AppWritingStyle::jsonKeys()
{
    return Json::keyRules<styleFields>();
}

bool operator==(const AppWritingStyle &a, const AppWritingStyle &b)
{
    return Json::sameRecord<styleFields>(a, b);
}

} // namespace quenmar
