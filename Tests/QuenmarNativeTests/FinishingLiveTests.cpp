/*
 * Drives the live cleanup by hand through a dictation and checks which sentences it shows and
 * which speculative jobs it holds. A rig joins a scripted host, an upper-casing refiner and a
 * manual clock. A test sets the host's state, hands in a partial text, then advances the clock or
 * delivers posted events before it looks, since previews and cleanups arrive as later events. Long
 * texts can go through a worker thread instead and must be drained first. The tail and freshness
 * rules are checked on their own, without a rig.
 */
#include "QuenmarNative/Finishing/LiveCleanup.h"
#include "FinishingFakes.h"

#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quenmar {
namespace {

// Delivers what is already posted, over and over, so that a coroutine resumed by one event can
// post and receive the next. It waits neither for time nor for another thread: clock waits need
// LiveRig::step, and the live cleanup's thread needs drainBackground.
void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
}

// Upper case tells a cleaned sentence from the spoken one and makes the result predictable: "first
// point." has to come back as "FIRST POINT.".
struct Capitals final : TextRefining
{
    bool isAvailable() const override { return true; }
    QCoro::Task<> prewarm(WritingStyle, bool) override { co_return; }
    QCoro::Task<QString> refine(QString text, WritingStyle, bool, CleanupEvidence) override
    {
        co_return text.toUpper();
    }
};

struct Host final : LiveCleanupHost
{
    QString phase = u"listening"_s;
    QString partial;
    // Results begun under another id are dropped, so a test replaces this value in mid-flight to
    // stand for a new session.
    std::optional<QUuid> session = QUuid::createUuid();
    bool dictation = true;
    bool cleanupOn = true;
    std::shared_ptr<CloudTextRefining> cloud;
    CleanupEngines engines;
    // Not owned, and null until LiveRig sets it; it has to be set before the text context is asked
    // for.
    LiveCleanup *live = nullptr;
    int changes = 0;
    int contextRefreshes = 0;

    QString livePhase() const override { return phase; }
    QString livePartial() const override { return partial; }
    std::optional<QUuid> liveSessionID() const override { return session; }
    bool liveDictation() const override { return dictation; }
    bool liveCleanupOn() const override { return cleanupOn; }
    bool liveCloudRefinerActive() const override { return cloud != nullptr; }
    std::optional<QString> liveCleanupInput(const QString &text) const override { return text; }
    bool background = false; // long texts on the live cleanup's thread
    CleanupRules liveCleanupRules() const override
    {
        // With an empty function even a long text is prepared on the main thread.
        if (!background)
            return {};
        // The rule gives the text back unchanged, so a round on the thread must end in the same
        // sentences as one on the main thread.
        return [](const QString &text) { return std::optional<QString>(text); };
    }
    DictationTextContext liveTextContext() const override
    {
        DictationTextContext context;
        context.cloudRefiner = cloud;
        // Fetched on every call, because a reset puts a new local document in place of the old one
        // and a remembered pointer would go on showing the old cache.
        context.cloudDocument = live->cloudDocument();
        context.localDocument = live->localDocument();
        return context;
    }
    const CleanupEngines &liveEngines() const override { return engines; }
    void refreshLiveCleanupContext() override { ++contextRefreshes; }
    void liveSentencesChanged() override { ++changes; }
};

LiveSentence plain(const QString &text)
{
    return LiveSentence{text, false, false};
}

