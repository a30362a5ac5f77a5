/*
 * Shows one saved dictation as a widget with a transcript pane and a summary pane under a shared
 * header. The rule functions turn the record, the chosen tab and the model's state into plain
 * values, and the widget code copies those values into labels and buttons. The constructor builds
 * the widgets once; after that a model change, a new record and a tab switch all end in render(),
 * which fills only the pane on show. Clicks read the record and tab held at that moment and pass
 * the work to the model, whose change notice brings the result back through render().
 */
#include "QuenmarNative/History/Views/DictationDocumentView.h"

#include "QuenmarNative/History/Views/SelectableText.h"
#include "QuenmarNative/History/HistoryPageHost.h"
#include "QuenmarNative/Kit/CapturePieces.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/History/DictationSummary.h"
#include "QuenmarCore/Support/Check.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;
namespace R = DictationDocumentRules;

QString R::rawValue(Tab tab)
{
    return tab == Tab::transcript ? u"Transcript"_s : u"Summary"_s;
}

// The braces fill Conditions by position, so the values must stay in the order of its fields:
// phase, hidden, pendingPersistence, applyingRemote. Three of them are bools, and swapping two
// would still compile.
R::Conditions R::of(const HistoryPageHost &model)
{
    return {model.display().phase, model.display().hidden, model.notebook().pendingPersistence.has_value(),
            model.applyingRemoteChanges()};
}

// One condition is enough to lock. The default Conditions, with phase "idle" and three false
// flags, is the unlocked case; any other phase string locks, including an empty one.
bool R::locked(const Conditions &c)
{
    return c.phase != QLatin1String("idle") || c.hidden || c.pendingPersistence || c.applyingRemote;
}

// A missing summary and a summary with empty text both come back as an empty string. Callers that
// test isEmpty() therefore treat them alike: Copy and Export are disabled and the placeholder is
// shown.
QString R::shownText(const SavedTranscript &item, Tab tab)
{
    if (tab == Tab::transcript)
        return item.text;
    return item.dictationSummary ? item.dictationSummary->text : QString();
}

// Without a summary the answer is false, so the stale notice cannot appear next to the
// placeholder. Otherwise the summary itself is asked whether it still matches the item's present
// text.
bool R::staleSummary(const SavedTranscript &item)
{
    return item.dictationSummary && !item.dictationSummary->isCurrent(item.text);
}

SavedTranscript R::tabRecord(const SavedTranscript &item, Tab tab)
{
    SavedTranscript record = item;
    record.text = shownText(item, tab);
    // The formatting belongs to the transcript's text, so it would not fit the summary's words
    // once the text is replaced. The id and the remaining fields are carried over from the item.
    if (tab == Tab::summary)
        record.formatting.reset();
    return record;
}

// The label follows the tab's raw value, so renaming a tab renames this too: "Transcript" gives
// "Copy transcript".
QString R::copyLabel(Tab tab)
{
    return u"Copy "_s + rawValue(tab).toLower();
}

// The presence of a summary decides, not its text: a summary that exists but is empty still gives
// "Update summary", although the pane then shows the placeholder.
QString R::summaryButtonTitle(const SavedTranscript &item)
{
    return item.dictationSummary ? u"Update summary"_s : u"Create summary"_s;
}

// The comparison is exact, so a difference in one capital letter or one space is enough to show
// the section. An empty rawText means there is nothing to compare with.
bool R::showsOriginal(const SavedTranscript &item)
{
    return !item.rawText.isEmpty() && item.rawText != item.text;
}

QList<R::ChangePiece> R::changes(const QList<DiffPart> &parts)
{
    QList<ChangePiece> pieces;
    // The joining space goes into the later piece and so takes that piece's style. The parts
    // "send", "teh" and "the" become "send", " teh" and " the"; if "teh" was removed, the space
    // before it is struck through as well.
    for (const DiffPart &part : parts)
        pieces.append({pieces.isEmpty() ? part.text : u" "_s + part.text, part.op});
    return pieces;
}

