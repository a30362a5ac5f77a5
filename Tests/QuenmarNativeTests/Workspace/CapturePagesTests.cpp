/*
 * Checks the capture and history pages on two levels. The rule tests pass plain CaptureInputs to
 * the CaptureRules functions and compare the labels, symbols and flags that come back. The page
 * tests build a Window over a real model with fake services, change the model or the view's state,
 * let the event loop settle and then look up widgets by object name. A change written straight
 * into the view's state needs a refresh() before settling, and widgets are looked up again after a
 * change that may have rebuilt them. With a screenshot folder set, several tests also save
 * pictures.
 */
#include "../MeetingFakes.h"
#include "../NativeFakes.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"
#include "Eventually.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/History/Views/DictationDocumentView.h"
#include "QuenmarNative/History/Views/LiveDictationView.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailView.h"
#include "QuenmarNative/Kit/AudioLevelView.h"
#include "QuenmarNative/Workspace/Views/CapturePage.h"
#include "QuenmarNative/Workspace/Views/CaptureRules.h"
#include "QuenmarNative/Workspace/Views/CaptureWorkspaceView.h"
#include "QuenmarNative/Workspace/Views/HistoryPage.h"
#include "QuenmarNative/Workspace/MeetingAllowanceTask.h"
#include "QuenmarNative/Shared/PinButton.h"
#include "QuenmarNative/Workspace/Views/TranscriptSegmentList.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Workspace/Views/WorkspaceHistoryPager.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarAudio/Recording/DictationAudioStore.h"
#include "QuenmarCore/Store/NativeStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoroSignal>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quenmar;
using namespace Qt::StringLiterals;
using namespace quenmar::testing;
namespace R = CaptureRules;

namespace {

// Empty when the variable is not set; shoot() then does nothing and the Screenshots test skips
// itself.
QString screenshots()
{
    return QString::fromLocal8Bit(qgetenv("QUENMAR_SCREENSHOT_DIR"));
}

// Sends the pending layout requests first and then handles the other events. It goes round three
// times because laying out one widget can post a new request for its parent or children.
void settle()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

// Names and dates as an American user on UTC sees them.
void americanOnUTC()
{
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    // ICU's default locale and time zone hold for the whole process and are not put back
    // afterwards. adoptDefault() takes ownership of the zone, so it must not be deleted here.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
}

// Each call makes a new user id, so two sessions with the same name still count as two different
// accounts.
SyncSession session(const QString &name)
{
    SyncSession s;
    s.user.id = QUuid::createUuid();
    s.user.displayName = name;
    s.user.email = name.toLower() + QStringLiteral("@example.com");
    s.expiresAt = QStringLiteral("2030-01-01T00:00:00Z");
    return s;
}

// The starting point for the rule tests: a ready capture that can start, with the page's mode and
// the active mode equal. A test then changes just the fields its case is about.
CaptureInputs inputs(const QString &phase = QStringLiteral("idle"), CaptureMode mode = CaptureMode::dictation)
{
    CaptureInputs in;
    in.phase = phase;
    in.mode = mode;
    in.activeMode = mode;
    in.modelReady = true;
    in.canStart = true;
    return in;
}

// Each segment gets a fresh id and lasts two seconds. No channel means the source is unknown, and
// an unset echo is different from an echo known to be false.
TranscriptSegment segment(double start, std::optional<AudioChannel> channel, const QString &text, std::optional<bool> echo = {})
{
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.start = start;
    s.duration = 2;
    s.channel = channel;
    s.text = text;
    s.echo = echo;
    return s;
}

// The workspace window over a model with an open store, at a width.
struct Window
{
    // Declared before the reference and the window: `model` binds to what the rig owns, and the
    // widgets are destroyed before the model they read.
    ModelRig rig;
    AppModel &model = *rig.model;
    QMainWindow window;
    // Owned by the window once it becomes the central widget, so it is not deleted here.
    WorkspaceView *view;

    // `adjust` is handed to the rig ahead of load(), which lets a test replace services such as
    // the account or the recorder before the window exists.
    explicit Window(QSize size = {1120, 780}, std::function<void(Services &)> adjust = {}) : rig(std::move(adjust))
    {
        // Comes before any widget is made, because titles and rows format their dates and names
        // with ICU's defaults.
        americanOnUTC();
        rig.load();
        view = new WorkspaceView(rig.model.get());
        window.setCentralWidget(view);
        window.resize(size);
        window.show();
        settle();
    }
    // Searches the whole window, hidden widgets and the strip included. Use shown() when the
    // widget must be on the current page and visible.
    template<typename W = QWidget>
    W *find(const QString &name) const
    {
        return window.findChild<W *>(name);
    }
    // The visible widget of that name on the page on screen.
    template<typename W = QWidget>
    W *shown(const QString &name) const
    {
        // Several widgets can share a name, as the copy buttons do, so the first match is not
        // enough. isVisibleTo() asks about visibility up to the view and does not depend on the
        // window being on screen.
        for (W *w : view->pageView()->findChildren<W *>(name))
            if (w->isVisibleTo(view))
                return w;
        return nullptr;
    }
    // Null when the current page is not a capture workspace, such as the settings page, so tests
    // select a capture page before they use the result.
    CaptureWorkspaceView *page() const { return qobject_cast<CaptureWorkspaceView *>(view->pageView()); }
    QString text(const QString &name) const
    {
        // The live dictation is no label, so it is tried first and read through its inner text
        // view.
        if (auto *live = shown<LiveDictationView>(name))
            return live->textView()->textView()->toPlainText();
        auto *label = shown<QLabel>(name);
        // The marker keeps a missing label apart from an empty one. It is also the answer when the
        // name belongs to a container instead of a label, so a visible "capture.empty-history"
        // still reads as absent here.
        return label ? label->text() : QStringLiteral("<absent>");
    }
    void shoot(const QString &name)
    {
        if (screenshots().isEmpty())
            return;
        // Settles once more, so that the picture shows changes made just before the call.
        settle();
        QDir().mkpath(screenshots());
        window.grab().save(screenshots() + u'/' + name + QStringLiteral(".png"));
    }
    // Appends made-up records to the store, hands the model a fresh snapshot and returns the
    // records newest first. The third part of each entry's makeup, its text, repeats every four
    // records.
    QList<SavedTranscript> add(int count, CaptureMode mode = CaptureMode::dictation)
    {
        // The texts mix an emoji, right-to-left writing, markup and typographic dashes. "budget"
        // occurs in the first one alone, so among 11 records it is found at 0, 4 and 8, which the
        // search test counts on.
        const QStringList texts{QStringLiteral("Call Dana back about the Q3 budget – 14:30 on 2 May."),
                                QStringLiteral("שלום, נתראה מחר ב-10"), QStringLiteral("Ship 🚀 v2.4.1 after <b>review</b>"),
                                QStringLiteral("OK — 3 items, 2 done.")};
        QList<SavedTranscript> made;
        for (int n = 0; n < count; ++n) {
            SavedTranscript t;
            t.id = QUuid::createUuid();
            t.mode = mode;
            // Each record is one minute older than the one before, so index 0 is the newest and
            // the returned order matches a list sorted by date.
            t.createdAt = Date{8e8 - n * 60};
            // Records 0, 5, 10 and so on have no title, which exercises the fallback title. The
            // others carry markup that must be shown as plain characters.
            t.title = n % 5 == 0 ? QString() : QStringLiteral("Note %1 – <i>draft</i>").arg(n);
            t.text = texts.at(n % texts.size());
            t.delivery = QStringLiteral("Saved");
            // 3725 seconds is 1:02:05, long enough to need the hours in a duration label.
            t.duration = mode == CaptureMode::meeting ? 3725 : 12;
            runUntilDone(model.store()->append(t, true));
            made.append(t);
        }
        // The records were written to the store, so the model is given the store's state before
        // the window can list them.
        model.applyStoreSnapshot(runUntilDone(model.store()->snapshot()), false);
        settle();
        return made;
    }
    // The visible rows of the open history in the order the widget search finds them; empty while
    // the history is closed.
    QList<QAbstractButton *> historyRows() const
    {
        QList<QAbstractButton *> rows;
        // The page has no history widget until the history is opened, so this is checked before
        // searching in it.
        if (!page()->history())
            return rows;
        for (auto *b : page()->history()->findChildren<HistoryButton *>())
            if (b->isVisibleTo(view))
                rows.append(b);
        return rows;
    }
};

// A countdown that answers only when the test says, each call on its own.
class LateCountdown : public QObject
{
    Q_OBJECT
public:
    // One per question, held by a shared pointer, so the waiting coroutine and the test's list
    // refer to the same answer.
    struct Call
    {
        std::optional<MeetingCountdown> answer;
        bool answered = false;
    };
    QList<std::shared_ptr<Call>> calls;

    MeetingAllowanceTask::Countdown source()
    {
        // The returned function captures `this`, so the LateCountdown must outlive the task that
        // asks it. Calls are listed in the order they were asked, and their index is what answer()
        // takes.
        return [this]() -> QCoro::Task<std::optional<MeetingCountdown>> {
            auto call = std::make_shared<Call>();
            calls.append(call);
            // One signal wakes every waiting call, so each checks its own flag and goes back to
            // waiting when another call was answered.
            while (!call->answered)
                co_await qCoro(this, &LateCountdown::answered);
            co_return call->answer;
        };
    }
    void answer(int index, std::optional<MeetingCountdown> countdown)
    {
        // The answer and the flag are written before the signal, because a woken call reads them
        // straight away.
        calls.at(index)->answer = countdown;
        calls.at(index)->answered = true;
        Q_EMIT answered();
    }

Q_SIGNALS:
    void answered();
};

// A countdown with the given number of seconds left; the reset text is the same in each, so the
// time alone tells two of them apart.
MeetingCountdown countdown(qint64 left)
{
    MeetingCountdown c;
    c.left = left;
    c.resets = QStringLiteral("1 February");
    return c;
}

} // namespace