TEST(LivePreview, TailKeepsWholeSentencesFromTheEnd)
{
    const QString a(100, u'a'), b(40, u'b'), c(30, u'c');
    // Counting from the end, 30 and 40 characters fit into 150; the 100 before them would make
    // 170, so that sentence is left out whole.
    EXPECT_EQ(LivePreview::liveTail({plain(a), plain(b), plain(c)}, 150), (QList<LiveSentence>{plain(b), plain(c)}));
    // By length the first sentence would fit here, 30 + 100 = 130, yet the empty one between them
    // ends the tail.
    EXPECT_EQ(LivePreview::liveTail({plain(a), plain(u""_s), plain(c)}, 150), QList<LiveSentence>{plain(c)});
    EXPECT_TRUE(LivePreview::liveTail({}, 150).isEmpty());
    // A last sentence that is too long by itself is cut rather than dropped: of 50 + 1 + 149 = 200
    // characters the last 149 stay, and the ellipsis brings it to exactly 150. Both flags survive
    // the cut.
    QString longOne = QString(50, u'x') + u" "_s + QString(149, u'y');
    const auto tail = LivePreview::liveTail({LiveSentence{longOne, true, true}}, 150);
    ASSERT_EQ(tail.size(), 1);
    EXPECT_EQ(tail[0].text, u"\u2026"_s + QString(149, u'y'));
    EXPECT_TRUE(tail[0].corrected);
    EXPECT_TRUE(tail[0].fresh);
    // The last 149 characters begin with the blank here; it is trimmed off.
    longOne = QString(50, u'x') + u" "_s + QString(148, u'y');
    EXPECT_EQ(LivePreview::liveTail({plain(longOne)}, 150)[0].text, u"\u2026"_s + QString(148, u'y'));
}

// One Freshness object is used throughout because it remembers when it first saw a corrected
// sentence. Seen at 2.0, the sentence is still fresh at 2.59, but at 2.6 the six tenths are over:
// the limit itself no longer counts. Uncorrected text is not fresh at all.
TEST(LivePreview, FreshForSixTenthsOfASecondAndNeverAgain)
{
    LivePreview::Freshness freshness;
    const LiveSentence done{u"Done."_s, true, false};
    EXPECT_TRUE(freshness.mark({done}, 2.0)[0].fresh);
    EXPECT_TRUE(freshness.mark({done}, 2.59)[0].fresh);
    EXPECT_FALSE(freshness.mark({done}, 2.6)[0].fresh);
    EXPECT_FALSE(freshness.mark({plain(u"x"_s)}, 11.0)[0].fresh);
    EXPECT_FALSE(freshness.mark({done}, 20.0)[0].fresh); // it came back: not fresh again
    EXPECT_TRUE(freshness.mark({}, 20.0).isEmpty());
}

// A live cleanup over the host with capitals on the device, its documents reset as at a session's
// start, on one test clock; it lets every wait on the clock end before it goes.
struct LiveRig
{
    // The order of these members matters: the live cleanup refers to the host and the clock, so it
    // is built after them and destroyed before them.
    ManualClock clock;
    Host host;
    LiveCleanup live{host, clock, clock};

    LiveRig()
    {
        host.engines.refiner = std::make_shared<Capitals>();
        host.engines.clock = &clock;
        // Comes before the first spoken text, since the host's text context reads the documents
        // through this pointer.
        host.live = &live;
        live.resetCleanupDocuments();
    }
    ~LiveRig()
    {
        // A test's gate may refer to locals that are already gone when the rig is destroyed, so no
        // preview may enter it during the last step.
        live.liveRefreshGate = nullptr;
        live.dictationCleanup().cancel();
        live.localCleanup().cancel();
        // Two seconds is longer than the waits the tests step through (350 ms and 620 ms), so they
        // end while the host and the clock still exist.
        step(2s);
    }
    void step(Clock::Duration d)
    {
        clock.advance(d);
        settle();
    }
    // Does what an arriving partial result does: the speculative jobs are prepared first, then a
    // preview is requested. The clock stays where it is, so no cleanup has run yet when this
    // returns.
    void speak(const QString &text)
    {
        host.partial = text;
        live.prepareDictationCleanup();
        live.refreshLiveText();
    }
};

