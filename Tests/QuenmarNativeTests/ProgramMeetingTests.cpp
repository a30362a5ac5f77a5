// A whole meeting in the real program: recorded from the pill while the sound server plays speech
// into the microphone, stopped, transcribed on this computer, saved, its notes made through the
// signed-in account's relay and the personal notes edited. Then a run killed mid-recording, whose
// audio the next start lists for recovery and transcribes, and the program quit. An audio file
// imported through the open panel, kept in Saved audio and transcribed into a meeting; saved audio
// moved to the Trash; and a meeting whose transcript History lost, rebuilt from its kept audio.
#include "KeyringTesting.h"
#include "ProgramFixture.h"

#include "QuenmarAudio/Recording/MeetingArchive.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarSync/SyncOrigin.h"
#include "TestAccountService.h"
#include "TestSupport/SpokenMeeting.h"
#include "TestSupport/SpokenWords.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>

#include <sys/stat.h>

#include <iostream>
#include <tuple>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QByteArray summaryPath = "/api/v1/quenmar/ai/summary";

bool isShowing(AtspiAccessible *node)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return showing;
}

// The first node of that role on screen now whose name passes the test, passing over hidden ones
// of the same name (a page not shown keeps its buttons); the caller unrefs it.
AtspiAccessible *showingIn(AtspiAccessible *node, AtspiRole wanted, const std::function<bool(const QString &)> &test,
                           int depth)
{
    if (depth > 40)
        return nullptr;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        if (atspi_accessible_get_role(child, nullptr) == wanted) {
            gchar *name = atspi_accessible_get_name(child, nullptr);
            const bool named = test(QString::fromUtf8(name ? name : ""));
            g_free(name);
            if (named && isShowing(child))
                return child;
        }
        if (AtspiAccessible *deeper = showingIn(child, wanted, test, depth + 1)) {
            g_object_unref(child);
            return deeper;
        }
        g_object_unref(child);
    }
    return nullptr;
}

AtspiAccessible *showingNode(qint64 pid, AtspiRole wanted, const std::function<bool(const QString &)> &test)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return nullptr;
    atspi_accessible_clear_cache(app);
    AtspiAccessible *hit = showingIn(app, wanted, test, 0);
    g_object_unref(app);
    return hit;
}

// How many nodes on screen now carry that name.
int showingCount(qint64 pid, const QString &label);

bool showingButton(qint64 pid, const QString &label)
{
    AtspiAccessible *hit = showingNode(pid, ATSPI_ROLE_PUSH_BUTTON, [&](const QString &name) { return name == label; });
    if (hit)
        g_object_unref(hit);
    return hit != nullptr;
}

// Chooses `path` in the program's open panel titled `title`: its file name field, then Return in
// the panel's window, as a user types it (this desktop has no window manager to focus it).
bool chooseInOpenPanel(X11 &x, qint64 pid, const QString &title, const QString &path)
{
    AtspiAccessible *field = showingNode(pid, ATSPI_ROLE_TEXT, [](const QString &name) { return name.startsWith(u"File name"_s); });
    if (!field)
        return false;
    const bool set = Accessibility::setText(field, path);
    g_object_unref(field);
    if (!set)
        return false;
    for (const auto &[w, parent] : x.windowsOf(pid))
        if (parent == DefaultRootWindow(x.display()) && x.viewable(w) && x.nameOf(w) == title) {
            XRaiseWindow(x.display(), w);
            XSetInputFocus(x.display(), w, RevertToParent, CurrentTime);
            XFlush(x.display());
            x.key(XK_Return, true);
            x.key(XK_Return, false);
            return true;
        }
    return false;
}

// Every node under `node` that passes the test, each with a reference the caller drops.
void collect(AtspiAccessible *node, const std::function<bool(AtspiAccessible *, AtspiRole, const QString &)> &test,
             QList<AtspiAccessible *> &hits, int depth = 0)
{
    if (depth > 40)
        return;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        gchar *name = atspi_accessible_get_name(child, nullptr);
        const bool hit = test(child, atspi_accessible_get_role(child, nullptr), QString::fromUtf8(name ? name : ""));
        g_free(name);
        collect(child, test, hits, depth + 1);
        if (hit)
            hits.append(child);
        else
            g_object_unref(child);
    }
}

int showingCount(qint64 pid, const QString &label)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return 0;
    atspi_accessible_clear_cache(app);
    QList<AtspiAccessible *> hits;
    collect(app, [&](AtspiAccessible *node, AtspiRole, const QString &name) { return name == label && isShowing(node); }, hits);
    g_object_unref(app);
    for (AtspiAccessible *hit : std::as_const(hits))
        g_object_unref(hit);
    return int(hits.size());
}

// The middle of the check box named `label` on the same row as the one named `neighbour`: the
// meeting detail's tab, not the notebook window's of the same name.
std::optional<QPoint> tabBeside(qint64 pid, const QString &label, const QString &neighbour)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return std::nullopt;
    atspi_accessible_clear_cache(app);
    QList<AtspiAccessible *> boxes;
    collect(app, [&](AtspiAccessible *, AtspiRole role, const QString &name) {
        return role == ATSPI_ROLE_CHECK_BOX && (name == label || name == neighbour);
    }, boxes);
    g_object_unref(app);
    std::optional<QRect> beside;
    QList<QRect> tabs;
    for (AtspiAccessible *box : boxes) {
        gchar *name = atspi_accessible_get_name(box, nullptr);
        const bool isNeighbour = QString::fromUtf8(name ? name : "") == neighbour;
        g_free(name);
        if (const std::optional<QRect> rect = Accessibility::extents(box)) {
            if (isNeighbour)
                beside = rect;
            else
                tabs.append(*rect);
        }
        g_object_unref(box);
    }
    if (!beside)
        return std::nullopt;
    for (const QRect &tab : tabs)
        if (tab.center().y() == beside->center().y())
            return tab.center();
    return std::nullopt;
}

// What the showing text view of that name holds, such as the meeting's transcript.
std::optional<QString> shownText(qint64 pid, const QString &label)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return std::nullopt;
    atspi_accessible_clear_cache(app);
    QList<AtspiAccessible *> views;
    collect(app, [&](AtspiAccessible *node, AtspiRole role, const QString &name) {
        // The tab of the same name is no text view.
        return name == label && role != ATSPI_ROLE_CHECK_BOX && role != ATSPI_ROLE_PUSH_BUTTON && isShowing(node);
    }, views);
    g_object_unref(app);
    std::optional<QString> text;
    for (AtspiAccessible *view : views) {
        // Asked up to -1, Qt answers with the first paragraph only: the length is asked first.
        const gint length = atspi_text_get_character_count(ATSPI_TEXT(view), nullptr);
        if (!text && length > 0)
            if (gchar *held = atspi_text_get_text(ATSPI_TEXT(view), 0, length, nullptr)) {
                text = QString::fromUtf8(held);
                g_free(held);
            }
        g_object_unref(view);
    }
    return text;
}

// The first node of that role on screen whose name starts so; the caller unrefs it.
AtspiAccessible *showingStartingWith(qint64 pid, AtspiRole role, const QString &start)
{
    return showingNode(pid, role, [&](const QString &name) { return name.startsWith(start); });
}

// Presses the node of that role on screen whose name starts so, by its action.
bool pressShowing(qint64 pid, AtspiRole role, const QString &start)
{
    AtspiAccessible *hit = showingStartingWith(pid, role, start);
    if (!hit)
        return false;
    const bool done = Accessibility::act(hit);
    g_object_unref(hit);
    return done;
}

// Writes into the editable node on screen of that name, as an assistive tool does.
bool writeShowing(qint64 pid, const QString &name, const QString &text)
{
    AtspiAccessible *hit = showingNode(pid, ATSPI_ROLE_TEXT, [&](const QString &n) { return n == name; });
    if (!hit)
        return false;
    const bool written = Accessibility::setText(hit, text);
    g_object_unref(hit);
    return written;
}

