/*
 * Keeps a caption strip near the bottom of the screen in step with the application model. Each
 * change signal leads to a full recomputation in update(): the caption text is rebuilt, then the
 * strip is either taken away or given its text, placed and brought up. The controller reaches the
 * screen and the window's visibility through replaceable handlers. It keeps no caption state of
 * its own, so a missed or repeated signal is made good by the next update().
 */
#include "QuenmarNative/Controls/LiveCaptions.h"

#include "QuenmarNative/Model/AppModel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace quenmar {

namespace {

constexpr int stripHeight = 96;
constexpr int stripMargin = 80;

} // namespace

LiveCaptionsPanel::LiveCaptionsPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
                           | Qt::WindowTransparentForInput)
{
    setObjectName(QStringLiteral("liveCaptions"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(this);
    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("captionsText"));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_text);
}

void LiveCaptionsPanel::setText(const QString &text)
{
    m_text->setText(text);
}

QString LiveCaptionsPanel::text() const
{
    return m_text->text();
}

LiveCaptionsController::LiveCaptionsController(AppModel *model, LiveCaptionsPanel *panel, Handlers handlers,
                                               QObject *parent)
    : QObject(parent), m_model(model), m_panel(panel), m_handlers(std::move(handlers))
{
    // update() calls the handlers without checking them, so empty ones must be filled before the
    // first call at the end of this constructor.
    if (!m_handlers.screenFrame)
        m_handlers.screenFrame = [] {
            QScreen *screen = QGuiApplication::primaryScreen();
            return screen ? screen->availableGeometry() : QRect();
        };
    if (!m_handlers.orderFront)
        m_handlers.orderFront = [](QWidget *w) { w->show(); };
    if (!m_handlers.orderOut)
        m_handlers.orderOut = [](QWidget *w) { w->hide(); };
    // Every publication of the four inputs announces itself through changed().
    connect(m_model, &AppModel::changed, this, &LiveCaptionsController::update);
    update();
}

QString LiveCaptionsController::captionText(const AppModel &model)
{
    QStringList parts;
    // Blank segments are dropped and the others trimmed, so the join never doubles a space: "
    // Hello ", "  " and "world" give "Hello world".
    for (const TranscriptSegment &segment : model.availability().segments)
        if (!segment.text.trimmed().isEmpty())
            parts.append(segment.text.trimmed());
    if (!model.display().partial.trimmed().isEmpty())
        parts.append(model.display().partial.trimmed());
    return parts.join(QLatin1Char(' '));
}

void LiveCaptionsController::update()
{
    const QString text = captionText(*m_model);
    if (!m_model->recordingPresentation() || !m_model->display().liveCaptions || text.isEmpty()) {
        // Asking for visibility first keeps repeated changes from calling orderOut on a strip that
        // is already hidden.
        if (m_panel->isVisible())
            m_handlers.orderOut(m_panel);
        return;
    }
    m_panel->setText(text);
    const QRect frame = m_handlers.screenFrame();
    // An invalid frame, such as the empty one returned without a primary screen, leaves the
    // previous geometry. For a frame at 0,0 of 1920 by 1080, bottom() is 1079, so the strip sits
    // at 80,903 and measures 1760 by 96.
    if (frame.isValid())
        m_panel->setGeometry(frame.left() + stripMargin, frame.bottom() - stripHeight - stripMargin,
                             frame.width() - 2 * stripMargin, stripHeight);
    if (!m_panel->isVisible())
        m_handlers.orderFront(m_panel);
}

} // namespace quenmar
