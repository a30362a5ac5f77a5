/*
 * Edits the custom instructions kept by a store, with one text field per writing style and one for
 * summaries, and provides a small note for when they could not be loaded. The store's draft is
 * what counts: typing puts a length-limited text into it, and render() copies the draft back into
 * the editors with their signals blocked. Loads and saves are coroutines started by showing the
 * page or by a button, and their outcome arrives through the store's changed signal. The presence
 * of a draft, or else of an error, decides which of three panels is visible.
 */
#include "QuenmarNative/Settings/Views/InstructionsSettings.h"

#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"

#include "QuenmarCore/Support/Check.h"
#include "QuenmarCore/Support/TextUnits.h"
#include "QuenmarSync/InstructionsStore.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace quenmar {

using namespace Qt::StringLiterals;
namespace C = WorkspaceColor;

namespace {

// Starts a store operation without waiting for it; QCoro lets the coroutine run on after the task
// object here is gone. The lambda takes the store and step as parameters, not captures, because
// parameters are copied into the coroutine's frame while captures would die with the temporary
// lambda. Nothing awaits the task, so an exception has to be caught and logged inside it.
void runDetached(QPointer<InstructionsStore> store, QCoro::Task<> (*step)(InstructionsStore &))
{
    [[maybe_unused]] QCoro::Task<> running = [](QPointer<InstructionsStore> s, QCoro::Task<> (*op)(InstructionsStore &)) -> QCoro::Task<> {
        try {
            if (s) {
                auto task = op(*s);
                co_await task;
            }
        } catch (...) {
            logEscapedFailure("the custom instructions");
        }
    }(std::move(store), step);
}

// A free function, so that its address fits the pointer type runDetached() takes; the same goes
// for saving().
QCoro::Task<> loading(InstructionsStore &store)
{
    auto task = store.load();
    co_await task;
}

QCoro::Task<> saving(InstructionsStore &store)
{
    auto task = store.save();
    co_await task;
}

// Plain text matters here because the same helper makes the labels that later show the store's
// error messages.
WorkspaceLabel *callout(const QString &text, WorkspaceAdaptiveColor colour, QWidget *parent)
{
    auto *label = (new WorkspaceLabel(text, WorkspaceTextStyle::callout, {colour}, parent))->wrapping();
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// Cuts a text to the maximum length, counted in UTF-16 units as QString does. If the limit were 10
// and nine letters were followed by an emoji of two units, position 10 would fall inside the
// emoji, the finder would step back to 9, and the emoji would be dropped whole.
QString InstructionsSettings::limited(const QString &text)
{
    if (text.size() <= SyncInstructions::maximumLength)
        return text;
    // Whole user-perceived characters from the end, so a paste keeps its beginning.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    graphemes.setPosition(int(SyncInstructions::maximumLength));
    if (!graphemes.isAtBoundary())
        graphemes.toPreviousBoundary();
    // The finder reports -1 when it has no valid position, and left() returns the entire string
    // for a negative count, so the clamp to 0 keeps an uncut text from slipping through.
    return text.left(std::max(0, int(graphemes.position())));
}

// Builds all three panels up front and lets render() choose between them. A null store is accepted
// and leaves the sign-in sentence showing.
InstructionsSettings::InstructionsSettings(InstructionsStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(u"instructions"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(new WorkspaceLabel(u"Custom instructions"_s, WorkspaceTextStyle::headline, {C::ink}, this));

    m_loaded = new QWidget(this);
    auto *loaded = new QVBoxLayout(m_loaded);
    loaded->setContentsMargins(0, 0, 0, 0);
    loaded->setSpacing(12);
    loaded->addWidget(callout(u"Add your own wording for a style or for summaries, for example “Keep it warm and brief.” Used by online cleanup only. Each use counts toward your cleanup allowance. If an instruction would change what you said, Quenmar keeps your words and tells you so."_s,
                              C::secondary, m_loaded));
    std::vector<std::tuple<QString, InstructionTarget, QString>> fields;
    // The style fields come from the enumeration itself, so a new style gets an editor without a
    // change here. The raw value ends the editor's object name, and the target tells the store
    // which text is meant.
    for (WritingStyle style : allCases<WritingStyle>())
        fields.emplace_back(title(style) + u" style"_s, InstructionTarget::forStyle(style), rawValue(style));
    fields.emplace_back(u"Summaries"_s, InstructionTarget::summary(), u"summary"_s);
    for (const auto &[name, target, suffix] : fields) {
        auto *group = new QVBoxLayout;
        group->setSpacing(4);
        auto *heading = new WorkspaceLabel(name, WorkspaceTextStyle::footnote, {C::ink}, m_loaded);
        heading->setTextStyle(WorkspaceTextStyle::footnote, QFont::DemiBold);
        group->addWidget(heading);
        auto *editor = new QPlainTextEdit(m_loaded);
        editor->setObjectName(u"instructions."_s + suffix);
        editor->setAccessibleName(name);
        editor->setMinimumHeight(64);
        editor->setMaximumHeight(120);
        // Tab moves to the next control instead of typing a tab character, so the keyboard can
        // leave the editor.
        editor->setTabChangesFocus(true);
        group->addWidget(editor);
        auto *counter = new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, m_loaded);
        group->addWidget(counter);
        loaded->addLayout(group);
        m_fields.append({target, editor, counter});
        // The target is copied into the handler because the binding refers to the local list,
        // which is gone once the constructor returns. Without a draft there is nothing to write
        // to, so the edit is ignored.
        connect(editor, &QPlainTextEdit::textChanged, this, [this, editor, target = target] {
            if (!m_store || !m_store->draft())
                return;
            const QString text = limited(editor->toPlainText());
            if (text == m_store->draft()->text(target))
                return;
            m_store->set(text, target);
            render(); // shows what the store kept, cut or emptied
        });
    }
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    m_save = new WorkspaceButton(u"Save instructions"_s, m_loaded);
    m_save->setObjectName(u"instructions.save"_s);
    m_discard = new WorkspaceButton(u"Discard"_s, m_loaded);
    m_discard->setObjectName(u"instructions.discard"_s);
    m_status = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_loaded);
    m_status->setObjectName(u"instructions.status"_s);
    actions->addWidget(m_save);
    actions->addWidget(m_discard);
    actions->addWidget(m_status, 1);
    loaded->addLayout(actions);
    m_error = callout(QString(), C::warning, m_loaded);
    m_error->setObjectName(u"instructions.error"_s);
    loaded->addWidget(m_error);
    column->addWidget(m_loaded);

    m_failed = new QWidget(this);
    auto *failed = new QVBoxLayout(m_failed);
    failed->setContentsMargins(0, 0, 0, 0);
    failed->setSpacing(12);
    m_failure = callout(QString(), C::secondary, m_failed);
    failed->addWidget(m_failure);
    auto *retry = new WorkspaceButton(u"Try again"_s, m_failed);
    retry->setObjectName(u"instructions.retry"_s);
    auto *retryRow = new QHBoxLayout;
    retryRow->addWidget(retry);
    retryRow->addStretch();
    failed->addLayout(retryRow);
    column->addWidget(m_failed);

    m_signedOut = callout(u"Sign in to add your own wording for a style or for summaries."_s, C::secondary, this);
    column->addWidget(m_signedOut);

    connect(m_save, &QPushButton::clicked, this, [this] { runDetached(m_store, &saving); });
    connect(m_discard, &QPushButton::clicked, this, [this] {
        if (m_store)
            m_store->discard();
    });
    connect(retry, &QPushButton::clicked, this, &InstructionsSettings::load);
    if (store)
        connect(store, &InstructionsStore::changed, this, &InstructionsSettings::render);
    render();
}

// Loading starts when the page is shown, not when it is built, so a page that is never opened asks
// for nothing.
void InstructionsSettings::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    load();
}

