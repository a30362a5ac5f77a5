/*
 * Builds the privacy card of the settings page and decides what it shows. PrivacySettingsLogic
 * reads the shared WorkspaceState and condenses it into a PrivacyCardState, a plain snapshot of
 * flags and strings. PrivacySettings creates its widgets once in the constructor, then render()
 * takes a fresh snapshot, compares it with the last one applied and updates the widgets if they
 * differ. Changes go the other way: the history toggle calls setSaveHistory(), which checks the
 * lock again before it edits the settings.
 */
#include "QuenmarNative/Settings/Views/PrivacySettings.h"

#include "QuenmarNative/Model/Services.h"
#include "QuenmarNative/Settings/SettingsPageHost.h"
#include "QuenmarNative/Settings/Views/KeptAudioSettings.h"
#include "QuenmarNative/Settings/Views/ShortcutSettings.h"
#include "QuenmarNative/Kit/WorkspaceBadges.h"
#include "QuenmarNative/Kit/WorkspaceButtons.h"
#include "QuenmarNative/Kit/WorkspaceLabel.h"
#include "QuenmarNative/Kit/WorkspaceRows.h"
#include "QuenmarNative/Workspace/WorkspaceState.h"

#include "QuenmarCore/Settings/SettingsChoices.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>

namespace quenmar {

// Must stay above shortcutWarning, which reads it during static initialisation; within one source
// file that runs in definition order. PortableText gives the untranslated form, here Ctrl+Shift+H.
const QString PrivacySettingsLogic::restoreShortcut =
    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H).toString(QKeySequence::PortableText);
const QString PrivacySettingsLogic::recoverableText = QStringLiteral(
    "Recoverable recordings need local history. Switch Meeting notes to Live transcript before turning history off. "
    "Saved audio and earlier transcripts are retained.");
const QString PrivacySettingsLogic::onlineText = QStringLiteral(
    "This setting controls local history only. Audio and optional cleanup text are processed by Quenmar\u2019s online "
    "providers; provider retention is separate.");
const QString PrivacySettingsLogic::hideText = QStringLiteral(
    "Hide Quenmar removes its window and tray icon while recording continues. Open Quenmar again from the application "
    "launcher to bring it back, or use the shortcut below.");
const QString PrivacySettingsLogic::indicatorText = QStringLiteral(
    "The system\u2019s recording indicator and text pasted into a shared app can remain visible. Hiding cannot erase "
    "frames your sharing app has already sent.");
// Concatenated from the key sequences so that the warning names the same restore shortcut as the
// rest of the card: "Free Ctrl+Shift+H and Ctrl+Shift+Space in other apps".
const QString PrivacySettingsLogic::shortcutWarning =
    QStringLiteral("Global shortcuts are unavailable. Free ") + restoreShortcut + QStringLiteral(" and ")
    + QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Space).toString(QKeySequence::PortableText)
    + QStringLiteral(" in other apps, then restart Quenmar. Hide stays disabled so you can always return.");

const QString PrivacySettingsLogic::waylandShortcutWarning = QStringLiteral(
    "On Wayland Quenmar hears no shortcut of its own, and your desktop has given it no key to hide and bring it "
    "back: Hide stays disabled. Bind a key to quenmar --hide in your desktop's keyboard settings to hide Quenmar "
    "and bring it back.");

// Any one of the three conditions is enough to lock the switch. state() uses the result to grey
// out the row and setSaveHistory() uses it to refuse the edit, so a new condition belongs here
// rather than in either caller.
bool PrivacySettingsLogic::historyLocked() const
{
    // Recoverable mode locks the switch even when nothing is being recorded, because recoverable
    // recordings need local history; recoverableText tells the user which mode to choose first.
    return m_state.isBusy() || m_state.model.settings().meetingRecordingMode == MeetingRecordingMode::recoverable
           || m_state.model.display().hidden;
}

