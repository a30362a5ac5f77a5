/*
 * Works out which folder a profile lives in from the environment and the service origin, and
 * imports an earlier profile into the production folder. The constructor only computes names and
 * touches no file. The import copies into a private temporary folder beside the final one, flushes
 * the copy and then renames it into place, so the profile appears whole or not at all. Each item
 * is examined, opened without following links and compared with what was examined before a byte is
 * copied. Refusals are thrown as NativeIssue and failed system calls mostly as SystemError.
 */
#include "QuenmarCore/Store/NativeProfile.h"

#include "QuenmarCore/Store/StoreDisk.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QCryptographicHash>
#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

#ifndef QUENMAR_RELEASE
// These three values are fallbacks for a build that does not define them itself.
#define QUENMAR_RELEASE 0
#endif
#ifndef QUENMAR_SERVICE_ORIGIN
#define QUENMAR_SERVICE_ORIGIN ""
#endif
#ifndef QUENMAR_WEB_HOST
#define QUENMAR_WEB_HOST "quenmar.app"
#endif

namespace quenmar {

bool NativeProfile::isRelease()
{
    return QUENMAR_RELEASE != 0;
}

// An empty definition counts as no origin, which lets serviceOrigin choose its own fallback with
// value_or.
std::optional<QString> NativeProfile::bundledOrigin()
{
    const QString origin = QString::fromUtf8(QUENMAR_SERVICE_ORIGIN);
    return origin.isEmpty() ? std::nullopt : std::optional(origin);
}

QString NativeProfile::productWebHost()
{
    return QString::fromUtf8(QUENMAR_WEB_HOST);
}

// A release build uses the bundled origin alone and never looks at the environment. In other
// builds the variable wins as soon as it is present, even when its value is empty, then the
// bundled origin, then the development one.
QString NativeProfile::serviceOrigin(const Environment &environment, bool release, const std::optional<QString> &bundled)
{
    if (release)
        return bundled.value_or(QString());
    if (const auto set = environment.constFind(u"QUENMAR_API_ORIGIN"_s); set != environment.cend())
        return *set;
    return bundled.value_or(developmentOrigin);
}

// Three outcomes, tried in order: a folder named by the environment, the production profile, or a
// development folder named after the origin. Only the production branch allows the import of the
// earlier profile and leaves credentialScope unset.
NativeProfile::NativeProfile(const QString &applicationSupport, const Environment &environment, const QString &origin)
{
    // The folder is normalised but the credential scope keeps the variable's text as written. The
    // origin plays no part in this branch.
    if (const auto folder = environment.constFind(u"QUENMAR_NATIVE_DATA_DIR"_s); folder != environment.cend()) {
        directory = QDir::cleanPath(*folder);
        credentialScope = *folder;
        return;
    }
    // Strict mode reports a malformed origin as invalid, where the tolerant mode would try to
    // repair it.
    QUrl url(origin, QUrl::StrictMode);
    const bool parsed = url.isValid() && !origin.isEmpty();
    const bool plain = parsed && url.userName().isEmpty() && url.password().isEmpty() && !url.hasQuery() && !url.hasFragment()
                       && (url.path().isEmpty() || url.path() == u"/"_s);
    // QUrl lower-cases the scheme; the production origin must be written exactly "https".
    const bool production = plain && origin.startsWith(u"https:"_s) && url.scheme() == u"https"_s && !url.host().isEmpty()
                            && url.host().toLower() == productWebHost() && (url.port() == -1 || url.port() == 443);
    if (production) {
        directory = applicationSupport + u'/' + ProfileMigration::profileFolder;
        allowsLegacyMigration = true;
        return;
    }
    // The raw text is the key when the origin does not parse or has no encoded form, so such an
    // origin still gets a folder of its own.
    QString key = origin;
    if (parsed) {
        if (plain)
            url.setPath(QString());
        const QString text = url.toString(QUrl::FullyEncoded);
        if (!text.isEmpty())
            key = text;
    }
    // A SHA-256 digest in hex is 64 characters from 0-9 and a-f, so whatever characters the origin
    // holds, the result is a valid folder name.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
    directory = applicationSupport + u'/' + ProfileMigration::developmentFolder + u'/' + name;
    credentialScope = directory;
}

QString NativeProfile::applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

NativeProfile::Environment NativeProfile::processEnvironment()
{
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    Environment environment;
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    return environment;
}

namespace ProfileMigration {

namespace {

const QString unsafeSentence = u"The previous profile contains an unsafe file or link. Import stopped without changing it."_s;
const QString changedSentence = u"A profile file changed during import. Retry after closing the previous app."_s;

// Sole owner of a file descriptor, closed on destruction. It can be moved into a new object but
// not assigned, so an open descriptor is never overwritten.
class Descriptor
{
public:
    explicit Descriptor(int fd = -1)
        : m_fd(fd)
    {}
    Descriptor(Descriptor &&other) noexcept
        : m_fd(other.release())
    {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Gives the descriptor up without closing it; the destructor then finds -1 and does nothing.
    int release() noexcept
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// An error code of 0 would describe success, so it is replaced by EIO.
[[noreturn]] void fail(const QString &sentence, int code)
{
    throw SystemError(sentence, code == 0 ? EIO : code);
}

// Accepts only items of the effective user: a folder, or a regular file with exactly one hard
// link. A second link would mean the same content can also be changed under another name. Symbolic
// links, pipes and devices fail both type tests.
bool safe(const struct stat &status, bool folder)
{
    if (status.st_uid != ::geteuid())
        return false;
    return folder ? S_ISDIR(status.st_mode) : (S_ISREG(status.st_mode) && status.st_nlink == 1);
}

// Device and inode together identify an item, whatever its name.
bool sameItem(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens `name` in `parent` without following a link and checks the descriptor itself, so that
// what is copied is exactly what was checked.
Descriptor openChecked(int parent, const QByteArray &name, bool folder, const struct stat &seen)
{
    // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place; for regular
    // files it changes nothing here.
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (folder ? O_DIRECTORY : 0);
    Descriptor fd(::openat(parent, name.constData(), flags));
    if (fd.get() < 0) {
        // O_NOFOLLOW and O_DIRECTORY report a link or a non-folder this way, so these codes mean
        // the wrong kind of item and not a read failure.
        if (errno == ELOOP || errno == ENOTDIR)
            throw NativeIssue(unsafeSentence);
        if (errno == ENOENT)
            throw NativeIssue(changedSentence);
        fail(u"Quenmar could not read the previous profile."_s, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        fail(u"Quenmar could not read the previous profile."_s, errno);
    if (!safe(status, folder))
        throw NativeIssue(unsafeSentence);
    // Catches an item replaced by another acceptable one between the caller's look at it and the
    // open.
    if (!sameItem(status, seen))
        throw NativeIssue(changedSentence);
    return fd;
}

// Copies one file, or one folder with everything in it by calling itself for each entry. `seen` is
// the caller's status of the item, taken without following links. A failure throws and leaves a
// partial copy, which migrate removes.
void copyItem(int sourceParent, int targetParent, const QByteArray &name, bool folder, const struct stat &seen)
{
    if (!safe(seen, folder))
        throw NativeIssue(unsafeSentence);
    Descriptor source = openChecked(sourceParent, name, folder, seen);
    const QString failure = u"Quenmar could not copy the previous profile."_s;
    if (!folder) {
        // O_EXCL makes an existing target name an error, so a copy never writes into a file that
        // was already there.
        Descriptor target(::openat(targetParent, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (target.get() < 0)
            fail(failure, errno);
        QByteArray buffer(1 << 16, Qt::Uninitialized);
        while (true) {
            const ssize_t n = ::read(source.get(), buffer.data(), size_t(buffer.size()));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                fail(failure, errno);
            if (n == 0)
                break;
            // A write may take fewer bytes than offered. With 65536 bytes read and 40000 written,
            // the next turn offers the remaining 25536 from offset 40000.
            for (ssize_t done = 0; done < n;) {
                const ssize_t w = ::write(target.get(), buffer.constData() + done, size_t(n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    fail(failure, w < 0 ? errno : EIO);
                done += w;
            }
        }
        // The creation mode is subject to the umask, so the exact mode is set again before the
        // flush.
        if (::fchmod(target.get(), 0600) != 0 || StoreDisk::sync(target.get(), name) != 0)
            fail(failure, errno);
        // Released first so that the destructor does not close it a second time. The result is
        // checked because some file systems report a failed write only at close.
        if (::close(target.release()) != 0)
            fail(failure, errno);
        return;
    }
    if (::mkdirat(targetParent, name.constData(), 0700) != 0)
        fail(failure, errno);
    Descriptor target(::openat(targetParent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (target.get() < 0 || ::fchmod(target.get(), 0700) != 0)
        fail(failure, errno);
    // fdopendir takes over the descriptor it is given and closedir closes it. The duplicate leaves
    // `source` usable for looking up and opening the entries.
    const int listing = ::dup(source.get());
    if (listing < 0)
        fail(failure, errno);
    DIR *entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        fail(failure, errno);
    }
    // The directory stream has no owning object, so it is closed by hand both here on failure and
    // after the loop.
    try {
        while (true) {
            // readdir returns null at the end and on error alike; only errno tells them apart, so
            // it is cleared before each call.
            errno = 0;
            const dirent *entry = ::readdir(entries);
            if (!entry) {
                if (errno != 0)
                    fail(failure, errno);
                break;
            }
            const QByteArray child(entry->d_name);
            if (child == "." || child == "..")
                continue;
            // Reads the status of a link itself and not of its target, so a link inside the folder
            // is refused by the nested call.
            struct stat status {};
            if (::fstatat(source.get(), child.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
                throw NativeIssue(changedSentence);
            copyItem(source.get(), target.get(), child, S_ISDIR(status.st_mode), status);
        }
    } catch (...) {
        ::closedir(entries);
        throw;
    }
    ::closedir(entries);
    // The folder's entries, so that the copies are in it once the import is committed.
    if (StoreDisk::sync(target.get(), name) != 0)
        fail(failure, errno);
}

} // namespace

// Returns early, with nothing created, when a profile already exists or no earlier one does.
// Otherwise it either commits a complete copy or throws after removing its temporary folder.
bool migrate(const QString &applicationSupport, bool legacyRunning)
{
    const QByteArray support = applicationSupport.toLocal8Bit();
    const QByteArray profile = (applicationSupport + u'/' + profileFolder).toLocal8Bit();
    const QByteArray legacy = (applicationSupport + u'/' + legacyFolder).toLocal8Bit();
    struct stat status {};
    // lstat also succeeds on a dangling link, so anything at all under the profile's name prevents
    // the import.
    if (::lstat(profile.constData(), &status) == 0)
        return false;
    // Only ENOENT means there is nothing to import. Other failures go on to the second lstat
    // below, which refuses them.
    if (::lstat(legacy.constData(), &status) != 0 && errno == ENOENT)
        return false;
    // Asked after the early returns, so a running app matters only when there is something to
    // import.
    if (legacyRunning)
        throw NativeIssue(u"Quit the previous app before opening Quenmar so your recordings can be imported safely."_s);
    if (::lstat(legacy.constData(), &status) != 0 || !safe(status, true))
        throw NativeIssue(unsafeSentence);
    Descriptor legacyFd = openChecked(AT_FDCWD, legacy, true, status);

    // Created beside the profile so that the final rename stays within one parent folder; the UUID
    // keeps an earlier leftover from colliding.
    const QString temporaryName = u".quenmar-import-"_s + Json::uuidText(QUuid::createUuid());
    const QString temporary = applicationSupport + u'/' + temporaryName;
    const QByteArray temporaryPath = temporary.toLocal8Bit();
    if (::mkdir(temporaryPath.constData(), 0700) != 0 || ::chmod(temporaryPath.constData(), 0700) != 0)
        fail(u"Quenmar could not prepare the profile import."_s, errno);
    try {
        Descriptor target(::open(temporaryPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (target.get() < 0)
            fail(u"Quenmar could not prepare the profile import."_s, errno);
        // Only these two items are carried over. A missing one is skipped, so an earlier folder
        // with neither still yields an empty profile and true.
        for (const auto &[name, folder] : {std::pair{QByteArray("store.json"), false}, std::pair{QByteArray("Recordings"), true}}) {
            struct stat item {};
            if (::fstatat(legacyFd.get(), name.constData(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT)
                    continue;
                throw NativeIssue(u"The previous profile could not be inspected. It has not been changed."_s);
            }
            copyItem(legacyFd.get(), target.get(), name, folder, item);
        }
        if (StoreDisk::sync(target.get(), temporaryPath) != 0)
            fail(u"Quenmar could not copy the previous profile."_s, errno);
        const QString uncommitted = u"The Quenmar profile could not be committed. Existing profiles have not been replaced."_s;
        // RENAME_NOREPLACE makes the rename fail if a profile has appeared since the check at the
        // top, instead of replacing it.
        if (::renameat2(AT_FDCWD, temporaryPath.constData(), AT_FDCWD, profile.constData(), RENAME_NOREPLACE) != 0)
            throw NativeIssue(uncommitted);
        // The import is only made once the rename is flushed; the folder stays as the rename left it.
        try {
            StoreDisk::syncFolder(support, uncommitted);
        } catch (const SystemError &) {
            throw NativeIssue(uncommitted);
        }
    } catch (...) {
        // Once the rename has succeeded the temporary name is gone; removeRecursively reports
        // success for a missing folder, so the first error is the one passed on.
        if (!QDir(temporary).removeRecursively())
            throw NativeIssue(u"Profile import stopped. Its private temporary folder could not be removed: "_s + temporary
                              + u". Your original profile is unchanged."_s);
        throw;
    }
    return true;
}

} // namespace ProfileMigration

} // namespace quenmar
