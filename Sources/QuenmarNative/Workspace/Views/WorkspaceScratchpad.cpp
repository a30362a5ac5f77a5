/*
 * Shows one draft with its editor, dictation, copy and rewrite controls, under either of two
 * headings. For display, facts() gathers values from the host and the draft controller, state()
 * turns them into texts and flags, and render() writes those to the widgets when they differ from
 * the last ones. Edits go the other way, through the editors' onChange hooks, which are in place
 * only while the view is shown. Change signals pass through schedule(), so a burst ends in one
 * render(). The draft controller must outlive the view, while the host is held by a pointer that
 * is tested before use.
 */
#include "QuenmarNative/Workspace/Views/WorkspaceScratchpad.h"

#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Dictation/ScratchpadController.h"
#include "QuenmarNative/History/Views/DictationTextView.h"
#include "QuenmarNative/History/Views/RichTextToolbar.h"
#include "QuenmarNative/Workspace/WorkspacePageHost.h"
#include "QuenmarNative/Base/TextRefining.h"
#include "QuenmarNative/Kit/CapturePieces.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Base/WorkspacePage.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include "QuenmarCore/History/DictationRichText.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace Parts = WorkspacePageParts;
using Idle = EditorDictation::State;

// Works from its arguments alone, so equal facts and an equal notice give an equal state, which is
// what lets render() skip its work. The copy notice comes separately because it belongs to the
// view and not to the model.
ScratchpadPageState WorkspaceScratchpadLogic::state(const ScratchpadPageFacts &f, const std::optional<QString> &copyNotice)
{
    ScratchpadPageState s;
    // One of these four is enough to lock the page. The lock stops editing, dictation and
    // rewriting, but copying and reloading do not look at it, so the text can still be taken out.
    s.locked = !f.loaded || f.hidden || f.shutdownRequested || f.updateInstallationPending;
    const bool dictating = f.dictation != Idle::idle;
    // Keeps the hint text out of an empty editor while words are being spoken or the host is busy
    // with another phase.
    s.suppressPlaceholder = dictating || !f.idlePhase;
    s.title = f.actionsFirst ? QStringLiteral("Shape your draft") : QStringLiteral("Room for a thought");
    s.symbol = f.actionsFirst ? QStringLiteral("wand.and.stars") : QStringLiteral("note.text");
    // Saving is tested first: during a save the draft can still differ from the saved copy, and
    // with both flags set the line reads "Saving…", not "Unsaved changes".
    s.saveStatus = f.saving ? QStringLiteral("Saving\u2026")
                   : f.unsaved ? QStringLiteral("Unsaved changes")
                               : QStringLiteral("Saved");
    s.saveSymbol = f.saving || f.unsaved ? QStringLiteral("clock") : QStringLiteral("checkmark");
    // The size is in UTF-16 units, so an emoji outside the basic plane counts as two. With an
    // English locale 1234 units give "1,234 / 100,000"; the upper figure is literal text and has
    // to be edited by hand if ScratchpadController::draftLimit changes.
    s.count = f.locale.toString(qlonglong(f.text.size())) + QStringLiteral(" / 100,000");
    // Only an empty text turns copying off, so a draft of nothing but spaces can still be copied.
    s.copyEnabled = !f.text.isEmpty();
    s.dictationLabel = dictating ? QStringLiteral("Stop dictation") : QStringLiteral("Start dictation");
    s.dictationSymbol = dictating ? QStringLiteral("stop.fill") : QStringLiteral("mic");
    s.dictationHelp = dictating ? QStringLiteral("Stop recording and add the spoken words to your draft")
                                : QStringLiteral("Add spoken words to the end of your draft");
    // A running dictation can always be stopped unless the page is locked.
    s.dictationEnabled = !s.locked && (dictating || f.canStartDictation);
    s.preview = f.preview;
    s.dictationError = f.dictationError;
    s.saveError = f.saveError;
    // A reload replaces the draft, so it is held back while a save or a dictation is still at work
    // on it.
    s.reloadEnabled = !f.saving && !dictating;
    s.rewriteLabel = f.rewriting ? QStringLiteral("Cleaning up\u2026") : QStringLiteral("Clean up text");
    // With an unlocked page, no dictation and the text "teh cat" the button is on. Once the
    // rewrite runs it goes off, its label changes and Cancel appears in its place as the thing to
    // press.
    s.rewriteEnabled = !s.locked && !f.rewriting && !dictating && !Text::isBlank(f.text);
    s.cancelVisible = f.rewriting;
    s.styleLabel = QStringLiteral("Writing style: ") + title(f.style);
    // A single provider value counts as online. Any other gets the sentence about this computer
    // and, if no on-device refiner is available, the note below as well.
    const bool online = f.cleanupProvider == SpeechProvider::openAI;
    s.processing = online ? QStringLiteral("Processed online with your Quenmar account.")
                          : QStringLiteral("Processed on this computer.");
    // Linux has no on-device language model: say so before the user asks for a cleanup.
    if (!online && !f.onDeviceAvailable)
        s.engineNote = QStringLiteral("The on-device language model is not available on this computer, so cleaning "
                                      "up needs your Quenmar account. Choose online sentence cleanup in Settings.");
    s.rewriteError = f.rewriteError;
    s.suggestionVisible = f.suggestion;
    s.copyNotice = copyNotice;
    return s;
}

