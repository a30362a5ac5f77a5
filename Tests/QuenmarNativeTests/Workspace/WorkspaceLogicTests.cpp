/*
 * Checks the workspace's page tables and the functions that prepare saved captures for display,
 * with no window or store involved. Small builders make transcripts whose identifiers carry a
 * number, so an expected result can be written as a list of integers. P::saved filters a history
 * by mode and query and sorts it, P::page cuts a list into pages, and the page itself gives its
 * range label and page numbers. Case matching in searches depends on the process's default locale,
 * which one test changes for the length of a scope.
 */
#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"
#include "QuenmarNative/Base/WorkspacePage.h"

#include <QLocale>
#include <QSet>

#include <gtest/gtest.h>

using namespace quenmar;
namespace P = CaptureWorkspacePresentation;

namespace {

// Puts n into the first eight hex digits of the UUID, so id(90) starts with 0000005A. Those digits
// are the data1 field, from which ids() reads the number back.
QUuid id(uint n)
{
    return QUuid::fromString(QStringLiteral("%1-5EED-4A11-9B00-C0FFEE000000").arg(n, 8, 16, QLatin1Char('0')).toUpper());
}

// The defaults give records the same date, so two items built with only a number are ordered by
// identifier alone.
SavedTranscript item(uint n, CaptureMode mode = CaptureMode::dictation, double created = 0, QString title = {},
                     QString text = {}, bool pinned = false)
{
    SavedTranscript t;
    t.id = id(n);
    t.mode = mode;
    t.createdAt = Date{created};
    t.title = std::move(title);
    t.text = std::move(text);
    t.pinned = pinned;
    return t;
}

// data1 is an unsigned 32-bit value, so a number above 0x7FFFFFFF turns negative here. An expected
// list must put such a number through the same int cast.
QList<int> ids(const QList<SavedTranscript> &list)
{
    QList<int> out;
    for (const auto &t : list)
        out.append(int(t.id.data1));
    return out;
}

// Dates fall as n rises, so the list is already newest first and the item at position n has
// identifier n.
QList<SavedTranscript> numbered(int count)
{
    QList<SavedTranscript> list;
    for (int n = 0; n < count; ++n)
        list.append(item(n, CaptureMode::dictation, -n));
    return list;
}

// Runs the body with the process's default locale set to `name`.
struct LocaleScope
{
    // A default-constructed QLocale is the current default, and members are built before the
    // constructor body runs. This therefore holds the old locale by the time setDefault replaces
    // it.
    QLocale before;
    explicit LocaleScope(const char *name) { QLocale::setDefault(QLocale(QString::fromLatin1(name))); }
    ~LocaleScope() { QLocale::setDefault(before); }
};

} // namespace