// The screen point in the middle of `words` inside the text node on screen of that role and name.
std::optional<QPoint> wordsAt(qint64 pid, AtspiRole role, const QString &name, const QString &words)
{
    AtspiAccessible *hit = showingNode(pid, role, [&](const QString &n) { return n == name; });
    if (!hit)
        return std::nullopt;
    std::optional<QPoint> at;
    if (AtspiText *text = atspi_accessible_get_text_iface(hit)) {
        const gint count = atspi_text_get_character_count(text, nullptr);
        gchar *all = atspi_text_get_text(text, 0, count, nullptr);
        const qsizetype found = all ? QString::fromUtf8(all).indexOf(words) : -1;
        g_free(all);
        if (found >= 0) {
            const gint middle = gint(found + words.size() / 2);
            if (AtspiRect *r = atspi_text_get_character_extents(text, middle, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                if (r->width > 0 && r->height > 0)
                    at = QPoint(r->x + r->width / 2, r->y + r->height / 2);
                g_free(r);
            }
        }
        g_object_unref(text);
    }
    g_object_unref(hit);
    return at;
}

class ProgramMeeting : public RealProgram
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
        // The desktop's data folder holds its Trash, as a user's ~/.local/share does.
        QDir().mkpath(qEnvironmentVariable("XDG_DATA_HOME"));
        sound = DesktopSession::instance()->soundServer();
        ASSERT_NE(sound, nullptr);
        // A fresh monitor stream may lose its first two seconds: the speech starts later than that.
        sentence = PulseAudioTestServer::spokenSentence(m_folder.path(), spoken, 2.5);
        ASSERT_FALSE(sentence.isEmpty());
        ASSERT_TRUE(Accessibility::enable());
        m_keyring = std::make_unique<PrivateKeyring>(m_folder.filePath(u"keyring"_s),
                                                     qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(m_keyring->ready());
        ASSERT_TRUE(m_service.listen());
        m_user = m_service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
        m_origin = NativeProfile::serviceOrigin({{u"QUENMAR_API_ORIGIN"_s, m_service.origin()}}, NativeProfile::isRelease());
        x.moveTo({10, 10}); // away from where the pill appears: over it, the pill opens at once
    }

    // What an earlier sign-in leaves: the session's token in the keyring, restored at the start.
    void signIn()
    {
        ASSERT_TRUE(saveSessionToken(profile(), m_origin, m_service.issueToken(m_user.id)));
    }

    // Meetings recorded to a recoverable folder of audio, transcribed after Stop on this computer
    // unless `edit` says otherwise.
    void prepare(const std::function<void(NativeSettings &)> &edit = {})
    {
        QDir().mkpath(profile());
        QFile::setPermissions(profile(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        NativeSettings settings;
        settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
        settings.meetingTranscriptionProvider = MeetingTranscriptionProvider::onDevice;
        if (edit)
            edit(settings);
        runUntilDone(store->saveSettings(settings), 5s);
    }

    // The same, transcribed after Stop by `provider`: on this computer or through the account's
    // meeting-job service.
    void prepare(MeetingTranscriptionProvider provider)
    {
        prepare([provider](NativeSettings &settings) { settings.meetingTranscriptionProvider = provider; });
    }

    void screenshot(const QString &name)
    {
        desktopScreenshot(name);
    }

    // What the program says now, for a failure's message.
    std::string says(Program &quenmar)
    {
        QStringList lines;
        AtspiAccessible *app = Accessibility::application(quenmar.pid());
        if (!app)
            return "no accessible program";
        atspi_accessible_clear_cache(app);
        Accessibility::find(app, [&](AtspiRole role, const QString &name) {
            if ((role == ATSPI_ROLE_LABEL || role == ATSPI_ROLE_PUSH_BUTTON) && !name.isEmpty())
                lines.append(name);
            return false;
        });
        g_object_unref(app);
        return lines.join(u" | "_s).toStdString();
    }

    // The workspace closed, as this desktop has no window manager to keep the bubble above it;
    // then the pill's Meeting notes, until the bubble shows the meeting's Stop.
    void startFromThePill(Program &quenmar)
    {
        const std::optional<Window> workspace = waitForWindow(quenmar);
        ASSERT_TRUE(workspace);
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 30s));
        x.requestClose(*workspace);
        ASSERT_TRUE(eventually([&] { return !x.viewable(*workspace); }));
        std::optional<QPoint> pill, notes;
        ASSERT_TRUE(eventually([&] {
            return (pill = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Open Quenmar controls"_s)).has_value();
        }, 30s)) << "no idle pill: " << says(quenmar);
        x.moveTo(*pill);
        ASSERT_TRUE(eventually([&] {
            return (notes = Accessibility::center(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Meeting notes"_s)).has_value();
        })) << "the pill did not expand";
        x.click(*notes, 1);
        ASSERT_TRUE(eventually([&] { return showingButton(quenmar.pid(), u"Stop meeting"_s); }, 30s))
            << "no meeting started: " << says(quenmar);
    }

    // Presses the saved meeting's row on screen: a push button named by the meeting's title and
    // described by its date, length and "Summary ready".
    bool openMeetingRow(Program &quenmar)
    {
        AtspiAccessible *app = Accessibility::application(quenmar.pid());
        if (!app)
            return false;
        atspi_accessible_clear_cache(app);
        AtspiAccessible *row = describedButton(app, u"Meeting notes"_s, 0);
        g_object_unref(app);
        if (!row)
            return false;
        const bool pressed = Accessibility::act(row);
        g_object_unref(row);
        return pressed;
    }

    static AtspiAccessible *describedButton(AtspiAccessible *node, const QString &label, int depth)
    {
        if (depth > 40)
            return nullptr;
        const int count = atspi_accessible_get_child_count(node, nullptr);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            if (atspi_accessible_get_role(child, nullptr) == ATSPI_ROLE_PUSH_BUTTON) {
                gchar *name = atspi_accessible_get_name(child, nullptr);
                gchar *description = atspi_accessible_get_description(child, nullptr);
                bool match = QString::fromUtf8(name ? name : "") == label
                             && QString::fromUtf8(description ? description : "").endsWith(u", Summary ready");
                if (match) {
                    AtspiStateSet *states = atspi_accessible_get_state_set(child);
                    match = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
                    if (states)
                        g_object_unref(states);
                }
                g_free(name);
                g_free(description);
                if (match)
                    return child;
            }
            if (AtspiAccessible *deeper = describedButton(child, label, depth + 1)) {
                g_object_unref(child);
                return deeper;
            }
            g_object_unref(child);
        }
        return nullptr;
    }

    // SIGTERM, then the quit's end. The account service lives in this process: it keeps answering
    // while the program quits, as a blocking wait would starve a request the quit still makes.
    void quit(Program &quenmar)
    {
        quenmar.signal(SIGTERM);
        std::optional<int> code;
        ASSERT_TRUE(eventually([&] { return (code = quenmar.exitCode(0ms)).has_value(); }, 20s))
            << "the quit did not end: " << says(quenmar);
        ASSERT_EQ(code, 0);
    }

    // The workspace ready for on-device recognition, on its Meeting notes page.
    void openMeetingNotes(Program &quenmar)
    {
        ASSERT_TRUE(waitForWindow(quenmar));
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 30s));
        ASSERT_TRUE(eventually([&] {
            return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Meeting notes"_s, u"Quenmar"_s);
        }));
    }

    // Import audio…, then `file` chosen in the open panel that asks for it.
    void importThroughThePanel(Program &quenmar, const QString &file)
    {
        const QString panel = u"Keep a local copy of this meeting recording. Choose Transcribe or Upload in Saved audio "
                              u"when you are ready."_s;
        ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Import audio…"_s); }))
            << says(quenmar);
        ASSERT_TRUE(eventually([&] { return chooseInOpenPanel(x, quenmar.pid(), panel, file); }, 20s))
            << "no open panel: " << says(quenmar);
    }

    // The page wheeled over its content until that control is inside the window, below the page's
    // header and above its bottom bar; the pointer then goes back to the corner, away from the
    // pill. A busy machine may take several wheel steps at once: a control wheeled past is
    // wheeled back.
    // A meeting killed while it records, which leaves its folder (returned).
    QStringList killWhileRecording()
    {
        {
            Program quenmar(profile(), m_origin);
            startFromThePill(quenmar);
            if (HasFatalFailure())
                return {};
            speak();
            quenmar.signal(SIGKILL);
            [&] { ASSERT_TRUE(quenmar.exitCode(10s).has_value()); }();
        }
        const QStringList left = recordingFolders();
        [&] { ASSERT_EQ(left.size(), 1) << "the killed run left its folder"; }();
        return left;
    }

    // The next start's Meeting notes, which list the interrupted recording.
    void openInterruptedRecording(Program &quenmar)
    {
        ASSERT_TRUE(waitForWindow(quenmar));
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Ready · on-device recognition"_s); }, 30s));
        ASSERT_TRUE(eventually([&] {
            return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Meeting notes"_s, u"Quenmar"_s);
        }));
        ASSERT_TRUE(eventually([&] {
            return Accessibility::shows(quenmar.pid(), u"Interrupted recording retained. Available audio can be recovered."_s);
        }, 15s)) << says(quenmar);
    }

    // Transcribe on device of the one recording in Saved audio.
    void transcribeFromSavedAudio(Program &quenmar)
    {
        scrollIntoView(quenmar, u"Transcribe on device"_s);
        ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
            << says(quenmar);
    }

    void scrollIntoView(Program &quenmar, const QString &button, AtspiRole role = ATSPI_ROLE_PUSH_BUTTON)
    {
        const std::optional<Window> window = waitForWindow(quenmar);
        ASSERT_TRUE(window);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(x.display(), *window, &attributes));
        // A top-level window on this desktop has no frame: its place is on the screen.
        const QRect frame(attributes.x, attributes.y, attributes.width, attributes.height);
        const QRect inside = frame.adjusted(0, 120, 0, -80);
        // Over the content's left side, where its texts are: a picker under the pointer would
        // take the wheel for its own choice.
        const QPoint wheel(frame.left() + 270, frame.center().y());
        std::optional<QPoint> last;
        EXPECT_TRUE(eventually([&] {
            if (AtspiAccessible *hit = showingNode(quenmar.pid(), role, [&](const QString &name) { return name == button; })) {
                const std::optional<QPoint> at = Accessibility::middle(hit);
                g_object_unref(hit);
                last = at;
                if (at && inside.contains(*at))
                    return true;
                x.click(wheel, at && at->y() < inside.top() ? 4 : 5);
                return false;
            }
            x.click(wheel, 5);
            return false;
        })) << button.toStdString() << " stayed out of view, last at "
            << (last ? std::to_string(last->x()) + "," + std::to_string(last->y()) : std::string("none")) << " in "
            << frame.width() << "×" << frame.height() << "+" << frame.x() << "+" << frame.y();
        if (HasFailure())
            screenshot(u"scroll-failed.png"_s);
        x.moveTo({10, 10});
    }

    // The speech played into the microphone, to its end.
    void speak()
    {
        std::unique_ptr<ChildProcess> playing = sound->play(sentence);
        ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    }

    // The meeting folders under the profile's recordings, each with its audio still there.
    QStringList recordingFolders() const
    {
        QStringList folders;
        QDirIterator it(profile(), {u"*.m4a"_s, u"*.flac"_s, u"*.wav"_s, u"*.caf"_s}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            folders.append(QFileInfo(it.next()).absolutePath());
        folders.removeDuplicates();
        return folders;
    }

    QList<SavedTranscript> savedMeetings()
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        if (!store)
            return {};
        QList<SavedTranscript> meetings;
        for (const SavedTranscript &record : runUntilDone(store->snapshot(), 5s).history) {
            if (record.mode == CaptureMode::meeting)
                meetings.append(record);
        }
        return meetings;
    }

    // A meeting saved earlier from both sources: the microphone's speaker, two voices of the
    // call, and the call's second turn heard again by the microphone, flagged as its echo.
    struct Seeded
    {
        SavedTranscript meeting;
        QUuid you, second, third, echo;
    };
    // `asHeard`: the turns as recognition gives them, lower case and unpunctuated.
    Seeded seedTwoSourceMeeting(bool asHeard = false)
    {
        Seeded s;
        SavedTranscript &t = s.meeting;
        t.id = QUuid::createUuid();
        t.createdAt = Date::now();
        t.mode = CaptureMode::meeting;
        t.title = u"Kitchen planning"_s;
        t.delivery = u"Saved meeting transcript"_s;
        t.duration = 14;
        s.you = QUuid::createUuid();
        s.second = QUuid::createUuid();
        s.third = QUuid::createUuid();
        t.speakers = {{s.you, u"You"_s, AudioChannel::microphone, {}, {}, {}},
                      {s.second, u"Speaker 2"_s, AudioChannel::system, {}, {}, {}},
                      {s.third, u"Speaker 3"_s, AudioChannel::system, {}, {}, {}}};
        const auto turn = [&](const QString &text, double start, AudioChannel channel, QUuid speaker, std::optional<bool> echo) {
            TranscriptSegment segment;
            segment.id = QUuid::createUuid();
            segment.text = asHeard ? text.toLower().chopped(1) : text;
            segment.start = start;
            segment.duration = 3;
            segment.channel = channel;
            segment.speakerID = speaker;
            segment.echo = echo;
            t.segments.append(segment);
            return segment.id;
        };
        turn(u"We agreed to ship the kitchen window."_s, 0, AudioChannel::microphone, s.you, {});
        turn(u"The builder comes on Monday."_s, 4, AudioChannel::system, s.second, {});
        s.echo = turn(u"The builder comes on Monday."_s, 4.2, AudioChannel::microphone, s.you, true);
        turn(u"I will order the glass."_s, 9, AudioChannel::system, s.third, {});
        QStringList lines;
        for (const TranscriptSegment &segment : std::as_const(t.segments))
            lines.append(segment.text);
        t.text = t.rawText = lines.join(u'\n');
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        if (store)
            runUntilDone(store->append(t, true), 5s);
        return s;
    }

    // The meeting as store.json holds it now.
    QJsonObject stored(const QUuid &id) const
    {
        QFile file(profile() + u"/store.json"_s);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QString wanted = id.toString(QUuid::WithoutBraces);
        for (const QJsonValue &t : QJsonDocument::fromJson(file.readAll()).object().value(u"history"_s).toArray())
            if (t.toObject().value(u"id"_s).toString().compare(wanted, Qt::CaseInsensitive) == 0)
                return t.toObject();
        return {};
    }

    static QJsonObject byID(const QJsonArray &items, const QUuid &id)
    {
        const QString wanted = id.toString(QUuid::WithoutBraces);
        for (const QJsonValue &item : items)
            if (item.toObject().value(u"id"_s).toString().compare(wanted, Qt::CaseInsensitive) == 0)
                return item.toObject();
        return {};
    }

    // Clicks the detail's tab of that name, as a user does: its action would only toggle it.
    bool clickTab(Program &quenmar, const QString &tab)
    {
        AtspiAccessible *hit = showingNode(quenmar.pid(), ATSPI_ROLE_CHECK_BOX, [&](const QString &n) { return n == tab; });
        if (!hit)
            return false;
        const std::optional<QPoint> at = Accessibility::middle(hit);
        g_object_unref(hit);
        if (at)
            x.click(*at, 1);
        return at.has_value();
    }

    PulseAudioTestServer *sound = nullptr;
    const QString spoken = u"we agreed to ship the kitchen window and i will call the builder"_s;
    QString sentence;
    std::unique_ptr<PrivateKeyring> m_keyring;
    TestAccountService m_service;
    TestAccountService::Account m_user;
    QString m_origin;
};

