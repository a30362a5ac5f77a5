/*
 * Turns pasted text or a file into a preview of new dictionary entries. dictionaryImport checks
 * the size, unifies the line breaks and lets the reader for the chosen format produce a list of
 * items. An item of the wrong shape stays in that list as an empty one, so that the error raised
 * later can name its position. Each item is then validated and looked up by its canonical trigger
 * in a table holding the existing entries and the ones accepted so far. The first bad item throws,
 * so no partial preview is returned.
 */
#include "QuenmarCore/TextRules/DictionaryImport.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/Personalization.h"

#include <QHash>

#include <unicode/uchar.h>

#include <optional>
#include <utility>

namespace quenmar::Personalization {

using namespace Qt::StringLiterals;

namespace {

// Writing, reading and comparing an entry all go through this one list, so a new field has to be
// added here to take part in any of them.
constexpr auto entryFields = Json::record(Json::required("spoken"_L1, &DictionaryImportEntry::spoken),
                                          Json::required("written"_L1, &DictionaryImportEntry::written));

using Item = std::optional<std::pair<QString, QString>>; // nothing: an item that fails validation

const QString quotingError = QStringLiteral("Check the CSV quoting and use a spoken,written header.");
const QString jsonError = QStringLiteral("Use a JSON array of words or objects with spoken and written.");

// The length is measured on the trimmed and composed text, where a letter and its combining accent
// may count as one unit. The character check runs on the raw text, so a tab fails even at the very
// end.
bool valid(QStringView s)
{
    const QString normalised = Text::nfc(Text::trimmed(s));
    if (normalised.isEmpty() || normalised.size() > maximumPhraseLength)
        return false;
    bool clean = true;
    Text::forEachScalar(s, [&](char32_t c) {
        const int8_t type = u_charType(UChar32(c));
        if (c == U'<' || c == U'>' || type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR)
            clean = false;
    });
    return clean;
}

// Looks for a comma directly before a closing bracket, white space aside, as in ["a", ]. Strings
// are skipped, so ["a,"] passes. An unclosed string ends in false and is left to the parser.
bool hasTrailingComma(QStringView text)
{
    QChar last;
    bool inString = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            if (c == u'\\') {
                // Steps over the escaped character, so that \" does not end the string.
                ++i;
            } else if (c == u'"') {
                inString = false;
                // Replaces the comma that stood before the string; otherwise the closing bracket
                // of ["a","b"] would be reported.
                last = c;
            }
            continue;
        }
        if (c == u'"') {
            inString = true;
            continue;
        }
        if (c.isSpace())
            continue;
        if ((c == u']' || c == u'}') && last == u',')
            return true;
        last = c;
    }
    return false;
}

QList<Item> jsonItems(QStringView text)
{
    if (hasTrailingComma(text))
        throw NativeIssue(jsonError);
    // Declared outside the try block because its elements are read after it.
    std::optional<Json::Document> document;
    try {
        document.emplace(Json::parse(text.toUtf8()));
    } catch (const Error &) {
        throw NativeIssue(jsonError);
    }
    const Json::Value &root = document->root();
    if (root.kind() != Json::Value::Kind::array)
        throw NativeIssue(jsonError);
    QList<Item> items;
    root.forEachElement([&](qsizetype, const Json::Value &element) {
        if (element.kind() == Json::Value::Kind::string) {
            // A plain word is its own spelling.
            items.append(std::pair{element.toString(), element.toString()});
            return;
        }
        if (element.kind() != Json::Value::Kind::object) {
            // The empty item holds the place, so "Entry 3" still means the third element of the
            // array.
            items.append(std::nullopt);
            return;
        }
        // An object with an additional member is refused, even if both expected texts are present.
        qsizetype members = 0;
        element.forEachMember([&](QAnyStringView, const Json::Value &) { ++members; });
        const std::optional<Json::Value> spoken = element.member("spoken"_L1);
        const std::optional<Json::Value> written = element.member("written"_L1);
        if (members == 2 && spoken && written && spoken->kind() == Json::Value::Kind::string
            && written->kind() == Json::Value::Kind::string)
            items.append(std::pair{spoken->toString(), written->toString()});
        else
            items.append(std::nullopt);
    });
    return items;
}

QList<Item> csvItems(QStringView text)
{
    QList<QStringList> rows = dictionaryCSV(text);
    // The header must match exactly, including case and spaces: "spoken, written" fails. Blank
    // rows are already gone, so empty lines above the header do no harm.
    if (rows.isEmpty() || rows.first() != QStringList{u"spoken"_qs, u"written"_qs})
        throw NativeIssue(QStringLiteral("Use CSV with a spoken,written header and two columns."));
    rows.removeFirst();
    QList<Item> items;
    // Entry numbers count the rows kept after the header, not the lines of the file.
    for (const QStringList &row : std::as_const(rows))
        items.append(row.size() == 2 ? Item(std::pair{row[0], row[1]}) : std::nullopt);
    return items;
}

QList<Item> textItems(QStringView text)
{
    QList<Item> items;
    // Blank lines take no number: with one between two words, the second word is entry 2.
    for (const QStringView line : text.split(u'\n')) {
        if (!Text::isBlank(line))
            items.append(std::pair{line.toString(), line.toString()});
    }
    return items;
}

} // namespace