// Progress on this item wins over a message still left in the state. The message is returned
// without checking whose it is, so callers must pair this with showsStatus() before putting it on
// screen.
R::Status R::status(const SavedItemState &saved, const SavedTranscript &item)
{
    if (saved.retranscribingID == item.id)
        return {Status::Kind::progress, {}, false};
    if (saved.retranscribeMessage) {
        // The message and the undo record are separate state, so Undo is offered only if the
        // record it would restore is this very dictation.
        const bool undo = saved.retranscribeUndo && saved.retranscribeUndo->previous.id == item.id;
        return {Status::Kind::message, *saved.retranscribeMessage, undo};
    }
    return {};
}

bool R::showsStatus(const SavedItemState &saved, const SavedTranscript &item)
{
    // The id test covers progress too: the row appears during a run only while
    // retranscribeMessageID also names this item.
    return saved.retranscribeMessageID == item.id && status(saved, item).kind != Status::Kind::empty;
}

R::SummaryRow R::summaryRow(const SavedItemState &saved, const SavedTranscript &item, bool locked)
{
    SummaryRow row;
    row.stale = staleSummary(item);
    // An empty optional never equals an id, so with no summary running this is false without a
    // separate check.
    row.generating = saved.summarizingDictationID == item.id;
    row.buttonTitle = summaryButtonTitle(item);
    // The button is disabled while a summary runs for any dictation, whereas generating is true
    // only for this one. While another dictation is being summarized, this view shows a disabled
    // button and no spinner.
    row.buttonEnabled = !locked && !saved.summarizingDictationID;
    if (saved.dictationSummaryError && saved.dictationSummaryErrorID == item.id)
        row.error = saved.dictationSummaryError;
    return row;
}

// The lock affects editing only; copying just needs some text on the tab, so it stays possible
// while the model is busy.
R::Actions R::actions(const SavedTranscript &item, Tab tab, bool locked)
{
    return {tab == Tab::transcript, !locked, !shownText(item, tab).isEmpty(), copyLabel(tab)};
}

QList<R::MenuItem> R::options(const SavedTranscript &item, Tab tab, const MenuConditions &c)
{
    // Export carries an empty identifier, and fillOptions() recognises it by falling through its
    // named cases. The other entries are matched by their exact identifier strings, so both places
    // must change together.
    QList<MenuItem> items{
        {u"Continue dictation"_s, u"mic"_s, u"history.continue"_s, c.canContinueDictation},
        {u"Export\u2026"_s, u"square.and.arrow.up"_s, QString(), !shownText(item, tab).isEmpty()},
    };
    // Both audio entries need a stored clip. With one present, re-transcribing can still be
    // disabled by the model, while exporting the audio stays enabled.
    if (c.hasClip) {
        items.append({u"Re-transcribe from audio\u2026"_s, u"waveform"_s, u"history.retranscribe"_s, c.canRetranscribe});
        items.append({u"Export audio\u2026"_s, u"arrow.down.doc"_s, u"history.export-audio"_s, true});
    }
    return items;
}

namespace {

QToolButton *symbolButton(const QString &symbol, const QString &name, const QString &help, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setFixedSize(28, 28);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    // No icon is set here. The symbol's name is kept as a property, and render() draws the icon
    // from it in the current ink colour.
    button->setProperty("quenmarSymbol", symbol);
    button->setAccessibleName(name);
    button->setToolTip(help);
    return button;
}

QVBoxLayout *stack(QWidget *widget, int spacing)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

} // namespace

// The panes must exist before the first render(), which uses their widgets without null checks;
// that is why the subscriptions and the render come last. The model is held by reference and has
// to outlive the view.
DictationDocumentView::DictationDocumentView(HistoryPageHost &model, SavedTranscript item, std::function<void()> edit, QWidget *parent)
    : QWidget(parent), m_model(model), m_item(std::move(item)), m_edit(std::move(edit))
{
    setObjectName(u"dictation.document"_s);
    QVBoxLayout *column = stack(this, 14);
    column->addWidget(buildHeader());
    m_summaryPane = buildSummaryPane();
    m_transcriptPane = buildTranscriptPane();
    column->addWidget(m_summaryPane);
    column->addWidget(m_transcriptPane);
    model.onChanged(this, [this] { render(); });
    model.onBackupChanged(this, [this] { render(); });
    render();
}

