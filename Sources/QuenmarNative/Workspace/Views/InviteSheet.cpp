/*
 * Builds the sheet for inviting people by email and the card that opens it, both as views over an
 * InviteController. Edits and clicks go to the controller as calls such as setDraft(), commit(),
 * setNote() and send(); its changed signal then runs render(), which writes the controller's state
 * back into the widgets. Since render() also runs while the user types, it leaves the two text
 * fields and the chips alone when they already match. The text helpers come first, then the small
 * painted widgets, then the wrapping layout that places the recipient chips.
 */
#include "QuenmarNative/Workspace/Views/InviteSheet.h"

#include "QuenmarNative/Account/InviteController.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include "QuenmarCore/Store/NativeProfile.h"
#include "QuenmarCore/Support/TextUnits.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace quenmar {

namespace C = WorkspaceColor;

namespace InviteTexts {

// Noun, verb and pronoun all follow the count: 1 gives "1 address is not valid. Fix or remove it
// to send.", 3 gives "3 addresses are not valid. Fix or remove them to send." Zero would read
// oddly, so render() hides the line then.
QString invalidLine(qsizetype invalid)
{
    return QString::number(invalid) + QStringLiteral(" address") + (invalid == 1 ? QStringLiteral(" is") : QStringLiteral("es are"))
        + QStringLiteral(" not valid. Fix or remove ") + (invalid == 1 ? QStringLiteral("it") : QStringLiteral("them"))
        + QStringLiteral(" to send.");
}

// The parameter is the number of recipients above the limit, not the total, because the text asks
// for exactly that many to be removed.
QString overLimitLine(qsizetype extra)
{
    return QStringLiteral("You can invite up to %1 people at a time. Remove %2 to send.").arg(SyncInvitations::perRequest).arg(extra);
}

// Busy wins over the count. Otherwise 0 gives "Send 0 invitations", 1 "Send 1 invitation" and 3
// "Send 3 invitations".
QString sendLabel(bool busy, qsizetype valid)
{
    if (busy)
        return QStringLiteral("Sending\u2026");
    return QStringLiteral("Send %1 invitation").arg(valid) + (valid == 1 ? QString() : QStringLiteral("s"));
}

QString previewTitle(const QString &sender)
{
    return sender + QStringLiteral(" (a Quenmar user) invited you to try Quenmar");
}

// Expects a note that is already trimmed: one of blanks alone would still add "Their note:" here,
// with nothing readable under it. render() passes the same trimmed text that decides whether the
// quoted note is visible, so the two appear together.
QString previewBody(const QString &sender, const QString &trimmedNote)
{
    return sender + QStringLiteral(" thought Quenmar could be useful for your dictation and meeting notes.")
        + (trimmedNote.isEmpty() ? QString() : QStringLiteral(" Their note:"));
}

// A chip marks a bad address by colour alone, which a screen reader cannot convey, so the
// accessible name says it in words.
QString chipAccessibleName(const QString &email)
{
    return SyncInvitations::isValid(email) ? email : email + QStringLiteral(", not a valid email address");
}

// The caller compares the result with its input to learn whether anything was cut.
QString cappedNote(const QString &note)
{
    return Text::graphemePrefix(note, SyncInvitations::noteMax);
}

// Looks at the last character only: "ann," is true, "ann,bob" is false. A pasted list that does
// not end in a separator therefore does not commit until one is typed or Return is pressed.
bool endsInSeparator(const QString &draft)
{
    if (draft.isEmpty())
        return false;
    const QChar last = draft.back();
    return last == u',' || last == u' ' || last == u';' || last == u'\n';
}

} // namespace InviteTexts

