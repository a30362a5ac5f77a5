/*
 * Brings account copies of notes, preferences and the scratchpad into the local store, with a sync
 * checkpoint for each. The work is queued on m_actor; an operation first checks the owner and that
 * the local value is still the one the caller worked from, or is absent for a new note. It then
 * changes copies, passes them to write, and only afterwards moves them into the members, so a
 * refusal or a throwing write leaves memory as it was. Checkpoints sit in the backup state under
 * the record's id text or the preferences key.
 */
#include "QuenmarCore/Store/NativeStore.h"

#include "QuenmarCore/Store/StoreValidation.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// Limits the shown list and the persisted list separately: a list of 499 accepts one more note, a
// list of 500 refuses it.
constexpr qsizetype maximumHistory = 500;

bool acceptableOwner(const QString &owner)
{
    // The limit is on the UTF-8 length, which can exceed QString::size() for an owner with
    // non-ASCII characters.
    return !owner.isEmpty() && Text::utf8Length(owner) <= 4096;
}

// The checkpoint alone, checked by the rules the whole state is written under.
void checkCheckpoint(const AccountBackupState::Checkpoint &checkpoint, const QString &sentence)
{
    // An otherwise default state holds just this checkpoint, so validate() can fail on nothing
    // else the store carries. The preferences key is merely a slot here; the checkpoint may belong
    // to a note or the scratchpad.
    AccountBackupState probe;
    probe.checkpoints.insert(AccountBackupState::preferencesKey, checkpoint);
    try {
        probe.validate();
    } catch (const NativeIssue &) {
        // The caller's sentence replaces the validator's own, so the user reads about the
        // operation that was refused. Exceptions of other types pass through unchanged.
        throw NativeIssue(sentence);
    }
}

const QString badCheckpoint = u"Invalid sync checkpoint. Existing content is kept."_s;

qsizetype indexOf(const QList<SavedTranscript> &list, const QUuid &id)
{
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list.at(i).id == id)
            return i;
    }
    return -1;
}

} // namespace

bool NativeStore::ownsBackup(const QString &owner) const
{
    // An unset owner matches nobody, not even an empty string. The apply methods therefore refuse
    // until an owner is recorded, which restoreAccountTranscript can do.
    return m_backup.owner && *m_backup.owner == owner;
}

QCoro::Task<StoreSnapshot> NativeStore::restoreAccountTranscript(SavedTranscript transcript, QString owner,
                                                                 QString localHash, QString remoteHash)
{
    // Captured by value, because the parameters end when this function returns the task.
    return m_actor.run([this, transcript, owner, localHash, remoteHash] {
        SavedTranscript copy = transcript;
        // A restored note carries no baseline, so correcting it later teaches no vocabulary:
        // correctDictation then passes an empty pair list.
        copy.learningBaseline.reset();
        if (!m_settings.saveHistory)
            throw NativeIssue(u"Enable local history before restoring a note to this computer."_s);
        // Looser than ownsBackup: a profile without an owner is accepted and is claimed for this
        // account further down. One that has a different owner is refused.
        if (!acceptableOwner(owner) || (m_backup.owner && *m_backup.owner != owner))
            throw NativeIssue(u"This local profile belongs to another account. Its history has not been changed."_s);
        if (indexOf(m_history, copy.id) >= 0)
            throw NativeIssue(u"This note is already on this computer. The local version has been kept."_s);
        // Both lists are checked because they can differ in length: m_history may also show
        // dictations that were not saved.
        if (m_history.size() >= maximumHistory || m_persisted.size() >= maximumHistory)
            throw NativeIssue(u"Local history is full. Export or remove an existing item before restoring another note."_s);
        AccountBackupState::Checkpoint checkpoint;
        checkpoint.confirmed = localHash;
        checkpoint.remoteConfirmed = remoteHash;
        checkCheckpoint(checkpoint, u"The restore checkpoint is invalid."_s);
        // Flags are set before validation, so what is validated is exactly what gets stored.
        StoreValidation::flagEchoes(copy, false);
        StoreValidation::validate(copy);

        AccountBackupState backup = m_backup;
        backup.owner = owner;
        // An explicit restore lifts the exclusion. If the id stayed in the set,
        // applyAccountTranscript would go on refusing this note.
        if (backup.excludedDownloads)
            backup.excludedDownloads->remove(copy.id);
        backup.checkpoints.insert(Json::uuidText(copy.id), checkpoint);
        QList<SavedTranscript> persisted = QList<SavedTranscript>{copy} + m_persisted;
        // Must come before the member assignments. If it throws, memory still matches the earlier
        // state.
        write(m_settings, persisted, m_learning, {.backup = backup});
        m_persisted = std::move(persisted);
        m_history.prepend(copy);
        m_backup = std::move(backup);
        ++m_revision;
        return currentSnapshot();
    });
}

