/*
 * Builds the capture page and keeps it in step with the model and the workspace state. The
 * constructor makes the setup card, the hero, the recent list and the recordings; the transcript
 * card and the meeting details are built by the first render that needs them and are inserted
 * above the recent list. render takes one CaptureInputs snapshot and passes it to the hero,
 * transcript and recent parts, which show, hide and fill widgets that already exist. Clicks call
 * the model, or write to m_state and then call m_changed so that the owner can react.
 */
#include "QuenmarNative/Workspace/Views/CapturePage.h"

#include "QuenmarNative/History/Views/DictationDocumentView.h"
#include "QuenmarNative/History/Views/LiveDictationView.h"
#include "QuenmarNative/History/Views/RowMenu.h"
#include "QuenmarNative/Meetings/Views/MeetingRecordingsView.h"

#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/AudioLevelView.h"
#include "QuenmarNative/Workspace/Views/CaptureControls.h"
#include "QuenmarNative/Kit/CapturePieces.h"
#include "QuenmarNative/Workspace/CaptureWorkspacePresentation.h"
#include "QuenmarNative/Workspace/Views/TranscriptSegmentList.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceCard.h"
#include "QuenmarNative/Kit/WorkspaceFitLayout.h"
#include "QuenmarNative/Workspace/Views/WorkspaceHistoryPager.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Settings/Views/ShortcutSettings.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Meetings/MeetingNotesPolicy.h"
#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>

