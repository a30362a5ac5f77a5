/*
 * Converts the settings to and from JSON, compares them and merges concurrent edits, all by
 * walking one table of keys and members. A field's row therefore decides its stored key, whether
 * it may be absent, and that it takes part in equality and in applyingChanges(). The merge works
 * on three versions: the base the edit started from, the edited copy and the current settings in
 * this object.
 */
#include "QuenmarCore/Settings/NativeSettings.h"

#include "QuenmarCore/Support/JsonCoding.h"


namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// Every field, in declaration order: the one table that decoding, encoding, comparing and merging
// walk. Files written before a field existed lack its key; only the oldest keys are required.
constexpr auto settingsFields = Json::record(
    Json::defaulted("dictationModifier"_L1, &NativeSettings::dictationModifier),
    Json::defaulted("dictationShortcutMode"_L1, &NativeSettings::dictationShortcutMode),
    Json::defaulted("pauseMediaWhileDictating"_L1, &NativeSettings::pauseMediaWhileDictating),
    Json::defaulted("rewriteShortcut"_L1, &NativeSettings::rewriteShortcut),
    Json::defaulted("spokenPunctuation"_L1, &NativeSettings::spokenPunctuation),
    Json::defaulted("suggestMeetingRecording"_L1, &NativeSettings::suggestMeetingRecording),
    Json::defaulted("meetingRecordingMode"_L1, &NativeSettings::meetingRecordingMode),
    Json::defaulted("meetingTranscriptionProvider"_L1, &NativeSettings::meetingTranscriptionProvider),
    Json::defaulted("meetingLimitSeconds"_L1, &NativeSettings::meetingLimitSeconds),
    Json::defaulted("meetingAudioRetentionDays"_L1, &NativeSettings::meetingAudioRetentionDays),
    Json::defaulted("dictationAudioBudgetMB"_L1, &NativeSettings::dictationAudioBudgetMB),
    Json::defaulted("speechProvider"_L1, &NativeSettings::speechProvider),
    Json::defaulted("codingDictation"_L1, &NativeSettings::codingDictation),
    // Absent is none, but a present null is refused like any other wrong value.
    Json::defaulted("cleanupProvider"_L1, &NativeSettings::cleanupProvider),
    Json::defaulted("cloudLanguageHints"_L1, &NativeSettings::cloudLanguageHints),
    Json::required("localeIdentifier"_L1, &NativeSettings::localeIdentifier),
    Json::required("silenceSeconds"_L1, &NativeSettings::silenceSeconds),
    Json::required("suppressNoise"_L1, &NativeSettings::suppressNoise),
    Json::required("removeFillers"_L1, &NativeSettings::removeFillers),
    Json::required("intelligentCleanup"_L1, &NativeSettings::intelligentCleanup),
    Json::required("autoPaste"_L1, &NativeSettings::autoPaste),
    Json::required("saveHistory"_L1, &NativeSettings::saveHistory),
    Json::required("dictionary"_L1, &NativeSettings::dictionary),
    Json::defaulted("snippets"_L1, &NativeSettings::snippets),
    Json::defaulted("defaultWritingStyle"_L1, &NativeSettings::defaultWritingStyle),
    Json::defaulted("appWritingStyles"_L1, &NativeSettings::appWritingStyles),
    Json::defaulted("websiteWritingStylesEnabled"_L1, &NativeSettings::websiteWritingStylesEnabled),
    Json::defaulted("destinationContextEnabled"_L1, &NativeSettings::destinationContextEnabled),
    Json::defaulted("learnWordsAutomatically"_L1, &NativeSettings::learnWordsAutomatically));

} // namespace

// A field counts as changed only when its texts differ beyond canonical equivalence: an edit that
// only changes a text's normalisation is no edit.
NativeSettings NativeSettings::applyingChanges(const NativeSettings &base, const NativeSettings &edited) const
{
    // Starting from the current settings keeps whatever other operations changed in fields this
    // edit left alone.
    NativeSettings result = *this;
    Json::forEachField<settingsFields>([&](const auto &field) {
        const auto &before = base.*field.member;
        const auto &after = edited.*field.member;
        // Untouched by the edit, so the current value stands. The return leaves only this field's
        // lambda and the walk goes on to the next row.
        if (Json::equivalent(before, after))
            return;
        const auto &current = this->*field.member;
        // A conflict needs a current value that matches neither side. With a base
        // meetingLimitSeconds of 14400 and an edit to 7200, a current 14400 or 7200 is accepted,
        // while 3600 throws. Lists are compared whole: if the edit adds one dictionary entry and
        // another operation added a different one, that is a conflict too, not a union.
        if (!Json::equivalent(current, before) && !Json::equivalent(current, after))
            throw NativeIssue(QStringLiteral("Settings changed in another operation. Your pending edits are kept; "
                                             "review saved settings before continuing."));
        // Written to the copy and never to this object, so a conflict in a later row throws away
        // the earlier assignments along with the copy.
        result.*field.member = after;
    });
    return result;
}

void NativeSettings::writeJson(Json::Writer &w) const
{
    Json::writeRecord<settingsFields>(w, *this);
}

NativeSettings NativeSettings::readJson(const Json::Value &value)
{
    // An older file without "snippets" still loads and keeps the member's default, but one without
    // "localeIdentifier" is refused, although that member has a default as well. A new field
    // should therefore be defaulted, or existing files stop loading.
    return Json::readRecord<settingsFields>(value);
}

QList<Json::KeyRule> NativeSettings::jsonKeys()
{
    return Json::keyRules<settingsFields>();
}

bool operator==(const NativeSettings &a, const NativeSettings &b)
{
    // Covers every row, so a field in the table also decides whether two settings count as equal.
    return Json::sameRecord<settingsFields>(a, b);
}

} // namespace quenmar
