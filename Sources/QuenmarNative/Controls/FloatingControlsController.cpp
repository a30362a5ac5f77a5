/*
 * Shows the state of a recording in one small window per display and carries button presses back
 * to the model. A presentation goes through FloatingControlsController::present(), which keeps it
 * and passes it to the bubbles; each bubble turns it into texts, visible buttons and a position. A
 * press travels the other way, with the session the bubble last showed, and is compared with the
 * kept presentation before the model is called. When displays come, go or change their usable
 * area, the bubbles are thrown away, rebuilt and given the kept value again.
 */
#include "QuenmarNative/Controls/FloatingControlsController.h"

#include "QuenmarNative/Model/AppModel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace quenmar {

namespace {

// Two sizes share one window: the low strip for a running recording and the taller notice with
// title and buttons. place() chooses between them.
constexpr int bubbleWidth = 360;
constexpr int bubbleHeight = 44;
constexpr int noticeWidth = 340;
constexpr int noticeHeight = 132;
constexpr int bubbleMargin = 24;

using Stage = RecordingBubblePresentation::Stage;

} // namespace

// Builds the widgets once; later presentations only change texts, visibility and geometry. The
// window isn't put on screen here, that waits for present().
RecordingBubbleController::RecordingBubbleController(QScreen *screen, std::function<void(QWidget *)> orderFront,
                                                     std::function<void(QWidget *)> orderOut, Activate activate)
    : m_screen(screen), m_orderFront(std::move(orderFront)), m_orderOut(std::move(orderOut)), m_activate(std::move(activate))
{
    // The bubble never takes the keyboard: the field the words go to keeps its focus, even when
    // the ready notice's insert button is pressed.
    m_window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                      | Qt::WindowDoesNotAcceptFocus);
    m_window->setObjectName(QStringLiteral("recordingBubble"));
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto *layout = new QVBoxLayout(m_window.get());
    auto *header = new QHBoxLayout;
    m_title = new QLabel(m_window.get());
    m_title->setObjectName(QStringLiteral("bubbleTitle"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    header->addWidget(m_title, 1);
    const auto button = [this](const QString &label, const char *identifier, Action action) {
        auto *b = new QPushButton(label, m_window.get());
        b->setObjectName(QString::fromLatin1(identifier));
        b->setFocusPolicy(Qt::NoFocus);
        b->setToolTip(label);
        // The session is read when the button is clicked, not when it is made, so the press
        // carries the session of the latest presentation. The callback may be empty, its default.
        QObject::connect(b, &QPushButton::clicked, m_window.get(), [this, action] {
            if (m_activate)
                m_activate(action, m_session);
        });
        return b;
    };
    m_close = button(QStringLiteral("Close"), "dictation.dismiss", Action::dismiss);
    header->addWidget(m_close);
    layout->addLayout(header);
    m_status = new QLabel(m_window.get());
    m_status->setObjectName(QStringLiteral("bubbleStatus"));
    m_status->setWordWrap(true);
    layout->addWidget(m_status);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    m_copy = button(QStringLiteral("Copy"), "dictation.copy", Action::copy);
    m_open = button(QStringLiteral("Open transcript"), "dictation.open", Action::open);
    m_insert = button(QStringLiteral("Insert here"), "dictation.insert", Action::insert);
    // Replaces the tooltip set by the helper above, which only repeats the label.
    m_insert->setToolTip(QStringLiteral("Insert here: select a text field, then click to insert your transcript."));
    for (QPushButton *b : {m_copy, m_open, m_insert})
        actions->addWidget(b);
    layout->addLayout(actions);
    // Only the status line stays visible, which is the look of the plain strip placed next.
    for (QWidget *w : std::initializer_list<QWidget *>{m_title, m_close, m_copy, m_open, m_insert})
        w->hide();
    place(false);
}

// Defined here because the window's unique_ptr needs the complete QWidget type, which the header
// only declares.
RecordingBubbleController::~RecordingBubbleController() = default;

void RecordingBubbleController::place(bool notice)
{
    // The QPointer turns null once the screen is destroyed; the window then keeps its last
    // geometry.
    if (!m_screen)
        return;
    // Bottom centre of the display, clear of its panels.
    const QRect area = m_screen->availableGeometry();
    const int width = notice ? noticeWidth : bubbleWidth;
    const int height = notice ? noticeHeight : bubbleHeight;
    m_window->setScreen(m_screen);
    // With a usable area of 1920 by 1080 at the origin, center().x() is 959 and bottom() is 1079,
    // so the strip goes to 779, 1011 and the notice to 789, 923.
    m_window->setGeometry(area.center().x() - width / 2, area.bottom() - height - bubbleMargin, width, height);
}

QString RecordingBubbleController::statusLine() const
{
    return m_status->text();
}

QString RecordingBubbleController::title() const
{
    // Asks for the label's own hidden flag; isVisible() would also be false whenever the window
    // itself is not shown.
    return m_title->isHidden() ? QString() : m_title->text();
}

void RecordingBubbleController::present(const std::optional<RecordingBubblePresentation> &presentation)
{
    // Nothing to present only takes the window away; texts, buttons and session keep their last
    // values.
    if (!presentation) {
        m_orderOut(m_window.get());
        return;
    }
    const RecordingBubblePresentation &p = *presentation;
    m_session = p.sessionID;
    // A meeting prompt in the ready stage is shown as the plain strip, without title or buttons.
    const bool ready = p.stage == Stage::ready && !p.meetingPrompt;
    const bool notice = ready || p.stage == Stage::failed;
    QString title;
    // The presentation's own message wins over the mode's line. In a notice without a message, the
    // mode's line is replaced below by a fixed sentence.
    QString message = p.message.value_or(p.modeCopy.value_or(QString()));
    if (p.stage == Stage::failed) {
        title = p.isMeeting ? QStringLiteral("Meeting stopped") : QStringLiteral("Dictation stopped");
        if (!p.message)
            message = QStringLiteral("Open Quenmar to review the recording.");
    } else if (ready) {
        title = p.hasTranscript ? QStringLiteral("Dictation ready") : QStringLiteral("Dictation finished");
        if (!p.message)
            message = QStringLiteral("Copy your transcript or open it in Quenmar.");
    }
    m_title->setText(title);
    m_status->setText(message);
    m_title->setVisible(notice);
    m_close->setVisible(notice);
    // Copy and open need a transcript, and insert also needs canInsert, so a failed dictation
    // offers only the close button.
    m_copy->setVisible(ready && p.hasTranscript);
    m_open->setVisible(ready && p.hasTranscript);
    m_insert->setVisible(ready && p.hasTranscript && p.canInsert);
    // The geometry is set before the window comes to the front, so it doesn't appear in the
    // previous size.
    place(notice);
    m_orderFront(m_window.get());
}

// Needs a live model, since its presentation is read below. Handlers left empty get defaults,
// apart from the two workspace commands, which are checked when called.
FloatingControlsController::FloatingControlsController(AppModel *model, Handlers handlers, QObject *parent)
    : QObject(parent), m_model(model), m_handlers(std::move(handlers))
{
    if (!m_handlers.screens)
        m_handlers.screens = [] { return QGuiApplication::screens(); };
    if (!m_handlers.orderFront)
        m_handlers.orderFront = [](QWidget *w) {
            w->show();
            w->raise();
        };
    if (!m_handlers.orderOut)
        m_handlers.orderOut = [](QWidget *w) { w->hide(); };
    if (!m_handlers.presentationAllowed)
        m_handlers.presentationAllowed = [] { return true; };

    // The cast gives null without a GUI application; screen changes are then not followed, but the
    // bubbles are still arranged once.
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app) {
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
            follow(screen);
            arrange();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this](QScreen *) { arrange(); });
        for (QScreen *screen : m_handlers.screens())
            follow(screen);
    }
    // Must come before arrange(), which presents this value to the new bubbles.
    m_current = m_model->recordingPresentation();
    arrange();
}

