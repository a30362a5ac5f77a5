/*
 * Exercises how account data enters a local profile: restoring a note, applying downloaded notes,
 * preferences and scratchpad, and recording sync checkpoints. A profile is bound to an owner by a
 * claim or by a first restore, and later calls must name that owner. The apply calls also pass the
 * version the change was based on, and the store refuses when its own copy differs, so local edits
 * win. Tests read the refusal sentence, the revision counter and a second store opened on the same
 * folder to tell what changed in memory and what reached the disk.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Support/JsonCoding.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

const QString owner = u"account-1"_s;
const QString local = QString(64, u'a');
// Upper case here and lower case in the local value, so both spellings of a 64-character digest
// have to be accepted; a short value such as abc is refused below.
const QString remote = QString(64, u'B');

SavedTranscript note(int n)
{
    SavedTranscript record = RecordFixtures::dictationTranscript();
    // Ids depend on n alone, so note(1) built twice is the same note, and different numbers never
    // collide.
    record.id = RecordFixtures::uuid(0x800 + n);
    return record;
}

AccountBackupState::Checkpoint agreed()
{
    return {.confirmed = local, .remoteConfirmed = remote};
}

struct Fixture
{
    // Without a document the folder is left for openStore to deal with; with one, the file must be
    // in place before the store opens.
    explicit Fixture(const StoreDocument *written = nullptr)
    {
        if (written) {
            makeFolder(profile.path);
            writeFile(profile.file(), written->encode());
        }
        store = openStore(profile.path);
    }
    Profile profile;
    std::shared_ptr<NativeStore> store;
    AccountBackupState state() { return wait(store->backupSnapshot()).state; }
    quint64 revision() { return wait(store->snapshot()).revision; }
    // Opens a second store on the same folder, so the result comes from the file and not from the
    // memory of the first store.
    StoreSnapshot reopened() { return wait(openStore(profile.path)->snapshot()); }
};

TEST(StoreAccountBackup, RestoringANoteClaimsTheProfile)
{
    StoreDocument d = StoreDocument::makeDefault(Date{790000000});
    d.settings.saveHistory = false;
    // The note starts out excluded from downloads. An explicit restore overrides that and has to
    // clear the exclusion, which is checked further down.
    d.backup.excludedDownloads = QSet<QUuid>{note(1).id};
    Fixture f(&d);
    EXPECT_EQ(refusal(f.store->restoreAccountTranscript(note(1), owner, local, remote)),
              u"Enable local history before restoring a note to this computer."_s);
    NativeSettings settings = wait(f.store->snapshot()).settings;
    settings.saveHistory = true;
    wait(f.store->saveSettings(settings));

    // The profile has no owner yet, and an empty owner is still refused: a restore may claim a
    // profile only for a named account.
    EXPECT_EQ(refusal(f.store->restoreAccountTranscript(note(1), QString(), local, remote)),
              u"This local profile belongs to another account. Its history has not been changed."_s);
    EXPECT_EQ(refusal(f.store->restoreAccountTranscript(note(1), owner, local, u"abc"_s)), u"The restore checkpoint is invalid."_s);
    // Taken after the refusals and the settings change, so the single step up belongs to the
    // restore, which adds the note, the owner and the checkpoint together.
    const quint64 before = f.revision();
    const StoreSnapshot restored = wait(f.store->restoreAccountTranscript(note(1), owner, local, remote));
    EXPECT_EQ(restored.revision, before + 1);
    ASSERT_EQ(restored.history.size(), 1);
    EXPECT_EQ(restored.history[0].learningBaseline, std::nullopt) << "a restored note teaches nothing";
    const AccountBackupState state = f.state();
    EXPECT_EQ(state.owner, owner);
    EXPECT_TRUE(state.excludedDownloads->isEmpty());
    EXPECT_EQ(state.checkpoints.value(Json::uuidText(note(1).id)), agreed());
    EXPECT_EQ(f.reopened().history, restored.history);

    EXPECT_EQ(refusal(f.store->restoreAccountTranscript(note(1), owner, local, remote)),
              u"This note is already on this computer. The local version has been kept."_s);
    // Uses note(2), which is not stored, so the refusal must come from the owner and not from the
    // duplicate check just above.
    EXPECT_EQ(refusal(f.store->restoreAccountTranscript(note(2), u"account-2"_s, local, remote)),
              u"This local profile belongs to another account. Its history has not been changed."_s);
}

TEST(StoreAccountBackup, RestoringIntoAFullHistory)
{
    // The limit is 500 records: with 499 held the restored note becomes the 500th and the refusal
    // is empty, with 500 held there is no room.
    for (const qsizetype held : {499, 500}) {
        Profile profile;
        makeFolder(profile.path);
        StoreDocument d = StoreDocument::makeDefault(Date{790000000});
        for (int i = 0; i < held; ++i)
            d.history.append(note(100 + i));
        writeFile(profile.file(), d.encode());
        const auto store = openStore(profile.path);
        const QString sentence = refusal(store->restoreAccountTranscript(note(1), owner, local, remote));
        EXPECT_EQ(sentence, held == 500 ? u"Local history is full. Export or remove an existing item before restoring another note."_s : QString());
    }
}

TEST(StoreAccountBackup, ApplyingADownloadedNote)
{
    Fixture f;
    const QString paused = u"Synchronization is paused or local history is disabled."_s;
    // The last argument is true and still does not help: it overrides a paused backup, but neither
    // a missing claim nor a wrong owner.
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(1), std::nullopt, owner, agreed(), true)), paused) << "unclaimed";
    wait(f.store->claimBackup(owner));
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(1), std::nullopt, u"account-2"_s, agreed(), true)), paused);
    // Backup stays off for the rest of this test, so every later apply that should get past the
    // pause has to pass true.
    wait(f.store->setBackupEnabled(false));
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(1), std::nullopt, owner, agreed(), false)), paused);
    AccountBackupState::Checkpoint malformed;
    malformed.pending = u"nope"_s;
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(1), std::nullopt, owner, malformed, true)),
              u"Invalid sync checkpoint. Existing content is kept."_s);

    quint64 before = f.revision();
    StoreSnapshot applied = wait(f.store->applyAccountTranscript(note(1), std::nullopt, owner, agreed(), true));
    EXPECT_EQ(applied.revision, before + 2);
    EXPECT_EQ(applied.history[0].learningBaseline, std::nullopt);
    EXPECT_EQ(f.state().checkpoints.value(Json::uuidText(note(1).id)), agreed());
    // Passing no base means the note is expected to be new, so a second download of the same id is
    // refused instead of overwriting the first.
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(1), std::nullopt, owner, agreed(), true)),
              u"This note already exists locally or local history is full. No existing note was replaced."_s);

    // A merged version replaces the local one only while that is what the merge started from.
    SavedTranscript merged = applied.history[0];
    merged.title = u"Renamed on the web"_s;
    SavedTranscript stale = applied.history[0];
    stale.title = u"Older"_s;
    const QString changed = u"The local note changed during synchronization. Its newer version has been kept."_s;
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(merged, stale, owner, agreed(), true)), changed);
    // Here the base is a real stored version, but it belongs to note(1) while note(2) is not
    // stored, so there is nothing to replace.
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(2), applied.history[0], owner, agreed(), true)), changed);
    applied = wait(f.store->applyAccountTranscript(merged, applied.history[0], owner, agreed(), true));
    EXPECT_EQ(applied.history[0].title, u"Renamed on the web"_s);
    EXPECT_EQ(f.reopened().history, applied.history);

    wait(f.store->append(note(3), true));
    wait(f.store->checkpointBackup(owner, Json::uuidText(note(3).id), agreed(), true));
    // Once the saved and checkpointed note is removed, a plain download must not bring it back;
    // only restoreAccountTranscript is meant to do that.
    wait(f.store->removeTranscript(note(3).id));
    EXPECT_EQ(refusal(f.store->applyAccountTranscript(note(3), std::nullopt, owner, agreed(), true)),
              u"This note was removed from local history. Restore it explicitly if needed."_s);
}

TEST(StoreAccountBackup, TheSameWordsKeepWhatTheyTaught)
{
    Fixture f;
    wait(f.store->claimBackup(owner));
    const SavedTranscript mine = note(1);
    wait(f.store->append(mine, true));
    SavedTranscript downloaded = mine;
    // The downloaded copy carries no baseline. Since its text equals the local text, the store
    // puts its own baseline back while taking the new pin.
    downloaded.learningBaseline.reset();
    downloaded.pinned = true;
    const SavedTranscript kept = wait(f.store->applyAccountTranscript(downloaded, mine, owner, agreed(), false)).history[0];
    EXPECT_EQ(kept.learningBaseline, mine.learningBaseline);
    EXPECT_TRUE(kept.pinned);

    downloaded = kept;
    downloaded.text = u"Different words."_s;
    // Summary and formatting describe the old words, so they are cleared along with the text. The
    // copy still holds the baseline of kept, yet the result must have none.
    downloaded.dictationSummary.reset();
    downloaded.formatting.reset();
    const SavedTranscript rewritten = wait(f.store->applyAccountTranscript(downloaded, kept, owner, agreed(), false)).history[0];
    EXPECT_EQ(rewritten.learningBaseline, std::nullopt);
}

TEST(StoreAccountBackup, PreferencesAndScratchpad)
{
    Fixture f;
    wait(f.store->claimBackup(owner));
    const NativeSettings current = wait(f.store->snapshot()).settings;
    NativeSettings downloaded = current;
    downloaded.silenceSeconds = 4;
    const QString preferences = u"Preferences changed while syncing. Your local settings are kept."_s;
    // The base equals the download instead of the stored settings, which is how an edit made
    // during the sync looks to the store.
    EXPECT_EQ(refusal(f.store->applyAccountPreferences(downloaded, downloaded, owner, agreed())), preferences);
    NativeSettings invalid = current;
    // The base is right this time, so the value itself is refused: 3 is not an offered silence
    // setting, while 4 is accepted below.
    invalid.silenceSeconds = 3;
    EXPECT_EQ(refusal(f.store->applyAccountPreferences(invalid, current, owner, agreed())),
              u"Choose a supported language and silence setting."_s);
    const quint64 before = f.revision();
    EXPECT_EQ(wait(f.store->applyAccountPreferences(downloaded, current, owner, agreed())).settings, downloaded);
    EXPECT_EQ(f.revision(), before + 1);
    EXPECT_EQ(f.state().checkpoints.value(u"preferences"_s), agreed());

    const ScratchpadDraft pad = wait(f.store->scratchpadDraft());
    ScratchpadDraft draft = pad;
    draft.text = u"From the web."_s;
    ScratchpadDraft foreign = draft;
    // A scratchpad with another id is refused even though its base matches, so a download cannot
    // swap the identity of the local pad.
    foreign.id = QUuid::createUuid();
    const QString scratchpad = u"The scratchpad changed while syncing. Your local words are kept."_s;
    EXPECT_EQ(refusal(f.store->applyAccountScratchpad(foreign, pad, owner, agreed())), scratchpad);
    EXPECT_EQ(refusal(f.store->applyAccountScratchpad(draft, draft, owner, agreed())), scratchpad);
    EXPECT_EQ(wait(f.store->applyAccountScratchpad(draft, pad, owner, agreed())), draft);
    EXPECT_EQ(f.revision(), before + 1) << "the scratchpad is bookkeeping";
    EXPECT_EQ(wait(openStore(f.profile.path)->scratchpadDraft()), draft);

    wait(f.store->setBackupEnabled(false));
    // The base matches what is stored now, which leaves the pause as the only reason to refuse.
    // Unlike notes, these calls have no argument to override it.
    EXPECT_EQ(refusal(f.store->applyAccountPreferences(current, downloaded, owner, agreed())), preferences) << "no paused override";
    EXPECT_EQ(refusal(f.store->applyAccountScratchpad(pad, draft, owner, agreed())), scratchpad);
}

TEST(StoreAccountBackup, CheckpointsArePrunedToLiveRecords)
{
    Fixture f;
    const QString refused = u"Automatic backup was paused or its account changed."_s;
    EXPECT_EQ(refusal(f.store->checkpointBackup(owner, u"preferences"_s, agreed(), true)), refused);
    wait(f.store->claimBackup(owner));
    wait(f.store->append(note(1), true));
    wait(f.store->append(note(2), true));
    wait(f.store->checkpointBackup(owner, Json::uuidText(note(1).id), agreed(), false));
    wait(f.store->checkpointBackup(owner, Json::uuidText(note(2).id), agreed(), false));
    wait(f.store->removeTranscript(note(2).id));
    const quint64 before = f.revision();

    // A checkpoint for a record that is gone is dropped; so is a lower-case key of a live record.
    wait(f.store->checkpointBackup(owner, Json::uuidText(note(2).id), agreed(), false));
    // Keys are compared exactly as Json::uuidText writes them, so a caller that changes the case
    // loses its checkpoint without an error.
    wait(f.store->checkpointBackup(owner, Json::uuidText(note(1).id).toLower(), agreed(), false));
    const QString scratchpadKey = Json::uuidText(wait(f.store->scratchpadDraft()).id);
    wait(f.store->checkpointBackup(owner, scratchpadKey, agreed(), false));
    // Four keys were written for records and one for the scratchpad; what survives is the exact
    // key of the live note and the scratchpad's own id.
    EXPECT_EQ(f.state().checkpoints.keys(), (QStringList{Json::uuidText(note(1).id), scratchpadKey}));

    wait(f.store->setBackupEnabled(false));
    EXPECT_EQ(refusal(f.store->checkpointBackup(owner, u"preferences"_s, agreed(), false)), refused);
    // The key preferences names no record and still has to outlive the pruning. With true, the
    // pause no longer blocks the write.
    wait(f.store->checkpointBackup(owner, u"preferences"_s, agreed(), true));
    EXPECT_TRUE(wait(openStore(f.profile.path)->backupSnapshot()).state.checkpoints.contains(u"preferences"_s));
    EXPECT_EQ(refusal(f.store->checkpointBackup(u"account-2"_s, u"preferences"_s, agreed(), true)), refused);
    EXPECT_EQ(f.revision(), before) << "checkpoints are bookkeeping";
}

} // namespace
