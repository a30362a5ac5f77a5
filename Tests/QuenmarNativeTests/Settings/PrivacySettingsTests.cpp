// The privacy card and its kept-audio rows over a real clip folder: the budget's question, the
// deletion only after the save, and the delete-all question.
#include "SettingsRig.h"

#include "QuenmarNative/Settings/Views/KeptAudioSettings.h"
#include "QuenmarNative/Settings/Views/PrivacySettings.h"
#include "QuenmarNative/Workspace/Views/SettingsPage.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarAudio/Recording/DictationAudioExport.h"
#include "QuenmarAudio/Recording/DictationAudioStore.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

// A model whose clip folder is really pruned by a saved budget.
struct ClipRig : SettingsRig
{
    // The hook swaps the real clip store operations into the services before the model is built,
    // so the files that keep() writes are what the model lists, counts and deletes.
    ClipRig() : SettingsRig([](Services &s) { s.keptAudio = KeptAudioOperations::clipStore(); }) {}

    // A clip of `bytes` (sparse) modified `age` seconds ago.
    QUuid keep(qint64 bytes, int age)
    {
        // A fresh id per call gives each clip its own file, with the path taken from the store so
        // that the test and the model agree on where clips live.
        const QUuid id = QUuid::createUuid();
        const DictationAudioStore clips(model.keptAudioDirectory());
        // Opening a file for writing creates the file but not its folder, so the folder has to
        // exist first. mkpath also succeeds when it is already there, which lets keep() run
        // repeatedly.
        QDir().mkpath(model.keptAudioDirectory());
        QFile file(clips.url(id));
        EXPECT_TRUE(file.open(QIODevice::ReadWrite));
        EXPECT_TRUE(file.resize(bytes));
        // The age is set after the resize, because changing the size can itself move the
        // modification time to now. A larger age means an older clip: 300 is older than 100.
        // setFileTime needs the file open, so close() comes afterwards.
        EXPECT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
        file.close();
        // The file was written behind the model's back, so the model has to reread the folder
        // before its clip list and the rows built on it include this clip.
        model.refreshDictationClipIDs();
        return id;
    }
    bool kept(const QUuid &id) const { return QFile::exists(DictationAudioStore(model.keptAudioDirectory()).url(id)); }
    void saved()
    {
        // One save can be followed by another, so the loop asks for the current task again until
        // there is none. Holding the shared pointer keeps the task alive while the event loop
        // runs, and the final settle lets work queued by the save finish before the test looks at
        // files or widgets.
        model.saveSettings(false);
        while (std::shared_ptr<KeptTask> task = model.settingsSaveTask())
            runUntilDone(task->finished());
        settle();
    }
};

QAbstractButton *button(const QWidget &root, const QString &name)
{
    // The search covers all descendants and gives null when no button has that object name, so the
    // strings passed here must match the names the rows set.
    return root.findChild<QAbstractButton *>(name);
}

// The dialog's buttons as laid out, left to right.
QStringList order(QMessageBox *box)
{
    // The x positions mean something only once the box has been laid out, so callers settle the
    // event loop before asking for the order.
    QList<QAbstractButton *> buttons = box->findChild<QDialogButtonBox *>()->buttons();
    std::sort(buttons.begin(), buttons.end(), [](QAbstractButton *a, QAbstractButton *b) { return a->x() < b->x(); });
    QStringList out;
    for (QAbstractButton *b : buttons)
        out.append(b->text());
    return out;
}

void choose(QComboBox *picker, const QString &label)
{
    const int index = picker->findText(label);
    // A fatal assertion inside a helper leaves only the helper. The test fails but carries on
    // after the call, with the picker unchanged.
    ASSERT_GE(index, 0) << label.toStdString();
    picker->setCurrentIndex(index);
    // Setting the index from code does not emit activated, which Qt reserves for a choice by the
    // user, so the signal is emitted by hand to imitate one.
    Q_EMIT picker->activated(index);
}

