/*
 * Exercises a store's history, settings, scratchpad, account alerts, pins, learning data and
 * backup bookkeeping, in memory and in store.json. Tests that open a store give it a Profile of
 * its own, drive it through wait() or refusal(), then check the snapshot, the decoded file, or a
 * second store opened on the same folder to see what survived. Two tests call StoreValidation
 * directly and need no folder. The snapshot's revision is the shared yardstick: it shows whether
 * an operation counted as a change and by how many steps. Refusals are compared by their exact
 * sentences, so rewording one breaks a test.
 */
#include "StoreTesting.h"

#include <QuenmarCore/Store/StoreValidation.h>
#include <QuenmarCore/Support/JsonCoding.h>

using namespace quenmar;
using namespace quenmar::StoreTesting;
using namespace Qt::StringLiterals;

namespace {

// Gives the fixture dictation a predictable id, so a later call with the same n names the same
// record. Ids start at 0x1000 here and at 0x2000 in emptyMeeting(). The largest n passed here is
// 701, which gives 0x12BD, so the two ranges do not meet.
SavedTranscript dictation(int n)
{
    SavedTranscript record = RecordFixtures::dictationTranscript();
    record.id = RecordFixtures::uuid(0x1000 + n);
    return record;
}

// Sets only an id and a mode, which is enough where a test cares about which records are kept and
// not about their text.
SavedTranscript emptyMeeting(int n)
{
    SavedTranscript record;
    record.id = RecordFixtures::uuid(0x2000 + n);
    record.mode = CaptureMode::meeting;
    return record;
}

// A memory-only append takes the revision from 0 to 1, and a written one adds two more, giving 3.
// History is newest first, so the second dictation is at index 0.
TEST(StoreHistory, AppendInMemoryOrOnDisk)
{
    Profile profile;
    const auto store = openStore(profile.path);
    wait(store->append(dictation(1), false));
    EXPECT_EQ(wait(store->snapshot()).revision, 1u);
    // The file is made by the first write, so a memory-only append on a new profile must leave
    // none behind.
    EXPECT_FALSE(QFile::exists(profile.file()));

    const QList<SavedTranscript> history = wait(store->append(dictation(2), true));
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].id, dictation(2).id);
    EXPECT_EQ(wait(store->snapshot()).revision, 3u);
    // The duplicate check covers records held only in memory: dictation 1 was never written, yet
    // appending it again is refused even when saving is asked for.
    EXPECT_EQ(refusal(store->append(dictation(1), true)), u"This transcript is already in history."_s);

    // A second store sees only what reached the file, so the unsaved dictation 1 is gone and
    // dictation 2 is the single record.
    const StoreSnapshot reopened = wait(openStore(profile.path)->snapshot());
    ASSERT_EQ(reopened.history.size(), 1);
    EXPECT_EQ(reopened.history[0], dictation(2));
}

// The revision runs 2 after the written append, 3 after the memory-only one, 4 after removing the
// memory-only record and 6 after removing the written one.
TEST(StoreHistory, RemoveFromMemoryAndDisk)
{
    Profile profile;
    const auto store = openStore(profile.path);
    wait(store->append(dictation(1), true));
    wait(store->append(dictation(2), false));
    EXPECT_EQ(wait(store->removeTranscript(dictation(2).id)).revision, 4u) << "memory only: one step";
    const StoreSnapshot removed = wait(store->removeTranscript(dictation(1).id));
    EXPECT_EQ(removed.revision, 6u) << "written: two steps";
    EXPECT_TRUE(removed.history.isEmpty());
    // Removing the same id twice is refused, not silently accepted.
    EXPECT_EQ(refusal(store->removeTranscript(dictation(1).id)), u"This record is no longer in history."_s);
    EXPECT_TRUE(wait(openStore(profile.path)->snapshot()).history.isEmpty());
}

