/*
 * Watches audio activity for calls and offers to record them, and during a meeting recording
 * notices when the call has ended. A loop polls at a fixed interval: while a meeting recording
 * listens, the poll feeds the end tracker; otherwise, if the model is eligible, it feeds the
 * prompt policy and shows its result. Changes of the model are observed between polls and withdraw
 * a prompt that no longer fits. An answer to the prompt comes back through a callback on the model
 * and is checked against a fresh poll before a meeting starts.
 */
#include "QuenmarNative/Meetings/MeetingDetectionController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Support/Check.h"

namespace quenmar {

namespace {

double uptimeSeconds()
{
    return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
}

} // namespace

// Without a model nothing is connected, and poll stops the controller. An empty now falls back to
// the uptime in seconds. The clock is kept as a pointer and has to outlive the polling loop.
MeetingDetectionController::MeetingDetectionController(AppModel *model, Read read, std::function<double()> now,
                                                       const Clock *clock, QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_read(std::move(read))
    , m_now(now ? std::move(now) : std::function<double()>(&uptimeSeconds))
    , m_clock(clock)
{
    if (!m_model)
        return;
    // The model keeps this callback and may outlive the controller; the guarded pointer then turns
    // an answer into a no-op.
    const QPointer<MeetingDetectionController> self(this);
    m_model->respondToMeetingPrompt = [self](const QUuid &prompt, bool record) {
        if (self)
            self->respond(prompt, record);
    };
    // Starting values for observe, so the first change signal is not mistaken for a change of
    // these three.
    m_lastHidden = m_model->display().hidden;
    m_lastPhase = m_model->display().phase;
    m_lastSuggest = m_model->settings().suggestMeetingRecording;
    connect(m_model, &AppModel::changed, this, &MeetingDetectionController::observe);
    connect(&m_model->account(), &AccountController::sessionChanged, this, [this] { resetCalendar(); });
}

MeetingDetectionController::~MeetingDetectionController() = default;

bool MeetingDetectionController::eligible(const AppModel &model)
{
    if (!model.bubble().localSettingsLoaded || !model.settings().suggestMeetingRecording
        || !model.session().sessionAvailable || model.display().hidden)
        return false;
    // A pill showing the meeting prompt itself is allowed, or a prompt would make its own
    // controller ineligible. Any other pill, such as a running recording, blocks.
    const auto &pill = model.recordingPresentation();
    if (pill && !pill->meetingPrompt)
        return false;
    // What a meeting start needs of the model as far as it exists: nothing else runs or waits.
    return model.display().phase == QLatin1String("idle") && model.store() && !model.meetingWork().activeMeetingWork
           && !model.quitState().shutdownRequested && !model.quitState().updateInstallationPending
           && !model.settingsState().settingsMutationActive && !model.activePanel();
}

// The model's observers: hidden, phase and the suggestion switch follow later values only; every
// change of the pill re-checks eligibility.
void MeetingDetectionController::observe()
{
    // suppress writes to the model, whose change signal leads back here. The flag stops that
    // nested call, and the checks below read the live model anyway.
    if (!m_model || m_observing)
        return;
    m_observing = true;
    const AppModel &model = *m_model;
    if (model.display().hidden != m_lastHidden) {
        // Stored before suppress runs, so the same change is handled once. Only going hidden
        // withdraws the prompt; coming back does nothing.
        m_lastHidden = model.display().hidden;
        if (m_lastHidden)
            suppress(true);
    }
    if (m_model && model.display().phase != m_lastPhase) {
        m_lastPhase = model.display().phase;
        if (m_lastPhase != QLatin1String("idle"))
            suppress(true);
    }
    if (m_model && model.settings().suggestMeetingRecording != m_lastSuggest) {
        m_lastSuggest = model.settings().suggestMeetingRecording;
        // False, unlike the two cases above: switching suggestions off does not itself mark the
        // current calls to be skipped after switching them on again.
        if (!m_lastSuggest)
            suppress(false);
    }
    if (m_model && (model.bubble().meetingPrompt || model.recordingPresentation()) && !eligible(model)) {
        // Skip when the session is unavailable, a shutdown is requested or an update waits to
        // install. With none of these, for example when only a panel opened, the prompt goes but
        // the current calls are not marked.
        const bool skip = model.session().sessionAvailable && !model.quitState().shutdownRequested
                              ? model.quitState().updateInstallationPending
                              : true;
        suppress(skip);
    }
    m_observing = false;
}

void MeetingDetectionController::start()
{
    // A second start keeps the running loop. After stop() the loop is gone, so starting again
    // works.
    if (m_loop)
        return;
    m_stopped = false;
    const QPointer<MeetingDetectionController> self(this);
    const Clock *clock = m_clock;
    m_loop.emplace([self, clock](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            // Polls first and sleeps afterwards, so a call already under way is looked at without
            // waiting one interval.
            if (self)
                self->poll();
            auto sleeping = clock->sleep(std::chrono::seconds(intervalSeconds), stop);
            co_await sleeping;
        }
    });
}

void MeetingDetectionController::stop()
{
    // Set first, so that poll and respond do nothing from here on, even if called during the steps
    // below.
    m_stopped = true;
    m_loop.reset();
    resetCalendar();
    suppress(true);
}

void MeetingDetectionController::poll()
{
    if (m_stopped)
        return;
    if (!m_model) {
        stop();
        return;
    }
    AppModel &model = *m_model;
    const auto &pill = model.recordingPresentation();
    // Only a meeting in the listening stage is tracked. In any other stage its pill makes the
    // model ineligible further down.
    if (pill && pill->isMeeting && pill->stage == RecordingBubblePresentation::Stage::listening) {
        trackCall(pill->sessionID);
        return;
    }
    // Tracking ends as soon as the recording leaves that stage, so when it listens again the
    // tracker begins afresh.
    if (m_trackedSession) {
        m_trackedSession.reset();
        m_endTracker.reset();
    }
    if (model.display().callEndedSession)
        model.setCallEndedSession(std::nullopt);
    if (!eligible(model)) {
        // Runs at every ineligible poll. Passing false leaves an earlier skip request standing
        // until the next eligible poll.
        suppress(false);
        return;
    }
    // No calendar events are read yet, so the calendar adds no candidates.
    QList<MeetingAudioActivity> activities;
    bool readable = true;
    // A failed read is kept apart from an empty one: no activity means no calls, a failure means
    // unknown.
    try {
        activities = m_read();
    } catch (...) {
        readable = false;
    }
    if (readable) {
        const QList<MeetingCandidate> candidates = MeetingCandidate::from(activities);
        if (model.bubble().meetingDetectionNotice)
            model.setMeetingDetectionNotice(std::nullopt);
        // The skip request lasts for one update. After a declined prompt the next eligible poll
        // passes false here, and the one after it true again.
        const std::optional<MeetingPrompt> prompt = m_policy.update(candidates, m_now(), !m_skipCurrentCalls, false);
        m_skipCurrentCalls = false;
        present(prompt);
        return;
    }
    // The last argument tells the policy that the empty list stems from a failed read.
    const std::optional<MeetingPrompt> prompt = m_policy.update({}, m_now(), !m_skipCurrentCalls, true);
    m_skipCurrentCalls = false;
    present(prompt);
    // Compared first, so repeated failures do not set the same notice at each poll. A later
    // successful read clears it.
    if (m_model && m_model->bubble().meetingDetectionNotice != unavailableNotice)
        m_model->setMeetingDetectionNotice(unavailableNotice);
}

void MeetingDetectionController::trackCall(const QUuid &session)
{
    QList<MeetingAudioActivity> activities;
    try {
        activities = m_read();
    } catch (...) {
        return; // the 20 s go on from the last sighting
    }
    const QList<MeetingCandidate> calls = MeetingCandidate::from(activities);
    // The first successful read of a session only sets the tracker's starting point; the end can
    // be reported from the next poll on. If that first read fails, the start moves to a later
    // poll.
    if (m_trackedSession != session) {
        m_trackedSession = session;
        m_endTracker.begin(calls, m_now());
        return;
    }
    if (m_endTracker.observe(calls, m_now()) && m_model)
        m_model->setCallEndedSession(session);
}

void MeetingDetectionController::present(const std::optional<MeetingPrompt> &prompt)
{
    // Nothing is written when the prompt is unchanged, so steady polls cause no model changes. An
    // empty prompt clears the one shown.
    if (!m_model || m_model->bubble().meetingPrompt == prompt)
        return;
    m_model->setMeetingPrompt(prompt);
}

void MeetingDetectionController::respond(const QUuid &prompt, bool record)
{
    if (m_stopped || !m_model || !eligible(*m_model))
        return;
    const auto &shown = m_model->bubble().meetingPrompt;
    // The id must match both the prompt on screen and the policy's, so a late answer to a replaced
    // prompt is dropped.
    if (!shown || shown->id != prompt || !m_policy.prompt() || m_policy.prompt()->id != prompt)
        return;
    if (!record) {
        // Declining marks the current calls, so the next policy update is told to skip them.
        suppress(true);
        return;
    }
    // The decision uses what is going on now: the call may have ended meanwhile.
    poll();
    // The poll may have withdrawn or replaced the prompt, or lost the model, so everything is
    // checked again.
    if (!m_model || !eligible(*m_model) || !m_model->bubble().meetingPrompt
        || m_model->bubble().meetingPrompt->id != prompt)
        return;
    m_policy.dismiss(prompt);
    // The prompt is withdrawn before the meeting starts. That changes the model and can run
    // observe, hence the last eligibility check.
    present(std::nullopt);
    if (!m_stopped && m_model && eligible(*m_model) && startMeeting)
        startMeeting();
}

void MeetingDetectionController::suppress(bool skipCurrent)
{
    if (m_model && m_model->bubble().checkingMeetingPrompt)
        m_model->setCheckingMeetingPrompt(std::nullopt);
    // Once set, the request is not undone by a later call with false; only a policy update in poll
    // clears it.
    m_skipCurrentCalls = m_skipCurrentCalls || skipCurrent;
    m_policy.suppress();
    present(std::nullopt);
}

void MeetingDetectionController::resetCalendar()
{
    // No calendar events are cached yet: nothing to forget.
}

} // namespace quenmar