TEST(CaptureRules, DurationsAndTheirBadInput)
{
    // Fractions are cut, so 59.9 stays 0:59, and 3725 is 3600 + 120 + 5, or 1:02:05. Negative and
    // non-finite values read 0:00. A huge finite value is capped: the expected text for 1e300 is
    // exactly 2^62 seconds.
    const std::pair<double, const char *> cases[] = {
        {59.9, "0:59"},  {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {65, "1:05"},
        {-5, "0:00"},    {std::nan(""), "0:00"}, {std::numeric_limits<double>::infinity(), "0:00"},
        {-std::numeric_limits<double>::infinity(), "0:00"}, {1e300, "1281023894007607:45:04"},
    };
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(R::durationLabel(seconds), QString::fromLatin1(text)) << seconds;
    // The meter draws only a listening, unpaused recording's level, and the kit keeps it in 0…1.
    CaptureInputs in = inputs(QStringLiteral("listening"));
    // The rule passes the level through unchanged; keeping it between 0 and 1 is left to
    // WorkspaceKit::meterLevel(), checked below.
    EXPECT_EQ(R::meterLevel(in, 0.4), 0.4);
    in.meetingPaused = true;
    EXPECT_EQ(R::meterLevel(in, 0.4), 0);
    // A value that is not a number draws as silence, while 1.7 and -1 are brought to the nearest
    // end of the range.
    for (const auto &[level, drawn] : {std::pair{std::nan(""), 0.0}, {1.7, 1.0}, {-1.0, 0.0}})
        EXPECT_EQ(WorkspaceKit::meterLevel(level), drawn) << level;
}

TEST(CaptureRules, PhaseChipTitleAndHeading)
{
    using T = WorkspaceChipTone;
    // `recoverable` stands for the meeting that records first and transcribes later, and `ready`
    // for the speech model. The last field has a default so that just the microphone row has to
    // name it.
    struct Case
    {
        QString phase;
        bool paused, recoverable, ready;
        SpeechProvider provider;
        const char *title, *symbol;
        T tone;
        const char *heading;
        bool microphoneMissing = false;
    };
    const SpeechProvider local = SpeechProvider::onDevice, cloud = SpeechProvider::openAI;
    // The recoverable row is ready although the model is not. A phase the rules do not know,
    // "stopped?", falls through to the idle checks. With on-device speech and no model, a missing
    // microphone changes the text from "Model needed" to "Microphone needed".
    const Case cases[] = {
        {QStringLiteral("preparing"), false, false, true, local, "Preparing", "ellipsis.circle", T::neutral, "Preparing your recording"},
        {QStringLiteral("listening"), true, false, true, local, "Paused", "pause.circle", T::neutral, "Recording paused"},
        {QStringLiteral("listening"), false, false, true, local, "Recording", "record.circle", T::accent, "Listening to you"},
        {QStringLiteral("processing"), false, false, true, local, "Finishing transcript", "text.badge.checkmark", T::neutral,
         "Finishing your transcript"},
        {QStringLiteral("idle"), false, true, false, local, "Ready to record", "checkmark.circle", T::neutral, "Turn your voice into text."},
        {QStringLiteral("idle"), false, false, true, cloud, "Ready to connect", "checkmark.circle", T::neutral, "Turn your voice into text."},
        {QStringLiteral("idle"), false, false, true, local, "Ready to record", "checkmark.circle", T::neutral, "Turn your voice into text."},
        {QStringLiteral("idle"), false, false, false, cloud, "Cloud setup needed", "exclamationmark.circle", T::warning,
         "Turn your voice into text."},
        {QStringLiteral("stopped?"), false, false, false, local, "Model needed", "exclamationmark.circle", T::warning,
         "Turn your voice into text."},
        {QStringLiteral("idle"), false, false, false, local, "Microphone needed", "exclamationmark.circle", T::warning,
         "Turn your voice into text.", true},
    };
    for (const Case &c : cases) {
        CaptureInputs in = inputs(c.phase);
        in.meetingPaused = c.paused;
        in.recoverableMeeting = c.recoverable;
        in.modelReady = c.ready;
        in.speechProvider = c.provider;
        in.setupNotice.microphoneMissing = c.microphoneMissing;
        const R::Chip chip = R::phaseChip(in);
        // The fourth member is true for a recording that is listening and not paused, and false
        // for each other row.
        EXPECT_EQ(chip, (R::Chip{QString::fromLatin1(c.title), QString::fromLatin1(c.symbol), c.tone,
                                 c.phase == QLatin1String("listening") && !c.paused}))
            << c.phase.toStdString() << " " << c.title;
        EXPECT_EQ(R::captureTitle(in), QString::fromLatin1(c.heading)) << c.title;
    }
    // Words ready while the desktop's question is open: the page says what it waits for.
    CaptureInputs waiting = inputs(QStringLiteral("processing"));
    // The model is ready and the phase is still processing, so the desktop's open question alone
    // changes the chip, the heading and the strip.
    waiting.modelReady = true;
    waiting.waitingForDesktop = true;
    EXPECT_EQ(R::phaseChip(waiting).text, QStringLiteral("Waiting for your desktop"));
    EXPECT_EQ(R::captureTitle(waiting), QStringLiteral("Your transcript is ready"));
    EXPECT_EQ(R::stripMessage(waiting, {}), QStringLiteral("Waiting for your desktop"));
    CaptureInputs meeting = inputs(QStringLiteral("listening"), CaptureMode::meeting);
    EXPECT_EQ(R::captureTitle(meeting), QStringLiteral("Capturing the conversation"));
    // The mode stays a meeting and just the phase changes, so the heading goes back from the
    // running text to the invitation.
    meeting.phase = QStringLiteral("idle");
    EXPECT_EQ(R::captureTitle(meeting), QStringLiteral("Be present. Keep the conversation."));
}

TEST(CaptureRules, DescriptionsAndHelpSayLinuxWords)
{
    // One set of inputs is changed step by step to the end of the test, and each check depends on
    // the changes above it. Moving a step changes what the later sentences should be.
    CaptureInputs in = inputs();
    EXPECT_EQ(R::captureDescription(in), QStringLiteral("Speak naturally. Your speech is transcribed on this computer."));
    in.speechProvider = SpeechProvider::openAI;
    EXPECT_EQ(R::captureDescription(in), QStringLiteral("Speak naturally. Your microphone audio is sent to OpenAI for transcription."));
    EXPECT_EQ(R::deliveryHelp(in), QStringLiteral("Dictation is pasted into the focused app. Keep your cursor in its text field."));
    // As this desktop delivers the words: typed through GNOME's portal, or not at all.
    in.words = DesktopWaysState::Words::portalTyping;
    // "Pasted" turns into "typed" because the sentence follows the way this desktop delivers
    // words, not the dictation settings.
    EXPECT_EQ(R::deliveryHelp(in), QStringLiteral("Dictation is typed into the focused app. Keep your cursor in its text field."));
    in.words = DesktopWaysState::Words::copyOnly;
    EXPECT_EQ(R::deliveryHelp(in),
              QStringLiteral("Dictation is not put into other apps on this desktop. Copy your transcript here or from History."));
    // The delivery is still copy-only here, so this also shows that switched-off automatic paste
    // takes precedence over the desktop's abilities.
    in.autoPaste = false;
    EXPECT_EQ(R::deliveryHelp(in), QStringLiteral("Automatic paste is off. Review or copy your transcript here."));
    // Switching to a meeting replaces the delivery sentence altogether: automatic paste and the
    // desktop's ways no longer matter.
    in.mode = CaptureMode::meeting;
    EXPECT_EQ(R::captureDescription(in), QStringLiteral("Capture both sides of the conversation with Quenmar online transcription."));
    EXPECT_EQ(R::deliveryHelp(in), QStringLiteral("Review, copy, or export your meeting transcript here."));
    in.speechProvider = SpeechProvider::onDevice;
    EXPECT_EQ(R::captureDescription(in), QStringLiteral("Capture your microphone and meeting audio with on-device transcription."));
    // Recording now and transcribing later is described in its own words, ahead of the choice
    // between on-device and online speech.
    in.recoverableMeeting = true;
    EXPECT_EQ(R::captureDescription(in), QStringLiteral("Record now, transcribe after you finish. Original audio stays on this computer."));
    EXPECT_EQ(R::recoverableSubtitle(false),
              QStringLiteral("After recording, on-device speech recognition transcribes the saved audio on this computer. Microphone and "
                             "meeting audio keep separate source labels. Your local audio is retained."));
    EXPECT_EQ(R::recoverableSubtitle(true),
              QStringLiteral("After recording, audio is sent to Deepgram in the EU for transcription and speaker labels through "
                             "your Quenmar account. Your original audio is retained on this computer."));
    // Runs over finished sentences, so wording for another platform is caught wherever in the
    // sentence it stands.
    for (const QString &sentence : {R::captureDescription(in), R::recoverableSubtitle(true), R::recoverableSubtitle(false)})
        EXPECT_FALSE(sentence.contains(QStringLiteral("Mac")) || sentence.contains(QStringLiteral("Apple"))) << sentence.toStdString();
}

TEST(CaptureRules, WhichCardsThePageShows)
{
    // `last` is the mode of the last transcript, unset when there is none, and `card` is the
    // expected answer. `partial` says whether there is text from the current or last recording.
    struct Case
    {
        const char *name;
        CaptureMode mode;
        QString phase;
        bool partial;
        std::optional<CaptureMode> last;
        bool saveHistory;
        bool recoverable;
        bool card;
    };
    const auto dictation = CaptureMode::dictation, meeting = CaptureMode::meeting;
    const QString idle = QStringLiteral("idle"), listening = QStringLiteral("listening");
    // An idle meeting hides the card once its transcript is kept in history. With history off the
    // card stays, because the words are not listed elsewhere. An idle dictation page hides text
    // that came from a meeting, and a recoverable meeting has no live words to show.
    const Case cases[] = {
        {"idle meeting, last transcript, history on", meeting, idle, true, meeting, true, false, false},
        {"idle meeting, history off", meeting, idle, true, meeting, false, false, true},
        {"idle meeting, no last transcript", meeting, idle, true, std::nullopt, true, false, true},
        {"idle dictation after a dictation", dictation, idle, true, dictation, true, false, true},
        {"idle dictation after a meeting", dictation, idle, true, meeting, false, false, false},
        {"idle without live text", dictation, idle, false, std::nullopt, true, false, false},
        {"listening without live text", dictation, listening, false, std::nullopt, true, false, true},
        {"recoverable meeting", meeting, listening, true, std::nullopt, true, true, false},
    };
    for (const Case &c : cases) {
        CaptureInputs in = inputs(c.phase, c.mode);
        in.hasPartial = c.partial;
        in.lastTranscriptMode = c.last;
        in.saveHistory = c.saveHistory;
        in.recoverableMeeting = c.recoverable;
        EXPECT_EQ(R::showsTranscriptCard(in), c.card) << c.name;
    }
    CaptureInputs in = inputs();
    // Without a model the set-up card shows, and the recoverable meeting set below removes it with
    // the model still missing.
    in.modelReady = false;
    EXPECT_TRUE(R::showsSetupCard(in));
    in.recoverableMeeting = true;
    EXPECT_FALSE(R::showsSetupCard(in)) << "the record-now meeting needs no model before it records";
}

TEST(CaptureRules, ControlsStripAndTranscriptArea)
{
    // Starting is impossible in this part, so what remains enabled is enabled for the phase's own
    // reason.
    CaptureInputs in = inputs(QStringLiteral("processing"));
    in.canStart = false;
    EXPECT_TRUE(R::showsBusyIndicator(in));
    EXPECT_FALSE(R::primaryEnabled(in));
    EXPECT_TRUE(R::showsCancel(in));
    // The cancel button stays visible while new words are appended but is disabled, because that
    // step has to run to its end.
    in.committingContinuation = true;
    EXPECT_FALSE(R::cancelEnabled(in)) << "new words being appended cannot be cancelled";
    in = inputs(QStringLiteral("listening"), CaptureMode::meeting);
    // canStart is false again on purpose: the primary button now stops the recording and may not
    // depend on being able to start one.
    in.canStart = false;
    EXPECT_TRUE(R::primaryEnabled(in)) << "a listening capture can always stop";
    EXPECT_EQ(R::primarySymbol(in), QStringLiteral("stop.fill"));
    EXPECT_TRUE(R::showsPause(in));
    // `mode` is what the page shows and `activeMode` is what is being recorded; the pause button
    // follows the second.
    in.activeMode = CaptureMode::dictation;
    EXPECT_FALSE(R::showsPause(in)) << "no pause for a dictation on the Meeting notes page";
    in.hidden = true;
    EXPECT_FALSE(R::pauseEnabled(in));
    EXPECT_EQ(R::pauseHelp(true), QStringLiteral("Resume microphone and meeting audio recording"));
    EXPECT_EQ(R::pauseHelp(false), QStringLiteral("Pause microphone and meeting audio recording"));

    in = inputs();
    // No shortcut problem is recorded in the inputs, so the sentence passed in is ignored. Once
    // the reason is set below, the same sentence appears with the advice to use the button.
    EXPECT_EQ(R::stripMessage(in, QStringLiteral("The desktop's accessibility switch is off")), QStringLiteral("Ready when you are"));
    in.shortcutReason = ShortcutReadiness::accessibilityMissing;
    EXPECT_EQ(R::stripMessage(in, QStringLiteral("The desktop's accessibility switch is off")),
              QStringLiteral("The desktop's accessibility switch is off. Use Start dictation."));
    EXPECT_EQ(R::stripMessage(inputs(QStringLiteral("idle"), CaptureMode::meeting), {}), QStringLiteral("Silence never ends a meeting"));
    EXPECT_EQ(R::stripMessage(inputs(QStringLiteral("listening")), {}), QStringLiteral("Recording"));
    // On the dictation and meeting pages the strip takes the controls when one of the two flags is
    // set. The team page gets them with both flags false.
    EXPECT_TRUE(R::stripCarriesControls(WorkspacePage::dictation, true, false));
    EXPECT_FALSE(R::stripCarriesControls(WorkspacePage::dictation, false, false));
    EXPECT_TRUE(R::stripCarriesControls(WorkspacePage::meeting, false, true));
    EXPECT_TRUE(R::stripCarriesControls(WorkspacePage::team, false, false));

    using A = R::TranscriptArea;
    // `partial` and `segments` say which live content exists, and `last` which mode the last
    // transcript had; the expected area follows from these and the phase.
    struct Case
    {
        CaptureMode mode;
        QString phase;
        bool partial, segments;
        std::optional<CaptureMode> last;
        A area;
    };
    const auto d = CaptureMode::dictation, m = CaptureMode::meeting;
    // A new recording without words shows the placeholder although an earlier dictation exists, so
    // old words are not taken for new ones. The same text is live while listening and plain text
    // while processing. An idle meeting falls back to the placeholder, as its transcript is
    // reviewed elsewhere.
    const Case cases[] = {
        {d, QStringLiteral("idle"), false, false, d, A::document},
        {d, QStringLiteral("listening"), true, false, d, A::live},
        {d, QStringLiteral("listening"), false, false, d, A::placeholder},
        {d, QStringLiteral("processing"), true, false, std::nullopt, A::text},
        {m, QStringLiteral("listening"), false, true, std::nullopt, A::segments},
        {m, QStringLiteral("idle"), false, false, m, A::placeholder},
    };
    for (const Case &c : cases) {
        CaptureInputs x = inputs(c.phase, c.mode);
        x.hasPartial = c.partial;
        x.hasSegments = c.segments;
        x.lastTranscriptMode = c.last;
        EXPECT_EQ(R::transcriptArea(x), c.area) << c.phase.toStdString();
    }
    EXPECT_EQ(R::transcriptPlaceholder(inputs(QStringLiteral("listening"))), QStringLiteral("Your words will appear here as you speak."));
    EXPECT_EQ(R::transcriptPlaceholder(inputs(QStringLiteral("preparing"))),
              QStringLiteral("Start recording to see your words here. Nothing is recorded until you start."));
}

// The running meeting's countdown shows only while recording, warning once the time is low or gone.
TEST(CaptureRules, MeetingCountdownLine)
{
    using Notice = MeetingCountdown::Notice;
    // The text is the same in each reading, so a difference in the result can come just from the
    // notice or the phase.
    const auto reading = [](Notice notice) { return MeetingCountdown::Reading{QStringLiteral("12 min of meeting time left"), notice}; };
    struct Case
    {
        QString phase;
        std::optional<MeetingCountdown::Reading> reading;
        std::optional<R::CountdownLine> line;
    };
    const QString left = QStringLiteral("12 min of meeting time left");
    // Preparing and processing count as running and keep the line. The flag is the warning: low
    // and zero set it, none does not. An idle page drops even a low reading.
    const QList<Case> cases{
        {QStringLiteral("idle"), reading(Notice::low), std::nullopt},
        {QStringLiteral("listening"), std::nullopt, std::nullopt},
        {QStringLiteral("listening"), reading(Notice::none), R::CountdownLine{left, false}},
        {QStringLiteral("listening"), reading(Notice::low), R::CountdownLine{left, true}},
        {QStringLiteral("processing"), reading(Notice::zero), R::CountdownLine{left, true}},
        {QStringLiteral("preparing"), reading(Notice::none), R::CountdownLine{left, false}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(R::countdownLine(inputs(c.phase, CaptureMode::meeting), c.reading), c.line) << c.phase.toStdString();
}

TEST(CaptureRules, NamesDatesAndEmptyTexts)
{
    // The expected names and dates depend on ICU's default language and zone, which may differ on
    // the machine that runs this.
    americanOnUTC();
    EXPECT_EQ(R::languageName(QStringLiteral("de")), QStringLiteral("German"));
    EXPECT_EQ(R::languageName(QStringLiteral("qq")), QStringLiteral("qq")) << "a code ICU cannot name stays the code";
    EXPECT_EQ(R::localeName(QStringLiteral("de-CH")), QStringLiteral("German (Switzerland)"));
    EXPECT_EQ(R::localeName(QStringLiteral("qq-ZZ")), QStringLiteral("qq-ZZ"));
    // The suggestion names the full locale, German (Germany), for the next dictation, while the
    // sentence closes with the locale that the running recording keeps.
    EXPECT_EQ(R::languageSuggestionText(QStringLiteral("German"), {QStringLiteral("de"), QStringLiteral("de-DE")}, QStringLiteral("en-US")),
              QStringLiteral("This sounded like German. Use German (Germany) for your next dictation? The current recording continues "
                             "in English (United States)."));
    // 1767225600 is midnight UTC on 1 January 2026; adding 14 hours and 30 minutes gives 2:30 PM.
    // ICU puts a narrow no-break space, U+202F, before AM and PM, so an ordinary space would not
    // match.
    EXPECT_EQ(R::rowDate(Date::fromUnixSeconds(1767225600 + 14 * 3600 + 30 * 60)), QStringLiteral("Jan 1, 2:30\u202FPM"));
    EXPECT_EQ(R::titleDate(Date::fromUnixSeconds(1767225600)), QStringLiteral("January 1, 2026 at 12:00\u202FAM"));
    // A date that is not a number gives an empty text and not an invented day.
    EXPECT_EQ(R::rowDate(Date{std::nan("")}), QString());

    EXPECT_EQ(R::recentEmpty(CaptureMode::dictation, true).title, QStringLiteral("Make room for your next thought"));
    EXPECT_EQ(R::recentEmpty(CaptureMode::meeting, true).title, QStringLiteral("Your next meeting starts here"));
    EXPECT_EQ(R::processingDetailsTitle(false), QStringLiteral("After recording: on-device transcription"));
    EXPECT_EQ(R::processingDetailsTitle(true), QStringLiteral("After recording: Deepgram transcription"));
    EXPECT_EQ(R::sourceLabel(CaptureMode::meeting).first, QStringLiteral("Microphone + meeting audio"));
    EXPECT_EQ(R::sourceLabel(CaptureMode::dictation).first, QStringLiteral("Microphone"));
    EXPECT_EQ(R::recentEmpty(CaptureMode::meeting, false).detail,
              QStringLiteral("History is off. New transcripts are available only until you quit Quenmar."));
    EXPECT_EQ(R::recentEmpty(CaptureMode::meeting, true).detail,
              QStringLiteral("Record a conversation or import audio. Revisit transcripts and create summaries here."));
    EXPECT_EQ(R::recentEmpty(CaptureMode::dictation, true).detail,
              QStringLiteral("Your recent dictations will appear here, ready to review or copy."));
    EXPECT_EQ(R::historyEmpty(QString(), true),
              (R::EmptyText{QStringLiteral("A place for your words."), QStringLiteral("Finished recordings appear here when local history is on.")}));
    EXPECT_EQ(R::historyEmpty(QString(), false).detail,
              QStringLiteral("Local history is off. Turn it on in Settings to save future recordings."));
    // The query is three spaces. It is not trimmed, so it counts as a search without matches and
    // not as an empty history.
    EXPECT_EQ(R::historyEmpty(QStringLiteral("   "), true).title, QStringLiteral("No matching transcripts.")) << "the query as typed";
    CaptureInputs in = inputs();
    // Each of these three cases starts from fresh inputs and removes one condition: a dictation
    // import needs the model, a meeting import needs history to be saved, and a busy application
    // accepts neither.
    in.modelReady = false;
    EXPECT_FALSE(R::importEnabled(in));
    in = inputs(QStringLiteral("idle"), CaptureMode::meeting);
    in.saveHistory = false;
    EXPECT_FALSE(R::importEnabled(in));
    in = inputs();
    in.isBusy = true;
    EXPECT_FALSE(R::importEnabled(in));
    // A segment without a known source gets the neutral waveform instead of a guess between
    // microphone and meeting audio.
    EXPECT_EQ(R::segmentSymbol(std::nullopt), QStringLiteral("waveform"));
    EXPECT_EQ(R::segmentSymbol(AudioChannel::system), QStringLiteral("speaker.wave.2"));
    EXPECT_EQ(R::speakerLine(QStringLiteral("You"), true), QStringLiteral("You · Echo"));
    EXPECT_EQ(R::speakerLine(QStringLiteral("You"), false), QStringLiteral("You"));
}

// A countdown that answers for a previous account, or after a meeting started, is dropped; the
// current identity's answer is written.
TEST(MeetingAllowance, LateAnswersOfAnotherIdentityAreDropped)
{
    ModelRig rig;
    rig.load();
    AppModel &model = *rig.model;
    WorkspaceState state(model);
    // Declared before the task, so it is destroyed after it: the task holds a function that points
    // back here.
    LateCountdown late;
    int changes = 0;
    MeetingAllowanceTask task(model, state, late.source(), [&] { ++changes; });
    // The allowance belongs to meetings, so the mode must be set before refresh() has something to
    // ask.
    model.setMode(CaptureMode::meeting);
    model.account().setSession(session(QStringLiteral("Ada")));
    task.refresh();
    ASSERT_EQ(late.calls.size(), 1);
    // The account changes while Ada's question is still open, so the second refresh() asks again
    // and does not wait for the first.
    model.account().setSession(session(QStringLiteral("Grace")));
    task.refresh();
    ASSERT_EQ(late.calls.size(), 2);
    late.answer(0, countdown(100)); // Ada's
    // Gives the late answer the chance to arrive. Without this the check below would pass simply
    // because nothing had run yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(state.meetingAllowance, std::nullopt) << "the previous account's allowance never shows";
    late.answer(1, countdown(3600));
    ASSERT_TRUE(eventually([&] { return state.meetingAllowance.has_value(); }));
    // Compared with the line the countdown itself produces, so the test does not repeat its
    // wording. 3600 is Grace's answer and 100 was Ada's.
    EXPECT_EQ(*state.meetingAllowance, countdown(3600).reading(0).line);
    // The callback ran once, for the answer that was kept; the dropped answer must not cause a
    // redraw.
    EXPECT_EQ(changes, 1);

    // A meeting starts while the next answer is on its way: the line goes at once and stays gone.
    model.account().setSession(session(QStringLiteral("Ada")));
    task.refresh();
    // The phase changes after the third question was asked, so that answer now belongs to a state
    // that has passed.
    model.setPhase(QStringLiteral("preparing"));
    task.refresh();
    EXPECT_EQ(state.meetingAllowance, std::nullopt);
    // Index 2 is the question asked for the second Ada session, before the meeting began.
    late.answer(2, countdown(50));
    QCoreApplication::processEvents();
    EXPECT_EQ(state.meetingAllowance, std::nullopt) << "a late answer does not bring the line back during the meeting";
    task.refresh();
    EXPECT_EQ(late.calls.size(), 3u) << "the same identity starts no new run";

    // Signed out: the dictation page's run never asks.
    model.setPhase(QStringLiteral("idle"));
    model.setMode(CaptureMode::dictation);
    task.refresh();
    EXPECT_EQ(late.calls.size(), 3u);
    // The identity joins two flags and the user id into one string. A run is started again when
    // this string changes, which is why a repeated refresh() above asked nothing.
    EXPECT_EQ(MeetingAllowanceTask::identity(true, true, QStringLiteral("ABC")), QStringLiteral("truetrueABC"));
}

// Finds no stored session and forgets what it is given, so tests do not touch the desktop's real
// keyring and a session comes from setSession() alone.
struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

// An account whose every request goes to `client`, signed in when a session is given.
std::shared_ptr<AccountController> accountOver(std::shared_ptr<AccountSyncClient> client, std::optional<SyncSession> signedIn)
{
    AccountController::Dependencies d;
    // Both factories ignore the origin, so each request ends at the client the test holds and can
    // count on.
    d.clientFactory = [client](const SyncOrigin &) { return client; };
    d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
    auto account = std::make_shared<AccountController>(QStringLiteral("https://accounts.example.com"), std::move(d));
    if (signedIn)
        account->setSession(*signedIn);
    return account;
}

// session() leaves the token unset; this adds one of 40 characters for the accounts here that load
// something from their service.
SyncSession signedInSession()
{
    SyncSession s = session(QStringLiteral("Ada"));
    s.token = QString(40, u't');
    return s;
}

// The account's managed meeting time, as its server answers it.
struct AllowanceService : EmptyAccountClient
{
    // Read when a request arrives, so a test can fill it in after it has built the account.
    SyncMeetingAllowance allowance;
    // Counts the requests, which lets a test prove that two pages share one answer or that nothing
    // was asked.
    int reads = 0;
    QCoro::Task<SyncMeetingAllowance> meetingAllowance(QString, std::stop_token) override
    {
        ++reads;
        // A copy: the compiler moves from a returned member.
        SyncMeetingAllowance answer = allowance;
        co_return answer;
    }
};

TEST(CapturePage, IdleMeetingPageShowsTheAccountsAllowance)
{
    auto service = std::make_shared<AllowanceService>();
    // 1200 of 3600 seconds are used, which leaves 40 minutes, so the account has an allowance
    // worth showing.
    SyncMeetingAllowance::Meter meter;
    meter.used = 1200;
    meter.limit = 3600;
    meter.resetsAt = QStringLiteral("2030-02-01T00:00:00Z");
    service->allowance.meters = SyncMeetingAllowance::Meters{meter};
    std::shared_ptr<AccountController> account = accountOver(service, std::nullopt);
    Window w({1120, 780}, [&](Services &s) { s.account = account; });
    // Both capture pages are made: they share one reading, so the account is asked once.
    w.model.selectWorkspacePage(WorkspacePage::dictation);
    settle();
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    settle();
    // The page left behind is kept, so two capture pages exist from here on. Each could ask by
    // itself, which is what the counts below rule out.
    ASSERT_EQ(w.view->findChildren<CaptureWorkspaceView *>().size(), 2);
    EXPECT_EQ(service->reads, 0) << "signed out, nothing is asked";
    EXPECT_EQ(w.shown(QStringLiteral("meeting.allowance")), nullptr);

    // The page reads the account when it is refreshed, so the new session is followed by
    // refresh().
    account->setSession(signedInSession());
    w.view->refresh();
    settle();
    ASSERT_TRUE(eventually([&] { return w.shown(QStringLiteral("meeting.allowance")) != nullptr; }));
    // The expected line comes from the same data and the default locale, so the test holds for any
    // wording and language.
    const std::optional<QString> line = service->allowance.line(QLocale());
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(w.text(QStringLiteral("meeting.allowance")), *line);
    EXPECT_EQ(service->reads, 1) << "one sign-in, one question";

    // A meeting starts: the allowance gives way to the running meeting's own reading.
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("meeting.allowance")), nullptr);
    EXPECT_EQ(w.view->state().meetingAllowance, std::nullopt);
    w.model.setPhase(QStringLiteral("idle"));
    settle();
    // The earlier answer was cleared when the recording began, so the line can come back just
    // through a new question.
    ASSERT_TRUE(eventually([&] { return w.shown(QStringLiteral("meeting.allowance")) != nullptr; }));
    EXPECT_EQ(service->reads, 2) << "idle again asks once more, a recording asks nothing";

    // Signed out the line goes, and nothing is asked.
    const int reads = service->reads;
    account->setSession(std::nullopt);
    w.view->refresh();
    ASSERT_TRUE(eventually([&] { return w.shown(QStringLiteral("meeting.allowance")) == nullptr; }));
    EXPECT_EQ(service->reads, reads);
}

// Custom instructions that could not be loaded are named in the strip while a dictation runs; the
// note is not there while idle, during a meeting, or once they load.
TEST(CaptureStrip, SaysWhileDictatingThatTheInstructionsCouldNotBeLoaded)
{
    // `answers` chooses between an empty document and an exception, so one account can go from
    // failing to loading and back within the test.
    struct Service : EmptyAccountClient
    {
        bool answers = false;
        QCoro::Task<SyncInstructionsDocument> instructions(QString, std::stop_token) override
        {
            if (!answers)
                throw NativeIssue(QStringLiteral("The account service is not reachable."));
            co_return SyncInstructionsDocument{};
        }
    };
    auto service = std::make_shared<Service>();
    std::shared_ptr<AccountController> account = accountOver(service, signedInSession());
    Window w({1120, 780}, [&](Services &s) { s.account = account; });
    const QString sentence = QStringLiteral("Your custom instructions could not be loaded, so they are not applied this time.");
    // Looks in the whole window, because the strip is outside the page that shown() searches. A
    // missing label and a hidden one give the same answer.
    const auto note = [&]() -> QString {
        QLabel *label = w.find<QLabel>(QStringLiteral("capture.instructions-note"));
        return label && label->isVisibleTo(w.view) ? label->text() : QStringLiteral("<absent>");
    };
    runUntilDone(account->instructions().load());
    // Makes sure the failure is really recorded, otherwise the missing note below would prove
    // nothing.
    ASSERT_TRUE(account->instructions().loadFailed());
    w.view->refresh();
    settle();
    EXPECT_EQ(note(), QStringLiteral("<absent>")) << "idle";
    // note() cannot tell hidden from missing, so this checks separately that the label does not
    // exist at all.
    EXPECT_EQ(w.find(QStringLiteral("capture.instructions-note")), nullptr) << "nothing for assistive tools to read";

    w.model.setPhase(QStringLiteral("listening"));
    settle();
    EXPECT_EQ(note(), sentence);
    // Moving to the settings page must not end the note, since the dictation goes on in the
    // background.
    w.model.selectWorkspacePage(WorkspacePage::settings);
    settle();
    EXPECT_EQ(note(), sentence) << "the strip says it on every page";
    w.shoot(QStringLiteral("capture-strip-instructions-note"));

    // Loaded now: the note goes at once, the dictation still running.
    service->answers = true;
    runUntilDone(account->instructions().load());
    settle();
    EXPECT_EQ(note(), QStringLiteral("<absent>"));
    // Failing again after a success is a different case from never having loaded: a document is
    // already there to be used.
    service->answers = false;
    runUntilDone(account->instructions().load());
    settle();
    EXPECT_EQ(note(), QStringLiteral("<absent>")) << "the instructions loaded before stay applied";

    w.model.setPhase(QStringLiteral("idle"));
    settle();
    // Widgets removed with deleteLater() may survive the plain event processing in settle(), so
    // their deferred deletion is sent here before checking that the label is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w.find(QStringLiteral("capture.instructions-note")), nullptr);
    // Forgets the loaded document, so the next load fails with nothing to fall back on. The note
    // would be due again, and just the meeting mode keeps it away.
    account->instructions().reset();
    runUntilDone(account->instructions().load());
    w.model.setMode(CaptureMode::meeting);
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    ASSERT_TRUE(account->instructions().loadFailed());
    EXPECT_EQ(note(), QStringLiteral("<absent>")) << "a meeting uses no writing style";
}

// A metered meeting shows its managed-time countdown while it records, in the warning colour once
// the time is low, and the line goes with the meeting.
TEST(CapturePage, RunningMeetingShowsItsCountdown)
{
    auto service = std::make_shared<AllowanceService>();
    // 3600 - 3300 leaves 300 seconds, the five minutes that the countdown has to name and to treat
    // as low.
    SyncMeetingAllowance::Meter meter;
    meter.used = 3300;
    meter.limit = 3600;
    meter.resetsAt = QStringLiteral("2030-02-01T00:00:00Z");
    service->allowance.meters = SyncMeetingAllowance::Meters{meter};
    std::shared_ptr<AccountController> account = accountOver(service, signedInSession());
    auto recorder = std::make_shared<FakeMeetingRecorder>();
    auto diarizer = std::make_shared<FakeDiarizer>();
    // The recorder and the diarizer are fakes as well, so that starting the meeting below opens no
    // sound device.
    Window w({1120, 780}, [&](Services &s) {
        s.account = account;
        s.meetingRecorder = recorder;
        s.meetingDiarizer = diarizer;
    });
    NativeSettings settings = w.model.settings();
    // Recoverable recording with online transcription is the combination that uses the account's
    // managed time in this test.
    settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
    settings.meetingTranscriptionProvider = MeetingTranscriptionProvider::online;
    w.model.setSettings(settings);
    // Takes the finished recording over and reports success, so no transcription starts behind the
    // test.
    w.model.meetingHandOff.startMeetingProcessing = [](const MeetingRecording &) { return true; };
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("meeting.countdown")), nullptr);

    w.model.startMeetingFromPill();
    ASSERT_TRUE(eventually([&] { return w.shown(QStringLiteral("meeting.countdown")) != nullptr; }));
    ASSERT_TRUE(w.model.meetingCountdown().has_value());
    // The label and the model must agree, and the next check then fixes the beginning of the
    // wording to the five minutes worked out above.
    EXPECT_EQ(w.text(QStringLiteral("meeting.countdown")), w.model.meetingCountdown()->line);
    EXPECT_TRUE(w.text(QStringLiteral("meeting.countdown")).startsWith(QStringLiteral("5 min of managed meeting time left")));
    const QColor shown = w.shown<QLabel>(QStringLiteral("meeting.countdown"))->palette().color(QPalette::WindowText);
    // The warning tint is resolved for the window's own colour scheme, so the comparison works on
    // a light and on a dark desktop.
    EXPECT_EQ(shown, WorkspaceTint{WorkspaceColor::warning}.resolve(workspaceScheme(w.view))) << "five minutes left is low";
    // While a meeting runs just one of the two time lines may show: the countdown replaces the
    // allowance.
    EXPECT_EQ(w.shown(QStringLiteral("meeting.allowance")), nullptr);

    w.model.cancelMeetingWork();
    // The phase can be idle while the recording is still being stopped, so both are awaited before
    // the window is taken down.
    ASSERT_TRUE(eventually([&] { return w.model.display().phase == QLatin1String("idle") && !w.model.meetingWork().meetingStopping; }));
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("meeting.countdown")), nullptr);
}

