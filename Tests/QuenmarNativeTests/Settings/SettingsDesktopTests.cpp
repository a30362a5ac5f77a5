// The settings and dictionary pages in the real workspace window on a private X server: the
// search, a typed pair, words from the X clipboard and from a CSV file, a smaller kept-audio
// budget whose clips go from the real folder once the window has saved it, and a settings file
// carried from one profile to another with Merge and then Replace.
#include "../NativeFakes.h"
#include "SettingsDesktopTesting.h"

#include "QuenmarNative/Settings/DictionaryImportDraft.h"
#include "QuenmarNative/Settings/Views/KeptAudioSettings.h"
#include "QuenmarNative/Settings/Views/PrivacySettings.h"
#include "QuenmarNative/Settings/Views/SettingsImportSheet.h"
#include "QuenmarNative/Workspace/Views/SettingsPage.h"
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "TestSupport/DesktopSession.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QRadioButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// Reason for skipping the desktop tests; an empty value means the private desktop is running. It
// starts filled, so a run in which main does not start the session still reads as unavailable, and
// main overwrites it before the tests look at it.
std::optional<QString> g_unavailable = u"the desktop did not start"_s;

// An unset variable and an empty one both come back as an empty string, which switches the
// screenshots off.
QString shots()
{
    return qEnvironmentVariable("QUENMAR_SCREENSHOT_DIR");
}

// Both early exits come before any event is served, so a run without a screenshot folder behaves
// the same apart from the missing pictures. A failed save is an EXPECT: it marks the test as
// failed but lets the remaining steps run.
void shoot(QWidget *widget, const QString &name)
{
    if (shots().isEmpty() || !widget)
        return;
    // Pending layout and paint events are served first, so the picture shows the state the test
    // has just set up.
    settle();
    QDir().mkpath(shots());
    EXPECT_TRUE(widget->grab().save(shots() + u'/' + name + u".png"_s)) << name.toStdString();
}

// The real window over a model whose clips are really pruned, reading the real X clipboard.
struct Desktop : ::testing::Test
{
    // Owns the model that the view points to, so it has to outlive the window; TearDown keeps that
    // order by hand.
    std::unique_ptr<ModelRig> rig;
    // Deleted by TearDown. It stays null when SetUp skips, and deleting null does nothing.
    QMainWindow *window = nullptr;
    // The window owns this through setCentralWidget, so it is not deleted separately.
    WorkspaceView *view = nullptr;

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp here. GoogleTest then leaves out the test body but still
        // calls TearDown, which has to cope with a null window and no rig.
        if (g_unavailable)
            GTEST_SKIP() << g_unavailable->toStdString();
        // Two of the rig's services are replaced: kept audio works on real clip files, so the
        // budget test can look for them on disk, and the clipboard text comes from the
        // application's own clipboard.
        rig = std::make_unique<ModelRig>([](Services &s) {
            s.keptAudio = KeptAudioOperations::clipStore();
            s.clipboardText = []() -> std::optional<QString> {
                // A null string means that the clipboard has no text and becomes nullopt; an empty
                // string that is not null would still be passed on as text.
                const QString text = QGuiApplication::clipboard()->text();
                return text.isNull() ? std::nullopt : std::optional<QString>(text);
            };
        });
        rig->load();
        window = new QMainWindow;
        view = new WorkspaceView(rig->model.get());
        window->setCentralWidget(view);
        window->resize(1120, 900);
        window->show();
        // Later steps click widgets and grab pictures, so the test body runs only once the window
        // is on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    void TearDown() override
    {
        // The window goes first because its view holds a pointer to the model. Events left over
        // from closing it are served while the model still exists, and only then is the rig
        // released.
        delete window;
        settle();
        rig.reset();
    }
    AppModel &model() const { return *rig->model; }
    // Switches the page through the model rather than by a click, then serves events so that the
    // view can follow.
    void open(WorkspacePage page)
    {
        model().selectWorkspacePage(page);
        settle();
    }
    // Puts a clip into the kept-audio folder under the file name the store gives that id. The
    // length is set by resizing, without writing sound, and the age is in seconds:
    // keep(100'000'000, 300) gives a file of 100 MB last changed five minutes ago.
    QUuid keep(qint64 bytes, int age)
    {
        const QUuid id = QUuid::createUuid();
        QDir().mkpath(model().keptAudioDirectory());
        QFile file(DictationAudioStore(model().keptAudioDirectory()).url(id));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.resize(bytes));
        // The time is set after the resize, since changing the length would move the modification
        // time to now and lose the intended age.
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
        file.close();
        // The file was made behind the model's back, so the model is told to look at the folder
        // again.
        model().refreshDictationClipIDs();
        return id;
    }
    // Asks the disk and not the model's list, so a clip counts as gone only when its file is.
    bool kept(const QUuid &id) const { return QFile::exists(DictationAudioStore(model().keptAudioDirectory()).url(id)); }
    // True when no save is running, which is also the case before one has begun. Where the value
    // matters, a test checks that as well.
    bool saved() const { return !model().settingsSaveTask(); }
    // Scrolls the window so that the widget is on screen.
    void reveal(QWidget *widget)
    {
        if (auto *scroll = window->findChild<QScrollArea *>())
            scroll->ensureWidgetVisible(widget, 0, 40);
        settle();
    }
};

