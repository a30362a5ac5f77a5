#pragma once

#include "QuenmarNative/Account/CredentialReferences.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quenmar {

struct NativeProfile;

// A provider's key in the keyring.
class CloudCredentialStore
{
public:
    virtual ~CloudCredentialStore() = default;
    virtual std::optional<QString> notice() const = 0;
    // The stored secret; none when nothing is stored or its item is gone.
    virtual std::optional<QString> read() = 0;
    virtual void save(const QString &secret) = 0;
    virtual void remove() = 0;
    // Removes a secret its service no longer accepts (the token of a signed-out session). Where the
    // keyring will not delete it yet, it is no longer read and its removal stays pending in the
    // profile, retried at later operations and at the next start until the keyring lets it go.
    virtual void removeRevoked() { remove(); }
};

// Whose secret a store keeps.
struct CredentialProvider
{
    // desktopPortal: the desktop portal's token that keeps the user's permission to type.
    enum class Kind { account, openAI, legacyAssemblyAI, desktopPortal };
    Kind kind = Kind::openAI;
    QString origin; // the account service's origin, for `account`

    static CredentialProvider account(QString origin) { return {Kind::account, std::move(origin)}; }
    static CredentialProvider openAI() { return {Kind::openAI, {}}; }
    static CredentialProvider legacyAssemblyAI() { return {Kind::legacyAssemblyAI, {}}; }
    static CredentialProvider desktopPortal() { return {Kind::desktopPortal, {}}; }

    QString service() const;
    QString referenceStem() const;
    QString name() const; // as the sentences name it
    void check(const QString &secret) const;
};

enum class KeychainStatus {
    success,
    itemNotFound,
    interactionNotAllowed, // locked: unlocking would need the user
    unavailable,           // no keyring answered
    failed,
};

// The keyring's items, named by a reference and a service; never found by searching for a secret.
class CredentialKeychain
{
public:
    struct Read
    {
        KeychainStatus status = KeychainStatus::failed;
        std::optional<QByteArray> data;
    };
    struct Added
    {
        KeychainStatus status = KeychainStatus::failed;
        std::optional<QByteArray> persistentRef;
    };

    virtual ~CredentialKeychain() = default;
    virtual Read read(const CredentialReference &reference, const QString &service) = 0;
    virtual Added add(const QByteArray &secret, const QString &service, const QString &account) = 0;
    virtual KeychainStatus remove(const CredentialReference &reference, const QString &service) = 0;
    // Deletes every item with these two attributes: an add that named no item may still have made one.
    virtual KeychainStatus discard(const QString &account, const QString &service) = 0;
};

class KeyringDeadline;

// The desktop's Secret Service through libsecret: items in the default collection with the
// attributes `service` and `account` only. A locked collection is never unlocked from here (that
// would prompt); the caller reports it. Each operation is given three seconds; one that takes
// longer is abandoned and counts as locked, and for a while after it the keyring counts as away:
// the operations that follow, of every store in the process, get half a second, so a stopped
// keyring costs the user one wait and not one per operation, and one that answers again is used
// at once.
class SecretServiceKeychain final : public CredentialKeychain
{
public:
    SecretServiceKeychain();
    ~SecretServiceKeychain() override;

    Read read(const CredentialReference &reference, const QString &service) override;
    Added add(const QByteArray &secret, const QString &service, const QString &account) override;
    KeychainStatus remove(const CredentialReference &reference, const QString &service) override;
    KeychainStatus discard(const QString &account, const QString &service) override;

private:
    struct Connection;
    Read read(const CredentialReference &reference, const QString &service, KeyringDeadline &deadline);
    Added add(const QByteArray &secret, const QString &service, const QString &account, KeyringDeadline &deadline);
    KeychainStatus remove(const CredentialReference &reference, const QString &service, KeyringDeadline &deadline);
    KeychainStatus discard(const QString &account, const QString &service, KeyringDeadline &deadline);
    std::unique_ptr<Connection> m_connection;
};

// One provider's secret in the keyring, named by a private reference file in the profile. A save
// adds a new item, commits by rewriting the reference, then deletes the item it replaced; an item
// whose deletion failed is deleted before any later save or removal goes ahead, and tried again
// at every read (so also at the next start).
class KeychainCredentialStore final : public CloudCredentialStore
{
public:
    // The profile's folder holds the reference files; its credential scope suffixes the service.
    KeychainCredentialStore(CredentialProvider provider, const QString &profileDirectory,
                            const std::optional<QString> &credentialScope,
                            std::shared_ptr<CredentialKeychain> backend = {},
                            std::shared_ptr<CredentialReferenceStorage> references = {});
    KeychainCredentialStore(CredentialProvider provider, const NativeProfile &profile);

    // The provider's service, with a suffix for a profile that is not the production one.
    static QString service(const std::optional<QString> &dataDirectoryOverride, const CredentialProvider &provider);
    static const QString unavailableSentence;

    const QString &identifier() const { return m_identifier; }
    std::optional<QString> notice() const override { return m_notice; }
    std::optional<QString> read() override;
    void save(const QString &secret) override;
    void remove() override;
    void removeRevoked() override;

private:
    std::optional<QString> readLocked();
    void saveLocked(const QString &secret);
    void removeLocked(bool revoked);
    void finishCleanup(CredentialReferenceDocument &document);
    // Deletes the item awaiting deletion if the keyring lets it, without failing the caller.
    void retryRetired(CredentialReferenceDocument &document);
    void discardUncommitted(const CredentialReference &reference);
    // An item the keyring made without naming it, found by its attributes; one that resists is
    // tried again at the start of every later operation.
    void discardUnnamed(const QString &account);
    void retryUnnamed();
    bool restoreReference(const CredentialReferenceDocument &previous, const CredentialReference &added);
    [[noreturn]] void throwUnavailable() const;

    QString m_identifier;
    CredentialProvider m_provider;
    std::shared_ptr<CredentialKeychain> m_backend;
    std::shared_ptr<CredentialReferenceStorage> m_references;
    std::optional<CredentialReference> m_uncommittedItem;
    QStringList m_unnamedItems; // accounts of unnamed items still to delete
    std::optional<QString> m_notice;
};

} // namespace quenmar