namespace quenmar {

namespace R = CaptureRules;
namespace C = WorkspaceColor;
namespace P = CaptureWorkspacePresentation;

namespace {

// Installs a vertical layout without margins on the owner and returns it. The owner must not have
// a layout yet, because Qt refuses a second one.
QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

void changeToolTip(QWidget *widget, const QString &tip)
{
    // A tool tip is what assistive tools read as the description: set only when it changes.
    if (widget->toolTip() != tip)
        widget->setToolTip(tip);
}

// Compares before writing, so a repeated render leaves an unchanged label alone. The announced
// name is passed on each time, whether or not the text changed.
void setText(QLabel *label, const QString &text)
{
    if (label->text() != text)
        label->setText(text);
    announceName(label, text);
}

} // namespace

// The build order is the order on the page from top to bottom. buildRecent has to run before the
// first render, because the parts built later find their place by looking up m_recent in the
// column.
CapturePage::CapturePage(AppModel &model, WorkspaceState &state, const CaptureHistoryHooks &hooks,
                         std::function<void()> changed, QWidget *parent)
    : QWidget(parent), m_model(model), m_state(state), m_hooks(hooks), m_changed(std::move(changed))
{
    setObjectName(QStringLiteral("capture.page"));
    QVBoxLayout *page = column(this, 24);
    buildSetup(page);
    buildHero(page);
    buildRecent(page);
    // Kept for renderHero and renderTranscript, which hand it to the builders of the late parts.
    m_column = page;
    // The saved recordings of the Meeting notes page; "View transcript" opens the meeting.
    m_recordings = new QWidget(this);
    m_recordings->setObjectName(QStringLiteral("meeting.recordings-slot"));
    auto *recordings = new QVBoxLayout(m_recordings);
    recordings->setContentsMargins(0, 0, 0, 0);
    recordings->addWidget(new MeetingRecordingsView(model, [this](QUuid id) {
        // The selection is written before m_changed runs, so whoever handles the change already
        // sees the chosen meeting.
        m_state.selectedMeetingID = id;
        m_changed();
    }, m_recordings));
    page->addWidget(m_recordings);
    // The stretch takes the spare height, so the cards stay at the top when the page is taller
    // than its content.
    page->addStretch(1);
}

CapturePage::~CapturePage() = default;

// Makes the card with its three buttons but no title or symbol of its own: renderHero fills these
// in from the setup rules and decides which buttons are shown.
void CapturePage::buildSetup(QVBoxLayout *page)
{
    m_setup = new WorkspaceCard(24, this);
    m_setup->setObjectName(QStringLiteral("capture.setup"));
    m_setup->content()->setSpacing(14);
    m_setupHeader = new WorkspaceSectionHeader(QString(), QStringLiteral("mic"), QString(), m_setup);
    m_setup->content()->addWidget(m_setupHeader);
    auto *buttons = new QHBoxLayout;
    // On Linux nothing is downloaded: the model comes with the system's package, and the card
    // offers only what helps once the missing part is put right.
    m_tryAgain = new WorkspaceButton(QStringLiteral("Try again"), QStringLiteral("arrow.clockwise"), m_setup);
    m_tryAgain->setObjectName(QStringLiteral("model.try-again"));
    m_tryAgain->setProminent(true);
    m_soundSettings = new WorkspaceButton(QStringLiteral("Sound settings"), QStringLiteral("speaker.wave.2"), m_setup);
    m_soundSettings->setObjectName(QStringLiteral("model.sound-settings"));
    m_openSpeech = new WorkspaceButton(QStringLiteral("Open speech settings"), m_setup);
    m_openSpeech->setObjectName(QStringLiteral("cloud.open-settings"));
    m_openSpeech->setProminent(true);
    buttons->addWidget(m_tryAgain);
    buttons->addWidget(m_soundSettings);
    buttons->addWidget(m_openSpeech);
    buttons->addStretch(1);
    m_setup->content()->addLayout(buttons);
    // These connections use the model as context and capture the page. The buttons are children of
    // the page, so destroying the page also ends the connections and the captured pointer is not
    // used after that.
    connect(m_tryAgain, &QPushButton::clicked, &m_model, [this] { m_model.refreshAvailability(); });
    connect(m_soundSettings, &QPushButton::clicked, &m_model, [this] { m_model.openSoundSettings(); });
    connect(m_openSpeech, &QPushButton::clicked, &m_model, [this] { m_model.selectWorkspacePage(WorkspacePage::settings); });
    page->addWidget(m_setup);
}

// Builds the hero from top to bottom: the phase row, the heading with the idle controls beside it,
// the meter, the row for the controls while recording, and the lines of status text. Most texts
// start empty and get their content in renderHero.
void CapturePage::buildHero(QVBoxLayout *page)
{
    m_hero = new WorkspaceCard(22, this);
    m_hero->setObjectName(QStringLiteral("capture.hero"));
    QVBoxLayout *hero = m_hero->content();
    hero->setSpacing(18);

    m_topRow = new QHBoxLayout;
    m_topRow->setSpacing(10);
    m_chip = new WorkspaceChip(QString(), QString(), WorkspaceChipTone::neutral, false, m_hero);
    m_chip->setObjectName(QStringLiteral("capture.phase"));
    m_topRow->addWidget(m_chip, 0, Qt::AlignVCenter);
    // The stretch pushes the source and the elapsed time to the right edge. renderHero shows one
    // of the two at a time, so they share that place.
    m_topRow->addStretch(1);
    m_topRow->addSpacing(8);
    auto *source = new SymbolLabel(QStringLiteral("mic"), QStringLiteral("Microphone"), WorkspaceTextStyle::caption, {C::secondary}, m_hero);
    source->label()->setWordWrap(false);
    m_source = source;
    m_topRow->addWidget(m_source, 0, Qt::AlignVCenter);
    m_elapsed = new WorkspaceLabel(QString(), WorkspaceTextStyle::title3, {C::ink}, m_hero);
    m_elapsed->setObjectName(QStringLiteral("capture.elapsed"));
    m_elapsed->setTextStyle(WorkspaceTextStyle::title3, QFont::Medium);
    m_topRow->addWidget(m_elapsed, 0, Qt::AlignVCenter);
    hero->addLayout(m_topRow);

    auto *body = new QHBoxLayout;
    body->setSpacing(24);
    auto *heading = new QVBoxLayout;
    heading->setSpacing(7);
    m_title = (new WorkspaceLabel(QString(), WorkspaceTextStyle::title, {C::ink}, m_hero))->wrapping();
    m_title->setObjectName(QStringLiteral("capture.title"));
    QFont titleFont = workspaceFont(WorkspaceTextStyle::title, QFont::DemiBold);
    // The pixel size replaces the size that came with the text style, while the family and the
    // weight of the style remain.
    titleFont.setPixelSize(27);
    m_title->setFont(titleFont);
    m_description = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_hero))->wrapping();
    m_description->setObjectName(QStringLiteral("capture.description"));
    heading->addWidget(m_title);
    heading->addWidget(m_description);
    heading->addStretch(1);
    body->addLayout(heading, 1);

    m_idleControls = new QWidget(m_hero);
    // The column is kept as a member because renderHero puts the controls back at its top when a
    // recording ends.
    m_idleControlsColumn = column(m_idleControls, 10);
    m_controls = new CaptureControls(m_model, m_idleControls);
    m_idleControlsColumn->addWidget(m_controls, 0, Qt::AlignRight);
    m_keyHint = new QWidget(m_idleControls);
    m_keyHint->setObjectName(QStringLiteral("capture.key-hint"));
    QVBoxLayout *hint = column(m_keyHint, 6);
    auto *keys = new QWidget(m_keyHint);
    // renderHero finds this row again by its object name to announce the shortcut, so the name
    // must stay the same in both places.
    keys->setObjectName(QStringLiteral("capture.key-hint.row"));
    auto *keysRow = new QHBoxLayout(keys);
    keysRow->setContentsMargins(0, 0, 0, 0);
    keysRow->setSpacing(8);
    m_keyCaps = new WorkspaceKeyCaps(QString(), false, keys);
    keysRow->addWidget(m_keyCaps);
    m_keyHintText = new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, keys);
    keysRow->addWidget(m_keyHintText);
    hint->addWidget(keys);
    m_shortcutSetup = new WorkspaceButton(QString(), m_keyHint);
    m_shortcutSetup->setFlat(true);
    m_shortcutSetup->setFont(workspaceFont(WorkspaceTextStyle::caption, QFont::DemiBold));
    m_shortcutSetup->setObjectName(QStringLiteral("capture.shortcut-setup"));
    hint->addWidget(m_shortcutSetup, 0, Qt::AlignLeft);
    m_idleControlsColumn->addWidget(m_keyHint, 0, Qt::AlignLeft);
    // A fixed width keeps this block at its size hint, and the heading with stretch 1 takes the
    // rest of the row.
    m_idleControls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    body->addWidget(m_idleControls, 0, Qt::AlignTop);
    hero->addLayout(body);
    connect(m_shortcutSetup, &QPushButton::clicked, &m_model, [this] {
        openAccessibilitySettings(m_model);
    });

    m_meter = new AudioLevelView(m_hero);
    m_meter->setObjectName(QStringLiteral("capture.level"));
    m_meter->setFixedHeight(36);
    hero->addWidget(m_meter);
    m_busyControls = new QWidget(m_hero);
    auto *busyRow = new QHBoxLayout(m_busyControls);
    busyRow->setContentsMargins(0, 0, 0, 0);
    // The row starts with this stretch alone. renderHero inserts the controls at index 0, ahead of
    // it, so they stand at the left.
    busyRow->addStretch(1);
    hero->addWidget(m_busyControls);

    m_status = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_hero))->wrapping();
    m_status->setObjectName(QStringLiteral("capture.status"));
    hero->addWidget(m_status);
    m_countdown = (new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, m_hero))->wrapping();
    m_countdown->setObjectName(QStringLiteral("meeting.countdown"));
    hero->addWidget(m_countdown);
    m_allowanceLine = (new WorkspaceLabel(QString(), WorkspaceTextStyle::caption, {C::secondary}, m_hero))->wrapping();
    m_allowanceLine->setObjectName(QStringLiteral("meeting.allowance"));
    hero->addWidget(m_allowanceLine);
    m_delivery = new SymbolLabel(QStringLiteral("doc.text"), QString(), WorkspaceTextStyle::caption, {C::secondary}, m_hero);
    m_delivery->setObjectName(QStringLiteral("capture.delivery"));
    hero->addWidget(m_delivery);
    page->addWidget(m_hero);
}

