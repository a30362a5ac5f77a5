/*
 * Exercises the workspace window and its parts with real widgets over a model that has an open
 * store, and checks the shell's text and visibility rules as plain functions. Most tests build a
 * Window, change the model through its setters, let the event loop settle, and read the widgets
 * back by object name or accessible name. Some effects are expected within the setter's own call
 * and are read without settling; those that take longer are polled with eventually(). Some tests
 * also save pictures when a screenshot directory is set in the environment. The application's
 * palette and event filters are shared by the whole process, so the tests that touch them affect
 * what runs after.
 */
#include "../NativeFakes.h"
#include "Eventually.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Shared/PinButton.h"
#include "QuenmarNative/Window/WorkspaceAccountMenu.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Workspace/Views/WorkspaceHistoryPager.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceShellRules.h"
#include "QuenmarNative/Window/WorkspaceSidebar.h"
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarDesktop/Portal/DesktopWays.h"
#include "QuenmarDesktop/Wayland/WaylandPlatform.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <tuple>

using namespace quenmar;
using namespace quenmar::testing;
namespace R = WorkspaceShellRules;

namespace {

// Gives an empty string when the variable is not set, which switches off every picture taken here.
QString screenshots()
{
    return QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
}

// Laying out one widget can post layout requests for others, so a single pass may leave the
// geometry half done; three passes let nested layouts come to rest. Deferred deletions are not
// delivered by this when no event loop is running, so a test that waits for a widget to go must
// send them itself.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Each call makes a new user identifier, so two sessions with the same name are still different
// accounts.
SyncSession session(const QString &name, const QString &email)
{
    SyncSession s;
    s.user.id = QUuid::createUuid();
    s.user.displayName = name;
    s.user.email = email;
    s.expiresAt = QStringLiteral("2030-01-01T00:00:00Z");
    return s;
}

// The workspace in a window of its own, over a model with an open store.
struct Window
{
    // Members are destroyed in reverse order, so the window and the view in it go before the model
    // they read. Keep rig first.
    ModelRig rig;
    AppModel &model = *rig.model;
    QMainWindow window;
    // Not owned through this pointer: setCentralWidget hands the view to the window, which deletes
    // it.
    WorkspaceView *view;

    // adjust is passed to the rig, so a test can replace services before load() runs and before
    // the view is made. The view is then built on a loaded model, shown, and laid out before the
    // test body starts.
    explicit Window(QSize size = {1120, 780}, std::function<void(Services &)> adjust = {}) : rig(std::move(adjust))
    {
        rig.load();
        view = new WorkspaceView(rig.model.get());
        window.setCentralWidget(view);
        window.resize(size);
        window.show();
        settle();
    }
    // Looks the widget up anew on each call and gives null if nothing of that type has the name.
    // Notices come and go, so a pointer kept from an earlier call may no longer be valid.
    template<typename W = QWidget>
    W *find(const QString &name) const
    {
        return window.findChild<W *>(name);
    }
    void shoot(const QString &name)
    {
        if (screenshots().isEmpty())
            return;
        // Layout and painting have to catch up with the last model change, or the picture would
        // show the state before it.
        settle();
        QDir().mkpath(screenshots());
        window.grab().save(screenshots() + u'/' + name + QStringLiteral(".png"));
    }
    // The records vary by position: texts repeat every four, every fifth has no title and every
    // seventh is pinned. Record 0 is thus both untitled and pinned. Dates go back by 60 for each
    // record, so the first one added is the newest, and identifiers are random.
    void add(int count, CaptureMode mode = CaptureMode::dictation)
    {
        const QStringList texts{QStringLiteral("Call Dana back about the Q3 budget – 14:30 on 2 May."),
                                QStringLiteral("שלום, נתראה מחר ב-10"), QStringLiteral("Ship 🚀 v2.4.1 after <b>review</b>"),
                                QStringLiteral("OK — 3 items, 2 done.")};
        for (int n = 0; n < count; ++n) {
            SavedTranscript t;
            t.id = QUuid::createUuid();
            t.mode = mode;
            t.createdAt = Date{8e8 - n * 60};
            t.title = n % 5 == 0 ? QString() : QStringLiteral("Note %1").arg(n);
            t.text = texts.at(n % texts.size());
            t.pinned = n % 7 == 0;
            t.delivery = QStringLiteral("Saved");
            runUntilDone(model.store()->append(t, true));
        }
        // Appending fills only the store; the model and its views learn of the records from this
        // snapshot.
        model.applyStoreSnapshot(runUntilDone(model.store()->snapshot()), false);
    }
};

} // namespace

