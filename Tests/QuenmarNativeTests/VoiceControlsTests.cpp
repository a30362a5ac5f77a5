// The voice controls over a scripted capture, fake applications and a manual clock: one command
// recorded, typed or chosen, reviewed, and opened only on confirmation.
#include "QuenmarNative/Controls/VoiceControls.h"

#include "ScriptedCapture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace quenmar {
namespace {

// Derives the id and the file address from the name: "Firefox" becomes the id "firefox.desktop"
// under /usr/share/applications. Tests compare whole values, so the installed list and the
// expectations must both be built here.
VoiceApplication app(const QString &name)
{
    const QString id = name.toLower() + QStringLiteral(".desktop");
    return {id, name, QUrl::fromLocalFile(QStringLiteral("/usr/share/applications/") + id)};
}

// Applications a test lists; an opening waits on the clock when `openDelay` is set.
class FakeApplications final : public VoiceApplicationDriving
{
public:
    // Keeps a reference, so the clock has to outlive this object; Voice ensures that through its
    // member order.
    explicit FakeApplications(const ManualClock &clock) : m_clock(clock) {}
    QList<VoiceApplication> installed{app(QStringLiteral("Firefox")), app(QStringLiteral("Files"))};
    std::optional<VoiceApplication> browser;
    // When set, open() throws this text after the delay has passed, and the application is not
    // recorded as opened.
    std::optional<QString> openFailure;
    Clock::Duration openDelay{};
    // Filled as the last step of open(), so an entry means that the opening got past both the
    // delay and the failure.
    QList<VoiceApplication> opened;

    QList<VoiceApplication> applications() override { return installed; }
    std::optional<VoiceApplication> defaultBrowser() override { return browser; }
    QCoro::Task<> open(VoiceApplication application) override
    {
        // Without a delay the coroutine does not suspend here, so an opening can finish while
        // confirm() is still being called.
        if (openDelay.count() > 0) {
            auto waiting = m_clock.sleep(openDelay, {});
            co_await waiting;
        }
        if (openFailure)
            throw NativeIssue(*openFailure);
        opened.append(application);
    }

private:
    const ManualClock &m_clock;
};

struct Voice
{
    // The order of these members matters: the applications use the capture's clock and the
    // controls point at all three. Destruction runs backwards, so the controls go first and the
    // clock goes last.
    ScriptedCapture capture;
    FakeApplications apps{capture.clock};
    VoiceControls controls{&capture, &apps, &capture.clock};
    // The lambdas passed to start() and confirm() read this when they are called, so a test can
    // change the answer at any moment.
    bool allowed = true;

    // The recording limit's cancelled sleep ends from the event loop, before the clock goes.
    ~Voice()
    {
        controls.invalidate();
        settle();
    }

    void start()
    {
        controls.start(NativeSettings{}, std::nullopt, [this] { return allowed; });
        settle();
    }
    void say(const char *text)
    {
        // The words must arrive before finish(), because finishing ends the recording whose text
        // is then resolved. settle() lets that result reach the controls.
        capture.onEvent(words(text, 0));
        controls.dictation().finish();
        settle();
    }
    void confirm()
    {
        // The task is not awaited, because with an opening delay it has to stay pending while the
        // test goes on to act.
        [[maybe_unused]] QCoro::Task<> confirming = controls.confirm([this] { return allowed; });
        settle();
    }
};

using State = EditorDictation::State;

TEST(VoiceControls, ASpokenCommandOpensItsApplicationOnlyAfterConfirmation)
{
    Voice v;
    v.start();
    ASSERT_EQ(v.controls.dictation().state(), State::listening);
    EXPECT_TRUE(v.controls.busy());
    v.say("Open Firefox.");
    EXPECT_EQ(v.controls.text(), QStringLiteral("Open Firefox."));
    // The spoken full stop stays in the text but does not prevent the match with Firefox.
    ASSERT_EQ(v.controls.candidate(), app(QStringLiteral("Firefox")));
    EXPECT_TRUE(v.apps.opened.isEmpty()) << "opened before the user confirmed";

    v.confirm();
    EXPECT_EQ(v.apps.opened, QList<VoiceApplication>{app(QStringLiteral("Firefox"))});
    EXPECT_EQ(v.controls.status(), QStringLiteral("Opened Firefox."));
    EXPECT_EQ(v.controls.candidate(), std::nullopt);
    EXPECT_FALSE(v.controls.opening());
    v.confirm();
    EXPECT_EQ(v.apps.opened.size(), 1) << "a second confirmation without a candidate opened again";
}

TEST(VoiceControls, TheRecordingEndsByItselfAfterFifteenSeconds)
{
    Voice v;
    v.start();
    // Nobody calls finish() here: the limit alone must end the recording and also resolve these
    // words into a candidate.
    v.capture.onEvent(words("open files", 0));
    // 14 seconds is just inside the limit; the further second below makes exactly 15.
    v.capture.clock.advance(14s);
    settle();
    EXPECT_EQ(v.controls.dictation().state(), State::listening);
    v.capture.clock.advance(1s);
    settle();
    EXPECT_EQ(v.controls.dictation().state(), State::idle);
    EXPECT_EQ(v.controls.candidate(), app(QStringLiteral("Files")));
}

TEST(VoiceControls, AnAbandonedAttemptLeavesNoCandidateAndNoSentence)
{
    // Invalidated while recording: no delivery, the dictation's own sentence stays visible.
    Voice v;
    v.start();
    v.capture.onEvent(words("open files", 0));
    v.controls.invalidate();
    settle();
    // 20 seconds is well past the 15 second limit, so a limit still running would fire here and
    // deliver "open files".
    v.capture.clock.advance(20s);
    settle();
    EXPECT_EQ(v.controls.candidate(), std::nullopt);
    EXPECT_EQ(v.controls.text(), QString());
    EXPECT_EQ(v.controls.dictation().error(), EditorDictation::cancelledSentence);
    EXPECT_TRUE(v.capture.clock.pendingDeadlines().isEmpty()) << "the limit of the attempt kept running";

    // Invalidated while opening: the opening ends, quietly.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        Voice w;
        w.apps.openDelay = 1s;
        if (fails)
            w.apps.openFailure = QStringLiteral("launch failed");
        w.controls.choose(app(QStringLiteral("Files")));
        w.confirm();
        ASSERT_TRUE(w.controls.opening());
        w.controls.invalidate();
        // The delayed opening ends only now, after the invalidation. One pass ends in success and
        // the other in a thrown failure, and neither may leave a status or an error behind.
        w.capture.clock.advance(1s);
        settle();
        EXPECT_FALSE(w.controls.opening());
        EXPECT_EQ(w.controls.status(), std::nullopt);
        EXPECT_EQ(w.controls.error(), std::nullopt);
    }
}

