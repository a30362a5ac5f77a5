/*
 * Checks enums that are kept as text: decoding goes through fromRawValue or the JSON coder,
 * display through title and shortcutLabel. The tests hold these two sides apart, so that a label
 * can be reworded without changing what is stored. They also fix the order allCases returns and
 * the rule that decides whether a recording goes on after its shortcut is released.
 */
#include <QuenmarCore/History/CaptureMode.h>
#include <QuenmarCore/Settings/SettingsChoices.h>
#include <QuenmarCore/Support/JsonCoding.h>

#include <gtest/gtest.h>

using namespace quenmar;

TEST(StringEnums, DecodeOnlyFromTheirRawValues)
{
    EXPECT_EQ(fromRawValue<CaptureMode>(u"meeting"), CaptureMode::meeting);
    EXPECT_EQ(fromRawValue<CaptureMode>(u"Meeting"), std::nullopt);
    EXPECT_EQ(fromRawValue<CaptureMode>(u""), std::nullopt);
    // Where fromRawValue answers an unknown spelling with nullopt, the JSON decoder throws. The
    // inner quotes make these bytes a valid JSON string, so it is the capital M that is refused.
    EXPECT_THROW(Json::decode<CaptureMode>(QByteArray(R"("Meeting")")), DecodingError);
    EXPECT_THROW(Json::decode<CaptureMode>(QJsonValue(1)), DecodingError);
    // The raw value of online differs from its enumerator name, so the name itself must not
    // decode.
    EXPECT_EQ(fromRawValue<MeetingTranscriptionProvider>(u"assemblyAI"), MeetingTranscriptionProvider::online);
    EXPECT_EQ(fromRawValue<MeetingTranscriptionProvider>(u"online"), std::nullopt);
    EXPECT_EQ(Json::write(MeetingTranscriptionProvider::online), QByteArray(R"("assemblyAI")"));
}

TEST(StringEnums, ListCasesInPickerOrderWithTheirTitles)
{
    // QList compares in order, so a moved, added or missing case fails here. The extra parentheses
    // keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(allCases<CaptureMode>(), (QList{CaptureMode::dictation, CaptureMode::meeting}));
    EXPECT_EQ(allCases<WritingStyle>(), (QList{WritingStyle::natural, WritingStyle::casual, WritingStyle::formal, WritingStyle::concise}));
    EXPECT_EQ(allCases<DictationModifier>(), (QList{DictationModifier::fn, DictationModifier::rightOption, DictationModifier::disabled}));
    EXPECT_EQ(allCases<RewriteShortcut>(), (QList{RewriteShortcut::off, RewriteShortcut::commandShiftR, RewriteShortcut::controlOptionR}));
    EXPECT_EQ(allCases<ShortcutMode>(), (QList{ShortcutMode::automatic, ShortcutMode::hold, ShortcutMode::toggle}));
    EXPECT_EQ(allCases<MeetingRecordingMode>(), (QList{MeetingRecordingMode::live, MeetingRecordingMode::recoverable}));
    EXPECT_EQ(allCases<MeetingTranscriptionProvider>(), (QList{MeetingTranscriptionProvider::onDevice, MeetingTranscriptionProvider::online}));
    EXPECT_EQ(title(AudioChannel::system), QStringLiteral("Meeting audio"));
    EXPECT_EQ(title(SpeechProvider::openAI), QStringLiteral("Quenmar · online"));
}

// The choices read in Linux's words; what is stored stays as it was.
TEST(StringEnums, KeyAndProviderLabelsUseLinuxWordsOverUnchangedRawValues)
{
    struct Key
    {
        DictationModifier modifier;
        const char *raw;
        QString title;
        QString label;
    };
    const Key keys[] = {
        {DictationModifier::fn, "fn", QStringLiteral("Right Ctrl"), QStringLiteral("Right Ctrl")},
        {DictationModifier::rightOption, "rightOption", QStringLiteral("Right Alt"), QStringLiteral("Right Alt")},
        {DictationModifier::disabled, "disabled", QStringLiteral("Off — use Ctrl+Shift+Space"), QStringLiteral("Ctrl+Shift+Space")},
    };
    // Title and label differ for disabled only: the title says the key is off, the label is just
    // the shortcut to use instead.
    for (const Key &key : keys) {
        EXPECT_EQ(rawValue(key.modifier), QLatin1StringView(key.raw));
        EXPECT_EQ(title(key.modifier), key.title);
        EXPECT_EQ(shortcutLabel(key.modifier), key.label);
    }
    EXPECT_EQ(rawValue(RewriteShortcut::commandShiftR), QStringLiteral("commandShiftR"));
    EXPECT_EQ(title(RewriteShortcut::commandShiftR), QStringLiteral("Ctrl+Shift+R"));
    EXPECT_EQ(rawValue(RewriteShortcut::controlOptionR), QStringLiteral("controlOptionR"));
    EXPECT_EQ(title(RewriteShortcut::controlOptionR), QStringLiteral("Ctrl+Alt+R"));
    EXPECT_EQ(rawValue(SpeechProvider::onDevice), QStringLiteral("onDevice"));
    EXPECT_EQ(title(SpeechProvider::onDevice), QStringLiteral("On this computer"));
}

TEST(ShortcutMode, ReleaseKeepsRecording)
{
    // The flag counts in automatic mode only: true keeps recording, false does not. Hold and
    // toggle give the same answer for both values.
    EXPECT_TRUE(releaseKeepsRecording(ShortcutMode::automatic, true));
    EXPECT_FALSE(releaseKeepsRecording(ShortcutMode::automatic, false));
    for (bool quick : {true, false}) {
        EXPECT_FALSE(releaseKeepsRecording(ShortcutMode::hold, quick));
        EXPECT_TRUE(releaseKeepsRecording(ShortcutMode::toggle, quick));
    }
}