// The set-up card says what this computer is missing, in the model's words, with "Try again" and
// the sound settings where they help; online it asks for the account. Nothing offers a download.
TEST(CapturePage, SetUpCardNamesWhatIsMissingAndOffersWhatHelps)
{
    int opened = 0;
    Window w({1120, 780}, [&](Services &s) {
        // The rig puts a FakeCapture behind this service, so the cast reaches the fields that make
        // preparing fail.
        auto capture = std::static_pointer_cast<FakeCapture>(s.capture);
        capture->prepareFailure = QStringLiteral("No working microphone is available.");
        capture->prepareGap = SpeechSetupGap::microphone;
        // Counts the requests and reports success; no real settings window is opened.
        s.openSoundSettings = [&] { return ++opened > 0; };
    });
    ASSERT_NE(w.shown(QStringLiteral("capture.setup")), nullptr);
    const SpeechSetupNotice notice = w.model.speechSetupNotice();
    const QList<QLabel *> labels = w.shown(QStringLiteral("capture.setup"))->findChildren<QLabel *>();
    // Looks for an exact text among the visible labels of the card, so a hidden leftover does not
    // count.
    const auto showsText = [&](const QString &text) {
        return std::any_of(labels.begin(), labels.end(), [&](QLabel *l) { return l->isVisibleTo(w.view) && l->text() == text; });
    };
    EXPECT_TRUE(showsText(QStringLiteral("Microphone not available")));
    EXPECT_TRUE(showsText(notice.sentence)) << notice.sentence.toStdString();
    auto *sound = w.shown<QPushButton>(QStringLiteral("model.sound-settings"));
    ASSERT_NE(sound, nullptr);
    sound->click();
    EXPECT_EQ(opened, 1);
    // The first letter is left out of the search so that both "Download" and "download" are found.
    for (QPushButton *button : w.window.findChildren<QPushButton *>())
        EXPECT_FALSE(button->isVisibleTo(&w.window) && button->text().contains(u"ownload"_s)) << button->text().toStdString();

    // Put right, "Try again" checks afresh and the card goes.
    w.rig.capture->prepareFailure.reset();
    auto *again = w.shown<QPushButton>(QStringLiteral("model.try-again"));
    ASSERT_NE(again, nullptr);
    again->click();
    // The check runs in the background, so the test waits for it before reading the result.
    runUntilDone(w.model.availabilitySettled());
    settle();
    EXPECT_TRUE(w.model.availability().modelReady);
    EXPECT_EQ(w.shown(QStringLiteral("capture.setup")), nullptr);

    CaptureInputs online;
    online.speechProvider = SpeechProvider::openAI;
    // The same microphone notice is given to online speech, which ignores it: the account is what
    // is missing there, so neither trying again nor sound settings are offered.
    online.setupNotice = notice;
    EXPECT_EQ(R::setupTitle(online), QStringLiteral("Set up online speech"));
    EXPECT_EQ(R::setupSubtitle(online),
              QStringLiteral("Sign in to your Quenmar account to use online transcription. No personal API key is needed."));
    EXPECT_FALSE(R::setupOffersTryAgain(online));
    EXPECT_FALSE(R::setupOffersSoundSettings(online));
}

