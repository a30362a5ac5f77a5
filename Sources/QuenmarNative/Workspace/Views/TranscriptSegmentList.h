#pragma once

#include "QuenmarCore/History/TranscriptSegment.h"

#include <QList>
#include <QTextLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace quenmar {

// The timed segments of the meeting being recorded: per segment its start with the channel's
// symbol, the voice's label ("You", "Speaker N", marked " · Echo") and its text. One widget draws
// every row itself and lays out only the rows that changed, so a meeting of thousands of
// segments stays as quick as a short one. The segments' words can be selected with the mouse,
// within a row or across rows, and copied with Ctrl+C or the context menu.
class TranscriptSegmentList : public QWidget
{
    Q_OBJECT
public:
    explicit TranscriptSegmentList(QWidget *parent = nullptr);
    ~TranscriptSegmentList() override;

    void setSegments(const QList<TranscriptSegment> &segments);
    const QList<TranscriptSegment> &segments() const { return m_segments; }

    struct Row
    {
        QString chip;
        QString symbol;
        QString speaker;
        QString text;
        std::unique_ptr<QTextLayout> layout; // the text at m_width
        qreal textHeight = 0;
        qreal top = 0;
    };
    const Row &row(qsizetype index) const { return m_rows.at(index); }
    qsizetype rowCount() const { return m_rows.size(); }

    static constexpr int chipWidth = 92;
    static constexpr int gap = 12;
    static constexpr int rowSpacing = 16;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // A place in the segments' words: a row and a UTF-16 offset into its text.
    struct Place
    {
        qsizetype row = 0;
        int offset = 0;
        friend auto operator<=>(const Place &, const Place &) = default;
    };
    // The place nearest a point of the widget, as a click there puts it.
    Place placeAt(QPointF point) const;
    void select(Place anchor, Place end);
    void selectAll();
    // The selected words, the rows' parts joined by line feeds; empty when nothing is selected.
    QString selectedText() const;
    bool hasSelection() const { return m_anchor != m_end; }
    void copy() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    qreal textTop(const Row &row) const;
    // The first row not wholly above `y`.
    std::vector<Row>::const_iterator rowAt(qreal y) const;
    std::pair<Place, Place> ordered() const { return std::minmax(m_anchor, m_end); }
    // X's primary selection holds what the mouse selected, as in every text on this desktop.
    void offerPrimary() const;

    void layOut(Row &row, int width) const;
    int textWidth(int width) const;
    qreal rowHeight(const Row &row) const;
    // Lays out every row for a width; only rows without a layout at that width cost anything.
    qreal arrange(int width) const;

    QList<TranscriptSegment> m_segments;
    mutable std::vector<Row> m_rows;
    mutable int m_width = -1;
    mutable qreal m_height = 0;
    mutable qsizetype m_arranged = 0; // rows whose top and layout are current at m_width
    Place m_anchor, m_end;
    bool m_dragging = false;
};

} // namespace quenmar
