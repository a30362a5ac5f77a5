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
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    m_panel = dialog;
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    const int result = co_await qCoro(dialog, &QDialog::finished);
    if (!guard || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace quenmar
