/*
 * Offers a dialog for saving selected words as a snippet or correcting them, and a short notice
 * along the window's lower edge. `SelectionActionsHost` follows the model: on each change `render`
 * opens, replaces or closes the sheet to match the current request, and shows, places and times
 * the notice. The sheet saves through the model in a coroutine; success sets a notice and closes
 * the sheet, a refusal is shown in it. Sheet and host can both be gone when a wait ends, so their
 * coroutines test a `QPointer` before touching members.
 */
#include "QuenmarNative/History/Views/SelectionSheet.h"

#include "QuenmarNative/History/HistoryPageHost.h"

#include "QuenmarCore/Concurrency/Clock.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarCore/Support/Check.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;

namespace {

// The notice's capsule: charcoal under light text in both appearances.
class NoticeLabel final : public WorkspaceLabel
{
public:
    explicit NoticeLabel(QWidget *parent) : WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::background}, parent)
    {
        setContentsMargins(14, 8, 14, 8);
        // Clicks pass through the notice to whatever lies under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Fills the shape first and lets the base class draw the text over it.
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(C::charcoal.resolve(WorkspaceScheme::light));
        // Half a pixel is taken off each side and the radius is half the height, so the ends are
        // full half circles: a label 36 high gives a shape 35 high with radius 17.5.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
        // Only one painter may be active on a widget, so this one ends before the base class
        // starts its own.
        painter.end();
        WorkspaceLabel::paintEvent(event);
    }
};

} // namespace

// Builds only the fields its action needs: trigger and body for a snippet, the corrected wording
// otherwise. `saving` branches on the same action, so it reads only fields that were made.
SelectionSheet::SelectionSheet(HistoryPageHost &model, SelectionRequest request, QWidget *window)
    : QDialog(window), m_model(&model), m_request(std::move(request))
{
    const bool snippet = m_request.action == SelectionAction::snippet;
    const QString title = snippet ? u"Create snippet"_s : u"Correct and Learn"_s;
    setObjectName(u"selection.sheet"_s);
    setWindowTitle(title);
    setAccessibleName(title);
    setWindowModality(Qt::WindowModal);
    setFixedWidth(440);
    setAttribute(Qt::WA_DeleteOnClose);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    auto *heading = new WorkspaceLabel(title, WorkspaceTextStyle::title2, {C::ink}, this);
    heading->setTextStyle(WorkspaceTextStyle::title2, QFont::Bold);
    column->addWidget(heading);
    if (snippet) {
        m_trigger = new QLineEdit(this);
        m_trigger->setObjectName(u"selection.trigger"_s);
        m_trigger->setPlaceholderText(u"Words you will say"_s);
        m_trigger->setAccessibleName(u"Words you will say"_s);
        column->addWidget(m_trigger);
        m_body = new QPlainTextEdit(this);
        m_body->setObjectName(u"selection.text"_s);
        m_body->setAccessibleName(u"Snippet text"_s);
        m_body->setFixedHeight(110);
        m_body->setFont(workspaceFont(WorkspaceTextStyle::body));
        // Tab moves on to the next control instead of typing a tab into the snippet.
        m_body->setTabChangesFocus(true);
        // Seeded once, with the words that were selected.
        m_body->setPlainText(m_request.text);
        column->addWidget(m_body);
    } else {
        column->addWidget((new WorkspaceLabel(u"Heard: \u201C"_s + m_request.text + u"\u201D"_s, WorkspaceTextStyle::body, {C::secondary}, this))->wrapping());
        m_corrected = new QLineEdit(this);
        m_corrected->setObjectName(u"selection.corrected"_s);
        m_corrected->setPlaceholderText(u"What you meant"_s);
        m_corrected->setAccessibleName(u"What you meant"_s);
        column->addWidget(m_corrected);
        column->addWidget((new WorkspaceLabel(u"Changes this note's clean text everywhere that exact wording appears. The words as recognized stay stored."_s,
                                              WorkspaceTextStyle::callout, {C::secondary}, this))->wrapping());
    }
    m_errorLabel = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::warning}, this))->wrapping();
    m_errorLabel->setObjectName(u"selection.error"_s);
    column->addWidget(m_errorLabel);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    m_cancel = new WorkspaceButton(u"Cancel"_s, this);
    // An auto-default button becomes the default while it has the focus; with this off, Return
    // keeps going to Save.
    m_cancel->setAutoDefault(false);
    m_save = new WorkspaceButton(u"Save"_s, this);
    m_save->setObjectName(u"selection.save"_s);
    m_save->setProminent(true);
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &SelectionSheet::save);
    render();
}

// Brings the error line and both buttons in line with `m_error` and `m_saving`; call it after
// changing either.
void SelectionSheet::render()
{
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorLabel->setVisible(m_error.has_value());
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(!m_saving);
}

void SelectionSheet::save()
{
    // Stops a second save from starting while one is running.
    if (m_saving || !m_model)
        return;
    m_saving = true;
    m_error.reset();
    // Shows the locked buttons and removes the old error before the coroutine starts, which runs
    // at once up to its first wait.
    render();
    [[maybe_unused]] QCoro::Task<> running = saving();
}

