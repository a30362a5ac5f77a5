/*
 * These tests drive a DesktopIntegration against a FakeDesktop, from arranging a text field to
 * checking what was captured, posted or refused. The rewrite tests share a fixture: select() fills
 * the field and builds a new integration, then a capture has to come before a replacement, and a
 * replacement before its undo. Time there is the fake desktop's clock, which settle() moves on
 * until a paste restore is over. The tests of cleanup context and website host build their own
 * fakes and read through captureTarget(), whose two flags ask for the host and for the surrounding
 * text.
 */
#include "FakeDesktop.h"

#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

using Kind = RewriteSelectionError::Kind;

struct Rewrite : ::testing::Test
{
    FakeDesktop desktop;
    // Built from desktop.operations(), so it is declared after the desktop and destroyed before
    // it.
    std::unique_ptr<DesktopIntegration> integration;

    // `selectedText` replaces what the field reports as AXSelectedText, so that it can disagree
    // with `range`. Without it the two agree, as the text is cut from `text` by the same range.
    void select(const QString &text, TextRange64 range, std::optional<QString> selectedText = std::nullopt)
    {
        // A test may select more than once: the previous integration finishes its paste restore
        // before the field changes under it and it is replaced.
        if (integration)
            settle();
        desktop.textField(QStringLiteral("field"), range, text);
        desktop.set(QStringLiteral("field"), QStringLiteral("AXSelectedText"),
                    selectedText.value_or(text.mid(range.location, range.length)));
        integration = std::make_unique<DesktopIntegration>(desktop.operations());
    }
    void TearDown() override
    {
        if (integration)
            settle();
    }
    // Moves the fake clock in steps, with the pending events run after each, so that work which
    // schedules further work gets its turn. The 40 steps of 50 ms cover two seconds at most, and
    // the loop ends early once the restore is done.
    void settle()
    {
        auto settling = integration->settlePasteRestore();
        for (int i = 0; i < 40 && !settling.isReady(); ++i) {
            desktop.clock.advance(50ms);
            runPendingEvents();
        }
        runUntilDone(settling);
    }
};

} // namespace

TEST_F(Rewrite, SelectionLimitsAndMismatches)
{
    // One character over the limit: 12001 is refused and 12000 of the same text is taken.
    const QString big(12001, u'x');
    select(big, {0, 12001});
    EXPECT_EQ(std::get<RewriteSelectionError>(integration->captureRewriteSelection()).kind, Kind::tooLong);
    select(big, {0, 12000});
    EXPECT_EQ(std::get<RewriteSelection>(integration->captureRewriteSelection()).text.size(), 12000);

    // The range covers just the three blanks between the letters, which counts as no selection.
    select(QStringLiteral("a   b"), {1, 3});
    EXPECT_EQ(std::get<RewriteSelectionError>(integration->captureRewriteSelection()).kind, Kind::noSelection);

    // The range reports five characters, "hello", while the field hands out four.
    select(QStringLiteral("hello world"), {0, 5}, QStringLiteral("hell"));
    const auto error = std::get<RewriteSelectionError>(integration->captureRewriteSelection());
    EXPECT_EQ(error.message(), QStringLiteral("Quenmar could not read the selection (the app returned a different "
                                              "selection than it reported.) Nothing was changed."));

    // A caret: a length of 0 at a valid place.
    select(QStringLiteral("hello"), {2, 0});
    EXPECT_EQ(std::get<RewriteSelectionError>(integration->captureRewriteSelection()).kind, Kind::noSelection);

    // The same kind of selection as would be accepted, so the refusal can come from the secure
    // subrole alone.
    select(QStringLiteral("hello"), {0, 5});
    desktop.set(QStringLiteral("field"), QStringLiteral("AXSubrole"), QStringLiteral("AXSecureTextField"));
    EXPECT_EQ(std::get<RewriteSelectionError>(integration->captureRewriteSelection()).kind, Kind::protectedField);
}

TEST_F(Rewrite, OneLineSelectionTakesNoSecondLine)
{
    select(QStringLiteral("hello world"), {0, 5});
    const auto selection = std::get<RewriteSelection>(integration->captureRewriteSelection());
    EXPECT_EQ(selection, (RewriteSelection{QStringLiteral("hello"), QStringLiteral("Editor")}));
    // A refusal for a second line posts nothing and keeps the capture, which is why the next
    // replacement succeeds without capturing again.
    EXPECT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("hi\nthere"))), RewriteOutcome::multiline);
    EXPECT_TRUE(desktop.posted.isEmpty());
    EXPECT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("hi"))), RewriteOutcome::replaced);
    EXPECT_TRUE(integration->rewriteCanUndo());
}

