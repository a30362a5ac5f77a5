/*
 * Shows one saved meeting: a header with its actions above a card whose content follows the chosen
 * tab. m_transcript and m_navigation hold what is shown; the setters change them and call
 * render(). Changes in the model or the account go through schedule(), which gathers several into
 * one render(). renderTab() builds a key from what the tab shows and refills the card when it
 * differs from the last one, so new content in a fill method needs a matching part in the key.
 * Editors and confirmations open through present(), which keeps track of one sheet at a time.
 */
#include "QuenmarNative/Meetings/Views/MeetingDetailView.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Support/LocaleDates.h"
#include "QuenmarCore/Meetings/SpeakerNameSuggestions.h"
#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Shared/AccountMeetingUploadView.h"
#include "QuenmarNative/Shared/MeetingCleanView.h"
#include "QuenmarNative/Meetings/MeetingConversation.h"
#include "QuenmarNative/Meetings/Views/MeetingEditorSheets.h"
#include "QuenmarNative/Meetings/Views/MeetingRawTranscript.h"
#include "QuenmarNative/Meetings/MeetingsPageHost.h"
#include "QuenmarNative/Shared/SettingsWidgets.h"
#include "QuenmarNative/Shared/PinButton.h"
#include "QuenmarNative/Kit/Palette/WorkspaceAppearance.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Kit/WorkspaceStyle.h"
#include "QuenmarNative/Kit/WorkspaceSymbols.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// The object names of the speaker rows and the polish key in renderTab() are built from this
// spelling, so a change here renames those widgets.
QString upper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

QColor color(const WorkspaceAdaptiveColor &c)
{
    return WorkspaceAppearance::shared()->color(c);
}

// Out of the tree at once, so nothing finds it, but deleted later: its own click may be running.
void discard(QLayoutItem *item)
{
    if (QWidget *w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
    // For a nested layout the item is the layout itself: it is emptied here, deepest level first,
    // and then freed by the caller that took it out. Deleting a widget's item does not delete the
    // widget, which is why the widget gets its own deleteLater() above.
    if (QLayout *l = item->layout()) {
        while (QLayoutItem *inner = l->takeAt(0)) {
            discard(inner);
            delete inner;
        }
    }
}

// Reduces the speakers to a short text that changes with a label, a link, a confirmation or a
// suggested name. The control characters mark where a label and a speaker end, so the labels "A"
// and "BC" do not read like "AB" and "C". A confirmation that is not set counts the same as false.
QString speakersKey(const QList<MeetingSpeaker> &speakers)
{
    QString key;
    for (const MeetingSpeaker &s : speakers)
        key += s.label + u'\x1f' + (s.participantID ? s.participantID->toString() : QString()) + QString::number(s.confirmed == true)
            + (s.suggestion ? s.suggestion->name : QString()) + u'\x1e';
    return QString::number(qHash(key));
}

// Makes a small button that opens its menu at the first press. The menu starts empty and belongs
// to the button; the caller adds the entries through menu(). The style rule removes the arrow that
// Qt draws on a button with a menu.
QToolButton *optionsMenu(const QString &name, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(u"QToolButton::menu-indicator { image: none; width: 0; }"_s);
    button->setFixedSize(28, 28);
    button->setIcon(WorkspaceSymbols::icon(u"ellipsis"_s, color(WorkspaceColor::ink)));
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setMenu(new QMenu(button));
    return button;
}

QWidget *divider(QWidget *parent)
{
    return settingsDivider(parent);
}

// The new column belongs to the layout it is added to, and the caller fills it afterwards. Columns
// nested this way are the reason discard() goes down into layouts and does not stop at widgets.
QVBoxLayout *stack(QVBoxLayout *into, int spacing)
{
    auto *column = new QVBoxLayout;
    column->setSpacing(spacing);
    into->addLayout(column);
    return column;
}

} // namespace

// Builds the parts that stay for the life of the view, connects the signals and renders once, so
// there is content before the event loop runs again. The first tab is worked out from the member
// m_transcript, because the parameter has been moved from by then; m_transcript therefore has to
// be declared before m_navigation.
MeetingDetailView::MeetingDetailView(MeetingsPageHost &model, SavedTranscript transcript, std::function<void(QUuid)> onSource,
                                     QWidget *parent)
    : QWidget(parent), m_model(model), m_transcript(std::move(transcript)), m_onSource(std::move(onSource)),
      m_navigation(MeetingDetailNavigation::initial(m_transcript))
{
    setObjectName(u"meeting.detail"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    buildHeader(column);

    auto *tabs = new QWidget(this);
    tabs->setObjectName(u"meeting.detail-tabs"_s);
    tabs->setAccessibleName(u"Meeting view"_s);
    auto *segments = new QHBoxLayout(tabs);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    // The number of the enum value doubles as the button's id: render() finds the segment by it
    // and the toggle handler casts it back to a tab. It is also part of the object name, so
    // reordering the enum renames the segments.
    for (MeetingDetailTab tab : allCases<MeetingDetailTab>()) {
        auto *segment = new QPushButton(rawValue(tab), tabs);
        segment->setCheckable(true);
        segment->setObjectName(u"meeting.tab."_s + QString::number(int(tab)));
        segment->setAccessibleName(rawValue(tab));
        segments->addWidget(segment);
        m_tabs->addButton(segment, int(tab));
    }
    segments->addStretch(1);
    tabs->setStyleSheet(segmentedStyle());
    // Assistive tools toggle a segment without clicking it: a segment turned on is the choice.
    connect(m_tabs, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // render() checks the current tab's segment, which can send this signal too. The tab has
        // been stored by then, so the comparison stops a second round. The segment that is turned
        // off at the same time reports with on false and is passed over.
        if (on && id != int(m_navigation.tab))
            setTab(MeetingDetailTab(id));
    });
    column->addWidget(tabs);

    m_card = new WorkspaceCard(24, this);
    m_card->setObjectName(u"meeting.tab-card"_s);
    column->addWidget(m_card);
    // Sits beside the card and not inside it. renderTab() shows one of the two: this notice when
    // People is chosen and the meeting has no speakers, the card otherwise.
    m_empty = new QWidget(this);
    m_empty->setObjectName(u"meeting.no-speakers"_s);
    auto *empty = new QVBoxLayout(m_empty);
    empty->setAlignment(Qt::AlignHCenter);
    auto *emptyTile = new WorkspaceSymbolTile(u"person.2"_s, 44, m_empty);
    empty->addWidget(emptyTile, 0, Qt::AlignHCenter);
    auto *emptyTitle = new WorkspaceLabel(u"No speaker labels"_s, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_empty);
    emptyTitle->setAlignment(Qt::AlignHCenter);
    empty->addWidget(emptyTitle);
    auto *emptyText = (new WorkspaceLabel(u"This recording has no identified speakers. Audio source labels are available in "
                                          u"the transcript."_s,
                                          WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, m_empty))
                          ->wrapping();
    emptyText->setAlignment(Qt::AlignHCenter);
    empty->addWidget(emptyText);
    column->addWidget(m_empty);
    column->addStretch(1);

    // Both signals just schedule a render, so a change reported while one of this view's handlers
    // is running redraws after that handler has returned to the event loop.
    m_model.onChanged(this, [this] { schedule(); });
    connect(&m_model.account(), &AccountController::changed, this, &MeetingDetailView::schedule);
    render();
}

