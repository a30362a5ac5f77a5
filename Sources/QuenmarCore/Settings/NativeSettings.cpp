#include "QuenmarCore/Settings/NativeSettings.h"

#include "QuenmarCore/Support/JsonCoding.h"

#include <tuple>
#include <type_traits>

namespace quenmar {
namespace {

// Files written before a field existed lack its key; only the oldest keys are required.
enum class KeyRule { required, defaulted };

template<typename T>
struct Field
{
    const char *key;
    T NativeSettings::*member;
    KeyRule rule;
};

template<typename T>
constexpr Field<T> required(const char *key, T NativeSettings::*member)
{
    return {key, member, KeyRule::required};
}

template<typename T>
constexpr Field<T> defaulted(const char *key, T NativeSettings::*member)
{
    return {key, member, KeyRule::defaulted};
}

// Every field, in declaration order: the one list that decoding, encoding and merging walk.
constexpr auto fields = std::tuple{
    defaulted("dictationModifier", &NativeSettings::dictationModifier),
    defaulted("dictationShortcutMode", &NativeSettings::dictationShortcutMode),
    defaulted("pauseMediaWhileDictating", &NativeSettings::pauseMediaWhileDictating),
    defaulted("rewriteShortcut", &NativeSettings::rewriteShortcut),
    defaulted("spokenPunctuation", &NativeSettings::spokenPunctuation),
    defaulted("suggestMeetingRecording", &NativeSettings::suggestMeetingRecording),
    defaulted("meetingRecordingMode", &NativeSettings::meetingRecordingMode),
    defaulted("meetingTranscriptionProvider", &NativeSettings::meetingTranscriptionProvider),
    defaulted("meetingLimitSeconds", &NativeSettings::meetingLimitSeconds),
    defaulted("meetingAudioRetentionDays", &NativeSettings::meetingAudioRetentionDays),
    defaulted("dictationAudioBudgetMB", &NativeSettings::dictationAudioBudgetMB),
    defaulted("speechProvider", &NativeSettings::speechProvider),
    defaulted("codingDictation", &NativeSettings::codingDictation),
    defaulted("cleanupProvider", &NativeSettings::cleanupProvider),
    defaulted("cloudLanguageHints", &NativeSettings::cloudLanguageHints),
    required("localeIdentifier", &NativeSettings::localeIdentifier),
    required("silenceSeconds", &NativeSettings::silenceSeconds),
    required("suppressNoise", &NativeSettings::suppressNoise),
    required("removeFillers", &NativeSettings::removeFillers),
    required("intelligentCleanup", &NativeSettings::intelligentCleanup),
    required("autoPaste", &NativeSettings::autoPaste),
    required("saveHistory", &NativeSettings::saveHistory),
    required("dictionary", &NativeSettings::dictionary),
    defaulted("snippets", &NativeSettings::snippets),
    defaulted("defaultWritingStyle", &NativeSettings::defaultWritingStyle),
    defaulted("appWritingStyles", &NativeSettings::appWritingStyles),
    defaulted("websiteWritingStylesEnabled", &NativeSettings::websiteWritingStylesEnabled),
    defaulted("destinationContextEnabled", &NativeSettings::destinationContextEnabled),
    defaulted("learnWordsAutomatically", &NativeSettings::learnWordsAutomatically),
};

constexpr std::size_t fieldCount = 29;
static_assert(std::tuple_size_v<decltype(fields)> == fieldCount);

// Binding every member by position stops compiling once the record gains or loses a field, so a
// new field cannot be left out of the table above and silently go unsaved and unmerged.
[[maybe_unused]] void bindsEveryField(const NativeSettings &s)
{
    [[maybe_unused]] const auto &[f01, f02, f03, f04, f05, f06, f07, f08, f09, f10, f11, f12, f13, f14, f15,
                                  f16, f17, f18, f19, f20, f21, f22, f23, f24, f25, f26, f27, f28, f29] = s;
}

template<typename F>
void forEachField(F &&fn)
{
    std::apply([&](const auto &...field) { (fn(field), ...); }, fields);
}

template<typename T>
constexpr bool isOptional = false;
template<typename T>
constexpr bool isOptional<std::optional<T>> = true;

template<typename T>
void read(const JsonObjectReader &r, const Field<T> &field, NativeSettings &settings)
{
    const QString key = QString::fromLatin1(field.key);
    T &value = settings.*field.member;
    if constexpr (isOptional<T>) {
        // Absent is none, but a present null is refused like any other wrong value.
        if (r.contains(key))
            value = r.required<typename T::value_type>(key);
    } else if (field.rule == KeyRule::required) {
        value = r.required<T>(key);
    } else {
        value = r.defaulted(key, value);
    }
}

template<typename T>
void write(JsonObjectWriter &w, const Field<T> &field, const NativeSettings &settings)
{
    const QString key = QString::fromLatin1(field.key);
    if constexpr (isOptional<T>)
        w.optional(key, settings.*field.member);
    else
        w.always(key, settings.*field.member);
}

} // namespace

NativeSettings NativeSettings::applyingChanges(const NativeSettings &base, const NativeSettings &edited) const
{
    NativeSettings result = *this;
    forEachField([&](const auto &field) {
        const auto &before = base.*field.member;
        const auto &after = edited.*field.member;
        if (before == after)
            return;
        const auto &current = this->*field.member;
        if (!(current == before) && !(current == after))
            throw NativeIssue(QStringLiteral("Settings changed in another operation. Your pending edits are kept; "
                                             "review saved settings before continuing."));
        result.*field.member = after;
    });
    return result;
}

QJsonObject NativeSettings::toJson() const
{
    JsonObjectWriter w;
    forEachField([&](const auto &field) { write(w, field, *this); });
    return w.object();
}

NativeSettings NativeSettings::fromJson(const QJsonValue &value)
{
    JsonObjectReader r(value);
    NativeSettings settings;
    forEachField([&](const auto &field) { read(r, field, settings); });
    return settings;
}

} // namespace quenmar
