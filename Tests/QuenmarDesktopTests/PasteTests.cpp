/*
 * Drives a DesktopIntegration through captureTarget, paste and the later clipboard restore, with a
 * fake desktop, pasteboard and clock in place of the real ones. A test arranges the fake, captures
 * a target, pastes, then steps simulated time and checks the returned sentence, the posted key
 * events and what the clipboard holds. The capture must come before paste, since paste works on
 * the captured target and forgets it afterwards. Hooks on the fake (onPaste, onWriteText, notify)
 * inject events at exact points between writing the clipboard, posting the shortcut and restoring.
 * Time moves in 10 ms steps with events run around them, so measured delays are compared with a
 * tolerance of about one step.
 */
#include "FakeDesktop.h"

#include "TestSupport/RunUntilDone.h"

#include <QTimer>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;

namespace {

// The answer for a shortcut that went out and was not judged unconfirmed. It promises no more than
// that, because plain cases without any fetch or field change also end with it. Tests compare it
// word for word.
const QString sent = QStringLiteral("Paste shortcut sent. If the app did not accept it, copy the transcript from History.");

struct PasteFixture : ::testing::Test
{
    // An empty body makes the fixture a concrete type, so the table tests can create a
    // PasteFixture of their own for each row. They must then call SetUp and TearDown by hand, as
    // the framework does so just for the fixture it made itself.
    void TestBody() override {}
    // Declared before the integration, which is built from this desktop's operations. Members are
    // destroyed in reverse order, so the integration goes first and never outlives the desktop it
    // works on.
    FakeDesktop desktop;
    std::unique_ptr<DesktopIntegration> integration;
    // Gets one entry for each call of the restore failure handler. An empty list therefore means
    // that no restore reported a failure, not that a restore took place.
    QStringList restores;

    void SetUp() override
    {
        // The caret after a space: the words go in as they are.
        desktop.textField(QStringLiteral("field"), {6, 0});
        // The text that must come back after a paste. Tests recognise a finished restore by seeing
        // it again, so it has to differ from every dictated text.
        desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
        integration = std::make_unique<DesktopIntegration>(desktop.operations());
        integration->setPasteRestoreFailureHandler([this] { restores.append(QStringLiteral("failed")); });
    }

    // The event loop and the clock together, 10 ms at a time.
    void run(std::chrono::milliseconds span)
    {
        // Events run before each step, so work already queued sees the time before the advance. A
        // span of 500 ms makes 50 steps; one that is not a multiple of 10 ms is rounded up, 15 ms
        // becoming two steps.
        for (auto t = std::chrono::milliseconds(0); t < span; t += std::chrono::milliseconds(10)) {
            runPendingEvents();
            desktop.clock.advance(std::chrono::milliseconds(10));
        }
        // Delivers what the last advance made due. Without it a timer ending exactly at the span
        // would still be waiting when the test looks.
        runPendingEvents();
    }

    QString paste(const QString &text)
    {
        // Each paste forgets its target, so a fresh capture is needed before every call. Tests
        // that must change something between capture and paste make the two calls themselves.
        integration->captureTarget(false, false);
        return runUntilDone(integration->paste(text));
    }

    double pendingIn() const
    {
        const auto deadlines = desktop.clock.pendingDeadlines();
        return deadlines.isEmpty() ? -1 : std::chrono::duration<double>(deadlines.first().sinceOrigin).count() - desktop.seconds();
    }

    // Ends a restore still waiting from the test body before the members are destroyed.
    void TearDown() override { settle(); }

