/*
 * Shows and applies the settings for dictation audio kept on this computer: a size budget, an
 * export and a delete-all. The logic class keeps no data of its own; it reads the model through
 * the workspace state and parks an unanswered question there, in pendingAudioBudget or
 * confirmingDeleteAudio. The widget passes each user action to the logic, opens a message box for
 * a parked question and hands the answer back, and only then are clips put at risk. render()
 * compares a fresh snapshot with the last one drawn and skips the rows when they match, so a
 * handler that must turn the picker back drops that snapshot first.
 */
#include "QuenmarNative/Settings/Views/KeptAudioSettings.h"

#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quenmar {

const QString KeptAudioSettingsLogic::budgetTitle = QStringLiteral("Delete older dictation audio?");
const QString KeptAudioSettingsLogic::deleteTitle = QStringLiteral("Delete all kept audio?");

const QList<KeptAudioSettingsLogic::Choice> &KeptAudioSettingsLogic::choices()
{
    // Sizes are decimal, so 1 GB is 1000 here, in step with the fallback label in budgetLabel().
    // Off is an ordinary budget of 0, not a separate flag.
    static const QList<Choice> list{{QStringLiteral("Off"), 0},
                                    {QStringLiteral("250 MB"), 250},
                                    {QStringLiteral("1 GB"), 1000},
                                    {QStringLiteral("5 GB"), 5000}};
    return list;
}

// A budget of 1000 matches a choice and reads "1 GB"; 2000 matches none and reads "2000 MB".
QString KeptAudioSettingsLogic::budgetLabel(qint64 megabytes)
{
    for (const Choice &choice : choices())
        if (choice.megabytes == megabytes)
            return choice.label;
    // A budget stored by another build: shown as it is, in decimal megabytes.
    return QString::number(megabytes) + QStringLiteral(" MB");
}

// With 250 stored the list is 0, 250, 1000, 5000; with 2000 stored it gains a fifth entry at index
// 4. state() builds the picker's labels from this order and the picker's handler maps an index
// back through it, so both must keep using this list.
QList<qint64> KeptAudioSettingsLogic::entries() const
{
    QList<qint64> out;
    for (const Choice &choice : choices())
        out.append(choice.megabytes);
    const qint64 stored = m_state.model.settings().dictationAudioBudgetMB;
    if (!out.contains(stored))
        out.append(stored);
    return out;
}

// Besides greying out the row, this is tested again in chooseBudget() and confirmBudget(), because
// the lock can close between drawing the row and acting on it.
bool KeptAudioSettingsLogic::budgetLocked() const
{
    return m_state.isBusy() || !m_state.model.settings().saveHistory || m_state.model.display().hidden;
}

KeptAudioRowsState KeptAudioSettingsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    KeptAudioRowsState s;
    const QList<qint64> values = entries();
    for (const qint64 value : values)
        s.budgetLabels.append(budgetLabel(value));
    // Cannot be -1, since entries() appends the stored budget when the fixed choices lack it.
    s.budgetIndex = int(values.indexOf(model.settings().dictationAudioBudgetMB));
    s.budgetLocked = budgetLocked();
    s.clips = int(model.savedItems().dictationClipIDs.size());
    s.exportDetail = QStringLiteral("Saves ") + QString::number(s.clips)
                     + QStringLiteral(" clips as a ZIP to a place you choose, with a manifest of titles and "
                                      "transcripts. Nothing is uploaded.");
    s.exporting = model.savedItems().exportingAudio;
    const bool free = s.clips > 0 && !m_state.isBusy() && !model.display().hidden
                      && model.display().phase == QLatin1String("idle");
    // Stays true while an export runs, which is why exportAll() tests exporting as well. Deletion
    // is stricter and is refused for the length of the export.
    s.canExport = free;
    s.canDelete = free && !s.exporting;
    return s;
}

void KeptAudioSettingsLogic::chooseBudget(qint64 megabytes)
{
    // Picking the stored value again changes nothing and asks nothing.
    if (budgetLocked() || megabytes < 0 || megabytes == m_state.model.settings().dictationAudioBudgetMB)
        return;
    // When no clip would have to go, the budget is saved at once, and an older question still
    // waiting is dropped so that it cannot overwrite this newer choice.
    if (m_state.model.dictationClipsOverBudget(megabytes) == 0) {
        m_state.pendingAudioBudget.reset();
        editSettings(m_state.model, [&](NativeSettings &s) { s.dictationAudioBudgetMB = megabytes; });
        return;
    }
    // Settings stay as they are until confirmBudget(); showConfirmations() turns this value into a
    // message box.
    m_state.pendingAudioBudget = megabytes;
}

