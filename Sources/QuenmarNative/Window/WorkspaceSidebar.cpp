/*
 * Draws the workspace's dark side column and keeps it in step with the model. The constructor
 * builds all the widgets once, and render() then only updates them from the model's display and
 * settings, so it can run as often as the model changes. A click on a page button goes to the
 * model first, and the selected button changes when render() reads the page back. When the page
 * has changed, the button list also scrolls to the new page's button. The colours are resolved for
 * the dark scheme throughout, whatever scheme the rest of the window uses.
 */
#include "QuenmarNative/Window/WorkspaceSidebar.h"

#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Window/WorkspaceAccountMenu.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceShellRules.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace {

using WorkspaceTints::white;

// A panel of the dark column: white at 6 % in a 12-pixel rounded rectangle, outlined at 10 %.
class StatusPanel : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The pen's alpha of 26 out of 255 is the 10 % outline, and the brush's 15 out of 255 the 6 %
    // fill.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
        painter.setBrush(QColor(255, 255, 255, 15));
        // A 1-pixel pen is centred on its path, so the half-pixel inset puts the outline on whole
        // pixels and keeps its outer half from being cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// The pixmap is drawn once, at the parent's device pixel ratio of that moment. A symbol that
// changes later needs its own setPixmap(), as the speech symbol gets in render().
QLabel *symbolLabel(const QString &name, int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setPixmap(WorkspaceSymbols::pixmap(name, {side, side}, WorkspaceColor::accentOnDark.resolve(WorkspaceScheme::dark),
                                              parent->devicePixelRatioF()));
    return label;
}

} // namespace

// The remembered page starts as the model's current one, so the first render() sees no page change
// and leaves the list unscrolled.
WorkspaceSidebar::WorkspaceSidebar(AppModel *model, std::function<void()> pageAccepted, QWidget *parent)
    : QWidget(parent), m_model(model), m_page(model->display().workspacePage)
{
    setObjectName(QStringLiteral("workspace.sidebar"));
    setFixedWidth(224);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 22, 12, 22);
    column->setSpacing(22);

    auto *brand = new QHBoxLayout;
    brand->setContentsMargins(16, 0, 16, 0);
    brand->setSpacing(11);
    brand->addWidget(symbolLabel(QStringLiteral("waveform"), 26, this));
    auto *name = new WorkspaceLabel(QStringLiteral("Quenmar"), WorkspaceTextStyle::title, {white}, this);
    QFont brandFont = workspaceFont(WorkspaceTextStyle::title, QFont::DemiBold);
    // Set after the style's font is fetched, so it replaces that font's size and keeps its family
    // and weight.
    brandFont.setPixelSize(25);
    name->setFont(brandFont);
    brand->addWidget(name, 1);
    column->addLayout(brand);

    m_navigation = new QScrollArea(this);
    m_navigation->setObjectName(QStringLiteral("navigation"));
    m_navigation->setFrameShape(QFrame::NoFrame);
    m_navigation->setWidgetResizable(true);
    m_navigation->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_navigation->viewport()->setAutoFillBackground(false);
    auto *list = new QWidget(m_navigation);
    list->setAutoFillBackground(false);
    auto *groups = new QVBoxLayout(list);
    groups->setContentsMargins(0, 0, 0, 0);
    groups->setSpacing(20);
    for (const WorkspaceNavigationSection &section : WorkspaceNavigationSection::sidebar()) {
        auto *group = new QVBoxLayout;
        group->setSpacing(4);
        auto *heading = new WorkspaceLabel(section.title, WorkspaceTextStyle::caption, {white, 0.62}, list);
        heading->setTextStyle(WorkspaceTextStyle::caption, QFont::DemiBold);
        heading->setContentsMargins(12, 0, 12, 3);
        group->addWidget(heading);
        for (WorkspacePage page : section.pages) {
            auto *button = new SidebarButton(title(page), symbol(page), list);
            button->setObjectName(navigationIdentifier(page));
            // The model may refuse the page, so the callback runs only if the page is the current
            // one afterwards. A click on the page already shown passes this test too, which is how
            // such a click takes the page back to its start.
            connect(button, &QAbstractButton::clicked, this, [this, page, pageAccepted] {
                m_model->selectWorkspacePage(page);
                if (m_model->display().workspacePage == page)
                    pageAccepted();
            });
            // render() and follow() find a page's button through this map, so a page without an
            // entry is neither marked nor scrolled to.
            m_buttons.insert(page, button);
            group->addWidget(button);
        }
        groups->addLayout(group);
    }
    // Absorbs the spare height when the list is shorter than the column, so the groups stay at the
    // top instead of spreading out.
    groups->addStretch();
    m_navigation->setWidget(list);
    // The column's own charcoal shows through the list, and its scroll bar is a dark one.
    list->setAutoFillBackground(false);
    m_navigation->setAutoFillBackground(false);
    QPalette bar = WorkspaceAppearance::palette(WorkspaceScheme::dark);
    bar.setColor(QPalette::Window, WorkspaceColor::charcoal.resolve(WorkspaceScheme::dark));
    bar.setColor(QPalette::Base, WorkspaceColor::charcoal.resolve(WorkspaceScheme::dark));
    m_navigation->verticalScrollBar()->setPalette(bar);
    column->addWidget(m_navigation, 1);

    m_status = new StatusPanel(this);
    m_status->setObjectName(QStringLiteral("workspace.sidebar-status"));
    auto *panel = new QVBoxLayout(m_status);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(12);
    auto *speech = new QHBoxLayout;
    speech->setSpacing(10);
    m_speechSymbol = new QLabel(m_status);
    m_speechSymbol->setFixedSize(28, 28);
    m_speechSymbol->setAlignment(Qt::AlignCenter);
    m_speechSymbol->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20); border-radius: 8px;"));
    speech->addWidget(m_speechSymbol);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The narrow column wraps a long title ("Recoverable meeting") rather than cut it mid-word.
    m_speechTitle = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {white}, m_status))->wrapping();
    m_speechTitle->setTextStyle(WorkspaceTextStyle::callout, QFont::DemiBold);
    m_speechSubtitle = (new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {white, 0.72}, m_status))->wrapping();
    texts->addWidget(m_speechTitle);
    texts->addWidget(m_speechSubtitle);
    speech->addLayout(texts, 1);
    panel->addLayout(speech);

    m_hint = new QWidget(m_status);
    m_hint->setObjectName(QStringLiteral("workspace.shortcut-hint"));
    auto *hint = new WorkspaceFitLayout(8, 6, m_hint);
    m_keys = new WorkspaceKeyCaps(QString(), true, m_hint);
    m_reason = new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {white, 0.72}, m_hint);
    hint->addWidget(m_keys);
    hint->addWidget(m_reason);
    panel->addWidget(m_hint);
    column->addWidget(m_status);

    m_accountMenu = new WorkspaceAccountMenu(model, this);
    column->addWidget(m_accountMenu);
    // Last, because it writes to the labels, key caps and buttons made above.
    render();
}

