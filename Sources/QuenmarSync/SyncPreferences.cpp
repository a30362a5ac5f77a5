#include "QuenmarSync/SyncPreferences.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonStringLength.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"
#include "QuenmarSync/SyncValidation.h"

#include <QSet>

#include <algorithm>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

constexpr auto entryFields = Json::record(Json::required("id"_L1, &SyncPreferences::DictionaryEntry::id),
                                          Json::required("spoken"_L1, &SyncPreferences::DictionaryEntry::spoken),
                                          Json::required("written"_L1, &SyncPreferences::DictionaryEntry::written));

constexpr auto snippetFields = Json::record(Json::required("id"_L1, &SyncPreferences::Snippet::id),
                                            Json::required("trigger"_L1, &SyncPreferences::Snippet::trigger),
                                            Json::required("body"_L1, &SyncPreferences::Snippet::body));

constexpr auto styleFields = Json::record(Json::required("appID"_L1, &SyncPreferences::AppStyle::appID),
                                          Json::required("style"_L1, &SyncPreferences::AppStyle::style));

constexpr auto preferenceFields = Json::record(
    Json::required("dictionary"_L1, &SyncPreferences::dictionary),
    Json::required("snippets"_L1, &SyncPreferences::snippets),
    Json::required("defaultStyle"_L1, &SyncPreferences::defaultStyle),
    Json::required("appStyles"_L1, &SyncPreferences::appStyles),
    Json::required("languageHints"_L1, &SyncPreferences::languageHints),
    Json::required("silenceTimeoutSeconds"_L1, &SyncPreferences::silenceTimeoutSeconds));

// The preferences as read with their snippet bodies measured: the same keys, rules and order, so
// a document fails here exactly as it fails readJson.
struct MeasuredSnippet
{
    QUuid id;
    QString trigger;
    Json::MeasuredText body;

    void writeJson(Json::Writer &w) const;
    static MeasuredSnippet readJson(const Json::Value &v);
};

struct MeasuredPreferences
{
    QList<SyncPreferences::DictionaryEntry> dictionary;
    QList<MeasuredSnippet> snippets;
    WritingStyle defaultStyle = WritingStyle::natural;
    QList<SyncPreferences::AppStyle> appStyles;
    QList<QString> languageHints;
    double silenceTimeoutSeconds = 0;
};

constexpr auto measuredSnippetFields = Json::record(Json::required("id"_L1, &MeasuredSnippet::id),
                                                    Json::required("trigger"_L1, &MeasuredSnippet::trigger),
                                                    Json::required("body"_L1, &MeasuredSnippet::body));

constexpr auto measuredPreferenceFields = Json::record(
    Json::required("dictionary"_L1, &MeasuredPreferences::dictionary),
    Json::required("snippets"_L1, &MeasuredPreferences::snippets),
    Json::required("defaultStyle"_L1, &MeasuredPreferences::defaultStyle),
    Json::required("appStyles"_L1, &MeasuredPreferences::appStyles),
    Json::required("languageHints"_L1, &MeasuredPreferences::languageHints),
    Json::required("silenceTimeoutSeconds"_L1, &MeasuredPreferences::silenceTimeoutSeconds));

void MeasuredSnippet::writeJson(Json::Writer &w) const { Json::writeRecord<measuredSnippetFields>(w, *this); }
MeasuredSnippet MeasuredSnippet::readJson(const Json::Value &v) { return Json::readRecord<measuredSnippetFields>(v); }

constexpr auto documentFields = Json::record(Json::required("revision"_L1, &SyncPreferenceDocument::revision),
                                             Json::required("value"_L1, &SyncPreferenceDocument::value));

[[noreturn]] void refuse(const char16_t *sentence)
{
    throw NativeIssue(QString::fromUtf16(sentence));
}