// Creates the header once and keeps pointers to the labels and actions whose state changes.
// renderHeader() uses those pointers, so this has to run before the first render.
void MeetingDetailView::buildHeader(QVBoxLayout *column)
{
    auto *header = new QWidget(this);
    header->setObjectName(u"meeting.header"_s);
    m_headerLayout = new WorkspaceFitLayout(14, 16, header);
    m_headerLayout->setContentsMargins(0, 0, 0, 4);
    auto *titleBlock = new QWidget(header);
    auto *titles = new QVBoxLayout(titleBlock);
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(8);
    m_title = (new WorkspaceLabel({}, WorkspaceTextStyle::title2, {WorkspaceColor::ink}, titleBlock))->selectable();
    m_title->setTextStyle(WorkspaceTextStyle::title2, QFont::DemiBold);
    m_title->setObjectName(u"meeting.title"_s);
    m_title->setWordWrap(true);
    m_date = new WorkspaceLabel({}, WorkspaceTextStyle::footnote, {WorkspaceColor::secondary}, titleBlock);
    m_date->setObjectName(u"meeting.date"_s);
    m_delivery = new WorkspaceLabel({}, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, titleBlock);
    m_delivery->setObjectName(u"meeting.delivery"_s);
    titles->addWidget(m_title);
    titles->addWidget(m_date);
    titles->addWidget(m_delivery);

    m_actions = new QWidget(header);
    m_actions->setObjectName(u"meeting.actions"_s);
    auto *actions = new QHBoxLayout(m_actions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    auto *pin = new PinButton(&m_model, m_transcript, m_actions);
    auto *copy = WorkspaceButton::iconOnly(u"doc.on.doc"_s, u"Copy meeting notes"_s, m_actions);
    copy->setObjectName(u"meeting.copy-transcript"_s);
    // The handler reads the members when it runs, so it copies the meeting as last set and follows
    // the raw switch of that moment. The export below does the same.
    connect(copy, &QPushButton::clicked, this, [this] { m_model.copy(m_transcript, m_navigation.showRaw); });
    m_options = optionsMenu(u"Meeting options"_s, m_actions);
    m_options->setObjectName(u"meeting.options"_s);
    QMenu *menu = m_options->menu();
    m_export = menu->addAction(WorkspaceSymbols::icon(u"square.and.arrow.up"_s, color(WorkspaceColor::ink)), u"Export meeting…"_s);
    m_export->setObjectName(u"meeting.export"_s);
    connect(m_export, &QAction::triggered, this, [this] {
        // A QCoro coroutine starts at the call and goes on after its task object is gone, so
        // letting the task go out of scope does not stop the export.
        [[maybe_unused]] QCoro::Task<> exporting = m_model.exportTranscript(m_transcript, true, m_navigation.showRaw);
    });
    QAction *sharing = menu->addAction(WorkspaceSymbols::icon(u"person.crop.circle.badge.checkmark"_s, color(WorkspaceColor::ink)),
                                       u"Account & sharing…"_s);
    sharing->setObjectName(u"meeting.sharing"_s);
    connect(sharing, &QAction::triggered, this, &MeetingDetailView::openSharing);
    menu->addSeparator();
    m_delete = menu->addAction(WorkspaceSymbols::icon(u"trash"_s, color(WorkspaceColor::warning)), u"Delete meeting…"_s);
    m_delete->setObjectName(u"meeting.delete"_s);
    connect(m_delete, &QAction::triggered, this, &MeetingDetailView::confirmDelete);
    // The menu's state is read as it opens, so a blocker that cleared since the last render counts.
    connect(menu, &QMenu::aboutToShow, this, [this] { renderHeader(); });
    actions->addWidget(pin);
    actions->addWidget(copy);
    actions->addWidget(m_options);

    m_headerLayout->addWidget(titleBlock);
    m_headerLayout->addWidget(m_actions);
    column->addWidget(header);
}

void MeetingDetailView::setTranscript(const SavedTranscript &transcript)
{
    // Compared before the assignment, since afterwards the speakers would be compared with
    // themselves.
    const bool speakersChanged = transcript.speakers != m_transcript.speakers;
    m_transcript = transcript;
    // The undo offer lasts only while the confirmed speakers still carry the name.
    if (speakersChanged && m_confirmedUndo
        && !SpeakerNameSuggestions::canUndo(m_confirmedUndo->previous, m_confirmedUndo->name, m_transcript.speakers))
        m_confirmedUndo.reset();
    render();
}

void MeetingDetailView::setTab(MeetingDetailTab tab)
{
    m_navigation.tab = tab;
    render();
}

void MeetingDetailView::setShowRaw(bool raw)
{
    m_navigation.showRaw = raw;
    render();
}

void MeetingDetailView::setSourceID(std::optional<QUuid> id)
{
    m_navigation.sourceID = id;
    // Without this, asking for the same turn twice would give the same key and change nothing.
    // With the key gone the tab is drawn again, and on the Transcript tab m_onSource is called
    // again.
    m_shownKey.clear();
    render();
}

// Asks the model anew at each call, but a button keeps the state it was given when it was built.
// The answer is therefore part of tabKey(), so that a lock that comes or goes counts as changed
// content.
bool MeetingDetailView::isLocked() const
{
    return MeetingLockInputs::of(m_model).reviewLocked();
}

// Three changes in a row give one render(): the first sets m_pending and books the timer, the
// other two return at once. The flag is cleared before rendering, so a change raised during the
// render books another. With the view as the timer's context, nothing runs once the view has been
// destroyed.
void MeetingDetailView::schedule()
{
    if (m_pending)
        return;
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        m_pending = false;
        render();
    });
}