// The parts share one model and build on each other: the dictionary grows from 1 entry to 3 and
// then 5, and the budget part relies on earlier saves being finished. Moving or removing a part
// changes the counts that later parts expect.
TEST_F(Desktop, SearchAPairPastedAndFileWordsAndASmallerBudget)
{
    // The page's blocks, top to bottom.
    open(WorkspacePage::settings);
    auto *page = window->findChild<SettingsPage *>();
    ASSERT_TRUE(page && page->isVisible());
    // Starts below zero so that the first card may sit at the very top of the page, at y 0.
    int previous = -1;
    for (const char *name : {"settings.search-card", "updates.card", "settings.shortcuts", "settings.cloud", "settings.speech",
                             "settings.writing", "settings.quick-links", "settings.dictionary", "settings.privacy",
                             "settings.file"}) {
        QWidget *card = page->section(QString::fromLatin1(name));
        ASSERT_TRUE(card) << name;
        // A widget's own position is relative to its parent, so each card's corner is mapped to
        // the page to make the heights comparable.
        const int y = card->mapTo(page, QPoint()).y();
        EXPECT_GT(y, previous) << name;
        previous = y;
    }

    // Searching "text" lists its hits; a hit opens its page.
    auto *search = page->findChild<QLineEdit *>(u"settings.search"_s);
    QTest::keyClicks(search, u"text"_s);
    ASSERT_TRUE(eventually([&] { return buttonNamed(*page, u"Text actions"_s) != nullptr; }));
    buttonNamed(*page, u"Text actions"_s)->click();
    EXPECT_EQ(model().display().workspacePage, WorkspacePage::transforms);
    // The field is read after the switch to another page, and the budget part below uses the same
    // page pointer again, so the settings page has to survive being left.
    EXPECT_TRUE(search->text().isEmpty());

    // A typed pair joins the dictionary and is saved.
    open(WorkspacePage::dictionary);
    // Read after the switch, because the view hands out the view of the page it shows now.
    QWidget *dictionary = view->pageView();
    auto *spoken = dictionary->findChild<QLineEdit *>(u"dictionary.spoken"_s);
    auto *written = dictionary->findChild<QLineEdit *>(u"dictionary.written"_s);
    ASSERT_TRUE(spoken && written);
    QTest::keyClicks(spoken, u"kube"_s);
    QTest::keyClicks(written, u"Kubernetes"_s);
    dictionary->findChild<QAbstractButton *>(u"dictionary.add"_s)->click();
    // Checked without waiting: the click changes the model's settings before it returns, and only
    // the saving goes on afterwards.
    ASSERT_EQ(model().settings().dictionary.size(), 1);
    EXPECT_EQ(model().settings().dictionary.front().written, u"Kubernetes"_s);

    // Words the X clipboard holds, owned by another program.
    QProcess owner;
    // An X selection has no copy in the server; its owner supplies the text on request. With
    // -quiet xclip stays in the foreground, so this process remains the owner until it is killed
    // below.
    owner.start(u"xclip"_s, {u"-quiet"_s, u"-selection"_s, u"clipboard"_s});
    ASSERT_TRUE(owner.waitForStarted(10000));
    // The three escaped bytes are the UTF-8 form of the curly apostrophe in O’Neil. Two lines make
    // two words, which is the count the preview has to show.
    owner.write("Dana O\xe2\x80\x99Neil\nXJ-200\n");
    // xclip reads its input to the end before it offers the text, so the channel has to be closed
    // first.
    owner.closeWriteChannel();
    // Taking over the selection happens in another process, so the test waits until this
    // application can read the new text.
    ASSERT_TRUE(eventually([&] { return QGuiApplication::clipboard()->text().startsWith(u"Dana"_s); }));
    dictionary->findChild<QAbstractButton *>(u"dictionary.import"_s)->click();
    settle();
    // A reference to the model's own draft; the same object serves the paste here and the CSV file
    // further down.
    DictionaryImportDraft &draft = model().dictionaryImport();
    ASSERT_TRUE(draft.isOpen());
    QWidget *panel = dictionary->findChild<QWidget *>(u"dictionary.import-panel"_s);
    ASSERT_TRUE(panel);
    buttonNamed(*panel, u"Paste words"_s)->click();
    settle();
    // Review waits while a save of the dictionary runs.
    ASSERT_TRUE(eventually([&] {
        // Each round of the wait presses Review again until a preview is there, and the check
        // keeps a finished preview from being asked for twice.
        if (!draft.preview())
            panel->findChild<QAbstractButton *>(u"dictionary.import-review"_s)->click();
        return draft.preview().has_value();
    }));
    EXPECT_EQ(draft.preview()->entries.size(), 2);
    shoot(dictionary, u"settings-desktop-dictionary-paste-preview"_s);
    // The button carries the number of entries in its text, so finding it also confirms the count.
    ASSERT_TRUE(eventually([&] { return buttonNamed(*panel, u"Add 2 entries"_s) != nullptr; }));
    buttonNamed(*panel, u"Add 2 entries"_s)->click();
    // One typed pair and two pasted words make three.
    ASSERT_TRUE(eventually([&] { return model().settings().dictionary.size() == 3; }));
    // The owner may end only now, after the paste has fetched its text.
    owner.kill();
    owner.waitForFinished(5000);

    // A CSV file chosen in the open panel.
    QTemporaryDir folder;
    const QString csv = folder.filePath(u"terms.csv"_s);
    {
        // The inner block closes the file, and so flushes it, before its path is handed to the
        // open panel.
        QFile file(csv);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The first line is a header and not an entry, so the three lines give the two entries
        // expected below.
        file.write("spoken,written\npost gres,PostgreSQL 16\nk eight s,k8s\n");
    }
    // The rig's dialogs answer the open panel with this path, so no panel has to be operated.
    rig->dialogs->openPath = csv;
    ASSERT_TRUE(eventually([&] { return saved(); }));
    ASSERT_TRUE(eventually([&] {
        if (!draft.isOpen())
            dictionary->findChild<QAbstractButton *>(u"dictionary.import"_s)->click();
        return draft.isOpen();
    })) << "the import opens again once the addition is saved";
    // The panel is looked up anew in each round instead of trusting the pointer from the first
    // import, and the wait also covers the file button appearing in it.
    ASSERT_TRUE(eventually([&] {
        panel = dictionary->findChild<QWidget *>(u"dictionary.import-panel"_s);
        return panel && buttonNamed(*panel, u"Choose file…"_s);
    }));
    buttonNamed(*panel, u"Choose file…"_s)->click();
    // Being idle is not enough, as the draft is also idle before the reading starts; the text from
    // the file shows that it has arrived.
    ASSERT_TRUE(eventually([&] { return !draft.busy() && draft.text().contains(u"post gres"_s); }));
    // Review waits while a save of the dictionary runs.
    ASSERT_TRUE(eventually([&] {
        if (!draft.preview())
            panel->findChild<QAbstractButton *>(u"dictionary.import-review"_s)->click();
        return draft.preview().has_value();
    }));
    // The test does not choose a format, so this shows that the file was recognised as CSV.
    EXPECT_EQ(draft.format(), DictionaryImportDraft::Format::csv);
    ASSERT_TRUE(eventually([&] { return buttonNamed(*panel, u"Add 2 entries"_s) != nullptr; }));
    buttonNamed(*panel, u"Add 2 entries"_s)->click();
    // Three entries so far and two from the file make five.
    ASSERT_TRUE(eventually([&] { return model().settings().dictionary.size() == 5; }));
    ASSERT_TRUE(eventually([&] { return saved(); }));

    // A smaller budget over three clips of 100 MB: the question names one clip, and the oldest
    // goes from the folder once the window has saved the budget.
    NativeSettings settings = model().settings();
    settings.dictationAudioBudgetMB = 1000;
    model().setSettings(settings);
    // The absence of a save alone could be seen before the save starts, so the new value is
    // required too.
    ASSERT_TRUE(eventually([&] { return saved() && model().settingsState().settings.dictationAudioBudgetMB == 1000; }));
    // Together the clips take 300 MB, which fits in 1000 MB, so nothing has to go yet. The ages of
    // 300, 200 and 100 seconds fix which one is the oldest.
    const QUuid oldest = keep(100'000'000, 300), middle = keep(100'000'000, 200), newest = keep(100'000'000, 100);
    open(WorkspacePage::settings);
    auto *privacy = qobject_cast<PrivacySettings *>(page->section(u"settings.privacy"_s));
    ASSERT_TRUE(privacy);
    // Draws the card at once, so that it knows the three new clips before a smaller budget is
    // picked.
    privacy->renderNow();
    auto *picker = privacy->findChild<QComboBox *>(u"history.dictation-audio"_s);
    reveal(picker);
    shoot(privacy, u"settings-desktop-privacy-card"_s);
    picker->setCurrentIndex(picker->findText(u"250 MB"_s));
    // Setting the index from code does not emit activated, which Qt keeps for a choice by the
    // user, so the signal is sent by hand.
    Q_EMIT picker->activated(picker->currentIndex());
    // The signal has returned while the question is still open, so the question is shown without
    // blocking its caller and the test can answer it.
    QMessageBox *question = privacy->keptAudio()->budgetConfirmation();
    ASSERT_TRUE(question);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(question));
    EXPECT_EQ(question->text(), u"Delete older dictation audio?"_s);
    // Dropping the oldest 100 MB from 300 MB leaves 200 MB, which fits in 250 MB, so one clip is
    // enough.
    EXPECT_TRUE(question->informativeText().startsWith(u"1 of the oldest saved dictation clips"_s));
    shoot(question, u"settings-desktop-budget-confirmation"_s);
    buttonNamed(*question, u"Delete clips"_s)->click();
    // Waits for the file itself to disappear, which happens after the answer has been saved.
    ASSERT_TRUE(eventually([&] { return !kept(oldest); }));
    EXPECT_EQ(model().settings().dictationAudioBudgetMB, 250);
    EXPECT_TRUE(kept(middle));
    EXPECT_TRUE(kept(newest));

    // The delete-all question, answered with Cancel.
    privacy->renderNow();
    QAbstractButton *remove = privacy->findChild<QAbstractButton *>(u"history.dictation-audio-delete"_s);
    // Whether the button can be pressed is decided when the card is drawn, so every round draws it
    // again before looking.
    ASSERT_TRUE(eventually([&] {
        privacy->renderNow();
        return remove->isEnabled();
    }));
    remove->click();
    QMessageBox *all = privacy->keptAudio()->deleteConfirmation();
    ASSERT_TRUE(all);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(all));
    // Two files of 100,000,000 bytes give 200 MB, with a megabyte counted as a million bytes.
    EXPECT_EQ(all->informativeText(), u"2 clips (about 200 MB) will be permanently deleted. Transcripts are not affected."_s);
    shoot(all, u"settings-desktop-delete-all-confirmation"_s);
    buttonNamed(*all, u"Cancel"_s)->click();
    settle();
    // Events were served after Cancel, so a deletion started by mistake would have had a chance to
    // run.
    EXPECT_TRUE(kept(middle));

    // The cloud card with online speech and two languages.
    settings = model().settings();
    // The copy has just been read again from the model; the older one still held the budget of
    // 1000 MB and would have written it back over 250.
    settings.speechProvider = SpeechProvider::openAI;
    settings.cloudLanguageHints = {u"de"_s, u"fr"_s};
    model().setSettings(settings);
    ASSERT_TRUE(eventually([&] { return saved(); }));
    QWidget *cloud = page->section(u"settings.cloud"_s);
    ASSERT_TRUE(cloud);
    settle();
    reveal(cloud);
    shoot(cloud, u"settings-desktop-cloud-online"_s);
}