TEST(CapturePage, HeroFollowsThePhaseAndKeepsTheStatus)
{
    // One window is taken through idle, listening and processing, so the later checks also show
    // that nothing of the earlier phase stays behind.
    Window w;
    w.model.setStatus(QStringLiteral("Ready · on-device recognition"));
    settle();
    EXPECT_EQ(w.text(QStringLiteral("capture.title")), QStringLiteral("Turn your voice into text."));
    EXPECT_EQ(w.text(QStringLiteral("capture.description")), QStringLiteral("Speak naturally. Your speech is transcribed on this computer."));
    // The status must be readable by assistive tools with the same words that are shown.
    EXPECT_EQ(w.find<QLabel>(QStringLiteral("capture.status"))->accessibleName(), QStringLiteral("Ready · on-device recognition"));
    EXPECT_EQ(w.text(QStringLiteral("capture.status")), QStringLiteral("Ready · on-device recognition"));
    // Whether the fake computer has a ready model is the rig's choice, so the card is compared
    // with the model's own answer.
    EXPECT_EQ(w.shown(QStringLiteral("capture.setup")) != nullptr, !w.model.availability().modelReady);
    EXPECT_EQ(w.shown<QPushButton>(QStringLiteral("capture.toggle"))->text(), QStringLiteral("Start dictation"));
    EXPECT_NE(w.shown(QStringLiteral("capture.key-hint")), nullptr);
    w.model.setModifierShortcutAvailable(true);
    settle();
    ASSERT_EQ(w.model.dictationShortcutReason(), std::nullopt);
    EXPECT_EQ(w.shown(QStringLiteral("capture.shortcut-setup")), nullptr) << "only when the accessibility switch is missing";
    // The shortcut is taken away and its reason is given, because the set-up button appears for
    // the missing accessibility switch and not for each shortcut that does not work.
    w.model.setModifierShortcutAvailable(false);
    w.model.setShortcutReadiness(ShortcutReadiness::accessibilityMissing);
    settle();
    auto *setup = w.shown<QPushButton>(QStringLiteral("capture.shortcut-setup"));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->text(), QStringLiteral("Set up ") + shortcutLabel(w.model.settings().dictationModifier));
    setup->click();
    // The click must reach the desktop service exactly once.
    EXPECT_EQ(w.rig.desktop->accessibilityOpened, 1);

    // An error is set beside the status to show that the two are separate and the status line does
    // not change to it.
    w.model.setError(QStringLiteral("No working microphone is available."));
    settle();
    EXPECT_EQ(w.text(QStringLiteral("capture.status")), QStringLiteral("Ready · on-device recognition")) << "the status, not the error";
    w.model.setError(std::nullopt);

    w.model.setPhase(QStringLiteral("listening"));
    w.model.setPartial(QStringLiteral("Call Dana back"));
    settle();
    EXPECT_EQ(w.text(QStringLiteral("capture.title")), QStringLiteral("Listening to you"));
    EXPECT_EQ(w.shown<QPushButton>(QStringLiteral("capture.toggle"))->text(), QStringLiteral("Stop dictation"));
    EXPECT_NE(w.shown(QStringLiteral("capture.cancel")), nullptr);
    EXPECT_NE(w.shown(QStringLiteral("capture.level")), nullptr);
    EXPECT_EQ(w.text(QStringLiteral("dictation.live")), QStringLiteral("Call Dana back"));
    EXPECT_NE(w.shown(QStringLiteral("dictation.live-bottom")), nullptr);
    EXPECT_EQ(w.shown(QStringLiteral("capture.recent")), nullptr) << "no recent items while recording";
    // Right after the phase change no whole second has been counted, so the spoken form reads
    // 0:00.
    EXPECT_EQ(w.find<QLabel>(QStringLiteral("capture.elapsed"))->accessibleName(), QStringLiteral("Elapsed 0:00"));
    w.model.setLevel(0.6);
    EXPECT_EQ(static_cast<AudioLevelView *>(w.shown(QStringLiteral("capture.level")))->isVisible(), true);
    // The partial text is left as it is, and the same words move from the live view to the plain
    // transcript.
    w.model.setPhase(QStringLiteral("processing"));
    settle();
    EXPECT_EQ(w.text(QStringLiteral("transcript.text")), QStringLiteral("Call Dana back"));
    EXPECT_EQ(w.text(QStringLiteral("capture.title")), QStringLiteral("Finishing your transcript"));
    EXPECT_EQ(w.shown(QStringLiteral("transcript.history-off")), nullptr) << "history is on";

    // With history off the transcript lives only here, and the page says so under it.
    NativeSettings settings = w.model.settings();
    settings.saveHistory = false;
    // Nothing but the history setting changes here, so the notice that appears follows from it
    // alone.
    w.model.setSettings(settings);
    settle();
    QWidget *historyOff = w.shown(QStringLiteral("transcript.history-off"));
    ASSERT_NE(historyOff, nullptr);
    // The named widget is a container and its sentence is in a label inside, so text() would call
    // it absent.
    ASSERT_NE(historyOff->findChild<QLabel *>(), nullptr);
    EXPECT_EQ(historyOff->findChild<QLabel *>()->text(),
              QStringLiteral("History is off. Copy this transcript before starting another recording or quitting Quenmar."));
}

