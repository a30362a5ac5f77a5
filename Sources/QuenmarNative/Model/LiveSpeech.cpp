/*
 * Turns speech events into the live transcript and runs the recording clock. receive() drops
 * events of other sessions, passes levels to the silence and hands-free policies, sends failures
 * to recovery, and sorts words into final segments, pending words per channel and partials left
 * over from an earlier capture segment. rebuildText() then joins these into the displayed text and
 * reuses the joined finals when they have not changed. Separately, startClock() wakes four times a
 * second and lets clockTick() finish or cancel the session at its limits.
 */
#include "QuenmarNative/Model/AppModel.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace quenmar {

namespace {

// Tolerances in seconds. With a stored final at 12.0, one at 12.0005 on the same channel updates
// it, while one at 12.4 becomes a new segment. A partial at 12.4 would still count as near 12.0.
constexpr double sameStart = 0.001;
constexpr double nearStart = 1.0;
constexpr double liveMeetingLimitSeconds = EndpointPolicy::meetingLimitSeconds;

QString channelLabel(std::optional<AudioChannel> channel)
{
    // An empty channel also gets the meeting audio label.
    return channel == AudioChannel::microphone ? QStringLiteral("Microphone") : QStringLiteral("Meeting audio");
}

} // namespace

double AppModel::sessionTime() const
{
    // Clamped, so a start time later than the current reading gives zero and not a negative time.
    return std::max(0.0, uptimeSeconds() - m_live.started);
}

void AppModel::receive(const SpeechEvent &event, QUuid session)
{
    // Late events from an earlier session, or from after the audio ended, would otherwise alter
    // the current text.
    if (!m_session.sessionID || *m_session.sessionID != session || m_live.audioFinished)
        return;
    const bool liveMeeting = m_session.activeMode == CaptureMode::meeting && !m_dictationSession.importing;
    const bool listening = m_display.phase == QLatin1String("listening");

    if (const auto *level = std::get_if<SpeechLevel>(&event)) {
        if (liveMeeting) {
            if (sessionServices.observeMeetingAudio)
                sessionServices.observeMeetingAudio(level->value, level->channel);
            return;
        }
        // NaN has to be stopped here, because std::clamp would pass it through.
        if (level->channel != AudioChannel::microphone || !std::isfinite(level->value))
            return;
        // Only the display gets the clamped level. A value of 1.3 shows as 1.0, while the two
        // policies below receive 1.3.
        setLevel(std::clamp(level->value, 0.0, 1.0));
        if (listening) {
            const double at = sessionTime();
            m_live.endpoint.observeAudio(level->value, at);
            m_live.handsFree.observeSound(level->value, at);
        }
        return;
    }
    if (const auto *failure = std::get_if<SpeechFailure>(&event)) {
        recover(failure->message, session);
        return;
    }

    const SpeechTranscript &t = std::get<SpeechTranscript>(event);
    // The time comparisons below rely on finite, non-negative values, so an event with others is
    // dropped whole.
    if (!std::isfinite(t.start) || !std::isfinite(t.duration) || t.start < 0 || t.duration < 0)
        return;
    const QString trimmed = t.text.trimmed();
    const std::optional<double> segmentStart = capture().liveSegmentStart();
    // Tells whether the words belong to the capture segment now running. With a segment start of
    // 60, words at 59.2 are current and words at 58.5 are not. Without a segment start everything
    // is current.
    const bool current = !segmentStart || t.start >= *segmentStart - nearStart;
    const auto near = [&t](double start) { return std::abs(start - t.start) < nearStart; };
    const auto pendingStart = m_live.pendingStart.constFind(t.channel);
    const bool pendingNear = pendingStart != m_live.pendingStart.cend() && near(*pendingStart);

    if (!trimmed.isEmpty()) {
        const double now = listening ? sessionTime() : 0;
        // The end of the words is capped at the present: at second 10, words from 8 lasting 3 end
        // at 11 and are reported as 10.
        m_live.endpoint.recognizedSpeech(listening ? std::min(now, t.start + t.duration) : 0);
        // A repeat of the same text is not new speech, so it does not reach the hands-free policy
        // as recognized words.
        if (listening && current && t.text != m_live.lastLiveWords) {
            m_live.lastLiveWords = t.text;
            m_live.handsFree.recognizedWords(now);
        }
    }

    QMap<AudioChannel, QString> &pending = m_dictationSession.pending;
    QList<TranscriptSegment> &segments = m_availability.segments;
    if (t.isFinal) {
        // A late final from an earlier segment must not erase the words pending for the current
        // one, unless those pending words started near it.
        if (current || pendingNear)
            pending.remove(t.channel);
        // Leftover partials carry no channel, so they are matched by time alone.
        m_live.finishingPartials.removeIf([&near](const std::pair<double, QString> &p) { return near(p.first); });
        ++m_live.recognitionCounts.finals;
        m_live.recognitionCounts.finalCharacters += int(t.text.size());
        if (!trimmed.isEmpty()) {
            if (liveMeeting)
                m_live.meetingAudioHealth.recognized(t.channel, sessionServices.meetingAudioObservationTime
                                                                    ? sessionServices.meetingAudioObservationTime()
                                                                    : sessionTime());
            // The same channel and start mean a revised final. It is updated in place and keeps
            // its id, so the word list stored under that id is replaced and not doubled.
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
                m_live.wordsBySegment.insert(id, *t.words);
        }
    } else if (!current) {
        // A late partial may only refresh words that are still waiting, either a leftover entry or
        // the pending text near it. With neither, it is dropped.
        const auto finishing = std::find_if(m_live.finishingPartials.begin(), m_live.finishingPartials.end(),
                                            [&near](const std::pair<double, QString> &p) { return near(p.first); });
        if (finishing != m_live.finishingPartials.end())
            finishing->second = t.text;
        else if (pendingNear)
            pending.insert(t.channel, t.text);
    } else {
        // Saves the old words before a new segment's first partial overwrites them. With pending
        // words from 40 and a segment start of 60, a partial at 60.2 moves the old text to the
        // leftovers under 40, where its own final can still find it.
        if (pendingStart != m_live.pendingStart.cend() && segmentStart && *pendingStart < *segmentStart - nearStart) {
            const QString old = pending.value(t.channel);
            // A final removes the pending text but leaves its start time in place, so the text can
            // be empty here.
            if (!old.isEmpty()) {
                const double key = *pendingStart;
                const auto same = std::find_if(m_live.finishingPartials.begin(), m_live.finishingPartials.end(),
                                               [key](const std::pair<double, QString> &p) { return p.first == key; });
                if (same != m_live.finishingPartials.end())
                    same->second = old;
                else
                    m_live.finishingPartials.append({key, old});
            }
        }
        pending.insert(t.channel, t.text);
        m_live.pendingStart.insert(t.channel, t.start);
        ++m_live.recognitionCounts.partials;
    }

    rebuildText();
    // Has to follow rebuildText(), because it reads the displayed text set there.
    detectLanguageIfNeeded();
    if (sessionServices.prepareDictationCleanup)
        sessionServices.prepareDictationCleanup();
    if (sessionServices.refreshLiveText)
        sessionServices.refreshLiveText();
}

