/*
 * Keeps one secret per provider and profile in the keyring and a small document in the profile
 * that says which keyring item is current. The public read, save and remove calls take exclusive
 * access to that document and then run the Locked variants. A save adds a new item beside the old
 * one, switches the document to it and only then deletes the old item, so a failure part-way
 * leaves a reference to work from. Items that could not be deleted are remembered, on disk as the
 * retired reference or in memory, and retried at the start of later operations. The end of the
 * code adapts such a store to the desktop portal's permission token.
 */
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/PortalPermission.h"

#include "QuenmarCloud/CloudSpeechOptions.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/Logging.h"
#include "QuenmarSync/SyncValidation.h"

#include <QCryptographicHash>
#include <QUuid>

#include <utility>

namespace quenmar {

namespace {

// Gives 64 lower-case hex characters for text of any length, so an origin or a directory path can
// be part of a service name or file name whatever characters it holds. The same text has to give
// the same digest at every start, or stored items would no longer be found.
QString digest(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// An item that is already gone counts as deleted. This lets a removal be repeated after its item
// was deleted but the reference document could not be written.
bool deleted(KeychainStatus status)
{
    return status == KeychainStatus::success || status == KeychainStatus::itemNotFound;
}

} // namespace

const QString KeychainCredentialStore::unavailableSentence =
    QStringLiteral("No keyring answered on this desktop session. Quenmar keeps keys only in a Secret Service keyring "
                   "(such as GNOME Keyring); start or unlock it, then try again.");

// The service name is an attribute by which keyring items are searched, so changing one of these
// strings makes the items saved under it unreachable.
QString CredentialProvider::service() const
{
    switch (kind) {
    case Kind::openAI:
        return QStringLiteral("com.halvist.quenmar.native.openai");
    case Kind::legacyAssemblyAI:
        return QStringLiteral("com.halvist.quenmar.native.assemblyai");
    case Kind::account:
        // Each account origin gets its own service name, so keys for two servers do not replace
        // each other.
        return QStringLiteral("com.halvist.quenmar.native.account.") + digest(origin);
    case Kind::desktopPortal:
        return QStringLiteral("com.halvist.quenmar.native.desktop-portal");
    }
    return {};
}

// Follows the same split as service(), so every kind, and every account origin, has its own
// reference document in the profile.
QString CredentialProvider::referenceStem() const
{
    switch (kind) {
    case Kind::openAI:
        return QStringLiteral("cloud-key-reference");
    case Kind::legacyAssemblyAI:
        return QStringLiteral("assemblyai-key-reference");
    case Kind::account:
        return QStringLiteral("account-key-reference-") + digest(origin);
    case Kind::desktopPortal:
        return QStringLiteral("desktop-portal-reference");
    }
    return {};
}

QString CredentialProvider::name() const
{
    switch (kind) {
    case Kind::openAI:
        return QStringLiteral("OpenAI");
    case Kind::legacyAssemblyAI:
        return QStringLiteral("AssemblyAI");
    case Kind::account:
        return QStringLiteral("Quenmar account");
    case Kind::desktopPortal:
        return QStringLiteral("desktop portal");
    }
    return {};
}

// The results of the validators are not used, so a secret can be refused here only by an
// exception. It runs before a save touches the keyring and again on what a read returns.
void CredentialProvider::check(const QString &secret) const
{
    if (kind == Kind::account)
        SyncValidation::token(secret);
    else if (kind == Kind::desktopPortal) {
        if (!usableRestoreToken(secret))
            throw NativeIssue(QStringLiteral("The desktop portal gave a permission token Quenmar cannot keep."));
    } else
        CloudSpeechOptions::validateAPIKey(secret);
}

// A scope adds a suffix, so profiles with different scopes do not share items. For OpenAI the name
// is com.halvist.quenmar.native.openai without a scope, and the same followed by .profile. and 64
// hex characters with one.
QString KeychainCredentialStore::service(const std::optional<QString> &dataDirectoryOverride,
                                         const CredentialProvider &provider)
{
    QString service = provider.service();
    if (dataDirectoryOverride)
        service += QStringLiteral(".profile.") + digest(*dataDirectoryOverride);
    return service;
}

// The identifier is computed from provider before provider is moved from, and the default
// reference storage reads m_provider. Members initialise in the order of their declaration, so
// m_identifier, m_provider and m_references must stay declared in that order. A null backend or
// storage selects the real keyring or the profile's file.
KeychainCredentialStore::KeychainCredentialStore(CredentialProvider provider, const QString &profileDirectory,
                                                 const std::optional<QString> &credentialScope,
                                                 std::shared_ptr<CredentialKeychain> backend,
                                                 std::shared_ptr<CredentialReferenceStorage> references)
    : m_identifier(service(credentialScope, provider))
    , m_provider(std::move(provider))
    , m_backend(backend ? std::move(backend) : std::make_shared<SecretServiceKeychain>())
    , m_references(references ? std::move(references)
                              : std::make_shared<FileCredentialReferenceStorage>(profileDirectory,
                                                                                 m_provider.referenceStem()))
{}

KeychainCredentialStore::KeychainCredentialStore(CredentialProvider provider, const NativeProfile &profile)
    : KeychainCredentialStore(std::move(provider), profile.directory, profile.credentialScope)
{}

void KeychainCredentialStore::throwUnavailable() const
{
    throw NativeIssue(unavailableSentence);
}

// The Locked methods read and write the reference document in several steps and take no lock
// themselves, so they must be entered through withExclusiveAccess as here.
std::optional<QString> KeychainCredentialStore::read()
{
    std::optional<QString> secret;
    m_references->withExclusiveAccess([&] { secret = readLocked(); });
    return secret;
}

void KeychainCredentialStore::save(const QString &secret)
{
    m_references->withExclusiveAccess([&] { saveLocked(secret); });
}

void KeychainCredentialStore::remove()
{
    m_references->withExclusiveAccess([&] { removeLocked(false); });
}

void KeychainCredentialStore::removeRevoked()
{
    m_references->withExclusiveAccess([&] { removeLocked(true); });
}

// Returns nothing when no item is selected or the selected one no longer exists, and throws when
// the keyring cannot give an answer. Callers can thus tell a missing key from a locked keyring.
// Pending clean-up is tried first, but its failure does not stop the read.
std::optional<QString> KeychainCredentialStore::readLocked()
{
    retryUnnamed();
    CredentialReferenceDocument document = m_references->read();
    retryRetired(document);
    if (!document.active)
        return std::nullopt;
    const CredentialKeychain::Read result = m_backend->read(*document.active, m_identifier);
    if (result.status == KeychainStatus::itemNotFound)
        return std::nullopt;
    if (result.status == KeychainStatus::unavailable)
        throwUnavailable();
    if (result.status == KeychainStatus::success && result.data) {
        const QString text = QString::fromUtf8(*result.data);
        // fromUtf8 puts a replacement character where bytes are malformed, so encoding the text
        // again shows whether anything was lost. A stored byte FF would come back as EF BF BD and
        // be refused.
        if (text.toUtf8() == *result.data) {
            m_provider.check(text);
            return text;
        }
    }
    throw NativeIssue(QStringLiteral("The saved %1 key is unavailable. Unlock your login keyring or save the key "
                                     "again in Settings.")
                          .arg(m_provider.name()));
}

// The secret is checked before anything changes, and older clean-up must succeed before a new item
// is made. Until the document is written, the previous key stays selected.
void KeychainCredentialStore::saveLocked(const QString &secret)
{
    const QString trimmed = secret.trimmed();
    m_provider.check(trimmed);
    retryUnnamed();
    CredentialReferenceDocument document = m_references->read();
    // The document has room for one retired reference, and the commit below needs it for the item
    // being replaced. This call empties it or throws, which ends the save.
    finishCleanup(document);

    // A fresh account name puts the new item beside the old one instead of over it, and lets
    // discardUnnamed find it if the keyring gives no reference back.
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const CredentialKeychain::Added added = m_backend->add(trimmed.toUtf8(), m_identifier, account);
    // An add that ran out of time reports interactionNotAllowed without a reference although the
    // item may exist, so it is looked up by account and deleted. With unavailable no session was
    // opened, and there is nothing to discard.
    if (!added.persistentRef) {
        // The keyring may have made the item without naming it; nothing may keep the secret unreferenced.
        if (added.status != KeychainStatus::unavailable)
            discardUnnamed(account);
        if (added.status == KeychainStatus::unavailable)
            throwUnavailable();
        throw NativeIssue(QStringLiteral("The %1 key could not be safely added to the keyring. The previous key has "
                                         "not been changed.")
                              .arg(m_provider.name()));
    }
    const CredentialReference reference{account, *added.persistentRef};
    reference.validate();
    // Reads m_notice when called, so it must run after discardUncommitted, which sets or clears
    // the notice.
    const auto withNotice = [this](QString sentence) -> QString {
        return m_notice ? sentence + u' ' + *m_notice : sentence;
    };
    // A backend may name an item and still report a failure. The reference then allows the exact
    // item to be deleted.
    if (added.status != KeychainStatus::success) {
        discardUncommitted(reference);
        throw NativeIssue(withNotice(QStringLiteral("The keyring could not complete the save without interaction. "
                                                    "The previous key has not been changed.")));
    }
    // The old item is recorded as retired in the same write that selects the new one. If the
    // program ends before the deletion, the next operation still finds its reference on disk.
    CredentialReferenceDocument committed{1, reference, document.active};
    try {
        m_references->write(committed);
    } catch (const Error &) {
        // A write that failed after its rename may already name the new item: put the previous
        // reference back before the new item goes, so that no reference is left naming nothing.
        if (!restoreReference(document, reference)) {
            // The new item is not deleted here, because the document on disk may already select
            // it.
            m_notice = QStringLiteral("The new key may be selected, but its reference could not be confirmed on "
                                      "disk. Save the key again before relying on it.");
            throw NativeIssue(QStringLiteral("The new keyring reference could not be saved safely. Save the key "
                                             "again."));
        }
        discardUncommitted(reference);
        throw NativeIssue(withNotice(QStringLiteral("The new keyring reference could not be saved. The previous key "
                                                    "remains selected.")));
    }
    // The new key is already committed, so a failed clean-up becomes a notice and not a failed
    // save. The retired reference stays on disk for the next operation.
    try {
        finishCleanup(committed);
    } catch (const Error &) {
        m_notice = QStringLiteral("The new key is saved. An older keyring item still needs cleanup; unlock the keyring "
                                  "and save or remove the key again before replacing it.");
    }
}

// Deletes the keyring item first and forgets its reference second. With revoked set, a failed
// deletion moves the reference to the retired place, so later reads find no active key, and the
// failure is still thrown to the caller.
void KeychainCredentialStore::removeLocked(bool revoked)
{
    retryUnnamed();
    CredentialReferenceDocument document = m_references->read();
    finishCleanup(document);
    if (!document.active)
        return;
    const KeychainStatus status = m_backend->remove(*document.active, m_identifier);
    if (revoked && !deleted(status)) {
        // The secret is dead whatever the keyring says: it is no longer read, and its deletion
        // waits in the profile, where the clean-up of a replaced item already waits.
        try {
            // The retired place is free at this point because finishCleanup has just emptied it.
            m_references->write(CredentialReferenceDocument{document.version, std::nullopt, document.active});
        } catch (const Error &) {
            // Still the active item: the next removal asks again.
        }
    }
    if (status == KeychainStatus::unavailable)
        throwUnavailable();
    if (!deleted(status))
        throw NativeIssue(QStringLiteral("The %1 key could not be removed from the keyring. Unlock your login keyring "
                                         "and try again.")
                              .arg(m_provider.name()));
    // If the write below fails, the document still names a deleted item. Removing again then gets
    // itemNotFound, which counts as deleted, and only the write is repeated.
    document.active.reset();
    try {
        m_references->write(document);
    } catch (const Error &) {
        throw NativeIssue(QStringLiteral("The keyring item was removed, but its saved reference could not be updated. "
                                         "Try removing it again."));
    }
    m_notice.reset();
}

// The strict clean-up that save and remove run: anything left over throws, so leftovers cannot
// pile up beyond the single place each has. Reads use the lenient retryRetired instead.
void KeychainCredentialStore::finishCleanup(CredentialReferenceDocument &document)
{
    // This item is known only to this object and not to the document, so it is lost from view when
    // the program ends.
    if (m_uncommittedItem) {
        const KeychainStatus status = m_backend->remove(*m_uncommittedItem, m_identifier);
        if (status == KeychainStatus::unavailable)
            throwUnavailable();
        if (!deleted(status))
            throw NativeIssue(QStringLiteral("A previous incomplete key save still needs cleanup. Unlock the keyring "
                                             "and try again before replacing or removing keys."));
        m_uncommittedItem.reset();
    }
    if (document.retired) {
        const KeychainStatus status = m_backend->remove(*document.retired, m_identifier);
        if (status == KeychainStatus::unavailable)
            throwUnavailable();
        if (!deleted(status))
            throw NativeIssue(QStringLiteral("An older keyring item still needs cleanup. Unlock the keyring and try "
                                             "again before replacing or removing keys."));
        // The reference is cleared only after the item is gone. If this write throws, the next
        // attempt meets itemNotFound and clears it then.
        document.retired.reset();
        m_references->write(document);
    }
    m_notice.reset();
}

// A failure leaves the retired reference for later, so a read still returns the active key while
// an old item cannot be deleted.
void KeychainCredentialStore::retryRetired(CredentialReferenceDocument &document)
{
    if (!document.retired || !deleted(m_backend->remove(*document.retired, m_identifier)))
        return;
    document.retired.reset();
    try {
        m_references->write(document);
    } catch (const Error &) {
        // The item is gone; the reference that still names it is cleared by the next attempt.
    }
}

// Returns true only when a fresh read of the document shows that it does not select the new item,
// which is the condition for deleting that item.
bool KeychainCredentialStore::restoreReference(const CredentialReferenceDocument &previous,
                                               const CredentialReference &added)
{
    const auto namesAdded = [&] {
        try {
            return m_references->read().active == added;
        } catch (const Error &) {
            return true; // unknown: the new item must stay
        }
    };
    if (!namesAdded())
        return true;
    // The outcome of this write is not trusted either way: the read that follows decides.
    try {
        m_references->write(previous);
    } catch (const Error &) {
    }
    return !namesAdded();
}

void KeychainCredentialStore::discardUnnamed(const QString &account)
{
    if (deleted(m_backend->discard(account, m_identifier)))
        return;
    // Only the account name is known, and it is held in memory for retryUnnamed.
    m_unnamedItems.append(account);
    qCWarning(coreLog) << "keyring: an item saved without a reference could not be deleted; retrying at the next key "
                          "operation";
}

void KeychainCredentialStore::retryUnnamed()
{
    // Nothing refers to these items, so the user's operation goes ahead whatever the keyring says.
    const QStringList accounts = std::exchange(m_unnamedItems, {});
    // The list was emptied before the loop, so a failed discard appends to the new list and not to
    // the one being walked.
    for (const QString &account : accounts)
        discardUnnamed(account);
}

// Holds at most one leftover item. That is enough because saveLocked runs finishCleanup, which
// clears it or throws, before it adds another.
void KeychainCredentialStore::discardUncommitted(const CredentialReference &reference)
{
    if (deleted(m_backend->remove(reference, m_identifier))) {
        m_notice.reset();
        return;
    }
    m_uncommittedItem = reference;
    m_notice = QStringLiteral("A newly created keyring item could not be cleaned up. Keep Quenmar open, unlock the "
                              "keyring, then retry saving or removing the key.");
}

// The outer pointer is shared and the inner one is looked up at each call, so the store can be put
// in place after these callbacks are made. Until then a load gives nothing and a save does
// nothing.
PortalKeyboard::TokenStore portalPermissionTokens(std::shared_ptr<std::shared_ptr<CloudCredentialStore>> store)
{
    PortalKeyboard::TokenStore tokens;
    tokens.load = [store]() -> std::optional<QString> {
        try {
            return *store ? (*store)->read() : std::nullopt;
        } catch (const Error &) {
            return std::nullopt; // a locked or absent keyring: the desktop asks the user again
        }
    };
    tokens.save = [store](const QString &token) {
        if (!*store)
            return;
        try {
            // An empty token means that the permission is to be forgotten.
            if (token.isEmpty())
                (*store)->remove();
            else
                (*store)->save(token);
        } catch (const Error &) {
            // Kept nowhere else: the next start asks the user again.
        }
    };
    return tokens;
}

} // namespace quenmar