    // Runs the clock until the restore has finished, and returns how long it took.
    double settle()
    {
        // The result is simulated seconds, not real ones. A restore due after 1.5 s costs about
        // 150 steps here and hardly any waiting.
        const double start = desktop.seconds();
        auto settling = integration->settlePasteRestore();
        // Stops after 400 steps of 10 ms, so at most 4 s of simulated time pass in this loop. A
        // wait that may last 5 s must be partly stepped by the test before it calls this.
        for (int i = 0; i < 400; ++i) {
            // Two rounds for each step: the first may finish something whose continuation is
            // queued as a new event, and the second lets that run before the clock moves. With one
            // round a result could be seen a step late.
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
    // Four posted events stand for one complete shortcut throughout these tests.
    EXPECT_EQ(desktop.posted.size(), 4);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("dictated"));
    // The transcript is written with a mark, which the fake records apart from the text. A plain
    // copy leaves this list empty, as the copy test checks.
    EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{QStringLiteral("dictated")});
    EXPECT_FALSE(integration->target()); // every insertion forgets its target
    // The clock moves by 0.01 s at a time, so the restore may be seen one step off; the extra
    // 0.001 absorbs floating point rounding.
    EXPECT_NEAR(settle(), 1.5, 0.011);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
    EXPECT_TRUE(restores.isEmpty());
}

TEST_F(PasteFixture, ValueChangeSoonAfterTheShortcutRestoresAtTheFloor)
{
    // The field reports its change during the shortcut itself, at time zero. The restore still
    // waits 0.1 s, the shortest wait, instead of the full 1.5 s of an unanswered paste.
    desktop.onPaste = [this] { desktop.notify(DestinationObservation::Change::value); };
    paste(QStringLiteral("dictated"));
    EXPECT_NEAR(settle(), 0.1, 0.011);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
}

// A clipboard that tells who asked (X11): only the target's own requests count. Its paste is over
// once its requests pause for the quiet time after its first fetch; a manager's fetch or the
// target's list of formats alone never end the wait early, and a target that never fetched is
// told as not confirmed when the wait ends.
TEST_F(PasteFixture, WhereTheClipboardTellsWhoAskedOnlyTheTargetsRequestsEndTheWait)
{
    // Two process ids that differ, which is how the requests in the table are told apart: rows
    // count those with the first id and ignore those with the second.
    const qint32 target = 100, manager = 200;
    struct Request
    {
        double at;
        qint32 pid;
        // True for a fetch of the words, false for a request that just asks which formats are
        // offered.
        bool text;
    };
    struct Case
    {
        const char *name;
        QList<Request> requests;
        double restoredAt;
        // Each row must set this, since the check below reads its value without testing for one.
        // In the rows without confirmation it equals the end of the wait.
        std::optional<double> toldAt; // when the sentence comes
        bool confirmed;
    };
    QList<Request> endless;
    // Fourteen requests at 0.2, 0.7 and so on up to 6.7 s. The gaps of 0.5 s are shorter than the
    // quiet time of 1 s, so a pause never ends this wait and the upper limit has to.
    for (double at = 0.2; at < 7.0; at += 0.5)
        endless.append({at, target, true});
    // The restore is due 1 s after the target's last request once it has fetched: five reads
    // ending at 1.7 give 2.7. Endless reads are cut off 5 s after the first fetch, so 0.2 gives
    // 5.2. Without a fetch the wait ends at 5.0, but a format list at 4.8 keeps it open long
    // enough for the fetch at 5.3, which then gives 6.3. The sentence comes at the first fetch,
    // not at the restore.
    const QList<Case> cases = {
        {"the target fetches at once", {{0.0, target, false}, {0.0, target, true}}, 1.0, 0.0, true},
        {"a browser's requests over 0.1 s",
         {{0.0, target, false}, {0.03, target, true}, {0.06, target, false}, {0.1, target, true}},
         1.1,
         0.03,
         true},
        {"a manager fetches first, the target later", {{0.0, manager, true}, {0.05, manager, false}, {0.3, target, true}}, 1.3, 0.3, true},
        {"the target reads five times",
         {{0.1, target, true}, {0.5, target, true}, {0.9, target, true}, {1.3, target, true}, {1.7, target, true}},
         2.7,
         0.1,
         true},
        {"the target never stops asking", endless, 5.2, 0.2, true},
        {"the manager fetches, the target lists the formats only", {{0.0, manager, true}, {0.2, target, false}}, 5.0, 5.0, false},
        {"the target lists the formats near the end, then fetches", {{4.8, target, false}, {5.3, target, true}}, 6.3, 5.3, true},
        {"nobody asks", {}, 5.0, 5.0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.pasteboard->tellsRequests = true;
        // The rows share one desktop, so the clipboard is put back to its starting state here.
        // Times are likewise taken relative to the row's own start.
        desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
        const double start = desktop.seconds();
        integration->captureTarget(false, false);
        auto pasting = integration->paste(QStringLiteral("dictated"));
        std::optional<double> toldAt, restoredAt;
        // The user's text is on the clipboard before the transcript is written as well as after
        // the restore. Seeing it counts as a restore once the transcript has been seen in between.
        bool placed = false;
        qsizetype next = 0;
        // The limit lies above the latest expected restore of 6.3 s, so a restore that never comes
        // fails the row instead of looping for ever.
        while (!restoredAt && desktop.seconds() - start < 8.0) {
            const double now = desktop.seconds() - start;
            // Hands over every request due by now, including several with the same time, in table
            // order. The margin of 0.001 keeps a request at 0.3 from slipping a step when the
            // summed clock reads slightly less.
            for (; next < c.requests.size() && c.requests[next].at <= now + 0.001; ++next)
                desktop.pasteboard->requestFrom(c.requests[next].pid, c.requests[next].text);
            runPendingEvents();
            runPendingEvents();
            if (!toldAt && pasting.isReady())
                toldAt = now;
            placed = placed || desktop.pasteboard->text() == QStringLiteral("dictated");
            if (placed && desktop.pasteboard->text() == QStringLiteral("user's own"))
                restoredAt = now;
            else
                desktop.clock.advance(10ms);
        }
        // Stops the test if no restore was seen, because the next line reads the optional's value.
        ASSERT_TRUE(restoredAt);
        EXPECT_NEAR(*restoredAt, c.restoredAt, 0.011);
        ASSERT_TRUE(toldAt);
        EXPECT_NEAR(*toldAt, *c.toldAt, 0.011);
        EXPECT_EQ(runUntilDone(pasting), c.confirmed ? sent : PasteTransaction::unconfirmedSentence);
        EXPECT_EQ(integration->pasteConfirmed(), c.confirmed);
        EXPECT_TRUE(integration->pasteWasDispatched());
        settle();
    }
}

// A clipboard manager that takes the clipboard over at once with a copy of the words: the paste
// still goes out, the target fetching from the manager unseen. A watched field that shows the
// words confirms them; one that does not leaves them unconfirmed; a window without a field is
// told that the manager took them over. The user's clipboard comes back over the manager's copy.
// A manager's copy of anything else is left in place, and the words stay here.
TEST_F(PasteFixture, AManagerTakingTheClipboardAtOnceIsNotFought)
{
    desktop.pasteboard->tellsRequests = true;
    struct Case
    {
        const char *name;
        bool field;
        bool fieldShowsWords;
        QString sentence;
        // An optional, because a paste can also be left with no verdict. The rows expect a
        // definite false, which an empty value would not match.
        std::optional<bool> confirmed;
    };
    const QList<Case> cases{
        {"the field shows the words", true, true, sent, true},
        {"the field does not", true, false, PasteTransaction::unconfirmedSentence, false},
        {"a window without a field", false, false, PasteTransaction::handedOverSentence, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without an accessible tree the capture takes the window itself as the target, with no
        // field to watch. The window client set next identifies it.
        desktop.accessibleTree = c.field;
        desktop.front->windowClient = 0x400000;
        desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
        desktop.pasteboard->onWriteText = [this] {
            desktop.pasteboard->onWriteText = {};
            // Told from the event loop, as the window system's notice is.
            desktop.pasteboard->foreignCopy(QStringLiteral("dictated"));
            QTimer::singleShot(0, [this] {
                // Looked up when the event runs, not when it is queued, because the handler may
                // have been removed by then.
                if (desktop.pasteboard->lost)
                    desktop.pasteboard->lost();
            });
        };
        desktop.onPaste = [&] {
            // Queued so that the change reaches the integration after the posting call has
            // returned, as a real app would answer later.
            if (c.fieldShowsWords)
                QTimer::singleShot(0, [this] { desktop.notify(DestinationObservation::Change::value); });
        };
        integration->captureTarget(false, false);
        auto pasting = integration->paste(QStringLiteral("dictated"));
        // Up to 7 s of simulated time, more than the 5 s after which an unanswered paste is given
        // up.
        for (int i = 0; i < 700 && !pasting.isReady(); ++i) {
            runPendingEvents();
            desktop.clock.advance(10ms);
        }
        EXPECT_TRUE(integration->pasteWasDispatched());
        EXPECT_EQ(runUntilDone(pasting), c.sentence);
        EXPECT_EQ(integration->pasteConfirmed(), c.confirmed);
        settle();
        // The clipboard holds a foreign copy at this point, yet it is overwritten because its text
        // equals the words that were pasted.
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
    }
    // The hook refers to the row of the loop above, which no longer exists here, so it must be
    // removed before the next paste posts anything.
    desktop.onPaste = {};
    desktop.accessibleTree = true;

    desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("user's own"))};
    desktop.pasteboard->onWriteText = [this] {
        desktop.pasteboard->onWriteText = {};
        // A copy with different text counts as the user's or another app's own content. It lands
        // between the write and the shortcut, so no keys are posted and no restore follows.
        desktop.pasteboard->foreignCopy(QStringLiteral("something else"));
    };
    EXPECT_EQ(paste(QStringLiteral("dictated")), QStringLiteral("Text ready. Clipboard changed before the paste shortcut."));
    EXPECT_FALSE(integration->pasteWasDispatched());
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("something else"));
}

