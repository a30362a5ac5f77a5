// A meeting in the real program, signed in to the loopback account service: recorded through the
// private sound server, followed in the notebook window at the screen's right edge, asked about
// through the account's relay, reviewed in the workspace's meeting view, and deleted from the notebook.
#include "KeyringTesting.h"
#include "ProgramFixture.h"

#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarSync/SyncOrigin.h"
#include "TestAccountService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QDirIterator>
#include <QRegularExpression>
#include <QUrl>
#include <QStandardPaths>

#include <cmath>
#include <iostream>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString notebookTitle = u"Meeting notes \u00B7 Quenmar"_s;

// On screen: a hidden widget has no extents to the bridge, whose visible state lags behind.
bool visible(AtspiAccessible *node)
{
    return Accessibility::extents(node).has_value();
}

// The first visible node of that role and name: the workspace keeps a hidden copy of the meeting
// view in the history page. The caller unrefs it.
AtspiAccessible *findShown(AtspiAccessible *node, AtspiRole role, const QString &name, bool anyState, int depth = 0)
{
    if (!node || depth > 40)
        return nullptr;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        gchar *text = atspi_accessible_get_name(child, nullptr);
        const bool hit = atspi_accessible_get_role(child, nullptr) == role && QString::fromUtf8(text ? text : "") == name
                         && (anyState || visible(child));
        g_free(text);
        if (hit)
            return child;
        AtspiAccessible *deeper = findShown(child, role, name, anyState, depth + 1);
        g_object_unref(child);
        if (deeper)
            return deeper;
    }
    return nullptr;
}

// The node inside the program's top-level node titled `window` (any, if empty), whatever that
// node's role: the notebook's window is no frame to the bridge. The notebook has no hidden copies,
// and the bridge gives its thoughts editor no extents while it is shown.
AtspiAccessible *shown(qint64 pid, AtspiRole role, const QString &name, const QString &window = {})
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return nullptr;
    atspi_accessible_clear_cache(app);
    AtspiAccessible *hit = nullptr;
    const int count = atspi_accessible_get_child_count(app, nullptr);
    for (int i = 0; i < count && !hit; ++i) {
        AtspiAccessible *top = atspi_accessible_get_child_at_index(app, i, nullptr);
        if (!top)
            continue;
        gchar *title = atspi_accessible_get_name(top, nullptr);
        if (window.isEmpty() || QString::fromUtf8(title ? title : "") == window)
            hit = findShown(top, role, name, title && QString::fromUtf8(title) == notebookTitle);
        g_free(title);
        g_object_unref(top);
    }
    g_object_unref(app);
    return hit;
}

std::optional<QString> textOf(qint64 pid, AtspiRole role, const QString &name, const QString &window = {})
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (!hit)
        return std::nullopt;
    std::optional<QString> found;
    if (AtspiText *text = atspi_accessible_get_text_iface(hit)) {
        const gint count = atspi_text_get_character_count(text, nullptr);
        if (gchar *all = atspi_text_get_text(text, 0, count, nullptr)) {
            found = QString::fromUtf8(all);
            g_free(all);
        }
        g_object_unref(text);
    }
    g_object_unref(hit);
    return found;
}

// A tab or switch checked.
bool checked(qint64 pid, const QString &name, const QString &window = {})
{
    AtspiAccessible *hit = shown(pid, ATSPI_ROLE_CHECK_BOX, name, window);
    if (!hit)
        return false;
    AtspiStateSet *states = atspi_accessible_get_state_set(hit);
    const bool on = states && atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    if (states)
        g_object_unref(states);
    g_object_unref(hit);
    return on;
}

// Writes into an editable node as an assistive tool does.
bool write(qint64 pid, AtspiRole role, const QString &name, const QString &text, const QString &window = {})
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (!hit)
        return false;
    const bool written = Accessibility::setText(hit, text);
    g_object_unref(hit);
    return written;
}

bool present(qint64 pid, AtspiRole role, const QString &name, const QString &window = {})
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (hit)
        g_object_unref(hit);
    return hit != nullptr;
}

// Present and not hidden: the notebook's hidden lines stay in the tree with their last text.
bool showingIn(qint64 pid, AtspiRole role, const QString &name, const QString &window)
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (!hit)
        return false;
    AtspiStateSet *states = atspi_accessible_get_state_set(hit);
    const bool on = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    g_object_unref(hit);
    return on;
}

// A control's help, as the bridge describes it, and whether it can be pressed.
std::optional<std::pair<bool, QString>> control(qint64 pid, AtspiRole role, const QString &name, const QString &window)
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (!hit)
        return std::nullopt;
    gchar *help = atspi_accessible_get_description(hit, nullptr);
    AtspiStateSet *states = atspi_accessible_get_state_set(hit);
    const bool enabled = states && atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    std::pair<bool, QString> found{enabled, QString::fromUtf8(help ? help : "")};
    if (states)
        g_object_unref(states);
    g_free(help);
    g_object_unref(hit);
    return found;
}

QByteArray clipboard()
{
    QProcess xclip;
    xclip.start(u"xclip"_s, {u"-selection"_s, u"clipboard"_s, u"-o"_s});
    xclip.waitForFinished(3000);
    return xclip.exitCode() == 0 ? xclip.readAllStandardOutput() : QByteArray();
}

bool pressIn(qint64 pid, const QString &window, AtspiRole role, const QString &name)
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (!hit)
        return false;
    const bool done = Accessibility::act(hit);
    g_object_unref(hit);
    return done;
}