QWidget *DictationDocumentView::buildHeader()
{
    auto *header = new QWidget(this);
    m_headerLayout = new QBoxLayout(QBoxLayout::LeftToRight, header);
    m_headerLayout->setContentsMargins(0, 0, 0, 0);

    m_tabs = new QWidget(header);
    m_tabs->setObjectName(u"dictation.document-tabs"_s);
    m_tabs->setAccessibleName(u"Transcript view"_s);
    auto *segments = new QHBoxLayout(m_tabs);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_tabGroup = new QButtonGroup(m_tabs);
    for (Tab tab : R::allTabs) {
        auto *segment = new QPushButton(R::rawValue(tab), m_tabs);
        segment->setCheckable(true);
        segment->setAccessibleName(R::rawValue(tab));
        segment->setFont(workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold));
        // The button's id is the tab's enum value, which lets the click handler and render()
        // convert between the two with a plain cast.
        m_tabGroup->addButton(segment, int(tab));
        segments->addWidget(segment);
    }
    // idClicked is sent for clicks but not for setChecked(), so render() can mark the current
    // segment without calling setTab() again.
    connect(m_tabGroup, &QButtonGroup::idClicked, this, [this](int id) { setTab(Tab(id)); });
    m_headerLayout->addWidget(m_tabs, 0, Qt::AlignLeft | Qt::AlignVCenter);

    // The actions stand at the trailing edge in both arrangements.
    m_actions = new QWidget(header);
    auto *row = new QHBoxLayout(m_actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addStretch(1);
    m_editButton = symbolButton(u"pencil.line"_s, u"Edit"_s, u"Edit text and formatting"_s, m_actions);
    m_editButton->setObjectName(u"history.correct"_s);
    // The edit callback may be empty, and calling an empty std::function throws, so the click then
    // does nothing.
    connect(m_editButton, &QToolButton::clicked, this, [this] {
        if (m_edit)
            m_edit();
    });
    m_copyButton = symbolButton(u"doc.on.doc"_s, R::copyLabel(Tab::transcript), R::copyLabel(Tab::transcript), m_actions);
    m_copyButton->setObjectName(u"transcript.copy"_s);
    // The record is built at the click, not when the button is made, so a later setItem() or
    // setTab() is respected.
    connect(m_copyButton, &QToolButton::clicked, this, [this] { m_model.copy(R::tabRecord(m_item, m_tab), false); });
    m_optionsButton = symbolButton(u"ellipsis"_s, u"Dictation options"_s, u"Dictation options"_s, m_actions);
    m_optionsButton->setPopupMode(QToolButton::InstantPopup);
    m_optionsButton->setStyleSheet(u"QToolButton::menu-indicator { image: none; width: 0px; }"_s);
    m_optionsButton->setMenu(new QMenu(m_optionsButton));
    // The menu is filled each time it is about to open, since its enabled states and the audio
    // entries depend on the model at that moment. Until the first opening it is empty.
    connect(m_optionsButton->menu(), &QMenu::aboutToShow, this, &DictationDocumentView::fillOptions);
    row->addWidget(m_editButton);
    row->addWidget(m_copyButton);
    row->addWidget(m_optionsButton);
    m_headerLayout->addWidget(m_actions, 1);
    // As narrow as the stacked arrangement allows: the view stacks the header once the row no longer fits.
    header->setMinimumWidth(std::max(m_tabs->sizeHint().width(), m_actions->minimumSizeHint().width()));
    return header;
}