namespace {

// One recipient: the address elided in the middle and its remove button, in a ringed capsule.
class InviteChipView final : public QWidget
{
public:
    // Validity is settled once, here. A chip's address does not change afterwards; renderChips()
    // makes new chips when the list differs.
    InviteChipView(const QString &email, std::function<void()> remove, QWidget *parent)
        : QWidget(parent), m_valid(SyncInvitations::isValid(email)), m_email(email)
    {
        setAccessibleName(InviteTexts::chipAccessibleName(email));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 6, 10, 6);
        row->setSpacing(4);
        // The label starts empty because elide() fills it; the tooltip keeps the full address for
        // when the middle is cut out.
        m_label = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {m_valid ? C::ink : C::warning}, this);
        m_label->setToolTip(email);
        row->addWidget(m_label, 1);
        auto *close = m_close = new QToolButton(this);
        close->setAutoRaise(true);
        close->setCursor(Qt::PointingHandCursor);
        const QString name = QStringLiteral("Remove ") + email;
        close->setToolTip(name);
        close->setAccessibleName(name);
        close->setIcon(WorkspaceSymbols::pixmap(QStringLiteral("xmark.circle.fill"), {12, 12},
                                                (m_valid ? C::ink : C::warning).resolve(workspaceScheme(this)), devicePixelRatioF()));
        connect(close, &QToolButton::clicked, this, [remove = std::move(remove)] { remove(); });
        row->addWidget(close);
        setMaximumWidth(480);
        // Gives the label a text before the first resize; resizeEvent() then fits it to the real
        // width.
        elide();
    }

    // Measures the full address rather than the elided text, so a chip that was once narrow can
    // ask for its whole width again. The sum mirrors the row's margins and spacing: a 150 px
    // address with a 20 px button asks for 150 + 1 + 10 + 4 + 20 + 10 = 195. Change the constants
    // together with the constructor, including the 480 cap.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(m_label->font());
        return QSize(std::min(480, metrics.horizontalAdvance(m_email) + 1 + 10 + 4 + m_close->sizeHint().width() + 10),
                     QWidget::sizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        // The base call comes first, then the text is cut again for the new size. The new label
        // text cannot start a loop of resizes, since sizeHint() depends on m_email and not on what
        // the label shows.
        QWidget::resizeEvent(event);
        elide();
    }
    // The ring is two filled capsules, the inner one inset by a pixel with a radius one smaller so
    // that both curves stay parallel. At a height of 30 the outer radius is 15, and the inner
    // capsule is 28 high with a radius of 14.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        const QRectF outer = QRectF(rect());
        const qreal radius = outer.height() / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush((m_valid ? C::line : C::warning).resolve(scheme));
        painter.drawRoundedRect(outer, radius, radius);
        painter.setBrush(C::surface.resolve(scheme));
        painter.drawRoundedRect(outer.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }

private:
    void elide()
    {
        // The floor of 24 px keeps the elision from being asked for no room at all while the label
        // is still tiny.
        const int room = std::max(24, m_label->width());
        m_label->setText(QFontMetrics(m_label->font()).elidedText(m_email, Qt::ElideMiddle, room));
    }

    bool m_valid;
    QString m_email;
    WorkspaceLabel *m_label = nullptr;
    QToolButton *m_close = nullptr;
};

// The e-mail's button, which the preview only shows.
class PreviewPill final : public QLabel
{
public:
    explicit PreviewPill(QWidget *parent) : QLabel(QStringLiteral("Try Quenmar"), parent)
    {
        setFont(workspaceFont(WorkspaceTextStyle::callout, QFont::DemiBold));
        setContentsMargins(12, 5, 12, 5);
        // A fixed size keeps the preview's column from stretching the pill to its full width.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    // Replaces the label's own painting altogether, so the text has to be drawn here too.
    // contentsRect() leaves out the margins set in the constructor, which also make up the padding
    // in the size hint.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.setPen(Qt::NoPen);
        painter.setBrush(C::buttonAccent.resolve(scheme));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        painter.setPen(C::onAction.resolve(scheme));
        painter.setFont(font());
        painter.drawText(contentsRect(), Qt::AlignCenter, text());
    }
};

// A surface box with a 1-px line, for the note and the preview.
class OutlinedBox final : public QWidget
{
public:
    OutlinedBox(qreal radius, QWidget *parent) : QWidget(parent), m_radius(radius) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        painter.setPen(QPen(C::line.resolve(scheme), 1));
        painter.setBrush(C::surface.resolve(scheme));
        // A 1-px pen is centred on its path, so the path is moved in by half a pixel. In a box 100
        // wide it runs from 0.5 to 99.5 and the line covers whole pixels from 0 to 100; without
        // the inset half of it would be clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    qreal m_radius;
};

