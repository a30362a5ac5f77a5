/*
 * Converts the store's document to and from JSON, and moves its bytes to and from disk. Decoding
 * fills the document field by field; encoding gives either one byte array or a list of pieces in
 * which each record's bytes come from a cache keyed by record id. writeAtomically puts such pieces
 * into a temporary file, flushes it, renames it over the store file and flushes the folder, in
 * that order. Limits, ids and folder permissions are checked by separate functions, and
 * upgradeHistory has to run on an older history before it is encoded again, because encoding
 * stamps the current version.
 */
#include "QuenmarCore/Store/StoreDocument.h"

#include "QuenmarCore/Store/StoreDisk.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/TextRules/EchoTextMatch.h"

#include <QSet>
#include <QUuid>

#include <algorithm>
#include <array>
#include <exception>
#include <thread>
#include <vector>
#include <cerrno>
#include <climits>
#include <sys/uio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

const QString editorDraftsSentence = u"Saved editor drafts exceed their local storage limits."_s;

bool isLowerHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
}

[[noreturn]] void throwSystem(const QString &sentence, int code)
{
    throw SystemError(sentence, code == 0 ? EIO : code);
}

// Every byte of every piece, as few calls as the system allows.
void writePieces(int fd, const QList<QByteArray> &pieces, const QString &sentence)
{
    qsizetype piece = 0;
    qsizetype offset = 0; // within `piece`
    // writev refuses more than IOV_MAX vectors, so longer lists take several rounds.
    std::array<iovec, IOV_MAX> vectors {};
    while (piece < pieces.size()) {
        size_t count = 0;
        for (qsizetype i = piece; i < pieces.size() && count < vectors.size(); ++i) {
            // Only the first unfinished piece can be partly written. Empty pieces are left out,
            // and a round that finds nothing else ends the work.
            const qsizetype skip = i == piece ? offset : 0;
            if (pieces.at(i).size() == skip)
                continue;
            vectors[count++] = {const_cast<char *>(pieces.at(i).constData()) + skip, size_t(pieces.at(i).size() - skip)};
        }
        if (count == 0)
            return;
        const ssize_t n = ::writev(fd, vectors.data(), int(count));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as an I/O error, since trying again might never make progress.
        if (n <= 0)
            throwSystem(sentence, n < 0 ? errno : EIO);
        // Steps over what a short write took. With pieces of 5 and 7 bytes and n = 8, the first is
        // used up, 3 bytes remain, and the next round starts at byte 3 of the second.
        qsizetype left = n;
        while (piece < pieces.size() && left >= pieces.at(piece).size() - offset) {
            left -= pieces.at(piece).size() - offset;
            offset = 0;
            ++piece;
        }
        offset += left;
    }
}

} // namespace

StoreDocument StoreDocument::makeDefault(Date now)
{
    StoreDocument document;
    document.scratchpad = ScratchpadDraft::empty(now);
    return document;
}

StoreDocument StoreDocument::decode(const Json::Value &root, Date now)
{
    return decode(root, now, {});
}

StoreDocument StoreDocument::decode(const Json::Value &root, Date now, const std::function<void(SavedTranscript &&)> &visit)
{
    const Json::ObjectReader reader(root);
    StoreDocument document;
    document.version = reader.required<qint64>("version"_L1);
    document.settings = reader.required<NativeSettings>("settings"_L1);
    // With a visitor, document.history stays empty and the records go to the visitor instead. The
    // fields below are read afterwards, so a document can still be refused after its records were
    // handed over.
    if (visit)
        reader.requiredEach<SavedTranscript>("history"_L1, visit);
    else
        document.history = reader.required<QList<SavedTranscript>>("history"_L1);
    document.learning = reader.defaulted<VocabularyLearning>("learning"_L1, {});
    document.backup = reader.defaulted<AccountBackupState>("backup"_L1, {});
    document.accountAlerts = reader.defaulted<AccountAlertState>("accountAlerts"_L1, {});
    document.accountAlerts.validate();
    document.assistantAccess = reader.defaulted<bool>("assistantAccess"_L1, false);
    document.editorDrafts = reader.defaulted<QMap<QString, QByteArray>>("editorDrafts"_L1, {});
    // One draft over the limits refuses the whole document.
    StoreFile::validateEditorDrafts(document.editorDrafts);
    document.scratchpad = root.member("scratchpad"_L1) ? reader.required<ScratchpadDraft>("scratchpad"_L1)
                                                      : ScratchpadDraft::empty(now);
    return document;
}

