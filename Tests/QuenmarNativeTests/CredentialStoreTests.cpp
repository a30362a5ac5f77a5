// The keyring store against a real Secret Service: a private bus and gnome-keyring-daemon of the
// test's own, with a temporary profile.
#include <gtest/gtest.h>

#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Account/PortalPermission.h"

#include "QuenmarCore/Support/Errors.h"
#include "KeyringTesting.h"
#include "ScriptedKeychain.h"
#include "TestSupport/DesktopSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <QCoreApplication>

#include <gio/gio.h>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// Long enough and free of spaces, so a save accepts it, and distinctive enough to search for in
// files.
const QString openAIKey = QStringLiteral("sk-test-0123456789abcdefghijklmnop");

// Runs the operation and returns the sentence of the Error it throws, so a test can compare the
// user's text whole. Success gives "(no failure)", which lets one comparison cover both outcomes.
// An exception of another type passes through and fails the test.
std::string sentence(const std::function<void()> &operation)
{
    try {
        operation();
    } catch (const Error &error) {
        return error.localizedDescription().toStdString();
    }
    return "(no failure)";
}

// Gives each test a temporary folder that holds both the keyring's files and the profile, so one
// search of the folder covers both. The stores made by store() share one backend, while the
// reference file on disk links one store to the next.
class KeyringStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip or a fatal failure in SetUp also keeps the test body from running, so the tests
        // need not check for the keyring themselves.
        if (PrivateBus::unavailable)
            GTEST_SKIP() << PrivateBus::unavailable->toStdString();
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        ASSERT_TRUE(m_folder.isValid());
        if (withKeyring()) {
            m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(QStringLiteral("keyring")));
            ASSERT_TRUE(m_keyring->ready()) << "the keyring did not come up";
        }
        // Only the path is chosen here; the fixture does not create the profile folder.
        m_directory = m_folder.filePath(QStringLiteral("profile"));
        // The scope becomes part of the keyring service name, so this profile's items are kept
        // apart from those of a store without a scope.
        m_scope = m_directory;
        m_backend = std::make_shared<SecretServiceKeychain>();
    }
    // Asked from SetUp and not from a constructor, so the override in a derived fixture takes
    // effect.
    virtual bool withKeyring() const { return true; }

    // Builds a new store on each call over the same folder and backend. A second call therefore
    // stands for another process or the next start, as it shares no state with the first store
    // object.
    KeychainCredentialStore store(CredentialProvider provider = CredentialProvider::openAI())
    {
        return KeychainCredentialStore(std::move(provider), m_directory, m_scope, m_backend);
    }
    // The default stem is the one the OpenAI key uses. For another provider, pass its
    // referenceStem(), or the wrong file is read.
    FileCredentialReferenceStorage references(const QString &stem = QStringLiteral("cloud-key-reference")) const
    {
        return FileCredentialReferenceStorage(m_directory, stem);
    }
    // Returns the raw bytes, so a test can show that a refused operation left the file exactly as
    // it was. A missing file gives an empty array, the same as an empty one.
    QByteArray referenceBytes() const
    {
        QFile file(references().referencePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // No file of the test, the keyring's own included, holds the secret as text.
    bool secretOnDisk(const QString &secret) const
    {
        // Hidden files and subfolders are included, because a leftover or temporary file could
        // carry a leading dot.
        QDirIterator it(m_folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            // Finds the secret as plain UTF-8 text only. A file that cannot be opened is passed
            // over.
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(secret.toUtf8()))
                return true;
        }
        return false;
    }

    // Declared first and so destroyed last: the keyring, whose files lie inside this folder, is
    // gone before the folder is removed.
    QTemporaryDir m_folder;
    std::unique_ptr<PrivateKeyring> m_keyring;
    QString m_directory;
    // Optional because a store may have no scope, in which case its service name has no profile
    // part.
    std::optional<QString> m_scope;
    std::shared_ptr<SecretServiceKeychain> m_backend;
};

