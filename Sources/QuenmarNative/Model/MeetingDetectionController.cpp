/*
 * Decides when to offer a meeting recording and acts on the answer. A timed loop runs poll(),
 * which either follows a call being recorded or merges audio activity with calendar meetings, lets
 * m_policy choose, and publishes the prompt on the AppModel. The answer returns through respond(),
 * which checks again first: a call by another poll(), an invitation by a fresh calendar read.
 * observe() and resetCalendar() withdraw prompts when the model or account changes. Calendar reads
 * and invitation checks are coroutines with one slot each; dropping the handle in a slot cancels
 * its coroutine.
 */
#include "QuenmarNative/Model/MeetingDetectionController.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/Errors.h"

#include <algorithm>

namespace quenmar {

namespace {

double uptimeSeconds()
{
    return std::chrono::duration<double>(Clock::uptime().now().sinceOrigin).count();
}

// The calendar coroutines call this on both sides of their wait. The second call throws if a stop
// was requested meanwhile, so an answer that arrives after a cancel is not stored.
void checkLent(const AccountBackupConnection &connection, const std::stop_token &stop)
{
    if (stop.stop_requested())
        throw CancellationError();
    connection.validate();
}

} // namespace

bool AppModel::meetingPromptEligible() const
{
    if (!m_bubble.localSettingsLoaded || !m_settings.settings.suggestMeetingRecording || !m_session.sessionAvailable
        || m_display.hidden)
        return false;
    // A pill that shows the meeting prompt itself must not count as busy, or each prompt would
    // make itself ineligible and be withdrawn at once.
    if (const auto &shown = recordingPresentation(); shown && !shown->meetingPrompt)
        return false;
    return canStartRecording(CaptureMode::meeting);
}

MeetingDetectionController::MeetingDetectionController(AppModel *model, Read read, std::function<double()> now,
                                                       std::function<Date()> wallNow, const Clock *clock,
                                                       QObject *parent)
    : QObject(parent)
    , m_model(model)
    , m_read(std::move(read))
    , m_now(now ? std::move(now) : std::function<double()>(&uptimeSeconds))
    , m_clock(clock)
    , m_wallNow(wallNow ? std::move(wallNow) : std::function<Date()>(&Date::now))
{
    // Without a model nothing is connected, and the first poll() stops the controller.
    if (!m_model)
        return;
    // The model may keep this callback longer than the controller lives, so it goes through a
    // QPointer and a late answer does nothing.
    const QPointer<MeetingDetectionController> self(this);
    m_model->respondToMeetingPrompt = [self](const QUuid &prompt, bool record) {
        if (self)
            self->respond(prompt, record);
    };
    // Taken before connecting, so that the first changed signal is compared with the state at
    // construction and not with the member defaults.
    m_lastHidden = m_model->display().hidden;
    m_lastPhase = m_model->display().phase;
    m_lastSuggest = m_model->settings().suggestMeetingRecording;
    connect(m_model, &AppModel::changed, this, &MeetingDetectionController::observe);
    connect(&m_model->account(), &AccountController::sessionChanged, this, [this] { resetCalendar(); });
}

// The tasks are cancelled with their handles.
MeetingDetectionController::~MeetingDetectionController() = default;

// The model's observers: hidden, phase and the suggestion switch follow later values only; every
// change of the pill re-checks eligibility.
void MeetingDetectionController::observe()
{
    // suppress() writes to the model, and a changed signal raised by that write would enter here
    // again. The flag makes the nested call return; the checks further down read the model afresh.
    if (!m_model || m_observing)
        return;
    m_observing = true;
    const AppModel &model = *m_model;
    if (model.display().hidden != m_lastHidden) {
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
        if (!m_lastSuggest)
            suppress(false);
    }
    if (m_model && (model.bubble().meetingPrompt || model.recordingPresentation()) && !model.meetingPromptEligible()) {
        // Calls now under way are skipped when the session is gone, the app is shutting down or an
        // update is about to install. If something else merely took the pill, skip is false and
        // the same call may be offered again later.
        const bool skip = model.session().sessionAvailable && !model.quitState().shutdownRequested
                              ? model.quitState().updateInstallationPending
                              : true;
        suppress(skip);
    }
    m_observing = false;
}

void MeetingDetectionController::start()
{
    if (m_loop)
        return;
    m_stopped = false;
    const QPointer<MeetingDetectionController> self(this);
    const Clock *clock = m_clock;
    // The poll comes before the sleep, so the first step does not wait out the interval. The clock
    // is captured apart from the controller and has to outlive the loop.
    m_loop.emplace([self, clock](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            if (self)
                self->poll();
            auto sleeping = clock->sleep(std::chrono::seconds(intervalSeconds), stop);
            co_await sleeping;
        }
    });
}

