/*
 * Turns a recording presentation and a shortcut hint into the words, actions, enabled states and
 * text formats of the bubble. The queries are const and derive their answers from those two
 * values, so nothing needs to be called in order. body() picks between the recording control and
 * the notices, and the notice queries branch on it. Several others build on statusWord().
 * liveText() and liveFormats() belong together, since the ranges of one index into the string of
 * the other.
 */
#include "QuenmarNative/Controls/RecordingBubbleContent.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

using Stage = RecordingBubblePresentation::Stage;

// Looks at the last whole character only, so "Hi." ends a sentence while "Hi. " with a trailing
// space does not.
bool endsASentence(const QString &text)
{
    if (text.isEmpty())
        return false;
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(text);
    // The boundaries include both the start and the end of the text, so the last but one is where
    // the final character begins. "Hi." has 0, 1, 2 and 3, and the character starts at 2.
    const QStringView last = QStringView(text).mid(boundaries[boundaries.size() - 2]);
    static const QStringList marks{u"."_s, u"!"_s, u"?"_s, u"\u2026"_s, u"\u0964"_s, u"\u0965"_s};
    return marks.contains(last.toString());
}

} // namespace

RecordingBubbleContent::RecordingBubbleContent(RecordingBubblePresentation presentation, BubbleShortcutHint hint)
    : m_p(std::move(presentation)), m_hint(std::move(hint))
{
}

RecordingBubbleContent::Body RecordingBubbleContent::body() const
{
    // The order sets the priority: an ended call hides a failed or ready stage. Preparing,
    // listening and processing fall through to the recording body.
    if (m_p.callEnded)
        return Body::callEnded;
    if (m_p.stage == Stage::failed)
        return Body::failed;
    if (m_p.stage == Stage::ready)
        return Body::ready;
    return Body::recording;
}

QString RecordingBubbleContent::statusWord() const
{
    switch (m_p.stage) {
    case Stage::preparing:
        return u"Preparing"_s;
    case Stage::listening:
        return u"Recording"_s;
    case Stage::processing:
        return u"Finishing"_s;
    case Stage::failed:
        return m_p.isMeeting ? u"Meeting stopped"_s : u"Dictation stopped"_s;
    case Stage::ready:
        break;
    }
    // Reached for the ready stage, where the wording depends on whether there is a transcript to
    // offer.
    return m_p.hasTranscript ? u"Dictation ready"_s : u"Dictation finished"_s;
}

QString RecordingBubbleContent::controlHelp() const
{
    if (m_p.stage == Stage::preparing)
        return u"Click to cancel dictation. Right-click to cancel."_s;
    if (m_p.stage == Stage::processing)
        return u"Finishing dictation"_s;
    // With the shortcut "F5" while listening, this reads "Recording. F5 or click to finish.
    // Right-click to cancel."
    if (m_hint.shortcutAvailable)
        return statusWord() + u". "_s + m_hint.shortcut + u" or click to finish. Right-click to cancel."_s;
    // A given reason replaces the general "is unavailable" wording, and the click is offered as
    // the way to finish.
    return m_hint.shortcutReason.value_or(m_hint.shortcut + u" is unavailable"_s)
           + u". Click to finish dictation. Right-click to cancel."_s;
}

bool RecordingBubbleContent::showsLiveText() const
{
    // Meetings never show live words here, and an empty list keeps the smaller corner radius in
    // cornerRadius().
    return !m_p.isMeeting && (m_p.stage == Stage::listening || m_p.stage == Stage::processing) && !m_p.live.isEmpty();
}

double RecordingBubbleContent::cornerRadius() const
{
    return showsLiveText() ? 20 : 15;
}

RecordingBubbleContent::Control RecordingBubbleContent::firstElement() const
{
    Control c;
    // A meeting is tested first, so its element opens the notes at every stage and the dictation
    // stages below apply to dictations alone.
    if (m_p.isMeeting)
        c = {Action::open, u"Open meeting notes"_s, u"meetingPill.open"_s, true, {}, {}};
    else if (m_p.stage == Stage::preparing)
        c = {Action::cancel, u"Cancel dictation"_s, u"recordingBubble.control"_s, m_p.canCancel, {}, {}};
    else if (m_p.stage == Stage::listening)
        c = {Action::finish, u"Stop dictation"_s, u"recordingBubble.control"_s, true, {}, {}};
    else
        c = {Action::none, u"Finishing dictation"_s, QString(), false, {}, {}};
    // Help and value are set after the branches because each branch assigns the whole struct. A
    // message replaces both texts but leaves the label and action alone.
    c.help = m_p.message.value_or(m_p.isMeeting ? u"Open meeting notes"_s : controlHelp());
    c.value = m_p.message.value_or(statusWord());
    return c;
}

