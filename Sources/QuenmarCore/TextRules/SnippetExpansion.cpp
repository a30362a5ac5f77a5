/*
 * Finds spoken triggers in a text and replaces them, for both snippets and the personal
 * dictionary. Triggers are reduced to canonical keys and stored in a per-thread index with a
 * search tree. expand splits the text into visible characters, marks addresses as off limits,
 * scans left to right for the longest trigger at each word start, and joins the result at the end.
 * Keys and scanned text must be folded in the same way, because the tree compares UTF-16 units
 * exactly. Positions in the scan count visible characters, while keys and strings count units.
 */
#include "QuenmarCore/TextRules/Personalization.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"

#include <QHash>

#include <algorithm>
#include <memory>
#include <vector>

namespace quenmar::Personalization {
namespace {

using namespace CharacterClasses;

// Dropped only from the end of a key, so "brb." and "brb" are one trigger while a mark inside a
// phrase still counts.
constexpr QStringView strippedTriggerEnds = u".,!?;:…。，！？；：।";
// Any of these directly beside a trigger makes it part of a larger token, so "brb-list" and
// "a/brb" are left alone.
constexpr QStringView joiners = u"_-\u2010\u2011@/\\+#%=&";
// These block a match only with a word character on their far side: "brb's" is left alone, but
// "brb." at the end of a sentence still expands.
constexpr QStringView wordContinuers = u".:'\u2019\u02BC";
// Spelled as keys are: lower case with single spaces. A capital here would never match, because
// the scanned text is folded first.
constexpr std::array<QStringView, 3> literalPrefixes{u"literal ", u"literal, ", u"literal: "};

const QString tooLongInput = QStringLiteral("Dictation exceeds the one-million-character transcript limit.");
const QString tooLongResult =
    QStringLiteral("Expanded snippets exceed the one-million-character transcript limit. Your original words were kept.");
const QString duplicateTriggers =
    QStringLiteral("Spoken snippets have duplicate trigger phrases. Make each trigger unique before dictating again.");

// A text seen as its user-perceived characters, each classified once: the scan asks every
// position whether it is white space or part of a word several times.
class Characters
{
public:
    // The boundary list holds one more entry than there are characters, so character i lies
    // between bounds i and i + 1. The flags are filled after the bounds because count() depends on
    // them.
    explicit Characters(QStringView text) : m_text(text), m_bounds(Text::graphemeBoundaries(text))
    {
        m_flags.resize(size_t(count()));
        for (qsizetype i = 0; i < count(); ++i) {
            const QStringView c = at(i);
            uint8_t flags = Text::isWhiteSpace(Text::firstScalar(c)) ? white : 0;
            if (containsLetterMarkOrNumber(c))
                flags |= word;
            m_flags[size_t(i)] = flags;
        }
    }

    qsizetype count() const { return m_bounds.size() - 1; }
    QStringView at(qsizetype i) const { return m_text.mid(m_bounds[i], m_bounds[i + 1] - m_bounds[i]); }
    QStringView span(qsizetype from, qsizetype to) const { return m_text.mid(m_bounds[from], m_bounds[to] - m_bounds[from]); }
    qsizetype offset(qsizetype i) const { return m_bounds[i]; }

    bool isWhiteSpace(qsizetype i) const { return m_flags[size_t(i)] & white; }
    bool isWord(qsizetype i) const { return m_flags[size_t(i)] & word; }
    bool isOneOf(qsizetype i, QStringView set) const
    {
        const qsizetype from = m_bounds[i];
        // Only characters of a single unit can match, so a mark followed by a combining accent is
        // not taken for the plain mark.
        return m_bounds[i + 1] - from == 1 && set.contains(m_text[from]);
    }

private:
    static constexpr uint8_t white = 1;
    static constexpr uint8_t word = 2;

