// A quit against the dictation session's own members: its real finishing into a real store in a
// temporary profile, with the delegate's quit around it.
#include "DictationSessionFixture.h"

#include "QuenmarNative/Account/AccountAlertsController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/App/ApplicationDelegate.h"

#include <QDir>
#include <QFile>

#include <coroutine>
#include <utility>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

const QString transcriptSentence = QStringLiteral(
    "This transcript could not be saved. Copy or export it before quitting; restore Quenmar with Ctrl+Shift+H if "
    "hidden.");

struct SessionQuitRig : SessionRig
{
    ApplicationDelegate delegate{rig->model, nullptr, rig->defaults.get()};
    QList<bool> replies;
    QList<bool> detection;
    QString phaseAtReply;

    explicit SessionQuitRig(const std::function<void(NativeSettings &)> &edit = {})
    {
        AppModel &m = model();
        m.installTranscriptFinishing();
        m.installSessionShutdown();
        delegate.terminationReply = [this](bool quit) {
            replies.append(quit);
            phaseAtReply = phase();
        };
        delegate.meetingDetection = [this](bool running) { detection.append(running); };
        setSettings([&](NativeSettings &s) {
            s.intelligentCleanup = false;
            s.autoPaste = true;
            if (edit)
                edit(s);
        });
        // The edited settings are in the store before the test begins.
        m.saveSettings(false);
        waitFor([&m] { return !m.settingsSaveTask(); });
        EXPECT_EQ(m.settingsState().settingsSaveError, std::nullopt);
        m.alerts().start();
        m.inbox().start();
    }
    // The answer of one quit request, with the store's thread let finish.
    std::optional<bool> quit()
    {
        replies.clear();
        delegate.applicationShouldTerminate();
        if (!waitFor([this] { return !replies.isEmpty(); }))
            return std::nullopt;
        return replies.last();
    }
    QString storeFile() const { return rig->profile() + u"/store.json"_s; }
    // The store cannot replace its file: a folder stands where it writes.
    void refuseWrites() const
    {
        QFile::remove(storeFile());
        QDir().mkpath(storeFile() + u"/held"_s);
    }
    // What a fresh opening of the profile finds, as the next start would.
    QList<SavedTranscript> stored() const
    {
        const std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(rig->profile()), 5s);
        return store ? runUntilDone(store->snapshot(), 5s).history : QList<SavedTranscript>();
    }
};

} // namespace

TEST(QuitSession, AListeningDictationIsSavedIntoTheStoreWithItsTimeAndNeverPasted)
{
    SessionQuitRig r;
    const QUuid session = r.listen();
    r.say(u"we ship on friday"_s, true, 0);
    r.advance(3s);
    r.advance(100ms); // the 0.25 s tick last wrote 3 s
    const ManualClock::Instant nextTick = r.rig->clock.now() + 150ms;
    ASSERT_TRUE(r.rig->clock.pendingDeadlines().contains(nextTick));
    QStringList phases;
    QObject::connect(&r.model(), &AppModel::changed, [&] {
        if (phases.isEmpty() || phases.last() != r.phase())
            phases.append(r.phase());
    });

    ASSERT_EQ(r.quit(), true);
    EXPECT_EQ(r.capture->stops, 1);
    EXPECT_EQ(r.capture->cancels, 0) << "the quit threw the words away";
    EXPECT_TRUE(r.desktop->pasted.isEmpty()) << "a quit pasted into another program";
    EXPECT_TRUE(phases.contains(u"processing"_s));
    EXPECT_EQ(r.phase(), u"idle"_s);
    EXPECT_FALSE(r.model().notebook().pendingPersistence);
    r.pump();
    EXPECT_FALSE(r.rig->clock.pendingDeadlines().contains(nextTick)) << "the session clock was left ticking";

    const QList<SavedTranscript> history = r.stored();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().rawText, u"we ship on friday"_s);
    EXPECT_DOUBLE_EQ(history.first().duration, 3.1) << "the duration came from the last tick, not the quit";
    EXPECT_NE(history.first().id, session);
}

// The store refuses: the words stay in memory, the quit is refused with the transcript's sentence
// and everything the quit stopped runs again. A second quit is refused the same way.
TEST(QuitSession, AListeningDictationTheStoreRefusesHoldsTheQuit)
{
    SessionQuitRig r;
    r.listen();
    r.say(u"keep these words"_s, true, 0);
    r.refuseWrites();
    const qsizetype before = r.published.size();

    ASSERT_EQ(r.quit(), false);
    EXPECT_EQ(r.model().error(), transcriptSentence);
    ASSERT_TRUE(r.model().notebook().pendingPersistence);
    EXPECT_EQ(r.model().notebook().pendingPersistence->rawText, u"keep these words"_s);
    EXPECT_EQ(r.phase(), u"idle"_s);
    EXPECT_FALSE(r.model().quitState().shutdownRequested);
    EXPECT_FALSE(r.delegate.quitting());
    EXPECT_EQ(r.detection, (QList<bool>{false, true}));
    EXPECT_TRUE(r.model().alerts().running());
    EXPECT_FALSE(r.model().inbox().stopped());
    ASSERT_GT(r.published.size(), before + 1);
    EXPECT_TRUE(r.published.last()) << "the bubble stayed hidden after the roll-back";

    EXPECT_EQ(r.quit(), false);
    EXPECT_EQ(r.model().error(), transcriptSentence);
    EXPECT_TRUE(r.model().notebook().pendingPersistence);

    // Copied from the bubble's offer, the words are the user's: the next quit goes ahead. A copy
    // the clipboard refused keeps them pending.
    const QUuid offered = r.model().dictationSession().liveDictationID.value_or(QUuid());
    ASSERT_TRUE(r.model().dictationSession().readyTranscript);
    r.desktop->copyWorks = false;
    r.model().copyReady(offered);
    EXPECT_EQ(r.model().error(), u"The clipboard could not accept your transcript. Export it before quitting."_s);
    EXPECT_TRUE(r.model().notebook().pendingPersistence);
    r.desktop->copyWorks = true;
    r.model().copyReady(offered);
    EXPECT_EQ(r.desktop->copied.last(), u"Keep these words"_s);
    EXPECT_EQ(r.model().status(), u"Transcript copied"_s);
    EXPECT_FALSE(r.model().notebook().pendingPersistence);
    EXPECT_EQ(r.quit(), true);
}

