/*
 * Keeps one profile's settings, history, learning and smaller states in memory and saves them
 * together as a single document. Two lists carry the records: m_history is what the user sees,
 * m_persisted the part of it that is in the file. Public operations run their work on m_actor. A
 * change is built on copies, written if the file is affected, and only then moved into the
 * members, so a write that throws leaves memory as it was. The assistant's reader is separate: it
 * opens the file itself, without a store object.
 */
#include "QuenmarCore/Store/NativeStore.h"

#include "QuenmarCore/Store/StoreDisk.h"
#include "QuenmarCore/Store/StoreValidation.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"

#include <QSet>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

const QString unreadablePrefix = u"Native history could not be read. Your original store.json is preserved: "_s;
const QString tooLargeSentence = u"History is too large to open safely. Your file has been preserved."_s;

// Owner of a read-only descriptor for one scope; it can be neither copied nor moved.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd); // read-only: nothing a failed close could lose
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The sessions whose records are marked as a baseline for learning; load keeps learning from these
// only.
QSet<QUuid> baselineSessions(const QList<SavedTranscript> &history)
{
    QSet<QUuid> sessions;
    for (const SavedTranscript &record : history) {
        if (record.learningBaseline)
            sessions.insert(record.id);
    }
    return sessions;
}

QSet<QUuid> ids(const QList<SavedTranscript> &history)
{
    QSet<QUuid> result;
    result.reserve(history.size());
    for (const SavedTranscript &record : history)
        result.insert(record.id);
    return result;
}

bool contains(const QList<SavedTranscript> &history, const QUuid &id)
{
    return std::any_of(history.cbegin(), history.cend(), [&](const SavedTranscript &record) { return record.id == id; });
}

// No permission bit may be set for group or others: mode 0700 passes, while 0750 leaves 0050 under
// the mask and fails.
bool privateToUser(const struct stat &status)
{
    return status.st_uid == ::geteuid() && (status.st_mode & 0077) == 0;
}

} // namespace

NativeStore::NativeStore(QString directory)
    : m_directory(std::move(directory))
    , m_actor(u"NativeStore"_s)
{}

// Hands out a store only after it has loaded; if loading throws, the caller gets the exception and
// no store. The coroutine's own shared pointer keeps the object alive while the lambda uses the
// raw one.
QCoro::Task<std::shared_ptr<NativeStore>> NativeStore::open(QString directory)
{
    std::shared_ptr<NativeStore> store(new NativeStore(std::move(directory)));
    NativeStore *opening = store.get();
    auto loading = opening->m_actor.run([opening] { opening->load(); });
    co_await loading;
    co_return store;
}

