#include "QuenmarNative/App/QuenmarApplication.h"

#include "QuenmarNative/App/ApplicationDelegate.h"
#include "QuenmarNative/App/InstanceLock.h"
#include "QuenmarNative/Quit/QuitSignals.h"

#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

namespace quenmar {

namespace {

int alert(const QString &message, const QString &informative, const QString &button)
{
    QMessageBox box(QMessageBox::Warning, message, message);
    box.setObjectName(QStringLiteral("startupAlert"));
    box.setInformativeText(informative);
    box.addButton(button, QMessageBox::AcceptRole);
    return box.exec();
}

// The earlier product runs when a process of this user maps to its identifier.
bool legacyRunning()
{
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint32 pid = entry.toInt(&number);
        if (!number)
            continue;
        if (const auto app = runningApplication(pid);
            app && app->identifier == ProfileMigration::legacyBundleIdentifier)
            return true;
    }
    return false;
}

} // namespace

int QuenmarApplication::main(int argc, char **argv)
{
    // Before the first thread starts: every thread inherits the mask, and the quit signals reach
    // only the main loop's reader.
    QuitSignals::block();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenmar"));
    QApplication::setOrganizationName(QStringLiteral("Quenmar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenmar"));
    QApplication::setQuitOnLastWindowClosed(false);

    const QString applicationSupport = NativeProfile::applicationSupport();
    if (applicationSupport.isEmpty()) {
        alert(QStringLiteral("Quenmar cannot find your data folder"),
              QStringLiteral("Set HOME or XDG_DATA_HOME to a folder you can write, then start Quenmar again."),
              QStringLiteral("Quit"));
        return 1;
    }
    const NativeProfile::Environment environment = NativeProfile::processEnvironment();
    const NativeProfile profile(applicationSupport, environment,
                                NativeProfile::serviceOrigin(environment, NativeProfile::isRelease()));

    // Before anything reads or imports the profile: one instance per profile.
    InstanceLock lock(profile.directory, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));
    switch (lock.acquire()) {
    case InstanceLock::Outcome::owner:
        break;
    case InstanceLock::Outcome::forwarded:
        return 0;
    case InstanceLock::Outcome::unanswered:
        alert(QStringLiteral("Quenmar is already running"), InstanceLock::unansweredSentence, QStringLiteral("Quit"));
        return 1;
    case InstanceLock::Outcome::failed:
        alert(QStringLiteral("Quenmar could not check whether it is already running"),
              QStringLiteral("Make sure the session's runtime folder can be written, then start Quenmar again."),
              QStringLiteral("Quit"));
        return 1;
    }

    if (profile.allowsLegacyMigration) {
        bool imported = false;
        try {
            imported = ProfileMigration::migrate(applicationSupport, legacyRunning());
        } catch (const Error &failure) {
            alert(QStringLiteral("Your profile could not be imported"), failure.localizedDescription(),
                  QStringLiteral("Quit"));
            return 1;
        }
        if (imported)
            alert(QStringLiteral("Welcome to Quenmar"),
                  QStringLiteral("Your recordings and settings have been imported. Sign in to your Quenmar account "
                                 "for online features; no personal API key is needed. Your original data is "
                                 "unchanged."),
                  QStringLiteral("Continue"));
    }

    QSettings defaults;
    ApplicationDelegate delegate(nullptr, std::make_unique<GlobalHotkeys>(linuxHotkeyOperations()), &defaults);
    lock.onReopen = [&delegate] { delegate.applicationShouldHandleReopen(); };
    delegate.applicationDidFinishLaunching();
    delegate.listenForQuitRequests();
    return QApplication::exec();
}

} // namespace quenmar
