#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QEvent>
#include <QStyle>

namespace quenmar {

WorkspaceLabel::WorkspaceLabel(const QString &text, WorkspaceTextStyle style, WorkspaceTint tint, QWidget *parent)
    : QLabel(parent), m_tint(tint)
{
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
    // An empty label may hold no text at all, and the label sizes that as a blank character.
    if (text().isEmpty() || wordWrap() || textFormat() != Qt::PlainText || !pixmap().isNull() || buddy() || frameWidth() != 0 || indent() >= 0
        || (textInteractionFlags() & textControl))
        return std::nullopt;
    ensurePolished();
    const QString shown = text();
    const QMargins contents = contentsMargins();
    if (!m_measured || m_measured->text != shown || m_measured->font != font() || m_measured->contents != contents
        || m_measured->margin != margin() || m_measured->alignment != alignment() || m_measured->minimum != minimumSize()) {
        const int extra = 2 * margin();
        const QSize around(contents.left() + contents.right() + extra, contents.top() + contents.bottom() + extra);
        const int flags = (QStyle::visualAlignment(shown.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment())
                           & ~(Qt::AlignVCenter | Qt::AlignHCenter))
            | Qt::TextExpandTabs;
        const QRect bounds = fontMetrics().boundingRect(0, 0, std::max(2000, minimumWidth()) - around.width(), 2000, flags, shown);
        m_measured = Measured{shown, font(), contents, margin(), alignment(), minimumSize(),
                              (bounds.size() + around).expandedTo(minimumSize())};
    }
    return m_measured->size;
}

namespace {

int wrappingFlags(const QString &text, Qt::Alignment alignment)
{
    return (QStyle::visualAlignment(text.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment)
            & ~(Qt::AlignVCenter | Qt::AlignHCenter))
        | Qt::TextExpandTabs | Qt::TextWordWrap;
}

} // namespace

// A wrapping label finds its hints and its height by laying its text out at up to six widths, each
// afresh. Any width the unbroken line fits in, with room for a last glyph that reaches past its
// advance, lays the text out as that line: the line is measured once per text and font, and only
// narrower widths are laid out, as the label lays them out.
WorkspaceLabel::Wrapped *WorkspaceLabel::wrapped() const
{
    constexpr Qt::TextInteractionFlags textControl = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::TextEditable;
    if (text().isEmpty() || !wordWrap() || textFormat() != Qt::PlainText || !pixmap().isNull() || buddy() || frameWidth() != 0 || indent() >= 0
        || (textInteractionFlags() & textControl))
        return nullptr;
    ensurePolished();
    const QString shown = text();
    const QMargins contents = contentsMargins();
    if (!m_wrapped || m_wrapped->text != shown || m_wrapped->font != font() || m_wrapped->contents != contents
        || m_wrapped->margin != margin() || m_wrapped->alignment != alignment() || m_wrapped->minimum != minimumSize()
        || m_wrapped->maximumWidth != maximumWidth()) {
        const int around = 2 * margin() + contents.left() + contents.right();
        const QRect line = fontMetrics().boundingRect(0, 0, QWIDGETSIZE_MAX - around, 2000, wrappingFlags(shown, alignment()), shown);
        m_wrapped = Wrapped{shown, font(), contents, margin(), alignment(), minimumSize(), maximumWidth(), line.size(), {}, {}, -1, 0};
    }
    return &*m_wrapped;
}

// The label's size for a width offered (negative: the label's own choice of width), as it finds it.
QSize WorkspaceLabel::wrappedSize(Wrapped &wrapped, int width) const
{
    const QFontMetrics metrics = fontMetrics();
    const int flags = wrappingFlags(wrapped.text, wrapped.alignment);
    const int extra = 2 * wrapped.margin;
    const QSize contents(wrapped.contents.left() + wrapped.contents.right(), wrapped.contents.top() + wrapped.contents.bottom());
    const auto bounds = [&](int w) {
        if (w >= wrapped.line.width() + metrics.height())
            return wrapped.line;
        return metrics.boundingRect(0, 0, w, 2000, flags, wrapped.text).size();
    };
    const bool tryWidth = width < 0;
    int w = tryWidth ? std::min(metrics.averageCharWidth() * 80, wrapped.maximumWidth) : width;
    w -= extra + contents.width();
    QSize br = bounds(w);
    if (tryWidth && br.height() < 4 * metrics.lineSpacing() && br.width() > w / 2)
        br = bounds(w / 2);
    if (tryWidth && br.height() < 2 * metrics.lineSpacing() && br.width() > w / 4)
        br = bounds(w / 4);
    return (br + QSize(extra, extra) + contents).expandedTo(wrapped.minimum);
}

QSize WorkspaceLabel::sizeHint() const
{
    if (Wrapped *w = wrapped()) {
        if (!w->hint)
            w->hint = wrappedSize(*w, -1);
        return *w->hint;
    }
    // Not value_or: that would measure the label's way too.
    if (const std::optional<QSize> line = lineSize())
        return *line;
    return QLabel::sizeHint();
}

QSize WorkspaceLabel::minimumSizeHint() const
{
    if (Wrapped *w = wrapped()) {
        if (!w->minimumHint) {
            const QSize hint = sizeHint();
            QSize least(wrappedSize(*w, 0).width(), wrappedSize(*w, QWIDGETSIZE_MAX).height());
            least.setHeight(std::min(least.height(), hint.height()));
            w->minimumHint = least;
        }
        return *w->minimumHint;
    }
    if (const std::optional<QSize> line = lineSize())
        return *line;
    return QLabel::minimumSizeHint();
}

int WorkspaceLabel::heightForWidth(int width) const
{
    if (Wrapped *w = wrapped()) {
        if (w->hfwWidth != width) {
            w->hfw = wrappedSize(*w, width).height();
            w->hfwWidth = width;
        }
        return w->hfw;
    }
    return QLabel::heightForWidth(width);
}

void WorkspaceLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    // The same font on another screen or in another style measures otherwise.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_measured.reset();
        m_wrapped.reset();
    }
    if (event->type() == QEvent::PaletteChange)
        applyTint();
}

void WorkspaceLabel::applyTint()
{
    const QColor colour = m_tint.resolve(workspaceScheme(this));
    if (palette().color(QPalette::WindowText) == colour && palette().isBrushSet(QPalette::Active, QPalette::WindowText))
        return;
    QPalette p = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        p.setColor(group, QPalette::WindowText, colour);
    QColor disabled = colour;
    disabled.setAlphaF(disabled.alphaF() * 0.45f);
    p.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
    setPalette(p);
}

} // namespace quenmar