// Reads, upgrades and validates into a local document and fills the members at the very end.
// Nothing here writes store.json, so a file that cannot be read stays as it was found.
void NativeStore::load()
{
    StoreDisk::makeFolders(m_directory);
    StoreFile::ensurePrivateDirectory(m_directory);
    // Only a folder no other store holds is cleared: another store's write may be under way.
    m_folderLock = StoreDisk::FolderLock(m_directory, [this] { StoreDisk::removeLeftovers(m_directory); });
    const Date now = Date::now();
    // Used as it is when there is no file yet; the file first appears with the first write.
    StoreDocument document = StoreDocument::makeDefault(now);

    const QByteArray path = (m_directory + u'/' + StoreFile::fileName).toLocal8Bit();
    struct stat status {};
    // Only ENOENT means a new profile. Treating another failure as an empty history would let the
    // next write replace records that merely could not be reached.
    if (::lstat(path.constData(), &status) != 0) {
        if (errno != ENOENT)
            throw SystemError(u"Quenmar could not inspect its history file."_s, errno);
    } else {
        // A link or a special file in place of the store is never followed or read.
        if (!S_ISREG(status.st_mode))
            throw NativeIssue(unreadablePrefix + u"store.json is not a regular file."_s);
        // The path may have changed since lstat, so the type and size are checked again on the
        // open descriptor. O_NONBLOCK keeps the open from hanging on a pipe.
        const Descriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (file.get() < 0)
            throw SystemError(u"Quenmar could not open its history file."_s, errno);
        if (::fstat(file.get(), &status) != 0)
            throw SystemError(u"Quenmar could not inspect its history file."_s, errno);
        if (!S_ISREG(status.st_mode))
            throw NativeIssue(unreadablePrefix + u"store.json is not a regular file."_s);
        // A file of exactly maximumBytes is still accepted.
        if (status.st_size > StoreDocument::maximumBytes)
            throw NativeIssue(tooLargeSentence);
        QByteArray bytes;
        // The size reported above is not trusted: the read itself stops past the limit.
        if (!StoreFile::readAtMost(file.get(), StoreDocument::maximumBytes, bytes))
            throw NativeIssue(tooLargeSentence);
        try {
            const Json::Document parsed = Json::parse(bytes);
            document = StoreDocument::decode(parsed.root(), now);
            // The version is checked before anything depends on it, because the steps below choose
            // their upgrades by it.
            StoreFile::checkSupported(document.version, document.history, u"Unsupported or duplicate history data."_s);
            // Files up to version 14 get noise suppression turned off whatever was decoded; from
            // version 15 on the decoded value stands.
            if (document.version <= 14)
                document.settings.suppressNoise = false;
            // Validation comes after the upgrade, so what is checked is the form the members will
            // hold.
            StoreFile::upgradeHistory(document.history, document.version, document.backup);
            StoreValidation::validate(document.settings);
            document.backup.validate();
            document.learning.validate();
            document.scratchpad.validate();
            for (const SavedTranscript &record : std::as_const(document.history))
                StoreValidation::validate(record);
        } catch (const Error &error) {
            throw NativeIssue(unreadablePrefix + error.localizedDescription());
        }
    }

    m_settings = std::move(document.settings);
    // Copied before the next line moves the same list away. Both lists start out equal; they part
    // when a record is appended without being saved.
    m_history = document.history;
    m_persisted = std::move(document.history);
    m_learning = std::move(document.learning);
    // Has to follow the assignment of m_persisted, whose baseline records decide which sessions
    // the learning may keep.
    m_learning.retainSessions(baselineSessions(m_persisted));
    m_backup = std::move(document.backup);
    m_accountAlerts = std::move(document.accountAlerts);
    m_assistantAccess = document.assistantAccess;
    m_editorDrafts = std::move(document.editorDrafts);
    m_scratchpad = std::move(document.scratchpad);
}

// Collects the visited records. If the read fails partway the list is discarded with the
// exception, so a caller sees the complete history or none.
QList<SavedTranscript> NativeStore::readAssistantHistory(const QString &directory)
{
    QList<SavedTranscript> history;
    readAssistantHistory(directory, [&](SavedTranscript &&record) { history.append(std::move(record)); });
    return history;
}

