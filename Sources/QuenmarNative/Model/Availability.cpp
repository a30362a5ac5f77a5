/*
 * Checks whether speech recognition can run, and keeps the ready flag, failure sentence and setup
 * notices that the rest of the model reads. refreshAvailability starts a numbered check, and
 * checkAvailability loads the settings, prepares the capture service and publishes the outcome,
 * giving up once a newer check has started or the model has left idle. prepareModel is the
 * separate, explicit preparation of the on-device model; it takes the phase out of idle and guards
 * its result with a session id. Sound server changes lead back to refreshAvailability, either at
 * once or when the model is idle again. The accessibility notice and its once-per-build prompt are
 * updated along the way.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarNative/Account/AccountController.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <QPointer>
#include <QSettings>

#include <utility>

namespace quenmar {

namespace {

// Holds the build for which the accessibility settings were last opened by
// promptForMissingAccessibility.
const QString promptedBuildKey = QStringLiteral("quenmar.accessibilityPromptedBuild");

// Prefers the localized text of the program's own Error type; other exceptions give their what()
// text, read as UTF-8.
QString describe(const std::exception &error)
{
    if (const auto *e = dynamic_cast<const Error *>(&error))
        return e->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace

// Only these four settings count. A new writing style, for example, leaves the prepared speech
// setup valid.
bool AppModel::needsSpeechPreparation() const
{
    const NativeSettings &now = m_settings.settings;
    const NativeSettings &prepared = m_availability.preparedSettings;
    return now.speechProvider != prepared.speechProvider || now.localeIdentifier != prepared.localeIdentifier
           || now.cloudLanguageHints != prepared.cloudLanguageHints || now.suppressNoise != prepared.suppressNoise;
}

void AppModel::refreshAvailability()
{
    if (m_display.phase != QLatin1String("idle"))
        return;
    // Makes any check still running stale: if it holds 4 and this raises the counter to 5, its
    // current() turns false and it stops at its next test.
    const int revision = ++m_availability.availabilityRevision;
    // Cleared before the check begins, so that nothing relies on the previous result while the new
    // one is pending.
    m_availability.modelReady = false;
    Q_EMIT changed();
    QPointer<AppModel> self(this);
    m_availabilityTask = KeptTask::start([self, revision](std::stop_token) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        auto checking = self->checkAvailability(revision);
        co_await checking;
        co_return true;
    });
}

QCoro::Task<> AppModel::availabilitySettled()
{
    // The local copy keeps the task alive if refreshAvailability replaces the member during the
    // wait. Only the task held at the time of the call is awaited, not one started later.
    if (std::shared_ptr<KeptTask> task = m_availabilityTask) {
        auto waiting = task->finished();
        co_await waiting;
    }
}

QCoro::Task<> AppModel::checkAvailability(int revision)
{
    QPointer<AppModel> self(this);
    // Tests self first, so it can be called after any suspension, even when the model is gone.
    const auto current = [self, revision] {
        return self && self->m_availability.availabilityRevision == revision
               && self->m_display.phase == QLatin1String("idle");
    };
    std::optional<QString> failure;
    std::optional<SpeechSetupGap> gap;
    refreshAccessibilitySwitch();
    try {
        try {
            auto loading = loadLocalSettings(dataDirectory());
            co_await loading;
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &) {
            // A failed reload after an earlier successful one does not mark the settings
            // unreadable. The exception goes on to the outer handler either way, which reports it.
            if (self && !m_bubble.localSettingsLoaded)
                markSettingsUnreadable();
            throw;
        }
        if (!self)
            co_return;
        // Stands before the current() test, so a check that was overtaken while loading still
        // prompts; the stored build keeps that to once.
        promptForMissingAccessibility(m_services.buildVersion.isEmpty() ? QString::fromLatin1(BuildInfo::version)
                                                                        : m_services.buildVersion);
        if (!current())
            co_return;
        const NativeSettings snapshot = m_settings.settings;
        const std::optional<CloudSpeechOptions> cloud = cloudOptions(snapshot, CaptureMode::dictation);
        // Stricter than current(): it also fails when the settings differ from the snapshot, since
        // a result prepared for old settings says nothing about the new ones.
        const auto unchanged = [&] { return current() && self->m_settings.settings == snapshot; };
        if (!cloud) {
            auto listing = m_services.supportedLocales();
            const QStringList locales = co_await listing;
            if (!self)
                co_return;
            m_availability.locales = locales;
            Q_EMIT changed();
        }
        // Only on-device recognition can lack a model: with cloud options this is false even if
        // the locale list is empty.
        m_availability.speechModelMissing = !cloud && m_availability.locales.isEmpty();
        if (!unchanged())
            co_return;
        auto preparing = m_services.capture->prepare(snapshot.localeIdentifier, false, snapshot.suppressNoise, cloud, {});
        co_await preparing;
        if (!unchanged())
            co_return;
        // Set before the refiner is warmed up, so dictation need not wait for the cleanup step.
        m_availability.modelReady = true;
        m_availability.preparedSettings = snapshot;
        Q_EMIT changed();
        if (snapshot.intelligentCleanup) {
            auto warming = m_services.refiner->prewarm(snapshot.defaultWritingStyle, snapshot.codingDictation);
            co_await warming;
        }
        if (!unchanged())
            co_return;
        m_availability.failure.reset();
        m_availability.setupGap.reset();
        setStatus(cloud ? QStringLiteral("Ready · Quenmar online transcription")
                        : QStringLiteral("Ready · on-device recognition"));
        setError(std::nullopt);
        auto listing = listMeetingRecordingsAtStart();
        co_await listing;
        co_return;
    } catch (const CancellationError &) {
        // A cancelled check is no failure: it leaves the status and error as they are.
        co_return;
    } catch (const std::exception &error) {
        failure = describe(error);
        gap = speechSetupGap(error, m_availability.soundServerAvailable);
    }
    // A failure from an overtaken check is dropped, so it cannot overwrite what the newer one
    // reports.
    if (!current())
        co_return;
    m_availability.modelReady = false;
    m_availability.failure = failure;
    m_availability.setupGap = gap;
    setStatus(QStringLiteral("Speech setup needed"));
    setError(failure);
}

// A recording left by a crash is listed as soon as the program can record again, so its audio can
// be recovered without first finishing another meeting. A failed check lists nothing: its own
// sentence is the one the user must see.
QCoro::Task<> AppModel::listMeetingRecordingsAtStart()
{
    if (meetingHandOff.refreshMeetingRecordings) {
        auto refreshing = meetingHandOff.refreshMeetingRecordings(std::nullopt);
        co_await refreshing;
    }
}

void AppModel::refreshAccessibilitySwitch()
{
    AccessibilitySwitchState &state = m_availability.accessibilitySwitch;
    // Wherever the words go into other apps (X11, wlroots, the portal's remote control) the
    // delivery refuses while the switch is off; a desktop that only copies needs no switch.
    if (accessibilitySwitchNeeded()) {
        state.notice = QStringLiteral("Insertion into other apps needs the desktop's accessibility switch. Turn it on?");
        // Marks the notice as an open offer. turnOnAccessibility acts only while this is set, and
        // the branch below clears only notices that carry it.
        state.canTurnOn = true;
    } else if (state.canTurnOn) {
        // Turned on elsewhere; a sentence this run's button left stays.
        state = {};
    }
    Q_EMIT changed();
}

void AppModel::turnOnAccessibility()
{
    AccessibilitySwitchState &state = m_availability.accessibilitySwitch;
    if (!state.canTurnOn)
        return;
    desktop().openAccessibilitySettings();
    // The state is asked for again after the request, and that answer decides which sentence is
    // shown.
    if (desktop().accessibilityGranted()) {
        state.notice = QStringLiteral("The desktop's accessibility switch is on. Apps that were already open may need "
                                      "a restart before Quenmar can insert into them.");
        // Ends the offer, which also keeps this sentence from being cleared by the next
        // refreshAccessibilitySwitch. In the other branch the flag stays true, so the user can try
        // again.
        state.canTurnOn = false;
    } else {
        state.notice = QStringLiteral("The desktop's accessibility switch could not be turned on. Turn on "
                                      "accessibility in the system settings.");
    }
    Q_EMIT changed();
}

void AppModel::markSettingsUnreadable()
{
    // Read before the flag changes, so the signal goes out only if the effective modifier really
    // became a different one.
    const DictationModifier before = dictationModifier();
    m_availability.settingsUnreadable = true;
    if (dictationModifier() != before)
        Q_EMIT dictationModifierChanged(dictationModifier());
}

QString AppModel::startRefusalSentence() const
{
    // A recorded failure is given word for word, except when the speech model is missing: then the
    // setup notice's sentence takes its place. The last sentence covers a check that is still
    // running.
    if (m_availability.failure && !m_availability.speechModelMissing)
        return *m_availability.failure;
    // On Linux the model comes with the system's package: nothing is downloaded.
    if (m_availability.speechModelMissing)
        return SpeechSetupNotice::onDevice(m_availability, false).sentence;
    return QStringLiteral("The speech model is not ready yet. Try again in a moment.");
}

SpeechSetupNotice AppModel::speechSetupNotice() const
{
    return SpeechSetupNotice::onDevice(m_availability, canOpenSoundSettings());
}

void AppModel::openSoundSettings()
{
    // Without a handler nothing happens; an error is set only when the handler reports false.
    if (m_services.openSoundSettings && !m_services.openSoundSettings())
        setError(QStringLiteral("The sound settings could not be opened."));
}

void AppModel::soundServerChanged(bool available)
{
    // Stores the new value and compares it with the old in one step. Unknown to true does nothing,
    // true to true does nothing, true to false triggers a new check.
    const std::optional<bool> before = std::exchange(m_availability.soundServerAvailable, available);
    // The first answer tells what the start's own check finds anyway.
    if (!before || *before == available)
        return;
    if (m_display.phase == QLatin1String("idle"))
        refreshAvailability();
    else
        m_availability.refreshWhenIdle = true;
}

void AppModel::refreshAvailabilityWhenIdle()
{
    // Reading the flag also clears it, so several sound server changes during one session lead to
    // a single check.
    if (!std::exchange(m_availability.refreshWhenIdle, false))
        return;
    // After the step that made the model idle has run to its end.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A new session may have begun between queueing and running. refreshAvailability would
            // then return without checking, so the request is put back for the next idle moment.
            if (m_display.phase == QLatin1String("idle"))
                refreshAvailability();
            else
                m_availability.refreshWhenIdle = true;
        },
        Qt::QueuedConnection);
}

void AppModel::promptForMissingAccessibility(const QString &build)
{
    // A null pointer turns the prompt off altogether, because there is nowhere to remember that it
    // was shown.
    QSettings *defaults = m_accessibilityPromptDefaults;
    // Where the desktop hears the key (Wayland) the switch would not give it.
    if (!defaults || !m_bubble.localSettingsLoaded || m_display.hidden || keyIsTheDesktops()
        || m_shortcuts.shortcutReadiness != ShortcutReadiness::accessibilityMissing)
        return;
    if (defaults->value(promptedBuildKey).toString() == build)
        return;
    // Recorded as soon as the prompt is due, whatever the user then does, so later checks of the
    // same build return above.
    defaults->setValue(promptedBuildKey, build);
    m_services.desktop.driver->openAccessibilitySettings();
}

void AppModel::prepareModel()
{
    if (m_display.phase != QLatin1String("idle") || m_services.account->busy() || m_display.hidden
        || m_settings.settings.speechProvider != SpeechProvider::onDevice)
        return;
    // Leaving idle keeps refreshAvailability out and makes current() false for a check already
    // under way, so the two do not publish over each other.
    setPhase(QStringLiteral("preparing"));
    setStatus(QStringLiteral("Preparing the on-device speech model…"));
    setError(std::nullopt);
    const QUuid id = QUuid::createUuid();
    // Serves as the ownership mark for this preparation; once another id takes its place, the task
    // below changes nothing more.
    m_session.sessionID = id;
    QPointer<AppModel> self(this);
    const NativeSettings settings = m_settings.settings;
    m_operation = KeptTask::start([self, id, settings](std::stop_token stop) -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        try {
            // Passes true where checkAvailability passes false, and no cloud options, since this
            // path runs only for the on-device provider.
            auto preparing = self->m_services.capture->prepare(settings.localeIdentifier, true, settings.suppressNoise,
                                                               std::nullopt, stop);
            co_await preparing;
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            // Returns the model to idle only if this preparation still owns it; otherwise it would
            // end a session that someone else started.
            if (self && self->m_session.sessionID == id) {
                self->m_session.sessionID.reset();
                self->setPhase(QStringLiteral("idle"));
                self->setError(describe(error));
                self->setStatus(QStringLiteral("Speech setup needed"));
            }
            co_return false;
        }
        // Tested again after the suspension: the model may be gone, another session may own it, or
        // a stop may have been requested although prepare returned normally.
        if (!self || self->m_session.sessionID != id || stop.stop_requested())
            co_return false;
        self->m_availability.modelReady = true;
        self->m_availability.preparedSettings = self->m_settings.settings;
        self->m_session.sessionID.reset();
        self->setPhase(QStringLiteral("idle"));
        self->setStatus(QStringLiteral("Ready · on-device recognition"));
        co_return true;
    });
}

} // namespace quenmar
