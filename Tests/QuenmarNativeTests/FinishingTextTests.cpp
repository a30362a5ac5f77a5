/*
 * Tests how dictated words become the text that gets inserted: the rule pass, the optional
 * on-device or cloud cleanup, the notice left when a cleanup fails, and the last formatting step.
 * A test usually scripts fake engines, puts them in a Host, takes a context from it with
 * liveContext, runs cleaned, and may pass the draft on to formattedDictationText. The Host keeps
 * state from one run to the next, in its shared documents and its cleanup jobs, so some tests
 * discard or cancel it between runs. Logged outcomes are checked by reading the files back from a
 * temporary folder.
 */
#include "QuenmarNative/Finishing/DictationText.h"
#include "FinishingFakes.h"

#include "QuenmarAudio/AudioDeadline.h"
#include "QuenmarCore/Account/UsageLimitReached.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Store/DiagnosticsLog.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/JsonValue.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quenmar {
namespace {

// The on-device engine: available or not; answers with a fixed text or throws a scripted error,
// after `after` seconds of a test clock when one is given.
struct FakeLocal final : TextRefining
{
    bool available = true;
    QString answer = u"Local."_s;
    // When set, this wins over the answer, and it is thrown again on later calls until a test
    // clears it. It is thrown after the wait, so a test can have a late failure.
    std::exception_ptr error;
    // Borrowed, not owned: the clock must outlive a refine call that is still sleeping on it.
    const ManualClock *clock = nullptr;
    double after = 0;
    QStringList calls;

    bool isAvailable() const override { return available; }
    QCoro::Task<> prewarm(WritingStyle, bool) override { co_return; }
    // The text is taken by value, so the coroutine frame holds its own copy while the sleep
    // suspends it.
    QCoro::Task<QString> refine(QString text, WritingStyle, bool, CleanupEvidence) override
    {
        // Recorded before the wait and the throw, so a call that fails or never finishes is
        // counted too.
        calls.append(text);
        if (clock && after > 0) {
            auto sleeping = clock->sleep(durationFromSeconds(after), {});
            co_await sleeping;
        }
        if (error)
            std::rethrow_exception(error);
        co_return answer;
    }
};

// Hands the code under test plain fields, so a test can change the evidence, the target or the
// engines between two runs without building a new host.
struct Host final : FinalCleanupHost
{
    CleanupEngines cleanupEngines;
    // Null by default, so diagnostics exist just in the tests that set a log. The pointer is
    // borrowed.
    DiagnosticsLog *log = nullptr;
    CleanupEvidence evidence;
    // liveContext copies this pointer and the next one, so host and context look at the same
    // documents: what a run leaves in one can be seen, or discarded, through the host.
    std::shared_ptr<DocumentCleanup> cloud = std::make_shared<DocumentCleanup>();
    std::shared_ptr<DocumentCleanup> local = std::make_shared<DocumentCleanup>();
    // Compared with the context in the evidence when a cleanup is about to be used. A different
    // value makes the run keep the rule text.
    std::optional<QString> target;
    // Tells the paths apart: it stays 0 where a run skips the live cleanup and reaches 1 in a live
    // run, even one whose engine throws.
    int refreshes = 0;
    DictationCleanup primary{350ms};
    DictationCleanup backup{350ms};

