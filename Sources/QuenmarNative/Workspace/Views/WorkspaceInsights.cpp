/*
 * Shows activity totals, a bar chart of the week and detail rows, taken from the account when its
 * figures are loaded and from local history otherwise. WorkspaceAnalytics loads the account
 * figures and signals changes; InsightsPageState::make turns them, or the local ones, into
 * finished texts; WorkspaceInsightsView draws that state and skips a render when nothing differs.
 * Showing the page starts a load and hiding it gives the load up. The chart computes its bars in
 * one place for painting and for assistive tools. The share card is made from the same two sources
 * and written to a file the user chooses.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceInsights.h"

#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace Parts = WorkspacePageParts;

// InsightsPageState::make puts a notice ahead of its loading text, so these sentences show
// whenever they are set.
const QString WorkspaceAnalytics::signedOutNotice = QStringLiteral("Showing activity saved on this computer.");
const QString WorkspaceAnalytics::failedNotice =
    QStringLiteral("Account activity could not be loaded. Showing activity saved on this computer.");

// Loads the account figures for the current user. Each call takes a fresh request id, and after
// the wait an answer is used when its id is still the current one, so of two overlapping calls the
// later one decides the result.
QCoro::Task<> WorkspaceAnalytics::load(InsightsSource &source, QString timeZone)
{
    const QUuid request = QUuid::createUuid();
    m_request = request;
    const std::optional<QString> user = source.user();
    // Another user's figures go before the first signal, so they are not drawn for the new user.
    // For the same user the old figures stay up during a reload.
    if (user != m_owner)
        m_insights.reset();
    m_owner = user;
    // The request id has already changed at this point, so an answer still on its way for an
    // earlier user is dropped when it arrives.
    if (!user) {
        m_notice = signedOutNotice;
        m_loading = false;
        Q_EMIT changed();
        co_return;
    }
    m_loading = true;
    m_notice.reset();
    Q_EMIT changed();
    // The object can be destroyed while the coroutine is suspended. No member may be touched after
    // the wait before self has been checked.
    QPointer<WorkspaceAnalytics> self(this);
    try {
        SyncInsights answer = co_await source.insights(timeZone);
        if (!self || m_request != request)
            co_return;
        m_insights = std::move(answer);
        m_loading = false;
    } catch (const CancellationError &) {
        // A cancelled load keeps the figures it had and sets no notice; it ends the loading state
        // and passes the cancellation on to the caller.
        if (self && m_request == request) {
            m_loading = false;
            Q_EMIT changed();
        }
        throw;
    } catch (...) {
        if (!self || m_request != request)
            co_return;
        // The old account figures go as well, so the page falls back to local activity, as the
        // notice says.
        m_insights.reset();
        m_notice = failedNotice;
        m_loading = false;
    }
    Q_EMIT changed();
}

// Whole minutes, cut down and not rounded: 59 gives "Less than 1 min", 60 and 119 both give "1
// min". Zero and negative values give "0 min".
QString InsightsPageState::duration(qint64 seconds)
{
    if (seconds <= 0)
        return QStringLiteral("0 min");
    if (seconds < 60)
        return QStringLiteral("Less than 1 min");
    return QString::number(seconds / 60) + QStringLiteral(" min");
}

// Builds the whole page from one source at a time: account figures when present, else local ones.
// Both branches fill three totals, which match the three columns made in the view's constructor.
// Numbers passed through the lambda get the locale's digits and grouping.
InsightsPageState InsightsPageState::make(const WorkspaceActivity &local, const std::optional<SyncInsights> &remote,
                                          const std::optional<QString> &notice, bool loading, const QLocale &locale)
{
    InsightsPageState s;
    const auto number = [&](qint64 n) { return locale.toString(n); };
    // A notice wins over the loading text. A reload with figures already on the page shows
    // neither, so the page does not flicker between texts.
    if (notice)
        s.notice = notice;
    else if (loading && !remote)
        s.notice = QStringLiteral("Loading your account activity\u2026");
    s.remote = remote.has_value();
    if (remote) {
        s.totals = {{QStringLiteral("Dictated words"), number(remote->totals.dictatedWords)},
                    {QStringLiteral("Dictations"), number(remote->totals.dictations)},
                    {QStringLiteral("Other notes"), number(remote->totals.meetings)}};
        s.week = WorkspaceActivity::Day::week(*remote);
        s.chartSubtitle = QStringLiteral("Words from dictations saved to your account.");
        s.emptyText = QStringLiteral("No dictated words saved during this week.");
        s.detailsTitle = QStringLiteral("Account activity");
        s.details = {
            {QStringLiteral("Meeting recording time"), duration(remote->totals.meetingSeconds)},
            {QStringLiteral("Online recognition sessions, last 30 days"), number(remote->cloudRecognition.sessions)},
            {QStringLiteral("Audio processed, last 30 days"), duration(remote->cloudRecognition.audioSeconds)},
            {QStringLiteral("Saved notes"),
             number(remote->storage.noteCount) + QStringLiteral(" of ") + number(remote->storage.noteLimit)},
        };
        s.explanation = QStringLiteral(
                            "Based on notes saved to your account. Other notes include meeting notes and Notepads. "
                            "Local-only activity is excluded. Recording time includes pauses; it does not measure "
                            "speaking speed or accuracy. Days follow ")
                        + remote->timeZone + QLatin1Char('.');
        // With account figures the card can be shared even when the totals are zero; the local
        // branch asks for at least one dictation.
        s.shareEnabled = true;
    } else {
        s.totals = {{QStringLiteral("Dictated words"), number(local.words)},
                    {QStringLiteral("Dictations"), number(local.dictations)},
                    {QStringLiteral("Meetings"), number(local.meetings)}};
        s.week = local.days;
        s.chartSubtitle = QStringLiteral("Words from live dictations on this computer.");
        s.emptyText = QStringLiteral("Your activity will appear after your first dictation.");
        s.detailsTitle = QStringLiteral("Recording activity");
        // The recording time is cut to whole minutes, so 90 seconds show as 1 min. A missing rate
        // is spelled out instead of shown as zero.
        s.details = {
            {QStringLiteral("Dictation recording time"),
             QString::number(qint64(local.recordingSeconds / 60)) + QStringLiteral(" min")},
            {QStringLiteral("Words per recording minute"),
             local.wordsPerMinute ? QString::number(*local.wordsPerMinute) : QStringLiteral("Not enough data")},
        };
        s.explanation = QStringLiteral(
            "Based on the history currently available on this computer. Imports are excluded. Recording time "
            "includes pauses, so this is not a speaking-speed or accuracy measurement. Private sessions disappear "
            "when their local session history is cleared.");
        s.shareEnabled = local.dictations > 0;
    }
    // True for a week of zeros and also for a list without days, since none_of holds on an empty
    // range. render() then swaps the chart for the empty text.
    s.chartEmpty = std::none_of(s.week.begin(), s.week.end(), [](const WorkspaceActivity::Day &d) { return d.words != 0; });
    return s;
}

namespace {

// Height of the strip under the bars for the weekday names. barRect and paintEvent both subtract
// it, so bars and baseline stay aligned.
constexpr int labelHeight = 22;

// One bar of the chart for assistive tools.
class BarAccessible : public QAccessibleInterface
{
public:
    BarAccessible(ActivityChart *chart, int index) : m_chart(chart), m_index(index) {}
    // The chart can go away or get fewer days while an assistive tool still holds this bar, so
    // text() and rect() ask here first.
    bool isValid() const override { return m_chart && m_index < m_chart->days().size(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_chart ? m_chart->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_chart); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name)
            return m_chart->barName(m_index);
        if (t == QAccessible::Value || t == QAccessible::Description)
            return m_chart->barValue(m_index);
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = m_chart->barRect(m_index);
        // Assistive tools work in screen coordinates, while barRect answers in the chart's own.
        return QRect(m_chart->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override { return {}; }

private:
    QPointer<ActivityChart> m_chart;
    int m_index;
};

// Presents the chart as a parent with one child for each day. The children are made on demand and
// registered with Qt, and this object keeps their ids.
class ChartAccessible : public QAccessibleWidget
{
public:
    explicit ChartAccessible(ActivityChart *chart) : QAccessibleWidget(chart, QAccessible::Chart) {}
    // The bars are not QObjects and have no owner that would delete them, so their registered
    // interfaces are released here by id.
    ~ChartAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_bars))
            QAccessible::deleteAccessibleInterface(id);
    }
    ActivityChart *chart() const { return static_cast<ActivityChart *>(widget()); }
    int childCount() const override { return int(chart()->days().size()); }
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Fills the list in order up to the index asked for, so a bar's place in m_bars equals its
        // day. Asking for 3 first creates bars 0 to 3. The list does not shrink with the days;
        // isValid covers the surplus.
        while (m_bars.size() <= index) {
            auto *bar = new BarAccessible(chart(), int(m_bars.size()));
            m_bars.append(QAccessible::registerAccessibleInterface(bar));
        }
        return QAccessible::accessibleInterface(m_bars[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Searches just the bars already created; an interface that child() has not handed out
        // gives -1.
        for (qsizetype i = 0; i < m_bars.size(); ++i)
            if (QAccessible::accessibleInterface(m_bars[i]) == child)
                return int(i);
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QPoint local = chart()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (chart()->barRect(i).contains(local))
                return child(i);
        return nullptr;
    }

private:
    mutable QList<QAccessible::Id> m_bars;
};

// Qt calls this with class names when it needs an interface for an object. Returning null leaves
// other classes to the other factories, and the widget check comes before the cast.
QAccessibleInterface *chartFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("quenmar::ActivityChart") && object && object->isWidgetType())
        return new ChartAccessible(static_cast<ActivityChart *>(object));
    return nullptr;
}

} // namespace

ActivityChart::ActivityChart(QWidget *parent) : QWidget(parent)
{
    installAccessibility();
    setObjectName(QStringLiteral("insights.chart"));
    setAccessibleName(QStringLiteral("The last seven days"));
    setFixedHeight(210);
}

ActivityChart::~ActivityChart() = default;

void ActivityChart::installAccessibility()
{
    // A static local is initialised once, so the factory is installed with the first chart and not
    // again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(&chartFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void ActivityChart::setDays(const QList<WorkspaceActivity::Day> &days, const QLocale &locale)
{
    // render() passes the days whenever any part of the page changed, so equal data ends here
    // without a repaint or an accessibility event.
    if (days == m_days && locale == m_locale)
        return;
    m_days = days;
    m_locale = locale;
    update();
    // The number of children may have changed, so a listening tool is told to read them again.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

QString ActivityChart::barName(int index) const
{
    // value() gives a default day for an index out of range, where operator[] would not allow one.
    return abbreviatedDate(m_days.value(index).date, m_locale);
}

QString ActivityChart::barValue(int index) const
{
    return m_locale.toString(m_days.value(index).words) + QStringLiteral(" words");
}

// The one place that computes a bar, used by painting, hit tests and accessibility. The index must
// be in range unless the list is empty. In a chart 700 wide and 210 high with seven days, a slot
// is 100, a bar min(60, 56) = 56 and the area 210 - 22 - 8 = 180. Day 2 with 50 of at most 200
// words gets x = 200 + 22 = 222, height 45 and y = 135.
QRect ActivityChart::barRect(int index) const
{
    if (m_days.isEmpty())
        return {};
    const int count = int(m_days.size());
    const qreal slot = qreal(width()) / count;
    const qreal barWidth = std::min<qreal>(slot * 0.6, 56);
    // Starting at 1 keeps the division below defined when no day has words.
    qint64 top = 1;
    for (const auto &d : m_days)
        top = std::max(top, d.words);
    const qreal area = height() - labelHeight - 8;
    // Small days stay visible: 1 word against 1000 would be 0.18 pixels high and is raised to 2.
    // Days without words get height 0, and paintEvent draws no bar for them.
    const qreal h = m_days[index].words <= 0 ? 0 : std::max<qreal>(2, area * qreal(m_days[index].words) / qreal(top));
    const qreal x = slot * index + (slot - barWidth) / 2;
    return QRectF(x, area - h, barWidth, h).toAlignedRect();
}

void ActivityChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const WorkspaceScheme scheme = workspaceScheme(this);
    const qreal area = height() - labelHeight - 8;
    painter.fillRect(QRectF(0, area, width(), 1), WorkspaceColor::line.resolve(scheme));
    painter.setFont(workspaceFont(WorkspaceTextStyle::caption));
    // The guard avoids a division by zero; without days the loop does not run and just the
    // baseline is drawn.
    const qreal slot = m_days.isEmpty() ? 0 : qreal(width()) / m_days.size();
    for (int i = 0; i < m_days.size(); ++i) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(WorkspaceColor::accent.resolve(scheme));
        const QRect bar = barRect(i);
        if (bar.height() > 0)
            painter.drawRoundedRect(bar, 4, 4);
        painter.setPen(WorkspaceColor::secondary.resolve(scheme));
        // The weekday is taken in the computer's time zone, since the same instant can fall on
        // different days in different zones.
        const QDate date = m_days[i].date.toDateTime().toTimeZone(QTimeZone::systemTimeZone()).date();
        painter.drawText(QRectF(slot * i, area + 6, slot, labelHeight), Qt::AlignHCenter | Qt::AlignTop,
                         m_locale.dayName(date.dayOfWeek(), QLocale::ShortFormat));
    }
}

namespace {

// The account controller as the Analytics page reads it.
class AccountInsights final : public InsightsSource
{
public:
    // Held through a QPointer, so after the controller is gone user() reports nobody signed in.
    explicit AccountInsights(AccountController *account) : m_account(account) {}
    std::optional<QString> user() const override
    {
        if (!m_account || !m_account->session())
            return std::nullopt;
        return m_account->session()->user.id.toString(QUuid::WithoutBraces);
    }
    QCoro::Task<SyncInsights> insights(QString timeZone) override
    {
        // The throw leaves this plain function at the call itself, which WorkspaceAnalytics::load
        // makes inside its try block. There it ends in the failed notice.
        if (!m_account)
            throw NativeIssue(AccountController::unavailableSentence);
        return m_account->insights(std::move(timeZone));
    }

private:
    QPointer<AccountController> m_account;
};

// Made without a parent; the label gets one when its layout joins the card.
WorkspaceLabel *metricValue()
{
    auto *value = new WorkspaceLabel({}, WorkspaceTextStyle::title, {WorkspaceColor::ink});
    QFont font = value->font();
    font.setPixelSize(34);
    font.setWeight(QFont::DemiBold);
    font.setStyleHint(QFont::SansSerif);
    value->setFont(font);
    return value;
}

QString unrenderedSentence()
{
    return QStringLiteral("Could not create the share card. Try again.");
}

QString unsavedSentence(const QString &reason)
{
    return QStringLiteral("Could not save the share card: ") + reason;
}

} // namespace

// Builds the widgets once and then calls render(), which fills in the real texts. The header texts
// given here are starting values that render() replaces to suit the source in use.
WorkspaceInsightsView::WorkspaceInsightsView(Inputs inputs, QWidget *parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_calendar(WorkspaceActivity::deviceCalendar())
{
    setObjectName(QStringLiteral("workspace.insights"));
    setAccessibleName(QStringLiteral("Analytics"));
    QVBoxLayout *page = Parts::column(this, 24);

    m_notice = Parts::note({});
    m_notice->setObjectName(QStringLiteral("workspace.insights.notice"));
    page->addWidget(m_notice);

    auto *totals = new WorkspaceCard(24, this);
    auto *row = new QHBoxLayout;
    row->setSpacing(32);
    for (int i = 0; i < 3; ++i) {
        auto *column = new QVBoxLayout;
        column->setSpacing(8);
        auto *value = metricValue();
        auto *title = new WorkspaceLabel({}, WorkspaceTextStyle::callout, {WorkspaceColor::secondary});
        column->addWidget(value);
        column->addWidget(title);
        row->addLayout(column, 1);
        m_totals.append(std::pair(value, title));
    }
    totals->content()->addLayout(row);
    page->addWidget(totals);

    auto *share = new QHBoxLayout;
    share->setSpacing(12);
    m_share = new WorkspaceButton(QStringLiteral("Share card"), QStringLiteral("square.and.arrow.down"));
    m_share->setObjectName(QStringLiteral("insights.share-card"));
    m_share->setAccessibleName(m_share->text());
    m_share->setToolTip(QStringLiteral("Save a picture of your totals. It holds counts only, never your words."));
    m_shareHint = Parts::note(QStringLiteral("Dictate something first. The card shows your totals."));
    m_cardErrorLine = Parts::warning({});
    m_share->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    share->addWidget(m_share);
    share->addWidget(m_shareHint, 1);
    share->addWidget(m_cardErrorLine, 1);
    share->addStretch();
    page->addLayout(share);

    auto *chartCard = new WorkspaceCard(24, this);
    chartCard->content()->setSpacing(18);
    m_chartHeader = new WorkspaceSectionHeader(QStringLiteral("The last seven days"), QStringLiteral("chart.bar.xaxis"),
                                               QStringLiteral("Words from live dictations on this computer."));
    m_chart = new ActivityChart;
    m_chartEmpty = new WorkspaceLabel({}, WorkspaceTextStyle::body, {WorkspaceColor::secondary});
    m_chartEmpty->setAlignment(Qt::AlignCenter);
    m_chartEmpty->setMinimumHeight(160);
    m_chartEmpty->setWordWrap(true);
    chartCard->content()->addWidget(m_chartHeader);
    chartCard->content()->addWidget(m_chart);
    chartCard->content()->addWidget(m_chartEmpty);
    page->addWidget(chartCard);

    auto *details = new WorkspaceCard(24, this);
    details->content()->setSpacing(12);
    m_detailsHeader = new WorkspaceSectionHeader(QStringLiteral("Recording activity"), QStringLiteral("waveform"));
    m_detailRows = new QWidget;
    // render() casts this widget's layout to a grid and refills it, so the layout must exist
    // before the first render and stay a QGridLayout.
    new QGridLayout(m_detailRows);
    m_explanation = Parts::note({});
    details->content()->addWidget(m_detailsHeader);
    details->content()->addWidget(m_detailRows);
    details->content()->addWidget(m_explanation);
    page->addWidget(details);

    connect(m_share, &QPushButton::clicked, this, [this] {
        // shareCard() runs at the click and its result is passed by value, so figures that change
        // while the dialog is open do not alter the picture.
        m_saving = TaskHandle([this](std::stop_token) -> QCoro::Task<> { co_await saveShareCard(shareCard()); });
    });
    connect(&m_analytics, &WorkspaceAnalytics::changed, this, &WorkspaceInsightsView::scheduleRender);
    render();
}

WorkspaceInsightsView::~WorkspaceInsightsView() = default;

// Connects a view to the live host. The constructor itself takes plain inputs and needs no host.
WorkspaceInsightsView *WorkspaceInsightsView::make(WorkspacePageHost &model, QWidget *parent)
{
    HostPointer<WorkspacePageHost> owner(&model);
    Inputs inputs{
        .history = [owner] { return owner ? owner->historyState().history : QList<SavedTranscript>(); },
        .source = std::make_shared<AccountInsights>(&model.account()),
        .dialogs = model.services().dialogs,
        .locale = QLocale(),
    };
    auto *view = new WorkspaceInsightsView(std::move(inputs), parent);
    model.onChanged(view, [view] { view->scheduleRender(); });
    connect(&model.account(), &AccountController::sessionChanged, view, &WorkspaceInsightsView::accountChanged);
    return view;
}

WorkspaceActivity WorkspaceInsightsView::localFigures()
{
    // The clock is read anew on each call, so the week moves on with the date as the page renders
    // again.
    return WorkspaceActivity(m_inputs.history(), m_inputs.now(), *m_calendar, m_counts);
}

ShareCardModel WorkspaceInsightsView::shareCard()
{
    return ShareCardModel::make(m_analytics.insights(), localFigures(), m_inputs.locale);
}

// Draws the card, asks for a path and writes the file. A failure to draw or write ends up in
// m_cardError, which render() shows beside the button.
QCoro::Task<> WorkspaceInsightsView::saveShareCard(ShareCardModel card)
{
    // The message from an earlier attempt is cleared first, so it does not stand there during the
    // new one.
    m_cardError.reset();
    scheduleRender();
    const std::optional<QByteArray> png = AnalyticsShareCard::png(card);
    if (!png) {
        m_cardError = unrenderedSentence();
        scheduleRender();
        co_return;
    }
    // Without a dialog service, or while another panel is open, the save ends quietly and leaves
    // no error.
    if (!m_inputs.dialogs || m_inputs.dialogs->panelOpen())
        co_return;
    QPointer<WorkspaceInsightsView> self(this);
    const QString title = QStringLiteral("Save share card");
    const QString suggested = QStringLiteral("quenmar-analytics.png");
    const QStringList types{QStringLiteral("PNG image (*.png)")};
    const std::optional<QString> path = co_await m_inputs.dialogs->saveFile(title, suggested, types);
    // The view may be destroyed while the dialog is open, so self is checked before any member is
    // used. No path means the user cancelled, which is not an error.
    if (!self || !path)
        co_return;
    // QSaveFile writes to a temporary file and replaces the target in commit(). The chain stops at
    // the first failure, so a failed open or a short write never reaches commit() and a file
    // already at that path stays as it was.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*png) != png->size() || !file.commit())
        m_cardError = unsavedSentence(file.errorString());
    scheduleRender();
}

void WorkspaceInsightsView::startLoad()
{
    // Remembers whom this load is for; accountChanged compares against it.
    m_loadKey = m_inputs.source->user();
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    m_load = TaskHandle([this, zone](std::stop_token) -> QCoro::Task<> { co_await m_analytics.load(*m_inputs.source, zone); });
}

void WorkspaceInsightsView::accountChanged()
{
    // A hidden page does not load here, because showEvent starts a load anyway.
    if (isVisible() && m_loadKey != std::optional(m_inputs.source->user()))
        startLoad();
}

void WorkspaceInsightsView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as a minimised window coming back. They
    // start no new load, and hideEvent skips them in the same way.
    if (!event->spontaneous())
        startLoad();
}

void WorkspaceInsightsView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        // Replaces the handle of the running load with an empty one and forgets its user.
        m_load = TaskHandle();
        m_loadKey.reset();
    }
}

void WorkspaceInsightsView::scheduleRender()
{
    // Changes from the host, the analytics and the share card can arrive together; the flag merges
    // them into one render on the next pass of the event loop.
    if (m_renderPending)
        return;
    m_renderPending = true;
    QTimer::singleShot(0, this, [this] { render(); });
}

void WorkspaceInsightsView::render()
{
    // Cleared before the early return below, or an unchanged state would block later renders.
    m_renderPending = false;
    const InsightsPageState s = InsightsPageState::make(localFigures(), m_analytics.insights(), m_analytics.notice(),
                                                        m_analytics.loading(), m_inputs.locale);
    // The card error is not part of InsightsPageState, so its line is updated before the
    // comparison; after it, a new error on an unchanged page would not show.
    m_cardErrorLine->setText(m_cardError.value_or(QString()));
    m_cardErrorLine->setVisible(m_cardError.has_value());
    // m_everRendered is needed because m_shown starts with default values: a first state equal to
    // those would otherwise be skipped.
    if (m_everRendered && s == m_shown)
        return;
    m_everRendered = true;
    m_notice->setText(s.notice.value_or(QString()));
    m_notice->setVisible(s.notice.has_value());
    for (qsizetype i = 0; i < m_totals.size() && i < s.totals.size(); ++i) {
        m_totals[i].first->setText(s.totals[i].second);
        // The accessible name joins title and figure, as in "Dictations: 12", since the number
        // alone does not say what it counts.
        m_totals[i].first->setAccessibleName(s.totals[i].first + QStringLiteral(": ") + s.totals[i].second);
        m_totals[i].second->setText(s.totals[i].first);
    }
    m_share->setEnabled(s.shareEnabled);
    m_shareHint->setVisible(!s.shareEnabled);
    m_chartHeader->subtitle()->setText(s.chartSubtitle);
    m_chart->setDays(s.week, m_inputs.locale);
    m_chart->setVisible(!s.chartEmpty);
    m_chartEmpty->setText(s.emptyText);
    m_chartEmpty->setVisible(s.chartEmpty);
    m_detailsHeader->title()->setText(s.detailsTitle);
    auto *grid = static_cast<QGridLayout *>(m_detailRows->layout());
    // The number of detail rows depends on the source, four for the account and two for local
    // activity, so the grid is emptied and filled again.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < s.details.size(); ++i) {
        grid->addWidget(new WorkspaceLabel(s.details[i].first, WorkspaceTextStyle::body, {WorkspaceColor::ink}), i, 0);
        auto *value = new WorkspaceLabel(s.details[i].second, WorkspaceTextStyle::body, {WorkspaceColor::ink});
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(value, i, 1);
    }
    m_explanation->setText(s.explanation);
    // Stored at the end, when the widgets match it; the next render compares against this state.
    m_shown = s;
}

} // namespace quenmar
