/*
 * Fills row menus from the history model and triggers their actions directly, without showing a
 * menu on screen. Entries are told apart by object name, while texts and enabled states are
 * compared where the model's rules change them. The menu is filled once per check from the model's
 * state at that moment, so a test changes the model first and then builds a new menu. The last
 * test paints the menus to image files when a folder is set.
 */
#include "HistoryFixture.h"

#include "QuenmarNative/History/Views/RowMenu.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>

#include <tuple>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

TEST(RowMenu, TheMenuReadsThePinFromHistoryAndCallsTheModel)
{
    HistoryRig r;
    AppModel &m = r.model();
    SavedTranscript record = r.seed(HistoryRig::dictation(u"Pinned elsewhere"_s));
    r.keepClip(record.id);
    // Keeps the retranscription running until it is stopped, so its id can still be seen after the
    // trigger below.
    r.capture->holdUntilStopped = true;
    // Pins the transcript in history only. The local `record` is a copy made earlier, so the
    // expected "unpin" entry can come only from history.
    finish(m.setPinned(record, true));
    int opened = 0;
    QMenu menu;
    fillRowMenu(menu, m, record, RowMenuHost{[&] { ++opened; }, {}}); // `record` still says unpinned
    QStringList names;
    QAction *retranscribe = nullptr;
    for (QAction *action : menu.actions()) {
        names.append(action->objectName());
        if (action->objectName() == u"row.menu.retranscribe"_s)
            retranscribe = action;
    }
    EXPECT_EQ(names, (QStringList{u"row.menu.open"_s, u"row.menu.copy"_s, u"row.menu.unpin"_s,
                                  u"row.menu.continueDictation"_s, u"row.menu.export"_s, u"row.menu.retranscribe"_s,
                                  u"row.menu.exportAudio"_s}));
    menu.actions().first()->trigger();
    EXPECT_EQ(opened, 1);
    ASSERT_TRUE(retranscribe);
    retranscribe->trigger();
    // Read straight after the trigger with no event loop in between, so the model has to mark the
    // item at once.
    EXPECT_EQ(m.savedItems().retranscribingID, record.id);
    // Cancelling only asks the task to end. The wait below runs the event loop until the model has
    // cleared the id, before the rig goes away.
    m.retranscribeTask()->cancel();
    EXPECT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }));
}

// A meeting's delete follows the model's own reason why it cannot be deleted now, and the menu
// says that reason under the disabled entry.
TEST(RowMenu, AMeetingsDeleteSaysWhyItCannotRunNow)
{
    HistoryRig r;
    AppModel &m = r.model();
    const SavedTranscript meeting = r.seed(HistoryRig::meeting(u"Weekly sync"_s));
    // Builds a new menu at each call, so it shows the model's present state. It also triggers what
    // it finds under the delete prefix, which matches the blocker entry as well, and returns the
    // deletions counted. Separators are skipped before counting, so `mid(3)` drops the first three
    // real entries.
    const auto entries = [&] {
        QMenu menu;
        QList<std::tuple<QString, QString, bool>> out;
        int deleted = 0;
        fillRowMenu(menu, m, meeting, RowMenuHost{[] {}, [&](const SavedTranscript &) { ++deleted; }});
        for (QAction *action : menu.actions()) {
            if (action->isSeparator())
                continue;
            out.append({action->objectName(), action->text(), action->isEnabled()});
            if (action->objectName().startsWith(u"row.menu.delete"_s))
                action->trigger(); // a disabled entry does nothing
        }
        return std::pair{out.mid(3), deleted};
    };
    using Entry = std::tuple<QString, QString, bool>;
    const Entry exportEntry{u"row.menu.export"_s, u"Export meeting\u2026"_s, true};
    const Entry deleteEntry{u"row.menu.delete"_s, u"Delete meeting\u2026"_s, true};
    EXPECT_EQ(entries(), std::pair(QList<Entry>{exportEntry, deleteEntry}, 1));

    // Thoughts the notebook could not take are a pending edit of the meeting.
    m.beginMeetingNotebook(QUuid::createUuid(), meeting);
    // This text of 100,001 characters stays pending and blocks the delete. The short text further
    // down replaces it, and once that is taken the delete entry is enabled again.
    m.updateMeetingThoughts(QString(100'001, u'x'), meeting.id);
    ASSERT_TRUE(m.hasPendingNotebookEdits());
    const QString waiting = u"Wait for the current meeting work to finish."_s;
    // Pins down the model's own sentence first, so the menu comparison below shows that the menu
    // repeats it word for word.
    ASSERT_EQ(m.deleteBlocker(meeting.id), waiting);
    EXPECT_EQ(entries(), std::pair(QList<Entry>{exportEntry, {u"row.menu.delete"_s, u"Delete meeting\u2026"_s, false},
                                                {u"row.menu.deleteBlocker"_s, waiting, false}},
                                   0));
    m.updateMeetingThoughts(u"Bring the slides"_s, meeting.id);
    EXPECT_TRUE(settle([&] { return !m.hasPendingNotebookEdits(); }));
    EXPECT_EQ(entries().first.last(), deleteEntry);

    m.setHidden(true);
    // `mid(1)` leaves the export entry out of this comparison; only the delete entry and its
    // reason are checked while hidden.
    EXPECT_EQ(entries().first.mid(1), (QList<Entry>{{u"row.menu.delete"_s, u"Delete meeting\u2026"_s, false},
                                                    {u"row.menu.deleteBlocker"_s, u"Quenmar is hidden."_s, false}}));
    m.setHidden(false);
}

// The menu of a seeded dictation with kept audio and of a meeting, light and dark, at 1× and 2×.
TEST(RowMenu, Screenshots)
{
    const QString folder = QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
    if (folder.isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    HistoryRig r;
    AppModel &m = r.model();
    const SavedTranscript dictation = r.seed(HistoryRig::dictation(u"Ship build 4.2 on Friday"_s));
    r.keepClip(dictation.id);
    const SavedTranscript meeting = r.seed(HistoryRig::meeting(u"Weekly sync"_s));
    // The palette belongs to the whole application, so it is kept here and put back at the end, or
    // later tests would inherit the dark colours.
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        QPalette palette = original;
        if (dark) {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::Base, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
            palette.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        }
        QApplication::setPalette(palette);
        for (const auto &[record, name] : {std::pair{dictation, u"dictation"_s}, std::pair{meeting, u"meeting"_s}}) {
            QMenu menu;
            fillRowMenu(menu, m, record, RowMenuHost{[] {}, [](const SavedTranscript &) {}});
            // The menu is never shown, so it has to be sized by hand before its size is used for
            // the picture.
            menu.adjustSize();
            for (const qreal scale : {1.0, 2.0}) {
                // The pixmap grows with the scale while its pixel ratio keeps the drawing in
                // logical units. A 200 by 300 menu at 2.0 gives 400 by 600 pixels with the same
                // layout, only sharper.
                QPixmap shot(menu.size() * scale);
                shot.setDevicePixelRatio(scale);
                menu.render(&shot);
                const QString file = folder + u"/history-row-menu-"_s + name + (dark ? u"-dark"_s : u"-light"_s)
                    + (scale > 1 ? u"@2x"_s : QString()) + u".png"_s;
                EXPECT_TRUE(shot.save(file)) << file.toStdString();
            }
        }
    }
    QApplication::setPalette(original);
}

} // namespace
