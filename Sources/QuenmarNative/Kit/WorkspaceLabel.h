#pragma once

#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QLabel>

#include <optional>

namespace quenmar {

// A label in a workspace text style and palette colour; data is plain text, never markup. It
// follows the window's light or dark palette by itself.
class WorkspaceLabel : public QLabel
{
    Q_OBJECT
public:
    explicit WorkspaceLabel(const QString &text, WorkspaceTextStyle style = WorkspaceTextStyle::body,
                            WorkspaceTint tint = {WorkspaceColor::ink}, QWidget *parent = nullptr);
    void setTint(WorkspaceTint tint);
    void setTextStyle(WorkspaceTextStyle style, std::optional<QFont::Weight> weight = std::nullopt);
    // Wraps onto as many lines as it needs, and lets its text be selected.
    WorkspaceLabel *wrapping();
    WorkspaceLabel *selectable();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTint();
    std::optional<QSize> lineSize() const;
    WorkspaceTint m_tint;
    // What the one-line size was measured for, and the size.
    struct Measured
    {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        Qt::Alignment alignment;
        QSize minimum;
        QSize size;
    };
    mutable std::optional<Measured> m_measured;

    // A wrapping label's text as laid out on one unbroken line, and the hints found with it.
    struct Wrapped
    {
        QString text;
        QFont font;
        QMargins contents;
        int margin = 0;
        Qt::Alignment alignment;
        QSize minimum;
        int maximumWidth = 0;
        QSize line;
        std::optional<QSize> hint, minimumHint;
        int hfwWidth = -1, hfw = 0;
    };
    Wrapped *wrapped() const;
    QSize wrappedSize(Wrapped &wrapped, int width) const;
    mutable std::optional<Wrapped> m_wrapped;
};

} // namespace quenmar
