/*
 * Checks how a document's text is cleaned sentence by sentence through a rewrite function, with
 * each answer cached and each running request shared. A scripted model plays the rewriter: it
 * records the keys it receives and upper-cases, refuses, fails or holds them as told. Tests run
 * refine() on the event loop and compare the joined text with the list of calls, which shows what
 * came from the cache. Later tests overlap many refines and stop some from another thread, and the
 * last one races the one-time resume that hands a result to a waiting coroutine.
 */
#include "QuenmarNative/Finishing/DocumentCleanup.h"

#include "QuenmarCore/Concurrency/CancellableWait.h"
#include "QuenmarCore/Concurrency/CoroutineResumer.h"
#include "QuenmarCore/Refinement/CleanupRejections.h"
#include "QuenmarCore/Support/Errors.h"
#include "TestSupport/RunUntilDone.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace quenmar {
namespace {

// Suspends once and comes back from the event loop, so that overlapping requests really overlap.
struct Yield
{
    CoroutineResumer resumer;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The handle must be in place before the post, because the post is what leads to the
        // coroutine being resumed.
        resumer.prepare(waiting);
        resumer.post();
    }
    void await_resume() const {}
};

// Keeps the resumer in a local of the awaiting coroutine and hands out only a small awaiter
// pointing at it. The object must therefore live across the whole wait, as once does in the model.
struct YieldOnce
{
    Yield yield;
    auto operator co_await() { return Passing{&yield}; }
    struct Passing
    {
        Yield *y;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { y->await_suspend(waiting); }
        void await_resume() const {}
    };
};

// A scripted model: upper-cases by default, refuses or fails the keys it is told to, and never
// answers a key marked to hang (until its request is stopped).
struct Model
{
    // Every key that was sent, in order and with repeats, including those that were then refused
    // or failed. A chunk served from the cache leaves no entry.
    QStringList calls;
    QHash<QString, DictationCleanupRejection> refuse;
    QSet<QString> fail;
    QSet<QString> hang;
    // Keys that answer only once `release` is stopped.
    QSet<QString> held;
    std::stop_source release;
    int active = 0;
    int maxActive = 0;

    // The returned function keeps a pointer to this model, so the model must outlive all requests
    // started through it.
    CleanupRewrite rewrite()
    {
        return [this](QString key, std::stop_token stop) -> QCoro::Task<QString> {
            calls.append(key);
            ++active;
            maxActive = std::max(maxActive, active);
            // The destructor lowers the count however the request ends, by an answer, a refusal or
            // a stop. Otherwise one failed request would inflate maxActive for those after it.
            struct Leave
            {
                int &n;
                ~Leave() { --n; }
            } leave{active};
            // Without this suspension each request would finish before the next one began, and
            // neither overlap nor joining could be seen.
            YieldOnce once;
            co_await once;
            if (hang.contains(key)) {
                // This wait ends only by a stop of the request, and its CancellationError leaves
                // the function, so a hanging key never yields a text.
                CancellableWait never(stop);
                co_await never;
            }
            if (held.contains(key)) {
                // Here the cancellation of the wait is the release signal. It is swallowed so that
                // the request goes on to give its normal answer.
                try {
                    CancellableWait until(release.get_token());
                    co_await until;
                } catch (const CancellationError &) {
                    // released
                }
            }
            if (auto found = refuse.constFind(key); found != refuse.cend())
                throw DictationCleanupRejectionError(*found);
            if (fail.contains(key))
                throw NativeIssue(u"The model failed."_s);
            co_return key.toUpper();
        };
    }
};

// Two sentences together exceed the limit: "a one. b two." has 13 characters, while "Done here."
// just fits with 10.
constexpr qsizetype sentenceLimit = 10; // one short sentence per chunk

// Runs one refine to its end on the event loop. What the refine throws comes out here, so tests
// can catch it directly.
QString refined(DocumentCleanup &document, const QString &text, Model &model, bool holdTail = false, int parallelism = 2)
{
    return runUntilDone(document.refine(text, parallelism, sentenceLimit, holdTail, model.rewrite()));
}