// Calls `visit` while the document is still being decoded. Records may therefore already have been
// delivered when a later record, the version or a duplicate makes the call throw; a visitor must
// not treat them as accepted until this returns. It creates and changes nothing on disk.
void NativeStore::readAssistantHistory(const QString &directory, const std::function<void(SavedTranscript &&)> &visit)
{
    const QByteArray folder = directory.toLocal8Bit();
    struct stat status {};
    // A folder that is missing, is a link, belongs to another user or is open to group or others
    // gives the same answer, so the message does not tell which.
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || !privateToUser(status))
        throw NativeIssue(u"Open Quenmar and enable saved-history access in Integrations."_s);
    const QByteArray path = (directory + u'/' + StoreFile::fileName).toLocal8Bit();
    const Descriptor file(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0)
        throw NativeIssue(u"Saved history is unavailable. Open Quenmar and check Integrations."_s);
    // All checks use the open descriptor, so they concern the very file that is read next.
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || !privateToUser(status)
        || status.st_size > StoreDocument::maximumBytes)
        throw NativeIssue(u"Saved history is unavailable or exceeds the supported size."_s);
    QByteArray bytes;
    if (!StoreFile::readAtMost(file.get(), StoreDocument::maximumBytes, bytes))
        throw NativeIssue(u"Saved history exceeds the supported size."_s);
    const Json::Document parsed = Json::parse(bytes);
    // What each record's upgrade needs is read ahead; a failure there is left to the decoding below,
    // which reports it in its place.
    qint64 version = 0;
    AccountBackupState backup;
    bool access = false;
    try {
        const Json::ObjectReader reader(parsed.root());
        version = reader.required<qint64>("version"_L1);
        backup = reader.defaulted<AccountBackupState>("backup"_L1, {});
        access = reader.defaulted<bool>("assistantAccess"_L1, false);
    } catch (const DecodingError &) {
    }
    // The failures keep the whole read's order: any decoding failure, then the switch, then the
    // version, count and identifiers, then the first invalid record.
    QList<QUuid> ids;
    // Holds the first validation failure until the checks that take precedence over it have run.
    std::exception_ptr invalid;
    const StoreDocument document = StoreDocument::decode(parsed.root(), Date::now(), [&](SavedTranscript &&record) {
        // Collected before the early return so that the count and duplicate checks below cover the
        // whole file, including records after an invalid one.
        ids.append(record.id);
        if (!access || invalid)
            return;
        try {
            StoreValidation::validate(record);
        } catch (const Error &) {
            invalid = std::current_exception();
            return;
        }
        // The upgrade works on lists, so each record is wrapped in a list of one.
        QList<SavedTranscript> one{std::move(record)};
        StoreFile::upgradeHistory(one, version, backup);
        visit(std::move(one.first()));
    });
    // With the switch off, `access` was false as well, so no record has been visited by the time
    // this throws.
    if (!document.assistantAccess)
        throw NativeIssue(u"Assistant access is off. Enable saved-history access in Quenmar → Integrations."_s);
    StoreFile::checkSupported(document.version, ids, u"Saved history is unsupported."_s);
    if (invalid)
        std::rethrow_exception(invalid);
}

// Includes records that were never saved. m_revision rises whenever the settings, history or
// learning carried here are replaced; drafts, scratchpad, alerts, assistant access and a backup
// commit by itself are not part of the snapshot and leave it alone. To be called on m_actor.
StoreSnapshot NativeStore::currentSnapshot() const
{
    return {m_id, m_revision, m_settings, m_history, m_learning};
}

// Writes the whole document each time. A state in `overrides` replaces the member for this write
// only; an absent one means the member's current value. No store state is adopted here: the caller
// assigns what it wrote once this has returned.
void NativeStore::write(const NativeSettings &settings, const QList<SavedTranscript> &persisted,
                        const VocabularyLearning &learning, const StoreWriteOverrides &overrides) const
{
    StoreDocument document;
    document.settings = settings;
    document.history = persisted;
    document.learning = learning;
    document.backup = overrides.backup.value_or(m_backup);
    document.accountAlerts = overrides.accountAlerts.value_or(m_accountAlerts);
    document.assistantAccess = overrides.assistantAccess.value_or(m_assistantAccess);
    document.scratchpad = overrides.scratchpad.value_or(m_scratchpad);
    document.editorDrafts = overrides.editorDrafts.value_or(m_editorDrafts);
    // Checked here for every write. The other parts are not, so a caller validates what it changes
    // before coming here.
    document.backup.validate();
    StoreFile::writeAtomically(m_directory, document.encodePieces(m_encodings));
}

QCoro::Task<StoreSnapshot> NativeStore::snapshot()
{
    return m_actor.run([this] { return currentSnapshot(); });
}

// Looks at saved records only, so a meeting kept just in memory gives none, as does an identifier
// that belongs to a dictation.
QCoro::Task<std::optional<SavedTranscript>> NativeStore::persistedMeeting(QUuid id)
{
    return m_actor.run([this, id]() -> std::optional<SavedTranscript> {
        for (const SavedTranscript &record : std::as_const(m_persisted)) {
            if (record.id == id)
                return record.mode == CaptureMode::meeting ? std::optional(record) : std::nullopt;
        }
        return std::nullopt;
    });
}

