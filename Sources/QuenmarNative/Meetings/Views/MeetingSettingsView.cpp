/*
 * Builds the meeting notes card of the settings and keeps it in step with the model. The controls
 * are created once; after that, each pass condenses the model into a plain state value, stops if
 * it equals the one last shown, and otherwise sets texts, choices and visibility. Choices by the
 * user go the other way, through callbacks that write to the model. Pickers and segments work with
 * positions, so their labels must keep the order of the value tables they index.
 */
#include "QuenmarNative/Meetings/Views/MeetingSettingsView.h"

#include "QuenmarNative/Account/AccountController.h"
#include "QuenmarNative/Shared/MeetingCleanView.h"
#include "QuenmarNative/Meetings/Views/MeetingDetailNavigation.h"
#include "QuenmarNative/Model/AppModel.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/Palette/WorkspaceColor.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Workspace/WorkspaceNotificationRules.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace quenmar {

namespace {

// Finds the position of a stored value among the offered ones, or -1 if it is not offered. In a
// table of 7, 30 and 90, the value 30 gives 1 and 14 gives -1.
template<typename T, std::size_t N>
int indexOf(const T (&values)[N], T value)
{
    for (std::size_t i = 0; i < N; ++i)
        if (values[i] == value)
            return int(i);
    return -1;
}

// Makes a group that can be shown or hidden with a single call. It has no margins, so its content
// lines up with the rest of the card. The layout handed back through the pointer belongs to the
// widget.
QWidget *block(QWidget *parent, QVBoxLayout **column, int spacing = 18)
{
    auto *widget = new QWidget(parent);
    *column = new QVBoxLayout(widget);
    (*column)->setContentsMargins(0, 0, 0, 0);
    (*column)->setSpacing(spacing);
    return widget;
}

} // namespace

// Takes a snapshot of what the card shows and changes nothing. A value that should cause a redraw
// must be in here, because render compares these snapshots to decide whether to go on.
MeetingSettingsState MeetingSettingsState::of(const AppModel &model)
{
    const NativeSettings &s = model.settings();
    MeetingSettingsState out;
    out.locked = MeetingLockInputs::of(model).maintenanceLocked();
    out.suggestions = s.suggestMeetingRecording;
    out.canChangeSuggestions = WorkspaceNotifications::canChangeMeetingSuggestions(model);
    // The notice is passed on only while suggestions are on, so one still held by the model does
    // not show beside a switched-off box.
    if (s.suggestMeetingRecording)
        out.detectionNotice = model.bubble().meetingDetectionNotice;
    out.liveCaptions = model.display().liveCaptions;
    out.recoverable = s.meetingRecordingMode == MeetingRecordingMode::recoverable;
    // Whether the mode is chosen and whether it may be chosen are separate facts. With history
    // off, a mode that is already recoverable is still shown as such, while its entry is greyed
    // and the detail text names the condition.
    out.recoverableChoosable = s.saveHistory;
    if (!s.saveHistory)
        out.modeDetail = u"Turn on Save local history before choosing recoverable recording."_s;
    out.subtitle = out.recoverable
        ? u"Audio is saved on this computer and transcribed after Stop."_s
        : u"Live meetings use your speech provider; audio stays in memory and words appear during recording."_s;
    // The provider decides the first and third help line; the second is the same for both.
    const bool openAI = s.speechProvider == SpeechProvider::openAI;
    out.liveHelp = {
        openAI ? u"Meeting languages are recognized automatically. Dictation language hints do not restrict meetings."_s
               : u"Local recognition uses your selected language. Choose online speech in Settings for automatic "
                 u"multilingual meetings."_s,
        u"Source channels identify microphone and meeting audio, not individual participants."_s,
        openAI ? u"OpenAI live sessions are limited to 55 minutes. Choose recoverable recording for longer meetings."_s
               : u"For longer meetings and audio that survives interruption, explicitly choose recoverable recording."_s,
    };
    out.online = s.meetingTranscriptionProvider == MeetingTranscriptionProvider::online;
    // Either index is -1 when the stored number is not among the choices on offer.
    out.limitIndex = indexOf(MeetingSettingsRules::limits, s.meetingLimitSeconds);
    out.retentionIndex = indexOf(MeetingSettingsRules::retentions, s.meetingAudioRetentionDays);
    const bool signedIn = model.account().session().has_value();
    out.speakerChip = signedIn ? u"Included with your Quenmar account"_s : u"Sign in to Quenmar"_s;
    out.speakerChipAccent = signedIn;
    out.providerHelp = u"After Stop, on-device speech recognition processes the recordings on this computer using your "
                       u"selected speech language. It labels microphone and meeting audio sources, not individual "
                       u"participants. The speech model must be installed before transcription."_s;
    return out;
}