// Builds the card with the widgets for each transcript area side by side in one column;
// renderTranscript then shows those of the current area and hides the others. It must run once at
// most, which the null test on m_transcript in renderTranscript ensures.
void CapturePage::buildTranscript(QVBoxLayout *page)
{
    m_transcript = new WorkspaceCard(24, this);
    m_transcript->setObjectName(QStringLiteral("transcript.card"));
    QVBoxLayout *card = m_transcript->content();
    card->setSpacing(18);
    auto *header = new QHBoxLayout;
    header->addWidget(new WorkspaceSectionHeader(QStringLiteral("Current transcript"), QStringLiteral("text.quote"), std::nullopt, m_transcript), 1);
    m_copy = new WorkspaceButton(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), m_transcript);
    m_copy->setObjectName(QStringLiteral("transcript.copy"));
    header->addWidget(m_copy, 0, Qt::AlignVCenter);
    card->addLayout(header);
    connect(m_copy, &QPushButton::clicked, &m_model, [this] { m_model.copyCurrent(); });

    // The finished dictation as a document; the view itself is made for each last transcript.
    m_documentSlot = new QWidget(m_transcript);
    m_documentSlot->setObjectName(QStringLiteral("transcript.document"));
    // The returned layout is not needed here, since renderDocument reaches it through
    // m_documentSlot->layout() when it adds the document view.
    column(m_documentSlot, 0);
    card->addWidget(m_documentSlot);
    m_segments = new TranscriptSegmentList(m_transcript);
    card->addWidget(m_segments);

    m_liveLine = new QWidget(m_transcript);
    m_liveLine->setObjectName(QStringLiteral("transcript.live-line"));
    auto *liveRow = new QHBoxLayout(m_liveLine);
    liveRow->setContentsMargins(0, 0, 0, 0);
    liveRow->setSpacing(12);
    auto *bar = new TintPanel({C::accent}, 2, m_liveLine);
    bar->setFixedWidth(3);
    liveRow->addWidget(bar);
    m_liveLineText = (new WorkspaceLabel(QString(), WorkspaceTextStyle::title3, {C::ink}, m_liveLine))->wrapping()->selectable();
    liveRow->addWidget(m_liveLineText, 1);
    card->addWidget(m_liveLine);

    m_live = new LiveDictationView(m_transcript);
    m_live->setObjectName(QStringLiteral("dictation.live"));
    // Set before the signal below is connected, so this first value cannot travel back into
    // m_state. After that the flag goes both ways: render passes the state to the view, and the
    // signal stores what the user's scrolling changed.
    m_live->textView()->setFollowing(m_state.followingDictation);
    // Scrolling the live text up stops following it, as a hand scroll of the page does.
    connect(m_live->textView(), &LiveDictationTextView::followingChanged, this,
            [this](bool following) { m_state.followingDictation = following; });
    card->addWidget(m_live);
    m_text = (new WorkspaceLabel(QString(), WorkspaceTextStyle::title3, {C::ink}, m_transcript))->wrapping()->selectable();
    m_text->setObjectName(QStringLiteral("transcript.text"));
    card->addWidget(m_text);
    m_placeholder = (new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::secondary}, m_transcript))->wrapping();
    m_placeholder->setObjectName(QStringLiteral("transcript.placeholder"));
    m_placeholder->setMinimumHeight(48);
    m_placeholder->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    card->addWidget(m_placeholder);

    m_historyOff = new SymbolLabel(QStringLiteral("exclamationmark.triangle"),
                                   QStringLiteral("History is off. Copy this transcript before starting another recording or quitting Quenmar."),
                                   WorkspaceTextStyle::callout, {C::warning}, m_transcript);
    m_historyOff->setObjectName(QStringLiteral("transcript.history-off"));
    card->addWidget(m_historyOff);

    auto *banner = new TintPanel({C::accent, 0.1}, 12, m_transcript);
    m_language = banner;
    m_language->setObjectName(QStringLiteral("dictation.language-suggestion"));
    auto *fit = new WorkspaceFitLayout(10, 12, banner);
    fit->setContentsMargins(14, 14, 14, 14);
    auto *sentence = new SymbolLabel(QStringLiteral("globe"), QString(), WorkspaceTextStyle::callout, {C::ink}, banner);
    // The banner keeps a pointer to the label inside the symbol label, so renderLanguage can
    // change the sentence and leave the globe as it is.
    m_languageText = sentence->label();
    m_languageText->setObjectName(QStringLiteral("dictation.language-text"));
    sentence->setMaximumWidth(520);
    fit->addWidget(sentence);
    auto *buttons = new QWidget(banner);
    auto *buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(10);
    m_languageSwitch = new WorkspaceButton(QStringLiteral("Switch"), QStringLiteral("arrow.triangle.2.circlepath"), buttons);
    m_languageSwitch->setObjectName(QStringLiteral("dictation.language-switch"));
    m_languageSwitch->setProminent(true);
    auto *dismiss = new WorkspaceButton(QStringLiteral("Not now"), QStringLiteral("xmark"), buttons);
    dismiss->setObjectName(QStringLiteral("dictation.language-dismiss"));
    buttonRow->addWidget(m_languageSwitch);
    buttonRow->addWidget(dismiss);
    fit->addWidget(buttons);
    card->addWidget(m_language);
    connect(m_languageSwitch, &QPushButton::clicked, &m_model, [this] { m_model.applyLanguageSuggestion(); });
    // Dismissing clears the suggestion in the model; the banner itself is hidden by the next
    // renderLanguage, which finds no suggestion.
    connect(dismiss, &QPushButton::clicked, &m_model, [this] { m_model.setLanguageSuggestion(std::nullopt); });

    // Following a dictation scrolls to this point after its newest words.
    m_liveBottom = new QWidget(m_transcript);
    m_liveBottom->setObjectName(QStringLiteral("dictation.live-bottom"));
    m_liveBottom->setFixedHeight(1);
    card->addWidget(m_liveBottom);
    // Inserted at the index of m_recent, which moves the recent section down by one. If the
    // meeting details exist already, the card lands between them and the recent section.
    page->insertWidget(page->indexOf(m_recent), m_transcript);
}

