/*
 * Builds the modal sheets for naming a speaker, linking speaker labels and editing personal notes,
 * all on one shared base. The base lays out the heading and explanation, each sheet adds its own
 * fields, and finish() then appends the error line and buttons. Edits go from the widgets into
 * m_logic, whose changed signal runs render() to set what is enabled and which error shows. Saving
 * passes the logic's task to settle(), which closes the sheet only on success.
 */
#include "QuenmarNative/Meetings/Views/MeetingEditorSheets.h"

#include "QuenmarNative/Meetings/MeetingConversation.h"
#include "QuenmarNative/Meetings/MeetingsPageHost.h"
#include "QuenmarNative/Shared/PinButton.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

MeetingEditorSheet::MeetingEditorSheet(MeetingsPageHost &model, int width, int spacing, const QString &title,
                                       const QString &explanation, QWidget *parent)
    : QDialog(parent), m_model(model)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(title);
    setAccessibleName(title);
    setFixedWidth(width);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(28, 28, 28, 28);
    m_column->setSpacing(spacing);
    auto *heading = new WorkspaceLabel(title, WorkspaceTextStyle::title2, {WorkspaceColor::ink}, this);
    heading->setTextStyle(WorkspaceTextStyle::title2, QFont::Bold);
    m_column->addWidget(heading);
    m_explanation = (new WorkspaceLabel(explanation, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, this))->wrapping();
    m_column->addWidget(m_explanation);
    // Registered with the model as an open editor for as long as the sheet shows.
    m_guard = new CloudSyncEditorGuard(&model, this);
    // A change in the model redraws the sheet too, beside the changed signal that each sheet
    // connects from its own logic.
    model.onChanged(this, [this] { render(); });
}

// Call this once, after the sheet's own fields are in the column, because the error line and
// buttons are appended at its end. It also creates m_error, m_cancel and m_save, so connecting to
// m_save or calling render() has to wait until it has run.
void MeetingEditorSheet::finish(const QString &saveLabel, const QString &saveIdentifier)
{
    m_error = (new WorkspaceLabel({}, WorkspaceTextStyle::callout, {WorkspaceColor::warning}, this))->wrapping();
    m_error->setObjectName(u"meeting.editor-error"_s);
    m_error->hide();
    m_column->addWidget(m_error);
    auto *row = new QHBoxLayout;
    m_cancel = new WorkspaceButton(u"Cancel"_s, this);
    m_cancel->setObjectName(u"meeting.editor-cancel"_s);
    m_save = new WorkspaceButton(saveLabel, this);
    static_cast<WorkspaceButton *>(m_save)->setProminent(true);
    m_save->setObjectName(saveIdentifier);
    m_save->setAccessibleName(saveLabel);
    // Qt makes push buttons in a dialog auto-default, so Return in a name field could press one of
    // them. With both switched off, typing Return neither saves nor cancels by that route.
    m_save->setAutoDefault(false);
    m_cancel->setAutoDefault(false);
    row->addWidget(m_cancel);
    row->addStretch(1);
    row->addWidget(m_save);
    m_column->addLayout(row);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Cancel goes straight to the base reject, past the dismissible() test, so it can discard
        // an edit that Escape would not. The flag lets closeEvent() through as well.
        m_closing = true;
        QDialog::reject();
    });
}

void MeetingEditorSheet::reject()
{
    // Escape and the window's close button leave a sheet alone while it saves or holds an edit.
    if (m_closing || dismissible())
        QDialog::reject();
}

void MeetingEditorSheet::closeEvent(QCloseEvent *event)
{
    // Ignoring the event keeps the window open. An accepted dialog passes even when dismissible()
    // is false.
    if (m_closing || dismissible() || result() == QDialog::Accepted)
        QDialog::closeEvent(event);
    else
        event->ignore();
}

void MeetingEditorSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    render();
}

// Waits for the save and closes the sheet if it returned true. The sheet may be destroyed during
// the wait, so the QPointer is tested before any member is touched. On false the sheet stays open
// with its fields as they are.
QCoro::Task<> MeetingEditorSheet::settle(QCoro::Task<bool> saving)
{
    QPointer<MeetingEditorSheet> self(this);
    const bool ok = co_await saving;
    if (!self || !ok)
        co_return;
    // Set before accept(), so that the close checks let the sheet go.
    m_closing = true;
    accept();
}

