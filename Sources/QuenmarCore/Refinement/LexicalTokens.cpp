// Word tokens with a name flag, spelling-variant similarity, and the joining of tokens that the
// user's evidence spells as one word.

#include "QuenmarCore/Refinement/RefinementSupport.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"

#include "QuenmarCore/Support/CodePointOrder.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QChar>

#include <algorithm>
#include <cmath>

namespace quenmar::TextRefinementPolicy {

using namespace Refinement;

namespace {

bool isSentenceEnd(QChar c)
{
    // A semicolon, both danda marks and a line break end a sentence here too. lexicalTokens tests
    // only the text between two tokens, so a dot inside a token never starts a new sentence.
    return QStringView(u".!?;\u0964\u0965\n").contains(c);
}

// Reads the first whole scalar, not the first UTF-16 unit, so a capital stored as a surrogate pair
// is recognised. Empty text counts as not capitalised.
bool startsUpperCase(QStringView text)
{
    return !text.isEmpty() && QChar::isUpper(Text::firstScalar(text));
}

bool hasUpperCase(QStringView text)
{
    bool upper = false;
    Text::forEachScalar(text, [&](char32_t s) { upper = upper || QChar::isUpper(s); });
    return upper;
}

bool isLatin1(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

QString strippedDiacritics(const QString &word)
{
    if (Text::isAscii(word))
        return word;
    const QString stripped = Text::diacriticFolded(word);
    // A word made up of marks alone would fold to nothing. It is kept as it was, so that folding
    // never produces an empty token.
    return stripped.isEmpty() ? word : stripped;
}

// "it's" -> "it", "we'll" -> "we": the possessive or contraction ending goes.
QString withoutEnding(const QString &word)
{
    const qsizetype apostrophe = word.lastIndexOf(u'\'');
    if (apostrophe < 0)
        return word;
    // Only the listed endings go. In "o'clock" the part after the apostrophe is "clock", and in
    // "don't" it is "t", so both words stay whole. The comparison expects a straight apostrophe
    // and lower case, which lexicalTokens sees to beforehand.
    const QStringView ending = QStringView(word).mid(apostrophe + 1);
    for (QStringView e : {u"m", u"s", u"re", u"ve", u"ll", u"d"})
        if (ending == e)
            return word.left(apostrophe);
    return word;
}

// Whitespace-separated words of a term, its characters, and whether each character is a letter,
// a space or only non-spacing marks.
bool isJoinableTerm(const QString &term)
{
    if (Text::trimmed(term).isEmpty())
        return false;
    qsizetype words = 0;
    bool inWord = false;
    for (QChar c : term) {
        const bool space = Text::isWhiteSpace(c.unicode());
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    // joinSpans tries at most four tokens in a row, so a term of more words is not worth searching
    // for.
    if (words > 4)
        return false;
    const QList<QStringView> chars = characters(term);
    if (chars.size() > 64)
        return false;
    // A digit or hyphen at the start of any character rules the term out, so "B2B" is never
    // joined. A letter followed by combining marks passes, because only the first scalar of each
    // character is tested for being a letter.
    return std::all_of(chars.begin(), chars.end(), [](QStringView c) {
        if (c == u" " || QChar::isLetter(Text::firstScalar(c)))
            return true;
        bool marks = true;
        Text::forEachScalar(c, [&](char32_t s) { marks = marks && QChar::category(s) == QChar::Mark_NonSpacing; });
        return marks;
    });
}

// The spelling under which a term is compared with joined tokens: composed, lower case, without
// diacritics or white space. "Quen Mar" becomes "quenmar", which is what the tokens "quen" and
// "mar" give when put together.
QString termKey(const QString &term)
{
    QString key = Text::diacriticFolded(Text::lowercased(Text::nfc(term)));
    key.removeIf([](QChar c) { return Text::isWhiteSpace(c.unicode()); });
    return key;
}

// Terms the user's evidence offers: the vocabulary and the capitalised words of the context.
QStringList evidenceTerms(const CleanupEvidence &evidence)
{
    QStringList terms = evidence.vocabulary();
    if (evidence.context())
        for (const QString &w : matchTexts(regex(wordPattern()), *evidence.context()))
            if (startsUpperCase(w))
                terms.append(w);
    terms.removeDuplicates();
    // Each term edits the tokens that the next one sees, so the order can change the result.
    // Sorting by code point makes it independent of the order in which the evidence arrived.
    std::sort(terms.begin(), terms.end(), codePointLess);
    return terms;
}

// One pass over the tokens, joining the best span for each start that qualifies.
void joinSpans(QList<LexicalToken> &tokens, const QString &key, bool approximate)
{
    const QList<QStringView> keyChars = characters(key);
    // The edits allowed grow with the key: seven characters give ceil(2.8) = 3. An exact pass
    // computes the limit too, but there a distance exists only when the spelling is equal.
    const qsizetype threshold = qsizetype(std::ceil(0.4 * double(keyChars.size())));
    // The size is read again on every turn because a join shortens the list. After a join the
    // search goes on behind the new token, so one token is never used in two joins.
    for (qsizetype n = 0; n < tokens.size(); ++n) {
        qsizetype bestSpan = 0;
        qsizetype bestDistance = 0;
        QString joined;
        qsizetype joinedLength = 0; // characters
        for (qsizetype span = 1; span <= 4 && n + span <= tokens.size(); ++span) {
            joined += tokens.at(n + span - 1).word;
            // The distance is at least the difference in length, and spans only grow.
            joinedLength = characters(joined).size();
            if (joinedLength > keyChars.size() + (approximate ? threshold : 0))
                break;
            std::optional<qsizetype> distance;
            if (joined == key) {
                distance = 0;
            } else if (approximate && keyChars.size() - joinedLength <= threshold) {
                const QList<QStringView> joinedChars = characters(joined);
                // Short words and words with another first letter are too easily within the limit
                // by chance, so they get no distance at all.
                if (keyChars.size() >= 4 && joinedChars.size() >= 4 && keyChars.first() == joinedChars.first())
                    distance = lexicalDistance(joined, key);
            }
            // The strict comparison keeps the shorter span on a tie. With the key "quenmar" and
            // the tokens "quen" and "mer", span 1 is accepted at distance 3, then span 2,
            // "quenmer", replaces it at distance 1.
            if (distance && *distance <= threshold && (bestSpan == 0 || *distance < bestDistance)) {
                bestSpan = span;
                bestDistance = *distance;
            }
        }
        if (bestSpan > 0) {
            tokens.remove(n, bestSpan);
            // The new token loses the name flag, even when a single token already spelled the key.
            // It now carries the evidence's spelling.
            tokens.insert(n, LexicalToken{key, false});
        }
    }
}

} // namespace

// Cuts the text into canonical words without endings or diacritics, each flagged when it looks
// like a name. Both sides of a comparison must come through here, or the same word could differ by
// an accent or apostrophe.
QList<LexicalToken> lexicalTokens(QStringView text)
{
    QString normal = Text::nfc(text);
    // Composing and replacing the curly apostrophe come before the Latin-1 test, as a decomposed
    // accent or U+2019 would otherwise force the slower path.
    normal.replace(u'’', u'\'');
    // Lower-casing Latin-1 keeps every offset, so the tokens can be cut from one lower-cased copy.
    const QString lowered = isLatin1(normal) ? Text::lowercased(normal) : QString();
    QList<LexicalToken> tokens;
    qsizetype previousEnd = 0;
    bool first = true;
    QStringList canonical;
    for (const TextRange &m : matchRanges(regex(wordPattern()), normal)) {
        const QStringView between = QStringView(normal).mid(previousEnd, m.location - previousEnd);
        const bool sentenceStart = first || std::any_of(between.begin(), between.end(), isSentenceEnd);
        first = false;
        const QStringView token = QStringView(normal).mid(m.location, m.length);
        // A capital at a sentence start says nothing about names, and a single letter such as "I"
        // is not taken for one. In "We met Anna. She left" only "Anna" is flagged.
        const bool name = !sentenceStart && characters(token).size() >= 2 && startsUpperCase(token);
        canonical.clear();
        // For text outside Latin-1 the lower-cased copy is empty, so the sizes differ and the word
        // is cut from the normalised text instead.
        if (lowered.size() == normal.size())
            appendCanonicalWord(canonical, lowered.mid(m.location, m.length));
        else
            canonical = canonicalWords(token);
        // One match may yield several canonical words, and all of them inherit its name flag.
        for (const QString &word : std::as_const(canonical))
            tokens.append({strippedDiacritics(withoutEnding(word)), name});
        previousEnd = m.end();
    }
    return tokens;
}

// Counts insertions, deletions, substitutions and swaps of two neighbouring characters, so "form"
// and "from" are 1 apart. It works on whole characters, so a letter with combining marks costs one
// edit.
qsizetype lexicalDistance(QStringView aText, QStringView bText)
{
    const QList<QStringView> a = characters(aText);
    const QList<QStringView> b = characters(bText);
    const qsizetype n = a.size();
    const qsizetype m = b.size();
    if (n == 0 || m == 0)
        return n + m;
    // Three rows suffice: the transposition looks two rows back.
    QList<qsizetype> twoBack(m + 1), previous(m + 1), current(m + 1);
    for (qsizetype j = 0; j <= m; ++j)
        previous[j] = j;
    for (qsizetype i = 1; i <= n; ++i) {
        current[0] = i;
        for (qsizetype j = 1; j <= m; ++j) {
            const qsizetype cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            qsizetype value = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                value = std::min(value, twoBack[j - 2] + 1);
            current[j] = value;
        }
        // The two swaps rotate the rows: the last row becomes two back, the current one becomes
        // the last, and the oldest storage is free to be overwritten. The answer therefore ends up
        // in previous.
        std::swap(twoBack, previous);
        std::swap(previous, current);
    }
    return previous[m];
}

// Whether two words could be spellings of one another. The first characters must agree, and words
// under 4 or over 64 characters are refused.
bool lexicallySimilar(QStringView aText, QStringView bText)
{
    const QList<QStringView> a = characters(aText);
    const QList<QStringView> b = characters(bText);
    if (a.isEmpty() || b.isEmpty() || a.first() != b.first())
        return false;
    const qsizetype shorter = std::min(a.size(), b.size());
    const qsizetype longer = std::max(a.size(), b.size());
    if (shorter < 4 || longer > 64)
        return false;
    const qsizetype distance = lexicalDistance(aText, bText);
    // Up to seven characters one edit is allowed, beyond that two.
    if (longer <= 7 ? distance < 2 : distance < 3)
        return true;
    qsizetype prefix = 0;
    while (prefix < shorter && a.at(prefix) == b.at(prefix))
        ++prefix;
    // A longer change at the end is accepted after a common start of four or more. "summary" and
    // "summarize" are 3 edits apart but share 6 of 9 characters, leaving 3, so they are similar.
    return prefix >= 4 && longer - prefix < 4;
}

// Rewrites the reference tokens so that a term the speaker's evidence spells as one word compares
// equal to the output. The list is taken by value, and the caller's own tokens stay as they are.
QList<LexicalToken> lexicalEvidenceTokens(QList<LexicalToken> tokens, const QList<LexicalToken> &output,
                                          const CleanupEvidence &evidence)
{
    QSet<QString> outputWords;
    for (const LexicalToken &t : output)
        outputWords.insert(t.word);
    for (const QString &term : evidenceTerms(evidence)) {
        if (!isJoinableTerm(term))
            continue;
        const QString key = termKey(term);
        // A join is made only towards a word the output really contains. Otherwise the reference
        // would change although the cleanup did not use the term.
        if (key.isEmpty() || !outputWords.contains(key))
            continue;
        joinSpans(tokens, key, false);
        const bool alreadyThere = std::any_of(tokens.begin(), tokens.end(), [&](const LexicalToken &t) { return t.word == key; });
        // The approximate pass is kept for terms with a capital, and only while no token equals
        // the key. Once the word is present, another token that merely resembles it must not be
        // turned into it.
        if (hasUpperCase(term) && !alreadyThere)
            joinSpans(tokens, key, true);
    }
    return tokens;
}

} // namespace quenmar::TextRefinementPolicy
