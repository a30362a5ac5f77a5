#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace quenmar {

// Open and save panels. While one is on screen several commands refuse to start, and hiding the
// application cancels it.
class DialogService
{
public:
    virtual ~DialogService() = default;
    virtual bool panelOpen() const = 0;
    virtual void cancelPanel() = 0;
    virtual QCoro::Task<std::optional<QString>> openFile(QString title, QStringList nameFilters) = 0;
    // The same, starting in `folder`.
    virtual QCoro::Task<std::optional<QString>> openFileIn(QString title, QStringList nameFilters, QString folder)
    {
        Q_UNUSED(folder);
        return openFile(std::move(title), std::move(nameFilters));
    }
    // `nameFilters` as QFileDialog takes them ("Markdown (*.md)"); the panel offers only those types.
    virtual QCoro::Task<std::optional<QString>> saveFile(QString title, QString suggestedName, QStringList nameFilters) = 0;
};

} // namespace quenmar
