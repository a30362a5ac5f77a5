// Fuzzed text through the patterns the rules search with, through escaped literals and through
// fuzzed patterns. Every range must lie inside the text and on scalar boundaries, the searches
// must agree with one another, and a search ICU gives up on must throw RegexFailure: under a
// short time limit a search either throws or finds exactly what a longer limit finds, so a
// search cut short never passes for "no match".
//
// Input: byte 0 picks the pattern, byte 1 the options and how the text is read (UTF-8, or raw
// UTF-16 units that may hold lone surrogates); for an escaped literal or a fuzzed pattern, the
// bytes up to the first zero are the literal or pattern, the rest is the text.
#include <QuenmarCore/Languages/CloudLanguagePolicy.h>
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

// The patterns of the rules, and the shapes they are written in (whole-word lookarounds over
// Unicode classes, back references, bounded repeats), one of which backtracks without end.
const QString &tablePattern(std::size_t index)
{
    static const QString patterns[] = {
        QString::fromUtf16(CloudLanguagePolicy::wordPattern),
        QStringLiteral("(?<![\\p{L}\\p{N}_'’-])(\\p{L}{1,4})[-–]\\s+(?=\\1)"),
        QStringLiteral("(?i)(?<![\\p{L}\\p{N}_'’-])(um+|uh+)(?![\\p{L}\\p{N}_'’-])[,;]?\\s*"),
        QStringLiteral("(?<![\\p{L}\\p{N}_'’-])i(?=$|\\s|['’,!?]|\\.(?!\\p{L}))"),
        QStringLiteral("\\b(\\w+)(\\s+\\1\\b)+"),
        QStringLiteral("(,\\s*){2,}|\\s+([,;:.!?])(?=\\s|$)"),
        QStringLiteral("^[\\s.,;:!?…]+|[\\s,;]+$"),
        QStringLiteral("([.!?…])\\s+(\\p{Ll})"),
        QStringLiteral("(\\X)\\1{2,}"),
        QStringLiteral("(a|aa|\\p{L})+$"),
    };
    return patterns[index];
}
constexpr std::size_t tableSize = 10;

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
    const std::size_t pick = data[0] % (tableSize + 2);
    const Regex::Options options = Regex::Options::fromInt(data[1] & 0x7);
    const bool rawUnits = data[1] & 0x8;
    const char *rest = reinterpret_cast<const char *>(data + 2);
    std::size_t restSize = size - 2;

    QString pattern;
    std::optional<QString> literal;
    if (pick < tableSize) {
        pattern = tablePattern(pick);
    } else {
        const void *zero = std::memchr(rest, 0, restSize);
        const std::size_t head = zero ? std::size_t(static_cast<const char *>(zero) - rest) : restSize;
        const QString piece = QString::fromUtf8(rest, qsizetype(head));
        rest += head == restSize ? head : head + 1;
        restSize -= head == restSize ? head : head + 1;
        if (pick == tableSize) {
            literal = piece;
            pattern = Regex::escapedPattern(piece);
        } else {
            pattern = piece;
        }
    }
    QString text;
    if (rawUnits) {
        text.resize(qsizetype(restSize / 2));
        std::memcpy(text.data(), rest, std::size_t(text.size()) * 2);
    } else {
        text = QString::fromUtf8(rest, qsizetype(restSize));
    }

    std::optional<Regex> regex;
    try {
        regex.emplace(pattern, options);
    } catch (const RegexError &error) {
        check(!literal && !error.localizedDescription().isEmpty()); // an escaped literal always compiles
        return 0;
    }
    searchAll(*regex, text, literal ? &*literal : nullptr);
    return 0;
}