TEST(CapturePage, MeetingSegmentsAndTheLanguageSuggestion)
{
    Window w;
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    w.model.setPhase(QStringLiteral("listening"));
    const QUuid speaker = QUuid::createUuid();
    // The starts are chosen for their labels: 65 is 1:05, 3725 is 1:02:05 and 3730 is 1:02:10. The
    // three rows cover the microphone, the meeting audio as an echo, and an unknown source with
    // markup in its text.
    QList<TranscriptSegment> segments{segment(65, AudioChannel::microphone, QStringLiteral("Let's start with Q3.")),
                                      segment(3725, AudioChannel::system, QStringLiteral("Sure — 14 items."), true),
                                      segment(3730, std::nullopt, QStringLiteral("<b>Noted</b>"))};
    // Just the second segment has a speaker id, and the rows below show the names that the list
    // gives in that case.
    segments[1].speakerID = speaker;
    w.model.setSegments(segments);
    settle();
    auto *list = w.shown<TranscriptSegmentList>(QStringLiteral("transcript.segments"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowCount(), 3);
    QStringList rows;
    // Joins the visible parts of a row with slashes, so that one comparison covers the time, the
    // symbol, the speaker and the words.
    for (qsizetype i = 0; i < list->rowCount(); ++i)
        rows.append(list->row(i).chip + u'/' + list->row(i).symbol + u'/' + list->row(i).speaker + u'/' + list->row(i).text);
    EXPECT_EQ(rows, (QStringList{QStringLiteral("1:05/mic/You/Let's start with Q3."),
                                 QStringLiteral("1:02:05/speaker.wave.2/Speaker 2 · Echo/Sure — 14 items."),
                                 QStringLiteral("1:02:10/waveform/Speaker 2/<b>Noted</b>")}));
    // Three rows need more than 66 pixels; a list that kept the height of a single row would fail
    // here.
    EXPECT_GT(list->height(), 3 * 22) << "every row is laid out";
    EXPECT_TRUE(w.shown<QPushButton>(QStringLiteral("transcript.copy"))->isEnabled());
    EXPECT_EQ(w.shown<QPushButton>(QStringLiteral("capture.toggle"))->text(), QStringLiteral("Stop recording"));
    // Empties the meeting and returns to the dictation page, so the language banner is tested
    // without leftovers.
    w.model.setSegments({});
    w.model.setPhase(QStringLiteral("idle"));
    w.model.setMode(CaptureMode::dictation);
    w.model.selectWorkspacePage(WorkspacePage::dictation);

    w.model.setPartial(QStringLiteral("Guten Morgen, wir sprechen heute über das Budget für 2027."));
    w.model.setLanguageSuggestion(LanguageDetection::Suggestion{QStringLiteral("de"), QStringLiteral("de-DE")});
    settle();
    EXPECT_EQ(w.text(QStringLiteral("dictation.language-text")),
              QStringLiteral("This sounded like German. Use German (Germany) for your next dictation? The current recording continues in "
                             "English (United States)."));
    w.shoot(QStringLiteral("capture-language-banner"));
    w.shown<QPushButton>(QStringLiteral("dictation.language-switch"))->click();
    // The button stores the suggested locale in the settings and clears the suggestion, which is
    // what takes the banner away.
    EXPECT_EQ(w.model.settings().localeIdentifier, QStringLiteral("de-DE"));
    EXPECT_EQ(w.model.historyState().languageSuggestion, std::nullopt);
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("dictation.language-suggestion")), nullptr);
    // "qq" has no name in ICU, so the banner has to get by with the codes. The phase is set to
    // listening to show the switch button disabled.
    w.model.setLanguageSuggestion(LanguageDetection::Suggestion{QStringLiteral("qq"), QStringLiteral("qq-ZZ")});
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    EXPECT_FALSE(w.shown<QPushButton>(QStringLiteral("dictation.language-switch"))->isEnabled()) << "switching waits for the recording";
    EXPECT_TRUE(w.text(QStringLiteral("dictation.language-text")).startsWith(QStringLiteral("This sounded like qq. Use qq-ZZ")));
    w.shown<QPushButton>(QStringLiteral("dictation.language-dismiss"))->click();
    EXPECT_EQ(w.model.historyState().languageSuggestion, std::nullopt) << "Not now works at any time";
}

// The segments' words are selected as in any text: dragged within a row or across rows, a word
// by a double click, everything by Ctrl+A; Ctrl+C copies them, and the selection is drawn.
TEST(TranscriptSegmentList, WordsAreSelectedByTheMouseCopiedAndDrawnSelected)
{
    // The list stands alone without model or page, so its own mouse and key handling is what is
    // tested.
    TranscriptSegmentList list;
    list.resize(480, 10);
    list.setSegments({segment(65, AudioChannel::microphone, QStringLiteral("Let's start with Q3.")),
                      segment(70, AudioChannel::system, QStringLiteral("Sure — 14 items, all due in May."))});
    // The height for this width makes room for each row, so grab() below sees all of them.
    list.resize(480, list.heightForWidth(480));
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    const QColor marked = list.palette().highlight().color();
    // Counts the pixels that have exactly the highlight colour. Pixels on the edges of letters are
    // blended and do not count, so the tests ask just for none or for some.
    const auto markedPixels = [&] {
        const QImage picture = list.grab().toImage();
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                n += picture.pixelColor(x, y) == marked;
        return n;
    };
    EXPECT_EQ(markedPixels(), 0);
    // The second row's first line, just inside the text column: its words begin there.
    const qreal speakerLine = QFontMetricsF(workspaceFont(WorkspaceTextStyle::footnote, QFont::DemiBold)).height();
    const int textLeft = TranscriptSegmentList::chipWidth + TranscriptSegmentList::gap;
    // Starts at the row's top, goes down past the speaker's name and a little into the first line
    // of words.
    const QPoint secondRow(textLeft, int(list.row(1).top + speakerLine + 3 + 6));
    // Rounded up, so that a drag by this width ends behind the last letter of "Sure" and not
    // inside it.
    const int sureWidth = int(std::ceil(QFontMetricsF(workspaceFont(WorkspaceTextStyle::body)).horizontalAdvance(QStringLiteral("Sure"))));

    struct Drag
    {
        const char *name;
        QPoint from, to;
        QString selected;
    };
    // Points outside the list or left of the text are allowed: they lead to the nearest text. A
    // drag upwards selects the same as one downwards, and rows are joined with a line break.
    const QList<Drag> drags{
        {"within a row", secondRow - QPoint(4, 0), secondRow + QPoint(sureWidth, 0), QStringLiteral("Sure")},
        {"backwards, from above the first row to past the last",
         QPoint(list.width() - 2, list.height() + 20), QPoint(2, -10),
         QStringLiteral("Let's start with Q3.\nSure — 14 items, all due in May.")},
        {"from the chip column of the first row to the second's first word", QPoint(10, 5),
         secondRow + QPoint(sureWidth, 0), QStringLiteral("Let's start with Q3.\nSure")},
    };
    for (const Drag &d : drags) {
        QTest::mousePress(&list, Qt::LeftButton, {}, d.from);
        // Built by hand so that the event says that the left button is held while moving, which is
        // what makes it a drag and not a mere hover.
        QMouseEvent move(QEvent::MouseMove, d.to, list.mapToGlobal(d.to), Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&list, &move);
        QTest::mouseRelease(&list, Qt::LeftButton, {}, d.to);
        EXPECT_EQ(list.selectedText(), d.selected) << d.name;
        // Copies after each drag, so the clipboard is compared with this selection and not with an
        // earlier one.
        QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), d.selected) << d.name;
    }
    EXPECT_GT(markedPixels(), 0) << "the selection is drawn";

    // A double click takes the word under the pointer; Ctrl+A takes every row.
    QTest::mouseDClick(&list, Qt::LeftButton, {}, secondRow + QPoint(sureWidth / 2, 0));
    // The double click replaces the selection left by the last drag, which covered both rows.
    EXPECT_EQ(list.selectedText(), QStringLiteral("Sure"));
    QTest::keyClick(&list, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list.selectedText(), QStringLiteral("Let's start with Q3.\nSure — 14 items, all due in May."));

    // A new turn below keeps the selection; a revised turn inside it ends it.
    list.select({0, 0}, {0, 5});
    // Works on a copy of the present segments, so their ids stay the same and just the added turn
    // is new.
    QList<TranscriptSegment> more = list.segments();
    more.append(segment(80, AudioChannel::microphone, QStringLiteral("Agreed.")));
    list.setSegments(more);
    // The positions are a row and an offset, so characters 0 to 5 of the first row are "Let's".
    EXPECT_EQ(list.selectedText(), QStringLiteral("Let's"));
    // Changes the words under the selection, so its offsets would now mark other text than the
    // user chose.
    more[0].text = QStringLiteral("Let us start with Q3.");
    list.setSegments(more);
    EXPECT_FALSE(list.hasSelection());
    EXPECT_EQ(markedPixels(), 0);
}

// On the narrowest window a long dictation scrolls the page to its newest words; a scroll of the
// live text stops that, and "Jump to latest" then shows whole inside the page, above the status strip.
TEST(CapturePage, JumpToLatestShowsInsideThePageWhenFollowingStops)
{
    // The small size makes the page scroll, which is the case in which a button at the end of the
    // text could fall outside the view.
    Window w({760, 700});
    w.model.setPhase(QStringLiteral("listening"));
    QString words;
    // Repeats a sentence up to at least 1,500 characters, enough to make the text higher than this
    // page.
    while (words.size() < 1500)
        words += QStringLiteral("Call Dana back about the Q3 budget at 14:30 and send the 12-page draft. ");
    w.model.setPartial(words);
    settle();
    auto *live = w.shown<LiveDictationView>(QStringLiteral("dictation.live"));
    ASSERT_NE(live, nullptr);
    QScrollArea *scroll = w.view->scrollArea();
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0) << "the page follows the words";
    // Switches following off directly, in place of the user's scroll.
    live->textView()->setFollowing(false);
    settle();
    QToolButton *jump = live->jumpButton();
    ASSERT_TRUE(jump->isVisibleTo(w.view));
    // Translated into the coordinates of the scrolled viewport, so the check is about what the
    // user sees and not about the position on the long page.
    const QRect onPage(jump->mapTo(scroll->viewport(), QPoint(0, 0)), jump->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(onPage))
        << onPage.y() << "+" << onPage.height() << " in a page " << scroll->viewport()->height() << " high";
    w.shoot(QStringLiteral("capture-live-jump-760"));
}

// The idle Dictation page shows the last dictation as its document; a new one starts it afresh.
TEST(CapturePage, LastDictationIsADocument)
{
    Window w;
    const QList<SavedTranscript> items = w.add(2);
    // Set together with the last transcript, as after a real dictation: the live text and the
    // document hold the same words, and the page must show them once.
    w.model.setPartial(items.at(0).text);
    w.model.setLastTranscript(items.at(0));
    settle();
    auto *document = w.shown<DictationDocumentView>(QStringLiteral("dictation.document"));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->item().id, items.at(0).id);
    // The card keeps a copy button of its own beside the one in the document, so each is checked
    // for being hidden or inside the document.
    for (QWidget *copy : w.find(QStringLiteral("transcript.card"))->findChildren<QWidget *>(QStringLiteral("transcript.copy")))
        EXPECT_TRUE(!copy->isVisibleTo(w.view) || document->isAncestorOf(copy)) << "only the document's own copy";
    // Leaves the summary tab open, so that the check on the next dictation can tell a reset from
    // an unchanged view.
    document->setTab(DictationDocumentView::Tab::summary);

    w.model.setLastTranscript(items.at(1));
    settle();
    // Looked up again, because the old pointer may belong to a document that was replaced.
    document = w.shown<DictationDocumentView>(QStringLiteral("dictation.document"));
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->item().id, items.at(1).id);
    EXPECT_EQ(document->tab(), DictationDocumentView::Tab::transcript) << "a new last transcript opens on its transcript";
    auto *edit = document->findChild<QAbstractButton *>(QStringLiteral("history.correct"));
    ASSERT_TRUE(edit && edit->isEnabled());
    edit->click();
    settle();
    ASSERT_TRUE(w.view->state().correctingDictation.has_value());
    // The correction must be for the item on screen, not for the one shown before it.
    EXPECT_EQ(w.view->state().correctingDictation->id, items.at(1).id);
    // Ends the correction by hand, so that the remaining checks see the plain page.
    w.view->state().correctingDictation.reset();
    w.view->refresh();
    settle();

    // A meeting as the last transcript, or a new recording, shows no document.
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("dictation.document")), nullptr);
    w.model.setPhase(QStringLiteral("idle"));
    // A copy that never reaches the store: the same record called a meeting, so just the mode
    // differs from the case that showed a document.
    SavedTranscript meeting = items.at(0);
    meeting.mode = CaptureMode::meeting;
    w.model.setLastTranscript(meeting);
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("dictation.document")), nullptr);
}

// Running meeting work shows its card above every page, with a local stop that says what it keeps.
TEST(CapturePage, MeetingWorkCardStopsProcessing)
{
    Window w;
    EXPECT_EQ(w.find(QStringLiteral("meeting.work")), nullptr) << "made for the work";
    // The result has a value when the work was accepted, so the card below belongs to work that is
    // really registered.
    ASSERT_TRUE(w.model.beginMeetingWork(QStringLiteral("Transcribing meeting…")).has_value());
    settle();
    // A guarded pointer, because the card can be deleted when the work ends, and the check after
    // the stop must not touch a deleted widget.
    QPointer<QWidget> card = w.find(QStringLiteral("meeting.work"));
    ASSERT_TRUE(card && card->isVisibleTo(w.view));
    // Collects the visible labels in order, so a missing sentence and an extra one both fail the
    // comparison.
    QStringList texts;
    for (QLabel *l : card->findChildren<QLabel *>())
        if (l->isVisibleTo(card))
            texts.append(l->text());
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Transcribing meeting…"),
                                  QStringLiteral("Original audio and saved transcripts are retained. Stopping local processing does not "
                                                 "cancel a remote provider job or its charges.")}));
    // A progress bar has no words of its own, so it takes the title of the work as its name for
    // assistive tools.
    EXPECT_EQ(card->findChild<QWidget *>(QStringLiteral("meeting.work-progress"))->accessibleName(), QStringLiteral("Transcribing meeting…"));
    auto *stop = card->findChild<QPushButton *>(QStringLiteral("meeting.cancel-work"));
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop processing"));
    w.shoot(QStringLiteral("capture-meeting-work-1120"));
    w.model.setHidden(true);
    settle();
    EXPECT_FALSE(stop->isEnabled()) << "nothing is stopped from a hidden window";
    w.model.setHidden(false);
    settle();
    ASSERT_TRUE(stop->isEnabled());
    stop->click();
    // Stopping is not immediate, so the test waits for the model to report that no work is active.
    ASSERT_TRUE(eventually([&] { return !w.model.meetingWork().activeMeetingWork; }));
    settle();
    // Both ways are accepted: the card may be deleted or merely hidden.
    EXPECT_TRUE(!card || !card->isVisibleTo(w.view));
    EXPECT_EQ(w.model.meetingWork().meetingStatus,
              QStringLiteral("Stopped. Local audio and known cloud jobs are retained for recovery."));
}

