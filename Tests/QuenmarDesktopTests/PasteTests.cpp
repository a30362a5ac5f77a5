#include "FakeDesktop.h"

#include "TestSupport/RunUntilDone.h"

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

const QString sent = QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History.");

struct PasteFixture : ::testing::Test
{
    void TestBody() override {}
    FakeDesktop desktop;
    std::unique_ptr<DesktopIntegration> integration;
    QStringList restores;

    void SetUp() override
    {
        // The caret after a space: the words go in as they are.
        desktop.textField(QStringLiteral("field"), {6, 0});
        desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
        integration = std::make_unique<DesktopIntegration>(desktop.operations());
        integration->setPasteRestoreFailureHandler([this] { restores.append(QStringLiteral("failed")); });
    }

    QString paste(const QString &text)
    {
        integration->captureTarget(false, false);
        return runUntilDone(integration->paste(text));
    }

    double pendingIn() const
    {
        const auto deadlines = desktop.clock.pendingDeadlines();
        return deadlines.isEmpty() ? -1 : std::chrono::duration<double>(deadlines.first().sinceOrigin).count() - desktop.seconds();
    }

    void TearDown() override { settle(); }

    // Runs the clock until the restore has finished, and returns how long it took.
    double settle()
    {
        const double start = desktop.seconds();
        auto settling = integration->settlePasteRestore();
        for (int i = 0; i < 400; ++i) {
            runPendingEvents();
            runPendingEvents();
            if (settling.isReady())
                break;
            desktop.clock.advance(10ms);
        }
        runUntilDone(settling);
        return desktop.seconds() - start;
    }
};

} // namespace

TEST_F(PasteFixture, PastesMarkedTextAndRestoresTheClipboardAfterTheGracePeriod)
{
    EXPECT_EQ(paste(QStringLiteral("dictated")), sent);
    EXPECT_TRUE(integration->pasteWasDispatched());
    EXPECT_EQ(integration->insertionFailure(), std::nullopt);
    EXPECT_EQ(desktop.posted.size(), 4);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("dictated"));
    EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{QStringLiteral("dictated")});
    EXPECT_FALSE(integration->target()); // every insertion forgets its target
    EXPECT_NEAR(settle(), 1.5, 0.011);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
    EXPECT_TRUE(restores.isEmpty());
}

TEST_F(PasteFixture, ValueChangeSoonAfterTheShortcutRestoresAtTheFloor)
{
    desktop.onPaste = [this] { desktop.notify(DestinationObservation::Change::value); };
    paste(QStringLiteral("dictated"));
    EXPECT_NEAR(settle(), 0.1, 0.011);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
}

TEST_F(PasteFixture, TheTargetFetchingTheTextCountsAsEvidence)
{
    paste(QStringLiteral("dictated"));
    desktop.clock.advance(300ms);
    runPendingEvents();
    ASSERT_TRUE(desktop.pasteboard->fetch);
    desktop.pasteboard->fetch();
    EXPECT_NEAR(settle(), 0.0, 0.011);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
}

