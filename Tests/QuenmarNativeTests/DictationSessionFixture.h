#pragma once

#include "NativeFakes.h"

#include "QuenmarNative/Base/KeptTask.h"

#include "QuenmarDesktop/Completion.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

namespace quenmar::testing {

using namespace std::chrono_literals;

// A capture whose start and stop take time on the test clock, may fail, and report the
// recogniser's last results while stopping.
class SessionCapture final : public CaptureDriver
{
public:
    // Has to be set before a delay above zero is used, since the waits below go through it. The
    // rig sets it as soon as its clock exists.
    const ManualClock *clock = nullptr;
    Clock::Duration startDelay{};
    Clock::Duration stopDelay{};
    Clock::Duration cancelDelay{};
    std::optional<QString> startFailure;
    std::optional<QString> stopFailure;
    // Delivered by the stop after its delay and before it reports the end, like a recogniser that
    // completes its last words late.
    QList<SpeechEvent> lastResults;
    std::optional<double> segmentStart;
    int starts = 0;
    int stops = 0;
    int cancels = 0;
    bool running = false;
    std::optional<CaptureMode> mode;
    std::optional<CloudSpeechOptions> cloud;
    AudioSink sink;
    EventRelay::Callback onEvent;
    AllowPrompt allowPrompt;
    std::function<void()> limit;
    // Who the capture belongs to: asked at each start.
    std::function<std::optional<QUuid>()> owner;
    // Keeps the owner of the latest start, so that a cancel can be counted for that session even
    // if the model has already moved on to another.
    std::optional<QUuid> startedFor;
    QMap<QUuid, int> cancelsFor;

    QCoro::Task<> prepare(QString, bool, bool, std::optional<CloudSpeechOptions>, std::stop_token) override { co_return; }
    QCoro::Task<> start(CaptureMode captureMode, QString, bool, AllowPrompt prompt, std::optional<CloudSpeechOptions> options,
                        AudioSink audioSink, EventRelay::Callback callback, std::stop_token stop) override
    {
        // The start counts, and the capture is running, from before the delay. A start that is
        // cancelled while it waits is therefore still visible to the tests.
        ++starts;
        running = true;
        startedFor = owner ? owner() : std::nullopt;
        mode = captureMode;
        cloud = options;
        sink = std::move(audioSink);
        onEvent = std::move(callback);
        allowPrompt = std::move(prompt);
        // Read before the wait, so a test that changes the failure meanwhile affects the next
        // start and not this one.
        const std::optional<QString> failure = startFailure;
        if (startDelay.count() > 0) {
            auto waiting = clock->sleep(startDelay, stop);
            co_await waiting;
        }
        if (failure) {
            // A failed start leaves nothing running, so it needs no stop to balance it.
            running = false;
            throw NativeIssue(*failure);
        }
    }
    QCoro::Task<> stop(std::stop_token stop) override
    {
        ++stops;
        // Results, callback and failure are copied before the wait, because a new start may
        // replace the callback and a test may change the rest while this stop is suspended.
        const QList<SpeechEvent> results = lastResults;
        const EventRelay::Callback callback = onEvent;
        const std::optional<QString> failure = stopFailure;
        if (stopDelay.count() > 0) {
            auto waiting = clock->sleep(stopDelay, stop);
            co_await waiting;
        }
        // The last results go out before a failure is thrown, so a failing stop still hands over
        // the words it had.
        for (const SpeechEvent &event : results)
            if (callback)
                callback(event);
        running = false;
        if (failure)
            throw NativeIssue(*failure);
    }
    QCoro::Task<> cancel() override
    {
        ++cancels;
        // Without an owner callback there is no identifier to count under, and the cancel appears
        // in the total alone.
        if (startedFor)
            ++cancelsFor[*startedFor];
        // Running ends before the delay, in contrast to a stop, which keeps running until its wait
        // is over.
        running = false;
        if (cancelDelay.count() > 0) {
            // The empty stop token means that nobody can cut this wait short; it ends when the
            // clock reaches it.
            auto waiting = clock->sleep(cancelDelay, {});
            co_await waiting;
        }
    }
    QCoro::Task<> pauseMeeting(std::stop_token) override { co_return; }
    QCoro::Task<> resumeMeeting(AllowPrompt, std::stop_token) override { co_return; }
    QCoro::Task<> transcribeFile(QString, QString, std::optional<CloudSpeechOptions>, EventRelay::Callback,
                                 std::stop_token) override
    {
        co_return;
    }
    std::optional<double> liveSegmentStart() const override { return segmentStart; }
    void setRecordingLimitHandler(std::function<void()> handler) override { limit = std::move(handler); }
    void setSegmentInterruptedHandler(std::function<void()>) override {}