// Builds the widgets of the summary tab without deciding what is visible. The progress row and the
// summarize button share one line, and renderSummary() shows exactly one of them at a time.
QWidget *DictationDocumentView::buildSummaryPane()
{
    auto *pane = new QWidget(this);
    QVBoxLayout *column = stack(pane, 14);
    m_stale = new SymbolLabel(u"arrow.clockwise"_s, u"Transcript updated. Generate a new summary to include your changes."_s,
                              WorkspaceTextStyle::callout, {C::secondary}, pane);
    m_stale->setObjectName(u"dictation.summary-stale"_s);
    column->addWidget(m_stale);
    m_summaryText = new SelectableText(u"history.detail"_s, pane);
    m_summaryText->setAccessibleName(u"Summary"_s);
    m_summaryText->setAction([this](SelectionAction action, const QString &words, std::optional<QUuid> id) {
        m_model.handleSelection(action, words, id);
    });
    column->addWidget(m_summaryText);
    m_summaryPlaceholder = (new WorkspaceLabel(u"A concise overview of this dictation. Your transcript stays unchanged."_s,
                                               WorkspaceTextStyle::body, {C::secondary}, pane))
                               ->wrapping();
    column->addWidget(m_summaryPlaceholder);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    m_progressRow = new QWidget(pane);
    auto *progress = new QHBoxLayout(m_progressRow);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(10);
    auto *spinner = new QProgressBar(m_progressRow);
    // A range of 0 to 0 makes the bar a busy indicator, as no share of the work done is known.
    spinner->setRange(0, 0);
    spinner->setFixedSize(60, 6);
    spinner->setTextVisible(false);
    spinner->setAccessibleName(u"Summarizing"_s);
    progress->addWidget(spinner);
    progress->addWidget(new WorkspaceLabel(u"Summarizing\u2026"_s, WorkspaceTextStyle::callout, {C::ink}, m_progressRow));
    auto *cancel = new QPushButton(u"Cancel"_s, m_progressRow);
    cancel->setFlat(true);
    cancel->setObjectName(u"dictation.summary-cancel"_s);
    // Cancelling only asks; the job clears the progress when it ends.
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancelDictationSummary(); });
    progress->addWidget(cancel);
    row->addWidget(m_progressRow);
    m_summarize = new WorkspaceButton(u"Create summary"_s, u"sparkles"_s, pane);
    m_summarize->setObjectName(u"dictation.summarize"_s);
    connect(m_summarize, &QPushButton::clicked, this, [this] { m_model.summarizeDictation(m_item); });
    row->addWidget(m_summarize);
    row->addStretch(1);
    column->addLayout(row);
    m_summaryError = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::warning}, pane))->wrapping();
    m_summaryError->setObjectName(u"dictation.summary-error"_s);
    column->addWidget(m_summaryError);
    return pane;
}

