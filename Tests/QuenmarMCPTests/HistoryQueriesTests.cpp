/*
 * Checks how history search and transcript reading validate their JSON arguments, match, order and
 * page records, and report failures. The tests put records into a Queries fixture, pass argument
 * text through it, and compare the returned object or the sentence of what was thrown. The fixture
 * counts how often the history is fetched, so a test can show that bad arguments are refused
 * before any stored text is touched. Search counts its pages in records, reading counts them in
 * user-visible characters, and a read past the first page must carry the version returned earlier.
 */
#include "MCPTesting.h"

#include <QuenmarMCP/HistoryQueries.h>

#include <QuenmarCore/History/DictationSummary.h>
#include <QuenmarCore/Support/JsonWriter.h>
#include <QuenmarCore/Support/TextUnits.h>
#include <QuenmarCore/TextRules/TranscriptCleanup.h>

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::MCPTesting;
using namespace Qt::StringLiterals;

namespace {

// The reader lambda holds this object's address and returns the list as it stands at each call, so
// a test may change history between calls. Do not copy or move a Queries: the lambda would still
// point at the first one.
struct Queries
{
    QList<SavedTranscript> history;
    int reads = 0;
    HistoryQueries queries{[this] {
        ++reads;
        return history;
    }};

    QJsonObject search(const QByteArray &arguments) { return queries.search(Json::parse(arguments)); }
    QJsonObject read(const QByteArray &arguments) { return queries.read(Json::parse(arguments)); }

