// The real program's Dictation page and history on a profile of 500 saved records, driven through
// its accessibility tree: a dictation started from the page's own button is found again in the
// recent items and in the history, whose search, pages and pins work on the records.
#include "ProgramFixture.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString ready = u"Ready · on-device recognition"_s;

QString utf8(gchar *text)
{
    const QString s = QString::fromUtf8(text ? text : "");
    g_free(text);
    return s;
}

bool showing(AtspiAccessible *node)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool shown = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return shown;
}

struct Node
{
    AtspiRole role;
    QString name;
    QString description;
};

// The first node on screen under `root` that satisfies the test, walked in tree order through
// shown nodes only; `use` gets it while it is held.
bool firstShownUnder(AtspiAccessible *root, const std::function<bool(const Node &)> &test,
                     const std::function<void(AtspiAccessible *)> &use, int depth = 0)
{
    if (depth > 40)
        return false;
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (!child)
            continue;
        bool found = false;
        if (showing(child)) {
            const Node seen{atspi_accessible_get_role(child, nullptr), utf8(atspi_accessible_get_name(child, nullptr)),
                            utf8(atspi_accessible_get_description(child, nullptr))};
            if (test(seen)) {
                if (use)
                    use(child);
                found = true;
            } else {
                found = firstShownUnder(child, test, use, depth + 1);
            }
        }
        g_object_unref(child);
        if (found)
            return true;
    }
    return false;
}

bool onFirstShown(qint64 pid, const std::function<bool(const Node &)> &test, const std::function<void(AtspiAccessible *)> &use = {})
{
    AtspiAccessible *app = Accessibility::application(pid);
    if (!app)
        return false;
    atspi_accessible_clear_cache(app);
    const bool found = firstShownUnder(app, test, use);
    g_object_unref(app);
    return found;
}

int countShown(qint64 pid, const std::function<bool(const Node &)> &test)
{
    int n = 0;
    onFirstShown(pid, [&](const Node &node) {
        n += test(node);
        return false;
    });
    return n;
}

std::function<bool(const Node &)> button(const QString &name)
{
    return [name](const Node &n) { return n.role == ATSPI_ROLE_PUSH_BUTTON && n.name == name; };
}

std::function<bool(const Node &)> named(const QString &name)
{
    return [name](const Node &n) { return n.name == name; };
}

bool press(qint64 pid, const std::function<bool(const Node &)> &test)
{
    bool done = false;
    onFirstShown(pid, test, [&](AtspiAccessible *node) { done = Accessibility::act(node); });
    return done;
}

std::optional<QString> textOf(qint64 pid, const QString &name)
{
    std::optional<QString> found;
    onFirstShown(pid, named(name), [&](AtspiAccessible *node) {
        if (AtspiText *text = atspi_accessible_get_text_iface(node)) {
            found = utf8(atspi_text_get_text(text, 0, atspi_text_get_character_count(text, nullptr), nullptr));
            g_object_unref(text);
        }
    });
    return found;
}

std::optional<QPoint> middleOf(qint64 pid, const std::function<bool(const Node &)> &test)
{
    std::optional<QPoint> middle;
    onFirstShown(pid, test, [&](AtspiAccessible *node) { middle = Accessibility::middle(node); });
    return middle;
}

// A record's row, recent or in the history: a button described by its date and time.
bool dated(const Node &n)
{
    static const QRegularExpression time(u"\\d{1,2}:\\d{2}"_s);
    return n.role == ATSPI_ROLE_PUSH_BUTTON && !n.name.isEmpty() && time.match(n.description).hasMatch();
}

bool seeded(const Node &n)
{
    return n.name.startsWith(u"Seeded"_s);
}

void shoot(const QString &name)
{
    desktopScreenshot(name + u".png"_s);
}