// An imported recording's outcome is said once wherever the user is: on the Meeting notes page
// its status line says it and the line above the page gives way; on a page without that status
// line, the line above the page says it.
TEST(CapturePage, AnImportsOutcomeIsSaidOnce)
{
    Window w;
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    settle();
    // Lies in the rig's temporary folder and goes away with it.
    const QString file = w.rig.folder.filePath(QStringLiteral("call.wav"));
    ASSERT_TRUE(writeToneWav(file));
    w.model.importMeetingAudioFrom(file);
    // A real file is read and imported in the background, so this gets up to 20 seconds.
    ASSERT_TRUE(eventually([&] { return !w.model.meetingWork().activeMeetingWork; }, std::chrono::seconds(20)));
    settle();
    const QString imported = QStringLiteral("Recording imported. Choose Transcribe or Upload in Saved audio. The original file is unchanged.");
    // Returns the names of all visible labels with exactly this sentence. A single name proves
    // both that it is said once and where; two would come back joined by a comma.
    const auto shown = [&] {
        QStringList where;
        for (QLabel *label : w.window.findChildren<QLabel *>())
            if (label->isVisibleTo(&w.window) && label->text() == imported)
                where.append(label->objectName());
        return where.join(u", ").toStdString();
    };
    EXPECT_EQ(shown(), "capture.status");
    w.shoot(QStringLiteral("capture-meeting-imported-1120"));
    // Opens the history without a real record, which covers the capture page together with its
    // status line.
    w.view->state().openHistory(QUuid());
    w.view->refresh();
    settle();
    EXPECT_EQ(shown(), "meeting.work-status") << "the history takes the status line's place";
    w.model.selectWorkspacePage(WorkspacePage::settings);
    settle();
    EXPECT_EQ(shown(), "meeting.work-status");
}

// Meeting settings, from the page's record-now details or from the notebook's command, opens the
// Settings page with its meetings card at the top of the view, not at the page's top.
TEST(CapturePage, MeetingSettingsOpensAtTheMeetingsCard)
{
    Window w;
    NativeSettings settings = w.model.settings();
    // The details button used below belongs to meetings that are recorded first, so the mode is
    // set before the page is shown.
    settings.meetingRecordingMode = MeetingRecordingMode::recoverable;
    w.model.setSettings(settings);
    QScrollBar *bar = w.view->scrollArea()->verticalScrollBar();
    // Both ways have to end at the same place. The first opens the details and then uses the
    // button inside them; the second goes through the model alone.
    const std::pair<const char *, std::function<void()>> links[] = {
        {"the page's button",
         [&] {
             w.shown<QPushButton>(QStringLiteral("meeting.processing-details"))->click();
             settle();
             w.shown<QPushButton>(QStringLiteral("meeting.open-settings"))->click();
         }},
        {"the notebook's command", [&] { w.model.openMeetingSettings(); }},
    };
    for (const auto &[name, open] : links) {
        SCOPED_TRACE(name);
        w.model.selectWorkspacePage(WorkspacePage::meeting);
        w.model.setMode(CaptureMode::meeting);
        settle();
        // Puts the scroll bar back to the top, so that a position left from the first pass cannot
        // satisfy the check below.
        bar->setValue(0);
        open();
        settle();
        ASSERT_EQ(w.model.display().workspacePage, WorkspacePage::settings);
        QWidget *card = w.shown(QStringLiteral("settings.meeting"));
        ASSERT_NE(card, nullptr);
        // The card's top edge measured from the top of the visible area: 0 is flush with it, and a
        // negative value would mean that the title is cut off.
        const int top = card->mapTo(w.view->scrollArea()->viewport(), QPoint()).y();
        EXPECT_GT(bar->value(), 0) << "the page stayed at its top";
        EXPECT_TRUE(top >= 0 && top <= 36) << "the card starts " << top << " px into the view";
        // The section is a one-time request. If it stayed, a later visit to the settings would
        // jump to this card again.
        EXPECT_EQ(w.model.display().settingsSection, std::nullopt) << "the request is spent";
        w.shoot(QStringLiteral("settings-opened-at-meetings-1120"));
    }
}

// A saved meeting opens in the Meeting notes page's slot as its review, each with fresh state.
TEST(CapturePage, MeetingSlotHostsTheReview)
{
    Window w;
    const QList<SavedTranscript> meetings = w.add(2, CaptureMode::meeting);
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    settle();
    EXPECT_EQ(w.page()->meetingReview(), nullptr);
    // Selects the meeting directly in the state, which has no effect on screen before refresh()
    // runs.
    w.view->state().selectedMeetingID = meetings.at(0).id;
    w.view->refresh();
    settle();
    MeetingDetailView *review = w.page()->meetingReview();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->transcript().id, meetings.at(0).id);
    EXPECT_TRUE(review->isVisibleTo(w.view));
    EXPECT_TRUE(w.page()->meetingDetail()->isAncestorOf(review));
    // The capture part is covered by the review but not removed, as going back has to bring it
    // into view again.
    EXPECT_FALSE(w.page()->capture()->isVisibleTo(w.view));
    EXPECT_EQ(review->navigation().tab, MeetingDetailTab::transcript) << "a meeting without a review opens on its transcript";
    // Moves this meeting to another tab, so that the next one can show that it did not inherit it.
    review->setTab(MeetingDetailTab::notes);

    w.view->state().selectedMeetingID = meetings.at(1).id;
    w.view->refresh();
    settle();
    // Fetched again after the change, since each meeting has its own view.
    review = w.page()->meetingReview();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->transcript().id, meetings.at(1).id);
    EXPECT_EQ(review->navigation().tab, MeetingDetailTab::transcript) << "another meeting starts afresh";

    w.shown<QPushButton>(QStringLiteral("meeting.back"))->click();
    settle();
    EXPECT_EQ(w.view->state().selectedMeetingID, std::nullopt);
    EXPECT_EQ(w.page()->meetingReview(), nullptr);
    EXPECT_TRUE(w.page()->capture()->isVisibleTo(w.view));
}

TEST(CapturePage, RecentItemsOpenTheirHistoryPage)
{
    Window w;
    w.model.setPhase(QStringLiteral("idle"));
    // This name belongs to a container, so text() finds no label although the widget is there, as
    // the next line shows.
    EXPECT_EQ(w.text(QStringLiteral("capture.empty-history")), QStringLiteral("<absent>"));
    EXPECT_NE(w.shown(QStringLiteral("capture.empty-history")), nullptr);
    // With ten rows a page, 23 records fill pages of 10, 10 and 3.
    const QList<SavedTranscript> items = w.add(23);
    EXPECT_EQ(w.shown(QStringLiteral("capture.empty-history")), nullptr);
    const auto rows = [&] {
        int n = 0;
        // Adds one for each visible button whose name starts with the prefix; the rest of the name
        // is the id of the record.
        for (QAbstractButton *b : w.view->pageView()->findChildren<QAbstractButton *>())
            n += b->objectName().startsWith(QStringLiteral("capture.recent.")) && b->isVisibleTo(w.view);
        return n;
    };
    EXPECT_EQ(rows(), 10);
    auto *pager = w.shown<WorkspaceHistoryPager>(QStringLiteral("capture.recent-pager"));
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(pager->page().count, 3);
    EXPECT_EQ(w.shown<QPushButton>(QStringLiteral("capture.import-audio"))->isEnabled(), w.model.availability().modelReady)
        << "a dictation import needs the speech model";
    w.shoot(QStringLiteral("capture-idle-1120"));

    // The 15th dictation (position 14) opens on history page 1 with it selected.
    const QList<SavedTranscript> ordered = CaptureWorkspacePresentation::saved(w.model.historyState().history, CaptureMode::dictation, {});
    w.view->state().recentPage = 1;
    w.view->refresh();
    settle();
    // Position 14 is on the second page, which holds 10 to 19. The name of the row uses the id in
    // capitals and without braces.
    auto *row = w.shown<QAbstractButton>(QStringLiteral("capture.recent.") + ordered.at(14).id.toString(QUuid::WithoutBraces).toUpper());
    ASSERT_NE(row, nullptr);
    row->click();
    settle();
    EXPECT_TRUE(w.view->state().browsingHistory);
    EXPECT_EQ(w.view->state().selectedHistoryID, ordered.at(14).id);
    // The page is counted from 0: 14 divided by 10 gives 1, so going back to the list shows the
    // page with this row.
    EXPECT_EQ(w.view->state().historyPage, 1);
    EXPECT_NE(w.shown(QStringLiteral("dictation.detail")), nullptr);
    // Opening the history hides the capture page's own buttons, so the strip has to offer them.
    EXPECT_TRUE(w.find(QStringLiteral("capture.strip-content"))->isVisibleTo(w.view));
    EXPECT_TRUE(w.find(QStringLiteral("capture.strip-content"))->findChild<QWidget *>(QStringLiteral("capture.toggle"))->isVisibleTo(w.view))
        << "the strip carries the controls while history is open";
    w.shown<QPushButton>(QStringLiteral("history.back"))->click();
    settle();
    EXPECT_FALSE(w.view->state().browsingHistory);

    // Search opens the list with nothing selected on its first page.
    w.shown<QPushButton>(QStringLiteral("capture.search-history"))->click();
    settle();
    EXPECT_EQ(w.view->state().selectedHistoryID, std::nullopt);
    EXPECT_EQ(w.view->state().historyPage, 0);
    EXPECT_EQ(w.historyRows().size(), 10);
}