void MeetingDetailView::render()
{
    renderHeader();
    if (QAbstractButton *segment = m_tabs->button(int(m_navigation.tab)))
        segment->setChecked(true);
    renderTab();
    // Sent after each render, including one that kept the card as it was, so a listener must not
    // take it as a sign that the widgets are new.
    Q_EMIT rendered();
}

void MeetingDetailView::renderHeader()
{
    m_title->setText(MeetingDetailRules::title(m_transcript));
    m_title->setAccessibleName(m_title->text());
    m_date->setText(LocaleDates::format(m_transcript.createdAt.toDateTime().toLocalTime(), u"MMMMdyjmm"));
    const std::optional<QString> delivery = MeetingDetailRules::delivery(m_transcript);
    m_delivery->setText(delivery.value_or(QString()));
    m_delivery->setVisible(delivery.has_value());
    m_export->setEnabled(!isLocked());
    // Deleting follows the model's own blocker and not isLocked(), so this entry and the export
    // can be enabled independently of each other.
    m_delete->setEnabled(!m_model.deleteBlocker(m_transcript.id));
}

QString MeetingDetailView::tabKey() const
{
    // Everything a tab's content is drawn from; an unchanged key keeps the drawn content.
    const AccountController &account = m_model.account();
    QString key = QString::number(int(m_navigation.tab)) + u'|' + QString::number(m_navigation.showRaw) + u'|'
        + (m_navigation.sourceID ? m_navigation.sourceID->toString() : QString()) + u'|'
        + QString::number(isLocked()) + QString::number(account.session().has_value()) + QString::number(account.busy())
        + u'|' + QString::number(m_confirmedUndo.has_value());
    // The cleanup's message counts only while the cleaned transcript is the form on show, so
    // progress of a cleanup does not rebuild the other tabs. A cleanup without a message is
    // written as idle.
    if (m_navigation.tab == MeetingDetailTab::transcript && !m_navigation.showRaw && !m_transcript.segments.isEmpty()) {
        const MeetingCleanup cleanup = m_model.meetingCleanup(m_transcript.id);
        key += u'|' + cleanup.message().value_or(u"idle"_s);
    }
    return key;
}

void MeetingDetailView::clearCard()
{
    // Both pointers lead into the content that is about to go, so they are reset first. turnRect()
    // then answers with an empty rectangle, and renderTab() sees that there is no cleaned view to
    // update.
    m_clean = nullptr;
    m_raw = nullptr;
    QLayout *content = m_card->content();
    while (QLayoutItem *item = content->takeAt(0)) {
        discard(item);
        delete item;
    }
}

