#pragma once

#include "QuenmarCore/Concurrency/TaskHandle.h"
#include "QuenmarNative/Workspace/AnalyticsShareCard.h"
#include "QuenmarNative/Workspace/WorkspaceActivity.h"
#include "QuenmarSync/SyncInsights.h"

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace quenmar {

class WorkspacePageHost;
class DialogService;
class WorkspaceButton;
class WorkspaceCard;
class WorkspaceLabel;
class WorkspaceSectionHeader;

// The account's figures as the Analytics page asks for them.
class InsightsSource
{
public:
    virtual ~InsightsSource() = default;
    // The signed-in user's id; none when signed out.
    virtual std::optional<QString> user() const = 0;
    virtual QCoro::Task<SyncInsights> insights(QString timeZone) = 0;
};

// The Analytics page's model: the account's insights for the current user, or the notice saying
// why the page shows this computer's figures instead. Only the latest load writes.
class WorkspaceAnalytics : public QObject
{
    Q_OBJECT
public:
    static const QString signedOutNotice;
    static const QString failedNotice;

    using QObject::QObject;
    const std::optional<SyncInsights> &insights() const { return m_insights; }
    const std::optional<QString> &notice() const { return m_notice; }
    bool loading() const { return m_loading; }

    QCoro::Task<> load(InsightsSource &source, QString timeZone);

Q_SIGNALS:
    void changed();

private:
    std::optional<SyncInsights> m_insights;
    std::optional<QString> m_notice;
    bool m_loading = false;
    QUuid m_request = QUuid::createUuid();
    std::optional<QString> m_owner;
};

// What the page shows, worked out from the figures without drawing.
struct InsightsPageState
{
    std::optional<QString> notice;
    bool remote = false;
    QList<std::pair<QString, QString>> totals; // title, value
    bool shareEnabled = false;
    QString chartSubtitle;
    QList<WorkspaceActivity::Day> week;
    bool chartEmpty = true;
    QString emptyText;
    QString detailsTitle;
    QList<std::pair<QString, QString>> details; // label, value
    QString explanation;

    static InsightsPageState make(const WorkspaceActivity &local, const std::optional<SyncInsights> &remote,
                                  const std::optional<QString> &notice, bool loading, const QLocale &locale);
    // Whole seconds as the page writes them: "0 min", "Less than 1 min", else whole minutes.
    static QString duration(qint64 seconds);
    friend bool operator==(const InsightsPageState &, const InsightsPageState &) = default;
};

// The seven days as bars in the accent colour, the weekday under each; every bar is a child for
// assistive tools, named by its date with its words as the value.
class ActivityChart : public QWidget
{
    Q_OBJECT
public:
    explicit ActivityChart(QWidget *parent = nullptr);
    ~ActivityChart() override;
    void setDays(const QList<WorkspaceActivity::Day> &days, const QLocale &locale);
    const QList<WorkspaceActivity::Day> &days() const { return m_days; }
    QString barName(int index) const;
    QString barValue(int index) const;
    QRect barRect(int index) const;

    static void installAccessibility();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<WorkspaceActivity::Day> m_days;
    QLocale m_locale;
};

// The Analytics page.
class WorkspaceInsightsView : public QWidget
{
    Q_OBJECT
public:
    struct Inputs
    {
        std::function<QList<SavedTranscript>()> history;
        std::shared_ptr<InsightsSource> source;
        std::shared_ptr<DialogService> dialogs;
        std::function<Date()> now = &Date::now;
        QLocale locale;
    };
    WorkspaceInsightsView(Inputs inputs, QWidget *parent = nullptr);
    ~WorkspaceInsightsView() override;
    static WorkspaceInsightsView *make(WorkspacePageHost &model, QWidget *parent = nullptr);

    WorkspaceAnalytics &analytics() { return m_analytics; }
    const InsightsPageState &shown() const { return m_shown; }
    const std::optional<QString> &cardError() const { return m_cardError; }
    // The card of the figures on screen, as the share button saves it.
    ShareCardModel shareCard();
    QCoro::Task<> saveShareCard(ShareCardModel card);
    // Reloads when the signed-in user differs from the one the running load was made for.
    void accountChanged();
    void scheduleRender();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void startLoad();
    void render();
    WorkspaceActivity localFigures();

    Inputs m_inputs;
    WorkspaceAnalytics m_analytics;
    WorkspaceWordCounts m_counts;
    std::unique_ptr<icu::Calendar> m_calendar;
    TaskHandle m_load;
    std::optional<std::optional<QString>> m_loadKey;
    TaskHandle m_saving;
    std::optional<QString> m_cardError;
    InsightsPageState m_shown;
    bool m_renderPending = false;
    bool m_everRendered = false;

    WorkspaceLabel *m_notice;
    QList<std::pair<WorkspaceLabel *, WorkspaceLabel *>> m_totals;
    WorkspaceButton *m_share;
    WorkspaceLabel *m_shareHint;
    WorkspaceLabel *m_cardErrorLine;
    WorkspaceSectionHeader *m_chartHeader;
    ActivityChart *m_chart;
    WorkspaceLabel *m_chartEmpty;
    WorkspaceSectionHeader *m_detailsHeader;
    QWidget *m_detailRows;
    WorkspaceLabel *m_explanation;
};

} // namespace quenmar
