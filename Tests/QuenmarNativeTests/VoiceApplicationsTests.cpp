// The desktop entries voice commands open, through GIO, over private XDG folders that this
// program's own main sets up before GLib reads them: which entries count, their names, the
// browser, shadowed copies and a real launch.
#include "QuenmarNative/Controls/VoiceControls.h"

#include "TestSupport/RunUntilDone.h"

#include "QuenmarCore/Support/Errors.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quenmar {
namespace {

// Points at the folder owned by main, which sets it before any test runs and outlives them all.
// The helpers below use it without a check.
QTemporaryDir *root = nullptr;

QString path(const QString &relative)
{
    return root->filePath(relative);
}

// Creates missing parent folders and truncates, so writing a path again replaces the entry.
// ASSERT_TRUE needs a function returning void, and its failure leaves only this helper.
void write(const QString &relative, const QByteArray &contents)
{
    const QString file = path(relative);
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(contents);
}

// Every entry runs the same script by its absolute path, so a launch can be recognised by the file
// the script writes. Extra lines follow inside the same group and must bring their own line ends.
QByteArray entry(const QByteArray &name, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + path(QStringLiteral("marker.sh")).toUtf8()
           + "\n" + extra;
}

QUrl url(const QString &relative)
{
    return QUrl::fromLocalFile(path(relative));
}

// Waits until GIO's watch of the applications folders has seen a change.
template<class Condition>
bool eventually(Condition condition)
{
    // Runs the event loop in turns of up to 20 ms for at most 5 seconds. The condition is asked
    // once more at the end, so a change that arrives with the last turn still counts.
    QDeadlineTimer deadline(5s);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

class VoiceApplications : public ::testing::Test
{
protected:
    // Runs once for the suite, so the tests share these files. The last test moves marker.desktop
    // away, and a test that needs it has to come before.
    static void SetUpTestSuite()
    {
        write(QStringLiteral("marker.sh"), "#!/bin/sh\necho opened > \"" + path(QStringLiteral("marker")).toUtf8() + "\"\n");
        // A newly written file has no execute permission, and without it the entries could not
        // start the script.
        QFile::setPermissions(path(QStringLiteral("marker.sh")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The German name makes the lookup prove that it reads the plain Name key whatever the
        // locale.
        write(QStringLiteral("system/applications/marker.desktop"), entry("Marker", "Name[de]=Markierer\n"));
        write(QStringLiteral("system/applications/shadowed.desktop"), entry("Old Copy"));
        // The same relative path in both data folders gives the same ID, and the user's folder
        // takes precedence over the system one, so this copy hides the other.
        write(QStringLiteral("home/applications/shadowed.desktop"), entry("New Copy"));
        // A subfolder becomes part of the ID, so vendor/nested.desktop is known as
        // vendor-nested.desktop. The markup in the name has to come back as plain text, unchanged.
        write(QStringLiteral("home/applications/vendor/nested.desktop"), entry("<b>Tom & Jerry</b>"));
        write(QStringLiteral("home/applications/running.desktop"), entry("item 10", "StartupWMClass=Running-App\n"));
        write(QStringLiteral("home/applications/other.desktop"), entry("Item 9", "StartupWMClass=other-app\n"));
        write(QStringLiteral("home/applications/web.desktop"), entry("Web", "MimeType=x-scheme-handler/https;\n"));
        // Offered although it is not among the running applications and its name says nothing of a
        // browser, so it can only be recognised by its ID.
        write(QStringLiteral("home/applications/firefox.desktop"), entry("alpha"));
        write(QStringLiteral("config/mimeapps.list"), "[Default Applications]\nx-scheme-handler/https=web.desktop\n");
        // Lies outside both data folders, so a well-formed entry alone is not enough to count.
        write(QStringLiteral("elsewhere/loose.desktop"), entry("Loose"));
    }
};

TEST_F(VoiceApplications, AnEntryCountsOnlyWhenTheSystemLaunchesThatVeryFile)
{
    const auto marker = SystemVoiceApplications::application(url(QStringLiteral("system/applications/marker.desktop")));
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->id, QStringLiteral("marker.desktop"));
    EXPECT_EQ(marker->name, QStringLiteral("Marker")) << "the untranslated name";

    const auto nested = SystemVoiceApplications::application(url(QStringLiteral("home/applications/vendor/nested.desktop")));
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->id, QStringLiteral("vendor-nested.desktop"));
    EXPECT_EQ(nested->name, QStringLiteral("<b>Tom & Jerry</b>"));

    EXPECT_FALSE(SystemVoiceApplications::application(url(QStringLiteral("system/applications/shadowed.desktop"))))
        << "a copy shadowed by the user's own entry";
    EXPECT_TRUE(SystemVoiceApplications::application(url(QStringLiteral("home/applications/shadowed.desktop"))));
    EXPECT_FALSE(SystemVoiceApplications::application(url(QStringLiteral("elsewhere/loose.desktop"))));
    EXPECT_FALSE(SystemVoiceApplications::application(url(QStringLiteral("marker.sh"))));
    EXPECT_FALSE(SystemVoiceApplications::application(url(QStringLiteral("system/applications/missing.desktop"))));
    EXPECT_FALSE(SystemVoiceApplications::application(QUrl(QStringLiteral("https://example.com/a.desktop"))));
}

TEST_F(VoiceApplications, OffersTheWellKnownAndTheRunningApplicationsSortedByName)
{
    // The running names differ in case from the StartupWMClass values: "running-app" against
    // "Running-App", and "Other-App" against "other-app". Both must still match.
    SystemVoiceApplications system([] { return QStringList{QStringLiteral("running-app"), QStringLiteral("Other-App")}; });
    QStringList names;
    for (const VoiceApplication &application : system.applications())
        names.append(application.name);
    // The order ignores case and compares digits as numbers. By character codes "Item 9" would
    // come before "alpha", and without number comparison "item 10" would come before "Item 9".
    // Entries such as Marker and Web are neither well known nor running, so they are left out.
    EXPECT_EQ(names, (QStringList{QStringLiteral("alpha"), QStringLiteral("Item 9"), QStringLiteral("item 10")}));

    const auto browser = system.defaultBrowser();
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->id, QStringLiteral("web.desktop"));
}

TEST_F(VoiceApplications, OpensTheEntryAndRefusesOneThatChangedSinceItWasChosen)
{
    SystemVoiceApplications system([] { return QStringList{}; });
    const auto marker = SystemVoiceApplications::application(url(QStringLiteral("system/applications/marker.desktop")));
    ASSERT_TRUE(marker);
    runUntilDone(system.open(*marker), 5s);
    // The task may finish before the script has written its file, so the test waits for the file
    // and then removes it, or the next launch could not be told from this one.
    EXPECT_TRUE(eventually([] { return QFile::exists(path(QStringLiteral("marker"))); })) << "the program never ran";
    QFile::remove(path(QStringLiteral("marker")));

    // True only for this one sentence; a successful open and an issue with another message both
    // give false. Without a refusal the program really starts, so the caller has to wait for the
    // marker file and remove it.
    const auto refused = [&](const VoiceApplication &application) {
        try {
            runUntilDone(system.open(application), 5s);
        } catch (const NativeIssue &issue) {
            return issue.message() == QStringLiteral("This app changed or moved. Choose it again before opening.");
        }
        return false;
    };
    // Renamed inside its entry.
    write(QStringLiteral("system/applications/marker.desktop"), entry("Marker 2"));
    EXPECT_TRUE(refused(*marker));
    // The German name is gone from this version, yet the entry is accepted again, so that line
    // plays no part in deciding whether the entry changed.
    write(QStringLiteral("system/applications/marker.desktop"), entry("Marker"));
    EXPECT_FALSE(refused(*marker)) << "the entry as it was chosen opens again";
    EXPECT_TRUE(eventually([] { return QFile::exists(path(QStringLiteral("marker"))); }));
    QFile::remove(path(QStringLiteral("marker")));
    // Shadowed by a new entry of the same ID.
    write(QStringLiteral("home/applications/marker.desktop"), entry("Marker"));
    // The chosen file itself has not changed. The test waits until the lookup stops accepting it,
    // because GIO notices the new copy only after its watch reports it.
    EXPECT_TRUE(eventually([&] { return !SystemVoiceApplications::application(marker->url); }));
    EXPECT_TRUE(refused(*marker));
    // Moved away.
    QFile::remove(path(QStringLiteral("home/applications/marker.desktop")));
    // The shadowing copy is removed first, so that the refusal comes from the missing file. The
    // moved entry keeps its name but has a new ID, and must not be taken for the chosen one.
    QFile::rename(path(QStringLiteral("system/applications/marker.desktop")),
                  path(QStringLiteral("system/applications/marker-moved.desktop")));
    EXPECT_TRUE(refused(*marker));
}

} // namespace
} // namespace quenmar

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir folder;
    quenmar::root = &folder;
    // GLib reads these once, before anything else of it runs.
    qputenv("XDG_DATA_HOME", folder.filePath(QStringLiteral("home")).toUtf8());
    // Replaces the system list and does not add to it, so applications installed on the machine
    // cannot appear in the results.
    qputenv("XDG_DATA_DIRS", folder.filePath(QStringLiteral("system")).toUtf8());
    qputenv("XDG_CONFIG_HOME", folder.filePath(QStringLiteral("config")).toUtf8());
    // This folder is never created, so no system-wide default can compete with the browser set in
    // the private mimeapps.list.
    qputenv("XDG_CONFIG_DIRS", folder.filePath(QStringLiteral("config-system")).toUtf8());
    // Both folders exist before the first lookup, so entries added later appear in folders that
    // were already there.
    QDir().mkpath(folder.filePath(QStringLiteral("home/applications")));
    QDir().mkpath(folder.filePath(QStringLiteral("system/applications")));
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
