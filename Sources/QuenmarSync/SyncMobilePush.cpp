/*
 * Reads the account's push configuration and registration status from JSON, and checks a device's
 * own registration as it is constructed. The configuration is read by hand because its flag sits
 * one object down; the status uses one field table for both directions, so reading and writing
 * agree on keys.
 */
#include "QuenmarSync/SyncMobilePush.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Regex.h"

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto statusFields = Json::record(Json::optional("id"_L1, &SyncMobilePushStatus::id),
                                           Json::optional("expiresAt"_L1, &SyncMobilePushStatus::expiresAt));

} // namespace

SyncMobilePushConfig SyncMobilePushConfig::readJson(const Json::Value &value)
{
    const Json::ObjectReader reader(value); // an object, or no configuration
    const std::optional<Json::Value> apns = value.member("apns"_L1);
    if (!apns)
        throw DecodingError(DecodingError::Kind::keyNotFound, u"apns"_s);
    // An error from the inner object is rethrown with the outer key attached, so that it tells
    // where "enabled" was looked for.
    try {
        return {Json::ObjectReader(*apns).required<bool>("enabled"_L1)};
    } catch (const DecodingError &error) {
        throw error.nested(u"apns"_s);
    }
}

void SyncMobilePushStatus::writeJson(Json::Writer &w) const { Json::writeRecord<statusFields>(w, *this); }
SyncMobilePushStatus SyncMobilePushStatus::readJson(const Json::Value &value)
{
    return Json::readRecord<statusFields>(value);
}

const QStringList &SyncAPNsRegistration::topics()
{
    static const QStringList allowed{QString::fromLatin1(BuildInfo::bundleIdentifier),
                                     QString::fromLatin1(BuildInfo::previewBundleIdentifier)};
    return allowed;
}

SyncAPNsRegistration::SyncAPNsRegistration(QString token, QString topic, Environment environment)
    : m_token(std::move(token))
    , m_topic(std::move(topic))
    , m_environment(environment)
{
    // The members are tested because the parameters have already been moved from. A throw here
    // means no registration object comes into being.
    static const Regex deviceToken(u"^[0-9a-f]{64,400}$"_s);
    if (!deviceToken.matchesWhole(m_token) || !topics().contains(m_topic))
        throw NativeIssue(u"This device cannot receive Quenmar alerts."_s);
}

} // namespace quenmar
