/*
 * Turns the recognizer's events into the live text and runs the clock that can end a recording.
 * receive() sorts results into final segments, current partials and partials of earlier segments,
 * and rebuildText() joins them into the one string the host shows. The sound and words seen in
 * receive() also feed the endpoint and hands-free policies, which clockTick() asks about four
 * times a second. Events and ticks carry their session's ID and are ignored once the host has
 * moved on to another.
 */
#include "QuenmarNative/Dictation/DictationSession.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quenmar {

namespace {

// Seconds. Finals on one channel that start closer together than this are the same segment sent
// again.
constexpr double sameStart = 0.001;
// Seconds of slack when a result is matched to a speech segment, since reported starts shift a
// little between results.
constexpr double nearStart = 1.0;
constexpr double liveMeetingLimitSeconds = EndpointPolicy::meetingLimitSeconds;

// Everything but the microphone, a missing channel included, is labelled as meeting audio.
QString channelLabel(std::optional<AudioChannel> channel)
{
    return channel == AudioChannel::microphone ? QStringLiteral("Microphone") : QStringLiteral("Meeting audio");
}

} // namespace

// Levels and failures return early; only transcripts change the text. The order of the steps for a
// transcript matters, because the stored start of the old partial is needed until the new one
// replaces it.
void DictationSession::receive(const SpeechEvent &event, QUuid session)
{
    LiveSessionState &live = m_live;
    const std::optional<QUuid> sessionID = m_host->sessionID();
    // Late events of an ended session stop here, as do those arriving after the audio was declared
    // finished.
    if (!sessionID || *sessionID != session || live.audioFinished)
        return;
    SessionServices &services = m_host->services();
    DictationSessionState &state = m_host->sessionState();
    // An import in meeting mode does not count as live, so it feeds no audio health and keeps no
    // word timings.
    const bool liveMeeting = m_host->activeMode() == CaptureMode::meeting && !state.importing;
    const bool listening = m_host->phase() == QLatin1String("listening");

    if (const auto *level = std::get_if<SpeechLevel>(&event)) {
        // Both channels of a live meeting go to the observer as they come, and the dictation meter
        // below is not moved.
        if (liveMeeting) {
            if (services.observeMeetingAudio)
                services.observeMeetingAudio(level->value, level->channel);
            return;
        }
        // The finite check comes before the clamp because std::clamp passes NaN through unchanged.
        if (level->channel != AudioChannel::microphone || !std::isfinite(level->value))
            return;
        m_host->setLevel(std::clamp(level->value, 0.0, 1.0));
        if (listening) {
            const double at = sessionTime();
            // The policies get the raw level and the meter the clamped one: a level of 1.3 is
            // shown as 1.0 but observed as 1.3.
            live.endpoint.observeAudio(level->value, at);
            live.handsFree.observeSound(level->value, at);
        }
        return;
    }
    if (const auto *failure = std::get_if<SpeechFailure>(&event)) {
        // Not awaited here; recover() keeps the task and returns the same one if the failure is
        // reported again.
        recover(failure->message, session);
        return;
    }

    const SpeechTranscript &t = std::get<SpeechTranscript>(event);
    // A result with unusable times is dropped whole, before any text or count changes, since
    // sorting and matching depend on its start.
    if (!std::isfinite(t.start) || !std::isfinite(t.duration) || t.start < 0 || t.duration < 0)
        return;
    const QString trimmed = t.text.trimmed();
    const std::optional<double> segmentStart = m_host->liveSegmentStart();
    // With the segment starting at 12.0, a result at 11.2 is current and one at 10.5 belongs to an
    // earlier segment. Without a known segment start every result is current.
    const bool current = !segmentStart || t.start >= *segmentStart - nearStart;
    const auto near = [&t](double start) { return std::abs(start - t.start) < nearStart; };
    const auto pendingStart = live.pendingStart.constFind(t.channel);
    // Tells whether the channel's pending partial is an earlier state of this very result.
    const bool pendingNear = pendingStart != live.pendingStart.cend() && near(*pendingStart);

    if (!trimmed.isEmpty()) {
        const double now = listening ? sessionTime() : 0;
        // Speech cannot end later than now. A result from 10.0 lasting 2.5 gives 12.1 when the
        // time is 12.1, and 12.5 when the time is 14.0.
        live.endpoint.recognizedSpeech(listening ? std::min(now, t.start + t.duration) : 0);
        // Only changed words of the current segment count. A recognizer repeating the same partial
        // would otherwise keep a hands-free dictation open through silence.
        if (listening && current && t.text != live.lastLiveWords) {
            live.lastLiveWords = t.text;
            live.handsFree.recognizedWords(now);
        }
    }

    QMap<AudioChannel, QString> &pending = state.pending;
    QList<TranscriptSegment> &segments = m_host->segments();
    if (t.isFinal) {
        // A late final leaves newer speech alone: with segment and partial both at 20, a final at
        // 12 is neither current nor near, so the partial stays.
        if (current || pendingNear)
            pending.remove(t.channel);
        live.finishingPartials.removeIf([&near](const std::pair<double, QString> &p) { return near(p.first); });
        ++live.recognitionCounts.finals;
        live.recognitionCounts.finalCharacters += int(t.text.size());
        // An empty final still clears its partial and is counted above, but adds no segment.
        if (!trimmed.isEmpty()) {
            if (liveMeeting)
                live.meetingAudioHealth.recognized(t.channel, services.meetingAudioObservationTime
                                                                    ? services.meetingAudioObservationTime()
                                                                    : sessionTime());
            // A final at 4.2004 replaces one at 4.2000 and keeps its ID; one at 4.202 becomes a
            // new segment. Calling begin() on the non-const list also detaches it from the copy in
            // joinedFinals, which is how rebuildText() notices the change.
            const auto stored = std::find_if(segments.begin(), segments.end(), [&t](const TranscriptSegment &s) {
                return s.channel == t.channel && std::abs(s.start - t.start) < sameStart;
            });
            QUuid id;
            if (stored != segments.end()) {
                stored->text = t.text;
                stored->duration = t.duration;
                id = stored->id;
            } else {
                TranscriptSegment segment;
                segment.id = QUuid::createUuid();
                segment.text = t.text;
                segment.start = t.start;
                segment.duration = t.duration;
                segment.channel = t.channel;
                id = segment.id;
                segments.append(std::move(segment));
            }
            if (liveMeeting && t.words)
                live.wordsBySegment.insert(id, *t.words);
        }
    } else if (!current) {
        // A late partial updates its entry among the finishing ones, or the pending slot if that
        // still holds the same segment. When neither matches, it is dropped.
        const auto finishing = std::find_if(live.finishingPartials.begin(), live.finishingPartials.end(),
                                            [&near](const std::pair<double, QString> &p) { return near(p.first); });
        if (finishing != live.finishingPartials.end())
            finishing->second = t.text;
        else if (pendingNear)
            pending.insert(t.channel, t.text);
    } else {
        // The channel has moved on to a new segment while the old one still waits for its final.
        // With a partial from 12 and a segment starting at 20, 12 is below 19, so the old words
        // are set aside under 12; otherwise the insert below would overwrite them.
        if (pendingStart != live.pendingStart.cend() && segmentStart && *pendingStart < *segmentStart - nearStart) {
            const QString old = pending.value(t.channel);
            if (!old.isEmpty()) {
                const double key = *pendingStart;
                const auto same = std::find_if(live.finishingPartials.begin(), live.finishingPartials.end(),
                                               [key](const std::pair<double, QString> &p) { return p.first == key; });
                if (same != live.finishingPartials.end())
                    same->second = old;
                else
                    live.finishingPartials.append({key, old});
            }
        }
        pending.insert(t.channel, t.text);
        // Done last, because the iterator read above points into this map and the insert may
        // invalidate it.
        live.pendingStart.insert(t.channel, t.start);
        ++live.recognitionCounts.partials;
    }

    // The text is rebuilt first, since language detection reads the partial text that this sets.
    rebuildText();
    detectLanguageIfNeeded();
    if (services.prepareDictationCleanup)
        services.prepareDictationCleanup();
    if (services.refreshLiveText)
        services.refreshLiveText();
}

