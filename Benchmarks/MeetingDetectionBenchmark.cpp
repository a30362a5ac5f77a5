// One step of meeting detection on a busy desktop: 1,024 processes with audio streams (two of them
// in a call) read through the one stream reader, and an account calendar of 250 cached events,
// two of them starting about now. The controller's step over a model is measured against the same
// calls alone in the same run: the read, the call candidates, every event's candidate and the
// prompt policy.
#include "NativeFakes.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/CloudCredentialStore.h"
#include "QuenmarNative/Model/MeetingDetectionController.h"

#include "QuenmarDesktop/MeetingAudioActivityReader.h"
#include "QuenmarSyncTests/EmptyAccountClient.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace quenmar;
using namespace quenmar::testing;

namespace {

constexpr int processCount = 1024;
constexpr int eventCount = 250;
// Wall time 2026-03-05 10:00:00 UTC at uptime 100.
const Date wallAt100 = Date::fromUnixSeconds(1772704800);
constexpr double primedNow = 106; // after three steps from 100: the first call is offered

// A desktop's audio users: browsers with many processes, players, chat and system services; most
// streams are corked. Zoom and a Teams client hold a call (input and output running).
struct Desktop
{
    AudioStreamTable table;
    QHash<qint32, QString> processes;

    Desktop()
    {
        static const char *const names[] = {
            "firefox-esr", "firefox-esr", "firefox-esr", "chromium", "chromium", "spotify", "mpv",
            "vlc", "rhythmbox", "gnome-shell", "speech-dispatcher", "thunderbird", "signal-desktop",
            "telegram-desktop", "element-desktop", "obs", "audacity", "steam", "code", "slack",
            "discord", "pavucontrol", "gsd-media-keys", "totem", "kdeconnectd", "mumble",
        };
        constexpr int nameCount = int(std::size(names));
        for (int i = 0; i < processCount; ++i) {
            const qint32 pid = 1187 + i * 37 + (i * 7919) % 31;
            QString binary = QString::fromLatin1(names[(i * 11) % nameCount]);
            if (i == 517)
                binary = QStringLiteral("zoom");
            else if (i == 901)
                binary = QStringLiteral("teams-for-linux");
            processes.insert(pid, binary);
            const bool call = i == 517 || i == 901;
            // A playing video or song here and there; recording only in the calls and a few others.
            table.streams.append({AudioStream::Direction::output, !(call || i % 29 == 0), true, pid, binary});
            if (call || i % 97 == 0)
                table.streams.append({AudioStream::Direction::input, !call, true, pid, binary});
        }
    }

    MeetingAudioActivityReader reader() const
    {
        return MeetingAudioActivityReader({[this] { return table; },
                                           [this](qint32 pid) -> std::optional<QString> {
                                               const auto found = processes.constFind(pid);
                                               return found == processes.cend() ? std::nullopt
                                                                                : std::optional<QString>(*found);
                                           }});
    }
};

QString iso(Date at, int offsetMinutes)
{
    const QDateTime utc = at.toDateTime().toUTC();
    return (offsetMinutes == 0 ? utc : utc.toOffsetFromUtc(offsetMinutes * 60)).toString(Qt::ISODate);
}

// A week of a busy calendar around the step's wall time, as the account service sends it: timed
// events in UTC and in the user's offset, some untitled, some all-day; two start within the minute.
QList<SyncCalendarEvent> week(Date wall)
{
    static const char *const titles[] = {"Weekly sync", "1:1 with Maria", "", "Design review", "Standup",
                                         "Customer call: Lisbon rollout", "Hiring loop", "Planning"};
    QList<SyncCalendarEvent> events;
    for (int i = 0; i < eventCount; ++i) {
        SyncCalendarEvent event;
        event.id = QStringLiteral("evt%1_20260305").arg(i * 7331 % 100000, 5, 10, QLatin1Char('0'));
        event.title = QString::fromLatin1(titles[i % std::size(titles)]);
        if (i % 25 == 3) {
            event.allDay = true;
            event.start = QStringLiteral("2026-03-%1").arg(2 + i % 7, 2, 10, QLatin1Char('0'));
            event.end = QStringLiteral("2026-03-%1").arg(3 + i % 7, 2, 10, QLatin1Char('0'));
        } else {
            // Half-hour slots from two days before to five days after, and the two about now.
            const double in = i == 120 ? 40 : i == 121 ? 75 : (double(i) - 70) * 1800 + 900;
            const Date start = wall.addingSeconds(in);
            const int offset = i % 3 == 0 ? 60 : 0;
            event.start = iso(start, offset);
            event.end = iso(start.addingSeconds(i % 2 ? 1800 : 3600), offset);
        }
        event.validate();
        events.append(event);
    }
    return events;
}

struct Calendar : EmptyAccountClient
{
    QList<SyncCalendarEvent> events;
    int reads = 0;
    QCoro::Task<QList<SyncCalendarEvent>> calendarEvents(QString, std::stop_token) override
    {
        ++reads;
        const QList<SyncCalendarEvent> answer = events;
        co_return answer;
    }
};

struct NoKeyring : CloudCredentialStore
{
    std::optional<QString> notice() const override { return std::nullopt; }
    std::optional<QString> read() override { return std::nullopt; }
    void save(const QString &) override {}
    void remove() override {}
};

SyncSession signedIn()
{
    SyncSession s;
    s.user.id = QUuid::fromString(QStringLiteral("6f1c2b9e-53d4-4e8a-9c1d-2a7be0f45c11"));
    s.user.email = QStringLiteral("ada@example.com");
    s.user.emailVerified = true;
    s.expiresAt = QStringLiteral("2999-01-01T00:00:00Z");
    s.token = QString(40, u't');
    return s;
}

void pump()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// The controller as the program wires it: a model, the shared reader, a signed-in account whose
// calendar was read at the first step; stepped until the first call is offered, then held at
// that step's times.
struct Detection
{
    Desktop desktop;
    MeetingAudioActivityReader reader = desktop.reader();
    std::shared_ptr<Calendar> calendar = std::make_shared<Calendar>();
    ModelRig rig{[this](Services &s) {
        AccountController::Dependencies d;
        d.clientFactory = [c = calendar](const SyncOrigin &) { return c; };
        d.credentialFactory = [](const SyncOrigin &) { return std::make_shared<NoKeyring>(); };
        s.account = std::make_shared<AccountController>(QStringLiteral("https://accounts.example.com"), std::move(d));
    }};
    double now = 100;
    std::unique_ptr<MeetingDetectionController> controller;