// When a record leaves history its backup checkpoint goes too, and its id may be put in
// excludedDownloads. Whether it is put there depends on how the record left: trimming needs a
// confirmed fingerprint, while removal by the user is also satisfied by a remote revision.
TEST(StoreHistory, RemovalAndTrimmingKeepBackupBookkeeping)
{
    Profile profile;
    makeFolder(profile.path);
    StoreDocument d = document();
    d.history.clear();
    // Even numbers become dictations and odd ones meetings. Each is prepended, so number 0 ends up
    // last, as the oldest, and the file starts exactly at the limit of 500.
    for (int i = 0; i < 500; ++i)
        d.history.prepend(i % 2 ? emptyMeeting(i) : dictation(i));
    // The oldest dictation (index 0) only has a remote revision; the next one has a confirmed fingerprint.
    d.backup.checkpoints.insert(Json::uuidText(dictation(0).id), {.remoteRevision = 3});
    d.backup.checkpoints.insert(Json::uuidText(dictation(2).id), {.confirmed = QString(64, u'c')});
    d.backup.checkpoints.insert(Json::uuidText(dictation(4).id), {.remoteRevision = 4});
    writeFile(profile.file(), d.encode());
    const auto store = openStore(profile.path);

    // Trimming drops the oldest dictation without excluding it: a remote revision alone does not count.
    wait(store->append(dictation(600), true));
    // Each of the two appends pushes the count to 501 and so drops one record. The first drops
    // dictation 0. The second passes over meeting 1, which is protected, and drops dictation 2.
    wait(store->append(dictation(601), true));
    // Decodes the file itself, because the checkpoints and exclusions checked here must have been
    // written and not just changed in memory.
    const StoreDocument afterTrim = StoreDocument::decode(Json::parse(readFile(profile.file())).root(), Date{});
    EXPECT_EQ(afterTrim.history.size(), 500);
    EXPECT_FALSE(afterTrim.backup.checkpoints.contains(Json::uuidText(dictation(0).id)));
    EXPECT_FALSE(afterTrim.backup.checkpoints.contains(Json::uuidText(dictation(2).id)));
    // Only dictation 2 had a confirmed fingerprint, so it alone is excluded, although both
    // checkpoints are gone.
    EXPECT_EQ(afterTrim.backup.excludedDownloads, QSet<QUuid>{dictation(2).id});

    // Removal counts the remote revision.
    wait(store->removeTranscript(dictation(4).id));
    const StoreDocument afterRemoval = StoreDocument::decode(Json::parse(readFile(profile.file())).root(), Date{});
    EXPECT_EQ(afterRemoval.backup.excludedDownloads, (QSet<QUuid>{dictation(2).id, dictation(4).id}));
}

// A dictation that is not to be saved can still push an old record out of the full history. The
// file must then be rewritten without that record, or a restart would bring it back.
TEST(StoreHistory, AnUnsavedDictationTrimsTheFileToWhatHistoryShows)
{
    Profile profile;
    makeFolder(profile.path);
    StoreDocument d = document();
    d.assistantAccess = true;
    d.history.clear();
    for (int i = 0; i < 500; ++i)
        d.history.prepend(dictation(i));
    writeFile(profile.file(), d.encode());
    const auto store = openStore(profile.path);

    // 500 records plus dictation 700 make 501, so dictation 0, the oldest, is dropped and
    // dictation 1 becomes the last.
    const QList<SavedTranscript> history = wait(store->append(dictation(700), false));
    ASSERT_EQ(history.size(), 500);
    EXPECT_EQ(history.first().id, dictation(700).id);
    EXPECT_EQ(history.last().id, dictation(1).id);
    // A memory-only append normally adds one step. Here it adds two, because the trimming had to
    // be written.
    EXPECT_EQ(wait(store->snapshot()).revision, 2u) << "the dropped record was written away";
    EXPECT_EQ(refusal(store->removeTranscript(dictation(0).id)), u"This record is no longer in history."_s);

    // What the file holds, what an assistant reads and what a restart shows are history without
    // the unsaved dictation.
    const QList<SavedTranscript> onDisk = history.mid(1);
    EXPECT_EQ(NativeStore::readAssistantHistory(profile.path), onDisk);
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).history, onDisk);

    // With room again, another unsaved dictation drops nothing from the file.
    wait(store->removeTranscript(dictation(1).id));
    // Removing dictation 1 left 499 records in memory, so this one brings the count back to 500
    // without trimming.
    wait(store->append(dictation(701), false));
    const QList<SavedTranscript> later = wait(store->snapshot()).history;
    EXPECT_EQ(later.size(), 500);
    // The two newest records, 701 and 700, live only in memory, so the file must hold the other
    // 498.
    EXPECT_EQ(NativeStore::readAssistantHistory(profile.path), later.mid(2));
}