// Works in three steps: it chooses between the card and the notice about missing speakers, refills
// or updates the card if the key has changed, and asks for a polish if the cleaned transcript is
// on show.
void MeetingDetailView::renderTab()
{
    const bool people = m_navigation.tab == MeetingDetailTab::people;
    const bool noSpeakers = people && m_transcript.speakers.isEmpty();
    m_card->setVisible(!noSpeakers);
    m_empty->setVisible(noSpeakers);
    // A meeting without segments shows its plain text on the same tab. That form has no cleaned
    // view, so no polish is requested for it.
    const bool cleanShown = m_navigation.tab == MeetingDetailTab::transcript && !m_navigation.showRaw
        && !m_transcript.segments.isEmpty();
    // Forgetting the key here is what makes a return to the cleaned view count as a new
    // appearance, even when the text has kept its revision.
    if (!cleanShown)
        m_cleanKey.clear();
    // The content is rebuilt only when what it shows changed; the cleaned view keeps its text.
    const QString key = tabKey() + u'#' + QString::number(m_transcript.sourceRevision) + u'#'
        + speakersKey(m_transcript.speakers) + QString::number(qHash(m_transcript.notes))
        + QString::number(m_transcript.meetingReview.has_value()) + QString::number(m_transcript.segments.size())
        + QString::number(std::count_if(m_transcript.segments.cbegin(), m_transcript.segments.cend(),
                                        [](const TranscriptSegment &s) { return s.echo == true; }))
        + QString::number(qHash(m_transcript.title));
    const bool fresh = key != m_shownKey;
    if (fresh || !m_transcript.meetingReview || m_navigation.tab != MeetingDetailTab::summary) {
        if (fresh) {
            m_shownKey = key;
            // clearCard() resets m_clean, so a pointer that is still set means the card already
            // holds the cleaned view, which then just gets new blocks and a new cleanup state. In
            // the other cases, such as coming back from another tab, the card is emptied and
            // filled from the start.
            const QPointer<MeetingCleanTranscript> clean = m_clean;
            const bool keepClean = cleanShown && clean;
            if (keepClean) {
                m_clean->setBlocks(MeetingNotesPolicy::readableBlocks(m_transcript, true));
                m_clean->setCleanup(m_model.meetingCleanup(m_transcript.id));
            } else {
                clearCard();
                // With no speakers the card stays empty, because the notice is shown in its place.
                if (!noSpeakers) {
                    switch (m_navigation.tab) {
                    case MeetingDetailTab::summary:
                        m_card->content()->setSpacing(18);
                        fillSummary();
                        break;
                    case MeetingDetailTab::transcript:
                        m_card->content()->setSpacing(18);
                        fillTranscript();
                        break;
                    case MeetingDetailTab::notes:
                        m_card->content()->setSpacing(14);
                        fillNotes();
                        break;
                    case MeetingDetailTab::people:
                        m_card->content()->setSpacing(14);
                        fillPeople();
                        break;
                    }
                }
            }
            // Called after the card has been filled, so the receiver can already ask turnRect()
            // for the turn. There is a rectangle to find only in the raw form.
            if (m_navigation.tab == MeetingDetailTab::transcript && m_navigation.sourceID && m_onSource)
                m_onSource(*m_navigation.sourceID);
        }
    }
    // The cleaned view asks for a polish each time it appears and when the meeting's text changes;
    // the model decides whether there is work.
    if (cleanShown) {
        // Id and revision together stand for one state of the text. At revision 4 the first render
        // asks and later ones stay quiet; revision 5 asks again. The key is stored before the
        // call, so a render set off by the request does not repeat it.
        const QString polishKey = upper(m_transcript.id) + u'-' + QString::number(m_transcript.sourceRevision);
        if (polishKey != m_cleanKey) {
            m_cleanKey = polishKey;
            m_model.polishMeeting(m_transcript.id);
        }
    }
}

// ---- Summary and notes ----------------------------------------------------------------------

void MeetingDetailView::createReview()
{
    // Without a session a press only starts the sign-in, and no review is requested from here
    // afterwards. Once the account reports its session, tabKey() changes and the button is drawn
    // anew for a signed-in user, who has to press it again.
    if (m_model.account().session()) {
        m_model.generateMeetingReview(m_transcript, false);
        return;
    }
    [[maybe_unused]] QCoro::Task<> signingIn = m_model.account().signInWithBrowser();
}

void MeetingDetailView::fillSummary()
{
    QVBoxLayout *card = m_card->content();
    const bool signedIn = m_model.account().session().has_value();
    // Worked out once for this drawing of the tab. That is enough because the lock, the session
    // and the busy flag are all parts of tabKey(), so a change in one of them rebuilds the
    // buttons.
    const bool enabled = MeetingConversation::canCreateReview(
        m_transcript, {isLocked(), signedIn, m_model.account().busy()});
    auto *headerRow = new QHBoxLayout;
    headerRow->setSpacing(12);
    headerRow->addWidget(new WorkspaceSectionHeader(u"Summary & next steps"_s, u"text.badge.checkmark"_s,
                                                    MeetingConversation::reviewSubtitle(m_transcript), m_card),
                         1, Qt::AlignTop);
    card->addLayout(headerRow);
    // Without a review the tab ends with the offer to create one. This button and the menu entry
    // for regenerating share an object name, which stays unambiguous because a drawing of the tab
    // contains one or the other.
    if (!m_transcript.meetingReview) {
        QVBoxLayout *actions = stack(card, 12);
        actions->addWidget((new WorkspaceLabel(u"Create a summary with the decisions and action items mentioned in the meeting. "
                                               u"Your transcript and speaker labels are processed by Quenmar's cloud AI "
                                               u"providers; your personal notes are not sent. No API key is needed."_s,
                                               WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, m_card))
                               ->wrapping());
        auto *create = new WorkspaceButton(MeetingConversation::createLabel(signedIn), u"sparkles"_s, m_card);
        create->setProminent(true);
        create->setObjectName(u"meeting.generate-review"_s);
        create->setAccessibleName(create->text());
        create->setEnabled(enabled);
        connect(create, &QPushButton::clicked, this, &MeetingDetailView::createReview);
        actions->addWidget(create, 0, Qt::AlignLeft);
        if (const std::optional<QString> notice = MeetingConversation::createNotice(m_transcript, signedIn)) {
            auto *line = (new WorkspaceLabel(*notice, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, m_card))->wrapping();
            line->setObjectName(u"meeting.review-notice"_s);
            actions->addWidget(line);
        }
        return;
    }
    QToolButton *options = optionsMenu(u"Summary options"_s, m_card);
    options->setObjectName(u"meeting.summary-options"_s);
    QAction *regenerate = options->menu()->addAction(WorkspaceSymbols::icon(u"sparkles"_s, color(WorkspaceColor::ink)),
                                                     u"Regenerate summary"_s);
    regenerate->setObjectName(u"meeting.generate-review"_s);
    regenerate->setEnabled(enabled);
    connect(regenerate, &QAction::triggered, this, &MeetingDetailView::createReview);
    headerRow->addSpacing(8);
    headerRow->addWidget(options, 0, Qt::AlignTop);

    const MeetingReview &review = *m_transcript.meetingReview;
    // An empty list shows the sentence given as empty. The summary section is always drawn and
    // relies on that; decisions are left out altogether when there are none, so the blank text
    // passed for them never appears.
    auto section = [this, card](const QString &title, const QList<MeetingInsight> &insights, const QString &empty,
                                const QString &identifier) {
        QVBoxLayout *column = stack(card, 14);
        auto *heading = new WorkspaceLabel(title, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_card);
        heading->setObjectName(identifier);
        column->addWidget(heading);
        if (insights.isEmpty())
            column->addWidget((new WorkspaceLabel(empty, WorkspaceTextStyle::body, {WorkspaceColor::secondary}, m_card))->wrapping());
        for (const MeetingInsight &insight : insights)
            column->addWidget((new WorkspaceLabel(insight.text, WorkspaceTextStyle::body, {WorkspaceColor::ink}, m_card))
                                  ->wrapping()
                                  ->selectable());
    };
    section(u"Meeting summary"_s, review.summary, u"No summary points returned."_s, u"meeting.summary"_s);
    if (!review.decisions.isEmpty())
        section(u"Decisions"_s, review.decisions, {}, u"meeting.decisions"_s);
    if (!review.actions.isEmpty()) {
        QVBoxLayout *column = stack(card, 14);
        auto *heading = new WorkspaceLabel(u"Action items"_s, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_card);
        heading->setObjectName(u"meeting.actions-heading"_s);
        column->addWidget(heading);
        for (const MeetingAction &action : review.actions) {
            QVBoxLayout *item = stack(column, 8);
            item->addWidget((new WorkspaceLabel(action.text, WorkspaceTextStyle::body, {WorkspaceColor::ink}, m_card))
                                ->wrapping()
                                ->selectable());
            // An action with neither an assignee nor a due text still gets this row, holding
            // nothing but the stretch. With chips present, the stretch keeps them at the left.
            auto *chips = new QHBoxLayout;
            chips->setSpacing(8);
            // The name comes from the current speakers and is not fixed in the review, so a
            // renamed speaker also changes this chip; the speakers are part of the key in
            // renderTab() for every tab.
            if (const std::optional<QString> who = MeetingConversation::assignee(action, m_transcript.speakers))
                chips->addWidget(new WorkspaceChip(*who, u"person"_s, WorkspaceChipTone::neutral, false, m_card));
            if (action.dueText)
                chips->addWidget(new WorkspaceChip(*action.dueText, u"calendar"_s, WorkspaceChipTone::neutral, false, m_card));
            chips->addStretch(1);
            item->addLayout(chips);
        }
    }
}

