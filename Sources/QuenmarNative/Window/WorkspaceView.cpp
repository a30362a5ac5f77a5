/*
 * Lays out the workspace window's content and keeps it in step with the model: the sidebar, a
 * header, a scrolling stack of notices above the current page, and the capture strip. A change in
 * the model or the backup leads to render(), which first settles the window's state, then updates
 * each part from it and emits rendered() for the capture pages. Pages come from a table of
 * factories on their first visit and are then kept, hidden while another shows. Dialogs and nearly
 * all notices exist only while the state calls for them. Scrolling waits until the new content is
 * laid out.
 */
#include "QuenmarNative/Window/WorkspaceView.h"

#include "QuenmarNative/Account/AccountBackupController.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/Views/AccountSettingsView.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Notebook/Views/MeetingNotebookView.h"
#include "QuenmarNative/History/Views/DictationCorrectionEditor.h"
#include "QuenmarNative/History/Views/SelectionSheet.h"
#include "QuenmarNative/Settings/Views/DictionarySettings.h"
#include "QuenmarNative/Settings/Views/FirstRunTryoutSheet.h"
#include "QuenmarNative/Settings/Views/SettingsImportSheet.h"
#include "QuenmarNative/Workspace/Views/SettingsPage.h"
#include "QuenmarNative/Settings/Views/WritingSettings.h"
#include "QuenmarNative/Window/AccessibilitySwitchNotice.h"
#include "QuenmarNative/Workspace/Views/CaptureControls.h"
#include "QuenmarNative/Workspace/Views/CaptureStatusStrip.h"
#include "QuenmarNative/Workspace/Views/CaptureWorkspaceView.h"
#include "QuenmarNative/Workspace/MeetingAllowanceTask.h"
#include "QuenmarNative/Shared/PinButton.h"
#include "QuenmarNative/Window/WorkspaceAccountMenu.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Window/WorkspaceHelp.h"
#include "QuenmarNative/Workspace/Views/WorkspaceInsights.h"
#include "QuenmarNative/Workspace/Views/WorkspaceIntegrations.h"
#include "QuenmarNative/Workspace/Views/WorkspaceInvite.h"
#include "QuenmarNative/Workspace/Views/WorkspaceNotifications.h"
#include "QuenmarNative/Workspace/Views/WorkspaceScratchpad.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceShadowCaster.h"
#include "QuenmarNative/Workspace/WorkspaceShellRules.h"
#include "QuenmarNative/Window/WorkspaceSidebar.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"
#include "QuenmarNative/Workspace/Views/WorkspaceTeam.h"
#include "QuenmarNative/Workspace/Views/WorkspaceVoiceControlsView.h"
#include "QuenmarNative/Settings/Views/PersonalizationSettings.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace quenmar {

namespace R = WorkspaceShellRules;
namespace C = WorkspaceColor;

namespace {

// Caps the stack of notices and pages, so that text lines stay readable in a wide window. The
// canvas fills what is left.
constexpr int pageWidthLimit = 1040;

// The error notice's frame: the accent at 8 % in a 14-pixel rounded rectangle, a 25 % outline.
class NoticeFrame : public QWidget
{
public:
    explicit NoticeFrame(QWidget *parent) : QWidget(parent)
    {
        new WorkspaceShadowCaster(this, 14, [] { return WorkspaceShadow{{C::ink, 0.06}, 12, 0, 4}; });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.fillRect(rect(), C::canvas.resolve(scheme)); // under the translucent fill
        painter.setPen(QPen(WorkspaceTint{C::accent, 0.25}.resolve(scheme), 1));
        painter.setBrush(WorkspaceTint{C::accent, 0.08}.resolve(scheme));
        // The half-pixel inset keeps the 1-pixel outline on whole pixels and inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// The capture strip under the page: the surface colour with a hairline along its top.
class CaptureStrip : public QWidget
{
public:
    // Makes only the empty row. The view adds the status content through layout() afterwards, so a
    // layout must be set here.
    explicit CaptureStrip(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("capture.strip"));
        setMinimumHeight(48);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(24, 10, 24, 10);
        row->setSpacing(12);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.fillRect(rect(), C::surface.resolve(scheme));
        painter.fillRect(QRect(0, 0, width(), 1), C::line.resolve(scheme));
    }
};

// A 1-pixel rule in the line colour.
class Rule : public QWidget
{
public:
    // Only the thickness is fixed; the layout that holds the rule stretches it along its length.
    Rule(Qt::Orientation orientation, QWidget *parent) : QWidget(parent)
    {
        if (orientation == Qt::Vertical)
            setFixedWidth(1);
        else
            setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), C::line.resolve(workspaceScheme(this)));
    }
};

// The canvas behind the pages.
class Canvas : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), C::canvas.resolve(workspaceScheme(this))); }
};

QWidget *emptySlot(WorkspacePage page)
{
    auto *slot = new QWidget;
    slot->setObjectName(QStringLiteral("page.") + rawValue(page));
    slot->setAccessibleName(title(page));
    return slot;
}