// Selects characters of a text as an assistive tool does.
bool selectIn(qint64 pid, AtspiRole role, const QString &name, int start, int end, const QString &window)
{
    AtspiAccessible *hit = shown(pid, role, name, window);
    if (!hit)
        return false;
    bool selected = false;
    if (AtspiText *text = atspi_accessible_get_text_iface(hit)) {
        selected = atspi_text_get_n_selections(text, nullptr) > 0 ? atspi_text_set_selection(text, 0, start, end, nullptr)
                                                                  : atspi_text_add_selection(text, start, end, nullptr);
        g_object_unref(text);
    }
    g_object_unref(hit);
    return selected;
}

// The spoken words of the dictionary in the profile's store.json now.
QStringList dictionaryWords(const QString &profile)
{
    QFile file(profile + u"/store.json"_s);
    QStringList words;
    if (!file.open(QIODevice::ReadOnly))
        return words;
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object().value(u"settings"_s).toObject();
    for (const QJsonValue &entry : settings.value(u"dictionary"_s).toArray())
        words.append(entry.toObject().value(u"spoken"_s).toString());
    return words;
}

// Every node of these names, with its role, whether it is on screen and its length, for a
// failure's message.
std::string nodesNamed(qint64 pid, const QStringList &names)
{
    std::string out;
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return out;
    atspi_accessible_clear_cache(app);
    std::function<void(AtspiAccessible *, int)> walk = [&](AtspiAccessible *node, int depth) {
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && depth < 40; ++i) {
            AtspiAccessible *c = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!c)
                continue;
            gchar *name = atspi_accessible_get_name(c, nullptr);
            const QString text = QString::fromUtf8(name ? name : "");
            g_free(name);
            if (names.contains(text)) {
                out += " [" + text.toStdString() + " role " + std::to_string(int(atspi_accessible_get_role(c, nullptr)))
                       + (visible(c) ? " shown" : " hidden");
                if (AtspiText *t = atspi_accessible_get_text_iface(c)) {
                    out += " " + std::to_string(atspi_text_get_character_count(t, nullptr)) + " characters";
                    g_object_unref(t);
                }
                out += "]";
            }
            walk(c, depth + 1);
            g_object_unref(c);
        }
    };
    walk(app, 0);
    g_object_unref(app);
    return out;
}

