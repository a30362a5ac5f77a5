#pragma once

#include "QuenmarNative/Model/State/PageHost.h"
#include "QuenmarNative/History/Views/DictationEditorState.h"

#include "QuenmarCore/History/SavedTranscript.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

namespace quenmar {

class HistoryPageHost;
class DictationTextView;
class RichTextToolbar;
class WorkspaceButton;
class WorkspaceLabel;

// The rules of the "Edit dictation" sheet, apart from its widgets.
namespace CorrectionEditorRules {
struct Conditions
{
    bool saving = false;
    bool hidden = false;
    QString phase = QStringLiteral("idle");
    bool activeMeetingWork = false;
    bool meetingMaintenanceActive = false;
};
bool locked(const Conditions &conditions);
// The edited text differs in words or in formatting; no record and an empty record differ.
bool changed(const RichTextValue &edited, const SavedTranscript &transcript);
bool canSave(bool locked, const RichTextValue &edited, bool changed);
// 80 % of the area it is shown over, never below 0.
QSize sheetSize(QSize container);
inline const QString notSaved = QStringLiteral("The correction could not be saved. Your draft is still here.");
} // namespace CorrectionEditorRules

// Corrects one saved dictation's words and formatting; the save goes through the model under the
// revision the sheet opened with, so a newer text is never saved over.
class DictationCorrectionEditor final : public QDialog
{
    Q_OBJECT
public:
    static constexpr qsizetype maximumLength = 1'500'000;

    DictationCorrectionEditor(HistoryPageHost &model, SavedTranscript transcript, QSize containerSize, QWidget *window,
                              const QLocale &locale = QLocale());

    DictationEditorState &editor() { return m_editor; }
    DictationTextView *textView() const { return m_text; }
    WorkspaceButton *saveButton() const { return m_save; }
    WorkspaceButton *cancelButton() const { return m_cancel; }
    const std::optional<QString> &error() const { return m_error; }
    bool isSaving() const { return m_saving; }
    bool locked() const;
    bool changed() const;
    void save();
    void setContainerSize(QSize size);

    // Closing other than with the sheet's own buttons waits while saving or changed.
    void reject() override;

private:
    QCoro::Task<> saving();
    void render();

    HostPointer<HistoryPageHost> m_model;
    SavedTranscript m_transcript;
    DictationEditorState m_editor;
    qint64 m_baselineRevision = 0;
    bool m_saving = false;
    std::optional<QString> m_error;
    RichTextToolbar *m_toolbar;
    DictationTextView *m_text;
    WorkspaceLabel *m_saveError;
    WorkspaceLabel *m_editError;
    WorkspaceButton *m_cancel;
    WorkspaceButton *m_save;
};

} // namespace quenmar
