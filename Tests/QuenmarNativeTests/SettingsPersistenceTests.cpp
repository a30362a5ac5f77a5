/*
 * Edits an AppModel's settings, lets its save tasks run against a store on disk and compares three
 * things: what the model shows, what the store holds and what error the user would read. Most
 * tests follow one path: setSettings changes the model, saveSettings starts a KeptTask,
 * persistSettingsEdit carries the edit to the store, and the answer or the error comes back to the
 * model. Tests that need control over timing or failure swap persistSettingsEdit for a coroutine
 * that sleeps on the rig's clock, so a save moves on only when the test advances that clock. The
 * later tests turn to the audio budget, the adoption of store snapshots and store files that
 * cannot be opened.
 */
#include "NativeFakes.h"

#include "QuenmarNative/Account/AccountBackupController.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// Works on its own copy, so the model sees nothing until the caller hands the result to
// setSettings.
NativeSettings withLocale(NativeSettings s, const QString &locale)
{
    s.localeIdentifier = locale;
    return s;
}

// Asks for the task again after each one ends, because a newer save may have taken its place, and
// stops once the model holds none. The shared pointer keeps the awaited task alive if the model
// lets go of it. A hook that sleeps on the rig's clock needs that clock advanced first, since
// nothing here moves it.
void settle(AppModel &model)
{
    while (std::shared_ptr<KeptTask> task = model.settingsSaveTask())
        runUntilDone(task->finished());
}

} // namespace

// Saves de-DE and then fr-FR before the first has written. Both must reach the store, in that
// order, but the model may not fall back to de-DE when the first answer arrives.
TEST(SettingsPersistence, QueuedSavesReachTheStoreInOrderAndOnlyTheLastAdopts)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    QList<QString> persisted;
    const auto real = m.persistSettingsEdit;
    m.persistSettingsEdit = [&, real](std::shared_ptr<NativeStore> store, NativeSettings edit,
                                      NativeSettings baseline) -> QCoro::Task<NativeSettings> {
        auto wait = rig.clock.sleep(1s, {});
        co_await wait;
        // Recorded after the wait and just before the real write, so the list gives the order of
        // arrival at the store, not the order of the requests.
        persisted.append(edit.localeIdentifier);
        auto saving = real(store, edit, baseline);
        co_return co_await saving;
    };
    m.setSettings(withLocale(m.settings(), QStringLiteral("de-DE")));
    m.saveSettings(false);
    // Kept now because the model hands out the newer task once the second save is requested.
    std::shared_ptr<KeptTask> first = m.settingsSaveTask();
    m.setSettings(withLocale(m.settings(), QStringLiteral("fr-FR")));
    m.saveSettings(false);
    std::shared_ptr<KeptTask> second = m.settingsSaveTask();
    ASSERT_NE(first, second);
    // The sequence counts requested saves: it is already 2 although neither has written yet.
    EXPECT_EQ(m.settingsState().settingsSaveSequence, 2u);

    // Ends the first save's sleep only. The second has to wait its turn and needs the second
    // advance below; if both ran together, settingsSaving would not reliably still be set in
    // between.
    rig.clock.advance(1s);
    EXPECT_TRUE(runUntilDone(first->finished()));
    EXPECT_TRUE(m.settingsState().settingsSaving) << "the first save finished while a newer one runs";
    EXPECT_EQ(m.settings().localeIdentifier, QStringLiteral("fr-FR")) << "a stale save adopted its answer";
    rig.clock.advance(1s);
    EXPECT_TRUE(runUntilDone(second->finished()));
    EXPECT_FALSE(m.settingsState().settingsSaving);
    EXPECT_EQ(m.settingsSaveTask(), nullptr);
    EXPECT_EQ(persisted, (QList<QString>{QStringLiteral("de-DE"), QStringLiteral("fr-FR")}));
    // Reads the store itself, since the model would show fr-FR even if the last write had been
    // lost.
    const StoreSnapshot stored = runUntilDone(m.store()->snapshot());
    EXPECT_EQ(stored.settings.localeIdentifier, QStringLiteral("fr-FR"));
}

