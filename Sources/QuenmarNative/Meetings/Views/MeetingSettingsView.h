#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include <QList>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QVBoxLayout;

namespace quenmar {

class AppModel;
class WorkspaceChip;
class WorkspaceSectionHeader;

// The texts and visible rows of the meeting settings card, from the model's values. Pure.
struct MeetingSettingsState
{
    bool locked = false;
    bool suggestions = false;
    bool canChangeSuggestions = false;
    std::optional<QString> detectionNotice;
    bool liveCaptions = false;
    bool recoverable = false;
    bool recoverableChoosable = true;
    std::optional<QString> modeDetail;
    QString subtitle;
    QStringList liveHelp;        // the live mode's language and length lines
    bool online = false;
    int limitIndex = 0;          // of 1, 2 and 4 hours; -1 for another stored value
    int retentionIndex = 0;      // of 0, 7, 30 and 90 days; -1 for another stored value
    QString speakerChip;
    bool speakerChipAccent = false;
    QString providerHelp;        // the on-device provider's line

    static MeetingSettingsState of(const AppModel &model);
    friend bool operator==(const MeetingSettingsState &, const MeetingSettingsState &) = default;
};

namespace MeetingSettingsRules {
inline constexpr double limits[] = {3600, 7200, 14400};
inline constexpr qint64 retentions[] = {0, 7, 30, 90};
} // namespace MeetingSettingsRules

// The meetings card of the settings page: every control writes the model's settings (the
// workspace saves them) or its live-captions switch.
class MeetingSettingsView : public SettingsCard
{
    Q_OBJECT
public:
    explicit MeetingSettingsView(AppModel &model, QWidget *parent = nullptr);
    const MeetingSettingsState &shown() const { return m_shown; }

protected:
    void render() override;
    void showEvent(QShowEvent *event) override;

private:
    AppModel &m_model;
    MeetingSettingsState m_shown;
    bool m_drawn = false;
    qint64 m_retentionDays = -1;
    WorkspaceSectionHeader *m_header;
    QCheckBox *m_suggest;
    WorkspaceLabel *m_notice;
    QCheckBox *m_captions;
    WorkspaceSettingRow *m_modeRow;
    QComboBox *m_mode;
    QWidget *m_live;
    QList<WorkspaceLabel *> m_liveHelp;
    QWidget *m_recoverable;
    QComboBox *m_provider;
    QButtonGroup *m_limit;
    QWidget *m_onlineBlock;
    WorkspaceChip *m_speakerChip;
    WorkspaceLabel *m_onDeviceHelp;
    QComboBox *m_retention;
};

} // namespace quenmar