// The quoted note: a 2-px bar along its leading edge.
class QuotedNote final : public WorkspaceLabel
{
public:
    explicit QuotedNote(QWidget *parent) : WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::ink}, parent)
    {
        wrapping();
        // The left margin holds the text 8 px clear of the 2-px bar that paintEvent() adds over
        // the label.
        setContentsMargins(10, 0, 0, 0);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        WorkspaceLabel::paintEvent(event);
        QPainter(this).fillRect(QRect(0, 0, 2, height()), C::line.resolve(workspaceScheme(this)));
    }
};

// Return in the recipients field commits the draft.
class RecipientsField final : public QLineEdit
{
public:
    RecipientsField(std::function<void()> commit, QWidget *parent) : QLineEdit(parent), m_commit(std::move(commit)) {}

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return stops here and does not reach the base class. Passed on, it could travel up to
        // the dialog, where Return presses the default button.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            m_commit();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    std::function<void()> m_commit;
};

// Makes the wrapping labels used throughout the sheet and the card. The parent owns the result.
// Without a weight the text style keeps its own; with one, the style is applied a second time to
// override it.
WorkspaceLabel *line(const QString &text, WorkspaceTextStyle style, WorkspaceAdaptiveColor colour, QWidget *parent,
                     std::optional<QFont::Weight> weight = std::nullopt)
{
    auto *label = new WorkspaceLabel(text, style, {colour}, parent);
    if (weight)
        label->setTextStyle(style, weight);
    label->wrapping();
    return label;
}

} // namespace

// The spacing serves both between chips in a row and between rows.
InviteFlow::InviteFlow(int spacing, QWidget *parent) : QLayout(parent), m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

// Deletes the layout items only; the chips themselves are children of the box they sit in.
InviteFlow::~InviteFlow()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void InviteFlow::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

// An index out of range must give null and not assert, because loops that empty the layout call
// takeAt(0) until they get null.
QLayoutItem *InviteFlow::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

// Works out the rows without moving anything, so that size queries and setGeometry() share one
// calculation. With a width of 520, a gap of 8 and three items of 200 by 30, the first two go to x
// 0 and 208; the third would end at 616, so it starts a row at y 38. The size is then 408 by 68.
InviteFlow::Placement InviteFlow::layout(std::optional<int> available) const
{
    // With no width given, as for sizeHint(), the rows are laid out for 520 px.
    const int width = available.value_or(520);
    Placement out;
    int x = 0, y = 0, rowHeight = 0, used = 0;
    for (QLayoutItem *item : m_items) {
        // An item wider than the row is shrunk to it. The bound stays at 1 or more, even before
        // the layout has been given a width.
        const QSize size = item->sizeHint().boundedTo(QSize(std::max(width, 1), QWIDGETSIZE_MAX));
        // The first item of a row never wraps, so no empty row can come before it.
        if (x > 0 && x + size.width() > width) {
            y += rowHeight + m_gap;
            x = 0;
            rowHeight = 0;
        }
        out.origins.append(QPoint(x, y));
        rowHeight = std::max(rowHeight, size.height());
        x += size.width() + m_gap;
        // x already includes the gap after this item, which is not part of the row's width.
        used = std::max(used, x - m_gap);
    }
    out.size = m_items.isEmpty() ? QSize(0, 0) : QSize(used, y + rowHeight);
    return out;
}

QSize InviteFlow::sizeHint() const
{
    return layout(std::nullopt).size;
}

// Asking for no minimum lets the box get narrower than its widest chip. A long address is then
// shrunk and elided instead of pushing the column wider.
QSize InviteFlow::minimumSize() const
{
    return QSize(0, 0);
}

int InviteFlow::heightForWidth(int width) const
{
    return layout(width).size.height();
}

void InviteFlow::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const Placement placement = layout(rect.width());
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        // Must repeat the bound used in layout(). With a different size here, chips would overlap
        // or leave holes at origins computed for other widths.
        const QSize size = m_items[i]->sizeHint().boundedTo(QSize(std::max(rect.width(), 1), QWIDGETSIZE_MAX));
        m_items[i]->setGeometry(QRect(rect.topLeft() + placement.origins[i], size));
    }
}