// Holds a quit step until the test opens it; opening resumes the quit at once, inside the call.
struct Gate
{
    std::coroutine_handle<> waiting;
    struct Wait
    {
        Gate *gate;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> h) const { gate->waiting = h; }
        void await_resume() const {}
    };
    Wait wait() { return {this}; }
    void open()
    {
        if (const std::coroutine_handle<> h = std::exchange(waiting, {}))
            h.resume();
    }
};

// A dictation already finishing, or recovering after a failure, when the quit reaches it is saved
// before the quit answers.
TEST(QuitSession, AFinishOrRecoveryInProgressIsAwaited)
{
    struct Case
    {
        const char *name;
        std::function<void(SessionQuitRig &)> end;
    };
    const Case cases[] = {
        {"finishing", [](SessionQuitRig &r) {
             r.capture->stopDelay = 2s;
             r.model().finish();
         }},
        {"recovering", [](SessionQuitRig &r) { r.capture->emit(SpeechFailure{u"The microphone went away."_s}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionQuitRig r;
        r.listen();
        r.say(u"nearly done"_s, true, 0);
        Gate gate;
        r.model().shutdownWork.flushTeam = [&gate]() -> QCoro::Task<bool> {
            co_await gate.wait();
            co_return true;
        };
        r.delegate.applicationShouldTerminate();
        ASSERT_TRUE(waitFor([&] { return bool(gate.waiting); }));
        c.end(r);
        ASSERT_EQ(r.phase(), u"processing"_s);
        gate.open();
        EXPECT_EQ(r.model().shutdownTrace().last(), u"awaitDictation"_s);
        r.advance(2s);
        ASSERT_TRUE(waitFor([&] { return !r.replies.isEmpty(); }));
        EXPECT_EQ(r.replies, QList<bool>{true});
        EXPECT_EQ(r.phaseAtReply, u"idle"_s) << "the quit answered while the dictation was still being saved";
        EXPECT_TRUE(r.desktop->pasted.isEmpty()) << "a quit pasted into another program";
        const QList<SavedTranscript> history = r.stored();
        ASSERT_EQ(history.size(), 1);
        EXPECT_EQ(history.first().rawText, u"nearly done"_s);
    }
}

// The user let go and quit at once: the finish still under way saves the words and never pastes
// them into whatever window has the focus while the program goes away.
TEST(QuitSession, ADictationStillFinishingIsSavedAndNeverPasted)
{
    SessionQuitRig r;
    r.listen();
    r.say(u"send the report"_s, true, 0);
    r.capture->stopDelay = 2s;
    r.model().finish();
    r.pump();
    ASSERT_EQ(r.phase(), u"processing"_s);
    r.delegate.applicationShouldTerminate();
    r.advance(2s);
    ASSERT_TRUE(waitFor([&] { return !r.replies.isEmpty(); }));
    EXPECT_EQ(r.replies, QList<bool>{true});
    EXPECT_TRUE(r.desktop->pasted.isEmpty()) << "the quit pasted into the focused window";
    const QList<SavedTranscript> history = r.stored();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().rawText, u"send the report"_s);
}

// Before listening began: the start is cancelled, the capture stopped and the kept-audio clip
// thrown away.
TEST(QuitSession, AStartingDictationIsCancelledWithItsClip)
{
    SessionQuitRig r([](NativeSettings &s) { s.dictationAudioBudgetMB = 250; });
    r.capture->startDelay = 10s;
    r.model().toggleDictation();
    r.pump();
    ASSERT_EQ(r.phase(), u"preparing"_s);
    ASSERT_TRUE(r.model().liveSession().liveClip);
    const QDir kept(r.model().keptAudioDirectory());
    ASSERT_FALSE(kept.entryList(QDir::Files).isEmpty());
    const ManualClock::Instant startEnds = r.rig->clock.now() + 10s;
    ASSERT_TRUE(r.rig->clock.pendingDeadlines().contains(startEnds));

    ASSERT_EQ(r.quit(), true);
    EXPECT_EQ(r.capture->cancels, 1);
    EXPECT_FALSE(r.model().liveSession().liveClip);
    EXPECT_FALSE(r.model().session().sessionID);
    r.pump();
    EXPECT_FALSE(r.rig->clock.pendingDeadlines().contains(startEnds)) << "the start was left running";
    EXPECT_TRUE(waitFor([&] { return kept.entryList(QDir::Files).isEmpty(); })) << "the clip's audio outlived the quit";
    EXPECT_TRUE(r.stored().isEmpty());
}