QCoro::Task<StoreSnapshot> NativeStore::applyAccountTranscript(SavedTranscript transcript, std::optional<SavedTranscript> replacing,
                                                               QString owner, AccountBackupState::Checkpoint checkpoint,
                                                               bool allowPaused)
{
    return m_actor.run([this, transcript, replacing, owner, checkpoint, allowPaused] {
        SavedTranscript copy = transcript;
        // A baseline arriving from the account is dropped; only the local note's own baseline can
        // be put back, by the comparison that follows.
        copy.learningBaseline.reset();
        // The same words as the local note: what they taught stays theirs.
        if (replacing && replacing->mode == copy.mode && replacing->text == copy.text && replacing->rawText == copy.rawText
            && replacing->learningBaseline) {
            copy.learningBaseline = replacing->learningBaseline;
            copy.imported = replacing->imported;
        }
        // allowPaused gets past a disabled backup only. A different owner, or history switched
        // off, still refuses.
        if (!ownsBackup(owner) || !(m_backup.enabled || allowPaused) || !m_settings.saveHistory)
            throw NativeIssue(u"Synchronization is paused or local history is disabled."_s);
        if (m_backup.excludedDownloads && m_backup.excludedDownloads->contains(copy.id))
            throw NativeIssue(u"This note was removed from local history. Restore it explicitly if needed."_s);
        checkCheckpoint(checkpoint, badCheckpoint);
        StoreValidation::validate(copy);

        QList<SavedTranscript> history = m_history;
        QList<SavedTranscript> persisted = m_persisted;
        // Without a note to replace, the caller believes the id is new here, so finding it in the
        // history is a conflict and not an update.
        if (!replacing) {
            if (indexOf(m_history, copy.id) >= 0 || m_persisted.size() >= maximumHistory || m_history.size() >= maximumHistory)
                throw NativeIssue(u"This note already exists locally or local history is full. No existing note was replaced."_s);
            history.prepend(copy);
            persisted.prepend(copy);
        } else {
            const qsizetype inHistory = indexOf(m_history, copy.id);
            const qsizetype onDisk = indexOf(m_persisted, copy.id);
            // The caller's earlier copy must equal the record in both lists, field for field as
            // operator== compares them. An edit made since that copy was taken makes them differ,
            // and the local version wins.
            if (replacing->id != copy.id || inHistory < 0 || onDisk < 0 || !(m_history.at(inHistory) == *replacing)
                || !(m_persisted.at(onDisk) == *replacing))
                throw NativeIssue(u"The local note changed during synchronization. Its newer version has been kept."_s);
            // Replaced in place, so the note keeps its position in both lists.
            history[inHistory] = copy;
            persisted[onDisk] = copy;
        }
        AccountBackupState backup = m_backup;
        backup.checkpoints.insert(Json::uuidText(copy.id), checkpoint);
        VocabularyLearning learning = m_learning;
        // No baseline means the words changed or had none to keep, so what this note taught before
        // is withdrawn. With the baseline kept, its learned pairs stay.
        if (!copy.learningBaseline)
            learning.replace({}, copy.id, Date::now());
        write(m_settings, persisted, learning, {.backup = backup});
        m_history = std::move(history);
        m_persisted = std::move(persisted);
        m_learning = std::move(learning);
        m_backup = std::move(backup);
        m_revision += 2;
        return currentSnapshot();
    });
}

