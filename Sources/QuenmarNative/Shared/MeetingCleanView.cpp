/*
 * Turns cleaned meeting blocks into one formatted text document and shows it beneath a cleanup
 * status line. MeetingCleanTranscript hands its block list to the writer in MeetingCleanLayout,
 * which splits a block into rows through MeetingCleanBlock and writes them as paragraphs at a
 * cursor. The document's layout reports its size back to MeetingText, which fixes its own height
 * from that, up to an optional cap. Cleanup states go separately to MeetingCleanupHeader, which
 * chooses the widgets to show. Selected words travel from the context menu through
 * addSelectionActions to the callback the owner supplied.
 */
#include "QuenmarNative/Shared/MeetingCleanView.h"

#include "QuenmarCore/Meetings/MeetingCleanBlock.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace MeetingCleanLayout {

// Index 3 gives "meeting.transcript.text.3"; passed on to lines(), that becomes the prefix of the
// row identifiers, such as "meeting.transcript.text.3.0" for the first row.
QString blockIdentifier(qsizetype index)
{
    return u"meeting.transcript.text."_s + QString::number(index);
}

// Uses the same row split and the same choice of marks as write(), so a change to the marks has to
// be made in both. With identifier "b", a second row numbered 2 becomes identifier "b.1" with mark
// "2.".
QList<MeetingCleanLine> lines(const QString &block, const QString &identifier)
{
    QList<MeetingCleanLine> out;
    const QList<MeetingCleanBlock::Row> rows = MeetingCleanBlock::rows(block);
    for (qsizetype m = 0; m < rows.size(); ++m) {
        MeetingCleanLine line;
        line.identifier = identifier + u'.' + QString::number(m);
        // The visitor reads the text from whichever row type is held; a row that is neither bullet
        // nor number keeps an empty mark.
        std::visit(
            [&line](const auto &row) {
                using T = std::decay_t<decltype(row)>;
                line.text = row.text;
                if constexpr (std::is_same_v<T, MeetingCleanBlock::Bullet>)
                    line.mark = u"•"_s;
                else if constexpr (std::is_same_v<T, MeetingCleanBlock::Number>)
                    line.mark = QString::number(row.number) + u'.';
            },
            rows[m]);
        out.append(std::move(line));
    }
    return out;
}

namespace {

// The formats a refresh writes with, made once for all its blocks rather than once a line.
struct Formats
{
    QTextCharFormat text;
    QTextCharFormat mark;
    QTextBlockFormat blocks[3][2]; // by top margin (first, block, line) and by lead mark

    // Reads the appearance at construction, so the mark colour is that of the moment; text already
    // written keeps its colour until it is written again.
    Formats()
    {
        text.setFont(workspaceFont(WorkspaceTextStyle::title3));
        mark = text;
        mark.setForeground(WorkspaceAppearance::shared()->color(WorkspaceColor::secondary));
        // No gap above the first row of the document, 18 above a later block's first row, and 8
        // between rows of one block.
        const qreal tops[3] = {0, 18, 8};
        for (int t = 0; t < 3; ++t) {
            for (int led = 0; led < 2; ++led) {
                blocks[t][led].setTopMargin(tops[t]);
                if (led)
                    blocks[t][led].setLeftMargin(12);
            }
        }
    }
};

// Writes one paragraph per row at the cursor, which is expected to stand at the end of what was
// written before. The caller says whether this is the document's first block, since that decides
// the top margin.
void write(QTextCursor &cursor, const QString &block, bool first, const Formats &formats)
{
    const QList<MeetingCleanBlock::Row> rows = MeetingCleanBlock::rows(block);
    for (qsizetype m = 0; m < rows.size(); ++m) {
        QString lead;
        std::visit(
            [&](const auto &row) {
                using T = std::decay_t<decltype(row)>;
                if constexpr (std::is_same_v<T, MeetingCleanBlock::Bullet>)
                    lead = u"•"_s;
                else if constexpr (std::is_same_v<T, MeetingCleanBlock::Number>)
                    lead = QString::number(row.number) + u'.';
            },
            rows[m]);
        // In the first block, row 0 takes margin 0 and row 1 takes 8; row 0 of the second block
        // takes 18. A row with a mark also gets the left margin of 12.
        const QTextBlockFormat &format = formats.blocks[first && m == 0 ? 0 : (m == 0 ? 1 : 2)][lead.isEmpty() ? 0 : 1];
        // An empty QTextDocument already holds one block, so the first row formats that one;
        // inserting another would leave a blank paragraph on top.
        if (cursor.position() == 0 && cursor.block().text().isEmpty())
            cursor.setBlockFormat(format);
        else
            cursor.insertBlock(format);
        // The mark is ordinary document text, so it is selected and copied along with the row.
        if (!lead.isEmpty())
            cursor.insertText(lead + u"  "_s, formats.mark);
        std::visit([&](const auto &row) { cursor.insertText(row.text, formats.text); }, rows[m]);
    }
}

} // namespace

