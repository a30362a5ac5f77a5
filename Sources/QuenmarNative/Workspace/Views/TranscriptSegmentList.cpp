/*
 * Draws a list of timed transcript segments in a single widget and lets their words be selected
 * and copied. New segments become rows of ready-made strings; unchanged leading rows keep their
 * text layouts, and arrange fills in the missing layouts and stacks the rows for a width. Painting
 * and hit testing both call arrange first, then find their row by binary search, which relies on
 * row tops rising down the list. Mouse and keyboard input is turned into a pair of places, anchor
 * and end, from which both the highlight and the copied text are derived.
 */
#include "QuenmarNative/Workspace/Views/TranscriptSegmentList.h"

#include "QuenmarNative/Workspace/Views/CaptureRules.h"
#include "QuenmarNative/Kit/WorkspaceKit.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Meetings/MeetingVoices.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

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
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A click gives the keys for Ctrl+C; the words read as text to select.
    setFocusPolicy(Qt::ClickFocus);
    setCursor(Qt::IBeamCursor);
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
    // Counts the unbroken run of unchanged rows at the top; only these are reused. With 100 rows
    // shown and a new list that alters the last and adds one, it ends at 99: 99 rows keep their
    // layouts and two are laid out anew.
    qsizetype same = 0;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const TranscriptSegment &s = segments.at(i);
        Row row{CaptureRules::durationLabel(s.start), CaptureRules::segmentSymbol(s.channel),
                CaptureRules::speakerLine(voices.label(s.speakerID, s.channel), s.echo), s.text, nullptr, 0, 0};
        // A row drawn before with the same words keeps its layout.
        if (i == same && size_t(i) < m_rows.size() && m_rows[size_t(i)].chip == row.chip && m_rows[size_t(i)].symbol == row.symbol
            && m_rows[size_t(i)].speaker == row.speaker && m_rows[size_t(i)].text == row.text) {
            // Takes the layout out of the old list. Later passes look only at higher indexes, so
            // the emptied row is not read again.
            rows.push_back(std::move(m_rows[size_t(i)]));
            ++same;
            continue;
        }
        rows.push_back(std::move(row));
    }
    m_rows = std::move(rows);
    m_segments = segments;
    // Rows after the kept run have no top or layout yet, so arrange must resume there at the
    // latest.
    m_arranged = std::min(m_arranged, same);
    // A selection stays while its rows keep their words: new turns come in below it.
    if (hasSelection() && ordered().second.row >= same)
        m_anchor = m_end = Place{};
    if (!m_segments.isEmpty())
        setAccessibleDescription(m_rows.back().speaker + QStringLiteral(": ") + m_rows.back().text.left(500));
    // The height depends on the rows, so the parent layout has to ask for it again; a repaint
    // alone would keep the old size.
    updateGeometry();
    update();
}

// The column to the right of the chip: a width of 480 leaves 480 - 92 - 12 = 376. The floor of 40
// keeps the line width positive in a very narrow widget.
int TranscriptSegmentList::textWidth(int width) const
{
    return std::max(40, width - chipWidth - gap);
}

void TranscriptSegmentList::layOut(Row &row, int width) const
{
    row.layout = std::make_unique<QTextLayout>(row.text, bodyFont());
    QTextOption option;
    // Falls back to breaking inside a word, so a long run without spaces cannot stick out of the
    // column.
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
    // The spacing is added after each line and taken off once for the last: three lines of 18
    // leave y at 66 and a text height of 62.
    row.textHeight = std::max<qreal>(0, y - extraLineSpacing);
}

// The chip stands beside the speaker line and the text, so the taller side decides: a speaker line
// of 15 over text of 40 gives 15 + 3 + 40 = 58, and an almost empty row still gets 22 for its
// chip.
qreal TranscriptSegmentList::rowHeight(const Row &row) const
{
    return std::max<qreal>(chipHeight, QFontMetricsF(speakerFont()).height() + speakerGap + row.textHeight);
}

// Const so that size queries, painting and hit tests can call it; what it updates is mutable. A
// different width drops every layout, while the same width resumes at m_arranged, so a repeated
// call with nothing new does no layout work.
qreal TranscriptSegmentList::arrange(int width) const
{
    if (width != m_width) {
        m_width = width;
        m_arranged = 0;
        for (Row &row : m_rows)
            row.layout.reset();
    }
    // Resumes below the last current row: if that one has its top at 54 and a height of 58, the
    // next starts at 54 + 58 + 16 = 128.
    qreal top = m_arranged > 0 ? m_rows[size_t(m_arranged - 1)].top + rowHeight(m_rows[size_t(m_arranged - 1)]) + rowSpacing : 0;
    for (size_t i = size_t(m_arranged); i < m_rows.size(); ++i) {
        Row &row = m_rows[i];
        if (!row.layout)
            layOut(row, width);
        row.top = top;
        top += rowHeight(row) + rowSpacing;
    }
    m_arranged = qsizetype(m_rows.size());
    // By now top includes the gap after the last row, which is not part of the height.
    m_height = m_rows.empty() ? 0 : top - rowSpacing;
    return m_height;
}

