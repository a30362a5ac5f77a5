/*
 * Keeps one meeting recording in a private, locked folder: a 16-bit mono WAV for each source and a
 * recording.json that describes them. Packets pass through appendNow, the track's converter and
 * write, while checkpoint stores headers, samples and metadata. finishNow brings the tracks to one
 * length and closes them, after which the upload and server-job methods can work on the record.
 * Changes are made to a copy, and persist replaces m_recording once the new file is in place.
 * Opening a folder runs recover, which brings record and WAV files back into agreement.
 */
#include "QuenmarAudio/Recording/MeetingArchive.h"

#include "QuenmarAudio/Recording/MeetingUploadEncoder.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(meetingUploadLog, "quenmar.meeting-upload")

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr double frameRate = MeetingRecordingSource::sampleRate;
constexpr QStringView closedSentence = u"This recording archive is closed. Reopen it before making changes.";

[[noreturn]] void fail(QStringView sentence)
{
    throw NativeIssue(sentence.toString());
}

QByteArray nativeName(const QString &name)
{
    return QFile::encodeName(name);
}

// A link count of one means the file has no second name elsewhere, and the mask refuses every
// group or other permission: 0600 passes, while 0640 leaves 040 and fails.
bool privateRegularFile(const struct stat &st)
{
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

// mkdir -p, new folders private.
void makePath(const QString &path)
{
    const QByteArray bytes = nativeName(path);
    // Each prefix that ends before a slash, and then the whole path, is created in turn: "/a/b"
    // tries "/a" at i = 2 and "/a/b" at i = 4.
    for (qsizetype i = 1; i <= bytes.size(); ++i) {
        if (i < bytes.size() && bytes.at(i) != '/')
            continue;
        const QByteArray prefix = bytes.left(i);
        // An existing entry counts as success whatever its kind; a plain file in the place of the
        // last folder is turned down later, when the base is opened with O_DIRECTORY.
        if (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST)
            throw SystemError(u"Meeting storage could not be created."_s, errno);
    }
}

// Takes the descriptor by reference and leaves -1 behind, so a second call does nothing and cannot
// close a number the system has since given to another file.
void closeDescriptor(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

QString channelName(AudioChannel channel)
{
    return rawValue(channel);
}

QString copyName(AudioChannel channel) { return channelName(channel) + u".flac"_s; }
// The encoder writes under this name, and a finished encoding is renamed to copyName, so a
// half-written copy is not taken for a complete one.
QString partialCopyName(AudioChannel channel) { return channelName(channel) + u".partial.flac"_s; }

} // namespace

// The open descriptors of one recording folder; they are closed exactly once, by the archive's
// release or by the destructor on whichever thread drops the archive.
class MeetingDirectory
{
public:
    MeetingDirectory(const QString &base, const QUuid &id, bool create, qint64 requiredCapacity, const MeetingArchiveIO &io);
    ~MeetingDirectory() { close(); }

    int file(const QString &name, bool create) const;
    QString validatedURL(const QString &name) const;
    void close();

    int descriptor = -1;
    QString url;
    int lockFile = -1;
    std::mutex closeLock;
    bool closed = false;
};

// Opens the base folder once and reaches everything below it relative to open descriptors, so
// later changes to the path do not redirect the work. With create set the recording folder must
// not exist yet; otherwise it must. On return this object holds the folder and its lock.
MeetingDirectory::MeetingDirectory(const QString &base, const QUuid &id, bool create, qint64 requiredCapacity,
                                   const MeetingArchiveIO &io)
{
    if (base.isEmpty() || !base.startsWith(u'/'))
        fail(u"Meeting storage must be a local directory.");
    // lstat looks at the last component alone and does not follow it. A base that does not exist
    // yet passes, because makePath creates it next.
    struct stat st{};
    if (::lstat(nativeName(base).constData(), &st) == 0 && S_ISLNK(st.st_mode))
        fail(u"Meeting storage cannot be a symbolic link.");
    makePath(base);
    // Links in the earlier components are resolved here, and the result is opened with O_NOFOLLOW,
    // so url later names the folder by its real path.
    char *resolved = ::realpath(nativeName(base).constData(), nullptr);
    int root = -1;
    QString resolvedRoot;
    if (resolved) {
        resolvedRoot = QFile::decodeName(resolved);
        ::free(resolved);
        root = ::open(nativeName(resolvedRoot).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (root < 0)
        fail(u"Meeting storage could not be opened safely.");
    const QByteArray name = Json::uuidText(id).toLatin1();
    try {
        if (create) {
            // Checked before the recording folder is made, so a refusal leaves no empty recording
            // behind.
            const qint64 available = io.availableBytes(root);
            if (available < requiredCapacity)
                fail(u"There is not enough free disk space for the selected meeting limit.");
            // mkdirat fails on a name that exists, so creating a recording cannot take over the
            // folder of an earlier one.
            if (::mkdirat(root, name.constData(), 0700) != 0)
                fail(u"This recording directory already exists or could not be created.");
            // Syncing the parent makes the new folder's entry itself durable; syncing files inside
            // the folder would not do that.
            io.synchronizeDirectory(root);
        }
        descriptor = ::openat(root, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (descriptor < 0)
            fail(u"The recording directory is missing or unsafe.");
        // The mode given to mkdirat is reduced by the process umask, so the exact mode is set
        // afterwards on the open folder.
        if (create && ::fchmod(descriptor, 0700) != 0)
            fail(u"Recording directory privacy could not be set.");
        if (::fstat(descriptor, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0)
            fail(u"The recording directory is not private to this user.");
        lockFile = ::openat(descriptor, ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (lockFile < 0)
            fail(u"The recording lock could not be opened safely.");
        if (create && ::fchmod(lockFile, 0600) != 0)
            fail(u"Recording lock privacy could not be set.");
        // flock, not fcntl: a second open of the same folder in this process must conflict too.
        if (::fstat(lockFile, &st) != 0 || !privateRegularFile(st) || ::flock(lockFile, LOCK_EX | LOCK_NB) != 0)
            fail(u"This recording is already open or its lock is unsafe.");
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the descriptors
        // have to be closed here.
        closeDescriptor(lockFile);
        closeDescriptor(descriptor);
        ::close(root);
        throw;
    }
    url = resolvedRoot + u'/' + QString::fromLatin1(name);
    ::close(root);
}

void MeetingDirectory::close()
{
    std::lock_guard guard(closeLock);
    if (closed)
        return;
    closed = true;
    closeDescriptor(lockFile);
    closeDescriptor(descriptor);
}

// Opens a file of the folder for reading and writing; the caller owns the returned descriptor.
// With create, O_EXCL refuses a name that is already there, a symbolic link included. Type, owner,
// links and mode are checked on the open descriptor rather than the name, so the file checked is
// the file used.
int MeetingDirectory::file(const QString &name, bool create) const
{
    const int flags = create ? (O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC) : (O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    const int fd = ::openat(descriptor, nativeName(name).constData(), flags, 0600);
    if (fd < 0)
        fail(u"A recording file is missing or unsafe.");
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !privateRegularFile(st)) {
        ::close(fd);
        fail(u"A recording file is not privately owned.");
    }
    if (create && ::fchmod(fd, 0600) != 0) {
        ::close(fd);
        fail(u"Recording file privacy could not be set.");
    }
    return fd;
}

// Gives out a path for code that cannot work from a descriptor. The device and inode of the open
// folder and file must equal those the path names now, so a folder that was moved and replaced
// since it was opened is refused. lstat is used so that a symbolic link put in the file's place
// does not match its target.
QString MeetingDirectory::validatedURL(const QString &name) const
{
    int fd = file(name, false);
    const QString candidate = url + u'/' + name;
    struct stat folderOpen{}, folderPath{}, fileOpen{}, filePath{};
    const bool same = ::fstat(descriptor, &folderOpen) == 0 && ::lstat(nativeName(url).constData(), &folderPath) == 0
                      && folderOpen.st_dev == folderPath.st_dev && folderOpen.st_ino == folderPath.st_ino
                      && ::fstat(fd, &fileOpen) == 0 && ::lstat(nativeName(candidate).constData(), &filePath) == 0
                      && fileOpen.st_dev == filePath.st_dev && fileOpen.st_ino == filePath.st_ino && S_ISREG(filePath.st_mode);
    ::close(fd);
    if (!same)
        fail(u"The recording path changed. Reopen its archive before processing.");
    return candidate;
}

MeetingArchiveIO MeetingArchiveIO::standard()
{
    MeetingArchiveIO io;
    io.report = [](const QString &message) { qCInfo(meetingUploadLog, "%s", qUtf8Printable(message)); };
    io.availableBytes = [](int descriptor) -> qint64 {
        struct statvfs fs{};
        if (::fstatvfs(descriptor, &fs) != 0)
            fail(u"Meeting storage capacity could not be checked.");
        // f_bavail counts the blocks open to ordinary users. The product is formed in 128 bits
        // because it can exceed 64 on a huge file system, and is capped at the largest qint64.
        const unsigned __int128 bytes = (unsigned __int128)fs.f_bavail * fs.f_frsize;
        return bytes > (unsigned __int128)LLONG_MAX ? LLONG_MAX : qint64(bytes);
    };
    io.write = &MeetingArchiveIO::writeAll;
    io.synchronizeDirectory = [](int descriptor) {
        if (::fsync(descriptor) != 0)
            fail(u"Recording ownership could not be synchronized. No new provider request should be started.");
    };
    return io;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. An
// interrupted call is repeated, and a result of zero counts as failure, or the loop could spin
// without progress. Bytes written before a failure stay in the file.
void MeetingArchiveIO::writeAll(int descriptor, const QByteArray &data)
{
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(descriptor, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail(u"Meeting audio could not be written. The existing recording has been retained.");
        done += n;
    }
}

QList<MeetingRecordingSource> MeetingArchive::standardSources()
{
    return {MeetingRecordingSource::standard(AudioChannel::microphone), MeetingRecordingSource::standard(AudioChannel::system)};
}

// Builds the 44-byte WAV header that stands before the samples of each track. pad, checkpoint and
// recover all rely on this length when they turn a frame number into the file offset 44 + 2 *
// frames.
QByteArray MeetingArchive::header(qint64 frames)
{
    QByteArray h(44, '\0');
    char *d = h.data();
    auto u32 = [&](int at, quint32 v) { qToLittleEndian(v, d + at); };
    auto u16 = [&](int at, quint16 v) { qToLittleEndian(v, d + at); };
    memcpy(d, "RIFF", 4);
    // The RIFF size leaves out its own tag and size field, hence 36 instead of 44. One second,
    // 24000 frames, gives 48036 here and 48000 in the data size at offset 40.
    u32(4, quint32(36 + 2 * frames));
    memcpy(d + 8, "WAVEfmt ", 8);
    // A 16-byte format block follows: PCM, one channel, 24000 frames a second, 48000 bytes a
    // second, 2 bytes a frame and 16 bits a sample. The byte rate and frame size follow from the
    // others, so they have to change together.
    u32(16, 16);
    u16(20, 1);
    u16(22, 1);
    u32(24, 24000);
    u32(28, 48000);
    u16(32, 2);
    u16(34, 16);
    memcpy(d + 36, "data", 4);
    u32(40, quint32(2 * frames));
    return h;
}

void MeetingArchive::moveToSystemTrash(const QString &path)
{
    // The home Trash lives in the user's data folder; Qt, unable to make the Trash there (the
    // folder missing, or a file where the Trash goes), puts it in the current folder and reports
    // success. The Trash is made first, and a Trash that cannot be made keeps the recording.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString trash = data + u"/Trash"_s;
    if (data.isEmpty() || !QDir().mkpath(trash + u"/files"_s) || !QDir().mkpath(trash + u"/info"_s)
        || !QFile::moveToTrash(path))
        fail(u"The recording could not be moved to the Trash. Its files have been preserved.");
}

MeetingArchive::MeetingArchive() = default;

// Closes the descriptors without finishing anything. A recording dropped while it is being written
// keeps the state recording on disk, and the next open mends its headers and marks it interrupted.
MeetingArchive::~MeetingArchive()
{
    for (auto &[channel, track] : m_tracks)
        closeDescriptor(track.descriptor);
}

// ---- creation and opening ----

QCoro::Task<MeetingArchive::Pointer> MeetingArchive::create(QString directory, QUuid id, MeetingTranscriptionProvider provider,
                                                            QString localeIdentifier, double maximumDurationSeconds,
                                                            std::optional<MeetingContinuation> continuation,
                                                            bool replacesLiveTurns, MeetingArchiveIO io,
                                                            QList<MeetingRecordingSource> sources)
{
    MeetingRecording record;
    record.id = id;
    record.createdAt = Date::now();
    record.duration = 0;
    record.provider = provider;
    record.localeIdentifier = localeIdentifier;
    record.maximumDurationSeconds = maximumDurationSeconds;
    record.state = MeetingRecordingState::recording;
    record.sources = sources;
    record.continuation = continuation;
    record.replacesLiveTurns = replacesLiveTurns;
    // An invalid request throws here, before anything has been created on disk.
    validate(record);
    // Each source needs 48000 bytes a second, and 50 million bytes are added on top. Two sources
    // for 3600 seconds need 345600000 + 50000000 = 395600000 bytes.
    const qint64 capacity = qint64(double(sources.size()) * maximumDurationSeconds * 48000) + 50000000;

    Pointer archive(new MeetingArchive);
    archive->m_io = std::move(io);
    archive->m_recording = record;
    co_await archive->m_actor.run([&] {
        archive->m_directory = std::make_unique<MeetingDirectory>(directory, id, true, capacity, archive->m_io);
        try {
            archive->initialize();
        } catch (...) {
            // Closes the tracks and frees the lock before the error goes on. Files already made
            // stay in the folder.
            archive->releaseNow();
            throw;
        }
    });
    co_return archive;
}

// Gives each source a WAV with a header for zero frames, which leaves the write position at byte
// 44, where the samples begin. The record is stored last, so recording.json names files that
// already exist.
void MeetingArchive::initialize()
{
    for (const MeetingRecordingSource &source : std::as_const(m_recording.sources)) {
        Track track;
        track.descriptor = m_directory->file(source.fileName, true);
        // The track goes into the map before its header is written, so that releaseNow finds and
        // closes the descriptor if the write throws.
        Track &stored = m_tracks[source.channel] = std::move(track);
        m_io.write(stored.descriptor, header(0));
    }
    persist(m_recording);
}

QCoro::Task<MeetingArchive::Pointer> MeetingArchive::open(QString directory, QUuid id)
{
    Pointer archive(new MeetingArchive);
    archive->m_io = MeetingArchiveIO::standard();
    co_await archive->m_actor.run([&] { archive->openFolder(directory, id); });
    co_return archive;
}

// Takes the folder's lock, reads and checks recording.json, and then lets recover compare the
// record with the audio. Until the record is accepted the folder belongs to a local pointer, so a
// throw on the way closes it and frees the lock.
void MeetingArchive::openFolder(const QString &directory, const QUuid &id)
{
    auto folder = std::make_unique<MeetingDirectory>(directory, id, false, 0, m_io);
    int fd = folder->file(u"recording.json"_s, false);
    QByteArray bytes;
    try {
        struct stat st{};
        if (::fstat(fd, &st) != 0 || st.st_size <= 0 || st.st_size > 65536)
            fail(u"Recording metadata has an invalid size.");
        bytes.resize(65537 + Json::readPadding);
        qsizetype total = 0;
        // Reads up to one byte more than the limit, so a file that grew after fstat is noticed:
        // 65537 bytes received means too large, while 65536 is still accepted.
        while (total < 65537) {
            const ssize_t n = ::read(fd, bytes.data() + total, size_t(65537 - total));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw SystemError(u"Recording metadata could not be read."_s, errno);
            if (n == 0)
                break;
            total += n;
        }
        if (total > 65536)
            fail(u"Recording metadata grew beyond its size limit.");
        bytes.truncate(total);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    const Json::Document document = Json::parse(bytes);
    const Json::ObjectReader envelope(document.root());
    const qint64 version = envelope.required<qint64>("version"_L1);
    MeetingRecording record = envelope.required<MeetingRecording>("recording"_L1);
    // The identifier in the record must be the one the folder was opened under, so a folder copied
    // to another name is refused. Versions 1 and 2 are read too, but persist writes 3.
    if (version < 1 || version > 3 || record.id != id)
        fail(u"Recording metadata has an unsupported identity or version.");
    validate(record);
    m_directory = std::move(folder);
    m_recording = record;
    try {
        recover();
    } catch (...) {
        releaseNow();
        throw;
    }
}

// Stores a record by writing it to a temporary file, syncing that file, renaming it over
// recording.json and syncing the folder. A reader therefore finds either the old record or the new
// one, whole. Leaving out the file sync could let the rename reach the disk before the contents.
void MeetingArchive::persist(const MeetingRecording &record)
{
    validate(record);
    QByteArray bytes;
    {
        Json::Writer w(bytes);
        w.beginObject();
        w.key("recording"_L1);
        record.writeJson(w);
        w.key("version"_L1);
        w.integer(3);
        w.endObject();
    }
    // file() refuses a name that exists, so a random part keeps a temporary left by a crash from
    // blocking later saves.
    const QString temporary = u".metadata-"_s + Json::uuidText(QUuid::createUuid()) + u".tmp"_s;
    const QByteArray temporaryName = nativeName(temporary);
    const int dir = m_directory->descriptor;
    int fd = m_directory->file(temporary, true);
    // For failures up to and including the rename: the old recording.json is still in place, and
    // the temporary goes.
    auto abandon = [&] {
        ::close(fd);
        ::unlinkat(dir, temporaryName.constData(), 0);
    };
    try {
        m_io.write(fd, bytes);
    } catch (...) {
        abandon();
        throw;
    }
    if (::fsync(fd) != 0) {
        abandon();
        fail(u"Recording metadata could not be synchronized.");
    }
    if (::renameat(dir, temporaryName.constData(), dir, "recording.json") != 0) {
        abandon();
        fail(u"Recording metadata could not be saved.");
    }
    // From the rename on, the new record is what the folder holds, so memory follows at once, even
    // if the folder sync below throws. A repeated request then finds its state already stored and
    // syncs the folder again.
    m_recording = record;
    try {
        m_io.synchronizeDirectory(dir);
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
}

// ---- lifecycle ----

void MeetingArchive::requireOpen() const
{
    if (m_closed)
        fail(closedSentence);
}

// Tracks exist from initialize until closeTracks. Opening an existing folder adds none, so a
// reopened recording counts as stopped and takes no more audio.
bool MeetingArchive::writing() const
{
    return !m_tracks.empty();
}

qint64 MeetingArchive::frameLimit() const
{
    return qint64(std::floor(m_recording.maximumDurationSeconds * frameRate));
}

// Emptying the map is what makes writing() false. It also drops the converters with any samples
// they still hold, so finishNow drains them first on its normal path.
void MeetingArchive::closeTracks()
{
    for (auto &[channel, track] : m_tracks)
        closeDescriptor(track.descriptor);
    m_tracks.clear();
}

// Ends access without finishing the recording; a second call does nothing. Closing the directory
// gives up the lock, after which the folder can be opened again.
void MeetingArchive::releaseNow()
{
    if (m_closed)
        return;
    closeTracks();
    m_closed = true;
    if (m_directory)
        m_directory->close();
}

// Closes a recording that is still being written as interrupted. The duration passed is the one
// from the last checkpoint, which may be short, but finishNow raises it to the longest track, so
// no audio is cut.
void MeetingArchive::closeNow()
{
    if (m_closed)
        return;
    std::exception_ptr failure;
    if (writing()) {
        try {
            finishNow(true, m_recording.duration);
        } catch (...) {
            // Held back so that the lock is freed first; the caller still gets the error
            // afterwards.
            failure = std::current_exception();
        }
    }
    releaseNow();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<void> MeetingArchive::close()
{
    // Keeps the archive alive while the coroutine is suspended, since the caller may drop its last
    // pointer in the meantime. The other members that hop to m_actor do the same.
    auto self = shared_from_this();
    co_await m_actor.run([this] { closeNow(); });
}

QCoro::Task<void> MeetingArchive::release()
{
    auto self = shared_from_this();
    co_await m_actor.run([this] { releaseNow(); });
}

QCoro::Task<MeetingRecording> MeetingArchive::snapshot()
{
    auto self = shared_from_this();
    co_return co_await m_actor.run([this] { return m_recording; });
}

QCoro::Task<void> MeetingArchive::moveToTrash(TrashMove move)
{
    auto self = shared_from_this();
    co_await m_actor.run([&] {
        requireOpen();
        // A source blocks the move while a submission may be under way, or while it has a provider
        // job whose remote cleanup is not recorded. Otherwise the identifier needed to reach that
        // job would go away with the folder.
        bool unresolved = writing() || m_recording.state == MeetingRecordingState::recording;
        for (const MeetingRecordingSource &s : std::as_const(m_recording.sources))
            unresolved = unresolved || s.submissionUncertain || (s.providerJobID && !s.remoteCleanupCompleted);
        if (unresolved)
            fail(u"Stop recording and resolve all remote provider jobs before moving this recording to Trash.");
        // The move works on a path, so each file and the folder are first checked against what is
        // open.
        for (const MeetingRecordingSource &s : std::as_const(m_recording.sources))
            m_directory->validatedURL(s.fileName);
        m_directory->validatedURL(u"recording.json"_s);
        move(m_directory->url);
        // Reached when the move succeeded. If it throws, the archive stays open and keeps its
        // lock, and the caller can try again.
        releaseNow();
    });
}

QCoro::Task<QString> MeetingArchive::sourceURL(AudioChannel channel)
{
    auto self = shared_from_this();
    co_return co_await m_actor.run([&] {
        requireOpen();
        const MeetingRecordingSource *source = m_recording.source(channel);
        if (writing() || !source)
            fail(u"Stop recording before opening its source audio.");
        return m_directory->validatedURL(source->fileName);
    });
}

// Opens, reads and closes each recording in turn, which has effects: open runs recover, so an
// interrupted recording is repaired and its record rewritten. One that is already open elsewhere
// fails on its lock and is listed as an issue, and the rest are still read.
QCoro::Task<MeetingArchiveListing> MeetingArchive::inspect(QString directory)
{
    MeetingArchiveListing listing;
    struct stat st{};
    // A folder that does not exist yet means no recordings. Other errors fall through to opendir,
    // which reports them.
    if (::lstat(nativeName(directory).constData(), &st) != 0 && errno == ENOENT)
        co_return listing;
    QStringList names;
    {
        DIR *dir = ::opendir(nativeName(directory).constData());
        if (!dir)
            throw SystemError(u"The recordings folder could not be listed."_s, errno);
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            // Entries of any name count towards the limit: 10000 are accepted and one more ends
            // the listing with an error.
            if (names.size() == 10000) {
                ::closedir(dir);
                fail(u"There are too many recording archive entries to list safely.");
            }
            names.append(QFile::decodeName(name));
        }
        ::closedir(dir);
    }
    for (const QString &name : std::as_const(names)) {
        const std::optional<QUuid> id = Json::parseUuid(name);
        // open builds the folder name from the identifier, so a name must come back unchanged from
        // parsing and formatting. Another spelling of the same identifier would lead to a
        // different folder.
        if (!id || Json::uuidText(*id) != name)
            continue;
        try {
            Pointer archive = co_await open(directory, *id);
            listing.recordings.append(co_await archive->snapshot());
            // A failure to close is reported as an issue, but the recording read just before stays
            // in the list.
            try {
                co_await archive->close();
            } catch (const NativeIssue &issue) {
                listing.issues.append({*id, issue.message()});
            } catch (...) {
                listing.issues.append({*id, u"Recording metadata could not be read. The retained source files have been preserved."_s});
            }
        } catch (const NativeIssue &issue) {
            listing.issues.append({*id, issue.message()});
        } catch (...) {
            listing.issues.append({*id, u"Recording metadata could not be read. The retained source files have been preserved."_s});
        }
    }
    std::stable_sort(listing.recordings.begin(), listing.recordings.end(),
                     [](const MeetingRecording &a, const MeetingRecording &b) { return a.createdAt > b.createdAt; });
    // Sorted by identifier, so the order does not depend on how the file system lists the folder.
    std::stable_sort(listing.issues.begin(), listing.issues.end(), [](const MeetingArchiveIssue &a, const MeetingArchiveIssue &b) {
        return Json::uuidText(a.id) < Json::uuidText(b.id);
    });
    co_return listing;
}

// The strict form of inspect: a single issue makes the whole call fail instead of returning a
// shorter list.
QCoro::Task<QList<MeetingRecording>> MeetingArchive::list(QString directory)
{
    const MeetingArchiveListing listing = co_await inspect(directory);
    if (!listing.issues.isEmpty())
        fail(u"One or more retained recordings could not be opened. Their files have been preserved.");
    co_return listing.recordings;
}

// ---- tracks ----

QCoro::Task<void> MeetingArchive::append(AudioPacket packet, AudioChannel channel)
{
    auto self = shared_from_this();
    co_await m_actor.run([&] { appendNow(packet, channel); });
}

QCoro::Task<MeetingRecording> MeetingArchive::finish(bool interrupted, double duration)
{
    auto self = shared_from_this();
    co_return co_await m_actor.run([&] { return finishNow(interrupted, duration); });
}

// Checks the packet, places it on the track's time line, converts it and writes the result. A
// packet refused by the bounds check has changed nothing, so that throw stays outside the try
// block and does not call for recovery.
void MeetingArchive::appendNow(const AudioPacket &packet, AudioChannel channel)
{
    requireOpen();
    const PcmBuffer *buffer = packet.buffer.get();
    const auto track = m_tracks.find(channel);
    bool bad = !buffer || !packet.bufferStartTime || packet.bufferStartTime->timescale <= 0 || track == m_tracks.end();
    double start = 0;
    if (!bad) {
        start = packet.bufferStartTime->seconds();
        if (start == 0)
            start = 0; // negative zero
        const double rate = buffer->format.sampleRate;
        // A packet may hold up to one second: at 48000 Hz, 48000 frames pass and 48001 do not. Its
        // end may lie one output frame past the maximum duration, which leaves room for rounding.
        bad = !std::isfinite(start) || start < 0 || buffer->frameLength <= 0 || !std::isfinite(rate) || rate < 8000
              || rate > 192000 || buffer->format.channelCount < 1 || buffer->format.channelCount > 8
              || double(buffer->frameLength) > rate
              || start + double(buffer->frameLength) / rate > m_recording.maximumDurationSeconds + 1.0 / frameRate;
    }
    if (bad)
        fail(u"The meeting source exceeded its format, timestamp, or duration bounds.");

    Track &t = track->second;
    try {
        if (t.nextInput) {
            // Timestamps may be off by 2 ms either way. With the next input expected at 1.000, a
            // packet at 0.999 continues the stretch, one at 0.997 is refused and one at 1.003
            // opens a gap.
            if (start < *t.nextInput - 0.002)
                fail(u"Meeting audio timestamps moved backwards. The recording has been retained.");
            if (start > *t.nextInput + 0.002 && t.conversion) {
                // A gap: the earlier stretch ends here; the next converter starts at this packet's
                // own time and the gap becomes silence.
                const QList<AudioPacket> rest = t.conversion->finish();
                t.conversion.reset();
                t.nextInputTime.reset();
                for (const AudioPacket &p : rest)
                    write(p, t);
            }
        }
        AudioPacket input = packet;
        if (t.conversion && t.nextInputTime) {
            // Within the tolerance the packet continues the stretch exactly where the last ended.
            input.bufferStartTime = *t.nextInputTime;
        }
        if (!t.conversion)
            t.conversion.emplace(CloudPCM::format());
        const QList<AudioPacket> converted = t.conversion->convert(input);
        for (const AudioPacket &p : converted)
            write(p, t);
        // Measured from the stretch's own end, so jitter within the tolerance never accumulates
        // into a drift between the tracks.
        t.nextInputTime = input.bufferStartTime->advancedBy(buffer->frameLength, qint32(buffer->format.sampleRate));
        // From time 0, 480 frames at 48000 Hz move this to 0.01. A packet stamped 0.0115 is then
        // placed at 0.01, while the tolerance check above still uses its own stamp.
        t.nextInput = t.nextInputTime->seconds();
        // Counted in meeting time taken from the packets of either channel, not by the clock, so
        // about one checkpoint is made for each second recorded.
        if (start >= m_lastCheckpoint + 1.0) {
            checkpoint();
            m_lastCheckpoint = start;
        }
    } catch (...) {
        // A failed write may have left more bytes in the file than track.frames counts. The flag
        // makes finishNow go by the files themselves instead of the counters.
        m_needsRecovery = true;
        throw;
    }
}

void MeetingArchive::write(const AudioPacket &converted, Track &track)
{
    const double start = converted.bufferStartTime ? converted.bufferStartTime->seconds() : 0.0;
    // The start time becomes a frame number on the track. Rounding may put it one frame early, so
    // with 24000 frames written, position 23999 is accepted and its samples go in at 24000; 23998
    // is an overlap and fails.
    const qint64 position = std::llround(start * frameRate);
    if (position < track.frames - 1)
        fail(u"Meeting audio overlaps an already recorded interval.");
    pad(track, std::max(position, track.frames));
    const qint64 frames = converted.buffer->frameLength;
    const qint64 newFrames = track.frames + frames;
    if (newFrames > frameLimit())
        fail(u"Meeting recording reached its duration limit.");
    // Two bytes a frame are needed, and a further million bytes must stay free, so the recording
    // stops before the disk is completely full.
    const qint64 free = m_io.availableBytes(m_directory->descriptor);
    if (free < 2 * frames + 1000000)
        fail(u"The disk is full. The recorded audio has been retained.");
    m_io.write(track.descriptor, CloudPCM::encode(*converted.buffer));
    // Raised after the write has succeeded, so the count covers whole packets alone.
    track.frames = newFrames;
}

// Fills a track with silence up to the given frame; a track already that long is left alone. The
// call must come before the samples that follow the gap.
void MeetingArchive::pad(Track &track, qint64 frame)
{
    if (frame > frameLimit())
        fail(u"Meeting silence exceeds the recording limit.");
    if (track.frames >= frame)
        return;
    // Extending with ftruncate yields zero bytes, which are silence in signed 16-bit audio. It
    // does not move the write position, so lseek does: frame 24000 lies at 44 + 48000 = 48044.
    if (::ftruncate(track.descriptor, off_t(44 + 2 * frame)) != 0 || ::lseek(track.descriptor, off_t(44 + 2 * frame), SEEK_SET) < 0)
        fail(u"Meeting silence could not be written.");
    track.frames = frame;
}

// Brings headers, samples and record up to date, in that order. The audio is synced before persist
// runs, so recording.json does not claim frames that are not yet durable; after a crash the files
// may be ahead of it, and recover takes up the difference. A state, when given, is stored with the
// same save.
void MeetingArchive::checkpoint(std::optional<MeetingRecordingState> state)
{
    MeetingRecording copy = m_recording;
    if (state)
        copy.state = *state;
    qint64 longest = 0;
    for (MeetingRecordingSource &source : copy.sources) {
        const auto found = m_tracks.find(source.channel);
        if (found != m_tracks.end()) {
            Track &track = found->second;
            // A track that has not grown since its last checkpoint is already on disk as it stands.
            if (track.frames != track.checkpointedFrames) {
                // The header is rewritten in place through the track's own descriptor, so the
                // position has to return to the end of the audio; the next packet would otherwise
                // overwrite the beginning.
                if (::lseek(track.descriptor, 0, SEEK_SET) != 0)
                    fail(u"The recording header could not be updated.");
                m_io.write(track.descriptor, header(track.frames));
                if (::fsync(track.descriptor) != 0 || ::lseek(track.descriptor, off_t(44 + 2 * track.frames), SEEK_SET) < 0)
                    fail(u"Meeting audio could not be synchronized to disk.");
                // Set once the sync has succeeded, so a failed checkpoint leaves the track marked
                // as changed.
                track.checkpointedFrames = track.frames;
            }
            source.frameCount = track.frames;
        }
        longest = std::max(longest, source.frameCount);
    }
    // The longest track sets the duration, as tracks can differ in length while recording goes on.
    copy.duration = double(longest) / frameRate;
    persist(copy);
}

// Drains the converters, pads the tracks to one length, stores the final state and closes the
// tracks. On a failure it closes them, tries to save what the files hold as interrupted, and
// throws the first error.
MeetingRecording MeetingArchive::finishNow(bool interrupted, double duration)
{
    requireOpen();
    if (!std::isfinite(duration) || duration < 0)
        fail(u"The meeting end time is invalid.");
    // A repeated call gets the stored record, with its original state and duration, and changes
    // nothing.
    if (!writing())
        return m_recording;
    if (m_needsRecovery) {
        // recover opens the source files itself and sets their length, so the tracks and their
        // outdated counters go first.
        closeTracks();
        recover(); // a record still saying recording comes out interrupted
        MeetingRecording copy = m_recording;
        copy.state = MeetingRecordingState::interrupted;
        persist(copy);
        discardIfEmptyInterrupted();
        return m_recording;
    }
    try {
        for (auto &[channel, track] : m_tracks) {
            if (track.conversion) {
                const QList<AudioPacket> rest = track.conversion->finish();
                for (const AudioPacket &p : rest)
                    write(p, track);
            }
        }
        // Taken after the converters are drained, as that can add frames. A duration of 10 seconds
        // asks for 240000 frames; if one track already has 240120, the target becomes 240120 and
        // the other track is padded to it.
        qint64 target = qint64(std::floor(std::min(m_recording.maximumDurationSeconds, duration) * frameRate));
        for (const auto &[channel, track] : m_tracks)
            target = std::max(target, track.frames);
        for (auto &[channel, track] : m_tracks) {
            if (track.frames < target) {
                if (::ftruncate(track.descriptor, off_t(44 + 2 * target)) != 0
                    || ::lseek(track.descriptor, off_t(44 + 2 * target), SEEK_SET) < 0)
                    fail(u"Meeting silence could not be written.");
                track.frames = target;
            }
        }
        checkpoint(interrupted ? MeetingRecordingState::interrupted : MeetingRecordingState::recorded);
        closeTracks();
        // Runs after the tracks are closed, because it may delete their files.
        discardIfEmptyInterrupted();
        return m_recording;
    } catch (...) {
        const std::exception_ptr first = std::current_exception();
        closeTracks();
        // Best effort: a second failure here is dropped so that the caller learns the first one.
        // The audio files stay, and the next open tries the repair again.
        try {
            recover();
            MeetingRecording copy = m_recording;
            copy.state = MeetingRecordingState::interrupted;
            persist(copy);
        } catch (...) {
        }
        std::rethrow_exception(first);
    }
}

// Takes the length of each WAV file as the truth and corrects header and record to match. It needs
// a folder that holds its lock and tracks that are closed. A wrong size or format throws before
// that file is changed.
void MeetingArchive::recover()
{
    MeetingRecording copy = m_recording;
    const qint64 limit = frameLimit();
    // Audio other than the record's: only part of the meeting may be there. A header alone that
    // misstated the length is mended and the recording stays as it was.
    bool changedAudio = false;
    for (MeetingRecordingSource &source : copy.sources) {
        int fd = m_directory->file(source.fileName, false);
        try {
            struct stat st{};
            // Room for the 44-byte header, the longest allowed audio and one odd byte from a
            // sample cut in half.
            if (::fstat(fd, &st) != 0 || st.st_size < 0 || st.st_size > 2 * limit + 45)
                fail(u"A recording source has an invalid size.");
            QByteArray head(44, '\0');
            ssize_t got = 0;
            while (got < 44) {
                const ssize_t n = ::pread(fd, head.data() + got, size_t(44 - got), got);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                got += n;
            }
            // The division drops half a sample: a file of 145 bytes has 101 after the header,
            // which makes 50 frames, and is cut to 144 bytes below.
            const qint64 frames = std::max<qint64>(qint64(st.st_size) - 44, 0) / 2;
            // Bytes 8 to 39 hold the format and the data tag and do not depend on the length, so a
            // difference there means another kind of file. The sizes at 4 and 40 may be out of
            // date after an interruption and are rewritten.
            const QByteArray expected = header(frames);
            if (got < 44) {
                // A short header is acceptable while the record counts no frames: the file is then
                // extended to 44 bytes and gets a new header. With recorded frames it means lost
                // audio, and the file is left as it is.
                if (source.frameCount != 0)
                    fail(u"A retained recording header is truncated. Its source file has been preserved.");
            } else if (!head.startsWith("RIFF") || head.mid(8, 32) != expected.mid(8, 32)) {
                fail(u"A retained recording has an unsupported WAV format.");
            }
            if (head != expected || st.st_size != 44 + 2 * frames || source.frameCount != frames) {
                if (::ftruncate(fd, off_t(44 + 2 * frames)) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
                    fail(u"An interrupted recording could not be repaired.");
                m_io.write(fd, expected);
                if (::fsync(fd) != 0)
                    fail(u"The repaired recording could not be synchronized.");
                changedAudio = changedAudio || source.frameCount != frames;
            }
            source.frameCount = frames;
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    if (m_recording.state == MeetingRecordingState::recording || changedAudio)
        copy.state = MeetingRecordingState::interrupted;
    qint64 longest = 0;
    for (const MeetingRecordingSource &source : std::as_const(copy.sources))
        longest = std::max(longest, source.frameCount);
    copy.duration = double(longest) / frameRate;
    // An intact recording is not written again, so opening it leaves recording.json unchanged.
    if (!(copy == m_recording))
        persist(copy);
}

// Removes an interrupted recording in which no source has a single frame. The lock is still held
// while the files go. rmdir takes an empty folder only, so a folder with anything else in it
// stays. m_recording is kept, and finishNow can still return it.
void MeetingArchive::discardIfEmptyInterrupted()
{
    if (m_recording.state != MeetingRecordingState::interrupted)
        return;
    for (const MeetingRecordingSource &source : std::as_const(m_recording.sources))
        if (source.frameCount != 0)
            return;
    const int dir = m_directory->descriptor;
    for (const MeetingRecordingSource &source : std::as_const(m_recording.sources))
        ::unlinkat(dir, nativeName(source.fileName).constData(), 0);
    ::unlinkat(dir, "recording.json", 0);
    ::unlinkat(dir, ".lock", 0);
    ::rmdir(nativeName(m_directory->url).constData());
}

// ---- server-job ownership ----

void MeetingArchive::synchronizeOwnership()
{
    // Writes no record. An earlier persist may have renamed the file and then failed to sync the
    // folder, so a repeated request must sync again before it reports success.
    m_io.synchronizeDirectory(m_directory->descriptor);
}

// `change` checks its preconditions and edits the copy; it answers false when the requested
// state is already stored, and the folder is then only made durable.
template<class Change>
QCoro::Task<void> MeetingArchive::changeOwnership(Change change)
{
    auto self = shared_from_this();
    co_await m_actor.run([&] {
        requireOpen();
        // The change works on a copy, so a precondition that throws halfway leaves m_recording and
        // the file as they were.
        MeetingRecording copy = m_recording;
        if (change(copy))
            persist(copy);
        else
            synchronizeOwnership();
    });
}

namespace {
bool isOnline(const MeetingRecording &r)
{
    return r.provider == MeetingTranscriptionProvider::online;
}
} // namespace

// Notes that a job may exist at the provider before its identifier is known. The note survives a
// crash and blocks completion and the move to Trash until setProviderJobID, clearSubmissionIntent
// or releaseFailedProviderJobs settles it.
QCoro::Task<void> MeetingArchive::markSubmissionUncertain(AudioChannel channel)
{
    return changeOwnership([this, channel](MeetingRecording &copy) {
        MeetingRecordingSource *s = copy.source(channel);
        if (!isOnline(copy) || writing() || !s || s->providerJobID || copy.transcriptionCompleted)
            fail(u"This source cannot start another provider submission.");
        if (s->submissionUncertain)
            return false;
        s->submissionUncertain = true;
        return true;
    });
}

// Withdraws the note of markSubmissionUncertain. Once a job identifier is stored this is refused,
// since a job is then known to exist.
QCoro::Task<void> MeetingArchive::clearSubmissionIntent(AudioChannel channel)
{
    return changeOwnership([this, channel](MeetingRecording &copy) {
        MeetingRecordingSource *s = copy.source(channel);
        if (!isOnline(copy) || writing() || copy.transcriptionCompleted || !s || s->providerJobID)
            fail(u"A known or completed provider job cannot clear its submission ownership.");
        if (!s->submissionUncertain)
            return false;
        s->submissionUncertain = false;
        return true;
    });
}

QCoro::Task<void> MeetingArchive::setProviderJobID(QString identifier, AudioChannel channel)
{
    return changeOwnership([this, channel, identifier](MeetingRecording &copy) {
        MeetingRecordingSource *s = copy.source(channel);
        if (!isOnline(copy) || writing() || !validJob(identifier) || !s)
            fail(u"The provider job identity is invalid.");
        if (s->providerJobID && *s->providerJobID != identifier)
            fail(u"This source already owns another provider job. Resume that job instead of submitting again.");
        // The same identifier again is a repeat and needs no new record, unless the uncertain mark
        // is still set; then the code goes on and clears it.
        if (s->providerJobID && !s->submissionUncertain)
            return false;
        s->providerJobID = identifier;
        s->submissionUncertain = false;
        return true;
    });
}

QCoro::Task<void> MeetingArchive::markProviderJobTerminal(AudioChannel channel, QString reason)
{
    return changeOwnership([this, channel, reason](MeetingRecording &copy) {
        MeetingRecordingSource *s = copy.source(channel);
        // The limit of 512 counts UTF-8 bytes, not characters: an "é" takes two. An empty reason
        // is refused.
        const qsizetype bytes = reason.toUtf8().size();
        if (!isOnline(copy) || writing() || copy.transcriptionCompleted || !s || !s->providerJobID || bytes < 1 || bytes > 512)
            fail(u"Only a known, unfinished provider job can be marked as failed.");
        if (s->providerJobFailure == reason)
            return false;
        s->providerJobFailure = reason;
        return true;
    });
}

QCoro::Task<void> MeetingArchive::releaseFailedProviderJobs(MeetingTranscriptionProvider processingWith)
{
    return changeOwnership([this, processingWith](MeetingRecording &copy) {
        const bool anyFailed = std::any_of(copy.sources.cbegin(), copy.sources.cend(),
                                           [](const MeetingRecordingSource &s) { return s.providerJobFailure.has_value(); });
        if (!isOnline(copy) || writing() || copy.transcriptionCompleted || !anyFailed)
            fail(u"No failed provider job belongs to this recording.");
        // Failed sources lose their job and can be submitted again; the other sources keep theirs.
        for (MeetingRecordingSource &s : copy.sources) {
            if (s.providerJobFailure) {
                s.providerJobID.reset();
                s.providerJobFailure.reset();
                s.submissionUncertain = false;
            }
        }
        if (processingWith == MeetingTranscriptionProvider::onDevice) {
            // This check comes after the failed jobs are cleared, so it sees the jobs that remain.
            // Its throw discards the copy, and the failed jobs then stay recorded as well.
            for (const MeetingRecordingSource &s : std::as_const(copy.sources))
                if (s.providerJobID || s.submissionUncertain)
                    fail(u"Another source still owns a provider job. Resume or resolve it before switching this recording to on-device processing.");
            copy.provider = MeetingTranscriptionProvider::onDevice;
        }
        return true;
    });
}

void MeetingArchive::removeCopies(AudioChannel channel)
{
    ::unlinkat(m_directory->descriptor, nativeName(copyName(channel)).constData(), 0);
    ::unlinkat(m_directory->descriptor, nativeName(partialCopyName(channel)).constData(), 0);
}

QCoro::Task<void> MeetingArchive::releaseUnpaidUpload(AudioChannel channel)
{
    auto self = shared_from_this();
    co_await m_actor.run([&] {
        requireOpen();
        MeetingRecording copy = m_recording;
        MeetingRecordingSource *s = copy.source(channel);
        if (writing() || copy.transcriptionCompleted || !s)
            fail(u"This source cannot release its reservation.");
        // The copies go before the record changes. If persist then fails, the record names a copy
        // that is gone, which planUpload treats as one to be made again.
        removeCopies(channel);
        s->providerJobID.reset();
        s->uploadBytes.reset();
        s->uploadSHA256.reset();
        persist(copy);
    });
}

QCoro::Task<void> MeetingArchive::markTranscriptionComplete()
{
    auto self = shared_from_this();
    co_await m_actor.run([&] {
        requireOpen();
        const bool uncertain = std::any_of(m_recording.sources.cbegin(), m_recording.sources.cend(),
                                           [](const MeetingRecordingSource &s) { return s.submissionUncertain; });
        if (writing() || uncertain)
            fail(u"Stop recording and resolve pending provider jobs before completing transcription.");
        // A repeat after success syncs the folder and does not save the record again.
        if (m_recording.transcriptionCompleted) {
            synchronizeOwnership();
            return;
        }
        MeetingRecording copy = m_recording;
        copy.transcriptionCompleted = true;
        // Completion is stored before the upload copies are deleted, so a failed save keeps them
        // for another try.
        persist(copy);
        for (const MeetingRecordingSource &s : std::as_const(m_recording.sources))
            removeCopies(s.channel);
    });
}

// Records that the provider's side has been cleaned up for a source. It needs a completed
// transcription, and moveToTrash waits for it on every source that has a job.
QCoro::Task<void> MeetingArchive::markRemoteCleanupComplete(AudioChannel channel)
{
    return changeOwnership([channel](MeetingRecording &copy) {
        MeetingRecordingSource *s = copy.source(channel);
        if (!copy.transcriptionCompleted || !s || !s->providerJobID)
            fail(u"No completed provider job belongs to this source.");
        if (s->remoteCleanupCompleted)
            return false;
        s->remoteCleanupCompleted = true;
        return true;
    });
}

QCoro::Task<void> MeetingArchive::resetForTranscriptRecovery()
{
    return changeOwnership([this](MeetingRecording &copy) {
        const bool uncertain = std::any_of(copy.sources.cbegin(), copy.sources.cend(),
                                           [](const MeetingRecordingSource &s) { return s.submissionUncertain; });
        if (writing() || copy.state == MeetingRecordingState::recording || !copy.transcriptionCompleted || uncertain)
            fail(u"Only a completed, inactive recording with resolved submission ownership can restart transcript recovery.");
        copy.transcriptionCompleted = false;
        for (MeetingRecordingSource &s : copy.sources) {
            // A job already cleaned up remotely cannot be asked for its result again, so its
            // identifier goes and the source can be submitted anew. Jobs not cleaned up keep their
            // identifier.
            if (s.remoteCleanupCompleted) {
                s.providerJobID.reset();
                s.providerJobFailure.reset();
                s.remoteCleanupCompleted = false;
            }
        }
        return true;
    });
}

QCoro::Task<void> MeetingArchive::setLiveTurnsEnd(double seconds)
{
    auto self = shared_from_this();
    co_await m_actor.run([&] {
        requireOpen();
        // A recording that continues another cannot end its live turns before the offset at which
        // it began; without a continuation the floor is 0.
        const double floor = m_recording.continuation ? m_recording.continuation->durationOffset() : 0.0;
        if (writing() || !m_recording.replacesLiveTurns || !std::isfinite(seconds) || m_recording.transcriptionCompleted
            || seconds < floor)
            fail(u"Invalid live transcript boundary.");
        if (m_recording.liveTurnsEnd == seconds)
            return;
        MeetingRecording copy = m_recording;
        copy.liveTurnsEnd = seconds;
        persist(copy);
    });
}

// ---- upload copies ----

struct MeetingArchive::UploadPlan
{
    // When this is set the upload can start at once and the fields below are left empty; otherwise
    // they tell the encoder what to read and where to write.
    std::optional<MeetingUpload> ready;
    QString sourcePath;
    QString partialPath;
    qint64 frames = 0;
    // A job was reserved for these exact bytes: a remade copy must reproduce them.
    std::optional<std::pair<qint64, QString>> reserved;
};

namespace {

const char16_t missingCopySentence[] = u"The saved upload copy is missing. Your recording is preserved; process it again.";

} // namespace

MeetingUpload MeetingArchive::wavUpload(const QString &sourcePath, const MeetingRecordingSource &source) const
{
    struct stat st{};
    const qint64 bytes = ::stat(nativeName(sourcePath).constData(), &st) == 0 ? qint64(st.st_size) : 0;
    return {QUrl::fromLocalFile(sourcePath), bytes, MeetingUpload::Format::wav, source.frameCount};
}

// Decides between three results: the WAV itself, an existing FLAC copy that still matches the
// record, or a plan for a new encoding. Leftover copies are deleted before such a plan is
// returned.
MeetingArchive::UploadPlan MeetingArchive::planUpload(AudioChannel channel)
{
    requireOpen();
    const MeetingRecordingSource *source = m_recording.source(channel);
    if (writing() || !source)
        fail(u"Stop recording before opening its source audio.");
    const QString sourcePath = m_directory->validatedURL(source->fileName);
    // A job without a recorded copy size is served with the WAV, so a resumed upload does not
    // change to FLAC under the same job.
    if (source->providerJobID && !source->uploadBytes)
        return {wavUpload(sourcePath, *source), {}, {}, 0, {}};
    if (source->uploadBytes && source->uploadSHA256) {
        try {
            const QString copy = m_directory->validatedURL(copyName(channel));
            struct stat st{};
            // Size, digest and sample count must all agree. The size comes first because it is
            // cheap and spares hashing a file that cannot match. A missing copy makes validatedURL
            // throw, which counts as no match.
            if (::stat(nativeName(copy).constData(), &st) == 0 && qint64(st.st_size) == *source->uploadBytes
                && MeetingUploadEncoder::sha256(copy) == *source->uploadSHA256
                && MeetingUploadEncoder::totalSamples(copy) == source->frameCount)
                return {MeetingUpload{QUrl::fromLocalFile(copy), *source->uploadBytes, MeetingUpload::Format::flac, source->frameCount}, {}, {}, 0, {}};
        } catch (...) {
        }
        ::unlinkat(m_directory->descriptor, nativeName(copyName(channel)).constData(), 0);
    }
    ::unlinkat(m_directory->descriptor, nativeName(partialCopyName(channel)).constData(), 0);
    UploadPlan plan{std::nullopt, sourcePath, m_directory->url + u'/' + partialCopyName(channel), source->frameCount, {}};
    // A copy that is gone is never described: it is made again, and a job reserved for it keeps
    // it only when the same bytes come out.
    if (source->providerJobID && source->uploadBytes && source->uploadSHA256)
        plan.reserved = std::pair{*source->uploadBytes, *source->uploadSHA256};
    return plan;
}

// Works in three steps: plan on the actor, encode outside it, then store the result on the actor.
// The archive can be used or released while the encoder runs, so the last step checks its state
// again.
QCoro::Task<MeetingUpload> MeetingArchive::uploadCopy(AudioChannel channel, std::function<void(int)> progress, std::stop_token stop)
{
    auto self = shared_from_this();
    UploadPlan plan = co_await m_actor.run([&] { return planUpload(channel); });
    if (plan.ready)
        co_return *plan.ready;

    // Kept instead of thrown, so that the deletion of partial files and the fallback to WAV run on
    // the actor.
    std::exception_ptr encodeFailure;
    try {
        auto encoding = MeetingUploadEncoder::encodeFLAC(plan.sourcePath, plan.partialPath, plan.frames, progress, stop);
        co_await encoding;
    } catch (...) {
        encodeFailure = std::current_exception();
    }

    co_return co_await m_actor.run([&]() -> MeetingUpload {
        const int dir = m_directory->descriptor;
        const QByteArray partial = nativeName(partialCopyName(channel));
        const QByteArray finished = nativeName(copyName(channel));
        auto removeBoth = [&] {
            ::unlinkat(dir, partial.constData(), 0);
            ::unlinkat(dir, finished.constData(), 0);
        };
        if (m_closed) {
            // Released while encoding: the descriptor is gone, so the copy is left for the next
            // upload to replace.
            fail(closedSentence);
        }
        QString path;
        qint64 bytes = 0;
        QString digest;
        try {
            // Thrown again inside the try, so failures of the encoder and of the steps below share
            // the same handlers.
            if (encodeFailure)
                std::rethrow_exception(encodeFailure);
            // The mode is set before the rename because validatedURL refuses a file that others
            // may read.
            if (::fchmodat(dir, partial.constData(), 0600, 0) != 0 || ::renameat(dir, partial.constData(), dir, finished.constData()) != 0)
                fail(u"The upload copy could not be saved.");
            path = m_directory->validatedURL(copyName(channel));
            struct stat st{};
            if (::stat(nativeName(path).constData(), &st) != 0)
                fail(u"The upload copy could not be saved.");
            bytes = st.st_size;
            digest = MeetingUploadEncoder::sha256(path);
        } catch (const CancellationError &) {
            // A cancelled upload is not an encoder failure: the files go, nothing is reported and
            // no WAV is offered instead.
            removeBoth();
            throw;
        } catch (...) {
            removeBoth();
            m_io.report(u"meeting.upload.flac-encode-failed"_s);
            if (plan.reserved)
                fail(missingCopySentence); // the job's copy was FLAC: its WAV is another upload
            const MeetingRecordingSource *source = m_recording.source(channel);
            if (!source || writing())
                fail(u"Stop recording before opening its source audio.");
            // Without a reserved job the WAV can go up in place of the copy, and the record stays
            // unchanged.
            return wavUpload(m_directory->validatedURL(source->fileName), *source);
        }
        // The reserved job was made for one size and digest, so a new encoding with other bytes
        // cannot be used for it and is removed.
        if (plan.reserved && *plan.reserved != std::pair{bytes, digest}) {
            removeBoth();
            fail(missingCopySentence);
        }
        MeetingRecording copy = m_recording;
        MeetingRecordingSource *source = copy.source(channel);
        source->uploadBytes = bytes;
        source->uploadSHA256 = digest;
        // Saved once the copy has its final name. If the process stops in between, the record
        // knows nothing of the copy, and the next call encodes it again and replaces it.
        persist(copy);
        return {QUrl::fromLocalFile(path), bytes, MeetingUpload::Format::flac, source->frameCount};
    });
}

} // namespace quenmar
