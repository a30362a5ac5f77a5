#pragma once

#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/DialogService.h"

#include "TestSupport/ManualClock.h"
#include "TestSupport/RunUntilDone.h"

#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSettings>
#include <QTemporaryDir>

namespace quenmar::testing {

// A capture whose preparation can be held on a manual clock and made to fail.
class FakeCapture final : public CaptureDriver
{
public:
    const ManualClock *clock = nullptr;
    Clock::Duration prepareDelay{};
    std::optional<QString> prepareFailure;
    std::optional<SpeechSetupGap> prepareGap; // the failure is this computer's set-up
    QStringList locales{QStringLiteral("en-US"), QStringLiteral("de-DE")};
    int prepares = 0;
    int localeReads = 0;
    std::optional<bool> lastAllowDownload;
    std::optional<QString> lastLocale;

    QCoro::Task<> prepare(QString localeIdentifier, bool allowDownload, bool, std::optional<CloudSpeechOptions>,
                          std::stop_token) override
    {
        ++prepares;
        lastLocale = localeIdentifier;
        lastAllowDownload = allowDownload;
        if (clock && prepareDelay.count() > 0) {
            auto waiting = clock->sleep(prepareDelay, {});
            co_await waiting;
        }
        if (prepareFailure && prepareGap)
            throw SpeechSetupIssue(*prepareGap, *prepareFailure);
        if (prepareFailure)
            throw NativeIssue(*prepareFailure);
    }
    QCoro::Task<> start(CaptureMode, QString, bool, AllowPrompt, std::optional<CloudSpeechOptions>, AudioSink,
                        EventRelay::Callback, std::stop_token) override
    {
        co_return;
    }
    QCoro::Task<> stop(std::stop_token) override { co_return; }
    QCoro::Task<> cancel() override { co_return; }
    QCoro::Task<> pauseMeeting(std::stop_token) override { co_return; }
    QCoro::Task<> resumeMeeting(AllowPrompt, std::stop_token) override { co_return; }
    QCoro::Task<> transcribeFile(QString, QString, std::optional<CloudSpeechOptions>, EventRelay::Callback,
                                 std::stop_token) override
    {
        co_return;
    }
    std::optional<double> liveSegmentStart() const override { return std::nullopt; }
    void setRecordingLimitHandler(std::function<void()>) override {}
    void setSegmentInterruptedHandler(std::function<void()>) override {}
    QCoro::Task<QStringList> supportedLocales()
    {
        ++localeReads;
        QStringList copy = locales;
        co_return copy;
    }
};

class FakeDesktop final : public DesktopDriver, public RewriteDesktopDriving
{
public:
    int accessibilityOpened = 0;
    QList<KnownApplication> applications;

    std::optional<QString> targetCleanupContext() override { return std::nullopt; }
    std::optional<QString> targetNotice() const override { return std::nullopt; }
    bool pasteWasDispatched() const override { return false; }
    bool targetIsSecure() const override { return false; }
    std::optional<QString> targetApplicationID() const override { return std::nullopt; }
    std::optional<QString> targetWebsiteHost() const override { return std::nullopt; }
    Clock::Duration pasteGracePeriod() const override { return {}; }
    std::optional<int> pasteDispatchMilliseconds() const override { return std::nullopt; }
    int pasteAccessibilityReads() const override { return 0; }
    QString captureTarget(bool, bool) override { return {}; }
    void releaseTarget() override {}
    void invalidateTarget() override {}
    // Plain text put on the clipboard, and whether the clipboard takes it.
    QStringList copied;
    bool copyTakes = true;
    bool copy(const QString &text) override
    {
        copied.append(text);
        return copyTakes;
    }
    bool copy(const QString &, const QByteArray &) override { return true; }
    // The desktop's accessibility switch, and whether turning it on takes.
    bool trusted = true;
    bool turningOnTakes = true;
    void openAccessibilitySettings() override
    {
        ++accessibilityOpened;
        trusted = trusted || turningOnTakes;
    }
    bool accessibilityGranted() const override { return trusted; }
    QList<KnownApplication> availableApplications() override { return applications; }
    void setTargetRefreshHandler(std::function<void(const QString &)> handler) override { targetRefresh = std::move(handler); }
    void setPasteRestoreFailureHandler(std::function<void()>) override {}
    QCoro::Task<QString> paste(QString) override { co_return QString(); }
    QCoro::Task<QString> insertHere(QString) override { co_return QString(); }
    QCoro::Task<> settlePasteRestore() override { co_return; }
    // The voice rewrite's target: what reading the selection gives, how a replace ends (`replacing`
    // may hold it), whether an undo succeeds, and what was asked of it.
    RewriteSelectionResult selection = RewriteSelectionError{};
    RewriteOutcome outcome = RewriteOutcome::failed;
    std::function<QCoro::Task<>()> replacing;
    bool undoes = false;
    bool targetLost = false;
    QStringList replacements;
    int undos = 0;
    int rewriteFinishes = 0;
    RewriteSelectionResult captureRewriteSelection() override { return selection; }
    QCoro::Task<RewriteOutcome> replaceRewriteSelection(QString text) override
    {
        replacements.append(text);
        if (replacing) {
            auto holding = replacing();
            co_await holding;
        }
        co_return outcome;
    }
    QCoro::Task<bool> undoRewrite() override
    {
        ++undos;
        co_return undoes;
    }
    bool rewriteTargetLost() const override { return targetLost; }
    void finishRewrite() override { ++rewriteFinishes; }

