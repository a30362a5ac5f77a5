/*
 * Answers search and read requests over saved transcripts, from JSON arguments to a JSON result.
 * Both check the shape and range of their arguments before m_history hands them the records one at
 * a time. search keeps a small item for each match, sorts them and cuts out a page; read picks one
 * record and pages through its text by grapheme. No paging state is kept here: the caller sends
 * back nextOffset and, for read, the version. Bad arguments throw ArgumentsIssue, while a
 * transcript or summary that is not there throws NativeIssue.
 */
#include "QuenmarMCP/HistoryQueries.h"

#include <QuenmarCore/Support/CodePointOrder.h>
#include <QuenmarCore/Support/JsonCoding.h>
#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/Support/TextUnits.h>
#include <QuenmarCore/TextRules/TranscriptCleanup.h>

#include <QDateTime>
#include <QTimeZone>
#include <QJsonArray>

#include <algorithm>
#include <vector>
#include <cmath>
#include <initializer_list>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::StringLiterals;

namespace quenmar {
namespace {

const QString invalidSearch = u"Invalid search arguments."_s;
const QString invalidOffset = u"Invalid offset."_s;
const QString invalidLimit = u"Invalid limit."_s;
const QString invalidRead = u"Provide a transcript UUID and a supported format."_s;

// An unknown name fails the whole request, so a misspelt "offset" is reported and does not quietly
// return the first page.
bool onlyKeys(const Json::Value &arguments, std::initializer_list<QLatin1StringView> allowed)
{
    bool known = true;
    arguments.forEachMember([&](const QString &key, const Json::Value &) {
        if (std::none_of(allowed.begin(), allowed.end(), [&](QLatin1StringView name) { return key == name; }))
            known = false;
    });
    return known;
}

// A missing value and one of another type both give none; a caller that must tell them apart also
// tests the value it passed in.
std::optional<QString> stringValue(const std::optional<Json::Value> &value)
{
    if (!value || value->kind() != Json::Value::Kind::string)
        return std::nullopt;
    return value->toString();
}

// A missing member gives the fallback, which is not checked against the range. Both bounds are
// themselves allowed; a value of the wrong type or outside them throws with the caller's message.
qint64 boundedInteger(const Json::Value &arguments, QLatin1StringView key, qint64 fallback, qint64 lowest, qint64 highest,
                      const QString &failure)
{
    const std::optional<Json::Value> value = arguments.member(key);
    if (!value)
        return fallback;
    const std::optional<qint64> number = HistoryQueries::integer(value);
    if (!number || *number < lowest || *number > highest)
        throw HistoryQueries::ArgumentsIssue(failure);
    return *number;
}

QString kindText(const SavedTranscript &record)
{
    return record.mode == CaptureMode::meeting ? u"meeting"_s : u"dictation"_s;
}

QString recordedAt(Date createdAt)
{
    // Rounding down keeps times before 1970 in the right second: -0.5 becomes -1, where a plain
    // cast would give 0. Infinity and NaN have no integer value, so they end as an empty text.
    const double seconds = std::floor(createdAt.unixSeconds());
    if (!std::isfinite(seconds))
        return {};
    return QDateTime::fromSecsSinceEpoch(qint64(seconds), QTimeZone::utc()).toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

// Letter case ignored, canonically equivalent characters equal, marks kept.
QString searchKey(QStringView text)
{
    // The inner composition makes "e" plus an accent fold like the single character; the outer one
    // joins again what folding may have split.
    return Text::nfc(Text::caseFolded(Text::nfc(text)));
}

char16_t asciiLower(char16_t c)
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
}

// Characters outside ASCII whose search key holds an ASCII character ("ß" gives "ss", the Kelvin
// sign "k", "ﬁ" "fi"), one bit per BMP character. No character beyond the BMP has one: case folding
// and canonical decomposition take none of them to ASCII.
struct KeyedToAscii
{
    std::array<quint64, 1024> bits{};

