#pragma once

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarCore/Meetings/CallEndTracker.h"
#include "QuenmarCore/Meetings/MeetingDetectionPolicy.h"
#include "QuenmarCore/Support/Date.h"
#include "QuenmarSync/SyncCalendarEvent.h"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <functional>
#include <limits>
#include <optional>

namespace quenmar {

class AppModel;
struct AccountBackupConnection;

// Notices that another application is in a call, or that a calendar meeting is about to begin,
// and offers to record it: every 2 s it reads which applications use audio, adds the account's
// calendar meetings near their start, lets the prompt policy decide, and publishes the prompt on
// the model. While a meeting is recorded it tells the pill once the call has ended.
class MeetingDetectionController final : public QObject
{
    Q_OBJECT
public:
    using Read = std::function<QList<MeetingAudioActivity>()>;

    static constexpr int intervalSeconds = 2;
    static constexpr double calendarReadInterval = 60;
    static constexpr double calendarLifetime = 90;
    static constexpr double offerMemory = 86400;
    static inline const QString unavailableNotice =
        QStringLiteral("Automatic meeting detection is unavailable. You can still start a meeting manually.");
    static inline const QString invitationUncheckedNotice =
        QStringLiteral("This calendar invitation could not be checked. You can still start recording manually.");

    // `now` is seconds of uptime (every duration here); `wallNow` the date, for calendar windows
    // only; `clock` paces the loop.
    MeetingDetectionController(AppModel *model, Read read, std::function<double()> now = {},
                               std::function<Date()> wallNow = {}, const Clock *clock = &Clock::continuous(),
                               QObject *parent = nullptr);
    ~MeetingDetectionController() override;

    void start();
    void stop();
    void respond(const QUuid &prompt, bool record);
    // One detection step, as the loop runs it.
    void poll();

    bool isStopped() const { return m_stopped; }
    bool isRunning() const { return m_loop.has_value(); }
    bool readingCalendar() const { return m_calendarTask.has_value(); }
    bool checkingInvitation() const { return m_acceptanceTask.has_value(); }

private:
    void trackCall(const QUuid &session);
    void present(const std::optional<MeetingPrompt> &prompt);
    void suppress(bool skipCurrent);
    void observe();

    // The calendar half.
    void refreshCalendarIfDue();
    QList<MeetingCandidate> calendarCandidates();
    void acceptCalendar(const QUuid &prompt, const MeetingCandidate &candidate);
    void resetCalendar();
    std::optional<AccountBackupConnection> connection() const;
    void forgetCalendarEvents();
    static QCoro::Task<> readCalendar(QPointer<MeetingDetectionController> self, AccountBackupConnection connection,
                                      std::stop_token stop);
    static QCoro::Task<> checkInvitation(QPointer<MeetingDetectionController> self, AccountBackupConnection connection,
                                         QUuid prompt, MeetingCandidate candidate, std::stop_token stop);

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
    std::optional<TaskHandle> m_calendarTask;
    std::optional<TaskHandle> m_acceptanceTask;
    std::optional<QString> m_calendarOwner;
    QList<SyncCalendarEvent> m_calendarEvents;
    double m_calendarReceivedAt = -std::numeric_limits<double>::infinity();
    double m_nextCalendarRead = 0;
    QHash<QString, double> m_offeredCalendar;
    std::function<Date()> m_wallNow;

    // What the observers compare against (each follows later values only).
    bool m_lastHidden = false;
    QString m_lastPhase;
    bool m_lastSuggest = false;
    bool m_observing = false;
};

} // namespace quenmar