QByteArray StoreDocument::encode() const
{
    QByteArray out;
    Json::Writer w(out);
    // encodePieces writes the same keys in the same order, so a field added here has to be added
    // there too.
    w.beginObject();
    w.key("accountAlerts"_L1);
    JsonCodec<AccountAlertState>::write(w, accountAlerts);
    w.key("assistantAccess"_L1);
    w.boolean(assistantAccess);
    w.key("backup"_L1);
    JsonCodec<AccountBackupState>::write(w, backup);
    w.key("editorDrafts"_L1);
    JsonCodec<QMap<QString, QByteArray>>::write(w, editorDrafts);
    w.key("history"_L1);
    JsonCodec<QList<SavedTranscript>>::write(w, history);
    w.key("learning"_L1);
    JsonCodec<VocabularyLearning>::write(w, learning);
    w.key("scratchpad"_L1);
    JsonCodec<ScratchpadDraft>::write(w, scratchpad);
    w.key("settings"_L1);
    JsonCodec<NativeSettings>::write(w, settings);
    w.key("version"_L1);
    // Writes the current version, not the one that was read. A history saved without its upgrade
    // would carry the new number, and the steps in upgradeHistory would no longer recognise it as
    // old.
    w.integer(currentVersion);
    w.endObject();
    if (out.size() > maximumBytes)
        throw NativeIssue(u"Local history reached its storage limit. Copy or export this transcript before continuing."_s);
    return out;
}

namespace {

// Equal records (texts by canonical equivalence) whose user-visible texts are also the same code
// units: anything else is encoded again.
bool sameRecord(const SavedTranscript &a, const SavedTranscript &b)
{
    // Equality alone would take a precomposed é and an e with a combining accent for the same
    // title, and the old bytes would be saved for the new text.
    return a.text == b.text && a.rawText == b.rawText && a.title == b.title && a.notes == b.notes && a == b;
}

// An object's members without its braces, as the writer lays them out.
QByteArray members(const std::function<void(Json::Writer &)> &write)
{
    QByteArray out;
    Json::Writer w(out);
    w.beginObject();
    write(w);
    w.endObject();
    // Drops the first and last byte: {"a":1} becomes "a":1. An object without members gives an
    // empty array.
    return out.mid(1, out.size() - 2);
}

} // namespace

