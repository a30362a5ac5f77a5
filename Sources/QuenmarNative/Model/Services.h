#pragma once

#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarNative/Base/TextRefining.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarDesktop/DesktopDriver.h"
#include "QuenmarDesktop/RewriteDesktopDriving.h"

#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QSettings;

namespace quenmar {

class AccountController;
class DesktopWays;
class DialogService;
class AccountNotificationDriving;
class CloudCredentialStore;
class MeetingDiarizing;
class MeetingRecordingDriving;
class MeetingSummarizing;
class NativeStore;
class NotebookAnswering;
class VoiceApplicationDriving;

// The desktop driver in both of its roles: insertion for the model, selection rewrite for the
// rewrite controller.
struct DesktopRoles
{
    DesktopRoles() = default;
    template<class T>
        requires std::derived_from<T, DesktopDriver> && std::derived_from<T, RewriteDesktopDriving>
    DesktopRoles(std::shared_ptr<T> desktop) // NOLINT: both roles of one object
        : driver(desktop), rewrite(desktop)
    {}

    std::shared_ptr<DesktopDriver> driver;
    std::shared_ptr<RewriteDesktopDriving> rewrite;
};

// The kept-dictation-audio folder's upkeep; by default the clip store on that folder.
struct KeptAudioOperations
{
    std::function<void(const QString &folder, Date olderThan)> sweepStaleStaging;
    std::function<void(const QString &folder, const QSet<QUuid> &keep, Date olderThan)> sweepOrphans;
    std::function<void(const QString &folder, qint64 budgetBytes)> evict;
    std::function<QSet<QUuid>(const QString &folder)> ids;
    // The free space an export of the clips measures before it stages them.
    std::function<qint64(const QString &path)> freeBytes;

    static KeptAudioOperations clipStore();
};

// Everything the model works through. An empty optional service is replaced by its default inside
// the model; the required ones (the captures, the desktop, the voice applications) must be set.
struct Services
{
    std::shared_ptr<CaptureDriver> capture;
    std::shared_ptr<CaptureDriver> meetingCapture;
    DesktopRoles desktop;
    std::shared_ptr<NativeStore> store;
    std::shared_ptr<TextRefining> refiner;
    std::shared_ptr<CloudTextRefining> cloudRefiner;
    std::shared_ptr<CloudCredentialStore> credentials;
    double refinementDeadlineSeconds = 8.0;
    double localCleanupSeconds = 2.5;
    std::shared_ptr<MeetingRecordingDriving> meetingRecorder;
    std::shared_ptr<MeetingDiarizing> meetingDiarizer;
    std::shared_ptr<MeetingSummarizing> meetingSummarizer;
    std::shared_ptr<CloudCredentialStore> legacyMeetingCredentials;
    std::optional<QString> meetingDirectory;
    std::shared_ptr<AccountController> account;
    std::shared_ptr<NotebookAnswering> meetingAnswerer;
    std::shared_ptr<CaptureDriver> thoughtsCapture;
    std::shared_ptr<CaptureDriver> voiceCapture;
    std::shared_ptr<VoiceApplicationDriving> voiceApplications;
    std::shared_ptr<AccountNotificationDriving> notificationDriver;
    std::shared_ptr<CaptureDriver> rewriteCapture;
    std::optional<QString> dictationAudioDirectory;

    // Time, preferences and where the profile lives.
    const Clock *continuousClock = &Clock::continuous();
    const Clock *awakeClock = &Clock::uptime(); // paces of work, where sleep is no time spent
    std::function<Date()> now = &Date::now;
    QSettings *defaults = nullptr; // the application's user defaults; none keeps them in memory
    std::function<QString()> applicationSupport = &NativeProfile::applicationSupport;
    std::function<NativeProfile::Environment()> environment = &NativeProfile::processEnvironment;
    bool release = NativeProfile::isRelease();
    QString buildVersion; // empty: the program's own version
    KeptAudioOperations keptAudio = KeptAudioOperations::clipStore();
    // The languages the on-device recogniser speaks; none: it speaks none.
    std::function<QCoro::Task<QStringList>()> supportedLocales = []() -> QCoro::Task<QStringList> { co_return {}; };
    std::function<std::optional<QString>()> clipboardText; // none: the clipboard holds no text
    std::shared_ptr<DialogService> dialogs;                 // none: no panel ever opens
    // Opens a link or a folder; selects a file in the file manager (false when none answers).
    std::function<bool(const QUrl &)> openUrl = [](const QUrl &) { return false; };
    std::function<bool(const QString &file)> showInFileManager = [](const QString &) { return false; };
    // Follows whether the sound server answers: the handler gets each change on the main thread
    // for as long as the result is kept. None: the server is not followed.
    std::function<std::shared_ptr<void>(std::function<void(bool available)>)> followSoundServer;
    // Opens the desktop's sound settings; none where the desktop has none.
    std::function<bool()> openSoundSettings;
    // Why this session cannot have global shortcuts at all; none where it can.
    std::function<std::optional<QString>()> hotkeysUnavailableSentence = [] { return std::optional<QString>(); };
    // How this desktop hears the dictation key and takes the words, for Settings; none: not said.
    std::shared_ptr<DesktopWays> desktopWays;
};

} // namespace quenmar