// A dictation after readable text that ends in a letter, a digit or a sentence mark starts with
// one space; nowhere else.
TEST_F(PasteFixture, DictatedWordsAfterAWordOrSentenceGetOneSpace)
{
    struct Case
    {
        const char *name;
        QString field;
        // Counted in UTF-16 units, as QString does. The emoji takes two, so the end of the text
        // with a letter on each side of it is 4, not 3.
        qint64 caret;
        QString dictated;
        QString pasted;
    };
    // The character before the caret decides, together with the first dictated one: a comma after
    // "yes" gets no space. The two Chinese characters are letters too, yet nothing is added,
    // because that script is written without spaces.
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
        // The list grows with each marked write, so it is emptied to hold just this row's text.
        desktop.pasteboard->markedTexts.clear();
        EXPECT_EQ(paste(c.dictated), sent);
        EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{c.pasted});
        settle();
    }

    // A field whose text cannot be read gets the words as they are.
    desktop.textField(QStringLiteral("field"), {11, 0}, QStringLiteral("how are you"));
    // Takes the text away but leaves the caret at 11. The same field with readable text would get
    // the leading space.
    desktop.node(QStringLiteral("field")).text.clear();
    desktop.pasteboard->markedTexts.clear();
    EXPECT_EQ(paste(QStringLiteral("Nice suit")), sent);
    EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{QStringLiteral("Nice suit")});
    settle();

    // Insert here follows the same rule; a voice rewrite replaces its selection exactly.
    desktop.textField(QStringLiteral("field"), {11, 0}, QStringLiteral("how are you"));
    desktop.pasteboard->markedTexts.clear();
    // No capture comes before this call. The earlier paste forgot its target, so insertHere has to
    // find the field and its caret by itself.
    runUntilDone(integration->insertHere(QStringLiteral("Nice suit")));
    EXPECT_EQ(desktop.pasteboard->markedTexts, QStringList{QStringLiteral(" Nice suit")});
}

