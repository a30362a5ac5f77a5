/*
 * A rich-text editor that submits changes of its text to an installed check. Keys, input-method
 * commits, pastes, cuts and the context menu's deletions work out how much they would remove and
 * insert, and shouldChange() turns that into the resulting length. Undo and redo are taken first
 * and reversed if the check refuses what they left. Pasted markup is reduced to a few attributes
 * before it is measured and inserted. watch() runs after a document change and, in debug builds,
 * asserts that the limit was kept.
 */
#include "QuenmarNative/History/Views/RichEditorTextView.h"

#include "QuenmarNative/History/RichTextValue.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace quenmar {

namespace {

// A scratch document for pasted markup that never fetches what the markup points at.
class PasteDocument : public QTextDocument
{
protected:
    QVariant loadResource(int, const QUrl &) override { return {}; }
};

// Only the vocabulary survives a paste: size, bold, italic and underline; no colour, no images,
// no other objects.
RichTextValue vocabularyOnly(const QTextDocument &document)
{
    const RichTextValue foreign = RichTextValue::fromDocument(document);
    QString text;
    QList<RichTextValue::Run> runs;
    for (const RichTextValue::Run &run : foreign.runs()) {
        QString piece = foreign.text().mid(run.start, run.length);
        piece.remove(QChar::ObjectReplacementCharacter);
        piece.replace(QChar::Nbsp, u' ');
        RichTextAttributes attributes = run.attributes;
        attributes.colour.reset();
        if (attributes.underline == 0)
            attributes.underline.reset();
        // A run starts at the length of the text built so far, because removed objects shorten the
        // pieces: a run of 3 holding one object becomes 2, and the next run starts at 2, not 3.
        runs.append({text.size(), piece.size(), attributes});
        text += piece;
    }
    return RichTextValue(text, runs);
}

// The edit block makes the removal and all insertions one undo step; without it Undo could take a
// paste apart piece by piece.
void insertValue(QTextCursor &cursor, const RichTextValue &value)
{
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    for (const RichTextValue::Run &run : value.runs())
        cursor.insertText(value.text().mid(run.start, run.length), run.attributes.charFormat());
    cursor.endEditBlock();
}

bool isTyping(const QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // Control combinations are commands, except where AltGr reports itself as Control+Alt.
    if ((modifiers & Qt::ControlModifier) && !(modifiers & Qt::AltModifier))
        return false;
    const QChar first = text.front();
    // Keys such as Escape carry a control character as their text and fail here. An emoji arrives
    // as two surrogates, and the first one alone does not count as printable, so it is let through
    // separately.
    return first.isPrint() || first == u'\t' || first.isSurrogate();
}

} // namespace

RichEditorTextView::RichEditorTextView(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(true);
    setUndoRedoEnabled(true);
    // Otherwise QTextEdit could turn an asterisk typed at the start of a line into a bullet list.
    setAutoFormatting(QTextEdit::AutoNone);
    document()->setDocumentMargin(14);
    QFont body = font();
    // paintEvent() draws the placeholder at the same 16 pixels; change both together.
    body.setPixelSize(16);
    setFont(body);
    document()->setDefaultFont(body);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    connect(document(), &QTextDocument::contentsChange, this, &RichEditorTextView::watch);
    m_watchedLength = textLength();
}

QString RichEditorTextView::placeholder()
{
    return QStringLiteral("Type or dictate here\u2026");
}

void RichEditorTextView::setSuppressPlaceholder(bool suppress)
{
    if (m_suppressPlaceholder == suppress)
        return;
    m_suppressPlaceholder = suppress;
    viewport()->update();
}

bool RichEditorTextView::showsPlaceholder() const
{
    return !isReadOnly() && !m_suppressPlaceholder && document()->isEmpty();
}

// The check alone decides about an edit; maximumLength serves the assertion in watch(), so both
// must describe the same limit.
void RichEditorTextView::setChangeCheck(ChangeCheck check, qsizetype maximumLength)
{
    m_check = std::move(check);
    m_maximumLength = maximumLength;
}

// With 100 characters, replacing a selection of 10 by one typed letter asks about 100 - 10 + 1 =
// 91. No value for inserted means that only attributes change, and the check then receives no
// length. Without a check every change passes.
bool RichEditorTextView::shouldChange(qsizetype removed, std::optional<qsizetype> inserted) const
{
    if (!m_check)
        return true;
    return m_check(inserted ? std::optional<qsizetype>(textLength() - removed + *inserted) : std::nullopt);
}

qsizetype RichEditorTextView::textLength() const
{
    // QTextDocument counts a final paragraph mark even when the text is empty.
    return document()->characterCount() - 1;
}

