// The real program's saved dictations, acted on from a recent item's row menu as a user does:
// the transcript exported as Markdown and as rich text and read back, the kept audio exported as
// a zip that unzip tests, and the kept clip heard again after the re-transcription question. A
// recording chosen in the open panel is imported, and the history is scrolled by hand to its pager.
#include "ProgramFixture.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarCore/History/SavedTranscript.h"
#include "TestSupport/RichTextReadBack.h"

#include <QDateTime>
#include <QRect>
#include <QRegularExpression>

#include <algorithm>

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString ready = u"Ready · on-device recognition"_s;
const QString edited = u"Call Dana back about the budget at half past two."_s;
const QString formatted = u"Launch plan: ship the build on Friday."_s;

void shoot(const QString &name)
{
    desktopScreenshot(name + u".png"_s);
}

SavedTranscript savedDictation(const QString &text, double createdAt)
{
    SavedTranscript t;
    t.id = QUuid::createUuid();
    t.mode = CaptureMode::dictation;
    t.createdAt = Date{createdAt};
    t.title = text.left(20);
    t.text = text;
    t.rawText = text;
    t.learningBaseline = text;
    t.duration = 4;
    t.delivery = u"Saved"_s;
    return t;
}

double anHourAgo()
{
    return double(QDateTime::currentSecsSinceEpoch() - Date::referenceDateUnixSeconds - 3600);
}

bool shown(AtspiAccessible *node)
{
    AtspiStateSet *states = atspi_accessible_get_state_set(node);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    return showing;
}

// Every node on the program's shown pages that passes the test, in tree order, without looking
// inside it; `use` gets each while it is held. Hidden pages keep their widgets in the tree.
void eachShown(AtspiAccessible *node, const std::function<bool(AtspiAccessible *)> &test,
               const std::function<void(AtspiAccessible *)> &use, int depth = 0)
{
    if (depth > 40)
        return;
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible *child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child)
            continue;
        if (!shown(child))
            ;
        else if (test(child))
            use(child);
        else
            eachShown(child, test, use, depth + 1);
        g_object_unref(child);
    }
}

void eachShown(qint64 pid, const std::function<bool(AtspiAccessible *)> &test, const std::function<void(AtspiAccessible *)> &use)
{
    if (AtspiAccessible *app = Accessibility::application(pid)) {
        atspi_accessible_clear_cache(app);
        eachShown(app, test, use);
        g_object_unref(app);
    }
}

QString nameOf(AtspiAccessible *node)
{
    gchar *name = atspi_accessible_get_name(node, nullptr);
    const QString text = QString::fromUtf8(name ? name : "");
    g_free(name);
    return text;
}

// A saved record's row, recent or in the history: a button described by its date and time.
bool datedRow(AtspiAccessible *node)
{
    static const QRegularExpression time(u"\\d{1,2}:\\d{2}"_s);
    if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PUSH_BUTTON)
        return false;
    gchar *description = atspi_accessible_get_description(node, nullptr);
    const bool dated = time.match(QString::fromUtf8(description ? description : "")).hasMatch();
    g_free(description);
    return dated;
}

// The names of the record rows on the shown pages, in tree order.
QStringList rowNames(qint64 pid)
{
    QStringList names;
    eachShown(pid, datedRow, [&](AtspiAccessible *row) { names.append(nameOf(row)); });
    return names;
}

QRect extentsOf(AtspiAccessible *node)
{
    return Accessibility::extents(node).value_or(QRect());
}

// The screen rectangle of the first shown button of that name.
std::optional<QRect> buttonExtents(qint64 pid, const QString &name)
{
    std::optional<QRect> extents;
    const auto test = [&](AtspiAccessible *node) {
        return !extents && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON && nameOf(node) == name;
    };
    eachShown(pid, test, [&](AtspiAccessible *node) { extents = extentsOf(node); });
    return extents;
}

// Where the page area shows the first shown button of that name: its nearest holder shorter than
// what it holds, the scrolling viewport between the header and the status strip.
std::optional<QRect> viewportAround(qint64 pid, const QString &name)
{
    std::optional<QRect> viewport;
    const auto test = [&](AtspiAccessible *node) {
        return !viewport && atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_PUSH_BUTTON && nameOf(node) == name;
    };
    eachShown(pid, test, [&](AtspiAccessible *node) {
        QRect inner = extentsOf(node);
        AtspiAccessible *up = atspi_accessible_get_parent(node, nullptr);
        while (up && atspi_accessible_get_role(up, nullptr) != ATSPI_ROLE_APPLICATION) {
            const QRect outer = extentsOf(up);
            if (outer.height() < inner.height()) {
                viewport = outer;
                break;
            }
            inner = outer;
            AtspiAccessible *next = atspi_accessible_get_parent(up, nullptr);
            g_object_unref(up);
            up = next;
        }
        if (up)
            g_object_unref(up);
    });
    return viewport;
}