TEST(DocumentCleanupTests, SendsEachChunkOnceInTextOrderAndKeepsSpacing)
{
    DocumentCleanup document;
    Model model;
    // With a parallelism of 1 the order of calls is fixed. The chunks go out sorted by their text,
    // not by position, and "a two." is sent once although it occurs twice. The spaces and the line
    // break around the chunks come back unchanged.
    EXPECT_EQ(refined(document, u"  b one.  a two.\nc three. a two. "_s, model, false, 1),
              u"  B ONE.  A TWO.\nC THREE. A TWO. "_s);
    EXPECT_EQ(model.calls, (QStringList{u"a two."_s, u"b one."_s, u"c three."_s}));
    // All cached: nothing is sent again.
    EXPECT_EQ(refined(document, u"a two. b one."_s, model), u"A TWO. B ONE."_s);
    EXPECT_EQ(model.calls.size(), 3);
    EXPECT_EQ(refined(document, QString(), model), QString());
    EXPECT_FALSE(document.cached(u"a two."_s)) << "an empty text prunes the cache";
    // Whitespace alone holds no chunk, so it is returned as it is and no request is made.
    EXPECT_EQ(refined(document, u" \n  "_s, model), u" \n  "_s);
    EXPECT_EQ(model.calls.size(), 3);
}

TEST(DocumentCleanupTests, ParallelismIsOneOrTwo)
{
    // Each pair is the requested parallelism and the width expected: values below 1 count as 1 and
    // values above 2 as 2. Four chunks are enough to show a wider run if it happened.
    const std::pair<int, int> cases[] = {{-1, 1}, {0, 1}, {1, 1}, {2, 2}, {5, 2}};
    for (auto [parallelism, width] : cases) {
        DocumentCleanup document;
        Model model;
        refined(document, u"a one. b two. c three. d four."_s, model, false, parallelism);
        EXPECT_EQ(model.maxActive, width) << parallelism;
        EXPECT_EQ(model.calls.size(), 4);
    }
}

TEST(DocumentCleanupTests, HeldTailIsJudgedByItsLastCharacter)
{
    // Only the very last character decides. A closing quote, a bracket or a combining accent after
    // the full stop makes the text count as unfinished, while the ellipsis and both dandas end a
    // sentence.
    const std::pair<QString, bool> ends[] = {
        {u""_s, false},        {u"Done."_s, true},    {u"Done!"_s, true}, {u"Done?"_s, true},
        {u"Done\u2026"_s, true}, {u"Done\u0964"_s, true}, {u"Done\u0965"_s, true},
        {u"\"Done.\""_s, false}, {u"(Done.)"_s, false}, {u"Done"_s, false}, {u"Done.\u0301"_s, false},
    };
    for (const auto &[text, expected] : ends)
        EXPECT_EQ(DocumentCleanup::endsSentence(text), expected) << text.toStdString();

    DocumentCleanup document;
    Model model;
    // With the tail held back, "still going" is neither sent nor changed, because more words may
    // still follow it.
    EXPECT_EQ(refined(document, u"Done here. still going"_s, model, true), u"DONE HERE. still going"_s);
    EXPECT_EQ(model.calls, QStringList{u"Done here."_s});
    // The tail's own cleanup is used once exactly that text was cleaned.
    refined(document, u"still going"_s, model, false);
    EXPECT_EQ(refined(document, u"Done here. still going"_s, model, true), u"DONE HERE. STILL GOING"_s);
}

TEST(DocumentCleanupTests, RefusalIsRememberedUntilTheChunkLeavesTheText)
{
    DocumentCleanup document;
    Model model;
    model.refuse.insert(u"b two."_s, DictationCleanupRejection::numberChange);
    // The second round must meet the same refusal without asking the model again, so the count
    // below stays at 1.
    for (int round = 0; round < 2; ++round) {
        try {
            refined(document, u"a one. b two."_s, model);
            ADD_FAILURE() << "refusal expected";
        } catch (const DictationCleanupRejectionError &refusal) {
            EXPECT_EQ(refusal.rejection(), DictationCleanupRejection::numberChange);
        }
    }
    EXPECT_EQ(model.calls.count(u"b two."_s), 1);
    // Refining a text without "b two." drops the remembered refusal along with the chunk.
    EXPECT_EQ(refined(document, u"a one."_s, model), u"A ONE."_s);
    model.refuse.clear();
    EXPECT_EQ(refined(document, u"a one. b two."_s, model), u"A ONE. B TWO."_s) << "a forgotten refusal is sent again";
}