void AppModel::rebuildText()
{
    const bool meeting = m_session.activeMode == CaptureMode::meeting;
    QString interim;
    // The fixed order keeps the microphone line above the meeting audio line, whichever spoke
    // first.
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
        const QString text = m_dictationSession.pending.value(channel);
        if (text.isEmpty())
            continue;
        if (!interim.isEmpty())
            interim += u'\n';
        if (meeting)
            interim += channelLabel(channel) + QStringLiteral(": ");
        interim += text;
    }

    const std::optional<LiveSessionState::JoinedFinals> &joined = m_live.joinedFinals;
    // The cache holds copies that share storage with the live lists. Writing to a list detaches
    // it, so lost sharing reveals a possible change without comparing contents. A usual partial
    // touches neither list, and the joined finals are reused.
    if (!joined || joined->meeting != meeting || !joined->segments.isSharedWith(m_availability.segments)
        || !joined->finishing.isSharedWith(m_live.finishingPartials))
        m_live.joinedFinals = joinedFinals(meeting);
    const QString &finals = m_live.joinedFinals->text;

    QString partial;
    partial.reserve(finals.size() + 1 + interim.size());
    partial += finals;
    if (!interim.isEmpty()) {
        if (!partial.isEmpty())
            partial += u'\n';
        partial += interim;
    }
    // Moved only after it has been appended above, since a moved-from string no longer holds the
    // words.
    m_live.interim = std::move(interim);
    m_display.partial = std::move(partial);
    Q_EMIT changed();
}