// Follows a key through save, replacement and removal, and compares three views at each stage:
// what the store reads, what the reference file names and what the keyring holds.
TEST_F(KeyringStore, SavesTrimmedReadsAndRemovesWithOneItemLeft)
{
    KeychainCredentialStore keys = store();
    EXPECT_EQ(keys.read(), std::nullopt);

    keys.save(QStringLiteral("  \n") + openAIKey + QStringLiteral("\n "));
    EXPECT_EQ(keys.read(), openAIKey);
    // Keeps the first reference, so its item can still be asked for once the file no longer names
    // it.
    const CredentialReferenceDocument first = references().read();
    ASSERT_TRUE(first.active);
    EXPECT_FALSE(first.retired);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(references().referencePath()).constData(), &info), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits: read and
    // write for the owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(secretOnDisk(openAIKey)) << "the key was written in the clear";

    // A second save commits the new item, then deletes the first.
    const QString second = QStringLiteral("sk-second-key-0123456789abcdefghij");
    keys.save(second);
    EXPECT_EQ(keys.read(), second);
    const CredentialReferenceDocument replaced = references().read();
    ASSERT_TRUE(replaced.active);
    // A save adds an item under a new account name instead of overwriting the old one. The
    // previous key therefore stays usable until the new reference is written.
    EXPECT_NE(replaced.active->account, first.active->account);
    EXPECT_FALSE(replaced.retired);
    // Asks the keyring directly, since the store would no longer look at the old item.
    EXPECT_EQ(m_backend->read(*first.active, keys.identifier()).status, KeychainStatus::itemNotFound);
    EXPECT_EQ(keys.notice(), std::nullopt);

    // Another process's view of the same profile reads the same key.
    EXPECT_EQ(store().read(), second);

    keys.remove();
    EXPECT_EQ(keys.read(), std::nullopt);
    EXPECT_EQ(references().read(), CredentialReferenceDocument{});
    // Removal leaves a file with an empty document in it; the file itself is not deleted.
    EXPECT_EQ(referenceBytes(), QByteArray(R"({"version":1})"));
    EXPECT_EQ(m_backend->read(*replaced.active, keys.identifier()).status, KeychainStatus::itemNotFound);
    keys.remove(); // nothing left: no failure
}

TEST_F(KeyringStore, InvalidSecretsAreRefusedAndChangeNothing)
{
    KeychainCredentialStore keys = store();
    keys.save(openAIKey);
    // The bytes are compared, not the parsed document, so even a rewrite with the same meaning but
    // another layout would show.
    const QByteArray before = referenceBytes();
    EXPECT_EQ(sentence([&] { keys.save(QStringLiteral("two words")); }),
              "Enter a valid API key without spaces or line breaks.");
    KeychainCredentialStore account = store(CredentialProvider::account(QStringLiteral("https://api.example.test")));
    EXPECT_EQ(sentence([&] { account.save(QStringLiteral("short")); }),
              "The account session token is invalid. Sign in again.");
    // This reads the OpenAI reference, so it shows that neither refusal touched that key.
    EXPECT_EQ(referenceBytes(), before);
    EXPECT_EQ(keys.read(), openAIKey);
}

