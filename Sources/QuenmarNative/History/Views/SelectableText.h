#pragma once

#include "QuenmarNative/History/RichTextValue.h"
#include "QuenmarNative/Base/SelectionAction.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QTextEdit>
#include <QUuid>

#include <functional>
#include <optional>

class QMenu;

namespace quenmar {

// Line spacing 6 on every paragraph; a paragraph whose first letter is right-to-left reads from the
// right and is right aligned, every other one from the left. Every transcript text gets it.
void applyTranscriptParagraphs(QTextDocument &document);

// Read-only transcript text whose context menu offers the selection commands after the standard
// ones.
class SelectionTextView : public QTextEdit
{
    Q_OBJECT
public:
    explicit SelectionTextView(QWidget *parent = nullptr);
    // A scrolling one for text that grows, wrapping at its width.
    static SelectionTextView *scrollable(QWidget *parent = nullptr);

    bool allowsCorrection = false;
    bool offersActions = true;
    std::function<void(SelectionAction, const QString &)> onAction = [](SelectionAction, const QString &) {};

    // The selected words by the rule of every selection menu (`selectionWords`).
    std::optional<QString> selectedWords() const;
    QList<QAction *> actionItems(QObject *owner);
    // The context menu at a point of the viewport: the standard menu, a separator, our commands.
    QMenu *contextMenu(const QPoint &position);
    void fire(QAction *item);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
};

// A saved transcript as selectable text sized to its content; every command carries its id.
class SelectableText : public SelectionTextView
{
    Q_OBJECT
public:
    using Action = std::function<void(SelectionAction, const QString &, std::optional<QUuid>)>;

    SelectableText(const QString &identifier, QWidget *parent = nullptr);

    // Replaces the shown text only when it differs, so an unchanged one keeps the reader's selection.
    void setText(const RichTextValue &text);
    const RichTextValue &text() const { return m_text; }
    void setTranscriptID(std::optional<QUuid> id) { m_transcriptID = id; }
    void setAllowsCorrection(bool allows) { allowsCorrection = allows; }
    void setAction(Action action);

    static RichTextValue plain(const QString &text, WorkspaceTextStyle style);
    // The text laid out at `width` with no padding, rounded up to whole pixels.
    static int height(const RichTextValue &text, int width);
    // The width it measures at: the offered one, 400 when none is offered, never below 1.
    static int measuredWidth(std::optional<int> offered);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    RichTextValue m_text;
    std::optional<QUuid> m_transcriptID;
    Action m_action;
};

} // namespace quenmar
