#pragma once

#include "QuenmarNative/Shared/SettingsWidgets.h"

#include <QPointer>

class QComboBox;
class QMessageBox;

namespace quenmar {

class WorkspaceButton;
class WorkspaceState;

// What the kept-audio rows show.
struct KeptAudioRowsState
{
    int budgetIndex = 0; // into the picker's entries
    QStringList budgetLabels;
    bool budgetLocked = false;
    int clips = 0;
    QString exportDetail;
    bool exporting = false;
    bool canExport = false;
    bool canDelete = false;

    friend bool operator==(const KeptAudioRowsState &, const KeptAudioRowsState &) = default;
};

// The kept-audio budget and the export and delete rows. A smaller budget that would delete clips
// waits in `WorkspaceState::pendingAudioBudget` for the user's answer; the clips go only after the
// workspace has saved the new budget.
class KeptAudioSettingsLogic
{
public:
    struct Choice
    {
        QString label;
        qint64 megabytes;
    };
    // The picker's choices, in order; a stored budget outside them is shown after them.
    static const QList<Choice> &choices();
    static QString budgetLabel(qint64 megabytes);
    static const QString budgetTitle;
    static const QString deleteTitle;

    explicit KeptAudioSettingsLogic(WorkspaceState &state) : m_state(state) {}

    KeptAudioRowsState state() const;
    // The picker's entries for the stored budget: the choices, and the stored value when it is none of them.
    QList<qint64> entries() const;

    // Stores a budget that deletes nothing at once; otherwise asks first.
    void chooseBudget(qint64 megabytes);
    // The budget confirmation's message, counted now; none while nothing waits.
    std::optional<QString> budgetMessage() const;
    void confirmBudget();
    void cancelBudget();

    void askDeleteAll();
    QString deleteMessage() const;
    void confirmDeleteAll();
    void closeDeleteAll();

    void exportAll();
    void cancelExport();

private:
    bool budgetLocked() const;
    WorkspaceState &m_state;
};

// The budget row and the two action rows, with their confirmations.
class KeptAudioRows : public QWidget
{
    Q_OBJECT
public:
    KeptAudioRows(WorkspaceState &state, QWidget *parent = nullptr);
    KeptAudioSettingsLogic &logic() { return m_logic; }
    void render();
    QMessageBox *budgetConfirmation() const;
    QMessageBox *deleteConfirmation() const;

private:
    void showConfirmations();

    WorkspaceState &m_state;
    KeptAudioSettingsLogic m_logic;
    std::optional<KeptAudioRowsState> m_shown;
    QComboBox *m_budget;
    QWidget *m_budgetRow;
    WorkspaceSettingRow *m_exportRow;
    WorkspaceButton *m_export;
    WorkspaceButton *m_cancelExport;
    WorkspaceButton *m_delete;
    QPointer<QMessageBox> m_budgetBox;
    QPointer<QMessageBox> m_deleteBox;
};

} // namespace quenmar