class ProgramMeetingNotebook : public RealProgram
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
        sound = DesktopSession::instance()->soundServer();
        ASSERT_NE(sound, nullptr);
        // A fresh monitor stream may lose its first two seconds: the sentence starts later than that.
        sentence = PulseAudioTestServer::spokenSentence(m_folder.path(), spoken, 2.5);
        ASSERT_FALSE(sentence.isEmpty());
        ASSERT_TRUE(Accessibility::enable());
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(u"keyring"_s),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        ASSERT_TRUE(m_service.listen());
        m_user = m_service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        m_origin = NativeProfile::serviceOrigin({{u"QUENMAR_API_ORIGIN"_s, m_service.origin()}}, NativeProfile::isRelease());
    }

    // The session's token in the keyring, as a sign-in leaves it, and on-device recognition without
    // the cloud cleanup, so the cleaned transcript is the program's own. A recoverable meeting is
    // recorded to a folder of audio and transcribed on this computer after Stop.
    void prepare(MeetingRecordingMode mode = MeetingRecordingMode::live, bool signedIn = true)
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        NativeSettings settings;
        settings.intelligentCleanup = false;
        settings.meetingRecordingMode = mode;
        settings.meetingTranscriptionProvider = MeetingTranscriptionProvider::onDevice;
        runUntilDone(store->saveSettings(settings), 5s);
        // Account backup turned off in an earlier run: the link waits for it.
        runUntilDone(store->setBackupEnabled(false), 5s);
        if (signedIn)
            saveSessionToken(profile(), m_origin, m_service.issueToken(m_user.id));
    }

    // "Start meeting" on the Meeting notes page once the program is ready, until the notebook shows.
    void startMeeting(qint64 pid)
    {
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Ready · on-device recognition"_s); }, 30s));
        ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Meeting notes"_s, u"Quenmar"_s); }, 20s));
        ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Start meeting"_s, u"Quenmar"_s); }, 20s))
            << says(pid);
        ASSERT_TRUE(eventually([&] { return notebookWindow(pid).has_value(); }, 30s)) << "no notebook window: " << says(pid);
    }

    // The saved meetings in store.json now.
    QList<QJsonObject> savedMeetings() const { return savedMeetingRecords(profile()); }

    // "Delete meeting…" from the notebook's options menu, then the confirmation's "Delete meeting"
    // once it names the meeting.
    void deleteFromNotebook(qint64 pid, const QString &title, const QString &picture = {})
    {
        std::optional<QPoint> options;
        ASSERT_TRUE(eventually([&] {
            for (const AtspiRole role : {ATSPI_ROLE_PUSH_BUTTON, ATSPI_ROLE_PUSH_BUTTON_MENU, ATSPI_ROLE_TOGGLE_BUTTON})
                if ((options = middle(pid, role, u"Meeting options"_s, notebookTitle)))
                    return true;
            return false;
        })) << nodesNamed(pid, {u"Meeting options"_s});
        // The workspace may lie over it: the notebook comes forward first, as a click on it would.
        const std::optional<Window> notebook = notebookWindow(pid);
        ASSERT_TRUE(notebook);
        XRaiseWindow(x.display(), *notebook);
        XSync(x.display(), 0);
        ASSERT_TRUE(chooseFromMenu(*options, 1, u"Delete meeting\u2026"_s));
        std::optional<QString> message;
        ASSERT_TRUE(eventually([&] {
            return (message = Accessibility::showing(pid, [](const QString &name) {
                        return name.contains(u"\u201D is removed from this computer permanently and its recordings move to the Trash."_s);
                    })).has_value();
        }, 20s)) << "no confirmation: " << says(pid);
        EXPECT_TRUE(message->startsWith(u'\u201C' + title + u'\u201D')) << message->toStdString();
        if (!picture.isEmpty())
            screenshot(picture);
        ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Delete meeting"_s); }));
    }

    // Opens the menu with a click of that button at the point, then walks it with Down until the
    // entry has the focus and chooses it with Return.
    ::testing::AssertionResult chooseFromMenu(QPoint at, unsigned int button, const QString &entry)
    {
        MenuFocus menu;
        x.click(at, button);
        QDeadlineTimer reclick(5s);
        // The first Down may come before the menu is up: the keys go on until the entry has the
        // focus. A menu that never answers was not opened: it is clicked again.
        const bool found = eventually([&] {
            if (!menu.focused.isEmpty() && menu.focused.last() == entry)
                return true;
            if (menu.focused.isEmpty() && reclick.hasExpired()) {
                x.click(at, button);
                reclick.setRemainingTime(5s);
            }
            x.key(XK_Down, true);
            x.key(XK_Down, false);
            const qsizetype before = menu.focused.size();
            eventually([&] { return menu.focused.size() > before; }, 1s);
            return false;
        }, 20s);
        if (!found)
            return ::testing::AssertionFailure() << "the menu said: " << menu.focused.join(u" | "_s).toStdString();
        x.key(XK_Return, true);
        x.key(XK_Return, false);
        return ::testing::AssertionSuccess();
    }

    // The folders of meeting audio under the profile.
    QStringList recordingFolders() const
    {
        QStringList folders;
        QDirIterator it(profile(), {u"*.m4a"_s, u"*.flac"_s, u"*.wav"_s, u"*.caf"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            folders.append(QFileInfo(it.next()).absolutePath());
        folders.removeDuplicates();
        return folders;
    }

    // The middle of a control in the window titled `window`, where a click lands on it.
    std::optional<QPoint> middle(qint64 pid, AtspiRole role, const QString &name, const QString &window) const
    {
        AtspiAccessible *hit = shown(pid, role, name, window);
        if (!hit)
            return std::nullopt;
        const std::optional<QPoint> at = Accessibility::middle(hit);
        g_object_unref(hit);
        return at;
    }

    // The window's UTF-8 title: its "·" has no Latin-1 WM_NAME.
    QString title(Window w) const
    {
        Display *d = x.display();
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char *data = nullptr;
        QString text;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", 0), 0, 1024, 0,
                               XInternAtom(d, "UTF8_STRING", 0), &type, &format, &count, &after, &data)
                == Success
            && data)
            text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(count));
        if (data)
            XFree(data);
        return text;
    }

    std::optional<Window> notebookWindow(qint64 pid) const
    {
        for (const auto &[w, parent] : x.windowsOf(pid))
            if (parent == DefaultRootWindow(x.display()) && title(w) == notebookTitle && x.viewable(w))
                return w;
        return std::nullopt;
    }

    QRect placed(Window w) const
    {
        XWindowAttributes a{};
        XGetWindowAttributes(x.display(), w, &a);
        int left = 0, top = 0;
        Window child;
        XTranslateCoordinates(x.display(), w, DefaultRootWindow(x.display()), 0, 0, &left, &top, &child);
        return {left, top, a.width, a.height};
    }

    // What the program says now, for a failure's message.
    std::string says(qint64 pid)
    {
        QStringList lines;
        AtspiAccessible *app = Accessibility::application(pid);
        if (!app)
            return "no accessible program";
        atspi_accessible_clear_cache(app);
        Accessibility::find(app, [&](AtspiRole role, const QString &name) {
            if (role == ATSPI_ROLE_LABEL && !name.isEmpty())
                lines.append(name);
            return false;
        });
        g_object_unref(app);
        return lines.join(u" | "_s).toStdString();
    }

    void screenshot(const QString &name) const
    {
        desktopScreenshot(name);
    }

    PulseAudioTestServer *sound = nullptr;
    const QString spoken = u"please open the window in the kitchen"_s;
    QString sentence;
    std::unique_ptr<PrivateKeyring> m_keyring;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    QString m_origin;
};