int TranscriptSegmentList::heightForWidth(int width) const
{
    // Rounded up, so that a fractional height does not cut off the bottom of the last row.
    return int(std::ceil(arrange(width)));
}

QSize TranscriptSegmentList::sizeHint() const
{
    // m_width is -1 until rows are first arranged and after a font change; 480 is used then.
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
        // No real width equals -1, so the next arrange sees a change and rebuilds every layout
        // with the current fonts.
        m_width = -1;
        updateGeometry();
    }
}

void TranscriptSegmentList::paintEvent(QPaintEvent *event)
{
    // A heightForWidth query may have left the rows laid out for another width, so they are
    // brought back to the real one before drawing.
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
    const std::pair<Place, Place> selection = ordered();
    QTextCharFormat highlight;
    highlight.setBackground(palette().highlight());
    highlight.setForeground(palette().highlightedText());
    // Only the rows in the exposed band are drawn.
    auto first = std::lower_bound(m_rows.begin(), m_rows.end(), qreal(exposed.top()),
                                  [this](const Row &row, qreal y) { return row.top + rowHeight(row) < y; });
    for (auto it = first; it != m_rows.end() && it->top <= exposed.bottom(); ++it) {
        const Row &row = *it;
        // Left inset, symbol column, label and right inset, capped at 92: a label 40 wide gives a
        // chip of 73. The label is then drawn from 24 with 73 - 24 - 8 = 41 to spare for it.
        const qreal chipWidthNow = std::min<qreal>(chipWidth, 9 + 15 + chipMetrics.horizontalAdvance(row.chip) + 9);
        // The half-pixel inset centres the one-pixel outline on whole pixels, which keeps it crisp
        // under antialiasing.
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

        const qreal x = chipWidth + gap;
        painter.setPen(secondary);
        painter.setFont(speaker);
        painter.drawText(QRectF(x, row.top, textWidth(width()), speakerMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                         speakerMetrics.elidedText(row.speaker, Qt::ElideRight, textWidth(width())));
        painter.setPen(ink);
        if (!row.layout)
            continue;
        QList<QTextLayout::FormatRange> marked;
        const qsizetype index = it - m_rows.begin();
        if (hasSelection() && index >= selection.first.row && index <= selection.second.row) {
            // For a selection from row 2, offset 5, to row 4, offset 3, row 2 is marked from 5 to
            // its end, row 3 whole and row 4 over its first three units.
            const int from = index == selection.first.row ? selection.first.offset : 0;
            const int to = index == selection.second.row ? selection.second.offset : int(row.text.size());
            if (to > from)
                marked.append({from, to - from, highlight});
        }
        row.layout->draw(&painter, QPointF(x, row.top + speakerMetrics.height() + speakerGap), marked);
    }
}

// Has to agree with where paintEvent draws the layout, or a click would land on a different line
// from the one under the pointer.
qreal TranscriptSegmentList::textTop(const Row &row) const
{
    return row.top + QFontMetricsF(speakerFont()).height() + speakerGap;
}

std::vector<TranscriptSegmentList::Row>::const_iterator TranscriptSegmentList::rowAt(qreal y) const
{
    return std::lower_bound(m_rows.cbegin(), m_rows.cend(), y,
                            [this](const Row &row, qreal at) { return row.top + rowHeight(row) < at; });
}

TranscriptSegmentList::Place TranscriptSegmentList::placeAt(QPointF point) const
{
    arrange(width());
    if (m_rows.empty())
        return {};
    const auto it = rowAt(point.y());
    // Below the last row, the place is the end of its text, so a drag past the bottom selects
    // through to the end.
    if (it == m_rows.cend())
        return {qsizetype(m_rows.size()) - 1, int(m_rows.back().text.size())};
    const qsizetype index = it - m_rows.cbegin();
    const qreal y = point.y() - textTop(*it);
    // The gap above a row and its speaker line both lie above its text, so a point there gives the
    // row's start.
    if (y < 0 || !it->layout)
        return {index, 0};
    const qreal x = point.x() - (chipWidth + gap);
    for (int i = 0; i < it->layout->lineCount(); ++i) {
        const QTextLine line = it->layout->lineAt(i);
        // The extra spacing under a line counts as part of that line, and the last line takes
        // everything below it.
        if (y < line.y() + line.height() + extraLineSpacing || i == it->layout->lineCount() - 1)
            return {index, line.xToCursor(x)};
    }
    return {index, 0};
}

// Both ends are clamped because a kept anchor may come from a longer list. When neither end has
// moved it returns without a repaint, as happens often during a drag within one character.
void TranscriptSegmentList::select(Place anchor, Place end)
{
    const auto clamped = [this](Place p) {
        if (m_rows.empty())
            return Place{};
        p.row = std::clamp<qsizetype>(p.row, 0, qsizetype(m_rows.size()) - 1);
        p.offset = std::clamp(p.offset, 0, int(m_rows[size_t(p.row)].text.size()));
        return p;
    };
    anchor = clamped(anchor);
    end = clamped(end);
    if (anchor == m_anchor && end == m_end)
        return;
    m_anchor = anchor;
    m_end = end;
    update();
}

void TranscriptSegmentList::selectAll()
{
    if (!m_rows.empty())
        select({}, {qsizetype(m_rows.size()) - 1, int(m_rows.back().text.size())});
}

// The first and last rows are cut at their offsets and those between go in whole. A row with no
// text still adds an empty part, so it shows up as a blank line.
QString TranscriptSegmentList::selectedText() const
{
    if (!hasSelection())
        return {};
    const auto [first, last] = ordered();
    QStringList parts;
    for (qsizetype r = first.row; r <= last.row; ++r) {
        const QString &text = m_rows[size_t(r)].text;
        const int from = r == first.row ? first.offset : 0;
        const int to = r == last.row ? last.offset : int(text.size());
        parts.append(text.mid(from, to - from));
    }
    return parts.join(u'\n');
}

void TranscriptSegmentList::copy() const
{
    // Without a selection the clipboard keeps what it held.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText(), QClipboard::Clipboard);
}

void TranscriptSegmentList::offerPrimary() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (hasSelection() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

void TranscriptSegmentList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const Place at = placeAt(event->position());
    // With Shift the anchor stays and only the end moves, so the range grows or shrinks from where
    // it began. A plain click puts both ends in one place, which clears the selection.
    select(event->modifiers() & Qt::ShiftModifier ? m_anchor : at, at);
    m_dragging = true;
    event->accept();
}

void TranscriptSegmentList::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragging || !(event->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    select(m_anchor, placeAt(event->position()));
    event->accept();
}

void TranscriptSegmentList::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_dragging) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_dragging = false;
    // Offered once, on release, so the clipboard is not rewritten on each move of the drag.
    offerPrimary();
    event->accept();
}

