#pragma once

#include <QTextEdit>

#include <functional>
#include <optional>

namespace quenmar {

// The rich-text editor's text: rich text with undo, a placeholder while empty, and one change
// check asked before every edit, since a document cannot veto a change once it is under way.
class RichEditorTextView : public QTextEdit
{
    Q_OBJECT
public:
    // The change check, given the text's UTF-16 length the edit would leave; none for a change of
    // attributes only. Refusing keeps the text, the selection and the undo history as they are.
    using ChangeCheck = std::function<bool(std::optional<qsizetype> resultingLength)>;

    explicit RichEditorTextView(QWidget *parent = nullptr);

    static QString placeholder();

    bool suppressPlaceholder() const { return m_suppressPlaceholder; }
    void setSuppressPlaceholder(bool suppress);
    // Drawn only in an editable, empty editor whose host has not hidden it.
    bool showsPlaceholder() const;
    void setChangeCheck(ChangeCheck check, qsizetype maximumLength);
    // Current length − removed + inserted; no insertion for attributes only.
    bool shouldChange(qsizetype removed, std::optional<qsizetype> inserted) const;
    qsizetype textLength() const;
    // Writes of the host's own value pass the watchdog: a host may hand in a text over the limit.
    void setHostWriting(bool writing) { m_hostWriting = writing; }
    bool hostWriting() const { return m_hostWriting; }

    // The Edit commands as this editor runs them: an undo or redo whose result passes the limit is
    // taken back at once with the opposite command.
    void undoChecked();
    void redoChecked();
    void cutChecked();
    void deleteSelectionChecked();

Q_SIGNALS:
    void undoneStep();
    void redoneStep();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qsizetype selectionLength() const;
    std::optional<qsizetype> deletionLength(QKeyEvent *event) const;
    void watch(int position, int removed, int added);

    ChangeCheck m_check;
    qsizetype m_maximumLength = -1;
    qsizetype m_watchedLength = 0;
    bool m_suppressPlaceholder = false;
    bool m_hostWriting = false;
    bool m_reversing = false;
};

} // namespace quenmar