// Trimming takes the oldest dictation and not simply the oldest record. When meetings alone fill
// the limit there is nothing it may drop, and it throws instead of losing the new record
// unnoticed.
TEST(StoreHistory, TrimmingKeepsMeetings)
{
    QList<SavedTranscript> history;
    for (int i = 0; i < 499; ++i)
        history.append(emptyMeeting(i));
    history.append(dictation(1));
    // 499 meetings, dictation 1 at the old end and dictation 2 in front make 501. Dropping
    // dictation 1 leaves 500 with a meeting last.
    QList<SavedTranscript> added = QList<SavedTranscript>{dictation(2)} + history;
    const QList<SavedTranscript> trimmed = StoreValidation::trimDictationHistory(added);
    EXPECT_EQ(trimmed.size(), 500);
    EXPECT_EQ(trimmed.first().id, dictation(2).id);
    EXPECT_EQ(trimmed.last().mode, CaptureMode::meeting);

    // Turns the one old dictation into a meeting, so 500 meetings stand behind the new dictation.
    // Number 999 keeps its id apart from those of meetings 0 to 498.
    history.last() = emptyMeeting(999);
    added = QList<SavedTranscript>{dictation(2)} + history;
    try {
        StoreValidation::trimDictationHistory(added);
        // Reached only if no exception came; without it the test would pass when trimming wrongly
        // succeeded.
        ADD_FAILURE() << "500 meetings were trimmed";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), u"History contains 500 protected meeting records. This new transcript could not be saved; copy or export it. Existing meetings are preserved."_s);
    }
}

// Correcting an echo flag works on saved meetings only. persistedMeeting() gives a value just for
// a record that is a meeting and is in the file, so the memory-only meeting and the saved
// dictation both give none.
TEST(StoreHistory, MarkNotEchoAndPersistedMeeting)
{
    Profile profile;
    const auto store = openStore(profile.path);
    SavedTranscript meeting = emptyMeeting(0);
    meeting.text = u"We ship on Friday. Agreed."_s;
    meeting.rawText = meeting.text;
    meeting.duration = 4;
    // The first turn starts with its echo flag set, so the change to false below is a real one.
    // The second turn has no flag at all.
    meeting.segments = {TranscriptSegment{RecordFixtures::uuid(0x3000), u"We ship on Friday."_s, 0, 2, AudioChannel::microphone, std::nullopt, std::nullopt, true},
                        TranscriptSegment{RecordFixtures::uuid(0x3001), u"Agreed."_s, 2, 2, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt}};
    wait(store->append(meeting, true));
    SavedTranscript memoryOnly = emptyMeeting(1);
    wait(store->append(memoryOnly, false));
    wait(store->append(dictation(1), true));

    EXPECT_TRUE(wait(store->persistedMeeting(meeting.id)).has_value());
    EXPECT_FALSE(wait(store->persistedMeeting(memoryOnly.id)).has_value());
    EXPECT_FALSE(wait(store->persistedMeeting(dictation(1).id)).has_value());

    const QUuid segment = wait(store->persistedMeeting(meeting.id))->segments.first().id;
    // Read just before the call, so the check measures this one operation: the correction is
    // written but adds a single step, unlike a written append.
    const quint64 before = wait(store->snapshot()).revision;
    const SavedTranscript changed = wait(store->markNotEcho(meeting.id, segment));
    EXPECT_EQ(changed.segments.first().echo, std::optional(false));
    EXPECT_EQ(wait(store->snapshot()).revision, before + 1);
    EXPECT_EQ(wait(store->persistedMeeting(meeting.id))->segments.first().echo, std::optional(false));
    // The meeting is looked up before the turn is judged: a known meeting with an unknown turn and
    // an id that is no meeting give different sentences.
    EXPECT_EQ(refusal(store->markNotEcho(meeting.id, QUuid::createUuid())), u"This turn is no longer in the meeting."_s);
    EXPECT_EQ(refusal(store->markNotEcho(dictation(1).id, segment)), u"This meeting is no longer available in history."_s);
}

