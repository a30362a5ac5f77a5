// The meeting notebook's window in this process on the private desktop, over the real model with
// the real recorder, store and archive and the loopback account service: every check finds its
// widget by objectName and compares its text whole.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>

#include "InProcessMeeting.h"

#include "QuenmarCore/Support/JsonCoding.h"
#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarAudio/Capture/CaptureCoordinator.h"
#include "QuenmarAudio/Channels/OnDeviceSpeechChannel.h"
#include "QuenmarNative/Meetings/MeetingServices.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookController.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookLogic.h"
#include "TestAccountService.h"

using namespace quenmar;
using namespace quenmar::testing;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// The Trash is the test's own: its folder under the test's data home.
class InProcessNotebook : public InProcessMeeting
{
protected:
    void SetUp() override
    {
        m_dataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", m_folder.filePath(u"data"_s).toLocal8Bit());
        InProcessMeeting::SetUp();
    }
    void TearDown() override { qputenv("XDG_DATA_HOME", m_dataHome); }

    QByteArray m_dataHome;
};

QString tabName(MeetingNotebookTab tab)
{
    return u"meetingNotebook.tab."_s + QString::number(int(tab));
}

// A recoverable meeting recorded and stopped from the notebook at the screen's right edge while
// signed out, so no summary starts by itself; its audio stays, the Trash being blocked. Then typed
// thoughts reach store.json, Create summary fills the Summary tab once signed in, a question is
// answered by the relay, Copy link names what it waits for in turn (the stop, the sign-in, the
// account backup) before it copies the link, and Delete removes the record and moves its folder to
// the Trash.
TEST_F(InProcessNotebook, ARecordedMeetingIsNotedSummarizedAskedAboutLinkedAndDeleted)
{
    TestAccountService service;
    ASSERT_TRUE(service.listen());
    const TestAccountService::Account user =
        service.addAccount(u"ada.lovelace@example.com"_s, QString(12, u'p'), u"Ada Lovelace"_s);
    const QString origin = service.origin();
    ModelRig rig(realMeetingServices(origin));
    AppModel &model = *rig.model;
    model.installTranscriptFinishing();
    rig.load();
    // Account backup turned off: the link waits for it.
    runUntilDone(model.backup().setEnabled(false, model.store(), &model.account()), 5s);
    ASSERT_FALSE(model.backup().enabled());
    NativeSettings settings = model.settings();
    settings.intelligentCleanup = false;
    settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
    settings.meetingTranscriptionProvider = MeetingTranscriptionProvider::onDevice;
    model.setSettings(settings);
    QStringList outcomes;
    QObject::connect(&model, &AppModel::changed, &model, [&] {
        const std::optional<QString> status = model.meetingWork().meetingStatus;
        if (status && (outcomes.isEmpty() || outcomes.last() != *status))
            outcomes.append(*status);
    });
    // The Trash cannot be made: the recording stays beside the saved meeting.
    const QString trash = qEnvironmentVariable("XDG_DATA_HOME") + u"/Trash"_s;
    {
        QFile blocker(trash);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    MeetingNotebookController notebook(&model);
    QWidget &window = *notebook.window();
    const auto button = [&](const QString &name) { return window.findChild<QAbstractButton *>(name); };
    const auto text = [&](const QString &name) {
        const QLabel *l = window.findChild<QLabel *>(name);
        return l && l->isVisible() ? l->text() : QString();
    };

    // Start meeting in the workspace's meeting mode: the notebook comes up by the frame rule.
    model.setMode(CaptureMode::meeting);
    model.toggle();
    ASSERT_TRUE(running([&] { return model.display().phase == u"listening"; }, 20s))
        << model.display().phase.toStdString() << " / " << model.error().value_or(QString()).toStdString();
    const std::optional<QUuid> id = model.session().sessionID;
    ASSERT_TRUE(id);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(window.windowTitle(), u"Meeting notes \u00B7 Quenmar"_s);
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    ASSERT_NE(screen, nullptr);
    const QRect visible = screen->availableGeometry();
    const int width = std::clamp(int(std::lround(visible.width() * 0.3)), 360, visible.width() - 32);
    const QRect frame(visible.right() + 1 - width, visible.top(), width, visible.height());
    EXPECT_TRUE(running([&] { return window.frameGeometry() == frame; }, 10s))
        << "placed at " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height() << " in " << visible.width() << "x"
        << visible.height();
    // No link while recording: the button says why and waits.
    QAbstractButton *copyLink = button(u"meetingNotebook.copyLink"_s);
    ASSERT_NE(copyLink, nullptr);
    ASSERT_TRUE(running([&] { return !copyLink->isEnabled(); }, 5s));
    EXPECT_EQ(copyLink->toolTip(), u"Stop the meeting to link its saved copy."_s);

    play(mine, u"micfeed"_s);
    play(theirs, u"vsink"_s);
    QAbstractButton *stop = button(u"meetingNotebook.stop"_s);
    ASSERT_NE(stop, nullptr);
    ASSERT_TRUE(stop->isVisible() && stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(running([&] {
        return model.display().phase == u"idle" && !model.meetingWork().activeMeetingWork
               && !model.meetingWork().activeRecoverableMeeting && savedMeetingRecords(rig.profile()).size() == 1;
    }, 90s)) << outcomes.join(u" | "_s).toStdString() << " / "
             << model.meetingWork().meetingWorkError.value_or(model.error().value_or(QString())).toStdString();
    EXPECT_EQ(outcomes, QStringList{u"Meeting saved. The audio could not be moved to Trash; use Settings > Recordings."_s});
    const QString folder = model.meetingDirectory() + u'/' + Json::uuidText(*id);
    ASSERT_TRUE(QFileInfo::exists(folder + u"/microphone.wav"_s)) << "the audio did not stay";
    const QJsonObject saved = savedMeetingRecords(rig.profile()).constFirst();
    ASSERT_EQ(QUuid::fromString(saved.value(u"id"_s).toString()), *id);
    ASSERT_FALSE(saved.value(u"segments"_s).toArray().isEmpty()) << "a meeting without turns";
    // The window stays for the saved meeting, offering to record more of it.
    EXPECT_TRUE(running([&] { return button(u"meetingNotebook.resume"_s)->isVisible(); }, 10s));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(text(u"meetingNotebook.state"_s), u"Recording stopped"_s);

    // Typed thoughts are saved to the meeting in the background, markup and all as plain text.
    QTest::mouseClick(button(tabName(MeetingNotebookTab::thoughts)), Qt::LeftButton);
    auto *thoughtsEditor = window.findChild<QPlainTextEdit *>(u"meetingNotebook.thoughts"_s);
    ASSERT_NE(thoughtsEditor, nullptr);
    ASSERT_TRUE(running([&] { return thoughtsEditor->isVisible() && thoughtsEditor->isEnabled(); }, 5s));
    const QString thoughts = u"Ask facilities about the kitchen window <b>before</b> Friday."_s;
    QTest::keyClicks(thoughtsEditor, thoughts);
    EXPECT_TRUE(running([&] {
        const QList<QJsonObject> now = savedMeetingRecords(rig.profile());
        return now.size() == 1 && now.constFirst().value(u"notes"_s).toString() == thoughts
               && text(u"meetingNotebook.saveState"_s) == u"Changes saved."_s;
    }, 15s)) << "the notes: " << savedMeetingRecords(rig.profile()).value(0).value(u"notes"_s).toString().toStdString();

    // Copy link while signed out: it names the account first and copies nothing.
    ASSERT_TRUE(copyLink->isEnabled());
    EXPECT_EQ(copyLink->toolTip(), u"Sign in to copy a link to the saved copy."_s);
    QTest::mouseClick(copyLink, Qt::LeftButton);
    EXPECT_TRUE(running([&] { return text(u"meetingNotebook.notice"_s) == u"Sign in to copy a link to the saved copy."_s; }, 5s))
        << text(u"meetingNotebook.notice"_s).toStdString();

    // Signed in now: the summary was never started, so the tab offers to create it.
    SyncSession session;
    session.user.id = user.id;
    session.user.email = user.email;
    session.token = service.issueToken(user.id);
    model.account().setSession(session);
    QTest::mouseClick(button(tabName(MeetingNotebookTab::summary)), Qt::LeftButton);
    QAbstractButton *create = button(u"meetingNotebook.generateSummary"_s);
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(running([&] { return create->isVisible() && create->isEnabled() && create->text() == u"Create summary"_s; }, 10s))
        << create->text().toStdString() << (create->isEnabled() ? " enabled" : " disabled");
    EXPECT_EQ(text(u"meetingNotebook.summaryNote"_s), u"Turn the conversation into a summary and clear next steps."_s);
    EXPECT_EQ(service.requestCount("/api/v1/quenmar/ai/summary"), 0) << "a summary started by itself";
    QTest::mouseClick(create, Qt::LeftButton);
    auto *summary = window.findChild<QPlainTextEdit *>(u"meetingNotebook.summary"_s);
    ASSERT_NE(summary, nullptr);
    // The tab lists the notes as stored: the points, the decisions, then each action item with
    // the line of its details, if any.
    QStringList points;
    const auto shown = [&] {
        const QList<QJsonObject> now = savedMeetingRecords(rig.profile());
        if (now.size() != 1)
            return false;
        const QJsonObject review = now.constFirst().value(u"meetingReview"_s).toObject();
        const auto texts = [&](const QString &key) {
            QStringList out;
            for (const QJsonValue &item : review.value(key).toArray())
                out.append(item.toObject().value(u"text"_s).toString());
            return out;
        };
        points = texts(u"summary"_s);
        const QStringList decisions = texts(u"decisions"_s), actions = texts(u"actions"_s);
        QStringList head = QStringList{u"Summary"_s} + points;
        if (!decisions.isEmpty())
            head += QStringList{QString(), u"Decisions"_s} + decisions;
        if (!actions.isEmpty())
            head += QStringList{QString(), u"Action items"_s};
        const QStringList lines = summary->toPlainText().split(u'\n');
        if (review.value(u"model"_s).toString() != u"quenmar-relay-notes"_s || points.isEmpty() || !summary->isVisible()
            || lines.mid(0, head.size()) != head)
            return false;
        qsizetype at = head.size();
        for (qsizetype i = 0; i < actions.size(); ++i) {
            if (lines.value(at++) != actions[i])
                return false;
            // A line of details, unless the next item follows at once.
            if (at < lines.size() && (i + 1 == actions.size() || lines[at] != actions[i + 1]))
                ++at;
        }
        return at == lines.size() && create->text() == u"Update summary"_s;
    };
    EXPECT_TRUE(running(shown, 40s)) << "the tab: " << summary->toPlainText().toStdString() << " stored: "
                                     << points.join(u" | "_s).toStdString() << " " << outcomes.join(u" | "_s).toStdString();
    EXPECT_EQ(service.requestCount("/api/v1/quenmar/ai/summary"), 1);
    EXPECT_TRUE(points.value(0).startsWith(u"Discussed: "_s)) << points.value(0).toStdString();

    // A question goes through the relay with the turns; the answer quotes one of them as sent.
    const QString question = u"What did they say about the kitchen window?"_s;
    auto *field = window.findChild<QLineEdit *>(u"meetingNotebook.question"_s);
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, question);
    QAbstractButton *send = button(u"meetingNotebook.send"_s);
    ASSERT_TRUE(running([&] { return send->isEnabled(); }, 5s));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(running([&] { return !text(u"meetingNotebook.answer"_s).isEmpty(); }, 30s))
        << model.notebook().meetingQuestionError.value_or(QString()).toStdString();
    ASSERT_EQ(service.requestCount("/api/v1/quenmar/ai/question"), 1);
    const auto asked = std::find_if(service.requests().cbegin(), service.requests().cend(),
                                    [](const ReceivedRequest &r) { return r.path() == "/api/v1/quenmar/ai/question"; });
    ASSERT_NE(asked, service.requests().cend());
    const QJsonObject sent = QJsonDocument::fromJson(asked->body).object();
    EXPECT_EQ(sent.value(u"question"_s).toString(), question);
    QStringList quotes;
    for (const QJsonValue &t : sent.value(u"turns"_s).toArray())
        quotes.append(u"%1 said at %2: \u201C%3\u201D"_s.arg(t[u"speaker"_s].toString(), t[u"time"_s].toString(),
                                                            t[u"text"_s].toString()));
    EXPECT_TRUE(quotes.contains(text(u"meetingNotebook.answer"_s)))
        << text(u"meetingNotebook.answer"_s).toStdString() << " not one of " << quotes.join(u" | "_s).toStdString();
    EXPECT_FALSE(asked->body.contains("facilities")) << "the personal thoughts went to the relay";

    // Copy link signed in: it waits for the account backup, then copies the saved copy's link.
    EXPECT_EQ(copyLink->toolTip(), u"Turn on account backup in Settings to copy a link to the saved copy."_s);
    QTest::mouseClick(copyLink, Qt::LeftButton);
    EXPECT_TRUE(running([&] {
        return text(u"meetingNotebook.notice"_s) == u"Turn on account backup in Settings to copy a link to the saved copy."_s;
    }, 5s)) << text(u"meetingNotebook.notice"_s).toStdString();
    EXPECT_TRUE(rig.desktop->copied.isEmpty()) << rig.desktop->copied.join(u" | "_s).toStdString();
    runUntilDone(model.backup().setEnabled(true, model.store(), &model.account()), 10s);
    ASSERT_TRUE(model.backup().enabled());
    EXPECT_TRUE(running([&] {
        return copyLink->toolTip() == u"Copy a link to the saved copy; opening it requires your account"_s;
    }, 5s)) << copyLink->toolTip().toStdString();
    QTest::mouseClick(copyLink, Qt::LeftButton);
    const QString key = Json::uuidText(*id).toLower();
    EXPECT_TRUE(running([&] {
        return text(u"meetingNotebook.notice"_s) == u"Link copied. Opening it still requires your account."_s;
    }, 5s)) << text(u"meetingNotebook.notice"_s).toStdString();
    EXPECT_EQ(rig.desktop->copied, QStringList{SyncOrigin(origin).absoluteString() + u"/open/notes/"_s + key});

    // Deleted from the notebook once the Trash can be made: the record leaves store.json, its
    // folder lands in the Trash and the window hides.
    ASSERT_TRUE(QFile::remove(trash));
    auto *remove = window.findChild<QAction *>(u"meetingNotebook.delete"_s);
    ASSERT_NE(remove, nullptr);
    ASSERT_TRUE(remove->isEnabled());
    remove->trigger();
    QMessageBox *confirmation = nullptr;
    ASSERT_TRUE(running([&] {
        confirmation = window.findChild<QMessageBox *>(u"meetingNotebook.deleteConfirmation"_s);
        return confirmation && confirmation->isVisible();
    }, 5s));
    EXPECT_EQ(confirmation->informativeText(),
              u"\u201C"_s + saved.value(u"title"_s).toString()
                  + u"\u201D is removed from this computer permanently and its recordings move to the Trash. "
                    "A copy already in your account stays in the account library."_s);
    auto *confirm = confirmation->findChild<QAbstractButton *>(u"meetingNotebook.confirmDelete"_s);
    ASSERT_NE(confirm, nullptr);
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(running([&] { return savedMeetingRecords(rig.profile()).isEmpty() && !window.isVisible(); }, 20s))
        << savedMeetingRecords(rig.profile()).size() << " in store.json; " << (window.isVisible() ? "shown" : "hidden");
    EXPECT_TRUE(running([&] {
        return !outcomes.isEmpty() && outcomes.last() == u"Meeting deleted from this computer. 1 recording(s) moved to the Trash."_s;
    }, 20s)) << outcomes.join(u" | "_s).toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(trash + u"/files/"_s + Json::uuidText(*id) + u"/microphone.wav"_s));
    EXPECT_TRUE(QFileInfo::exists(trash + u"/info/"_s + Json::uuidText(*id) + u".trashinfo"_s));
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The private desktop comes up before the application connects to it, and goes after the
    // application has closed its connection; listing the tests needs no desktop.
    if (!GTEST_FLAG_GET(list_tests))
        g_unavailable = DesktopSession::start();
    else
        g_unavailable = QStringLiteral("Only listing the tests.");
    if (!g_unavailable) {
        const QString home = DesktopSession::instance()->directory();
        qputenv("XDG_CONFIG_HOME", (home + u"/config"_s).toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home + u"/data"_s).toLocal8Bit());
    }
    qputenv("QT_QPA_PLATFORM", g_unavailable ? "offscreen" : "xcb");
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    DesktopSession::stop();
    return result;
}