// Builds, from top to bottom, the text, the re-transcription status, the original recognition and
// the cleanup notice. renderTranscript() later hides the parts that do not apply to the item.
QWidget *DictationDocumentView::buildTranscriptPane()
{
    auto *pane = new QWidget(this);
    QVBoxLayout *column = stack(pane, 14);
    m_documentText = new SelectableText(u"history.detail"_s, pane);
    m_documentText->setAccessibleName(u"Transcript"_s);
    m_documentText->setAllowsCorrection(true);
    m_documentText->setAction([this](SelectionAction action, const QString &words, std::optional<QUuid> id) {
        m_model.handleSelection(action, words, id);
    });
    column->addWidget(m_documentText);

    m_statusRow = new QWidget(pane);
    m_statusRow->setObjectName(u"history.retranscribe-status"_s);
    auto *status = new QHBoxLayout(m_statusRow);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(10);
    m_statusProgress = new QProgressBar(m_statusRow);
    m_statusProgress->setRange(0, 0);
    m_statusProgress->setFixedSize(60, 6);
    m_statusProgress->setTextVisible(false);
    m_statusProgress->setAccessibleName(u"Re-transcribing"_s);
    status->addWidget(m_statusProgress);
    m_statusText = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_statusRow))->wrapping();
    status->addWidget(m_statusText, 1);
    m_undo = new QPushButton(u"Undo"_s, m_statusRow);
    m_undo->setFlat(true);
    m_undo->setObjectName(u"history.retranscribe-undo"_s);
    // Dropping the task does not stop the coroutine, so it can still be running after this view is
    // gone. undo() is therefore static and gets a guarded pointer to the model instead of using
    // the view.
    connect(m_undo, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<> running = undo(&m_model); });
    status->addWidget(m_undo);
    column->addWidget(m_statusRow);

    m_original = new QWidget(pane);
    m_original->setObjectName(u"history.original-recognition"_s);
    QVBoxLayout *original = stack(m_original, 0);
    m_originalToggle = new QToolButton(m_original);
    m_originalToggle->setText(u"Original recognition"_s);
    m_originalToggle->setAccessibleName(u"Original recognition"_s);
    m_originalToggle->setCheckable(true);
    m_originalToggle->setAutoRaise(true);
    m_originalToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_originalToggle->setArrowType(Qt::RightArrow);
    original->addWidget(m_originalToggle, 0, Qt::AlignLeft);
    m_originalContent = new QWidget(m_original);
    QVBoxLayout *content = stack(m_originalContent, 8);
    content->setContentsMargins(0, 6, 0, 0);
    m_showChangesBox = new QCheckBox(u"Show changes"_s, m_originalContent);
    m_showChangesBox->setObjectName(u"history.show-changes"_s);
    m_showChangesBox->setMinimumHeight(36);
    content->addWidget(m_showChangesBox);
    m_changesText = new QTextEdit(m_originalContent);
    m_changesText->setObjectName(u"history.changes"_s);
    m_changesText->setAccessibleName(u"Changes from the original recognition"_s);
    m_changesText->setReadOnly(true);
    m_changesText->setFrameShape(QFrame::NoFrame);
    // With the scroll bar off, text beyond the widget's height could not be reached, so
    // renderOriginal() sets a height that fits the whole comparison.
    m_changesText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_changesText->viewport()->setAutoFillBackground(false);
    m_changesText->document()->setDocumentMargin(0);
    content->addWidget(m_changesText);
    m_originalText = new SelectableText(u"history.original"_s, m_originalContent);
    m_originalText->setAccessibleName(u"Original recognition"_s);
    m_originalText->offersActions = false;
    content->addWidget(m_originalText);
    m_tooLong = (new WorkspaceLabel(u"This recording is too long to compare here. The original is shown as saved."_s,
                                    WorkspaceTextStyle::caption, {C::secondary}, m_originalContent))
                    ->wrapping();
    content->addWidget(m_tooLong);
    original->addWidget(m_originalContent);
    // The section starts closed, in step with the unchecked toggle and its right-pointing arrow.
    m_originalContent->hide();
    // The content is made visible before renderOriginal() runs, because nothing in it was
    // refreshed while the section was closed.
    connect(m_originalToggle, &QToolButton::toggled, this, [this](bool open) {
        m_originalToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_originalContent->setVisible(open);
        renderOriginal();
    });
    connect(m_showChangesBox, &QCheckBox::toggled, this, [this](bool on) {
        m_showChanges = on;
        renderOriginal();
    });
    column->addWidget(m_original);

    m_cleanupNotice = (new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, pane))->wrapping();
    m_cleanupNotice->setObjectName(u"history.cleanup-notice"_s);
    column->addWidget(m_cleanupNotice);
    return pane;
}

// Only the record is replaced. The tab, the "Show changes" choice and the open or closed original
// section stay as the user left them.
void DictationDocumentView::setItem(SavedTranscript item)
{
    m_item = std::move(item);
    render();
}

void DictationDocumentView::setTab(Tab tab)
{
    m_tab = tab;
    render();
}

QMenu *DictationDocumentView::optionsMenu() const
{
    return m_optionsButton->menu();
}

// The layout's direction is the only record of the arrangement, so there is no second flag to keep
// in step with arrangeHeader().
bool DictationDocumentView::headerStacked() const
{
    return m_headerLayout->direction() == QBoxLayout::TopToBottom;
}

void DictationDocumentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeHeader();
}

// Decides between a single row and two stacked rows by comparing size hints with the view's width.
// It runs on each resize and at the end of each render.
void DictationDocumentView::arrangeHeader()
{
    int actions = 0;
    // isHidden() reports an explicit hide and not whether the window is on screen, so the sum is
    // right even before the view is first shown. The 12 is the row's spacing, added before each
    // button but the first.
    for (QToolButton *button : {m_editButton, m_copyButton, m_optionsButton})
        if (!button->isHidden())
            actions += button->sizeHint().width() + (actions ? 12 : 0);
    // Example: with tabs 160 wide and three buttons whose hints are 28, the actions take 28 + 40 +
    // 40 = 108, so the row needs 160 + 12 + 8 + 108 = 288. On the summary tab, where Edit is
    // hidden, 248 is enough.
    const bool fits = m_tabs->sizeHint().width() + 12 + 8 + actions <= width();
    m_headerLayout->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    m_headerLayout->setSpacing(fits ? 12 : 10);
}