TEST_F(ProgramMeeting, ARecordedMeetingIsTranscribedSavedSummarizedAndEdited)
{
    signIn();
    prepare();
    if (HasFatalFailure())
        return;
    Program quenmar(profile(), m_origin);
    startFromThePill(quenmar);
    if (HasFatalFailure())
        return;
    speak();
    screenshot(u"meeting-program-recording.png"_s);
    const QStringList recorded = recordingFolders();
    ASSERT_EQ(recorded.size(), 1) << "the recording writes one folder under the profile";

    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Stop meeting"_s));
    // Transcribed on this computer and saved, then the notes through the account's relay, which
    // cites the saved turns; the workspace shows the meeting's summary.
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Summary ready"_s); }, 60s))
        << "no summary: " << says(quenmar);
    EXPECT_EQ(m_service.requestCount(summaryPath), 1) << "one section, one relay request";
    ASSERT_TRUE(eventually([&] { return openMeetingRow(quenmar); })) << says(quenmar);
    std::optional<QString> point;
    ASSERT_TRUE(eventually([&] {
        return (point = Accessibility::showing(quenmar.pid(), [](const QString &name) { return name.startsWith(u"Discussed: "); }))
            .has_value();
    }, 15s)) << "no summary point: " << says(quenmar);
    screenshot(u"meeting-program-summary.png"_s);

    // The personal notes, written in their sheet and saved.
    const QString written = u"Call the builder on Monday."_s;
    // The detail's tabs are checkable buttons, seen as check boxes, whose action only toggles
    // them: the tab is clicked as a user does.
    std::optional<QPoint> tab;
    ASSERT_TRUE(eventually([&] {
        return (tab = Accessibility::center(quenmar.pid(), ATSPI_ROLE_CHECK_BOX, u"Your notes"_s)).has_value();
    })) << says(quenmar);
    x.click(*tab, 1);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Add notes"_s); }))
        << says(quenmar);
    AtspiAccessible *editor = nullptr;
    ASSERT_TRUE(eventually([&] {
        editor = showingNode(quenmar.pid(), ATSPI_ROLE_TEXT, [](const QString &name) { return name == u"Personal meeting notes"; });
        return editor != nullptr;
    })) << "no notes sheet: " << says(quenmar);
    const QByteArray utf8 = written.toUtf8();
    const bool typed = atspi_editable_text_set_text_contents(ATSPI_EDITABLE_TEXT(editor), utf8.constData(), nullptr);
    g_object_unref(editor);
    ASSERT_TRUE(typed);
    screenshot(u"meeting-program-notes-sheet.png"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Save notes"_s); }));
    ASSERT_TRUE(eventually([&] { return showingButton(quenmar.pid(), u"Edit notes"_s); }, 15s))
        << "the notes were not saved: " << says(quenmar);
    screenshot(u"meeting-program-notes-saved.png"_s);

    // A quit with the notebook window still open ends the program, and what the window showed is on disk.
    quenmar.signal(SIGTERM);
    std::optional<int> exit;
    ASSERT_TRUE(eventually([&] { return (exit = quenmar.exitCode(0ms)).has_value(); }, 20s)) << "the quit hung: " << says(quenmar);
    EXPECT_EQ(exit, 0);
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    const SavedTranscript &meeting = meetings.first();
    EXPECT_FALSE(meeting.text.trimmed().isEmpty());
    ASSERT_FALSE(meeting.segments.isEmpty());
    EXPECT_EQ(meeting.notes, written);
    ASSERT_TRUE(meeting.meetingReview);
    EXPECT_EQ(meeting.meetingReview->model, u"quenmar-relay-notes");
    ASSERT_EQ(meeting.meetingReview->summary.size(), 1);
    EXPECT_EQ(meeting.meetingReview->summary.first().text, *point);
    QSet<QUuid> turns;
    for (const TranscriptSegment &segment : meeting.segments)
        turns.insert(segment.id);
    for (const QUuid &cited : meeting.meetingReview->summary.first().segmentIDs)
        EXPECT_TRUE(turns.contains(cited)) << "the point cites a turn the meeting does not hold";
    // Saved and verified, so its audio left the profile for the desktop's Trash.
    EXPECT_TRUE(recordingFolders().isEmpty()) << recordingFolders().join(u", "_s).toStdString();
    const QString trashed = qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash/files/"_s + QFileInfo(recorded.first()).fileName();
    EXPECT_TRUE(QFileInfo::exists(trashed + u"/microphone.wav"_s)) << trashed.toStdString();
}

// Online: each track with audio goes to its own job of the account's meeting-job service, which is
// polled until it answers with speaker-labelled words over the track's speech. The meeting is saved
// with them and shown, each job is deleted once and submitted once, and the audio goes to the Trash.
TEST_F(ProgramMeeting, AMeetingIsTranscribedOnlineThroughTheMeetingJobService)
{
    signIn();
    prepare(MeetingTranscriptionProvider::online);
    if (HasFatalFailure())
        return;
    // The other participant, heard through the meeting audio after the microphone's sentence.
    const QString other = m_folder.filePath(u"other"_s);
    QDir().mkpath(other);
    const QString answer = PulseAudioTestServer::spokenSentence(other, u"thanks i will send the drawings tomorrow"_s, 1);
    ASSERT_FALSE(answer.isEmpty());
    MeetingJobRoutes &jobs = m_service.meetingJobs;
    jobs.lines = {u"We agreed to ship the kitchen window."_s, u"Thanks, I will send the drawings tomorrow."_s};
    jobs.pollsBeforeCompletion = 0;
    jobs.hold = true;

    Program quenmar(profile(), m_origin);
    startFromThePill(quenmar);
    if (HasFatalFailure())
        return;
    speak();
    std::unique_ptr<ChildProcess> playing = sound->play(answer, u"vsink"_s);
    ASSERT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    const QStringList recorded = recordingFolders();
    ASSERT_EQ(recorded.size(), 1);
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Stop meeting"_s));

    // The service holds the first job in processing while the program polls it.
    const auto processing = [&] {
        return std::any_of(jobs.jobs().begin(), jobs.jobs().end(),
                           [](const MeetingJobRoutes::Job &job) { return job.state == u"processing" && job.polls > 0; });
    };
    ASSERT_TRUE(eventually(processing, 60s)) << "no job polled: " << says(quenmar);
    std::optional<QString> working;
    ASSERT_TRUE(eventually([&] {
        return (working = Accessibility::showing(quenmar.pid(), [](const QString &name) { return name.startsWith(u"Transcribing "); }))
            .has_value();
    })) << says(quenmar);
    EXPECT_EQ(*working, u"Transcribing Microphone…") << "the microphone's track goes first";
    screenshot(u"meeting-program-online-transcribing.png"_s);
    jobs.hold = false;

    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Summary ready"_s); }, 60s))
        << "not saved and summarised: " << says(quenmar);
    ASSERT_TRUE(eventually([&] { return openMeetingRow(quenmar); })) << says(quenmar);
    std::optional<QPoint> tab;
    ASSERT_TRUE(eventually([&] { return (tab = tabBeside(quenmar.pid(), u"Transcript"_s, u"Your notes"_s)).has_value(); }))
        << says(quenmar);
    x.click(*tab, 1);
    std::optional<QString> shown;
    ASSERT_TRUE(eventually([&] {
        shown = shownText(quenmar.pid(), u"Transcript"_s);
        return shown && shown->contains(jobs.lines[0]) && shown->contains(jobs.lines[1]);
    }, 15s)) << "the service's words are not shown: " << shown.value_or(QString()).toStdString() << " | " << says(quenmar);
    screenshot(u"meeting-program-online-transcript.png"_s);
    quit(quenmar);

    // One job per track, each reserved at its upload's size, submitted once and deleted.
    ASSERT_EQ(jobs.jobs().size(), 2);
    for (const MeetingJobRoutes::Job &job : jobs.jobs()) {
        EXPECT_EQ(job.submits, 1);
        EXPECT_EQ(job.state, u"deleted");
        EXPECT_EQ(job.uploadedBytes, QJsonDocument::fromJson(job.reservation).object().value(u"audioBytes").toInteger());
        EXPECT_TRUE(job.speech) << "a track without the speech played into it";
    }
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    const SavedTranscript &meeting = meetings.first();
    ASSERT_EQ(meeting.segments.size(), 2) << meeting.text.toStdString();
    // In time order: the microphone's sentence, padded by 2.5 s, then the other participant's.
    EXPECT_EQ(meeting.segments[0].text, jobs.lines[0]);
    EXPECT_EQ(meeting.segments[1].text, jobs.lines[1]);
    EXPECT_GT(meeting.segments[0].start, 1.5);
    EXPECT_GT(meeting.segments[1].start, meeting.segments[0].end());
    EXPECT_EQ(meeting.segments[0].channel, AudioChannel::microphone);
    EXPECT_EQ(meeting.segments[1].channel, AudioChannel::system);
    EXPECT_TRUE(recordingFolders().isEmpty()) << recordingFolders().join(u", "_s).toStdString();
    const QString trashed = qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash/files/"_s + QFileInfo(recorded.first()).fileName();
    EXPECT_TRUE(QFileInfo::exists(trashed + u"/microphone.wav"_s)) << trashed.toStdString();
}

// Killed while recording: the next start lists the interrupted recording with its audio, and
// transcribing it on this computer saves the meeting.
TEST_F(ProgramMeeting, AMeetingKilledWhileRecordingIsRecoveredAtTheNextStart)
{
    prepare();
    if (HasFatalFailure())
        return;
    const QStringList left = killWhileRecording();
    if (HasFatalFailure())
        return;
    const QFileInfo audio(left.first() + u"/microphone.wav"_s);
    EXPECT_GT(audio.size(), 24'000 * 2) << "at least a second of audio reached the disk";

    Program quenmar(profile(), m_origin);
    openInterruptedRecording(quenmar);
    if (HasFatalFailure())
        return;
    scrollIntoView(quenmar, u"Transcribe on device"_s);
    screenshot(u"meeting-recover-interrupted-recording.png"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
        << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Meeting saved. Audio moved to Trash."_s); }, 60s))
        << says(quenmar);
    quit(quenmar);
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_FALSE(meetings.first().segments.isEmpty());
}

// A saved recording damaged on disk after it was listed: its reading says why it failed, nothing
// offers the same reading again, and the audio stays where it was.
TEST_F(ProgramMeeting, ASavedRecordingDamagedOnDiskIsNotOfferedAgain)
{
    prepare();
    if (HasFatalFailure())
        return;
    const QStringList left = killWhileRecording();
    if (HasFatalFailure())
        return;

    Program quenmar(profile(), m_origin);
    openInterruptedRecording(quenmar);
    if (HasFatalFailure())
        return;
    // Listed, then overwritten in place, as a damaged disk or another program may leave it.
    const QByteArray garbage(64 * 1024, 'x');
    for (const QString &track : QDir(left.first()).entryList({u"*.wav"_s}, QDir::Files)) {
        QFile file(left.first() + u'/' + track);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << track.toStdString();
        file.write(garbage);
    }
    scrollIntoView(quenmar, u"Transcribe on device"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }, 30s))
        << says(quenmar);
    // The reading finds the damage: the reason is said, and nothing offers the same reading again.
    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Recording retained for recovery."_s)
               && !showingButton(quenmar.pid(), u"Transcribe on device"_s);
    }, 60s)) << says(quenmar);
    EXPECT_NE(says(quenmar).find("A retained recording has an unsupported WAV format."), std::string::npos) << says(quenmar);
    screenshot(u"meeting-saved-recording-unreadable.png"_s);
    // Saved audio names the folder it could not open, and never says it holds none.
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"A recording that cannot be opened"_s)
               && Accessibility::shows(quenmar.pid(), left.first())
               && !Accessibility::shows(quenmar.pid(), u"No saved audio yet"_s);
    }, 15s)) << says(quenmar);
    scrollIntoView(quenmar, u"A retained recording has an unsupported WAV format. Quenmar leaves its files as they are: "
                            u"open the folder in your file manager to keep them elsewhere or move them to Trash."_s,
                   ATSPI_ROLE_LABEL);
    screenshot(u"meeting-saved-audio-cannot-be-opened.png"_s);
    quit(quenmar);
    EXPECT_EQ(recordingFolders(), left) << "the recording was kept";
    EXPECT_TRUE(savedMeetings().isEmpty());
}