// The size of the compact encoding without a second copy of the snippet texts, nearly all of
// it: the record is written with those texts empty, and each text's own length added back, as
// measured on reading when the text is still the one read.
qsizetype compactSize(const SyncPreferences &preferences, const QList<Json::MeasuredText> &measuredBodies)
{
    SyncPreferences outline = preferences;
    qsizetype texts = 0;
    for (qsizetype i = 0; i < outline.snippets.size(); ++i) {
        SyncPreferences::Snippet &snippet = outline.snippets[i];
        const qsizetype bytes = i < measuredBodies.size() ? measuredBodies[i].bytesOf(snippet.body)
                                                          : Json::encodedStringLength(snippet.body);
        texts += bytes - Json::encodedStringLength(QStringView());
        snippet.body = QString();
    }
    return Json::write(outline).size() + texts;
}

} // namespace

void SyncPreferences::DictionaryEntry::writeJson(Json::Writer &w) const { Json::writeRecord<entryFields>(w, *this); }
SyncPreferences::DictionaryEntry SyncPreferences::DictionaryEntry::readJson(const Json::Value &v)
{
    return Json::readRecord<entryFields>(v);
}
bool operator==(const SyncPreferences::DictionaryEntry &a, const SyncPreferences::DictionaryEntry &b)
{
    return Json::sameRecord<entryFields>(a, b);
}

void SyncPreferences::Snippet::writeJson(Json::Writer &w) const { Json::writeRecord<snippetFields>(w, *this); }
SyncPreferences::Snippet SyncPreferences::Snippet::readJson(const Json::Value &v)
{
    return Json::readRecord<snippetFields>(v);
}
bool operator==(const SyncPreferences::Snippet &a, const SyncPreferences::Snippet &b)
{
    return Json::sameRecord<snippetFields>(a, b);
}

void SyncPreferences::AppStyle::writeJson(Json::Writer &w) const { Json::writeRecord<styleFields>(w, *this); }
SyncPreferences::AppStyle SyncPreferences::AppStyle::readJson(const Json::Value &v)
{
    return Json::readRecord<styleFields>(v);
}
bool operator==(const SyncPreferences::AppStyle &a, const SyncPreferences::AppStyle &b)
{
    return Json::sameRecord<styleFields>(a, b);
}

void SyncPreferences::writeJson(Json::Writer &w) const { Json::writeRecord<preferenceFields>(w, *this); }
SyncPreferences SyncPreferences::readJson(const Json::Value &v) { return Json::readRecord<preferenceFields>(v); }

SyncPreferences SyncPreferences::readJson(const Json::Value &v, QList<Json::MeasuredText> &measuredBodies)
{
    MeasuredPreferences read = Json::readRecord<measuredPreferenceFields>(v);
    SyncPreferences preferences;
    preferences.dictionary = std::move(read.dictionary);
    preferences.snippets.reserve(read.snippets.size());
    measuredBodies.clear();
    measuredBodies.reserve(read.snippets.size());
    for (MeasuredSnippet &snippet : read.snippets) {
        preferences.snippets.append({snippet.id, std::move(snippet.trigger), snippet.body.text});
        measuredBodies.append(std::move(snippet.body));
    }
    preferences.defaultStyle = read.defaultStyle;
    preferences.appStyles = std::move(read.appStyles);
    preferences.languageHints = std::move(read.languageHints);
    preferences.silenceTimeoutSeconds = read.silenceTimeoutSeconds;
    return preferences;
}
bool operator==(const SyncPreferences &a, const SyncPreferences &b) { return Json::sameRecord<preferenceFields>(a, b); }

void SyncPreferenceDocument::writeJson(Json::Writer &w) const { Json::writeRecord<documentFields>(w, *this); }
SyncPreferenceDocument SyncPreferenceDocument::readJson(const Json::Value &v)
{
    return Json::readRecord<documentFields>(v);
}
bool operator==(const SyncPreferenceDocument &a, const SyncPreferenceDocument &b)
{
    return Json::sameRecord<documentFields>(a, b);
}

SyncPreferences SyncPreferences::fromSettings(const NativeSettings &settings)
{
    SyncPreferences preferences;
    for (const PhraseCorrection &entry : settings.dictionary)
        preferences.dictionary.append({entry.id, entry.spoken, entry.written});
    for (const TextSnippet &snippet : settings.snippets)
        preferences.snippets.append({snippet.id, snippet.trigger, snippet.text});
    preferences.defaultStyle = settings.defaultWritingStyle;
    for (const AppWritingStyle &style : settings.appWritingStyles)
        preferences.appStyles.append({style.id, style.style});
    preferences.languageHints = settings.cloudLanguageHints;
    preferences.silenceTimeoutSeconds = settings.silenceSeconds;
    return preferences;
}