// Puts the finished text first and the pending partials after it on lines of their own, microphone
// before system audio. "Hello there." with the partial "how are" becomes "Hello there.", a line
// break and "how are".
void DictationSession::rebuildText()
{
    LiveSessionState &live = m_live;
    const QList<TranscriptSegment> &segments = m_host->segments();
    const bool meeting = m_host->activeMode() == CaptureMode::meeting;
    QString interim;
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
        const QString text = m_host->sessionState().pending.value(channel);
        if (text.isEmpty())
            continue;
        if (!interim.isEmpty())
            interim += u'\n';
        if (meeting)
            interim += channelLabel(channel) + QStringLiteral(": ");
        interim += text;
    }

    // The sharing test compares buffers, not contents, so its cost does not grow with the
    // recording. A list that was detached without a real change only costs one needless join. A
    // change of mode also forces a join, because the labels and separators differ.
    const std::optional<LiveSessionState::JoinedFinals> &joined = live.joinedFinals;
    if (!joined || joined->meeting != meeting || !joined->segments.isSharedWith(segments)
        || !joined->finishing.isSharedWith(live.finishingPartials))
        live.joinedFinals = joinedFinals(meeting);
    const QString &finals = live.joinedFinals->text;

    QString partial;
    partial.reserve(finals.size() + 1 + interim.size());
    partial += finals;
    if (!interim.isEmpty()) {
        if (!partial.isEmpty())
            partial += u'\n';
        partial += interim;
    }
    // Moved only after it has been appended above; the string is empty from here on.
    live.interim = std::move(interim);
    m_host->setPartial(std::move(partial));
}

