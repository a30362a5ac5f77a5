#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace quenmar {

// Whether the account can deliver alerts to a phone: {"apns": {"enabled": bool}}.
struct SyncMobilePushConfig
{
    bool apnsEnabled = false;

    static SyncMobilePushConfig readJson(const Json::Value &value);
    friend bool operator==(const SyncMobilePushConfig &, const SyncMobilePushConfig &) = default;
};

// The device registration the account holds, if any; `expiresAt` as received.
struct SyncMobilePushStatus
{
    std::optional<QUuid> id;
    std::optional<QString> expiresAt;

    void writeJson(Json::Writer &w) const;
    static SyncMobilePushStatus readJson(const Json::Value &value);
    friend bool operator==(const SyncMobilePushStatus &, const SyncMobilePushStatus &) = default;
};

// A checked push registration: a lower-case hexadecimal device token and one of our two topics.
class SyncAPNsRegistration
{
public:
    enum class Environment { sandbox, production };

    // The release and the preview build's bundle identifiers.
    static const QStringList &topics();

    // Throws "This device cannot receive Quenmar alerts." for a token or topic that fails.
    SyncAPNsRegistration(QString token, QString topic, Environment environment);

    const QString &token() const { return m_token; }
    const QString &topic() const { return m_topic; }
    Environment environment() const { return m_environment; }
    friend bool operator==(const SyncAPNsRegistration &, const SyncAPNsRegistration &) = default;

private:
    QString m_token;
    QString m_topic;
    Environment m_environment;
};

template<>
struct EnumTable<SyncAPNsRegistration::Environment>
{
    static constexpr std::array cases{
        EnumCase<SyncAPNsRegistration::Environment>{SyncAPNsRegistration::Environment::sandbox, "sandbox"},
        EnumCase<SyncAPNsRegistration::Environment>{SyncAPNsRegistration::Environment::production, "production"},
    };
};

} // namespace quenmar
