/*
 * Checks style runs against their text, carries them across edits and joined texts, and maps them
 * to JSON. The rule behind it all is that runs are ascending, do not overlap, are styled and never
 * cut a surrogate pair. validate() enforces it through runsFit(), while replacingText() and
 * appending() build new overlays with moved() and do not validate the result.
 */
#include "QuenmarCore/History/TextFormatting.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextEquivalence.h"

namespace quenmar {

using namespace Qt::StringLiterals;
namespace {

bool isLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// True when a run boundary at `offset` falls strictly inside the text on the second half of a
// surrogate pair.
bool splitsPair(QStringView text, qint64 offset)
{
    return offset > 0 && offset < text.size() && isLowSurrogate(text[offset].unicode());
}

// Whether every run lies on the text: the rule validate() states, without its sentence.
bool runsFit(const QList<TextFormatting::Run> &runs, QStringView text)
{
    // Starting previousEnd at 0 also rejects negative starts. Runs may touch but not overlap.
    const qint64 n = text.size();
    qint64 previousEnd = 0;
    for (const TextFormatting::Run &run : runs) {
        // The order of the tests matters. Once start is known to lie within 0 to n, n - start
        // cannot overflow, whereas start + length could for huge values from a file. With n = 10
        // and start = 4, length 6 passes and 7 fails. The sums further on are then at most n.
        const bool rejected = run.start < previousEnd || run.length < 1 || run.start > n || n - run.start < run.length
                              || run.heading < 0 || run.heading > 2 || !run.isStyled() || splitsPair(text, run.start)
                              || splitsPair(text, run.start + run.length);
        if (rejected)
            return false;
        previousEnd = run.start + run.length;
    }
    return true;
}

// Copies the whole run so that its styles and heading come along; only the range changes.
TextFormatting::Run moved(const TextFormatting::Run &run, qint64 start, qint64 length)
{
    TextFormatting::Run copy = run;
    copy.start = start;
    copy.length = length;
    return copy;
}

} // namespace

namespace {

constexpr auto runFields = Json::record(
    Json::required("start"_L1, &TextFormatting::Run::start),
    Json::required("length"_L1, &TextFormatting::Run::length),
    Json::required("bold"_L1, &TextFormatting::Run::bold),
    Json::required("italic"_L1, &TextFormatting::Run::italic),
    Json::required("underline"_L1, &TextFormatting::Run::underline),
    Json::required("heading"_L1, &TextFormatting::Run::heading));

} // namespace

void TextFormatting::Run::writeJson(Json::Writer &w) const
{
    Json::writeRecord<runFields>(w, *this);
}

TextFormatting::Run TextFormatting::Run::readJson(const Json::Value &value)
{
    return Json::readRecord<runFields>(value);
}

QList<Json::KeyRule> TextFormatting::Run::jsonKeys()
{
    return Json::keyRules<runFields>();
}

namespace {

constexpr auto formattingFields = Json::record(
    Json::required("runs"_L1, &TextFormatting::runs));

} // namespace

void TextFormatting::writeJson(Json::Writer &w) const
{
    Json::writeRecord<formattingFields>(w, *this);
}

TextFormatting TextFormatting::readJson(const Json::Value &value)
{
    return Json::readRecord<formattingFields>(value);
}

QList<Json::KeyRule> TextFormatting::jsonKeys()
{
    return Json::keyRules<formattingFields>();
}

// The count is checked first, so an oversized overlay gets its own message and is not walked.
// Exactly maximumRuns is allowed.
void TextFormatting::validate(QStringView text) const
{
    if (runs.size() > maximumRuns)
        throw NativeIssue(QStringLiteral("This document has too much formatting. Simplify it before saving."));
    if (!runsFit(runs, text))
        throw NativeIssue(QStringLiteral("The text and its formatting do not match. Your saved document is unchanged."));
}

// Treats the edit as one replaced range between the longest common prefix and suffix. Runs before
// it stay, runs after it shift, and new text gets no style. Going from "one two" to "one big two"
// gives prefix 4, suffix 3 and delta 4, so a run over all 7 units becomes 0 to 4 and 8 to 11.
std::optional<TextFormatting> TextFormatting::replacingText(QStringView from, QStringView to) const
{
    // An edit that only changed how the same characters are encoded keeps the overlay, as long as
    // its offsets still lie on the new units; otherwise the runs follow the units below, so that a
    // saved overlay never points past its text.
    if (from == to || (Text::canonicallyEquivalent(from, to) && runsFit(runs, to)))
        return *this;
    const qint64 m = from.size();
    const qint64 n = to.size();

    qint64 prefix = 0;
    while (prefix < m && prefix < n && from[prefix] == to[prefix])
        ++prefix;
    // Two different characters can share their first surrogate, as D83D DE00 and D83D DE01 do. The
    // prefix of 1 then drops to 0, so the whole character counts as replaced.
    while (prefix > 0 && ((prefix < m && isLowSurrogate(from[prefix].unicode())) || (prefix < n && isLowSurrogate(to[prefix].unicode()))))
        --prefix;

    // Keeps the suffix from reusing prefix units. From "aa" to "a" the prefix is 1 and the limit
    // 0; without it the same remaining unit would be claimed twice and the pieces could overlap.
    const qint64 suffixLimit = qMax<qint64>(0, qMin(m, n) - prefix);
    qint64 suffix = 0;
    while (suffix < suffixLimit && from[m - 1 - suffix] == to[n - 1 - suffix])
        ++suffix;
    // The same care from the other side: a suffix must not begin on the second half of a pair in
    // either text.
    while (suffix > 0 && (splitsPair(from, m - suffix) || splitsPair(to, n - suffix)))
        --suffix;

    const qint64 delta = n - m;
    const qint64 editEnd = m - suffix; // first unit of `from` after the replaced range
    TextFormatting result;
    for (const Run &run : runs) {
        const qint64 end = run.start + run.length;
        // A run across the edit can leave two pieces, a head cut at the prefix and a tail taken
        // from editEnd. One wholly inside the replaced range leaves none.
        if (run.start < prefix)
            result.runs.append(moved(run, run.start, qMin(prefix, end) - run.start));
        const qint64 tailStart = qMax(run.start, editEnd);
        if (tailStart < end)
            result.runs.append(moved(run, tailStart + delta, end - tailStart));
    }
    if (result.runs.isEmpty())
        return std::nullopt;
    return result;
}

// For the result to pass validate(), offset must be at least the end of the last run here, because
// runs are appended without sorting. It should count any separator placed between the two texts.
TextFormatting TextFormatting::appending(const std::optional<TextFormatting> &other, qint64 offset) const
{
    TextFormatting result = *this;
    if (other) {
        result.runs.reserve(runs.size() + other->runs.size());
        for (const Run &run : other->runs)
            result.runs.append(moved(run, run.start + offset, run.length));
    }
    return result;
}

void FormattedText::validate() const
{
    if (text.size() > maximumLength)
        throw NativeIssue(QStringLiteral("The draft supports up to 100,000 characters. Copy a section before adding more."));
    if (formatting)
        formatting->validate(text);
}

} // namespace quenmar