// A file chosen in the real open panel is kept as a saved recording, listed ready to process, and
// transcribing it on this computer saves it as a meeting; the chosen file is left as it was. A file
// that holds no audio stops the import with the storage's reason and lists nothing.
TEST_F(ProgramMeeting, AnAudioFileImportedThroughTheOpenPanelBecomesAMeeting)
{
    prepare();
    if (HasFatalFailure())
        return;
    const QString broken = m_folder.filePath(u"broken.wav"_s);
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF") + QByteArray(60, '\x7f'));
    }
    Program quenmar(profile(), m_origin);
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    const struct
    {
        const char *name;
        QString file;
        QString outcome;
        QString reason;
        qsizetype listed;
    } cases[] = {
        {"no audio", broken, u"Import stopped. Any accepted audio remains available in Saved audio."_s,
         u"The audio file could not be opened (Format not recognised)."_s, 0},
        {"a recording", sentence,
         u"Recording imported. Choose Transcribe or Upload in Saved audio. The original file is unchanged."_s, {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = [&] {
            QFile file(c.file);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        ASSERT_FALSE(before.isEmpty());
        importThroughThePanel(quenmar, c.file);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), c.outcome); }, 30s)) << says(quenmar);
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(Accessibility::shows(quenmar.pid(), c.reason)) << says(quenmar);
        }
        // Said once: the page's status line, not again in the line above the page.
        EXPECT_EQ(showingCount(quenmar.pid(), c.outcome), 1) << says(quenmar);
        if (c.listed)
            screenshot(u"meeting-import-outcome.png"_s);
        EXPECT_EQ(recordingFolders().size(), c.listed);
        QFile file(c.file);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << "the chosen file changed";
    }
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Recording saved. Ready to process."_s); }))
        << says(quenmar);
    scrollIntoView(quenmar, u"Transcribe on device"_s);
    screenshot(u"meeting-import-saved-audio.png"_s);

    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
        << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Meeting saved. Audio moved to Trash."_s); }, 60s))
        << says(quenmar);
    quit(quenmar);
    if (HasFatalFailure())
        return;
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_FALSE(meetings.first().text.trimmed().isEmpty());
    EXPECT_FALSE(meetings.first().segments.isEmpty());
}

// Presses the button of that name inside the program's window of that title, such as a
// confirmation whose button has the same name as the row's that opened it.
bool pressInWindow(qint64 pid, const QString &window, const QString &label)
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return false;
    atspi_accessible_clear_cache(app);
    AtspiAccessible *top = Accessibility::topLevel(
        app, [&](AtspiAccessible *node, const QString &name) { return name == window && isShowing(node); });
    g_object_unref(app);
    if (!top)
        return false;
    AtspiAccessible *hit = showingIn(top, ATSPI_ROLE_PUSH_BUTTON, [&](const QString &name) { return name == label; }, 0);
    g_object_unref(top);
    if (!hit)
        return false;
    const bool done = Accessibility::act(hit);
    g_object_unref(hit);
    return done;
}

// A saved meeting whose audio stayed on this computer (the Trash could not be made when it was
// transcribed) is listed in Saved audio with its transcript; once the Trash can be made again,
// Move audio to Trash, confirmed, takes the recording's folder to the desktop's Trash with its
// restore record, the row leaves the list and the meeting in store.json is as it was.
TEST_F(ProgramMeeting, SavedAudioMovedToTheTrashLeavesTheListAndKeepsTheMeeting)
{
    prepare();
    if (HasFatalFailure())
        return;
    // A data folder of this test's own, as earlier tests leave a Trash in the desktop's; a file
    // where its Trash goes: the Trash cannot be made, so the transcribed audio stays.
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
    const qint64 pid = quenmar.pid();
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    importThroughThePanel(quenmar, sentence);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }, 30s))
        << says(quenmar);
    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Meeting saved. The audio could not be moved to Trash; use Settings > Recordings."_s);
    }, 60s)) << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Transcript available. Original audio retained."_s); }))
        << says(quenmar);
    const QStringList folders = recordingFolders();
    ASSERT_EQ(folders.size(), 1);
    const QString folder = folders.first();
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_FALSE(files.isEmpty());
    const QJsonArray history = [&] {
        QFile file(profile() + u"/store.json"_s);
        return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object().value(u"history"_s).toArray()
                                              : QJsonArray();
    }();
    ASSERT_EQ(history.size(), 1) << "the transcribed meeting is not in store.json";
    const QJsonObject meeting = history.first().toObject();
    const QUuid id(meeting.value(u"id"_s).toString());
    ASSERT_FALSE(id.isNull());

    ASSERT_TRUE(QFile::remove(trash));
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_PUSH_BUTTON, u"Move audio to Trash"_s); })) << says(quenmar);
    ASSERT_TRUE(eventually([&] { return pressInWindow(pid, u"Move saved audio to Trash?"_s, u"Move audio to Trash"_s); }))
        << "no confirmation: " << says(quenmar);

    // What the user sees: the outcome, and the list without the row.
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"Audio moved to Trash. The available transcript and notes are unchanged."_s);
    }, 30s)) << says(quenmar);
    EXPECT_TRUE(eventually([&] {
        return Accessibility::shows(pid, u"No saved audio yet"_s) && !showingButton(pid, u"Move audio to Trash"_s)
               && !Accessibility::shows(pid, u"Transcript available. Original audio retained."_s);
    })) << "the row stayed: " << says(quenmar);
    scrollIntoView(quenmar, u"No saved audio yet"_s, ATSPI_ROLE_LABEL);
    screenshot(u"meeting-saved-audio-moved-to-trash.png"_s);

    // What the disk holds: the folder in the Trash, whole, with the record that restores it.
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(recordingFolders().isEmpty()) << recordingFolders().join(u", "_s).toStdString();
    const QString name = QFileInfo(folder).fileName();
    const QString trashed = trash + u"/files/"_s + name;
    EXPECT_EQ(QDir(trashed).entryList(QDir::Files | QDir::Hidden).join(u", "_s), files.join(u", "_s)) << trashed.toStdString();
    QFile info(trash + u"/info/"_s + name + u".trashinfo"_s);
    ASSERT_TRUE(info.open(QIODevice::ReadOnly)) << info.fileName().toStdString();
    const QByteArray record = info.readAll();
    EXPECT_TRUE(record.startsWith("[Trash Info]\n")) << record.toStdString();
    EXPECT_TRUE(record.contains(QByteArray(QByteArray("\nPath=") + QUrl::toPercentEncoding(QFileInfo(folder).absoluteFilePath(), "/") + '\n')))
        << record.toStdString();
    EXPECT_TRUE(record.contains("\nDeletionDate=")) << record.toStdString();

    // The transcript and its meeting stay as they were, listed among the meetings.
    EXPECT_EQ(stored(id), meeting);
    EXPECT_TRUE(eventually([&] {
        AtspiAccessible *app = Accessibility::application(pid);
        if (!app)
            return false;
        atspi_accessible_clear_cache(app);
        QList<AtspiAccessible *> rows;
        collect(app, [](AtspiAccessible *node, AtspiRole role, const QString &n) {
            if (role != ATSPI_ROLE_PUSH_BUTTON || n != u"Meeting notes" || !isShowing(node))
                return false;
            gchar *description = atspi_accessible_get_description(node, nullptr);
            const bool transcript = QString::fromUtf8(description ? description : "").endsWith(u"Transcript");
            g_free(description);
            return transcript;
        }, rows);
        g_object_unref(app);
        for (AtspiAccessible *row : std::as_const(rows))
            g_object_unref(row);
        return rows.size() == 1;
    })) << "the meeting left the list: " << says(quenmar);
    quit(quenmar);
    if (HasFatalFailure())
        return;
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_EQ(meetings.first().id, id);
    EXPECT_FALSE(meetings.first().segments.isEmpty());
}

