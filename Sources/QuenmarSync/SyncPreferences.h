#pragma once

#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Support/JsonForward.h"
#include "QuenmarCore/Support/JsonStringLength.h"
#include "QuenmarCore/TextRules/Personalization.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace quenmar {

// The part of the settings that follows the account: dictionary, snippets, writing styles,
// language hints and the silence time-out. Every key is required on reading; decoding never
// validates, `validate()` does.
struct SyncPreferences
{
    struct DictionaryEntry
    {
        QUuid id;
        QString spoken;
        QString written;

        void writeJson(Json::Writer &w) const;
        static DictionaryEntry readJson(const Json::Value &value);
        friend bool operator==(const DictionaryEntry &, const DictionaryEntry &); // texts by canonical equivalence
    };

    struct Snippet
    {
        QUuid id;
        QString trigger;
        QString body;

        void writeJson(Json::Writer &w) const;
        static Snippet readJson(const Json::Value &value);
        friend bool operator==(const Snippet &, const Snippet &);
    };

    struct AppStyle
    {
        QString appID; // a bundle identifier, or "website:" and a host
        WritingStyle style = WritingStyle::natural;

        void writeJson(Json::Writer &w) const;
        static AppStyle readJson(const Json::Value &value);
        friend bool operator==(const AppStyle &, const AppStyle &);
    };

    static constexpr qsizetype maximumEncodedBytes = 2'000'000;
    // The account counts a snippet's trigger and text in UTF-16 units, where an emoji takes two or
    // more: what the editors count in characters must also fit these.
    static constexpr qsizetype maximumTriggerUnits = 60;
    static constexpr qsizetype maximumBodyUnits = 4000;
    static bool snippetFits(QStringView trigger, QStringView body)
    {
        return trigger.size() <= maximumTriggerUnits && body.size() <= maximumBodyUnits;
    }
    // Follows a length sentence in characters when only the account's count refuses a snippet.
    static const QString unitsSentence;

    QList<DictionaryEntry> dictionary;
    QList<Snippet> snippets;
    WritingStyle defaultStyle = WritingStyle::natural;
    QList<AppStyle> appStyles;
    QList<QString> languageHints;
    double silenceTimeoutSeconds = 0;

    // The six synchronised fields of the local settings; nothing is checked or filtered.
    static SyncPreferences fromSettings(const NativeSettings &settings);

    // Hints, time-out, counts, entries, snippets, styles, then the encoded size; the first failure
    // is thrown as a NativeIssue. Bodies measured on reading (see readJson) are not counted again.
    // The trigger keys the check works out are left in `keys` when given.
    void validate(const QList<Json::MeasuredText> &measuredBodies = {}, Personalization::TriggerKeys *keys = nullptr) const;
    // A copy of `settings` with the six fields replaced; throws the validation issue first. Called
    // on preferences about to go, their texts are moved rather than shared.
    NativeSettings applying(const NativeSettings &settings, const QList<Json::MeasuredText> &measuredBodies = {},
                            Personalization::TriggerKeys *keys = nullptr) const &;
    NativeSettings applying(const NativeSettings &settings, const QList<Json::MeasuredText> &measuredBodies = {},
                            Personalization::TriggerKeys *keys = nullptr) &&;
    // The bytes of the compact encoding, counted without writing the texts.
    qsizetype encodedSize(const QList<Json::MeasuredText> &measuredBodies = {}) const;

    void writeJson(Json::Writer &w) const;
    static SyncPreferences readJson(const Json::Value &value);
    // As readJson, with each snippet body's written length measured while it is decoded, so that
    // the size limit need not count the bodies again. measuredBodies[i] goes with snippets[i]; one
    // whose text is no longer the snippet's is not used. A text equal to the one in the same place
    // of alike or alikeDictionary shares its text.
    static SyncPreferences readJson(const Json::Value &value, QList<Json::MeasuredText> &measuredBodies,
                                    const QList<TextSnippet> &alike = {}, const QList<PhraseCorrection> &alikeDictionary = {});
    friend bool operator==(const SyncPreferences &, const SyncPreferences &);
};

// The account's preferences with their server revision.
struct SyncPreferenceDocument
{
    qint64 revision = 0;
    SyncPreferences value;

    void validate() const;

    void writeJson(Json::Writer &w) const;
    static SyncPreferenceDocument readJson(const Json::Value &value);
    friend bool operator==(const SyncPreferenceDocument &, const SyncPreferenceDocument &);
};

} // namespace quenmar
