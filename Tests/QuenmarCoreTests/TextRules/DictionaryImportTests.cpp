/*
 * Checks the import of dictionary entries from plain text, CSV and JSON. Each format is read into
 * pairs of a spoken phrase and its spelling; these are then checked one by one, compared with each
 * other and with the existing dictionary, and returned as a preview with the new entries and a
 * count of duplicates. A fault refuses the whole import with one message, which names the entry by
 * its position where it can. The tests compare these messages in full, and so also fix which check
 * speaks first.
 */
#include "QuenmarCore/TextRules/DictionaryImport.h"

#include "TextRulesTesting.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace quenmar::Personalization;

namespace {

// Counts from 1 over the entries actually read, so blank lines and the CSV header do not move the
// number.
QString entryInvalid(int n)
{
    return u"Entry " % QString::number(n) % u" needs a spoken phrase and spelling of 1–200 characters without markup or line breaks.";
}

QList<DictionaryImportEntry> entries(std::initializer_list<std::pair<const char *, const char *>> rows)
{
    QList<DictionaryImportEntry> list;
    for (const auto &[s, w] : rows)
        list.append({u8(s), u8(w)});
    return list;
}

// The preview is dropped here, as only the message of the refusal matters.
QString importIssue(const QString &text, DictionaryImportFormat format, const QList<PhraseCorrection> &existing = {})
{
    return issueOf([&] { dictionaryImport(text, format, existing); });
}

} // namespace

TEST(DictionaryImport, plainTextLines)
{
    EXPECT_EQ(importIssue(u"one\nbad\tword"_qs, DictionaryImportFormat::text), entryInvalid(2));
    EXPECT_EQ(importIssue(u"ok\n<b>"_qs, DictionaryImportFormat::text), entryInvalid(2));
    EXPECT_EQ(importIssue(u"ok\n\n?!"_qs, DictionaryImportFormat::text), entryInvalid(2)) << "blank lines are not numbered";
    // The tab in "\tKubernetes" is an untrimmed control character.
    EXPECT_EQ(issueOf([] { dictionaryImport(u"  Quenmar \r\n\tKubernetes", DictionaryImportFormat::text, {}); }), entryInvalid(2));
    // CRLF, a lone CR and LF all end a line. Outer spaces are cut, and each word serves as both
    // spoken phrase and spelling.
    EXPECT_EQ(dictionaryImport(u"  Quenmar \r\n\r\nKubernetes\rNa\u00EFve\n", DictionaryImportFormat::text, {}),
              (DictionaryImportPreview{entries({{"Quenmar", "Quenmar"}, {"Kubernetes", "Kubernetes"}, {"Na\u00EFve", "Na\u00EFve"}}), 0}));
}

TEST(DictionaryImport, csvRowsAndQuoting)
{
    // The byte order mark before the header is skipped, as are blank rows and the row with two
    // empty fields. Quotes protect the comma in "k, eight", and a doubled quote stands for one.
    EXPECT_EQ(dictionaryImport(u"\uFEFFspoken,written\r\nquen mar,Quenmar\n\n , \n\"k, eight\",\"K\"\"8\"\"s\"\n", DictionaryImportFormat::csv, {}),
              (DictionaryImportPreview{entries({{"quen mar", "Quenmar"}, {"k, eight", "K\"8\"s"}}), 0}));
    EXPECT_EQ(dictionaryImport(u"\"spoken\",\"written\"\na,b"_qs, DictionaryImportFormat::csv, {}).entries, entries({{"a", "b"}}));

    const QString header = QStringLiteral("Use CSV with a spoken,written header and two columns.");
    // The header must match exactly, in lower case, with no space after the comma and no third
    // column.
    for (const char *text : {"Spoken,Written\na,b", "spoken, written\na,b", "spoken,written,extra\na,b", "", "\n\n"})
        EXPECT_EQ(importIssue(u8(text), DictionaryImportFormat::csv), header) << text;
    const QString quoting = QStringLiteral("Check the CSV quoting and use a spoken,written header.");
    // In turn: a quote inside an unquoted field, text after a closing quote, a quote left open,
    // and stray quotes in the second field.
    for (const char *text : {"spoken,written\na\"b\",c", "spoken,written\n\"a\"b,c", "spoken,written\n\"a,b", "spoken,written\n\"a\"\"b\"\"\",c\"\"\""})
        EXPECT_EQ(importIssue(u8(text), DictionaryImportFormat::csv), quoting) << text;
    EXPECT_EQ(importIssue(u"spoken,written\na,b,c"_qs, DictionaryImportFormat::csv), entryInvalid(1));
    // The quoted line break is proper CSV, so the row is read as one entry and refused only
    // because a phrase may not span lines.
    EXPECT_EQ(importIssue(u"spoken,written\na,b\n\"two\nlines\",x"_qs, DictionaryImportFormat::csv), entryInvalid(2));
}

