/*
 * Turns the meeting's transcript into a short caption and shows it in a floating strip near the
 * bottom of the screen. Each change of the model leads to update(), which derives the caption from
 * the model's current state and hands it to the panel. An empty caption takes the strip down, and
 * any other text places it and brings it up if needed. The panel just paints and holds the text,
 * while the controller decides about visibility and position. The model and panel pointers are
 * used unchecked, so both must outlive the controller.
 */
#include "QuenmarNative/Controls/Views/LiveCaptions.h"

#include "QuenmarNative/Controls/Views/BubbleColors.h"
#include "QuenmarNative/Controls/Views/BubbleText.h"
#include "QuenmarNative/Controls/ControlsPageHost.h"
#include "QuenmarNative/Controls/Views/FloatingWindow.h"

#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

constexpr int stripHeight = 76;
constexpr int stripMaxWidth = 760;
// Used twice: taken off the area's width, which leaves 24 on each side, and kept in full as the
// gap below the strip.
constexpr int stripMargin = 48;
constexpr int passages = 4;

} // namespace

QString LiveCaptionText::tail(const QStringList &segments, const QString &interim, qsizetype limit)
{
    QStringList pieces;
    // With six segments the loop starts at index 2; with four or fewer the max() keeps it at 0.
    for (qsizetype i = std::max<qsizetype>(0, segments.size() - passages); i < segments.size(); ++i)
        pieces.append(Text::trimmed(segments[i]));
    pieces.append(Text::trimmed(interim));
    // Blank pieces go before the join, or they would leave double spaces. They still count among
    // the four passages, so an older one does not take their place.
    pieces.removeAll(QString());
    const QString joined = pieces.join(u' ');
    const QList<qsizetype> boundaries = Text::graphemeBoundaries(joined);
    // The boundaries include both ends of the text, so there is one more of them than there are
    // characters.
    const qsizetype count = boundaries.size() - 1;
    if (count <= limit)
        return joined;
    // For "one two three" with a limit of 7, count is 13 and cut is 6, which leaves "o three". The
    // character before the cut is "w", so the partial word goes and the result is "…three". With a
    // limit of 5 the cut follows a space and "three" stays whole. As count exceeds limit here, cut
    // is above 0 and cut - 1 is a valid index.
    const qsizetype cut = boundaries[count - limit];
    QString kept = joined.mid(cut);
    if (joined.at(cut - 1) != u' ') {
        // Never start on a partial word; a tail without any space is shown cut.
        if (const qsizetype space = kept.indexOf(u' '); space >= 0)
            kept = kept.mid(space + 1);
    }
    return u"\u2026"_s + kept;
}

LiveCaptionsPanel::LiveCaptionsPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput)
{
    setObjectName(u"meeting.captions"_s);
    setAccessibleName(u"Live captions"_s);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 12);
    m_text = new WrappedText(this);
    m_text->setObjectName(u"captionsText"_s);
    QFont font = m_text->font();
    font.setPixelSize(18);
    font.setWeight(QFont::Medium);
    m_text->setFont(font);
    m_text->setMaxLines(2);
    m_text->setKeep(WrappedText::Keep::end);
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setColor(BubbleColors::background());
    layout->addWidget(m_text);
    // Without a compositing manager the clear corners would be black: the strip is cut to its shape.
    m_cutToShape = QGuiApplication::platformName() == QLatin1String("xcb") && !compositingManagerRunning();
}

QPainterPath LiveCaptionsPanel::shape() const
{
    QPainterPath path;
    // The inset is half of the 0.75 pen, so the outline's stroke stays inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.375, 0.375, -0.375, -0.375), 20, 20);
    return path;
}

void LiveCaptionsPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The mask follows the widget's size, so it has to be rebuilt on each resize.
    if (m_cutToShape)
        setMask(QRegion(shape().toFillPolygon().toPolygon()));
}

void LiveCaptionsPanel::setText(const QString &text)
{
    m_text->setText(text);
    setAccessibleDescription(text);
}

QString LiveCaptionsPanel::text() const
{
    return m_text->text();
}

void LiveCaptionsPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = shape();
    painter.fillPath(outline, BubbleColors::charcoal());
    painter.setPen(QPen(BubbleColors::withOpacity(BubbleColors::accentOnDark(), 0.65), 0.75));
    painter.drawPath(outline);
}

LiveCaptionsController::LiveCaptionsController(ControlsPageHost *model, LiveCaptionsPanel *panel, Handlers handlers,
                                               QObject *parent)
    : QObject(parent), m_model(model), m_panel(panel), m_handlers(std::move(handlers))
{
    // Each handler left empty gets its default separately, so update() can call all three without
    // a check.
    if (!m_handlers.screenFrame)
        m_handlers.screenFrame = [] {
            QScreen *screen = QGuiApplication::primaryScreen();
            return screen ? screen->availableGeometry() : QRect();
        };
    if (!m_handlers.orderFront)
        m_handlers.orderFront = [](QWidget *w) { w->show(); };
    if (!m_handlers.orderOut)
        m_handlers.orderOut = [](QWidget *w) { w->hide(); };
    // Every publication of the four inputs announces itself through changed().
    m_model->onChanged(this, [this] { update(); });
    // Picks up the state the model is already in, since the callback above reports just later
    // changes.
    update();
}

QString LiveCaptionsController::captionText(const ControlsPageHost &model)
{
    const auto &p = model.recordingPresentation();
    // A hidden application shows no window at all, the strip included.
    if (model.display().hidden || !model.display().liveCaptions || !p || !p->isMeeting || p->stage != RecordingBubblePresentation::Stage::listening)
        return {};
    QStringList segments;
    for (const TranscriptSegment &segment : model.availability().segments)
        segments.append(segment.text);
    return LiveCaptionText::tail(segments, Text::trimmed(model.meetingInterimText()), LiveCaptionText::limit);
}

void LiveCaptionsController::update()
{
    update(captionText(*m_model));
}

// The text is set even when it is empty, so the panel does not keep an old caption while hidden.
void LiveCaptionsController::update(const QString &text)
{
    m_panel->setText(text);
    if (text.isEmpty()) {
        // orderOut runs once per showing; further empty captions find m_visible already false.
        if (m_visible) {
            m_visible = false;
            m_handlers.orderOut(m_panel);
        }
        return;
    }
    // Centred above the bottom of the free area, at most 760 wide, always 76 high.
    const QRect area = m_handlers.screenFrame();
    // An area 1920 wide gives 760, placed 580 from its left edge; one 600 wide gives 552, placed
    // 24 in. An empty area gives 0 instead of a negative width. QRect::bottom() is one less than
    // top plus height, hence the + 1 below.
    const int width = std::min(std::max(area.width() - stripMargin, 0), stripMaxWidth);
    placeFloatingWindow(m_panel, QRect(area.left() + (area.width() - width) / 2,
                                       area.bottom() + 1 - stripMargin - stripHeight, width, stripHeight));
    m_panel->update();
    // Hiding takes every window down behind our back: a strip that should show is shown again.
    if (!m_visible || !m_panel->isVisible()) {
        m_visible = true;
        m_handlers.orderFront(m_panel);
    }
}

} // namespace quenmar
