/*
 * Shows dictated text as it grows, with a scroll position that either follows the end or stays
 * where the reader left it. setText() hands the text to update(), which renders it only if it
 * changed, restores the selection, and then either restores the scroll place or goes to the end.
 * m_updating marks scrolling done by the code itself, so scrolled() takes only other movements for
 * the reader's. When following stops or resumes, followingChanged shows or hides the jump button,
 * whose click turns following on again.
 */
#include "QuenmarNative/History/Views/LiveDictationView.h"

#include "QuenmarNative/History/Views/SelectableText.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/History/DictationParagraphs.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

// The kind of view is chosen here for good: without an initial onAction a plain QTextEdit is made,
// and later calls of setAction() have no effect on it.
LiveDictationTextView::LiveDictationTextView(Options options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    if (m_options.onAction) {
        auto *selection = SelectionTextView::scrollable(this);
        m_view = selection;
    } else {
        m_view = new QTextEdit(this);
        m_view->setReadOnly(true);
        m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_view->setFrameShape(QFrame::NoFrame);
        m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_view->viewport()->setAutoFillBackground(false);
    }
    // The reader cannot edit, so an undo history would only record renders.
    m_view->setUndoRedoEnabled(false);
    m_view->document()->setDocumentMargin(0);
    m_view->setContentsMargins(0, 6, 0, 6);
    m_view->setObjectName(m_options.identifier);
    m_view->setAccessibleName(m_options.label);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    setAction(m_options.onAction, m_options.offersActions);

    QScrollBar *bar = m_view->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, &LiveDictationTextView::scrolled);
    // A resize or a longer text moves the end: while following, the view stays on it.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_following && !m_updating)
            scrollToEnd();
    });
}

RichTextValue LiveDictationTextView::dictationRendering(const QString &text)
{
    return RichTextValue(DictationParagraphs::format(text), {});
}

void LiveDictationTextView::setFollowing(bool following)
{
    if (m_following == following)
        return;
    // Set before the signal, because LiveDictationView::render() reads following() when it
    // arrives.
    m_following = following;
    Q_EMIT followingChanged(following);
    // The text is the one already shown, so update() skips rendering and only scrolls to the end.
    if (following && m_source)
        update(*m_source);
}

void LiveDictationTextView::setAction(std::optional<Action> action, bool offersActions)
{
    auto *selection = qobject_cast<SelectionTextView *>(m_view);
    if (!selection)
        return;
    selection->offersActions = offersActions;
    selection->onAction = action ? *action : Action([](SelectionAction, const QString &) {});
}

bool LiveDictationTextView::update(const QString &text)
{
    const bool changed = !m_source || *m_source != text;
    // An unchanged text still goes on while following, because the view may have to be brought
    // back to the end.
    if (!changed && !m_following)
        return false;
    // Rendering and restoring can move the scroll bar; without the flag scrolled() could take that
    // for the reader and stop following.
    m_updating = true;
    if (changed) {
        const QTextCursor old = m_view->textCursor();
        const int location = old.selectionStart();
        const int length = old.selectionEnd() - old.selectionStart();
        const int place = m_view->verticalScrollBar()->value();
        m_source = text;
        QTextDocument &document = *m_view->document();
        m_options.render(text).writeTo(document);
        applyTranscriptParagraphs(document);
        // The whole text laid out now, so the scroll range is final before the place is restored.
        document.documentLayout()->blockBoundingRect(document.lastBlock());
        // The selection stays inside a text that got shorter.
        const int size = int(document.characterCount() - 1);
        // With a size of 12, an old selection at 10 of length 5 keeps 2 characters. With a size of
        // 8 it becomes an empty one at 8, since size - location is -2 and is raised to 0.
        const int start = std::min(location, size);
        const int kept = std::max(0, std::min(length, size - location));
        QTextCursor cursor(&document);
        cursor.setPosition(start);
        cursor.setPosition(start + kept, QTextCursor::KeepAnchor);
        m_view->setTextCursor(cursor);
        if (!m_following) {
            // Setting the cursor may have scrolled the view, so the old place is restored after
            // it.
            m_view->verticalScrollBar()->setValue(place);
            m_updating = false;
            return true;
        }
    }
    scrollToEnd();
    m_updating = false;
    return changed;
}

void LiveDictationTextView::scrollToEnd()
{
    // The flag returns to its earlier value rather than to false, because update() calls this
    // while its own flag is still set.
    const bool was = std::exchange(m_updating, true);
    QScrollBar *bar = m_view->verticalScrollBar();
    bar->setValue(bar->maximum());
    m_updating = was;
}

void LiveDictationTextView::scrolled()
{
    if (m_updating)
        return;
    QScrollBar *bar = m_view->verticalScrollBar();
    // Exactly 24 from the end still follows: with a maximum of 500, a value of 476 follows and 475
    // stops.
    if (m_following && bar->maximum() - bar->value() > followSlack) {
        m_following = false;
        Q_EMIT followingChanged(false);
    }
}

LiveDictationView::LiveDictationView(QWidget *parent)
    : QWidget(parent)
    , m_text(new LiveDictationTextView({.label = QStringLiteral("Live dictation"), .identifier = QStringLiteral("transcript.text")}, this))
    , m_jump(new QToolButton(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(m_text);
    m_jump->setText(QStringLiteral("Jump to latest"));
    m_jump->setAccessibleName(QStringLiteral("Jump to latest"));
    m_jump->setToolTip(QStringLiteral("Scroll to the latest words"));
    m_jump->setObjectName(QStringLiteral("transcript.follow-live"));
    m_jump->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_jump->setAutoRaise(true);
    m_jump->setFont(workspaceFont(WorkspaceTextStyle::callout));
    m_jump->setIcon(WorkspaceSymbols::icon(QStringLiteral("arrow.down"), WorkspaceColor::ink.resolve(workspaceScheme(this))));
    // Its room stays while it is hidden: the page that follows the words keeps it in view, so it
    // appears on screen when following stops rather than below the window's status strip.
    QSizePolicy keep = m_jump->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_jump->setSizePolicy(keep);
    column->addWidget(m_jump, 0, Qt::AlignRight);
    connect(m_jump, &QToolButton::clicked, m_text, [this] { m_text->setFollowing(true); });
    connect(m_text, &LiveDictationTextView::followingChanged, this, &LiveDictationView::render);
    m_text->setFixedHeight(heightFor(QString()));
    render();
}

int LiveDictationView::heightFor(const QString &text)
{
    // The prefix bounds the count for a long dictation. 194 characters make 2 + 1 = 3 lines, 84,
    // raised to 110; 260 make 5 lines, 140; 700 make 11 lines, 308, lowered to 300.
    const qsizetype characters = Text::graphemeCount(Text::graphemePrefix(text, 700));
    const qsizetype lines = characters / 65 + 1;
    return int(std::clamp<qsizetype>(lines * 28, 110, 300));
}

void LiveDictationView::setText(const QString &text)
{
    // update() returns false when it merely scrolled, so the height stays. A new height can change
    // the scroll range, and the rangeChanged handler then keeps a following view at the end.
    if (m_text->update(text))
        m_text->setFixedHeight(heightFor(text));
}

void LiveDictationView::render()
{
    m_jump->setVisible(!m_text->following());
}

} // namespace quenmar