// The page is a template argument, not a parameter, so that each instance is a plain function that
// fits the table's factory type. Each instance follows rendered(), so the page is updated within
// the same pass as the rest of the window.
template<WorkspacePage page>
QWidget *capturePage(WorkspaceView &view)
{
    auto *made = new CaptureWorkspaceView(page, view.model(), view.state(), [&view] { view.refresh(); });
    QObject::connect(&view, &WorkspaceView::rendered, made, &CaptureWorkspaceView::render);
    return made;
}

QWidget *settingsPage(WorkspaceView &view)
{
    return new SettingsPage(view.model(), view.state());
}

// The Dictionary page is the settings page's dictionary card on its own, locking itself while
// an account operation runs (on the settings page its group does).
QWidget *dictionaryPage(WorkspaceView &view)
{
    auto *card = new DictionarySettings(view.state(), true);
    card->setAccessibleName(title(WorkspacePage::dictionary));
    return card;
}

QWidget *mobilePage(WorkspaceView &view)
{
    AppModel &model = view.model();
    // The way back is settled when the page is made: the meeting page in meeting mode, otherwise
    // the dictation page.
    const WorkspacePage back = model.display().mode == CaptureMode::meeting ? WorkspacePage::meeting : WorkspacePage::dictation;
    auto *placeholder = new WorkspacePlaceholderView(WorkspacePage::mobile, back,
                                                     [&model](WorkspacePage page) { model.selectWorkspacePage(page); });
    placeholder->setAccessibleName(title(WorkspacePage::mobile));
    return placeholder;
}

QWidget *accountPage(WorkspaceView &view)
{
    AppModel &model = view.model();
    auto *page = new AccountSettingsView(model, model.account());
    page->setAccessibleName(title(WorkspacePage::account));
    return page;
}

QWidget *notificationsPage(WorkspaceView &view)
{
    return new WorkspaceNotificationsView(view.model());
}

QWidget *referralsPage(WorkspaceView &view)
{
    return WorkspaceInviteView::make(view.model());
}

QWidget *teamPage(WorkspaceView &view)
{
    return WorkspaceTeamView::make(view.model());
}

QWidget *helpPage(WorkspaceView &view)
{
    return new WorkspaceHelpView(view.model());
}

QWidget *insightsPage(WorkspaceView &view)
{
    return WorkspaceInsightsView::make(view.model());
}

QWidget *integrationsPage(WorkspaceView &view)
{
    return WorkspaceIntegrationsView::make(view.model());
}

// The transforms page shows the Notepad with its rewrite first.
template<bool actionsFirst>
QWidget *scratchpadPage(WorkspaceView &view)
{
    // The scratchpad and transforms rows each make a view of their own, both over the scratchpad
    // that the model hands out.
    AppModel &model = view.model();
    return new WorkspaceScratchpadView(model, model.scratchpad(), actionsFirst);
}

// The Snippets page is the snippets section of the personalisation view.
QWidget *snippetsPage(WorkspaceView &view)
{
    auto *widget = new PersonalizationSettings(&view.model(), PersonalizationSettings::Section::snippets);
    widget->setAccessibleName(title(WorkspacePage::snippets));
    return widget;
}

// The Writing style page: the settings page's "Writing" card first, locking itself while an
// account operation runs, then the writing styles.
QWidget *stylePage(WorkspaceView &view)
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page.writing-style"));
    page->setAccessibleName(title(WorkspacePage::style));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    // The same spacing as the stack's own, so the two sections look like separate cards of the
    // page.
    column->setSpacing(24);
    column->addWidget(new WritingSettings(view.state(), true, page));
    column->addWidget(new PersonalizationSettings(&view.model(), PersonalizationSettings::Section::style, std::nullopt, page));
    return page;
}

QWidget *voiceControlsPage(WorkspaceView &view)
{
    AppModel &model = view.model();
    return new WorkspaceVoiceControlsView(&model, &model.voiceControls());
}

template<WorkspacePage page>
QWidget *slotOf(WorkspaceView &)
{
    return emptySlot(page);
}

// One row per page, in the enumeration's order; each page's view replaces its empty slot here.
constexpr std::array<std::pair<WorkspacePage, WorkspaceView::PageFactory>, 17> pageTable{{
    {WorkspacePage::dictation, &capturePage<WorkspacePage::dictation>},
    {WorkspacePage::meeting, &capturePage<WorkspacePage::meeting>},
    {WorkspacePage::insights, &insightsPage},
    {WorkspacePage::scratchpad, &scratchpadPage<false>},
    {WorkspacePage::dictionary, &dictionaryPage},
    {WorkspacePage::snippets, &snippetsPage},
    {WorkspacePage::style, &stylePage},
    {WorkspacePage::transforms, &scratchpadPage<true>},
    {WorkspacePage::integrations, &integrationsPage},
    {WorkspacePage::mobile, &mobilePage},
    {WorkspacePage::team, &teamPage},
    {WorkspacePage::referrals, &referralsPage},
    {WorkspacePage::voiceControls, &voiceControlsPage},
    {WorkspacePage::account, &accountPage},
    {WorkspacePage::notifications, &notificationsPage},
    {WorkspacePage::help, &helpPage},
    {WorkspacePage::settings, &settingsPage},
}};

} // namespace

