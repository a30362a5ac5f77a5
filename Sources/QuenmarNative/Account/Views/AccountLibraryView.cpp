/*
 * Shows the notes held in the account and lets one be reviewed, restored, copied or settled
 * against the copy on this computer. The view reads a plain state value from AccountLibraryLogic,
 * compares it with the one last shown and updates only the parts that differ. Buttons call the
 * logic, which launches work on the account controller; results come back through the changed
 * signals of account and model, which schedule another render. Settling a conflict takes two steps
 * in order: choose() records the version, and resolve() acts on it after the confirmation box.
 */
#include "QuenmarNative/Account/Views/AccountLibraryView.h"

#include "QuenmarNative/Account/AccountTasks.h"
#include "QuenmarNative/Account/Views/CloudRetentionControls.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspacePageParts.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Store/NativeStore.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarCore/TextRules/TranscriptCleanup.h"
#include "QuenmarDesktop/DesktopDriver.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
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
// The 8,000 here and in the next notice is plain text, while previewLimit does the cutting; change
// them together.
const QString AccountLibraryLogic::truncatedNotice =
    u"Preview shows the first 8,000 characters. Restore or copy to keep the full text."_s;
const QString AccountLibraryLogic::localPreviewNotice =
    u"Local preview shows up to 8,000 characters. Copy either complete note before choosing a version."_s;
const QString AccountLibraryLogic::saveHistoryHint = u"Enable Save local history in Settings to restore notes."_s;

