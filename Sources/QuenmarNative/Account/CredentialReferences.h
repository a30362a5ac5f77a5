#pragma once

#include "QuenmarCore/Support/JsonForward.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace quenmar {

// Names one keyring item: its account attribute and the keyring's own handle to it.
struct CredentialReference
{
    QString account;          // a UUID, 36 characters
    QByteArray persistentRef; // 1 to 4,096 bytes

    void validate() const;
    void writeJson(Json::Writer &w) const;
    static CredentialReference readJson(const Json::Value &value);
    friend bool operator==(const CredentialReference &, const CredentialReference &) = default;
};

// The item holding a provider's current secret and, between a save's commit and the deletion of
// the item it replaced, that older item.
struct CredentialReferenceDocument
{
    qint64 version = 1;
    std::optional<CredentialReference> active;
    std::optional<CredentialReference> retired;

    void validate() const;
    void writeJson(Json::Writer &w) const;
    static CredentialReferenceDocument readJson(const Json::Value &value);
    friend bool operator==(const CredentialReferenceDocument &, const CredentialReferenceDocument &) = default;
};

class CredentialReferenceStorage
{
public:
    virtual ~CredentialReferenceStorage() = default;
    virtual CredentialReferenceDocument read() = 0;
    virtual void write(const CredentialReferenceDocument &document) = 0;
    // Runs `body` under the provider's lock, taken without waiting.
    virtual void withExclusiveAccess(const std::function<void()> &body) = 0;
};

// `<stem>.json` and `<stem>.lock` in the profile folder, both private to the user; nothing that is
// not a plain file or folder of this user with owner-only permissions is read or written.
class FileCredentialReferenceStorage final : public CredentialReferenceStorage
{
public:
    static constexpr qint64 maximumBytes = 32768;

    FileCredentialReferenceStorage(QString directory, QString stem);

    CredentialReferenceDocument read() override;
    void write(const CredentialReferenceDocument &document) override;
    void withExclusiveAccess(const std::function<void()> &body) override;

    QString referencePath() const;
    QString lockPath() const;

private:
    void ensurePrivateDirectory() const;

    QString m_directory;
    QString m_stem;
};

} // namespace quenmar