// A refused save leaves three traces unset: no sequence number, no task and no error for the user.
// Each state gets a fresh rig, so a refusal can come only from the state under test.
TEST(SettingsPersistence, BusyStatesRefuseSilently)
{
    const std::vector<std::pair<const char *, std::function<void(AppModel &)>>> states{
        {"recording", [](AppModel &m) { m.setPhase(QStringLiteral("listening")); }},
        {"shut-down requested", [](AppModel &m) { m.setShutdownRequested(true); }},
        {"update pending", [](AppModel &m) { m.setUpdateInstallationPending(true); }},
        {"backup applying", [](AppModel &m) { m.backup().setApplyingRemote(true); }},
        {"settings replaced", [](AppModel &m) { m.setSettingsMutationActive(true); }},
        {"meeting maintenance", [](AppModel &m) { m.setMeetingMaintenanceActive(true); }},
    };
    for (const auto &[name, enter] : states) {
        SCOPED_TRACE(name);
        ModelRig rig;
        rig.load();
        // Entered after loading and before the edit, so the store is open and there is a real
        // change to save when the refusal happens.
        enter(*rig.model);
        rig.model->setSettings(withLocale(rig.model->settings(), QStringLiteral("de-DE")));
        rig.model->saveSettings(true);
        EXPECT_EQ(rig.model->settingsState().settingsSaveSequence, 0u);
        EXPECT_EQ(rig.model->settingsSaveTask(), nullptr);
        EXPECT_EQ(rig.model->error(), std::nullopt);
    }
    // Never loaded, so the model has no store to save to; the changed locale and the true argument
    // are still not enough to start a save.
    ModelRig unopened;
    unopened.model->setSettings(withLocale(unopened.model->settings(), QStringLiteral("de-DE")));
    unopened.model->saveSettings(true);
    EXPECT_EQ(unopened.model->settingsState().settingsSaveSequence, 0u) << "saved without a store";
}

// With false, settings equal to the saved ones start nothing and the sequence stays at 0. With
// true, the save runs even without a change and the sequence becomes 1.
TEST(SettingsPersistence, UnchangedSettingsStartNoSave)
{
    ModelRig rig;
    rig.load();
    rig.model->saveSettings(false);
    EXPECT_EQ(rig.model->settingsState().settingsSaveSequence, 0u);
    rig.model->saveSettings(true);
    EXPECT_EQ(rig.model->settingsState().settingsSaveSequence, 1u);
    // Lets the forced save finish before the rig is destroyed.
    settle(*rig.model);
}

// Three values of one field meet here: de-DE is submitted, it-IT ends up in the store, and fr-FR
// is typed while the save runs. The model must keep fr-FR, report the conflict and start no
// further save until the user takes the saved settings.
TEST(SettingsPersistence, ConflictKeepsTheUsersValueAndBlocksUntilRetry)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    const auto real = m.persistSettingsEdit;
    // Another operation changes the field in the store while this save is under way.
    m.persistSettingsEdit = [&, real](std::shared_ptr<NativeStore> store, NativeSettings edit,
                                      NativeSettings baseline) -> QCoro::Task<NativeSettings> {
        auto wait = rig.clock.sleep(1s, {});
        co_await wait;
        // Writes it-IT in place of the submitted de-DE, so the store's answer matches neither what
        // was sent nor what the user has typed since.
        auto saving = real(store, withLocale(edit, QStringLiteral("it-IT")), baseline);
        co_return co_await saving;
    };
    m.setSettings(withLocale(m.settings(), QStringLiteral("de-DE")));
    m.saveSettings(false);
    m.setSettings(withLocale(m.settings(), QStringLiteral("fr-FR")));
    std::shared_ptr<KeptTask> save = m.settingsSaveTask();
    rig.clock.advance(1s);
    // The task does end, but its result is false: finished() tells a save that went through from
    // one that did not.
    EXPECT_FALSE(runUntilDone(save->finished()));
    const QString conflict = QStringLiteral(
        "Settings changed in another operation. Your pending edits are kept; review saved settings before continuing.");
    EXPECT_EQ(m.settingsState().settingsSaveError, conflict);
    EXPECT_EQ(m.error(), conflict);
    EXPECT_EQ(m.settings().localeIdentifier, QStringLiteral("fr-FR"));

    // Noted rather than written as a number, so the check below measures only whether the blocked
    // saveSettings call started another save.
    const quint64 blockedAt = m.settingsState().settingsSaveSequence;
    m.setSettings(withLocale(m.settings(), QStringLiteral("es-ES")));
    m.saveSettings(false);
    EXPECT_EQ(m.settingsState().settingsSaveSequence, blockedAt) << "a blocked model saved";

    // Swapped only after the save has ended: a suspended lambda coroutine still reads its captures
    // from the closure, which this assignment may destroy.
    m.persistSettingsEdit = real;
    runUntilDone(m.useSavedSettings());
    EXPECT_EQ(m.settings().localeIdentifier, QStringLiteral("it-IT"));
    EXPECT_EQ(m.settingsState().settingsSaveError, std::nullopt);
    EXPECT_EQ(m.error(), std::nullopt);
    // If this flag stayed set, later saves would be refused without a word, as the "settings
    // replaced" case above shows.
    EXPECT_FALSE(m.settingsState().settingsMutationActive);
}