QCoro::Task<StoreSnapshot> NativeStore::applyAccountPreferences(NativeSettings settings, NativeSettings replacing,
                                                                QString owner, AccountBackupState::Checkpoint checkpoint)
{
    return m_actor.run([this, settings, replacing, owner, checkpoint] {
        // The whole settings value is compared, so a local change to an unrelated preference also
        // refuses the incoming one.
        if (!ownsBackup(owner) || !m_backup.enabled || !(m_settings == replacing))
            throw NativeIssue(u"Preferences changed while syncing. Your local settings are kept."_s);
        checkCheckpoint(checkpoint, badCheckpoint);
        StoreValidation::validate(settings);
        AccountBackupState backup = m_backup;
        backup.checkpoints.insert(AccountBackupState::preferencesKey, checkpoint);
        write(settings, m_persisted, m_learning, {.backup = backup});
        m_settings = settings;
        m_backup = std::move(backup);
        ++m_revision;
        return currentSnapshot();
    });
}

QCoro::Task<ScratchpadDraft> NativeStore::applyAccountScratchpad(ScratchpadDraft draft, ScratchpadDraft replacing,
                                                                 QString owner, AccountBackupState::Checkpoint checkpoint)
{
    return m_actor.run([this, draft, replacing, owner, checkpoint] {
        // The id and creation time must match as well: syncing may change the words of this draft
        // but cannot swap in a different draft.
        if (!ownsBackup(owner) || !m_backup.enabled || !(m_scratchpad == replacing) || draft.id != replacing.id
            || !(draft.createdAt == replacing.createdAt))
            throw NativeIssue(u"The scratchpad changed while syncing. Your local words are kept."_s);
        checkCheckpoint(checkpoint, badCheckpoint);
        draft.validate();
        AccountBackupState backup = m_backup;
        backup.checkpoints.insert(Json::uuidText(draft.id), checkpoint);
        // The draft and its checkpoint go into one write call, so the checkpoint is not recorded
        // apart from the words it confirms.
        write(m_settings, m_persisted, m_learning, {.backup = backup, .scratchpad = draft});
        m_scratchpad = draft;
        m_backup = std::move(backup);
        return m_scratchpad;
    });
}

QCoro::Task<void> NativeStore::checkpointBackup(QString owner, QString key, AccountBackupState::Checkpoint checkpoint,
                                                bool allowPaused)
{
    return m_actor.run([this, owner, key, checkpoint, allowPaused] {
        if (!ownsBackup(owner) || !(m_backup.enabled || allowPaused))
            throw NativeIssue(u"Automatic backup was paused or its account changed."_s);
        checkCheckpoint(checkpoint, badCheckpoint);
        // Keys compare as written: only the canonical form of a live record counts.
        QSet<QString> live{AccountBackupState::preferencesKey, Json::uuidText(m_scratchpad.id)};
        for (const SavedTranscript &record : std::as_const(m_persisted))
            live.insert(Json::uuidText(record.id));
        AccountBackupState state = m_backup;
        // Drops checkpoints of records that are gone. With note A persisted and checkpoints for A,
        // B and the preferences, B's entry is removed.
        state.checkpoints.removeIf([&](const auto &entry) { return !live.contains(entry.key()); });
        // A key whose record was deleted in the meantime is skipped without an error, and the
        // pruned state is still committed.
        if (live.contains(key))
            state.checkpoints.insert(key, checkpoint);
        commitBackup(state);
    });
}

} // namespace quenmar
