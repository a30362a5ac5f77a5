/*
 * Keeps a small JSON document on disk that names the keyring item in use and, for a while, the one
 * it replaced. Reading checks owner, type, mode and size on the open descriptor, then decodes and
 * validates; writing validates, fills a temporary file, flushes it and renames it over the old
 * one. Neither takes the lock itself, so a caller that reads, changes and writes has to do so
 * inside withExclusiveAccess. A missing file reads as an empty document.
 */
#include "QuenmarNative/Account/CredentialReferences.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QCoreApplication>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

constexpr auto referenceFields = Json::record(Json::required("account"_L1, &CredentialReference::account),
                                              Json::required("persistentRef"_L1, &CredentialReference::persistentRef));
constexpr auto documentFields = Json::record(Json::optional("active"_L1, &CredentialReferenceDocument::active),
                                             Json::optional("retired"_L1, &CredentialReferenceDocument::retired),
                                             Json::required("version"_L1, &CredentialReferenceDocument::version));

NativeIssue issue(const char *sentence)
{
    return NativeIssue(QString::fromUtf8(sentence));
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// Closes a descriptor on every way out.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Looks at the open descriptor rather than the path, so the file checked is the one then used. The
// mode must be exactly 0600: 0640 is refused, and so is 0400.
bool privateFile(int fd, struct stat &info)
{
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()
           && (info.st_mode & 0777) == 0600;
}

} // namespace

void CredentialReference::validate() const
{
    // fromString also takes a UUID in braces, which is 38 characters long; the length test refuses
    // that form.
    if (account.size() != 36 || QUuid::fromString(account).isNull() || persistentRef.isEmpty()
        || persistentRef.size() > 4096)
        throw issue("The saved keyring reference is invalid.");
}

void CredentialReference::writeJson(Json::Writer &w) const
{
    Json::writeRecord<referenceFields>(w, *this);
}

CredentialReference CredentialReference::readJson(const Json::Value &value)
{
    return Json::readRecord<referenceFields>(value);
}

void CredentialReferenceDocument::validate() const
{
    if (version != 1)
        throw issue("The saved keyring reference version is unsupported.");
    if (active)
        active->validate();
    if (retired)
        retired->validate();
    // Sharing either value would mean both entries name one item, and deleting the retired item
    // would then take the secret in use with it.
    if (active && retired && (active->account == retired->account || active->persistentRef == retired->persistentRef))
        throw issue("The saved keyring references are inconsistent.");
}

void CredentialReferenceDocument::writeJson(Json::Writer &w) const
{
    Json::writeRecord<documentFields>(w, *this);
}

CredentialReferenceDocument CredentialReferenceDocument::readJson(const Json::Value &value)
{
    return Json::readRecord<documentFields>(value);
}

FileCredentialReferenceStorage::FileCredentialReferenceStorage(QString directory, QString stem)
    : m_directory(std::move(directory))
    , m_stem(std::move(stem))
{}

QString FileCredentialReferenceStorage::referencePath() const
{
    return m_directory + u'/' + m_stem + QStringLiteral(".json");
}

QString FileCredentialReferenceStorage::lockPath() const
{
    return m_directory + u'/' + m_stem + QStringLiteral(".lock");
}

void FileCredentialReferenceStorage::ensurePrivateDirectory() const
{
    const QByteArray path = encoded(m_directory);
    // Only what is created here gets 0700; an existing folder is checked, never changed.
    QString made;
    // Works from the root down: /a/b/c tries /a, /a/b and /a/b/c. The directory has to be an
    // absolute path, because a slash is put before the first part.
    for (const QString &part : m_directory.split(u'/', Qt::SkipEmptyParts)) {
        made += u'/' + part;
        if (::mkdir(encoded(made).constData(), 0700) != 0 && errno != EEXIST)
            throw SystemError(QStringLiteral("Quenmar could not create its data folder."), errno);
    }
    struct stat info{};
    // lstat does not follow a link in the last part, so a link to a private folder is refused, as
    // is a plain file that mkdir reported as existing.
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 0777) != 0700)
        throw issue("The Quenmar data folder must be private to your account before saving a keyring reference.");
}

