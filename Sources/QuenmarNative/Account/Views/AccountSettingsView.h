#pragma once

#include "QuenmarCore/Settings/NativeSettings.h"
#include "QuenmarSync/SyncPreferences.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace quenmar {

class AccountBackupController;
class AccountController;
class AppModel;

// What the account page reads of the model, the account and the backup, as published.
struct AccountPageInputs
{
    bool signedIn = false;
    QString displayName;
    QString email;
    bool waitingForBrowser = false;
    bool busy = false;
    bool canSync = false;
    std::optional<QString> message;
    std::optional<QString> error;
    std::optional<SyncPreferences> reviewedPreferences;
    bool actionsLocked = false;
    bool shutdownRequested = false;
    bool updateInstallationPending = false;
    bool backupEnabled = false;
    bool backupUploading = false;
    QString backupStatus;
    QStringList backupIssues;
};

// What the page shows and which of its controls may be used.
struct AccountPageState
{
    bool signedIn = false;
    QString displayName;
    QString email;
    bool showCancelSignIn = false; // else "Sign in with browser"
    bool signInEnabled = false;
    bool signOutEnabled = false;
    bool backupOn = false;
    bool backupSwitchEnabled = false;
    bool backupUploading = false;
    QString backupStatus;
    bool syncNowEnabled = false;
    std::optional<QString> issuesTitle; // none without issues
    QStringList issues;
    bool preferenceButtonsEnabled = false;
    std::optional<QStringList> reviewLines; // the "Saved account settings" group, while reviewed
    bool busy = false;
    std::optional<QString> message;
    std::optional<QString> error;
    friend bool operator==(const AccountPageState &, const AccountPageState &) = default;
};

// The account page's rules and the operations its controls start. Each operation is one task
// that awaits one call of the account, the backup or the model; the page keeps no handle to it.
class AccountPageLogic
{
public:
    AccountPageLogic(AppModel &model, AccountController &account);

    AccountPageInputs inputs() const;
    static AccountPageState present(const AccountPageInputs &in);
    AccountPageState state() const { return present(inputs()); }

    // The reviewed document, line by line, in the order the account holds it.
    static QStringList reviewLines(const SyncPreferences &preferences);
    static QString styleName(WritingStyle style);

    void signIn();
    void cancelSignIn();
    void signOut();
    // Before the profile store is open the switch keeps showing the stored choice.
    void setBackup(bool on);
    void syncNow();
    void reviewPreferences();
    void usePreferences();
    // Saves the settings as they stand at the tap; a change made before the write refuses it.
    void savePreferences();

    static const QString heading;
    static const QString subtitle;
    static const QString signedOutText;
    static const QString backupText;
    static const QString preferencesText;
    static const QString busyText;

private:
    QPointer<AppModel> m_model;
    QPointer<AccountController> m_account;
};

// The workspace's Account page, also the settings page's account block: sign-in, the automatic
// backup, the account's notes and the shared preferences. It draws once per event-loop turn
// after any of the model, the account or the backup changed.
class AccountSettingsView : public QWidget
{
    Q_OBJECT
public:
    AccountSettingsView(AppModel &model, AccountController &account, QWidget *parent = nullptr);

    AccountPageLogic &logic() { return m_logic; }
    const AccountPageState &shown() const { return m_shown; }
    // Draws the current state now (tests).
    void renderNow();

private:
    void scheduleRender();
    void rebuild();
    QWidget *signedOutPart(QWidget *parent);
    QWidget *signedInPart(QWidget *parent);
    QWidget *backupControls(QWidget *parent);
    QWidget *preferenceControls(QWidget *parent);

    AppModel &m_model;
    AccountController &m_account;
    AccountPageLogic m_logic;
    AccountPageState m_shown;
    bool m_built = false;
    bool m_pending = false;
    bool m_issuesOpen = false;
    bool m_reviewOpen = false;
    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
    QWidget *m_library = nullptr; // kept across redraws: it holds its own view state
};

} // namespace quenmar
