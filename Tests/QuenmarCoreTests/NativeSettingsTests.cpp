/*
 * Fixes how the user's settings are read from JSON, written back, compared and merged. Most
 * decoding tests start from an object with only the required keys and change one thing, so each
 * result can be traced to a single key. The merge tests call applyingChanges on the current
 * settings and pass the settings an edit started from together with the edited ones. Fields
 * changed on one side are combined, and a field changed differently on both sides throws a
 * NativeIssue. Equality matters throughout, because it also decides what counts as a change.
 */
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/Settings/NativeSettings.h>

#include <TestSupport/CodecTesting.h>
#include <TestSupport/RecordFixtures.h>

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

// Fixed identifiers let entries built separately compare equal, so the dictionary tests differ
// only in the texts they change.
const QUuid firstId = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
const QUuid secondId = QUuid::fromString(QStringLiteral("0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"));

// Only the keys every stored settings object has carried from the start.
const char *const requiredOnly = R"({"localeIdentifier":"en-US","silenceSeconds":1,"suppressNoise":false,)"
                                 R"("removeFillers":true,"intelligentCleanup":true,"autoPaste":true,)"
                                 R"("saveHistory":true,"dictionary":[]})";

// Parses the text again on each call, so a test can add or remove keys without affecting another.
QJsonObject requiredObject()
{
    return CodecTesting::tree(requiredOnly).toObject();
}

} // namespace

TEST(NativeSettings, DefaultsOfANewProfile)
{
    const NativeSettings s;
    EXPECT_EQ(s.dictationModifier, DictationModifier::fn);
    EXPECT_EQ(s.dictationShortcutMode, ShortcutMode::automatic);
    EXPECT_TRUE(s.suggestMeetingRecording);
    // 14400 seconds are four hours.
    EXPECT_EQ(s.meetingLimitSeconds, 14400.0);
    EXPECT_EQ(s.localeIdentifier, QStringLiteral("en-US"));
    EXPECT_EQ(s.silenceSeconds, 1.0);
    // Unset is a state of its own here: the cleanup provider then follows the speech provider, as
    // a later test shows.
    EXPECT_EQ(s.cleanupProvider, std::nullopt);
    EXPECT_TRUE(s.learnWordsAutomatically);
    EXPECT_EQ(NativeSettings::silenceOptions, (std::array<double, 5>{0, 1, 2, 4, 8}));
    EXPECT_EQ(NativeSettings::defaultSilenceSeconds, 1.0);
}

TEST(NativeSettings, RequiredKeysAloneDecodeToTheDefaults)
{
    // The required text repeats the default value of each key it holds. Equality with a fresh
    // object therefore shows that the keys it leaves out fall back to their defaults too.
    EXPECT_EQ(Json::decode<NativeSettings>(requiredObject()), NativeSettings());
}

TEST(NativeSettings, DecodingRules)
{
    struct Case { const char *key; QJsonValue value; bool decodes; };
    // Stands for a key that is not in the object at all. That differs from QJsonValue::Null, which
    // is a key present with the value null, and some keys accept the first but refuse the second.
    const QJsonValue absent = QJsonValue::Undefined;
    // Each row changes one key of an object that otherwise decodes. The dictionary row has an
    // entry without "written", so one incomplete entry fails the whole object. Enumeration texts
    // are matched by exact case, which is why "Fn" fails, and an unknown key is ignored even when
    // its value is null.
    const Case cases[] = {
        // required: absent, null or mistyped fails
        {"localeIdentifier", absent, false},
        {"silenceSeconds", absent, false},
        {"suppressNoise", absent, false},
        {"removeFillers", absent, false},
        {"intelligentCleanup", absent, false},
        {"autoPaste", absent, false},
        {"saveHistory", absent, false},
        {"dictionary", absent, false},
        {"localeIdentifier", QJsonValue::Null, false},
        {"autoPaste", QStringLiteral("true"), false},
        {"dictionary", QJsonArray{QJsonObject{{QStringLiteral("id"), Json::uuidText(firstId)},
                                              {QStringLiteral("spoken"), QStringLiteral("a")}}}, false},
        // defaulted: present null, a mistyped value or an unknown enumeration text fails
        {"snippets", QJsonValue::Null, false},
        {"learnWordsAutomatically", QJsonValue::Null, false},
        {"meetingAudioRetentionDays", 7.5, false},
        {"dictationModifier", QStringLiteral("Fn"), false},
        {"meetingTranscriptionProvider", QStringLiteral("online"), false},
        {"appWritingStyles", QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                                                    {QStringLiteral("appName"), QStringLiteral("A")},
                                                    {QStringLiteral("style"), QStringLiteral("shouty")}}}, false},
        {"meetingTranscriptionProvider", QStringLiteral("assemblyAI"), true},
        // values outside the allowed set are left to the store
        {"meetingLimitSeconds", 5.0, true},
        {"localeIdentifier", QString(), true},
        // cleanupProvider: null fails, a provider is taken
        {"cleanupProvider", QJsonValue::Null, false},
        {"cleanupProvider", QStringLiteral("cloud"), false},
        {"cleanupProvider", QStringLiteral("openAI"), true},
        {"somethingNew", QJsonValue::Null, true},
    };
    for (const auto &c : cases) {
        // A fresh object for each row, so a key removed by one case is back for the next.
        QJsonObject object = requiredObject();
        const QString key = QString::fromLatin1(c.key);
        if (c.value.isUndefined())
            object.remove(key);
        else
            object.insert(key, c.value);
        // EXPECT_THROW also fails when something other than a DecodingError is thrown, so a bad
        // value must be reported as a decoding problem and not merely stop the decoding.
        if (c.decodes)
            EXPECT_NO_THROW(Json::decode<NativeSettings>(object)) << c.key;
        else
            EXPECT_THROW(Json::decode<NativeSettings>(object), DecodingError) << c.key;
    }
}

