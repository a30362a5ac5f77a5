// Whether a cleanup kept the speaker's content words, auxiliaries, modals and word order.

#include "QuenmarCore/Refinement/RefinementSupport.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QHash>

namespace quenmar::TextRefinementPolicy {

using namespace Refinement;

namespace {

// Words the lexical check lets a cleanup add or drop freely, since both the output and the source
// passes skip them. Modals are listed too, but their number is capped separately.
const QSet<QString> &functionWords()
{
    static const QSet<QString> set = wordSet({u"a", u"an", u"the", u"um", u"uh", u"erm", u"उम", u"उह", u"like",
        u"basically", u"actually", u"literally", u"be", u"been", u"being", u"to", u"of", u"by", u"in", u"on", u"at",
        u"for", u"and", u"or", u"am", u"is", u"are", u"was", u"were", u"do", u"does", u"did", u"have", u"has",
        u"had", u"can", u"could", u"may", u"might", u"must", u"shall", u"should", u"will", u"would"});
    return set;
}

const QSet<QString> &modals()
{
    static const QSet<QString> set = wordSet({u"can", u"could", u"may", u"might", u"must", u"shall", u"should",
                                            u"will", u"would"});
    return set;
}

// Maps an auxiliary to its verb and tense, so that agreement may change while tense may not: "is"
// to "are" stays "be:present", but "is" to "was" becomes "be:past". Each modal is its own class,
// so "can" to "could" counts as a change.
const QHash<QString, QString> &auxiliaryClasses()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const char16_t *w : {u"am", u"is", u"are"})
            t.insert(QString::fromUtf16(w), QStringLiteral("be:present"));
        for (const char16_t *w : {u"was", u"were"})
            t.insert(QString::fromUtf16(w), QStringLiteral("be:past"));
        for (const char16_t *w : {u"do", u"does"})
            t.insert(QString::fromUtf16(w), QStringLiteral("do:present"));
        t.insert(QStringLiteral("did"), QStringLiteral("do:past"));
        for (const char16_t *w : {u"have", u"has"})
            t.insert(QString::fromUtf16(w), QStringLiteral("have:present"));
        t.insert(QStringLiteral("had"), QStringLiteral("have:past"));
        for (const QString &m : modals())
            t.insert(m, m);
        return t;
    }();
    return table;
}

// Built from the auxiliary table's keys, so an auxiliary added there is also left out of the order
// comparison.
const QSet<QString> &orderStopWords()
{
    static const QSet<QString> set = [] {
        QSet<QString> s = wordSet({u"a", u"an", u"the", u"um", u"uh", u"erm"});
        for (auto it = auxiliaryClasses().begin(); it != auxiliaryClasses().end(); ++it)
            s.insert(it.key());
        return s;
    }();
    return set;
}

QStringList auxiliarySequence(const QStringList &words)
{
    QStringList classes;
    for (const QString &w : words) {
        const auto it = auxiliaryClasses().constFind(w);
        if (it != auxiliaryClasses().constEnd())
            classes.append(*it);
    }
    return classes;
}

QSet<QString> contentSet(const QStringList &words)
{
    QSet<QString> set;
    for (const QString &w : words)
        if (!orderStopWords().contains(w))
            set.insert(w);
    return set;
}

// Serves as the key that groups words for the similarity search. An empty word gives an empty key.
QString firstCharacter(const QString &word)
{
    const QList<QStringView> chars = characters(word);
    return chars.isEmpty() ? QString() : chars.first().toString();
}

// Ascending positions of unused source tokens, read through a cursor that only moves forward.
struct PositionList
{
    QList<qsizetype> positions;
    qsizetype cursor = 0;

    // The first position at or after the cursor not yet used, moving the cursor to it.
    std::optional<qsizetype> nextUnused(const QList<bool> &used)
    {
        // Skipped positions are never revisited, which is correct only because entries in used go
        // from false to true and never back.
        while (cursor < positions.size() && used.at(positions.at(cursor)))
            ++cursor;
        return cursor < positions.size() ? std::optional(positions.at(cursor)) : std::nullopt;
    }
};

} // namespace

// Runs the auxiliary, tense and lexical checks first and compares word order last. Any failed
// check rejects the output.
bool orderedContentUnchanged(QStringView reference, QStringView output, const CleanupEvidence &evidence)
{
    const QStringList referenceWords = canonicalWords(reference);
    const QStringList outputWords = canonicalWords(output);

    const QStringList referenceAuxiliaries = auxiliarySequence(referenceWords);
    const QStringList outputAuxiliaries = auxiliarySequence(outputWords);
    // Sequences are compared only at equal length, where a difference means an auxiliary was
    // swapped or moved. When one was added or dropped, the decision is left to the checks below.
    if (referenceAuxiliaries.size() == outputAuxiliaries.size() && referenceAuxiliaries != outputAuxiliaries)
        return false;
    if (!tenseKept(referenceWords, outputWords))
        return false;
    if (!lexicalContentSupported(reference, output, evidence))
        return false;

    const QSet<QString> referenceContent = contentSet(referenceWords);
    if (referenceContent != contentSet(outputWords))
        return true; // order is compared only when both use the same content words
    // Finds the output's content words in the reference from left to right, each after the
    // previous hit. With reference "send report monday" and output "report send monday", "report"
    // is found at 1, the cursor becomes 2, and "send" is no longer found, so the order changed. A
    // word used more often than in the reference fails the same way.
    qsizetype cursor = 0;
    for (const QString &w : outputWords) {
        if (!referenceContent.contains(w))
            continue;
        const qsizetype at = referenceWords.indexOf(w, cursor);
        if (at < 0)
            return false;
        cursor = at + 1;
    }
    return true;
}