// None means no draft under this key; a draft that was saved with no bytes comes back as an empty
// array.
QCoro::Task<std::optional<QByteArray>> NativeStore::editorDraft(QString key)
{
    return m_actor.run([this, key]() -> std::optional<QByteArray> {
        const auto found = m_editorDrafts.constFind(key);
        return found == m_editorDrafts.cend() ? std::nullopt : std::optional(*found);
    });
}

// No draft means removal of the key. The whole map is validated and not just the new entry, so a
// limit on all drafts together can be enforced.
QCoro::Task<void> NativeStore::saveEditorDraft(std::optional<QByteArray> draft, QString key)
{
    return m_actor.run([this, draft, key] {
        QMap<QString, QByteArray> drafts = m_editorDrafts;
        if (draft)
            drafts.insert(key, *draft);
        else
            drafts.remove(key);
        StoreFile::validateEditorDrafts(drafts);
        write(m_settings, m_persisted, m_learning, {.editorDrafts = drafts});
        m_editorDrafts = std::move(drafts);
    });
}

QCoro::Task<ScratchpadDraft> NativeStore::scratchpadDraft()
{
    return m_actor.run([this] { return m_scratchpad; });
}

// Saves only if the stored text and formatting are still those the caller started from. The time
// of the last save is not compared.
QCoro::Task<ScratchpadDraft> NativeStore::saveScratchpad(FormattedText document, FormattedText ifUnchanged)
{
    return m_actor.run([this, document, ifUnchanged] {
        // Absent formatting and formatting without runs are different documents here.
        if (m_scratchpad.text != ifUnchanged.text || m_scratchpad.formatting != ifUnchanged.formatting)
            throw NativeIssue(u"The saved scratchpad changed. Copy your draft before reopening it."_s);
        // Starts from the stored draft, so fields other than text, formatting and time are carried
        // over.
        ScratchpadDraft draft = m_scratchpad;
        draft.text = document.text;
        draft.formatting = document.formatting;
        draft.updatedAt = Date::now();
        draft.validate();
        write(m_settings, m_persisted, m_learning, {.scratchpad = draft});
        m_scratchpad = draft;
        return draft;
    });
}

// Owners are compared exactly, and the first match wins.
std::optional<AccountAlertProfile> NativeStore::alertProfile(const QString &owner) const
{
    for (const AccountAlertProfile &profile : m_accountAlerts.profiles) {
        if (profile.owner == owner)
            return profile;
    }
    return std::nullopt;
}

QCoro::Task<std::optional<AccountAlertProfile>> NativeStore::accountAlertProfile(QString owner)
{
    return m_actor.run([this, owner] { return alertProfile(owner); });
}

// `expected` is what the caller last saw, and none is a real expectation: it allows a first save
// and refuses one if a profile has appeared since. The saved profile replaces the owner's old one
// and moves to the end of the list.
QCoro::Task<void> NativeStore::saveAccountAlertProfile(AccountAlertProfile profile, std::optional<AccountAlertProfile> expected)
{
    return m_actor.run([this, profile, expected] {
        const std::optional<AccountAlertProfile> current = alertProfile(profile.owner);
        if (current.has_value() != expected.has_value() || (current && !(*current == *expected)))
            throw NativeIssue(u"Account alert preferences changed. Refresh before trying again."_s);
        AccountAlertState alerts = m_accountAlerts;
        alerts.profiles.removeIf([&](const AccountAlertProfile &p) { return p.owner == profile.owner; });
        alerts.profiles.append(profile);
        alerts.validate();
        write(m_settings, m_persisted, m_learning, {.accountAlerts = alerts});
        m_accountAlerts = std::move(alerts);
    });
}

QCoro::Task<bool> NativeStore::assistantAccessEnabled()
{
    return m_actor.run([this] { return m_assistantAccess; });
}

