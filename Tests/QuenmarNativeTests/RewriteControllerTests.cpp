// The voice rewrite over a scripted capture, a fake desktop and a scripted sender on a manual
// clock: the two presses, the request, the reply's reading, replace, undo, copy and every way out.
#include "NativeFakes.h"
#include "ScriptedCapture.h"

#include "QuenmarNative/Controls/RewriteController.h"

#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncOrigin.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quenmar {
namespace {

using Phase = RewriteController::Phase;

// A reply as the account's rewrite sends it, around the inner JSON text.
QByteArray reply(const QByteArray &inner, const QByteArray &status = "\"complete\"")
{
    // Wraps the inner text in a one-member object so that Qt does the JSON escaping, then cuts the
    // wrapper off again: mid(5) drops the five characters {"x": and chopped(1) the closing brace.
    // For {"text":"Hi."} this leaves "{\"text\":\"Hi.\"}", a quoted string ready to be placed in
    // the outer reply.
    const QByteArray quoted = QJsonDocument(QJsonObject{{QStringLiteral("x"), QString::fromUtf8(inner)}})
                                  .toJson(QJsonDocument::Compact)
                                  .mid(5)
                                  .chopped(1);
    // The status goes in as raw JSON, so a caller passes the quotes with it, as in
    // "\"incomplete\"".
    return "{\"status\":" + status + ",\"output\":[{\"content\":[{\"type\":\"output_text\",\"text\":" + quoted + "}]}]}";
}

// One controller with its fakes and a configurable sender. The capture and the desktop are
// declared before the controller because it is handed their addresses: members are built in
// declaration order and destroyed in reverse, so the controller goes first. The switches below are
// read when a press or a request reaches them, so a test sets them beforehand.
struct Rewrite
{
    // Its clock is also the controller's and the held reply's, so one advance() moves the
    // listening limit and a waiting answer together.
    ScriptedCapture capture;
    testing::FakeDesktop desktop;
    RewriteController rewrite{&capture, &desktop, &capture.clock};
    bool allowed = true;
    // Request bodies in the order the built-in sender got them. Requests that go through `through`
    // are not recorded here.
    QList<QByteArray> sent;
    // What the sender answers; `holding` keeps it waiting until the clock passes 5 s.
    std::function<QByteArray()> answer = [] { return reply(R"({"text":"Hello, Dana."})"); };
    bool holding = false;
    // Thrown while the sender is being made, before there is any request, which is how a missing
    // account session is played.
    std::optional<QString> factoryFailure;
    // Set, requests go this way instead of `answer`.
    RewriteController::Sender through;

    // Starts with a readable selection, so a test that is not about the selection can press at
    // once.
    Rewrite() { desktop.selection = RewriteSelection{QStringLiteral("hello dana"), QStringLiteral("Text Editor")}; }

