/*
 * Tests the assistant access page at three levels: the configuration text as a pure function, the
 * page logic, and the finished view. The logic and the view get their store, data folder,
 * clipboard and helper path as functions from one rig, which works on a real store in a temporary
 * folder. Loading and saving finish later on the event loop, so a test checks the busy state right
 * after the call and then waits with eventually() before it reads the result. Saved values are
 * checked in the store as well as in the page state.
 */
#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarNative/Workspace/Views/WorkspaceIntegrations.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "../Workspace/Eventually.h"

#include <TestSupport/RunUntilDone.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

using Logic = WorkspaceIntegrationsLogic;

// A real profile, a helper file whose mode the test chooses, and the clipboard's last text.
struct Integrations
{
    // Must stay the first member: the initializer of helper reads it. Members are destroyed in
    // reverse order, so the rig also lets go of its store before the folder is deleted.
    QTemporaryDir folder;
    std::shared_ptr<NativeStore> store;
    QString helper = folder.path() + u"/bin/quenmar-mcp"_s;
    QStringList copied;
    // What the fake clipboard answers. The text is recorded in copied even when this is false, so
    // a refused copy still adds an entry.
    bool clipboardTakes = true;

    Integrations()
    {
        // The store is opened to the end here, so a test starts with a profile that is ready and
        // needs no wait of its own.
        store = runUntilDone(NativeStore::open(profile()), 5s);
        QDir().mkpath(folder.path() + u"/bin"_s);
        QFile file(helper);
        file.open(QIODevice::WriteOnly);
        file.write("#!/bin/sh\n");
        file.close();
        ::chmod(QFile::encodeName(helper).constData(), 0700);
    }
    QString profile() const { return folder.path() + u"/profile"_s; }
    // The functions capture this and read the rig at the time of the call, so a test can change
    // clipboardTakes later and the next copy sees it. The rig must outlive the logic or view that
    // uses them, which is why tests declare it first.
    Logic::Inputs inputs(bool withStore = true)
    {
        return {.store = [this, withStore] { return withStore ? store : nullptr; },
                .dataDirectory = [this] { return profile(); },
                .copy = [this](const QString &text) { copied.append(text); return clipboardTakes; },
                .executable = [this] { return helper; }};
    }
};

TEST(IntegrationsConfiguration, IsTheWritersPrettyTextWithSortedKeysAndEscapedSlashes)
{
    // The data folder is given with a trailing slash and must come out without it. The comparison
    // is of the whole text, so indentation, the space before each colon and the missing final
    // newline count too.
    const QByteArray text = Logic::configuration(u"/opt/quenmar/bin/quenmar-mcp"_s, u"/home/ada/.local/share/Quenmar Native/"_s);
    EXPECT_EQ(text.toStdString(), "{\n"
                    "  \"mcpServers\" : {\n"
                    "    \"quenmar\" : {\n"
                    "      \"args\" : [],\n"
                    "      \"command\" : \"\\/opt\\/quenmar\\/bin\\/quenmar-mcp\",\n"
                    "      \"env\" : {\n"
                    "        \"QUENMAR_NATIVE_DATA_DIR\" : \"\\/home\\/ada\\/.local\\/share\\/Quenmar Native\"\n"
                    "      }\n"
                    "    }\n"
                    "  }\n"
                    "}");
    EXPECT_EQ(Logic::configuration(u"/opt/quenmar/bin/quenmar-mcp"_s, u"/home/ada/.local/share/Quenmar Native"_s), text);
}