QCoro::Task<> SelectionSheet::saving()
{
    // The sheet may be closed and deleted during the wait, so what is needed afterwards is held in
    // locals of the coroutine.
    const QPointer<SelectionSheet> self(this);
    const HostPointer<HistoryPageHost> model = m_model;
    const SelectionRequest request = m_request;
    bool close = false;
    std::optional<QString> refusal;
    try {
        if (request.action == SelectionAction::snippet) {
            // The fields are read here, before the wait, while the sheet certainly exists.
            auto saved = model->saveSelectionSnippet(m_trigger->text(), m_body->toPlainText());
            refusal = co_await saved;
            // The model is tested again because it may have gone during the wait.
            if (!refusal && model) {
                model->setSelectionNotice(u"Snippet saved"_s);
                close = true;
            }
        } else if (request.transcriptID) {
            auto corrected = model->correctSelection(*request.transcriptID, request.text, m_corrected->text());
            const SelectionCorrection outcome = co_await corrected;
            // The outcome's text has two uses: the notice when the correction was done, the
            // sheet's error otherwise.
            if (outcome.done && model) {
                model->setSelectionNotice(outcome.text);
                close = true;
            } else {
                refusal = outcome.text;
            }
        }
    } catch (...) {
        // `save` drops the task without awaiting it, so an exception is caught and logged here.
        logEscapedFailure("saving from the selection sheet");
    }
    // From here on members are used, so a sheet that is gone ends the coroutine first.
    if (!self)
        co_return;
    m_saving = false;
    m_error = refusal;
    render();
    if (close)
        accept();
}

// The host is a hidden child of the window that only does the work. The notice is a child of the
// window instead, because a child of a hidden widget can't be seen.
SelectionActionsHost::SelectionActionsHost(HistoryPageHost &model, QWidget *window)
    : QWidget(window), m_model(model), m_notice(new NoticeLabel(window))
{
    setObjectName(u"selection.host"_s);
    hide();
    m_notice->setObjectName(u"selection.notice"_s);
    m_notice->hide();
    window->installEventFilter(this);
    model.onChanged(this, [this] { render(); });
    // Picks up a request or notice the model already had before the host was made.
    render();
}

SelectionActionsHost::~SelectionActionsHost()
{
    // Ends a pending wait early instead of leaving it to run its full time.
    m_wait.request_stop();
}

QWidget *SelectionActionsHost::notice() const
{
    return m_notice;
}

bool SelectionActionsHost::eventFilter(QObject *watched, QEvent *event)
{
    // Only the window's resizes matter, and the event is passed on and not consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void SelectionActionsHost::place()
{
    QWidget *window = parentWidget();
    // Keeps at least 20 pixels free on each side. In a window 800 by 600 a notice of 300 by 34
    // goes to x 250 and y 546, which leaves 20 below it.
    const QSize size = m_notice->sizeHint().boundedTo(QSize(window->width() - 40, 400));
    m_notice->resize(size);
    m_notice->move((window->width() - size.width()) / 2, window->height() - 20 - size.height());
    m_notice->raise();
}

void SelectionActionsHost::render()
{
    const std::optional<SelectionRequest> &request = m_model.selectionRequest();
    // Compares ids, so a new request replaces the open sheet while a change of something else in
    // the model leaves it and its typed text alone.
    if (m_sheet && (!request || request->id != m_sheet->request().id)) {
        QPointer<SelectionSheet> closing = m_sheet;
        // Cleared before closing, because `done` runs the `finished` handler at once and that
        // handler looks at `m_sheet`.
        m_sheet.clear();
        closing->done(QDialog::Accepted);
    }
    if (request && !m_sheet) {
        m_sheet = new SelectionSheet(m_model, *request, parentWidget());
        const QUuid id = request->id;
        // However the sheet closes, the request goes with it.
        connect(m_sheet, &QDialog::finished, this, [this, id, sheet = m_sheet.data()] {
            // A sheet that `render` replaced is no longer `m_sheet`, so its late signal can't
            // clear its successor.
            if (m_sheet == sheet)
                m_sheet.clear();
            // Only the sheet's own request is removed: when request B has replaced A, closing A's
            // sheet finds B's id in the model and leaves it.
            if (m_model.selectionRequest() && m_model.selectionRequest()->id == id)
                m_model.setSelectionRequest(std::nullopt);
        });
        m_sheet->open();
    }

    const std::optional<QString> &sentence = m_model.selectionNotice();
    m_notice->setVisible(sentence.has_value());
    if (sentence && m_notice->text() != *sentence) {
        m_notice->setText(*sentence);
        m_notice->setAccessibleName(*sentence);
    }
    // Placed after the text is set, because the size comes from the label's size hint.
    if (sentence)
        place();
    // Each sentence has its own 5 seconds; the same one set again keeps its first wait.
    if (sentence != m_timedSentence) {
        // A stopped source stays stopped, so each wait needs a new one. If one sentence comes at 0
        // s and another at 3 s, the first wait is cancelled and the second ends at 8 s. With no
        // sentence the old wait is stopped and none begins.
        m_wait.request_stop();
        m_wait = std::stop_source();
        m_timedSentence = sentence;
        if (sentence)
            [[maybe_unused]] QCoro::Task<> waiting = clearAfterWait(*sentence, m_wait.get_token());
    }
}

// Takes both arguments by value because the coroutine goes on after `render` has returned.
QCoro::Task<> SelectionActionsHost::clearAfterWait(QString sentence, std::stop_token stop)
{
    const QPointer<SelectionActionsHost> self(this);
    try {
        auto sleeping = m_model.continuousClock()->sleep(std::chrono::seconds(5), stop);
        co_await sleeping;
    } catch (const CancellationError &) {
        co_return;
    }
    // Clears only the sentence it waited for; a newer one in the model is left to its own wait.
    if (self && m_model.selectionNotice() == sentence)
        m_model.setSelectionNotice(std::nullopt);
}

} // namespace quenmar
