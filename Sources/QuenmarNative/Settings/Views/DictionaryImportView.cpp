/*
 * Lets the user bring a list of words into the dictionary: text from the clipboard, a file or the
 * editor goes into the model's draft, is reviewed against the current dictionary, and appears as a
 * preview before it is added. The panel object applies the rules and turns the draft into a plain
 * state value, and the widget forwards clicks to it and redraws from that value. Changes come back
 * through the draft's and the model's notifications, which are merged into one queued redraw. The
 * file chooser is a coroutine that can outlast the panel, so it checks a shared flag before
 * touching it.
 */
#include "QuenmarNative/Settings/Views/DictionaryImportView.h"

#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Base/DialogService.h"
#include "QuenmarNative/Base/KeptTask.h"
#include "QuenmarNative/Shared/SettingsWidgets.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

using Format = DictionaryImportDraft::Format;

DictionaryImportPanel::DictionaryImportPanel(SettingsPageHost &model, std::function<void()> add)
    : m_model(model), m_draft(model.dictionaryImport()), m_add(std::move(add))
{}

// A running chooser holds its own reference to this flag, so it can still read it after the panel
// is gone and learn that its panel pointer is dead.
DictionaryImportPanel::~DictionaryImportPanel()
{
    *m_alive = false;
}

// The picker reports a position that chooseFormat turns into a Format case, so these labels must
// stay in the order of the Format cases.
QStringList DictionaryImportPanel::formatLabels()
{
    return {QStringLiteral("One word per line"), QStringLiteral("CSV — spoken,written"), QStringLiteral("JSON — words or spelling pairs")};
}

// Three entries with two duplicates give "3 new entries · 2 duplicates skipped"; a count of zero
// also takes the plural form.
QString DictionaryImportPanel::summary(const DictionaryImportDraft::Preview &preview)
{
    return QString::number(preview.entries.size()) + QStringLiteral(" new entries · ") + QString::number(preview.duplicates)
           + (preview.duplicates == 1 ? QStringLiteral(" duplicate") : QStringLiteral(" duplicates")) + QStringLiteral(" skipped");
}

bool DictionaryImportPanel::locked() const
{
    return m_model.dictionaryImportLocked();
}

// Copies everything the view draws into one value, so that the view can compare it with what it
// drew last. Summary, entries and add title stay empty until the draft has a preview. A preview
// without entries, as when each word was a duplicate, still gives a summary but leaves adding
// disabled.
DictionaryImportPanelState DictionaryImportPanel::state() const
{
    DictionaryImportPanelState s;
    s.locked = locked();
    s.busy = m_draft.busy();
    s.format = caseIndex(m_draft.format());
    s.text = m_draft.text();
    s.error = m_draft.error();
    if (const auto &preview = m_draft.preview()) {
        s.summary = summary(*preview);
        s.entries = preview->entries;
        s.addTitle = QStringLiteral("Add ") + QString::number(preview->entries.size()) + QStringLiteral(" entries");
        s.addEnabled = !preview->entries.isEmpty();
    }
    return s;
}

void DictionaryImportPanel::paste()
{
    if (locked())
        return;
    // The clipboard reader may be unset. The draft then gets nullopt, the same argument as when a
    // reader returns nothing, and decides how to respond.
    const auto &clipboard = m_model.services().clipboardText;
    m_draft.paste(clipboard ? clipboard() : std::nullopt);
}

void DictionaryImportPanel::chooseFile()
{
    if (locked())
        return;
    const std::optional<QUuid> token = m_draft.beginFileSelection();
    if (!token || !m_model.services().dialogs)
        return;
    // Stored before the task starts, because runChooser compares it with the token it was given.
    // Choosing again replaces it, so an answer that belongs to an earlier selection no longer
    // matches.
    m_fileSelection = token;
    m_chooser = KeptTask::start([this, token = *token, alive = m_alive, dialogs = m_model.services().dialogs](std::stop_token) {
        return runChooser(this, token, alive, dialogs);
    });
}

namespace {

QString chooserTitle() { return QStringLiteral("Import words"); }
QStringList chooserFilters() { return {QStringLiteral("Word lists (*.txt *.csv *.json)")}; }

} // namespace

// Static, with its arguments taken by value, so that they are copied into the coroutine's frame.
// After a suspension it relies neither on the captures of the lambda that started it nor on a live
// panel object.
QCoro::Task<bool> DictionaryImportPanel::runChooser(DictionaryImportPanel *panel, QUuid token, std::shared_ptr<bool> alive,
                                                    std::shared_ptr<DialogService> dialogs)
{
    QCoro::Task<std::optional<QString>> choosing = dialogs->openFile(chooserTitle(), chooserFilters());
    const std::optional<QString> path = co_await std::move(choosing);
    // The panel may have been destroyed while the dialog was open. The lines below read through
    // the panel pointer, so this test must come first.
    if (!*alive)
        co_return false;
    // Takes the token out so that a selection is used once; fileSelection() is empty from here on,
    // whatever the dialog answered.
    const std::optional<QUuid> selection = std::exchange(panel->m_fileSelection, std::nullopt);
    if (panel->locked() || !selection || *selection != token)
        co_return false;
    DictionaryImportDraft &draft = panel->m_draft; // the model's: it outlives the panel
    // Without a path, or with a draft closed in the meantime, nothing is loaded and the task still
    // returns true. Nothing after this second suspension touches the panel, so the flag needs no
    // second test.
    if (draft.isOpen() && path)
        co_await draft.load(*path, *selection);
    co_return true;
}