LiveSessionState::JoinedFinals AppModel::joinedFinals(bool meeting) const
{
    QList<const TranscriptSegment *> sorted;
    QList<TranscriptSegment> finishing;
    sorted.reserve(m_availability.segments.size() + m_live.finishingPartials.size());
    for (const TranscriptSegment &s : m_availability.segments)
        sorted.append(&s);
    finishing.reserve(m_live.finishingPartials.size());
    for (const auto &[start, text] : m_live.finishingPartials)
        if (!text.isEmpty()) {
            TranscriptSegment s;
            s.text = text;
            s.start = start;
            // Leftover partials have no channel of their own, so in a meeting they appear under
            // the microphone label.
            s.channel = AudioChannel::microphone;
            finishing.append(std::move(s));
        }
    // Pointers are taken only once the list is complete, because appending could move its
    // elements.
    for (const TranscriptSegment &s : finishing)
        sorted.append(&s);
    // The stable sort keeps finals ahead of leftover partials with the same start, as they were
    // added in that order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const TranscriptSegment *a, const TranscriptSegment *b) { return a->start < b->start; });

    // One string for the whole text: the rebuild runs on every final of a two-hour meeting.
    static const QString microphone = QStringLiteral("Microphone: ");
    static const QString meetingAudio = QStringLiteral("Meeting audio: ");
    const qsizetype separator = meeting ? 2 : 1;
    qsizetype length = 0;
    // An upper bound, counting the longer label for every segment. Two meeting segments of 10
    // characters reserve 2 × (10 + 2 + 15) = 54, and the joined text needs at most 52.
    for (const TranscriptSegment *s : sorted)
        length += s->text.size() + separator + (meeting ? meetingAudio.size() : 0);
    // The lists are stored with the text, so that rebuildText() can later test whether they are
    // still shared.
    LiveSessionState::JoinedFinals joined{m_availability.segments, m_live.finishingPartials, meeting, {}};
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

void AppModel::detectLanguageIfNeeded()
{
    if (m_live.languageChecked || m_session.activeMode != CaptureMode::dictation || m_dictationSession.importing
        || m_dictationSession.activeCloud || !m_session.activeSettings.saveHistory || desktop().targetIsSecure())
        return;
    const QString &partial = m_display.partial;
    // Counts visible characters after trimming, so 39 are too few and 40 are enough.
    if (Text::graphemeCount(Text::trimmed(partial)) < 40)
        return;
    // Set whether or not a suggestion results, so detection runs only once until the flag is
    // cleared.
    m_live.languageChecked = true;
    m_history.languageSuggestion =
        LanguageDetection::suggestion(partial, m_session.activeSettings.localeIdentifier, m_availability.locales,
                                      sessionServices.languageHypotheses(partial));
    Q_EMIT changed();
}

void AppModel::applyLanguageSuggestion()
{
    if (m_display.phase != QLatin1String("idle") || !m_history.languageSuggestion)
        return;
    NativeSettings edited = m_settings.settings;
    // The locale is read before the suggestion is cleared on the next line.
    edited.localeIdentifier = m_history.languageSuggestion->suggestedLocale;
    m_history.languageSuggestion.reset();
    setSettings(std::move(edited));
    saveSettings(false);
}

void AppModel::startClock(QUuid session)
{
    // The old clock is stopped first, so two loops do not tick side by side.
    m_clock.cancel();
    endMeetingCountdown();
    if (sessionServices.meetingIsMetered && sessionServices.meetingIsMetered() && sessionServices.beginMeetingCountdown)
        sessionServices.beginMeetingCountdown(session);
    // A clock supplied by the session services takes precedence over the continuous one.
    const Clock *tick = sessionServices.tick ? sessionServices.tick : m_services.continuousClock;
    QPointer<AppModel> self(this);
    m_clock = TaskHandle([self, session, tick](std::stop_token stop) -> QCoro::Task<> {
        while (!stop.stop_requested()) {
            auto sleeping = tick->sleep(std::chrono::milliseconds(250), stop);
            co_await sleeping;
            // The model may have gone during the sleep, so the pointer is tested before the tick.
            // A false result ends the loop.
            if (!self || !self->clockTick(session))
                co_return;
        }
    });
}

bool AppModel::clockTick(QUuid session)
{
    // A clock left over from another session, or one that wakes after listening ended, stops
    // itself here.
    if (m_session.sessionID != session || m_display.phase != QLatin1String("listening"))
        return false;
    m_display.elapsed = uptimeSeconds() - m_live.started;
    Q_EMIT changed();
    const double elapsed = m_display.elapsed;
    const bool meeting = m_session.activeMode == CaptureMode::meeting;
    if (meeting) {
        if (sessionServices.refreshMeetingAudioHealth)
            sessionServices.refreshMeetingAudioHealth();
        if (sessionServices.advanceMeetingCountdown)
            sessionServices.advanceMeetingCountdown();
    }
    // A recoverable meeting follows the limit in its session settings and returns before the
    // endpoint and fixed limit checks below.
    if (m_meetingWork.activeRecoverableMeeting) {
        if (elapsed >= m_session.activeSettings.meetingLimitSeconds) {
            finish();
            return false;
        }
        return true;
    }
    if (m_dictationSession.handsFreeSession == session)
        refreshRecordingPresentation();
    if (!meeting && !m_dictationSession.importing) {
        // An empty result means dictation goes on. Otherwise the policy decides whether the words
        // are kept through finish() or dropped through cancel().
        if (const auto end = m_live.handsFree.end(elapsed)) {
            if (*end == HandsFreePolicy::End::finish) {
                setStatus(QStringLiteral("Hands-free dictation ended"));
                finish();
            } else {
                setStatus(QStringLiteral("Hands-free dictation cancelled: nothing was said"));
                cancel();
            }
            return false;
        }
    } else if (meeting && !m_dictationSession.importing) {
        // Either the endpoint policy or the fixed meeting limit can end the recording, and
        // reaching the limit exactly is enough.
        if (m_live.endpoint.reason(elapsed, true) || elapsed >= liveMeetingLimitSeconds) {
            setStatus(QStringLiteral("Recording limit reached"));
            finish();
            return false;
        }
    }
    return true;
}

} // namespace quenmar