// Does all the reading from the host and the controllers in one pass, so that state() needs
// neither and its rules can be run on made-up facts.
ScratchpadPageFacts WorkspaceScratchpadLogic::facts(const WorkspacePageHost &model, bool actionsFirst)
{
    const ScratchpadController &draft = model.scratchpad();
    const EditorDictation &dictation = draft.dictation();
    ScratchpadPageFacts f;
    f.actionsFirst = actionsFirst;
    f.loaded = draft.loaded();
    f.hidden = model.display().hidden;
    f.shutdownRequested = model.quitState().shutdownRequested;
    f.updateInstallationPending = model.quitState().updateInstallationPending;
    // The phase is a string, and any value other than exactly "idle" counts as busy.
    f.idlePhase = model.display().phase == QLatin1String("idle");
    f.canStartDictation = model.canStartRecording(CaptureMode::dictation);
    f.dictation = dictation.state();
    f.preview = dictation.preview();
    f.dictationError = dictation.error();
    f.saving = draft.saving();
    // Found by comparing the two documents instead of keeping a flag, so typing a letter and
    // deleting it again brings the draft back to equal.
    f.unsaved = draft.document() != draft.savedDocument();
    f.text = draft.document().text;
    f.saveError = draft.saveError();
    f.rewriting = draft.rewriting();
    f.rewriteError = draft.rewriteError();
    // Only whether there is a suggestion matters here; its text reaches the editor through
    // refreshEditors().
    f.suggestion = draft.suggestionDocument().has_value();
    f.cleanupProvider = model.settings().effectiveCleanupProvider();
    // The refiner pointer may be null, so it is tested before the call; having none counts as not
    // available.
    f.onDeviceAvailable = model.services().refiner && model.services().refiner->isAvailable();
    f.style = model.settings().defaultWritingStyle;
    return f;
}

// Sets the editor to the document only where the two differ, and tells whether it did. An edit
// goes through onChange to the controller and can come back here by way of render(); the
// comparison then finds them equal and leaves the editor alone while the user types.
bool WorkspaceScratchpadLogic::refresh(DictationEditorState &editor, const FormattedText &document)
{
    const RichTextValue &current = editor.value();
    // Formatting is worked out only when the texts match. "Hello" in plain letters against "Hello"
    // with a bold word passes this test, fails the next one, and so is set anew.
    if (current.text() == document.text) {
        const std::optional<TextFormatting> shown = DictationRichText::formatting(current);
        if (shown == document.formatting)
            return false;
    }
    editor.setValue(RichTextValue::fromFormatting(document.text, document.formatting));
    return true;
}

// Must read the formatting with the same function as refresh(), or a value sent to the controller
// would not compare equal on its return.
FormattedText WorkspaceScratchpadLogic::formatted(const RichTextValue &value)
{
    return FormattedText{value.text(), DictationRichText::formatting(value)};
}

// Gives the sentence to show for each outcome. RTF that cannot be made, whether by an exception or
// an empty result, ends the attempt before copy is called, so the clipboard keeps what it had.
// Otherwise plain text and RTF go out in one call.
QString WorkspaceScratchpadLogic::copyDraft(const FormattedText &document, const RenderRtf &render, const Copy &copy)
{
    QByteArray data;
    // Catches everything because this runs from a button's click, and Qt does not support
    // exceptions leaving a slot.
    try {
        data = render(document);
    } catch (...) {
        return QStringLiteral("Copy was unavailable. Your draft is unchanged.");
    }
    if (data.isEmpty())
        return QStringLiteral("Copy was unavailable. Your draft is unchanged.");
    return copy(document.text, data) ? QStringLiteral("Draft copied.") : QStringLiteral("Copy was unavailable.");
}

