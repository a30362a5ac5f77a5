/*
 * Checks the rules for whole account documents, the short summaries made from them, and the two
 * kinds of library page that list those summaries. The helpers build small valid values, each
 * table row alters or combines them, and issueOf gives the sentence to compare. A page is
 * validated against what was asked for: the cursor for a listing, or the page number for a search.
 * Pages also check their items, so a bad summary is reported with its own sentence.
 */
#include "QuenmarCore/History/SavedTranscript.h"
#include "SyncDocumentTesting.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString revisionSentence = u"The server returned an invalid revision."_s;
const QString pageSentence = u"The account library page is invalid."_s;
const QString cursorSentence = u"The account library cursor is invalid."_s;
const QString paragraphs = u"The account server returned invalid corrected paragraphs."_s;

// The fixture is decoded anew on each call, so a row can alter its document without affecting the
// next.
SyncNoteDocument meetingDocument()
{
    return decoded<SyncNoteDocument>(fixture("note-meeting.json"));
}

SyncNoteSummary item(int n)
{
    return {id(n), 1, u"Note %1"_s.arg(n), u""_s, u"desktop"_s, u"2026-01-12T10:00:00Z"_s, std::nullopt};
}

// Ids rise by one from the starting number, which gives the ascending order a listing page
// requires.
QList<SyncNoteSummary> items(int count, int from = 1)
{
    QList<SyncNoteSummary> list;
    for (int i = 0; i < count; ++i)
        list.append(item(from + i));
    return list;
}

} // namespace

