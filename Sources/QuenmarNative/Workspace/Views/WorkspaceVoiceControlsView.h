#pragma once

#include "QuenmarNative/Controls/VoiceCommand.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QMenu;

namespace quenmar {

class WorkspacePageHost;
class VoiceControls;
class WorkspaceButton;
class WorkspaceLabel;

// What the Voice controls page shows, from the model and its voice controls.
struct VoiceControlsPageState
{
    bool locked = false;
    QString text;
    bool fieldEnabled = false;
    bool previewEnabled = false;
    bool recording = false;
    QString recordTitle;
    QString recordSymbol;
    bool recordEnabled = false;
    QString progress; // while recording
    std::optional<QString> preview;
    std::optional<VoiceApplication> candidate;
    QString confirmTitle;
    bool confirmEnabled = false;
    std::optional<QString> error;
    std::optional<QString> status;
    bool choosingEnabled = false;
    QList<VoiceApplication> choices;
    friend bool operator==(const VoiceControlsPageState &, const VoiceControlsPageState &) = default;
};

// The page's rules and actions, without drawing.
class WorkspaceVoiceControlsLogic
{
public:
    WorkspaceVoiceControlsLogic(WorkspacePageHost &model, VoiceControls &controls);

    VoiceControlsPageState state() const;
    // Each time the page is shown and after browsing, the applications on offer are read again.
    void refreshChoices();
    void edit(const QString &text);
    void review();
    void toggleRecording();
    void cancelRecording();
    QCoro::Task<> confirm();
    void choose(qsizetype index);
    QCoro::Task<> browse();

private:
    bool locked() const;

    WorkspacePageHost &m_model;
    VoiceControls &m_controls;
    QList<VoiceApplication> m_choices;
};

// The workspace page titled "Voice controls": one card to record, type or choose a command,
// review the application it names and open it.
class WorkspaceVoiceControlsView : public QWidget
{
    Q_OBJECT
public:
    WorkspaceVoiceControlsView(WorkspacePageHost *model, VoiceControls *controls, QWidget *parent = nullptr);

    const WorkspaceVoiceControlsLogic &logic() const { return m_logic; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void schedule();
    void render();

    WorkspaceVoiceControlsLogic m_logic;
    VoiceControlsPageState m_shown;
    bool m_pending = false;
    bool m_first = true;
    bool m_rendering = false;
    QLineEdit *m_command;
    WorkspaceButton *m_preview;
    WorkspaceButton *m_record;
    WorkspaceButton *m_cancel;
    WorkspaceLabel *m_progress;
    WorkspaceLabel *m_livePreview;
    QWidget *m_candidateRow;
    WorkspaceLabel *m_candidateName;
    WorkspaceLabel *m_candidatePath;
    WorkspaceButton *m_confirm;
    WorkspaceLabel *m_error;
    WorkspaceLabel *m_status;
    WorkspaceButton *m_choose;
    QMenu *m_chooseMenu;
    WorkspaceButton *m_browse;
};

} // namespace quenmar
