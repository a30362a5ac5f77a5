#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QWidget;

namespace quenmar {

class AppModel;
class AppUpdateSettings;

// The workspace's root view: the status line, the current error, the settings recovery, the
// hide button and the settings section with the "App updates" card. Every change of the model's
// settings is saved.
class WorkspaceView : public QWidget
{
    Q_OBJECT
public:
    explicit WorkspaceView(AppModel *model, QWidget *parent = nullptr);

private:
    void render();

    AppModel *m_model;
    QLabel *m_status;
    QLabel *m_error;
    QWidget *m_recovery;
    QPushButton *m_hide;
    AppUpdateSettings *m_updates;
};

} // namespace quenmar