QByteArray WorkspaceScratchpadLogic::rtf(const FormattedText &document)
{
    // Takes the light variant of the ink colour whatever the page looks like at the moment, so
    // copied text does not depend on the theme.
    return DictationRichText::rtf(document, WorkspaceColor::inkNS.light);
}

namespace {

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

WorkspaceButton *button(const QString &text, const QString &symbol, const QString &name, const QString &help)
{
    auto *b = new WorkspaceButton(text, symbol);
    b->setObjectName(name);
    // A button with only a symbol has no text to be announced by, so its help stands in; the copy
    // button is named "Copy draft" this way.
    b->setAccessibleName(text.isEmpty() ? help : text);
    b->setToolTip(help);
    return b;
}

} // namespace

// Builds the widgets, then connects them, then renders, in that order, since the later steps use
// the pointers set by the earlier ones.
WorkspaceScratchpadView::WorkspaceScratchpadView(WorkspacePageHost &model, ScratchpadController &draft, bool actionsFirst,
                                                 QWidget *parent)
    : QWidget(parent), m_model(&model), m_draft(draft), m_actionsFirst(actionsFirst)
{
    setObjectName(QStringLiteral("workspace.scratchpad"));
    setAccessibleName(title(actionsFirst ? WorkspacePage::transforms : WorkspacePage::scratchpad));
    // Needed before the first render() because the heading's title and symbol are taken from it
    // and not written again; they depend only on actionsFirst, which is given at construction.
    const ScratchpadPageState first = WorkspaceScratchpadLogic::state(WorkspaceScratchpadLogic::facts(model, actionsFirst));
    QVBoxLayout *page = Parts::column(this, 20);
    auto *card = new WorkspaceCard(24, this);
    QVBoxLayout *content = card->content();
    content->setSpacing(16);
    page->addWidget(card);

    buildHeader(content, first);
    buildDraft(content, first);
    buildSaveProblem(content);
    buildRewrite(content, first);
    buildSuggestion(content);
    connectControls();

    connect(&m_draft, &ScratchpadController::changed, this, &WorkspaceScratchpadView::schedule);
    connect(&m_draft.dictation(), &EditorDictation::changed, this, &WorkspaceScratchpadView::schedule);
    model.onChanged(this, [this] { schedule(); });
    for (DictationEditorState *editor : {&m_editor, &m_suggestionEditor})
        connect(editor, &DictationEditorState::editErrorChanged, this, &WorkspaceScratchpadView::schedule);
    // The view is not visible yet, so this fills in everything but the editors' text, which
    // showEvent() supplies.
    render();
}

void WorkspaceScratchpadView::buildHeader(QVBoxLayout *content, const ScratchpadPageState &first)
{
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(new WorkspaceSectionHeader(
                          first.title, first.symbol,
                          QStringLiteral("Type, paste or dictate. This draft saves on this computer and backs up when "
                                         "account backup is enabled.")),
                      1, Qt::AlignTop);
    header->addSpacing(12);
    m_saveStatus = new SymbolLabel(first.saveSymbol, first.saveStatus, WorkspaceTextStyle::callout,
                                   {WorkspaceColor::secondary});
    m_saveStatus->setObjectName(QStringLiteral("scratchpad.save-status"));
    header->addWidget(m_saveStatus, 0, Qt::AlignTop);
    content->addLayout(header);
}