void MeetingDetectionController::stop()
{
    // Set first, so that a poll() or respond() reached during the teardown below returns at once.
    // The closing suppress(true) leaves m_skipCurrentCalls set, which carries over to the first
    // update after a later start().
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
    // While a meeting is being recorded, only the end of its call matters; no prompt is computed
    // in this step.
    if (pill && pill->isMeeting && pill->stage == RecordingBubblePresentation::Stage::listening) {
        trackCall(pill->sessionID);
        return;
    }
    // The recording is no longer listening, so the tracker and the call-ended mark are cleared and
    // cannot carry over to the next session.
    if (m_trackedSession) {
        m_trackedSession.reset();
        m_endTracker.reset();
    }
    if (model.display().callEndedSession)
        model.setCallEndedSession(std::nullopt);
    // Runs at every ineligible step, so it also cancels a calendar read or invitation check still
    // in progress. Passing false keeps an earlier request to skip current calls.
    if (!model.meetingPromptEligible()) {
        suppress(false);
        return;
    }
    // Usually the answer serves a later step; a read that finishes at once already counts for the
    // candidates below.
    refreshCalendarIfDue();
    QList<MeetingAudioActivity> activities;
    bool readable = true;
    try {
        activities = m_read();
    } catch (...) {
        readable = false;
    }
    // m_read is supplied from outside, and the `model` reference is only good while the QPointer
    // still holds.
    if (!m_model)
        return;
    if (readable) {
        QList<MeetingCandidate> candidates = MeetingCandidate::from(activities);
        candidates.append(calendarCandidates());
        if (model.bubble().meetingDetectionNotice)
            model.setMeetingDetectionNotice(std::nullopt);
        const std::optional<MeetingPrompt> prompt = m_policy.update(candidates, m_now(), !m_skipCurrentCalls, false);
        // While a prompt stands, every calendar meeting in the list is stamped as offered, not
        // just the one prompted. The standing one stays in the list through the exception in
        // calendarCandidates().
        if (prompt)
            for (const MeetingCandidate &candidate : candidates)
                if (candidate.scheduledStart)
                    m_offeredCalendar.insert(candidate.id, m_now());
        // The skip request covers exactly one update, then ends.
        m_skipCurrentCalls = false;
        present(prompt);
        return;
    }
    // Audio activity could not be read, so calendar meetings alone feed the policy, and its last
    // argument tells it so.
    const QList<MeetingCandidate> candidates = calendarCandidates();
    const std::optional<MeetingPrompt> prompt = m_policy.update(candidates, m_now(), !m_skipCurrentCalls, true);
    m_skipCurrentCalls = false;
    if (prompt)
        for (const MeetingCandidate &candidate : candidates)
            m_offeredCalendar.insert(candidate.id, m_now());
    present(prompt);
    // Compared first, so that a lasting failure does not write the same notice again every 2 s.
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
    // The first successful reading for a session only sets the starting point; observe() begins
    // with the next one. If that first read fails, m_trackedSession stays unset and the start
    // moves to the next step.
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
    // An unchanged prompt is not written again, since poll() comes through here every 2 s.
    if (!m_model || m_model->bubble().meetingPrompt == prompt)
        return;
    m_model->setMeetingPrompt(prompt);
}

void MeetingDetectionController::respond(const QUuid &prompt, bool record)
{
    if (m_stopped || !m_model || !m_model->meetingPromptEligible())
        return;
    const auto &shown = m_model->bubble().meetingPrompt;
    // The answer must name the prompt that both the model and the policy hold; an answer to one
    // already replaced is dropped.
    if (!shown || shown->id != prompt || !m_policy.prompt() || m_policy.prompt()->id != prompt)
        return;
    if (!record) {
        suppress(true);
        return;
    }
    if (m_acceptanceTask)
        return; // the invitation is being checked
    if (shown->candidate.scheduledStart) {
        // Copied because `shown` can refer to model state, which acceptCalendar() changes.
        const MeetingCandidate candidate = shown->candidate;
        acceptCalendar(prompt, candidate);
        return;
    }
    // The decision uses what is going on now: the call may have ended meanwhile.
    poll();
    if (!m_model || !m_model->meetingPromptEligible() || !m_model->bubble().meetingPrompt
        || m_model->bubble().meetingPrompt->id != prompt)
        return;
    // The prompt is taken down before recording starts. Eligibility is asked once more because
    // clearing the prompt can run the model's observers.
    m_policy.dismiss(prompt);
    present(std::nullopt);
    if (!m_stopped && m_model && m_model->meetingPromptEligible())
        m_model->startMeetingFromPill();
}

