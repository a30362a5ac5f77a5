/*
 * A window-modal dialog that lets the user dictate into a practice box and shows how far the
 * try-out has got. The try-out model holds the state: the Start or Stop button calls into it or
 * its dictation, its changed signal comes back, and the view redraws from it while the sheet opens
 * or closes to match visible(). Skip and Done both raise the view's finished signal, which accepts
 * the dialog, and the dialog's own finished handler then ends the try-out. Both classes hold the
 * model through a QPointer, so its destruction leaves them idle instead of dangling.
 */
#include "QuenmarNative/Settings/Views/FirstRunTryoutSheet.h"
#include "QuenmarNative/Settings/Views/ShortcutSettings.h"

#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Model/FirstRunTryout.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;

namespace {

// The practice box: the surface in a rounded rectangle outlined by the line colour.
class PracticeBox : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.setPen(QPen(C::line.resolve(scheme), 1));
        painter.setBrush(C::surface.resolve(scheme));
        // A 1-pixel pen is centred on its path, so the half-pixel inset keeps the whole stroke
        // inside the widget: a box 412 wide is outlined from 0.5 to 411.5.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

// The sheet's canvas behind its content.
class TryoutCanvas : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), C::canvas.resolve(workspaceScheme(this))); }
};

} // namespace

// Builds the fixed widgets once with empty texts and leaves the wording to render(). A null
// try-out or model is accepted: its signal is not connected and render() returns early.
FirstRunTryoutView::FirstRunTryoutView(FirstRunTryout *tryout, AppModel *model, QWidget *parent)
    : QWidget(parent), m_tryout(tryout), m_model(model)
{
    setObjectName(u"tryout.sheet"_s);
    setAccessibleName(u"Try dictation"_s);
    setFixedWidth(460);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(4);
    auto *title = new WorkspaceLabel(u"Try dictation"_s, WorkspaceTextStyle::title2, {C::ink}, this);
    title->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    heading->addWidget(title);
    m_subtitle = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, this))->wrapping();
    heading->addWidget(m_subtitle);
    column->addLayout(heading);

    auto *box = new PracticeBox(this);
    box->setObjectName(u"tryout.practice"_s);
    box->setFixedHeight(76);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    m_practice = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::ink}, box))->wrapping();
    // Dictated words are shown literally, so text such as "<b>" is not taken for markup by the
    // label.
    m_practice->setTextFormat(Qt::PlainText);
    m_practice->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    boxLayout->addWidget(m_practice, 1);
    column->addWidget(box);

    m_toggle = new WorkspaceButton(u"Start"_s, this);
    m_toggle->setObjectName(u"tryout.practice-toggle"_s);
    auto *toggleRow = new QHBoxLayout;
    toggleRow->addWidget(m_toggle);
    toggleRow->addStretch();
    column->addLayout(toggleRow);

    m_checks = new QVBoxLayout;
    m_checks->setSpacing(10);
    column->addLayout(m_checks);

    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    m_skip = new WorkspaceButton(u"Skip"_s, this);
    m_skip->setObjectName(u"tryout.skip"_s);
    m_done = new WorkspaceButton(u"Done"_s, this);
    m_done->setObjectName(u"tryout.done"_s);
    m_done->setProminent(true);
    bottom->addWidget(m_skip);
    bottom->addWidget(m_done);
    column->addLayout(bottom);

    // The button keeps no flag of its own. It reads the dictation's state at the moment of the
    // click, and any state other than idle counts as running, so the click then finishes the
    // dictation instead of starting another.
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        if (!m_tryout)
            return;
        if (m_tryout->dictation().state() != EditorDictation::State::idle)
            m_tryout->dictation().finish();
        else
            m_tryout->startPractice();
    });
    connect(m_skip, &QPushButton::clicked, this, &FirstRunTryoutView::finished);
    connect(m_done, &QPushButton::clicked, this, &FirstRunTryoutView::finished);
    if (tryout)
        connect(tryout, &FirstRunTryout::changed, this, &FirstRunTryoutView::render);
    if (model)
        connect(model, &AppModel::changed, this, &FirstRunTryoutView::render);
    render();
}

