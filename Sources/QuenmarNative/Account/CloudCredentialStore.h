#pragma once

#include <QString>

#include <optional>

namespace quenmar {

// A provider's key in the keyring.
class CloudCredentialStore
{
public:
    virtual ~CloudCredentialStore() = default;
    virtual void remove() = 0;
    virtual std::optional<QString> notice() const = 0;
};

// The keyring store of one provider and profile. No key is kept in the keyring yet, so removing
// finds nothing to delete.
class KeychainCredentialStore final : public CloudCredentialStore
{
public:
    explicit KeychainCredentialStore(QString identifier) : m_identifier(std::move(identifier)) {}
    const QString &identifier() const { return m_identifier; }
    void remove() override {}
    std::optional<QString> notice() const override { return std::nullopt; }

private:
    QString m_identifier;
};

} // namespace quenmar