TEST(DocumentCleanupTests, OtherFailuresAreNotRemembered)
{
    DocumentCleanup document;
    Model model;
    model.fail.insert(u"a one."_s);
    EXPECT_THROW(refined(document, u"a one. b two."_s, model), NativeIssue);
    model.fail.clear();
    EXPECT_EQ(refined(document, u"a one. b two."_s, model), u"A ONE. B TWO."_s);
    // Once in the failed run and once more in the retry: unlike a refusal, an ordinary failure
    // leaves nothing behind that would block the next attempt.
    EXPECT_EQ(model.calls.count(u"a one."_s), 2);
}

TEST(DocumentCleanupTests, ParagraphsReportRefusedAndFailedChunks)
{
    DocumentCleanup document;
    Model model;
    // The first paragraph has a refused chunk between two good ones, the second a failing and a
    // refused one, the third only a good one.
    model.refuse.insert(u"b two."_s, DictationCleanupRejection::meaningChange);
    model.refuse.insert(u"e five."_s, DictationCleanupRejection::meaningChange);
    model.fail.insert(u"d four."_s);
    auto result = runUntilDone(document.refineParagraphs({u"a one. b two. c three."_s, u"d four. e five."_s, u"f six."_s}, 2,
                                                         sentenceLimit, model.rewrite()));
    ASSERT_EQ(result.paragraphs.size(), 3);
    // The refused chunk keeps its original words while its neighbours are cleaned. The two flags
    // stand for refused and failed.
    EXPECT_EQ(result.paragraphs[0], (DocumentCleanup::Paragraph{u"A ONE. b two. C THREE."_s, true, false}));
    // When a chunk fails, the paragraph is reported as failed only, even though its other chunk is
    // one the model refuses.
    EXPECT_EQ(result.paragraphs[1], (DocumentCleanup::Paragraph{u"d four. e five."_s, false, true}));
    EXPECT_EQ(result.paragraphs[2], (DocumentCleanup::Paragraph{u"F SIX."_s, false, false}));
    // The failure is carried next to the results instead of being thrown, so the good paragraphs
    // are not lost.
    ASSERT_TRUE(result.failure);
    EXPECT_THROW(std::rethrow_exception(result.failure), NativeIssue);
}

TEST(DocumentCleanupTests, SplitFailureKeepsTheDocument)
{
    DocumentCleanup document;
    Model model;
    const QString huge(2'097'153, u'a');
    try {
        refined(document, huge, model);
        ADD_FAILURE() << "too long";
    } catch (const NativeIssue &issue) {
        EXPECT_EQ(issue.localizedDescription(), u"This dictation is too long for sentence improvement. All original words are kept."_s);
    }
    // The preview answers a text that cannot be split with an empty list, where refine() throws.
    EXPECT_TRUE(document.preview(huge, sentenceLimit).isEmpty());
    EXPECT_TRUE(model.calls.isEmpty());
}