void FileCredentialReferenceStorage::withExclusiveAccess(const std::function<void()> &body)
{
    ensurePrivateDirectory();
    Descriptor lock{::open(encoded(lockPath()).constData(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (lock.fd < 0)
        throw issue("The keyring reference lock could not be opened safely.");
    struct stat info{};
    if (!privateFile(lock.fd, info))
        throw issue("The keyring reference lock has unsafe ownership, type, or permissions.");
    // flock belongs to this opening of the file, so a nested call from the same process is refused
    // as well; body must not call withExclusiveAccess again.
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0)
        throw issue("Another Quenmar instance is changing the saved key. Try again after it finishes.");
    // The lock goes with the descriptor, whether the body returns or throws.
    body();
}

CredentialReferenceDocument FileCredentialReferenceStorage::read()
{
    Descriptor file{::open(encoded(referencePath()).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)};
    if (file.fd < 0) {
        // No file yet means nothing was saved. Other errors throw, so that a caller does not take
        // an unreadable reference for an empty one and write over it.
        if (errno == ENOENT)
            return {};
        throw issue("The saved keyring reference could not be opened. It has not been replaced.");
    }
    struct stat info{};
    if (!privateFile(file.fd, info) || info.st_size > maximumBytes)
        throw issue("The saved keyring reference has unsafe permissions, type, or size.");
    // One byte over the limit is read on purpose: 32,768 bytes pass, while a 32,769th shows the
    // file grew after its size was checked. The padding is extra room for the JSON reader.
    QByteArray bytes(maximumBytes + 1 + qsizetype(Json::readPadding), Qt::Uninitialized);
    qsizetype total = 0;
    while (total < maximumBytes + 1) {
        const ssize_t got = ::read(file.fd, bytes.data() + total, size_t(maximumBytes + 1 - total));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(QStringLiteral("The saved keyring reference could not be read."), errno);
        }
        if (got == 0)
            break;
        total += got;
    }
    if (total > maximumBytes)
        throw issue("The saved keyring reference is too large.");
    bytes.truncate(total);
    try {
        CredentialReferenceDocument document = Json::decode<CredentialReferenceDocument>(bytes);
        document.validate();
        return document;
    } catch (const Error &) {
        throw issue("The saved keyring reference is damaged or unsupported. It has not been replaced.");
    }
}

void FileCredentialReferenceStorage::write(const CredentialReferenceDocument &document)
{
    document.validate();
    ensurePrivateDirectory();
    const QByteArray bytes = Json::write(document);
    // Lies in the same folder as the target, since rename replaces a file in one step only within
    // a file system.
    const QString temporary = m_directory + QStringLiteral("/.") + m_stem + u'-' + QString::number(::getpid()) + u'-'
                              + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    const QByteArray temporaryPath = encoded(temporary);
    int fd = ::open(temporaryPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw SystemError(QStringLiteral("The keyring reference could not be written."), errno);
    const auto fail = [&](const QString &sentence) {
        // Saved first because close and unlink can overwrite errno.
        const int code = errno;
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporaryPath.constData());
        throw SystemError(sentence, code);
    };
    // The umask may have removed bits from the mode given to open, and read insists on exactly
    // 0600.
    if (::fchmod(fd, 0600) != 0)
        fail(QStringLiteral("The keyring reference could not be made private."));
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(QStringLiteral("The keyring reference could not be written."));
        written += n;
    }
    // Flushed before the rename; otherwise a power loss could leave the new name on a file whose
    // contents had not reached the disk.
    if (::fsync(fd) != 0)
        fail(QStringLiteral("The keyring reference could not be flushed to disk."));
    const int closing = ::close(fd);
    // Cleared even if close failed, so that fail does not close the number a second time, when it
    // may belong to another file.
    fd = -1;
    if (closing != 0)
        fail(QStringLiteral("The keyring reference could not be written."));
    if (::rename(temporaryPath.constData(), encoded(referencePath()).constData()) != 0)
        fail(QStringLiteral("The keyring reference could not be replaced."));
    // Until the folder is flushed, a power loss can bring back the old reference after the item
    // it names was deleted.
    Descriptor folder{::open(encoded(m_directory).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    // The rename has already happened when this throws, so read may return the new document
    // although write reported a failure.
    if (folder.fd < 0 || ::fsync(folder.fd) != 0)
        throw SystemError(QStringLiteral("The keyring reference could not be flushed to disk."), errno);
}

} // namespace quenmar
