// The real program's saved dictations, acted on from a recent item's row menu as a user does:
// the transcript exported as Markdown and as rich text and read back, the kept audio exported as
// a zip that unzip tests, and the kept clip heard again after the re-transcription question.
#include "ProgramFixture.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarCore/History/SavedTranscript.h"

#include <QDateTime>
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
    if (const QByteArray shots = qgetenv("QUENMAR_SCREENSHOT_DIR"); !shots.isEmpty())
        QProcess::execute(u"import"_s, {u"-window"_s, u"root"_s, QString::fromLocal8Bit(shots) + u'/' + name + u".png"_s});
}

// The text an RTF reader keeps: control words and the header's tables dropped, \uN? as its
// UTF-16 unit, \par as a line feed; and whether any run was set bold.
struct RichTextRead
{
    QString text;
    bool bold = false;
};

RichTextRead readRichText(const QByteArray &rtf)
{
    RichTextRead read;
    static const QRegularExpression control(u"^\\\\([a-z]+)(-?\\d+)? ?"_s);
    const QString s = QString::fromLatin1(rtf);
    int depth = 0;
    int skipBelow = -1; // inside a font or colour table
    for (qsizetype i = 0; i < s.size();) {
        const QChar c = s.at(i);
        if (c == u'{') {
            ++depth;
            ++i;
            continue;
        }
        if (c == u'}') {
            if (depth == skipBelow)
                skipBelow = -1;
            --depth;
            ++i;
            continue;
        }
        if (c == u'\\') {
            if (i + 1 < s.size() && QStringView(u"\\{}").contains(s.at(i + 1))) {
                if (skipBelow < 0)
                    read.text += s.at(i + 1);
                i += 2;
                continue;
            }
            const QRegularExpressionMatch m = control.match(QStringView(s).mid(i));
            if (!m.hasMatch()) {
                ++i;
                continue;
            }
            const QString word = m.captured(1);
            i += m.capturedLength();
            if (word == u"fonttbl"_s || word == u"colortbl"_s)
                skipBelow = depth;
            else if (skipBelow >= 0)
                continue;
            else if (word == u"par"_s)
                read.text += u'\n';
            else if (word == u"tab"_s)
                read.text += u'\t';
            else if (word == u"b"_s && m.captured(2) != u"0"_s)
                read.bold = true;
            else if (word == u"u"_s) {
                read.text += QChar(ushort(short(m.captured(2).toInt())));
                if (i < s.size() && s.at(i) == u'?')
                    ++i;
            }
            continue;
        }
        if (skipBelow < 0 && c != u'\r' && c != u'\n')
            read.text += c;
        ++i;
    }
    return read;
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
        const double anHourAgo = double(QDateTime::currentSecsSinceEpoch() - Date::referenceDateUnixSeconds - 3600);
        const auto dictation = [&](const QString &text, double createdAt) {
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
        };
        SavedTranscript rich = dictation(formatted, anHourAgo - 600);
        rich.formatting = TextFormatting{{TextFormatting::Run{0, 11, true, false, false, 0}}};
        runUntilDone(store->append(rich, true), 5s);
        richID = rich.id;
        SavedTranscript plain = dictation(edited, anHourAgo);
        plain.sourceRevision = 1; // edited by hand since it was heard: the re-transcription asks first
        runUntilDone(store->append(plain, true), 5s);
        plainID = plain.id;

        // The plain one's kept clip: an espeak sentence, as the program keeps it.
        const QString spoken = PulseAudioTestServer::spokenSentence(m_folder.path(), u"please open the window in the kitchen"_s, 0.5);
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

    // Types the path into the open save panel of that title, then presses its Save button.
    bool saveAs(qint64 pid, const QString &title, const QString &path)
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
            AtspiAccessible *save = Accessibility::find(panel, [](AtspiRole role, const QString &name) {
                return role == ATSPI_ROLE_PUSH_BUTTON && name == u"Save"_s;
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
    QString clip;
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
    ASSERT_TRUE(saveAs(pid, u"Export Transcript"_s, markdown));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(markdown); }, 10s));
    {
        QFile file(markdown);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(edited));
    }

    // The formatted one exports as rich text whose reader finds the words and the bold run.
    EXPECT_EQ(openRowMenu(pid, formatted), withClip.first(5)) << "it kept no clip";
    const QString rtf = m_folder.filePath(u"launch.rtf"_s);
    ASSERT_TRUE(choose(u"Export\u2026"_s));
    ASSERT_TRUE(saveAs(pid, u"Export Transcript"_s, rtf));
    ASSERT_TRUE(eventually([&] { return QFileInfo::exists(rtf); }, 10s));
    {
        QFile file(rtf);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        EXPECT_TRUE(bytes.startsWith("{\\rtf1")) << bytes.left(40).toStdString();
        const RichTextRead read = readRichText(bytes);
        EXPECT_EQ(read.text.trimmed(), formatted);
        EXPECT_TRUE(read.bold);
    }

    // The kept clip as a zip that unzip reads whole.
    const QString zip = m_folder.filePath(u"audio.zip"_s);
    ASSERT_EQ(openRowMenu(pid, edited), withClip);
    ASSERT_TRUE(choose(u"Export audio\u2026"_s));
    ASSERT_TRUE(saveAs(pid, u"Export Audio"_s, zip));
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

} // namespace
