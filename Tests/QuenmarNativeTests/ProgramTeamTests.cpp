// Teams in the real program: signed in to the loopback account service through the browser, the
// owner makes a team and invites a teammate, who joins with the code in a run of their own; a
// backed-up meeting is shared with the team and its shared note edited; the program is killed
// before the edit is saved, and the next start recovers the edit from this computer and saves it
// to the team, where the teammate reads the new version.
#include "KeyringTesting.h"
#include "ProgramFixture.h"
#include "TestDesktop.h"

#include "QuenmarCore/History/SavedTranscript.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarSync/SyncClient.h"
#include "QuenmarSync/SyncOrigin.h"
#include "QuenmarSync/URLSessionSyncTransport.h"
#include "TestAccountService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString teamSubtitle = u"Shared meetings. Clear collaboration."_s;
const QString recovered = u"Recovered your unfinished edit. Save checks the current team revision before uploading."_s;

bool showing(AtspiAccessible *node)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return shown;
}

// Every shown node of that role and name (any name when empty), in the tree's order; the caller
// unrefs them.
QList<AtspiAccessible *> shownNodes(qint64 pid, AtspiRole role, const QString &name)
{
    QList<AtspiAccessible *> found;
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return found;
    atspi_accessible_clear_cache(app);
    const std::function<void(AtspiAccessible *, int)> walk = [&](AtspiAccessible *node, int depth) {
        if (depth > 40)
            return;
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            gchar *text = atspi_accessible_get_name(child, nullptr);
            const bool match = atspi_accessible_get_role(child, nullptr) == role
                               && (name.isEmpty() || QString::fromUtf8(text ? text : "") == name);
            g_free(text);
            if (match && showing(child)) {
                found.append(child);
                continue;
            }
            walk(child, depth + 1);
            g_object_unref(child);
        }
    };
    walk(app, 0);
    g_object_unref(app);
    return found;
}

void release(const QList<AtspiAccessible *> &nodes)
{
    for (AtspiAccessible *node : nodes)
        g_object_unref(node);
}

bool showsNode(qint64 pid, AtspiRole role, const QString &name)
{
    const QList<AtspiAccessible *> nodes = shownNodes(pid, role, name);
    release(nodes);
    return !nodes.isEmpty();
}

// Presses the shown button of that name; `nth` tells a panel's submit button from the header's
// or the team card's button that opened it, as they carry the same command's name.
bool press(qint64 pid, const QString &name, qsizetype nth = 0)
{
    const QList<AtspiAccessible *> nodes = shownNodes(pid, ATSPI_ROLE_PUSH_BUTTON, name);
    const bool done = nth < nodes.size() && Accessibility::act(nodes.at(nth));
    release(nodes);
    return done;
}

std::optional<QPoint> middle(qint64 pid, AtspiRole role, const QString &name)
{
    const QList<AtspiAccessible *> nodes = shownNodes(pid, role, name);
    const std::optional<QPoint> at = nodes.isEmpty() ? std::nullopt : Accessibility::middle(nodes.first());
    release(nodes);
    return at;
}

// The text a shown field holds.
std::optional<QString> textOf(qint64 pid, AtspiRole role, const QString &name)
{
    const QList<AtspiAccessible *> nodes = shownNodes(pid, role, name);
    std::optional<QString> text;
    if (!nodes.isEmpty())
        if (AtspiText *field = atspi_accessible_get_text_iface(nodes.first())) {
            const gint count = atspi_text_get_character_count(field, nullptr);
            gchar *all = atspi_text_get_text(field, 0, count, nullptr);
            text = QString::fromUtf8(all ? all : "");
            g_free(all);
            g_object_unref(field);
        }
    release(nodes);
    return text;
}