void MeetingDetectionController::suppress(bool skipCurrent)
{
    m_calendarTask.reset();
    m_acceptanceTask.reset();
    if (m_model && m_model->bubble().checkingMeetingPrompt)
        m_model->setCheckingMeetingPrompt(std::nullopt);
    // A true request survives later false ones until an update uses it. Hiding the app calls
    // suppress(true), and each poll() while hidden calls suppress(false): true || false stays
    // true, so the first eligible update still skips.
    m_skipCurrentCalls = m_skipCurrentCalls || skipCurrent;
    m_policy.suppress();
    present(std::nullopt);
}

// ---- The calendar half ------------------------------------------------------------------------

std::optional<AccountBackupConnection> MeetingDetectionController::connection() const
{
    if (!m_model)
        return std::nullopt;
    try {
        return m_model->account().backupConnection();
    } catch (...) {
        return std::nullopt; // no signed-in account
    }
}

void MeetingDetectionController::forgetCalendarEvents()
{
    m_calendarEvents.clear();
    // Minus infinity makes the age infinite, which is never below calendarLifetime, so
    // calendarCandidates() returns nothing until a new read succeeds.
    m_calendarReceivedAt = -std::numeric_limits<double>::infinity();
}

void MeetingDetectionController::refreshCalendarIfDue()
{
    if (m_calendarTask || m_now() < m_nextCalendarRead || !m_model)
        return;
    std::optional<AccountBackupConnection> lent = connection();
    if (!lent)
        return; // tried again at the next step
    // Set before the answer, so a failed or cancelled read also waits the full interval. A read
    // begun at 100 s allows the next at 160 s; a list received at 101 s stays usable until 191 s,
    // which bridges a slow second read.
    m_nextCalendarRead = m_now() + calendarReadInterval;
    const QPointer<MeetingDetectionController> self(this);
    m_calendarTask.emplace([self, lent = *lent](std::stop_token stop) { return readCalendar(self, lent, stop); });
    // A read that answered at once has already let go of its slot.
    if (m_calendarTask && m_calendarTask->isFinished())
        m_calendarTask.reset();
}

QCoro::Task<> MeetingDetectionController::readCalendar(QPointer<MeetingDetectionController> self,
                                                       AccountBackupConnection connection, std::stop_token stop)
{
    if (!self)
        co_return;
    try {
        checkLent(connection, stop);
        auto reading = connection.client->calendarEvents(connection.token, stop);
        QList<SyncCalendarEvent> events = co_await reading;
        checkLent(connection, stop);
        if (!self)
            co_return;
        // If prompting became ineligible during the wait, the answer is dropped and the earlier
        // list stays.
        if (!self->m_stopped && self->m_model && self->m_model->meetingPromptEligible()) {
            self->m_calendarEvents = std::move(events);
            self->m_calendarOwner = connection.owner;
            self->m_calendarReceivedAt = self->m_now();
        }
    } catch (...) {
        // A cancelled read leaves everything as its canceller set it, its successor included.
        if (stop.stop_requested() || !self)
            co_return;
        self->forgetCalendarEvents();
    }
    if (self && !stop.stop_requested() && self->m_calendarTask) {
        // Released before the reset, because dropping the handle would otherwise cancel the very
        // coroutine that is running here.
        self->m_calendarTask->release();
        self->m_calendarTask.reset();
    }
}

QList<MeetingCandidate> MeetingDetectionController::calendarCandidates()
{
    if (!m_model || !m_calendarOwner)
        return {};
    const std::optional<AccountBackupConnection> lent = connection();
    if (!lent || lent->owner != *m_calendarOwner)
        return {}; // never another account's events
    if (!(m_now() - m_calendarReceivedAt < calendarLifetime))
        return {};
    // Forgets offers older than a day. erase() returns the following entry, so both branches
    // advance by exactly one.
    for (auto it = m_offeredCalendar.begin(); it != m_offeredCalendar.end();)
        it = m_now() - it.value() < offerMemory ? std::next(it) : m_offeredCalendar.erase(it);
    // The prompted meeting is already stamped as offered. Without this exception it would drop out
    // of the next step's list, and its prompt with it.
    const std::optional<QString> standing =
        m_policy.prompt() ? std::optional<QString>(m_policy.prompt()->candidate.id) : std::nullopt;
    QList<MeetingCandidate> candidates;
    for (const SyncCalendarEvent &event : std::as_const(m_calendarEvents)) {
        std::optional<MeetingCandidate> candidate = event.candidate(*m_calendarOwner, m_wallNow());
        if (candidate && (!m_offeredCalendar.contains(candidate->id) || candidate->id == standing))
            candidates.append(std::move(*candidate));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const MeetingCandidate &a, const MeetingCandidate &b) {
        // Candidates without a start sort last; equal starts keep the order of the calendar.
        const double far = std::numeric_limits<double>::infinity();
        return (a.scheduledStart ? a.scheduledStart->secondsSinceReferenceDate : far)
               < (b.scheduledStart ? b.scheduledStart->secondsSinceReferenceDate : far);
    });
    return candidates;
}