QCoro::Task<void> NativeStore::setAssistantAccess(bool enabled)
{
    return m_actor.run([this, enabled] {
        write(m_settings, m_persisted, m_learning, {.assistantAccess = enabled});
        m_assistantAccess = enabled;
    });
}

// Applies `change` to a copy of one meeting and adopts it only if the change, the validation and
// any write all succeed; a throw from `change` therefore cancels the edit. A meeting that is not
// saved is updated in memory without touching the file. To be called on m_actor.
SavedTranscript NativeStore::updateMeeting(const QUuid &transcriptID, const std::function<void(SavedTranscript &)> &change)
{
    const auto found = std::find_if(m_history.cbegin(), m_history.cend(), [&](const SavedTranscript &record) {
        return record.id == transcriptID && record.mode == CaptureMode::meeting;
    });
    if (found == m_history.cend())
        throw NativeIssue(u"This meeting is no longer available in history."_s);
    SavedTranscript updated = *found;
    change(updated);
    StoreValidation::validate(updated);

    QList<SavedTranscript> history = m_history;
    // The iterator belongs to m_history, so its distance from the start is used as the index into
    // the copy.
    history[found - m_history.cbegin()] = updated;
    QList<SavedTranscript> persisted = m_persisted;
    bool written = false;
    for (SavedTranscript &record : persisted) {
        if (record.id == transcriptID) {
            record = updated;
            written = true;
        }
    }
    if (written) {
        write(m_settings, persisted, m_learning);
        m_persisted = std::move(persisted);
    }
    m_history = std::move(history);
    ++m_revision;
    return updated;
}

// Clears the echo flag of one turn. If the meeting's text is just a presentation of its turns, the
// text is made anew so that it agrees with the changed flag.
QCoro::Task<SavedTranscript> NativeStore::markNotEcho(QUuid transcriptID, QUuid segmentID)
{
    return m_actor.run([this, transcriptID, segmentID] {
        return updateMeeting(transcriptID, [&](SavedTranscript &record) {
            const auto segment = std::find_if(record.segments.begin(), record.segments.end(),
                                              [&](const TranscriptSegment &s) { return s.id == segmentID; });
            if (segment == record.segments.end())
                throw NativeIssue(u"This turn is no longer in the meeting."_s);
            // Asked before the flag changes: the question is whether the old text matched the old
            // turns.
            const bool presentsSegments = TranscriptCleanup::presentsSegmentsOnly(record);
            segment->echo = false;
            if (presentsSegments) {
                // An empty result keeps the old text, but the readable source is dropped either
                // way because it belonged to the turns before the change.
                QString readable = MeetingNotesPolicy::readableText(record.segments, 500, true);
                if (!readable.isEmpty())
                    record.text = std::move(readable);
                record.readableSource.reset();
            }
        });
    });
}

// Common path of the three settings operations, run on m_actor. The learning is adjusted to the
// new dictionary and saved in the same write, so the file never holds one without the other.
void NativeStore::saveSettingsNow(const NativeSettings &settings)
{
    StoreValidation::validate(settings);
    VocabularyLearning learning = m_learning;
    learning.forgetLearned(settings.dictionary);
    write(settings, m_persisted, learning);
    m_settings = settings;
    m_learning = std::move(learning);
    m_revision += 2; // settings and learning are two replacements
}

// Refuses if the settings are no longer those the caller saw, where the overload without
// `ifUnchanged` replaces them outright.
QCoro::Task<void> NativeStore::saveSettings(NativeSettings settings, NativeSettings ifUnchanged)
{
    return m_actor.run([this, settings, ifUnchanged] {
        if (!(m_settings == ifUnchanged))
            throw NativeIssue(u"Local preferences changed during download. Review them and try again."_s);
        saveSettingsNow(settings);
    });
}