// The widgets are all built first and filled by render() afterwards, so the build functions can
// leave variable texts empty.
InviteSheet::InviteSheet(InviteController *invites, QWidget *parent) : QDialog(parent), m_invites(invites)
{
    setObjectName(QStringLiteral("invite.sheet"));
    setWindowTitle(QStringLiteral("Invite by email"));
    setWindowModality(Qt::WindowModal);
    // The size is fixed, so longer content goes into the scroll area below and the header with
    // Done stays in view.
    setFixedSize(600, 640);
    setPalette(WorkspaceAppearance::shared()->palette());
    connect(WorkspaceAppearance::shared(), &WorkspaceAppearance::changed, this,
            [this] { setPalette(WorkspaceAppearance::shared()->palette()); });

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);
    auto *header = new QHBoxLayout;
    auto *title = new WorkspaceLabel(QStringLiteral("Invite by email"), WorkspaceTextStyle::title2, {C::ink}, this);
    title->setTextStyle(WorkspaceTextStyle::title2, QFont::Bold);
    header->addWidget(title);
    header->addStretch();
    auto *done = new WorkspaceButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("invite.done"));
    // Escape closes the sheet as Done does: the dialog's own cancel key.
    done->setAutoDefault(false);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    outer->addLayout(header);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the content width constant; one that came and went would
    // change the width and could wrap the chips differently.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *content = new QWidget(scroll);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(16);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    m_verify = line(QStringLiteral("Verify your email to send invitations."), WorkspaceTextStyle::callout, C::secondary, content);
    column->addWidget(m_verify);

    // Each of these appends to the column, so their order is the order on screen. All must have
    // run before render(), which uses their widgets unchecked.
    buildRecipients(column, content);
    buildNote(column, content);
    buildPreview(column, content);
    buildSend(column, content);
    buildResult(column, content);
    column->addStretch();

    connect(invites, &InviteController::changed, this, &InviteSheet::render);
    // Shows the present state at once, without waiting for the next change.
    render();
}

// The recipients' chips and field, with what the field holds that cannot be sent.
void InviteSheet::buildRecipients(QVBoxLayout *column, QWidget *content)
{
    auto *recipients = new QVBoxLayout;
    recipients->setSpacing(8);
    recipients->addWidget(line(QStringLiteral("Recipients"), WorkspaceTextStyle::callout, C::ink, content, QFont::DemiBold));
    m_chipBox = new QWidget(content);
    m_chipBox->setAccessibleName(QStringLiteral("Recipients added"));
    m_flow = new InviteFlow(8, m_chipBox);
    recipients->addWidget(m_chipBox);
    m_recipients = new RecipientsField([this] {
        if (m_invites)
            m_invites->commit();
    }, content);
    m_recipients->setObjectName(QStringLiteral("invite.recipients"));
    m_recipients->setPlaceholderText(QStringLiteral("Type or paste email addresses"));
    m_recipients->setAccessibleName(QStringLiteral("Recipients"));
    // textEdited reports the user's edits only, not setText(), so a draft written back by render()
    // does not return here as new input.
    connect(m_recipients, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (!m_invites)
            return;
        // The draft is handed over before commit(), which takes no argument and works from what
        // the controller holds.
        m_invites->setDraft(text);
        if (InviteTexts::endsInSeparator(text))
            m_invites->commit();
    });
    recipients->addWidget(m_recipients);
    recipients->addWidget(line(QStringLiteral("Separate with a comma, space or new line. Up to %1 at a time.").arg(SyncInvitations::perRequest),
                               WorkspaceTextStyle::caption, C::secondary, content));
    m_notice = line(QString(), WorkspaceTextStyle::caption, C::secondary, content);
    m_invalid = line(QString(), WorkspaceTextStyle::caption, C::warning, content);
    m_overLimit = line(QString(), WorkspaceTextStyle::caption, C::warning, content);
    for (QWidget *w : {static_cast<QWidget *>(m_notice), static_cast<QWidget *>(m_invalid), static_cast<QWidget *>(m_overLimit)})
        recipients->addWidget(w);
    column->addLayout(recipients);
}