// Our own shortcut's grab takes the focus from the field and gives it back: once the focus has
// settled on the captured field and window again, the paste goes ahead; a paste asked for while
// the grab is held waits for its release.
TEST_F(PasteFixture, OurOwnGrabMovingTheFocusAwayAndBackIsNoChange)
{
    integration->captureTarget(false, false);
    ASSERT_TRUE(integration->target());
    // Kept so that exactly the same element can be put back later. The focus must return to the
    // captured field, not to one that resembles it.
    const AccessibleRead focused = desktop.node(QStringLiteral("app")).attributes.value(QStringLiteral("AXFocusedUIElement"));
    desktop.grabbed = true;
    desktop.set(QStringLiteral("app"), QStringLiteral("AXFocusedUIElement"), FakeDesktop::element(QStringLiteral("window")));
    desktop.notify(DestinationObservation::Change::contentOrFocus);
    // Far longer than the 200 ms within which a settled focus change is decided when nothing is
    // held, so the missing verdict is due to the grab.
    run(1s);
    EXPECT_FALSE(integration->targetChanged()) << "decided while our grab held the keyboard";
    EXPECT_TRUE(integration->focusCheckPending());

    auto pasting = integration->paste(QStringLiteral("dictated"));
    run(300ms);
    EXPECT_TRUE(desktop.posted.isEmpty()) << "pasted while our grab held the keyboard";
    // Released and refocused before the notice goes out, so that the check it starts finds the
    // final state.
    desktop.grabbed = false;
    desktop.node(QStringLiteral("app")).attributes[QStringLiteral("AXFocusedUIElement")] = focused;
    desktop.notify(DestinationObservation::Change::contentOrFocus);
    run(500ms);
    ASSERT_TRUE(pasting.isReady());
    EXPECT_EQ(runUntilDone(std::move(pasting)), sent);
    EXPECT_EQ(desktop.posted.size(), 4);
}

