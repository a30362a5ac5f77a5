/*
 * Wraps text into a limited number of lines and draws it, cutting the start or the end when it is
 * too long. The method shown() decides the text, formats and line count for a width. Both
 * heightForWidth() and paintEvent() go through it, so the measured and the drawn lines come from
 * the same cut. Every layout runs through layOut(), which keeps wrapping and font alike in each
 * pass.
 */
#include "QuenmarNative/Controls/Views/BubbleText.h"

#include <QPainter>
#include <QTextOption>

#include <cmath>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// Far more than a few lines can hold: a 10,000-character message is cut before it is laid out.
constexpr qsizetype layoutBudget = 800;

// Moves format ranges along with a cut: from is the first character kept, by the number of
// characters put in front. A range at 5 with length 10, cut at 8 behind one ellipsis, becomes
// start 1 with length 7. Ranges that end before the cut are dropped.
QList<QTextLayout::FormatRange> shifted(const QList<QTextLayout::FormatRange> &formats, qsizetype from, qsizetype by)
{
    QList<QTextLayout::FormatRange> out;
    for (QTextLayout::FormatRange f : formats) {
        const qsizetype start = std::max<qsizetype>(f.start, from);
        const qsizetype end = f.start + f.length;
        if (end <= start)
            continue;
        f.start = int(start - from + by);
        f.length = int(end - start);
        out.append(f);
    }
    return out;
}

// Where a cut may fall without splitting a surrogate pair.
qsizetype safeCut(const QString &text, qsizetype at)
{
    // A cut between the halves moves forward, which leaves the whole pair out of the kept tail.
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate())
        ++at;
    return at;
}

} // namespace

WrappedText::WrappedText(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void WrappedText::setText(const QString &text, const QList<QTextLayout::FormatRange> &formats)
{
    // Live text may be set over and over; an unchanged value costs no new layout or repaint.
    if (text == m_text && formats == m_formats)
        return;
    m_text = text;
    m_formats = formats;
    updateGeometry();
    update();
}

void WrappedText::setMaxLines(int lines)
{
    // At least one line, because shown() reads the line at m_maxLines - 1.
    m_maxLines = std::max(1, lines);
    updateGeometry();
}

void WrappedText::setKeep(Keep keep)
{
    m_keep = keep;
    update();
}

void WrappedText::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void WrappedText::setColor(const QColor &color)
{
    m_color = color;
    update();
}

int WrappedText::layOut(QTextLayout &layout, qreal width) const
{
    // Only the horizontal part goes to the layout; paintEvent() applies the vertical part as an
    // offset.
    QTextOption option(m_alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.setFont(font());
    layout.beginLayout();
    int lines = 0;
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max<qreal>(width, 1));
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++lines;
    }
    layout.endLayout();
    return lines;
}

WrappedText::Shown WrappedText::shown(qreal width) const
{
    QString text = m_text;
    QList<QTextLayout::FormatRange> formats = m_formats;
    if (text.size() > layoutBudget) {
        // The budget is taken from the side that is kept, and the formats must move with the text.
        const qsizetype from = m_keep == Keep::end ? safeCut(text, text.size() - layoutBudget) : 0;
        formats = shifted(formats, from, 0);
        text = text.mid(from, layoutBudget);
    }
    QTextLayout layout(text, font());
    layout.setFormats(formats);
    int lines = layOut(layout, width);
    if (lines <= m_maxLines)
        return {text, formats, lines};

    if (m_keep == Keep::end) {
        // Start at the line that leaves room for the last ones, and step on by a character while
        // the leading ellipsis pushes the text over again.
        qsizetype from = layout.lineAt(lines - m_maxLines).textStart();
        // With five lines and two allowed, the first try starts at line index 3. The ellipsis
        // takes room as well, so each try is laid out in full before it is accepted. The formats
        // shift by 1 for the ellipsis.
        for (; from < text.size(); from = safeCut(text, from + 1)) {
            QString cut = u"\u2026"_s + text.mid(from);
            QTextLayout again(cut, font());
            const QList<QTextLayout::FormatRange> moved = shifted(formats, from, 1);
            again.setFormats(moved);
            if (const int n = layOut(again, width); n <= m_maxLines)
                return {cut, moved, n};
        }
        // No tail of the text fits, even behind the ellipsis alone.
        return {u"\u2026"_s, {}, 1};
    }

    // Keep the first lines; the last one shown ends in an ellipsis that fits.
    const QTextLine last = layout.lineAt(m_maxLines - 1);
    const qsizetype lastStart = last.textStart();
    const QFontMetricsF metrics(font());
    // Everything from the start of the last allowed line on is elided as one line, so its runs of
    // white space become single spaces first.
    const QString rest = metrics.elidedText(text.mid(lastStart).simplified(), Qt::ElideRight, width);
    const QString cut = text.left(lastStart) + rest;
    return {cut, shifted(formats, 0, 0), m_maxLines};
}

int WrappedText::heightForWidth(int width) const
{
    const Shown s = shown(width);
    const QFontMetricsF metrics(font());
    // Three shown lines at a spacing of 18 give 54; the minimum of one keeps a line's height in
    // any case.
    return int(std::ceil(std::max(1, s.lines) * metrics.lineSpacing()));
}

QSize WrappedText::sizeHint() const
{
    const QFontMetricsF metrics(font());
    // The preferred width is that of the text on one line, capped at 600; longer text wraps and
    // grows in height.
    const int width = int(std::ceil(std::min<qreal>(metrics.horizontalAdvance(m_text.left(layoutBudget)), 600)));
    return {width, heightForWidth(std::max(width, 1))};
}

QSize WrappedText::minimumSizeHint() const
{
    return {0, QFontMetrics(font()).height()};
}

void WrappedText::paintEvent(QPaintEvent *)
{
    const Shown s = shown(width());
    QTextLayout layout(s.text, font());
    layout.setFormats(s.formats);
    layOut(layout, width());
    // With a height of 60 and 20 used, centred text starts at 20 and bottom-aligned text at 40.
    const QRectF used = layout.boundingRect();
    qreal y = 0;
    if (m_alignment & Qt::AlignVCenter)
        y = (height() - used.height()) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - used.height();
    QPainter painter(this);
    painter.setPen(m_color);
    layout.draw(&painter, QPointF(0, y));
}

} // namespace quenmar