TEST(WorkspacePage, RawValuesTitlesAndTables)
{
    EXPECT_EQ(fromRawValue<WorkspacePage>(QStringLiteral("voiceControls")), WorkspacePage::voiceControls);
    // Each of these is empty or differs from a page's raw value only by case or a leading space,
    // so the lookup must compare the whole text exactly, without trimming or folding.
    for (const char *text : {"Settings", "voicecontrols", "VOICECONTROLS", "", " dictation"})
        EXPECT_EQ(fromRawValue<WorkspacePage>(QString::fromLatin1(text)), std::nullopt) << text;
    EXPECT_EQ(title(WorkspacePage::insights), QStringLiteral("Analytics"));
    EXPECT_EQ(symbol(WorkspacePage::settings), QStringLiteral("slider.horizontal.3"));
    EXPECT_EQ(subtitle(WorkspacePage::mobile), QStringLiteral("A look at what\u2019s next for Quenmar."));
    EXPECT_EQ(plannedDescription(WorkspacePage::mobile),
              QStringLiteral("Access to Quenmar on your phone, with an experience designed for writing on the go."));
    EXPECT_EQ(navigationIdentifier(WorkspacePage::voiceControls), QStringLiteral("navigation.voiceControls"));

    // The list keeps duplicates and the set of pages built from it drops them. Both having 17
    // entries therefore shows that no page sits in two sections or in both tables.
    QList<WorkspacePage> all;
    QSet<QString> titles;
    for (const auto *table : {&WorkspaceNavigationSection::sidebar(), &WorkspaceNavigationSection::accountMenu()})
        for (const auto &section : *table) {
            all += section.pages;
            titles.insert(section.title);
        }
    EXPECT_EQ(titles.size(), 6);
    ASSERT_EQ(all.size(), 17);
    EXPECT_EQ(QSet<WorkspacePage>(all.begin(), all.end()).size(), 17) << "every page exactly once";
    EXPECT_EQ(WorkspaceNavigationSection::sidebar().at(0).pages,
              (QList{WorkspacePage::dictation, WorkspacePage::meeting, WorkspacePage::scratchpad, WorkspacePage::insights}));
    EXPECT_TRUE(WorkspaceNavigationSection::isInAccountMenu(WorkspacePage::help));
    EXPECT_FALSE(WorkspaceNavigationSection::isInAccountMenu(WorkspacePage::team));
    EXPECT_FALSE(WorkspaceNavigationSection::isInAccountMenu(WorkspacePage::insights));
}

TEST(CaptureWorkspacePresentation, SearchFieldsModesAndFolding)
{
    // Neither the title nor the text holds "grace", so a hit on this meeting can only come from
    // the speaker's label.
    SavedTranscript meeting = item(1, CaptureMode::meeting, 0, QStringLiteral("Weekly sync"), QStringLiteral("Budget"));
    MeetingSpeaker grace;
    grace.id = id(90);
    grace.label = QStringLiteral("Grace Hopper");
    meeting.speakers = {grace};
    SavedTranscript notes = item(2, CaptureMode::meeting, 0, QStringLiteral("Retro"));
    notes.notes = QStringLiteral("Follow up with the 2026–27 plan");
    // Every item has the same date and no pin, so only the mode and the query decide what a row
    // finds. Item 10 has six letters while the query STRASSE has seven: a length check made before
    // folding ß to ss would wrongly lose it.
    const QList history{
        meeting,
        notes,
        item(3, CaptureMode::dictation, 0, QStringLiteral("Grace's note"), QStringLiteral("grace")),
        item(4, CaptureMode::dictation, 0, QStringLiteral("Caf\u00E9 order"), QStringLiteral("Two coffees")),
        item(5, CaptureMode::dictation, 0, QString(), QStringLiteral("Cafe\u0301 decomposed")),
        item(6, CaptureMode::dictation, 0, QString(), QStringLiteral("plain cafe")),
        item(7, CaptureMode::dictation, 0, QString(), QStringLiteral("Straße 12")),
        item(8, CaptureMode::dictation, 0, QString(), QStringLiteral("q\u0303uiet")),
        item(9, CaptureMode::dictation, 0, QString(), QStringLiteral("\u05E9\u05DC\u05D5\u05DD 🎉 <b>bold</b>")),
        item(10, CaptureMode::dictation, 0, QString(), QStringLiteral("Straße")), // shorter than its folded query
    };
    const struct
    {
        CaptureMode mode;
        const char16_t *query;
        QList<int> found;
    } rows[] = {
        {CaptureMode::meeting, u"grace", {1}},           // a speaker's label; the dictation is the other kind
        {CaptureMode::meeting, u"2026–27", {2}},         // notes, with the en dash
        {CaptureMode::dictation, u"  GRACE\n", {3}},     // trimmed, any case
        {CaptureMode::dictation, u"café", {4, 5}},       // composed finds decomposed
        {CaptureMode::dictation, u"cafe\u0301", {4, 5}}, // and the reverse
        {CaptureMode::dictation, u"cafe", {6}},          // accents count
        {CaptureMode::dictation, u"STRASSE", {7, 10}},   // full folding
        {CaptureMode::dictation, u"q", {}},              // not inside a letter with its accent
        {CaptureMode::dictation, u"q\u0303", {8}},
        {CaptureMode::dictation, u"<b>", {9}},           // markup is text
        {CaptureMode::dictation, u"\u05E9\u05DC\u05D5\u05DD", {9}},
        {CaptureMode::dictation, u"grace note", {}},     // inner spacing is kept
        {CaptureMode::dictation, u" \n\t", {3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto &row : rows) {
        const QString q = QString::fromUtf16(row.query);
        // The result is sorted by number before comparing, so these rows test what is found and
        // leave the display order to its own test.
        QList<int> found = ids(P::saved(history, row.mode, q));
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, row.found) << q.toStdString();
    }
}

TEST(CaptureWorkspacePresentation, SearchFollowsTheLocalesCaseRules)
{
    const QList history{item(1, CaptureMode::dictation, 0, QStringLiteral("Istanbul")),
                        item(2, CaptureMode::dictation, 0, QStringLiteral("KIZ"))};
    {
        // The scope ends with this block, so the Turkish one below starts from the original
        // default and not from English.
        LocaleScope english("en_GB");
        EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QStringLiteral("istanbul"))), QList{1});
        EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QStringLiteral("k\u0131z"))), QList<int>{});
    }
    {
        LocaleScope turkish("tr_TR");
        EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QStringLiteral("istanbul"))), QList<int>{})
            << "in Turkish I is the capital of ı";
        EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QStringLiteral("\u0131stanbul"))), QList{1});
        EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QStringLiteral("k\u0131z"))), QList{2});
    }
}

