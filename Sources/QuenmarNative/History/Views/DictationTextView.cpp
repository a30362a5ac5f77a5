/*
 * Ties a rich-text view to an editor state in both directions and lets a length limit veto edits.
 * A textChanged from the view publishes the document to the state, while a valueChanged raised
 * elsewhere rewrites the document; m_publishing tells the two apart, so an edit does not come back
 * as a load. Proposed edits reach allowed(), which answers the view and sets or clears the state's
 * error. Host writes bypass that check and start a fresh undo history.
 */
#include "QuenmarNative/History/Views/DictationTextView.h"

#include "QuenmarNative/History/Views/DictationEditorState.h"
#include "QuenmarNative/History/Views/RichEditorTextView.h"

#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QPainter>
#include <QTextDocument>
#include <QVBoxLayout>

namespace quenmar {

DictationTextView::DictationTextView(DictationEditorState &editor, const Options &options, QWidget *parent)
    : QWidget(parent)
    , m_editor(editor)
    , m_maximumLength(options.maximumLength)
    , m_locale(options.locale)
    , m_textView(new RichEditorTextView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_textView);
    m_textView->setObjectName(options.identifier);
    m_textView->setAccessibleName(options.label);
    m_textView->setChangeCheck([this](std::optional<qsizetype> length) { return allowed(length); }, m_maximumLength);
    // The value is written to the document directly, not through allowed(), so this flag keeps the
    // view's debug assertion quiet if the text is over the limit.
    m_textView->setHostWriting(true);
    m_editor.value().writeTo(*m_textView->document());
    m_textView->document()->clearUndoRedoStacks();
    m_textView->setHostWriting(false);
    m_editor.bind(m_textView);
    setEditable(options.editable);
    m_textView->setSuppressPlaceholder(options.suppressPlaceholder);
    setFocusProxy(m_textView);

    // Connected after the first write, so loading the initial value publishes nothing.
    connect(m_textView, &QTextEdit::textChanged, this, [this] {
        m_publishing = true;
        m_editor.publishFromView();
        m_publishing = false;
    });
    connect(&m_editor, &DictationEditorState::valueChanged, this, [this] {
        if (!m_publishing)
            takeHostValue();
    });
}

QString DictationTextView::limitSentence(qsizetype limit, const QLocale &locale)
{
    QLocale grouped = locale;
    grouped.setNumberOptions(grouped.numberOptions() & ~QLocale::OmitGroupSeparator);
    return QStringLiteral("This edit exceeds the %1 character limit. Your text is unchanged.").arg(grouped.toString(qlonglong(limit)));
}

void DictationTextView::setEditable(bool editable)
{
    // The two flags are opposites, so unequal means the view is already as wanted: read-only false
    // against editable true changes nothing.
    if (m_textView->isReadOnly() != editable)
        return;
    m_textView->setReadOnly(!editable);
    // A read-only editor still lets the reader select and copy.
    m_textView->setTextInteractionFlags(editable ? Qt::TextEditorInteraction : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Whether the placeholder shows depends on the read-only state, so that needs a repaint.
    m_textView->viewport()->update();
}

void DictationTextView::setSuppressPlaceholder(bool suppress)
{
    m_textView->setSuppressPlaceholder(suppress);
}

void DictationTextView::paintEvent(QPaintEvent *)
{
    // The text sits on the surface colour in a rounded rectangle.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(WorkspaceColor::surface.resolve(workspaceScheme(this)));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

bool DictationTextView::allowed(std::optional<qsizetype> resultingLength)
{
    // A change of attributes alone always passes and leaves an earlier refusal standing.
    if (!resultingLength)
        return true;
    // A result exactly at the limit passes: with a limit of 100, 100 clears the error, while 101
    // sets it and is refused.
    const bool ok = *resultingLength <= m_maximumLength;
    m_editor.setEditError(ok ? std::nullopt : std::optional<QString>(limitSentence(m_maximumLength, m_locale)));
    return ok;
}

void DictationTextView::takeHostValue()
{
    QTextDocument &document = *m_textView->document();
    // An equal value leaves the caret, the selection and the undo history alone.
    if (RichTextValue::fromDocument(document) == m_editor.value())
        return;
    // A different host value (a loaded transcript) starts a new history: no undo past the load.
    const int caret = m_textView->textCursor().selectionStart();
    m_textView->setHostWriting(true);
    // Keeps the load from being published back as an edit. The document's own signals still fire,
    // so the host-writing flag is needed as well.
    const QSignalBlocker quiet(m_textView);
    m_editor.value().writeTo(document);
    document.clearUndoRedoStacks();
    m_textView->setHostWriting(false);
    QTextCursor cursor(&document);
    // characterCount() includes the final paragraph mark, so the last valid position is one less:
    // caret 50 in a new text of 20 characters lands at 20.
    cursor.setPosition(std::min(caret, int(document.characterCount() - 1)));
    m_textView->setTextCursor(cursor);
    m_textView->viewport()->update();
}

} // namespace quenmar