// Each case changes default settings in one respect and names the sentence expected. An empty
// expectation means the settings must be accepted.
TEST(StoreSettings, ValidationSentences)
{
    // Starts from fresh defaults on each call, so no case can affect another. Only NativeIssue is
    // caught; another exception would fail the test.
    const auto sentenceFor = [](const std::function<void(NativeSettings &)> &change) {
        NativeSettings settings;
        change(settings);
        try {
            StoreValidation::validate(settings);
        } catch (const NativeIssue &issue) {
            return issue.message();
        }
        return QString();
    };
    const QString language = u"Choose a supported language and silence setting."_s;
    const QString dictionary = u"Dictionary phrases must be unique, nonempty, and at most 200 characters."_s;
    const QString snippets = u"Snippets need unique spoken triggers of at most 60 characters and nonempty text of at most 4,000 characters."_s;
    const QString styles = u"App styles need a unique nonempty app identifier of at most 300 characters and a name of at most 200 characters."_s;
    const QString website = u"Enter a valid website domain without a URL, path or wildcard."_s;
    const struct
    {
        const char *name;
        std::function<void(NativeSettings &)> change;
        QString expected;
    } cases[] = {
        {"defaults", [](NativeSettings &) {}, {}},
        {"silence 3", [](NativeSettings &s) { s.silenceSeconds = 3; }, language},
        {"meeting limit 3601", [](NativeSettings &s) { s.meetingLimitSeconds = 3601; }, u"Choose a one, two or four-hour recording limit."_s},
        {"audio budget 500", [](NativeSettings &s) { s.dictationAudioBudgetMB = 500; }, u"Choose Off, 250 MB, 1 GB or 5 GB for dictation audio."_s},
        {"retention 14", [](NativeSettings &s) { s.meetingAudioRetentionDays = 14; }, u"Choose Keep until removed, 7, 30 or 90 days for saved meeting audio."_s},
        {"empty locale", [](NativeSettings &s) { s.localeIdentifier.clear(); }, language},
        {"501 dictionary entries", [](NativeSettings &s) {
             // One entry more than the 500 allowed. The entries are otherwise valid and unique, so
             // the count alone causes the refusal, which uses the general settings sentence and
             // not the dictionary one.
             for (int i = 0; i < 501; ++i)
                 s.dictionary.append({QUuid::createUuid(), u"word %1"_s.arg(i), u"Word"_s});
         }, language},
        {"spoken differs in case only", [](NativeSettings &s) {
             // Spoken phrases are compared without regard to case, so these two count as
             // duplicates.
             s.dictionary = {{QUuid::createUuid(), u"cue bern"_s, u"A"_s}, {QUuid::createUuid(), u"Cue Bern"_s, u"B"_s}};
         }, dictionary},
        {"same written twice", [](NativeSettings &s) {
             // Only the spoken side must be unique; two phrases may produce the same written text.
             s.dictionary = {{QUuid::createUuid(), u"one"_s, u"Same"_s}, {QUuid::createUuid(), u"two"_s, u"Same"_s}};
         }, {}},
        {"blank written", [](NativeSettings &s) { s.dictionary = {{QUuid::createUuid(), u"one"_s, u" \n"_s}}; }, dictionary},
        {"duplicate snippet id", [](NativeSettings &s) {
             // Triggers and texts differ, so the shared id is the only reason for the refusal, and
             // it has a sentence of its own.
             const QUuid id = QUuid::createUuid();
             s.snippets = {{id, u"one"_s, u"1"_s}, {id, u"two"_s, u"2"_s}};
         }, u"Snippet entries must have unique identifiers."_s},
        {"same trigger", [](NativeSettings &s) {
             // Trigger comparison ignores case and punctuation: the capitals and the exclamation
             // mark do not make the second trigger a different one.
             s.snippets = {{QUuid::createUuid(), u"my address"_s, u"1"_s}, {QUuid::createUuid(), u"My Address!"_s, u"2"_s}};
         }, snippets},
        {"trigger of 61", [](NativeSettings &s) { s.snippets = {{QUuid::createUuid(), QString(61, u'a'), u"1"_s}}; }, snippets},
        {"plain website", [](NativeSettings &s) { s.appWritingStyles = {{u"website:example.com"_s, u"Example"_s, WritingStyle::formal}}; }, {}},
        {"website address", [](NativeSettings &s) {
             // What follows the website: prefix must be a bare domain. A scheme and a path are
             // refused, while the plain domain in the case above passes.
             s.appWritingStyles = {{u"website:https://example.com/path"_s, u"Example"_s, WritingStyle::formal}};
         }, website},
        {"duplicate style id", [](NativeSettings &s) {
             s.appWritingStyles = {{u"org.example.mail"_s, u"Mail"_s, WritingStyle::formal}, {u"org.example.mail"_s, u"Mail 2"_s, WritingStyle::formal}};
         }, styles},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sentenceFor(c.change), c.expected) << c.name;
}