void MeetingDetectionController::acceptCalendar(const QUuid &prompt, const MeetingCandidate &candidate)
{
    if (!m_model)
        return;
    const std::optional<AccountBackupConnection> lent = connection();
    if (!lent || !m_calendarOwner || *m_calendarOwner != lent->owner)
        return; // the prompt stays; Record may be pressed again
    // Set before the task starts: a check that finishes at once clears the mark itself, and
    // setting it afterwards would leave it standing.
    m_model->setCheckingMeetingPrompt(prompt);
    const QPointer<MeetingDetectionController> self(this);
    m_acceptanceTask.emplace([self, lent = *lent, prompt, candidate](std::stop_token stop) {
        return checkInvitation(self, lent, prompt, candidate, stop);
    });
    if (m_acceptanceTask && m_acceptanceTask->isFinished())
        m_acceptanceTask.reset();
}

QCoro::Task<> MeetingDetectionController::checkInvitation(QPointer<MeetingDetectionController> self,
                                                          AccountBackupConnection connection, QUuid prompt,
                                                          MeetingCandidate candidate, std::stop_token stop)
{
    if (!self)
        co_return;
    // Held separately, so the checking mark can still be cleared at the end if the controller is
    // gone by then.
    const QPointer<AppModel> model = self->m_model;
    try {
        checkLent(connection, stop);
        auto reading = connection.client->calendarEvents(connection.token, stop);
        QList<SyncCalendarEvent> events = co_await reading;
        checkLent(connection, stop);
        // The wait may have outlasted the prompt; an answer for one no longer shown starts
        // nothing.
        if (self && model && !self->m_stopped && model->meetingPromptEligible() && model->bubble().meetingPrompt
            && model->bubble().meetingPrompt->id == prompt) {
            self->m_calendarEvents = events;
            self->m_calendarReceivedAt = self->m_now();
            bool current = false;
            for (const SyncCalendarEvent &event : std::as_const(events)) {
                const std::optional<MeetingCandidate> fresh = event.candidate(connection.owner, self->m_wallNow());
                if (fresh && fresh->id == candidate.id) {
                    current = true;
                    break;
                }
            }
            // The policy is called directly because the controller's own suppress() would drop
            // m_acceptanceTask, which is this running check.
            self->m_policy.suppress();
            self->present(std::nullopt);
            // A cancelled, moved or retitled invitation starts nothing, silently.
            if (current && model && model->meetingPromptEligible())
                model->startMeetingFromPill();
        }
    } catch (...) {
        // A cancelled check changes nothing here. A failed one discards the list, withdraws the
        // prompt if it is still the same one, and posts a notice instead of recording.
        if (!stop.stop_requested() && self) {
            self->forgetCalendarEvents();
            if (model && model->bubble().meetingPrompt && model->bubble().meetingPrompt->id == prompt) {
                self->m_policy.suppress();
                self->present(std::nullopt);
            }
            if (model)
                model->setMeetingDetectionNotice(invitationUncheckedNotice);
        }
    }
    if (self && !stop.stop_requested() && self->m_acceptanceTask) {
        self->m_acceptanceTask->release();
        self->m_acceptanceTask.reset();
    }
    // Compared with this prompt, so that the mark of a newer check is left alone.
    if (model && model->bubble().checkingMeetingPrompt == prompt)
        model->setCheckingMeetingPrompt(std::nullopt);
}

void MeetingDetectionController::resetCalendar()
{
    m_calendarTask.reset();
    m_acceptanceTask.reset();
    forgetCalendarEvents();
    m_calendarOwner.reset();
    // Zero makes a read due at the next eligible poll(), so a new account does not wait out the
    // previous interval.
    m_nextCalendarRead = 0;
    m_offeredCalendar.clear();
    if (m_model && m_model->bubble().checkingMeetingPrompt)
        m_model->setCheckingMeetingPrompt(std::nullopt);
    // Only a prompt that came from the calendar is withdrawn; one for a running call does not
    // depend on the account.
    if (m_policy.prompt() && m_policy.prompt()->candidate.scheduledStart) {
        m_policy.suppress();
        present(std::nullopt);
    }
}

} // namespace quenmar