// Adds the toggle and its card above the recent section. Both inserts look up m_recent afresh, so
// the card, inserted second, ends up directly below its toggle.
void CapturePage::buildProcessingDetails(QVBoxLayout *page)
{
    m_detailsToggle = new WorkspaceButton(QString(), QStringLiteral("info.circle"), this);
    m_detailsToggle->setObjectName(QStringLiteral("meeting.processing-details"));
    m_detailsToggle->setCheckable(true);
    page->insertWidget(page->indexOf(m_recent), m_detailsToggle, 0, Qt::AlignLeft);
    m_details = new WorkspaceCard(24, this);
    m_details->setObjectName(QStringLiteral("meeting.processing-notice"));
    m_details->content()->setSpacing(14);
    m_detailsHeader = new WorkspaceSectionHeader(QStringLiteral("Transcript after Stop"), QStringLiteral("waveform.badge.plus"),
                                                 QString(), m_details);
    m_details->content()->addWidget(m_detailsHeader);
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    m_limitChip = new WorkspaceChip(QString(), QStringLiteral("timer"), WorkspaceChipTone::neutral, false, m_details);
    chips->addWidget(m_limitChip);
    chips->addWidget(new WorkspaceChip(QStringLiteral("No live transcript"), QStringLiteral("text.slash"), WorkspaceChipTone::neutral,
                                       false, m_details));
    chips->addStretch(1);
    m_details->content()->addLayout(chips);
    auto *settings = new WorkspaceButton(QStringLiteral("Meeting settings"), m_details);
    settings->setObjectName(QStringLiteral("meeting.open-settings"));
    m_details->content()->addWidget(settings, 0, Qt::AlignLeft);
    connect(settings, &QPushButton::clicked, &m_model, [this] { m_model.openMeetingSettings(); });
    // Opens or closes the card at once on a click, without waiting for a render. The visibility
    // test keeps the card closed if the toggle is changed while it is hidden; renderHero applies
    // the same checked state on later renders.
    connect(m_detailsToggle, &QPushButton::toggled, this, [this](bool open) { m_details->setVisible(open && m_detailsToggle->isVisible()); });
    page->insertWidget(page->indexOf(m_recent), m_details);
}

