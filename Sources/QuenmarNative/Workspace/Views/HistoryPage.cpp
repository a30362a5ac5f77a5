/*
 * This page browses saved transcripts of one mode, either as a searchable, paged list or as the
 * detail of one selected record. Clicks and typing do not touch the widgets directly: they write
 * to the shared WorkspaceState and call m_changed, and render then draws what the state says.
 * Rendering compares the records with those last drawn, so list rows and an open detail are
 * rebuilt only when their content or identity calls for it. The detail widgets are held in member
 * pointers that must be cleared together whenever the detail is retired.
 */
#include "QuenmarNative/Workspace/Views/HistoryPage.h"

#include "QuenmarNative/History/Views/DictationDocumentView.h"
#include "QuenmarNative/History/Views/LiveDictationView.h"
#include "QuenmarNative/History/Views/RowMenu.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailView.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Workspace/Views/CaptureControls.h"
#include "QuenmarNative/Kit/CapturePieces.h"
#include "QuenmarNative/Workspace/Views/CaptureRules.h"
#include "QuenmarNative/Shared/PinButton.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Workspace/Views/WorkspaceHistoryPager.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace quenmar {

namespace R = CaptureRules;
namespace C = WorkspaceColor;
namespace P = CaptureWorkspacePresentation;

namespace {

// The search field's frame: the surface in a 12-pixel rounded rectangle with a hairline.
class SearchFrame : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const WorkspaceScheme scheme = workspaceScheme(this);
        // The half-pixel inset puts the outline on pixel centres, so a one-pixel line stays sharp:
        // a 300 by 46 field is outlined from 0.5 to 299.5 across. Colours are resolved on each
        // paint, so a repaint picks up a changed scheme.
        paintOutlinedShape(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, C::surface.resolve(scheme), C::line.resolve(scheme));
    }
};

WorkspaceButton *borderless(const QString &title, const QString &symbol, QWidget *parent)
{
    auto *button = new WorkspaceButton(title, symbol, parent);
    button->setFlat(true);
    return button;
}

// The label is touched only when its text differs, but the accessible name is announced on every
// call.
void setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
    announceName(label, text);
}

// The pin toggle over a row's or a title's top-trailing corner.
void overlayPin(QWidget *host, PinButton *pin)
{
    // The filter is a child of the host and so is deleted with it. The pin sits in no layout,
    // which is why something has to place it whenever the host changes size.
    struct Corner : QObject
    {
        QWidget *host;
        PinButton *pin;
        Corner(QWidget *h, PinButton *p) : QObject(h), host(h), pin(p) {}
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
                // With a host 600 wide and a pin 28 wide, x is 600 - 28 - 6 = 566. Raising it
                // keeps it above siblings created after it, which would otherwise cover it and
                // take its clicks.
                pin->move(host->width() - pin->width() - 6, 6);
                pin->raise();
            }
            // The event is only observed; returning true would keep the host from handling its own
            // resize and show.
            return false;
        }
    };
    // Without a layout nothing else gives the pin a size, and the corner position is computed from
    // its width.
    pin->resize(pin->sizeHint());
    host->installEventFilter(new Corner(host, pin));
}

} // namespace

