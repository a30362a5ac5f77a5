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
    EXPECT_THROW(Json::decode<CaptureMode>(QStringLiteral("Meeting")), DecodingError);
    EXPECT_THROW(Json::decode<CaptureMode>(QJsonValue(1)), DecodingError);
    EXPECT_EQ(fromRawValue<MeetingTranscriptionProvider>(u"assemblyAI"), MeetingTranscriptionProvider::online);
    EXPECT_EQ(fromRawValue<MeetingTranscriptionProvider>(u"online"), std::nullopt);
    EXPECT_EQ(Json::encode(MeetingTranscriptionProvider::online), QJsonValue(QStringLiteral("assemblyAI")));
}

TEST(StringEnums, ListCasesInPickerOrderWithTheirTitles)
{
    EXPECT_EQ(allCases<CaptureMode>(), (QList{CaptureMode::dictation, CaptureMode::meeting}));
    EXPECT_EQ(allCases<WritingStyle>(), (QList{WritingStyle::natural, WritingStyle::casual, WritingStyle::formal, WritingStyle::concise}));
    EXPECT_EQ(allCases<DictationModifier>(), (QList{DictationModifier::fn, DictationModifier::rightOption, DictationModifier::disabled}));
    EXPECT_EQ(allCases<RewriteShortcut>(), (QList{RewriteShortcut::off, RewriteShortcut::commandShiftR, RewriteShortcut::controlOptionR}));
    EXPECT_EQ(allCases<ShortcutMode>(), (QList{ShortcutMode::automatic, ShortcutMode::hold, ShortcutMode::toggle}));
    EXPECT_EQ(allCases<MeetingRecordingMode>(), (QList{MeetingRecordingMode::live, MeetingRecordingMode::recoverable}));
    EXPECT_EQ(allCases<MeetingTranscriptionProvider>(), (QList{MeetingTranscriptionProvider::onDevice, MeetingTranscriptionProvider::online}));
    EXPECT_EQ(title(AudioChannel::system), QStringLiteral("Meeting audio"));
    EXPECT_EQ(title(DictationModifier::disabled), QStringLiteral("Off — use ⌘ ⇧ Space"));
    EXPECT_EQ(shortcutLabel(DictationModifier::disabled), QStringLiteral("⌘ ⇧ Space"));
    EXPECT_EQ(title(SpeechProvider::openAI), QStringLiteral("Quenmar · online"));
}

TEST(ShortcutMode, ReleaseKeepsRecording)
{
    EXPECT_TRUE(releaseKeepsRecording(ShortcutMode::automatic, true));
    EXPECT_FALSE(releaseKeepsRecording(ShortcutMode::automatic, false));
    for (bool quick : {true, false}) {
        EXPECT_FALSE(releaseKeepsRecording(ShortcutMode::hold, quick));
        EXPECT_TRUE(releaseKeepsRecording(ShortcutMode::toggle, quick));
    }
}
