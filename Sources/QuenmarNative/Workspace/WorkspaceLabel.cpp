#include "QuenmarNative/Workspace/WorkspaceLabel.h"

#include <QEvent>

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

void WorkspaceLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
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