FloatingControlsController::~FloatingControlsController() = default;

void FloatingControlsController::follow(QScreen *screen)
{
    // With this object as the context, the connection ends when either the screen or the
    // controller is destroyed.
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { arrange(); });
}

void FloatingControlsController::arrange()
{
    const QList<QScreen *> screens = m_handlers.screens();
    // Destroys the old bubbles with their windows, so none remains for a display that is gone.
    m_bubbles.clear();
    for (QScreen *screen : screens)
        m_bubbles.push_back(std::make_unique<RecordingBubbleController>(
            screen, m_handlers.orderFront, m_handlers.orderOut,
            [this](RecordingBubbleController::Action action, const QUuid &session) { activate(action, session); }));
    // New bubbles start empty and off screen; this brings a recording in progress back onto them.
    present(m_current);
}

void FloatingControlsController::present(const std::optional<RecordingBubblePresentation> &presentation)
{
    // Kept even while showing is not allowed, so a later arrange() can present it once it is.
    m_current = presentation;
    // Not allowed (hidden, quitting): the bubbles stay out, the value is kept for later.
    const std::optional<RecordingBubblePresentation> shown =
        presentation && m_handlers.presentationAllowed() ? presentation : std::nullopt;
    for (const auto &bubble : m_bubbles)
        bubble->present(shown);
}

void FloatingControlsController::activate(RecordingBubbleController::Action action, const QUuid &session)
{
    // A button of a bubble that has since been replaced does nothing.
    if (!m_current || m_current->sessionID != session || !m_handlers.presentationAllowed())
        return;
    using Action = RecordingBubbleController::Action;
    switch (action) {
    case Action::dismiss:
        m_model->dismissRecordingBubble(session);
        break;
    case Action::copy:
        m_model->copyReady(session);
        break;
    case Action::open:
        // A meeting that is still the model's session opens the meeting notes. Otherwise the model
        // opens the transcript and receives revealWorkspace() as a callback.
        if (m_current->isMeeting && m_model->session().sessionID == session)
            openMeetingNotes();
        else
            m_model->openReady(session, [this] { revealWorkspace(); });
        break;
    case Action::insert:
        m_model->insertReady(session);
        break;
    }
}

void FloatingControlsController::openMeetingNotes()
{
    // This handler has no default, and calling an empty std::function would throw.
    if (m_handlers.openMeetingNotes)
        m_handlers.openMeetingNotes();
}

void FloatingControlsController::revealWorkspace()
{
    if (m_handlers.revealWorkspace)
        m_handlers.revealWorkspace();
}

} // namespace quenmar