// Creates the parts from top to bottom, including the blocks for modes that are not chosen now,
// because render only shows and hides them. Several labels start empty and get their text from the
// first pass at the end. The model is held by reference and must outlive the card.
MeetingSettingsView::MeetingSettingsView(AppModel &model, QWidget *parent) : SettingsCard(model, parent), m_model(model)
{
    setObjectName(u"settings.meeting"_s);
    setAccessibleName(u"Meeting notes"_s);
    QVBoxLayout *card = content();
    m_header = new WorkspaceSectionHeader(u"Meeting notes"_s, u"person.2.wave.2"_s, QString(), this);
    card->addWidget(m_header);

    // This box writes through the notification rules and not straight into the settings; the same
    // rules tell the snapshot whether it may be changed at all.
    SettingToggle suggest = settingToggle(u"Suggest recording when a call is detected"_s, {}, [this](bool on) {
        WorkspaceNotifications::setMeetingSuggestions(m_model, on);
        renderNow();
    }, this);
    m_suggest = suggest.box;
    m_suggest->setObjectName(u"meeting.suggest-recording"_s);
    card->addWidget(suggest.row);
    card->addWidget(settingsNote(u"Quenmar checks microphone and playback activity in supported call apps and browsers. It "
                                 u"asks before recording and does not read pages or listen to audio to detect calls. "
                                 u"Browser suggestions are best-effort. This preference stays on this computer."_s,
                                 this));
    m_notice = settingsNote({}, this, true);
    m_notice->setObjectName(u"meeting.detection-notice"_s);
    card->addWidget(m_notice);
    // Captions have their own setter on the model, and the snapshot reads them back from the
    // display state, not from the settings edited by the pickers below.
    SettingToggle captions = settingToggle(u"Show live captions during a meeting"_s, {},
                                           [this](bool on) { m_model.setLiveCaptions(on); }, this);
    m_captions = captions.box;
    m_captions->setObjectName(u"meeting.live-captions"_s);
    card->addWidget(captions.row);
    card->addWidget(settingsNote(u"A small caption bar above the pill shows the newest words while you record. It never "
                                 u"takes focus, stores nothing and closes when the meeting ends. You can also turn it on "
                                 u"from the pill's menu. This choice stays on this computer."_s,
                                 this));
    card->addWidget(settingsDivider(this));

    // Position 0 is live and 1 is recoverable. The callback, the index shown by render and the
    // entry render greys out all count on this order.
    m_mode = settingPicker(u"Recording mode"_s, {u"Live transcript"_s, u"Recoverable recording"_s}, [this](int index) {
        // Recoverable recording depends on saved history, so without it the choice does not reach
        // the settings. This holds even where the entry could not be greyed out.
        if (index == 1 && !m_model.settings().saveHistory)
            return renderNow();
        editSettings(m_model, [index](NativeSettings &s) {
            s.meetingRecordingMode = index == 1 ? MeetingRecordingMode::recoverable : MeetingRecordingMode::live;
        });
    }, this);
    m_mode->setObjectName(u"meeting.recording-mode"_s);
    // Given an empty detail, unlike the rows further down that pass none, because render writes
    // the reason for a greyed mode into it.
    m_modeRow = new WorkspaceSettingRow(u"Recording mode"_s, QString(), m_mode, this);
    card->addWidget(m_modeRow);

    QVBoxLayout *live = nullptr;
    m_live = block(this, &live);
    // One note for each of the three help lines in the snapshot. Render fills them by fixed index,
    // so a change in their number must be made in all three places.
    for (int i = 0; i < 3; ++i) {
        m_liveHelp.append(settingsNote({}, m_live));
        live->addWidget(m_liveHelp.last());
    }
    card->addWidget(m_live);

    QVBoxLayout *rec = nullptr;
    m_recoverable = block(this, &rec);
    rec->addWidget(settingsDivider(m_recoverable));
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(new WorkspaceChip(u"Audio is saved on this computer"_s, u"internaldrive"_s, WorkspaceChipTone::accent, false, m_recoverable));
    chips->addWidget(new WorkspaceChip(u"No live transcript"_s, u"text.slash"_s, WorkspaceChipTone::neutral, false, m_recoverable));
    chips->addStretch(1);
    rec->addLayout(chips);
    rec->addWidget(settingsNote(u"Microphone and meeting audio are kept as separate recordings, including after processing or "
                                u"interruption. Your transcript is generated after Stop."_s,
                                m_recoverable));
    // The position picks the provider from the list of enum cases, and render shows online as 1.
    // The labels must therefore follow the order of the enum.
    m_provider = settingPicker(u"Transcribe after recording"_s,
                               {u"On-device · source labels"_s, u"Online · speaker identification"_s}, [this](int index) {
        editSettings(m_model, [index](NativeSettings &s) {
            s.meetingTranscriptionProvider = allCases<MeetingTranscriptionProvider>().value(index);
        });
    }, m_recoverable);
    m_provider->setObjectName(u"meeting.provider"_s);
    rec->addWidget(new WorkspaceSettingRow(u"Transcribe after recording"_s, std::nullopt, m_provider, m_recoverable));
    auto *limits = new QWidget(m_recoverable);
    limits->setObjectName(u"meeting.limit"_s);
    limits->setAccessibleName(u"Recording limit"_s);
    auto *segments = new QHBoxLayout(limits);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    // The button ids are positions in the table of limits: the third segment has id 2, stores
    // limits[2], and is checked again when the snapshot's index is 2. The labels must match that
    // table in order and number.
    m_limit = new QButtonGroup(this);
    const QStringList limitLabels{u"1 hour"_s, u"2 hours"_s, u"4 hours"_s};
    for (int i = 0; i < limitLabels.size(); ++i) {
        auto *segment = new QPushButton(limitLabels[i], limits);
        segment->setCheckable(true);
        segment->setObjectName(u"meeting.limit."_s + QString::number(i));
        segment->setAccessibleName(limitLabels[i]);
        segments->addWidget(segment);
        m_limit->addButton(segment, i);
    }
    limits->setStyleSheet(segmentedStyle());
    // Checked, not clicked: an assistive tool's toggle checks a segment without a click.
    connect(m_limit, &QButtonGroup::idToggled, this, [this](int index, bool on) {
        // A change toggles two segments, the old one off and the new one on. Going from 1 hour to
        // 4 hours reports ids 0 and 2, and only the one switched on may write the limit.
        if (on)
            editSettings(m_model, [index](NativeSettings &s) { s.meetingLimitSeconds = MeetingSettingsRules::limits[index]; });
    });
    rec->addWidget(new WorkspaceSettingRow(u"Recording limit"_s, std::nullopt, limits, m_recoverable));
    rec->addWidget(settingsNote(u"Silence does not stop a meeting. Recording stops at the limit or if storage runs out; four "
                                u"hours can use about 1.4 GB for both audio sources."_s,
                                m_recoverable));
    // Nested in the recoverable block, so it disappears with that block in live mode even if the
    // online provider is still chosen.
    QVBoxLayout *online = nullptr;
    m_onlineBlock = block(m_recoverable, &online, 12);
    online->addWidget(settingsDivider(m_onlineBlock));
    online->addWidget(new WorkspaceLabel(u"Speaker identification"_s, WorkspaceTextStyle::headline, {WorkspaceColor::ink}, m_onlineBlock));
    m_speakerChip = new WorkspaceChip({}, u"person.crop.circle"_s, WorkspaceChipTone::neutral, false, m_onlineBlock);
    m_speakerChip->setObjectName(u"meeting.speaker-identification"_s);
    online->addWidget(m_speakerChip, 0, Qt::AlignLeft);
    online->addWidget(settingsNote(u"After Stop, Quenmar processes new recordings with Deepgram Nova-3 in the EU to recognize "
                                   u"speech and label speakers. No API key is needed. You can rename speakers after reviewing "
                                   u"the transcript."_s,
                                   m_onlineBlock));
    online->addWidget(settingsNote(u"Your original audio stays on this computer. Remote transcript cleanup follows a successful "
                                   u"local save. Language detection is automatic; mixed-language accuracy depends on the "
                                   u"recording."_s,
                                   m_onlineBlock));
    rec->addWidget(m_onlineBlock);
    // The counterpart of the online block: render shows one or the other, depending on the
    // provider.
    m_onDeviceHelp = settingsNote({}, m_recoverable);
    rec->addWidget(m_onDeviceHelp);
    card->addWidget(m_recoverable);
    card->addWidget(settingsDivider(this));

    // The labels stand in the order of the retention table, so "30 days" at position 2 stores
    // retentions[2].
    m_retention = settingPicker(u"Keep saved audio"_s, {u"Keep until removed"_s, u"7 days"_s, u"30 days"_s, u"90 days"_s},
                                [this](int index) {
        editSettings(m_model, [index](NativeSettings &s) { s.meetingAudioRetentionDays = MeetingSettingsRules::retentions[index]; });
    }, this);
    m_retention->setObjectName(u"meeting.audio-retention"_s);
    m_retention->setToolTip(u"Choose how long to keep completed meeting recordings on this computer."_s);
    card->addWidget(new WorkspaceSettingRow(u"Keep saved audio"_s, std::nullopt, m_retention, this));
    card->addWidget(settingsNote(u"After the selected period, completed recordings with a saved transcript move to the Trash. "
                                 u"Your transcripts stay in Quenmar. Audio awaiting processing or provider cleanup is kept. "
                                 u"Private sessions are not saved or affected."_s,
                                 this));
    // Fills in the texts and choices left open above, so the card is complete before it is first
    // shown.
    renderNow();
}