// A saved meeting recording whose transcript History lost (here: removed from the store while the
// program was closed) is offered for recovery, and recovering it rebuilds the meeting under its own
// id from the kept audio. The Trash is on another disk, so the audio stays after each
// transcription, as it does for a user whose Trash failed.
TEST_F(ProgramMeeting, AMeetingWhoseTranscriptIsMissingIsRebuiltFromItsAudio)
{
    prepare();
    if (HasFatalFailure())
        return;
    // A data folder on another disk than the profile: its Trash cannot take the recordings' folders.
    QTemporaryDir elsewhere(u"/dev/shm/quenmar-data-XXXXXX"_s);
    struct stat profileDisk{}, dataDisk{};
    if (!elsewhere.isValid() || ::stat(QFile::encodeName(profile()).constData(), &profileDisk) != 0
        || ::stat(QFile::encodeName(elsewhere.path()).constData(), &dataDisk) != 0 || profileDisk.st_dev == dataDisk.st_dev)
        GTEST_SKIP() << "no second disk for the Trash in /dev/shm";
    QProcessEnvironment noTrash;
    noTrash.insert(u"XDG_DATA_HOME"_s, elsewhere.path());
    const QString kept = u"Meeting saved. The audio could not be moved to Trash; use Settings > Recordings."_s;
    {
        Program quenmar(profile(), m_origin, {}, noTrash);
        openMeetingNotes(quenmar);
        if (HasFatalFailure())
            return;
        importThroughThePanel(quenmar, sentence);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }, 30s))
            << says(quenmar);
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), kept); }, 60s)) << says(quenmar);
        quit(quenmar);
        if (HasFatalFailure())
            return;
    }
    const QList<SavedTranscript> first = savedMeetings();
    ASSERT_EQ(first.size(), 1);
    const QUuid id = first.first().id;
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        runUntilDone(store->removeTranscript(id), 5s);
    }
    ASSERT_TRUE(savedMeetings().isEmpty());
    ASSERT_EQ(recordingFolders().size(), 1) << "the audio left with the transcript";

    Program quenmar(profile(), m_origin, {}, noTrash);
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"The transcript is missing from History. Original audio is available for recovery."_s);
    }, 15s)) << says(quenmar);
    scrollIntoView(quenmar, u"Recover transcript…"_s);
    screenshot(u"meeting-recover-missing-transcript.png"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Recover transcript…"_s); }))
        << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Recover transcript"_s); }))
        << "no confirmation: " << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), kept); }, 60s)) << says(quenmar);
    quit(quenmar);
    if (HasFatalFailure())
        return;
    const QList<SavedTranscript> rebuilt = savedMeetings();
    ASSERT_EQ(rebuilt.size(), 1);
    EXPECT_EQ(rebuilt.first().id, id);
    EXPECT_FALSE(rebuilt.first().segments.isEmpty());
    EXPECT_EQ(recordingFolders().size(), 1) << "recovery never changes the audio";
}

namespace {

// A two-voice conversation of `seconds`, as each track's samples.
QMap<AudioChannel, QByteArray> conversationTracks(double seconds, const QMap<AudioChannel, QList<SpokenTurn>> &turns)
{
    return {{AudioChannel::microphone, spokenTrack(turns.value(AudioChannel::microphone), seconds)},
            {AudioChannel::system, spokenTrack(turns.value(AudioChannel::system), seconds, u"en-us"_s)}};
}

// The percent a work title shows, "Transcribing… 40 %…", or -1.
int percentOf(const QString &title)
{
    static const QRegularExpression pattern(u"^Transcribing… (\\d+) %"_s);
    const QRegularExpressionMatch match = pattern.match(title);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

std::optional<QString> transcribing(qint64 pid)
{
    return Accessibility::showing(pid, [](const QString &name) { return percentOf(name) >= 0; });
}

} // namespace

// A two-minute meeting of two voices, recorded from the microphone and the meeting audio, is
// transcribed after Stop on this computer with its progress shown, on a machine kept busy, and
// saved with both speakers' turns within a quarter of its length.
TEST_F(ProgramMeeting, ATwoMinuteMeetingIsTranscribedWithItsProgressOnABusyMachine)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a long case: the regular build runs it";
#endif
    prepare();
    if (HasFatalFailure())
        return;
    constexpr double seconds = 120;
    const QMap<AudioChannel, QList<SpokenTurn>> turns = conversation(seconds);
    const QMap<AudioChannel, QByteArray> tracks = conversationTracks(seconds, turns);
    const QString mine = m_folder.filePath(u"mine.wav"_s), theirs = m_folder.filePath(u"theirs.wav"_s);
    ASSERT_TRUE(writeTrackFile(tracks.value(AudioChannel::microphone), mine));
    ASSERT_TRUE(writeTrackFile(tracks.value(AudioChannel::system), theirs));

    Program quenmar(profile(), m_origin);
    startFromThePill(quenmar);
    if (HasFatalFailure())
        return;
    std::unique_ptr<ChildProcess> speaking = sound->play(mine);
    std::unique_ptr<ChildProcess> answering = sound->play(theirs, u"vsink"_s);
    ASSERT_TRUE(eventually([&] { return speaking->waitForExit(0ms); }, 150s));
    ASSERT_TRUE(eventually([&] { return answering->waitForExit(0ms); }, 10s));

    // Four cores kept busy while the program transcribes, beside whatever else the machine runs.
    std::vector<std::unique_ptr<ChildProcess>> busy;
    for (int i = 0; i < 4; ++i)
        busy.push_back(std::make_unique<ChildProcess>(u"/bin/sh"_s, QStringList{u"-c"_s, u"while :; do :; done"_s}));
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Stop meeting"_s));
    std::optional<QString> progress;
    ASSERT_TRUE(eventually([&] { return (progress = transcribing(quenmar.pid())).has_value(); }, 30s)) << says(quenmar);
    screenshot(u"meeting-transcribing-progress.png"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Meeting saved. Audio moved to Trash."_s); }, 90s))
        << "last shown " << progress.value_or(QString()).toStdString() << ": " << says(quenmar);
    const double elapsed = double(took.elapsed()) / 1000;
    busy.clear();
    screenshot(u"meeting-transcribed-notebook.png"_s);
    std::cerr << "two-minute meeting saved " << elapsed << " s after Stop on a busy machine\n";
    EXPECT_LE(elapsed, seconds * 0.25) << "slower than a quarter of the meeting";
    quit(quenmar);
    if (HasFatalFailure())
        return;
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
        QStringList heard;
        for (const TranscriptSegment &segment : meetings.first().segments)
            if (segment.channel == channel)
                heard.append(segment.text);
        const QList<SpokenTurn> said = turns.value(channel);
        EXPECT_GE(heard.size(), said.size() / 2) << "turns of the " << int(channel) << " track lost";
        EXPECT_LT(wordErrorRate(referenceText(said), heard.join(u' ')), 0.8) << heard.join(u" / "_s).toStdString();
    }
}

// A ten-minute recording in Saved audio, saved as the recorder saves one, is transcribed from
// Transcribe on device with its progress in the card; Stop processing halfway keeps it ready, and
// transcribing it again saves the meeting.
TEST_F(ProgramMeeting, ATenMinuteSavedRecordingStopsHalfwayKeptAndIsThenSaved)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a long case: the regular build runs it";
#endif
    prepare();
    if (HasFatalFailure())
        return;
    constexpr double seconds = 600;
    const QMap<AudioChannel, QList<SpokenTurn>> turns = conversation(seconds);
    const SavedMeeting saved = saveMeeting(profile() + u"/Recordings"_s, QUuid::createUuid(), conversationTracks(seconds, turns));
    ASSERT_EQ(recordingFolders().size(), 1);
    const QString ready = u"Recording saved. Ready to process."_s;

    Program quenmar(profile(), m_origin);
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), ready); }, 15s)) << says(quenmar);
    scrollIntoView(quenmar, u"Transcribe on device"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
        << says(quenmar);
    std::optional<QString> progress;
    ASSERT_TRUE(eventually([&] {
        progress = transcribing(quenmar.pid());
        return progress && percentOf(*progress) >= 40;
    }, 120s)) << "last shown " << progress.value_or(QString()).toStdString() << ": " << says(quenmar);
    screenshot(u"meeting-saved-audio-transcribing.png"_s);
    ASSERT_TRUE(Accessibility::pressWhenShown(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Stop processing"_s)) << says(quenmar);
    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Stopped. Local audio and known cloud jobs are retained for recovery."_s);
    }, 30s)) << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), ready); }, 15s)) << says(quenmar);
    EXPECT_TRUE(savedMeetings().isEmpty());
    EXPECT_EQ(recordingFolders().size(), 1) << "the stop lost the recording";

    scrollIntoView(quenmar, u"Transcribe on device"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
        << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), u"Meeting saved. Audio moved to Trash."_s); }, 120s))
        << says(quenmar);
    quit(quenmar);
    if (HasFatalFailure())
        return;
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_EQ(meetings.first().id, saved.recording.id);
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system})
        EXPECT_TRUE(std::any_of(meetings.first().segments.begin(), meetings.first().segments.end(),
                                [channel](const TranscriptSegment &s) { return s.channel == channel; }));
}

