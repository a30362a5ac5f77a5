#pragma once

#include "QuenmarNative/History/Views/RichEditorTextView.h"
#include "QuenmarNative/History/RichTextValue.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace quenmar {

// What one rich-text editor (the correction sheet, the notepad) is editing: the text with its
// attributes, the last refusal of the length limit, and the formatting commands of its toolbar.
class DictationEditorState : public QObject
{
    Q_OBJECT
public:
    enum class Format { bold, italic, underline, body, heading, subheading, bullets, numbered };

    explicit DictationEditorState(QObject *parent = nullptr);

    const RichTextValue &value() const { return m_value; }
    // A host value; the bound text view takes it when it differs from what it shows.
    void setValue(RichTextValue value);
    const std::optional<QString> &editError() const { return m_editError; }
    void setEditError(std::optional<QString> error);

    // Called with the new value after every change made in the text view or by a command.
    std::function<void(const RichTextValue &)> onChange;

    RichEditorTextView *textView() const { return m_textView; }
    void bind(RichEditorTextView *view);

    void apply(Format format);
    // The Edit menu's name of the step Undo or Redo would take: our commands are "Format text";
    // the document's own steps have no name.
    QString undoActionName() const;
    QString redoActionName() const;

    // Published by the text view after a user edit; not a host value.
    void publishFromView();

Q_SIGNALS:
    void valueChanged();
    void editErrorChanged();

private:
    void applyList(Format format);
    void applyStyle(Format format);
    void finishCommand();
    void noteDocumentChange();
    void followDocument(int position, int removed, int added);
    const RichTextValue &shownValue();

    RichTextValue m_value;
    // What the bound document holds, kept up to date change by change; unknown after a host write.
    std::optional<RichTextValue> m_shown;
    std::optional<QString> m_editError;
    QPointer<RichEditorTextView> m_textView;
    bool m_commandRunning = false;
    bool m_undoIsCommand = false;
    bool m_redoIsCommand = false;
};

} // namespace quenmar
