#pragma once

#include "QuenmarCore/History/TranscriptSegment.h"

#include <QList>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace quenmar {

// The timed segments of the meeting being recorded: per segment its start with the channel's
// symbol, the voice's label ("You", "Speaker N", marked " · Echo") and its text. One widget draws
// every row itself and lays out only the rows that changed, so a meeting of thousands of
// segments stays as quick as a short one.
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

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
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
};

} // namespace quenmar