RecordingBubbleContent::StopButton RecordingBubbleContent::stopButton() const
{
    const bool listening = m_p.stage == Stage::listening;
    // The meeting button keeps its symbol and label at every stage, but it is enabled only while
    // listening.
    if (m_p.isMeeting)
        return {u"stop.fill"_s, listening ? Action::finish : Action::cancel, u"Stop meeting"_s, u"meetingPill.stop"_s,
                listening};
    if (listening)
        return {u"stop.fill"_s, Action::finish, u"Stop dictation"_s, u"dictationPill.stop"_s, true};
    // Outside listening the dictation button cancels, and canCancel decides whether it can be
    // pressed.
    if (m_p.stage == Stage::processing)
        return {u"xmark"_s, Action::cancel, u"Cancel finishing dictation"_s, u"dictation.cancelFinishing"_s, m_p.canCancel};
    return {u"xmark"_s, Action::cancel, u"Cancel dictation"_s, u"dictation.cancelFinishing"_s, m_p.canCancel};
}

RecordingBubbleContent::Indicator RecordingBubbleContent::indicator() const
{
    // Paused outranks the stage, so a paused recording shows no waveform even while listening.
    if (m_p.paused)
        return Indicator::paused;
    if (m_p.stage == Stage::listening)
        return m_p.modeCopy ? Indicator::compactWaveform : Indicator::fullWaveform;
    return Indicator::statusWord;
}

QString RecordingBubbleContent::indicatorText() const
{
    switch (indicator()) {
    case Indicator::paused:
        return u"Paused"_s;
    case Indicator::compactWaveform:
        // indicator() picks the compact waveform only when modeCopy has a value, so the empty
        // fallback just keeps this line valid by itself.
        return m_p.modeCopy.value_or(QString());
    case Indicator::fullWaveform:
        return {};
    case Indicator::statusWord:
        break;
    }
    return statusWord();
}

bool RecordingBubbleContent::warningMark() const
{
    // Limited to the stages before finishing; a message at the failed or ready stage becomes the
    // notice's text instead.
    return (m_p.stage == Stage::preparing || m_p.stage == Stage::listening) && m_p.message.has_value();
}

QList<RecordingBubbleContent::MenuItem> RecordingBubbleContent::contextMenu() const
{
    QList<MenuItem> items;
    // A meeting that is not listening adds neither entry, so without a message its menu is empty.
    if (m_p.isMeeting && m_p.stage == Stage::listening)
        items.append({m_p.captionsOn ? u"Hide live captions"_s : u"Show live captions"_s, Action::toggleCaptions, true});
    else if (!m_p.isMeeting)
        items.append({u"Cancel dictation"_s, Action::cancel, m_p.canCancel});
    if (m_p.message)
        items.append({*m_p.message, Action::none, false});
    return items;
}

QString RecordingBubbleContent::noticeTitle() const
{
    switch (body()) {
    case Body::callEnded:
        return u"Meeting recording"_s;
    case Body::failed:
    case Body::ready:
        return statusWord();
    case Body::recording:
        break;
    }
    return {};
}

QString RecordingBubbleContent::noticeDismissIdentifier() const
{
    return body() == Body::callEnded ? u"meeting.call-ended.dismiss"_s : u"dictation.dismiss"_s;
}

QString RecordingBubbleContent::noticeMessage() const
{
    switch (body()) {
    case Body::callEnded:
        return u"Call ended. Stop recording?"_s;
    case Body::failed:
        // A message replaces the standard sentence for failed and ready, whereas the ended call
        // above always asks its own question.
        return m_p.message.value_or(u"Open Quenmar to review the recording."_s);
    case Body::ready:
        return m_p.message.value_or(u"Copy your transcript or open it in Quenmar."_s);
    case Body::recording:
        break;
    }
    return {};
}

QList<RecordingBubbleContent::IconAction> RecordingBubbleContent::noticeButtons() const
{
    // Copying, opening and inserting all need a finished transcript, so other bodies and a ready
    // stage without one get no buttons.
    if (body() != Body::ready || !m_p.hasTranscript)
        return {};
    QList<IconAction> buttons{{u"Copy"_s, u"doc.on.doc"_s, u"dictation.copy"_s, Action::copy, u"Copy"_s},
                              {u"Open transcript"_s, u"arrow.up.right.square"_s, u"dictation.open"_s, Action::open,
                               u"Open transcript"_s}};
    if (m_p.canInsert)
        buttons.append({u"Insert here"_s, u"text.insert"_s, u"dictation.insert"_s, Action::insert,
                        u"Insert here: select a text field, then click to insert your transcript."_s});
    return buttons;
}