// Asks for the credential status and draws again, so a card that was hidden for a while opens with
// the model's present state.
void MeetingSettingsView::showEvent(QShowEvent *event)
{
    SettingsCard::showEvent(event);
    m_model.refreshMeetingCredentialStatus();
    renderNow();
}

// Brings the controls in line with the model. The check of the retention period comes before the
// early return and has its own memory, because it starts work in the model and not just a redraw.
void MeetingSettingsView::render()
{
    const MeetingSettingsState s = MeetingSettingsState::of(m_model);
    // A new retention period lists the saved recordings again at once, under the new period.
    const qint64 days = m_model.settings().meetingAudioRetentionDays;
    // A negative stored value means no period has been seen yet, so the first pass does not list
    // again; a later change from 7 to 30 does. The days are compared and not the index, since two
    // periods outside the table would both have the index -1.
    if (m_retentionDays >= 0 && days != m_retentionDays) {
        // Started and not awaited: the coroutine runs on after the task object goes out of scope.
        [[maybe_unused]] QCoro::Task<> refreshing = m_model.refreshMeetingRecordings(std::nullopt);
    }
    m_retentionDays = days;
    // The flag is needed for the first pass, when the model's state may happen to equal a default
    // one and the labels would stay empty.
    if (m_drawn && s == m_shown)
        return;
    // Stored before the controls are touched, so a pass entered from one of them with the same
    // state returns at once.
    m_drawn = true;
    m_shown = s;
    setEnabled(!s.locked);
    if (m_header->subtitle())
        m_header->subtitle()->setText(s.subtitle);
    showChecked(m_suggest, s.suggestions);
    // Has its own condition besides the lock of the whole card. In Qt a child that was disabled
    // itself stays so when its parent is enabled again.
    m_suggest->setEnabled(!s.locked && s.canChangeSuggestions);
    m_notice->setText(s.detectionNotice.value_or(QString()));
    m_notice->setVisible(s.detectionNotice.has_value());
    showChecked(m_captions, s.liveCaptions);
    showIndex(m_mode, s.recoverable ? 1 : 0);
    // The entry can be greyed out when the picker uses the standard item model, which is the
    // default of a combo box. With another model this is skipped, and the picker's callback still
    // turns the choice down.
    if (auto *items = qobject_cast<QStandardItemModel *>(m_mode->model()))
        items->item(1)->setEnabled(s.recoverableChoosable);
    if (m_modeRow->detail()) {
        m_modeRow->detail()->setText(s.modeDetail.value_or(QString()));
        m_modeRow->detail()->setVisible(s.modeDetail.has_value());
    }
    // The live and the recoverable block take turns; this line and the one for the recoverable
    // block must test the same value.
    m_live->setVisible(!s.recoverable);
    m_liveHelp[0]->setText(s.liveHelp[0]);
    m_liveHelp[1]->setText(s.liveHelp[1]);
    m_liveHelp[2]->setText(s.liveHelp[2]);
    m_recoverable->setVisible(s.recoverable);
    showIndex(m_provider, s.online ? 1 : 0);
    {
        // Blocking the group is enough, as the signal that writes the limit comes from the group
        // and not from its buttons.
        const QSignalBlocker quiet(m_limit); // showing the stored limit is no edit
        // An exclusive group does not let its checked button be unchecked directly. Checking the
        // matching segment releases the previous one, so the order of this loop does not matter.
        for (QAbstractButton *segment : m_limit->buttons())
            segment->setChecked(m_limit->id(segment) == s.limitIndex);
    }
    m_onlineBlock->setVisible(s.online);
    m_speakerChip->set(s.speakerChip, u"person.crop.circle"_s,
                       s.speakerChipAccent ? WorkspaceChipTone::accent : WorkspaceChipTone::neutral, false);
    m_onDeviceHelp->setText(s.providerHelp);
    m_onDeviceHelp->setVisible(!s.online);
    showIndex(m_retention, s.retentionIndex);
}

} // namespace quenmar