// The first save fails while a second waits behind it. The second must be dropped without touching
// the store, yet the latest edit stays in the model so that a retry can write it.
TEST(SettingsPersistence, WriteFailureDropsQueuedSavesUntilRetry)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    int calls = 0;
    const auto real = m.persistSettingsEdit;
    m.persistSettingsEdit = [&](std::shared_ptr<NativeStore>, NativeSettings, NativeSettings) -> QCoro::Task<NativeSettings> {
        ++calls;
        auto wait = rig.clock.sleep(1s, {});
        co_await wait;
        // Thrown after the sleep, so the second save is already queued when the first one fails.
        throw SystemError(QStringLiteral("Quenmar could not save your settings."), EROFS);
    };
    m.setSettings(withLocale(m.settings(), QStringLiteral("de-DE")));
    m.saveSettings(false);
    m.setSettings(withLocale(m.settings(), QStringLiteral("fr-FR")));
    m.saveSettings(false);
    // One advance is enough, because the dropped save never reaches its own sleep.
    rig.clock.advance(1s);
    settle(m);
    EXPECT_EQ(calls, 1) << "a save queued behind a failure reached the store";
    ASSERT_TRUE(m.settingsState().settingsSaveError);
    EXPECT_TRUE(m.settingsState().settingsSaveError->startsWith(QStringLiteral("Quenmar could not save your settings")));
    EXPECT_EQ(m.error(), m.settingsState().settingsSaveError);
    EXPECT_EQ(m.settings().localeIdentifier, QStringLiteral("fr-FR"));

    m.persistSettingsEdit = real;
    // No new edit is made: the retry takes the fr-FR still held by the model, and its success
    // clears both error fields.
    m.retrySettingsSave();
    settle(m);
    EXPECT_EQ(m.settingsState().settingsSaveError, std::nullopt);
    EXPECT_EQ(m.error(), std::nullopt);
    EXPECT_EQ(runUntilDone(m.store()->snapshot()).settings.localeIdentifier, QStringLiteral("fr-FR"));
}

// The budget turns into bytes by a factor of 1,000,000: 250 gives 250,000,000, where binary
// megabytes would give 262,144,000.
TEST(SettingsPersistence, AudioBudgetIsDecimalMegabytesAndOnlyOnChange)
{
    ModelRig rig;
    rig.load();
    NativeSettings s = rig.model->settings();
    s.dictationAudioBudgetMB = 250;
    rig.model->setSettings(s);
    rig.model->saveSettings(false);
    settle(*rig.model);
    EXPECT_EQ(rig.evictions, QList<qint64>{250'000'000});
    // Changes another field so that a second save really runs. The budget in s is still 250, so
    // the list of evictions must not grow.
    s.autoPaste = !s.autoPaste;
    rig.model->setSettings(s);
    rig.model->saveSettings(false);
    settle(*rig.model);
    EXPECT_EQ(rig.evictions.size(), 1) << "an unchanged budget evicted clips";
}

// Three clips of 100,000,000 bytes make 300,000,000, over the budget of 250,000,000. Removing the
// oldest leaves 200,000,000, so exactly one has to go.
TEST(SettingsPersistence, BudgetEvictsTheOldestKeptClips)
{
    // Puts the clip store's own operations in the rig, so that files in the folder are really
    // found and deleted.
    ModelRig rig([](Services &s) { s.keptAudio = KeptAudioOperations::clipStore(); });
    rig.load();
    const QString folder = rig.model->keptAudioDirectory();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QList<QUuid> clips;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 3; ++i) {
        clips.append(QUuid::createUuid());
        QFile clip(folder + QLatin1Char('/') + clips.last().toString(QUuid::WithoutBraces).toUpper()
                   + QStringLiteral(".flac"));
        ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
        clip.resize(100'000'000); // sparse: a budget's worth without writing it
        // Sets ages of 3600, 3540 and 3480 seconds, which makes clips[0] the oldest. It comes
        // after the resize, which would itself renew the modification time.
        clip.setFileTime(now.addSecs(-3600 + i * 60), QFileDevice::FileModificationTime);
        clip.close();
    }
    // The files were written behind the model's back, so it has to read the folder again before it
    // knows the clips.
    rig.model->refreshDictationClipIDs();
    ASSERT_EQ(rig.model->savedItems().dictationClipIDs.size(), 3);
    NativeSettings s = rig.model->settings();
    s.dictationAudioBudgetMB = 250;
    rig.model->setSettings(s);
    rig.model->saveSettings(false);
    settle(*rig.model);
    EXPECT_EQ(rig.model->savedItems().dictationClipIDs, (QSet<QUuid>{clips[1], clips[2]}))
        << "the oldest clip should go and the folder fit 250,000,000 bytes";
}