void DictionaryImportEntry::writeJson(Json::Writer &w) const
{
    Json::writeRecord<entryFields>(w, *this);
}

DictionaryImportEntry DictionaryImportEntry::readJson(const Json::Value &value)
{
    return Json::readRecord<entryFields>(value);
}

bool operator==(const DictionaryImportEntry &a, const DictionaryImportEntry &b)
{
    return Json::sameRecord<entryFields>(a, b);
}

// A field is either plain or quoted as a whole. Inside quotes, commas and line feeds are data and
// a doubled quote stands for one, so "say ""hi""",x gives the fields say "hi" and x. After the
// closing quote only a comma, a line feed or the end may follow.
QList<QStringList> dictionaryCSV(QStringView text)
{
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool inQuotes = false, wasQuoted = false, justClosed = false;
    const auto endField = [&] {
        row.append(field);
        field.clear();
        wasQuoted = justClosed = false;
    };
    const auto endRow = [&] {
        // A row of blank fields, such as a lone comma, is dropped; "a," is kept with two fields.
        const bool keep = std::any_of(row.cbegin(), row.cend(), [](const QString &f) { return !Text::isBlank(f); });
        if (keep)
            rows.append(row);
        row.clear();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                field.append(u'"');
                // Skips the second quote of the pair, which would otherwise close the field.
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
                wasQuoted = justClosed = true;
            } else {
                field.append(c);
            }
        } else if (c == u',' || c == u'\n') {
            endField();
            if (c == u'\n')
                endRow();
        } else if (c == u'"') {
            // A quote may open a field only as its first character; even a space before it is an
            // error.
            if (!field.isEmpty() || wasQuoted)
                throw NativeIssue(quotingError);
            inQuotes = true;
        } else {
            if (justClosed)
                throw NativeIssue(quotingError);
            field.append(c);
        }
    }
    if (inQuotes)
        throw NativeIssue(quotingError);
    // The last row may lack a line feed. If it had one, this adds a row with a single empty field,
    // which endRow drops.
    endField();
    endRow();
    return rows;
}

DictionaryImportPreview dictionaryImport(QStringView input, DictionaryImportFormat format, const QList<PhraseCorrection> &existing)
{
    if (Text::utf8Length(input) > maximumImportBytes)
        throw NativeIssue(QStringLiteral("Use a file or pasted text of 128 KB or less."));
    // A byte order mark would otherwise become part of the first word or of the header name.
    QString text = input.startsWith(u'\uFEFF') ? input.mid(1).toString() : input.toString();
    // Pairs go first; replacing the lone carriage return first would turn each pair into two line
    // feeds.
    text.replace(u"\r\n"_qs, u"\n"_qs);
    text.replace(u'\r', u'\n');

    const QList<Item> items = format == DictionaryImportFormat::text ? textItems(text)
                              : format == DictionaryImportFormat::csv ? csvItems(text)
                                                                     : jsonItems(text);
    // Duplicates count towards this limit. The list is empty for blank text or a CSV with only its
    // header.
    if (items.isEmpty() || items.size() > maximumImportItems)
        throw NativeIssue(QStringLiteral("Import between 1 and 1,000 entries at a time."));

    QHash<QString, QString> known;
    for (const PhraseCorrection &entry : existing) {
        const QString key = canonicalTrigger(entry.spoken);
        // Stopping early leaves the table smaller than the dictionary, which the size check below
        // reports. Two existing entries with the same trigger have the same effect: three entries
        // then give two keys.
        if (key.isEmpty())
            break;
        known.insert(key, Text::nfc(entry.written));
    }
    if (existing.size() > maximumDictionaryEntries || known.size() != existing.size())
        throw NativeIssue(QStringLiteral("Finish or remove invalid dictionary entries before importing."));

    DictionaryImportPreview preview;
    for (qsizetype n = 0; n < items.size(); ++n) {
        const Item &item = items[n];
        const QString number = QString::number(n + 1);
        // The test for an empty item must come first, since the others read its contents.
        if (!item || !valid(item->first) || !valid(item->second) || canonicalTrigger(item->first).isEmpty())
            throw NativeIssue(u"Entry " % number
                              % u" needs a spoken phrase and spelling of 1–200 characters without markup or line breaks.");
        DictionaryImportEntry entry{Text::nfc(Text::trimmed(item->first)), Text::nfc(Text::trimmed(item->second))};
        const QString key = canonicalTrigger(entry.spoken);
        // Finds repeats within the import as well as entries of the dictionary. The spelling is
        // compared exactly, so "Qt" against "QT" is a conflict and not a duplicate.
        if (const auto it = known.constFind(key); it != known.cend()) {
            if (*it != entry.written)
                throw NativeIssue(u"Entry " % number
                                  % u" conflicts with another spelling for the same spoken phrase. Edit it before importing.");
            ++preview.duplicates;
            continue;
        }
        known.insert(key, entry.written);
        preview.entries.append(std::move(entry));
    }
    // Only new entries count: 498 existing and 2 new ones fit whatever the number of duplicates,
    // while 3 new ones do not.
    if (existing.size() + preview.entries.size() > maximumDictionaryEntries)
        throw NativeIssue(QStringLiteral("These entries would exceed the 500-entry dictionary limit."));
    return preview;
}

} // namespace quenmar::Personalization
