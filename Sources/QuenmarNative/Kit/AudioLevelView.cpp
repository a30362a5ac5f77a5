/*
 * Paints a row of bars for an input level and tells assistive tools about it at a limited rate.
 * The two setters store the new state, bring the drawn level to it by easing or at once, and then
 * call refreshAccessibility. Painting takes its level from m_shown, which can trail m_level while
 * the animation runs, whereas announcements use m_level itself.
 */
#include "QuenmarNative/Kit/AudioLevelView.h"

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceKit.h"

#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

namespace quenmar {

AudioLevelView::AudioLevelView(QWidget *parent)
    : QWidget(parent), m_animation(new QVariantAnimation(this)), m_announceLater(new QTimer(this))
{
    m_announceLater->setSingleShot(true);
    connect(m_announceLater, &QTimer::timeout, this, [this] {
        // Without this the interval test could put the announcement off again if the timer fires
        // slightly early.
        m_announced.invalidate();
        refreshAccessibility();
    });
    m_animation->setDuration(120);
    m_animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_shown = value.toDouble();
        update();
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    refreshAccessibility();
}

void AudioLevelView::setLevel(double level)
{
    const double next = WorkspaceKit::meterLevel(level);
    // The comparison uses the mapped level, so raw levels that map to the same value cause no
    // repaint.
    if (next == m_level)
        return;
    m_level = next;
    m_animation->stop();
    const bool animate = m_listening && !WorkspaceAppearance::shared()->reduceMotion() && isVisible();
    if (animate) {
        // Starting from the drawn value avoids a jump: a rise from 0.2 to 0.6 interrupted at 0.3
        // by a new level of 0.5 goes on from 0.3.
        m_animation->setStartValue(m_shown);
        m_animation->setEndValue(m_level);
        m_animation->start();
    } else {
        m_shown = m_level;
        update();
    }
    refreshAccessibility();
}

void AudioLevelView::setListening(bool listening)
{
    if (listening == m_listening)
        return;
    m_listening = listening;
    // Starting or stopping must be announced at once, even within the interval.
    m_announced.invalidate();
    m_animation->stop();
    m_shown = m_level;
    update();
    refreshAccessibility();
}

void AudioLevelView::refreshAccessibility()
{
    announceName(this, WorkspaceKit::levelAccessibleName(m_listening));
    // A recording's level changes many times a second; assistive tools hear it at most twice a
    // second, always ending on the latest value, so the bus stays free for the keys and the rest.
    if (m_announced.isValid() && m_announced.elapsed() < announceInterval && m_listening) {
        // A running timer is not restarted, or steady level changes would postpone it forever.
        // With 120 ms elapsed it is set for 380 ms, then reads the newest level.
        if (!m_announceLater->isActive())
            m_announceLater->start(int(announceInterval - m_announced.elapsed()));
        return;
    }
    m_announceLater->stop();
    m_announced.start();
    announceDescription(this, WorkspaceKit::levelAccessibleValue(m_level, m_listening));
}

void AudioLevelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const qreal bar = WorkspaceKit::levelBarWidth(width());
    const qreal rowWidth = WorkspaceKit::levelBars * bar + (WorkspaceKit::levelBars - 1) * WorkspaceKit::levelBarGap;
    qreal x = (width() - rowWidth) / 2; // centred, overflowing both ends alike when too narrow
    painter.setPen(Qt::NoPen);
    painter.setBrush((m_listening ? WorkspaceColor::accent : WorkspaceColor::line).resolve(scheme));
    for (int i = 0; i < WorkspaceKit::levelBars; ++i) {
        const qreal h = std::min<qreal>(WorkspaceKit::levelBarHeight(i, m_shown, height(), m_listening), height());
        painter.drawRoundedRect(QRectF(x, (height() - h) / 2, bar, h), bar / 2, bar / 2);
        x += bar + WorkspaceKit::levelBarGap;
    }
}

} // namespace quenmar