TEST(WorkspaceShellRules, SidebarHeaderAndNoticeTables)
{
    EXPECT_EQ(R::speechStatus(true, SpeechProvider::openAI).subtitle, QStringLiteral("Audio saved on this computer."));
    EXPECT_EQ(R::speechStatus(false, SpeechProvider::openAI).title, QStringLiteral("Quenmar online speech"));
    EXPECT_EQ(R::speechStatus(false, SpeechProvider::onDevice).symbol, QStringLiteral("desktopcomputer"));
    // A missing readiness reads the same as a ready one, so the sidebar does not report a problem
    // before one is known.
    const std::pair<std::optional<ShortcutReadiness>, const char *> reasons[] = {
        {ShortcutReadiness::accessibilityMissing, "needs the accessibility switch"}, {ShortcutReadiness::registrationFailed, "used by another app"},
        {ShortcutReadiness::screenLocked, "waiting for unlock"},         {ShortcutReadiness::secureInput, "secure input is on"},
        {ShortcutReadiness::ready, "to dictate"},                        {std::nullopt, "to dictate"},
    };
    for (const auto &[reason, text] : reasons)
        EXPECT_EQ(R::shortcutReason(reason), QString::fromLatin1(text));
    // Wayland: the desktop hears the key, and the switch would not give it.
    EXPECT_EQ(R::shortcutReason(ShortcutReadiness::accessibilityMissing, true), QStringLiteral("bind a key in your desktop"));
    // A capture closes only the other capture page: a dictation in progress blocks meetings, and a
    // meeting still processing blocks dictation. The page of the running mode and pages such as
    // Settings stay open, and an idle phase blocks nothing.
    const QString listening = QStringLiteral("listening");
    EXPECT_TRUE(R::navigationDisabled(WorkspacePage::meeting, listening, CaptureMode::dictation));
    EXPECT_FALSE(R::navigationDisabled(WorkspacePage::dictation, listening, CaptureMode::dictation));
    EXPECT_TRUE(R::navigationDisabled(WorkspacePage::dictation, QStringLiteral("processing"), CaptureMode::meeting));
    EXPECT_FALSE(R::navigationDisabled(WorkspacePage::settings, listening, CaptureMode::meeting));
    EXPECT_FALSE(R::navigationDisabled(WorkspacePage::meeting, QStringLiteral("idle"), CaptureMode::dictation));

    // The letters stand for sentences. An error is left out when another notice already carries
    // the same sentence, so the comparison is on the text itself, and without an error there is
    // nothing to show.
    const std::optional<QString> a = QStringLiteral("A"), b = QStringLiteral("B"), none;
    EXPECT_FALSE(R::showsError(a, a, none)) << "the same sentence as the unsaved settings";
    EXPECT_FALSE(R::showsError(a, none, a)) << "the same sentence as the meeting work";
    EXPECT_TRUE(R::showsError(a, b, none));
    EXPECT_FALSE(R::showsError(none, none, none));
    // The arguments are the error, the status, whether meeting work runs, and what the page
    // already says. They are tried in that order: an error wins outright, running work silences
    // the status, and a status is shown only if it differs from the page's own line.
    EXPECT_EQ(R::meetingLine(a, b, false, none), R::MeetingLine::error);
    EXPECT_EQ(R::meetingLine(a, b, false, b), R::MeetingLine::error) << "an error stays in the line whatever the page says";
    EXPECT_EQ(R::meetingLine(none, b, true, none), R::MeetingLine::none) << "no status while meeting work runs";
    EXPECT_EQ(R::meetingLine(none, b, false, none), R::MeetingLine::status);
    EXPECT_EQ(R::meetingLine(none, b, false, a), R::MeetingLine::status);
    EXPECT_EQ(R::meetingLine(none, b, false, b), R::MeetingLine::none) << "the page's status line already says it";
    // The wider inset begins at exactly 980, so 979 is the last width with the narrow one.
    EXPECT_EQ(R::pageInset(979), 24);
    EXPECT_EQ(R::pageInset(980), 36);
}

TEST(WorkspaceAccountMenu, ProfileBadgeAndRowTexts)
{
    using T = WorkspaceProfileLabel;
    // No name at all means nobody is signed in. A name that is only spaces means an account
    // without a usable name, which gets a different title. The address is trimmed, and an empty
    // one falls back to the general line.
    EXPECT_EQ(T::make(std::nullopt, std::nullopt), (T{QStringLiteral("Sign in"), QStringLiteral("Account & settings")}));
    EXPECT_EQ(T::make(QStringLiteral("  "), QStringLiteral(" ada@example.com\n")),
              (T{QStringLiteral("Your account"), QStringLiteral("ada@example.com")}));
    EXPECT_EQ(T::make(QStringLiteral("Ada Lovelace"), QString()), (T{QStringLiteral("Ada Lovelace"), QStringLiteral("Account & settings")}));

    namespace A = WorkspaceAccountTexts;
    const T ada{QStringLiteral("Ada"), QStringLiteral("ada@example.com")};
    // A missing, zero or negative count all mean there is nothing unread, so no badge, no spoken
    // count and no number in the row.
    for (std::optional<qint64> none : {std::optional<qint64>(), std::optional<qint64>(0), std::optional<qint64>(-3)}) {
        EXPECT_EQ(A::badge(none), std::nullopt);
        EXPECT_EQ(A::accessibleValue(ada, none), QStringLiteral("ada@example.com"));
        EXPECT_EQ(A::rowTitle(WorkspacePage::notifications, none), QStringLiteral("Notifications"));
    }
    EXPECT_EQ(A::badge(7), QStringLiteral("7"));
    EXPECT_EQ(A::accessibleValue(ada, 7), QStringLiteral("ada@example.com, 7 unread notifications"));
    EXPECT_EQ(A::rowTitle(WorkspacePage::notifications, 7), QStringLiteral("Notifications (7)"));
    // Only the small badge is capped. The menu row has room for the full number, so 250 reads 99+
    // on the badge and 250 in the row.
    EXPECT_EQ(A::badge(250), QStringLiteral("99+"));
    EXPECT_EQ(A::badge(std::numeric_limits<qint64>::max()), QStringLiteral("99+"));
    EXPECT_EQ(A::rowTitle(WorkspacePage::notifications, 250), QStringLiteral("Notifications (250)"));
    // The count belongs to the notifications row alone; a planned page ignores it and shows its
    // own suffix.
    EXPECT_EQ(A::rowTitle(WorkspacePage::mobile, 250), QStringLiteral("Mobile app (Planned)"));
    EXPECT_EQ(A::accessibleName(ada), QStringLiteral("Ada, account and app menu"));
    EXPECT_EQ(A::toolTip(ada), QStringLiteral("Ada\nada@example.com\nAccount, settings, notifications, connections and help"));
}