TEST(HistoryPage, SearchPagesPinsAndDetail)
{
    Window w;
    w.add(11);
    // Opening with an id selects it; the selection is then cleared so that the list shows and not
    // a detail.
    w.view->state().openHistory(QUuid());
    w.view->state().selectedHistoryID.reset();
    w.view->refresh();
    settle();
    EXPECT_EQ(w.historyRows().size(), 10);
    EXPECT_EQ(w.shown<QPushButton>(QStringLiteral("history.back"))->text(), QStringLiteral("Back to dictation"));
    auto *pager = w.shown<WorkspaceHistoryPager>(QStringLiteral("history.pager"));
    ASSERT_EQ(pager->page().count, 2) << "the 11th starts a second page";
    w.shoot(QStringLiteral("history-list-1120"));

    // The field is kept for the whole test, as searching changes the rows and not the field
    // itself.
    QLineEdit *search = w.page()->history()->search();
    QTest::keyClicks(search, QStringLiteral("zebra"));
    settle();
    // Again a container, so its sentences are read from the labels inside it.
    EXPECT_EQ(w.text(QStringLiteral("history.empty")), QStringLiteral("<absent>"));
    QStringList texts;
    for (QLabel *l : w.shown(QStringLiteral("history.empty"))->findChildren<QLabel *>())
        texts.append(l->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("No matching transcripts.")));
    EXPECT_TRUE(texts.contains(QStringLiteral("Try another word, or clear your search.")));
    w.shown<QPushButton>(QStringLiteral("history.search-clear"))->click();
    settle();
    EXPECT_TRUE(w.view->state().historyQuery.isEmpty());
    EXPECT_EQ(w.historyRows().size(), 10);

    QTest::keyClicks(search, QStringLiteral("budget"));
    settle();
    const QList<QAbstractButton *> rows = w.historyRows();
    // Records 0, 4 and 8 contain "budget".
    ASSERT_EQ(rows.size(), 3);
    // Markup in a title stays text.
    QStringList rowTexts;
    // Row 1 is record 4, which has a title with markup in it.
    for (QLabel *l : rows.at(1)->findChildren<QLabel *>())
        rowTexts.append(l->text());
    EXPECT_TRUE(rowTexts.first().contains(QStringLiteral("<i>draft</i>"))) << rowTexts.join(u'|').toStdString();

    // Pin the second row: its star asks the model.
    auto *pin = rows.at(1)->findChild<PinButton *>();
    ASSERT_NE(pin, nullptr);
    // The plain star means that the record is not pinned yet.
    EXPECT_EQ(pin->symbolName(), QStringLiteral("star"));

    // Row 0 is record 0, which has no title, so the detail has to fall back to "Dictation".
    rows.at(0)->click();
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("history.search")), nullptr) << "the detail hides the search";
    EXPECT_EQ(w.shown<QPushButton>(QStringLiteral("history.all"))->text(), QStringLiteral("All dictations"));
    EXPECT_EQ(w.text(QStringLiteral("dictation.title")), QStringLiteral("Dictation")) << "an empty title";
    EXPECT_NE(w.shown<QLabel>(QStringLiteral("dictation.title"))->textInteractionFlags() & Qt::TextSelectableByMouse, 0);
    w.shoot(QStringLiteral("history-detail-1120"));

    // A continuation of this very dictation shows its banner; idle shows none.
    SavedTranscript shownItem = *w.view->state().selectedHistory();
    DictationSessionState session = w.model.dictationSession();
    // The banner belongs to the very record being continued, so the base is the one that is open
    // here.
    session.dictationContinuationBase = shownItem;
    w.model.setDictationSession(session);
    w.model.setPhase(QStringLiteral("listening"));
    settle();
    QWidget *continuation = w.shown(QStringLiteral("dictation.continuation"));
    ASSERT_NE(continuation, nullptr);
    QStringList continuationTexts;
    for (QLabel *label : continuation->findChildren<QLabel *>())
        if (label->isVisibleTo(w.view))
            continuationTexts.append(label->text());
    for (const QString &text : {QStringLiteral("Continuing this dictation"), QStringLiteral("New words will be added below when you finish.")})
        EXPECT_TRUE(continuationTexts.contains(text)) << text.toStdString() << " among " << continuationTexts.join(u'|').toStdString();
    // The banner appears with the recording, but the live text waits for the first word.
    EXPECT_EQ(w.shown(QStringLiteral("dictation.live")), nullptr) << "no live words yet";
    EXPECT_EQ(w.shown(QStringLiteral("dictation.live-bottom")), nullptr);
    w.model.setPartial(QStringLiteral("and the <b>invoice</b>"));
    settle();
    auto *live = w.shown<LiveDictationView>(QStringLiteral("dictation.live"));
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->textView()->textView()->toPlainText(), QStringLiteral("and the <b>invoice</b>")) << "markup stays text";
    EXPECT_NE(w.shown(QStringLiteral("dictation.live-bottom")), nullptr);
    // The live view and the window share one following switch.
    live->textView()->setFollowing(false);
    EXPECT_FALSE(w.view->state().followingDictation);
    EXPECT_TRUE(live->jumpButton()->isVisibleTo(w.view));
    live->jumpButton()->click();
    EXPECT_TRUE(w.view->state().followingDictation);
    w.model.setPhase(QStringLiteral("processing"));
    settle();
    QStringList banner;
    for (QLabel *l : w.shown(QStringLiteral("dictation.continuation"))->findChildren<QLabel *>())
        banner.append(l->text());
    EXPECT_TRUE(banner.contains(QStringLiteral("Saving new words\u2026")));
    // The words are cleared before the phase goes back, so no live text is left in the idle
    // detail.
    w.model.setPartial(QString());
    w.model.setPhase(QStringLiteral("idle"));
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("dictation.continuation")), nullptr);

    // The record is deleted under the open detail: the window moves the selection, never a detail of it.
    w.model.applyStoreSnapshot(runUntilDone(w.model.store()->removeTranscript(shownItem.id)), false);
    settle();
    // Two of the three matches remain, so there is still a record to select.
    ASSERT_TRUE(w.view->state().selectedHistory().has_value());
    EXPECT_NE(w.view->state().selectedHistoryID, shownItem.id);
    EXPECT_EQ(w.text(QStringLiteral("dictation.title")), w.view->state().selectedHistory()->title) << "the detail of the record now selected";

    w.shown<QPushButton>(QStringLiteral("history.all"))->click();
    settle();
    EXPECT_EQ(w.view->state().historyQuery, QStringLiteral("budget")) << "All keeps the search";
    // The three matches for "budget" less the deleted one.
    EXPECT_EQ(w.historyRows().size(), 2);
}

// A meeting opened from the history list is its review alone, one view per meeting.
TEST(HistoryPage, AMeetingsDetailIsItsReview)
{
    Window w;
    const QList<SavedTranscript> meetings = w.add(2, CaptureMode::meeting);
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    w.view->state().openHistory(QUuid());
    w.view->state().selectedHistoryID.reset();
    w.view->refresh();
    settle();
    // Finds the row by its id, clicks it and returns the review that opened. Null means that no
    // such row is listed.
    const auto open = [&](const SavedTranscript &meeting) {
        for (QAbstractButton *row : w.historyRows())
            if (row->objectName() == meeting.id.toString(QUuid::WithoutBraces).toUpper()) {
                row->click();
                settle();
                return w.page()->history()->meetingReview();
            }
        return static_cast<MeetingDetailView *>(nullptr);
    };
    ASSERT_EQ(w.historyRows().size(), 2);
    // Record 1 has a title with markup, while record 0, opened later, has none.
    MeetingDetailView *first = open(meetings.at(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->transcript().id, meetings.at(1).id);
    EXPECT_TRUE(first->isVisibleTo(w.view));
    QWidget *detail = w.page()->history()->findChild<QWidget *>(QStringLiteral("history.detail"));
    EXPECT_TRUE(detail->isAncestorOf(first));
    EXPECT_EQ(w.text(QStringLiteral("meeting.title")), meetings.at(1).title) << "markup stays text";
    EXPECT_NE(w.shown(QStringLiteral("meeting.detail-tabs")), nullptr);
    EXPECT_EQ(w.shown(QStringLiteral("dictation.detail")), nullptr);
    // The detail frame could add a pin of its own, so each pin inside it must belong to the
    // review.
    for (PinButton *pin : detail->findChildren<PinButton *>())
        EXPECT_TRUE(first->isAncestorOf(pin)) << "no title block or pin besides the review's own";
    EXPECT_EQ(first->navigation().tab, MeetingDetailTab::transcript);

    // The same meeting changed in the history keeps its view and where it stands.
    first->setTab(MeetingDetailTab::notes);
    runUntilDone(w.model.store()->saveMeetingNotes(meetings.at(1).id, QStringLiteral("Bring the <b>slides</b>"), std::nullopt));
    w.model.applyStoreSnapshot(runUntilDone(w.model.store()->snapshot()), false);
    settle();
    // Compares pointers: the same view object took the new notes, it was not built again.
    EXPECT_EQ(w.page()->history()->meetingReview(), first);
    EXPECT_EQ(first->transcript().notes, QStringLiteral("Bring the <b>slides</b>"));
    EXPECT_EQ(first->navigation().tab, MeetingDetailTab::notes);

    // Another meeting is a fresh view on its own transcript tab.
    w.shown<QPushButton>(QStringLiteral("history.all"))->click();
    settle();
    EXPECT_EQ(w.page()->history()->meetingReview(), nullptr);
    MeetingDetailView *second = open(meetings.at(0));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->transcript().id, meetings.at(0).id);
    EXPECT_EQ(second->navigation().tab, MeetingDetailTab::transcript);
    // The first record has no title, so the expected text comes from the rule that names untitled
    // meetings.
    EXPECT_EQ(w.text(QStringLiteral("meeting.title")), MeetingDetailRules::title(meetings.at(0)));
    int reviews = 0;
    // Counts the visible reviews in the whole view, as one that stayed behind would be drawn
    // together with the new one.
    for (MeetingDetailView *review : w.view->findChildren<MeetingDetailView *>())
        reviews += review->isVisibleTo(w.view);
    EXPECT_EQ(reviews, 1) << "the first meeting's review is gone";
    w.shoot(QStringLiteral("history-meeting-detail-1120"));
}

// A correction of the dictation on screen, or any new words, title or date of it, draws it again in
// place: the chosen tab and "Show changes" stay while the same dictation stays selected.
TEST(HistoryPage, TheSameDictationChangedKeepsItsTabAndShowChanges)
{
    Window w;
    const QList<SavedTranscript> items = w.add(2);
    w.view->state().openHistory(items.at(0).id);
    w.view->refresh();
    settle();
    auto *document = w.shown<DictationDocumentView>(QStringLiteral("dictation.document"));
    ASSERT_NE(document, nullptr);
    auto *showChanges = document->findChild<QCheckBox *>(QStringLiteral("history.show-changes"));
    ASSERT_NE(showChanges, nullptr);
    // "Show changes" and the summary tab are both away from their starting values, so a rebuilt
    // document would be noticed.
    showChanges->setChecked(true);
    document->setTab(DictationDocumentView::Tab::summary);

    const QString corrected = QStringLiteral("Call Dana back about the Q4 budget at 15:00.");
    // Passes the revision that the correction starts from, and a time one minute after the record
    // was created.
    runUntilDone(w.model.store()->correctDictation(items.at(0).id, items.at(0).sourceRevision, corrected, std::nullopt, Date{8e8 + 60}));
    w.model.applyStoreSnapshot(runUntilDone(w.model.store()->snapshot()), false);
    settle();
    // The pointer has to be the same one as before the correction.
    EXPECT_EQ(w.shown<DictationDocumentView>(QStringLiteral("dictation.document")), document) << "drawn again, not made anew";
    EXPECT_EQ(document->item().text, corrected);
    EXPECT_EQ(document->tab(), DictationDocumentView::Tab::summary);
    EXPECT_TRUE(document->showChanges());

    // A new title and date reach the title block of the same detail.
    StoreSnapshot snapshot = runUntilDone(w.model.store()->snapshot());
    const auto at = std::find_if(snapshot.history.begin(), snapshot.history.end(),
                                 [&](const SavedTranscript &t) { return t.id == items.at(0).id; });
    ASSERT_NE(at, snapshot.history.end());
    at->title = QStringLiteral("Budget call");
    at->createdAt = Date{8e8 + 3600};
    // Copied because the date is needed for the comparison after the snapshot has been applied.
    const SavedTranscript renamed = *at;
    w.model.applyStoreSnapshot(snapshot, false);
    settle();
    EXPECT_EQ(w.shown<DictationDocumentView>(QStringLiteral("dictation.document")), document);
    EXPECT_EQ(w.text(QStringLiteral("dictation.title")), QStringLiteral("Budget call"));
    EXPECT_EQ(w.text(QStringLiteral("dictation.date")), R::titleDate(renamed.createdAt));
    EXPECT_EQ(document->tab(), DictationDocumentView::Tab::summary);

    // Another dictation starts afresh on its transcript.
    w.view->state().selectedHistoryID = items.at(1).id;
    w.view->refresh();
    settle();
    document = w.shown<DictationDocumentView>(QStringLiteral("dictation.document"));
    ASSERT_NE(document, nullptr);
    // The opposite of the cases above: with another id the tab and the switch go back to their
    // starting values.
    EXPECT_EQ(document->item().id, items.at(1).id);
    EXPECT_EQ(document->tab(), DictationDocumentView::Tab::transcript);
    EXPECT_FALSE(document->showChanges());
}

TEST(HistoryPage, NoticesAboveTheRows)
{
    Window w;
    w.add(3);
    w.view->state().openHistory(QUuid());
    w.view->state().selectedHistoryID.reset();
    w.view->refresh();
    settle();
    EXPECT_EQ(w.shown(QStringLiteral("history.pin-error")), nullptr);
    EXPECT_EQ(w.shown(QStringLiteral("history.audio-notice")), nullptr);
    SavedTranscript first = w.model.historyState().history.at(0);
    // Pinning is refused while the application is hidden, which is a simple way to produce the
    // error. It is looked for after the window is back.
    w.model.setHidden(true);
    runUntilDone(w.model.setPinned(first, true));
    w.model.setHidden(false);
    settle();
    EXPECT_NE(w.shown(QStringLiteral("history.pin-error")), nullptr);
}

// The question before an edited dictation is heard again comes up wherever its row menu was:
// on the recent items and in the history.
TEST(CapturePage, TheReTranscriptionQuestionIsAskedFromTheRecentItemsAndTheHistory)
{
    Window w;
    w.model.setPhase(QStringLiteral("idle"));
    SavedTranscript edited = w.add(1).first();
    // A corrected dictation has edits that a new transcription would replace, and that is the
    // reason for the question.
    runUntilDone(w.model.store()->correctDictation(edited.id, 0, QStringLiteral("Call Dana back at 15:00."), {}, Date::now()));
    w.model.applyStoreSnapshot(runUntilDone(w.model.store()->snapshot()), false);
    // The clip has to lie where the model keeps its audio, under the name made from the record's
    // id. Its 64 bytes are no real sound, since the test cancels before the clip is heard.
    const DictationAudioStore clips(w.model.keptAudioDirectory());
    QDir().mkpath(clips.directory);
    QFile clip(clips.url(edited.id));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write(QByteArray(64, 'f'));
    clip.close();
    // The file was written behind the model's back, so the model is told to look for clips again.
    w.model.refreshDictationClipIDs();
    settle();

    for (const bool inHistory : {false, true}) {
        SCOPED_TRACE(inHistory ? "history" : "recent items");
        if (inHistory) {
            w.shown<QPushButton>(QStringLiteral("capture.search-history"))->click();
            settle();
        }
        w.model.requestRetranscribe(edited);
        settle();
        // Fetched from the page in each pass, because the history and the recent items both have
        // to bring the question up.
        QMessageBox *question = w.page()->retranscribeConfirmation();
        ASSERT_NE(question, nullptr);
        EXPECT_TRUE(question->isVisible());
        EXPECT_EQ(question->text(), QStringLiteral("Re-transcribe from the saved audio?"));
        EXPECT_EQ(question->informativeText(), QStringLiteral("This replaces your edits. Undo is offered afterwards."));
        // Presses the visible button by its text, as a user would, and not a method of the dialog.
        for (QAbstractButton *button : question->buttons())
            if (button->text() == QStringLiteral("Cancel"))
                button->click();
        settle();
        // Without this the question would come back at the next redraw.
        EXPECT_FALSE(w.model.savedItems().retranscribeConfirm) << "Cancel withdraws the request";
        EXPECT_FALSE(w.model.savedItems().retranscribingID);
    }
}

