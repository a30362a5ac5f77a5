/*
 * A plain-text label that takes its font from a workspace text style and its colour from a tint.
 * The tint is resolved against the widget's current scheme and written into the palette, and again
 * whenever the palette changes. Both size hints ask lineSize() first, which remembers the size of
 * a simple one-line text, and use QLabel's own answer where it gives none.
 */
#include "QuenmarNative/Workspace/WorkspaceLabel.h"

#include <QEvent>
#include <QStyle>

namespace quenmar {

WorkspaceLabel::WorkspaceLabel(const QString &text, WorkspaceTextStyle style, WorkspaceTint tint, QWidget *parent)
    : QLabel(parent), m_tint(tint)
{
    // Set before the text so that markup in it is shown literally; lineSize() also relies on this
    // format.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(workspaceFont(style));
    applyTint();
}

void WorkspaceLabel::setTint(WorkspaceTint tint)
{
    m_tint = tint;
    applyTint();
}

void WorkspaceLabel::setTextStyle(WorkspaceTextStyle style, std::optional<QFont::Weight> weight)
{
    setFont(workspaceFont(style, weight));
}

WorkspaceLabel *WorkspaceLabel::wrapping()
{
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return this;
}

WorkspaceLabel *WorkspaceLabel::selectable()
{
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return this;
}

// A plain label of one line has the same size whatever width it is offered, yet the label measures
// its text once for each of its size hints: a row of the history lays out every text three times
// over. It is measured once per text and font here, as the label measures it.
std::optional<QSize> WorkspaceLabel::lineSize() const
{
    constexpr Qt::TextInteractionFlags textControl = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    // Wrapping, a pixmap, a buddy, a frame, an indent or selectable text all make QLabel measure
    // differently, so these labels get no size from here.
    if (wordWrap() || textFormat() != Qt::PlainText || !pixmap().isNull() || buddy() || frameWidth() != 0 || indent() >= 0
        || (textInteractionFlags() & textControl))
        return std::nullopt;
    // Polishing can change the font, so it has to come before the comparison and the measuring.
    ensurePolished();
    const QString shown = text();
    const QMargins contents = contentsMargins();
    // Each input of the measurement is stored with the result, so changing any of them leads to a
    // new one without explicit invalidation.
    if (!m_measured || m_measured->text != shown || m_measured->font != font() || m_measured->contents != contents
        || m_measured->margin != margin() || m_measured->alignment != alignment() || m_measured->minimum != minimumSize()) {
        const int extra = 2 * margin();
        const QSize around(contents.left() + contents.right() + extra, contents.top() + contents.bottom() + extra);
        const int flags = (QStyle::visualAlignment(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment())
                           & ~(Qt::AlignVCenter | Qt::AlignHCenter))
            | Qt::TextExpandTabs;
        // With no contents margins and a margin of 4, `around` is 8 by 8, so text measuring 100 by
        // 16 gives 108 by 24, raised to the minimum size if that is larger.
        const QRect bounds = fontMetrics().boundingRect(0, 0, std::max(2000, minimumWidth()) - around.width(), 2000, flags, shown);
        m_measured = Measured{shown, font(), contents, margin(), alignment(), minimumSize(),
                              (bounds.size() + around).expandedTo(minimumSize())};
    }
    return m_measured->size;
}

QSize WorkspaceLabel::sizeHint() const
{
    return lineSize().value_or(QLabel::sizeHint());
}

QSize WorkspaceLabel::minimumSizeHint() const
{
    return lineSize().value_or(QLabel::minimumSizeHint());
}

void WorkspaceLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTint();
}

void WorkspaceLabel::applyTint()
{
    const QColor colour = m_tint.resolve(workspaceScheme(this));
    // setPalette() raises a PaletteChange, which comes back here through changeEvent(); returning
    // once the colour is in place ends that round. isBrushSet tells a colour set on this palette
    // from an equal one that was merely inherited.
    if (palette().color(QPalette::WindowText) == colour && palette().isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::WindowText, colour);
    QColor disabled = colour;
    // Scales the tint's own alpha, so an opaque tint drops to 0.45 and one at 0.5 to 0.225.
    disabled.setAlphaF(disabled.alphaF() * 0.45f);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    setPalette(p);
}

} // namespace quenmar