void InviteSheet::buildNote(QVBoxLayout *column, QWidget *content)
{
    auto *noteColumn = new QVBoxLayout;
    noteColumn->setSpacing(8);
    noteColumn->addWidget(line(QStringLiteral("Personal note (optional)"), WorkspaceTextStyle::callout, C::ink, content, QFont::DemiBold));
    auto *noteBox = new OutlinedBox(8, content);
    auto *noteInset = new QVBoxLayout(noteBox);
    noteInset->setContentsMargins(4, 4, 4, 4);
    m_note = new QPlainTextEdit(noteBox);
    m_note->setObjectName(QStringLiteral("invite.note"));
    m_note->setAccessibleName(QStringLiteral("Personal note"));
    m_note->setFont(workspaceFont(WorkspaceTextStyle::body));
    m_note->setFrameShape(QFrame::NoFrame);
    m_note->setFixedHeight(64);
    // Lets the surface painted by the outlined box show through the editor.
    m_note->viewport()->setAutoFillBackground(false);
    // Caps the text on every change, so a long paste is cut as well as typing, and passes on only
    // the capped text.
    connect(m_note, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_invites)
            return;
        const QString typed = m_note->toPlainText();
        const QString kept = InviteTexts::cappedNote(typed);
        if (kept != typed) {
            // Cut at the end without moving the cursor back to the start.
            QTextCursor cursor = m_note->textCursor();
            // Cursor positions and QString sizes both count UTF-16 units, so they compare
            // directly. With 5 units kept, a cursor at 7 goes to 5 and one at 3 stays.
            const int at = std::min<int>(cursor.position(), int(kept.size()));
            // Without the blocker setPlainText() would emit textChanged and enter this handler
            // again before the cursor is restored.
            const QSignalBlocker quiet(m_note);
            m_note->setPlainText(kept);
            // Read afresh, since the text under the earlier cursor has just been replaced.
            cursor = m_note->textCursor();
            cursor.setPosition(at);
            m_note->setTextCursor(cursor);
        }
        m_invites->setNote(kept);
    });
    noteInset->addWidget(m_note);
    noteColumn->addWidget(noteBox);
    noteColumn->addWidget(line(QStringLiteral("Plain text, up to %1 characters and three lines. Links, email addresses and long numbers "
                                              "are not allowed: Quenmar adds its own link.")
                                   .arg(SyncInvitations::noteMax),
                               WorkspaceTextStyle::caption, C::secondary, content));
    column->addLayout(noteColumn);
}

// The email each recipient gets, as it stands now.
void InviteSheet::buildPreview(QVBoxLayout *column, QWidget *content)
{
    // These labels mirror the controller's state and take no input; render() refreshes them as the
    // note or the sender's name changes.
    auto *preview = new OutlinedBox(10, content);
    preview->setAccessibleName(QStringLiteral("Preview of the email"));
    auto *previewColumn = new QVBoxLayout(preview);
    previewColumn->setContentsMargins(14, 14, 14, 14);
    previewColumn->setSpacing(8);
    previewColumn->addWidget(line(QStringLiteral("Preview \u00B7 each recipient gets this email on its own"), WorkspaceTextStyle::caption,
                                  C::secondary, preview));
    m_previewTitle = line(QString(), WorkspaceTextStyle::callout, C::ink, preview, QFont::DemiBold);
    m_previewBody = line(QString(), WorkspaceTextStyle::callout, C::ink, preview);
    m_previewNote = new QuotedNote(preview);
    previewColumn->addWidget(m_previewTitle);
    previewColumn->addWidget(m_previewBody);
    previewColumn->addWidget(m_previewNote);
    previewColumn->addWidget(new PreviewPill(preview));
    previewColumn->addWidget(line(QStringLiteral("The email links to ") + NativeProfile::productWebHost()
                                      + QStringLiteral(" and lets people stop invitation emails."),
                                  WorkspaceTextStyle::caption, C::secondary, preview));
    column->addWidget(preview);
}

void InviteSheet::buildSend(QVBoxLayout *column, QWidget *content)
{
    m_error = line(QString(), WorkspaceTextStyle::callout, C::warning, content);
    m_error->setObjectName(QStringLiteral("invite.error"));
    column->addWidget(m_error);

    auto *sendRow = new QHBoxLayout;
    sendRow->addStretch();
    m_send = new WorkspaceButton(QString(), content);
    m_send->setObjectName(QStringLiteral("invite.send"));
    m_send->setProminent(true);
    m_send->setAutoDefault(false);
    connect(m_send, &QPushButton::clicked, this, [this] {
        if (!m_invites)
            return;
        // The coroutine starts running at once and goes on when the task object is dropped, so the
        // click handler does not wait for it. Progress and errors come back through render().
        [[maybe_unused]] QCoro::Task<> sending = m_invites->send();
    });
    sendRow->addWidget(m_send);
    column->addLayout(sendRow);
}

