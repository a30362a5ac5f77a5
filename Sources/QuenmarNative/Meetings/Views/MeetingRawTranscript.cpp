#include "QuenmarNative/Meetings/Views/MeetingRawTranscript.h"

#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

QColor color(const WorkspaceAdaptiveColor &c)
{
    return WorkspaceAppearance::shared()->color(c);
}

} // namespace

MeetingRawTranscript::MeetingRawTranscript(QWidget *parent) : MeetingText(parent), m_filling(new QTimer(this))
{
    // Nothing to undo in a read-only text, and recording each batch would cost as much as writing it.
    document()->setUndoRedoEnabled(false);
    setTallest(tallest);
    // A timer rather than a posted call: the next batch waits for input and painting.
    m_filling->setInterval(0);
    connect(m_filling, &QTimer::timeout, this, &MeetingRawTranscript::writeMore);
    // The reader's own scrolling ends the wish to keep the highlighted turn in view.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { m_reveal.reset(); });

    m_label.setFont(workspaceFont(WorkspaceTextStyle::footnote, QFont::DemiBold));
    m_label.setForeground(color(WorkspaceColor::secondary));
    m_chip.setFont(workspaceFont(WorkspaceTextStyle::footnote));
    m_chip.setForeground(color(WorkspaceColor::ink));
    m_chip.setBackground(color(WorkspaceColor::line));
    m_body.setFont(workspaceFont(WorkspaceTextStyle::title3));
    m_body.setForeground(color(WorkspaceColor::ink));
    m_link = m_chip;
    m_link.setBackground(Qt::transparent);
    m_link.setForeground(color(WorkspaceColor::buttonAccent));
    m_link.setAnchor(true);
    m_link.setFontUnderline(true);
}

void MeetingRawTranscript::setTurns(const SavedTranscript &meeting, const std::optional<QUuid> &sourceID)
{
    m_filling->stop();
    m_fillAfterPaint = false;
    document()->clear();
    m_blocks.clear();
    m_written = 0;
    const qreal ratio = devicePixelRatioF();
    for (const QString &name : {u"mic"_s, u"speaker.wave.2"_s, u"waveform"_s})
        document()->addResource(QTextDocument::ImageResource, QUrl(u"symbol:"_s + name),
                                WorkspaceSymbols::pixmap(name, QSize(12, 12), color(WorkspaceColor::secondary), ratio));
    m_turns.emplace(meeting, sourceID);
    const std::optional<qsizetype> highlighted = m_turns->highlighted();
    m_reveal.reset();
    if (highlighted)
        m_reveal = sourceID;
    // The turn to bring into view is written with the first screen, however far in it is.
    write(std::max<qsizetype>(firstScreen, highlighted ? *highlighted + 1 : 0));
    if (isComplete()) {
        Q_EMIT completed();
        return;
    }
    // The rest waits for the first screen to be painted, so the reader sees it before any batch
    // is written; a text that is not painted soon (hidden, scrolled away) is written all the same.
    m_fillAfterPaint = true;
    QTimer::singleShot(unpaintedWait, this, [this] { startFilling(); });
}

void MeetingRawTranscript::startFilling()
{
    if (!m_fillAfterPaint)
        return;
    m_fillAfterPaint = false;
    if (!isComplete())
        m_filling->start();
}

void MeetingRawTranscript::paintEvent(QPaintEvent *event)
{
    MeetingText::paintEvent(event);
    startFilling();
}

void MeetingRawTranscript::writeMore()
{
    write(m_written + batch);
    if (isComplete()) {
        m_filling->stop();
        Q_EMIT completed();
    }
}

void MeetingRawTranscript::write(qsizetype until)
{
    if (!m_turns)
        return;
    until = std::min(until, m_turns->size());
    if (until <= m_written)
        return;
    // Text written where the reader's cursor stands would carry it along, and the view with it:
    // the selection and the scrolling are put back as they were.
    const int anchor = textCursor().anchor(), position = textCursor().position();
    const int scrolled = verticalScrollBar()->value();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    for (; m_written < until; ++m_written) {
        const MeetingConversation::Turn turn = m_turns->at(m_written);
        const bool first = m_written == 0;
        QTextBlockFormat head;
        head.setTopMargin(first ? 0 : 12);
        head.setLeftMargin(12);
        head.setRightMargin(12);
        if (turn.highlighted)
            head.setBackground(color(WorkspaceColor::canvas));
        QTextBlockFormat rest = head;
        rest.setTopMargin(5);
        if (first)
            cursor.setBlockFormat(head);
        else
            cursor.insertBlock(head);
        m_blocks.insert(turn.id, cursor.blockNumber());
        cursor.insertText(turn.label, m_label);
        cursor.insertText(u"   "_s, m_label);
        cursor.insertText(u" "_s, m_chip);
        QTextImageFormat symbol;
        symbol.setName(u"symbol:"_s + turn.symbol);
        symbol.setWidth(12);
        symbol.setHeight(12);
        symbol.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(symbol);
        cursor.insertText(u" "_s + turn.time + u" "_s, m_chip);
        cursor.insertBlock(rest);
        cursor.insertText(turn.text, m_body);
        if (turn.echo) {
            cursor.insertBlock(rest);
            cursor.insertText(u" Echo "_s, m_chip);
            cursor.insertText(u"  "_s, m_body);
            QTextCharFormat href = m_link;
            href.setAnchorHref(u"not-echo:"_s + turn.id.toString(QUuid::WithoutBraces).toUpper());
            cursor.insertText(u"Not an echo"_s, href);
        }
    }
    cursor.endEditBlock();
    if (textCursor().anchor() != anchor || textCursor().position() != position) {
        QTextCursor kept(document());
        kept.setPosition(anchor);
        kept.setPosition(position, QTextCursor::KeepAnchor);
        setTextCursor(kept);
        verticalScrollBar()->setValue(scrolled);
    }
}

void MeetingRawTranscript::resizeEvent(QResizeEvent *event)
{
    MeetingText::resizeEvent(event);
    reveal();
}

void MeetingRawTranscript::showEvent(QShowEvent *event)
{
    // Showing scrolls to the text cursor at the start; the wanted turn comes after.
    MeetingText::showEvent(event);
    reveal();
}

void MeetingRawTranscript::reveal()
{
    if (!m_reveal || !m_blocks.contains(*m_reveal))
        return;
    // Laid out only as far as the turn, which is the least a scroll to it needs.
    const QTextBlock block = document()->findBlockByNumber(m_blocks.value(*m_reveal));
    const QRectF box = document()->documentLayout()->blockBoundingRect(block);
    const int top = std::max(0, int(box.center().y()) - viewport()->height() / 2);
    // The scroll range follows the layout's reports a moment later; it reaches the turn already.
    QScrollBar *bar = verticalScrollBar();
    if (bar->maximum() < top)
        bar->setMaximum(top);
    bar->setValue(top);
}

QRect MeetingRawTranscript::turnRect(const QUuid &id) const
{
    if (!m_blocks.contains(id))
        return {};
    const QTextBlock block = document()->findBlockByNumber(m_blocks.value(id));
    const QRectF box = document()->documentLayout()->blockBoundingRect(block);
    const QRect drawn =
        box.toAlignedRect().translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value()) & viewport()->rect();
    if (drawn.isEmpty())
        return {};
    return QRect(viewport()->mapTo(this, drawn.topLeft()), drawn.size());
}

} // namespace quenmar