// The draft's editor, its count, copy and dictation, and the dictation's words and error.
void WorkspaceScratchpadView::buildDraft(QVBoxLayout *content, const ScratchpadPageState &first)
{
    // The toolbar and the text view below are given the same editor state, which is how the
    // buttons act on this text and not on the suggestion's.
    m_toolbar = new RichTextToolbar(m_editor);
    content->addWidget(m_toolbar, 0, Qt::AlignLeft);
    DictationTextView::Options draftOptions;
    draftOptions.label = QStringLiteral("Notepad draft");
    draftOptions.identifier = QStringLiteral("scratchpad.editor");
    draftOptions.maximumLength = ScratchpadController::draftLimit;
    m_draftView = new DictationTextView(m_editor, draftOptions);
    m_draftView->setObjectName(QStringLiteral("scratchpad.editor"));
    m_draftView->setAccessibleName(QStringLiteral("Notepad draft"));
    m_draftView->setFixedHeight(320);
    content->addWidget(m_draftView);
    m_editError = Parts::warning({});
    content->addWidget(m_editError);

    auto *dictationRow = new QHBoxLayout;
    dictationRow->setSpacing(12);
    // Created empty, like the other lines whose text comes from render().
    m_count = new WorkspaceLabel({}, WorkspaceTextStyle::caption, {WorkspaceColor::secondary});
    m_count->setObjectName(QStringLiteral("scratchpad.count"));
    dictationRow->addWidget(m_count, 0, Qt::AlignVCenter);
    dictationRow->addStretch(1);
    m_copy = button({}, QStringLiteral("doc.on.doc"), QStringLiteral("scratchpad.copy"), QStringLiteral("Copy draft"));
    dictationRow->addWidget(m_copy);
    m_dictate = button(first.dictationLabel, first.dictationSymbol, QStringLiteral("scratchpad.dictation-button"),
                       first.dictationHelp);
    dictationRow->addWidget(m_dictate);
    content->addLayout(dictationRow);
    m_preview = (new WorkspaceLabel({}, WorkspaceTextStyle::body, {WorkspaceColor::secondary}))->wrapping();
    m_preview->selectable();
    m_preview->setObjectName(QStringLiteral("scratchpad.preview"));
    content->addWidget(m_preview);
    m_dictationError = Parts::warning({});
    m_dictationError->setObjectName(QStringLiteral("scratchpad.dictation-error"));
    content->addWidget(m_dictationError);
}

// Why the draft was not saved, with the ways out; the copy notice and the rule below.
void WorkspaceScratchpadView::buildSaveProblem(QVBoxLayout *content)
{
    // The message and its two buttons share one widget, so render() can show or hide them
    // together.
    m_saveProblem = new QWidget;
    auto *problem = new QVBoxLayout(m_saveProblem);
    problem->setContentsMargins(0, 0, 0, 0);
    problem->setSpacing(8);
    m_saveError = Parts::warning({});
    m_saveError->selectable();
    m_saveError->setObjectName(QStringLiteral("scratchpad.save-error"));
    problem->addWidget(m_saveError);
    auto *ways = new QHBoxLayout;
    ways->setSpacing(8);
    m_retry = button(QStringLiteral("Retry saving"), {}, QStringLiteral("scratchpad.retry-save"), QStringLiteral("Retry saving"));
    m_reload = button(QStringLiteral("Reload saved draft"), {}, QStringLiteral("scratchpad.reload"),
                      QStringLiteral("Reload saved draft"));
    ways->addWidget(m_retry);
    ways->addWidget(m_reload);
    ways->addStretch(1);
    problem->addLayout(ways);
    content->addWidget(m_saveProblem);
    // Stands outside the save problem's widget, because a copy can succeed or fail whether or not
    // saving works.
    m_copyNoticeLabel = Parts::note({});
    m_copyNoticeLabel->setObjectName(QStringLiteral("scratchpad.copy-notice"));
    content->addWidget(m_copyNoticeLabel);
    content->addWidget(divider());
}