void MeetingDetailView::fillNotes()
{
    QVBoxLayout *card = m_card->content();
    auto *row = new QHBoxLayout;
    row->addWidget(new WorkspaceSectionHeader(u"Your notes"_s, u"square.and.pencil"_s, std::nullopt, m_card), 1);
    auto *edit = new WorkspaceButton(m_transcript.notes.isEmpty() ? u"Add notes"_s : u"Edit notes"_s, u"pencil"_s, m_card);
    edit->setObjectName(u"meeting.edit-notes"_s);
    edit->setAccessibleName(edit->text());
    edit->setEnabled(!isLocked());
    // The editor's result is not read here. The tab is redrawn when setTranscript() brings notes
    // with a different hash.
    connect(edit, &QPushButton::clicked, this, &MeetingDetailView::openNotesEditor);
    row->addWidget(edit, 0, Qt::AlignVCenter);
    card->addLayout(row);
    if (m_transcript.notes.isEmpty()) {
        auto *placeholder = (new WorkspaceLabel(u"Add your own context, decisions, or follow-up notes. These stay separate from "
                                                u"generated notes."_s,
                                                WorkspaceTextStyle::body, {WorkspaceColor::secondary}, m_card))
                                ->wrapping()
                                ->selectable();
        placeholder->setObjectName(u"meeting.notes-placeholder"_s);
        card->addWidget(placeholder);
        return;
    }
    auto *notes = new MeetingText(m_card);
    notes->setObjectName(u"meeting.personal-notes"_s);
    notes->setAccessibleName(u"Personal meeting notes"_s);
    // Text selected in the notes goes to the same model command as text selected in the
    // transcript.
    notes->onAction = [this](SelectionAction a, QString text, std::optional<QUuid> id) { m_model.handleSelection(a, text, id); };
    notes->document()->setDefaultFont(workspaceFont(WorkspaceTextStyle::body));
    notes->setPlainText(m_transcript.notes);
    card->addWidget(notes);
}

// ---- People ---------------------------------------------------------------------------------