// Builds the formats anew on each call, which suits a single block; setBlocks() makes them once
// and calls write() itself.
void append(QTextCursor &cursor, const QString &block, bool first)
{
    write(cursor, block, first, Formats());
}

} // namespace MeetingCleanLayout

// The colours are written into the string as hex names, so a change of scheme shows only after the
// style is built and applied again. The accent serves as both fill and border of the checked
// button.
QString segmentedStyle()
{
    const WorkspaceAppearance *look = WorkspaceAppearance::shared();
    return u"QPushButton { border: 1px solid %1; padding: 4px 14px; background: %2; color: %3; }"
           u"QPushButton:checked { background: %4; color: %5; border-color: %4; }"_s
        .arg(look->color(WorkspaceColor::line).name(), look->color(WorkspaceColor::surface).name(),
             look->color(WorkspaceColor::ink).name(), look->color(WorkspaceColor::buttonAccent).name(),
             look->color(WorkspaceColor::onAction).name());
}

// Creates the widgets once and leaves it to setState() to show or hide them. Both buttons run the
// same callback without an argument, so the receiver has to know from its own state which action
// was meant.
MeetingCleanupHeader::MeetingCleanupHeader(MeetingCleanup state, std::function<void()> onAction, QWidget *parent)
    : QWidget(parent), m_onAction(std::move(onAction))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_spinner = new QProgressBar(this);
    // An empty range makes QProgressBar show a busy indicator instead of a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(16, 16);
    m_spinner->setAccessibleName(u"Cleaning up"_s);
    m_status = new WorkspaceLabel({}, WorkspaceTextStyle::footnote, {WorkspaceColor::secondary}, this);
    m_status->setObjectName(u"meeting.cleanup.status"_s);
    m_retry = new QPushButton(MeetingCleanup::retryLabel(), this);
    m_retry->setObjectName(u"meeting.cleanup.retry"_s);
    m_turnOn = new QPushButton(MeetingCleanup::turnOnLabel(), this);
    m_turnOn->setObjectName(u"meeting.cleanup.turnOn"_s);
    for (QPushButton *link : {m_retry, m_turnOn}) {
        link->setFlat(true);
        link->setStyleSheet(u"QPushButton { border: none; padding: 0; color: %1; }"_s.arg(
            WorkspaceAppearance::shared()->color(WorkspaceColor::buttonAccent).name()));
        link->setCursor(Qt::PointingHandCursor);
        link->setAccessibleName(link->text());
        connect(link, &QPushButton::clicked, this, [this] {
            if (m_onAction)
                m_onAction();
        });
    }
    row->addWidget(m_spinner);
    row->addWidget(m_status);
    row->addWidget(m_retry);
    row->addWidget(m_turnOn);
    row->addStretch(1);
    // Has to come last, since it uses the label, spinner and buttons created above.
    setState(state);
}

// A state without a message hides the whole header. Otherwise at most one of spinner, Retry and
// Turn on appears, as the state holds a single alternative; a state with a message but none of
// these three shows the text alone.
void MeetingCleanupHeader::setState(const MeetingCleanup &state)
{
    m_state = state;
    const std::optional<QString> message = state.message();
    setVisible(message.has_value());
    m_status->setText(message.value_or(QString()));
    m_status->setAccessibleName(message.value_or(QString()));
    m_spinner->setVisible(std::holds_alternative<MeetingCleanup::Pending>(state.state));
    m_retry->setVisible(std::holds_alternative<MeetingCleanup::Failed>(state.state));
    m_turnOn->setVisible(std::holds_alternative<MeetingCleanup::Off>(state.state));
}

void addSelectionActions(QMenu &menu, const QTextCursor &cursor, bool allowsCorrection,
                         std::function<void(SelectionAction, QString)> run)
{
    const std::optional<QString> words = selectionWords(cursor.selectedText());
    if (!words)
        return;
    // Copied now, so the action gets the words selected when the menu was built, even if the
    // selection changes before it runs.
    const QString selected = *words;
    menu.addSeparator();
    for (SelectionAction action : selectionActions) {
        if (action == SelectionAction::correct && !allowsCorrection)
            continue;
        QAction *item = menu.addAction(selectionTitle(action));
        // The menu is the connection's context, so the connection ends with the menu.
        QObject::connect(item, &QAction::triggered, &menu, [run, action, selected] { run(action, selected); });
    }
}

