/*
 * Marks a microphone turn as echo when enough of its words also occur in the system turns played
 * around it. flag collects the system turns, and SystemTurns sorts them so that each microphone
 * turn meets only those near it in time. tokens brings both sides to the same word form first,
 * with NumberRun turning spoken numbers into digits, so that "twenty five" and "25" agree. Marks
 * already set are kept, and word order plays no part in the comparison.
 */
#include "QuenmarCore/TextRules/EchoTextMatch.h"

#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"

#include <QHash>

#include <algorithm>
#include <cmath>

#include <utility>
#include <vector>

namespace quenmar::EchoTextMatch {
namespace {

struct Tables
{
    // Removes only the comma, since the digits around it are merely looked at: 1,234,567 becomes
    // 1234567, while 1,23 keeps its comma.
    Regex digitGroupComma{QStringLiteral(R"((?<=\d),(?=\d{3}))")};
    std::vector<std::pair<Regex, QString>> contractions;
    QHash<QString, qint64> numbers;
    QHash<QString, qint64> scales{{u"thousand"_qs, 1'000}, {u"million"_qs, 1'000'000}, {u"billion"_qs, 1'000'000'000}};

    Tables()
    {
        // The rows are applied in this order. The irregular forms must come before the general n't
        // rule, which would turn "won't" into "wo not". A possessive 's also becomes "is", on both
        // sides of the comparison alike.
        const std::pair<const char16_t *, const char16_t *> rows[] = {
            {uR"(\bwon't\b)", u"will not"}, {uR"(\bcan't\b)", u"can not"}, {uR"(\blet's\b)", u"let us"},
            {uR"(\bain't\b)", u"is not"},   {uR"(n't\b)", u" not"},        {uR"('m\b)", u" am"},
            {uR"('re\b)", u" are"},         {uR"('ve\b)", u" have"},       {uR"('ll\b)", u" will"},
            {uR"('d\b)", u" would"},        {uR"('s\b)", u" is"},
        };
        for (const auto &[pattern, replacement] : rows)
            contractions.emplace_back(Regex(QString::fromUtf16(pattern)), Regex::escapedTemplate(QString::fromUtf16(replacement)));
        const char16_t *words[] = {u"zero",    u"one",     u"two",       u"three",    u"four",     u"five",    u"six",
                                   u"seven",   u"eight",   u"nine",      u"ten",      u"eleven",   u"twelve",  u"thirteen",
                                   u"fourteen", u"fifteen", u"sixteen",  u"seventeen", u"eighteen", u"nineteen"};
        for (qint64 value = 0; value < 20; ++value)
            numbers.insert(QString::fromUtf16(words[value]), value);
        const char16_t *tens[] = {u"twenty", u"thirty", u"forty", u"fifty", u"sixty", u"seventy", u"eighty", u"ninety"};
        for (qint64 i = 0; i < 8; ++i)
            numbers.insert(QString::fromUtf16(tens[i]), 20 + 10 * i);
    }
};

const Tables &tables()
{
    static const Tables t;
    return t;
}

// One run of spoken number words becoming digits.
class NumberRun
{
public:
    bool isOpen() const { return m_open; }
    // m_total holds what scale words have closed, m_group the part still being built.
    qint64 value() const { return m_total + m_group; }

    // Returns whether the word extends the run; a refused word leaves the run unchanged, so the
    // caller can still read its value. "Two thousand three hundred forty five" goes from group 2
    // to total 2000, then through groups 3, 300, 340 and 345 to the value 2345.
    bool take(const QString &word, const Tables &t)
    {
        if (const auto number = t.numbers.constFind(word); number != t.numbers.cend()) {
            const qint64 u = *number;
            if (!m_open) {
                m_group = u;
                m_open = true;
                return true;
            }
            const qint64 r = m_group % 100;
            // A number fits when the last two digits are still free, or when they are a plain ten
            // and a single digit follows. "Twenty five" gives 25, but in "five twenty" the second
            // word is refused and starts a number of its own.
            const bool taken = r == 0 ? u <= 99 : r >= 20 && r % 10 == 0 && u >= 1 && u <= 9;
            if (taken)
                m_group += u;
            return taken;
        }
        if (word == u"hundred") {
            // "Twelve hundred" gives 1200; "hundred" with no number before it is refused and stays
            // a word.
            if (!m_open || m_group < 1 || m_group > 99)
                return false;
            m_group *= 100;
            return true;
        }
        if (const auto scale = t.scales.constFind(word); scale != t.scales.cend()) {
            // Holds first the product and then the new total, so the members change only once both
            // have fitted. An empty group counts as one: "two million thousand" adds 1000.
            qint64 added = 0;
            // A run of scale words that no longer fits stops taking them rather than overflow.
            if (!m_open || __builtin_mul_overflow(*scale, m_group > 1 ? m_group : 1, &added)
                || __builtin_add_overflow(m_total, added, &added))
                return false;
            m_total = added;
            m_group = 0;
            return true;
        }
        return false;
    }

private:
    qint64 m_total = 0;
    qint64 m_group = 0;
    bool m_open = false;
};

struct SystemEntry
{
    double start;
    double end;
    QStringList tokens;
};

// The system turns in order of their starts, with the latest end reached so far: a microphone turn
// reads only the turns whose window can reach it, instead of every turn of the meeting.
class SystemTurns
{
public:
    explicit SystemTurns(std::vector<SystemEntry> entries)
        : m_entries(std::move(entries))
    {
        // A turn without a sound time (not a number) is never near anything.
        std::erase_if(m_entries, [](const SystemEntry &e) { return std::isnan(e.start) || std::isnan(e.end); });
        // The search for the last candidate turn relies on this order, and the comparison is a
        // valid ordering only because the NaN times are gone.
        std::stable_sort(m_entries.begin(), m_entries.end(),
                         [](const SystemEntry &a, const SystemEntry &b) { return a.start < b.start; });
        // Entry i is the latest end among turns 0 to i: ends 5, 3, 9 give 5, 5, 9. These values
        // never fall, which a binary search needs and the ends themselves do not offer.
        m_latestEnd.reserve(m_entries.size());
        for (const SystemEntry &e : m_entries)
            m_latestEnd.push_back(m_latestEnd.empty() ? e.end : std::max(m_latestEnd.back(), e.end));
    }