// Killed while it transcribes a saved recording: the next start lists the recording with its
// audio, ready to transcribe again, and nothing was saved or moved.
TEST_F(ProgramMeeting, AMeetingKilledWhileItIsTranscribedIsOfferedAgainAtTheNextStart)
{
    prepare();
    if (HasFatalFailure())
        return;
    constexpr double seconds = 120;
    saveMeeting(profile() + u"/Recordings"_s, QUuid::createUuid(), conversationTracks(seconds, conversation(seconds)));
    const QString ready = u"Recording saved. Ready to process."_s;
    {
        Program quenmar(profile(), m_origin);
        openMeetingNotes(quenmar);
        if (HasFatalFailure())
            return;
        scrollIntoView(quenmar, u"Transcribe on device"_s);
        ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
            << says(quenmar);
        ASSERT_TRUE(eventually([&] { return transcribing(quenmar.pid()).has_value(); }, 30s)) << says(quenmar);
        quenmar.signal(SIGKILL);
        ASSERT_TRUE(quenmar.exitCode(10s).has_value());
    }
    EXPECT_EQ(recordingFolders().size(), 1);
    EXPECT_TRUE(savedMeetings().isEmpty());
    Program quenmar(profile(), m_origin);
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), ready); }, 15s)) << says(quenmar);
    scrollIntoView(quenmar, u"Transcribe on device"_s);
    screenshot(u"meeting-offered-after-a-kill-while-transcribing.png"_s);
    EXPECT_TRUE(showingButton(quenmar.pid(), u"Transcribe on device"_s)) << says(quenmar);
    quit(quenmar);
}

// A saved two-source meeting reviewed in the detail view: a speaker renamed, two speakers linked,
// the notes written, the raw transcript shown and the echo turn marked as heard; store.json holds
// each change as soon as its sheet or link reports it saved.
TEST_F(ProgramMeeting, TheDetailViewsEditsReachTheStore)
{
    prepare();
    if (HasFatalFailure())
        return;
    const Seeded seeded = seedTwoSourceMeeting();
    ASSERT_FALSE(stored(seeded.meeting.id).isEmpty()) << "no meeting in store.json";
    Program quenmar(profile(), m_origin);
    const qint64 pid = quenmar.pid();
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_PUSH_BUTTON, seeded.meeting.title); }, 15s)) << says(quenmar);

    // Rename: the people tab, the second speaker's Rename, the sheet's name and Save name.
    ASSERT_TRUE(eventually([&] { return clickTab(quenmar, u"People"_s) && showingButton(pid, u"Link speakers…"_s); })) << says(quenmar);
    screenshot(u"meeting-program-review-people.png"_s);
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_PUSH_BUTTON, u"Rename Speaker 2, "_s); })) << says(quenmar);
    ASSERT_TRUE(eventually([&] { return writeShowing(pid, u"Speaker name"_s, u"Grace"_s); })) << "no name sheet: " << says(quenmar);
    ASSERT_TRUE(eventually([&] {
        AtspiAccessible *save = showingNode(pid, ATSPI_ROLE_PUSH_BUTTON, [](const QString &n) { return n == u"Save name"; });
        if (!save)
            return false;
        AtspiStateSet *states = atspi_accessible_get_state_set(save);
        const bool enabled = states && atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
        if (states)
            g_object_unref(states);
        g_object_unref(save);
        return enabled;
    })) << "the name written does not enable Save name";
    screenshot(u"meeting-program-review-rename.png"_s);
    ASSERT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Save name"_s));
    EXPECT_TRUE(eventually([&] {
        return byID(stored(seeded.meeting.id).value(u"speakers"_s).toArray(), seeded.second).value(u"label"_s).toString() == u"Grace";
    }, 15s)) << "the new name is not in store.json";
    ASSERT_TRUE(eventually([&] { return !showingButton(pid, u"Save name"_s); })) << "the name sheet stayed";

    // Link: both call voices, one participant name.
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Link speakers…"_s); })) << says(quenmar);
    for (const QString &box : {u"Grace · "_s, u"Speaker 3 · "_s})
        ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_CHECK_BOX, box); })) << box.toStdString() << ": " << says(quenmar);
    ASSERT_TRUE(eventually([&] { return writeShowing(pid, u"Participant name"_s, u"Grace Hopper"_s); }));
    screenshot(u"meeting-program-review-link.png"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Link speakers"_s); }));
    EXPECT_TRUE(eventually([&] {
        const QJsonArray speakers = stored(seeded.meeting.id).value(u"speakers"_s).toArray();
        const QJsonObject second = byID(speakers, seeded.second), third = byID(speakers, seeded.third);
        const QString participant = second.value(u"participantID"_s).toString();
        return second.value(u"label"_s).toString() == u"Grace Hopper" && third.value(u"label"_s).toString() == u"Grace Hopper"
               && !participant.isEmpty() && third.value(u"participantID"_s).toString() == participant
               && !byID(speakers, seeded.you).contains(u"participantID"_s);
    }, 15s)) << "the link is not in store.json";
    ASSERT_TRUE(eventually([&] { return !showingButton(pid, u"Link speakers"_s); })) << "the link sheet stayed";

    // The personal notes, with markup kept as typed.
    const QString notes = u"Order <b>glass</b> before Monday."_s;
    ASSERT_TRUE(eventually([&] { return clickTab(quenmar, u"Your notes"_s) && showingButton(pid, u"Add notes"_s); })) << says(quenmar);
    ASSERT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Add notes"_s));
    ASSERT_TRUE(eventually([&] { return writeShowing(pid, u"Personal meeting notes"_s, notes); })) << says(quenmar);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Save notes"_s); }));
    EXPECT_TRUE(eventually([&] { return stored(seeded.meeting.id).value(u"notes"_s).toString() == notes; }, 15s))
        << "the notes are not in store.json";
    ASSERT_TRUE(eventually([&] { return showingButton(pid, u"Edit notes"_s); }, 15s)) << says(quenmar);

    // Raw: the echo turn shows its mark; Not an echo, clicked in the text, clears it.
    ASSERT_TRUE(eventually([&] { return clickTab(quenmar, u"Transcript"_s) && showingNode(pid, ATSPI_ROLE_CHECK_BOX, [](const QString &n) { return n == u"Show raw transcript"; }); }))
        << says(quenmar);
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_CHECK_BOX, u"Show raw transcript"_s); }));
    std::optional<QPoint> link;
    for (AtspiRole role : {ATSPI_ROLE_LABEL, ATSPI_ROLE_TEXT}) {
        if (eventually([&] { return (link = wordsAt(pid, role, u"Raw transcript"_s, u"Not an echo"_s)).has_value(); }, role == ATSPI_ROLE_LABEL ? 10s : 1s))
            break;
    }
    ASSERT_TRUE(link) << "no echo mark in the raw transcript: " << says(quenmar);
    screenshot(u"meeting-program-review-raw.png"_s);
    x.click(*link, 1);
    EXPECT_TRUE(eventually([&] {
        const QJsonObject echo = byID(stored(seeded.meeting.id).value(u"segments"_s).toArray(), seeded.echo);
        return echo.contains(u"echo"_s) && !echo.value(u"echo"_s).toBool();
    }, 15s)) << "the turn is still an echo in store.json";
    EXPECT_TRUE(eventually([&] { return !wordsAt(pid, ATSPI_ROLE_LABEL, u"Raw transcript"_s, u"Not an echo"_s)
                                        && !wordsAt(pid, ATSPI_ROLE_TEXT, u"Raw transcript"_s, u"Not an echo"_s); }))
        << "the mark stayed";
    x.moveTo({10, 10});
    screenshot(u"meeting-program-review-not-echo.png"_s);

    // Nothing else of the meeting changed.
    const QJsonObject last = stored(seeded.meeting.id);
    EXPECT_EQ(last.value(u"segments"_s).toArray().size(), seeded.meeting.segments.size());
    EXPECT_EQ(byID(last.value(u"speakers"_s).toArray(), seeded.you).value(u"label"_s).toString(), u"You");
    quit(quenmar);
}

// The relay's cleanup answer for `text`: a capital, a full stop and the weekday's capital, which
// the program's own rules never give.
ScriptedReply cleanedReply(QString text)
{
    text.replace(u"monday"_s, u"Monday"_s);
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    if (!text.endsWith(u'.'))
        text += u'.';
    const QString proposal = QString::fromUtf8(QJsonDocument(QJsonObject{{u"text"_s, text}}).toJson(QJsonDocument::Compact));
    const QJsonObject part{{u"type"_s, u"output_text"_s}, {u"text"_s, proposal}};
    return ScriptedReply::status(200,
                                 R"({"status":"completed","output":[{"type":"message","role":"assistant","status":"completed","content":[)"
                                     + QJsonDocument(part).toJson(QJsonDocument::Compact) + "]}]}",
                                 {{"Content-Type", "application/json"}});
}

