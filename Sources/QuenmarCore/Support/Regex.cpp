/*
 * Runs regular expressions through ICU on Qt text without copying the text searched. A Regex
 * compiles its pattern once and keeps the result in a block its copies share; each search makes
 * its own matcher, so no search position stays behind in the Regex. Matches come back as ranges in
 * UTF-16 units of the caller's text, and replacing works from those ranges. A pattern that does
 * not compile throws RegexError at construction, while a search that ICU stops, or a text too long
 * for it, throws RegexFailure.
 */
#include "QuenmarCore/Support/Regex.h"

#include <unicode/parseerr.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace quenmar {
namespace {

// The literal with a backslash before every character that would otherwise mean something.
template<typename Special>
QString backslashed(QStringView literal, Special special)
{
    QString escaped;
    // Room for the worst case, in which every character gets a backslash.
    escaped.reserve(literal.size() * 2);
    for (const QChar c : literal) {
        if (special(c))
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

// ICU indexes texts with 32 bits; a longer text is refused before it is aliased.
icu::UnicodeString alias(QStringView text)
{
    // The false says that the text need not end in NUL. The string only points at the caller's
    // units, so they must stay alive and unchanged while it is in use.
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

RegexFailure::Kind failureKind(UErrorCode status)
{
    switch (status) {
    case U_REGEX_TIME_OUT:
        return RegexFailure::Kind::timeLimit;
    // Both a full backtracking stack and a failed allocation are reported to the user as too much
    // memory.
    case U_REGEX_STACK_OVERFLOW:
    case U_MEMORY_ALLOCATION_ERROR:
        return RegexFailure::Kind::stackLimit;
    default:
        return RegexFailure::Kind::other;
    }
}

uint32_t icuFlags(Regex::Options options)
{
    uint32_t flags = 0;
    if (options & Regex::Option::caseInsensitive)
        flags |= UREGEX_CASE_INSENSITIVE;
    if (options & Regex::Option::anchorsMatchLines)
        flags |= UREGEX_MULTILINE;
    if (options & Regex::Option::dotMatchesLineSeparators)
        flags |= UREGEX_DOTALL;
    return flags;
}

// One matcher over one aliased text; the alias must outlive the matcher, hence the member order.
// Any failure of ICU's throws: a search cut short must never read as "no match".
class Search
{
public:
    Search(const QString &patternText, const icu::RegexPattern &pattern, const Regex &limits, QStringView text)
        : m_pattern(patternText)
        , m_input(searchable(patternText, text))
    {
        UErrorCode status = U_ZERO_ERROR;
        m_matcher.reset(pattern.matcher(m_input, status));
        if (U_SUCCESS(status) && m_matcher) {
            // The limits are set before the first search, and the time limit grows with the length
            // of this text.
            m_matcher->setTimeLimit(limits.timeLimit(text.size()), status);
            m_matcher->setStackLimit(Regex::stackLimit, status);
        }
        // A missing matcher without an error status counts as a failed allocation, so the
        // constructor never leaves a Search without a matcher.
        if (U_FAILURE(status) || !m_matcher)
            fail(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR);
    }

    // Each call goes on from the end of the previous match, which is how allMatches walks through
    // the text.
    bool find()
    {
        UErrorCode status = U_ZERO_ERROR;
        const bool found = m_matcher->find(status);
        if (U_FAILURE(status))
            fail(status);
        return found;
    }

    // Asks ICU for a match of the entire text, which differs from checking the range find() gives:
    // on "ab", the pattern "a|ab" finds just "a", yet matches as a whole through its second
    // branch.
    bool matchesWhole()
    {
        UErrorCode status = U_ZERO_ERROR;
        const bool matched = m_matcher->matches(status);
        if (U_FAILURE(status))
            fail(status);
        return matched;
    }

    // Needs a find() or matchesWhole() that has just succeeded; otherwise ICU reports an error and
    // this throws.
    RegexMatch current() const
    {
        RegexMatch match;
        const int32_t groups = m_matcher->groupCount();
        match.ranges.reserve(groups + 1);
        for (int32_t group = 0; group <= groups; ++group) {
            UErrorCode status = U_ZERO_ERROR;
            const int32_t start = m_matcher->start(group, status);
            const int32_t end = m_matcher->end(group, status);
            if (U_FAILURE(status))
                fail(status);
            // Index 0 is the whole match. A group that took no part has start -1 and becomes a
            // default range, so the indexes still agree with the group numbers: "(a)|(b)" on "b"
            // leaves group 1 unset and gives group 2 location 0, length 1.
            match.ranges.append(start >= 0 ? TextRange{start, end - start} : TextRange{});
        }
        return match;
    }

private:
    static icu::UnicodeString searchable(const QString &patternText, QStringView text)
    {
        // Runs while m_input is being initialized, so the length is checked before alias narrows
        // it to 32 bits.
        if (text.size() > INT32_MAX)
            throw RegexFailure(RegexFailure::Kind::textTooLong, patternText, QStringLiteral("U_INDEX_OUTOFBOUNDS_ERROR"));
        return alias(text);
    }

    [[noreturn]] void fail(UErrorCode status) const
    {
        throw RegexFailure(failureKind(status), m_pattern, QString::fromLatin1(u_errorName(status)));
    }

    const QString &m_pattern;
    icu::UnicodeString m_input;
    std::unique_ptr<icu::RegexMatcher> m_matcher;
};

// The characters with a meaning outside square brackets. A hyphen is special only inside them and
// is left as it is.
bool isPatternSyntax(QChar c)
{
    switch (c.unicode()) {
    case u'\\': case u'^': case u'$': case u'.': case u'|': case u'?': case u'*': case u'+':
    case u'(': case u')': case u'[': case u']': case u'{': case u'}': case u'/':
        return true;
    default:
        return false;
    }
}

// Narrower than QChar::isDigit, which also accepts the digits of other scripts; expandedTemplate
// subtracts u'0' and needs exactly these ten.
bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

// Filled in by the constructor and then only read, so copies of a Regex can share it.
struct Regex::Compiled
{
    QString pattern;
    Options options;
    std::unique_ptr<icu::RegexPattern> icu;
    qsizetype captureCount = 0;
};

RegexError::RegexError(QString pattern, QString reason, qsizetype offset)
    : m_pattern(std::move(pattern))
    , m_reason(std::move(reason))
    , m_offset(offset)
{}

QString RegexError::localizedDescription() const
{
    return QStringLiteral("The pattern “%1” is not a valid regular expression (%2 at offset %3).")
        .arg(m_pattern, m_reason)
        .arg(m_offset);
}

RegexFailure::RegexFailure(Kind kind, QString pattern, QString reason)
    : m_kind(kind)
    , m_pattern(std::move(pattern))
    , m_reason(std::move(reason))
{}

QString RegexFailure::localizedDescription() const
{
    switch (m_kind) {
    case Kind::timeLimit:
        return QStringLiteral("The text couldn’t be searched for “%1”: the search took too long.").arg(m_pattern);
    case Kind::stackLimit:
        return QStringLiteral("The text couldn’t be searched for “%1”: the search needed too much memory.").arg(m_pattern);
    case Kind::textTooLong:
        return QStringLiteral("The text couldn’t be searched for “%1”: it is too long.").arg(m_pattern);
    case Kind::other:
        break;
    }
    // Pattern and reason go in with a single call, so a "%2" inside the pattern is not taken for a
    // placeholder.
    return QStringLiteral("The text couldn’t be searched for “%1” (%2).").arg(m_pattern, m_reason);
}

// The ranges are plain offsets, so the text has to be the one the match was found in. A group that
// took no part gives a null string.
QString RegexMatch::captured(QStringView text, qsizetype group) const
{
    const TextRange r = range(group);
    return r.isFound() ? text.mid(r.location, r.length).toString() : QString();
}

Regex::Regex(const QString &pattern, Options options)
{
    auto compiled = std::make_shared<Compiled>();
    compiled->pattern = pattern;
    compiled->options = options;
    UParseError parseError{};
    UErrorCode status = U_ZERO_ERROR;
    compiled->icu.reset(icu::RegexPattern::compile(alias(compiled->pattern), icuFlags(options), parseError, status));
    if (U_FAILURE(status) || !compiled->icu)
        throw RegexError(pattern, QString::fromLatin1(u_errorName(status)), parseError.offset);
    // ICU tells the number of groups through a matcher only, so one without a text is made for the
    // question. Group 0 is not counted: "(a)(b)" gives 2.
    const std::unique_ptr<icu::RegexMatcher> probe(compiled->icu->matcher(status));
    if (U_FAILURE(status) || !probe)
        throw RegexError(pattern, QString::fromLatin1(u_errorName(status)), -1);
    compiled->captureCount = probe->groupCount();
    m_compiled = std::move(compiled);
}

const QString &Regex::pattern() const
{
    return m_compiled->pattern;
}

Regex::Options Regex::options() const
{
    return m_compiled->options;
}

qsizetype Regex::captureCount() const
{
    return m_compiled->captureCount;
}

Regex Regex::withTimeLimit(int32_t steps) const
{
    Regex limited = *this;
    limited.m_timeLimit = std::max<int32_t>(steps, 1); // ICU reads 0 as no limit at all
    return limited;
}

// The larger of the set limit and the share the text's length earns, so a long text is not cut off
// by a limit meant for short ones. With 100 units per step and a limit of 500, a text of 80000
// units would get 800 and one of 20000 would keep 500.
int32_t Regex::timeLimit(qsizetype textLength) const
{
    const qsizetype scaled = textLength / textUnitsPerStep;
    return scaled > m_timeLimit ? int32_t(std::min<qsizetype>(scaled, INT32_MAX)) : m_timeLimit;
}

// Matches come in text order and do not overlap. If ICU stops the search partway, the exception
// discards those already found.
QList<RegexMatch> Regex::allMatches(QStringView text) const
{
    QList<RegexMatch> matches;
    Search search(m_compiled->pattern, *m_compiled->icu, *this, text);
    while (search.find())
        matches.append(search.current());
    return matches;
}

std::optional<RegexMatch> Regex::firstMatch(QStringView text) const
{
    Search search(m_compiled->pattern, *m_compiled->icu, *this, text);
    if (!search.find())
        return std::nullopt;
    return search.current();
}

std::optional<RegexMatch> Regex::wholeMatch(QStringView text) const
{
    Search search(m_compiled->pattern, *m_compiled->icu, *this, text);
    if (!search.matchesWhole())
        return std::nullopt;
    return search.current();
}

QString Regex::replacing(QStringView text, QStringView replacementTemplate, qsizetype *count) const
{
    return replacing(
        text, [&](const RegexMatch &match) { return expandedTemplate(replacementTemplate, match, text); }, count);
}

QString Regex::replacing(QStringView text, const std::function<QString(const RegexMatch &)> &replacement,
                         qsizetype *count) const
{
    // All matches are found before anything is replaced, so replaced text is never searched again.
    // The callback then runs from the last match to the first, which matters if it keeps state.
    const QList<RegexMatch> matches = allMatches(text);
    if (count)
        *count = matches.size();
    QString result = text.toString();
    // From the last match back, so that the ranges still found in the original text stay valid.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it)
        result.replace(it->range().location, it->range().length, replacement(*it));
    return result;
}

QString Regex::expandedTemplate(QStringView replacementTemplate, const RegexMatch &match, QStringView text) const
{
    const qsizetype groups = captureCount();
    QString result;
    result.reserve(replacementTemplate.size());
    for (qsizetype i = 0; i < replacementTemplate.size(); ++i) {
        const QChar c = replacementTemplate[i];
        // A backslash makes the next character literal. One at the very end of the template has
        // nothing to escape and is copied, as is a "$" with no digit after it.
        if (c == u'\\' && i + 1 < replacementTemplate.size()) {
            result.append(replacementTemplate[++i]);
        } else if (c == u'$' && i + 1 < replacementTemplate.size() && isAsciiDigit(replacementTemplate[i + 1])) {
            qsizetype group = replacementTemplate[++i].unicode() - u'0';
            while (i + 1 < replacementTemplate.size()) {
                const QChar next = replacementTemplate[i + 1];
                // A further digit is taken only while the number still names a group. With two
                // groups, "$12" is group 1 followed by a literal "2"; with twelve, it is group 12.
                if (!isAsciiDigit(next) || group * 10 + (next.unicode() - u'0') > groups)
                    break;
                group = group * 10 + (next.unicode() - u'0');
                ++i;
            }
            // A single digit beyond the last group, such as "$7" with two groups, is dropped and
            // adds nothing.
            if (group <= groups)
                result.append(match.captured(text, group));
        } else {
            result.append(c);
        }
    }
    return result;
}

QString Regex::escapedPattern(QStringView literal)
{
    return backslashed(literal, isPatternSyntax);
}

// Undone by expandedTemplate: "$5" becomes "\$5" here and comes out there as "$5", not as group 5.
QString Regex::escapedTemplate(QStringView literal)
{
    return backslashed(literal, [](QChar c) { return c == u'\\' || c == u'$'; });
}

} // namespace quenmar