TEST(WorkspaceWindow, EveryPageShowsItsHeaderAndSlot)
{
    Window w;
    // Runs over the enum's own table, so a page added there is checked here without editing the
    // test.
    for (const auto &c : EnumTable<WorkspacePage>::cases) {
        w.model.selectWorkspacePage(c.value);
        settle();
        EXPECT_EQ(w.find<QLabel>(QStringLiteral("workspace.title"))->text(), title(c.value));
        EXPECT_EQ(w.find<QLabel>(QStringLiteral("workspace.subtitle"))->text(), subtitle(c.value));
        QWidget *page = w.view->pageView();
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(page->isVisible()) << c.raw;
        EXPECT_EQ(page->accessibleName(), title(c.value));
        // Each of the two sidebar buttons must be selected exactly when its own page is shown, so
        // both are checked as unselected on the remaining pages.
        for (const auto &[p, button] : {std::pair{WorkspacePage::dictation, WorkspacePage::dictation}, std::pair{WorkspacePage::team, WorkspacePage::team}})
            EXPECT_EQ(w.view->sidebar()->button(button)->isSelected(), c.value == p);
        // With nothing being captured, the strip belongs to the two capture pages only.
        const bool strip = c.value == WorkspacePage::dictation || c.value == WorkspacePage::meeting;
        EXPECT_EQ(w.find(QStringLiteral("capture.strip"))->isVisible(), strip) << c.raw;
    }
    // Settings holds the updates card; Dictation the model's status in its hero.
    w.model.selectWorkspacePage(WorkspacePage::settings);
    settle();
    EXPECT_TRUE(w.find(QStringLiteral("updates.card"))->isVisible());
    // There is no settle() from here on, so the strip has to appear and vanish within the setter's
    // call and not on a later turn of the event loop.
    w.model.setPhase(QStringLiteral("listening"));
    EXPECT_TRUE(w.find(QStringLiteral("capture.strip"))->isVisible()) << "a running capture shows the strip on any page";
    w.model.setPhase(QStringLiteral("idle"));
    EXPECT_FALSE(w.find(QStringLiteral("capture.strip"))->isVisible());
    w.model.selectWorkspacePage(WorkspacePage::dictation);
    w.model.setStatus(QStringLiteral("Ready · on-device recognition"));
    EXPECT_EQ(w.find<QLabel>(QStringLiteral("capture.status"))->accessibleName(), QStringLiteral("Ready · on-device recognition"));
}

// The Writing style page leads with the settings page's "Writing" card; it and the Snippets page
// take no input while an account operation runs, the card also none while a capture runs.
TEST(WorkspaceWindow, WritingStylePageLeadsWithTheWritingCardAndWaitsForTheAccount)
{
    Window w;
    w.model.selectWorkspacePage(WorkspacePage::style);
    settle();
    QWidget *page = w.view->pageView();
    ASSERT_NE(page, nullptr);
    QWidget *writing = page->findChild<QWidget *>(QStringLiteral("settings.writing"));
    QWidget *styles = page->findChild<QWidget *>(QStringLiteral("page.style"));
    ASSERT_TRUE(writing && styles);
    EXPECT_TRUE(writing->isVisibleTo(w.view));
    // Both positions are mapped to the page because the two widgets need not share a parent, and
    // their own coordinates could not be compared.
    EXPECT_LT(writing->mapTo(page, QPoint()).y() + writing->height(), styles->mapTo(page, QPoint()).y()) << "the card comes first";
    w.shoot(QStringLiteral("workspace-writing-style-page"));

    w.model.selectWorkspacePage(WorkspacePage::snippets);
    settle();
    // Visited only to get hold of the page. The pointer is used after switching back, so a page
    // must stay alive while another one is shown.
    QWidget *snippets = w.view->pageView();
    w.model.selectWorkspacePage(WorkspacePage::style);
    settle();
    // Reads the card, the styles and the snippets in that order. isEnabled() also answers for the
    // snippets page while it is off screen.
    const auto enabled = [&] {
        return std::tuple{writing->isEnabled(), styles->isEnabled(), snippets->isEnabled()};
    };
    EXPECT_EQ(enabled(), std::tuple(true, true, true));
    w.model.account().setBusy(true);
    settle();
    EXPECT_EQ(enabled(), std::tuple(false, false, false)) << "an account operation locks both pages";
    w.model.account().setBusy(false);
    settle();
    EXPECT_EQ(enabled(), std::tuple(true, true, true));
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    // Checks the card alone, since a running capture is not what locks the rest of the page.
    EXPECT_FALSE(writing->isEnabled()) << "the card waits for the capture";
    w.model.setPhase(QStringLiteral("idle"));
    settle();
    EXPECT_EQ(enabled(), std::tuple(true, true, true));
}

namespace {

// Every name in the window's accessible tree, shown or not: the desktop's bridge hands hidden
// widgets to assistive tools as well.
QStringList accessibleNames(QWidget *window)
{
    QStringList names;
    // Held in a std::function so that it can call itself. It goes depth first, passes over null
    // children, and leaves out the window's own name because only children are added.
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *node) {
        for (int i = 0; i < node->childCount(); ++i)
            if (QAccessibleInterface *child = node->child(i)) {
                names.append(child->text(QAccessible::Name));
                walk(child);
            }
    };
    walk(QAccessible::queryAccessibleInterface(window));
    return names;
}

} // namespace

