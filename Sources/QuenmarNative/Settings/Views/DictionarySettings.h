#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include <QHash>
#include <QList>
#include <QUuid>

class QLineEdit;
class QVBoxLayout;

namespace quenmar {

class DictionaryImportView;
class VocabularySuggestions;
class WorkspaceButton;
class WorkspaceState;

// One entry of the dictionary as its row shows it.
struct DictionaryRow
{
    QUuid id;
    QString written;
    QString spoken;
    bool learned = false;
    friend bool operator==(const DictionaryRow &, const DictionaryRow &) = default;
};

struct DictionaryCardState
{
    bool locked = false;
    bool importEnabled = false;
    bool importOpen = false;
    std::optional<QString> error;
    QList<DictionaryRow> rows;
    friend bool operator==(const DictionaryCardState &, const DictionaryCardState &) = default;
};

// The "Your dictionary" card's rules: the typed pair, its refusals, removal and the import's add.
class DictionarySettingsLogic
{
public:
    // accountLocks: the dictionary page's host also locks the card while the account works.
    DictionarySettingsLogic(WorkspaceState &state, bool accountLocks) : m_state(state), m_accountLocks(accountLocks) {}

    static const QString bothNeeded;
    static const QString tooLong;
    static const QString full;
    static const QString duplicate;

    DictionaryCardState state() const;
    void setSpoken(const QString &text);
    void setWritten(const QString &text);
    // Appends the typed pair, or names in `dictionaryError` why not; true when it was added.
    bool addCorrection();
    void remove(const QUuid &id);
    void beginImport();
    // The import panel's confirmation: the reviewed words join the dictionary in one change.
    void importAdd();

private:
    bool locked() const;
    WorkspaceState &m_state;
    bool m_accountLocks;
};

class DictionarySettings : public SettingsCard
{
    Q_OBJECT
public:
    DictionarySettings(WorkspaceState &state, bool accountLocks, QWidget *parent = nullptr);
    ~DictionarySettings() override;
    DictionarySettingsLogic &logic() { return m_logic; }
    DictionaryImportView *importView() const { return m_import; }
    QLineEdit *spokenField() const { return m_spoken; }
    QLineEdit *writtenField() const { return m_written; }
    // Rows made since the card was built (each entry's row is made once and reused).
    int rowsMade() const { return m_rowsMade; }

protected:
    void render() override;

private:
    class EntryRow;
    void renderRows(const QList<DictionaryRow> &rows);

    DictionarySettingsLogic m_logic;
    WorkspaceState &m_state;
    std::optional<DictionaryCardState> m_shown;
    WorkspaceButton *m_importButton;
    QVBoxLayout *m_importPlace;
    DictionaryImportView *m_import = nullptr;
    QLineEdit *m_spoken;
    QLineEdit *m_written;
    WorkspaceLabel *m_error;
    VocabularySuggestions *m_suggestions;
    WorkspaceLabel *m_empty;
    QVBoxLayout *m_rows;
    QHash<QUuid, EntryRow *> m_rowByID;
    QList<QUuid> m_order;
    int m_rowsMade = 0;
};

} // namespace quenmar