// The result of the last batch, its recipients one by one and the retry of those that failed.
void InviteSheet::buildResult(QVBoxLayout *column, QWidget *content)
{
    m_result = new QWidget(content);
    auto *resultColumn = new QVBoxLayout(m_result);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(8);
    m_resultLine = line(QString(), WorkspaceTextStyle::callout, C::ink, m_result, QFont::DemiBold);
    m_resultLine->setObjectName(QStringLiteral("invite.result"));
    m_unconfirmed = line(QStringLiteral("Some deliveries could not be confirmed. They may have arrived and are never sent again."),
                         WorkspaceTextStyle::caption, C::secondary, m_result);
    m_details = new QPushButton(QStringLiteral("Recipient details"), m_result);
    m_details->setCheckable(true);
    m_details->setFlat(true);
    m_detailRows = new QWidget(m_result);
    auto *rows = new QVBoxLayout(m_detailRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    // Hidden to match the button's unchecked state. From then on only the toggle changes the
    // visibility: render() refills the rows but leaves them open or closed as the user had them.
    m_detailRows->setVisible(false);
    connect(m_details, &QPushButton::toggled, m_detailRows, &QWidget::setVisible);
    m_retry = new WorkspaceButton(QStringLiteral("Retry failed"), m_result);
    m_retry->setObjectName(QStringLiteral("invite.retry"));
    m_retry->setAutoDefault(false);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        if (!m_invites)
            return;
        [[maybe_unused]] QCoro::Task<> retrying = m_invites->retryFailed();
    });
    // Left alignment keeps the buttons at their natural width instead of stretching them across
    // the sheet.
    for (QWidget *w : {static_cast<QWidget *>(m_resultLine), static_cast<QWidget *>(m_unconfirmed), static_cast<QWidget *>(m_details),
                       m_detailRows, static_cast<QWidget *>(m_retry)})
        resultColumn->addWidget(w, 0, Qt::AlignLeft);
    column->addWidget(m_result);
}