TEST(DocumentCleanupTests, StopRequestsEndsARefineButKeepsWhatIsCached)
{
    int changes = 0;
    // The callback counts changes. By the end only the cached "a one." has caused one; neither the
    // hanging request nor text taken from the cache adds to it.
    DocumentCleanup document([&] { ++changes; });
    Model model;
    refined(document, u"a one."_s, model);
    model.hang.insert(u"b two."_s);
    auto running = document.refine(u"a one. b two."_s, 2, sentenceLimit, false, model.rewrite());
    // Lets the request for "b two." reach its endless wait, so that there is something running to
    // stop. "a one." comes from the cache and is not in flight.
    runPendingEvents();
    EXPECT_EQ(document.inflightCount(), 1);
    document.stopRequests();
    EXPECT_THROW(runUntilDone(running), CancellationError);
    EXPECT_EQ(document.inflightCount(), 0);
    EXPECT_EQ(refined(document, u"a one."_s, model), u"A ONE."_s);
    EXPECT_THROW(refined(document, u"a one. c three."_s, model), CancellationError) << "a closed document sends nothing";
    // The preview still shows the cached sentence as cleaned. The other one keeps its original
    // words and its leading space.
    EXPECT_EQ(document.preview(u"a one. b two."_s, sentenceLimit),
              (QList<LiveSentence>{{u"A ONE."_s, true, false}, {u" b two."_s, false, false}}));
    EXPECT_EQ(changes, 1);

    // Discarding also drops the cache, so the same sentence is shown uncleaned again.
    document.discard();
    EXPECT_EQ(document.preview(u"a one."_s, sentenceLimit), (QList<LiveSentence>{{u"a one."_s, false, false}}));
}

TEST(DocumentCleanupTests, OverlappingRefinesShareOneRequestPerChunk)
{
    DocumentCleanup document;
    Model model;
    const QString text = u"a one. b two. c three. d four."_s;
    std::vector<QCoro::Task<QString>> refines;
    // All 64 refines are created before the event loop turns, so the later ones find the first
    // one's requests still running.
    for (int i = 0; i < 64; ++i)
        refines.push_back(document.refine(text, 2, sentenceLimit, false, model.rewrite()));
    for (auto &task : refines)
        EXPECT_EQ(runUntilDone(task), u"A ONE. B TWO. C THREE. D FOUR."_s);
    // Four chunks cost four requests, not 64 times four.
    EXPECT_EQ(model.calls.size(), 4);
    EXPECT_GT(document.joins(), 0);
    EXPECT_EQ(document.inflightCount(), 0);
}

TEST(DocumentCleanupTests, CancelledWaiterEndsAtOnceWhileTheRequestRunsOn)
{
    DocumentCleanup document;
    Model model;
    model.hang.insert(u"a one."_s);
    std::stop_source first, second;
    auto one = document.refine(u"a one."_s, 2, sentenceLimit, false, model.rewrite(), first.get_token());
    // The tail is held here, but "a one." ends its sentence, so this refine still wants the chunk
    // and joins the running request.
    auto two = document.refine(u"a one."_s, 2, sentenceLimit, true, model.rewrite(), second.get_token());
    runPendingEvents();
    EXPECT_EQ(document.joins(), 1);
    // Stopped from another thread, as a caller's cancellation may be.
    std::thread([&] { first.request_stop(); }).join();
    EXPECT_THROW(runUntilDone(one), CancellationError);
    // One waiter leaving must not end the request, because the other still depends on it.
    EXPECT_EQ(document.inflightCount(), 1) << "the shared request runs on";
    second.request_stop();
    EXPECT_THROW(runUntilDone(two), CancellationError);
    std::stop_source already;
    already.request_stop();
    // A token that is stopped beforehand ends the refine with the same error and without a further
    // request, as the single call below confirms.
    EXPECT_THROW(runUntilDone(document.refine(u"a one."_s, 2, sentenceLimit, false, model.rewrite(), already.get_token())),
                 CancellationError);
    EXPECT_EQ(model.calls.size(), 1);
    // The hanging request has to be stopped and allowed to unwind here, while the model it refers
    // to still exists.
    document.stopRequests();
    runPendingEvents();
}