TEST_F(KeyringStore, ProvidersProfilesAndOriginsNeverShareAnItem)
{
    // The names are spelled out in full because items are looked up by service name: a changed
    // name would leave keys that are already saved unfound.
    EXPECT_EQ(KeychainCredentialStore::service(std::nullopt, CredentialProvider::openAI()),
              QStringLiteral("com.halvist.quenmar.native.openai"));
    // With a scope, the name gains ".profile." and 64 hexadecimal digits derived from it, so the
    // scope itself does not appear in the name.
    EXPECT_EQ(KeychainCredentialStore::service(QStringLiteral("S"), CredentialProvider::openAI()),
              QStringLiteral("com.halvist.quenmar.native.openai.profile."
                             "8de0b3c47f112c59745f717a626932264c422a7563954872e237b223af4ad643"));

    const QString tokenA = QStringLiteral("tokenAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    const QString tokenB = QStringLiteral("tokenBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");
    KeychainCredentialStore a = store(CredentialProvider::account(QStringLiteral("https://a.example.test")));
    KeychainCredentialStore b = store(CredentialProvider::account(QStringLiteral("https://b.example.test")));
    EXPECT_NE(a.identifier(), b.identifier());
    a.save(tokenA);
    b.save(tokenB);
    // All three secrets are saved before the first is read back, so a save that overwrote another
    // provider's item would show.
    store().save(openAIKey);
    EXPECT_EQ(a.read(), tokenA);
    EXPECT_EQ(b.read(), tokenB);
    EXPECT_EQ(store(CredentialProvider::legacyAssemblyAI()).read(), std::nullopt);

    // The same folder as another profile: a reference copied across is not found under its service.
    KeychainCredentialStore other(CredentialProvider::openAI(), m_directory, std::nullopt, m_backend);
    // The folder is the same, so the reference file does name an item. The empty answer comes from
    // the service name, which differs without the scope.
    EXPECT_EQ(other.read(), std::nullopt);
}

TEST_F(KeyringStore, AnItemDeletedElsewhereReadsAsNoneAndTheNextSaveRecovers)
{
    KeychainCredentialStore keys = store();
    keys.save(openAIKey);
    const CredentialReferenceDocument document = references().read();
    // Deletes the item behind the store's back, as a keyring manager could, and leaves the
    // reference file naming something that is gone.
    ASSERT_EQ(m_backend->remove(*document.active, keys.identifier()), KeychainStatus::success);
    const QByteArray before = referenceBytes();
    EXPECT_EQ(keys.read(), std::nullopt);
    // Reading a missing item gives no key but does not rewrite the reference.
    EXPECT_EQ(referenceBytes(), before);

    keys.save(QStringLiteral("sk-after-0123456789abcdefghijklmnop"));
    EXPECT_EQ(keys.read(), QStringLiteral("sk-after-0123456789abcdefghijklmnop"));
    // The old item was already gone, and the save takes that as cleaned up instead of leaving it
    // pending.
    EXPECT_FALSE(references().read().retired);
}

TEST_F(KeyringStore, AnItemNamedByNoReferenceIsFoundByItsAttributesAndDiscarded)
{
    const QString account = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString service = QStringLiteral("com.halvist.quenmar.native.test");
    const CredentialKeychain::Added added = m_backend->add(openAIKey.toUtf8(), service, account);
    ASSERT_TRUE(added.persistentRef);
    // Built by hand from what add returned, so the item can be read directly although no reference
    // file names it.
    const CredentialReference reference{account, *added.persistentRef};
    const QString neighbour = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Same service and same secret, but another account. A discard that matched on the service
    // alone would delete this one too.
    const CredentialKeychain::Added other = m_backend->add(openAIKey.toUtf8(), service, neighbour);
    ASSERT_TRUE(other.persistentRef);

    EXPECT_EQ(m_backend->discard(account, service), KeychainStatus::success);
    EXPECT_EQ(m_backend->read(reference, service).status, KeychainStatus::itemNotFound);
    // A second discard reports that nothing was found, which a caller can tell apart from a
    // refusal.
    EXPECT_EQ(m_backend->discard(account, service), KeychainStatus::itemNotFound);
    EXPECT_EQ(m_backend->read(CredentialReference{neighbour, *other.persistentRef}, service).status,
              KeychainStatus::success)
        << "another save's item stays";
}

TEST_F(KeyringStore, ALockedKeyringIsNeverUnlockedAndKeepsTheKey)
{
    KeychainCredentialStore keys = store();
    keys.save(openAIKey);
    const QByteArray before = referenceBytes();
    ASSERT_TRUE(m_keyring->lockAll());
    EXPECT_EQ(sentence([&] { (void)keys.read(); }),
              "The saved OpenAI key is unavailable. Unlock your login keyring or save the key again in Settings.");
    EXPECT_EQ(sentence([&] { keys.save(QStringLiteral("sk-other-0123456789abcdefghijklmnop")); }),
              "The OpenAI key could not be safely added to the keyring. The previous key has not been changed.");
    EXPECT_EQ(sentence([&] { keys.remove(); }),
              "The OpenAI key could not be removed from the keyring. Unlock your login keyring and try again.");
    // Covers all three failed calls. After the refused removal the key is still the active one,
    // unlike the removal of a revoked token, which gives the key up even when the keyring refuses.
    EXPECT_EQ(referenceBytes(), before);
}

TEST_F(KeyringStore, TheDesktopPortalsPermissionTokenLivesInTheKeyringAloneAndALockedKeyringAsksTheUserAgain)
{
    // The outer pointer is a slot that is filled later. The token store is made while the slot is
    // empty and uses the credential store as soon as one is put there.
    auto item = std::make_shared<std::shared_ptr<CloudCredentialStore>>();
    const PortalKeyboard::TokenStore tokens = portalPermissionTokens(item);
    EXPECT_EQ(tokens.load(), std::nullopt); // before the profile is known: nothing, and nothing kept
    tokens.save(QStringLiteral("5d0c4a9e-1b7f-4e2a-8c3d-6f9a0b1c2d3e"));
    *item = std::make_shared<KeychainCredentialStore>(store(CredentialProvider::desktopPortal()));
    // Still nothing after the slot is filled: the token saved before that was dropped, not held
    // back for later.
    EXPECT_EQ(tokens.load(), std::nullopt);

    const QString token = QStringLiteral("0f8e2b1c-7a6d-4c3b-9e5f-1a2b3c4d5e6f");
    tokens.save(token);
    EXPECT_EQ(tokens.load(), token);
    EXPECT_EQ(store(CredentialProvider::desktopPortal()).read(), token); // the next start's view
    EXPECT_FALSE(secretOnDisk(token)) << "the token was written in the clear";
    EXPECT_EQ(store().read(), std::nullopt); // no other provider's item

    // A token Quenmar would not hand back to the portal is refused and changes nothing.
    EXPECT_EQ(sentence([&] { store(CredentialProvider::desktopPortal()).save(QStringLiteral("../token")); }),
              "The desktop portal gave a permission token Quenmar cannot keep.");
    // Through the token store the same kind of refusal stays silent, whereas the credential store
    // above throws its sentence.
    tokens.save(QStringLiteral("not a token"));
    EXPECT_EQ(tokens.load(), token);

    // Locked: no token, so the desktop asks the user; nothing fails.
    ASSERT_TRUE(m_keyring->lockAll());
    EXPECT_EQ(tokens.load(), std::nullopt);
    tokens.save(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000000"));
    // A token the locked keyring cannot take is given up; it is not written to a file instead.
    EXPECT_FALSE(secretOnDisk(QStringLiteral("a1b2c3d4-0000-4000-8000-000000000000")));
}

TEST_F(KeyringStore, AStoppedDaemonCostsOneWaitOfThreeSecondsNotOnePerOperationAndKeepsTheKey)
{
    KeychainCredentialStore keys = store();
    keys.save(openAIKey);
    // Another provider, but over the same backend as the first store, so it can profit from the
    // wait the first store has already paid for.
    KeychainCredentialStore account = store(CredentialProvider::account(QStringLiteral("https://api.example.test")));
    const QByteArray before = referenceBytes();
    // SIGSTOP freezes the daemon without ending it. Its bus connection stays open and calls get no
    // reply, so a time limit has to end the wait.
    m_keyring->signal(SIGSTOP);
    const auto elapsed = [](auto started) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    };
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(sentence([&] { (void)keys.read(); }),
              "The saved OpenAI key is unavailable. Unlock your login keyring or save the key again in Settings.");
    const auto first = elapsed(started);

    // The operations that follow, also another provider's, fail with their sentence at once.
    started = std::chrono::steady_clock::now();
    EXPECT_EQ(sentence([&] { keys.remove(); }),
              "The OpenAI key could not be removed from the keyring. Unlock your login keyring and try again.");
    EXPECT_EQ(sentence([&] { account.save(QStringLiteral("tokenAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")); }),
              "The Quenmar account key could not be safely added to the keyring. The previous key has not been "
              "changed.");
    EXPECT_EQ(sentence([&] { (void)keys.read(); }),
              "The saved OpenAI key is unavailable. Unlock your login keyring or save the key again in Settings.");
    const auto following = elapsed(started);
    // The daemon must run again before the last read, which needs an answer from it. The elapsed
    // time is taken before this, so waking it does not count.
    m_keyring->signal(SIGCONT);
    // The first call has to last about the three seconds of one wait, with a little room below and
    // more above for a busy machine.
    EXPECT_GE(first, 2900ms);
    EXPECT_LT(first, 4500ms) << "a stopped keyring held the caller for " << first.count() << " ms";
    // The three later operations together must take less than one wait. If each waited again, they
    // would need about nine seconds.
    EXPECT_LT(following, 2500ms) << "three operations after the first held the caller for " << following.count() << " ms";
    EXPECT_EQ(referenceBytes(), before);
    EXPECT_FALSE(secretOnDisk(openAIKey));
    // The quick failures do not last: once the daemon answers, the same store object reads the key
    // again.
    EXPECT_EQ(keys.read(), openAIKey) << "the key is still there once the keyring answers again";
}

// A token whose service revoked it (a sign-out) and that the locked keyring would not delete: it is
// never read again, and its deletion waits in the profile until the keyring lets it go.
TEST_F(KeyringStore, ASignedOutTokenALockedKeyringKeepsIsNeverReadAgainAndStaysPending)
{
    const CredentialProvider provider = CredentialProvider::account(QStringLiteral("https://api.example.test"));
    KeychainCredentialStore account = store(provider);
    account.save(QStringLiteral("tokenAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    // Copied before the sign-out, because afterwards the reference is no longer the active one and
    // the test still has to name the item.
    const std::optional<CredentialReference> saved = references(provider.referenceStem()).read().active;
    ASSERT_TRUE(saved);
    ASSERT_TRUE(m_keyring->lockAll()); // between the save and the sign-out
    EXPECT_EQ(sentence([&] { account.removeRevoked(); }),
              "The Quenmar account key could not be removed from the keyring. Unlock your login keyring and try again.");
    // The reference has moved from active to retired although the call failed. Reads look for an
    // active key, so the token is out of use, and the retired entry remembers what is still to be
    // deleted.
    EXPECT_EQ(references(provider.referenceStem()).read(), (CredentialReferenceDocument{1, std::nullopt, saved}));
    EXPECT_EQ(account.read(), std::nullopt);
    EXPECT_EQ(store(provider).read(), std::nullopt) << "nor at the next start, the keyring still locked";
    EXPECT_EQ(references(provider.referenceStem()).read().retired, saved);
    // A locked item answers interactionNotAllowed, while a deleted one would answer itemNotFound.
    EXPECT_EQ(m_backend->read(*saved, account.identifier()).status, KeychainStatus::interactionNotAllowed)
        << "the item is still in the keyring, locked";
}

// The same fixture without a daemon on the bus. Its tests are still skipped when
// gnome-keyring-daemon is not installed, because SetUp checks for that before it asks withKeyring.
class NoKeyring : public KeyringStore
{
protected:
    bool withKeyring() const override { return false; }
};

TEST_F(NoKeyring, EveryOperationSaysTheKeyringIsUnavailableAndNothingIsKeptInTheClear)
{
    KeychainCredentialStore keys = store();
    const std::string unavailable = KeychainCredentialStore::unavailableSentence.toStdString();
    EXPECT_EQ(sentence([&] { keys.save(openAIKey); }), unavailable);
    // The item has to be in the keyring before a reference is written, so a failed add leaves no
    // file behind.
    EXPECT_FALSE(QFile::exists(references().referencePath()));
    EXPECT_FALSE(secretOnDisk(openAIKey));
    EXPECT_EQ(keys.read(), std::nullopt); // nothing referenced: the keyring is not asked

    // Written by hand, because with no keyring a save cannot produce a reference. With an active
    // entry in place, read and remove have to ask the keyring and so report that it is
    // unavailable.
    CredentialReferenceDocument document;
    document.active = CredentialReference{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"),
                                          QByteArray("/org/freedesktop/secrets/collection/login/1")};
    references().write(document);
    EXPECT_EQ(sentence([&] { (void)keys.read(); }), unavailable);
    EXPECT_EQ(sentence([&] { keys.remove(); }), unavailable);
    EXPECT_EQ(references().read(), document);
}

// The reference file and its lock, without a keyring.
class ReferenceFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_directory = m_folder.filePath(QStringLiteral("profile"));
        // Private from the start, since the storage refuses to write in a folder that other users
        // can enter.
        ASSERT_EQ(::mkdir(QFile::encodeName(m_directory).constData(), 0700), 0);
    }
    FileCredentialReferenceStorage storage() const { return {m_directory, QStringLiteral("cloud-key-reference")}; }
    // Writes raw bytes past the storage class, so a test can plant content and permissions that
    // the class itself would refuse to write.
    void put(const QByteArray &bytes, mode_t mode = 0600) const
    {
        const QByteArray path = QFile::encodeName(storage().referencePath());
        ::unlink(path.constData());
        // The old file is unlinked first, so O_EXCL succeeds and the new file takes nothing over
        // from it. The mode given here is cut down by the umask, which is why it is set once more
        // after the write.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, mode);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::fchmod(fd, mode);
        ::close(fd);
    }
    std::string readSentence() const
    {
        return sentence([&] { (void)storage().read(); });
    }

    QTemporaryDir m_folder;
    QString m_directory;
};

TEST_F(ReferenceFiles, DamagedOrUnsafeFilesAreRefusedAndLeftInPlace)
{
    const std::string damaged = "The saved keyring reference is damaged or unsupported. It has not been replaced.";
    // One complete entry, reused below. Named as both active and retired it makes a document that
    // contradicts itself, although each half is valid.
    const QByteArray ref = R"("account":"6F9619FF-8B86-D011-B42D-00C04FC964FF","persistentRef":"L2E=")";
    // The rows are an empty file, broken JSON, an unknown version, an account one character short,
    // an empty item reference, and one item that is both active and retired. The last row shows
    // that an unknown field is tolerated.
    const struct
    {
        QByteArray bytes;
        std::string expected;
    } cases[] = {
        {"", damaged},
        {"{nope", damaged},
        {R"({"version":2})", damaged},
        {R"({"version":1,"active":{"account":"6F9619FF-8B86-D011-B42D-00C04FC964F","persistentRef":"L2E="}})", damaged},
        {R"({"version":1,"active":{"account":"6F9619FF-8B86-D011-B42D-00C04FC964FF","persistentRef":""}})", damaged},
        {"{\"version\":1,\"active\":{" + ref + "},\"retired\":{" + ref + "}}", damaged},
        {"{\"version\":1,\"active\":{" + ref + "},\"extra\":true}", "(no failure)"},
    };
    for (const auto &c : cases) {
        put(c.bytes);
        EXPECT_EQ(readSentence(), c.expected) << c.bytes.toStdString();
    }

    // The content is valid, so the refusal can only come from the group's read permission.
    put(R"({"version":1})", 0640);
    EXPECT_EQ(readSentence(), "The saved keyring reference has unsafe permissions, type, or size.");
    EXPECT_TRUE(QFile::exists(storage().referencePath()));

    // Exactly the limit is read; one byte more is refused by size.
    QByteArray padded = R"({"version":1})";
    // The document is 13 bytes long, so maximumBytes - 13 spaces bring it exactly to the limit.
    // JSON allows trailing spaces, so the padded file still parses.
    padded += QByteArray(FileCredentialReferenceStorage::maximumBytes - padded.size(), ' ');
    put(padded);
    EXPECT_EQ(readSentence(), "(no failure)");
    put(padded + ' ');
    EXPECT_EQ(readSentence(), "The saved keyring reference has unsafe permissions, type, or size.");

    put(R"({"version":1})");
    const QString target = storage().referencePath() + QStringLiteral(".target");
    QFile::rename(storage().referencePath(), target);
    // The link leads to a valid file with the right permissions, so it is refused for being a
    // symbolic link and not for what it points to.
    ASSERT_TRUE(QFile::link(target, storage().referencePath()));
    EXPECT_EQ(readSentence(), "The saved keyring reference could not be opened. It has not been replaced.");
}

TEST_F(ReferenceFiles, WritesRefuseInconsistentDocumentsAndAPublicFolder)
{
    CredentialReference a{QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"), QByteArray("/a")};
    // Another account but the same item reference as the first. Retiring it would delete the item
    // the active entry needs.
    CredentialReference b{QStringLiteral("7F9619FF-8B86-D011-B42D-00C04FC964FF"), QByteArray("/a")};
    EXPECT_EQ(sentence([&] { storage().write({1, a, b}); }), "The saved keyring references are inconsistent.");
    EXPECT_EQ(sentence([&] { storage().write({2, a, {}}); }), "The saved keyring reference version is unsupported.");
    EXPECT_EQ(sentence([&] { storage().write({1, CredentialReference{QStringLiteral("x"), "/a"}, {}}); }),
              "The saved keyring reference is invalid.");
    storage().write({1, a, {}});
    EXPECT_EQ(storage().read(), (CredentialReferenceDocument{1, a, {}}));
    // No temporary file remains after a write, not even a hidden one. There is no lock file
    // either, because write alone does not take the lock.
    EXPECT_EQ(QDir(m_directory).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("cloud-key-reference.json")});

    // 0755 lets other users list and enter the folder. Both writing and locking are refused then,
    // even for an empty document.
    ASSERT_EQ(::chmod(QFile::encodeName(m_directory).constData(), 0755), 0);
    const std::string folder = "The Quenmar data folder must be private to your account before saving a keyring reference.";
    EXPECT_EQ(sentence([&] { storage().write({1, {}, {}}); }), folder);
    EXPECT_EQ(sentence([&] { storage().withExclusiveAccess([] {}); }), folder);
    struct stat info{};
    ::stat(QFile::encodeName(m_directory).constData(), &info);
    // The refusal leaves the folder's permissions as they are and does not tighten them on its
    // own.
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(ReferenceFiles, TheLockIsTakenWithoutWaitingAndMustBePrivate)
{
    bool ran = false;
    // Also creates the lock file, which the open below relies on because it does not pass O_CREAT.
    storage().withExclusiveAccess([&] { ran = true; });
    EXPECT_TRUE(ran);
    const QByteArray lock = QFile::encodeName(storage().lockPath());

    // Another instance holds it.
    const int held = ::open(lock.constData(), O_RDWR);
    // A flock lock belongs to the open file and not to the process, so this second descriptor can
    // play the other instance.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(sentence([&] { storage().withExclusiveAccess([] {}); }),
              "Another Quenmar instance is changing the saved key. Try again after it finishes.");
    ::close(held);

    ::chmod(lock.constData(), 0640);
    // The held descriptor is closed by now and the lock is free, so this refusal comes from the
    // permissions alone.
    EXPECT_EQ(sentence([&] { storage().withExclusiveAccess([] {}); }),
              "The keyring reference lock has unsafe ownership, type, or permissions.");
    ::unlink(lock.constData());
    // The target could be opened without trouble, so the failure shows that the link itself is not
    // followed.
    ASSERT_EQ(::symlink("/dev/null", lock.constData()), 0);
    EXPECT_EQ(sentence([&] { storage().withExclusiveAccess([] {}); }),
              "The keyring reference lock could not be opened safely.");
}

// Covers two kinds of leftover: a new item that was never committed, which blocks further changes
// until it is deleted, and an old item after a commit, which lets the save stand with a notice.
TEST_F(ReferenceFiles, AFailedDiscardIsRetriedBeforeAnythingElse)
{
    auto keychain = std::make_shared<ScriptedKeychain>();
    KeychainCredentialStore keys(CredentialProvider::openAI(), m_directory, std::nullopt, keychain);
    keys.save(openAIKey);

    keychain->addStatus = KeychainStatus::interactionNotAllowed;
    // Results for the next deletions, used in order. The clean-up inside the failed save takes the
    // first and the refused removal takes the second, so the removal after those succeeds.
    keychain->removals = {KeychainStatus::failed, KeychainStatus::failed};
    EXPECT_EQ(sentence([&] { keys.save(QStringLiteral("sk-new-0123456789abcdefghijklmnopq")); }),
              "The keyring could not complete the save without interaction. The previous key has not been changed. "
              "A newly created keyring item could not be cleaned up. Keep Quenmar open, unlock the keyring, then retry "
              "saving or removing the key.");
    EXPECT_EQ(keys.read(), openAIKey);
    EXPECT_EQ(sentence([&] { keys.remove(); }),
              "A previous incomplete key save still needs cleanup. Unlock the keyring and try again before replacing "
              "or removing keys.");
    // The selected key and the leftover from the failed save. The refused removal touched neither.
    EXPECT_EQ(keychain->items.size(), 2);

    // Once the keyring deletes it, the removal goes ahead.
    keys.remove();
    // One call cleared both items: first the leftover, then the key the user asked to remove.
    EXPECT_TRUE(keychain->items.isEmpty());
    EXPECT_EQ(keys.notice(), std::nullopt);

    // An old item that resists deletion after the commit: the save stands, with a notice.
    keychain->addStatus = KeychainStatus::success;
    keys.save(openAIKey);
    // Just one failure: the save's own attempt to delete the old item uses it, and the read
    // further down succeeds in deleting it.
    keychain->removals = {KeychainStatus::failed};
    keys.save(QStringLiteral("sk-newer-0123456789abcdefghijklmnop"));
    EXPECT_TRUE(storage().read().retired);
    EXPECT_EQ(keys.notice(), QStringLiteral("The new key is saved. An older keyring item still needs cleanup; unlock "
                                            "the keyring and save or remove the key again before replacing it."));
    EXPECT_EQ(keys.read(), QStringLiteral("sk-newer-0123456789abcdefghijklmnop"));
    EXPECT_FALSE(storage().read().retired) << "a read deletes it once the keyring lets it";
    EXPECT_EQ(keychain->items.size(), 1);
    keys.remove();
    EXPECT_TRUE(keychain->items.isEmpty());
}

TEST_F(ReferenceFiles, ASignedOutTokenTheKeyringRefusedToDeleteGoesAtTheNextStart)
{
    auto keychain = std::make_shared<ScriptedKeychain>();
    const CredentialProvider provider = CredentialProvider::account(QStringLiteral("https://api.example.test"));
    // Reads the account's reference file directly, apart from the stores under test.
    FileCredentialReferenceStorage references(m_directory, provider.referenceStem());
    const QString token = QStringLiteral("tokenAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    {
        // This store ends with the block, while the scripted keychain and the folder live on. That
        // makes the store built after it stand for the next start.
        KeychainCredentialStore account(provider, m_directory, std::nullopt, keychain);
        account.save(token);
        // One refusal for each of the three calls that follow: the sign-out, the read and the
        // second sign-out. Each of them tries the deletion again.
        keychain->removals = {KeychainStatus::unavailable, KeychainStatus::interactionNotAllowed,
                              KeychainStatus::failed};
        EXPECT_EQ(sentence([&] { account.removeRevoked(); }), KeychainCredentialStore::unavailableSentence.toStdString());
        EXPECT_EQ(account.read(), std::nullopt) << "refused again, and still not read";
        EXPECT_EQ(sentence([&] { account.removeRevoked(); }),
                  "An older keyring item still needs cleanup. Unlock the keyring and try again before replacing or "
                  "removing keys.");
        EXPECT_EQ(keychain->items.size(), 1);
    } // the program quits

    // The next start: the keyring answers, and the first read deletes the token.
    KeychainCredentialStore account(provider, m_directory, std::nullopt, keychain);
    EXPECT_EQ(account.read(), std::nullopt);
    EXPECT_TRUE(keychain->items.isEmpty());
    // Once the item is deleted the retired entry goes too, so later starts have nothing left to
    // retry.
    EXPECT_EQ(references.read(), CredentialReferenceDocument{});

    // A removal the user asks for in Settings still keeps a key the keyring would not delete.
    KeychainCredentialStore keys(CredentialProvider::openAI(), m_directory, std::nullopt, keychain);
    keys.save(openAIKey);
    keychain->removals = {KeychainStatus::interactionNotAllowed};
    EXPECT_EQ(sentence([&] { keys.remove(); }),
              "The OpenAI key could not be removed from the keyring. Unlock your login keyring and try again.");
    // The contrast to a revoked token: here the key is still valid, so a refused removal leaves it
    // active and readable.
    EXPECT_EQ(keys.read(), openAIKey);
}

TEST_F(ReferenceFiles, AnAddThatNamesNoItemLeavesNoSecretInTheKeyring)
{
    auto keychain = std::make_shared<ScriptedKeychain>();
    KeychainCredentialStore keys(CredentialProvider::openAI(), m_directory, std::nullopt, keychain);
    keys.save(openAIKey);
    // The scripted add now stores the item but returns no reference to it. The store can then find
    // it again only by its service and account.
    keychain->addNamesNoItem = true;
    EXPECT_EQ(sentence([&] { keys.save(QStringLiteral("sk-new-0123456789abcdefghijklmnopq")); }),
              "The OpenAI key could not be safely added to the keyring. The previous key has not been changed.");
    EXPECT_EQ(keychain->items.size(), 1) << "the unnamed item was found by its attributes and deleted";
    EXPECT_EQ(keys.read(), openAIKey);
}

// Global because a Qt message handler is a plain function pointer, so the lambda that fills this
// list cannot capture anything.
QStringList keyringWarnings;

TEST_F(ReferenceFiles, AnUnnamedItemTheKeyringWouldNotDeleteIsRetriedAtEachLaterOperation)
{
    auto keychain = std::make_shared<ScriptedKeychain>();
    KeychainCredentialStore keys(CredentialProvider::openAI(), m_directory, std::nullopt, keychain);
    keys.save(openAIKey);
    keyringWarnings.clear();
    // Collects the warnings that start with "keyring:" and drops other messages until the previous
    // handler is put back.
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtWarningMsg && text.startsWith(u"keyring:"))
            keyringWarnings.append(text);
    });

    keychain->addNamesNoItem = true;
    // The failed save uses the first refusal and the read after it uses the second. From then on
    // the discard succeeds.
    keychain->discards = {KeychainStatus::failed, KeychainStatus::interactionNotAllowed};
    EXPECT_EQ(sentence([&] { keys.save(QStringLiteral("sk-new-0123456789abcdefghijklmnopq")); }),
              "The OpenAI key could not be safely added to the keyring. The previous key has not been changed.");
    EXPECT_EQ(keychain->items.size(), 2) << "the keyring kept the unnamed item";
    EXPECT_EQ(keys.read(), openAIKey) << "a refused clean-up never stops the user's operation";
    EXPECT_EQ(keychain->items.size(), 2) << "refused a second time";
    // One warning for each refusal, so a clean-up that fails does not go unnoticed even though the
    // user's operation carries on.
    EXPECT_EQ(keyringWarnings.size(), 2) << keyringWarnings.join(u'|').toStdString();

    keychain->addNamesNoItem = false;
    // The count goes from 2 to 1 as the unnamed item is discarded, to 2 with the new key, and back
    // to 1 when the replaced key is deleted.
    keys.save(QStringLiteral("sk-newer-0123456789abcdefghijklmnop"));
    qInstallMessageHandler(previous);
    EXPECT_EQ(keychain->items.size(), 1) << "the unnamed item went before the save, the replaced one after it";
    EXPECT_EQ(keys.read(), QStringLiteral("sk-newer-0123456789abcdefghijklmnop"));
    // Still the two from before: the successful clean-up adds no warning.
    EXPECT_EQ(keyringWarnings.size(), 2);
}

