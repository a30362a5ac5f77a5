#pragma once

#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarCore/Settings/PhraseCorrection.h"
#include "QuenmarCore/Settings/SettingsChoices.h"
#include "QuenmarCore/Settings/TextSnippet.h"
#include "QuenmarCore/Support/StringEnum.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <variant>

// The user's own rules for the words of a dictation: the trigger key every phrase is compared by,
// snippet and dictionary expansion, writing styles per application and website, and the checks
// behind "add to dictionary" and "make a snippet". Pure functions of their arguments. Errors are
// NativeIssue sentences; the caller keeps the user's words.
namespace quenmar::Personalization {

inline constexpr qsizetype maximumTranscriptCharacters = 1'000'000; // grapheme clusters

// The one normalised form under which triggers and dictionary phrases are compared: NFC, case
// folded, white space collapsed, trailing sentence marks dropped; empty without a letter or digit.
QString canonicalTrigger(QStringView phrase);
// The same; a phrase that is its own key is given back shared, without a copy.
QString canonicalTrigger(const QString &phrase);
// The keys of a dictionary's spoken phrases and of snippets' triggers, in list order: worked out
// once by whoever checks a list, and handed on to whoever compares it.
struct TriggerKeys
{
    QList<QString> dictionary;
    QList<QString> snippets;
};
TriggerKeys triggerKeys(const QList<PhraseCorrection> &dictionary, const QList<TextSnippet> &snippets);
// The same key by the Unicode rules alone, without the shortcut canonicalTrigger takes for plain
// ASCII; the two always agree.
QString canonicalTriggerByUnicodeRules(QStringView phrase);

// The dictation with every spoken trigger replaced by its snippet text and every literal escape
// ("literal brb") resolved to the spoken words; nothing when no trigger occurs. Throws for a
// dictation or result over a million characters and for two snippets with one trigger key.
std::optional<QString> snippet(QStringView text, const QList<TextSnippet> &snippets);
// The text with the personal dictionary applied by the same engine; the text itself when nothing
// matched.
QString dictionary(QStringView text, const QList<PhraseCorrection> &corrections);
// Whether the whole string is an address (web or e-mail address, file name, version, scheme:...)
// that expansion leaves alone.
bool isProtectedAddress(QStringView token);

// The engine itself: `literal` turns the words after a literal escape into their replacement.
// Only standalone expansion knows literal escapes and the whole-dictation trigger.
using LiteralFunction = std::function<QString(const QString &spokenWords)>;
std::optional<QString> expand(QStringView text, const QList<TextSnippet> &snippets, bool standalone,
                              const LiteralFunction &literal);

// ---- Writing styles -------------------------------------------------------------------------

// The style of a dictation going to the focused application and, in a browser, the page's host.
WritingStyle style(const std::optional<QString> &applicationID, const std::optional<QString> &websiteHost,
                   const NativeSettings &settings);

// ---- Selection to dictionary or snippet -----------------------------------------------------

enum class SelectionRefusal { tooLong, code, present, full };

struct SelectionDictionaryVerdict
{
    struct Add
    {
        QString phrase;
        friend bool operator==(const Add &, const Add &) = default;
    };
    std::variant<Add, SelectionRefusal> value;

    static SelectionDictionaryVerdict add(QString phrase) { return {Add{std::move(phrase)}}; }
    static SelectionDictionaryVerdict refused(SelectionRefusal why) { return {why}; }
    friend bool operator==(const SelectionDictionaryVerdict &, const SelectionDictionaryVerdict &) = default;
};

// Whether the selected words may become a dictionary entry, and in which form.
SelectionDictionaryVerdict dictionaryAddition(QStringView selection, const QList<PhraseCorrection> &existing);
// A new snippet holding the trimmed selection and no trigger yet; nothing for a blank selection.
std::optional<TextSnippet> snippetDraft(QStringView selection);

} // namespace quenmar::Personalization

namespace quenmar {
template<>
struct EnumTable<Personalization::SelectionRefusal>
{
    using R = Personalization::SelectionRefusal;
    static constexpr std::array cases{
        EnumCase<R>{R::tooLong, "tooLong"},
        EnumCase<R>{R::code, "code"},
        EnumCase<R>{R::present, "present"},
        EnumCase<R>{R::full, "full"},
    };
};
} // namespace quenmar