// The cleaned transcript asks the account's relay to polish the meeting; the relay's first answer
// fails, so the header gives the reason and Retry. Retry polishes again: the relay's answers reach
// store.json and the cleaned view, and the header goes.
// The whole of a long meeting selected in its cleaned transcript: its menu has the standard
// commands and none of the selection commands, which take at most 4,000 characters.
TEST_F(ProgramMeeting, TheWholeOfALongMeetingSelectedOffersNoSelectionCommands)
{
    prepare();
    if (HasFatalFailure())
        return;
    SavedTranscript long_;
    long_.id = QUuid::createUuid();
    long_.createdAt = Date::now();
    long_.mode = CaptureMode::meeting;
    long_.title = u"Quarterly planning"_s;
    long_.delivery = u"Saved meeting transcript"_s;
    long_.duration = 1500;
    const QUuid you = QUuid::createUuid(), them = QUuid::createUuid();
    long_.speakers = {{you, u"You"_s, AudioChannel::microphone, {}, {}, {}}, {them, u"Speaker 2"_s, AudioChannel::system, {}, {}, {}}};
    QStringList lines;
    for (int i = 0; i < 300; ++i) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.text = u"We go over part %1 of the plan with Marta."_s.arg(i);
        segment.start = i * 5;
        segment.duration = 4;
        segment.channel = i % 2 ? AudioChannel::system : AudioChannel::microphone;
        segment.speakerID = i % 2 ? them : you;
        long_.segments.append(segment);
        lines.append(segment.text);
    }
    long_.text = long_.rawText = lines.join(u'\n');
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        runUntilDone(store->append(long_, true), 5s);
    }
    ASSERT_FALSE(stored(long_.id).isEmpty()) << "no meeting in store.json";
    Program quenmar(profile(), m_origin);
    const qint64 pid = quenmar.pid();
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_PUSH_BUTTON, long_.title); }, 15s)) << says(quenmar);

    // All of its text selected, as an assistive tool selects it.
    std::optional<QPoint> at;
    AtspiRole role = ATSPI_ROLE_TEXT;
    ASSERT_TRUE(eventually([&] {
        for (AtspiRole r : {ATSPI_ROLE_TEXT, ATSPI_ROLE_LABEL})
            if ((at = wordsAt(pid, r, u"Transcript"_s, u"part 1 of the plan"_s))) {
                role = r;
                return true;
            }
        return false;
    }, 20s)) << says(quenmar);
    // The length of the text's selection, after selecting all of it when asked to.
    const auto selection = [&](bool selectAll) {
        AtspiAccessible *hit = showingNode(pid, role, [](const QString &n) { return n == u"Transcript"; });
        if (!hit)
            return -1;
        int length = -1;
        if (AtspiText *text = atspi_accessible_get_text_iface(hit)) {
            const gint count = atspi_text_get_character_count(text, nullptr);
            const bool any = atspi_text_get_n_selections(text, nullptr) > 0;
            if (selectAll && any)
                atspi_text_set_selection(text, 0, 0, count, nullptr);
            else if (selectAll)
                atspi_text_add_selection(text, 0, count, nullptr);
            if (AtspiRange *range = atspi_text_get_selection(text, 0, nullptr)) {
                length = range->end_offset - range->start_offset;
                g_free(range);
            }
            g_object_unref(text);
        }
        g_object_unref(hit);
        return length;
    };
    const int selected = selection(true);
    ASSERT_GT(selected, 4000);
    // Selecting scrolls the text: the click lands near its top, which stays on screen.
    std::optional<QRect> frame;
    ASSERT_TRUE(eventually([&] {
        AtspiAccessible *hit = showingNode(pid, role, [](const QString &n) { return n == u"Transcript"; });
        if (!hit)
            return false;
        frame = Accessibility::extents(hit);
        g_object_unref(hit);
        return frame.has_value();
    }));
    at = QPoint(frame->center().x(), frame->top() + 40);

    // Its menu, walked with the keys as a keyboard user walks it.
    const auto shownWindows = [&] {
        int shown = 0;
        for (const auto &[w, parent] : x.windowsOf(pid))
            shown += parent == DefaultRootWindow(x.display()) && x.viewable(w);
        return shown;
    };
    const int beforeMenu = shownWindows();
    MenuFocus menu;
    x.click(*at, 3);
    const QStringList entries = menu.walk(x);
    screenshot(u"meeting-program-long-selection-menu.png"_s);
    // Let go of once the menu has closed, as a user's key is. Qt's accessibility bridge holds each
    // key until the assistive tools have seen it: a release in the same instant is held for the
    // menu, which is gone when it comes, and Qt drops it without freeing it.
    x.key(XK_Escape, true);
    EXPECT_TRUE(eventually([&] { return shownWindows() <= beforeMenu; }, 5s)) << "Escape left the menu open";
    x.key(XK_Escape, false);
    EXPECT_TRUE(std::any_of(entries.cbegin(), entries.cend(), [](const QString &e) { return e.contains(u"Copy"_s); }))
        << "the menu said: " << entries.join(u" | "_s).toStdString();
    EXPECT_FALSE(entries.contains(u"Add to Dictionary"_s)) << entries.join(u" | "_s).toStdString();
    EXPECT_FALSE(entries.contains(u"Create Snippet\u2026"_s)) << entries.join(u" | "_s).toStdString();
    EXPECT_EQ(selection(false), selected) << "the menu opened on another selection";
    quit(quenmar);
}

TEST_F(ProgramMeeting, RetryOnAFailedCleanupPolishesAgain)
{
    signIn();
    prepare([](NativeSettings &settings) {
        settings.intelligentCleanup = true;
        settings.cleanupProvider = SpeechProvider::openAI;
    });
    if (HasFatalFailure())
        return;
    const Seeded seeded = seedTwoSourceMeeting(true);
    const QByteArray cleanupPath = "/api/v1/quenmar/ai/cleanup";
    int asked = 0;
    m_service.responder = [&](const ReceivedRequest &request) -> std::optional<ScriptedReply> {
        if (request.path() != cleanupPath)
            return std::nullopt;
        if (++asked == 1)
            return ScriptedReply::status(500, R"({"error":"internal"})", {{"Content-Type", "application/json"}});
        return cleanedReply(QJsonDocument::fromJson(request.body).object().value(u"text"_s).toString());
    };
    Program quenmar(profile(), m_origin);
    const qint64 pid = quenmar.pid();
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_PUSH_BUTTON, seeded.meeting.title); }, 15s)) << says(quenmar);
    ASSERT_TRUE(eventually([&] { return clickTab(quenmar, u"Transcript"_s) && showingButton(pid, u"Retry"_s); }, 30s))
        << "no failed cleanup: " << says(quenmar);
    const std::optional<QString> failed =
        Accessibility::showing(pid, [](const QString &name) { return name.startsWith(u"Cleanup didn't finish: "); });
    ASSERT_TRUE(failed) << says(quenmar);
    EXPECT_EQ(*failed, u"Cleanup didn't finish: the service had a problem."_s);
    const int firstRound = asked;
    EXPECT_GE(firstRound, 1);
    EXPECT_FALSE(stored(seeded.meeting.id).contains(u"readableSource"_s)) << "a failed polish was saved as done";
    EXPECT_FALSE(stored(seeded.meeting.id).value(u"text"_s).toString().contains(u"Monday"_s));
    screenshot(u"meeting-program-review-cleanup-failed.png"_s);

    ASSERT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Retry"_s));
    const QString cleaned = u"The builder comes on Monday."_s;
    EXPECT_TRUE(eventually([&] {
        const QJsonObject now = stored(seeded.meeting.id);
        return now.contains(u"readableSource"_s) && now.value(u"text"_s).toString().contains(cleaned);
    }, 30s)) << "the retried polish is not in store.json: " << stored(seeded.meeting.id).value(u"text"_s).toString().toStdString();
    EXPECT_GT(asked, firstRound) << "Retry asked the relay nothing";
    EXPECT_TRUE(eventually([&] {
        return !showingButton(pid, u"Retry"_s)
               && !Accessibility::showing(pid, [](const QString &name) { return name.startsWith(u"Cleanup didn't finish"); });
    })) << says(quenmar);
    EXPECT_TRUE(eventually([&] {
        return wordsAt(pid, ATSPI_ROLE_LABEL, u"Transcript"_s, cleaned) || wordsAt(pid, ATSPI_ROLE_TEXT, u"Transcript"_s, cleaned);
    })) << "the cleaned view does not show the polished text";
    screenshot(u"meeting-program-review-cleanup-retried.png"_s);
    // The turns themselves are as heard: cleanup writes only the readable text.
    const QJsonArray segments = stored(seeded.meeting.id).value(u"segments"_s).toArray();
    ASSERT_FALSE(segments.isEmpty());
    EXPECT_EQ(segments.first().toObject().value(u"text"_s).toString(), seeded.meeting.segments.first().text);
    quit(quenmar);
}

// The settings as store.json holds them now.
QJsonObject storedSettings(const QString &profile)
{
    QFile file(profile + u"/store.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object().value(u"settings"_s).toObject();
}

// The meeting page's Meeting settings opens the settings page at its meetings card; a recording
// limit chosen there and a retention picked from its list are in store.json's settings, and the
// meeting page's limit chip follows.
TEST_F(ProgramMeeting, AMeetingSettingsChangeReachesTheStore)
{
    prepare();
    if (HasFatalFailure())
        return;
    ASSERT_EQ(storedSettings(profile()).value(u"meetingLimitSeconds"_s).toDouble(14400), 14400);
    Program quenmar(profile(), m_origin);
    const qint64 pid = quenmar.pid();
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Meeting settings"_s); })) << says(quenmar);
    // The card's first switch is on screen without scrolling: the page opened at the card, not at its top.
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    XWindowAttributes frame{};
    ASSERT_TRUE(XGetWindowAttributes(x.display(), *window, &frame));
    const QRect inside = QRect(frame.x, frame.y, frame.width, frame.height).adjusted(0, 100, 0, 0);
    std::optional<QPoint> suggest;
    EXPECT_TRUE(eventually([&] {
        AtspiAccessible *hit = showingNode(pid, ATSPI_ROLE_CHECK_BOX, [](const QString &n) { return n == u"Suggest recording when a call is detected"; });
        suggest = hit ? Accessibility::middle(hit) : std::nullopt;
        if (hit)
            g_object_unref(hit);
        return suggest && inside.contains(*suggest);
    }, 15s)) << "the meetings card's first switch is at " << (suggest ? suggest->y() : -1) << " in a window of " << frame.height;
    screenshot(u"meeting-settings-opened-at-card.png"_s);
    // The limit's segment toggled by its action, as an assistive tool does.
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_CHECK_BOX, u"1 hour"_s); }, 15s))
        << "no meeting settings: " << says(quenmar);
    EXPECT_TRUE(eventually([&] { return storedSettings(profile()).value(u"meetingLimitSeconds"_s).toDouble() == 3600; }, 15s))
        << "the limit is not in store.json";

    // The retention: its list opened by the picker's action, the choice made with the keyboard,
    // which the open list holds. On this desktop a picker is named by its current choice; its
    // label is a relation.
    const std::optional<Window> workspace = window;
    const auto popups = [&] {
        QSet<Window> shown;
        for (const auto &[w, parent] : x.windowsOf(pid))
            if (parent == DefaultRootWindow(x.display()) && w != *workspace && x.viewable(w))
                shown.insert(w);
        return shown;
    };
    const QSet<Window> before = popups();
    ASSERT_TRUE(eventually([&] { return pressShowing(pid, ATSPI_ROLE_COMBO_BOX, u"Keep until removed"_s); }))
        << "no retention picker: " << says(quenmar);
    ASSERT_TRUE(eventually([&] { return !(popups() - before).isEmpty(); })) << "the retention's list did not open";
    for (int step = 0; step < 2; ++step) {
        x.key(XK_Down, true);
        x.key(XK_Down, false);
    }
    screenshot(u"meeting-program-review-settings.png"_s);
    x.key(XK_Return, true);
    x.key(XK_Return, false);
    ASSERT_TRUE(eventually([&] {
        AtspiAccessible *chosen = showingNode(pid, ATSPI_ROLE_COMBO_BOX, [](const QString &n) { return n == u"30 days"; });
        if (chosen)
            g_object_unref(chosen);
        return chosen != nullptr;
    }))
        << "30 days not chosen: " << says(quenmar);
    x.moveTo({10, 10});
    EXPECT_TRUE(eventually([&] { return storedSettings(profile()).value(u"meetingAudioRetentionDays"_s).toInteger() == 30; }, 15s))
        << "the retention is not in store.json";
    EXPECT_EQ(storedSettings(profile()).value(u"meetingLimitSeconds"_s).toDouble(), 3600) << "the second save lost the first";
    EXPECT_FALSE(showingButton(pid, u"Retry saving"_s)) << "a settings save was refused: " << says(quenmar);
    quit(quenmar);
}