// The one-argument saveSettings() replaces what is stored. With a second argument it first
// compares that with the stored settings and refuses if they differ. applySettingsEdit() instead
// carries over only the fields that differ between its two arguments.
TEST(StoreSettings, SavesAndGuards)
{
    Profile profile;
    const auto store = openStore(profile.path);
    NativeSettings settings;
    wait(store->saveSettings(settings));
    EXPECT_EQ(wait(store->snapshot()).revision, 2u) << "identical settings still write";
    EXPECT_TRUE(QFile::exists(profile.file()));

    NativeSettings changed = settings;
    changed.autoPaste = false;
    // Stands for a caller whose idea of the stored settings is out of date. It differs from them
    // in one field, which is enough for the refusal.
    NativeSettings stale = settings;
    stale.removeFillers = false;
    EXPECT_EQ(refusal(store->saveSettings(changed, stale)), u"Local preferences changed during download. Review them and try again."_s);
    wait(store->saveSettings(changed, settings));
    EXPECT_FALSE(wait(store->snapshot()).settings.autoPaste);

    NativeSettings invalid = changed;
    invalid.silenceSeconds = 3;
    // Taken before the invalid save, to show that validation comes before writing and leaves the
    // file's bytes untouched.
    const QByteArray onDisk = readFile(profile.file());
    EXPECT_EQ(refusal(store->saveSettings(invalid)), u"Choose a supported language and silence setting."_s);
    EXPECT_EQ(readFile(profile.file()), onDisk);

    // An edit that changes nothing writes nothing.
    const quint64 revision = wait(store->snapshot()).revision;
    EXPECT_EQ(wait(store->applySettingsEdit(changed, changed)), changed);
    EXPECT_EQ(wait(store->snapshot()).revision, revision);
    // An edit of another field keeps the store's change.
    NativeSettings edited = settings;
    // The edit starts from the first settings, where autoPaste still has its default, while the
    // store already holds false. Both arguments agree on autoPaste, so it is no part of the edit
    // and the stored false stays; only saveHistory is taken over.
    edited.saveHistory = false;
    const NativeSettings merged = wait(store->applySettingsEdit(edited, settings));
    EXPECT_FALSE(merged.autoPaste);
    EXPECT_FALSE(merged.saveHistory);
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).settings, merged);
}

} // namespace