TEST(CaptureWorkspacePresentation, OrderPinnedThenNewestThenIdentifierStably)
{
    // The two pinned items lead although both are older than 0x20: 0x50 dated 0, then 0x40 dated
    // -1e6. Next comes 0x20 at 500, and the three dated 100 fall back to the identifier.
    // 0xF0000000 must come last of them, which holds only if identifiers compare as unsigned; as a
    // signed int it would come first.
    const QList history{
        item(0x30, CaptureMode::dictation, 100), item(0x10, CaptureMode::dictation, 100),
        item(0x20, CaptureMode::dictation, 500), item(0x40, CaptureMode::dictation, -1e6, {}, {}, true),
        item(0x50, CaptureMode::dictation, 0, {}, {}, true), item(0xF0000000, CaptureMode::dictation, 100),
    };
    EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, {})),
              (QList<int>{0x50, 0x40, 0x20, 0x10, 0x30, int(0xF0000000)}));
    // Equal identifiers keep their input order.
    SavedTranscript first = item(7), second = item(7);
    // The two records share identifier, date and pin, so the text is the only thing that tells
    // them apart after sorting.
    first.text = QStringLiteral("first");
    second.text = QStringLiteral("second");
    const auto same = P::saved({first, second}, CaptureMode::dictation, {});
    EXPECT_EQ(same.at(0).text, QStringLiteral("first"));
}