// Start meeting opens the notebook at the right edge; the words spoken reach its conversation;
// Stop saves the meeting, whose thoughts typed and dictated in the notebook reach store.json; a question is
// answered by the account's relay from the turns sent; the workspace's meeting view shows the
// cleaned and the raw transcript, and its notes sheet saves to store.json; deleted from the
// notebook, the meeting leaves store.json.
TEST_F(ProgramMeetingNotebook, ARecordedMeetingIsFollowedAskedAboutAndReviewed)
{
    prepare();
    if (HasFatalFailure())
        return;
    Program quenmar(profile(), m_origin);
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Ready · on-device recognition"_s); }, 30s));
    const auto begun = std::chrono::steady_clock::now();
    const auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count();
    };

    // The notebook: its own window at the right edge, full height, 0.3 of the width (at least 360).
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Meeting notes"_s, u"Quenmar"_s); }, 20s));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Start meeting"_s, u"Quenmar"_s); }, 20s))
        << says(pid);
    std::optional<Window> notebook;
    ASSERT_TRUE(eventually([&] { return (notebook = notebookWindow(pid)).has_value(); }, 30s))
        << "no notebook window: " << says(pid);
    const int screenWidth = DisplayWidth(x.display(), DefaultScreen(x.display()));
    const int screenHeight = DisplayHeight(x.display(), DefaultScreen(x.display()));
    const int width = std::clamp(int(std::lround(screenWidth * 0.3)), 360, screenWidth - 32); // to the nearest pixel
    EXPECT_TRUE(eventually([&] { return placed(*notebook) == QRect(screenWidth - width, 0, width, screenHeight); }))
        << placed(*notebook).x() << "," << placed(*notebook).y() << " " << placed(*notebook).width() << "×"
        << placed(*notebook).height() << " on " << screenWidth << "×" << screenHeight;
    std::cout << "Start meeting to notebook shown: " << since() << " ms\n";

    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    // On-device recognition of synthetic speech hears some words, not always the sentence's.
    QString conversation;
    const auto heard = [&] {
        conversation = textOf(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, notebookTitle).value_or(QString()).trimmed();
        return !conversation.isEmpty() && !conversation.startsWith(u"The conversation will appear"_s);
    };
    EXPECT_TRUE(eventually(heard, 40s)) << "the conversation: "
                                        << textOf(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, notebookTitle).value_or(u"none"_s).toStdString();
    screenshot(u"program-notebook-recording.png"_s);
    // No link while recording: the button says why and waits.
    using Control = std::optional<std::pair<bool, QString>>;
    EXPECT_EQ(control(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy link"_s, notebookTitle),
              Control({false, u"Stop the meeting to link its saved copy."_s}));
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));


    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Stop"_s); })) << nodesNamed(pid, {u"Stop"_s});
    QList<QJsonObject> meetings;
    ASSERT_TRUE(eventually([&] { return (meetings = savedMeetings()).size() == 1; }, 60s)) << "not saved: " << says(pid);
    const QString id = meetings.constFirst().value(u"id"_s).toString();
    // A word the recognition heard, as saved: the views below must show it.
    const QJsonArray segments = meetings.constFirst().value(u"segments"_s).toArray();
    ASSERT_FALSE(segments.isEmpty()) << "a meeting without turns";
    const QString turn = segments.first().toObject().value(u"text"_s).toString().trimmed();
    QString word;
    for (const QString &w : turn.split(u' ', Qt::SkipEmptyParts))
        if (w.size() > word.size())
            word = w;
    word.remove(QRegularExpression(u"[^\\w']"_s));
    ASSERT_FALSE(word.isEmpty()) << turn.toStdString();
    std::cout << "Stop to saved meeting: " << since() << " ms\n";
    // The window stays for the saved meeting, offering to record more of it.
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Resume"_s); }, 30s)) << says(pid);
    EXPECT_TRUE(notebookWindow(pid));

    // The summary starts by itself once the meeting is saved and brings its tab forward, where the
    // points the relay made of the turns show as the meeting keeps them.
    const QByteArray summaryPath = "/api/v1/quenmar/ai/summary";
    QStringList points;
    QString summary;
    const auto summarized = [&](qsizetype count) {
        const QList<QJsonObject> now = savedMeetings();
        if (now.size() != 1)
            return false;
        const QJsonObject review = now.constFirst().value(u"meetingReview"_s).toObject();
        points.clear();
        for (const QJsonValue &point : review.value(u"summary"_s).toArray())
            points.append(point.toObject().value(u"text"_s).toString());
        summary = textOf(pid, ATSPI_ROLE_TEXT, u"Summary"_s, notebookTitle).value_or(QString());
        // The relay may also make decisions or action items of the words the recogniser heard:
        // they follow the points as sections of their own.
        const QString shown = (QStringList{u"Summary"_s} + points).join(u'\n');
        return review.value(u"model"_s).toString() == u"quenmar-relay-notes"_s && points.size() == count
               && (summary == shown || summary.startsWith(shown + u"\n\n"_s));
    };
    ASSERT_TRUE(eventually([&] { return summarized(1); }, 40s))
        << "the tab: " << summary.toStdString() << " stored: " << points.join(u" | "_s).toStdString() << " " << says(pid);
    EXPECT_TRUE(checked(pid, u"Summary"_s, notebookTitle)) << "the summary did not bring its tab forward";
    EXPECT_EQ(m_service.requestCount(summaryPath), 1);
    EXPECT_TRUE(points.first().startsWith(u"Discussed: "_s) && points.first().contains(word, Qt::CaseInsensitive))
        << points.first().toStdString();
    // Asked again, once the first is done: the tab shows the new notes when the work ends.
    // Pressed once the first summary's work has ended and the button can be pressed.
    ASSERT_TRUE(eventually([&] {
        const auto button = control(pid, ATSPI_ROLE_PUSH_BUTTON, u"Update summary"_s, notebookTitle);
        return button && button->first && pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Update summary"_s);
    }, 20s))
        << nodesNamed(pid, {u"Update summary"_s, u"Create summary"_s, u"Generating\u2026"_s});
    EXPECT_TRUE(eventually([&] {
        return m_service.requestCount(summaryPath) == 2
               && present(pid, ATSPI_ROLE_PUSH_BUTTON, u"Update summary"_s, notebookTitle) && summarized(1);
    }, 30s)) << m_service.requestCount(summaryPath) << " requests; the tab: " << summary.toStdString()
             << " stored: " << points.join(u" | "_s).toStdString();
    screenshot(u"program-notebook-summary.png"_s);

    // Copy link on the saved meeting: signed in with history on, only the account backup is
    // missing, and the notebook says so.
    const QString backupOff = u"Turn on account backup in Settings to copy a link to the saved copy."_s;
    EXPECT_EQ(control(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy link"_s, notebookTitle), Control({true, backupOff}));
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Copy link"_s); }));
    EXPECT_TRUE(eventually([&] { return showingIn(pid, ATSPI_ROLE_LABEL, backupOff, notebookTitle); })) << says(pid);
    EXPECT_TRUE(clipboard().isEmpty()) << clipboard().toStdString();
    // Backup turned on in the account page: the account then holds the meeting the link opens.
    ASSERT_TRUE(eventually([&] {
        return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Ada Lovelace, account and app menu"_s);
    }, 20s)) << says(pid);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Account"_s); }, 20s));
    // The switch shows only what the backup stored, so it is toggled until it reads on.
    ASSERT_TRUE(eventually([&] {
        if (checked(pid, u"Sync saved work automatically"_s, u"Quenmar"_s))
            return true;
        pressIn(pid, u"Quenmar"_s, ATSPI_ROLE_CHECK_BOX, u"Sync saved work automatically"_s);
        eventually([&] { return checked(pid, u"Sync saved work automatically"_s, u"Quenmar"_s); }, 2s);
        return false;
    }, 30s)) << says(pid);
    const QString key = QUuid::fromString(id).toString(QUuid::WithoutBraces).toLower();
    EXPECT_TRUE(eventually([&] { return m_service.library(m_user.id).notes.contains(key); }, 40s))
        << "backed up: " << m_service.library(m_user.id).notes.size() << " " << says(pid);
    const QString copied = u"Link copied. Opening it still requires your account."_s;
    const QByteArray link = (SyncOrigin(m_origin).absoluteString() + u"/open/notes/"_s + key).toUtf8();
    EXPECT_TRUE(eventually([&] {
        return control(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy link"_s, notebookTitle)
               == Control({true, u"Copy a link to the saved copy; opening it requires your account"_s});
    })) << control(pid, ATSPI_ROLE_PUSH_BUTTON, u"Copy link"_s, notebookTitle).value_or(std::pair{false, QString()}).second.toStdString();
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Copy link"_s); }));
    EXPECT_TRUE(eventually([&] { return showingIn(pid, ATSPI_ROLE_LABEL, copied, notebookTitle); })) << says(pid);
    EXPECT_TRUE(eventually([&] { return clipboard() == link; })) << clipboard().toStdString() << " not " << link.toStdString();
    screenshot(u"program-notebook-link.png"_s);

    // The Share sheet holds the meeting's web copy card: signed in and retained on disk, its upload
    // can be pressed.
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Share"_s); })) << nodesNamed(pid, {u"Share"_s});
    const QString shareSheet = u"Share meeting"_s;
    EXPECT_TRUE(eventually([&] {
        const auto upload = control(pid, ATSPI_ROLE_PUSH_BUTTON, u"Upload meeting"_s, shareSheet);
        return upload && upload->first && present(pid, ATSPI_ROLE_LABEL, u"Web copy"_s, shareSheet);
    }, 20s)) << nodesNamed(pid, {u"Upload meeting"_s, u"Web copy"_s, u"Share meeting"_s});
    EXPECT_FALSE(present(pid, ATSPI_ROLE_LABEL, u"Not retained on disk"_s, shareSheet));
    screenshot(u"program-notebook-share.png"_s);
    ASSERT_TRUE(eventually([&] { return pressIn(pid, shareSheet, ATSPI_ROLE_PUSH_BUTTON, u"Done"_s); }));
    EXPECT_TRUE(eventually([&] { return !present(pid, ATSPI_ROLE_PUSH_BUTTON, u"Upload meeting"_s, shareSheet); }))
        << "the sheet stayed";
    const auto onThoughts = [&] {
        // The tab chosen is the one shown: the others turn off.
        if (checked(pid, u"My thoughts"_s, notebookTitle) && !checked(pid, u"Summary"_s, notebookTitle))
            return true;
        pressIn(pid, notebookTitle, ATSPI_ROLE_CHECK_BOX, u"My thoughts"_s);
        return false;
    };
    ASSERT_TRUE(eventually(onThoughts)) << nodesNamed(pid, {u"My thoughts"_s, u"Summary"_s});
    // Typed thoughts are saved to the meeting in the background.
    const QString thoughts = u"Ask facilities about the kitchen window <b>before</b> Friday."_s;
    ASSERT_TRUE(eventually([&] { return write(pid, ATSPI_ROLE_TEXT, u"My thoughts editor"_s, thoughts, notebookTitle); }));
    EXPECT_TRUE(eventually([&] {
        const QList<QJsonObject> now = savedMeetings();
        return now.size() == 1 && now.constFirst().value(u"notes"_s).toString() == thoughts;
    }, 15s)) << "thoughts not in store.json";
    EXPECT_TRUE(eventually(onThoughts));

    // Dictated thoughts: the words heard through the microphone follow the typed ones and are
    // saved with them.
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Start dictation"_s); }))
        << nodesNamed(pid, {u"Start dictation"_s, u"Stop dictation"_s});
    ASSERT_TRUE(eventually([&] { return showingIn(pid, ATSPI_ROLE_LABEL, u"Listening to your thought\u2026"_s, notebookTitle); }, 20s))
        << says(pid);
    EXPECT_FALSE(showingIn(pid, ATSPI_ROLE_LABEL, u"Your microphone is also part of the meeting recording."_s, notebookTitle))
        << "the meeting is saved, not recording";
    playing = sound->play(sentence);
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Stop dictation"_s); })) << nodesNamed(pid, {u"Stop dictation"_s});
    QString written;
    EXPECT_TRUE(eventually([&] {
        const QList<QJsonObject> now = savedMeetings();
        written = now.size() == 1 ? now.constFirst().value(u"notes"_s).toString() : QString();
        return written.startsWith(thoughts) && !written.mid(thoughts.size()).trimmed().isEmpty()
               && showingIn(pid, ATSPI_ROLE_LABEL, u"Changes saved."_s, notebookTitle);
    }, 30s)) << "the notes: " << written.toStdString() << " " << says(pid);
    EXPECT_EQ(textOf(pid, ATSPI_ROLE_TEXT, u"My thoughts editor"_s, notebookTitle), written);
    EXPECT_TRUE(present(pid, ATSPI_ROLE_PUSH_BUTTON, u"Start dictation"_s, notebookTitle));
    std::cout << "dictated thoughts: " << written.mid(thoughts.size()).trimmed().toStdString() << "\n";
    screenshot(u"program-notebook-thoughts.png"_s);

    // A question goes through the relay with the turns; the answer quotes the one it matched.
    const QString question = u"What did they say about the kitchen window?"_s;
    ASSERT_TRUE(write(pid, ATSPI_ROLE_TEXT, u"Ask anything about this meeting…"_s, question, notebookTitle));
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Ask about this meeting"_s); }));
    std::optional<QString> answer;
    EXPECT_TRUE(eventually([&] {
        return (answer = Accessibility::showing(pid, [](const QString &name) { return name.contains(u" said at "_s); }))
            .has_value();
    }, 30s)) << "no answer: " << says(pid);
    if (answer) {
        EXPECT_TRUE(std::any_of(segments.begin(), segments.end(), [&](const QJsonValue &t) {
            return answer->contains(t.toObject().value(u"text"_s).toString().trimmed());
        })) << "the answer quotes no saved turn: " << answer->toStdString();
    }
    EXPECT_EQ(m_service.requestCount("/api/v1/quenmar/ai/question"), 1);
    const auto asked = std::find_if(m_service.requests().cbegin(), m_service.requests().cend(),
                                    [](const ReceivedRequest &r) { return r.path() == "/api/v1/quenmar/ai/question"; });
    ASSERT_NE(asked, m_service.requests().cend());
    const QJsonObject sent = QJsonDocument::fromJson(asked->body).object();
    EXPECT_EQ(sent.value(u"question"_s).toString(), question);
    EXPECT_FALSE(sent.value(u"turns"_s).toArray().isEmpty());
    EXPECT_FALSE(asked->body.contains("facilities")) << "the personal thoughts went to the relay";
    // Shown under the conversation, whose tab is short enough to keep it on screen.
    EXPECT_TRUE(eventually([&] {
        if (checked(pid, u"Transcript"_s, notebookTitle) && !checked(pid, u"My thoughts"_s, notebookTitle))
            return true;
        pressIn(pid, notebookTitle, ATSPI_ROLE_CHECK_BOX, u"Transcript"_s);
        return false;
    }));
    screenshot(u"program-notebook-answer.png"_s);

    // A word selected in the saved meeting's conversation goes to the dictionary from its menu.
    const QString said = textOf(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, notebookTitle).value_or(QString());
    const QRegularExpressionMatch first = QRegularExpression(u"\\b[A-Za-z]{3,}\\b"_s).match(said);
    ASSERT_TRUE(first.hasMatch()) << said.toStdString();
    ASSERT_TRUE(selectIn(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, int(first.capturedStart()), int(first.capturedEnd()),
                         notebookTitle));
    const std::optional<QPoint> inConversation = middle(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, notebookTitle);
    ASSERT_TRUE(inConversation);
    // The workspace may lie over it: the notebook comes forward first, as a click on it would.
    XRaiseWindow(x.display(), *notebookWindow(pid));
    XSync(x.display(), 0);
    ASSERT_TRUE(chooseFromMenu(*inConversation, 3, u"Add to Dictionary"_s));
    EXPECT_TRUE(eventually([&] {
        return dictionaryWords(profile()).contains(first.captured(), Qt::CaseInsensitive);
    }, 15s)) << first.captured().toStdString() << " not in " << dictionaryWords(profile()).join(u", "_s).toStdString();
    std::cout << "question answered: " << since() << " ms\n";

    // The workspace's meeting view: cleaned text, then the raw turns, then the notes sheet.
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Open in Quenmar"_s); }));
    ASSERT_TRUE(eventually([&] { return pressIn(pid, u"Quenmar"_s, ATSPI_ROLE_CHECK_BOX, u"Transcript"_s); }, 20s));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Show raw transcript"_s); })) << says(pid);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::showing(pid, [&](const QString &name) { return name.contains(word); }).has_value();
    })) << "no cleaned text: " << says(pid);
    screenshot(u"program-meeting-transcript.png"_s);
    // The view is drawn again as the meeting's work ends: the switch is turned until it stays on.
    EXPECT_TRUE(eventually([&] {
        if (textOf(pid, ATSPI_ROLE_LABEL, u"Raw transcript"_s).value_or(QString()).contains(turn))
            return true;
        if (!checked(pid, u"Show raw transcript"_s))
            pressIn(pid, u"Quenmar"_s, ATSPI_ROLE_CHECK_BOX, u"Show raw transcript"_s);
        return false;
    })) << nodesNamed(pid, {u"Raw transcript"_s}) << " raw: " << textOf(pid, ATSPI_ROLE_LABEL, u"Raw transcript"_s).value_or(u"none"_s).toStdString();
    screenshot(u"program-meeting-raw.png"_s);

    // The notebook's thoughts are the meeting's notes.
    ASSERT_TRUE(eventually([&] {
        if (pressIn(pid, u"Quenmar"_s, ATSPI_ROLE_PUSH_BUTTON, u"Edit notes"_s))
            return true;
        pressIn(pid, u"Quenmar"_s, ATSPI_ROLE_CHECK_BOX, u"Your notes"_s);
        return false;
    })) << nodesNamed(pid, {u"Your notes"_s, u"Edit notes"_s, u"Add notes"_s, u"Personal meeting notes"_s});
    const QString notes = written + u"\nFacilities said yes."_s;
    const QString sheet = u"Your meeting notes"_s;
    ASSERT_TRUE(eventually([&] {
        return textOf(pid, ATSPI_ROLE_TEXT, u"Personal meeting notes"_s, sheet) == written
               && write(pid, ATSPI_ROLE_TEXT, u"Personal meeting notes"_s, notes, sheet);
    })) << says(pid);
    ASSERT_TRUE(eventually([&] { return pressIn(pid, sheet, ATSPI_ROLE_PUSH_BUTTON, u"Save notes"_s); }));
    EXPECT_TRUE(eventually([&] {
        const QList<QJsonObject> now = savedMeetings();
        return now.size() == 1 && now.constFirst().value(u"id"_s).toString() == id
               && now.constFirst().value(u"notes"_s).toString() == notes;
    }, 15s)) << "notes not in store.json";
    EXPECT_TRUE(eventually([&] { return !present(pid, ATSPI_ROLE_PUSH_BUTTON, u"Save notes"_s, sheet); })) << "the sheet stayed";
    screenshot(u"program-meeting-notes.png"_s);

    // Deleted from the notebook: the record leaves store.json and the window closes. The audio was
    // never kept, so nothing goes to the Trash.
    deleteFromNotebook(pid, meetings.constFirst().value(u"title"_s).toString(), u"program-notebook-delete.png"_s);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(eventually([&] { return savedMeetings().isEmpty(); }, 20s)) << "still in store.json";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Meeting deleted from this computer."_s); }, 20s))
        << says(pid);
    EXPECT_TRUE(eventually([&] { return !notebookWindow(pid); })) << "the notebook stayed for a deleted meeting";
    std::cout << "whole flow: " << since() << " ms\n";
    EXPECT_TRUE(quenmar.running());
}