TEST(DocumentCleanupTests, WaitersStoppedFromAnotherThreadAtAnyPoint)
{
    // 64 overlapping refines of one text; a second thread stops every other one at whatever point
    // it has reached (before its first wait, while joined, after its chunk came back), while the
    // shared requests run on for the rest.
    DocumentCleanup document;
    Model model;
    model.held.insert(u"d four."_s); // every refine still waits for it when its stop comes
    const QString text = u"a one. b two. c three. d four."_s;
    constexpr int count = 64;
    // The vector has its full size from the start, so the stopper can use its elements while the
    // main thread is adding refines.
    std::vector<std::stop_source> stops(count);
    std::vector<QCoro::Task<QString>> refines;
    std::atomic<int> started{0};
    std::thread stopper([&] {
        for (int i = 1; i < count; i += 2) {
            // Waits until refine i has been created. For i = 1 that means started has reached 2,
            // so no stop comes before its refine exists.
            while (started.load() <= i)
                std::this_thread::yield();
            stops[i].request_stop();
        }
    });
    for (int i = 0; i < count; ++i) {
        refines.push_back(document.refine(text, 2, sentenceLimit, false, model.rewrite(), stops[i].get_token()));
        started.store(i + 1);
        if (i % 3 == 2)
            runPendingEvents(); // some requests come back in between
    }
    // The stopper must be done before "d four." is released. Until then no refine can complete, so
    // all 32 odd ones are sure to be stopped before they have a result.
    stopper.join();
    model.release.request_stop();
    int cancelled = 0;
    for (int i = 0; i < count; ++i) {
        try {
            EXPECT_EQ(runUntilDone(refines[i]), u"A ONE. B TWO. C THREE. D FOUR."_s);
        } catch (const CancellationError &) {
            EXPECT_EQ(i % 2, 1) << "only the stopped ones end early";
            ++cancelled;
        }
    }
    EXPECT_EQ(cancelled, count / 2);
    EXPECT_EQ(model.calls.size(), 4) << "one request per chunk, however many waiters left it";
    EXPECT_GT(document.joins(), 0);
    EXPECT_EQ(document.inflightCount(), 0);
}

QCoro::Task<QString> awaitOnce(std::shared_ptr<OnceResume> once)
{
    // Lives in the coroutine's frame, so the continuation's address stays valid from the install
    // until the result is read.
    struct Wait
    {
        std::shared_ptr<OnceResume> once;
        OnceResume::Continuation continuation;
        auto operator co_await()
        {
            struct Awaiter
            {
                Wait *w;
                bool await_ready() const { return false; }
                void await_suspend(std::coroutine_handle<> h)
                {
                    // Prepared before the install, since a result may already be there or arrive
                    // from another thread at that moment.
                    w->continuation.resumer.prepare(h);
                    w->once->install(&w->continuation);
                }
                QString await_resume() const { return std::get<QString>(*w->continuation.outcome); }
            };
            return Awaiter{this};
        }
    } wait{std::move(once), {}};
    co_return co_await wait;
}

TEST(DocumentCleanupTests, OnceResumeDeliversTheFirstResultOnly)
{
    {
        auto once = std::make_shared<OnceResume>();
        // Both results are in before anyone waits, and the join makes that order certain. The
        // first one must be kept and the second ignored.
        std::thread([&] {
            once->resume(u"first"_s);
            once->resume(u"second"_s);
        }).join();
        EXPECT_EQ(runUntilDone(awaitOnce(once)), u"first"_s) << "resumed before install";
    }
    {
        auto once = std::make_shared<OnceResume>();
        // The coroutine runs up to its wait at once, so the continuation is installed before the
        // other thread resumes it.
        auto waiting = awaitOnce(once);
        std::thread([&] { once->resume(u"late"_s); }).join();
        once->resume(u"ignored"_s);
        EXPECT_EQ(runUntilDone(waiting), u"late"_s);
    }
    // The other thread's resume races the install: whichever comes first, one delivery.
    for (int round = 0; round < 200; ++round) {
        auto once = std::make_shared<OnceResume>();
        // Holds the other thread back until the main thread is about to install, so that over 200
        // rounds either side can come first.
        std::atomic<bool> go{false};
        std::thread other([&] {
            while (!go.load())
                std::this_thread::yield();
            once->resume(u"raced"_s);
        });
        go.store(true);
        auto waiting = awaitOnce(once);
        // Joining first guarantees that "raced" was the earlier result, so the resume that follows
        // must have no effect.
        other.join();
        once->resume(u"ignored"_s);
        ASSERT_EQ(runUntilDone(waiting), u"raced"_s);
    }
}

} // namespace
} // namespace quenmar
