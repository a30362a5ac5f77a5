// Fuzzed text through the patterns the rules search with, through escaped literals and through
// fuzzed patterns. Every range must lie inside the text and on scalar boundaries, the searches
// must agree with one another, and a search ICU gives up on must throw RegexFailure: under a
// short time limit a search either throws or finds exactly what a longer limit finds, so a
// search cut short never passes for "no match".
//
// Input: byte 0 picks the pattern, byte 1 the options and how the text is read (UTF-8, or raw
// UTF-16 units that may hold lone surrogates); for a literal or a fuzzed pattern, the bytes up
// to the first zero are the literal or pattern, the rest is the text.
#include <QuenmarCore/Languages/CloudLanguagePolicy.h>
#include <QuenmarCore/Refinement/RefinementSupport.h>
#include <QuenmarCore/Refinement/TextRefinementPolicy.h>
#include <QuenmarCore/Support/Regex.h>

#include <cstdlib>
#include <cstring>

using namespace quenmar;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Every pattern the rules search with: the public tables by reference, the rest copied from the
// file named beside them (add a rule's pattern here when it lands).
QStringList rulePatterns()
{
    QStringList patterns{
        QString::fromUtf16(CloudLanguagePolicy::wordPattern),
        Refinement::wordPattern(),
        Refinement::numberPattern(),
        Refinement::timePattern(),
    };
    patterns += TextRefinementPolicy::literalPatterns(); // the coding and verbatim tables
    const QString clock = QStringLiteral(R"(\b(?:1[0-2]|[1-9])(?::[0-5][0-9])?[ \t]+[ap]m\b)");
    patterns += {
        // Refinement/SpokenCorrections.cpp
        QStringLiteral(R"([\x22“”‘]|(?<![\p{L}\p{N}])['’]|['’](?![\p{L}\p{N}]))"),
        QStringLiteral(R"([!?\n]|(?<!\p{N})\.|\.(?!\p{N}))"),
        QStringLiteral("(?i)") + clock + QStringLiteral(R"(\s*,\s*no\s*,\s*(?=(?i))") + clock + u')',
        QStringLiteral(R"((?i)(?:\b(?:zero|one|two|three|four|five|six|seven|eight|nine|ten|[0-9]+)\s*,\s*){2,}no(?:\s*,\s*no)+\s*\.\s*)"),
        QStringLiteral(R"((?i)\b(?:no\s*,\s*)?scratch\s+that\s*[.,;!?]\s*)"),
        QStringLiteral("(?i)") + clock + u'$',
        QStringLiteral("^(?i)") + clock + u'$',
        QStringLiteral(R"((?i)(?:\p{Sc}[+\-−]?|[+\-−]?\p{Sc}?)\p{N}+(?:[.,:/\-]\p{N}+)*(?:%|\p{L}+)?(?:[ \t]+[ap]m\b)?)"),
        // Refinement/NegationChecks.cpp, LexicalTokens.cpp, RefinementInput.cpp, AcceptanceGuard.cpp
        QStringLiteral("^[a-z]{3,}ed$"),
        QStringLiteral(R"((.)\1ed$)"),
        QStringLiteral("[.!?;।॥\\n]"),
        QStringLiteral("'(?:m|s|re|ve|ll|d)$"),
        QStringLiteral("`+"),
        QStringLiteral("[.!?;,:]+$"),
        QStringLiteral(R"(^(?:- |\d+\. ))"),
        // Meetings/MeetingNotesPolicyReading.cpp, MeetingNotesPolicyParagraphs.cpp
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])(?:uh+m*|erm+|um+(?=[,;]))(?![\\p{L}\\p{N}_'’-])(?!\\s*-?\\s*(?:huh|oh)(?![\\p{L}]))[,;]?\\s*"),
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])(\\p{L}{1,4})[-–]\\s+(?=\\1)"),
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])((?:i|we|you|he|she|they|it|the|a|an|and|but|so|to|of|in|my|our|your|i['’]m|i['’]ll|"
                       "i['’]ve|it['’]s|we['’]re|you['’]re|they['’]re|that['’]s|don['’]t))(?:,?\\s+\\1)+(?![\\p{L}\\p{N}_'’-])"),
        QStringLiteral("(?i)\\b(?:the|and|that|you|we|this|with|have|just|but|think|know|yeah|okay|really|would|should|what|they|there|"
                       "about|because|thing)\\b"),
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])um+(?![\\p{L}\\p{N}_'’-])[,;]?\\s*"),
        QStringLiteral("(?<![\\p{L}\\p{N}_'’-])i(?=$|\\s|['’,!?]|\\.(?!\\p{L}))"),
        QStringLiteral("(?i)(?<!\\be\\.g)(?<!\\bi\\.e)(?<!\\betc)(?<!\\bvs)(?<!\\bmrs?)(?<!\\bms)(?<!\\bdr)(?<!\\bst)[.!?]\\s+(\\p{Ll})"),
        QStringLiteral("\\s+"),
        QStringLiteral(",\\s*([.!?;])"),
        QStringLiteral("\\s+([,;:.!?])(?=\\s|$)"),
        QStringLiteral("(,\\s*){2,}"),
        QStringLiteral("^[\\s.,;:!?…]+|[\\s,;]+$"),
        QStringLiteral("^[\\s.,;:!?…]+"),
        // Meetings/MeetingSpeakerIdentity.cpp
        QStringLiteral("^\\s*(?i:my name is)\\s+([\\p{Lu}][\\p{L}'’\\-]{1,39}(?: [\\p{Lu}][\\p{L}'’\\-]{1,39}){0,3})(?:[.!?,]|$)"),
        // TextRules/: PersonalizationRules, VocabularyLearning, TranscriptCleanup, RefinementChunks,
        // EchoTextMatch, CodingDictation, NoteCorrection (a phrase of words as it builds one)
        QStringLiteral(R"([\p{N}@/\\_:<>{}\[\]$#=]|\.[\p{L}\p{N}])"),
        QStringLiteral(u"^[\\p{L}\\p{M}]+(?:['’\\u2010-\\u2015-][\\p{L}\\p{M}]+)*$"),
        QStringLiteral(u"[.!?…。！？][\"'”’)]*$"),
        QStringLiteral(R"((?i)(^|(?<=[.!?])\s+)(?:um|uh|erm|er)[,;]\s+)"),
        QStringLiteral(R"((?<![\p{L}\p{N}_])(?:teh|adn|a\ b)(?![\p{L}\p{N}_]))"),
        QStringLiteral(R"(^\[[0-9]{2,}:[0-9]{2}(?::[0-9]{2})?\] Ada: $)"),
        QStringLiteral(R"((?i)\bscratch\s+that\b)"),
        QStringLiteral(R"((?<=\d),(?=\d{3}))"),
        QStringLiteral(R"((?i)\b(?:identifier[,;:]?\s+(camel case|pascal case|snake case|kebab case|constant case)\s+([\p{L}\p{N} ,_-]+?)\s+end identifier|symbol[,;:]?\s+([a-z ,]+?)\s+end symbol)\b)"),
        QStringLiteral("([a-z])([A-Z])"),
        QStringLiteral("([A-Z]+)([A-Z][a-z])"),
        QStringLiteral(R"((?i)(?<![\p{L}\p{N}\p{M}])the\s+quick\s+fox(?![\p{L}\p{N}\p{M}]))"),
        // One that backtracks without end, so that every run reaches the time limit.
        QStringLiteral("(\\w+\\s?)+$"),
    };
    return patterns;
}

