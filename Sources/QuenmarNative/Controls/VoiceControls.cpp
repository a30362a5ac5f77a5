/*
 * Turns a typed or dictated command into a candidate application and opens it after a separate
 * confirmation. Typed text goes through update() and review(), speech through start() and
 * deliver() into the same review(), and choose() sets a candidate directly. A generation ID ties
 * delayed work to the attempt that began it: a result arriving under another generation is
 * dropped.
 */
#include "QuenmarNative/Controls/VoiceControls.h"

#include "QuenmarCore/Support/Errors.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QPointer>

namespace quenmar {

VoiceControls::VoiceControls(CaptureDriver *capture, VoiceApplicationDriving *applications, const Clock *clock,
                             QObject *parent)
    : QObject(parent), m_dictation(capture), m_applications(applications), m_clock(clock)
{
    connect(&m_dictation, &EditorDictation::changed, this, &VoiceControls::changed);
}

VoiceControls::~VoiceControls() = default;

void VoiceControls::invalidate()
{
    // Waiting deliveries, the recording limit and an opening in progress compare their saved ID
    // with this one, so replacing it makes them all stale at once.
    m_generation = QUuid::createUuid();
    m_candidate.reset();
    m_limit.cancel();
    m_limit = {};
    m_dictation.cancel();
    Q_EMIT changed();
}

void VoiceControls::update(const QString &text)
{
    if (busy())
        return;
    // Cut between graphemes, so that a character built from several code points is not split.
    m_text = Text::graphemePrefix(text, maximumCommandCharacters);
    m_candidate.reset();
    m_error.reset();
    m_status.reset();
    Q_EMIT changed();
}

void VoiceControls::review()
{
    if (busy())
        return;
    m_candidate.reset();
    m_status.reset();
    try {
        const QList<VoiceApplication> installed = m_applications ? m_applications->applications() : QList<VoiceApplication>{};
        const std::optional<VoiceApplication> browser = m_applications ? m_applications->defaultBrowser() : std::nullopt;
        m_candidate = VoiceCommand::resolve(m_text, installed, browser);
        m_error.reset();
    } catch (const NativeIssue &issue) {
        // The candidate was cleared above, so after a refusal confirm() has nothing to open.
        m_error = issue.message();
    }
    Q_EMIT changed();
}

void VoiceControls::choose(const VoiceApplication &application)
{
    if (busy())
        return;
    m_generation = QUuid::createUuid();
    m_candidate = application;
    m_text = QStringLiteral("Open ") + application.name;
    m_error.reset();
    m_status.reset();
    Q_EMIT changed();
}

void VoiceControls::start(const NativeSettings &settings, std::optional<CloudSpeechOptions> cloud,
                          std::function<bool()> allowed)
{
    if (m_opening || m_dictation.state() != EditorDictation::State::idle)
        return;
    if (!allowed || !allowed())
        return;
    invalidate();
    m_text.clear();
    m_error.reset();
    m_status.reset();
    // Read after invalidate(), which renews the ID; a copy taken earlier would make this
    // recording's own delivery stale.
    const QUuid expected = m_generation;
    const QPointer<VoiceControls> self(this);
    m_dictation.start(settings, std::move(cloud), allowed, [self, expected, allowed](const QString &text) {
        if (self)
            self->deliver(text, expected, allowed);
    });
    Q_EMIT changed();
    if (m_dictation.state() == EditorDictation::State::idle)
        return; // it did not start; its own error says why
    m_limit = TaskHandle([self, expected, clock = m_clock](std::stop_token stop) -> QCoro::Task<> {
        auto waiting = clock->sleep(recordingLimit, stop);
        co_await waiting;
        // At 15 seconds the recording is finished, not cancelled, unless a newer attempt has
        // replaced it.
        if (self && self->m_generation == expected)
            self->m_dictation.finish();
    });
}

void VoiceControls::deliver(const QString &text, const QUuid &expected, const std::function<bool()> &allowed)
{
    if (m_generation != expected || !allowed())
        return;
    m_text = text;
    // When dictation reports an error, its text is kept for display but not resolved to an
    // application.
    if (const auto &failure = m_dictation.error()) {
        m_error = failure;
        Q_EMIT changed();
        return;
    }
    review();
}

QCoro::Task<> VoiceControls::confirm(std::function<bool()> allowed)
{
    if (!allowed || !allowed() || busy() || !m_candidate)
        co_return;
    // Taken out before the wait, so one confirmation opens once; a retry needs a new review or
    // choice.
    const VoiceApplication candidate = *std::exchange(m_candidate, std::nullopt);
    m_opening = true;
    m_error.reset();
    m_status.reset();
    const QUuid expected = m_generation;
    Q_EMIT changed();
    const QPointer<VoiceControls> self(this);
    bool opened = false;
    try {
        if (!m_applications)
            throw NativeIssue(openFailedSentence);
        auto opening = m_applications->open(candidate);
        co_await opening;
        opened = true;
    } catch (...) {
        // The system's own reason is not shown: the page's sentence says what to do.
    }
    // The object may be destroyed during the wait, so no member is touched before this test.
    if (!self)
        co_return;
    // If invalidate() ran meanwhile, the outcome is not shown, but m_opening is still cleared
    // below; otherwise busy() would stay true.
    if (m_generation == expected) {
        if (opened)
            m_status = QStringLiteral("Opened ") + candidate.name + u'.';
        else
            m_error = openFailedSentence;
    }
    m_opening = false;
    Q_EMIT changed();
}

} // namespace quenmar