// Shared by showEvent() and the Try again button. A missing store needs no test here, since
// runDetached() checks the pointer before it calls the step.
void InstructionsSettings::load()
{
    runDetached(m_store, &loading);
}

// Exactly one panel is chosen: a draft wins, then an error, and otherwise the sign-in sentence. An
// error that arrives while a draft exists therefore leaves the editors in place and appears below
// them.
void InstructionsSettings::render()
{
    const InstructionsStore *store = m_store;
    const bool hasDraft = store && store->draft();
    m_loaded->setVisible(hasDraft);
    m_failed->setVisible(!hasDraft && store && store->error());
    m_signedOut->setVisible(!hasDraft && !(store && store->error()));
    if (!store)
        return;
    if (!hasDraft) {
        m_failure->setText(store->error().value_or(QString()));
        return;
    }
    for (const Field &field : m_fields) {
        const QString text = store->draft()->text(field.target);
        // setPlainText() resets the cursor and the undo history, so it is used only when the
        // editor and draft differ; ordinary typing, already in the draft, is left alone.
        if (field.editor->toPlainText() != text) {
            // Without the blocker, setting the text would emit textChanged and run the edit
            // handler from within render(). The cursor goes to the end afterwards because
            // setPlainText() leaves it at the start.
            const QSignalBlocker blocking(field.editor);
            field.editor->setPlainText(text);
            field.editor->moveCursor(QTextCursor::End);
        }
        // Editing is off while the store is busy, so the draft cannot be changed from here during
        // a save.
        field.editor->setEnabled(!store->busy());
        field.counter->setText(QString::number(text.size()) + u" / "_s + QString::number(SyncInstructions::maximumLength));
    }
    m_save->setText(store->busy() ? u"Saving…"_s : u"Save instructions"_s);
    // Save and Discard share one condition: there must be unsaved changes and no operation under
    // way.
    const bool actionable = !store->busy() && store->dirty();
    m_save->setEnabled(actionable);
    m_discard->setEnabled(actionable);
    // A message from the store takes precedence over the unsaved hint, and with neither the status
    // is emptied.
    m_status->setText(store->message() ? *store->message() : store->dirty() ? u"Unsaved instructions"_s : QString());
    m_error->setText(store->error().value_or(QString()));
    m_error->setVisible(store->error().has_value());
}

// Shows its sentence only while the store reports a failed load. The handler also runs once
// directly, so the note starts in the right state, and with a null store it stays hidden.
InstructionsNote::InstructionsNote(InstructionsStore *store, QWidget *parent) : QWidget(parent), m_store(store)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, this);
    label->setObjectName(u"capture.instructions-note"_s);
    row->addWidget(label);
    // Emptied while hidden: assistive tools still list a hidden label and would read its sentence.
    const auto follow = [this, label] {
        const bool failed = m_store && m_store->loadFailed();
        label->setText(failed ? InstructionsStore::notLoadedNote : QString());
        // Comes after setText() because it passes on the label's current text.
        announceName(label, label->text());
        setVisible(failed);
    };
    if (store)
        connect(store, &InstructionsStore::changed, this, follow);
    follow();
}

} // namespace quenmar
