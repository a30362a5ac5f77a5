#pragma once

#include "QuenmarNative/History/RichTextValue.h"
#include "QuenmarNative/Base/SelectionAction.h"

#include <QWidget>

#include <functional>
#include <optional>

class QTextEdit;
class QToolButton;

namespace quenmar {

// Read-only text that grows while someone speaks. It renders only when the text changed, keeps the
// reader's selection and place, and follows the newest words until the reader scrolls more than
// 24 pixels up from the end; only its owner turns following back on.
class LiveDictationTextView : public QWidget
{
    Q_OBJECT
public:
    using Render = std::function<RichTextValue(const QString &)>;
    using Action = std::function<void(SelectionAction, const QString &)>;

    struct Options
    {
        QString label;
        QString identifier;
        Render render = dictationRendering;
        std::optional<Action> onAction = std::nullopt; // given: the text offers the selection commands
        bool offersActions = true;
    };

    explicit LiveDictationTextView(Options options, QWidget *parent = nullptr);

    // Paragraphs as dictation reflows them, in the body font.
    static RichTextValue dictationRendering(const QString &text);

    bool following() const { return m_following; }
    void setFollowing(bool following);
    void setAction(std::optional<Action> action, bool offersActions);
    // Brings the text up to date; true when it had changed and was rendered again.
    bool update(const QString &text);

    QTextEdit *textView() const { return m_view; }
    static constexpr int followSlack = 24;

Q_SIGNALS:
    void followingChanged(bool following);

private:
    void scrolled();
    void scrollToEnd();

    Options m_options;
    QTextEdit *m_view;
    std::optional<QString> m_source;
    bool m_following = true;
    bool m_updating = false;
};

// The live text with a height that grows with it and "Jump to latest" while not following.
class LiveDictationView : public QWidget
{
    Q_OBJECT
public:
    explicit LiveDictationView(QWidget *parent = nullptr);

    void setText(const QString &text);
    LiveDictationTextView *textView() const { return m_text; }
    QToolButton *jumpButton() const { return m_jump; }
    // The text's height from at most its first 700 characters: 28 per 65 of them, 110 to 300.
    static int heightFor(const QString &text);

private:
    void render();

    LiveDictationTextView *m_text;
    QToolButton *m_jump;
};

} // namespace quenmar