qsizetype RichEditorTextView::selectionLength() const
{
    const QTextCursor cursor = textCursor();
    return cursor.selectionEnd() - cursor.selectionStart();
}

// Takes the step and puts it back if it made the text longer and the check refuses the new length:
// with a limit of 100, a step from 90 to 104 is redone at once. Both signals are then emitted, so
// a listener that tracks steps sees the reversal too. m_reversing keeps watch() from asserting in
// between. A step that does not lengthen the text is not checked.
void RichEditorTextView::undoChecked()
{
    if (isReadOnly() || !document()->isUndoAvailable())
        return;
    const qsizetype before = textLength();
    m_reversing = true;
    document()->undo();
    Q_EMIT undoneStep();
    // The step is already taken: the check weighs the length it left.
    if (textLength() > before && m_check && !m_check(textLength())) {
        document()->redo();
        Q_EMIT redoneStep();
    }
    m_reversing = false;
    m_watchedLength = textLength();
}

// Mirrors undoChecked() with undo() and redo() swapped, so a refused step is undone again.
void RichEditorTextView::redoChecked()
{
    if (isReadOnly() || !document()->isRedoAvailable())
        return;
    const qsizetype before = textLength();
    m_reversing = true;
    document()->redo();
    Q_EMIT redoneStep();
    if (textLength() > before && m_check && !m_check(textLength())) {
        document()->undo();
        Q_EMIT undoneStep();
    }
    m_reversing = false;
    m_watchedLength = textLength();
}

void RichEditorTextView::cutChecked()
{
    if (!isReadOnly() && selectionLength() > 0 && shouldChange(selectionLength(), 0))
        cut();
}

void RichEditorTextView::deleteSelectionChecked()
{
    if (!isReadOnly() && selectionLength() > 0 && shouldChange(selectionLength(), 0))
        textCursor().removeSelectedText();
}

std::optional<qsizetype> RichEditorTextView::deletionLength(QKeyEvent *event) const
{
    using Move = std::pair<QTextCursor::MoveOperation, QTextCursor::MoveOperation>;
    // The first move selects the range; the second, if there is one, places the start beforehand.
    // Deleting a whole line goes to its start and then selects to its end.
    std::optional<Move> move;
    // The shortcuts are tried before the plain keys: where Ctrl+Backspace deletes a word, its key
    // is still Backspace and would be measured as one character.
    if (event->matches(QKeySequence::DeleteStartOfWord))
        move = Move{QTextCursor::PreviousWord, QTextCursor::NoMove};
    else if (event->matches(QKeySequence::DeleteEndOfWord))
        move = Move{QTextCursor::NextWord, QTextCursor::NoMove};
    else if (event->matches(QKeySequence::DeleteEndOfLine))
        move = Move{QTextCursor::EndOfLine, QTextCursor::NoMove};
    else if (event->matches(QKeySequence::DeleteCompleteLine))
        move = Move{QTextCursor::EndOfLine, QTextCursor::StartOfLine};
    else if (event->key() == Qt::Key_Backspace)
        move = Move{QTextCursor::PreviousCharacter, QTextCursor::NoMove};
    else if (event->matches(QKeySequence::Delete) || event->key() == Qt::Key_Delete)
        move = Move{QTextCursor::NextCharacter, QTextCursor::NoMove};
    if (!move)
        return std::nullopt;
    if (selectionLength() > 0)
        return selectionLength();
    // The range the editor would remove, found on a copy of its cursor.
    QTextCursor probe = textCursor();
    if (move->second != QTextCursor::NoMove)
        probe.movePosition(move->second);
    probe.movePosition(move->first, QTextCursor::KeepAnchor);
    return probe.selectionEnd() - probe.selectionStart();
}

void RichEditorTextView::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly())
        return QTextEdit::keyPressEvent(event);
    if (event->matches(QKeySequence::Undo)) {
        undoChecked();
        return event->accept();
    }
    if (event->matches(QKeySequence::Redo)) {
        redoChecked();
        return event->accept();
    }
    // Matched before deletionLength(), because Shift+Delete is Cut on some platforms and its key
    // is also Delete.
    if (event->matches(QKeySequence::Cut)) {
        cutChecked();
        return event->accept();
    }
    std::optional<qsizetype> inserted;
    std::optional<qsizetype> removed = deletionLength(event);
    if (removed) {
        inserted = 0;
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        removed = selectionLength();
        inserted = 1;
    } else if (event->key() == Qt::Key_Tab && !tabChangesFocus() && event->modifiers() == Qt::NoModifier) {
        removed = selectionLength();
        inserted = 1;
    } else if (isTyping(event)) {
        removed = selectionLength();
        // size() counts UTF-16 units, as the document does, so an emoji can count as 2.
        inserted = event->text().size();
    }
    // Cursor keys and shortcuts such as Paste leave removed empty and pass on unchecked; a paste
    // is checked later, in insertFromMimeData().
    if (removed && inserted && !shouldChange(*removed, inserted))
        return event->accept();
    QTextEdit::keyPressEvent(event);
}