namespace {

// No error clears and hides the label. Visibility follows the optional and not the text, so an
// error holding an empty string would still show the label.
void showError(WorkspaceLabel *label, const std::optional<QString> &error)
{
    label->setText(error.value_or(QString()));
    label->setVisible(error.has_value());
}

} // namespace

// ---- Speaker name ---------------------------------------------------------------------------

MeetingSpeakerEditor::MeetingSpeakerEditor(MeetingsPageHost &model, QUuid transcriptID, MeetingSpeaker speaker, QWidget *parent)
    : MeetingEditorSheet(model, 450, 18, u"Name this speaker"_s, {}, parent),
      m_logic(model, transcriptID, std::move(speaker))
{
    // The base constructor runs before m_logic exists, so it was given an empty explanation and
    // the real text is filled in here.
    m_explanation->setText(m_logic.explanation());
    m_name = new QLineEdit(this);
    m_name->setObjectName(u"meeting.speaker-name"_s);
    m_name->setAccessibleName(u"Speaker name"_s);
    m_name->setPlaceholderText(u"Speaker name"_s);
    m_name->setMinimumHeight(36);
    m_column->addWidget(m_name);
    finish(u"Save name"_s, u"meeting.save-speaker"_s);
    // The text goes in before textChanged is connected, so the starting label is not reported back
    // as an edit.
    m_name->setText(m_logic.label());
    // Any change counts, not only keystrokes: an assistive tool writes the whole field at once.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) { m_logic.setLabel(text); });
    connect(m_save, &QPushButton::clicked, this, &MeetingSpeakerEditor::save);
    connect(&m_logic, &MeetingEditorLogic::changed, this, [this] { render(); });
    render();
}

void MeetingSpeakerEditor::showEvent(QShowEvent *event)
{
    // The logic's appear() runs first, so the field and the redraw that follow take the label it
    // holds afterwards.
    m_logic.appear();
    m_name->setText(m_logic.label());
    MeetingEditorSheet::showEvent(event);
}

void MeetingSpeakerEditor::render()
{
    m_name->setEnabled(!m_logic.locked());
    // Cancel depends on saving alone, so a sheet whose field is locked for another reason can
    // still be cancelled.
    m_cancel->setEnabled(!m_logic.saving());
    m_save->setEnabled(m_logic.canSave());
    showError(m_error, m_logic.error());
}

void MeetingSpeakerEditor::save()
{
    // A QCoro task starts at once and runs on after its handle is dropped, so the local variable
    // need not outlive this call.
    [[maybe_unused]] QCoro::Task<> settling = settle(m_logic.save());
}

// ---- Speaker links --------------------------------------------------------------------------

MeetingSpeakerLinkEditor::MeetingSpeakerLinkEditor(MeetingsPageHost &model, SavedTranscript transcript, QSet<QUuid> initialSelection,
                                                   QString initialName, QWidget *parent)
    : MeetingEditorSheet(model, 480, 16, u"Link speaker labels"_s,
                         u"Choose labels you have confirmed belong to the same person. Their audio sources and original "
                         u"turns remain separate. You can unlink them later."_s,
                         parent),
      m_logic(model, std::move(transcript), std::move(initialSelection), std::move(initialName))
{
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setMaximumHeight(240);
    scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(scroll);
    auto *boxes = new QVBoxLayout(m_content);
    boxes->setContentsMargins(0, 0, 0, 0);
    boxes->setSpacing(10);
    // One box per speaker, in list order. The source name in the text tells apart two speakers who
    // share a label.
    for (const MeetingSpeaker &speaker : m_logic.transcript().speakers) {
        auto *box = new QCheckBox(speaker.label + u" · "_s + MeetingConversation::sourceName(speaker.channel), m_content);
        box->setObjectName(u"meeting.link."_s + speaker.id.toString(QUuid::WithoutBraces).toUpper());
        box->setAccessibleName(box->text());
        // The id is copied because the lambda outlives the loop's reference to the speaker.
        const QUuid id = speaker.id;
        connect(box, &QCheckBox::toggled, this, [this, id](bool on) { m_logic.setSelected(id, on); });
        boxes->addWidget(box);
        m_boxes.append(box);
    }
    boxes->addStretch(1);
    scroll->setWidget(m_content);
    m_column->addWidget(scroll);
    m_name = new QLineEdit(this);
    m_name->setObjectName(u"meeting.link-name"_s);
    m_name->setAccessibleName(u"Participant name"_s);
    m_name->setPlaceholderText(u"Participant name"_s);
    m_name->setMinimumHeight(36);
    m_column->addWidget(m_name);
    finish(u"Link speakers"_s, u"meeting.save-link"_s);
    m_name->setText(m_logic.name());
    // Any change counts, not only keystrokes: an assistive tool writes the whole field at once.
    connect(m_name, &QLineEdit::textChanged, this, [this](const QString &text) { m_logic.setName(text); });
    connect(m_save, &QPushButton::clicked, this, &MeetingSpeakerLinkEditor::save);
    connect(&m_logic, &MeetingEditorLogic::changed, this, [this] { render(); });
    render();
}

