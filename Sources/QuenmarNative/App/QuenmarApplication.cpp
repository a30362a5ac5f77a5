#include "QuenmarNative/App/QuenmarApplication.h"

#include "QuenmarNative/App/ApplicationDelegate.h"
#include "QuenmarNative/App/CommandLine.h"
#include "QuenmarNative/App/InstanceLock.h"
#include "QuenmarNative/App/ScrollAreaAccessibility.h"
#include "QuenmarNative/Quit/QuitSignals.h"

#include "QuenmarCore/BuildInfo.h"
#include "QuenmarCore/Concurrency/Actor.h"
#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/Errors.h"
#include "QuenmarDesktop/DesktopBackend.h"
#include "QuenmarDesktop/GlobalHotkeys.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"
#include "QuenmarNative/App/DictationCommandLine.h"
#include "QuenmarDesktop/Linux/LinuxPlatform.h"
#include "QuenmarNative/Account/SignInReturn.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QStandardPaths>

#include <cstdio>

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

// The profile of this build: its service origin's, or the folder the environment names.
NativeProfile resolvedProfile(const QString &applicationSupport)
{
    const NativeProfile::Environment environment = NativeProfile::processEnvironment();
    return NativeProfile(applicationSupport, environment,
                         NativeProfile::serviceOrigin(environment, NativeProfile::isRelease()));
}

void printHelp()
{
    const QString applicationSupport = NativeProfile::applicationSupport();
    const QString profile = applicationSupport.isEmpty() ? QStringLiteral("(none: set HOME or XDG_DATA_HOME)")
                                                         : resolvedProfile(applicationSupport).directory;
    const QString text =
        CommandLine::usage()
        + QStringLiteral("\n"
                         "Quenmar, the voice-writing assistant: dictate into any application with Ctrl+Shift+Space\n"
                         "or the dictation key.\n"
                         "Started without arguments it opens its window and tray icon; a second start brings the\n"
                         "running one forward.\n\n"
                         "Options:\n")
        + CommandLine::optionLines()
        + QStringLiteral("\nProfile folder of this build:\n  %1\n"
                         "QUENMAR_NATIVE_DATA_DIR names another folder; quenmar-mcp reads the folder it is given in\n"
                         "that variable.\n\n"
                         "Exit status: 0 when it ran and quit, 1 when it could not start (no desktop session, no data\n"
                         "folder, another instance not answering), 2 for a wrong argument. With --dictation: 0 when\n"
                         "the running Quenmar took the command, 1 when none runs or it cannot do that now.\n")
              .arg(profile);
    std::fputs(text.toLocal8Bit().constData(), stdout);
}

// Qt aborts without a display to connect to; say what is missing instead. An explicit platform
// other than X11 or Wayland (offscreen, VNC) is the caller's choice.
bool graphicalSessionMissing()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return false;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return false;
    // A Wayland display whose compositor has gone is none either.
    return qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || !waylandCompositorAnswers();
}

} // namespace