// Applies the difference between `replacing` and `edited` to the current settings, so an edit
// begun on older settings does not have to be refused. A merge that changes nothing skips the
// write and leaves the revision alone. The result is what now holds, which may differ from
// `edited`.
QCoro::Task<NativeSettings> NativeStore::applySettingsEdit(NativeSettings edited, NativeSettings replacing)
{
    return m_actor.run([this, edited, replacing] {
        const NativeSettings merged = m_settings.applyingChanges(replacing, edited);
        if (!(merged == m_settings))
            saveSettingsNow(merged);
        return m_settings;
    });
}

QCoro::Task<void> NativeStore::saveSettings(NativeSettings settings)
{
    return m_actor.run([this, settings] { saveSettingsNow(settings); });
}

// Puts a record at the front of history, and into the file if `persist` is set. Whatever the
// trimming drops from history leaves the file, the backup checkpoints and the learning in the same
// write.
QCoro::Task<QList<SavedTranscript>> NativeStore::append(SavedTranscript record, bool persist)
{
    return m_actor.run([this, record, persist] {
        SavedTranscript copy = record;
        // Echo flags are set on the copy before validation, so the record is checked in the form
        // in which it is kept.
        StoreValidation::flagEchoes(copy, true);
        StoreValidation::validate(copy);
        if (contains(m_history, copy.id))
            throw NativeIssue(u"This transcript is already in history."_s);
        QList<SavedTranscript> history = StoreValidation::trimDictationHistory(QList<SavedTranscript>{copy} + m_history);
        // The file holds exactly what history still shows: a record the trim dropped from history
        // leaves the file too, even when the new record itself is not written.
        const QSet<QUuid> shown = ids(history);
        QList<SavedTranscript> persisted = persist ? QList<SavedTranscript>{copy} + m_persisted : m_persisted;
        persisted.removeIf([&](const SavedTranscript &saved) { return !shown.contains(saved.id); });
        // Example: A, B and C are saved, D arrives with `persist` off and the trim drops C. The
        // saved list shrinks from three to two, so the file is written with A and B, and D stays
        // in memory only. Had nothing been dropped, no write would be needed.
        if (persist || persisted.size() != m_persisted.size()) {
            const QSet<QUuid> kept = ids(persisted);
            AccountBackupState backup = m_backup;
            bool dropped = false;
            for (const SavedTranscript &old : std::as_const(m_persisted)) {
                if (kept.contains(old.id))
                    continue;
                dropped = true;
                const QString key = Json::uuidText(old.id);
                const auto checkpoint = backup.checkpoints.constFind(key);
                // A confirmed or pending checkpoint means the account may hold this record. Its
                // identifier goes into excludedDownloads, because the checkpoint that shows this
                // is removed just below.
                if (checkpoint != backup.checkpoints.cend() && (checkpoint->confirmed || checkpoint->pending)) {
                    if (!backup.excludedDownloads)
                        backup.excludedDownloads.emplace();
                    backup.excludedDownloads->insert(old.id);
                }
                // Comes after the checkpoint has been read, since removal invalidates the
                // iterator.
                backup.checkpoints.remove(key);
            }
            VocabularyLearning learning = m_learning;
            learning.retainSessions(kept);
            // Without a dropped record the override stays empty and the write takes m_backup as it
            // is.
            write(m_settings, persisted, learning, {.backup = dropped ? std::optional(backup) : std::nullopt});
            m_persisted = std::move(persisted);
            if (dropped)
                m_backup = std::move(backup);
            m_learning = std::move(learning);
            ++m_revision;
        }
        m_history = std::move(history);
        // Counts the history replacement by itself: an append that wrote the file raises the
        // revision by two, one held in memory by one.
        ++m_revision;
        return m_history;
    });
}