// The invitation code the Members panel shows: the one label that reads as a join code.
std::optional<QString> shownCode(qint64 pid)
{
    static const QRegularExpression code(u"^[A-Za-z0-9_-]{43}$"_s);
    const QList<AtspiAccessible *> labels = shownNodes(pid, ATSPI_ROLE_LABEL, QString());
    std::optional<QString> found;
    for (AtspiAccessible *label : labels) {
        gchar *text = atspi_accessible_get_name(label, nullptr);
        const QString name = QString::fromUtf8(text ? text : "");
        g_free(text);
        if (code.match(name).hasMatch())
            found = name;
    }
    release(labels);
    return found;
}

QString dump(qint64 pid)
{
    QStringList lines;
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return {};
    atspi_accessible_clear_cache(app);
    Accessibility::find(app, [&](AtspiRole r, const QString &text) {
        if (!text.isEmpty())
            lines.append(QString::number(int(r)) + u':' + text);
        return false;
    });
    g_object_unref(app);
    return lines.join(u" | "_s);
}

class ProgramTeams : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(u"gnome-keyring-daemon"_s).isEmpty())
            GTEST_SKIP() << "gnome-keyring-daemon is not installed";
        for (const char *name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            qunsetenv(name);
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(u"keyring"_s),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        for (const char *program : {"xdg-open", "xdg-mime"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                GTEST_SKIP() << program << " is not installed";
        // The program's xdg-open finds the stand-in browser, and its sign-in return comes back
        // through this desktop's runtime folder, kept short: the program's instance socket there
        // is named by a long digest.
        ASSERT_TRUE(m_desktopFolder.isValid());
        m_desktop = std::make_unique<TestDesktop>(m_desktopFolder.path());
        ASSERT_TRUE(m_desktop->installBrowser());
        // The desktop has a configuration folder of its own, where the try-out was not seen yet.
        programDefaults().setValue(u"quenmar.firstRunTryout"_s, u"skipped"_s);
        ASSERT_TRUE(m_service.listen());
        m_user = m_service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        m_teammate = m_service.addAccount(u"grace.hopper@example.com"_s, QString(12, u'p'), u"Grace Hopper"_s);
        m_origin = NativeProfile::serviceOrigin({{u"QUENMAR_API_ORIGIN"_s, m_service.origin()}}, NativeProfile::isRelease());
    }

    // A start of the program on that profile, whose browser writes to the desktop's log.
    std::unique_ptr<Program> start(const QString &profileFolder)
    {
        QProcessEnvironment extra;
        extra.insert(u"QUENMAR_TEST_BROWSER_LOG"_s, m_desktop->browserLog());
        return std::make_unique<Program>(profileFolder, m_origin, QStringList(), extra);
    }

    // The account menu's Sign in, then the Account page's browser sign-in, which the service's
    // page answers as that account; done once the account menu carries the account's name.
    bool signInThroughTheBrowser(qint64 pid, const TestAccountService::Account &account)
    {
        m_service.setSignInPage(account.id);
        return eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Sign in, account and app menu"_s); }, 20s)
               && eventually([&] { return press(pid, u"Sign in"_s); }, 20s)
               && eventually([&] { return press(pid, u"Sign in with browser"_s); }, 20s)
               && eventually([&] { return Accessibility::shows(pid, account.displayName + u", account and app menu"_s); }, 60s);
    }

    // The team commands the service received, in order: the action, the body and who sent it.
    struct Command
    {
        QString action;
        QJsonObject body;
        QByteArray authorization;
    };
    QList<Command> teamCommands() const
    {
        QList<Command> commands;
        for (const ReceivedRequest &request : m_service.requests())
            if (request.path().endsWith("/teams/commands")) {
                const QJsonObject body = QJsonDocument::fromJson(request.body).object();
                commands.append({body.value(u"action"_s).toString(), body, request.header("authorization").value_or(QByteArray())});
            }
        return commands;
    }

    // A saved meeting on this computer, with account backup on for the account in an earlier run.
    void meetingWithBackupOn()
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        const QString owner = SyncOrigin(m_origin).absoluteString() + u'/' + m_user.id.toString(QUuid::WithoutBraces).toUpper();
        runUntilDone(store->claimBackup(owner), 5s);
        runUntilDone(store->setBackupEnabled(true), 5s);
        const QUuid ada = QUuid::createUuid(), room = QUuid::createUuid();
        SavedTranscript t;
        t.id = m_meeting;
        t.createdAt = Date{789912000.0};
        t.mode = CaptureMode::meeting;
        t.title = u"Launch review"_s;
        t.text = u"Ada: Let’s ship on Friday.\n\nMeeting audio · Speaker B: Agreed."_s;
        t.rawText = u"lets ship on friday agreed"_s;
        t.duration = 12;
        t.segments = {
            TranscriptSegment{QUuid::createUuid(), u"Let’s ship on Friday."_s, 0, 4, AudioChannel::microphone, ada,
                              std::nullopt, std::nullopt},
            TranscriptSegment{QUuid::createUuid(), u"Agreed."_s, 4.5, 1.5, AudioChannel::system, room, std::nullopt, false},
        };
        t.speakers = {
            MeetingSpeaker{ada, u"Ada"_s, AudioChannel::microphone, std::nullopt, true, std::nullopt},
            MeetingSpeaker{room, u"Meeting audio · Speaker B"_s, AudioChannel::system, std::nullopt, std::nullopt, std::nullopt},
        };
        t.delivery = u"Saved"_s;
        runUntilDone(store->append(t, true), 5s);
    }

    // The shared note as the teammate reads it from the service, over HTTP.
    std::optional<SyncNoteDocument> teammateReads()
    {
        for (auto it = m_service.teams().cbegin(); it != m_service.teams().cend(); ++it) {
            if (it->name != teamName || it->notes.size() != 1)
                continue;
            SyncClient client(SyncOrigin(m_service.origin()), std::make_shared<URLSessionSyncTransport>(),
                              SyncClient::Client::desktop, std::nullopt);
            try {
                return runUntilDone(client.teamNote(QUuid::fromString(it.key()), QUuid::fromString(it->notes.firstKey()),
                                                    m_service.issueToken(m_teammate.id), {}),
                                    10s);
            } catch (...) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    // The team's one shared note, as the service holds it.
    std::optional<TestAccountService::SharedNote> sharedNote()
    {
        for (const TestAccountService::Team &team : m_service.teams())
            if (team.name == teamName && team.notes.size() == 1)
                return team.notes.first();
        return std::nullopt;
    }

    bool openTeamPage(qint64 pid)
    {
        return eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Team"_s); }, 20s)
               && eventually([&] { return Accessibility::shows(pid, teamSubtitle); });
    }

    // Browse, the team, then its shared note: the editor shows.
    bool openSharedNote(qint64 pid)
    {
        return eventually([&] { return press(pid, u"Browse teams"_s); }, 20s)
               && eventually([&] { return press(pid, teamName); }, 20s)
               && eventually([&] { return press(pid, u"Launch review"_s); }, 20s)
               && eventually([&] { return textOf(pid, ATSPI_ROLE_TEXT, u"Shared meeting notes"_s).has_value(); }, 20s);
    }

    // The editor card is below the fold: the wheel brings it up, as a user would scroll.
    std::optional<QPoint> scrolledToEditor(qint64 pid)
    {
        std::optional<QPoint> notes;
        eventually([&] {
            notes = middle(pid, ATSPI_ROLE_TEXT, u"Shared meeting notes"_s);
            if (notes && notes->y() < DisplayHeight(x.display(), DefaultScreen(x.display())) - 60)
                return true;
            x.click(QPoint(600, 400), 5);
            return false;
        }, 20s);
        return notes && notes->y() < DisplayHeight(x.display(), DefaultScreen(x.display())) - 60 ? notes : std::nullopt;
    }

    // Keys as on a US keyboard: letters, digits, and the signs of addresses and invitation codes.
    void type(const QString &text)
    {
        for (const QChar c : text) {
            KeySym key = XStringToKeysym(QString(c.toLower()).toLatin1().constData());
            bool shift = c.isUpper();
            switch (c.unicode()) {
            case u' ': key = XK_space; break;
            case u'.': key = XK_period; break;
            case u'-': key = XK_minus; break;
            case u'_': key = XK_minus; shift = true; break;
            case u'@': key = XK_2; shift = true; break;
            default: break;
            }
            if (shift)
                x.chord({XK_Shift_L, key});
            else
                x.chord({key});
        }
    }

    // Clicks the shown field of that name and types into it; true once it holds the text.
    bool typeInto(qint64 pid, const QString &field, const QString &text)
    {
        std::optional<QPoint> at;
        if (!eventually([&] { return (at = middle(pid, ATSPI_ROLE_TEXT, field)).has_value(); }, 20s))
            return false;
        x.click(*at, 1);
        type(text);
        return eventually([&] { return textOf(pid, ATSPI_ROLE_TEXT, field) == text; });
    }

    void screenshot(const QString &name) const
    {
        desktopScreenshot(name);
    }

    const QString teamName = u"Launch crew"_s;
    std::unique_ptr<PrivateKeyring> m_keyring;
    QTemporaryDir m_desktopFolder{QDir::tempPath() + u"/qd-XXXXXX"_s};
    std::unique_ptr<TestDesktop> m_desktop;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    TestAccountService::Account m_teammate;
    QString m_origin;
    QUuid m_meeting = QUuid::createUuid();
};

// The whole round: signed in through the browser, the owner makes a team and invites a teammate,
// who joins with the code shown, in a run of their own on another profile; the backed-up meeting
// is shared with the team, its notes edited and kept on this computer; a kill before saving loses
// nothing, and after the relaunch the recovered edit saves to the team over the revision it was
// made on, and the teammate reads that version.
TEST_F(ProgramTeams, AnInvitedTeammateJoinsAndASharedNoteEditSurvivesAKillAndSavesAfterTheRelaunch)
{
    meetingWithBackupOn();
    if (HasFatalFailure())
        return;
    const QString meetingKey = m_meeting.toString(QUuid::WithoutBraces).toLower();
    const QString edit = u" bring the launch numbers"_s;
    {
        const std::unique_ptr<Program> quenmar = start(profile());
        ASSERT_TRUE(waitForWindow(*quenmar));
        const qint64 pid = quenmar->pid();
        ASSERT_TRUE(signInThroughTheBrowser(pid, m_user)) << m_desktop->log().toStdString() << dump(pid).toStdString();
        EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/auth/desktop/exchange"), 1) << "the browser's code, exchanged";
        // The account backup holds the meeting before it can be shared.
        ASSERT_TRUE(eventually([&] { return m_service.library(m_user.id).notes.contains(meetingKey); }, 40s))
            << "notes backed up: " << m_service.library(m_user.id).notes.size();
        ASSERT_TRUE(openTeamPage(pid));
        ASSERT_TRUE(eventually([&] { return press(pid, u"Create team"_s); }, 20s));
        ASSERT_TRUE(typeInto(pid, u"Team name"_s, teamName))
            << textOf(pid, ATSPI_ROLE_TEXT, u"Team name"_s).value_or(u"(no field)"_s).toStdString();
        ASSERT_TRUE(eventually([&] { return press(pid, u"Create team"_s, 1); }));
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, teamName); }, 20s));
        ASSERT_EQ(m_service.teams().size(), 1);

        // The owner invites the teammate's address from Members; the code shows once, as the
        // service made it.
        ASSERT_TRUE(eventually([&] { return press(pid, u"Members"_s); }, 20s));
        ASSERT_TRUE(typeInto(pid, u"Invite by email"_s, m_teammate.email))
            << textOf(pid, ATSPI_ROLE_TEXT, u"Invite by email"_s).value_or(u"(no field)"_s).toStdString();
        ASSERT_TRUE(eventually([&] { return press(pid, u"Send invitation"_s); }));
        std::optional<QString> code;
        ASSERT_TRUE(eventually([&] { return (code = shownCode(pid)).has_value(); }, 20s)) << dump(pid).toStdString();
        ASSERT_EQ(m_service.teams().first().invites.size(), 1);
        EXPECT_EQ(*code, m_service.teams().first().invites.first().code);
        EXPECT_EQ(m_service.teams().first().invites.first().email, m_teammate.email);
        EXPECT_TRUE(eventually([&] { return showsNode(pid, ATSPI_ROLE_LABEL, u"Pending invitations"_s); }));
        screenshot(u"team-program-invited.png"_s);

        // The teammate, on a computer profile of their own, signs in and joins with that code.
        {
            const std::unique_ptr<Program> teammate = start(profile(u"teammate"_s));
            ASSERT_TRUE(waitForWindow(*teammate));
            const qint64 other = teammate->pid();
            ASSERT_TRUE(signInThroughTheBrowser(other, m_teammate)) << m_desktop->log().toStdString();
            ASSERT_TRUE(openTeamPage(other));
            ASSERT_TRUE(eventually([&] { return press(other, u"Join team"_s); }, 20s));
            ASSERT_TRUE(typeInto(other, u"Invitation code"_s, *code))
                << textOf(other, ATSPI_ROLE_TEXT, u"Invitation code"_s).value_or(u"(no field)"_s).toStdString();
            // The panel's own "Join team" comes after the header's.
            ASSERT_TRUE(eventually([&] { return press(other, u"Join team"_s, 1); }));
            ASSERT_TRUE(eventually([&] { return m_service.teams().first().members.contains(m_teammate.id); }, 20s))
                << dump(other).toStdString();
            EXPECT_TRUE(eventually([&] { return press(other, teamName); }, 20s)) << "the joined team is listed";
            EXPECT_TRUE(m_service.teams().first().invites.isEmpty()) << "the code is spent";
            screenshot(u"team-program-joined.png"_s);
        }
        const QList<Command> commands = teamCommands();
        const auto sent = [&](const QString &action) {
            QList<Command> found;
            for (const Command &c : commands)
                if (c.action == action)
                    found.append(c);
            return found;
        };
        ASSERT_EQ(sent(u"invite"_s).size(), 1);
        ASSERT_EQ(sent(u"join"_s).size(), 1);
        EXPECT_EQ(sent(u"invite"_s).first().body.value(u"email"_s).toString(), m_teammate.email);
        EXPECT_EQ(sent(u"join"_s).first().body.value(u"token"_s).toString(), *code) << "the code as typed";
        EXPECT_NE(sent(u"join"_s).first().authorization, sent(u"invite"_s).first().authorization)
            << "joined in the teammate's own session";
        EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/auth/desktop/exchange"), 2);

        // The owner's teams, loaded again: the member list has the teammate, whom the owner may
        // remove, and no invitation is pending.
        ASSERT_TRUE(eventually([&] { return press(pid, u"Browse teams"_s); }, 20s));
        ASSERT_TRUE(eventually([&] { return press(pid, teamName); }, 20s));
        ASSERT_TRUE(eventually([&] { return press(pid, u"Members"_s); }, 20s));
        EXPECT_TRUE(eventually([&] {
            return showsNode(pid, ATSPI_ROLE_LABEL, m_teammate.displayName)
                   && showsNode(pid, ATSPI_ROLE_PUSH_BUTTON, u"Remove "_s + m_teammate.displayName);
        }, 20s)) << dump(pid).toStdString();
        EXPECT_FALSE(showsNode(pid, ATSPI_ROLE_LABEL, u"Pending invitations"_s));
        screenshot(u"team-program-members.png"_s);

        // Share: the picker offers the backed-up meeting; the confirmation asks before the copy goes.
        ASSERT_TRUE(eventually([&] { return press(pid, u"Share meeting"_s); }, 20s));
        std::optional<QPoint> picker;
        // A combo box is named by its current item.
        ASSERT_TRUE(eventually([&] { return (picker = middle(pid, ATSPI_ROLE_COMBO_BOX, QString())).has_value(); }))
            << dump(pid).toStdString();
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Launch review"_s); }, 20s)) << "offered";
        x.click(*picker, 1);
        x.chord({XK_Down});
        x.chord({XK_Return});
        const auto chosen = [&] { return showsNode(pid, ATSPI_ROLE_COMBO_BOX, u"Launch review"_s); };
        ASSERT_TRUE(eventually(chosen)) << dump(pid).toStdString();
        // The panel's own "Share meeting" comes before the team card's in the page.
        ASSERT_TRUE(eventually([&] { return press(pid, u"Share meeting"_s, 0) && Accessibility::shows(pid, u"Share copy"_s); }, 20s));
        ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Share copy"_s); }));
        ASSERT_TRUE(eventually([&] { return sharedNote().has_value(); }, 20s));

        // Edit the shared notes; the edit is kept on this computer half a second after typing.
        ASSERT_TRUE(openSharedNote(pid));
        const QString before = textOf(pid, ATSPI_ROLE_TEXT, u"Shared meeting notes"_s).value_or(QString());
        const std::optional<QPoint> notes = scrolledToEditor(pid);
        ASSERT_TRUE(notes);
        x.click(*notes, 1);
        x.chord({XK_Control_L, XK_End});
        type(edit);
        ASSERT_TRUE(eventually([&] {
            return textOf(pid, ATSPI_ROLE_TEXT, u"Shared meeting notes"_s) == before + edit;
        }, 20s)) << textOf(pid, ATSPI_ROLE_TEXT, u"Shared meeting notes"_s).value_or(u"(none)"_s).toStdString();
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Saved"_s); }, 10s));
        screenshot(u"team-program-edited.png"_s);
        EXPECT_EQ(sharedNote()->revision, 1) << "nothing saved to the team yet";

        quenmar->signal(SIGKILL);
        ASSERT_TRUE(quenmar->exitCode(10s).has_value());
    }

    // The next start: the edit comes back from this computer, and saving it makes revision 2.
    const std::unique_ptr<Program> quenmar = start(profile());
    ASSERT_TRUE(waitForWindow(*quenmar));
    const qint64 pid = quenmar->pid();
    // The browser sign-in's session is this profile's own, not the teammate's.
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, m_user.displayName + u", account and app menu"_s); }, 20s));
    ASSERT_TRUE(openTeamPage(pid));
    ASSERT_TRUE(openSharedNote(pid));
    const std::optional<QString> shown = textOf(pid, ATSPI_ROLE_TEXT, u"Shared meeting notes"_s);
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->endsWith(edit)) << shown->toStdString();
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, recovered); }));
    EXPECT_TRUE(Accessibility::shows(pid, u"Team revision 1"_s));
    EXPECT_TRUE(scrolledToEditor(pid));
    screenshot(u"team-program-recovered.png"_s);
    EXPECT_EQ(sharedNote()->revision, 1) << "the relaunch uploaded nothing by itself";

    ASSERT_TRUE(eventually([&] { return press(pid, u"Save to team"_s); }, 20s));
    ASSERT_TRUE(eventually([&] { return sharedNote() && sharedNote()->revision == 2; }, 20s));
    EXPECT_EQ(sharedNote()->value.value(u"personalNotes"_s).toString(), *shown);
    const std::optional<SyncNoteDocument> read = teammateReads();
    ASSERT_TRUE(read) << "the teammate could not read the shared note";
    EXPECT_EQ(read->revision, 2);
    EXPECT_EQ(read->value.personalNotes, *shown);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Team revision 2"_s); }));
    EXPECT_FALSE(Accessibility::shows(pid, recovered));
    screenshot(u"team-program-saved.png"_s);
}

} // namespace
