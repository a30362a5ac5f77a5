/*
 * Shows the notes kept in the user's account and lets the user restore, copy or resolve them
 * against local history. State flows one way: the logic gathers values from the controller and the
 * model, present() turns them into a plain display state, and the view rebuilds its widgets only
 * when that state differs from the one shown. Clicks go back through the logic, which launches
 * controller tasks; their change signals bring the view round to render again. A conflict takes
 * three steps in order: choose() records the side, confirm() asks, and the answer either resolves
 * or dismisses it.
 */
#include "QuenmarNative/Account/AccountLibraryView.h"

#include "QuenmarNative/Account/AccountTasks.h"
#include "QuenmarNative/Account/CloudRetentionControls.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Workspace/WorkspaceButtons.h"
#include "QuenmarNative/Workspace/WorkspaceColor.h"
#include "QuenmarNative/Workspace/WorkspaceFitLayout.h"
#include "QuenmarNative/Workspace/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspacePageParts.h"
#include "QuenmarNative/Workspace/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceSymbols.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarDesktop/DesktopDriver.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace quenmar {

const QString AccountLibraryLogic::confirmationMessage =
    u"Copy any words you want to keep first. Quenmar rechecks both versions before applying your choice; a newer edit "
    u"requires another review."_s;
// The figure is written into the sentence, while the cut itself is made with previewLimit, so a
// change to one needs a change to the other.
const QString AccountLibraryLogic::truncatedNotice =
    u"Preview shows the first 8,000 characters. Restore or copy to keep the full text."_s;
const QString AccountLibraryLogic::localPreviewNotice =
    u"Local preview shows up to 8,000 characters. Copy either complete note before choosing a version."_s;
const QString AccountLibraryLogic::saveHistoryHint = u"Enable Save local history in Settings to restore notes."_s;

namespace {

// Empty parts are dropped before joining, so a note with a body and no personal notes gives the
// body alone, without a trailing blank line.
QString joined(const QStringList &parts)
{
    QStringList kept;
    for (const QString &part : parts)
        if (!part.isEmpty())
            kept.append(part);
    return kept.join(u"\n\n"_s);
}

} // namespace

AccountLibraryLogic::AccountLibraryLogic(AppModel &model, AccountController &account)
    : m_model(&model), m_account(&account)
{
}

AccountLibraryInputs AccountLibraryLogic::inputs() const
{
    // With the model or the account gone the defaults are returned, which present as an empty
    // library.
    AccountLibraryInputs in;
    if (!m_model || !m_account)
        return in;
    const AccountController &a = *m_account;
    in.loaded = a.cloudLibraryLoaded();
    in.notes = a.cloudNotes();
    in.nextPage = a.cloudNextCursor().has_value();
    in.showingRemoved = a.showingRemovedNotes();
    in.removed = a.cloudRemovedNotes();
    in.moreRemoved = a.cloudRemovedCursor().has_value();
    in.reviewed = a.reviewedCloudNote();
    in.message = a.cloudLibraryMessage();
    in.canSync = a.canSync();
    in.actionsLocked = m_model->accountActionsLocked();
    in.saveHistory = m_model->settings().saveHistory;
    in.storeOpen = m_model->store() != nullptr;
    in.history = m_model->historyState().history;
    return in;
}

// The final text wins as soon as it is present, even when it is empty. The segments are used only
// when there is none, one paragraph each.
QString AccountLibraryLogic::previewText(const SyncNoteDocument &note)
{
    QString body;
    if (note.value.finalText) {
        body = *note.value.finalText;
    } else {
        QStringList texts;
        for (const SyncNoteContent::Segment &segment : note.value.segments)
            texts.append(segment.text);
        body = texts.join(u"\n\n"_s);
    }
    return joined({body, note.value.personalNotes});
}

// Text first, then notes, in the same order as the account version, so the two previews can be
// compared side by side.
QString AccountLibraryLogic::previewText(const SavedTranscript &local)
{
    return joined({local.text, local.notes});
}

QString AccountLibraryLogic::sourceSymbol(const QString &source)
{
    if (source == u"mobile"_s)
        return u"iphone"_s;
    if (source == u"web"_s)
        return u"globe"_s;
    // Any source other than "mobile" and "web", including one not known here, gets the desktop
    // symbol.
    return u"desktopcomputer"_s;
}

