/*
 * Carries the preferences that an account shares between computers: it builds them from local
 * settings, reads and writes them as JSON, checks their limits and applies them to local settings.
 * The measured readJson compares texts with local ones in place and records the byte length of
 * each snippet body. Those lengths pass through applying and validate to encodedSize, which then
 * need not measure the bodies again. Both applying overloads validate before they build the new
 * settings, so refused preferences change nothing.
 */
#include "QuenmarSync/SyncPreferences.h"

#include "QuenmarCore/Languages/CloudLanguagePolicy.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/JsonStringLength.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"
#include "QuenmarSync/SyncValidation.h"

#include <QHash>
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

// A field added here must also be read in the measured readJson below, which repeats these keys by
// hand, and be counted in encodedSize, which copies the fields it measures one by one.
constexpr auto preferenceFields = Json::record(
    Json::required("dictionary"_L1, &SyncPreferences::dictionary),
    Json::required("snippets"_L1, &SyncPreferences::snippets),
    Json::required("defaultStyle"_L1, &SyncPreferences::defaultStyle),
    Json::required("appStyles"_L1, &SyncPreferences::appStyles),
    Json::required("languageHints"_L1, &SyncPreferences::languageHints),
    Json::required("silenceTimeoutSeconds"_L1, &SyncPreferences::silenceTimeoutSeconds));

// A text left where it stands in the document until its reader knows what to compare it with.
struct TextInDocument
{
    Json::Value value;
};

} // namespace

// A specialization cannot be declared inside the unnamed namespace, which is why that namespace is
// closed above and reopened below. It must also come before the field tables that read and write
// TextInDocument.
template<>
struct JsonCodec<TextInDocument>
{
    static void write(Json::Writer &w, const TextInDocument &text) { text.value.write(w); }
    static TextInDocument read(const Json::Value &value)
    {
        // Checking the kind here makes a value that is not text fail while its record is being
        // read, and not later when textLike decodes it.
        if (value.kind() != Json::Value::Kind::string)
            Json::failType("string");
        return {value};
    }
};

namespace {

// The text, shared with `here` when it is the same.
QString textLike(const TextInDocument &text, const QString *here)
{
    // isText needs somewhere to put the byte count, but only snippet bodies have theirs kept, so
    // this one is dropped. With no local text to compare, the value is simply decoded.
    qsizetype bytes = 0;
    return here && text.value.isText(*here, bytes) ? *here : text.value.toString();
}

// A dictionary entry as read, its texts not yet decoded.
struct DictionaryEntryInDocument
{
    QUuid id;
    TextInDocument spoken;
    TextInDocument written;

    void writeJson(Json::Writer &w) const;
    static DictionaryEntryInDocument readJson(const Json::Value &v);
};

constexpr auto entryInDocumentFields = Json::record(Json::required("id"_L1, &DictionaryEntryInDocument::id),
                                                    Json::required("spoken"_L1, &DictionaryEntryInDocument::spoken),
                                                    Json::required("written"_L1, &DictionaryEntryInDocument::written));

void DictionaryEntryInDocument::writeJson(Json::Writer &w) const { Json::writeRecord<entryInDocumentFields>(w, *this); }
DictionaryEntryInDocument DictionaryEntryInDocument::readJson(const Json::Value &v)
{
    return Json::readRecord<entryInDocumentFields>(v);
}

// A snippet as read, its texts not yet decoded.
struct MeasuredSnippet
{
    QUuid id;
    TextInDocument trigger;
    TextInDocument body;

