#include "HistoryFixture.h"

#include "QuenmarNative/History/RowMenu.h"

#include <QMenu>

using namespace quenmar;
using namespace quenmar::testing;
using namespace Qt::StringLiterals;

namespace {

bool settle(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

TEST(RowMenu, TheMenuReadsThePinFromHistoryAndCallsTheModel)
{
    HistoryRig r;
    AppModel &m = r.model();
    SavedTranscript record = r.seed(HistoryRig::dictation(u"Pinned elsewhere"_s));
    r.keepClip(record.id);
    r.capture->holdUntilStopped = true;
    runUntilDone(m.setPinned(record, true));
    int opened = 0;
    QMenu menu;
    fillRowMenu(menu, m, record, RowMenuHost{[&] { ++opened; }, {}, {}}); // `record` still says unpinned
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
    EXPECT_EQ(m.savedItems().retranscribingID, record.id);
    m.retranscribeTask()->cancel();
    EXPECT_TRUE(settle([&] { return !m.savedItems().retranscribingID; }));
}

} // namespace