    Detection()
    {
        rig.load();
        calendar->events = week(wall());
        rig.model->account().setSession(signedIn());
        controller = std::make_unique<MeetingDetectionController>(
            rig.model.get(), [this] { return reader.snapshot(); }, [this] { return now; }, [this] { return wall(); },
            &rig.clock);
        for (now = 100; now <= primedNow; now += 2) {
            controller->poll();
            pump();
        }
        now = primedNow;
    }
    ~Detection()
    {
        controller.reset();
        pump();
    }
    Date wall() const { return wallAt100.addingSeconds(now - 100); }
    QString owner() const { return rig.model->account().backupConnection().owner; }
};

void BM_DetectionStep(benchmark::State &state)
{
    Detection d;
    const std::optional<MeetingPrompt> prompt = d.rig.model->bubble().meetingPrompt;
    if (!prompt || prompt->candidate.appName != QLatin1String("Zoom") || d.calendar->reads != 1)
        state.SkipWithError("the step does not stand at an offered call with the calendar read once");
    for (auto _ : state) {
        d.controller->poll();
        benchmark::DoNotOptimize(d.rig.model->bubble().meetingPrompt);
    }
    if (d.rig.model->bubble().meetingPrompt != prompt || d.calendar->reads != 1)
        state.SkipWithError("the steps changed the offer or read the calendar again");
}
BENCHMARK(BM_DetectionStep)->Unit(benchmark::kMicrosecond);

// The reference: the same calls on the same data, primed by the same steps.
void BM_DetectionCallsAlone(benchmark::State &state)
{
    Desktop desktop;
    const MeetingAudioActivityReader reader = desktop.reader();
    const Date wallAtPrimed = wallAt100.addingSeconds(primedNow - 100);
    const QList<SyncCalendarEvent> events = week(wallAtPrimed);
    Detection owned; // only for the owner's text the controller uses
    const QString owner = owned.owner();
    MeetingDetectionPolicy policy;
    const auto step = [&](double now) {
        QList<MeetingCandidate> candidates = MeetingCandidate::from(reader.snapshot());
        const Date at = wallAt100.addingSeconds(now - 100);
        for (const SyncCalendarEvent &event : events)
            if (std::optional<MeetingCandidate> candidate = event.candidate(owner, at))
                candidates.append(std::move(*candidate));
        return policy.update(candidates, now, true, false);
    };
    for (double now = 100; now <= primedNow; now += 2)
        step(now);
    if (!policy.prompt() || policy.prompt()->candidate.appName != QLatin1String("Zoom"))
        state.SkipWithError("the reference does not stand at an offered call");
    for (auto _ : state)
        benchmark::DoNotOptimize(step(primedNow));
}
BENCHMARK(BM_DetectionCallsAlone)->Unit(benchmark::kMicrosecond);

// The parts of the reference, to see where a step's time goes.
void BM_StreamRead(benchmark::State &state)
{
    Desktop desktop;
    const MeetingAudioActivityReader reader = desktop.reader();
    for (auto _ : state)
        benchmark::DoNotOptimize(reader.snapshot());
    state.counters["activities"] = double(reader.snapshot().size());
}
BENCHMARK(BM_StreamRead)->Unit(benchmark::kMicrosecond);

void BM_EventCandidates(benchmark::State &state)
{
    const Date at = wallAt100.addingSeconds(primedNow - 100);
    const QList<SyncCalendarEvent> events = week(at);
    const QString owner = QStringLiteral("https://accounts.example.com/6F1C2B9E-53D4-4E8A-9C1D-2A7BE0F45C11");
    qint64 found = 0;
    for (auto _ : state)
        for (const SyncCalendarEvent &event : events)
            found += event.candidate(owner, at).has_value();
    state.counters["near_start"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_EventCandidates)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