TEST(DictionaryImport, jsonArrays)
{
    EXPECT_EQ(dictionaryImport(u"[\"Quenmar\", {\"spoken\": \"k eight\", \"written\": \"K8s\"}]", DictionaryImportFormat::json, {}),
              (DictionaryImportPreview{entries({{"Quenmar", "Quenmar"}, {"k eight", "K8s"}}), 0}));
    const QString shape = QStringLiteral("Use a JSON array of words or objects with spoken and written.");
    // Trailing commas are refused inside an object as well as in the array.
    for (const char *text : {"[\"a\",]", "{\"spoken\":\"a\",\"written\":\"b\"}", "[\"a\"", "\"a\"", "[{\"spoken\":\"a\",\"written\":\"b\",}]"})
        EXPECT_EQ(importIssue(u8(text), DictionaryImportFormat::json), shape) << text;
    // A comma and bracket inside a string must not be taken for a trailing comma.
    EXPECT_EQ(dictionaryImport(u"[\"a,]\"]", DictionaryImportFormat::json, {}).entries, entries({{"a,]", "a,]"}}));
    // The array itself is sound here, so the message names the second element. An object needs
    // exactly the two keys, both with strings.
    for (const char *text : {"[\"ok\", {\"spoken\":\"a\",\"written\":\"b\",\"x\":1}]", "[\"ok\", 3]", "[\"ok\", null]",
                             "[\"ok\", [\"a\"]]", "[\"ok\", {\"spoken\":\"a\",\"written\":2}]", "[\"ok\", {\"spoken\":\"a\"}]"})
        EXPECT_EQ(importIssue(u8(text), DictionaryImportFormat::json), entryInvalid(2)) << text;
}

TEST(DictionaryImport, duplicatesConflictsAndLimits)
{
    const auto existing = corrections({{"Quen Mar", "Quenmar"}});
    // Phrases are compared without regard to case, extra spaces or punctuation, so "quen  mar!"
    // matches the existing entry and "K Eight" the row before it: two duplicates, one new entry.
    EXPECT_EQ(dictionaryImport(u"spoken,written\nquen  mar!,Quenmar\nk eight,K8s\nK Eight,K8s", DictionaryImportFormat::csv, existing),
              (DictionaryImportPreview{entries({{"k eight", "K8s"}}), 2}));
    // Spellings do differ by case, so this is a conflict and not a duplicate.
    EXPECT_EQ(importIssue(u"spoken,written\nk eight,K8s\nk eight,k8s"_qs, DictionaryImportFormat::csv),
              u"Entry 2 conflicts with another spelling for the same spoken phrase. Edit it before importing.");

    EXPECT_EQ(importIssue(u"\n \n"_qs, DictionaryImportFormat::text), u"Import between 1 and 1,000 entries at a time.");
    // All 1,001 lines are the same word, so the limit applies to the entries read, before
    // duplicates are dropped.
    EXPECT_EQ(importIssue(QStringList(1001, u"w"_qs).join(u'\n'), DictionaryImportFormat::text),
              u"Import between 1 and 1,000 entries at a time.");

    const QString bad = QStringLiteral("Finish or remove invalid dictionary entries before importing.");
    // The existing entries are checked too: "a" and "A!" are the same phrase with two spellings,
    // and the "?!" below leaves no phrase at all.
    EXPECT_EQ(importIssue(u"x"_qs, DictionaryImportFormat::text, corrections({{"a", "b"}, {"A!", "c"}})), bad);
    EXPECT_EQ(importIssue(u"x"_qs, DictionaryImportFormat::text, corrections({{"?!", "b"}})), bad);

    QList<PhraseCorrection> many;
    for (int i = 0; i < 450; ++i)
        many.append({QUuid::createUuid(), QString(u"old" + QString::number(i)), QString(u"old" + QString::number(i))});
    QStringList fresh;
    for (int i = 0; i < 51; ++i)
        fresh.append(QString(u"new" + QString::number(i)));
    // 450 existing and 51 new entries make 501, one over the limit.
    EXPECT_EQ(importIssue(fresh.join(u'\n'), DictionaryImportFormat::text, many),
              u"These entries would exceed the 500-entry dictionary limit.");
    fresh.removeLast();
    fresh.append(QStringList(100, u"old1"_qs));
    const auto preview = dictionaryImport(fresh.join(u'\n'), DictionaryImportFormat::text, many);
    // Now 50 new entries fill the dictionary to exactly 500. The 100 repeats of an existing word
    // are counted as duplicates and take no room.
    EXPECT_EQ(preview.entries.size(), 50);
    EXPECT_EQ(preview.duplicates, 100);
}

TEST(DictionaryImport, inputSize)
{
    // The é takes two bytes: 131,069 + 2 + 1 = 131,072, which is 128 times 1,024.
    const QString exact = QString(131'069, u'a') + u"\u00E9"_qs + u'\n'; // 131,072 bytes
    // A phrase of exactly 200 characters is still accepted.
    EXPECT_NO_THROW(dictionaryImport(QString(exact.left(200) + u'\n'), DictionaryImportFormat::text, {}));
    EXPECT_EQ(importIssue(exact, DictionaryImportFormat::text), entryInvalid(1)) << "read, then refused as too long a phrase";
    EXPECT_EQ(importIssue(QString(exact + u'a'), DictionaryImportFormat::text), u"Use a file or pasted text of 128 KB or less.");
}