std::string shownNamesAndDescriptions(qint64 pid)
{
    QStringList names;
    onFirstShown(pid, [&](const Node &n) {
        if (!n.name.isEmpty())
            names.append(n.name + (n.description.isEmpty() ? QString() : u" ("_s + n.description + u')'));
        return false;
    });
    return names.join(u" | "_s).toStdString();
}

// A control on screen as assistive tools are told of it.
struct Control
{
    AtspiRole role;
    QString name;
    QString description;
    bool enabled;
    int actions; // -1: no action interface at all

    std::string said() const
    {
        const QString said = utf8(atspi_role_get_name(role)) + u" \u201c"_s + name + u"\u201d"_s
                             + (description.isEmpty() ? QString() : u" ("_s + description + u')');
        return said.toStdString();
    }
};

// Roles a user operates: each must be named, and those pressed or toggled must offer the press.
// Scroll bars are left out: Qt's bridge gives them no name, and a reader moves through the page by
// its controls rather than by the bar.
bool pressed(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
    case ATSPI_ROLE_RADIO_BUTTON:
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_LINK:
        return true;
    default:
        return false;
    }
}

bool operated(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_COMBO_BOX:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_SLIDER:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_PAGE_TAB:
        return true;
    default:
        return pressed(role);
    }
}

// Every control on screen, walked through shown nodes only as a reader's tool walks them.
void collectShownControls(AtspiAccessible *root, QList<Control> &controls, int depth = 0)
{
    if (depth > 40)
        return;
    const int count = atspi_accessible_get_child_count(root, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (!child)
            continue;
        if (showing(child)) {
            if (const AtspiRole role = atspi_accessible_get_role(child, nullptr); operated(role)) {
                Control c{role, utf8(atspi_accessible_get_name(child, nullptr)), utf8(atspi_accessible_get_description(child, nullptr)),
                          false, -1};
                if (AtspiStateSet *states = atspi_accessible_get_state_set(child)) {
                    c.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
                    g_object_unref(states);
                }
                if (AtspiAction *action = atspi_accessible_get_action_iface(child)) {
                    c.actions = atspi_action_get_n_actions(action, nullptr);
                    g_object_unref(action);
                }
                controls.append(c);
            }
            collectShownControls(child, controls, depth + 1);
        }
        g_object_unref(child);
    }
}

QList<Control> shownControls(qint64 pid)
{
    QList<Control> controls;
    if (AtspiAccessible *app = Accessibility::application(pid)) {
        atspi_accessible_clear_cache(app);
        collectShownControls(app, controls);
        g_object_unref(app);
    }
    return controls;
}

// The controls a reader could not use: unnamed, or pressed without a press to offer. A disabled
// button offers none, as Qt gives it none until it is enabled again.
std::string unreachable(const QList<Control> &controls)
{
    std::string faults;
    for (const Control &c : controls) {
        if (c.name.trimmed().isEmpty())
            faults += "\n  unnamed: " + c.said();
        else if (pressed(c.role) && c.enabled && c.actions < 1)
            faults += "\n  no action: " + c.said();
    }
    return faults;
}

// The expected controls not among those on screen.
std::string missing(const QList<Control> &controls, const QList<std::pair<AtspiRole, QString>> &expected)
{
    std::string absent;
    for (const auto &[role, name] : expected)
        if (std::none_of(controls.cbegin(), controls.cend(), [&](const Control &c) { return c.role == role && c.name == name; }))
            absent += "\n  " + Control{role, name, {}, true, 0}.said();
    return absent;
}

std::string listed(const QList<Control> &controls)
{
    std::string all;
    for (const Control &c : controls)
        all += "\n  " + c.said() + (c.enabled ? "" : " [disabled]") + " actions " + std::to_string(c.actions);
    return all;
}

// The live text as a reader sees it: the view's place on screen, and where its first and last
// characters are drawn, which a scroll moves.
struct LiveText
{
    QRect view;
    int length = 0;
    QRect first;
    QRect last;