// The rewrite's buttons, its progress and why it cannot run.
void WorkspaceScratchpadView::buildRewrite(QVBoxLayout *content, const ScratchpadPageState &first)
{
    auto *rewriteRow = new QHBoxLayout;
    rewriteRow->setSpacing(12);
    m_rewrite = button(first.rewriteLabel, QStringLiteral("wand.and.stars"), QStringLiteral("scratchpad.rewrite"),
                       QStringLiteral("Suggest fixes for grammar, punctuation and wording using your Writing style. "
                                      "Review the suggestion before replacing your text."));
    m_rewrite->setProminent(true);
    rewriteRow->addWidget(m_rewrite);
    m_cancel = button(QStringLiteral("Cancel"), {}, QStringLiteral("scratchpad.cancel-rewrite"), QStringLiteral("Cancel"));
    rewriteRow->addWidget(m_cancel);
    m_style = new QPushButton(first.styleLabel);
    m_style->setFlat(true);
    m_style->setCursor(Qt::PointingHandCursor);
    m_style->setFont(workspaceFont(WorkspaceTextStyle::callout));
    m_style->setObjectName(QStringLiteral("scratchpad.writing-style"));
    m_style->setToolTip(QStringLiteral("Configure writing style for all features"));
    rewriteRow->addWidget(m_style);
    rewriteRow->addStretch(1);
    content->addLayout(rewriteRow);
    content->addWidget(Parts::note(
        QStringLiteral("Suggest fixes for grammar, punctuation and wording. Review changes before replacing your text.")));
    m_processing = new WorkspaceLabel({}, WorkspaceTextStyle::caption, {WorkspaceColor::secondary});
    m_processing->setObjectName(QStringLiteral("scratchpad.processing"));
    content->addWidget(m_processing);
    m_engineNote = Parts::note({});
    m_engineNote->setObjectName(QStringLiteral("scratchpad.engine-note"));
    content->addWidget(m_engineNote);
    m_rewriteError = Parts::warning({});
    m_rewriteError->setObjectName(QStringLiteral("scratchpad.rewrite-error"));
    content->addWidget(m_rewriteError);
}

// The suggested text, editable, with replace and keep.
void WorkspaceScratchpadView::buildSuggestion(QVBoxLayout *content)
{
    // Holds the rule, heading, editor and buttons, so a single call in render() shows or hides the
    // whole suggestion.
    m_suggestion = new QWidget;
    auto *suggestion = new QVBoxLayout(m_suggestion);
    suggestion->setContentsMargins(0, 0, 0, 0);
    suggestion->setSpacing(16);
    suggestion->addWidget(divider());
    suggestion->addWidget(new WorkspaceLabel(QStringLiteral("Suggested text"), WorkspaceTextStyle::headline));
    m_suggestionToolbar = new RichTextToolbar(m_suggestionEditor);
    suggestion->addWidget(m_suggestionToolbar, 0, Qt::AlignLeft);
    DictationTextView::Options suggestionOptions;
    suggestionOptions.label = QStringLiteral("Suggested text");
    suggestionOptions.identifier = QStringLiteral("scratchpad.suggestion-editor");
    // The same limit as the draft's, since an accepted suggestion becomes the draft.
    suggestionOptions.maximumLength = ScratchpadController::draftLimit;
    m_suggestionView = new DictationTextView(m_suggestionEditor, suggestionOptions);
    m_suggestionView->setObjectName(QStringLiteral("scratchpad.suggestion-editor"));
    m_suggestionView->setAccessibleName(QStringLiteral("Suggested text"));
    m_suggestionView->setFixedHeight(240);
    suggestion->addWidget(m_suggestionView);
    m_suggestionEditError = Parts::warning({});
    suggestion->addWidget(m_suggestionEditError);
    // The two buttons are not kept as members; render() locks them both by disabling this widget.
    m_suggestionActions = new QWidget;
    auto *actions = new QHBoxLayout(m_suggestionActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(12);
    auto *replace = button(QStringLiteral("Replace my text"), {}, QStringLiteral("scratchpad.apply-suggestion"),
                           QStringLiteral("Replace your draft with the suggested text"));
    replace->setProminent(true);
    auto *keep = button(QStringLiteral("Keep my text"), {}, QStringLiteral("scratchpad.keep-draft"),
                        QStringLiteral("Discard the suggestion and keep your draft"));
    actions->addWidget(replace);
    actions->addWidget(keep);
    actions->addStretch(1);
    suggestion->addWidget(m_suggestionActions);
    content->addWidget(m_suggestion);
    ScratchpadController *controller = &m_draft;
    // Both go straight to the controller and so do not need the host. Keeping the draft uses the
    // same slot as the Cancel button, so that slot has to serve a running rewrite as well as a
    // finished suggestion.
    connect(replace, &QPushButton::clicked, controller, &ScratchpadController::applySuggestion);
    connect(keep, &QPushButton::clicked, controller, &ScratchpadController::cancelRewrite);
}

// Saving and cancelling go to the draft controller, while dictation, rewriting and the style page
// go through the host. The host may be gone by the time of a click, so those handlers test the
// pointer first.
void WorkspaceScratchpadView::connectControls()
{
    ScratchpadController *controller = &m_draft;
    connect(m_copy, &QPushButton::clicked, this, &WorkspaceScratchpadView::copy);
    connect(m_dictate, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->toggleScratchpadDictation();
    });
    connect(m_retry, &QPushButton::clicked, controller, &ScratchpadController::save);
    connect(m_reload, &QPushButton::clicked, this, &WorkspaceScratchpadView::askToReload);
    connect(m_rewrite, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->rewriteScratchpad();
    });
    connect(m_cancel, &QPushButton::clicked, controller, &ScratchpadController::cancelRewrite);
    connect(m_style, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->selectWorkspacePage(WorkspacePage::style);
    });
}