// Where the compositor gives our bubble the keyboard while it shows, the field loses the focus for
// the whole dictation, however long: once the bubble lets the keyboard go, the words go in; if the
// keyboard never comes back nothing is typed and the sentence says why.
TEST_F(PasteFixture, OurBubbleHoldingTheKeyboardDefersTheFocusCheckAndThePasteUntilItLetsGo)
{
    for (const bool returns : {true, false}) {
        SCOPED_TRACE(returns);
        // The rounds share the desktop, so the events of the first are dropped to let the counts
        // below speak for this round alone.
        desktop.posted.clear();
        integration->captureTarget(false, false);
        ASSERT_TRUE(integration->target());
        const AccessibleRead focused = desktop.node(QStringLiteral("app")).attributes.value(QStringLiteral("AXFocusedUIElement"));
        desktop.bubbleKeyboard = true;
        desktop.set(QStringLiteral("app"), QStringLiteral("AXFocusedUIElement"), FakeDesktop::element(QStringLiteral("window")));
        desktop.notify(DestinationObservation::Change::contentOrFocus);
        run(15s); // longer than any grab of our own shortcut
        EXPECT_FALSE(integration->targetChanged()) << "decided while our bubble held the keyboard";

        auto pasting = integration->paste(QStringLiteral("dictated"));
        run(500ms);
        EXPECT_TRUE(desktop.posted.isEmpty()) << "pasted while our bubble held the keyboard";
        if (returns) {
            desktop.bubbleKeyboard = false;
            desktop.node(QStringLiteral("app")).attributes[QStringLiteral("AXFocusedUIElement")] = focused;
            desktop.notify(DestinationObservation::Change::contentOrFocus);
        }
        // Has to cover both endings: the paste going ahead after the keyboard returns, and the
        // wait being given up when it does not.
        run(4s);
        ASSERT_TRUE(pasting.isReady());
        const QString said = runUntilDone(std::move(pasting));
        if (returns) {
            EXPECT_EQ(said, sent);
            EXPECT_EQ(desktop.posted.size(), 4);
        } else {
            EXPECT_EQ(said, QStringLiteral("Text ready. The keyboard stayed with Quenmar's recording bubble, so nothing "
                                           "was typed. Your words are on the clipboard and in History."));
            EXPECT_TRUE(desktop.posted.isEmpty());
            EXPECT_EQ(integration->insertionFailure(), InsertionFailure::focusChanged);
        }
        // Puts the focus back after the round in which it never returned, then gives the pending
        // check time to settle so that nothing carries over.
        desktop.bubbleKeyboard = false;
        desktop.node(QStringLiteral("app")).attributes[QStringLiteral("AXFocusedUIElement")] = focused;
        run(1s);
    }
}

