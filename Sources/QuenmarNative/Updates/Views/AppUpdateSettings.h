#pragma once

#include <QUrl>
#include <QVariantMap>
#include <QWidget>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace quenmar {

class UpdatesPageHost;
class AppUpdater;

// What the "App updates" card shows, read afresh from the controller and the model at each render.
struct AppUpdateCardState
{
    QString version;
    bool checkEnabled = false;
    bool hasEngine = false;
    bool automaticChecks = false;
    bool automaticDownloads = false;
    bool automaticDownloadsEnabled = false;
    QString status;
    std::optional<double> progress;
    bool showDownload = false;
    bool showRestart = false;
    bool showDownloadPage = false;
    bool showLater = false;
    bool showCancel = false;
    bool interactionAllowed = false;
    bool restartEnabled = false; // also "Review restart"
    std::optional<QString> blocker;
    bool showReview = false;

    friend bool operator==(const AppUpdateCardState &, const AppUpdateCardState &) = default;
};

// The card's decisions without a widget: every button is a controller operation.
class AppUpdateSettingsLogic
{
public:
    // info: the build's Info map (its short version string names the build).
    AppUpdateSettingsLogic(UpdatesPageHost *model, AppUpdater *updater, QVariantMap info);

    AppUpdateCardState state() const;
    static QUrl downloadPage();

    void check();
    void setAutomaticChecks(bool on);
    void setAutomaticDownloads(bool on);
    void download();
    void restart();
    void openDownloadPage();
    void later();
    void cancel();

    // The private-transcripts confirmation.
    bool confirmPrivateRestart() const { return m_confirmPrivateRestart; }
    void reviewRestart();
    void restartDiscardingPrivateTranscripts();
    void keepWorking() { m_confirmPrivateRestart = false; }
    // Hiding Quenmar or locking the session closes the confirmation; answers whether it did.
    bool closeWhenAway();

private:
    bool interactionAllowed() const;

    UpdatesPageHost *m_model;
    AppUpdater *m_updater;
    QVariantMap m_info;
    bool m_confirmPrivateRestart = false;
    bool m_away = false;
};

// The "App updates" card of the workspace's settings page.
class AppUpdateSettings : public QWidget
{
    Q_OBJECT
public:
    AppUpdateSettings(UpdatesPageHost *model, AppUpdater *updater, QVariantMap info, QWidget *parent = nullptr);
    ~AppUpdateSettings() override;

    AppUpdateSettingsLogic &logic() { return m_logic; }
    QMessageBox *confirmation() const;
    int renders() const { return m_renders; }

protected:
    // The card draws its own surface from the palette, so that it follows a change of appearance.
    void paintEvent(QPaintEvent *event) override;

private:
    void render();
    void showConfirmation();

    AppUpdateSettingsLogic m_logic;
    UpdatesPageHost *m_model;
    AppUpdater *m_updater;
    AppUpdateCardState m_shown;
    int m_renders = 0;
    bool m_renderPending = false;
    QLabel *m_version;
    QPushButton *m_check;
    QWidget *m_automatic;
    QCheckBox *m_automaticChecks;
    QCheckBox *m_automaticDownloads;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_download;
    QPushButton *m_restart;
    QPushButton *m_downloadPage;
    QPushButton *m_later;
    QPushButton *m_cancel;
    QLabel *m_blocker;
    QPushButton *m_review;
    QMessageBox *m_confirmation = nullptr;
};

} // namespace quenmar