QCoro::Task<> DictionaryImportPanel::chooserFinished()
{
    // The local copy keeps the task alive during the wait, even if chooseFile replaces m_chooser
    // meanwhile. If no chooser was started, this completes at once.
    if (const std::shared_ptr<KeptTask> running = m_chooser)
        co_await running->finished();
}

void DictionaryImportPanel::chooseFormat(int index)
{
    // An index without a matching case is ignored, and so is the format already in use, so the
    // draft hears only of real changes.
    if (const auto format = caseAt<Format>(index); format && *format != m_draft.format())
        m_draft.chooseFormat(*format);
}

void DictionaryImportPanel::edit(const QString &text)
{
    // Keeps text that the draft already holds from counting as a new edit.
    if (text != m_draft.text())
        m_draft.update(text);
}

void DictionaryImportPanel::review()
{
    // Passes the dictionary as it is at this moment, so the preview reflects entries added or
    // removed since the last review.
    if (!locked())
        m_draft.review(m_model.settings().dictionary);
}

void DictionaryImportPanel::add()
{
    // The panel adds nothing itself: the page's callback takes the entries from the draft and
    // stores them.
    if (m_add)
        m_add();
}

void DictionaryImportPanel::cancel()
{
    m_draft.cancel();
}

DictionaryImportView::DictionaryImportView(SettingsPageHost &model, std::function<void()> add, QWidget *parent)
    : QWidget(parent), m_panel(model, std::move(add)),
      m_paste(new WorkspaceButton(QStringLiteral("Paste words"), this)),
      m_choose(new WorkspaceButton(QStringLiteral("Choose file…"), this)),
      m_format(settingPicker(QStringLiteral("Format"), DictionaryImportPanel::formatLabels(),
                             [this](int i) { m_panel.chooseFormat(i); }, this)),
      m_editor(new QPlainTextEdit(this)), m_error(settingsNote({}, this, true)),
      m_reading(settingsNote(QStringLiteral("Reading words…"), this)), m_preview(new QWidget(this)),
      m_summary(new WorkspaceLabel({}, WorkspaceTextStyle::callout, {WorkspaceColor::ink}, m_preview)),
      m_review(new WorkspaceButton(QStringLiteral("Review words"), this)), m_add(new WorkspaceButton(QString(), this))
{
    setObjectName(QStringLiteral("dictionary.import-panel"));
    setAccessibleName(QStringLiteral("Import words"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    column->addWidget(new WorkspaceLabel(QStringLiteral("Import words"), WorkspaceTextStyle::headline, {WorkspaceColor::ink}, this));
    column->addWidget(settingsNote(QStringLiteral("Paste one name or phrase per line, or choose a UTF-8 text, CSV or JSON "
                                                  "file. Review before adding. Existing entries are kept."),
                                   this));
    auto *sources = buttonRow();
    sources->addWidget(m_paste);
    sources->addWidget(m_choose);
    sources->addStretch(1);
    column->addLayout(sources);
    auto *formatRow = buttonRow();
    formatRow->addWidget(new WorkspaceLabel(QStringLiteral("Format"), WorkspaceTextStyle::callout, {WorkspaceColor::ink}, this));
    m_format->setMaximumWidth(420);
    formatRow->addWidget(m_format);
    formatRow->addStretch(1);
    column->addLayout(formatRow);
    auto *wordsLabel = new WorkspaceLabel(QStringLiteral("Words to review"), WorkspaceTextStyle::callout, {WorkspaceColor::ink}, this);
    wordsLabel->setTextStyle(WorkspaceTextStyle::callout, QFont::Medium);
    column->addWidget(wordsLabel);
    m_editor->setObjectName(QStringLiteral("dictionary.import-text"));
    m_editor->setAccessibleName(QStringLiteral("Words to review"));
    m_editor->setFixedHeight(120);
    // Tab moves on to the next control instead of inserting a tab character, so the keyboard can
    // leave the editor.
    m_editor->setTabChangesFocus(true);
    column->addWidget(m_editor);
    column->addWidget((new WorkspaceLabel(QStringLiteral("Up to 128 KB and 1,000 source entries. CSV starts with spoken,written. "
                                                         "JSON is an array of words or objects with spoken and written."),
                                          WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, this))
                          ->wrapping());
    column->addWidget(m_error);
    column->addWidget(m_reading);

    auto *previewColumn = new QVBoxLayout(m_preview);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(8);
    m_summary->setTextStyle(WorkspaceTextStyle::callout, QFont::Medium);
    m_summary->setObjectName(QStringLiteral("dictionary.import-summary"));
    previewColumn->addWidget(m_summary);
    auto *scroll = new QScrollArea(m_preview);
    scroll->setAccessibleName(QStringLiteral("Words ready to add"));
    scroll->setWidgetResizable(true);
    // A long preview scrolls inside this height instead of pushing the buttons far down the page.
    scroll->setMaximumHeight(180);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *rows = new QWidget(scroll);
    m_previewRows = new QVBoxLayout(rows);
    m_previewRows->setContentsMargins(0, 0, 0, 0);
    m_previewRows->setSpacing(10);
    scroll->setWidget(rows);
    previewColumn->addWidget(scroll);
    column->addWidget(m_preview);

    auto *actions = buttonRow();
    m_review->setObjectName(QStringLiteral("dictionary.import-review"));
    m_add->setObjectName(QStringLiteral("dictionary.import-add"));
    m_add->setProminent(true);
    auto *cancel = new WorkspaceButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("dictionary.import-cancel"));
    actions->addWidget(m_review);
    actions->addWidget(m_add);
    actions->addWidget(cancel);
    actions->addStretch(1);
    column->addLayout(actions);

    connect(m_paste, &QPushButton::clicked, this, [this] { m_panel.paste(); });
    connect(m_choose, &QPushButton::clicked, this, [this] { m_panel.chooseFile(); });
    connect(m_editor, &QPlainTextEdit::textChanged, this, [this] { m_panel.edit(m_editor->toPlainText()); });
    connect(m_review, &QPushButton::clicked, this, [this] { m_panel.review(); });
    connect(m_add, &QPushButton::clicked, this, [this] { m_panel.add(); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_panel.cancel(); });
    // The draft reports its own changes, while the lock and the settings belong to the model, so
    // both have to trigger a redraw.
    connect(&model.dictionaryImport(), &DictionaryImportDraft::changed, this, &DictionaryImportView::scheduleRender);
    model.onChanged(this, [this] { scheduleRender(); });
    // The first draw needs m_previewRows, which is assigned in the body above and not in the
    // initializer list, so it has to come last.
    renderNow();
}

void DictionaryImportView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Resolved at each paint instead of being stored, so a changed colour scheme takes effect with
    // the next repaint.
    painter.setBrush(WorkspaceColor::canvas.resolve(workspaceScheme(this)));
    painter.drawRoundedRect(QRectF(rect()), 12, 12);
}