TEST(NativeSettings, CleanupProviderFollowsTheSpeechProviderWhenAbsent)
{
    QJsonObject object = requiredObject();
    object.insert(QStringLiteral("speechProvider"), QStringLiteral("openAI"));
    const NativeSettings followed = Json::decode<NativeSettings>(object);
    // Decoding leaves the field unset instead of copying the speech provider into it. The fallback
    // is worked out when effectiveCleanupProvider is called, so it keeps following later changes
    // of the speech provider.
    EXPECT_EQ(followed.cleanupProvider, std::nullopt);
    EXPECT_EQ(followed.effectiveCleanupProvider(), SpeechProvider::openAI);

    // The speech provider in the object is still openAI, so this shows that an explicit choice
    // wins over the fallback.
    object.insert(QStringLiteral("cleanupProvider"), QStringLiteral("onDevice"));
    EXPECT_EQ(Json::decode<NativeSettings>(object).effectiveCleanupProvider(), SpeechProvider::onDevice);
}

TEST(NativeSettings, WritesEveryKeyAndRoundTripsByteForByte)
{
    const NativeSettings original = RecordFixtures::settings();
    const QByteArray bytes = CodecTesting::expectRoundTrip(original);

    // Keep this list sorted: QJsonObject::keys() returns the keys in sorted order and the
    // comparison below is by position. A new settings key needs a line here and changes the two
    // counts in the next test.
    const char *const keys[] = {
        "appWritingStyles", "autoPaste", "cleanupProvider", "cloudLanguageHints", "codingDictation",
        "defaultWritingStyle", "destinationContextEnabled", "dictationAudioBudgetMB", "dictationModifier",
        "dictationShortcutMode", "dictionary", "intelligentCleanup", "learnWordsAutomatically",
        "localeIdentifier", "meetingAudioRetentionDays", "meetingLimitSeconds", "meetingRecordingMode",
        "meetingTranscriptionProvider", "pauseMediaWhileDictating", "removeFillers", "rewriteShortcut",
        "saveHistory", "silenceSeconds", "snippets", "speechProvider", "spokenPunctuation",
        "suggestMeetingRecording", "suppressNoise", "websiteWritingStylesEnabled",
    };
    QStringList expected;
    for (const char *key : keys)
        expected.append(QString::fromLatin1(key));
    EXPECT_EQ(CodecTesting::tree(bytes).toObject().keys(), expected);
    EXPECT_TRUE(bytes.contains(R"("meetingTranscriptionProvider":"assemblyAI")"));
    const QByteArray id = Json::uuidText(RecordFixtures::uuid(0x60)).toLatin1();
    // Comparing raw bytes also fixes what a parsed tree would hide: the order id, spoken, written
    // and the lack of spaces between them.
    const QByteArray entry = R"("dictionary":[{"id":")" + id + R"(","spoken":"cue bern","written":"Kubernetes"}])";
    EXPECT_TRUE(bytes.contains(entry));
}

// Leaving the key out matters because decoding refuses a null cleanupProvider. Settings written
// with null for the unset state could not be read again.
TEST(NativeSettings, OmitsAnUnsetCleanupProvider)
{
    const QJsonObject defaults = CodecTesting::recordTree(NativeSettings());
    // The 29 keys listed in the test above, less cleanupProvider.
    EXPECT_EQ(defaults.size(), 28);
    EXPECT_FALSE(defaults.contains(QStringLiteral("cleanupProvider")));
    NativeSettings withProvider;
    withProvider.cleanupProvider = SpeechProvider::openAI;
    EXPECT_EQ(CodecTesting::recordTree(withProvider).size(), 29);
}