// Checks support in both directions: each content word of the output needs its own source token,
// and each source token left over must be covered by one that was used. Exact matches are made
// first, then looser ones for what remains.
bool lexicalContentSupported(QStringView reference, QStringView output, const CleanupEvidence &evidence)
{
    const QList<LexicalToken> out = lexicalTokens(output);
    const QList<LexicalToken> source = lexicalEvidenceTokens(lexicalTokens(reference), out, evidence);

    auto countModals = [](const QList<LexicalToken> &tokens) {
        return std::count_if(tokens.begin(), tokens.end(), [](const LexicalToken &t) { return modals().contains(t.word); });
    };
    // Function words are skipped by the matching below, so this count is what stops a cleanup from
    // adding a modal. Dropping one passes here.
    if (countModals(source) < countModals(out))
        return false;

    // One flag per source token, shared by both position tables, so a token taken through one is
    // seen as taken through the other and supports a single output word.
    QList<bool> used(source.size(), false);
    QHash<QString, PositionList> wordPositions;
    QHash<QString, PositionList> initialPositions;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const LexicalToken &t = source.at(i);
        if (functionWords().contains(t.word))
            continue;
        wordPositions[t.word].positions.append(i);
        // Names are left out, so a name in the source can only be matched by its exact word, never
        // by similarity.
        if (!t.name && !t.word.isEmpty())
            initialPositions[firstCharacter(t.word)].positions.append(i);
    }

    auto takeWord = [&](const QString &word) {
        const auto it = wordPositions.find(word);
        if (it == wordPositions.end())
            return false;
        const auto position = it->nextUnused(used);
        if (!position)
            return false;
        used[*position] = true;
        return true;
    };

    // Unmatched words wait until all exact matches are made. Otherwise a merely similar word could
    // take a source token that a later output word needs exactly.
    QList<qsizetype> unmatched;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (!functionWords().contains(out.at(i).word) && !takeWord(out.at(i).word))
            unmatched.append(i);

    for (qsizetype i : std::as_const(unmatched)) {
        const LexicalToken &t = out.at(i);
        if (t.name)
            return false; // a name must appear in the reference with the same spelling
        const auto initial = initialPositions.find(firstCharacter(t.word));
        if (initial != initialPositions.end() && initial->nextUnused(used)) {
            bool paired = false;
            // Starts at the cursor that nextUnused() has just moved. The used test is still
            // needed, because an earlier pairing may have taken a token further along the list.
            for (qsizetype k = initial->cursor; k < initial->positions.size(); ++k) {
                const qsizetype p = initial->positions.at(k);
                if (!used.at(p) && lexicallySimilar(source.at(p).word, t.word)) {
                    used[p] = true;
                    paired = true;
                    break;
                }
            }
            if (paired)
                continue;
        }
        const auto past = irregularPresent().constFind(t.word);
        if (past == irregularPresent().constEnd())
            return false;
        // The search stops at the first listed word that takeWord() can take, so a single source
        // token is consumed.
        if (std::none_of(past->begin(), past->end(), takeWord))
            return false;
    }

    // From here the source is checked for lost words. A leftover passes if the same word was used
    // elsewhere, so "report report" may shrink to "report", or if it is no name and resembles a
    // used word with the same first character.
    QSet<QString> usedWords;
    QHash<QString, QSet<QString>> usedByInitial;
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (!used.at(i))
            continue;
        usedWords.insert(source.at(i).word);
        if (!source.at(i).name)
            usedByInitial[firstCharacter(source.at(i).word)].insert(source.at(i).word);
    }
    QHash<QPair<bool, QString>, bool> verdicts;
    for (qsizetype i = 0; i < source.size(); ++i) {
        const LexicalToken &t = source.at(i);
        if (used.at(i) || functionWords().contains(t.word))
            continue;
        // The name flag is part of the key because the same spelling can get different verdicts:
        // similarity may cover an ordinary word but not a name.
        const QPair<bool, QString> key{t.name, t.word};
        auto verdict = verdicts.constFind(key);
        if (verdict == verdicts.constEnd()) {
            bool covered = usedWords.contains(t.word);
            if (!covered && !t.name) {
                const QSet<QString> &near = usedByInitial[firstCharacter(t.word)];
                covered = std::any_of(near.begin(), near.end(), [&](const QString &w) { return lexicallySimilar(w, t.word); });
            }
            verdict = verdicts.insert(key, covered);
        }
        if (!*verdict)
            return false;
    }
    return true;
}

} // namespace quenmar::TextRefinementPolicy