// Builds the section's header, its empty message, the list and the pager. The message and the list
// occupy the same column, and renderRecent shows one or the other depending on whether the page of
// history has items.
void CapturePage::buildRecent(QVBoxLayout *page)
{
    m_recent = new QWidget(this);
    m_recent->setObjectName(QStringLiteral("capture.recent"));
    QVBoxLayout *section = column(m_recent, 14);
    auto *header = new QWidget(m_recent);
    auto *fit = new WorkspaceFitLayout(12, 8, header);
    m_recentTitle = new WorkspaceLabel(QString(), WorkspaceTextStyle::headline, {C::ink}, header);
    fit->addWidget(m_recentTitle);
    auto *actions = new QWidget(header);
    auto *actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    m_search = new WorkspaceButton(QStringLiteral("Search"), QStringLiteral("magnifyingglass"), actions);
    m_search->setObjectName(QStringLiteral("capture.search-history"));
    m_import = new WorkspaceButton(QStringLiteral("Import audio\u2026"), QStringLiteral("arrow.up.doc"), actions);
    m_import->setObjectName(QStringLiteral("capture.import-audio"));
    m_import->setToolTip(QStringLiteral("Import an audio file to transcribe"));
    actionRow->addWidget(m_search);
    actionRow->addWidget(m_import);
    fit->addWidget(actions);
    section->addWidget(header);
    connect(m_search, &QPushButton::clicked, this, [this] {
        m_state.openHistory(QUuid());
        // Cleared after openHistory, so that the search starts with no item selected, whatever
        // that call left there.
        m_state.selectedHistoryID.reset();
        m_changed();
    });
    connect(m_import, &QPushButton::clicked, this, [this] {
        // The hook is optional, and calling an empty std::function would throw. renderRecent also
        // disables the button when there is no hook.
        if (m_hooks.importAudio)
            m_hooks.importAudio();
    });

    m_recentEmpty = new QWidget(m_recent);
    m_recentEmpty->setObjectName(QStringLiteral("capture.empty-history"));
    auto *emptyRow = new QHBoxLayout(m_recentEmpty);
    emptyRow->setContentsMargins(0, 20, 0, 20);
    emptyRow->setSpacing(14);
    m_recentEmptyTile = new WorkspaceSymbolTile(QStringLiteral("text.alignleft"), 32, m_recentEmpty);
    emptyRow->addWidget(m_recentEmptyTile, 0, Qt::AlignTop);
    auto *emptyTexts = new QVBoxLayout;
    emptyTexts->setSpacing(5);
    m_recentEmptyTitle = new WorkspaceLabel(QString(), WorkspaceTextStyle::body, {C::ink}, m_recentEmpty);
    m_recentEmptyTitle->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
    m_recentEmptyDetail = (new WorkspaceLabel(QString(), WorkspaceTextStyle::callout, {C::secondary}, m_recentEmpty))->wrapping();
    emptyTexts->addWidget(m_recentEmptyTitle);
    emptyTexts->addWidget(m_recentEmptyDetail);
    emptyRow->addLayout(emptyTexts, 1);
    section->addWidget(m_recentEmpty);

    m_recentList = new RoundedList(m_recent);
    m_recentList->setObjectName(QStringLiteral("capture.recent-list"));
    // This layout holds nothing but rows and dividers, which lets rebuildRecentRows empty it
    // completely before it fills it again.
    m_recentRows = column(m_recentList, 0);
    section->addWidget(m_recentList);
    // The pager reports the wanted page and the state stores it. The rows themselves change in the
    // next renderRecent, which reads recentPage.
    m_recentPager = new WorkspaceHistoryPager([this](qint64 index) {
        m_state.recentPage = index;
        m_changed();
    }, m_recent);
    m_recentPager->setObjectName(QStringLiteral("capture.recent-pager"));
    section->addWidget(m_recentPager);
    page->addWidget(m_recent);
}

// Brings the whole page up to date and may be called as often as the model changes. The snapshot
// is taken once, so the three parts agree on mode and phase even though they also read texts
// straight from the model.
void CapturePage::render()
{
    const CaptureInputs in = CaptureInputs::from(m_model, m_state);
    // The level alone changes many times a second: only the meter follows it.
    m_meter->setLevel(R::meterLevel(in, m_model.display().level));
    renderHero(in);
    renderTranscript(in);
    renderRecent(in);
}

