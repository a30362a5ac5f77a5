// The acceptance guard: a model's cleanup replaces the recognised words only if it keeps every
// protected literal, number, negation, word, tense and the order of the words.

#include "QuenmarCore/Refinement/RefinementSupport.h"
#include "QuenmarCore/Refinement/TextRefinementPolicy.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

namespace quenmar::TextRefinementPolicy {

using namespace Refinement;

namespace {

[[noreturn]] void refuse(const QString &sentence)
{
    throw NativeIssue(sentence);
}

// A mark counts as well as a letter or number. Text made only of punctuation, such as "…", gives
// false, and both accept functions refuse it.
bool hasAlphanumeric(QStringView text)
{
    bool found = false;
    Text::forEachScalar(text, [&](char32_t s) { found = found || QChar::isLetterOrNumber(s) || QChar::isMark(s); });
    return found;
}

// Each match's text without trailing sentence punctuation, so "docs/plan.md." keeps its path.
QStringList literalTexts(QStringView text, const QList<TextRange> &ranges)
{
    QStringList list;
    for (const TextRange &r : ranges) {
        QStringView match = text.mid(r.location, r.length);
        // Only the end is trimmed, so "a.md?!" becomes "a.md". A match made of nothing but these
        // marks stays in the list as an empty string and still counts in the comparison.
        while (!match.isEmpty() && QStringView(u".!?;,:").contains(match.back()))
            match.chop(1);
        list.append(match.toString());
    }
    return list;
}

// Unlike literalTexts this keeps trailing punctuation, so code must match to the last character.
QStringList codeTexts(QStringView text, const QList<TextRange> &ranges)
{
    QStringList list;
    for (const TextRange &r : ranges)
        list.append(text.mid(r.location, r.length).toString());
    return list;
}

// Lines without their "- " or "1. " list markers.
QString withoutListMarkers(const QString &text)
{
    const Regex &marker = regex(QStringLiteral(R"(^(?:- |\d+\. ))"));
    QStringList lines = text.split(u'\n');
    // Working line by line lets ^ match at the start of each. "2. Buy 3 eggs" becomes "Buy 3
    // eggs", so the 2 is not taken for one of the user's numbers.
    for (QString &line : lines)
        line = marker.replacing(line, u"");
    return lines.join(u'\n');
}

} // namespace

// Puts each protected statement's text back in place of its marker. Every marker must appear
// exactly once and in the order of statements; otherwise this throws, and no partly restored text
// is returned.
QString EditingInput::restoringLiterals(QStringView output) const
{
    QString result = output.toString();
    qsizetype bound = 0;
    for (const Statement &s : statements) {
        const Regex whole(QStringLiteral(R"((?<![\p{L}\p{M}\p{N}\p{Cf}_]))") + Regex::escapedPattern(s.marker)
                          + QStringLiteral(R"((?![\p{L}\p{M}\p{N}\p{Cf}_]))"));
        // Positions are taken from output, which stays unchanged, because each replacement can
        // shift positions in result.
        const QList<RegexMatch> tokens = whole.allMatches(output);
        // Exactly once as plain text rules out a marker hidden inside a longer one ("_1" in "_10").
        if (output.count(s.marker) != 1 || tokens.size() != 1 || tokens.first().range().location < bound)
            refuse(protectedStatementChanged());
        result.replace(s.marker, s.text);
        bound = tokens.first().range().end();
    }
    return result;
}

QString EditingInput::acceptedOutput(QStringView output) const
{
    // The qualified name is needed: inside this member the plain name would find the member
    // itself, not the policy function.
    return TextRefinementPolicy::acceptedOutput(restoringLiterals(output), original, evidence);
}

QString EditingInput::acceptedFormatted(QStringView output) const
{
    return TextRefinementPolicy::acceptedFormatted(restoringLiterals(output), original, evidence);
}

// Matches of the number pattern come first and those of the time pattern after them. Callers
// compare the lists item by item, so order matters too. Case and white space do not: an item "10
// AM" becomes "10am".
QStringList numericLiterals(QStringView text)
{
    QStringList list = matchTexts(regex(numberPattern()), text) + matchTexts(regex(timePattern()), text);
    for (QString &item : list) {
        item = Text::lowercased(item);
        item.removeIf([](QChar c) { return Text::isWhiteSpace(c.unicode()); });
    }
    return list;
}

void requireLiteralsKept(QStringView reference, QStringView output)
{
    const QList<QList<TextRange>> inReferenceByPattern = literalPatternRanges(reference);
    const QList<QList<TextRange>> inOutputByPattern = literalPatternRanges(output);
    // The lists must agree in text, count and order for each pattern, so a literal that is
    // dropped, repeated or moved past another of its pattern is refused.
    for (qsizetype i = 0; i < inReferenceByPattern.size(); ++i)
        if (literalTexts(reference, inReferenceByPattern.at(i)) != literalTexts(output, inOutputByPattern.at(i)))
            refuse(literalChanged());
    const CodeRanges inReference = codeRanges(reference);
    const CodeRanges inOutput = codeRanges(output);
    // Code left open on either side is refused, even when both sides have the same text.
    if (!inReference.closed || !inOutput.closed)
        refuse(unclosedCode());
    if (codeTexts(reference, inReference.ranges) != codeTexts(output, inOutput.ranges))
        refuse(literalChanged());
}

QString acceptedOutput(QStringView output, QStringView original, const CleanupEvidence &evidence)
{
    const QString source = validateInput(original);
    const QString trimmed = Text::trimmed(output);
    // The limit counts characters of the untrimmed output: a source of 50 allows 2 * 50 + 200 =
    // 300, and 301 is refused.
    if (trimmed.isEmpty() || Text::graphemeCount(output) > 2 * Text::graphemeCount(source) + 200
        || !hasAlphanumeric(trimmed))
        refuse(invalidText());
    const QString reference = spellingReference(source, trimmed, evidence);
    // This runs before the self-correction path below, so a correction may not drop or alter a
    // protected literal either.
    requireLiteralsKept(reference, trimmed);

    const QStringList referenceNumbers = numericLiterals(reference);
    const QStringList outputNumbers = numericLiterals(trimmed);
    // The three results are kept rather than refused at once, because a failed check may still be
    // explained by a self-correction.
    const bool numbersKept = referenceNumbers == outputNumbers;
    const bool negationKept = negativeSignaturesMatch(negativeSignatures(reference), negativeSignatures(trimmed));
    const bool contentKept = orderedContentUnchanged(reference, trimmed, evidence);
    if (numbersKept && negationKept && contentKept)
        return trimmed;

    // The model carried out a spoken self-correction the rules also recognise.
    const QString corrected = correctionReference(reference);
    // If corrected equals reference, no correction was recognised. Otherwise the output must have
    // exactly the corrected words and numbers.
    if (corrected != reference && canonicalWords(corrected) == canonicalWords(trimmed)
        && numericLiterals(corrected) == outputNumbers)
        return trimmed;

    if (!numbersKept)
        refuse(literalChanged());
    if (!negationKept)
        refuse(negationChanged());
    refuse(orderOrTenseChanged());
}

// Accepts text that may have list markers. They are stripped only for the comparisons, and the
// returned text keeps them. Word order is not compared here, unlike in acceptedOutput.
QString acceptedFormatted(QStringView output, QStringView original, const CleanupEvidence &evidence)
{
    const QString source = validateInput(original);
    const QString trimmed = Text::trimmed(output);
    if (trimmed.isEmpty() || !hasAlphanumeric(trimmed))
        refuse(invalidText());
    const QString reference = spellingReference(source, trimmed, evidence);
    const QString plain = withoutListMarkers(trimmed);
    requireLiteralsKept(reference, plain);
    // A list must not change the user's numbers any more than a sentence may: the markers are
    // gone from the plain text, so its numbers are the user's.
    if (numericLiterals(reference) != numericLiterals(plain))
        refuse(literalChanged());
    if (!negativeSignaturesMatch(negativeSignatures(reference), negativeSignatures(plain)))
        refuse(negationChanged());
    return trimmed;
}

// Gives nullopt when the rules find no self-correction. A correction they do find goes through the
// same guard as a model's output, so this can also throw.
std::optional<QString> explicitCorrection(QStringView text)
{
    const QString validated = validateInput(text);
    const QString reference = correctionReference(validated);
    if (reference == validated)
        return std::nullopt;
    return acceptedOutput(reference, validated, CleanupEvidence::empty());
}

} // namespace quenmar::TextRefinementPolicy