// Two voices make two paragraphs in the saved meeting's conversation: two words selected across
// the break between them go to the dictionary and to a new snippet with one space between them.
TEST_F(ProgramMeetingNotebook, WordsSelectedAcrossAParagraphBreakAreTakenWithOneSpace)
{
    prepare(MeetingRecordingMode::recoverable, false);
    if (HasFatalFailure())
        return;
    const QString other = m_folder.filePath(u"other"_s);
    ASSERT_TRUE(QDir().mkpath(other));
    const QString theirs = PulseAudioTestServer::spokenSentence(other, u"thanks i will send the drawings tomorrow"_s, 1);
    ASSERT_FALSE(theirs.isEmpty());
    Program quenmar(profile(), m_origin);
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    startMeeting(pid);
    if (HasFatalFailure())
        return;
    // The microphone's sentence, then the call's.
    for (const auto &[file, sink] : {std::pair{sentence, u"micfeed"_s}, std::pair{theirs, u"vsink"_s}}) {
        std::unique_ptr<ChildProcess> playing = sound->play(file, sink);
        ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s)) << sink.toStdString();
    }
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Stop"_s); }))
        << nodesNamed(pid, {u"Stop"_s});
    ASSERT_TRUE(eventually([&] { return savedMeetings().size() == 1; }, 90s)) << "not saved: " << says(pid);

    // The last word of the first paragraph, its full stop, the empty line, the next one's first word.
    static const QRegularExpression acrossBreak(u"([A-Za-z]+)[^A-Za-z\\n]*\\n\\s*([A-Za-z]+)"_s);
    QString said;
    QRegularExpressionMatch words;
    ASSERT_TRUE(eventually([&] {
        said = textOf(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, notebookTitle).value_or(QString());
        return (words = acrossBreak.match(said)).hasMatch();
    }, 30s)) << "one paragraph: " << said.toStdString();
    const int start = int(words.capturedStart(1));
    const int end = int(words.capturedEnd(2));
    const QString selected = said.mid(start, end - start);
    const QString joined = selected.simplified();
    ASSERT_NE(joined, selected);
    std::cout << "selected across the break: " << joined.toStdString() << "\n";
    const auto chooseInConversation = [&](const QString &entry) {
        ASSERT_TRUE(selectIn(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, start, end, notebookTitle));
        const std::optional<QPoint> at = middle(pid, ATSPI_ROLE_TEXT, u"Meeting conversation"_s, notebookTitle);
        ASSERT_TRUE(at);
        // The workspace may lie over it: the notebook comes forward first, as a click on it would.
        XRaiseWindow(x.display(), *notebookWindow(pid));
        XSync(x.display(), 0);
        ASSERT_TRUE(chooseFromMenu(*at, 3, entry));
    };

    chooseInConversation(u"Add to Dictionary"_s);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(eventually([&] { return dictionaryWords(profile()).contains(joined, Qt::CaseInsensitive); }, 15s))
        << joined.toStdString() << " not in " << dictionaryWords(profile()).join(u" | "_s).toStdString() << " " << says(pid);

    chooseInConversation(u"Create Snippet\u2026"_s);
    if (HasFatalFailure())
        return;
    std::optional<QString> body;
    EXPECT_TRUE(eventually([&] { return (body = textOf(pid, ATSPI_ROLE_TEXT, u"Snippet text"_s)).has_value(); }, 15s))
        << says(pid);
    EXPECT_EQ(body.value_or(QString()), joined);
    screenshot(u"program-notebook-snippet-across-paragraphs.png"_s);
    EXPECT_TRUE(eventually([&] { return pressIn(pid, u"Create snippet"_s, ATSPI_ROLE_PUSH_BUTTON, u"Cancel"_s); })) << nodesNamed(pid, {u"Cancel"_s});
    EXPECT_TRUE(quenmar.running());
}

