/*
 * Checks the language hints meant for cloud recognition and ranks dictionary terms for it.
 * validate throws at the first rule a hint list breaks and otherwise returns quietly, also for an
 * empty list. vocabulary reduces the text, the context and each dictionary entry to the same
 * lower-case word form, then ranks a term by where one of its forms occurs. Nothing is kept
 * between calls except the separator pattern.
 */
#include "QuenmarCore/Languages/CloudLanguagePolicy.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QSet>

#include <algorithm>

namespace quenmar::CloudLanguagePolicy {
namespace {

bool isLowercaseCode(const QString &hint)
{
    if (hint.size() < 2 || hint.size() > 3)
        return false;
    return std::all_of(hint.cbegin(), hint.cend(), [](QChar c) { return c >= u'a' && c <= u'z'; });
}

// Lower-cased words separated by single spaces.
QString wordForm(QStringView text)
{
    // Built once and reused. Each run of characters other than letters, numbers, marks and
    // underscores becomes one space, so "Don't stop!" gives "don t stop".
    static const Regex separators{QString::fromUtf16(wordPattern)};
    return Text::trimmed(separators.replacing(Text::lowercased(Text::nfc(text)), u" "));
}

// A text's words, spaced at both ends so that a spaced phrase only matches whole words.
struct Words
{
    QString spaced;
    QSet<QString> single;

    explicit Words(const std::optional<QString> &text, qsizetype limit)
    {
        // A missing or overlong text leaves both members empty, so none of vocabulary's phrases is
        // found in it.
        if (!text || text->size() > limit)
            return;
        const QString form = wordForm(*text);
        spaced = u' ' + form + u' ';
        for (const QString &word : form.split(u' ', Qt::SkipEmptyParts))
            single.insert(word);
    }

    bool containsPhrase(const QString &spacedPhrase) const
    {
        // The set lookup rejects a phrase with an absent word before the costlier substring
        // search, which then checks order and adjacency: " new york " is in " a new york cab " but
        // not in " york is new ".
        const QStringList words = spacedPhrase.split(u' ', Qt::SkipEmptyParts);
        return std::all_of(words.cbegin(), words.cend(), [&](const QString &w) { return single.contains(w); })
               && spaced.contains(spacedPhrase);
    }
};

bool isSendable(const QString &term)
{
    if (term.isEmpty() || term.size() > maximumTermLength || term.contains(u'<') || term.contains(u'>'))
        return false;
    bool clean = true;
    Text::forEachScalar(term, [&](char32_t s) { clean = clean && !Text::isLineBreak(s) && !Text::isControlOrFormat(s); });
    return clean;
}

struct Candidate
{
    QString term;
    int priority = 0;
};

} // namespace

QStringList chineseRegionalCodes()
{
    return {QStringLiteral("zh-cn"), QStringLiteral("zh-hk"), QStringLiteral("zh-tw")};
}

QString tooManyHintsMessage()
{
    return QStringLiteral("Use up to 16 different language hints, or leave them empty for automatic recognition.");
}

QString invalidHintMessage()
{
    return QStringLiteral("Use lowercase language codes such as en, hi or fr. Supported Chinese regional codes are "
                          "zh-cn, zh-hk and zh-tw.");
}

void validate(const QStringList &hints)
{
    QSet<QString> distinct;
    for (const QString &hint : hints)
        distinct.insert(Text::nfc(hint));
    // Comparing NFC forms makes two spellings of one hint count as duplicates, which share the
    // message for too many hints.
    if (hints.size() > mostLanguageHints || distinct.size() != hints.size())
        throw NativeIssue(tooManyHintsMessage());
    const QStringList chinese = chineseRegionalCodes();
    for (const QString &hint : hints) {
        if (!isLowercaseCode(hint) && !chinese.contains(hint))
            throw NativeIssue(invalidHintMessage());
    }
}

QStringList vocabulary(const QList<PhraseCorrection> &dictionary, const QString &text,
                       const std::optional<QString> &context)
{
    const Words textWords(text, maximumTextLength);
    const Words contextWords(context, maximumContextLength);

    QList<Candidate> candidates;
    QSet<QString> taken;
    for (const PhraseCorrection &entry : dictionary) {
        const QString term = Text::nfc(Text::trimmed(entry.written));
        if (!isSendable(term))
            continue;
        const QString key = Text::lowercased(term);
        // The first entry with a given term wins, ignoring case: "QT" after "Qt" is dropped.
        if (taken.contains(key))
            continue;
        taken.insert(key);

        QStringList phrases;
        // A term of punctuation alone has an empty form. Padded, it would be two spaces, which any
        // text without words would seem to contain.
        for (const QString &form : {wordForm(term), wordForm(entry.spoken)}) {
            if (!form.isEmpty())
                phrases.append(u' ' + form + u' ');
        }
        const auto foundIn = [&](const Words &words) {
            return std::any_of(phrases.cbegin(), phrases.cend(), [&](const QString &p) { return words.containsPhrase(p); });
        };
        candidates.append({term, foundIn(textWords) ? 2 : foundIn(contextWords) ? 1 : 0});
    }

    // The stable sort keeps dictionary order within a priority. The cut comes afterwards, so a
    // term in 150th place that occurs in the text still goes ahead of earlier unmatched ones.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate &a, const Candidate &b) { return a.priority > b.priority; });
    QStringList terms;
    for (qsizetype i = 0; i < candidates.size() && i < mostVocabularyTerms; ++i)
        terms.append(candidates.at(i).term);
    return terms;
}

} // namespace quenmar::CloudLanguagePolicy