// Reads everything afresh and caches nothing. Whatever the card displays from the model has to
// pass through this struct, because render() skips its work when two snapshots compare equal; the
// kept-audio rows are the exception and render themselves.
PrivacyCardState PrivacySettingsLogic::state() const
{
    const SettingsPageHost &model = m_state.model;
    const NativeSettings &settings = model.settings();
    PrivacyCardState s;
    s.saveHistory = settings.saveHistory;
    s.historyLocked = historyLocked();
    s.showRecoverable = settings.meetingRecordingMode == MeetingRecordingMode::recoverable;
    s.showOnline = settings.speechProvider == SpeechProvider::openAI;
    // Depends on readiness alone, so it can be set on Wayland and elsewhere; the platform only
    // picks the wording below.
    s.showShortcutWarning = !model.shortcuts().shortcutReady;
    // On Wayland no key of ours is heard: neither the restore shortcut nor one freed elsewhere.
    const bool wayland = model.services().hotkeysUnavailableSentence().has_value();
    // Filled in even while the warning is hidden, so the text already fits when the flag turns on.
    s.shortcutWarning = wayland ? waylandShortcutWarning : shortcutWarning;
    s.restoreKey = model.hideKeyLabel();
    // Off Wayland the restore hint is shown even if shortcutReady is false, with the warning
    // beside it. On Wayland it needs both a ready shortcut and a key label: ready with an empty
    // label gives false, since there would be no key to print.
    s.showRestore = !wayland || (model.shortcuts().shortcutReady && !s.restoreKey.isEmpty());
    s.dictationKey = model.dictationKeyLabel();
    s.hint = model.dictationShortcutHint();
    s.description = model.dictationShortcutDescription();
    return s;
}

void PrivacySettingsLogic::setSaveHistory(bool on)
{
    // Tests the lock at the moment of the change rather than relying on the disabled row, whose
    // state dates from the last render. A locked call leaves the settings untouched.
    if (!historyLocked())
        editSettings(m_state.model, [&](NativeSettings &s) { s.saveHistory = on; });
}

void PrivacySettingsLogic::openAccessibility()
{
    openAccessibilitySettings(m_state.model);
}

namespace {

// Key caps and a short text, read by assistive tools as one sentence.
QWidget *keyHint(WorkspaceKeyCaps *caps, WorkspaceLabel *text, QWidget *parent)
{
    // The caps and the text are moved from the card into this row, so hiding the row hides both,
    // and an accessible name set on the row can speak for the pair.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    caps->setParent(row);
    text->setParent(row);
    layout->addWidget(caps, 0, Qt::AlignVCenter);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    return row;
}

} // namespace