// Searches the table row by row. A page with no row falls back to the first one, dictation, so the
// caller gets a factory to call in every case.
WorkspaceView::PageFactory WorkspaceView::pageFactory(WorkspacePage page)
{
    for (const auto &[p, factory] : pageTable)
        if (p == page)
            return factory;
    return pageTable.front().second;
}

// The error notice: its sentence, which the user can select, and a dismiss button.
class WorkspaceView::ErrorNotice : public NoticeFrame
{
public:
    // The notice is a child of the stack, so the stack must exist before one is made. The text
    // starts empty and is filled by renderNotices() on each pass.
    explicit ErrorNotice(WorkspaceView *view) : NoticeFrame(view->m_stack)
    {
        setObjectName(QStringLiteral("workspace.error"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        m_tile = new QLabel(this);
        m_tile->setObjectName(QStringLiteral("workspace.error.symbol"));
        m_tile->setFixedSize(32, 32);
        m_tile->setAlignment(Qt::AlignCenter);
        paintTile();
        row->addWidget(m_tile, 0, Qt::AlignVCenter);
        text = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::warning}, this))->wrapping()->selectable();
        text->setObjectName(QStringLiteral("workspace.error.message"));
        row->addWidget(text, 1);
        auto *dismiss = WorkspaceButton::iconOnly(QStringLiteral("xmark"), QStringLiteral("Dismiss error"), this);
        dismiss->setObjectName(QStringLiteral("workspace.error.dismiss"));
        row->addWidget(dismiss, 0, Qt::AlignVCenter);
        AppModel *model = view->m_model;
        // Clears the error in the model only. The notice itself goes when a later render() finds
        // no error to show.
        connect(dismiss, &QPushButton::clicked, model, [model] { model->setError(std::nullopt); });
    }
    // The pixmap and the style sheet hold colours already resolved for one scheme and do not
    // follow the palette, so applyAppearance() calls this again when the appearance changes.
    void paintTile()
    {
        const WorkspaceScheme scheme = WorkspaceAppearance::shared()->scheme();
        m_tile->setPixmap(WorkspaceSymbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), {15, 15},
                                                   C::warning.resolve(scheme), devicePixelRatioF()));
        m_tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                                  .arg(WorkspaceTint{C::warning, 0.1}.resolve(scheme).name(QColor::HexArgb)));
    }

    WorkspaceLabel *text;

private:
    QLabel *m_tile;
};

// A settings save the store refused: the sentence, then retry or go back to the saved settings.
class WorkspaceView::UnsavedCard : public WorkspaceCard
{
public:
    // Retrying goes straight to the model, while going back to the saved settings is confirmed
    // first, because it throws the edits away. renderNotices() fills the message and enables the
    // buttons.
    explicit UnsavedCard(WorkspaceView *view) : WorkspaceCard(24, view->m_stack)
    {
        setObjectName(QStringLiteral("settings.unsaved"));
        content()->addWidget(new WorkspaceLabel(R::unsavedSettingsTitle, WorkspaceTextStyle::headline, {C::ink}, this));
        message = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::ink}, this))->wrapping()->selectable();
        message->setObjectName(QStringLiteral("settings.unsaved.message"));
        content()->addWidget(message);
        content()->addWidget((new WorkspaceLabel(R::unsavedSettingsHint, WorkspaceTextStyle::callout, {C::secondary}, this))->wrapping());
        auto *actions = new QWidget(this);
        auto *actionsLayout = new WorkspaceFitLayout(12, 12, actions);
        retry = new WorkspaceButton(QStringLiteral("Retry saving"), actions);
        retry->setObjectName(QStringLiteral("settings.retry-save"));
        retry->setProminent(true);
        useSaved = new WorkspaceButton(QStringLiteral("Use saved settings"), actions);
        useSaved->setObjectName(QStringLiteral("settings.use-saved"));
        actionsLayout->addWidget(retry);
        actionsLayout->addWidget(useSaved);
        content()->addWidget(actions);
        connect(retry, &QPushButton::clicked, view->m_model, &AppModel::retrySettingsSave);
        connect(useSaved, &QPushButton::clicked, view, &WorkspaceView::askToUseSavedSettings);
    }

    WorkspaceLabel *message;
    WorkspaceButton *retry;
    WorkspaceButton *useSaved;
};

