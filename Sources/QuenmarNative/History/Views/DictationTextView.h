#pragma once

#include <QLocale>
#include <QWidget>

namespace quenmar {

class DictationEditorState;
class RichEditorTextView;

// The editor's text on screen: shows the state's value, publishes every edit back, and refuses
// an edit that would take the text past its limit. The state and the limit are fixed when it is
// made; the host may change only whether it is editable and whether the placeholder shows.
class DictationTextView : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        bool editable = true;
        QString label;
        QString identifier;
        qsizetype maximumLength = 0;
        bool suppressPlaceholder = false;
        QLocale locale;
    };

    DictationTextView(DictationEditorState &editor, const Options &options, QWidget *parent = nullptr);

    RichEditorTextView *textView() const { return m_textView; }
    void setEditable(bool editable);
    void setSuppressPlaceholder(bool suppress);

    // "This edit exceeds the 1,500,000 character limit. Your text is unchanged."
    static QString limitSentence(qsizetype limit, const QLocale &locale);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool allowed(std::optional<qsizetype> resultingLength);
    void takeHostValue();

    DictationEditorState &m_editor;
    const qsizetype m_maximumLength;
    const QLocale m_locale;
    RichEditorTextView *m_textView;
    bool m_publishing = false;
};

} // namespace quenmar
