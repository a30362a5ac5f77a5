/*
 * Shows one file dialog at a time and returns the chosen path through a coroutine, or nothing when
 * cancelled or refused. The open and save functions only configure the dialog; run shows it and
 * awaits the choice.
 */
#pragma once

#include "QuenmarNative/Base/DialogService.h"

#include <QPointer>

class QFileDialog;
class QWidget;

namespace quenmar {

// Open and save panels as window-modal file dialogs on the workspace window.
class FileDialogService final : public DialogService
{
public:
    explicit FileDialogService(std::function<QWidget *()> window) : m_window(std::move(window)) {}

    bool panelOpen() const override { return !m_panel.isNull(); }
    void cancelPanel() override;
    QCoro::Task<std::optional<QString>> openFile(QString title, QStringList nameFilters) override;
    QCoro::Task<std::optional<QString>> openFileIn(QString title, QStringList nameFilters, QString folder) override;
    QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList nameFilters) override;

private:
    QCoro::Task<std::optional<QString>> run(QFileDialog *dialog);

    // Called for each dialog, to get its parent.
    std::function<QWidget *()> m_window;
    // Clears itself when the dialog is deleted, which lets the next request through.
    QPointer<QFileDialog> m_panel;
};

} // namespace quenmar
