#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include "QuenmarCore/Languages/LanguageInfo.h"

class QComboBox;
class QLineEdit;
class QToolButton;
class QVBoxLayout;

namespace quenmar {

class WorkspaceButton;
class WorkspaceChip;
class WorkspaceSectionHeader;
class WorkspaceSettingRow;
class WorkspaceState;

// What the speech-provider card shows.
struct CloudCardState
{
    bool online = false;
    bool locked = false;
    QString subtitle;
    bool signedIn = false;
    bool signInEnabled = false;
    QString languageState;
    QList<QPair<QString, QString>> chosen; // code, shown name
    bool showAuto = false;
    bool showIgnored = false;
    bool canAdd = false;
    QList<LanguageInfo> matches;
    QString hint;
    friend bool operator==(const CloudCardState &, const CloudCardState &) = default;
};

class CloudSettingsLogic
{
public:
    explicit CloudSettingsLogic(WorkspaceState &state) : m_state(state) {}

    CloudCardState state() const;
    const QString &languageQuery() const { return m_query; }
    void setLanguageQuery(const QString &query) { m_query = query; }
    void setProvider(int index);
    void signIn();
    void removeKey();
    // Adds to the live list, then empties the query.
    void addLanguage(const QString &code);
    void removeLanguage(const QString &code);
    void useAutoDetect();
    // Return in the search field adds the first match; with none the query stays.
    void submitQuery();

private:
    bool locked() const;
    WorkspaceState &m_state;
    QString m_query;
};

// The speech-provider card: on this computer or online through the account, the account's state,
// a key saved by an earlier version, and up to three preferred languages for online dictation.
class CloudSettingsView : public SettingsCard
{
    Q_OBJECT
public:
    explicit CloudSettingsView(WorkspaceState &state, QWidget *parent = nullptr);
    CloudSettingsLogic &logic() { return m_logic; }

protected:
    void render() override;

private:
    CloudSettingsLogic m_logic;
    std::optional<CloudCardState> m_shown;
    WorkspaceSectionHeader *m_header;
    QComboBox *m_provider;
    WorkspaceSettingRow *m_providerRow;
    QWidget *m_online;
    WorkspaceChip *m_signedIn;
    WorkspaceChip *m_signedOut;
    WorkspaceButton *m_signIn;
    QWidget *m_key;
    WorkspaceLabel *m_languageState;
    QVBoxLayout *m_chosen;
    WorkspaceButton *m_auto;
    WorkspaceLabel *m_ignored;
    QLineEdit *m_search;
    QVBoxLayout *m_matches;
    QWidget *m_adding;
    WorkspaceLabel *m_hint;
};

} // namespace quenmar