class ProgramHistory : public RealProgram
{
protected:
    void SetUp() override
    {
        RealProgram::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(Accessibility::enable());
        QDir().mkpath(profile());
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        NativeSettings settings;
        settings.dictationAudioBudgetMB = 250; // kept clips stay
        runUntilDone(store->saveSettings(settings), 5s);
        SavedTranscript rich = savedDictation(formatted, anHourAgo() - 600);
        rich.formatting = TextFormatting{{TextFormatting::Run{0, 11, true, false, false, 0}}};
        runUntilDone(store->append(rich, true), 5s);
        richID = rich.id;
        SavedTranscript plain = savedDictation(edited, anHourAgo());
        plain.sourceRevision = 1; // edited by hand since it was heard: the re-transcription asks first
        runUntilDone(store->append(plain, true), 5s);
        plainID = plain.id;

        // The plain one's kept clip: an espeak sentence, as the program keeps it.
        spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 0.5);
        ASSERT_FALSE(spoken.isEmpty());
        const DictationAudioStore clips(profile() + u"/DictationAudio"_s);
        QDir().mkpath(clips.directory);
        clip = clips.url(plainID);
        ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-R"_s, spoken, u"-r"_s, u"16000"_s, u"-b"_s, u"16"_s, u"-c"_s, u"1"_s, clip}), 0);
    }

    void press(KeySym k)
    {
        x.key(k, true);
        x.key(k, false);
    }

    // Right-clicks the recent item of that text and walks its menu with the arrow keys: the
    // entries' names as the menu announces them, each once.
    QStringList openRowMenu(qint64 pid, const QString &text)
    {
        std::optional<QPoint> row;
        if (!eventually([&] { return (row = Accessibility::center(pid, ATSPI_ROLE_PUSH_BUTTON, text)).has_value(); }, 20s))
            return {};
        menu = std::make_unique<MenuFocus>();
        x.click(*row, 3);
        QStringList entries;
        for (int n = 0; n < 12; ++n) {
            const qsizetype heard = menu->focused.size();
            press(XK_Down);
            // The first Down may come before the menu is up: it is pressed again.
            if (!eventually([&] { return menu->focused.size() > heard; }, n == 0 ? 10s : 3s))
                continue;
            if (entries.contains(menu->focused.last()))
                break; // round again
            entries.append(menu->focused.last());
        }
        return entries;
    }

    // Moves the open menu's focus to that entry and chooses it with Return.
    bool choose(const QString &entry)
    {
        for (int n = 0; n < 12; ++n) {
            if (!menu->focused.isEmpty() && menu->focused.last() == entry) {
                press(XK_Return);
                menu.reset();
                return true;
            }
            const qsizetype heard = menu->focused.size();
            press(XK_Down);
            eventually([&] { return menu->focused.size() > heard; }, 3s);
        }
        return false;
    }

    // Types the path into the open file panel of that title, then presses its Save or Open button.
    bool answerPanel(qint64 pid, const QString &title, const QString &path, const QString &button = u"Save"_s)
    {
        AtspiAccessible *panel = nullptr;
        eventually([&] {
            AtspiAccessible *app = Accessibility::application(pid);
            if (!app)
                return false;
            atspi_accessible_clear_cache(app);
            panel = Accessibility::find(app, [&](AtspiRole role, const QString &name) {
                return (role == ATSPI_ROLE_DIALOG || role == ATSPI_ROLE_FRAME) && name == title;
            });
            g_object_unref(app);
            return panel != nullptr;
        }, 20s);
        if (!panel)
            return false;
        // The panel's only editable line is its file name.
        bool typed = false;
        AtspiAccessible *field = Accessibility::find(panel, [](AtspiRole role, const QString &) {
            return role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_ENTRY;
        });
        if (field) {
            if (AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(field)) {
                typed = atspi_editable_text_set_text_contents(editable, path.toUtf8().constData(), nullptr);
                g_object_unref(editable);
            }
            g_object_unref(field);
        }
        bool saved = false;
        if (typed) {
            AtspiAccessible *save = Accessibility::find(panel, [&](AtspiRole role, const QString &name) {
                return role == ATSPI_ROLE_PUSH_BUTTON && name == button;
            });
            if (save) {
                saved = Accessibility::act(save);
                g_object_unref(save);
            }
        }
        g_object_unref(panel);
        return saved;
    }

    QUuid plainID, richID;
    QString spoken, clip;
    std::unique_ptr<MenuFocus> menu;
};