WorkspaceScratchpadView::~WorkspaceScratchpadView()
{
    // When a visible view is destroyed, the hide that QWidget's destructor causes no longer
    // reaches this class's hideEvent(). The hooks are therefore cleared here too, so that tearing
    // down cannot write to the draft.
    m_editor.onChange = nullptr;
    m_suggestionEditor.onChange = nullptr;
}

// Lets edits through to the controller from now on. More than one view can be built on the same
// draft, so only a shown one has its hooks in place and a hidden editor with older text cannot
// overwrite newer words.
void WorkspaceScratchpadView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The hooks capture the controller itself and not the view, so they touch nothing of the view
    // when called.
    ScratchpadController *draft = &m_draft;
    m_editor.onChange = [draft](const RichTextValue &value) { draft->update(WorkspaceScratchpadLogic::formatted(value)); };
    m_suggestionEditor.onChange = [draft](const RichTextValue &value) {
        draft->editSuggestion(WorkspaceScratchpadLogic::formatted(value));
    };
    // render() passes over the editors while the view is hidden, so their text may be old by now
    // and is brought up to date here.
    refreshEditors();
}

void WorkspaceScratchpadView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Nothing typed is lost by this: each change was handed to the controller as it was made, and
    // the next showing reads the draft back from there.
    m_editor.onChange = nullptr;
    m_suggestionEditor.onChange = nullptr;
}

void WorkspaceScratchpadView::schedule()
{
    // Typing can make the controller, the host and an editor all signal at once; the first call
    // starts the timer and the others return here. The timer's context is this view, so it does
    // not fire after the view is destroyed.
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, &WorkspaceScratchpadView::render);
}

void WorkspaceScratchpadView::refreshEditors()
{
    // Whether the editor was changed is of no interest here, so the result is dropped.
    WorkspaceScratchpadLogic::refresh(m_editor, m_draft.document());
    // A suggestion that went away leaves its editor as it was, hidden.
    if (const std::optional<FormattedText> &suggestion = m_draft.suggestionDocument())
        WorkspaceScratchpadLogic::refresh(m_suggestionEditor, *suggestion);
}