void MeetingDetailView::fillPeople()
{
    QVBoxLayout *card = m_card->content();
    // One answer is used for all buttons of this drawing, so they agree with each other; a changed
    // lock draws the tab again.
    const bool locked = isLocked();
    card->addWidget(new WorkspaceSectionHeader(
        u"Speakers"_s, u"person.2"_s,
        u"Names can come from explicit introductions. Review them for accuracy. Link labels that belong to the same "
        u"person; original audio sources and transcript references stay intact."_s,
        m_card));
    // Linking joins two or more labels, so a meeting with a single speaker is not offered it.
    if (m_transcript.speakers.size() >= 2) {
        auto *link = new WorkspaceButton(u"Link speakers…"_s, u"link"_s, m_card);
        link->setObjectName(u"meeting.link-speakers"_s);
        link->setAccessibleName(link->text());
        link->setToolTip(u"Give two or more speaker labels one participant name"_s);
        link->setEnabled(!locked);
        connect(link, &QPushButton::clicked, this, [this] { openLinkEditor({}, {}); });
        card->addWidget(link, 0, Qt::AlignLeft);
    }
    for (const MeetingConversation::Match &match : MeetingConversation::matches(m_transcript)) {
        auto *row = new QHBoxLayout;
        row->addWidget((new WorkspaceLabel(match.text, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, m_card))->wrapping(), 1);
        auto *review = new WorkspaceButton(u"Review match"_s, m_card);
        review->setObjectName(u"meeting.review-match"_s);
        review->setEnabled(!locked);
        // The ids and the name are copied into the handler, because match ends with this pass of
        // the loop while the button lives on. They fill in the link editor beforehand; the general
        // button above opens it with nothing chosen.
        const QSet<QUuid> ids(match.ids.cbegin(), match.ids.cend());
        connect(review, &QPushButton::clicked, this, [this, ids, name = match.name] { openLinkEditor(ids, name); });
        row->addWidget(review);
        card->addLayout(row);
    }
    // The offer stays until undo() succeeds or setTranscript() finds that it no longer applies.
    // Confirming another suggestion replaces it, so just the latest one can be undone here.
    if (m_confirmedUndo) {
        auto *row = new QHBoxLayout;
        auto *named = new WorkspaceLabel(u"Named "_s + m_confirmedUndo->name + u'.', WorkspaceTextStyle::callout,
                                         {WorkspaceColor::ink}, m_card);
        named->setObjectName(u"meeting.undo-banner"_s);
        row->addWidget(named);
        auto *undoButton = new WorkspaceButton(u"Undo"_s, m_card);
        undoButton->setObjectName(u"meeting.undo-confirm"_s);
        undoButton->setAccessibleName(u"Undo naming "_s + m_confirmedUndo->name);
        undoButton->setEnabled(!locked);
        connect(undoButton, &QPushButton::clicked, this, [this] { [[maybe_unused]] QCoro::Task<> undoing = undo(); });
        row->addWidget(undoButton);
        row->addStretch(1);
        card->addLayout(row);
    }
    const QList<MeetingConversation::Person> people = MeetingConversation::people(m_transcript);
    for (qsizetype i = 0; i < people.size(); ++i) {
        const MeetingConversation::Person &p = people[i];
        // Entry i of the people is taken to describe speaker i, so people() has to keep the order
        // of the speakers and must not return more entries than there are. The person supplies the
        // texts and button names, while the speaker is what the editors and the model are given.
        const MeetingSpeaker &speaker = m_transcript.speakers[i];
        if (i > 0)
            card->addWidget(divider(m_card));
        auto *row = new QWidget(m_card);
        row->setObjectName(u"meeting.speaker."_s + upper(p.id));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(12);
        line->addWidget(new WorkspaceAvatar(speaker.label, 36, row));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *title = new WorkspaceLabel(p.title, WorkspaceTextStyle::body, {WorkspaceColor::ink}, row);
        title->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
        title->setObjectName(u"meeting.speaker-title."_s + upper(p.id));
        texts->addWidget(title);
        if (p.evidence)
            texts->addWidget((new WorkspaceLabel(*p.evidence, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, row))->wrapping());
        texts->addWidget(new WorkspaceLabel(p.source, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, row));
        if (p.linked)
            texts->addWidget(new WorkspaceLabel(u"Linked participant"_s, WorkspaceTextStyle::caption, {WorkspaceColor::secondary}, row));
        line->addLayout(texts, 1);
        // Captures the row, its layout and the lock by reference, so it may be called only within
        // this pass of the loop. The handlers connected to its buttons copy the speaker instead,
        // since setTranscript() can replace the list that speaker refers to before a click comes.
        auto button = [&](const QString &text, const QString &symbol, const QString &identifier, const QString &name) {
            auto *b = new WorkspaceButton(text, symbol, row);
            b->setObjectName(identifier);
            b->setAccessibleName(name);
            b->setEnabled(!locked);
            line->addWidget(b);
            return b;
        };
        // A settled name offers Rename, a suggested one Confirm and Other…, and a linked speaker
        // gets Unlink on top of either. A linked speaker with a suggestion therefore has three
        // buttons.
        if (!p.suggested) {
            connect(button(u"Rename"_s, u"pencil"_s, u"meeting.rename."_s + upper(p.id), p.renameName), &QPushButton::clicked,
                    this, [this, speaker] { openSpeakerEditor(speaker); });
        } else {
            WorkspaceButton *confirmButton = button(u"Confirm"_s, {}, u"meeting.confirm."_s + upper(p.id), p.confirmName);
            confirmButton->setProminent(true);
            connect(confirmButton, &QPushButton::clicked, this,
                    [this, speaker] { [[maybe_unused]] QCoro::Task<> confirming = confirm(speaker); });
            connect(button(u"Other…"_s, {}, u"meeting.other."_s + upper(p.id), p.otherName), &QPushButton::clicked, this,
                    [this, speaker] { openSpeakerEditor(speaker); });
        }
        if (p.linked) {
            WorkspaceButton *unlinkButton = button(u"Unlink"_s, {}, u"meeting.unlink."_s + upper(p.id), u"Unlink "_s + speaker.label);
            unlinkButton->setToolTip(u"Keep this speaker's name, but stop sharing future name changes"_s);
            connect(unlinkButton, &QPushButton::clicked, this,
                    [this, id = p.id] { [[maybe_unused]] QCoro::Task<> unlinking = unlink(id); });
        }
        card->addWidget(row);
    }
}