void InviteSheet::renderChips()
{
    QStringList emails;
    for (const InviteChip &chip : m_invites->chips())
        emails.append(chip.email);
    // The comparison covers order and duplicates as well. Leaving early keeps the existing chips,
    // with any hover or focus on them, when a change concerned something else, such as the note.
    if (emails == m_shownChips)
        return;
    m_shownChips = emails;
    while (QLayoutItem *item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Each chip keeps its own copy of the address and removes by it, not by position.
    for (const QString &email : std::as_const(emails))
        m_flow->addWidget(new InviteChipView(email, [this, email] {
            if (m_invites)
                m_invites->remove(email);
        }, m_chipBox));
    m_chipBox->setVisible(!emails.isEmpty());
    // A different set of chips may need more or fewer rows, so the surrounding layout is asked to
    // query the height again.
    m_chipBox->updateGeometry();
}

// Rewrites the sheet from the controller each time instead of tracking what changed. It only reads
// from the controller, through a const reference.
void InviteSheet::render()
{
    if (!m_invites)
        return;
    const InviteController &c = *m_invites;
    m_verify->setVisible(!c.verified());
    renderChips();
    // Writing an equal text would still throw the cursor to the end, which would disturb typing in
    // the middle of the draft.
    if (m_recipients->text() != c.draft())
        m_recipients->setText(c.draft());
    m_recipients->setEnabled(!c.busy());
    m_notice->setText(c.notice().value_or(QString()));
    m_notice->setVisible(c.notice().has_value());
    // The warnings get their text even at a count of zero and are hidden then, so nothing stale is
    // left for when they reappear.
    m_invalid->setText(InviteTexts::invalidLine(c.invalidCount()));
    m_invalid->setVisible(c.invalidCount() >= 1);
    m_overLimit->setText(InviteTexts::overLimitLine(c.overLimit()));
    m_overLimit->setVisible(c.overLimit() >= 1);
    // Replacing the text resets the cursor and the undo history, so it happens only when the
    // controller holds something else. The blocker is needed because, unlike textEdited,
    // textChanged also fires for changes made in code.
    if (m_note->toPlainText() != c.note()) {
        const QSignalBlocker quiet(m_note);
        m_note->setPlainText(c.note());
    }
    m_note->setEnabled(!c.busy());
    // Only the preview uses the trimmed note. The editor keeps the text as typed, or a space at
    // the end of a word would vanish before the next word began.
    const QString trimmed = SyncInvitations::trimmedNote(c.note());
    m_previewTitle->setText(InviteTexts::previewTitle(c.senderName()));
    m_previewBody->setText(InviteTexts::previewBody(c.senderName(), trimmed));
    m_previewNote->setText(trimmed);
    m_previewNote->setVisible(!trimmed.isEmpty());
    m_error->setText(c.error().value_or(QString()));
    m_error->setVisible(c.error().has_value());
    m_send->setText(InviteTexts::sendLabel(c.busy(), c.validCount()));
    m_send->setEnabled(c.canSend());
    m_result->setVisible(c.batch().has_value());
    // The parts below describe a batch, so they are touched only when there is one; before that
    // the whole result area is hidden.
    if (const auto &batch = c.batch()) {
        m_resultLine->setText(c.resultLine());
        m_unconfirmed->setVisible(batch->counts.unconfirmed >= 1);
        // The cast holds because buildResult() gave this widget a QVBoxLayout.
        auto *rows = static_cast<QVBoxLayout *>(m_detailRows->layout());
        // Taking an item out of the layout does not delete its label, so both are deleted.
        // Otherwise the old rows would remain as children and show under the new ones.
        while (QLayoutItem *item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (const SyncInviteRecipient &recipient : batch->recipients)
            rows->addWidget(line(recipient.email + QStringLiteral(" \u00B7 ") + title(recipient.state), WorkspaceTextStyle::caption, C::ink,
                                 m_detailRows)
                                ->selectable());
        // Failed deliveries alone bring up the retry; a batch whose only trouble is unconfirmed
        // ones shows the notice above without the button.
        m_retry->setVisible(batch->counts.failed >= 1);
        m_retry->setEnabled(!c.busy());
    }
}

// The card keeps no invitation data of its own, so its summary and the sheet's result line come
// from the same controller and agree.
WorkspaceInviteEmailCard::WorkspaceInviteEmailCard(InviteController *invites, QWidget *parent) : QWidget(parent), m_invites(invites)
{
    setObjectName(QStringLiteral("invite.card"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new WorkspaceCard(24, this);
    outer->addWidget(card);
    QVBoxLayout *column = card->content();
    column->setSpacing(12);
    column->addWidget(new WorkspaceSectionHeader(QStringLiteral("Invite by email"), QStringLiteral("envelope"),
                                                 QStringLiteral("Each friend gets their own email with the Quenmar link."), card));
    column->addWidget(line(QStringLiteral("Recipients never see each other. Invitations give no access to your account and no rewards."),
                           WorkspaceTextStyle::callout, C::secondary, card));
    auto *open = new WorkspaceButton(QStringLiteral("Invite friends"), QStringLiteral("paperplane"), card);
    open->setObjectName(QStringLiteral("invite.open"));
    open->setProminent(true);
    open->setToolTip(QStringLiteral("Write and send invitation emails"));
    connect(open, &QPushButton::clicked, this, [this] {
        if (!m_invites)
            return;
        // The sheet is made on the first click and then used again while it exists. Waiting until
        // the click also means window() is the window the card has ended up in, which the sheet
        // blocks as its parent.
        if (!m_sheet)
            m_sheet = new InviteSheet(m_invites, window());
        // open() returns at once, so the card goes on receiving changes and updates its summary
        // while the sheet is up.
        m_sheet->open();
    });
    column->addWidget(open, 0, Qt::AlignLeft);
    m_summary = line(QString(), WorkspaceTextStyle::callout, C::ink, card, QFont::DemiBold);
    m_summary->setObjectName(QStringLiteral("invite.result.summary"));
    column->addWidget(m_summary);
    connect(invites, &InviteController::changed, this, &WorkspaceInviteEmailCard::render);
    render();
}

// The whole card disappears while invitations are not enabled. The summary appears only once there
// is a batch to report.
void WorkspaceInviteEmailCard::render()
{
    if (!m_invites)
        return;
    setVisible(m_invites->enabled());
    m_summary->setText(m_invites->resultLine());
    m_summary->setVisible(m_invites->batch().has_value());
}

} // namespace quenmar
