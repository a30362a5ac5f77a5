#include "QuenmarNative/App/FileDialogService.h"

#include <QCoroSignal>
#include <QFileDialog>

namespace quenmar {

void FileDialogService::cancelPanel()
{
    if (m_panel)
        m_panel->reject();
}

QCoro::Task<std::optional<QString>> FileDialogService::openFile(QString title, QStringList nameFilters)
{
    return openFileIn(std::move(title), std::move(nameFilters), {});
}

QCoro::Task<std::optional<QString>> FileDialogService::openFileIn(QString title, QStringList nameFilters,
                                                                  QString folder)
{
    auto *dialog = new QFileDialog(m_window(), title, folder);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters(nameFilters);
    auto running = run(dialog);
    co_return co_await running;
}

QCoro::Task<std::optional<QString>> FileDialogService::saveFile(QString title, QString suggestedName,
                                                                QStringList nameFilters)
{
    auto *dialog = new QFileDialog(m_window(), title);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilters(nameFilters);
    dialog->selectFile(suggestedName);
    auto running = run(dialog);
    co_return co_await running;
}

QCoro::Task<std::optional<QString>> FileDialogService::run(QFileDialog *dialog)
{
    // Only one panel at a time: a second request waits behind none, it is refused.
    if (m_panel) {
        dialog->deleteLater();
        co_return std::nullopt;
    }
    dialog->setWindowModality(Qt::WindowModal);
    m_panel = dialog;
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    // The wait ends a turn of the loop after the panel closed: a panel deleted on close would be
    // gone with the user's choice by then, so it stays until the choice is read.
    if (!guard)
        co_return std::nullopt;
    const QStringList chosen = dialog->selectedFiles();
    delete dialog;
    if (result != QDialog::Accepted || chosen.isEmpty())
        co_return std::nullopt;
    co_return chosen.constFirst();
}

} // namespace quenmar