    std::function<void(const QString &)> targetRefresh;
};

class FakeRefiner final : public TextRefining
{
public:
    int prewarms = 0;
    // An available engine rewrites with `transform` (none: unchanged); every text asked is kept.
    bool available = false;
    std::function<QString(const QString &)> transform;
    QStringList asked;
    bool isAvailable() const override { return available; }
    QCoro::Task<> prewarm(WritingStyle, bool) override
    {
        ++prewarms;
        co_return;
    }
    QCoro::Task<QString> refine(QString text, WritingStyle, bool, CleanupEvidence) override
    {
        asked.append(text);
        co_return transform ? transform(text) : text;
    }
};

class FakeDialogs final : public DialogService
{
public:
    bool open = false;
    int cancelled = 0;
    bool panelOpen() const override { return open; }
    void cancelPanel() override
    {
        ++cancelled;
        open = false;
    }
    // The open panel's answer: a path, or none for a cancel.
    std::optional<QString> openPath;
    QList<QStringList> openFilters;
    QCoro::Task<std::optional<QString>> openFile(QString, QStringList filters) override
    {
        openFilters.append(filters);
        open = true;
        if (whileOpen)
            whileOpen();
        open = false;
        // A copy: GCC 12 would move the member itself out.
        std::optional<QString> answer = openPath;
        co_return answer;
    }
    // The folder an open panel was asked to start in; the panel counts as shown meanwhile.
    QString openFolder;
    QCoro::Task<std::optional<QString>> openFileIn(QString, QStringList filters, QString folder) override
    {
        openFilters.append(filters);
        openFolder = folder;
        open = true;
        if (whileOpen)
            whileOpen();
        open = false;
        std::optional<QString> answer = openPath;
        co_return answer;
    }
    // The panel's answer: a path, or none for a cancel; what each request asked is kept.
    std::optional<QString> savePath;
    QStringList saveNames;
    QList<QStringList> saveFilters;
    std::function<void()> whileOpen;
    QCoro::Task<std::optional<QString>> saveFile(QString, QString name, QStringList filters) override
    {
        saveNames.append(name);
        saveFilters.append(filters);
        open = true;
        if (whileOpen)
            whileOpen();
        open = false;
        co_return savePath;
    }
};

// Runs the event loop until the condition holds, at most a second.
// Ends as soon as the condition holds; the limit is for a sanitizer build on a loaded machine,
// where a file's import and move took more than a second.
inline bool waitFor(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// A model over fakes and a real profile folder in a temporary directory.
struct ModelRig
{
    QTemporaryDir folder;
    ManualClock clock;
    std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
    std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
    std::shared_ptr<FakeRefiner> refiner = std::make_shared<FakeRefiner>();
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<QSettings> defaults;
    std::shared_ptr<AppModel> model;
    QList<qint64> evictions;
    QString profile() const { return folder.path() + QStringLiteral("/profile"); }

    explicit ModelRig(std::function<void(Services &)> adjust = {})
    {
        defaults = std::make_unique<QSettings>(folder.path() + QStringLiteral("/defaults.ini"), QSettings::IniFormat);
        capture->clock = &clock;
        Services s;
        s.capture = capture;
        s.supportedLocales = [c = capture] { return c->supportedLocales(); };
        s.meetingCapture = std::make_shared<FakeCapture>();
        s.desktop = DesktopRoles(desktop);
        s.refiner = refiner;
        s.thoughtsCapture = std::make_shared<FakeCapture>();
        s.voiceCapture = std::make_shared<FakeCapture>();
        s.voiceApplications = std::make_shared<SystemVoiceApplications>();
        s.rewriteCapture = std::make_shared<FakeCapture>();
        s.continuousClock = &clock;
        s.defaults = defaults.get();
        s.dialogs = dialogs;
        const QString dir = profile();
        s.environment = [dir] { return NativeProfile::Environment{{QStringLiteral("QUENMAR_NATIVE_DATA_DIR"), dir}}; };
        s.applicationSupport = [root = folder.path()] { return root; };
        s.keptAudio.evict = [this](const QString &, qint64 bytes) { evictions.append(bytes); };
        if (adjust)
            adjust(s);
        model = std::make_shared<AppModel>(std::move(s));
    }

    ~ModelRig()
    {
        // An availability check a test started may still wait on the store's thread: let it end
        // first. Cancelled waits on the manual clock end from the event loop: let them before it goes.
        runUntilDone(model->availabilitySettled());
        model.reset();
        // Work the model left on an actor's thread (a backup pass the clock started) resumes and
        // ends now, while the rig's fakes still exist.
        Actor::settleBeforeExit(10000);
    }

    // Opens the profile's store and lets the first availability check finish.
    void load()
    {
        model->refreshAvailability();
        runUntilDone(model->availabilitySettled());
    }
};

} // namespace quenmar::testing
