#include "QuenmarNative/Account/AccountBackupController.h"

#include <QCryptographicHash>

namespace quenmar {

QString AccountBackupController::digest(const QByteArray &json)
{
    return QString::fromLatin1(QCryptographicHash::hash(json, QCryptographicHash::Sha256).toHex());
}

void AccountBackupController::schedule(std::shared_ptr<NativeStore>, AccountController *)
{
    m_dirty = true;
    ++m_scheduledRuns;
    Q_EMIT changed();
}

void AccountBackupController::stop()
{
    m_dirty = false;
    m_status = QStringLiteral("Backup is waiting. Your local copies are safe.");
    Q_EMIT changed();
}

void AccountBackupController::setApplyingRemote(bool value)
{
    m_applyingRemote = value;
    Q_EMIT changed();
}

void AccountBackupController::setUploading(bool value)
{
    m_uploading = value;
    Q_EMIT changed();
}

} // namespace quenmar