    // The sentence of whatever the call threw, with "arguments:" in front of an ArgumentsIssue.
    template<typename F>
    QString failure(F call)
    {
        try {
            call();
        } catch (const HistoryQueries::ArgumentsIssue &issue) {
            // The prefix separates a refused argument from a failure met while serving, such as a
            // transcript that is not retained. Without it a test could not tell which of the two
            // kinds was thrown.
            return u"arguments: "_s + issue.message();
        } catch (const Error &error) {
            return error.localizedDescription();
        }
        // The result itself is dropped, so "served" says only that nothing was thrown. An
        // exception of a type not caught above leaves this helper and fails the test through
        // gtest.
        return u"served"_s;
    }
    QString searchFailure(const QByteArray &arguments) { return failure([&] { search(arguments); }); }
    QString readFailure(const QByteArray &arguments) { return failure([&] { read(arguments); }); }
};

// Keeps the order of the page. A result without "items" gives an empty list just as an empty page
// does, because Qt turns a missing value into an empty array.
QStringList ids(const QJsonObject &result)
{
    QStringList out;
    for (const QJsonValue &item : result.value(u"items"_s).toArray())
        out.append(item.toObject().value(u"id"_s).toString());
    return out;
}

// Joins the text by hand so that a test can send values a typed builder would not, such as a null
// version. The rest goes in unescaped and must be JSON members without a leading comma:
// "offset":10 becomes {"id":"…","offset":10}.
QByteArray readArguments(const SavedTranscript &record, const QByteArray &rest = {})
{
    QByteArray arguments = "{\"id\":\"" + Json::uuidText(record.id).toLatin1() + '"';
    if (!rest.isEmpty())
        arguments += ',' + rest;
    return arguments + '}';
}

TEST(HistoryQueries, IntegerRule)
{
    // The value decides, not the spelling: 5.0 counts as 5 and -0 as 0, while 2.5 is refused. The
    // upper bound is 2^53 - 1; from 2^53 on, a double can no longer tell neighbouring whole
    // numbers apart. Strings, booleans, null and arrays are not converted.
    const struct
    {
        const char *json;
        std::optional<qint64> expected;
    } cases[] = {{"5", 5},     {"5.0", 5},          {"-0", 0},        {"9007199254740991", 9007199254740991LL},
                 {"2.5", {}},  {"9007199254740992", {}}, {"1e300", {}}, {"\"5\"", {}},
                 {"true", {}}, {"null", {}},        {"[5]", {}}};
    for (const auto &c : cases)
        EXPECT_EQ(HistoryQueries::integer(Json::parse(c.json).root()), c.expected) << c.json;
    // An absent value gives the same nullopt as a wrong one, so a caller with a default must check
    // for presence before it applies that default.
    EXPECT_EQ(HistoryQueries::integer(std::nullopt), std::nullopt);
}

TEST(HistoryQueries, SearchArgumentsAreCheckedBeforeTheHistoryIsRead)
{
    Queries q;
    const QString emoji = u"\U0001F469\u200D\U0001F4BB"_s; // one character of three scalars
    // Each of these characters takes five UTF-16 units, so the query is 1,000 units and 600
    // scalars long but only 200 characters. It fits only if the limit counts what a user sees as
    // one character.
    const QByteArray query200 = Json::write(QJsonObject{{u"query"_s, emoji.repeated(200)}});
    const QByteArray query201 = Json::write(QJsonObject{{u"query"_s, QString(201, u'a')}});
    // The cases sit just outside each range: offset 0 to 500, limit 1 to 20. An unknown member is
    // an error rather than ignored, kind is case-sensitive, and a null kind is not the same as
    // leaving it out. A wrong type for limit gives the limit's own sentence, while a wrong type
    // for query gives the general one.
    const struct
    {
        QByteArray arguments;
        QString expected;
    } cases[] = {
        {R"({"other":1})", u"arguments: Invalid search arguments."_s},
        {R"({"query":5})", u"arguments: Invalid search arguments."_s},
        {R"({"kind":"Meeting"})", u"arguments: Invalid search arguments."_s},
        {R"({"kind":null})", u"arguments: Invalid search arguments."_s},
        {query201, u"arguments: Search text must be 200 characters or fewer."_s},
        {R"({"offset":-1})", u"arguments: Invalid offset."_s},
        {R"({"offset":501})", u"arguments: Invalid offset."_s},
        {R"({"limit":0})", u"arguments: Invalid limit."_s},
        {R"({"limit":21})", u"arguments: Invalid limit."_s},
        {R"({"limit":-1})", u"arguments: Invalid limit."_s},
        {R"({"limit":2.5})", u"arguments: Invalid limit."_s},
        {R"({"limit":"5"})", u"arguments: Invalid limit."_s},
        {R"({"limit":true})", u"arguments: Invalid limit."_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(q.searchFailure(c.arguments), c.expected) << c.arguments.constData();
    // Must come before the two served calls below, which do fetch the history.
    EXPECT_EQ(q.reads, 0);
    EXPECT_EQ(q.searchFailure(query200), u"served"_s);
    // Both upper bounds are allowed, 20.0 passes as a whole number, and an offset far beyond an
    // empty history is no error.
    EXPECT_EQ(q.searchFailure(R"({"limit":20.0,"offset":500,"kind":"meeting","query":""})"), u"served"_s);
}

TEST(HistoryQueries, SearchListsNewestFirstAndPages)
{
    Queries q;
    q.history = fixtureHistory();
    const QJsonObject first = q.search("{}");
    EXPECT_EQ(first.value(u"total"_s).toInteger(), 14);
    // No limit was given, so the page has the default of 10 records. With 14 in the fixture there
    // are more to come, and nextOffset is 0 + 10.
    EXPECT_EQ(first.value(u"nextOffset"_s).toInteger(), 10);
    const QStringList page = ids(first);
    ASSERT_EQ(page.size(), 10);
    EXPECT_EQ(page[0], Json::uuidText(RecordFixtures::meetingTranscript().id));
    EXPECT_EQ(page[1], Json::uuidText(RecordFixtures::dictationTranscript().id));

    // The limit of 20 exceeds the 4 records left after offset 10. The page is simply shorter, and
    // the missing nextOffset is what tells a client to stop.
    const QJsonObject rest = q.search(R"({"offset":10,"limit":20})");
    EXPECT_EQ(ids(rest).size(), 4);
    EXPECT_FALSE(rest.contains(u"nextOffset"_s));
    // An offset equal to the total gives an empty page that still reports the total, so a client
    // that pages once too often gets no error.
    const QJsonObject past = q.search(R"({"offset":14})");
    EXPECT_TRUE(ids(past).isEmpty());
    EXPECT_FALSE(past.contains(u"nextOffset"_s));
    EXPECT_EQ(past.value(u"total"_s).toInteger(), 14);

    const QJsonObject meetings = q.search(R"({"kind":"meeting"})");
    EXPECT_EQ(ids(meetings), QStringList{Json::uuidText(RecordFixtures::meetingTranscript().id)});
}

TEST(HistoryQueries, SearchItemBytes)
{
    Queries q;
    // The fraction .9 is there to show that recordedAt drops it: the expected time ends in 53
    // seconds, not 54. The 300 characters are more than both the title and the preview can hold.
    SavedTranscript record = dictation(1, 763637213.9, QString(300, u'x'));
    record.dictationSummary = DictationSummary{u"Short."_s, DictationSummary::digest(record.text), u"m"_s, Date{763637300}};
    q.history = {record};
    // Compares whole bytes, which fixes the sorted member order, the upper-case id, the cut at 240
    // characters for the preview and 70 for the title, and the absence of nextOffset on a last
    // page.
    EXPECT_EQ(Json::write(q.search("{}")),
              R"({"items":[{"hasSummary":true,"id":"00001001-5EED-4A11-9B00-C0FFEE000000","kind":"dictation","preview":")"
                  + QByteArray(240, 'x') + R"(","recordedAt":"2025-03-14T09:26:53Z","title":")" + QByteArray(70, 'x')
                  + R"("}],"total":1})");
}

