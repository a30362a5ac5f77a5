/*
 * Writes the settings to a file the user chooses and brings them back from one. An import takes
 * two steps: reading the file publishes a review, and a later importSettings call with the bytes
 * and a mode merges them into the settings and commits the result through SettingsReplacement. The
 * panels, the file read and the commit are awaited, so the coroutines hold guarded pointers and
 * test them again after waiting. Failures appear as the model's error, successes as its status.
 */
#include "QuenmarNative/Model/SettingsFileController.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Model/SettingsReplacement.h"

#include "QuenmarCore/Support/Errors.h"

#include <QCoroFuture>
#include <QSaveFile>
#include <QtConcurrent>

namespace quenmar {

using namespace Qt::StringLiterals;

namespace {

// An Error brings its own localized sentence; any other exception offers only what(), which is
// read as UTF-8.
QString describe(const std::exception &failure)
{
    if (const auto *e = dynamic_cast<const Error *>(&failure))
        return e->localizedDescription();
    return QString::fromUtf8(failure.what());
}

bool writeWhole(const QString &path, const QByteArray &bytes, QString &failure)
{
    // QSaveFile writes to a temporary file and replaces the target on commit. A failed open, a
    // short write or a failed commit therefore leaves an existing file as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    failure = u"The settings file could not be saved to %1: %2"_s.arg(path, file.errorString());
    return false;
}

} // namespace

SettingsFileController::SettingsFileController(AppModel *model, QObject *parent)
    : QObject(parent), m_model(model)
{}

void SettingsFileController::setReview(std::optional<SettingsImportReview> review)
{
    m_review = std::move(review);
    Q_EMIT changed();
}

bool SettingsFileController::idleForImport() const
{
    return SettingsReplacement::admitted(*m_model);
}

QCoro::Task<> SettingsFileController::exportSettingsFile()
{
    // After the first wait only this pointer is used, not the controller's members, so an export
    // can finish even if the controller is destroyed while the panel is open.
    QPointer<AppModel> model = m_model;
    if (!model || model->display().hidden || model->activePanel() || model->quitState().shutdownRequested
        || model->quitState().updateInstallationPending || !model->services().dialogs)
        co_return;
    // A shared copy keeps the dialog service alive while its panel is open, even if the model goes
    // away.
    std::shared_ptr<DialogService> dialogs = model->services().dialogs;
    auto choosing = dialogs->saveFile(u"Export Settings"_s, SettingsFile::suggestedName, {SettingsFile::nameFilter});
    const std::optional<QString> path = co_await choosing;
    if (!model || !path || path->isEmpty() || model->display().hidden)
        co_return;
    // The settings as the window shows them, edits not yet saved included.
    QByteArray bytes;
    QString failure;
    try {
        bytes = SettingsFile::data(model->settings());
    } catch (const std::exception &error) {
        model->setError(describe(error));
        co_return;
    }
    if (!writeWhole(*path, bytes, failure)) {
        model->setError(failure);
        co_return;
    }
    model->setStatus(u"Settings exported"_s);
}

QCoro::Task<> SettingsFileController::importSettingsFile()
{
    QPointer<AppModel> model = m_model;
    QPointer<SettingsFileController> self(this);
    if (!model || !idleForImport() || model->activePanel() || !model->services().dialogs)
        co_return;
    std::shared_ptr<DialogService> dialogs = model->services().dialogs;
    auto choosing = dialogs->openFile(u"Import Settings"_s, {SettingsFile::nameFilter});
    const std::optional<QString> path = co_await choosing;
    // Whether the model is idle is not asked again here, because a review changes no settings.
    // importSettings asks before it applies anything.
    if (!self || !model || !path || path->isEmpty() || model->display().hidden)
        co_return;
    // Off the main thread: even a regular file may sit on a slow or stalled disk.
    auto reading = QtConcurrent::run([file = *path] { return SettingsFile::readChosenFile(file); });
    const SettingsFile::Read read = co_await reading;
    if (!self || !model)
        co_return;
    if (read.failure) {
        model->setError(*read.failure);
        co_return;
    }
    reviewSettingsFile(read.data);
}

// Changes no settings. The plan is worked out against the settings of this moment, and the raw
// bytes go into the review so that the import can parse them afresh.
void SettingsFileController::reviewSettingsFile(const QByteArray &data)
{
    if (!m_model)
        return;
    AppModel &m = *m_model;
    SettingsFileMerge::Plan plan;
    try {
        plan = SettingsFile::review(data, m.settings());
    } catch (const std::exception &failure) {
        m.setError(describe(failure));
        return;
    }
    setReview(SettingsImportReview{QUuid::createUuid(), data, plan, m.account().session().has_value()});
}

QCoro::Task<> SettingsFileController::importSettings(QByteArray data, SettingsFileMerge::Mode mode)
{
    // Cleared before the check, so the review is withdrawn even when the import is then turned
    // away.
    setReview(std::nullopt);
    if (!m_model || !idleForImport())
        co_return;
    QPointer<SettingsFileController> self(this);
    auto running = SettingsReplacement::run(
        m_model,
        [self, data = std::move(data), mode](NativeSettings current, std::shared_ptr<NativeStore> store) {
            // With the controller gone this passes a null model, and applyFile then returns
            // without doing anything.
            return applyFile(self ? self->m_model : QPointer<AppModel>(), data, mode, std::move(current),
                             std::move(store));
        },
        [self] {
            if (self && self->afterSavesSettled)
                self->afterSavesSettled();
        });
    co_await running;
}

// Static, with its parameters taken by value, because it may still be suspended after the
// controller and the caller's variables are gone.
QCoro::Task<> SettingsFileController::applyFile(QPointer<AppModel> model, QByteArray data, SettingsFileMerge::Mode mode,
                                                NativeSettings current, std::shared_ptr<NativeStore> store)
{
    if (!model)
        co_return;
    NativeSettings incoming;
    try {
        // Parsed again over the settings handed in by the replacement, since they may have changed
        // after the review was shown.
        incoming = SettingsFile::settings(data, current);
    } catch (const std::exception &failure) {
        model->setError(describe(failure));
        co_return;
    }
    const NativeSettings result = SettingsFileMerge::merged(current, incoming, mode);
    try {
        // The settings the merge started from go along with the result, so that an edit made
        // meanwhile can be noticed. The sentence is for that case.
        auto committing = SettingsReplacement::commit(
            model, std::move(store), result, current, u"Settings were imported, but a concurrent local edit needs review."_s);
        co_await committing;
    } catch (const std::exception &failure) {
        if (model)
            model->setError(describe(failure));
        co_return;
    }
    if (model)
        model->setStatus(u"Settings imported"_s);
}

} // namespace quenmar