// Meeting work in progress: its title and a local stop that says up front what it keeps and what
// a provider may still bill.
class WorkspaceView::MeetingWorkCard : public WorkspaceCard
{
public:
    // The title is empty until renderNotices() sets it, and the same text becomes the busy
    // indicator's accessible name.
    explicit MeetingWorkCard(WorkspaceView *view) : WorkspaceCard(24, view->m_stack)
    {
        setObjectName(QStringLiteral("meeting.work"));
        content()->setSpacing(12);
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        busy = new BusyIndicator(this);
        busy->setObjectName(QStringLiteral("meeting.work-progress"));
        row->addWidget(busy, 0, Qt::AlignVCenter);
        title = (new WorkspaceLabel(QString(), WorkspaceTextStyle::headline, {C::ink}, this))->wrapping();
        row->addWidget(title, 1);
        cancel = new WorkspaceButton(QStringLiteral("Stop processing"), this);
        cancel->setObjectName(QStringLiteral("meeting.cancel-work"));
        row->addWidget(cancel, 0, Qt::AlignVCenter);
        content()->addLayout(row);
        content()->addWidget((new WorkspaceLabel(QStringLiteral("Original audio and saved transcripts are retained. Stopping local "
                                                                "processing does not cancel a remote provider job or its charges."),
                                                 WorkspaceTextStyle::callout, {C::secondary}, this))
                                 ->wrapping());
        connect(cancel, &QPushButton::clicked, view->m_model, &AppModel::cancelMeetingWork);
    }

    WorkspaceLabel *title;
    BusyIndicator *busy;
    WorkspaceButton *cancel;
};

// Brings one notice in line with whether it is wanted: makes and places it when it is missing,
// keeps it when it is there, and removes it when it is no longer wanted. Returns the notice for
// the caller to fill, or null when there is none, so the caller's block can sit inside the if.
template<typename Notice, typename Make>
Notice *WorkspaceView::present(QPointer<Notice> &notice, bool wanted, Make make)
{
    if (!wanted) {
        if (notice) {
            notice->hide();
            m_stackLayout->removeWidget(notice);
            // Later: the notice's own button may be what asked for its end.
            notice->deleteLater();
            // Deletion comes later and the pointer would stay set until then. Without this, a
            // notice wanted again in the meantime would be taken for the one that is about to go.
            notice.clear();
        }
        return nullptr;
    }
    if (!notice) {
        // Stored before its place is worked out, because the search below looks for this very
        // pointer among the members.
        notice = make();
        // The notices lead the stack in their order: the place is the count of those before it.
        const QWidget *order[] = {m_error, m_unsaved, m_meetingWork, m_meetingLine, m_accessibilitySwitch};
        // With no error shown but the unsaved card up, the meeting work card is third in the order
        // with one notice before it, so it goes in at index 1, ahead of the meeting line. Pages
        // are appended to the same layout and so stay below. A new kind of notice must be added to
        // the order as well, or it would be placed after all the others.
        const auto end = std::find(std::begin(order), std::end(order), notice.data());
        const auto at = std::count_if(std::begin(order), end, [](const QWidget *w) { return w != nullptr; });
        m_stackLayout->insertWidget(int(at), notice);
        // A child made after its window showed waits to be shown itself.
        notice->show();
    }
    return notice;
}