void DictationDocumentView::fillOptions()
{
    QMenu *menu = m_optionsButton->menu();
    // Clearing also deletes the old actions the menu owns, and their connections go with them, so
    // reopening the menu does not pile up handlers.
    menu->clear();
    const QColor ink = WorkspaceColor::ink.resolve(workspaceScheme(this));
    const R::MenuConditions conditions{m_model.canContinueDictation(), m_model.hasDictationClip(m_item), m_model.canRetranscribe()};
    for (const R::MenuItem &item : R::options(m_item, m_tab, conditions)) {
        QAction *entry = menu->addAction(WorkspaceSymbols::icon(item.symbol, ink), item.title);
        entry->setObjectName(item.identifier);
        entry->setEnabled(item.enabled);
        // The handler needs its own copy, because the list being looped over is gone by the time
        // an entry is triggered. The item and the tab are read from the view at that later moment.
        const QString id = item.identifier;
        connect(entry, &QAction::triggered, this, [this, id, title = item.title] {
            if (id == u"history.continue"_s) {
                m_model.continueDictation(m_item.id);
                // Continuing works on the transcript, so the view leaves the summary tab if that
                // was showing.
                setTab(Tab::transcript);
            } else if (id == u"history.retranscribe"_s) {
                m_model.requestRetranscribe(m_item);
            } else if (id == u"history.export-audio"_s) {
                [[maybe_unused]] QCoro::Task<> running = m_model.exportAudio(QList<SavedTranscript>{m_item});
            } else {
                // Export arrives here through its empty identifier. A new entry in options()
                // without a branch above would also end up exporting.
                [[maybe_unused]] QCoro::Task<> running = m_model.exportTranscript(R::tabRecord(m_item, m_tab), false, false);
            }
        });
    }
}

QCoro::Task<> DictationDocumentView::undo(HostPointer<HistoryPageHost> model)
{
    // The pointer is tested before use because the model may no longer exist.
    if (!model)
        co_return;
    // The click handler drops the task and nobody awaits it, so a failure has to be caught and
    // logged here or it would have no one to report to.
    try {
        auto undoing = model->undoRetranscribe();
        co_await undoing;
    } catch (...) {
        logEscapedFailure("undoing a re-transcription");
    }
}

// Brings the header and the current pane in line with the model, the item and the tab. The hidden
// pane keeps its old content, which is harmless because setTab() renders again before showing it.
void DictationDocumentView::render()
{
    const bool locked = R::locked(R::of(m_model));
    const bool transcript = m_tab == Tab::transcript;
    if (QAbstractButton *segment = m_tabGroup->button(int(m_tab)))
        segment->setChecked(true);
    const R::Actions actions = R::actions(m_item, m_tab, locked);
    m_editButton->setVisible(actions.editShown);
    m_editButton->setEnabled(actions.editEnabled);
    m_copyButton->setEnabled(actions.copyEnabled);
    m_copyButton->setAccessibleName(actions.copyLabel);
    m_copyButton->setToolTip(actions.copyLabel);
    // The ink colour is resolved afresh on every render, so the icons pick up a changed colour
    // scheme the next time this runs.
    const QColor ink = WorkspaceColor::ink.resolve(workspaceScheme(this));
    for (QToolButton *button : {m_editButton, m_copyButton, m_optionsButton})
        button->setIcon(WorkspaceSymbols::icon(button->property("quenmarSymbol").toString(), ink));
    m_summaryPane->setVisible(!transcript);
    m_transcriptPane->setVisible(transcript);
    if (transcript)
        renderTranscript();
    else
        renderSummary(locked);
    // This has to follow the visibility changes above: hiding or showing Edit alters the width the
    // row needs.
    arrangeHeader();
}

