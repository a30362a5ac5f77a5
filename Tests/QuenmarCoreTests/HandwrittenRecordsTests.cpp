// Stored documents typed by hand from the records' field tables, not written by our own codecs:
// a key spelt or ruled wrongly in a codec table fails here even when reading and writing agree.

#include <QuenmarCore/Account/AccountAlertState.h>
#include <QuenmarCore/Account/AccountBackupState.h>
#include <QuenmarCore/History/MeetingContinuation.h>
#include <QuenmarCore/History/SavedTranscript.h>
#include <QuenmarCore/History/ScratchpadDraft.h>
#include <QuenmarCore/Settings/NativeSettings.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>

#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace Qt::StringLiterals;

namespace {

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's fatal assertions cannot be used in a
// function that returns a value. A file that does not open is therefore reported by name here, and
// the caller goes on with empty bytes, so later failures in the same test may only be its
// consequences.
QByteArray handwritten(const char *name)
{
    // QUENMAR_GOLDEN_DIR has to be a string literal, since it is joined to "/Handwritten/" at
    // compile time. These documents have a subfolder of their own, apart from the generated golden
    // files that GoldenRecordsTests reads from the folder above.
    QFile file(QStringLiteral(QUENMAR_GOLDEN_DIR "/Handwritten/") + QLatin1StringView(name) + u".json"_s);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Turns a typed id into a QUuid. QUuid::fromString gives the null id for malformed text instead of
// failing, so a mistyped digit is reported here with its text and not left to show up as a
// puzzling mismatch between records.
QUuid uuid(const char *text)
{
    const QUuid id = QUuid::fromString(QLatin1StringView(text));
    EXPECT_FALSE(id.isNull()) << text;
    return id;
}

// The document read as its record, and that record written back as the same JSON (key order and
// spacing aside): every key of the table is read from, and written to, the name the table gives.
template<class T>
T readAndWriteBack(const char *name, bool everyKeyWritten = true)
{
    const QByteArray bytes = handwritten(name);
    const T record = Json::decode<T>(bytes);
    // Pass false for a document that leaves keys out. Writing its record back need not give the
    // same set of keys, so such a document is only decoded and the caller's comparison is the
    // whole check.
    if (everyKeyWritten) {
        // Both sides go through Qt's own JSON reader, so key order and spacing drop out without
        // relying on the codecs under test. A key written as null still differs from a key left
        // out.
        EXPECT_EQ(QJsonDocument::fromJson(Json::write(record)), QJsonDocument::fromJson(bytes)) << name << ": "
                                                                                               << Json::write(record).constData();
    }
    // The round trip alone would miss two keys swapped in both directions: bold read as italic and
    // written back as bold gives the same JSON. Callers must therefore also compare the returned
    // record with one built field by field.
    return record;
}

// Formatting with a single run. The start and length count from the beginning of the text it
// belongs to: runs(0, 6, ...) on "Budget review at 10:30" covers "Budget".
TextFormatting runs(qint64 start, qint64 length, bool bold, bool italic, bool underline, qint64 heading)
{
    TextFormatting formatting;
    formatting.runs.append({.start = start, .length = length, .bold = bold, .italic = italic, .underline = underline, .heading = heading});
    return formatting;
}

} // namespace

TEST(HandwrittenRecords, MeetingTranscript)
{
    // These four ids tie the record together: ada and audio name the speakers that segments and
    // one action refer to, while first and second name the segments that the review and the
    // speaker suggestion cite. Changing one here means changing each place it stands in the JSON
    // file.
    const char *ada = "A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D", *audio = "B2C3D4E5-F6A7-4B8C-9D0E-1F2A3B4C5D6E";
    const char *first = "0B7E5A1C-2D3F-4E6A-8B9C-1D2E3F4A5B6C", *second = "9C8B7A6D-5E4F-4321-A0B9-C8D7E6F5A4B3";
    SavedTranscript expected;
    expected.id = uuid("6F1C2B9E-83D4-4A5B-9C7E-2D1F0A3B4C5D");
    // The half second shows that fractions survive. Like 1830.25 and 4.75 below, it is exact in
    // binary, so plain equality holds without a tolerance.
    expected.createdAt = Date{788918400.5};
    expected.mode = CaptureMode::meeting;
    expected.title = u"Meeting 2026-01-01 09:00"_s;
    expected.text = u"Ada: Budget review at 10:30 — Q3 numbers.\n\nGrace: Ship v2.1 by Friday."_s;
    expected.rawText = u"budget review at 10:30 q3 numbers ship v2.1 by friday"_s;
    expected.readableSource = u"4f2d9c1e6b7a8d3f0e5c2b1a9d8c7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c0d"_s;
    expected.readableVersion = 2;
    expected.paragraphCache = ParagraphCleanupCache{
        .fingerprint = u"v2:4f2d9c1e"_s,
        .entries = {{u"p0"_s, u"Budget review at 10:30 — Q3 numbers."_s}, {u"p1"_s, u"Ship v2.1 by Friday."_s}}};
    expected.duration = 1830.25;
    // The two segments differ in channel, speaker and their trailing optional fields: the first
    // has formatting and false, the second no formatting and true. The dictation test below leaves
    // both unset, so false and unset are held apart.
    expected.segments = {
        TranscriptSegment{uuid(first), u"Budget review at 10:30 — Q3 numbers."_s, 0.5, 4.75, AudioChannel::microphone, uuid(ada),
                          runs(0, 6, true, false, false, 0), false},
        TranscriptSegment{uuid(second), u"Ship v2.1 by Friday."_s, 12, 2.5, AudioChannel::system, uuid(audio), std::nullopt, true},
    };
    expected.delivery = u"Saved"_s;
    expected.cleanupNotice =
        u"Connection interrupted. Your available text is preserved; some audio may not have been transcribed."_s;
    expected.sourceRevision = 3;
    expected.meetingPartIDs = {uuid("D4E5F6A7-B8C9-4D0E-9F1A-2B3C4D5E6F7A")};
    MeetingSpeaker confirmed;
    confirmed.id = uuid(ada);
    confirmed.label = u"Ada"_s;
    confirmed.channel = AudioChannel::microphone;
    confirmed.participantID = uuid("E5F6A7B8-C9D0-4E1F-8A2B-3C4D5E6F7A8B");
    confirmed.confirmed = true;
    // The counterpart of the confirmed speaker: no participant is set and the confirmed flag keeps
    // its default, while the suggestion names the segment it was drawn from.
    MeetingSpeaker suggested;
    suggested.id = uuid(audio);
    suggested.label = u"Meeting audio · Speaker 2"_s;
    suggested.channel = AudioChannel::system;
    suggested.suggestion = SpeakerSuggestion{u"Grace"_s, SpeakerSuggestion::Source::spoken, uuid(second)};
    expected.speakers = {confirmed, suggested};
    expected.notes = u"Follow up on Q3."_s;
    expected.notesFormatting = runs(0, 9, false, true, true, 0);
    MeetingReview review;
    // The same revision as the transcript's own sourceRevision above.
    review.sourceRevision = 3;
    review.generatedAt = Date{788920000};
    review.model = u"notes-model-2026-01"_s;
    // One insight cites a segment and has no last field, the other cites none and has "Release"
    // there, so an empty list and an unset optional are both met. The decision below also leaves
    // its kind unset.
    review.summary = {
        MeetingInsight{uuid("11111111-2222-4333-8444-555555555555"), u"The Q3 budget was reviewed."_s, {uuid(first)},
                       SummaryNoteKind::recap, std::nullopt},
        MeetingInsight{uuid("22222222-3333-4444-8555-666666666666"), u"Release timing."_s, {}, SummaryNoteKind::topic, u"Release"_s},
    };
    review.decisions = {
        MeetingInsight{uuid("33333333-4444-4555-8666-777777777777"), u"Ship v2.1 on Friday."_s, {uuid(second)}, std::nullopt, std::nullopt}};
    // The second action has neither a speaker nor a due text. Because the written JSON is compared
    // too, its unset fields must be written in the very form the file uses.
    review.actions = {
        MeetingAction{uuid("44444444-5555-4666-8777-888888888888"), u"Ship v2.1."_s, {uuid(second)}, uuid(audio), u"by Friday"_s},
        MeetingAction{uuid("55555555-6666-4777-8888-999999999999"), u"Send the Q3 numbers."_s, {}, std::nullopt, std::nullopt},
    };
    expected.meetingReview = review;
    expected.pinned = true;
    expected.pinPending = true;

    EXPECT_EQ(readAndWriteBack<SavedTranscript>("meetingTranscript"), expected);
}

// A dictation as an older file holds it: the defaulted keys are left out and take their defaults.
TEST(HandwrittenRecords, DictationTranscriptWithItsDefaults)
{
    SavedTranscript expected;
    expected.id = uuid("7A8B9C0D-1E2F-4A3B-8C4D-5E6F7A8B9C0D");
    expected.createdAt = Date{788918460.25};
    expected.mode = CaptureMode::dictation;
    expected.title = u"Call Dana back at 10:30 am"_s;
    expected.text = u"Call Dana back at 10:30 am — re: invoice 2024-117."_s;
    expected.rawText = u"call dana back at ten thirty am re invoice 2024 117"_s;
    // Starts at 5 and runs for 4, which is "Dana" in "Call Dana back".
    expected.formatting = runs(5, 4, true, false, false, 0);
    expected.dictationSummary = DictationSummary{u"Call Dana about invoice 2024-117."_s,
                                                 u"0a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9"_s,
                                                 u"summary-model"_s, Date{788918470}};
    expected.learningBaseline = expected.text;
    expected.duration = 4.5;
    // The segment repeats the raw text, not the cleaned one, and leaves its four optional fields
    // unset.
    expected.segments = {TranscriptSegment{uuid("8B9C0D1E-2F3A-4B4C-9D5E-6F7A8B9C0D1E"), expected.rawText, 0, 4.5, std::nullopt,
                                           std::nullopt, std::nullopt, std::nullopt}};
    expected.delivery = u"Saved"_s;

    // False because the file leaves out the defaulted keys, so the JSON written back is not
    // compared with it.
    const SavedTranscript read = readAndWriteBack<SavedTranscript>("dictationTranscript", false);
    EXPECT_EQ(read, expected);
    // The expected record gets these fields from the same defaults, so equality alone would still
    // hold if a default were changed. These lines pin the values that older files rely on.
    EXPECT_EQ(read.sourceRevision, 0);
    EXPECT_TRUE(read.meetingPartIDs.isEmpty() && read.speakers.isEmpty() && read.notes.isEmpty());
    EXPECT_FALSE(read.imported || read.pinned || read.pinPending);
}

TEST(HandwrittenRecords, SettingsScratchpadContinuationBackupAndAlerts)
{
    // Five records share this test, each with its own file. The expectations are not fatal, so a
    // mismatch in one record does not keep the later ones from being compared.
    NativeSettings settings;
    settings.dictationModifier = DictationModifier::rightOption;
    settings.dictationShortcutMode = ShortcutMode::toggle;
    settings.pauseMediaWhileDictating = true;
    settings.rewriteShortcut = RewriteShortcut::controlOptionR;
    settings.spokenPunctuation = true;
    settings.suggestMeetingRecording = false;
    settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
    settings.meetingTranscriptionProvider = MeetingTranscriptionProvider::online;
    settings.meetingLimitSeconds = 7200;
    settings.meetingAudioRetentionDays = 30;
    settings.dictationAudioBudgetMB = 250;
    settings.speechProvider = SpeechProvider::openAI;
    settings.codingDictation = true;
    settings.cleanupProvider = SpeechProvider::onDevice;
    settings.cloudLanguageHints = {u"en"_s, u"hi"_s};
    settings.localeIdentifier = u"en-GB"_s;
    settings.silenceSeconds = 2;
    settings.suppressNoise = true;
    settings.removeFillers = false;
    settings.intelligentCleanup = false;
    settings.autoPaste = false;
    settings.saveHistory = false;
    settings.dictionary = {{uuid("1D2E3F4A-5B6C-4D7E-8F9A-0B1C2D3E4F5A"), u"cube cuddle"_s, u"kubectl"_s}};
    settings.snippets = {{uuid("2E3F4A5B-6C7D-4E8F-9A0B-1C2D3E4F5A6B"), u"my address"_s, u"12 Harbour Road, Leith"_s}};
    settings.defaultWritingStyle = WritingStyle::formal;
    settings.appWritingStyles = {{u"website:mail.example.com"_s, u"Example Mail"_s, WritingStyle::concise}};
    settings.websiteWritingStylesEnabled = true;
    settings.destinationContextEnabled = true;
    settings.learnWordsAutomatically = false;
    EXPECT_EQ(readAndWriteBack<NativeSettings>("settings"), settings);

    // The run covers "Agenda", the first line, as a bold heading of level 1. The line breaks in
    // the text also have to survive their JSON escapes.
    const ScratchpadDraft scratchpad{uuid("C0FFEE00-1234-4567-89AB-CDEF01234567"), Date{788918000}, Date{788918999.75},
                                     u"Agenda\n- budget 2024-Q3\n- v2.1 launch"_s, runs(0, 6, true, false, false, 1)};
    EXPECT_EQ(readAndWriteBack<ScratchpadDraft>("scratchpad"), scratchpad);

    // Takes its id, revision 3 and duration 1830.25 from the transcript in the MeetingTranscript
    // test, as a continuation of that meeting would.
    const MeetingContinuation continuation(uuid("6F1C2B9E-83D4-4A5B-9C7E-2D1F0A3B4C5D"), 3, 1830.25);
    EXPECT_EQ(readAndWriteBack<MeetingContinuation>("meetingContinuation"), continuation);

    AccountBackupState backup;
    backup.owner = u"user_2fQ9x"_s;
    backup.enabled = false;
    backup.excludedDownloads = QSet<QUuid>{uuid("3F4A5B6C-7D8E-4F9A-8B1C-2D3E4F5A6B7C")};
    AccountBackupState::Checkpoint preferences;
    // The two fingerprints hold the same digits, one in lower case and one in upper case. QString
    // equality minds case, so a codec that normalised either of them would fail the comparison
    // below.
    preferences.confirmed = u"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"_s;
    preferences.remoteConfirmed = u"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"_s;
    preferences.localBase = QByteArray(R"({"a":1})");
    preferences.remoteBase = QByteArray(R"({"a":2})");
    preferences.remoteRevision = 17;
    // Only the pending field is set, unlike the preferences checkpoint, so a checkpoint whose
    // other fields keep their defaults is read and written as well.
    AccountBackupState::Checkpoint record;
    record.pending = u"60303ae22b998861bce3b28f33eec1be758a213c86c93c076dbe9f558c11c752"_s;
    backup.checkpoints = {{AccountBackupState::preferencesKey, preferences}, {u"6f1c2b9e-83d4-4a5b-9c7e-2d1f0a3b4c5d"_s, record}};
    const AccountBackupState readBackup = readAndWriteBack<AccountBackupState>("backupState");
    EXPECT_EQ(readBackup, backup);
    // Equality only shows that the fields were read as typed. Running validate() on the decoded
    // state also shows that the record's own rules accept it, including the upper-case
    // fingerprint.
    EXPECT_NO_THROW(readBackup.validate());

    AccountAlertState alerts;
    // The first profile has both flags on and two ids, the second has both off and an empty set,
    // so an empty collection goes through the codec too.
    alerts.profiles = {
        {u"user_2fQ9x"_s, true, true, {uuid("4A5B6C7D-8E9F-4A0B-9C2D-3E4F5A6B7C8D"), uuid("5B6C7D8E-9F0A-4B1C-8D3E-4F5A6B7C8D9E")}, std::nullopt},
        {u"user_7kL2m"_s, false, false, {}, std::nullopt},
    };
    EXPECT_EQ(readAndWriteBack<AccountAlertState>("alertState"), alerts);
}
