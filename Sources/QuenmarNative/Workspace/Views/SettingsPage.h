#pragma once

#include "QuenmarNative/Settings/Views/SettingsLocks.h"

#include <QHash>
#include <QList>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quenmar {

class WorkspaceLabel;
class AppModel;
class WorkspaceState;

// The settings page: the search, update, shortcut and account cards, the recording lock notice,
// then the lower group that the account lock disables as one unit. Each card comes from the
// section table in SettingsPage.cpp, the one place a card is added.
class SettingsPage : public QWidget
{
    Q_OBJECT
public:
    SettingsPage(AppModel &model, WorkspaceState &state, QWidget *parent = nullptr);

    QWidget *lowerGroup() const { return m_lower; }
    QWidget *lockNotice() const { return m_notice; }
    // The card placed under a section's name ("settings.writing", …); none while its place is empty.
    QWidget *section(const QString &name) const;
    void renderNow();

private:
    void scheduleRender();

    struct Locked
    {
        QWidget *place;
        bool (*locked)(const SettingsLocks &);
    };

    WorkspaceState &m_state;
    QWidget *m_notice;
    QWidget *m_lower;
    QList<Locked> m_locked;
    QHash<QString, QWidget *> m_sections;
    std::optional<SettingsLocks> m_shown;
    bool m_pending = false;
};

} // namespace quenmar