    bool shows(const QRect &character) const
    {
        return character.isValid() && character.top() >= view.top() && character.bottom() <= view.bottom();
    }
    bool showsStart() const { return shows(first); }
    bool showsEnd() const { return shows(last); }
    std::string describe() const
    {
        const auto rect = [](const QRect &r) {
            return u"%1,%2 %3×%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        const QString said = u"view "_s + rect(view) + u", %1 characters, first at "_s.arg(length) + rect(first)
                             + u", last at "_s + rect(last);
        return said.toStdString();
    }
};

std::optional<LiveText> liveText(qint64 pid)
{
    std::optional<LiveText> seen;
    onFirstShown(pid, named(u"Live dictation"_s), [&](AtspiAccessible *node) {
        const std::optional<QRect> view = Accessibility::extents(node);
        AtspiText *text = atspi_accessible_get_text_iface(node);
        if (!view || !text) {
            if (text)
                g_object_unref(text);
            return;
        }
        const auto at = [&](int offset) {
            QRect rect;
            if (AtspiRect *r = atspi_text_get_character_extents(text, offset, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
                if (r->height > 0)
                    rect = QRect(r->x, r->y, std::max(1, r->width), r->height);
                g_free(r);
            }
            return rect;
        };
        LiveText t;
        t.view = *view;
        t.length = atspi_text_get_character_count(text, nullptr);
        if (t.length > 0) {
            t.first = at(0);
            t.last = at(t.length - 1);
        }
        g_object_unref(text);
        seen = t;
    });
    return seen;
}

class ProgramCapture : public RealProgram
{
protected:
    static constexpr int dictations = 450;
    static constexpr int meetings = 50;
    static constexpr int zebras = 12; // two pages of the search below

    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(Accessibility::enable());
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        const double anHourAgo = double(QDateTime::currentSecsSinceEpoch() - Date::referenceDateUnixSeconds - 3600);
        // Oldest first, as a user's history grows: the store keeps the newest at the front.
        for (int n = dictations + meetings - 1; n >= 0; --n) {
            SavedTranscript t;
            t.id = QUuid::createUuid();
            t.createdAt = Date{anHourAgo - n * 600};
            t.delivery = u"Saved"_s;
            if (n % 10 == 9) {
                t.mode = CaptureMode::meeting;
                t.title = u"Seeded meeting %1"_s.arg(n);
                t.text = u"Seeded meeting text %1: the roadmap, the budget and who owns the launch."_s.arg(n);
                t.duration = 1800;
            } else {
                t.mode = CaptureMode::dictation;
                t.title = u"Seeded note %1"_s.arg(n);
                t.text = n > 0 && n <= 2 * zebras && n % 2 == 0 ? u"Seeded text %1 about the zebra crossing on Elm Street."_s.arg(n)
                                                      : u"Seeded text %1: call Dana back about the Q3 budget at 14:30."_s.arg(n);
                t.duration = 12;
            }
            runUntilDone(store->append(t, true), 5s);
        }
    }
};

// Step by step as a user: the page's button dictates a spoken sentence whose words follow live,
// Stop saves it as the newest recent item, which opens its detail and heads the history; the
// search finds two pages, a pin sticks, a row opens and the back button returns to the page.
TEST_F(ProgramCapture, ADictationFromThePageIsFoundInTheRecentItemsAndTheHistory)
{
    const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 2.5);
    ASSERT_FALSE(spoken.isEmpty());
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, ready); }, 30s));
    // Ten recent items of the 450 dictations; no meeting among them.
    EXPECT_TRUE(eventually([&] { return countShown(pid, [](const Node &n) { return dated(n) && seeded(n); }) == 10; }))
        << shownNamesAndDescriptions(pid);
    EXPECT_EQ(countShown(pid, [](const Node &n) { return dated(n) && n.name.startsWith(u"Seeded meeting"_s); }), 0);
    EXPECT_TRUE(onFirstShown(pid, named(u"1–10 of 450"_s))) << shownNamesAndDescriptions(pid);

    // The page's own button starts it; a busy machine may still be warming the recogniser.
    ASSERT_TRUE(eventually([&] {
        press(pid, button(u"Start dictation"_s));
        return eventually([&] { return onFirstShown(pid, button(u"Stop dictation"_s)); }, 3s);
    }, 40s)) << shownNamesAndDescriptions(pid);
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 30s));
    static const QRegularExpression words(u"[A-Za-z']+"_s);
    EXPECT_TRUE(eventually([&] { return words.match(textOf(pid, u"Live dictation"_s).value_or(QString())).hasMatch(); }, 30s))
        << shownNamesAndDescriptions(pid);
    shoot(u"capture-program-recording"_s);
    ASSERT_TRUE(press(pid, button(u"Stop dictation"_s)));

    // The newest recent item is the new dictation, named by its words.
    QString newest;
    ASSERT_TRUE(eventually([&] {
        return onFirstShown(pid, [&](const Node &n) {
            if (!dated(n) || seeded(n) || !words.match(n.name).hasMatch())
                return false;
            newest = n.name;
            return true;
        });
    }, 60s)) << shownNamesAndDescriptions(pid);
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, button(u"Start dictation"_s)); }));
    ASSERT_TRUE(press(pid, [&](const Node &n) { return dated(n) && n.name == newest; }));
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, button(u"All dictations"_s)); })) << shownNamesAndDescriptions(pid);
    EXPECT_TRUE(onFirstShown(pid, button(u"Back to dictation"_s)));
    shoot(u"history-program-detail"_s);

    // In the history list it is the newest.
    ASSERT_TRUE(press(pid, button(u"All dictations"_s)));
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, [&](const Node &n) { return dated(n) && n.name == newest; }); }))
        << shownNamesAndDescriptions(pid);

    // Search: twelve of the 500 in two pages of ten; the first row pinned stays first.
    // Typed by hand: the search follows the user's typing.
    const std::optional<QPoint> field = middleOf(pid, named(u"Search transcripts"_s));
    ASSERT_TRUE(field) << shownNamesAndDescriptions(pid);
    x.click(*field, 1);
    for (const char letter : std::string("zebra"))
        x.chord({XStringToKeysym(std::string(1, letter).c_str())});
    const auto zebraRows = [&] { return countShown(pid, [](const Node &n) { return dated(n) && n.name.startsWith(u"Seeded note"_s); }); };
    EXPECT_TRUE(eventually([&] { return zebraRows() == 10 && onFirstShown(pid, button(u"Page 2"_s)); })) << shownNamesAndDescriptions(pid);
    EXPECT_FALSE(onFirstShown(pid, [&](const Node &n) { return dated(n) && n.name == newest; })) << "the new dictation does not say zebra";
    ASSERT_TRUE(press(pid, button(u"Pin"_s)));
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, button(u"Unpin"_s)); })) << shownNamesAndDescriptions(pid);
    ASSERT_TRUE(press(pid, button(u"Page 2"_s)));
    EXPECT_TRUE(eventually([&] { return zebraRows() == 2; })) << shownNamesAndDescriptions(pid);
    QString opened;
    ASSERT_TRUE(onFirstShown(pid, [&](const Node &n) {
        if (!dated(n) || !n.name.startsWith(u"Seeded note"_s))
            return false;
        opened = n.name;
        return true;
    }));
    ASSERT_TRUE(press(pid, [&](const Node &n) { return dated(n) && n.name == opened; }));
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, button(u"All dictations"_s)); })) << shownNamesAndDescriptions(pid);
    EXPECT_TRUE(onFirstShown(pid, [&](const Node &n) { return n.role != ATSPI_ROLE_PUSH_BUTTON && n.name == opened; }))
        << "the detail's title: " << shownNamesAndDescriptions(pid);
    ASSERT_TRUE(press(pid, button(u"Back to dictation"_s)));
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Speak naturally. Keep your train of thought."_s); }));
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, button(u"Start dictation"_s)); })) << shownNamesAndDescriptions(pid);

    // History holds 500 records: the new dictation took the place of the oldest dictation, and
    // every meeting and every newer dictation stayed.
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
    ASSERT_TRUE(store);
    const QList<SavedTranscript> saved = runUntilDone(store->snapshot(), 5s).history;
    QStringList titles;
    for (const SavedTranscript &t : saved)
        titles.append(t.title);
    EXPECT_EQ(saved.size(), dictations + meetings);
    EXPECT_EQ(titles.filter(u"Seeded meeting"_s).size(), meetings);
    EXPECT_EQ(titles.filter(u"Seeded note"_s).size(), dictations - 1);
    EXPECT_FALSE(titles.contains(u"Seeded note 498"_s)) << "the oldest dictation stayed";
    EXPECT_TRUE(titles.contains(u"Seeded note 0"_s)) << "the newest seeded dictation went";
}