TEST(LiveCleanup, SpeculationCorrectsAndFades)
{
    LiveRig r;
    // An unfinished sentence is held back while it is spoken.
    r.speak(u"first point"_s);
    r.step(350ms);
    ASSERT_EQ(r.live.liveSentences().size(), 1);
    EXPECT_FALSE(r.live.liveSentences()[0].corrected);

    r.speak(u"first point."_s);
    r.step(350ms);
    ASSERT_EQ(r.live.liveSentences().size(), 1);
    EXPECT_EQ(r.live.liveSentences()[0], (LiveSentence{u"FIRST POINT."_s, true, true}));
    // Just past the 0.6 seconds of freshness: the sentence stays corrected but loses its
    // highlight.
    r.step(620ms);
    EXPECT_FALSE(r.live.liveSentences()[0].fresh);
    // Two in the whole test, matching the two calls of speak.
    EXPECT_EQ(r.host.contextRefreshes, 2);
}

// Every case starts from the same plain dictation with one sentence shown and one job waiting,
// then changes the host and speaks again. A job that still holds the first text means that nothing
// new was scheduled and the old job was left alone; no job means that it was cancelled.
TEST(LiveCleanup, WhatIsScheduledAndShownOutsideAPlainDictation)
{
    const QString before = u"hello there."_s;
    const QString after = u"hello there. more."_s;
    enum class Shown { kept, cleared, previewed };
    struct Case
    {
        const char *name;
        QString phase;
        bool dictation;
        bool cleanupOn;
        QString partial;
        std::optional<QString> job; // the speculative job's text afterwards; none: cancelled
        Shown shown;
    };
    const Case cases[] = {
        {"listening", u"listening"_s, true, true, after, after, Shown::previewed},
        {"only blanks: both cancelled, the bubble keeps its text", u"listening"_s, true, true, u"  \n "_s,
         std::nullopt, Shown::kept},
        {"a meeting, an import or a recovery", u"listening"_s, false, true, after, before, Shown::cleared},
        {"cleanup off: previews still show the words", u"listening"_s, true, false, after, before, Shown::previewed},
        {"processing: previews go on", u"processing"_s, true, true, after, before, Shown::previewed},
        {"preparing", u"preparing"_s, true, true, after, before, Shown::cleared},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LiveRig r;
        r.speak(before);
        // The first preview has to be in before the baseline is taken, or its arrival would be
        // counted as a change made by the case.
        settle();
        ASSERT_EQ(r.live.liveSentences().size(), 1);
        const QList<LiveSentence> shown = r.live.liveSentences();
        const qint64 generation = r.live.liveGeneration();
        const int changes = r.host.changes;

        r.host.phase = c.phase;
        r.host.dictation = c.dictation;
        r.host.cleanupOn = c.cleanupOn;
        r.speak(c.partial);
        r.live.refreshLiveText(); // a second refresh changes nothing more
        settle();
        EXPECT_EQ(r.live.dictationCleanup().job() ? std::optional<QString>(r.live.dictationCleanup().job()->input)
                                                  : std::nullopt,
                  c.job);
        // Each preview request moves the generation, and so does a clearing; keeping moves nothing.
        const qint64 moved = c.shown == Shown::previewed ? 2 : c.shown == Shown::cleared ? 1 : 0;
        EXPECT_EQ(r.live.liveGeneration() - generation, moved);
        switch (c.shown) {
        case Shown::kept:
            EXPECT_EQ(r.live.liveSentences(), shown);
            EXPECT_EQ(r.host.changes, changes);
            break;
        case Shown::cleared:
            EXPECT_TRUE(r.live.liveSentences().isEmpty());
            EXPECT_EQ(r.host.changes, changes + 1);
            break;
        case Shown::previewed:
            ASSERT_FALSE(r.live.liveSentences().isEmpty());
            EXPECT_TRUE(r.live.liveSentences().last().text.contains(u"more"_s));
            // The clock has not moved since the words were spoken, so no cleanup can have finished
            // and nothing may be marked corrected.
            for (const LiveSentence &sentence : r.live.liveSentences())
                EXPECT_FALSE(sentence.corrected);
            break;
        }
    }
}