    const CleanupEngines &engines() const override { return cleanupEngines; }
    DiagnosticsLog *cleanupDiagnostics() const override { return log; }
    void refreshCleanupContext() override { ++refreshes; }
    CleanupEvidence activeCleanupEvidence() const override { return evidence; }
    std::shared_ptr<DocumentCleanup> cloudDocument() const override { return cloud; }
    std::shared_ptr<DocumentCleanup> localDocument() const override { return local; }
    std::optional<QString> targetCleanupContext() override { return target; }
    DictationCleanup &dictationCleanup() override { return primary; }
    DictationCleanup &localCleanup() override { return backup; }
    const Clock &uptimeClock() const override { return Clock::uptime(); }
};

// Shares the host's documents by pointer. The result is an ordinary value, so tests copy it and
// switch single settings, the mode or the live flag without touching the host.
DictationTextContext liveContext(const Host &host)
{
    DictationTextContext context;
    context.settings.removeFillers = true;
    context.settings.intelligentCleanup = true;
    context.cloudDocument = host.cloud;
    context.localDocument = host.local;
    return context;
}

TextSnippet snippet(const char *trigger, const char *text)
{
    return TextSnippet{QUuid::createUuid(), QString::fromUtf8(trigger), QString::fromUtf8(text)};
}

// Turns the coroutine into a blocking call with a limit of 5 seconds. Each call passes a new id,
// so two runs over one host are not the same dictation.
DictationTextDraft cleaned(Host &host, const QString &raw, const DictationTextContext &context, bool fromRecovery = false)
{
    return runUntilDone(DictationText::cleanedDictationText(raw, QUuid::createUuid(), fromRecovery, context, host),
                        5s);
}

// Gathers the outcome of the cleanup events in the log folder. Callers compare the whole list, so
// an extra event fails a test just as a missing one does.
QStringList outcomes(const QTemporaryDir &dir)
{
    QStringList found;
    for (const auto &name : QDir(dir.path()).entryList(QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const auto &line : file.readAll().split('\n')) {
            // A line that is not JSON, such as the empty piece after the last newline, parses to
            // an empty object. Its event name is then empty and the line is passed over.
            const QJsonObject event = QJsonDocument::fromJson(line).object();
            if (event.value(u"event"_s).toString() == u"dictation.cleanup"_s)
                found.append(event.value(u"outcome"_s).toString());
        }
    }
    return found;
}

// One host with a working engine serves the meeting, the recovery, the lone snippet and the
// switched-off cleanup, so the two checks at the end hold for all of them: the engine was never
// asked and the context never refreshed.
TEST(FinishingText, PathsThatSkipSentenceImprovement)
{
    auto local = std::make_shared<FakeLocal>();
    Host host;
    host.cleanupEngines.refiner = local;
    auto context = liveContext(host);
    context.settings.snippets = {snippet("sig", "Best regards, Ana")};

    auto meeting = context;
    // The filler "um" survives although removeFillers is on, so a meeting skips the rule pass as
    // well as the engine.
    meeting.mode = CaptureMode::meeting;
    const auto meetingDraft = cleaned(host, u"um so hello there"_s, meeting);
    EXPECT_EQ(meetingDraft.text, u"um so hello there"_s);
    EXPECT_TRUE(meetingDraft.cleansProse);
    EXPECT_FALSE(meetingDraft.notice);
    const auto meetingText = DictationText::formattedDictationText(meetingDraft, false, meeting);
    EXPECT_EQ(meetingText.text, u"um so hello there"_s);
    EXPECT_EQ(meetingText.insertText, u"um so hello there"_s);

    // Recovered words come back as they were: the filler, the trigger "sig" and the word "comma"
    // all stay, and no snippet is noted for later.
    const auto recovered = cleaned(host, u"um hello sig comma"_s, context, true);
    EXPECT_EQ(recovered.text, u"um hello sig comma"_s);
    EXPECT_FALSE(recovered.snippet);
    EXPECT_FALSE(recovered.notice);
    // Turned on so that the next line can show the recovery flag overriding it: "comma" stays a
    // word. The setting also remains on in this context for the steps below.
    context.settings.spokenPunctuation = true;
    EXPECT_EQ(DictationText::formattedDictationText(recovered, true, context).insertText, u"um hello sig comma"_s);

    // The whole utterance is a trigger, so the snippet's text is the result. With cleansProse
    // false, formatting leaves that text alone.
    const auto onlySnippet = cleaned(host, u"sig"_s, context);
    EXPECT_EQ(onlySnippet.text, u"Best regards, Ana"_s);
    EXPECT_FALSE(onlySnippet.cleansProse);
    EXPECT_FALSE(onlySnippet.notice);
    const auto formatted = DictationText::formattedDictationText(onlySnippet, false, context);
    EXPECT_EQ(formatted.text, u"Best regards, Ana"_s);
    EXPECT_EQ(formatted.insertText, u"Best regards, Ana"_s);

    auto off = context;
    // removeFillers is still on, so the rules drop "um" by themselves, and a cleanup the user
    // switched off leaves no notice.
    off.settings.intelligentCleanup = false;
    const auto rulesOnly = cleaned(host, u"um hello there"_s, off);
    EXPECT_FALSE(rulesOnly.notice);
    EXPECT_FALSE(rulesOnly.text.contains(u"um"_s));

    EXPECT_TRUE(local->calls.isEmpty());
    EXPECT_EQ(host.refreshes, 0);
}

// Runs the same words three times to separate the cases: unavailable for good gives rule text
// without a notice, unavailable for now gives rule text with one, and a cloud refiner cleans
// regardless of the on-device engine.
TEST(FinishingText, OnDeviceEngineThatCanNeverRunIsTreatedAsOff)
{
    auto local = std::make_shared<FakeLocal>();
    local->available = false;
    Host host;
    host.cleanupEngines.refiner = local;
    host.cleanupEngines.status = [] { return u"On-device cleanup is not available on this computer."_s; };
    bool forGood = true;
    // Captured by reference, so flipping the variable changes what the host's engine reports in
    // later runs.
    host.cleanupEngines.unavailableForGood = [&] { return forGood; };
    const auto context = liveContext(host);

    const auto off = cleaned(host, u"hello there"_s, context);
    EXPECT_EQ(off.text, u"Hello there"_s);
    EXPECT_FALSE(off.notice);
    EXPECT_EQ(host.refreshes, 0);

    // A passing "not ready" keeps the notice.
    forGood = false;
    const auto passing = cleaned(host, u"hello there"_s, context);
    EXPECT_EQ(passing.text, u"Hello there"_s);
    EXPECT_EQ(passing.notice, u"Cleanup could not finish. Your words are kept."_s);

    // With a cloud refiner the session still gets sentence improvement.
    host.primary.cancel(); // as after every save
    host.backup.cancel();
    forGood = true;
    auto cloudContext = context;
    auto cloud = std::make_shared<FakeCloud>();
    cloudContext.cloudRefiner = cloud;
    const auto viaCloud = cleaned(host, u"hello there"_s, cloudContext);
    // The full stop tells the two results apart: the rules alone give "Hello there", the cloud
    // gives "Hello there.".
    EXPECT_EQ(viaCloud.text, u"Hello there."_s);
    EXPECT_FALSE(viaCloud.notice);
    EXPECT_EQ(cloud->requests, 1);
}

// The engine throws a different error in each case. The draft must then be the rule text, here the
// raw words with a capital, with the notice that fits the error and one logged outcome.
TEST(FinishingText, FailuresKeepTheRuleTextWithTheirNotice)
{
    struct Case
    {
        const char *name;
        std::exception_ptr error;
        QString notice;
        QString outcome;
    };
    // The expected notice is asked from this same object in the table below, so the test does not
    // repeat its wording.
    const UsageLimitReached quota(UsageLimitReached::Kind::cleanup, Date(800'000'000), false);
    // The number change has its own outcome name in the log. The other three errors share "failed"
    // and differ just in the notice.
    const Case cases[] = {
        {"number change", std::make_exception_ptr(DictationCleanupRejectionError(DictationCleanupRejection::numberChange)),
         u"Cleanup changed a number or time. Original wording was kept."_s, u"number-change"_s},
        {"instruction conflict",
         std::make_exception_ptr(DictationCleanupRejectionError(DictationCleanupRejection::instructionConflict)),
         u"Your custom instruction would change your words, so nothing was changed. Shorten or remove it in "
         u"Personalization. Original wording was kept."_s,
         u"failed"_s},
        {"quota", std::make_exception_ptr(quota), quota.message(QLocale(), false), u"failed"_s},
        {"network", std::make_exception_ptr(NativeIssue(u"offline"_s, true)),
         u"Cleanup could not finish. Your words are kept."_s, u"failed"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the log, so it is destroyed after it: the folder is still there while
        // the log shuts down.
        QTemporaryDir dir;
        DiagnosticsLog log(dir.path(), 1 << 20);
        auto local = std::make_shared<FakeLocal>();
        local->error = c.error;
        Host host;
        host.log = &log;
        host.cleanupEngines.refiner = local;
        const auto draft = cleaned(host, u"it costs 5 dollars"_s, liveContext(host));
        EXPECT_EQ(draft.text, u"It costs 5 dollars"_s);
        EXPECT_EQ(draft.notice, c.notice);
        EXPECT_EQ(outcomes(dir), QStringList{c.outcome});
        EXPECT_EQ(host.refreshes, 1);
    }
}

// A finished cleanup can still be turned down. It must belong to the field the evidence was taken
// from, and it must still hold the marker that stands for a snippet.
TEST(FinishingText, DestinationChangedOrSnippetLostKeepsTheRuleText)
{
    auto local = std::make_shared<FakeLocal>();
    Host host;
    host.cleanupEngines.refiner = local;
    host.evidence = CleanupEvidence({}, u"Dear team,"_s);
    host.target = u"Dear team,"_s;
    auto context = liveContext(host);
    const auto same = cleaned(host, u"hello there"_s, context);
    EXPECT_EQ(same.text, u"Local."_s);
    EXPECT_FALSE(same.notice);

    host.target = u"Another field"_s;
    // The context points to this same document, so discarding it here keeps the first run's work
    // out of the next one.
    host.local->discard();
    const auto moved = cleaned(host, u"hello again"_s, context);
    EXPECT_EQ(moved.text, u"Hello again"_s);
    EXPECT_EQ(moved.notice, u"Cleanup could not finish. Your words are kept."_s);

    // The cleanup dropped the snippet's marker: the rule text keeps it, and formatting restores it.
    host.evidence = {};
    context.settings.snippets = {snippet("sig", "Best regards, Ana")};
    host.local->discard();
    // The engine answers "Local." whatever it is sent, so the marker for "sig" is missing from its
    // text. The rule text is used instead, and formatting turns its marker into "Best regards,
    // Ana".
    const auto lost = cleaned(host, u"thanks sig"_s, context);
    EXPECT_EQ(lost.notice, u"Cleanup could not finish. Your words are kept."_s);
    ASSERT_TRUE(lost.snippet);
    EXPECT_EQ(DictationText::formattedDictationText(lost, false, context).insertText, u"Thanks Best regards, Ana"_s);
}

TEST(FinishingText, LongProtectedPassageNoticeOnlyOnSuccess)
{
    auto local = std::make_shared<FakeLocal>();
    Host host;
    host.cleanupEngines.refiner = local;
    // One unbroken run of 4100 letters, long enough to be held back from the engine as a protected
    // passage.
    const QString passage = QString(4100, u'x');
    const QString raw = u"hello there. "_s + passage;
    const auto kept = cleaned(host, raw, liveContext(host));
    EXPECT_EQ(kept.notice, u"Long protected passages were kept verbatim."_s);

    // Both notices could apply to the second run. The failure notice stands alone, since a run
    // that changed nothing has no need to say what it kept.
    local->error = std::make_exception_ptr(NativeIssue(u"busy"_s));
    host.local->discard();
    const auto failed = cleaned(host, u"hello again. "_s + passage, liveContext(host));
    EXPECT_EQ(failed.notice, u"Cleanup could not finish. Your words are kept."_s);
}

// The cloud's text is refused for a changed number and the on-device answer is used. The notice
// joins three parts in a fixed order: the kept passage, the reason for the refusal, the engine
// used instead.
TEST(FinishingText, RaceFallbackJoinsTheNotices)
{
    QTemporaryDir dir;
    DiagnosticsLog log(dir.path(), 1 << 20);
    auto local = std::make_shared<FakeLocal>();
    auto cloud = std::make_shared<FakeCloud>();
    cloud->error = std::make_exception_ptr(DictationCleanupRejectionError(DictationCleanupRejection::numberChange));
    Host host;
    host.log = &log;
    host.cleanupEngines.refiner = local;
    auto context = liveContext(host);
    context.cloudRefiner = cloud;
    const auto draft = cleaned(host, u"hello there. "_s + QString(4100, u'x'), context);
    EXPECT_EQ(draft.notice,
              u"Long protected passages were kept verbatim. Cleanup changed a number or time. Used on-device cleanup."_s);
    EXPECT_EQ(outcomes(dir), QStringList{u"fallback"_s});
    // Spoken punctuation is left to the cloud only for a text the cloud rewrote.
    context.settings.spokenPunctuation = true;
    // Filled by position, so a new or moved field in the draft type changes what these values
    // mean. The last one is the cloudRefined flag that is cleared below.
    DictationTextDraft plain{u"hello comma there"_s, std::nullopt, true, std::nullopt, true};
    EXPECT_EQ(DictationText::formattedDictationText(plain, false, context).insertText, u"hello comma there"_s);
    plain.cloudRefined = false;
    EXPECT_EQ(DictationText::formattedDictationText(plain, false, context).insertText, u"hello, there"_s);
}

// The same sentence with the spoken word "comma" goes through four ways of losing the cloud's text
// and one of keeping it. Where it is lost, formatting must still turn the word into a mark.
TEST(FinishingText, SpokenMarksArePunctuatedOnceWhateverTheCloudDid)
{
    struct Case
    {
        const char *name;
        bool live;
        std::function<void(FakeCloud &)> script;
        QString insert;
    };
    // The keys for scripted replies start with a capital because the cloud is sent the text after
    // the rules, not the raw words.
    const Case cases[] = {
        {"cloud fails", false,
         [](FakeCloud &c) { c.error = std::make_exception_ptr(NativeIssue(u"offline"_s, true)); },
         u"See you at 5 tomorrow, bye"_s},
        {"cloud fails in the race", true,
         [](FakeCloud &c) { c.error = std::make_exception_ptr(NativeIssue(u"offline"_s, true)); },
         u"See you at 5 tomorrow, bye"_s},
        {"guard refuses a changed number", false,
         [](FakeCloud &c) { c.replies.insert(u"See you at 5 tomorrow comma bye"_s, u"See you at 6 tomorrow, bye."_s); },
         u"See you at 5 tomorrow, bye"_s},
        {"cloud times out", false, [](FakeCloud &c) { c.hang = true; }, u"See you at 5 tomorrow, bye"_s},
        // The cloud's own text is kept as it wrote it: a literal word is never punctuated twice.
        {"cloud succeeds", false,
         [](FakeCloud &c) {
             // The reply has a comma and also the literal word "comma". A second punctuation pass
             // would turn that word into another mark.
             c.replies.insert(u"See you at 5 tomorrow comma bye"_s, u"See you at 5 tomorrow, comma bye."_s);
         },
         u"See you at 5 tomorrow, comma bye."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto local = std::make_shared<FakeLocal>();
        // With no on-device engine to fall back on, a cloud failure leads straight to the rule
        // text.
        local->available = false;
        auto cloud = std::make_shared<FakeCloud>();
        c.script(*cloud);
        Host host;
        host.cleanupEngines.refiner = local;
        // Short, so that the case with the hanging cloud runs out of time quickly.
        host.cleanupEngines.refinementDeadlineSeconds = 0.05;
        auto context = liveContext(host);
        context.live = c.live;
        context.cloudRefiner = cloud;
        context.settings.spokenPunctuation = true;
        const auto draft = cleaned(host, u"see you at 5 tomorrow comma bye"_s, context);
        // Releases the call that the hanging case left waiting. It must come after the draft is
        // in, or the cloud would not have hung for the whole deadline.
        cloud->hanging.request_stop();
        EXPECT_EQ(DictationText::formattedDictationText(draft, false, context).insertText, c.insert);
        EXPECT_EQ(cloud->requests, 1);
    }
}

// With live off the words are still cleaned, but outside the host's machinery: no context refresh,
// no job in the host's cleanup and no logged event, although a log is set.
TEST(FinishingText, NotLiveCallsTheOperationDirectlyAndWritesNoDiagnostics)
{
    QTemporaryDir dir;
    DiagnosticsLog log(dir.path(), 1 << 20);
    auto local = std::make_shared<FakeLocal>();
    Host host;
    host.log = &log;
    host.cleanupEngines.refiner = local;
    auto context = liveContext(host);
    context.live = false;
    context.chunkLimit = DictationTextContext::importChunkLimit;
    // A document of its own keeps this run out of the one the host shares with its live contexts.
    context.localDocument = std::make_shared<DocumentCleanup>();
    const auto draft = cleaned(host, u"hello there"_s, context);
    EXPECT_EQ(draft.text, u"Local."_s);
    EXPECT_EQ(host.refreshes, 0);
    EXPECT_FALSE(host.primary.job());
    EXPECT_TRUE(outcomes(dir).isEmpty());
}

// Calls the operation without the surrounding host logic. The second argument set to true
// restricts it to the device, even though the context still carries a cloud refiner.
TEST(FinishingText, OperationChoosesDocumentDeadlineAndRefiner)
{
    ManualClock clock;
    auto local = std::make_shared<FakeLocal>();
    local->available = false;
    auto cloud = std::make_shared<FakeCloud>();
    Host host;
    CleanupEngines engines;
    engines.refiner = local;
    engines.status = [] { return u"On-device cleanup is not ready yet."_s; };
    engines.clock = &clock;
    auto context = liveContext(host);
    context.cloudRefiner = cloud;

    auto viaCloud = DictationText::cleanupOperation(context, false, false, engines);
    EXPECT_EQ(runUntilDone(viaCloud(u"first one. second one."_s, {})), u"First one. second one."_s);
    EXPECT_EQ(cloud->requests, 1);
    // The finished text is kept under the words that were sent in, and just in the cloud document,
    // so a result of one engine is never found as the other's.
    EXPECT_TRUE(host.cloud->cached(u"first one. second one."_s));
    EXPECT_FALSE(host.local->cached(u"first one. second one."_s));

    // Local only: the local document, and the engine's sentence when nothing can clean the chunk.
    auto localOnly = DictationText::cleanupOperation(context, true, false, engines);
    try {
        runUntilDone(localOnly(u"first one."_s, {}));
        ADD_FAILURE() << "no on-device model";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.localizedDescription(), u"On-device cleanup is not ready yet."_s);
    }
    // Still the one request from before: the restricted operation failed rather than turn to the
    // cloud.
    EXPECT_EQ(cloud->requests, 1);
    // A spoken self-correction still comes back corrected.
    EXPECT_EQ(runUntilDone(localOnly(u"Let's meet at 3 pm, no, 4 pm."_s, {})), u"Let's meet at 4 pm."_s);

    // On the device the deadline is the shorter one.
    local->available = true;
    local->clock = &clock;
    // Far beyond the deadline, so the operation has to give up first. The 60 seconds at the end of
    // the test then let this sleep finish.
    local->after = 30;
    auto operation = DictationText::cleanupOperation(context, true, false, engines);
    std::optional<QString> failure;
    // The lambda captures nothing and takes what it needs as parameters. Parameters are copied
    // into the coroutine frame, while captures would live in the lambda object, which is gone at
    // the end of this statement.
    auto running = [](DictationRewrite op, std::optional<QString> *out) -> QCoro::Task<> {
        try {
            auto refining = op(u"a slow one."_s, {});
            co_await refining;
            *out = u"no failure"_s;
        } catch (const Error &e) {
            *out = e.localizedDescription();
        }
    }(operation, &failure);
    const Clock::Instant start = clock.now();
    // At most 300 steps of 10 ms, or 3 seconds of test time, so a missing deadline ends the loop
    // instead of hanging it. The expected 2.5 seconds come at about step 250.
    for (int i = 0; i < 300 && !failure; ++i) {
        clock.advance(10ms);
        runPendingEvents();
        runPendingEvents();
    }
    EXPECT_EQ(failure, u"The speech service did not respond in time. Try recording again."_s);
    // Time moves in 10 ms steps, so the timeout may be noticed one step late. The tolerance of
    // 0.015 allows that and no second step.
    EXPECT_NEAR(std::chrono::duration<double>(clock.now() - start).count(), 2.5, 0.015);
    clock.advance(60s); // lets the engine's own wait end
    runPendingEvents();
    runPendingEvents();
}

// The text sent ahead must equal the one the final pass would send, or the early work could not be
// reused. So "i use quen mar" already has its capital and the dictionary's spelling, and a lone
// trigger gives nothing to clean.
TEST(FinishingText, CleanupInputMatchesTheFinalRules)
{
    NativeSettings settings;
    settings.snippets = {snippet("sig", "Best regards, Ana")};
    settings.dictionary = {PhraseCorrection{QUuid::createUuid(), u"quen mar"_s, u"Quenmar"_s}};
    EXPECT_EQ(DictationText::cleanupInput(u"sig"_s, settings), std::nullopt);
    const auto input = DictationText::cleanupInput(u"i use quen mar"_s, settings);
    ASSERT_TRUE(input);
    EXPECT_EQ(*input, u"I use Quenmar"_s);
    settings.codingDictation = true;
    EXPECT_TRUE(DictationText::cleanupInput(u"open paren"_s, settings));
}

} // namespace
} // namespace quenmar