    // Plays the recogniser between start and stop. It does nothing before the first start, and as
    // a stop leaves the callback in place, late events can be sent too.
    void emit(const SpeechEvent &event) const
    {
        if (onEvent)
            onEvent(event);
    }
};

// The destination field: its name, whether it is secure, and what an insertion does.
class SessionDesktop final : public DesktopDriver, public RewriteDesktopDriving
{
public:
    QString target = QStringLiteral("Notes");
    bool secure = false;
    // Drives two answers at once: whether a paste was dispatched, and which sentence `insertHere`
    // returns.
    bool dispatched = false;
    bool copyWorks = true;
    std::optional<QString> notice;
    int captures = 0;
    int releases = 0;
    int invalidations = 0;
    QStringList inserted;
    QStringList copied;

    // The text around the insertion point, while the field reports one.
    std::optional<QString> context;
    std::optional<QString> targetCleanupContext() override { return context; }
    std::optional<QString> targetNotice() const override { return notice; }
    bool pasteWasDispatched() const override { return dispatched; }
    bool targetIsSecure() const override { return secure; }
    std::optional<QString> targetApplicationID() const override { return std::nullopt; }
    std::optional<QString> targetWebsiteHost() const override { return std::nullopt; }
    Clock::Duration pasteGracePeriod() const override { return {}; }
    std::optional<int> pasteDispatchMilliseconds() const override { return std::nullopt; }
    int pasteAccessibilityReads() const override { return 0; }
    QString captureTarget(bool, bool) override
    {
        ++captures;
        return target;
    }
    void releaseTarget() override { ++releases; }
    void invalidateTarget() override { ++invalidations; }
    bool copy(const QString &text) override
    {
        // The text is recorded even when the copy is set to fail, so the list shows attempts and
        // not successes.
        copied.append(text);
        return copyWorks;
    }
    bool copy(const QString &text, const QByteArray &rtf) override
    {
        // Goes on through the plain overload, so `copied` lists the texts of both kinds of copy
        // while `copiedRtf` lists the rich ones alone.
        copiedRtf.append(rtf);
        return copy(text);
    }
    QList<QByteArray> copiedRtf;
    void openAccessibilitySettings() override {}
    bool accessibilityGranted() const override { return true; }
    QList<KnownApplication> availableApplications() override { return {}; }
    void setTargetRefreshHandler(std::function<void(const QString &)>) override {}
    void setPasteRestoreFailureHandler(std::function<void()>) override {}
    // What a paste answers, and the texts pasted.
    QString pasteSentence;
    QStringList pasted;
    // A paste that waits on the desktop's question says so and holds until `question` completes.
    std::shared_ptr<Completion> question;
    std::function<void(const QString &)> deliveryStatus;
    void setDeliveryStatusHandler(std::function<void(const QString &)> handler) override
    {
        deliveryStatus = std::move(handler);
    }
    bool stopWaitingForDesktop() override
    {
        // With no question, or one already answered, there is nothing to stop, and the caller
        // learns so from the result.
        if (!question || question->isDone())
            return false;
        // The sentence has to be in place before the question completes, because the waiting paste
        // reads it when it resumes.
        pasteSentence = QStringLiteral("Cancelled. Nothing was typed; your words are in History.");
        question->complete();
        return true;
    }
    QCoro::Task<QString> paste(QString text) override
    {
        pasted.append(text);
        // The local pointer keeps the question alive for the whole wait, even if the test replaces
        // or clears the member.
        if (const std::shared_ptr<Completion> waiting = question) {
            if (deliveryStatus)
                deliveryStatus(QStringLiteral("Waiting for your desktop to allow typing…"));
            co_await waiting->wait();
        }
        co_return pasteSentence;
    }
    QCoro::Task<QString> insertHere(QString text) override
    {
        inserted.append(text);
        co_return dispatched ? QStringLiteral("Inserted") : QStringLiteral("Nothing inserted");
    }
    QCoro::Task<> settlePasteRestore() override { co_return; }
    RewriteSelectionResult captureRewriteSelection() override { return RewriteSelectionError{}; }
    QCoro::Task<RewriteOutcome> replaceRewriteSelection(QString) override { co_return RewriteOutcome::failed; }
    QCoro::Task<bool> undoRewrite() override { co_return false; }
    bool rewriteTargetLost() const override { return false; }
    void finishRewrite() override {}
};

// A loaded model over the session's capture and desktop, with finishing's calls recorded. A
// save returns its session to idle, after `holdSave` on the clock when that is set.
struct SessionRig
{
    // Capture and desktop exist before the model is built, because the services passed to the
    // model share them.
    std::shared_ptr<SessionCapture> capture = std::make_shared<SessionCapture>();
    std::shared_ptr<SessionDesktop> desktop = std::make_shared<SessionDesktop>();
    std::unique_ptr<ModelRig> rig;
    struct Save
    {
        QUuid session;
        bool allowPaste;
        bool fromRecovery;
        QString text;
        bool completed = false; // it returned its session to idle
    };
    QList<Save> saves;
    // Message and session of each recovery the model asked for; a test counts the entries to prove
    // that a failure is handled once.
    QList<std::pair<QString, QUuid>> recoveries;
    Clock::Duration holdSave{};
    std::optional<QString> saveFailure;
    std::function<void(AppModel &, QUuid)> duringSave;
    int cues = 0;
    QStringList statuses;
    QList<std::optional<RecordingBubblePresentation>> published;

