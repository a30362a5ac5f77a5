/*
 * Tags each word of a list as noun, verb or other, using WordNet files and fixed word lists. The
 * lexicon's constructor loads lemmas into a table per part of speech, then adds irregular forms
 * and corpus counts; frequency() reduces an inflected word to its possible lemmas and returns the
 * best count. The tagger settles closed-class words first, then asks for noun and verb counts and,
 * where both exist, lets the previous word decide before the counts do. Without the noun and verb
 * indexes, every word is tagged other.
 */
#include "QuenmarCore/Refinement/LexicalClasses.h"

#include "QuenmarCore/Refinement/RefinementSupport.h"

#include <QFile>
#include <QSet>

#include <array>

namespace quenmar {
namespace {

using Refinement::wordSet;

// WordNet's detachment rules: an ending that an inflected form may carry and what replaces it.
struct Detachment
{
    QStringView ending;
    QStringView replacement;
};

// Every rule that fits is tried, not just the first, and stems missing from the index are ignored:
// "boxes" gives "boxe" and "box", and only a listed lemma counts.
constexpr std::array<Detachment, 8> nounDetachments{{
    {u"s", u""}, {u"ses", u"s"}, {u"xes", u"x"}, {u"zes", u"z"},
    {u"ches", u"ch"}, {u"shes", u"sh"}, {u"men", u"man"}, {u"ies", u"y"},
}};
// Most endings appear twice because a stem may have lost a final e: "making" needs "make", while
// "calling" needs "call".
constexpr std::array<Detachment, 8> verbDetachments{{
    {u"s", u""}, {u"ies", u"y"}, {u"es", u"e"}, {u"es", u""},
    {u"ed", u"e"}, {u"ed", u""}, {u"ing", u"e"}, {u"ing", u""},
}};
constexpr std::array<Detachment, 3> adjectiveDetachments{{{u"er", u""}, {u"est", u""}, {u"er", u"e"}}};

// Closed word classes. WordNet lists only open classes, and lists some function words as nouns
// ("a" the vitamin, "it" the field of study), so these are decided before the lexicon is asked.
const QSet<QString> &determiners()
{
    static const QSet<QString> set = wordSet({u"a", u"an", u"the", u"this", u"that", u"these", u"those", u"my",
        u"your", u"his", u"her", u"its", u"our", u"their", u"some", u"any", u"no", u"every", u"each", u"either",
        u"neither", u"another", u"such", u"what", u"which", u"whose", u"all", u"both", u"several", u"many",
        u"much", u"few"});
    return set;
}

const QSet<QString> &subjects()
{
    static const QSet<QString> set = wordSet({u"i", u"you", u"he", u"she", u"it", u"we", u"they", u"who"});
    return set;
}

const QSet<QString> &otherFunctionWords()
{
    static const QSet<QString> set = wordSet({u"me", u"him", u"us", u"them", u"myself", u"yourself",
        u"himself", u"herself", u"itself", u"ourselves", u"themselves", u"whom", u"someone", u"anyone",
        u"everyone", u"nobody", u"somebody", u"anybody", u"everybody", u"something", u"anything", u"everything",
        u"nothing", u"mine", u"yours", u"hers", u"ours", u"theirs", u"to", u"of", u"in", u"on", u"at", u"by",
        u"for", u"with", u"from", u"into", u"onto", u"about", u"over", u"under", u"after", u"before", u"between",
        u"through", u"during", u"without", u"within", u"against", u"among", u"across", u"behind", u"beyond",
        u"near", u"since", u"until", u"upon", u"toward", u"towards", u"around", u"along", u"and", u"or", u"but",
        u"nor", u"so", u"yet", u"if", u"because", u"although", u"though", u"while", u"when", u"where",
        u"whether", u"unless", u"than", u"as", u"then", u"not", u"never", u"very", u"too", u"also", u"just",
        u"only", u"really", u"there", u"here", u"now", u"how", u"why", u"um", u"uh", u"erm", u"yes", u"oh"});
    return set;
}

// Auxiliaries and modals are verbs, as a contextual tagger reads them.
const QSet<QString> &auxiliaries()
{
    static const QSet<QString> set = wordSet({u"am", u"is", u"are", u"was", u"were", u"be", u"been", u"being",
        u"do", u"does", u"did", u"have", u"has", u"had", u"can", u"could", u"may", u"might", u"must", u"shall",
        u"should", u"will", u"would"});
    return set;
}

// After these a word that could be either class stands as a verb ("to call", "we call", "did not
// call"); after a determiner or a preposition it stands as a noun ("the call", "for review").
const QSet<QString> &verbContexts()
{
    static const QSet<QString> set = wordSet({u"to", u"not", u"never", u"please", u"can", u"could", u"may",
        u"might", u"must", u"shall", u"should", u"will", u"would", u"do", u"does", u"did", u"let's"});
    return set;
}

QStringView lookupForm(QStringView word)
{
    // "let's", "john's": the class is the stem's.
    const qsizetype apostrophe = word.indexOf(u'\'');
    // An apostrophe at the very start is not cut at, since that would leave an empty form to look
    // up.
    return apostrophe > 0 ? word.left(apostrophe) : word;
}

// Accepts digits only, so "42" is a number but "3.5" and "10th" are not. The empty check is needed
// because all_of is true for an empty range.
bool isNumber(QStringView word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), [](QChar c) { return c.isDigit(); });
}

} // namespace