namespace {

// Empty parts are dropped before joining, so a note without personal notes gets no trailing blank
// lines: {"A", "B"} gives A, a blank line and B, while {"A", ""} gives just "A".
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

// Copies out everything the page depends on, so that present() can work from values alone. If the
// model or the account is gone, the defaults are returned.
AccountLibraryInputs AccountLibraryLogic::inputs() const
{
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

// The final text replaces the segments whenever it is set, even if it is empty; segments are
// joined only when there is none. Personal notes follow in both cases.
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

QString AccountLibraryLogic::previewText(const SavedTranscript &local)
{
    return joined({local.text, local.notes});
}

// Any source other than "mobile" and "web" gets the desktop symbol, including one this build does
// not know.
QString AccountLibraryLogic::sourceSymbol(const QString &source)
{
    if (source == u"mobile"_s)
        return u"iphone"_s;
    if (source == u"web"_s)
        return u"globe"_s;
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

// Turns the inputs into what the page shows without touching the model or the account, so equal
// arguments give equal states. The view relies on that to skip needless drawing.
AccountLibraryState AccountLibraryLogic::present(const AccountLibraryInputs &in, const std::optional<QString> &copyNotice)
{
    // The pointer leads into in.history and is good only while the inputs live, so whatever is
    // needed from it is copied into the state.
    const auto local = [&in](const QUuid &id) -> const SavedTranscript * {
        for (const SavedTranscript &t : in.history)
            if (t.id == id)
                return &t;
        return nullptr;
    };
    AccountLibraryState s;
    // Paging asks the account for more and needs sync to be possible; opening a listed row below
    // is held back only by the lock.
    s.pagingEnabled = !in.actionsLocked && in.canSync;
    s.browseTitle = in.loaded ? u"Refresh notes"_s : u"Browse saved notes"_s;
    s.nextPage = in.nextPage;
    s.rowsEnabled = !in.actionsLocked;
    // Before the library has loaded no rows are shown, even if the inputs carry some.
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
        // The cut falls between whole graphemes, so an emoji or accented letter is not split.
        r.preview = Text::graphemePrefix(preview, previewLimit);
        // Both sizes are in UTF-16 units, and the prefix is shorter exactly when something was
        // cut. With a limit of 8,000, a text of 9,000 plain letters compares 8,000 < 9,000 and is
        // marked truncated; one of 8,000 is not.
        r.truncated = r.preview.size() < preview.size();
        const SavedTranscript *copy = local(n.id);
        if (copy)
            r.local = AccountLibraryState::Local{copy->title, Text::graphemePrefix(previewText(*copy), previewLimit)};
        r.keepLocalEnabled = !in.actionsLocked && in.canSync;
        // Taking the account version writes to local history, so it needs everything that keeping
        // the local one needs and saved history as well.
        r.useAccountEnabled = r.keepLocalEnabled && in.saveHistory;
        // Restoring is for a note this computer lacks. Once a local copy exists this stays off,
        // and the panel offers the choice between the two versions instead.
        r.restoreEnabled = !in.actionsLocked && in.saveHistory && in.storeOpen && !copy;
        r.copyEnabled = !in.actionsLocked;
        r.saveHistoryHint = !in.saveHistory;
        s.review = std::move(r);
    }
    s.showingRemoved = in.showingRemoved;
    if (in.showingRemoved)
        for (const SyncRemovedNote &note : in.removed)
            s.removed.append({note.id, note.revision, note.title, note.expiresAt});
    // Tied to the removed list being open, so a leftover cursor does not keep the button alive
    // after the list is closed.
    s.moreRemoved = in.showingRemoved && in.moreRemoved;
    s.locked = in.actionsLocked;
    s.message = in.message;
    s.copyNotice = copyNotice;
    return s;
}

// Looks the note up afresh at each call and returns it whole, unlike the shortened preview in the
// state. Nothing is returned when no note is under review or history has no note with its id.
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

// Passing false starts again from the first page; nextPage() passes true to go on from the current
// one. The removed notes use the same pair of values.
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
    // The notice speaks of the note reviewed before, so it must not linger beside the next one.
    m_copyNotice.reset();
    AccountTasks::launch(m_account, [id](AccountController &a) { return a.reviewCloudNote(id); });
}

// Only records the choice and marks it as awaiting confirmation; nothing is written until
// resolve().
void AccountLibraryLogic::choose(ConflictChoice choice)
{
    m_conflictChoice = choice;
    m_confirmResolution = true;
}

// Runs after the user has confirmed. The flag is cleared before the checks, so the question counts
// as answered even when a missing store or choice ends the call here.
void AccountLibraryLogic::resolve()
{
    m_confirmResolution = false;
    if (!m_model || !m_conflictChoice || !m_model->store())
        return;
    const ConflictChoice choice = *m_conflictChoice;
    // The closures outlive this call. Holding the store by shared pointer keeps it open for the
    // running work, while the model is held weakly and tested at each use.
    const std::shared_ptr<NativeStore> store = m_model->store();
    QPointer<AppModel> model = m_model;
    // Judged when the account is about to write: an editor opened meanwhile holds the choice back.
    AccountController::LocalChangesAllowed allowed = [model] {
        // A model that has gone away answers false, which refuses the write. Otherwise the account
        // may write only with no lock on local changes, no unsaved notebook edits and no open sync
        // editor.
        return model && !model->localAccountChangesLocked() && !model->hasPendingNotebookEdits()
               && model->syncEditors().isEmpty();
    };
    AccountController::ApplySnapshot apply = [model](const StoreSnapshot &snapshot) {
        if (model)
            model->adoptResolvedNotes(snapshot);
    };
    AccountTasks::launch(m_account, [choice, store, allowed, apply](AccountController &a) {
        return a.resolveCloudNote(choice, store, allowed, apply);
    });
}

// Copies the complete local note, so words beyond the preview's cut are included.
void AccountLibraryLogic::copyLocal()
{
    if (!m_model)
        return;
    if (const std::optional<SavedTranscript> copy = localCopy())
        m_model->copy(*copy, false);
}

// Adds the reviewed note to local history. It follows the same pattern as resolve(): a shared
// store, a weakly held model, and a permission asked for while the work runs.
void AccountLibraryLogic::restore()
{
    if (!m_model || !m_model->store())
        return;
    const std::shared_ptr<NativeStore> store = m_model->store();
    QPointer<AppModel> model = m_model;
    AccountController::LocalChangesAllowed allowed = [model] {
        // Saved history is asked about again here because the setting can be switched off between
        // the click and the write.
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

// Runs to its end within the call, unlike the launched operations, and reports through the copy
// notice. A note that cannot be converted puts the failure's sentence in the notice and leaves the
// clipboard alone.
void AccountLibraryLogic::copyAccountNote()
{
    if (!m_model || !m_account || !m_account->reviewedCloudNote())
        return;
    SavedTranscript restored;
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
    // Titles and note text come from users. Left to guess the format, Qt could take a title such
    // as "<b>Plan</b>" for markup and hide the tags.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The object name identifies the button in code, while the label doubles as its accessible name;
// whoever changes the label later has to change both.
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
        // The buttons are created as children of the page or panel. Moving them under the holder
        // makes it their owner, so they go when it is deleted.
        b->setParent(holder);
        fit->addWidget(b);
    }
    return holder;
}

// Puts a long text in a scrolling box of bounded height, so that one note cannot push the rest of
// the panel far down. The scroll area owns the label once it is set.
QScrollArea *preview(const QString &value, int minimum, int maximum, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMinimumHeight(minimum);
    scroll->setMaximumHeight(maximum);
    WorkspaceLabel *label = text(value, WorkspaceTextStyle::callout, WorkspaceColor::ink, scroll)->selectable();
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(label);
    return scroll;
}

QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

// The page's notes as list items; the rows are the published state's, unchanged.
class AccountNoteRows : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // A full reset makes previously obtained indexes invalid and clears the list's current row, so
    // it is worth calling only when the rows really changed.
    void setRows(QList<AccountLibraryState::Row> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    const QList<AccountLibraryState::Row> &rows() const { return m_rows; }

    // A valid parent has no children, which keeps this a flat list as Qt expects.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
    // Serves the delegate, the click handler and assistive tools from the same row, so what is
    // drawn, opened and read aloud cannot drift apart.
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows.size())
            return {};
        const AccountLibraryState::Row &r = m_rows.at(index.row());
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return r.title;
        case Qt::ToolTipRole:
            return r.help;
        case Qt::AccessibleDescriptionRole:
            return r.onThisComputer ? r.preview + u"\n"_s + onThisComputer : r.preview;
        case AccountLibraryView::idRole:
            return r.id;
        case AccountLibraryView::previewRole:
            return r.preview;
        case AccountLibraryView::symbolRole:
            return r.symbol;
        case AccountLibraryView::onThisComputerRole:
            return r.onThisComputer;
        default:
            return {};
        }
    }

    // Shared by the accessible description and the delegate, which also measures its width to
    // place it.
    static inline const QString onThisComputer = u"On this computer"_s;