// A clipboard that tells requests (X11): a target too busy to ask within the grace period is not
// handed the user's old clipboard; the wait runs from its request, bounded when none comes.
TEST_F(PasteFixture, WhereTheClipboardTellsRequestsTheRestoreWaitsForTheTargetsOwnRequest)
{
    struct Case
    {
        const char *name;
        std::optional<double> requestAt;
        std::optional<double> fetchAt;
        double restoredAt;
    };
    const Case cases[] = {
        {"asked late, fetched", 3.0, 3.2, 3.2},
        {"asked late, never fetched", 3.0, std::nullopt, 4.5},
        {"never asked", std::nullopt, std::nullopt, 5.0},
        {"value changed without a fetch", std::nullopt, std::nullopt, 5.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.pasteboard->tellsRequests = true;
        desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
        desktop.onPaste = [&] {
            if (std::string_view(c.name).starts_with("value"))
                desktop.notify(DestinationObservation::Change::value);
        };
        const double start = desktop.seconds();
        ASSERT_EQ(paste(QStringLiteral("dictated")), sent);
        bool restored = false;
        auto settling = integration->settlePasteRestore();
        while (!restored && desktop.seconds() - start < 6.0) {
            const double now = desktop.seconds() - start;
            if (c.requestAt && std::abs(now - *c.requestAt) < 0.005)
                desktop.pasteboard->request();
            if (c.fetchAt && std::abs(now - *c.fetchAt) < 0.005)
                desktop.pasteboard->fetch();
            runPendingEvents();
            runPendingEvents();
            restored = settling.isReady();
            if (!restored)
                desktop.clock.advance(10ms);
        }
        ASSERT_TRUE(restored);
        EXPECT_NEAR(desktop.seconds() - start, c.restoredAt, 0.011);
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
        runUntilDone(settling);
    }
}

// A dictation after readable text that ends in a letter, a digit or a sentence mark starts with
// one space; nowhere else.
TEST_F(PasteFixture, DictatedWordsAfterAWordOrSentenceGetOneSpace)
{
    struct Case
    {
        const char *name;
        QString field;
        qint64 caret;
        QString dictated;
        QString pasted;
    };
    const Case cases[] = {
        {"after a word", QStringLiteral("how are you"), 11, QStringLiteral("Nice suit"), QStringLiteral(" Nice suit")},
        {"after a digit", QStringLiteral("room 12"), 7, QStringLiteral("is free"), QStringLiteral(" is free")},
        {"after a sentence", QStringLiteral("Done."), 5, QStringLiteral("Next one"), QStringLiteral(" Next one")},
        {"after an emoji and a word", QStringLiteral("a😀b"), 4, QStringLiteral("c"), QStringLiteral(" c")},
        {"after a space", QStringLiteral("how are "), 8, QStringLiteral("you"), QStringLiteral("you")},
        {"at the start", QStringLiteral("later text"), 0, QStringLiteral("First"), QStringLiteral("First")},
        {"after an opening bracket", QStringLiteral("see ("), 5, QStringLiteral("page 4"), QStringLiteral("page 4")},
        {"after a dash", QStringLiteral("well—"), 5, QStringLiteral("maybe"), QStringLiteral("maybe")},
        {"words that start with a mark", QStringLiteral("yes"), 3, QStringLiteral(", and more"), QStringLiteral(", and more")},
        {"between unspaced characters", QStringLiteral("你好"), 2, QStringLiteral("世界"), QStringLiteral("世界")},
        {"after an emoji", QStringLiteral("ok 😀"), 5, QStringLiteral("fine"), QStringLiteral("fine")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.textField(QStringLiteral("field"), {c.caret, 0}, c.field);
        desktop.pasteboard->markedTexts.clear();
        EXPECT_EQ(paste(c.dictated), sent);
        EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{c.pasted});
        settle();
    }

    // A field whose text cannot be read gets the words as they are.
    desktop.textField(QStringLiteral("field"), {11, 0}, QStringLiteral("how are you"));
    desktop.node(QStringLiteral("field")).text.clear();
    desktop.pasteboard->markedTexts.clear();
    EXPECT_EQ(paste(QStringLiteral("Nice suit")), sent);
    EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{QStringLiteral("Nice suit")});
    settle();

    // Insert here follows the same rule; a voice rewrite replaces its selection exactly.
    desktop.textField(QStringLiteral("field"), {11, 0}, QStringLiteral("how are you"));
    desktop.pasteboard->markedTexts.clear();
    runUntilDone(integration->insertHere(QStringLiteral("Nice suit")));
    EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{QStringLiteral(" Nice suit")});
}

// Our own shortcut's grab takes the focus from the field and gives it back: once the focus has
// settled on the captured field and window again, the paste goes ahead; a paste asked for while
// the grab is held waits for its release.
TEST_F(PasteFixture, OurOwnGrabMovingTheFocusAwayAndBackIsNoChange)
{
    const auto run = [this](std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += 10ms) {
            runPendingEvents();
            desktop.clock.advance(10ms);
        }
        runPendingEvents();
    };
    integration->captureTarget(false, false);
    ASSERT_TRUE(integration->target());
    const AccessibleRead focused = desktop.node(QStringLiteral("app")).attributes.value(QStringLiteral("AXFocusedUIElement"));
    desktop.grabbed = true;
    desktop.set(QStringLiteral("app"), QStringLiteral("AXFocusedUIElement"), FakeDesktop::element(QStringLiteral("window")));
    desktop.notify(DestinationObservation::Change::contentOrFocus);
    run(1s);
    EXPECT_FALSE(integration->targetChanged()) << "decided while our grab held the keyboard";
    EXPECT_TRUE(integration->focusCheckPending());

    auto pasting = integration->paste(QStringLiteral("dictated"));
    run(300ms);
    EXPECT_TRUE(desktop.posted.isEmpty()) << "pasted while our grab held the keyboard";
    desktop.grabbed = false;
    desktop.node(QStringLiteral("app")).attributes[QStringLiteral("AXFocusedUIElement")] = focused;
    desktop.notify(DestinationObservation::Change::contentOrFocus);
    run(500ms);
    ASSERT_TRUE(pasting.isReady());
    EXPECT_EQ(runUntilDone(std::move(pasting)), sent);
    EXPECT_EQ(desktop.posted.size(), 4);
}

