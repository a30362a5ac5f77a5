/*
 * Picks the writing style for a dictation and decides whether a selection can become a dictionary
 * entry or a snippet. Style lookup goes from the specific to the general: website rule,
 * application rule, default. A dictionary candidate is collapsed and trimmed first, then checked
 * for length, code-like words, duplicates by canonicalTrigger and room in the list, and the first
 * failed check names the refusal. No state is kept between calls except two compiled patterns.
 */
#include "QuenmarCore/TextRules/Personalization.h"

#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"
#include "QuenmarCore/TextRules/TextCharacters.h"
#include "QuenmarCore/TextRules/VocabularyLearning.h"
#include "QuenmarCore/TextRules/WebsiteWritingStyle.h"

namespace quenmar::Personalization {
namespace {

// Website and application rules share one list and are told apart by id alone; the first rule with
// the id wins.
std::optional<WritingStyle> ruleFor(const NativeSettings &settings, const QString &id)
{
    for (const AppWritingStyle &rule : settings.appWritingStyles) {
        if (rule.id == id)
            return rule.style;
    }
    return std::nullopt;
}

// The text without the characters at its ends that are not letters, digits or combining marks.
QString trimmedToWords(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && !CharacterClasses::isLetterMarkOrNumber(Text::scalarAt(text, begin)))
        begin += Text::scalarLength(Text::scalarAt(text, begin));
    while (end > begin) {
        // Step back over a whole surrogate pair, so that a letter outside the basic plane is
        // tested as one character and not cut in half.
        const qsizetype last = end >= 2 && text[end - 1].isLowSurrogate() && text[end - 2].isHighSurrogate() ? end - 2 : end - 1;
        if (CharacterClasses::isLetterMarkOrNumber(Text::scalarAt(text, last)))
            break;
        end = last;
    }
    return text.mid(begin, end - begin).toString();
}

} // namespace

WritingStyle style(const std::optional<QString> &applicationID, const std::optional<QString> &websiteHost,
                   const NativeSettings &settings)
{
    // Without an application the website is not consulted either, because the host only counts
    // when the application is one that supports website styles.
    if (!applicationID)
        return settings.defaultWritingStyle;
    if (settings.websiteWritingStylesEnabled && WebsiteWritingStyle::supports(applicationID) && websiteHost) {
        if (const std::optional<QString> id = WebsiteWritingStyle::identifier(*websiteHost)) {
            if (const std::optional<WritingStyle> rule = ruleFor(settings, *id))
                return *rule;
        }
    }
    return ruleFor(settings, *applicationID).value_or(settings.defaultWritingStyle);
}

SelectionDictionaryVerdict dictionaryAddition(QStringView selection, const QList<PhraseCorrection> &existing)
{
    static const Regex codeLike(QStringLiteral(R"([\p{N}@/\\_:<>{}\[\]$#=]|\.[\p{L}\p{N}])"));
    // Letters, optionally joined by single apostrophes or hyphens: "don't" and "well-known" pass,
    // "a--b" does not.
    static const Regex plainWord(QStringLiteral(u"^[\\p{L}\\p{M}]+(?:['’\\u2010-\\u2015-][\\p{L}\\p{M}]+)*$"));

    const QString collapsed = TextCharacters::whiteSpaceWords(selection).join(u' ');
    if (collapsed.isEmpty())
        return SelectionDictionaryVerdict::refused(SelectionRefusal::tooLong);
    const QString phrase = trimmedToWords(collapsed);
    if (phrase.isEmpty())
        return SelectionDictionaryVerdict::refused(SelectionRefusal::code);
    const QList<QStringView> words = QStringView(phrase).split(u' ');
    // The word limit is four; the length limit counts UTF-16 units, not visible characters.
    if (words.size() > 4 || phrase.size() > 200)
        return SelectionDictionaryVerdict::refused(SelectionRefusal::tooLong);
    for (const QStringView word : words) {
        const QList<VocabularyLearning::Token> tokens = VocabularyLearning::tokens(word);
        if (tokens.isEmpty() || codeLike.contains(tokens.front().original) || !plainWord.matchesWhole(tokens.front().core))
            return SelectionDictionaryVerdict::refused(SelectionRefusal::code);
    }
    // Keys are compared, not spellings, so "Hello" is refused when "hello!" is already listed. The
    // phrase that is added keeps the user's capitals.
    const QString key = canonicalTrigger(phrase);
    for (const PhraseCorrection &entry : existing) {
        if (canonicalTrigger(entry.spoken) == key)
            return SelectionDictionaryVerdict::refused(SelectionRefusal::present);
    }
    // Checked last, so that a phrase already in a full dictionary is reported as present rather
    // than full.
    if (existing.size() >= 500)
        return SelectionDictionaryVerdict::refused(SelectionRefusal::full);
    return SelectionDictionaryVerdict::add(phrase);
}

std::optional<TextSnippet> snippetDraft(QStringView selection)
{
    QString text = Text::trimmed(selection);
    if (text.isEmpty())
        return std::nullopt;
    // Each draft gets a fresh id, so two drafts of the same selection stay separate snippets.
    return TextSnippet{QUuid::createUuid(), QString(), std::move(text)};
}

} // namespace quenmar::Personalization