void RichEditorTextView::inputMethodEvent(QInputMethodEvent *event)
{
    // Text still being composed is not yet part of the document, so only a commit or a replacement
    // of existing text is weighed.
    if (!isReadOnly() && (!event->commitString().isEmpty() || event->replacementLength() > 0)) {
        const qsizetype removed = selectionLength() + event->replacementLength();
        if (!shouldChange(removed, event->commitString().size())) {
            // The composition still ends, with nothing committed.
            QInputMethodEvent ended;
            QTextEdit::inputMethodEvent(&ended);
            return event->accept();
        }
    }
    QTextEdit::inputMethodEvent(event);
}

bool RichEditorTextView::canInsertFromMimeData(const QMimeData *source) const
{
    // Data that holds only an image matches none of these and is refused.
    return source->hasText() || source->hasHtml() || source->hasUrls();
}

void RichEditorTextView::insertFromMimeData(const QMimeData *source)
{
    if (isReadOnly())
        return;
    const qsizetype removed = selectionLength();
    // A plain paste is checked before anything is built from it, so a huge one costs nothing.
    if (!source->hasHtml()) {
        // Dropped files and links arrive as their paths and addresses, never as what they hold.
        QString text = source->text();
        if (source->hasUrls()) {
            QStringList urls;
            for (const QUrl &url : source->urls())
                urls.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
            // The joined addresses replace text(), so their length is what gets checked; two files
            // become two lines.
            text = urls.join(u'\n');
        }
        if (text.isEmpty() || !shouldChange(removed, text.size()))
            return;
        QTextCursor cursor = textCursor();
        insertValue(cursor, RichTextValue(text, {}));
        // textCursor() returned a copy, so it is set back to move the visible caret behind the
        // inserted text.
        setTextCursor(cursor);
        return;
    }
    PasteDocument scratch;
    scratch.setHtml(source->html());
    const RichTextValue pasted = vocabularyOnly(scratch);
    // The reduced text is measured, not the markup, so tags and dropped images do not count
    // against the limit.
    if (pasted.isEmpty() || !shouldChange(removed, pasted.text().size()))
        return;
    QTextCursor cursor = textCursor();
    insertValue(cursor, pasted);
    setTextCursor(cursor);
}

void RichEditorTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu *menu = createStandardContextMenu(event->pos());
    // The standard menu's editing commands go through this editor's checks.
    const auto reroute = [&](const char *name, void (RichEditorTextView::*checked)()) {
        if (QAction *action = menu->findChild<QAction *>(QLatin1String(name))) {
            // Without this the standard command would run unchecked alongside the checked one.
            action->disconnect();
            connect(action, &QAction::triggered, this, checked);
        }
    };
    reroute("edit-undo", &RichEditorTextView::undoChecked);
    reroute("edit-redo", &RichEditorTextView::redoChecked);
    reroute("edit-cut", &RichEditorTextView::cutChecked);
    reroute("edit-delete", &RichEditorTextView::deleteSelectionChecked);
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void RichEditorTextView::paintEvent(QPaintEvent *event)
{
    QTextEdit::paintEvent(event);
    if (!showsPlaceholder())
        return;
    QPainter painter(viewport());
    QFont font = this->font();
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setPen(WorkspaceColor::secondaryNS.resolve(workspaceScheme(this)));
    // The document's own margin puts the placeholder where the first typed letter will appear.
    const qreal margin = document()->documentMargin();
    painter.drawText(QRectF(margin, margin, viewport()->width() - 2 * margin, viewport()->height() - margin),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, placeholder());
}

// A change that adds no more than it removes, such as new attributes, passes even in a text loaded
// above the limit. A negative maximum turns the assertion off.
void RichEditorTextView::watch(int, int removed, int added)
{
    m_watchedLength = textLength();
    // Every editing path checks before it changes the document; this only proves it in debug builds.
    Q_ASSERT_X(m_hostWriting || m_reversing || m_maximumLength < 0 || added <= removed || m_watchedLength <= m_maximumLength,
               "RichEditorTextView", "an edit passed the length limit unchecked");
}

} // namespace quenmar