// The focus settling anywhere but the captured field is the user's choice: the words stay.
TEST_F(PasteFixture, FocusThatSettlesOnAnotherFieldIsAChange)
{
    integration->captureTarget(false, false);
    desktop.textField(QStringLiteral("other"));
    desktop.notify(DestinationObservation::Change::contentOrFocus);
    EXPECT_FALSE(integration->targetChanged());
    for (int i = 0; i < 20; ++i) {
        runPendingEvents();
        desktop.clock.advance(10ms);
    }
    runPendingEvents();
    EXPECT_TRUE(integration->targetChanged());
    EXPECT_EQ(integration->targetNotice(), QStringLiteral("Text field changed. Your transcript will stay in Quenmar."));
    EXPECT_EQ(runUntilDone(integration->paste(QStringLiteral("dictated"))),
              QStringLiteral("Text ready. Focus changed; automatic insertion was skipped."));
    EXPECT_TRUE(desktop.posted.isEmpty());
}

TEST_F(PasteFixture, WithoutObservationTheRestoreWaitsTheWholeGracePeriod)
{
    integration->captureTarget(false, false);
    desktop.observable = false; // the field can be watched at capture, not once the shortcut is posted
    desktop.onPaste = [this] { desktop.notify(DestinationObservation::Change::value); };
    runUntilDone(integration->paste(QStringLiteral("dictated")));
    EXPECT_NEAR(settle(), 1.5, 0.011);
}

TEST_F(PasteFixture, ConcealedItemsAreNotCopiedAndTheSentenceSaysSo)
{
    PasteboardItem secret;
    secret.entries = {{PasteboardTypes::plainText, QByteArrayLiteral("hunter2")},
                      {PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret")}};
    desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("mine")), secret};
    QString restored;
    integration->captureTarget(false, false);
    runUntilDone(integration->paste(QStringLiteral("dictated")));
    settle();
    ASSERT_EQ(desktop.pasteboard->contents.size(), 1);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("mine"));
}

TEST_F(PasteFixture, EmptyClipboardStaysEmpty)
{
    desktop.pasteboard->contents.clear();
    paste(QStringLiteral("dictated"));
    settle();
    EXPECT_TRUE(desktop.pasteboard->contents.isEmpty());
}

TEST_F(PasteFixture, AnotherCopyDuringTheWaitIsKept)
{
    paste(QStringLiteral("dictated"));
    desktop.pasteboard->foreignCopy(QStringLiteral("copied meanwhile"));
    settle();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("copied meanwhile"));
    EXPECT_TRUE(restores.isEmpty());
}

TEST_F(PasteFixture, FailedRestoreTellsTheHandler)
{
    paste(QStringLiteral("dictated"));
    desktop.pasteboard->refuseWrites = true;
    settle();
    EXPECT_EQ(restores, QStringList{QStringLiteral("failed")});
}

TEST_F(PasteFixture, SecondPasteSnapshotsTheUsersClipboardNotTheFirstTranscript)
{
    paste(QStringLiteral("first"));
    integration->captureTarget(false, false);
    auto second = integration->paste(QStringLiteral("second"));
    EXPECT_FALSE(second.isReady()); // waits for the first restore
    settle();
    runUntilDone(second);
    settle();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
}

