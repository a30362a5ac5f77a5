/*
 * Runs the window-modal sheet that corrects a saved dictation. The toolbar and the text view work
 * on one shared editor state, and changes to it or to the model lead to a single render that sets
 * what is enabled and shown. Saving locks the sheet, sends the edited text and formatting with the
 * revision the sheet was opened on, and then closes it or shows an error. The sheet or the model
 * may disappear while the save is awaited, so both are held through pointers that are checked
 * afterwards.
 */
#include "QuenmarNative/History/Views/DictationCorrectionEditor.h"

#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/History/Views/RichEditorTextView.h"
#include "QuenmarNative/History/Views/RichTextToolbar.h"
#include "QuenmarNative/History/HistoryPageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;

bool CorrectionEditorRules::locked(const Conditions &c)
{
    return c.saving || c.hidden || c.phase != QLatin1String("idle") || c.activeMeetingWork || c.meetingMaintenanceActive;
}

// Formatting is compared in its stored form, so an edit that storage would drop, such as a colour
// alone or 16 pixels turned to 18, does not count as a change.
bool CorrectionEditorRules::changed(const RichTextValue &edited, const SavedTranscript &transcript)
{
    return edited.text() != transcript.text || DictationRichText::formatting(edited) != transcript.formatting;
}

bool CorrectionEditorRules::canSave(bool locked, const RichTextValue &edited, bool changed)
{
    return !locked && !Text::isBlank(edited.text()) && changed;
}

// Four fifths of the container, fractions cut off: 1000 by 701 gives 800 by 560. A negative size
// becomes zero.
QSize CorrectionEditorRules::sheetSize(QSize container)
{
    return {std::max(0, int(container.width() * 0.8)), std::max(0, int(container.height() * 0.8))};
}

DictationCorrectionEditor::DictationCorrectionEditor(HistoryPageHost &model, SavedTranscript transcript, QSize containerSize,
                                                     QWidget *window, const QLocale &locale)
    : QDialog(window), m_model(&model), m_transcript(std::move(transcript))
{
    setObjectName(u"history.correction-sheet"_s);
    setWindowTitle(u"Edit dictation"_s);
    setAccessibleName(u"Edit dictation"_s);
    setWindowModality(Qt::WindowModal);

    // The sheet starts from the saved words and formatting, and fixes the revision it will send.
    m_editor.setValue(RichTextValue::fromFormatting(m_transcript.text, m_transcript.formatting));
    m_baselineRevision = m_transcript.sourceRevision;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    auto *title = new WorkspaceLabel(u"Edit dictation"_s, WorkspaceTextStyle::title2, {C::ink}, this);
    title->setTextStyle(WorkspaceTextStyle::title2, QFont::Bold);
    column->addWidget(title);
    column->addWidget((new WorkspaceLabel(u"Change or add to your text. Your original transcript is kept separately."_s,
                                          WorkspaceTextStyle::callout, {C::secondary}, this))
                          ->wrapping());
    m_toolbar = new RichTextToolbar(m_editor, this);
    column->addWidget(m_toolbar);
    m_text = new DictationTextView(m_editor, {true, u"Dictation text"_s, u"history.correction-editor"_s, maximumLength, false, locale}, this);
    m_text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(m_text, 1);
    m_saveError = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::warning}, this))->wrapping();
    m_saveError->setObjectName(u"history.correction-error"_s);
    column->addWidget(m_saveError);
    m_editError = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::warning}, this))->wrapping();
    m_editError->setObjectName(u"history.correction-limit"_s);
    column->addWidget(m_editError);

    auto *buttons = new QHBoxLayout;
    m_cancel = new WorkspaceButton(u"Cancel"_s, this);
    // Buttons in a dialog are auto-default unless told otherwise, and Enter would then press one;
    // both turn it off.
    m_cancel->setAutoDefault(false);
    m_save = new WorkspaceButton(u"Save changes"_s, this);
    m_save->setObjectName(u"history.save-correction"_s);
    m_save->setProminent(true);
    m_save->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // Cancel drops the edits without a question; other ways of closing wait (reject()).
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_saving)
            done(QDialog::Rejected);
    });
    connect(m_save, &QPushButton::clicked, this, &DictationCorrectionEditor::save);
    // Typing, an edit error and a model change all lead to the same full refresh, so no handler
    // has to know which controls it affects.
    connect(&m_editor, &DictationEditorState::valueChanged, this, &DictationCorrectionEditor::render);
    connect(&m_editor, &DictationEditorState::editErrorChanged, this, &DictationCorrectionEditor::render);
    model.onChanged(this, [this] { render(); });
    setContainerSize(containerSize);
    render();
}