QCoro::Task<> MeetingDetailView::confirm(MeetingSpeaker speaker)
{
    // The view can be destroyed while the model is at work. The guard is made before the await and
    // tested first after it, ahead of any use of a member. The speaker is a parameter by value and
    // so lives in the coroutine's frame for the whole wait.
    QPointer<MeetingDetailView> self(this);
    const QUuid id = m_transcript.id;
    QCoro::Task<std::optional<QList<MeetingSpeaker>>> confirming = m_model.confirmMeetingSpeakerSuggestion(id, speaker);
    const std::optional<QList<MeetingSpeaker>> previous = co_await confirming;
    // Without the previous list there is nothing to go back to, and without a suggestion no name
    // to show in the offer, so neither case leaves an undo.
    if (!self || !previous || !speaker.suggestion)
        co_return;
    m_confirmedUndo = Undo{*previous, speaker.suggestion->name};
    // The offer is held in this view and not in the model, so no change signal announces it and
    // the redraw has to be started here.
    render();
}

QCoro::Task<> MeetingDetailView::undo()
{
    if (!m_confirmedUndo)
        co_return;
    QPointer<MeetingDetailView> self(this);
    // Copied because m_confirmedUndo can be reset by setTranscript() while the model is still
    // working.
    const Undo offer = *m_confirmedUndo;
    QCoro::Task<bool> undoing = m_model.undoMeetingSpeakerConfirmation(m_transcript.id, offer.previous, offer.name);
    const bool undone = co_await undoing;
    // When the model declines, the offer is left standing and can be tried again.
    if (!self || !undone)
        co_return;
    m_confirmedUndo.reset();
    render();
}

QCoro::Task<> MeetingDetailView::unlink(QUuid speaker)
{
    // No member is used after the await, so this needs no guard against the view being destroyed
    // meanwhile; notEcho() works the same way. Neither redraws the tab itself: the link and the
    // echo flag are in the key of renderTab(), so the change appears when setTranscript() delivers
    // it.
    QCoro::Task<bool> unlinking = m_model.unlinkMeetingSpeaker(m_transcript.id, speaker);
    co_await unlinking;
}

QCoro::Task<> MeetingDetailView::notEcho(QUuid segment)
{
    QCoro::Task<> marking = m_model.markNotEcho(m_transcript.id, segment);
    co_await marking;
}

// ---- Transcript -----------------------------------------------------------------------------

void MeetingDetailView::fillTranscript()
{
    // Draws the switch and then one of three forms: plain text for a meeting without segments, the
    // cleaned view, or the raw turns. The conditions must stay in step with cleanShown in
    // renderTab(), which decides from the same values whether a cleaned view is expected.
    QVBoxLayout *card = m_card->content();
    auto *row = new QHBoxLayout;
    row->addWidget(new WorkspaceSectionHeader(u"Source transcript"_s, u"text.quote"_s, std::nullopt, m_card), 1);
    auto *raw = new QCheckBox(u"Show raw transcript"_s, m_card);
    raw->setObjectName(u"history.raw"_s);
    raw->setAccessibleName(raw->text());
    raw->setMinimumHeight(36);
    raw->setChecked(m_navigation.showRaw);
    connect(raw, &QCheckBox::toggled, this, [this](bool on) {
        // Redrawn after the click has finished with the switch it replaces.
        QTimer::singleShot(0, this, [this, on] { setShowRaw(on); });
    });
    row->addWidget(raw);
    card->addLayout(row);

    auto select = [this](SelectionAction a, QString text, std::optional<QUuid> id) { m_model.handleSelection(a, text, id); };
    // With no segments there are no turns to lay out, so the switch merely chooses between the
    // stored raw text and the readable one. m_clean and m_raw stay null in this form.
    if (m_transcript.segments.isEmpty()) {
        auto *text = new MeetingText(m_card);
        text->setObjectName(u"history.detail"_s);
        text->setAccessibleName(u"Transcript"_s);
        text->onAction = select;
        text->document()->setDefaultFont(workspaceFont(WorkspaceTextStyle::title3));
        text->setPlainText(m_navigation.showRaw ? m_transcript.rawText : m_transcript.text);
        card->addWidget(text);
        return;
    }
    if (!m_navigation.showRaw) {
        const QUuid id = m_transcript.id;
        m_clean = new MeetingCleanTranscript(
            MeetingNotesPolicy::readableBlocks(m_transcript, true), m_model.meetingCleanup(id), std::nullopt,
            [this, id] {
                // Part of the callback given to the cleaned view. It turns intelligent cleanup on
                // if it is off, and only then asks for the polish, so the request comes after the
                // new setting. The settings are copied, changed in one field and handed back
                // whole, which leaves the other fields as they were.
                if (!m_model.settings().intelligentCleanup) {
                    NativeSettings settings = m_model.settings();
                    settings.intelligentCleanup = true;
                    m_model.setSettings(settings);
                }
                m_model.polishMeeting(id);
            },
            select, m_card);
        m_clean->setObjectName(u"history.detail"_s);
        card->addWidget(m_clean);
        return;
    }
    m_raw = new MeetingRawTranscript(m_card);
    m_raw->setObjectName(u"meeting.raw-turns"_s);
    m_raw->setAccessibleName(u"Raw transcript"_s);
    m_raw->onAction = select;
    connect(m_raw, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        // A link of the not-echo scheme carries the id of its turn as the path. Text that is not a
        // valid id becomes a null QUuid and is ignored, as is a link of another scheme.
        const QUuid segment(url.path());
        if (url.scheme() == u"not-echo"_s && !segment.isNull())
            [[maybe_unused]] QCoro::Task<> marking = notEcho(segment);
    });
    // Passing the source turn lets the raw view mark it; setSourceID() brings a new one here by
    // forcing a redraw.
    m_raw->setTurns(m_transcript, m_navigation.sourceID);
    card->addWidget(m_raw);
}