    // One shortcut press. The same call starts listening and, while listening, ends it and sends
    // the request; which of the two happens depends on the controller's phase.
    void press(std::optional<QString> refusal = std::nullopt)
    {
        rewrite.toggle(NativeSettings{}, std::nullopt, std::move(refusal),
                       [this]() -> RewriteController::Sender {
                           // The failure is looked at before `through`, so it wins when both are
                           // set.
                           if (factoryFailure)
                               throw NativeIssue(*factoryFailure);
                           if (through)
                               return through;
                           // The coroutine reaches the fixture through the closure's captured
                           // pointer, also after it resumes, so whoever holds this sender has to
                           // keep it until the task has ended. The stop token is left unnamed:
                           // cancelling does not shorten the wait.
                           return [this](QByteArray body, std::stop_token) -> QCoro::Task<QByteArray> {
                               // Recorded before the wait, so a test can see the request while the
                               // reply is still held back.
                               sent.append(body);
                               if (holding) {
                                   auto waiting = capture.clock.sleep(5s, {});
                                   co_await waiting;
                               }
                               // Called inside the coroutine and after the wait, so an exception
                               // thrown by `answer` leaves through the task and reaches the
                               // controller as a failed request.
                               co_return answer();
                           };
                       },
                       [this] { return allowed; });
        settle();
    }
    // Speaks the instruction and presses the shortcut again.
    void instruct(const char *instruction)
    {
        // The words have to arrive while the controller is listening, so a press() must come
        // before this call.
        capture.onEvent(words(instruction, 0));
        press();
    }
    // Starts one of the controller's asynchronous actions and lets it go as far as it can without
    // the clock moving. The action may still be waiting on return: the paste test below advances
    // the clock afterwards and sees the replace complete.
    void run(QCoro::Task<> task)
    {
        // The handle is kept in a local until settle() has returned, rather than being dropped at
        // once.
        [[maybe_unused]] QCoro::Task<> running = std::move(task);
        settle();
    }
};

TEST(RewriteController, ReplacesTheSelectionWithTheRewriteAndUndoesItOnce)
{
    Rewrite r;
    r.press();
    ASSERT_EQ(r.rewrite.phase(), Phase::listening);
    EXPECT_EQ(r.rewrite.original(), QStringLiteral("hello dana"));
    EXPECT_EQ(r.rewrite.applicationName(), QStringLiteral("Text Editor"));
    r.instruct("  capitalise it\n");
    ASSERT_EQ(r.sent.size(), 1);
    // Compared byte for byte, so the member order and the compact spacing count too. The spaces
    // before the instruction and the line break after it are gone.
    EXPECT_EQ(r.sent.front(), R"({"instruction":"capitalise it","text":"hello dana"})");
    ASSERT_EQ(r.rewrite.phase(), Phase::review);
    EXPECT_EQ(r.rewrite.result(), QStringLiteral("Hello, Dana."));
    EXPECT_FALSE(r.rewrite.replaceBlocked());

    r.desktop.outcome = RewriteOutcome::replaced;
    r.run(r.rewrite.replace());
    EXPECT_EQ(r.desktop.replacements, QStringList{QStringLiteral("Hello, Dana.")});
    ASSERT_EQ(r.rewrite.phase(), Phase::replaced);
    // Undo is open only because the desktop reported `replaced`; the outcomes in the
    // blocked-replace test lead back to review instead.
    EXPECT_TRUE(r.rewrite.undoOffered());

    r.desktop.undoes = true;
    r.run(r.rewrite.undo());
    EXPECT_EQ(r.desktop.undos, 1);
    EXPECT_EQ(r.rewrite.phase(), Phase::idle);
    EXPECT_FALSE(r.rewrite.visible());
    // The selection is held through review and replace, and is let go exactly once by the time the
    // undo has closed the panel.
    EXPECT_EQ(r.desktop.rewriteFinishes, 1) << "the captured selection was not let go";
}

TEST(RewriteController, RefusalsBeforeListeningReadNothingAndLeaveANotice)
{
    // `arrange` spoils one precondition before the press, and `notice` is the sentence that must
    // remain afterwards. The first case needs no arranging because the refusal is an argument of
    // the press itself.
    const struct
    {
        const char *name;
        std::function<void(Rewrite &)> arrange;
        std::optional<QString> refusal;
        QString notice;
    } cases[] = {
        {"the caller's refusal", {}, QStringLiteral("Finish the current recording first, then try rewrite again."),
         QStringLiteral("Finish the current recording first, then try rewrite again.")},
        {"no account session",
         [](Rewrite &r) { r.factoryFailure = QStringLiteral("Sign in to Quenmar to rewrite text by voice."); },
         std::nullopt, QStringLiteral("Sign in to Quenmar to rewrite text by voice.")},
        {"no selection",
         [](Rewrite &r) { r.desktop.selection = RewriteSelectionError{RewriteSelectionError::Kind::noSelection, {}}; },
         std::nullopt, QStringLiteral("Select the text you want to rewrite first. Quenmar did not change anything.")},
        {"the capture does not start",
         [](Rewrite &r) { r.capture.startFailure = QStringLiteral("The microphone is busy."); }, std::nullopt,
         QStringLiteral("The microphone is busy.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rewrite r;
        // An empty std::function throws when called, and the first case has none.
        if (c.arrange)
            c.arrange(r);
        r.press(c.refusal);
        EXPECT_EQ(r.rewrite.phase(), Phase::idle);
        EXPECT_EQ(r.rewrite.notice(), c.notice);
        // Idle does not mean hidden: the panel stays up to show the notice. Compare the press that
        // is not allowed, below, which leaves it hidden.
        EXPECT_TRUE(r.rewrite.visible());
        EXPECT_TRUE(r.sent.isEmpty());
        EXPECT_TRUE(r.desktop.replacements.isEmpty());
    }
    // Not allowed at all: nothing happens.
    Rewrite r;
    r.allowed = false;
    r.press();
    EXPECT_FALSE(r.rewrite.visible());
}

TEST(RewriteController, RepliesThatCannotBeReadLeaveTheTextUnchanged)
{
    QByteArray deep;
    for (int i = 0; i < 600; ++i)
        deep += '[';
    // In the skipping case the item without content is passed over, then the part of type "x", and
    // the first output_text part gives {"text":"Yes"}, which is parsed once more to reach Yes. A
    // missing text in that first output_text part is a refusal, and the reader does not go on to
    // the next part.
    const struct
    {
        const char *name;
        // For the reply cut mid-way, chopped(7) takes the five closing brackets, the quote that
        // ends the inner string and the inner brace, so the outer JSON stops inside a string.
        QByteArray body;
        std::optional<QString> text; // none: refused
    } cases[] = {
        {"plain", reply(R"({"text":"Hi."})"), QStringLiteral("Hi.")},
        {"leading spaces kept", reply(R"({"text":"  Hi."})"), QStringLiteral("  Hi.")},
        {"items without content are skipped",
         R"({"status":"complete","output":[{"type":"reasoning"},{"content":[{"type":"x","text":"no"},{"type":"output_text","text":"{\"text\":\"Yes\"}"}]}]})",
         QStringLiteral("Yes")},
        {"status missing", R"({"output":[{"content":[{"type":"output_text","text":"{\"text\":\"Hi\"}"}]}]})", std::nullopt},
        {"status incomplete", reply(R"({"text":"Hi."})", "\"incomplete\""), std::nullopt},
        {"no output", R"({"status":"complete"})", std::nullopt},
        {"first part has no text",
         R"({"status":"complete","output":[{"content":[{"type":"output_text"},{"type":"output_text","text":"{\"text\":\"Hi\"}"}]}]})",
         std::nullopt},
        {"a second member", reply(R"({"text":"Hi.","note":"x"})"), std::nullopt},
        {"another member only", reply(R"({"result":"Hi."})"), std::nullopt},
        {"a value that is no string", reply(R"({"text":3})"), std::nullopt},
        {"only spaces", reply(R"({"text":"  \n "})"), std::nullopt},
        {"inner text is no JSON", reply("Hi."), std::nullopt},
        {"cut mid-way", reply(R"({"text":"Hi."})").chopped(7), std::nullopt},
        {"invalid UTF-8", "{\"status\":\"complete\",\"output\":[\"\xff\xfe\"]}", std::nullopt},
        {"nested past the reader's depth", "{\"status\":\"complete\",\"output\":" + deep + "}", std::nullopt},
        {"a part of the wrong type", R"({"status":"complete","output":[{"content":[7]}]})", std::nullopt},
        {"empty body", QByteArray(), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both ways of being wrong are caught: a text where a refusal was due differs from the
        // empty optional, and a refusal where a text was due fails in the handler.
        try {
            const QString text = RewriteController::text(c.body);
            EXPECT_EQ(std::optional(text), c.text);
        } catch (const NativeIssue &issue) {
            EXPECT_EQ(c.text, std::nullopt) << issue.message().toStdString();
            // The reason for a refusal is not told apart: bad JSON, a wrong status and a blank
            // text give the same sentence.
            EXPECT_EQ(issue.message(), RewriteController::unreadableSentence);
        }
    }
}