PrivacySettings::PrivacySettings(WorkspaceState &state, QWidget *parent)
    : SettingsCard(state.model, parent), m_logic(state),
      m_history(settingToggle(QStringLiteral("Save local history"),
                              QStringLiteral("Keep finished transcripts on this computer so you can find them later."),
                              [this](bool on) { m_logic.setSaveHistory(on); }, this)),
      m_keptAudio(new KeptAudioRows(state, this)), m_recoverable(settingsNote(PrivacySettingsLogic::recoverableText, this)),
      m_online(settingsNote(PrivacySettingsLogic::onlineText, this)), m_keyCaps(new WorkspaceKeyCaps({}, false, this)),
      m_hint(new WorkspaceLabel({}, WorkspaceTextStyle::callout, {WorkspaceColor::secondary}, this))
{
    setObjectName(QStringLiteral("settings.privacy"));
    setAccessibleName(QStringLiteral("Privacy & screen sharing"));
    content()->addWidget(new WorkspaceSectionHeader(QStringLiteral("Privacy & screen sharing"), QStringLiteral("hand.raised"),
                                                    std::nullopt, this));
    m_history.row->setObjectName(QStringLiteral("settings.save-history"));
    content()->addWidget(m_history.row);
    content()->addWidget(m_keptAudio);
    content()->addWidget(m_recoverable);
    content()->addWidget(m_online);
    content()->addWidget(settingsDivider(this));
    content()->addWidget(new WorkspaceLabel(QStringLiteral("Hide Quenmar before sharing your screen."),
                                            WorkspaceTextStyle::headline, {WorkspaceColor::ink}, this));
    content()->addWidget(settingsNote(PrivacySettingsLogic::hideText, this));

    auto *shortcuts = buttonRow(20);
    // The fixed shortcut is a starting value; render() replaces both the caps and the accessible
    // name with the model's own key label whenever the restore hint is visible.
    m_restoreCaps = new WorkspaceKeyCaps(PrivacySettingsLogic::restoreShortcut, false, this);
    QWidget *restore = keyHint(m_restoreCaps,
                               new WorkspaceLabel(QStringLiteral("restores Quenmar"), WorkspaceTextStyle::callout,
                                                  {WorkspaceColor::secondary}, this),
                               this);
    m_restore = restore;
    restore->setObjectName(QStringLiteral("settings.restore-shortcut"));
    restore->setAccessibleName(PrivacySettingsLogic::restoreShortcut + QStringLiteral(" restores Quenmar"));
    shortcuts->addWidget(restore);
    // The row is kept as a member because render() puts the long description on it, as accessible
    // name and tooltip, while m_hint carries the short text.
    m_hintRow = keyHint(m_keyCaps, m_hint, this);
    m_hintRow->setObjectName(QStringLiteral("settings.dictation-shortcut-hint"));
    shortcuts->addWidget(m_hintRow);
    shortcuts->addStretch(1);
    content()->addLayout(shortcuts);

    content()->addWidget(settingsNote(PrivacySettingsLogic::indicatorText, this));
    m_warningText = settingsNote(PrivacySettingsLogic::shortcutWarning, this, true);
    m_warning = symbolLabel(QStringLiteral("exclamationmark.triangle"), m_warningText, this);
    m_warning->setObjectName(QStringLiteral("settings.shortcut-warning"));
    content()->addWidget(m_warning);
    content()->addWidget(
        settingsNote(QStringLiteral("To discard an active recording, return to the workspace and choose Cancel."), this));
    auto *open = new WorkspaceButton(QStringLiteral("Turn on accessibility"), QStringLiteral("lock.shield"), this);
    open->setObjectName(QStringLiteral("settings.permissions"));
    connect(open, &QPushButton::clicked, this, [this] { m_logic.openAccessibility(); });
    auto *row = buttonRow();
    row->addWidget(open);
    row->addStretch(1);
    content()->addLayout(row);
    // By now the members assigned in this body, such as m_restoreCaps and m_warningText, have been
    // set; render() dereferences them, so this has to stay at the end.
    renderNow();
}

void PrivacySettings::render()
{
    // Runs before the comparison below because the snapshot holds nothing about the kept-audio
    // rows; after the early return they would miss changes of their own.
    m_keptAudio->render();
    const PrivacyCardState s = m_logic.state();
    // An empty optional never equals a snapshot, so the first render always applies its values.
    if (m_shown == s)
        return;
    showChecked(m_history.box, s.saveHistory);
    m_history.row->setEnabled(!s.historyLocked);
    m_recoverable->setVisible(s.showRecoverable);
    m_online->setVisible(s.showOnline);
    m_warning->setVisible(s.showShortcutWarning);
    showText(m_warningText, s.shortcutWarning);
    m_restore->setVisible(s.showRestore);
    // While the hint is hidden its caps may keep an old key; they are refreshed in the same pass
    // that shows them again.
    if (s.showRestore) {
        m_restoreCaps->setShortcut(s.restoreKey);
        m_restore->setAccessibleName(s.restoreKey + QStringLiteral(" restores Quenmar"));
    }
    m_keyCaps->setShortcut(s.dictationKey);
    // Without a dictation key just the caps disappear, and the hint text stays to explain the
    // situation.
    m_keyCaps->setVisible(!s.dictationKey.isEmpty());
    showText(m_hint, s.hint);
    m_hintRow->setAccessibleName(s.description);
    m_hintRow->setToolTip(s.description);
    m_shown = s;
}

} // namespace quenmar