// Merges the final segments and the partials still finishing into one text ordered by start time.
// Pointers are sorted instead of segments, so the texts are not copied for it.
LiveSessionState::JoinedFinals DictationSession::joinedFinals(bool meeting) const
{
    const LiveSessionState &live = m_live;
    const QList<TranscriptSegment> &segments = m_host->segments();
    QList<const TranscriptSegment *> sorted;
    QList<TranscriptSegment> finishing;
    sorted.reserve(segments.size() + live.finishingPartials.size());
    for (const TranscriptSegment &s : segments)
        sorted.append(&s);
    finishing.reserve(live.finishingPartials.size());
    for (const auto &[start, text] : live.finishingPartials)
        if (!text.isEmpty()) {
            TranscriptSegment s;
            s.text = text;
            s.start = start;
            s.channel = AudioChannel::microphone;
            finishing.append(std::move(s));
        }
    // Addresses are taken only once the list is complete; a later append could move its elements
    // and leave the pointers dangling.
    for (const TranscriptSegment &s : finishing)
        sorted.append(&s);
    // Stable, so on equal starts a final segment stays ahead of a finishing partial.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TranscriptSegment *a, const TranscriptSegment *b) { return a->start < b->start; });

    // One string for the whole text: the rebuild runs on every final of a two-hour meeting.
    static const QString microphone = QStringLiteral("Microphone: ");
    static const QString meetingAudio = QStringLiteral("Meeting audio: ");
    // The length is an upper bound, using the longer label for every segment. Meeting texts of 10
    // and 20 characters reserve 27 + 37 = 64, while two microphone segments need 56.
    const qsizetype separator = meeting ? 2 : 1;
    qsizetype length = 0;
    for (const TranscriptSegment *s : sorted)
        length += s->text.size() + separator + (meeting ? meetingAudio.size() : 0);
    // These copies share their buffers with the live lists, which is exactly what rebuildText()
    // tests on the next event.
    LiveSessionState::JoinedFinals joined{segments, live.finishingPartials, meeting, {}};
    joined.text.reserve(length);
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        if (i > 0)
            joined.text += meeting ? QLatin1String("\n\n") : QLatin1String(" ");
        if (meeting)
            joined.text += sorted[i]->channel == AudioChannel::microphone ? microphone : meetingAudio;
        joined.text += sorted[i]->text;
    }
    return joined;
}

// Looks once per recording for a sign that the dictation is in another language. Until 40
// graphemes are reached nothing is marked, so each later transcript tries again.
void DictationSession::detectLanguageIfNeeded()
{
    LiveSessionState &live = m_live;
    const DictationSessionState &state = m_host->sessionState();
    // Skipped for cloud recognition, for secure targets and when history is not saved, as well as
    // outside live dictation.
    if (live.languageChecked || m_host->activeMode() != CaptureMode::dictation || state.importing
        || state.activeCloud || !m_host->activeSettings().saveHistory || m_host->targetIsSecure())
        return;
    const QString &partial = m_host->partial();
    if (Text::graphemeCount(Text::trimmed(partial)) < 40)
        return;
    // Set whatever the outcome, so a text that yields no suggestion is not examined again.
    live.languageChecked = true;
    m_host->setLanguageSuggestion(LanguageDetection::suggestion(partial, m_host->activeSettings().localeIdentifier,
                                                                m_host->locales(),
                                                                m_host->services().languageHypotheses(partial)));
}