private:
    QList<AccountLibraryState::Row> m_rows;
};

namespace {

// One note's row: its source's symbol, a line of title and one of preview, elided, "On this
// computer" when History holds it, and the chevron. Texts are drawn as plain text, each in its own
// direction. A row's height follows from whether it has a preview, so a page lays out without
// measuring its texts; the full title is the row's accessible name and tooltip.
class AccountNoteDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static constexpr int padding = 10;
    static constexpr int symbolWidth = 20;
    static constexpr int spacing = 12;
    static constexpr int previewGap = 4;

    static QFont titleFont() { return workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold); }
    static QFont previewFont() { return workspaceFont(WorkspaceTextStyle::caption); }

    // The one source of row heights: sizeHint(), paint() and the page's total in showRows() all
    // use it. With line heights of 20 and 16, a row with a preview takes 10 * 2 + 20 + 4 + 16 = 60
    // and one without takes 40.
    struct Heights
    {
        int title = QFontMetrics(titleFont()).lineSpacing();
        int preview = QFontMetrics(previewFont()).lineSpacing();
        int of(bool hasPreview) const { return padding * 2 + title + (hasPreview ? previewGap + preview : 0); }
    };

    // Needs only to know whether the preview is empty, so no note text is measured for layout.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {option.rect.width(), Heights().of(!index.data(AccountLibraryView::previewRole).toString().isEmpty())};
    }

    // Draws from the outside in: background, source symbol on the left, then chevron and mark from
    // the right edge. Title and preview share the width left between them, so the right side must
    // be settled before the lines are drawn.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const QWidget *widget = option.widget;
        const WorkspaceScheme scheme = workspaceScheme(widget);
        const bool enabled = option.state & QStyle::State_Enabled;
        // A disabled row keeps its colours at 45 percent of their own opacity: 1.0 becomes 0.45,
        // and 0.5 becomes 0.225.
        const auto tinted = [enabled](QColor c) {
            if (!enabled)
                c.setAlphaF(c.alphaF() * 0.45f);
            return c;
        };
        painter->save();
        if (option.state & (QStyle::State_MouseOver | QStyle::State_HasFocus)) {
            QColor hover = option.palette.color(QPalette::Mid);
            // Focus wins when the row is also under the pointer, so keyboard users see the
            // stronger tint.
            hover.setAlphaF(option.state & QStyle::State_HasFocus ? 0.22f : 0.14f);
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(hover);
            // The inset of 1.5 at top and bottom leaves a gap of 3 between the backgrounds of
            // neighbouring rows.
            painter->drawRoundedRect(QRectF(option.rect).adjusted(0.5, 1.5, -0.5, -1.5), 8, 8);
        }
        const Heights lines;
        const QRect r = option.rect.adjusted(0, padding, 0, -padding);
        const QColor muted = option.palette.color(QPalette::PlaceholderText);
        // Symbols are rendered at the screen's pixel ratio to stay sharp; without a widget to ask,
        // 1 is used.
        const qreal ratio = widget ? widget->devicePixelRatioF() : 1;
        // Centres the 18-high symbol on the title line rather than the whole row: a title line of
        // 22 puts it 2 lower than the line's top.
        painter->drawPixmap(r.left() + 1, r.top() + (lines.title - 18) / 2,
                            symbol(index.data(AccountLibraryView::symbolRole).toString(), muted, ratio));

        // The right side: the chevron, and "On this computer" before it.
        int right = r.right() - 12;
        painter->drawPixmap(right, r.center().y() - 6, symbol(u"chevron.right"_s, muted, ratio, 12));
        // From here on, right is the edge that remaining content must stay left of, and each item
        // placed on this side moves it further in.
        right -= spacing;
        const QFont caption = previewFont();
        const QFontMetrics captionMetrics(caption);
        if (index.data(AccountLibraryView::onThisComputerRole).toBool()) {
            const int width = captionMetrics.horizontalAdvance(AccountNoteRows::onThisComputer);
            painter->setFont(caption);
            painter->setPen(tinted(WorkspaceColor::secondary.resolve(scheme)));
            painter->drawText(QRect(right - width, r.top(), width, lines.title), Qt::AlignLeft | Qt::AlignVCenter,
                              AccountNoteRows::onThisComputer);
            // A mark 100 wide moves the edge by 112, so the title and preview are elided before
            // they reach it.
            right -= width + spacing;
        }

        const int left = r.left() + symbolWidth + spacing;
        // In a very narrow list the right edge can pass the left one: left at 32 and right at 20
        // would give -12, which is raised to 0.
        const int width = std::max(0, right - left);
        // Sets its own font but uses the pen as it finds it, so the caller sets the colour before
        // each line.
        const auto line = [&](const QString &text, const QFont &font, int top, int height) {
            // Measured with the same font that draws it, since otherwise the shortened text could
            // overrun its width.
            const QString shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
            // Direction is judged on the full text, so shortening it cannot change the side it is
            // drawn on.
            const Qt::Alignment side = text.isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft;
            painter->setFont(font);
            painter->drawText(QRect(left, top, width, height), side | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        };
        painter->setPen(tinted(WorkspaceColor::ink.resolve(scheme)));
        line(index.data(Qt::DisplayRole).toString(), titleFont(), r.top(), lines.title);
        const QString preview = index.data(AccountLibraryView::previewRole).toString();
        if (!preview.isEmpty()) {
            painter->setPen(tinted(WorkspaceColor::secondary.resolve(scheme)));
            line(preview, caption, r.top() + lines.title + previewGap, lines.preview);
        }
        painter->restore();
    }