// The order matters: the widgets come first, then the connections, and last the first page and the
// first render(), which writes to nearly all of them.
WorkspaceView::WorkspaceView(AppModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_state(*model), m_shownPage(model->display().workspacePage)
{
    setObjectName(QStringLiteral("workspace"));
    // Both capture pages show the one allowance in the window's state: the account is asked once
    // per identity, whichever of them is on screen.
    MeetingAllowanceTask::Countdown countdown = [account = &model->account()] { return account->meetingCountdown(); };
    // The task works on the window's state, not on the model's display, so it is given render() to
    // call when there is something new to show.
    m_allowance = std::make_unique<MeetingAllowanceTask>(*model, m_state, std::move(countdown), [this] { render(); });
    setMinimumSize(760, 560);
    auto *frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    // Runs when the model has accepted a sidebar click. The click may be on the page already
    // shown, so render() is called here and not left to a change of the model.
    m_sidebar = new WorkspaceSidebar(model, [this] {
        m_state.resetHistoryBrowsing();
        render();
    }, this);
    frame->addWidget(m_sidebar);
    frame->addWidget(new Rule(Qt::Vertical, this));

    auto *main = new Canvas(this);
    main->setObjectName(QStringLiteral("workspace.main"));
    auto *mainColumn = new QVBoxLayout(main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    frame->addWidget(main, 1);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(24, 18, 24, 18);
    header->setSpacing(16);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_title = new WorkspaceLabel(QString(), WorkspaceTextStyle::title, {C::ink}, main);
    m_title->setObjectName(QStringLiteral("workspace.title"));
    m_title->setTextStyle(WorkspaceTextStyle::title, QFont::DemiBold);
    m_subtitle = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, main))->wrapping();
    m_subtitle->setObjectName(QStringLiteral("workspace.subtitle"));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    header->addLayout(titles, 1);
    header->addSpacing(8);
    m_hide = new WorkspaceButton(QStringLiteral("Hide Quenmar"), QStringLiteral("eye.slash"), main);
    m_hide->setObjectName(QStringLiteral("workspace.hide"));
    header->addWidget(m_hide, 0, Qt::AlignVCenter);
    mainColumn->addLayout(header);
    mainColumn->addWidget(new Rule(Qt::Horizontal, main));

    m_scroll = new QScrollArea(main);
    m_scroll->setObjectName(QStringLiteral("workspace.scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width, so the stack is laid out again with the window and
    // needs no horizontal bar.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar stays: Qt 6.4's accessibility bridge could crash when it hid on leaving a tall page.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new Canvas(m_scroll);
    auto *contentRow = new QHBoxLayout(content);
    contentRow->setContentsMargins(0, 0, 0, 0);
    m_stack = new QWidget(content);
    m_stack->setObjectName(QStringLiteral("workspace.top"));
    m_stack->setMaximumWidth(pageWidthLimit);
    m_stackLayout = new QVBoxLayout(m_stack);
    m_stackLayout->setSpacing(24);
    // Keeps a short page at the top, not spread over the height of the viewport.
    m_stackLayout->setAlignment(Qt::AlignTop);
    contentRow->addWidget(m_stack, 1, Qt::AlignTop);
    contentRow->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    m_scroll->setWidget(content);
    mainColumn->addWidget(m_scroll, 1);

    // Notices, in their order above the page: the error, the unsaved settings, the meeting work,
    // the meeting line and the accessibility switch's line. All but the meeting line are made
    // while they show (see present()).
    m_meetingLine = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_stack))->wrapping()->selectable();
    m_stackLayout->addWidget(m_meetingLine);

    m_strip = new CaptureStrip(main);
    m_stripContent = new CaptureStatusStrip(*model, m_state, m_strip);
    m_strip->layout()->addWidget(m_stripContent);
    mainColumn->addWidget(m_strip);

    connect(m_hide, &QPushButton::clicked, model, &AppModel::requestHide);
    // The store keeps the settings: every edit goes to it as soon as it is made.
    connect(model, &AppModel::settingsChanged, model, [model] { model->saveSettings(false); });
    // Both sources lead to the same full pass. render() copes with being called again while it
    // runs, so a change made during a pass needs no special care at its source.
    connect(model, &AppModel::changed, this, &WorkspaceView::render);
    connect(&model->backup(), &AccountBackupController::changed, this, &WorkspaceView::render);
    connect(WorkspaceAppearance::shared(), &WorkspaceAppearance::changed, this, &WorkspaceView::applyAppearance);
    // A hand scroll during a dictation stops following its live end until the next recording.
    connect(m_scroll->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] {
        // This signal comes from actions on the bar and not from setValue(), so the view's own
        // scrolling in followLiveDictation() does not switch the following off.
        if (m_model->display().phase == QLatin1String("listening") && m_model->display().mode == CaptureMode::dictation)
            m_state.followingDictation = false;
    });
    // Starts from the current text, so that the first render() does not take it for newly dictated
    // words and scroll.
    m_partial = model->display().partial;
    // The window's sheets: the first-run try-out while it is offered, the settings import while
    // the model holds a review.
    new FirstRunTryoutSheet(&model->firstRun(), model, this);
    SettingsImportSheet::follow(model, this);
    // The selection commands' sheet and the notice along the window's bottom.
    new SelectionActionsHost(*model, this);
    applyAppearance();
    // render() calls showPage() only when the page differs from the one shown, so the first page
    // has to be made here.
    showPage(m_shownPage);
    render();
}

WorkspaceView::~WorkspaceView() = default;

// The box made by askToUseSavedSettings(), or null when none is up.
QMessageBox *WorkspaceView::savedSettingsConfirmation() const
{
    return m_confirmation;
}

// Null until showPage() has made the current page.
QWidget *WorkspaceView::pageView() const
{
    return m_pages.value(m_shownPage);
}

// Gives the palette to this view and to the window around it, if that is another widget. The
// window can change, so this runs at construction, on each change of appearance, on a new parent
// and on each show.
void WorkspaceView::applyAppearance()
{
    const QPalette palette = WorkspaceAppearance::shared()->palette();
    setPalette(palette);
    if (window() != this)
        window()->setPalette(palette);
    if (m_error)
        m_error->paintTile();
}

void WorkspaceView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    applyAppearance();
    // The window content shown again: a pending meeting request may now be consumed.
    m_state.consumeMeetingRequest();
    render();
}

// Matches the correction editor to the state: closes one whose dictation is no longer the chosen
// one, then opens one if a dictation is chosen and none is open. The editor carries its
// transcript's id as a property, which is how the two are compared.
void WorkspaceView::renderCorrection()
{
    const std::optional<SavedTranscript> &correcting = m_state.correctingDictation;
    if (m_correction && (!correcting || correcting->id != m_correction->property("transcriptID").toUuid())) {
        // done() runs the finished handler below at once, and that handler clears the member too.
        // Closing the old editor before the new one is stored keeps that clear from hitting the
        // new one.
        QPointer<DictationCorrectionEditor> closing = m_correction;
        m_correction.clear();
        closing->done(QDialog::Rejected);
    }
    if (!correcting || m_correction)
        return;
    m_correction = new DictationCorrectionEditor(*m_model, *correcting, size(), this);
    // Compared on the next pass. Without it each render would see a different dictation, then
    // close and reopen the editor.
    m_correction->setProperty("transcriptID", correcting->id);
    m_correction->setAttribute(Qt::WA_DeleteOnClose);
    // The account backup leaves the dictation alone while its editor is on screen.
    new CloudSyncEditorGuard(m_model, m_correction);
    // The handler outlives this call and gets its own copy of the id. It resets the state only if
    // the same dictation is still chosen: when another one has replaced it, the old editor's end
    // must not cancel the new choice.
    const QUuid id = correcting->id;
    connect(m_correction, &QDialog::finished, this, [this, id] {
        if (m_state.correctingDictation && m_state.correctingDictation->id == id)
            m_state.correctingDictation.reset();
        m_correction.clear();
        render();
    });
    // Does not block, so the render pass that opened the editor goes on to its end.
    m_correction->open();
}