void DictationSession::applyLanguageSuggestion()
{
    if (m_host->phase() != QLatin1String("idle") || !m_host->languageSuggestion())
        return;
    NativeSettings edited = m_host->settings();
    // The locale has to be copied out before the suggestion is dropped on the next line.
    edited.localeIdentifier = m_host->languageSuggestion()->suggestedLocale;
    m_host->dropLanguageSuggestion();
    m_host->saveSettingsEdit(std::move(edited));
}

// Replaces any running clock, so only one ticks at a time. The task holds the clock it sleeps on
// as a plain pointer, so that clock must outlive it.
void DictationSession::startClock(QUuid session)
{
    TaskHandle &sessionClock = m_clock;
    const SessionServices &services = m_host->services();
    sessionClock.cancel();
    m_host->endMeetingCountdown();
    // The countdown starts only when the meeting is metered and both services are installed.
    if (services.meetingIsMetered && services.meetingIsMetered() && services.beginMeetingCountdown)
        services.beginMeetingCountdown(session);
    const Clock *tick = services.tick ? services.tick : m_host->continuousClock();
    QPointer<DictationSession> self(this);
    sessionClock = TaskHandle([self, session, tick](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            auto sleeping = tick->sleep(std::chrono::milliseconds(250), stop);
            co_await sleeping;
            // The object may have gone during the sleep, so it is checked before the tick. A false
            // from clockTick() ends the loop for good.
            if (!self || !self->clockTick(session))
                co_return;
        }
    });
}

// Returns whether the clock should go on. Each branch that ends the recording returns false itself
// instead of waiting for the next tick to notice the changed phase.
bool DictationSession::clockTick(QUuid session)
{
    if (m_host->sessionID() != session || m_host->phase() != QLatin1String("listening"))
        return false;
    LiveSessionState &live = m_live;
    const DictationSessionState &state = m_host->sessionState();
    const SessionServices &services = m_host->services();
    // Measured from the start and not summed from ticks, so late ticks add no drift: a start at
    // 100.0 and an uptime of 107.5 give 7.5.
    const double elapsed = uptimeSeconds() - live.started;
    m_host->setElapsed(elapsed);
    const bool meeting = m_host->activeMode() == CaptureMode::meeting;
    if (meeting) {
        if (services.refreshMeetingAudioHealth)
            services.refreshMeetingAudioHealth();
        if (services.advanceMeetingCountdown)
            services.advanceMeetingCountdown();
    }
    // Such a meeting obeys only the limit in its settings; the policies below are not consulted.
    if (m_host->recoverableMeeting()) {
        if (elapsed >= m_host->activeSettings().meetingLimitSeconds) {
            finish();
            return false;
        }
        return true;
    }
    if (state.handsFreeSession == session)
        m_host->refreshRecordingPresentation();
    // An import matches neither this branch nor the next, so neither silence nor the meeting limit
    // ends it.
    if (!meeting && !state.importing) {
        // The policy answers from the sounds and words receive() passed to it. An end other than
        // finish means there is nothing to keep, so the dictation is cancelled.
        if (const auto end = live.handsFree.end(elapsed)) {
            if (*end == HandsFreePolicy::End::finish) {
                m_host->setStatus(QStringLiteral("Hands-free dictation ended"));
                finish();
            } else {
                m_host->setStatus(QStringLiteral("Hands-free dictation cancelled: nothing was said"));
                cancel();
            }
            return false;
        }
    } else if (meeting && !state.importing) {
        // The fixed limit applies even when the endpoint policy gives no reason to stop.
        if (live.endpoint.reason(elapsed, true) || elapsed >= liveMeetingLimitSeconds) {
            m_host->setStatus(QStringLiteral("Recording limit reached"));
            finish();
            return false;
        }
    }
    return true;
}

} // namespace quenmar