TEST(CaptureWorkspacePresentation, PagesClampAndLabel)
{
    // A page holds ten items, so 23 items make three pages and a request for page 7 becomes index
    // 2, showing items 21 to 23. An empty list still has one page, with index 0. The extreme
    // requests need clamping before any multiplication by the page size, which would overflow.
    const struct
    {
        int total;
        qint64 requested;
        int index, count, items;
        const char16_t *label;
    } rows[] = {
        {0, 0, 0, 1, 0, u"0 items"},
        {0, 5, 0, 1, 0, u"0 items"},
        {7, 0, 0, 1, 7, u"1\u20137 of 7"},
        {10, 1, 0, 1, 10, u"1\u201310 of 10"},
        {11, 1, 1, 2, 1, u"11\u201311 of 11"},
        {23, 7, 2, 3, 3, u"21\u201323 of 23"},
        {23, -4, 0, 3, 10, u"1\u201310 of 23"},
        {23, std::numeric_limits<qint64>::max(), 2, 3, 3, u"21\u201323 of 23"},
        {23, std::numeric_limits<qint64>::min(), 0, 3, 10, u"1\u201310 of 23"},
    };
    for (const auto &row : rows) {
        const auto list = numbered(row.total);
        const P::Page page = P::page(list, row.requested);
        EXPECT_EQ(page.index, row.index) << row.total << " " << row.requested;
        EXPECT_EQ(page.count, row.count);
        EXPECT_EQ(page.total, row.total);
        ASSERT_EQ(page.items.size(), row.items);
        EXPECT_EQ(page.rangeLabel(), QString::fromUtf16(row.label));
        // An empty page has no first item to read. Otherwise the page must begin at index times
        // ten, so index 2 of 23 items starts at list position 20.
        if (row.items > 0) {
            EXPECT_EQ(page.items.first().id, list.at(page.index * 10).id);
        }
    }
}

TEST(CaptureWorkspacePresentation, PageNumbersAndGaps)
{
    // An empty optional marks a break between page numbers, where the pager has no page to offer.
    const std::optional<int> gap;
    // Numbers are zero-based. Up to four pages are listed in full. Beyond that the first and last
    // always stay, and the current page is joined to the run of three at an end if it lies in it:
    // of eight pages, index 5 gives 0, gap, 5, 6, 7, while index 4 stands alone between two gaps.
    const struct
    {
        int count, index;
        QList<std::optional<int>> numbers;
    } rows[] = {
        {1, 0, {0}},
        {4, 3, {0, 1, 2, 3}},
        {5, 0, {0, 1, 2, gap, 4}},
        {5, 2, {0, 1, 2, gap, 4}},
        {5, 3, {0, gap, 2, 3, 4}},
        {5, 4, {0, gap, 2, 3, 4}},
        {7, 3, {0, gap, 3, gap, 6}},
        {8, 3, {0, gap, 3, gap, 7}},
        {8, 4, {0, gap, 4, gap, 7}},
        {8, 5, {0, gap, 5, 6, 7}},
        {8, 7, {0, gap, 5, 6, 7}},
    };
    for (const auto &row : rows) {
        // Only the count and the index are set, so the numbers must follow from these two without
        // any items.
        P::Page page;
        page.count = row.count;
        page.index = row.index;
        EXPECT_EQ(page.numbers(), row.numbers) << row.count << " pages at " << row.index;
    }
}

// The button says stop only for the exact phase "listening". "processing" and the capitalised
// "Listening" both give the start label, so the phase is compared with its case.
TEST(CaptureWorkspacePresentation, CaptureButtonLabel)
{
    EXPECT_EQ(P::action(CaptureMode::dictation, QStringLiteral("listening")), QStringLiteral("Stop dictation"));
    EXPECT_EQ(P::action(CaptureMode::meeting, QStringLiteral("listening")), QStringLiteral("Stop recording"));
    EXPECT_EQ(P::action(CaptureMode::dictation, QStringLiteral("processing")), QStringLiteral("Start dictation"));
    EXPECT_EQ(P::action(CaptureMode::meeting, QStringLiteral("Listening")), QStringLiteral("Start meeting"));
}

TEST(CaptureWorkspacePresentation, HugeTextsAreSearchedWithoutStalling)
{
    // The match sits at the very end, so the search has to cross the whole million letters before
    // it. The second query is a million long against 1,000,006 characters, which leaves just seven
    // places where it could begin.
    QString huge(1'000'000, QLatin1Char('a'));
    huge.append(QStringLiteral("needle"));
    const QList history{item(1, CaptureMode::dictation, 0, {}, huge)};
    EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QStringLiteral("NEEDLE"))), QList{1});
    EXPECT_EQ(ids(P::saved(history, CaptureMode::dictation, QString(1'000'000, QLatin1Char('b')))), QList<int>{});
}