// Runs for each change of the try-out or the model, so it has to be repeatable: the texts and
// buttons are simply set again, while the check rows are rebuilt only when the checks differ.
void FirstRunTryoutView::render()
{
    // Only an offered try-out follows the model: a recording's level changes never reach it.
    if (!m_tryout || !m_model || !m_tryout->visible())
        return;
    m_subtitle->setText(m_tryout->subtitle());
    // An empty practice text selects the hint in the secondary colour; the first words replace it
    // in ink.
    const QString practice = m_tryout->practice();
    m_practice->setText(practice.isEmpty() ? u"Your words appear here. Nothing is saved or sent."_s : practice);
    m_practice->setTint({practice.isEmpty() ? C::secondary : C::ink});
    m_practice->setAccessibleName(m_practice->text());
    const bool idle = m_tryout->dictation().state() == EditorDictation::State::idle;
    m_toggle->setText(idle ? u"Start"_s : u"Stop"_s);
    m_toggle->setProminent(idle);
    // Skip and Done exclude each other: until the microphone is proved only Skip shows, afterwards
    // only Done, which also becomes the dialog's default button so that Enter presses it.
    const bool proved = m_tryout->micProved();
    m_skip->setVisible(!proved);
    m_done->setVisible(proved);
    m_done->setDefault(proved);

    const QList<TryoutCheck> checks = m_tryout->checks();
    // Equal checks keep their existing rows, so a change elsewhere, such as new practice text,
    // does not destroy a button that may hold the keyboard focus.
    if (checks == m_shownChecks)
        return;
    m_shownChecks = checks;
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately. The old row is hidden at once to keep it from showing beside the new ones, and
    // deleteLater() lets it outlive a signal handler of its own button that may still be running.
    while (QLayoutItem *item = m_checks->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const WorkspaceScheme scheme = workspaceScheme(this);
    for (const TryoutCheck &check : checks) {
        auto *row = new QWidget(this);
        const QString name = title(check.item);
        row->setObjectName(u"tryout."_s + rawValue(check.item).toLower());
        row->setAccessibleName(name + u", "_s + check.detail);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        auto *icon = new QLabel(row);
        // The optional result gives three cases: no value is a neutral circle, true a checkmark,
        // false a warning triangle. The value is read only after the first test has ruled out an
        // empty optional.
        const auto [symbol, colour] = !check.passed ? std::pair{u"circle"_s, C::secondary}
            : *check.passed                          ? std::pair{u"checkmark"_s, C::accent}
                                                     : std::pair{u"exclamationmark.triangle.fill"_s, C::warning};
        icon->setPixmap(WorkspaceSymbols::pixmap(symbol, {16, 16}, colour.resolve(scheme), devicePixelRatioF()));
        icon->setFixedSize(16, 16);
        line->addWidget(icon, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        // From here to the end of the loop body this label hides the title() function, so
        // title(check.item) has to be called above it.
        auto *title = new WorkspaceLabel(name, WorkspaceTextStyle::callout, {C::ink}, row);
        title->setTextStyle(WorkspaceTextStyle::callout, QFont::DemiBold);
        texts->addWidget(title);
        auto *detail = (new WorkspaceLabel(check.detail, WorkspaceTextStyle::caption, {C::secondary}, row))->wrapping();
        detail->setTextFormat(Qt::PlainText);
        texts->addWidget(detail);
        // Only the accessibility fix becomes a button, because there is a settings page to open
        // for it; the other fixes are plain advice in a label.
        if (check.fix && check.item == TryoutCheck::Item::accessibility) {
            auto *setup = new WorkspaceButton(*check.fix, row);
            setup->setObjectName(u"tryout.setup"_s);
            connect(setup, &QPushButton::clicked, this, [this] {
                if (m_model)
                    openAccessibilitySettings(*m_model);
            });
            auto *setupRow = new QHBoxLayout;
            setupRow->addWidget(setup);
            setupRow->addStretch();
            texts->addLayout(setupRow);
        } else if (check.fix) {
            auto *fix = (new WorkspaceLabel(*check.fix, WorkspaceTextStyle::caption, {C::ink}, row))->wrapping();
            texts->addWidget(fix);
        }
        line->addLayout(texts, 1);
        m_checks->addWidget(row);
    }
}

// The window is the dialog's parent, so window modality blocks that window and not the whole
// application. The closing follow() covers a try-out that was already visible before the signal
// was connected.
FirstRunTryoutSheet::FirstRunTryoutSheet(FirstRunTryout *tryout, AppModel *model, QWidget *window)
    : QDialog(window), m_tryout(tryout)
{
    setObjectName(u"tryout.dialog"_s);
    setWindowTitle(u"Try dictation"_s);
    setAccessibleName(u"Try dictation"_s);
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *canvas = new TryoutCanvas(this);
    auto *inner = new QVBoxLayout(canvas);
    inner->setContentsMargins(0, 0, 0, 0);
    m_view = new FirstRunTryoutView(tryout, model, canvas);
    inner->addWidget(m_view);
    layout->addWidget(canvas);
    connect(m_view, &FirstRunTryoutView::finished, this, &QDialog::accept);
    // However the sheet closes, the try-out ends.
    connect(this, &QDialog::finished, this, [this] {
        // QDialog hides itself before it emits finished, so if finish() signals a change, follow()
        // finds the sheet already hidden and does not close it a second time. When the model ended
        // the try-out first, visible() is already false and finish() is skipped.
        if (m_tryout && m_tryout->visible())
            m_tryout->finish();
        // The try-out never returns in this launch: the sheet goes with it.
        if (m_tryout && !m_tryout->pending())
            deleteLater();
    });
    connect(tryout, &FirstRunTryout::changed, this, &FirstRunTryoutSheet::follow);
    follow();
}

// Brings the sheet in line with the model. Each branch needs the two to disagree, so repeated
// changes do nothing. open() returns at once instead of running a nested event loop, which lets
// this be called from a signal and from the constructor.
void FirstRunTryoutSheet::follow()
{
    if (!m_tryout)
        return;
    if (m_tryout->visible() && !isVisible())
        open();
    else if (!m_tryout->visible() && isVisible())
        done(QDialog::Accepted);
}

} // namespace quenmar