// The loopback account service's relay over the real transport: its rule for the instruction is
// what the panel offers, and its refusals are the rejection's sentence with nothing replaced.
TEST(RewriteController, TheLoopbackAccountRewritesByTheInstructionOrRefusesWithItsReason)
{
    // Keeps proxy settings of the machine away from the loopback requests. The change is to the
    // whole process, so tests that run later in it see these variables unset as well.
    for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    testing::TestAccountService service;
    // The service listens before its origin is read for the client below.
    ASSERT_TRUE(service.listen());
    const QString token = service.issueToken(service.addAccount(QStringLiteral("ada@example.com"), QString(12, u'p'),
                                                                QStringLiteral("Ada")).id);
    // Shared by all the cases. The account's token is not part of the client; the sender passes it
    // with every call.
    const auto client = std::make_shared<SyncClient>(SyncOrigin(service.origin()),
                                                     std::make_shared<URLSessionSyncTransport>(),
                                                     SyncClient::Client::desktop, std::nullopt);
    const struct
    {
        const char *instruction;
        std::optional<QString> rejection; // what the service is told to refuse with
        std::optional<QString> result;    // none: refused
        QString notice;
    } cases[] = {
        {"make it upper case", std::nullopt, QStringLiteral("HELLO DANA"), {}},
        {"reverse the words", std::nullopt, QStringLiteral("dana hello"), {}},
        {"make it sing", std::nullopt, std::nullopt, CleanupRejection::message(VoiceRewriteRejection::refusalText)},
        {"make it upper case", QStringLiteral("number-change"), std::nullopt,
         CleanupRejection::message(VoiceRewriteRejection::numberChange)},
        // An unknown reason is a plain 422 (the account layer words it; this road has none).
        {"make it upper case", QStringLiteral("no-such-reason"), std::nullopt,
         QStringLiteral("Quenmar could not rewrite this text. Your text is unchanged.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.instruction);
        // Set anew for each case, also to none, so that a refusal does not carry over into the
        // next one.
        service.rewriteRejection = c.rejection;
        Rewrite r;
        // Captures by reference, which holds because the client and the token outlive `r`, made
        // afresh in every pass. The controller's stop token is handed on to the real request.
        r.through = [&](QByteArray body, std::stop_token stop) {
            return client->cloudAI(CloudAIOperation::rewrite, std::move(body), token, std::move(stop));
        };
        r.press();
        r.instruct(c.instruction);
        // The network does not follow the manual clock, so the event loop is run in real time
        // until the phase leaves `working`. After ten seconds the loop gives up, and the phase
        // checks below fail instead of the test hanging.
        QDeadlineTimer deadline(10s);
        while (r.rewrite.phase() == Phase::working && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        if (c.result) {
            // Prints the notice on failure, since a refused rewrite leaves its reason there.
            ASSERT_EQ(r.rewrite.phase(), Phase::review) << r.rewrite.notice().value_or(QString()).toStdString();
            EXPECT_EQ(r.rewrite.result(), *c.result);
        } else {
            EXPECT_EQ(r.rewrite.phase(), Phase::idle);
            EXPECT_EQ(r.rewrite.notice(), c.notice);
        }
        EXPECT_TRUE(r.desktop.replacements.isEmpty());
    }
}

TEST(RewriteController, AFailedRequestEndsTheSessionWithItsSentence)
{
    using R = VoiceRewriteRejection;
    // The answers throw inside the sender, apart from the last, which returns a body that cannot
    // be parsed. A rejection is worded by its kind and a NativeIssue keeps its own message, while
    // any other exception gets the general sentence, so "socket" is not shown.
    const struct
    {
        const char *name;
        std::function<QByteArray()> answer;
        QString notice;
    } cases[] = {
        {"refused as empty", [] () -> QByteArray { throw VoiceRewriteRejectionError(R::empty); },
         CleanupRejection::message(R::empty)},
        {"refused for a number", [] () -> QByteArray { throw VoiceRewriteRejectionError(R::numberChange); },
         QStringLiteral("The rewrite changed a number, so Quenmar did not use it. Name the number in your instruction "
                        "if you meant to change it. Your text is unchanged.")},
        {"refused for code", [] () -> QByteArray { throw VoiceRewriteRejectionError(R::codeChange); },
         CleanupRejection::message(R::codeChange)},
        {"the account's sentence",
         [] () -> QByteArray { throw NativeIssue(QStringLiteral("Quenmar's servers had a problem. Try again soon.")); },
         QStringLiteral("Quenmar's servers had a problem. Try again soon.")},
        {"anything else", [] () -> QByteArray { throw std::runtime_error("socket"); },
         QStringLiteral("Quenmar could not rewrite this text. Your text is unchanged.")},
        {"unreadable", [] { return QByteArray("{"); }, RewriteController::unreadableSentence},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Rewrite r;
        r.answer = c.answer;
        r.press();
        r.instruct("shorter");
        EXPECT_EQ(r.rewrite.phase(), Phase::idle);
        EXPECT_EQ(r.rewrite.notice(), c.notice);
        // The failure clears the captured text and lets the selection go, so only the notice is
        // left of the session.
        EXPECT_TRUE(r.rewrite.original().isEmpty());
        EXPECT_TRUE(r.desktop.replacements.isEmpty());
        EXPECT_EQ(r.desktop.rewriteFinishes, 1);
    }
}

TEST(RewriteController, TheInstructionIsTrimmedAndCutAndItsListeningLimited)
{
    Rewrite r;
    r.press();
    // One letter more than the 500 that are sent, to show the cut at its edge.
    r.capture.onEvent(words(QString(501, u'a').toUtf8().constData(), 0));
    // One second short of the limit, so the next advance shows that the limit lies at 30 seconds
    // and not before. No second press follows: reaching the limit sends the request by itself.
    r.capture.clock.advance(29s);
    settle();
    EXPECT_EQ(r.rewrite.phase(), Phase::listening);
    r.capture.clock.advance(1s); // the 30-second limit ends the dictation
    settle();
    ASSERT_EQ(r.sent.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(r.sent.front()).object();
    EXPECT_EQ(body.value(QStringLiteral("instruction")).toString().size(), 500);

    // Only white space: nothing is sent, and the dictation says why.
    Rewrite blank;
    // The sender could be made here, so the empty `sent` below shows that the instruction was
    // stopped before the request.
    blank.press();
    blank.capture.onEvent(words(" \n ", 0));
    blank.press();
    EXPECT_TRUE(blank.sent.isEmpty());
    EXPECT_EQ(blank.rewrite.phase(), Phase::idle);
    EXPECT_EQ(blank.rewrite.notice(), EditorDictation::noSpeechSentence);

    // Nothing recognised before the limit: the dictation's own sentence.
    Rewrite silent;
    silent.press();
    silent.capture.clock.advance(30s);
    settle();
    EXPECT_EQ(silent.rewrite.phase(), Phase::idle);
    EXPECT_EQ(silent.rewrite.notice(), EditorDictation::noSpeechSentence);
}

TEST(RewriteController, PressesOnlyDoWhatTheirPhaseAllows)
{
    Rewrite r;
    // Stays set for both requests in this test, so each one waits for its own 5 seconds.
    r.holding = true;
    r.press();
    r.instruct("warmer");
    ASSERT_EQ(r.rewrite.phase(), Phase::working);
    r.press(); // while working: nothing
    EXPECT_EQ(r.rewrite.phase(), Phase::working);
    r.capture.clock.advance(5s);
    settle();
    ASSERT_EQ(r.rewrite.phase(), Phase::review);

    // A press during review reads the selection again and listens anew.
    r.desktop.selection = RewriteSelection{QStringLiteral("second"), QStringLiteral("Mail")};
    r.press();
    EXPECT_EQ(r.rewrite.phase(), Phase::listening);
    EXPECT_EQ(r.rewrite.original(), QStringLiteral("second"));
    // Starting anew lets the first selection go. The second is still held, so the count is one and
    // not two.
    EXPECT_EQ(r.desktop.rewriteFinishes, 1);

    // A reply that arrives after a cancel changes nothing.
    r.instruct("colder");
    ASSERT_EQ(r.rewrite.phase(), Phase::working);
    // The held sender takes no notice of the cancel, so the advance below lets its wait run out.
    // The result must stay empty and the panel hidden even then.
    r.rewrite.cancel();
    r.capture.clock.advance(5s);
    settle();
    EXPECT_EQ(r.rewrite.phase(), Phase::idle);
    EXPECT_FALSE(r.rewrite.visible());
    EXPECT_TRUE(r.rewrite.result().isEmpty());
}

TEST(RewriteController, AReplaceThatCannotHappenLeavesCopyAsTheWayOut)
{
    // Each outcome is an answer from the desktop after it was asked to replace. The controller
    // goes back to review with the new text kept, so that it can still be copied.
    const struct
    {
        RewriteOutcome outcome;
        const char *notice;
    } cases[] = {
        {RewriteOutcome::wholeDocument,
         "This would replace the whole field, so Quenmar did not. Copy the new text and paste it yourself."},
        {RewriteOutcome::targetChanged,
         "The text field or your selection changed, so Quenmar did not replace anything. Copy the new text instead."},
        {RewriteOutcome::multiline,
         "The new text has more lines than your selection, so Quenmar did not paste it. Copy it and paste it yourself."},
        {RewriteOutcome::failed, "Quenmar could not paste into this app. Copy the new text instead."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.notice);
        Rewrite r;
        r.press();
        r.instruct("fix");
        r.desktop.outcome = c.outcome;
        r.run(r.rewrite.replace());
        EXPECT_EQ(r.rewrite.phase(), Phase::review);
        EXPECT_TRUE(r.rewrite.replaceBlocked());
        EXPECT_EQ(r.rewrite.notice(), QString::fromUtf8(c.notice));
        // The fake recorded the first attempt although it failed, so the count stays at one only
        // if this second call stops in the controller.
        r.run(r.rewrite.replace());
        EXPECT_EQ(r.desktop.replacements.size(), 1) << "a blocked replace was tried again";
        // A failed copy must not close the panel, or the new text would be lost. The same call
        // closes it once the clipboard takes the text.
        r.desktop.copyTakes = false;
        r.rewrite.copy();
        EXPECT_EQ(r.rewrite.notice(), QStringLiteral("Quenmar could not use the clipboard. Try again."));
        EXPECT_EQ(r.rewrite.phase(), Phase::review);
        r.desktop.copyTakes = true;
        r.rewrite.copy();
        EXPECT_EQ(r.desktop.copied.last(), QStringLiteral("Hello, Dana."));
        EXPECT_FALSE(r.rewrite.visible());
    }

    // The selection was lost while the rewrite ran: Replace is blocked from the start.
    Rewrite lost;
    // Set before the press, and replace() is never called here: the block must already stand when
    // review begins.
    lost.desktop.targetLost = true;
    lost.press();
    lost.instruct("fix");
    EXPECT_EQ(lost.rewrite.phase(), Phase::review);
    EXPECT_TRUE(lost.rewrite.replaceBlocked());
}

TEST(RewriteController, APasteInProgressIsNotAbandonedAndAFailedUndoOffersTheOriginal)
{
    Rewrite r;
    r.press();
    r.instruct("fix");
    r.desktop.outcome = RewriteOutcome::replaced;
    // Holds the paste open for a second of the manual clock, so that the calls below meet the
    // controller in `replacing`.
    r.desktop.replacing = [&r]() -> QCoro::Task<> {
        auto waiting = r.capture.clock.sleep(1s, {});
        co_await waiting;
    };
    r.run(r.rewrite.replace());
    ASSERT_EQ(r.rewrite.phase(), Phase::replacing);
    // Neither the cancel nor the press may leave this phase: the paste is already under way in the
    // other app, and its outcome decides whether undo can be offered.
    r.rewrite.cancel();
    r.press();
    EXPECT_EQ(r.rewrite.phase(), Phase::replacing);
    r.capture.clock.advance(1s);
    settle();
    ASSERT_EQ(r.rewrite.phase(), Phase::replaced);

    r.desktop.undoes = false; // the text changed after the paste
    r.run(r.rewrite.undo());
    // The new text is still in place, so the phase stays `replaced`. What changes is the way out:
    // undo is withdrawn and copy now gives the original.
    EXPECT_EQ(r.rewrite.phase(), Phase::replaced);
    EXPECT_TRUE(r.rewrite.copiesOriginal());
    EXPECT_FALSE(r.rewrite.undoOffered());
    EXPECT_EQ(r.rewrite.notice(), QStringLiteral("Quenmar could not safely undo because the text changed. Copy the "
                                                 "original and paste it yourself."));
    // Does not reach the desktop, so its count of undos stays at one.
    r.run(r.rewrite.undo());
    EXPECT_EQ(r.desktop.undos, 1) << "a second undo was offered";
    // Copies "hello dana" and not the rewrite "Hello, Dana.", which a copy during review would
    // have given.
    r.rewrite.copy();
    EXPECT_EQ(r.desktop.copied.last(), QStringLiteral("hello dana"));
    EXPECT_FALSE(r.rewrite.visible());
}

} // namespace
} // namespace quenmar