// One profile of its own (folder, store, defaults) in its own real workspace window.
struct Profile
{
    // Declared before the window on purpose: members are destroyed in reverse order, so the window
    // and its view go while the model they use still exists.
    ModelRig rig;
    QMainWindow window;
    WorkspaceView *view;

    // Starts a save of the given settings but does not wait for it. A test has to wait for saved()
    // before it reads stored().
    explicit Profile(const NativeSettings &settings, QPoint at)
    {
        rig.load();
        view = new WorkspaceView(rig.model.get());
        window.setCentralWidget(view);
        window.resize(1120, 900);
        window.move(at);
        window.show();
        rig.model->setSettings(settings);
        rig.model->saveSettings(false);
    }
    AppModel &model() const { return *rig.model; }
    bool saved() const { return !model().settingsSaveTask(); }
    // Reads a fresh snapshot from the store, so comparing it with the model's settings shows
    // whether the window and the store agree.
    NativeSettings stored() const { return runUntilDone(model().store()->snapshot()).settings; }
    // The settings page's file card, on screen.
    QWidget *fileCard()
    {
        model().selectWorkspacePage(WorkspacePage::settings);
        settle();
        auto *page = window.findChild<SettingsPage *>();
        QWidget *card = page ? page->section(u"settings.file"_s) : nullptr;
        // The card can lie below the visible part of the page, and a mouse click needs it on
        // screen. With no page or card the method returns null, which its callers check.
        if (auto *scroll = window.findChild<QScrollArea *>(); scroll && card)
            scroll->ensureWidgetVisible(card, 0, 40);
        settle();
        return card;
    }
    // Chooses the file in the open panel and waits for the import sheet the review opens.
    SettingsImportSheet *review(const QString &path)
    {
        // Set before the click, because the panel takes its answer from here as soon as it is
        // asked.
        rig.dialogs->openPath = path;
        QWidget *card = fileCard();
        if (!card)
            return nullptr;
        auto *import = card->findChild<QAbstractButton *>(u"settings.import-file"_s);
        // A mouse click on a disabled button has no effect, so the test waits until importing is
        // allowed.
        if (!eventually([&] { return import->isEnabled(); }))
            return nullptr;
        QTest::mouseClick(import, Qt::LeftButton);
        SettingsImportSheet *sheet = nullptr;
        // A second review can still find the sheet of the first among the window's children, so
        // only a visible one counts. If the wait runs out, the pointer stays null and the caller's
        // assertion reports it.
        eventually([&] {
            for (auto *s : window.findChildren<SettingsImportSheet *>())
                if (s->isVisible())
                    sheet = s;
            return sheet != nullptr;
        });
        if (sheet && !QTest::qWaitForWindowExposed(sheet))
            return nullptr;
        return sheet;
    }
};

