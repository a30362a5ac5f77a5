/*
 * Works on the clip folder straight from the file system, listing directories afresh for each
 * query and caching nothing. Totals, removeAll and the budget functions build on clips(), which
 * covers the whole scope, while ids, contains, remove and sweepOrphans look only at this store's
 * own directory. A process-wide set of claimed identifiers under one mutex keeps the sweep away
 * from files that clip writers own. Failed unlinks are ignored, so the returned counts are of
 * files chosen for deletion.
 */
#include "QuenmarAudio/Recording/DictationAudioStore.h"

#include "QuenmarAudio/Recording/DictationClipWriter.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>

#include <dirent.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

struct Entry
{
    QString name;
    QString path;
    struct stat status;
};

// The entries of a folder with their status (not following links); none when unreadable.
QList<Entry> entries(const QString &folder)
{
    QList<Entry> result;
    DIR *dir = ::opendir(native(folder).constData());
    if (!dir)
        return result;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        Entry entry{QFile::decodeName(name), folder + u'/' + QFile::decodeName(name), {}};
        // An entry that vanishes between readdir and lstat is left out rather than reported with
        // an empty status.
        if (::lstat(native(entry.path).constData(), &entry.status) == 0)
            result.append(entry);
    }
    ::closedir(dir);
    return result;
}

double modifiedSeconds(const struct stat &st)
{
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// The identifier of "<id>.<extension>", or none.
std::optional<QUuid> idOf(const QString &name, QStringView extension)
{
    if (!name.endsWith(u'.' + extension.toString()))
        return std::nullopt;
    // For "flac" this cuts 4 + 1 characters, dot included, and the rest must parse as an
    // identifier.
    return Json::parseUuid(QStringView(name).chopped(extension.size() + 1));
}

// Not recursive: work passed to whileHeld must not call claim, unclaim or claimed, or it would
// lock this mutex twice.
std::mutex claimsLock;
// Never destroyed: a writer dropped by its own last work ends on its thread, which may outlive
// the program's static objects.
QSet<QUuid> &claimSet()
{
    static auto *set = new QSet<QUuid>;
    return *set;
}

} // namespace

namespace DictationClipClaims {
void claim(const QUuid &id)
{
    std::lock_guard lock(claimsLock);
    claimSet().insert(id);
}
void unclaim(const QUuid &id)
{
    std::lock_guard lock(claimsLock);
    // A set, not a count: one unclaim undoes any number of claims of the same identifier.
    claimSet().remove(id);
}
bool claimed(const QUuid &id)
{
    std::lock_guard lock(claimsLock);
    return claimSet().contains(id);
}
void whileHeld(const std::function<void()> &work)
{
    std::lock_guard lock(claimsLock);
    work();
}
} // namespace DictationClipClaims

DictationAudioStore::DictationAudioStore(QString dir, std::optional<QString> shared, FreeBytes free, Move mover)
    : directory(std::move(dir))
    , freeBytes(std::move(free))
    , sharedRoot(std::move(shared))
    , move(std::move(mover))
{}

qint64 DictationAudioStore::volumeFreeBytes(const QString &path)
{
    struct statvfs fs{};
    if (::statvfs(native(path).constData(), &fs) != 0)
        return 0;
    // The product is taken in 128 bits so that it cannot wrap, then capped to fit qint64.
    const unsigned __int128 bytes = (unsigned __int128)fs.f_bavail * fs.f_frsize;
    return bytes > (unsigned __int128)LLONG_MAX ? LLONG_MAX : qint64(bytes);
}

int DictationAudioStore::rename(const QString &from, const QString &to)
{
    // Replaces an existing target in one step, but only within one volume; the partial file and
    // the finished clip share a directory, which satisfies that.
    return ::rename(native(from).constData(), native(to).constData()) == 0 ? 0 : errno;
}

QString DictationAudioStore::url(const QUuid &id) const
{
    return directory + u'/' + Json::uuidText(id) + u".flac"_s;
}