// A snapshot is adopted when it comes from the open store and its revision is not below the
// current one. Each snapshot carries its own number of records, so the size of the history tells
// which one was taken last.
TEST(SettingsPersistence, SnapshotsMoveForwardWithinOneStore)
{
    ModelRig rig;
    rig.load();
    AppModel &m = *rig.model;
    const QUuid id = m.store()->id();
    const auto snapshot = [&](QUuid store, quint64 revision, int records) {
        StoreSnapshot s;
        s.storeID = store;
        s.revision = revision;
        for (int i = 0; i < records; ++i) {
            SavedTranscript t;
            t.id = QUuid::createUuid();
            s.history.append(t);
        }
        return s;
    };
    m.applyStoreSnapshot(snapshot(id, 9, 2), false);
    m.applyStoreSnapshot(snapshot(id, 7, 5), false);
    EXPECT_EQ(m.historyState().history.size(), 2) << "an older revision was adopted";
    m.applyStoreSnapshot(snapshot(id, 9, 3), false);
    EXPECT_EQ(m.historyState().history.size(), 3) << "an equal revision is applied again";
    m.applyStoreSnapshot(snapshot(QUuid::createUuid(), 50, 6), false);
    EXPECT_EQ(m.historyState().history.size(), 3) << "a foreign store's snapshot was adopted";
    // Read as a signed number, 1 << 63 would be negative and look older than 9, and the history
    // would stay at 3 records.
    m.applyStoreSnapshot(snapshot(id, quint64(1) << 63, 1), false);
    EXPECT_EQ(m.historyState().history.size(), 1) << "revisions compare unsigned";

    SavedTranscript pending;
    pending.id = QUuid::createUuid();
    pending.text = QStringLiteral("shown before it is stored");
    m.setPendingPersistence(pending);
    // The revision has to pass the previous one, or the snapshot would be ignored. Its two records
    // do not include the pending transcript, which the model adds in front, making three.
    m.applyStoreSnapshot(snapshot(id, (quint64(1) << 63) + 1, 2), false);
    ASSERT_EQ(m.historyState().history.size(), 3);
    EXPECT_EQ(m.historyState().history.constFirst().id, pending.id);
}

// For each file the store's refusal must reach the user in the store's own words, the model must
// carry on without a store, and the bytes on disk must stay as they were.
TEST(SettingsPersistence, UnreadableStoreLeavesTheFileAndRefusesSaves)
{
    const QList<std::pair<const char *, QByteArray>> files{
        {"truncated", QByteArrayLiteral("{\"version\":17,\"settings\":{")},
        {"newer version", QByteArrayLiteral("{\"version\":18,\"history\":[],\"settings\":{}}")},
        {"oversized", QByteArray()},
    };
    for (const auto &[name, bytes] : files) {
        SCOPED_TRACE(name);
        ModelRig rig;
        QDir().mkpath(rig.profile());
        QFile::setPermissions(rig.profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile file(rig.profile() + QStringLiteral("/store.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        if (bytes.isEmpty())
            file.resize(50'000'001); // past the store's cap, without writing 50 MB
        file.close();
        // If the file cannot be read here, the result is an empty array, which can never equal the
        // 32-byte hash taken at the end, so the comparison fails instead of passing by accident.
        const QByteArray before = [&] {
            QFile f(file.fileName());
            return f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
                                               : QByteArray();
        }();
        QString storeSentence;
        // Opens the store directly first to learn its sentence, which the model's error is
        // compared with after loading. An empty sentence means that nothing was thrown.
        try {
            runUntilDone(NativeStore::open(rig.profile()), 5s);
        } catch (const Error &refused) {
            storeSentence = refused.localizedDescription();
        }
        ASSERT_FALSE(storeSentence.isEmpty()) << "the store opened this file";

        rig.load();
        EXPECT_EQ(rig.model->status(), QStringLiteral("Speech setup needed"));
        EXPECT_EQ(rig.model->error(), storeSentence);
        EXPECT_EQ(rig.model->store(), nullptr);
        rig.model->setSettings(withLocale(rig.model->settings(), QStringLiteral("de-DE")));
        // Passes true, which elsewhere forces a save, to show that even this writes nothing
        // without a store.
        rig.model->saveSettings(true);
        EXPECT_EQ(rig.model->settingsState().settingsSaveSequence, 0u);
        QFile after(file.fileName());
        ASSERT_TRUE(after.open(QIODevice::ReadOnly));
        // Taken after both the load and the refused save, so it covers a change made by either.
        EXPECT_EQ(QCryptographicHash::hash(after.readAll(), QCryptographicHash::Sha256), before) << "the file changed";
    }
}