// The focus settling anywhere but the captured field is the user's choice: the words stay.
TEST_F(PasteFixture, FocusThatSettlesOnAnotherFieldIsAChange)
{
    integration->captureTarget(false, false);
    // Setting up the second field also moves the focus to it; the notice on the next line makes
    // the integration look.
    desktop.textField(QStringLiteral("other"));
    desktop.notify(DestinationObservation::Change::contentOrFocus);
    // Still undecided right after the notice, since a focus that is merely passing through must
    // not count. The verdict comes within the 200 ms stepped below.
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

// An app on a busy machine that answers the focus check late is asked again with more time and
// gets the words; one that does not answer at all is never typed into.
TEST_F(PasteFixture, ASlowAppIsAskedAgainAndAFrozenOneIsRefused)
{
    // One delay that a repeated question with more time can cover, and one that is too long for
    // any of the attempts.
    for (const double delay : {0.1, 1.0}) {
        SCOPED_TRACE(delay);
        PasteFixture f;
        f.SetUp();
        f.integration->captureTarget(false, false);
        ASSERT_TRUE(f.integration->target());
        // Set after the capture, so the slowness meets the check before the paste and not the
        // capture itself.
        f.desktop.node(QStringLiteral("app")).readDelay = delay;
        auto pasting = f.integration->paste(QStringLiteral("dictated"));
        f.run(3s);
        ASSERT_TRUE(pasting.isReady());
        const QString said = runUntilDone(std::move(pasting));
        // Divides the two delays of the loop: 0.1 s must end in a paste and 1.0 s in a refusal.
        if (delay < 0.32) {
            EXPECT_EQ(said, sent);
            EXPECT_EQ(f.desktop.posted.size(), 4);
        } else {
            EXPECT_EQ(said, QStringLiteral("Text ready. Focus changed before insertion."));
            EXPECT_EQ(f.integration->insertionFailure(), InsertionFailure::focusChanged);
            EXPECT_TRUE(f.desktop.posted.isEmpty());
            // The refusal comes before anything is written, so the user's text is still there
            // without a restore.
            EXPECT_EQ(f.desktop.pasteboard->text(), QStringLiteral("user's own"));
        }
        f.TearDown();
    }
}

// A focus change whose check the app answers late is decided by the app's answer, not by the delay.
TEST_F(PasteFixture, ALateAnswerToAFocusCheckIsNoChange)
{
    for (const auto change : {DestinationObservation::Change::contentOrFocus, DestinationObservation::Change::selection}) {
        SCOPED_TRACE(int(change));
        PasteFixture f;
        f.SetUp();
        f.integration->captureTarget(false, false);
        f.desktop.node(QStringLiteral("app")).readDelay = 0.1;
        // Both nodes are slowed because a focus check asks the app while a selection check
        // concerns the field.
        f.desktop.node(QStringLiteral("field")).readDelay = 0.1;
        f.desktop.notify(change);
        f.run(2s);
        EXPECT_FALSE(f.integration->targetChanged());
        // A real move to another field must still be noticed afterwards. This shows that the late
        // answer was judged and that watching did not simply stop.
        f.desktop.textField(QStringLiteral("other"));
        f.desktop.notify(DestinationObservation::Change::contentOrFocus);
        f.run(2s);
        EXPECT_TRUE(f.integration->targetChanged());
        f.TearDown();
    }
}

TEST_F(PasteFixture, WithoutObservationTheRestoreWaitsTheWholeGracePeriod)
{
    integration->captureTarget(false, false);
    desktop.observable = false; // the field can be watched at capture, not once the shortcut is posted
    // The change is sent but cannot be heard any more. The 1.5 s expected below, instead of the
    // 0.1 s floor, shows that it had no effect.
    desktop.onPaste = [this] { desktop.notify(DestinationObservation::Change::value); };
    runUntilDone(integration->paste(QStringLiteral("dictated")));
    EXPECT_NEAR(settle(), 1.5, 0.011);
}

TEST_F(PasteFixture, ConcealedItemsAreNotCopiedAndTheSentenceSaysSo)
{
    // One item carrying a text and a hint that it came from a password manager. The hint applies
    // to the whole item, so its text must not be kept either.
    PasteboardItem secret;
    secret.entries = {{PasteboardTypes::plainText, QByteArrayLiteral("hunter2")},
                      {PasteboardTypes::passwordManagerHint, QByteArrayLiteral("secret")}};
    desktop.pasteboard->contents = {FakePasteboard::plain(QStringLiteral("mine")), secret};
    QString restored;
    integration->captureTarget(false, false);
    runUntilDone(integration->paste(QStringLiteral("dictated")));
    settle();
    // One of the two items comes back. The size is asserted first because it shows that the marked
    // item was dropped entirely, not just stripped of its hint.
    ASSERT_EQ(desktop.pasteboard->contents.size(), 1);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("mine"));
}

