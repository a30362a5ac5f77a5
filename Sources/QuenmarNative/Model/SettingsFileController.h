#pragma once

#include "QuenmarNative/Settings/SettingsFile.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class AppModel;
class NativeStore;

// Export and import of the settings file: the panels, the review the import sheet confirms, and
// the import itself, which runs behind the model's settings fence and writes only over the
// settings it started from, so an edit made meanwhile survives or is reported.
class SettingsFileController : public QObject
{
    Q_OBJECT
public:
    explicit SettingsFileController(AppModel *model, QObject *parent = nullptr);

    // Writes the file chosen in a save panel ("Settings exported").
    QCoro::Task<> exportSettingsFile();
    // Reads the file chosen in an open panel and publishes its review, or the reason it cannot be read.
    QCoro::Task<> importSettingsFile();
    void reviewSettingsFile(const QByteArray &data);
    QCoro::Task<> importSettings(QByteArray data, SettingsFileMerge::Mode mode);

    const std::optional<SettingsImportReview> &review() const { return m_review; }
    void setReview(std::optional<SettingsImportReview> review);

    // Runs once the import has waited for running saves, before it looks again; tests use it to
    // edit the settings at that moment.
    std::function<void()> afterSavesSettled;

Q_SIGNALS:
    void changed();

private:
    bool idleForImport() const;
    static QCoro::Task<> applyFile(QPointer<AppModel> model, QByteArray data, SettingsFileMerge::Mode mode,
                                   NativeSettings current, std::shared_ptr<NativeStore> store);

    QPointer<AppModel> m_model;
    std::optional<SettingsImportReview> m_review;
};

} // namespace quenmar