const QList<Regex> &ruleRegexes()
{
    static const QList<Regex> compiled = [] {
        QList<Regex> list;
        for (const QString &pattern : rulePatterns())
            list.append(Regex(pattern)); // a pattern of the rules always compiles
        return list;
    }();
    return compiled;
}

// Whole-word searches for a literal, as the spelling reference and the acceptance guard build them.
QString wholeWord(const QString &literal)
{
    return QStringLiteral(R"((?<![\p{L}\p{M}\p{N}\p{Cf}_]))") + Regex::escapedPattern(literal)
           + QStringLiteral(R"((?![\p{L}\p{M}\p{N}\p{Cf}_]))");
}

bool isBoundary(QStringView text, qsizetype position)
{
    if (position <= 0 || position >= text.size())
        return true;
    return !(text.at(position - 1).isHighSurrogate() && text.at(position).isLowSurrogate());
}

void checkRange(QStringView text, const TextRange &range)
{
    if (!range.isFound()) {
        check(range.location == -1 && range.length == 0);
        return;
    }
    check(range.length >= 0 && range.end() <= text.size());
    check(isBoundary(text, range.location) && isBoundary(text, range.end()));
}

QString splice(QStringView text, const QList<RegexMatch> &matches, QStringView with)
{
    QString out;
    qsizetype at = 0;
    for (const RegexMatch &match : matches) {
        out += text.mid(at, match.range().location - at);
        out += with;
        at = match.range().end();
    }
    out += text.mid(at);
    return out;
}