// The live text keeps its newest words in view while they arrive; past its tallest it scrolls, which
// a spoken paragraph reaches on the narrowest window. A turn of the wheel over it stops that: the
// reader's place stays while the words go on below it, and "Jump to latest" offers the way back,
// which follows again.
TEST_F(ProgramCapture, TheLiveTextFollowsTheNewestWordsUntilAHandScroll)
{
    const QString spoken = PulseAudioTestServer::spokenSentence(
        m_folder.path(),
        u"the weather was mild this morning so we walked along the river to the old market where the farmers "
        "sell apples pears and fresh bread then we took the long road back past the school and the library "
        "and stopped for coffee at the corner shop before the rain began in the afternoon we wrote letters "
        "to our friends in the north and planned a trip to the mountains for the summer with the children "
        "who want to see the lakes the forests and the small villages where their grandparents lived "
        "in the evening we cooked a large dinner with potatoes carrots and onions from the garden and "
        "talked about the books we had read during the winter and the films we would like to see next "
        "month when the new cinema opens near the station on the other side of the bridge after dinner "
        "we washed the dishes and sat by the window to watch the lights of the town come on one by one "
        "while the cat slept on the chair and the clock in the hall counted the quiet hours until midnight"_s,
        2.5);
    ASSERT_FALSE(spoken.isEmpty());
    const QString moreFolder = m_folder.path() + u"/more"_s;
    ASSERT_TRUE(QDir().mkpath(moreFolder));
    const QString more = PulseAudioTestServer::spokenSentence(
        moreFolder, u"the bus to the city leaves at nine and comes back late in the evening with the shoppers"_s, 1);
    ASSERT_FALSE(more.isEmpty());
    Program quenmar(profile());
    const std::optional<Window> window = waitForWindow(quenmar);
    ASSERT_TRUE(window);
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, ready); }, 30s));
    // The narrowest window the program allows: the live text's column is at its narrowest.
    XResizeWindow(x.display(), *window, 760, 700);
    XFlush(x.display());
    ASSERT_TRUE(eventually([&] { return x.size(*window).width() == 760; })) << x.size(*window).width();

    ASSERT_TRUE(eventually([&] {
        press(pid, button(u"Start dictation"_s));
        return eventually([&] { return onFirstShown(pid, button(u"Stop dictation"_s)); }, 3s);
    }, 40s)) << shownNamesAndDescriptions(pid);
    std::unique_ptr<ChildProcess> playing = DesktopSession::instance()->soundServer()->play(spoken);
    const auto live = [&] { return liveText(pid).value_or(LiveText{}); };

    // Following: the view at its tallest (from 650 characters it grows no more), the first words
    // gone above it and the newest in it.
    LiveText seen;
    ASSERT_TRUE(eventually([&] {
        seen = live();
        return seen.length > 660 && seen.first.isValid() && !seen.showsStart() && seen.showsEnd();
    }, 90s)) << seen.describe() << "; " << shownNamesAndDescriptions(pid);
    EXPECT_FALSE(onFirstShown(pid, button(u"Jump to latest"_s))) << "offered while following";
    shoot(u"capture-program-live-following"_s);

    // The wheel turned up over the text, notch by notch, until its start is in view.
    const QPoint over = seen.view.center();
    x.moveTo(over);
    for (int turn = 0; turn < 30 && !live().showsStart(); ++turn) {
        const int before = live().first.y();
        x.click(over, 4); // one notch of the wheel up
        eventually([&] { return live().first.y() != before; }, 2s);
    }
    seen = live();
    ASSERT_TRUE(seen.showsStart()) << "the wheel did not scroll the live text: " << seen.describe();
    EXPECT_TRUE(eventually([&] { return onFirstShown(pid, button(u"Jump to latest"_s)); })) << shownNamesAndDescriptions(pid);

    // Words go on arriving below the reader's place, which stays. A slow (sanitizer) build's
    // recogniser may have heard the whole passage by the time the wheel has turned: a few more
    // words are spoken then, so that some still arrive.
    const int readLength = seen.length;
    const int readTop = seen.first.y() - seen.view.y();
    ASSERT_TRUE(eventually([&] {
        if (playing->waitForExit(0ms))
            playing = DesktopSession::instance()->soundServer()->play(more);
        seen = live();
        return seen.length > readLength + 20;
    }, 40s)) << "no more words arrived: " << seen.describe();
    EXPECT_TRUE(seen.showsStart()) << seen.describe();
    EXPECT_EQ(seen.first.y() - seen.view.y(), readTop) << "the text moved without the reader";
    EXPECT_FALSE(seen.showsEnd()) << "the newest words were scrolled into view: " << seen.describe();
    shoot(u"capture-program-live-scrolled"_s);

    // "Jump to latest" brings the newest words back and follows them again.
    ASSERT_TRUE(press(pid, button(u"Jump to latest"_s)));
    EXPECT_TRUE(eventually([&] {
        seen = live();
        return seen.showsEnd() && !seen.showsStart();
    })) << seen.describe();
    EXPECT_TRUE(eventually([&] { return !onFirstShown(pid, button(u"Jump to latest"_s)); })) << shownNamesAndDescriptions(pid);
    // More words after the jump, however far a slow (sanitizer) build's recogniser had come.
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 90s));
    const int jumpedLength = live().length;
    playing = DesktopSession::instance()->soundServer()->play(spoken);
    EXPECT_TRUE(eventually([&] {
        seen = live();
        return seen.length > jumpedLength + 20 && seen.showsEnd();
    }, 60s)) << "the view stopped following: " << seen.describe();
    shoot(u"capture-program-live-jumped"_s);
    EXPECT_TRUE(eventually([&] { return playing->waitForExit(0ms); }, 90s));
    ASSERT_TRUE(press(pid, button(u"Stop dictation"_s)));
    ASSERT_TRUE(eventually([&] { return onFirstShown(pid, button(u"Start dictation"_s)); }, 60s)) << shownNamesAndDescriptions(pid);
}

