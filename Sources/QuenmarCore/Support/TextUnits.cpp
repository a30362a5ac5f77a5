/*
 * Measures, cuts, normalises, trims and case-maps UTF-16 text, leaning on ICU where Unicode data
 * is needed and handing results back as Qt strings. The grapheme functions share one walk over a
 * break iterator that each thread keeps, and differ only in the callback they pass. Normalising
 * and case mapping lend the text to ICU without copying it, then copy the result out. Trimming and
 * the scalar loops step through scalarAt and scalarLength, so a surrogate pair is handled as one
 * character. When ICU fails to normalise, the caller gets the text back unchanged.
 */
#include "QuenmarCore/Support/TextUnits.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

namespace quenmar::Text {
namespace {

// Borrows the units instead of copying them, so the result must not outlive the text. Changing it
// is allowed: ICU copies a read-only alias into its own buffer before the first write, which the
// case mappings below depend on. The false says that no terminating zero is promised, as a view
// may end mid-string.
icu::UnicodeString alias(QStringView text)
{
    return icu::UnicodeString(false, reinterpret_cast<const UChar *>(text.utf16()), int32_t(text.size()));
}

QString toQString(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// Creating a break iterator is costly; each thread keeps one.
icu::BreakIterator &characterIterator()
{
    // If the initialiser throws, the variable stays uninitialised and the next call on this thread
    // tries again.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (!check(U_SUCCESS(status) && it, "ICU has its grapheme rules built in"))
            throw NativeIssue(QStringLiteral("Quenmar couldn’t read the text’s characters (%1).")
                                  .arg(QString::fromLatin1(u_errorName(U_FAILURE(status) ? status : U_MEMORY_ALLOCATION_ERROR))));
        return it;
    }();
    return *iterator;
}

// The fixed locale of every case mapping; parsing a locale name on each call would cost more than
// the mapping of a short phrase.
const icu::Locale &posixLocale()
{
    static const icu::Locale locale("en_US_POSIX");
    return locale;
}

// Calls fn with the UTF-16 offset where each grapheme cluster ends, until fn returns false. For
// "e" + U+0301 + "x" it gets 2, then 3. The iterator belongs to the whole thread, so fn must not
// start another walk: that would move the iterator to a different text in the middle of this one.
template<typename F>
void walkGraphemes(QStringView text, F fn)
{
    if (text.isEmpty())
        return;
    icu::BreakIterator &it = characterIterator();
    UErrorCode status = U_ZERO_ERROR;
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, reinterpret_cast<const UChar *>(text.utf16()), text.size(), &status);
    it.setText(&utext, status);
    for (int32_t end = it.next(); end != icu::BreakIterator::DONE; end = it.next()) {
        if (!fn(qsizetype(end)))
            break;
    }
    utext_close(&utext);
    // The iterator must not keep pointing at text that is about to go away.
    it.setText(icu::UnicodeString());
}

// The instance function picks the form, NFC or NFKC. Text already in that form is returned without
// building a normalised copy.
QString normalize(QStringView text, const icu::Normalizer2 *(*instance)(UErrorCode &))
{
    // ICU's normalisation data is built in and any text can be normalised, so a failure is a broken
    // promise (no memory): the text is logged about and kept as it is.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *normalizer = instance(status);
    if (!check(U_SUCCESS(status) && normalizer, "ICU has its normalisation data built in"))
        return text.toString();
    const icu::UnicodeString source = alias(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return text.toString();
    // ICU calls do nothing when handed a failed status, so an error from the check above must be
    // cleared before normalising.
    status = U_ZERO_ERROR;
    const icu::UnicodeString result = normalizer->normalize(source, status);
    return check(U_SUCCESS(status), "ICU normalises any text") ? toQString(result) : text.toString();
}

// Drops matching scalars from both ends and keeps those in the middle: trimming spaces from "  a b
// " leaves begin at 2 and end at 5, which gives "a b". If everything matches, begin meets end and
// the result is empty.
template<typename Predicate>
QString trimmedBy(QStringView text, Predicate drop)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end) {
        const char32_t s = scalarAt(text, begin);
        if (!drop(s))
            break;
        begin += scalarLength(s);
    }
    while (end > begin) {
        qsizetype start = end - 1;
        // Going backwards, the last unit may be the second half of a pair, so step back once more
        // to test the whole scalar. Staying above begin keeps the look-behind inside the part not
        // yet trimmed.
        if (start > begin && text[start].isLowSurrogate() && text[start - 1].isHighSurrogate())
            --start;
        if (!drop(scalarAt(text, start)))
            break;
        end = start;
    }
    return text.mid(begin, end - begin).toString();
}

} // namespace

