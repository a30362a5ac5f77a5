/*
 * Draws the account button, opens its popup of pages and account actions, and builds the card
 * shown for planned pages. The button listens to the model, the account and the inbox; render()
 * closes the popup when the user or page changes or the application starts closing, then refreshes
 * the button if what it shows differs. The popup's rows are built from the model at each opening.
 * Page and sign-out rows first call the close callback, which leads back to
 * setMenuPresented(false), where the application-wide event filter is removed, and only then act.
 */
#include "QuenmarNative/Window/WorkspaceAccountMenu.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Account/InboxController.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Updates/AppUpdateMenuItem.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Support/TextUnits.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

namespace {

// An unknown count and a count below 1 are treated alike, so the badge, the accessible value and
// the row title all leave the number out together.
bool hasUnread(std::optional<qint64> unread)
{
    return unread && *unread >= 1;
}

// A borderless row of the menu: symbol and text, the whole row clickable.
class MenuRow : public QAbstractButton
{
public:
    MenuRow(const QString &text, const QString &symbol, QWidget *parent) : QAbstractButton(parent), m_symbol(symbol)
    {
        setText(text);
        setAccessibleName(text);
        setFont(workspaceFont(WorkspaceTextStyle::body));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setCursor(Qt::PointingHandCursor);
    }
    // 256 is the popup's fixed width of 280 less its two margins of 12.
    QSize sizeHint() const override { return {256, 32}; }
    // Draws symbol and text in the warning colour. It is read while painting, so a change after
    // the row is shown needs an update().
    bool destructive = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.setOpacity(isEnabled() ? 1 : 0.45);
        // Keyboard focus gets the same fill as the pointer, because the row draws no focus ring; a
        // press deepens it from 0.06 to 0.1.
        if (underMouse() || hasFocus() || isDown()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(WorkspaceTint{WorkspaceColor::ink, isDown() ? 0.1 : 0.06}.resolve(scheme));
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
        const QColor colour = (destructive ? WorkspaceColor::warning : WorkspaceColor::ink).resolve(scheme);
        painter.drawPixmap(QPoint(10, (height() - 14) / 2), WorkspaceSymbols::pixmap(m_symbol, {14, 14}, colour, devicePixelRatioF()));
        painter.setPen(colour);
        painter.setFont(font());
        // The text starts at x = 32: a margin of 10, the symbol's 14 and a gap of 8.
        painter.drawText(rect().adjusted(10 + 14 + 8, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    }
    // The hover fill comes from underMouse() at paint time, so crossing the edge has to ask for a
    // repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    // Return and Enter choose the row with the focus, as in a menu.
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QString m_symbol;
};

} // namespace

// Text that is blank after trimming counts as absent. A name alone stands over "Account &
// settings", an address alone gives "Your account" over the address, and neither gives "Sign in",
// so the title is never empty.
WorkspaceProfileLabel WorkspaceProfileLabel::make(const std::optional<QString> &displayName, const std::optional<QString> &email)
{
    const QString name = displayName ? Text::trimmed(*displayName) : QString();
    const QString mail = email ? Text::trimmed(*email) : QString();
    WorkspaceProfileLabel label;
    label.title = !name.isEmpty() ? name : (!mail.isEmpty() ? QStringLiteral("Your account") : QStringLiteral("Sign in"));
    label.detail = !mail.isEmpty() ? mail : QStringLiteral("Account & settings");
    return label;
}

namespace WorkspaceAccountTexts {

// 99 gives "99" and 100 gives "99+", which bounds the width of the capsule on the button;
// accessibleValue() and rowTitle() keep the exact number.
std::optional<QString> badge(std::optional<qint64> unread)
{
    if (!hasUnread(unread))
        return std::nullopt;
    return *unread >= 100 ? QStringLiteral("99+") : QString::number(*unread);
}

QString accessibleName(const WorkspaceProfileLabel &profile)
{
    return profile.title + QStringLiteral(", account and app menu");
}

// With 3 unread and no address this gives "Account & settings, 3 unread notifications". render()
// also compares the result with the last one to see whether the button has changed.
QString accessibleValue(const WorkspaceProfileLabel &profile, std::optional<qint64> unread)
{
    if (!hasUnread(unread))
        return profile.detail;
    return profile.detail + QStringLiteral(", ") + QString::number(*unread) + QStringLiteral(" unread notifications");
}

QString toolTip(const WorkspaceProfileLabel &profile)
{
    return profile.title + u'\n' + profile.detail + u'\n' + QStringLiteral("Account, settings, notifications, connections and help");
}

QString rowTitle(WorkspacePage page, std::optional<qint64> unread)
{
    QString text = quenmar::title(page);
    if (page == WorkspacePage::notifications && hasUnread(unread))
        text += QStringLiteral(" (") + QString::number(*unread) + u')';
    if (page == WorkspacePage::mobile)
        text += QStringLiteral(" (Planned)");
    return text;
}

} // namespace WorkspaceAccountTexts

WorkspaceAccountMenu::WorkspaceAccountMenu(AppModel *model, QWidget *parent) : QAbstractButton(parent), m_model(model)
{
    setObjectName(QStringLiteral("navigation.account-menu"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Taken from the current session, as m_closingState is from the current state below, so that
    // render() has a baseline and reacts only to later changes.
    if (const auto &session = model->account().session())
        m_user = session->user.id;
    connect(this, &QAbstractButton::clicked, this, [this] { setMenuPresented(!menuPresented()); });
    connect(model, &AppModel::changed, this, &WorkspaceAccountMenu::render);
    connect(&model->inbox(), &InboxController::changed, this, &WorkspaceAccountMenu::render);
    connect(&model->account(), &AccountController::changed, this, &WorkspaceAccountMenu::render);
    connect(&model->account(), &AccountController::sessionChanged, this, &WorkspaceAccountMenu::render);
    m_closingState = model->display().hidden || model->quitState().shutdownRequested || model->quitState().updateInstallationPending;
    render();
}

WorkspaceAccountMenu::~WorkspaceAccountMenu()
{
    // The popup is a child of the window, not of this button, and its close callback captures this
    // button, so it must not outlive it.
    delete m_popup;
}

WorkspaceProfileLabel WorkspaceAccountMenu::profile() const
{
    const auto &session = m_model->account().session();
    if (!session)
        return WorkspaceProfileLabel::make(std::nullopt, std::nullopt);
    return WorkspaceProfileLabel::make(session->user.displayName, session->user.email);
}

bool WorkspaceAccountMenu::menuPresented() const
{
    return m_popup && m_popup->isVisible();
}

// Rows, Escape, outside clicks, deactivation and render() can all ask for closing, sometimes for
// the same gesture. A request for the state already in force returns at once, so repeated calls do
// no harm.
void WorkspaceAccountMenu::setMenuPresented(bool presented)
{
    if (presented == menuPresented())
        return;
    if (!presented) {
        // Taken off before hide(), so that events caused by hiding no longer pass through
        // eventFilter().
        qApp->removeEventFilter(this);
        if (m_popup) {
            m_popup->hide();
            // The call often comes from a row's click handler or the popup's own event handler, so
            // deleting at once would destroy an object whose code is still running.
            m_popup->deleteLater();
        }
        return;
    }
    // A fresh popup each time, so that its rows show the model as it is now.
    m_popup = new WorkspaceAccountPopup(m_model, [this] { setMenuPresented(false); }, window());
    // Lets render() notice that the page has changed since the menu was opened, whoever changed
    // it.
    m_openedOn = m_model->display().workspacePage;
    // Escape or a click in any of our windows closes it, also while the window manager left the
    // focus with another one of them.
    qApp->installEventFilter(this);
    // The height has to be settled before the position above the button can be worked out.
    m_popup->adjustSize();
    const QPoint below = mapToGlobal(QPoint(0, height() + 4));
    const QPoint above = mapToGlobal(QPoint(0, -m_popup->height() - 4));
    // The space above is preferred. With the button at y = 700 and a popup 400 high, it opens at
    // 296; with the button at y = 300, the result would be -104, so it opens 4 pixels below the
    // button instead.
    m_popup->move(above.y() >= 0 ? above : below);
    m_popup->show();
    // The popup has to be the active window for its rows to get keys, and for a later
    // WindowDeactivate to close it.
    m_popup->activateWindow();
    m_popup->setFocus();
}

// Runs for each signal of the model, the inbox and the account. The checks that close the menu
// come first, because the early return further down would otherwise skip them whenever the button
// itself looks the same.
void WorkspaceAccountMenu::render()
{
    const bool closing = m_model->display().hidden || m_model->quitState().shutdownRequested
        || m_model->quitState().updateInstallationPending;
    // Only the step into a closing state dismisses the menu; further signals during that state do
    // nothing more here.
    if (closing && !m_closingState)
        setMenuPresented(false);
    m_closingState = closing;
    const auto &session = m_model->account().session();
    const std::optional<QUuid> user = session ? std::optional(session->user.id) : std::nullopt;
    // Whether the popup offers "Sign in" or "Sign out" is settled when it is built, so a change of
    // user makes an open one stale.
    if (user != m_user)
        setMenuPresented(false);
    m_user = user;
    if (menuPresented() && m_model->display().workspacePage != m_openedOn)
        setMenuPresented(false);

    const WorkspaceProfileLabel p = profile();
    const auto unread = m_model->inbox().unreadCount();
    const bool inMenu = WorkspaceNavigationSection::isInAccountMenu(m_model->display().workspacePage);
    const QString value = WorkspaceAccountTexts::accessibleValue(p, unread);
    // The button's own text and description serve as the record of what was last shown. The
    // tooltip, detail line and badge derive from the same title and value, so anything new the
    // button draws must be added to this comparison. The title is never empty, so the first call
    // always gets past it.
    if (p.title == text() && value == accessibleDescription() && inMenu == m_drawnInMenu)
        return; // nothing the button shows changed
    m_drawnInMenu = inMenu;
    setText(p.title);
    announceName(this, WorkspaceAccountTexts::accessibleName(p));
    announceDescription(this, value);
    setToolTip(WorkspaceAccountTexts::toolTip(p));
    update();
}

// Sees the events of the whole application while the menu is open. Escape is swallowed, so it
// closes the menu and does nothing else; a mouse press is passed on, so a click elsewhere closes
// the menu and still reaches its target.
bool WorkspaceAccountMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The type check makes the cast below valid. Window objects can receive the same press before
    // the widget does, and are skipped here.
    if (!menuPresented() || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
            setMenuPresented(false);
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
        // Outside the menu; a press on this button is left to its click, which closes it.
        if (widget->window() != m_popup && widget != this)
            setMenuPresented(false);
        break;
    default:
        break;
    }
    return false;
}

QSize WorkspaceAccountMenu::sizeHint() const
{
    const QFontMetrics title(workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold));
    const QFontMetrics detail(workspaceFont(WorkspaceTextStyle::caption));
    // The sum repeats the padding and line gap of paintEvent(). Lines of 18 and 14 need 10 + 18 +
    // 3 + 14 + 10 = 55; lines of 17 and 13 need 53 and get the minimum of 54.
    return {200, std::max(54, 10 + title.height() + 3 + detail.height() + 10)};
}

void WorkspaceAccountMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool inMenu = WorkspaceNavigationSection::isInAccountMenu(m_model->display().workspacePage);
    painter.setPen(Qt::NoPen);
    // The alpha comes to 33 while the current page is one of the menu's own, and to 15 otherwise.
    painter.setBrush(QColor(255, 255, 255, int(255 * (inMenu ? 0.13 : 0.06))));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
    if (hasFocus()) {
        painter.setPen(QPen(WorkspaceColor::accentOnDark.resolve(WorkspaceScheme::dark), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 11, 11);
    }

    const WorkspaceProfileLabel p = profile();
    // The row is laid out from the right, with right as the edge still free. At a width of 200 it
    // starts at 190, the chevron takes 178 to 190, and 168 remains for the badge and the text.
    int right = width() - 10;
    const QColor white(Qt::white);
    painter.drawPixmap(QPoint(right - 12, (height() - 12) / 2),
                       WorkspaceSymbols::pixmap(QStringLiteral("chevron.up.chevron.down"), {12, 12}, white, devicePixelRatioF()));
    right -= 12 + 10;
    if (const auto badge = WorkspaceAccountTexts::badge(m_model->inbox().unreadCount())) {
        const QFont font = workspaceFont(WorkspaceTextStyle::caption, QFont::DemiBold);
        const QFontMetrics metrics(font);
        // For a badge 20 wide and 14 high with right at 168, the capsule starts at 138 and
        // measures 30 by 18. right then moves to 128, which leaves the text 118 pixels instead of
        // 158.
        const QRectF capsule(right - metrics.horizontalAdvance(*badge) - 10, (height() - metrics.height() - 4) / 2.0,
                             metrics.horizontalAdvance(*badge) + 10, metrics.height() + 4);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 41));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setPen(white);
        painter.setFont(font);
        painter.drawText(capsule, Qt::AlignCenter, *badge);
        right = int(capsule.left()) - 10;
    }
    const QFont titleFont = workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold);
    const QFont detailFont = workspaceFont(WorkspaceTextStyle::caption);
    const int textWidth = right - 10;
    const int titleHeight = QFontMetrics(titleFont).height();
    // Centres the two lines and their gap of 3 as one block: a height of 55 with lines of 18 and
    // 14 gives a top of 10.
    const int top = (height() - titleHeight - 3 - QFontMetrics(detailFont).height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(white);
    painter.drawText(QRect(10, top, textWidth, titleHeight), Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(titleFont).elidedText(p.title, Qt::ElideRight, textWidth));
    painter.setFont(detailFont);
    painter.setPen(QColor(255, 255, 255, int(255 * 0.72)));
    painter.drawText(QRect(10, top + titleHeight + 3, textWidth, QFontMetrics(detailFont).height()), Qt::AlignLeft | Qt::TextSingleLine,
                     QFontMetrics(detailFont).elidedText(p.detail, Qt::ElideRight, textWidth));
}