    bool isEmpty() const { return m_entries.empty(); }

    // Calls `near` for every turn whose window holds the microphone turn from start to end.
    template<typename F>
    void forEachNear(double start, double end, F near) const
    {
        // Turns before `first` all end too early; from `last` on they all start too late.
        const auto first = std::partition_point(m_latestEnd.cbegin(), m_latestEnd.cend(),
                                                [&](double e) { return !(start <= e + windowAfterSeconds); });
        const auto last = std::partition_point(m_entries.cbegin(), m_entries.cend(),
                                               [&](const SystemEntry &e) { return end >= e.start - windowBeforeSeconds; });
        for (auto it = m_entries.cbegin() + (first - m_latestEnd.cbegin()); it < last; ++it) {
            // The bounds alone are not enough. With ends 5 and 3 and a microphone turn starting at
            // 5.5, the running maximum keeps both turns in the range, but the second one's window
            // closed at 4.
            if (!it->tokens.isEmpty() && start <= it->end + windowAfterSeconds && end >= it->start - windowBeforeSeconds)
                near(*it);
        }
    }

private:
    std::vector<SystemEntry> m_entries;
    std::vector<double> m_latestEnd;
};

} // namespace

QStringList tokens(QStringView text)
{
    const Tables &t = tables();
    QString folded = Text::diacriticFolded(Text::caseFolded(Text::nfkc(text)));
    // The contraction patterns know only the straight apostrophe.
    folded.replace(u'\u2019', u'\'');
    // Must happen before the split below, where a comma would break the number into separate
    // words.
    folded = t.digitGroupComma.replacing(folded, u"");
    for (const auto &[pattern, replacement] : t.contractions)
        folded = pattern.replacing(folded, replacement);

    QStringList words;
    QString current;
    Text::forEachScalar(folded, [&](char32_t s) {
        // Whatever is neither letter nor number ends a word, so 3.5 becomes "3" and "5".
        if (CharacterClasses::isLetterOrNumber(s)) {
            current.append(QString::fromUcs4(&s, 1));
        } else if (!current.isEmpty()) {
            words.append(current);
            current.clear();
        }
    });
    if (!current.isEmpty())
        words.append(current);

    QStringList result;
    NumberRun run;
    for (const QString &word : std::as_const(words)) {
        if (run.take(word, t))
            continue;
        if (run.isOpen()) {
            result.append(QString::number(run.value()));
            run = NumberRun();
        }
        // The word that ended the run may open the next one: "five twenty" gives "5" and "20".
        if (!run.take(word, t))
            result.append(word);
    }
    if (run.isOpen())
        result.append(QString::number(run.value()));
    return result;
}

QList<TranscriptSegment> flag(const QList<TranscriptSegment> &segments, TextMemo<QStringList> *memo)
{
    // With a memo, the words of a text are worked out only when it does not hold them yet.
    const auto wordsOf = [memo](const QString &text) {
        return memo ? memo->value(text, [&] { return tokens(text); }) : tokens(text);
    };
    std::vector<SystemEntry> entries;
    bool anyMicrophone = false;
    for (const TranscriptSegment &s : segments) {
        if (s.channel == AudioChannel::system)
            entries.push_back({s.start, s.start + s.duration, wordsOf(s.text)});
        anyMicrophone = anyMicrophone || s.channel == AudioChannel::microphone;
    }
    if (entries.empty() || !anyMicrophone)
        return segments;
    const SystemTurns system(std::move(entries));

    QList<TranscriptSegment> result = segments;
    for (TranscriptSegment &segment : result) {
        if (segment.channel != AudioChannel::microphone || segment.echo)
            continue;
        const QStringList words = wordsOf(segment.text);
        // Counts words after contractions are spelled out, so "don't" counts as two. Very short
        // turns could match by chance.
        if (words.size() < minimumTokens)
            continue;
        // Counts the words of all nearby system turns together, so one microphone turn may repeat
        // several of them. The pool is built anew for each microphone turn.
        QHash<QString, qsizetype> pool;
        system.forEachNear(segment.start, segment.start + segment.duration, [&pool](const SystemEntry &entry) {
            for (const QString &token : entry.tokens)
                ++pool[token];
        });
        qsizetype matches = 0;
        for (const QString &word : words) {
            const auto it = pool.find(word);
            if (it != pool.end() && *it > 0) {
                // Each system word can be matched once: "no no no no" against a single "no" scores
                // 1 of 4.
                --*it;
                ++matches;
            }
        }
        // The limit is inclusive: 4 of 5 words is enough, 3 of 4 is not, so a turn of four words
        // must match completely.
        if (double(matches) / double(words.size()) >= echoShare)
            segment.echo = true;
    }
    return result;
}

} // namespace quenmar::EchoTextMatch