int QuenmarApplication::main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine::Request request = CommandLine::parse(arguments);
    if (!request.problem.isEmpty()) {
        std::fputs((request.problem + CommandLine::usage()).toLocal8Bit().constData(), stderr);
        return CommandLine::usageStatus;
    }
    if (request.option == u"--help") {
        printHelp();
        return 0;
    }
    if (request.option == u"--version") {
        std::printf("quenmar %s\n", BuildInfo::version);
        return 0;
    }
    // A command for the running instance needs no display: a compositor's binding runs it.
    if (request.option == u"--dictation") {
        QCoreApplication command(argc, argv);
        return DictationCommandLine::run(request.value, DictationCommandLine::socketPath());
    }
    if (request.option == u"--hide" || request.option == u"--rewrite") {
        QCoreApplication command(argc, argv);
        return DictationCommandLine::run(request.option == u"--hide" ? ShortcutCommands::Command::hide
                                                                     : ShortcutCommands::Command::rewrite,
                                         DictationCommandLine::socketPath());
    }
    if (graphicalSessionMissing()) {
        std::fputs("Quenmar needs a graphical desktop session (X11 or Wayland).\n", stderr);
        return 1;
    }
    // Before the first thread starts: every thread inherits the mask, and the quit signals reach
    // only the main loop's reader.
    QuitSignals::block();
    QApplication application(argc, argv);
    installScrollAreaAccessibility();
    QApplication::setApplicationName(QStringLiteral("Quenmar"));
    QApplication::setOrganizationName(QStringLiteral("Quenmar"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quenmar"));
    // The windows belong to the installed entry (quenmar.desktop): launchers, task switchers and
    // notifications take its name and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("quenmar"));
    QApplication::setQuitOnLastWindowClosed(false);
    // One style on every desktop, so that the workspace palette draws the same everywhere.
    QApplication::setStyle(QStringLiteral("Fusion"));

    const QString applicationSupport = NativeProfile::applicationSupport();
    if (applicationSupport.isEmpty()) {
        alert(QStringLiteral("Quenmar cannot find your data folder"),
              QStringLiteral("Set HOME or XDG_DATA_HOME to a folder you can write, then start Quenmar again."),
              QStringLiteral("Quit"));
        return 1;
    }
    const NativeProfile profile = resolvedProfile(applicationSupport);

    InstanceLock lock(profile.directory, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation));

    // A sign-in callback belongs to the instance whose sign-in is pending, whichever profile it
    // runs on; this start never holds or reads a profile.
    if (const QString &callback = request.signInReturn; !callback.isEmpty()) {
        if (callback.toUtf8().size() > SignInReturn::maximumCallbackBytes)
            return 1; // no browser's; nothing to tell the user about
        switch (SignInReturn::forward(callback, SignInReturn::socketPath())) {
        case SignInReturn::Outcome::forwarded:
            return 0;
        case SignInReturn::Outcome::unanswered:
            alert(QStringLiteral("Quenmar is already running"), InstanceLock::unansweredSentence, QStringLiteral("Quit"));
            return 1;
        case SignInReturn::Outcome::notRunning:
            alert(QStringLiteral("Sign-in could not finish"), SignInReturn::notRunningSentence, QStringLiteral("Quit"));
            return 1;
        }
    }

    // The earlier product's profile is copied in before the lock, which lives inside the new
    // profile's folder: the import only reads the old folder and commits the new one in one rename.
    bool imported = false;
    if (profile.allowsLegacyMigration) {
        try {
            imported = ProfileMigration::migrate(applicationSupport, legacyRunning());
        } catch (const Error &failure) {
            alert(QStringLiteral("Your profile could not be imported"), failure.localizedDescription(),
                  QStringLiteral("Quit"));
            return 1;
        }
    }

    // Before anything reads the profile: one instance per profile.
    switch (lock.acquire()) {
    case InstanceLock::Outcome::owner:
        break;
    case InstanceLock::Outcome::forwarded:
        return 0;
    case InstanceLock::Outcome::unanswered:
        alert(QStringLiteral("Quenmar is already running"), InstanceLock::unansweredSentence, QStringLiteral("Quit"));
        return 1;
    case InstanceLock::Outcome::failed:
    case InstanceLock::Outcome::notRunning: // not an answer to a start
        alert(QStringLiteral("Quenmar could not check whether it is already running"),
              QStringLiteral("Make sure Quenmar's data folder can be written, then start Quenmar again."),
              QStringLiteral("Quit"));
        return 1;
    }

    if (imported)
        alert(QStringLiteral("Welcome to Quenmar"),
              QStringLiteral("Your recordings and settings have been imported. Sign in to your Quenmar account "
                             "for online features; no personal API key is needed. Your original data is "
                             "unchanged."),
              QStringLiteral("Continue"));

    QSettings defaults;
    auto delegate = std::make_unique<ApplicationDelegate>(nullptr, std::make_unique<GlobalHotkeys>(hotkeyOperations()),
                                                          &defaults);
    lock.onReopen = [d = delegate.get()] { d->applicationShouldHandleReopen(); };
    lock.onSignInCallback = [d = delegate.get()](const QString &callback) { d->handleSignInCallback(callback); };
    delegate->applicationDidFinishLaunching();
    delegate->listenForQuitRequests();
    DictationCommandListener dictationCommands(DictationCommandLine::socketPath(), *delegate->dictationCommands(),
                                               delegate->shortcutCommands());
    dictationCommands.listen();
    const int code = QApplication::exec();
    dictationCommands.close();
    lock.onReopen = nullptr;
    lock.onSignInCallback = nullptr;
    delegate.reset();
    // The model's loops stop with it, and a stopped wait ends from the event loop; work still on
    // an actor's thread (a store read a quit right after start-up overtook) resumes its caller
    // there too. Let those ends run, for a bounded time, so nothing is left half-way at exit.
    Actor::settleBeforeExit(5000);
    return code;
}

} // namespace quenmar
