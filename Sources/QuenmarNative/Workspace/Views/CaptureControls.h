#pragma once

#include "QuenmarNative/Workspace/Views/CaptureRules.h"

#include <QWidget>

#include <optional>

namespace quenmar {

class WorkspacePageHost;
class WorkspaceButton;
class WorkspaceState;

// A small turning arc while a recording prepares or finishes; announced as the phase.
class BusyIndicator : public QWidget
{
    Q_OBJECT
public:
    explicit BusyIndicator(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_timer = 0;
    int m_angle = 0;
};

// The one set of capture controls: the busy indicator, start or stop, pause or resume, and
// cancel. The hero of the capture page and the status strip each hold one.
class CaptureControls : public QWidget
{
    Q_OBJECT
public:
    CaptureControls(WorkspacePageHost &model, QWidget *parent = nullptr);
    void render(const CaptureInputs &in);

    WorkspaceButton *primary() const { return m_primary; }

private:
    WorkspacePageHost &m_model;
    BusyIndicator *m_busy;
    WorkspaceButton *m_primary;
    WorkspaceButton *m_pause;
    WorkspaceButton *m_cancel;
    std::optional<CaptureInputs> m_shown;
};

// A button's title and the name assistive tools read, changed together.
void retitle(WorkspaceButton *button, const QString &title);

} // namespace quenmar