// Follows the pattern of renderCorrection() for the question before a meeting is deleted. A delete
// candidate that is a dictation is not handled here and counts as not wanted.
void WorkspaceView::renderDeleteConfirmation()
{
    const std::optional<SavedTranscript> &candidate = m_state.deleteCandidate;
    const bool wanted = candidate && candidate->mode == CaptureMode::meeting;
    if (m_deleteConfirmation && (!wanted || candidate->id != m_deleteConfirmation->property("transcriptID").toUuid())) {
        // Forgotten before it is closed, so the member no longer points to a box on its way out.
        QPointer<QMessageBox> closing = m_deleteConfirmation;
        m_deleteConfirmation.clear();
        closing->close();
    }
    if (!wanted || m_deleteConfirmation)
        return;
    // A meeting without a title is named as "This meeting", never as empty quotes.
    const std::optional<QString> title = candidate->title.isEmpty() ? std::nullopt : std::optional(candidate->title);
    m_deleteConfirmation = deleteMeetingConfirmation(this, title, [this] {
        // The candidate still stored when the user confirms, if any. What came up meanwhile and
        // keeps it is said, never dropped without a word.
        if (!m_state.deleteCandidate)
            return;
        if (const std::optional<QString> blocker = m_model->deleteBlocker(m_state.deleteCandidate->id))
            m_model->setError(*blocker);
        else
            m_model->deleteMeeting(m_state.deleteCandidate->id);
    });
    m_deleteConfirmation->setProperty("transcriptID", candidate->id);
    // However the box ends, its candidate is dropped, or the next render() would ask again. A
    // candidate with another id has been chosen since and is left in place.
    const QUuid id = candidate->id;
    connect(m_deleteConfirmation, &QDialog::finished, this, [this, id] {
        if (m_state.deleteCandidate && m_state.deleteCandidate->id == id)
            m_state.deleteCandidate.reset();
        m_deleteConfirmation.clear();
        render();
    });
}

void WorkspaceView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_correction)
        m_correction->setContainerSize(size());
    // The inset depends on the width, so it follows each resize. The bottom gets 12 pixels more:
    // an inset of 24 gives 36 there.
    const int inset = R::pageInset(width());
    m_stackLayout->setContentsMargins(inset, inset, inset, inset + 12);
}

void WorkspaceView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // With a new parent the view may sit in another window, which then needs the palette as well.
    if (event->type() == QEvent::ParentChange)
        applyAppearance();
}

// Hides the page shown so far and shows the asked one, building it on its first visit. A page that
// is left is only hidden, so it keeps its widgets and what they hold, and the second visit costs
// no rebuild.
void WorkspaceView::showPage(WorkspacePage page)
{
    // Asked for the page already shown, as in the constructor, this hides nothing.
    if (QWidget *old = m_pages.value(m_shownPage); old && m_shownPage != page)
        old->hide();
    m_shownPage = page;
    QWidget *view = m_pages.value(page);
    if (!view) {
        view = pageFactory(page)(*this);
        // Reparenting hides a widget, so the show() at the end is needed for a new page as well as
        // for a kept one.
        view->setParent(m_stack);
        m_stackLayout->addWidget(view);
        m_pages.insert(page, view);
    }
    view->show();
}