HistoryPage::HistoryPage(AppModel &model, WorkspaceState &state, const CaptureHistoryHooks &hooks, std::function<void()> changed,
                         QWidget *parent)
    : QWidget(parent), m_model(model), m_state(state), m_hooks(hooks), m_changed(std::move(changed))
{
    setObjectName(QStringLiteral("history.page"));
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(24);

    auto *header = new QHBoxLayout;
    m_back = borderless(QString(), QStringLiteral("chevron.left"), this);
    m_back->setObjectName(QStringLiteral("history.back"));
    header->addWidget(m_back);
    header->addStretch(1);
    m_all = borderless(QString(), QString(), this);
    m_all->setObjectName(QStringLiteral("history.all"));
    header->addWidget(m_all);
    page->addLayout(header);
    // Leaving the history also drops the selection and the query, so neither is left over when it
    // is opened again.
    connect(m_back, &QPushButton::clicked, this, [this] {
        m_state.browsingHistory = false;
        m_state.selectedHistoryID.reset();
        m_state.historyQuery.clear();
        m_changed();
    });
    // Only the selection is cleared here; the query and the page number are left alone, so the
    // list can return where it was.
    connect(m_all, &QPushButton::clicked, this, [this] {
        m_state.selectedHistoryID.reset();
        m_changed();
    });

    m_searchField = new SearchFrame(this);
    m_searchField->setMinimumHeight(46);
    auto *searchRow = new QHBoxLayout(m_searchField);
    searchRow->setContentsMargins(14, 0, 14, 0);
    searchRow->setSpacing(10);
    searchRow->addWidget(new SymbolIcon(QStringLiteral("magnifyingglass"), 16, {C::secondary}, m_searchField));
    m_search = new QLineEdit(m_searchField);
    m_search->setObjectName(QStringLiteral("history.search"));
    m_search->setPlaceholderText(QStringLiteral("Search transcripts"));
    m_search->setAccessibleName(QStringLiteral("Search transcripts"));
    m_search->setFrame(false);
    m_search->setFont(workspaceFont(WorkspaceTextStyle::body));
    // The frame draws the field; a style sheet for this would give the field a style of its own.
    QPalette clear = m_search->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(clear);
    searchRow->addWidget(m_search, 1);
    m_clear = WorkspaceButton::iconOnly(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear transcript search"), m_searchField);
    m_clear->setObjectName(QStringLiteral("history.search-clear"));
    searchRow->addWidget(m_clear);
    page->addWidget(m_searchField);
    // textEdited fires for the user's typing but not for setText, so render can write the query
    // back into the field without setting off another change.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_state.setHistoryQuery(text);
        m_changed();
    });
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_state.setHistoryQuery(QString());
        m_changed();
    });

    m_empty = new WorkspaceCard(24, this);
    m_empty->setObjectName(QStringLiteral("history.empty"));
    m_empty->setMinimumHeight(180);
    m_empty->content()->setSpacing(12);
    m_empty->content()->addWidget(new WorkspaceSymbolTile(QStringLiteral("text.alignleft"), 44, m_empty));
    m_emptyTitle = new WorkspaceLabel(QString(), WorkspaceTextStyle::title2, {C::ink}, m_empty);
    m_emptyTitle->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    m_emptyDetail = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_empty))->wrapping();
    m_empty->content()->addWidget(m_emptyTitle);
    m_empty->content()->addWidget(m_emptyDetail);
    m_empty->content()->addStretch(1);
    page->addWidget(m_empty);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("history.list"));
    auto *list = new QVBoxLayout(m_list);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(8);
    m_pinError = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::warning}, m_list))->wrapping();
    m_pinError->setObjectName(QStringLiteral("history.pin-error"));
    list->addWidget(m_pinError);
    m_audioNotice = new QWidget(m_list);
    m_audioNotice->setObjectName(QStringLiteral("history.audio-notice"));
    auto *noticeRow = new QHBoxLayout(m_audioNotice);
    noticeRow->setContentsMargins(0, 0, 0, 0);
    noticeRow->setSpacing(8);
    m_audioNoticeText = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_audioNotice))->wrapping();
    noticeRow->addWidget(m_audioNoticeText, 1);
    m_audioNoticeDismiss = WorkspaceButton::iconOnly(QStringLiteral("xmark"), QStringLiteral("Dismiss"), m_audioNotice);
    m_audioNoticeDismiss->setObjectName(QStringLiteral("history.audio-notice-dismiss"));
    m_audioNoticeDismiss->setFlat(true);
    noticeRow->addWidget(m_audioNoticeDismiss);
    list->addWidget(m_audioNotice);
    connect(m_audioNoticeDismiss, &QPushButton::clicked, this, [this] {
        if (m_hooks.dismissAudioNotice)
            m_hooks.dismissAudioNotice();
    });
    // The rows get a container of their own, so renderList can empty its layout completely without
    // taking out the notices above or the pager below.
    auto *rows = new QWidget(m_list);
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(8);
    list->addWidget(rows);
    // Turning the page also clears the selection, because a selected record would show its detail
    // in place of the list.
    m_pager = new WorkspaceHistoryPager([this](qint64 index) {
        m_state.historyPage = index;
        m_state.selectedHistoryID.reset();
        m_changed();
    }, m_list);
    m_pager->setObjectName(QStringLiteral("history.pager"));
    list->addWidget(m_pager);
    page->addWidget(m_list);

    m_detailHost = new QWidget(this);
    m_detailHost->setObjectName(QStringLiteral("history.detail"));
    m_detailColumn = new QVBoxLayout(m_detailHost);
    m_detailColumn->setContentsMargins(0, 0, 0, 0);
    page->addWidget(m_detailHost);
    // The stretch takes the height left over, so whichever area is visible stays at the top.
    page->addStretch(1);
}

