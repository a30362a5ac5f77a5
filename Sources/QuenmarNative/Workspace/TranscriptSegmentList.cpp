/*
 * Paints a transcript as rows, each with a time chip, a speaker line and wrapped text. New
 * segments replace the rows but keep the unchanged ones at the start, so a growing transcript does
 * not lay out its old text again. Size queries, resizing and painting all go through `arrange`,
 * which resumes at `m_arranged` and does almost nothing when the width and rows are unchanged.
 * Rows before `m_arranged` have a valid layout and top for `m_width`.
 */
#include "QuenmarNative/Workspace/TranscriptSegmentList.h"

#include "QuenmarNative/Workspace/CaptureRules.h"
#include "QuenmarNative/Workspace/WorkspaceKit.h"
#include "QuenmarNative/Workspace/WorkspaceStyle.h"
#include "QuenmarNative/Workspace/WorkspaceSymbols.h"

#include "QuenmarCore/Meetings/MeetingVoices.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace quenmar {

namespace C = WorkspaceColor;

namespace {

constexpr int chipHeight = 22;
constexpr int speakerGap = 3;
constexpr qreal extraLineSpacing = 4;

QFont chipFont()
{
    return workspaceFont(WorkspaceTextStyle::caption, QFont::Medium);
}

// Used both for measuring rows and for painting them, so the two agree.
QFont speakerFont()
{
    return workspaceFont(WorkspaceTextStyle::footnote, QFont::DemiBold);
}

QFont bodyFont()
{
    return workspaceFont(WorkspaceTextStyle::body);
}

} // namespace

TranscriptSegmentList::TranscriptSegmentList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("transcript.segments"));
    setAccessibleName(QStringLiteral("Transcript segments"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Wrapping makes the height depend on the width, so the parent's layout has to ask
    // `heightForWidth`.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

TranscriptSegmentList::~TranscriptSegmentList() = default;

void TranscriptSegmentList::setSegments(const QList<TranscriptSegment> &segments)
{
    if (segments == m_segments)
        return;
    // No confirmed speakers while recording: the voices are numbered as they first speak.
    const MeetingVoices voices(segments, {});
    std::vector<Row> rows;
    rows.reserve(size_t(segments.size()));
    // Counts the unchanged rows at the start. After the first difference `i` runs ahead of `same`,
    // so every later row is rebuilt, even one with equal text.
    qsizetype same = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const TranscriptSegment &s = segments.at(i);
        Row row{CaptureRules::durationLabel(s.start), CaptureRules::segmentSymbol(s.channel),
                CaptureRules::speakerLine(voices.label(s.speakerID, s.channel), s.echo), s.text, nullptr, 0, 0};
        // A row drawn before with the same words keeps its layout.
        if (i == same && size_t(i) < m_rows.size() && m_rows[size_t(i)].chip == row.chip && m_rows[size_t(i)].symbol == row.symbol
            && m_rows[size_t(i)].speaker == row.speaker && m_rows[size_t(i)].text == row.text) {
            rows.push_back(std::move(m_rows[size_t(i)]));
            ++same;
            continue;
        }
        rows.push_back(std::move(row));
    }
    m_rows = std::move(rows);
    m_segments = segments;
    // If ten rows were arranged and the one at index 7 changed, `same` is 7 and arranging resumes
    // there; rows 0 to 6 keep their tops.
    m_arranged = std::min(m_arranged, same);
    if (!m_segments.isEmpty())
        setAccessibleDescription(m_rows.back().speaker + QStringLiteral(": ") + m_rows.back().text.left(500));
    // The height may have changed, so the parent's layout must ask again; `update` alone would
    // only repaint at the old size.
    updateGeometry();
    update();
}

int TranscriptSegmentList::textWidth(int width) const
{
    // The floor of 40 leaves room to wrap text in a very narrow widget.
    return std::max(40, width - chipWidth - gap);
}

void TranscriptSegmentList::layOut(Row &row, int width) const
{
    row.layout = std::make_unique<QTextLayout>(row.text, bodyFont());
    QTextOption option;
    // Breaks at words where possible, but inside a word too long for the line, so text does not
    // run out of its column.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    row.layout->setTextOption(option);
    row.layout->setCacheEnabled(true);
    const QFontMetricsF metrics(bodyFont());
    qreal y = 0;
    row.layout->beginLayout();
    for (QTextLine line = row.layout->createLine(); line.isValid(); line = row.layout->createLine()) {
        line.setLineWidth(textWidth(width));
        line.setPosition(QPointF(0, y));
        y += line.height() + extraLineSpacing;
    }
    row.layout->endLayout();
    // The spacing after the last line is taken off: two lines of 20 end at y = 48 and give 44. The
    // floor of 0 covers a layout without lines.
    row.textHeight = std::max<qreal>(0, y - extraLineSpacing);
}

qreal TranscriptSegmentList::rowHeight(const Row &row) const
{
    // Needs `textHeight`, so the row must have been laid out first. The chip sets the minimum for
    // a short row.
    return std::max<qreal>(chipHeight, QFontMetricsF(speakerFont()).height() + speakerGap + row.textHeight);
}

// Updates cached layout state although it is const, because Qt's size queries are const. Asking
// for another width drops all layouts, so painting must arrange again at the real width before it
// uses any row.
qreal TranscriptSegmentList::arrange(int width) const
{
    if (width != m_width) {
        m_width = width;
        m_arranged = 0;
        for (Row &row : m_rows)
            row.layout.reset();
    }
    // Continues below the last arranged row, or at 0 when none is left.
    qreal top = m_arranged > 0 ? m_rows[size_t(m_arranged - 1)].top + rowHeight(m_rows[size_t(m_arranged - 1)]) + rowSpacing : 0;
    for (size_t i = size_t(m_arranged); i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (!row.layout)
            layOut(row, width);
        row.top = top;
        top += rowHeight(row) + rowSpacing;
    }
    m_arranged = qsizetype(m_rows.size());
    // The loop adds spacing after each row; the last one's is not part of the height.
    m_height = m_rows.empty() ? 0 : top - rowSpacing;
    return m_height;
}

int TranscriptSegmentList::heightForWidth(int width) const
{
    // Rounded up so that a fraction of a pixel does not cut off the last row.
    return int(std::ceil(arrange(width)));
}

QSize TranscriptSegmentList::sizeHint() const
{
    // Before any width is known, 480 serves as the preferred one.
    const int width = m_width > 0 ? m_width : 480;
    return {width, heightForWidth(width)};
}

void TranscriptSegmentList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange(width());
}

