/*
 * Shows one meeting's notebook and turns clicks into calls on a NotebookPageHost. The widgets are
 * built once, in the constructor; after that render() asks MeetingNotebookLogic::state for a
 * NotebookViewState made from the model and m_input, compares it with m_shown, the state last
 * drawn, and copies the differences to the widgets. Model changes and typing go through
 * schedule(), which folds a burst of requests into one pass, while actions that need an instant
 * response call renderNow(). Both paths run react() before render(), so changes it makes to
 * m_input show in the same pass.
 */
#include "QuenmarNative/Notebook/Views/MeetingNotebookView.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Shared/AccountMeetingUploadView.h"
#include "QuenmarNative/Dictation/EditorDictation.h"
#include "QuenmarNative/Shared/MeetingCleanView.h"
#include "QuenmarNative/Notebook/NotebookPageHost.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace quenmar {

namespace {

// Makes a wrapping label in one of the workspace text styles. With the default empty name no
// object name is set, as for the fixed headings.
QLabel *label(QWidget *parent, WorkspaceTextStyle style, const QString &name = {})
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText); // titles, notes and answers are the user's or a peer's text
    l->setWordWrap(true);
    l->setFont(workspaceFont(style));
    if (!name.isEmpty())
        l->setObjectName(name);
    return l;
}

QLabel *selectable(QWidget *parent, const QString &name)
{
    QLabel *l = label(parent, WorkspaceTextStyle::body, name);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return l;
}

// The colour is resolved at the call, for the scheme the label has at that moment, and stored in
// its palette. To follow a later scheme, tone() has to be called again.
void tone(QLabel *l, WorkspaceAdaptiveColor color)
{
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color.resolve(workspaceScheme(l)));
    l->setPalette(p);
}

// No value hides the label and leaves its old text in place; a value shows the label, even when
// the string is empty. Going from nullopt to "Saved" therefore makes it visible and sets the text,
// and going back only hides it.
void setOptionalText(QLabel *l, const std::optional<QString> &text)
{
    l->setVisible(text.has_value());
    if (text && l->text() != *text)
        l->setText(*text);
}

// Puts a NotebookControl on a button. Visibility and enabling come first, so they hold even when
// an empty title ends the call early and leaves text, tooltip and announced name as they were.
// With keepTitle the title goes only to announceName(), for buttons that show just an icon or
// whose text applyLabelStyle() manages.
void apply(QAbstractButton *b, const NotebookControl &c, bool keepTitle = false)
{
    b->setVisible(c.shown);
    b->setEnabled(c.enabled);
    // A hidden control has no title; an icon-only one keeps its name as its title.
    if (c.title.isEmpty())
        return;
    if (!keepTitle && b->text() != c.title)
        b->setText(c.title);
    // An empty help leaves the previous tooltip standing. A caller whose help may become empty has
    // to set the tooltip itself, as render() does for m_copyLink.
    if (!c.help.isEmpty())
        b->setToolTip(c.help);
    announceName(b, c.title);
}

// A menu action takes only visibility and enabling from the control. Its text stays as given in
// buildToolbar(); title and help are not read here.
void apply(QAction *a, const NotebookControl &c)
{
    a->setVisible(c.shown);
    a->setEnabled(c.enabled);
}

WorkspaceButton *iconButton(QWidget *parent, const QString &symbol, const QString &name, const QString &id)
{
    WorkspaceButton *b = WorkspaceButton::iconOnly(symbol, name, parent);
    b->setObjectName(id);
    return b;
}

QPlainTextEdit *readOnlyText(QWidget *parent, const QString &id, const QString &name)
{
    auto *t = new QPlainTextEdit(parent);
    t->setReadOnly(true);
    t->setObjectName(id);
    t->setAccessibleName(name);
    t->setFrameShape(QFrame::NoFrame);
    return t;
}

} // namespace

// Opens the confirmation without waiting: open() returns at once, and the answer arrives later
// through buttonClicked. The box deletes itself on closing, so the returned pointer is good only
// until then. An empty confirm is allowed and makes the delete button merely close the box.
QMessageBox *deleteMeetingConfirmation(QWidget *parent, const std::optional<QString> &title,
                                       std::function<void()> confirm)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Delete this meeting?"),
                                QStringLiteral("Delete this meeting?"), QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("meetingNotebook.deleteConfirmation"));
    box->setTextFormat(Qt::PlainText);
    // Has to come before the loop below: QMessageBox creates the label for the informative text
    // when that text is set, and the loop can switch only labels that already exist to plain text.
    box->setInformativeText(MeetingNotebookLogic::deleteConfirmationMessage(title));
    // The title is the user's text: markup or direction marks in it are shown as they are.
    for (QLabel *l : box->findChildren<QLabel *>())
        l->setTextFormat(Qt::PlainText);
    QPushButton *remove = box->addButton(QStringLiteral("Delete meeting"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("meetingNotebook.confirmDelete"));
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    // Return presses the default button, so a hasty key press cancels instead of deleting.
    box->setDefaultButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The delete button is captured only to be compared with the pressed one. Cancel takes the
    // same path and ends without calling confirm.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [remove, confirm](QAbstractButton *pressed) {
        if (pressed == remove && confirm)
            confirm();
    });
    box->open();
    return box;
}

// build() has to run first, because render() uses the widgets without null checks. Later model
// changes are batched through schedule(), while the first pass is drawn directly so that the view
// has its content when the constructor returns.
MeetingNotebookView::MeetingNotebookView(NotebookPageHost *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("meetingNotebook.view"));
    build();
    model->onChanged(this, [this] { schedule(); });
    renderNow();
}

MeetingNotebookView::~MeetingNotebookView() = default;

// The sections join the root layout in the order they appear on screen, from top to bottom.
// connectToolbar() uses buttons and actions that buildToolbar() creates, so it must come after it.
void MeetingNotebookView::build()
{
    auto *root = new QVBoxLayout(this);
    // The window sets the width; the titled toolbar gives way to icons instead of widening it.
    root->setSizeConstraint(QLayout::SetNoConstraint);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    buildHeader(root);
    buildToolbar(root);
    buildSourceStrip(root);
    buildTabs(root);
    buildContent(root);
    buildBottomArea(root);
    connectToolbar();
}