// Exactly one of three areas is visible after each call. No matching records shows the empty card,
// matches without a selection show the list, and matches with a selection show the detail.
void HistoryPage::render()
{
    const CaptureMode mode = m_state.historyMode();
    const QList<SavedTranscript> filtered = m_state.filteredHistory();
    const std::optional<SavedTranscript> selected = m_state.selectedHistory();

    retitle(m_back, R::backTitle(mode));
    m_all->setVisible(selected.has_value());
    retitle(m_all, R::allTitle(mode));
    m_searchField->setVisible(!selected);
    // Setting the text moves the cursor to the end, so it is done only when the field and the
    // state differ; otherwise typing in the middle of a query would lose its place.
    if (m_search->text() != m_state.historyQuery)
        m_search->setText(m_state.historyQuery);
    m_clear->setVisible(!m_state.historyQuery.isEmpty());

    m_empty->setVisible(filtered.isEmpty());
    if (filtered.isEmpty()) {
        const R::EmptyText text = R::historyEmpty(m_state.historyQuery, m_model.settings().saveHistory);
        setText(m_emptyTitle, text.title);
        setText(m_emptyDetail, text.detail);
    }
    m_list->setVisible(!filtered.isEmpty() && !selected);
    if (!filtered.isEmpty() && !selected)
        renderList(P::page(filtered, m_state.historyPage));
    const bool detail = !filtered.isEmpty() && selected;
    m_detailHost->setVisible(detail);
    if (detail)
        renderDetail(*selected);
    else if (m_detail) {
        // The pointers below lead into the retired detail and are cleared with it. Resetting
        // m_detailShown makes the next selection build a new detail, even for the same record.
        retire(m_detail);
        m_detail = nullptr;
        m_banner = nullptr;
        m_document = nullptr;
        m_meeting = nullptr;
        m_detailTitle = nullptr;
        m_detailDate = nullptr;
        m_detailShown.reset();
    }
}

void HistoryPage::renderList(const P::Page &page)
{
    const auto &pinError = m_model.savedItems().pinError;
    m_pinError->setVisible(pinError.has_value());
    setText(m_pinError, pinError.value_or(QString()));
    const auto &notice = m_model.savedItems().dictationAudioNotice;
    m_audioNotice->setVisible(notice.has_value());
    setText(m_audioNoticeText, notice.value_or(QString()));
    m_audioNoticeDismiss->setVisible(bool(m_hooks.dismissAudioNotice));

    // Rows capture their record and connect their menu when built, so a change in either the
    // records or the presence of the menu hook rebuilds them all. Otherwise they stay, even while
    // hidden: going back from a detail to an unchanged page builds nothing. Updates are off
    // meanwhile so that no half-filled list is painted.
    if (!(page.items == m_rowsShown) || m_rowMenus != bool(m_hooks.rowMenu)) {
        setUpdatesEnabled(false);
        // takeAt hands the layout item to the caller, and deleting that item does not delete its
        // widget, so the two are disposed of separately.
        while (QLayoutItem *item = m_rows->takeAt(0)) {
            retire(item->widget());
            delete item;
        }
        for (const SavedTranscript &item : page.items)
            m_rows->addWidget(row(item));
        setUpdatesEnabled(true);
        m_rowsShown = page.items;
        m_rowMenus = bool(m_hooks.rowMenu);
    }
    if (!(m_pager->page() == page))
        m_pager->setPage(page);
}