TEST(HistoryQueries, EqualTimesComeInIdentifierOrder)
{
    Queries q;
    SavedTranscript b = dictation(0xB, 100, u"same"_s);
    SavedTranscript a = dictation(0xA, 100, u"same"_s);
    b.id = QUuid::fromString(u"F0000000-0000-4000-8000-000000000000"_s);
    a.id = QUuid::fromString(u"a0000000-0000-4000-8000-000000000000"_s);
    // Stored in the opposite order to the expected one, so a sort by time alone that left ties as
    // they came would fail. The lower-case a0000000 also has to come back in upper case.
    q.history = {b, a};
    EXPECT_EQ(ids(q.search("{}")), (QStringList{u"A0000000-0000-4000-8000-000000000000"_s, u"F0000000-0000-4000-8000-000000000000"_s}));
}

TEST(HistoryQueries, QueryMatchesTitleTextAndNotesOnly)
{
    Queries q;
    SavedTranscript cafe = dictation(1, 10, u"Lunch at the Cafe\u0301 Central"_s); // decomposed é
    SavedTranscript noted = dictation(2, 20, u"Plain text"_s);
    noted.notes = u"Budget REVIEW pending"_s;
    SavedTranscript raw = dictation(3, 30, u"Nothing here"_s);
    raw.rawText = u"secret original words"_s;
    SavedTranscript strasse = dictation(4, 40, u"Die Stra\u00DFe"_s);
    // The four records differ in where their words are: a decomposed accent in the text, words
    // only in the notes, words only in the raw recognition, and a sharp s.
    q.history = {cafe, noted, raw, strasse};
    const auto matches = [&](const QString &query) {
        return ids(q.search(Json::write(QJsonObject{{u"query"_s, query}}))).size();
    };
    // The query has the single composed letter and the text an e followed by a mark. They meet
    // only because both sides are composed and case folded before the comparison.
    EXPECT_EQ(matches(u"CAF\u00C9"_s), 1) << "case and canonical equivalence";
    EXPECT_EQ(matches(u"cafe central"_s), 0) << "marks still count";
    EXPECT_EQ(matches(u"budget review"_s), 1);
    // The word stands only in rawText. A search hit there would point at text that neither the
    // title, the final text nor the notes show.
    EXPECT_EQ(matches(u"original"_s), 0);
    // Case folding turns ß into ss, so the match has more letters than the text it was found in.
    // Simple lower-casing would miss it.
    EXPECT_EQ(matches(u"STRASSE"_s), 1);
    EXPECT_EQ(matches(u" text"_s), 1) << "used as given";
    EXPECT_EQ(matches(u"the cafe"_s), 0) << "the e composes with the mark after it";
    EXPECT_EQ(matches(u"cafe\u0301 central"_s), 1);
    // Two spaces in the query against one in the text: runs of spaces are not collapsed, just as
    // the leading space above is not trimmed.
    EXPECT_EQ(matches(u"nothing  here"_s), 0);
}

