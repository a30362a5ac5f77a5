#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Meetings/CallEndTracker.h"
#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace quenmar {

class AppModel;

// Notices that another application is in a call and offers to record it: every 2 s it reads
// which applications use audio, lets the prompt policy decide, and publishes the prompt on the
// model. While a detected call is recorded it tells the pill once the call has ended.
class MeetingDetectionController final : public QObject
{
    Q_OBJECT
public:
    using Read = std::function<QList<MeetingAudioActivity>()>;

    static constexpr int intervalSeconds = 2;
    static inline const QString unavailableNotice =
        QStringLiteral("Automatic meeting detection is unavailable. You can still start a meeting manually.");

    // `now` is seconds of uptime; `clock` paces the loop. Record on a prompt calls `startMeeting`.
    MeetingDetectionController(AppModel *model, Read read, std::function<double()> now = {},
                               const Clock *clock = &Clock::continuous(), QObject *parent = nullptr);
    ~MeetingDetectionController() override;

    void start();
    void stop();
    void respond(const QUuid &prompt, bool record);
    // One detection step, as the loop runs it.
    void poll();

    // Starts a meeting from the pill's prompt; until set, an accepted prompt starts nothing.
    std::function<void()> startMeeting;

    // The model may offer a meeting now.
    static bool eligible(const AppModel &model);

    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_loop.has_value(); }

private:
    void trackCall(const QUuid &session);
    void present(const std::optional<MeetingPrompt> &prompt);
    void suppress(bool skipCurrent);
    void resetCalendar();
    void observe();

    QPointer<AppModel> m_model;
    Read m_read;
    std::function<double()> m_now;
    const Clock *m_clock;
    MeetingDetectionPolicy m_policy;
    std::optional<TaskHandle> m_loop;
    bool m_stopped = false;
    bool m_skipCurrentCalls = false;
    CallEndTracker m_endTracker;
    std::optional<QUuid> m_trackedSession;

    // What the observers compare against (each follows later values only).
    bool m_lastHidden = false;
    QString m_lastPhase;
    bool m_lastSuggest = false;
    bool m_observing = false;
};

} // namespace quenmar
