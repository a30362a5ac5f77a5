/*
 * Builds records by hand as plain values, so each caller gets its own copy to change. Identifiers
 * come from uuid() with small numbers, and equal numbers are what tie speakers, segments and notes
 * together within a record. Formatting ranges come from run() and count positions in a particular
 * text, and digests are taken over particular texts, so changing a string means checking the
 * values that depend on it. everyFieldTranscript() is put together from the meeting and the
 * dictation, and therefore follows changes to either.
 */
#pragma once

// Fully populated saved records with fixed identifiers and times, shared by the tests, the
// benchmarks and the fuzz seeds. Every value passes the checks made on reading.

#include <QuenmarCore/Account/AccountAlertState.h>
#include <QuenmarCore/Account/AccountBackupState.h>
#include <QuenmarCore/History/SavedTranscript.h>
#include <QuenmarCore/History/ScratchpadDraft.h>
#include <QuenmarCore/Settings/NativeSettings.h>

namespace quenmar::RecordFixtures {

// Writes n as four hexadecimal digits into the first group: uuid(0x10) is
// 00000010-5EED-4A11-9B00-C0FFEE000000. Keep n at or below 0xFFFF; a fifth digit makes the group
// too long, and fromString then returns a null identifier.
inline QUuid uuid(int n)
{
    return QUuid::fromString(QStringLiteral("0000%1-5EED-4A11-9B00-C0FFEE000000").arg(n, 4, 16, QLatin1Char('0')).toUpper());
}

// Start and length count QString's UTF-16 units, so an emoji such as \U0001F44D takes two. The
// fifth member is false in every run made here.
inline TextFormatting::Run run(qint64 start, qint64 length, bool bold, bool italic, qint64 heading = 0)
{
    return {start, length, bold, italic, false, heading};
}

// A meeting with two voices, an echo, personal notes, generated notes, readable text and a
// joined part. It carries no dictation parts.
inline SavedTranscript meetingTranscript()
{
    // Named once because they are used again below: the first two join segments and an action to
    // their speakers, the others are cited by the notes as their sources.
    const QUuid ada = uuid(0x10);
    const QUuid room = uuid(0x11);
    const QUuid first = uuid(0x20);
    const QUuid second = uuid(0x21);
    const QUuid echo = uuid(0x22);

    SavedTranscript t;
    t.id = uuid(1);
    t.createdAt = Date{789912000.25};
    t.mode = CaptureMode::meeting;
    t.title = QStringLiteral("Meeting 12 Jan 2026 at 10:00");
    t.text = QStringLiteral("Ada: Let’s ship on Friday / the 16th.\n\nMeeting audio · Speaker B: Agreed \U0001F44D");
    t.rawText = QStringLiteral("lets ship on friday the 16th agreed");
    // The digest covers the segments' texts joined by a space, without the speaker labels of
    // t.text and without the echo. It has to change along with those segments.
    t.readableSource = DictationSummary::digest(QStringLiteral("Let’s ship on Friday / the 16th. Agreed \U0001F44D"));
    t.readableVersion = 2;
    t.paragraphCache = ParagraphCleanupCache{QStringLiteral("v2:en"), {{QStringLiteral("p0"), QStringLiteral("Let’s ship on Friday.")},
                                                                     {QStringLiteral("p1"), QStringLiteral("Agreed.")}}};
    t.duration = 95.5;
    // The last value takes all three states an optional flag can have: unset, false and true. The
    // echo starts at 4.6, a tenth of a second after the system audio it repeats at 4.5, and is on
    // the microphone channel under the other speaker.
    t.segments = {
        TranscriptSegment{first, QStringLiteral("Let’s ship on Friday / the 16th."), 0, 4.25, AudioChannel::microphone, ada,
                          TextFormatting{{run(0, 5, true, false)}}, std::nullopt},
        TranscriptSegment{second, QStringLiteral("Agreed \U0001F44D"), 4.5, 1.75, AudioChannel::system, room, std::nullopt, false},
        TranscriptSegment{echo, QStringLiteral("Agreed"), 4.6, 1.5, AudioChannel::microphone, ada, std::nullopt, true},
    };
    t.delivery = QStringLiteral("Saved");
    t.cleanupNotice = QStringLiteral("Cleanup was limited because the connection dropped.");
    t.sourceRevision = 3;
    t.meetingPartIDs = {uuid(2)};
    // The two speakers fill opposite optional members: the first has an identifier and a flag but
    // no suggestion, the second only a suggestion.
    t.speakers = {
        MeetingSpeaker{ada, QStringLiteral("Ada"), AudioChannel::microphone, uuid(0x30), true, std::nullopt},
        MeetingSpeaker{room, QStringLiteral("Meeting audio · Speaker B"), AudioChannel::system, std::nullopt, std::nullopt,
                       SpeakerSuggestion{QStringLiteral("Grace"), SpeakerSuggestion::Source::calendar, std::nullopt}},
    };
    t.notes = QStringLiteral("Follow up with finance.");
    // Position 15 with length 7 is the word "finance".
    t.notesFormatting = TextFormatting{{run(15, 7, false, true)}};
    // Reads t.sourceRevision, so that must be assigned first; otherwise the notes would carry the
    // default revision instead of 3.
    t.meetingReview = MeetingReview{
        t.sourceRevision, Date{789912400}, QStringLiteral("notes-model-1"),
        {MeetingInsight{uuid(0x40), QStringLiteral("The team will ship on Friday."), {first, second}, SummaryNoteKind::recap, QStringLiteral("Release")}},
        {MeetingInsight{uuid(0x41), QStringLiteral("Ship on Friday the 16th."), {first}, std::nullopt, std::nullopt}},
        {MeetingAction{uuid(0x42), QStringLiteral("Prepare the release"), {first}, ada, QStringLiteral("Friday the 16th")}},
    };
    t.pinned = true;
    t.pinPending = true;
    return t;
}

// A dictation with formatting, a current summary and a learning baseline.
inline SavedTranscript dictationTranscript()
{
    SavedTranscript t;
    t.id = uuid(3);
    t.createdAt = Date{789900000.125};
    t.mode = CaptureMode::dictation;
    t.text = QStringLiteral("Project update\nThe draft is ready for review.");
    // The text is 45 characters long, under the limit of 70, so the title is the whole text with
    // its line break.
    t.title = t.text.left(70);
    t.rawText = QStringLiteral("project update the draft is ready for review");
    // The first run is the 14 characters of "Project update", marked as a heading. The line break
    // is at 14, so the second line begins at 15 and position 19 is "draft".
    t.formatting = TextFormatting{{run(0, 14, true, false, 1), run(19, 5, false, true)}};
    // The digest is taken from t.text as it stands, which is what makes the summary current. A
    // test that changes the text afterwards has a summary of the earlier text.
    t.dictationSummary = DictationSummary{QStringLiteral("The draft is ready."), DictationSummary::digest(t.text),
                                          QStringLiteral("summary-model"), Date{789900060}};
    t.learningBaseline = t.text;
    t.duration = 6.5;
    t.segments = {TranscriptSegment{uuid(0x50), t.rawText, 0.25, 6, AudioChannel::microphone, std::nullopt, std::nullopt, std::nullopt}};
    t.delivery = QStringLiteral("Saved");
    t.sourceRevision = 1;
    return t;
}

// Every one of the stored fields set at once, for codec round trips. No store would keep it:
// it mixes meeting and dictation parts.
inline SavedTranscript everyFieldTranscript()
{
    SavedTranscript t = meetingTranscript();
    const SavedTranscript dictation = dictationTranscript();
    t.formatting = TextFormatting{{run(0, 3, true, false)}};
    // Its digest still belongs to the dictation's text, not to the meeting text held by this
    // record.
    t.dictationSummary = dictation.dictationSummary;
    t.learningBaseline = t.text;
    t.imported = true;
    return t;
}

// Every setting away from its default, so that a field a codec drops shows up as a difference.
inline NativeSettings settings()
{
    // A setting added to NativeSettings needs a line here too. Left at its default, it would
    // compare equal after a round trip even if the codec had dropped it.
    NativeSettings s;
    s.dictationModifier = DictationModifier::rightOption;
    s.dictationShortcutMode = ShortcutMode::toggle;
    s.pauseMediaWhileDictating = true;
    s.rewriteShortcut = RewriteShortcut::controlOptionR;
    s.spokenPunctuation = true;
    s.suggestMeetingRecording = false;
    s.meetingRecordingMode = MeetingRecordingMode::recoverable;
    s.meetingTranscriptionProvider = MeetingTranscriptionProvider::online;
    s.meetingLimitSeconds = 3600;
    s.meetingAudioRetentionDays = 30;
    s.dictationAudioBudgetMB = 250;
    s.speechProvider = SpeechProvider::openAI;
    s.codingDictation = true;
    s.cleanupProvider = SpeechProvider::onDevice;
    s.cloudLanguageHints = {QStringLiteral("de"), QStringLiteral("fr")};
    s.localeIdentifier = QStringLiteral("de-CH");
    s.silenceSeconds = 0.5; // out of range on purpose: decoding never checks
    s.suppressNoise = true;
    s.removeFillers = false;
    s.intelligentCleanup = false;
    s.autoPaste = false;
    s.saveHistory = false;
    s.dictionary = {{uuid(0x60), QStringLiteral("cue bern"), QStringLiteral("Kubernetes")}};
    // The slash is a character that some JSON writers escape and others leave bare.
    s.snippets = {{uuid(0x61), QStringLiteral("my address"), QStringLiteral("1 Main St/Apt 2")}};
    s.defaultWritingStyle = WritingStyle::formal;
    // Two kinds of key: one with a "website:" prefix and one that is a dotted application name.
    s.appWritingStyles = {{QStringLiteral("website:example.com"), QStringLiteral("Example"), WritingStyle::casual},
                          {QStringLiteral("org.example.mail"), QStringLiteral("Mail"), WritingStyle::concise}};
    s.websiteWritingStylesEnabled = true;
    s.destinationContextEnabled = true;
    s.learnWordsAutomatically = false;
    return s;
}

// A paused backup bound to an owner, with a full checkpoint and an empty one.
inline AccountBackupState backupState()
{
    AccountBackupState state;
    state.owner = QStringLiteral("owner/1");
    state.enabled = false;
    // QSet iterates in no fixed order, so encoded output can list these two either way round
    // unless the encoder sorts them.
    state.excludedDownloads = QSet<QUuid>{uuid(0x70), uuid(0x71)};
    AccountBackupState::Checkpoint full;
    // Each of the three strings repeats a different letter, so values stored under the wrong field
    // show up in a comparison.
    full.confirmed = QString(64, u'a');
    full.pending = QString(64, u'b');
    full.remoteConfirmed = QString(64, u'C');
    full.localBase = QByteArray("{\"a\":1}");
    // The length is needed: without it the array would end at the zero byte and be empty. The byte
    // 0xFF never occurs in UTF-8, so this value does not survive being treated as text.
    full.remoteBase = QByteArray("\x00\xFF", 2);
    full.remoteRevision = 42;
    state.checkpoints.insert(AccountBackupState::preferencesKey, full);
    // toString() gives lower case, so the key is raised to upper case:
    // 00000072-5EED-4A11-9B00-C0FFEE000000. The braces stand for a checkpoint with every member at
    // its default.
    state.checkpoints.insert(uuid(0x72).toString(QUuid::WithoutBraces).toUpper(), {});
    return state;
}

// Two profiles at opposite ends: one with both flags on, two identifiers and a date, the other
// with the flags off, an empty list and no date.
inline AccountAlertState alertState()
{
    AccountAlertState state;
    state.profiles.append(AccountAlertProfile{QStringLiteral("owner/1"), true, true, {uuid(0x80), uuid(0x81)}, Date{820000000}});
    state.profiles.append(AccountAlertProfile{QStringLiteral("owner/2"), false, false, {}, std::nullopt});
    return state;
}

// The text holds a line break, a slash and double quotes, and JSON must escape the break and the
// quotes. The heading run covers the four letters of "Plan", and the dates lie 99.5 seconds apart.
inline ScratchpadDraft scratchpad()
{
    return ScratchpadDraft{uuid(0x90), Date{789900000.5}, Date{789900100}, QStringLiteral("Plan\nShip it / \"soon\""),
                           TextFormatting{{run(0, 4, true, false, 2)}}};
}

} // namespace quenmar::RecordFixtures