TEST_F(PasteFixture, EmptyClipboardStaysEmpty)
{
    // With nothing to bring back, the restore still has to remove the transcript rather than leave
    // it there.
    desktop.pasteboard->contents.clear();
    paste(QStringLiteral("dictated"));
    settle();
    EXPECT_TRUE(desktop.pasteboard->contents.isEmpty());
}

TEST_F(PasteFixture, AnotherCopyDuringTheWaitIsKept)
{
    paste(QStringLiteral("dictated"));
    // Arrives after the shortcut but before the restore is due. The restore then leaves the
    // clipboard alone, and giving way like this is not reported as a failure.
    desktop.pasteboard->foreignCopy(QStringLiteral("copied meanwhile"));
    settle();
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("copied meanwhile"));
    EXPECT_TRUE(restores.isEmpty());
}

TEST_F(PasteFixture, FailedRestoreTellsTheHandler)
{
    paste(QStringLiteral("dictated"));
    // Refused from here on, after the transcript was written, so the restore is the write that
    // fails.
    desktop.pasteboard->refuseWrites = true;
    settle();
    EXPECT_EQ(restores, QStringList{QStringLiteral("failed")});
}

TEST_F(PasteFixture, SecondPasteSnapshotsTheUsersClipboardNotTheFirstTranscript)
{
    paste(QStringLiteral("first"));
    integration->captureTarget(false, false);
    // Kept as a pending result instead of using the helper, because it cannot finish until the
    // clock moves. Were it to start at once, it would save "first" as the user's clipboard and
    // bring that back at the end.
    auto second = integration->paste(QStringLiteral("second"));
    EXPECT_FALSE(second.isReady()); // waits for the first restore
    // The first call ends the first restore and lets the second paste proceed; the later one ends
    // the restore that belongs to the second paste.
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
        // Runs after a successful capture, so each row spoils one thing and the refusal can be
        // traced to it. It receives the row's own fixture, not the one running the test.
        std::function<void(PasteFixture &)> arrange;
        QString text;
        InsertionFailure failure;
        QString sentence;
    };
    // Any kind of line break refuses the paste, even a single one at the end, a lone carriage
    // return or the Unicode line separator. The rows for empty text and for no target share a
    // sentence and are told apart by their failure value.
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
        // The text alone would not reveal a write followed by a restore. An unchanged count shows
        // that the clipboard was not written at all.
        const int before = f.desktop.pasteboard->count;
        EXPECT_EQ(runUntilDone(f.integration->paste(c.text)), c.sentence);
        EXPECT_EQ(f.integration->insertionFailure(), c.failure);
        EXPECT_EQ(f.desktop.pasteboard->count, before);
        EXPECT_EQ(f.desktop.pasteboard->text(), QStringLiteral("user's own"));
        EXPECT_TRUE(f.desktop.posted.isEmpty());
        // No shortcut was posted, so there is no time to report. A refusal also uses up the
        // target, which the next line checks.
        EXPECT_EQ(f.integration->pasteDispatchMilliseconds(), std::nullopt);
        EXPECT_FALSE(f.integration->target());
    }
}

TEST_F(PasteFixture, ModifierPressedAfterWritingRestoresAndRefuses)
{
    integration->captureTarget(false, false);
    // Pressed during the write, when the first modifier check has already passed. This exercises
    // the second check just before posting, and since the clipboard was changed by then, it must
    // be restored and the sentence gains its last part.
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
    // Same moment as in the test above, but now the clipboard belongs to someone else. Restoring
    // would destroy their copy, so it stays.
    desktop.pasteboard->onWriteText = [this] { desktop.pasteboard->foreignCopy(QStringLiteral("theirs")); };
    EXPECT_EQ(runUntilDone(integration->paste(QStringLiteral("x"))),
              QStringLiteral("Text ready. Clipboard changed before the paste shortcut."));
    EXPECT_EQ(integration->insertionFailure(), InsertionFailure::clipboardChanged);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("theirs"));
}