void TranscriptSegmentList::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_rows.empty()) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The word under the pointer, as a double click selects it in any text.
    const Place at = placeAt(event->position());
    const QString &text = m_rows[size_t(at.row)].text;
    QTextBoundaryFinder words(QTextBoundaryFinder::Word, text);
    words.setPosition(at.offset);
    const bool starts = words.isAtBoundary() && (words.boundaryReasons() & QTextBoundaryFinder::StartOfItem);
    // In "hello world", offset 8 is inside the second word, so the search goes back to 6 and
    // forward to 11. Offset 6 already starts that word and is kept, since stepping back from it
    // would leave the word.
    const qsizetype start = starts ? at.offset : words.toPreviousBoundary();
    words.setPosition(at.offset);
    const qsizetype end = words.toNextBoundary();
    // The finder returns -1 when there is no boundary further on, as at the very end of the text;
    // the row's own limits are used then.
    select({at.row, int(std::max<qsizetype>(0, start))}, {at.row, int(end < 0 ? text.size() : end)});
    // Moving with the button still down then leaves the chosen word alone, and the release that
    // follows goes to the base class.
    m_dragging = false;
    offerPrimary();
    event->accept();
}

void TranscriptSegmentList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copy();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        // selectAll changes only the widget's own selection, so the primary selection has to be
        // offered separately.
        offerPrimary();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TranscriptSegmentList::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copying = menu.addAction(QStringLiteral("&Copy"), this, &TranscriptSegmentList::copy);
    copying->setShortcut(QKeySequence::Copy);
    copying->setEnabled(hasSelection());
    QAction *all = menu.addAction(QStringLiteral("Select All"), this, [this] {
        selectAll();
        offerPrimary();
    });
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_rows.empty());
    // The menu runs its own event loop, so rows and selection can change while it is open. The
    // enabled states above may be out of date by then, which is why copy and selectAll check again
    // for themselves.
    menu.exec(event->globalPos());
}

} // namespace quenmar