// The close callback must not delete the popup on the spot, because the click handlers still use
// their captured model after calling it.
WorkspaceAccountPopup::WorkspaceAccountPopup(AppModel *model, std::function<void()> close, QWidget *parent)
    // A frameless tool window rather than a Qt::Popup: Qt leaves popups out of the accessibility
    // tree, and the menu's rows must be reachable there.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint), m_close(std::move(close))
{
    setObjectName(QStringLiteral("navigation.account-options"));
    setAccessibleName(QStringLiteral("Account and app menu"));
    // setMenuPresented() hides the popup and deletes it itself; this attribute covers a popup that
    // is closed as a window instead.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(280);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    const auto unread = model->inbox().unreadCount();
    const WorkspacePage current = model->display().workspacePage;
    // The menu goes first, so when the model reports the new page, render() finds no open popup
    // left to close.
    const auto choose = [this, model](WorkspacePage page) {
        m_close();
        model->selectWorkspacePage(page);
    };
    for (const WorkspaceNavigationSection &section : WorkspaceNavigationSection::accountMenu()) {
        auto *group = new QVBoxLayout;
        group->setSpacing(2);
        auto *heading = new WorkspaceLabel(section.title, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, this);
        heading->setTextStyle(WorkspaceTextStyle::caption, QFont::DemiBold);
        heading->setContentsMargins(10, 0, 10, 3);
        group->addWidget(heading);
        for (WorkspacePage page : section.pages) {
            auto *row = new MenuRow(WorkspaceAccountTexts::rowTitle(page, unread),
                                    page == current ? QStringLiteral("checkmark") : symbol(page), this);
            row->setObjectName(navigationIdentifier(page));
            // Both captures are copies, since choose and page are gone by the time a row is
            // clicked.
            connect(row, &QAbstractButton::clicked, this, [choose, page] { choose(page); });
            group->addWidget(row);
        }
        column->addLayout(group);
    }
    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    auto *update = new QToolButton(this);
    update->setObjectName(QStringLiteral("navigation.update"));
    update->setAutoRaise(true);
    // A tool button takes its text, icon and enabled state from its default action and follows the
    // action's changes, so this entry needs no refresh from here.
    update->setDefaultAction(new AppUpdateMenuItem(&model->updates(), [this] { m_close(); }, update));
    update->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    update->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    update->setFont(workspaceFont(WorkspaceTextStyle::body));
    column->addWidget(update);

    if (!model->account().session()) {
        auto *signIn = new MenuRow(QStringLiteral("Sign in"), QStringLiteral("person.crop.circle"), this);
        signIn->setObjectName(QStringLiteral("navigation.signin"));
        connect(signIn, &QAbstractButton::clicked, this, [choose] { choose(WorkspacePage::account); });
        column->addWidget(signIn);
    } else {
        auto *signOut = new MenuRow(QStringLiteral("Sign out"), QStringLiteral("rectangle.portrait.and.arrow.right"), this);
        signOut->destructive = true;
        signOut->setObjectName(QStringLiteral("navigation.signout"));
        signOut->setEnabled(!model->accountActionsLocked());
        connect(signOut, &QAbstractButton::clicked, this, [this, model] {
            m_close();
            // Letting the task object go at the end of the handler doesn't cancel the coroutine,
            // which runs on by itself.
            [[maybe_unused]] QCoro::Task<> leaving = model->signOutFromWorkspace();
        });
        column->addWidget(signOut);
    }
}

