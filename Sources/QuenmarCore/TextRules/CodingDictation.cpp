/*
 * Rewrites spoken coding commands inside a dictated text as code. expandCommands finds them with a
 * single pattern and passes each match to identifier or symbol, which return nothing when the
 * words do not fit, so that the command then stays in the text. Matches are located in the
 * original text and replaced in a copy from the last to the first. The remaining functions hold
 * fixed data for the cleanup: patterns of technical literals and an instruction text.
 */
#include "QuenmarCore/TextRules/CodingDictation.h"

#include "QuenmarCore/Refinement/TextRefinementPolicy.h"
#include "QuenmarCore/Support/Regex.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/CharacterClasses.h"
#include "QuenmarCore/TextRules/TextCharacters.h"

#include <QHash>

#include <algorithm>

namespace quenmar::CodingDictation {
namespace {

const Regex &commandPattern()
{
    // Group 1 is the style, group 2 the words of the identifier and group 3 the name of the
    // symbol; whether group 1 was found tells the two forms apart. The lazy captures stop at the
    // nearest closing phrase, so two commands in one sentence stay two matches.
    static const Regex pattern(QStringLiteral(
        R"((?i)\b(?:identifier[,;:]?\s+(camel case|pascal case|snake case|kebab case|constant case)\s+([\p{L}\p{N} ,_-]+?)\s+end identifier|symbol[,;:]?\s+([a-z ,]+?)\s+end symbol)\b)"));
    return pattern;
}

const QHash<QString, QString> &symbols()
{
    // Keys are lower-case words with one space between them, the form symbol() builds before it
    // looks a name up.
    static const QHash<QString, QString> table{
        {u"equals"_qs, u"="_qs},
        {u"double equals"_qs, u"=="_qs},
        {u"triple equals"_qs, u"==="_qs},
        {u"not equals"_qs, u"!="_qs},
        {u"greater than"_qs, u">"_qs},
        {u"less than"_qs, u"<"_qs},
        {u"greater than or equal"_qs, u">="_qs},
        {u"less than or equal"_qs, u"<="_qs},
        {u"dot"_qs, u"."_qs},
        {u"slash"_qs, u"/"_qs},
        {u"backslash"_qs, u"\\"_qs},
        {u"underscore"_qs, u"_"_qs},
        {u"hyphen"_qs, u"-"_qs},
        {u"colon"_qs, u":"_qs},
        {u"semicolon"_qs, u";"_qs},
        {u"comma"_qs, u","_qs},
        {u"arrow"_qs, u"=>"_qs},
        {u"open parenthesis"_qs, u"("_qs},
        {u"close parenthesis"_qs, u")"_qs},
        {u"open bracket"_qs, u"["_qs},
        {u"close bracket"_qs, u"]"_qs},
        {u"open brace"_qs, u"{"_qs},
        {u"close brace"_qs, u"}"_qs},
        {u"double quote"_qs, u"\""_qs},
        {u"backtick"_qs, u"`"_qs},
    };
    return table;
}

std::optional<QString> symbol(QStringView spoken)
{
    // "Greater than, or equal" becomes "greater than or equal" here and finds >=.
    QString name = Text::lowercased(spoken);
    name.replace(u',', u' ');
    const auto it = symbols().constFind(TextCharacters::whiteSpaceWords(name).join(u' '));
    return it == symbols().cend() ? std::nullopt : std::optional(*it);
}

std::optional<QString> identifier(const QString &style, QStringView spokenWords)
{
    static const Regex lowerUpper(QStringLiteral("([a-z])([A-Z])"));
    static const Regex acronymWord(QStringLiteral("([A-Z]+)([A-Z][a-z])"));
    // Splits words that already carry inner capitals. The first step turns parseHTTPResponse into
    // "parse HTTPResponse", the second into "parse HTTP Response", because the acronym gives its
    // last capital to the word that follows.
    const QString separated = acronymWord.replacing(lowerUpper.replacing(spokenWords, u"$1 $2"), u"$1 $2");
    QStringList pieces;
    QString current;
    for (const QChar c : separated) {
        const bool cut = c == u',' || c == u'_' || c == u'-' || (!c.isSurrogate() && Text::isWhiteSpace(c.unicode()));
        if (!cut) {
            current.append(c);
        } else if (!current.isEmpty()) {
            // Cutting only when something was collected keeps runs such as ", " from producing
            // empty pieces.
            pieces.append(Text::lowercased(current));
            current.clear();
        }
    }
    if (!current.isEmpty())
        pieces.append(Text::lowercased(current));
    // The limit counts pieces after the split, so parseHTTPResponse counts as three. A capture
    // made only of separators leaves no piece at all.
    if (pieces.isEmpty() || pieces.size() > maximumIdentifierWords)
        return std::nullopt;
    // A name that would start with a digit is refused: "3 items" stays as dictated.
    if (!CharacterClasses::isLetter(Text::firstScalar(pieces.first())) && !pieces.first().startsWith(u'_'))
        return std::nullopt;

    // Pieces are lower case by now, so "parse HTTP response" gives parseHttpResponse; the original
    // capitals of an acronym are not kept.
    if (style == u"camel case") {
        QString result = pieces.first();
        for (qsizetype i = 1; i < pieces.size(); ++i)
            result += TextCharacters::upperFirst(pieces[i]);
        return result;
    }
    if (style == u"pascal case") {
        QString result;
        for (const QString &piece : std::as_const(pieces))
            result += TextCharacters::upperFirst(piece);
        return result;
    }
    if (style == u"snake case")
        return pieces.join(u'_');
    if (style == u"kebab case")
        return pieces.join(u'-');
    return Text::uppercased(pieces.join(u'_')); // constant case
}

} // namespace

QString expandCommands(QStringView text)
{
    if (Text::graphemeCount(text) > maximumTextCharacters)
        return text.toString();
    // Taken from the unchanged text, like the matches, so that both sets of offsets can be
    // compared.
    const QList<TextRange> verbatim = TextRefinementPolicy::literalRanges(text, false);
    const QList<RegexMatch> matches = commandPattern().allMatches(text);
    if (matches.isEmpty())
        return text.toString();
    const QList<qsizetype> bounds = Text::graphemeBoundaries(text);
    const auto onBoundary = [&](qsizetype offset) { return std::binary_search(bounds.cbegin(), bounds.cend(), offset); };

    QString result = text.toString();
    // Going backwards keeps the offsets of the matches still to come valid, since a replacement
    // usually changes the length of the text behind its start.
    for (auto it = matches.crbegin(); it != matches.crend(); ++it) {
        const TextRange r = it->range();
        const bool protectedText = std::any_of(verbatim.cbegin(), verbatim.cend(), [&](const TextRange &v) {
            // The ranges are half open: a match at 5 to 10 overlaps a literal at 9 to 12, but not
            // one that begins at 10.
            return r.location < v.end() && v.location < r.end();
        });
        // A match may begin or end between a letter and its combining mark; replacing it would
        // split what the reader sees as one character.
        if (protectedText || !onBoundary(r.location) || !onBoundary(r.end()))
            continue;
        // The pattern ignores case, while identifier() compares the style with lower-case names,
        // hence the lowering here.
        const std::optional<QString> code = it->range(1).isFound()
                                                ? identifier(Text::lowercased(it->captured(text, 1)), it->captured(text, 2))
                                                : symbol(it->captured(text, 3));
        if (code)
            result.replace(r.location, r.length, *code);
    }
    return result;
}

const QStringList &technicalPatterns()
{
    // Operators are listed longest first because an alternation takes the first branch that fits:
    // with == ahead of ===, the text === would be found as == and =. The constant pattern needs
    // three characters, so API matches and ID does not.
    static const QStringList patterns{
        QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9]*[a-z][A-Z][A-Za-z0-9]*\b)"),
        QStringLiteral(R"(\b[A-Za-z][A-Za-z0-9]*_[A-Za-z0-9_]+\b|\b[A-Z][A-Z0-9_]{2,}\b)"),
        QStringLiteral(R"((?<![\w-])--[a-z][a-z0-9-]*\b|\b[A-Za-z][A-Za-z0-9]*(?:-[A-Za-z0-9]+)+\b)"),
        QStringLiteral(R"((?<![\w@./-])(?:[\w@.-]+/)+[\w@.-]+|\b[\w-]+\.[a-z]{1,8}\b)"),
        QStringLiteral(R"(!==|===|!=|==|<=|>=|&&|\|\||=>|[=<>])"),
    };
    return patterns;
}

const QString &instructions()
{
    static const QString text = QStringLiteral(
        "This is a coding instruction, not a request for you to write or execute code.\n"
        "Keep every requirement, condition, exception and ordering constraint. Do not\n"
        "shorten or summarize. Preserve identifiers, filenames, paths, package names,\n"
        "flags, operators and casing exactly. Keep the user's chosen technical terms.\n"
        "Do not add implementation details, commands, code fences or suggestions.");
    return text;
}

} // namespace quenmar::CodingDictation
