/*
 * Checks two separate readers of desktop state against fake operations. The first part starts a
 * DestinationObservation, calls the handlers it installed and compares the changes reported and
 * the order-sensitive clean-up calls. The second part gives MeetingAudioActivityReader a table of
 * audio streams and a lookup of live processes, and compares the merged entries or the failure
 * thrown.
 */
#include "QuenmarDesktop/DestinationObservation.h"
#include "QuenmarDesktop/MeetingAudioActivityReader.h"

#include <gtest/gtest.h>

using namespace quenmar;

namespace {

struct Observation : ::testing::Test
{
    DestinationObservation::Callback callback;
    std::function<void()> workspace;
    QStringList calls;
    QString failing;
    QList<DestinationObservation::Change> changes;

    DestinationObservation::Operations operations()
    {
        DestinationObservation::Operations o;
        o.create = [this](qint32, DestinationObservation::Callback cb, DestinationObservation::Observer &observer) {
            // Kept by the fixture even after the observation stops, so a test can deliver a late
            // notification.
            callback = std::move(cb);
            observer = 9;
            return 0;
        };
        o.add = [this](DestinationObservation::Observer, const AccessibleElement &, const QString &name) {
            calls.append(QStringLiteral("add ") + name);
            // The call is logged before it fails, so the log shows attempts as well as successes.
            return name == failing ? AccessibilityError::failure : AccessibilityError::success;
        };
        o.remove = [this](DestinationObservation::Observer, const AccessibleElement &, const QString &name) {
            calls.append(QStringLiteral("remove ") + name);
        };
        o.attach = [this](DestinationObservation::Observer) { calls.append(QStringLiteral("attach")); };
        o.detach = [this](DestinationObservation::Observer) { calls.append(QStringLiteral("detach")); };
        o.observeWorkspace = [this](std::function<void()> handler) {
            workspace = std::move(handler);
            return std::function<void()>([this] { calls.append(QStringLiteral("workspace off")); });
        };
        return o;
    }
    std::optional<std::function<void()>> start()
    {
        return DestinationObservation::start(5, {QStringLiteral(":1.2"), QStringLiteral("/f")},
                                             [this](DestinationObservation::Change c) { changes.append(c); }, operations());
    }
};

} // namespace

TEST_F(Observation, NotificationsMapToChangesUntilStopped)
{
    using C = DestinationObservation::Change;
    auto stop = start();
    ASSERT_TRUE(stop);
    callback(QStringLiteral("AXValueChanged"));
    callback(QStringLiteral("AXSelectedTextChanged"));
    callback(QStringLiteral("AXFocusedWindowChanged"));
    // An unknown name is reported as contentOrFocus, the same as a window change or a workspace
    // change, instead of being dropped.
    callback(QStringLiteral("somethingElse"));
    workspace();
    EXPECT_EQ(changes, (QList<C>{C::value, C::selection, C::contentOrFocus, C::contentOrFocus, C::contentOrFocus}));
    (*stop)();
    (*stop)();
    callback(QStringLiteral("AXValueChanged"));
    workspace();
    // Stop was called twice, and both handlers were called afterwards. The count stays at 5, and
    // each clean-up call below appears once, so stopping again has no effect.
    EXPECT_EQ(changes.size(), 5);
    EXPECT_EQ(calls.count(QStringLiteral("workspace off")), 1);
    EXPECT_EQ(calls.count(QStringLiteral("detach")), 1);
}

TEST_F(Observation, FailedRegistrationLeavesNothingBehind)
{
    failing = QStringLiteral("AXSelectedTextChanged");
    EXPECT_FALSE(start());
    // The two names that did not fail must both be removed again. Attaching and watching the
    // workspace come after the last successful add, so neither may have happened.
    EXPECT_EQ(calls.count(QStringLiteral("remove AXValueChanged")) + calls.count(QStringLiteral("remove AXFocusedWindowChanged")), 2);
    EXPECT_EQ(calls.count(QStringLiteral("detach")), 1);
    EXPECT_FALSE(calls.contains(QStringLiteral("attach")));
    EXPECT_FALSE(workspace);
}