QString WordNetLexicon::defaultDirectory()
{
    return QStringLiteral("/usr/share/wordnet");
}

WordNetLexicon::WordNetLexicon(const QString &directory)
    : m_directory(directory)
{
    const QString base = directory + u'/';
    // Both indexes are required. If the noun index loads and the verb index does not, the noun
    // table is already filled, which is why the failure branch clears the tables.
    m_available = readIndex(noun, base + u"index.noun") && readIndex(verb, base + u"index.verb");
    if (!m_available) {
        for (auto &lemmas : m_lemmas)
            lemmas.clear();
        return;
    }
    // The rest refines the decisions; a database without it still tells nouns from verbs.
    readIndex(adjective, base + u"index.adj");
    readIndex(adverb, base + u"index.adv");
    readExceptions(noun, base + u"noun.exc");
    readExceptions(verb, base + u"verb.exc");
    readExceptions(adjective, base + u"adj.exc");
    // Must come after the indexes, because counts are added only to lemmas already in the tables.
    readTagCounts(base + u"cntlist.rev");
}

QString WordNetLexicon::status() const
{
    if (m_available)
        return QStringLiteral("Word classes come from the WordNet database in %1.").arg(m_directory);
    return QStringLiteral("Word classes are unavailable: the WordNet index files are missing from %1. "
                          "Install the wordnet-base package.")
        .arg(m_directory);
}

// Fills the part's table with the first field of each entry, at count 0. Returns false when the
// file cannot be opened or yields no lemma, so an empty file counts as missing.
bool WordNetLexicon::readIndex(Part part, const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    QHash<QString, int> &lemmas = m_lemmas[part];
    lemmas.reserve(part == noun ? 120000 : 25000);
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        // The licence at the top of each file is indented; entries start with their lemma.
        if (end > start && bytes.at(start) != ' ') {
            const qsizetype space = bytes.indexOf(' ', start);
            // The search for a space runs to the end of the file, so a hit past this line's end
            // belongs to a later entry and is ignored.
            if (space > start && space < end)
                lemmas.insert(QString::fromUtf8(bytes.constData() + start, space - start), 0);
        }
        start = end + 1;
    }
    return !lemmas.isEmpty();
}

// Each line holds an inflected form followed by one or more base forms: "geese goose" stores
// "goose" under "geese". Lines with fewer than two fields, such as the empty one after the last
// newline, are skipped.
bool WordNetLexicon::readExceptions(Part part, const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        QStringList bases;
        for (qsizetype i = 1; i < fields.size(); ++i)
            bases.append(QString::fromUtf8(fields.at(i)));
        m_exceptions[part].insert(QString::fromUtf8(fields.at(0)), bases);
    }
    return true;
}

void WordNetLexicon::readTagCounts(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return;
    // "call%2:32:02:: 3 31": lemma, part of speech (1 noun, 2 verb, 3 and 5 adjective, 4 adverb),
    // sense number, times seen in the tagged corpus.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const qsizetype percent = line.indexOf('%');
        const qsizetype lastSpace = line.lastIndexOf(' ');
        if (percent <= 0 || percent + 1 >= line.size() || lastSpace < percent)
            continue;
        Part part;
        switch (line.at(percent + 1)) {
        case '1': part = noun; break;
        case '2': part = verb; break;
        case '3': case '5': part = adjective; break;
        case '4': part = adverb; break;
        // This continue goes on to the next line of the file, so part is always set when the code
        // below uses it.
        default: continue;
        }
        bool ok = false;
        const int count = line.mid(lastSpace + 1).trimmed().toInt(&ok);
        // Each line covers one sense, so the counts of a lemma's senses add up. The sample line
        // above adds 31 to the verb "call". A count that does not parse adds nothing.
        auto it = m_lemmas[part].find(QString::fromUtf8(line.left(percent)));
        if (ok && it != m_lemmas[part].end())
            *it += count;
    }
}