void MeetingSpeakerLinkEditor::showEvent(QShowEvent *event)
{
    m_logic.appear();
    m_name->setText(m_logic.name());
    MeetingEditorSheet::showEvent(event);
}

void MeetingSpeakerLinkEditor::render()
{
    const QList<MeetingSpeaker> &speakers = m_logic.transcript().speakers;
    for (qsizetype i = 0; i < m_boxes.size(); ++i) {
        // Without the blocker, setChecked() would emit toggled and send the selection back into
        // the logic in the middle of a redraw.
        const QSignalBlocker quiet(m_boxes[i]);
        // Boxes and speakers are paired by index: box 2 stands for speakers[2]. This holds only
        // while the logic's speaker list keeps the order and length it had when the boxes were
        // built.
        m_boxes[i]->setChecked(m_logic.selected().contains(speakers[i].id));
    }
    const bool hidden = m_logic.hidden();
    m_content->setEnabled(!hidden);
    m_name->setEnabled(!hidden);
    // Unlike the other sheets, this one also disables Cancel while hidden() is true, along with
    // the boxes and the name field.
    m_cancel->setEnabled(!m_logic.saving() && !hidden);
    m_save->setEnabled(m_logic.canSave());
    showError(m_error, m_logic.error());
}

void MeetingSpeakerLinkEditor::save()
{
    [[maybe_unused]] QCoro::Task<> settling = settle(m_logic.save());
}

// ---- Personal notes -------------------------------------------------------------------------

MeetingNotesEditor::MeetingNotesEditor(MeetingsPageHost &model, QUuid transcriptID, QString initialNotes, QWidget *parent)
    : MeetingEditorSheet(model, 540, 18, u"Your meeting notes"_s,
                         u"Personal notes stay separate from the transcript and generated review."_s, parent),
      m_logic(model, transcriptID, std::move(initialNotes))
{
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(u"meeting.notes-editor"_s);
    m_editor->setAccessibleName(u"Personal meeting notes"_s);
    m_editor->setMinimumHeight(260);
    m_editor->setFont(workspaceFont(WorkspaceTextStyle::body));
    // Tab moves on to the buttons instead of typing a tab character into the notes.
    m_editor->setTabChangesFocus(true);
    m_column->addWidget(m_editor);
    finish(u"Save notes"_s, u"meeting.save-notes"_s);
    m_editor->setPlainText(m_logic.draft());
    // This signal carries no text, so the whole draft is read back from the editor on each change.
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_logic.setDraft(m_editor->toPlainText()); });
    connect(m_save, &QPushButton::clicked, this, &MeetingNotesEditor::save);
    connect(&m_logic, &MeetingEditorLogic::changed, this, [this] { render(); });
    render();
}

void MeetingNotesEditor::showEvent(QShowEvent *event)
{
    m_logic.appear();
    // Reloading the draft is not an edit, so textChanged is held back until this function returns.
    const QSignalBlocker quiet(m_editor);
    m_editor->setPlainText(m_logic.draft());
    MeetingEditorSheet::showEvent(event);
}

// Leaves the text itself alone, since this runs on changes from the logic and rewriting the
// document would move the cursor while someone types.
void MeetingNotesEditor::render()
{
    // Read-only instead of disabled, so locked notes can still be scrolled and selected.
    m_editor->setReadOnly(m_logic.locked());
    m_cancel->setEnabled(!m_logic.saving());
    m_save->setEnabled(m_logic.canSave());
    showError(m_error, m_logic.error());
}

void MeetingNotesEditor::save()
{
    [[maybe_unused]] QCoro::Task<> settling = settle(m_logic.save());
}

} // namespace quenmar