QRect MeetingDetailView::turnRect(const QUuid &id) const
{
    // Gives the rectangle of a turn in this view's coordinates. m_raw is set only while the raw
    // turns are on show; in the other forms, and for a turn without a drawn area, the result is
    // empty. With m_raw at (24, 200) in this view, a turn at (0, 120) inside it is reported at
    // (24, 320).
    if (!m_raw)
        return {};
    const QRect drawn = m_raw->turnRect(id);
    return drawn.isEmpty() ? QRect() : QRect(m_raw->mapTo(this, drawn.topLeft()), drawn.size());
}

// ---- Sheets ---------------------------------------------------------------------------------

void MeetingDetailView::present(QWidget *sheet)
{
    // A sheet that is still open is replaced by the new one, and deleted later because the request
    // may come from its own handler. The argument has to be a QDialog, since the cast below is
    // relied on.
    if (m_sheet)
        m_sheet->deleteLater();
    m_sheet = sheet;
    auto *dialog = qobject_cast<QDialog *>(sheet);
    connect(dialog, &QDialog::finished, this, [this, dialog] {
        // The test matters when a replaced dialog still finishes: m_sheet then points to its
        // successor and must not be cleared. The dialog is deleted later because this runs inside
        // its own signal.
        if (m_sheet == dialog)
            m_sheet = nullptr;
        dialog->deleteLater();
    });
    // open() returns at once, so nothing after a call to present() may count on an answer from the
    // user; what follows a choice belongs in the dialog's handlers.
    dialog->open();
}

void MeetingDetailView::openSpeakerEditor(const MeetingSpeaker &speaker)
{
    present(new MeetingSpeakerEditor(m_model, m_transcript.id, speaker, this));
}

void MeetingDetailView::openLinkEditor(QSet<QUuid> selection, QString name)
{
    // The choice is kept in members and passed to the editor from there. Both are empty when the
    // general button opened it, and hold the ids and the name of the match otherwise.
    m_linkSelection = std::move(selection);
    m_linkName = std::move(name);
    present(new MeetingSpeakerLinkEditor(m_model, m_transcript, m_linkSelection, m_linkName, this));
}

void MeetingDetailView::openNotesEditor()
{
    present(new MeetingNotesEditor(m_model, m_transcript.id, m_transcript.notes, this));
}

QString MeetingDetailView::deleteMessage(const QString &title)
{
    // A title is set in quotation marks, so Budget gives “Budget” is removed from this computer; a
    // meeting without one is called This meeting. The fallback title of the header is not used
    // here.
    const QString named = title.isEmpty() ? u"This meeting"_s : u"“"_s + title + u"”"_s;
    return named + u" is removed from this computer permanently and its recordings move to the Trash. A copy already in "
                   u"your account stays in the account library."_s;
}

// Asks before deleting. Nothing is removed until the confirming button is pressed; Cancel ends the
// dialog without a call to the model.
void MeetingDetailView::confirmDelete()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(u"meeting.delete-confirmation"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(u"Delete this meeting?"_s);
    dialog->setAccessibleName(u"Delete this meeting?"_s);
    dialog->setFixedWidth(460);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(14);
    column->addWidget(new WorkspaceLabel(u"Delete this meeting?"_s, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, dialog));
    column->addWidget((new WorkspaceLabel(deleteMessage(m_transcript.title), WorkspaceTextStyle::callout,
                                          {WorkspaceColor::secondary}, dialog))
                          ->wrapping());
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new WorkspaceButton(u"Cancel"_s, dialog);
    cancel->setObjectName(u"meeting.delete-cancel"_s);
    auto *remove = new WorkspaceButton(u"Delete meeting"_s, dialog);
    remove->setObjectName(u"meeting.delete-confirm"_s);
    remove->setDestructive(true);
    row->addWidget(cancel);
    row->addWidget(remove);
    column->addLayout(row);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Taken when the dialog is built, so the meeting that gets deleted is the one named in the
    // message, even if the view is given another transcript meanwhile.
    const QUuid id = m_transcript.id;
    // The dialog is closed before the model is called, so the sheet is already finished if the
    // deletion takes this view away. accept() does not destroy the dialog, as present() deletes it
    // later, and the handler can go on. The dialog is a child of the view, so the captured pointer
    // is valid for as long as the button can be pressed.
    connect(remove, &QPushButton::clicked, dialog, [this, dialog, id] {
        dialog->accept();
        m_model.deleteMeeting(id);
    });
    present(dialog);
}

// Builds the sheet anew at each opening, so it starts with the meeting and the account state of
// that moment.
void MeetingDetailView::openSharing()
{
    auto *dialog = new QDialog(this);
    dialog->setObjectName(u"meeting.sharing-sheet"_s);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(u"Account & sharing"_s);
    dialog->setFixedWidth(540);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    auto *row = new QHBoxLayout;
    auto *title = new WorkspaceLabel(u"Account & sharing"_s, WorkspaceTextStyle::title2, {WorkspaceColor::ink}, dialog);
    title->setTextStyle(WorkspaceTextStyle::title2, QFont::Bold);
    row->addWidget(title);
    row->addStretch(1);
    auto *done = new WorkspaceButton(u"Done"_s, dialog);
    done->setObjectName(u"meeting.sharing-done"_s);
    connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(done);
    column->addLayout(row);
    // The dialog is just a frame around this view, which gets the meeting by id. Done passes
    // nothing back: present() ignores the result and removes the sheet.
    auto *upload = new AccountMeetingUploadView(m_model, m_model.account(), m_transcript.id, dialog);
    column->addWidget(upload);
    present(dialog);
}

} // namespace quenmar