TEST_F(PasteFixture, GuardsRefuseBeforeTheClipboardIsTouched)
{
    struct Case
    {
        const char *name;
        std::function<void(PasteFixture &)> arrange;
        QString text;
        InsertionFailure failure;
        QString sentence;
    };
    const QList<Case> cases{
        {"empty", [](PasteFixture &) {}, QString(), InsertionFailure::empty,
         QStringLiteral("Text ready. Copy the transcript to your text field.")},
        {"trailing newline", [](PasteFixture &) {}, QStringLiteral("line\n"), InsertionFailure::multiline,
         QStringLiteral("Review multiline text in Quenmar and copy it deliberately. Some command fields execute pasted lines.")},
        {"line separator", [](PasteFixture &) {}, QStringLiteral("a\u2028b"), InsertionFailure::multiline,
         QStringLiteral("Review multiline text in Quenmar and copy it deliberately. Some command fields execute pasted lines.")},
        {"lone carriage return", [](PasteFixture &) {}, QStringLiteral("a\rb"), InsertionFailure::multiline,
         QStringLiteral("Review multiline text in Quenmar and copy it deliberately. Some command fields execute pasted lines.")},
        {"modifier held", [](PasteFixture &f) { f.desktop.modifiers = 0x4; }, QStringLiteral("x"),
         InsertionFailure::modifiersHeld,
         QStringLiteral("Text ready. Release modifier keys, then copy and paste your transcript.")},
        {"changed target", [](PasteFixture &f) { f.integration->invalidateTarget(); }, QStringLiteral("x"),
         InsertionFailure::focusChanged, QStringLiteral("Text ready. Focus changed; automatic insertion was skipped.")},
        {"focus moved", [](PasteFixture &f) { f.desktop.set(QStringLiteral("app"), QStringLiteral("AXFocusedUIElement"), FakeDesktop::element(QStringLiteral("other"))); },
         QStringLiteral("x"), InsertionFailure::focusChanged, QStringLiteral("Text ready. Focus changed before insertion.")},
        {"clipboard unreadable", [](PasteFixture &f) { f.desktop.pasteboard->unreadable = true; }, QStringLiteral("x"),
         InsertionFailure::clipboardUnavailable,
         QStringLiteral("Text ready. The existing clipboard could not be preserved safely.")},
        {"no target", [](PasteFixture &f) { f.integration->releaseTarget(); }, QStringLiteral("x"),
         InsertionFailure::noEditableTarget, QStringLiteral("Text ready. Copy the transcript to your text field.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PasteFixture f;
        f.SetUp();
        f.integration->captureTarget(false, false);
        c.arrange(f);
        const int before = f.desktop.pasteboard->count;
        EXPECT_EQ(runUntilDone(f.integration->paste(c.text)), c.sentence);
        EXPECT_EQ(f.integration->insertionFailure(), c.failure);
        EXPECT_EQ(f.desktop.pasteboard->count, before);
        EXPECT_EQ(f.desktop.pasteboard->text(), QStringLiteral("user's own"));
        EXPECT_TRUE(f.desktop.posted.isEmpty());
        EXPECT_EQ(f.integration->pasteDispatchMilliseconds(), std::nullopt);
        EXPECT_FALSE(f.integration->target());
    }
}

TEST_F(PasteFixture, ModifierPressedAfterWritingRestoresAndRefuses)
{
    integration->captureTarget(false, false);
    desktop.pasteboard->onWriteText = [this] { desktop.modifiers = 0x40; };
    EXPECT_EQ(runUntilDone(integration->paste(QStringLiteral("x"))),
              QStringLiteral("Text ready. Release modifier keys, then copy and paste your transcript. Previous clipboard restored."));
    EXPECT_EQ(integration->insertionFailure(), InsertionFailure::modifiersHeld);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
    EXPECT_TRUE(desktop.posted.isEmpty());
}

TEST_F(PasteFixture, ForeignCopyBetweenWritingAndPostingIsLeftInPlace)
{
    integration->captureTarget(false, false);
    desktop.pasteboard->onWriteText = [this] { desktop.pasteboard->foreignCopy(QStringLiteral("theirs")); };
    EXPECT_EQ(runUntilDone(integration->paste(QStringLiteral("x"))),
              QStringLiteral("Text ready. Clipboard changed before the paste shortcut."));
    EXPECT_EQ(integration->insertionFailure(), InsertionFailure::clipboardChanged);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("theirs"));
}

TEST_F(PasteFixture, RefusedCaptureBlocksAutomaticPasteButNotInsertHere)
{
    desktop.node(QStringLiteral("field")).attributes.remove(QStringLiteral("AXSelectedTextRange"));
    EXPECT_EQ(paste(QStringLiteral("x")),
              QStringLiteral("Automatic paste skipped. The app cannot verify editing changes. Choose Insert here or Copy when ready."));
    EXPECT_EQ(integration->insertionFailure(), InsertionFailure::editingMetadata);
    EXPECT_EQ(runUntilDone(integration->insertHere(QStringLiteral("x"))), sent);
    EXPECT_TRUE(integration->pasteWasDispatched());
    EXPECT_TRUE(integration->pasteDispatchMilliseconds());
}

TEST_F(PasteFixture, CopyIsPlainAndRichCopyChecksItsItemFirst)
{
    EXPECT_TRUE(integration->copy(QStringLiteral("plain")));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("plain"));
    EXPECT_TRUE(desktop.pasteboard->markedTexts.isEmpty());
    EXPECT_FALSE(integration->copy(QStringLiteral("rich"), QByteArrayLiteral("not rtf")));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("plain"));
    EXPECT_TRUE(integration->copy(QStringLiteral("rich"), QByteArrayLiteral("{\\rtf1 rich}")));
    EXPECT_EQ(desktop.pasteboard->contents.first().types(),
              (QStringList{PasteboardTypes::plainText, QStringLiteral("text/rtf")}));
}