bool DictationCorrectionEditor::locked() const
{
    // Without a model there is nothing to save to, so the sheet stays locked.
    if (!m_model)
        return true;
    const HistoryPageHost &m = *m_model;
    return CorrectionEditorRules::locked({m_saving, m.display().hidden, m.display().phase, m.meetingWork().activeMeetingWork,
                                          m.meetingWork().meetingMaintenanceActive});
}

bool DictationCorrectionEditor::changed() const
{
    return CorrectionEditorRules::changed(m_editor.value(), m_transcript);
}

void DictationCorrectionEditor::setContainerSize(QSize size)
{
    // The fixed size keeps the user from resizing the sheet; it changes only through this call.
    setFixedSize(CorrectionEditorRules::sheetSize(size));
}

// Works everything out from the current state, so it can be called at any time once the
// constructor has made the widgets.
void DictationCorrectionEditor::render()
{
    const bool isLocked = locked();
    m_toolbar->setEnabled(!isLocked);
    m_text->setEditable(!isLocked);
    m_saveError->setText(m_error.value_or(QString()));
    m_saveError->setVisible(m_error.has_value());
    m_editError->setText(m_editor.editError().value_or(QString()));
    m_editError->setVisible(m_editor.editError().has_value());
    // Cancel depends only on a running save, so the sheet can still be left while other work locks
    // the editor.
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(CorrectionEditorRules::canSave(isLocked, m_editor.value(), changed()));
}

// Escape and the window's close button arrive here. They are ignored while a save runs or edits
// are unsaved, so a stray key cannot lose text; Cancel calls done() directly and passes this by.
void DictationCorrectionEditor::reject()
{
    if (m_saving || changed())
        return;
    QDialog::reject();
}

void DictationCorrectionEditor::save()
{
    // Checked again because the button's state dates from the last render.
    if (!m_model || !CorrectionEditorRules::canSave(locked(), m_editor.value(), changed()))
        return;
    // Set before the task starts, so the sheet is already locked and a second click finds nothing
    // to do.
    m_saving = true;
    m_error.reset();
    render();
    // The task starts at once and runs on after this handle is dropped; saving() reports its own
    // result.
    [[maybe_unused]] QCoro::Task<> running = saving();
}

QCoro::Task<> DictationCorrectionEditor::saving()
{
    const QPointer<DictationCorrectionEditor> self(this);
    const HostPointer<HistoryPageHost> model = m_model;
    const RichTextValue edited = m_editor.value();
    // The count taken before the call tells an error written during this save from one already
    // there.
    const quint64 writesBefore = model->errorWrites();
    bool saved = false;
    // A thrown failure is logged and leaves saved false, so it ends like a refused save.
    try {
        auto correcting = model->correctDictation(m_transcript.id, m_baselineRevision, edited.text(), DictationRichText::formatting(edited));
        saved = co_await correcting;
    } catch (...) {
        logEscapedFailure("saving a dictation correction");
    }
    // The sheet may have been destroyed during the await, so no member is touched before this
    // check.
    if (!self)
        co_return;
    // Cleared on success and failure alike; after a failure the final render unlocks the sheet
    // with the edits still in it.
    m_saving = false;
    if (saved) {
        done(QDialog::Accepted);
        co_return;
    }
    // Only an error this save wrote belongs here; an older one stays where it was shown.
    const bool wroteError = model && model->errorWrites() != writesBefore && model->error();
    m_error = wroteError ? *model->error() : CorrectionEditorRules::notSaved;
    render();
}

} // namespace quenmar