QString AccountLibraryLogic::confirmationTitle(ConflictChoice choice)
{
    return choice == ConflictChoice::keepLocal ? u"Replace the account note with this computer\u2019s version?"_s
                                               : u"Replace this computer\u2019s note with the account version?"_s;
}

QString AccountLibraryLogic::confirmationAction(ConflictChoice choice)
{
    return choice == ConflictChoice::keepLocal ? u"Replace account copy"_s : u"Replace this computer's copy"_s;
}

// Works from its arguments alone and reads neither the model nor the controller, so the same
// inputs give the same state and two states can be compared to decide on a rebuild.
AccountLibraryState AccountLibraryLogic::present(const AccountLibraryInputs &in, const std::optional<QString> &copyNotice)
{
    // The result points into in.history, so it is good only while `in` lives. What the state needs
    // from it is copied out below.
    const auto local = [&in](const QUuid &id) -> const SavedTranscript * {
        for (const SavedTranscript &t : in.history)
            if (t.id == id)
                return &t;
        return nullptr;
    };
    AccountLibraryState s;
    s.pagingEnabled = !in.actionsLocked && in.canSync;
    s.browseTitle = in.loaded ? u"Refresh notes"_s : u"Browse saved notes"_s;
    s.nextPage = in.nextPage;
    // Rows stay enabled without canSync: reviewCloudNote() makes that check itself and then does
    // nothing.
    s.rowsEnabled = !in.actionsLocked;
    if (in.loaded)
        for (const SyncNoteSummary &note : in.notes)
            s.rows.append({note.id, note.title, note.preview, sourceSymbol(note.source), local(note.id) != nullptr,
                           u"Review "_s + note.title + u" before restoring"_s});
    if (in.reviewed) {
        const SyncNoteDocument &n = *in.reviewed;
        AccountLibraryState::Review r;
        r.id = n.id;
        r.revision = n.revision;
        r.expiresAt = n.expiresAt;
        r.title = n.value.title;
        r.revisionLine = u"Account revision "_s + QString::number(n.revision);
        const QString preview = previewText(n);
        // The cut falls between whole graphemes, so an emoji or an accented letter made of several
        // code units is not split at the end of the preview.
        r.preview = Text::graphemePrefix(preview, previewLimit);
        // A text within the limit comes back whole and the sizes are equal, giving false. One
        // grapheme over the limit makes the prefix shorter and gives true.
        r.truncated = r.preview.size() < preview.size();
        const SavedTranscript *copy = local(n.id);
        if (copy)
            r.local = AccountLibraryState::Local{copy->title, Text::graphemePrefix(previewText(*copy), previewLimit)};
        r.keepLocalEnabled = !in.actionsLocked && in.canSync;
        // Taking the account version writes to local history, so it also needs history saving.
        // With saving off and a local copy present, "keep" can be enabled while "use" and
        // "restore" are not.
        r.useAccountEnabled = r.keepLocalEnabled && in.saveHistory;
        // Restoring works on a note already fetched, so canSync is not part of this test. A local
        // copy rules it out, because then the two versions have to be resolved instead.
        r.restoreEnabled = !in.actionsLocked && in.saveHistory && in.storeOpen && !copy;
        r.copyEnabled = !in.actionsLocked;
        r.saveHistoryHint = !in.saveHistory;
        s.review = std::move(r);
    }
    s.showingRemoved = in.showingRemoved;
    if (in.showingRemoved)
        for (const SyncRemovedNote &note : in.removed)
            s.removed.append({note.id, note.revision, note.title, note.expiresAt});
    // A cursor left over while the removed list is hidden does not produce a button.
    s.moreRemoved = in.showingRemoved && in.moreRemoved;
    s.locked = in.actionsLocked;
    s.message = in.message;
    s.copyNotice = copyNotice;
    return s;
}