// A meeting whose audio stayed on this computer, because the Trash could not be made when it was
// saved, is deleted from the notebook once the Trash is back: the record leaves store.json and the
// recording folder lands in the Trash with the note of where it was.
TEST_F(ProgramMeetingNotebook, AMeetingWhoseAudioStayedIsDeletedWithItsFolderToTheTrash)
{
    prepare(MeetingRecordingMode::recoverable, false);
    if (HasFatalFailure())
        return;
    // A data folder of this test's own: a test before it in the same run may have left a Trash in
    // the desktop's.
    const QString data = m_folder.filePath(u"data"_s);
    const QString trash = data + u"/Trash"_s;
    ASSERT_TRUE(QDir().mkpath(data));
    {
        QFile blocker(trash);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QProcessEnvironment desktop;
    desktop.insert(u"XDG_DATA_HOME"_s, data);
    Program quenmar(profile(), m_origin, {}, desktop);
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    startMeeting(pid);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return recordingFolders().size() == 1; }, 20s)) << "no recording folder: " << says(pid);
    const QString folder = recordingFolders().constFirst();
    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Stop"_s); }))
        << nodesNamed(pid, {u"Stop"_s});

    QList<QJsonObject> meetings;
    ASSERT_TRUE(eventually([&] { return (meetings = savedMeetings()).size() == 1; }, 90s)) << "not saved: " << says(pid);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Meeting saved. The audio could not be moved to Trash; use Settings > Recordings."_s);
    }, 30s)) << says(pid);
    ASSERT_EQ(recordingFolders(), QStringList{folder}) << "the audio did not stay";

    // The Trash is a folder again, as the user makes it.
    ASSERT_TRUE(QFile::remove(trash));
    deleteFromNotebook(pid, meetings.constFirst().value(u"title"_s).toString());
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(eventually([&] { return savedMeetings().isEmpty(); }, 20s)) << "still in store.json";
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Meeting deleted from this computer. 1 recording(s) moved to the Trash."_s);
    }, 20s)) << says(pid);
    EXPECT_TRUE(eventually([&] { return !notebookWindow(pid); })) << "the notebook stayed for a deleted meeting";
    EXPECT_FALSE(QFileInfo::exists(folder));
    const QString name = QFileInfo(folder).fileName();
    EXPECT_TRUE(QFileInfo::exists(trash + u"/files/"_s + name + u"/microphone.wav"_s)) << name.toStdString();
    QFile info(trash + u"/info/"_s + name + u".trashinfo"_s);
    ASSERT_TRUE(info.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
    EXPECT_TRUE(info.readAll().contains(QByteArray("\nPath=" + QUrl::toPercentEncoding(folder, "/") + '\n')))
        << folder.toStdString();
}

} // namespace

