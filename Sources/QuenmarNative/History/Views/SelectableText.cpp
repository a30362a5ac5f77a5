/*
 * Shows transcripts as read-only rich text that can be selected and acted on. `SelectionTextView`
 * adds the selection commands to the context menu and sends the chosen one with the selected words
 * to `onAction`; `SelectableText` routes that through its own action with the transcript's id and
 * fixes its height to its content. Writing and measuring share `writeStyled`, so a height is
 * computed from the same formatting that is shown. New text and each resize lead to a new
 * measurement.
 */
#include "QuenmarNative/History/Views/SelectableText.h"

#include "QuenmarCore/Languages/LanguageChoice.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>

namespace quenmar {

namespace {

void readOnly(QTextEdit &view)
{
    view.setReadOnly(true);
    // Has to follow `setReadOnly`, which sets interaction flags of its own; in the other order
    // selecting by keyboard would be lost.
    view.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view.setFrameShape(QFrame::NoFrame);
    view.viewport()->setAutoFillBackground(false);
    view.setUndoRedoEnabled(false);
}

void writeStyled(QTextDocument &document, const RichTextValue &text)
{
    document.setUndoRedoEnabled(false);
    text.writeTo(document);
    // Runs after the text is written because it formats the blocks the document has at that
    // moment.
    applyTranscriptParagraphs(document);
}

} // namespace

void applyTranscriptParagraphs(QTextDocument &document)
{
    QTextCursor cursor(&document);
    // Groups the format changes so that the document handles them as one edit.
    cursor.beginEditBlock();
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const bool rightToLeft = LanguageChoice::isRightToLeft(block.text());
        QTextBlockFormat format = block.blockFormat();
        format.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
        format.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
        // Without `AlignAbsolute` Qt mirrors left and right in a right-to-left paragraph, and
        // `AlignRight` would put the text on the left.
        format.setAlignment(Qt::AlignAbsolute | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft));
        // A block that already has the format is not touched, so a second run over the same text
        // changes nothing.
        if (format == block.blockFormat())
            continue;
        cursor.setPosition(block.position());
        cursor.setBlockFormat(format);
    }
    cursor.endEditBlock();
}

SelectionTextView::SelectionTextView(QWidget *parent)
    : QTextEdit(parent)
{
    readOnly(*this);
}

SelectionTextView *SelectionTextView::scrollable(QWidget *parent)
{
    auto *view = new SelectionTextView(parent);
    // The bar is there from the start, so the text needn't wrap anew at a narrower width once it
    // outgrows the view.
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setLineWrapMode(QTextEdit::WidgetWidth);
    view->setMinimumSize(0, 0);
    return view;
}

std::optional<QString> SelectionTextView::selectedWords() const
{
    const QTextCursor cursor = textCursor();
    // The count includes the final paragraph separator: "hello" counts 6, so a selection may end
    // at 5 at most.
    if (!cursor.hasSelection() || cursor.selectionEnd() > document()->characterCount() - 1)
        return std::nullopt;
    return selectionWords(cursor.selectedText());
}

QList<QAction *> SelectionTextView::actionItems(QObject *owner)
{
    QList<QAction *> items;
    if (!offersActions || !selectedWords())
        return items;
    for (SelectionAction action : selectionActions) {
        if (action == SelectionAction::correct && !allowsCorrection)
            continue;
        auto *item = new QAction(selectionTitle(action), owner);
        // `fire` reads the title back from the data to find the action, so both sides must use
        // `selectionTitle`.
        item->setData(selectionTitle(action));
        connect(item, &QAction::triggered, this, [this, item] { fire(item); });
        items.append(item);
    }
    return items;
}

// The caller owns the returned menu. The added commands are its children and are deleted with it.
QMenu *SelectionTextView::contextMenu(const QPoint &position)
{
    QMenu *menu = createStandardContextMenu(position);
    const QList<QAction *> items = actionItems(menu);
    if (items.isEmpty())
        return menu;
    if (!menu->actions().isEmpty())
        menu->addSeparator();
    menu->addActions(items);
    return menu;
}

void SelectionTextView::fire(QAction *item)
{
    const std::optional<SelectionAction> action = selectionAction(item->data().toString());
    if (!action)
        return;
    // The words are read when the command fires, not when the menu was built; if the selection is
    // gone by then, nothing is sent.
    if (const std::optional<QString> words = selectedWords())
        onAction(*action, *words);
}

void SelectionTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = contextMenu(event->pos());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // `popup` returns while the menu is still open, so the menu is left to delete itself on
    // closing.
    menu->popup(event->globalPos());
}

SelectableText::SelectableText(const QString &identifier, QWidget *parent)
    : SelectionTextView(parent)
{
    setObjectName(identifier);
    document()->setDocumentMargin(0);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAction({});
}

void SelectableText::setAction(Action action)
{
    m_action = std::move(action);
    // Action and id are read at the time of the call, so an id set later still applies. An empty
    // action makes the commands do nothing.
    onAction = [this](SelectionAction chosen, const QString &words) {
        if (m_action)
            m_action(chosen, words, m_transcriptID);
    };
}

void SelectableText::setText(const RichTextValue &text)
{
    if (text == m_text)
        return;
    m_text = text;
    writeStyled(*document(), m_text);
    updateGeometry();
    // New text at an unchanged width causes no resize event, so the height has to be set here too.
    setFixedHeight(heightForWidth(width()));
}

RichTextValue SelectableText::plain(const QString &text, WorkspaceTextStyle style)
{
    RichTextAttributes attributes;
    attributes.pixelSize = pixelSize(style);
    return RichTextValue(text, {{0, text.size(), attributes}});
}

int SelectableText::height(const RichTextValue &text, int width)
{
    QTextDocument scratch;
    scratch.setDocumentMargin(0);
    writeStyled(scratch, text);
    // The lower bound matters: Qt takes a text width of -1 as no wrapping at all.
    scratch.setTextWidth(std::max(1, width));
    // Rounded up so that the last line isn't cut: 40.2 becomes 41.
    return int(std::ceil(scratch.documentLayout()->documentSize().height()));
}

int SelectableText::measuredWidth(std::optional<int> offered)
{
    return std::max(1, offered.value_or(400));
}

int SelectableText::heightForWidth(int width) const
{
    return height(m_text, measuredWidth(width));
}

QSize SelectableText::sizeHint() const
{
    return {measuredWidth(std::nullopt), heightForWidth(measuredWidth(std::nullopt))};
}

QSize SelectableText::minimumSizeHint() const
{
    return {1, 0};
}

void SelectableText::resizeEvent(QResizeEvent *event)
{
    SelectionTextView::resizeEvent(event);
    const int wanted = heightForWidth(width());
    // Setting the height causes another resize; at the same width the wanted height is then
    // already reached, and this test ends the loop. The qualified name is needed because the
    // static `height(text, width)` hides the widget's own.
    if (wanted != QWidget::height())
        setFixedHeight(wanted);
}

} // namespace quenmar
