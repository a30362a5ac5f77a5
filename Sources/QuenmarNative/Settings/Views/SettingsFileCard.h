#pragma once

#include <QWidget>

namespace quenmar {

class AppModel;
class WorkspaceButton;

// The settings page's "Settings file" card: export and import of the shareable preferences.
class SettingsFileCard : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsFileCard(AppModel *model, QWidget *parent = nullptr);

    // Import waits while the model is busy, hidden or another whole-settings change runs.
    static bool importLocked(const AppModel &model);

private:
    void render();

    AppModel *m_model;
    WorkspaceButton *m_export;
    WorkspaceButton *m_import;
};

} // namespace quenmar
