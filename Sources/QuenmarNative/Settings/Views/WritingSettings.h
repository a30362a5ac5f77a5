#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include "QuenmarCore/Settings/NativeSettings.h"

class QComboBox;

namespace quenmar {

class WorkspaceSectionHeader;
class WorkspaceState;

// What the "Writing" card shows.
struct WritingCardState
{
    QString subtitle;
    QString cleanupDetail;
    QString closingNote;
    int provider = 0; // "Same as speech", then the providers in case order
    bool cleanup = false;
    bool context = false;
    bool coding = false;
    bool fillers = false;
    bool autoPaste = false;
    bool locked = false;

    friend bool operator==(const WritingCardState &, const WritingCardState &) = default;
};

class WritingSettingsLogic
{
public:
    // accountLocks: the host also locks the card while an account operation runs.
    WritingSettingsLogic(WorkspaceState &state, bool accountLocks) : m_state(state), m_accountLocks(accountLocks) {}

    static QStringList providerLabels();
    // The on-device sentence-cleanup model's own sentence about whether it can run.
    static QString onDeviceStatus(const SettingsPageHost &model);

    WritingCardState state() const;
    void setProvider(int index);
    void setCleanup(bool on);
    void setContext(bool on);
    void setCoding(bool on);
    void setFillers(bool on);
    void setAutoPaste(bool on);

private:
    bool locked() const;
    void setSwitch(bool NativeSettings::*field, bool on);
    WorkspaceState &m_state;
    bool m_accountLocks;
};

class WritingSettings : public SettingsCard
{
    Q_OBJECT
public:
    WritingSettings(WorkspaceState &state, bool accountLocks, QWidget *parent = nullptr);
    WritingSettingsLogic &logic() { return m_logic; }

protected:
    void render() override;

private:
    WritingSettingsLogic m_logic;
    std::optional<WritingCardState> m_shown;
    WorkspaceSectionHeader *m_header;
    SettingToggle m_cleanup;
    QComboBox *m_provider;
    SettingToggle m_context;
    SettingToggle m_coding;
    SettingToggle m_fillers;
    SettingToggle m_autoPaste;
    WorkspaceLabel *m_closing;
};

} // namespace quenmar