private:
    // Renders each combination once and reuses it on later paints. The key holds all that affects
    // the picture, as in "globe|#ff808080|2|18", so a new theme colour or a move to another screen
    // makes a new entry instead of showing a stale one.
    QPixmap symbol(const QString &name, const QColor &color, qreal ratio, int size = 18) const
    {
        const QString key = name + u'|' + color.name(QColor::HexArgb) + u'|' + QString::number(ratio) + u'|'
                            + QString::number(size);
        auto found = m_symbols.find(key);
        if (found == m_symbols.end())
            found = m_symbols.insert(key, WorkspaceSymbols::pixmap(name, {size, size}, color, ratio));
        return *found;
    }

    // Mutable because paint() is const and fills it. Entries stay until the delegate is destroyed.
    mutable QHash<QString, QPixmap> m_symbols;
};

// The rows take their height from their number, so the page scrolls rather than the list; Return,
// Enter and Space open the current row as a click does.
class AccountNoteList : public QListView
{
public:
    using QListView::QListView;

protected:
    // Emitting clicked sends the keyboard through the same handler as the mouse. Without a current
    // row these keys go to the base class like the others.
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && currentIndex().isValid()) {
            Q_EMIT clicked(currentIndex());
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

// Builds the lasting parts once: header, paging buttons and note list. The details below the list
// are made and replaced by rebuildDetails(). The buttons start disabled, and the closing
// renderNow() gives them their real state.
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
    m_removedButton = button(u"Removed notes"_s, u"account.removed-notes"_s, false, this);
    connect(m_removedButton, &QPushButton::clicked, this, [this] { m_logic.showRemoved(); });
    m_browseButton = button(u"Browse saved notes"_s, u"account.browse-notes"_s, false, this);
    m_browseButton->setToolTip(u"Load the latest notes and return to the first page"_s);
    connect(m_browseButton, &QPushButton::clicked, this, [this] { m_logic.browse(); });
    m_nextButton = button(u"Next page"_s, u"account.next-page"_s, false, this);
    m_nextButton->setVisible(false);
    connect(m_nextButton, &QPushButton::clicked, this, [this] { m_logic.nextPage(); });
    m_column->addWidget(group({m_removedButton, m_browseButton, m_nextButton}, this));
    m_rowModel = new AccountNoteRows(this);
    m_rows = new AccountNoteList(this);
    m_rows->setObjectName(u"account.notes"_s);
    m_rows->setAccessibleName(u"Notes in your account"_s);
    m_rows->setModel(m_rowModel);
    // The view does not take ownership of its delegate, so the list is given as its parent.
    m_rows->setItemDelegate(new AccountNoteDelegate(m_rows));
    m_rows->setSelectionMode(QAbstractItemView::NoSelection);
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_rows->setFrameShape(QFrame::NoFrame);
    // The list is always given the height of all its rows, which leaves scrolling to the page
    // around it.
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The hover tint in the delegate depends on the list following the pointer while no button is
    // pressed.
    m_rows->setMouseTracking(true);
    m_rows->viewport()->setAttribute(Qt::WA_Hover);
    m_rows->viewport()->setCursor(Qt::PointingHandCursor);
    m_rows->viewport()->setAutoFillBackground(false);
    m_rows->setAutoFillBackground(false);
    QPalette clear = m_rows->palette();
    // A clear base lets the page's own background show through between and behind the rows.
    clear.setColor(QPalette::Base, Qt::transparent);
    m_rows->setPalette(clear);
    m_rows->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_rows->hide();
    connect(m_rows, &QListView::clicked, this, [this](const QModelIndex &index) {
        const QUuid id = index.data(idRole).toUuid();
        // An index without an id names no note to review.
        if (id.isNull())
            return;
        m_logic.review(id);
        // review() clears the copy notice without emitting a signal, so the page is drawn here
        // rather than waiting for the account.
        renderNow();
    });
    m_column->addWidget(m_rows);
    m_column->addStretch(1);
    // Account and model often change together; both go through scheduleRender(), which folds their
    // signals into one render.
    connect(&m_account, &AccountController::changed, this, &AccountLibraryView::scheduleRender);
    connect(&m_model, &AppModel::changed, this, &AccountLibraryView::scheduleRender);
    renderNow();
}