// Removes a record from history and, if it was saved, from the file together with its checkpoint
// and learning. A record that was never saved goes without a write.
QCoro::Task<StoreSnapshot> NativeStore::removeTranscript(QUuid id)
{
    return m_actor.run([this, id] {
        if (!contains(m_history, id))
            throw NativeIssue(u"This record is no longer in history."_s);
        QList<SavedTranscript> history = m_history;
        history.removeIf([&](const SavedTranscript &record) { return record.id == id; });
        if (contains(m_persisted, id)) {
            QList<SavedTranscript> persisted = m_persisted;
            persisted.removeIf([&](const SavedTranscript &record) { return record.id == id; });
            AccountBackupState backup = m_backup;
            const QString key = Json::uuidText(id);
            const auto checkpoint = backup.checkpoints.constFind(key);
            // Any one sign of a copy in the account is enough here: confirmed, pending or a known
            // remote revision. A checkpoint with none of them is simply removed.
            if (checkpoint != backup.checkpoints.cend()
                && (checkpoint->confirmed || checkpoint->pending || checkpoint->remoteRevision)) {
                if (!backup.excludedDownloads)
                    backup.excludedDownloads.emplace();
                backup.excludedDownloads->insert(id);
            }
            backup.checkpoints.remove(key);
            VocabularyLearning learning = m_learning;
            learning.retainSessions(ids(persisted));
            // Records, backup state and learning go out in one write, so the file cannot show the
            // record gone while its exclusion is still missing.
            write(m_settings, persisted, learning, {.backup = backup});
            m_persisted = std::move(persisted);
            m_backup = std::move(backup);
            m_learning = std::move(learning);
            ++m_revision;
        }
        m_history = std::move(history);
        ++m_revision;
        return currentSnapshot();
    });
}

} // namespace quenmar

namespace quenmar {

// The pointer refers into m_history and is good only until that list is changed; null means no
// such record.
const SavedTranscript *NativeStore::findInHistory(const QUuid &transcriptID) const
{
    const auto found = std::find_if(m_history.cbegin(), m_history.cend(),
                                    [&](const SavedTranscript &record) { return record.id == transcriptID; });
    return found == m_history.cend() ? nullptr : &*found;
}

// Pins are bookkeeping on the record: its words, source revision and validation are not touched.
SavedTranscript NativeStore::setPinnedNow(const QUuid &transcriptID, bool pinned, bool pending)
{
    const SavedTranscript *current = findInHistory(transcriptID);
    if (!current)
        throw NativeIssue(u"This transcript is no longer available."_s);
    // A copy is taken because `current` points into the list that is modified further down.
    SavedTranscript updated = *current;
    updated.pinned = pinned;
    updated.pinPending = pending;
    QList<SavedTranscript> persisted = m_persisted;
    bool written = false;
    for (SavedTranscript &record : persisted) {
        if (record.id == transcriptID) {
            record = updated;
            written = true;
        }
    }
    // An unsaved record changes in memory only, and its pin is gone after a restart like the
    // record itself.
    if (written) {
        write(m_settings, persisted, m_learning);
        m_persisted = std::move(persisted);
    }
    for (SavedTranscript &record : m_history) {
        if (record.id == transcriptID)
            record = updated;
    }
    ++m_revision;
    return updated;
}

// Throws for an unknown record, whereas the two account operations below ignore it.
QCoro::Task<SavedTranscript> NativeStore::setPinned(QUuid transcriptID, bool pinned, bool pending)
{
    return m_actor.run([this, transcriptID, pinned, pending] { return setPinnedNow(transcriptID, pinned, pending); });
}

// Takes over the account's pin, but does nothing when the record is gone, has an unconfirmed local
// change or already has this value. That spares a write and a new revision.
QCoro::Task<void> NativeStore::applyAccountPin(QUuid transcriptID, bool pinned)
{
    return m_actor.run([this, transcriptID, pinned] {
        // A local change the account has not confirmed yet wins.
        const SavedTranscript *current = findInHistory(transcriptID);
        if (current && !current->pinPending && current->pinned != pinned)
            setPinnedNow(transcriptID, pinned, false);
    });
}

// Clears the pending mark only if the pin still has the confirmed value. If the user pins and then
// unpins before the answer to the pin arrives, the record says unpinned, the late confirmation for
// pinned is ignored and the newer change stays pending.
QCoro::Task<void> NativeStore::confirmPin(QUuid transcriptID, bool pinned)
{
    return m_actor.run([this, transcriptID, pinned] {
        const SavedTranscript *current = findInHistory(transcriptID);
        if (current && current->pinned == pinned && current->pinPending)
            setPinnedNow(transcriptID, pinned, false);
    });
}

// Draws on saved dictations marked as baseline and not imported; meetings and records held only in
// memory are left out.
QCoro::Task<QStringList> NativeStore::snippetSuggestionTexts()
{
    return m_actor.run([this] {
        QStringList texts;
        for (const SavedTranscript &record : std::as_const(m_persisted)) {
            if (record.mode == CaptureMode::dictation && !record.imported && record.learningBaseline)
                texts.append(record.text);
        }
        return texts;
    });
}

// Last step of both dismissals: write, then adopt, then raise the revision. It writes even if the
// dismissal changed nothing. To be called on m_actor.
VocabularyLearning NativeStore::adoptLearning(VocabularyLearning learning)
{
    write(m_settings, m_persisted, learning);
    m_learning = std::move(learning);
    ++m_revision;
    return m_learning;
}

QCoro::Task<VocabularyLearning> NativeStore::dismissSnippetSuggestion(QString key)
{
    return m_actor.run([this, key] {
        // A string never has more graphemes than UTF-16 units, so the count is needed only above
        // 4000 units. A key of 2500 emoji of two units each has size 5000 but passes with 2500
        // graphemes.
        if (key.isEmpty() || (key.size() > 4000 && Text::graphemeCount(key) > 4000))
            throw NativeIssue(u"This suggestion is no longer available."_s);
        VocabularyLearning learning = m_learning;
        learning.dismissSnippet(key);
        return adoptLearning(std::move(learning));
    });
}

QCoro::Task<VocabularyLearning> NativeStore::dismissVocabularyCandidate(QUuid id)
{
    return m_actor.run([this, id] {
        VocabularyLearning learning = m_learning;
        learning.dismiss(id);
        return adoptLearning(std::move(learning));
    });
}

} // namespace quenmar

