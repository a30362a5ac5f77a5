// The spelling reference: the input with exactly those spans replaced that the output respelled
// into a term of the user's evidence, so that the guard compares against what the user meant.

#include "QuenmarCore/Refinement/LexicalClasses.h"
#include "QuenmarCore/Refinement/RefinementSupport.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/TextRangeIndex.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>

#include <algorithm>
#include <set>

namespace quenmar::TextRefinementPolicy {

using namespace Refinement;

namespace {

struct Term
{
    QString text;
    QString folded; // lower case, white space removed
    // True when the term holds an upper-case letter; without one, a span must equal the folded
    // term exactly.
    bool proper = false;
};

struct Replacement
{
    TextRange range;
    QString term;
};

bool isLetterScalar(char32_t s)
{
    return QChar::isLetter(s) || QChar::isMark(s);
}

bool lettersOnly(QStringView text)
{
    bool letters = !text.isEmpty();
    Text::forEachScalar(text, [&](char32_t s) { letters = letters && isLetterScalar(s); });
    return letters;
}

QString folded(QStringView text)
{
    QString f = Text::lowercased(text);
    f.removeIf([](QChar c) { return Text::isWhiteSpace(c.unicode()); });
    return f;
}

// Accepts one to four space-separated words of letters and marks, at most 64 characters in total.
// Negations are refused, so a spelling replacement cannot bring one into the reference.
bool usableTerm(const QString &term)
{
    const QStringList parts = term.split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty() || parts.size() > 4 || characters(term).size() > 64)
        return false;
    return std::all_of(parts.begin(), parts.end(), [](const QString &p) {
        return lettersOnly(p) && !negations().contains(Text::lowercased(p));
    });
}

// Joins the vocabulary with the capitalised words of the context. Two terms such as "data base"
// and "database" can both stay although they fold to the same string; a span matching both is then
// ambiguous and is left alone.
QList<Term> usableTerms(const CleanupEvidence &evidence)
{
    std::set<QString, decltype(&codePointLess)> terms(&codePointLess);
    for (const QString &t : evidence.vocabulary())
        terms.insert(t);
    if (evidence.context())
        for (const QString &w : matchTexts(regex(wordPattern()), *evidence.context()))
            if (QChar::isUpper(Text::firstScalar(w)))
                terms.insert(w);
    QList<Term> result;
    for (const QString &t : terms) {
        if (!usableTerm(t))
            continue;
        bool proper = false;
        Text::forEachScalar(t, [&](char32_t s) { proper = proper || QChar::isUpper(s); });
        result.append({t, folded(t), proper});
    }
    return result;
}

qsizetype wholeTermCount(const Regex &pattern, QStringView text)
{
    return pattern.allMatches(text).size();
}

// A digit, an apostrophe, punctuation or a line break inside the span rules it out, so words are
// not joined across a comma or a sentence end.
bool spanTextAllowed(QStringView span)
{
    bool allowed = true;
    Text::forEachScalar(span, [&](char32_t s) { allowed = allowed && (isLetterScalar(s) || s == U' ' || s == U'\t'); });
    return allowed;
}

} // namespace

bool oneSpellingEdit(QStringView aText, QStringView bText)
{
    QList<QStringView> a = characters(aText);
    QList<QStringView> b = characters(bText);
    if (std::abs(a.size() - b.size()) > 1)
        return false;
    // With the longer text in a, an insertion and a deletion become the same case.
    if (a.size() < b.size())
        std::swap(a, b);
    qsizetype i = 0;
    while (i < b.size() && a.at(i) == b.at(i))
        ++i;
    if (i == b.size())
        return true; // equal, or one character appended
    // Past the first difference, equal lengths skip one character on both sides and unequal
    // lengths skip one in a alone. For "john" and "jon" the prefix is 2, and "n" is compared with
    // "n". Two swapped neighbours count as two edits and fail.
    const qsizetype skipB = a.size() == b.size() ? 1 : 0;
    return std::equal(a.begin() + i + 1, a.end(), b.begin() + i + skipB, b.end());
}