TEST_F(Rewrite, MultiLineSelectionMayBeReplacedByLinesButNotTheWholeDocument)
{
    const QString text = QStringLiteral("one\ntwo\nthree");
    // Seven characters are "one\ntwo", a selection of two lines that leaves "\nthree" outside it.
    select(text, {0, 7});
    ASSERT_TRUE(std::holds_alternative<RewriteSelection>(integration->captureRewriteSelection()));
    EXPECT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("1\n2"))), RewriteOutcome::replaced);

    select(text, {0, text.size()});
    ASSERT_TRUE(std::holds_alternative<RewriteSelection>(integration->captureRewriteSelection()));
    EXPECT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("1\n2"))), RewriteOutcome::wholeDocument);
    EXPECT_TRUE(integration->target()); // kept for another try
}

TEST_F(Rewrite, UndoPutsTheOriginalBackOnlyWhileTheReplacementIsUntouched)
{
    select(QStringLiteral("hello world"), {6, 5});
    ASSERT_TRUE(std::holds_alternative<RewriteSelection>(integration->captureRewriteSelection()));
    desktop.onPaste = [this] {
        // The field takes the pasted replacement, and the caret follows it.
        desktop.node(QStringLiteral("field")).text = QStringLiteral("hello there");
        // The replacement starts at 6 and is 5 long, so the caret ends up at 11.
        desktop.changeSelection(QStringLiteral("field"), {11, 0});
    };
    ASSERT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("there"))), RewriteOutcome::replaced);
    settle();
    // Otherwise the undo's own paste would run the hook and write "hello there" once more.
    desktop.onPaste = {};
    EXPECT_TRUE(runUntilDone(integration->undoRewrite(), 3s));
    // The undo is a paste too: the original goes onto the pasteboard as the last marked text.
    EXPECT_EQ(desktop.pasteboard->markedTexts.last(), QStringLiteral("world"));
    EXPECT_FALSE(integration->rewriteCanUndo());

    select(QStringLiteral("hello world"), {6, 5});
    ASSERT_TRUE(std::holds_alternative<RewriteSelection>(integration->captureRewriteSelection()));
    ASSERT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("there"))), RewriteOutcome::replaced);
    settle();
    desktop.node(QStringLiteral("field")).text = QStringLiteral("hello thereX"); // the user typed into it
    // The five characters at 6, where the replacement went, now read "Xther" and no longer
    // "there".
    desktop.node(QStringLiteral("field")).text = QStringLiteral("hello Xthere");
    // Counted after the replacement's own events, so that an equal count afterwards shows the
    // refused undo posted none.
    const qsizetype posts = desktop.posted.size();
    EXPECT_FALSE(runUntilDone(integration->undoRewrite(), 3s));
    EXPECT_EQ(desktop.posted.size(), posts);
}

TEST_F(Rewrite, ChangedTargetEndsTheRewrite)
{
    select(QStringLiteral("hello world"), {0, 5});
    integration->captureRewriteSelection();
    desktop.notify(DestinationObservation::Change::value);
    EXPECT_TRUE(integration->rewriteTargetLost());
    // Unlike the refusal of a whole document, this one gives up the target.
    EXPECT_EQ(runUntilDone(integration->replaceRewriteSelection(QStringLiteral("hi"))), RewriteOutcome::targetChanged);
    EXPECT_FALSE(integration->target());
}

TEST(CleanupContext, RangeAroundTheInsertionPoint)
{
    struct Case
    {
        qint64 length;
        TextRange64 selection;
        TextRange64 expected;
    };
    // The figures fit 600 characters before the selection and 400 after it, cut to the text and to
    // 2000 in all. A caret at 100 gives 0 to 500; a selection from 2000 to 5000 would give 1400 to
    // 5400, and is cut to 2000 from 1400; a text of 300 is taken whole.
    const QList<Case> cases{
        {5000, {100, 0}, {0, 500}},
        {10000, {2000, 3000}, {1400, 2000}},
        {300, {290, 0}, {0, 300}},
    };
    for (const Case &c : cases) {
        FakeDesktop desktop;
        desktop.textField(QStringLiteral("field"), c.selection, QString(c.length, u'w'));
        DesktopIntegration integration(desktop.operations());
        integration.captureTarget(false, true);
        EXPECT_EQ(desktop.lastRange, c.expected);
        EXPECT_EQ(integration.targetCleanupContext()->size(), c.expected.length);
    }
}

