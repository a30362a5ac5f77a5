// Whether a cleanup kept every negative sentence and the tense of the speaker's verbs.

#include "QuenmarCore/Refinement/LexicalClasses.h"
#include "QuenmarCore/Refinement/RefinementSupport.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"

#include "QuenmarCore/Support/TextRangeIndex.h"

#include <algorithm>

namespace quenmar::TextRefinementPolicy {

using namespace Refinement;

namespace {

// Articles and hesitations carry no part of a refusal, so a cleanup may add or drop them without
// changing the signature.
const QSet<QString> &signatureFillers()
{
    static const QSet<QString> set = wordSet({u"a", u"an", u"the", u"um", u"uh", u"erm"});
    return set;
}

// These words are left out of the signature's word list and recorded only as present or past, so
// correcting "they is" to "they are" still matches.
const QSet<QString> &formsOfBe()
{
    static const QSet<QString> set = wordSet({u"am", u"is", u"are", u"was", u"were"});
    return set;
}

// Words after which a past form is likely to be a grammar slip. tenseKept excuses a past form that
// has one of them among the two words before it, as in "did not wanted".
const QSet<QString> &tenseHosts()
{
    static const QSet<QString> set = wordSet({u"did", u"not", u"to", u"can", u"could", u"may", u"might", u"must",
                                            u"shall", u"should", u"will", u"would"});
    return set;
}

// A verb in its base form: "watches" -> "watch", "flies" -> "fly", "goes" -> "go".
QString reducedVerb(const QString &word)
{
    if (word == u"does")
        return QStringLiteral("do");
    if (word == u"has")
        return QStringLiteral("have");
    // Four-letter forms skip this rule and lose only the "s": "dies" becomes "die", not "dy".
    if (word.endsWith(u"ies") && word.size() >= 5)
        return word.chopped(3) + u'y';
    for (QStringView ending : {u"sses", u"ches", u"shes", u"xes", u"zes", u"oes"})
        if (word.endsWith(ending))
            return word.chopped(2);
    // The excluded endings belong to base forms such as "pass" and "focus", which must not lose
    // their last letter. Past forms are returned unchanged, so that negativeSignaturesMatch can
    // still recognise them.
    if (word.endsWith(u's') && !word.endsWith(u"ss") && !word.endsWith(u"us") && !word.endsWith(u"is"))
        return word.chopped(1);
    return word;
}

// At least three letters must stand before "ed", so "need" and "feed" are not taken for past
// forms.
const Regex &pastTense()
{
    return regex(QStringLiteral("^[a-z]{3,}ed$"));
}

// Finds a doubled letter before the ending, as in "planned", where one of the pair belongs to the
// ending and not to the verb.
const Regex &doubledBeforeEd()
{
    return regex(QStringLiteral(R"((.)\1ed$)"));
}

} // namespace

const QSet<QString> &negations()
{
    static const QSet<QString> set = wordSet({u"no", u"not", u"never", u"neither", u"nor", u"without", u"nobody",
                                            u"nothing", u"nowhere", u"none", u"नहीं", u"मत", u"न"});
    return set;
}

const QHash<QString, QStringList> &irregularPast()
{
    static const QHash<QString, QStringList> table = [] {
        const QString text = QStringLiteral(
            "sent send sends|wrote write writes|went go goes|took take takes|made make makes|said say says|"
            "gave give gives|got get gets|came come comes|saw see sees|knew know knows|thought think thinks|"
            "told tell tells|found find finds|bought buy buys|sold sell sells|brought bring brings|"
            "left leave leaves|met meet meets|paid pay pays|ran run runs|built build builds|held hold holds|"
            "kept keep keeps|began begin begins|spoke speak speaks|chose choose chooses|ate eat eats|"
            "drove drive drives");
        QHash<QString, QStringList> t;
        for (const QString &piece : text.split(u'|', Qt::SkipEmptyParts)) {
            // The first word of each entry is the past form and the rest are its present forms. A
            // new entry has to keep that order.
            QStringList words = piece.split(u' ', Qt::SkipEmptyParts);
            const QString past = words.takeFirst();
            t.insert(past, words);
        }
        return t;
    }();
    return table;
}

// The same table turned round, from each present form to its past forms: "send" and "sends" both
// lead to "sent". It is derived from irregularPast, so an entry is added there only.
const QHash<QString, QStringList> &irregularPresent()
{
    static const QHash<QString, QStringList> table = [] {
        QHash<QString, QStringList> t;
        for (auto it = irregularPast().begin(); it != irregularPast().end(); ++it)
            for (const QString &present : it.value())
                t[present].append(it.key());
        return t;
    }();
    return table;
}

// Splits the text into adjoining ranges that cover it completely, each with its closing mark. "Go.
// Stop." gives (0, 3), (3, 6) and an empty range at 9, so callers must accept a range without
// words.
QList<TextRange> sentenceRanges(QStringView text)
{
    QList<TextRange> protectedRanges = literalRanges(text, true);
    // A mark within a literal or a number does not end a sentence. Without this, the full stop
    // inside a quoted "Stop." would cut the sentence around it in two.
    protectedRanges += matchRanges(regex(numberPattern()), text);
    const TextRangeIndex protectedIndex(std::move(protectedRanges));
    QList<qsizetype> ends;
    for (const TextRange &b : matchRanges(regex(QStringLiteral("[.!?;।॥\\n]")), text))
        if (!protectedIndex.overlaps(b))
            ends.append(b.end());
    ends.append(text.size());
    QList<TextRange> result;
    qsizetype start = 0;
    for (qsizetype end : std::as_const(ends)) {
        result.append({start, end - start});
        start = end;
    }
    return result;
}

// Reduces each sentence that holds a negation to its words plus the tenses of "be". The words he,
// was, not, ready become he, not, ready, |tense|, be:past. Sentences without a negation leave no
// entry, so positions in the result count negative sentences only.
QList<QStringList> negativeSignatures(QStringView text)
{
    const LexicalTagger tagger;
    QList<QStringList> result;
    for (const TextRange &sentence : sentenceRanges(text)) {
        const QStringList words = canonicalWords(text.mid(sentence.location, sentence.length));
        if (std::none_of(words.begin(), words.end(), [](const QString &w) { return negations().contains(w); }))
            continue;
        // One token per canonical word, so tag positions are word positions.
        const QList<LexicalClass> classes = tagger.tag(words);
        QStringList signature;
        QStringList tense;
        for (qsizetype i = 0; i < words.size(); ++i) {
            const QString &w = words.at(i);
            if (formsOfBe().contains(w))
                tense.append(w == u"was" || w == u"were" ? QStringLiteral("be:past") : QStringLiteral("be:present"));
            if (signatureFillers().contains(w) || formsOfBe().contains(w))
                continue;
            signature.append(classes.at(i) == LexicalClass::verb ? reducedVerb(w) : w);
        }
        // The tenses are sorted because their place in the sentence is not compared. The marker
        // before them keeps a tense entry from lining up with an ordinary word.
        std::sort(tense.begin(), tense.end());
        signature.append(QStringLiteral("|tense|"));
        signature += tense;
        result.append(signature);
    }
    return result;
}

// Compares sentence by sentence and word by word, in order, so a split, merged or reordered
// negative sentence fails.
bool negativeSignaturesMatch(const QList<QStringList> &reference, const QList<QStringList> &output)
{
    if (reference.size() != output.size())
        return false;
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const QStringList &r = reference.at(i);
        const QStringList &o = output.at(i);
        if (r.size() != o.size())
            return false;
        // The tolerance runs one way. "wanted" in the reference may become "want" in the output,
        // but "want" may not become "wanted", since presentForms gives nothing for a present form.
        for (qsizetype j = 0; j < r.size(); ++j)
            if (r.at(j) != o.at(j) && !presentForms(r.at(j)).contains(o.at(j)))
                return false;
    }
    return true;
}