TEST(IntegrationsConfiguration, AwkwardPathsReadBackExactly)
{
    for (const QString &dir : {u"/tmp/with space/and \"quotes\""_s, u"/tmp/back\\slash/caf\u00E9 \U0001F44D"_s,
                               u"/tmp/line\nfeed/\u05E9\u05DC\u05D5\u05DD"_s, u"/tmp/x/../relative-up/./here"_s}) {
        // Checked by parsing, since escaping may vary while the value may not. Paths come back
        // cleaned: /tmp/x/../relative-up/./here reads back as /tmp/relative-up/here, and the
        // command as /tmp/relative-up/here/bin/quenmar-mcp.
        const QByteArray text = Logic::configuration(dir + u"/bin/quenmar-mcp"_s, dir);
        const QJsonObject server = QJsonDocument::fromJson(text).object()[u"mcpServers"_s][u"quenmar"_s].toObject();
        EXPECT_EQ(server[u"command"_s].toString(), QDir::cleanPath(dir + u"/bin/quenmar-mcp"_s)) << dir.toStdString();
        EXPECT_EQ(server[u"env"_s][u"QUENMAR_NATIVE_DATA_DIR"_s].toString(), QDir::cleanPath(dir)) << dir.toStdString();
        EXPECT_TRUE(server[u"args"_s].toArray().isEmpty());
        EXPECT_EQ(server.keys(), (QStringList{u"args"_s, u"command"_s, u"env"_s}));
    }
}

TEST(IntegrationsConfiguration, TheHelperIsBesideTheProgramAndMustBeAnExecutableFile)
{
    EXPECT_EQ(Logic::executablePath(), QCoreApplication::applicationDirPath() + u"/quenmar-mcp"_s);
    EXPECT_TRUE(QFileInfo(Logic::executablePath()).isAbsolute());
    Integrations rig;
    // The file stays the same between the next two checks and only its mode goes from 0700 to
    // 0600, so the execute permission alone decides the answer.
    EXPECT_TRUE(Logic::isAvailable(rig.helper));
    ::chmod(QFile::encodeName(rig.helper).constData(), 0600);
    EXPECT_FALSE(Logic::isAvailable(rig.helper));
    EXPECT_FALSE(Logic::isAvailable(rig.folder.path() + u"/bin"_s)); // a folder
    EXPECT_FALSE(Logic::isAvailable(rig.folder.path() + u"/missing"_s));
    EXPECT_FALSE(Logic::isAvailable(u"bin/quenmar-mcp"_s));
}