// Builds one row for a record held by value in its handlers. They act on the record as drawn,
// which holds because renderList replaces the rows when a record changes.
QWidget *HistoryPage::row(const SavedTranscript &item)
{
    auto *button = new HistoryButton(m_list);
    const QString id = item.id.toString(QUuid::WithoutBraces).toUpper();
    button->setObjectName(id);
    auto *line = new QHBoxLayout(button);
    line->setContentsMargins(14, 14, 14, 14);
    line->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    const QString title = R::itemTitle(item.mode, item.title);
    auto *titleLabel = (new WorkspaceLabel(title.left(400), WorkspaceTextStyle::headline, {C::ink}, button))->wrapping();
    // The wrapped title may take two lines at most: with a line spacing of 20 the limit is 20 * 2
    // + 2 = 42 pixels.
    titleLabel->setMaximumHeight(titleLabel->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(titleLabel);
    const QString date = R::rowDate(item.createdAt);
    texts->addWidget(new WorkspaceLabel(date, WorkspaceTextStyle::footnote, {C::secondary}, button));
    // One line of the text: only its first stretch is ever laid out.
    auto *preview = new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, button);
    // The cut comes before the search for a line break, so a very long transcript is not scanned
    // whole. "Buy milk\nCall home" gives "Buy milk", and a text that starts with a line break
    // gives an empty preview.
    const QString firstLine = item.text.left(400).section(u'\n', 0, 0);
    preview->setText(preview->fontMetrics().elidedText(firstLine, Qt::ElideRight, 900));
    preview->setMinimumWidth(0);
    // Ignoring the preview's own width lets the row become narrower than the elided text, which
    // may be up to 900 pixels wide.
    preview->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(preview);
    line->addLayout(texts, 1);
    // Keeps the texts out from under the pin, which lies over the row and takes no space in the
    // layout.
    line->addSpacing(44);
    button->setAccessibleName(title.left(200));
    button->setAccessibleDescription(date);
    connect(button, &QAbstractButton::clicked, this, [this, item] {
        m_state.selectedHistoryID = item.id;
        m_changed();
    });
    // The hook is tested when the row is built, so a row made without it has no context menu until
    // renderList sees the hook appear and rebuilds.
    if (m_hooks.rowMenu) {
        button->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(button, &QWidget::customContextMenuRequested, this, [this, button, item](const QPoint &at) {
            QMenu &menu = reusedRowMenu(m_rowMenu, this);
            m_hooks.rowMenu(menu, item, [this, item] {
                m_state.selectedHistoryID = item.id;
                m_changed();
            });
            // exec runs its own event loop, in which a chosen action may render the page and
            // replace this row. Code added after it must not count on the button still being
            // there.
            if (!menu.isEmpty())
                menu.exec(button->mapToGlobal(at));
        });
    }
    overlayPin(button, new PinButton(&m_model, item, button));
    return button;
}

void HistoryPage::renderDetail(const SavedTranscript &item)
{
    // A new identity starts the detail afresh. The same record with new words, title or date (a
    // correction, a re-transcription, a continuation) is drawn again in place: its tab and what it
    // shows stay while it stays selected.
    if (!m_detailShown || m_detailShown->id != item.id || m_detailShown->mode != item.mode) {
        retire(m_detail);
        // Cleared before building because each builder sets only the pointers of its own kind. A
        // meeting leaves m_banner and m_document null, and the tests further down tell the two
        // kinds apart by that.
        m_banner = nullptr;
        m_document = nullptr;
        m_meeting = nullptr;
        m_detailTitle = nullptr;
        m_detailDate = nullptr;
        if (item.mode == CaptureMode::meeting)
            m_detail = m_meeting = meetingDetail(item);
        else
            m_detail = dictationDetail(item);
        m_detailColumn->addWidget(m_detail);
        m_detailShown = item;
    } else if (!(*m_detailShown == item)) {
        if (m_meeting && !(m_meeting->transcript() == item))
            m_meeting->setTranscript(item);
        if (m_document) {
            setText(m_detailTitle, R::itemTitle(item.mode, item.title));
            setText(m_detailDate, R::titleDate(item.createdAt));
            m_document->setItem(item);
        }
        m_detailShown = item;
    }
    // A meeting has no banner and ends here. The banner's title, live text and bottom pointers are
    // not reset with the detail, so they may be used only past this check.
    if (!m_banner)
        return;
    // The banner follows a recording that continues this very dictation.
    const auto &base = m_model.dictationSession().dictationContinuationBase;
    const QString &phase = m_model.display().phase;
    // All three conditions are needed: a new dictation has no base, and one that continues another
    // record has a different id, so in both cases this banner stays hidden.
    const bool continuing = phase != QLatin1String("idle") && base && base->id == item.id;
    m_banner->setVisible(continuing);
    if (!continuing)
        return;
    // Continuing is already known here, so "processing" gives the saving text and each other
    // phase, such as "listening", gives the continuing one.
    setText(m_bannerTitle, phase == QLatin1String("processing") ? QStringLiteral("Saving new words\u2026")
                                                                 : QStringLiteral("Continuing this dictation"));
    const QString &partial = m_model.display().partial;
    m_bannerLive->setVisible(!partial.isEmpty());
    m_bannerBottom->setVisible(!partial.isEmpty());
    if (!partial.isEmpty()) {
        m_bannerLive->textView()->setFollowing(m_state.followingDictation);
        m_bannerLive->setText(partial);
    }
}