TEST(SyncNoteDocument, ValidationTable)
{
    struct Case
    {
        const char *name;
        std::function<void(SyncNoteDocument &)> change;
        QString sentence;
    };
    // The largest revision accepted is 2^53 - 2, one below the largest integer a double holds
    // without ambiguity. Keys of readable paragraphs need 64 characters: 64 zeros pass, while 63
    // letters or upper-case letters do not. The refused expiry has hours and minutes but neither
    // seconds nor a time zone.
    const std::vector<Case> cases{
        {"fixture", [](SyncNoteDocument &) {}, u""_s},
        {"largest revision", [](SyncNoteDocument &d) { d.revision = 9007199254740990; }, u""_s},
        {"2^53 - 1", [](SyncNoteDocument &d) { d.revision = 9007199254740991; }, revisionSentence},
        {"negative revision", [](SyncNoteDocument &d) { d.revision = -1; }, revisionSentence},
        {"content's own sentence", [](SyncNoteDocument &d) { d.value.title.clear(); },
         u"This meeting exceeds the supported note limits. The local meeting is unchanged."_s},
        {"upper-case key", [](SyncNoteDocument &d) { d.readable = QMap<QString, QString>{{QString(64, u'A'), u"x"_s}}; },
         paragraphs},
        {"63-character key", [](SyncNoteDocument &d) { d.readable = QMap<QString, QString>{{QString(63, u'a'), u"x"_s}}; },
         paragraphs},
        {"paragraph of 100,000",
         [](SyncNoteDocument &d) { d.readable = QMap<QString, QString>{{QString(64, u'0'), QString(100'000, u'p')}}; }, u""_s},
        {"paragraph of 100,001",
         [](SyncNoteDocument &d) { d.readable = QMap<QString, QString>{{QString(64, u'0'), QString(100'001, u'p')}}; },
         paragraphs},
        {"bad creation date", [](SyncNoteDocument &d) { d.createdAt = u"yesterday"_s; },
         u"The server returned an invalid timestamp."_s},
        {"bad expiry", [](SyncNoteDocument &d) { d.expiresAt = u"2026-01-12T10:00"_s; },
         u"The server returned an invalid timestamp."_s},
        {"removed note", [](SyncNoteDocument &d) { d.deletedAt = u"2026-01-13T10:00:00Z"_s; }, u""_s},
    };
    for (const Case &c : cases) {
        SyncNoteDocument document = meetingDocument();
        c.change(document);
        EXPECT_EQ(issueOf([&] { document.validate(); }), c.sentence) << c.name;
    }
}

TEST(SyncNoteDocument, SummaryOfADocument)
{
    SyncNoteDocument document = meetingDocument();
    document.value.personalNotes.clear();
    // The letter and its combining accent are two UTF-16 units, so the notes hold 600 units. The
    // preview stops at 480, which is 240 whole characters, and the cut does not part a letter from
    // its accent.
    for (int i = 0; i < 300; ++i)
        document.value.personalNotes += u"e\u0301"_s; // 300 characters of two units each
    const SyncNoteSummary summary = SyncNoteSummary::fromDocument(document);
    EXPECT_EQ(summary.preview.size(), 480);
    EXPECT_EQ(summary.title, u"Weekly sync"_s);
    EXPECT_EQ(summary.pinned, true);
    EXPECT_EQ(issueOf([&] { summary.validate(); }), u""_s);
    // With no personal notes the preview stays empty, although the meeting still has turns with
    // text.
    document.value.personalNotes.clear();
    EXPECT_TRUE(SyncNoteSummary::fromDocument(document).preview.isEmpty());

    SyncNoteSummary wrong = summary;
    // One unit above the 480 that fromDocument produced, so both sides of the limit are covered.
    wrong.preview = QString(481, u'p');
    EXPECT_EQ(issueOf([&] { wrong.validate(); }), u"The account library returned an invalid note."_s);
    wrong = summary;
    wrong.source = u"fax"_s;
    EXPECT_EQ(issueOf([&] { wrong.validate(); }), u"The account library returned an invalid note."_s);
}

TEST(SyncNotePage, ValidationTable)
{
    struct Case
    {
        const char *name;
        QList<SyncNoteSummary> items;
        std::optional<QUuid> next;
        std::optional<QUuid> after;
        QString sentence;
    };
    QList<SyncNoteSummary> descending = items(2);
    std::swap(descending[0], descending[1]);
    QList<SyncNoteSummary> repeated = items(2);
    // Equal ids are not in ascending order either, yet the page sentence is expected and not the
    // cursor one. Repeats therefore have to be found before the order is judged.
    repeated[1].id = repeated[0].id;
    QList<SyncNoteSummary> badItem = items(2);
    badItem[1].revision = -1;
    // A next cursor must be the id of the last item, so an empty page cannot name one. Items must
    // come strictly after the cursor that was asked for: a page after id 1 may not start with id
    // 1, while one after id 4 may start with 5. An empty page after a cursor is simply the end.
    const std::vector<Case> cases{
        {"empty last page", {}, std::nullopt, std::nullopt, u""_s},
        {"empty page after a cursor", {}, std::nullopt, id(9), u""_s},
        {"empty page naming a cursor", {}, id(1), std::nullopt, cursorSentence},
        {"50 items", items(50), std::nullopt, std::nullopt, u""_s},
        {"51 items in order", items(51), std::nullopt, std::nullopt, pageSentence},
        {"descending", descending, std::nullopt, std::nullopt, cursorSentence},
        {"repeated id", repeated, std::nullopt, std::nullopt, pageSentence},
        {"first item is the cursor", items(2), std::nullopt, id(1), cursorSentence},
        {"items after the cursor", items(2, 5), std::nullopt, id(4), u""_s},
        {"cursor names the first item", items(2), id(1), std::nullopt, cursorSentence},
        {"cursor names the last item", items(2), id(2), std::nullopt, u""_s},
        {"an invalid item", badItem, std::nullopt, std::nullopt, revisionSentence},
    };
    for (const Case &c : cases) {
        const SyncNotePage page{c.items, c.next};
        EXPECT_EQ(issueOf([&] { page.validate(c.after); }), c.sentence) << c.name;
    }
    // Upper- and lower-case identities are one identity; the order is that of the lower-case text.
    const SyncNotePage fixturePage = decoded<SyncNotePage>(fixture("note-page.json"));
    EXPECT_EQ(issueOf([&] { fixturePage.validate(std::nullopt); }), u""_s);
    const QUuid a = QUuid::fromString(u"0a000000-0000-4000-8000-000000000000"_s);
    const QUuid b = QUuid::fromString(u"9b000000-0000-4000-8000-000000000000"_s);
    SyncNotePage hexOrder{{item(1), item(2)}, std::nullopt};
    // In text, 0a comes before 9b, so this page is in descending order. The pair also tells text
    // order from a signed byte comparison, in which 9b is negative and would come first.
    hexOrder.items[0].id = b;
    hexOrder.items[1].id = a;
    EXPECT_EQ(issueOf([&] { hexOrder.validate(std::nullopt); }), cursorSentence);
}

TEST(SyncNoteSearchPage, ValidationTable)
{
    struct Case
    {
        qint64 requested;
        qint64 page;
        qint64 total;
        int count;
        QString sentence;
    };
    // A page holds ten items, and this number times ten does not fit in 64 bits. Signed overflow
    // is undefined, and a wrapped result would be -6, which looks like an ordinary offset, so such
    // page numbers have to be refused before they are multiplied.
    constexpr qint64 huge = std::numeric_limits<qint64>::max() / 5;
    // The count must be exactly what is left, up to ten. With 25 results, pages 0 and 1 hold 10,
    // page 2 holds 25 - 20 = 5, and page 3 is past the end and holds none. The page returned must
    // also be the one requested, and the total may run from 0 to 1,000,000.
    const std::vector<Case> cases{
        {0, 0, 25, 10, u""_s},     {1, 1, 25, 10, u""_s},        {2, 2, 25, 5, u""_s},
        {3, 3, 25, 0, u""_s},      {2, 2, 25, 10, pageSentence}, {3, 3, 25, 1, pageSentence},
        {1, 0, 25, 10, pageSentence}, {0, 0, 1'000'000, 10, u""_s}, {0, 0, 1'000'001, 10, pageSentence},
        {0, 0, -1, 0, pageSentence}, {huge, huge, 25, 0, pageSentence}, {-huge, -huge, 25, 0, pageSentence},
    };
    for (const Case &c : cases) {
        const SyncNoteSearchPage page{items(c.count), c.page, c.total};
        EXPECT_EQ(issueOf([&] { page.validate(c.requested); }), c.sentence) << c.requested << "/" << c.total;
    }
    QList<SyncNoteSummary> repeated = items(5);
    // Five items are the right number for page 2 of 25, so the repeated id is the only fault.
    repeated[4].id = repeated[0].id;
    EXPECT_EQ(issueOf([&] { SyncNoteSearchPage{repeated, 2, 25}.validate(2); }), pageSentence);
    const SyncNoteSearchPage fixturePage = decoded<SyncNoteSearchPage>(fixture("note-search-page.json"));
    EXPECT_EQ(issueOf([&] { fixturePage.validate(2); }), u""_s);
}