void DictationDocumentView::renderSummary(bool locked)
{
    const QString shown = R::shownText(m_item, Tab::summary);
    const R::SummaryRow row = R::summaryRow(m_model.savedItems(), m_item, locked);
    m_stale->setVisible(row.stale);
    m_summaryText->setVisible(!shown.isEmpty());
    m_summaryText->setTranscriptID(m_item.id);
    // The summary is plain text, so no formatting is passed; the item's own formatting describes
    // the transcript.
    m_summaryText->setText(RichTextValue::fromFormatting(shown, std::nullopt));
    m_summaryPlaceholder->setVisible(shown.isEmpty());
    m_progressRow->setVisible(row.generating);
    m_summarize->setVisible(!row.generating);
    m_summarize->setText(row.buttonTitle);
    m_summarize->setAccessibleName(row.buttonTitle);
    m_summarize->setEnabled(row.buttonEnabled);
    m_summaryError->setVisible(row.error.has_value());
    m_summaryError->setText(row.error.value_or(QString()));
}

void DictationDocumentView::renderTranscript()
{
    m_documentText->setTranscriptID(m_item.id);
    m_documentText->setText(RichTextValue::fromFormatting(m_item.text, m_item.formatting));
    const R::Status status = R::status(m_model.savedItems(), m_item);
    // The widgets below are filled from the status even when the row is hidden. A message about
    // another dictation is thus written into the label but not seen.
    m_statusRow->setVisible(R::showsStatus(m_model.savedItems(), m_item));
    m_statusProgress->setVisible(status.kind == R::Status::Kind::progress);
    m_statusText->setText(status.kind == R::Status::Kind::progress ? u"Re-transcribing from audio\u2026"_s : status.message);
    m_statusText->setTint({status.kind == R::Status::Kind::progress ? C::ink : C::secondary});
    m_undo->setVisible(status.offersUndo);
    // Undo can be visible and yet disabled: the status decides whether it is offered, the model
    // whether it may run now.
    m_undo->setEnabled(m_model.canRetranscribe());
    m_original->setVisible(R::showsOriginal(m_item));
    renderOriginal();
    m_cleanupNotice->setVisible(m_item.cleanupNotice.has_value());
    m_cleanupNotice->setText(m_item.cleanupNotice.value_or(QString()));
}

void DictationDocumentView::renderOriginal()
{
    // Skips the word comparison while the section is closed, so ordinary renders do not pay for
    // it. Opening the section calls this again and catches up.
    if (!m_originalContent->isVisibleTo(m_original) && !m_originalToggle->isChecked())
        return;
    // No value means either that "Show changes" is off or that the comparison yielded none. Off
    // shows the original alone, on without parts adds the too-long notice, and on with parts shows
    // only the comparison.
    const std::optional<QList<DiffPart>> parts = m_showChanges ? WordDiff::parts(m_item.rawText, m_item.text) : std::nullopt;
    m_changesText->setVisible(parts.has_value());
    m_originalText->setVisible(!parts);
    m_tooLong->setVisible(m_showChanges && !parts);
    if (!parts) {
        m_originalText->setText(RichTextValue(m_item.rawText, {}));
        return;
    }
    // Removed words struck through in the secondary colour, added ones underlined at medium weight.
    const WorkspaceScheme scheme = workspaceScheme(this);
    QTextDocument &document = *m_changesText->document();
    document.clear();
    QTextCursor cursor(&document);
    for (const R::ChangePiece &piece : R::changes(*parts)) {
        // A fresh format for each piece keeps strike-through or underline from running on into the
        // next one; unchanged words get the plain default.
        QTextCharFormat format;
        if (piece.op == DiffPart::Op::del) {
            format.setFontStrikeOut(true);
            format.setForeground(C::secondary.resolve(scheme));
        } else if (piece.op == DiffPart::Op::ins) {
            format.setFontUnderline(true);
            format.setFontWeight(QFont::Medium);
        }
        cursor.insertText(piece.text, format);
    }
    QTextBlockFormat spacing;
    spacing.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    // Spacing is a property of blocks, so it is merged over the whole document once all the text
    // is in. Merging leaves the other block settings alone.
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(spacing);
    // A text edit does not grow with its content, so the height is measured from the plain text at
    // the present width. The width is raised to at least 1 because it can still be 0 before
    // layout.
    m_changesText->setFixedHeight(SelectableText::height(RichTextValue(document.toPlainText(), {}), std::max(1, m_changesText->width())) + 8);
}

} // namespace quenmar