// The search compares ASCII queries without folding the text, except around the characters whose
// key is ASCII; the result must be that of the folded text.
TEST(HistoryQueries, AsciiQueriesMatchAsTheFoldedText)
{
    Queries q;
    const struct
    {
        QString text;
        QString query;
        bool found;
    } cases[] = {
        {u"\u212Aelvin \u2019scale\u2019"_s, u"KELVIN"_s, true},
        {u"a \uFB01le \u00E9"_s, u"FILE"_s, true},
        {u"\u0130stanbul \u00E9"_s, u"istanbul"_s, false},
        {u"\u0130stanbul \u00E9"_s, u"stanbul"_s, true},
        {u"\u0149 \u00E9"_s, u"n"_s, true},
        {u"x\u037E y \u00E9"_s, u"x;"_s, true},
        {u"ship it \U0001F44D"_s, u"SHIP IT"_s, true},
        {u"ship\u0301 it \u00E9"_s, u"ship"_s, false},
        {u"ship\u0301 it \u00E9"_s, u"hi"_s, true},
        {u"\u00E9t\u00E9 abc"_s, u"t"_s, true},
        {u"\u00E9t\u00E9 abc"_s, u"abcd"_s, false},
    };
    // Each case also at every place of a long text, where the search steps over plain runs.
    for (const auto &c : cases) {
        // The text moves through 18 positions while the total length stays the same: pad 5 puts 5
        // dots before it and 12 after. No query contains a dot, so the padding cannot cause a
        // match.
        for (qsizetype pad = 0; pad <= 17; ++pad) {
            q.history = {dictation(1, 10, QString(pad, u'.') + c.text + QString(17 - pad, u'.'))};
            EXPECT_EQ(!ids(q.search(Json::write(QJsonObject{{u"query"_s, c.query}}))).isEmpty(), c.found)
                << c.text.toStdString() << " / " << c.query.toStdString() << " after " << pad;
        }
    }

    // Beyond the BMP no character's key holds ASCII (planes 4 to 13 have no characters).
    for (char32_t c = 0x10000; c < 0x110000; ++c) {
        // Jumps from the end of plane 3 to plane 14 and goes on to U+10FFFF, which leaves 393,216
        // code points to check instead of over a million.
        if (c == 0x40000)
            c = 0xE0000;
        // Composed, folded, then composed again, because folding can leave letter and mark
        // sequences that have a composed form.
        const QString key = Text::nfc(Text::caseFolded(Text::nfc(QString::fromUcs4(&c, 1))));
        // Testing single UTF-16 units is enough, since the halves of a surrogate pair are never
        // below 0x80. ASSERT stops at the first bad character instead of reporting thousands.
        ASSERT_TRUE(std::none_of(key.begin(), key.end(), [](QChar k) { return k.unicode() < 0x80; })) << std::hex << quint32(c);
    }
}