void CapturePage::renderHero(const CaptureInputs &in)
{
    const bool meeting = in.mode == CaptureMode::meeting;
    // The chip is set again only when its text, symbol, tone or live mark differs from the one
    // shown last, so the frequent renders of a recording leave it alone.
    if (const R::Chip chip = R::phaseChip(in); chip != m_chipShown) {
        m_chip->set(chip.text, chip.symbol, chip.tone, chip.live);
        m_chipShown = chip;
    }
    m_source->setVisible(in.idle());
    const auto [sourceText, sourceSymbol] = R::sourceLabel(in.mode);
    static_cast<SymbolLabel *>(m_source)->set(sourceSymbol, sourceText);
    m_elapsed->setVisible(!in.idle());
    const QString elapsed = R::durationLabel(m_model.display().elapsed);
    // The label changes when the formatted text does, not with each small step of the elapsed
    // time.
    if (m_elapsed->text() != elapsed)
        m_elapsed->setText(elapsed);
    announceName(m_elapsed, QStringLiteral("Elapsed ") + elapsed);
    setText(m_title, R::captureTitle(in));
    setText(m_description, R::captureDescription(in));

    // The controls stand beside the heading while idle, under the meter while recording.
    QWidget *home = in.idle() ? m_idleControls : m_busyControls;
    // One set of controls serves both places, so it is moved between two parents instead of being
    // made twice. The parent tells where it stands now, and comparing it first avoids a new layout
    // on renders that do not change between idle and recording.
    if (m_controls->parentWidget() != home) {
        // Inserting a widget into a layout gives it that layout's widget as parent and takes it
        // out of the old layout, so no separate removal is needed. Index 0 puts the controls above
        // the key hint in one place and before the stretch in the other.
        if (in.idle())
            m_idleControlsColumn->insertWidget(0, m_controls, 0, Qt::AlignRight);
        else
            static_cast<QHBoxLayout *>(m_busyControls->layout())->insertWidget(0, m_controls);
    }
    m_controls->render(in);
    m_idleControls->setVisible(in.idle());
    m_busyControls->setVisible(!in.idle());
    m_meter->setVisible(!in.idle());
    // A paused meeting still counts as a recording here: the meter stays visible but does not
    // listen.
    m_meter->setListening(in.listening() && !in.meetingPaused);

    // The shortcut belongs to dictation, so the hint is left out for meetings as well as during a
    // recording. While it is hidden its texts are not refreshed; the next idle render in dictation
    // mode does that.
    const bool hint = in.idle() && !meeting;
    m_keyHint->setVisible(hint);
    if (hint) {
        // On Wayland only a key the desktop gave is named; the hint says how to bind one otherwise.
        const QString key = m_model.dictationKeyLabel();
        m_keyCaps->setShortcut(key);
        // Without a named key the caps are hidden and the hint text stands alone.
        m_keyCaps->setVisible(!key.isEmpty());
        setText(m_keyHintText, m_model.dictationShortcutHint());
        const QString description = m_model.dictationShortcutDescription();
        changeToolTip(m_keyHint, description);
        announceName(m_keyHint->findChild<QWidget *>(QStringLiteral("capture.key-hint.row")), description);
        // The button needs both conditions: the accessibility permission is what is missing, and
        // the key is not one that the desktop manages.
        m_shortcutSetup->setVisible(in.shortcutReason == ShortcutReadiness::accessibilityMissing
                                    && !m_model.keyIsTheDesktops());
        retitle(m_shortcutSetup, QStringLiteral("Set up ") + key);
    }

    // The status stays on the idle page too: it is where the window says whether speech is ready,
    // for the eye and for assistive tools alike.
    setText(m_status, m_model.status());
    const std::optional<R::CountdownLine> countdown = R::countdownLine(in, m_model.meetingCountdown());
    m_countdown->setVisible(countdown.has_value());
    if (countdown) {
        // The tint is changed only when the line passes into or out of its warning state, while
        // the text may change with each render.
        if (countdown->warning != m_countdownWarning) {
            m_countdown->setTint({countdown->warning ? C::warning : C::secondary});
            m_countdownWarning = countdown->warning;
        }
        setText(m_countdown, countdown->text);
    }
    // The allowance is shown before a meeting starts and hidden once it runs. Without a value the
    // line is hidden and its text emptied.
    m_allowanceLine->setVisible(meeting && in.idle() && m_state.meetingAllowance.has_value());
    setText(m_allowanceLine, m_state.meetingAllowance.value_or(QString()));
    SymbolLabel *delivery = m_delivery;
    delivery->set(in.recoverableMeeting ? QStringLiteral("internaldrive") : QStringLiteral("doc.text"), R::deliveryHelp(in));
    // Both modes show the delivery text, but only a meeting has the icon in front of it.
    delivery->icon()->setVisible(meeting);
    announceName(delivery->label(), R::deliveryHelp(in));

    m_setup->setVisible(R::showsSetupCard(in));
    setText(m_setupHeader->title(), R::setupTitle(in));
    m_setupHeader->tile()->setSymbol(R::setupSymbol(in));
    // The header's subtitle may be null, so it is tested before use here and again for the details
    // card below.
    if (m_setupHeader->subtitle())
        setText(m_setupHeader->subtitle(), R::setupSubtitle(in));
    m_tryAgain->setVisible(R::setupOffersTryAgain(in));
    m_tryAgain->setEnabled(!in.isBusy);
    m_soundSettings->setVisible(R::setupOffersSoundSettings(in));
    m_openSpeech->setVisible(in.speechProvider == SpeechProvider::openAI);

    // The record-now details and the transcript card are made when first shown: a page that
    // never shows them has nothing more to draw or for assistive tools to read.
    if (in.recoverableMeeting && !m_detailsToggle)
        buildProcessingDetails(m_column);
    if (m_detailsToggle) {
        m_detailsToggle->setVisible(in.recoverableMeeting);
        retitle(m_detailsToggle, R::processingDetailsTitle(in.onlineMeetingTranscription));
        // The toggle keeps its checked state while it is hidden, so details that were open come
        // back open when a recoverable meeting applies again.
        m_details->setVisible(in.recoverableMeeting && m_detailsToggle->isChecked());
        if (m_detailsHeader->subtitle())
            setText(m_detailsHeader->subtitle(), R::recoverableSubtitle(in.onlineMeetingTranscription));
        // The limit comes from the settings and can change while the page is open. Comparing the
        // seconds avoids formatting and setting the same chip text on each render.
        if (const double limit = m_model.settings().meetingLimitSeconds; limit != m_limitShown) {
            m_limitChip->setText(QStringLiteral("Limit ") + MeetingNotesPolicy::timestamp(limit));
            m_limitShown = limit;
        }
    }
    m_recordings->setVisible(meeting);
}

// Picks one area for the card and sets the visibility of each widget from it, so that a document,
// segments, live text, plain text and placeholder do not appear together. The card is built on the
// first render that shows it.
void CapturePage::renderTranscript(const CaptureInputs &in)
{
    const bool shown = R::showsTranscriptCard(in);
    if (shown && !m_transcript)
        buildTranscript(m_column);
    if (!m_transcript)
        return;
    m_transcript->setVisible(shown);
    // A hidden card is not updated and may hold old content. That does no harm, because everything
    // below runs again in the render that shows it.
    if (!shown)
        return;
    m_copy->setVisible(R::showsCurrentCopy(in));
    m_copy->setEnabled(in.hasTranscript());
    const R::TranscriptArea area = R::transcriptArea(in);
    const SessionDisplayState &display = m_model.display();
    m_documentSlot->setVisible(area == R::TranscriptArea::document);
    // The dereference needs a last transcript, so transcriptArea may choose document only when the
    // notebook holds one. Keep that in mind when changing the rule.
    if (area == R::TranscriptArea::document)
        renderDocument(*m_model.notebook().lastTranscript);
    m_segments->setVisible(area == R::TranscriptArea::segments && in.hasSegments);
    // Outside the segments area this is empty, and trimming turns a text of mere spaces into an
    // empty one too. In both cases the live line is hidden instead of showing a bar without words.
    const QString interim = area == R::TranscriptArea::segments ? m_model.meetingInterimText().trimmed() : QString();
    m_liveLine->setVisible(!interim.isEmpty());
    if (area == R::TranscriptArea::segments) {
        // The segments are passed on even while the list is hidden for want of any, so this does
        // not depend on hasSegments as the visibility above does.
        m_segments->setSegments(m_model.availability().segments);
        if (m_liveLineText->text() != interim)
            m_liveLineText->setText(interim);
        announceName(m_liveLineText, QStringLiteral("Live transcript: ") + interim);
    }
    m_live->setVisible(area == R::TranscriptArea::live);
    m_text->setVisible(area == R::TranscriptArea::text);
    if (area == R::TranscriptArea::live) {
        // The flag is set before the text, so the view already knows whether to follow when the
        // new words arrive.
        m_live->textView()->setFollowing(m_state.followingDictation);
        m_live->setText(display.partial);
    }
    // This text can be selected by the user, so it is left untouched while it stays the same.
    if (area == R::TranscriptArea::text && m_text->text() != display.partial)
        m_text->setText(display.partial);
    // The marker takes part in the layout only in the live area, where there is something to
    // follow.
    m_liveBottom->setVisible(area == R::TranscriptArea::live);
    m_placeholder->setVisible(area == R::TranscriptArea::placeholder);
    setText(m_placeholder, R::transcriptPlaceholder(in));
    // The warning needs a transcript that could be lost: with history saved, or with nothing
    // transcribed, it stays hidden.
    m_historyOff->setVisible(in.hasTranscript() && !in.saveHistory);
    renderLanguage(in);
}