TEST(NativeSettings, AppliesAnEditFieldByField)
{
    // Both sides start from this state. The edit turns off autoPaste while the current settings
    // have lost saveHistory, so the merged result must show both changes.
    const NativeSettings base;

    NativeSettings edited = base;
    edited.autoPaste = false;
    NativeSettings current = base;
    current.saveHistory = false;
    NativeSettings both = current;
    both.autoPaste = false;
    EXPECT_EQ(current.applyingChanges(base, edited), both);

    // An edit that changes nothing must not bring back old values: saveHistory stays off although
    // base has it on.
    EXPECT_EQ(current.applyingChanges(base, base), current);

    auto silence = [&](double seconds) {
        NativeSettings s = base;
        s.silenceSeconds = seconds;
        return s;
    };
    // Both sides went from 1 to 4 seconds. The same change made twice is no conflict.
    EXPECT_EQ(silence(4).applyingChanges(base, silence(4)), silence(4));
    try {
        // Here the current value went from 1 to 4 and the edit from 1 to 2, so neither can be kept
        // without losing the other and the merge throws.
        silence(4).applyingChanges(base, silence(2));
        FAIL() << "two different changes to one field";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.message(), QStringLiteral("Settings changed in another operation. Your pending edits are "
                                                  "kept; review saved settings before continuing."));
        EXPECT_FALSE(issue.unreachable());
    }
}

TEST(NativeSettings, MergesListsAndOptionalsAsWholeValues)
{
    NativeSettings base;
    base.dictionary = {{firstId, QStringLiteral("a"), QStringLiteral("A")},
                       {secondId, QStringLiteral("b"), QStringLiteral("B")}};
    NativeSettings edited = base;
    edited.dictionary[0].written = QStringLiteral("AA");
    NativeSettings current = base;
    current.dictionary[1].written = QStringLiteral("BB");
    // The two sides touched different entries, the edit the first and the current settings the
    // second. It is still a conflict, because a list is compared and replaced as a whole and not
    // entry by entry.
    EXPECT_THROW(current.applyingChanges(base, edited), NativeIssue);

    NativeSettings unset = base;
    NativeSettings setOnDevice = base;
    setOnDevice.cleanupProvider = SpeechProvider::onDevice;
    NativeSettings setOnline = base;
    setOnline.cleanupProvider = SpeechProvider::openAI;
    EXPECT_EQ(unset.applyingChanges(base, setOnDevice), setOnDevice);
    // Clearing the provider is a change like any other. The current settings still equal the base,
    // so the unset value is taken over.
    EXPECT_EQ(setOnDevice.applyingChanges(setOnDevice, unset), unset);
    // From an unset base one side chose openAI and the other onDevice, so an optional conflicts in
    // the same way as a plain field.
    EXPECT_THROW(setOnline.applyingChanges(base, setOnDevice), NativeIssue);

    // Every field takes part: a fully changed edit onto untouched settings gives the edit.
    EXPECT_EQ(NativeSettings().applyingChanges(NativeSettings(), RecordFixtures::settings()), RecordFixtures::settings());
}

TEST(NativeSettings, TextsThatDifferOnlyInNormalisationAreEqual)
{
    // An e followed by the combining accent U+0301, while the next text has the single character
    // U+00E9. Both show the same word, but a plain QString comparison finds them different.
    const QString decomposed = QStringLiteral("Cafe\u0301");
    const QString composed = QStringLiteral("Caf\u00E9");
    NativeSettings base;
    base.localeIdentifier = decomposed;
    base.dictionary = {{firstId, decomposed, QStringLiteral("A")}};
    NativeSettings edited = base;
    edited.localeIdentifier = composed;
    edited.dictionary[0].spoken = composed;
    // Covers a text field and a text inside a list entry, since both take part in the comparison.
    EXPECT_EQ(base, edited);

    // Another operation changed the locale meanwhile: an edit that only recomposes the text is no
    // edit, so it neither conflicts nor overwrites.
    NativeSettings current = base;
    current.localeIdentifier = QStringLiteral("de-CH");
    current.autoPaste = false;
    EXPECT_EQ(current.applyingChanges(base, edited).localeIdentifier, QStringLiteral("de-CH"));
    EXPECT_NE(base, current);

    NativeSettings other = base;
    // Dropping the accent is a real change of the text. Only different encodings of the same
    // characters count as equal.
    other.dictionary[0].spoken = QStringLiteral("Cafe");
    EXPECT_NE(base, other);
}