MeetingText::MeetingText(QWidget *parent) : QTextBrowser(parent)
{
    setReadOnly(true);
    // A clicked link is reported by signal rather than loaded, which would replace the meeting
    // text.
    setOpenLinks(false);
    setFrameShape(QFrame::NoFrame);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse
                            | Qt::LinksAccessibleByKeyboard);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(u"QTextBrowser { background: transparent; }"_s);
    document()->setDocumentMargin(0);
    // Bound to the layout of the present document; giving the view another document would cut it
    // off from these height updates.
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &size) {
                m_laidOut = size.height();
                fitToDocument();
            });
}

// A height of zero or less removes the cap and turns the vertical scroll bar off again.
void MeetingText::setTallest(int height)
{
    m_tallest = height;
    setVerticalScrollBarPolicy(height > 0 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    fitToDocument();
}

// Without a cap it asks the document for its size, which completes the layout. With one it uses
// the height reported so far: 500.2 gives 501 + 2 = 503, while 900 gives 902 and is cut to a cap
// of 640.
int MeetingText::fittedHeight() const
{
    if (m_tallest <= 0)
        return int(std::ceil(document()->size().height())) + 2;
    return std::min(int(std::ceil(m_laidOut)) + 2, m_tallest);
}

void MeetingText::fitToDocument()
{
    const int height = fittedHeight();
    // Setting the height can bring a resize event, which calls this method again; the comparison
    // ends that circle once the height matches.
    if (height != this->height() || minimumHeight() != height) {
        setMinimumHeight(height);
        setMaximumHeight(height);
        updateGeometry();
    }
}

QSize MeetingText::sizeHint() const
{
    return {QTextBrowser::sizeHint().width(), fittedHeight()};
}

QSize MeetingText::minimumSizeHint() const
{
    // The width may shrink to 80, but the height stays the fitted one so that a layout does not
    // squeeze the text.
    return {80, sizeHint().height()};
}

void MeetingText::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    // Setting the width lays the whole text out again, even when it is the width it has.
    if (document()->textWidth() != viewport()->width())
        document()->setTextWidth(viewport()->width());
    // A new width changes the line breaks and with them the height.
    fitToDocument();
}

void MeetingText::contextMenuEvent(QContextMenuEvent *event)
{
    // createStandardContextMenu() leaves the menu to its caller. As exec() blocks until the menu
    // closes, the menu outlives the handlers that use this view.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    if (onAction)
        addSelectionActions(*menu, textCursor(), allowsCorrection,
                            [this](SelectionAction action, QString selected) { onAction(action, selected, transcriptID); });
    menu->exec(event->globalPos());
}

// Leaves allowsCorrection at false, so the correction command is absent unless the owner turns it
// on through text(). The blocks go in last because setBlocks() needs the text view.
MeetingCleanTranscript::MeetingCleanTranscript(QStringList blocks, MeetingCleanup cleanup, std::optional<QUuid> transcriptID,
                                               std::function<void()> onCleanup, MeetingSelectionAction onAction,
                                               QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_header = new MeetingCleanupHeader(cleanup, std::move(onCleanup), this);
    m_text = new MeetingText(this);
    // As the raw turns: a long meeting scrolls within a screenful, laid out only as far as shown.
    m_text->setTallest(MeetingCleanTranscript::tallest);
    m_text->setObjectName(u"meeting.transcript.text"_s);
    m_text->setAccessibleName(u"Transcript"_s);
    m_text->transcriptID = transcriptID;
    m_text->onAction = std::move(onAction);
    column->addWidget(m_header);
    column->addWidget(m_text);
    setBlocks(blocks);
}

void MeetingCleanTranscript::setBlocks(const QStringList &blocks)
{
    // Unchanged blocks leave the document, and so the selection and scroll position, alone. The
    // second test lets an empty list through on the first call, when it equals the initial
    // m_blocks, so that the view is still hidden below.
    if (blocks == m_blocks && !m_text->document()->isEmpty())
        return;
    m_blocks = blocks;
    QTextDocument *document = m_text->document();
    document->clear();
    QTextCursor cursor(document);
    // Groups the insertions into one change, so the layout is told once rather than for each row.
    cursor.beginEditBlock();
    const MeetingCleanLayout::Formats formats;
    for (qsizetype n = 0; n < blocks.size(); ++n)
        MeetingCleanLayout::write(cursor, blocks[n], n == 0, formats);
    cursor.endEditBlock();
    m_text->setVisible(!blocks.isEmpty());
}

void MeetingCleanTranscript::setCleanup(const MeetingCleanup &cleanup)
{
    m_header->setState(cleanup);
}

} // namespace quenmar