// With a cloud refiner the same text is prepared twice, for the cloud and for the on-device
// backup. The backup's answer is cached in the local document, but the preview must not show it as
// corrected while the cloud has not answered.
TEST(LiveCleanup, CloudSessionPreviewsTheCloudDocumentOnly)
{
    LiveRig r;
    auto cloud = std::make_shared<FakeCloud>();
    r.host.cloud = cloud;
    r.host.partial = u"ship it today."_s;
    r.live.prepareDictationCleanup();
    ASSERT_TRUE(r.live.dictationCleanup().job());
    ASSERT_TRUE(r.live.localCleanup().job());
    EXPECT_EQ(r.live.dictationCleanup().job()->input, r.live.localCleanup().job()->input);

    cloud->hang = true; // only the on-device backup answers
    r.step(350ms);
    EXPECT_TRUE(r.live.localDocument()->cached(u"ship it today."_s));
    r.live.refreshLiveText();
    settle();
    ASSERT_EQ(r.live.liveSentences().size(), 1);
    EXPECT_FALSE(r.live.liveSentences()[0].corrected);
    // The job is given up first; the stop then ends the request's endless wait, so that no
    // coroutine is left hanging in the fake.
    r.live.dictationCleanup().cancel();
    cloud->hanging.request_stop();
}

TEST(LiveCleanup, StaleAndResetPreviewsAreDropped)
{
    LiveRig r;
    // Each preview waits at the gate until the test opens it.
    QList<std::shared_ptr<std::stop_source>> gates;
    r.live.liveRefreshGate = [&gates]() -> QCoro::Task<> {
        auto gate = std::make_shared<std::stop_source>();
        gates.append(gate);
        CancellableWait wait(gate->get_token());
        // Opening a gate means stopping its wait, which ends in a CancellationError. It is
        // swallowed here so that the preview goes on as after an ordinary wait.
        try {
            co_await wait;
        } catch (const CancellationError &) {
        }
    };
    r.host.partial = u"one."_s;
    r.live.refreshLiveText();
    r.host.partial = u"one. two."_s;
    r.live.refreshLiveText();
    // Both previews reach their gates inside refreshLiveText, before any event is delivered, so
    // the gates are numbered in the order of the requests.
    ASSERT_EQ(gates.size(), 2);
    gates[1]->request_stop();
    settle();
    EXPECT_EQ(r.live.liveSentences().size(), 1);
    const auto second = r.live.liveSentences();
    gates[0]->request_stop(); // older: dropped
    settle();
    EXPECT_EQ(r.live.liveSentences(), second);

    r.host.partial = u"three."_s;
    r.live.refreshLiveText();
    // This preview is the newest, so its age cannot be why it is dropped; the changed session id
    // is.
    r.host.session = QUuid::createUuid(); // a new session started meanwhile
    gates[2]->request_stop();
    settle();
    EXPECT_EQ(r.live.liveSentences(), second);

    // A reset empties the sentences at once and does not rebuild the presentation.
    const int changes = r.host.changes;
    r.live.resetCleanupDocuments();
    EXPECT_TRUE(r.live.liveSentences().isEmpty());
    EXPECT_EQ(r.host.changes, changes);
}

// Stopping closes the local document but keeps what it has cleaned, so a preview still shows the
// correction. Discarding empties the cache as well, and the same text comes back uncorrected.
TEST(LiveCleanup, StopKeepsTheCacheDiscardForgetsIt)
{
    LiveRig r;
    r.host.partial = u"keep this."_s;
    r.live.prepareDictationCleanup();
    r.step(350ms);
    ASSERT_TRUE(r.live.localDocument()->cached(u"keep this."_s));
    r.live.dictationCleanup().cancel();
    r.live.stopCleanupRequests();
    settle();
    EXPECT_TRUE(r.live.localDocument()->isClosed());
    EXPECT_TRUE(r.live.localDocument()->preview(u"keep this."_s, 160)[0].corrected);
    r.live.discardCleanupRequests();
    settle();
    EXPECT_FALSE(r.live.localDocument()->preview(u"keep this."_s, 160)[0].corrected);

    // The old documents' cache is never shown after a reset.
    auto old = r.live.localDocument();
    r.live.resetCleanupDocuments();
    EXPECT_NE(r.live.localDocument(), old);
    EXPECT_FALSE(r.live.localDocument()->cached(u"keep this."_s));
}