// Brings the whole window in line with the model in one pass: the state, the header, the sidebar,
// the notices, the dialogs, the page and the strip, and then any scrolling the changes call for.
void WorkspaceView::render()
{
    // A step of the pass can change the model, whose signal leads straight back here. Such a call
    // leaves a mark and returns, so passes never nest.
    if (m_rendering) {
        m_renderAgain = true;
        return;
    }
    m_rendering = true;
    WorkspaceState::Changes changes;
    // Refreshing the state or the allowance may itself ask for another render. The loop repeats
    // until a round asks for none, so what is drawn below comes from settled state.
    do {
        m_renderAgain = false;
        const auto c = m_state.refresh();
        // Gathered over all rounds: a selection that changes in the first round is no longer new
        // in the second, and its scroll would be lost if only the last result counted.
        changes.selectedMeeting |= c.selectedMeeting;
        changes.selectedHistory |= c.selectedHistory;
        changes.sessionChanged |= c.sessionChanged;
        m_allowance->refresh();
    } while (m_renderAgain);

    const WorkspacePage page = m_model->display().workspacePage;
    m_title->setText(title(page));
    m_subtitle->setText(subtitle(page));
    const bool ready = m_model->shortcuts().shortcutReady;
    m_hide->setEnabled(ready);
    // An equal text is not set again, which spares a change event on each pass.
    if (const QString tip = R::hideToolTip(ready, m_model->hideKeyLabel()); m_hide->toolTip() != tip)
        m_hide->setToolTip(tip);
    m_sidebar->render();
    renderNotices();
    renderCorrection();
    renderDeleteConfirmation();
    if (page != m_shownPage)
        showPage(page);
    m_strip->setVisible(R::showsCaptureStrip(page, m_model->display().phase));
    // Asks whether the strip would show within this view, not whether it is on screen, so it is
    // filled before the window itself appears. A hidden strip is not rendered.
    if (m_strip->isVisibleTo(this))
        m_stripContent->render();
    const int inset = R::pageInset(width());
    m_stackLayout->setContentsMargins(inset, inset, inset, inset + 12);
    setEnabled(!m_state.frameDisabled());
    // Still inside the pass, so a render() that a listening page asks for returns at once instead
    // of recursing.
    Q_EMIT rendered();
    // Released before the scrolling steps, one of which changes the model. A render() asked for
    // from here on runs in full.
    m_rendering = false;

    // Most passes have nothing to do with speech. Comparing the text makes the view scroll for new
    // words only.
    if (m_model->display().partial != m_partial) {
        m_partial = m_model->display().partial;
        followLiveDictation();
    }
    if (changes.sessionChanged)
        followLiveDictation();
    // The request stays with the model while the view is not visible, and showEvent() renders
    // again once it is, so the section is revealed when it can be seen.
    if (page == WorkspacePage::settings && m_model->display().settingsSection && isVisible())
        revealSettingsSection();
    if (changes.selectedMeeting)
        afterLayout([this] { scrollToTop(); });
    if (changes.selectedHistory) {
        // The row is looked up when the scroll runs, not now, because the page may still be adding
        // it. Below 980 pixels of width the view goes to the selected row; at 980 or more, with
        // nothing selected or with no such row, it goes to the top.
        afterLayout([this] {
            QWidget *row = nullptr;
            // A row's object name is its id in upper case without braces, so {3f2a…} is found as
            // 3F2A….
            if (width() < 980 && m_state.selectedHistoryID)
                row = m_stack->findChild<QWidget *>(m_state.selectedHistoryID->toString(QUuid::WithoutBraces).toUpper());
            if (row)
                m_scroll->verticalScrollBar()->setValue(row->mapTo(m_scroll->widget(), QPoint()).y());
            else
                scrollToTop();
        });
    }
}

// Decides for each notice whether it shows, then writes its texts again on each pass, since a
// notice that stays may have a new message. The accessible names are set along with the texts.
void WorkspaceView::renderNotices()
{
    const auto &error = m_model->error();
    const auto &saveError = m_model->settingsState().settingsSaveError;
    const auto &work = m_model->meetingWork();
    // The text is taken from the error without a further check, so showsError() may say yes only
    // when there is one.
    if (ErrorNotice *notice = present(m_error, R::showsError(error, saveError, work.meetingWorkError), [this] {
            return new ErrorNotice(this);
        })) {
        notice->text->setText(*error);
        announceName(notice->text, *error);
    }

    if (UnsavedCard *card = present(m_unsaved, saveError.has_value(), [this] { return new UnsavedCard(this); })) {
        card->message->setText(*saveError);
        announceName(card->message, *saveError);
        // Neither button may act while settings are being saved or replaced or the window's state
        // is busy, as it would start a second change on top of the first.
        const bool blocked = m_model->settingsState().settingsSaving || m_model->settingsState().settingsMutationActive
            || m_state.isBusy();
        card->retry->setEnabled(!blocked);
        card->useSaved->setEnabled(!blocked);
    }

    // Insertion into other apps needs the desktop's accessibility switch: its line stands above
    // every page.
    present(m_accessibilitySwitch, !m_model->availability().accessibilitySwitch.notice.value_or(QString()).isEmpty(),
            [this] { return new AccessibilitySwitchNotice(m_model, m_stack); });

    const auto &workTitle = m_model->availability().meetingWorkTitle;
    if (MeetingWorkCard *card = present(m_meetingWork, workTitle.has_value(), [this] { return new MeetingWorkCard(this); })) {
        card->title->setText(*workTitle);
        announceName(card->busy, *workTitle);
        // Work cannot be stopped from this card while the model's display is hidden.
        card->cancel->setEnabled(!m_model->display().hidden);
    }

    // The capture page's status line says the model's status.
    const std::optional<QString> pageStatus =
        m_state.showsCapture(m_model->display().workspacePage) ? std::optional(m_model->status()) : std::nullopt;
    // One lasting label serves both cases, and its object name tells which one it shows. The error
    // and status cases read their optional directly, so meetingLine() may choose them only when
    // that value is set.
    switch (R::meetingLine(work.meetingWorkError, work.meetingStatus, work.activeMeetingWork, pageStatus)) {
    case R::MeetingLine::error:
        m_meetingLine->setObjectName(QStringLiteral("meeting.work-error"));
        m_meetingLine->setTint({C::warning});
        m_meetingLine->setText(*work.meetingWorkError);
        m_meetingLine->show();
        break;
    case R::MeetingLine::status:
        m_meetingLine->setObjectName(QStringLiteral("meeting.work-status"));
        m_meetingLine->setTint({C::secondary});
        m_meetingLine->setText(*work.meetingStatus);
        m_meetingLine->show();
        break;
    case R::MeetingLine::none:
        // Emptied too: assistive tools still list a hidden label and would read its last sentence.
        m_meetingLine->hide();
        m_meetingLine->clear();
        break;
    }
    // After the switch, so that the name follows the emptied label too.
    announceName(m_meetingLine, m_meetingLine->text());
}