AccountLibraryView::~AccountLibraryView() = default;

// Gives an invalid index when the note is not listed. The result holds only until the rows are
// next replaced.
QModelIndex AccountLibraryView::row(const QUuid &id) const
{
    const QList<AccountLibraryState::Row> &rows = m_rowModel->rows();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows.at(i).id == id)
            return m_rowModel->index(int(i));
    return {};
}

// The first call queues a render for when control is back in the event loop, and calls before then
// do nothing: three signals in a row cause one render. With this object as the timer's context,
// nothing fires after it is destroyed.
void AccountLibraryView::scheduleRender()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, &AccountLibraryView::renderNow);
}

// Also called directly when a change must show at once. A render still queued then finds an equal
// state and returns early.
void AccountLibraryView::renderNow()
{
    // Cleared before the work, so a change signalled during drawing can queue another render.
    m_pending = false;
    AccountLibraryState next = m_logic.state();
    if (m_built && next == m_shown)
        return;
    // Each part is drawn again only when what it shows changed.
    const bool controls = !m_built || next.pagingEnabled != m_shown.pagingEnabled
                          || next.browseTitle != m_shown.browseTitle || next.nextPage != m_shown.nextPage;
    // A new field in the state must be added to one of these comparisons; otherwise its change
    // would be stored as shown without being drawn.
    const bool rows = !m_built || next.rows != m_shown.rows || next.rowsEnabled != m_shown.rowsEnabled;
    // pagingEnabled counts here as well as for the controls, because the button for more removed
    // notes takes its enabled state from it when built.
    const bool details = !m_built || next.pagingEnabled != m_shown.pagingEnabled || next.review != m_shown.review
                         || next.showingRemoved != m_shown.showingRemoved || next.removed != m_shown.removed
                         || next.moreRemoved != m_shown.moreRemoved || next.locked != m_shown.locked
                         || next.message != m_shown.message || next.copyNotice != m_shown.copyNotice;
    // Comes after the comparisons, which need the old value, and before the updates, which read
    // the new one.
    m_shown = std::move(next);
    m_built = true;
    if (controls)
        updateControls();
    if (rows)
        showRows();
    if (details)
        rebuildDetails();
}