void MeetingNotebookView::buildHeader(QVBoxLayout *root)
{
    auto *header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel *title = label(this, WorkspaceTextStyle::title2);
    title->setFont(workspaceFont(WorkspaceTextStyle::title2, QFont::Bold));
    title->setText(QStringLiteral("Meeting notes"));
    m_status = label(this, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.status"));
    tone(m_status, WorkspaceColor::secondary);
    titles->addWidget(title);
    titles->addWidget(m_status);
    header->addLayout(titles, 1);
    m_time = label(this, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.time"));
    // With a fixed-width font the time keeps its width as its digits change, and without wrapping
    // it stays on one line; the titles beside it take the remaining space.
    QFont mono = m_time->font();
    mono.setFamily(QStringLiteral("monospace"));
    m_time->setFont(mono);
    m_time->setWordWrap(false);
    header->addWidget(m_time);
    root->addLayout(header);
}

// Creates the buttons and menu actions; their handlers are attached later in connectToolbar().
// Calendar and share start with their titles, which the width measurement at the end depends on.
void MeetingNotebookView::buildToolbar(QVBoxLayout *root)
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(16, 0, 16, 12);
    bar->setSpacing(8);
    m_openInWorkspace = iconButton(this, QStringLiteral("desktopcomputer"), QStringLiteral("Open in Quenmar"),
                                   QStringLiteral("meetingNotebook.openInWorkspace"));
    m_sideBySide = iconButton(this, QStringLiteral("chevron.left"), QStringLiteral("Side by side"),
                              QStringLiteral("meetingNotebook.sideBySide"));
    // Being checkable, the button flips its own checked mark on a click; render() sets it again
    // from the state.
    m_sideBySide->setCheckable(true);
    m_calendar = new WorkspaceButton(QStringLiteral("Connect calendar"), QStringLiteral("clock"), this);
    m_calendar->setObjectName(QStringLiteral("meetingNotebook.connectCalendar"));
    m_calendar->setToolTip(QStringLiteral("Connect Google Calendar in your account for meeting reminders"));
    m_share = new WorkspaceButton(QStringLiteral("Share"), QStringLiteral("paperplane"), this);
    m_share->setObjectName(QStringLiteral("meetingNotebook.sharing"));
    m_copyLink = iconButton(this, QStringLiteral("globe"), QStringLiteral("Copy link"), QStringLiteral("meetingNotebook.copyLink"));
    m_options = new QToolButton(this);
    m_options->setObjectName(QStringLiteral("meetingNotebook.options"));
    m_options->setText(QStringLiteral("…"));
    m_options->setAccessibleName(QStringLiteral("Meeting options"));
    m_options->setToolTip(QStringLiteral("Meeting options"));
    m_options->setPopupMode(QToolButton::InstantPopup);
    m_options->setFixedSize(28, 28);
    auto *menu = new QMenu(m_options);
    m_copy = menu->addAction(QStringLiteral("Copy as Markdown"));
    m_copy->setObjectName(QStringLiteral("meetingNotebook.copy"));
    m_export = menu->addAction(QStringLiteral("Export meeting…"));
    m_export->setObjectName(QStringLiteral("meetingNotebook.export"));
    menu->addSeparator();
    m_settings = menu->addAction(QStringLiteral("Audio settings…"));
    m_settings->setObjectName(QStringLiteral("meetingNotebook.settings"));
    m_report = menu->addAction(QStringLiteral("Report a problem…"));
    m_report->setObjectName(QStringLiteral("meetingNotebook.report"));
    menu->addSeparator();
    m_delete = menu->addAction(QStringLiteral("Delete meeting…"));
    m_delete->setObjectName(QStringLiteral("meetingNotebook.delete"));
    m_options->setMenu(menu);
    bar->addWidget(m_openInWorkspace);
    bar->addWidget(m_sideBySide);
    bar->addStretch(1);
    bar->addWidget(m_calendar);
    bar->addWidget(m_share);
    bar->addWidget(m_copyLink);
    bar->addWidget(m_options);
    root->addLayout(bar);
    // The titled row: both margins, every control at its titled width, the gaps and the spacer's 8.
    m_labeledToolbarWidth = 32 + 8 * 6;
    // Measured once, while calendar and share still have their titles. Taken again in icon form,
    // the sum would be smaller and the toolbar could flip between the two forms. If the six hints
    // add up to 520, the limit is 80 + 520 = 600.
    for (QWidget *w : {static_cast<QWidget *>(m_openInWorkspace), static_cast<QWidget *>(m_sideBySide),
                       static_cast<QWidget *>(m_calendar), static_cast<QWidget *>(m_share),
                       static_cast<QWidget *>(m_copyLink), static_cast<QWidget *>(m_options)})
        m_labeledToolbarWidth += w->sizeHint().width();
}

// Audio sources or the delivery note.
void MeetingNotebookView::buildSourceStrip(QVBoxLayout *root)
{
    auto *strip = new QVBoxLayout;
    strip->setContentsMargins(20, 0, 20, 12);
    strip->setSpacing(5);
    m_audioSources = label(this, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.audioSources"));
    tone(m_audioSources, WorkspaceColor::secondary);
    m_audioWarning = label(this, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.audioWarning"));
    tone(m_audioWarning, WorkspaceColor::warning);
    m_deliveryNote = label(this, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.delivery"));
    tone(m_deliveryNote, WorkspaceColor::secondary);
    strip->addWidget(m_audioSources);
    strip->addWidget(m_audioWarning);
    strip->addWidget(m_deliveryNote);
    root->addLayout(strip);
}

void MeetingNotebookView::buildTabs(QVBoxLayout *root)
{
    auto *tabs = new QHBoxLayout;
    tabs->setContentsMargins(20, 4, 20, 16);
    tabs->setSpacing(4);
    // m_tabs takes the order of EnumTable's cases, and render() checks button i when i equals the
    // tab's integer value. The cases must therefore stay in enumerator order, counted from 0
    // without gaps: thoughts 0, transcript 1, summary 2.
    for (const auto &c : EnumTable<MeetingNotebookTab>::cases) {
        auto *b = new QPushButton(QString::fromUtf8(c.raw), this);
        b->setObjectName(QStringLiteral("meetingNotebook.tab.") + QString::number(int(c.value)));
        b->setCheckable(true);
        b->setFlat(true);
        b->setFont(workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold));
        const MeetingNotebookTab tab = c.value;
        connect(b, &QPushButton::clicked, this, [this, tab] { setTab(tab); });
        // Assistive tools toggle a tab without clicking it.
        connect(b, &QPushButton::toggled, this, [this, tab](bool on) {
            // A mouse click on an unchecked tab emits toggled first and clicked after it, so
            // setTab() runs twice; the second pass normally finds the same state and draws
            // nothing. m_rendering keeps the setChecked() calls in render() from coming back here
            // as if the user had chosen a tab.
            if (on && !m_rendering && m_input.tab != tab)
                setTab(tab);
        });
        tabs->addWidget(b, 1);
        m_tabs.append(b);
    }
    root->addLayout(tabs);
}

// One column per tab in a scroll area; the live conversation scrolls by itself.
void MeetingNotebookView::buildContent(QVBoxLayout *root)
{
    // All three pages and the notices share one column, and render() shows the page of the current
    // tab. The notices stand outside the pages, so they can appear on any tab, and the stretch at
    // the end keeps short content at the top.
    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("meetingNotebook.content"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    buildTranscriptPage(content, column);
    buildSummaryPage(content, column);
    buildThoughtsPage(content, column);
    buildNotices(content, column);
    column->addStretch(1);
    scroll->setWidget(content);
    root->addWidget(scroll, 1);
}

// Holds two alternative texts, the live conversation and the raw rows, besides the sentences shown
// around them. render() never shows both at once: the rows need liveConversation to be false, the
// conversation needs it to be true.
void MeetingNotebookView::buildTranscriptPage(QWidget *content, QVBoxLayout *column)
{
    m_transcriptPage = new QWidget(content);
    {
        auto *t = new QVBoxLayout(m_transcriptPage);
        t->setContentsMargins(0, 0, 0, 0);
        t->setSpacing(16);
        auto *head = new QHBoxLayout;
        m_transcriptHeading = label(m_transcriptPage, WorkspaceTextStyle::headline);
        m_transcriptStyle = new QPushButton(QStringLiteral("Raw transcript"), m_transcriptPage);
        m_transcriptStyle->setObjectName(QStringLiteral("meetingNotebook.transcriptStyle"));
        m_transcriptStyle->setFlat(true);
        connect(m_transcriptStyle, &QPushButton::clicked, this, [this] {
            // The choice is kept in m_input, not in the model. The button's new title and the text
            // to show both come from the state computed by the render that follows.
            m_input.rawTranscript = !m_input.rawTranscript;
            renderNow();
        });
        head->addWidget(m_transcriptHeading, 1);
        head->addWidget(m_transcriptStyle);
        t->addLayout(head);
        auto *cleanup = new QHBoxLayout;
        m_cleanupLine = label(m_transcriptPage, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.cleanup"));
        tone(m_cleanupLine, WorkspaceColor::secondary);
        m_cleanupAction = new QPushButton(m_transcriptPage);
        m_cleanupAction->setObjectName(QStringLiteral("meetingNotebook.cleanupAction"));
        connect(m_cleanupAction, &QPushButton::clicked, this, [this] {
            // The transcript is fetched before anything changes, so with none available the click
            // leaves the cleanup setting alone.
            const std::optional<SavedTranscript> meeting = m_model ? m_model->notebookTranscript() : std::nullopt;
            if (!meeting)
                return;
            if (!m_model->settings().intelligentCleanup) {
                // One button serves both labels that render() gives it. When cleanup is off, a
                // copy of the settings is changed and handed back whole, and only then is
                // polishing requested; when it is already on, the click goes straight to
                // polishing.
                NativeSettings s = m_model->settings();
                s.intelligentCleanup = true;
                m_model->setSettings(s);
            }
            m_model->polishMeeting(meeting->id);
        });
        cleanup->addWidget(m_cleanupLine, 1);
        cleanup->addWidget(m_cleanupAction);
        t->addLayout(cleanup);
        m_conversation = readOnlyText(m_transcriptPage, QStringLiteral("meetingNotebook.conversation"),
                                      QStringLiteral("Meeting conversation"));
        m_conversation->setMinimumHeight(240);
        // After the stop the selection commands follow the standard ones; while recording only
        // the standard ones are offered.
        m_conversation->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_conversation, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
            // The caller owns the menu that createStandardContextMenu() returns, so it is held
            // here until exec() has finished.
            std::unique_ptr<QMenu> offered(m_conversation->createStandardContextMenu(at));
            // The pick comes while exec() runs its own event loop, in which the model may go away.
            // The handler therefore holds this pointer instead of the view and tests it again
            // before use.
            HostPointer<NotebookPageHost> model = m_model;
            if (m_shown.offersSelectionActions && model)
                addSelectionActions(*offered, m_conversation->textCursor(), false, [model](SelectionAction action, QString text) {
                    if (model)
                        model->handleSelection(action, text, std::nullopt);
                });
            offered->exec(m_conversation->viewport()->mapToGlobal(at));
        });
        connect(m_conversation->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            // More than 24 points above the end: the user reads back, so the view stops following.
            if (m_rendering || !m_input.following || m_conversation->verticalScrollBar()->maximum() - value <= 24)
                return;
            // Only turns following off. Scrolling back to the end does not turn it on again; that
            // takes the button below or a recording that starts, in react(). Moves that render()
            // makes itself are filtered out by m_rendering.
            m_input.following = false;
            schedule();
        });
        t->addWidget(m_conversation, 1);
        m_followLive = new WorkspaceButton(QStringLiteral("Jump to latest"), QStringLiteral("arrow.down.circle"), m_transcriptPage);
        m_followLive->setObjectName(QStringLiteral("meetingNotebook.followLive"));
        m_followLive->setToolTip(QStringLiteral("Scroll to the latest words"));
        connect(m_followLive, &QPushButton::clicked, this, [this] {
            // Set before the render, which moves the scroll bar to its end only while following is
            // on.
            m_input.following = true;
            renderNow();
        });
        t->addWidget(m_followLive, 0, Qt::AlignRight);
        // The raw segments as one document: a long meeting gets no widget per turn.
        m_rows = readOnlyText(m_transcriptPage, QStringLiteral("meetingNotebook.transcriptRows"),
                              QStringLiteral("Raw transcript"));
        m_rows->setMinimumHeight(240);
        t->addWidget(m_rows, 1);
        m_emptySentence = label(m_transcriptPage, WorkspaceTextStyle::body, QStringLiteral("meetingNotebook.emptyTranscript"));
        tone(m_emptySentence, WorkspaceColor::secondary);
        m_interim = label(m_transcriptPage, WorkspaceTextStyle::body, QStringLiteral("meetingNotebook.interim"));
        tone(m_interim, WorkspaceColor::secondary);
        t->addWidget(m_emptySentence);
        t->addWidget(m_interim);
    }
    column->addWidget(m_transcriptPage);
}

void MeetingNotebookView::buildSummaryPage(QWidget *content, QVBoxLayout *column)
{
    m_summaryPage = new QWidget(content);
    {
        auto *s = new QVBoxLayout(m_summaryPage);
        s->setContentsMargins(0, 0, 0, 0);
        s->setSpacing(16);
        m_summary = readOnlyText(m_summaryPage, QStringLiteral("meetingNotebook.summary"), QStringLiteral("Summary"));
        m_summary->setMinimumHeight(240);
        m_summaryProgress = label(m_summaryPage, WorkspaceTextStyle::body, QStringLiteral("meetingNotebook.summaryProgress"));
        tone(m_summaryProgress, WorkspaceColor::secondary);
        m_summarySentence = label(m_summaryPage, WorkspaceTextStyle::body, QStringLiteral("meetingNotebook.summaryNote"));
        tone(m_summarySentence, WorkspaceColor::secondary);
        m_summaryError = label(m_summaryPage, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.summaryError"));
        tone(m_summaryError, WorkspaceColor::warning);
        m_generateSummary = new WorkspaceButton(QStringLiteral("Create summary"), QStringLiteral("wand.and.stars"), m_summaryPage);
        m_generateSummary->setObjectName(QStringLiteral("meetingNotebook.generateSummary"));
        m_generateSummary->setProminent(true);
        connect(m_generateSummary, &QPushButton::clicked, this, [this] {
            if (!m_model)
                return;
            // Without a session the click only starts the sign-in and returns. No summary is
            // requested afterwards from here, so the user presses again once signed in.
            if (!m_model->account().session()) {
                // A QCoro task starts at the call and runs on after its Task object is dropped, so
                // the handler does not wait for the browser.
                [[maybe_unused]] QCoro::Task<> signingIn = m_model->account().signInWithBrowser();
                return;
            }
            if (const std::optional<SavedTranscript> t = m_model->notebookTranscript())
                m_model->generateMeetingReview(*t, false);
        });
        s->addWidget(m_summary, 1);
        s->addWidget(m_summaryProgress);
        s->addWidget(m_summarySentence);
        s->addWidget(m_summaryError);
        s->addWidget(m_generateSummary, 0, Qt::AlignHCenter);
    }
    column->addWidget(m_summaryPage);
}

// The editor is the one place in the view where the user and the model both write the same text.
// The textChanged handler carries typing to the model, and render() carries the model's text back,
// each guarded so that it does not answer the other.
void MeetingNotebookView::buildThoughtsPage(QWidget *content, QVBoxLayout *column)
{
    m_thoughtsPage = new QWidget(content);
    {
        auto *th = new QVBoxLayout(m_thoughtsPage);
        th->setContentsMargins(0, 0, 0, 0);
        th->setSpacing(14);
        auto *head = new QHBoxLayout;
        QLabel *heading = label(m_thoughtsPage, WorkspaceTextStyle::headline);
        heading->setText(QStringLiteral("My thoughts"));
        m_dictate = new WorkspaceButton(QStringLiteral("Start dictation"), QStringLiteral("mic"), m_thoughtsPage);
        m_dictate->setObjectName(QStringLiteral("meetingNotebook.dictateThoughts"));
        connect(m_dictate, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->toggleThoughtsDictation();
        });
        head->addWidget(heading, 1);
        head->addWidget(m_dictate);
        th->addLayout(head);
        QLabel *description = label(m_thoughtsPage, WorkspaceTextStyle::callout);
        tone(description, WorkspaceColor::secondary);
        description->setText(QStringLiteral(
            "Type or dictate ideas, questions, and follow-ups. These notes stay separate from the meeting summary."));
        th->addWidget(description);
        m_thoughts = new QPlainTextEdit(m_thoughtsPage);
        m_thoughts->setObjectName(QStringLiteral("meetingNotebook.thoughts"));
        m_thoughts->setAccessibleName(QStringLiteral("My thoughts editor"));
        m_thoughts->setMinimumHeight(320);
        connect(m_thoughts, &QPlainTextEdit::textChanged, this, [this] {
            // Text equal to what was last drawn is no edit and is not sent on. Changes made by
            // render() do not arrive here at all, since it blocks the editor's signals while it
            // replaces the text.
            if (!m_model || m_thoughts->toPlainText() == m_shown.thoughts)
                return;
            // The id goes along with the text, so the edit is tied to the notebook open at this
            // moment. With no notebook open nothing is passed to the model.
            const std::optional<QUuid> id = m_model->notebook().meetingNotebookID;
            if (id)
                m_model->updateMeetingThoughts(m_thoughts->toPlainText(), id);
            schedule();
        });
        th->addWidget(m_thoughts);
        m_dictationStatus = label(m_thoughtsPage, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.dictationStatus"));
        tone(m_dictationStatus, WorkspaceColor::secondary);
        m_microphoneNote = label(m_thoughtsPage, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.microphoneNote"));
        tone(m_microphoneNote, WorkspaceColor::secondary);
        m_microphoneNote->setText(QStringLiteral("Your microphone is also part of the meeting recording."));
        m_dictated = selectable(m_thoughtsPage, QStringLiteral("meetingNotebook.dictatedWords"));
        m_dictationError = label(m_thoughtsPage, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.dictationError"));
        tone(m_dictationError, WorkspaceColor::warning);
        m_saveError = label(m_thoughtsPage, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.saveError"));
        tone(m_saveError, WorkspaceColor::warning);
        m_retry = new WorkspaceButton(QStringLiteral("Retry saving"), m_thoughtsPage);
        m_retry->setObjectName(QStringLiteral("meetingNotebook.retrySave"));
        connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_model)
                m_model->saveNotebookThoughts();
        });
        m_saveLine = label(m_thoughtsPage, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.saveState"));
        tone(m_saveLine, WorkspaceColor::secondary);
        for (QWidget *w : {static_cast<QWidget *>(m_dictationStatus), static_cast<QWidget *>(m_microphoneNote),
                           static_cast<QWidget *>(m_dictated), static_cast<QWidget *>(m_dictationError),
                           static_cast<QWidget *>(m_saveError)})
            th->addWidget(w);
        th->addWidget(m_retry, 0, Qt::AlignLeft);
        th->addWidget(m_saveLine);
    }
    column->addWidget(m_thoughtsPage);
}

// Notices, after every tab's content.
void MeetingNotebookView::buildNotices(QWidget *content, QVBoxLayout *column)
{
    // Heading, answer and caution share one box, so render() shows or hides them together and the
    // caution cannot appear without an answer.
    m_answerBox = new QWidget(content);
    {
        auto *a = new QVBoxLayout(m_answerBox);
        a->setContentsMargins(0, 0, 0, 0);
        QLabel *heading = label(m_answerBox, WorkspaceTextStyle::headline);
        heading->setText(QStringLiteral("Meeting answer"));
        m_answer = selectable(m_answerBox, QStringLiteral("meetingNotebook.answer"));
        QLabel *caution = label(m_answerBox, WorkspaceTextStyle::caption);
        tone(caution, WorkspaceColor::secondary);
        caution->setText(QStringLiteral("AI-generated · Check the referenced transcript."));
        a->addWidget(heading);
        a->addWidget(m_answer);
        a->addWidget(caution);
    }
    column->addWidget(m_answerBox);
    m_questionError = label(content, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.questionError"));
    tone(m_questionError, WorkspaceColor::warning);
    m_error = label(content, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.error"));
    tone(m_error, WorkspaceColor::warning);
    m_identify = new WorkspaceButton(QStringLiteral("Identify speakers"), QStringLiteral("person.2"), content);
    m_identify->setObjectName(QStringLiteral("meetingNotebook.identifySpeakers"));
    connect(m_identify, &QPushButton::clicked, this, [this] {
        if (!m_model)
            return;
        // The recording is looked up at the click, not when the button was drawn. If none is
        // pending by then, nothing happens.
        if (const std::optional<MeetingRecording> r = m_model->pendingSpeakerRecording())
            m_model->processMeetingRecording(*r);
    });
    m_identifyError = label(content, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.identifyError"));
    tone(m_identifyError, WorkspaceColor::warning);
    m_notice = label(content, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.notice"));
    tone(m_notice, WorkspaceColor::secondary);
    column->addWidget(m_questionError);
    column->addWidget(m_error);
    column->addWidget(m_identify, 0, Qt::AlignLeft);
    column->addWidget(m_identifyError);
    column->addWidget(m_notice);
}

void MeetingNotebookView::buildBottomArea(QVBoxLayout *root)
{
    auto *bottomArea = new QVBoxLayout;
    bottomArea->setContentsMargins(16, 16, 16, 16);
    bottomArea->setSpacing(12);
    auto *stateRow = new QHBoxLayout;
    m_stateLabel = label(this, WorkspaceTextStyle::callout, QStringLiteral("meetingNotebook.state"));
    tone(m_stateLabel, WorkspaceColor::secondary);
    m_stop = new WorkspaceButton(QStringLiteral("Stop"), QStringLiteral("stop.fill"), this);
    m_stop->setObjectName(QStringLiteral("meetingNotebook.stop"));
    m_stop->setProminent(true);
    // The session may end between the last render and the click, so its id is checked here instead
    // of relying on the button having been visible.
    connect(m_stop, &QPushButton::clicked, this, [this] {
        if (m_model && m_model->session().sessionID)
            m_model->finishRecordingBubble(*m_model->session().sessionID);
    });
    m_resume = new WorkspaceButton(QStringLiteral("Resume"), QStringLiteral("play.fill"), this);
    m_resume->setObjectName(QStringLiteral("meetingNotebook.resume"));
    m_resume->setProminent(true);
    connect(m_resume, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->resumeMeetingNotebook();
    });
    stateRow->addWidget(m_stateLabel, 1);
    stateRow->addWidget(m_stop);
    stateRow->addWidget(m_resume);
    bottomArea->addLayout(stateRow);
    auto *ask = new QHBoxLayout;
    m_question = new QLineEdit(this);
    m_question->setObjectName(QStringLiteral("meetingNotebook.question"));
    m_question->setPlaceholderText(QStringLiteral("Ask anything about this meeting…"));
    m_question->setAccessibleName(QStringLiteral("Ask anything about this meeting…"));
    m_question->setFrame(false);
    // Each keystroke only schedules a pass, so a burst of changes, such as a paste made by an
    // input method, costs one render. Keeping m_input.question current also means send() can read
    // it at any time.
    connect(m_question, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_input.question = text;
        schedule();
    });
    connect(m_question, &QLineEdit::returnPressed, this, &MeetingNotebookView::send);
    m_send = new QPushButton(QStringLiteral("↑"), this);
    m_send->setObjectName(QStringLiteral("meetingNotebook.send"));
    m_send->setAccessibleName(QStringLiteral("Ask about this meeting"));
    m_send->setToolTip(QStringLiteral("Ask about this meeting"));
    m_send->setFlat(true);
    connect(m_send, &QPushButton::clicked, this, &MeetingNotebookView::send);
    m_busy = label(this, WorkspaceTextStyle::caption, QStringLiteral("meetingNotebook.questionBusy"));
    m_busy->setText(QStringLiteral("…"));
    m_busy->setAccessibleName(QStringLiteral("Answering"));
    ask->addWidget(m_question, 1);
    ask->addWidget(m_busy);
    ask->addWidget(m_send);
    bottomArea->addLayout(ask);
    m_footnote = label(this, WorkspaceTextStyle::footnote, QStringLiteral("meetingNotebook.footnote"));
    tone(m_footnote, WorkspaceColor::secondary);
    bottomArea->addWidget(m_footnote);
    root->addLayout(bottomArea);
}

void MeetingNotebookView::connectToolbar()
{
    connect(m_openInWorkspace, &QPushButton::clicked, this, [this] {
        if (m_model && m_model->notebook().meetingNotebookID)
            m_model->openMeetingInWorkspace(*m_model->notebook().meetingNotebookID);
    });
    connect(m_sideBySide, &QPushButton::clicked, this, [this] {
        // The new value is the opposite of the model's flag, not the button's checked mark, which
        // Qt has already flipped by the time clicked is emitted.
        if (m_model)
            m_model->setNotebookSideBySide(!m_model->notebook().notebookSideBySide);
    });
    connect(m_calendar, &QPushButton::clicked, this, [this] {
        // The address is the one from the state last drawn, the same value that decided whether
        // the button is visible.
        if (m_shown.calendarURL && m_model)
            m_model->openUrl(*m_shown.calendarURL);
    });
    connect(m_share, &QPushButton::clicked, this, &MeetingNotebookView::showShareSheet);
    connect(m_copyLink, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->copyNotebookLink();
    });
    connect(m_copy, &QAction::triggered, this, [this] {
        if (!m_model)
            return;
        if (const std::optional<SavedTranscript> t = m_model->notebookTranscript())
            m_model->copy(*t, false);
    });
    connect(m_export, &QAction::triggered, this, [this] {
        if (!m_model)
            return;
        if (const std::optional<SavedTranscript> t = m_model->notebookTranscript()) {
            // The export runs on as a coroutine after this handler returns; dropping the Task does
            // not stop it.
            [[maybe_unused]] QCoro::Task<> exporting = m_model->exportTranscript(*t, true, false);
        }
    });
    connect(m_settings, &QAction::triggered, this, [this] {
        if (m_model)
            m_model->openMeetingSettings();
    });
    connect(m_report, &QAction::triggered, this, [this] {
        if (m_shown.reportURL && m_model)
            m_model->openUrl(*m_shown.reportURL);
    });
    connect(m_delete, &QAction::triggered, this, &MeetingNotebookView::askToDelete);
}

void MeetingNotebookView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The comparison includes the limit itself: with a limit of 600, a width of 600 keeps the
    // titles and 599 leaves icons. Buttons are touched only when the form changes, so most steps
    // of a window drag stop at the next test.
    const NotebookToolbarLabelStyle style{width() >= m_labeledToolbarWidth};
    if (style == m_labelStyle)
        return;
    m_labelStyle = style;
    applyLabelStyle();
}

// Calendar and share are the only toolbar buttons that switch between title and icon. Their
// accessible name is set in both forms, because with the text emptied a screen reader would have
// no title to read.
void MeetingNotebookView::applyLabelStyle()
{
    for (auto [button, title] : {std::pair{m_calendar, QStringLiteral("Connect calendar")},
                                 std::pair{m_share, QStringLiteral("Share")}}) {
        button->setText(m_labelStyle.labeled ? title : QString());
        button->setAccessibleName(title);
    }
}

// Leaving the thoughts tab finishes its dictation. The test needs the old tab, so it has to come
// before m_input.tab is overwritten. Choosing thoughts again while already there leaves dictation
// running.
void MeetingNotebookView::setTab(MeetingNotebookTab tab)
{
    if (m_input.tab == MeetingNotebookTab::thoughts && tab != MeetingNotebookTab::thoughts && m_model)
        m_model->thoughtsDictation().finish();
    m_input.tab = tab;
    renderNow();
}

// Reached from the send button and from Return in the field. render() hides the button while an
// answer is under way, but Return still works then, so the busy test has to be made here.
void MeetingNotebookView::send()
{
    if (!m_model || m_model->notebook().meetingQuestionBusy)
        return;
    // The question goes as typed; the field keeps it.
    m_model->askMeeting(m_input.question);
}

// Opens at most one sheet at a time and returns without waiting for it to close. The sheet holds
// no state of its own: renderShareSheet() fills it from m_shown, now and after each later render
// that finds a change.
void MeetingNotebookView::showShareSheet()
{
    if (m_shareSheet || !m_model)
        return;
    auto *sheet = new QDialog(this);
    sheet->setObjectName(QStringLiteral("meetingNotebook.shareSheet"));
    sheet->setWindowTitle(QStringLiteral("Share meeting"));
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setFixedWidth(540);
    auto *column = new QVBoxLayout(sheet);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    auto *row = new QHBoxLayout;
    QLabel *title = label(sheet, WorkspaceTextStyle::title2);
    title->setFont(workspaceFont(WorkspaceTextStyle::title2, QFont::Bold));
    title->setText(QStringLiteral("Share meeting"));
    auto *done = new QPushButton(QStringLiteral("Done"), sheet);
    done->setObjectName(QStringLiteral("meetingNotebook.shareDone"));
    connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
    row->addWidget(title, 1);
    row->addWidget(done);
    column->addLayout(row);
    m_shareNote = label(sheet, WorkspaceTextStyle::body, QStringLiteral("meetingNotebook.shareNote"));
    tone(m_shareNote, WorkspaceColor::secondary);
    column->addWidget(m_shareNote);
    // Must be set before the call below, which returns at once when there is no sheet. Filling the
    // sheet before open() means it first appears with its content.
    m_shareSheet = sheet;
    renderShareSheet();
    sheet->open();
}

void MeetingNotebookView::renderShareSheet()
{
    if (!m_shareSheet)
        return;
    // The sheet follows the notebook: a meeting saved, or another one shown, while it is open.
    setOptionalText(m_shareNote, m_shown.shareSentence);
    // The upload card is created the first time there is a saved meeting, so a sheet opened too
    // early shows only the sentence and gains the card later. With the sheet as parent, the card
    // is destroyed along with it.
    if (m_shown.shareMeeting && !m_shareCard && m_model) {
        m_shareCard = new AccountMeetingUploadView(*m_model, m_model->account(), *m_shown.shareMeeting, m_shareSheet);
        m_shareSheet->layout()->addWidget(m_shareCard);
    }
    if (!m_shareCard)
        return;
    // Once made, the card is kept: it is hidden while no meeting can be shared and pointed at the
    // new one when the meeting changes. Going from meeting A to none to B uses a single card
    // throughout.
    m_shareCard->setVisible(m_shown.shareMeeting.has_value());
    if (m_shown.shareMeeting)
        m_shareCard->setMeeting(*m_shown.shareMeeting);
}

// Does nothing while the model reports a reason against deleting or while a confirmation is
// already open. The callback holds the model pointer, not the view, and tests it again, because
// the answer can come much later.
void MeetingNotebookView::askToDelete()
{
    if (!m_model || m_model->notebookDeleteBlocker() || m_deleteConfirmation)
        return;
    HostPointer<NotebookPageHost> model = m_model;
    m_deleteConfirmation = deleteMeetingConfirmation(this, m_shown.deleteTitle, [model] {
        // The meeting named when the user confirms.
        if (model && model->notebook().meetingNotebookID)
            model->deleteMeeting(*model->notebook().meetingNotebookID);
    });
}

// Folds requests into one render on the next turn of the event loop: five model changes in a row
// start one timer. Because the render is never run inside the call, a model that reports a change
// in the middle of render() cannot make it run nested.
void MeetingNotebookView::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    // With the view as context object, the timer is dropped if the view is destroyed first. The
    // test inside covers a renderNow() that ran in the meantime: it cleared m_pending, so the late
    // timer has nothing left to do.
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            renderNow();
    });
}

// Turns events in the model into changes of m_input by comparing with the values seen last time.
// Needs a live model, which renderNow() checks, and must run once per pass, before the state is
// computed.
void MeetingNotebookView::react()
{
    const bool recording = m_model->notebookRecording();
    // Only the change from not recording to recording turns following back on, so a user who
    // scrolled up during a recording is not pulled down by each update. A view opened while a
    // recording already runs does not count as a start.
    if (recording && !m_wasRecording && !m_firstRender)
        m_input.following = true;
    m_wasRecording = recording;
    const std::optional<QUuid> started = m_model->notebook().meetingSummaryAutoStarted;
    // Switches to the summary once for each newly reported id, and only if it is the open
    // notebook's. An unchanged id does not force the tab again, so the user can leave it. An id
    // for another meeting is still remembered below, so opening that meeting later causes no jump.
    if (started && started != m_summaryStarted && started == m_model->notebook().meetingNotebookID)
        m_input.tab = MeetingNotebookTab::summary;
    m_summaryStarted = started;
    m_firstRender = false;
}

void MeetingNotebookView::renderNow()
{
    // Cleared first, so that a change reported during this pass can schedule the next one instead
    // of being swallowed.
    m_pending = false;
    if (!m_model)
        return;
    react();
    render();
}

// Draws the state if it differs from m_shown. NotebookViewState compares all its members by
// default, so a new field counts as a change without further work, but it also needs a line here
// to reach the screen. Costly texts are compared once more below, so that a change elsewhere does
// not rewrite them.
void MeetingNotebookView::render()
{
    const NotebookViewState s = MeetingNotebookLogic::state(*m_model, m_input);
    if (s == m_shown)
        return;
    const MeetingNotebookTab tab = s.tab;
    // Marks the signals that follow as the view's own. Without it, setting tab buttons and scroll
    // positions would look like user input to the handlers and change m_input.
    m_rendering = true;

    m_status->setText(s.statusLine);
    m_time->setText(s.time);
    m_audioSources->setVisible(!s.audioSources.isEmpty());
    m_audioSources->setText(s.audioSources.join(QLatin1Char('\n')));
    setOptionalText(m_audioWarning, s.audioWarning);
    setOptionalText(m_deliveryNote, s.deliveryNote);
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setChecked(int(tab) == i);

    m_transcriptPage->setVisible(tab == MeetingNotebookTab::transcript);
    m_transcriptHeading->setText(s.transcriptHeading);
    apply(m_transcriptStyle, s.transcriptStyle);
    // apply() leaves the old text when the title is empty; this line clears it in that case.
    m_transcriptStyle->setText(s.transcriptStyle.title);
    setOptionalText(m_cleanupLine, s.cleanupLine);
    // A cleanup under way offers nothing to press.
    m_cleanupAction->setVisible(s.cleanupLine && *s.cleanupLine != MeetingCleanup::pendingMessage());
    // The label matches what the click will do: retry when cleanup is on, turn it on and run it
    // when it is off.
    m_cleanupAction->setText(m_model->settings().intelligentCleanup ? MeetingCleanup::retryLabel()
                                                                     : MeetingCleanup::turnOnLabel());
    m_conversation->setVisible(s.liveConversation);
    // setPlainText() replaces the whole document and with it any selection, so it runs only when
    // the conversation itself has changed, not when, say, the clock has.
    if (s.liveConversation && s.conversation != m_shown.conversation) {
        const ConversationRendering r = NotebookConversation::conversationRendering(
            s.conversation.text, s.conversation.interimLength, WorkspaceColor::secondaryNS.resolve(workspaceScheme(this)));
        m_conversation->setPlainText(r.text);
        // The format range marks the part drawn in the secondary colour. Its start and length
        // become a selection: start 40 and length 12 put the anchor at 40 and the cursor at 52,
        // and the format is merged into just those characters.
        if (!r.formats.isEmpty()) {
            QTextCursor cursor(m_conversation->document());
            cursor.setPosition(r.formats[0].start);
            cursor.setPosition(r.formats[0].start + r.formats[0].length, QTextCursor::KeepAnchor);
            cursor.mergeCharFormat(r.formats[0].format);
        }
    }
    // Has to follow the text update, since the new text changes the scroll bar's maximum. When the
    // user has scrolled back, following is off and this step is skipped.
    if (s.liveConversation && m_input.following)
        m_conversation->verticalScrollBar()->setValue(m_conversation->verticalScrollBar()->maximum());
    // A new key requests polishing once; later passes find the same key in m_shown and do not ask
    // again. The comparison works only because m_shown still holds the previous state at this
    // point.
    if (s.liveConversation && s.cleanupKey != m_shown.cleanupKey) {
        if (const std::optional<SavedTranscript> t = m_model->notebookTranscript())
            m_model->polishMeeting(t->id);
    }
    m_followLive->setVisible(s.jumpToLatest);
    m_rows->setVisible(!s.rows.isEmpty() && !s.liveConversation);
    if (s.rows != m_shown.rows) {
        QString text;
        // Each row adds its heading, its words and a blank line, and the trim removes the blank
        // line after the last. Two rows give "Speaker 1 · 00:05", "Hello", an empty line, "Speaker
        // 2 · 00:09", "Hi".
        for (const NotebookTranscriptRow &row : s.rows)
            text += row.heading + QLatin1Char('\n') + row.text + QStringLiteral("\n\n");
        m_rows->setPlainText(text.trimmed());
    }
    setOptionalText(m_emptySentence, s.emptySentence);
    setOptionalText(m_interim, s.interimLine);

    m_summaryPage->setVisible(tab == MeetingNotebookTab::summary);
    m_summary->setVisible(s.hasReview);
    if (s.hasReview) {
        // Builds the review as one list of lines, where an empty string becomes the blank line
        // before a section, and empty sections are left out. Summary "Plan agreed", no decisions
        // and an action "Send notes" with details "Friday" give: Summary, Plan agreed, a blank
        // line, Action items, Send notes, Friday.
        QStringList lines{QStringLiteral("Summary")};
        lines += s.summary;
        if (!s.decisions.isEmpty())
            lines += QStringList{QString(), QStringLiteral("Decisions")} + s.decisions;
        if (!s.actions.isEmpty()) {
            lines += QStringList{QString(), QStringLiteral("Action items")};
            for (const NotebookSummaryAction &a : s.actions) {
                lines.append(a.text);
                if (!a.details.isEmpty())
                    lines.append(a.details);
            }
        }
        const QString text = lines.join(QLatin1Char('\n'));
        // The text is replaced only if it differs, which keeps the reader's selection and scroll
        // position when another part of the state changes.
        if (m_summary->toPlainText() != text)
            m_summary->setPlainText(text);
    }
    setOptionalText(m_summaryProgress, s.summaryProgress);
    setOptionalText(m_summarySentence, s.summarySentence);
    setOptionalText(m_summaryError, s.summaryError);
    apply(m_generateSummary, s.generateSummary);

    m_thoughtsPage->setVisible(tab == MeetingNotebookTab::thoughts);
    // Compared with the editor's own content, not with m_shown: text the user just typed is
    // already there, so the cursor stays where it is. Text that differs is replaced, with the
    // editor's signals blocked so that it is not sent back as an edit, and the cursor goes to the
    // end.
    if (m_thoughts->toPlainText() != s.thoughts) {
        const QSignalBlocker quiet(m_thoughts);
        m_thoughts->setPlainText(s.thoughts);
        m_thoughts->moveCursor(QTextCursor::End);
    }
    m_thoughts->setReadOnly(!s.thoughtsEditable);
    m_thoughts->setEnabled(s.thoughtsEditable);
    apply(m_dictate, s.dictateThoughts);
    m_dictate->setSymbol(s.dictationProminent ? QStringLiteral("stop.fill") : QStringLiteral("mic"));
    m_dictate->setProminent(s.dictationProminent);
    setOptionalText(m_dictationStatus, s.dictationStatus);
    m_microphoneNote->setVisible(s.microphoneNote);
    setOptionalText(m_dictated, s.dictatedWords);
    setOptionalText(m_dictationError, s.dictationError);
    setOptionalText(m_saveError, s.saveError);
    // The retry button and the save line are opposites: a save error shows the button beside the
    // error, and without one the line reports the save state.
    m_retry->setVisible(s.saveError.has_value());
    m_saveLine->setVisible(!s.saveError);
    m_saveLine->setText(s.saveLine);

    m_answerBox->setVisible(s.answer.has_value());
    if (s.answer)
        m_answer->setText(*s.answer);
    setOptionalText(m_questionError, s.questionError);
    setOptionalText(m_error, s.error);
    apply(m_identify, s.identifySpeakers);
    // The error belongs to the identify button and is hidden with it, even if the state still
    // carries one.
    setOptionalText(m_identifyError, s.identifySpeakers.shown ? s.identifyError : std::nullopt);
    setOptionalText(m_notice, s.notice);

    m_stateLabel->setText(s.stateLabel);
    apply(m_stop, s.stop);
    apply(m_resume, s.resume);
    // The busy mark takes the place of the send button, so exactly one of the two is visible.
    m_busy->setVisible(s.questionBusy);
    m_send->setVisible(!s.questionBusy);
    m_send->setEnabled(s.sendEnabled);
    m_footnote->setText(s.footnote);

    // keepTitle is needed for this button, share and copy link: writing the title into them would
    // widen an icon button or undo the form chosen by applyLabelStyle().
    apply(m_openInWorkspace, s.openInWorkspace, true);
    m_sideBySide->setChecked(s.sideBySide);
    m_sideBySide->setProminent(s.sideBySide);
    m_sideBySide->setToolTip(s.sideBySideHelp);
    m_calendar->setVisible(s.calendarURL.has_value());
    apply(m_share, s.share, true);
    apply(m_copyLink, s.copyLink, true);
    // Set directly because apply() skips an empty help and would leave the earlier tooltip in
    // place.
    m_copyLink->setToolTip(s.copyLink.help);
    apply(m_copy, s.copyMarkdown);
    apply(m_export, s.exportMeeting);
    apply(m_settings, s.audioSettings);
    m_report->setVisible(s.reportURL.has_value());
    apply(m_delete, s.deleteMeeting);

    // Comes after all comparisons with the previous state and before renderShareSheet(), which
    // reads its sentence and meeting from m_shown.
    m_shown = s;
    renderShareSheet();
    m_rendering = false;
}

} // namespace quenmar