// Safe to repeat: it reads everything from the model and keeps just the last page and the last
// speech symbol, to tell what has changed.
void WorkspaceSidebar::render()
{
    const WorkspacePage page = m_model->display().workspacePage;
    for (auto it = m_buttons.cbegin(); it != m_buttons.cend(); ++it) {
        it.value()->setSelected(it.key() == page);
        it.value()->setEnabled(!WorkspaceShellRules::navigationDisabled(it.key(), m_model->display().phase, m_model->display().mode));
    }
    // The recoverable setting counts only in meeting mode. In dictation the panel describes the
    // speech provider alone, even with that setting on.
    const bool recoverable = m_model->display().mode == CaptureMode::meeting
        && m_model->settings().meetingRecordingMode == MeetingRecordingMode::recoverable;
    const auto status = WorkspaceShellRules::speechStatus(recoverable, m_model->settings().speechProvider);
    // The pixmap is drawn again only when the symbol's name changes, as this runs on each render.
    if (status.symbol != m_speechIcon) {
        m_speechIcon = status.symbol;
        m_speechSymbol->setPixmap(WorkspaceSymbols::pixmap(status.symbol, {13, 13}, WorkspaceColor::accentOnDark.resolve(WorkspaceScheme::dark),
                                                           devicePixelRatioF()));
    }
    m_speechTitle->setText(status.title);
    m_speechSubtitle->setText(status.subtitle);
    // On Wayland only a key the desktop gave is named; none stands where it gave none.
    const QString key = m_model->dictationKeyLabel();
    m_keys->setShortcut(key);
    m_keys->setVisible(!key.isEmpty());
    m_reason->setText(WorkspaceShellRules::shortcutReason(m_model->dictationShortcutReason(), m_model->keyIsTheDesktops()));
    const QString description = m_model->dictationShortcutDescription();
    announceName(m_hint, description);
    // Setting a tooltip sends a change event even when the text is the same, so an equal text is
    // left alone.
    if (m_hint->toolTip() != description)
        m_hint->setToolTip(description);
    // Scrolling only on a change of page leaves the list where the user put it during other
    // renders. A page of the account menu is remembered as well but does not move the list.
    if (page != m_page) {
        m_page = page;
        if (!WorkspaceNavigationSection::isInAccountMenu(page))
            follow(page);
    }
}

// Scrolls the list so that the page's button sits in the middle of the visible part. A page
// without a button leaves it alone.
void WorkspaceSidebar::follow(WorkspacePage page)
{
    SidebarButton *button = m_buttons.value(page);
    if (!button)
        return;
    // Centre the page's button once the list has its layout.
    QTimer::singleShot(0, this, [this, button] {
        // With the button's centre at 500 in the list and a viewport 300 high, the bar goes to
        // 350. Near either end the value falls outside the bar's range and Qt clamps it, so the
        // button then sits off centre.
        const int centre = button->mapTo(m_navigation->widget(), QPoint(0, button->height() / 2)).y();
        QScrollBar *bar = m_navigation->verticalScrollBar();
        bar->setValue(centre - m_navigation->viewport()->height() / 2);
    });
}

void WorkspaceSidebar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), WorkspaceColor::charcoal.resolve(WorkspaceScheme::dark));
}

} // namespace quenmar