void AccountLibraryView::updateControls()
{
    for (QPushButton *b : {m_removedButton, m_browseButton, m_nextButton})
        b->setEnabled(m_shown.pagingEnabled);
    if (m_browseButton->text() != m_shown.browseTitle) {
        m_browseButton->setText(m_shown.browseTitle);
        // The accessible name was set from the first label and does not follow the text by itself.
        m_browseButton->setAccessibleName(m_shown.browseTitle);
    }
    m_nextButton->setVisible(m_shown.nextPage);
}

// Replaces the rows and gives the list exactly the height they add up to. With rows of 60 with a
// preview and 40 without, two of the first and one of the second make 160. Too small a sum would
// cut off the last rows, as the list has no scroll bar.
void AccountLibraryView::showRows()
{
    m_rowModel->setRows(m_shown.rows);
    m_rows->setEnabled(m_shown.rowsEnabled);
    const AccountNoteDelegate::Heights heights;
    int height = 0;
    for (const AccountLibraryState::Row &r : m_shown.rows)
        height += heights.of(!r.preview.isEmpty());
    m_rows->setFixedHeight(height);
    m_rows->setVisible(!m_shown.rows.isEmpty());
}

// Replaces everything below the list as a unit. Whatever only the widgets hold, such as how far a
// preview was scrolled, starts over, so this runs only when something it shows has changed.
void AccountLibraryView::rebuildDetails()
{
    delete m_details;
    m_details = nullptr;
    // With nothing to show no container is made, which avoids an empty gap from the column's
    // spacing. The pointer stays null, and deleting null next time does nothing.
    if (!m_shown.review && !m_shown.showingRemoved && !m_shown.message && !m_shown.copyNotice)
        return;
    m_details = new QWidget(this);
    auto *column = new QVBoxLayout(m_details);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    // Placed by the list's position rather than a fixed index, so the details stay directly under
    // it and above the closing stretch.
    m_column->insertWidget(m_column->indexOf(m_rows) + 1, m_details);

    if (m_shown.review)
        column->addWidget(reviewPanel(*m_shown.review, m_details));
    if (m_shown.showingRemoved) {
        for (const AccountLibraryState::Removed &note : m_shown.removed) {
            auto *row = new QWidget(m_details);
            row->setObjectName(u"account.removed-note."_s + upper(note.id));
            auto *stack = new QVBoxLayout(row);
            stack->setContentsMargins(0, 8, 0, 8);
            stack->setSpacing(8);
            stack->addWidget(text(note.title, WorkspaceTextStyle::headline, WorkspaceColor::ink, row));
            // The revision and lock are handed over when the controls are built, so a change in
            // either has to lead to a rebuild; both are part of what renderNow() compares for the
            // details.
            stack->addWidget(new CloudRetentionControls(m_account, note.id, note.revision, note.expiresAt, true,
                                                        m_shown.locked, row));
            column->addWidget(row);
        }
        // The next page of removed notes is offered at the end of the list, after the rows already
        // loaded.
        if (m_shown.moreRemoved) {
            auto *more = button(u"More removed notes"_s, u"account.more-removed"_s, m_shown.pagingEnabled, m_details);
            connect(more, &QPushButton::clicked, this, [this] { m_logic.moreRemoved(); });
            column->addWidget(more, 0, Qt::AlignLeft);
        }
    }
    if (m_shown.message) {
        WorkspaceLabel *message = text(*m_shown.message, WorkspaceTextStyle::callout, WorkspaceColor::secondary, m_details);
        message->setObjectName(u"account.library-message"_s);
        column->addWidget(message);
    }
    if (m_shown.copyNotice) {
        WorkspaceLabel *notice = text(*m_shown.copyNotice, WorkspaceTextStyle::callout, WorkspaceColor::secondary, m_details);
        notice->setObjectName(u"account.copy-notice"_s);
        column->addWidget(notice);
    }
    m_details->show(); // now, not on the layout's next turn
}

