#pragma once

#include <QObject>
#include <QPainterPath>
#include <QRect>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace quenmar {

class ControlsPageHost;
class WrappedText;

namespace LiveCaptionText {

constexpr qsizetype limit = 160;

// The last four passages and the words still being recognised, joined by single spaces; past the
// limit (in characters), the end after "…", starting at a whole word.
QString tail(const QStringList &segments, const QString &interim, qsizetype limit);

} // namespace LiveCaptionText

// The captions strip: a frameless window that lets every click through to what lies below.
class LiveCaptionsPanel : public QWidget
{
    Q_OBJECT
public:
    LiveCaptionsPanel();
    void setText(const QString &text);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QPainterPath shape() const;

    WrappedText *m_text;
    bool m_cutToShape = false;
};

// Shows the captions strip while a meeting listens with captions on and there is text to show,
// following the presentation, the captions switch, the finished segments and the partial together.
class LiveCaptionsController : public QObject
{
    Q_OBJECT
public:
    struct Handlers
    {
        std::function<QRect()> screenFrame;         // default: the primary screen's free area
        std::function<void(QWidget *)> orderFront;  // default: show
        std::function<void(QWidget *)> orderOut;    // default: hide
    };

    LiveCaptionsController(ControlsPageHost *model, LiveCaptionsPanel *panel, Handlers handlers = {},
                           QObject *parent = nullptr);

    // The caption for the model's state now: empty unless a meeting listens with captions on.
    static QString captionText(const ControlsPageHost &model);
    void update();
    bool isVisible() const { return m_visible; }

private:
    void update(const QString &text);

    ControlsPageHost *m_model;
    LiveCaptionsPanel *m_panel;
    Handlers m_handlers;
    bool m_visible = false;
};

} // namespace quenmar