// Returns its own copy of the history entry that has the reviewed note's id, or nothing when no
// note is under review or this computer does not have it.
std::optional<SavedTranscript> AccountLibraryLogic::localCopy() const
{
    if (!m_model || !m_account || !m_account->reviewedCloudNote())
        return std::nullopt;
    const QUuid id = m_account->reviewedCloudNote()->id;
    for (const SavedTranscript &t : m_model->historyState().history)
        if (t.id == id)
            return t;
    return std::nullopt;
}

void AccountLibraryLogic::showRemoved()
{
    AccountTasks::launch(m_account, [](AccountController &a) { return a.loadRemovedNotes(false); });
}

void AccountLibraryLogic::browse()
{
    AccountTasks::launch(m_account, [](AccountController &a) { return a.loadCloudNotes(false); });
}

void AccountLibraryLogic::nextPage()
{
    AccountTasks::launch(m_account, [](AccountController &a) { return a.loadCloudNotes(true); });
}

void AccountLibraryLogic::moreRemoved()
{
    AccountTasks::launch(m_account, [](AccountController &a) { return a.loadRemovedNotes(true); });
}

void AccountLibraryLogic::review(QUuid id)
{
    // The notice speaks of the note reviewed before, so it must not stay beside the next one.
    m_copyNotice.reset();
    AccountTasks::launch(m_account, [id](AccountController &a) { return a.reviewCloudNote(id); });
}

// Only records the side and raises the flag that confirm() tests. Nothing is sent until resolve()
// runs.
void AccountLibraryLogic::choose(ConflictChoice choice)
{
    m_conflictChoice = choice;
    m_confirmResolution = true;
}

void AccountLibraryLogic::resolve()
{
    // Lowered before the early return, so the confirmation counts as answered even when there is
    // no store to work on.
    m_confirmResolution = false;
    if (!m_model || !m_conflictChoice || !m_model->store())
        return;
    const ConflictChoice choice = *m_conflictChoice;
    // Holding the store by shared pointer keeps it alive until the request is over, even if the
    // model lets go of it meanwhile.
    const std::shared_ptr<NativeStore> store = m_model->store();
    QPointer<AppModel> model = m_model;
    // Judged when the account is about to write: an editor opened meanwhile holds the choice back.
    AccountController::LocalChangesAllowed allowed = [model] {
        return model && !model->localAccountChangesLocked() && !model->hasPendingNotebookEdits()
               && model->syncEditors().isEmpty();
    };
    // The snapshot arrives after the request, when the model may be gone; it is then dropped.
    AccountController::ApplySnapshot apply = [model](const StoreSnapshot &snapshot) {
        if (model)
            model->adoptResolvedNotes(snapshot);
    };
    AccountTasks::launch(m_account, [choice, store, allowed, apply](AccountController &a) {
        return a.resolveCloudNote(choice, store, allowed, apply);
    });
}

void AccountLibraryLogic::copyLocal()
{
    if (!m_model)
        return;
    // The complete history entry is copied, not the shortened preview on screen.
    if (const std::optional<SavedTranscript> copy = localCopy())
        m_model->copy(*copy, false);
}

void AccountLibraryLogic::restore()
{
    if (!m_model || !m_model->store())
        return;
    const std::shared_ptr<NativeStore> store = m_model->store();
    QPointer<AppModel> model = m_model;
    // History saving is asked again when the controller calls this, since the user may turn it off
    // during the request. Unlike in resolve(), open editors and pending edits do not hold a
    // restore back.
    AccountController::LocalChangesAllowed allowed = [model] {
        return model && !model->localAccountChangesLocked() && model->settings().saveHistory;
    };
    AccountController::ApplySnapshot apply = [model](const StoreSnapshot &snapshot) {
        if (model)
            model->applyStoreSnapshot(snapshot, true);
    };
    AccountTasks::launch(m_account, [store, allowed, apply](AccountController &a) {
        return a.restoreCloudNote(store, allowed, apply);
    });
}

void AccountLibraryLogic::copyAccountNote()
{
    if (!m_model || !m_account || !m_account->reviewedCloudNote())
        return;
    SavedTranscript restored;
    // Turning the account note into a transcript can throw. The reason then becomes the notice,
    // and the clipboard is left untouched.
    try {
        restored = m_account->reviewedCloudNote()->restoredTranscript();
    } catch (...) {
        m_copyNotice = WorkspacePageParts::sentence(std::current_exception());
        return;
    }
    const QString markdown = TranscriptCleanup::exportMarkdown(restored, true, false);
    m_copyNotice = m_model->desktop().copy(markdown) ? u"Account note copied."_s : u"Copy was unavailable. Try again."_s;
}