qsizetype graphemeCount(QStringView text)
{
    qsizetype count = 0;
    walkGraphemes(text, [&](qsizetype) { ++count; return true; });
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    if (count <= 0)
        return {};
    qsizetype seen = 0;
    // Stays at the full length when the text has fewer clusters than asked for.
    qsizetype cut = text.size();
    walkGraphemes(text, [&](qsizetype end) {
        if (++seen == count) {
            cut = end;
            return false;
        }
        return true;
    });
    return text.left(cut).toString();
}

QList<qsizetype> graphemeBoundaries(QStringView text)
{
    // The walk reports only cluster ends, so the leading 0 is put in here; an empty text gives
    // just that 0.
    QList<qsizetype> boundaries{0};
    walkGraphemes(text, [&](qsizetype end) { boundaries.append(end); return true; });
    return boundaries;
}

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    // "aé€" plus one emoji outside the BMP counts 1 + 2 + 3 + 4 = 10. A lone surrogate counts as
    // 3.
    forEachScalar(text, [&](char32_t s) { bytes += s < 0x80 ? 1 : s < 0x800 ? 2 : s < 0x10000 ? 3 : 4; });
    return bytes;
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

QString nfc(QStringView text)
{
    if (isAscii(text)) // every ASCII text is its own composed form
        return text.toString();
    return normalize(text, &icu::Normalizer2::getNFCInstance);
}

QString nfkc(QStringView text)
{
    return normalize(text, &icu::Normalizer2::getNFKCInstance);
}

bool isWhiteSpace(char32_t scalar)
{
    // ASCII, most of what is asked, without a call into ICU: its White_Space is tab to carriage
    // return and the space.
    if (scalar < 0x80)
        return scalar == u' ' || (scalar >= 0x09 && scalar <= 0x0D);
    return u_hasBinaryProperty(UChar32(scalar), UCHAR_WHITE_SPACE);
}

bool isLineBreak(char32_t scalar)
{
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 || scalar == 0x2029;
}

bool isControlOrFormat(char32_t scalar)
{
    const int8_t category = u_charType(UChar32(scalar));
    return category == U_CONTROL_CHAR || category == U_FORMAT_CHAR;
}

QString trimmed(QStringView text)
{
    return trimmedBy(text, isWhiteSpace);
}

bool isBlank(QStringView text)
{
    // Stops at the first other character: a long text is rarely blank.
    for (qsizetype i = 0; i < text.size();) {
        const char32_t s = scalarAt(text, i);
        if (!isWhiteSpace(s))
            return false;
        i += scalarLength(s);
    }
    return true;
}

QString trimmedSpacesAndTabs(QStringView text)
{
    return trimmedBy(text, [](char32_t s) { return s == u' ' || s == u'\t'; });
}

QString lowercased(QStringView text)
{
    if (isAscii(text)) { // the root rules lower ASCII by A-Z alone
        QString lower = text.toString();
        for (QChar &c : lower) {
            if (c >= u'A' && c <= u'Z')
                c = QChar(c.unicode() + (u'a' - u'A'));
        }
        return lower;
    }
    icu::UnicodeString copy = alias(text);
    copy.toLower(posixLocale());
    return toQString(copy);
}

QString uppercased(QStringView text)
{
    icu::UnicodeString copy = alias(text);
    copy.toUpper(posixLocale());
    return toQString(copy);
}

// Folding can lengthen the text: "ß" becomes "ss", so "Straße" and "STRASSE" get the same key.
QString caseFolded(QStringView text)
{
    icu::UnicodeString copy = alias(text);
    copy.foldCase(U_FOLD_CASE_DEFAULT);
    return toQString(copy);
}

QString diacriticFolded(QStringView text)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfd = icu::Normalizer2::getNFDInstance(status);
    if (!check(U_SUCCESS(status) && nfd, "ICU has its normalisation data built in"))
        return text.toString();
    const icu::UnicodeString decomposed = nfd->normalize(alias(text), status);
    if (!check(U_SUCCESS(status), "ICU normalises any text"))
        return text.toString();
    QString stripped;
    stripped.reserve(decomposed.length());
    const QString source = toQString(decomposed);
    forEachScalar(source, [&](char32_t s) {
        // Only nonspacing marks go; spacing and enclosing marks stay, and so does a letter with no
        // decomposition, such as "ø".
        if (u_charType(UChar32(s)) != U_NON_SPACING_MARK)
            stripped.append(QStringView(QChar::fromUcs4(s)));
    });
    // Decomposition also splits Hangul syllables into letters, which this joins again.
    return nfc(stripped);
}

// The index must lie inside the text. An index on the second half of a pair returns that low
// surrogate alone, so callers advance by scalarLength to stay on scalar starts.
char32_t scalarAt(QStringView text, qsizetype index)
{
    const QChar c = text[index];
    if (c.isHighSurrogate() && index + 1 < text.size() && text[index + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(c, text[index + 1]);
    return c.unicode();
}

char32_t firstScalar(QStringView text)
{
    return text.isEmpty() ? 0 : scalarAt(text, 0);
}

} // namespace quenmar::Text
