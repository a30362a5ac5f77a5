/*
 * Draws a turning busy arc and lays out the row of capture buttons whose clicks go straight to the
 * page host as toggle, cancel and pause. A click changes nothing in the row by itself: render
 * turns the next inputs into titles, symbols and visibility through the CaptureRules functions.
 * The last inputs are kept, so an equal snapshot returns early. The arc's timer runs between its
 * show and hide events.
 */
#include "QuenmarNative/Workspace/Views/CaptureControls.h"

#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Workspace/Views/CaptureRules.h"
#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimerEvent>

namespace quenmar {

namespace R = CaptureRules;

BusyIndicator::BusyIndicator(QWidget *parent) : QWidget(parent)
{
    setFixedSize(16, 16);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(WorkspaceColor::secondary.resolve(workspaceScheme(this)), 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negated start
    // turns the 270 degree arc clockwise. The inset of 2 keeps the 2 pixel pen inside the 16 pixel
    // square.
    painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
}

void BusyIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timer)
        return QWidget::timerEvent(event);
    // Steps of 30 degrees at 80 ms make a full turn in 12 ticks, about 0.96 s.
    m_angle = (m_angle + 30) % 360;
    update();
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer)
        m_timer = startTimer(80);
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_timer)
        killTimer(m_timer);
    // Zero means that no timer runs, which is what showEvent tests before it starts one.
    m_timer = 0;
}

void retitle(WorkspaceButton *button, const QString &title)
{
    if (button->text() == title)
        return;
    button->setText(title);
    button->setAccessibleName(title);
}

CaptureControls::CaptureControls(WorkspacePageHost &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_busy = new BusyIndicator(this);
    row->addWidget(m_busy, 0, Qt::AlignVCenter);
    m_primary = new WorkspaceButton(QString(), QStringLiteral("mic.fill"), this);
    m_primary->setObjectName(QStringLiteral("capture.toggle"));
    m_primary->setProminent(true);
    row->addWidget(m_primary);
    m_pause = new WorkspaceButton(R::pauseTitle(false), QStringLiteral("pause.fill"), this);
    m_pause->setObjectName(QStringLiteral("meeting.pause-resume"));
    row->addWidget(m_pause);
    m_cancel = new WorkspaceButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("capture.cancel"));
    row->addWidget(m_cancel);
    // The model's object is the context of these connections, so they end with it and the captured
    // reference is not used afterwards.
    connect(m_primary, &QPushButton::clicked, model.modelObject(), [&model] { model.toggle(); });
    connect(m_cancel, &QPushButton::clicked, model.modelObject(), [&model] { model.cancel(); });
    connect(m_pause, &QPushButton::clicked, model.modelObject(), [&model] { model.toggleSessionMeetingPause(); });
}

void CaptureControls::render(const CaptureInputs &in)
{
    // The model changes many times a second while recording; the controls only with the phase.
    if (m_shown == in)
        return;
    // m_shown starts empty and equals no inputs, so the first render runs in full.
    m_shown = in;
    m_busy->setVisible(R::showsBusyIndicator(in));
    announceName(m_busy, R::phaseTitle(in));
    retitle(m_primary, CaptureWorkspacePresentation::action(in.mode, in.phase));
    m_primary->setSymbol(R::primarySymbol(in));
    m_primary->setEnabled(R::primaryEnabled(in));
    m_pause->setVisible(R::showsPause(in));
    m_pause->setEnabled(R::pauseEnabled(in));
    retitle(m_pause, R::pauseTitle(in.meetingPaused));
    m_pause->setSymbol(in.meetingPaused ? QStringLiteral("play.fill") : QStringLiteral("pause.fill"));
    if (const QString help = R::pauseHelp(in.meetingPaused); m_pause->toolTip() != help)
        m_pause->setToolTip(help);
    m_cancel->setVisible(R::showsCancel(in));
    m_cancel->setEnabled(R::cancelEnabled(in));
}

} // namespace quenmar