TEST(CleanupContext, NothingDoubtfulIsKept)
{
    struct Case
    {
        const char *name;
        QString text;
        TextRange64 selection;
        QString extra;
        std::function<void(FakeDesktop &)> arrange;
    };
    // Each case spoils one thing, and each has to end in no context at all, not in an empty or
    // shortened one. The selection {4, 3}, for example, ends at 7 in a text of five characters.
    const QList<Case> cases{
        {"empty field", QString(), {0, 0}, QString(), {}},
        {"only blanks", QStringLiteral("  \n\t "), {1, 0}, QString(), {}},
        {"more text than asked for", QStringLiteral("hello"), {1, 0}, QStringLiteral("!"), {}},
        {"selection beyond the text", QStringLiteral("hello"), {4, 3}, QString(), {}},
        {"count not whole", QStringLiteral("hello"), {1, 0}, QString(),
         [](FakeDesktop &d) { d.set(QStringLiteral("field"), QStringLiteral("AXNumberOfCharacters"), 4.5); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDesktop desktop;
        desktop.textField(QStringLiteral("field"), c.selection, c.text);
        desktop.extraText = c.extra;
        // Most cases leave this empty, and calling an empty std::function throws. It runs after
        // textField(), whose field it alters, and before the capture.
        if (c.arrange)
            c.arrange(desktop);
        DesktopIntegration integration(desktop.operations());
        integration.captureTarget(false, true);
        EXPECT_EQ(integration.targetCleanupContext(), std::nullopt);
    }
}

TEST(CleanupContext, GetterForgetsTheContextOnceTheTargetMoved)
{
    FakeDesktop desktop;
    desktop.textField();
    DesktopIntegration integration(desktop.operations());
    integration.captureTarget(false, true);
    EXPECT_EQ(integration.targetCleanupContext(), QStringLiteral("hello world"));
    // Just the front application's pid changes and no notification is sent, so the getter has to
    // compare for itself.
    desktop.front->pid = 300;
    EXPECT_EQ(integration.targetCleanupContext(), std::nullopt);
    // The read in between has already dropped the context, so another change of pid does not bring
    // it back.
    desktop.front->pid = 100;
    EXPECT_EQ(integration.targetCleanupContext(), std::nullopt);
}

TEST(WebsiteHost, StringAndUrlValuesGiveTheSameHostAndOtherAppsAreNotRead)
{
    // The string has capitals and a dot after the host, the URL neither; both have to come out as
    // the same lowercase host without the dot.
    for (const AccessibleValue &document :
         {AccessibleValue(QStringLiteral("https://Docs.Example.com./page")), AccessibleValue(QUrl(QStringLiteral("https://docs.example.com/page")))}) {
        FakeDesktop desktop;
        desktop.textField();
        desktop.front->identifier = QStringLiteral("org.mozilla.firefox");
        desktop.set(QStringLiteral("window"), QStringLiteral("AXDocument"), document);
        DesktopIntegration integration(desktop.operations());
        integration.captureTarget(true, false);
        EXPECT_EQ(integration.targetWebsiteHost(), QStringLiteral("docs.example.com"));
    }
    // The same kind of document, but the front application keeps the fake's own identifier instead
    // of the browser's.
    FakeDesktop desktop;
    desktop.textField();
    desktop.set(QStringLiteral("window"), QStringLiteral("AXDocument"), QStringLiteral("https://example.com"));
    DesktopIntegration integration(desktop.operations());
    integration.captureTarget(true, false);
    EXPECT_EQ(integration.targetWebsiteHost(), std::nullopt);
    // A missing host alone could mean the address was read and thrown away; the list of reads
    // shows it was not asked for.
    EXPECT_FALSE(desktop.reads.contains(QStringLiteral("/window AXDocument")));
}

TEST(WebsiteHost, RulesRefuseWhatIsNotAPlainWebAddress)
{
    const WebsiteStyleRules rules = WebsiteStyleRules::standard();
    EXPECT_EQ(rules.hostFromDocumentURL(QStringLiteral("HTTP://example.com")), QStringLiteral("example.com"));
    EXPECT_EQ(rules.hostFromDocumentURL(QStringLiteral("file:///etc/passwd")), std::nullopt);
    EXPECT_EQ(rules.hostFromDocumentURL(QStringLiteral("https://user:pw@example.com")), std::nullopt);
    // Browsers drop a tab inside an address and would go to example.com; here the whole address is
    // refused.
    EXPECT_EQ(rules.hostFromDocumentURL(QStringLiteral("https://exa\tmple.com")), std::nullopt);
    // Identifiers are compared with case: this differs from the supported one by its capital F.
    EXPECT_FALSE(rules.supports(QStringLiteral("org.mozilla.Firefox")));
}