namespace {

AudioStream stream(AudioStream::Direction d, std::optional<qint32> pid, const char *binary, bool corked = false)
{
    // hasClient keeps its default here; the test for a stream without a client changes it
    // afterwards.
    AudioStream s;
    s.direction = d;
    s.pid = pid;
    s.binary = QString::fromLatin1(binary);
    s.corked = corked;
    return s;
}

} // namespace

TEST(AudioActivity, ProcessesFromTheStreamTable)
{
    using D = AudioStream::Direction;
    AudioStreamTable table;
    AudioStream clientless = stream(D::output, 4, "ghost");
    clientless.hasClient = false;
    table.streams = {
        stream(D::output, 10, "firefox-esr"),
        stream(D::input, 10, "firefox-esr"),
        stream(D::input, 11, "zoom", true),     // corked: present, not running
        stream(D::output, 12, "slack"),         // pid belongs to something else: known by its claim only
        clientless,
        stream(D::output, 13, "paplay"),
        stream(D::input, 12, "bash"),           // the real process behind the spoofed pid: its own entry
        stream(D::input, 14, "slack"),          // a claim of a dead pid joins the other "slack" claim
    };
    const QHash<qint32, QString> live{{10, QStringLiteral("firefox-esr")}, {11, QStringLiteral("zoom")},
                                      {12, QStringLiteral("bash")}, {13, QStringLiteral("paplay")}};
    QList<qint32> asked;
    // Both lambdas refer to the test's variables, so the same reader sees later changes to the
    // table.
    MeetingAudioActivityReader reader({[&] { return table; },
                                       [&](qint32 pid) -> std::optional<QString> {
                                           asked.append(pid);
                                           if (!live.contains(pid))
                                               return std::nullopt;
                                           return live.value(pid);
                                       }});
    // The first flag is input and the second output, in the order the streams first appear. Pid 10
    // has one of each and becomes one entry. Pid 12 claims a name that the lookup contradicts, so
    // its claim is merged with that of the dead pid 14, giving both flags.
    const QList<MeetingAudioActivity> expected{
        {QStringLiteral("org.mozilla.firefox"), true, true},
        {QStringLiteral("us.zoom.xos"), false, false},
        {QStringLiteral("slack"), true, true},
        {QStringLiteral("paplay"), false, true},
        {QStringLiteral("bash"), true, false},
    };
    EXPECT_EQ(reader.snapshot(), expected);
    // Pids 10 and 12 have two streams each but are looked up once. Pid 4 is absent because a
    // stream without a client is skipped before the lookup.
    EXPECT_EQ(asked, (QList<qint32>{10, 11, 12, 13, 14})) << "each pid is checked once per read";

    table.streams.clear();
    EXPECT_TRUE(reader.snapshot().isEmpty());
}

TEST(AudioActivity, ServerErrorsAndTooManyProcessesFail)
{
    AudioStreamTable table{6, QStringLiteral("Connection refused"), {}};
    // The lookup returns the pid as the name, which matches the binary given to each stream below,
    // so every pid stays an entry of its own.
    MeetingAudioActivityReader reader({[&] { return table; }, [](qint32 pid) { return std::optional<QString>(QString::number(pid)); }});
    try {
        reader.snapshot();
        FAIL() << "no failure";
    } catch (const MeetingAudioActivityReader::ReadFailure &failure) {
        EXPECT_EQ(failure.status(), 6);
        EXPECT_EQ(failure.localizedDescription(), QStringLiteral("Audio activity could not be read (PulseAudio: Connection refused)."));
    }
    // Clears the server error, so the next failure can only come from the number of processes.
    table = {};
    for (int pid = 1; pid <= 2000; ++pid)
        table.streams.append(stream(AudioStream::Direction::output, pid, QString::number(pid).toLatin1().constData()));
    try {
        reader.snapshot();
        FAIL() << "no failure";
    } catch (const MeetingAudioActivityReader::ReadFailure &failure) {
        EXPECT_EQ(failure.status(), MeetingAudioActivityReader::badSize);
    }
    // Keeps the first 1024 streams. That many processes are still accepted, so the limit lies at
    // 1024 or above and below 2000.
    table.streams.resize(1024);
    EXPECT_EQ(reader.snapshot().size(), 1024);
}