// Shows the last transcript in one of three ways: a new id gets a new view, the same id with
// changed content updates the view in place, and an equal record changes nothing. Updating in
// place keeps the view the user is working in, for example after a correction is saved under the
// same id.
void CapturePage::renderDocument(const SavedTranscript &last)
{
    // Another last transcript starts a fresh document: its tab and comparison start over.
    if (m_document && m_document->item().id != last.id) {
        retire(m_document);
        // Cleared at once so that the test below builds the new view in this same call.
        m_document = nullptr;
    }
    if (!m_document) {
        // The id is captured by value, because the reference to the transcript may no longer be
        // valid when the callback runs.
        m_document = new DictationDocumentView(m_model, last, [this, id = last.id] {
            // The record as the history holds it then, else the last transcript as it was shown.
            std::optional<SavedTranscript> record;
            // The loop does not stop at a match, so if an id occurred twice the later record in
            // the history would be used.
            for (const SavedTranscript &saved : m_model.historyState().history)
                if (saved.id == id)
                    record = saved;
            if (!record && m_document)
                record = m_document->item();
            // Stored before m_changed, so that the handler finds the record to correct. The record
            // is a copy, independent of later changes to the history.
            m_state.correctingDictation = record;
            m_changed();
        }, m_documentSlot);
        m_documentSlot->layout()->addWidget(m_document);
    } else if (!(m_document->item() == last)) {
        m_document->setItem(last);
    }
}

// Shows the banner while the model holds a suggestion. When there is none it returns before
// reading it, and the hidden banner keeps its former sentence.
void CapturePage::renderLanguage(const CaptureInputs &in)
{
    const auto &suggestion = m_model.historyState().languageSuggestion;
    m_language->setVisible(suggestion.has_value());
    if (!suggestion)
        return;
    setText(m_languageText, R::languageSuggestionText(R::languageName(suggestion->detectedLanguage), *suggestion,
                                                      m_model.settings().localeIdentifier));
    // Switching waits until the model is no longer busy, while dismissing stays possible at any
    // time.
    m_languageSwitch->setEnabled(!in.isBusy);
}

// Refreshes the section while idle; during a recording it is hidden and nothing in it is worked
// out. The history is narrowed to the current mode, cut to the page in m_state.recentPage, and
// then shown as rows or as the empty message.
void CapturePage::renderRecent(const CaptureInputs &in)
{
    m_recent->setVisible(in.idle());
    if (!in.idle())
        return;
    const bool meeting = in.mode == CaptureMode::meeting;
    setText(m_recentTitle, meeting ? QStringLiteral("Meetings") : QStringLiteral("Dictations"));
    changeToolTip(m_search, meeting ? QStringLiteral("Search saved meetings") : QStringLiteral("Search saved dictations"));
    // Without the import behind it the button stays disabled rather than doing nothing.
    m_import->setEnabled(R::importEnabled(in) && bool(m_hooks.importAudio));

    const P::Page page = P::page(P::saved(m_model.historyState().history, in.mode, {}), m_state.recentPage);
    const bool empty = page.items.isEmpty();
    m_recentEmpty->setVisible(empty);
    m_recentList->setVisible(!empty);
    m_recentPager->setVisible(!empty);
    if (empty) {
        const R::EmptyText text = R::recentEmpty(in.mode, in.saveHistory);
        m_recentEmptyTile->setSymbol(meeting ? QStringLiteral("person.2") : QStringLiteral("text.alignleft"));
        setText(m_recentEmptyTitle, text.title);
        setText(m_recentEmptyDetail, text.detail);
    } else {
        // Rebuilding replaces the row widgets, and with them focus and hover, so it happens only
        // for a reason. The presence of the menu hook counts as one, since rows made without the
        // hook have no context menu.
        if (!(page.items == m_recentShown) || m_recentMenus != bool(m_hooks.rowMenu))
            rebuildRecentRows(page.items);
        if (!(m_recentPager->page() == page))
            m_recentPager->setPage(page);
    }
}