// Builds the panel for the reviewed note from the state alone. The comparison with this computer's
// version appears only when a local copy exists; restore, copy and retention controls are there in
// both cases, with restore disabled when a copy exists.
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
    QScrollArea *account = preview(r.preview, 80, 220, panel);
    account->setObjectName(u"account.review-preview"_s);
    column->addWidget(account);
    if (r.truncated)
        column->addWidget(text(AccountLibraryLogic::truncatedNotice, WorkspaceTextStyle::caption,
                               WorkspaceColor::secondary, panel));
    if (r.local) {
        column->addWidget(text(u"This computer\u2019s version"_s, WorkspaceTextStyle::headline, WorkspaceColor::ink, panel));
        WorkspaceLabel *title = text(r.local->title, WorkspaceTextStyle::callout, WorkspaceColor::ink, panel);
        title->setTextStyle(WorkspaceTextStyle::callout, QFont::DemiBold);
        column->addWidget(title);
        // No minimum height here, unlike the account preview's 80, so the local text can take less
        // room.
        QScrollArea *mine = preview(r.local->preview, 0, 160, panel);
        mine->setObjectName(u"account.local-preview"_s);
        column->addWidget(mine);
        column->addWidget(text(AccountLibraryLogic::localPreviewNotice, WorkspaceTextStyle::caption,
                               WorkspaceColor::secondary, panel));
        auto *keep = button(u"Keep this computer\u2019s version"_s, u"account.keep-local"_s, r.keepLocalEnabled, panel);
        connect(keep, &QPushButton::clicked, this, [this] {
            // The choice has to be recorded first, since confirm() does nothing without one.
            m_logic.choose(AccountLibraryLogic::ConflictChoice::keepLocal);
            confirm();
        });
        auto *use = button(u"Use account version"_s, u"account.use-account"_s, r.useAccountEnabled, panel);
        connect(use, &QPushButton::clicked, this, [this] {
            m_logic.choose(AccountLibraryLogic::ConflictChoice::useAccount);
            confirm();
        });
        // Enabled even while account actions are locked, because copying only reads the local
        // note.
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
    // Explains why the restore button and the use-account button are disabled when history is not
    // being saved.
    if (r.saveHistoryHint)
        column->addWidget(text(AccountLibraryLogic::saveHistoryHint, WorkspaceTextStyle::callout,
                               WorkspaceColor::secondary, panel));
    column->addWidget(new CloudRetentionControls(m_account, r.id, r.revision, r.expiresAt, false, m_shown.locked, panel));
    return panel;
}