void DictationAudioStore::prepare() const
{
    struct stat st{};
    if (::lstat(native(directory).constData(), &st) != 0) {
        const QByteArray bytes = native(directory);
        // Creates each missing level in turn: "/a/b" gives mkdir "/a" at i = 2 and "/a/b" at i =
        // 4. Levels that already exist answer EEXIST and are passed over.
        for (qsizetype i = 1; i <= bytes.size(); ++i) {
            if (i < bytes.size() && bytes.at(i) != '/')
                continue;
            if (::mkdir(bytes.left(i).constData(), 0700) != 0 && errno != EEXIST)
                throw SystemError(u"The dictation audio folder could not be created."_s, errno);
        }
    }
    // Checked for an existing folder as well as a new one. lstat makes a symbolic link fail the
    // directory test, and any group or other permission bit refuses: 0750 & 077 is 050, while 0700
    // gives 0.
    if (::lstat(native(directory).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        throw NativeIssue(u"The dictation audio folder must be private to your account."_s);
}

std::shared_ptr<DictationClipWriter> DictationAudioStore::begin(const QUuid &sessionID) const
{
    prepare();
    // The default volumeFreeBytes answers 0 for an unreadable volume, so that case is refused here
    // too.
    if (freeBytes(directory) <= 500000000)
        throw NativeIssue(u"Not enough free disk space to keep dictation audio."_s);
    return DictationClipWriter::make(*this, sessionID);
}

QStringList DictationAudioStore::scopeDirectories() const
{
    if (!sharedRoot)
        return {directory};
    QStringList result;
    // With a shared root, only its immediate sub-folders count; links to folders are skipped
    // because the status comes from lstat.
    for (const Entry &e : entries(*sharedRoot))
        if (S_ISDIR(e.status.st_mode))
            result.append(e.path);
    return result;
}

QList<DictationAudioStore::Clip> DictationAudioStore::clips() const
{
    QList<Clip> result;
    for (const QString &folder : scopeDirectories()) {
        for (const Entry &e : entries(folder)) {
            const std::optional<QUuid> id = idOf(e.name, u"flac");
            if (id && S_ISREG(e.status.st_mode))
                result.append({e.path, *id, qint64(e.status.st_size), modifiedSeconds(e.status)});
        }
    }
    return result;
}

QSet<QUuid> DictationAudioStore::ids() const
{
    QSet<QUuid> result;
    for (const Entry &e : entries(directory))
        if (const std::optional<QUuid> id = idOf(e.name, u"flac"))
            result.insert(*id);
    return result;
}

qint64 DictationAudioStore::totalBytes() const
{
    return scopeSummary().bytes;
}

DictationAudioStore::Summary DictationAudioStore::scopeSummary() const
{
    Summary summary;
    for (const Clip &clip : clips()) {
        ++summary.count;
        summary.bytes += clip.size;
    }
    return summary;
}

int DictationAudioStore::removeAll() const
{
    const QList<Clip> all = clips();
    for (const Clip &clip : all)
        ::unlink(native(clip.path).constData());
    return int(all.size());
}

void DictationAudioStore::removeFolder() const
{
    QDir(directory).removeRecursively();
}

bool DictationAudioStore::contains(const QUuid &id) const
{
    struct stat st{};
    return ::lstat(native(url(id)).constData(), &st) == 0;
}

void DictationAudioStore::remove(const QUuid &id) const
{
    ::unlink(native(url(id)).constData());
}

QStringList DictationAudioStore::overBudget(qint64 budget) const
{
    QList<Clip> sorted = clips();
    // Newest first, with the path settling equal times so that the order does not depend on how
    // the folder was listed.
    std::sort(sorted.begin(), sorted.end(), [](const Clip &a, const Clip &b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.path > b.path;
    });
    QStringList result;
    qint64 running = 0;
    for (const Clip &clip : std::as_const(sorted)) {
        // Chosen clips still add to the sum, so after the first one over budget every older clip
        // goes too. With a budget of 100 and sizes 60, 50, 10 from newest to oldest, the sums are
        // 60, 110, 120: the last two are chosen, although 60 + 10 would fit.
        running += clip.size;
        if (running > budget)
            result.append(clip.path);
    }
    return result;
}

int DictationAudioStore::countOverBudget(qint64 budget) const
{
    return int(overBudget(budget).size());
}

int DictationAudioStore::evict(qint64 budget) const
{
    // A negative budget acts as 0, which dooms every clip that has any bytes.
    const QStringList doomed = overBudget(std::max<qint64>(budget, 0));
    for (const QString &path : doomed)
        ::unlink(native(path).constData());
    return int(doomed.size());
}

void DictationAudioStore::sweepOrphans(const QSet<QUuid> &keep, Date olderThan) const
{
    DIR *probe = ::opendir(native(directory).constData());
    if (!probe)
        return;
    ::closedir(probe);
    for (const Entry &e : entries(directory)) {
        // The comparison is strict, so a file modified exactly at the cutoff stays.
        if (!S_ISREG(e.status.st_mode) || !(modifiedSeconds(e.status) < olderThan.unixSeconds()))
            continue;
        const qsizetype dot = e.name.lastIndexOf(u'.');
        if (dot < 0)
            continue;
        const QStringView extension = QStringView(e.name).mid(dot + 1);
        const std::optional<QUuid> id = Json::parseUuid(QStringView(e.name).left(dot));
        if (!id)
            continue;
        // A partial file goes whatever `keep` says, and other extensions are left alone. Claims
        // cover only this process, so a partial file that another process is writing is protected
        // by its age alone.
        const bool doomed = extension == u"partial" || (extension == u"flac" && !keep.contains(*id));
        if (!doomed)
            continue;
        // Under the claims lock, so a writer cannot begin or commit this identifier meanwhile.
        DictationClipClaims::whileHeld([&] {
            // Reads the set directly, because claimed() would take the lock that whileHeld already
            // holds.
            if (!claimSet().contains(*id))
                ::unlink(native(e.path).constData());
        });
    }
}

} // namespace quenmar