// ---- Bad input: saved recordings that are not what they claim -----------------------------------

namespace {

// The header of a saved track rewritten to state `frames`, whatever the file holds.
bool stateFrames(const QString &track, qint64 frames)
{
    QFile file(track);
    return file.open(QIODevice::ReadWrite) && file.write(MeetingArchive::header(frames)) == 44;
}

// A saved track cut to its first `seconds`, its header saying so, as another program leaves it.
bool cutTrack(const QString &track, double seconds)
{
    const qint64 frames = qint64(seconds * MeetingRecordingSource::sampleRate);
    QFile file(track);
    return file.resize(44 + 2 * frames) && stateFrames(track, frames);
}

// The recording's start moved `seconds` later in its record: the wall clock read then was ahead
// of the one the program reads now, as after the clock is set back between recording and reading.
bool startLater(const QString &folder, double seconds)
{
    QFile file(folder + u"/recording.json"_s);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject recording = root.value(u"recording"_s).toObject();
    if (!recording.value(u"createdAt"_s).isDouble())
        return false;
    recording.insert(u"createdAt"_s, recording.value(u"createdAt"_s).toDouble() + seconds);
    root.insert(u"recording"_s, recording);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate)
           && file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) > 0;
}

// The folder of a recording: still in the profile, or in the desktop's Trash.
bool keptSomewhere(const QString &folder)
{
    const QString trashed = qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash/files/"_s + QFileInfo(folder).fileName();
    return QFileInfo::exists(folder + u"/microphone.wav"_s) || QFileInfo::exists(trashed + u"/microphone.wav"_s);
}

const SpokenTurn mine{1, u"we agreed to ship the kitchen window"_s, u"we agreed to ship the kitchen window"_s};
const SpokenTurn theirs{5, u"thanks i will send the drawings tomorrow"_s, u"thanks i will send the drawings tomorrow"_s};

} // namespace

// Saved recordings whose tracks are not what their record says: a header that states more or less
// audio than the file holds, a recording of one second, a system track much shorter than the
// microphone's or empty, and a start later than the clock now reads. Each is transcribed from
// Saved audio into the words its audio holds and no others, with the sentence that says what
// became of it, and its audio is kept.
TEST_F(ProgramMeeting, SavedRecordingsThatAreNotWhatTheyClaimAreReadForWhatTheyHold)
{
    const QString saved = u"Meeting saved. Audio moved to Trash."_s;
    const QString ready = u"Recording saved. Ready to process."_s;
    const QString partial = u"Interrupted recording retained. Available audio can be recovered."_s;
    using Damage = std::function<bool(const SavedMeeting &)>;
    constexpr double day = 86400;
    const struct
    {
        const char *name;
        double seconds;
        Damage damage;
        QString listed;
        QString outcome;
        bool microphoneWords, systemWords;
        double startMoved = 0;
    } cases[] = {
        {"a header stating twice the audio", 9, [](const SavedMeeting &m) {
             return stateFrames(m.files[AudioChannel::microphone], 2 * 9 * 24000)
                    && stateFrames(m.files[AudioChannel::system], 2 * 9 * 24000);
         }, ready, saved, true, true},
        {"a header stating two seconds of nine", 9, [](const SavedMeeting &m) {
             return stateFrames(m.files[AudioChannel::microphone], 2 * 24000)
                    && stateFrames(m.files[AudioChannel::system], 2 * 24000);
         }, ready, saved, true, true},
        {"a recording of one second, before any speech", 1, [](const SavedMeeting &) { return true; }, ready,
         u"Meeting saved. No speech was recognized; the audio is kept for recovery."_s, false, false},
        {"a system track of one second", 9, [](const SavedMeeting &m) { return cutTrack(m.files[AudioChannel::system], 1); },
         partial, saved, true, false},
        {"an empty system track", 9, [](const SavedMeeting &m) { return cutTrack(m.files[AudioChannel::system], 0); },
         partial, saved, true, false},
        {"a start a day later than the clock reads", 9, [](const SavedMeeting &m) {
             return startLater(QFileInfo(m.files[AudioChannel::microphone]).absolutePath(), day);
         }, ready, saved, true, true, day},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(profile()).removeRecursively();
        prepare();
        if (HasFatalFailure())
            return;
        const SavedMeeting recorded = saveMeeting(profile() + u"/Recordings"_s, QUuid::createUuid(),
                                                  {{AudioChannel::microphone, spokenTrack({mine}, c.seconds)},
                                                   {AudioChannel::system, spokenTrack({theirs}, c.seconds, u"en-us"_s)}});
        ASSERT_EQ(recorded.files.size(), 2);
        ASSERT_TRUE(c.damage(recorded));
        const QString folder = QFileInfo(recorded.files[AudioChannel::microphone]).absolutePath();

        Program quenmar(profile(), m_origin);
        openMeetingNotes(quenmar);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), c.listed); }, 15s)) << says(quenmar);
        transcribeFromSavedAudio(quenmar);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(eventually([&] { return Accessibility::shows(quenmar.pid(), c.outcome); }, 60s)) << says(quenmar);
        quit(quenmar);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(keptSomewhere(folder)) << "the recording was lost";
        const QList<SavedTranscript> meetings = savedMeetings();
        ASSERT_EQ(meetings.size(), 1);
        EXPECT_EQ(meetings.first().createdAt, recorded.recording.createdAt.addingSeconds(c.startMoved));
        for (const auto &[channel, turn, spoke] : {std::tuple{AudioChannel::microphone, mine, c.microphoneWords},
                                                   std::tuple{AudioChannel::system, theirs, c.systemWords}}) {
            QStringList heard;
            for (const TranscriptSegment &segment : meetings.first().segments)
                if (segment.channel == channel) {
                    heard.append(segment.text);
                    // Nothing is read outside the speech the track holds.
                    EXPECT_GE(segment.start, turn.start - 1) << segment.text.toStdString();
                    EXPECT_LE(segment.start, turn.start + 4) << segment.text.toStdString();
                }
            if (spoke)
                EXPECT_LT(wordErrorRate(turn.reference, heard.join(u' ')), 0.5) << heard.join(u" / "_s).toStdString();
            else
                EXPECT_TRUE(heard.isEmpty()) << "words from audio the track no longer holds: "
                                             << heard.join(u" / "_s).toStdString();
        }
    }
}

// The recording's folder removed while its tracks are read, as another program or a user in a
// terminal may remove it: the tracks already open are read to their end, the meeting is saved
// with their words, and the sentence says that no audio was left to move to Trash.
TEST_F(ProgramMeeting, ARecordingFolderRemovedWhileItIsReadIsSavedAndSaysSo)
{
    prepare();
    if (HasFatalFailure())
        return;
    // Removed once listed, before it is read: nothing is left to read, and nothing is said kept.
    {
        const SavedMeeting listed = saveMeeting(profile() + u"/Recordings"_s, QUuid::createUuid(),
                                                {{AudioChannel::microphone, spokenTrack({}, 3)},
                                                 {AudioChannel::system, spokenTrack({}, 3)}});
        Program quenmar(profile(), m_origin);
        openMeetingNotes(quenmar);
        if (HasFatalFailure())
            return;
        scrollIntoView(quenmar, u"Transcribe on device"_s);
        ASSERT_TRUE(QDir(QFileInfo(listed.files[AudioChannel::microphone]).absolutePath()).removeRecursively());
        ASSERT_TRUE(eventually([&] { return Accessibility::press(quenmar.pid(), ATSPI_ROLE_PUSH_BUTTON, u"Transcribe on device"_s); }))
            << says(quenmar);
        ASSERT_TRUE(eventually([&] {
            return Accessibility::shows(quenmar.pid(), u"This meeting's recording was removed from this computer, so it "
                                                       u"cannot be transcribed. Nothing was saved from it."_s)
                   && Accessibility::shows(quenmar.pid(), u"No saved audio yet"_s);
        }, 30s)) << says(quenmar);
        EXPECT_FALSE(Accessibility::shows(quenmar.pid(), u"Recording retained for recovery."_s)) << says(quenmar);
        screenshot(u"meeting-recording-folder-removed-before-read.png"_s);
        quit(quenmar);
        if (HasFatalFailure())
            return;
        EXPECT_TRUE(savedMeetings().isEmpty());
    }

    constexpr double seconds = 120;
    const QMap<AudioChannel, QList<SpokenTurn>> turns = conversation(seconds);
    const SavedMeeting recorded = saveMeeting(profile() + u"/Recordings"_s, QUuid::createUuid(), conversationTracks(seconds, turns));
    const QString folder = QFileInfo(recorded.files[AudioChannel::microphone]).absolutePath();
    Program quenmar(profile(), m_origin);
    openMeetingNotes(quenmar);
    if (HasFatalFailure())
        return;
    transcribeFromSavedAudio(quenmar);
    if (HasFatalFailure())
        return;
    std::optional<QString> progress;
    ASSERT_TRUE(eventually([&] {
        progress = transcribing(quenmar.pid());
        return progress && percentOf(*progress) >= 5;
    }, 60s)) << says(quenmar);
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(eventually([&] {
        return Accessibility::shows(quenmar.pid(), u"Meeting saved. Its recording was removed from this computer while it "
                                                   u"was read, so no audio was moved to Trash."_s);
    }, 90s)) << says(quenmar);
    EXPECT_FALSE(Accessibility::shows(quenmar.pid(), u"Recording retained for recovery."_s)) << says(quenmar);
    screenshot(u"meeting-recording-folder-removed-while-read.png"_s);
    quit(quenmar);
    if (HasFatalFailure())
        return;
    const QList<SavedTranscript> meetings = savedMeetings();
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_EQ(meetings.first().id, recorded.recording.id);
    for (const AudioChannel channel : {AudioChannel::microphone, AudioChannel::system}) {
        QStringList heard;
        for (const TranscriptSegment &segment : meetings.first().segments)
            if (segment.channel == channel)
                heard.append(segment.text);
        EXPECT_LT(wordErrorRate(referenceText(turns.value(channel)), heard.join(u' ')), 0.8)
            << heard.join(u" / "_s).toStdString();
    }
}

} // namespace