    // The callbacks set up here capture `this`, so a rig must stay in place. `adjust` runs after
    // the fakes are installed and can therefore override them. With `loaded` false the load step
    // is skipped, and a start is refused because the speech model is not ready.
    explicit SessionRig(bool loaded = true, const std::function<void(Services &)> &adjust = {})
    {
        rig = std::make_unique<ModelRig>([this, &adjust](Services &s) {
            s.capture = capture;
            s.desktop = DesktopRoles(desktop);
            if (adjust)
                adjust(s);
        });
        capture->clock = &rig->clock;
        AppModel &m = model();
        m.sessionServices.uptime = &rig->clock;
        m.sessionServices.playHandsFreeCue = [this] { ++cues; };
        m.sessionServices.saveTranscript = [this](QUuid session, bool allowPaste, bool fromRecovery) -> QCoro::Task<> {
            return save(session, allowPaste, fromRecovery);
        };
        // Stands in for recovery by showing the message and returning to idle, which is the state
        // a following start needs.
        m.sessionServices.beginRecovery = [this](QString message, QUuid session) {
            recoveries.append({message, session});
            AppModel *target = rig->model.get();
            return KeptTask::start([target, message](std::stop_token) -> QCoro::Task<bool> {
                target->setError(message);
                target->setPhase(QStringLiteral("idle"));
                co_return true;
            });
        };
        m.onRecordingPresentation = [this](const std::optional<RecordingBubblePresentation> &p) { published.append(p); };
        QObject::connect(&m, &AppModel::statusChanged, &m, [this] { statuses.append(model().status()); });
        if (loaded)
            rig->load();
        // Drops what setting up and loading reported, so a test sees just the effects of its own
        // actions.
        statuses.clear();
        published.clear();
    }

    QCoro::Task<> save(QUuid session, bool allowPaste, bool fromRecovery)
    {
        // An index and not a reference is kept across the wait, because another save may grow the
        // list and move its entries.
        const qsizetype index = saves.size();
        saves.append({session, allowPaste, fromRecovery, model().display().partial});
        // Hold and failure are read on entry, so changing them during the wait applies to the next
        // save.
        const Clock::Duration hold = holdSave;
        const std::optional<QString> failure = saveFailure;
        // Runs after the save is recorded and before it waits, which lets a test change the model
        // as finishing would in mid-save.
        if (duringSave)
            duringSave(model(), session);
        if (hold.count() > 0) {
            auto waiting = rig->clock.sleep(hold, {});
            co_await waiting;
        }
        if (failure)
            throw NativeIssue(*failure);
        // Like finishing, a save that wakes after a cancel leaves the next session alone.
        if (model().session().sessionID == session && model().display().phase == QLatin1String("processing")) {
            saves[index].completed = true;
            model().setPhase(QStringLiteral("idle"));
        }
    }

    AppModel &model() const { return *rig->model; }
    const QString &phase() const { return model().display().phase; }
    std::optional<QUuid> session() const { return model().session().sessionID; }
    // Runs queued work without moving the clock, so anything that sleeps on the test clock stays
    // asleep.
    void pump() const
    {
        for (int i = 0; i < 30; ++i)
            QCoreApplication::processEvents();
    }
    // The store answers from its own thread.
    bool idleAgain() const
    {
        return waitFor([this] { return phase() == QLatin1String("idle"); });
    }
    // Moves the clock first and then lets the woken coroutines run, so their effects are visible
    // when the call returns.
    void advance(Clock::Duration d) const
    {
        rig->clock.advance(d);
        pump();
    }
    void setSettings(const std::function<void(NativeSettings &)> &edit) const
    {
        // Edits a copy of the current settings and passes it back whole, so fields the edit leaves
        // alone keep their values.
        NativeSettings s = model().settings();
        edit(s);
        model().setSettings(s);
    }
    // A started dictation that reached "listening".
    QUuid listen()
    {
        // Needs a capture without a start delay: pumping does not move the clock, so a delayed
        // start would still be preparing at the check.
        model().toggleDictation();
        pump();
        EXPECT_EQ(phase(), QStringLiteral("listening"));
        return session().value_or(QUuid());
    }
    void say(const QString &text, bool isFinal, double start = 0, AudioChannel channel = AudioChannel::microphone) const
    {
        // The segment's length is fixed at 0.5; these tests tell segments apart by their start.
        capture->emit(SpeechTranscript{text, isFinal, start, 0.5, channel, std::nullopt});
    }
    // Every file of the profile with its contents' digest.
    QMap<QString, QByteArray> profileFiles() const
    {
        QMap<QString, QByteArray> files;
        QDirIterator it(rig->profile(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            // A file that cannot be opened is left out. Comparing two of these maps reveals added,
            // removed and changed files alike.
            if (f.open(QIODevice::ReadOnly))
                files.insert(path, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
        }
        return files;
    }
};

} // namespace quenmar::testing