TEST_F(PasteFixture, RefusedCaptureBlocksAutomaticPasteButNotInsertHere)
{
    // Without a selection range the capture is refused, and the paste repeats that reason instead
    // of the general one for a missing target. The explicit insertHere below still goes through
    // with the same field.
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
    // The rich data is checked before the clipboard is cleared, so a rejected copy leaves the
    // earlier text in place.
    EXPECT_FALSE(integration->copy(QStringLiteral("rich"), QByteArrayLiteral("not rtf")));
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("plain"));
    EXPECT_TRUE(integration->copy(QStringLiteral("rich"), QByteArrayLiteral("{\\rtf1 rich}")));
    // Plain text comes first and the order is part of the comparison.
    EXPECT_EQ(desktop.pasteboard->contents.first().types(),
              (QStringList{PasteboardTypes::plainText, QStringLiteral("text/rtf")}));
}

// An application that offers assistive technologies nothing (a plain Xlib, Java or Wine window,
// perhaps without a process to name) is no terminal: its window gets the clipboard and Ctrl+V.
// Only a fetch by its own X client confirms the words; another client's fetch does not, a window
// that changed before the shortcut gets none, and the user's clipboard comes back each time.
TEST_F(PasteFixture, AWindowWithoutAnAccessibilityTreeTakesTheClipboardAndOnlyItsOwnFetchConfirms)
{
    const quint32 window = 0x400000, other = 0x600000;
    desktop.accessibleTree = false;
    desktop.pasteboard->tellsRequests = true;
    // Process id 0 means that the window names no process, so the client id has to identify the
    // target for both fetches and focus checks.
    desktop.front = RunningApplication{0, QStringLiteral("PlainX"), QStringLiteral("PlainX"), window};
    struct Case
    {
        const char *name;
        std::optional<quint32> fetchedBy;
        QString sentence;
    };
    const QList<Case> cases{
        {"its own fetch", window, sent},
        {"another client's fetch", other, PasteTransaction::unconfirmedSentence},
        {"nobody's", std::nullopt, PasteTransaction::unconfirmedSentence},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        desktop.onPaste = [&] {
            if (c.fetchedBy)
                desktop.pasteboard->requestFromClient(*c.fetchedBy, true);
        };
        EXPECT_EQ(integration->captureTarget(false, false), QStringLiteral("PlainX"));
        EXPECT_TRUE(integration->windowTarget());
        EXPECT_EQ(integration->captureFailure(), std::nullopt);
        // The list keeps growing over the rows, so each row compares with its own starting size.
        const qsizetype posted = desktop.posted.size();
        auto pasting = integration->paste(QStringLiteral("dictated"));
        for (int i = 0; i < 700 && !pasting.isReady(); ++i) {
            runPendingEvents();
            desktop.clock.advance(10ms);
        }
        EXPECT_EQ(runUntilDone(pasting), c.sentence);
        EXPECT_EQ(desktop.posted.size(), posted + 4);
        // An empty fetchedBy compares unequal to the window, so the row without a fetch expects
        // false, just like the one with another client's fetch.
        EXPECT_EQ(integration->pasteConfirmed(), c.fetchedBy == window);
        settle();
        EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));
    }

    // Another window in front by the time of the shortcut: no keys go to it.
    desktop.onPaste = {};
    // The window in front changes once the words are on the clipboard. The check before the
    // shortcut compares it with the captured one, refuses, and has the earlier content restored.
    desktop.pasteboard->onWriteText = [this] { desktop.front->windowClient = 0x800000; };
    const qsizetype posted = desktop.posted.size();
    EXPECT_EQ(paste(QStringLiteral("dictated")),
              QStringLiteral("Text ready. Focus changed before the paste shortcut. Previous clipboard restored."));
    EXPECT_EQ(desktop.posted.size(), posted);
    EXPECT_EQ(integration->insertionFailure(), InsertionFailure::focusChanged);
    EXPECT_EQ(desktop.pasteboard->text(), QStringLiteral("user's own"));

    // Where the clipboard cannot tell who fetched, nothing is pasted blind.
    desktop.pasteboard->onWriteText = {};
    // Without knowing who fetches, a window with no tree could never confirm a paste, so the
    // capture itself already refuses it.
    desktop.pasteboard->tellsRequests = false;
    integration->captureTarget(false, false);
    EXPECT_FALSE(integration->windowTarget());
    EXPECT_EQ(integration->captureFailure(), InsertionFailure::unverifiedTarget);
}
