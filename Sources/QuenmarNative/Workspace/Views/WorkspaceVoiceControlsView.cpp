/*
 * Draws the page on which a typed or spoken command leads to an app that the user confirms before
 * it is opened. The logic class condenses the page host and the voice controls into one state
 * snapshot and passes the user's actions on to them; the view draws that snapshot and remembers it
 * to skip equal ones. Change notices from both sources go through schedule(), which merges them
 * into one later render. The list of apps is cached apart from this and changes only when
 * refreshChoices() runs, on showing the page and after browsing.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceVoiceControlsView.h"

#include "QuenmarNative/Controls/VoiceControls.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace C = WorkspaceColor;

namespace {

using State = EditorDictation::State;

class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    // The colour is resolved at each paint, so the line takes on a changed scheme with its next
    // repaint and stores nothing that could go stale.
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), C::line.resolve(workspaceScheme(this))); }
};

// A menu item's text is a mnemonic string: a name's own "&" is doubled so that it shows.
QString menuText(const QString &name)
{
    QString text = name;
    return text.replace(u'&', QStringLiteral("&&"));
}

void fireAndForget(QCoro::Task<> task)
{
    // The lambda takes the task by value, so the task lives in the coroutine's own frame until it
    // finishes. A QCoro task starts at once and runs on when its handle is dropped, which is why
    // the returned handle can go out of scope here. The lambda captures nothing, as captures would
    // die with the lambda object before the coroutine ends.
    [[maybe_unused]] QCoro::Task<> running = [](QCoro::Task<> t) -> QCoro::Task<> { co_await t; }(std::move(task));
}

} // namespace

WorkspaceVoiceControlsLogic::WorkspaceVoiceControlsLogic(WorkspacePageHost &model, VoiceControls &controls)
    : m_model(model), m_controls(controls)
{}

// One condition is enough to lock, and a display phase other than exactly "idle" counts as one.
// The controls' busy() is not part of it, so state() and browse() test that separately.
bool WorkspaceVoiceControlsLogic::locked() const
{
    return m_model.display().hidden || m_model.quitState().shutdownRequested
           || m_model.quitState().updateInstallationPending || !m_model.session().sessionAvailable
           || m_model.display().phase != QLatin1String("idle") || m_controls.opening();
}

VoiceControlsPageState WorkspaceVoiceControlsLogic::state() const
{
    VoiceControlsPageState s;
    const EditorDictation &dictation = m_controls.dictation();
    const bool busy = m_controls.busy();
    s.locked = locked();
    s.text = m_controls.text();
    s.fieldEnabled = !s.locked && !busy;
    s.previewEnabled = s.fieldEnabled && !s.text.isEmpty();
    // Everything but idle counts as recording, so the stop title and the Cancel button are there
    // from preparing until finishing is over.
    s.recording = dictation.state() != State::idle;
    s.recordTitle = s.recording ? QStringLiteral("Stop recording") : QStringLiteral("Say a command");
    s.recordSymbol = s.recording ? QStringLiteral("stop.fill") : QStringLiteral("mic");
    // While recording it stays enabled so the recording can always be stopped.
    s.recordEnabled = !s.locked && (s.recording || m_model.canStartVoiceControl());
    if (s.recording) {
        s.progress = dictation.state() == State::preparing   ? QStringLiteral("Preparing…")
                     : dictation.state() == State::finishing ? QStringLiteral("Finishing…")
                                                             : QStringLiteral("Listening…");
        // An empty preview leaves the optional unset, and render() then hides the label instead of
        // showing a blank line until the first words arrive.
        if (!dictation.preview().isEmpty())
            s.preview = dictation.preview();
    }
    s.candidate = m_controls.candidate();
    // Without a candidate the confirm fields keep their defaults, and the host is not asked
    // whether confirming is possible.
    if (s.candidate) {
        s.confirmTitle = QStringLiteral("Open ") + s.candidate->name;
        s.confirmEnabled = m_model.canConfirmVoiceControl();
    }
    // An error of the controls comes first; one from dictation shows only while the controls have
    // none.
    s.error = m_controls.error() ? m_controls.error() : dictation.error();
    s.status = m_controls.status();
    s.choosingEnabled = !s.locked && !busy;
    // Copies the cached list rather than asking for the applications again, since state() runs on
    // every render.
    s.choices = m_choices;
    return s;
}

void WorkspaceVoiceControlsLogic::refreshChoices()
{
    // Controls without an application source give an empty list, which leaves the menu empty
    // rather than failing.
    m_choices = m_controls.applications() ? m_controls.applications()->applications() : QList<VoiceApplication>{};
}

void WorkspaceVoiceControlsLogic::edit(const QString &text)
{
    m_controls.update(text);
}

void WorkspaceVoiceControlsLogic::review()
{
    // The lock is tested again here although the widgets are disabled under it: renders are
    // delayed, so a click or Return can still arrive between the lock taking hold and the next
    // render.
    if (!locked())
        m_controls.review();
}

void WorkspaceVoiceControlsLogic::toggleRecording()
{
    if (!locked())
        m_model.toggleVoiceControl();
}

void WorkspaceVoiceControlsLogic::cancelRecording()
{
    // No lock test, unlike toggleRecording(): the Cancel button is shown for as long as a
    // recording runs, so it can still be dropped when a lock has disabled the record button.
    m_controls.invalidate();
}

QCoro::Task<> WorkspaceVoiceControlsLogic::confirm()
{
    auto confirming = m_model.confirmVoiceControl();
    co_await confirming;
}

void WorkspaceVoiceControlsLogic::choose(qsizetype index)
{
    // The index comes from a menu built at the last render, while the list may have been refreshed
    // since. If it shrank from five apps to three, index 4 is ignored instead of reading past the
    // end.
    if (!locked() && index >= 0 && index < m_choices.size())
        m_controls.choose(m_choices.at(index));
}

QCoro::Task<> WorkspaceVoiceControlsLogic::browse()
{
    if (locked() || m_controls.busy())
        co_return;
    auto choosing = m_model.chooseVoiceApplication();
    co_await choosing;
    // The list is read again whatever the host's chooser did, because its result is not looked at
    // here.
    refreshChoices();
}

// Both pointers are dereferenced at once and kept as references by the logic, so neither may be
// null and both must outlive the view. The widgets are built first, then connected, and render()
// comes last because it touches nearly all of them.
WorkspaceVoiceControlsView::WorkspaceVoiceControlsView(WorkspacePageHost *model, VoiceControls *controls, QWidget *parent)
    : QWidget(parent), m_logic(*model, *controls)
{
    setObjectName(QStringLiteral("workspace.voice-controls"));
    setAccessibleName(QStringLiteral("Voice controls"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new WorkspaceCard(24, this);
    card->setMaximumWidth(760);
    // The vertical policy stops the card from growing beyond its size hint, so spare height goes
    // to the stretch below it.
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // As wide as the page allows up to 760, held to the leading edge.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(card, 1);
    row->addStretch(0);
    outer->addLayout(row);
    outer->addStretch(1);
    QVBoxLayout *column = card->content();
    column->setSpacing(20);

    auto *header = new QHBoxLayout;
    header->addWidget(new WorkspaceSymbolTile(QStringLiteral("app.badge.checkmark"), 32, card));
    header->addStretch(1);
    header->addWidget(new WorkspaceChip(QStringLiteral("Review before opening"), QStringLiteral("checkmark.shield"),
                                        WorkspaceChipTone::neutral, false, card));
    column->addLayout(header);
    auto *title = new WorkspaceLabel(QStringLiteral("Open an app with your voice"), WorkspaceTextStyle::title2,
                                     {C::ink}, card);
    title->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    column->addWidget(title);
    column->addWidget((new WorkspaceLabel(QStringLiteral("Say “Open Firefox” or “Open my browser”, then confirm the app "
                                                         "below. Regular dictation always stays as text."),
                                          WorkspaceTextStyle::body, {C::secondary}, card))
                          ->wrapping());

    auto *commandRow = new QHBoxLayout;
    commandRow->setSpacing(8);
    m_command = new QLineEdit(card);
    m_command->setObjectName(QStringLiteral("voice-controls.command"));
    m_command->setAccessibleName(QStringLiteral("Command"));
    m_command->setPlaceholderText(QStringLiteral("Open an app…"));
    m_command->setMinimumHeight(36);
    commandRow->addWidget(m_command, 1);
    m_preview = new WorkspaceButton(QStringLiteral("Preview action"), card);
    m_preview->setObjectName(QStringLiteral("voice-controls.preview"));
    commandRow->addWidget(m_preview);
    column->addLayout(commandRow);

    auto *recordRow = new QHBoxLayout;
    recordRow->setSpacing(8);
    m_record = new WorkspaceButton(QStringLiteral("Say a command"), QStringLiteral("mic"), card);
    m_record->setObjectName(QStringLiteral("voice-controls.record"));
    m_record->setProminent(true);
    // Qt wraps rich text tooltips but keeps plain ones on a single line, hence the conversion.
    m_record->setToolTip(Qt::convertFromPlainText(QStringLiteral("Record one command, up to 15 seconds")));
    recordRow->addWidget(m_record);
    m_cancel = new WorkspaceButton(QStringLiteral("Cancel"), card);
    m_cancel->setObjectName(QStringLiteral("voice-controls.cancel"));
    recordRow->addWidget(m_cancel);
    m_progress = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, card);
    recordRow->addWidget(m_progress);
    recordRow->addStretch(1);
    column->addLayout(recordRow);

    m_livePreview = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::ink}, card))->wrapping()->selectable();
    m_livePreview->setObjectName(QStringLiteral("voice-controls.preview-text"));
    column->addWidget(m_livePreview);

    // The divider, the names and the confirm button share one parent widget, so a single
    // setVisible() shows or hides the whole block with its spacing.
    m_candidateRow = new QWidget(card);
    auto *candidateColumn = new QVBoxLayout(m_candidateRow);
    candidateColumn->setContentsMargins(0, 0, 0, 0);
    candidateColumn->setSpacing(20);
    candidateColumn->addWidget(new Divider(m_candidateRow));
    auto *candidate = new QHBoxLayout;
    auto *names = new QVBoxLayout;
    names->setSpacing(4);
    m_candidateName = new WorkspaceLabel(QString(), WorkspaceTextStyle::headline, {C::ink}, m_candidateRow);
    m_candidateName->setObjectName(QStringLiteral("voice-controls.candidate"));
    m_candidatePath = (new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, m_candidateRow))
                          ->selectable();
    names->addWidget(m_candidateName);
    names->addWidget(m_candidatePath);
    candidate->addLayout(names, 1);
    m_confirm = new WorkspaceButton(QString(), m_candidateRow);
    m_confirm->setObjectName(QStringLiteral("voice-controls.confirm"));
    m_confirm->setProminent(true);
    candidate->addWidget(m_confirm, 0, Qt::AlignVCenter);
    candidateColumn->addLayout(candidate);
    column->addWidget(m_candidateRow);

    m_error = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::warning}, card))->wrapping()->selectable();
    m_error->setObjectName(QStringLiteral("voice-controls.error"));
    column->addWidget(m_error);
    m_status = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, card))->wrapping();
    m_status->setObjectName(QStringLiteral("voice-controls.status"));
    column->addWidget(m_status);
    column->addWidget(new Divider(card));

    auto *choiceRow = new QHBoxLayout;
    choiceRow->setSpacing(8);
    m_choose = new WorkspaceButton(QStringLiteral("Choose an app"), QStringLiteral("chevron.up.chevron.down"), card);
    m_choose->setObjectName(QStringLiteral("voice-controls.choose"));
    m_chooseMenu = new QMenu(m_choose);
    m_chooseMenu->setAccessibleName(QStringLiteral("Choose an app"));
    // A push button with a menu opens it when pressed, so this button needs no clicked connection;
    // the menu's actions do the choosing.
    m_choose->setMenu(m_chooseMenu);
    choiceRow->addWidget(m_choose);
    m_browse = new WorkspaceButton(QStringLiteral("Browse apps…"), card);
    m_browse->setObjectName(QStringLiteral("voice-controls.browse"));
    choiceRow->addWidget(m_browse);
    choiceRow->addStretch(1);
    column->addLayout(choiceRow);
    column->addWidget((new WorkspaceLabel(QStringLiteral("Commands use English app names. Speech uses your selected "
                                                         "recognition service. Commands are not saved to History or "
                                                         "account backup."),
                                          WorkspaceTextStyle::caption, {C::secondary}, card))
                          ->wrapping());

    // Any edit counts, an assistive tool's included; the page's own rendering does not.
    connect(m_command, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (!m_rendering)
            m_logic.edit(text);
    });
    // Return in the field takes the same path as the preview button, so both meet the lock test in
    // review().
    connect(m_command, &QLineEdit::returnPressed, this, [this] { m_logic.review(); });
    connect(m_preview, &QPushButton::clicked, this, [this] { m_logic.review(); });
    connect(m_record, &QPushButton::clicked, this, [this] { m_logic.toggleRecording(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_logic.cancelRecording(); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { fireAndForget(m_logic.confirm()); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        const QPointer<WorkspaceVoiceControlsView> self(this);
        // Refreshing the choices only replaces the logic's cached list and signals nothing, so the
        // view has to ask for a render itself once browsing is done.
        fireAndForget([](QPointer<WorkspaceVoiceControlsView> view) -> QCoro::Task<> {
            auto browsing = view->m_logic.browse();
            co_await browsing;
            if (view)
                view->schedule();
        }(self));
    });
    // The snapshot mixes values from the controls and from the host, so a change in either must
    // lead to a render.
    connect(controls, &VoiceControls::changed, this, &WorkspaceVoiceControlsView::schedule);
    model->onChanged(this, [this] { schedule(); });
    // Draws a first state before the page is shown. The menu is still empty then, because the list
    // of apps is first read in showEvent().
    render();
}

void WorkspaceVoiceControlsView::showEvent(QShowEvent *event)
{
    // Reading the list at each showing picks up apps that came or went while the page was hidden.
    // It has to precede render(), which draws the cached list, and that render is direct so the
    // page does not appear with old content.
    m_logic.refreshChoices();
    render();
    QWidget::showEvent(event);
}

void WorkspaceVoiceControlsView::schedule()
{
    // Ten change notices in one turn of the event loop lead to one render, as the first books the
    // timer and the other nine return here.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before rendering, so that a change reported during render() books another pass
        // instead of being lost.
        m_pending = false;
        render();
    });
}

void WorkspaceVoiceControlsView::render()
{
    const VoiceControlsPageState s = m_logic.state();
    // The first call always draws. Otherwise a first snapshot equal to the default m_shown would
    // return here and leave the widgets as constructed, with the Cancel button and the candidate
    // row not yet hidden.
    if (!m_first && s == m_shown)
        return;
    m_first = false;
    // The text is set only when it differs, because setText() moves the cursor to the end and
    // drops the undo history while the user is typing. It also emits textChanged before it
    // returns, so m_rendering is raised around it to keep the page's own text from being passed on
    // as an edit.
    if (m_command->text() != s.text) {
        m_rendering = true;
        m_command->setText(s.text);
        m_rendering = false;
    }
    m_command->setEnabled(s.fieldEnabled);
    m_preview->setEnabled(s.previewEnabled);
    m_record->setText(s.recordTitle);
    m_record->setAccessibleName(s.recordTitle);
    m_record->setSymbol(s.recordSymbol);
    m_record->setEnabled(s.recordEnabled);
    m_cancel->setVisible(s.recording);
    m_progress->setVisible(s.recording);
    m_progress->setText(s.progress);
    // Visibility follows the optional, and an unset one also clears the label, so old words do not
    // flash up when it is shown again. The error and status labels work the same way.
    m_livePreview->setVisible(s.preview.has_value());
    m_livePreview->setText(s.preview.value_or(QString()));
    m_candidateRow->setVisible(s.candidate.has_value());
    // With no candidate the labels keep their former text, which stays unseen because the row is
    // hidden.
    if (s.candidate) {
        m_candidateName->setText(s.candidate->name);
        m_candidatePath->setText(s.candidate->url.toLocalFile());
        m_confirm->setText(s.confirmTitle);
        m_confirm->setAccessibleName(s.confirmTitle);
    }
    m_confirm->setEnabled(s.confirmEnabled);
    m_error->setVisible(s.error.has_value());
    m_error->setText(s.error.value_or(QString()));
    m_status->setVisible(s.status.has_value());
    m_status->setText(s.status.value_or(QString()));
    m_choose->setEnabled(s.choosingEnabled);
    m_browse->setEnabled(s.choosingEnabled);
    // The menu is rebuilt only when the list differs from the one last drawn, so that other
    // changes, such as recording progress, do not clear it while it is open. The isEmpty() test
    // covers a menu not filled yet. Each action holds a position, not an app, and choose() looks
    // it up in the logic's current list.
    if (s.choices != m_shown.choices || m_chooseMenu->isEmpty()) {
        m_chooseMenu->clear();
        for (qsizetype i = 0; i < s.choices.size(); ++i)
            m_chooseMenu->addAction(menuText(s.choices.at(i).name), this, [this, i] { m_logic.choose(i); });
    }
    // Stored last, because the menu comparison above still needs the previous snapshot.
    m_shown = s;
}

} // namespace quenmar
