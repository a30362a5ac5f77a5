#pragma once

#include <QColor>
#include <QTextLayout>
#include <QWidget>

namespace quenmar {

// Plain text wrapped into at most a few lines, drawn with QTextLayout so that nothing in it is read
// as markup. When it does not fit, the start is kept and the last line ends in "…", or, for text
// that grows at its end (live words, captions), the end is kept after a leading "…".
class WrappedText : public QWidget
{
public:
    enum class Keep { start, end };

    explicit WrappedText(QWidget *parent = nullptr);

    void setText(const QString &text, const QList<QTextLayout::FormatRange> &formats = {});
    QString text() const { return m_text; }
    void setMaxLines(int lines);
    void setKeep(Keep keep);
    void setAlignment(Qt::Alignment alignment);
    void setColor(const QColor &color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The lines as drawn at a width: the shown text and its formats (tests read it).
    struct Shown
    {
        QString text;
        QList<QTextLayout::FormatRange> formats;
        int lines = 0;
    };
    Shown shown(qreal width) const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    int layOut(QTextLayout &layout, qreal width) const;

    QString m_text;
    QList<QTextLayout::FormatRange> m_formats;
    int m_maxLines = 1;
    Keep m_keep = Keep::start;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    QColor m_color = Qt::black;
};

} // namespace quenmar