namespace quenmar {

// Offers m_persisted and not m_history, so a record the user chose not to save does not appear in
// the backup's view.
QCoro::Task<AccountBackupSnapshot> NativeStore::backupSnapshot()
{
    return m_actor.run([this] { return AccountBackupSnapshot{m_settings, m_persisted, m_backup, m_scratchpad}; });
}

// Saves the backup state without raising the revision, since StoreSnapshot does not contain it.
// The write validates the state, so an invalid one throws before it is adopted.
void NativeStore::commitBackup(const AccountBackupState &state)
{
    write(m_settings, m_persisted, m_learning, {.backup = state});
    m_backup = state;
}

// Ties the local profile to the first account that claims it. The same account claiming again
// changes nothing, not even a paused backup; another account pauses the backup and gets an
// exception.
QCoro::Task<void> NativeStore::claimBackup(QString owner)
{
    return m_actor.run([this, owner] {
        // The limit is on UTF-8 bytes and not characters, so 2049 letters of two bytes each are
        // already too long.
        if (owner.isEmpty() || Text::utf8Length(owner) > 4096)
            throw NativeIssue(u"Invalid backup account."_s);
        if (m_backup.owner == owner)
            return;
        AccountBackupState state = m_backup;
        if (!state.owner) {
            state.owner = owner;
            commitBackup(state);
            return;
        }
        // Another account's profile: keep its owner and pause, so nothing of it reaches this account.
        state.enabled = false;
        // Committed before the throw, so the pause is in the file and in memory although the call
        // itself fails.
        commitBackup(state);
        throw NativeIssue(u"Backup paused: this local profile belongs to another account. Sign in to its original account, review the local history, then enable backup again. Manual meeting upload remains available."_s);
    });
}

// Changes only the switch: the owner, checkpoints and exclusions stay, so turning backup on again
// resumes with the same state.
QCoro::Task<void> NativeStore::setBackupEnabled(bool enabled)
{
    return m_actor.run([this, enabled] {
        AccountBackupState state = m_backup;
        state.enabled = enabled;
        commitBackup(state);
    });
}

} // namespace quenmar