// Returns the highest count among the lemmas the word could stand for, or -1 when none is known.
// Zero is different from -1: the lemma is listed but has no count. Callers rely on this and test
// for a negative value.
int WordNetLexicon::frequency(Part part, QStringView word) const
{
    if (!m_available || word.isEmpty())
        return -1;
    const QHash<QString, int> &lemmas = m_lemmas[part];
    int best = -1;
    auto consider = [&](const QString &lemma) {
        const auto it = lemmas.constFind(lemma);
        if (it != lemmas.constEnd())
            best = std::max(best, *it);
    };
    const QString form = word.toString();
    consider(form);
    const auto exception = m_exceptions[part].constFind(form);
    if (exception != m_exceptions[part].constEnd())
        for (const QString &lemma : *exception)
            consider(lemma);
    auto detach = [&](const auto &rules) {
        // The word must be longer than the ending, so that something is left as a stem: "s" alone
        // is not reduced to an empty string. For "called" the verb rules try "calle" and "call".
        for (const Detachment &rule : rules)
            if (word.size() > rule.ending.size() && word.endsWith(rule.ending))
                consider(word.chopped(rule.ending.size()).toString() + rule.replacement);
    };
    switch (part) {
    case noun: detach(nounDetachments); break;
    case verb: detach(verbDetachments); break;
    case adjective: detach(adjectiveDetachments); break;
    // Adverbs have no endings to detach and no exception file is loaded for them, so they match
    // only as written.
    case adverb: break;
    case partCount: break;
    }
    return best;
}

int WordNetLexicon::nounFrequency(QStringView word) const
{
    return frequency(noun, word);
}

int WordNetLexicon::verbFrequency(QStringView word) const
{
    return frequency(verb, word);
}

bool WordNetLexicon::isAdjectiveOrAdverb(QStringView word) const
{
    return frequency(adjective, word) >= 0 || frequency(adverb, word) >= 0;
}

// The first call reads the database files, and later calls return the same object. A database
// installed after that is not noticed until the process restarts.
const WordNetLexicon &WordNetLexicon::shared()
{
    static const WordNetLexicon lexicon(defaultDirectory());
    return lexicon;
}

LexicalTagger::LexicalTagger(const WordNetLexicon &lexicon)
    : m_lexicon(lexicon)
{}

// Returns one class per word, in the same order. The word lists are in lower case and nothing here
// folds case, so the words should arrive in lower case.
QList<LexicalClass> LexicalTagger::tag(const QStringList &words) const
{
    QList<LexicalClass> classes(words.size(), LexicalClass::other);
    if (!m_lexicon.isAvailable())
        return classes;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString &word = words.at(i);
        if (auxiliaries().contains(word)) {
            classes[i] = LexicalClass::verb;
            continue;
        }
        // These keep the class other and never reach the lexicon, which lists some of them as
        // nouns.
        if (determiners().contains(word) || subjects().contains(word) || otherFunctionWords().contains(word)
            || isNumber(word))
            continue;
        const QStringView form = lookupForm(word);
        const int asNoun = m_lexicon.nounFrequency(form);
        const int asVerb = m_lexicon.verbFrequency(form);
        // An adjective or adverb is looked up only when the word is neither noun nor verb, so a
        // word that is both noun and adjective is tagged noun.
        if (asNoun < 0 && asVerb < 0) {
            if (!m_lexicon.isAdjectiveOrAdverb(form))
                classes[i] = LexicalClass::noun; // unknown to the lexicon: a name or a new term
            continue;
        }
        if (asVerb < 0 || asNoun < 0) {
            classes[i] = asVerb < 0 ? LexicalClass::noun : LexicalClass::verb;
            continue;
        }
        // The previous word is compared whole, without cutting at an apostrophe, so "let's" can
        // match its entry in the verb contexts. The first word has no previous one and is decided
        // by the counts.
        const QString previous = i > 0 ? words.at(i - 1) : QString();
        // Verb contexts must be tested before the other function words, because "to", "not" and
        // "never" are in both lists and would otherwise make the word a noun. When neither test
        // applies, the higher count wins, and a tie such as 0 and 0 gives a noun.
        if (verbContexts().contains(previous) || subjects().contains(previous))
            classes[i] = LexicalClass::verb;
        else if (determiners().contains(previous) || otherFunctionWords().contains(previous))
            classes[i] = LexicalClass::noun;
        else
            classes[i] = asVerb > asNoun ? LexicalClass::verb : LexicalClass::noun;
    }
    return classes;
}

} // namespace quenmar