QList<QByteArray> RecordEncodingCache::encoded(const QList<SavedTranscript> &records)
{
    // One slot per record, in list order. Each worker writes only the slots of its own misses, so
    // the threads need no lock and the order survives.
    std::vector<QByteArray> bytes(size_t(records.size()));
    std::vector<qsizetype> misses;
    for (qsizetype i = 0; i < records.size(); ++i) {
        const auto found = m_entries.constFind(records.at(i).id);
        // The id only finds the entry; the content is compared too, because a record can change
        // and keep its id.
        if (found != m_entries.cend() && sameRecord(found->record, records.at(i)))
            bytes[size_t(i)] = found->bytes;
        else
            misses.push_back(i);
    }

    // Records encode independently: a whole history (the first write after an open) is shared
    // out over a few threads. Each keeps one scratch buffer, so its pages are touched once, and
    // gives every record an exact copy.
    const size_t workers = misses.size() < 32 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    // An exception leaving a thread's function would end the process, so each worker parks its own
    // here until the threads are joined.
    std::vector<std::exception_ptr> failures(workers);
    const auto encodeShare = [&](size_t worker) {
        try {
            QByteArray scratch;
            // Misses are dealt out in turn: with 3 workers, worker 1 takes misses 1, 4, 7 and so
            // on.
            for (size_t k = worker; k < misses.size(); k += workers) {
                // Unlike clear(), resize(0) keeps the allocation for the next record.
                scratch.resize(0);
                Json::Writer w(scratch);
                JsonCodec<SavedTranscript>::write(w, records.at(misses[k]));
                bytes[size_t(misses[k])] = QByteArray(scratch.constData(), scratch.size());
            }
        } catch (...) {
            failures[worker] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (size_t worker = 1; worker < workers; ++worker)
        threads.emplace_back(encodeShare, worker);
    // The calling thread does the first share itself, so a single worker starts no thread at all.
    encodeShare(0);
    for (std::thread &thread : threads)
        thread.join();
    // Comes before the cache is touched: after a failure the entries are as they were.
    for (const std::exception_ptr &failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }

    // Has to come before the return, which moves the arrays out of bytes.
    for (const qsizetype i : misses)
        m_entries.insert(records.at(i).id, {records.at(i), bytes[size_t(i)]});
    return QList<QByteArray>(std::make_move_iterator(bytes.begin()), std::make_move_iterator(bytes.end()));
}

void RecordEncodingCache::retain(const QList<SavedTranscript> &records)
{
    // Drops the entries of records no longer in the list, which would otherwise keep their text
    // and bytes in memory.
    QSet<QUuid> kept;
    kept.reserve(records.size());
    for (const SavedTranscript &record : records)
        kept.insert(record.id);
    m_entries.removeIf([&](const auto &entry) { return !kept.contains(entry.key()); });
}

QList<QByteArray> StoreDocument::encodePieces(RecordEncodingCache &cache) const
{
    // Keys in code-point order, as encode() writes them, with "history" spliced in between.
    const QByteArray head = members([&](Json::Writer &w) {
        w.key("accountAlerts"_L1);
        JsonCodec<AccountAlertState>::write(w, accountAlerts);
        w.key("assistantAccess"_L1);
        w.boolean(assistantAccess);
        w.key("backup"_L1);
        JsonCodec<AccountBackupState>::write(w, backup);
        w.key("editorDrafts"_L1);
        JsonCodec<QMap<QString, QByteArray>>::write(w, editorDrafts);
    });
    const QByteArray tail = members([&](Json::Writer &w) {
        w.key("learning"_L1);
        JsonCodec<VocabularyLearning>::write(w, learning);
        w.key("scratchpad"_L1);
        JsonCodec<ScratchpadDraft>::write(w, scratchpad);
        w.key("settings"_L1);
        JsonCodec<NativeSettings>::write(w, settings);
        w.key("version"_L1);
        w.integer(currentVersion);
    });
    QList<QByteArray> pieces;
    // An upper bound: head, tail, n records and n - 1 commas. Three records make 7 pieces, with
    // room for 9.
    pieces.reserve(2 * history.size() + 3);
    // The comma before "history" relies on head having at least one member, and the one after the
    // array relies on the same of tail.
    pieces.append(QByteArray('{' + head + ",\"history\":["));
    // Added up along the way, so the limit is checked without joining the pieces.
    qsizetype size = pieces.first().size();
    const QByteArray comma(",");
    const QList<QByteArray> records = cache.encoded(history);
    for (qsizetype i = 0; i < records.size(); ++i) {
        if (i > 0)
            pieces.append(comma);
        pieces.append(records.at(i));
        size += records.at(i).size() + (i > 0 ? 1 : 0);
    }
    cache.retain(history);
    pieces.append(QByteArray("]," + tail + '}'));
    size += pieces.last().size();
    if (size > maximumBytes)
        throw NativeIssue(u"Local history reached its storage limit. Copy or export this transcript before continuing."_s);
    return pieces;
}

namespace StoreFile {

void validateEditorDrafts(const QMap<QString, QByteArray> &drafts)
{
    if (drafts.size() > StoreDocument::maximumEditorDrafts)
        throw NativeIssue(editorDraftsSentence);
    for (auto it = drafts.cbegin(); it != drafts.cend(); ++it) {
        // A key is exactly 64 lower-case hex digits. An empty draft is accepted; one over the byte
        // limit is not.
        if (it.key().size() != 64 || !std::all_of(it.key().cbegin(), it.key().cend(), isLowerHex)
            || it.value().size() > StoreDocument::maximumEditorDraftBytes)
            throw NativeIssue(editorDraftsSentence);
    }
}

void checkSupported(qint64 version, const QList<SavedTranscript> &history, const QString &sentence)
{
    QList<QUuid> ids;
    ids.reserve(history.size());
    for (const SavedTranscript &record : history)
        ids.append(record.id);
    checkSupported(version, ids, sentence);
}

void checkSupported(qint64 version, const QList<QUuid> &ids, const QString &sentence)
{
    // A version above the current one is refused rather than read in part.
    if (version < 1 || version > StoreDocument::currentVersion || ids.size() > StoreDocument::maximumRecords)
        throw NativeIssue(sentence);
    // A repeated id makes the set smaller than the list: three ids with one repeat leave two.
    const QSet<QUuid> distinct(ids.cbegin(), ids.cend());
    if (distinct.size() != ids.size())
        throw NativeIssue(sentence);
}

void upgradeHistory(QList<SavedTranscript> &history, qint64 version, const AccountBackupState &backup)
{
    // Steps run from the oldest up, each on what the one before left: version 15 gets both, 16
    // only the second, 17 neither.
    if (version <= 15) {
        for (SavedTranscript &record : history) {
            if (!record.imported)
                continue;
            const auto checkpoint = backup.checkpoints.constFind(Json::uuidText(record.id));
            // Only imported records whose checkpoint has a remote base lose their segments'
            // channels; the others keep them.
            if (checkpoint == backup.checkpoints.cend() || !checkpoint->remoteBase)
                continue;
            for (TranscriptSegment &segment : record.segments)
                segment.channel.reset();
        }
    }
    if (version <= 16) {
        for (SavedTranscript &record : history) {
            if (record.mode != CaptureMode::meeting)
                continue;
            QList<TranscriptSegment> flagged = EchoTextMatch::flag(record.segments);
            if (!(flagged == record.segments))
                record.segments = std::move(flagged);
        }
    }
}

void ensurePrivateDirectory(const QString &directory)
{
    const QByteArray path = directory.toLocal8Bit();
    struct stat status {};
    // lstat does not follow a link in the last place, so a link to a folder is refused as not
    // being a folder.
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        throw NativeIssue(u"The Quenmar data folder must be a folder owned by your account."_s);
    if ((status.st_mode & 0777) == 0700)
        return;
    // The mode is read back after chmod, since a file system may accept the call without keeping
    // the mode.
    if (::chmod(path.constData(), 0700) != 0 || ::lstat(path.constData(), &status) != 0 || (status.st_mode & 0777) != 0700)
        throw NativeIssue(u"The Quenmar data folder must be private to your account. Fix its permissions and try again."_s);
}

void writeAtomically(const QString &directory, const QByteArray &bytes, const std::function<void(WriteStep)> &observer)
{
    writeAtomically(directory, QList<QByteArray>{bytes}, observer);
}

void writeAtomically(const QString &directory, const QList<QByteArray> &pieces, const std::function<void(WriteStep)> &observer)
{
    const QByteArray folder = directory.toLocal8Bit();
    const QByteArray target = (directory + u'/' + fileName).toLocal8Bit();
    // In the same folder as the target, because rename replaces a file in one step only within one
    // file system.
    const QByteArray temporary = (directory + u'/' + StoreDisk::temporaryName(QUuid::createUuid())).toLocal8Bit();
    const QString sentence = u"Quenmar could not save its history file."_s;

    // O_EXCL turns a name already in use into an error instead of writing into that file.
    int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throwSystem(sentence, errno);
    bool renamed = false;
    try {
        if (observer)
            observer(WriteStep::created);
        // The umask may have taken bits away from the mode given to open; this sets it exactly.
        if (::fchmod(fd, 0600) != 0)
            throwSystem(sentence, errno);
        writePieces(fd, pieces, sentence);
        if (observer)
            observer(WriteStep::written);
        // Must precede the rename: otherwise a power cut could leave the store's name on a file
        // whose content never reached the disk.
        if (StoreDisk::sync(fd, temporary) != 0)
            throwSystem(sentence, errno);
        const int closing = fd;
        // Cleared before the close, so that a failing close does not lead the handler below to
        // close the same number again, which might by then belong to another file.
        fd = -1;
        if (::close(closing) != 0)
            throwSystem(sentence, errno);
        if (observer)
            observer(WriteStep::synced);
        if (::rename(temporary.constData(), target.constData()) != 0)
            throwSystem(sentence, errno);
        // From here the temporary name is gone. If the observer throws next, the new file stays in
        // place and the folder flush is skipped.
        renamed = true;
        if (observer)
            observer(WriteStep::renamed);
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        if (!renamed)
            ::unlink(temporary.constData());
        throw;
    }
    // The rename is only durable once the folder is: until then the change is not saved, although
    // the file already holds it whole.
    StoreDisk::syncFolder(folder, sentence);
}

bool readAtMost(int fd, qint64 limit, QByteArray &out)
{
    out.clear();
    struct stat status {};
    // One byte past the reported size, so that the read which finds the end needs no larger buffer:
    // growing copies the whole file.
    qint64 expected = (::fstat(fd, &status) == 0 && status.st_size > 0) ? qint64(status.st_size) + 1 : 65536;
    // One byte beyond the limit is enough to tell that a file is too long. With a limit of 10, a
    // 15-byte file is read up to 11 bytes and the result is false.
    expected = std::min(expected, limit + 1);
    out.resize(qsizetype(expected) + Json::readPadding);
    qint64 length = 0;
    while (true) {
        if (length + Json::readPadding >= out.size()) {
            // Reached when the file is longer than its reported size or had none: the buffer at
            // least doubles, but not past the limit, the extra byte and the padding.
            const qint64 grown = std::min<qint64>(std::max<qint64>(out.size() * 2, 65536), limit + 1 + Json::readPadding);
            out.resize(qsizetype(grown));
        }
        // Keeps the padding at the end of the buffer free of file data. No room left means limit +
        // 1 bytes were read.
        const qint64 room = std::min<qint64>(out.size() - Json::readPadding - length, limit + 1 - length);
        if (room <= 0)
            break;
        const ssize_t n = ::read(fd, out.data() + length, size_t(room));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throwSystem(u"Quenmar could not read its history file."_s, errno);
        if (n == 0)
            break;
        length += n;
    }
    out.resize(qsizetype(length));
    // Shrinking leaves only the text; the reserve makes sure the padding still fits behind it in
    // the same allocation.
    out.reserve(qsizetype(length) + Json::readPadding);
    return length <= limit;
}

} // namespace StoreFile

} // namespace quenmar