template<class F>
bool eventuallyTrue(F &&done)
{
    // Runs the event loop in short slices for at most 20 seconds. The condition is evaluated once
    // more on return, so a success in the last slice still counts.
    QDeadlineTimer deadline(20000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace

TEST(PrivacySettings, HistorySwitchLocksAndNotesFollowTheModel)
{
    // One situation and what the card must show in it. apply changes a fresh rig; the flags are,
    // in order, whether the history switch is enabled, then whether the recoverable sentence, the
    // online sentence and the shortcut warning are visible.
    struct Case
    {
        const char *name;
        std::function<void(SettingsRig &)> apply;
        bool enabled, recoverable, online, warning;
    };
    const Case cases[] = {
        {"idle", [](SettingsRig &) {}, true, false, false, false},
        {"recording", [](SettingsRig &s) { s.model.setPhase(u"listening"_s); }, false, false, false, false},
        {"hidden", [](SettingsRig &s) { s.model.setHidden(true); }, false, false, false, false},
        {"meeting work", [](SettingsRig &s) { s.model.setActiveMeetingWork(true); }, false, false, false, false},
        {"recoverable, history on",
         [](SettingsRig &s) { s.edit([](NativeSettings &n) { n.meetingRecordingMode = MeetingRecordingMode::recoverable; }); },
         false, true, false, false},
        {"recoverable, history off",
         [](SettingsRig &s) {
             // History is turned off in the same edit, so this case shows that the lock keeps an
             // unchecked box unchecked, where the previous case keeps a checked one checked.
             s.edit([](NativeSettings &n) {
                 n.saveHistory = false;
                 n.meetingRecordingMode = MeetingRecordingMode::recoverable;
             });
         },
         false, true, false, false},
        {"online speech", [](SettingsRig &s) { s.edit([](NativeSettings &n) { n.speechProvider = SpeechProvider::openAI; }); },
         true, false, true, false},
        {"shortcuts not registered", [](SettingsRig &s) { s.model.setShortcutReady(false); }, true, false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsRig s;
        // Shortcuts start out registered so that the warning stays hidden except in the case that
        // takes them away again.
        s.model.setShortcutReady(true);
        PrivacySettings card(s.state);
        card.show();
        // The change comes after the card is built and shown, so a card that read the model only
        // at construction would fail here.
        c.apply(s);
        card.renderNow();
        // Read before the click below, which is expected to flip it when the switch is enabled.
        const bool history = s.model.settings().saveHistory;
        auto *row = card.findChild<QWidget *>(u"settings.save-history"_s);
        auto *box = row->findChild<QCheckBox *>();
        EXPECT_EQ(row->isEnabled(), c.enabled);
        EXPECT_EQ(box->isChecked(), history) << "a locked switch keeps showing its value";
        EXPECT_EQ(box->accessibleName(), u"Save local history"_s);
        // A click on a disabled box does nothing, so the stored value must stay the same in locked
        // cases and become its opposite in the others.
        box->click();
        EXPECT_EQ(s.model.settings().saveHistory, c.enabled ? !history : history);
        // Finds the label by its exact text and reports whether it is on screen. A missing label
        // and a hidden one both give false. isVisible also depends on the parents, which is why
        // the card is shown first.
        const auto shows = [&](const QString &text) {
            for (WorkspaceLabel *label : card.findChildren<WorkspaceLabel *>())
                if (label->text() == text)
                    return label->isVisible();
            return false;
        };
        EXPECT_EQ(shows(PrivacySettingsLogic::recoverableText), c.recoverable);
        EXPECT_EQ(shows(PrivacySettingsLogic::onlineText), c.online);
        EXPECT_EQ(card.findChild<QWidget *>(u"settings.shortcut-warning"_s)->isVisible(), c.warning);
    }
    // Switching the meeting mode back to live unlocks the switch and removes the sentence.
    SettingsRig s;
    s.edit([](NativeSettings &n) { n.meetingRecordingMode = MeetingRecordingMode::recoverable; });
    // The card is built while the switch is locked, so the checks below prove an unlock and not
    // just an unlocked start.
    PrivacySettings card(s.state);
    card.show();
    s.edit([](NativeSettings &n) { n.meetingRecordingMode = MeetingRecordingMode::live; });
    card.renderNow();
    EXPECT_TRUE(card.findChild<QWidget *>(u"settings.save-history"_s)->isEnabled());
    EXPECT_FALSE(card.logic().state().showRecoverable);
}

TEST(PrivacySettings, ShortcutsAreWrittenAsLinuxWritesThem)
{
    SettingsRig s;
    PrivacySettings card(s.state);
    EXPECT_EQ(card.findChild<QWidget *>(u"settings.restore-shortcut"_s)->accessibleName(), u"Ctrl+Shift+H restores Quenmar"_s);
    EXPECT_EQ(PrivacySettingsLogic::shortcutWarning,
              u"Global shortcuts are unavailable. Free Ctrl+Shift+H and Ctrl+Shift+Space in other apps, then restart "
              u"Quenmar. Hide stays disabled so you can always return."_s);
    EXPECT_EQ(PrivacySettingsLogic::hideText,
              u"Hide Quenmar removes its window and tray icon while recording continues. Open Quenmar again from the "
              u"application launcher to bring it back, or use the shortcut below."_s);
    const auto caps = [&] {
        return card.findChild<QWidget *>(u"settings.dictation-shortcut-hint"_s)->findChild<WorkspaceKeyCaps *>()->caps();
    };
    // A chosen modifier is shown as a single key cap, while disabled falls back to the full
    // three-key shortcut, the same one the warning text names.
    for (const auto &[modifier, expected] :
         {std::pair{DictationModifier::rightOption, QStringList{u"Right Alt"_s}},
          std::pair{DictationModifier::disabled, QStringList{u"Ctrl"_s, u"Shift"_s, u"Space"_s}}}) {
        // The init capture makes a plain copy, since a structured binding cannot be captured by
        // name before C++20.
        s.edit([m = modifier](NativeSettings &n) { n.dictationModifier = m; });
        card.renderNow();
        EXPECT_EQ(caps(), expected);
        EXPECT_EQ(card.findChild<QWidget *>(u"settings.dictation-shortcut-hint"_s)->accessibleName(),
                  s.model.dictationShortcutDescription());
    }
    // The count is taken first so the checks compare against it: unchanged after the press while
    // hidden, one higher after the press once shown again.
    const int opened = s.rig.desktop->accessibilityOpened;
    s.model.setHidden(true);
    button(card, u"settings.permissions"_s)->click();
    EXPECT_EQ(s.rig.desktop->accessibilityOpened, opened) << "a press while hidden does nothing";
    s.model.setHidden(false);
    button(card, u"settings.permissions"_s)->click();
    EXPECT_EQ(s.rig.desktop->accessibilityOpened, opened + 1);
}

TEST(KeptAudioRows, WithoutClipsEveryBudgetIsStoredAtOnce)
{
    SettingsRig s;
    KeptAudioRows rows(s.state);
    rows.show();
    auto *picker = rows.findChild<QComboBox *>(u"history.dictation-audio"_s);
    EXPECT_EQ(picker->accessibleName(), u"Keep dictation audio"_s);
    EXPECT_EQ(rows.logic().state().budgetLabels, (QStringList{u"Off"_s, u"250 MB"_s, u"1 GB"_s, u"5 GB"_s}));
    // With no clips in the folder no budget can push one out, so even Off, stored as 0, is written
    // without a question.
    for (const auto &[label, value] : {std::pair{u"5 GB"_s, 5000}, std::pair{u"250 MB"_s, 250}, std::pair{u"Off"_s, 0}}) {
        choose(picker, label);
        EXPECT_EQ(s.model.settings().dictationAudioBudgetMB, value);
        EXPECT_FALSE(rows.budgetConfirmation());
    }
    rows.render();
    EXPECT_FALSE(button(rows, u"history.dictation-audio-export"_s)->isEnabled());
    EXPECT_FALSE(button(rows, u"history.dictation-audio-delete"_s)->isEnabled());
    EXPECT_EQ(rows.logic().state().exportDetail,
              u"Saves 0 clips as a ZIP to a place you choose, with a manifest of titles and transcripts. Nothing is uploaded."_s);

    // A budget another build stored stays shown as it is.
    s.edit([](NativeSettings &n) { n.dictationAudioBudgetMB = 100; });
    // 100 is not among the offered budgets, so the picker has to show a label beyond its usual
    // four instead of jumping to a neighbour.
    rows.render();
    EXPECT_EQ(picker->currentText(), u"100 MB"_s);
    // With history off the budget row locks; the action rows keep their own rules.
    s.edit([](NativeSettings &n) { n.saveHistory = false; });
    rows.render();
    EXPECT_FALSE(rows.findChild<QWidget *>(u"settings.dictation-audio-budget"_s)->isEnabled());
    // Calls the logic directly, past the disabled row, to show that the lock is enforced there
    // too: the budget stays 100 and does not become 1000.
    rows.logic().chooseBudget(1000);
    EXPECT_EQ(s.model.settings().dictationAudioBudgetMB, 100);
}

TEST(KeptAudioRows, ASmallerBudgetAsksNamesTheCountAndDeletesOnlyAfterTheSave)
{
    ClipRig s;
    // The large budget is saved before any clip exists, so the picker starts on 5 GB and that save
    // has nothing to delete.
    s.edit([](NativeSettings &n) { n.dictationAudioBudgetMB = 5000; });
    s.saved();
    // Together the clips take 300 MB. A 250 MB budget loses the oldest and keeps 200 MB, 1 GB
    // holds all three, and Off holds none, which gives the counts 1, 0 and 3 checked below.
    const QUuid oldest = s.keep(100'000'000, 300), middle = s.keep(100'000'000, 200), newest = s.keep(100'000'000, 100);
    PrivacySettings card(s.state);
    card.show();
    auto *picker = card.findChild<QComboBox *>(u"history.dictation-audio"_s);

    choose(picker, u"250 MB"_s);
    QMessageBox *box = card.keptAudio()->budgetConfirmation();
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), u"Delete older dictation audio?"_s);
    EXPECT_EQ(box->informativeText(), u"1 of the oldest saved dictation clips do not fit this budget and will be "
                                      u"permanently deleted. Transcripts are not affected."_s);
    // While the question is open the choice is only pending in the shared state, and the stored
    // budget is still the old one.
    EXPECT_EQ(s.state.pendingAudioBudget, 250);
    EXPECT_EQ(s.model.settings().dictationAudioBudgetMB, 5000);
    SettingsRig::settle();
    EXPECT_EQ(order(box), (QStringList{u"Delete clips"_s, u"Cancel"_s}));

    // Cancel: the setting and the picker stay on 5 GB.
    box->escapeButton()->click();
    SettingsRig::settle();
    EXPECT_FALSE(s.state.pendingAudioBudget);
    EXPECT_EQ(s.model.settings().dictationAudioBudgetMB, 5000);
    EXPECT_EQ(picker->currentText(), u"5 GB"_s);

    // 1 GB deletes nothing: stored at once.
    choose(picker, u"1 GB"_s);
    EXPECT_FALSE(card.keptAudio()->budgetConfirmation());
    EXPECT_EQ(s.model.settings().dictationAudioBudgetMB, 1000);
    s.saved();

    // "Off" asks about every clip.
    choose(picker, u"Off"_s);
    ASSERT_TRUE(card.keptAudio()->budgetConfirmation());
    EXPECT_TRUE(card.keptAudio()->budgetConfirmation()->informativeText().startsWith(u"3 of the oldest"_s));
    card.keptAudio()->budgetConfirmation()->escapeButton()->click();
    SettingsRig::settle();

    choose(picker, u"250 MB"_s);
    box = card.keptAudio()->budgetConfirmation();
    ASSERT_TRUE(box);
    // The button is found by its text because the box exposes it only through its list of buttons
    // here.
    for (QAbstractButton *b : box->buttons())
        if (b->text() == u"Delete clips"_s)
            b->click();
    SettingsRig::settle();
    EXPECT_EQ(s.model.settings().dictationAudioBudgetMB, 250);
    // Confirming changes the setting in the model only; the files go when saved() has run the save
    // to its end.
    EXPECT_TRUE(s.kept(oldest)) << "nothing goes before the budget is saved";
    s.saved();
    EXPECT_FALSE(s.kept(oldest));
    EXPECT_TRUE(s.kept(middle));
    EXPECT_TRUE(s.kept(newest));
    card.renderNow();
    EXPECT_EQ(card.keptAudio()->logic().state().clips, 2);
    EXPECT_EQ(picker->currentText(), u"250 MB"_s);
}

TEST(KeptAudioRows, DeleteAllNamesCountAndRoundedSizeAndWaitsForExports)
{
    ClipRig s;
    for (int age : {30, 20, 10})
        s.keep(833'334, age); // 2,500,002 bytes in all
    KeptAudioRows rows(s.state);
    rows.show();
    QAbstractButton *remove = button(rows, u"history.dictation-audio-delete"_s);
    // The button is already enabled because keep() refreshed the model's clip list before the rows
    // were built.
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    QMessageBox *box = rows.deleteConfirmation();
    ASSERT_TRUE(box);
    EXPECT_TRUE(s.state.confirmingDeleteAudio);
    EXPECT_EQ(box->text(), u"Delete all kept audio?"_s);
    EXPECT_EQ(box->informativeText(), u"3 clips (about 2 MB) will be permanently deleted. Transcripts are not affected."_s);
    SettingsRig::settle();
    EXPECT_EQ(order(box), (QStringList{u"Delete audio"_s, u"Cancel"_s}));
    box->escapeButton()->click();
    SettingsRig::settle();
    EXPECT_FALSE(s.state.confirmingDeleteAudio);
    EXPECT_EQ(rows.logic().state().clips, 3);

    // While an export runs the row offers its Cancel and nothing can be deleted.
    QTemporaryDir out;
    QList<DictationAudioExport::Entry> entries;
    // Entries are built from the model's own clip list, so the export covers the three clips that
    // the rows count.
    for (const QUuid &id : s.model.savedItems().dictationClipIDs)
        entries.append({id, Date::now(), u"Note"_s, u"words"_s, std::nullopt});
    s.model.exportAudio(entries, out.filePath(u"audio.zip"_s));
    rows.render();
    // isVisibleTo asks whether the button would show if the rows did, so the check does not depend
    // on the state of the window itself.
    EXPECT_TRUE(button(rows, u"history.dictation-audio-export-cancel"_s)->isVisibleTo(&rows));
    EXPECT_FALSE(button(rows, u"history.dictation-audio-export"_s)->isVisibleTo(&rows));
    EXPECT_FALSE(remove->isEnabled());
    button(rows, u"history.dictation-audio-export-cancel"_s)->click();
    // Cancelling does not end the export within the click, so the test runs the event loop until
    // the model no longer reports one. Only then may the rows offer export and deletion again.
    ASSERT_TRUE(eventuallyTrue([&] { return !s.model.savedItems().exportingAudio; }));
    rows.render();
    EXPECT_TRUE(button(rows, u"history.dictation-audio-export"_s)->isVisibleTo(&rows));

    remove->click();
    box = rows.deleteConfirmation();
    ASSERT_TRUE(box);
    for (QAbstractButton *b : box->buttons())
        if (b->text() == u"Delete audio"_s)
            b->click();
    SettingsRig::settle();
    EXPECT_TRUE(s.model.savedItems().dictationClipIDs.isEmpty());
    // A new store reads the folder itself, so this checks the files on disk while the line above
    // checks the model's list.
    EXPECT_EQ(DictationAudioStore(s.model.keptAudioDirectory()).scopeSummary().count, 0);
}

TEST(SettingsPage, PrivacyCardSitsBetweenTheDictionaryAndTheSettingsFile)
{
    SettingsRig s;
    SettingsPage page(s.model, s.state);
    QWidget *privacy = page.section(u"settings.privacy"_s);
    ASSERT_TRUE(privacy);
    EXPECT_EQ(privacy->parentWidget(), page.lowerGroup());
    // y() is relative to the parent widget, so the comparisons below hold only for sections that
    // share one; the check above ties the privacy card to the lower group.
    const auto y = [&](const char *name) { return page.section(QString::fromLatin1(name))->y(); };
    page.resize(760, 4000);
    page.show();
    // The layout has to run before positions are read, or the sections would not yet have been
    // placed.
    SettingsRig::settle();
    EXPECT_LT(y("settings.dictionary"), y("settings.privacy"));
    EXPECT_LT(y("settings.privacy"), y("settings.file"));
}
