#include "QuenmarNative/Finishing/LiveCleanup.h"
#include "FinishingFakes.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace quenmar {
namespace {

void settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::sendPostedEvents();
}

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
    std::optional<QUuid> session = QUuid::createUuid();
    bool dictation = true;
    bool cleanupOn = true;
    std::shared_ptr<CloudTextRefining> cloud;
    CleanupEngines engines;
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
    DictationTextContext liveTextContext() const override
    {
        DictationTextContext context;
        context.cloudRefiner = cloud;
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
    EXPECT_EQ(LivePreview::liveTail({plain(a), plain(b), plain(c)}, 150), (QList<LiveSentence>{plain(b), plain(c)}));
    EXPECT_EQ(LivePreview::liveTail({plain(a), plain(u""_s), plain(c)}, 150), QList<LiveSentence>{plain(c)});
    EXPECT_TRUE(LivePreview::liveTail({}, 150).isEmpty());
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

TEST(LiveCleanup, SpeculationCorrectsAndFades)
{
    ManualClock uptime;
    ManualClock continuous;
    Host host;
    host.engines.refiner = std::make_shared<Capitals>();
    host.engines.clock = &uptime;
    LiveCleanup live(host, uptime, continuous);
    host.live = &live;
    live.resetCleanupDocuments();

    // An unfinished sentence is held back while it is spoken.
    host.partial = u"first point"_s;
    live.prepareDictationCleanup();
    live.refreshLiveText();
    uptime.advance(350ms);
    settle();
    ASSERT_EQ(live.liveSentences().size(), 1);
    EXPECT_FALSE(live.liveSentences()[0].corrected);

    host.partial = u"first point."_s;
    live.prepareDictationCleanup();
    live.refreshLiveText();
    uptime.advance(350ms);
    settle();
    ASSERT_EQ(live.liveSentences().size(), 1);
    EXPECT_EQ(live.liveSentences()[0], (LiveSentence{u"FIRST POINT."_s, true, true}));
    uptime.advance(620ms);
    continuous.advance(620ms);
    settle();
    EXPECT_FALSE(live.liveSentences()[0].fresh);
    EXPECT_EQ(host.contextRefreshes, 2);
    continuous.advance(1s);
    settle();
}

TEST(LiveCleanup, WhenNothingIsScheduledOrShown)
{
    ManualClock clock;
    Host host;
    host.engines.refiner = std::make_shared<Capitals>();
    host.engines.clock = &clock;
    LiveCleanup live(host, clock, clock);
    host.live = &live;
    live.resetCleanupDocuments();

    host.partial = u"hello there."_s;
    live.prepareDictationCleanup();
    live.refreshLiveText();
    settle();
    ASSERT_TRUE(live.dictationCleanup().job());
    const qint64 generation = live.liveGeneration();
    const auto shown = live.liveSentences();

    // Only blanks: both speculative cleanups cancelled, nothing requested, the bubble keeps its text.
    host.partial = u"  \n "_s;
    live.prepareDictationCleanup();
    live.refreshLiveText();
    EXPECT_FALSE(live.dictationCleanup().job());
    EXPECT_EQ(live.liveGeneration(), generation);
    EXPECT_EQ(live.liveSentences(), shown);

    // A meeting (or an import, or a recovery): nothing scheduled, the shown text cleared once.
    host.partial = u"hello there."_s;
    host.dictation = false;
    live.prepareDictationCleanup();
    EXPECT_FALSE(live.dictationCleanup().job());
    const int changes = host.changes;
    live.refreshLiveText();
    live.refreshLiveText();
    EXPECT_TRUE(live.liveSentences().isEmpty());
    EXPECT_EQ(host.changes, changes + 1);
    EXPECT_EQ(live.liveGeneration(), generation + 1);

    // Cleanup off: previews still show the words, uncorrected.
    host.dictation = true;
    host.cleanupOn = false;
    live.resetCleanupDocuments();
    live.prepareDictationCleanup();
    live.refreshLiveText();
    settle();
    EXPECT_FALSE(live.dictationCleanup().job());
    ASSERT_EQ(live.liveSentences().size(), 1);
    EXPECT_FALSE(live.liveSentences()[0].corrected);

    // Processing: no new speculation, previews still applied; preparing clears.
    host.cleanupOn = true;
    host.phase = u"processing"_s;
    live.prepareDictationCleanup();
    EXPECT_FALSE(live.dictationCleanup().job());
    host.phase = u"preparing"_s;
    live.refreshLiveText();
    EXPECT_TRUE(live.liveSentences().isEmpty());
    live.dictationCleanup().cancel();
    clock.advance(1s);
    settle();
}

TEST(LiveCleanup, CloudSessionPreviewsTheCloudDocumentOnly)
{
    ManualClock clock;
    Host host;
    auto cloud = std::make_shared<FakeCloud>();
    host.cloud = cloud;
    host.engines.refiner = std::make_shared<Capitals>();
    host.engines.clock = &clock;
    LiveCleanup live(host, clock, clock);
    host.live = &live;
    live.resetCleanupDocuments();
    host.partial = u"ship it today."_s;
    live.prepareDictationCleanup();
    ASSERT_TRUE(live.dictationCleanup().job());
    ASSERT_TRUE(live.localCleanup().job());
    EXPECT_EQ(live.dictationCleanup().job()->input, live.localCleanup().job()->input);

    cloud->hang = true; // only the on-device backup answers
    clock.advance(350ms);
    settle();
    EXPECT_TRUE(live.localDocument()->cached(u"ship it today."_s));
    live.refreshLiveText();
    settle();
    ASSERT_EQ(live.liveSentences().size(), 1);
    EXPECT_FALSE(live.liveSentences()[0].corrected);
    live.dictationCleanup().cancel();
    live.localCleanup().cancel();
    cloud->hanging.request_stop();
    clock.advance(1s);
    settle();
}

TEST(LiveCleanup, StaleAndResetPreviewsAreDropped)
{
    ManualClock clock;
    Host host;
    host.engines.refiner = std::make_shared<Capitals>();
    host.engines.clock = &clock;
    LiveCleanup live(host, clock, clock);
    host.live = &live;
    live.resetCleanupDocuments();

    // Each preview waits at the gate until the test opens it.
    QList<std::shared_ptr<std::stop_source>> gates;
    live.liveRefreshGate = [&gates]() -> QCoro::Task<> {
        auto gate = std::make_shared<std::stop_source>();
        gates.append(gate);
        CancellableWait wait(gate->get_token());
        try {
            co_await wait;
        } catch (const CancellationError &) {
        }
    };
    host.partial = u"one."_s;
    live.refreshLiveText();
    host.partial = u"one. two."_s;
    live.refreshLiveText();
    ASSERT_EQ(gates.size(), 2);
    gates[1]->request_stop();
    settle();
    EXPECT_EQ(live.liveSentences().size(), 1);
    const auto second = live.liveSentences();
    gates[0]->request_stop(); // older: dropped
    settle();
    EXPECT_EQ(live.liveSentences(), second);

    host.partial = u"three."_s;
    live.refreshLiveText();
    host.session = QUuid::createUuid(); // a new session started meanwhile
    gates[2]->request_stop();
    settle();
    EXPECT_EQ(live.liveSentences(), second);

    // A reset empties the sentences at once and does not rebuild the presentation.
    const int changes = host.changes;
    live.resetCleanupDocuments();
    EXPECT_TRUE(live.liveSentences().isEmpty());
    EXPECT_EQ(host.changes, changes);
    live.liveRefreshGate = nullptr;
    clock.advance(1s);
    settle();
}

TEST(LiveCleanup, StopKeepsTheCacheDiscardForgetsIt)
{
    ManualClock clock;
    Host host;
    host.engines.refiner = std::make_shared<Capitals>();
    host.engines.clock = &clock;
    LiveCleanup live(host, clock, clock);
    host.live = &live;
    live.resetCleanupDocuments();
    host.partial = u"keep this."_s;
    live.prepareDictationCleanup();
    clock.advance(350ms);
    settle();
    ASSERT_TRUE(live.localDocument()->cached(u"keep this."_s));
    live.dictationCleanup().cancel();
    live.stopCleanupRequests();
    settle();
    EXPECT_TRUE(live.localDocument()->isClosed());
    EXPECT_TRUE(live.localDocument()->preview(u"keep this."_s, 160)[0].corrected);
    live.discardCleanupRequests();
    settle();
    EXPECT_FALSE(live.localDocument()->preview(u"keep this."_s, 160)[0].corrected);

    // The old documents' cache is never shown after a reset.
    auto old = live.localDocument();
    live.resetCleanupDocuments();
    EXPECT_NE(live.localDocument(), old);
    EXPECT_FALSE(live.localDocument()->cached(u"keep this."_s));
    clock.advance(1s); // lets the fade end
    settle();
}

} // namespace
} // namespace quenmar