// The reference file written and renamed into place, but the write still failing (the folder not
// flushed): the store must not leave the new reference naming a deleted item.
class WrittenButFailed final : public CredentialReferenceStorage
{
public:
    explicit WrittenButFailed(FileCredentialReferenceStorage files) : m_files(std::move(files)) {}
    QList<bool> failures; // the next writes fail; true: after the file landed

    CredentialReferenceDocument read() override { return m_files.read(); }
    void write(const CredentialReferenceDocument &document) override
    {
        // Three outcomes come from one optional: empty means a normal write, true writes the file
        // and then throws, and false throws with nothing written.
        const std::optional<bool> landed = failures.isEmpty() ? std::nullopt : std::optional(failures.takeFirst());
        if (!landed || *landed)
            m_files.write(document);
        if (landed)
            throw SystemError(QStringLiteral("The keyring reference could not be flushed to disk."), EIO);
    }
    // Passed straight through, so the store still works under the real lock file and only the
    // writes are scripted.
    void withExclusiveAccess(const std::function<void()> &body) override { m_files.withExclusiveAccess(body); }

private:
    FileCredentialReferenceStorage m_files;
};

TEST_F(ReferenceFiles, AReferenceThatFailsAfterItsRenameKeepsThePreviousKeyUsable)
{
    auto keychain = std::make_shared<ScriptedKeychain>();
    auto files = std::make_shared<WrittenButFailed>(storage());
    // The last argument replaces the file storage the store would otherwise make for itself, while
    // the folder stays the same.
    KeychainCredentialStore keys(CredentialProvider::openAI(), m_directory, std::nullopt, keychain, files);
    keys.save(openAIKey);

    // A single failure: the new reference lands and then throws, and the write that puts the
    // previous reference back goes through.
    files->failures = {true};
    EXPECT_EQ(sentence([&] { keys.save(QStringLiteral("sk-new-0123456789abcdefghijklmnopq")); }),
              "The new keyring reference could not be saved. The previous key remains selected.");
    EXPECT_EQ(keys.read(), openAIKey) << "the previous reference is back and its item still there";
    // The new item is deleted once the previous reference is back, so the failed save leaves
    // nothing extra in the keyring.
    EXPECT_EQ(keychain->items.size(), 1);

    // Neither the new reference nor the way back can be written: the new item stays with its reference.
    files->failures = {true, false};
    const QString newer = QStringLiteral("sk-newer-0123456789abcdefghijklmnop");
    EXPECT_EQ(sentence([&] { keys.save(newer); }),
              "The new keyring reference could not be saved safely. Save the key again.");
    // The first write landed and the way back wrote nothing, so the file names the newer key.
    // Deleting its item here would have left the user with no readable key.
    EXPECT_EQ(keys.read(), newer) << "the reference on disk names an item that exists";
}

} // namespace

// InitGoogleTest comes first and takes its own flags out of argv before Qt sees them. GoogleTest
// owns the environment it is given and deletes it, so main does not.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateBus);
    // Has to exist before the tests use Qt. The private bus environment is set up inside
    // RUN_ALL_TESTS, so the application is there by then as well.
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
