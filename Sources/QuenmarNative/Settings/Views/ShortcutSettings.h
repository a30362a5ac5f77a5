#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include "QuenmarCore/Settings/SettingsChoices.h"

class QCheckBox;
class QComboBox;

namespace quenmar {

class WorkspaceButton;
class WorkspaceState;

// What the shortcut card shows.
struct ShortcutCardState
{
    int modifier = 0; // case indexes of the three pickers
    int mode = 0;
    int rewrite = 0;
    bool showRewrite = true;    // hidden where the desktop binds only commands
    QStringList rewriteLabels;  // the picker's choices: keys on X11, what is asked of the desktop's portal
    QString rewriteNote;
    bool pauseMedia = false;
    bool locked = false;
    bool showModifier = true; // hidden where the desktop takes no shortcut from us (GNOME 43)
    bool showMode = false;
    QString instructions;
    bool showAlternative = false;
    QString alternative; // the other key that starts or finishes dictation
    bool showRewriteWarning = false;
    bool showAccessibility = false;
    QString accessibilityText;
    // How this desktop hears the key and takes the words (shown where the program says it).
    bool showWays = false;
    QString keyWay;
    QStringList givenShortcuts;
    bool showCommand = false; // the line to bind in the desktop's keyboard settings
    bool showHideCommand = false;    // the same for the hide key and the voice rewrite key,
    bool showRewriteCommand = false; // where the desktop gave them none
    QString wordsWay;
    bool showAskAgain = false; // the user refused the desktop's question

    friend bool operator==(const ShortcutCardState &, const ShortcutCardState &) = default;
};

// The shortcut card's rules: its pickers and switch write the settings in place.
class ShortcutSettingsLogic
{
public:
    explicit ShortcutSettingsLogic(WorkspaceState &state) : m_state(state) {}

    static QStringList modifierLabels();
    static QStringList modeLabels();
    static QStringList rewriteLabels();
    static const QString alternativeText;
    static const QString switchNeededText;
    static const QString rewriteText;
    static const QString rewriteAskText;
    static const QString rewriteCommandText;
    static const QString rewriteWarning;
    static const QString pauseMediaDetail;

    ShortcutCardState state() const;
    void setModifier(int index);
    void setMode(int index);
    void setRewrite(int index);
    void setPauseMedia(bool on);
    void openAccessibility();
    // Puts the dictation command on the clipboard, ready to paste into the desktop's settings.
    void copyCommand(const QString &command);
    // The next dictation asks the desktop again to let Quenmar type.
    void askAgain();
    SettingsPageHost &model() const;

private:
    bool locked() const;
    void showRewriteWays(ShortcutCardState &s, RewriteShortcut chosen, bool wayland) const;
    WorkspaceState &m_state;
};

// Opens the system's accessibility settings unless Quenmar is hidden.
void openAccessibilitySettings(SettingsPageHost &model);

class ShortcutSettings : public SettingsCard
{
    Q_OBJECT
public:
    ShortcutSettings(WorkspaceState &state, QWidget *parent = nullptr);
    ShortcutSettingsLogic &logic() { return m_logic; }

protected:
    void render() override;
    void showEvent(QShowEvent *event) override;

private:
    ShortcutSettingsLogic m_logic;
    std::optional<ShortcutCardState> m_shown;
    QComboBox *m_modifier;
    QWidget *m_modifierRow;
    QWidget *m_modeRow;
    QComboBox *m_mode;
    WorkspaceLabel *m_instructions;
    WorkspaceLabel *m_alternative;
    QComboBox *m_rewrite;
    QWidget *m_rewriteRow;
    WorkspaceLabel *m_rewriteNote;
    QWidget *m_rewriteWarning;
    SettingToggle m_pause;
    QWidget *m_accessibility;
    WorkspaceLabel *m_accessibilityText;
    WorkspaceLabel *m_keyWay;
    WorkspaceLabel *m_givenShortcuts;
    QWidget *m_command;
    QWidget *m_hideCommand;
    QWidget *m_rewriteCommand;
    WorkspaceLabel *m_wordsWay;
    WorkspaceButton *m_askAgain;
};

} // namespace quenmar
