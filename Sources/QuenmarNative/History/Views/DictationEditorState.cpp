/*
 * Keeps a rich text value in step with a bound text view and carries out the formatting commands
 * on that view's document. Document changes patch a cached value, and publishFromView() copies the
 * cache into the public value and tells the listeners. apply() sends a command to the style or the
 * list path, each of which makes its edits as one undo step, and then publishes. A view must be
 * bound first; without one, commands and publishing do nothing.
 */
#include "QuenmarNative/History/Views/DictationEditorState.h"

#include "QuenmarNative/History/Views/RichEditorTextView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace quenmar {

namespace {

using Format = DictationEditorState::Format;

bool isParagraphFormat(Format format)
{
    return format == Format::body || format == Format::heading || format == Format::subheading || format == Format::bullets
           || format == Format::numbered;
}

// The attributes of one run after a command; the decision whether the style is already on is made
// once for the whole range, so a mixed selection comes out uniform.
RichTextAttributes styled(RichTextAttributes attributes, Format format, bool active)
{
    switch (format) {
    case Format::bold:
        attributes.bold = !active;
        break;
    case Format::italic:
        attributes.italic = !active;
        break;
    case Format::underline:
        attributes.underline = active ? 0 : 1;
        break;
    // The three paragraph styles set fixed values and ignore `active`, so choosing Heading twice
    // keeps the heading. Underline is left as it was.
    case Format::body:
        attributes.pixelSize = 16;
        attributes.bold = false;
        attributes.italic = false;
        break;
    case Format::heading:
        attributes.pixelSize = 24;
        attributes.bold = true;
        attributes.italic = false;
        break;
    case Format::subheading:
        attributes.pixelSize = 20;
        attributes.bold = true;
        attributes.italic = false;
        break;
    // Lists are made of prefix text inserted by applyList(), so the attributes do not change.
    case Format::bullets:
    case Format::numbered:
        break;
    }
    return attributes;
}

// Only bold, italic and underline have an on state that matters. The paragraph styles fall through
// to the bold test, but styled() does not use the result for them.
bool isActive(const RichTextAttributes &reference, Format format)
{
    if (format == Format::underline)
        return reference.underline.value_or(0) != 0;
    if (format == Format::italic)
        return reference.italic;
    return reference.bold;
}

// The attributes of the character at `position`, a line end included.
RichTextAttributes attributesAt(const QTextDocument &document, int position)
{
    const QTextBlock block = document.findBlock(position);
    // A block's length counts its line end, so "abc" at position 0 has length 4 and its line end
    // at 3. That character's format is read from the next block, or from this one if it is the
    // last.
    if (position == block.position() + block.length() - 1)
        return RichTextAttributes::of(block.next().isValid() ? block.next().charFormat() : block.charFormat());
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(position))
            return RichTextAttributes::of(fragment.charFormat());
    }
    return RichTextAttributes::of(block.charFormat());
}

} // namespace

DictationEditorState::DictationEditorState(QObject *parent)
    : QObject(parent)
{
}

// Stores a value from outside and signals it, without touching the document or calling onChange;
// publishFromView() is the way for edits made in the view.
void DictationEditorState::setValue(RichTextValue value)
{
    m_value = std::move(value);
    Q_EMIT valueChanged();
}

void DictationEditorState::setEditError(std::optional<QString> error)
{
    // An unchanged error sends no signal, so setting the same one repeatedly causes no extra
    // updates.
    if (m_editError == error)
        return;
    m_editError = std::move(error);
    Q_EMIT editErrorChanged();
}

void DictationEditorState::bind(RichEditorTextView *view)
{
    if (m_textView)
        disconnect(m_textView->document(), &QTextDocument::contentsChange, this, nullptr);
    m_textView = view;
    // The cached value describes the previous view's document, so it is dropped and rebuilt when
    // next needed.
    m_shown.reset();
    m_undoIsCommand = m_redoIsCommand = false;
    if (!view)
        return;
    QTextDocument *document = view->document();
    connect(document, &QTextDocument::contentsChange, this, &DictationEditorState::followDocument);
    // The document's stack keeps no names, so ours is mirrored step for step.
    connect(document, &QTextDocument::undoCommandAdded, this, [this] {
        // A command keeps m_commandRunning set for its whole edit block, so a step added meanwhile
        // is marked as formatting and typing is not. A new step also ends any redo.
        m_undoIsCommand = m_commandRunning;
        m_redoIsCommand = false;
    });
    // Undoing moves the mark to the redo side: undo true and redo false become undo false and redo
    // true. Redoing moves it back.
    connect(view, &RichEditorTextView::undoneStep, this, [this] {
        m_redoIsCommand = m_undoIsCommand;
        m_undoIsCommand = false;
    });
    connect(view, &RichEditorTextView::redoneStep, this, [this] {
        m_undoIsCommand = m_redoIsCommand;
        m_redoIsCommand = false;
    });
}

QString DictationEditorState::undoActionName() const
{
    return m_textView && m_textView->document()->isUndoAvailable() && m_undoIsCommand ? QStringLiteral("Format text") : QString();
}

QString DictationEditorState::redoActionName() const
{
    return m_textView && m_textView->document()->isRedoAvailable() && m_redoIsCommand ? QStringLiteral("Format text") : QString();
}

void DictationEditorState::followDocument(int position, int removed, int added)
{
    // A host's own value is what it handed in, not what the document reads back as.
    if (!m_shown || !m_textView || m_textView->hostWriting()) {
        // Leaving the cache empty makes shownValue() read the whole document again, rather than
        // patching a value that may not match it.
        m_shown.reset();
        return;
    }
    // The previous value is shared with `m_value`; it is given up here so the patch is in place
    // whenever nobody else holds it.
    RichTextValue before = std::move(*m_shown);
    m_shown = RichTextValue::patched(std::move(before), *m_textView->document(), position, removed, added);
}