// A key that chose a row menu's entry is answered by the accessibility bridge after the click:
// the menu outlives its row being drawn again and the next row's menu is the same one.
TEST(CapturePage, TheRowMenuOutlivesItsClickAndIsReusedOnBothLists)
{
    Window w;
    w.model.setPhase(QStringLiteral("idle"));
    const SavedTranscript item = w.add(1).first();
    // Recognises a row by its custom context menu. The row is looked up anew each time because a
    // changed record can replace it.
    const auto rowOnScreen = [&w]() -> QAbstractButton * {
        for (auto *b : w.view->pageView()->findChildren<QAbstractButton *>())
            if (b->contextMenuPolicy() == Qt::CustomContextMenu && b->isVisibleTo(w.view))
                return b;
        return nullptr;
    };
    // Opens the menu of the row on screen, triggers the entry with the given object name and
    // returns the menu. The guarded pointer turns null if the menu was deleted meanwhile.
    const auto chooseFromMenu = [&](const QString &entry) -> QPointer<QMenu> {
        QAbstractButton *row = nullptr;
        if (!eventually([&] { return (row = rowOnScreen()) != nullptr; })) {
            ADD_FAILURE() << "no row on screen";
            return {};
        }
        QPointer<QMenu> shown;
        // Queued before the menu is asked for, so that it runs while the popup is open, even if
        // the popup keeps control until it is closed.
        QTimer::singleShot(0, [&] {
            shown = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!shown)
                return;
            for (QAction *action : shown->actions())
                if (action->objectName() == entry)
                    action->trigger();
            // Closed in each case, as an open popup would take the input of what follows.
            shown->close();
        });
        Q_EMIT row->customContextMenuRequested(QPoint(4, 4));
        settle();
        return shown;
    };
    // Reads the pin from the model's history and not from the row, which may be in the middle of
    // being redrawn.
    const auto pinned = [&w, &item] {
        for (const SavedTranscript &t : w.model.historyState().history)
            if (t.id == item.id)
                return t.pinned;
        return false;
    };
    for (const bool inHistory : {false, true}) {
        SCOPED_TRACE(inHistory ? "history" : "recent items");
        if (inHistory) {
            w.shown<QPushButton>(QStringLiteral("capture.search-history"))->click();
            settle();
        }
        // The first pass pins and the second, in the history, unpins, so both entries are used
        // once.
        const QPointer<QMenu> first = chooseFromMenu(pinned() ? QStringLiteral("row.menu.unpin") : QStringLiteral("row.menu.pin"));
        ASSERT_FALSE(first.isNull()) << "the menu is gone with its click";
        const bool nowPinned = pinned();
        // Waits until the rebuilt row is on screen, since the second menu must belong to the
        // changed record.
        ASSERT_TRUE(eventually([&] { return pinned() == nowPinned && rowOnScreen(); }));
        const QPointer<QMenu> second = chooseFromMenu({});
        // The same menu object serves the redrawn row.
        EXPECT_EQ(second.data(), first.data());
        QStringList names;
        for (QAction *action : second->actions())
            names.append(action->objectName());
        EXPECT_TRUE(names.contains(nowPinned ? QStringLiteral("row.menu.unpin") : QStringLiteral("row.menu.pin"))) << names.join(u' ').toStdString();
        // If the old entries were not cleared before the new ones are added, "copy" would appear
        // twice.
        EXPECT_EQ(names.count(QStringLiteral("row.menu.copy")), 1) << "the reused menu holds only the new record's entries";
    }
}

// The row menu's "Delete meeting…" only names the meeting; the window asks before anything is removed.
TEST(HistoryPage, AMeetingIsDeletedFromTheRowMenuOnlyAfterTheWindowAsks)
{
    Window w;
    w.model.setPhase(QStringLiteral("idle"));
    const QList<SavedTranscript> meetings = w.add(2, CaptureMode::meeting);
    // Asks the model's history, so it reports what was really removed and not what a list still
    // draws.
    const auto listed = [&w](const QUuid &id) {
        const QList<SavedTranscript> &history = w.model.historyState().history;
        return std::any_of(history.cbegin(), history.cend(), [&](const SavedTranscript &t) { return t.id == id; });
    };
    // Found by name anew at each call; null means that no question is open.
    const auto confirmation = [&w] { return w.window.findChild<QMessageBox *>(QStringLiteral("meetingNotebook.deleteConfirmation")); };
    struct Case
    {
        const char *name;
        SavedTranscript meeting;
        QString message;
        bool confirmed;
    };
    // The first meeting has no title and is called "This meeting". The second shows its title with
    // the markup as plain characters. One is cancelled and the other confirmed, so each answer is
    // tried once.
    const QList<Case> cases{
        {"untitled, cancelled", meetings.at(0),
         QStringLiteral("“This meeting” is removed from this computer permanently and its recordings move to the Trash. A copy "
                        "already in your account stays in the account library."),
         false},
        {"titled, confirmed", meetings.at(1),
         QStringLiteral("“Note 1 – <i>draft</i>” is removed from this computer permanently and its recordings move to the Trash. A copy "
                        "already in your account stays in the account library."),
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Does what the row menu's entry does: it names the meeting and leaves the question to the
        // window.
        w.view->state().deleteCandidate = c.meeting;
        w.view->refresh();
        settle();
        QMessageBox *box = confirmation();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), QStringLiteral("Delete this meeting?"));
        EXPECT_EQ(box->informativeText(), c.message);
        EXPECT_TRUE(listed(c.meeting.id)) << "nothing is removed before the answer";
        // The confirming button carries its own text and is found by that, while Cancel is a
        // standard button of the box.
        if (c.confirmed) {
            for (QAbstractButton *button : box->buttons())
                if (button->text() == QStringLiteral("Delete meeting"))
                    button->click();
        } else {
            box->button(QMessageBox::Cancel)->click();
        }
        settle();
        EXPECT_FALSE(w.view->state().deleteCandidate) << "the answer clears the candidate";
        if (c.confirmed)
            ASSERT_TRUE(eventually([&] { return !listed(c.meeting.id); }));
        else
            EXPECT_TRUE(listed(c.meeting.id));
        EXPECT_EQ(confirmation(), nullptr);
    }
    // A reason that came up while the window asked keeps the meeting, and says so.
    w.view->state().deleteCandidate = meetings.at(0);
    w.view->refresh();
    settle();
    // The question has to be open before the obstacle appears, because the point is that the
    // answer checks again.
    ASSERT_NE(confirmation(), nullptr);
    w.model.beginMeetingNotebook(QUuid::createUuid(), meetings.at(0));
    // 100,001 characters of notes on this very meeting; the next line makes sure that they really
    // stand in the way of the deletion.
    w.model.updateMeetingThoughts(QString(100'001, u'x'), meetings.at(0).id);
    ASSERT_TRUE(w.model.deleteBlocker(meetings.at(0).id).has_value());
    for (QAbstractButton *button : confirmation()->buttons())
        if (button->text() == QStringLiteral("Delete meeting"))
            button->click();
    settle();
    EXPECT_TRUE(listed(meetings.at(0).id));
    // The refusal reaches the user as the model's error, and the lines below find the same
    // sentence in the window.
    EXPECT_EQ(w.model.error(), std::optional(QStringLiteral("Wait for the current meeting work to finish.")));
    auto *notice = w.find<QLabel>(QStringLiteral("workspace.error.message"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisibleTo(w.view));
    EXPECT_EQ(notice->text(), QStringLiteral("Wait for the current meeting work to finish."));

    // A dictation handed over is never offered for deletion.
    w.view->state().deleteCandidate = w.add(1).first();
    w.view->refresh();
    settle();
    EXPECT_EQ(confirmation(), nullptr);
}

TEST(CapturePage, BadInputDoesNotFreezeThePage)
{
    Window w;
    w.model.selectWorkspacePage(WorkspacePage::meeting);
    w.model.setMode(CaptureMode::meeting);
    w.model.setPhase(QStringLiteral("listening"));
    // 3,000 segments, 2.5 seconds apart and alternating between the two sources, as in a very long
    // meeting.
    QList<TranscriptSegment> many;
    for (int i = 0; i < 3000; ++i)
        many.append(segment(i * 2.5, i % 2 ? AudioChannel::system : AudioChannel::microphone,
                            QStringLiteral("Item %1 – ship v2.%2 by 14:30.").arg(i).arg(i % 9)));
    QElapsedTimer clock;
    clock.start();
    w.model.setSegments(many);
    settle();
    // Appended before the clock is read, so the second measurement covers just the handing over
    // and drawing of the new list.
    many.append(segment(7600, AudioChannel::microphone, QStringLiteral("One more.")));
    // restart() returns the time of the first run and starts timing the second.
    const qint64 first = clock.restart();
    w.model.setSegments(many);
    settle();
    // One second is the limit for a single added row. A list that built all 3,000 rows again would
    // need about as long as the first time.
    EXPECT_LT(clock.elapsed(), 1000) << "the next segment adds one row; 3,000 took " << first << " ms";
    EXPECT_LT(first, 15000);
    w.model.setSegments({});
    w.model.setPhase(QStringLiteral("idle"));
    w.model.setMode(CaptureMode::dictation);
    w.model.selectWorkspacePage(WorkspacePage::dictation);

    w.model.setPhase(QStringLiteral("listening"));
    QString huge;
    // Reserved at once so that building the text does not copy it again and again.
    huge.reserve(1'000'000);
    while (huge.size() < 1'000'000)
        huge += QStringLiteral("Call Dana back about the Q3 budget – 14:30 on 2 May. ");
    // The repeated sentence overshoots, so the text is cut to exactly one million characters.
    huge.truncate(1'000'000);
    // Started after the text is built, so the limit covers the page's work alone.
    clock.restart();
    w.model.setPartial(huge);
    settle();
    EXPECT_LT(clock.elapsed(), 15000);
    // All of it, in the paragraphs live dictation reflows it into.
    EXPECT_EQ(w.text(QStringLiteral("dictation.live")), LiveDictationTextView::dictationRendering(huge).text());
}

// Takes pictures and checks nothing: each width and scheme goes through set-up, idle, recording,
// finished, history and meeting.
TEST(CapturePage, Screenshots)
{
    if (screenshots().isEmpty())
        GTEST_SKIP() << "QUENMAR_SCREENSHOT_DIR is not set";
    for (const bool darkScheme : {false, true}) {
        QPalette palette;
        // Sets just the window colour, dark or white, and does so before the window is made, so
        // its widgets start with it.
        palette.setColor(QPalette::Window, darkScheme ? QColor(0x20, 0x20, 0x20) : QColor(Qt::white));
        QApplication::setPalette(palette);
        const QString scheme = darkScheme ? QStringLiteral("dark") : QStringLiteral("light");
        for (const int width : {760, 1120}) {
            const QString suffix = QStringLiteral("%1-%2").arg(width).arg(scheme);
            // The capture fails first, so that the set-up card is there for the first picture.
            Window w({width, 900}, [](Services &s) {
                auto capture = std::static_pointer_cast<FakeCapture>(s.capture);
                capture->prepareFailure = QStringLiteral("No working microphone is available.");
                capture->prepareGap = SpeechSetupGap::soundServer;
            });
            w.model.setShortcutReady(true);
            w.shoot(QStringLiteral("capture-setup-") + suffix);
            // The failure is removed and the check is awaited, as the remaining pictures show a
            // computer that is ready.
            w.rig.capture->prepareFailure.reset();
            w.model.refreshAvailability();
            runUntilDone(w.model.availabilitySettled());
            w.add(12);
            w.model.setStatus(QStringLiteral("Ready · on-device recognition"));
            w.model.setLastTranscript(w.model.historyState().history.at(0));
            w.model.setPartial(QStringLiteral("Call Dana back about the Q3 budget – 14:30 on 2 May."));
            w.shoot(QStringLiteral("capture-idle-") + suffix);
            // Cleared before the recording starts, so that the picture holds the live words and
            // not the last document.
            w.model.setLastTranscript(std::nullopt);
            w.model.setPhase(QStringLiteral("listening"));
            w.model.setLevel(0.55);
            w.model.setPartial(QStringLiteral("Call Dana back about the Q3 budget, 14:30 on the second of May, and ask"));
            w.shoot(QStringLiteral("capture-recording-") + suffix);
            w.model.setPhase(QStringLiteral("idle"));
            w.model.setPartial(QStringLiteral("Call Dana back about the Q3 budget – 14:30 on 2 May."));
            w.model.setLastTranscript(w.model.historyState().history.at(0));
            w.model.setLanguageSuggestion(LanguageDetection::Suggestion{QStringLiteral("de"), QStringLiteral("de-DE")});
            w.shoot(QStringLiteral("capture-finished-") + suffix);
            w.model.setLanguageSuggestion(std::nullopt);
            w.view->state().openHistory(QUuid());
            w.view->state().selectedHistoryID.reset();
            w.view->refresh();
            w.shoot(QStringLiteral("history-list-") + suffix);
            // Index 1 is a record with a title, so the detail is pictured with a full title block.
            w.view->state().selectedHistoryID = w.model.historyState().history.at(1).id;
            w.view->refresh();
            w.shoot(QStringLiteral("history-detail-") + suffix);
            // Closes the history again; otherwise it would still be open when the meeting page is
            // pictured.
            w.view->state().resetHistoryBrowsing();
            w.add(4, CaptureMode::meeting);
            w.model.selectWorkspacePage(WorkspacePage::meeting);
            w.model.setMode(CaptureMode::meeting);
            w.shoot(QStringLiteral("capture-meeting-") + suffix);
        }
    }
    // The palette belongs to the whole application, so it is put back for the tests that run after
    // this one.
    QApplication::setPalette(QPalette());
}

#include "CapturePagesTests.moc"