    KeyedToAscii()
    {
        for (char32_t c = 0x80; c < 0x10000; ++c) {
            // Half of a surrogate pair is no character by itself, so it has no key to test.
            if (c >= 0xD800 && c <= 0xDFFF)
                continue;
            const char16_t unit = char16_t(c);
            const QString key = Text::nfc(Text::caseFolded(Text::nfc(QStringView(&unit, 1))));
            if (std::any_of(key.begin(), key.end(), [](QChar k) { return k.unicode() < 0x80; }))
                bits[c >> 6] |= quint64(1) << (c & 63);
        }
    }
    bool contains(char16_t unit) const { return (bits[unit >> 6] >> (unit & 63)) & 1; }
};

// An ASCII key against a text, without folding the text. ASCII in a text's key comes only from the
// text's own ASCII characters, apart from the characters of KeyedToAscii, and a run of ASCII
// characters keeps its letters unless the character after it is a mark it may compose with. A
// found run followed by ASCII or the end is therefore a match; otherwise the full comparison
// decides when either doubt arose.
std::optional<bool> findAsciiKey(QStringView field, QStringView key)
{
    // Built once, on the first ASCII search, because it folds nearly the whole BMP.
    static const KeyedToAscii keyedToAscii;
    const qsizetype n = key.size();
    // The key must be folded already and not empty; search skips the comparison when there is no
    // key.
    const char16_t first = key[0].unicode();
    const char16_t *const text = field.utf16();
    const qsizetype size = field.size();
    bool unsure = false;
#if defined(__SSE2__)
    // Setting the case bit on both sides makes "A" (0x41) and "a" (0x61) equal. It also lets some
    // other characters through, which the exact comparison below rejects.
    const __m128i firstFolded = _mm_set1_epi16(short(first | 0x20));
    const __m128i caseBit = _mm_set1_epi16(0x20);
    const __m128i aboveAscii = _mm_set1_epi16(short(0xFF80));
#endif
    for (qsizetype i = 0; i < size; ++i) {
#if defined(__SSE2__)
        // Eight units at a time past those that can neither start the key nor raise a doubt: a
        // history search reads every record's whole text.
        while (size - i >= 8) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
            const __m128i starts = _mm_cmpeq_epi16(_mm_or_si128(chunk, caseBit), firstFolded);
            const __m128i ascii = _mm_cmpeq_epi16(_mm_and_si128(chunk, aboveAscii), _mm_setzero_si128());
            const unsigned mask = unsigned(_mm_movemask_epi8(_mm_or_si128(starts, _mm_andnot_si128(ascii, _mm_set1_epi16(-1)))));
            if (mask) {
                // The mask has two bits per unit, one for each byte: a hit in unit 3 sets bits 6
                // and 7, and 6 / 2 gives 3 again.
                i += __builtin_ctz(mask) / 2;
                break;
            }
            i += 8;
        }
        // The skipping can end exactly at the end of the text, where there is no unit left to
        // read.
        if (i == size)
            break;
#endif
        const char16_t unit = text[i];
        if (unit >= 0x80) {
            unsure = unsure || keyedToAscii.contains(unit);
            continue;
        }
        // Too little room left skips this start but does not end the loop, since a later character
        // may still raise a doubt: "sß" has two units, yet its key "sss" has three.
        if (asciiLower(unit) != first || i + n > size)
            continue;
        qsizetype j = 1;
        while (j < n && asciiLower(text[i + j]) == key[j].unicode())
            ++j;
        if (j < n)
            continue;
        if (i + n == size || text[i + n] < 0x80)
            return true;
        // "cafe" before a combining accent is really "café", so this run proves nothing. The scan
        // goes on, as a later clear run can still settle the answer.
        unsure = true;
    }
    // None means undecided, and contains then folds the whole field.
    return unsure ? std::nullopt : std::optional(false);
}

bool contains(QStringView field, const QString &key)
{
    // The key must come from searchKey. One with characters outside ASCII goes straight to the
    // full comparison.
    if (Text::isAscii(key)) {
        if (const std::optional<bool> found = findAsciiKey(field, key))
            return *found;
    }
    return searchKey(field).contains(key);
}

QJsonObject identity(const SavedTranscript &record)
{
    return {{u"id"_s, Json::uuidText(record.id)},
            {u"title"_s, record.title},
            {u"kind"_s, kindText(record)},
            {u"recordedAt"_s, recordedAt(record.createdAt)}};
}

QString selectedText(const SavedTranscript &record, const QString &format)
{
    if (format == u"original"_s)
        return record.rawText;
    if (format == u"markdown"_s)
        return TranscriptCleanup::exportMarkdown(record, true, true);
    if (format == u"summary"_s) {
        QByteArray bytes;
        // A dictation summary is preferred when a record has both kinds.
        if (record.dictationSummary)
            bytes = Json::write(*record.dictationSummary);
        else if (record.meetingReview)
            bytes = Json::write(*record.meetingReview);
        else
            throw NativeIssue(u"This transcript does not have a saved summary yet. Generate one in Quenmar first."_s);
        return QString::fromUtf8(bytes);
    }
    // Reached for "final"; read has already refused any format outside its list.
    return record.text;
}

// What a search keeps of a match: its place in the order and its item.
struct Match
{
    Date createdAt;
    QString idText;
    QJsonObject item;
};

} // namespace