// Hiding the popup can deactivate it as well; the isVisible() test leaves that case out, so a
// close already under way isn't asked for twice.
bool WorkspaceAccountPopup::event(QEvent *event)
{
    // Like a popover: the menu goes when the user turns to another window.
    if (event->type() == QEvent::WindowDeactivate && isVisible())
        m_close();
    return QWidget::event(event);
}

// While the button's event filter is installed it takes Escape first, so this branch serves a
// popup shown without that filter.
void WorkspaceAccountPopup::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WorkspaceAccountPopup::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const WorkspaceScheme scheme = workspaceScheme(this);
    painter.fillRect(rect(), WorkspaceColor::canvas.resolve(scheme));
    painter.setPen(WorkspaceColor::line.resolve(scheme));
    // The pen is centred on the outline, so the inset of half a pixel keeps the line inside the
    // widget: 280 pixels wide, it runs from 0.5 to 279.5.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// Every page but meeting gets the dictation text, while the button goes to recordingPage itself,
// so a further recording page needs its own text here.
QString WorkspacePlaceholderView::backTitle(WorkspacePage recordingPage)
{
    return recordingPage == WorkspacePage::meeting ? QStringLiteral("Back to meeting notes") : QStringLiteral("Back to dictation");
}

WorkspacePlaceholderView::WorkspacePlaceholderView(WorkspacePage page, WorkspacePage recordingPage,
                                                   std::function<void(WorkspacePage)> navigate, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("placeholder"));
    // The card takes the width it is given up to 620, then keeps to the leading edge.
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new WorkspaceCard(24, this);
    card->setMaximumWidth(620);
    outer->addWidget(card);
    outer->addSpacerItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    card->content()->setSpacing(22);

    auto *top = new QHBoxLayout;
    top->addWidget(new WorkspaceSymbolTile(symbol(page), 32, card));
    top->addStretch();
    top->addWidget(new WorkspaceChip(QStringLiteral("Planned"), QStringLiteral("clock"), WorkspaceChipTone::neutral, false, card));
    card->content()->addLayout(top);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(10);
    auto *description = (new WorkspaceLabel(plannedDescription(page), WorkspaceTextStyle::title2, {WorkspaceColor::ink}, card))->wrapping();
    description->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    texts->addWidget(description);
    texts->addWidget((new WorkspaceLabel(QStringLiteral("This workspace isn\u2019t available in this version."),
                                         WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, card))->wrapping());
    card->content()->addLayout(texts);

    auto *back = new WorkspaceButton(backTitle(recordingPage), QStringLiteral("arrow.left"), card);
    back->setObjectName(QStringLiteral("placeholder.back"));
    // navigate is moved into the connection and so outlives the constructor. It is called without
    // a check, and an empty function would throw on the click, so callers have to pass a real one.
    connect(back, &QPushButton::clicked, this, [navigate = std::move(navigate), recordingPage] { navigate(recordingPage); });
    card->content()->addWidget(back, 0, Qt::AlignLeft);
}

} // namespace quenmar