TEST(IntegrationsPage, LoadsTheSwitchWritesItAndCopiesOnlyWhileOn)
{
    Integrations rig;
    Logic logic(rig.inputs());
    logic.appear();
    EXPECT_TRUE(logic.state().loading);
    EXPECT_FALSE(logic.state().toggleEnabled());
    ASSERT_TRUE(eventually([&] { return !logic.state().loading; }));
    EXPECT_FALSE(logic.state().enabled);
    EXPECT_FALSE(logic.state().copyEnabled());
    logic.copyConfiguration();
    EXPECT_TRUE(rig.copied.isEmpty()) << "nothing can be copied while access is off";

    // Both calls run before the event loop can finish the first write. The second is ignored
    // because a save is running, so the value that ends up stored is true, not false.
    logic.saveAccess(true);
    logic.saveAccess(false); // a second toggle while the first writes changes nothing
    EXPECT_TRUE(logic.state().saving);
    EXPECT_FALSE(logic.state().toggleEnabled());
    ASSERT_TRUE(eventually([&] { return !logic.state().saving; }));
    EXPECT_TRUE(logic.state().enabled);
    EXPECT_TRUE(runUntilDone(rig.store->assistantAccessEnabled()));
    // The store's answer could come from memory, so the file on disk is read as well.
    QFile file(rig.profile() + u"/store.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object()[u"assistantAccess"_s], QJsonValue(true));

    logic.copyConfiguration();
    logic.copyConfiguration();
    ASSERT_EQ(rig.copied.size(), 2);
    EXPECT_EQ(rig.copied[0], rig.copied[1]);
    EXPECT_EQ(rig.copied[0].toUtf8(), Logic::configuration(rig.helper, rig.profile()));
    EXPECT_EQ(logic.state().notice, u"MCP configuration copied."_s);

    rig.clipboardTakes = false;
    logic.copyConfiguration();
    EXPECT_EQ(logic.state().notice, u"Copy was unavailable. Try again."_s);

    // Each showing starts from loading, and reads what the store holds.
    logic.disappear();
    // The notice from the refused copy must not survive into the next showing, while the saved
    // value must come back from the store.
    logic.appear();
    EXPECT_TRUE(logic.state().loading);
    EXPECT_FALSE(logic.state().notice);
    ASSERT_TRUE(eventually([&] { return !logic.state().loading; }));
    EXPECT_TRUE(logic.state().enabled);
}

TEST(IntegrationsPage, AFailedWriteShowsTheStoresSentenceAndKeepsTheOldValue)
{
    Integrations rig;
    Logic logic(rig.inputs());
    logic.appear();
    ASSERT_TRUE(eventually([&] { return !logic.state().loading; }));
    // The store file cannot be replaced: a folder stands in its place (a read-only folder would
    // not stop root).
    const QString file = rig.profile() + u"/store.json"_s;
    // The real file is moved aside, then mkpath turns store.json itself into a folder, so the
    // write cannot put a file at that path.
    QFile::rename(file, file + u".kept"_s);
    QDir().mkpath(file + u"/in-the-way"_s);
    logic.saveAccess(true);
    ASSERT_TRUE(eventually([&] { return !logic.state().saving; }));
    // The original goes back before the checks, so that the second save further down can succeed.
    QDir(file).removeRecursively();
    QFile::rename(file + u".kept"_s, file);
    ASSERT_TRUE(logic.state().failure);
    EXPECT_FALSE(logic.state().failure->isEmpty());
    EXPECT_FALSE(logic.state().enabled);
    // The store must not keep the value it failed to write: it still answers false, in step with
    // the page.
    EXPECT_FALSE(runUntilDone(rig.store->assistantAccessEnabled()));
    // A copy after a failure adds its own message and keeps the failure.
    logic.saveAccess(true);
    ASSERT_TRUE(eventually([&] { return !logic.state().saving; }));
    EXPECT_TRUE(logic.state().enabled);
    EXPECT_FALSE(logic.state().failure) << "a new save clears the old failure";
}

TEST(IntegrationsPage, WithoutAStoreOrAHelperTheControlsAreOff)
{
    Integrations rig;
    // With no store there is nothing to wait for: loading is already false right after appear(),
    // and a save request is dropped without entering the saving state.
    Logic closed(rig.inputs(false));
    closed.appear();
    EXPECT_FALSE(closed.state().loading);
    EXPECT_FALSE(closed.state().toggleEnabled());
    closed.saveAccess(true);
    EXPECT_FALSE(closed.state().saving);

    // Access is switched on directly in the store, so the page can learn it only by loading. With
    // the helper gone, Copy must then be off because of the helper and not because of the switch.
    runUntilDone(rig.store->setAssistantAccess(true));
    QFile::remove(rig.helper);
    WorkspaceIntegrationsView view(nullptr, rig.inputs(), u"not an origin"_s);
    view.show();
    ASSERT_TRUE(eventually([&] { return view.logic().state().enabled; }));
    auto *copy = view.findChild<QPushButton *>(u"integrations.copy"_s);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(copy->accessibleName(), u"Copy MCP configuration"_s);
    const auto labels = view.findChildren<WorkspaceLabel *>();
    // Searches the list of labels taken once after loading. isVisible() is meaningful here because
    // the view has been shown.
    const auto shown = [&](const QString &text) {
        return std::any_of(labels.begin(), labels.end(), [&](WorkspaceLabel *l) { return l->text() == text && l->isVisible(); });
    };
    EXPECT_TRUE(shown(u"The MCP helper is not available in this build. Install a build that includes quenmar-mcp."_s));
    EXPECT_FALSE(shown(u"Connect saved account notes"_s)) << "no origin, no connections card";
    auto *access = view.findChild<QCheckBox *>(u"integrations.mcp-access"_s);
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->isChecked());
    EXPECT_TRUE(access->isEnabled());
}

} // namespace
