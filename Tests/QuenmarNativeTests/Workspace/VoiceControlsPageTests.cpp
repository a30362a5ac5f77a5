// The Voice controls page offscreen over a model of fakes: when a command may be recorded,
// confirmed or browsed for, what the card shows for each state, and its screenshots.
#include "../NativeFakes.h"

#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/Views/WorkspaceVoiceControlsView.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

// Takes the name first, while the struct is filled with the id first; both are strings, so
// swapping them would still compile. The URL joins the id to the system's applications folder:
// tom.desktop becomes /usr/share/applications/tom.desktop.
VoiceApplication app(const QString &name, const QString &id)
{
    return {id, name, QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + id)};
}

// Stands in for the launcher: a fixed list to choose from, no default browser, and an open that
// only records its argument, so a test can tell choosing from opening and no application is
// started.
class PageApplications final : public VoiceApplicationDriving
{
public:
    // The order matters, as tests pick an app by its place here. The second name holds markup and
    // an ampersand, so it would look different if a widget read it as rich text or as a shortcut
    // mark; the third is written right to left.
    QList<VoiceApplication> installed{app(QStringLiteral("Firefox"), QStringLiteral("firefox-esr.desktop")),
                                      app(QStringLiteral("<b>Tom & Jerry</b>"), QStringLiteral("tom.desktop")),
                                      app(QStringLiteral("مدير الملفات"), QStringLiteral("files.desktop"))};
    QList<VoiceApplication> opened;
    QList<VoiceApplication> applications() override { return installed; }
    // Having no default makes "open my browser" end in the refusal that the typed commands test
    // waits for.
    std::optional<VoiceApplication> defaultBrowser() override { return std::nullopt; }
    QCoro::Task<> open(VoiceApplication application) override
    {
        opened.append(application);
        co_return;
    }
};

// Handling one event may post another, as when a new text asks for a new layout, so a single pass
// may leave the page half updated. Five rounds handle what is already posted; they do not wait for
// anything that needs time to pass.
void settle()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// The order of the members is the order they are built in: the fake must exist before the rig's
// lambda reads it, and the rig before the references into its model. The view comes last and is
// therefore destroyed first, while its model still lives.
struct Page
{
    std::shared_ptr<PageApplications> apps = std::make_shared<PageApplications>();
    ModelRig rig{[this](Services &s) { s.voiceApplications = apps; }};
    AppModel &model = *rig.model;
    VoiceControls &controls = model.voiceControls();
    WorkspaceVoiceControlsView view{rig.model.get(), &model.voiceControls()};

    // Recording is refused on another page, so the voice controls page is selected before the view
    // is shown.
    Page()
    {
        rig.load();
        model.selectWorkspacePage(WorkspacePage::voiceControls);
        view.resize(820, 640);
        view.show();
        settle();
    }
    VoiceControlsPageState state() const { return view.logic().state(); }
    template<typename W>
    W *find(const char *name) const
    {
        // The names tie the tests to the view. An unknown name or a different widget type gives
        // null, and callers use the result directly, so rename a widget in both places.
        return view.findChild<W *>(QString::fromLatin1(name));
    }
    // Does nothing unless the folder variable is set. It settles first so that the picture shows
    // the last change made, and creates the folder with its parents when needed.
    void shoot(const QString &name)
    {
        const QString folder = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
        if (folder.isEmpty())
            return;
        settle();
        QDir().mkpath(folder);
        view.grab().save(folder + u'/' + name + QStringLiteral(".png"));
    }
};

TEST(VoiceControlsPage, ChoosingAnAppShowsItAndConfirmingOpensIt)
{
    Page p;
    ASSERT_EQ(p.state().choices.size(), 3) << "choices are read when the page is shown";
    QMenu *menu = p.find<WorkspaceButton>("voice-controls.choose")->menu();
    ASSERT_EQ(menu->actions().size(), 3);
    // A menu takes a lone & as the mark of a shortcut letter, so the entry doubles it; the command
    // field below holds the name with a single one.
    EXPECT_EQ(menu->actions().at(1)->text(), QStringLiteral("<b>Tom && Jerry</b>")) << "the name's & shows as itself";
    menu->actions().at(1)->trigger();
    settle();
    EXPECT_EQ(p.find<QLineEdit>("voice-controls.command")->text(), QStringLiteral("Open <b>Tom & Jerry</b>"));
    auto *name = p.find<WorkspaceLabel>("voice-controls.candidate");
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    auto *confirm = p.find<WorkspaceButton>("voice-controls.confirm");
    EXPECT_EQ(confirm->text(), QStringLiteral("Open <b>Tom & Jerry</b>"));
    ASSERT_TRUE(confirm->isEnabled());
    // Choosing may only fill in the command. The list must stay empty until the confirm button is
    // clicked.
    EXPECT_TRUE(p.apps->opened.isEmpty());
    confirm->click();
    settle();
    ASSERT_EQ(p.apps->opened.size(), 1);
    EXPECT_EQ(p.apps->opened.front().id, QStringLiteral("tom.desktop"));
    EXPECT_EQ(p.find<WorkspaceLabel>("voice-controls.status")->text(), QStringLiteral("Opened <b>Tom & Jerry</b>."));
    EXPECT_FALSE(p.find<WorkspaceLabel>("voice-controls.candidate")->isVisible());
}

