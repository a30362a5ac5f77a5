#pragma once

#include <QWidget>

namespace quenmar {

class AppModel;
class CaptureControls;
class SymbolIcon;
class WorkspaceKeyCaps;
class WorkspaceLabel;
class WorkspaceState;

// The line under the pages: the mode's mark, what the capture is doing and for how long, and the
// capture controls wherever the page's own are not on screen.
class CaptureStatusStrip : public QWidget
{
    Q_OBJECT
public:
    CaptureStatusStrip(AppModel &model, WorkspaceState &state, QWidget *parent = nullptr);
    void render();
    CaptureControls *controls() const { return m_controls; }

private:
    AppModel &m_model;
    WorkspaceState &m_state;
    SymbolIcon *m_meetingMark;
    WorkspaceKeyCaps *m_keyCaps;
    WorkspaceLabel *m_message;
    WorkspaceLabel *m_elapsed;
    CaptureControls *m_controls;
};

} // namespace quenmar