// A missing row gives a readable text instead of a null pointer, so the comparison fails with a
// clear message.
QString countsOf(const SettingsImportSheet &sheet, const QString &section)
{
    const auto *label = sheet.findChild<QLabel *>(u"settings.import-counts."_s + section);
    return label ? label->text() : u"(no row)"_s;
}

QRadioButton *modeNamed(const SettingsImportSheet &sheet, const QString &name)
{
    for (auto *segment : sheet.findChildren<QRadioButton *>())
        if (segment->accessibleName() == name)
            return segment;
    return nullptr;
}

// The shareable part of the settings, ids included; apps' names stay on each computer.
struct Shared
{
    // The entries are compared whole and in order, so a different id or a changed sequence makes
    // two values unequal.
    QList<PhraseCorrection> dictionary;
    QList<TextSnippet> snippets;
    QList<std::pair<QString, WritingStyle>> styles;
    WritingStyle defaultStyle;
    QStringList hints;
    int silence;
    explicit Shared(const NativeSettings &s)
        : dictionary(s.dictionary), snippets(s.snippets), defaultStyle(s.defaultWritingStyle),
          hints(s.cloudLanguageHints), silence(s.silenceSeconds)
    {
        // Only the id and the style are taken; the application's name may differ between two
        // computers that hold the same rules.
        for (const AppWritingStyle &rule : s.appWritingStyles)
            styles.append({rule.id, rule.style});
    }
    friend bool operator==(const Shared &, const Shared &) = default;
};