TEST(VoiceControlsPage, TypedCommandsResolveOnReturnAndTheirRefusalsShow)
{
    Page p;
    auto *field = p.find<QLineEdit>("voice-controls.command");
    EXPECT_FALSE(p.find<WorkspaceButton>("voice-controls.preview")->isEnabled()) << "an empty field previews nothing";
    // Return reaches the command even though the preview button is disabled, so the empty text has
    // to be refused there as well.
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(p.find<WorkspaceLabel>("voice-controls.error")->text(), VoiceCommand::verbSentence);
    QTest::keyClicks(field, QStringLiteral("open my browser"));
    settle();
    EXPECT_FALSE(p.find<WorkspaceLabel>("voice-controls.error")->isVisible()) << "typing clears the last refusal";
    p.find<WorkspaceButton>("voice-controls.preview")->click();
    settle();
    EXPECT_EQ(p.find<WorkspaceLabel>("voice-controls.error")->text(),
              QStringLiteral("Choose a default browser in the system settings first."));
    // Typed keys are added to what the field holds, so without clearing it the command would still
    // begin with the browser request.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("open firefox"));
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    ASSERT_TRUE(p.state().candidate);
    EXPECT_EQ(p.state().candidate->id, QStringLiteral("firefox-esr.desktop"));
}

TEST(VoiceControlsPage, RecordingAndOpeningWaitForTheModel)
{
    Page p;
    EXPECT_TRUE(p.model.canStartVoiceControl());
    p.controls.choose(p.apps->installed.front());
    EXPECT_TRUE(p.model.canConfirmVoiceControl());

    // Every case gets a fresh page with a candidate already chosen, so one arrangement cannot leak
    // into the next and a refused confirmation is not merely a missing candidate. Meeting work is
    // the one case that tells the two rules apart: it blocks recording but still lets a chosen app
    // be opened.
    const struct
    {
        const char *name;
        std::function<void(Page &)> arrange;
        bool canStart;
        bool canConfirm;
    } cases[] = {
        {"another page", [](Page &q) { q.model.selectWorkspacePage(WorkspacePage::settings); }, false, false},
        {"meeting work", [](Page &q) { q.model.setActiveMeetingWork(true); }, false, true},
        {"hidden", [](Page &q) { q.model.setHidden(true); }, false, false},
        {"a dictation", [](Page &q) { q.model.setPhase(QStringLiteral("listening")); }, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Page q;
        q.controls.choose(q.apps->installed.front());
        c.arrange(q);
        settle();
        EXPECT_EQ(q.model.canStartVoiceControl(), c.canStart);
        EXPECT_EQ(q.model.canConfirmVoiceControl(), c.canConfirm);
        EXPECT_EQ(q.state().recordEnabled, c.canStart);
    }
}

TEST(VoiceControlsPage, BrowsingTakesOnlyAnEntryTheSystemWouldLaunch)
{
    Page p;
    // While the panel is shown no command can be confirmed; what it returns is checked afterwards.
    std::optional<bool> confirmableWhileOpen;
    // Runs inside the click on Browse, so it sees the model while the panel is up.
    p.rig.dialogs->whileOpen = [&] { confirmableWhileOpen = p.model.canConfirmVoiceControl(); };
    p.rig.dialogs->openPath = QStringLiteral("/etc/hostname");
    p.find<WorkspaceButton>("voice-controls.browse")->click();
    settle();
    EXPECT_EQ(p.rig.dialogs->openFolder, QStringLiteral("/usr/share/applications"));
    // The value is an optional so that a panel which was never opened, leaving it empty, fails
    // here too instead of passing for a refusal.
    EXPECT_EQ(confirmableWhileOpen, false);
    EXPECT_EQ(p.state().candidate, std::nullopt) << "a file that is no desktop entry is dropped";
    EXPECT_EQ(p.state().error, std::nullopt);
}

TEST(VoiceControlsPage, Screenshots)
{
    if (qEnvironmentVariableIsEmpty("QUENMAR_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    for (const bool dark : {false, true}) {
        // The palette is set before the page is built, so the view starts out in the scheme being
        // pictured.
        QPalette palette;
        palette.setColor(QPalette::Window, dark ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white));
        QApplication::setPalette(palette);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        Page p;
        p.shoot(QStringLiteral("voice-controls-empty-") + scheme);
        p.controls.choose(p.apps->installed.at(1));
        p.shoot(QStringLiteral("voice-controls-candidate-") + scheme);
        // This names none of the three installed apps, so the review finds nothing to open and the
        // card shows an error.
        p.controls.update(QStringLiteral("open the thing"));
        p.controls.review();
        p.shoot(QStringLiteral("voice-controls-error-") + scheme);
    }
    // The palette belongs to the whole application; without this reset, later tests would run with
    // the dark one.
    QApplication::setPalette(QPalette());
}

} // namespace
