#pragma once

#include "QuenmarNative/History/Views/DictationEditorState.h"

#include <QWidget>

class QToolButton;

namespace quenmar {

// Bold, italic, underline and the Format menu over one editor state. It has no enabled state of
// its own: the host disables it as a whole while its editor is locked.
class RichTextToolbar : public QWidget
{
    Q_OBJECT
public:
    explicit RichTextToolbar(DictationEditorState &editor, QWidget *parent = nullptr);

    QToolButton *formatMenuButton() const { return m_format; }

protected:
    void changeEvent(QEvent *event) override;

private:
    QToolButton *formatButton(const QString &title, const QString &symbol, DictationEditorState::Format format);
    void paintIcons();

    DictationEditorState &m_editor;
    QList<std::pair<QToolButton *, QString>> m_symbols;
    QToolButton *m_format = nullptr;
};

} // namespace quenmar
