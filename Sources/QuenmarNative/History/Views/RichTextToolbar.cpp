/*
 * Lays out three character-style buttons and a paragraph menu, and passes each choice straight to
 * the editor state's `apply` with its `Format`. Icons are kept apart from building: a button is
 * recorded with its symbol name in `m_symbols`, and `paintIcons` draws that whole list, first at
 * the end of the constructor and again on each palette change. The editor state is held by
 * reference, so it must outlive the toolbar.
 */
#include "QuenmarNative/History/Views/RichTextToolbar.h"

#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace quenmar {

using Format = DictationEditorState::Format;

RichTextToolbar::RichTextToolbar(DictationEditorState &editor, QWidget *parent)
    : QWidget(parent)
    , m_editor(editor)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(formatButton(QStringLiteral("Bold"), QStringLiteral("bold"), Format::bold));
    row->addWidget(formatButton(QStringLiteral("Italic"), QStringLiteral("italic"), Format::italic));
    row->addWidget(formatButton(QStringLiteral("Underline"), QStringLiteral("underline"), Format::underline));
    row->addSpacing(6);
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(18);
    row->addWidget(divider);
    row->addSpacing(6);

    m_format = new QToolButton(this);
    m_format->setText(QStringLiteral("Format"));
    m_format->setAccessibleName(QStringLiteral("Format"));
    m_format->setToolTip(QStringLiteral("Paragraph and list formatting"));
    m_format->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_format->setAutoRaise(true);
    m_format->setPopupMode(QToolButton::InstantPopup);
    m_format->setFont(workspaceFont(WorkspaceTextStyle::callout));
    m_symbols.append({m_format, QStringLiteral("textformat")});
    auto *menu = new QMenu(m_format);
    // The outer lambda may capture by reference because it runs only inside this constructor; the
    // inner one runs at a later click, so it takes `format` by value.
    const auto item = [&](const QString &title, Format format) {
        menu->addAction(title, this, [this, format] { m_editor.apply(format); });
    };
    item(QStringLiteral("Body"), Format::body);
    item(QStringLiteral("Heading"), Format::heading);
    item(QStringLiteral("Subheading"), Format::subheading);
    menu->addSeparator();
    item(QStringLiteral("Bulleted list"), Format::bullets);
    item(QStringLiteral("Numbered list"), Format::numbered);
    m_format->setMenu(menu);
    row->addWidget(m_format);
    row->addStretch(1);
    // Comes last because it reaches only buttons already in `m_symbols`; one added after this
    // would have no icon until the next palette change.
    paintIcons();
}

QToolButton *RichTextToolbar::formatButton(const QString &title, const QString &symbol, Format format)
{
    auto *button = new QToolButton(this);
    button->setFixedSize(30, 28);
    button->setAutoRaise(true);
    button->setToolTip(title);
    button->setAccessibleName(title);
    // The name joins a fixed prefix and the symbol, so the Bold button is found as "editor.bold".
    button->setObjectName(QStringLiteral("editor.") + symbol);
    // A toolbar click must not take the focus from the text it formats.
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QToolButton::clicked, this, [this, format] { m_editor.apply(format); });
    m_symbols.append({button, symbol});
    return button;
}

void RichTextToolbar::paintIcons()
{
    // The icons are made in one fixed colour, so they don't follow the palette by themselves and
    // have to be made again.
    const QColor ink = WorkspaceColor::ink.resolve(workspaceScheme(this));
    for (const auto &[button, symbol] : m_symbols)
        button->setIcon(WorkspaceSymbols::icon(symbol, ink));
}

void RichTextToolbar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange)
        paintIcons();
    QWidget::changeEvent(event);
}

} // namespace quenmar