TEST(HistoryQueries, ReadArgumentsAreCheckedBeforeTheHistoryIsRead)
{
    Queries q;
    // A braced UUID is refused although QUuid itself can parse that form, and the format name is
    // case-sensitive. The numeric cases sit one past the bounds of 50,000,000 for offset and
    // 16,000 for limit, and at 0 for limit.
    const struct
    {
        QByteArray arguments;
        QString expected;
    } cases[] = {
        {"{}", u"arguments: Provide a transcript UUID and a supported format."_s},
        {R"({"id":"not-a-uuid"})", u"arguments: Provide a transcript UUID and a supported format."_s},
        {R"({"id":"{00000003-5EED-4A11-9B00-C0FFEE000000}"})", u"arguments: Provide a transcript UUID and a supported format."_s},
        {R"({"id":"00000003-5eed-4a11-9b00-c0ffee000000","format":"FINAL"})", u"arguments: Provide a transcript UUID and a supported format."_s},
        {R"({"id":"00000003-5EED-4A11-9B00-C0FFEE000000","page":1})", u"arguments: Provide a transcript UUID and a supported format."_s},
        {R"({"id":"00000003-5EED-4A11-9B00-C0FFEE000000","offset":50000001})", u"arguments: Invalid offset."_s},
        {R"({"id":"00000003-5EED-4A11-9B00-C0FFEE000000","limit":16001})", u"arguments: Invalid limit."_s},
        {R"({"id":"00000003-5EED-4A11-9B00-C0FFEE000000","limit":0})", u"arguments: Invalid limit."_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(q.readFailure(c.arguments), c.expected) << c.arguments.constData();
    EXPECT_EQ(q.reads, 0);
    // The lower-case id passes the check and the call gets as far as the empty history. The
    // sentence has no "arguments:" prefix, as the request was well formed.
    EXPECT_EQ(q.readFailure(R"({"id":"00000003-5eed-4a11-9b00-c0ffee000000"})"), u"That transcript is not retained in this local history."_s);
    // One call fetches the history once; the refused calls before it added nothing.
    EXPECT_EQ(q.reads, 1);
}

TEST(HistoryQueries, ReadsEveryCharacterOncePageByPage)
{
    Queries q;
    // 8,001 characters, some of several scalars, so that units and characters differ.
    const QString text = u"\U0001F44D\U0001F3FD"_s + QString(7999, u'a') + u"e\u0301"_s;
    q.history = {dictation(1, 10, text)};
    // A reference into q.history, valid only while that list is left unchanged.
    const SavedTranscript &record = q.history.first();
    const QJsonObject first = q.read(readArguments(record));
    // 1 + 7,999 + 1 characters, although the text has 8,005 UTF-16 units. The default page holds
    // 8,000 characters, so just the last one is left for the second page.
    EXPECT_EQ(first.value(u"totalCharacters"_s).toInteger(), 8001);
    EXPECT_EQ(first.value(u"nextOffset"_s).toInteger(), 8000);
    EXPECT_EQ(first.value(u"format"_s).toString(), u"final"_s);
    const QString version = first.value(u"version"_s).toString();
    EXPECT_EQ(version, DictationSummary::digest(text));
    // The last character is two units, e and its mark. Dropping both shows that a page never ends
    // between a letter and its accent.
    EXPECT_EQ(first.value(u"text"_s).toString(), text.left(text.size() - 2));

    const QByteArray versionArgument = "\"version\":\"" + version.toLatin1() + '"';
    const QJsonObject last = q.read(readArguments(record, "\"offset\":8000," + versionArgument));
    EXPECT_EQ(last.value(u"text"_s).toString(), u"e\u0301"_s);
    EXPECT_FALSE(last.contains(u"nextOffset"_s));
    // An offset equal to the length is still a valid, empty page; only one beyond it is refused.
    const QJsonObject end = q.read(readArguments(record, "\"offset\":8001," + versionArgument));
    EXPECT_EQ(end.value(u"text"_s).toString(), QString());
    EXPECT_FALSE(end.contains(u"nextOffset"_s));
    EXPECT_EQ(q.readFailure(readArguments(record, "\"offset\":8002," + versionArgument)),
              u"arguments: Offset exceeds the transcript length. Start from zero after an edit."_s);

    const QString versionFailure = u"arguments: Pass the returned version when reading another page. If the text changed, start from offset zero."_s;
    // Any offset above zero needs the version, so that pages of an edited text are not joined. On
    // the first page it may be left out, but if given it has to match exactly: another letter case
    // or null is refused too.
    EXPECT_EQ(q.readFailure(readArguments(record, "\"offset\":10")), versionFailure);
    EXPECT_EQ(q.readFailure(readArguments(record, "\"version\":\"abc\"")), versionFailure) << "a wrong version on the first page";
    EXPECT_EQ(q.readFailure(readArguments(record, "\"offset\":10,\"version\":\"" + version.toUpper().toLatin1() + '"')), versionFailure);
    EXPECT_EQ(q.readFailure(readArguments(record, "\"version\":null")), versionFailure);
    EXPECT_EQ(q.readFailure(readArguments(record, "\"offset\":10,\"limit\":3," + versionArgument)), u"served"_s);
    // Character 1 is the first a after the emoji. Counted in UTF-16 units, offset 1 would fall
    // inside the emoji.
    EXPECT_EQ(q.read(readArguments(record, "\"offset\":1,\"limit\":2," + versionArgument)).value(u"text"_s).toString(), u"aa"_s);
}

TEST(HistoryQueries, ReadFormats)
{
    Queries q;
    SavedTranscript both = RecordFixtures::dictationTranscript();
    // This record has a dictation summary as well as a meeting review, which makes the choice
    // between them visible: for it the summary format returns the dictation summary.
    both.meetingReview = RecordFixtures::meetingTranscript().meetingReview;
    SavedTranscript meeting = RecordFixtures::meetingTranscript();
    SavedTranscript none = dictation(1, 10, u"No summary"_s);
    q.history = {both, meeting, none};
    const auto text = [&](const SavedTranscript &record, const char *format) {
        return q.read(readArguments(record, QByteArray("\"format\":\"") + format + '"'));
    };
    const QJsonObject original = text(both, "original");
    EXPECT_EQ(original.value(u"text"_s).toString(), both.rawText);
    // The version follows the text of the requested format, so a version returned for one format
    // does not serve for paging through another.
    EXPECT_NE(original.value(u"version"_s), q.read(readArguments(both)).value(u"version"_s));
    EXPECT_EQ(text(both, "summary").value(u"text"_s).toString(), QString::fromUtf8(Json::write(*both.dictationSummary)));
    EXPECT_EQ(text(meeting, "summary").value(u"text"_s).toString(), QString::fromUtf8(Json::write(*meeting.meetingReview)));
    EXPECT_TRUE(text(meeting, "summary").value(u"text"_s).toString().contains(u"\"generatedAt\":789912400"_s));
    EXPECT_EQ(text(meeting, "markdown").value(u"text"_s).toString(), TranscriptCleanup::exportMarkdown(meeting, true, true));
    EXPECT_EQ(q.readFailure(readArguments(none, "\"format\":\"summary\"")),
              u"This transcript does not have a saved summary yet. Generate one in Quenmar first."_s);

    const QJsonObject result = text(meeting, "final");
    // QJsonObject gives its keys sorted, so this compares the complete set. A text that fits on
    // one page has no nextOffset among them.
    EXPECT_EQ(QStringList(result.keys()), (QStringList{u"format"_s, u"id"_s, u"kind"_s, u"recordedAt"_s, u"sourceRevision"_s, u"text"_s,
                                                       u"title"_s, u"totalCharacters"_s, u"version"_s}));
    EXPECT_EQ(result.value(u"kind"_s).toString(), u"meeting"_s);
    EXPECT_EQ(result.value(u"sourceRevision"_s).toInteger(), 3);
}

TEST(HistoryQueries, ReaderFailuresPassThrough)
{
    // The return type has to be written out: a lambda that only throws would be deduced as
    // returning void and could not serve as the reader.
    HistoryQueries failing([]() -> QList<SavedTranscript> { throw NativeIssue(u"Assistant access is off."_s); });
    // The reader's exception keeps its type on the way out, which lets the server turn it into a
    // tool result with its own sentence.
    EXPECT_THROW(failing.search(Json::parse("{}")), NativeIssue);
    EXPECT_THROW(failing.read(Json::parse(R"({"id":"00000003-5EED-4A11-9B00-C0FFEE000000"})")), NativeIssue);
}

} // namespace