    QStringView m_text;
    QList<qsizetype> m_bounds;
    std::vector<uint8_t> m_flags;
};

// Characters of a snippet text; plain ASCII without carriage returns needs no break iterator.
qsizetype characterCount(QStringView text)
{
    // Carriage return is excluded because CR LF counts as one character: "a\r\nb" has four units
    // but three characters.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
    return plain ? text.size() : Text::graphemeCount(text);
}

// Tells whether a trigger may start or end at the gap before the given position. With starting
// set, the neighbour that matters is the character before the gap, otherwise the one after it.
// Both ends of the text and any white space beside the gap count as boundaries.
bool boundary(const Characters &chars, qsizetype position, bool starting)
{
    if (position == 0 || position == chars.count())
        return true;
    const qsizetype before = position - 1;
    const qsizetype at = position;
    if (chars.isWhiteSpace(before) || chars.isWhiteSpace(at))
        return true;
    const qsizetype outside = starting ? before : at;
    if (chars.isWord(outside) || chars.isOneOf(outside, joiners))
        return false;
    // "o'brb" is refused because a word character stands before the apostrophe; in a quoted 'brb'
    // the opening mark follows a space or nothing, so the trigger may start.
    if (starting)
        return !(chars.isOneOf(before, wordContinuers) && before > 0 && chars.isWord(before - 1));
    if (chars.isOneOf(at, wordContinuers) && at + 1 < chars.count())
        return !chars.isWord(at + 1);
    return true;
}

// Decides in one pass whether a token is an address. Two small states run side by side: one looks
// for a dot between word characters, as in "report.pdf" or "1.2", the other for a scheme that
// starts with a letter and is followed by a colon.
bool addressToken(const Characters &chars, qsizetype from, qsizetype to)
{
    const QStringView token = chars.span(from, to);
    if (token.contains(u"//") || token.contains(u"www.", Qt::CaseInsensitive))
        return true;
    bool dotAfterWord = false; // A
    bool inWord = false;       // B
    bool inScheme = false;     // E
    bool schemeFromLetter = false; // D
    for (qsizetype i = from; i < to; ++i) {
        const QStringView c = chars.at(i);
        const char32_t first = Text::firstScalar(c);
        const bool single = c.size() == 1;
        if (isLetterOrNumber(first)) {
            if (dotAfterWord)
                return true;
            inWord = true;
        } else if (single && first == U'.') {
            // A dot counts only directly after a word, so the second dot in "wait...what" clears
            // the state and the token stays ordinary text.
            dotAfterWord = inWord;
            inWord = false;
        } else if (single && first == U'-') {
            // A hyphen keeps the current word going but cancels a waiting dot: "a-.b" is an
            // address, "a.-b" is not.
            dotAfterWord = dotAfterWord && inWord;
        } else {
            dotAfterWord = false;
            inWord = false;
        }
        // The sign must have something on both sides, so "@name" and "name@" are not addresses.
        if (single && first == U'@' && i != from && i != to - 1)
            return true;
        // "mailto:x" qualifies. "10:30" does not, because its run starts with a digit, and neither
        // does "note:", where the colon comes last.
        if (single && first == U':' && i != to - 1 && schemeFromLetter)
            return true;
        const bool asciiLetter = single && first < 0x80 && QChar::isLetter(first);
        const bool schemeOther = single && ((first >= U'0' && first <= U'9') || first == U'+' || first == U'-' || first == U'.');
        if (asciiLetter) {
            if (!inScheme)
                schemeFromLetter = true;
            inScheme = true;
        } else if (schemeOther) {
            if (!inScheme)
                schemeFromLetter = false;
            inScheme = true;
        } else {
            inScheme = false;
            schemeFromLetter = false;
        }
    }
    return false;
}

struct CharacterRange
{
    qsizetype from = 0;
    qsizetype to = 0;
};

// Tokens that are addresses, as ranges of characters in text order, overlapping ones merged.
QList<CharacterRange> protectedAddressRanges(const Characters &chars)
{
    QList<CharacterRange> ranges;
    const auto add = [&](CharacterRange r) {
        if (!ranges.isEmpty() && r.from <= ranges.last().to)
            ranges.last().to = std::max(ranges.last().to, r.to);
        else
            ranges.append(r);
    };
    qsizetype lastQuote = -1; // the latest unescaped double quote on this line
    qsizetype tokenStart = -1;
    qsizetype rangeStart = -1;
    qsizetype backslashes = 0;
    const qsizetype n = chars.count();
    // The loop runs one step past the end and treats that position as white space, so that the
    // last token is closed like the others.
    for (qsizetype i = 0; i <= n; ++i) {
        const bool white = i == n || chars.isWhiteSpace(i);
        if (white) {
            if (tokenStart >= 0 && addressToken(chars, tokenStart, i))
                add({rangeStart, i});
            tokenStart = -1;
            if (i < n && Text::isLineBreak(Text::firstScalar(chars.at(i))))
                lastQuote = -1;
            backslashes = 0;
            continue;
        }
        if (tokenStart < 0) {
            tokenStart = i;
            rangeStart = i;
        }
        // A quote after an odd number of backslashes is escaped and neither opens nor closes a
        // quoted part.
        if (chars.isOneOf(i, u"\"") && backslashes % 2 == 0) {
            // A quoted local part with spaces: "john smith"@example.com is protected from its first quote.
            if (lastQuote >= 0 && lastQuote < tokenStart && i + 2 < n && chars.isOneOf(i + 1, u"@")
                && !chars.isWhiteSpace(i + 2))
                rangeStart = lastQuote;
            lastQuote = i;
        }
        backslashes = chars.isOneOf(i, u"\\") ? backslashes + 1 : 0;
    }
    return ranges;
}


// The trigger tree over the UTF-16 units of the trigger keys; bodies sit where a key ends. Each
// node keeps its children as a sibling chain: below the first few characters a node has one or
// two children, and 500 snippets with their literal escapes then build in a few thousand steps
// without a table per node.
class TriggerTree
{
public:
    // One node per unit plus the root is the upper bound; keys with a common beginning share nodes
    // and need fewer.
    void reserve(qsizetype units) { m_nodes.reserve(size_t(units) + 1); }
    void insert(QStringView key, int body)
    {
        int node = 0;
        for (const QChar unit : key) {
            int next = child(node, unit.unicode());
            if (next < 0) {
                // Nodes refer to each other by index because push_back may move the whole array. A
                // new child goes to the head of its parent's chain.
                m_nodes.push_back({unit.unicode(), -1, m_nodes[size_t(node)].firstChild, -1});
                next = int(m_nodes.size() - 1);
                m_nodes[size_t(node)].firstChild = next;
            }
            node = next;
        }
        m_nodes[size_t(node)].body = body;
    }
    // Returns -1 when no child has this unit. The node passed in must be valid, so a failed step
    // has to end the walk before the next call.
    int child(int node, char16_t unit) const
    {
        for (int c = m_nodes[size_t(node)].firstChild; c >= 0; c = m_nodes[size_t(c)].nextSibling) {
            if (m_nodes[size_t(c)].unit == unit)
                return c;
        }
        return -1;
    }
    int step(int node, QStringView units) const
    {
        for (const QChar unit : units) {
            node = child(node, unit.unicode());
            if (node < 0)
                return -1;
        }
        return node;
    }
    int body(int node) const { return m_nodes[size_t(node)].body; }

private:
    struct Node
    {
        char16_t unit = 0;
        int firstChild = -1;
        int nextSibling = -1;
        int body = -1;
    };
    std::vector<Node> m_nodes{Node{}}; // the root is node 0
};

// The trigger keys of a snippet list and their tree, which depend only on the triggers. The
// dictation road expands the same snippets twice per dictation (plainly and with markers) and the
// live preview many times a second, so each thread keeps the index of the last list it saw.
struct TriggerIndex
{
    struct Entry
    {
        // A position, not a copy of the text: the index can outlive the list it was built from, so
        // the text is read from whichever list is being expanded.
        qsizetype snippet = 0;                 // position in the snippet list
        std::optional<qsizetype> literalPrefix; // characters of the escape prefix of a literal entry
    };
    // The triggers as given, kept to tell whether the next list can reuse this index.
    QStringList triggers;
    bool duplicate = false; // two snippets share a trigger key
    QHash<QString, int> table;
    std::vector<Entry> entries;
    TriggerTree tree;
};

std::shared_ptr<const TriggerIndex> buildIndex(QStringList triggers, bool standalone)
{
    auto index = std::make_shared<TriggerIndex>();
    index->triggers = std::move(triggers);
    QStringList keys;
    for (qsizetype i = 0; i < index->triggers.size(); ++i) {
        QString key = canonicalTrigger(index->triggers[i]);
        // A trigger without a usable key can never be spoken, so it is left out and cannot clash
        // with another one like it.
        if (key.isEmpty())
            continue;
        if (index->table.contains(key)) {
            // The tree stays empty in this case; expand has to check the flag and throw before it
            // scans.
            index->duplicate = true;
            return index;
        }
        index->entries.push_back({i, std::nullopt});
        index->table.insert(key, int(index->entries.size() - 1));
        keys.append(std::move(key));
    }
    if (standalone) {
        for (const QString &key : std::as_const(keys)) {
            const qsizetype snippet = index->entries[size_t(index->table.value(key))].snippet;
            for (const QStringView prefix : literalPrefixes) {
                QString escaped = prefix % key;
                // A snippet's own trigger wins over a generated escape: if someone saved "literal
                // brb" as a trigger, speaking it inserts that snippet.
                if (index->table.contains(escaped))
                    continue;
                index->entries.push_back({snippet, prefix.size()});
                index->table.insert(std::move(escaped), int(index->entries.size() - 1));
            }
        }
    }
    qsizetype units = 0;
    for (auto it = index->table.cbegin(); it != index->table.cend(); ++it)
        units += it.key().size();
    index->tree.reserve(units);
    for (auto it = index->table.cbegin(); it != index->table.cend(); ++it)
        index->tree.insert(it.key(), it.value());
    return index;
}

// Reuses the index while the triggers are equal in number, order and spelling; changed texts or
// ids do not matter. There is one slot for each value of standalone because only standalone
// indexes hold literal entries. The returned pointer keeps the index alive even if a later call on
// this thread refills the slot.
std::shared_ptr<const TriggerIndex> triggerIndex(const QList<TextSnippet> &snippets, bool standalone)
{
    thread_local std::shared_ptr<const TriggerIndex> last[2];
    std::shared_ptr<const TriggerIndex> &slot = last[standalone ? 1 : 0];
    const bool same = slot && slot->triggers.size() == snippets.size()
                      && std::equal(snippets.cbegin(), snippets.cend(), slot->triggers.cbegin(),
                                    [](const TextSnippet &s, const QString &t) { return s.trigger == t; });
    if (!same) {
        QStringList triggers;
        triggers.reserve(snippets.size());
        for (const TextSnippet &s : snippets)
            triggers.append(s.trigger);
        slot = buildIndex(std::move(triggers), standalone);
    }
    return slot;
}

// A character as the trigger keys spell it: NFC and case folded.
QString folded(QStringView character)
{
    if (character.size() == 1 && character.front().unicode() < 0x80)
        return QString(character.front().toLower());
    // One visible character can become several units here, which is why the scan feeds the result
    // through step rather than child.
    return Text::caseFolded(Text::nfc(character));
}

} // namespace

namespace {

// Plain ASCII that the key leaves as it stands: no capital, no white space but single spaces
// inside, no mark at its end, and a letter or digit. Most stored triggers and phrases are.
bool isOwnKey(QStringView phrase)
{
    bool word = false;
    // Starting with a space makes the double-space test below reject a leading space as well.
    char16_t previous = u' ';
    for (const QChar c : phrase) {
        const char16_t unit = c.unicode();
        if (unit >= 0x80 || (unit >= u'A' && unit <= u'Z') || (unit >= u'\t' && unit <= u'\r') || (unit == u' ' && previous == u' '))
            return false;
        word = word || (unit >= u'a' && unit <= u'z') || (unit >= u'0' && unit <= u'9');
        previous = unit;
    }
    return word && previous != u' ' && !strippedTriggerEnds.contains(QChar(previous));
}

} // namespace

QString canonicalTrigger(const QString &phrase)
{
    // The cast selects the view overload; passing the QString itself would call this function
    // again.
    return isOwnKey(phrase) ? phrase : canonicalTrigger(QStringView(phrase));
}

QString canonicalTrigger(QStringView phrase)
{
    // Triggers and phrases are nearly always plain ASCII: it is its own NFC form, folds by A-Z
    // alone and has no letter, digit or White_Space outside the ranges below.
    const bool ascii = Text::isAscii(phrase);
    if (!ascii)
        return canonicalTriggerByUnicodeRules(phrase);
    // The key cannot outgrow the phrase: a space is written only after at least one white-space
    // unit was consumed, and every other unit is copied one to one.
    QString key(phrase.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(key.data());
    qsizetype n = 0;
    bool pendingSpace = false;
    for (const QChar c : phrase) {
        char16_t unit = c.unicode();
        if (unit == u' ' || (unit >= u'\t' && unit <= u'\r')) {
            // The space is written only when another character follows, and never at the start, so
            // "  Be  Right Back! " becomes "be right back" once the end is stripped.
            pendingSpace = n > 0;
            continue;
        }
        if (pendingSpace)
            out[n++] = u' ';
        pendingSpace = false;
        if (unit >= u'A' && unit <= u'Z')
            unit += u'a' - u'A';
        out[n++] = unit;
    }
    // Spaces and marks are removed in one loop because they can alternate: "brb . !" has to shrink
    // all the way to "brb".
    while (n > 0 && (out[n - 1] == u' ' || strippedTriggerEnds.contains(QChar(out[n - 1]))))
        --n;
    const bool word = std::any_of(out, out + n, [](char16_t u) { return (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9'); });
    if (!word)
        return QString();
    key.truncate(n);
    return key;
}

TriggerKeys triggerKeys(const QList<PhraseCorrection> &dictionary, const QList<TextSnippet> &snippets)
{
    TriggerKeys keys;
    keys.dictionary.reserve(dictionary.size());
    for (const PhraseCorrection &entry : dictionary)
        keys.dictionary.append(canonicalTrigger(entry.spoken));
    keys.snippets.reserve(snippets.size());
    for (const TextSnippet &snippet : snippets)
        keys.snippets.append(canonicalTrigger(snippet.trigger));
    return keys;
}

// Must follow the same steps as the ASCII path: fold, collapse white space, strip the end, then
// require word content. A change to one path has to be made in the other, or the same phrase would
// get two keys.
QString canonicalTriggerByUnicodeRules(QStringView phrase)
{
    const QString foldedPhrase = Text::caseFolded(Text::nfc(phrase));
    QString key;
    key.reserve(foldedPhrase.size());
    bool pendingSpace = false;
    // Every White_Space character is a single UTF-16 unit.
    for (const QChar unit : foldedPhrase) {
        if (!unit.isSurrogate() && Text::isWhiteSpace(unit.unicode())) {
            pendingSpace = !key.isEmpty();
            continue;
        }
        if (pendingSpace)
            key.append(u' ');
        pendingSpace = false;
        key.append(unit);
    }
    while (!key.isEmpty() && (key.back() == u' ' || strippedTriggerEnds.contains(key.back())))
        key.chop(1);
    return containsLetterMarkOrNumber(key) ? key : QString();
}

// The string is judged as a single token and not split at white space, so "see a.com" also counts
// as an address.
bool isProtectedAddress(QStringView token)
{
    const Characters chars(token);
    return addressToken(chars, 0, chars.count());
}

// Collects replacements in text order without touching the text, then builds the result in one go.
// The text must stay within the character limit before and after, and an unusable index ends the
// work before the scan.
std::optional<QString> expand(QStringView text, const QList<TextSnippet> &snippets, bool standalone,
                              const LiteralFunction &literal)
{
    const Characters chars(text);
    const qsizetype n = chars.count();
    if (n > maximumTranscriptCharacters)
        throw NativeIssue(tooLongInput);

    const std::shared_ptr<const TriggerIndex> index = triggerIndex(snippets, standalone);
    if (index->duplicate)
        throw NativeIssue(duplicateTriggers);
    if (index->entries.empty())
        return std::nullopt;
    // Reads from the list passed in now, because a reused index may have been built from an
    // earlier list with the same triggers but other texts.
    const auto bodyText = [&](int entry) -> const QString & { return snippets[index->entries[size_t(entry)].snippet].text; };

    if (standalone) {
        // A dictation that is nothing but a trigger is replaced whole, closing marks included:
        // "Brb!" gives just the snippet, while the scan would have kept the "!". Literal entries
        // are skipped here so that the scan can resolve them and keep the punctuation.
        const auto whole = index->table.constFind(canonicalTrigger(text));
        if (whole != index->table.cend() && !index->entries[size_t(*whole)].literalPrefix) {
            if (characterCount(bodyText(*whole)) > maximumTranscriptCharacters)
                throw NativeIssue(tooLongResult);
            return bodyText(*whole);
        }
    }
    const TriggerTree &tree = index->tree;

    const QList<CharacterRange> protectedRanges = protectedAddressRanges(chars);

    struct Replacement
    {
        qsizetype from;
        qsizetype to;
        QString text;
    };
    QList<Replacement> replacements;
    qsizetype estimate = n;
    qsizetype next = 0; // the first protected range not yet behind the scan
    qsizetype position = 0;
    while (position < n) {
        // The ranges are in text order, so this index only moves forward and the scan never
        // searches the list again.
        while (next < protectedRanges.size() && protectedRanges[next].to <= position)
            ++next;
        if (next < protectedRanges.size() && protectedRanges[next].from <= position) {
            position = protectedRanges[next].to;
            continue;
        }
        // A trigger may not reach into an address, so matching stops where the next protected
        // range begins.
        const qsizetype limit = next < protectedRanges.size() ? protectedRanges[next].from : n;
        if (chars.isWhiteSpace(position) || !boundary(chars, position, true)) {
            ++position;
            continue;
        }
        int node = 0;
        qsizetype i = position;
        qsizetype candidateEnd = -1;
        int candidate = -1;
        while (i < limit) {
            if (chars.isWhiteSpace(i)) {
                // Any run of white space matches the single space of a key, so a trigger is also
                // found across a line break or a double space.
                node = tree.child(node, u' ');
                while (i < limit && chars.isWhiteSpace(i))
                    ++i;
            } else {
                const QStringView c = chars.at(i);
                // Plain ASCII needs no normalisation or folding beyond lower case.
                node = c.size() == 1 && c.front().unicode() < 0x80 ? tree.child(node, c.front().toLower().unicode())
                                                                   : tree.step(node, folded(c));
                ++i;
            }
            if (node < 0)
                break;
            // The walk goes on after a hit, so the longest trigger wins: with "be right" and "be
            // right back" both saved, the second is used when all three words are spoken.
            if (tree.body(node) >= 0 && boundary(chars, i, false)) {
                candidate = tree.body(node);
                candidateEnd = i;
            }
        }
        if (candidate < 0) {
            ++position;
            continue;
        }
        const TriggerIndex::Entry &entry = index->entries[size_t(candidate)];
        QString replacement;
        qsizetype replacementCount = 0;
        if (entry.literalPrefix) {
            // The prefix length covers one space; any further ones are skipped next. The words are
            // then taken from the text itself, so "literal  BRB" keeps its capitals.
            qsizetype wordsStart = position + *entry.literalPrefix;
            while (wordsStart < candidateEnd && chars.isWhiteSpace(wordsStart))
                ++wordsStart;
            replacement = literal(chars.span(wordsStart, candidateEnd).toString());
            replacementCount = characterCount(replacement);
        } else {
            replacement = bodyText(candidate);
            replacementCount = characterCount(replacement);
        }
        // Replacing the 3 characters of "brb" with a 13-character text adds 10 to the estimate.
        estimate += replacementCount - (candidateEnd - position);
        replacements.append({position, candidateEnd, std::move(replacement)});
        // Scanning resumes behind the trigger and never enters the inserted text, so a snippet
        // containing a trigger does not expand again.
        position = candidateEnd;
    }
    if (replacements.isEmpty())
        return std::nullopt;

    // Counts the non-empty pieces that will be joined. In "x brb y" they are the text before, the
    // snippet and the text after: three pieces with two seams.
    qsizetype pieces = 0;
    qsizetype copied = 0;
    for (const Replacement &r : std::as_const(replacements)) {
        pieces += (r.from > copied ? 1 : 0) + (r.text.isEmpty() ? 0 : 1);
        copied = r.to;
    }
    pieces += copied < n ? 1 : 0;
    // Characters can merge where pieces meet, for example when a snippet starts with a combining
    // mark, so two are allowed per seam before giving up early. An estimate of 1,000,003 with
    // three pieces allows 4, leaving 999,999, so the result is built and counted exactly.
    if (estimate > maximumTranscriptCharacters && estimate - 2 * (pieces - 1) > maximumTranscriptCharacters)
        throw NativeIssue(tooLongResult);

    QString result;
    result.reserve(text.size() + std::max<qsizetype>(0, estimate - n));
    copied = 0;
    for (const Replacement &r : std::as_const(replacements)) {
        result.append(chars.span(copied, r.from));
        result.append(r.text);
        copied = r.to;
    }
    result.append(chars.span(copied, n));
    // The exact count is costly on a long text and is made only when the estimate was over the
    // limit.
    if (estimate > maximumTranscriptCharacters && Text::graphemeCount(result) > maximumTranscriptCharacters)
        throw NativeIssue(tooLongResult);
    return result;
}

std::optional<QString> snippet(QStringView text, const QList<TextSnippet> &snippets)
{
    // Returning the words unchanged drops just the escape: "literal brb" becomes "brb".
    return expand(text, snippets, true, [](const QString &words) { return words; });
}

// Treats each correction as a snippet with the spoken form as trigger and the written form as
// text. Two corrections with the same key therefore make expand throw, just as two snippets do.
QString dictionary(QStringView text, const QList<PhraseCorrection> &corrections)
{
    QList<TextSnippet> entries;
    entries.reserve(corrections.size());
    for (const PhraseCorrection &c : corrections)
        entries.append({c.id, c.spoken, c.written});
    // Without standalone the index has no literal entries, so the function passed here is not
    // called, "literal" is an ordinary word, and closing punctuation survives even when the whole
    // text is one phrase.
    return expand(text, entries, false, [](const QString &words) { return words; }).value_or(text.toString());
}

} // namespace quenmar::Personalization