// A dictation of many sentences, longer than what is prepared on the main thread.
QString longDictation(int sentences)
{
    // For 200 sentences this gives 8104 characters: 38 and the digits of the number for each
    // sentence, then 14 for the closing words, which have no full stop and so stay an unfinished
    // sentence.
    QString text;
    for (int i = 0; i < sentences; ++i)
        text += u"Sentence number %1 of a long dictation. "_s.arg(i);
    return text + u"the last words"_s;
}

// Runs the event loop until the live cleanup's thread has nothing left and its results are in.
void drainBackground()
{
    // One deadline of ten seconds covers both loops. The ASSERT leaves this helper alone, not the
    // calling test, which goes on with its own checks.
    QDeadlineTimer deadline(10'000);
    while (Actor::jobsInFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(Actor::jobsInFlight(), 0);
    settle();
    // A finished round may have posted the next one.
    while (Actor::jobsInFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    settle();
}

TEST(LiveCleanup, ALongDictationShowsWhatTheMainThreadWouldAndItsCleanupStill)
{
    const QString text = longDictation(200);
    ASSERT_GT(text.size(), LivePreview::backgroundCharacters);
    // Prepared on the main thread, this rig supplies the sentences that the background rig has to
    // match.
    LiveRig here;
    here.speak(text);
    settle();
    ASSERT_FALSE(here.live.liveSentences().isEmpty());

    LiveRig r;
    r.host.background = true;
    r.speak(text);
    EXPECT_TRUE(r.live.liveSentences().isEmpty()); // not prepared here
    drainBackground();
    EXPECT_EQ(r.live.liveSentences(), here.live.liveSentences());
    ASSERT_TRUE(r.live.dictationCleanup().job());
    EXPECT_EQ(r.live.dictationCleanup().job()->input, Text::trimmed(text));

    // Partial results that keep coming faster than the thread still show the newest it finished.
    for (int i = 0; i < 5; ++i) {
        // No event is delivered between these five partials, so they pile up while the first is in
        // work. What counts is that the last one, "and 4 more", is both shown and scheduled.
        r.host.partial = text + u" and %1 more"_s.arg(i);
        r.live.prepareDictationCleanup();
        r.live.refreshLiveText();
    }
    drainBackground();
    EXPECT_TRUE(r.live.liveSentences().last().text.endsWith(u"and 4 more"_s));
    EXPECT_EQ(r.live.dictationCleanup().job()->input, Text::trimmed(r.host.partial));
}

// A finished round may be applied only to the documents and the session it began with. Draining
// gives the late result every chance to arrive, so the empty sentences and the missing job show
// that it was turned away.
TEST(LiveCleanup, ALongDictationsRoundIsDroppedAfterAResetOrInAnotherSession)
{
    LiveRig r;
    r.host.background = true;
    r.speak(longDictation(200));
    r.live.resetCleanupDocuments();
    r.live.dictationCleanup().cancel();
    drainBackground();
    EXPECT_TRUE(r.live.liveSentences().isEmpty());
    EXPECT_FALSE(r.live.dictationCleanup().job());

    r.speak(longDictation(201));
    r.host.session = QUuid::createUuid();
    drainBackground();
    EXPECT_TRUE(r.live.liveSentences().isEmpty());
    EXPECT_FALSE(r.live.dictationCleanup().job());
}

} // namespace
} // namespace quenmar
