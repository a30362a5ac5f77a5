#include "QuenmarNative/Controls/FloatingControlsController.h"

#include "QuenmarNative/Model/AppModel.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QWidget>

namespace quenmar {

namespace {

constexpr int bubbleWidth = 360;
constexpr int bubbleHeight = 44;
constexpr int bubbleMargin = 24;

} // namespace

RecordingBubbleController::RecordingBubbleController(QScreen *screen, std::function<void(QWidget *)> orderFront,
                                                     std::function<void(QWidget *)> orderOut)
    : m_screen(screen), m_orderFront(std::move(orderFront)), m_orderOut(std::move(orderOut))
{
    m_window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                                      | Qt::WindowDoesNotAcceptFocus);
    m_window->setObjectName(QStringLiteral("recordingBubble"));
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    auto *layout = new QHBoxLayout(m_window.get());
    m_status = new QLabel(m_window.get());
    m_status->setObjectName(QStringLiteral("bubbleStatus"));
    layout->addWidget(m_status);
    place();
}

RecordingBubbleController::~RecordingBubbleController() = default;

void RecordingBubbleController::place()
{
    if (!m_screen)
        return;
    // Bottom centre of the display, clear of its panels.
    const QRect area = m_screen->availableGeometry();
    m_window->setScreen(m_screen);
    m_window->setGeometry(area.center().x() - bubbleWidth / 2, area.bottom() - bubbleHeight - bubbleMargin,
                          bubbleWidth, bubbleHeight);
}

QString RecordingBubbleController::statusLine() const
{
    return m_status->text();
}

void RecordingBubbleController::present(const std::optional<RecordingBubblePresentation> &presentation)
{
    if (!presentation) {
        m_orderOut(m_window.get());
        return;
    }
    m_status->setText(presentation->message.value_or(presentation->modeCopy.value_or(QString())));
    place();
    m_orderFront(m_window.get());
}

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
    m_current = m_model->recordingPresentation();
    arrange();
}

FloatingControlsController::~FloatingControlsController() = default;

void FloatingControlsController::follow(QScreen *screen)
{
    connect(screen, &QScreen::availableGeometryChanged, this, [this] { arrange(); });
}

void FloatingControlsController::arrange()
{
    const QList<QScreen *> screens = m_handlers.screens();
    m_bubbles.clear();
    for (QScreen *screen : screens)
        m_bubbles.push_back(
            std::make_unique<RecordingBubbleController>(screen, m_handlers.orderFront, m_handlers.orderOut));
    present(m_current);
}

void FloatingControlsController::present(const std::optional<RecordingBubblePresentation> &presentation)
{
    m_current = presentation;
    // Not allowed (hidden, quitting): the bubbles stay out, the value is kept for later.
    const std::optional<RecordingBubblePresentation> shown =
        presentation && m_handlers.presentationAllowed() ? presentation : std::nullopt;
    for (const auto &bubble : m_bubbles)
        bubble->present(shown);
}

void FloatingControlsController::openMeetingNotes()
{
    if (m_handlers.openMeetingNotes)
        m_handlers.openMeetingNotes();
}

void FloatingControlsController::revealWorkspace()
{
    if (m_handlers.revealWorkspace)
        m_handlers.revealWorkspace();
}

} // namespace quenmar