QString RecordingBubbleContent::liveText() const
{
    QString text;
    // Sentences are joined without a separator, so any space between them must be part of their
    // own text. Adding one here would shift the ranges computed by liveFormats().
    for (const LiveSentence &sentence : m_p.live)
        text += sentence.text;
    return text;
}

QList<QTextLayout::FormatRange> RecordingBubbleContent::liveFormats(const QColor &text, const QColor &underline) const
{
    QList<QTextLayout::FormatRange> formats;
    qsizetype offset = 0;
    for (qsizetype i = 0; i < m_p.live.size(); ++i) {
        const LiveSentence &sentence = m_p.live[i];
        // Only the final sentence can be dimmed, and it returns to full opacity once corrected or
        // followed by another.
        const bool lastUncorrected = i == m_p.live.size() - 1 && !sentence.corrected;
        QTextLayout::FormatRange colour;
        colour.start = int(offset);
        colour.length = int(sentence.text.size());
        QColor c = text;
        c.setAlphaF(lastUncorrected ? 0.6f : 1.0f);
        colour.format.setForeground(c);
        // A sentence waits when it is complete but neither fresh nor corrected. "Two" without an
        // end mark is not waiting and gets no underline unless it is fresh.
        const bool waiting = !sentence.fresh && !sentence.corrected && endsASentence(sentence.text);
        if (const auto span = sentence.underlineSpan(); span && (sentence.fresh || waiting)) {
            // The span counts characters; the layout counts UTF-16 units.
            const QList<qsizetype> boundaries = Text::graphemeBoundaries(sentence.text);
            const qsizetype from = boundaries[span->first];
            const qsizetype to = boundaries[span->second];
            // The sentence is split into three ranges that share its colour. For 8 single-unit
            // characters at offset 10 with a span from 4 to 7, they start at 10, 14 and 17 with
            // lengths 4, 3 and 1. The span's end is exclusive.
            QTextLayout::FormatRange before = colour, under = colour, after = colour;
            before.length = int(from);
            under.start = int(offset + from);
            under.length = int(to - from);
            QColor line = underline;
            // A fresh sentence gets the stronger line and a waiting one the fainter.
            line.setAlphaF(sentence.fresh ? 0.85f : 0.45f);
            under.format.setFontUnderline(true);
            under.format.setUnderlineStyle(QTextCharFormat::SingleUnderline);
            under.format.setUnderlineColor(line);
            after.start = int(offset + to);
            after.length = int(sentence.text.size() - to);
            // A span that touches either end of the sentence leaves an empty part, which is
            // dropped.
            for (const QTextLayout::FormatRange &part : {before, under, after})
                if (part.length > 0)
                    formats.append(part);
        } else if (colour.length > 0) {
            formats.append(colour);
        }
        // Advances in UTF-16 units even when no range was added, which keeps later ranges aligned
        // with liveText().
        offset += sentence.text.size();
    }
    return formats;
}

std::array<double, 9> RecordingBubbleContent::waveformHeights(double level, double time, bool reduceMotion)
{
    // The finite check comes before the clamp because clamping would let NaN through to the
    // heights.
    const double v = std::isfinite(level) ? std::clamp(level, 0.0, 1.0) : 0.0;
    // Reduces the time to a phase from 0 up to 1 over a 1.1 second cycle. The second fmod handles
    // negative times: -0.2 becomes 0.9, giving a phase of about 0.82.
    const double r = std::isfinite(time) ? std::fmod(std::fmod(time, 1.1) + 1.1, 1.1) / 1.1 : 0.0;
    std::array<double, 9> heights{};
    for (int i = 0; i < 9; ++i) {
        // The weight is 1 for the middle bar and falls evenly to 0.2 for the outer two, which
        // gives the row its arch.
        const double g = 1 - std::abs(i - 4) / 5.0;
        // With reduced motion the heights ignore level and time: 14 in the middle and 6.8 at the
        // ends.
        double h = 9 * g + 5;
        if (!reduceMotion) {
            // Each bar lags its left neighbour by 0.65 radians, so the crest travels to the right.
            // The wave is scaled to the range 0 to 1.
            const double wave = (std::sin(2 * std::numbers::pi * r - 0.65 * i) + 1) / 2;
            h = (0.55 + 0.45 * wave) * (3 + 20 * v) * g + 5;
        }
        // The middle bar at full level and crest would reach 1 × 23 × 1 + 5 = 28, so it is cut to
        // 20. At level 0 and trough it is 0.55 × 3 + 5 = 6.65.
        heights[i] = std::min(h, 20.0);
    }
    return heights;
}

} // namespace quenmar