// Replaces all rows with new ones and records what they were built from, which renderRecent
// compares on its next call. Painting is off in between, so the half-filled list is not drawn; a
// new early return would have to turn it on again.
void CapturePage::rebuildRecentRows(const QList<SavedTranscript> &items)
{
    m_recentList->setUpdatesEnabled(false);
    // takeAt returns null once the layout is empty, which ends the loop. The layout item now
    // belongs to this code and is deleted here, but that does not delete its widget, so the widget
    // is retired separately.
    while (QLayoutItem *item = m_recentRows->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    for (qsizetype i = 0; i < items.size(); ++i) {
        const SavedTranscript &item = items.at(i);
        const bool meeting = item.mode == CaptureMode::meeting;
        // Dividers go between rows and not at the ends: three items give row, divider, row,
        // divider, row.
        if (i > 0)
            m_recentRows->addWidget(divider(m_recentList, 16));
        auto *row = new QWidget(m_recentList);
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(16, 16, 16, 16);
        line->setSpacing(12);
        auto *open = new RowButton(row);
        // The name carries the id in upper case without braces, so a row can be found by its
        // record and not by its position.
        open->setObjectName(QStringLiteral("capture.recent.") + item.id.toString(QUuid::WithoutBraces).toUpper());
        open->setToolTip(meeting ? QStringLiteral("Open meeting notes") : QStringLiteral("Review dictation"));
        auto *label = new QHBoxLayout(open);
        label->setContentsMargins(0, 0, 0, 0);
        label->setSpacing(12);
        label->addWidget(new WorkspaceSymbolTile(meeting ? QStringLiteral("doc.text") : QStringLiteral("text.quote"), 32, open), 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(5);
        const QString main = meeting ? R::itemTitle(item.mode, item.title) : item.text;
        // A dictation can be very long while two lines are shown, so the label gets no more than
        // the first 600 characters to lay out.
        auto *mainText = (new WorkspaceLabel(main.left(600), WorkspaceTextStyle::body, {C::ink}, open))->wrapping();
        // The weight is set before the height limit, which is measured from the label's font. With
        // a line spacing of 20 pixels the limit is 20 * 2 + 2 = 42.
        if (meeting)
            mainText->setTextStyle(WorkspaceTextStyle::body, QFont::Medium);
        // At most two lines of the text.
        mainText->setMaximumHeight(mainText->fontMetrics().lineSpacing() * 2 + 2);
        texts->addWidget(mainText);
        auto *details = new QHBoxLayout;
        details->setSpacing(10);
        // Gathers what the small labels show into one sentence for assistive tools: the date alone
        // for a dictation, or the date, the duration and the status for a meeting, joined by
        // commas.
        QString detailName = R::rowDate(item.createdAt);
        details->addWidget(new WorkspaceLabel(R::rowDate(item.createdAt), WorkspaceTextStyle::caption, {C::secondary}, open));
        if (meeting) {
            const QString status = item.meetingReview ? QStringLiteral("Summary ready") : QStringLiteral("Transcript");
            details->addWidget(new WorkspaceLabel(R::durationLabel(item.duration), WorkspaceTextStyle::caption, {C::secondary}, open));
            details->addWidget(new WorkspaceLabel(status, WorkspaceTextStyle::caption, {C::secondary}, open));
            detailName += QStringLiteral(", ") + R::durationLabel(item.duration) + QStringLiteral(", ") + status;
        }
        details->addStretch(1);
        texts->addLayout(details);
        label->addLayout(texts, 1);
        // The row is one button with several labels inside, so it is given its own name, shortened
        // to 200 characters, and the details as its description.
        open->setAccessibleName(main.left(200));
        open->setAccessibleDescription(detailName);
        // The record is captured by value. The list passed in belongs to a local page in
        // renderRecent and is gone by the time of a click.
        connect(open, &QAbstractButton::clicked, this, [this, item] { openItem(item); });
        if (m_hooks.rowMenu) {
            open->setContextMenuPolicy(Qt::CustomContextMenu);
            connect(open, &QWidget::customContextMenuRequested, this, [this, open, item](const QPoint &at) {
                // One menu serves the rows in turn; the hook fills it for the row that asked and
                // receives the open action to offer. A menu left empty by the hook is not opened.
                QMenu &menu = reusedRowMenu(m_rowMenu, this);
                m_hooks.rowMenu(menu, item, [this, item] { openItem(item); });
                if (!menu.isEmpty())
                    menu.exec(open->mapToGlobal(at));
            });
        }
        line->addWidget(open, 1);
        // A meeting gets an arrow, since its row leads to another view, and a dictation gets a
        // copy button. That button stands beside the open button and not inside it, so copying
        // does not also open the record.
        if (meeting) {
            line->addWidget(new SymbolIcon(QStringLiteral("chevron.right"), 12, {C::secondary}, row), 0, Qt::AlignVCenter);
        } else {
            auto *copy = WorkspaceButton::iconOnly(QStringLiteral("doc.on.doc"), QStringLiteral("Copy dictation"), row);
            line->addWidget(copy, 0, Qt::AlignVCenter);
            connect(copy, &QPushButton::clicked, &m_model, [this, item] { m_model.copy(item, false); });
        }
        m_recentRows->addWidget(row);
    }
    m_recentList->setUpdatesEnabled(true);
    // Recorded together with the hook's presence after the rows are complete; without these two
    // values renderRecent would rebuild the rows each time.
    m_recentShown = items;
    m_recentMenus = bool(m_hooks.rowMenu);
}

// Shared by a click on a row and by the open action of its menu. A meeting is selected by its id,
// a dictation opens in the history, and m_changed then lets the owner show the result.
void CapturePage::openItem(const SavedTranscript &item)
{
    if (item.mode == CaptureMode::meeting)
        m_state.selectedMeetingID = item.id;
    else
        m_state.openHistory(item.id);
    m_changed();
}

} // namespace quenmar
