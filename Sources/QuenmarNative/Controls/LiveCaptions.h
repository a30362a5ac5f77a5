#pragma once

#include <QObject>
#include <QRect>
#include <QWidget>

#include <functional>

class QLabel;

namespace quenmar {

class AppModel;

// The captions strip: a frameless window that lets every click through to what lies below.
class LiveCaptionsPanel : public QWidget
{
    Q_OBJECT
public:
    LiveCaptionsPanel();
    void setText(const QString &text);
    QString text() const;

private:
    QLabel *m_text;
};

// Shows the captions strip while a recording is presented, captions are on and there is text,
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

    LiveCaptionsController(AppModel *model, LiveCaptionsPanel *panel, Handlers handlers = {},
                           QObject *parent = nullptr);

    // The text the strip shows: the segments in order, then the partial.
    static QString captionText(const AppModel &model);
    void update();

private:
    AppModel *m_model;
    LiveCaptionsPanel *m_panel;
    Handlers m_handlers;
};

} // namespace quenmar