// Adapts a reader that returns the whole list to the visitor the queries use. Each record is a
// local value of the loop, so the visitor may move out of it.
HistoryQueries::HistoryQueries(ListReader history)
    : m_history([history = std::move(history)](const Visit &visit) {
        for (SavedTranscript record : history())
            visit(std::move(record));
    })
{}

std::optional<qint64> HistoryQueries::integer(const std::optional<Json::Value> &value)
{
    if (!value || value->kind() != Json::Value::Kind::number)
        return std::nullopt;
    try {
        // A number that cannot be read as an integer becomes none, so boundedInteger can answer
        // with its own message.
        return value->toInteger();
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

QJsonObject HistoryQueries::search(const Json::Value &arguments) const
{
    if (arguments.kind() != Json::Value::Kind::object || !onlyKeys(arguments, {"query"_L1, "kind"_L1, "offset"_L1, "limit"_L1}))
        throw ArgumentsIssue(invalidSearch);
    const std::optional<Json::Value> queryValue = arguments.member("query"_L1);
    const std::optional<QString> query = stringValue(queryValue);
    // A query that is present but not a string is an error; a missing one lists everything.
    if (queryValue && !query)
        throw ArgumentsIssue(invalidSearch);
    const std::optional<Json::Value> kindValue = arguments.member("kind"_L1);
    const std::optional<QString> kind = stringValue(kindValue);
    if (kindValue && (!kind || (*kind != u"dictation"_s && *kind != u"meeting"_s)))
        throw ArgumentsIssue(invalidSearch);
    const QString text = query.value_or(QString());
    if (Text::graphemeCount(text) > maximumQueryCharacters)
        throw ArgumentsIssue(u"Search text must be 200 characters or fewer."_s);
    const qint64 offset = boundedInteger(arguments, "offset"_L1, 0, 0, maximumSearchOffset, invalidOffset);
    const qint64 limit = boundedInteger(arguments, "limit"_L1, defaultSearchLimit, 1, maximumSearchLimit, invalidLimit);

    const QString key = text.isEmpty() ? QString() : searchKey(text);
    std::vector<Match> matches;
    m_history([&](SavedTranscript &&record) {
        if (kind && kindText(record) != *kind)
            return;
        if (!key.isEmpty() && !contains(record.title, key) && !contains(record.text, key) && !contains(record.notes, key))
            return;
        QJsonObject item = identity(record);
        item.insert(u"preview"_s, Text::graphemePrefix(record.text, previewCharacters));
        item.insert(u"hasSummary"_s, record.meetingReview.has_value() || record.dictationSummary.has_value());
        // Only the item and its sort fields are kept, so the full texts of the matches need not
        // stay in memory together.
        matches.push_back({record.createdAt, Json::uuidText(record.id), std::move(item)});
    });
    // Newest first; records saved at the same moment in the order of their identifier text.
    std::sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) {
        if (a.createdAt != b.createdAt)
            return a.createdAt > b.createdAt;
        return codePointLess(a.idText, b.idText);
    });

    const qint64 total = qint64(matches.size());
    QJsonArray items;
    // With 25 matches, offset 10 and limit 10, this takes items 10 to 19 and nextOffset becomes
    // 20. An offset past the end gives an empty page without nextOffset, and total still counts
    // all matches.
    for (qint64 i = offset; i < total && i < offset + limit; ++i)
        items.append(matches[size_t(i)].item);
    QJsonObject result{{u"items"_s, items}, {u"total"_s, total}};
    if (offset + items.size() < total)
        result.insert(u"nextOffset"_s, offset + items.size());
    return result;
}

