#pragma once

#include "QuenmarNative/Meetings/Views/MeetingRecordingPresentation.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>


class QVBoxLayout;

namespace quenmar {

class MeetingsPageHost;
class WorkspaceCard;

// The maintenance the saved-audio card asks of the model; the view starts with the model's own
// recovery and move to the Trash (its default move). An empty entry keeps its button off.
struct MeetingRecordingActions
{
    std::function<void(const MeetingRecording &)> recover;
    std::function<void(const MeetingRecording &)> trash;
};

// The "Saved audio" card of the Meeting notes page: every recording the archive keeps on this
// computer, its state, and the actions on it. It changes nothing itself.
class MeetingRecordingsView : public QWidget
{
    Q_OBJECT
public:
    MeetingRecordingsView(MeetingsPageHost &model, std::function<void(QUuid)> onTranscript, QWidget *parent = nullptr);

    MeetingRecordingActions actions;
    void render();
    bool isLocked() const;
    // The open confirmation, if any.
    QDialog *confirmation() const { return m_dialog; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    MeetingRecordingRowInputs inputs() const;
    QWidget *row(const MeetingRecording &recording, const MeetingRecordingRow &state);
    void press(const MeetingRecording &recording, const QString &identifier);
    void confirmRelease(const MeetingRecording &recording);
    void confirmRecover(const MeetingRecording &recording);
    void confirmTrash(const MeetingRecording &recording);
    QDialog *dialog(const QString &title, const QString &message);
    void closeConfirmation();
    void schedule();

    MeetingsPageHost &m_model;
    std::function<void(QUuid)> m_onTranscript;
    QVBoxLayout *m_column;
    WorkspaceCard *m_card = nullptr;
    QPointer<QDialog> m_dialog;
    QString m_shownKey;
    bool m_wasLocked = false;
    bool m_pending = false;
};

} // namespace quenmar