namespace {

// A saved meeting's recent item, found by its description: its date, length and state.
std::optional<QPoint> meetingRow(qint64 pid)
{
    static const QRegularExpression described(u"\\d+:\\d{2}, (Transcript|Summary ready)$"_s);
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return std::nullopt;
    atspi_accessible_clear_cache(app);
    std::optional<QRect> found;
    std::function<void(AtspiAccessible *, int)> walk = [&](AtspiAccessible *node, int depth) {
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count && depth < 40 && !found; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            gchar *description = atspi_accessible_get_description(child, nullptr);
            if (atspi_accessible_get_role(child, nullptr) == ATSPI_ROLE_PUSH_BUTTON
                && described.match(QString::fromUtf8(description ? description : "")).hasMatch())
                found = Accessibility::extents(child);
            g_free(description);
            if (!found)
                walk(child, depth + 1);
            g_object_unref(child);
        }
    };
    walk(app, 0);
    g_object_unref(app);
    // Near its leading edge: the notebook window may lie over the rest of the row.
    return found ? std::optional(QPoint(found->x() + 60, found->center().y())) : std::nullopt;
}

} // namespace

// Thoughts the notebook could not save are a pending edit of the meeting: its row menu in the
// workspace offers no delete and says why under the disabled entry.
TEST_F(ProgramMeetingNotebook, APendingNotebookEditKeepsTheRowMenuFromDeletingTheMeeting)
{
    prepare(MeetingRecordingMode::live, false);
    if (HasFatalFailure())
        return;
    Program quenmar(profile(), m_origin);
    const std::optional<Window> workspace = waitForWindow(quenmar);
    ASSERT_TRUE(workspace);
    const qint64 pid = quenmar.pid();
    startMeeting(pid);
    if (HasFatalFailure())
        return;
    std::unique_ptr<ChildProcess> playing = sound->play(sentence);
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    ASSERT_TRUE(eventually([&] { return pressIn(pid, notebookTitle, ATSPI_ROLE_PUSH_BUTTON, u"Stop"_s); }))
        << nodesNamed(pid, {u"Stop"_s});
    ASSERT_TRUE(eventually([&] { return savedMeetings().size() == 1; }, 60s)) << "not saved: " << says(pid);

    const auto onThoughts = [&] {
        if (checked(pid, u"My thoughts"_s, notebookTitle))
            return true;
        pressIn(pid, notebookTitle, ATSPI_ROLE_CHECK_BOX, u"My thoughts"_s);
        return false;
    };
    ASSERT_TRUE(eventually(onThoughts)) << nodesNamed(pid, {u"My thoughts"_s});
    ASSERT_TRUE(eventually([&] {
        return write(pid, ATSPI_ROLE_TEXT, u"My thoughts editor"_s, QString(100'001, u'x'), notebookTitle);
    }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Personal notes are limited to 100,000 characters."_s); }))
        << says(pid);

    // The workspace's recent meeting: its menu, walked with the keys as a keyboard user walks it.
    XRaiseWindow(x.display(), *workspace);
    XSync(x.display(), 0);
    std::optional<QPoint> row;
    ASSERT_TRUE(eventually([&] { return (row = meetingRow(pid)).has_value(); }, 20s)) << says(pid);
    MenuFocus menu;
    x.click(*row, 3);
    const QStringList entries = menu.walk(x);
    screenshot(u"program-meeting-row-menu-delete-blocked.png"_s);
    EXPECT_EQ(entries, (QStringList{u"Open"_s, u"Copy meeting notes"_s, u"Pin"_s, u"Export meeting\u2026"_s}))
        << "the delete and its reason are shown, not offered";
    x.key(XK_Escape, true);
    x.key(XK_Escape, false);
    EXPECT_EQ(savedMeetings().size(), 1);
}
