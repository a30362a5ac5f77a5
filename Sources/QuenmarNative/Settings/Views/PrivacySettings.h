/*
 * Declares the privacy card in three parts: a comparable snapshot of what is shown, the logic that
 * computes it from the workspace state without touching widgets, and the widget that applies it.
 * The widget owns its logic object and remembers the last snapshot to avoid needless updates.
 */
#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

namespace quenmar {

class KeptAudioRows;
class WorkspaceKeyCaps;
class WorkspaceState;

// What the "Privacy & screen sharing" card shows.
struct PrivacyCardState
{
    bool saveHistory = false;
    bool historyLocked = false;
    bool showRecoverable = false;
    bool showOnline = false;
    bool showShortcutWarning = false;
    QString shortcutWarning;
    bool showRestore = true; // the restore shortcut is heard (on Wayland only where the desktop gave it)
    QString restoreKey;
    QString dictationKey;
    QString hint;
    QString description;

    // Defaulted, so a newly added field takes part in the comparison by itself and a change in it
    // triggers a redraw.
    friend bool operator==(const PrivacyCardState &, const PrivacyCardState &) = default;
};

class PrivacySettingsLogic
{
public:
    explicit PrivacySettingsLogic(WorkspaceState &state) : m_state(state) {}

    static const QString restoreShortcut;
    static const QString recoverableText;
    static const QString onlineText;
    static const QString hideText;
    static const QString indicatorText;
    static const QString shortcutWarning;
    static const QString waylandShortcutWarning;

    PrivacyCardState state() const;
    void setSaveHistory(bool on);
    void openAccessibility();

private:
    bool historyLocked() const;
    // Held by reference: the workspace state must outlive this object and the card that contains
    // it.
    WorkspaceState &m_state;
};

class PrivacySettings : public SettingsCard
{
    Q_OBJECT
public:
    PrivacySettings(WorkspaceState &state, QWidget *parent = nullptr);
    PrivacySettingsLogic &logic() { return m_logic; }
    KeptAudioRows *keptAudio() const { return m_keptAudio; }

protected:
    void render() override;

private:
    PrivacySettingsLogic m_logic;
    // The snapshot last applied to the widgets; empty until the first render.
    std::optional<PrivacyCardState> m_shown;
    SettingToggle m_history;
    KeptAudioRows *m_keptAudio;
    WorkspaceLabel *m_recoverable;
    WorkspaceLabel *m_online;
    WorkspaceKeyCaps *m_keyCaps;
    WorkspaceLabel *m_hint;
    QWidget *m_hintRow;
    QWidget *m_warning;
    WorkspaceLabel *m_warningText;
    QWidget *m_restore;
    WorkspaceKeyCaps *m_restoreCaps;
};

} // namespace quenmar