namespace {

WorkspaceLabel *text(const QString &value, WorkspaceTextStyle style, const WorkspaceAdaptiveColor &color, QWidget *parent)
{
    auto *label = (new WorkspaceLabel(value, style, {color}, parent))->wrapping();
    // Titles and note text come from the user. Without this, Qt would guess the format and could
    // render text that looks like markup as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

WorkspaceButton *button(const QString &label, const QString &name, bool enabled, QWidget *parent)
{
    auto *b = new WorkspaceButton(label, parent);
    b->setObjectName(name);
    b->setAccessibleName(label);
    b->setEnabled(enabled);
    return b;
}

// A row of buttons when it fits the width, else a column.
QWidget *group(const QList<QWidget *> &buttons, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    auto *fit = new WorkspaceFitLayout(10, 10, holder);
    for (QWidget *b : buttons) {
        // The buttons were created under another parent. Moving them to the holder places them in
        // its layout and makes them go when it goes.
        b->setParent(holder);
        fit->addWidget(b);
    }
    return holder;
}

// The label grows with its text while the area stays between the two heights, so a long note
// scrolls instead of stretching the page.
QScrollArea *preview(const QString &value, int minimum, int maximum, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(minimum);
    scroll->setMaximumHeight(maximum);
    WorkspaceLabel *label = text(value, WorkspaceTextStyle::callout, WorkspaceColor::ink, scroll)->selectable();
    // Keeps a short text at the top of the area; by default a label centres its text vertically.
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(label);
    return scroll;
}

QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

AccountLibraryView::AccountLibraryView(AppModel &model, AccountController &account, QWidget *parent)
    : QWidget(parent), m_model(model), m_account(account), m_logic(model, account)
{
    setObjectName(u"account.library"_s);
    setAccessibleName(u"Saved in your account"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);
    m_column->addWidget(new WorkspaceSectionHeader(u"Saved in your account"_s, u"icloud.and.arrow.down"_s,
                                                   u"Browse notes from your other devices and restore a copy to this computer."_s,
                                                   this));
    // The header has index 0 and this stretch comes last. The body is inserted at index 1, between
    // them, so the stretch keeps taking up the spare height below it.
    m_column->addStretch(1);
    connect(&m_account, &AccountController::changed, this, &AccountLibraryView::scheduleRender);
    connect(&m_model, &AppModel::changed, this, &AccountLibraryView::scheduleRender);
    // The first render is made directly, so the view has its content before any signal arrives.
    renderNow();
}

void AccountLibraryView::scheduleRender()
{
    // Several signals in one turn of the event loop lead to one render. A loaded page, for
    // example, signals once for its content and once more when finish() clears the busy flag, and
    // both are covered by the same timer.
    if (m_pending)
        return;
    m_pending = true;
    // Naming `this` as the receiver cancels the call if the view is destroyed before the timer
    // fires.
    QTimer::singleShot(0, this, &AccountLibraryView::renderNow);
}

void AccountLibraryView::renderNow()
{
    // Lowered first, so a change signalled during the render can schedule the next one.
    m_pending = false;
    AccountLibraryState next = m_logic.state();
    // Skipping an equal state spares the user a reset of scroll position, selection and focus.
    // m_built is needed for the first call, when the state may equal the default one and nothing
    // has been built.
    if (m_built && next == m_shown)
        return;
    // Stored before rebuild(), which takes everything it draws from m_shown.
    m_shown = std::move(next);
    m_built = true;
    rebuild();
}

void AccountLibraryView::rebuild()
{
    // The paging row, note rows, review panel and messages all descend from m_body, so deleting it
    // removes the previous content with its connections. Qt also takes it out of m_column, which
    // frees index 1 for the new body.
    delete m_body;
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_column->insertWidget(1, m_body);

    QList<QWidget *> paging;
    auto *removed = button(u"Removed notes"_s, u"account.removed-notes"_s, m_shown.pagingEnabled, m_body);
    connect(removed, &QPushButton::clicked, this, [this] { m_logic.showRemoved(); });
    paging.append(removed);
    auto *browse = button(m_shown.browseTitle, u"account.browse-notes"_s, m_shown.pagingEnabled, m_body);
    browse->setToolTip(u"Load the latest notes and return to the first page"_s);
    connect(browse, &QPushButton::clicked, this, [this] { m_logic.browse(); });
    paging.append(browse);
    // Offered only while the controller holds a cursor, so the last page has no such button.
    if (m_shown.nextPage) {
        auto *next = button(u"Next page"_s, u"account.next-page"_s, m_shown.pagingEnabled, m_body);
        connect(next, &QPushButton::clicked, this, [this] { m_logic.nextPage(); });
        paging.append(next);
    }
    column->addWidget(group(paging, m_body));

    for (const AccountLibraryState::Row &row : m_shown.rows)
        column->addWidget(noteRow(row, m_body));
    if (m_shown.review)
        column->addWidget(reviewPanel(*m_shown.review, m_body));
    if (m_shown.showingRemoved) {
        for (const AccountLibraryState::Removed &note : m_shown.removed) {
            auto *row = new QWidget(m_body);
            // The id is part of the name, so every removed row can be told apart from its
            // neighbours.
            row->setObjectName(u"account.removed-note."_s + upper(note.id));
            auto *stack = new QVBoxLayout(row);
            stack->setContentsMargins(0, 8, 0, 8);
            stack->setSpacing(8);
            stack->addWidget(text(note.title, WorkspaceTextStyle::headline, WorkspaceColor::ink, row));
            // The revision passed on is the one in the listing, so an action from this row names
            // the version the user was looking at.
            stack->addWidget(new CloudRetentionControls(m_account, note.id, note.revision, note.expiresAt, true,
                                                        m_shown.locked, row));
            column->addWidget(row);
        }
        if (m_shown.moreRemoved) {
            // Despite its label this replaces the rows with the following page, because the
            // controller assigns each removed page and does not append it.
            auto *more = button(u"More removed notes"_s, u"account.more-removed"_s, m_shown.pagingEnabled, m_body);
            connect(more, &QPushButton::clicked, this, [this] { m_logic.moreRemoved(); });
            column->addWidget(more, 0, Qt::AlignLeft);
        }
    }
    if (m_shown.message) {
        WorkspaceLabel *message = text(*m_shown.message, WorkspaceTextStyle::callout, WorkspaceColor::secondary, m_body);
        message->setObjectName(u"account.library-message"_s);
        column->addWidget(message);
    }
    if (m_shown.copyNotice) {
        WorkspaceLabel *notice = text(*m_shown.copyNotice, WorkspaceTextStyle::callout, WorkspaceColor::secondary, m_body);
        notice->setObjectName(u"account.copy-notice"_s);
        column->addWidget(notice);
    }
}

QWidget *AccountLibraryView::noteRow(const AccountLibraryState::Row &row, QWidget *parent)
{
    // The whole row is one button with its own layout inside, which gives it click, keyboard and
    // focus behaviour. The button has no text of its own, so the accessible name must be set from
    // the title.
    auto *b = new QPushButton(parent);
    b->setObjectName(u"account.note."_s + upper(row.id));
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setAccessibleName(row.title);
    b->setToolTip(row.help);
    b->setEnabled(m_shown.rowsEnabled);
    auto *layout = new QHBoxLayout(b);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(12);
    auto *symbol = new QLabel(b);
    symbol->setObjectName(u"account.note-symbol"_s);
    symbol->setProperty("symbol", row.symbol);
    // The pixmap is drawn for the device pixel ratio of the view, so it stays sharp on scaled
    // screens.
    symbol->setPixmap(WorkspaceSymbols::pixmap(row.symbol, {18, 18}, symbol->palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    symbol->setFixedWidth(20);
    // The labels lie on top of the button. Letting mouse events pass through them makes a click on
    // the symbol or the text count as a click on the row.
    symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    WorkspaceLabel *title = text(row.title, WorkspaceTextStyle::callout, WorkspaceColor::ink, b);
    title->setTextStyle(WorkspaceTextStyle::callout, QFont::DemiBold);
    // Limits the title to two lines with two pixels to spare: a line spacing of 18 gives 38. It
    // has to follow setTextStyle(), because the bold font decides the metrics.
    title->setMaximumHeight(title->fontMetrics().lineSpacing() * 2 + 2);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(title);
    if (!row.preview.isEmpty()) {
        WorkspaceLabel *preview = text(row.preview, WorkspaceTextStyle::caption, WorkspaceColor::secondary, b);
        preview->setMaximumHeight(preview->fontMetrics().lineSpacing() * 2 + 2);
        preview->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(preview);
    }
    layout->addLayout(texts, 1);
    if (row.onThisComputer) {
        WorkspaceLabel *here = text(u"On this computer"_s, WorkspaceTextStyle::caption, WorkspaceColor::secondary, b);
        // The texts beside it take the stretch, so a wrapping label could be squeezed into several
        // short lines.
        here->setWordWrap(false);
        here->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(here, 0, Qt::AlignTop);
    }
    auto *chevron = new QLabel(b);
    chevron->setPixmap(WorkspaceSymbols::pixmap(u"chevron.right"_s, {12, 12}, chevron->palette().color(QPalette::PlaceholderText), devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(chevron, 0, Qt::AlignVCenter);
    // A push button works out its size from its own text and icon, which are empty here, and not
    // from a layout inside it. Without this minimum the row would be too low for its labels.
    b->setMinimumHeight(layout->sizeHint().height());
    // Copied because `row` refers to an element of m_shown, which the next render replaces, while
    // the handler may run much later.
    const QUuid id = row.id;
    connect(b, &QPushButton::clicked, this, [this, id] {
        m_logic.review(id);
        renderNow();
    });
    return b;
}

QWidget *AccountLibraryView::reviewPanel(const AccountLibraryState::Review &r, QWidget *parent)
{
    auto *panel = new QWidget(parent);
    panel->setObjectName(u"account.review"_s);
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *line = new QFrame(panel);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    column->addWidget(line);
    column->addWidget(text(r.title, WorkspaceTextStyle::headline, WorkspaceColor::ink, panel));
    column->addWidget(text(r.revisionLine, WorkspaceTextStyle::caption, WorkspaceColor::secondary, panel));
    // The account text keeps at least 80 pixels of height, so it stays readable even when the
    // panel is crowded.
    QScrollArea *account = preview(r.preview, 80, 220, panel);
    account->setObjectName(u"account.review-preview"_s);
    column->addWidget(account);
    if (r.truncated)
        column->addWidget(text(AccountLibraryLogic::truncatedNotice, WorkspaceTextStyle::caption,
                               WorkspaceColor::secondary, panel));
    // The conflict controls appear only when this computer has the note too. In that case the
    // restore button below is disabled, so the two ways do not compete.
    if (r.local) {
        column->addWidget(text(u"This computer\u2019s version"_s, WorkspaceTextStyle::headline, WorkspaceColor::ink, panel));
        WorkspaceLabel *title = text(r.local->title, WorkspaceTextStyle::callout, WorkspaceColor::ink, panel);
        title->setTextStyle(WorkspaceTextStyle::callout, QFont::DemiBold);
        column->addWidget(title);
        QScrollArea *mine = preview(r.local->preview, 0, 160, panel);
        mine->setObjectName(u"account.local-preview"_s);
        column->addWidget(mine);
        // Shown whether or not the local text was cut, since "up to" is true of both.
        column->addWidget(text(AccountLibraryLogic::localPreviewNotice, WorkspaceTextStyle::caption,
                               WorkspaceColor::secondary, panel));
        auto *keep = button(u"Keep this computer\u2019s version"_s, u"account.keep-local"_s, r.keepLocalEnabled, panel);
        connect(keep, &QPushButton::clicked, this, [this] {
            // The choice is recorded first, because confirm() reads it to word its question and
            // returns at once without one.
            m_logic.choose(AccountLibraryLogic::ConflictChoice::keepLocal);
            confirm();
        });
        auto *use = button(u"Use account version"_s, u"account.use-account"_s, r.useAccountEnabled, panel);
        connect(use, &QPushButton::clicked, this, [this] {
            m_logic.choose(AccountLibraryLogic::ConflictChoice::useAccount);
            confirm();
        });
        // Always enabled, even while account actions are locked: it only reads the local note, and
        // the user may want a copy before choosing.
        auto *copy = button(u"Copy this computer's version"_s, u"account.copy-local"_s, true, panel);
        copy->setToolTip(u"Copy the complete local note before resolving"_s);
        connect(copy, &QPushButton::clicked, this, [this] { m_logic.copyLocal(); });
        column->addWidget(group({keep, use, copy}, panel));
    }
    auto *restore = new WorkspaceButton(u"Restore to this computer"_s, u"arrow.down.to.line"_s, panel);
    restore->setObjectName(u"account.restore"_s);
    restore->setAccessibleName(restore->text());
    restore->setProminent(true);
    restore->setToolTip(u"Save the complete note and summary to local History without replacing existing notes"_s);
    // The button stays in place when it cannot be used. The hint about history saving further down
    // gives one of the possible reasons.
    restore->setEnabled(r.restoreEnabled);
    connect(restore, &QPushButton::clicked, this, [this] { m_logic.restore(); });
    auto *copyAccount = new WorkspaceButton(u"Copy account note"_s, u"doc.on.doc"_s, panel);
    copyAccount->setObjectName(u"account.copy-note"_s);
    copyAccount->setAccessibleName(copyAccount->text());
    copyAccount->setToolTip(u"Copy the complete account note, including its summary and personal notes"_s);
    copyAccount->setEnabled(r.copyEnabled);
    connect(copyAccount, &QPushButton::clicked, this, [this] {
        m_logic.copyAccountNote();
        renderNow();
    });
    column->addWidget(group({restore, copyAccount}, panel));
    if (r.saveHistoryHint)
        column->addWidget(text(AccountLibraryLogic::saveHistoryHint, WorkspaceTextStyle::callout,
                               WorkspaceColor::secondary, panel));
    // Retention is tied to the revision on screen, and m_shown.locked disables these controls
    // under the same lock as the others.
    column->addWidget(new CloudRetentionControls(m_account, r.id, r.revision, r.expiresAt, false, m_shown.locked, panel));
    return panel;
}

void AccountLibraryView::confirm()
{
    const std::optional<AccountLibraryLogic::ConflictChoice> choice = m_logic.conflictChoice();
    // Both are needed: the side to ask about, and the flag, which resolve() lowers, so an answered
    // choice does not ask again.
    if (!choice || !m_logic.confirmingResolution())
        return;
    if (m_confirmation)
        m_confirmation->deleteLater();
    const QString title = AccountLibraryLogic::confirmationTitle(*choice);
    // The view is the parent and not m_body, so a render while the question is open does not
    // delete the box.
    m_confirmation = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
    m_confirmation->setObjectName(u"account.resolve-confirmation"_s);
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setInformativeText(AccountLibraryLogic::confirmationMessage);
    // The destructive choice comes first, "Cancel" second.
    QPushButton *replace = m_confirmation->addButton(AccountLibraryLogic::confirmationAction(*choice),
                                                     QMessageBox::DestructiveRole);
    replace->setObjectName(u"account.resolve-replace"_s);
    // Pressing Enter cancels, so replacing a version takes a deliberate click.
    m_confirmation->setDefaultButton(QMessageBox::Cancel);
    QPointer<QMessageBox> box(m_confirmation);
    connect(m_confirmation, &QMessageBox::finished, this, [this, box, replace] {
        // Only a click on the replace button resolves. Cancel and Escape both end in the other
        // branch, which leaves the two versions as they are.
        if (box && box->clickedButton() == replace)
            m_logic.resolve();
        else
            m_logic.dismissConfirmation();
        // Deletion is deferred because this handler runs inside a signal sent by the box itself.
        if (box)
            box->deleteLater();
    });
    // open() shows the box modally and returns at once, so the answer arrives through the handler
    // connected above and the event loop keeps running meanwhile.
    m_confirmation->open();
}

} // namespace quenmar