// Replace is tried on the result of the merge, so its expected counts depend on what the merge has
// added. Each step compares the target's window with its store, and the source has to stay as it
// was throughout.
TEST(DesktopSettingsFile, ExportedFromOneProfileMergesThenReplacesInAnother)
{
    if (g_unavailable)
        GTEST_SKIP() << g_unavailable->toStdString();
    NativeSettings here;
    here.dictionary = {{QUuid::createUuid(), u"kwen mar"_s, u"Quenmar"_s}, {QUuid::createUuid(), u"q three"_s, u"Q3-2026"_s}};
    here.snippets = {{QUuid::createUuid(), u"my sign-off"_s, u"Best,\nAda — 555-0100"_s},
                     {QUuid::createUuid(), u"home address"_s, u"12 Mill Lane, Flat 4-B"_s}};
    here.appWritingStyles = {{u"org.gnome.TextEditor"_s, u"Text Editor"_s, WritingStyle::formal},
                             {u"website:mail.example.com"_s, u"mail.example.com"_s, WritingStyle::casual}};
    here.defaultWritingStyle = WritingStyle::concise;
    here.cloudLanguageHints = {u"en"_s, u"fr"_s};
    here.silenceSeconds = 4;

    // The other computer shares one word and one app rule, has its own word, and the same
    // snippet trigger with other text.
    NativeSettings there;
    // The first entry differs from the file's “kwen mar” in capitals and in a second space, yet
    // has to count as the same word.
    there.dictionary = {{QUuid::createUuid(), u"Kwen  Mar"_s, u"Quenmar"_s}, {QUuid::createUuid(), u"kube"_s, u"Kubernetes"_s}};
    // Matches the file's “my sign-off” despite the capital and the full stop, but has another
    // text, so it is a clash and not a new snippet.
    there.snippets = {{QUuid::createUuid(), u"My sign-off."_s, u"Cheers, Ada"_s}};
    there.appWritingStyles = {{u"org.gnome.TextEditor"_s, u"Editor"_s, WritingStyle::formal}};
    there.defaultWritingStyle = WritingStyle::natural;
    there.silenceSeconds = 2;

    QTemporaryDir exchange;
    const QString path = exchange.filePath(u"Quenmar-settings.json"_s);
    Profile source(here, {0, 0});
    Profile target(there, {40, 40});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&source.window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target.window));
    // Both first saves have to end before the snapshot below, which is the state the merge is
    // compared with.
    ASSERT_TRUE(eventually([&] { return source.saved() && target.saved(); }));
    const NativeSettings targetBefore = target.stored();

    // Export through the source's card into the exchange folder.
    source.rig.dialogs->savePath = path;
    QWidget *card = source.fileCard();
    ASSERT_TRUE(card);
    shoot(card, u"settings-desktop-file-card"_s);
    QTest::mouseClick(card->findChild<QAbstractButton *>(u"settings.export-file"_s), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return QFile::exists(path); }));
    // value(0) gives an empty string when no name was offered, so the check fails instead of
    // reading past the end of the list.
    EXPECT_EQ(source.rig.dialogs->saveNames.value(0), u"Quenmar-settings.json"_s);
    EXPECT_EQ(source.stored(), source.model().settings()) << "exporting changed the source";

    // Merge: the sheet opens in Merge; only entries the target lacks are added, with new ids.
    SettingsImportSheet *sheet = target.review(path);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->mode(), SettingsFileMerge::Mode::merge);
    // The file's “kwen mar” is already here and “q three” is not: one same, one new.
    EXPECT_EQ(countsOf(*sheet, u"dictionary"_s), u"1 new · 0 kept as is · 1 same"_s);
    EXPECT_EQ(countsOf(*sheet, u"snippets"_s), u"1 new · 1 kept as is · 0 same"_s);
    // The text editor's rule counts as the same although its name differs, because the style and
    // the id agree; the website's rule is new.
    EXPECT_EQ(countsOf(*sheet, u"app-styles"_s), u"1 new · 0 kept as is · 1 same"_s);
    shoot(sheet, u"settings-desktop-import-merge"_s);
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"settings.import-confirm"_s), Qt::LeftButton);
    // The status line moves on to the availability once the save is done: the store tells.
    ASSERT_TRUE(eventually([&] { return target.saved() && target.stored().dictionary.size() == 3; }))
        << target.model().error().value_or(QString()).toStdString();
    {
        const NativeSettings now = target.stored();
        EXPECT_EQ(now, target.model().settings()) << "the window shows what the store holds";
        ASSERT_EQ(now.dictionary.size(), 3);
        // Existing entries stay in front in their old order, and merged ones are appended after
        // them.
        EXPECT_EQ(now.dictionary.mid(0, 2), targetBefore.dictionary) << "merge keeps every entry it had";
        EXPECT_EQ(now.dictionary[2].spoken, u"q three"_s);
        EXPECT_NE(now.dictionary[2].id, here.dictionary[1].id) << "a merged entry gets a new id";
        ASSERT_EQ(now.snippets.size(), 2);
        EXPECT_EQ(now.snippets[0], targetBefore.snippets[0]) << "a clashing snippet keeps this computer's text";
        EXPECT_EQ(now.snippets[1].text, u"12 Mill Lane, Flat 4-B"_s);
        EXPECT_NE(now.snippets[1].id, here.snippets[1].id);
        ASSERT_EQ(now.appWritingStyles.size(), 2);
        EXPECT_EQ(now.appWritingStyles[0], targetBefore.appWritingStyles[0]);
        EXPECT_EQ(now.appWritingStyles[1].id, u"website:mail.example.com"_s);
        EXPECT_EQ(now.appWritingStyles[1].style, WritingStyle::casual);
        EXPECT_EQ(now.defaultWritingStyle, WritingStyle::natural) << "merge keeps the other preferences";
        EXPECT_EQ(now.silenceSeconds, 2);
        EXPECT_TRUE(now.cloudLanguageHints.isEmpty());
    }

    // Replace, chosen on the sheet: its counts and note change with it, and the target's shared
    // settings become the file's, ids and all.
    sheet = target.review(path);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->mode(), SettingsFileMerge::Mode::merge) << "every review starts in Merge";
    QRadioButton *replace = modeNamed(*sheet, u"Replace"_s);
    ASSERT_TRUE(replace);
    QTest::mouseClick(replace, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return sheet->mode() == SettingsFileMerge::Mode::replace; }));
    // After the merge the target holds “kwen mar”, “kube” and “q three”. The file has the first
    // and the last, so two are the same and “kube” goes. “q three” matches by content although the
    // merge gave it another id.
    EXPECT_EQ(countsOf(*sheet, u"dictionary"_s), u"0 new · 0 replaced · 2 same · 1 removed"_s);
    // The sign-off still has this computer's text and would be replaced, while the address came in
    // with the merge and matches.
    EXPECT_EQ(countsOf(*sheet, u"snippets"_s), u"0 new · 1 replaced · 1 same · 0 removed"_s);
    EXPECT_EQ(countsOf(*sheet, u"app-styles"_s), u"0 new · 0 replaced · 2 same · 0 removed"_s);
    bool noteShown = false;
    // Looks for a label that is really shown, since a hidden label with this text would not tell
    // the user anything.
    for (QLabel *label : sheet->findChildren<QLabel *>())
        noteShown |= label->text() == SettingsImportSheetText::preferencesNote && label->isVisible();
    EXPECT_TRUE(noteShown) << "the file's style and pause differ";
    shoot(sheet, u"settings-desktop-import-replace"_s);
    QTest::mouseClick(sheet->findChild<QAbstractButton *>(u"settings.import-confirm"_s), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return target.saved() && target.stored().dictionary.size() == 2; }))
        << target.model().error().value_or(QString()).toStdString();
    const NativeSettings now = target.stored();
    EXPECT_EQ(now, target.model().settings());
    // Includes the ids, so entries that counted as the same have also taken over the file's id and
    // spelling.
    EXPECT_EQ(Shared(now), Shared(here));
    EXPECT_EQ(now.appWritingStyles[0].appName, u"Editor"_s) << "a known app keeps this computer's name";
    EXPECT_EQ(Shared(source.stored()), Shared(here)) << "the source is untouched";
}

} // namespace

// Order matters throughout: the server starts, the platform is chosen, the application is built
// and runs the tests, and the server is stopped last. Listing the tests starts no server.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The private X server comes first: the application connects to it.
    if (!GTEST_FLAG_GET(list_tests))
        g_unavailable = DesktopSession::start();
    // Without a server the application still has to be built, so that the tests can report their
    // skip or be listed. Qt reads this variable when the application is created, so it is set
    // before that.
    if (g_unavailable || GTEST_FLAG_GET(list_tests))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The server goes only after the application has closed its connection to it.
    int result = 0;
    {
        // The inner block destroys the application before the server is stopped.
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    DesktopSession::stop();
    return result;
}