// Works from counts to spans: it finds terms the output uses more often than the input, looks for
// input spans of one to four words that could be their misspelling, drops the ambiguous ones, and
// replaces the rest. Where nothing qualifies, the input comes back unchanged.
QString spellingReference(const QString &input, QStringView output, const CleanupEvidence &evidence)
{
    const QList<Term> terms = usableTerms(evidence);
    if (terms.isEmpty())
        return input;

    QHash<QString, qsizetype> surplus;
    for (const Term &t : terms) {
        // The lookarounds count whole words, so "Ann" is not found inside "Anna".
        const Regex whole(QStringLiteral(R"((?<![\p{L}\p{N}_]))") + Regex::escapedPattern(t.text)
                          + QStringLiteral(R"((?![\p{L}\p{N}_]))"));
        const qsizetype more = wholeTermCount(whole, output) - wholeTermCount(whole, input);
        if (more > 0)
            surplus.insert(t.text, more);
    }
    if (surplus.isEmpty())
        return input;

    const QList<TextRange> words = matchRanges(regex(wordPattern()), input);
    // Spans that touch a literal or a number are never respelled.
    QList<TextRange> protectedRanges = literalRanges(input, true);
    protectedRanges += matchRanges(regex(numberPattern()), input);
    const TextRangeIndex protectedIndex(std::move(protectedRanges));
    QStringList lowered;
    QList<qsizetype> loweredLength; // characters
    for (const TextRange &w : words) {
        lowered.append(Text::lowercased(QStringView(input).mid(w.location, w.length)));
        loweredLength.append(characters(lowered.last()).size());
    }
    // A span can only match a term of at most one character more or less.
    qsizetype longestTerm = 0;
    for (const Term &t : terms)
        longestTerm = std::max(longestTerm, characters(t.folded).size());
    std::optional<QList<LexicalClass>> classes; // tagged on first need

    QList<Replacement> found;
    for (qsizetype s = 0; s < words.size(); ++s) {
        qsizetype atLeast = 0; // characters of the folded span, less one per join that may merge two
        for (qsizetype length = 1; length <= 4 && s + length <= words.size(); ++length) {
            atLeast += loweredLength.at(s + length - 1) - (length > 1 ? 1 : 0);
            // Each added word contributes its length less one, so the sum cannot shrink. With a
            // longest term of 5, two words of 4 give 4 and then 4 + 3 = 7, which is over 6, and
            // the loop ends.
            if (atLeast > longestTerm + 1)
                break; // longer spans only grow
            const TextRange range{words.at(s).location, words.at(s + length - 1).end() - words.at(s).location};
            const QStringView span = QStringView(input).mid(range.location, range.length);
            if (!spanTextAllowed(span))
                continue;
            QString spaced = span.toString();
            spaced.replace(u'\t', u' ');
            const QStringList spanWords = spaced.split(u' ', Qt::SkipEmptyParts);
            if (std::any_of(spanWords.begin(), spanWords.end(),
                            [](const QString &w) { return negations().contains(Text::lowercased(w)); }))
                continue;
            if (protectedIndex.overlaps(range))
                continue;
            const QString spanFolded = folded(span);
            const QList<QStringView> spanCharacters = characters(spanFolded);
            // Tags the whole word list once, so the classes are indexed like the words and s
            // addresses both. This needs one class per word from the tagger.
            auto allNouns = [&] {
                if (!classes)
                    classes = LexicalTagger().tag(lowered);
                return std::all_of(classes->begin() + s, classes->begin() + s + length,
                                   [](LexicalClass c) { return c == LexicalClass::noun; });
            };
            const Term *match = nullptr;
            qsizetype matchCount = 0;
            for (const Term &t : terms) {
                const bool exact = t.folded == spanFolded;
                bool near = false;
                if (!exact && t.proper && spanCharacters.size() >= 4) {
                    const QList<QStringView> termCharacters = characters(t.folded);
                    // A near match needs at least four characters on both sides, the same first
                    // character, one edit at most and nouns throughout: "kirsten" can become
                    // "Kirstin". The noun test stands last because it may trigger the tagging.
                    near = termCharacters.size() >= 4 && spanCharacters.first() == termCharacters.first()
                           && oneSpellingEdit(spanFolded, t.folded) && allNouns();
                }
                if (exact || near) {
                    match = &t;
                    ++matchCount;
                }
            }
            // Several matching terms leave the choice open, so the span is skipped. A span already
            // spelled like the term needs no replacement.
            if (matchCount == 1 && surplus.contains(match->text) && span != match->text)
                found.append({range, match->text});
        }
    }

    QList<Replacement> separate;
    for (const Replacement &r : std::as_const(found)) {
        // Overlapping candidates rule each other out, with no preference for the longer one. The
        // test runs against the full found list, so the result does not depend on the order of the
        // loop.
        const bool clashes = std::any_of(found.begin(), found.end(), [&](const Replacement &o) {
            return o.range != r.range && overlaps(o.range, r.range);
        });
        if (!clashes)
            separate.append(r);
    }
    QList<Replacement> kept;
    for (const Replacement &r : std::as_const(separate)) {
        // The candidates must account exactly for the extra uses in the output. If the output has
        // one more "Kirstin" but two input spans could be it, neither is replaced.
        const qsizetype sameTerm = std::count_if(separate.begin(), separate.end(), [&](const Replacement &o) { return o.term == r.term; });
        if (sameTerm == surplus.value(r.term))
            kept.append(r);
    }
    // Replacing from the end backwards keeps the offsets of the earlier ranges valid when a term
    // differs in length from its span.
    std::sort(kept.begin(), kept.end(), [](const Replacement &a, const Replacement &b) { return a.range.location > b.range.location; });
    QString result = input;
    for (const Replacement &r : std::as_const(kept))
        result.replace(r.range.location, r.range.length, r.term);
    // A replacement may lengthen the text; past the input limit, the unmodified input is used
    // instead.
    return Text::graphemeCount(result) > maximumInputCharacters ? input : result;
}

} // namespace quenmar::TextRefinementPolicy
