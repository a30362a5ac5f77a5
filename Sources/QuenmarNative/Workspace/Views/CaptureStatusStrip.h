#pragma once

#include <QPointer>
#include <QWidget>

namespace quenmar {

class WorkspacePageHost;
class CaptureControls;
class InstructionsNote;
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
    CaptureStatusStrip(WorkspacePageHost &model, WorkspaceState &state, QWidget *parent = nullptr);
    void render();
    CaptureControls *controls() const { return m_controls; }

protected:
    void hideEvent(QHideEvent *event) override;

private:
    void dropInstructionsNote();

    WorkspacePageHost &m_model;
    WorkspaceState &m_state;
    SymbolIcon *m_meetingMark;
    WorkspaceKeyCaps *m_keyCaps;
    WorkspaceLabel *m_message;
    QPointer<InstructionsNote> m_instructions;
    WorkspaceLabel *m_elapsed;
    CaptureControls *m_controls;
};

} // namespace quenmar