// The present forms a past form may stand for, or an empty list when the word is not recognised as
// past. tenseKept relies on the empty list to skip all other words.
QStringList presentForms(const QString &word)
{
    const auto irregular = irregularPast().constFind(word);
    if (irregular != irregularPast().constEnd())
        return *irregular;
    if (!pastTense().matchesWhole(word))
        return {};
    // Spelling alone does not tell whether the verb ends in "e", so both cuts are tried: "saved"
    // gives "sav" and "save". The extra non-word is kept, as the forms serve only for comparison.
    QStringList candidates{word.chopped(2), word.chopped(1)};
    if (word.endsWith(u"ied"))
        candidates.append(word.chopped(3) + u'y');
    if (doubledBeforeEd().contains(word))
        candidates.append(word.chopped(3));
    QStringList forms;
    for (const QString &c : std::as_const(candidates)) {
        // Cuts this short are dropped: "added" also yields "ad" through the doubled letter, while
        // "add" remains.
        if (c.size() < 3)
            continue;
        forms.append(c);
        forms.append(c.endsWith(u'y') ? QString(c.chopped(1) + u"ies") : QString(c + u's'));
    }
    return forms;
}

// Compares counts, not positions, so words may move freely. It fails only when a past form became
// rarer than allowed and its present forms became more frequent.
bool tenseKept(const QStringList &reference, const QStringList &output)
{
    QSet<QString> visited;
    for (qsizetype i = 0; i < reference.size(); ++i) {
        const QString &word = reference.at(i);
        if (visited.contains(word))
            continue;
        visited.insert(word);
        const QStringList forms = presentForms(word);
        if (forms.isEmpty())
            continue;
        // Counts the uses of the past form that no host word excuses. In "did not wanted" the host
        // stands two words before, so the count is 0 and the output may drop "wanted".
        qsizetype free = 0;
        for (qsizetype j = 0; j < reference.size(); ++j) {
            if (reference.at(j) != word)
                continue;
            bool hosted = false;
            for (qsizetype k = std::max<qsizetype>(0, j - 2); k < j; ++k)
                hosted = hosted || tenseHosts().contains(reference.at(k));
            if (!hosted)
                ++free;
        }
        if (output.count(word) >= free)
            continue;
        qsizetype inReference = 0;
        qsizetype inOutput = 0;
        for (const QString &form : forms) {
            inReference += reference.count(form);
            inOutput += output.count(form);
        }
        if (inReference < inOutput)
            return false;
    }
    return true;
}

} // namespace quenmar::TextRefinementPolicy