// Needs a bound view when the cache is empty. The reference is good only until the next document
// change, since followDocument() then replaces or drops the value.
const RichTextValue &DictationEditorState::shownValue()
{
    if (!m_shown)
        m_shown = RichTextValue::fromDocument(*m_textView->document());
    return *m_shown;
}

void DictationEditorState::publishFromView()
{
    if (!m_textView)
        return;
    // The value is stored before the signal and the callback, so both find the new text when they
    // read it.
    m_value = shownValue();
    Q_EMIT valueChanged();
    if (onChange)
        onChange(m_value);
}

void DictationEditorState::apply(Format format)
{
    if (!m_textView || m_textView->isReadOnly())
        return;
    if (format == Format::bullets || format == Format::numbered)
        applyList(format);
    else
        applyStyle(format);
    // This runs even when a list was refused or only the typing format changed, so listeners are
    // told and the view regains focus in those cases too.
    finishCommand();
}

void DictationEditorState::applyStyle(Format format)
{
    QTextDocument &document = *m_textView->document();
    const QTextCursor selection = m_textView->textCursor();
    int start = selection.selectionStart();
    int end = selection.selectionEnd();
    // In "one\ntwo" with the cursor at 5, the second block starts at 4 with length 4. That would
    // reach 8, but the character count is also 8, so the end is held at 7.
    if (isParagraphFormat(format)) {
        const QTextBlock last = document.findBlock(end);
        start = document.findBlock(start).position();
        // Whole paragraphs with their line ends; the text's last paragraph has none.
        end = std::min(last.position() + last.length(), int(document.characterCount() - 1));
    }
    // The first character of the range decides whether the style counts as on. With an empty
    // range, the format for the next typed character decides instead.
    const RichTextAttributes reference = start == end ? RichTextAttributes::of(m_textView->currentCharFormat())
                                                      : attributesAt(document, start);
    const bool active = isActive(reference, format);
    if (start == end) {
        // Only what is typed next changes.
        m_textView->setCurrentCharFormat(styled(reference, format, active).charFormat());
        return;
    }
    // A copy is needed: every setCharFormat() below makes followDocument() replace the cached
    // value, which would pull the runs away from the loop.
    const RichTextValue whole = shownValue();
    QTextCursor cursor(&document);
    m_commandRunning = true;
    cursor.beginEditBlock();
    for (const RichTextValue::Run &run : whole.runs()) {
        // Each run is cut to the range: a run from 0 to 10 and a selection from 4 to 7 give 4 to
        // 7. Formatting does not move text, so later positions stay right.
        const qsizetype from = std::max<qsizetype>(run.start, start);
        const qsizetype to = std::min<qsizetype>(run.start + run.length, end);
        if (to <= from)
            continue;
        cursor.setPosition(int(from));
        cursor.setPosition(int(to), QTextCursor::KeepAnchor);
        cursor.setCharFormat(styled(run.attributes, format, active).charFormat());
    }
    cursor.endEditBlock();
    m_commandRunning = false;
    // Puts back the user's own selection, not the range widened to whole paragraphs.
    m_textView->setTextCursor(selection);
}

void DictationEditorState::applyList(Format format)
{
    QTextDocument &document = *m_textView->document();
    const QTextCursor selection = m_textView->textCursor();
    const QTextBlock first = document.findBlock(selection.selectionStart());
    const QTextBlock last = document.findBlock(selection.selectionEnd());
    const int start = first.position();
    const int end = std::min(last.position() + last.length(), int(document.characterCount() - 1));

    // Every non-empty line gets its prefix; empty lines get none and are not counted.
    QList<std::pair<int, QString>> prefixes;
    qsizetype added = 0;
    int counter = 1;
    for (QTextBlock block = first; block.isValid() && block.position() <= last.position(); block = block.next()) {
        // A length of 1 is just the line end. Numbering the lines "a", "" and "b" gives "1. a", ""
        // and "2. b", with 6 characters added.
        if (block.length() <= 1)
            continue;
        const QString prefix = format == Format::bullets ? QStringLiteral("\u2022 ") : QStringLiteral("%1. ").arg(counter++);
        prefixes.append({block.position(), prefix});
        added += prefix.size();
    }
    // The view is asked before anything is edited, so a refusal leaves the document untouched. For
    // the lines above it is asked about 4 characters becoming 10.
    if (prefixes.isEmpty() || !m_textView->shouldChange(end - start, end - start + added))
        return;
    QTextCharFormat prefixFormat;
    prefixFormat.setProperty(QTextFormat::FontPixelSize, 16);
    QTextCursor cursor(&document);
    m_commandRunning = true;
    cursor.beginEditBlock();
    // From the end, so the positions still to come stay valid.
    for (auto it = prefixes.crbegin(); it != prefixes.crend(); ++it) {
        cursor.setPosition(it->first);
        cursor.insertText(it->second, prefixFormat);
    }
    cursor.endEditBlock();
    m_commandRunning = false;
    QTextCursor changed(&document);
    // Selects the affected lines with their new prefixes; in the example that is 0 to 10.
    changed.setPosition(start);
    changed.setPosition(int(end + added), QTextCursor::KeepAnchor);
    m_textView->setTextCursor(changed);
}

void DictationEditorState::finishCommand()
{
    publishFromView();
    m_textView->setFocus(Qt::OtherFocusReason);
}

} // namespace quenmar