MeetingDetailView *HistoryPage::meetingDetail(const SavedTranscript &item)
{
    auto *view = new MeetingDetailView(m_model, item, [this](QUuid id) {
        // After the layout of the change that asked, so the element is where it is drawn.
        QTimer::singleShot(0, this, [this, id] {
            // The callback runs a turn later, when the detail may have been closed, so the member
            // is read again instead of keeping a pointer to the view that asked. Passing the page
            // as context drops the callback if the page itself is gone.
            if (m_meeting)
                centreInScrollArea(m_meeting, m_meeting->turnRect(id));
        });
    }, m_detailHost);
    return view;
}

// Besides returning the card, this fills the title, date, banner and document members, through
// which renderDetail later updates the same card in place.
QWidget *HistoryPage::dictationDetail(const SavedTranscript &item)
{
    auto *card = new WorkspaceCard(24, m_detailHost);
    card->setObjectName(QStringLiteral("dictation.detail"));
    card->content()->setSpacing(20);

    auto *titleBlock = new QWidget(card);
    auto *titleColumn = new QVBoxLayout(titleBlock);
    // The right margin of 44 leaves room for the pin that overlayPin places over this block.
    titleColumn->setContentsMargins(0, 0, 44, 0);
    titleColumn->setSpacing(8);
    auto *title = (new WorkspaceLabel(R::itemTitle(item.mode, item.title), WorkspaceTextStyle::title2, {C::ink}, titleBlock))
                      ->wrapping()
                      ->selectable();
    title->setObjectName(QStringLiteral("dictation.title"));
    title->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    titleColumn->addWidget(title);
    m_detailTitle = title;
    m_detailDate = new WorkspaceLabel(R::titleDate(item.createdAt), WorkspaceTextStyle::footnote, {C::secondary}, titleBlock);
    m_detailDate->setObjectName(QStringLiteral("dictation.date"));
    titleColumn->addWidget(m_detailDate);
    overlayPin(titleBlock, new PinButton(&m_model, item, titleBlock));
    card->content()->addWidget(titleBlock);

    auto *banner = new TintPanel({C::accent, 0.08}, 10, card);
    banner->setObjectName(QStringLiteral("dictation.continuation"));
    auto *bannerColumn = new QVBoxLayout(banner);
    bannerColumn->setContentsMargins(12, 12, 12, 12);
    bannerColumn->setSpacing(8);
    auto *label = new SymbolLabel(QStringLiteral("waveform"), QString(), WorkspaceTextStyle::callout, {C::ink}, banner);
    m_bannerTitle = label->label();
    m_bannerTitle->setTextStyle(WorkspaceTextStyle::callout, QFont::DemiBold);
    bannerColumn->addWidget(label);
    m_bannerLive = new LiveDictationView(banner);
    m_bannerLive->setObjectName(QStringLiteral("dictation.live"));
    // A hand scroll in the live text stops the window following it, as a scroll of the page does.
    connect(m_bannerLive->textView(), &LiveDictationTextView::followingChanged, this, [this](bool following) {
        // Only the state is written, without m_changed. renderDetail itself calls setFollowing, so
        // asking for a render from here could lead back into rendering.
        m_state.followingDictation = following;
    });
    bannerColumn->addWidget(m_bannerLive);
    m_bannerBottom = new QWidget(banner);
    m_bannerBottom->setObjectName(QStringLiteral("dictation.live-bottom"));
    m_bannerBottom->setFixedHeight(1);
    bannerColumn->addWidget(m_bannerBottom);
    bannerColumn->addWidget(
        new WorkspaceLabel(QStringLiteral("New words will be added below when you finish."), WorkspaceTextStyle::caption, {C::secondary}, banner));
    // The banner starts hidden; renderDetail decides in the same pass whether a running dictation
    // continues this record.
    banner->hide();
    m_banner = banner;
    card->content()->addWidget(banner);
    card->content()->addWidget(divider(card));

    // Edit opens the correction sheet over the window for the record as it is then.
    m_document = new DictationDocumentView(m_model, item, [this, id = item.id] {
        // Only the id is captured, and the record is looked up at the press, so an edit starts
        // from the current words even if they changed after the card was built. If the record has
        // left the history, no correction is set.
        for (const SavedTranscript &record : m_model.historyState().history)
            if (record.id == id)
                m_state.correctingDictation = record;
        m_changed();
    }, card);
    card->content()->addWidget(m_document);
    return card;
}

} // namespace quenmar