std::optional<QString> KeptAudioSettingsLogic::budgetMessage() const
{
    if (!m_state.pendingAudioBudget)
        return std::nullopt;
    return QString::number(m_state.model.dictationClipsOverBudget(*m_state.pendingAudioBudget))
           + QStringLiteral(" of the oldest saved dictation clips do not fit this budget and will be permanently "
                            "deleted. Transcripts are not affected.");
}

void KeptAudioSettingsLogic::confirmBudget()
{
    // Taking the value out before the edit means that a render() reached during the edit finds no
    // question waiting.
    const std::optional<qint64> pending = std::exchange(m_state.pendingAudioBudget, std::nullopt);
    // A recording or hiding that began while the question was open keeps the old budget.
    if (pending && !budgetLocked())
        editSettings(m_state.model, [&](NativeSettings &s) { s.dictationAudioBudgetMB = *pending; });
}

void KeptAudioSettingsLogic::cancelBudget()
{
    m_state.pendingAudioBudget.reset();
}

void KeptAudioSettingsLogic::askDeleteAll()
{
    // Asks the current state again, because the button may have been drawn before a recording or
    // an export began.
    if (state().canDelete)
        m_state.confirmingDeleteAudio = true;
}

QString KeptAudioSettingsLogic::deleteMessage() const
{
    // The figures come from the audio directory at the time of the call. The size is cut to whole
    // decimal megabytes: 2,600,000 bytes read as "about 2 MB", and less than 1,000,000 as 0.
    const DictationAudioStore::Summary summary = DictationAudioStore(m_state.model.keptAudioDirectory()).scopeSummary();
    return QString::number(summary.count) + QStringLiteral(" clips (about ") + QString::number(summary.bytes / 1'000'000)
           + QStringLiteral(" MB) will be permanently deleted. Transcripts are not affected.");
}

void KeptAudioSettingsLogic::confirmDeleteAll()
{
    // Cleared before the deletion, so a redraw it causes does not find the question still open.
    m_state.confirmingDeleteAudio = false;
    // The model itself refuses while recording or exporting.
    m_state.model.deleteKeptAudio();
}

void KeptAudioSettingsLogic::closeDeleteAll()
{
    m_state.confirmingDeleteAudio = false;
}

void KeptAudioSettingsLogic::exportAll()
{
    if (!state().canExport || state().exporting)
        return;
    // QCoro starts the coroutine on the call and lets it run on after this handle is gone. Its
    // progress shows through exportingAudio, and cancelExport() reaches it through the model.
    [[maybe_unused]] QCoro::Task<> exporting = m_state.model.exportAudio(m_state.model.historyState().history);
}

void KeptAudioSettingsLogic::cancelExport()
{
    if (const std::shared_ptr<KeptTask> &work = m_state.model.audioExportWork())
        work->cancel();
}

namespace {

// Builds the box without opening it. The destructive button is handed out so that the caller can
// compare it with clickedButton() once the box has finished.
QMessageBox *confirmation(const QString &title, const QString &action, const QString &name, QWidget *parent,
                          QPushButton **destructive)
{
    // The title is the text too: window managers may not draw a dialog's title bar.
    auto *box = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, parent);
    box->setObjectName(name);
    // The box deletes itself after closing, so the widget holds it in a QPointer that then turns
    // null and allows the next question.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    *destructive = box->addButton(action, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel answers both Enter and Escape, so a stray key press keeps the audio.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    return box;
}

} // namespace