void searchAll(const Regex &regex, QStringView text, const QString *literal)
{
    const Regex quick = regex.withTimeLimit(5);
    try {
        const QList<RegexMatch> matches = quick.allMatches(text);
        qsizetype previousStart = -1;
        qsizetype previousEnd = 0;
        for (const RegexMatch &match : matches) {
            check(match.ranges.size() == regex.captureCount() + 1);
            check(match.range().isFound());
            for (const TextRange &range : match.ranges)
                checkRange(text, range);
            check(match.range().location > previousStart && match.range().location >= previousEnd);
            previousStart = match.range().location;
            previousEnd = match.range().end();
            check(match.captured(text) == text.mid(match.range().location, match.range().length));
        }
        const std::optional<RegexMatch> first = quick.firstMatch(text);
        check(first.has_value() == !matches.isEmpty() && (!first || *first == matches.first()));
        if (const std::optional<RegexMatch> whole = quick.wholeMatch(text)) {
            for (const TextRange &range : whole->ranges)
                checkRange(text, range);
            check(whole->range() == (TextRange{0, text.size()}));
        }

        qsizetype count = -1;
        check(quick.replacing(text, u"$0", &count) == text && count == matches.size());
        check(quick.replacing(text, u"", &count) == splice(text, matches, u"") && count == matches.size());
        const QString marker = QStringLiteral("$1\\");
        check(quick.replacing(text, Regex::escapedTemplate(marker)) == splice(text, matches, marker));

        if (literal && !literal->isEmpty() && !regex.options().testFlag(Regex::Option::caseInsensitive)) {
            // An escaped literal matches exactly where the text holds it, left to right.
            QList<qsizetype> expected;
            for (qsizetype at = text.indexOf(*literal); at >= 0; at = text.indexOf(*literal, at + literal->size()))
                expected.append(at);
            check(expected.size() == matches.size());
            for (qsizetype k = 0; k < expected.size(); ++k)
                check(matches.at(k).range() == (TextRange{expected.at(k), literal->size()}));
        }

        // A short limit that did not throw must not have cut the search short.
        try {
            check(regex.withTimeLimit(50).allMatches(text) == matches);
        } catch (const RegexFailure &) {
        }
    } catch (const RegexFailure &failure) {
        check(!failure.reason().isEmpty() && !failure.localizedDescription().isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QList<Regex> &rules = ruleRegexes();
    // The rules' patterns, then an escaped literal, a whole-word literal and a fuzzed pattern.
    const std::size_t pick = data[0] % std::size_t(rules.size() + 3);
    const Regex::Options options = Regex::Options::fromInt(data[1] & 0x7);
    const bool rawUnits = data[1] & 0x8;
    const char *rest = reinterpret_cast<const char *>(data + 2);
    std::size_t restSize = size - 2;

    QString pattern;
    std::optional<QString> literal;
    const std::size_t fromInput = pick - std::size_t(rules.size());
    if (pick >= std::size_t(rules.size())) {
        const void *zero = std::memchr(rest, 0, restSize);
        const std::size_t head = zero ? std::size_t(static_cast<const char *>(zero) - rest) : restSize;
        const QString piece = QString::fromUtf8(rest, qsizetype(head));
        const std::size_t used = head == restSize ? head : head + 1;
        rest += used;
        restSize -= used;
        if (fromInput == 0)
            literal = piece;
        pattern = fromInput == 0 ? Regex::escapedPattern(piece) : fromInput == 1 ? wholeWord(piece) : piece;
    }
    QString text;
    if (rawUnits) {
        text.resize(qsizetype(restSize / 2));
        std::memcpy(text.data(), rest, std::size_t(text.size()) * 2);
    } else {
        text = QString::fromUtf8(rest, qsizetype(restSize));
    }

    if (pick < std::size_t(rules.size())) {
        const Regex &rule = rules.at(qsizetype(pick));
        searchAll(options ? Regex(rule.pattern(), options) : rule, text, nullptr);
        return 0;
    }
    std::optional<Regex> regex;
    try {
        regex.emplace(pattern, options);
    } catch (const RegexError &error) {
        check(fromInput == 2 && !error.localizedDescription().isEmpty()); // a quoted literal always compiles
        return 0;
    }
    searchAll(*regex, text, literal ? &*literal : nullptr);
    return 0;
}