// Asks before unsaved edits are thrown away. A second request while the box is up does nothing.
void WorkspaceView::askToUseSavedSettings()
{
    if (m_confirmation)
        return;
    // Tells the rest of the window that the question is open. The finished handler takes it back
    // whatever the answer, so it cannot stay set after the box has gone.
    m_state.confirmSavedSettings = true;
    auto *box = new QMessageBox(QMessageBox::Warning, R::discardTitle, R::discardTitle, QMessageBox::NoButton, window());
    box->setInformativeText(R::discardMessage);
    box->setObjectName(QStringLiteral("settings.use-saved-confirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *discard = box->addButton(QStringLiteral("Use saved settings"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("settings.use-saved-confirm"));
    QPushButton *keep = box->addButton(QStringLiteral("Keep editing"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("settings.keep-editing"));
    // Both Enter and Escape keep the edits, so discarding takes a deliberate choice of the other
    // button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    m_confirmation = box;
    connect(box, &QMessageBox::finished, this, [this, box, discard] {
        m_state.confirmSavedSettings = false;
        // Only the discard button counts. Closing the box in any other way leaves the edits as
        // they are.
        if (box->clickedButton() == discard) {
            // The replacement is not awaited: this handler returns while it may still be under
            // way.
            [[maybe_unused]] QCoro::Task<> replacing = m_model->useSavedSettings();
        }
    });
    box->open();
}

// Runs a scroll once control is back in the event loop. The timer is tied to this view, so the
// scroll is dropped if the view goes first.
void WorkspaceView::afterLayout(std::function<void()> scroll)
{
    QTimer::singleShot(0, this, [scroll = std::move(scroll)] {
        // What the change added is laid out before the scroll looks at positions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll();
    });
}

void WorkspaceView::scrollToTop()
{
    m_scroll->verticalScrollBar()->setValue(0);
}

// Scrolls to the settings card that the model asks for. render() calls this after showPage() and
// only with a section set, which the direct read of the optional below relies on.
void WorkspaceView::revealSettingsSection()
{
    auto *settings = qobject_cast<SettingsPage *>(pageView());
    // Guarded, because the card may be deleted between now and the scroll.
    QPointer<QWidget> section = settings ? settings->section(*m_model->display().settingsSection) : nullptr;
    // Cleared first: the cards' own renders for this change are queued before the scroll.
    m_model->setSettingsSectionRequest(std::nullopt);
    // The request is already cleared by now, so a section without a card is dropped and not tried
    // again on each render.
    if (!section)
        return;
    afterLayout([this, section] {
        // A hidden card has no useful position to scroll to, so the view stays where it is.
        if (!section || !section->isVisibleTo(m_scroll->widget()))
            return;
        // The page's own inset stays above the card, as above the page's first card.
        const int top = section->mapTo(m_scroll->widget(), QPoint()).y() - R::pageInset(width());
        m_scroll->verticalScrollBar()->setValue(top);
    });
}

// Keeps the end of the live text in view, as long as the user has not scrolled away, the model is
// listening and the dictation page is current.
void WorkspaceView::followLiveDictation()
{
    // Tested now, to spare a needless timer, and again when the scroll runs, since the user may
    // have scrolled or the recording ended in between.
    const auto applies = [this] {
        return m_state.followingDictation && m_model->display().phase == QLatin1String("listening")
            && m_model->display().workspacePage == WorkspacePage::dictation;
    };
    if (!applies())
        return;
    afterLayout([this, applies] {
        if (!applies())
            return;
        QWidget *page = pageView();
        // The page marks the end of its live text with a widget of this name. Without one there is
        // nothing to follow.
        QWidget *end = page ? page->findChild<QWidget *>(QStringLiteral("dictation.live-bottom")) : nullptr;
        if (!end)
            return;
        // Puts the marker's lower edge at the bottom of the viewport: with the edge at 1500 and a
        // viewport 600 high, the bar goes to 900. For text shorter than the viewport the value is
        // negative and Qt clamps it to the top.
        const int bottom = end->mapTo(m_scroll->widget(), QPoint(0, end->height())).y();
        m_scroll->verticalScrollBar()->setValue(bottom - m_scroll->viewport()->height());
    });
}

} // namespace quenmar