void TranscriptSegmentList::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // No real width equals -1, so the next `arrange` rebuilds all layouts with the new font.
        m_width = -1;
        updateGeometry();
    }
}

void TranscriptSegmentList::paintEvent(QPaintEvent *event)
{
    arrange(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const WorkspaceKit::Look chip = WorkspaceKit::chipLook(WorkspaceChipTone::neutral);
    const QColor chipInk = chip.foreground.resolve(scheme);
    const QColor secondary = C::secondary.resolve(scheme);
    const QColor ink = C::ink.resolve(scheme);
    const QFont chipText = chipFont(), speaker = speakerFont();
    const QFontMetricsF chipMetrics(chipText), speakerMetrics(speaker);
    const QRect exposed = event->rect();
    // Only the rows in the exposed band are drawn.
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), qreal(exposed.top()),
                                  [this](const Row &row, qreal y) { return row.top + rowHeight(row) < y; });
    // Tops increase down the list, which the binary search above relies on and which lets the loop
    // stop at the first row below the exposed band.
    for (auto it = first; it != m_rows.end() && it->top <= exposed.bottom(); ++it) {
        const Row &row = *it;
        // Left margin 9, then 15 for the symbol and its gap, the text, and 9 on the right: a label
        // of 40 pixels gives 73, unless `chipWidth` is less.
        const qreal chipWidthNow = std::min<qreal>(chipWidth, 9 + 15 + chipMetrics.horizontalAdvance(row.chip) + 9);
        // The half-pixel inset centres the 1-pixel outline on whole pixels, which keeps it sharp
        // and inside the chip.
        const QRectF capsule(0.5, row.top + 0.5, chipWidthNow - 1, chipHeight - 1);
        painter.setPen(chip.outline.isClear() ? Qt::NoPen : QPen(chip.outline.resolve(scheme), 1));
        painter.setBrush(chip.fill.resolve(scheme));
        painter.drawRoundedRect(capsule, chipHeight / 2.0, chipHeight / 2.0);
        painter.drawPixmap(QPointF(9, row.top + (chipHeight - 10) / 2.0),
                           WorkspaceSymbols::pixmap(row.symbol, {10, 10}, chipInk, devicePixelRatioF()));
        painter.setPen(chipInk);
        painter.setFont(chipText);
        painter.drawText(QRectF(24, row.top, chipWidthNow - 24 - 8, chipHeight), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         row.chip);

        // Starts after the full chip column, not the chip's own width, so the text of all rows
        // lines up.
        const qreal x = chipWidth + gap;
        painter.setPen(secondary);
        painter.setFont(speaker);
        painter.drawText(QRectF(x, row.top, textWidth(width()), speakerMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                         speakerMetrics.elidedText(row.speaker, Qt::ElideRight, textWidth(width())));
        painter.setPen(ink);
        // This offset must match the sum in `rowHeight`; if only one changes, text overlaps the
        // next row or leaves a gap.
        if (row.layout)
            row.layout->draw(&painter, QPointF(x, row.top + speakerMetrics.height() + speakerGap));
    }
}

} // namespace quenmar
