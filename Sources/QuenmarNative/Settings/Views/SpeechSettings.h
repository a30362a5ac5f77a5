#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include <QList>
#include <QPair>

class QComboBox;

namespace quenmar {

class WorkspaceButton;
class WorkspaceLabel;
class WorkspaceSectionHeader;
class WorkspaceSettingRow;
class WorkspaceState;

// What the "Speech & recording" card shows.
struct SpeechCardState
{
    bool online = false;
    QString subtitle;
    bool localesLoaded = false;
    QString languageLabel;
    QString languageDetail;
    QList<QPair<QString, QString>> languages; // label, identifier; the stored one first when unavailable
    int selected = 0;
    // What on-device speech still needs, while it cannot record; and the sound settings where they help.
    std::optional<QString> setupSentence;
    bool showSoundSettings = false;
    bool noise = false;
    bool locked = false;

    friend bool operator==(const SpeechCardState &, const SpeechCardState &) = default;
};

class SpeechSettingsLogic
{
public:
    explicit SpeechSettingsLogic(WorkspaceState &state) : m_state(state) {}

    // The locale's name in the user's language, or the identifier when the system has none.
    static QString displayName(const QString &identifier);
    static const QString noiseDetail;

    SpeechCardState state() const;
    void chooseLanguage(const QString &identifier);
    void refresh();
    void openSoundSettings();
    void setNoise(bool on);

private:
    bool locked() const;
    WorkspaceState &m_state;
};

class SpeechSettings : public SettingsCard
{
    Q_OBJECT
public:
    SpeechSettings(WorkspaceState &state, QWidget *parent = nullptr);
    SpeechSettingsLogic &logic() { return m_logic; }

protected:
    void render() override;

private:
    SpeechSettingsLogic m_logic;
    std::optional<SpeechCardState> m_shown;
    WorkspaceSectionHeader *m_header;
    WorkspaceLabel *m_onlineLine;
    QWidget *m_onDevice;
    WorkspaceSettingRow *m_unloadedRow;
    WorkspaceSettingRow *m_languageRow;
    QComboBox *m_locale;
    WorkspaceButton *m_refresh;
    WorkspaceLabel *m_setupLine;
    WorkspaceButton *m_soundSettings;
    SettingToggle m_noise;
};

} // namespace quenmar