TEST_F(ProgramHistory, ARecentDictationsRowMenuExportsItsTranscriptAndAudioAndAsksBeforeHearingItAgain)
{
    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, ready); }, 30s));
    const QString uuidPrefix = plainID.toString(QUuid::WithoutBraces).toUpper().left(8);

    // The menu of a dictation with a kept clip offers the audio's two actions.
    const QStringList withClip{u"Open"_s, u"Copy"_s, u"Pin"_s, u"Continue dictation"_s, u"Export\u2026"_s,
                               u"Re-transcribe from audio\u2026"_s, u"Export audio\u2026"_s};
    ASSERT_EQ(openRowMenu(pid, edited), withClip);
    shoot(u"history-program-row-menu"_s);

    // Markdown, under the name it suggests in a folder of the user's choosing.
    const QString markdown = m_folder.filePath(u"Quenmar-"_s + uuidPrefix + u".md"_s);
    ASSERT_TRUE(choose(u"Export\u2026"_s));
    ASSERT_TRUE(answerPanel(pid, u"Export Transcript"_s, markdown));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(markdown); }, 10s));
    {
        QFile file(markdown);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(edited));
    }

    // The formatted one exports as rich text that a word processor reads with its words and bold run.
    EXPECT_EQ(openRowMenu(pid, formatted), withClip.first(5)) << "it kept no clip";
    const QString rtf = m_folder.filePath(u"launch.rtf"_s);
    ASSERT_TRUE(choose(u"Export\u2026"_s));
    ASSERT_TRUE(answerPanel(pid, u"Export Transcript"_s, rtf));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(rtf); }, 10s));
    {
        QFile file(rtf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("{\\rtf1")) << bytes.left(40).toStdString();
        const RichTextReadBackRun read = readBackWithLibreOffice({bytes});
        ASSERT_TRUE(read.error.isEmpty()) << read.error.toStdString();
        const RichTextReadBack &back = read.documents.first();
        EXPECT_EQ(back.text, formatted);
        using DictationRichText::Span;
        const QList<Span> spans{{0, 11, {16, true, false, false}}, {11, formatted.size() - 11, {16, false, false, false}}};
        EXPECT_EQ(back.spans, spans) << back.html.toStdString();
    }

    // The kept clip as a zip that unzip reads whole.
    const QString zip = m_folder.filePath(u"audio.zip"_s);
    ASSERT_EQ(openRowMenu(pid, edited), withClip);
    ASSERT_TRUE(choose(u"Export audio\u2026"_s));
    ASSERT_TRUE(answerPanel(pid, u"Export Audio"_s, zip));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(zip); }, 20s));
    QProcess unzip;
    unzip.start(u"unzip"_s, {u"-t"_s, zip});
    ASSERT_TRUE(unzip.waitForFinished(10000));
    const QString tested = QString::fromUtf8(unzip.readAllStandardOutput());
    EXPECT_EQ(unzip.exitCode(), 0) << tested.toStdString();
    EXPECT_TRUE(tested.contains(u"No errors detected"_s)) << tested.toStdString();
    EXPECT_TRUE(tested.contains(u".flac"_s)) << tested.toStdString();

    // Re-transcription of an edited dictation asks first, with the model's sentence.
    ASSERT_EQ(openRowMenu(pid, edited), withClip);
    ASSERT_TRUE(choose(u"Re-transcribe from audio\u2026"_s));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"This replaces your edits. Undo is offered afterwards."_s); }))
        << "no re-transcription question";
    shoot(u"history-program-retranscribe-question"_s);
    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Re-transcribe"_s); }));
    // The clip heard again on this computer replaces the edited words of the recent item.
    EXPECT_TRUE(eventually([&] { return !Accessibility::center(pid, ATSPI_ROLE_PUSH_BUTTON, edited); }, 60s))
        << "the recent item kept its edited words";
    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
    ASSERT_TRUE(store);
    const QList<SavedTranscript> saved = runUntilDone(store->snapshot(), 5s).history;
    const auto heard = std::find_if(saved.begin(), saved.end(), [&](const SavedTranscript &t) { return t.id == plainID; });
    ASSERT_NE(heard, saved.end());
    // The synthesised voice is heard poorly by the small model: the road is checked, not accuracy.
    EXPECT_NE(heard->text, edited);
    EXPECT_FALSE(heard->rawText.trimmed().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(clip)) << "the clip is kept";
}

