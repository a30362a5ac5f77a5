#pragma once

#include "QuenmarNative/Account/CloudCredentialStore.h"

#include <QByteArray>
#include <QList>
#include <QMap>

namespace quenmar {

// A keyring that fails on cue, for the clean-up rules.
class ScriptedKeychain final : public CredentialKeychain
{
public:
    KeychainStatus addStatus = KeychainStatus::success;
    bool addNamesNoItem = false; // the item is made, but the keyring does not say which it is
    QList<KeychainStatus> removals; // the next answers of remove(); success once empty
    QMap<QString, QByteArray> items;
    int added = 0;

    QList<KeychainStatus> discards; // the next refusals of discard(); the keyring's own answer once empty

    KeychainStatus discard(const QString &account, const QString &) override
    {
        if (!discards.isEmpty())
            return discards.takeFirst();
        return items.remove(account) ? KeychainStatus::success : KeychainStatus::itemNotFound;
    }

    Read read(const CredentialReference &reference, const QString &) override
    {
        const auto it = items.find(reference.account);
        return it == items.end() ? Read{KeychainStatus::itemNotFound, {}} : Read{KeychainStatus::success, *it};
    }
    Added add(const QByteArray &secret, const QString &, const QString &account) override
    {
        items.insert(account, secret);
        if (addNamesNoItem)
            return {KeychainStatus::failed, std::nullopt};
        return {addStatus, QByteArray("/item/") + QByteArray::number(++added)};
    }
    KeychainStatus remove(const CredentialReference &reference, const QString &) override
    {
        const KeychainStatus status = removals.isEmpty() ? KeychainStatus::success : removals.takeFirst();
        if (status == KeychainStatus::success)
            items.remove(reference.account);
        return status;
    }
};

} // namespace quenmar
