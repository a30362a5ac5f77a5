/*
 * Packs saved recordings, with a manifest.json that describes them, into one zip archive at a
 * chosen place. zip() runs the whole path: stage() links or copies the recordings into a new
 * staging folder and writes the manifest, writeZip() archives that folder, and deliver() renames
 * the result to the destination. The destination is touched only by a rename, so an export that
 * fails or is cancelled before it leaves an earlier file there as it was. Cancellation is looked
 * for between recordings, while the archive is written and just before delivery, and is thrown as
 * CancellationError. sweepStaleStaging() clears staging folders that no cleanup has removed.
 */
#include "QuenmarAudio/Recording/DictationAudioExport.h"

#include "QuenmarAudio/AudioFileReader.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <zip.h>

#include <cerrno>
#include <cmath>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenmar::DictationAudioExport {

using namespace Qt::StringLiterals;

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Rounded down, not towards zero, so that a time before 1970 falls in its own second: -0.5 becomes
// -1, that is 23:59:59.
QString isoSeconds(Date date)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(qint64(std::floor(date.unixSeconds())), Qt::UTC);
    return utc.toString(u"yyyy-MM-ddTHH:mm:ssZ"_s);
}

// Creates each folder along the path in turn: for /a/b first /a, then /a/b. Starting at 1 steps
// over the leading slash. A folder that exists is accepted as it is; new ones are open to their
// owner only.
void makeFolders(const QString &path)
{
    const QByteArray bytes = native(path);
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes.at(i) != '/')
            continue;
        if (::mkdir(bytes.left(i).constData(), 0700) != 0 && errno != EEXIST)
            throw SystemError(u"The audio export folder could not be created."_s, errno);
    }
}

[[noreturn]] void nothingToExport()
{
    throw NativeIssue(u"There is no saved audio to export."_s);
}

// Returns only once the bytes are synced to disk, so the rename that follows never puts a
// half-written file under the final name. O_EXCL makes it fail if the target already exists.
void copyDurably(const QString &from, const QString &to)
{
    const int in = ::open(native(from).constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw SystemError(u"The audio archive could not be saved."_s, errno);
    const int out = ::open(native(to).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        // Kept before close(), which may change errno.
        const int code = errno;
        ::close(in);
        throw SystemError(u"The audio archive could not be saved."_s, code);
    }
    QByteArray block(1 << 20, Qt::Uninitialized);
    int failure = 0;
    while (!failure) {
        const ssize_t n = ::read(in, block.data(), size_t(block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            failure = errno;
            break;
        }
        if (n == 0)
            break;
        // write() may take fewer bytes than asked, so the rest of the block is offered again until
        // it is all written.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, block.constData() + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                failure = w < 0 ? errno : EIO;
                break;
            }
            done += w;
        }
    }
    if (!failure && ::fsync(out) != 0)
        failure = errno;
    ::close(in);
    // Closing can still report a failed write; an earlier failure is kept, being the first cause.
    if (::close(out) != 0 && !failure)
        failure = errno;
    if (failure) {
        ::unlink(native(to).constData());
        throw SystemError(u"The audio archive could not be saved."_s, failure);
    }
}