// What a screen reader reaches on the Dictation page and in the history: every control on screen
// is named and the ones pressed offer the press; each screen's own controls are there by role and
// name, and the recording's controls stay off screen while idle.
TEST_F(ProgramCapture, EveryControlOfTheCaptureAndHistoryPagesIsReachedByNameAndAction)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, ready); }, 30s));

    constexpr AtspiRole push = ATSPI_ROLE_PUSH_BUTTON;
    using Expected = QList<std::pair<AtspiRole, QString>>;
    // Idle on the Dictation page: the window's navigation, the page's button, the recent items'
    // search, import, copy and pages (the history list opens from "Search").
    const Expected capture{{push, u"Dictation"_s}, {push, u"Meeting notes"_s}, {push, u"Notepad"_s}, {push, u"Analytics"_s},
                           {push, u"Dictionary"_s}, {push, u"Snippets"_s}, {push, u"Writing style"_s}, {push, u"Text actions"_s},
                           {push, u"Team"_s}, {push, u"Sign in, account and app menu"_s}, {push, u"Hide Quenmar"_s},
                           {push, u"Start dictation"_s}, {push, u"Search"_s}, {push, u"Import audio\u2026"_s},
                           {push, u"Copy dictation"_s}, {ATSPI_ROLE_CHECK_BOX, u"Page 1"_s}, {push, u"Page 2"_s},
                           {push, u"Next page"_s}};
    // A dictation's detail: the way back, its pin, tabs and actions, its text, and the strip's button.
    const Expected detail{{push, u"All dictations"_s}, {push, u"Back to dictation"_s}, {push, u"Pin"_s},
                          {ATSPI_ROLE_CHECK_BOX, u"Transcript"_s}, {ATSPI_ROLE_CHECK_BOX, u"Summary"_s}, {push, u"Edit"_s},
                          {push, u"Copy transcript"_s}, {push, u"Dictation options"_s}, {ATSPI_ROLE_TEXT, u"Transcript"_s},
                          {push, u"Start dictation"_s}};
    const Expected list{{push, u"Back to dictation"_s}, {ATSPI_ROLE_TEXT, u"Search transcripts"_s}, {push, u"Pin"_s},
                        {ATSPI_ROLE_CHECK_BOX, u"Page 1"_s}, {push, u"Page 2"_s}, {push, u"Next page"_s},
                        {push, u"Start dictation"_s}};

    const auto datedRows = [](const QList<Control> &controls) {
        return std::count_if(controls.cbegin(), controls.cend(), [](const Control &c) { return dated({c.role, c.name, c.description}); });
    };
    // A screen once settled: a walk that meets the page mid-render is walked again, and a fault
    // that stays names its controls.
    const auto check = [&](const char *screen, const Expected &expected, qsizetype rows) {
        QList<Control> controls;
        EXPECT_TRUE(eventually([&] {
            controls = shownControls(pid);
            return unreachable(controls).empty() && missing(controls, expected).empty() && datedRows(controls) == rows;
        })) << screen << ":" << unreachable(controls) << "\nnot reached:" << missing(controls, expected) << "\n"
            << datedRows(controls) << " dated rows of " << rows << "; on screen:" << listed(controls);
    };

    check("the Dictation page", capture, 10);
    // The recording's controls are held hidden in the tree while idle, never on screen.
    for (const QString &name : {u"Stop dictation"_s, u"Pause"_s, u"Resume"_s, u"Cancel"_s, u"Jump to latest"_s})
        EXPECT_FALSE(onFirstShown(pid, named(name))) << name.toStdString() << " is on screen while idle";
    for (const QString &name : {u"Pause"_s, u"Cancel"_s})
        EXPECT_TRUE(Accessibility::shows(pid, name)) << name.toStdString() << " is not in the tree at all";

    ASSERT_TRUE(press(pid, [](const Node &n) { return dated(n) && seeded(n); }));
    ASSERT_TRUE(eventually([&] { return onFirstShown(pid, button(u"All dictations"_s)); })) << shownNamesAndDescriptions(pid);
    check("a dictation's detail", detail, 0);

    ASSERT_TRUE(press(pid, button(u"All dictations"_s)));
    ASSERT_TRUE(eventually([&] { return onFirstShown(pid, named(u"Search transcripts"_s)); })) << shownNamesAndDescriptions(pid);
    check("the history list", list, 10);

    ASSERT_TRUE(press(pid, button(u"Back to dictation"_s)));
    check("the Dictation page again", capture, 10);
}

} // namespace