// Merges requests: three notifications before control returns to the event loop lead to one
// renderNow. The timer is bound to this view, so a queued call is dropped if the view is destroyed
// first.
void DictionaryImportView::scheduleRender()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, &DictionaryImportView::renderNow);
}

void DictionaryImportView::renderNow()
{
    // Cleared before the early return below; otherwise an unchanged state would leave the flag set
    // and block later requests.
    m_pending = false;
    DictionaryImportPanelState s = m_panel.state();
    if (m_shown == s)
        return;
    setEnabled(!s.locked);
    m_paste->setEnabled(!s.busy);
    m_choose->setEnabled(!s.busy);
    m_review->setEnabled(!s.busy);
    showIndex(m_format, s.format);
    // Setting the text again would reset the cursor and the undo history, so text the user just
    // typed here, which the draft already holds, is left alone.
    if (m_editor->toPlainText() != s.text) {
        // setPlainText emits textChanged, which would send the draft's own text back to it as an
        // edit.
        const QSignalBlocker quiet(m_editor);
        m_editor->setPlainText(s.text);
    }
    m_error->setVisible(s.error.has_value());
    showText(m_error, s.error.value_or(QString()));
    m_reading->setVisible(s.busy);
    m_preview->setVisible(s.summary.has_value());
    m_add->setVisible(s.summary.has_value());
    // Without a preview the old texts may stay, since both widgets were hidden above.
    if (s.summary) {
        showText(m_summary, *s.summary);
        m_add->setText(s.addTitle);
        m_add->setAccessibleName(s.addTitle);
        m_add->setEnabled(s.addEnabled);
    }
    // Rows are rebuilt only when the entries differ, so a change of error, format or busy state
    // leaves the list as it is.
    if (!m_shown || m_shown->entries != s.entries) {
        // Deleting a layout item does not delete its widget, so both are deleted here.
        while (QLayoutItem *item = m_previewRows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        QWidget *rows = m_previewRows->parentWidget();
        for (const auto &entry : std::as_const(s.entries)) {
            auto *written = (new WorkspaceLabel(entry.written, WorkspaceTextStyle::body, {WorkspaceColor::ink}, rows))->wrapping();
            written->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
            m_previewRows->addWidget(written);
            m_previewRows->addWidget(
                (new WorkspaceLabel(entry.spoken, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, rows))->wrapping());
            m_previewRows->addWidget(settingsDivider(rows));
        }
    }
    // Stored last, because the comparison of entries above needs the previously drawn state.
    m_shown = std::move(s);
}

} // namespace quenmar
