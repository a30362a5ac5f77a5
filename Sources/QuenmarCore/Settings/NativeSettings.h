#pragma once

#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Settings/AppWritingStyle.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Settings/PhraseCorrection.h"
#include "QuenmarCore/Settings/TextSnippet.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace quenmar {

// Every preference of a profile. Lives in the store file; each store snapshot carries a copy.
// The limits on the values are checked by the store when settings are saved or loaded, not here.
//
// Every field needs a row in the codec table of NativeSettings.cpp, which the codec, equality and
// applyingChanges() walk; that file stops compiling when the two disagree in count.
struct NativeSettings
{
    static constexpr double defaultSilenceSeconds = 1.0;
    // The choices offered for silenceSeconds; 0 never ends a dictation.
    static constexpr std::array<double, 5> silenceOptions{0, 1, 2, 4, 8};

    DictationModifier dictationModifier = DictationModifier::fn;
    ShortcutMode dictationShortcutMode = ShortcutMode::automatic;
    bool pauseMediaWhileDictating = false;
    RewriteShortcut rewriteShortcut = RewriteShortcut::off;
    bool spokenPunctuation = false;
    bool suggestMeetingRecording = true;
    MeetingRecordingMode meetingRecordingMode = MeetingRecordingMode::live;
    MeetingTranscriptionProvider meetingTranscriptionProvider = MeetingTranscriptionProvider::onDevice;
    double meetingLimitSeconds = 14400.0;
    qint64 meetingAudioRetentionDays = 0; // 0 keeps meeting audio until removed
    qint64 dictationAudioBudgetMB = 0;    // 0 keeps no dictation audio
    SpeechProvider speechProvider = SpeechProvider::onDevice;
    bool codingDictation = false;
    std::optional<SpeechProvider> cleanupProvider; // none: cleanup follows the speech provider
    QList<QString> cloudLanguageHints;
    QString localeIdentifier = QStringLiteral("en-US");
    double silenceSeconds = defaultSilenceSeconds;
    bool suppressNoise = false;
    bool removeFillers = true;
    bool intelligentCleanup = true;
    bool autoPaste = true;
    bool saveHistory = true;
    QList<PhraseCorrection> dictionary;
    QList<TextSnippet> snippets;
    WritingStyle defaultWritingStyle = WritingStyle::natural;
    QList<AppWritingStyle> appWritingStyles;
    bool websiteWritingStylesEnabled = false;
    bool destinationContextEnabled = false;
    bool learnWordsAutomatically = true;

    friend bool operator==(const NativeSettings &, const NativeSettings &); // texts by canonical equivalence

    SpeechProvider effectiveCleanupProvider() const { return cleanupProvider.value_or(speechProvider); }

    // Applies the edit from `base` to `edited` onto these (current) settings, field by field; a field
    // that the edit and another operation both changed, differently, throws and nothing is applied.
    NativeSettings applyingChanges(const NativeSettings &base, const NativeSettings &edited) const;

    void writeJson(Json::Writer &w) const;
    static NativeSettings readJson(const Json::Value &value);
    static QList<Json::KeyRule> jsonKeys(); // the codec table\'s keys and rules
};

} // namespace quenmar
