#pragma once

#include "QuenmarNative/Settings/SettingsIndex.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"

class QLineEdit;
class QVBoxLayout;

namespace quenmar {

class WorkspacePageHost;
class WorkspaceLabel;

// What the search card shows for a query.
struct SettingsSearchResults
{
    bool shown = false;
    QString countLine;
    std::optional<QString> noMatch;
    QList<SettingEntry> hits;

    static SettingsSearchResults of(const QString &query);
    friend bool operator==(const SettingsSearchResults &, const SettingsSearchResults &) = default;
};

// The search card at the top of the settings page: a hit opens the page that holds the setting.
class SettingsSearchView : public WorkspaceCard
{
    Q_OBJECT
public:
    explicit SettingsSearchView(WorkspacePageHost &model, QWidget *parent = nullptr);
    QLineEdit *field() const { return m_field; }
    const SettingsSearchResults &results() const { return m_shown; }
    // Empties the field, then opens the entry's page.
    void pick(const SettingEntry &entry);

private:
    void render();

    WorkspacePageHost &m_model;
    QLineEdit *m_field;
    QWidget *m_results;
    QVBoxLayout *m_resultsLayout;
    SettingsSearchResults m_shown;
};

} // namespace quenmar