void SyncPreferences::validate(const QList<Json::MeasuredText> &measuredBodies) const
{
    CloudLanguagePolicy::validate(languageHints);

    const auto &options = NativeSettings::silenceOptions;
    if (std::find(options.begin(), options.end(), silenceTimeoutSeconds) == options.end() || dictionary.size() > 500
        || snippets.size() > 500 || appStyles.size() > 200) {
        refuse(u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept.");
    }

    QSet<QUuid> ids;
    QSet<QString> keys;
    for (const DictionaryEntry &entry : dictionary) {
        const QString key = Personalization::canonicalTrigger(entry.spoken);
        if (!SyncValidation::nonblank(entry.spoken, 200) || !SyncValidation::nonblank(entry.written, 200)
            || ids.contains(entry.id) || keys.contains(key)) {
            refuse(u"Dictionary entries need unique IDs and phrases, with no more than 200 characters per value.");
        }
        ids.insert(entry.id);
        keys.insert(key);
    }

    ids.clear();
    keys.clear();
    for (const Snippet &snippet : snippets) {
        const QString key = Personalization::canonicalTrigger(snippet.trigger);
        if (key.isEmpty() || snippet.trigger.size() > 60 || !SyncValidation::nonblank(snippet.body, 4000)
            || ids.contains(snippet.id) || keys.contains(key)) {
            refuse(u"Snippets need unique IDs and shortcuts of up to 60 characters, with bodies of up to 4,000 "
                   u"characters.");
        }
        ids.insert(snippet.id);
        keys.insert(key);
    }

    QSet<QString> appIDs; // in composed form, so that canonically equivalent ids collide
    for (const AppStyle &style : appStyles) {
        if (style.appID.startsWith(WebsiteWritingStyle::prefix)
            && !WebsiteWritingStyle::hostFromIdentifier(style.appID)) {
            refuse(u"An account website style has an invalid domain. Review it before synchronizing.");
        }
        const QString composed = Text::nfc(style.appID);
        if (!SyncValidation::nonblank(style.appID, 200) || appIDs.contains(composed))
            refuse(u"Choose a single writing style for each app.");
        appIDs.insert(composed);
    }

    if (compactSize(*this, measuredBodies) > maximumEncodedBytes) {
        refuse(u"Preferences exceed the 2 MB sync limit. Reduce saved snippet text before uploading. Local "
               u"preferences have been kept.");
    }
}

NativeSettings SyncPreferences::applying(const NativeSettings &settings, const QList<Json::MeasuredText> &measuredBodies) const
{
    validate(measuredBodies);
    NativeSettings result = settings;
    result.dictionary.clear();
    for (const DictionaryEntry &entry : dictionary)
        result.dictionary.append({entry.id, entry.spoken, entry.written});
    result.snippets.clear();
    for (const Snippet &snippet : snippets)
        result.snippets.append({snippet.id, snippet.trigger, snippet.body});
    result.defaultWritingStyle = defaultStyle;
    result.appWritingStyles.clear();
    for (const AppStyle &style : appStyles) {
        // The account carries no application names: keep the local one, else name it by its id.
        const auto known = std::find_if(settings.appWritingStyles.begin(), settings.appWritingStyles.end(),
                                        [&](const AppWritingStyle &local) { return local.id == style.appID; });
        const QString name = known != settings.appWritingStyles.end() ? known->appName
                                                                      : Text::graphemePrefix(style.appID, 200);
        result.appWritingStyles.append({style.appID, name, style.style});
    }
    result.cloudLanguageHints = languageHints;
    result.silenceSeconds = silenceTimeoutSeconds;
    return result;
}

void SyncPreferenceDocument::validate() const
{
    SyncValidation::revision(revision);
    value.validate();
}

} // namespace quenmar