// As a user: the recent items' import takes a recording chosen in the open panel and makes it the
// newest recent item; in a history of three pages the wheel brings the pager on screen, and its
// next page brings in the next ten rows.
TEST_F(ProgramHistory, AnImportedRecordingHeadsTheRecentItemsAndTheWheelBringsInTheNextPage)
{
    QStringList seeded{edited, formatted};
    {
        std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
        ASSERT_TRUE(store);
        for (int n = 0; n < 23; ++n) {
            const QString text = u"Older note %1 about the spring garden plan."_s.arg(n);
            runUntilDone(store->append(savedDictation(text, anHourAgo() - 1200 - n * 600), true), 5s);
            seeded.append(text);
        }
    }
    const QString recording = m_folder.filePath(u"kitchen.flac"_s);
    ASSERT_EQ(QProcess::execute(u"sox"_s, {u"-R"_s, spoken, u"-r"_s, u"16000"_s, u"-c"_s, u"1"_s, recording}), 0);

    Program quenmar(profile());
    ASSERT_TRUE(waitForWindow(quenmar));
    const qint64 pid = quenmar.pid();
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, ready); }, 30s));
    ASSERT_TRUE(eventually([&] { return rowNames(pid).size() == 10; })) << rowNames(pid).join(u" | "_s).toStdString();

    ASSERT_TRUE(eventually([&] { return Accessibility::press(pid, ATSPI_ROLE_PUSH_BUTTON, u"Import audio\u2026"_s); }));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Import Audio"_s); }, 20s)) << "no open panel";
    shoot(u"history-program-import-panel"_s);
    ASSERT_TRUE(answerPanel(pid, u"Import Audio"_s, recording, u"Open"_s));
    // Heard on this computer, it becomes the newest recent item under its own words.
    QString imported;
    ASSERT_TRUE(eventually([&] {
        const QStringList rows = rowNames(pid);
        if (rows.isEmpty() || seeded.contains(rows.first()) || rows.first().trimmed().isEmpty())
            return false;
        imported = rows.first();
        return true;
    }, 60s)) << rowNames(pid).join(u" | "_s).toStdString();
    EXPECT_EQ(rowNames(pid).mid(1), seeded.mid(0, 9)) << "the import did not take the head of the recent items";
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"Saved"_s); }, 20s));
    shoot(u"history-program-imported"_s);

    // Twenty-six records in the history: the pager lies below the page area until the wheel turns
    // over the list.
    ASSERT_TRUE(Accessibility::pressWhenShown(pid, ATSPI_ROLE_PUSH_BUTTON, u"Search"_s));
    ASSERT_TRUE(eventually([&] { return Accessibility::shows(pid, u"1\u201310 of 26"_s); }))
        << rowNames(pid).join(u" | "_s).toStdString();
    const auto pageTwo = [&] { return buttonExtents(pid, u"Page 2"_s).value_or(QRect()); };
    ASSERT_TRUE(eventually([&] { return pageTwo().isValid(); }));
    const QString newest = rowNames(pid).value(0);
    const std::optional<QRect> firstRow = buttonExtents(pid, newest);
    ASSERT_TRUE(firstRow) << newest.toStdString();
    const QPoint over = firstRow->center();
    const std::optional<QRect> viewport = viewportAround(pid, newest);
    ASSERT_TRUE(viewport) << "the history list does not scroll";
    const QRect visible = *viewport;
    ASSERT_TRUE(visible.contains(over));
    ASSERT_FALSE(visible.contains(pageTwo().center())) << "the page shows the pager unscrolled; nothing to scroll";
    x.moveTo(over);
    for (int turn = 0; turn < 40 && !visible.contains(pageTwo().center()); ++turn) {
        const int before = pageTwo().y();
        x.click(over, 5); // one notch of the wheel down
        eventually([&] { return pageTwo().y() != before; }, 2s);
    }
    const QRect reached = pageTwo();
    ASSERT_TRUE(visible.contains(reached.center())) << "the wheel did not bring the pager on screen";
    EXPECT_FALSE(visible.contains(buttonExtents(pid, newest).value_or(QRect()).center()))
        << "the list scrolled, and its first row went above the page area";
    shoot(u"history-program-scrolled"_s);

    // A real click where the pager now is: rows eleven to twenty are the next ten saved ones.
    x.click(reached.center(), 1);
    EXPECT_TRUE(eventually([&] { return Accessibility::shows(pid, u"11\u201320 of 26"_s); })) << "the click missed the pager";
    // The history's rows go by their titles: the first twenty characters of these.
    QStringList titles;
    for (const QString &text : seeded.mid(9, 10))
        titles.append(text.left(20));
    EXPECT_TRUE(eventually([&] { return rowNames(pid) == titles; })) << rowNames(pid).join(u" | "_s).toStdString();
    shoot(u"history-program-page-two"_s);

    quenmar.signal(SIGTERM);
    EXPECT_EQ(quenmar.exitCode(20s), 0);
    std::shared_ptr<NativeStore> store = runUntilDone(NativeStore::open(profile()), 5s);
    ASSERT_TRUE(store);
    const QList<SavedTranscript> saved = runUntilDone(store->snapshot(), 5s).history;
    ASSERT_EQ(saved.size(), 26);
    EXPECT_EQ(saved.first().text, imported);
    EXPECT_EQ(saved.first().mode, CaptureMode::dictation);
}

} // namespace