KeptAudioRows::KeptAudioRows(WorkspaceState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_logic(state),
      m_budget(new QComboBox(this)),
      m_export(new WorkspaceButton(QStringLiteral("Export…"), this)),
      m_cancelExport(new WorkspaceButton(QStringLiteral("Cancel"), this)),
      m_delete(new WorkspaceButton(QStringLiteral("Delete…"), this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    m_budget->setObjectName(QStringLiteral("history.dictation-audio"));
    m_budget->setAccessibleName(QStringLiteral("Keep dictation audio"));
    m_budget->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated comes from the user's choice and not from setting the index in code, so render()
    // does not trigger this handler.
    connect(m_budget, &QComboBox::activated, this, [this](int index) {
        const QList<qint64> values = m_logic.entries();
        if (index >= 0 && index < values.size())
            m_logic.chooseBudget(values[index]);
        showConfirmations();
        // If the new budget waits for an answer, the stored one has not changed and the snapshot
        // would match. Dropping it makes render() move the picker back to the stored value.
        m_shown.reset();
        render();
    });
    m_budgetRow = new WorkspaceSettingRow(
        QStringLiteral("Keep dictation audio"),
        QStringLiteral("Stored only on this computer, never uploaded or synced. The budget limits size, not age: the "
                       "oldest clips are deleted first. Private and history-off dictations are never kept."),
        m_budget, this);
    m_budgetRow->setObjectName(QStringLiteral("settings.dictation-audio-budget"));
    column->addWidget(m_budgetRow);

    auto *exportControl = new QWidget(this);
    auto *exportButtons = buttonRow(0);
    exportControl->setLayout(exportButtons);
    m_export->setObjectName(QStringLiteral("history.dictation-audio-export"));
    m_cancelExport->setObjectName(QStringLiteral("history.dictation-audio-export-cancel"));
    exportButtons->addWidget(m_export);
    exportButtons->addWidget(m_cancelExport);
    m_exportRow = new WorkspaceSettingRow(QStringLiteral("Export all kept audio"), QString(), exportControl, this);
    column->addWidget(m_exportRow);
    connect(m_export, &QPushButton::clicked, this, [this] { m_logic.exportAll(); });
    connect(m_cancelExport, &QPushButton::clicked, this, [this] { m_logic.cancelExport(); });

    m_delete->setObjectName(QStringLiteral("history.dictation-audio-delete"));
    column->addWidget(new WorkspaceSettingRow(
        QStringLiteral("Delete kept audio"),
        QStringLiteral("Permanently deletes every saved dictation clip on this computer. Transcripts are not affected."),
        m_delete, this));
    connect(m_delete, &QPushButton::clicked, this, [this] {
        m_logic.askDeleteAll();
        showConfirmations();
    });
    // Also opens the box for a question that was already parked in the workspace state before this
    // widget existed.
    render();
}

QMessageBox *KeptAudioRows::budgetConfirmation() const { return m_budgetBox; }
QMessageBox *KeptAudioRows::deleteConfirmation() const { return m_deleteBox; }

void KeptAudioRows::render()
{
    showConfirmations();
    // Done before the snapshot test, so an open box gets a fresh count even when the rows are
    // unchanged. A box that has just been answered can still exist here with nothing pending,
    // hence the empty fallback.
    if (m_budgetBox)
        m_budgetBox->setInformativeText(m_logic.budgetMessage().value_or(QString()));
    if (m_deleteBox)
        m_deleteBox->setInformativeText(m_logic.deleteMessage());
    const KeptAudioRowsState s = m_logic.state();
    if (m_shown == s)
        return;
    // Refilling clears the selection, so it is done only for new labels, with signals blocked; the
    // index is put back just below.
    if (!m_shown || m_shown->budgetLabels != s.budgetLabels) {
        const QSignalBlocker quiet(m_budget);
        m_budget->clear();
        m_budget->addItems(s.budgetLabels);
    }
    showIndex(m_budget, s.budgetIndex);
    m_budgetRow->setEnabled(!s.budgetLocked);
    showText(m_exportRow->detail(), s.exportDetail);
    m_export->setVisible(!s.exporting);
    m_export->setEnabled(s.canExport);
    m_cancelExport->setVisible(s.exporting);
    m_delete->setEnabled(s.canDelete);
    m_shown = s;
}

// May be called at any time: a box that is still open blocks a second one for the same question.
void KeptAudioRows::showConfirmations()
{
    if (m_state.pendingAudioBudget && !m_budgetBox) {
        QPushButton *remove = nullptr;
        QMessageBox *box = confirmation(KeptAudioSettingsLogic::budgetTitle, QStringLiteral("Delete clips"),
                                        QStringLiteral("settings.dictation-audio-budget-confirmation"), window(), &remove);
        box->setInformativeText(m_logic.budgetMessage().value_or(QString()));
        // finished arrives however the box is closed, and anything but the destructive button
        // counts as a refusal.
        connect(box, &QMessageBox::finished, this, [this, box, remove] {
            if (box->clickedButton() == remove)
                m_logic.confirmBudget();
            else
                m_logic.cancelBudget();
            // The picker goes back to the stored value whatever the answer.
            m_shown.reset();
            render();
        });
        // Stored before open(), so a nested call already sees the box.
        m_budgetBox = box;
        box->open();
    }
    if (m_state.confirmingDeleteAudio && !m_deleteBox) {
        QPushButton *remove = nullptr;
        QMessageBox *box = confirmation(KeptAudioSettingsLogic::deleteTitle, QStringLiteral("Delete audio"),
                                        QStringLiteral("settings.dictation-audio-delete-confirmation"), window(), &remove);
        box->setInformativeText(m_logic.deleteMessage());
        // Unlike the budget box, this one leaves the snapshot alone, since no control holds a
        // selection that has to be turned back.
        connect(box, &QMessageBox::finished, this, [this, box, remove] {
            if (box->clickedButton() == remove)
                m_logic.confirmDeleteAll();
            else
                m_logic.closeDeleteAll();
            render();
        });
        m_deleteBox = box;
        box->open();
    }
}

} // namespace quenmar