namespace {

// A save passes the new text and the text the caller believes is stored. A mismatch refuses it, so
// a draft changed elsewhere is not overwritten.
TEST(StoreScratchpad, GuardedSaves)
{
    Profile profile;
    const auto store = openStore(profile.path);
    const ScratchpadDraft start = wait(store->scratchpadDraft());
    const FormattedText empty{QString(), std::nullopt};

    EXPECT_EQ(refusal(store->saveScratchpad({u"x"_s, std::nullopt}, {QString(), TextFormatting{}})),
              u"The saved scratchpad changed. Copy your draft before reopening it."_s)
        << "no formatting is not formatting without runs";
    EXPECT_EQ(refusal(store->saveScratchpad({QString(100'001, u'a'), std::nullopt}, empty)),
              u"The draft supports up to 100,000 characters. Copy a section before adding more."_s);
    // The limit counts UTF-16 units, not visible characters. This emoji takes two, so 50,001 of
    // them make 100,002 units and exceed 100,000.
    EXPECT_EQ(refusal(store->saveScratchpad({u"\U0001F600"_s.repeated(50'001), std::nullopt}, empty)),
              u"The draft supports up to 100,000 characters. Copy a section before adding more."_s);

    // Exactly at the limit, so it must be accepted. Saving keeps the draft's id and creation time
    // and may only move its update time forward.
    const FormattedText full{QString(100'000, u'a'), std::nullopt};
    const ScratchpadDraft saved = wait(store->saveScratchpad(full, empty));
    EXPECT_EQ(saved.id, start.id);
    EXPECT_EQ(saved.createdAt, start.createdAt);
    EXPECT_GE(saved.updatedAt, start.updatedAt);
    // The store now holds the full text, so the empty text that was right a moment ago no longer
    // matches.
    EXPECT_EQ(refusal(store->saveScratchpad(empty, empty)), u"The saved scratchpad changed. Copy your draft before reopening it."_s);
    // Scratchpad saves reach the file, as the next check shows, but do not move the revision.
    EXPECT_EQ(wait(store->snapshot()).revision, 0u);
    EXPECT_EQ(wait(openStore(profile.path)->scratchpadDraft()), saved);
}

} // namespace

namespace {

// The second argument is the profile the caller expects to find, with nullopt meaning none yet. A
// wrong expectation is refused before anything is replaced.
TEST(StoreAccountAlerts, GuardedSavesAndTheAccountLimit)
{
    Profile profile;
    const auto store = openStore(profile.path);
    const auto alerts = [](int n) { return AccountAlertProfile{u"owner/%1"_s.arg(n), true, false, {}, std::nullopt}; };
    const QString changed = u"Account alert preferences changed. Refresh before trying again."_s;

    wait(store->saveAccountAlertProfile(alerts(0), std::nullopt));
    // The profile exists by now, so expecting none is refused. In the next check the expectation
    // is another owner's profile, with the same result.
    EXPECT_EQ(refusal(store->saveAccountAlertProfile(alerts(0), std::nullopt)), changed);
    EXPECT_EQ(refusal(store->saveAccountAlertProfile(alerts(0), alerts(1))), changed);
    // Adds owners 1 to 19 to owner 0, which makes 20, the most that fit. Owner 20 would be the
    // twenty-first.
    for (int i = 1; i < 20; ++i)
        wait(store->saveAccountAlertProfile(alerts(i), std::nullopt));
    EXPECT_EQ(refusal(store->saveAccountAlertProfile(alerts(20), std::nullopt)),
              u"Account alerts exceeded this device’s profile limit."_s);

    // Updating an existing owner must still work with the list full, because it replaces an entry
    // and the count stays at 20.
    AccountAlertProfile updated = alerts(0);
    updated.initialized = true;
    wait(store->saveAccountAlertProfile(updated, alerts(0)));
    EXPECT_EQ(wait(store->accountAlertProfile(u"owner/0"_s)), updated);
    EXPECT_EQ(wait(store->accountAlertProfile(u"owner/99"_s)), std::nullopt);
    const StoreDocument written = StoreDocument::decode(Json::parse(readFile(profile.file())).root(), Date{});
    ASSERT_EQ(written.accountAlerts.profiles.size(), 20);
    EXPECT_EQ(written.accountAlerts.profiles.last(), updated) << "a saved profile moves to the end";
    EXPECT_EQ(wait(store->snapshot()).revision, 0u);
}

} // namespace

namespace {

// Follows a pin from a local change to its confirmation. While pinPending is set, the account's
// value is ignored; once the pin is confirmed, the account's value is applied again.
TEST(StorePins, PendingPinsAndTheAccount)
{
    Profile profile;
    const auto store = openStore(profile.path);
    wait(store->append(dictation(1), true));
    EXPECT_EQ(refusal(store->setPinned(dictation(9).id, true, true)), u"This transcript is no longer available."_s);

    const SavedTranscript pinned = wait(store->setPinned(dictation(1).id, true, true));
    EXPECT_TRUE(pinned.pinned && pinned.pinPending);
    // A pin is not an edit of the transcript, so its source revision must stay as it was.
    EXPECT_EQ(pinned.sourceRevision, dictation(1).sourceRevision);
    wait(store->applyAccountPin(dictation(1).id, false)); // the pending local change wins
    wait(store->confirmPin(dictation(1).id, false));      // not what the record holds now
    EXPECT_TRUE(wait(store->snapshot()).history[0].pinPending);
    // Confirms the value the record really holds, and so clears the pending mark that the
    // mismatched confirmation left in place.
    wait(store->confirmPin(dictation(1).id, true));
    EXPECT_FALSE(wait(store->snapshot()).history[0].pinPending);
    // The same call that was ignored above now takes effect, since no local change is waiting.
    wait(store->applyAccountPin(dictation(1).id, false));
    const SavedTranscript reopened = wait(openStore(profile.path)->snapshot()).history[0];
    EXPECT_FALSE(reopened.pinned);
    EXPECT_FALSE(reopened.pinPending);
}

// Suggestions draw on the user's own dictations, and dismissing one is stored as learning data
// that survives a reopen.
TEST(StoreLearning, SuggestionTextsAndDismissals)
{
    Profile profile;
    const auto store = openStore(profile.path);
    SavedTranscript imported = dictation(2);
    imported.imported = true;
    // The imported record has no learning baseline either, and its text must not be offered for
    // suggestions.
    imported.learningBaseline.reset();
    wait(store->append(dictation(1), true));
    wait(store->append(imported, true));
    EXPECT_EQ(wait(store->snippetSuggestionTexts()), QStringList{dictation(1).text});

    const QString gone = u"This suggestion is no longer available."_s;
    // Empty text, 4,001 characters and an unknown candidate id are all answered with the same
    // sentence. Exactly 4,000 characters are accepted below.
    EXPECT_EQ(refusal(store->dismissSnippetSuggestion(QString())), gone);
    EXPECT_EQ(refusal(store->dismissSnippetSuggestion(QString(4001, u'a'))), gone);
    EXPECT_EQ(refusal(store->dismissVocabularyCandidate(QUuid::createUuid())), gone);
    const quint64 before = wait(store->snapshot()).revision;
    const VocabularyLearning learning = wait(store->dismissSnippetSuggestion(QString(4000, u'a')));
    EXPECT_EQ(wait(store->snapshot()).revision, before + 1);
    EXPECT_EQ(wait(openStore(profile.path)->snapshot()).learning, learning);
}

} // namespace

namespace {

// The first account to claim the profile becomes its owner. A different account is refused, and
// that refusal also switches backup off in the file while keeping the first owner.
TEST(StoreBackup, ClaimAndPause)
{
    Profile profile;
    const auto store = openStore(profile.path);
    wait(store->append(dictation(1), true));
    wait(store->append(dictation(2), false));
    const AccountBackupSnapshot first = wait(store->backupSnapshot());
    EXPECT_EQ(first.transcripts.size(), 1) << "only what the file holds";
    EXPECT_EQ(first.state.owner, std::nullopt);

    EXPECT_EQ(refusal(store->claimBackup(QString())), u"Invalid backup account."_s);
    // 4,097 characters is one too many; the 4,096 claimed next is the longest owner accepted.
    EXPECT_EQ(refusal(store->claimBackup(QString(4097, u'a'))), u"Invalid backup account."_s);
    wait(store->claimBackup(QString(4096, u'a')));
    EXPECT_EQ(wait(store->backupSnapshot()).state.owner, QString(4096, u'a'));

    const QByteArray before = readFile(profile.file());
    wait(store->claimBackup(QString(4096, u'a')));
    EXPECT_EQ(readFile(profile.file()), before) << "the same owner writes nothing";

    // Only the start of the sentence is compared, as the message goes on after it.
    EXPECT_TRUE(refusal(store->claimBackup(u"other"_s)).startsWith(u"Backup paused: this local profile belongs to another account."_s));
    // Read through a new store, to prove that the pause was written although the call itself
    // failed.
    const AccountBackupState paused = wait(openStore(profile.path)->backupSnapshot()).state;
    EXPECT_EQ(paused.owner, QString(4096, u'a'));
    EXPECT_FALSE(paused.enabled);
    wait(store->setBackupEnabled(true));
    EXPECT_TRUE(wait(openStore(profile.path)->backupSnapshot()).state.enabled);
    // The two appends gave 2 + 1 = 3, and no claim, pause or switch since then has added to it.
    EXPECT_EQ(wait(store->snapshot()).revision, 3u) << "bookkeeping leaves the revision alone";
}

} // namespace