// Asks before a version is overwritten, and needs choose() to have run. The answer arrives later
// through the finished signal, which leads to either resolve() or dismissConfirmation().
void AccountLibraryView::confirm()
{
    const std::optional<AccountLibraryLogic::ConflictChoice> choice = m_logic.conflictChoice();
    if (!choice || !m_logic.confirmingResolution())
        return;
    // An earlier box is discarded, so at most one question stands for the current choice.
    if (m_confirmation)
        m_confirmation->deleteLater();
    const QString title = AccountLibraryLogic::confirmationTitle(*choice);
    m_confirmation = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Cancel, this);
    m_confirmation->setObjectName(u"account.resolve-confirmation"_s);
    m_confirmation->setTextFormat(Qt::PlainText);
    m_confirmation->setInformativeText(AccountLibraryLogic::confirmationMessage);
    // The destructive choice comes first, "Cancel" second.
    QPushButton *replace = m_confirmation->addButton(AccountLibraryLogic::confirmationAction(*choice),
                                                     QMessageBox::DestructiveRole);
    replace->setObjectName(u"account.resolve-replace"_s);
    // Pressing Return straight away cancels instead of replacing a note.
    m_confirmation->setDefaultButton(QMessageBox::Cancel);
    // The handler keeps its own weak pointer to this box, because m_confirmation may refer to a
    // newer one by the time it runs.
    QPointer<QMessageBox> box(m_confirmation);
    connect(m_confirmation, &QMessageBox::finished, this, [this, box, replace] {
        // Only the replace button resolves. Cancel, Escape and closing the box all take the other
        // branch, which withdraws the question.
        if (box && box->clickedButton() == replace)
            m_logic.resolve();
        else
            m_logic.dismissConfirmation();
        if (box)
            box->deleteLater();
    });
    // open() shows the box and returns at once, so rendering and account work go on while it
    // waits.
    m_confirmation->open();
}

} // namespace quenmar