TEST(VoiceControls, NothingStartsOrChangesWhileBusy)
{
    Voice v;
    v.apps.openDelay = 1s;
    v.controls.choose(app(QStringLiteral("Files")));
    v.confirm();
    ASSERT_TRUE(v.controls.busy());
    // Each of these four calls arrives while the opening waits on the clock. The text must stay at
    // the "Open Files" that choose() wrote.
    v.controls.update(QStringLiteral("open firefox"));
    v.controls.review();
    v.controls.choose(app(QStringLiteral("Firefox")));
    v.start();
    EXPECT_EQ(v.controls.text(), QStringLiteral("Open Files"));
    EXPECT_EQ(v.controls.dictation().state(), State::idle);
    // An empty call list shows that start() gave up before it reached the capture.
    EXPECT_TRUE(v.capture.calls.isEmpty());
    v.capture.clock.advance(1s);
    settle();
    EXPECT_EQ(v.apps.opened, QList<VoiceApplication>{app(QStringLiteral("Files"))});

    // Not allowed: no recording.
    v.allowed = false;
    // The opening has finished by now, so the missing permission is the one thing left that can
    // stop this recording.
    v.start();
    EXPECT_EQ(v.controls.dictation().state(), State::idle);
}

TEST(VoiceControls, TypedCommandsAndTheirRefusals)
{
    Voice v;
    // The fake has no default browser and lists just Firefox and Files, which is why "my browser"
    // and "gimp" get different refusals.
    const struct
    {
        QString typed;
        std::optional<QString> candidate;
        std::optional<QString> error;
    } cases[] = {
        {QStringLiteral("open firefox"), QStringLiteral("Firefox"), std::nullopt},
        {QStringLiteral("open my browser"), std::nullopt, VoiceCommand::noBrowserSentence},
        {QString(), std::nullopt, VoiceCommand::verbSentence},
        {QStringLiteral("open gimp"), std::nullopt, VoiceCommand::noMatchSentence},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        v.controls.update(c.typed);
        // Editing the text drops the candidate of the previous row, so a changed command cannot be
        // confirmed before it is reviewed again.
        EXPECT_EQ(v.controls.candidate(), std::nullopt);
        v.controls.review();
        EXPECT_EQ(v.controls.candidate() ? std::optional(v.controls.candidate()->name) : std::nullopt, c.candidate);
        EXPECT_EQ(v.controls.error(), c.error);
    }
    // The field keeps 512 characters; a character may be several code units.
    v.controls.update(QString(600, u'x') + QStringLiteral("e\u0301"));
    // 600 letters and one accented character are cut to 512 characters, here one code unit each.
    EXPECT_EQ(v.controls.text().size(), 512);
    v.controls.update(QString(511, u'x') + QStringLiteral("e\u0301"));
    // 511 letters plus one character of two code units are 512 characters, so all 513 code units
    // stay.
    EXPECT_EQ(v.controls.text().size(), 513);
}

TEST(VoiceControls, AFailedOpeningAsksForTheApplicationAgain)
{
    Voice v;
    // The thrown text differs from what the controls show: they replace it with their own sentence
    // and drop the candidate.
    v.apps.openFailure = QStringLiteral("This app changed or moved. Choose it again before opening.");
    v.controls.choose(app(QStringLiteral("Files")));
    EXPECT_EQ(v.controls.text(), QStringLiteral("Open Files"));
    v.confirm();
    EXPECT_EQ(v.controls.error(), VoiceControls::openFailedSentence);
    EXPECT_EQ(v.controls.candidate(), std::nullopt);
    EXPECT_FALSE(v.controls.opening());
}

TEST(VoiceControls, AFailedRecordingIsShownAndNotResolved)
{
    Voice v;
    v.capture.stopFailure = QStringLiteral("The microphone stopped. Try dictating again.");
    v.start();
    v.say("open files");
    EXPECT_EQ(v.controls.candidate(), std::nullopt);
    // The failure may be held by the controls or by their dictation, so the check takes the first
    // that has one.
    const std::optional<QString> shown = v.controls.error() ? v.controls.error() : v.controls.dictation().error();
    EXPECT_EQ(shown, QStringLiteral("The microphone stopped. Try dictating again."));
}

} // namespace
} // namespace quenmar