// Puts the finished archive at the destination in one rename; across volumes, by a copy beside it
// that is then renamed over it.
void deliver(const QString &archive, const QString &destination)
{
    if (::rename(native(archive).constData(), native(destination).constData()) == 0)
        return;
    // Only EXDEV, a destination on another volume, is worth a copy; any other error would remain.
    if (errno != EXDEV)
        throw SystemError(u"The audio archive could not be saved."_s, errno);
    const QFileInfo target(destination);
    // In the destination's own folder, so that the second rename stays on one volume; the random
    // part keeps two exports from sharing a name.
    const QString beside = target.absolutePath() + u"/."_s + target.fileName() + u'.' + Json::uuidText(QUuid::createUuid()) + u".tmp"_s;
    copyDurably(archive, beside);
    if (::rename(native(beside).constData(), native(destination).constData()) != 0) {
        const int code = errno;
        ::unlink(native(beside).constData());
        throw SystemError(u"The audio archive could not be saved."_s, code);
    }
    // Syncs the folder entry the rename changed. The archive is in place by now, so a failure here
    // is passed over.
    const int folder = ::open(native(target.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

struct CancelState
{
    const Cancelled *cancelled;
};

// A nonzero answer makes libzip abandon the write, and zip_close() then fails with
// ZIP_ER_CANCELLED. The state lives on writeZip()'s stack, which outlasts the archive handle.
int cancelCallback(zip_t *, void *state)
{
    const CancelState *s = static_cast<const CancelState *>(state);
    return (*s->cancelled)() ? 1 : 0;
}

[[noreturn]] void archiveFailed(const char *reason)
{
    QString detail = QString::fromUtf8(QByteArray(reason ? reason : "").left(300)).trimmed();
    QString message = u"The audio archive could not be created."_s;
    if (!detail.isEmpty())
        message += u' ' + detail;
    throw NativeIssue(message);
}

void writeZip(const QString &clipsFolder, const QString &archivePath, const Cancelled &cancelled)
{
    int error = 0;
    zip_t *archive = zip_open(native(archivePath).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive) {
        zip_error_t details;
        zip_error_init_with_code(&details, error);
        const QByteArray reason = zip_error_strerror(&details);
        zip_error_fini(&details);
        archiveFailed(reason.constData());
    }
    CancelState state{&cancelled};
    zip_register_cancel_callback_with_state(archive, cancelCallback, nullptr, &state);
    // The error text and code belong to the archive, so both are read before zip_discard() frees
    // it. Each way out throws, so no caller goes on after fail().
    const auto fail = [&]() {
        const QByteArray reason = zip_strerror(archive);
        const bool wasCancelled = zip_error_code_zip(zip_get_error(archive)) == ZIP_ER_CANCELLED;
        zip_discard(archive);
        ::unlink(native(archivePath).constData());
        if (wasCancelled || cancelled())
            throw CancellationError();
        archiveFailed(reason.constData());
    };
    // The manifest is taken out of the sorted names and put first, so it is added once and leads
    // the archive.
    QStringList names = QDir(clipsFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    names.removeAll(u"manifest.json"_s);
    names.prepend(u"manifest.json"_s);
    for (const QString &name : std::as_const(names)) {
        // libzip reads the file only when the archive is closed, so the staged clips must stay in
        // place until then.
        zip_source_t *source = zip_source_file(archive, native(clipsFolder + u'/' + name).constData(), 0, -1);
        if (!source)
            fail();
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // The archive owns a source only once it has been added; after a failed add it is
            // still ours to free.
            zip_source_free(source);
            fail();
        }
        // Plain files for everyone to read, as any archive from this desktop would be.
        if (zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, (0100644u) << 16) != 0)
            fail();
        // FLAC is compressed already, so it is stored as it is; the manifest keeps the default
        // compression.
        if (name.endsWith(u".flac"_s) && zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0)
            fail();
    }
    // The archive is actually written here, and most of the time goes here, which is why
    // cancelling works through the callback. After a failed close the handle is still open, as
    // fail() needs.
    if (zip_close(archive) != 0)
        fail();
}

} // namespace

// A sibling of the store's folder, where a hard link to a recording can normally be made.
QString stagingRoot(const DictationAudioStore &store)
{
    return QFileInfo(store.directory).absolutePath() + u"/ExportStaging"_s;
}

QString fileName(const Entry &entry)
{
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(qint64(std::floor(entry.date.unixSeconds())), Qt::UTC);
    // A date that Qt cannot represent gives 0000-00-00 instead of failing the export.
    const QDate day = utc.date();
    QString name = QString::asprintf("%04d-%02d-%02d", day.isValid() ? day.year() : 0, day.isValid() ? day.month() : 0,
                                     day.isValid() ? day.day() : 0);
    static const QString allowed = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 _-"_s;
    QString slug;
    // Goes by whole characters as a reader sees them: an e followed by a combining accent is two
    // units long and is dropped entirely, not left as a bare e. "Plan: B!" becomes "Plan B".
    const QList<qsizetype> bounds = Text::graphemeBoundaries(entry.title);
    for (qsizetype i = 0; i + 1 < bounds.size(); ++i) {
        const QStringView character = QStringView(entry.title).mid(bounds[i], bounds[i + 1] - bounds[i]);
        if (character.size() == 1 && allowed.contains(character.front()))
            slug += character;
    }
    // Trimmed after the cut, as the fortieth character may be a space. The eight characters of the
    // id added below tell apart recordings with the same day and title.
    slug = slug.left(40).trimmed();
    if (!slug.isEmpty())
        name += u' ' + slug;
    return name + u'-' + Json::uuidText(entry.id).left(8) + u".flac"_s;
}

// Keys are written in alphabetical order by hand, so a new one belongs in its sorted place. A
// missing preview or text leaves its key out instead of writing null.
QByteArray encode(const Manifest &manifest)
{
    QByteArray out;
    Json::Writer w(out, Json::Style::pretty);
    w.beginObject();
    w.key("clips"_L1);
    w.beginArray();
    for (const ManifestClip &clip : manifest.clips) {
        w.beginObject();
        w.key("date"_L1);
        w.string(isoSeconds(clip.date));
        w.key("durationSec"_L1);
        w.number(clip.durationSec);
        w.key("file"_L1);
        w.string(clip.file);
        w.key("noteId"_L1);
        w.string(clip.noteId);
        if (clip.preview) {
            w.key("preview"_L1);
            w.string(*clip.preview);
        }
        if (clip.text) {
            w.key("text"_L1);
            w.string(*clip.text);
        }
        w.key("textComplete"_L1);
        w.boolean(clip.textComplete);
        w.key("title"_L1);
        w.string(clip.title);
        w.endObject();
    }
    w.endArray();
    w.key("exportedAt"_L1);
    w.string(isoSeconds(manifest.exportedAt));
    w.key("version"_L1);
    w.integer(manifest.version);
    w.endObject();
    return out;
}

int stage(const QList<Entry> &entries, const DictationAudioStore &store, const QString &folder, const Cancelled &cancelled,
          const Progress &progress)
{
    // Entries whose file is gone are left out here and counted in the result. A file whose size
    // cannot be read stays in, adding nothing to the total.
    QList<Entry> available;
    qint64 total = 0;
    for (const Entry &entry : entries) {
        struct stat st{};
        if (::stat(native(store.url(entry.id)).constData(), &st) == 0) {
            available.append(entry);
            total += qint64(st.st_size);
        } else if (QFile::exists(store.url(entry.id))) {
            available.append(entry);
        }
    }
    if (available.isEmpty())
        nothingToExport();
    // Measured on the folder that holds the clips and the staging: the staging folder itself
    // does not exist before the first export, and an unreadable path counts as a full disk.
    if (store.freeBytes(QFileInfo(store.directory).absolutePath()) < total + 500000000)
        throw NativeIssue(u"There is not enough free disk space to export this audio. Free some space and try again."_s);
    // Made only after the checks above, so a refused export leaves no folder behind.
    makeFolders(folder);

    Manifest manifest;
    for (const Entry &entry : std::as_const(available)) {
        if (cancelled())
            throw CancellationError();
        const QString name = fileName(entry);
        const QString target = folder + u'/' + name;
        const QString source = store.url(entry.id);
        // A hard link needs no second copy of the audio; where linking fails, the file is copied.
        // A recording that allows neither is skipped, and the others go on.
        if (::link(native(source).constData(), native(target).constData()) != 0 && !QFile::copy(source, target))
            continue;
        double duration = 0;
        // The length is only a detail of the manifest: a clip that cannot be opened is still
        // exported, with a duration of 0. Otherwise it is rounded to tenths, 12.34 s to 12.3.
        try {
            const std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(target);
            const double seconds = double(reader->length()) / reader->processingFormat().sampleRate;
            if (std::isfinite(seconds))
                duration = std::round(seconds * 10) / 10;
        } catch (const NativeIssue &) {
        }
        ManifestClip clip;
        clip.noteId = Json::uuidText(entry.id);
        clip.date = entry.date;
        clip.durationSec = duration;
        clip.title = entry.title;
        clip.file = name;
        clip.text = entry.text;
        // The preview stands in only where there is no full text, and textComplete tells the two
        // cases apart.
        if (!entry.text)
            clip.preview = entry.preview;
        clip.textComplete = entry.text.has_value();
        manifest.clips.append(clip);
        if (progress)
            progress(int(manifest.clips.size()), int(available.size()));
    }
    if (manifest.clips.isEmpty())
        nothingToExport();
    manifest.exportedAt = Date::now();
    // Written last, so that it lists only the clips that really reached the folder.
    QFile file(folder + u"/manifest.json"_s);
    if (!file.open(QIODevice::WriteOnly) || file.write(encode(manifest)) < 0)
        throw SystemError(u"The audio export manifest could not be written."_s, EIO);
    file.close();
    // Counts missing and skipped recordings alike: of five entries, one without a file and one
    // that could not be copied give 2.
    return int(entries.size() - manifest.clips.size());
}

void zip(const QList<Entry> &entries, const DictationAudioStore &store, const QString &destination, const Cancelled &cancelled)
{
    const QString staging = stagingRoot(store) + u'/' + stagingPrefix + Json::uuidText(QUuid::createUuid());
    const QString clips = staging + u"/clips"_s;
    // Declared before the first step that writes, so that its destructor removes the staging
    // folder on success, failure and cancellation alike.
    struct Cleanup
    {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup{staging};
    stage(entries, store, clips, cancelled);
    const QString archive = staging + u"/export.zip"_s;
    writeZip(clips, archive, cancelled);
    // The last chance to cancel; once begun, the delivery is carried through.
    if (cancelled())
        throw CancellationError();
    deliver(archive, destination);
}

void sweepStaleStaging(const DictationAudioStore &store, Date olderThan)
{
    const QString root = stagingRoot(store);
    DIR *dir = ::opendir(native(root).constData());
    if (!dir)
        return;
    // Collected first and removed after the listing is closed, so that the folder does not change
    // while it is being read.
    QStringList doomed;
    while (const dirent *e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (!name.startsWith(stagingPrefix))
            continue;
        struct stat st{};
        const QString path = root + u'/' + name;
        // Looks at the entry itself, not at what a link points to. A time that cannot be read
        // counts as infinitely old, so that entry is removed too.
        const double modified = ::lstat(native(path).constData(), &st) == 0 ? double(st.st_mtim.tv_sec) : -INFINITY;
        if (modified < olderThan.unixSeconds())
            doomed.append(path);
    }
    ::closedir(dir);
    for (const QString &path : std::as_const(doomed))
        QDir(path).removeRecursively();
}

} // namespace quenmar::DictationAudioExport