QJsonObject HistoryQueries::read(const Json::Value &arguments) const
{
    if (arguments.kind() != Json::Value::Kind::object
        || !onlyKeys(arguments, {"id"_L1, "format"_L1, "offset"_L1, "limit"_L1, "version"_L1}))
        throw ArgumentsIssue(invalidRead);
    const std::optional<QString> idText = stringValue(arguments.member("id"_L1));
    const std::optional<QUuid> id = idText ? Json::parseUuid(*idText) : std::nullopt;
    if (!id)
        throw ArgumentsIssue(invalidRead);
    QString format = u"final"_s;
    if (const std::optional<Json::Value> formatValue = arguments.member("format"_L1)) {
        const std::optional<QString> given = stringValue(formatValue);
        static const QStringList formats{u"final"_s, u"original"_s, u"markdown"_s, u"summary"_s};
        if (!given || !formats.contains(*given))
            throw ArgumentsIssue(invalidRead);
        format = *given;
    }
    const qint64 offset = boundedInteger(arguments, "offset"_L1, 0, 0, maximumReadOffset, invalidOffset);
    const qint64 limit = boundedInteger(arguments, "limit"_L1, defaultReadLimit, 1, maximumReadLimit, invalidLimit);

    std::optional<SavedTranscript> found;
    m_history([&](SavedTranscript &&record) {
        // The visitor has no way to stop the reader, so the remaining records pass by unused and
        // the first with this identifier stays.
        if (!found && record.id == *id)
            found.emplace(std::move(record));
    });
    if (!found)
        throw NativeIssue(u"That transcript is not retained in this local history."_s);
    const QString text = selectedText(*found, format);
    const qint64 totalCharacters = Text::graphemeCount(text);
    // Taken from the text in the chosen format, so an edit between two pages changes it and the
    // next request is refused.
    const QString version = DictationSummary::digest(text);

    const std::optional<Json::Value> versionValue = arguments.member("version"_L1);
    // A missing version counts as different, which makes it required for any page after the first.
    // One sent with offset 0 is checked too.
    if ((offset != 0 || versionValue) && stringValue(versionValue) != version)
        throw ArgumentsIssue(u"Pass the returned version when reading another page. If the text changed, start from offset zero."_s);
    // An offset equal to the length is allowed and gives an empty page, as an empty text does at
    // offset 0.
    if (offset > totalCharacters)
        throw ArgumentsIssue(u"Offset exceeds the transcript length. Start from zero after an edit."_s);

    // Segmentation restarted at a character boundary finds the same boundaries further on.
    const qsizetype start = offset == 0 ? 0 : Text::graphemePrefix(text, offset).size();
    const QString page = Text::graphemePrefix(QStringView(text).mid(start), limit);
    // A page that reaches the end holds whatever is left, so it need not be counted: of 25
    // characters, offset 20 leaves 5, and 20 + 5 gives no nextOffset.
    const qint64 pageCharacters = page.size() == text.size() - start ? totalCharacters - offset : Text::graphemeCount(page);

    QJsonObject result = identity(*found);
    result.insert(u"sourceRevision"_s, found->sourceRevision);
    result.insert(u"format"_s, format);
    result.insert(u"text"_s, page);
    result.insert(u"totalCharacters"_s, totalCharacters);
    result.insert(u"version"_s, version);
    if (offset + pageCharacters < totalCharacters)
        result.insert(u"nextOffset"_s, offset + pageCharacters);
    return result;
}

} // namespace quenmar