// The window's notices are in its accessible tree only while they are on screen: each is made
// when it shows and gone once it is put away, by its own button where it has one.
TEST(WorkspaceWindow, ANoticeOffTheScreenIsNotInTheAccessibleTree)
{
    Window w;
    // Kept so that one case below can swap in a save that fails and then put the working one back.
    const AppModel::PersistSettingsEdit saving = w.model.persistSettingsEdit;
    // Builds the step that puts a notice away by clicking the named button inside it. The pointer
    // is captured by value and stays valid because the names are string literals.
    const auto press = [](const char *button) {
        return [button](QWidget *notice) { notice->findChild<QPushButton *>(QString::fromLatin1(button))->click(); };
    };
    // raise makes the notice appear and putAway removes it. The cases share one window and run in
    // order, so each has to leave the model as it found it, or the check before the next case
    // shows could fail.
    const struct
    {
        const char *notice;
        QString name; // a name only the notice carries
        std::function<void()> raise;
        std::function<void(QWidget *)> putAway;
    } cases[] = {
        {"workspace.error", QStringLiteral("Dismiss error"), [&] { w.model.setError(QStringLiteral("The microphone could not start.")); },
         press("workspace.error.dismiss")},
        {"settings.unsaved", R::unsavedSettingsTitle,
         [&] {
             w.model.persistSettingsEdit = [](std::shared_ptr<NativeStore>, NativeSettings, NativeSettings) -> QCoro::Task<NativeSettings> {
                 throw NativeIssue(QStringLiteral("The settings could not be saved."));
                 // Never reached, but its presence makes the lambda a coroutine. The exception is
                 // then stored in the returned task and met by whoever awaits it, instead of being
                 // thrown out of the call itself.
                 co_return NativeSettings();
             };
             NativeSettings s = w.model.settings();
             s.autoPaste = !s.autoPaste;
             w.model.setSettings(s);
             // The save has to have failed before the working function is restored below,
             // otherwise the notice might never be raised. Restoring it is what lets the retry
             // button succeed and clear the notice.
             runUntilDone(w.model.settingsSaveTask()->finished());
             w.model.persistSettingsEdit = saving;
         },
         press("settings.retry-save")},
        {"meeting.work", QStringLiteral("Stop processing"), [&] { w.model.beginMeetingWork(QStringLiteral("Transcribing meeting…")); },
         press("meeting.cancel-work")},
        {"workspace.accessibilitySwitch", QStringLiteral("Turn on accessibility"),
         [&] {
             // The switch's state comes from the desktop, so the fake is changed first and the
             // model then told to look again.
             w.rig.desktop->trusted = false;
             w.model.refreshAccessibilitySwitch();
         },
         [&](QWidget *) {
             // Turned on in the system settings.
             w.rig.desktop->trusted = true;
             w.model.refreshAccessibilitySwitch();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.notice);
        EXPECT_FALSE(accessibleNames(&w.window).contains(c.name)) << "read before it shows";
        c.raise();
        settle();
        QWidget *notice = w.find(QString::fromLatin1(c.notice));
        ASSERT_TRUE(notice && notice->isVisible());
        EXPECT_TRUE(accessibleNames(&w.window).contains(c.name));
        c.putAway(notice);
        ASSERT_TRUE(eventually([&] {
            // A widget given to deleteLater() is still found by name until this event reaches it.
            // The test runs outside an event loop, so processing events alone would not deliver
            // it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !w.find(QString::fromLatin1(c.notice));
        })) << "still there once put away";
        EXPECT_FALSE(accessibleNames(&w.window).contains(c.name)) << "read after it went";
    }
}

TEST(WorkspaceWindow, PlaceholderGoesBackToTheCapturePage)
{
    Window w;
    w.model.selectWorkspacePage(WorkspacePage::mobile);
    settle();
    auto *back = w.find<QPushButton>(QStringLiteral("placeholder.back"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->text(), QStringLiteral("Back to dictation"));
    // The labels are matched by their text, but the chip only by its accessible name, so these
    // checks do not depend on how the chip is drawn.
    bool chip = false, description = false;
    for (QLabel *label : w.view->pageView()->findChildren<QLabel *>())
        description = description || label->text() == plannedDescription(WorkspacePage::mobile);
    for (QWidget *child : w.view->pageView()->findChildren<QWidget *>())
        chip = chip || child->accessibleName() == QStringLiteral("Planned");
    EXPECT_TRUE(chip && description);
    // The content is held to 620 pixels however wide the window is, with one pixel allowed on top.
    EXPECT_LE(w.view->pageView()->findChild<QWidget *>()->width(), 620 + 1);
    w.shoot(QStringLiteral("workspace-placeholder"));
    back->click();
    EXPECT_EQ(w.model.display().workspacePage, WorkspacePage::dictation);
    // The button's title follows the capture mode's page, so the meeting wording is checked
    // directly without switching the model.
    EXPECT_EQ(WorkspacePlaceholderView::backTitle(WorkspacePage::meeting), QStringLiteral("Back to meeting notes"));
}

// The sidebar's speech card shows its whole title, each word drawn whole, in every state.
TEST(WorkspaceWindow, TheSidebarsSpeechCardShowsItsWholeTitle)
{
    Window w({1120, 740});
    NativeSettings settings = w.model.settings();
    // The title is picked from the capture mode and the settings together, so the recording mode
    // is set before the loop reads the meeting wording.
    settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
    w.model.setSettings(settings);
    for (const CaptureMode mode : {CaptureMode::meeting, CaptureMode::dictation}) {
        w.model.setMode(mode);
        settle();
        const QString title = R::speechStatus(mode == CaptureMode::meeting, settings.speechProvider).title;
        WorkspaceLabel *label = nullptr;
        // Matching on the text and on being visible finds the label that is on screen, not a
        // hidden one with the same words.
        for (WorkspaceLabel *l : w.view->sidebar()->findChildren<WorkspaceLabel *>())
            if (l->text() == title && l->isVisible())
                label = l;
        ASSERT_TRUE(label) << title.toStdString();
        const QRect room = label->contentsRect();
        // Wrapping breaks only between words, so a word too long for the label makes this
        // rectangle wider than the room, and too many lines make it taller. That is why width and
        // height are both compared.
        const QRect needed = label->fontMetrics().boundingRect(room, Qt::TextWordWrap, title);
        EXPECT_LE(needed.width(), room.width()) << title.toStdString();
        EXPECT_LE(needed.height(), room.height()) << title.toStdString() << " is cut";
    }
    // The loop ends in dictation mode, so the meeting mode is set again for the picture.
    w.model.setMode(CaptureMode::meeting);
    w.shoot(QStringLiteral("workspace-sidebar-recoverable-meeting"));
}

TEST(WorkspaceWindow, NavigationButtonsFollowTheCaptureAndResetTheBrowser)
{
    Window w;
    w.add(3);
    WorkspaceSidebar *sidebar = w.view->sidebar();
    // The three fields are set directly, as if the user had opened the browser, searched and
    // picked a record, so that the click has something to reset.
    w.view->state().browsingHistory = true;
    w.view->state().historyQuery = QStringLiteral("budget");
    w.view->state().selectedHistoryID = w.model.historyState().history.at(0).id;
    sidebar->button(WorkspacePage::dictation)->click();
    EXPECT_FALSE(w.view->state().browsingHistory) << "pressing the page on screen takes it back to its start";
    EXPECT_TRUE(w.view->state().historyQuery.isEmpty());
    EXPECT_EQ(w.view->state().selectedHistoryID, std::nullopt);

    w.model.setPhase(QStringLiteral("listening"));
    EXPECT_FALSE(sidebar->button(WorkspacePage::meeting)->isEnabled());
    EXPECT_TRUE(sidebar->button(WorkspacePage::dictation)->isEnabled());
    EXPECT_TRUE(sidebar->button(WorkspacePage::team)->isEnabled());
    // Opened again as a tell-tale: if the click below got through to the button's action, the
    // browser would be closed.
    w.view->state().browsingHistory = true;
    sidebar->button(WorkspacePage::meeting)->click(); // a disabled button does nothing
    EXPECT_EQ(w.model.display().workspacePage, WorkspacePage::dictation);
    EXPECT_TRUE(w.view->state().browsingHistory);
    w.model.setPhase(QStringLiteral("idle"));

    // Settings from the account menu: no sidebar button is selected, the sidebar stays put.
    w.model.selectWorkspacePage(WorkspacePage::settings);
    for (const auto &section : WorkspaceNavigationSection::sidebar())
        for (WorkspacePage page : section.pages)
            EXPECT_FALSE(sidebar->button(page)->isSelected());
}

TEST(WorkspaceWindow, AccountMenuOpensClosesAndNavigates)
{
    Window w;
    WorkspaceAccountMenu *menu = w.view->sidebar()->accountMenu();
    EXPECT_EQ(menu->accessibleName(), QStringLiteral("Sign in, account and app menu"));
    // Set while the menu is closed, so the button's description has to follow the count without
    // being opened.
    w.model.inbox().setUnreadCount(250);
    EXPECT_EQ(menu->accessibleDescription(), QStringLiteral("Account & settings, 250 unread notifications"));
    menu->click();
    ASSERT_TRUE(menu->menuPresented());
    // Asked for again after each opening further down, because the popup and its rows depend on
    // the state of the account at that time.
    WorkspaceAccountPopup *popup = menu->popup();
    EXPECT_EQ(popup->width(), 280);
    EXPECT_NE(popup->findChild<QAbstractButton *>(QStringLiteral("navigation.signin")), nullptr);
    EXPECT_EQ(popup->findChild<QAbstractButton *>(QStringLiteral("navigation.notifications"))->text(),
              QStringLiteral("Notifications (250)"));
    EXPECT_NE(popup->findChild<QAbstractButton *>(QStringLiteral("navigation.update")), nullptr);
    if (!screenshots().isEmpty())
        popup->grab().save(screenshots() + QStringLiteral("/workspace-account-menu.png"));
    popup->findChild<QAbstractButton *>(QStringLiteral("navigation.settings"))->click();
    EXPECT_FALSE(menu->menuPresented());
    EXPECT_EQ(w.model.display().workspacePage, WorkspacePage::settings);

    // Every choice closes it: a row chosen with Return, a page chosen in the sidebar, Escape in
    // another window of ours, a click elsewhere in the window.
    menu->click();
    auto *help = menu->popup()->findChild<QAbstractButton *>(QStringLiteral("navigation.help"));
    ASSERT_NE(help, nullptr);
    // The key goes to the row itself, so it must have the focus as it would for someone using the
    // keyboard.
    help->setFocus();
    QTest::keyClick(help, Qt::Key_Return);
    EXPECT_FALSE(menu->menuPresented());
    EXPECT_EQ(w.model.display().workspacePage, WorkspacePage::help);
    menu->click();
    w.view->sidebar()->button(WorkspacePage::team)->click();
    EXPECT_EQ(w.model.display().workspacePage, WorkspacePage::team);
    EXPECT_FALSE(menu->menuPresented()) << "a page chosen in the sidebar";
    menu->click();
    // The key is sent to the page and not to the popup, so the menu has to notice Escape elsewhere
    // in the window while it is open.
    QTest::keyClick(w.view->scrollArea(), Qt::Key_Escape);
    EXPECT_FALSE(menu->menuPresented()) << "Escape where the focus is";
    menu->click();
    QTest::mouseClick(w.view->scrollArea()->viewport(), Qt::LeftButton);
    EXPECT_FALSE(menu->menuPresented()) << "a click on the page";
    QTest::keyClick(w.view->scrollArea(), Qt::Key_Escape); // closed, it takes no key of the page's

    // Escape, hiding, and a change of account each close it.
    menu->click();
    QTest::keyClick(menu->popup(), Qt::Key_Escape);
    EXPECT_FALSE(menu->menuPresented());
    menu->click();
    w.model.setHidden(true);
    EXPECT_FALSE(menu->menuPresented());
    w.model.setHidden(false);
    menu->click();
    // The popup was opened for someone signed out, so its rows no longer fit once an account is
    // there. It closes, and the button takes the new name straight away.
    w.model.account().setSession(session(QStringLiteral("Ada Lovelace"), QStringLiteral("ada@example.com")));
    EXPECT_FALSE(menu->menuPresented()) << "signing in from elsewhere closes the menu";
    EXPECT_EQ(menu->profile().title, QStringLiteral("Ada Lovelace"));

    menu->click();
    auto *signOut = menu->popup()->findChild<QAbstractButton *>(QStringLiteral("navigation.signout"));
    ASSERT_NE(signOut, nullptr);
    EXPECT_TRUE(signOut->isEnabled());
    // Closed first so that the next click opens the menu instead of closing it, this time with the
    // account busy. Signing out must then be unavailable.
    menu->setMenuPresented(false);
    w.model.account().setBusy(true);
    menu->click();
    EXPECT_FALSE(menu->popup()->findChild<QAbstractButton *>(QStringLiteral("navigation.signout"))->isEnabled());
    w.model.account().setBusy(false);
    menu->setMenuPresented(false);
}

TEST(WorkspaceWindow, LiveFollowingStopsOnAHandScrollAndResumesNextSession)
{
    // A short window, so that together with the tall filler below the page has a long way to
    // scroll.
    Window w({1120, 600});
    QWidget *page = w.view->pageView();
    // Makes the page far taller than the view. Without it the live end could already be on screen,
    // and following it would move nothing.
    auto *tall = new QWidget(page);
    tall->setFixedHeight(3000);
    qobject_cast<QVBoxLayout *>(page->layout())->insertWidget(1, tall);
    settle();
    QScrollBar *bar = w.view->scrollArea()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The live end sits on the scroll area's bottom edge; the transcript card holding it is made
    // when the recording starts.
    const auto atLiveEnd = [&] {
        // Gives false while the marker does not exist yet, so eventually() can keep asking.
        // Otherwise the marker's bottom is measured in the scrolled content: with a viewport 500
        // high and a bottom at 3200, the bar has to stand at 2700.
        QWidget *end = page->findChild<QWidget *>(QStringLiteral("dictation.live-bottom"));
        if (!end)
            return false;
        const int bottom = end->mapTo(w.view->scrollArea()->widget(), QPoint(0, end->height())).y();
        return bottom - bar->value() == w.view->scrollArea()->viewport()->height();
    };

    w.model.setPhase(QStringLiteral("listening"));
    w.model.setPartial(QStringLiteral("Call Dana back about the budget"));
    ASSERT_TRUE(eventually(atLiveEnd));

    // setValue moves the bar the way code does. triggerAction sends the slider's action signal as
    // well, as a click or key press on the bar would, and so plays the part of the user.
    bar->setValue(100);
    bar->triggerAction(QAbstractSlider::SliderSingleStepSub); // the user's own scroll
    EXPECT_FALSE(w.view->state().followingDictation);
    w.model.setPartial(QStringLiteral("Call Dana back about the budget at 14:30"));
    settle();
    EXPECT_FALSE(atLiveEnd()) << "the page stays where the user left it";

    // A fresh identifier stands for the next recording, and that is what turns following on again
    // after the user had scrolled away.
    SessionState session = w.model.session();
    session.sessionID = QUuid::createUuid();
    w.model.setSession(session);
    w.model.setPartial(QStringLiteral("Next dictation"));
    EXPECT_TRUE(w.view->state().followingDictation);
    ASSERT_TRUE(eventually(atLiveEnd));

    // Not on another page, nor while processing.
    bar->setValue(0);
    w.model.setPhase(QStringLiteral("processing"));
    w.model.setPartial(QStringLiteral("Processing"));
    settle();
    EXPECT_EQ(bar->value(), 0);
}

TEST(WorkspaceWindow, FrameTakesNoInputWhileSettingsChangeAndFollowsTheScheme)
{
    Window w({760, 560});
    EXPECT_GE(w.window.width(), 760);
    // Two separate conditions lock the whole view, a change of settings in progress and a pending
    // update. Each is set and cleared alone, so each must work without the other.
    w.model.setSettingsMutationActive(true);
    EXPECT_FALSE(w.view->isEnabled());
    w.model.setSettingsMutationActive(false);
    EXPECT_TRUE(w.view->isEnabled());
    w.model.setUpdateInstallationPending(true);
    EXPECT_FALSE(w.view->isEnabled());
    w.model.setUpdateInstallationPending(false);

    // Reads the palette anew on each call, because the view gets new colours after the
    // application's palette has changed.
    const auto canvas = [&] { return w.view->palette().color(QPalette::Window); };
    // The scheme is judged by the application's window colour, so a dark grey there is enough to
    // ask for the dark colours. The change reaches the widgets through events, hence the polling.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    QApplication::setPalette(dark);
    ASSERT_TRUE(eventually([&] { return canvas() == WorkspaceColor::canvas.resolve(WorkspaceScheme::dark); }));
    EXPECT_EQ(w.window.palette().color(QPalette::Base), WorkspaceColor::surface.resolve(WorkspaceScheme::dark));
    // The palette is the application's and outlives this window, so the test ends on the light
    // one.
    QPalette light;
    light.setColor(QPalette::Window, Qt::white);
    QApplication::setPalette(light);
    ASSERT_TRUE(eventually([&] { return canvas() == WorkspaceColor::canvas.resolve(WorkspaceScheme::light); }));
}

TEST(WorkspaceHistoryPager, RangeButtonsAndArrangements)
{
    // Collects the zero-based page numbers the pager asks for. The pager does not move by itself;
    // it shows another page only when setPage() is called.
    QList<qint64> asked;
    WorkspaceHistoryPager pager([&](qint64 n) { asked.append(n); });
    pager.resize(600, 40);
    pager.show();
    const auto buttons = [&] {
        QStringList names;
        for (QAbstractButton *b : pager.findChildren<QAbstractButton *>())
            names.append(b->accessibleName());
        return names;
    };
    CaptureWorkspacePresentation::Page page;
    pager.setPage(page);
    EXPECT_EQ(pager.findChild<QLabel *>(QStringLiteral("history.pagination.range"))->text(), QStringLiteral("0 items"));
    // With a single page there is nothing to turn to. The pager may either have no buttons or keep
    // them hidden; both pass.
    EXPECT_TRUE(buttons().isEmpty() || !pager.findChildren<QAbstractButton *>().first()->isVisibleTo(&pager));

    // Seven pages at index 3 give the numbers 0, gap, 3, gap, 6. Buttons are named from one, so
    // these become pages 1, 4 and 7, and the gaps have no button.
    page.count = 7;
    page.index = 3;
    page.total = 70;
    pager.setPage(page);
    EXPECT_EQ(buttons(), (QStringList{QStringLiteral("Previous page"), QStringLiteral("Page 1"), QStringLiteral("Page 4"),
                                      QStringLiteral("Page 7"), QStringLiteral("Next page")}));
    // Searches again on each call, since setPage() may replace the buttons. The cast on the last
    // line gives both returns the same type, which the lambda's deduced return type requires.
    auto button = [&](const QString &name) {
        for (QAbstractButton *b : pager.findChildren<QAbstractButton *>())
            if (b->accessibleName() == name)
                return b;
        return static_cast<QAbstractButton *>(nullptr);
    };
    EXPECT_TRUE(button(QStringLiteral("Page 4"))->isChecked()) << "the current page is marked selected";
    button(QStringLiteral("Page 4"))->click();
    EXPECT_TRUE(asked.isEmpty()) << "pressing the current page does nothing";
    // Page 7 asks for index 6. The other two count from the index still shown, 3, so they ask for
    // 2 and 4; had the first click moved the pager, they would differ.
    button(QStringLiteral("Page 7"))->click();
    button(QStringLiteral("Previous page"))->click();
    button(QStringLiteral("Next page"))->click();
    EXPECT_EQ(asked, (QList<qint64>{6, 2, 4}));

    // With two pages each end is next to the other, so one button is off at index 0 and the
    // opposite one at index 1.
    page.index = 0;
    page.count = 2;
    page.total = 12;
    pager.setPage(page);
    EXPECT_FALSE(button(QStringLiteral("Previous page"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("Next page"))->isEnabled());
    page.index = 1;
    pager.setPage(page);
    EXPECT_FALSE(button(QStringLiteral("Next page"))->isEnabled());
    EXPECT_FALSE(pager.stacked());
    // The arrangement follows the pager's own width, and the new one must be in place as soon as
    // the resize returns.
    pager.resize(120, 40);
    EXPECT_TRUE(pager.stacked()) << "a narrow window puts the label above the controls " << pager.width();
}

TEST(PinButton, FollowsTheStoredStateAndAsksForTheOther)
{
    Window w;
    w.add(2);
    SavedTranscript stale = w.model.historyState().history.at(0);
    const bool stored = stale.pinned;
    // Turned round on purpose. A button trusting this copy would ask for the state already stored,
    // and the wait below for a change would fail.
    stale.pinned = !stored; // the caller's older copy
    PinButton pin(&w.model, stale);
    EXPECT_EQ(pin.pinned(), stored);
    EXPECT_EQ(pin.accessibleName(), stored ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
    pin.click();
    ASSERT_TRUE(eventually([&] { return pin.pinned() == !stored; }));
    EXPECT_EQ(pin.toolTip(), !stored ? QStringLiteral("Unpin") : QStringLiteral("Pin"));
    EXPECT_EQ(pin.symbolName(), !stored ? QStringLiteral("star.fill") : QStringLiteral("star"));

    SavedTranscript gone = stale;
    // No stored record has this identifier, so the button falls back to the copy it was given, and
    // pressing it ends in the store's failure sentence.
    gone.id = QUuid::createUuid();
    gone.pinned = false;
    PinButton orphan(&w.model, gone);
    EXPECT_FALSE(orphan.pinned());
    orphan.click();
    ASSERT_TRUE(eventually([&] { return w.model.savedItems().pinError == std::optional(QStringLiteral("Could not pin this. Try again.")); }));
}

TEST(CloudSyncEditorGuard, RegistersWhileTheEditorIsOpen)
{
    ModelRig rig;
    rig.load();
    AppModel &model = *rig.model;
    QWidget host;
    host.show();
    auto *first = new QWidget(&host);
    auto *second = new QWidget(&host);
    // Each guard watches the widget passed to it and registers an editor while that widget is
    // shown. Two editors are used to show that they are counted separately.
    auto *a = new CloudSyncEditorGuard(&model, first);
    new CloudSyncEditorGuard(&model, second);
    first->show();
    second->show();
    EXPECT_EQ(model.syncEditors().size(), 2);
    // An open editor holds back both a restart for an update and the continuing of a dictation,
    // since either could interrupt unsaved work.
    EXPECT_EQ(model.updateInstallBlocker(), QStringLiteral("Save or close the open editor or file dialog before restarting."));
    EXPECT_FALSE(model.canContinueDictation());
    // A spontaneous hide (the window minimised) keeps the editor registered.
    host.showMinimized();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model.syncEditors().contains(a->owner()));
    host.showNormal();
    // Deleting an editor without hiding it first must also end its registration, or the restart
    // would stay blocked for good.
    delete second;
    EXPECT_EQ(model.syncEditors().size(), 1);
    // A hide requested by the program means the editor was closed, unlike the one caused by
    // minimising.
    first->hide();
    EXPECT_TRUE(model.syncEditors().isEmpty());
}

TEST(WorkspaceWindow, Screenshots)
{
    if (screenshots().isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    // The palette is set before each window is built, so the window starts in its scheme and the
    // picture does not catch a change halfway.
    for (const bool darkScheme : {false, true}) {
        QPalette palette;
        palette.setColor(QPalette::Window, darkScheme ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white));
        QApplication::setPalette(palette);
        const QString scheme = darkScheme ? QStringLiteral("dark") : QStringLiteral("light");
        for (const int width : {760, 1120}) {
            // 760 by 560 stands for a small window and 1120 by 780 for the usual one. The error
            // picture is taken only at the wider size.
            Window w({width, width == 760 ? 560 : 780});
            w.add(12);
            w.model.setShortcutReady(true);
            w.model.setStatus(QStringLiteral("Ready · on-device recognition"));
            w.model.inbox().setUnreadCount(7);
            w.shoot(QStringLiteral("workspace-%1-%2").arg(width).arg(scheme));
            if (width == 1120) {
                w.model.setError(QStringLiteral("The microphone could not start. Check that it is connected, then try again."));
                w.model.selectWorkspacePage(WorkspacePage::settings);
                w.shoot(QStringLiteral("workspace-error-%1").arg(scheme));
            }
        }
    }
    // The loop ends on the dark palette, which belongs to the application. Clearing it keeps the
    // forced scheme from carrying over to later tests.
    QApplication::setPalette(QPalette());
}

TEST(WorkspaceWindow, LevelChangesLeaveTheWindowAlone)
{
    Window w;
    // The notice and the status are put up and laid out before counting starts, so the window is
    // full but their own layout work is not counted.
    w.model.setError(QStringLiteral("No working microphone is available."));
    w.model.setStatus(QStringLiteral("Speech setup needed"));
    settle();
    // Events of every widget but the meter, which alone draws the level.
    struct Counter : QObject
    {
        QWidget *meter = nullptr;
        int events = 0;
        int meterPaints = 0;
        bool eventFilter(QObject *watched, QEvent *e) override
        {
            // Painting, laying out and asking for an update are the signs of work in a widget.
            // Other events, such as timers, are let through uncounted.
            const bool work = e->type() == QEvent::Paint || e->type() == QEvent::LayoutRequest || e->type() == QEvent::UpdateRequest;
            // The meter's paints are counted apart, to show that it did follow the level. Its
            // repaint also sends an update request to its top-level window, so that one kind of
            // event on that window is left out of the total.
            if (work && watched == meter)
                meterPaints += e->type() == QEvent::Paint;
            else if (work && !(e->type() == QEvent::UpdateRequest && watched == meter->window()))
                ++events;
            // False lets the event go on to its receiver; the filter only counts.
            return false;
        }
    } counter;
    counter.meter = w.find(QStringLiteral("capture.level"));
    ASSERT_NE(counter.meter, nullptr);
    // A recording's level changes many times a second; none of them changes the rest of the window.
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    // Installed on the application, so it sees the events of every widget, and only after
    // settle(), so the work of starting the recording is left out.
    QCoreApplication::instance()->installEventFilter(&counter);
    // Levels run from 0.00 to 0.99. Events are processed after each step, because repaints asked
    // for in one go would be merged and hide the cost of a single change.
    for (int i = 0; i < 100; ++i) {
        w.model.setLevel(i / 100.0);
        QCoreApplication::processEvents();
    }
    // The counter is a local object, and this ends the counting before the results are read.
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_GT(counter.meterPaints, 0) << "the meter follows the level";
    // A hundred level changes that each made work would give a hundred events or more; the few
    // left are the clock's and the throttled announcements', which a slow (sanitizer) build on a
    // loaded machine lets fire more often as the loop takes longer.
    EXPECT_LT(counter.events, 50) << "level changes make the window work";
}

// On Wayland the window's key caps (the capture page's hint, the status strip, the sidebar) name
// no key of ours, which is never heard there: none until the desktop gives one, then that one.
TEST(WorkspaceWindow, OnWaylandTheKeyCapsShowOnlyTheKeyTheDesktopGave)
{
    // Shared between the test and the model's services, so the test can change what the desktop
    // offers after the window has been built.
    const auto ways = std::make_shared<DesktopWays>();
    DesktopWaysState none;
    none.key = DesktopWaysState::Key::desktopCommand;
    none.words = DesktopWaysState::Words::clipboardPaste;
    ways->set(none);
    // The services are replaced before the model loads, so the window is built as it would be on
    // Wayland from the start.
    Window w({1120, 780}, [&](Services &services) {
        services.desktopWays = ways;
        services.hotkeysUnavailableSentence = [] { return std::optional<QString>(waylandShortcutSentence); };
    });
    // Without a ready shortcut the window has a reason to explain itself, which is where a key of
    // our own might wrongly be named.
    w.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    // Visibility is asked relative to the window, so caps inside a hidden page or strip do not
    // count. The keys of one widget are joined with a plus sign to compare them with the desktop's
    // text.
    const auto shownCaps = [&] {
        settle();
        QStringList shown;
        for (WorkspaceKeyCaps *caps : w.window.findChildren<WorkspaceKeyCaps *>())
            if (caps->isVisibleTo(&w.window))
                shown << caps->caps().join(u'+');
        return shown;
    };
    EXPECT_EQ(shownCaps(), QStringList()) << "a key named that no one gave";

    DesktopWaysState given;
    given.key = DesktopWaysState::Key::portalShortcut;
    given.words = DesktopWaysState::Words::portalPaste;
    given.given = {{u"dictate"_qs, u"Hold to dictate, tap for hands-free"_qs, u"Ctrl+Shift+F10"_qs}};
    // Changes the same object the window already reads, so the caps must pick up the new key
    // without being rebuilt by the test.
    ways->set(given);
    const QStringList shown = shownCaps();
    // At least three places have to show the key. Without this check the loop below would pass on
    // an empty list.
    EXPECT_GE(shown.size(), 3) << shown.join(u", ").toStdString();
    for (const QString &caps : shown)
        EXPECT_EQ(caps, u"Ctrl+Shift+F10"_qs);
}