    void writeJson(Json::Writer &w) const;
    static MeasuredSnippet readJson(const Json::Value &v);
};

constexpr auto measuredSnippetFields = Json::record(Json::required("id"_L1, &MeasuredSnippet::id),
                                                    Json::required("trigger"_L1, &MeasuredSnippet::trigger),
                                                    Json::required("body"_L1, &MeasuredSnippet::body));

void MeasuredSnippet::writeJson(Json::Writer &w) const { Json::writeRecord<measuredSnippetFields>(w, *this); }
MeasuredSnippet MeasuredSnippet::readJson(const Json::Value &v) { return Json::readRecord<measuredSnippetFields>(v); }

constexpr auto documentFields = Json::record(Json::required("revision"_L1, &SyncPreferenceDocument::revision),
                                             Json::required("value"_L1, &SyncPreferenceDocument::value));

[[noreturn]] void refuse(const char16_t *sentence)
{
    throw NativeIssue(QString::fromUtf16(sentence));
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

const QString SyncPreferences::unitsSentence = u"Emoji and some other characters count as more than one."_s;

void SyncPreferences::writeJson(Json::Writer &w) const { Json::writeRecord<preferenceFields>(w, *this); }
SyncPreferences SyncPreferences::readJson(const Json::Value &v) { return Json::readRecord<preferenceFields>(v); }

// The same keys, rules and order as preferenceFields, so a document fails here exactly as it
// fails readJson; the snippets are taken one by one, each body compared while it is fresh.
SyncPreferences SyncPreferences::readJson(const Json::Value &v, QList<Json::MeasuredText> &measuredBodies,
                                          const QList<TextSnippet> &alike, const QList<PhraseCorrection> &alikeDictionary)
{
    // A text equal to the one in the same place here is compared where it stands and shares that
    // text: most of a file from another computer is never decoded, and later comparisons find the
    // two the same at once.
    const Json::ObjectReader reader(v);
    SyncPreferences preferences;
    reader.requiredEach<DictionaryEntryInDocument>("dictionary"_L1, [&](DictionaryEntryInDocument &&entry) {
        // The list has not grown yet, so its size is the index of the entry being read: the third
        // entry sees size 2 and is compared with alikeDictionary[2]. Matching is by position only.
        // An entry inserted at the front shifts the rest, which are then decoded in the usual way
        // with the same result. Past the end of the local list there is nothing to compare.
        const PhraseCorrection *here = preferences.dictionary.size() < alikeDictionary.size()
                                           ? &alikeDictionary[preferences.dictionary.size()]
                                           : nullptr;
        preferences.dictionary.append({entry.id, textLike(entry.spoken, here ? &here->spoken : nullptr),
                                       textLike(entry.written, here ? &here->written : nullptr)});
    });
    // Emptied before the snippets are read, so that afterwards measuredBodies[i] belongs to
    // snippets[i]; encodedSize pairs them by that index. A failure in the dictionary above leaves
    // the caller's list as it was.
    measuredBodies.clear();
    reader.requiredEach<MeasuredSnippet>("snippets"_L1, [&](MeasuredSnippet &&snippet) {
        const qsizetype i = preferences.snippets.size();
        const TextSnippet *here = i < alike.size() ? &alike[i] : nullptr;
        Json::MeasuredText body;
        // Either branch ends with the text and its byte count together in body, whether the local
        // text was reused or the document's was decoded.
        if (here && snippet.body.value.isText(here->text, body.bytes))
            body.text = here->text;
        else
            body.text = snippet.body.value.toString(body.bytes);
        preferences.snippets.append({snippet.id, textLike(snippet.trigger, here ? &here->trigger : nullptr), body.text});
        // This comes after the snippet has taken its copy of body.text, because the move gives the
        // text away. The two copies share one buffer.
        measuredBodies.append(std::move(body));
    });
    preferences.defaultStyle = reader.required<WritingStyle>("defaultStyle"_L1);
    preferences.appStyles = reader.required<QList<AppStyle>>("appStyles"_L1);
    preferences.languageHints = reader.required<QList<QString>>("languageHints"_L1);
    preferences.silenceTimeoutSeconds = reader.required<double>("silenceTimeoutSeconds"_L1);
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

qsizetype SyncPreferences::encodedSize(const QList<Json::MeasuredText> &measuredBodies) const
{
    // Only the record around the lists is written. An entry's bytes are those of an entry with
    // empty texts (ids are always 36 characters) plus its texts' own lengths over an empty text's,
    // and the compact style puts one comma between items.
    static const qsizetype emptyEntry = Json::write(DictionaryEntry{}).size();
    static const qsizetype emptySnippet = Json::write(Snippet{}).size();
    // The style's own text is taken out completely, since its length differs from style to style.
    // The loop below therefore adds the full length of the style text, while for the app id it
    // adds only what exceeds an empty text.
    static const qsizetype emptyStyle = Json::write(AppStyle{}).size() - Json::encodedStringLength(rawValue(AppStyle{}.style));
    const qsizetype emptyText = Json::encodedStringLength(QStringView());
    // Three items of 50 bytes take 3 * 51 - 1 = 152 bytes: 150 for the items and 2 for the commas.
    // An empty list must give 0, as the formula alone would give -1.
    const auto items = [](qsizetype count, qsizetype each) { return count ? count * (each + 1) - 1 : 0; };

    // The outline's three large lists stay empty, so their brackets and keys are counted here and
    // their items are added separately. The language hints are copied and so are measured in full
    // by the writer.
    SyncPreferences outline;
    outline.defaultStyle = defaultStyle;
    outline.languageHints = languageHints;
    outline.silenceTimeoutSeconds = silenceTimeoutSeconds;
    qsizetype size = Json::write(outline).size() + items(dictionary.size(), emptyEntry) + items(snippets.size(), emptySnippet)
                     + items(appStyles.size(), emptyStyle);
    for (const AppStyle &style : appStyles)
        size += Json::encodedStringLength(style.appID) - emptyText + Json::encodedStringLength(rawValue(style.style));
    // The empty entry already includes two empty texts, so only the excess is added: a spoken "ab"
    // and a written "abc" add five bytes.
    for (const DictionaryEntry &entry : dictionary)
        size += Json::encodedStringLength(entry.spoken) + Json::encodedStringLength(entry.written) - 2 * emptyText;
    // A measured list shorter than the snippets is accepted; bodies past its end are measured
    // here.
    for (qsizetype i = 0; i < snippets.size(); ++i) {
        const Snippet &snippet = snippets[i];
        const qsizetype body = i < measuredBodies.size() ? measuredBodies[i].bytesOf(snippet.body)
                                                         : Json::encodedStringLength(snippet.body);
        size += Json::encodedStringLength(snippet.trigger) + body - 2 * emptyText;
    }
    return size;
}

// The reverse of applied, except that the application names are not carried over: an app style
// keeps only its id and style.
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

// Checks run from the cheap counts to the total size, and the first failure throws. The keys
// worked out for finding repeats are handed to the caller at the end, which saves computing them
// twice.
void SyncPreferences::validate(const QList<Json::MeasuredText> &measuredBodies, Personalization::TriggerKeys *keys) const
{
    CloudLanguagePolicy::validate(languageHints);

    const auto &options = NativeSettings::silenceOptions;
    // The timeout must equal one of the offered options exactly; a value between two options is
    // refused, not rounded. The counts are limited here, before the loops that work through every
    // text.
    if (std::find(options.begin(), options.end(), silenceTimeoutSeconds) == options.end() || dictionary.size() > 500
        || snippets.size() > 500 || appStyles.size() > 200) {
        refuse(u"These preferences exceed this desktop app’s supported limits. Local preferences have been kept.");
    }

    // A set grows as it is filled: an insert that adds nothing found a repeat.
    Personalization::TriggerKeys found;
    found.dictionary.reserve(dictionary.size());
    found.snippets.reserve(snippets.size());
    QSet<QUuid> ids;
    QSet<QString> seen;
    ids.reserve(std::max(dictionary.size(), snippets.size()));
    seen.reserve(std::max(dictionary.size(), snippets.size()));
    for (const DictionaryEntry &entry : dictionary) {
        QString key = Personalization::canonicalTrigger(entry.spoken);
        // Each good entry adds one id and one phrase. With two entries accepted the total is 4 and
        // must become 6; a repeated id or phrase gives 5, and a blank or overlong text leaves 4.
        // One comparison therefore covers all these faults.
        const qsizetype before = ids.size() + seen.size();
        if (SyncValidation::nonblank(entry.spoken, 200) && SyncValidation::nonblank(entry.written, 200)) {
            ids.insert(entry.id);
            seen.insert(key);
        }
        if (ids.size() + seen.size() != before + 2)
            refuse(u"Dictionary entries need unique IDs and phrases, with no more than 200 characters per value.");
        // Moved only after seen holds its own copy. One key is added per entry, so the keys stand
        // in the same order as the dictionary.
        found.dictionary.append(std::move(key));
    }

    // Uniqueness is kept within each list, so a snippet may have the same id or phrase as a
    // dictionary entry.
    ids.clear();
    seen.clear();
    for (const Snippet &snippet : snippets) {
        QString key = Personalization::canonicalTrigger(snippet.trigger);
        // Named, so that the one snippet to shorten can be found among 500.
        if (!snippetFits(snippet.trigger, snippet.body) && !key.isEmpty() && !Text::isBlank(snippet.body)) {
            QString name = Text::graphemePrefix(snippet.trigger, 60);
            // The ellipsis is added only when the trigger was really cut, so a short trigger with
            // an overlong body is quoted whole.
            if (name.size() < snippet.trigger.size())
                name += u'\u2026';
            throw NativeIssue(u"The snippet \u201C"_s + name
                              + u"\u201D is too long: a trigger can have 60 characters and a text 4,000. "_s + unitsSentence);
        }
        // A snippet with a usable trigger and a body that is not blank has passed snippetFits by
        // now. What this count still finds is mainly blank values and repeated ids or triggers, by
        // the same rule as for the dictionary.
        const qsizetype before = ids.size() + seen.size();
        if (!key.isEmpty() && SyncValidation::nonblank(snippet.body, maximumBodyUnits)) {
            ids.insert(snippet.id);
            seen.insert(key);
        }
        if (ids.size() + seen.size() != before + 2) {
            refuse(u"Snippets need unique IDs and shortcuts of up to 60 characters, with bodies of up to 4,000 "
                   u"characters.");
        }
        found.snippets.append(std::move(key));
    }

    QSet<QString> appIDs; // in composed form, so that canonically equivalent ids collide
    for (const AppStyle &style : appStyles) {
        // Only ids with the website prefix must hold a readable host. Other app ids are not
        // parsed.
        if (style.appID.startsWith(WebsiteWritingStyle::prefix)
            && !WebsiteWritingStyle::hostFromIdentifier(style.appID)) {
            refuse(u"An account website style has an invalid domain. Review it before synchronizing.");
        }
        // An "é" stored as one character and an "e" followed by a combining accent compose to the
        // same text, so they count as the same app. The length limit applies to the id as written.
        const QString composed = Text::nfc(style.appID);
        if (!SyncValidation::nonblank(style.appID, 200) || appIDs.contains(composed))
            refuse(u"Choose a single writing style for each app.");
        appIDs.insert(composed);
    }

    // The size comes last because it has to visit all the texts, and by now the number of items is
    // bounded.
    if (encodedSize(measuredBodies) > maximumEncodedBytes) {
        refuse(u"Preferences exceed the 2 MB sync limit. Reduce saved snippet text before uploading. Local "
               u"preferences have been kept.");
    }
    // Filled only once every check has passed, so a refusal leaves the caller's keys untouched.
    if (keys)
        *keys = std::move(found);
}

namespace {

// Preferences given as an rvalue give up their texts; the rest stay shared.
template<typename Preferences>
NativeSettings applied(Preferences &&preferences, const NativeSettings &settings)
{
    // The decltype(auto) return passes a reference through, so nothing is copied in the lambda
    // itself. Const preferences yield a const reference and are copied from; an rvalue yields an
    // rvalue reference and is moved from.
    const auto take = [](auto &text) -> decltype(auto) {
        if constexpr (std::is_const_v<std::remove_reference_t<Preferences>>)
            return std::as_const(text);
        else
            return std::move(text);
    };
    // Starting from a copy of the local settings preserves all that the account does not carry.
    // The lists are cleared and refilled, so local entries missing from the account's preferences
    // are dropped, not merged.
    NativeSettings result = settings;
    result.dictionary.clear();
    result.dictionary.reserve(preferences.dictionary.size());
    for (auto &entry : preferences.dictionary)
        result.dictionary.append({entry.id, take(entry.spoken), take(entry.written)});
    result.snippets.clear();
    result.snippets.reserve(preferences.snippets.size());
    for (auto &snippet : preferences.snippets)
        result.snippets.append({snippet.id, take(snippet.trigger), take(snippet.body)});
    result.defaultWritingStyle = preferences.defaultStyle;
    // The account carries no application names: keep the local one (the first with that id), else
    // name it by its id.
    QHash<QString, QString> names;
    names.reserve(settings.appWritingStyles.size());
    // Walked backwards because insert overwrites. If one id is listed locally as "A" and then as
    // "B", B goes in first and A replaces it, leaving the first name.
    for (auto local = settings.appWritingStyles.crbegin(); local != settings.appWritingStyles.crend(); ++local)
        names.insert(local->id, local->appName);
    result.appWritingStyles.clear();
    result.appWritingStyles.reserve(preferences.appStyles.size());
    for (auto &style : preferences.appStyles) {
        const auto known = names.constFind(style.appID);
        // The name has to be settled before the next statement, where take may empty style.appID.
        QString name = known != names.cend() ? *known : Text::graphemePrefix(style.appID, 200);
        result.appWritingStyles.append({take(style.appID), std::move(name), style.style});
    }
    result.cloudLanguageHints = take(preferences.languageHints);
    result.silenceSeconds = preferences.silenceTimeoutSeconds;
    return result;
}

} // namespace

NativeSettings SyncPreferences::applying(const NativeSettings &settings, const QList<Json::MeasuredText> &measuredBodies,
                                         Personalization::TriggerKeys *keys) const &
{
    // This overload leaves the preferences intact, so they can be applied again or uploaded
    // afterwards.
    validate(measuredBodies, keys);
    return applied(*this, settings);
}

NativeSettings SyncPreferences::applying(const NativeSettings &settings, const QList<Json::MeasuredText> &measuredBodies,
                                         Personalization::TriggerKeys *keys) &&
{
    // Validation still sees the complete texts, as the move happens only in the next line. If it
    // throws, the preferences are unchanged; after success their texts have been given away and
    // they should not be read again.
    validate(measuredBodies, keys);
    return applied(std::move(*this), settings);
}

// No measured lengths are passed on from here.
void SyncPreferenceDocument::validate() const
{
    SyncValidation::revision(revision);
    value.validate();
}

} // namespace quenmar