void WorkspaceScratchpadView::render()
{
    // Cleared before the early returns and the work. Left set, it would make schedule() ignore
    // each later change, and the page would stop updating.
    m_pending = false;
    // Without a host there are no facts to read, so the widgets keep what they last showed.
    if (!m_model)
        return;
    // Has to come before the comparison below, because the state holds the text's length but not
    // the text. A draft going from "cat" to "car" gives the same state, and the editor would keep
    // the old word if this came after the return.
    if (isVisible())
        refreshEditors();
    const ScratchpadPageState s =
        WorkspaceScratchpadLogic::state(WorkspaceScratchpadLogic::facts(*m_model, m_actionsFirst), m_copyNotice);
    // An empty text hides the line just as an absent one does, so no blank gap is left in the
    // card.
    const auto showLine = [](WorkspaceLabel *label, const std::optional<QString> &text) {
        label->setText(text.value_or(QString()));
        label->setVisible(text.has_value() && !text->isEmpty());
    };
    // Edit errors are kept by the editors and are not part of the page state, so they too are
    // shown before the comparison can end the call.
    showLine(m_editError, m_editor.editError());
    showLine(m_suggestionEditError, m_suggestionEditor.editError());
    // m_rendered makes the first call go through whatever m_shown holds at the start, since the
    // widgets have not been set by then.
    if (m_rendered && s == m_shown)
        return;
    m_saveStatus->set(s.saveSymbol, s.saveStatus);
    m_saveStatus->setAccessibleName(s.saveStatus);
    m_toolbar->setEnabled(!s.locked);
    m_draftView->setEditable(!s.locked);
    m_draftView->setEnabled(!s.locked);
    // Set on its own, apart from the lock: the hint can be hidden in an editor that is still open
    // for typing.
    m_draftView->setSuppressPlaceholder(s.suppressPlaceholder);
    m_count->setText(s.count);
    m_copy->setEnabled(s.copyEnabled);
    m_dictate->setText(s.dictationLabel);
    m_dictate->setSymbol(s.dictationSymbol);
    m_dictate->setToolTip(s.dictationHelp);
    m_dictate->setAccessibleName(s.dictationLabel);
    m_dictate->setEnabled(s.dictationEnabled);
    // The preview is a plain string, so an empty one is turned into "none" to fit showLine.
    showLine(m_preview, s.preview.isEmpty() ? std::nullopt : std::optional<QString>(s.preview));
    showLine(m_dictationError, s.dictationError);
    // Follows the presence of an error and not its text, so the retry and reload buttons appear
    // even for an error without words.
    m_saveProblem->setVisible(s.saveError.has_value());
    m_saveError->setText(s.saveError.value_or(QString()));
    m_reload->setEnabled(s.reloadEnabled);
    showLine(m_copyNoticeLabel, s.copyNotice);
    m_rewrite->setText(s.rewriteLabel);
    m_rewrite->setAccessibleName(s.rewriteLabel);
    m_rewrite->setEnabled(s.rewriteEnabled);
    m_cancel->setVisible(s.cancelVisible);
    m_style->setText(s.styleLabel);
    m_style->setAccessibleName(s.styleLabel);
    m_processing->setText(s.processing);
    showLine(m_engineNote, s.engineNote);
    showLine(m_rewriteError, s.rewriteError);
    // A lock does not hide the suggestion; it stays readable while its toolbar, editor and buttons
    // are turned off below.
    m_suggestion->setVisible(s.suggestionVisible);
    m_suggestionToolbar->setEnabled(!s.locked);
    m_suggestionView->setEditable(!s.locked);
    m_suggestionView->setSuppressPlaceholder(s.suppressPlaceholder);
    m_suggestionActions->setEnabled(!s.locked);
    // Stored only after the widgets have been written, so m_shown describes what is really on
    // screen.
    m_shown = s;
    m_rendered = true;
}

void WorkspaceScratchpadView::copy()
{
    // Checked here so that a click without a host leaves the last notice alone instead of
    // reporting a failed copy.
    if (!m_model)
        return;
    HostPointer<WorkspacePageHost> model = m_model;
    // Copies what the controller holds, which the hooks keep equal to the editor while the view is
    // shown. The host is tested again inside the function, and a missing one counts as a failed
    // copy.
    m_copyNotice = WorkspaceScratchpadLogic::copyDraft(
        m_draft.document(), &WorkspaceScratchpadLogic::rtf,
        [model](const QString &text, const QByteArray &rtf) { return model && model->desktop().copy(text, rtf); });
    // The notice is only stored above; it reaches the label through the page state at the next
    // render().
    schedule();
}

void WorkspaceScratchpadView::askToReload()
{
    // Keeps a second click from putting another question on top of one that is already being
    // asked.
    if (m_confirmReload)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Replace this draft with the saved copy?"),
                                QStringLiteral("Replace this draft with the saved copy?"), QMessageBox::Cancel, this);
    box->setInformativeText(QStringLiteral("Copy any unsaved text you want to keep first."));
    // The role marks this as the choice that loses text, next to the standard Cancel button.
    QPushButton *reload = box->addButton(QStringLiteral("Reload saved draft"), QMessageBox::DestructiveRole);
    reload->setObjectName(QStringLiteral("scratchpad.confirm-reload"));
    // The box is made with new for each question, so it has to delete itself once it is closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    ScratchpadController *draft = &m_draft;
    // Only this button's click starts the reload; Cancel or closing the box changes nothing. The
    // controller is the context, so the handler does not use the view, and the coroutine runs on
    // after the Task object is dropped.
    connect(reload, &QPushButton::clicked, draft, [draft] {
        [[maybe_unused]] QCoro::Task<> reloading = draft->reloadSaved();
    });
    m_confirmReload = box;
    // open() returns at once instead of waiting for an answer as exec() would, so the controllers
    // go on working behind the question.
    box->open();
}

} // namespace quenmar
